"""Bound propagation behind the big-M values: compile time with and without one logical
constraint, over models whose rows grow.

A logical constraint makes the sparse back end read every unconditional row once more and
propagate bounds through them before it sizes its first big-M value; a model without one
pays nothing. The model: n pairs of float+ columns x[i], y[i] (no declared upper bound),
rows x[i] + y[i] <= 10 + i and a sum row over all x, and with the logical constraint
`b == 0 => x[1] + y[1] <= 3`, whose M the rows bound (no stand-in). The time per nonzero
should stay flat as n grows: propagation is linear per pass.

    PYTHONPATH=. python bench/bench_bounds.py --sizes 1e4,1e5,1e6 --repeat 3
"""

import argparse
import time

from pemrix.pemrix_core import OPLCompiler


def model(n, logical):
    text = (f"int n = {n}; range I = 1..n;"
            " dvar float+ x[I]; dvar float+ y[I]; dvar boolean b;"
            " maximize sum(i in I) x[i] - 100 * b;"
            " subject to { forall(i in I) x[i] + y[i] <= 10 + i; sum(i in I) x[i] <= 5 * n;")
    if logical:
        text += " b == 0 => x[1] + y[1] <= 3;"
    return text + " }"


def best_time(text, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        OPLCompiler().compile_model(text, None, solver="scipy")
        best = min(best, time.perf_counter() - start)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes", default="1e4,1e5,1e6", help="nonzeros, about 3 per pair")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    print("| nnz | compile, rows only (s) | with the logical constraint (s) | ratio |"
          " µs per nonzero added |")
    print("|--:|--:|--:|--:|--:|")
    for size in args.sizes.split(","):
        n = max(1, int(float(size)) // 3)
        nnz = 3 * n
        plain = best_time(model(n, False), args.repeat)
        logical = best_time(model(n, True), args.repeat)
        print(f"| {nnz} | {plain:.2f} | {logical:.2f} | {logical / plain:.2f} |"
              f" {1e6 * (logical - plain) / nnz:.2f} |")


if __name__ == "__main__":
    main()
