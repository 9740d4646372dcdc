"""`pemrix solve --out py --out-file`: the script written straight from the compiler into the
file is compile_model's script byte for byte, on both back ends; a fault of the model or of
the write leaves the target as it was."""

from pathlib import Path

import pytest

import pemrix.console_entry as cli
from pemrix._back_ends import back_end
from pemrix.pemrix_core import OPLCompiler

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"

# Texts outside ASCII reach the script as names and literals: the bytes are their UTF-8.
ACCENTS_MOD = """{string} S = ...;
float w[S] = ...;
dvar float+ x[S] in 0..1;
maximize sum(s in S) w[s] * x[s];
subject to { cap: sum(s in S) x[s] <= 1.5; }
"""
ACCENTS_DAT = 'S = {"café", "naïve", "日本"};\nw = [3, 2, 1];\n'

MODELS = [
    ("transport.mod", "transport.dat"),
    ("knapsack.mod", "knapsack.dat"),
    ("production.mod", None),
    ("accents", "accents"),
]


def model_files(model, data, tmp_path):
    if model == "accents":
        (tmp_path / "a.mod").write_text(ACCENTS_MOD, encoding="utf-8")
        (tmp_path / "a.dat").write_text(ACCENTS_DAT, encoding="utf-8")
        return tmp_path / "a.mod", tmp_path / "a.dat"
    return EXAMPLES / model, (EXAMPLES / data if data else None)


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("model, data", MODELS, ids=[m for m, _ in MODELS])
def test_out_file_is_compile_models_script(model, data, solver, tmp_path, capsys):
    mod, dat = model_files(model, data, tmp_path)
    target = tmp_path / "script.py"
    target.write_text("an older script", encoding="utf-8")
    argv = ["solve", str(mod)] + ([str(dat)] if dat else [])
    assert cli.main(argv + ["--solver", solver, "--out", "py", "--out-file", str(target)]) == 0
    assert capsys.readouterr() == ("", "")
    _, script, _ = OPLCompiler().compile_model(
        mod.read_text(encoding="utf-8"), dat.read_text(encoding="utf-8") if dat else None,
        solver=solver)
    assert target.read_bytes() == script.encode("utf-8")


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_model_fault_leaves_the_out_file(solver, tmp_path, capsys):
    (tmp_path / "m.mod").write_text("dvar float+ x;\nminimize y;\n", encoding="utf-8")
    target = tmp_path / "script.py"
    target.write_text("previous", encoding="utf-8")
    assert cli.main(["solve", str(tmp_path / "m.mod"), "--solver", solver, "--out", "py",
                     "--out-file", str(target)]) == 1
    out, err = capsys.readouterr()
    assert out == "" and err.startswith("Semantic Error (Line 2 of m.mod): Undeclared symbol 'y'")
    assert target.read_text(encoding="utf-8") == "previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.mod", "script.py"]


@pytest.mark.skipif(not Path("/dev/full").exists(), reason="no /dev/full here")
@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_write_fault_is_one_line_and_status_1(solver, capsys):
    argv = ["solve", str(EXAMPLES / "transport.mod"), str(EXAMPLES / "transport.dat"),
            "--solver", solver, "--out", "py", "--out-file", "/dev/full"]
    assert cli.main(argv) == 1
    assert capsys.readouterr() == ("", "Error: [Errno 28] No space left on device\n")


# Lines longer than the writer's gathering buffer (the data's array, the matrix's triplets)
# between many short ones (the runtime's): the file gets them joined as compile_model does.
LONG_MOD = """int n = ...;
range R = 1..n;
float w[R] = ...;
dvar float+ x[R] in 0..1;
maximize sum(i in R) w[i] * x[i];
subject to { cap: sum(i in R) x[i] <= 3; }
"""


def long_dat(n):
    return f"n = {n};\nw = [{', '.join(str(i % 97 + 0.25) for i in range(n))}];\n"


def test_lines_written_as_their_script_in_any_order(tmp_path):
    """The sparse back end writes its file from its lines, without their text: the bytes
    are generate_code's, the generation runs once whatever is asked after it, and a script
    asked for as parts after the file is that one script."""
    dat = long_dat(300_000)
    _, script, _ = OPLCompiler().compile_model(LONG_MOD, dat)
    assert max(len(line) for line in script.split("\n")) > 1 << 21

    def generator():
        return OPLCompiler()._lowered(LONG_MOD, dat, back_end("highs"))[1]

    g = generator()
    assert g._generate_script() == len(script.encode("utf-8"))
    for k in range(2):
        path = tmp_path / f"s{k}.py"
        with open(path, "wb") as handle:
            g._write_script(handle.fileno())
        assert path.read_bytes() == script.encode("utf-8")
    assert g.generate_code() == script
    g = generator()
    g._generate_script()
    assert g._generate_code_parts() == [script]
    assert g.generate_code() == script
