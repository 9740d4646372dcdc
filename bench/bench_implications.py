"""Compile time of the sparse back end on foralls of implications.

Three models, each a forall over R = 1..n of one implication per element, at about 1e4,
1e5 and 1e6 constraint rows:

  flags    x[i] >= t[i] => y[i] <= c[i]     a linear antecedent: an implication flag tied to
                                            it both ways (2 rows) and the consequent row
  binary   b[i] == 1 => y[i] <= c[i]        a 0/1 antecedent: the consequent row alone
  data     t[i] > 5 => y[i] <= c[i]         an antecedent over data: decided while compiling,
                                            the consequent posted as a plain row or not at all
  plain    y[i] <= c[i]                     the same rows without implications, for reference

Every model also has the two rows per element that the domain `in 0..10` of each variable
states; the sizes count them.

For each size, a fresh child process parses the model and its data and runs
SciPyCSCCodeGenerator(...).generate_code(); the report gives both times, the rows written,
the time per row of the lowering and the child's peak memory. A time per row that grows with
the size points at super-linear work.

    PYTHONPATH=. python bench/bench_implications.py [--sizes 1e4,1e5,1e6] [--models flags,binary,data]
"""

import argparse
import json
import os
import random
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

HEAD = """
int n = ...;
range R = 1..n;
int t[R] = ...;
float c[R] = ...;
"""

# name: (declarations, objective, forall body, rows per element)
SHAPES = {
    "flags": ("dvar int x[R] in 0..10; dvar float y[R] in 0..10;", "sum(i in R) (x[i] + y[i])",
              "x[i] >= t[i] => y[i] <= c[i]", 7),
    "binary": ("dvar boolean b[R]; dvar float y[R] in 0..10;", "sum(i in R) (y[i] - b[i])",
               "b[i] == 1 => y[i] <= c[i]", 3),
    "data": ("dvar float y[R] in 0..10;", "sum(i in R) y[i]", "t[i] > 5 => y[i] <= c[i]", 2.5),
    "plain": ("dvar float y[R] in 0..10;", "sum(i in R) y[i]", "y[i] <= c[i]", 3),
}

MODELS = {
    name: (HEAD + f"{decls}\nmaximize {objective};\nsubject to {{\n  forall(i in R) {body};\n}}\n",
           per_element)
    for name, (decls, objective, body, per_element) in SHAPES.items()
}


def data_text(n, seed=1):
    rng = random.Random(seed)
    t = [rng.randint(0, 10) for _ in range(n)]
    c = [round(rng.uniform(0, 10), 3) for _ in range(n)]
    return (f"n = {n};\n" + "t = [" + ", ".join(map(str, t)) + "];\n" +
            "c = [" + ", ".join(map(repr, c)) + "];\n")


CHILD = r"""
import json, resource, sys, time
sys.path.insert(0, ROOT)
from pemrix import opl_parser
from pemrix.matrix_lowering import SciPyCSCCodeGenerator
model, data = open(sys.argv[1]).read(), open(sys.argv[2]).read()
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t0 = time.perf_counter()
ast = opl_parser.parse_model(model)
dd = opl_parser.parse_data(data, ast)
t1 = time.perf_counter()
gen = SciPyCSCCodeGenerator(ast, dd)
gen.generate_code()
t2 = time.perf_counter()
rows = len(gen.b_ub) + len(gen.b_eq)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"parse": t1 - t0, "lower": t2 - t1, "rows": rows,
                  "columns": len(gen.var_names), "peak_mb": peak / 1024,
                  "growth_mb": (peak - base) / 1024}))
""".replace("ROOT", repr(ROOT))


def run_one(model_name, rows_target, workdir):
    text, per_element = MODELS[model_name]
    n = max(1, round(rows_target / per_element))
    mod = os.path.join(workdir, f"{model_name}_{n}.mod")
    dat = os.path.join(workdir, f"{model_name}_{n}.dat")
    with open(mod, "w") as f:
        f.write(text)
    with open(dat, "w") as f:
        f.write(data_text(n))
    out = subprocess.run([sys.executable, "-c", CHILD, mod, dat], capture_output=True, text=True,
                         check=True)
    return n, json.loads(out.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default="1e4,1e5,1e6")
    ap.add_argument("--models", default="flags,binary,data,plain")
    ap.add_argument("--workdir", default="/tmp/pemrix_bench_implications")
    args = ap.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    print("| model | n | rows | columns | parse s | lower s | lower us/row | peak MB |")
    print("|---|--:|--:|--:|--:|--:|--:|--:|")
    for name in args.models.split(","):
        for size in args.sizes.split(","):
            n, r = run_one(name, float(size), args.workdir)
            per_row = 1e6 * r["lower"] / max(r["rows"], 1)
            print(f"| {name} | {n} | {r['rows']} | {r['columns']} | {r['parse']:.2f} |"
                  f" {r['lower']:.2f} | {per_row:.2f} | {r['peak_mb']:.0f} |", flush=True)


if __name__ == "__main__":
    main()
