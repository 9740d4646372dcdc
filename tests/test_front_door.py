"""The front door as a new user meets it: every fault class of a model or data file ends in a
SemanticError with the line and a hint (never a traceback, a bare RecursionError or a node
type), and the constructs a user's OPL writes compile to the right optimum.

Each table holds the case that first showed the fault and more of the same class."""

import pytest

from tests.end_to_end_support import compile_script, run_script

pytest.importorskip("pemrix.opl_parser")

from pemrix import opl_parser as opl  # noqa: E402
from pemrix.fault_notes import NestingError, SemanticError  # noqa: E402


def refused(model, data=None, line=None):
    """The SemanticError of a model the compiler must refuse, checked against the error
    contract: a line, a hint, and no internal node name."""
    with pytest.raises(SemanticError) as info:
        compile_script(model, data)
    err = info.value
    assert err.lineno, str(err)
    if line is not None:
        assert err.lineno == line, str(err)
    assert "Hint:" in err.message, str(err)
    for internal in ("funcall", "max_agg", "min_agg", "<class", "indexed_name", "binop"):
        assert internal not in err.message, str(err)
    return err


def optimum(model, data=None):
    result = run_script(compile_script(model, data))
    assert result["status"] == "OPTIMAL", result
    return result["objective_value"]


# ---- nesting: the documented 500 levels hold in every stage -------------------------------


def parens(n):
    return "dvar float+ x;\nminimize " + "(" * n + "x + 1" + ")" * n + ";"


def sums(n):
    loops = "".join(f"sum(i{k} in I) " for k in range(n))
    return "range I = 1..1; dvar float+ x;\nminimize " + loops + "x + 1;"


def foralls(n):
    loops = "".join(f"forall(i{k} in I) {{ " for k in range(n))
    return ("range I = 1..1; dvar float+ x;\nminimize x + 1;\nsubject to {\n" + loops +
            "x >= 0;" + " }" * n + "\n}")


def negations(n):
    return "dvar float x in 0..0;\nminimize 1 + " + "-" * (n - 1) + "(x);"


def calls(n):
    return "dvar float+ x;\nminimize x + " + "minl(" * n + "1" + ")" * n + ";"


def chain(n):
    return "dvar float+ x;\nminimize 1" + " + x" * (n - 1) + " + 0;"


NESTINGS = [
    # (name, builder, levels admitted, line of the refusal, words of the refusal)
    ("parentheses", parens, 500, 2, "Nesting deeper than 500 levels"),
    ("sums", sums, 500, 2, "Nesting deeper than 500 levels"),
    ("foralls", foralls, 500, 4, "Nesting deeper than 500 levels"),
    ("unary minus", negations, 500, 2, "Nesting deeper than 500 levels"),
    ("calls", calls, 500, 2, "Nesting deeper than 500 levels"),
    ("written-out sum", chain, 1000, 2, "deeper than 1000 operators"),
]


@pytest.mark.parametrize("build, limit, line, words", [c[1:] for c in NESTINGS],
                         ids=[c[0] for c in NESTINGS])
def test_nesting_up_to_the_documented_limit_compiles_and_beyond_is_refused(
        build, limit, line, words):
    assert optimum(build(limit)) == pytest.approx(1.0)
    err = refused(build(limit + 1), line=line)
    assert isinstance(err, NestingError) and isinstance(err, RecursionError)
    assert words in err.message


def test_data_lists_nest_up_to_the_limit():
    def data(n):
        return "\n d = " + "[" * n + "1" + "]" * n + ";"

    expected = 1
    for _ in range(500):
        expected = [expected]
    assert opl.parse_data(data(500), None)["d"] == expected
    with pytest.raises(NestingError) as info:
        opl.parse_data(data(501), None)
    assert info.value.lineno == 2 and "Hint:" in info.value.message
