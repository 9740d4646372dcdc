"""The script back end's frame: construction and state, the line buffer, generate_code, the
dispatch of declarations and expressions by method name (a Python subclass's method of that
name takes over), the declaration handlers and the declaration lookups."""

import logging
import sys

import pytest

from pemrix import fault_notes, record_sets, solver_script
from pemrix._back_ends import GUROBI
from pemrix._script_runner import run_script
from pemrix.fault_notes import SemanticError
from pemrix.solver_script import GurobiCodeGenerator, TupleSetHelper
from tests.script_support import (PlainRows, binop, hand_written, name, num, parse, set_dim,
                                  tree)

REFUSED = " is not supported by the Gurobi code generator. Hint: "
LAZY_FIELDS = ["tuple_types", "dict_params", "_emitted_tuple_sets", "_collected_lbs",
               "_collected_ubs", "_active_iterator_ranges", "_materialized_loop_depth",
               "_comparison_sum_meta", "_comparison_sum_key_map", "_bool_aux_counter",
               "_comparison_expr_counter", "_sum_cmp_counter"]


def declaration_lines(ast, data=None):
    """The lines that the declarations section writes, without its heading and closing."""
    gen = GurobiCodeGenerator(ast, data)
    gen._generate_declarations(ast["declarations"])
    lines = gen.gurobi_code_lines
    assert lines[0] == "# Decision Variables and Parameters"
    assert lines[-3:] == ["", "model.update()", ""]
    return lines[1:-3]


# ---- module and construction ----

def test_module_surface():
    assert solver_script.EPS == 1e-05 and solver_script.EQ_TOL == 1e-06
    assert solver_script.logger is logging.getLogger("pemrix.solver_script")
    assert solver_script.SemanticError is fault_notes.SemanticError
    # Its own tuple-set helper, not the sparse back end's.
    assert TupleSetHelper is not record_sets.TupleSetHelper


def test_construction_copies_data_and_adds_inline_scalars():
    decls = [{"type": "parameter_inline", "name": "n", "value": 5},
             {"type": "parameter_inline_indexed", "name": "c", "value": [1, 2]},
             {"type": "parameter_inline", "name": "n", "value": 9},
             {"type": "parameter_inline", "name": "m"}]
    caller = {"k": 7}
    gen = GurobiCodeGenerator(tree(*decls), caller)
    assert gen.data_dict == {"k": 7, "n": 5, "m": None}
    assert caller == {"k": 7}
    assert GurobiCodeGenerator(tree(*decls), {"n": 7}).data_dict["n"] == 7
    assert (gen.gurobi_code_lines, gen.indent_level, gen.gurobi_var_map) == ([], 0, {})
    assert gen._active_label_name_expr is None
    for field in LAZY_FIELDS:
        assert not hasattr(gen, field), field
    with pytest.raises(TypeError):
        GurobiCodeGenerator(tree(), ["not", "a", "mapping"])


def test_line_writer_indents_and_subclass_writer_sees_every_line():
    gen = GurobiCodeGenerator(tree())
    gen._add_code_line("x = 1")
    gen.indent_level = 2
    gen._add_code_line("y = 2")
    gen.indent_level = 1
    gen._add_code_line("")
    gen.indent_level = 0
    gen._add_code_line("a\nb")
    assert gen.gurobi_code_lines == ["x = 1", "        y = 2", "    ", "a\nb"]

    seen = []

    class Recording(PlainRows):
        def _add_code_line_impl(self, line):
            seen.append(line)
            super()._add_code_line_impl(line.upper() if line.startswith("import") else line)

    script = Recording(*parse("dvar float+ x; minimize x;")).generate_code()
    assert seen[0] == "import gurobipy as gp" and script.startswith("IMPORT GUROBIPY AS GP")
    assert "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)" in seen
    assert seen[-1] == "results_container['gurobi_output'] = results"


# ---- generate_code ----

def test_generate_code_returns_the_same_script_or_the_same_error_again():
    gen = PlainRows(*parse("dvar float+ x; maximize x; subject to { x <= 2; }"))
    first = gen.generate_code()
    assert gen.generate_code() == first
    assert first.count("import gurobipy as gp") == 1 and not first.endswith("\n")

    failing = GurobiCodeGenerator(*parse("dvar float+ x;\nmaximize x;\nsubject to {\n x < 2;\n}"))
    for _ in range(2):
        with pytest.raises(NotImplementedError) as exc:
            failing.generate_code()
        assert isinstance(exc.value, SemanticError)
        assert str(exc.value).startswith("Semantic Error (Line 4): Strict comparison 'x < 2'")


def test_generate_code_indents_the_whole_script_from_the_entry_level():
    plain = PlainRows(*parse("dvar int y; minimize y;")).generate_code().split("\n")
    gen = PlainRows(*parse("dvar int y; minimize y;"))
    gen.indent_level = 2
    indented = gen.generate_code().split("\n")
    assert indented == ["        " + line for line in plain]
    assert gen.indent_level == 2


def test_constraint_types_without_a_handler_are_refused():
    ast, data = parse("dvar float+ x; minimize x; subject to { x >= 1; }")
    ast["constraints"].append({"type": "widget", "lineno": 7})
    with pytest.raises(NotImplementedError) as exc:
        GurobiCodeGenerator(ast, data).generate_code()
    assert str(exc.value).startswith("Semantic Error (Line 7): Constraint type 'widget'" + REFUSED)
    # An empty constraint list is the two lines of an empty section.
    empty = GurobiCodeGenerator(tree())
    empty._generate_constraints([])
    assert empty.gurobi_code_lines == ["# Constraints", ""]


# ---- dispatch by name ----

def test_declaration_kinds_dispatch_by_name_and_subclasses_take_over():
    class Extended(GurobiCodeGenerator):
        def _decl_widget(self, decl):
            self._add_code_line(f"{decl['name']} = 'widget'")

        def _decl_dvar(self, decl):
            self._add_code_line("# before")
            super()._decl_dvar(decl)

    ast = tree({"type": "widget", "name": "w"}, {"type": "dvar", "name": "x", "var_type": "int"})
    gen = Extended(ast)
    gen._generate_declarations(ast["declarations"])
    assert gen.gurobi_code_lines[1:4] == [
        "w = 'widget'", "# before", "x = model.addVar(vtype=GRB.INTEGER, name='x', lb=-GRB.INFINITY)"]
    assert gen.gurobi_var_map == {"x": "x"}
    with pytest.raises(NotImplementedError) as exc:
        GurobiCodeGenerator(ast)._generate_declarations(ast["declarations"])
    assert str(exc.value).startswith("Semantic Error: Declaration type 'widget'" + REFUSED)


def test_expression_types_dispatch_by_name_and_subclasses_take_over():
    gen = GurobiCodeGenerator(tree())
    assert gen._traverse_expression(num(3), {}) == 3
    assert gen._traverse_expression(binop("-", num(1.5), name("n")), {}, symbolic=True) == "(1.5 - n)"
    for node, shown in [({"type": "Name", "value": "x"}, "Name"), ({"type": None}, "None"),
                        ({"type": 5}, "5")]:
        with pytest.raises(NotImplementedError) as exc:
            gen._traverse_expression(node, {})
        assert str(exc.value).startswith(f"Semantic Error: Expression type '{shown}'" + REFUSED)
    # A construct of the language without an emitter is named as the model writes it.
    agg = {"type": "min_agg", "expression": {"type": "indexed_name", "name": "p",
                                             "dimensions": [name("i")]},
           "iterators": [{"iterator": "i", "range": {"type": "range_specifier", "start": num(1),
                                                      "end": num(3)}}]}
    with pytest.raises(NotImplementedError) as exc:
        gen._traverse_expression(agg, {})
    assert str(exc.value).startswith("Semantic Error: min(i in 1..3) p[i]" + REFUSED)
    with pytest.raises(KeyError):
        gen._traverse_expression({"value": 1}, {})

    class Extended(GurobiCodeGenerator):
        def _expr_conditional(self, expr_node, current_iterators, symbolic):
            return f"(1 if {current_iterators['i']} else 0)"

        def _expr_number(self, expr_node, current_iterators, symbolic):
            return f"float({expr_node['value']})"

        def _reify_scoped_comparison(self, comp_node, current_iterators):
            return "flag"

    ext = Extended(tree())
    node = binop("+", {"type": "conditional"}, binop("*", num(2), {
        "type": "parenthesized_expression", "expression": binop(">=", name("i"), num(1))}))
    assert ext._traverse_expression(node, {"i": "i"}) == "((1 if i else 0) + (float(2) * flag))"
    # Without such a method, a comparison of data used as a number is its 0/1 value.
    assert GurobiCodeGenerator(tree())._traverse_expression(
        binop("*", num(2), binop("<", name("i"), num(1))), {"i": "i"}) == "(2 * (1 if ((_p_i < 1)) else 0))"


def test_subclass_emitters_are_found_by_the_node_type_for_every_kind():
    # Kinds of the language without an emitter here, and the external forms that share the
    # handler of their inline form, reach a subclass's method of the matching name.
    class Extended(GurobiCodeGenerator):
        def _expr_min_agg(self, expr_node, current_iterators, symbolic):
            return "lowest"

        def _expr_implies(self, expr_node, current_iterators, symbolic):
            return "then"

        def _decl_typed_set(self, decl):
            self._add_code_line(f"# set {decl['name']} ({decl['type']})")

        def _constraint_implies(self, constraint_node, constr_name_prefix, current_iterators):
            self._add_code_line(f"# implies {constr_name_prefix}")

    gen = Extended(tree())
    for node, want in [({"type": "min_agg"}, "lowest"), ({"type": "implies"}, "then"),
                       (binop("+", {"type": "min_agg"}, num(1)), "(lowest + 1)")]:
        assert gen._traverse_expression(node, {}) == want, node
    decls = [{"type": "typed_set", "name": "A", "value": []},
             {"type": "typed_set_external", "name": "B", "value_type": "int"}]
    gen._generate_declarations(decls)
    assert gen.gurobi_code_lines[1:3] == ["# set A (typed_set)", "# set B (typed_set_external)"]
    gen._generate_single_constraint({"type": "implies", "lineno": 3}, "c", {})
    assert gen.gurobi_code_lines[-1] == "# implies c"


def test_names_are_written_as_the_script_names_them():
    ast = tree({"type": "parameter_inline", "name": "P", "value": 1},
               {"type": "parameter_external", "name": "Q"},
               {"type": "dvar", "name": "model", "var_type": "float"})
    gen = GurobiCodeGenerator(ast, {"D": 2})
    gen._generate_declarations(ast["declarations"][2:])
    cases = [("k", {"k": "ignored"}, False, "k"), ("i", {"i": "i"}, False, "_p_i"), ("model", {}, False, "_p_model"),
             ("N", {}, True, "N"), ("D", {}, False, "D"), ("P", {}, False, "P"),
             ("lambda", {"lambda": "lambda"}, False, "_p_lambda"), ("gp", {}, True, "_p_gp")]
    for ident, iters, symbolic, want in cases:
        assert gen._traverse_expression(name(ident), iters, symbolic) == want, ident
    with pytest.raises(ValueError, match=r"^Semantic Error: Parameter 'Q' is declared as external "
                                         r"in the model but no value was provided in the data "
                                         r"file\. Hint: give 'Q' a value"):
        gen._traverse_expression(name("Q"), {})
    with pytest.raises(ValueError, match="^Semantic Error: Undeclared variable or unhandled "
                                         "context: N Hint: "):
        gen._traverse_expression(name("N"), {})
    with pytest.raises(NotImplementedError, match="Operator 'div' in 4 div 2 is not supported"):
        gen._traverse_expression(binop("div", num(4), num(2)), {})


# ---- declaration handlers ----

def var(kind, nm, var_type, dims=None):
    d = {"type": kind, "name": nm, "var_type": var_type}
    if dims is not None:
        d["dimensions"] = dims
    return d


@pytest.mark.parametrize("var_type, middle, end", [
    ("boolean", "vtype=GRB.BINARY, ", ")"),
    ("int+", "vtype=GRB.INTEGER, ", ", lb=0)"),
    ("int", "vtype=GRB.INTEGER, ", ", lb=-GRB.INFINITY)"),
    ("float+", "vtype=GRB.CONTINUOUS, ", ", lb=0)"),
    ("float", "vtype=GRB.CONTINUOUS, ", ", lb=-GRB.INFINITY)"),
    ("Boolean", "", ")"),
    (None, "", ")"),
])
def test_variables_by_type(var_type, middle, end):
    if var_type is None:
        # The shortcut of a variable over one set reads the type as text.
        ast = tree({"type": "typed_set", "name": "S"}, var("dvar_indexed", "y", None, [set_dim("S")]))
        with pytest.raises(AttributeError):
            GurobiCodeGenerator(ast)._generate_declarations(ast["declarations"])
        var_type = "other"
    ast = tree({"type": "typed_set", "name": "S", "value": ["a"]},
               var("dvar", "x", var_type), var("dvar_indexed", "y", var_type, [set_dim("S")]),
               var("dvar_indexed", "z", var_type, [{"type": "range_index", "start": num(1),
                                                   "end": num(2)}]))
    gen = GurobiCodeGenerator(ast)
    gen._generate_declarations(ast["declarations"])
    lines = gen.gurobi_code_lines
    assert f"x = model.addVar({middle}name='x'{end}" in lines
    assert f"z = model.addVars(range(1, 2 + 1), {middle}name='z'{end}" in lines
    # The single-set shortcut types every variable and bounds it below.
    shortcut = {"boolean": "vtype=GRB.BINARY, name='y')"}.get(
        var_type, f"vtype={'GRB.INTEGER' if str(var_type).startswith('int') else 'GRB.CONTINUOUS'}, "
                  f"name='y', lb={'0' if var_type in ('int+', 'float+') else '-GRB.INFINITY'})")
    assert f"y = model.addVars(S, {shortcut}" in lines
    assert gen.gurobi_var_map == {"x": "x", "y": "y", "z": "z"}


def test_indexed_variables_over_ranges_and_sets():
    ast = tree({"type": "parameter_inline", "name": "N", "value": 3},
               {"type": "range_declaration_inline", "name": "R", "start": num(0), "end": name("N")},
               {"type": "set_of_tuples", "name": "Arcs", "value": [[1, 2], [2, 3]]},
               {"type": "typed_set", "name": "S", "value": ["a", "b"]},
               var("dvar_indexed", "x", "float+", [set_dim("S"), {"type": "named_range_dimension",
                                                                   "name": "R"}]),
               var("dvar_indexed", "y", "int", [{"type": "range_index", "start": num(2),
                                                 "end": binop("*", name("N"), num(2))}, set_dim("S")]),
               var("dvar_indexed", "f", "boolean", [set_dim("Arcs"), set_dim("S")]))
    assert declaration_lines(ast) == [
        "N = 3",
        "R = 3",
        "S = ['a', 'b']",
        "S = ['a', 'b']",
        # A named range keeps the start its declaration gives (0), not 1.
        "x = model.addVars(itertools.product(S, range(0, 3 + 1)), vtype=GRB.CONTINUOUS, name='x', lb=0)",
        "y = model.addVars(itertools.product(range(2, 6 + 1), S), vtype=GRB.INTEGER, name='y', "
        "lb=-GRB.INFINITY)",
        "Arcs = [(1, 2), (2, 3)]",
        "f = model.addVars(itertools.product(Arcs, S), vtype=GRB.BINARY, name='f')",
    ]


@pytest.mark.parametrize("decl, error, message", [
    (var("dvar_indexed", "x", "int", []), SemanticError,
     "Semantic Error (Line 4): Decision variable 'x' is declared indexed but lists no index sets or "
     "ranges."),
    (var("dvar_indexed", "x", "int", [{"type": "named_range_dimension", "name": "Q"}]),
     SemanticError, "Semantic Error (Line 4): Named range 'Q' has no bounds."),
    (var("dvar_indexed", "x", "int", [set_dim("S"), {"type": "grid"}]), ValueError,
     "Unsupported dimension type in declaration for x: grid"),
    (var("dvar_indexed", "x", "int", [set_dim("Nowhere")]), SemanticError,
     "Semantic Error (Line 4): Set 'Nowhere' indexes a decision variable but is not declared."),
    (var("dvar_indexed", "x", "int", [set_dim("S"), set_dim("Nowhere")]), SemanticError,
     "Semantic Error (Line 4): Set 'Nowhere' indexes a decision variable but is not declared."),
    ({"type": "range_declaration_external", "name": "Items", "lineno": 3}, SemanticError,
     "Semantic Error (Line 3): Range 'Items' declared as external. Ranges must be defined in the "
     "model with "
     "explicit bounds (e.g., range Items = 1..N;)"),
    ({"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(2.5)},
     SemanticError, "Semantic Error: Range bounds must be integer-valued: got 2.5 Hint: use "
     "integer-valued literals, parameters, or expressions for all range bounds."),
])
def test_declaration_refusals(decl, error, message):
    decl = dict(decl, lineno=4) if decl["type"] == "dvar_indexed" else decl
    ast = tree({"type": "typed_set", "name": "S", "value": ["a"]}, decl)
    with pytest.raises(error) as exc:
        GurobiCodeGenerator(ast)._generate_declarations(ast["declarations"])
    assert str(exc.value) == message


@pytest.mark.parametrize("start, end, data, want", [
    (num(1), name("N"), {"N": 4}, "R = 4"),
    (num(1), name("N"), {"N": 4.0}, "R = 4"),
    (num(1), binop("/", name("N"), num(2)), {"N": 8}, "R = 4"),
    (num(0), binop("-", {"type": "uminus", "value": num(2)}, num(1)), {}, "R = -3"),
    (num(1), {"type": "parenthesized_expression", "expression": binop("+", num(1), num(1))}, {},
     "R = 2"),
])
def test_named_range_ends_are_evaluated_integers(start, end, data, want):
    ast = tree({"type": "range_declaration_inline", "name": "R", "start": start, "end": end})
    assert declaration_lines(ast, data) == [want]


@pytest.mark.parametrize("end, data, error, message", [
    (name("N"), {"N": 4.5}, SemanticError, "Range bounds must be integer-valued: got 4.5"),
    (binop("/", name("N"), num(2)), {"N": 5}, SemanticError,
     "Range bounds must be integer-valued: got 2.5"),
    ({"type": "indexed_name", "name": "c", "dimensions": []}, {}, SemanticError,
     "Undeclared symbol 'c'"),
    (binop("%", num(5), num(2)), {}, SemanticError,
     "Unsupported binop in range bound expr: % in 5 % 2 Hint: rewrite this construct"),
    (binop("/", num(5), num(0)), {}, SemanticError,
     "Division by zero in the range bound 5 / 0 Hint: guard the denominator"),
    (binop("*", num(2**62), num(4)), {}, SemanticError, "Integer overflow: 4611686018427387904 * 4"),
    (name("M"), {}, SemanticError, "Parameter 'M' declared in .mod but not found in .dat file."),
])
def test_range_bounds_that_are_refused(end, data, error, message):
    ast = tree({"type": "parameter_external", "name": "M"},
               {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": end})
    gen = GurobiCodeGenerator(ast, data)
    with pytest.raises(error) as exc:
        gen._decl_range_declaration_inline(ast["declarations"][1])
    assert message in str(exc.value)


def test_sets_and_tuple_types():
    ast = tree({"type": "set_declaration", "name": "P", "lineno": 7},
               {"type": "typed_set", "name": "S", "value": ["a", "b"]},
               {"type": "typed_set_external", "name": "T"},
               {"type": "typed_set_external", "name": "U"},
               {"type": "tuple_type", "name": "Arc", "fields": [{"name": "f"}, {"name": "t"}]},
               {"type": "set_of_tuples", "name": "Arcs", "value": [[1, 2]]},
               {"type": "tuple_array_external", "name": "A", "tuple_type": "Arc", "index_set": "S"},
               {"type": "dexpr", "name": "e"})
    data = {"P": {"elements": [1, 2]}, "T": [3, 1, 3], "U": {"type": "range_data", "start": 2,
                                                            "end": 4}}
    gen = GurobiCodeGenerator(ast, data)
    gen._generate_declarations(ast["declarations"])
    assert gen.gurobi_code_lines[1:-3] == ["P = [1, 2]", "S = ['a', 'b']", "T = [3, 1, 3]",
                                           "U = [2, 3, 4]"]
    assert gen.tuple_types == {"Arc": [{"name": "f"}, {"name": "t"}]}
    with pytest.raises(SemanticError) as exc:
        GurobiCodeGenerator(ast)._decl_set_declaration(ast["declarations"][0])
    assert str(exc.value) == ("Semantic Error (Line 7): Set 'P' declared in .mod but not found in "
                              ".dat file.")


def test_parameters():
    ast = tree({"type": "typed_set", "name": "S", "value": ["a", "b"]},
               {"type": "set_of_tuples", "name": "Arcs", "value": [[1, 2], [2, 3]]},
               {"type": "parameter_inline", "name": "n", "value": 5},
               {"type": "parameter_inline", "name": "s", "value": "it's"},
               {"type": "parameter_inline", "name": "big", "value": float("inf")},
               {"type": "parameter_inline_indexed", "name": "p", "value": [1, 2],
                "dimensions": [set_dim("S")]},
               {"type": "parameter_inline_indexed", "name": "cost", "value": [4.5, 6],
                "dimensions": [set_dim("Arcs")]},
               {"type": "parameter_inline_indexed", "name": "d", "value": [[1, 2], [3, 4]],
                "dimensions": [set_dim("S"), set_dim("S")]},
               {"type": "parameter_external", "name": "e"},
               {"type": "parameter_external_explicit_indexed", "name": "f"},
               {"type": "parameter_external", "name": "skipped"})
    gen = GurobiCodeGenerator(ast, {"e": None, "f": [1, 2, 3]})
    # "e" is a name the scripts use themselves, so the parameter gets a name of its own.
    gen.dict_params = {"skipped"}
    gen._generate_declarations(ast["declarations"])
    assert gen.gurobi_code_lines[1:-3] == [
        "S = ['a', 'b']", "n = 5", "s = \"it's\"", "big = float('inf')",
        # Keyed by the elements themselves, as the lookups of a one-dimensional parameter read.
        "p = {'a': 1, 'b': 2}", "cost = {(1, 2): 4.5, (2, 3): 6}",
        "d = [[1, 2], [3, 4]]", "_p_e = None", "f = [1, 2, 3]"]


DATA_HINT = (" Hint: the data of this declaration must match it: values of its type, and one "
             "value per element of its index sets, in their order or keyed by them.")
MISSING_HINT = " Hint: give 'm' its value in the data file (m = ...;), or write the value in the model."


@pytest.mark.parametrize("decl, message", [
    ({"type": "parameter_inline_indexed", "name": "p", "value": [1, 2, 3, 4],
      "dimensions": [set_dim("S")]},
     "Semantic Error: Parameter 'p' length 4 does not match index set 'S' length 3." + DATA_HINT),
    ({"type": "parameter_inline_indexed", "name": "p", "dimensions": [set_dim("S")]},
     "Semantic Error: Parameter 'p' length 0 does not match index set 'S' length 3." + DATA_HINT),
    ({"type": "parameter_external", "name": "m", "lineno": 4},
     "Semantic Error (Line 4): Parameter 'm' declared in .mod but not found in .dat file. Add "
     "'= ...;' to explicitly declare it as external if intended." + MISSING_HINT),
    ({"type": "parameter_external_explicit_indexed", "name": "m"},
     "Semantic Error: Parameter 'm' declared with '= ...' in .mod but not found in .dat file."
     + MISSING_HINT),
])
def test_parameter_refusals(decl, message):
    ast = tree({"type": "typed_set", "name": "S", "value": ["a", "b", "c"]}, decl)
    gen = GurobiCodeGenerator(ast, {"m__map": {"a": 1}})
    with pytest.raises(SemanticError) as exc:
        gen._generate_declarations(ast["declarations"])
    assert str(exc.value) == message


# ---- lookups ----

def test_declaration_lookups():
    ast = tree({"type": "set_declaration", "name": "S"},
               {"type": "range_declaration_inline", "name": "S", "start": num(1), "end": num(3)},
               {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(5)},
               {"type": "range_declaration_inline", "name": "R", "start": num(0), "end": num(9)},
               {"type": "range_declaration_external", "name": "T"},
               {"name": "untyped"},
               {"type": "set_of_tuples_external", "name": "X"},
               {"type": "parameter_inline", "name": "U", "value": 1},
               {"type": "set_declaration", "name": "U"},
               {"type": "range_declaration_inline", "name": "U", "start": num(2), "end": num(4)})
    gen = GurobiCodeGenerator(ast, {"d": [1]})
    find = gen._find_declaration_by_name
    assert find("S")["type"] == "set_declaration"
    assert find("S", types=["range_declaration_inline"])["end"] == num(3)
    assert find("S", types=[]) is None and find("untyped", types=[None]) is None
    assert find("nothing") is None
    # the first of the kinds asked for, however many declarations of the name come first
    assert find("U")["type"] == "parameter_inline"
    assert find("U", types=["range_declaration_inline", "set_declaration"])["type"] == \
        "set_declaration"
    assert gen._emit_range_from_declaration("U", {}, True) == "range(2, 4 + 1)"
    assert gen._emit_range_from_declaration("S", {}, True) == "range(1, 3 + 1)"
    assert gen._emit_range_from_declaration("R", {}, True) == "range(1, 5 + 1)"
    with pytest.raises(SemanticError) as exc:
        gen._emit_range_from_declaration("T", {}, True)
    assert str(exc.value) == "Semantic Error: Range 'T' not found in declarations."
    assert [gen._emit_set_name_if_declared(n) for n in ["S", "X", "R", "T", "d", "U"]] == \
        ["S", "X", None, None, None, "U"]
    assert gen._is_data_array("d") and not gen._is_data_array("S")
    assert GurobiCodeGenerator({"objective": None})._find_declaration_by_name("S") is None


@pytest.mark.parametrize("data, decls, want", [
    ({"A": [[1, 2], [3, 4]]}, [], [(1, 2), (3, 4)]),
    ({"A": {"elements": [[1, 2], [3, 4]]}}, [], [(1, 2), (3, 4)]),
    ({"A": ["x", "y"]}, [], ["x", "y"]),
    ({"A": [[1], [2]]}, [], [(1,), (2,)]),
    ({"A": [{"elements": [1, [2, 3]]}]}, [], [(1, (2, 3))]),
    ({"A": None}, [], None),
    ({"A": {"value": [1]}}, [], {"value": [1]}),
    ({"A": []}, [{"type": "set_of_tuples", "name": "A", "value": [[9]]}], []),
    ({}, [{"type": "set_of_tuples", "name": "A"},
          {"type": "set_of_tuples", "name": "A", "value": [[3, 4], {"elements": [1, 2]}]}],
     [(3, 4), (1, 2)]),
    ({}, [{"type": "set_of_tuples_external", "name": "A", "value": [[1]]},
          {"type": "typed_set", "name": "A", "value": [1]}], []),
])
def test_tuple_set_helper(data, decls, want):
    assert TupleSetHelper.get_tuple_set("A", {"declarations": decls}, data) == want


def test_a_script_without_gurobipy_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "gurobipy", None)
    with pytest.raises(ModuleNotFoundError) as exc:
        run_script("import gurobipy as gp\n", GUROBI)
    assert exc.value.name == "gurobipy"
    assert "pip install 'pemrix[gurobi]'" in str(exc.value)
