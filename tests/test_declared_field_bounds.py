"""A variable's declared bounds that read its index's record (`dvar float f[a in A] in
a.lo..a.cap`), solved on both back ends, and on the sparse one also at a size above the one
from which it keeps such rows as the columns' bounds alone (kBoundRowsUpTo in
matrix_lowering.hpp, 10,000 columns): every size must give the answer the small model gives
on both. (The gurobi licence of the test machine holds no model of that size.)"""

import contextlib
import io
import math

import pytest

from tests.end_to_end_support import compile_script, solve_on
from tests.test_matrix_constraints import script_lists

RUNS = [("scipy", 4), ("gurobi", 4), ("scipy", 10_001)]
HEAD = "tuple Arc { int id; float lo; float cap; float w; }\n{Arc} A = ...;\n"


def arcs(n, lo, cap, w=lambda i: 1.0):
    return [(i, lo(i), cap(i), w(i)) for i in range(n)]


def arc_data(rows):
    return "A = {" + "\n".join(f"<{i} {lo!r} {cap!r} {w!r}>" for i, lo, cap, w in rows) + "};\n"


def wide(i):
    # a side beyond what HiGHS reads as finite stays a row of its own; it never binds here
    return 1e30 if i == 1 else float(i % 5 + 1)


CASES = [
    # (name, declaration and objective, data rows for n elements, status, optimum for them)
    ("both sides from fields, the upper binds",
     "dvar float f[a in A] in a.lo..a.cap;\nmaximize sum(a in A) f[a];",
     lambda n: arcs(n, lambda i: -float(i % 3), lambda i: 0.5 * (i % 4)),
     "OPTIMAL", lambda rows: sum(cap for _, _, cap, _ in rows)),
    ("both sides from fields, the lower binds",
     "dvar float f[a in A] in a.lo..a.cap;\nminimize sum(a in A) f[a];",
     lambda n: arcs(n, lambda i: -float(i % 3), lambda i: 0.5 * (i % 4)),
     "OPTIMAL", lambda rows: sum(lo for _, lo, _, _ in rows)),
    # the declared type's 0 and the written 0 are one side; the cap is the other
    ("a nonnegative column under its capacity",
     "dvar float+ f[a in A] in 0..a.cap;\nmaximize sum(a in A) a.w * f[a];",
     lambda n: arcs(n, lambda i: 0.0, lambda i: float(i % 7), lambda i: (-1.0) ** i),
     "OPTIMAL", lambda rows: sum(cap for _, _, cap, w in rows if w > 0)),
    # an integer column keeps the whole numbers within fractional sides
    ("integer columns between fractions, maximised",
     "dvar int z[a in A] in a.lo..a.cap;\nmaximize sum(a in A) z[a];",
     lambda n: arcs(n, lambda i: i % 3 + 0.5, lambda i: i % 3 + 2.75),
     "OPTIMAL", lambda rows: sum(math.floor(cap) for _, _, cap, _ in rows)),
    ("integer columns between fractions, minimised",
     "dvar int z[a in A] in a.lo..a.cap;\nminimize sum(a in A) z[a];",
     lambda n: arcs(n, lambda i: -(i % 3) - 0.5, lambda i: i % 3 + 2.75),
     "OPTIMAL", lambda rows: sum(math.ceil(lo) for _, lo, _, _ in rows)),
    ("one element with its sides crossed",
     "dvar float f[a in A] in a.lo..a.cap;\nmaximize sum(a in A) f[a];",
     lambda n: arcs(n, lambda i: 3.0 if i == n - 1 else 0.0, lambda i: 1.0),
     "INFEASIBLE", None),
    ("a capacity beyond the solver's infinity",
     "dvar float f[a in A] in a.lo..a.cap;\nminimize sum(a in A) a.w * f[a];",
     lambda n: arcs(n, lambda i: float(i % 2), wide, lambda i: 1.0 + i % 3),
     "OPTIMAL", lambda rows: sum(lo * w for _, lo, _, w in rows)),
    # sides that are expressions of a field and of a parameter, and a negative number
    ("sides from expressions of the fields",
     "float k = 2;\ndvar float f[a in A] in -k..k * a.cap + a.lo;\nmaximize sum(a in A) f[a];",
     lambda n: arcs(n, lambda i: -float(i % 3), lambda i: 0.5 * (i % 4)),
     "OPTIMAL", lambda rows: sum(2 * cap + lo for _, lo, cap, _ in rows)),
    ("a negative number below the capacity",
     "dvar float f[a in A] in -3..a.cap;\nminimize sum(a in A) f[a];",
     lambda n: arcs(n, lambda i: 0.0, lambda i: float(i % 7)),
     "OPTIMAL", lambda rows: -3.0 * len(rows)),
    ("integer columns with no whole number between one element's sides",
     "dvar int z[a in A] in a.lo..a.cap;\nmaximize sum(a in A) z[a];",
     lambda n: arcs(n, lambda i: 0.25 if i == n - 1 else 0.0,
                    lambda i: 0.75 if i == n - 1 else 2.0),
     "INFEASIBLE", None),
    # a row of the model beside the declared bounds: the tighter side wins
    ("a row of the model tighter than the capacity",
     "dvar float f[a in A] in a.lo..a.cap;\nmaximize sum(a in A) f[a];\n"
     "subject to { forall(a in A : a.id == 0) f[a] <= 0.25; }",
     lambda n: arcs(n, lambda i: 0.0, lambda i: 2.0),
     "OPTIMAL", lambda rows: 2.0 * (len(rows) - 1) + 0.25),
]


@pytest.mark.parametrize("solver, n", RUNS)
@pytest.mark.parametrize("name, model, rows_of, status, optimum", CASES,
                         ids=[c[0] for c in CASES])
def test_declared_field_bounds_solve_alike(name, model, rows_of, status, optimum, solver, n):
    rows = rows_of(n)
    result = solve_on(HEAD + model, solver, arc_data(rows))
    assert result["status"] == status, result
    if optimum is not None:
        assert result["objective_value"] == pytest.approx(optimum(rows), abs=1e-6), result


@pytest.mark.parametrize("n, kept", [(4, 8), (10_001, 1)])
def test_a_large_model_keeps_only_the_rows_no_bound_holds(n, kept):
    # Below the size every declared side is a row; above it, only the side past what HiGHS
    # reads as finite stays one.
    rows = arcs(n, lambda i: 0.0, wide)
    code = compile_script(HEAD + "dvar float f[a in A] in a.lo..a.cap;\n"
                          "minimize sum(a in A) f[a];", arc_data(rows))
    lists = script_lists(code)
    assert len(lists["b_ub"]) + len(lists["b_eq"]) == kept


LARGE_BOUNDS = [
    # (name, declaration, data rows, the bounds of element i's column from its lo and cap)
    ("float columns take the fields", "dvar float f[a in A] in a.lo..a.cap;",
     arcs(10_001, lambda i: -float(i % 3), lambda i: 0.5 * (i % 4)), lambda lo, cap: [lo, cap]),
    ("integer columns take the whole numbers within", "dvar int z[a in A] in a.lo..a.cap;",
     arcs(10_001, lambda i: i % 3 - 0.5, lambda i: i % 3 + 2.75),
     lambda lo, cap: [math.ceil(lo), math.floor(cap)]),
    ("a nonnegative column keeps its 0 above a negative field",
     "dvar float+ f[a in A] in a.lo..a.cap;",
     arcs(10_001, lambda i: -1.0 - i % 2, lambda i: float(i % 4)), lambda lo, cap: [0, cap]),
    ("a nonnegative integer column under fractional fields of both signs",
     "dvar int+ z[a in A] in a.lo..a.cap;",
     arcs(10_001, lambda i: i % 3 - 1.5, lambda i: i % 3 + 0.5),
     lambda lo, cap: [max(0, math.ceil(lo)), math.floor(cap)]),
]


@pytest.mark.parametrize("name, declaration, rows, want", LARGE_BOUNDS,
                         ids=[c[0] for c in LARGE_BOUNDS])
def test_a_large_model_writes_the_declared_sides_as_its_bounds(name, declaration, rows, want):
    code = compile_script(HEAD + declaration + "\nminimize 0;", arc_data(rows))
    namespace = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<generated script>", "exec"), namespace)
    bounds = [list(b) for b in namespace["bounds"]]
    assert bounds == [want(lo, cap) for _, lo, cap, _ in rows]
    assert script_lists(code)["b_ub"] == []
