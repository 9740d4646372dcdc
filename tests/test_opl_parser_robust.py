"""Malformed input never takes the process down: truncations and random byte flips of the
example models and data (and of a few models that use every construct) either parse or
raise a Python exception. The loop runs in a child process, so a crash shows as its exit
status instead of killing the test run."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import pemrix

ROOT = Path(__file__).resolve().parents[1]

EXTRA_MODEL = """
tuple arc { key int from; string to; float cap; }
{arc} A = ...;
{arc} B = {<1, "a", 2.5>, <2, "b", 3>};
{string} S = ...;
{int} I = {1, 2, 3};
arc info[S] = ...;
float K[S][1..2] = ...;
range T = ...;
float F[1..3] = ...;
range R = 1..4;
int n = 2 * 3;
float c[R] = [1, 2, 3, 4];
dvar float+ flow[A];
dvar float+ bflow[B];
dvar boolean open[R];
dvar int+ k[R][S];
dexpr float total = sum(a in A) a.cap * flow[a];
dexpr float row[i in R] = sum(s in S) k[i][s];
maximize total - sum(i in R : i != 2) c[i] * open[i];
subject to {
  /* block comment */
  cap: total <= 100;
  forall(i in R, j in R : i < j) {
    pair: open[i] + open[j] <= 1;
    tag[i]: row[i] >= (minl(n, 3) >= 3 ? 1 : 0);
  }
  open[1] == 1 => row[1] >= 2;
  !(open[2] == 1) || open[3] == 1;
  forall(a in A) flow[a] <= maxl(a.cap, sqrt(n));
  forall(<f, t, c> in A : t != "b") lim[f]: flow[<f, t, c>] <= c;
  0 <= sum(<f, t, c> in B) bflow[<f, t, c>] <= 10;
  max(i in R) c[i] >= min(i in R) c[i];
}
"""

EXTRA_DATA = """
A = {<1, "a", 2.5>, <2, "b", 3>};
S = {"a", "b"};
info = [<1, "x", 1.0>, #<from: 2, to: "y", cap: 4>#];
K = #["a": #[1: 5, 2: 6]#, "b": [7, 8]]#;
T = -3..4; F = [1e-3 2.5e+2 -7];
"""

FUZZ = textwrap.dedent(
    """
    import random, sys
    from pathlib import Path
    from pemrix import opl_parser as p

    texts = [Path(f).read_text() for f in sys.argv[2:]] + [EXTRA_MODEL, EXTRA_DATA]
    rng = random.Random(int(sys.argv[1]))
    ast = p.parse_model(EXTRA_MODEL)
    count = 0

    def run(src):
        global count
        count += 1
        for call in (lambda: p.parse_model(src), lambda: p.parse_data(src, ast),
                     lambda: p.parse_data(src, None)):
            try:
                call()
            except Exception:
                pass

    for text in texts:
        raw = text.encode("utf-8")
        for cut in range(0, len(raw) + 1, max(1, len(raw) // 150)):
            run(raw[:cut].decode("utf-8", "replace"))
        for _ in range(150):
            b = bytearray(raw)
            for _ in range(rng.randint(1, 6)):
                pos = rng.randrange(len(b))
                b[pos] = rng.choice([rng.randrange(256), ord(rng.choice("()[]{}<>#:;,.=\\"'/*-+!?"))])
            run(bytes(b).decode("latin-1"))
            cut = rng.randrange(len(b) + 1)
            run(bytes(b[:cut]).decode("latin-1") + rng.choice(["", "(" * 300, "[" * 300, "#[" * 300]))
    # large inputs: a few megabytes of numbers, a model with many statements, and the
    # same truncated in the middle of a token
    big = "a = [" + ", ".join(str(i * 0.5) for i in range(400000)) + "];"
    assert len(p.parse_data(big, None)["a"]) == 400000
    run(big[: len(big) // 2])
    mod = "range R = 1..3; dvar float x[R]; subject to {" + " x[1] + 2 * x[2] <= 3;" * 20000 + "}"
    assert len(p.parse_model(mod)["constraints"]) == 20000
    run(mod[: len(mod) // 2 + 3])
    print(count)
    """
)


def test_truncated_and_flipped_inputs_never_crash(tmp_path):
    files = sorted(str(f) for f in (ROOT / "examples").glob("*.mod")) + sorted(
        str(f) for f in (ROOT / "examples").glob("*.dat")
    )
    script = f"EXTRA_MODEL = {EXTRA_MODEL!r}\nEXTRA_DATA = {EXTRA_DATA!r}\n" + FUZZ
    proc = subprocess.run(
        [sys.executable, "-c", script, "20261216", *files],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=900,
        # the same pemrix as this process imports: the installed package or the source tree
        env={**os.environ, "PYTHONPATH": str(Path(pemrix.__file__).resolve().parents[1])},
    )
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert int(proc.stdout.strip()) > 1000


def test_extra_model_and_data_parse():
    from pemrix import opl_parser as p

    ast = p.parse_model(EXTRA_MODEL)
    data = p.parse_data(EXTRA_DATA, ast)
    assert data["info"] == [(1, "x", 1.0), (2, "y", 4)]
    assert data["T"] == list(range(-3, 5))
    assert data["K"] == {"a": {1: 5, 2: 6}, "b": [7, 8]}
    assert data["F"] == [0.001, 250.0, -7]


@pytest.mark.parametrize("parse, text, kind, where", [
    ("parse_model", "dvar float x;\nmaximize x; // \udce9 read with surrogateescape", "Model",
     "U+DCE9 on line 2"),
    ("parse_model", '{string} S = {"a\ud800"};', "Model", "U+D800 on line 1"),
    ("parse_data", 'S = {"b"};\n\nT = {"\udfff"};', "Data", "U+DFFF on line 3"),
])
def test_text_that_utf8_cannot_hold_is_a_semantic_error(parse, text, kind, where):
    from pemrix import opl_parser
    from pemrix.fault_notes import SemanticError

    with pytest.raises(SemanticError) as info:
        getattr(opl_parser, parse)(text)
    assert f"{kind} text is not UTF-8 text: character {where}" in str(info.value)
    assert "Hint:" in str(info.value)
