"""The core compiler front (`OPLCompiler`) and the package-level `solve`, with stand-in parser and back ends."""

import sys
import types

import pytest

import pemrix
import pemrix.pemrix_core as core
from pemrix._back_ends import SCIPY


class ParseFailure(Exception):
    pass


@pytest.fixture
def fake_front(monkeypatch):
    """A stand-in parser and sparse back end that record what reaches them."""
    calls = []

    def parse_model(text):
        calls.append(("parse_model", text))
        if "syntax error" in text:
            raise ParseFailure("Syntax error at line 1")
        return {"declarations": [], "objective": {}, "constraints": [], "src": text}

    class NativeData(dict):
        """The parser's native data as the compiler reads it: its truth and to_dict()."""

        def to_dict(self):
            return dict(self)

    def parse_data_native(text, ast):
        calls.append(("parse_data", text, ast["src"]))
        return (NativeData(), {}) if not text else (NativeData(N=3), {"N": 1})

    class Generator:
        def __init__(self, ast, data_dict):
            calls.append(("generator", ast["src"], data_dict))

        def _set_data_lines(self, lines):
            calls.append(("data lines", lines))

        def generate_code(self):
            return "results_container['scipy_output'] = {'status': 'OPTIMAL'}\n"

    parser = types.ModuleType("pemrix.opl_parser")
    parser.parse_model, parser.parse_data_native = parse_model, parse_data_native
    factory = types.ModuleType("pemrix.lowering_factory")
    factory.SciPyCodeGenerator = Generator
    monkeypatch.setitem(sys.modules, "pemrix.opl_parser", parser)
    monkeypatch.setattr(pemrix, "opl_parser", parser, raising=False)
    monkeypatch.setitem(sys.modules, "pemrix.lowering_factory", factory)
    monkeypatch.setattr(pemrix, "lowering_factory", factory, raising=False)
    return calls


# The generator gets None for no data file at all (its errors then say so), the data read
# from a data file otherwise, even an empty one.
@pytest.mark.parametrize("data_text, data_seen, data_dict, given, lines", [
    (None, "", {}, None, []), ("", "", {}, {}, []),
    ("N = 3;", "N = 3;", {"N": 3}, {"N": 3}, [("data lines", {"N": 1})]),
])
@pytest.mark.parametrize("solver", ["scipy", "highs", SCIPY])
def test_compile_model_parses_then_lowers(fake_front, data_text, data_seen, data_dict, given,
                                          lines, solver):
    ast, code, data = core.OPLCompiler().compile_model("MODEL", data_text, solver=solver)
    assert ast["src"] == "MODEL" and data == data_dict and type(data) is dict
    assert code.startswith("results_container['scipy_output']")
    assert fake_front == [("parse_model", "MODEL"), ("parse_data", data_seen, "MODEL"),
                          ("generator", "MODEL", given)] + lines


@pytest.mark.parametrize("key", ["cplex", "SCIPY", " gurobi", "", None, "scipy_output"])
def test_unknown_solver_is_refused_before_parsing(fake_front, key):
    with pytest.raises(ValueError) as exc:
        core.OPLCompiler().compile_model("MODEL", None, solver=key)
    assert str(exc.value) == \
        f"Unknown solver {key!r}: expected 'highs' (also 'scipy') or 'gurobi'."
    assert fake_front == []


def test_gurobi_back_end_missing(fake_front, monkeypatch):
    monkeypatch.setitem(sys.modules, "pemrix.solver_script", None)
    monkeypatch.delattr(pemrix, "solver_script", raising=False)
    with pytest.raises(NotImplementedError) as exc:
        core.OPLCompiler().compile_model("MODEL", None, solver="gurobi")
    assert str(exc.value) == "The gurobi back end is not available in this build."
    assert fake_front == []


def test_gurobi_back_end_used_when_present(fake_front, monkeypatch):
    script = types.ModuleType("pemrix.solver_script")

    class GurobiCodeGenerator:
        def __init__(self, ast, data_dict):
            self.ast = ast

        def generate_code(self):
            return "gurobi script for " + self.ast["src"]

    script.GurobiCodeGenerator = GurobiCodeGenerator
    monkeypatch.setitem(sys.modules, "pemrix.solver_script", script)
    monkeypatch.setattr(pemrix, "solver_script", script, raising=False)
    _, code, _ = core.OPLCompiler().compile_model("M", None, solver="gurobi")
    assert code == "gurobi script for M"


# ---------------------------------------------------------------- package-level solve


def fake_compiler_class(script, seen):
    class FakeCompiler:
        def _compile_model_parts(self, model_text, data_text, solver):
            seen.append((model_text, data_text, solver.key))
            if isinstance(script, BaseException):
                raise script
            return {}, [script], {}

    return FakeCompiler


SCRIPT = (
    "print('Optimal solution found:')\n"
    "results = {'status': 'OPTIMAL', 'objective_value': 2.5}\n"
    "results_container['{key}'] = results\n"
)


@pytest.mark.parametrize("solver, back, key", [("scipy", "scipy", "scipy_output"),
                                              ("highs", "scipy", "scipy_output"),
                                              ("gurobi", "gurobi", "gurobi_output")])
def test_solve_runs_script_and_returns_its_result(solver, back, key, tmp_path, monkeypatch,
                                                  capfd):
    model = tmp_path / "m.mod"
    data = tmp_path / "d.dat"
    model.write_bytes("// é\r\nmodel".encode("utf-8"))
    data.write_text("N = 1;", encoding="utf-8")
    seen = []
    monkeypatch.setattr(core, "OPLCompiler",
                        fake_compiler_class(SCRIPT.replace("{key}", key), seen))
    result = pemrix.solve(str(model), str(data), solver=solver)
    assert result == {"status": "OPTIMAL", "objective_value": 2.5}
    assert seen == [("// é\nmodel", "N = 1;", back)]
    # The script's progress lines must not reach stdout: the command line's JSON and
    # the MCP stdio transport own it.
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("data_path", [None, ""])
def test_solve_without_data_passes_none(data_path, tmp_path, monkeypatch):
    model = tmp_path / "m.mod"
    model.write_text("model", encoding="utf-8")
    seen = []
    monkeypatch.setattr(core, "OPLCompiler",
                        fake_compiler_class(SCRIPT.replace("{key}", "scipy_output"), seen))
    pemrix.solve(model, data_path)
    assert seen == [("model", None, "scipy")]


def test_solve_script_namespaces_are_fresh(tmp_path, monkeypatch):
    model = tmp_path / "m.mod"
    model.write_text("model", encoding="utf-8")
    script = ("results_container['scipy_output'] = {'runs': globals().get('runs', 0) + 1}\n"
              "runs = 99\n")
    monkeypatch.setattr(core, "OPLCompiler", fake_compiler_class(script, []))
    assert pemrix.solve(model) == {"runs": 1}
    assert pemrix.solve(model) == {"runs": 1}


def test_solve_failures(tmp_path, monkeypatch):
    model = tmp_path / "m.mod"
    model.write_text("model", encoding="utf-8")

    monkeypatch.setattr(core, "OPLCompiler", fake_compiler_class("x = 1\n", []))
    with pytest.raises(RuntimeError, match="stored no result under 'scipy_output'"):
        pemrix.solve(model)

    error = ParseFailure("Undeclared name 'y'")
    monkeypatch.setattr(core, "OPLCompiler", fake_compiler_class(error, []))
    with pytest.raises(ParseFailure) as exc:
        pemrix.solve(model)
    assert exc.value is error

    with pytest.raises(FileNotFoundError):
        pemrix.solve(tmp_path / "absent.mod")
