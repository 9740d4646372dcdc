"""The result dictionary as indented JSON, fast.

`dumps_result(value)` gives exactly the text of
``json.dumps(value, indent=2, sort_keys=True, default=str)``. With an indent the standard
library encodes in pure Python, one generator step per item, which for a solve with half a
million columns takes longer than the rest of writing the answer. Here the common shapes
are written in bulk: dicts with text keys, lists and tuples, and leaves of the plain types
(text, int, float, bool, None), a dict of floats (the solution) with the C helpers the
standard library itself uses and the native repr of floats (CPython's digits). Any other container (a dict with keys that are no text, a
subclass of dict or list) is handed to `json.dumps` as it stands, its text indented to its
depth; any other leaf is written as its `str()`, as `default=str` does.
"""

import json
import math
import sys
from json.encoder import encode_basestring_ascii as _quoted

from .fault_notes import _value_repr

_INDENT = "  "
_CIRCULAR = "Circular reference detected"
_NON_FINITE = {"nan": "NaN", "inf": "Infinity", "-inf": "-Infinity"}
_float_repr = float.__repr__
_int_repr = int.__repr__


def dumps_result(value):
    """``json.dumps(value, indent=2, sort_keys=True, default=str)``, the same text."""
    return _text(value, 0, set())


def _reference(value):
    return json.dumps(value, indent=2, sort_keys=True, default=str)


def _float_text(x):
    # json's own test, for any float subclass: NaN and the infinities by comparison.
    if x != x:
        return "NaN"
    if x == math.inf:
        return "Infinity"
    if x == -math.inf:
        return "-Infinity"
    return _float_repr(x)


def _plain_float_types():
    # numpy's float64 is a float whose comparisons and repr json treats as float's.
    numpy = sys.modules.get("numpy")
    kinds = {float}
    if numpy is not None:
        kinds.add(numpy.float64)
    return kinds


def _float_texts(values):
    """json's texts of plain floats: repr, with NaN and the infinities spelled as json does."""
    texts = None
    if len(values) > 64:
        # The native repr writes the same digits as CPython's, several times faster.
        try:
            texts = _value_repr(values)[1:-1].split(", ")
        except Exception:  # a limit of the native layer: the interpreter's own repr
            texts = None
        if texts is not None and len(texts) != len(values):
            texts = None
    if texts is None:
        texts = list(map(_float_repr, values))
    if not all(map(math.isfinite, values)):
        texts = [_NON_FINITE.get(text, text) for text in texts]
    return texts


def _leaf_text(value):
    """The text of a leaf, in json's order of tests; None for a container."""
    kind = type(value)
    if kind is str:
        return _quoted(value)
    if kind is float:
        text = _float_repr(value)
        return _NON_FINITE.get(text, text)
    if kind is int:
        return _int_repr(value)
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if kind in (dict, list, tuple):
        return None
    if isinstance(value, str):
        return _quoted(value)
    if isinstance(value, int):
        return _int_repr(value)
    if isinstance(value, float):
        return _float_text(value)
    if isinstance(value, (list, tuple, dict)):
        return None
    return _quoted(str(value))


def _text(value, level, active):
    leaf = _leaf_text(value)
    if leaf is not None:
        return leaf
    kind = type(value)
    if kind is not dict and kind is not list and kind is not tuple:
        # A subclass of a container: json's walk, indented to this depth.
        return _reference(value).replace("\n", "\n" + _INDENT * level)
    if not value:
        return "{}" if kind is dict else "[]"
    marker = id(value)
    if marker in active:
        raise ValueError(_CIRCULAR)
    active.add(marker)
    try:
        if kind is dict:
            return _dict_text(value, level, active)
        inner = "\n" + _INDENT * (level + 1)
        items = [_text(item, level + 1, active) for item in value]
        return "[" + inner + ("," + inner).join(items) + "\n" + _INDENT * level + "]"
    finally:
        active.discard(marker)


def _dict_text(value, level, active):
    keys = list(value)
    if not all(type(key) is str for key in keys):
        # Keys of other types are converted and ordered by json's own rules (or refused).
        return _reference(value).replace("\n", "\n" + _INDENT * level)
    keys.sort()
    values = list(map(value.__getitem__, keys))
    if set(map(type, values)) <= _plain_float_types():
        texts = _float_texts(values)
    else:
        texts = [_text(item, level + 1, active) for item in values]
    inner = "\n" + _INDENT * (level + 1)
    lines = [key + ": " + text for key, text in zip(map(_quoted, keys), texts)]
    return "{" + inner + ("," + inner).join(lines) + "\n" + _INDENT * level + "}"
