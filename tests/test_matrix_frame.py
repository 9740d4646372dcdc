"""The sparse back end's frame: construction and fields, the emitted-line buffer, the module's
set-up, generate_code's layout, the no-column answer and the solve block, and the safety of
what model and data names can do to a generated script."""

import logging
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from matrix_model_trees import (
    add, compile_tree, con, dvar, model, mul, name, num, param, param_inline, solve_tree,
)
from pemrix._back_ends import SCIPY
from pemrix._script_runner import run_script

from pemrix import matrix_lowering as ml
pytest.importorskip("scipy.optimize")
Gen = ml.SciPyCSCCodeGenerator


def lp_tree(sense="maximize", decls=(), rhs=None):
    """max 3x + 2y  s.t.  x + y <= 4, x + 3y <= 6, x <= 3   (optimum 11 at x=3, y=1)."""
    return model(
        [dvar("x"), dvar("y"), *decls],
        [con("<=", add(name("x"), name("y")), rhs if rhs is not None else num(4)),
         con("<=", add(name("x"), mul(num(3), name("y"))), num(6)),
         con("<=", name("x"), num(3))],
        add(mul(num(3), name("x")), mul(num(2), name("y"))),
        sense=sense,
    )


# ---------------------------------------------------------------------------------------
# Construction
# ---------------------------------------------------------------------------------------

class DictSub(dict):
    pass


@pytest.mark.parametrize(
    "ast, data, message",
    [
        ([], None, "ast must be dict, not list"),
        (DictSub(), None, "ast must be dict, not DictSub"),
        ({}, [], "data_dict must be dict or None, not list"),
        ({}, DictSub(), "data_dict must be dict or None, not DictSub"),
    ],
)
def test_constructor_refuses_other_types(ast, data, message):
    with pytest.raises(TypeError, match=message):
        Gen(ast, data)


class StrSub(str):
    pass


def _evaluator():
    return ml.ExpressionEvaluator(Gen({}))


def _set_collected_lbs(value):
    Gen({})._collected_lbs = value


# One declared-type check behind every bound method: exactly the type (a subclass refused),
# "or None" exactly where none is admitted, and the received type by its class name.
@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _evaluator().eval({}, []), "env must be dict or None, not list"),
        (lambda: _evaluator()._eval_number({}, None), "env must be dict, not NoneType"),
        (lambda: Gen({})._big_m_for_comparison(DictSub()), "comp must be dict, not DictSub"),
        (lambda: Gen({})._flatten_bool({}, StrSub("or")), "target_type must be str, not StrSub"),
        (lambda: Gen({})._expand_and([], DictSub()), "env must be dict or None, not DictSub"),
        (lambda: _set_collected_lbs(DictSub()), "_collected_lbs must be dict, not DictSub"),
        (lambda: Gen({})._should_include_sum_term([], (), frozenset(), {}, None, {}),
         "tuple_set_names must be set, not frozenset"),
        (lambda: Gen({})._find_decls(_evaluator()), "name must be str, not ExpressionEvaluator"),
        (lambda: Gen({})._add_variable(1), "base_name must be str, not int"),
        (lambda: Gen({})._update_vector_from_coef_dict({}, ()), "vector must be list, not tuple"),
        (lambda: setattr(Gen({}), "indent_level", True), "indent_level must be int, not bool"),
    ],
)
def test_bound_methods_check_declared_types_alike(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_inline_parameters_join_the_data_copy():
    decls = [
        param_inline("a", 1),
        param_inline("b", 2),
        param_inline("a", 99),  # second declaration of a: the first one's value stays
        param("ext"),
        dvar("x"),
    ]
    caller = {"b": 20, "shared": [1, 2]}
    gen = Gen({"declarations": decls}, caller)
    assert gen.data_dict == {"b": 20, "shared": [1, 2], "a": 1}
    assert caller == {"b": 20, "shared": [1, 2]}  # the caller's mapping gains no keys
    assert Gen({"declarations": decls}).data_dict == {"a": 1, "b": 2}
    assert Gen({}).data_dict == {}


def test_inline_parameter_without_value_or_name():
    with pytest.raises(KeyError, match="value"):
        Gen({"declarations": [{"type": "parameter_inline", "name": "p"}]})
    with pytest.raises(KeyError, match="name"):
        Gen({"declarations": [{"type": "parameter_inline", "value": 1}]})


def test_fields_after_construction():
    gen = Gen({"declarations": []})
    for absent in ("integrality", "tuple_types", "_allow_symbolic_bool", "aux_created",
                   "_expr_evaluator", "_impl_counter", "_collected_lbs"):
        assert not hasattr(gen, absent), absent
    assert (gen.var_names, gen.var_indices, gen.bounds, gen.c) == ([], {}, [], [])
    assert (gen.A_eq, gen.b_eq, gen.A_ub, gen.b_ub) == ([], [], [], [])
    assert gen.results_varname == "results"
    assert gen.obj_const_offset == 0.0 and isinstance(gen.obj_const_offset, float)
    assert gen.scipy_code_lines == [] and gen.indent_level == 0
    assert isinstance(gen, ml.SciPyCodeGeneratorBase)
    gen.integrality = [0, 1]
    assert gen.integrality == [0, 1]
    del gen.integrality
    assert not hasattr(gen, "integrality")


def test_logger_field():
    own = logging.getLogger("pemrix.test.own")
    own.setLevel(logging.WARNING)
    before = list(own.handlers)
    gen = Gen({}, logger=own)
    assert gen.logger is own
    assert own.handlers == before and own.level == logging.WARNING

    shared = logging.getLogger("SciPyCSCCodeGenerator")
    shared.setLevel(logging.DEBUG)
    g1, g2 = Gen({}), Gen({})
    assert g1.logger is shared and g2.logger is shared
    assert shared.level == logging.INFO  # set again by every construction without a logger
    assert len(shared.handlers) <= 1


def test_module_setup():
    assert ml.BIG_M_DEFAULT == 1e6 and type(ml.BIG_M_DEFAULT) is float
    assert ml.BOOL_EPS == 1e-05 and type(ml.BOOL_EPS) is float
    assert ml.logger is logging.getLogger("pemrix.matrix_lowering")
    assert ml.logger.level == logging.NOTSET
    if hasattr(ml, "handler"):
        assert ml.handler in ml.logger.handlers
        assert ml.handler.level == logging.DEBUG
        assert ml.formatter._fmt == "[%(levelname)s] %(name)s: %(message)s"
    from pemrix.fault_notes import SemanticError

    assert ml.SemanticError is SemanticError


# ---------------------------------------------------------------------------------------
# Emitted-line buffer
# ---------------------------------------------------------------------------------------

def test_indent_and_add_code_line():
    gen = Gen({})
    assert gen._indent() == ""
    gen._add_code_line("")
    gen.indent_level = 1
    gen._add_code_line("")
    gen._add_code_line("  x")
    gen.indent_level = 2
    assert gen._indent() == " " * 8
    gen._add_code_line(line="y\nz")
    gen.indent_level = -1
    assert gen._indent() == ""
    gen._add_code_line("w")
    assert gen.scipy_code_lines == ["", "    ", "      x", "        y\nz", "w"]


@pytest.mark.parametrize("bad", [3, None, type("S", (str,), {})("s")])
def test_add_code_line_takes_exactly_a_text(bad):
    gen = Gen({})
    with pytest.raises(TypeError, match="line must be str"):
        gen._add_code_line(bad)
    assert gen.scipy_code_lines == []


# ---------------------------------------------------------------------------------------
# generate_code: layout and solve block
# ---------------------------------------------------------------------------------------

def test_script_layout_and_optimum():
    gen, code = compile_tree(lp_tree())
    lines = code.split("\n")
    assert lines[:9] == [
        "import numpy as np",
        "import time",
        "from scipy.optimize import linprog",
        "from scipy.sparse import csr_matrix",
        "try:",
        "    results_container",
        "except NameError:",
        "    results_container = {}",
        "sense = 'maximize'",
    ]
    assert lines[9] == ""
    assert "# Build LP vectors/matrices" in lines
    # the column vectors appear once, right after the constraints, then the solve block
    i = lines.index("var_names = ['x', 'y']")
    assert lines[i + 1].startswith("bounds = [[")
    assert lines[i + 2] == "integrality = [0, 0]"
    # then the runtime an LP needs (no MIP procedure), its facts and the one call
    assert lines[i + 3] == "" and lines[i + 4].startswith("# The answer of a solve is linprog's")
    assert "facts = {}" in lines and "def solve_mip(" not in code and "def rows_miss(" not in code
    assert lines[-2].startswith("results = run(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality")
    assert sum(l.strip().startswith("var_names = ") for l in lines) == 1
    assert lines[-1] == "results_container['scipy_output'] = results"
    assert not code.endswith("\n")
    result = run_script(code, SCIPY)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(11.0)
    assert result["solution"] == {"x": pytest.approx(3.0), "y": pytest.approx(1.0)}
    assert list(result) == ["solution", "objective_value", "status", "stats"]
    assert list(result["stats"]) == ["status", "message", "nit", "crossover_nit", "time"]


def test_minimise_and_missing_objective_type():
    tree = lp_tree(sense="minimize")
    _, result = solve_tree(tree)
    assert result["objective_value"] == pytest.approx(0.0)
    del tree["objective"]["type"]
    gen = Gen(tree)
    with pytest.raises(KeyError, match="type"):  # the objective phase needs the type
        gen.generate_code()
    assert "sense = 'minimize'" in gen.scipy_code_lines


def test_integer_columns_pass_integrality():
    tree = lp_tree(decls=())
    tree["declarations"][1] = dvar("y", "int+")
    gen, code = compile_tree(tree)
    assert "facts = {'mip': True" in code
    assert "integrality = [0, 1]" in code
    result = run_script(code, SCIPY)
    assert result["objective_value"] == pytest.approx(11.0)


def test_infeasible_and_unbounded_outcomes():
    infeasible = model([dvar("x")], [con(">=", name("x"), num(5)), con("<=", name("x"), num(2))],
                       name("x"))
    _, result = solve_tree(infeasible)
    assert result["status"] == "INFEASIBLE" and result["objective_value"] is None
    assert list(result) == ["status", "message", "objective_value"]
    unbounded = model([dvar("x")], [], name("x"), sense="maximize")
    _, result = solve_tree(unbounded)
    assert result["status"] == "UNBOUNDED" and result["objective_value"] is None


def test_generate_code_twice_gives_the_same_script():
    gen = Gen(lp_tree(), {"n": [1, 2]})
    first = gen.generate_code()
    lines_after_first = list(gen.scipy_code_lines)
    assert gen.generate_code() == first
    assert gen.scipy_code_lines == lines_after_first
    with pytest.raises(TypeError):
        gen.generate_code(1)


def test_failed_generate_code_fails_the_same_way_again():
    tree = model([dvar("x"), {"type": "parameter_external_indexed", "name": "p",
                              "dimensions": [{"type": "range_index", "start": num(1),
                                              "end": num(3)}]}],
                 [], name("x"))
    gen = Gen(tree, {"p": [1, 2]})
    with pytest.raises(Exception) as first:
        gen.generate_code()
    with pytest.raises(type(first.value)) as second:
        gen.generate_code()
    assert str(second.value) == str(first.value)


# ---------------------------------------------------------------------------------------
# No column: the answer without linprog
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "constraints, status, value",
    [
        ([], "OPTIMAL", 7.0),
        ([con("==", num(0), num(5e-10))], "OPTIMAL", 7.0),
        ([con("==", num(0), num(2e-9))], "INFEASIBLE", None),
        ([con("<=", num(5e-10), num(0))], "OPTIMAL", 7.0),
        ([con("<=", num(2e-9), num(0))], "INFEASIBLE", None),
    ],
)
def test_no_column_answer(constraints, status, value):
    gen, code = compile_tree(model([], constraints, num(7), sense="maximize"))
    assert "linprog(" not in code.split("# No decision variables")[1]
    assert code.split("\n")[-6:] == [
        "# No decision variables: short-circuit without linprog",
        "results = {}",
        f"results['status'] = '{status}'",
        f"results['objective_value'] = {value}",
        "results['solution'] = {}",
        "results_container['scipy_output'] = results",
    ]
    assert run_script(code, SCIPY) == {
        "status": status, "objective_value": value, "solution": {}}


def test_no_column_objective_that_is_no_number_is_an_error():
    # Answering OPTIMAL with 0.0 would report a success for a model that has no value.
    from pemrix.fault_notes import SemanticError

    tree = model([], [], {"type": "string_literal", "value": "abc"})
    with pytest.raises(SemanticError, match="must evaluate to a number"):
        compile_tree(tree)


# ---------------------------------------------------------------------------------------
# What names and values from the model can do to the script
# ---------------------------------------------------------------------------------------

HOSTILE_NAMES = ["time", "sense", "c", "bounds", "results_container", "lambda", "linprog",
                 "print", "float", "var_names", "A_eq", "res", "a b", "1x", "_p_time", "x.y"]


def test_hostile_names_and_texts_keep_the_script_right():
    data = {n: 4 for n in HOSTILE_NAMES}
    data["note"] = "it's \"quoted\"\nprint('owned')\n"
    data["big"] = float("inf")
    data["nothing"] = float("nan")
    data["vec"] = [1.5, float("-inf")]
    decls = [param(n) for n in data]
    # the first row's right-hand side is the parameter `time`
    tree = lp_tree(decls=decls, rhs=name("time"))
    gen, code = compile_tree(tree, data)
    compile(code, "<script>", "exec")
    result = run_script(code, SCIPY)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(11.0)
    assert "\nsense = 'maximize'\n" in code
    assert "\n_p_time = 4\n" in code and "\n_p_a_20b = 4\n" in code
    assert "\n_p__5fp_5ftime = 4\n" in code  # a name with the reserved prefix is renamed too
    assert "float('inf')" in code and "float('nan')" in code and "float('-inf')" in code


def test_sense_text_cannot_leave_its_quotes():
    tree = lp_tree(sense="max'\nimport os #")
    _, code = compile_tree(tree)
    compile(code, "<script>", "exec")
    assert "sense = \"max'\\nimport os #\"" in code


def test_infinite_bound_is_written_as_float_literal():
    tree = model([dvar("x", "float")], [con(">=", name("x"), name("lo"))], name("x"))
    _, code = compile_tree({**tree, "declarations": tree["declarations"] + [param("lo")]},
                           {"lo": float("-inf")})
    compile(code, "<script>", "exec")
    data = code.split("\n# The answer of a solve is")[0]  # the runtime's text aside
    assert " inf" not in data.replace("float('-inf')", "").replace("float('inf')", "")


def test_model_text_with_names_the_script_uses():
    from pemrix import opl_parser as parser
    mod = """
    float time = 4;
    float c = ...;
    string note = ...;
    int bounds = ...;
    range R = 1..bounds;
    float cap[R] = ...;
    dvar float+ x; dvar float+ y;
    maximize 3*x + 2*y;
    subject to { x + y <= time; x + 3*y <= cap[2]; x <= cap[1]; }
    """
    dat = 'c = 1; note = "it\'s \\"q\\"\\nprint(1)"; bounds = 2; cap = [3, 6];'
    code = Gen(parser.parse_model(mod), parser.parse_data(dat)).generate_code()
    result = run_script(code, SCIPY)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(11.0)


@pytest.mark.parametrize(
    "prelude, has_handler",
    [("", True), ("import logging; logging.basicConfig()", False)],
)
def test_module_logger_handler_only_when_none_would_see_its_lines(prelude, has_handler,
                                                                   tmp_path):
    import subprocess

    import pemrix

    code = (f"{prelude}\nimport logging\nimport pemrix.matrix_lowering as m\n"
            "lg = logging.getLogger('pemrix.matrix_lowering')\n"
            "print(hasattr(m, 'handler'), hasattr(m, 'formatter'), len(lg.handlers), lg.level)\n"
            "lg.debug('hidden debug line')\n")
    # the same pemrix package as this process imports (installed or the source tree)
    root = os.path.dirname(os.path.dirname(os.path.abspath(pemrix.__file__)))
    env = {**os.environ, "PYTHONPATH": root}
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         cwd=tmp_path, check=True)
    flag = str(has_handler)
    assert out.stdout.split() == [flag, flag, "1" if has_handler else "0", "0"]
    assert "hidden debug line" not in out.stderr
