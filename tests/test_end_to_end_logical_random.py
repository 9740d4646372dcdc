"""Random logical models over small integer domains, solved and checked against an
enumeration of every point: each model mixes comparisons, boolean variables, &&, ||, !,
implications, disequalities, equivalences, literals and counts, so the
dispatcher's shapes and the truth columns behind them meet in combinations no hand-written
case lists. Every model must compile: a refusal fails the test."""

import itertools
import random

import pytest

from tests.end_to_end_support import check_against, compile_script, run_script

N = 2
DECLS = (f"int n = {N}; dvar int x in 0..3; dvar int y in 0..3; dvar boolean a;"
         " dvar boolean b; dvar int z[1..2] in 0..2;")
DOMAINS = {"x": range(4), "y": range(4), "a": range(2), "b": range(2), "z1": range(3),
           "z2": range(3)}
# (OPL text, Python text) of the linear sides
SIDES = [("x", "x"), ("y", "y"), ("x + y", "x + y"), ("x - y", "x - y"), ("2 * x", "2 * x"),
         ("x + z[1]", "x + z1"), ("z[1] + z[2]", "z1 + z2")]
OPS = ["<=", ">=", "==", "!=", "<", ">"]


def atom(rng):
    kind = rng.random()
    if kind < 0.6:
        opl, py = rng.choice(SIDES)
        op = rng.choice(OPS)
        k = rng.randint(0, 4)
        return f"{opl} {op} {k}", f"({py} {op} {k})"
    if kind < 0.65:
        value = rng.random() < 0.5
        return ("true", "True") if value else ("false", "False")
    v = rng.choice(["a", "b"])
    if kind < 0.8:
        return v, f"({v} == 1)"
    k = rng.randint(0, 1)
    return f"{v} == {k}", f"({v} == {k})"


def tree(rng, depth, leaf=atom, stop=0.3):
    """A random formula of (OPL text, Python text) over the atoms `leaf` draws."""
    if depth == 0 or rng.random() < stop:
        return leaf(rng)
    kind = rng.choice(["and", "or", "not", "implies", "same", "differ"])
    if kind == "not":
        opl, py = tree(rng, depth - 1, leaf, stop)
        return f"!({opl})", f"(not {py})"
    (lo, lp), (ro, rp) = tree(rng, depth - 1, leaf, stop), tree(rng, depth - 1, leaf, stop)
    if kind == "and":
        return f"({lo}) && ({ro})", f"({lp} and {rp})"
    if kind == "or":
        return f"({lo}) || ({ro})", f"({lp} or {rp})"
    if kind in ("same", "differ"):
        op = "==" if kind == "same" else "!="
        return f"(({lo}) {op} ({ro}))", f"(bool({lp}) {op} bool({rp}))"
    return f"({lo}) => ({ro})", f"((not {lp}) or {rp})"


def constraint(rng):
    form = rng.choice(["tree", "implication", "equivalence", "false", "count", "distinct",
                       "weighted", "forall", "arithmetic", "data", "trees"])
    k, j = rng.randint(0, 2), rng.randint(0, 3)
    op = rng.choice([">=", "<=", "==", ">", "<"])
    if form == "trees":
        (lo, lp), (ro, rp) = tree(rng, 1), tree(rng, 1)
        op = rng.choice(["==", "!="])
        return f"({lo}) {op} ({ro});", f"(bool({lp}) {op} bool({rp}))"
    if form == "weighted":
        return (f"sum(i in 1..2) (i + 1) * (z[i] >= {k}) {op} {j};",
                f"((2 * (z1 >= {k}) + 3 * (z2 >= {k})) {op} {j})")
    if form == "forall":
        return (f"forall(i in 1..2) (z[i] >= {k}) => (x >= i + {j - 2});",
                f"(((not (z1 >= {k})) or (x >= {j - 1})) and ((not (z2 >= {k})) or (x >= {j})))")
    if form == "arithmetic":
        return f"y {op} 2 * (x >= {k}) + {j - 1};", f"(y {op} 2 * (x >= {k}) + {j - 1})"
    if form == "data":
        (co, cp) = tree(rng, 1)
        return f"n >= {k} => ({co});", f"((not ({N} >= {k})) or {cp})"
    if form == "tree":
        opl, py = tree(rng, 2)
        return f"{opl};", py
    if form == "implication":
        (ao, ap), (co, cp) = tree(rng, 2), tree(rng, 1)
        return f"({ao}) => ({co});", f"((not {ap}) or {cp})"
    if form == "equivalence":
        v = rng.choice(["a", "b"])
        opl, py = tree(rng, 2)
        return f"{v} == ({opl});", f"(({v} == 1) == {py})"
    if form == "false":
        opl, py = tree(rng, 2)
        return f"({opl}) == false;", f"(not {py})"
    if form == "count":
        op = rng.choice([">=", "<=", "==", ">", "<"])
        k, n = rng.randint(0, 2), rng.randint(0, 2)
        return (f"sum(i in 1..2) (z[i] >= {k}) {op} {n};",
                f"(((z1 >= {k}) + (z2 >= {k})) {op} {n})")
    left, right = rng.sample(["x", "y", "z[1]", "z[2]"], 2)
    py = {"z[1]": "z1", "z[2]": "z2"}
    return f"{left} != {right};", f"({py.get(left, left)} != {py.get(right, right)})"


def random_model(seed):
    rng = random.Random(seed)
    cons = [constraint(rng) for _ in range(rng.randint(1, 3))]
    weights = {v: rng.randint(-3, 3) for v in DOMAINS}
    opl_obj = " + ".join(f"{w} * {v if v in 'xyab' else 'z[' + v[1] + ']'}"
                         for v, w in weights.items())
    sense = rng.choice(["maximize", "minimize"])
    text = f"{DECLS} {sense} {opl_obj}; subject to {{ {' '.join(c[0] for c in cons)} }}"
    checks = [compile(c[1], "<constraint>", "eval") for c in cons]
    return text, weights, sense == "maximize", checks


def enumerate_optimum(weights, maximize, checks):
    names = list(DOMAINS)
    best = None
    for point in itertools.product(*(DOMAINS[n] for n in names)):
        v = dict(zip(names, point))
        if not all(eval(c, {}, v) for c in checks):
            continue
        value = sum(weights[n] * v[n] for n in names)
        if best is None or (value > best if maximize else value < best):
            best = value
    return ("INFEASIBLE", None) if best is None else ("OPTIMAL", best)


@pytest.mark.parametrize("seed", range(150))
def test_random_logical_model_matches_enumeration(seed):
    text, weights, maximize, checks = random_model(seed)
    code = compile_script(text)
    check_against(run_script(code), *enumerate_optimum(weights, maximize, checks))
