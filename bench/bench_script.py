"""The gurobipy script back end on growing data, and the cost of its dispatch by name.

    PYTHONPATH=. python bench/bench_script.py data [--sizes 1e4,1e5,1e6] [--run-script]
    PYTHONPATH=. python bench/bench_script.py dispatch [--declarations 20000]
    PYTHONPATH=. python bench/bench_script.py emit [--sizes 1e4,1e5,1e6] [--logic]
    PYTHONPATH=. python bench/bench_script.py memory [--arcs 100000] [--runs compile,text,solve]

`data`: a transportation model whose data section holds about n entries (the n cost values
of a 2-D parameter over two sets, written as nested lists in the .dat text, plus the two 1-D
parameters and the two sets). Each size runs in a child process of its own:
- parse: the .dat text read by the parser (not the back end's work, shown for scale);
- compile: `generate_code` of the back end (data section, declarations, solve block), with
  the objective and the rows written by a subclass that writes no line for them;
- peak MB: the child's maximum resident size at the end, and the part of it that the compile
  added over the parsed data (`ru_maxrss` before and after);
- script to model.update(): with `--run-script`, the script's own run up to and including
  `model.update()` under gurobipy, in a third process (the bundled licence builds models of
  any size; it only refuses to solve large ones).

`emit`: the objective and the constraint section of models of n model-tree nodes (foralls
with filters and dependent ranges, labels, conditionals, indexed parameters, strict rows and
disequalities, repeated), each size in a child process: `compile` is the whole
`generate_code`, `per node` that time over the node count of the tree, `lines` the script's
constraint lines. Emission is linear when `per node` stays flat as n grows. With `--logic`
the blocks hold the logical encodings instead: comparisons used as numbers in sums, counting
sums (in foralls, under sums, filtered), and implications of every encoding.

`memory`: the peak resident size of `pemrix.solve` through both back ends on one model and
its data file (a tuple network of n arcs of four fields, a 200 x 500 table and 2,000 nodes
with a weight each: about 4 MB of data at n = 100,000), each run in a child process of its
own. The model has five variables and three rows, so it solves within the size-limited
gurobipy licence; its objective and rows read every arc, table entry and weight, so the
data reach the script whole and the memory is the data literals'. Beside `solve` (the big
literals handed over as values), the script's text run as written (`compile_model`, then
the text compiled and run), and the compile alone, for scale.

`dispatch`: the declarations section of a model with many scalar parameters and variables,
written by the generator itself, by a subclass that takes nothing over (each dispatched call
then asks the override table), and by a subclass whose `_decl_dvar` is Python.
"""

import argparse
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import time

MODEL = """
{string} Plants = ...;
{string} Markets = ...;
float Supply[Plants] = ...;
float Demand[Markets] = ...;
float Cost[Plants][Markets] = ...;
dvar float+ Ship[Plants][Markets];
minimize sum(p in Plants, m in Markets) Cost[p][m] * Ship[p][m];
"""


def data_text(n):
    rows = max(1, int(math.sqrt(n)))
    cols = max(1, n // rows)
    plants = ", ".join(f'"p{i}"' for i in range(rows))
    markets = ", ".join(f'"m{j}"' for j in range(cols))
    cost = ",\n".join("[" + ", ".join(str((i * 7 + j * 3) % 97 + 1) for j in range(cols)) + "]"
                      for i in range(rows))
    return (f"Plants = {{{plants}}};\nMarkets = {{{markets}}};\n"
            f"Supply = [{', '.join('100' for _ in range(rows))}];\n"
            f"Demand = [{', '.join('10' for _ in range(cols))}];\n"
            f"Cost = [{cost}];\n"), rows * cols


def child_compile(n, out_path):
    from pemrix import opl_parser
    from pemrix.solver_script import GurobiCodeGenerator

    class Frame(GurobiCodeGenerator):
        def _generate_objective(self, objective):
            self._add_code_line("")

        def _generate_constraints(self, constraints):
            self._add_code_line("")

    text, entries = data_text(n)
    t0 = time.perf_counter()
    ast = opl_parser.parse_model(MODEL)
    data = opl_parser.parse_data(text, ast)
    t1 = time.perf_counter()
    rss0 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    script = Frame(ast, data).generate_code()
    t2 = time.perf_counter()
    rss1 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with open(out_path, "w", encoding="utf-8") as handle:
        handle.write(script[:script.index("model.update()") + len("model.update()")] + "\n")
    print(json.dumps({"entries": entries, "parse": t1 - t0, "compile": t2 - t1,
                      "peak_mb": rss1 / 1024, "compile_mb": (rss1 - rss0) / 1024,
                      "script_mb": len(script) / 2**20}))


def child_script(path):
    t0 = time.perf_counter()
    namespace = {}
    with open(path, encoding="utf-8") as handle:
        code = compile(handle.read(), path, "exec")
    exec(code, namespace)
    print(json.dumps({"script": time.perf_counter() - t0,
                      "variables": namespace["model"].NumVars}))


EMIT_HEAD = """
int n = 8;
float p[1..n] = [3, 1, 4, 1, 5, 9, 2, 6];
{string} S = {"a", "b", "c"};
dvar int x[1..n] in 0..10;
dvar float+ y[1..n];
dvar boolean b[S];
maximize x[1] + x[2] + y[3] - (n > 4 ? 1 : 0);
subject to {
"""

# One block of constraints; {k} makes each block's labels and constants its own.
EMIT_BLOCK = """
  forall(i in 1..n : i != {m}) c{k}: x[i] + 2 * y[i] <= p[i] + (i > 2 ? 1 : 0) + {k};
  forall(i in 1..n, j in i..n : j > i) x[i] + x[j] <= 2 * n + {k};
  forall(s in S : s != "b") b[s] <= 1;
  x[{m}] - y[{m}] >= -{k};
  x[1] + x[2] > -{k};
  x[{m}] != x[{m2}];
"""


# The same for the logical encodings; the head adds a counting sum to the objective.
LOGIC_HEAD = """
int n = 8;
dvar int x[1..n] in 0..10;
dvar float y[1..n] in 0..5;
dvar boolean b[1..n];
maximize sum(i in 1..n) x[i] + sum(i in 1..n : i > 2) 2 * (x[i] >= 3);
subject to {
"""

LOGIC_BLOCK = """
  forall(i in 1..n) b[i] == (x[i] >= {m});
  forall(j in 1..2) sum(i in 1..n) (x[i] == j + {k}) <= {m};
  sum(i in 1..n) i * sum(j in i..n) (x[j] >= {m}) >= {k};
  forall(i in 1..n : i != {m}) x[i] >= {m} => y[i] <= 2;
  forall(i in 1..n) b[i] == 1 => x[i] <= {m2};
  (x[{m}] >= 2 && b[{m2}]) || y[{m}] == 1 => x[{m2}] != {k};
"""


def emit_model(target_nodes, head=EMIT_HEAD, block=EMIT_BLOCK):
    from pemrix import opl_parser

    def count(v):
        if isinstance(v, dict):
            return 1 + sum(count(x) for x in v.values())
        if isinstance(v, list):
            return sum(count(x) for x in v)
        return 0

    one = opl_parser.parse_model(head + block.format(k=1, m=2, m2=3) + "}")
    per_block = count(one["constraints"])
    blocks = max(1, target_nodes // per_block)
    text = head + "".join(block.format(k=k, m=k % 8 + 1, m2=(k + 1) % 8 + 1)
                          for k in range(blocks)) + "}"
    ast = opl_parser.parse_model(text)
    return ast, count(ast)


def child_emit(n, logic=False):
    from pemrix import opl_parser
    from pemrix.solver_script import GurobiCodeGenerator

    ast, nodes = emit_model(n, LOGIC_HEAD, LOGIC_BLOCK) if logic else emit_model(n)
    data = opl_parser.parse_data("", ast)
    t0 = time.perf_counter()
    script = GurobiCodeGenerator(ast, data).generate_code()
    t1 = time.perf_counter()
    lines = script.count("model.addConstr(")
    print(json.dumps({"nodes": nodes, "compile": t1 - t0, "lines": lines,
                      "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))


def bench_emit(sizes, logic=False):
    print("| nodes | compile s | per node us | constraint lines | peak MB |")
    print("|--:|--:|--:|--:|--:|")
    for n in sizes:
        r = run_child(["--child-emit", str(n)] + (["logic"] if logic else []))
        print(f"| {r['nodes']} | {r['compile']:.3f} | {r['compile'] / r['nodes'] * 1e6:.2f} | "
              f"{r['lines']} | {r['peak_mb']:.0f} |")


def run_child(args):
    proc = subprocess.run([sys.executable, __file__, *args], capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit(proc.stderr)
    return json.loads(proc.stdout.strip().splitlines()[-1])


def bench_data(sizes, run_script):
    print("| entries | parse s | compile s | peak MB | compile MB | script MB | "
          "script to model.update() s |")
    print("|--:|--:|--:|--:|--:|--:|--:|")
    for n in sizes:
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "script.py")
            r = run_child(["--child-compile", str(n), path])
            script = run_child(["--child-script", path])["script"] if run_script else None
        shown = f"{script:.2f}" if script is not None else "-"
        print(f"| {r['entries']} | {r['parse']:.2f} | {r['compile']:.2f} | {r['peak_mb']:.0f} | "
              f"{r['compile_mb']:.0f} | {r['script_mb']:.1f} | {shown} |")


MEMORY_MODEL = """
tuple Arc { string src; string dst; float cost; int cap; }
{Arc} Arcs = ...;
{string} Nodes = ...;
float Table[1..200][1..500] = ...;
float Weight[Nodes] = ...;
dvar float+ x[1..5];
minimize sum(a in Arcs) a.cost * x[1] + sum(i in 1..200, j in 1..500) Table[i][j] * x[2]
       + sum(n in Nodes) Weight[n] * x[3] + x[4] + x[5];
subject to {
  x[1] + x[2] + x[3] >= 1;
  sum(a in Arcs) a.cap * x[4] >= 10;
  x[5] >= 1;
}
"""


def memory_data(arcs, nodes=2000):
    names = [f"node{i}" for i in range(nodes)]
    arc_text = ",\n".join(
        f'<"{names[k % nodes]}", "{names[(k * 7 + 1) % nodes]}", {(k * 13) % 997 / 10}, '
        f"{k % 50 + 1}>" for k in range(arcs))
    table = ",\n".join("[" + ", ".join(str((i * 31 + j * 17) % 89 + 1) for j in range(500)) + "]"
                        for i in range(200))
    return (f"Arcs = {{{arc_text}}};\n"
            f"Nodes = {{{', '.join(f'{chr(34)}{n}{chr(34)}' for n in names)}}};\n"
            f"Table = [{table}];\n"
            f"Weight = [{', '.join(str(i % 23 + 1) for i in range(nodes))}];\n")


# How a child runs the model: the back end, and what it does with it.
MEMORY_RUNS = {
    "compile": "the script written (`compile_model`)",
    "text": "the script's text compiled and run",
    "solve": "`pemrix.solve`: the big literals handed over",
}


def child_memory(how, solver, mod, dat):
    import contextlib
    import io

    import pemrix
    from pemrix._back_ends import back_end
    from pemrix._script_runner import read_text, run_script
    from pemrix.pemrix_core import OPLCompiler

    t0 = time.perf_counter()
    result = None
    with contextlib.redirect_stdout(io.StringIO()):
        if how == "solve":
            result = pemrix.solve(mod, dat, solver=solver)
        else:
            code = OPLCompiler().compile_model(read_text(mod), read_text(dat), solver=solver)[1]
            if how == "text":
                result = run_script(code, back_end(solver), mod)
    seconds = time.perf_counter() - t0
    print(json.dumps({"seconds": seconds,
                      "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
                      "status": result and result.get("status"),
                      "objective": result and result.get("objective_value")}))


def bench_memory(arcs, runs):
    with tempfile.TemporaryDirectory() as tmp:
        mod = os.path.join(tmp, "network.mod")
        dat = os.path.join(tmp, "network.dat")
        with open(mod, "w", encoding="utf-8") as handle:
            handle.write(MEMORY_MODEL)
        with open(dat, "w", encoding="utf-8") as handle:
            handle.write(memory_data(arcs))
        print(f"{arcs} arcs, data file {os.path.getsize(dat) / 2**20:.1f} MB")
        print("| what | sparse back end: peak MB | s | script back end: peak MB | s | "
              "script ÷ sparse |")
        print("|---|--:|--:|--:|--:|--:|")
        for how in runs:
            what = MEMORY_RUNS[how]
            r = {solver: run_child(["--child-memory", how, solver, mod, dat])
                 for solver in ("scipy", "gurobi")}
            sparse, script = r["scipy"], r["gurobi"]
            if how != "compile" and (sparse["status"], round(sparse["objective"], 6)) != (
                    script["status"], round(script["objective"], 6)):
                raise SystemExit(f"the back ends disagree: {sparse} {script}")
            print(f"| {what} | {sparse['peak_mb']:.0f} | {sparse['seconds']:.2f} | "
                  f"{script['peak_mb']:.0f} | {script['seconds']:.2f} | "
                  f"{script['peak_mb'] / sparse['peak_mb']:.2f} |")


def bench_dispatch(count, repeats=5):
    from pemrix.solver_script import GurobiCodeGenerator

    class Inherits(GurobiCodeGenerator):
        pass

    class PythonDvar(GurobiCodeGenerator):
        def _decl_dvar(self, decl):
            super()._decl_dvar(decl)

    decls = []
    for i in range(count // 2):
        decls.append({"type": "parameter_inline", "name": f"p{i}", "value": i})
        decls.append({"type": "dvar", "name": f"x{i}", "var_type": "float+"})
    ast = {"declarations": decls, "objective": None, "constraints": []}
    print(f"{len(decls)} declarations, best of {repeats}:")
    for cls in (GurobiCodeGenerator, Inherits, PythonDvar):
        best = math.inf
        for _ in range(repeats):
            gen = cls(ast)
            t0 = time.perf_counter()
            gen._generate_declarations(decls)
            best = min(best, time.perf_counter() - t0)
        print(f"  {cls.__name__:20} {best * 1e3:8.1f} ms  {best / len(decls) * 1e9:7.0f} ns each")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child-compile":
        return child_compile(int(float(sys.argv[2])), sys.argv[3])
    if len(sys.argv) > 1 and sys.argv[1] == "--child-script":
        return child_script(sys.argv[2])
    if len(sys.argv) > 1 and sys.argv[1] == "--child-memory":
        return child_memory(*sys.argv[2:6])
    if len(sys.argv) > 1 and sys.argv[1] == "--child-emit":
        return child_emit(int(float(sys.argv[2])), sys.argv[3:] == ["logic"])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="what", required=True)
    data = sub.add_parser("data")
    data.add_argument("--sizes", default="1e4,1e5,1e6")
    data.add_argument("--run-script", action="store_true")
    dispatch = sub.add_parser("dispatch")
    dispatch.add_argument("--declarations", type=int, default=20000)
    emit = sub.add_parser("emit")
    emit.add_argument("--sizes", default="1e4,1e5,1e6")
    emit.add_argument("--logic", action="store_true")
    memory = sub.add_parser("memory")
    memory.add_argument("--arcs", type=int, default=100_000)
    memory.add_argument("--runs", default=",".join(MEMORY_RUNS),
                        help="which of compile, text, solve to run")
    args = parser.parse_args()
    if args.what == "data":
        bench_data([int(float(s)) for s in args.sizes.split(",")], args.run_script)
    elif args.what == "memory":
        bench_memory(args.arcs, args.runs.split(","))
    elif args.what == "emit":
        bench_emit([int(float(s)) for s in args.sizes.split(",")], args.logic)
    else:
        bench_dispatch(args.declarations)


if __name__ == "__main__":
    main()
