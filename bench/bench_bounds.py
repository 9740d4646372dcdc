"""Bound propagation behind the big-M values: compile time with and without one logical
constraint, over models whose rows grow; and models with a logical row per element.

A logical constraint makes the sparse back end read every unconditional row once more and
propagate bounds through them before it sizes its first big-M value; a model without one
pays nothing. The model: n pairs of float+ columns x[i], y[i] (no declared upper bound),
rows x[i] + y[i] <= 10 + i and a sum row over all x, and with the logical constraint
`b == 0 => x[1] + y[1] <= 3`, whose M the rows bound (no stand-in). The time per nonzero
should stay flat as n grows: propagation is linear per pass.

    PYTHONPATH=. python bench/bench_bounds.py --sizes 1e4,1e5,1e6 --repeat 3

With `--logical`, models of n elements with one logical row each, beside a plain row
x[i] + y[i] <= 15 and the rows that the domains `in 0..10` state, all of which the walk
before the first M reads (t and c are data):

  implied    x[i] >= 1 => y[i] <= 3
  counting   (x[i] >= t[i]) + (y[i] <= c[i]) >= 1
  or         x[i] <= t[i] || y[i] >= c[i]

Each is compiled with its logical rows and without them (the plain rows alone: no walk),
n being the number of logical rows:

    PYTHONPATH=. python bench/bench_bounds.py --logical --sizes 1e4,1e5 --repeat 3 \
        --models implied,counting

(`or` names the flag columns of the k-th row with k underscores, so that the script grows
with the square of the rows: run it at 1e4 at most.)
"""

import argparse
import random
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


LOGICAL_ROWS = {
    "implied": "x[i] >= 1 => y[i] <= 3;",
    "counting": "(x[i] >= t[i]) + (y[i] <= c[i]) >= 1;",
    "or": "x[i] <= t[i] || y[i] >= c[i];",
}


def logical_model(n, row):
    """A model of n elements with `row` (None: without it) and the rows the walk reads."""
    rng = random.Random(1)
    text = ("int n = ...; range I = 1..n; float t[I] = ...; float c[I] = ...;"
            " dvar float x[I] in 0..10; dvar float y[I] in 0..10;"
            " maximize sum(i in I) (x[i] + y[i]);"
            " subject to { forall(i in I) x[i] + y[i] <= 15;")
    if row is not None:
        text += f" forall(i in I) {row}"
    data = (f"n = {n};\n"
            "t = [" + ", ".join(str(rng.randint(0, 10)) for _ in range(n)) + "];\n"
            "c = [" + ", ".join(repr(round(rng.uniform(0, 10), 3)) for _ in range(n)) + "];\n")
    return text + " }", data


def best_time(text, repeat, data=None):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        OPLCompiler().compile_model(text, data, solver="scipy")
        best = min(best, time.perf_counter() - start)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes", default="1e4,1e5,1e6",
                    help="nonzeros, about 3 per pair; with --logical, logical rows")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--logical", action="store_true",
                    help="the models with one logical row per element")
    ap.add_argument("--models", default="implied,counting,or", help="with --logical")
    args = ap.parse_args()
    if args.logical:
        print("| model | logical rows | compile, plain rows only (s) | with the logical rows (s) |"
              " µs per logical row added |")
        print("|---|--:|--:|--:|--:|")
        for name in args.models.split(","):
            row = LOGICAL_ROWS[name]
            for size in args.sizes.split(","):
                n = max(1, int(float(size)))
                text, data = logical_model(n, None)
                plain = best_time(text, args.repeat, data)
                text, data = logical_model(n, row)
                logical = best_time(text, args.repeat, data)
                print(f"| {name} | {n} | {plain:.2f} | {logical:.2f} |"
                      f" {1e6 * (logical - plain) / n:.2f} |", flush=True)
        return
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
