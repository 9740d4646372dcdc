"""The command line run as a program: `python -m pemrix.console_entry`, and loading the module."""

import pytest

from tests.end_to_end_support import run_program


def run(args, cwd, code=None):
    return run_program(args, cwd, code=code, timeout=120)


@pytest.mark.parametrize("args, status, out, err", [
    (["solve", "missing.mod"], 2, "", "Error: model file not found: missing.mod\n"),
    (["genai"], 2, "", "Unknown command\n"),
    (["genai", "list-methods"], 0, "meshlar: pemrix_generative\n", ""),
])
def test_program_exit_status_is_mains_result(args, status, out, err, tmp_path):
    proc = run(args, tmp_path)
    assert proc.returncode == status
    assert proc.stdout.startswith(out) and proc.stderr == err


def test_argument_error_exits_2(tmp_path):
    proc = run(["solve", "m.mod", "--solver", "scipy"], tmp_path)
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
