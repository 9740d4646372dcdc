"""The exact program that a gurobipy script runs where the rule of doubles flags its rows.

A strict comparison whose gap doubles cannot show beside its side (x > 1e12 keeps 1e-5 in no
double) leaves Gurobi's rows without the gap, so no answer of Gurobi's decides the model; so
does a big-M value at which doubles lie further apart than the solvers' tolerance (2e13, where
they lie 0.0039 apart): a row at its bound rounds past the gap, and Gurobi answered a feasible
model of one infeasible. The
HiGHS script decides such a model with the exact program over the sparse back end's rows
(pemrix/_proof/highs.py, doubles_solve), whose facts say which rows keep a gap and what their
exact sides are. The gurobipy back end cannot name those rows: it builds them in loops, and
its far gaps sit inside indicator constraints. So the compiler lowers the same model and data
through the sparse back end once more, takes the values its script would run on (the parts a
run in this process gets) and its facts, and hands them to the gurobipy script as one literal
(`facts['program']`, plain lists: a gurobipy script needs no scipy), where the same exact
functions run (gurobi._exact_checked). Both back ends then answer such a model alike. The
program's columns begin with the model's own variables, registered by both back ends in
declaration order over the same sets, so its point goes back to the gurobipy script's
variables by position; the program is handed over only where both count them alike.

This runs only where the gurobipy back end flags a far strict gap or such a big-M value (the
script's facts['exact']), on models small enough for the exact program's dense tableau (one
whose own variables alone pass it is not lowered again): every other script is written as
before. The sparse back end may flag none of its rows for such a model: it settles a
comparison from the columns' bounds where they decide it (2*b < 0 over a binary b, x > 1e15
over x in 0..1e11) and writes no row for it, or one disjunct that always holds settles a
disjunction, where the gurobipy script writes every comparison as an indicator whose gap
rounds away. Its rows then hold the model as written, and the exact program over them
decides it. Where the sparse back end refuses the model, or its script leans on a check the exact
path does not make (the sides HiGHS drops), nothing is handed over and the gurobipy script
answers "not proven" as before; but where that refusal is the rule of doubles' own (a big-M
value from 1e15 on that no declared bound sizes), the compile for gurobipy refuses the model
with it too, at its line: the gurobipy script could only answer "not proven" with the text of
another row it flags, and both back ends then give one reason.
"""

import math
from numbers import Integral, Real

# The values of a HiGHS script that hold its program. The big ones (the objective, the rows in
# coordinates, the sides, bounds and integrality) are handed over by the generator as values
# (its _generate_code_parts); the sense, the objective's constant and the facts are short
# lines of literals at the top level of its text, read there.
_HANDED = ("c", "A_eq_rows", "A_eq_cols", "A_eq_data", "b_eq", "A_ub_rows", "A_ub_cols",
           "A_ub_data", "b_ub", "bounds", "integrality")
_WRITTEN = ("sense", "objective_offset", "facts")


def _literal(value):
    """Python source for a value of plain numbers, texts, None, lists, tuples and dicts:
    each number through Python's own repr, a non-finite one as float('inf')."""
    if value is None or isinstance(value, (bool, str)):
        return repr(value)
    if isinstance(value, Integral):
        return repr(int(value))
    if isinstance(value, Real):
        v = float(value)
        if math.isfinite(v):
            return repr(v)
        return "float('nan')" if math.isnan(v) else ("float('inf')" if v > 0 else "-float('inf')")
    if isinstance(value, dict):
        return "{" + ", ".join(_literal(k) + ": " + _literal(v) for k, v in value.items()) + "}"
    if isinstance(value, tuple):
        inner = ", ".join(_literal(v) for v in value)
        return "(" + inner + ("," if len(value) == 1 else "") + ")"
    if isinstance(value, list):
        return "[" + ", ".join(_literal(v) for v in value) + "]"
    raise TypeError("no literal for " + type(value).__name__)


def _rows(rows, cols, data, height):
    """Rows in coordinates as the lists (indptr, indices, data) of their CSR form, entries at
    one place summed (as scipy's csr_matrix sums them), or None where there are no rows."""
    if not height:
        return None
    merged = [{} for _ in range(height)]
    for i, j, a in zip(rows, cols, data):
        merged[i][j] = merged[i].get(j, 0.0) + float(a)
    indptr, indices, values = [0], [], []
    for row in merged:
        for j in sorted(row):
            indices.append(int(j))
            values.append(row[j])
        indptr.append(len(indices))
    return indptr, indices, values


def _script_values(parts):
    """The program's values (_HANDED and _WRITTEN) in the HiGHS script's `parts`, each as the
    script's last assignment to its name leaves it (the one its call of `run` reads), or None
    where one is missing or a written one is not a literal."""
    found = {}
    for part in parts:
        if isinstance(part, tuple):
            if part[0] in _HANDED:
                found[part[0]] = part[1]
            continue
        for line in part.splitlines():
            name, sep, text = line.partition(" = ")
            if sep and name in _WRITTEN:
                try:
                    found[name] = eval(text, {"__builtins__": {}, "float": float})
                except (NameError, SyntaxError, TypeError, AttributeError):
                    return None
    return found if len(found) == len(_HANDED) + len(_WRITTEN) else None


def tableau_cells(rows, columns):
    """The cells of the exact program's dense tableau over `rows` rows and `columns` columns
    (pemrix/_proof/highs.py, doubles_solve, makes the same count)."""
    return (rows + columns) * (rows + 2 * columns)


def may_fit(written):
    """False where the exact program of the gurobipy script `written` cannot fit the tableau
    whatever rows the sparse back end makes: its columns begin with the model's own
    variables, one for each of the script's. The second lowering is then not worth making."""
    own = written._model_var_count
    return own is None or tableau_cells(0, own) <= written._exact_cells


def _side(v):
    return None if v is None or not math.isfinite(float(v)) else float(v)


def exact_program(generator, own, reason="", cells=0):
    """The literal of the exact program of the model (`facts['program']` of its gurobipy
    script), from the sparse back end's `generator` of the same tree and data; None where
    that back end refuses the model (but for the rule of doubles' refusal, which is raised:
    the gurobipy script gives that reason then), its columns of the model's own variables are not `own`
    (the count of the gurobipy script's, which lead model.getVars() in the same order, so the
    point goes back to them by position), or the program is larger than the exact program's
    tableau holds. Where that back end's rule flags none of its rows, they serve as they are
    within `cells` (the tableau's cells; 0 hands nothing over then): the rows that the
    gurobipy script flags (a strict gap, a big-M value) are rows the sparse lowering settled
    from the bounds or wrote with a gap that doubles keep, so its rows hold the model as
    written, and the program answers "not proven" with `reason`, the gurobipy script's text,
    where it cannot decide."""
    from pemrix.fault_notes import SemanticError
    from pemrix.matrix_lowering import DOUBLES_MARK

    # Its warnings are the HiGHS script's (a stand-in, HiGHS's tolerance), not this script's.
    generator._silence_log()
    # The parts carry numpy arrays: numpy is imported here, not by the native code on its
    # first array, as in the compile of such parts (pemrix_core._compile_model_parts).
    import numpy  # noqa: F401

    try:
        parts = generator._generate_code_parts()
    except (SemanticError, NotImplementedError) as e:
        # The rule of doubles' own refusal there is the model's answer on this back end too:
        # without the program the gurobipy script can only answer "not proven" with the text
        # of a row it flags (a strict gap at line 8, where the sparse back end refuses a big-M
        # value of 1e15 at line 9), so both back ends give the sparse one's reason, its line.
        if isinstance(e, SemanticError) and DOUBLES_MARK in str(e):
            raise
        return None
    if own is None or generator._model_columns != own:
        return None
    script = _script_values(parts)
    if script is None:
        return None
    facts = script["facts"]
    # The rows the HiGHS script's rule flags are read at their exact sides; a row it reads as
    # written keeps its gap. Where it flags none (x > 1e15 over x in 0..1e11 never holds, and
    # the sparse lowering writes no row for it, where the gurobipy script writes an indicator
    # whose gap rounds away), every row holds the model as written, and the exact program over
    # them decides it.
    rule = dict(facts.get("doubles", {}))
    if "dropped" in facts:
        return None
    if "exact" not in rule and cells:
        rule["exact"] = {"sides": [], "strict": [], "reason": reason}
        rule.setdefault("cells", cells)
    if "exact" not in rule or "cells" not in rule:
        return None
    c, b_ub, b_eq = script["c"], script["b_ub"], script["b_eq"]
    n, m = len(c), len(b_ub) + len(b_eq)
    if tableau_cells(m, n) > rule["cells"]:
        return None
    program = {
        "c": [float(v) for v in c],
        "ub": _rows(script["A_ub_rows"], script["A_ub_cols"], script["A_ub_data"], len(b_ub)),
        "b_ub": [float(v) for v in b_ub],
        "eq": _rows(script["A_eq_rows"], script["A_eq_cols"], script["A_eq_data"], len(b_eq)),
        "b_eq": [float(v) for v in b_eq],
        "bounds": [[_side(lo), _side(hi)] for lo, hi in script["bounds"]],
        "integrality": [0] * n if script["integrality"] is None
        else [int(v) for v in script["integrality"]],
        "sense": str(script["sense"]),
        "offset": float(script["objective_offset"]),
        "facts": {"doubles": rule, **({"stand_ins": facts["stand_ins"]} if "stand_ins" in facts
                                      else {})},
    }
    return _literal(program)
