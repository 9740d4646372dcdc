"""Truth columns of comparisons and boolean expression columns, end to end: a comparison's
column equals its truth both ways for every operator (gap 1 over integers, BOOL_EPS over
continuous columns), big-M values come from the columns' own bounds, equal comparisons
share one column and auxiliary names never take a model variable's column."""

import itertools
import random
import logging
import re

import pytest

from tests.end_to_end_support import check_against, compile_script, run_program, run_script

from pemrix import opl_parser  # noqa: E402
from pemrix.fault_notes import SemanticError  # noqa: E402
from pemrix.matrix_lowering import BOOL_EPS, SciPyCSCCodeGenerator  # noqa: E402

OPS = {"<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b, "==": lambda a, b: a == b,
       "!=": lambda a, b: a != b, "<": lambda a, b: a < b, ">": lambda a, b: a > b}


def lowered(model):
    ast = opl_parser.parse_model(model)
    gen = SciPyCSCCodeGenerator(ast, opl_parser.parse_data("", ast))
    return gen, gen.generate_code()


# ---------------------------------------------------------------------------------------
# b == (x op k): the column is the comparison's truth both ways
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("op", list(OPS))
@pytest.mark.parametrize("b", [0, 1])
@pytest.mark.parametrize("sense", ["minimize", "maximize"])
def test_truth_column_over_integers(op, b, sense):
    model = (f"dvar int x in 0..10; dvar boolean b; {sense} x;"
             f" subject to {{ b == (2 * x {op} 7 - 1); b == {b}; }}")
    xs = [x for x in range(11) if OPS[op](2 * x, 6) == bool(b)]
    want = ("OPTIMAL", (min if sense == "minimize" else max)(xs)) if xs else ("INFEASIBLE", None)
    check_against(run_script(compile_script(model)), *want)


# Over a continuous x in [0, 10], k = 4: the side where the comparison fails starts BOOL_EPS
# away from k; where it holds, k itself is reached (strict ones stop BOOL_EPS short).
CONTINUOUS = [
    ("<=", 1, 0.0, 4.0), ("<=", 0, 4.0 + BOOL_EPS, 10.0),
    (">=", 1, 4.0, 10.0), (">=", 0, 0.0, 4.0 - BOOL_EPS),
    ("<", 1, 0.0, 4.0 - BOOL_EPS), ("<", 0, 4.0, 10.0),
    (">", 1, 4.0 + BOOL_EPS, 10.0), (">", 0, 0.0, 4.0),
    ("==", 1, 4.0, 4.0), ("==", 0, 0.0, 10.0),
    ("!=", 1, 0.0, 10.0), ("!=", 0, 4.0, 4.0),
]


@pytest.mark.parametrize("op, b, lowest, highest", CONTINUOUS)
def test_truth_column_over_a_continuous_column(op, b, lowest, highest):
    body = f"b == (x {op} 4); b == {b};"
    for sense, want in (("minimize", lowest), ("maximize", highest)):
        model = f"dvar float x in 0..10; dvar boolean b; {sense} x; subject to {{ {body} }}"
        check_against(run_script(compile_script(model)), "OPTIMAL", want)


def test_equation_out_of_reach_of_an_integral_form_is_false():
    # 2x takes even values only: 2x == 5 never holds, 2x != 5 always does.
    check_against(run_script(compile_script(
        "dvar int x in 0..10; dvar boolean b; maximize b; subject to { b == (2 * x == 5); }")),
        "OPTIMAL", 0)
    check_against(run_script(compile_script(
        "dvar int x in 0..10; dvar boolean b; minimize b; subject to { b == (2 * x != 5); }")),
        "OPTIMAL", 1)


def test_test_of_a_non_binary_variable_against_one_is_a_comparison():
    # v == 1 with v in 0..5 is a truth of its own, not v's column
    model = ("dvar int v in 0..5; dvar int y in 0..5; maximize v - y;"
             " subject to { (v == 1) || (y >= 4); }")
    best = max(v - y for v, y in itertools.product(range(6), repeat=2) if v == 1 or y >= 4)
    check_against(run_script(compile_script(model)), "OPTIMAL", best)


# ---------------------------------------------------------------------------------------
# Big-M from the columns' own bounds
# ---------------------------------------------------------------------------------------

def big_m_warnings(caplog):
    return [r.getMessage() for r in caplog.records
            if r.levelno == logging.WARNING and r.name == "pemrix.matrix_lowering"
            and r.getMessage().startswith("No finite bound on variable")]


def test_big_m_from_a_bound_row_of_any_coefficient(caplog):
    with caplog.at_level(logging.WARNING, logger="pemrix.matrix_lowering"):
        code = compile_script("dvar float+ x; dvar float+ y; maximize x;"
                              " subject to { x <= 2 || y >= 8; y <= 10; 2*x <= 10000; }")
    assert big_m_warnings(caplog) == []
    check_against(run_script(code), "OPTIMAL", 5000.0)
    # no M of 1000 or 1e6 in the rows: the relaxed row of x <= 2 gets 5000 - 2
    rows = re.search(r"^A_ub_data = \[.*\]$", code, re.M).group(0)
    assert "4998.0" in rows and "1000000.0" not in rows


def test_big_m_without_a_bound_stands_in_and_names_the_variable(caplog):
    with caplog.at_level(logging.WARNING, logger="pemrix.matrix_lowering"):
        code = compile_script("dvar float+ x; dvar float+ y; maximize x;"
                              " subject to { x <= 2 || y >= 8; x <= 2 || y >= 9; y <= 10; }")
    warnings = big_m_warnings(caplog)
    assert len(warnings) == 1, warnings
    assert "'x'" in warnings[0] and "1000000.0" in warnings[0]
    # x is unbounded where y >= 9: the script finds the ray within that piece of the logic.
    result = run_script(code)
    assert result["status"] == "UNBOUNDED", result


JOB_SHOP = """int nJobs = 3; int nMach = 2;
range J = 1..nJobs; range M = 1..nMach;
int dur[J][M] = [[3,2],[2,4],[4,1]];
dvar float+ start[J][M];
dvar float+ makespan;
minimize makespan;
subject to {
  forall(j in J) start[j][2] >= start[j][1] + dur[j][1];
  forall(j in J) makespan >= start[j][2] + dur[j][2];
  forall(m in M, i in J, j in J : i < j)
    start[i][m] + dur[i][m] <= start[j][m] || start[j][m] + dur[j][m] <= start[i][m];
}"""


# Many open bounds make one warning that names the variables as the model writes them, in
# the order of their declaration and index sets (not the order the rows met them).
@pytest.mark.parametrize("model, names", [
    (JOB_SHOP, "variables 'start[1][1]', 'start[1][2]', 'start[2][1]', 'start[2][2]',"
               " 'start[3][1]' and 'start[3][2]' where"),
    ('{string} C = {"Rome", "Oslo"}; dvar float+ load[C]; dvar boolean b[C];'
     " maximize sum(c in C) b[c]; subject to { forall(c in C) b[c] == 1 => load[c] <= 2; }",
     """variables 'load["Rome"]' and 'load["Oslo"]' where"""),
    ("dvar float+ x[1..12]; dvar boolean b[1..12]; maximize sum(i in 1..12) b[i];"
     " subject to { forall(i in 1..12) b[13 - i] == 1 => x[13 - i] <= 2; }",
     "variables 'x[1]', 'x[2]', 'x[3]', 'x[4]', 'x[5]', 'x[6]', 'x[7]', 'x[8]', 'x[9]',"
     " 'x[10]' and 2 more where"),
])
def test_big_m_stand_ins_are_named_in_one_warning(model, names, caplog):
    with caplog.at_level(logging.WARNING, logger="pemrix.matrix_lowering"):
        compile_script(model)
    [warning] = big_m_warnings(caplog)
    assert warning.startswith("No finite bound on " + names), warning
    assert "1000000.0 stands in for each" in warning and "bound these variables" in warning


def test_big_m_stand_in_starts_at_the_known_bound():
    # x >= 1e7 and no upper bound: the stand-in reaches BIG_M_DEFAULT beyond 1e7, so the
    # antecedent can stay true and b = 1 stays feasible.
    check_against(run_script(compile_script(
        "dvar float+ x; dvar boolean b; minimize b; subject to { x >= 2 => b == 1; x >= 1e7; }")),
        "OPTIMAL", 1)


def test_command_line_shows_the_big_m_warning(tmp_path):
    model = tmp_path / "model.mod"
    model.write_text("dvar float+ x; dvar float+ y; maximize y;"
                     " subject to { x <= 2 || y >= 8; y <= 10; }")
    proc = run_program(["solve", str(model)], tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "No finite bound on variable 'x'" in proc.stderr and "1000000.0" in proc.stderr


# ---------------------------------------------------------------------------------------
# Keys and names
# ---------------------------------------------------------------------------------------

def cmp_flags(gen):
    return [n for n in gen.var_names if n.startswith("cmp_flag_")]


def test_equal_comparisons_share_one_column():
    gen, _ = lowered("dvar int x in 0..9; dvar int y in 0..9; dvar boolean b; dvar boolean c;"
                     " dvar boolean d; maximize b + c + d;"
                     " subject to { b == (x + y <= 3); c == (3 >= y + x); d == ((x + y) - 3 <= 0); }")
    assert cmp_flags(gen) == ["cmp_flag_0"]
    assert list(gen._comparison_truth_cache) == [
        ("cmp", "<=", (("x", 1.0), ("y", 1.0)), -3.0)]


def test_comparisons_under_loop_values_get_their_own_columns():
    gen, _ = lowered("dvar int x[1..4] in 0..9; dvar boolean b[1..3]; maximize sum(i in 1..3) b[i];"
                     " subject to { forall(i in 1..3) b[i] == (x[i+1] <= 5);"
                     " forall(i in 1..3) b[i] == (-x[i+1] >= -5); }")
    assert cmp_flags(gen) == ["cmp_flag_0", "cmp_flag_1", "cmp_flag_2"]


def test_auxiliary_names_skip_model_variables():
    model = ("dvar int cmp_flag_0 in 0..5; dvar int implication_flag_c0 in 0..5;"
             " dvar int x in 0..10; dvar boolean b;"
             " maximize cmp_flag_0 + implication_flag_c0 + x + b;"
             " subject to { x >= 5 => cmp_flag_0 <= 2; b == (x <= 3);"
             " (x <= 3) || (implication_flag_c0 <= 1); }")
    gen, code = lowered(model)
    assert gen.var_names.count("cmp_flag_0") == 1 and gen.var_names.count("implication_flag_c0") == 1
    assert gen.var_indices["cmp_flag_0"] == 0 and gen.var_indices["implication_flag_c0"] == 1
    best = max(c + f + x + (x <= 3)
               for c, f, x in itertools.product(range(6), range(6), range(11))
               if (x < 5 or c <= 2) and (x <= 3 or f <= 1))
    check_against(run_script(code), "OPTIMAL", best)


# ---------------------------------------------------------------------------------------
# Named auxiliary columns (model trees that name a column directly)
# ---------------------------------------------------------------------------------------

def aux_model(aux_name, declare_as):
    """aux => x <= 3, aux naming a column directly."""
    aux = {"type": "aux_var", "name": aux_name, "sem_type": "boolean"}
    x_le_3 = {"type": "constraint", "op": "<=", "left": {"type": "name", "value": "x"},
              "right": {"type": "number", "value": 3}}
    decls = [{"type": "dvar", "name": "x", "var_type": "int"}]
    if declare_as:
        decls.append({"type": "dvar", "name": aux_name, "var_type": declare_as})
    return {"declarations": decls,
            "objective": {"type": "maximize", "expression": {"type": "name", "value": "x"}},
            "constraints": [
                {"type": "constraint", "op": "<=", "left": {"type": "name", "value": "x"},
                 "right": {"type": "number", "value": 10}},
                {"type": "implication_constraint", "antecedent": aux, "consequent": x_le_3}]}


def test_aux_var_registers_a_binary_column_or_reads_a_binary_one():
    for declare_as in (None, "boolean"):
        gen = SciPyCSCCodeGenerator(aux_model("q", declare_as), None)
        gen.generate_code()
        pos = gen.var_indices["q"]
        assert gen.bounds[pos] == [0, 1] and gen.integrality[pos] == 1


def test_aux_var_naming_a_continuous_column_is_refused():
    gen = SciPyCSCCodeGenerator(aux_model("z", "float"), None)
    with pytest.raises(SemanticError, match="aux_var 'z' names a column that is not binary"):
        gen.generate_code()


# ---------------------------------------------------------------------------------------
# b == E as an operand is the equivalence, with its own truth: under or and not it ties
# nothing (x never reaches 20 here, so the first operand decides)
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("constraint, holds", [
    ("(b == (x <= 3)) || x >= 20", lambda b, x: b == (x <= 3) or x >= 20),
    ("!(b == (x <= 3)) || x >= 20", lambda b, x: b != (x <= 3) or x >= 20),
    ("((b == (x <= 3)) && x >= 1) || x >= 20", lambda b, x: (b == (x <= 3) and x >= 1) or x >= 20),
    ("!((b == (x <= 3)) && x >= 1)", lambda b, x: not (b == (x <= 3) and x >= 1)),
])
@pytest.mark.parametrize("weight", [10, -10])
def test_equivalence_operand_under_or_and_not(constraint, holds, weight):
    model = (f"dvar int x in 0..10; dvar boolean b; maximize x + {weight} * b;"
             f" subject to {{ {constraint}; }}")
    best = max(x + weight * b for b, x in itertools.product(range(2), range(11)) if holds(b, x))
    check_against(run_script(compile_script(model)), "OPTIMAL", best)


def test_loop_variable_hides_a_boolean_variable_of_its_name():
    # the test i == 1 reads the loop value, not the column of the variable i
    model = ("dvar boolean i; dvar int x[1..3] in 0..5; maximize sum(k in 1..3) x[k] + 3 * i;"
             " subject to { forall(i in 1..3) (i == 1) => x[i] <= 2; }")
    check_against(run_script(compile_script(model)), "OPTIMAL", 2 + 5 + 5 + 3)


# ---------------------------------------------------------------------------------------
# Random boolean trees over comparisons of integer and 0/1 variables (not, and, or,
# implies, ==, != between truths, literals), each required by a switched-on implication
# and solved against the enumeration of every point.
# ---------------------------------------------------------------------------------------

TREE_DOMAINS = {"x": range(0, 4), "y": range(-2, 3), "b": range(2), "c": range(2)}
TREE_SIDES = [("x + y", lambda v: v["x"] + v["y"]), ("x - y", lambda v: v["x"] - v["y"]),
              ("2*x", lambda v: 2 * v["x"]), ("y", lambda v: v["y"]),
              ("x + b", lambda v: v["x"] + v["b"]), ("b + c", lambda v: v["b"] + v["c"])]
TREE_JOINS = {"&&": lambda p, q: p and q, "||": lambda p, q: p or q,
              "=>": lambda p, q: (not p) or q, "==": lambda p, q: p == q,
              "!=": lambda p, q: p != q}


def random_tree(r, depth):
    """(model text, truth as a function of the point)."""
    if depth == 0 or r.random() < 0.3:
        pick = r.random()
        if pick < 0.65:
            (text, side), op, k = r.choice(TREE_SIDES), r.choice(list(OPS)), r.randint(-3, 4)
            return f"({text} {op} {k})", lambda v, s=side, o=OPS[op], k=k: o(s(v), k)
        if pick < 0.85:
            n = r.choice("bc")
            return n, lambda v, n=n: v[n] == 1
        value = r.random() < 0.5
        return ("true" if value else "false"), lambda v, t=value: t
    if r.random() < 0.2:
        text, f = random_tree(r, depth - 1)
        return f"!({text})", lambda v, f=f: not f(v)
    join = r.choice(list(TREE_JOINS))
    (t1, f1), (t2, f2) = random_tree(r, depth - 1), random_tree(r, depth - 1)
    return f"(({t1}) {join} ({t2}))", lambda v, a=f1, b=f2, j=TREE_JOINS[join]: j(a(v), b(v))


@pytest.mark.parametrize("seed", range(40))
def test_random_boolean_tree_matches_enumeration(seed):
    r = random.Random(seed)
    text, holds = random_tree(r, 3)
    weights = {n: r.randint(-3, 3) for n in TREE_DOMAINS}
    maximize = r.random() < 0.5
    model = ("dvar int x in 0..3; dvar int y in -2..2; dvar boolean b; dvar boolean c;"
             " dvar boolean on; " + ("maximize " if maximize else "minimize ")
             + " + ".join(f"{w}*{n}" for n, w in weights.items())
             + f"; subject to {{ on == 1; on == 1 => ({text}); }}")
    values = [sum(weights[n] * v for n, v in zip(TREE_DOMAINS, point))
              for point in itertools.product(*TREE_DOMAINS.values())
              if holds(dict(zip(TREE_DOMAINS, point)))]
    want = (("OPTIMAL", max(values) if maximize else min(values)) if values
            else ("INFEASIBLE", None))
    check_against(run_script(compile_script(model)), *want)
