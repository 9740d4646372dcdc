"""pemrix side by side with glpsol and PyOptInterface on the same instances, in one run.

For each model and size, `instances.write_instance` writes the instance as OPL, MathProg and
JSON (for PyOptInterface); then each tool runs as its own process, timed from start to exit,
with its peak resident memory taken from the kernel's account of that process:

  glpsol       glpsol --check --wlp: MathProg translation and LP file, no solve
  POI build    PyOptInterface building the model in HiGHS (poi_build.py, no solve)
  compile      pemrix solve MODEL DATA --out py --out-file SCRIPT (parse, lower, write)
  solve        pemrix solve MODEL DATA --out-file RESULT.json: compile and run, end to end
  HiGHS        HiGHS's own solve of the model, timed inside poi_build.py --solve around
               optimize(); "compile + HiGHS" is what a solve could cost at best
  POI+HiGHS    poi_build.py --solve as a whole process: build and solve

With --callgrind, `generate_code` of each model at the smallest size also runs under
valgrind's callgrind, which counts its instructions (steady across runs, unlike times).

With --gurobi, two more columns for the gurobipy back end, taking turns with the others:

  gurobipy compile  pemrix solve MODEL DATA --solver gurobi --out py (parse, lower, write)
  + build           pemrix solve MODEL DATA --solver gurobi: the compile, then the script run
                    with its big literals handed over (data, groups, variables, objective,
                    rows) up to Gurobi's own refusal to solve a model past its size-limited
                    licence, which comes at the solve; a model within the licence is solved

    PYTHONPATH=. python bench/bench_peers.py [--sizes 1e4,1e5,1e6,4e6]
        [--models transport,pmedian,prodplan] [--poi-python /work/poi-venv/bin/python]
        [--timeout 900] [--mem-limit-gb 12] [--no-solve] [--callgrind] [--keep DIR]
        [--repeat N] [--solve-repeat N] [--gurobi]

With --repeat N, glpsol, the POI build and the compile take turns N times and each keeps its
fastest run: on a machine whose neighbours move times by a tenth of a second, the fastest of
several runs is the steadier measure of a short process. With --solve-repeat N, `pemrix
solve` and POI+HiGHS take turns N times in the same way.

Every child runs under an address-space limit (--mem-limit-gb), so an instance too large
for the machine fails alone instead of taking the machine's memory.
"""

import argparse
import compileall
import json
import math
import glob
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import instances  # noqa: E402


def run_measured(cmd, timeout, mem_limit, env=None, err_path=None):
    """Seconds, peak resident MB (from wait4: this child's own), exit code and stdout; its
    standard error goes to `err_path` where one is given."""

    def limit():
        if mem_limit:
            resource.setrlimit(resource.RLIMIT_AS, (mem_limit, mem_limit))

    out_file = tempfile.TemporaryFile(mode="w+")
    err = open(err_path, "w") if err_path else subprocess.DEVNULL
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=out_file, stderr=err, env=env, preexec_fn=limit)
    if err_path:
        err.close()
    deadline = t0 + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.perf_counter() > deadline:
            proc.kill()
            os.wait4(proc.pid, 0)
            proc.returncode = -9
            return {"s": time.perf_counter() - t0, "mb": None, "rc": "timeout", "out": ""}
        time.sleep(0.001)  # a tenth of a second is a whole compile at 1e5
    seconds = time.perf_counter() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    out_file.seek(0)
    return {"s": seconds, "mb": usage.ru_maxrss / 1024.0, "rc": proc.returncode,
            "out": out_file.read()}


def fastest(runs):
    """The fastest of repeated runs of one command, or the first that failed."""
    failed = [r for r in runs if r["rc"] != 0]
    return failed[0] if failed else min(runs, key=lambda r: r["s"])


def last_json(text):
    for line in reversed(text.strip().splitlines()):
        try:
            return json.loads(line)
        except ValueError:
            continue
    return {}


def matrix_nnz(script_path):
    """Nonzeros of the compiled script's two matrices."""
    from bench_compile import count_items

    nnz = 0
    with open(script_path, encoding="utf-8") as handle:
        for line in handle:
            if line.startswith(("A_eq_data = ", "A_ub_data = ")):
                nnz += count_items(line)
    return nnz


def callgrind_generate_code(model, nnz, folder):
    """Instructions of generate_code for one instance, counted by callgrind."""
    paths = instances.write_instance(model, nnz, folder)
    code = (
        "import sys; sys.path.insert(0, %r)\n"
        "from pemrix import opl_parser\n"
        "from pemrix.matrix_lowering import SciPyCSCCodeGenerator\n"
        "ast = opl_parser.parse_model(open(%r).read())\n"
        "data = opl_parser.parse_data(open(%r).read(), ast)\n"
        "g = SciPyCSCCodeGenerator(ast, data)\n"
        "g.generate_code()\n" % (ROOT, paths["opl_mod"], paths["opl_dat"]))
    out = os.path.join(folder, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                    "--toggle-collect=*generate_code*", sys.executable, "-c", code],
                   check=True, capture_output=True)
    with open(out, encoding="utf-8") as handle:
        for line in handle:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    return None


# What `pemrix solve --solver gurobi` prints where the licence refuses to solve the model it
# built: the build is over.
LICENCE_LIMIT = "Model too large for size-limited license"


def gurobi_built(run, folder):
    """The run of `pemrix solve --solver gurobi`, its refusal by the licence counted as done."""
    with open(os.path.join(folder, "gurobi.err"), encoding="utf-8", errors="replace") as handle:
        if run["rc"] == 1 and LICENCE_LIMIT in handle.read():
            run["rc"] = 0
    return run


def fmt(x, digits=2):
    return "-" if x is None else f"{x:.{digits}f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1e4,1e5,1e6,4e6")
    ap.add_argument("--models", default="transport,pmedian,prodplan")
    ap.add_argument("--poi-python", default="/work/poi-venv/bin/python")
    ap.add_argument("--timeout", type=float, default=900.0)
    ap.add_argument("--mem-limit-gb", type=float, default=12.0)
    ap.add_argument("--no-solve", action="store_true")
    ap.add_argument("--solve-repeat", type=int, default=1,
                    help="pemrix solve and POI+HiGHS take turns N times; each keeps its fastest")
    ap.add_argument("--repeat", type=int, default=1,
                    help="run glpsol, the POI build and the compile this many times, in turn, "
                         "and keep the fastest of each")
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--glpsol-upto", type=float, default=None,
                    help="run glpsol only up to this many nonzeros (it scans filtered sums)")
    ap.add_argument("--gurobi", action="store_true",
                    help="also time the gurobipy compile and the script's build of the model")
    ap.add_argument("--keep", default=None, help="keep instances and scripts in this folder")
    a = ap.parse_args()

    # The package's bytecode, as an installed package has it: without it every process
    # compiles the modules from source again (PYTHONDONTWRITEBYTECODE keeps it from being
    # written on the way), which is no part of what a user's compile costs.
    compileall.compile_dir(os.path.join(ROOT, "pemrix"), quiet=1)
    # A checkout built in place (tools/dev_build.sh) holds its compiled modules beside the
    # sources and runs from them; one installed with pip holds none, and its sources must not
    # shadow the installed package.
    in_place = bool(glob.glob(os.path.join(ROOT, "pemrix", "*.so")))
    env = dict(os.environ, PYTHONPATH=ROOT + os.pathsep + os.environ.get("PYTHONPATH", "")) \
        if in_place else dict(os.environ)
    mem = int(a.mem_limit_gb * 2**30)
    work = a.keep or tempfile.mkdtemp(prefix="pemrix-bench-")
    # The `pemrix` command as the installed console script runs it (no runpy of `-m`).
    pemrix = [sys.executable, "-c", "import sys; from pemrix._entry_point import main; "
              "sys.argv[0] = 'pemrix'; sys.exit(main())", "solve"]
    poi = [a.poi_python, os.path.join(HERE, "poi_build.py")]
    started = time.perf_counter()

    print("Times in seconds, whole processes; memory is the peak resident size in MB.\n")
    print("| model | nnz | glpsol | POI build | compile | compile ÷ glpsol | compile MB "
          "| glpsol MB | solve | HiGHS | solve ÷ (compile + HiGHS) | solve MB | POI+HiGHS "
          "| POI+HiGHS MB | objective (pemrix / POI) |"
          + (" gurobipy compile | + build | + build MB |" if a.gurobi else ""))
    print("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|"
          + ("--:|--:|--:|" if a.gurobi else ""))
    versus_poi = {}  # size: pemrix solve ÷ POI+HiGHS per model
    for model in a.models.split(","):
        for size in a.sizes.split(","):
            nnz = int(float(size))
            folder = os.path.join(work, f"{model}_{nnz}")
            p = instances.write_instance(model, nnz, folder)
            script = os.path.join(folder, f"{model}.scipy.py")
            result = os.path.join(folder, "result.json")
            # The three translations take turns, --repeat times; each keeps its fastest run
            # (a failed run stands for all of them).
            runs = {"glp": [], "build": [], "comp": [], "gcomp": [], "gbuild": []}
            gscript = os.path.join(folder, f"{model}.gurobi.py")
            for _ in range(a.repeat):
                if a.gurobi:
                    runs["gcomp"].append(run_measured(
                        pemrix + [p["opl_mod"], p["opl_dat"], "--solver", "gurobi", "--out", "py",
                                  "--out-file", gscript], a.timeout, mem, env))
                    runs["gbuild"].append(gurobi_built(run_measured(
                        pemrix + [p["opl_mod"], p["opl_dat"], "--solver", "gurobi", "--out-file",
                                  os.path.join(folder, "gurobi.json")], a.timeout, mem, env,
                        os.path.join(folder, "gurobi.err")), folder))
                if a.glpsol_upto is None or nnz <= a.glpsol_upto:
                    runs["glp"].append(run_measured(
                        ["glpsol", "--check", "--wlp", os.path.join(folder, "glpk.lp"),
                         "-m", p["glpk_mod"], "-d", p["glpk_dat"]], a.timeout, mem))
                runs["build"].append(run_measured(poi + [p["json"]], a.timeout, mem))
                runs["comp"].append(run_measured(pemrix + [p["opl_mod"], p["opl_dat"], "--out",
                                                           "py", "--out-file", script],
                                                 a.timeout, mem, env))
            glp, build, comp = (fastest(runs[k]) if runs[k] else None
                                for k in ("glp", "build", "comp"))
            found = matrix_nnz(script) if comp["rc"] == 0 else None
            row = {"glp": glp, "build": build, "comp": comp}
            if not a.no_solve:
                # The two solves take turns as well, --solve-repeat times (a solve runs for
                # seconds, and HiGHS's own time moves between runs); each keeps its fastest.
                solves = {"solve": [], "poi": []}
                for _ in range(a.solve_repeat):
                    solves["solve"].append(run_measured(
                        pemrix + [p["opl_mod"], p["opl_dat"], "--out-file", result], a.timeout,
                        mem, env))
                    solves["poi"].append(run_measured(poi + [p["json"], "--solve"], a.timeout,
                                                      mem))
                row["solve"], row["poi"] = fastest(solves["solve"]), fastest(solves["poi"])

            def secs(r):
                return r["s"] if r and r["rc"] == 0 else None

            def mb(r):
                return r["mb"] if r and r["rc"] == 0 else None

            def note(r):
                if r is None:
                    return "-"
                return fmt(r["s"]) if r["rc"] == 0 else f"{r['rc']} after {r['s']:.0f}"

            ratio = (secs(comp) / secs(glp)) if secs(comp) and secs(glp) else None
            solve_cell = highs = over = poi_cell = poi_mb = objective = "-"
            solve_mb = "-"
            if not a.no_solve:
                s, poi_run = row["solve"], row["poi"]
                solve_cell, solve_mb = note(s), fmt(mb(s), 0)
                poi_cell, poi_mb = note(poi_run), fmt(mb(poi_run), 0)
                pj = last_json(poi_run["out"]) if poi_run["rc"] == 0 else {}
                highs_s = pj.get("solve_s")
                highs = fmt(highs_s)
                if secs(s) and secs(comp) and highs_s is not None:
                    over = fmt(secs(s) / (secs(comp) + highs_s))
                if secs(s) and secs(poi_run):
                    versus_poi.setdefault(size, []).append(secs(s) / secs(poi_run))
                ours = None
                if s["rc"] == 0:
                    with open(result, encoding="utf-8") as handle:
                        ours = json.load(handle).get("objective_value")
                objective = f"{ours} / {pj.get('objective')}"
            print(f"| {model} | {found if found is not None else '~' + str(nnz)} | {note(glp)} "
                  f"| {note(build)} | {note(comp)} | {fmt(ratio)} | {fmt(mb(comp), 0)} "
                  f"| {fmt(mb(glp), 0)} | {solve_cell} | {highs} | {over} | {solve_mb} "
                  f"| {poi_cell} | {poi_mb} | {objective} |"
                  + (f" {note(fastest(runs['gcomp']))} "
                     f"| {note(fastest(runs['gbuild'])) if runs['gbuild'] else '-'} "
                     f"| {fmt(mb(fastest(runs['gbuild'])), 0) if runs['gbuild'] else '-'} |"
                     if a.gurobi else ""), flush=True)
            if not a.keep:
                shutil.rmtree(folder, ignore_errors=True)

    for size, ratios in versus_poi.items():
        mean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"\npemrix solve ÷ (POI+HiGHS) at {size}: "
              + ", ".join(fmt(r) for r in ratios) + f"; geometric mean {fmt(mean)}")

    if a.callgrind:
        print("\n| model | nnz | generate_code instructions | per nonzero |")
        print("|---|--:|--:|--:|")
        smallest = int(float(a.sizes.split(",")[0]))
        for model in a.models.split(","):
            folder = os.path.join(work, f"callgrind_{model}")
            count = callgrind_generate_code(model, smallest, folder)
            script = os.path.join(folder, "cg.py")
            paths = instances.write_instance(model, smallest, folder)
            subprocess.run(pemrix + [paths["opl_mod"], paths["opl_dat"], "--out", "py",
                                     "--out-file", script], env=env, check=True)
            found = matrix_nnz(script)
            print(f"| {model} | {found} | {count:,} | {count / found:,.0f} |", flush=True)
            if not a.keep:
                shutil.rmtree(folder, ignore_errors=True)
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    print(f"\nbench run time: {time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
