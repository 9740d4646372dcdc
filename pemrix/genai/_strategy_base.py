"""Language-model providers and their model listings.

This build ships without the generative modelling back ends: the names exist so
that the command line and the tool servers load, and every call says what is missing.
"""

_MISSING = ("is not available in this build: "
            "the generative modelling package has not been installed yet.")


def _unavailable(what):
    return NotImplementedError(f"{what} {_MISSING}")


class LLMProvider:
    """A language-model provider (not available in this build)."""

    def __init__(self, *args, **kwargs):
        raise _unavailable("LLMProvider")


def list_openai_models(prefix=None):
    """OpenAI model names, optionally narrowed by a prefix (not available in this build)."""
    raise _unavailable("Listing OpenAI models")


def list_gemini_models(prefix=None):
    """Google Gemini model names, optionally narrowed by a prefix (not available in this build)."""
    raise _unavailable("Listing Google Gemini models")


def list_ollama_models(prefix=None):
    """Ollama model names, optionally narrowed by a prefix (not available in this build)."""
    raise _unavailable("Listing Ollama models")
