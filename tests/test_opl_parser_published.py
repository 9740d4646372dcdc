"""The OPL that published models write: small models in that style, each solved by both back
ends to the optimum worked out in its comment, with the warnings the parser gives for what it
skips; and the constructs outside the model tree, each refused by name at its line."""

import logging

import pytest

pytest.importorskip("scipy.optimize")

from pemrix import opl_parser as opl  # noqa: E402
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
    # ---- declarations and execute blocks after the model that only report ----
    (
        "reports_after_the_model",
        # 3 x[a] + 2 x[b], each in 0..3, x[a] + x[b] <= 4: 3 * 3 + 2 * 1
        """{string} I = {"a", "b"};
        float c[I] = [3, 2];
        tuple pick { string i; float v; }
        dvar float+ x[I] in 0..3;
        maximize sum(i in I) c[i] * x[i];
        subject to { sum(i in I) x[i] <= 4; }
        {pick} Chosen = {<i, x[i]> | i in I : x[i] > 0};
        float total = sum(i in I) c[i] * x[i];
        float share = total / 2;
        float unit = 2;
        execute DISPLAY {
          writeln('total: }', total); // a brace in a string and a comment }
          for (var p in Chosen) { writeln(p.i, " ", p.v % 2); }
        }""",
        None, 11.0,
        ["Skipped the declaration of 'Chosen' on line 7:",
         "Skipped the declaration of 'total' on line 8:",
         "Skipped the declaration of 'share' on line 9:",
         "Skipped the execute block on line 11:"],
    ),
    # ---- assert ----
    (
        "assertions",
        # x[i] <= cap[i] = 1, 2, 3: 6; the data decide all but the one over max(...)
        """int n = 3;
        float cap[1..n] = ...;
        assert n >= 1 && n <= 10;
        assert positive: forall(i in 1..n) cap[i] >= 0;
        assert sum(i in 1..n) cap[i] == 6;
        assert max(i in 1..n) cap[i] <= 10;
        {string} K = ...; float w[K] = ...;
        assert forall(k in K : k != "b") w[k] >= 1;
        dvar float+ x[1..n];
        maximize sum(i in 1..n) x[i];
        subject to { forall(i in 1..n) x[i] <= cap[i]; }""",
        "cap = [1 2 3]; K = {a b}; w = #[a: 1, b: 0]#;", 6.0,
        ["Did not check the assertion on line 6:"],
    ),
    # ---- with on a set of tuples ----
    (
        "with_on_a_tuple_set",
        # s -> t: via m 1 + 2, direct 5
        """{string} Nodes = ...;
        tuple arc { string o; string d; float cost; }
        {arc} Arcs with o in Nodes, d in Nodes = ...;
        dvar float+ f[Arcs] in 0..1;
        minimize sum(a in Arcs) a.cost * f[a];
        subject to {
          sum(a in Arcs : a.o == "s") f[a] == 1;
          sum(a in Arcs : a.d == "m") f[a] == sum(a in Arcs : a.o == "m") f[a];
        }""",
        "Nodes = {s m t};\nArcs = {<s m 1> <m t 2>\n<s t 5>};", 3.0, [],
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


@pytest.mark.parametrize("model, data, line, message", [
    ("int n = 0;\nassert n >= 1;", None, 2, "Assertion n >= 1 on line 2 does not hold"),
    ("float cap[1..2] = ...;\nassert forall(i in 1..2) cap[i] >= 0;", "cap = [1 -2];", 2,
     "Assertion cap[i] >= 0 on line 2 does not hold for i = 2. Hint:"),
    ("{string} K = ...;\nint n[K] = ...;\n\nassert sum(k in K) n[k] <= 3;",
     "K = {a b};\nn = #[a: 2, b: 2]#;", 4, "Assertion sum(k in K) n[k] <= 3 on line 4 does not"),
    ("{string} N = ...;\ntuple arc { string o; string d; }\n{arc} A with d in N = ...;",
     'N = {s t};\nA = {<s t>\n<t x>};', 3,
     "Element ('t', 'x') of 'A': d = 'x' is not an element of 'N'"),
    ("tuple arc { int o; int d; }\nrange R = 1..3;\n{arc} A with o in R = {<1, 2>, <4, 1>};",
     None, 3, "Element (4, 1) of 'A': o = 4 is not an element of 'R'"),
    ("dvar float x;\nsubject to { x <= 1; }\nfloat t = x;\nsubject to { t <= 1; }", None, 4,
     "Declaration of 't' (line 3) reads the solution after the solve and was skipped"),
])
def test_what_is_checked_fails_at_its_line(model, data, line, message):
    for solver in ("scipy", "gurobi"):
        with pytest.raises(SemanticError) as info:
            compile_script(model, data, solver)
        assert info.value.lineno == line, str(info.value)
        assert info.value.message.startswith(message), str(info.value)


def test_with_over_a_set_without_elements_is_not_checked(caplog):
    ast = opl.parse_model("""{string} N = ...; tuple arc { string o; string d; }
        {arc} A with d in N = ...;""")
    with caplog.at_level(logging.WARNING, logger=PARSER_LOGGER):
        assert opl.parse_data("A = {<s t>};", ast) == {"A": [("s", "t")]}
    assert parser_warnings(caplog) == [
        "Did not check 'with d in N' of 'A' (line 2): the elements of 'N' are not known when "
        "the model is compiled; the tuples are used as they stand."]


# ---- files in a legacy encoding ----

def test_legacy_bytes_in_comments_are_skipped(tmp_path):
    from pemrix._script_runner import read_text
    from pemrix.pemrix_core import OPLCompiler

    # Latin-1 and CP1251 text in comments; a '//' inside a string opens none
    model = tmp_path / "m.mod"
    model.write_bytes(b"// Mod\xe8le de production, co\xfbt\n/* \xcf\xf0\xee\n\xe2\xee */\n"
                      b'dvar float+ x in 0..2; // co\xfbt\r\nmaximize x; string s = "//";\n')
    text = read_text(model)
    assert text.splitlines()[3:] == ["dvar float+ x in 0..2; // co\ufffdt",
                                     'maximize x; string s = "//";']
    check_against(run_script(compile_script(text)), "OPTIMAL", 2.0)
    assert OPLCompiler().compile_model(text, None, "gurobi")[0]["objective"]["type"] == "maximize"


@pytest.mark.parametrize("raw, line", [
    (b'string s = "caf\xe9";\n', 1),
    (b"// ok \xe9\ndvar float x\xe9;\n", 2),
    (b'/* \xe9 */ string s = "a\\\xe9";', 1),
])
def test_legacy_bytes_outside_comments_name_file_line_and_encoding(tmp_path, raw, line):
    from pemrix._script_runner import read_text

    path = tmp_path / "m.mod"
    path.write_bytes(raw)
    with pytest.raises(SemanticError) as info:
        read_text(path)
    assert info.value.lineno == line
    assert f"File {path} is not UTF-8 text: byte 0xe9 on line {line}" in str(info.value)
    assert "UTF-8 encoding" in str(info.value)


# ---- constructs outside the model tree: refused by name at their line ----

REFUSALS = [
    ("{int} S = {i | i in 1..3 : i > 1};", 1, "Unsupported OPL construct '{ ... | ... }'"),
    ("{string} S[1..2] = ...;", 1, "Unsupported OPL construct '{string} S[...]'"),
    ("{int} S = {1};\ndvar float x[1..3];\nsubject to {\n forall(i in 1..3 : i in S) x[i] <= 1; }",
     4, "Unsupported OPL construct 'in': a membership test"),
    ("dvar float x;\nsubject to {\n  if (1 > 0) { x <= 1; } else { x <= 2; }\n}", 3,
     "Unsupported OPL construct 'if': a constraint under a condition"),
    ("using CP;\ndvar int x in 1..3;", 1, "Unsupported OPL construct 'using'"),
    ("dvar int x[1..3] in 1..3;\nsubject to {\n  allDifferent(x);\n}", 3,
     "Unsupported OPL construct 'allDifferent'"),
    ("dvar interval t;", 1, "Unsupported OPL construct 'interval'"),
    ("setof(int) S = ...;", 1, "Unsupported OPL construct 'setof'"),
    ("ordered {int} S = ...;", 1, "Unsupported OPL construct 'ordered'"),
    ("sorted {int} S = {2, 1};", 1, "Unsupported OPL construct 'sorted'"),
    ("{int} S = {1, 2};\ndvar float x[S];\nsubject to { forall(ordered i, j in S) x[i] <= x[j]; }",
     3, "Unsupported OPL construct 'ordered'"),
    ("dvar float x;\nminimize piecewise{1 -> 2; 3}(0) x;", 2,
     "Unsupported OPL construct 'piecewise'"),
    ("pwlFunction f = piecewise{1 -> 2; 3};", 1, "Unsupported OPL construct 'pwlFunction'"),
    ("dvar float x;\nminimize abs(x);", 2, "Unsupported function 'abs'. Hint: for |e|"),
    ("int k = ftoi(2.5);", 1, "Unsupported function 'ftoi'. Hint: compute the value"),
    ("int k = round(2.5);", 1, "Unsupported function 'round'"),
    ("{int} S = {1, 2};\nint n = card(S);", 2, "Unsupported function 'card'. Hint: count"),
    ("{int} S = {1, 2};\nint n = ord(S, 2);", 2, "Unsupported function 'ord'"),
    ("float p = pow(2, 3);", 1, "Unsupported function 'pow'"),
    ("range R = 1..3;\n{int} S = asSet(R);", 2, "Unsupported function 'asSet'"),
    ("tuple p { int a; }\np one = <1>;", 2, "Unsupported OPL construct 'p one'"),
    ("tuple t {\n  {int} s;\n}", 2, "Unsupported OPL construct '{...} field'"),
    ("tuple t {\n  int a[1..2];\n}", 2, "Unsupported OPL construct 'a[...]'"),
    ("int n = 1;\nif (n > 0) { n = 2; }", 2, "Unsupported OPL construct 'if'"),
    ("{int} A = {1};\n{int} B = {2};\n{int} C = A union B;", 3,
     "Unsupported OPL construct 'union'"),
    ("{int} A = {1};\n{int} B = {2};\ndvar float x;\nminimize sum(i in A diff B) x;", 4,
     "Unsupported OPL construct 'diff'"),
    ("{int} A = {1};\n{int} B = {2};\n{int} C = A inter B;", 3,
     "Unsupported OPL construct 'inter'"),
    ("main {\n  thisOplModel.generate();\n}", 1, "Unsupported OPL construct 'main'"),
    ("execute { cplex.tilim = 10; }\ndvar float x;\nminimize x;", 1,
     "Unsupported OPL construct 'execute': a script block before the end of the model"),
    ("dvar float x;\nsubject to { x <= 1; }\nexecute { x = 2; }\nsubject to { x >= 0; }", 3,
     "Unsupported OPL construct 'execute': a script block between parts of the model"),
    ("{int} S = {1};\ndvar int x in S;", 2, "Unsupported OPL construct 'in S'"),
    ("range I = 1..3;\ndvar float x[I];\nminimize sum(i in {j | j in I : j > 1}) x[i];", 3,
     "Unsupported OPL construct '{ ... }'"),
    ("range I = 1..3;\nconstraint ct[I];\ndvar float x[I];\nsubject to {\n"
     "  forall(i in 1..2) ct[i + 1] = x[i] <= 1;\n}", 5, "Unsupported OPL construct 'ct'"),
]


@pytest.mark.parametrize("model, line, message", REFUSALS, ids=[r[2][:60] for r in REFUSALS])
def test_constructs_outside_the_tree_are_refused_by_name(model, line, message):
    for solver in ("scipy", "gurobi"):
        with pytest.raises(SemanticError) as info:
            compile_script(model, None, solver)
        err = info.value
        assert err.lineno == line, str(err)
        assert err.message.startswith(message), str(err)
        assert "Hint: " in err.message
        assert "Undeclared symbol" not in err.message and "Syntax error" not in err.message


@pytest.mark.parametrize("data, line, word", [
    ('SheetConnection sheet("plan.xlsx");', 1, "SheetConnection"),
    ('Products = {a};\nProducts2 from SheetRead(sheet, "A1:A3");', 2, "from SheetRead"),
    ("DBConnection db(\"odbc\", \"x\");", 1, "DBConnection"),
    ("Result to SheetWrite(sheet, \"B1\");", 1, "to SheetWrite"),
])
def test_spreadsheet_and_database_connections_in_data_are_refused(data, line, word):
    model = "{string} Products = ...; {string} Products2 = ...; {string} Result = ...;"
    with pytest.raises(SemanticError) as info:
        compile_script(model, data)
    assert info.value.lineno == line
    assert info.value.message.startswith(f"Unsupported OPL construct '{word}' in the .dat file")
