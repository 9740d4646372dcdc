"""Two builds of pemrix side by side: the same compile, run in turn, the fastest of each.

Each build is a folder that holds a `pemrix` package with its extension modules (a copy of a
checkout after `tools/dev_build.sh`). Every run is `pemrix solve MODEL DATA --out py
--out-file script.py` from a fresh process, through the entry point that the installed
command runs (`pemrix._entry_point.main`), on the instances of `instances.py` (the models of
`bench_peers.py`). The builds take turns, run after run, so a change of the machine's load
falls on both; the fastest of `--repeat` runs of each is kept, and the scripts the two
builds write must be the same byte for byte, unless `--scripts-differ` says that the change
between them is one of the scripts' text. With `--solve`, each build also solves each
instance end to end (`pemrix solve MODEL DATA --out-file RESULT.json`, compile and run), the
builds again taking turns, and the two answers must agree (status, and objective within 1e-9
relative). `--solver gurobi` compiles (and solves) through the gurobipy back end instead.
Each row gives the fastest and the median run of each build, and the largest peak memory of
its runs (the process's own maximum resident size).

    PYTHONPATH=. python bench/bench_two_builds.py --before /tmp/old --after . \\
        [--sizes 1e5,1e6] [--models transport,pmedian,prodplan] [--repeat 9]
        [--scripts-differ] [--solve] [--solver gurobi]
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import instances  # noqa: E402


def timed(root, args):
    """(seconds, peak MB) of `pemrix ARGS` run on the build `root`."""
    env = dict(os.environ, PYTHONPATH=os.path.abspath(root))
    start = time.perf_counter()
    proc = subprocess.Popen([sys.executable, "-c", "import sys; from pemrix._entry_point import "
                             "main; sys.argv[0] = 'pemrix'; sys.exit(main())", *args], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            cwd=tempfile.gettempdir())
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    took = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{args} on {root} ended with {proc.returncode}: {err.decode()[-2000:]}")
    return took, usage.ru_maxrss / 1024


def compile_once(root, mod, dat, out, solver):
    return timed(root, ["solve", mod, dat, "--solver", solver, "--out", "py", "--out-file", out])


def solve_once(root, mod, dat, out, solver):
    took, mb = timed(root, ["solve", mod, dat, "--solver", solver, "--out-file", out])
    with open(out, encoding="utf-8") as f:
        result = json.load(f)
    return took, mb, (result.get("status"), result.get("objective_value"))


def same_answer(a, b):
    if a[0] != b[0] or (a[1] is None) != (b[1] is None):
        return False
    return a[1] is None or abs(a[1] - b[1]) <= 1e-9 * max(1.0, abs(a[1]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--before", required=True)
    ap.add_argument("--after", required=True)
    ap.add_argument("--sizes", default="1e5,1e6")
    ap.add_argument("--models", default="transport,pmedian,prodplan")
    ap.add_argument("--repeat", type=int, default=9)
    ap.add_argument("--scripts-differ", action="store_true")
    ap.add_argument("--solve", action="store_true")
    ap.add_argument("--solver", default="highs", choices=("highs", "scipy", "gurobi"))
    args = ap.parse_args()
    print(f"load before: {os.getloadavg()}")
    print("| model | nnz | step | before s | after s | after / before | before median | "
          "after median | before MB | after MB |")
    print("|---|--:|---|--:|--:|--:|--:|--:|--:|--:|")
    ratios = {}
    with tempfile.TemporaryDirectory() as work:
        for size in [int(float(s)) for s in args.sizes.split(",")]:
            for model in args.models.split(","):
                paths = instances.write_instance(model, size, os.path.join(work, f"{model}{size}"))
                outs = {k: os.path.join(work, f"{model}{size}.{k}.py") for k in ("before", "after")}
                runs = {"before": [], "after": []}
                for _ in range(args.repeat):
                    for k in ("before", "after"):
                        runs[k].append(compile_once(getattr(args, k), paths["opl_mod"],
                                                    paths["opl_dat"], outs[k], args.solver))
                with open(outs["before"], "rb") as a, open(outs["after"], "rb") as b:
                    if a.read() != b.read() and not args.scripts_differ:
                        raise SystemExit(f"{model} {size}: the two builds wrote different scripts")
                steps = {"compile": runs}
                if args.solve:
                    solved = {"before": [], "after": []}
                    answers = {}
                    for _ in range(args.repeat):
                        for k in ("before", "after"):
                            t, mb, answers[k] = solve_once(getattr(args, k), paths["opl_mod"],
                                                           paths["opl_dat"], outs[k] + ".json",
                                                           args.solver)
                            solved[k].append((t, mb))
                    if not same_answer(answers["before"], answers["after"]):
                        raise SystemExit(f"{model} {size}: the answers differ: {answers}")
                    steps["solve"] = solved
                for step, times in steps.items():
                    best = {k: min(t for t, _ in v) for k, v in times.items()}
                    median = {k: statistics.median(t for t, _ in v) for k, v in times.items()}
                    peak = {k: max(mb for _, mb in v) for k, v in times.items()}
                    ratio = best["after"] / best["before"]
                    ratios.setdefault((size, step), []).append(ratio)
                    print(f"| {model} | {size} | {step} | {best['before']:.3f} |"
                          f" {best['after']:.3f} | {ratio:.3f} | {median['before']:.3f} |"
                          f" {median['after']:.3f} | {peak['before']:.0f} | {peak['after']:.0f} |",
                          flush=True)
    for (size, step), rs in ratios.items():
        print(f"geometric mean of {step} at {size}: "
              f"{math.exp(sum(map(math.log, rs)) / len(rs)):.3f}")
    print(f"load after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
