"""Compile time of the sparse back end on foralls of disjunctions and counted comparisons.

Each model is a forall over R = 1..n, at about 1e3, 1e4 and 1e5 elements:

  or       x[i] <= 1 || y[i] >= 2          one `||` row per element: a flag column per
                                           disjunct and the rows that tie them
  count    sum(i in R) (x[i] >= t[i]) >= 5  one counted comparison per element: an indicator
                                           column per term, all in one constraint

Every auxiliary column gets a name that no other column has; a name search that starts over
for each new column, or names that grow with the number of columns already made, show as a
time per element (and a script size per element) that grows with n.

For each size, a fresh child process parses the model and its data and runs
SciPyCSCCodeGenerator(...).generate_code(); the report gives the lowering time, the time per
element, the script's size per element and the child's peak memory.

    PYTHONPATH=. python bench/bench_disjunctions.py [--sizes 1e3,1e4,1e5] [--models or,count]
                                                    [--timeout 600]
"""

import argparse
import json
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

HEAD = """
int n = ...;
range R = 1..n;
int t[R] = ...;
dvar int x[R] in 0..10;
dvar int y[R] in 0..10;
"""

MODELS = {
    "or": HEAD + """minimize sum(i in R) (x[i] + y[i]);
subject to {
  forall(i in R) x[i] <= 1 || y[i] >= 2;
}
""",
    "count": HEAD + """minimize sum(i in R) x[i];
subject to {
  sum(i in R) (x[i] >= t[i]) >= 5;
}
""",
}


def data_text(n, seed=1):
    rng = random.Random(seed)
    t = [rng.randint(1, 10) for _ in range(n)]
    return f"n = {n};\n" + "t = [" + ", ".join(map(str, t)) + "];\n"


CHILD = r"""
import json, resource, sys, time
sys.path.insert(0, ROOT)
from pemrix import opl_parser
from pemrix.matrix_lowering import SciPyCSCCodeGenerator
model, data = open(sys.argv[1]).read(), open(sys.argv[2]).read()
t0 = time.perf_counter()
ast = opl_parser.parse_model(model)
dd = opl_parser.parse_data(data, ast)
t1 = time.perf_counter()
gen = SciPyCSCCodeGenerator(ast, dd)
code = gen.generate_code()
t2 = time.perf_counter()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"parse": t1 - t0, "lower": t2 - t1, "columns": len(gen.var_names),
                  "script_bytes": len(code), "peak_mb": peak / 1024}))
""".replace("ROOT", repr(ROOT))


def run_one(model_name, n, workdir, timeout):
    mod = os.path.join(workdir, f"{model_name}_{n}.mod")
    dat = os.path.join(workdir, f"{model_name}_{n}.dat")
    with open(mod, "w") as f:
        f.write(MODELS[model_name])
    with open(dat, "w") as f:
        f.write(data_text(n))
    try:
        out = subprocess.run([sys.executable, "-c", CHILD, mod, dat], capture_output=True,
                             text=True, check=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return json.loads(out.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default="1e3,1e4,1e5")
    ap.add_argument("--models", default="or,count")
    ap.add_argument("--timeout", type=float, default=600.0,
                    help="seconds a size may take before it is reported as timed out")
    ap.add_argument("--workdir", default="/tmp/pemrix_bench_disjunctions")
    args = ap.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    print("| model | n | columns | parse s | lower s | lower us/element | script bytes/element"
          " | peak MB |")
    print("|---|--:|--:|--:|--:|--:|--:|--:|")
    for name in args.models.split(","):
        for size in args.sizes.split(","):
            n = round(float(size))
            r = run_one(name, n, args.workdir, args.timeout)
            if r is None:
                print(f"| {name} | {n} | | | > {args.timeout:.0f} | | | |", flush=True)
                continue
            print(f"| {name} | {n} | {r['columns']} | {r['parse']:.2f} | {r['lower']:.2f} |"
                  f" {1e6 * r['lower'] / n:.1f} | {r['script_bytes'] / n:.0f} |"
                  f" {r['peak_mb']:.0f} |", flush=True)


if __name__ == "__main__":
    main()
