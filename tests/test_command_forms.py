"""The `pemrix` command in its two forms, the launcher that pip installs and `python -m pemrix`,
and a reader of its output that goes away early (`pemrix solve ... | head -1`)."""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from tests.end_to_end_support import SLOW_COMPILE
from tests.test_cli_process import command_entry_point

SMALL = "dvar float+ x;\nmaximize x;\nsubject to { c: x <= 4; }\n"
# Thousands of columns: its result dictionary is larger than a pipe holds (64 KiB).
LARGE = ("range R = 1..5000;\ndvar float+ x[R];\nminimize sum(i in R) x[i];\n"
         "subject to { forall(i in R) x[i] >= i; }\n")
BROKEN = "dvar float+ x;\nminimize x\n"


def launcher_code():
    # What pip's launcher script does: import the entry point, exit with its result.
    module, function = command_entry_point()
    return f"import sys\nfrom {module} import {function} as main\nsys.exit(main())\n"


FORMS = {"launcher": lambda: ["-c", launcher_code()], "python -m pemrix": lambda: ["-m", "pemrix"]}


def environment(env=None):
    """With the package these tests imported first on the path: run in a folder outside the
    checkout, `-m` then finds it, not the sources."""
    import pemrix

    home = str(Path(pemrix.__file__).resolve().parents[1])
    full = {**os.environ, **(env or {})}
    full["PYTHONPATH"] = home + os.pathsep + os.environ.get("PYTHONPATH", "")
    return full


def start(children, form, args, cwd, env=None, **streams):
    """The command in `form`, run in `cwd`."""
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **streams}
    return children([sys.executable] + FORMS[form]() + list(args), cwd=cwd,
                    env=environment(env), text=True, stdin=subprocess.DEVNULL, **streams)


@pytest.fixture
def models(tmp_path):
    for name, text in {"m.mod": SMALL, "large.mod": LARGE, "bad.mod": BROKEN,
                       "slow.mod": SLOW_COMPILE}.items():
        (tmp_path / name).write_text(text, encoding="utf-8")
    return tmp_path


@pytest.mark.parametrize("args, status", [
    (["solve", "m.mod", "--out", "py"], 0),
    (["genai", "list-methods"], 0),
    (["--version"], 0),
    (["solve", "bad.mod"], 1),
    (["solve", "missing.mod"], 2),
    (["solve", "m.mod", "--solver", "cplex"], 2),
])
def test_python_m_pemrix_ends_as_the_launcher_does(args, status, children, models):
    ends = {}
    for form in FORMS:
        proc = start(children, form, args, models)
        stdout, stderr = proc.communicate(timeout=120)
        ends[form] = (proc.returncode, stdout, stderr)
    assert ends["python -m pemrix"] == ends["launcher"]
    assert ends["launcher"][0] == status, ends["launcher"][2]


@pytest.mark.parametrize("form", FORMS)
def test_ctrl_c_ends_either_form_with_status_130(form, children, models):
    proc = start(children, form, ["solve", "slow.mod"], models, {"PEMRIX_MAX_STEPS": "100000000"})
    time.sleep(2.0)  # into the compile
    assert proc.poll() is None, proc.communicate()
    proc.send_signal(signal.SIGINT)
    assert proc.communicate(timeout=10) == ("", "Interrupted.\n")
    assert proc.returncode == 130


def test_python_m_pemrix_started_with_sigint_ignored_keeps_ignoring_it(children, models):
    # The form a shell's background job takes: SIGINT ignored before the interpreter starts.
    ignoring = ("import os, signal, sys\n"
                "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
                "os.execv(sys.executable, [sys.executable, '-m', 'pemrix'] + sys.argv[1:])\n")
    proc = children([sys.executable, "-c", ignoring, "solve", "slow.mod"], cwd=models,
                    env=environment({"PEMRIX_MAX_STEPS": "100000000"}),
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(2.0)
    proc.send_signal(signal.SIGINT)
    time.sleep(1.0)
    assert proc.poll() is None, proc.communicate()


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("args", [
    ["solve", "m.mod"],                   # the JSON, a few hundred bytes
    ["solve", "large.mod"],               # more than the pipe holds
    ["solve", "m.mod", "--out", "py"],    # the script
    ["genai", "list-methods"],
])
def test_a_reader_gone_before_the_output_ends_the_command_quietly(form, args, children, models):
    # Nobody reads the pipe: the first write fails, whether the text is larger than the pipe
    # or still sits in the buffer when the command ends.
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        proc = start(children, form, args, models, stdout=write_end)
    finally:
        os.close(write_end)
    _, stderr = proc.communicate(timeout=120)
    assert (proc.returncode, stderr) == (141, "")


@pytest.mark.parametrize("form", FORMS)
def test_head_1_takes_the_first_line_and_the_command_ends_quietly(form, children, models):
    proc = start(children, form, ["solve", "large.mod"], models)
    assert proc.stdout.readline() == "{\n"
    proc.stdout.close()  # as `head -1` exits after its line
    assert proc.stderr.read() == ""
    assert proc.wait(timeout=120) == 141


def test_a_command_whose_output_is_read_whole_still_ends_with_0(children, models):
    proc = start(children, "python -m pemrix", ["solve", "large.mod"], models)
    stdout, stderr = proc.communicate(timeout=120)
    assert (proc.returncode, stderr) == (0, "")
    assert stdout.startswith("{\n") and '"objective_value": 12502500.0' in stdout
