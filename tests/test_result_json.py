"""The command line's JSON text against json.dumps(indent=2, sort_keys=True, default=str)."""

import collections
import enum
import json
import math
import pathlib
import random

import numpy as np
import pytest

from pemrix._result_json import dumps_result


def reference(value):
    return json.dumps(value, indent=2, sort_keys=True, default=str)


class Color(enum.IntEnum):
    RED = 3


class Text(str):
    pass


class Real(float):
    pass


class Thing:
    def __repr__(self):
        return "Thing()"

    def __str__(self):
        return "thing \u00e9\n"


FLOATS = [0.0, -0.0, 1.5, -2.25, 0.1, 1e16, 1e-5, 1e22, 5e-324, 1.7976931348623157e308,
          math.nan, math.inf, -math.inf, np.float64(2.5), np.float64(math.nan),
          np.float64(-math.inf), Real(0.3), Real(math.nan)]
TEXTS = ["", "plain", "it's \"q\"", "back\\slash", "\n\t\r\x00\x1f\x7f", "é€日本", "\U0001F600",
         "\u2028", Text("sub")]
OTHERS = [None, True, False, 0, -1, 2 ** 63, -(10 ** 40), Color.RED, np.int64(7), np.int32(-3),
          np.bool_(True), np.float32(1.25), pathlib.Path("a/b"), Thing(), b"bytes", {1, 2}]

CASES = [
    {},
    [],
    (),
    {"a": {}, "b": [], "c": ()},
    {"k": FLOATS, "t": TEXTS, "o": OTHERS},
    {t: i for i, t in enumerate(TEXTS)},
    [[[]], [{}], [{"x": [1, (2, 3)]}]],
    {"solution": {f"x_{i}": np.float64(i / 7) for i in range(300)}},
    {"solution": {f"x_{i}": [1.0, math.nan, math.inf, -math.inf, -0.0][i % 5] for i in range(200)}},
    {"mixed": {f"v{i}": [1.5, np.float64(2.0), Real(3.0), 4][i % 4] for i in range(100)}},
    {"bools": {f"b{i}": bool(i % 2) for i in range(100)}},
    # Containers json walks by its own rules, nested at several depths.
    {"a": {"b": {1: "one", 2.5: [1, {None: 0}, {True: 1, False: 0}], 0: {}}}},
    {"z": [collections.OrderedDict([("y", 1), ("x", [2])])], "y": collections.defaultdict(list)},
    {"sub": {Text("k"): 1, "j": [Text("v")]}},
    [{"deep": [[{"n": {2: {"m": [3]}}}]]}],
    {1: 1, 2: "two"},
    {"top": 1.5, "\u00e9": [math.nan]},
    "a text",
    3.25,
    None,
    Thing(),
    np.float64(0.1),
]


@pytest.mark.parametrize("value", CASES, ids=lambda v: repr(v)[:60])
def test_same_text_as_json(value):
    assert dumps_result(value) == reference(value)


def random_leaf(rng):
    return rng.choice([
        lambda: rng.uniform(-1e6, 1e6),
        lambda: np.float64(rng.uniform(-1, 1) * 10.0 ** rng.randint(-30, 30)),
        lambda: rng.choice(FLOATS),
        lambda: rng.randint(-10 ** 20, 10 ** 20),
        lambda: rng.choice(TEXTS + OTHERS),
        lambda: "".join(chr(rng.randint(0, 0x2FF)) for _ in range(rng.randint(0, 6))),
    ])()


def random_doc(rng, depth=0):
    pick = rng.random()
    if depth > 3 or pick < 0.4:
        return random_leaf(rng)
    n = rng.choice([0, 1, 3, 80])
    if pick < 0.7:
        keys = [rng.choice([f"k{rng.randint(0, 999)}", rng.choice(TEXTS)]) for _ in range(n)]
        if rng.random() < 0.1:
            keys = [rng.randint(0, 99) for _ in range(n)]  # json's own key rules
        return {k: random_doc(rng, depth + 1) for k in keys}
    kind = rng.choice([list, tuple])
    return kind(random_doc(rng, depth + 1) for _ in range(n))


def test_generated_documents():
    rng = random.Random(20261217)
    for _ in range(300):
        doc = random_doc(rng)
        assert dumps_result(doc) == reference(doc)


def test_failures_are_json_failures():
    loop = {"a": []}
    loop["a"].append(loop)
    inner_loop = [1]
    inner_loop.append({"x": {3: inner_loop}})  # found inside a dict json walks itself
    for value in [loop, inner_loop, {"ok": {1: "a", "b": 2}}, {"n": 10 ** 5000}]:
        with pytest.raises(Exception) as ours:
            dumps_result(value)
        with pytest.raises(Exception) as theirs:
            reference(value)
        assert (type(ours.value), str(ours.value)) == (type(theirs.value), str(theirs.value))
