"""SemanticError: its text with and without a line number, and the ordered repair-hint table."""

import copy
import pickle

import pytest

from pemrix.fault_notes import SemanticError, _with_repair_hint

H_DAT_EOF = (
    "Hint: the .dat file is likely missing a closing delimiter such as ';', '}', ']', or ')'. "
    "Check the most recent assignment."
)
H_DAT_TOKEN = (
    "Hint: .dat files must contain plain data assignments such as 'x = 3;', 'S = { ... };', or "
    "'A = [ ... ];' (no 'dvar', 'param', 'minimize', or 'subject to')."
)
H_SYNTAX_TOKEN = (
    "Hint: rewrite the construct using simpler supported Pemrix syntax. In particular, avoid "
    "filtered declarations, advanced inline indexing, and OPL-only shorthand that is not part of "
    "this implementation."
)
H_SYNTAX_EOF = (
    "Hint: the model or data is likely missing a closing delimiter such as ';', '}', ']', or ')'. "
    "Check the most recent declaration or constraint block."
)
H_ILLEGAL = (
    "Hint: use plain Pemrix .dat syntax, not escaped JSON text or unsupported OPL-specific "
    "formatting."
)
H_INDEX = (
    "Hint: precompute the needed lookup table in the model/data and index it directly with "
    "iterator variables instead of indexing one indexed expression with another."
)
H_SYMBOL = (
    "Hint: declare the symbol explicitly in the model or provide matching data with the "
    "expected name and index structure."
)
H_INT_BOUNDS = "Hint: use integer-valued literals, parameters, or expressions for all range bounds."
H_NONNEG = "Hint: rewrite the index or range using non-negative bounds supported by this compiler."
H_TYPES = (
    "Hint: make both sides type-compatible before combining them. Do not mix strings, booleans, "
    "and numeric expressions in the same arithmetic or comparison context."
)
H_FUNCTION = (
    "Hint: use only the functions supported by this implementation, or precompute the value in "
    "data or an auxiliary parameter."
)
H_BOOL = (
    "Hint: boolean comparisons cannot be used as arithmetic values. Rewrite them as explicit "
    "constraints or binary-variable linkages."
)
H_DIV = (
    "Hint: guard the denominator or rewrite the expression so the divisor is guaranteed nonzero "
    "at compile time."
)
H_UNSUPPORTED = "Hint: rewrite this construct using the supported Pemrix subset implemented by this compiler."
H_WEIGHTS = (
    "Hint: each condition in a count is weighted by a number known at compile time (data, a "
    "parameter or a loop value); a decision variable times a condition is a product of "
    "variables, which the HiGHS script cannot state.")

# (message, hint or None): each row of the table, its alternatives, and near misses.
HINT_CASES = [
    ("Syntax error in .dat file at end of file", H_DAT_EOF),
    ("Syntax error in .dat file at or near token '}'", H_DAT_TOKEN),
    ("Syntax error at or near token 'forall'", H_SYNTAX_TOKEN),
    ("Syntax error at end of file", H_SYNTAX_EOF),
    ("Illegal character in .dat file: '\\'", H_ILLEGAL),
    ("Unsupported index expression type: indexed_name", H_INDEX),
    ("Weighted boolean sums require numeric weights", H_WEIGHTS),
    ("Undeclared symbol 'x'", H_SYMBOL),
    ("Unknown name 'x' in objective", H_SYMBOL),
    ("Unknown symbol y", H_SYMBOL),
    ("Loop variable i not found in environment", H_SYMBOL),
    ("Parameter 'cost' not found", H_SYMBOL),
    ("Parameter '' not found in data", H_SYMBOL),
    ("AST parameter 'p' with indices (1, 2) not found", H_SYMBOL),
    ("Range bounds must be integer-valued", H_INT_BOUNDS),
    ("Index range bounds must be integer-valued: 1.5", H_INT_BOUNDS),
    ("Range bound must be integer-valued", H_INT_BOUNDS),
    ("Range bounds must be non-negative literals", H_NONNEG),
    ("Negative literal indices are not allowed: -1", H_NONNEG),
    ("Type mismatch in arithmetic: str + int", H_TYPES),
    ("Type mismatch in comparison", H_TYPES),
    ("Unsupported function: log", H_FUNCTION),
    ("Non-ground boolean in arithmetic", H_BOOL),
    ("Condition does not evaluate to boolean", H_BOOL),
    ("Division by zero", H_DIV),
    ("In constraint c1: Division by zero at x / 0", H_DIV),
    ("Unsupported expression type: funcall", H_UNSUPPORTED),
    ("Unsupported ", H_UNSUPPORTED),
    # order: .dat rows before the general syntax rows, specific "Unsupported" rows first
    ("Syntax error in .dat file at end of file; Division by zero", H_DAT_EOF),
    ("Unsupported function sqrt: Unknown name", H_SYMBOL),  # row 7 comes before row 11
    ("Unsupported constraint: Division by zero", H_DIV),
    ("Unknown name q; Division by zero", H_SYMBOL),
    # anchored rows need the text at the very start of the message
    (" Unsupported expression", None),
    ("Semantic Error: Unsupported function f", None),
    ("Error: Syntax error at end of file", None),
    ("x\nUnsupported construct", None),
    # case and exact spelling matter
    ("division by zero", None),
    ("DIVISION BY ZERO", None),
    ("Unsupported", None),
    ("unsupported construct", None),
    ("Syntax error in dat file at end of file", None),
    ("Syntax error in X.dat file at end of file", None),
    # `.*` does not cross a line break
    ("Parameter 'a\nb' not found", None),
    ("Parameter 'a\rb' not found", H_SYMBOL),
    ("first line\nParameter 'c' not found", H_SYMBOL),
    ("nothing to see here", None),
    ("", None),
    ("日本語 Division by zero ✓", H_DIV),
]


@pytest.mark.parametrize("message,hint", HINT_CASES, ids=repr)
def test_repair_hint_table(message, hint):
    want = message if hint is None else message + " " + hint
    assert _with_repair_hint(message) == want
    e = SemanticError(message)
    assert e.message == want
    assert str(e) == "Semantic Error: " + want


@pytest.mark.parametrize(
    "message",
    [
        "Division by zero Hint: check the data",
        "Unsupported function f. Hint: none",
        "Hint:",
        "Parameter 'Hint:' not found",
    ],
)
def test_message_holding_a_hint_is_left_alone(message):
    assert _with_repair_hint(message) == message
    assert SemanticError(message).message == message


def test_hint_is_not_added_twice():
    first = SemanticError("Division by zero", 3)
    second = SemanticError(first.message, first.lineno)
    assert second.message == first.message
    assert str(second) == str(first)


@pytest.mark.parametrize(
    "lineno,prefix",
    [
        (12, "Semantic Error (Line 12): "),
        (1, "Semantic Error (Line 1): "),
        (-3, "Semantic Error (Line -3): "),
        (2 ** 70, f"Semantic Error (Line {2 ** 70}): "),
        ("7", "Semantic Error (Line 7): "),
        (True, "Semantic Error (Line True): "),
        (type("Odd", (), {"__str__": lambda self: ""})(), "Semantic Error (Line ): "),
        (0, "Semantic Error: "),
        (None, "Semantic Error: "),
        (False, "Semantic Error: "),
        ("", "Semantic Error: "),
    ],
    ids=lambda v: "Odd()" if type(v).__name__ == "Odd" else repr(v),
)
def test_text_with_and_without_line_number(lineno, prefix):
    e = SemanticError("Division by zero", lineno)
    assert str(e) == prefix + "Division by zero " + H_DIV
    assert e.args == (str(e),)
    assert e.message == "Division by zero " + H_DIV
    assert e.lineno is lineno  # stored unchanged: zero stays zero


def test_line_number_missing_and_keywords():
    assert str(SemanticError("Oops")) == "Semantic Error: Oops"
    e = SemanticError(lineno=5, message="Oops")
    assert (str(e), e.message, e.lineno) == ("Semantic Error (Line 5): Oops", "Oops", 5)


# A line of the data file names the file; without a line there is nothing to name it beside.
@pytest.mark.parametrize("lineno, file, prefix", [
    (4, "costs.dat", "Semantic Error (Line 4 of costs.dat): "),
    (4, "the .dat file", "Semantic Error (Line 4 of the .dat file): "),
    (4, None, "Semantic Error (Line 4): "),
    (None, "costs.dat", "Semantic Error: "),
    (0, "costs.dat", "Semantic Error: "),
])
def test_a_line_of_another_file_names_the_file(lineno, file, prefix):
    e = SemanticError("Division by zero", lineno, file=file)
    assert str(e) == prefix + "Division by zero " + H_DIV
    assert (e.lineno, e.file) == (lineno, file)
    for back in (pickle.loads(pickle.dumps(e)), copy.copy(e), copy.deepcopy(e)):
        assert (str(back), back.lineno, back.file) == (str(e), lineno, file)
    assert SemanticError("Division by zero", lineno).file is None


@pytest.mark.parametrize("message,text", [(404, "404"), (None, "None"), (1.5, "1.5"), (["a"], "['a']")])
def test_non_text_message_is_converted(message, text):
    e = SemanticError(message)
    assert e.message == text
    assert str(e) == "Semantic Error: " + text


def test_failing_text_conversion_propagates():
    class Bad:
        def __str__(self):
            raise RuntimeError("no text")

    with pytest.raises(RuntimeError, match="no text"):
        SemanticError(Bad())


@pytest.mark.parametrize("call", [lambda: SemanticError(), lambda: SemanticError("a", 1, 2),
                                  lambda: SemanticError("a", line=2)])
def test_wrong_calls_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("value", [None, 3, b"Division by zero", ["x"]])
def test_with_repair_hint_takes_only_text(value):
    with pytest.raises(TypeError):
        _with_repair_hint(value)


def test_class_shape():
    assert issubclass(SemanticError, Exception)
    assert SemanticError.__module__ == "pemrix.fault_notes"
    assert SemanticError.__name__ == SemanticError.__qualname__ == "SemanticError"
    assert SemanticError.__doc__ == "Custom exception for semantic errors."
    with pytest.raises(SemanticError) as info:
        raise SemanticError("Unknown name z", 4)
    assert info.value.lineno == 4
    assert repr(info.value) == "SemanticError(" + repr(str(info.value)) + ")"


@pytest.mark.parametrize("lineno", [None, 0, 9])
def test_pickle_and_copy_keep_the_text(lineno):
    e = SemanticError("Unsupported function f", lineno)
    e.extra = "kept"
    for back in (pickle.loads(pickle.dumps(e)), copy.copy(e), copy.deepcopy(e)):
        assert type(back) is SemanticError
        assert (str(back), back.message, back.lineno, back.args) == (str(e), e.message, lineno, e.args)
        assert back.extra == "kept"


def test_subclass_keeps_behaviour():
    class MyError(SemanticError):
        pass

    e = MyError("Division by zero", 2)
    assert str(e).startswith("Semantic Error (Line 2): Division by zero Hint:")
    assert type(copy.copy(e)) is MyError
    assert str(copy.copy(e)) == str(e)


@pytest.mark.parametrize("message,lineno", [("Division by zero", 7), ("Unknown name v", 0),
                                            ("plain", None), ("Unsupported function f", 3)])
def test_native_error_reaches_python_as_semantic_error(message, lineno):
    from pemrix.fault_notes import _raise_semantic_error, _semantic_error_text

    with pytest.raises(SemanticError) as info:
        _raise_semantic_error(message, lineno)
    want = SemanticError(message, lineno)
    assert (str(info.value), info.value.message, info.value.lineno) == (str(want), want.message, lineno)
    assert _semantic_error_text(message, lineno) == str(want)
    with pytest.raises(SemanticError) as info:
        _raise_semantic_error(message, lineno, "d.dat")
    want = SemanticError(message, lineno, file="d.dat")
    assert (str(info.value), info.value.file) == (str(want), "d.dat")
    assert _semantic_error_text(message, lineno, "d.dat") == str(want)
