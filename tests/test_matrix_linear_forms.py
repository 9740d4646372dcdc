"""Linear forms that mix sums with loop-dependent ranges and constant factors, solved."""

import pytest

from pemrix.fault_notes import SemanticError
from pemrix.pemrix_core import OPLCompiler


def solve_text(model, data=""):
    _, code, _ = OPLCompiler().compile_model(model, data, solver="scipy")
    ns = {"results_container": {}}
    exec(code, ns)
    return ns["results_container"]["scipy_output"]


# Each optimum is worked out by hand from the model in the same row.
SOLVED = [
    # sum_{j>=i} x_j >= i for every i: x_4 = 4 carries every row.
    ("""int n = 4; dvar float+ x[1..n]; minimize sum(i in 1..n) x[i];
        subject to { forall(i in 1..n) (sum(j in i..n) x[j]) >= i; }""", 4.0),
    # Upper triangle of a 3x3 grid of [0, 1] variables has six cells.
    ("""int n = 3; dvar float+ x[1..n][1..n]; maximize sum(i in 1..n, j in i..n) x[i][j];
        subject to { forall(i in 1..n, j in 1..n) x[i][j] <= 1; }""", 6.0),
    # 2 * sum >= 6  ->  sum >= 3
    ("""dvar float+ x[1..3]; minimize sum(i in 1..3) x[i];
        subject to { 2 * sum(i in 1..3) x[i] >= 6; }""", 3.0),
    # sum / 2 >= 3  ->  sum >= 6
    ("""dvar float+ x[1..3]; minimize sum(i in 1..3) x[i];
        subject to { sum(i in 1..3) x[i] / 2 >= 3; }""", 6.0),
    # k * sum + 1 == 9 with k = 2  ->  sum == 4
    ("""float k = 2; dvar float+ x[1..3]; maximize sum(i in 1..3) x[i];
        subject to { k * sum(i in 1..3) x[i] + 1 == 9; }""", 4.0),
    # the objective alone scaled: 3 * sum at sum = 2, and sum / 4 at sum = 8
    ("""dvar float+ x[1..2]; maximize 3 * sum(i in 1..2) x[i];
        subject to { forall(i in 1..2) x[i] <= 1; }""", 6.0),
    ("""dvar float+ x[1..2]; minimize sum(i in 1..2) x[i] / 4;
        subject to { forall(i in 1..2) x[i] >= 4; }""", 2.0),
    # 2 * (x1 + x2 + x3) + 1 at x = (3, 0, 0)
    ("""dvar float+ x[1..3]; minimize 2 * sum(i in 1..3) x[i] + 1;
        subject to { sum(i in 1..3) x[i] >= 3; }""", 7.0),
    # the sum's i hides the forall's i in its body only: x1 + x2 + x3 >= 1 and >= 2
    ("""dvar float+ x[1..3]; minimize sum(i in 1..3) x[i];
        subject to { forall(i in 1..2) sum(i in 1..3) x[i] >= i; }""", 2.0),
    # a name bound twice reads the later loop: 2 x3 + 2 x4 >= 4, cheapest at x3 = 2
    ("""dvar float+ x[1..4]; minimize sum(i in 1..4) i * x[i];
        subject to { sum(i in 1..2, i in 3..4) x[i] >= 4; }""", 6.0),
    # a body reading the forall's variable, a scalar and index arithmetic:
    # sum_j (2 x[i][j] - x[i][4-j]) = sum_j x[i][j] >= i in row i
    ("""int c = 2; dvar float+ x[1..3][1..3]; minimize sum(i in 1..3, j in 1..3) x[i][j];
        subject to { forall(i in 1..3) sum(j in 1..3) (c * x[i][j] - x[i][4 - j]) + i >= 2 * i; }""",
     6.0),
    # nested foralls: the inner row reads the outer i, a scalar and j - 1; with x[i][1] = 0,
    # x[i][0] <= 3i - 1 and x[i][2] <= 3i - 2 give 3 + 9
    ("""int c = 3; dvar float+ x[1..2][0..2]; maximize sum(i in 1..2, j in 0..2) x[i][j];
        subject to { forall(i in 1..2) forall(j in 1..2) x[i][j] + x[i][j - 1] <= c * i - j; }""",
     12.0),
    # rows over text elements next to a logical one in the same forall: y = (2, 5), on = 0
    ("""{string} P = {"a", "b"}; float cap[P] = [2, 5]; dvar float+ y[P]; dvar boolean on[P];
        maximize sum(p in P) y[p];
        subject to { forall(p in P) { y[p] <= cap[p]; on[p] == 1 => y[p] <= 1; y[p] >= 0; } }""",
     7.0),
    # two sets of the same texts in other orders: loops over one read data and columns keyed
    # by the other, in sums and in rows, so y = w and the cost is 1 + 4 + 9 (z = 0 costs nothing)
    ("""{string} P = {"a", "b", "c"}; {string} Q = {"c", "a", "b"}; float w[P] = [1, 2, 3];
        float v[Q] = [3, 1, 2]; dvar float+ y[P]; dvar float+ z[Q];
        minimize sum(q in Q) w[q] * y[q] + sum(p in P) (v[p] - w[p] + 1) * z[p];
        subject to { forall(q in Q) y[q] >= v[q]; forall(p in P, q in Q) z[q] <= w[p]; }""",
     14.0),
    # stock balance over text products and periods, with stock[p][t - 1] reaching the
    # period-0 column: period 2 holds 2 of 3 demanded, so one b (cheaper to hold) is made
    # early: 1 * 3 + 2 * 4 + 0.25
    ("""{string} P = {"a", "b"}; int T = 3; range R = 1..T;
        float d[P][R] = [[1, 2, 0], [0, 1, 3]]; float cost[P] = [1, 2]; float hold[P] = [0.5, 0.25];
        float cap[R] = [3, 2, 3]; dvar float+ make[P][R]; dvar float+ stock[P][0..T];
        minimize sum(p in P, t in R) (cost[p] * make[p][t] + hold[p] * stock[p][t]);
        subject to {
          forall(p in P) stock[p][0] == 0;
          forall(p in P, t in R) stock[p][t - 1] + make[p][t] - stock[p][t] == d[p][t];
          forall(t in R) sum(p in P) make[p][t] <= cap[t]; }""", 11.25),
    # negation, division and integer arithmetic on the loop variable: x[i] >= 8 - 2i
    ("""dvar float+ x[0..4]; minimize sum(i in 1..3) x[i];
        subject to { forall(i in 1..3) -x[i] / -2 + 0 * x[1 + i] >= (i - 4) * -1; }""", 12.0),
    # int and float data in one row: (k + f) x >= k * k + f gives x = (1.8, 7 / 3)
    ("""int k[1..2] = [2, 3]; float f[1..2] = [0.5, 1.5]; dvar float+ x[1..2];
        minimize sum(i in 1..2) x[i];
        subject to { forall(i in 1..2) k[i] * x[i] + f[i] * x[i] >= k[i] * k[i] + f[i]; }""",
     1.8 + 7 / 3),
    # data over a set of integers, read at x's own index: counted up from 3, out of order
    # and with a gap, each w[s] * s summed
    *((f"""{{int}} S = {{{elements}}}; float w[S] = [1, 2, 3]; dvar float+ x[S];
        minimize sum(s in S) w[s] * x[s]; subject to {{ forall(s in S) x[s] >= s; }}""", optimum)
      for elements, optimum in [("3, 4, 5", 26.0), ("5, 3, 4", 23.0), ("1, 3, 4", 19.0)]),
    # a scalar variable in every term adds up: 6 - 3y + 1.5y is least at y = 2
    ("""dvar float+ x[1..3]; dvar float+ y; minimize sum(i in 1..3) (x[i] + y / 2);
        subject to { forall(i in 1..3) x[i] + y >= 2; }""", 3.0),
    # loops over floats: as factors (0.5 x + 1.5 x >= 4) and as indices (x[f] >= 3 / f)
    ("""{float} F = {0.5, 1.5}; dvar float+ x; minimize x;
        subject to { sum(f in F) f * x >= 4; }""", 2.0),
    ("""{float} F = {0.5, 1.5}; dvar float+ x[F]; minimize sum(f in F) x[f];
        subject to { forall(f in F) f * x[f] >= 3; }""", 8.0),
]


@pytest.mark.parametrize("model, optimum", SOLVED)
def test_linear_forms_solve_to_their_optimum(model, optimum):
    result = solve_text(model)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(optimum)


def test_product_of_variable_sums_in_the_objective_is_refused():
    model = """dvar float+ x[1..2]; minimize sum(i in 1..2) x[i] * sum(i in 1..2) x[i];
               subject to { x[1] >= 1; }"""
    with pytest.raises(SemanticError):
        solve_text(model)


@pytest.mark.parametrize("constraint", [
    "sum(i in 1..3) x[i] * sum(i in 1..3) x[i] >= 3",
    "sum(i in 1..3) x[i] * y >= 3",
    "y / sum(i in 1..3) x[i] >= 3",
])
def test_products_of_variable_sums_are_refused(constraint):
    model = f"""dvar float+ x[1..3]; dvar float+ y; minimize y;
                subject to {{ {constraint}; }}"""
    with pytest.raises(SemanticError):
        solve_text(model)


@pytest.mark.parametrize("model", [
    """dvar float+ x[1..3];
       minimize sum(j in 1..4) x[j]; subject to { x[1] >= 1; }""",
    """dvar float+ x[1..3]; minimize x[1];
       subject to { forall(i in 1..2) sum(j in i..i + 2) x[j] >= 1; }""",
    """dvar float+ x[1..3]; minimize x[1];
       subject to { sum(j in 1..4) x[j] >= 1; }""",
])
def test_sum_term_outside_the_domain_is_an_error_at_its_line(model):
    with pytest.raises(SemanticError) as err:
        solve_text(model)
    assert "(Line 2)" in str(err.value)
    assert "Index [4] for 'x' is out of declared domain (4 not in [1..3])" in str(err.value)


@pytest.mark.parametrize("model, message", [
    ("""dvar float+ x[1..3]; minimize sum(i in 1..3) x[i];
        subject to { forall(i in 1..3) x[i + 1] >= 1; }""",
     "Index [4] for 'x' is out of declared domain (4 not in [1..3])"),
    ("""float w[1..2] = [1, infinity]; dvar float+ x[1..2]; minimize sum(i in 1..2) x[i];
        subject to { forall(i in 1..2) w[i] * x[i] >= 1; }""",
     "Constraint has an infinite coefficient (inf)"),
    ('''{string} P = {"a"}; dvar float+ s[P][1..2]; minimize sum(p in P, t in 1..2) s[p][t];
        subject to { forall(p in P, t in 1..2) s[p][t - 1] >= 1; }''',
     "Index ['a', 0] for 's' is out of declared domain (0 not in [1..2])"),
    ('''{string} P = {"a"}; float d[P][1..2] = [[1, 2]]; dvar float+ x[P][1..2]; minimize x["a"][1];
        subject to { forall(p in P, t in 1..2) x[p][t] >= d[p][t - 1]; }''',
     "Index ['a', 0] of 'd' is out of declared domain (0 not in [1..2])"),
])
def test_forall_row_fault_is_an_error_at_its_line(model, message):
    with pytest.raises(SemanticError) as err:
        solve_text(model)
    assert "(Line 2)" in str(err.value)
    assert message in str(err.value)


@pytest.mark.parametrize("objective, row", [
    ("sum(p in P) w[p] * y[p]", "y[p] >= 1"),
    ("sum(p in P) y[p]", "w[p] * y[p] >= 1"),
])
def test_text_index_outside_the_data_is_an_error_at_its_line(objective, row):
    model = f"""{{string}} P = {{"a", "b"}}; {{string}} Q = {{"a"}}; float w[Q] = [1];
        dvar float+ y[P]; minimize {objective}; subject to {{ forall(p in P) {row}; }}"""
    with pytest.raises(SemanticError) as err:
        solve_text(model)
    assert "(Line 2)" in str(err.value)
    assert "Index ['b'] of 'w' is out of declared domain (b not in ['a'])" in str(err.value)
