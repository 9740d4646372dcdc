"""What the HiGHS script's one deadline costs realistic models, and what it stops.

Every HiGHS solve of the script ends by its time limit (TIME_LIMIT in the script; where it is
not set, max(TOL['limit_floor'], TOL['limit_per_entry'] * entries of the rows) seconds for a
model with stand-ins, doubt, dropped sides or numbers past the doubles, and none for a plain
model, which the table shows as inf). For
each model the script is compiled once and run in a child process of its own, with the limit
as the script sets it by default, or with `--limits` written into TIME_LIMIT: the table gives
the entries of its rows, the limit, the longest single HiGHS solve and the whole run in
seconds, and the answer (a time limit that cut a model off shows as "not proven").

    python bench/bench_time_limit.py [--limits 4,8,10] [--only NAME] [--bound 300]

The models: the bench's realistic MIPs and LPs (bench_presolve_free.py's, p-median and
production planning up to 1e5 entries, the examples), and the open family's seed that HiGHS
searched for minutes without a limit.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# the checkout goes last, for `bench` and `tests`: the installed pemrix is the one measured
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from pemrix.pemrix_core import OPLCompiler  # noqa: E402

# (after pemrix: bench_mip_gap puts the checkout first on the path)
from bench_mip_gap import facility, knapsack  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The child: runs the script with a linprog that times each solve, and prints one JSON line.
CHILD = r"""
import json, sys, time
from scipy.optimize import linprog
longest = [0.0]
def timed(*args, **kwargs):
    began = time.time()
    try:
        return linprog(*args, **kwargs)
    finally:
        longest[0] = max(longest[0], time.time() - began)
code = open(sys.argv[1]).read().replace("from scipy.optimize import linprog\n", "")
namespace = {"linprog": timed, "results_container": {}}
began = time.time()
exec(compile(code, sys.argv[1], "exec"), namespace)
result = namespace["results_container"]["scipy_output"]
A_ub, A_eq = namespace.get("A_ub"), namespace.get("A_eq")
entries = sum(A.nnz for A in (A_ub, A_eq) if A is not None)
print(json.dumps({"entries": entries, "limit": namespace["time_limit"](A_ub, A_eq, namespace["facts"]),
                  "longest": longest[0], "seconds": time.time() - began,
                  "status": result["status"], "value": result.get("objective_value"),
                  "message": str(result.get("message") or "")[:60]}))
"""


def models():
    from bench.instances import instance
    from tests.random_edge_models import edge_model

    for name, nnz in (("pmedian", 10_000), ("pmedian", 100_000), ("prodplan", 100_000),
                      ("transport", 100_000), ("setcover", 100_000)):
        mod, dat = instance(name, nnz)[:2]
        yield f"{name} {nnz:.0e}", mod, dat
    for f, c in ((20, 80), (40, 150)):
        yield (f"facility {f}x{c}",) + facility(f, c)
    for n, m in ((60, 5), (120, 10)):
        yield (f"knapsack {n}x{m}",) + knapsack(n, m)
    for stem in ("blending", "diet", "facility", "knapsack", "production", "transport"):
        mod = os.path.join(ROOT, "examples", stem + ".mod")
        dat = mod[:-4] + ".dat"
        yield (f"examples/{stem}", open(mod).read(),
               open(dat).read() if os.path.exists(dat) else None)
    m = edge_model("open", 994294)
    yield "open 994294", m.text, m.dat


def run(code, limit, bound):
    if limit is not None:
        code = code.replace("TIME_LIMIT = None", f"TIME_LIMIT = {limit!r}")
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(code)
    try:
        proc = subprocess.run([sys.executable, "-c", CHILD, f.name], capture_output=True,
                              text=True, timeout=bound)
        return json.loads(proc.stdout.strip().splitlines()[-1])
    except subprocess.TimeoutExpired:
        return None
    finally:
        os.unlink(f.name)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--limits", default="", help="TIME_LIMIT values to run besides the default")
    p.add_argument("--only", help="the models whose name holds this")
    p.add_argument("--bound", type=float, default=300.0)
    args = p.parse_args()
    limits = [None] + [float(v) for v in args.limits.split(",") if v]
    print("| model | entries | TIME_LIMIT | limit s | longest solve s | run s | answer |")
    print("|---|--:|--:|--:|--:|--:|---|")
    for name, mod, dat in models():
        if args.only and args.only not in name:
            continue
        code = OPLCompiler().compile_model(mod, dat, solver="scipy")[1]
        for limit in limits:
            got = run(code, limit, args.bound)
            if got is None:
                print(f"| {name} | | {limit} | | | > {args.bound:g} | no answer |", flush=True)
                continue
            answer = got["status"] if got["status"] != "OPTIMAL" else f"OPTIMAL {got['value']:.6g}"
            if got["status"] == "ERROR":
                answer = "not proven: " + got["message"]
            print(f"| {name} | {got['entries']} | {'default' if limit is None else f'{limit:g}'}"
                  f" | {got['limit']:g} | {got['longest']:.2f} | {got['seconds']:.2f} |"
                  f" {answer} |", flush=True)


if __name__ == "__main__":
    main()
