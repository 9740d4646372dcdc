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
import logging
import tempfile
from datetime import datetime
from functools import partial
from pathlib import Path
from typing import Any, Callable, Coroutine, Optional, TypeVar, Union

from mcp.server.mcpserver import MCPServer

from . import generative_feedback, generative_solve, solve
from ._arg_checks import require_int, require_result, require_str
from ._insight import insight_markdown as _insight_markdown
from ._insight import summary_from_feedback as _summary_from_feedback
from ._mcp_support import DEFAULT_MODEL, DEFAULT_PROVIDER, DEFAULT_SOLVER, METHODS, served_tool
from ._mcp_support import normalize_solver as _normalize_solver
from ._result_json import dumps_result
from .genai._strategy_base import (LLMProvider, list_gemini_models, list_ollama_models,
                                   list_openai_models)

# The framework's server class, under the name the tools were first written for.
FastMCP = MCPServer

PathLike = Union[str, Path]
T = TypeVar("T")

mcp = FastMCP("Orsolo MCP")

_QUORVEL = "pemrix.genai.pemrix_generative_quorvel"
_FALLBACK_PROVIDERS = ("openai", "google", "ollama")
_SOLVE_FAILED = "Error solving generated model: "
_FEEDBACK_FAILED = "Error generating feedback: "
_INSIGHT_INSTRUCTION = (
    "Translate the following optimization solution into clear, non-technical language for "
    "a lay user. Include key findings and suggested next steps.\n\nSolution:\n")
_logger = logging.getLogger(__name__)


def _solve_backend(solver: Optional[str]) -> str:
    """Normalize solver names for solve() backend selection."""
    require_str("solver", solver, allow_none=True)
    return "gurobi" if _normalize_solver(solver) == "gurobi" else "scipy"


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


@served_tool(mcp)
def list_providers_tool() -> list:
    """Return supported LLM provider identifiers.

    Returns a list of canonical provider names (strings), e.g.
    `['openai', 'google', 'ollama']`.

    Returns:
        A list of provider name strings.
    """
    return require_result(list_providers(), list, "list")


@served_tool(mcp)
def list_models_tool(provider: Optional[str] = DEFAULT_PROVIDER,
                     prefix: Optional[str] = None) -> list:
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


@served_tool(mcp)
def list_methods_tool() -> list[tuple[str, str]]:
    """List available generative method choices.

    Returns a list of tuples ``(display_name, method_id)`` where
    ``display_name`` is a human-friendly label and ``method_id`` is the
    identifier used by the MCP client to select the method.
    """
    return require_result(METHODS, list, "list")


@served_tool(mcp, model_file="write", data_file="write")
def generate_tool(prompt: str, model_file: str, data_file: str, llm_model: Optional[str] = None,
                  provider: Optional[str] = None, iterations: int = 5) -> dict:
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
    stats = _generate_with_best_available_backend(prompt, model_file, data_file,
                                                  iterations=iterations, llm_model=llm_model,
                                                  provider=provider)
    return require_result(stats, dict, "dict")


@served_tool(mcp, model_file="read", data_file="read")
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


@served_tool(mcp)
def insight_tool(prompt: str, provider: Optional[str] = None, llm_model: Optional[str] = None,
                 iterations: int = 5, solver: str = DEFAULT_SOLVER) -> dict:
    """Generate, solve, and provide insights on an optimization problem from a prompt.

    The tool creates a model/data pair in a persistent temporary directory,
    attempts to solve the generated problem, and produces a non-technical
    summary of the results.

    Returns:
        A dictionary containing:
            model_path: Path to the generated model file.
            data_path: Path to the generated data file.
            stats: Generation statistics.
            results: Solver output or an error payload.
            feedback: LLM-generated explanation or an error payload.
            markdown: A human-readable markdown summary.

    Retention and cleanup:
        - Artifacts are written into a persistent directory under the system
          temporary directory, named with the prefix ``pemrix_mcp_`` (on macOS,
          for example, /var/folders/xx/.../T/pemrix_mcp_abcd1234).
        - The directories and files are persistent and are not removed
          automatically by this tool, so that the MCP client can access the
          generated model and data files after the call returns.
        - The returned `model_path` and `data_path` point to the exact files;
          callers are responsible for removing the artifact directory when it
          is no longer needed, either manually or through an explicit cleanup
          tool.
    """
    iterations = require_int("iterations", iterations)
    require_str("prompt", prompt)
    require_str("provider", provider, allow_none=True)
    require_str("llm_model", llm_model, allow_none=True)
    require_str("solver", solver)

    artifact_dir = Path(tempfile.mkdtemp(prefix="pemrix_mcp_"))
    timestamp = datetime.now().strftime("%Y-%m-%d_%H-%M-%S")
    base_name = "gen_pemrix_" + timestamp
    model_path = artifact_dir / (base_name + ".mod")
    data_path = artifact_dir / (base_name + ".dat")

    stats = _generate_with_best_available_backend(prompt, str(model_path), str(data_path),
                                                  iterations=iterations, llm_model=llm_model,
                                                  provider=provider)

    try:
        results = solve(str(model_path), str(data_path), solver=_solve_backend(solver))
    except Exception as exc:
        results = {"error": _SOLVE_FAILED + str(exc)}

    solution_json = dumps_result(results)
    feedback_prompt = _INSIGHT_INSTRUCTION + solution_json
    try:
        feedback = _ask_for_feedback(feedback_prompt, str(model_path), str(data_path),
                                     llm_model=llm_model, provider=provider)
    except Exception as exc:
        feedback = {"error": _FEEDBACK_FAILED + str(exc)}

    answer = _build_insight_answer(prompt, model_path, data_path, stats, results, feedback)
    return require_result(answer, dict, "dict")


if __name__ == "__main__":
    mcp.run()
