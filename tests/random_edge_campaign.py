"""The long run of the random edge models: many seeds of each family through each back end,
judged by `logic_judge`, with the tallies and every seed that failed.

    nice python -m tests.random_edge_campaign --count 2000 --jobs 2 --out /tmp/edge.jsonl

runs seeds 0..1999 of both families on both back ends (--family and --solver pick one);
each line of the output file is one finding, and the seeds that failed are printed with the
answer and the judge's. Keep --jobs at 2 or below on a shared machine.

    nice python -m tests.random_edge_campaign --shrink /tmp/edge.jsonl

takes the failures of such a file (timeouts aside: each try would cost the bound) and drops
constraints from each model while it still fails the same way, printing what is left as
entries for `random_edge_kept.KEPT_MODELS`.
"""

import argparse
import json
import multiprocessing
from concurrent.futures import ProcessPoolExecutor
import sys
import time
from collections import Counter
from pathlib import Path

# `python -m` from the checkout puts the checkout first on sys.path, and its pemrix holds no
# compiled modules: the installed package is the one to judge. The checkout goes last, where
# it still gives the `tests` package (the spawned workers inherit this path).
_CHECKOUT = Path(__file__).resolve().parents[1]
sys.path[:] = [p for p in sys.path if Path(p or ".").resolve() != _CHECKOUT] + [str(_CHECKOUT)]

from tests.random_edge_models import FAMILIES, edge_model
from tests.random_edge_support import TIME_BOUND, Runner, judge

KINDS = ("right", "not proven", "wrong", "no hint", "refused", "traceback", "crash", "timeout",
         "unsure")
_runner = None


def _one(job):
    global _runner
    if _runner is None:
        _runner = Runner()
    family, seed, solver, bound = job
    m = edge_model(family, seed)
    start = time.monotonic()
    f = judge(m.text, m.dat, solver, _runner, bound)
    return {"family": family, "seed": seed, "solver": solver, "kind": f.kind,
            "detail": f.detail, "seconds": round(f.seconds, 3),
            "judged_in": round(time.monotonic() - start - f.seconds, 3)}


def shrink(family, seed, solver, runner):
    """The model of a failing seed with every constraint dropped that it can fail without:
    (text, dat, finding), or None when it no longer fails."""
    m = edge_model(family, seed)
    first = judge(m.text, m.dat, solver, runner)
    if not first.failed:
        return None
    head, body = m.text.split("subject to {\n")
    lines = body.rstrip().removesuffix("}").splitlines()
    found = first
    i = 0
    while i < len(lines):
        trial = lines[:i] + lines[i + 1:]
        text = head + "subject to {\n" + "".join(c + "\n" for c in trial) + "}\n"
        f = judge(text, m.dat, solver, runner)
        if f.kind == first.kind:
            lines, found = trial, f
        else:
            i += 1
    return head + "subject to {\n" + "".join(c + "\n" for c in lines) + "}\n", m.dat, found


def _shrink_all(path):
    runner = Runner()
    rows = [json.loads(line) for line in open(path)]
    for row in rows:
        if row["kind"] in ("right", "not proven", "unsure", "timeout"):
            continue
        got = shrink(row["family"], row["seed"], row["solver"], runner)
        if got is None:
            print(f"# {row['family']}-{row['seed']} {row['solver']}: passes now")
            continue
        text, dat, found = got
        print(f"    ({row['family'] + '-' + str(row['seed'])!r}, {row['solver']!r},")
        print(f"     {text!r},")
        print(f"     {dat!r},")
        print(f"     {found.kind + ': ' + found.detail!r}),", flush=True)
    runner.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--family", choices=FAMILIES, action="append")
    parser.add_argument("--solver", choices=("scipy", "gurobi"), action="append")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--start", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--bound", type=float, default=TIME_BOUND)
    parser.add_argument("--out")
    parser.add_argument("--shrink", metavar="JSONL")
    args = parser.parse_args(argv)
    if args.shrink:
        _shrink_all(args.shrink)
        return 0
    jobs = [(family, seed, solver, args.bound)
            for family in args.family or FAMILIES
            for solver in args.solver or ("scipy", "gurobi")
            for seed in range(args.start, args.start + args.count)]
    tallies, seconds = {}, Counter()
    out = open(args.out, "w") if args.out else None
    # each worker waits while its own child runs a script, so --jobs bounds the busy processes
    with ProcessPoolExecutor(args.jobs, mp_context=multiprocessing.get_context("spawn")) as pool:
        for row in pool.map(_one, jobs, chunksize=4):
            key = (row["family"], row["solver"])
            tallies.setdefault(key, Counter())[row["kind"]] += 1
            seconds[key] += row["seconds"]
            if out:
                out.write(json.dumps(row) + "\n")
                out.flush()
            if row["kind"] not in ("right", "not proven"):
                print(f"{row['family']} {row['seed']} {row['solver']}: {row['kind']}: "
                      f"{row['detail']}", flush=True)
    print("family solver models " + " ".join(k.replace(" ", "_") for k in KINDS) +
          " script_seconds")
    for (family, solver), count in sorted(tallies.items()):
        print(family, solver, sum(count.values()), " ".join(str(count[k]) for k in KINDS),
              round(seconds[(family, solver)], 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
