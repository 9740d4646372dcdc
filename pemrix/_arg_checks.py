"""Argument, result and setting checks shared by the command line and the tool servers.

The checks compare exact types on purpose: a `str` or `list` subclass could change how
a value prints, iterates or compares further down, so it is refused like any other type.
"""

import math
import os

_MSG_ARG_TYPE = "Argument '{}' has incorrect type (expected {}, got {})"
_MSG_RESULT_TYPE = "Expected {}, got {}"
_MSG_BAD_SECONDS = "{} must be a positive number of seconds, got '{}'."


def _cut(text):
    return str(text)[:200]


def _type_name(value):
    return type(value).__name__


def require_type(name, value, expected, expected_name, allow_none=False):
    """Refuse `value` unless its type is exactly `expected` (or it is None and that is allowed)."""
    if value is None and allow_none:
        return
    if type(value) is not expected:
        raise TypeError(_MSG_ARG_TYPE.format(_cut(name), _cut(expected_name),
                                             _cut(_type_name(value))))


def require_str(name, value, allow_none=False):
    require_type(name, value, str, "str", allow_none)


def require_int(name, value):
    """An exact int passes unchanged; another number is truncated toward zero; else TypeError."""
    if type(value) is int:
        return value
    kind = type(value)
    if hasattr(kind, "__index__") or hasattr(kind, "__int__"):
        return int(value)
    if hasattr(kind, "__float__"):
        return int(float(value))
    if isinstance(value, complex):
        # int() of a complex number raises the interpreter's own TypeError.
        return int(value)
    raise TypeError(_MSG_ARG_TYPE.format(_cut(name), "int", _cut(_type_name(value))))


def require_result(value, expected, expected_name):
    """A result of exactly `expected`, or None, passes unchanged; anything else is a TypeError."""
    if value is not None and type(value) is not expected:
        raise TypeError(_MSG_RESULT_TYPE.format(expected_name, _cut(_type_name(value))))
    return value


def seconds_setting(name, default, error=ValueError):
    """The seconds that the environment variable `name` sets, or `default` when it is unset
    or blank. Anything but a positive finite number raises `error`, naming the variable."""
    text = os.environ.get(name, "").strip()
    if not text:
        return default
    try:
        seconds = float(text)
    except ValueError:
        seconds = math.nan
    if not (math.isfinite(seconds) and seconds > 0):
        raise error(_MSG_BAD_SECONDS.format(name, text))
    return seconds

