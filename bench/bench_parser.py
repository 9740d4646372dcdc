"""Parser throughput on growing inputs: a numeric .dat (flat and two-dimensional arrays, a
keyed array, a tuple set) and a model with many declarations and constraints. Prints MB/s
per size; a rate that falls as the size grows points at quadratic behaviour.

The last table parses the whole compilation benchmark's models at 1e6 nonzeros (model and
data text as `bench_compile.py` writes them), best of --repeat runs. With --against, another
build of the parser module (an opl_parser*.so built from another commit) parses them too, the
two taking turns in this one process, so that both see the same load on the machine.

    PYTHONPATH=. python bench/bench_parser.py [--max 1000000] [--repeat 5] [--against SO]
"""

import argparse
import importlib.machinery
import importlib.util
import os
import random
import sys
import time

from pemrix import opl_parser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_compile  # noqa: E402

MODEL = """
{string} Keys = ...;
tuple pair { int a; string b; }
{pair} Pairs = ...;
int N = ...;
range R = 1..N;
float flat[R] = ...;
int ROWS = ...;
float grid[1..ROWS][1..10] = ...;
float keyed[Keys] = ...;
"""


def make_dat(n, rng):
    rows = max(1, n // 20)
    flat = " ".join(f"{rng.uniform(-1e3, 1e3):.6g}" for _ in range(n // 2))
    grid = ",\n".join(
        "[" + ", ".join(str(rng.randrange(1000)) for _ in range(10)) + "]" for _ in range(rows)
    )
    nkeys = max(1, n // 20)
    keyed = ", ".join(f'"k{i}": {rng.random():.4f}' for i in range(nkeys))
    keys = ", ".join(f'"k{i}"' for i in range(nkeys))
    pairs = ", ".join(f'<{i}, "p{i}">' for i in range(max(1, n // 20)))
    return (
        f"N = {n // 2};\nflat = [{flat}];\nROWS = {rows};\ngrid = [{grid}];\n"
        f"Keys = {{{keys}}};\nkeyed = #[{keyed}]#;\nPairs = {{{pairs}}};\n"
    )


def make_mod(n):
    lines = ["range R = 1..10;", "float c[R] = ...;"]
    for i in range(n):
        lines.append(f"dvar float+ x{i}[R];")
    lines.append("minimize " + " + ".join(f"sum(i in R) c[i] * x{i}[i]" for i in range(min(n, 200))) + ";")
    lines.append("subject to {")
    for i in range(n):
        lines.append(f"  forall(i in R : i != 3) ct{i}: x{i}[i] + 2 * x{i}[1] <= c[i] / 2 + {i};")
    lines.append("}")
    return "\n".join(lines)


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--max", type=int, default=1_000_000, help="largest count of numbers")
    ap.add_argument("--repeat", type=int, default=5, help="runs of each 1e6-nonzero parse")
    ap.add_argument("--against", help="another build of the opl_parser module (.so)")
    args = ap.parse_args()
    rng = random.Random(7)
    ast = opl_parser.parse_model(MODEL)
    print(f"{'numbers':>10} {'dat MB':>8} {'dat s':>8} {'dat MB/s':>9}")
    n = 10_000
    while n <= args.max:
        text = make_dat(n, rng)
        mb = len(text.encode()) / 1e6
        _, dt = timed(lambda: opl_parser.parse_data(text, ast))
        print(f"{n:>10} {mb:>8.2f} {dt:>8.3f} {mb / dt:>9.1f}")
        n *= 10
    print(f"\n{'blocks':>10} {'mod MB':>8} {'mod s':>8} {'mod MB/s':>9}")
    for n in (100, 1_000, 10_000):
        text = make_mod(n)
        mb = len(text.encode()) / 1e6
        _, dt = timed(lambda: opl_parser.parse_model(text))
        print(f"{n:>10} {mb:>8.2f} {dt:>8.3f} {mb / dt:>9.1f}")
    parsers = [("this", opl_parser)] + ([("against", load(args.against))] if args.against else [])
    print(f"\n{'model':>10} {'nnz':>8} {'MB':>8} " + " ".join(f"{n + ' s':>10}" for n, _ in parsers))
    for name, (instance, _python) in bench_compile.MODELS.items():
        mod, dat, _inst = instance(1_000_000, random.Random(1))
        mb = len((mod + dat).encode()) / 1e6
        best = {n: float("inf") for n, _ in parsers}
        for r in range(args.repeat):
            for n, m in (parsers if r % 2 == 0 else parsers[::-1]):
                dt = timed(lambda: m.parse_data(dat, m.parse_model(mod)))[1]
                best[n] = min(best[n], dt)
        print(f"{name:>10} {'1e6':>8} {mb:>8.2f} " + " ".join(f"{best[n]:>10.4f}" for n, _ in parsers))


def load(path):
    """The opl_parser extension module at `path`, beside the one imported above."""
    loader = importlib.machinery.ExtensionFileLoader("opl_parser", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("opl_parser", loader))
    loader.exec_module(module)
    return module


if __name__ == "__main__":
    main()
