"""SciPyCodeGeneratorBase: its fields, their presence, and the abstract generate_code."""

import pytest

from pemrix.lowering_base import SciPyCodeGeneratorBase

AST = {"declarations": [{"type": "dvar", "name": "x", "var_type": "float+"}],
       "objective": {"type": "minimize", "expression": {"type": "name", "value": "x"}},
       "constraints": []}

FIELDS = ["ast", "data_dict", "scipy_code_lines", "indent_level", "var_names", "var_indices",
          "bounds", "c", "A_eq", "b_eq", "A_ub", "b_ub", "results_varname", "integrality",
          "tuple_types"]


def test_fields_after_construction():
    b = SciPyCodeGeneratorBase(AST, {"cap": 3})
    got = {f: getattr(b, f) for f in FIELDS}
    assert got == {
        "ast": AST, "data_dict": {"cap": 3}, "scipy_code_lines": [], "indent_level": 0,
        "var_names": [], "var_indices": {}, "bounds": [], "c": [], "A_eq": [], "b_eq": [],
        "A_ub": [], "b_ub": [], "results_varname": "results", "integrality": [],
        "tuple_types": {},
    }
    assert type(b.indent_level) is int


@pytest.mark.parametrize("data", [None, {}, 0, "", []], ids=repr)
def test_falsy_data_becomes_a_new_empty_dict(data):
    b = SciPyCodeGeneratorBase(AST, data)
    assert b.data_dict == {} and type(b.data_dict) is dict


def test_truthy_data_is_kept_as_given():
    assert SciPyCodeGeneratorBase(AST, [1]).data_dict == [1]  # no type checks
    assert SciPyCodeGeneratorBase(data_dict={"a": (1, 2)}, ast=None).data_dict == {"a": (1, 2)}
    assert SciPyCodeGeneratorBase(AST).data_dict == {}


def test_instances_share_no_state():
    a, b = SciPyCodeGeneratorBase(AST), SciPyCodeGeneratorBase(AST)
    a.var_names = ["x"]
    a.tuple_types = {"T": [{"name": "f"}]}
    assert b.var_names == [] and b.tuple_types == {}


def test_fields_can_be_assigned_deleted_and_tested_for_presence():
    b = SciPyCodeGeneratorBase(AST)
    b.bounds = [[0.0, None]]
    b.indent_level = 2
    assert (b.bounds, b.indent_level) == ([[0.0, None]], 2)
    del b.integrality
    assert not hasattr(b, "integrality")
    assert getattr(b, "integrality", "absent") == "absent"
    with pytest.raises(AttributeError, match="'SciPyCodeGeneratorBase' object has no attribute 'integrality'"):
        b.integrality
    with pytest.raises(AttributeError):
        del b.integrality
    b.integrality = [1]
    assert b.integrality == [1]
    b.other = "free attribute"  # instances take attributes of their own, as Python objects do
    assert b.other == "free attribute"


def test_generate_code_is_abstract():
    with pytest.raises(NotImplementedError, match=r"^Subclasses must implement generate_code\(\)$"):
        SciPyCodeGeneratorBase(AST).generate_code()


def test_python_subclass_overrides_generate_code():
    class Gen(SciPyCodeGeneratorBase):
        def generate_code(self):
            return "\n".join(self.scipy_code_lines + [self.results_varname])

    g = Gen(AST)
    g.scipy_code_lines = ["a = 1"]
    assert g.generate_code() == "a = 1\nresults"


def test_subclass_constructor_that_skips_the_base_one():
    # A derived generator sets its own fields and leaves the others absent.
    class Gen(SciPyCodeGeneratorBase):
        def __init__(self, ast):
            self.ast = ast
            self.var_names = []

    g = Gen(AST)
    assert (g.ast, g.var_names) == (AST, [])
    assert not hasattr(g, "integrality") and not hasattr(g, "data_dict")
    with pytest.raises(NotImplementedError):
        g.generate_code()


def test_unbound_use_on_other_objects_is_refused():
    with pytest.raises(TypeError):
        SciPyCodeGeneratorBase.generate_code(5)
    with pytest.raises(TypeError):
        SciPyCodeGeneratorBase.ast.fget("x")


def test_docstring_and_wrong_calls():
    assert SciPyCodeGeneratorBase.__doc__ == (
        "\n    Abstract base class for SciPy code generators.\n"
        "    Subclasses must implement the required methods.\n    "
    )
    with pytest.raises(TypeError):
        SciPyCodeGeneratorBase()
    with pytest.raises(TypeError):
        SciPyCodeGeneratorBase(AST, {}, "extra")
    with pytest.raises(TypeError):
        SciPyCodeGeneratorBase(AST, data={})


def test_unconvertible_values_are_refused_clearly():
    with pytest.raises(TypeError, match="unsupported value of type 'set'"):
        SciPyCodeGeneratorBase({"declarations": {1, 2}})
    with pytest.raises(OverflowError):
        SciPyCodeGeneratorBase(AST, {"n": 2 ** 64})


def test_native_subclass_from_another_module():
    import pemrix.matrix_lowering as ml

    cls = ml.SciPyCSCCodeGenerator
    assert issubclass(cls, SciPyCodeGeneratorBase)
    g = cls(AST, {"cap": 3})
    assert isinstance(g, SciPyCodeGeneratorBase)
    # its own constructor does not run the base one: these fields come only later
    assert not hasattr(g, "integrality") and not hasattr(g, "tuple_types")
    assert g.results_varname == "results" and g.indent_level == 0
