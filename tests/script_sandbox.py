"""Runs generated scripts in a child process that watches what they do.

The child imports what the scripts import, then installs an audit hook (one that can never
be removed, hence the child) and serves scripts one by one: each runs in a fresh namespace
in a folder that holds only a sentinel file. While a script runs, the hook refuses and
records every event that would change the machine or run other code: a command or a new
process, a file opened for writing, a file or folder removed, renamed or created, a socket,
a library loaded, and any exec, eval or compile besides the script's own exec.

Parent side: `Sandbox()` starts the child; `run(code, output_key)` returns
(result dictionary or None, violations, error text or None); `close()` ends it.
"""

import json
import os
import subprocess
import sys
from pathlib import Path

SENTINEL = "sentinel.txt"
SENTINEL_TEXT = "left alone\n"

# Audit events a script has no business raising (prefixes).
FORBIDDEN = ("os.system", "subprocess.", "os.exec", "os.posix_spawn", "os.spawn", "os.fork",
             "pty.", "os.remove", "os.rename", "os.rmdir", "os.mkdir", "os.chmod", "os.chown",
             "os.truncate", "os.link", "os.symlink", "os.utime", "os.chdir", "os.kill",
             "os.putenv", "os.unsetenv", "shutil.", "socket.", "ctypes.", "urllib.",
             "http.client.", "ftplib.", "smtplib.", "webbrowser.", "import", "compile",
             "sys.addaudithook", "sys.settrace", "sys.setprofile", "code.__new__",
             "function.__new__", "marshal.loads", "pickle.find_class", "cpython.run_")
WRITE_FLAGS = os.O_WRONLY | os.O_RDWR | os.O_APPEND | os.O_CREAT | os.O_TRUNC


def _child():
    protocol = os.fdopen(os.dup(1), "w", encoding="utf-8")
    requests = sys.stdin
    # Whatever the solvers print, from Python or from C, goes to fd 1: away from the protocol.
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)

    # What the scripts import, loaded before the hook watches.
    import contextlib  # noqa: F401
    import fractions  # noqa: F401
    import io
    import itertools  # noqa: F401
    import math  # noqa: F401
    import time  # noqa: F401
    import warnings  # noqa: F401

    import numpy  # noqa: F401
    import scipy.optimize  # noqa: F401
    import scipy.sparse  # noqa: F401

    try:
        import gurobipy
        gurobipy.Model("warm").dispose()  # licence read, library loaded
    except ImportError:
        pass

    state = {"armed": False, "own": None, "violations": []}

    def hook(event, args):
        if not state["armed"]:
            return
        bad = None
        if event == "exec":
            if args and args[0] is state["own"]:
                return
            bad = event
        elif event == "open":
            path, mode, flags = (list(args) + [None, None, 0])[:3]
            if (mode and any(c in str(mode) for c in "wax+")) or (
                    isinstance(flags, int) and flags & WRITE_FLAGS):
                bad = f"open {path!r} for writing"
        elif event.startswith(FORBIDDEN):
            bad = event
        if bad:
            state["violations"].append(bad)
            raise RuntimeError(f"refused by the sandbox: {bad}")

    sys.addaudithook(hook)

    for line in requests:
        request = json.loads(line)
        code = compile(request["code"], "<generated script>", "exec")
        namespace = {"results_container": {}}
        state["own"], state["violations"] = code, []
        error = None
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                state["armed"] = True
                try:
                    exec(code, namespace)
                finally:
                    state["armed"] = False
        except BaseException as exc:  # noqa: BLE001 - the script's failure is the report
            error = f"{type(exc).__name__}: {exc}"
        result = namespace.get("results_container", {}).get(request["key"])
        reply = {"result": _plain(result), "violations": state["violations"], "error": error}
        protocol.write(json.dumps(reply) + "\n")
        protocol.flush()


def _plain(value):
    """A result dictionary with numpy numbers as floats, for JSON."""
    if isinstance(value, dict):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    try:
        return float(value)
    except (TypeError, ValueError):
        return repr(value)


class Sandbox:
    def __init__(self, folder):
        import pemrix

        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        (self.folder / SENTINEL).write_text(SENTINEL_TEXT)
        env = dict(os.environ)
        root = str(Path(__file__).resolve().parents[1])
        home = str(Path(pemrix.__file__).resolve().parents[1])
        env["PYTHONPATH"] = os.pathsep.join([home, root, env.get("PYTHONPATH", "")])
        env["PYTHONIOENCODING"] = "utf-8"
        self.proc = subprocess.Popen(
            [sys.executable, "-c", "from tests.script_sandbox import _child; _child()"],
            cwd=self.folder, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            text=True, encoding="utf-8")

    def run(self, code, key):
        self.proc.stdin.write(json.dumps({"code": code, "key": key}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"the sandbox ended (exit status {self.proc.wait()})")
        reply = json.loads(line)
        # the folder holds the sentinel, as it was, and nothing else
        assert sorted(p.name for p in self.folder.iterdir()) == [SENTINEL]
        assert (self.folder / SENTINEL).read_text() == SENTINEL_TEXT
        return reply["result"], reply["violations"], reply["error"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
