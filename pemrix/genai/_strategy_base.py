"""Language-model providers and their model listings.

Each listing asks the provider's OpenAI-compatible endpoint (GET /models) for its model
ids; `pemrix.genai._client` says which settings and environment variables apply.
"""

import enum

from . import _client


# The generative methods as (display label, method key); the keys are stored names, not
# derived from the labels.
GENERATIVE_METHODS = (
    ("meshlar", "pemrix_generative"),
    ("Standard", "pemrix_standard"),
    ("Chain of Thought", "pemrix_chain_of_thought"),
    ("Tree of Thoughts", "pemrix_tree_of_thoughts"),
    ("vintra", "pemrix_vintra"),
    ("Chain of Experts", "pemrix_chain_of_experts"),
    ("Reflexion", "pemrix_reflexion"),
)


class LLMProvider(enum.Enum):
    """The providers the generative functions can talk to."""

    OPENAI = "openai"
    GOOGLE = "google"
    OLLAMA = "ollama"


def _list(provider, prefix):
    settings = _client.resolve(provider, need_model=False)
    return _client.list_model_ids(settings, prefix)


def list_openai_models(prefix=None):
    """OpenAI model ids, optionally narrowed to those that start with `prefix`."""
    return _list("openai", prefix)


def list_gemini_models(prefix=None):
    """Google Gemini model ids, optionally narrowed to those that start with `prefix`."""
    return _list("google", prefix)


def list_ollama_models(prefix=None):
    """Ollama model ids, optionally narrowed to those that start with `prefix`."""
    return _list("ollama", prefix)
