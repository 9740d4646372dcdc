"""Helpers of the script back end's tests: compile a model to a gurobipy script and run it.

The back end writes the data section and the declarations; its objective and constraint
emitters are still to come. Until then the tests supply those lines through subclasses of
the generator, which take over `_generate_objective` and `_generate_constraints` by name, as
any subclass may:

- `HandWritten`: the objective and constraint lines given as text by the test;
- `PlainRows`: the objective and each top-level comparison written from the generator's own
  expression emitter (numbers, names, + - * /), the way the constraint section names rows.
"""

import contextlib
import io

import pytest

from pemrix import opl_parser
from pemrix.solver_script import GurobiCodeGenerator


class HandWritten(GurobiCodeGenerator):
    objective_lines = ()
    constraint_lines = ()

    def _generate_objective(self, objective):
        for line in self.objective_lines:
            self._add_code_line(line)
        self._add_code_line("")

    def _generate_constraints(self, constraints):
        self._add_code_line("# Constraints")
        for line in self.constraint_lines:
            self._add_code_line(line)
        self._add_code_line("")


class PlainRows(GurobiCodeGenerator):
    def _generate_objective(self, objective):
        sense = "GRB.MAXIMIZE" if objective["type"] == "maximize" else "GRB.MINIMIZE"
        expr = self._traverse_expression(objective["expression"], {})
        self._add_code_line(f"model.setObjective({expr}, {sense})")
        self._add_code_line("")

    def _generate_constraints(self, constraints):
        self._add_code_line("# Constraints")
        for i, c in enumerate(constraints):
            left = self._traverse_expression(c["left"], {})
            right = self._traverse_expression(c["right"], {})
            name = repr(c.get("label", f"c{i}"))
            self._add_code_line(f"model.addConstr({left} {c['op']} {right}, name={name})")
        self._add_code_line("")


# ---- model trees written by hand ----

def tree(*declarations, objective=None, constraints=()):
    return {"declarations": list(declarations),
            "objective": objective or {"type": "minimize",
                                       "expression": {"type": "number", "value": 0}},
            "constraints": list(constraints)}


def num(v):
    return {"type": "number", "value": v}


def name(v):
    return {"type": "name", "value": v}


def binop(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}


def set_dim(s):
    return {"type": "named_set_dimension", "name": s}


def range_dim(start, end):
    return {"type": "range_index", "start": num(start), "end": num(end)}


def renamed(value, names):
    """A model tree or data with every name in `names` replaced, keys included: names the
    parser refuses can still reach the back end."""
    if isinstance(value, dict):
        return {names.get(k, k) if isinstance(k, str) else k: renamed(v, names)
                for k, v in value.items()}
    if isinstance(value, list):
        return [renamed(v, names) for v in value]
    if isinstance(value, str):
        return names.get(value, value)
    return value


def parse(model, data=None):
    ast = opl_parser.parse_model(model)
    return ast, opl_parser.parse_data(data or "", ast)


def hand_written(objective=(), constraints=()):
    """A generator class writing the given objective and constraint lines."""
    return type("Lines", (HandWritten,), {"objective_lines": tuple(objective),
                                          "constraint_lines": tuple(constraints)})


def compile_with(generator_class, model, data=None):
    ast, data_dict = parse(model, data)
    return generator_class(ast, data_dict).generate_code()


def execute(code):
    """Run a script in a fresh namespace (gurobipy's log kept off the test output); return
    the namespace, which holds the script's data objects, variables and result. Where
    gurobipy is not installed the test skips here, after what it compiled has been checked."""
    pytest.importorskip("gurobipy")
    namespace = {"results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<gurobipy script>", "exec"), namespace)
    return namespace


def result_of(namespace):
    return namespace["results_container"]["gurobi_output"]
