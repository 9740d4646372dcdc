"""The two indexed maps of the sparse back end's hot path, through the methods that use them.

The column registry (`var_indices`) and a linear form's coefficient map keep their entries
in insertion order, as a dict does, and find them through a hash index that grows as they
do; the coefficient map appends keys that come in ascending order without any index and
builds one at the first key out of order. Each case below crosses those thresholds.
"""

import random

import pytest

from tests.matrix_model_trees import (
    add,
    bop,
    dvar,
    dvar_indexed,
    idx,
    model,
    name,
    num,
    over,
    range_dim,
    rng,
    sum_,
)

from pemrix import matrix_lowering as ml


def registry(names):
    g = ml.SciPyCSCCodeGenerator(model([dvar("seed")], []), None)
    g._build_variables()
    g.var_names = list(names)
    g.var_indices = {n: i for i, n in enumerate(names)}
    return g


@pytest.mark.parametrize("count", [1, 8, 9, 17, 300])
def test_registry_keeps_order_and_finds_every_name(count):
    names = [f"v_{k}" for k in range(count)]
    random.Random(count).shuffle(names)
    g = registry(names)
    assert list(g.var_indices.items()) == [(n, i) for i, n in enumerate(names)]
    # _ensure_aux_binary takes the first free name, asking the index for each in turn
    taken = [f"aux_{k}" if k else "aux" for k in range(count)]
    g = registry(names + taken)
    assert g._ensure_aux_binary("aux") == f"aux_{count}"
    assert g.var_indices[f"aux_{count}"] == 2 * count
    assert g._ensure_aux_binary("v_0") == "v_0_1"


def sum_gen(n):
    decls = [dvar("x", "float"), dvar_indexed("z", "float", range_dim(1, n))]
    g = ml.SciPyCSCCodeGenerator(model(decls, []), None)
    g._build_variables()
    return g


@pytest.mark.parametrize(
    "n, start",
    [
        (5, []),  # few terms: searched in turn
        (40, []),  # ascending: appended without an index
        (40, [20, 3, 39]),  # out of order from the start: indexed
        (40, [1, 2, 3]),  # ascending at first, then out of order
    ],
)
def test_coefficients_merge_per_column_in_first_addition_order(n, start):
    g = sum_gen(n)
    coefs = {f"z_{k}": 10.0 for k in start}
    box = [0.0]
    terms = sum_([over("i", rng(1, n))], idx("z", "i"))
    # twice over the same columns: the second pass finds every one of them
    g._accumulate_sum_expr(terms, {}, coefs, 1, box)
    g._accumulate_sum_expr(terms, {}, coefs, 1, box)
    want = {f"z_{k}": 12.0 for k in start}
    for k in range(1, n + 1):
        want.setdefault(f"z_{k}", 2.0)
    assert coefs == want
    assert list(coefs) == list(want)


@pytest.mark.parametrize("n", [5, 30])
def test_coefficients_of_two_sums_in_one_form(n):
    g = sum_gen(n)
    up = sum_([over("i", rng(1, n))], idx("z", "i"))
    down = sum_([over("i", rng(1, n))], idx("z", bop("-", num(n + 1), name("i"))))
    names = [f"z_{k}" for k in range(1, n + 1)]
    # the same columns again in ascending order, then in descending order
    for second in (up, down):
        coefs, constant = g._accumulate_sum_to_dict(add(up, second), {}, 1)
        assert coefs == {k: 2.0 for k in names} and constant == 0.0
        assert list(coefs) == names
    # descending first: out of order from its second key on
    coefs, _ = g._accumulate_sum_to_dict(add(down, up), {}, 1)
    assert list(coefs) == names[::-1] and set(coefs.values()) == {2.0}


def test_registry_keys_outlive_the_names_they_were_read_from():
    # The registry reads each column's key in the text of the column names: replaced,
    # shortened or grown afterwards, the names leave the registry as it was.
    n = 300
    g = sum_gen(n)
    want = {"x": 0, **{f"z_{k}": k for k in range(1, n + 1)}}
    assert g.var_indices == want
    names = g.var_names
    for other in (names[:5], [], names + ["extra"] * 50, names):
        g.var_names = other
        assert g.var_indices == want
    # and finds them: the first free name after z_7 is z_7_1
    assert g._ensure_aux_binary("z_7") == "z_7_1"
    assert g.var_indices["z_7_1"] == n + 1
