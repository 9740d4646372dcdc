"""Models that use the parser's constructs, compiled with the sparse back end and solved;
each optimum is worked out by hand in its comment. A wrong tree (a lost filter, a
swapped key, a mis-bound decision expression) shows as a wrong optimum."""

import contextlib
import io

import pytest

pytest.importorskip("scipy.optimize")

from tests.end_to_end_support import compile_unless_refused  # noqa: E402

CASES = [
    (
        "tuple_set_flow",
        # ship 8 from s to t: via m costs 2 per unit (capacity 10), direct costs 3 -> 16
        """tuple arc { string f; string t; float cap; float cost; }
        {arc} A = ...; {string} N = ...; float supply[N] = ...;
        dvar float+ x[A];
        minimize sum(a in A) a.cost * x[a];
        subject to {
          forall(a in A) x[a] <= a.cap;
          forall(n in N) sum(a in A : a.f == n) x[a] - sum(a in A : a.t == n) x[a] == supply[n];
        }""",
        """A = {<"s","m",10,1>, <"m","t",10,1>, <"s","t",5,3>};
        N = {"s","m","t"}; supply = [8, 0, -8];""",
        16.0,
    ),
    (
        "tuple_patterns",
        # the flow model above written with <i, j> patterns: 16
        """tuple arc { string f; string t; } {arc} A = ...; {string} N = ...;
        float cost[A] = ...; float supply[N] = ...;
        dvar float+ x[A];
        minimize sum(<i, j> in A) cost[<i, j>] * x[<i, j>];
        subject to {
          forall(n in N)
            sum(<i, j> in A : i == n) x[<i, j>] - sum(<i, j> in A : j == n) x[<i, j>] == supply[n];
          forall(<i, j> in A) cap[i, j]: x[<i, j>] <= 10;
        }""",
        """A = {<"s", "m">, <"m", "t">, <"s", "t">}; N = {"s", "m", "t"};
        cost = [1, 1, 3]; supply = [8, 0, -8];""",
        16.0,
    ),
    (
        "dexpr_bounds_chain",
        # 5 <= x1 + x2 + x3, costs 3, 1, 2, each x in [0, 4]: x2 = 4, x3 = 1 -> 6
        """range R = 1..3; float c[R] = [3, 1, 2];
        dvar float x[R] in 0..4;
        dexpr float cost = sum(i in R) c[i] * x[i];
        dexpr float tot[i in R] = x[i] + 0;
        minimize cost;
        subject to { 5 <= sum(i in R) tot[i] <= 9; }""",
        None,
        6.0,
    ),
    (
        "keyed_array",
        # p[a] = 3 with y[a] <= 0.5, p[b] = 2 with y[b] <= 1 -> 3.5 (swapped keys give 4)
        """{string} S = ...; float p[S] = ...; dvar float+ y[S] in 0..1;
        maximize sum(s in S) p[s] * y[s];
        subject to { y["a"] <= 0.5; }""",
        'S = {"a", "b"}; p = #["b": 2, "a": 3]#;',
        3.5,
    ),
    (
        "inline_tuple_set",
        # (1 + 2) + (3 + 4)
        """tuple t { int a; int b; } {t} T = {<1, 2>, <3, 4>};
        dvar float+ z[T] in 0..1;
        maximize sum(q in T) (q.a + q.b) * z[q];""",
        None,
        10.0,
    ),
    (
        "tuple_array",
        # (10 - 1) * 2 + (10 - 4) * 3
        """tuple info { float cap; float cost; } {string} S = ...; info I[S] = ...;
        dvar float+ y[S];
        maximize sum(s in S) (10 - I[s].cost) * y[s];
        subject to { forall(s in S) y[s] <= I[s].cap; }""",
        'S = {"a", "b"}; I = [<2, 1>, <3, 4>];',
        36.0,
    ),
    (
        "range_from_data",
        # v[2] + v[3] + v[4] / 2 with v = 1, 2, 3
        """range R = ...; float v[R] = ...; dvar float+ x[R] in 0..1;
        maximize sum(i in R) v[i] * x[i];
        subject to { x[4] <= 0.5; }""",
        "R = 2..4; v = [1, 2, 3];",
        4.5,
    ),
    (
        "inline_matrix_with_filter",
        # off-diagonal entries 2 + 3
        """float c[1..2][1..2] = [[1, 2], [3, 4]]; dvar float+ x[1..2][1..2] in 0..1;
        maximize sum(i in 1..2, j in 1..2 : i != j) c[i][j] * x[i][j];""",
        None,
        5.0,
    ),
    (
        "conditional_and_minl",
        # n = 3 > 2, so x <= minl(4, 3) = 3
        """int n = 3; dvar float x in 0..10; maximize x;
        subject to { x <= (n > 2 ? minl(4, n) : 1); }""",
        None,
        3.0,
    ),
    (
        "tuple_literal_index",
        # x[<s,m>] <= 1, x[<m,t>] <= 5
        """tuple arc { string f; string t; } {arc} A = ...; dvar float+ x[A] in 0..5;
        maximize sum(a in A) x[a]; subject to { x[<"s", "m">] <= 1; }""",
        'A = {<"s", "m">, <"m", "t">};',
        6.0,
    ),
    (
        "field_index",
        # y[<1,2>] <= 2 * 0.5 + 1, y[<2,3>] <= 2 * 1 + 1
        """tuple arc { int f; int t; } {arc} A = ...;
        dvar float+ out[1..3] in 0..1; dvar float+ y[A] in 0..10;
        maximize sum(a in A) y[a];
        subject to { forall(a in A) y[a] <= 2 * out[a.f] + out[a.t]; out[1] <= 0.5; }""",
        "A = {<1, 2>, <2, 3>};",
        5.0,
    ),
    (
        "set_by_range_rows",
        # 1 + 2 + 3 + 4 / 2
        """{string} S = ...; range R = 1..2; float c[S][R] = ...; dvar float+ x[S][R] in 0..1;
        maximize sum(s in S, r in R) c[s][r] * x[s][r]; subject to { x["b"][2] <= 0.5; }""",
        'S = {"a", "b"}; c = [[1, 2], [3, 4]];',
        8.0,
    ),
    (
        "set_by_set_keyed",
        # every entry but c[a][v] = 2: 1 + 3 + 4
        """{string} S = ...; {string} T = ...; float c[S][T] = ...; dvar float+ x[S][T] in 0..1;
        maximize sum(s in S, t in T) c[s][t] * x[s][t]; subject to { x["a"]["v"] <= 0; }""",
        'S = {"a", "b"}; T = {"u", "v"};\n'
        'c = #["b": #["u": 3, "v": 4]#, "a": #["u": 1, "v": 2]#]#;',
        8.0,
    ),
    (
        "tuple_set_parameter_as_list",
        # w follows the order of P: 3 + 5 / 2
        """tuple p { int a; } {p} P = ...; float w[P] = ...; dvar float+ x[P] in 0..1;
        maximize sum(q in P) w[q] * x[q]; subject to { x[<2>] <= 0.5; }""",
        "w = [3, 5]; P = {<1>, <2>};",
        5.5,
    ),
    (
        "tuple_set_parameter_keyed",
        """tuple p { int a; string b; } {p} P = ...; float w[P] = ...; dvar float+ x[P] in 0..1;
        maximize sum(q in P) w[q] * x[q]; subject to { x[<2, "y">] <= 0.5; }""",
        'P = {<1, "x">, <2, "y">}; w = #[<2, "y">: 5, <1, "x">: 3]#;',
        5.5,
    ),
    (
        "integer_set_index",
        """{int} K = ...; float v[K] = ...; dvar float+ x[K] in 0..1;
        maximize sum(k in K) v[k] * x[k]; subject to { x[7] <= 0.5; }""",
        "K = {3, 7}; v = [1, 2];",
        2.0,
    ),
    (
        "nested_forall_blocks",
        # row i holds i in the columns j >= i: 1 * 3 + 2 * 2 + 3 * 1
        """range R = 1..3; dvar float+ x[R][R];
        maximize sum(i in R, j in R) x[i][j];
        subject to {
          forall(i in R) {
            forall(j in R : j >= i) { x[i][j] <= i; }
            forall(j in R : j < i) x[i][j] <= 0;
          }
        }""",
        None,
        10.0,
    ),
    (
        "max_aggregate",
        """range R = 1..3; float c[R] = [1, 5, 2]; dvar float x in 0..100;
        minimize x; subject to { x >= max(i in R) c[i]; }""",
        None,
        5.0,
    ),
    (
        "parameter_computed_from_data",
        # n = 2: m = 4, R = 1..4; one unit of x, best on c[4] = 4
        """int n = ...; int m = n * 2; range R = 1..m; float c[R] = ...;
        float tot = sum(i in R) c[i];
        dvar float+ x[R] in 0..1;
        maximize sum(i in R) c[i] * x[i];
        subject to { sum(i in R) x[i] <= m / 4; x[m] <= tot; }""",
        "n = 2; c = [1, 2, 3, 4];",
        4.0,
    ),
    (
        "implication",
        # b = 1, x = 10 gives 7; b = 0 forces x < 2
        """dvar boolean b; dvar float+ x in 0..10;
        maximize x - 3 * b;
        subject to { x >= 2 => b == 1; }""",
        None,
        7.0,
    ),
    (
        "disjunction",
        """dvar float x in 0..10; minimize x; subject to { x <= 2 || x >= 8; x >= 3; }""",
        None,
        8.0,
    ),
    (
        "disequality",
        """dvar int x in 0..3; maximize x; subject to { x != 3; }""",
        None,
        2.0,
    ),
    (
        "negation",
        """dvar int x in 0..3; maximize x; subject to { !(x >= 3); }""",
        None,
        2.0,
    ),
]


# Models the sparse back end refuses by design, with the text of the refusal: aggregates
# other than sum are outside the language it compiles.
EXPECTED_REFUSALS = {
    "max_aggregate": r"max\(i in R\) c\[i\] is not supported by the SciPy code generator",
}


def solve(case_id, model, data):
    code = compile_unless_refused(EXPECTED_REFUSALS, case_id, model, data)
    if code is None:
        return None
    ns = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(code, ns)
    return ns["results_container"]["scipy_output"]


@pytest.mark.parametrize("case_id, model, data, optimum", CASES, ids=[c[0] for c in CASES])
def test_optimum(case_id, model, data, optimum):
    result = solve(case_id, model, data)
    if result is None:
        return
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-6)
