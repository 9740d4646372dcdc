"""Two builds side by side on models whose subscripts are more than a loop variable: a record
literal (`f[<i, j>]`), `maxl`/`minl` and arithmetic of a loop variable (`x[maxl(i - 1, 1)]`,
`x[2 * i - 1]`). The sparse back end computes such a subscript itself where the access plans
leave it (a record literal, a function), and every subscript where the plans are off, so
the runs are made with the plans on (as users run) and off (`PEMRIX_ACCESS_PLANS=off`, the
general path alone). As in `bench_two_builds.py`, each build is a folder holding a `pemrix`
package with its extension modules; every run is a fresh `pemrix solve ... --out py`, the
builds take turns, the fastest of `--repeat` is kept, and both must write the same script.

    PYTHONPATH=. python bench/bench_subscripts.py --before OLD --after NEW [--n 120] [--repeat 9]
"""

import argparse
import math
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench_two_builds  # noqa: E402

PLANS = "PEMRIX_ACCESS_PLANS"

PAIRS = """\
tuple P { int a; int b; }
int n = ...;
range I = 1..n;
{P} Ps = ...;
dvar float+ f[Ps];
minimize sum(<i, j> in Ps) (i + j) * f[<i, j>];
subject to {
  forall(i in I) sum(<i, j> in Ps) f[<i, j>] >= 1;
  forall(j in I) sum(<i, j> in Ps) f[<i, j>] <= 2;
}
"""

NEIGHBOURS = """\
int n = ...;
range I = 1..n;
range J = 1..2 * n;
dvar float+ x[J] in 0..10;
dvar float+ y[I][I] in 0..10;
minimize sum(j in J) x[j] + sum(i in I, k in I) y[i][k];
subject to {
  forall(i in I, k in I) y[i][k] + x[maxl(i - 1, 1)] + x[minl(k + 1, n)] >= 1;
  forall(i in I, k in I) y[i][k] - x[2 * i - 1] + x[(k + i)] >= 0;
}
"""


def write(folder, n):
    paths = {}
    pairs = [(i, j) for i in range(1, n + 1) for j in range(1, n + 1) if (i * 7 + j * 3) % 5 < 2]
    texts = {
        "pairs": (PAIRS, f"n = {n};\nPs = {{" + ", ".join(f"<{i}, {j}>" for i, j in pairs) + "};\n"),
        "neighbours": (NEIGHBOURS, f"n = {3 * n};\n"),
    }
    for name, (mod, dat) in texts.items():
        m, d = os.path.join(folder, name + ".mod"), os.path.join(folder, name + ".dat")
        with open(m, "w", encoding="utf-8") as f:
            f.write(mod)
        with open(d, "w", encoding="utf-8") as f:
            f.write(dat)
        paths[name] = (m, d)
    return paths


def compile_once(root, mod, dat, out, plans):
    # the compile of bench_two_builds.py, in the environment it hands its child
    if plans:
        os.environ.pop(PLANS, None)
    else:
        os.environ[PLANS] = "off"
    return bench_two_builds.compile_once(root, mod, dat, out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--before", required=True)
    ap.add_argument("--after", required=True)
    ap.add_argument("--n", type=int, default=120,
                    help="the pairs model's range; the neighbours model's is 3 n")
    ap.add_argument("--repeat", type=int, default=9)
    args = ap.parse_args()
    print(f"load before: {os.getloadavg()}")
    print("| model | plans | before s | after s | after / before |")
    print("|---|---|--:|--:|--:|")
    with tempfile.TemporaryDirectory() as work:
        for name, (mod, dat) in write(work, args.n).items():
            for plans in (True, False):
                outs = {k: os.path.join(work, f"{name}.{plans}.{k}.py") for k in ("before", "after")}
                best = {"before": math.inf, "after": math.inf}
                for _ in range(args.repeat):
                    for k in ("before", "after"):
                        best[k] = min(best[k], compile_once(getattr(args, k), mod, dat, outs[k],
                                                            plans))
                with open(outs["before"], "rb") as a, open(outs["after"], "rb") as b:
                    if a.read() != b.read():
                        raise SystemExit(f"{name}: the two builds wrote different scripts")
                print(f"| {name} | {'on' if plans else 'off'} | {best['before']:.3f} |"
                      f" {best['after']:.3f} | {best['after'] / best['before']:.3f} |", flush=True)
    print(f"load after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
