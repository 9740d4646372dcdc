"""Running a compiled solver script and collecting its result dictionary."""

import contextlib
import io
import logging
import sys
import threading
import time
import types

from pemrix._back_ends import GUROBI
from pemrix._interrupts import SOLVE_THREAD
from pemrix._source_text import normalise_line_ends

# The scripts print progress lines ("Optimal solution found:" ...) and solver libraries
# print their banners and logs on sys.stdout. Callers such as the command line's JSON output
# and the MCP servers on stdio own standard output, so while a script runs, everything it
# writes there goes to this logger instead, line by line.
_script_logger = logging.getLogger("pemrix.script")

# Packages a script imports that come with an optional extra of pemrix.
_EXTRAS = {"gurobipy": "gurobi"}


_MSG_NOT_UTF8 = ("File {} is not UTF-8 text: byte 0x{:02x} on line {} cannot be decoded. "
                 "Hint: save the file with the UTF-8 encoding.")
_MSG_OUT_OF_MEMORY = ("Out of memory while {}. Hint: the sizes of the sets and ranges multiply "
                      "in indexed variables, sums and foralls; a smaller instance, or a machine "
                      "with more memory, may be needed.")


def read_text(path):
    """The whole text of a UTF-8 file (newlines normalised). Bytes that are not UTF-8 inside
    a comment go with the comment (files saved in Latin-1 or CP1251 mostly have them there);
    one anywhere else is a SemanticError at its line of the file, which it names."""
    try:
        # newline="": the line ends are normalised where every other text's are
        with open(path, "r", encoding="utf-8", newline="") as handle:
            return normalise_line_ends(handle.read())
    except UnicodeDecodeError:
        with open(path, "rb") as handle:
            raw = handle.read()
    # Line ends first: a comment ends where the compiler will end it.
    text = normalise_line_ends(raw.decode("utf-8", errors="surrogateescape"))
    bad = _first_byte_outside_comments(text)
    if bad is not None:
        from pemrix._shown_text import shown_file_name
        from pemrix.fault_notes import SemanticError

        line = text.count("\n", 0, bad) + 1
        raise SemanticError(_MSG_NOT_UTF8.format(path, ord(text[bad]) - 0xDC00, line),
                            lineno=line, file=shown_file_name(path))
    return text.encode("utf-8", errors="surrogateescape").decode("utf-8", errors="replace")


def _first_byte_outside_comments(text):
    """The position of the first undecodable byte (a lone surrogate of surrogateescape)
    outside // and /* */ comments, or None. Strings are skipped whole, so a // inside one
    opens no comment."""
    k, n = 0, len(text)
    while k < n:
        ch = text[k]
        if "\udc80" <= ch <= "\udcff":
            return k
        if ch == "/" and text.startswith("//", k):
            k = text.find("\n", k)
            k = n if k < 0 else k
        elif ch == "/" and text.startswith("/*", k):
            end = text.find("*/", k + 2)
            k = n if end < 0 else end + 2
        elif ch in "\"'":
            k += 1
            while k < n and text[k] not in (ch, "\n"):
                if text[k] == "\\" and k + 1 < n:
                    k += 1  # the escaped character, which may be undecodable too
                if "\udc80" <= text[k] <= "\udcff":
                    return k
                k += 1
            k += 1
        else:
            k += 1
    return None


@contextlib.contextmanager
def phase(what):
    """Names `what` was being done when memory ran out (a bare MemoryError says nothing)."""
    try:
        yield
    except MemoryError as exc:
        if getattr(exc, "pemrix_phase", None):
            raise
        err = MemoryError(_MSG_OUT_OF_MEMORY.format(what))
        err.pemrix_phase = what
        raise err from exc


def _script_print(*values, sep=" ", end="\n", file=None, flush=False):
    if file is not None and file is not sys.stdout:
        print(*values, sep=sep, end=end, file=file, flush=flush)
        return
    text = ("" if sep is None else sep).join(str(value) for value in values)
    _script_logger.info("%s", text)


class _LoggerStream(io.TextIOBase):
    """A text stream whose complete lines become records of the script logger."""

    def __init__(self):
        super().__init__()
        self._pending = ""

    def writable(self):
        return True

    def write(self, text):
        self._pending += text
        *lines, self._pending = self._pending.split("\n")
        for line in lines:
            if line:
                _script_logger.info("%s", line)
        return len(text)

    def flush(self):
        if self._pending:
            _script_logger.info("%s", self._pending)
            self._pending = ""


class _ThreadRouter(io.TextIOBase):
    """Stands in for sys.stdout while scripts run: a thread running a script writes to its
    own stream, every other thread to the stream that was in place when the first script
    started. Swapping sys.stdout per call would not do: calls that overlap on several threads
    would each restore what another one put there."""

    def __init__(self, original):
        super().__init__()
        self.original = original
        self.streams = threading.local()

    def _target(self):
        return getattr(self.streams, "stream", None) or self.original

    def writable(self):
        return True

    def write(self, text):
        return self._target().write(text)

    def flush(self):
        self._target().flush()

    # What TextIOBase would answer for itself, answered by the stream this thread writes to.
    @property
    def encoding(self):
        return getattr(self._target(), "encoding", None)

    @property
    def errors(self):
        return getattr(self._target(), "errors", None)

    def fileno(self):
        return self._target().fileno()

    def isatty(self):
        return self._target().isatty()

    def __getattr__(self, name):
        return getattr(self._target(), name)


_router_lock = threading.Lock()
_router = None
_router_users = 0


@contextlib.contextmanager
def _stdout_to(stream):
    """sys.stdout, for this thread only, goes to `stream`; the last call to end puts back
    exactly the object it found, unless someone else has replaced the router meanwhile."""
    global _router, _router_users
    with _router_lock:
        if _router_users == 0:
            _router = _ThreadRouter(sys.stdout)
            sys.stdout = _router
        _router_users += 1
        router = _router
    saved = getattr(router.streams, "stream", None)
    router.streams.stream = stream
    try:
        yield
    finally:
        router.streams.stream = saved
        with _router_lock:
            _router_users -= 1
            if _router_users == 0:
                if sys.stdout is router:
                    sys.stdout = router.original
                _router = None


@contextlib.contextmanager
def _running():
    """Standard output to the script logger; a missing optional package named by its extra."""
    stream = _LoggerStream()
    try:
        with _stdout_to(stream):
            yield
    except ModuleNotFoundError as exc:
        extra = _EXTRAS.get(exc.name)
        if extra is None:
            raise
        raise ModuleNotFoundError(
            f"The script needs the {exc.name} package, which is not installed: "
            f"install it with pip install 'pemrix[{extra}]'.", name=exc.name) from exc
    finally:
        stream.flush()


def _stop_gurobi_search(ended, namespace):
    """Ends the gurobipy script running on the helper thread; returns once it has `ended`.

    A HiGHS loop is left to run: the command line then ends the process at once, without
    the interpreter's shutdown (`_interrupts`). A Gurobi search is ended first, for callers
    that go on or shut the interpreter down: its search threads log through gurobipy's
    callback, and one that enters an interpreter already gone crashes the process. A search
    is asked to end with `Model.terminate()`; the models are found among
    the script's names, so neither the script's text nor what `--out py` users get has to
    change. The request is made again and again, since a model that is not searching yet
    forgets it: the script then goes on to a search that ends at once, and to its end.
    Raising the interrupt inside the helper instead would cut the script short, but it can
    land inside an import or a library's callback, which turn it into errors of their own."""
    while not ended:
        for model in _gurobi_models(namespace):
            model.terminate()  # a request, taken at the search's next check
        time.sleep(0.05)


def _gurobi_models(namespace):
    gurobipy = sys.modules.get("gurobipy")
    model_type = getattr(gurobipy, "Model", None)
    if not isinstance(model_type, type):
        return []
    # type() rather than isinstance: no code of the script's objects runs on this thread.
    return [value for value in list(namespace.values()) if issubclass(type(value), model_type)]


def _interruptible(run, namespace, back):
    """run(), on a helper thread when called on the main thread, which waits for it;
    `back` is the back end whose script it runs.

    Python handles Ctrl-C on the main thread, between two steps of Python code; a solver's
    native loop (HiGHS, Gurobi) lets go of the interpreter but never returns to it until it
    ends, so a solve run on the main thread could not be interrupted. The waiting main
    thread takes the KeyboardInterrupt at once. It passes the interrupt on at once too,
    except for a gurobipy script, whose search it first ends (`_stop_gurobi_search`); a
    second Ctrl-C meanwhile passes it on without waiting. The helper is a daemon, so a
    HiGHS loop that cannot be stopped ends with the process, which the command line ends
    at once, without the interpreter's shutdown. The stop watches a flag of
    its own: on Python 3.11, a Thread.join() that Ctrl-C interrupts can leave the thread
    marked as ended while it runs."""
    if threading.current_thread() is not threading.main_thread():
        run()
        return
    outcome = []
    ended = []

    def target():
        try:
            run()
        except BaseException as exc:  # handed to the waiting thread, which raises it
            outcome.append(exc)
        finally:
            ended.append(True)

    helper = threading.Thread(target=target, name=SOLVE_THREAD, daemon=True)
    try:
        helper.start()
        while helper.is_alive():
            helper.join(0.1)
    except KeyboardInterrupt:
        # (No ident: the interrupt came before the helper started, and nothing runs.)
        if back == GUROBI and helper.ident is not None:
            _stop_gurobi_search(ended, namespace)
        raise
    if outcome:
        try:
            raise outcome[0]
        finally:
            outcome.clear()


# The sparse script's loop that prints the solution, as its text has it. Per column it takes
# a numpy scalar's abs and calls print for each nonzero: at 500,000 columns that is seconds,
# more than the solve. The runner runs the same loop through _solution_of, which prints
# nothing, and so skips the loop, when nothing would see the prints; the lines keep their
# count, so tracebacks still point at the text's lines.
_SOLUTION_LOOP = (
    "            for name, value in results['solution'].items():\n"
    "                if abs(value) > 1e-8:\n"
    "                    print(f'{name}: {value}')\n"
)
_SOLUTION_CALL = "            _pemrix_solution(results['solution'])\n" + "\n" * 2


def _solution_of(namespace):
    """The loop of _SOLUTION_LOOP over `solution`, printing as it would, or nothing where no
    print would be seen."""

    def show_solution(solution):
        quiet = (namespace.get("print") is _script_print
                 and not _script_logger.isEnabledFor(logging.INFO))
        if quiet:
            return
        for name, value in solution.items():
            if abs(value) > 1e-8:
                namespace["print"](f'{name}: {value}')

    return show_solution


def _with_solution_call(text):
    return text.replace(_SOLUTION_LOOP, _SOLUTION_CALL) if _SOLUTION_LOOP in text else text


def _fresh_namespace():
    namespace = {
        "__name__": "__pemrix_script__",
        "results_container": {},
        "print": _script_print,
    }
    namespace["_pemrix_solution"] = _solution_of(namespace)
    return namespace


def _stored_result(namespace, back):
    container = namespace.get("results_container")
    if not isinstance(container, dict) or back.result_key not in container:
        raise RuntimeError(f"The solver script stored no result under '{back.result_key}'.")
    return container[back.result_key]


def release_free_memory():
    """Gives the C library's free heap pages back to the system (glibc's malloc_trim).

    The compile frees its structures in many small blocks that glibc keeps for the next
    allocations of the thread that freed them; the script runs on a helper thread with a
    heap of its own, where the solver's arrays never reuse them. A solve at a million
    nonzeros held about 100 MB of such pages through the solve. Elsewhere a no-op."""
    try:
        import ctypes

        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError, TypeError):
        pass


def _result_of_ended_run(namespace, back):
    """The result of a run that has ended, and the script's names let go at once: the
    namespace lies in a cycle (`_pemrix_solution` closes over it), which would keep the
    script's arrays, matrices and solver result until the next full collection, through the
    caller's writing of the result."""
    result = _stored_result(namespace, back)
    namespace.clear()
    release_free_memory()
    return result


def run_script(code, back, origin="<pemrix script>"):
    """Execute `code`, a script of the back end `back` (a `pemrix._back_ends.BackEnd`), in a
    fresh namespace and return the result it stored."""
    if not isinstance(code, str):
        raise TypeError(f"Expected the script text as str, got {type(code).__name__}")
    namespace = _fresh_namespace()

    def run():
        with phase("the solver script ran"), _running():
            exec(compile(_with_solution_call(code), f"<pemrix script for {origin}>", "exec"),
                 namespace)

    _interruptible(run, namespace, back)
    return _result_of_ended_run(namespace, back)


def _compiled_at(source, filename, line):
    """`source` compiled as if it began on line `line` of the file. The code's line numbers
    are moved rather than the text padded with newlines, which the tokenizer would read
    again for every run after a long one."""
    try:
        code = compile(source, filename, "exec")
    except SyntaxError:
        # The error is raised again with the line of the text.
        return compile("\n" * (line - 1) + source, filename, "exec")
    return _moved(code, line - 1)


def _moved(code, lines):
    """`code` and the code inside it (functions, classes, comprehensions) `lines` further
    down: their line tables count from their first line."""
    inner = tuple(_moved(c, lines) if isinstance(c, types.CodeType) else c
                  for c in code.co_consts)
    return code.replace(co_firstlineno=code.co_firstlineno + lines, co_consts=inner)


# A script that calls one of these may read any of its names by their text.
_READS_BY_TEXT = frozenset({"globals", "locals", "vars", "eval", "exec"})


def _nested_names(code, into):
    """The names that the functions, classes and comprehensions inside `code` use."""
    for const in code.co_consts:
        if isinstance(const, types.CodeType):
            into.update(const.co_names)
            _nested_names(const, into)
    return into


def _steps_of(parts, filename):
    """The parts ready to run, and the names of the handed-over values each step leaves
    unread by the rest of the script.

    Each text is compiled at its lines now and let go (a part Python cannot read becomes
    its SyntaxError, raised at its turn; nothing after it would run). A handed-over value
    is read by name only: once the last step whose top-level code names it has run, the
    script never reads it again, and the namespace lets it go rather than hold it through
    the solve (the matrix triplets once the matrix is built, the data's containers once
    the rows are). A name used inside a function or a comprehension is kept: the code may
    run later from a step that does not name it. A script that reads names by their text
    (globals(), eval, ...) keeps everything.
    """
    steps = []
    last = {}
    handed = set()
    kept = set()
    line = 1
    for k, part in enumerate(parts):
        if isinstance(part, str):
            parts[k] = None
            try:
                code = _compiled_at(_with_solution_call(part), filename, line)
            except SyntaxError as exc:
                steps.append(exc)
                break
            steps.append(code)
            for name in code.co_names:
                last[name] = k
            _nested_names(code, kept)
            kept.update(_READS_BY_TEXT.intersection(code.co_names))
            line += part.count("\n") + 1
        elif isinstance(part, tuple) and len(part) == 2 and isinstance(part[0], str):
            steps.append(None)  # bound at its turn, from `parts`
            last[part[0]] = k
            handed.add(part[0])
            line += 1
        else:
            steps.append(TypeError(f"Expected a script part (str or (name, value)), got "
                                   f"{type(part).__name__}"))
            break
    spent = {}
    if not kept & _READS_BY_TEXT:
        for name in handed - kept:
            spent.setdefault(last[name], []).append(name)
    return steps, spent


def run_script_parts(parts, back, origin="<pemrix script>"):
    """Run a script of the back end `back` given as parts and return the result it stored.

    `parts` is what a back end's `_generate_code_parts` returns: runs of script lines (str)
    and, for each big literal line `name = <literal>`, the pair (name, value). The runs
    execute in order in one namespace and each pair binds its name where the line stood,
    so the script runs as its text would, without Python compiling the literals. Every run
    is compiled at its own line numbers, so tracebacks point at the lines of the text.
    The list is emptied as it runs: the runs' text (half of it, at a million nonzeros, the
    columns' alias comments) once compiled, a literal's pair once bound; a handed-over
    value leaves the namespace after the last run that names it (`_steps_of`).
    """
    namespace = _fresh_namespace()
    filename = f"<pemrix script for {origin}>"

    def run():
        with phase("the solver script ran"), _running():
            steps, spent = _steps_of(parts, filename)
            for k, step in enumerate(steps):
                if isinstance(step, BaseException):
                    raise step
                if step is None:
                    name, value = parts[k]
                    parts[k] = None
                    namespace[name] = value
                    del value
                else:
                    steps[k] = None
                    exec(step, namespace)
                if k in spent:
                    for name in spent[k]:
                        namespace.pop(name, None)
                    # The values were made by the compile, on another thread: their
                    # pages go back to the system rather than wait in that thread's heap.
                    release_free_memory()

    _interruptible(run, namespace, back)
    return _result_of_ended_run(namespace, back)
