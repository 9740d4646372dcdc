"""Resident memory stays flat over many compilations in one process.

A tool server compiles model after model for hours; a few hundred bytes lost per compile
add up. The loop runs in a fresh child so that memory freed by earlier tests cannot absorb
a leak, and every round compiles each example with both back ends and walks each error path
below, since a throw that skips a cleanup is where native code loses memory most often.
"""

import json
import os
import textwrap
from pathlib import Path

import pytest

from tests.end_to_end_support import run_program

ROOT = Path(__file__).resolve().parents[1]

ROUNDS = 1000
WARM_UP = 100
# Fixed slack for allocator noise (a new arena, a grown free list): a native leak of about
# 170 bytes per compile exceeds it over the 900 measured rounds of 14 compiles. Smaller
# native losses are LeakSanitizer's to find (tools/sanitize_tests.sh).
SLACK_KB = 2048
# Python objects are counted exactly (sys.getallocatedblocks): one object lost per round, a
# reference a binding forgot to drop, already exceeds this; the slack covers the samples the
# loop keeps for its own report.
SLACK_BLOCKS = 100

# (stage that raises, model, data): each must raise SemanticError with either back end.
FAULTS = [
    ("model syntax", "dvar float+ x;\nmaximize x\nsubject to { x <= ; }", None),
    ("data syntax", "int n = ...;\ndvar float+ x[1..n];\nmaximize sum(i in 1..n) x[i];",
     "n = ;"),
    ("data type", "int n = ...;\ndvar float+ x[1..n];\nmaximize sum(i in 1..n) x[i];",
     'n = "three";'),
    ("undeclared name", "dvar float x in 0..1;\nmaximize y;", None),
    ("division by zero", "dvar float x in 0..1;\nmaximize x;\nsubject to {\n  x / 0 <= 1;\n}",
     None),
    ("index outside its set",
     '{string} S = {"a", "b"};\ndvar float+ x[S] in 0..1;\nmaximize x["c"];', None),
]

CHILD = textwrap.dedent("""
    import gc, json, sys
    from pathlib import Path
    from pemrix.fault_notes import SemanticError
    from pemrix.pemrix_core import OPLCompiler

    rounds, warm_up, faults = json.loads(sys.argv[1])
    examples = []
    for model in sorted(Path(sys.argv[2]).glob("*.mod")):
        data = model.with_suffix(".dat")
        examples.append((model.read_text(), data.read_text() if data.exists() else None))

    def rss_kb():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])

    compiler = OPLCompiler()
    samples = []
    for done in range(1, rounds + 1):
        # Alternate rounds take the path that pemrix.solve runs (script parts with their
        # values handed over) and the one that returns the whole text.
        compile_ = compiler._compile_model_parts if done % 2 else compiler.compile_model
        for solver in ("scipy", "gurobi"):
            for model, data in examples:
                compile_(model, data, solver=solver)
            for stage, model, data in faults:
                try:
                    compile_(model, data, solver=solver)
                except SemanticError:
                    continue
                sys.exit(f"{stage} ({solver}) compiled without a SemanticError")
        if done == warm_up or done % 100 == 0:
            gc.collect()
            samples.append((done, rss_kb(), sys.getallocatedblocks()))
    print(json.dumps({"examples": len(examples), "samples": samples}))
""")


@pytest.mark.leak_check
@pytest.mark.skipif(not Path("/proc/self/status").exists(), reason="reads VmRSS from /proc")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's quarantine keeps freed memory resident")
def test_resident_memory_flat_over_repeated_compiles(tmp_path):
    # The child loads the package these tests imported (site-packages in CI), never the
    # checkout's sources without their compiled modules.
    done = run_program([json.dumps([ROUNDS, WARM_UP, FAULTS]), str(ROOT / "examples")],
                       cwd=tmp_path, code=CHILD)
    assert done.returncode == 0, done.stderr[-4000:]
    report = json.loads(done.stdout)
    assert report["examples"] >= 6, report
    (first, rss_first, blocks_first), *_, (last, rss_last, blocks_last) = report["samples"]
    assert (first, last) == (WARM_UP, ROUNDS), report
    trail = f"(round, resident kB, Python objects) every 100 rounds: {report['samples']}"
    assert blocks_last - blocks_first < SLACK_BLOCKS, (
        f"{blocks_last - blocks_first} Python objects more after {ROUNDS - WARM_UP} rounds; "
        + trail)
    assert rss_last - rss_first < SLACK_KB, (
        f"resident memory grew {rss_last - rss_first} kB over {ROUNDS - WARM_UP} rounds; "
        + trail)
