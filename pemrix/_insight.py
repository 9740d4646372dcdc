"""The insight report of the command line and the assistant server: the lay summary taken
from a feedback answer, and the Markdown report around it."""

import json
from collections.abc import Mapping


def summary_from_feedback(feedback, lenient=True):
    """A mapping's "feedback" entry, else its "summary" entry (each only when it holds
    something), else the mapping's own JSON; any other answer as its text.

    A lenient mapping JSON writes values that JSON cannot hold as their text; the command
    line asks for the strict form, where such a mapping fails.
    """
    if isinstance(feedback, Mapping):
        for key in ("feedback", "summary"):
            value = feedback.get(key)
            if value:
                if isinstance(value, str):
                    return value
                try:
                    return json.dumps(value, indent=2, sort_keys=True, default=str)
                except (TypeError, ValueError):
                    return str(value)
        return json.dumps(feedback, indent=2, default=str if lenient else None)
    return feedback if isinstance(feedback, str) else str(feedback)


def insight_names(folder, stem, number):
    """The model and data paths of the `number`-th candidate pair: stem, then stem_1, ..."""
    if number:
        stem = f"{stem}_{number}"
    return folder / (stem + ".mod"), folder / (stem + ".dat")


def insight_markdown(prompt, summary):
    """Title, the problem as the user wrote it, the summary; one line feed at the end."""
    return "\n".join(["# GenAI Insight", "", "## Problem Description", "", prompt, "",
                      "## Insight", "", summary, ""])
