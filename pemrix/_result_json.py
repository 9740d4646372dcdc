"""The result dictionary as indented JSON: ``json.dumps(value, indent=2, sort_keys=True,
default=str)``, the same text.

With an indent the standard library encodes in pure Python, one generator step per item;
a solve with a million columns spends a second there on the solution alone. So a result's
"solution", when it maps texts to floats, is written in one join of the same pieces
(json's own quoting, float's repr and json's spellings of NaN and the infinities), and
json.dumps writes everything else.
"""

import json
import math
from itertools import repeat
from json.encoder import encode_basestring_ascii as _quoted

_NON_FINITE = {"nan": "NaN", "inf": "Infinity", "-inf": "-Infinity"}
_float_repr = float.__repr__
# Where the solution stands in json's text of a result whose solution is empty: a key of
# the top level, so no deeper line and no text inside quotes can look the same.
_EMPTY_SOLUTION = '\n  "solution": {}'


def dumps_result(value):
    """``json.dumps(value, indent=2, sort_keys=True, default=str)``, the same text."""
    solution = value.get("solution") if type(value) is dict else None
    if type(solution) is not dict or not solution or not _texts_to_floats(solution):
        return json.dumps(value, indent=2, sort_keys=True, default=str)
    text = json.dumps({**value, "solution": {}}, indent=2, sort_keys=True, default=str)
    return text.replace(_EMPTY_SOLUTION, '\n  "solution": ' + _float_dict(solution), 1)


def _texts_to_floats(mapping):
    return {*map(type, mapping)} == {str} and all(
        map(isinstance, mapping.values(), repeat(float)))


def _float_dict(mapping):
    """json's text of a dict of floats by text, one level down."""
    keys = sorted(mapping)
    values = list(map(mapping.__getitem__, keys))
    texts = list(map(_float_repr, values))
    if not all(map(math.isfinite, values)):
        texts = [_NON_FINITE.get(text, text) for text in texts]
    return "{\n    " + ",\n    ".join(map(": ".join, zip(map(_quoted, keys), texts))) + "\n  }"
