"""The tool servers' long calls (compile, solve, generation), each in a worker process of its own.

A compile holds the interpreter for its whole length and a solver's search cannot be
stopped from outside, so a call run on one of the server's threads would hold up every
other call and keep running after its client cancelled it or went away. In a worker
process it does neither: the server goes on answering while the worker runs, and a call
that the client cancels, or that runs past PEMRIX_MCP_TIME_LIMIT seconds (600 unless set),
ends with its worker killed. A generation runs whole in its worker, the language model's
answers included, so the limit counts them too.

The workers are forked from a server of processes that has imported the compiler and the
solvers once, so a call does not pay for the imports. A worker writes nothing on the
server's standard output, which carries the protocol: its descriptor 1 points at standard
error. It dies with the server: the kernel kills it when the process that forked it ends,
and that one ends when the server does (`_let_go_of_the_server`); it ignores Ctrl-C, which a
terminal sends to the server's whole process group, as the server stops it then, and a
call that the server's end cuts off writes nothing. Its temporary files go into a folder of its own, which the
server removes when the call ends: a killed worker cannot clean up after itself.
"""

from __future__ import annotations

import contextlib
import multiprocessing
import os
import pickle
import shutil
import signal
import sys
import tempfile
import threading
import time

from ._arg_checks import seconds_setting

ENV_TIME_LIMIT = "PEMRIX_MCP_TIME_LIMIT"
DEFAULT_TIME_LIMIT = 600.0
_POLL_SECONDS = 0.01

_MSG_TIME_LIMIT = ("The call ran past the time limit of {:g} s and was stopped. Hint: raise "
                   "the limit with the environment variable {}.")
_MSG_WORKER_DIED = "The worker process of this call ended without an answer (exit status {})."

# Imported once, by the process that forks the workers.
_PRELOAD = ["pemrix._mcp_worker", "pemrix._compiler_server", "pemrix._advisor_server",
            "pemrix.opl_parser", "pemrix.lowering_factory", "pemrix.matrix_lowering",
            "pemrix.solver_script", "pemrix.genai._generation", "httpx2", "numpy",
            "scipy.optimize", "scipy.sparse", "gurobipy"]

_context = multiprocessing.get_context("forkserver")
_context.set_forkserver_preload(_PRELOAD)


def time_limit():
    """Seconds a compile or solve call may take: PEMRIX_MCP_TIME_LIMIT, or the default."""
    return seconds_setting(ENV_TIME_LIMIT, DEFAULT_TIME_LIMIT)


# The process that forks the workers listens on a Unix socket in a folder of
# multiprocessing's own under the temporary folder, <folder>/pymp-XXXXXXXX/listener-XXXXXXXX.
# The folder is made by mkdtemp (mode 0700, a name no one can guess or take first) and removed
# when the server exits. A socket's path holds at most 107 bytes on Linux, 103 elsewhere.
_SOCKET_PATH_MAX = 107 if sys.platform.startswith("linux") else 103
_SOCKET_PATH_TAIL = len("/pymp-XXXXXXXX/listener-XXXXXXXX")
_SHORT_FOLDERS = ("/tmp", "/var/tmp", "/usr/tmp")


@contextlib.contextmanager
def _socket_folder():
    """While a socket's path under the temporary folder would be too long (a long TMPDIR),
    the temporary folder is a short system one, where multiprocessing then makes its own.
    Only the socket moves: the workers' files stay under TMPDIR."""
    folder = tempfile.gettempdir()
    short = next((f for f in _SHORT_FOLDERS
                  if os.path.isdir(f) and os.access(f, os.W_OK | os.X_OK)), None)
    if len(os.fsencode(folder)) + _SOCKET_PATH_TAIL <= _SOCKET_PATH_MAX or short is None:
        yield
        return
    saved = tempfile.tempdir
    tempfile.tempdir = short
    try:
        yield
    finally:
        tempfile.tempdir = saved


def _ensure_forkserver():
    # multiprocessing places its folder, and the socket in it, on the first start and keeps
    # them for every later start.
    from multiprocessing import forkserver

    with _socket_folder(), _same_package_path(), _ctrl_c_ignored():
        forkserver.ensure_running()


@contextlib.contextmanager
def _ctrl_c_ignored():
    """While the process that forks the workers starts: it inherits SIGINT ignored. Ctrl-C
    at a terminal signals the server's whole process group, and that process would
    otherwise die of it with a traceback while it imports its modules; the server ends it
    and the workers itself."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    saved = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, saved)


@contextlib.contextmanager
def _same_package_path():
    """While the process that forks the workers starts: its imports find this package where
    the server found it. That process runs `python -c`, which puts the working folder first
    on its path (Python 3.11 drops the path the server hands it), so a server started in a
    folder that holds a `pemrix` of its own, a source checkout say, would have its workers
    import that one, without the compiled modules."""
    home = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    saved = {name: os.environ.get(name) for name in ("PYTHONPATH", "PYTHONSAFEPATH")}
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [home, saved["PYTHONPATH"]]))
    os.environ["PYTHONSAFEPATH"] = "1"
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def start_forkserver():
    """Starts the process that forks the workers, with descriptor 1 on standard error.

    Called once before the server takes up its stdio streams; the imports then run while
    the client connects, not in the first call."""
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        os.dup2(2, 1)
        _ensure_forkserver()
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def _die_with_parent():
    # Linux kills the worker when the process that forked it ends (that one ends with
    # the server); elsewhere a thread watches for the change of parent.
    parent = os.getppid()
    try:
        import ctypes

        pr_set_pdeathsig, sigkill = 1, 9
        ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, sigkill)
    except (OSError, AttributeError):
        pass
    if os.getppid() != parent:
        os._exit(1)

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(1)

    threading.Thread(target=watch, daemon=True).start()


def _let_go_of_the_server():
    """Closes what the worker holds of the server's: the process that forks the workers
    runs until the last holder of its "alive" pipe, the server, closes it, and each worker
    inherits a copy. Kept, a worker would keep that process, and so itself, alive after a
    server that a signal ended."""
    from multiprocessing import forkserver

    server = getattr(forkserver, "_forkserver", None)
    fd = getattr(server, "_forkserver_alive_fd", None)
    if fd is not None:
        with contextlib.suppress(OSError):
            os.close(fd)
        server._forkserver_alive_fd = None


def _portable(exc):
    """`exc` if it survives pickling, else an exception of a class of the same name and text."""
    try:
        pickle.loads(pickle.dumps(exc))
        return exc
    except Exception:
        return type(type(exc).__name__, (Exception,), {})(str(exc))


def _work(conn, func, arguments, temporary):
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _let_go_of_the_server()
    _die_with_parent()
    # Everything that asks for a temporary file, libraries included, gets it in the call's
    # folder.
    os.environ["TMPDIR"] = tempfile.tempdir = temporary
    try:
        answer = ("ok", func(**arguments))
    except BaseException as exc:
        answer = ("error", _portable(exc))
    try:
        conn.send(answer)
    except Exception as exc:  # a result that cannot be pickled
        conn.send(("error", _portable(exc)))
    conn.close()


async def run(func, arguments):
    """func(**arguments) in a worker process: its result, or its error raised here."""
    import anyio
    import anyio.to_thread

    limit = time_limit()
    temporary = tempfile.mkdtemp(prefix="pemrix-call-")
    receiver, sender = _context.Pipe(duplex=False)
    worker = _context.Process(target=_work, args=(sender, func, arguments, temporary),
                              daemon=True)
    try:
        _ensure_forkserver()
        worker.start()
        sender.close()
        answer = None
        with anyio.move_on_after(limit) as scope:
            while not receiver.poll():
                await anyio.sleep(_POLL_SECONDS)
            try:
                answer = await anyio.to_thread.run_sync(receiver.recv, abandon_on_cancel=True)
            except EOFError:  # the worker died before it answered (killed, out of memory)
                worker.join(5)
                raise RuntimeError(_MSG_WORKER_DIED.format(worker.exitcode)) from None
        if scope.cancelled_caught:
            raise TimeoutError(_MSG_TIME_LIMIT.format(limit, ENV_TIME_LIMIT))
    finally:
        if worker.pid is not None and worker.is_alive():
            worker.kill()
        if worker.pid is not None:
            worker.join(5)
        receiver.close()
        shutil.rmtree(temporary, ignore_errors=True)
    status, value = answer
    if status == "error":
        raise value
    return value
