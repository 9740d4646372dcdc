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
    # Results whose solution is no dict of floats by text are json's alone.
    {"solution": {}, "status": "OPTIMAL"},
    {"solution": {"x": 1.0, "y": 2}, "status": "OPTIMAL"},
    {"solution": collections.OrderedDict([("b", 1.0), ("a", 2.0)])},
    {"solution": [1.0, 2.0], "objective_value": 3.0},
    {"nested": {"solution": {"x": 1.0}}},
    "a text",
    3.25,
    None,
    Thing(),
    np.float64(0.1),
]


@pytest.mark.parametrize("value", CASES, ids=lambda v: repr(v)[:60])
def test_same_text_as_json(value):
    assert dumps_result(value) == reference(value)


def random_solution(rng):
    keys = ["".join(rng.choice("xy_9\u00e9\"\\\n") for _ in range(rng.randint(1, 5)))
            for _ in range(rng.choice([1, 5, 200]))]
    leaves = [lambda: rng.uniform(-1e6, 1e6), lambda: rng.choice(FLOATS),
              lambda: np.float64(rng.uniform(-1, 1) * 10.0 ** rng.randint(-30, 30))]
    return {k: rng.choice(leaves)() for k in keys}


def test_results_with_random_solutions():
    # The solution is written apart from the rest: its place among the sorted keys, its
    # keys' quoting and its floats must still be json's.
    rng = random.Random(20261217)
    for _ in range(200):
        doc = {"solution": random_solution(rng)}
        for key in rng.sample(["objective_value", "status", "s", "solution_", "zz", "\n"], 3):
            doc[key] = rng.choice([1.5, "OPTIMAL", None, {"solution": {"a": 1.0}}, [math.nan],
                                   '\n  "solution": {}'])
        assert dumps_result(doc) == reference(doc)


def test_failures_are_json_failures():
    loop = {"a": []}
    loop["a"].append(loop)
    inner_loop = [1]
    inner_loop.append({"x": {3: inner_loop}})  # found inside a dict json walks itself
    for value in [loop, inner_loop, {"ok": {1: "a", "b": 2}}, {"n": 10 ** 5000},
                  {"solution": {"x": 1.0, 3: 2.0}}]:
        with pytest.raises(Exception) as ours:
            dumps_result(value)
        with pytest.raises(Exception) as theirs:
            reference(value)
        assert (type(ours.value), str(ours.value)) == (type(theirs.value), str(theirs.value))
