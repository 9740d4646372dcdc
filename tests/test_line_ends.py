"""One text, one model: a model or data text reads alike through every entry point, whatever
its line ends ("\\r\\n", a lone "\\r", a mix, a byte-order mark before them).

A file is read with "\\r\\n" and a lone "\\r" as line ends; a text handed over as a string
must give the same model. The texts below tell the readings apart: a "//" comment ends at
a lone "\\r", so the constraint after it stays (else the optimum drops from 8 to 0) and the
data value after it is read (else the data has no k). Each is solved through every entry
point and both back ends, and the optimum is checked against the hand-worked one:
minimise x subject to x >= k + 3 with k = 5 is 8.
"""

import contextlib
import io
import json
import re

import pytest

import pemrix
import pemrix._compiler_server as srv
import pemrix.console_entry as cli
from pemrix.fault_notes import SemanticError
from pemrix.pemrix_core import OPLCompiler
from tests.fake_llm import FakeLLM, fenced

OPTIMUM = 8.0
MODEL = "int k = ...;{n}dvar float+ x;{n}minimize x; // at least k + 3{r}subject to {{ x >= k + 3; }}{n}"
DATA = "// k comes next{r}k = 5;{n}"
# An undeclared name on the third line, whatever ends the lines before it.
WRONG_MODEL = "dvar float+ x;{n}minimize x; // note{r}subject to {{ x >= y; }}{n}"

# (name, line end, line end after a comment, text before the first line)
LINE_ENDS = [
    ("CR", "\r", "\r", ""),
    ("CRLF", "\r\n", "\r\n", ""),
    ("mixed", "\r\n", "\r", ""),
    ("LF with a CR after the comment", "\n", "\r", ""),
    ("BOM and mixed", "\n", "\r", "\ufeff"),
    ("BOM and CRLF", "\r\n", "\r\n", "\ufeff"),
]


def texts(template, n, r, bom):
    return bom + template.format(n=n, r=r)


def _script_result(code, solver):
    namespace = {"results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<script>", "exec"), namespace)
    return namespace["results_container"][f"{solver}_output"]


def _files(tmp_path, model, data):
    """The texts as files, byte for byte."""
    model_path, data_path = tmp_path / "m.mod", tmp_path / "d.dat"
    model_path.write_bytes(model.encode("utf-8"))
    data_path.write_bytes(data.encode("utf-8"))
    return str(model_path), str(data_path)


class CommandFailed(Exception):
    pass


def _cli(argv, capsys, monkeypatch, stdin=None, out="json", solver="scipy"):
    if stdin is not None:
        # standard input as Linux gives it: UTF-8, no line ends translated
        raw = io.BytesIO(stdin.encode("utf-8"))
        monkeypatch.setattr("sys.stdin", io.TextIOWrapper(raw, encoding="utf-8", newline="\n"))
    argv = ["solve", *argv, "--solver", "gurobi" if solver == "gurobi" else "highs",
            "--out", out]
    status = cli.main(argv)
    stdout, stderr = capsys.readouterr()
    if status != 0:
        raise CommandFailed(stderr)
    return json.loads(stdout) if out == "json" else _script_result(stdout, solver)


def via_compile_model(model, data, solver, **_):
    return _script_result(OPLCompiler().compile_model(model, data, solver=solver)[1], solver)


def via_package_solve(model, data, solver, tmp_path, **_):
    return pemrix.solve(*_files(tmp_path, model, data), solver=solver)


def via_cli_files(model, data, solver, tmp_path, capsys, monkeypatch):
    return _cli(list(_files(tmp_path, model, data)), capsys, monkeypatch, solver=solver)


def via_cli_export(model, data, solver, tmp_path, capsys, monkeypatch):
    return _cli(list(_files(tmp_path, model, data)), capsys, monkeypatch, out="py",
                solver=solver)


def via_cli_stdin(model, data, solver, tmp_path, capsys, monkeypatch):
    data_path = _files(tmp_path, "", data)[1]
    return _cli(["-", data_path], capsys, monkeypatch, stdin=model, solver=solver)


def via_cli_stdin_export(model, data, solver, tmp_path, capsys, monkeypatch):
    data_path = _files(tmp_path, "", data)[1]
    return _cli(["-", data_path], capsys, monkeypatch, stdin=model, out="py", solver=solver)


def via_solve_strings_tool(model, data, solver, **_):
    return srv.solve_strings_tool(model, data, solver)


def via_export_strings_tool(model, data, solver, **_):
    return _script_result(srv.export_py_strings_tool(model, data, solver), solver)


def via_solve_files_tool(model, data, solver, tmp_path, **_):
    return srv.solve_files_tool(*_files(tmp_path, model, data), solver)


def via_export_files_tool(model, data, solver, tmp_path, **_):
    return _script_result(srv.export_py_files_tool(*_files(tmp_path, model, data), solver),
                          solver)


ENTRY_POINTS = [via_compile_model, via_package_solve, via_cli_files, via_cli_export,
                via_cli_stdin, via_cli_stdin_export, via_solve_strings_tool,
                via_export_strings_tool, via_solve_files_tool, via_export_files_tool]
SOLVERS = ["scipy", "gurobi"]


@pytest.mark.parametrize("name, n, r, bom", LINE_ENDS, ids=[c[0] for c in LINE_ENDS])
@pytest.mark.parametrize("entry", ENTRY_POINTS, ids=lambda f: f.__name__[4:])
@pytest.mark.parametrize("solver", SOLVERS)
def test_every_entry_point_solves_the_same_model(name, n, r, bom, entry, solver, tmp_path,
                                                 capsys, monkeypatch):
    model, data = texts(MODEL, n, r, bom), texts(DATA, n, r, bom)
    result = entry(model, data, solver, tmp_path=tmp_path, capsys=capsys,
                   monkeypatch=monkeypatch)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(OPTIMUM), result


@pytest.mark.parametrize("name, n, r, bom", LINE_ENDS, ids=[c[0] for c in LINE_ENDS])
@pytest.mark.parametrize("entry", ENTRY_POINTS, ids=lambda f: f.__name__[4:])
def test_every_entry_point_reports_an_error_at_the_same_line(name, n, r, bom, entry, tmp_path,
                                                             capsys, monkeypatch):
    model = texts(WRONG_MODEL, n, r, bom)
    with pytest.raises((SemanticError, CommandFailed)) as info:
        entry(model, "", "scipy", tmp_path=tmp_path, capsys=capsys, monkeypatch=monkeypatch)
    assert re.search(r"Semantic Error \(Line 3( of [^)]+)?\): Undeclared symbol 'y'",
                    str(info.value)), str(info.value)


@pytest.mark.parametrize("name, n, r, bom", LINE_ENDS, ids=[c[0] for c in LINE_ENDS])
def test_the_generative_loop_compiles_the_pair_as_its_files_read(name, n, r, bom, tmp_path,
                                                                 monkeypatch):
    with FakeLLM() as fake:
        for key, value in fake.env().items():
            monkeypatch.setenv(key, value)
        # the reply's own lines end as the texts' do
        reply = fenced(texts(MODEL, n, r, ""), texts(DATA, n, r, "")).replace("\n", n)
        fake.replies = [bom + reply]
        model_path, data_path = tmp_path / "gen.mod", tmp_path / "gen.dat"
        stats = pemrix.generative_solve("a prompt", str(model_path), str(data_path),
                                        iterations=1)
    assert [a["error"] for a in stats["attempts"]] == [None]
    for solver in SOLVERS:
        result = pemrix.solve(str(model_path), str(data_path), solver=solver)
        assert (result["status"], result["objective_value"]) == ("OPTIMAL",
                                                                 pytest.approx(OPTIMUM))


def test_a_byte_that_is_not_utf8_after_a_lone_cr_is_outside_the_comment(tmp_path):
    # The comment ends at the "\r": the Latin-1 byte after it is in the model's text.
    path = tmp_path / "m.mod"
    path.write_bytes(b"// note\rdvar float+ x\xe9;\rminimize x;\r")
    with pytest.raises(SemanticError) as info:
        pemrix.solve(str(path))
    assert "byte 0xe9 on line 2" in str(info.value) and info.value.lineno == 2
    # In the comment it goes with the comment.
    path.write_bytes(b"// caf\xe9\rdvar float+ x;\rminimize x + 1;\r")
    assert pemrix.solve(str(path))["objective_value"] == pytest.approx(1.0)
