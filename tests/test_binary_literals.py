"""Boolean elements referred to by any kind of index, on both back ends.

The disequality and negation shapes of the sparse back end read a reference by a text, a
string parameter, a record, two indices or arithmetic of loop values as every row reads it.
Every model below is solved through both back ends against its optimum worked out by hand.
"""

import math

import pytest

from tests.end_to_end_support import solve_on

SITES = '{string} Sites = {"A", "B", "C"};\n'
RECORDS = 'tuple P { string a; int b; }\n{P} Ps = {<"x", 1>, <"y", 2>};\n'

# id: (model, status, optimum); each optimum worked out by hand.
CASES = {
    # --- elements of boolean arrays by any kind of index ---
    "text_index_ne": (SITES + "dvar boolean open[Sites];\nmaximize sum(s in Sites) open[s];\n"
                      'subject to { open["A"] != open["B"]; }\n', "OPTIMAL", 2),
    "parameter_index_ne": (SITES + 'string first = "A";\ndvar boolean open[Sites];\n'
                           "maximize sum(s in Sites) open[s];\n"
                           'subject to { open[first] != open["B"]; }\n', "OPTIMAL", 2),
    "negated_test_by_text": (SITES + "dvar boolean p[Sites];\nmaximize sum(s in Sites) p[s];\n"
                             'subject to { !(p["A"] == 1); }\n', "OPTIMAL", 2),
    "ne_under_and": (SITES + "dvar boolean open[Sites];\nmaximize sum(s in Sites) open[s];\n"
                     'subject to { open["A"] != open["B"] && open["B"] != open["C"]; }\n',
                     "OPTIMAL", 2),
    "ne_literal_by_text": (SITES + "dvar boolean open[Sites];\n"
                           "maximize sum(s in Sites) open[s];\n"
                           'subject to { open["A"] != 1; !(open["B"] == 0) && open["C"] != 0; }\n',
                           "OPTIMAL", 2),
    "record_literal_index": (RECORDS + "dvar boolean q[Ps];\nmaximize sum(t in Ps) q[t];\n"
                             'subject to { q[<"x", 1>] != q[<"y", 2>]; }\n', "OPTIMAL", 1),
    "record_loop_index": (SITES + RECORDS + "dvar boolean q[Ps];\ndvar boolean open[Sites];\n"
                          "maximize sum(t in Ps) q[t] + sum(s in Sites) open[s];\n"
                          'subject to { forall(t in Ps) q[t] != open["A"]; }\n', "OPTIMAL", 4),
    "two_indices": (SITES + "dvar boolean m[1..2][Sites];\n"
                    "maximize sum(i in 1..2, s in Sites) m[i][s];\n"
                    'subject to { m[1]["A"] != m[2]["A"]; !(m[2]["B"] == 1); }\n', "OPTIMAL", 4),
    "arithmetic_index": (SITES + "dvar boolean m[1..2][Sites];\n"
                         "maximize sum(i in 1..2, s in Sites) m[i][s];\n"
                         'subject to { forall(i in 1..1) m[i + 1]["A"] != m[i]["B"]; }\n',
                         "OPTIMAL", 5),
}


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("key", sorted(CASES))
def test_optimum_on_both_back_ends(key, solver):
    model, status, optimum = CASES[key]
    result = solve_on(model, solver)
    assert result["status"] == status, (key, result)
    if optimum is not None:
        assert math.isclose(result["objective_value"], optimum, abs_tol=1e-6), (key, result)
