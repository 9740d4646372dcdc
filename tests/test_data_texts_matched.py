"""Records matched by their texts.

A text value is a block that its copies share; equal texts made apart are different blocks
and must still compare, hash and match as the same text, and texts one byte, one escape or
one letter's case apart must not. A network whose arcs find their ends by name (the ends
written now bare, now quoted) is solved on both back ends against an optimum computed here.
"""

import math
import random
import sys
from pathlib import Path

import numpy as np
import pytest
from scipy.optimize import linprog

from pemrix.opl_parser import parse_data, parse_model
from tests.end_to_end_support import solve_on


def written(text, bare):
    bare = bare and text.isascii() and text.isalnum()
    return text if bare else '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


@pytest.mark.parametrize("texts, equal", [
    (('"n1"', "n1"), True),
    (('"n1"', '"n1 "'), False),
    (('"n\\"1"', '"n\\\\1"'), False),
    (('"n\\t1"', '"n\\\\t1"'), False),
])
def test_texts_written_apart_compare_by_their_content(texts, equal):
    model = "{string} S = ...;\n"
    data = parse_data("S = {" + " ".join(texts + texts) + "};", parse_model(model))
    assert len(data["S"]) == (1 if equal else 2), data["S"]


def _network_model():
    # the benchmarks' min-cost flow, whose rows find the arcs by their ends' names
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "bench"))
    try:
        import instances
    finally:
        sys.path.pop(0)
    return instances.MINCOST_OPL


NETWORK_MODEL = _network_model()


def network(seed):
    rng = random.Random(seed)
    # names that a wrong share would mix up: prefixes of each other, one case apart
    ids = [f"n{k}" for k in range(1, 31)] + ["N1", "n1x"]
    supply = {i: 0 for i in ids}
    for _ in range(12):
        s, t = rng.sample(ids, 2)
        q = rng.randint(1, 5)
        supply[s] += q
        supply[t] -= q
    arcs = {}
    for k, i in enumerate(ids):  # a ring keeps every supply routable
        arcs[(i, ids[(k + 1) % len(ids)])] = (rng.randint(5, 9), 1000)
    for _ in range(120):
        a, b = rng.sample(ids, 2)
        arcs[(a, b)] = (rng.randint(1, 9), rng.randint(1, 6))
    return ids, supply, arcs


def network_optimum(ids, supply, arcs):
    keys = list(arcs)
    eq = np.zeros((len(ids), len(keys)))
    for j, (a, b) in enumerate(keys):
        eq[ids.index(a), j] += 1
        eq[ids.index(b), j] -= 1
    res = linprog([arcs[k][0] for k in keys], A_eq=eq, b_eq=[supply[i] for i in ids],
                  bounds=[(0, arcs[k][1]) for k in keys], method="highs")
    assert res.status == 0
    return res.fun


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("seed", [1, 2])
def test_network_matched_by_names_solves_to_its_optimum(seed, solver):
    ids, supply, arcs = network(seed)
    # the nodes' names quoted, the arcs' ends now bare and now quoted: equal texts in
    # different blocks must match as well as the ones that share a block
    data = ("Nodes = {" + " ".join(f'<"{i}" {supply[i]}>' for i in ids) + "};\nArcs = {"
            + "\n".join(f"<{written(a, k % 2 == 0)} {written(b, k % 3 == 0)} {c} {u}>"
                        for k, ((a, b), (c, u)) in enumerate(arcs.items())) + "};\n")
    result = solve_on(NETWORK_MODEL, solver, data)
    assert result["status"] == "OPTIMAL", result
    assert math.isclose(result["objective_value"], network_optimum(ids, supply, arcs),
                        rel_tol=1e-9, abs_tol=1e-6), result
