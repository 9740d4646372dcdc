"""Both back ends on the same models: the examples and the sparse back end's end-to-end
models compiled with solver="gurobi" and with solver="scipy", run, and checked against the
optimum the model's own oracle gives (an LP stated directly, an enumeration, or a value
worked out by hand). A model the script back end refuses fails unless EXPECTED_REFUSALS
names it with the text of its refusal."""

from pathlib import Path

import pytest

import pemrix
from pemrix.pemrix_core import OPLCompiler
from tests.end_to_end_support import Lp, check_against, compile_unless_refused, run_script
from tests.script_support import execute
from tests import test_cli_examples as examples
from tests import test_end_to_end_models as models


EXAMPLES = Path(__file__).resolve().parents[1] / "examples"

# Models the script back end refuses on purpose, by id, with the text of the refusal.
EXPECTED_REFUSALS = {}


def gurobi_result(case_id, model, data=None):
    code = compile_unless_refused(EXPECTED_REFUSALS, case_id, model, data, "gurobi")
    return None if code is None else execute(code)["results_container"]["gurobi_output"]


def scipy_result(model, data=None):
    _ast, code, _data = OPLCompiler().compile_model(model, data, solver="scipy")
    return run_script(code)


def both(case_id, model, data, status, value):
    """Both back ends reach the oracle's status and optimum (the sparse back end may report
    an unbounded MIP as ERROR, as its own tests allow)."""
    got = gurobi_result(case_id, model, data)
    if got is not None:
        check_against(got, status, value)
    sparse = scipy_result(model, data)
    if status == "UNBOUNDED" and sparse["status"] == "ERROR":
        return
    check_against(sparse, status, value)


def oracle_of(oracle):
    return oracle.solve() if isinstance(oracle, Lp) else oracle


MODEL_CASES = [pytest.param(case, id=case.__name__) for case in models.CASES]


@pytest.mark.parametrize("case", MODEL_CASES)
def test_end_to_end_model(case):
    model, data, oracle = case()
    both(case.__name__, model, data, *oracle_of(oracle))


TABLE_CASES = (
    [(c[0], c[1], None, c[2], c[3]) for c in models.BOUND_CASES]
    + [(c[0], c[1], None, c[2], c[3]) for c in models.EXPRESSION_CASES]
    + [(c[0], c[1], None, "OPTIMAL", c[2]) for c in models.STRICT_CASES]
    + [(c[0], c[1], c[2], "OPTIMAL", c[3]) for c in models.DATA_FORM_CASES]
)


@pytest.mark.parametrize("case_id, model, data, status, value", TABLE_CASES,
                         ids=[c[0] for c in TABLE_CASES])
def test_end_to_end_table(case_id, model, data, status, value):
    both(case_id, model, data, status, value)


@pytest.mark.parametrize("opl, python", models.FILTERS, ids=[f[0] for f in models.FILTERS])
def test_filters_keep_the_pairs_python_keeps(opl, python):
    import itertools

    kept = sum(1 for i, j in itertools.product(range(1, 4), repeat=2)
               if eval(python, {}, {"i": i, "j": j, "flag": True}))
    model = ("boolean flag = true; dvar float+ x[1..3][1..3] in 0..1;"
             f" maximize sum(i in 1..3, j in 1..3 : {opl}) x[i][j];"
             f" subject to {{ forall(i in 1..3, j in 1..3 : {opl}) x[i][j] <= 0.5; }}")
    both(opl, model, None, "OPTIMAL", kept * 0.5)


@pytest.mark.parametrize("model, data, optimum", examples.CASES, ids=examples.IDS)
def test_examples_reach_their_known_optimum_on_both_back_ends(model, data, optimum, gurobipy):
    paths = (str(EXAMPLES / model), str(EXAMPLES / data) if data else None)
    gurobi = pemrix.solve(*paths, solver="gurobi")
    scipy = pemrix.solve(*paths, solver="scipy")
    for result in (gurobi, scipy):
        check_against(result, "OPTIMAL", optimum)


def grammar_page_models():
    from tests.test_grammar_page import models_with_data

    return models_with_data()


@pytest.mark.parametrize("model, data", grammar_page_models(),
                         ids=[f"block-{k}" for k in range(len(grammar_page_models()))])
def test_grammar_page_models_on_both_back_ends(model, data):
    # The page users write models from: both scripts run and agree.
    got = gurobi_result("grammar page", model, data)
    check_against(got, "OPTIMAL", scipy_result(model, data)["objective_value"])
