"""The solver names every interface takes: "highs" and "scipy" for HiGHS, "gurobi".

The command line, `pemrix.solve` and both tool servers solve one model under each name
and reach its known optimum; an unknown name is refused where a caller names the back end
(command line, `pemrix.solve`) and solved with HiGHS, with a warning, by the tool servers.
"""

import json
from pathlib import Path

import pytest

import pemrix
import pemrix._advisor_server as advisor
import pemrix._compiler_server as compiler
import pemrix.console_entry as cli

MODEL = "dvar float+ x;\ndvar int+ n;\nminimize 3 * x + 2 * n;\nsubject to { x + n >= 2.5; }"
OPTIMUM = 5.5  # n = 2, x = 0.5; n = 3 costs 6, x = 2.5 costs 7.5
FALLBACK = ("Unknown solver 'cplex': the model was solved with 'highs' (SciPy with HiGHS) "
            "instead; the solvers are 'highs' (also 'scipy') and 'gurobi'.")


@pytest.fixture
def model(tmp_path):
    path = tmp_path / "m.mod"
    path.write_text(MODEL, encoding="utf-8")
    return path


def _command_line(path, solver, capsys):
    assert cli.main(["solve", str(path), "--solver", solver]) == 0
    return json.loads(capsys.readouterr().out)


def _insight_solve(path, solver, monkeypatch):
    # The insight tool's solve step, with the provider's two parts replaced: the generation
    # writes the model at `path`.
    def generate(prompt, model_file, data_file, **kwargs):
        Path(model_file).write_text(path.read_text(encoding="utf-8"), encoding="utf-8")
        Path(data_file).write_text("", encoding="utf-8")
        return {}

    monkeypatch.setattr(advisor, "_generate_with_best_available_backend", generate)
    monkeypatch.setattr(advisor, "_feedback_on_pair", lambda *args, **kwargs: "fine")
    monkeypatch.setenv("PEMRIX_MCP_ROOTS", str(path.parent))
    data = path.with_suffix(".dat")
    answer = advisor._insight_on_pair("p", None, None, 1, solver, str(path), str(data))
    return answer["results"]


INTERFACES = {
    "command line": lambda path, solver, capsys, mp: _command_line(path, solver, capsys),
    "pemrix.solve": lambda path, solver, capsys, mp: pemrix.solve(str(path), solver=solver),
    "solve tool": lambda path, solver, capsys, mp: compiler.solve_files_tool(str(path),
                                                                             solver=solver),
    "insight tool": lambda path, solver, capsys, mp: _insight_solve(path, solver, mp),
}


@pytest.mark.parametrize("solver", ["highs", "scipy", "gurobi"])
@pytest.mark.parametrize("interface", list(INTERFACES))
def test_each_interface_solves_under_each_name(interface, solver, model, capsys, monkeypatch):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    result = INTERFACES[interface](model, solver, capsys, monkeypatch)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(OPTIMUM)
    assert "warnings" not in result


@pytest.mark.parametrize("interface", ["solve tool", "insight tool"])
def test_the_tool_servers_solve_an_unknown_name_with_highs_and_say_so(interface, model,
                                                                      capsys, monkeypatch):
    result = INTERFACES[interface](model, "cplex", capsys, monkeypatch)
    assert result["objective_value"] == pytest.approx(OPTIMUM)
    assert result["warnings"] == [FALLBACK]


def test_pemrix_solve_refuses_an_unknown_name_before_reading_the_files(tmp_path):
    for solver in ("cplex", "HiGHS", "", None):
        with pytest.raises(ValueError) as exc:
            pemrix.solve(str(tmp_path / "absent.mod"), solver=solver)
        assert str(exc.value) == f"Unknown solver {solver!r}: expected 'highs' (also 'scipy') " \
                                 "or 'gurobi'."


def test_the_command_line_refuses_an_unknown_name(model, capsys):
    with pytest.raises(SystemExit) as exc:
        cli.main(["solve", str(model), "--solver", "cplex"])
    assert exc.value.code == 2
    assert "invalid choice: 'cplex' (choose from 'highs', 'scipy', 'gurobi')" in \
        capsys.readouterr().err


def test_every_front_defaults_to_the_one_default_solver():
    # One constant: the command line's options, pemrix.solve, the compiler and every tool
    # that takes a solver default to it, and the tools' schemas publish it.
    import argparse
    import asyncio
    import inspect

    from pemrix._back_ends import DEFAULT, DEFAULT_NAME, back_end
    from pemrix.pemrix_core import OPLCompiler

    assert DEFAULT_NAME == "highs" and back_end(DEFAULT_NAME) is DEFAULT
    parser = cli._build_parser()
    commands = next(a for a in parser._actions if isinstance(a, argparse._SubParsersAction))
    solve_options = commands.choices["solve"].parse_args(["m.mod"])
    genai = next(a for a in commands.choices["genai"]._actions
                 if isinstance(a, argparse._SubParsersAction))
    insight_options = genai.choices["insight"].parse_args(["p"])
    assert solve_options.solver == insight_options.solver == DEFAULT_NAME
    for func in (pemrix.solve, OPLCompiler.compile_model, OPLCompiler._compile_model_parts):
        assert inspect.signature(func).parameters["solver"].default == DEFAULT_NAME, func
    for server in (compiler, advisor):
        tools = asyncio.run(server.mcp.list_tools())
        taking = [t for t in tools if "solver" in t.input_schema.get("properties", {})]
        assert taking, server.__name__
        for tool in taking:
            assert tool.input_schema["properties"]["solver"]["default"] == DEFAULT_NAME, tool.name
