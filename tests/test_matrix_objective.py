"""Objective vector and offset, linear accumulation of constraint sides, and auxiliary
binary columns of the sparse back end."""

import math
import random

import pytest

from tests.matrix_model_trees import (
    add,
    bop,
    con,
    dvar,
    dvar_indexed,
    idx,
    model,
    mul,
    name,
    num,
    over,
    param,
    paren,
    range_dim,
    rng,
    solve_tree,
    sum_,
)

from pemrix import matrix_lowering as ml
from pemrix._back_ends import SCIPY
from pemrix._script_runner import run_script
from pemrix.fault_notes import SemanticError

X, Y = name("x"), name("y")
I3 = [over("i", rng(1, 3))]
SUM_X = sum_(I3, idx("z", "i"))
DECLS = [dvar("x", "float"), dvar("y", "float"), dvar_indexed("z", "float", range_dim(1, 3))]


def objective_of(expr, sense="minimize", decls=DECLS, data=None):
    g = ml.SciPyCSCCodeGenerator(model(list(decls), [], objective=expr, sense=sense), data)
    g._build_variables()
    g._build_objective()
    return g


def emitted(g):
    lines = g.scipy_code_lines
    start = lines.index("# Objective vector c")
    return lines[start:]


def signs(vec):
    return [math.copysign(1.0, v) for v in vec]


# ---------------------------------------------------------------------------------------
# Objective vector
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "expr, sense, c, offset",
    [
        (add(mul(num(3), X), mul(num(2), Y), num(5)), "minimize", [3.0, 2.0, 0.0, 0.0, 0.0], 5.0),
        (add(mul(num(3), X), mul(num(2), Y), num(5)), "maximize", [-3.0, -2.0, -0.0, -0.0, -0.0], 5.0),
        (num(7), "minimize", [0.0] * 5, 7.0),
        (SUM_X, "minimize", [0.0, 0.0, 1.0, 1.0, 1.0], 0.0),
        (bop("+", SUM_X, num(10)), "minimize", [0.0, 0.0, 1.0, 1.0, 1.0], 10.0),
        (bop("+", num(10), SUM_X), "minimize", [0.0, 0.0, 1.0, 1.0, 1.0], 10.0),
        (bop("-", SUM_X, num(10)), "minimize", [0.0, 0.0, 1.0, 1.0, 1.0], -10.0),
        (bop("-", num(10), SUM_X), "minimize", [0.0, 0.0, -1.0, -1.0, -1.0], 10.0),
        (bop("-", SUM_X, X), "minimize", [-1.0, 0.0, 1.0, 1.0, 1.0], 0.0),
        (bop("+", SUM_X, SUM_X), "maximize", [-0.0, -0.0, -2.0, -2.0, -2.0], 0.0),
        (bop("-", SUM_X, sum_(I3, add(idx("z", "i"), num(1)))), "minimize", [0.0] * 5, -3.0),
        (sum_(I3, idx("z", "i"), where=bop("!=", name("i"), num(2))), "minimize",
         [0.0, 0.0, 1.0, 0.0, 1.0], 0.0),
    ],
)
def test_objective_vector_and_offset(expr, sense, c, offset):
    g = objective_of(expr, sense)
    assert g.c == c
    assert signs(g.c) == signs(c)
    assert g.obj_const_offset == offset
    lines = emitted(g)
    assert "c = " + repr(c) in lines
    assert "objective_offset = " + repr(offset) in lines


def test_sum_comment_precedes_the_vector():
    g = objective_of(SUM_X)
    lines = emitted(g)
    comment = [l for l in lines if l.startswith("# Symbolic objective: sum(")]
    assert len(comment) == 1
    assert comment[0].endswith(" for i in range(1, 3 + 1))")
    assert lines.index(comment[0]) < lines.index("c = [0.0, 0.0, 1.0, 1.0, 1.0]")
    g = objective_of(bop("-", SUM_X, SUM_X))
    assert len([l for l in emitted(g) if l.startswith("# Symbolic objective")]) == 2


@pytest.mark.parametrize("expr", [mul(num(2), SUM_X), mul(SUM_X, num(2))])
def test_sum_scaled_by_a_constant_in_objective(expr):
    g = objective_of(expr)
    assert "c = [0.0, 0.0, 2.0, 2.0, 2.0]" in emitted(g)


def test_ratio_of_variable_sums_in_objective_is_refused():
    with pytest.raises(SemanticError):
        objective_of(bop("/", SUM_X, SUM_X))


def test_objective_without_columns_and_with_text_constant():
    g = objective_of(num(4), decls=[])
    assert emitted(g)[1:] == ["c = []", "objective_offset = 4.0"]
    with pytest.raises(KeyError):
        ml.SciPyCSCCodeGenerator({"declarations": [], "constraints": []}, None)._build_objective()


def test_objective_with_parameter_data():
    decls = DECLS + [{"type": "parameter_external_indexed", "name": "w", "dimensions": [range_dim(1, 3)]}]
    expr = sum_(I3, mul(idx("w", "i"), idx("z", "i")))
    g = objective_of(expr, decls=decls, data={"w": [2, 3, 4]})
    assert g.c == [0.0, 0.0, 2.0, 3.0, 4.0]


def test_update_vector_from_coef_dict():
    g = objective_of(num(0))
    vec = [1.0, 1.0, 1.0, 1.0, 1.0]
    g._update_vector_from_coef_dict({"x": 2.0, "nowhere": 9.0}, vec, "+")
    g._update_vector_from_coef_dict({"y": 2.0}, vec, "-")
    g._update_vector_from_coef_dict({"z_1": 5.0}, vec)
    assert vec == [3.0, -1.0, 5.0, 1.0, 1.0]


@pytest.mark.parametrize(
    "sense, want",
    # minimum: z1=0, z2=2, z3=4 -> 2 + 10 - 4; maximum: z1=z2=4, z3=0 -> 12 + 4 + 10
    [("minimize", 8.0), ("maximize", 26.0)],
)
def test_solved_objective_with_offset(sense, want):
    # 3*z[1] + (z[2] + (10 - z[3])) with z <= 4 as rows and z[1] + z[2] >= 2
    decls = [dvar_indexed("z", "float+", range_dim(1, 3))]
    cons = [
        con("<=", idx("z", 1), num(4)),
        con("<=", idx("z", 2), num(4)),
        con("<=", idx("z", 3), num(4)),
        con(">=", add(idx("z", 1), idx("z", 2)), num(2)),
    ]
    obj = bop("+", mul(num(3), idx("z", 1)), bop("+", idx("z", 2), bop("-", num(10), idx("z", 3))))
    _, res = solve_tree(model(decls, cons, objective=obj, sense=sense))
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(want)


def test_solved_sum_objective_with_constant_maximised():
    decls = [dvar_indexed("z", "int+", range_dim(1, 3))]
    cons = [con("<=", sum_(I3, idx("z", "i")), num(5))]
    obj = bop("-", num(100), sum_(I3, mul(name("i"), idx("z", "i"))))
    _, res = solve_tree(model(decls, cons, objective=obj, sense="maximize"))
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(100.0)
    obj = bop("+", sum_(I3, mul(name("i"), idx("z", "i"))), num(1))
    _, res = solve_tree(model(decls, cons, objective=obj, sense="maximize"))
    assert res["objective_value"] == pytest.approx(16.0)


# ---------------------------------------------------------------------------------------
# Linear accumulation
# ---------------------------------------------------------------------------------------

def acc_gen(data=None, decls=DECLS):
    g = ml.SciPyCSCCodeGenerator(model(list(decls) + [param("p")], []), data)
    g._build_variables()
    return g


@pytest.mark.parametrize(
    "expr, sign, want",
    [
        (add(X, mul(num(2), Y), bop("-", num(0), num(3))), 1, ({"x": 1.0, "y": 2.0}, -3.0)),
        (bop("-", add(X, mul(num(2), Y)), num(3)), 1, ({"x": 1.0, "y": 2.0}, -3.0)),
        (add(X, num(5)), -1, ({"x": -1.0}, -5.0)),
        (bop("-", X, X), 1, ({"x": 0.0}, 0.0)),
        (add(X, name("p")), 1, ({"x": 1.0}, 4.0)),
        (paren(add(X, num(1))), 2, ({"x": 2.0}, 2.0)),
        ({"type": "uminus", "value": X}, 1, ({"x": -1.0}, 0.0)),
        (sum_(I3, idx("z", "i"), where=bop("!=", name("i"), num(2))), 1, ({"z_1": 1.0, "z_3": 1.0}, 0.0)),
        (sum_([over("i", rng(3, 1))], idx("z", "i")), 1, ({}, 0.0)),
        (bop("-", SUM_X, Y), 1, ({"z_1": 1.0, "z_2": 1.0, "z_3": 1.0, "y": -1.0}, 0.0)),
        (bop("-", Y, SUM_X), 1, ({"y": 1.0, "z_1": -1.0, "z_2": -1.0, "z_3": -1.0}, 0.0)),
        (bop("-", SUM_X, SUM_X), -1, ({"z_1": 0.0, "z_2": 0.0, "z_3": 0.0}, 0.0)),
        (bop("+", num(3), SUM_X), -1, ({"z_1": -1.0, "z_2": -1.0, "z_3": -1.0}, -3.0)),
    ],
)
def test_accumulate_sum_to_dict(expr, sign, want):
    g = acc_gen({"p": 4})
    coefs, const = g._accumulate_sum_to_dict(expr, {}, sign)
    assert (coefs, const) == want
    assert list(coefs) == list(want[0])  # first-addition order
    assert type(const) is float


@pytest.mark.parametrize("expr, want", [
    (bop("*", num(2), SUM_X), ({"z_1": 2.0, "z_2": 2.0, "z_3": 2.0}, 0.0)),
    (bop("*", SUM_X, num(3)), ({"z_1": 3.0, "z_2": 3.0, "z_3": 3.0}, 0.0)),
    (bop("/", SUM_X, num(4)), ({"z_1": 0.25, "z_2": 0.25, "z_3": 0.25}, 0.0)),
])
def test_sum_scaled_by_a_constant(expr, want):
    g = acc_gen({"p": 4})
    assert g._accumulate_sum_to_dict(expr, {}, 1) == want


@pytest.mark.parametrize("expr, error", [
    # a constant divided by a sum of variables is not linear
    (bop("/", num(2), SUM_X), SemanticError),
    (bop("*", SUM_X, SUM_X), SemanticError),
    # a filter that cannot be evaluated must not let every term in
    (sum_(I3, idx("z", "i"), where=idx("nothere", "i", "i")), SemanticError),
    # a comparison over variables has no linear value to add
    (sum_(I3, bop(">=", idx("z", "i"), num(1))), (SemanticError, NotImplementedError)),
])
def test_sum_terms_that_cannot_be_accumulated_are_refused(expr, error):
    g = acc_gen({"p": 4})
    with pytest.raises(error):
        g._accumulate_sum_to_dict(expr, {}, 1)


def test_name_without_value_is_an_error_not_a_zero():
    g = acc_gen({"p": 4})
    with pytest.raises(SemanticError) as err:
        g._accumulate_sum_to_dict(add(X, name("q")), {}, 1)
    assert "Parameter or variable 'q'" in str(err.value)
    # the declared parameter p without data is refused in a row instead of counting as 0
    ast = model([dvar("x", "float+"), param("p")], [con("<=", add(X, name("p")), num(5))])
    with pytest.raises(SemanticError):
        solve_tree(ast)


def test_fallback_restores_strict_lookup():
    g = acc_gen({"p": 4})
    with pytest.raises(Exception):
        g._accumulate_sum_to_dict(mul(name("q"), X), {}, 1)
    # a plain lookup of a missing parameter still fails afterwards
    with pytest.raises(SemanticError):
        g._lookup_var_or_param("q")


def test_sum_accumulators_share_the_callers_map_and_box():
    g = acc_gen({"p": 4})
    coefs, box = {"y": 1.0}, [2.0]
    g._accumulate_sum_expr(sum_(I3, add(idx("z", "i"), num(1))), {}, coefs, -1, box)
    assert coefs == {"y": 1.0, "z_1": -1.0, "z_2": -1.0, "z_3": -1.0}
    assert box == [-1.0]
    g._accumulate_binop_with_sum(bop("-", X, SUM_X), {}, coefs, 1, box)
    assert coefs == {"y": 1.0, "z_1": -2.0, "z_2": -2.0, "z_3": -2.0, "x": 1.0}


def test_make_constraint_row_skips_unknown_names():
    g = acc_gen()
    assert g._make_constraint_row({"y": 2.0, "q": 5.0, "z_3": -1.0}) == [0.0, 2.0, 0.0, 0.0, -1.0]


# ---------------------------------------------------------------------------------------
# Auxiliary binary columns
# ---------------------------------------------------------------------------------------

def test_ensure_aux_binary_names_and_registration():
    g = acc_gen()
    g._build_objective()
    n = len(g.var_names)
    assert [g._ensure_aux_binary("cmp_sum") for _ in range(3)] == ["cmp_sum", "cmp_sum_1", "cmp_sum_2"]
    assert g._ensure_aux_binary("x") == "x_1"
    assert g.var_names[n:] == ["cmp_sum", "cmp_sum_1", "cmp_sum_2", "x_1"]
    assert g.bounds[n:] == [[0, 1]] * 4
    assert g.integrality[n:] == [1] * 4
    assert g.c[n:] == [0.0] * 4
    assert g.aux_created == ["cmp_sum", "cmp_sum_1", "cmp_sum_2", "x_1"]
    assert g.var_indices["x_1"] == n + 3
    with pytest.raises(TypeError):
        g._ensure_aux_binary(1)


def test_ensure_aux_binary_searches_again_once_names_are_replaced():
    # The search for a free name resumes where it stopped; names given back through the
    # setters must be found again, and names taken since must be stepped over.
    g = acc_gen()
    g._build_objective()
    names = [g._ensure_aux_binary("aux") for _ in range(4)]
    assert names == ["aux", "aux_1", "aux_2", "aux_3"]
    kept = [n for n in g.var_names if n not in ("aux", "aux_2")]
    g.var_names = kept
    g.var_indices = {n: i for i, n in enumerate(kept)}
    assert [g._ensure_aux_binary("aux") for _ in range(3)] == ["aux", "aux_2", "aux_4"]
    # a setter that only adds names: aux_5 is taken now
    g.var_indices = {**g.var_indices, "aux_5": len(g.var_names)}
    g.var_names = g.var_names + ["aux_5"]
    assert g._ensure_aux_binary("aux") == "aux_6"
    assert len(set(g.var_names)) == len(g.var_names)


@pytest.mark.parametrize(
    "text, optimum",
    [
        ("dvar float+ x; dvar float+ y; maximize 3*x + 2*y + 5;"
         " subject to { x + y <= 4; x <= 3; }", 16.0),
        ("dvar float+ x; dvar float+ y; minimize 3*x + 2*y + 5;"
         " subject to { x + y >= 4; x <= 3; }", 13.0),
        ("dvar float+ z[1..3]; minimize 10 - sum(i in 1..3) z[i];"
         " subject to { forall(i in 1..3) z[i] <= 2; }", 4.0),
        ("dvar float+ z[1..3]; maximize sum(i in 1..3) z[i] - sum(i in 1..3) i * z[i] + 1;"
         " subject to { forall(i in 1..3) z[i] <= 2; }", 1.0),
    ],
)
def test_text_objectives(text, optimum):
    from pemrix import opl_parser as opl
    _, res = solve_tree(opl.parse_model(text))
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(optimum)


def test_long_float_vectors_are_written_as_python_writes_them():
    # Long vectors are written in place with a memo of recent values: repeats, values that
    # share a memo slot, and each notation of repr must come out as repr writes them.
    from pemrix import opl_parser as opl
    rng = random.Random(11)
    pool = [1.5, -2.25, 0.1, 1e16, 1e-05, 123456789012345.6, 5e-324, -1.7976931348623157e308,
            2.0 ** 60, 3.0, -7.0, 1e22, 0.30000000000000004]
    values = []
    for k in range(700):
        pick = rng.random()
        if pick < 0.3:
            values.append(rng.choice(pool))
        elif pick < 0.6:
            values.append(round(rng.uniform(-1e4, 1e4), rng.randint(0, 6)) or 1.0)
        else:
            values.append(rng.uniform(-1, 1) * 10.0 ** rng.randint(-30, 30) or 2.0)
    # HiGHS takes costs below 1e20 only, so the larger values go to the right-hand sides of
    # rows, where an upper side of any size is written; the costs keep the signs.
    costs = [v if abs(v) < 1e20 else 2.0 for v in values]
    sides = [abs(v) for v in values]
    ast = opl.parse_model("int n = ...; float p[1..n] = ...; float q[1..n] = ...;"
                          " dvar float+ x[1..n]; minimize sum(i in 1..n) p[i] * x[i];"
                          " subject to { forall(i in 1..n) x[i] <= q[i]; }")
    data = opl.parse_data(f"n = {len(values)}; p = [{', '.join(map(repr, costs))}];"
                          f" q = [{', '.join(map(repr, sides))}];", ast)
    lines = ml.SciPyCSCCodeGenerator(ast, data).generate_code().split("\n")
    assert "c = " + repr(costs) in lines
    assert "b_ub = " + repr(sides) in lines


# Doubles whose repr is easy to get wrong: the switch to an exponent at 1e16 and below 1e-4,
# the shortest digits of sums and of the smallest subnormal, the last whole doubles below
# 2^53 and 1e16, and negative zero.
TRICKY_DOUBLES = [0.1, 0.30000000000000004, 1e-05, 0.0001, 5e-324, 2.2250738585072014e-308,
                  123456789012345.6, 9007199254740993.0, 9999999999999998.0, 1e16, 1.5e17,
                  -2.25, -7.0, 3.0, 0.0, -0.0, 1e15 + 0.5, 2.0 ** 52 + 0.5, 1.7976931348623157e8]


def _numbers_in_text(line, prefix):
    """The items of a `prefix np.fromstring('...', ...)` line, as written."""
    assert line.startswith(prefix + "np.fromstring('"), line[:80]
    return line[len(prefix + "np.fromstring('"):line.index("'", len(prefix) + 16)].split(" ")


def test_numbers_past_the_list_length_are_written_as_python_writes_them():
    # Past the length where vectors become one text for numpy, every cost and bound is
    # still repr of its double, runs of one value and values between them included, and
    # the script solves to the optimum the data give.
    from pemrix import opl_parser as opl
    rng = random.Random(5)
    n = 20_100
    costs, lows, highs = [], [], []
    for i in range(n):
        if i % 3 == 0:
            cost = rng.choice(TRICKY_DOUBLES)
        else:
            cost = round(rng.uniform(-1e4, 1e4), rng.randint(0, 6))
        costs.append(cost)
        low = rng.choice(TRICKY_DOUBLES[:9] + [-0.0]) if i % 5 == 0 else 0.5 if i % 5 == 1 else 0.0
        lows.append(low)
        highs.append(low + rng.choice([1.0, 0.1, 2.0 ** -30, 1e10, 50.0]))
    ast = opl.parse_model("int n = ...; float p[1..n] = ...; float lo[1..n] = ...;"
                          " float hi[1..n] = ...; dvar float x[i in 1..n] in lo[i]..hi[i];"
                          " minimize sum(i in 1..n) p[i] * x[i];")
    data = opl.parse_data(f"n = {n}; p = [{', '.join(map(repr, costs))}];"
                          f" lo = [{', '.join(map(repr, lows))}];"
                          f" hi = [{', '.join(map(repr, highs))}];", ast)
    code = ml.SciPyCSCCodeGenerator(ast, data).generate_code()
    lines = code.split("\n")
    c_line = next(line for line in lines if line.startswith("c = "))
    bounds_line = next(line for line in lines if line.startswith("bounds = "))
    written_costs = _numbers_in_text(c_line, "c = ")
    written_bounds = _numbers_in_text(bounds_line, "bounds = ")
    # A column's cost is the sum of its terms from zero, and its bounds hold no signed
    # zero: -0.0 is written 0.0 there.
    assert written_costs == [repr(0.0 + x) for x in costs]
    assert written_bounds == [repr(0.0 + x) for pair in zip(lows, highs) for x in pair]
    # The data section's own lines hold the doubles as given, -0.0 too, as list literals.
    assert -0.0 in lows and "-0.0" in repr(lows)
    for name, values in (("p", costs), ("lo", lows), ("hi", highs)):
        assert name + " = " + repr(values) in lines
    res = run_script(code, SCIPY)
    assert res["status"] == "OPTIMAL"
    best = math.fsum(p * (lo if p > 0 else hi) for p, lo, hi in zip(costs, lows, highs))
    assert res["objective_value"] == pytest.approx(best, rel=1e-9)
