"""Decision-variable columns of the sparse back end: names, bounds and integrality per
variable type, indexed domains over ranges and sets, bound tightening from simple
constraints, column-name search and the bound estimates used for big-M values."""

import math

import pytest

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
    param_inline,
    range_decl,
    range_dim,
    rng,
    set_dim,
    solve_tree,
    sum_,
    bop,
)

from pemrix import matrix_lowering as ml
from pemrix import fault_notes
SemanticError = fault_notes.SemanticError


def gen_for(decls, constraints=(), data=None):
    return ml.SciPyCSCCodeGenerator(model(list(decls), list(constraints)), data)


def built(decls, constraints=(), data=None):
    g = gen_for(decls, constraints, data)
    g._build_variables()
    return g


def columns(g):
    return list(zip(g.var_names, g.bounds, g.integrality))


def line_with(g, prefix):
    hits = [l for l in g.scipy_code_lines if l.startswith(prefix)]
    assert len(hits) == 1, (prefix, g.scipy_code_lines)
    return hits[0]


# ---------------------------------------------------------------------------------------
# Scalar columns and the variable-type table
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "var_type, bound, flag",
    [
        ("boolean", [0, 1], 1),
        ("int+", [0, None], 1),
        ("int", [None, None], 1),
        ("float+", [0, None], 0),
        ("float", [None, None], 0),
        (None, [None, None], 0),
        ("Boolean", [None, None], 0),  # the comparison is exact
        ("string", [None, None], 0),
    ],
)
def test_scalar_column_by_type(var_type, bound, flag):
    g = built([dvar("x", var_type)])
    assert columns(g) == [("x", bound, flag)]
    assert g.var_indices == {"x": 0}
    # the declared sides are integers, so they print as 0 and 1
    assert all(type(v) is int for v in bound if v is not None)


def test_emitted_lines_for_two_scalars():
    g = built([dvar("x", "float+"), dvar("b", "boolean")])
    assert g.scipy_code_lines[-4:] == [
        "# Variable definitions",
        "var_names = ['x', 'b']",
        "bounds = [[0, None], [0, 1]]",
        "integrality = [0, 1]",
    ]
    assert g.var_indices == {"x": 0, "b": 1}


def test_model_without_declarations_emits_empty_lists():
    g = built([])
    assert g.scipy_code_lines[-4:] == [
        "# Variable definitions",
        "var_names = []",
        "bounds = []",
        "integrality = []",
    ]
    assert (g.var_names, g.bounds, g.integrality) == ([], [], [])


def test_declarations_without_columns_and_unsupported_kind():
    skip = [
        {"type": "dexpr", "name": "e", "expression": num(1)},
        {"type": "range_declaration_external", "name": "R"},
        param("p"),
        {"type": "set_of_tuples", "name": "T", "tuple_type": "tt"},
        {"type": "typed_set", "name": "S", "value": ["a"]},
        {"type": "tuple_array", "name": "A", "tuple_type": "tt", "index_set": "S"},
    ]
    g = built(skip + [dvar("x")])
    assert g.var_names == ["x"]
    with pytest.raises(SemanticError) as err:
        built([{"type": "constraint_block", "name": "c"}])
    assert "Unsupported declaration type: constraint_block" in str(err.value)


def test_tuple_types_reset_and_later_declaration_wins():
    g = gen_for(
        [
            {"type": "tuple_type", "name": "edge", "fields": [{"name": "a"}]},
            {"type": "tuple_type", "name": "edge", "fields": [{"name": "u"}, {"name": "v"}]},
        ]
    )
    g.tuple_types = {"old": [{"name": "z"}]}
    g._build_variables()
    assert g.tuple_types == {"edge": [{"name": "u"}, {"name": "v"}]}


@pytest.mark.parametrize(
    "decls",
    [
        [dvar("x", "boolean"), dvar("x", "float")],
        # the scalar x_1 and the element x[1] would become one column
        [dvar("x_1", "float"), dvar_indexed("x", "float", range_dim(1, 2))],
        [dvar_indexed("x", "float", range_dim(1, 2)), dvar("x_2", "float")],
    ],
)
def test_two_declarations_sharing_a_column_name_are_refused(decls):
    with pytest.raises(SemanticError) as err:
        built(decls)
    assert "Two decision variables declare the same column name: 'x" in str(err.value)


# A block of columns is appended without looking its names up only when none can meet a
# name listed before or another of its own; each way a name can still meet one is caught.
@pytest.mark.parametrize(
    "decls, data, names",
    [
        # heads of their own (x, xy): both blocks as they are, in declaration order
        (
            [dvar_indexed("x", "float+", range_dim(1, 2)),
             dvar_indexed("xy", "float+", set_dim("S"), range_dim(0, 1))],
            {"S": ["a", "b"]},
            ["x_1", "x_2", "xy_a_0", "xy_a_1", "xy_b_0", "xy_b_1"],
        ),
        # a repeated element of a set in a product adds no columns
        (
            [dvar_indexed("y", "float+", set_dim("S"), range_dim(1, 2))],
            {"S": ["a", "b", "a"]},
            ["y_a_1", "y_a_2", "y_b_1", "y_b_2"],
        ),
        # an earlier name under the same head that none of the block's names is
        ([dvar("x_z"), dvar_indexed("x", "float+", range_dim(1, 2))], None, ["x_z", "x_1", "x_2"]),
    ],
)
def test_blocks_of_columns_keep_their_names_and_positions(decls, data, names):
    g = built(decls, data=data)
    assert g.var_names == names
    assert g.var_indices == {n: i for i, n in enumerate(names)}
    assert g.bounds == [[0, None]] * len(names)


@pytest.mark.parametrize(
    "decls, data, message",
    [
        # a block whose names an earlier block already has
        (
            [dvar_indexed("x_1", "float", range_dim(1, 2)),
             dvar_indexed("x", "float", range_dim(1, 1), range_dim(1, 2))],
            None,
            "Two decision variables declare the same column name: 'x_1_1'",
        ),
        # later declarations meeting a block
        (
            [dvar_indexed("x", "float", range_dim(1, 2), range_dim(1, 2)),
             dvar_indexed("x_2", "float", range_dim(1, 1))],
            None,
            "Two decision variables declare the same column name: 'x_2_1'",
        ),
        (
            [dvar_indexed("x", "float", set_dim("S")), dvar("x_a")],
            {"S": ["a"]},
            "Two decision variables declare the same column name: 'x_a'",
        ),
        # two elements of one set that spell one index text
        (
            [dvar_indexed("x", "float", set_dim("S"), range_dim(1, 1))],
            {"S": ["1", 1]},
            "Decision variable 'x' has two different indices ('1', 1) and (1, 1) that both give"
            " the column name 'x_1_1'",
        ),
    ],
)
def test_columns_meeting_a_listed_name_are_refused(decls, data, message):
    with pytest.raises(SemanticError) as err:
        built(decls, data=data)
    assert message in str(err.value)


def test_repeated_set_element_gives_one_column():
    g = built([dvar_indexed("x", "float+", set_dim("S"))], data={"S": [1, 2, 1]})
    assert g.var_names == ["x_1", "x_2"]
    assert g.var_indices == {"x_1": 0, "x_2": 1}


@pytest.mark.parametrize(
    "column, alias",
    [
        ("x_1_2", "# Alias: x['1_2']"),
        ("my_var", "# Alias: my['var']"),
        ("x_", None),
        ("_x", None),
        ("x_a-b", None),
        ("x__", None),
        ("x", None),
    ],
)
def test_alias_comment(column, alias):
    g = built([dvar(column)])
    aliases = [l for l in g.scipy_code_lines if l.startswith("# Alias: ")]
    assert aliases == ([alias] if alias else [])


def alias_of(column):
    """The alias comment of one column name, by the rule of test_alias_comment."""
    if "_" not in column or "[" in column:
        return None
    base, rest = column.split("_", 1)
    if not base or not rest or any(c != "_" and not (c.isascii() and c.isalnum()) for c in rest):
        return None
    if not any(c != "_" for c in rest):
        return None
    return f"# Alias: {base}['{rest}']"


@pytest.mark.parametrize(
    "decl, data",
    [
        (dvar_indexed("x", "float+", range_dim(1, 3), range_dim(0, 2)), None),
        (dvar_indexed("y", "int", set_dim("S")), {"S": ["a", "_", "1", "__"]}),
        (dvar_indexed("y", "int", set_dim("S")), {"S": ["a", "b-c", "_"]}),
        (dvar_indexed("z", "float", set_dim("S"), range_dim(1, 2)), {"S": ["_", "q", "__"]}),
        (dvar_indexed("w", "float", set_dim("S")), {"S": [1.5, 2.0, -3]}),
        (dvar_indexed("my_v", "float", range_dim(1, 2), set_dim("S")), {"S": ["a", "b"]}),
        (dvar_indexed("r", "float", set_dim("S")), {"S": [1, 2, 1, 3]}),
    ],
)
def test_alias_comments_of_indexed_columns_follow_their_names(decl, data):
    # The comments of a declaration's columns are written from its index texts where its
    # names allow, name by name otherwise: both give each name's alias.
    g = built([dvar("s_1"), decl, dvar("t")], data=data)
    aliases = [l for l in g.scipy_code_lines if l.startswith("# Alias: ")]
    assert aliases == [a for a in map(alias_of, g.var_names) if a]


@pytest.mark.parametrize("stage", ["columns", "script", "parts"])
@pytest.mark.parametrize("given", [[], ["first\nsecond"]])
def test_alias_comments_are_lines_of_their_own(stage, given):
    # The comments are kept together; every view of the lines shows them one by one, in
    # column order, while a line given with a line break in it stays one line.
    decls = [dvar_indexed("x", "float+", range_dim(1, 2), range_dim(1, 2)),
             dvar_indexed("y", "int", set_dim("S"))]
    g = gen_for(decls, data={"S": ["a", "b-c", "d"]})
    g.scipy_code_lines = list(given)
    if stage == "columns":
        g._build_variables()
    elif stage == "script":
        code = g.generate_code()
    else:
        g._generate_code_parts()
        code = g.generate_code()
    lines = g.scipy_code_lines
    aliases = [l for l in lines if l.startswith("# Alias: ")]
    assert aliases == ["# Alias: x['1_1']", "# Alias: x['1_2']", "# Alias: x['2_1']",
                       "# Alias: x['2_2']", "# Alias: y['a']", "# Alias: y['d']"]
    start = lines.index(aliases[0])
    assert lines[start - 1].startswith("var_names = ") or stage != "columns"
    assert lines[start:start + len(aliases)] == aliases
    assert lines[:len(given)] == given
    if stage == "script":
        assert code.split("\n") == "\n".join(lines).split("\n")
    if stage != "columns":
        assert "\n".join(aliases) in code


def test_names_with_quotes_and_newlines_stay_inert_in_the_script():
    g = built([dvar_indexed("z", "float+", set_dim("S"))], data={"S": ["it's", "a\nb"]})
    assert g.var_names == ["z_it's", "z_a\nb"]
    line = line_with(g, "var_names = ")
    assert line == "var_names = " + repr(["z_it's", "z_a\nb"])
    assert all("\n" not in l for l in g.scipy_code_lines)


# ---------------------------------------------------------------------------------------
# Indexed columns
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "dims, data, decls, names, comment",
    [
        ([range_dim(1, 3)], None, [], ["x_1", "x_2", "x_3"], "# OPL: dvar float+ x[range(1, 3 + 1)]"),
        ([range_dim(3, 1)], None, [], [], "# OPL: dvar float+ x[range(3, 1 + 1)]"),
        (
            [range_dim(1, 2), range_dim(1, 2)],
            None,
            [],
            ["x_1_1", "x_1_2", "x_2_1", "x_2_2"],
            "# OPL: dvar float+ x[range(1, 2 + 1), range(1, 2 + 1)]",
        ),
        (
            [range_dim(1, 2), set_dim("S")],
            {"S": ["a", "b"]},
            [],
            ["x_1_a", "x_1_b", "x_2_a", "x_2_b"],
            "# OPL: dvar float+ x[range(1, 2 + 1), S]",
        ),
        (
            [{"type": "named_range_dimension", "name": "R"}],
            None,
            [range_decl("R", 2, 4)],
            ["x_2", "x_3", "x_4"],
            "# OPL: dvar float+ x[range(2, 4 + 1)]",
        ),
        (
            [{"type": "range_index", "start": num(1), "end": name("n")}],
            {"n": 2},
            [],
            ["x_1", "x_2"],
            "# OPL: dvar float+ x[range(1, n + 1)]",
        ),
        ([], None, [], ["x_"], "# OPL: dvar float+ x[]"),
    ],
)
def test_general_path_columns_and_comment(dims, data, decls, names, comment):
    g = built(decls + [dvar_indexed("x", "float+", *dims)], data=data)
    assert g.var_names == names
    assert g.bounds == [[0, None]] * len(names)
    assert g.integrality == [0] * len(names)
    assert comment in g.scipy_code_lines
    assert g.var_indices == {n: i for i, n in enumerate(names)}


def test_a_fractional_range_bound_is_refused_not_cut():
    # 1..2.7 is no range of integers; cutting it to 1..2 would drop what the model meant
    with pytest.raises(SemanticError, match="Range bounds must be integer-valued: got 2.7"):
        built([dvar_indexed("x", "float+", {"type": "range_index", "start": num(1),
                                            "end": num(2.7)})])


@pytest.mark.parametrize(
    "decls, data, names",
    [
        ([], {"S": [1, 2, 3]}, ["x_1", "x_2", "x_3"]),
        ([], {"S": ["a", "b"]}, ["x_a", "x_b"]),
        ([], {"S": {"elements": ["a", "b"]}}, ["x_a", "x_b"]),
        ([{"type": "set_declaration", "name": "S", "value": ["p", "q"]}], None, ["x_p", "x_q"]),
        ([{"type": "set_declaration", "name": "S"}], None, []),
        ([], None, []),
        (
            [{"type": "set_of_tuples", "name": "S", "tuple_type": "t"}],
            {"S": [["a", 1], ["b", 2]]},
            ["x[('a', 1)]", "x[('b', 2)]"],
        ),
    ],
)
def test_set_path_columns(decls, data, names):
    g = built(decls + [dvar_indexed("x", "boolean", set_dim("S"))], data=data)
    assert g.var_names == names
    assert g.bounds == [[0, 1]] * len(names)
    assert g.integrality == [1] * len(names)
    # the set path writes no comment line
    assert not any(l.startswith("# OPL: dvar") for l in g.scipy_code_lines)


@pytest.mark.parametrize(
    "set_decl",
    [
        {"type": "typed_set", "name": "S", "value": ["a", "b"]},
        {"type": "set_declaration", "name": "S", "value": ["a", "b"]},
    ],
)
def test_set_declared_in_model_times_range_gets_columns(set_decl):
    g = built([set_decl, dvar_indexed("x", "float+", set_dim("S"), range_dim(1, 2))])
    assert g.var_names == ["x_a_1", "x_a_2", "x_b_1", "x_b_2"]


def test_int_set_declared_in_model_times_range_gets_columns():
    g = built(
        [
            {"type": "typed_set", "name": "K", "value": [3, 5]},
            dvar_indexed("y", "int", range_dim(1, 2), set_dim("K")),
        ]
    )
    assert g.var_names == ["y_1_3", "y_1_5", "y_2_3", "y_2_5"]
    assert g.integrality == [1, 1, 1, 1]


def test_named_range_without_inline_declaration_is_not_found():
    with pytest.raises(SemanticError) as err:
        built(
            [
                {"type": "range_declaration_external", "name": "R"},
                dvar_indexed("x", "float", {"type": "named_range_dimension", "name": "R"}),
            ],
            data={"R": [1, 2]},
        )
    assert "Not found: range 'R'" in str(err.value)


def test_handlers_append_to_the_given_lists():
    g = gen_for([])
    names, bounds, integ = ["a"], [[0, 1]], [1]
    g._handle_scalar_variable_declaration(dvar("x", "int+"), names, bounds, integ)
    g._handle_indexed_variable_declaration(
        dvar_indexed("y", "float", range_dim(1, 2)), names, bounds, integ
    )
    assert names == ["a", "x", "y_1", "y_2"]
    assert bounds == [[0, 1], [0, None], [None, None], [None, None]]
    assert integ == [1, 1, 0, 0]
    assert g.var_indices == {"x": 1, "y_1": 2, "y_2": 3}
    for bad in [(dvar("x"), (), [], []), (dvar("x"), [], None, [])]:
        with pytest.raises(TypeError):
            g._handle_scalar_variable_declaration(*bad)


def test_add_variable_picks_first_free_name():
    g = built([dvar("t"), dvar("t_1")])
    before = (list(g.bounds), list(g.integrality))
    assert g._add_variable("t") == ("t_2", 2)
    assert g.var_names[-1] == "t_2"
    assert (g.bounds, g.integrality) == before
    assert g.lower_bounds[-1] == 0.0 and g.upper_bounds[-1] == 1.0


# ---------------------------------------------------------------------------------------
# Bound tightening
# ---------------------------------------------------------------------------------------

X = name("x")


@pytest.mark.parametrize(
    "var_type, constraints, data, want",
    [
        ("float+", [], None, [0, None]),
        ("float+", [con(">=", X, num(3))], None, [3.0, None]),
        ("float+", [con(">=", X, num(-1))], None, [0, None]),
        ("float+", [con(">=", X, num(0))], None, [0, None]),
        ("float+", [con("<=", X, num(5)), con("<=", X, num(7))], None, [0, 5.0]),
        ("float+", [con("<=", X, num(7)), con("<=", X, num(5))], None, [0, 5.0]),
        ("float+", [con("==", X, num(4))], None, [4.0, 4.0]),
        # an equality never widens a declared side: the domain becomes empty instead
        ("float+", [con("==", X, num(-2))], None, [0, -2.0]),
        ("float", [con("<=", X, num(3)), con("==", X, num(5))], None, [5.0, 3.0]),
        ("float", [con("==", X, num(5)), con("<=", X, num(3))], None, [5.0, 3.0]),
        ("float", [con("<=", X, num(10)), con("==", X, num(12))], None, [12.0, 10.0]),
        ("float", [con(">=", X, num(5)), con("<=", X, num(3))], None, [5.0, 3.0]),
        ("boolean", [con("==", X, num(1))], None, [1.0, 1]),
        ("boolean", [con("<=", X, num(0))], None, [0, 0.0]),
        ("float", [con("<=", X, name("n"))], {"n": 6}, [None, 6.0]),
        ("float", [con("<=", X, name("y"))], None, [None, None]),
        ("float", [con("<=", X, name("s"))], {"s": "abc"}, [None, None]),
        ("float", [con("<=", num(3), X)], None, [None, None]),
        ("float", [con("<=", bop("+", X, num(0)), num(3))], None, [None, None]),
        ("float", [con("<", X, num(3)), con("!=", X, num(3))], None, [None, None]),
        ("float", [con("<=", X, bop("/", num(1), num(0)))], None, [None, None]),
        (
            "float",
            [{"type": "implication_constraint", "antecedent": con("<=", X, num(1)),
              "consequent": con("<=", X, num(2))}],
            None,
            [None, None],
        ),
    ],
)
def test_tightening_of_a_scalar(var_type, constraints, data, want):
    decls = [dvar("x", var_type), dvar("y", "float")]
    if data and "n" in data:
        decls.append(param("n"))
    if data and "s" in data:
        decls.append(param("s"))
    g = built(decls, constraints, data)
    assert g.bounds[0] == want
    assert f"bounds = [[{_txt(want[0])}, {_txt(want[1])}]" in line_with(g, "bounds = ")


def _txt(v):
    return "None" if v is None else repr(v)


@pytest.mark.parametrize(
    "narrowed, want",
    [
        # a pair in the middle of a block, the last one, and two side by side: the pairs
        # around them keep the declared one
        ([2], "[[0, None], [0, 3.0], [0, None], [0, None]]"),
        ([4], "[[0, None], [0, None], [0, None], [0, 3.0]]"),
        ([2, 3], "[[0, None], [0, 3.0], [0, 3.0], [0, None]]"),
    ],
)
def test_bounds_line_of_a_block_with_narrowed_columns(narrowed, want):
    decls = [dvar_indexed("x", "float+", range_dim(1, 4))]
    g = built(decls, [con("<=", idx("x", i), num(3)) for i in narrowed])
    assert line_with(g, "bounds = ") == "bounds = " + want


def test_tightening_inside_foralls():
    body = con("<=", idx("x", "i"), idx("c", "i"))
    decls = [
        dvar_indexed("x", "float+", range_dim(1, 3)),
        {"type": "parameter_external_indexed", "name": "c", "dimensions": [range_dim(1, 3)]},
        range_decl("R", 1, 3),
        param("n"),
    ]
    data = {"c": [4, 5, 6], "n": 3}
    g = built(decls, [forall([over("i", rng(1, 3))], body)], data)
    assert g.bounds == [[0, 4.0], [0, 5.0], [0, 6.0]]
    where = bop("!=", name("i"), num(2))
    g = built(decls, [forall([over("i", rng(1, 3))], body, where=where)], data)
    assert g.bounds == [[0, 4.0], [0, None], [0, 6.0]]
    g = built(decls, [forall([over("i", {"type": "named_range", "name": "R"})], body)], data)
    assert g.bounds == [[0, 4.0], [0, 5.0], [0, 6.0]]
    # a range bounded by a parameter is not walked
    g = built(decls, [forall([over("i", rng(1, name("n")))], body)], data)
    assert g.bounds == [[0, None]] * 3


def test_tightening_two_iterators_and_nested_forall():
    decls = [dvar_indexed("x", "float", range_dim(1, 2), range_dim(1, 3))]
    inner = forall([over("j", rng(1, 3))], con("<=", idx("x", "i", "j"), num(4)))
    g = built(decls, [forall([over("i", rng(1, 2))], inner)])
    assert g.bounds == [[None, 4.0]] * 6


def test_bound_of_one_element_is_not_lent_to_the_others():
    decls = [dvar_indexed("x", "float+", range_dim(1, 3))]
    g = built(decls, [con("<=", idx("x", 2), num(1)), con("==", idx("x", 3), num(7))])
    assert g.bounds == [[0, None], [0, 1.0], [7.0, 7.0]]


def test_loop_variable_does_not_tighten_a_column_of_the_same_name():
    decls = [dvar("i", "float"), dvar_indexed("x", "float", range_dim(1, 2))]
    g = built(decls, [forall([over("i", rng(1, 2))], con("<=", name("i"), num(1)))])
    assert g.bounds[0] == [None, None]


def test_tightening_error_leaves_bounds_untouched():
    g = gen_for([dvar("x")], [con("<=", X, num(1)), {"op": "<="}])
    with pytest.raises(KeyError):
        g._build_variables()
    bounds = [[0, None]]
    with pytest.raises(KeyError):
        g._tighten_bounds_from_constraints(bounds, ["x"], {"x": 0}, [con("<=", X, num(1)), {}])
    assert bounds == [[0, None]]


def test_tightening_writes_into_the_given_pairs():
    g = gen_for([dvar("x")])
    pair = [0, None]
    bounds = [pair]
    g._tighten_bounds_from_constraints(bounds, ["x"], {"x": 0}, [con("<=", X, num(2))])
    assert bounds[0] is pair and pair == [0, 2.0]
    for args in [((), [], {}, []), ([], [], [], []), ([], [], {}, None)]:
        with pytest.raises(TypeError):
            g._tighten_bounds_from_constraints(*args)


# ---------------------------------------------------------------------------------------
# Column names of references
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "registered, data_keys, node, env, want",
    [
        (["x_1_2"], [], idx("x", 1, 2), {}, "x_1_2"),
        (["x_1_2"], ["x[(1, 2)]"], idx("x", 1, 2), {}, "x[(1, 2)]"),
        (["x_3"], [], idx("x", 3), {}, "x_3"),
        # the float element 3.0 has the column x_3, as registration spells it
        (["x_3"], [], idx("x", {"type": "number_literal_index", "value": 3.0}), {}, "x_3"),
        (["x_3", "x[(3,)]"], [], idx("x", 3), {}, "x[(3,)]"),
        (["x_2"], [], idx("x", "i"), {"i": 2}, "x_2"),
        (["x_None"], [], idx("x", "i"), {}, "x_None"),
        (["y_1_2"], [], idx("y[1]", 2), {}, "y_1_2"),
        ([], [], idx("y[1]", 2), {}, "y[1]"),
        ([], [], {"type": "indexed_name", "name": "x"}, {}, "x"),
        ([], [], {"type": "aux_var", "name": "_baux0"}, {}, "_baux0"),
    ],
)
def test_multi_indexed_var_name(registered, data_keys, node, env, want):
    g = gen_for([], data={k: 1 for k in data_keys} or None)
    for n in registered:
        g._add_variable(n)
    assert g._multi_indexed_var_name(node, env) == want


def test_multi_indexed_var_name_with_index_evaluator():
    g = gen_for([])
    g._add_variable("x[('a', 1)]")
    g._add_variable("x_5")
    node = idx("x", "k")
    assert g._multi_indexed_var_name(node, {}, lambda d, e: ({}, ("a", 1))) == "x[('a', 1)]"
    assert g._multi_indexed_var_name(node, {}, lambda d, e: ({}, ({}, 5))) == "x_5"
    with pytest.raises(ValueError):
        g._multi_indexed_var_name(node, {}, lambda d, e: (1, 2, 3))
    with pytest.raises(KeyError):
        g._multi_indexed_var_name(name("x"), {})


# ---------------------------------------------------------------------------------------
# Bound estimates
# ---------------------------------------------------------------------------------------

BOOLS = [dvar("x", "boolean"), dvar("y", "boolean"), dvar("n", "int+"), dvar("f", "float")]


@pytest.mark.parametrize(
    "node, want",
    [
        (num(3), (3.0, 3.0)),
        ({"type": "number"}, (0.0, 0.0)),
        (num("2.5"), (2.5, 2.5)),
        (name("x"), (0.0, 1.0)),
        (idx("b", "i"), (0.0, 1.0)),
        (name("n"), (0.0, None)),
        (name("f"), (None, None)),
        (name("p"), (None, None)),
        (bop("+", name("x"), name("y")), (0.0, 2.0)),
        (bop("-", name("x"), name("y")), (-1.0, 1.0)),
        (bop("+", name("x"), name("n")), (None, None)),
        (bop("+", num(2), num(3)), (5.0, 5.0)),
        (bop("*", num(2), num(3)), (None, None)),
        (bop("*", num(2), name("x")), (0.0, 2.0)),
        (bop("*", name("x"), num(2)), (0.0, 2.0)),
        (bop("*", num(-2), name("x")), (-2.0, -0.0)),
        (bop("*", num(0), name("x")), (0.0, 0.0)),
        (bop("*", num(2), bop("+", name("x"), name("y"))), (None, None)),
        ({"type": "unaryop", "op": "-", "value": name("x")}, (-1.0, -0.0)),
        ({"type": "unaryop", "op": "-", "value": name("n")}, (None, None)),
        ({"type": "uminus", "value": name("x")}, (None, None)),
        (bop("/", name("x"), num(2)), (None, None)),
    ],
)
def test_linear_bounds_from_declarations(node, want):
    g = gen_for(BOOLS + [dvar_indexed("b", "boolean", range_dim(1, 2))])
    got = g._linear_bounds_safe(node)
    assert got == want
    assert [math.copysign(1, v) if v == 0 else None for v in got if v is not None] == [
        math.copysign(1, v) if v == 0 else None for v in want if v is not None
    ]


def test_var_bounds_safe_first_known_type_wins():
    g = gen_for([dvar("x", "continuous"), dvar("x", "boolean")])
    assert g._var_bounds_safe(name("x")) == (0.0, 1.0)
    g = gen_for([dvar("x", "int"), dvar("x", "boolean")])
    assert g._var_bounds_safe(name("x")) == (None, None)
    for bad in ([], None, "x"):
        with pytest.raises(TypeError):
            g._var_bounds_safe(bad)


def test_linear_bounds_with_collected_bounds():
    decls = [dvar("x", "boolean"), dvar("n", "int+"), dvar_indexed("z", "float", range_dim(1, 2))]
    g = built(decls)
    g._collected_lbs = {"x": 5.0}
    g._collected_ubs = {"n": 10.0, "z": 7.0, "z_1": 3.0}
    assert g._linear_bounds_safe(name("x")) == (5.0, 1.0)
    assert g._linear_bounds_safe(name("n")) == (0.0, 10.0)
    assert g._linear_bounds_safe(idx("z", 1)) == (None, 3.0)
    # z_2 has no bound of its own; what was collected for other elements is not lent to it
    assert g._linear_bounds_safe(idx("z", 2)) == (None, None)
    # a product sees the declared bounds only
    g._collected_ubs = {"x": 0.0}
    assert g._linear_bounds_safe(bop("*", num(2), name("x"))) == (0.0, 2.0)


def test_infer_var_bounds_sources():
    g = built([dvar("b", "boolean"), dvar("f", "float"), dvar_indexed("x", "float", range_dim(1, 2))])
    g._collected_lbs = {"f": 1.0, "x_3": 2.0}
    g._collected_ubs = {"x": 9.0}
    assert g._infer_var_bounds("b") == (0, 1)
    assert g._infer_var_bounds("f") == (None, None)
    assert g._infer_var_bounds("x_3") == (2.0, None)
    # the leading identifier's bound belongs to other elements, not to x_4
    assert g._infer_var_bounds("x_4") == (None, None)
    assert g._infer_var_bounds("x[('a', 1)]") == (None, None)


# ---------------------------------------------------------------------------------------
# Solved models
# ---------------------------------------------------------------------------------------

def test_equality_below_declared_lower_bound_is_infeasible():
    ast = model([dvar("x", "float+")], [con("==", X, num(-2))], objective=X)
    _, res = solve_tree(ast)
    assert res["status"] == "INFEASIBLE"


def test_equality_above_earlier_upper_bound_is_infeasible():
    ast = model([dvar("x", "float")], [con("<=", X, num(3)), con("==", X, num(5))], objective=X)
    _, res = solve_tree(ast)
    assert res["status"] == "INFEASIBLE"


def test_tightened_bounds_keep_the_optimum():
    decls = [dvar_indexed("x", "int+", range_dim(1, 3))]
    cons = [forall([over("i", rng(1, 3))], con("<=", idx("x", "i"), num(2.5)))]
    obj = sum_([over("i", rng(1, 3))], idx("x", "i"))
    _, res = solve_tree(model(decls, cons, objective=obj, sense="maximize"))
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(6.0)


@pytest.mark.parametrize(
    "set_decl",
    [
        {"type": "typed_set", "name": "S", "value": ["a", "b"]},
        {"type": "set_declaration", "name": "S", "value": ["a", "b"]},
    ],
)
def test_variable_over_model_set_times_range_solves(set_decl):
    decls = [set_decl, dvar_indexed("x", "float+", set_dim("S"), range_dim(1, 2))]
    iters = [over("s", "S"), over("j", rng(1, 2))]
    cons = [forall(iters, con("<=", idx("x", "s", "j"), name("j")))]
    obj = sum_(iters, idx("x", "s", "j"))
    gen, res = solve_tree(model(decls, cons, objective=obj, sense="maximize"))
    assert gen.var_names == ["x_a_1", "x_a_2", "x_b_1", "x_b_2"]
    assert res["status"] == "OPTIMAL"
    assert res["objective_value"] == pytest.approx(6.0)


# ---------------------------------------------------------------------------------------
# Models written as text
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "text, names, status, optimum",
    [
        (
            "dvar float+ x; minimize x; subject to { x == -2; }",
            ["x"], "INFEASIBLE", None,
        ),
        (
            "dvar float x; minimize x; subject to { x <= 3; x == 5; }",
            ["x"], "INFEASIBLE", None,
        ),
        (
            "dvar int+ x[1..3]; maximize sum(i in 1..3) x[i];"
            " subject to { x[1] <= 1; forall(i in 2..3) x[i] <= 4; }",
            ["x_1", "x_2", "x_3"], "OPTIMAL", 9.0,
        ),
        (
            '{string} S = {"a","b"}; dvar float+ x[S][1..2];'
            " maximize sum(s in S, j in 1..2) x[s][j];"
            " subject to { forall(s in S, j in 1..2) x[s][j] <= j; }",
            ["x_a_1", "x_a_2", "x_b_1", "x_b_2"], "OPTIMAL", 6.0,
        ),
        (
            "{int} K = {3,5}; range R = 1..2; dvar int y[K][R];"
            " minimize sum(k in K, r in R) y[k][r];"
            " subject to { forall(k in K, r in R) y[k][r] >= k*r; }",
            ["y_3_1", "y_3_2", "y_5_1", "y_5_2"], "OPTIMAL", 24.0,
        ),
    ],
)
def test_text_models(text, names, status, optimum):
    from pemrix import opl_parser as opl
    gen, res = solve_tree(opl.parse_model(text))
    assert gen.var_names == names
    assert res["status"] == status
    if optimum is not None:
        assert res["objective_value"] == pytest.approx(optimum)


def test_non_finite_bound_is_written_as_a_valid_expression():
    g = built([dvar("x", "float")], [con(">=", X, num(float("-inf"))), con("<=", X, num(1e400))])
    assert g.bounds == [[float("-inf"), float("inf")]]
    assert line_with(g, "bounds = ") == "bounds = [[float('-inf'), float('inf')]]"
    # a NaN constant is no bound
    g = built([dvar("x", "float")], [con("<=", X, num(float("nan")))])
    assert g.bounds == [[None, None]]


def test_text_model_with_colliding_column_names_is_refused():
    from pemrix import opl_parser as opl
    text = ("dvar float x_1; dvar float x[1..2]; maximize x_1 + x[1];"
            " subject to { x_1 <= 1; x[1] <= 5; x[2] <= 0; }")
    # one shared column would report 2 instead of the optimum 6
    with pytest.raises(SemanticError):
        solve_tree(opl.parse_model(text))


@pytest.mark.parametrize(
    "dim, iterator_range",
    [
        ({"type": "named_range_dimension", "name": "R"}, {"type": "named_range", "name": "R"}),
        ({"type": "named_set_dimension", "name": "R"}, {"type": "named_set", "name": "R"}),
    ],
)
def test_variable_over_range_given_in_the_data(dim, iterator_range):
    # range R = ...; with R = 1..3; in the data: the columns are R's integers
    decls = [{"type": "range_declaration_external", "name": "R"}, dvar_indexed("x", "float+", dim)]
    it = [over("i", iterator_range)]
    ast = model(decls, [forall(it, con("<=", idx("x", "i"), name("i")))],
                objective=sum_(it, idx("x", "i")), sense="maximize")
    gen, res = solve_tree(ast, {"R": {"type": "range_data", "start": 1, "end": 3}})
    assert gen.var_names == ["x_1", "x_2", "x_3"]
    assert res["objective_value"] == pytest.approx(6.0)
