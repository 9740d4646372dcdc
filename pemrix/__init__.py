"""pemrix: a compiler for OPL linear and mixed-integer models.

The package-level functions stay light on purpose: every heavy module (parser,
back ends, generative package) is imported inside the function that needs it,
so `import pemrix` costs nothing and a missing optional part only fails the
call that needs it.
"""

__version__ = "0.1.0"

# The default solver, as every front names it: `_back_ends` reads its record from here.
# Plain data, so that `import pemrix` imports nothing (a Ctrl-C during an import the
# command line makes before its handler is in place would end it with a traceback).
_DEFAULT_SOLVER = "highs"


def solve(model_path, data_path=None, solver=_DEFAULT_SOLVER):
    """Compile the model (and optional data) file, run the script, return its result dictionary.

    `solver` is "highs" (the default) or "scipy" (HiGHS through scipy.optimize.linprog) or
    "gurobi"; any other name is a ValueError, raised before the files are read. Errors in the
    model or the data propagate as `pemrix.fault_notes.SemanticError`; one at a line names the
    file the line is in: "Semantic Error (Line 4 of costs.dat): ...".
    """
    return _solve(model_path, data_path, solver, model_path, data_path)


def _solve(model_path, data_path, solver, model_name, data_name):
    """`solve`, with an error at a line of the model or the data naming the file by the
    name of `model_name` or `data_name` (None: by no name, for a text that came as a
    string) rather than by the file read."""
    from pemrix._back_ends import back_end
    from pemrix._script_runner import phase, read_text, release_free_memory, run_script_parts
    from pemrix._shown_text import source_files_named
    from pemrix.pemrix_core import OPLCompiler

    back = back_end(solver)
    with phase("the model and data files were read"):
        model_text = read_text(model_path)
        data_text = read_text(data_path) if data_path else None
    # The script's big literals come over as values rather than as text that Python would
    # compile again; the rest of the script, solve block and result dictionary included,
    # runs as written.
    with source_files_named(model_name, data_name if data_path else None):
        parts = OPLCompiler()._compile_model_parts(model_text, data_text, solver=back)[1]
    # The compile's tree, data and generator are gone; what they leave in the heap is given
    # back before the solver's arrays are made.
    del model_text, data_text
    release_free_memory()
    return run_script_parts(parts, back, str(model_path))


def generative_solve(prompt, model_file, data_file, iterations=5, return_statistics=True,
                     model_name=None, llm_provider=None):
    """Have a language model write a model and data pair for `prompt`; write both files.

    Each reply is compiled; a compile error goes back to the model, for at most
    `iterations` attempts (1 to 50). Both files are written only when a pair compiles.
    Returns the statistics (provider, model, attempts with their errors and times, token
    use) when `return_statistics` is true. `model_name` defaults to PEMRIX_LLM_MODEL,
    `llm_provider` to "openai"; `pemrix.genai._client` lists the other settings.
    """
    from pemrix.genai._generation import generative_solve as run

    return run(prompt, model_file, data_file, iterations=iterations,
               return_statistics=return_statistics, model_name=model_name,
               llm_provider=llm_provider)


def generative_feedback(prompt, model_file, data_file, model_name=None, llm_provider=None):
    """Ask a language model about a model and data pair; returns {"feedback": text, ...}."""
    from pemrix.genai._generation import generative_feedback as run

    return run(prompt, model_file, data_file, model_name=model_name, llm_provider=llm_provider)
