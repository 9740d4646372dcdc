"""Models and data that would take the compiler unbounded time or memory stop with a
SemanticError naming the limit and the environment variable that raises it; the limits are
per compilation and a user can raise them."""

import pytest

from pemrix import opl_parser
from pemrix.fault_notes import SemanticError
from pemrix.pemrix_core import OPLCompiler

STEPS = "loop steps"
HUGE = 10**12

# (name, model, data, {back end: line of the refusal}). The script back end writes loops
# that run in the script; the variables the script makes and the loop values the compiler's
# check of the script's values walks count against its limit.
CASES = [
    ("huge_range_variable", f"range R = 1..{HUGE}; dvar float x[R];\nminimize sum(i in R) x[i];",
     None, {"scipy": 1, "gurobi": 1}),
    ("huge_range_from_data", "int n = ...; range R = 1..n; dvar float x[R];\n"
     "minimize sum(i in R) x[i];", f"n = {HUGE};", {"scipy": 1, "gurobi": 1}),
    ("huge_variable_product", "dvar float x[1..1000000][1..1000000][1..1000000];\n"
     "minimize x[1][1][1];", None, {"scipy": 1, "gurobi": 1}),
    ("variables_over_the_whole_integer_range",
     "dvar float x[-9223372036854775807-1..9223372036854775807];\nminimize x[0];", None,
     {"scipy": 1, "gurobi": 1}),
    ("huge_forall_product", "dvar float x;\nminimize x;\nsubject to {\n"
     "  forall(i in 1..100000, j in 1..100000) x >= i;\n}", None, {"scipy": 4, "gurobi": 4}),
    ("filtered_sum_that_adds_nothing", "dvar float x;\n"
     "minimize x + sum(i in 1..100000, j in 1..100000 : i < 0) 1;", None,
     {"scipy": 2, "gurobi": 2}),
    ("huge_inline_set", "dvar float x;\n{int} S = 1..1000000000;\nminimize x;", None,
     {"scipy": 2, "gurobi": 2}),
    ("huge_set_in_the_data", "{int} S = ...;\ndvar float x;\nminimize x;",
     f"S = 1..{HUGE};", {"scipy": 1, "gurobi": 1}),
    ("whole_integer_range", "{int} S = ...;\ndvar float x;\nminimize x;",
     "S = -9223372036854775807..9223372036854775807;", {"scipy": 1, "gurobi": 1}),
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


def test_the_sparse_back_end_counts_rows_columns_and_sum_terms(monkeypatch):
    # 50 columns, 50 sum terms, 50 rows, the bounds pass over the rows and the ranges they
    # go through: within 1000, beyond 100.
    monkeypatch.setenv("PEMRIX_MAX_STEPS", "1000")
    OPLCompiler().compile_model(ROWS, None, "scipy")
    monkeypatch.setenv("PEMRIX_MAX_STEPS", "100")
    with pytest.raises(SemanticError, match=STEPS):
        OPLCompiler().compile_model(ROWS, None, "scipy")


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
    assert text.startswith(f"Semantic Error (Line {line}): The data text is larger than")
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
    from importlib.resources import files

    page = (files("pemrix") / "grammars" / "Pemrix grammar.md").read_text(encoding="utf-8")
    assert "Compiling\n  this model takes more than 10000000 loop steps" in page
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
