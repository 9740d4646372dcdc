"""The gurobipy script's big data literals, written on worker threads: the script is the one
that the generator writes line by line (a subclass's method in the loop keeps every literal
at its line), byte for byte, with no worker and with several; texts beyond ASCII, which only
the interpreter's thread may write, in the middle of a long list; the solve facts read off
the literals' text; and the script written by `pemrix solve --out-file` solves to the
optimum the data give."""

import contextlib
import io

import pytest

import pemrix.console_entry as cli
from pemrix import opl_parser
from pemrix._back_ends import GUROBI
from pemrix._script_runner import run_script
from pemrix.fault_notes import SemanticError
from pemrix.solver_script import GurobiCodeGenerator

MODEL = """
tuple Arc { string s; int k; float w; }
{Arc} Arcs = ...;
{string} Names = ...;
dvar float+ x[1..3] in 0..1000000;
maximize sum(i in 1..3) x[i];
subject to {
  c: sum(i in 1..3) x[i] <= sum(a in Arcs : a.k == 1) a.w;
}
"""

# The same data read by a MIP: the script's facts say whether a line holds a logical
# constraint's words, which a text of the data may hold too.
MIP = MODEL.replace("dvar float+", "dvar int+")

ARCS = 6000


def data(names=70000, odd=None, word=None):
    """Arcs with a text, a key and a weight each, and a set of names long enough for three
    runs of a list's items; `odd` puts texts beyond ASCII (or quotes) into the names of the
    second run, `word` one text into the arcs."""
    arcs = []
    for i in range(ARCS):
        s = word if word and i == 4321 else f"a{i}"
        arcs.append(f'<"{s}", {i % 3}, {0.25 * (i % 7)}>')
    texts = [f"n{i}" for i in range(names)]
    if odd:
        for i in range(40000, 40010):
            texts[i] = f"{odd}{i}"
    return ("Arcs = {" + ", ".join(arcs) + "};\n"
            "Names = {" + ", ".join(f'"{t}"' for t in texts) + "};\n")


class LineByLine(GurobiCodeGenerator):
    """A method of its own in the loop: every literal is written at its line, at once."""

    def _add_code_line_impl(self, line):
        GurobiCodeGenerator._add_code_line_impl(self, line)


def generator(cls, model, dat, workers=None):
    ast = opl_parser.parse_model(model)
    g = cls(ast, opl_parser.parse_data(dat, ast))
    if workers is not None:
        g._set_text_workers(workers)
    return g


CASES = [
    ("ascii", MODEL, data()),
    ("beyond ascii in the second run", MODEL, data(odd="café-日本-")),
    ("quotes in the second run", MODEL, data(odd="it's ")),
    ("a short list, one run", MODEL, data(names=5000)),
    ("the words of a logical row in a MIP's data", MIP, data(word=">> addGenConstr")),
    ("a MIP without them", MIP, data()),
]


@pytest.mark.parametrize("model, dat", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_script_is_the_one_written_line_by_line(model, dat):
    want = generator(LineByLine, model, dat).generate_code()
    assert "\x00" not in want
    for workers in (0, 1, 4):
        g = generator(GurobiCodeGenerator, model, dat, workers)
        assert g.generate_code() == want, workers
        # The line buffer, read after the script, holds the literals written out.
        assert "\n".join(g.gurobi_code_lines) == want
    # The set of records is written twice in the data section, from one text.
    assert want.count("\nArcs = [('a0', 0, 0.0), ") == 2


def test_a_failed_compilation_lets_its_workers_go_and_shows_its_lines():
    # The literals are started, then the check of the values the script computes stops it.
    bad = MODEL.replace("a.w;", "a.w / (a.k - 1);")
    g = generator(GurobiCodeGenerator, bad, data(), 4)
    with pytest.raises(SemanticError, match="Division by zero in 'a.w / \\(a.k - 1\\)'"):
        g.generate_code()
    lines = g.gurobi_code_lines
    assert not any("\x00" in line for line in lines)
    assert any(line.startswith("Names = ['n0', 'n1', ") for line in lines)


def test_the_out_file_script_solves_to_the_optimum_of_the_data(gurobipy, tmp_path, capsys):
    (tmp_path / "m.mod").write_text(MODEL, encoding="utf-8")
    (tmp_path / "m.dat").write_text(data(odd="café-"), encoding="utf-8")
    target = tmp_path / "m.py"
    assert cli.main(["solve", str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), "--solver",
                     "gurobi", "--out", "py", "--out-file", str(target)]) == 0
    capsys.readouterr()
    want = sum(0.25 * (i % 7) for i in range(ARCS) if i % 3 == 1)
    with contextlib.redirect_stdout(io.StringIO()):
        result = run_script(target.read_text(encoding="utf-8"), GUROBI)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(want, rel=1e-9)
