"""Ground expressions (over numbers, the data and the model's parameters) read in the three
places that compute them: a parameter computed from the data, a range bound, an assertion.
Each expression must give the same value, or stop with the same fault and text, on both back
ends and in `assert`; a solve shows the value the script ends up with."""

import logging

import pytest

from pemrix.fault_notes import SemanticError
from tests.end_to_end_support import compile_script, solve_on

PARSER_LOGGER = "pemrix.opl_parser"
BIG = 9223372036854775807
DECLS = ("int n = ...;\nint m = ...;\nfloat g = ...;\nboolean b = true;\n"
         "{string} S = ...;\nint c[S] = ...;\n")
EXPR_LINE = 7
DATA = 'S = {"a", "b", "c"};\nc = [4, 5, 6];\n'


class Fault(str):
    """The opening of the SemanticError an expression stops with, at its line."""


def data(n=3, m=2, g=0.5):
    return f"n = {n};\nm = {m};\ng = {g};\n" + DATA


OVERFLOW = "Integer overflow: 9223372036854775807 * 2 is beyond the 64-bit integers"

# (id, expression, data, value or Fault)
CASES = [
    ("division_is_real", "n / m", data(7, 2), 3.5),
    ("division_exact_is_still_real", "n / m", data(8, 2), 4.0),
    ("negative_division_is_real", "-n / m", data(7, 2), -3.5),
    ("division_by_zero", "n / m", data(7, 0), Fault("Division by zero in 'n / m'")),
    ("division_by_a_float_zero", "n / (g - g)", data(), Fault("Division by zero in 'n / (g - g)'")),
    ("product_past_64_bits", "n * m", data(BIG, 2), Fault(OVERFLOW)),
    ("difference_past_64_bits", "n - m", data(-BIG, 2),
     Fault("Integer overflow: -9223372036854775807 - 2 is beyond")),
    ("float_product_past_64_bits_is_a_float", "n * g", data(BIG, 2, 2.0), 2.0 * BIG),
    ("float_infinity_stays_infinite", "g - n * 2", data(g="infinity"), float("inf")),
    ("boolean_counts_as_one", "b + n", data(), 4),
    ("comparison_counts_as_one_or_zero", "(n > m) + (n < m) + (n == 3)", data(), 2),
    ("minl_of_mixed_kinds", "minl(n, g, m)", data(), 0.5),
    ("maxl_keeps_the_first_greatest", "maxl(m, n, 3)", data(), 3),
    ("conditional_takes_one_branch", "n > m ? n / m : n / (m - m)", data(), 1.5),
    ("sum_with_a_filter", "sum(s in S : c[s] > 4) c[s]", data(), 11),
    ("sum_with_a_filter_over_an_empty_domain", "sum(i in 1..n : i > m) i", data(1, 2), 0),
    ("sum_over_an_empty_range", "sum(i in m..n) i", data(1, 2), 0),
    ("sum_that_divides_by_zero", "sum(s in S) 1 / (c[s] - 5)", data(),
     Fault("Division by zero in '1 / (c[s] - 5)'")),
    ("element_outside_its_domain", "c[\"d\"] + 1", data(),
     Fault("Index ['d'] of 'c' is out of declared domain")),
    ("square_root_of_data", "sqrt(n * 3) + 1", data(), 4.0),
    ("square_root_of_a_negative_number", "sqrt(m - n)", data(),
     Fault("Square root of a negative number in 'sqrt(m - n)' (m - n is -1). Hint: the argument "
           "of sqrt must not be negative")),
    ("function_of_functions", "maxl(sqrt(g * 8), minl(n, m) / 4)", data(), 2.0),
]

# Expressions of integers that a range bound holds too.
BOUNDS = {"product_past_64_bits", "difference_past_64_bits", "boolean_counts_as_one",
          "maxl_keeps_the_first_greatest"}


def params(cases, ids=None):
    return [pytest.param(*c[1:], id=c[0]) for c in cases if ids is None or c[0] in ids]


def stops_with(fault, model, text, solver):
    with pytest.raises(SemanticError) as info:
        compile_script(model, text, solver)
    err = info.value
    assert err.lineno == EXPR_LINE, str(err)
    assert err.message.startswith(fault), str(err)


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("expr, text, want", params(CASES))
def test_computed_parameter(expr, text, want, solver):
    # x >= p, minimised: the optimum is the value the script computed for p
    model = DECLS + f"float p = {expr};\ndvar float x;\nminimize x;\nsubject to {{ x >= p; }}"
    if isinstance(want, Fault):
        stops_with(want, model, text, solver)
        return
    if want == float("inf"):
        # an infinite value is no fault of the expression (what the solvers make of x >= inf
        # is no matter of the evaluator's)
        compile_script(model, text, solver)
        return
    result = solve_on(model, solver, text)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(want, rel=1e-12), result


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("expr, text, want", params(CASES, BOUNDS))
def test_range_bound(expr, text, want, solver):
    model = DECLS + (f"range R = 1..{expr};\ndvar float+ x[R] in 0..1;\n"
                     "maximize sum(i in R) x[i];")
    if isinstance(want, Fault):
        stops_with(want, model, text, solver)
        return
    result = solve_on(model, solver, text)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(max(want, 0)), result


def parser_warnings(caplog):
    return [r.getMessage() for r in caplog.records
            if r.name == PARSER_LOGGER and r.levelno == logging.WARNING]


ASSERTED = "dvar float+ x in 0..1;\nmaximize x;\n"


@pytest.mark.parametrize("expr, text, want", params(CASES))
def test_assertion(expr, text, want, caplog):
    caplog.set_level(logging.WARNING, logger=PARSER_LOGGER)
    if isinstance(want, Fault):
        # a value the data cannot give is not checked: the model compiles with a warning
        compile_script(DECLS + f"assert {expr} >= 0;\n" + ASSERTED, text)
        assert parser_warnings(caplog) == [
            f"Did not check the assertion on line {EXPR_LINE}: it reads values that the model "
            "and its data do not give (decision variables, aggregates other than sum, or data "
            "left out)."]
        return
    literal = "infinity" if want == float("inf") else repr(want)
    compile_script(DECLS + f"assert ({expr}) == {literal};\n" + ASSERTED, text)
    assert parser_warnings(caplog) == []
    with pytest.raises(SemanticError) as info:
        compile_script(DECLS + f"assert ({expr}) != {literal};\n" + ASSERTED, text)
    assert info.value.lineno == EXPR_LINE
    assert info.value.message.startswith(
        f"Assertion ({expr}) != {literal} on line {EXPR_LINE} does not hold. Hint:"), info.value


# The names a ground expression reads: one missing is the same fault wherever it is read.
# (id, declarations, expression, message, line)
NAMES = [
    ("undeclared_name", DECLS, "q + 1", "Undeclared symbol 'q'", EXPR_LINE),
    ("name_without_data", "int f = ...;\n" + DECLS, "f + 1", "Parameter 'f' has no data", 1),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("use", ["float p = {};\n", "range R = 1..{};\n", "assert {} >= 0;\n"])
@pytest.mark.parametrize("decls, expr, message, line",
                         [pytest.param(*c[1:], id=c[0]) for c in NAMES])
def test_missing_name(decls, expr, message, line, use, solver):
    model = decls + use.format(expr) + "dvar float+ x in 0..1;\nmaximize x;"
    with pytest.raises(SemanticError) as info:
        compile_script(model, data(), solver)
    assert info.value.message.startswith(message), str(info.value)
    assert info.value.lineno == line, str(info.value)


def test_huge_assert_forall_stops_at_its_line(monkeypatch):
    monkeypatch.setenv("PEMRIX_MAX_STEPS", "1000")
    model = DECLS + "assert forall(i in 1..n, j in 1..n) i + j >= c[\"a\"];\n" + ASSERTED
    with pytest.raises(SemanticError) as info:
        compile_script(model, data(n=100))
    assert info.value.lineno == EXPR_LINE, str(info.value)
