"""Core compiler: OPL model text (and optional .dat text) to the text of a solver script."""

from pemrix._script_runner import phase
from pemrix._source_text import normalise_line_ends


class OPLCompiler:
    """Parses a model and its data and lowers them through the back end named by a solver key.

    "scipy" selects the sparse-matrix back end (HiGHS through scipy.optimize.linprog),
    "gurobi" the gurobipy script back end.
    """

    def compile_model(self, model_text, data_text=None, solver="scipy"):
        """Return the triple (model tree, script text, data dictionary).

        An error at a line of the data says so: "Semantic Error (Line 4 of the .dat file): ...";
        `pemrix.solve` and the front ends put the data file's name in its place.
        """
        ast, generator, data_dict = self._lower(model_text, data_text, solver)
        with phase(f"the {solver} back end wrote the script"):
            return ast, generator.generate_code(), data_dict

    def _compile_model_parts(self, model_text, data_text=None, solver="scipy"):
        """Return (model tree, script parts, data dictionary) for a run in this process.

        The parts are compile_model's script cut at its big literal lines, whose values
        the back end hands over instead of writing them out (`_script_runner.run_script_parts`
        runs them). A back end that cannot hand over gives its whole text as one part.
        """
        # The parts carry numpy arrays. numpy is imported here rather than by the native code
        # on its first array, where a Ctrl-C during the import would come back as a failed
        # export ("could not export nanobind::ndarray ... KeyboardInterrupt") instead of
        # the KeyboardInterrupt itself.
        import numpy  # noqa: F401

        ast, generator, data_dict = self._lower(model_text, data_text, solver)
        make_parts = getattr(generator, "_generate_code_parts", None)
        with phase(f"the {solver} back end wrote the script"):
            parts = make_parts() if make_parts is not None else [generator.generate_code()]
        return ast, parts, data_dict

    def _lower(self, model_text, data_text, solver):
        # Resolve the back end first: an unknown key or a missing back end is
        # reported before any parsing work is done.
        generator_class = _generator_class(solver)

        from pemrix import opl_parser

        # A text given as a string reads as the same text read from a file.
        model_text, data_text = (normalise_line_ends(t) if isinstance(t, str) else t
                                 for t in (model_text, data_text))
        with phase("the model was parsed"):
            ast = opl_parser.parse_model(model_text)
        # A fault in a value that the data file gives is reported at its line there: a
        # parser and back ends that know those lines hand them over.
        with_lines = getattr(opl_parser, "parse_data_with_lines", None)
        with phase("the data was parsed"):
            if with_lines is not None:
                data_dict, data_lines = with_lines(data_text or "", ast)
            else:
                data_dict, data_lines = opl_parser.parse_data(data_text or "", ast), {}
        with phase(f"the {solver} back end read the model and its data"):
            generator = generator_class(ast, data_dict)
        set_lines = getattr(generator, "_set_data_lines", None)
        if data_lines and set_lines is not None:
            set_lines(data_lines)
        return ast, generator, data_dict


def _generator_class(solver):
    if solver == "scipy":
        from pemrix.lowering_factory import SciPyCodeGenerator

        return SciPyCodeGenerator
    if solver == "gurobi":
        try:
            from pemrix.solver_script import GurobiCodeGenerator
        except ImportError as exc:
            # A broken dependency inside an installed back end is a different fault
            # and keeps its own error.
            missing = getattr(exc, "name", None)
            if isinstance(exc, ModuleNotFoundError) and missing != "pemrix.solver_script":
                raise
            raise NotImplementedError(
                "The gurobi back end is not available in this build.") from exc
        return GurobiCodeGenerator
    raise ValueError(f"Unknown solver key {solver!r}: expected 'scipy' or 'gurobi'.")
