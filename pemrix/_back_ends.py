"""The back ends, one record each: the solver names users write for it, the key the
compiler knows it by, its script generator and where its script leaves the result.

Every front (the command line, both tool servers, `pemrix.solve`, `OPLCompiler`, the script
runner) asks this module which back end a name means; no other module maps a name. Two
readings of a name exist, because the interfaces promise two: the command line and
`pemrix.solve` take a name exactly as written (`back_end`), the tools of the servers take it
in any case and with blanks around (`named_back_end`).

A generator is imported when it is first asked for, so `import pemrix` stays light and a
build without one back end fails only the calls that need it.
"""

from pemrix import _DEFAULT_SOLVER

_MSG_UNKNOWN_SOLVER = "Unknown solver {}: expected 'highs' (also 'scipy') or 'gurobi'."
_MSG_NOT_BUILT = "The {} back end is not available in this build."
_MSG_FROZEN = "cannot assign to field {!r}"
_SHOWN_NAME = 200
# The fields that tell two records apart and that their repr shows (`load` is neither).
_COMPARED = ("key", "names", "result_key", "module")


class BackEnd:
    """One back end: what names it, what writes its script, where the script's result lies.

    A frozen record, written out rather than made by `dataclasses`: this module is on every
    command's path, and `dataclasses` with the `inspect` and `typing` it imports cost the
    command line a seventh of its start-up."""

    __slots__ = ("key", "names", "result_key", "module", "load")

    key: str
    """The compiler's name of the back end, "scipy" or "gurobi", as the phases report it."""
    names: tuple
    """The solver names users write for it."""
    result_key: str
    """Where its script leaves the result dictionary in `results_container`."""
    module: str
    """The module that holds its script generator."""
    load: object
    """Imports that module and returns the generator class."""

    def __init__(self, key, names, result_key, module, load):
        for name, value in zip(self.__slots__, (key, names, result_key, module, load)):
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError(_MSG_FROZEN.format(name))

    def __delattr__(self, name):
        raise AttributeError(_MSG_FROZEN.format(name))

    def _compared(self):
        return tuple(getattr(self, name) for name in _COMPARED)

    def __eq__(self, other):
        if type(other) is not BackEnd:
            return NotImplemented
        return self._compared() == other._compared()

    def __hash__(self):
        return hash(self._compared())

    def __repr__(self):
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in _COMPARED)
        return f"BackEnd({shown})"

    def generator(self):
        """The back end's script generator class; NotImplementedError where this build has
        no such back end."""
        try:
            return self.load()
        except ImportError as exc:
            # A broken dependency inside an installed back end is a different fault and
            # keeps its own error.
            if isinstance(exc, ModuleNotFoundError) and exc.name != self.module:
                raise
            raise NotImplementedError(_MSG_NOT_BUILT.format(self.key)) from exc


def _sparse_generator():
    from pemrix.lowering_factory import SciPyCodeGenerator

    return SciPyCodeGenerator


def _script_generator():
    from pemrix.solver_script import GurobiCodeGenerator

    return GurobiCodeGenerator


# HiGHS is the solver of the back end the compiler calls "scipy": both names mean it.
SCIPY = BackEnd("scipy", ("highs", "scipy"), "scipy_output", "pemrix.lowering_factory",
                _sparse_generator)
GUROBI = BackEnd("gurobi", ("gurobi",), "gurobi_output", "pemrix.solver_script",
                 _script_generator)
BACK_ENDS = (SCIPY, GUROBI)

# Every solver name, in the order the command line offers them.
SOLVER_NAMES = tuple(name for back in BACK_ENDS for name in back.names)
_BY_NAME = {name: back for back in BACK_ENDS for name in back.names}

# The default, as the fronts name it in their signatures, options and tool schemas ("highs"),
# and its record. The name is kept in the package's root, which imports nothing.
DEFAULT_NAME = _DEFAULT_SOLVER
DEFAULT = _BY_NAME[DEFAULT_NAME]


def back_end(solver):
    """The back end that `solver` names: a record, or a solver name exactly as written
    ("highs", "scipy", "gurobi"). Any other value is a ValueError naming it."""
    if type(solver) is BackEnd:
        return solver
    found = _BY_NAME.get(solver) if type(solver) is str else None
    if found is None:
        raise refuse_unknown(solver)
    return found


def named_back_end(solver):
    """The back end that a tool's solver argument names, in any case and with blanks
    around; absent (None) or blank means the default. None for any other name: a solve then
    falls back to the default and says so, an export refuses it (`refuse_unknown`)."""
    if solver is None or not solver.strip():
        return DEFAULT
    return _BY_NAME.get(solver.strip().lower())


def refuse_unknown(solver):
    """The ValueError for a solver name that names no back end."""
    return ValueError(_MSG_UNKNOWN_SOLVER.format(repr(solver)[:_SHOWN_NAME]))
