"""Times the sparse back end's evaluator on sums of growing length: a sum of n terms and a
left-deep chain of n additions should both grow linearly.
Run from the checkout: PYTHONPATH=. python bench/bench_evaluator.py

With --against OTHER (another checkout, built), the two checkouts take turns, --repeat times,
each in a fresh process that times every workload 5 times and keeps the fastest; the table
gives the fastest and the median run of each side:
PYTHONPATH=. python bench/bench_evaluator.py --against /path/to/other --repeat 21"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from tests.matrix_model_trees import add, dvar_indexed, idx, model, mul, num, over, range_dim, rng, sum_

from pemrix.matrix_lowering import ExpressionEvaluator, SciPyCSCCodeGenerator

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def evaluator(n):
    gen = SciPyCSCCodeGenerator(model([dvar_indexed("v", "float+", range_dim(1, n))], []), {})
    gen._build_variables()
    return ExpressionEvaluator(gen)


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def sum_node(n):
    return sum_([over("i", rng(1, n))], mul(num(2), idx("v", "i")))


def chain_node(n):
    return add(*[idx("v", i) for i in range(1, n + 1)])


def fastest_of_five():
    """Each workload's fastest of 5 runs, a fresh evaluator for each chain."""
    out = {}
    for n in (16000, 64000):
        ev, node = evaluator(n), sum_node(n)
        out[f"sum over {n} terms"] = min(timed(lambda: ev.eval(node)) for _ in range(5))
    for n in (400, 800):
        runs = []
        for _ in range(5):
            ev, chain = evaluator(n), chain_node(n)
            runs.append(timed(lambda: ev.eval(chain)))
        out[f"chain of {n} additions"] = min(runs)
    return out


def side_by_side(other, repeat):
    trees = {"this checkout": ROOT, "the other": os.path.abspath(other)}
    runs = {name: [] for name in trees}
    for _ in range(repeat):
        for name, tree in trees.items():
            child = subprocess.run(
                [sys.executable, "-P", os.path.join(ROOT, "bench", "bench_evaluator.py"),
                 "--child"], cwd=tree, env=dict(os.environ, PYTHONPATH=tree),
                capture_output=True, text=True, check=True)
            runs[name].append(json.loads(child.stdout))
    mine, theirs = runs["this checkout"], runs["the other"]
    print("| workload | other: fastest | this: fastest | this ÷ other | other: median "
          "| this: median | this ÷ other |")
    print("|---|--:|--:|--:|--:|--:|--:|")
    for key in mine[0]:
        a, b = min(r[key] for r in theirs), min(r[key] for r in mine)
        am, bm = (statistics.median(r[key] for r in rs) for rs in (theirs, mine))
        print(f"| {key} | {a:.4f} | {b:.4f} | {b / a:.3f} | {am:.4f} | {bm:.4f} | {bm / am:.3f} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--against", help="another built checkout to take turns with")
    ap.add_argument("--repeat", type=int, default=9)
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.child:
        print(json.dumps(fastest_of_five()))
        return
    if a.against:
        side_by_side(a.against, a.repeat)
        return
    for n in (1000, 4000, 16000, 64000):
        ev, node = evaluator(n), sum_node(n)
        print(f"sum over {n:6d} terms: {timed(lambda: ev.eval(node)):.3f}s")
    for n in (100, 200, 400, 800):
        ev, chain = evaluator(n), chain_node(n)
        print(f"chain of {n:4d} additions: {timed(lambda: ev.eval(chain)):.4f}s")


if __name__ == "__main__":
    main()
