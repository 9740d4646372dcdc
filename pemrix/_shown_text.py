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


def shown_file_name(path):
    """The name an error gives the file at `path`: its own name, without the folders."""
    path = os.fspath(path)
    return os.path.basename(path) or path


def name_source_files(exc, model_path, data_path):
    """An error at a line of a file names that file, by the file's own name: "Semantic
    Error (Line 4 of costs.dat): ...". The compiler reads texts, not files: it knows a line
    of the data only as "the .dat file", and a line of the model by no name at all; a
    front end that read the texts from files puts the files' names in. A path of None
    names nothing (a text handed over as a string has no file name), and any other error
    stays as it is."""
    try:
        from pemrix.fault_notes import DATA_FILE_LABEL, SemanticError
    except ImportError:
        return
    if not isinstance(exc, SemanticError) or not getattr(exc, "lineno", None):
        return
    file = getattr(exc, "file", None)
    if file == DATA_FILE_LABEL and data_path is not None:
        name = shown_file_name(data_path)
    elif file is None and model_path is not None:
        name = shown_file_name(model_path)
    else:
        return
    # The error's own constructor writes its text again, with the name beside the line.
    exc.__init__(exc.message, exc.lineno, file=name)


@contextlib.contextmanager
def source_files_named(model_path, data_path):
    """Errors of the compile inside the block name the model file at `model_path` and the
    data file at `data_path` (either None: that text has no file name)."""
    try:
        yield
    except Exception as exc:
        name_source_files(exc, model_path, data_path)
        raise
