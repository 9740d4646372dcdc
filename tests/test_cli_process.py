"""The command line run as a program: `python -m pemrix.console_entry`, and loading the module."""

import json
import signal
import subprocess
import sys
import time

import pytest

from tests.end_to_end_support import SLOW_COMPILE, hard_mip, run_program


def run(args, cwd, code=None):
    return run_program(args, cwd, code=code, timeout=120)


@pytest.mark.parametrize("args, status, out, err", [
    (["solve", "missing.mod"], 2, "", "Error: model file not found: missing.mod\n"),
    (["genai"], 2, "",
     "Unknown command\nusage: pemrix genai [-h] {list-models,list-methods,generate,insight,ask} "
     "...\n"),
    (["genai", "list-methods"], 0, "meshlar: pemrix_generative\n", ""),
])
def test_program_exit_status_is_mains_result(args, status, out, err, tmp_path):
    proc = run(args, tmp_path)
    assert proc.returncode == status
    assert proc.stdout.startswith(out) and proc.stderr == err


@pytest.mark.parametrize("args, err", [
    (["solve", "a\x1b[2J.mod"], "Error: model file not found: a\\x1b[2J.mod\n"),
    (["solve", "d\x07.mod"], "Error: model file d\\x07.mod is not a readable file\n"),
    (["solve", "m.mod", "b\r.dat"], "Error: data file not found: b\\r.dat\n"),
    (["solve", "m.mod", "d\x07.mod"], "Error: data file d\\x07.mod is not a readable file\n"),
    (["solve", "m.mod", "--out-file", "./m.mod"],
     "Error: --out-file m.mod would overwrite the model file; choose another path\n"),
    (["solve", "e\x1b.mod", "--out-file", "e\x1b.mod"],
     "Error: --out-file e\\x1b.mod would overwrite the model file; choose another path\n"),
])
def test_refused_paths_are_shown_with_control_characters_escaped(args, err, tmp_path):
    (tmp_path / "m.mod").write_text("dvar float+ x;\nminimize x;", encoding="utf-8")
    (tmp_path / "e\x1b.mod").write_text("dvar float+ x;\nminimize x;", encoding="utf-8")
    (tmp_path / "d\x07.mod").mkdir()
    proc = run(args, tmp_path)
    assert (proc.returncode, proc.stdout, proc.stderr) == (2, "", err)


def test_argument_error_exits_2(tmp_path):
    proc = run(["solve", "m.mod", "--solver", "cplex"], tmp_path)
    assert proc.returncode == 2
    assert proc.stdout == "" and "usage: pemrix solve" in proc.stderr


def test_escaping_error_ends_the_process_as_uncaught(tmp_path):
    # Run the module as the main program with an IDE that fails, so no real IDE opens.
    code = (
        "import runpy, sys\n"
        "import pemrix.pemrix_ide_bootstrap as boot\n"
        "class Broken:\n"
        "    def __init__(self, debug):\n"
        "        raise RuntimeError('no display')\n"
        "boot.ZEVADI = Broken\n"
        "sys.argv = ['pemrix']\n"
        "runpy.run_module('pemrix.console_entry', run_name='__main__', alter_sys=True)\n"
    )
    proc = run([], tmp_path, code=code)
    assert proc.returncode == 1
    assert proc.stdout == "" and "RuntimeError: no display" in proc.stderr


def test_loading_runs_nothing(tmp_path):
    proc = run(["solve", "missing.mod"], tmp_path,
               code="import pemrix.console_entry as c; print(callable(c.main))")
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "True\n", "")


@pytest.mark.parametrize("prepare, not_imported", [
    ("sys.modules['pemrix.pemrix_ide_bootstrap'] = None", []),
    ("import pemrix; del pemrix.solve",
     ["pemrix.genai._strategy_base", "pemrix.pemrix_core", "pemrix.pemrix_ide_bootstrap"]),
])
def test_missing_outside_component_fails_the_load(prepare, not_imported, tmp_path):
    code = (
        "import sys\n" + prepare + "\n"
        "try:\n"
        "    import pemrix.console_entry\n"
        "except ImportError:\n"
        "    print('ImportError')\n"
        f"print([m for m in {not_imported!r} if m in sys.modules])\n"
        "print('pemrix.console_entry' in sys.modules)\n"
    )
    proc = run([], tmp_path, code=code)
    assert proc.stdout == "ImportError\n[]\nFalse\n", proc.stderr


# ---------------------------------------------------------------- files, signals, clean stdout

SMALL = "dvar float+ x;\nmaximize x;\nsubject to { c: x <= 4; }\n"
SLOW_ENV = {"PEMRIX_MAX_STEPS": "100000000"}


def start_program(start, args, cwd, env=None, code=None):
    """The `pemrix` command, or `code`, as a child process that the test can signal while it
    runs, started with `start` (the `children` fixture). The command is run as its entry
    point: `-m pemrix.console_entry` loads the command line before anything of ours can take
    a Ctrl-C, and a loaded machine may still be loading it when a test interrupts."""
    import os
    from pathlib import Path

    import pemrix

    home = str(Path(pemrix.__file__).resolve().parents[1])
    full = {**os.environ, **(env or {})}
    full["PYTHONPATH"] = home + os.pathsep + os.environ.get("PYTHONPATH", "")
    if code is None:
        module, function = command_entry_point()
        code = f"import sys\nfrom {module} import {function} as main\nsys.exit(main())\n"
    cmd = [sys.executable, "-c", code] + list(args)
    return start(cmd, cwd=cwd, env=full, text=True, stdin=subprocess.PIPE,
                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)


# A model read from standard input has no file name; a file names itself.
EMPTY = {"-": "Semantic Error (Line 1): The model text is empty.",
         "m.mod": "Semantic Error (Line 1 of m.mod): The model text is empty."}


@pytest.mark.parametrize("source, text, out, solver", [
    ("-", "", "json", "highs"),
    ("-", " \n\t\n", "py", "gurobi"),
    ("m.mod", "", "json", "gurobi"),
    ("m.mod", "\n\n   \n", "py", "highs"),
    ("m.mod", "// a model still to write\n/* nothing here */\n", "json", "gurobi"),
])
def test_empty_model_is_an_error(source, text, out, solver, children, tmp_path):
    # `cat missing.mod | pemrix solve -` must not "solve" an empty problem as OPTIMAL.
    (tmp_path / "m.mod").write_text(text, encoding="utf-8")
    proc = start_program(children, ["solve", source, "--out", out, "--solver", solver], tmp_path)
    stdout, stderr = proc.communicate(text if source == "-" else "", timeout=60)
    assert (proc.returncode, stdout) == (1, ""), stderr
    assert stderr.startswith(EMPTY[source]) and stderr.count("\n") == 1


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".pemrix-tmp"))


def limited_file_size(limit, argv):
    # A disk that takes only `limit` more bytes: writes past it fail with EFBIG.
    return (
        "import resource, signal, sys\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        f"resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, {limit}))\n"
        "from pemrix.console_entry import main\n"
        f"sys.exit(main({argv!r}))\n"
    )


def test_out_file_is_replaced_whole_or_not_at_all(tmp_path):
    (tmp_path / "m.mod").write_text(SMALL, encoding="utf-8")
    target = tmp_path / "r.json"
    target.write_text("previous", encoding="utf-8")
    target.chmod(0o640)
    argv = ["solve", "m.mod", "--out-file", "r.json"]

    # A full disk: the previous file stays as it was and nothing is left beside it.
    proc = run([], tmp_path, code=limited_file_size(40, argv))
    assert proc.returncode == 1 and "File too large" in proc.stderr
    assert target.read_text(encoding="utf-8") == "previous" and leftovers(tmp_path) == []

    proc = run(argv, tmp_path)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
    assert json.loads(target.read_text(encoding="utf-8"))["objective_value"] == 4.0
    assert target.stat().st_mode & 0o777 == 0o640 and leftovers(tmp_path) == []

    # A device is written in place, not replaced by a regular file.
    proc = run(["solve", "m.mod", "--out-file", "/dev/full"], tmp_path)
    assert proc.returncode == 1
    assert proc.stderr.startswith("Error: [Errno 28] No space left")


@pytest.mark.parametrize("target", ["/dev/stdout", "/dev/fd/1"])
@pytest.mark.parametrize("out, says", [("json", '"objective_value": 4.0'),
                                       ("py", "results_container")])
def test_out_file_naming_standard_output_writes_into_its_pipe(target, out, says, tmp_path):
    # Resolved, /dev/stdout on a pipe is "pipe:[…]", which no folder holds: no file beside it.
    (tmp_path / "m.mod").write_text(SMALL, encoding="utf-8")
    proc = run(["solve", "m.mod", "--out", out, "--out-file", target], tmp_path)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert says in proc.stdout and sorted(p.name for p in tmp_path.iterdir()) == ["m.mod"]


# The command ends its process once the script is in its file, leaving its compile's state to
# the system: the file, the warnings and the status are those of a compile that frees it.
WARNED = ("dvar float x;\ndvar boolean z;\nmaximize z;\n"
          "subject to { z == 1 => x >= 3; x <= 10; }\n")


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_a_script_written_to_its_file_ends_the_command_as_printed(solver, tmp_path):
    (tmp_path / "m.mod").write_text(WARNED, encoding="utf-8")
    printed = run(["solve", "m.mod", "--solver", solver, "--out", "py"], tmp_path)
    written = run(["solve", "m.mod", "--solver", solver, "--out", "py", "--out-file", "m.py"],
                  tmp_path)
    assert (printed.returncode, written.returncode, written.stdout) == (0, 0, "")
    assert (tmp_path / "m.py").read_text(encoding="utf-8") + "\n" == printed.stdout
    assert written.stderr == printed.stderr
    assert solver == "gurobi" or "No finite bound on variable 'x'" in written.stderr


def test_a_command_run_inside_a_program_keeps_nothing_to_the_end(tmp_path, monkeypatch):
    from pemrix import _interrupts
    from pemrix import console_entry as cli

    (tmp_path / "m.mod").write_text(SMALL, encoding="utf-8")
    monkeypatch.chdir(tmp_path)
    assert cli.main(["solve", "m.mod", "--out", "py", "--out-file", "m.py"]) == 0
    assert _interrupts._kept is None and "results_container" in (tmp_path / "m.py").read_text()


@pytest.mark.parametrize("args, status, err", [
    (["solve", "bad.mod", "--out-file", "none/r.json"], 2,
     "Error: --out-file none/r.json: the folder none does not exist\n"),
    (["solve", "bad.mod", "--out", "py", "--out-file", "m.mod/r.py"], 2,
     "Error: --out-file m.mod/r.py: m.mod is not a folder\n"),
    (["solve", "bad.mod", "--out-file", "."], 2,
     "Error: --out-file . is a folder; name a file in it\n"),
])
def test_out_file_folder_is_checked_before_the_compile(args, status, err, tmp_path):
    # bad.mod would fail to compile (status 1): the folder is refused before that.
    (tmp_path / "bad.mod").write_text("dvar float+ x\nminimize x;", encoding="utf-8")
    (tmp_path / "m.mod").write_text(SMALL, encoding="utf-8")
    proc = run(args, tmp_path)
    assert (proc.returncode, proc.stdout, proc.stderr) == (status, "", err)


def slow_write(argv):
    # A disk that takes its time: the text is in the new file, which is not yet in place. The
    # wait begins once the text is written, and says so with the file "syncing" beside it.
    return (
        "import os, sys, time\n"
        "def fsync(fd):\n"
        "    open('syncing', 'w').close()\n"
        "    time.sleep(30)\n"
        "os.fsync = fsync\n"
        "from pemrix.console_entry import main\n"
        f"sys.exit(main({argv!r}))\n"
    )


def wait_for_sync(proc, folder):
    """Waits until the child started by slow_write has written its text and waits in fsync:
    the new file is made before its text is in it, and the text moves its time."""
    deadline = time.monotonic() + 60
    while (not (folder / "syncing").exists() and time.monotonic() < deadline
           and proc.poll() is None):
        time.sleep(0.01)
    assert (folder / "syncing").exists(), "the write never started"


@pytest.mark.parametrize("signum, status, err", [
    (signal.SIGTERM, 143, ""),
    (signal.SIGINT, 130, "Interrupted.\n"),
])
def test_signal_while_writing_leaves_the_previous_file(signum, status, err, children,
                                                       tmp_path):
    (tmp_path / "m.mod").write_text(SMALL, encoding="utf-8")
    target = tmp_path / "r.json"
    target.write_text("previous", encoding="utf-8")
    proc = start_program(children, [], tmp_path,
                         code=slow_write(["solve", "m.mod", "--out-file", "r.json"]))
    wait_for_sync(proc, tmp_path)
    proc.send_signal(signum)
    stdout, stderr = proc.communicate(timeout=10)
    assert (proc.returncode, stdout, stderr) == (status, "", err)
    assert target.read_text(encoding="utf-8") == "previous" and leftovers(tmp_path) == []


def test_a_write_clears_what_a_killed_write_left_but_never_a_live_one(children, tmp_path):
    # SIGKILL between fsync and rename leaves the new file beside its target; the next write
    # into that folder removes it once no live process holds it.
    import os

    (tmp_path / "m.mod").write_text(SMALL, encoding="utf-8")
    proc = start_program(children, [], tmp_path,
                         code=slow_write(["solve", "m.mod", "--out-file", "a.json"]))
    wait_for_sync(proc, tmp_path)
    [live] = leftovers(tmp_path)
    day_ago = time.time() - 86400
    os.utime(tmp_path / live, (day_ago, day_ago))

    # Old as it looks, the file is still being written: another write leaves it alone.
    assert run(["solve", "m.mod", "--out-file", "b.json"], tmp_path).returncode == 0
    assert leftovers(tmp_path) == [live]

    proc.kill()
    proc.wait(10)
    assert leftovers(tmp_path) == [live] and not (tmp_path / "a.json").exists()
    assert run(["solve", "m.mod", "--out-file", "c.json"], tmp_path).returncode == 0
    assert leftovers(tmp_path) == []


def test_only_stale_new_files_of_this_user_are_cleared(tmp_path):
    import fcntl
    import os

    from pemrix._files import write_text

    day_ago = time.time() - 86400
    stale = ".r.json.0123abcd.pemrix-tmp"
    kept = {
        "recent": ".r.json.89abcdef.pemrix-tmp",
        "locked": ".s.json.0123abcd.pemrix-tmp",
        "no dot": "r.json.0123abcd.pemrix-tmp",
        "upper case": ".r.json.0123ABCD.pemrix-tmp",
        "no tag": ".r.json.pemrix-tmp",
        "other suffix": ".r.json.0123abcd.pemrix-tmp~",
    }
    for name in [stale, *kept.values()]:
        (tmp_path / name).write_text("half", encoding="utf-8")
        if name != kept["recent"]:
            os.utime(tmp_path / name, (day_ago, day_ago))
    (tmp_path / ".d.0123abcd.pemrix-tmp").mkdir()
    (tmp_path / ".l.0123abcd.pemrix-tmp").symlink_to(tmp_path / kept["no tag"])
    kept["folder"], kept["link"] = ".d.0123abcd.pemrix-tmp", ".l.0123abcd.pemrix-tmp"
    with open(tmp_path / kept["locked"]) as holder:
        fcntl.flock(holder.fileno(), fcntl.LOCK_EX)
        write_text(tmp_path / "out.txt", "text")
    left = {p.name for p in tmp_path.iterdir()}
    assert stale not in left
    assert left == set(kept.values()) | {"out.txt"}, sorted(set(kept.values()) - left)


@pytest.mark.parametrize("signum, status, err", [
    (signal.SIGTERM, 143, ""),
    (signal.SIGINT, 130, "Interrupted.\n"),
    (signal.SIGHUP, 129, ""),  # the terminal closed
])
def test_signal_leaves_no_folder_of_a_model_from_standard_input(signum, status, err, children,
                                                                tmp_path):
    temp = tmp_path / "temp"
    temp.mkdir()
    proc = start_program(children, ["solve", "-"], tmp_path, {"TMPDIR": str(temp)})
    proc.stdin.write(hard_mip())
    proc.stdin.close()
    deadline = time.monotonic() + 60
    while not list(temp.iterdir()) and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.01)
    time.sleep(0.5)  # into the compile or the solve
    assert proc.poll() is None, proc.communicate()
    proc.send_signal(signum)
    proc.wait(10)
    assert (proc.returncode, proc.stdout.read(), proc.stderr.read()) == (status, "", err)
    assert list(temp.iterdir()) == []


@pytest.mark.parametrize("model, env, solver, out, delay", [
    (SLOW_COMPILE, SLOW_ENV, "highs", "json", 0.5),    # parsing and the sparse back end
    (SLOW_COMPILE, SLOW_ENV, "highs", "json", 2.0),
    (SLOW_COMPILE, SLOW_ENV, "gurobi", "py", 2.0),     # the gurobipy back end
    (hard_mip(), {}, "highs", "json", 2.0),            # inside HiGHS's branch and bound
    (hard_mip(5), {}, "gurobi", "json", 1.0),          # Gurobi's model, or its search
    (hard_mip(5), {}, "gurobi", "json", 3.0),
])
def test_ctrl_c_stops_at_once_with_status_130(model, env, solver, out, delay, children,
                                              tmp_path):
    if solver == "gurobi" and out == "json":
        pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    proc = start_program(children, ["solve", "m.mod", "--solver", solver, "--out", out],
                         tmp_path, env)
    time.sleep(delay)
    assert proc.poll() is None, proc.communicate()
    proc.send_signal(signal.SIGINT)
    stdout, stderr = proc.communicate(timeout=5)
    assert (proc.returncode, stdout, stderr) == (130, "", "Interrupted.\n")


def interrupted_gurobi_solve(at, after):
    # Ctrl-C as the main thread takes it, `after` seconds past the first line the script logs
    # that starts with `at`; once solve() has passed the interrupt on, the last lines logged.
    return (
        "import _thread, logging, threading\n"
        "from pemrix import solve\n"
        "lines = []\n"
        "class At(logging.Handler):\n"
        "    def emit(self, record):\n"
        "        lines.append(record.getMessage())\n"
        f"        if lines[-1].startswith({at!r}) and not hasattr(self, 'timer'):\n"
        f"            self.timer = threading.Timer({after!r}, _thread.interrupt_main)\n"
        "            self.timer.start()\n"
        "log = logging.getLogger('pemrix.script')\n"
        "log.setLevel(logging.INFO)\n"
        "log.addHandler(At())\n"
        "try:\n"
        "    solve('m.mod', solver='gurobi')\n"
        "except KeyboardInterrupt:\n"
        "    print(lines[-1])\n"
    )


@pytest.mark.parametrize("at, after", [
    ("", 0.0),                    # the first line: the model is being made
    ("Optimize a model", 0.0),    # the search starts
    ("    Nodes", 1.0),           # deep in the branch and bound
])
def test_ctrl_c_ends_the_gurobi_search_before_it_is_passed_on(at, after, children, tmp_path):
    # A search left running while the interpreter shuts down logs into it and crashes the
    # process: it must have ended by the time the interrupt reaches the caller.
    pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text(hard_mip(5), encoding="utf-8")
    proc = start_program(children, [], tmp_path, code=interrupted_gurobi_solve(at, after))
    assert proc.communicate(timeout=120) == ("Optimization ended with status 11\n", "")
    assert proc.returncode == 0


def test_children_of_a_run_with_sigint_ignored_can_be_interrupted(children, tmp_path):
    # The suite run in the background (`&`, nohup) has SIGINT ignored; the children that the
    # signal tests interrupt must not inherit that.
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        proc = children([sys.executable, "-c", "import time; time.sleep(60)"],
                        stderr=subprocess.PIPE)
    finally:
        signal.signal(signal.SIGINT, previous)
    time.sleep(0.5)
    proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=10)
    assert proc.returncode == -signal.SIGINT  # Python's way to end on an uncaught Ctrl-C


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_a_command_started_with_sigint_ignored_keeps_ignoring_it(solver, children, tmp_path):
    # What a shell expects of a job it starts in the background: its Ctrl-C is not for it.
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text(hard_mip(5), encoding="utf-8")
    proc = start_program(children, ["solve", "m.mod", "--solver", solver], tmp_path,
                         code=IGNORING_SIGINT)
    time.sleep(2.0)  # into the solve
    proc.send_signal(signal.SIGINT)
    time.sleep(1.0)
    assert proc.poll() is None, proc.communicate()


# The command line as a shell starts a background job: with SIGINT ignored.
IGNORING_SIGINT = (
    "import os, signal, sys\n"
    "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
    "os.execv(sys.executable, [sys.executable, '-m', 'pemrix.console_entry'] + sys.argv[1:])\n"
)


def interrupted_import(module, argv):
    # Ctrl-C while `module` is first imported: its import raises KeyboardInterrupt.
    return (
        "import sys\n"
        "class Interrupt:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        f"        if name == {module!r}:\n"
        "            raise KeyboardInterrupt\n"
        "sys.meta_path.insert(0, Interrupt())\n"
        "from pemrix.console_entry import main\n"
        f"sys.exit(main({argv!r}))\n"
    )


@pytest.mark.parametrize("module, solver", [
    ("numpy", "highs"),           # first needed by the compiler's arrays
    ("numpy", "gurobi"),
    ("scipy.optimize", "highs"),  # first needed by the script
    ("gurobipy", "gurobi"),
])
def test_ctrl_c_during_an_import_is_status_130(module, solver, tmp_path):
    if module == "gurobipy":
        pytest.importorskip("gurobipy")  # only an installed gurobipy is imported at all
    (tmp_path / "m.mod").write_text(SMALL, encoding="utf-8")
    proc = run([], tmp_path, code=interrupted_import(module, ["solve", "m.mod", "--solver",
                                                              solver]))
    assert (proc.returncode, proc.stdout, proc.stderr) == (130, "", "Interrupted.\n")


def command_entry_point():
    """The `pemrix` command's entry point as pyproject.toml declares it: (module, function)."""
    import tomllib
    from pathlib import Path

    text = (Path(__file__).resolve().parents[1] / "pyproject.toml").read_text(encoding="utf-8")
    module, _, function = tomllib.loads(text)["project"]["scripts"]["pemrix"].partition(":")
    return module, function


def interrupted_command(module, swallowed, argv):
    # The `pemrix` command, its entry point, with Ctrl-C while `module` is first imported:
    # the import raises KeyboardInterrupt, or, `swallowed`, an ImportError of the library's
    # own words, as numpy's does when the interrupt hits an import of its native code.
    entry_module, entry_function = command_entry_point()
    return (
        "import os, signal, sys, time\n"
        "class Interrupt:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        f"        if name != {module!r}:\n"
        "            return None\n"
        "        try:\n"
        "            os.kill(os.getpid(), signal.SIGINT)\n"
        "            time.sleep(30)\n"
        "        except KeyboardInterrupt:\n"
        f"            if not {swallowed!r}:\n"
        "                raise\n"
        "        raise ImportError('could not import module datetime')\n"
        "sys.meta_path.insert(0, Interrupt())\n"
        f"sys.argv = ['pemrix'] + {argv!r}\n"
        f"from {entry_module} import {entry_function} as main\n"
        "sys.exit(main())\n"
    )


@pytest.mark.parametrize("module, swallowed", [
    ("pemrix.pemrix_core", False),    # while the command line loads, before its main
    ("pemrix.pemrix_core", True),
    ("numpy", True),                  # in the compile
])
def test_ctrl_c_from_the_start_of_the_command_is_status_130(module, swallowed, children,
                                                           tmp_path):
    (tmp_path / "m.mod").write_text(SMALL, encoding="utf-8")
    proc = start_program(children, [], tmp_path,
                         code=interrupted_command(module, swallowed, ["solve", "m.mod"]))
    assert proc.communicate(timeout=120) == ("", "Interrupted.\n")
    assert proc.returncode == 130


def interrupted_before_main(argv):
    # The `pemrix` command, its entry point, with Ctrl-C at the first import that the entry
    # point's own module does not account for: one it makes before its handler is in place
    # would end the command with the interpreter's traceback. Nothing but built-in modules
    # is imported here, so the import is the entry point's (signal, which loads enum, was one)
    # or past its few lines of interrupt notes.
    entry_module, entry_function = command_entry_point()
    own = {"pemrix", entry_module, "pemrix._interrupts"}
    return (
        "import _signal, os, sys, time\n"
        "class Interrupt:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        f"        if name in {own!r}:\n"
        "            return None\n"
        "        sys.meta_path.remove(self)\n"
        "        os.kill(os.getpid(), _signal.SIGINT)\n"
        "        time.sleep(30)\n"
        "sys.meta_path.insert(0, Interrupt())\n"
        f"sys.argv = ['pemrix'] + {argv!r}\n"
        f"from {entry_module} import {entry_function} as main\n"
        "sys.exit(main())\n"
    )


def test_ctrl_c_at_the_first_import_of_the_command_is_status_130(children, tmp_path):
    (tmp_path / "m.mod").write_text(SMALL, encoding="utf-8")
    proc = start_program(children, [], tmp_path,
                         code=interrupted_before_main(["solve", "m.mod"]))
    assert proc.communicate(timeout=120) == ("", "Interrupted.\n")
    assert proc.returncode == 130


def noisy_solver(argv):
    # A solver that writes to descriptor 1 itself, once unbuffered and once through C's stdio.
    return (
        "import ctypes, os, sys\n"
        "import scipy.optimize as so\n"
        "real = so.linprog\n"
        "def linprog(*args, **kwargs):\n"
        "    os.write(1, b'solver noise on descriptor 1\\n')\n"
        "    ctypes.CDLL(None).printf(b'buffered C noise\\n')\n"
        "    return real(*args, **kwargs)\n"
        "so.linprog = linprog\n"
        "from pemrix.console_entry import main\n"
        f"sys.exit(main({argv!r}))\n"
    )


def test_solver_output_on_descriptor_1_stays_off_stdout(tmp_path):
    (tmp_path / "m.mod").write_text(SMALL, encoding="utf-8")
    proc = run([], tmp_path, code=noisy_solver(["solve", "m.mod"]))
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout)["objective_value"] == 4.0
    assert "solver noise on descriptor 1" in proc.stderr and "buffered C noise" in proc.stderr


# x + 2y with x, y >= 1 and integer y: both back ends reach 3 at (1, 1).
SMALL_MIP = "dvar float+ x;\ndvar int+ y;\nminimize x + 2*y;\nsubject to { x >= 1; y >= 1; }\n"


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_an_exported_script_runs_on_its_own(solver, tmp_path):
    (tmp_path / "m.mod").write_text(SMALL_MIP, encoding="utf-8")
    exported = run(["solve", "m.mod", "--solver", solver, "--out", "py", "--out-file", "s.py"],
                   tmp_path)
    assert exported.returncode == 0, exported.stderr
    if solver == "gurobi":
        pytest.importorskip("gurobipy")  # the export needs no gurobipy, its run does
    key = {"highs": "scipy_output", "gurobi": "gurobi_output"}[solver]
    with open(tmp_path / "s.py", "a", encoding="utf-8") as script:
        script.write(f"\nprint('RESULT', results_container[{key!r}]['status'], "
                     f"results_container[{key!r}]['objective_value'])\n")
    proc = subprocess.run([sys.executable, "s.py"], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines()[-1] == "RESULT OPTIMAL 3.0"


def test_a_solver_library_error_keeps_its_words_and_code(tmp_path):
    pytest.importorskip("gurobipy")
    big = "dvar float+ x[1..3000];\nminimize sum(i in 1..3000) x[i];\nsubject to { x[1] >= 1; }\n"
    (tmp_path / "big.mod").write_text(big, encoding="utf-8")
    proc = run(["solve", "big.mod", "--solver", "gurobi"], tmp_path)
    assert proc.returncode == 1 and proc.stdout == ""
    assert proc.stderr.startswith("Error: Model too large for size-limited license")
    assert proc.stderr.endswith("(Gurobi error 10010)\n")
