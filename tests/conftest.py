import contextlib
import difflib
import signal
import subprocess

import pytest


def pytest_addoption(parser):
    parser.addoption("--update-golden", action="store_true", default=False,
                     help="rewrite the expected scripts under tests/golden* from the compiler")


@pytest.fixture
def matches_reference(request):
    """Compare a whole script with its reference file, line by line; with --update-golden,
    write the script as the new reference first."""

    def check(script, ref):
        if request.config.getoption("--update-golden"):
            ref.write_text(script + "\n", encoding="utf-8")
        want = ref.read_text(encoding="utf-8")
        if want.endswith("\n"):
            want = want[:-1]
        diff = "\n".join(difflib.unified_diff(want.splitlines(), script.splitlines(),
                                              "expected", "compiled", lineterm=""))
        assert script == want, diff

    return check


@pytest.fixture(scope="session")
def gurobipy():
    """gurobipy itself, for a test that runs a gurobipy script other than through
    `tests.script_support.execute`: that test skips where gurobipy is not installed, while
    the tests beside it that only compile (both back ends compile, or refuse alike) run."""
    return pytest.importorskip("gurobipy")


def _sigint_default():
    # Runs in the child between fork and exec.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@pytest.fixture
def children():
    """Starts a test's child processes, `subprocess.Popen` with the same arguments, and kills
    each one still running when the test ends, whatever its outcome.

    A test run in the background (`&`, nohup, some CI runners) has SIGINT ignored, and its
    children would inherit that: a child that a test interrupts would keep running, and
    stay behind once the test had failed. So each child starts with SIGINT at its default,
    as in a terminal's foreground."""
    started = []

    def start(cmd, **kwargs):
        proc = subprocess.Popen(cmd, preexec_fn=_sigint_default, **kwargs)
        started.append(proc)
        return proc

    yield start
    for proc in started:
        if proc.poll() is None:
            proc.kill()
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            if stream is not None:
                with contextlib.suppress(OSError):  # input left unsent to a killed child
                    stream.close()
        proc.wait()
