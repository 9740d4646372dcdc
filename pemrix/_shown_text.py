"""Text from outside (a provider's reply, a file name, an exception's text) made safe to show.

A terminal acts on control bytes: an escape sequence can recolour or rewrite what the user
sees and a carriage return can hide the start of a line. Every message that quotes outside
text therefore shows each non-printable character as Python's `repr` writes it (`\\x00`,
`\\x1b`, `\\u200b`); line feeds and tabs stay, as messages such as a model error's hint
span lines.
"""

import contextlib
import os


def printable(text):
    """`text` with every character that is neither printable nor a line feed or tab escaped."""
    text = str(text)
    if text.isprintable():
        return text
    return "".join(c if c.isprintable() or c in "\n\t" else repr(c)[1:-1] for c in text)


# The solver library's own words for the codes it can leave without a message: its error
# text lives per thread, so an error raised off the main thread (a tool server's worker)
# arrives with the code alone.
_GUROBI_TEXTS = {10010: "Model too large for size-limited license"}


def error_text(exc):
    """The text of `exc` for an error line; a gurobipy error always carries its code and,
    when the library gave one or the code is known, its message."""
    text = str(exc)
    errno = getattr(exc, "errno", None)
    if not type(exc).__module__.startswith("gurobipy") or type(errno) is not int:
        return text
    message = getattr(exc, "message", None) or text or _GUROBI_TEXTS.get(errno)
    if not message:
        return f"Gurobi error {errno}"
    return f"{message} (Gurobi error {errno})"


def name_data_file(exc, data_path):
    """An error at a line of the data, which the compiler knows only as "the .dat file"
    (it reads texts, not files), names the data file at `data_path` instead, by the file's
    own name: "Semantic Error (Line 4 of costs.dat): ...". Any other error stays as it is."""
    if data_path is None:
        return
    try:
        from pemrix.fault_notes import DATA_FILE_LABEL, SemanticError
    except ImportError:
        return
    if not isinstance(exc, SemanticError) or getattr(exc, "file", None) != DATA_FILE_LABEL:
        return
    path = os.fspath(data_path)
    name = os.path.basename(path) or path
    # The error's own constructor writes its text again, with the name beside the line.
    exc.__init__(exc.message, exc.lineno, file=name)


@contextlib.contextmanager
def data_file_named(data_path):
    """Errors of the compile inside the block name the data file at `data_path`."""
    try:
        yield
    except Exception as exc:
        name_data_file(exc, data_path)
        raise
