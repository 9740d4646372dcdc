"""Two builds' data stage side by side: the phases that read a `.dat` file, timed inside a
fresh process per run, the builds taking turns, the fastest of each kept.

The phases, as `OPLCompiler._lower` and the generators run them: `parse_data_native`
(the parse and its checks, the data kept as Values; `parse_data_with_lines`, which makes the
data dictionary, on a build without it), each back end's constructor (the data taken over,
or the dictionary read into its values) and its data section (`_generate_data_declarations`: the
data checked against the declarations and put in the forms both back ends read). One
process per run times all of them in that order, so that the parse meets fresh pages as it
does in `pemrix solve`; `stage` is their sum for the sparse back end, as it compiles. The
instances are those of `instances.py`; each build is a folder that holds a `pemrix`
package with its extension modules (`.` for a checkout after `tools/dev_build.sh`).

    python bench/bench_dat_phases.py --before /tmp/old --after /tmp/new \\
        [--sizes 2e5,1e6,2e6] [--models mincost,setcover] [--repeat 5]
"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import instances  # noqa: E402

# Run in the child, with the build's folder first on sys.path.
CHILD = r"""
import json, sys, time
from pemrix import opl_parser
from pemrix.opl_parser import parse_data_with_lines, parse_model
# The data as the compiler hands it over: kept native where the build can, else the dictionary.
parse_data = getattr(opl_parser, "parse_data_native", parse_data_with_lines)
from pemrix.matrix_lowering import SciPyCSCCodeGenerator
from pemrix.solver_script import GurobiCodeGenerator
mod, dat = (open(p, encoding="utf-8").read() for p in sys.argv[1:3])
ast = parse_model(mod)
took = {}
t = time.perf_counter()
data, lines = parse_data(dat, ast)
took["parse"] = time.perf_counter() - t
for key, cls in (("sparse", SciPyCSCCodeGenerator), ("gurobipy", GurobiCodeGenerator)):
    t = time.perf_counter()
    gen = cls(ast, data)
    gen._set_data_lines(lines)
    took[key + " reads"] = time.perf_counter() - t
    t = time.perf_counter()
    gen._generate_data_declarations(gen.data_dict)
    took[key + " section"] = time.perf_counter() - t
    del gen
took["stage"] = took["parse"] + took["sparse reads"] + took["sparse section"]
print(json.dumps(took))
"""

PHASES = ("parse", "sparse reads", "sparse section", "gurobipy reads", "gurobipy section",
          "stage")


def run_once(root, mod, dat):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(root))
    proc = subprocess.run([sys.executable, "-c", CHILD, mod, dat], env=env, check=True,
                          capture_output=True, text=True, cwd=tempfile.gettempdir())
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--before", required=True)
    ap.add_argument("--after", required=True)
    ap.add_argument("--sizes", default="2e5,1e6,2e6")
    ap.add_argument("--models", default="mincost,setcover")
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    print(f"load before: {os.getloadavg()}")
    print("| model | size | phase | before s | after s | after / before |")
    print("|---|--:|---|--:|--:|--:|")
    with tempfile.TemporaryDirectory() as work:
        for size in [int(float(s)) for s in args.sizes.split(",")]:
            for model in args.models.split(","):
                paths = instances.write_instance(model, size, os.path.join(work, f"{model}{size}"))
                best = {k: dict.fromkeys(PHASES, math.inf) for k in ("before", "after")}
                for _ in range(args.repeat):
                    for k in ("before", "after"):
                        took = run_once(getattr(args, k), paths["opl_mod"], paths["opl_dat"])
                        for phase in PHASES:
                            best[k][phase] = min(best[k][phase], took[phase])
                for phase in PHASES:
                    a, b = best["before"][phase], best["after"][phase]
                    print(f"| {model} | {size} | {phase} | {a:.3f} | {b:.3f} | {b / a:.3f} |",
                          flush=True)
    print(f"load after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
