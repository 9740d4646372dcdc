"""FastMCP server exposing Orsolo functionality as MCP tools.

This module can be run as a standalone server or integrated into an existing
MCP setup. It exposes tools for:

- listing available LLM models and generative methods
- generating model/data files from natural-language prompts
- requesting feedback on an existing model/data pair
- producing an end-to-end "insight" workflow: generate, solve, summarize

Example VS Code MCP config (.vscode/mcp.json):

{
    "servers": {
        "Orsolo MCP": {
            "type": "stdio",
            "command": "${workspaceFolder}/venv/bin/python",
            "args": ["-m", "pemrix.orsolo_mcp"]
        }
    },
    "inputs": []
}
"""

# Annotations stay texts ("Optional[str]"); the framework evaluates them itself.
from __future__ import annotations

import asyncio
import concurrent.futures
import contextlib
import errno
import logging
import os
import stat
import tempfile
from datetime import datetime
from functools import partial
from pathlib import Path
from typing import Any, Callable, Coroutine, Optional, TypeVar, Union

from . import __version__, _solve, generative_feedback, generative_solve
from ._arg_checks import require_int, require_result, require_str
from ._insight import insight_markdown as _insight_markdown
from ._insight import insight_names as _insight_names
from ._insight import summary_from_feedback as _summary_from_feedback
from ._mcp_support import DEFAULT_MODEL, DEFAULT_PROVIDER, DEFAULT_SOLVER, METHODS, served_tool
from ._mcp_support import (ADDS_FILES, ASKS_PROVIDER, ENV_ROOTS, LLM_MODEL_TEXT, PROVIDER_TEXT,
                           READ_RULES, READS_LOCAL, REPLACES_FILES, SOLVER_TEXT, WRITE_RULES,
                           allowed_roots, confined_folder, solve_back_end, solver_fallback,
                           ToolServer, with_warnings, write_within_roots)
from ._mcp_results import GenerationStats, InsightResult
from ._mcp_worker import run as _run_in_worker
from ._result_json import dumps_result
from ._shown_text import error_text as _error_text
from ._shown_text import printable
from .genai._client import redact_report as _redact_report
from .genai._generation import feedback_on_texts as _feedback_on_texts
from .genai._generation import refuse_same_output as _refuse_same_output
from .genai._strategy_base import (LLMProvider, list_gemini_models, list_ollama_models,
                                   list_openai_models)

# The framework's server class (with one-line argument refusals), under the name the tools
# were first written for.
FastMCP = ToolServer

PathLike = Union[str, Path]
T = TypeVar("T")

mcp = FastMCP("Orsolo MCP", version=__version__)

_QUORVEL = "pemrix.genai.pemrix_generative_quorvel"
_FALLBACK_PROVIDERS = ("openai", "google", "ollama")
_SOLVE_FAILED = "Error solving generated model: "
_FEEDBACK_FAILED = "Error generating feedback: "
_INSIGHT_INSTRUCTION = (
    "Translate the following optimization solution into clear, non-technical language for "
    "a lay user. Include key findings and suggested next steps.\n\nSolution:\n")
_logger = logging.getLogger(__name__)

# The insight tool's model and data pairs: a folder of the first root, kept after the call.
ARTIFACT_FOLDER = "pemrix_insight"
_MSG_NO_FIRST_ROOT = ("The insight tool writes its files in the folder {} of the first folder "
                      "of {}, '{}', which does not exist.")
# Each name of a pair is created new: a link already at the name counts as taken, and is
# never followed.
_NEW_FILE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0)
_MSG_FOLDER_NOT_OURS = ("The insight tool writes its files in '{}', which is a link or no "
                        "folder; it writes through no link: remove that entry, and the "
                        "folder is made anew.")

_ITERATIONS_TEXT = ("How many replies the language model may take to write a model that "
                    "compiles, 1 to 50 (default 5).")
_LIST_MODELS_ARGS = {"provider": PROVIDER_TEXT,
                     "prefix": "Optional start of the model names to list; absent lists all."}
_GENERATE_ARGS = {
    "prompt": "The optimisation problem in plain words.",
    "model_file": ("Path where the generated model (.mod) is written; not the same file as "
                   "data_file. " + WRITE_RULES),
    "data_file": ("Path where the generated data (.dat) is written; not the same file as "
                  "model_file. " + WRITE_RULES),
    "llm_model": LLM_MODEL_TEXT,
    "provider": PROVIDER_TEXT,
    "iterations": _ITERATIONS_TEXT,
}
_ASK_ARGS = {
    "prompt": "The question about the model and its data.",
    "model_file": "Path of the OPL model file (.mod) to send with the question. " + READ_RULES,
    "data_file": "Path of the OPL data file (.dat) to send with the question. " + READ_RULES,
    "llm_model": LLM_MODEL_TEXT,
    "provider": PROVIDER_TEXT,
}
_INSIGHT_ARGS = {
    "prompt": "The optimisation problem in plain words.",
    "provider": PROVIDER_TEXT,
    "llm_model": LLM_MODEL_TEXT,
    "iterations": _ITERATIONS_TEXT,
    "solver": SOLVER_TEXT,
}


def _normalize_provider(provider: Optional[str]) -> str:
    """Normalize supported LLM provider names."""
    require_str("provider", provider, allow_none=True)
    if provider is None or provider == "":
        return require_result(DEFAULT_PROVIDER, str, "str")
    normalized = provider.strip().lower()
    provider_aliases = {"openai": "openai", "google": "google", "gemini": "google",
                        "ollama": "ollama"}
    if normalized not in provider_aliases:
        raise ValueError("Unsupported provider '" + provider + "'. Expected one of: "
                         + ", ".join(sorted(provider_aliases)) + ".")
    return provider_aliases[normalized]


def _build_llm_kwargs(llm_model: Optional[str] = None,
                      provider: Optional[str] = None) -> dict[str, str]:
    """Build kwargs for generative helper calls."""
    require_str("llm_model", llm_model, allow_none=True)
    require_str("provider", provider, allow_none=True)
    llm_kwargs = {}
    if llm_model:
        llm_kwargs["model_name"] = llm_model
    if provider:
        llm_kwargs["llm_provider"] = _normalize_provider(provider)
    return llm_kwargs


def _run_in_thread(func: Callable[..., T], *args: Any, **kwargs: Any) -> T:
    """Run a synchronous callable in a dedicated worker thread."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as executor:
        future = executor.submit(partial(func, *args, **kwargs))
        return future.result()


def _run_coro_in_thread(coro_factory: Callable[[], Coroutine[Any, Any, T]]) -> T:
    """Run an async coroutine safely from a sync context in a worker thread."""

    def _runner() -> T:
        return asyncio.run(coro_factory())

    return _run_in_thread(_runner)


def _try_import_quorvel():
    """Try to import async Quorvel generation implementation."""
    try:
        from .genai.pemrix_generative_quorvel import generative_solve_async
    except Exception as exc:
        # An absent module is the normal case; one that exists and breaks is worth a line.
        absent = isinstance(exc, ModuleNotFoundError) and exc.name in (_QUORVEL, __package__)
        if not absent:
            _logger.warning("The optional generator %s could not be loaded, so generation "
                            "takes the blocking path: %s: %s", _QUORVEL, type(exc).__name__, exc)
        return None
    return generative_solve_async


def _generate_with_best_available_backend(prompt: str, model_file: str, data_file: str, *,
                                          iterations: int = 5, llm_model: Optional[str] = None,
                                          provider: Optional[str] = None) -> dict:
    """Use async Quorvel if available, otherwise fall back to sync generation."""
    iterations = require_int("iterations", iterations)
    require_str("prompt", prompt)
    require_str("model_file", model_file)
    require_str("data_file", data_file)
    llm_kwargs = _build_llm_kwargs(llm_model=llm_model, provider=provider)
    generative_solve_async = _try_import_quorvel()
    if generative_solve_async is not None:

        async def _coro() -> dict:
            model_name = llm_kwargs["model_name"] if "model_name" in llm_kwargs else DEFAULT_MODEL
            llm_provider = (llm_kwargs["llm_provider"] if "llm_provider" in llm_kwargs
                            else DEFAULT_PROVIDER)
            stats = await generative_solve_async(prompt, model_file, data_file,
                                                 model_name=model_name, iterations=iterations,
                                                 return_statistics=True,
                                                 llm_provider=llm_provider)
            return require_result(stats, dict, "dict")

        return require_result(_run_coro_in_thread(_coro), dict, "dict")
    stats = _run_in_thread(generative_solve, prompt, model_file, data_file,
                           iterations=iterations, return_statistics=True, **llm_kwargs)
    return require_result(stats, dict, "dict")


def _ask_for_feedback(prompt: str, model_file: str, data_file: str, *,
                      llm_model: Optional[str] = None,
                      provider: Optional[str] = None) -> dict | str:
    """Get feedback on an existing model/data pair."""
    require_str("prompt", prompt)
    require_str("model_file", model_file)
    require_str("data_file", data_file)
    require_str("llm_model", llm_model, allow_none=True)
    require_str("provider", provider, allow_none=True)
    llm_kwargs = _build_llm_kwargs(llm_model=llm_model, provider=provider)
    return _run_in_thread(generative_feedback, prompt, model_file, data_file, **llm_kwargs)


def list_providers() -> list:
    """List supported LLM providers."""
    try:
        providers = []
        for member in LLMProvider:
            providers.append(member.value)
        return providers
    except Exception:
        return list(_FALLBACK_PROVIDERS)


def list_models(provider: Optional[str] = DEFAULT_PROVIDER,
                prefix: Optional[str] = None) -> list:
    """List available models for a given provider."""
    require_str("provider", provider, allow_none=True)
    require_str("prefix", prefix, allow_none=True)
    normalized_provider = _normalize_provider(provider)
    if normalized_provider == "openai":
        lister = list_openai_models
    elif normalized_provider == "google":
        lister = list_gemini_models
    elif normalized_provider == "ollama":
        lister = list_ollama_models
    else:
        raise ValueError("Unsupported provider: " + str(provider))
    models = lister(prefix=prefix) if prefix else lister()
    return require_result(models, list, "list")


def _build_insight_answer(prompt, model_path, data_path, stats, results, feedback):
    summary = _summary_from_feedback(feedback)
    markdown = _insight_markdown(prompt, summary)
    return {
        "model_path": str(model_path),
        "data_path": str(data_path),
        "stats": stats,
        "results": results,
        "feedback": feedback,
        "markdown": markdown,
    }


def _reserve_artifact_pair():
    """Paths of a new model and data pair in the artefact folder, each created empty.

    Creating both names exclusively keeps two calls in the same second (in one server or
    in several serving the same roots) from choosing the same pair. The folder is made and
    entered from the root without following a link, and the names are created in it the
    same way: a link there leads nothing out of the roots.
    """
    root = allowed_roots()[0]
    if not root.is_dir():
        raise FileNotFoundError(_MSG_NO_FIRST_ROOT.format(ARTIFACT_FOLDER, ENV_ROOTS, root))
    folder = root / ARTIFACT_FOLDER
    stem = "gen_pemrix_" + datetime.now().strftime("%Y-%m-%d_%H-%M-%S")
    folder_fd = _artifact_folder(root)
    try:
        number = 0
        while True:
            model_path, data_path = _insight_names(folder, stem, number)
            number += 1
            made = []
            try:
                for path in (model_path, data_path):
                    os.close(os.open(path.name, _NEW_FILE, 0o644, dir_fd=folder_fd))
                    made.append(path.name)
            except FileExistsError:
                for name in made:
                    os.unlink(name, dir_fd=folder_fd)
                continue
            return model_path, data_path
    finally:
        os.close(folder_fd)


def _artifact_folder(root):
    """A descriptor of the artefact folder of `root`, made when missing; refused when that
    name is a link or no folder."""
    root_fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        with contextlib.suppress(FileExistsError):
            os.mkdir(ARTIFACT_FOLDER, 0o777, dir_fd=root_fd)
        try:
            return os.open(ARTIFACT_FOLDER, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW,
                           dir_fd=root_fd)
        except OSError as exc:
            if exc.errno in (errno.ELOOP, errno.ENOTDIR):
                raise PermissionError(_MSG_FOLDER_NOT_OURS.format(
                    printable(root / ARTIFACT_FOLDER))) from None
            raise
    finally:
        os.close(root_fd)


def _remove_empty_pair(model_path, data_path):
    """Removes the pair when its model is still empty (nothing was generated), through its
    folder opened anew from the root: a folder swapped for a link meanwhile loses nothing."""
    try:
        folder_fd = confined_folder(str(model_path))
    except OSError:
        return
    try:
        if _empty_file(model_path.name, folder_fd):
            for path in (model_path, data_path):
                if _empty_file(path.name, folder_fd):
                    os.unlink(path.name, dir_fd=folder_fd)
    except OSError:
        pass
    finally:
        os.close(folder_fd)


def _empty_file(name, folder_fd):
    seen = os.stat(name, dir_fd=folder_fd, follow_symlinks=False)
    return stat.S_ISREG(seen.st_mode) and seen.st_size == 0


@contextlib.contextmanager
def _artifact_pair():
    """A reserved model and data pair for the block; when the block fails before a model was
    generated, the pair is removed. The generation writes the model first (its data may be
    empty), so an empty model file is a pair that holds nothing."""
    model_path, data_path = _reserve_artifact_pair()
    try:
        yield model_path, data_path
    except BaseException:
        _remove_empty_pair(model_path, data_path)
        raise


def _check_insight_args(prompt, provider, llm_model, iterations, solver):
    """The iterations as a whole number, after every argument of the insight tool passed."""
    iterations = require_int("iterations", iterations)
    require_str("prompt", prompt)
    require_str("provider", provider, allow_none=True)
    require_str("llm_model", llm_model, allow_none=True)
    require_str("solver", solver)
    return iterations


def _insight_on_pair(prompt, provider, llm_model, iterations, solver, model_path, data_path):
    """The insight tool's work on its reserved pair: generate, solve, explain.

    The solve and the question to the provider take the texts that were generated, not what
    the pair's paths hold by then: a file of the pair swapped for a link meanwhile leads
    neither to a file outside the roots."""
    model_path, data_path = Path(model_path), Path(data_path)
    with _generated_within_roots(prompt, str(model_path), str(data_path),
                                 llm_model=llm_model, provider=provider,
                                 iterations=iterations) as (stats, drafts, texts):
        try:
            # An error at a line names the file of the pair that holds it, not the draft.
            results = _solve(*drafts, solve_back_end(solver), model_path, data_path)
        except Exception as exc:
            results = {"error": _SOLVE_FAILED + _error_text(exc)}
        note = solver_fallback(solver)
        if note and isinstance(results, dict):
            results = with_warnings(results, [note])

        solution_json = dumps_result(results)
        feedback_prompt = _INSIGHT_INSTRUCTION + solution_json
        try:
            feedback = _feedback_on_pair(feedback_prompt, (str(model_path), str(data_path)),
                                         texts, llm_model=llm_model, provider=provider)
        except Exception as exc:
            feedback = {"error": _FEEDBACK_FAILED + str(exc)}

    answer = _build_insight_answer(prompt, model_path, data_path, stats, results, feedback)
    # The report is ours; the feedback stays as the provider wrote it.
    answer["markdown"] = _redact_report(answer["markdown"], provider)
    return require_result(answer, dict, "dict")


def _feedback_on_pair(prompt, names, texts, *, llm_model=None, provider=None):
    """The provider's answer about the generated pair: its texts, under the pair's names."""
    llm_kwargs = _build_llm_kwargs(llm_model=llm_model, provider=provider)
    return _run_in_thread(_feedback_on_texts, prompt, *zip(names, texts), **llm_kwargs)


async def _serve_insight(arguments):
    """The served insight tool: the pair is reserved and, after a failure, removed here, in
    the server, as a cancel or the time limit kills the worker that does the work."""
    iterations = _check_insight_args(**arguments)
    with _artifact_pair() as (model_path, data_path):
        return await _run_in_worker(_insight_on_pair, {
            **arguments, "iterations": iterations, "model_path": str(model_path),
            "data_path": str(data_path)})


@served_tool(mcp, READS_LOCAL)
def list_providers_tool() -> list[str]:
    """Return supported LLM provider identifiers.

    Returns a list of canonical provider names (strings), e.g.
    `['openai', 'google', 'ollama']`.

    Returns:
        A list of provider name strings.
    """
    return require_result(list_providers(), list, "list")


@served_tool(mcp, ASKS_PROVIDER, _LIST_MODELS_ARGS)
def list_models_tool(provider: Optional[str] = DEFAULT_PROVIDER,
                     prefix: Optional[str] = None) -> list[str]:
    """List available LLM models for a provider.

    The `provider` argument is normalized (aliases like ``gemini`` ->
    ``google`` are accepted). When `prefix` is supplied, the returned
    models are filtered to those starting with the prefix.

    Args:
        provider: Provider identifier (e.g., ``openai``, ``google``, ``ollama``).
        prefix: Optional prefix for filtering model names.

    Returns:
        A list of model names (strings). The exact format depends on the
        provider but is typically a list of model identifier strings.

    Raises:
        ValueError: if an unsupported provider is supplied.
    """
    require_str("provider", provider, allow_none=True)
    require_str("prefix", prefix, allow_none=True)
    return require_result(list_models(provider=provider, prefix=prefix), list, "list")


@served_tool(mcp, READS_LOCAL)
def list_methods_tool() -> list[tuple[str, str]]:
    """List available generative method choices.

    Returns a list of tuples ``(display_name, method_id)`` where
    ``display_name`` is a human-friendly label and ``method_id`` is the
    identifier used by the MCP client to select the method.
    """
    return require_result(METHODS, list, "list")


def _generate_within_roots(prompt, model_file, data_file, llm_model=None, provider=None,
                           iterations=5):
    """The served generate tool's work, in its worker, on paths confined at the call's start."""
    with _generated_within_roots(prompt, model_file, data_file, llm_model=llm_model,
                                 provider=provider, iterations=iterations) as (stats, _, _):
        return stats


@contextlib.contextmanager
def _generated_within_roots(prompt, model_file, data_file, llm_model=None, provider=None,
                            iterations=5):
    """A generation for the paths `model_file` and `data_file` (confined at the call's
    start): (statistics, the drafts' paths, their texts) for the block.

    The provider answers long after that check, so the pair is generated into the call's
    own temporary folder, where the drafts stay for the block, and only then written to
    the given paths, through their folders opened anew from the roots without following a
    link: a folder swapped for a link meanwhile gets nothing, a file swapped for a link is
    replaced rather than written through, and nothing lands outside the roots."""
    require_str("model_file", model_file)
    require_str("data_file", data_file)
    _refuse_same_output(model_file, data_file)
    with tempfile.TemporaryDirectory(prefix="pemrix-generate-") as folder:
        drafts = (os.path.join(folder, "model.mod"), os.path.join(folder, "data.dat"))
        stats = generate_tool(prompt, *drafts, llm_model=llm_model, provider=provider,
                              iterations=iterations)
        texts = []
        for draft in drafts:
            with open(draft, encoding="utf-8", newline="") as handle:
                texts.append(handle.read())
        write_within_roots(list(zip((model_file, data_file), texts)))
        if stats is not None:
            named = {"model_file": model_file, "data_file": data_file}
            stats = {**stats, **{key: value for key, value in named.items() if key in stats}}
        yield stats, drafts, texts


async def _serve_generate(arguments):
    return await _run_in_worker(_generate_within_roots, arguments)


@served_tool(mcp, REPLACES_FILES, _GENERATE_ARGS, in_worker=_serve_generate,
             model_file="write", data_file="write")
def generate_tool(prompt: str, model_file: str, data_file: str, llm_model: Optional[str] = None,
                  provider: Optional[str] = None,
                  iterations: int = 5) -> Optional[GenerationStats]:
    """Generate an OPL model and data file from a natural-language prompt.

    This is a potentially long-running operation that uses a generative
    LLM to produce a `.mod` model file and a `.dat` data file at the
    specified output paths. The function writes those files as a side
    effect and returns statistics and metadata describing the
    generation/refinement process.

    Important: generative backends require appropriate environment
    variables (for example `OPENAI_API_KEY` or `GEMINI_API_KEY`) to be set.

    Args:
        prompt: Natural-language problem description.
        model_file: Path where the generated `.mod` will be written.
        data_file: Path where the generated `.dat` will be written.
        llm_model: Optional explicit model identifier to use.
        provider: Optional LLM provider override.
        iterations: Number of refinement iterations to run.

    Returns:
        A dictionary containing generation statistics and metadata. Keys
        typically include timing, chosen model, and any per-iteration
        diagnostics; exact contents are backend-dependent.

    Raises:
        Exceptions raised by the LLM client or I/O operations are
        propagated to the caller.
    """
    iterations = require_int("iterations", iterations)
    require_str("prompt", prompt)
    require_str("model_file", model_file)
    require_str("data_file", data_file)
    require_str("llm_model", llm_model, allow_none=True)
    require_str("provider", provider, allow_none=True)
    # The data would replace the model and the call would still report success.
    _refuse_same_output(model_file, data_file)
    stats = _generate_with_best_available_backend(prompt, model_file, data_file,
                                                  iterations=iterations, llm_model=llm_model,
                                                  provider=provider)
    return require_result(stats, dict, "dict")


@served_tool(mcp, ASKS_PROVIDER, _ASK_ARGS, in_worker=True, model_file="read",
             data_file="read")
def ask_tool(prompt: str, model_file: str, data_file: str, llm_model: Optional[str] = None,
             provider: Optional[str] = None) -> dict | str:
    """Ask an LLM for feedback on an existing OPL model and data file.

    The tool reads the model and data from the supplied filesystem paths
    and sends a feedback request to the configured LLM provider. The
    returned value may be a plain string (text feedback) or a structured
    dictionary containing richer metadata (for example, score, suggested
    edits, or structured comments) depending on the backend.

    Args:
        prompt: Question or feedback request about the supplied model/data pair.
        model_file: Path to an existing `.mod` file (read by the tool).
        data_file: Path to an existing `.dat` file (read by the tool).
        llm_model: Optional model name to use.
        provider: Optional LLM provider.

    Returns:
        A feedback string or a structured dictionary, backend-dependent.

    Raises:
        Exceptions from file I/O or the LLM client are propagated.
    """
    require_str("prompt", prompt)
    require_str("model_file", model_file)
    require_str("data_file", data_file)
    require_str("llm_model", llm_model, allow_none=True)
    require_str("provider", provider, allow_none=True)
    return _ask_for_feedback(prompt, model_file, data_file, llm_model=llm_model,
                             provider=provider)


@served_tool(mcp, ADDS_FILES, _INSIGHT_ARGS, in_worker=_serve_insight)
def insight_tool(prompt: str, provider: Optional[str] = None, llm_model: Optional[str] = None,
                 iterations: int = 5, solver: str = DEFAULT_SOLVER) -> InsightResult:
    """Generate, solve, and provide insights on an optimization problem from a prompt.

    The tool writes a new model/data pair into the folder `pemrix_insight`
    of the first folder of PEMRIX_MCP_ROOTS (the server's working directory
    by default), attempts to solve the generated problem, and produces a
    non-technical summary of the results.

    Returns:
        A dictionary containing:
            model_path: Path to the generated model file.
            data_path: Path to the generated data file.
            stats: Generation statistics.
            results: Solver output or an error payload.
            feedback: LLM-generated explanation or an error payload.
            markdown: A human-readable markdown summary.

    Retention and cleanup:
        - The files are named ``gen_pemrix_<date>_<time>.mod`` and ``.dat``
          (with ``_1``, ``_2``, ... when that pair is taken) and lie inside
          the server's roots, so the other tools of this server and of the
          compiler server can read them.
        - They are kept after the call returns; a failed generation leaves
          nothing behind. Remove them when they are no longer needed.
    """
    iterations = _check_insight_args(prompt, provider, llm_model, iterations, solver)
    with _artifact_pair() as (model_path, data_path):
        return _insight_on_pair(prompt, provider, llm_model, iterations, solver,
                                str(model_path), str(data_path))

