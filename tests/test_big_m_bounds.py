"""Big-M values where variables have no declared bounds.

The sparse back end sizes every M from the bounds that the model's unconditional rows imply
(x + y <= 5000000 over x, y >= 0 bounds both); where a bound is still open a stand-in takes
its place, and the script answers an error whenever its answer may rest on one. The script
back end writes indicator constraints wherever no finite M exists. Either way a model
without bounds gets its true optimum, or (sparse back end, unbounded models) an error that
names the variable: never an optimum, infeasible or unbounded that a stand-in caused.
"""

import itertools
import logging
import math
import random

import pytest

from tests.end_to_end_support import compile_script, run_script, solve_on as solve

try:
    import gurobipy  # noqa: F401
    HAVE_GUROBI = True
except ImportError:
    HAVE_GUROBI = False

SOLVERS = ["scipy", pytest.param("gurobi", marks=pytest.mark.skipif(
    not HAVE_GUROBI, reason="gurobipy is not installed"))]


def stand_in_error(result, names):
    return (result["status"] == "ERROR"
            and result["message"].startswith("The answer may rest on a stand-in")
            and f"({', '.join(repr(n) for n in names)})" in result["message"])


UNBOUNDED = "unbounded"
INFEASIBLE = "infeasible"

# (id, model, true optimum, UNBOUNDED or INFEASIBLE, the variables an error names where a
# stand-in holds)
CASES = [
    ("penalty below a sum row",
     "dvar float+ x; dvar float+ y; dvar boolean z; maximize x + y - 100*z;"
     " subject to { x + y <= 5000000; z == 0 => x + y <= 10; }", 4999900, None),
    ("disjunction over a chain of rows",
     "dvar float+ x; dvar float+ y; maximize x;"
     " subject to { x - y <= 0; y <= 4000000; x <= 5 || x >= 100; }", 4000000, None),
    ("disequality bounded through a shared column",
     "dvar float+ x; dvar float+ y; dvar float+ s; maximize x - y;"
     " subject to { x + s <= 3000000; y + s <= 100; x != y; }", 3000000, None),
    ("implication on a column bounded below only",
     "dvar float x; dvar float+ y; dvar boolean z; minimize 100*z + 0.000001*x;"
     " subject to { x - y >= 0; y >= 7000000; z == 0 => x <= 10; }", 107, None),
    ("disjunction on a free column",
     "dvar float y; maximize y; subject to { y <= 5 || y >= 10; }", UNBOUNDED, ["y"]),
    ("implication on an unbounded column",
     "dvar float+ x; dvar boolean b; maximize x; subject to { b == 1 => x <= 5; }",
     UNBOUNDED, ["x"]),
    ("reified comparisons of an unbounded column",
     "dvar float+ x; dvar float+ y; dvar boolean b[1..3]; maximize x;"
     " subject to { forall(i in 1..3) b[i] == (x >= i); x <= 1 || y >= 8; y <= 10; }",
     UNBOUNDED, ["x"]),
    # The optimum found under the stand-in stays inside it; only a larger one shows that
    # paying the penalty leaves x free.
    ("unbounded only past a penalty",
     "dvar float+ x; dvar boolean b; maximize x - 2000000*b; subject to { b == 0 => x <= 5; }",
     UNBOUNDED, ["x"]),
    # Rows whose M rests on a stand-in hold where their literals do, whatever the stand-in: the
    # check decides the model case by case over those literals. Each answer rested on the
    # stand-ins while the model without them was searched whole.
    # v < 2 and v >= 3 under the negated implication: no point.
    ("negated implication against a row",
     "dvar float+ x; dvar int+ v; dvar float y; maximize x + 2*y;"
     " subject to { !((-2*v > -4) => (v < -2)); !(2*v < 6); }", INFEASIBLE, None),
    # v <= -2 from the disjunction, then 0 <= x <= v + 0.5: no point.
    ("disjunction of bounds below a free column",
     "dvar float+ x; dvar int v; dvar float y; minimize x - v - 4*y;"
     " subject to { !(0.5*x <= 3*v - 1) && ((2*v < -2) || (v < -4)); 2*x - 2*v <= 1; }",
     INFEASIBLE, None),
    # v <= -4 is out of reach, so 3v = 10 + 2u: u = 1, v = 4 is the least v.
    ("equation forced by an impossible consequent",
     "dvar int+ u; dvar int+ v; maximize -2*v;"
     " subject to { ((-2*u + 3*v != 10) || (-2*u > 3*v + 9)) => (-2*v >= 8); }", -8, None),
    # u > 2 would need u <= -9: u = 2, y = 0.
    ("antecedent refuted by its consequent",
     "dvar int u; dvar float+ y; maximize 2*u - 2*y;"
     " subject to { ((2*u == 8) || (-2*u < -4)) => !(-u < 9); }", 4, None),
    # The same beside 3y + 0.5u != 7 (met at u = 2, y = 0): a case of the check gives the
    # answer's twin, within HiGHS's tolerance of the objective's row, and asked again for a
    # point better by the margin of one optimum it gives a point that breaks a row resting on
    # a stand-in, which splits that case as any other.
    ("antecedent refuted beside a disequality",
     "dvar int u; dvar float+ y; maximize 2*u - 2*y;"
     " subject to { ((2*u == 8) || (-2*u < -4)) => !(-u < 9); 3*y + 0.5*u != 7; }", 4, None),
    # A consequent b > (x - 8) / 2 beside b = x - a/2 + 8.5, or a < b: at a = x = 0 the least
    # b is -3 (value 12); past it the equation asks x <= a - 25 (value -2a - 2x - 34) and
    # a < b costs 4 at least. A case of the check ends in a solve error, solved again under
    # the retry settings.
    ("disjunction whose case ends in a solve error",
     "dvar int+ a; dvar int b; dvar float+ x; maximize -4*a - 4*b + 2*x;"
     " subject to { x <= a; ((b - x != -0.5*a + 8.5) => !(-2*b >= -x + 8)) || (2*a - 2*b < 0); }",
     12, None),
    # v <= -3 and y <= 17 + 4v; both disequalities failing would ask v >= -1.8, so
    # x >= -8 - 6v and x >= v - 3y - 5: v = -3, y = 5, x = 10, value 1. The cases' points
    # miss a row by HiGHS's tolerance; each names a piece, solved at a tight tolerance, whose
    # optimum is no better and which the cases then leave out.
    ("consequent of two disequalities, points of the cases within tolerance",
     "dvar float x; dvar int v; dvar float y; maximize -2*x - 2*v + 3*y;"
     " subject to { !(-3*v < 9); ((y + v != 8) || (2*v + y + x != 12.5))"
     " => ((x - v >= -3*y - 5) && (0.5*x + 3*v >= -4)); -2*v <= -0.5*y + 8.5; }", 1, None),
    # Past the stand-ins the rows whose M rests on one cut points of the model off: a point
    # there that meets every row whose literals it meets is one of the model, and its piece
    # (its binary columns fixed, the rows whose literals fail left out) is solved whole.
    # b == 1 leaves both disjunctions met: x[1] + x[2] = -5e7.
    ("optimum past the stand-ins of two columns",
     "dvar float x[1..2]; dvar boolean b; minimize x[1] + x[2];"
     " subject to { x[1] + x[2] >= -5e7; x[1] >= 5 || b == 1; x[2] >= 3 || b == 1; b == 1; }",
     -5e7, None),
    # y = 1420536 - 0.001x is largest at x = 0, past the stand-in of 1e6 for y; inside the
    # stand-ins the rows have no point.
    ("optimum past a stand-in, no point inside it",
     "dvar float x in 0..1e9; dvar float+ y; maximize 0.002*y;"
     " subject to { (!(-2*y >= 200391) || (x + 2*y != 613018144))"
     " && ((1000*x <= -0.5*y + 188929877066) && (0.001*x + y == 1420536)); }", 2841.072, None),
    # y < x - 2669083 holds only from x = 2669083 on, past the stand-in of x: the piece where
    # it holds has the ray, which no point inside the stand-ins reaches.
    ("ray of a piece past a stand-in",
     "dvar float+ x; dvar float y in 0..2e6; maximize x; subject to { y != x - 2669083; }",
     UNBOUNDED, None),
    # The same piece under x <= 5e6, a row the stand-ins keep by themselves (no row of the
    # matrix) that holds where b == 1: x = 5e6, y = 0.
    ("optimum of a piece past a stand-in under a row the stand-ins keep",
     "dvar float+ x; dvar float y in 0..2e6; dvar boolean b; maximize x - y;"
     " subject to { y != x - 2669083; b == 1; (b == 1) => (x <= 5000000); }", 5e6, None),
]


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("text, optimum, names", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_models_without_declared_bounds(text, optimum, names, solver):
    result = solve(text, solver)
    if optimum == UNBOUNDED:
        if solver == "scipy" and names is not None:
            # proven within one piece of the logic, or the error that names the stand-ins
            assert result["status"] == "UNBOUNDED" or stand_in_error(result, names), result
        else:
            assert result["status"] == "UNBOUNDED", result
        return
    if optimum == INFEASIBLE:
        assert result["status"] == "INFEASIBLE", result
        return
    assert result["status"] == "OPTIMAL", result
    assert math.isclose(result["objective_value"], optimum, rel_tol=1e-6, abs_tol=1e-4), result


def big_m_warnings(caplog):
    return [r.getMessage() for r in caplog.records
            if r.levelno == logging.WARNING and r.getMessage().startswith("No finite bound")]


# The M of each relaxed row comes from what the rows imply: no stand-in, no warning.
@pytest.mark.parametrize("text, m", [
    # x + y <= 5000000: each at most 5000000 (and a hair: the bound of a sum gives way by
    # 1e-9 of itself); the relaxed x + y <= 10 needs twice that less 10
    ("dvar float+ x; dvar float+ y; dvar boolean z; maximize x + y - 100*z;"
     " subject to { x + y <= 5000000; z == 0 => x + y <= 10; }", "-9999990.01"),
    # integral columns round inward: 3x + 3y <= 10 gives x <= 3, and x <= 1 relaxes by 2
    ("dvar int+ x; dvar int+ y; maximize x + y;"
     " subject to { 3*x + 3*y <= 10; x <= 1 || y <= 1; }", " 2.0,"),
    # a chain: y <= 40, x <= y, w <= x + 10: w at most 50, and w <= 3 relaxes by 47
    ("dvar float+ x; dvar float+ y; dvar float w; maximize w;"
     " subject to { y <= 40; x - y <= 0; w - x <= 10; w >= -5; w <= 3 || x >= 20; }",
     " 47.00000009,"),
])
def test_big_m_from_the_rows(text, m, caplog):
    with caplog.at_level(logging.WARNING):
        code = compile_script(text)
    assert big_m_warnings(caplog) == []
    data = next(line for line in code.splitlines() if line.startswith("A_ub_data = "))
    assert m in data, data


@pytest.mark.parametrize("solver", SOLVERS)
def test_a_term_weighed_by_zero_bounds_nothing(solver):
    # 0*x + y >= 5 says nothing of x: its M stays the one its declared range gives (150),
    # not a stand-in that a bound of 5 / 0 would leave behind.
    text = ("dvar float x in -100..100; dvar float y in 0..10; maximize x;"
            " subject to { 0*x + y >= 5; (x >= 50) || (y >= 20); }")
    code = compile_script(text, solver=solver)
    assert "1000000.0" not in code and "150.0" in code
    result = solve(text, solver=solver)
    assert result["status"] == "OPTIMAL" and math.isclose(result["objective_value"], 100.0)


@pytest.mark.parametrize("solver", SOLVERS)
def test_a_column_moved_twice_in_one_pass(solver):
    # x + y <= 12 moves x first (x <= 12); x - w >= 11 moves it again in the same pass
    # (x >= 11). Only a second reading of the first row then gives y <= 1, so that y <= 0.5
    # relaxes by 0.5 (and a hair), not by the 11.5 that the first reading left.
    text = ("dvar float+ x; dvar float+ y; dvar float+ w; dvar boolean z; maximize y - 10*z;"
            " subject to { x + y <= 12; x - w >= 11; y <= 0.5 || z == 1; }")
    code = compile_script(text, solver=solver)
    assert "0.5000" in code and "11.5000" not in code, code
    result = solve(text, solver)
    assert result["status"] == "OPTIMAL", result
    assert math.isclose(result["objective_value"], 0.5, abs_tol=1e-6), result


def test_rows_under_a_condition_bound_nothing(caplog):
    # x <= 5 holds only where b is 1: x stays open, and with b = 0 it grows without end.
    with caplog.at_level(logging.WARNING):
        code = compile_script("dvar float+ x; dvar boolean b; maximize x - b;"
                              " subject to { b == 1 => x <= 5; x <= 2 || x >= 3; }")
    assert any("'x'" in w for w in big_m_warnings(caplog))
    result = run_script(code)
    assert result["status"] == "UNBOUNDED", result


# ---------------------------------------------------------------------------------------
# Differential: logical constraints over integer variables bounded only through rows
# ---------------------------------------------------------------------------------------

def bounded_by_rows(seed):
    """(OPL model, Python constraints, objective, sense, the box the rows imply) of a random
    model whose variables have no declared bounds beyond a sign."""
    rng = random.Random(seed)
    k = rng.randint(2, 6)
    a = rng.choice([1, 2])
    # x1, x2 >= 0 with a*x1 + x2 <= k; x3 free with x1 - 2 <= x3 <= x2 + 3.
    decls = "dvar int+ x1; dvar int+ x2; dvar int x3; dvar boolean b;"
    rows = [(f"{a}*x1 + x2 <= {k}", f"{a}*x1 + x2 <= {k}"),
            ("x3 - x1 >= -2", "x3 - x1 >= -2"),
            ("x3 - x2 <= 3", "x3 - x2 <= 3")]
    box = {"x1": range(0, k // a + 1), "x2": range(0, k + 1), "x3": range(-2, k + 4),
           "b": range(2)}
    signs = [("", "x1 >= 0"), ("", "x2 >= 0")]
    names = ["x1", "x2", "x3"]

    def term():
        return rng.choice(names)

    def cmp():
        op = rng.choice(["<=", ">=", "=="])
        c = rng.randint(-1, 5)
        left = term()
        if rng.random() < 0.4:
            other = term()
            return f"{left} + {other} {op} {c}", f"{left} + {other} {op} {c}"
        return f"{left} {op} {c}", f"{left} {op} {c}"

    logic = []
    for _ in range(rng.randint(1, 3)):
        kind = rng.choice(["implies", "or", "ne", "tie", "count", "not"])
        (p, pp), (q, qp) = cmp(), cmp()
        if kind == "implies":
            logic.append((f"{p} => {q}", f"(not ({pp})) or ({qp})"))
        elif kind == "or":
            logic.append((f"{p} || {q}", f"({pp}) or ({qp})"))
        elif kind == "ne":
            u, v = term(), term()
            c = rng.randint(-2, 2)
            logic.append((f"{u} != {v} + {c}", f"{u} != {v} + {c}"))
        elif kind == "tie":
            logic.append((f"b == ({p})", f"b == int({pp})"))
        elif kind == "count":
            (r, rp) = cmp()
            n = rng.randint(1, 2)
            logic.append((f"({p}) + ({q}) + ({r}) >= {n}",
                          f"int({pp}) + int({qp}) + int({rp}) >= {n}"))
        else:
            logic.append((f"!({p}) || {q}", f"(not ({pp})) or ({qp})"))
    coefs = {v: rng.choice([-3, -1, 1, 2, 5]) for v in names + ["b"]}
    objective = " + ".join(f"{c}*{v}" for v, c in coefs.items())
    sense = rng.choice(["maximize", "minimize"])
    constraints = rows + logic
    text = (decls + f" {sense} {objective}; subject to {{ "
            + " ".join(c[0] + ";" for c in constraints) + " }")
    return text, [c[1] for c in signs + constraints], objective, sense, box


def enumerate_optimum(checks, objective, sense, box):
    check = compile("all([" + ", ".join(f"({c})" for c in checks) + "])", "<c>", "eval")
    obj = compile(objective, "<o>", "eval")
    best = None
    keys = list(box)
    for point in itertools.product(*(box[k] for k in keys)):
        env = dict(zip(keys, point))
        if eval(check, env):
            v = eval(obj, env)
            if best is None or (v > best if sense == "maximize" else v < best):
                best = v
    return best


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("seed", range(40))
def test_bounds_through_rows_against_enumeration(seed, solver):
    text, checks, objective, sense, box = bounded_by_rows(seed)
    # The box is what the rows imply: widened by 3 on each side, no other point is feasible.
    wider = {k: range(r.start - 3, r.stop + 3) for k, r in box.items() if k != "b"}
    wider["b"] = box["b"]
    best = enumerate_optimum(checks, objective, sense, box)
    assert best == enumerate_optimum(checks, objective, sense, wider), text
    result = solve(text, solver)
    if best is None:
        assert result["status"] == "INFEASIBLE", (text, result)
    else:
        assert result["status"] == "OPTIMAL", (text, result)
        assert math.isclose(result["objective_value"], best, abs_tol=1e-6), (text, result, best)


# ---------------------------------------------------------------------------------------
# Where a column's bound comes from
# ---------------------------------------------------------------------------------------

# Each case bounds the column X by one source and relaxes X <= 5 (X >= 50 for a lower bound)
# in a disjunction with z == 1, whose penalty the optimum pays: the M of the relaxed row is
# sized from X's bound, so an M sized from a bound tighter than the true one cuts the
# optimum, and a row that holds only under a condition must bound nothing.
# (id, declarations, rows, X, lower bound?, optimum, M from the bound on: sparse, gurobi)
# Where a back end finds no bound it must still be exact: the sparse one then sizes its M
# from a stand-in that does not decide the answer, the gurobipy one writes indicator rows.
BOUND_SOURCES = [
    ("declared range", "dvar float x in 0..100;", "", "x", False, 90, True, True),
    ("declared integer range", "dvar int x in -3..100;", "", "x", False, 90, True, True),
    ("declared lower side", "dvar float x in -20..100;", "", "x", True, -10, True, True),
    ("single-column row", "dvar float+ x;", "x <= 100;", "x", False, 90, True, True),
    ("mirrored single-column row", "dvar float+ x;", "100 >= x;", "x", False, 90, True, True),
    ("equality row fixes both sides", "dvar float x;", "x == 100;", "x", False, 90, True, True),
    ("lower single-column row", "dvar float x;", "x >= -20; x <= 60;", "x", True, -10,
     True, True),
    ("the loosest of two rows is sound", "dvar float+ x;", "x <= 300; x <= 100;", "x", False,
     90, True, True),
    ("a row of infinity bounds nothing", "dvar float+ x;", "x <= 100; x <= infinity;", "x",
     False, 90, True, True),
    # x <= infinity beside x <= 3000000 under a loop: the loosest of the two is open. The
    # gurobipy script once read the infinite bound as a bounded side, sized M from a 1e6
    # stand-in and solved to 999995 instead of 2999990; an open side now gives indicator rows.
    ("an infinite row leaves the side open", "dvar float+ x;",
     "x <= infinity; forall(i in 1..1) x <= 3000000;", "x", False, 2999990, True, False),
    ("propagated through a sum", "dvar float+ x; dvar float+ y;", "x + y <= 100;", "x", False,
     90, True, True),
    ("propagated through a chain", "dvar float+ x; dvar float+ y;", "x - y <= 0; y <= 100;",
     "x", False, 90, True, True),
    ("propagated through a weight", "dvar float+ x;", "4*x <= 400;", "x", False, 90, True,
     True),
    ("integral column rounded inward", "dvar int+ x;", "2*x <= 201;", "x", False, 90, True,
     True),
    ("integral column bounded from below", "dvar int x; dvar int+ y;", "x + 2*y >= -41; y <= 10;"
     " x <= 60;", "x", True, -51, True, True),
    # per element: x[2]'s bound is its own, not x[1]'s
    ("per element from loop rows", "float u[1..2] = [40, 100]; dvar float+ x[1..2];",
     "forall(i in 1..2) x[i] <= u[i];", "x[2]", False, 90, True, False),
    ("per element, the tighter element", "float u[1..2] = [40, 100]; dvar float+ x[1..2];",
     "forall(i in 1..2) x[i] <= u[i];", "x[1]", False, 30, True, False),
    ("a loop over the whole domain", "dvar float+ x[1..3];", "forall(i in 1..3) x[i] <= 100;",
     "x[2]", False, 90, True, True),
    ("a filter that keeps the row", "int n = 3; dvar float+ x;",
     "forall(i in 1..1: n < 5) x <= 100;", "x", False, 90, True, False),
    # rows that hold only under a condition bound nothing
    ("a filter that drops the row", "int n = 3; dvar float+ x;",
     "x <= 100; forall(i in 1..1: n > 5) x <= 20;", "x", False, 90, True, True),
    ("the consequent of an implication", "dvar float+ x; dvar boolean c;",
     "x <= 100; c == 1 => x <= 20;", "x", False, 90, True, True),
    ("a side of a disjunction", "dvar float+ x; dvar boolean c;",
     "x <= 100; x <= 20 || c == 1;", "x", False, 90, True, True),
    ("a loop over part of the domain", "dvar float+ x[1..3];",
     "x[2] <= 100; forall(i in 1..1) x[i] <= 20;", "x[2]", False, 90, True, False),
]


def bound_source_model(decls, rows, col, lower):
    if lower:
        return (f"{decls} dvar boolean z; minimize {col} + 10*z;"
                f" subject to {{ {rows} {col} >= 50 || z == 1; }}")
    return (f"{decls} dvar boolean z; maximize {col} - 10*z;"
            f" subject to {{ {rows} {col} <= 5 || z == 1; }}")


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("decls, rows, col, lower, optimum, m_sparse, m_gurobi",
                         [c[1:] for c in BOUND_SOURCES], ids=[c[0] for c in BOUND_SOURCES])
def test_bound_sources(decls, rows, col, lower, optimum, m_sparse, m_gurobi, solver, caplog):
    text = bound_source_model(decls, rows, col, lower)
    with caplog.at_level(logging.WARNING):
        code = compile_script(text, solver=solver)
    if solver == "scipy":
        assert (big_m_warnings(caplog) == []) == m_sparse, big_m_warnings(caplog)
    else:
        assert (">>" not in code and "1000000.0" not in code) == m_gurobi, code
    result = solve(text, solver)
    assert result["status"] == "OPTIMAL", result
    assert math.isclose(result["objective_value"], optimum, abs_tol=1e-6), result
