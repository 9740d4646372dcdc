"""The shapes of the tool servers' results, from which the framework builds each tool's
output schema and, for every call, the structured content beside the text.

Each shape names the keys a result has and leaves room for more (`extra="allow"`): a key a
later version adds, or one a solver writes, reaches the client rather than being dropped by
the validation of the structured content. A result reaches that validation as the JSON its
text shows (`json_values`): numpy's numbers and any other value of no JSON type are written
as the text content has always written them.
"""

from __future__ import annotations

import json
from typing import Any, Optional, Union

import pydantic_core
from pydantic import ConfigDict, with_config
from typing_extensions import NotRequired, TypedDict

_OPEN = ConfigDict(extra="allow")


@with_config(_OPEN)
class SolveResult(TypedDict):
    """A solve's result dictionary, as `pemrix.solve` returns it (the grammar page's table
    says which keys each back end writes and when)."""

    status: str
    # an int where the answer is an exact whole number that no double is (past 2^53): a
    # float there would give back its nearest double
    objective_value: NotRequired[Optional[Union[float, int]]]
    solution: NotRequired[dict[str, Union[float, int]]]
    stats: NotRequired[dict[str, Any]]
    message: NotRequired[str]
    warnings: NotRequired[list[str]]


@with_config(_OPEN)
class Attempt(TypedDict):
    """One reply of the language model: its number, the compile error of its model (None
    when it compiled) and its seconds."""

    attempt: int
    error: Optional[str]
    seconds: float


@with_config(_OPEN)
class GenerationStats(TypedDict):
    """What a generation reports: the provider and model asked, each attempt, the replies
    allowed, the provider's token counts, the seconds taken and the files written."""

    provider: NotRequired[str]
    model: NotRequired[Optional[str]]
    attempts: NotRequired[list[Attempt]]
    iterations: NotRequired[int]
    usage: NotRequired[dict[str, Any]]
    seconds: NotRequired[float]
    model_file: NotRequired[str]
    data_file: NotRequired[str]


@with_config(_OPEN)
class InsightResult(TypedDict):
    """The insight tool's answer: the generated pair, the generation's statistics, the
    solve's result (or {"error": ...}), the provider's explanation (or {"error": ...}) and
    the report."""

    model_path: str
    data_path: str
    stats: Optional[GenerationStats]
    results: dict[str, Any]
    feedback: Any
    markdown: str


def json_values(result):
    """`result` as plain JSON values, as the text content writes it; a text stays as it is."""
    if isinstance(result, str):
        return result
    return json.loads(pydantic_core.to_json(result, fallback=str))
