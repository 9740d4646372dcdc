"""The gurobipy compile of a flagged model, two builds side by side: what the exact program's
hand-over costs where it cannot fit.

A gurobipy script whose rule of doubles flags a row (here a big-M value of 9e12 that keeps
a gap of 1e-6: `(b == 1) => !(x[1] <= 1e12)` beside `x in 0..1e13`) may be handed the exact
program of the sparse back end's rows, which the compiler gets by lowering the model a second
time. Beside n chained rows `x[i] + x[i + 1] <= 1.5e13` the program has more than n columns,
far past the exact tableau, so the script answers "not proven" with the rule's text whatever
that lowering finds. Each run is a fresh process that compiles the model once through
`OPLCompiler().compile_model(..., solver="gurobi")` and prints the compile's own wall time;
the builds take turns, run after run, so a change of the machine's load falls on both, and
the fastest of `--repeat` runs of each is kept. The two builds' scripts must be the same
byte for byte (no program is handed over at these sizes).

    python bench/bench_exact_handover.py --before /tmp/old --after /tmp/new \\
        [--sizes 1e4,1e5,1e6] [--repeat 5] [--seeds 1000]

With `--seeds N`, each build also compiles the doubles family's seeds 0..N-1
(tests/random_edge_models.py) in one process, refusals included, most of them flagged and
small enough to be handed their program: the time of the whole loop, best of `--repeat`.

A build is a folder that holds a `pemrix` package with its extension modules (a copy of an
installed package, say).
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile

MODEL = """range I = 1..{n};
dvar float x[I] in 0..1e13;
dvar boolean b;
maximize sum(i in I) x[i] + b;
subject to {{
  forall(i in I: i < {n}) x[i] + x[i + 1] <= 1.5e13;
  (b == 1) => !(x[1] <= 1e12);
}}
"""

RUN = """
import hashlib, sys, time
from pemrix.pemrix_core import OPLCompiler
text = open(sys.argv[1]).read()
start = time.perf_counter()
code = OPLCompiler().compile_model(text, None, solver="gurobi")[1]
spent = time.perf_counter() - start
print(spent, hashlib.sha256(code.encode()).hexdigest(), "'program'" in code)
"""


SEEDS = """
import sys, time
sys.path.append(sys.argv[2])
from pemrix.pemrix_core import OPLCompiler
from tests.random_edge_models import edge_model
models = [edge_model("doubles", seed) for seed in range(int(sys.argv[1]))]
handed = 0
start = time.perf_counter()
for m in models:
    try:
        handed += "'program'" in OPLCompiler().compile_model(m.text, m.dat, solver="gurobi")[1]
    except Exception:
        pass
print(time.perf_counter() - start, handed)
"""

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def seeds_once(root, count):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(root))
    out = subprocess.run([sys.executable, "-c", SEEDS, str(count), CHECKOUT], env=env,
                         check=True, capture_output=True, text=True, cwd=tempfile.gettempdir())
    spent, handed = out.stdout.split()
    return float(spent), int(handed)


def compile_once(root, mod):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(root))
    out = subprocess.run([sys.executable, "-c", RUN, mod], env=env, check=True,
                         capture_output=True, text=True, cwd=tempfile.gettempdir())
    spent, digest, handed = out.stdout.split()
    return float(spent), digest, handed == "True"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--before", required=True)
    ap.add_argument("--after", required=True)
    ap.add_argument("--sizes", default="1e4,1e5,1e6")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--seeds", type=int, default=0)
    args = ap.parse_args()
    print(f"{'n':>9} {'before s':>9} {'after s':>9} {'saved':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        for size in args.sizes.split(","):
            n = int(float(size))
            mod = os.path.join(tmp, f"flagged_{n}.mod")
            with open(mod, "w") as f:
                f.write(MODEL.format(n=n))
            best = {"before": float("inf"), "after": float("inf")}
            scripts = {}
            for _ in range(args.repeat):
                for which in ("before", "after"):
                    spent, digest, handed = compile_once(getattr(args, which), mod)
                    best[which] = min(best[which], spent)
                    scripts.setdefault(which, set()).add((digest, handed))
            if scripts["before"] != scripts["after"] or len(scripts["after"]) != 1:
                sys.exit(f"n={n}: the builds wrote different scripts: {scripts}")
            if next(iter(scripts["after"]))[1]:
                sys.exit(f"n={n}: a program was handed over; the model should not fit")
            saved = 1 - best["after"] / best["before"]
            print(f"{n:>9} {best['before']:>9.3f} {best['after']:>9.3f} {saved:>6.0%}")
    if args.seeds:
        best, handed = {"before": float("inf"), "after": float("inf")}, {}
        for _ in range(args.repeat):
            for which in ("before", "after"):
                spent, handed[which] = seeds_once(getattr(args, which), args.seeds)
                best[which] = min(best[which], spent)
        print(f"doubles seeds 0..{args.seeds - 1}: {best['before']:.3f} s before "
              f"({handed['before']} handed a program), {best['after']:.3f} s after "
              f"({handed['after']})")


if __name__ == "__main__":
    main()
