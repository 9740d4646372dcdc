"""Texts and state of the script back end's sums, reified comparisons, bounds and
implications: the rows of each encoding, the bounds and big-M values behind them, where
keyed binaries and lists are made, which lists are shared, and what a failure leaves."""

import pytest

from pemrix.fault_notes import SemanticError
from pemrix.pemrix_core import OPLCompiler
from pemrix.solver_script import GurobiCodeGenerator
from tests.script_support import binop, name, num, tree


def var(n, var_type="float"):
    return {"type": "dvar", "name": n, "var_type": var_type}


def cmp(op, left, right):
    return {"type": "constraint", "op": op, "left": left, "right": right}


def implication(antecedent, consequent):
    return {"type": "implication_constraint", "antecedent": antecedent, "consequent": consequent}


def ix(base, *names):
    return {"type": "indexed_name", "name": base,
            "dimensions": [{"type": "name_reference_index", "name": n} for n in names]}


def lit(value):
    return {"type": "boolean_literal", "value": value}


def generator(*declarations, constraints=()):
    """A generator whose declarations are written (so names resolve), its lines cleared."""
    ast = tree(*declarations, constraints=constraints)
    gen = GurobiCodeGenerator(ast)
    gen._generate_declarations(ast["declarations"])
    gen.gurobi_code_lines = []
    return gen


def lines_of(model, data=None):
    """The script lines between the declarations and the solve call."""
    _ast, code, _data = OPLCompiler().compile_model(model, data, solver="gurobi")
    return code[code.index("\nmodel.update()") + 1:code.index("# The runtime that solves the model")].splitlines()


# ---------------------------------------------------------------------------------------
# Rows of the encodings, as the worked examples write them
# ---------------------------------------------------------------------------------------

# x and y within [0, 10]: every M below is finite.
BOX = [cmp("<=", name("x"), num(10)), cmp(">=", name("x"), num(0)),
       cmp("<=", name("y"), num(10)), cmp(">=", name("y"), num(0))]


def test_reified_comparison_rows():
    gen = generator(var("x"), var("y"), constraints=BOX)
    assert gen._emit_reify_comparison(name("x"), num(3), "x", "3", ">=", "b").splitlines() == [
        "# Reify (x >= 3) -> b with M=(7.0 + 1e-05 * _scale)",
        "_scale = _row_scale(x - 3)",
        "model.addConstr(x - 3 >= 0 - (7.0 + 1e-05 * _scale) * (1 - b), name='aux_reify_ge1_b' )",
        "model.addConstr(x - 3 <= -1e-05 * _scale + (7.0 + 1e-05 * _scale) * b,"
        " name='aux_reify_ge2_b' )"]
    # A disequality binds both ways too; an operator that is no comparison fixes the binary
    # at 0.
    assert gen._emit_reify_comparison(name("x"), num(3), "x", "3", "!=", "b").splitlines()[1:] == [
        "_scale = _row_scale(x - 3)",
        "cmp_aux_side = model.addVar(vtype=GRB.BINARY)",
        "model.addConstr(x - 3 >= 1e-06 + 1e-05 * _scale - (7.0 + 1e-05 * _scale + 1e-06) * (2 - b"
        " - cmp_aux_side),"
        " name='aux_reify_ne1_b' )",
        "model.addConstr(x - 3 <= -1e-06 - 1e-05 * _scale + (7.0 + 1e-05 * _scale + 1e-06) * (1 -"
        " b + cmp_aux_side),"
        " name='aux_reify_ne2_b' )",
        "model.addConstr(x - 3 <= 1e-06 + (7.0 + 1e-05 * _scale + 1e-06) * b,"
        " name='aux_reify_ne3_b' )",
        "model.addConstr(x - 3 >= -1e-06 - (7.0 + 1e-05 * _scale + 1e-06) * b,"
        " name='aux_reify_ne4_b' )"]
    assert gen._emit_reify_comparison(name("x"), num(3), "x", "3", "+", "b").splitlines()[1:] == [
        "model.addConstr(b == 0, name='aux_reify_unk_b' )"]
    # An equality binds both ways: at 0 the difference leaves the tolerance band on a side
    # that a second binary chooses.
    assert gen._emit_reify_comparison(name("x"), name("y"), "x", "y", "==", "b").splitlines()[1:] == [
        "_scale = _row_scale(x - y)",
        "model.addConstr(x - y <= 1e-06 + (10.0 + 1e-05 * _scale + 1e-06) * (1 - b),"
        " name='aux_reify_eq1_b' )",
        "model.addConstr(y - x <= 1e-06 + (10.0 + 1e-05 * _scale + 1e-06) * (1 - b),"
        " name='aux_reify_eq2_b' )",
        "model.addConstr(x - y >= -1e-06 - (10.0 + 1e-05 * _scale + 1e-06) * (1 - b),"
        " name='aux_reify_eq3_b' )",
        "model.addConstr(y - x >= -1e-06 - (10.0 + 1e-05 * _scale + 1e-06) * (1 - b),"
        " name='aux_reify_eq4_b' )",
        "cmp_aux_side = model.addVar(vtype=GRB.BINARY)",
        "model.addConstr(x - y >= 1e-06 + 1e-05 * _scale - (10.0 + 1e-05 * _scale + 1e-06) * (b +"
        " 1 - cmp_aux_side),"
        " name='aux_reify_eq5_b' )",
        "model.addConstr(x - y <= -1e-06 - 1e-05 * _scale + (10.0 + 1e-05 * _scale + 1e-06) * (b +"
        " cmp_aux_side),"
        " name='aux_reify_eq6_b' )"]
    # Under a label every row is named from it.
    gen._active_label_name_expr = "'cap'"
    assert gen._emit_reify_comparison(name("x"), num(3), "x", "3", "<", "b").splitlines()[1:] == [
        "_scale = _row_scale(x - 3)",
        "model.addConstr(x - 3 <= -1e-05 * _scale + (7.0 + 1e-05 * _scale) * (1 - b), name=('cap'"
        " + '_reify_lt1_b') )",
        "model.addConstr(x - 3 >= 0 - (7.0 + 1e-05 * _scale) * b, name=('cap' + '_reify_lt2_b') )"]


def test_reified_comparison_without_bounds_is_indicator_rows():
    # No finite M covers x - 3: indicator constraints tie b both ways, and an equality's or
    # a disequality's outside lies on one of two sides, each with its own binary.
    gen = GurobiCodeGenerator(tree())
    assert gen._emit_reify_comparison(name("x"), num(3), "x", "3", ">=", "b").splitlines() == [
        "# Reify (x >= 3) -> b with indicator constraints",
        "_scale = _row_scale(x - 3)",
        "model.addConstr((b == 1) >> (x - 3 >= 0), name='aux_ind_ge1_b' )",
        "model.addConstr((b == 0) >> (x - 3 <= -1e-05 * _scale), name='aux_ind_ge0_b' )"]
    assert gen._emit_reify_comparison(name("x"), num(3), "x", "3", "!=", "b").splitlines()[1:] == [
        "_scale = _row_scale(x - 3)",
        "model.addConstr((b == 0) >> (x - 3 <= 1e-06), name='aux_ind_ne1_b' )",
        "model.addConstr((b == 0) >> (x - 3 >= -1e-06), name='aux_ind_ne2_b' )",
        "cmp_aux_side = model.addVar(vtype=GRB.BINARY)",
        "cmp_aux_below = model.addVar(vtype=GRB.BINARY)",
        "model.addConstr(cmp_aux_side + cmp_aux_below == b, name='aux_ind_ne_sides_b' )",
        "model.addConstr((cmp_aux_side == 1) >> (x - 3 >= 1e-06 + 1e-05 * _scale),"
        " name='aux_ind_ne_above_b' )",
        "model.addConstr((cmp_aux_below == 1) >> (x - 3 <= -1e-06 - 1e-05 * _scale),"
        " name='aux_ind_ne_below_b' )"]
    assert gen._emit_reify_comparison(name("x"), name("y"), "x", "y", "==", "b").splitlines()[1:] == [
        "_scale = _row_scale(x - y)",
        "model.addConstr((b == 1) >> (x - y <= 1e-06), name='aux_ind_eq1_b' )",
        "model.addConstr((b == 1) >> (x - y >= -1e-06), name='aux_ind_eq2_b' )",
        "cmp_aux_side = model.addVar(vtype=GRB.BINARY)",
        "cmp_aux_below = model.addVar(vtype=GRB.BINARY)",
        "model.addConstr(cmp_aux_side + cmp_aux_below == 1 - b, name='aux_ind_eq_sides_b' )",
        "model.addConstr((cmp_aux_side == 1) >> (x - y >= 1e-06 + 1e-05 * _scale),"
        " name='aux_ind_eq_above_b' )",
        "model.addConstr((cmp_aux_below == 1) >> (x - y <= -1e-06 - 1e-05 * _scale),"
        " name='aux_ind_eq_below_b' )"]
    assert gen._emit_reify_comparison(name("x"), num(3), "x", "3", "<", "b").splitlines()[1:] == [
        "_scale = _row_scale(x - 3)",
        "model.addConstr((b == 1) >> (x - 3 <= -1e-05 * _scale), name='aux_ind_lt1_b' )",
        "model.addConstr((b == 0) >> (x - 3 >= 0), name='aux_ind_lt0_b' )"]


# M covers the whole range of the difference and the gap beyond it: 1 between integers
# (with an exact equality), EPS times the row's scale (and EQ_TOL) otherwise.
@pytest.mark.parametrize("declarations, constraints, op, m", [
    ([var("x", "int")], [cmp("<=", name("x"), num(10)), cmp(">=", name("x"), num(0))], ">=", "8.0"),
    ([var("x")], [cmp("<=", name("x"), num(10)), cmp(">=", name("x"), num(0))], ">=",
     "(7.0 + 1e-05 * _scale)"),
    ([var("x")], [cmp("<=", name("x"), num(10)), cmp(">=", name("x"), num(0))], "==",
     "(7.0 + 1e-05 * _scale + 1e-06)"),
    ([var("x", "int")], [cmp("==", name("x"), num(3))], "==", "1.0"),
    ([var("x", "int")], [cmp("==", name("x"), num(3))], ">", "1.0"),
    # An open side: no M at all.
    ([var("x", "int+")], [], ">=", None),
    ([var("x", "int+")], [cmp(">=", name("x"), num(1e7))], ">=", None),
])
def test_big_m_from_the_bounds(declarations, constraints, op, m):
    gen = generator(*declarations, constraints=constraints)
    comment = gen._emit_reify_comparison(name("x"), num(3), "x", "3", op, "b").splitlines()[0]
    tail = "indicator constraints" if m is None else f"M={m}"
    assert comment == f"# Reify (x {op} 3) -> b with {tail}"


def test_implication_rows():
    gen = generator(var("x"), var("y"), constraints=BOX)
    gen._constraint_implication_constraint(
        implication(cmp(">=", name("x"), num(3)), cmp("<=", name("y"), num(5))), "c0", {})
    assert gen.gurobi_code_lines == [
        "implication_flag_c0 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c0')"
        "  # 1 if antecedent true",
        "_scale = _row_scale((x - 3))",
        "model.addGenConstrIndicator(implication_flag_c0, 1, (x - 3) >= 0.0,"
        " name='c0_ant_ge_ind1')",
        "model.addGenConstrIndicator(implication_flag_c0, 0, (x - 3) <= -1e-05 * _scale,"
        " name='c0_ant_ge_ind0')",
        "model.addConstr(y - 5 <= 5.00001 * (1 - implication_flag_c0), name='c0_cons_le')"]

    # An equality antecedent sets its flag both ways, within EQ_TOL; an equality consequent
    # is stated exactly where the flag is 1, two rows.
    gen = generator(var("x"), var("y"), constraints=BOX)
    gen._constraint_implication_constraint(
        implication(cmp("==", name("x"), name("y")), cmp("==", name("x"), binop("+", name("y"), num(2)))),
        "c3", {})
    flag = "implication_flag_c3"
    assert gen.gurobi_code_lines[1:] == [
        "_scale = _row_scale((x - y))",
        f"model.addConstr((x - y) <= 1e-06 + (10.0 + 1e-05 * _scale + 1e-06) * (1 - {flag}),"
        f" name='c3_ant_eq1')",
        f"model.addConstr((x - y) >= -1e-06 - (10.0 + 1e-05 * _scale + 1e-06) * (1 - {flag}),"
        f" name='c3_ant_eq2')",
        f"{flag}_side = model.addVar(vtype=GRB.BINARY, name='{flag}_side')"
        "  # which side of the antecedent's equality fails",
        f"model.addConstr((x - y) >= 1e-06 + 1e-05 * _scale - (10.0 + 1e-05 * _scale + 1e-06) *"
        f" ({flag} + 1 - {flag}_side),"
        " name='c3_ant_eq3')",
        f"model.addConstr((x - y) <= -1e-06 - 1e-05 * _scale + (10.0 + 1e-05 * _scale + 1e-06) *"
        f" ({flag} + {flag}_side),"
        " name='c3_ant_eq4')",
        f"model.addConstr(x - (y + 2) <= 12.00001 * (1 - {flag}), name='c3_cons_eq1')",
        f"model.addConstr(x - (y + 2) >= -12.00001 * (1 - {flag}), name='c3_cons_eq2')"]

    # Without bounds the same implication is indicator constraints on the flag.
    gen = generator(var("x"), var("y"))
    gen._constraint_implication_constraint(
        implication(cmp("==", name("x"), name("y")), cmp("==", name("x"), binop("+", name("y"), num(2)))),
        "c3", {})
    assert gen.gurobi_code_lines[1:] == [
        "_scale = _row_scale((x - y))",
        f"model.addConstr(({flag} == 1) >> ((x - y) <= 1e-06), name='c3_ant_ind_eq1')",
        f"model.addConstr(({flag} == 1) >> ((x - y) >= -1e-06), name='c3_ant_ind_eq2')",
        "cmp_aux_side = model.addVar(vtype=GRB.BINARY)",
        "cmp_aux_below = model.addVar(vtype=GRB.BINARY)",
        f"model.addConstr(cmp_aux_side + cmp_aux_below == 1 - {flag}, name='c3_ant_ind_eq_sides')",
        "model.addConstr((cmp_aux_side == 1) >> ((x - y) >= 1e-06 + 1e-05 * _scale),"
        " name='c3_ant_ind_eq_above')",
        "model.addConstr((cmp_aux_below == 1) >> ((x - y) <= -1e-06 - 1e-05 * _scale),"
        " name='c3_ant_ind_eq_below')",
        f"model.addConstr(({flag} == 1) >> ((x - (y + 2)) <= 0), name='c3_cons_eq1')",
        f"model.addConstr(({flag} == 1) >> ((x - (y + 2)) >= 0), name='c3_cons_eq2')"]

    # Strict consequent; a loop body's flag is made anew, unnamed, in every pass.
    gen = generator(var("x"), var("y"))
    gen._constraint_implication_constraint(
        implication(cmp("<", name("x"), name("y")), cmp(">", name("x"), name("y"))), "c1_i", {"i": "i"})
    assert gen.gurobi_code_lines == [
        "implication_flag_c1_i = model.addVar(vtype=GRB.BINARY)"
        "  # 1 if antecedent true (auto-named inside loop)",
        "_scale = _row_scale((x - y))",
        "model.addGenConstrIndicator(implication_flag_c1_i, 1, (x - y) <= -1e-05 * _scale,"
        " name='c1_i_ant_lt_ind1')",
        "model.addGenConstrIndicator(implication_flag_c1_i, 0, (x - y) >= 0.0, name='c1_i_ant_lt_ind0')",
        "_scale = _row_scale((x - y))",
        "model.addConstr((implication_flag_c1_i == 1) >> ((x - y) >= 1e-05 * _scale),"
        " name='c1_i_cons_gt')"]


def test_indicator_encodings():
    gen = generator(var("x"), var("n", "int"), var("b", "boolean"))
    rows = [(cmp(">=", name("x"), num(5)), cmp("==", name("b"), num(1))),
            (cmp(">", name("x"), num(3)), cmp("==", name("b"), lit(True))),
            (cmp(">=", name("n"), num(5)), cmp("==", name("b"), num(1))),
            (cmp("==", name("b"), num(0)), cmp("<=", name("x"), num(2))),
            (cmp(">=", name("b"), lit(True)), cmp(">", name("n"), num(2)))]
    for k, (a, c) in enumerate(rows):
        gen._constraint_implication_constraint(implication(a, c), f"c{k}", {})
    assert gen.gurobi_code_lines == [
        "_scale = _row_scale(x - 5)",
        "model.addGenConstrIndicator(b, 0, x <= (5.0 - 1e-05 * _scale),"
        " name='c0_indicator_contra_ge')",
        "model.addGenConstrIndicator(b, 0, x <= 3, name='c1_indicator_contra')",
        # Over integers the antecedent fails a unit below its bound.
        "model.addGenConstrIndicator(b, 0, n <= 4.0, name='c2_indicator_contra_ge')",
        "model.addGenConstrIndicator(b, 0, x <= 2, name='c3_indicator')",
        # A strict consequent over integers is the non-strict one a unit further.
        "model.addGenConstrIndicator(b, 1, n >= 2 + 1, name='c4_indicator')"]


def test_logical_sides_become_binaries():
    # A connective over literals is one binary; a negated boolean is its complement, with no
    # binary of its own; a literal that decides nothing drops out (false || b is b). The
    # consequent holds under the antecedent's binary (x has no bounds: indicators).
    gen = generator(var("x"), var("b", "boolean"), var("q", "boolean"))
    either = {"type": "or", "left": {"type": "not", "value": name("q")}, "right": name("b")}
    gen._constraint_implication_constraint(implication(either, cmp("<=", name("x"), num(5))), "c0", {})
    assert gen.gurobi_code_lines == [
        "or_b1_c0 = model.addVar(vtype=GRB.BINARY, name='or_b1_c0')",
        "model.addConstr(or_b1_c0 >= (1 - q), name='c0_or1_or_b1_c0' )",
        "model.addConstr(or_b1_c0 >= b, name='c0_or2_or_b1_c0' )",
        "model.addConstr(or_b1_c0 <= (1 - q) + b, name='c0_or3_or_b1_c0' )",
        "model.addConstr((or_b1_c0 == 1) >> ((x - 5) <= 0), name='c0_cons_le')"]
    gen.gurobi_code_lines = []
    either = {"type": "or", "left": lit(False), "right": name("b")}
    gen._constraint_implication_constraint(implication(either, cmp("<=", name("x"), num(5))), "c1", {})
    assert gen.gurobi_code_lines == ["model.addConstr((b == 1) >> ((x - 5) <= 0), name='c1_cons_le')"]


def test_an_antecedent_of_data_guards_its_consequent():
    # The script decides it and states the consequent only where it holds: no binary, and
    # nothing of the consequent is computed where the antecedent fails.
    gen = generator(var("x"), var("b", "boolean"))
    both = {"type": "and", "left": lit(True), "right": lit(False)}
    gen._constraint_implication_constraint(implication(both, cmp("<=", name("x"), num(5))), "c1", {})
    gen._constraint_implication_constraint(
        implication(cmp("<", name("k"), num(3)), {"type": "not", "value": name("b")}), "c2_k",
        {"k": "k"})
    assert gen.gurobi_code_lines == [
        "if ((True) and (False)):",
        "    model.addLConstr(x, '<', 5, name='c1')",
        "if (k < 3):",
        "    model.addConstr(b == 0, name='c2_k_held')"]


# The rows that tie a comparison of a logical side to its binary: 1 exactly when the
# comparison holds, strict ones by EPS times the row's scale (`_scale`, set first),
# equalities within EQ_TOL. x has no bounds, so they are indicator constraints.
@pytest.mark.parametrize("op, rows", [
    (">=", ["model.addConstr((cmp_b1_c0 == 1) >> (x - 3 >= 0), name='c0_ind_ge1_cmp_b1_c0')",
            "model.addConstr((cmp_b1_c0 == 0) >> (x - 3 <= -1e-05 * _scale),"
            " name='c0_ind_ge0_cmp_b1_c0')"]),
    (">", ["model.addConstr((cmp_b1_c0 == 1) >> (x - 3 >= 1e-05 * _scale),"
           " name='c0_ind_gt1_cmp_b1_c0')",
           "model.addConstr((cmp_b1_c0 == 0) >> (x - 3 <= 0), name='c0_ind_gt0_cmp_b1_c0')"]),
    ("<=", ["model.addConstr((cmp_b1_c0 == 1) >> (x - 3 <= 0), name='c0_ind_le1_cmp_b1_c0')",
            "model.addConstr((cmp_b1_c0 == 0) >> (x - 3 >= 1e-05 * _scale),"
            " name='c0_ind_le0_cmp_b1_c0')"]),
    ("<", ["model.addConstr((cmp_b1_c0 == 1) >> (x - 3 <= -1e-05 * _scale),"
           " name='c0_ind_lt1_cmp_b1_c0')",
           "model.addConstr((cmp_b1_c0 == 0) >> (x - 3 >= 0), name='c0_ind_lt0_cmp_b1_c0')"]),
    ("!=", ["model.addConstr((cmp_b1_c0 == 0) >> (x - 3 <= 1e-06), name='c0_ind_ne1_cmp_b1_c0')",
            "model.addConstr((cmp_b1_c0 == 0) >> (x - 3 >= -1e-06), name='c0_ind_ne2_cmp_b1_c0')",
            "cmp_aux_side = model.addVar(vtype=GRB.BINARY)",
            "cmp_aux_below = model.addVar(vtype=GRB.BINARY)",
            "model.addConstr(cmp_aux_side + cmp_aux_below == cmp_b1_c0,"
            " name='c0_ind_ne_sides_cmp_b1_c0')",
            "model.addConstr((cmp_aux_side == 1) >> (x - 3 >= 1e-06 + 1e-05 * _scale),"
            " name='c0_ind_ne_above_cmp_b1_c0')",
            "model.addConstr((cmp_aux_below == 1) >> (x - 3 <= -1e-06 - 1e-05 * _scale),"
            " name='c0_ind_ne_below_cmp_b1_c0')"]),
])
def test_comparison_of_a_logical_side(op, rows):
    gen = generator(var("x"))
    # !(x != 3) reads as x == 3 (below): the disequality itself is the side
    compared = binop(op, name("x"), num(3))
    side = compared if op == "!=" else {"type": "not", "value": compared}
    gen._constraint_implication_constraint(implication(side, cmp("<=", name("x"), num(5))), "c0", {})
    assert gen.gurobi_code_lines[0] == "cmp_b1_c0 = model.addVar(vtype=GRB.BINARY, name='cmp_b1_c0')"
    assert gen.gurobi_code_lines[1:2 + len(rows)] == ["_scale = _row_scale(x - 3)"] + rows


# A negated disequality is its equation, and a double negation what it negates: the same rows
# as the plain side, as an antecedent and as an operand of a disjunction.
@pytest.mark.parametrize("written, plain", [
    ({"type": "not", "value": binop("!=", name("x"), num(3))}, binop("==", name("x"), num(3))),
    ({"type": "not", "value": {"type": "not", "value": binop(">=", name("x"), num(3))}},
     binop(">=", name("x"), num(3))),
])
def test_negations_read_as_the_comparison_they_state(written, plain):
    def lines(side):
        gen = generator(var("x"), var("y"))
        gen._constraint_implication_constraint(
            implication(side, cmp("<=", name("y"), num(5))), "c0", {})
        gen._constraint_implication_constraint(
            implication(cmp(">=", name("y"), num(1)), {"type": "or", "left": side,
                                                       "right": cmp("<=", name("y"), num(2))}),
            "c1", {})
        return gen.gurobi_code_lines
    assert lines(written) == lines(plain)


def test_sum_texts():
    lines = lines_of("{int} S = {1, 2}; int n = 3; dvar float+ x[1..n][S];"
                     " minimize sum(j in 1..n, s in S : j != s) x[j][s]; subject to { }")
    assert ("model.setObjective(gp.quicksum(x[(j, s)] for j in range(1, 3 + 1) for s in S"
            " if (j != s)), GRB.MINIMIZE)") in lines
    # A counting sum: one binary per kept element, appended to the list the sum adds up.
    lines = lines_of("dvar int x[1..3] in 0..3; maximize sum(i in 1..3 : i != 2) (x[i] >= 2);"
                     " subject to { }")
    assert lines[2:12] == [
        "_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons",
        "for _p_i in range(1, 3 + 1):",
        "    if (_p_i != 2):",
        "        cmp_aux_1__p_i = model.addVar(vtype=GRB.BINARY)  # reified (x[_p_i] >= 2)",
        "        # Reify (x[_p_i] >= 2) -> cmp_aux_1__p_i with M=3.0",
        "        model.addConstr(x[_p_i] - 2 >= 0 - 3.0 * (1 - cmp_aux_1__p_i),"
        " name='aux_reify_ge1_cmp_aux_1__p_i' )",
        "        model.addConstr(x[_p_i] - 2 <= -1 + 3.0 * cmp_aux_1__p_i,"
        " name='aux_reify_ge2_cmp_aux_1__p_i' )",
        "        _cmp_sum_list_1.append(cmp_aux_1__p_i)",
        "_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms",
        "model.setObjective(gp.quicksum(_cmp_sum_list_1), GRB.MAXIMIZE)"]


# ---------------------------------------------------------------------------------------
# Where keyed binaries and lists are made
# ---------------------------------------------------------------------------------------

def test_comparisons_are_keyed_by_enclosing_sums_only():
    lines = lines_of("dvar int x[1..3] in 0..3;"
                     " maximize sum(i in 1..3 : i >= 2) i * (x[i] >= 2);"
                     " subject to { forall(j in 1..3) x[j] + (x[j] <= 1) <= 3; }")
    # In the objective the binaries of the sum's elements sit in a mapping filled in a loop
    # over the sum's own range and filter, read in the quicksum under the same key.
    assert lines[2:8] == [
        "_cmp_expr_1 = {}",
        "for _p_i in range(1, 3 + 1):",
        "    if (_p_i >= 2):",
        "        _cmp_expr_1[(_p_i,)] = model.addVar(vtype=GRB.BINARY)",
        "        # Reify (x[_p_i] >= 2) -> _cmp_expr_1[(_p_i,)] with M=3.0",
        "        model.addConstr(x[_p_i] - 2 >= 0 - 3.0 * (1 - _cmp_expr_1[(_p_i,)]),"
        " name='aux_reify_ge1__cmp_expr_1[(_p_i,)]' )"]
    assert ("model.setObjective(gp.quicksum((_p_i * _cmp_expr_1[(_p_i,)]) for _p_i in"
            " range(1, 3 + 1) if (_p_i >= 2)), GRB.MAXIMIZE)") in lines
    # In a forall body the binary is made in place, once per pass, never over the forall's
    # range again.
    body = lines[lines.index("for j in range(1, 3 + 1):", 12) + 1:]
    assert body[0] == "    _cmp_expr_2 = model.addVar(vtype=GRB.BINARY)"
    assert body[4] == "    model.addLConstr((x[j] + _cmp_expr_2), '<', 3, name='c1_j')"


def test_counting_lists_in_foralls_and_under_sums():
    lines = lines_of("dvar int x[1..2][1..3] in 0..2;"
                     " maximize sum(i in 1..2) i * sum(j in 1..3) (x[i][j] == 2);"
                     " subject to { forall(j in 1..3) sum(i in 1..2) (x[i][j] >= 1) <= 1; }")
    # Under the sum over i: one list per value of i, with its length.
    assert lines[2:7] == [
        "_cmp_sum_list_1 = {}  # scoped auxiliaries for sum of comparisons",
        "_cmp_sum_list_1_len = {}",
        "for _p_i in range(1, 2 + 1):",
        "    _cmp_sum_list_1[(_p_i,)] = []",
        "    for j in range(1, 3 + 1):"]
    assert ("    _cmp_sum_list_1_len[(_p_i,)] = len(_cmp_sum_list_1[(_p_i,)])"
            "  # cardinality of comparison terms") in lines
    assert ("model.setObjective(gp.quicksum((_p_i * gp.quicksum(_cmp_sum_list_1[(_p_i,)]))"
            " for _p_i in range(1, 2 + 1)), GRB.MAXIMIZE)") in lines
    # In a forall: a plain list, made in the body of each pass.
    start = lines.index("for j in range(1, 3 + 1):", 10)
    assert lines[start + 1] == "    _cmp_sum_list_2 = []  # auxiliaries for sum of comparisons"


def test_counting_sums_share_a_list_only_when_everything_matches():
    lines = lines_of("range I = 1..3; dvar int x[I] in 0..3;"
                     " dexpr int k = sum(i in I) (x[i] >= 2); maximize k;"
                     " subject to { k <= 2; sum(i in 1..2) (x[i] >= 2) >= 1;"
                     " sum(i in 1..3 : i > 1) (x[i] >= 2) >= 1; forall(j in 1..2) k >= j - 1;"
                     " forall(j in 1..2) sum(i in I) (x[i] >= j) <= 2;"
                     " forall(j in 1..2) sum(i in I) (x[i] >= j) >= 1; }")
    made = [line.strip().split(" ")[0] for line in lines
            if line.lstrip().startswith("_cmp_sum_list_") and " = []" in line]
    # The objective's list serves every later k, the forall's body included (it was made
    # outside every loop); another range, a filter and each forall body that makes its own
    # list get their own.
    assert made == [f"_cmp_sum_list_{n}" for n in range(1, 6)]
    assert "model.addLConstr((gp.quicksum(_cmp_sum_list_1)), '<', 2, name='c1')" in lines
    assert "    model.addLConstr((gp.quicksum(_cmp_sum_list_1)), '>', (j - 1), name='c4_j')" in lines
    assert "    _cmp_sum_list_4 = []  # auxiliaries for sum of comparisons" in lines
    assert "    _cmp_sum_list_5 = []  # auxiliaries for sum of comparisons" in lines


# ---------------------------------------------------------------------------------------
# Bounds
# ---------------------------------------------------------------------------------------

X3 = {"type": "dvar_indexed", "name": "x", "var_type": "int",
      "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}


def forall(iterators, body, condition=None):
    node = {"type": "forall_constraint",
            "iterators": [{"iterator": i, "range": r} for i, r in iterators], "constraint": body}
    if condition is not None:
        node["index_constraint"] = condition
    return node


def rng(a, b):
    return {"type": "range_specifier", "start": num(a), "end": num(b)}


# (constraints, collected lower bounds, collected upper bounds)
COLLECTION = [
    # The loosest constant per name; mirrored comparisons; a literal as text.
    ([cmp(">=", name("y"), num(3)), cmp(">=", name("y"), num(1)), cmp("<=", name("y"), num(10)),
      cmp("==", name("y"), num(12)), cmp(">=", num(2), name("z")),
      cmp(">=", name("w"), {"type": "number", "value": "2.5"})],
     {"y": 1.0, "w": 2.5}, {"y": 12.0, "z": 2.0}),
    # Nothing from strict or disequal comparisons, two variables alone, a literal that
    # spells no number; a negated literal is a number.
    ([cmp(">", name("y"), num(3)), cmp("!=", name("y"), num(3)), cmp(">=", name("y"), name("z")),
      cmp(">=", name("y"), {"type": "uminus", "value": num(3)}),
      cmp("<=", name("y"), {"type": "number", "value": "abc"})],
     {"y": -3.0}, {}),
    # Rows over scalar variables bound them together: y + z <= 8 over y, z >= 0, and
    # w - y >= 1 bounds w below.
    ([cmp("<=", binop("+", name("y"), name("z")), num(8)), cmp(">=", name("y"), num(0)),
      cmp(">=", name("z"), num(0)), cmp(">=", binop("-", name("w"), name("y")), num(1))],
     {"y": 0.0, "z": 0.0, "w": 1.0}, {"y": 8.0, "z": 8.0}),
    # Rows that contradict each other bound nothing beyond what each says alone.
    ([cmp("<=", binop("+", name("y"), name("z")), num(-1)), cmp(">=", name("y"), num(0)),
      cmp(">=", name("z"), num(0))], {"y": 0.0, "z": 0.0}, {}),
    # A forall over the whole domain states a bound of every element.
    ([forall([("i", rng(1, 3))], cmp("<=", ix("x", "i"), num(7)))], {}, {"x": 7.0}),
    ([forall([("i", rng(0, 5))], cmp("<=", ix("x", "i"), num(7)))], {}, {"x": 7.0}),
    # A constant that is no number states nothing: it neither takes the loosest place first
    # nor keeps a later row from it.
    ([forall([("i", rng(1, 3))], cmp(">=", ix("x", "i"), num(float("nan")))),
      forall([("i", rng(1, 3))], cmp(">=", ix("x", "i"), num(2))),
      forall([("i", rng(1, 3))], cmp("==", ix("x", "i"), num(float("nan")))),
      forall([("i", rng(1, 3))], cmp("<=", ix("x", "i"), num(9)))], {"x": 2.0}, {"x": 9.0}),
    # One element's bound, a filtered forall and a forall over part of the domain state
    # nothing for the other elements.
    ([cmp("<=", {"type": "indexed_name", "name": "x",
                 "dimensions": [{"type": "number_literal_index", "value": 3}]}, num(7))], {}, {}),
    ([forall([("i", rng(1, 3))], cmp("<=", ix("x", "i"), num(7)),
             binop("!=", name("i"), num(2)))], {}, {}),
    ([forall([("i", rng(1, 2))], cmp("<=", ix("x", "i"), num(7)))], {}, {}),
    # A scalar under a loop: only when the loop runs.
    ([forall([("i", rng(1, 2))], cmp(">=", name("y"), num(4)))], {"y": 4.0}, {}),
    ([forall([("i", rng(2, 1))], cmp(">=", name("y"), num(4)))], {}, {}),
    # The consequent of an implication holds only sometimes.
    ([implication(cmp(">=", name("y"), num(1)), cmp(">=", name("z"), num(5)))], {}, {}),
]


@pytest.mark.parametrize("constraints, lbs, ubs", COLLECTION)
def test_bound_collection(constraints, lbs, ubs):
    gen = GurobiCodeGenerator(tree(X3, var("y"), var("z"), var("w")))
    gen._collect_variable_bounds(constraints)
    # A bound read from a sum gives way by 1e-9 of itself.
    assert gen._collected_lbs == pytest.approx(lbs, rel=1e-8)
    assert gen._collected_ubs == pytest.approx(ubs, rel=1e-8)


def test_bounds_of_expressions():
    decls = [var("x"), {"type": "dvar", "name": "b", "var_type": "boolean"},
             {"type": "dvar", "name": "p", "var_type": "int+"},
             {"type": "dvar_indexed", "name": "z", "var_type": "int+",
              "dimensions": [{"type": "range_index", "start": num(1), "end": num(5)}]}]
    gen = GurobiCodeGenerator(tree(*decls), {"cap": [1, 4, 2]})
    gen._collect_variable_bounds([cmp("<=", name("x"), num(4)), cmp(">=", name("x"), num(1)),
                                  cmp(">=", name("b"), num(5)),
                                  forall([("i", rng(1, 5))], cmp("<=", ix("z", "i"), num(2)))])
    sum_z = {"type": "sum", "iterators": [{"iterator": "i", "range": rng(1, 5)}],
             "expression": ix("z", "i")}
    cases = [
        (name("x"), (1.0, 4.0)),
        (name("b"), (5.0, 1.0)),  # the collected bound is passed on against the type's
        (name("p"), (0.0, None)),
        (binop("-", name("x"), name("p")), (None, 4.0)),
        (binop("*", num(-2), name("x")), (-8.0, -2.0)),
        (binop("/", name("x"), num(2)), (0.5, 2.0)),
        ({"type": "parenthesized_expression", "expression": binop("+", name("x"), num(1))},
         (2.0, 5.0)),
        (binop(">=", name("x"), num(3)), (0.0, 1.0)),
        (name("cap"), (1.0, 4.0)),
        (sum_z, (0.0, 10.0)),
        # A filtered sum also allows the dropped terms' zero.
        ({**sum_z, "expression": binop("+", ix("z", "i"), num(1)),
          "index_constraint": binop("!=", name("i"), num(2))}, (0.0, 15.0)),
        ({**sum_z, "expression": name("i")}, (5.0, 25.0)),
        ({"type": "funcall", "name": "abs", "args": [name("x")]}, None),
    ]
    for node, want in cases:
        assert gen._linear_bounds_safe(node) == want, node


# ---------------------------------------------------------------------------------------
# Accessors and keys of keyed objects
# ---------------------------------------------------------------------------------------

def test_accessors_and_scope_keys():
    gen = GurobiCodeGenerator(tree())
    assert gen._format_scope_key_expr([], {}) == "()"
    assert gen._format_scope_key_expr(["i"], {}) == "(i,)"
    assert gen._format_scope_key_expr(("j", "i"), {"i": "i", "j": "(j + 1)"}) == "((j + 1), i)"
    meta = {"list_name": "L", "len_var": "N", "len_name": None, "scope_vars": ()}
    assert gen._comparison_sum_accessors(meta, {}) == ("L", "N")
    keyed = {"list_name": "L", "len_var": None, "len_name": "LN", "scope_vars": ["i", "j"]}
    assert gen._comparison_sum_accessors(keyed, {"i": "i", "j": "j"}) == ("L[(i, j)]", "LN[(i, j)]")
    assert gen._comparison_expr_accessor({"name": "B", "scope_vars": ("i",)}, {"i": "i"}) == "B[(i,)]"
    assert gen._comparison_expr_accessor({"name": "B"}, {}) == "B"
    with pytest.raises(KeyError):
        gen._comparison_sum_accessors({"scope_vars": ()}, {})
    gen._active_iterator_ranges = {"j": "range(1, 3)", "i": "S"}
    assert gen._active_scope_iterators({"i": "i", "j": "j"}, ["j"]) == (["i"], ["S"])


# ---------------------------------------------------------------------------------------
# Failures
# ---------------------------------------------------------------------------------------

def test_a_failing_counting_sum_leaves_nothing_behind():
    ast = tree(X3)
    gen = GurobiCodeGenerator(ast)
    gen._generate_declarations(ast["declarations"])
    before = list(gen.gurobi_code_lines)
    bad = {"type": "sum", "iterators": [{"iterator": "i", "range": rng(1, 3)}],
           "expression": binop(">=", ix("x", "i"), name("nowhere"))}
    with pytest.raises(ValueError, match="nowhere"):
        gen._traverse_expression(binop("+", num(1), bad), {})
    assert gen.gurobi_code_lines == before
    assert gen.indent_level == 0
    assert getattr(gen, "_sum_cmp_counter", 0) == 0
    assert not getattr(gen, "_comparison_sum_meta", None)
    assert not getattr(gen, "_comparison_sum_key_map", None)
    assert getattr(gen, "_active_iterator_ranges", {}) == {}
    # A failure inside a model's counting sum is the compilation's error, with its line.
    with pytest.raises(NotImplementedError, match=r"\(Line 2\): Square root of 'x\[i\]'"):
        OPLCompiler().compile_model("dvar float x[1..3] in 0..3; maximize x[1];\n subject to"
                                    " { sum(i in 1..3) (sqrt(x[i]) >= 1) <= 1; }", None,
                                    solver="gurobi")


def test_refusals():
    def compile_gurobi(model):
        return OPLCompiler().compile_model(model, None, solver="gurobi")

    # A sum filter over a decision variable could only fail when the script runs.
    with pytest.raises(ValueError, match="Index constraint may not reference decision variables"):
        compile_gurobi("dvar int x[1..3] in 0..3; maximize sum(i in 1..3 : x[i] >= 1) x[i];"
                       " subject to { }")
    # A loop written for a counting list would overwrite the enclosing loop's variable.
    with pytest.raises(NotImplementedError, match="A loop variable 'i'"):
        compile_gurobi("dvar int x[1..3] in 0..3; maximize x[1]; subject to"
                       " { forall(i in 1..3) sum(i in 1..3) (x[i] >= 1) <= 2; }")


@pytest.mark.parametrize("constraint, message", [
    ("x[1] * x[2] || y <= 2",
     "Unsupported boolean expression for an auxiliary binary: 'x[1] * x[2]'"),
    ("!(x[1] * x[2])", "Unsupported boolean expression for an auxiliary binary: 'x[1] * x[2]'"),
])
def test_logical_sides_it_refuses_are_named_as_written(constraint, message):
    # The construct as the model writes it, at its line, with a hint; never a node type.
    with pytest.raises(SemanticError) as exc:
        OPLCompiler().compile_model("dvar int x[1..3] in 0..3; dvar int y in 0..3;\nmaximize y;\n"
                                    f"subject to {{ {constraint}; }}", None, solver="gurobi")
    assert str(exc.value).startswith(f"Semantic Error (Line 3): {message} Hint: "), str(exc.value)


def test_comparison_entry_and_data_comparisons():
    # The handler of comparison constraints takes its three arguments by position or name.
    gen = generator(var("x"))
    gen._constraint_constraint(constraint_node=cmp("<=", name("x"), num(4)),
                               constr_name_prefix="c0", current_iterators={})
    gen._constraint_constraint(cmp(">=", name("x"), num(1)), "c1", {})
    assert gen.gurobi_code_lines == ["model.addLConstr(x, '<', 4, name='c0')",
                                     "model.addLConstr(x, '>', 1, name='c1')"]
    with pytest.raises(TypeError):
        gen._constraint_constraint(cmp("<=", name("x"), num(4)), "c2")
    # A comparison of data used as a number is the script's own 0/1 value, whichever node
    # kind holds it; nothing is written and no binary is numbered.
    for kind in ("binop", "constraint"):
        node = {"type": kind, "op": ">=", "left": name("i"), "right": num(2)}
        assert gen._reify_scoped_comparison(node, {"i": "i"}) == "(1 if ((_p_i >= 2)) else 0)"
    assert gen.gurobi_code_lines[2:] == []
    assert getattr(gen, "_comparison_expr_counter", 0) == 0


def test_sum_trace_lines(caplog):
    caplog.set_level("DEBUG", logger="pemrix.solver_script")
    lines_of("dvar int x[1..3] in 0..3; maximize sum(i in 1..3 : i != 2) x[i]; subject to { }")
    sums = [r.getMessage() for r in caplog.records if "SUM" in r.getMessage()]
    assert [m.split(":")[0].split("=")[0] for m in sums] == [
        "[GurobiCodeGen] SUM", "[GurobiCodeGen] SUM iterator", "[GurobiCodeGen] SUM loop_vars",
        "[GurobiCodeGen] SUM cond_str", "[GurobiCodeGen] SUM inner_expr_str",
        "[GurobiCodeGen] SUM generated quicksum"]
    assert sums[-1] == ("[GurobiCodeGen] SUM generated quicksum: gp.quicksum(x[_p_i] for _p_i in"
                        " range(1, 3 + 1) if (_p_i != 2))")


def test_bounds_of_loop_variables_fields_and_inline_data():
    from tests.script_support import parse
    ast, data = parse("tuple T { int a; float c; } {T} S = {<1, 2.5>, <2, -1>}; {T} U = {<3, 7>};"
                      " {int} K = {4, -2, 9}; int n = 6; int cap[1..3] = [2, 0, 3];"
                      " dvar int x[1..3]; maximize x[1]; subject to { }")
    gen = GurobiCodeGenerator(ast, data)
    gen._active_iterator_ranges = {"i": "range(2, 5 + 1)", "j": "range(1, n + 1)", "k": "K",
                                   "t": "S"}
    field = {"type": "field_access", "base": {"type": "name", "value": "t", "sem_type": "T"},
             "field": "c"}
    for node, want in [(name("i"), (2.0, 5.0)), (name("j"), (1.0, 6.0)), (name("k"), (-2.0, 9.0)),
                       # every set of T tuples counts: t may run over any of them
                       (field, (-1.0, 7.0)),
                       (ix("cap", "i"), (0.0, 3.0))]:
        assert gen._linear_bounds_safe(node) == want, node
