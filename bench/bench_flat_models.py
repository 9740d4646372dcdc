"""Compile time of models written out line by line, through both back ends.

Two families, each at growing sizes N, compiled in a fresh child process per size:

  declarations  N scalar variables, each declared on its own line with its own bounds
                (`dvar float+ x17 in 0..4;`), a constraint on each pair, an objective over
                the first hundred
  constraints   one array of N variables and N constraints written one by one
                (`c17: 3 * x[17] + x[18] - 2 * x[19] <= 41;`), every other one labelled

and three of N rows made by one forall each, which compare the cost of a row on a single
column with that of a row on two:

  single-rows   `forall(i in I) x[i] <= 5;` (a bound the rows state, beside its row)
  pair-rows     `forall(i in I) x[i] + y[i] <= 5;`
  bounded       `dvar float+ x[1..N] in 0..1;`, whose bounds become rows of one column
  data-rows     `forall(i in I) x[i] <= u[i];` with u in the data (a bound the walk before
                the columns narrows, through the data, and no recorded bound)

For each it reports the parse, the back end's construction from the tree and data
(`lower`), and the writing of the script (`generate`: `_generate_code_parts` for the
sparse back end, as `pemrix solve` calls it, `generate_code` for the script back end), in
seconds and in microseconds per line of the model. Every stage must stay linear: a time
per line that grows with N points at a quadratic corner.

    PYTHONPATH=. python bench/bench_flat_models.py [--sizes 1e4,2e4,4e4,1e5]
        [--families declarations,constraints] [--solvers scipy,gurobi] [--timeout 600]
    PYTHONPATH=. python bench/bench_flat_models.py --sizes 1e5,1e6 --solvers scipy
        --families single-rows,pair-rows,bounded,data-rows
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def declarations_model(n):
    lines = [f"dvar float+ x{i} in 0..{i % 7 + 1};" for i in range(n)]
    lines.append("maximize " + " + ".join(f"x{i}" for i in range(min(n, 100))) + ";")
    lines.append("subject to {")
    lines += [f"  x{i} + x{i + 1} <= {i % 5 + 3};" for i in range(0, n - 1, 2)]
    lines.append("}")
    return "\n".join(lines) + "\n"


def constraints_model(n):
    lines = [f"dvar float+ x[1..{n + 2}] in 0..10;",
             "maximize " + " + ".join(f"x[{i}]" for i in range(1, min(n, 100) + 1)) + ";",
             "subject to {"]
    for i in range(1, n + 1):
        label = f"c{i}: " if i % 2 else ""
        lines.append(f"  {label}{i % 4 + 1} * x[{i}] + x[{i + 1}] - 2 * x[{i + 2}] <= {i % 50 + 1};")
    lines.append("}")
    return "\n".join(lines) + "\n"


def forall_rows_model(row):
    def model(n):
        return (f"range I = 1..{n};\ndvar float+ x[I];\ndvar float+ y[I];\n"
                f"maximize sum(i in I) (x[i] + y[i]);\nsubject to {{\n  {row}\n}}\n")
    return model


def data_rows_model(n):
    model = forall_rows_model("forall(i in I) x[i] <= u[i];")(n).replace(
        "dvar float+ x[I];", "float u[I] = ...;\ndvar float+ x[I];")
    return model, "u = [" + ", ".join(f"{i % 7 + 0.5}" for i in range(n)) + "];\n"


def bounded_model(n):
    return f"dvar float+ x[1..{n}] in 0..1;\nmaximize sum(i in 1..{n}) x[i];\n"


FAMILIES = {"declarations": declarations_model, "constraints": constraints_model,
            "single-rows": forall_rows_model("forall(i in I) x[i] <= 5;"),
            "pair-rows": forall_rows_model("forall(i in I) x[i] + y[i] <= 5;"),
            "bounded": bounded_model, "data-rows": data_rows_model}

CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
from pemrix import opl_parser
from pemrix.pemrix_core import _generator_class
text, data_text = json.loads(sys.stdin.read())
solver = sys.argv[2]
t0 = time.perf_counter()
ast = opl_parser.parse_model(text)
data = opl_parser.parse_data(data_text, ast)
t1 = time.perf_counter()
gen = _generator_class(solver)(ast, data)
t2 = time.perf_counter()
make = getattr(gen, "_generate_code_parts", None)
out = make() if make is not None else gen.generate_code()
t3 = time.perf_counter()
print(json.dumps({"parse": t1 - t0, "lower": t2 - t1, "generate": t3 - t2}))
"""


def run(text, solver, timeout):
    start = time.perf_counter()
    try:
        model, data = text if isinstance(text, tuple) else (text, "")
        proc = subprocess.run([sys.executable, "-c", CHILD, ROOT, solver],
                              input=json.dumps([model, data]),
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, f"killed after {timeout} s"
    if proc.returncode != 0:
        return None, proc.stderr.strip().splitlines()[-1][:100]
    return json.loads(proc.stdout), round(time.perf_counter() - start, 2)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default="1e4,2e4,4e4,1e5")
    ap.add_argument("--families", default="declarations,constraints")
    ap.add_argument("--solvers", default="scipy,gurobi")
    ap.add_argument("--timeout", type=float, default=600)
    args = ap.parse_args()
    sizes = [int(float(s)) for s in args.sizes.split(",")]
    print(f"load: {os.getloadavg()}")
    print("| family | solver | N | parse s | lower s | generate s | us per line (parse / lower"
          " / generate) | process s |")
    print("|---|---|--:|--:|--:|--:|---|--:|")
    for family in args.families.split(","):
        for solver in args.solvers.split(","):
            for n in sizes:
                text = FAMILIES[family](n)
                times, wall = run(text, solver, args.timeout)
                if times is None:
                    print(f"| {family} | {solver} | {n} | - | - | - | {wall} | - |", flush=True)
                    continue
                per = " / ".join(f"{times[k] / n * 1e6:.1f}" for k in ("parse", "lower", "generate"))
                print(f"| {family} | {solver} | {n} | {times['parse']:.3f} | {times['lower']:.3f} |"
                      f" {times['generate']:.3f} | {per} | {wall} |", flush=True)


if __name__ == "__main__":
    main()
