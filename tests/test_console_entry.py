"""The command line: grammar, dispatch, the ide and solve commands, file helpers, entry checks."""

import os
from pathlib import Path

import pytest

import pemrix.console_entry as cli
from pemrix._back_ends import GUROBI, SCIPY
from pemrix.fault_notes import SemanticError

SOLVE_FAILED = "Error: "


# ---------------------------------------------------------------- fixtures


class Recorder:
    """Stands in for an outside function: records its calls and answers or raises."""

    def __init__(self, result=None, error=None):
        self.calls = []
        self.result = result
        self.error = error

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.error is not None:
            raise self.error
        return self.result


class FakeIDE:
    created = []

    def __init__(self, debug):
        self.debug = debug
        self.loops = 0
        FakeIDE.created.append(self)

    def mainloop(self):
        self.loops += 1
        return "ignored"


def make_fake_compiler(result):
    calls = []

    class FakeCompiler:
        def __init__(self):
            calls.append(("init",))

        def compile_model(self, model_text, data_text, solver):
            calls.append(("compile", model_text, data_text, solver))
            return result

        def _script_writer(self, model_text, data_text, solver):
            # What --out-file asks for: the script of the same triple, written as UTF-8.
            calls.append(("compile", model_text, data_text, solver))
            script = result[1]
            return None if script is None else lambda handle: handle.write(script.encode())

    FakeCompiler.calls = calls
    return FakeCompiler


@pytest.fixture
def files(tmp_path):
    model = tmp_path / "m.mod"
    data = tmp_path / "d.dat"
    model.write_text("dvar float+ x; minimize x;", encoding="utf-8")
    data.write_text("N = 3;", encoding="utf-8")
    return model, data


@pytest.fixture
def fake_solve(monkeypatch):
    rec = Recorder(result={"status": "OPTIMAL", "objective_value": 1.5})
    monkeypatch.setattr(cli, "solve", rec)
    return rec


@pytest.fixture
def fake_compiler(monkeypatch):
    cls = make_fake_compiler(({"declarations": []}, "print('script')\n", {}))
    monkeypatch.setattr(cli, "OPLCompiler", cls)
    return cls


@pytest.fixture
def fake_ide(monkeypatch):
    FakeIDE.created = []
    monkeypatch.setattr(cli, "ZEVADI", FakeIDE)
    return FakeIDE


# ---------------------------------------------------------------- grammar


def parse(argv):
    return vars(cli._build_parser().parse_args(argv))


GENAI_USAGE = "usage: pemrix genai [-h] {list-models,list-methods,generate,insight,ask} ...\n"
GEN = ["genai", "generate", "p", "--model-file", "m.mod", "--data-file", "d.dat"]
ASK = ["genai", "ask", "p", "--model-file", "m.mod", "--data-file", "d.dat"]


@pytest.mark.parametrize("argv, want", [
    ([], {"command": None}),
    (["ide"], {"command": "ide", "debug": False}),
    (["ide", "--debug"], {"command": "ide", "debug": True}),
    (["solve", "m.mod"],
     {"command": "solve", "model": "m.mod", "data": None, "solver": "highs", "out": "json",
      "out_file": None}),
    (["solve", "--out", "py", "m.mod", "d.dat", "--out-file", "o.py", "--solver", "gurobi"],
     {"command": "solve", "model": "m.mod", "data": "d.dat", "solver": "gurobi", "out": "py",
      "out_file": "o.py"}),
    (["genai"], {"command": "genai", "genai_cmd": None}),
    (["genai", "list-models"],
     {"command": "genai", "genai_cmd": "list-models", "provider": "openai", "prefix": None}),
    (["genai", "list-models", "--prefix", "gpt"],
     {"command": "genai", "genai_cmd": "list-models", "provider": "openai", "prefix": "gpt"}),
    (["genai", "list-models", "ollama"],
     {"command": "genai", "genai_cmd": "list-models", "provider": "ollama", "prefix": None}),
    (["genai", "list-methods"], {"command": "genai", "genai_cmd": "list-methods"}),
    (GEN,
     {"command": "genai", "genai_cmd": "generate", "prompt": "p", "model_file": "m.mod",
      "data_file": "d.dat", "llm_model": None, "provider": None, "iterations": 5,
      "out_file": None}),
    (GEN + ["--iterations", "0", "--provider", "google", "--llm-model", "gpt-5"],
     {"command": "genai", "genai_cmd": "generate", "prompt": "p", "model_file": "m.mod",
      "data_file": "d.dat", "llm_model": "gpt-5", "provider": "google", "iterations": 0,
      "out_file": None}),
    (["genai", "insight", "p"],
     {"command": "genai", "genai_cmd": "insight", "prompt": "p", "provider": None,
      "llm_model": None, "iterations": 5, "solver": "highs", "out_file": None}),
    (ASK,
     {"command": "genai", "genai_cmd": "ask", "prompt": "p", "model_file": "m.mod",
      "data_file": "d.dat", "llm_model": None, "provider": None, "out_file": None}),
])
def test_grammar_yields_exactly_the_chosen_destinations(argv, want):
    got = parse(argv)
    assert got == want
    if "iterations" in want:
        assert type(got["iterations"]) is int


@pytest.mark.parametrize("argv", [
    ["solve"],
    ["solve", "m.mod", "--solver", "cplex"],
    ["solve", "m.mod", "--solver", "HIGHS"],
    ["solve", "m.mod", "--out", "yaml"],
    ["solve", "m.mod", "--out"],
    ["solve", "m.mod", "d.dat", "extra"],
    ["solve", "m.mod", "--debug"],
    ["--debug", "ide"],
    ["--solver", "highs", "solve", "m.mod"],
    ["bogus"],
    ["Solve", "m.mod"],
    ["genai", "list-models", "azure"],
    ["genai", "list-models", "gemini"],
    ["genai", "generate", "p"],
    GEN + ["--iterations", "2.5"],
    GEN + ["--iterations", "many"],
    GEN + ["--solver", "highs"],
    ASK + ["--iterations", "3"],
    ["genai", "insight"],
    ["genai", "insight", "p", "--provider", "OpenAI"],
])
def test_argument_errors_exit_2_inside_the_parser(argv, capsys, fake_solve, fake_ide):
    with pytest.raises(SystemExit) as exc:
        cli.main(argv)
    assert exc.value.code == 2
    out, err = capsys.readouterr()
    assert out == ""
    assert "usage: pemrix" in err
    assert fake_solve.calls == [] and fake_ide.created == []


def test_missing_generate_options_are_both_named(capsys):
    with pytest.raises(SystemExit):
        cli.main(["genai", "generate", "p"])
    err = capsys.readouterr().err
    assert "--model-file" in err and "--data-file" in err


@pytest.mark.parametrize("argv, text", [
    (["--help"], "Pemrix command-line interface"),
    (["solve", "--help"], "Path to model (.mod)"),
    (["genai", "insight", "--help"], "Write markdown insight to file instead of stdout"),
])
def test_help_exits_0_with_help_on_stdout(argv, text, capsys):
    with pytest.raises(SystemExit) as exc:
        cli.main(argv)
    assert exc.value.code == 0
    out = capsys.readouterr().out
    assert text in out
    assert out.startswith("usage: pemrix")


# ---------------------------------------------------------------- dispatch and ide


@pytest.mark.parametrize("argv, debug", [([], False), (["ide"], False), (["ide", "--debug"], True)])
def test_ide_runs_mainloop_with_debug_flag(argv, debug, fake_ide, capsys):
    assert cli.main(argv) == 0
    [ide] = fake_ide.created
    assert ide.debug is debug and ide.loops == 1
    assert capsys.readouterr() == ("", "")


def test_ide_errors_escape_main(monkeypatch):
    class Broken:
        def __init__(self, debug):
            pass

        def mainloop(self):
            raise RuntimeError("display unavailable")

    monkeypatch.setattr(cli, "ZEVADI", Broken)
    with pytest.raises(RuntimeError, match="display unavailable"):
        cli.main(["ide"])


def test_genai_without_subcommand_is_unknown_command_with_its_usage(capsys):
    assert cli.main(["genai"]) == 2
    assert capsys.readouterr() == ("", "Unknown command\n" + GENAI_USAGE)


def test_list_methods_prints_seven_pairs_in_order(capsys):
    assert cli.main(["genai", "list-methods"]) == 0
    lines = capsys.readouterr().out.split("\n")
    assert lines[-1] == ""
    assert lines[:-1] == [
        "meshlar: pemrix_generative",
        "Standard: pemrix_standard",
        "Chain of Thought: pemrix_chain_of_thought",
        "Tree of Thoughts: pemrix_tree_of_thoughts",
        "vintra: pemrix_vintra",
        "Chain of Experts: pemrix_chain_of_experts",
        "Reflexion: pemrix_reflexion",
    ]


# ---------------------------------------------------------------- solve: files and keys


def test_missing_model_reported_before_data(tmp_path, capsys, fake_solve, fake_compiler):
    model = str(tmp_path) + "//nope.mod"
    status = cli.main(["solve", model, str(tmp_path / "nope.dat")])
    assert status == 2
    assert capsys.readouterr() == (
        "", "Error: model file not found: " + str(tmp_path / "nope.mod") + "\n")
    assert fake_solve.calls == [] and fake_compiler.calls == []


def test_missing_data_reported(files, tmp_path, capsys, fake_solve):
    model, _ = files
    missing = str(tmp_path) + "/./nope.dat"
    assert cli.main(["solve", str(model), missing]) == 2
    assert capsys.readouterr() == (
        "", "Error: data file not found: " + str(tmp_path / "nope.dat") + "\n")
    assert fake_solve.calls == []


@pytest.mark.parametrize("flags, key", [([], SCIPY), (["--solver", "highs"], SCIPY),
                                        (["--solver", "scipy"], SCIPY),
                                        (["--solver", "gurobi"], GUROBI)])
def test_solver_choice_maps_to_backend_key(flags, key, files, fake_solve, fake_compiler, capsys):
    model, data = files
    assert cli.main(["solve", str(model), str(data)] + flags) == 0
    assert fake_solve.calls == [((str(model), str(data)), {"solver": key})]
    assert cli.main(["solve", str(model), str(data), "--out", "py"] + flags) == 0
    assert fake_compiler.calls[-1] == ("compile", "dvar float+ x; minimize x;", "N = 3;", key)


@pytest.mark.parametrize("data_args", [[], [""]])
def test_no_data_or_empty_data_passes_none(data_args, files, fake_solve, capsys):
    model, _ = files
    assert cli.main(["solve", str(model)] + data_args) == 0
    assert fake_solve.calls == [((str(model), None), {"solver": SCIPY})]


# ---------------------------------------------------------------- solve: output


def test_json_output_format(files, monkeypatch, capsys):
    model, data = files
    result = {
        "status": "OPTIMAL",
        "solution": {"y": 2, "x": 1.0},
        "objective_value": float("inf"),
        "nan": float("nan"),
        "where": Path("a") / "b",
        "note": "café",
        "stats": [{"b": 1, "a": None}],
    }
    monkeypatch.setattr(cli, "solve", Recorder(result=result))
    assert cli.main(["solve", str(model), str(data)]) == 0
    out, err = capsys.readouterr()
    assert err == ""
    want = (
        '{\n'
        '  "nan": NaN,\n'
        '  "note": "caf\\u00e9",\n'
        '  "objective_value": Infinity,\n'
        '  "solution": {\n'
        '    "x": 1.0,\n'
        '    "y": 2\n'
        '  },\n'
        '  "stats": [\n'
        '    {\n'
        '      "a": null,\n'
        '      "b": 1\n'
        '    }\n'
        '  ],\n'
        '  "status": "OPTIMAL",\n'
        '  "where": "' + str(Path("a") / "b") + '"\n'
        '}\n'
    )
    assert out == want


def test_py_output_to_stdout_ends_with_one_newline(files, fake_compiler, capsys):
    model, data = files
    assert cli.main(["solve", str(model), str(data), "--out", "py"]) == 0
    assert capsys.readouterr() == ("print('script')\n\n", "")


@pytest.mark.parametrize("out", ["json", "py"])
def test_out_file_holds_text_without_added_newline(out, files, tmp_path, fake_solve,
                                                   fake_compiler, capsys):
    model, data = files
    target = tmp_path / "result.txt"
    target.write_text("old content that must go", encoding="utf-8")
    assert cli.main(["solve", str(model), str(data), "--out", out,
                     "--out-file", str(target)]) == 0
    assert capsys.readouterr() == ("", "")
    want = ("print('script')\n" if out == "py"
            else '{\n  "objective_value": 1.5,\n  "status": "OPTIMAL"\n}')
    assert target.read_text(encoding="utf-8") == want


def test_empty_out_file_means_stdout(files, fake_solve, capsys, tmp_path, monkeypatch):
    model, data = files
    monkeypatch.chdir(tmp_path)
    assert cli.main(["solve", str(model), str(data), "--out-file", ""]) == 0
    assert capsys.readouterr().out.endswith('"status": "OPTIMAL"\n}\n')


@pytest.mark.parametrize("out", ["json", "py"])
def test_out_file_in_missing_folder_is_refused_before_solving(out, files, tmp_path, fake_solve,
                                                              fake_compiler, capsys):
    # A long solve must not end in "cannot write": the folder is checked first.
    model, data = files
    target = tmp_path / "no_such_dir" / "r.json"
    assert cli.main(["solve", str(model), str(data), "--out", out, "--out-file", str(target)]) == 2
    assert capsys.readouterr() == (
        "", f"Error: --out-file {target}: the folder {target.parent} does not exist\n")
    assert fake_solve.calls == [] and fake_compiler.calls == []
    assert not target.parent.exists()


@pytest.mark.parametrize("error, line", [
    (ValueError("boom"), SOLVE_FAILED + "boom\n"),
    (RuntimeError(), SOLVE_FAILED + "\n"),
    (NotImplementedError("The gurobi back end is not available in this build."),
     SOLVE_FAILED + "The gurobi back end is not available in this build.\n"),
])
def test_solve_failure_is_status_1_with_one_line(error, line, files, tmp_path, monkeypatch,
                                                 capsys):
    model, data = files
    target = tmp_path / "keep.json"
    target.write_text("previous", encoding="utf-8")
    monkeypatch.setattr(cli, "solve", Recorder(error=error))
    assert cli.main(["solve", str(model), str(data), "--out-file", str(target)]) == 1
    assert capsys.readouterr() == ("", line)
    assert target.read_text(encoding="utf-8") == "previous"


def test_result_json_cannot_write_is_status_1(files, monkeypatch, capsys):
    model, data = files
    monkeypatch.setattr(cli, "solve", Recorder(result={1: "a", "b": 2}))
    assert cli.main(["solve", str(model), str(data)]) == 1
    out, err = capsys.readouterr()
    assert out == "" and err.startswith(SOLVE_FAILED)


def test_exit_requests_escape_solve(files, monkeypatch, capsys):
    model, data = files
    monkeypatch.setattr(cli, "solve", Recorder(error=SystemExit(7)))
    with pytest.raises(SystemExit):
        cli.main(["solve", str(model), str(data)])
    assert capsys.readouterr() == ("", "")


@pytest.mark.parametrize("argv", [["solve", "{model}", "{data}"],
                                  ["solve", "{model}", "--out-file", "{target}"],
                                  ["genai", "list-models"]])
def test_ctrl_c_is_one_line_and_status_130(argv, files, tmp_path, monkeypatch, capsys):
    model, data = files
    target = tmp_path / "keep.json"
    target.write_text("previous", encoding="utf-8")
    monkeypatch.setattr(cli, "solve", Recorder(error=KeyboardInterrupt()))
    monkeypatch.setattr(cli, "list_openai_models", Recorder(error=KeyboardInterrupt()))
    argv = [a.format(model=model, data=data, target=target) for a in argv]
    assert cli.main(argv) == 130
    assert capsys.readouterr() == ("", "Interrupted.\n")
    assert target.read_text(encoding="utf-8") == "previous"


def test_directory_as_model_is_not_a_readable_file(tmp_path, capsys):
    assert cli.main(["solve", str(tmp_path), "--out", "py"]) == 2
    assert capsys.readouterr() == ("", f"Error: model file {tmp_path} is not a readable file\n")


def test_compiler_without_script_is_a_failure(files, tmp_path, monkeypatch, capsys):
    # A compiler that hands back no script must not look like a successful export.
    model, data = files
    monkeypatch.setattr(cli, "OPLCompiler", make_fake_compiler((None, None, None)))
    assert cli.main(["solve", str(model), str(data), "--out", "py"]) == 1
    assert capsys.readouterr() == ("", SOLVE_FAILED + "The compiler returned no script text.\n")
    target = tmp_path / "out.py"
    assert cli.main(["solve", str(model), str(data), "--out", "py",
                     "--out-file", str(target)]) == 1
    assert capsys.readouterr() == ("", SOLVE_FAILED + "The compiler returned no script text.\n")
    assert not target.exists()


# ---------------------------------------------------------------- file and bridge helpers


def test_read_text_normalises_line_endings_and_keeps_bom(tmp_path):
    crlf = tmp_path / "crlf.mod"
    crlf.write_bytes(b"a\r\nb\rc\n")
    assert cli._read_text(crlf) == "a\nb\nc\n"
    bom = tmp_path / "bom.mod"
    bom.write_bytes("\ufeffx".encode("utf-8"))
    assert cli._read_text(bom) == "\ufeffx"
    empty = tmp_path / "empty.mod"
    empty.write_bytes(b"")
    assert cli._read_text(empty) == ""
    bad = tmp_path / "bad.mod"
    bad.write_bytes(b"int n = 3; // caf\xe9\n\nstring c = \"caf\xe9\";\n")
    with pytest.raises(SemanticError) as info:
        cli._read_text(bad)
    assert info.value.lineno == 3
    assert f"File {bad} is not UTF-8 text: byte 0xe9 on line 3" in info.value.message
    assert "Hint: save the file with the UTF-8 encoding." in info.value.message


def test_write_text(tmp_path):
    target = tmp_path / "f.txt"
    target.write_text("old", encoding="utf-8")
    cli._write_text(target, "")
    assert target.read_bytes() == b""
    assert cli._write_text(path=target, text="é\nx") is None
    assert target.read_bytes() == "é\nx".encode("utf-8")
    with pytest.raises(TypeError, match="Argument 'text' has incorrect type"):
        cli._write_text(target, b"bytes")
    assert target.read_bytes() == "é\nx".encode("utf-8")
    with pytest.raises(FileNotFoundError):
        cli._write_text(tmp_path / "missing" / "f.txt", "x")
    assert not (tmp_path / "missing").exists()


@pytest.mark.parametrize("link_to", ["a file", "no file yet", "a folder's file"])
def test_write_text_replaces_a_link_and_leaves_its_target(link_to, tmp_path):
    # A link placed at the output's name (in a shared folder, say) leads the text nowhere.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    target = {"a file": elsewhere / "t.txt", "no file yet": elsewhere / "absent.txt",
              "a folder's file": elsewhere / "t.txt"}[link_to]
    (elsewhere / "t.txt").write_text("theirs", encoding="utf-8")
    work = tmp_path / "work"
    work.mkdir()
    out = work / "out.txt"
    out.symlink_to(target)
    # The folders of the path are the user's: a linked folder is where the file goes.
    shown = (tmp_path / "via" / "out.txt") if link_to == "a folder's file" else out
    if link_to == "a folder's file":
        (tmp_path / "via").symlink_to(work)
    cli._write_text(shown, "ours")
    assert not out.is_symlink() and out.read_text(encoding="utf-8") == "ours"
    assert (elsewhere / "t.txt").read_text(encoding="utf-8") == "theirs"
    assert sorted(p.name for p in elsewhere.iterdir()) == ["t.txt"]


@pytest.mark.skipif(os.name != "posix" or os.geteuid() == 0,
                    reason="needs file permissions that bind the user")
def test_write_text_keeps_a_read_only_file(tmp_path):
    # Written beside and renamed over, a file the user may not write would still be
    # replaced; it is refused as open(path, "w") refuses it.
    target = tmp_path / "f.txt"
    target.write_text("old", encoding="utf-8")
    target.chmod(0o444)
    with pytest.raises(PermissionError):
        cli._write_text(target, "new")
    assert target.read_text(encoding="utf-8") == "old"
    assert [p.name for p in tmp_path.iterdir()] == ["f.txt"]


@pytest.mark.parametrize("data_path, data_arg", [(None, None), ("", None),
                                                 (Path("d.dat"), "d.dat"), ("x.dat", "x.dat")])
def test_run_solve_arguments(data_path, data_arg, monkeypatch):
    rec = Recorder(result=object())
    monkeypatch.setattr(cli, "solve", rec)
    assert cli._run_solve(Path("dir") / "m.mod", data_path, GUROBI) is rec.result
    assert rec.calls == [((str(Path("dir") / "m.mod"), data_arg), {"solver": GUROBI})]


def test_bridge_refuses_a_solver_name_for_a_back_end_before_any_work(monkeypatch, tmp_path):
    rec = Recorder()
    monkeypatch.setattr(cli, "solve", rec)
    cls = make_fake_compiler((None, "x", None))
    monkeypatch.setattr(cli, "OPLCompiler", cls)
    for func in (cli._run_solve, cli._export_py, cli._export_py_writer):
        for back in (None, "gurobi"):
            with pytest.raises(TypeError, match="'back'"):
                # The model path does not exist: a read would fail with another error.
                func(tmp_path / "absent.mod", None, back)
    assert rec.calls == [] and cls.calls == []


def test_export_py_reads_model_only_without_data(files, monkeypatch):
    model, _ = files
    cls = make_fake_compiler([1, "script", 3])
    monkeypatch.setattr(cli, "OPLCompiler", cls)
    assert cli._export_py(model, None, SCIPY) == "script"
    assert cls.calls == [("init",), ("compile", "dvar float+ x; minimize x;", None, SCIPY)]


@pytest.mark.parametrize("result, error, match", [
    ((1, "s"), ValueError, "not enough values"),
    ((1, "s", 3, 4), ValueError, "too many values"),
    (5, TypeError, "non-iterable"),
    ((1, 2, 3), TypeError, "Expected str, got int"),
])
def test_export_py_checks_compiler_result(result, error, match, files, monkeypatch):
    model, data = files
    monkeypatch.setattr(cli, "OPLCompiler", make_fake_compiler(result))
    with pytest.raises(error, match=match):
        cli._export_py(model, data, SCIPY)


def test_export_py_passes_absent_script_through(files, monkeypatch):
    model, data = files
    monkeypatch.setattr(cli, "OPLCompiler", make_fake_compiler(iter([1, None, 3])))
    assert cli._export_py(model, data, SCIPY) is None


# ---------------------------------------------------------------- main's own argument checks


@pytest.mark.parametrize("argv, got", [
    (("genai", "list-methods"), "tuple"),
    ("genai", "str"),
    (type("ArgList", (list,), {})(["genai", "list-methods"]), "ArgList"),
])
def test_main_refuses_argv_that_is_not_exactly_a_list(argv, got, capsys):
    with pytest.raises(TypeError) as exc:
        cli.main(argv)
    assert str(exc.value) == f"Argument 'argv' has incorrect type (expected list, got {got})"
    assert capsys.readouterr() == ("", "")


@pytest.mark.parametrize("args, kwargs", [
    ((["genai"], ["genai"]), {}),
    ((), {"args": ["genai"]}),
    ((["genai"],), {"argv": ["genai"]}),
])
def test_main_refuses_bad_calls(args, kwargs, capsys):
    with pytest.raises(TypeError):
        cli.main(*args, **kwargs)
    assert capsys.readouterr() == ("", "")


def test_main_with_none_reads_process_arguments(monkeypatch, capsys, fake_ide):
    monkeypatch.setattr("sys.argv", ["pemrix", "genai", "list-methods"])
    for call in (lambda: cli.main(), lambda: cli.main(None), lambda: cli.main(argv=None)):
        assert call() == 0
        assert capsys.readouterr().out.startswith("meshlar: pemrix_generative\n")
    assert fake_ide.created == []


def test_main_with_empty_list_ignores_process_arguments(monkeypatch, fake_ide):
    monkeypatch.setattr("sys.argv", ["pemrix", "genai", "list-methods"])
    argv = []
    assert cli.main(argv) == 0
    assert len(fake_ide.created) == 1
    assert argv == []


def test_sigterm_that_a_library_turns_into_an_error_ends_silently_with_143(monkeypatch,
                                                                           capsys):
    # SIGTERM inside an import: the exit it raises there reaches the command as the
    # library's ImportError, as a back end's extension module reports one, and the
    # command's folder of the model from standard input is still removed.
    import io
    import signal
    import sys

    from pemrix import _interrupts

    seen = []

    def cut_short(model_path, *args):
        seen.append(Path(model_path).parent)
        try:
            signal.raise_signal(signal.SIGTERM)
        except SystemExit as exc:
            raise ImportError("Encountered an error while initializing the extension.") \
                from exc
        raise AssertionError("no SystemExit")

    monkeypatch.setattr(_interrupts, "_noted", [])
    monkeypatch.setattr(cli, "_solve_named", cut_short)
    monkeypatch.setattr(sys, "stdin", io.StringIO("dvar float+ x; minimize x;"))
    with pytest.raises(SystemExit) as exc:
        _interrupts.run_guarded(lambda: lambda: cli.main(["solve", "-"]))
    assert exc.value.code == 143
    assert capsys.readouterr() == ("", "")
    assert not seen[0].exists()
