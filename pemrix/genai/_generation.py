"""Generating a model and data pair from a prompt, and asking for feedback on a pair.

Generation is a repair loop in one conversation: the language model gets the modelling
language's grammar, answers with a ```mod and a ```dat block, and each answer is compiled.
A compile error goes back to it, line and hint included, until a pair compiles or the
attempts run out. Nothing is written until a pair compiles.
"""

import os
import re
import time
from importlib.resources import files

from . import _client
from .._files import write_text
from .._shown_text import printable
from .._source_text import normalise_line_ends

MIN_ITERATIONS = 1
MAX_ITERATIONS = 50

_BLOCK = re.compile(r"```[ \t]*([A-Za-z]*)[^\n]*\n(.*?)```", re.DOTALL)

_GENERATE_SYSTEM = (
    "You write optimisation models in Pemrix, a subset of OPL, for a compiler that accepts "
    "exactly the language described below.\n"
    "Answer with two fenced blocks and nothing else that matters: the complete model in a "
    "```mod block and its data in a ```dat block (an empty ```dat block when the model "
    "needs no data). Declare every name before its use and write every parameter declared "
    "with `= ...` in the data.\n\n"
    "{grammar}"
)
_REPAIR = (
    "The compiler refused that model:\n{error}\n\n"
    "Reply with the corrected complete model in a ```mod block and its data in a ```dat block."
)
_NO_MODEL_BLOCK = "The reply holds no ```mod block with the model."
_FEEDBACK_SYSTEM = (
    "You review optimisation models written in Pemrix, a subset of OPL described below, "
    "and answer the user's question about the model and data they show you. Be concrete "
    "and brief.\n\n{grammar}"
)
_FEEDBACK_USER = (
    "{prompt}\n\nModel file ({model_file}):\n```mod\n{model}\n```\n\n"
    "Data file ({data_file}):\n```dat\n{data}\n```"
)


_MSG_SAME_OUTPUT = ("The model file and the data file are the same file '{}': the data would "
                    "replace the model; choose two paths.")


class GenerationError(RuntimeError):
    """No generated model compiled within the allowed attempts."""


def refuse_same_output(model_file, data_file):
    """A ValueError when both output paths name one file (as given, or once links resolve)."""
    model, data = os.fspath(model_file), os.fspath(data_file)
    try:
        same = os.path.realpath(model) == os.path.realpath(data) or (
            os.path.exists(model) and os.path.exists(data) and os.path.samefile(model, data))
    except (OSError, ValueError):
        same = model == data
    if same:
        raise ValueError(_MSG_SAME_OUTPUT.format(printable(model)))


def _grammar():
    return (files("pemrix") / "grammars" / "Pemrix grammar.md").read_text(encoding="utf-8")


def _check_iterations(iterations):
    if type(iterations) is not int:
        raise TypeError(f"iterations must be an integer, got {type(iterations).__name__}")
    if not MIN_ITERATIONS <= iterations <= MAX_ITERATIONS:
        raise ValueError(f"iterations must be between {MIN_ITERATIONS} and {MAX_ITERATIONS}, "
                         f"got {iterations}")


def extract_blocks(reply):
    """(model text or None, data text) from the fenced blocks of a reply."""
    model = data = None
    untagged = []
    for tag, body in _BLOCK.findall(reply):
        tag = tag.lower()
        if tag in ("mod", "opl") and model is None:
            model = body
        elif tag == "dat" and data is None:
            data = body
        elif not tag:
            untagged.append(body)
    # Blocks without a language tag fill the gaps in order: model first, then data.
    if model is None and untagged:
        model = untagged.pop(0)
    if data is None and untagged:
        data = untagged.pop(0)
    return model, data or ""


def _compile_error(model_text, data_text):
    """None when the pair compiles, else the error's text (with its line and hint)."""
    from pemrix.fault_notes import SemanticError
    from pemrix.pemrix_core import OPLCompiler

    try:
        OPLCompiler().compile_model(model_text, data_text, solver="scipy")
    except Exception as exc:  # every refusal goes back to the language model
        message = str(exc)
        # A model error's text already says what it is ("Semantic Error (Line 3): ...").
        if isinstance(exc, SemanticError) and message:
            return message
        return f"{type(exc).__name__}: {message}"
    return None


def _add_usage(total, usage):
    for name, count in usage.items():
        total[name] = total.get(name, 0) + count


def generative_solve(prompt, model_file, data_file, iterations=5, return_statistics=True,
                     model_name=None, llm_provider=None):
    if not isinstance(prompt, str):
        raise TypeError(f"prompt must be text, got {type(prompt).__name__}")
    _check_iterations(iterations)
    refuse_same_output(model_file, data_file)
    settings = _client.resolve(llm_provider, model_name)

    started = time.monotonic()
    messages = [{"role": "system", "content": _GENERATE_SYSTEM.format(grammar=_grammar())},
                {"role": "user", "content": prompt}]
    attempts = []
    usage = {}
    last_error = None
    for number in range(1, iterations + 1):
        attempt_started = time.monotonic()
        reply, reply_usage, _ = _client.chat(settings, messages)
        _add_usage(usage, reply_usage)
        # The pair is compiled, and written, as the files will be read back.
        model_text, data_text = extract_blocks(normalise_line_ends(reply))
        error = _NO_MODEL_BLOCK if model_text is None else _compile_error(model_text, data_text)
        # The statistics are shown and stored: the model's own text goes back unchanged
        # only to the language model, in the repair request. The error quotes the model, so
        # a placeholder key does not hide its names.
        shown_error = None if error is None else settings.shown(error, short_secrets=False)
        attempts.append({"attempt": number,
                         "error": shown_error,
                         "seconds": round(time.monotonic() - attempt_started, 6)})
        if error is None:
            write_text(model_file, model_text)
            write_text(data_file, data_text)
            stats = {
                "provider": settings.provider,
                "model": settings.model,
                "attempts": attempts,
                "iterations": iterations,
                "usage": usage,
                "seconds": round(time.monotonic() - started, 6),
                "model_file": str(model_file),
                "data_file": str(data_file),
            }
            return stats if return_statistics else None
        last_error = shown_error
        messages.append({"role": "assistant", "content": reply})
        messages.append({"role": "user", "content": _REPAIR.format(error=error)})
    raise GenerationError(f"No generated model compiled in {iterations} attempt"
                          f"{'' if iterations == 1 else 's'}; last error: {last_error}")


def _read(path):
    with open(path, "r", encoding="utf-8") as handle:
        return handle.read()


def generative_feedback(prompt, model_file, data_file, model_name=None, llm_provider=None):
    if not isinstance(prompt, str):
        raise TypeError(f"prompt must be text, got {type(prompt).__name__}")
    settings = _client.resolve(llm_provider, model_name)
    return _feedback(settings, prompt, (model_file, _read(model_file)),
                     (data_file, _read(data_file)))


def feedback_on_texts(prompt, model, data, model_name=None, llm_provider=None):
    """`generative_feedback` on texts in hand: `model` and `data` are each (the name the
    request shows, the text), so a caller that wrote the files sends what it wrote, not
    what their names hold by then."""
    if not isinstance(prompt, str):
        raise TypeError(f"prompt must be text, got {type(prompt).__name__}")
    return _feedback(_client.resolve(llm_provider, model_name), prompt, model, data)


def _feedback(settings, prompt, model, data):
    (model_file, model_text), (data_file, data_text) = model, data
    user = _FEEDBACK_USER.format(prompt=prompt, model_file=model_file, data_file=data_file,
                                 model=model_text, data=data_text)
    messages = [{"role": "system", "content": _FEEDBACK_SYSTEM.format(grammar=_grammar())},
                {"role": "user", "content": user}]
    reply, usage, seconds = _client.chat(settings, messages)
    return {"feedback": reply, "provider": settings.provider, "model": settings.model,
            "usage": usage, "seconds": round(seconds, 6)}
