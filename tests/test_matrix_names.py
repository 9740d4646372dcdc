"""Declaration lookup, tuple-type registry, shared error builders and name resolution of the
sparse back end, on small hand-built model trees and data."""

import pytest

from pemrix.fault_notes import SemanticError
from pemrix.matrix_lowering import SciPyCSCCodeGenerator
from tests.matrix_model_trees import (
    con,
    dvar,
    dvar_indexed,
    forall,
    idx,
    model,
    name,
    num,
    over,
    param,
    param_indexed,
    range_decl,
    range_dim,
    set_dim,
    solve_tree,
    sum_,
)


def gen_for(decls=(), data=None, columns=None):
    g = SciPyCSCCodeGenerator(model(list(decls), []), data)
    if columns is not None:
        g.var_indices = {c: k for k, c in enumerate(columns)}
    return g


def named_range_dim(n):
    return {"type": "named_range_dimension", "name": n}


# ---------------------------------------------------------------------------------------
# Declaration lookup and tuple-type registry
# ---------------------------------------------------------------------------------------

S_TUPLES = {"type": "set_of_tuples", "name": "S", "tuple_type": "T"}
S_TYPED = {"type": "typed_set", "name": "S", "value": [1, 2]}
EMPTY_KIND = {"type": "", "name": "E"}


@pytest.mark.parametrize(
    "name_, kind, want",
    [
        ("S", None, S_TUPLES),
        ("S", "typed_set", S_TYPED),
        ("S", "dvar", None),
        ("E", "", EMPTY_KIND),
        ("S", "", None),
        ("missing", None, None),
    ],
)
def test_find_decl(name_, kind, want):
    g = gen_for([S_TUPLES, S_TYPED, EMPTY_KIND])
    assert g._find_decl(name_, kind) == want


def test_find_decls_keeps_model_order_and_checks_types():
    g = gen_for([S_TUPLES, {"type": "dvar", "name": "x"}, S_TYPED])
    assert g._find_decls("S") == [S_TUPLES, S_TYPED]
    assert g._find_decls("S", "typed_set") == [S_TYPED]
    assert g._find_decls("S", "dvar") == []
    with pytest.raises(TypeError, match="name"):
        g._find_decls(5)
    with pytest.raises(TypeError, match="decl_type"):
        g._find_decls("S", 3)


def test_find_decl_without_declarations_key():
    g = SciPyCSCCodeGenerator({"objective": {"type": "minimize", "expression": num(0)},
                               "constraints": []}, None)
    with pytest.raises(KeyError):
        g._find_decl("S")
    assert g._find_decls("S") == []


def test_find_decl_on_many_declarations_finds_each_first():
    decls = [{"type": "parameter_external", "name": f"p{k}"} for k in range(2000)]
    decls.append({"type": "dvar", "name": "p7"})
    g = gen_for(decls)
    for k in (0, 7, 1999):
        assert g._find_decl(f"p{k}")["type"] == "parameter_external"
    assert g._find_decl("p7", "dvar") == {"type": "dvar", "name": "p7"}


ARC_FIELDS = [{"name": "i"}, {"name": "j"}, {"name": "cost"}]


@pytest.mark.parametrize(
    "typ, field, value, want",
    [
        ("Arc", "cost", (1, 2, 7.5), 7.5),
        ("Arc", "cost", {"cost": 3}, 3),
        ("Arc", "cost", {"i": 1}, None),
        ("Arc", "cost", [1, 2, 7.5], None),
        ("Arc", "weight", (1, 2, 7.5), None),
        ("Other", "cost", (1, 2, 7.5), None),
        ("Other", "cost", {"cost": 3}, None),
    ],
)
def test_resolve_tuple_field(typ, field, value, want):
    g = gen_for()
    g._handle_tuple_type_declaration({"type": "tuple_type", "name": "Arc", "fields": ARC_FIELDS})
    assert g._resolve_tuple_field(typ, field, value) == want


def test_tuple_registry_last_declaration_wins_and_first_field_is_used():
    g = gen_for()
    g._handle_tuple_type_declaration({"type": "tuple_type", "name": "Arc", "fields": ARC_FIELDS})
    g._handle_tuple_type_declaration(
        {"type": "tuple_type", "name": "Arc", "fields": [{"name": "cost"}, {"name": "cost"}]})
    assert g._resolve_tuple_field("Arc", "cost", ("first", "second")) == "first"
    with pytest.raises(IndexError):
        g._handle_tuple_type_declaration(
            {"type": "tuple_type", "name": "Arc", "fields": ARC_FIELDS})
        g._resolve_tuple_field("Arc", "cost", (1, 2))
    with pytest.raises(KeyError):
        g._handle_tuple_type_declaration({"type": "tuple_type", "name": "Bad"})


def test_get_tuple_set_names():
    decls = [
        {"type": "set_of_tuples_external", "name": "Arcs", "tuple_type": "Arc"},
        {"type": "typed_set", "name": "K", "value": [1]},
    ]
    g = gen_for(decls)
    iters = [over("i", "Arcs"), over("k", "K"), {"iterator": "t", "range": {
        "type": "range_specifier", "start": num(1), "end": num(2)}}, {"iterator": "z"},
        over("i", "Arcs")]
    assert g._get_tuple_set_names(iters) == {"i"}


# ---------------------------------------------------------------------------------------
# Shared error builders
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "builder, args, message",
    [
        ("_not_found_error", ("range or set", "Cities"), "Not found: range or set 'Cities'"),
        ("_unsupported_type_error", ("expr in index bound", None),
         "Unsupported expr in index bound type: None"),
        ("_unsupported_type_error", ("iterator range type", "named_set_dimension"),
         "Unsupported iterator range type type: named_set_dimension"),
        ("_unsupported_operator_error", ("", "^"), "Unsupported operator in : ^"),
        ("_unsupported_operator_error", ("index bound binop", "/"),
         "Unsupported operator in index bound binop: /"),
        ("_unsupported_type_error", ("expr in index bound", int),
         "Unsupported expr in index bound type: <class 'int'>"),
    ],
)
def test_error_builders_return_the_error_with_its_text(builder, args, message):
    err = getattr(gen_for(), builder)(*args)
    assert isinstance(err, SemanticError)
    assert str(err).startswith("Semantic Error: " + message)
    if builder == "_not_found_error":
        assert str(err) == "Semantic Error: " + message
    else:
        assert len(str(err)) > len("Semantic Error: " + message)  # carries the hint


# ---------------------------------------------------------------------------------------
# Name resolution entry
# ---------------------------------------------------------------------------------------

def test_resolution_order_loop_variable_column_parameter():
    g = gen_for([dvar("x"), param("x"), param("p")], {"x": 5, "p": 2},
                columns=["x", "p_1", "q_1"])
    assert g._lookup_var_or_param("x", env={"x": 9}) == (False, 9, False)
    assert g._lookup_var_or_param("x") == (True, "x", False)
    assert g._lookup_var_or_param("p") == (False, 2.0, False)
    # an indexed name whose base is a loop variable is still a column or parameter
    assert g._lookup_var_or_param("q", [1], env={"q": 3}) == (True, "q_1", False)
    # a name declared as data is never read as a column, even when a column's name
    # happens to spell it with its index
    with pytest.raises(SemanticError):
        g._lookup_var_or_param("p", [1])


def test_missing_name_error_text_and_single_error_log(caplog):
    g = gen_for()
    with caplog.at_level("ERROR", logger="pemrix.matrix_lowering"):
        with pytest.raises(SemanticError) as e:
            g._lookup_var_or_param("q", [1, "a"])
    assert "Parameter or variable 'q' with indices [1, 'a'] not found in environment." in str(e.value)
    errors = [r for r in caplog.records if r.levelname == "ERROR"]
    assert len(errors) == 1 and errors[0].getMessage().startswith(
        "[resolve_param_value] SemanticError: Parameter or variable 'q'")
    with pytest.raises(SemanticError, match=r"with indices None not found"):
        g._lookup_var_or_param("q")


@pytest.mark.parametrize("bad", [
    dict(name=1), dict(name="p", indices=(1,)), dict(name="p", env=[1])])
def test_lookup_argument_types(bad):
    with pytest.raises(TypeError):
        gen_for()._lookup_var_or_param(**bad)


# ---------------------------------------------------------------------------------------
# Decision-variable columns
# ---------------------------------------------------------------------------------------

X_DECL = dvar_indexed("x", "float+", range_dim(1, 3), set_dim("C"))


@pytest.mark.parametrize(
    "indices, columns, want",
    [
        ([1.0, True], ["x_1_1"], (True, "x_1_1", False)),
        (["1, 2"], ["x_(1, 2)"], (True, "x_(1, 2)", False)),
        ([1], ["xy_1"], None),
        ([2, "a"], ["x_1_a"], None),  # in the domain, but no such column
        ([5], [], None),  # index list shorter than the declaration: no domain check
    ],
)
def test_resolve_variable(indices, columns, want):
    g = gen_for([X_DECL], {"C": ["a", "b"]}, columns=columns)
    assert g._resolve_variable("x", indices) == want


@pytest.mark.parametrize(
    "decls, data, indices, message",
    [
        ([X_DECL], {"C": ["a", "b"]}, [5, "c"],
         "Index [5, 'c'] for 'x' is out of declared domain (5 not in [1..3]; c not in ['a', 'b'])"),
        ([X_DECL], {"C": ["a", "b"]}, ["a", "a"],
         "Index ['a', 'a'] for 'x' is out of declared domain (a not in [1..3])"),
        ([X_DECL, {"type": "typed_set", "name": "C"}], None, [1, "a"],
         "Index [1, 'a'] for 'x' is out of declared domain (a not in [])"),
        ([dvar_indexed("y", "float", named_range_dim("R")), range_decl("R", 2, 4)], None, [7],
         "Index [7] for 'y' is out of declared domain (7 not in [2..4])"),
    ],
)
def test_resolve_variable_out_of_domain(decls, data, indices, message):
    g = gen_for(decls, data, columns=[])
    var = decls[0]["name"]
    with pytest.raises(SemanticError) as e:
        g._resolve_variable(var, indices)
    assert message in str(e.value)
    # the column lookup's domain error ends name resolution
    with pytest.raises(SemanticError, match="out of declared domain"):
        g._lookup_var_or_param(var, indices)


def test_domain_check_skipped_when_not_decidable():
    bad_bound = dvar_indexed("x", "float", {"type": "range_index", "start": num(1),
                                             "end": {"type": "string_literal", "value": "z"}})
    g = gen_for([bad_bound, dvar_indexed("z", "float", set_dim("Nowhere"))], columns=[])
    # a bound of an unsupported kind is a model error and propagates
    with pytest.raises(SemanticError, match="Unsupported expr in index bound"):
        g._resolve_variable("x", [9])
    # a set known neither to the data nor to the declarations gives no check
    assert g._resolve_variable("z", ["q"]) is None
    assert g._resolve_variable("x", None) is None  # a plain name reads no declaration


def test_paren_blind_lookup_follows_new_columns():
    g = gen_for(columns=["x_(1, 2)"])
    assert g._resolve_variable("x", ["1, 2"]) == (True, "x_(1, 2)", False)
    g.var_indices = {"y_(3, 4)": 0, "x_(1, 3)": 1}
    assert g._resolve_variable("x", ["1, 2"]) is None
    assert g._resolve_variable("x", ["1, 3"]) == (True, "x_(1, 3)", False)


# ---------------------------------------------------------------------------------------
# Tuple-indexed column names
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "vname, want",
    [
        ("x[(1,2)]", 0),
        ("x[(1, 2)]", 0),
        ("x[( 'a' ,1)]", 1),
        ('x[("a", 1)]]', 1),
        ("x[(1,)]", 2),
        ("x[(1, a)]", None),
        ("x[(1, [2])]", 3),
    ],
)
def test_resolve_tuple_index_varname(vname, want):
    g = gen_for(columns=["x[(1, 2)]", "x[('a', 1)]", "x[(1,)]", "x[(1, [2])]"])
    assert g._resolve_tuple_index_varname(vname) == want


@pytest.mark.parametrize("vname", ["x[1]", "x_1_2", "'x[(1, 2)]", "x[(9, 9)]"])
def test_resolve_tuple_index_varname_not_found(vname):
    g = gen_for(columns=["x[(1, 2)]", "x[1]"])
    with pytest.raises(SemanticError, match=r"Variable '.*' not found in environment\."):
        g._resolve_tuple_index_varname(vname)
    # a parenthesised single value is no tuple: x[(1)] reads as x[1]
    assert g._resolve_tuple_index_varname("x[(1)]") == 1


# ---------------------------------------------------------------------------------------
# Parameter values from the data
# ---------------------------------------------------------------------------------------

P13 = param_indexed("p", range_dim(1, 3))
P02 = param_indexed("p", range_dim(0, 2))
P_NAMED = param_indexed("p", named_range_dim("R"))


@pytest.mark.parametrize(
    "decls, data, indices, want",
    [
        ([], {"p": 1, "p__map": 2}, None, 2.0),
        ([], {"p": 3}, None, 3.0),
        ([], {"p": "abc"}, None, "abc"),
        ([], {"p": True}, None, True),
        ([], {"p": [10, 20, 30]}, [], [10, 20, 30]),
        ([P13], {"p": [10, 20, 30]}, [2], 20.0),
        ([P13], {"p": [10, 20, 30]}, [2.0], 20.0),
        ([P13], {"p": [10, 20, 30]}, ["3"], 30.0),
        ([P02], {"p": [10, 20, 30]}, [0], 10.0),
        ([P_NAMED, range_decl("R", 5, 7)], {"p": [10, 20, 30]}, [5], 10.0),
        ([P_NAMED, {"type": "range_declaration_external", "name": "R"}],
         {"p": [10, 20, 30], "R": {"type": "range_data", "start": 0, "end": 2}}, [0], 10.0),
        ([], {"p": [10, 20, 30]}, [1], 10.0),
        ([], {"p": {"a": 1, "b": 2}}, ["b"], 2.0),
        ([], {"p": {2: 7}}, [2.0], 7.0),
        ([], {"p": {(1, 2): 5.0}}, [1, 2], 5.0),
        ([], {"p": {(1, 2): 5.0}}, [(1, 2)], 5.0),
        ([], {"p": {(1, 2): 5.0, 1: {2: 7.0}}}, [1, 2], 5.0),
        ([], {"p": {(9, 9): 0.0, 1: {2: 7.0}}}, [1, 2], 7.0),
        ([], {"p": {(1, 2): None}}, [1, 2], None),
        ([], {"p": ["a", 1.5, "b", 2.5]}, ["b"], 2.5),
        ([], {"p": [[1, 2], 3.0, [1, 3], 4.0]}, [1, 3], 4.0),
        ([], {"p": [[[1, 2], 3.0], [[1, 3], 4.0]]}, [(1, 2)], 3.0),
        ([], {"p": [1, 2, 3, 4]}, [2], 2.0),
        ([], {"p": {"x": {"y": [1, 2]}}}, ["x", "y", 2], 2.0),
        ([], {"p": {"i": 4.0, "n": 1.0}, "n": 3}, ["n"], 1.0),  # element text, not n's value
        ([], {"p": {3: 9.0}, "k": 3}, ["k"], 9.0),  # an index text naming a data value
    ],
)
def test_resolve_parameter_found(decls, data, indices, want):
    g = gen_for(decls, data)
    assert g._resolve_parameter("p", indices, {}) == (False, want, False)


def test_flat_key_value_list_is_written_back():
    g = gen_for([], {"p": ["a", 1.5, "b", 2.5]})
    g._resolve_parameter("p", ["a"], {})
    assert g.data_dict["p"] == {"a": 1.5, "b": 2.5}


@pytest.mark.parametrize(
    "data, indices",
    [
        ({"p": 1, "p__map": None}, None),
        ({"p": [10, 20, 30]}, None),
        ({"p__map": ["a", 1.0], "p": 3}, None),
        ({"p": {1: None}}, [1]),
        ({"p": {"a": 1}}, ["b"]),
        ({}, [1]),
    ],
)
def test_resolve_parameter_not_found(data, indices):
    g = gen_for([], data)
    with pytest.raises(SemanticError, match="Parameter or variable 'p' with indices"):
        g._resolve_parameter("p", indices, {})


def test_zero_default_only_for_keys_missing_from_keyed_data():
    g = gen_for([P13], {"p": {"a": 1.0}, "q": [10, 20, 30], "s": [1, 2]})
    assert g._resolve_parameter("p", ["b"], {}, True) == (False, 0.0, False)
    assert g._lookup_var_or_param("p", ["b"], default_zero_if_missing=True) == (False, 0.0, False)
    # a name no source knows is an error even while missing values default to zero
    with pytest.raises(SemanticError, match="Parameter or variable 'r'"):
        g._resolve_param_value("r", [1], None, True)
    with pytest.raises(SemanticError, match="Parameter or variable 'r'"):
        g._resolve_param_value("r", None, None, True)


@pytest.mark.parametrize(
    "decls, data, indices, fragment",
    [
        ([P13], {"p": [10, 20, 30]}, [0], r"out of declared domain \(0 not in \[1\.\.3\]\)"),
        ([P13], {"p": [10, 20, 30]}, [4], r"out of declared domain \(4 not in \[1\.\.3\]\)"),
        ([P13], {"p": [10, 20, 30]}, ["a"], r"\(a not in \[1\.\.3\]\)"),
        ([P13], {"p": [10, 20, 30]}, [1.5], r"\(1\.5 not in \[1\.\.3\]\)"),
        ([P13], {"p": [10, 20, 30]}, [1, 1], "fewer dimensions"),
        ([param_indexed("p", set_dim("S"))], {"p": [1.0, 2.0], "S": ["a", "b"]}, ["c"],
         r"\(c not in \['a', 'b'\]\)"),
    ],
)
def test_lookup_failures_are_errors_even_with_zero_default(decls, data, indices, fragment):
    g = gen_for(decls, data)
    for dz in (False, True):
        with pytest.raises(SemanticError, match=fragment):
            g._resolve_param_value("p", indices, None, dz)


@pytest.mark.parametrize(
    "set_decl_, data, index, want",
    [
        ({"type": "typed_set", "name": "S"}, {"S": ["a", "b", "c"]}, "b", 2.0),
        ({"type": "typed_set", "name": "S", "value": [5, 10, 15]}, {}, 10, 2.0),
        ({"type": "set_declaration", "name": "S"}, {"S": {"elements": [7, 8]}}, 8, 2.0),
        ({"type": "set_of_tuples", "name": "S", "tuple_type": "T"},
         {"S": [[1, "x"], [2, "y"]]}, (2, "y"), 2.0),
    ],
)
def test_positional_data_over_a_named_set_follows_the_set_order(set_decl_, data, index, want):
    vals = [1.0, 2.0, 3.0][: len(data.get("S", set_decl_.get("value", [])) if not isinstance(
        data.get("S"), dict) else data["S"]["elements"])]
    g = gen_for([param_indexed("p", set_dim("S")), set_decl_], dict(data, p=vals))
    assert g._resolve_param_value("p", [index]) == (False, want, False)


def test_bound_error_in_start_rule_propagates():
    decl = param_indexed("p", {"type": "range_index", "start": name("m"), "end": num(3)})
    g = gen_for([decl], {"p": [1, 2, 3]})
    with pytest.raises(SemanticError, match="name in index bound type: m"):
        g._resolve_param_value("p", [1], None, True)


# ---------------------------------------------------------------------------------------
# Inline parameters of the model
# ---------------------------------------------------------------------------------------

def inline(n, value):
    return {"type": "parameter_inline", "name": n, "value": value}


def inline_indexed(n, value):
    return {"type": "parameter_inline_indexed", "name": n, "value": value, "dimensions": []}


@pytest.mark.parametrize(
    "decls, indices, want",
    [
        ([inline("p", 4)], None, 4.0),
        ([inline("p", 4)], [1, 2], 4.0),
        ([inline("p", "2.5")], None, 2.5),
        ([inline_indexed("p", [10, 20, 30])], [1], 10.0),
        ([inline_indexed("p", [10, 20, 30])], [3], 30.0),
        ([inline_indexed("p", [10, 20, 30])], ["2"], 20.0),
        ([inline_indexed("p", [[1, 2], [3, 4]])], [2, 1], 3.0),
        ([inline_indexed("p", 5)], [], 5.0),
        ([inline_indexed("p", {"a": 7})], ["a"], 7.0),
        ([inline_indexed("p", [1]), inline_indexed("p", [[9]])], [1, 1], 9.0),
    ],
)
def test_resolve_ast_parameter(decls, indices, want):
    g = gen_for(decls)
    assert g._resolve_ast_parameter("p", indices) == (False, want, False)


@pytest.mark.parametrize(
    "decls, indices, shown",
    [
        ([inline_indexed("p", [10, 20, 30])], [0], "[0]"),
        ([inline_indexed("p", [10, 20, 30])], [4], "[4]"),
        ([inline_indexed("p", [10, 20, 30])], [2.0], "[2.0]"),
        ([inline_indexed("p", [[1, 2], [3, 4]])], [2], "[2]"),
        ([inline_indexed("p", [10, 20])], None, "None"),
        ([inline_indexed("p", [10, 20])], [], "[]"),
        ([inline_indexed("p", 5)], None, "None"),
        ([inline_indexed("p", [10, 20])], ["i"], "['i']"),
        ([], [1], "[1]"),
    ],
)
def test_resolve_ast_parameter_not_found(decls, indices, shown):
    g = gen_for(decls)
    with pytest.raises(SemanticError) as e:
        g._resolve_ast_parameter("p", indices)
    assert f"AST parameter 'p' with indices {shown} not found." in str(e.value)


def test_inline_value_that_is_no_number_raises_conversion_error():
    g = gen_for([inline("p", "abc")])
    with pytest.raises(ValueError):
        g._resolve_ast_parameter("p", None)


# ---------------------------------------------------------------------------------------
# Whole models: the optimum shows that names resolved to the right values
# ---------------------------------------------------------------------------------------

def test_solve_positional_costs_over_a_string_set():
    # {string} S; float c[S] = [3, 1, 2]; dvar float+ x[S];
    # minimize sum(s in S) c[s] * x[s]; subject to sum(s in S) x[s] >= 2;
    ast = model(
        [{"type": "typed_set_external", "name": "S"}, param_indexed("c", set_dim("S")),
         dvar_indexed("x", "float+", set_dim("S"))],
        [con(">=", sum_([over("s", "S")], idx("x", "s")), num(2))],
        objective=sum_([over("s", "S")], {"type": "binop", "op": "*",
                                          "left": idx("c", "s"), "right": idx("x", "s")}),
    )
    _, res = solve_tree(ast, {"S": ["a", "b", "d"], "c": [3, 1, 2]})
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(2.0)
    assert res["solution"]["x_b"] == pytest.approx(2.0)


def test_missing_cost_data_is_an_error_not_a_zero():
    # minimize sum(i in 1..3) cost[i] * x[i] with no data for cost at all
    ast = model(
        [param_indexed("cost", range_dim(1, 3)), dvar_indexed("x", "float+", range_dim(1, 3))],
        [forall([over("i", {"type": "range_specifier", "start": num(1), "end": num(3)})],
                con(">=", idx("x", "i"), num(1)))],
        objective=sum_([over("i", {"type": "range_specifier", "start": num(1), "end": num(3)})],
                       {"type": "binop", "op": "*", "left": idx("costs", "i"),
                        "right": idx("x", "i")}),
    )
    with pytest.raises(SemanticError, match="costs"):
        solve_tree(ast, {"cost": [1, 2, 3]})


def solve_text(mod, dat=None):
    from pemrix._back_ends import SCIPY
    from pemrix._script_runner import run_script
    from pemrix.opl_parser import parse_data, parse_model

    ast = parse_model(mod)
    data = parse_data(dat) if dat else None
    return run_script(SciPyCSCCodeGenerator(ast, data).generate_code(), SCIPY)


@pytest.mark.parametrize(
    "mod, dat, optimum",
    [
        # positional data over a set of integers is read in the set's order: w[10] is 2
        ("""{int} K = {5, 10, 15}; float w[K] = [1, 2, 3]; dvar float+ y[K];
            minimize sum(k in K) w[k] * y[k];
            subject to { forall(k in K: k >= 10) y[k] >= 1; }""", None, 5.0),
        ("""{string} S = ...; float c[S] = ...; dvar float+ x[S];
            minimize sum(s in S) c[s] * x[s];
            subject to { forall(s in S) x[s] >= 1; }""",
         'S = {"b", "a"}; c = [4, 1];', 5.0),
        # keyed two-dimensional data read through nested mappings
        ("""{string} S = ...; float d[S][1..2] = ...; dvar float+ z[S][1..2];
            minimize sum(s in S, j in 1..2) d[s][j] * z[s][j];
            subject to { forall(s in S, j in 1..2) z[s][j] >= j; }""",
         'S = {"p", "q"}; d = [[1, 2], [3, 4]];', 1 + 4 + 3 + 8),
    ],
    ids=["int-set", "string-set", "set-by-range"],
)
def test_solve_models_reading_parameters(mod, dat, optimum):
    res = solve_text(mod, dat)
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(optimum)


def test_substitute_resolver_serves_every_lookup_while_installed(caplog):
    g = gen_for([], {"p": {"a": 1.0}})
    saved = g._resolve_param_value
    seen = []

    def zero_default(name, indices=None, env=None, default_zero_if_missing=False):
        seen.append((name, indices))
        return saved(name, indices, env, True)

    g._resolve_param_value = zero_default
    try:
        assert g._lookup_var_or_param("p", ["zz"]) == (False, 0.0, False)
        # also from inside an evaluation
        ref = {"type": "indexed_name", "name": "p",
               "dimensions": [{"type": "string_literal", "value": "q"}]}
        assert g._eval_expr(ref, {}) == ({}, 0.0)
        assert ("p", ["q"]) in seen
    finally:
        g._resolve_param_value = saved
    with caplog.at_level("ERROR", logger="pemrix.matrix_lowering"):
        with pytest.raises(SemanticError):
            g._lookup_var_or_param("p", ["zz"])
    g._resolve_param_value = zero_default
    del g._resolve_param_value
    assert g._lookup_var_or_param("p", ["a"]) == (False, 1.0, False)
    with pytest.raises(TypeError):
        g._resolve_param_value = 5
