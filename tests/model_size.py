"""The size of the model a generated script builds: its columns and rows, counted before the
solve.

A HiGHS script is run up to its solve block and its matrices are measured (`c`, `b_ub`,
`b_eq`); a gurobipy script is run up to its checked solve and gurobipy's model is asked
(`NumVars`, and `NumConstrs` plus `NumGenConstrs`: an indicator constraint is a row of the
model as much as a linear one). Both cuts are at a line the back end writes at the top level
of every script, so nothing of the solve runs. The benchmark of logic sizes
(bench/bench_logic_sizes.py) and the size tests share this reading.
"""

import contextlib
import io

# The first line of each script's solve: everything before it builds the model.
_SOLVE_LINE = {"scipy": "\nresults = run(", "gurobi": "\nstatus, note = _solve_checked("}


def built_size(code, solver):
    """(columns, rows) of the model that the script `code` of back end `solver` ("scipy" or
    "gurobi") builds."""
    cut = code.find(_SOLVE_LINE[solver])
    assert cut > 0, f"no solve line in the {solver} script"
    namespace = {"results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code[:cut], f"<{solver} script>", "exec"), namespace)
    if solver == "scipy":
        return len(namespace["c"]), len(namespace["b_ub"]) + len(namespace["b_eq"])
    model = namespace["model"]
    model.update()
    return model.NumVars, model.NumConstrs + model.NumGenConstrs


def compiled_size(model, solver, data=None):
    """(columns, rows) of `model` compiled for `solver`."""
    from pemrix.pemrix_core import OPLCompiler

    _ast, code, _data = OPLCompiler().compile_model(model, data, solver=solver)
    return built_size(code, solver)
