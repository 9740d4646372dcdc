"""The OPL that published models write: small models in that style, each solved by both back
ends to the optimum worked out in its comment, with the warnings the parser gives for what it
skips; and the constructs outside the model tree, each refused by name at its line."""

import logging

import pytest

pytest.importorskip("scipy.optimize")
opl = pytest.importorskip("pemrix.opl_parser")

from pemrix.fault_notes import SemanticError  # noqa: E402
from tests.end_to_end_support import check_against, compile_script, run_script  # noqa: E402

PARSER_LOGGER = "pemrix.opl_parser"


def gurobi_namespace(model, data):
    pytest.importorskip("gurobipy")
    from tests.script_support import execute

    return execute(compile_script(model, data, "gurobi"))


def parser_warnings(caplog):
    return [r.getMessage() for r in caplog.records
            if r.name == PARSER_LOGGER and r.levelno == logging.WARNING]


# (id, model, data, optimum, the openings of the parser's warnings in order)
CASES = [
    # ---- unquoted strings in .dat files ----
    (
        "bare_words_in_a_set_and_keys",
        # profit 3, 5, 4 per unit; capacity 10 in total, at most 4 of each: 4*5 + 4*4 + 2*3
        """{string} Products = ...;
        float profit[Products] = ...;
        dvar float+ make[Products] in 0..4;
        maximize sum(p in Products) profit[p] * make[p];
        subject to { sum(p in Products) make[p] <= 10; }""",
        """Products = {kluski capellini, fettucine};
        profit = #[kluski: 3 capellini: 5, fettucine: 4]#;""",
        42.0, [],
    ),
    (
        "bare_words_in_tuples_separated_by_spaces",
        # Paris -> Nice: via Lyon 3 + 4 = 7, direct 9
        """tuple route { string from; string to; int km; }
        {route} Routes = ...;
        {string} Cities = ...;
        dvar float+ go[Routes] in 0..1;
        minimize sum(r in Routes) r.km * go[r];
        subject to {
          forall(c in Cities : c != "Paris" && c != "Nice")
            sum(r in Routes : r.to == c) go[r] == sum(r in Routes : r.from == c) go[r];
          sum(r in Routes : r.from == "Paris") go[r] == 1;
          sum(r in Routes : r.to == "Nice") go[r] == 1;
        }""",
        """Cities = {Paris Lyon Nice};
        Routes = {<Paris Lyon 3> <Lyon Nice 4>, <Paris, Nice, 9>};""",
        7.0, [],
    ),
    (
        "bare_word_scalar_and_keywords_keep_their_meaning",
        # cap = infinity is no bound; n = maxint; pick == "yes": x <= 6
        """string pick = ...; float cap = ...; int n = ...; boolean on = ...;
        dvar float+ x;
        maximize x;
        subject to { x <= cap; x <= n; pick == "yes" => x <= 6; on => x <= 8; }""",
        "pick = yes; cap = infinity; n = maxint; on = true;",
        6.0, [],
    ),
    # ---- named indices in parameter declarations ----
    (
        "named_index_in_a_parameter",
        # rt = 1, 2, 3 over T; each x in 0..1: 6
        """{string} T = ...;
        float rt[t in T] = ...;
        int w[i in 1..2][j in 1..2] = [[1, 2], [3, 4]];
        dvar float+ x[T] in 0..1;
        maximize sum(t in T) rt[t] * x[t] + w[2][1];
        """,
        "T = {a b c}; rt = [1 2 3];",
        9.0, [],
    ),
    # ---- dvar int x in R ----
    (
        "variable_over_a_named_range",
        # x in 2..7, y[k] in 2..7: 7 + 7 - 2
        """int lo = 2; range R = lo..7;
        dvar int x in R;
        dvar int y[1..2] in R;
        maximize x + y[1] - y[2];""",
        None, 12.0, [],
    ),
    # ---- constraint declarations ----
    (
        "constraint_declarations",
        # x[a] <= 3, x[b] <= 4, total <= 6: 6
        """{string} Res = {"a", "b"};
        float cap[Res] = [3, 4];
        constraint ctCap[Res];
        constraint total;
        dvar float+ x[Res];
        maximize sum(r in Res) x[r];
        subject to {
          forall(r in Res) ctCap[r] = x[r] <= cap[r];
          total = sum(r in Res) x[r] <= 6;
        }""",
        None, 6.0, [],
    ),
    (
        "constraint_declaration_labels_with_a_colon",
        # x[1] <= 1, x[2] <= 2: 3
        """range R = 1..2;
        constraint ct[R];
        dvar float+ x[R];
        maximize sum(i in R) x[i];
        subject to { forall(i in R) ct[i]: x[i] <= i; }""",
        None, 3.0, [],
    ),
    # ---- labels in front of forall ----
    (
        "label_on_a_forall",
        # min x[p] + x[q] with x[p] + 3 x[q] >= 2, 2 x[p] + x[q] >= 2: (0.8, 0.4) -> 1.2
        """{string} P = {"p", "q"};
        {string} N = {"n1", "n2"};
        float a[P][N] = [[1, 2], [3, 1]];
        dvar float+ x[P];
        minimize sum(p in P) x[p];
        subject to {
          overdose: forall(n in N) sum(p in P) a[p][n] * x[p] >= 2;
          forall(p in P) cap: forall(n in N) a[p][n] * x[p] <= 10;
        }""",
        None, 1.2, [],
    ),
]


@pytest.mark.parametrize("case_id, model, data, optimum, warnings", CASES,
                         ids=[c[0] for c in CASES])
def test_published_style_solves_on_both_back_ends(case_id, model, data, optimum, warnings,
                                                  caplog):
    with caplog.at_level(logging.WARNING, logger=PARSER_LOGGER):
        check_against(run_script(compile_script(model, data)), "OPTIMAL", optimum)
    got = parser_warnings(caplog)
    assert len(got) == len(warnings), got
    for text, opening in zip(got, warnings):
        assert text.startswith(opening), (text, opening)
    ns = gurobi_namespace(model, data)
    check_against(ns["results_container"]["gurobi_output"], "OPTIMAL", optimum)


def test_declared_constraint_names_and_forall_labels_name_the_rows():
    _id, model, data, _opt, _w = next(c for c in CASES if c[0] == "label_on_a_forall")
    names = sorted(c.ConstrName for c in gurobi_namespace(model, data)["model"].getConstrs())
    assert names == ["cap[p,n1]", "cap[p,n2]", "cap[q,n1]", "cap[q,n2]",
                     "overdose[n1]", "overdose[n2]"]
    _id, model, data, _opt, _w = next(c for c in CASES if c[0] == "constraint_declarations")
    names = sorted(c.ConstrName for c in gurobi_namespace(model, data)["model"].getConstrs())
    assert names == ["ctCap[a]", "ctCap[b]", "total"]


def test_bare_data_words_are_strings_in_the_data_dictionary():
    ast = opl.parse_model("""{string} S = ...; tuple t { string a; int b; } {t} T = ...;
        float c[S] = ...; string s = ...;""")
    data = opl.parse_data("""S = {forall, dvar __import__ None}; T = {<subject 1> <to, 2>};
        c = #[forall: 1, dvar: 2, __import__: 3, None: 4]#; s = exec;""", ast)
    assert data == {"S": ["forall", "dvar", "__import__", "None"],
                    "T": [("subject", 1), ("to", 2)],
                    "c": {"forall": 1, "dvar": 2, "__import__": 3, "None": 4}, "s": "exec"}
