"""Models and data that would take the compiler unbounded time or memory stop with a
SemanticError naming the limit and the environment variable that raises it; the limits are
per compilation and a user can raise them."""

import json
import os
import textwrap
from pathlib import Path

import pytest

from pemrix import opl_parser
from pemrix.fault_notes import SemanticError
from pemrix.pemrix_core import OPLCompiler
from tests.end_to_end_support import run_program

STEPS = "loop steps"
HUGE = 10**12

# (name, model, data, {back end: line of the refusal}). The script back end writes loops
# that run in the script; the variables the script makes and the loop values the compiler's
# check of the script's values walks count against its limit. A line of the data names it.
IN_DATA = "1 of the .dat file"
CASES = [
    ("huge_range_variable", f"range R = 1..{HUGE}; dvar float x[R];\nminimize sum(i in R) x[i];",
     None, {"scipy": 1, "gurobi": 1}),
    ("huge_range_from_data", "int n = ...; range R = 1..n; dvar float x[R];\n"
     "minimize sum(i in R) x[i];", f"n = {HUGE};", {"scipy": 1, "gurobi": 1}),
    ("huge_variable_product", "dvar float x[1..1000000][1..1000000][1..1000000];\n"
     "minimize x[1][1][1];", None, {"scipy": 1, "gurobi": 1}),
    ("huge_range_beside_an_empty_set", "{string} S = {};\n"
     "dvar float x[1..1000000000000][S];\nminimize 0;", None, {"scipy": 2, "gurobi": 2}),
    ("forall_over_an_empty_set_and_a_huge_range", "{string} S = {};\ndvar float x in 0..1;\n"
     "maximize x;\nsubject to {\n  forall(s in S, i in 1..1000000000000) x <= i;\n}", None,
     {"scipy": 5, "gurobi": 5}),
    ("forall_over_an_empty_set_and_a_huge_named_range",
     "{string} S = {};\nrange R = 1..1000000000000;\ndvar float x in 0..1;\nmaximize x;\n"
     "subject to {\n  forall(s in S, i in R) x <= i;\n}", None, {"scipy": 6, "gurobi": 6}),
    ("variables_over_the_whole_integer_range",
     "dvar float x[-9223372036854775807-1..9223372036854775807];\nminimize x[0];", None,
     {"scipy": 1, "gurobi": 1}),
    ("huge_forall_product", "dvar float x;\nminimize x;\nsubject to {\n"
     "  forall(i in 1..100000, j in 1..100000) x >= i;\n}", None, {"scipy": 4, "gurobi": 4}),
    ("assertion_over_a_huge_product", "int n = 100000;\ndvar float x;\nminimize x;\n"
     "assert forall(i in 1..n, j in 1..n) i + j >= 0;\nsubject to { x >= 1; }", None,
     {"scipy": 4, "gurobi": 4}),
    ("assertion_over_a_huge_product_of_the_data", "int n = ...;\ndvar float x;\nminimize x;\n"
     "assert forall(i in 1..n, j in 1..n) i + j >= 0;\nsubject to { x >= 1; }", "n = 100000;",
     {"scipy": 4, "gurobi": 4}),
    ("filtered_sum_that_adds_nothing", "dvar float x;\n"
     "minimize x + sum(i in 1..100000, j in 1..100000 : i < 0) 1;", None,
     {"scipy": 2, "gurobi": 2}),
    ("huge_inline_set", "dvar float x;\n{int} S = 1..1000000000;\nminimize x;", None,
     {"scipy": 2, "gurobi": 2}),
    ("huge_set_in_the_data", "{int} S = ...;\ndvar float x;\nminimize x;",
     f"S = 1..{HUGE};", {"scipy": IN_DATA, "gurobi": IN_DATA}),
    ("whole_integer_range", "{int} S = ...;\ndvar float x;\nminimize x;",
     "S = -9223372036854775807..9223372036854775807;", {"scipy": IN_DATA, "gurobi": IN_DATA}),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("name, model, data, expect", CASES, ids=[c[0] for c in CASES])
def test_expansions_beyond_the_step_limit_are_refused_with_a_line_and_a_hint(
        monkeypatch, solver, name, model, data, expect):
    # A limit lower than the default makes each case quick; what is refused at 100000
    # steps is refused at ten million too, only later.
    monkeypatch.setenv("PEMRIX_MAX_STEPS", "100000")
    line = expect[solver]
    with pytest.raises(SemanticError) as info:
        OPLCompiler().compile_model(model, data, solver)
    text = str(info.value)
    assert text.startswith(f"Semantic Error (Line {line}): ")
    assert STEPS in text and "PEMRIX_MAX_STEPS (now 100000)" in text


ROWS = "dvar float x[1..50];\nminimize sum(i in 1..50) x[i];\n" \
       "subject to { forall(i in 1..50) x[i] >= i; }"


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_the_step_limit_is_raised_by_its_variable_and_counts_per_compilation(
        monkeypatch, solver):
    model = "{int} S = 1..300;\n" + ROWS
    monkeypatch.setenv("PEMRIX_MAX_STEPS", "200")
    with pytest.raises(SemanticError, match=STEPS):
        OPLCompiler().compile_model(model, None, solver)
    monkeypatch.setenv("PEMRIX_MAX_STEPS", "1000")
    # Every compilation starts with the whole budget.
    for _ in range(3):
        OPLCompiler().compile_model(model, None, solver)


ARCS = ('tuple Arc { string f; string t; }\n{Arc} A = {<"a", "b">, <"b", "c">, <"a", "c">};\n'
        '{string} N = {"a", "b", "c"};\ndvar float+ x[A];\n')

# (name, model, data, steps): the count the page states, worked out by hand. Each value a loop
# variable takes counts one (an inner loop's values once per value of the loops around it,
# filtered out or not), each element of an indexed decision variable one, each element of a
# set written as a range one; a loop whose filter picks its elements by key takes only its
# matches, and the set's elements count once for the index of that key; nothing else does.
STEP_COUNTS = [
    ("declaration over a range", "dvar float x[1..1000];\nminimize x[1];", None, 1000),
    ("declaration over two ranges", "dvar float x[1..10][1..100];\nminimize x[1][1];", None,
     1000),
    ("declaration over a set", '{string} S = ...;\ndvar float x[S];\nminimize x["a"];',
     'S = {"a", "b", "c"};', 3),
    ("range read from the data", "range R = ...;\ndvar float x[R];\nminimize sum(i in R) x[i];",
     "R = 1..20;", 40),
    ("constant sum in the objective", "dvar float x;\nminimize x + sum(i in 1..1000) i;", None,
     1000),
    ("two loops of one sum", "dvar float x;\nminimize x + sum(i in 1..10, j in 1..100) i;",
     None, 1010),
    ("sum in a row", "dvar float x;\nminimize x;\nsubject to { x >= sum(i in 1..1000) i; }",
     None, 1000),
    ("forall of two loops", "dvar float x;\nminimize x;\n"
     "subject to { forall(i in 1..10, j in 1..100) x >= i; }", None, 1010),
    ("nested foralls", "dvar float x;\nminimize x;\n"
     "subject to { forall(i in 1..10) forall(j in 1..100) x >= i; }", None, 1010),
    ("filtered forall", "dvar float x;\nminimize x;\n"
     "subject to { forall(i in 1..1000 : i > 990) x >= i; }", None, 1000),
    ("loops that depend on each other", "dvar float x[1..10][1..10];\n"
     "minimize sum(i in 1..10, j in i..10) x[i][j];\n"
     "subject to { forall(i in 1..10) sum(j in i..10) x[i][j] >= 1; }", None, 230),
    ("set written as a range", "{int} S = 1..1000;\ndvar float x;\nminimize x;", None, 1000),
    # x 3, the objective 3, the forall 3, the index of A by f 3, the arcs leaving a, b, c 3
    ("tuple pattern", ARCS + "minimize sum(a in A) x[a];\n"
     "subject to { forall(n in N) sum(<n, j> in A) x[<n, j>] <= 5; }", None, 15),
    # the same key in two foralls: x 3, the objective 3, each forall 3 and its matches 3, the
    # index 3 once
    ("field equality", ARCS + "minimize sum(a in A) x[a];\n"
     "subject to { forall(n in N) sum(a in A : a.f == n) x[a] <= 5;\n"
     "  forall(n in N) sum(a in A : a.f == n && a.t != n) x[a] >= 0; }", None, 21),
    # variables alone over the elements of a set, and over a field of each record: x 3, y 2,
    # the objective 3, each forall 4 and its sums 4 times 3 and 4 times 2
    ("sums of variables alone", '{string} S = ...;\ndvar float x[S];\n'
     "tuple R { string s; int k; }\n{R} Q = {<\"a\", 1>, <\"b\", 2>};\n"
     "dvar float y[1..2];\nminimize sum(s in S) x[s];\n"
     "subject to { forall(i in 1..4) sum(s in S) x[s] >= i;\n"
     "  forall(i in 1..4) sum(q in Q) y[q.k] >= i; }", 'S = {"a", "b", "c"};', 36),
    # rows over records whose numbers repeat: x 4, the objective 4, the forall 4, and the
    # forall inside a loop 3 plus 3 times 4, each record counted whether its numbers are new
    ("rows over records with repeated numbers", "tuple R { int k; float w; }\n"
     "{R} P = {<1, 2>, <2, 2>, <3, 2.0>, <4, 2>};\ndvar float x[P];\n"
     "minimize sum(p in P) x[p];\nsubject to { forall(p in P) x[p] >= p.w;\n"
     "  forall(i in 1..3, p in P) x[p] <= p.w; }", None, 27),
    # bounds declared per record, whose numbers repeat: x 4 and the objective 4, nothing more
    ("declared bounds from records with repeated numbers", "tuple R { int k; float w; }\n"
     "{R} P = {<1, 2>, <2, 2>, <3, 2.0>, <4, 2>};\ndvar float x[p in P] in 0..p.w;\n"
     "minimize sum(p in P) x[p];", None, 8),
    # the implication's and the count's loops once each however many passes the encodings take
    ("logical constraints", "dvar int x[1..10] in 0..5;\ndvar boolean b[1..10];\n"
     "minimize sum(i in 1..10) x[i];\nsubject to {\n  forall(i in 1..10) b[i] == 1 => x[i] >= 2;\n"
     "  forall(i in 1..10) (x[i] >= 2 || x[i] <= 0);\n  sum(i in 1..10) (x[i] >= 1) >= 3;\n}",
     None, 60),
    # declared bounds hold over the elements the declaration counted: they count nothing more
    ("declaration with bounds", "dvar float x[1..1000] in 0..1;\nminimize x[1];", None, 1000),
    ("declaration with a bound per element", "dvar float x[i in 1..500] in 0..i;\n"
     "dvar int y[1..10][1..50] in -1..1;\nminimize x[1] + y[1][1];", None, 1000),
    ("decision expression used twice", "dvar float x[1..10];\n"
     "dexpr float t = sum(i in 1..10) x[i];\nminimize t;\nsubject to { t >= 1; }", None, 30),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("name, model, data, steps", STEP_COUNTS, ids=[c[0] for c in STEP_COUNTS])
def test_both_back_ends_count_the_steps_the_page_states(monkeypatch, solver, name, model, data,
                                                         steps):
    monkeypatch.setenv("PEMRIX_MAX_STEPS", str(steps))
    OPLCompiler().compile_model(model, data, solver)
    monkeypatch.setenv("PEMRIX_MAX_STEPS", str(steps - 1))
    with pytest.raises(SemanticError, match=STEPS):
        OPLCompiler().compile_model(model, data, solver)


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_a_sum_in_the_objective_stops_at_the_limit(monkeypatch, solver):
    # 27 billion terms: once the objective's sums ran to the end uncounted.
    monkeypatch.delenv("PEMRIX_MAX_STEPS", raising=False)
    model = "dvar float x in 0..1;\nmaximize x + sum(i in 1..3000, j in 1..3000, k in 1..3000) 1;"
    with pytest.raises(SemanticError) as info:
        OPLCompiler().compile_model(model, None, solver)
    assert str(info.value).startswith("Semantic Error (Line 2): ")
    assert "more than 10000000 loop steps" in str(info.value)


# (name, model, line of the refusal): models that the default limit refuses at a statement
# after millions of columns or rows are declared or written; the sparse back end built 2.7 GB
# of them before the objective of the first one stopped it.
PAST_THE_LIMIT = [
    ("objective over ten million columns", "range R = 1..10000000;\n"
     "dvar float+ y[R] in 0..1;\nminimize sum(r in R) y[r];\n"
     "subject to {\n  forall(r in R) c[r]: y[r] >= 0;\n}", 3),
    ("declaration over two ranges", "dvar float x[1..5000][1..5000];\nminimize x[1][1];", 1),
    ("rows after the columns", "dvar float+ y[1..6000000];\nminimize 0;\nsubject to {\n"
     "  forall(r in 1..3000000) y[r] >= 1;\n  forall(r in 1..3000000) y[r] <= 2;\n}", 5),
]

# Compiles one model in a fresh process and reports the error and how far the resident size
# rose above what the interpreter held before; an address-space cap makes a compile that
# spends the memory after all fail at once instead of filling the machine.
MEASURED_COMPILE = textwrap.dedent("""
    import json, resource, sys
    from pemrix.fault_notes import SemanticError
    from pemrix.pemrix_core import OPLCompiler

    def status(key):
        with open("/proc/self/status") as handle:
            for line in handle:
                if line.startswith(key + ":"):
                    return int(line.split()[1])

    model, solver = sys.argv[1], sys.argv[2]
    OPLCompiler().compile_model("dvar float+ x;\\nminimize x;", None, solver)
    room = (status("VmSize") + 512 * 1024) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (room, room))
    with open("/proc/self/clear_refs", "w") as handle:
        handle.write("5")  # the peak starts again from the resident size
    before = status("VmRSS")
    try:
        OPLCompiler().compile_model(model, None, solver)
        text = None
    except SemanticError as error:
        text = str(error)
    except MemoryError:
        text = "MemoryError"
    print(json.dumps({"text": text, "grew_kb": status("VmHWM") - before}))
""")


@pytest.mark.skipif(not Path("/proc/self/clear_refs").exists(),
                    reason="reads the peak resident size from /proc")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's shadow memory does not fit an address-space cap")
@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("name, model, line", PAST_THE_LIMIT, ids=[c[0] for c in PAST_THE_LIMIT])
def test_a_model_past_the_step_limit_is_refused_before_its_memory_is_spent(
        tmp_path, solver, name, model, line):
    env = {k: v for k, v in os.environ.items() if k != "PEMRIX_MAX_STEPS"}
    done = run_program([model, solver], cwd=tmp_path, env=env, code=MEASURED_COMPILE)
    assert done.returncode == 0, done.stderr[-4000:]
    report = json.loads(done.stdout.splitlines()[-1])
    assert (report["text"] or "").startswith(f"Semantic Error (Line {line}): "), report
    assert "more than 10000000 loop steps" in report["text"]
    assert report["grew_kb"] < 64 * 1024, report


@pytest.mark.parametrize("value", ["0", "-5", "1e9", "ten", "12345678901234567890"])
def test_a_limit_that_is_not_a_positive_whole_number_is_named(monkeypatch, value):
    monkeypatch.setenv("PEMRIX_MAX_STEPS", value)
    with pytest.raises(ValueError, match="PEMRIX_MAX_STEPS must be a positive whole number"):
        OPLCompiler().compile_model(ROWS, None, "scipy")


def test_model_and_data_texts_beyond_the_input_limit_are_refused_at_their_line(monkeypatch):
    model = "int n = ...;\ndvar float x;\nminimize x + n;\n"
    data = "n = 1;\n" + "// padding\n" * 20
    limit = len(model)
    monkeypatch.setenv("PEMRIX_MAX_INPUT_BYTES", str(limit))
    tree = opl_parser.parse_model(model)
    with pytest.raises(SemanticError) as info:
        opl_parser.parse_data(data, tree)
    text = str(info.value)
    # The line in which the limit falls.
    line = data[:limit].count("\n") + 1
    assert text.startswith(f"Semantic Error (Line {line} of the .dat file): The data text is "
                           "larger than")
    assert f"PEMRIX_MAX_INPUT_BYTES (now {limit})" in text
    with pytest.raises(SemanticError, match="The model text is larger than"):
        opl_parser.parse_model(model + " ")
    monkeypatch.setenv("PEMRIX_MAX_INPUT_BYTES", str(len(data)))
    assert opl_parser.parse_data(data, tree) == {"n": 1}


def test_the_default_step_limit_is_the_documented_one(monkeypatch):
    monkeypatch.delenv("PEMRIX_MAX_STEPS", raising=False)
    for solver in ("scipy", "gurobi"):
        with pytest.raises(SemanticError) as info:
            OPLCompiler().compile_model("dvar float x;\n{int} S = 1..1000000000000;\n"
                                        "minimize x;", None, solver)
        assert "more than 10000000 loop steps" in str(info.value)
        # 2,100,000 columns are 2,100,000 steps: within the default.
        OPLCompiler().compile_model("dvar float x[1..2100000];\nminimize x[1];", None, solver)
    from importlib.resources import files

    page = (files("pemrix") / "grammars" / "Pemrix grammar.md").read_text(encoding="utf-8")
    assert "Compiling this model takes more than 10000000 loop steps" in page
    assert "more than 100,000,000 bytes" in page


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_ctrl_c_stops_a_long_compilation_inside_the_native_code(solver, monkeypatch):
    # Python sees a signal only between two steps of Python code: without the checks in
    # the step count, Ctrl-C would wait for the whole compile (seconds) to end.
    import signal

    from tests.end_to_end_support import SLOW_COMPILE

    monkeypatch.setenv("PEMRIX_MAX_STEPS", "100000000")
    # A real signal: its C handler needs no lock, as a thread calling interrupt_main would.
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        with pytest.raises(KeyboardInterrupt) as info:
            OPLCompiler().compile_model(SLOW_COMPILE, None, solver=solver)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    # Raised by the compile itself, not on the first line of Python after it returned.
    assert "pemrix_core.py" in {entry.path.name for entry in info.traceback}
    # The next compilation starts afresh.
    script = OPLCompiler().compile_model("dvar float+ x;\nminimize x;", None, solver=solver)[1]
    assert "x" in script
