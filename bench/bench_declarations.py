"""Compile time of many scalar declarations or many one-line rows, both back ends side by side.

Two shapes, each at growing sizes N, written to a .mod file and compiled by the `pemrix`
command as a user runs it, one process per compile, timed from start to exit:

  declarations  N lines `float p17 = 17;`, then `dvar float+ x; minimize x;`
  rows          `dvar float+ x; minimize x;` and N rows `x >= 17;` in one subject to
  arrays        N lines `dvar float+ x17[1..2];`, then `minimize x0[1];`

    pemrix solve MODEL --solver gurobi --out py --out-file SCRIPT    (the script back end)
    pemrix solve MODEL --solver highs --out py --out-file SCRIPT     (the sparse back end)

Every stage of both back ends must be linear in N: the column "x time for x N" compares each
size with the one before it (4 times the lines may cost at most 6 times the time), and
"gurobi / highs" compares the back ends at one size. With --repeat N the two compiles take
turns N times and each keeps its fastest run; a compile past --timeout is shown as killed,
and that back end is not run at the larger sizes of the shape.
--root times the checkout at that path instead of this one (its built modules in pemrix/).

    PYTHONPATH=. python bench/bench_declarations.py [--sizes 5e3,2e4,5e4,2e5]
        [--shapes declarations,rows,arrays] [--repeat 3] [--timeout 120] [--root PATH]
"""

import argparse
import compileall
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def declarations_model(n):
    return "".join(f"float p{i} = {i};\n" for i in range(n)) + "dvar float+ x;\nminimize x;\n"


def rows_model(n):
    rows = "".join(f"  x >= {i};\n" for i in range(n))
    return "dvar float+ x;\nminimize x;\nsubject to {\n" + rows + "}\n"


def arrays_model(n):
    return "".join(f"dvar float+ x{i}[1..2];\n" for i in range(n)) + "minimize x0[1];\n"


SHAPES = {"declarations": declarations_model, "rows": rows_model, "arrays": arrays_model}
SOLVERS = ("gurobi", "highs")


def compile_once(cmd, env, timeout, cwd):
    """Seconds from start to exit, or a note of why there are none."""
    start = time.perf_counter()
    try:
        # Run outside any checkout: `python -c` looks in its working folder first.
        proc = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout,
                              cwd=cwd)
    except subprocess.TimeoutExpired:
        return None, f"killed at {timeout:g} s"
    if proc.returncode != 0:
        tail = (proc.stderr.strip().splitlines() or ["?"])[-1]
        return None, f"exit {proc.returncode}: {tail[:60]}"
    return time.perf_counter() - start, None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default="5e3,2e4,5e4,2e5")
    ap.add_argument("--shapes", default="declarations,rows,arrays")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--root", default=ROOT)
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    sizes = [int(float(s)) for s in a.sizes.split(",")]
    # The package's bytecode, as an installed package has it.
    compileall.compile_dir(os.path.join(root, "pemrix"), quiet=1)
    env = dict(os.environ, PYTHONPATH=root)
    pemrix = [sys.executable, "-c", "import sys; from pemrix._entry_point import main; "
              "sys.argv[0] = 'pemrix'; sys.exit(main())", "solve"]
    work = tempfile.mkdtemp(prefix="pemrix-bench-decl-")
    found = subprocess.run([sys.executable, "-c", "import pemrix; print(pemrix.__file__)"],
                           env=env, cwd=work, capture_output=True, text=True).stdout.strip()
    print(f"pemrix from: {found}; load average at start: {os.getloadavg()}")
    print("| shape | N | model MB | gurobi s | highs s | gurobi / highs |"
          " x time for x N (gurobi) | x time for x N (highs) |")
    print("|---|--:|--:|--:|--:|--:|--:|--:|")
    for shape in a.shapes.split(","):
        before = None
        stopped = {}  # a back end killed at one size is not run at the larger ones
        for n in sizes:
            model = os.path.join(work, f"{shape}_{n}.mod")
            with open(model, "w", encoding="utf-8") as handle:
                handle.write(SHAPES[shape](n))
            best = {s: None for s in SOLVERS}
            notes = {s: stopped.get(s) for s in SOLVERS}
            for _ in range(a.repeat):
                for solver in SOLVERS:
                    if notes[solver]:
                        continue
                    out = os.path.join(work, f"{shape}_{n}_{solver}.py")
                    secs, note = compile_once(
                        pemrix + [model, "--solver", solver, "--out", "py", "--out-file", out],
                        env, a.timeout, work)
                    if secs is None:
                        notes[solver] = note
                        if note.startswith("killed"):
                            stopped[solver] = "not run (" + note + " below)"
                    elif best[solver] is None or secs < best[solver]:
                        best[solver] = secs
            shown = {s: f"{best[s]:.2f}" if notes[s] is None else notes[s] for s in SOLVERS}
            ratio = ("-" if None in best.values() or any(notes.values())
                     else f"{best['gurobi'] / best['highs']:.2f}")

            def growth(solver):
                if before is None or before[1][solver] is None or best[solver] is None \
                        or notes[solver]:
                    return "-"
                return f"{best[solver] / before[1][solver]:.2f} for {n / before[0]:.1f}"
            mb = os.path.getsize(model) / 2**20
            print(f"| {shape} | {n} | {mb:.1f} | {shown['gurobi']} | {shown['highs']} | {ratio} |"
                  f" {growth('gurobi')} | {growth('highs')} |", flush=True)
            before = (n, {s: None if notes[s] else best[s] for s in SOLVERS})


if __name__ == "__main__":
    main()
