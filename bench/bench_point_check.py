"""What the check of a MIP point costs: the scripts' wall time on realistic MIPs, and how many
solves each adds to its first, on both back ends.

Both scripts report an optimum only for a point that meets every row and bound within 1e-9 of
its size (its integers rounded), solve the continuous part again around the integers where it
does not, and leave an assignment without a point out; the HiGHS script decides rows it cannot
decide (a big-M value beside a gap beneath its tolerances) case by case. A model whose first
point holds pays the check alone. The models are those of `bench_mip_gap.py timing` (p-median
from 5e3 to 1e5 nonzeros, capacitated facility location, multi-dimensional knapsacks, and the
MIPs the end-to-end and published-model tests compile) and the kept models of
`bench_highs_settings.py`; each script runs in a child process, the fastest of --repeat runs,
and once more in this process to count its solves (linprog calls with integrality, and
Model.optimize calls, after the first).

    PYTHONPATH=. nice python bench/bench_point_check.py --repeat 3

Run it against the build before a change and after it: the table names each model, its
answer, its seconds and its solves after the first.

    PYTHONPATH=. python bench/bench_point_check.py --tolerances

instead asks which tolerance the check can take: the MIPs of `bench_presolve_free.py` (its
realistic ones, the kept models and 150 random ones) solved once by HiGHS, and their points and
those of the LP around their rounded integers held against each candidate, every row's miss
summed in exact fractions.
"""

import argparse
import contextlib
import io
import logging
import os
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from bench_highs_settings import KEPT, matrices, random_model  # noqa: E402
from bench_mip_gap import Child, compiled, timing_models  # noqa: E402

# The candidates: a row's tolerance from its size (its continuous terms and its side once the
# integers take their values).
TOLERANCES = {
    "1e-9": lambda size: 1e-9,
    "1e-9, from a size of 1e3 on 1e-12 of it": lambda size: 1e-9 * max(1.0, size / 1e3),
    "1e-9, from a size of 1e6 on 1e-15 of it": lambda size: 1e-9 * max(1.0, size / 1e6),
}


def misses(m, x):
    """(miss, size) of every row that point x, its integer columns rounded, misses at all."""
    from fractions import Fraction

    import numpy as np
    from scipy.sparse import csr_matrix

    whole = np.asarray(m["integrality"]) == 1
    x = np.where(whole, np.round(x), x)
    found = []
    for a, b, eq in ((m.get("A_ub"), m.get("b_ub"), False), (m.get("A_eq"), m.get("b_eq"), True)):
        if a is None or not b:
            continue
        a, b = csr_matrix(a), np.asarray(b, dtype=float)
        size = abs(a) @ np.abs(np.where(whole, 0.0, x)) + np.abs(b - a @ np.where(whole, x, 0.0))
        for i in range(a.shape[0]):
            row = a.getrow(i)
            miss = sum(Fraction(v) * Fraction(x[j]) for j, v in zip(row.indices, row.data))
            miss -= Fraction(b[i])
            miss = float(abs(miss) if eq else miss)
            if miss > 0:
                found.append((miss, size[i]))
    return found


def tolerances():
    import warnings

    import numpy as np
    import scipy.optimize
    from bench_presolve_free import realistic

    from pemrix.pemrix_core import OPLCompiler

    def solve(m, box, integral):
        options = {"time_limit": 30.0}
        options.update({"mip_rel_gap": 0.0} if integral else
                       {"primal_feasibility_tolerance": 1e-10})
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return scipy.optimize.linprog(
                m["c"], A_ub=m.get("A_ub"), b_ub=m.get("b_ub") or None, A_eq=m.get("A_eq"),
                b_eq=m.get("b_eq") or None, bounds=box, method="highs",
                integrality=m["integrality"] if integral else None, options=options)

    models = [(k, v, None) for k, v in KEPT.items()] + list(realistic())
    models += [(f"random {s}", random_model(s), None) for s in range(1, 151)]
    first, mended, mips, lps = Counter(), Counter(), 0, 0
    for _name, text, dat in models:
        try:
            script = OPLCompiler().compile_model(text, dat, solver="scipy")[1]
        except Exception:  # noqa: BLE001 - a model the compiler refuses is no case
            continue
        m = matrices(script)
        if m is None or not any(m.get("integrality") or []):
            continue
        res = solve(m, m["bounds"], True)
        if res.status != 0:
            continue
        mips += 1
        found = misses(m, res.x)
        whole = np.asarray(m["integrality"]) == 1
        x = np.where(whole, np.round(res.x), res.x)
        box = [[v, v] if w else list(b) for v, w, b in zip(x, whole, m["bounds"])]
        lp = solve(m, box, False)
        for name, tol in TOLERANCES.items():
            first[name] += all(miss <= tol(size) for miss, size in found)
        if lp.status == 0:
            lps += 1
            found = misses(m, lp.x)
            for name, tol in TOLERANCES.items():
                mended[name] += all(miss <= tol(size) for miss, size in found)
    print("| candidate | first points that pass | LP points that pass |")
    print("|---|--:|--:|")
    for name in TOLERANCES:
        print(f"| {name} | {first[name]} of {mips} | {mended[name]} of {lps} |")


def solves_after_the_first(code, solver):
    """The MIP solves (HiGHS) or optimize calls (Gurobi) the script makes after its first."""
    calls = []
    namespace = {"results_container": {}}
    with contextlib.ExitStack() as stack:
        stack.enter_context(contextlib.redirect_stdout(io.StringIO()))
        if solver == "scipy":
            from scipy.optimize import linprog

            def counted(*args, **kwargs):
                calls.append(kwargs.get("integrality") is not None)
                return linprog(*args, **kwargs)

            code = code.replace("from scipy.optimize import linprog\n", "")
            namespace["linprog"] = counted
        else:
            import gurobipy

            plain = gurobipy.Model.optimize

            def optimize(self, *args):
                calls.append(True)
                return plain(self, *args)

            gurobipy.Model.optimize = optimize
            stack.callback(setattr, gurobipy.Model, "optimize", plain)
        try:
            exec(compile(code, "<generated script>", "exec"), namespace)
        except Exception:  # noqa: BLE001 - the timed run reports what went wrong
            return None
    mips = [c for c in calls if c] if solver == "scipy" else calls
    return max(0, len(mips) - 1), len(calls) - len(mips)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bound", type=float, default=120.0)
    parser.add_argument("--no-suite", action="store_true", help="leave the tests' MIPs out")
    parser.add_argument("--tolerances", action="store_true",
                        help="which tolerance the check can take, not what it costs")
    args = parser.parse_args(argv)
    logging.disable(logging.WARNING)  # the compile warnings of the models with big-M values
    if args.tolerances:
        tolerances()
        return 0
    models = [(name, mod, dat) for name, mod, dat in timing_models()
              if not (args.no_suite and name.startswith("suite"))]
    models += [(f"kept: {name}", text, None) for name, text in KEPT.items()]
    child = Child()
    totals = Counter()
    print("| model | back end | answer | seconds | MIP solves after the first | LPs |")
    print("|---|---|---|--:|--:|--:|")
    for name, mod, dat in models:
        for solver in ("scipy", "gurobi"):
            code = compiled(mod, dat, solver)
            if code is None:
                continue
            best = None
            for _ in range(1 if name.startswith("suite") else args.repeat):
                answer, secs = child.run(code, solver, args.bound)
                if best is None or secs < best[1]:
                    best = (answer, secs)
            answer, secs = best
            if "size-limited license" in str(answer.get("message")):
                continue
            counted = solves_after_the_first(code, solver)
            mips, lps = counted if counted else ("?", "?")
            if answer["kind"] != "result":
                text = answer["kind"]
            elif answer["status"] == "OPTIMAL":
                text = f"{answer['objective_value']:.10g}"
            else:
                text = answer["status"]
            key = "suite" if name.startswith("suite") else name
            totals[(key, solver, "seconds")] += secs
            if counted:
                totals[(key, solver, "mips")] += mips
                totals[(key, solver, "lps")] += lps
            if not name.startswith("suite"):
                print(f"| {name} | {solver} | {text} | {secs:.2f} | {mips} | {lps} |", flush=True)
            totals[(key, solver, "models")] += 1
    for solver in ("scipy", "gurobi"):
        n = totals[("suite", solver, "models")]
        if n:
            print(f"| the tests' {n} MIPs, total | {solver} | | "
                  f"{totals[('suite', solver, 'seconds')]:.2f} | "
                  f"{totals[('suite', solver, 'mips')]} | {totals[('suite', solver, 'lps')]} |")
    child.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
