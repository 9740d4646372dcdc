"""Two builds of pemrix side by side: the same compile, run in turn, the fastest of each.

Each build is a folder that holds a `pemrix` package with its extension modules (a copy of
a checkout after `tools/dev_build.sh`). Every run is `python -m pemrix.console_entry solve
MODEL DATA --out py --out-file script.py` from a fresh process, as the installed command
runs it, on the instances of `instances.py` (the three models of `bench_peers.py`). The
builds take turns, run after run, so a change of the machine's load falls on both; the
fastest of `--repeat` runs of each is kept, and the scripts the two builds write must be the
same byte for byte, unless `--scripts-differ` says that the change between them is one of the
scripts' text. With `--solve`, each build also solves each instance end to end (`pemrix solve
MODEL DATA --out-file RESULT.json`, compile and run), the builds again taking turns, and the
two answers must agree (status, and objective within 1e-9 relative).

    PYTHONPATH=. python bench/bench_two_builds.py --before /tmp/old --after . \\
        [--sizes 1e5,1e6] [--models transport,pmedian,prodplan] [--repeat 9]
        [--scripts-differ] [--solve]
"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import instances  # noqa: E402


def compile_once(root, mod, dat, out):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(root))
    start = time.perf_counter()
    subprocess.run([sys.executable, "-m", "pemrix.console_entry", "solve", mod, dat, "--out", "py",
                    "--out-file", out], env=env, check=True, capture_output=True,
                   cwd=tempfile.gettempdir())
    return time.perf_counter() - start


def solve_once(root, mod, dat, out):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(root))
    start = time.perf_counter()
    subprocess.run([sys.executable, "-m", "pemrix.console_entry", "solve", mod, dat,
                    "--out-file", out], env=env, check=True, capture_output=True,
                   cwd=tempfile.gettempdir())
    took = time.perf_counter() - start
    with open(out, encoding="utf-8") as f:
        result = json.load(f)
    return took, (result.get("status"), result.get("objective_value"))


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
    args = ap.parse_args()
    print(f"load before: {os.getloadavg()}")
    print("| model | nnz | step | before s | after s | after / before |")
    print("|---|--:|---|--:|--:|--:|")
    ratios = {}
    with tempfile.TemporaryDirectory() as work:
        for size in [int(float(s)) for s in args.sizes.split(",")]:
            for model in args.models.split(","):
                paths = instances.write_instance(model, size, os.path.join(work, f"{model}{size}"))
                outs = {k: os.path.join(work, f"{model}{size}.{k}.py") for k in ("before", "after")}
                best = {"before": math.inf, "after": math.inf}
                for _ in range(args.repeat):
                    for k in ("before", "after"):
                        t = compile_once(getattr(args, k), paths["opl_mod"], paths["opl_dat"], outs[k])
                        best[k] = min(best[k], t)
                with open(outs["before"], "rb") as a, open(outs["after"], "rb") as b:
                    if a.read() != b.read() and not args.scripts_differ:
                        raise SystemExit(f"{model} {size}: the two builds wrote different scripts")
                steps = {"compile": best}
                if args.solve:
                    solved = {"before": math.inf, "after": math.inf}
                    answers = {}
                    for _ in range(args.repeat):
                        for k in ("before", "after"):
                            t, answers[k] = solve_once(getattr(args, k), paths["opl_mod"],
                                                       paths["opl_dat"], outs[k] + ".json")
                            solved[k] = min(solved[k], t)
                    if not same_answer(answers["before"], answers["after"]):
                        raise SystemExit(f"{model} {size}: the answers differ: {answers}")
                    steps["solve"] = solved
                for step, times in steps.items():
                    ratio = times["after"] / times["before"]
                    ratios.setdefault((size, step), []).append(ratio)
                    print(f"| {model} | {size} | {step} | {times['before']:.3f} |"
                          f" {times['after']:.3f} | {ratio:.3f} |", flush=True)
    for (size, step), rs in ratios.items():
        print(f"geometric mean of {step} at {size}: "
              f"{math.exp(sum(map(math.log, rs)) / len(rs)):.3f}")
    print(f"load after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
