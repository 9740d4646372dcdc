"""What a second solve without presolve costs, and what it finds, on small and realistic MIPs.

HiGHS's presolve has lost the optimum of small MIPs whose matrices are right (a reduction of
parallel rows and columns in the presolve of its restart), and none of the settings SciPy
passes on to HiGHS switches that reduction off. The candidates: solve every MIP without
presolve, or solve a MIP with at most K columns again without presolve and keep its point
where it is better and meets every row. For every model (the bench's realistic MIPs and the
random models of bench_highs_settings.py) the script's matrices are solved once with presolve
(the script's first solve) and once without it; the table gives, per candidate, the seconds
it adds and the optima it mends (a presolve-free point better by more than 1e-4 relative that
meets every row with its integers rounded within 5e-7).

    PYTHONPATH=. python bench/bench_presolve_free.py [--random 150]

(each solve stops after 20 s, as in bench_highs_settings.py)
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from bench_highs_settings import KEPT, highs, matrices, random_model  # noqa: E402
from bench_mip_gap import facility, knapsack  # noqa: E402

from pemrix.pemrix_core import OPLCompiler  # noqa: E402
from tests.test_highs_exactness import PRESOLVE_FAULT  # noqa: E402


def realistic():
    from bench.instances import instance

    for nnz in (4_800, 10_000, 30_000):
        mod, dat = instance("pmedian", nnz)[:2]
        yield f"p-median {nnz:.0e} nnz", mod, dat
    for f, c in ((20, 80), (40, 150)):
        yield (f"facility {f}x{c}",) + facility(f, c)
    for n, m in ((30, 3), (60, 5), (120, 10)):
        yield (f"knapsack {n}x{m}",) + knapsack(n, m)


def miss(m, x):
    x = np.where(np.asarray(m["integrality"]) == 1, np.round(x), x)
    worst = 0.0
    if m.get("A_ub") is not None:
        worst = max(worst, float(np.max(m["A_ub"] @ x - np.asarray(m["b_ub"]))))
    if m.get("A_eq") is not None:
        worst = max(worst, float(np.max(np.abs(m["A_eq"] @ x - np.asarray(m["b_eq"])))))
    return worst


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--random", type=int, default=150)
    args = p.parse_args()
    models = [("presolve fault", PRESOLVE_FAULT, None)]
    models += [(k, v, None) for k, v in KEPT.items()]
    models += list(realistic())
    models += [(f"random {s}", random_model(s), None) for s in range(1, 1 + args.random)]
    rows = []
    print("| model | columns | with presolve | s | without | s | mended |")
    print("|---|--:|---|--:|---|--:|---|")
    for name, text, dat in models:
        try:
            _a, script, _d = OPLCompiler().compile_model(text, dat, solver="scipy")
        except Exception:
            continue
        m = matrices(script)
        if m is None or not any(m.get("integrality") or []):
            continue
        s1, f1, t1, _x1 = highs(m, {"mip_rel_gap": 0.0})
        s2, f2, t2, x2 = highs(m, {"mip_rel_gap": 0.0, "presolve": False})
        mended = (s1 == s2 == "OPTIMAL" and f2 < f1 - 1e-4 * max(1.0, abs(f1)) and
                  miss(m, x2) <= 5e-7)
        n = len(m["c"])
        rows.append((name, n, t1, t2, mended))
        if not name.startswith("random") or mended:
            print(f"| {name} | {n} | {s1} {f1} | {t1:.2f} | {s2} {f2} | {t2:.2f} | "
                  f"{'yes' if mended else ''} |")
        sys.stdout.flush()
    print()
    print("| candidate | MIPs solved twice | seconds added | most added to one | optima mended |")
    print("|---|--:|--:|--:|--:|")
    base = sum(r[2] for r in rows)
    every = sum(r[3] for r in rows)
    print(f"| no presolve, every MIP (instead of the first solve) | - | {every - base:+.2f} | "
          f"{max(r[3] - r[2] for r in rows):+.2f} | {sum(r[4] for r in rows)} |")
    for k in (30, 60, 100, 200, 10**9):
        picked = [r for r in rows if r[1] <= k]
        label = "every MIP" if k == 10**9 else f"at most {k} columns"
        print(f"| second solve, {label} | {len(picked)} | {sum(r[3] for r in picked):.2f} | "
              f"{max((r[3] for r in picked), default=0):.2f} | {sum(r[4] for r in picked)} |")
    print(f"\n(first solves of all {len(rows)} MIPs together: {base:.2f} s)")


if __name__ == "__main__":
    main()
