"""Random small logical models (boolean trees, implications, weighted truths, counting sums
in foralls, comparisons tied to variables) compiled by the script back end, run by gurobipy
and checked against an enumeration of every integer point. Seeds are fixed."""

import itertools
import random

import pytest

from pemrix.pemrix_core import OPLCompiler
from tests.end_to_end_support import check_against
from tests.script_support import execute


OPS = {"<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b, "==": lambda a, b: a == b,
       "!=": lambda a, b: a != b, "<": lambda a, b: a < b, ">": lambda a, b: a > b}


def solved(model):
    _ast, code, _data = OPLCompiler().compile_model(model, None, solver="gurobi")
    return execute(code)["results_container"]["gurobi_output"]


def optimum(domains, weights, maximize, feasible, extra=lambda e: 0):
    best = None
    for point in itertools.product(*domains.values()):
        e = dict(zip(domains, point))
        if all(f(e) for f in feasible):
            value = sum(weights[n] * e[n] for n in domains) + extra(e)
            if best is None or (value > best if maximize else value < best):
                best = value
    return ("INFEASIBLE", None) if best is None else ("OPTIMAL", best)


# ---- boolean trees over scalar variables ----

SCALARS = {"x": range(4), "y": range(4), "b": range(2), "c": range(2), "z1": range(3),
           "z2": range(3)}
SCALAR_DECLS = ("dvar int x in 0..3; dvar int y in 0..3; dvar boolean b; dvar boolean c;"
                " dvar int z[1..2] in 0..2;")


def script_name_of(n):
    return f"z[{n[1]}]" if n[0] == "z" else n


def term(rng):
    k = rng.random()
    if k < 0.4:
        v = rng.choice(["x", "y", "z1", "z2"])
        return script_name_of(v), lambda e: e[v]
    if k < 0.6:
        a, other, co = rng.choice(["x", "y"]), rng.choice(["z1", "b", "c"]), rng.choice([1, 2, -1])
        return f"{a} + {co} * {script_name_of(other)}", lambda e: e[a] + co * e[other]
    n = rng.randint(-1, 4)
    return str(n), lambda e: n


def comparison(rng):
    (left, lf), (right, rf) = term(rng), term(rng)
    op = rng.choice(list(OPS))
    return f"({left} {op} {right})", lambda e: OPS[op](lf(e), rf(e))


def tree(rng, depth):
    k = rng.random()
    if depth == 0 or k < 0.35:
        if rng.random() < 0.2:
            v = rng.choice(["b", "c"])
            return v, lambda e: e[v] == 1
        return comparison(rng)
    if k < 0.55:
        t, f = tree(rng, depth - 1)
        return f"!({t})", lambda e: not f(e)
    (a, fa), (b, fb) = tree(rng, depth - 1), tree(rng, depth - 1)
    if k < 0.8:
        return f"({a} && {b})", lambda e: fa(e) and fb(e)
    return f"({a} || {b})", lambda e: fa(e) or fb(e)


def tree_case(seed):
    rng = random.Random(seed)
    constraints, feasible = [], []
    for _ in range(rng.randint(1, 3)):
        kind = rng.random()
        if kind < 0.4:
            (a, fa), (c, fc) = tree(rng, 2), tree(rng, 2)
            constraints.append(f"{a} => {c};")
            feasible.append(lambda e, fa=fa, fc=fc: not fa(e) or fc(e))
        elif kind < 0.6:
            t, f = tree(rng, 2)
            constraints.append(f"{t} == true;")
            feasible.append(f)
        elif kind < 0.8:
            (c1, f1), (c2, f2) = comparison(rng), comparison(rng)
            k, op = rng.choice([0, 1, 1.5, 2]), rng.choice(["<=", ">=", "<", ">"])
            constraints.append(f"{c1} + 2 * {c2} {op} {k};")
            feasible.append(lambda e, f1=f1, f2=f2, op=op, k=k: OPS[op](f1(e) + 2 * f2(e), k))
        else:
            v = rng.choice(["b", "c"])
            c1, f1 = comparison(rng)
            constraints.append(f"{v} == {c1};")
            feasible.append(lambda e, v=v, f1=f1: (e[v] == 1) == f1(e))
    weights = {n: rng.randint(-3, 3) for n in SCALARS}
    maximize = rng.random() < 0.5
    objective = " + ".join(f"{weights[n]} * {script_name_of(n)}" for n in SCALARS)
    model = (f"{SCALAR_DECLS} {'maximize' if maximize else 'minimize'} {objective};"
             f" subject to {{ {' '.join(constraints)} }}")
    return model, optimum(SCALARS, weights, maximize, feasible)


@pytest.mark.parametrize("seed", range(40))
def test_random_boolean_model(seed):
    model, want = tree_case(seed)
    check_against(solved(model), *want)


# ---- comparisons over indexed variables in foralls and sums ----

N = 3
C = [1, 2, 0]
INDEXED = {**{f"x{i}": range(3) for i in range(1, N + 1)},
           **{f"b{i}": range(2) for i in range(1, N + 1)}}
INDEXED_DECLS = f"int c[1..{N}] = [1, 2, 0]; dvar int x[1..{N}] in 0..2; dvar boolean b[1..{N}];"
LOOP = range(1, N + 1)


def atom(rng):
    """A comparison over element i: its text with the loop variable i, and its truth."""
    op, k, kind = rng.choice(list(OPS)), rng.randint(0, 2), rng.random()
    if kind < 0.5:
        return f"(x[i] {op} {k})", lambda e, i: OPS[op](e[f"x{i}"], k)
    if kind < 0.75:
        return f"(x[i] {op} c[i])", lambda e, i: OPS[op](e[f"x{i}"], C[i - 1])
    return f"(x[i] + b[i] {op} {k})", lambda e, i: OPS[op](e[f"x{i}"] + e[f"b{i}"], k)


def indexed_case(seed):
    rng = random.Random(10_000 + seed)
    constraints, feasible = [], []
    for _ in range(rng.randint(1, 3)):
        kind = rng.random()
        if kind < 0.25:
            (a, fa), (c, fc) = atom(rng), atom(rng)
            if rng.random() < 0.3:
                a, fa = "b[i]", (lambda e, i: e[f"b{i}"] == 1)
            skip = rng.random() < 0.4
            constraints.append(f"forall(i in 1..{N}{' : i != 2' if skip else ''}) {a} => {c};")
            feasible.append(lambda e, fa=fa, fc=fc, skip=skip: all(
                not fa(e, i) or fc(e, i) for i in LOOP if not (skip and i == 2)))
        elif kind < 0.5:
            a, fa = atom(rng)
            op, k = rng.choice(["<=", ">=", "<", ">"]), rng.choice([0, 1, 1.5, 2])
            skip = rng.random() < 0.4
            constraints.append(f"forall(j in 1..2) sum(i in 1..{N}{' : i != j' if skip else ''})"
                               f" {a} {op} {k} - j + 1;")
            feasible.append(lambda e, fa=fa, op=op, k=k, skip=skip: all(
                OPS[op](sum(fa(e, i) for i in LOOP if not (skip and i == j)), k - j + 1)
                for j in (1, 2)))
        elif kind < 0.75:
            a, fa = atom(rng)
            w, op, k = rng.choice([1, 2]), rng.choice(["<=", ">="]), rng.randint(0, 4)
            constraints.append(f"sum(i in 1..{N}) {w} * {a} {op} {k};")
            feasible.append(lambda e, fa=fa, w=w, op=op, k=k: OPS[op](
                sum(w * fa(e, i) for i in LOOP), k))
        else:
            a, fa = atom(rng)
            constraints.append(f"forall(i in 1..{N}) b[i] == {a};")
            feasible.append(lambda e, fa=fa: all((e[f"b{i}"] == 1) == fa(e, i) for i in LOOP))
    weights = {n: rng.randint(-3, 3) for n in INDEXED}
    maximize = rng.random() < 0.5
    objective = " + ".join(f"{weights[n]} * {n[0]}[{n[1:]}]" for n in INDEXED)
    extra = lambda e: 0  # noqa: E731
    if rng.random() < 0.3:
        a, fa = atom(rng)
        objective += f" + sum(i in 1..{N}) 2 * {a}"
        extra = lambda e, fa=fa: sum(2 * fa(e, i) for i in LOOP)  # noqa: E731
    model = (f"{INDEXED_DECLS} {'maximize' if maximize else 'minimize'} {objective};"
             f" subject to {{ {' '.join(constraints)} }}")
    return model, optimum(INDEXED, weights, maximize, feasible, extra)


@pytest.mark.parametrize("seed", range(40))
def test_random_indexed_logical_model(seed):
    model, want = indexed_case(seed)
    check_against(solved(model), *want)
