"""Fields that the generators change as they write, read from Python: what a subclass or a
caller writes into them reaches the generator, and a change a view cannot carry raises
instead of going to a copy that nobody reads."""

import pytest

from pemrix.matrix_lowering import SciPyCSCCodeGenerator
from pemrix.solver_script import GurobiCodeGenerator
from tests.script_support import parse

MODEL = ('{string} S = ...;\nfloat cap[S] = ...;\ndvar float+ x[S];\n'
         "maximize sum(s in S) x[s];\nsubject to { forall(s in S) x[s] <= cap[s]; }")
DATA = 'S = {"a", "b"};\ncap = [2, 3];'


class OwnLineWriter(GurobiCodeGenerator):
    """Writes each line itself, into the buffer the generator joins."""

    def _add_code_line_impl(self, line):
        self.gurobi_code_lines.append("    " * self.indent_level + line)


def test_a_subclass_that_appends_to_the_line_buffer_writes_the_whole_script():
    ast, data = parse(MODEL, DATA)
    want = GurobiCodeGenerator(*parse(MODEL, DATA)).generate_code()
    got = OwnLineWriter(ast, data).generate_code()
    assert got == want and "facts = {'own': 2, 'costs': (1e-06, 1e-09, 1000000000.0)}\nstatus, note = _solve_checked(model, facts)" in got


@pytest.mark.parametrize("make, field", [
    (lambda: GurobiCodeGenerator(*parse(MODEL, DATA)), "gurobi_code_lines"),
    (lambda: SciPyCSCCodeGenerator(*parse(MODEL, DATA)), "scipy_code_lines"),
], ids=["script", "sparse"])
def test_line_buffer_is_live_and_refuses_what_it_cannot_carry(make, field):
    gen = make()
    lines = getattr(gen, field)
    assert lines == [] and len(lines) == 0 and not lines
    lines.append("a = 1")
    lines.extend(["b = 2", "c = 3"])
    assert getattr(gen, field) == ["a = 1", "b = 2", "c = 3"]
    assert lines[1] == "b = 2" and lines[-1] == "c = 3" and lines[1:] == ["b = 2", "c = 3"]
    assert "c = 3" in lines and list(lines) == ["a = 1", "b = 2", "c = 3"]
    for change in (lambda: lines.insert(0, "x"), lambda: lines.pop(),
                   lambda: lines.__setitem__(0, "x"), lambda: lines.clear()):
        with pytest.raises((AttributeError, TypeError)):
            change()
    with pytest.raises(TypeError, match="must be str"):
        lines.append(3)
    assert getattr(gen, field) == ["a = 1", "b = 2", "c = 3"]
    # replaced whole, as before
    setattr(gen, field, ["z = 0"])
    assert getattr(gen, field) == ["z = 0"]


@pytest.mark.parametrize("make", [
    lambda: GurobiCodeGenerator(*parse(MODEL, DATA)),
    lambda: SciPyCSCCodeGenerator(*parse(MODEL, DATA)),
], ids=["script", "sparse"])
def test_data_dict_writes_reach_the_generator(make):
    gen = make()
    data = gen.data_dict
    assert data == {"S": ["a", "b"], "cap": [2, 3]}
    data["k"] = 4
    data["S"].append("c")
    data["cap"][0] = 7
    assert gen.data_dict == {"S": ["a", "b", "c"], "cap": [7, 3], "k": 4}
    del data["k"]
    assert "k" not in gen.data_dict and gen.data_dict.get("k", "none") == "none"
    with pytest.raises(KeyError, match="'nope'"):
        data["nope"]
    assert sorted(gen.data_dict.keys()) == ["S", "cap"]
    assert gen.data_dict.copy() == {"S": ["a", "b", "c"], "cap": [7, 3]}
    assert type(gen.data_dict.copy()) is dict


def test_data_dict_read_by_the_data_section_is_the_field_itself():
    gen = GurobiCodeGenerator(*parse(MODEL, DATA))
    gen.data_dict["cap"][1] = 30
    gen._generate_data_declarations(gen.data_dict)
    assert "cap = {'a': 2, 'b': 30}" in gen.gurobi_code_lines


def test_variable_map_is_live():
    gen = GurobiCodeGenerator(*parse(MODEL, DATA))
    gen.gurobi_var_map["y"] = "y"
    assert gen.gurobi_var_map == {"y": "y"}


# ---- the boundaries of the two generators take the same types ----

class Text(str):
    pass


class Mapping(dict):
    pass


@pytest.mark.parametrize("cls", [GurobiCodeGenerator, SciPyCSCCodeGenerator],
                         ids=["script", "sparse"])
def test_both_generators_refuse_subclasses_of_str_and_dict(cls):
    ast, data = parse(MODEL, DATA)
    with pytest.raises(TypeError, match="data_dict must be dict"):
        cls(ast, Mapping(data))
    gen = cls(ast, data)
    with pytest.raises(TypeError, match="must be dict"):
        gen.data_dict = Mapping()
    with pytest.raises(TypeError, match="must be str"):
        gen._add_code_line(Text("x = 1"))


# ---- small faults refused by name ----

def test_a_named_column_that_is_not_boolean_is_refused_by_kind_and_text():
    from pemrix.fault_notes import SemanticError
    from tests.test_end_to_end_truth import aux_model

    tree = aux_model("q", None)
    tree["constraints"][1]["antecedent"]["sem_type"] = "int"
    with pytest.raises(SemanticError, match=r"node type: aux_var \(q\)"):
        SciPyCSCCodeGenerator(tree, None).generate_code()
