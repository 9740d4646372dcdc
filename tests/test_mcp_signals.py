"""The tool servers' end by a signal, as a plain `kill PID`, a service manager, a shell's
kill of a job and Ctrl-C at a terminal send it: the server ends with 128 plus the signal's
number, its workers and the process that forks them end with it (checked by process id),
and a call cut off writes nothing. The clients here are raw: the SDK's own client kills the
server's whole process group, which would hide a worker left behind."""

import json
import os
import signal
import subprocess
import sys
import termios
import time
from pathlib import Path

import pytest

from tests.end_to_end_support import hard_mip
from tests.fake_llm import FakeLLM, Reply, fenced
from tests.test_mcp_sessions import CORRECT, PACKAGE_HOME, descendants, processes, wait_for

pytestmark = pytest.mark.skipif(not Path("/proc").is_dir(),
                                reason="reads the process table in /proc")

INITIALIZE = {"id": 1, "method": "initialize", "params": {
    "protocolVersion": "2025-06-18", "capabilities": {},
    "clientInfo": {"name": "t", "version": "1"}}}
# Started as a session of its own on the terminal at descriptor 0, as a shell starts a
# program there: its process group is the terminal's foreground, which Ctrl-C signals.
ON_TERMINAL = ("import fcntl, os, sys, termios; os.setsid(); "
               "fcntl.ioctl(0, termios.TIOCSCTTY, 0); os.execv(sys.executable, sys.argv[1:])")


# Started as nohup starts a program, and a shell a job in the background: SIGHUP and SIGINT
# ignored.
IGNORING = ("import os, signal, sys; signal.signal(signal.SIGHUP, signal.SIG_IGN); "
            "signal.signal(signal.SIGINT, signal.SIG_IGN); os.execv(sys.executable, sys.argv[1:])")


class Server:
    """A tool server on pipes, or with a terminal for its standard input; `send` writes
    a JSON-RPC message to it, `answers` reads what it wrote on standard output."""

    def __init__(self, children, launcher, cwd, env, terminal, ignoring=False):
        env = {**os.environ, **env,
               "PYTHONPATH": PACKAGE_HOME + os.pathsep + os.environ.get("PYTHONPATH", "")}
        self.err = open(Path(cwd).parent / f"{Path(cwd).name}-server.log", "w+b")
        if terminal:
            self._writer, slave = os.openpty()
            attrs = termios.tcgetattr(slave)
            attrs[3] &= ~termios.ECHO  # lines in, nothing echoed; Ctrl-C still signals
            termios.tcsetattr(slave, termios.TCSANOW, attrs)
            self.proc = children([sys.executable, "-c", ON_TERMINAL, sys.executable, "-m",
                                  launcher], cwd=cwd, env=env, stdin=slave,
                                 stdout=subprocess.PIPE, stderr=self.err)
            os.close(slave)
        else:
            start = [sys.executable, "-c", IGNORING] if ignoring else []
            self.proc = children(start + [sys.executable, "-m", launcher], cwd=cwd, env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=self.err, start_new_session=True)
            self._writer = self.proc.stdin.fileno()
        self.send(INITIALIZE)
        assert json.loads(self.proc.stdout.readline())["id"] == 1
        self.send({"method": "notifications/initialized"})

    def send(self, message):
        os.write(self._writer, (json.dumps({"jsonrpc": "2.0", **message}) + "\n").encode())

    def ctrl_c(self):
        os.write(self._writer, b"\x03")

    def log(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", errors="replace")


def forkserver_of(pid):
    return next((child for child, (ppid, cmd) in processes().items()
                 if ppid == pid and "forkserver" in cmd), None)


def workers_of(pid):
    forkserver = forkserver_of(pid)
    return {child for child, (ppid, _cmd) in processes().items() if ppid == forkserver}


# (how the signal is sent, the signal, the server's status)
ENDINGS = [
    ("pid", signal.SIGINT, 130),
    ("group", signal.SIGINT, 130),
    ("terminal", signal.SIGINT, 130),
    # Ctrl-C again and again, while the server ends: the first one's status still
    ("terminal, again", signal.SIGINT, 130),
    ("pid", signal.SIGTERM, 143),
    ("group", signal.SIGTERM, 143),
    ("pid, again", signal.SIGTERM, 143),
    ("pid", signal.SIGHUP, 129),
    ("group", signal.SIGHUP, 129),
]


@pytest.mark.parametrize("busy", [False, True], ids=["idle", "busy"])
@pytest.mark.parametrize("how, signum, status", ENDINGS,
                         ids=[f"{how.replace(', ', '-')}-{sig.name}" for how, sig, _ in ENDINGS])
def test_a_signal_ends_the_server_and_its_workers(how, signum, status, busy, children,
                                                  tmp_path):
    server_temp = tmp_path / "server-temp"
    server_temp.mkdir()
    server = Server(children, "pemrix.pemrix_mcp", tmp_path, {"TMPDIR": str(server_temp)},
                    terminal=how.startswith("terminal"))
    pid = server.proc.pid
    assert wait_for(lambda: forkserver_of(pid))
    if busy:
        server.send({"id": 2, "method": "tools/call", "params": {
            "name": "solve_strings_tool", "arguments": {"model_text": hard_mip()}}})
        assert wait_for(lambda: workers_of(pid))
        time.sleep(0.5)  # the worker is solving
    else:
        time.sleep(0.5)
    family = {pid} | descendants(pid)
    assert len(family) >= (4 if busy else 3), family  # forkserver, resource tracker, worker
    # The input stays open: a server must end by the signal, not by the end of its input.
    for _ in range(8 if how.endswith("again") else 1):
        if how.startswith("terminal"):
            server.ctrl_c()
        elif how == "group":
            os.killpg(pid, signum)
        else:
            os.kill(pid, signum)
        time.sleep(0.02)
    assert server.proc.wait(30) == status, server.log()
    assert wait_for(lambda: not set(processes()) & family, 30), \
        {p: processes().get(p) for p in family}
    # The cut-off call is not answered; nothing is reported as a failure.
    assert server.proc.stdout.read() == b""
    assert server.log() == ""
    assert list(server_temp.iterdir()) == []


def test_a_server_started_with_a_signal_ignored_keeps_ignoring_it(children, tmp_path):
    # nohup: the terminal's hangup leaves the server running; a job in the background: so
    # does SIGINT. SIGTERM still ends it.
    server = Server(children, "pemrix.pemrix_mcp", tmp_path, {}, terminal=False, ignoring=True)
    pid = server.proc.pid
    assert wait_for(lambda: forkserver_of(pid))
    # The server has answered, so its handlers are in place. A signal it caught would be
    # noted before it reads the ping, and would then end it, or decide its status, first.
    for signum in (signal.SIGHUP, signal.SIGINT):
        os.kill(pid, signum)
    server.send({"id": 2, "method": "ping"})
    assert json.loads(server.proc.stdout.readline()) == {"jsonrpc": "2.0", "id": 2, "result": {}}
    family = {pid} | descendants(pid)
    os.kill(pid, signal.SIGTERM)
    assert server.proc.wait(30) == 143, server.log()
    assert wait_for(lambda: not set(processes()) & family, 30)
    assert server.log() == ""


def test_a_generation_cut_off_by_a_signal_writes_nothing(children, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    with FakeLLM() as llm:
        # Both providers' answers come after the server is gone.
        llm.replies = [Reply(content=fenced(CORRECT), delay=4),
                       Reply(content=fenced(CORRECT), delay=4)]
        server = Server(children, "pemrix.orsolo_mcp", work,
                        {**llm.env(timeout="30"), "PEMRIX_MCP_ROOTS": str(work)},
                        terminal=False)
        pid = server.proc.pid
        server.send({"id": 2, "method": "tools/call", "params": {
            "name": "generate_tool",
            "arguments": {"prompt": "p", "model_file": "g.mod", "data_file": "g.dat"}}})
        server.send({"id": 3, "method": "tools/call", "params": {
            "name": "insight_tool", "arguments": {"prompt": "p"}}})
        assert wait_for(lambda: len(llm.chat_requests()) == 2 and len(workers_of(pid)) == 2)
        family = {pid} | descendants(pid)
        # The insight call has reserved its pair.
        assert len(list((work / "pemrix_insight").iterdir())) == 2
        os.kill(pid, signal.SIGTERM)
        assert server.proc.wait(30) == 143, server.log()
        assert wait_for(lambda: not set(processes()) & family, 30)
        time.sleep(5)  # past the providers' answers
    assert sorted(p.name for p in work.rglob("*")) == ["pemrix_insight"]
    assert server.proc.stdout.read() == b""
