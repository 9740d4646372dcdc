"""The access plans only make the sparse back end faster: with them switched off
(PEMRIX_ACCESS_PLANS=off) every indexed name takes the general path, and each model must
give the same script byte for byte, or be refused with the same text.

The models: the examples, the files under tests/, the end-to-end tables, random models of
the supported language and the benchmark instances at 1e4 nonzeros.
"""

import pytest

from tests import test_scripts_unchanged as recorded
from tests.end_to_end_support import compile_script
from tests.random_models import random_model

SWITCH = "PEMRIX_ACCESS_PLANS"


def _table_cases():
    import tests.test_end_to_end_logical as logical
    import tests.test_end_to_end_models as models

    for table in (models.BOUND_CASES, models.EXPRESSION_CASES, models.STRICT_CASES):
        for row in table:
            yield row[0], row[1], None
    for row in models.DATA_FORM_CASES:
        yield row[0], row[1], row[2]
    for row in logical.CASES:
        yield row[0], row[1], None


def _random_cases():
    from tests.test_end_to_end_random import random_case, random_integer_program, random_network

    for seed in range(60):
        model = random_model(seed)
        yield f"random-{seed}", model.text, model.dat
    for seed in range(20):
        yield (f"random-lp-{seed}", *random_case(seed)[:2])
        network = random_network(seed)
        if network is not None:
            yield (f"random-network-{seed}", *network[:2])
        yield f"random-ip-{seed}", random_integer_program(seed)[0], None


# Rows on one column in foralls, which the walk before the columns and the rows' pass both
# read by the column's position where the switch is on: every index form beside a number
# or a loop, loops that bind a name twice, indices outside the declaration, a set whose
# integers are out of order, and bounds from the data (a signed zero among them). The
# logical rows size their M from the bounds found, so those show in the script too.
SINGLE_COLUMN_ROWS = [
    ("literals-and-loops",
     "range I = 1..3; range J = 1..2; dvar float x[I][J]; dvar boolean b[I];"
     " maximize sum(i in I, j in J) x[i][j] - sum(i in I) b[i];"
     " subject to { forall(i in I) x[i][2] <= 3; forall(j in J) x[1][j] >= -1;"
     " forall(i in I, j in J) x[i][j] <= i + j; forall(i in I) 5 >= x[i][1];"
     " forall(i in I) -2 <= x[i][2]; forall(i in I) x[i][1] == 2;"
     " forall(i in I) b[i] == 1 => x[i][2] >= 1; forall(i in I) b[i] == 0 => x[i][2] <= 0; }",
     None),
    ("the-loop-bound-last",
     "dvar float x[1..4]; dvar boolean b;"
     " maximize sum(i in 1..4) x[i] - b;"
     " subject to { forall(i in 1..2, i in 1..4) x[i] <= i; forall(i in 1..4) forall(i in 2..3)"
     " x[i] <= 2 * i; forall(i in 1..2, i in 3..4) x[i] >= 1; forall(i in 1..2) x[i] >= -1;"
     " b == 0 => x[3] + x[4] <= 1; b == 1 => x[1] + x[3] >= 3; }",
     None),
    ("outside-the-block",
     "dvar float x[2..4]; maximize sum(i in 2..4) x[i];"
     " subject to { forall(i in 1..5) x[i] <= 7; }",
     None),
    ("a-set-out-of-order",
     "{int} S = {3, 1, 2}; dvar float x[S]; dvar boolean b;"
     " maximize sum(i in S) x[i] - b;"
     " subject to { forall(i in 1..3) x[i] <= i; b == 0 => x[1] <= 0.5; }",
     None),
    ("bounds-in-the-data",
     "range I = 1..4; float u[I] = ...; int l[I] = ...; float k = ...;"
     " dvar float x[I]; dvar boolean b[I];"
     " maximize sum(i in I) (x[i] - b[i]);"
     " subject to { forall(i in I) x[i] <= u[i]; forall(i in I) x[i] >= l[i];"
     " forall(i in I) x[i] <= k * u[i] + 1; forall(i in I) x[i] >= x[i] - 1;"
     " forall(i in I) b[i] == 0 => x[i] <= l[i]; }",
     "u = [2.5, -0.0, 1e10, 3]; l = [-1, -3, 0, 2]; k = 2;"),
    ("declared-domains",
     "range I = 1..3; dvar float x[I] in -1..4; dvar int y[I][1..2] in 0..5; dvar boolean b[I];"
     " maximize sum(i in I) (x[i] + y[i][1] - b[i]);"
     " subject to { forall(i in I) b[i] == 1 => x[i] + y[i][2] >= 3; }",
     None),
]


# The rows that the walk before the first big-M reads, which it reads through the plans
# where the switch is on: rows of foralls over ranges and sets of texts, names of an outer
# forall and of the data, a loop that binds a name twice, strict and equality rows, rows
# the plans do not read (a sum, a filter, a domain that depends on a loop), and rows that
# bound nothing (!=, a comparison inside). The M values show the bounds found.
WALK_ROWS = [
    ("walk-over-ranges",
     "range I = 1..3; range J = 1..2; float u[I] = ...; int k = ...;"
     " dvar float x[I][J]; dvar int y[I] in -4..9; dvar boolean b[I];"
     " maximize sum(i in I, j in J) x[i][j] + sum(i in I) (y[i] - b[i]);"
     " subject to { forall(i in I, j in J) 2 * x[i][j] - y[i] <= u[i] + k;"
     " forall(i in I) forall(j in J) x[i][j] + 0.5 * y[i] >= -u[i] - j;"
     " forall(i in I, i in J) -x[i][1] <= 3 * i; forall(i in I) -y[i] < 3 * i;"
     " forall(i in I) x[i][2] == y[i] - 1;"
     " forall(i in I) sum(j in J) x[i][j] <= 20;"
     " forall(i in I: i >= 2) x[i][1] - y[i] >= -7;"
     " forall(i in J) forall(j in 1..i) x[i][j] <= 8 + j;"
     " forall(i in I) x[i][1] != 5; forall(i in I) x[i][2] <= 9 - (y[i] >= 2);"
     " forall(i in I) b[i] == 1 => x[i][1] + x[i][2] >= 1;"
     " forall(i in I) (y[i] >= 2) + (x[i][1] <= 1) >= 1; }",
     "u = [1.5, 4, -0.0]; k = 3;"),
    ("walk-over-texts",
     "{string} S = ...; float cap[S] = ...; dvar float+ x[S]; dvar float+ y[S];"
     " dvar boolean open[S];"
     " maximize sum(s in S) (x[s] + y[s] - open[s]);"
     " subject to { forall(s in S) x[s] + y[s] <= cap[s]; forall(s in S) x[s] - 2 * y[s] >= -1;"
     " forall(s in S) open[s] == 0 => x[s] <= 0; forall(s in S) x[s] >= 1 => y[s] <= 2; }",
     'S = {"a", "b_c", "d"}; cap = [3, 7.25, 0];'),
]

# Variables over sets of records and the fields of the records that loops hold, which the
# plans read by the record and by the field's place: bounds, costs and filtered sums from
# fields of both number types, records of another set (one that is no element among them),
# elements that differ only in the sign of a zero, fields as subscripts (a text, an integral
# float, one that is not), and fields that are no number where a number belongs.
RECORD_ROWS = [
    ("records-and-fields",
     "tuple Arc { string from; string to; int cost; float cap; }"
     " {string} N = ...; {Arc} Arcs = ...; {Arc} Extra = ...; float w[N] = ...;"
     " dvar float+ f[a in Arcs] in 0..a.cap; dvar float+ s[N];"
     " minimize sum(a in Arcs) a.cost * f[a] + sum(a in Arcs) (a.cap - 1) * f[a] / 4"
     " + sum(n in N) s[n];"
     " subject to { forall(n in N) sum(a in Arcs : a.from == n) f[a]"
     " - sum(a in Arcs : a.to == n) f[a] + s[n] >= w[n];"
     " forall(a in Arcs) f[a] <= 2 * a.cost + a.cap; forall(a in Arcs) -a.cost <= f[a];"
     " forall(e in Extra : e.cost <= 3) f[e] >= e.cost - 1; }",
     'N = {"a", "b", "c"}; w = [1, -2, 0.5];'
     ' Arcs = {<"a", "b", 3, 2.5> <"b", "c", -1, 4> <"a", "c", 2, 0>};'
     ' Extra = {<"a", "c", 2, 0> <"b", "c", -1, 4>};'),
    ("a-record-outside-the-set",
     "tuple Arc { string from; string to; int cost; float cap; }"
     " {Arc} Arcs = ...; {Arc} Extra = ...; dvar float+ f[Arcs];"
     " minimize sum(a in Arcs) f[a]; subject to { forall(e in Extra) f[e] <= e.cap; }",
     'Arcs = {<"a", "b", 3, 2.5>}; Extra = {<"a", "b", 3, 2.5> <"a", "c", 1, 1>};'),
    ("signed-zeros",
     "tuple P { float v; int k; } {P} Ps = ...; {P} Qs = ...; dvar float f[Ps] in -1..1;"
     " maximize sum(p in Ps) (p.k + p.v) * f[p];"
     " subject to { forall(p in Ps) f[p] <= p.k / 4 + p.v; forall(q in Qs) f[q] <= 0.75; }",
     "Ps = {<0.0, 1> <-0.0, 1> <-0.0, 2>}; Qs = {<0.0, 2> <-0.0, 1>};"),
    ("fields-as-subscripts",
     "tuple E { string name; int j; float w; } {E} Es = ...; {string} S = ...;"
     " dvar float+ x[1..4]; dvar float+ y[S];"
     " maximize sum(e in Es) (x[e.j] + y[e.name]);"
     " subject to { forall(e in Es) x[e.j] + y[e.name] <= e.w; forall(e in Es) x[e.j] <= e.j;"
     " sum(e in Es) x[e.j + 1] <= 9; forall(e in Es) x[5 - e.j] >= e.w - 4; }",
     'S = {"p", "q"}; Es = {<"p", 1, 2.0> <"q", 3, 4> <"p", 2, 3.0>};'),
    ("a-field-outside-the-range",
     "tuple E { string name; int j; } {E} Es = ...; dvar float+ x[1..2];"
     " maximize sum(e in Es) x[e.j]; subject to { }",
     'Es = {<"p", 1> <"q", 3>};'),
    ("a-text-field-as-a-number",
     "tuple E { string name; float w; } {E} Es = ...; dvar float+ y[Es] in 0..1;"
     " maximize sum(e in Es) e.name * y[e]; subject to { }",
     'Es = {<"a", 1>};'),
    ("a-text-field-in-a-row",
     "tuple E { string name; float w; } {E} Es = ...; dvar float+ y[Es];"
     " maximize sum(e in Es) y[e]; subject to { forall(e in Es) y[e] <= e.name; }",
     'Es = {<"a", 1>};'),
]

# A variable's declared bounds over a set of records, in a model of more columns than the
# size from which such rows are kept as the columns' bounds alone (kBoundRowsUpTo,
# 10,000): the plans find each element's column by its place and evaluate only the other
# side. Sides of every form the plans read (numbers, fields, a parameter, expressions, data
# indexed by the element), a few elements whose sides are crossed, fractional for an
# integer column, past the solver's infinity or huge integers, a text where a number
# belongs, and a variable of two indices, which they leave to the general path.
N_LARGE = 10_001
LARGE_HEAD = ("tuple Arc { int id; float lo; float cap; int k; string s; } {Arc} A = ...;"
              " float u[A] = ...; float w = ...;")


def _large_data(lo, cap, k):
    rows = " ".join(f'<{i} {lo(i)!r} {cap(i)!r} {k(i)} "s{i}">' for i in range(N_LARGE))
    return ("A = {" + rows + "};\nu = [" + ", ".join(repr(cap(i) / 2) for i in range(N_LARGE))
            + "];\nw = 2.5;\n")


_ODD = {3: 1e30, 5: -0.0, 7: -2.0, 11: 0.25}
LARGE_DATA = _large_data(lambda i: -0.0 if i == 2 else -float(i % 3) + 0.5 * (i % 2),
                         lambda i: _ODD.get(i, 0.5 * (i % 4) + 1),
                         lambda i: {1: 2**62, 4: 2**63 - 1, 6: -5}.get(i, i % 9))
LARGE_DECLARED_BOUNDS = [
    (f"large-declared-{name}", LARGE_HEAD + " " + model + " subject to { " + rows + " }",
     LARGE_DATA)
    for name, model, rows in [
        ("nonnegative-under-fields",
         "dvar float+ f[a in A] in 0..a.cap; minimize sum(a in A) a.lo * f[a];", ""),
        ("floats-between-fields",
         "dvar float f[a in A] in a.lo..a.cap; maximize sum(a in A) f[a];", ""),
        ("integers-between-fields",
         "dvar int z[a in A] in a.lo..a.cap; maximize sum(a in A) z[a];", ""),
        ("integers-up-to-huge-integers",
         "dvar int+ z[a in A] in -2..a.k; maximize sum(a in A) z[a];", ""),
        ("expressions-of-fields-and-a-parameter",
         "dvar float f[a in A] in -w..w * a.cap + a.lo; maximize sum(a in A) f[a];", ""),
        ("data-indexed-by-the-element",
         "dvar float f[a in A] in a.k..u[a]; minimize sum(a in A) f[a];", ""),
        ("a-text-field",
         "dvar float f[a in A] in 0..a.s; maximize sum(a in A) f[a];", ""),
        ("rows-of-the-model-beside",
         "dvar float+ f[a in A] in 0..a.cap; maximize sum(a in A) f[a];",
         "forall(a in A : a.id <= 2) f[a] <= 0.25; forall(a in A) f[a] >= a.lo - 1;"),
        ("two-indices",
         "dvar float x[a in A][j in 1..2] in 0..j * a.cap; maximize sum(a in A) x[a][1];", ""),
    ]
]

# The recorded scripts' models (files, end-to-end models, benchmark models at 1e4) and more.
CASES = [*recorded.CASES, *_table_cases(), *_random_cases(), *SINGLE_COLUMN_ROWS, *WALK_ROWS,
         *RECORD_ROWS, *LARGE_DECLARED_BOUNDS]


def _compile(model, data):
    """The script, or the refusal's type and text."""
    try:
        return compile_script(model, data)
    except Exception as exc:  # noqa: BLE001 - the refusal itself is compared
        return f"{type(exc).__name__}: {exc}"


def _both(monkeypatch, model, data):
    monkeypatch.delenv(SWITCH, raising=False)
    planned = _compile(model, data)
    monkeypatch.setenv(SWITCH, "off")
    general = _compile(model, data)
    return planned, general


@pytest.mark.parametrize("name, model, data", CASES, ids=[c[0] for c in CASES])
def test_plans_off_gives_the_same_script(monkeypatch, name, model, data):
    planned, general = _both(monkeypatch, model, data)
    assert planned == general
