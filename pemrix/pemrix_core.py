"""Core compiler: OPL model text (and optional .dat text) to the text of a solver script."""

from pemrix._back_ends import DEFAULT_NAME, GUROBI, SCIPY, back_end
from pemrix._script_runner import phase
from pemrix._source_text import normalise_line_ends


class OPLCompiler:
    """Parses a model and its data and lowers them through the back end that `solver` names:
    a `pemrix._back_ends.BackEnd`, or a solver name ("highs" or "scipy" for the sparse-matrix
    back end, HiGHS through scipy.optimize.linprog; "gurobi" for the gurobipy script)."""

    def compile_model(self, model_text, data_text=None, solver=DEFAULT_NAME):
        """Return the triple (model tree, script text, data dictionary).

        An error at a line of the data says so: "Semantic Error (Line 4 of the .dat file): ...";
        one at a line of the model names no file ("Semantic Error (Line 4): ..."). `pemrix.solve`
        and the front ends that read files put the files' names in.
        """
        ast, script, data = self._written(model_text, data_text, solver,
                                          lambda g: g.generate_code())
        return ast, script, data.to_dict()

    def _script_writer(self, model_text, data_text=None, solver=DEFAULT_NAME):
        """compile_model's script as a function that writes it, in UTF-8, into a binary file
        open for writing (`_files.write_by` calls it): the command line's --out-file.

        The model is compiled here, so its errors are raised before any file is opened. Each
        back end writes the script from its own text, without a Python text or a copy of it;
        the data dictionary that compile_model returns beside it is never made.
        """
        return self._written(model_text, data_text, solver, _native_script)[1]

    def _compile_model_parts(self, model_text, data_text=None, solver=DEFAULT_NAME):
        """Return (model tree, script parts, data) for a run in this process.

        The parts are compile_model's script cut at its big literal lines, whose values
        the back end hands over instead of writing them out (`_script_runner.run_script_parts`
        runs them). The data is the parser's native data (`to_dict()` makes the data
        dictionary), which a run never needs as Python objects.
        """
        # The parts carry numpy arrays. numpy is imported here rather than by the native code
        # on its first array, where a Ctrl-C during the import would come back as a failed
        # export ("could not export nanobind::ndarray ... KeyboardInterrupt") instead of
        # the KeyboardInterrupt itself.
        import numpy  # noqa: F401

        return self._written(model_text, data_text, solver, lambda g: g._generate_code_parts())

    def _written(self, model_text, data_text, solver, write):
        """(model tree, `write`(generator), native data), the script written again where
        the exact program of the model is handed over to it."""
        back = back_end(solver)
        ast, generator, data, generator_of = self._lowered(model_text, data_text, back)
        with phase(f"the {back.key} back end wrote the script"):
            script = write(generator)
        generator = self._with_exact_program(generator, generator_of, back)
        if generator is not None:
            with phase(f"the {back.key} back end wrote the script"):
                script = write(generator)
        return ast, script, data

    @staticmethod
    def _with_exact_program(written, generator_of, back):
        """Where the gurobipy script `written` flags a strict gap that doubles cannot show (or a
        big-M value at which they lie further apart than the solvers' tolerance), a
        new generator of it (from `generator_of`, _lower's) that hands the script the exact
        program of the same model and data (pemrix._exact_program), to be written again;
        None where there is nothing to hand over."""
        if back is not GUROBI or not getattr(written, "_exact_reason", ""):
            return None
        from pemrix._exact_program import exact_program, may_fit

        # A model too large for the exact program's tableau is not lowered a second time:
        # its script answers "not proven" with the rule's text, as it would without one.
        if not may_fit(written):
            return None
        try:
            sparse = SCIPY.generator()
        except NotImplementedError:
            return None
        with phase("the scipy back end lowered the model for its exact program"):
            program = exact_program(generator_of(sparse), written._model_var_count,
                                    written._exact_reason, written._exact_cells)
        if program is None:
            return None
        generator = generator_of(back.generator())
        generator._silence_log()
        generator._set_exact_program(program)
        return generator

    def _lower(self, model_text, data_text, back):
        """(model tree, generator, data dictionary)."""
        ast, generator, data, _ = self._lowered(model_text, data_text, back)
        return ast, generator, data.to_dict()

    def _lowered(self, model_text, data_text, back):
        """(model tree, generator, the parser's native data, the function that makes another
        generator of the same tree and data from a generator class)."""
        # The back end is loaded first: a missing one is reported before any parsing work.
        generator_class = back.generator()

        from pemrix.opl_parser import parse_data_native, parse_model

        # A text given as a string reads as the same text read from a file.
        model_text, data_text = (normalise_line_ends(t) if isinstance(t, str) else t
                                 for t in (model_text, data_text))
        with phase("the model was parsed"):
            ast = parse_model(model_text)
        # A fault in a value that the data file gives is reported at its line there. The data
        # stays native on its way to the back end: a million records would otherwise become
        # Python objects here only to be read back into Values by the generator.
        with phase("the data was parsed"):
            data, data_lines = parse_data_native(data_text or "", ast)
        # None tells the back end that no data file was given, as its errors then say.
        given = None if data_text is None and not data else data

        def generator_of(cls):
            generator = cls(ast, given)
            if data_lines:
                generator._set_data_lines(data_lines)
            return generator

        with phase(f"the {back.key} back end read the model and its data"):
            generator = generator_of(generator_class)
        return ast, generator, data, generator_of


def _native_script(generator):
    """A back end's script made, and the function that writes it into a file."""
    generator._generate_script()

    def fill(handle):
        handle.flush()
        generator._write_script(handle.fileno())

    return fill
