"""The compiler tool server's module functions, called directly, and the file confinement
that its served tools apply."""

import asyncio
import inspect
import os
from pathlib import Path

import pytest

import pemrix._compiler_server as srv
import pemrix._mcp_support as support
import pemrix.console_entry as cli
from pemrix._back_ends import GUROBI, SCIPY
from tests.call_recorder import Recorder

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
TOOLS = ["read_pemrix_grammar_tool", "solve_files_tool", "export_py_files_tool",
         "solve_strings_tool", "export_py_strings_tool"]
THREE_PARAMETER = ["_compile_to_python", "solve_from_files", "solve_from_strings",
                   "export_py_from_files", "export_py_from_strings", "solve_files_tool",
                   "export_py_files_tool", "solve_strings_tool", "export_py_strings_tool"]


class StrChild(str):
    pass


def fake_compiler(result, calls):
    class FakeCompiler:
        def __init__(self):
            calls.append("init")

        def compile_model(self, model_text, data_text, solver):
            calls.append((model_text, data_text, solver))
            return result

    return FakeCompiler


# ---------------------------------------------------------------- module


def test_module_frame(monkeypatch):
    listed = asyncio.run(srv.mcp.list_tools())
    assert [tool.name for tool in listed] == TOOLS
    assert [tool.description for tool in listed] == [getattr(srv, n).__doc__ for n in TOOLS]
    assert srv.mcp.name == "Pemrix MCP" and srv.FastMCP is srv.ToolServer
    assert srv.METHODS[0] == ("meshlar", "pemrix_generative") and len(srv.METHODS) == 7
    assert srv.__doc__.splitlines()[0] == \
        "FastMCP server exposing Pemrix solver functionality as MCP tools."
    assert '      "args": ["-m", "pemrix.pemrix_mcp"]' in srv.__doc__.splitlines()
    monkeypatch.setattr(srv, "DEFAULT_SOLVER", "gurobi")
    for name in THREE_PARAMETER:
        func = getattr(srv, name)
        assert func.__defaults__ == (None, "highs") and func.__kwdefaults__ is None, name
    assert srv.solve_files_tool.__annotations__ == {
        "model_path": "str", "data_path": "Optional[str]", "solver": "str",
        "return": "SolveResult"}
    assert srv.solve_from_files.__annotations__["data_path"] == "Optional[PathLike]"
    assert srv._read_text.__annotations__ == {"path": "Path", "return": "str"}
    # What the framework publishes: the four tool descriptions have fixed lengths.
    assert [len(getattr(srv, n).__doc__) for n in TOOLS[1:]] == [823, 926, 851, 782]


def test_grammar_tool_returns_the_packaged_file():
    text = srv.read_pemrix_grammar_tool()
    assert text == (Path(srv.__file__).parent / "grammars" / "Pemrix grammar.md").read_text(
        encoding="utf-8")
    assert text.startswith("# Pemrix modelling language")


# ---------------------------------------------------------------- solver names


# (name, the back end a solve runs, the back end an export writes or None for a refusal)
@pytest.mark.parametrize("solver, solved, exported", [
    (None, SCIPY, SCIPY),
    ("", SCIPY, SCIPY),
    ("highs", SCIPY, SCIPY),
    ("  HiGHS ", SCIPY, SCIPY),
    ("SCIPY", SCIPY, SCIPY),
    ("gurobi", GUROBI, GUROBI),
    ("Gurobi\n", GUROBI, GUROBI),
    ("\u00a0gurobi", GUROBI, GUROBI),
    ("MySolver ", SCIPY, None),
    ("scipy_output", SCIPY, None),
    ("   ", SCIPY, SCIPY),
    ("\t\n", SCIPY, SCIPY),
])
def test_solver_names(solver, solved, exported):
    assert support.solve_back_end(solver) == solved
    # Only a name of no back end is solved with HiGHS under a warning.
    assert (support.solver_fallback(solver) is None) == (exported is not None)
    if exported is None:
        with pytest.raises(ValueError) as exc:
            support.export_back_end(solver)
        assert str(exc.value) == \
            f"Unknown solver {solver!r}: expected 'highs' (also 'scipy') or 'gurobi'."
    else:
        assert support.export_back_end(solver) == exported


@pytest.mark.parametrize("value, got", [(5, "int"), (StrChild("gurobi"), "StrChild")])
def test_solver_names_refuse_other_types(value, got):
    for func in (support.solve_back_end, support.export_back_end, support.solver_fallback):
        with pytest.raises(TypeError, match=rf"Argument 'solver' has incorrect type "
                                            rf"\(expected str, got {got}\)"):
            func(value)


# ---------------------------------------------------------------- compiling


@pytest.mark.parametrize("args, kwargs, seen", [
    (("M",), {}, ("M", None, SCIPY)),
    (("M", ""), {"solver": " GUROBI"}, ("M", "", GUROBI)),
])
def test_compile_to_python_calls(args, kwargs, seen, monkeypatch):
    calls = []
    monkeypatch.setattr(srv, "OPLCompiler", fake_compiler(({}, "script", {}), calls))
    assert srv._compile_to_python(*args, **kwargs) == "script"
    assert calls == ["init", seen]


def test_compile_to_python_refuses_an_unknown_solver_before_any_work(monkeypatch):
    calls = []
    monkeypatch.setattr(srv, "OPLCompiler", fake_compiler(({}, "script", {}), calls))
    with pytest.raises(ValueError, match="Unknown solver 'MySolver': expected 'highs'"):
        srv._compile_to_python("", "D", "MySolver")
    assert calls == []


@pytest.mark.parametrize("result, error, match", [
    ([1, "s", 3], None, None),
    (iter([1, "s", 3]), None, None),
    ((1, None, 3), None, None),
    ((1, "s"), ValueError, "not enough values to unpack"),
    ((1, "s", 3, 4), ValueError, "too many values to unpack"),
    (7, TypeError, "cannot unpack non-iterable"),
    ((1, b"s", 3), TypeError, "Expected str, got bytes"),
])
def test_compile_to_python_result(result, error, match, monkeypatch):
    monkeypatch.setattr(srv, "OPLCompiler", fake_compiler(result, []))
    if error is None:
        assert srv._compile_to_python("M") == (None if result == (1, None, 3) else "s")
    else:
        with pytest.raises(error, match=match):
            srv._compile_to_python("M")


@pytest.mark.parametrize("func", [srv._compile_to_python, srv.export_py_from_strings,
                                  srv.solve_from_strings, srv.export_py_strings_tool,
                                  srv.solve_strings_tool])
@pytest.mark.parametrize("args, name, got", [
    ((None,), "model_text", "NoneType"),
    ((StrChild("M"),), "model_text", "StrChild"),
    (("M", 3), "data_text", "int"),
    (("M", b"D"), "data_text", "bytes"),
    (("M", None, None), "solver", "NoneType"),
    ((None, 3, None), "model_text", "NoneType"),
])
def test_text_functions_refuse_other_types_before_any_work(func, args, name, got, monkeypatch):
    calls = []
    monkeypatch.setattr(srv, "OPLCompiler", fake_compiler(({}, "s", {}), calls))
    monkeypatch.setattr(srv, "solve", Recorder({}))
    with pytest.raises(TypeError) as exc:
        func(*args)
    assert str(exc.value) == f"Argument '{name}' has incorrect type (expected str, got {got})"
    assert calls == [] and srv.solve.calls == []


def test_binding_errors_keep_the_interpreters_wording():
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'model_path'"):
        srv.solve_files_tool()
    with pytest.raises(TypeError, match=r"takes from 1 to 3 positional arguments but 4"):
        srv.export_py_strings_tool("a", "b", "c", "d")
    with pytest.raises(TypeError, match=r"unexpected keyword argument 'model'"):
        srv.solve_from_files(model="m.mod")


@pytest.mark.parametrize("model, data", [(m, d) for m, d in [
    ("transport.mod", "transport.dat"), ("knapsack.mod", "knapsack.dat"),
    ("production.mod", None)]])
def test_exports_equal_the_command_line_script(model, data):
    model_path = EXAMPLES / model
    data_path = EXAMPLES / data if data else None
    want = cli._export_py(model_path, data_path, SCIPY)
    assert srv.export_py_from_files(str(model_path), str(data_path) if data else None) == want
    assert srv.export_py_from_files(model_path, data_path or "") == want
    model_text = model_path.read_text(encoding="utf-8")
    data_text = data_path.read_text(encoding="utf-8") if data else None
    assert srv.export_py_from_strings(model_text, data_text) == want
    assert srv.export_py_files_tool(str(model_path), str(data_path) if data else None) == want


def test_export_from_files_reads_model_first(tmp_path):
    with pytest.raises(FileNotFoundError, match="absent.mod"):
        srv.export_py_from_files(tmp_path / "absent.mod", tmp_path / "absent.dat")
    with pytest.raises(FileNotFoundError, match="absent.dat"):
        srv.export_py_from_files(EXAMPLES / "knapsack.mod", tmp_path / "absent.dat")
    with pytest.raises(AttributeError):
        srv._read_text(str(EXAMPLES / "knapsack.mod"))


# ---------------------------------------------------------------- solving


@pytest.mark.parametrize("args, kwargs, seen", [
    (("m.mod",), {}, (("m.mod", None), {"solver": SCIPY})),
    ((Path("d") / "m.mod", ""), {"solver": " GUROBI "}, ((str(Path("d/m.mod")), None),
                                                         {"solver": GUROBI})),
    (("./x//m.mod", Path("d.dat"), "cplex"), {}, (("x/m.mod", "d.dat"), {"solver": SCIPY})),
])
def test_solve_from_files_calls_solve_with_texts(args, kwargs, seen, monkeypatch):
    rec = Recorder({"status": "OPTIMAL"})
    monkeypatch.setattr(srv, "solve", rec)
    assert srv.solve_from_files(*args, **kwargs) is rec.result
    assert rec.calls == [seen]


@pytest.mark.parametrize("result, ok", [(None, True), ({}, True), ([], False),
                                        (type("D", (dict,), {})(), False)])
def test_solve_result_must_be_exactly_a_dict(result, ok, monkeypatch):
    monkeypatch.setattr(srv, "solve", Recorder(result))
    monkeypatch.setattr(srv, "_solve", Recorder(result))
    for call in (lambda: srv.solve_from_files("m.mod"), lambda: srv.solve_strings_tool("M")):
        if ok:
            assert call() is result
        else:
            with pytest.raises(TypeError, match="Expected dict, got"):
                call()


@pytest.mark.parametrize("data_text, files", [(None, ["model.mod"]),
                                              ("", ["data.dat", "model.mod"]),
                                              ("N = 1;", ["data.dat", "model.mod"])])
def test_solve_from_strings_writes_and_removes_its_folder(data_text, files, monkeypatch):
    seen = []

    def fake_solve(model, data, solver, model_name, data_name):
        folder = Path(model).parent
        seen.append((sorted(p.name for p in folder.iterdir()), folder, data, solver,
                     Path(model).read_text(encoding="utf-8"), model_name, data_name))
        return {"ok": 1}

    monkeypatch.setattr(srv, "_solve", fake_solve)
    assert srv.solve_from_strings("dvar float x; // é", data_text, " HiGHS") == {"ok": 1}
    names, folder, data, solver, model_text, model_name, data_name = seen[0]
    assert names == files and solver == SCIPY and model_text == "dvar float x; // é"
    assert (data is None) == (data_text is None)
    # The model's text has no file name; the data's is the file it is solved from.
    assert model_name is None and data_name == (None if data is None else Path(data))
    assert not folder.exists()


def test_solve_from_strings_removes_its_folder_on_failure(monkeypatch):
    folders = []

    def failing(model, data, solver, *names):
        folders.append(Path(model).parent)
        raise RuntimeError("solver crashed")

    monkeypatch.setattr(srv, "_solve", failing)
    with pytest.raises(RuntimeError, match="solver crashed"):
        srv.solve_from_strings("M")
    assert not folders[0].exists()


def test_solving_the_examples_matches_the_command_line(capsys):
    import json

    assert cli.main(["solve", str(EXAMPLES / "diet.mod"), str(EXAMPLES / "diet.dat")]) == 0
    want = json.loads(capsys.readouterr().out)
    got = srv.solve_strings_tool((EXAMPLES / "diet.mod").read_text(encoding="utf-8"),
                                 (EXAMPLES / "diet.dat").read_text(encoding="utf-8"))
    got = json.loads(json.dumps(got, default=str))
    # Everything but the solver's own wall-clock time.
    del got["stats"]["time"], want["stats"]["time"]
    assert got == want
    assert want["objective_value"] == pytest.approx(6.1)


def test_compiler_warnings_reach_the_tool_results():
    # x has no upper bound where a big-M needs one: the warning names it in the result.
    model = "dvar float+ x; dvar boolean b; maximize x; subject to { b == 1 => x <= 5; }"
    result = srv.solve_strings_tool(model)
    assert result["status"] == "UNBOUNDED", result
    assert [w for w in result["warnings"] if w.startswith("No finite bound on variable 'x'")]
    code = srv.export_py_strings_tool(model)
    assert code.startswith("# Warning: No finite bound on variable 'x'")
    # and nothing where the compiler has nothing to say
    assert "warnings" not in srv.solve_strings_tool("dvar float x in 0..2; maximize x;")


# ---------------------------------------------------------------- confinement


@pytest.fixture
def roots(tmp_path, monkeypatch):
    inside = tmp_path / "inside"
    outside = tmp_path / "outside"
    for folder in (inside, outside):
        folder.mkdir()
        (folder / "f.mod").write_text("x", encoding="utf-8")
    (inside / "sub").mkdir()
    (inside / "to_outside.mod").symlink_to(outside / "f.mod")
    (inside / "dir_link").symlink_to(outside)
    monkeypatch.setenv("PEMRIX_MCP_ROOTS", os.pathsep.join([str(inside), ""]))
    monkeypatch.chdir(inside)
    return inside, outside


@pytest.mark.parametrize("path, error", [
    ("f.mod", None),
    ("sub/../f.mod", None),
    ("{inside}/f.mod", None),
    ("../outside/f.mod", PermissionError),
    ("{outside}/f.mod", PermissionError),
    ("to_outside.mod", PermissionError),
    ("dir_link/f.mod", PermissionError),
    ("sub", ValueError),
    ("absent.mod", FileNotFoundError),
    ("/dev/null", PermissionError),
])
def test_confined_reads(path, error, roots):
    inside, outside = roots
    path = path.format(inside=inside, outside=outside)
    if error is None:
        assert support.confined_read(path) == str(inside / "f.mod")
    else:
        with pytest.raises(error):
            support.confined_read(path)


def test_confined_read_refuses_large_files_and_devices(roots, monkeypatch):
    monkeypatch.setattr(support, "MAX_FILE_BYTES", 0)
    with pytest.raises(ValueError, match="holds 1 bytes"):
        support.confined_read("f.mod")
    monkeypatch.setenv("PEMRIX_MCP_ROOTS", "/dev")
    with pytest.raises(ValueError, match="not a regular file"):
        support.confined_read("/dev/null")


@pytest.mark.parametrize("path, error", [
    ("new.mod", None),
    ("sub/new.mod", None),
    ("f.mod", None),
    ("missing/new.mod", FileNotFoundError),
    ("../outside/new.mod", PermissionError),
    ("to_outside.mod", PermissionError),
    ("dir_link/new.mod", PermissionError),
    ("sub", ValueError),
    ("", ValueError),
])
def test_confined_writes(path, error, roots):
    inside, _ = roots
    if error is None:
        assert support.confined_write(path) == str((inside / path).resolve())
    else:
        with pytest.raises(error):
            support.confined_write(path)


def test_default_root_is_the_working_folder(tmp_path, monkeypatch):
    monkeypatch.delenv("PEMRIX_MCP_ROOTS", raising=False)
    monkeypatch.chdir(tmp_path)
    (tmp_path / "m.mod").write_text("x", encoding="utf-8")
    assert support.allowed_roots() == [tmp_path.resolve()]
    assert support.confined_read("m.mod") == str(tmp_path.resolve() / "m.mod")


# An error at a line of the data names the data file: by its own name, and data given as text
# as "data.dat", the file it is solved from.
def test_an_error_in_the_data_names_the_data_file(tmp_path):
    from pemrix.fault_notes import SemanticError

    model = "float c = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= c; }\n"
    data = "\nc = two;\n"
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    (tmp_path / "costs.dat").write_text(data, encoding="utf-8")
    paths = (str(tmp_path / "m.mod"), str(tmp_path / "costs.dat"))
    for call, name in [(lambda: srv.solve_from_files(*paths), "costs.dat"),
                       (lambda: srv.export_py_from_files(*paths), "costs.dat"),
                       (lambda: srv.solve_strings_tool(model, data), "data.dat"),
                       (lambda: srv.export_py_strings_tool(model, data, "gurobi"), "data.dat")]:
        with pytest.raises(SemanticError) as info:
            call()
        assert str(info.value).startswith(
            f"Semantic Error (Line 2 of {name}): Parameter 'c' is declared float but its data "
            "holds 'two'."), str(info.value)


def test_served_tools_turn_errors_into_tool_errors(roots):
    from mcp.server.mcpserver.exceptions import ToolError

    async def call(name, arguments):
        return await srv.mcp.call_tool(name, arguments)

    inside, outside = roots
    with pytest.raises(ToolError, match=r"PermissionError: '.*f.mod' lies outside"):
        asyncio.run(call("export_py_files_tool", {"model_path": str(outside / "f.mod")}))
    with pytest.raises(ToolError, match=r"export_py_strings_tool: Semantic Error \(Line 1\)"):
        asyncio.run(call("export_py_strings_tool", {"model_text": "dvar float+ x minimize x;"}))
    # The module function itself raises as before.
    with pytest.raises(Exception) as exc:
        srv.export_py_strings_tool("dvar float+ x minimize x;")
    assert type(exc.value).__name__ == "SemanticError"
    assert inspect.signature(srv.export_py_strings_tool).parameters["solver"].default == "highs"


@pytest.mark.parametrize("setting, limit", [
    (None, 600.0), ("", 600.0), ("2.5", 2.5), (" 30 ", 30.0),
    ("0", None), ("-1", None), ("nan", None), ("inf", None), ("ten", None),
])
def test_time_limit_setting(setting, limit, monkeypatch):
    from mcp.server.mcpserver.exceptions import ToolError

    from pemrix import _mcp_worker

    if setting is None:
        monkeypatch.delenv("PEMRIX_MCP_TIME_LIMIT", raising=False)
    else:
        monkeypatch.setenv("PEMRIX_MCP_TIME_LIMIT", setting)
    if limit is not None:
        assert _mcp_worker.time_limit() == limit
        return
    # A setting that is no limit fails each call with a line that names it; nothing runs.
    with pytest.raises(ToolError, match="ValueError: PEMRIX_MCP_TIME_LIMIT must be a positive "
                                        f"number of seconds, got '{setting.strip()}'"):
        asyncio.run(srv.mcp.call_tool("export_py_strings_tool", {"model_text": "x"}))
