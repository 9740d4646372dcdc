"""Where the memory of `pemrix solve` goes: the peak resident size of each stage.

Runs the `pemrix solve` command (the package's solve: compile in this process, then the
script's parts) on the instances of `instances.py`, in a child process that marks its
stages: the resident size at the end of each and the peak within it (Linux's VmHWM, reset
between stages through /proc/self/clear_refs). Inside the script's run the marks come from
wrappers around SciPy's linprog and its HiGHS wrapper (private names of SciPy 1.17: a
SciPy without them gives fewer rows). PyOptInterface + HiGHS on the same instance is
marked the same way (`poi_build.py`'s builders), in its own environment.

    PYTHONPATH=. python bench/bench_solve_memory.py --sizes 1e6 --poi-python /work/poi-venv/bin/python
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import instances  # noqa: E402

# The marks, run by both children: the resident size now and the peak since the last mark.
MARKS = r'''
import sys, time

def _status():
    found = {}
    with open("/proc/self/status") as handle:
        for line in handle:
            if line.startswith(("VmRSS", "VmHWM")):
                key, value = line.split(":")
                found[key] = int(value.split()[0]) / 1024
    return found

def mark(stage):
    now = _status()
    sys.stderr.write("MARK " + repr((stage, round(now["VmRSS"]), round(now["VmHWM"]))) + "\n")
    with open("/proc/self/clear_refs", "w") as handle:
        handle.write("5")  # the peak starts again from the resident size
'''

PEMRIX_CHILD = MARKS + r'''
mark("the interpreter started")
import scipy.optimize
import scipy.optimize._linprog_highs as linprog_highs
import scipy.optimize._highspy._highs_wrapper as highs_wrapper
mark("numpy and scipy.optimize imported (the script's imports)")

import pemrix.console_entry as console
import pemrix.pemrix_core as core
import pemrix._script_runner as runner

def wrap(owner, name, before, after):
    inner = getattr(owner, name)
    def wrapped(*args, **kwargs):
        mark(before)
        value = inner(*args, **kwargs)
        mark(after)
        return value
    setattr(owner, name, wrapped)

class MarkedHighs:
    # HiGHS's passModel and run, marked; everything else passed through.
    def __init__(self):
        self.highs = real._Highs()
    def __getattr__(self, name):
        found = getattr(self.highs, name)
        if name not in ("passModel", "run"):
            return found
        def marked(*args):
            mark("SciPy's wrapper: the HighsLp filled in" if name == "passModel"
                 else "HiGHS: the model passed (its own copy)")
            value = found(*args)
            if name == "run":
                mark("HiGHS: run")
            return value
        return marked

real = highs_wrapper._h
class Proxy:
    _Highs = MarkedHighs
    def __getattr__(self, name):
        return getattr(real, name)
highs_wrapper._h = Proxy()

wrap(core.OPLCompiler, "_compile_model_parts", "pemrix imported, the files read",
     "compile: parse, lower, the script's parts")
wrap(runner, "run_script_parts", "compile let go (tree, data, generator)",
     "the script's end: solution, result, namespace let go")
wrap(scipy.optimize, "linprog", "the script up to linprog (its values, csr_matrix)",
     "linprog: its result, HiGHS let go")
wrap(linprog_highs, "_highs_wrapper", "linprog: checks, bounds, the stacked CSC matrix",
     "SciPy's wrapper after the run: solution, basis, the marginals' loop")
wrap(console, "_result_json", "(between the run and the JSON)", "the result as JSON")
wrap(console, "_write_text", "(before the write)", "the JSON written")
sys.argv = ["pemrix"] + sys.argv[1:]
code = console.main()
mark("exit")
sys.exit(code)
'''

POI_CHILD = MARKS + r'''
import json, sys
sys.path.insert(0, HERE)
import poi_build
mark("interpreter, pyoptinterface imported")
with open(sys.argv[1], encoding="utf-8") as handle:
    numbers = json.load(handle)
mark("the instance read")
model = poi_build.highs.Model()
model.set_model_attribute(poi_build.poi.ModelAttribute.Silent, True)
getattr(poi_build, numbers["model"])(model, numbers)
mark("the model built in HiGHS")
model.optimize()
mark("HiGHS: run")
'''


def run_marked(cmd, env=None):
    """The stages of a marked child: (stage, resident MB at its end, peak MB within it)."""
    proc = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed:\n{proc.stderr[-3000:]}")
    return [eval(line[5:]) for line in proc.stderr.splitlines()  # noqa: S307 - our own repr
            if line.startswith("MARK ")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1e6")
    ap.add_argument("--models", default="transport,pmedian,prodplan")
    ap.add_argument("--poi-python", default="/work/poi-venv/bin/python")
    ap.add_argument("--keep", default=None, help="keep the instances in this folder")
    a = ap.parse_args()

    env = dict(os.environ, PYTHONPATH=ROOT + os.pathsep + os.environ.get("PYTHONPATH", ""))
    work = a.keep or tempfile.mkdtemp(prefix="pemrix-memory-")
    for model in a.models.split(","):
        for size in a.sizes.split(","):
            nnz = int(float(size))
            folder = os.path.join(work, f"{model}_{nnz}")
            paths = instances.write_instance(model, nnz, folder)
            ours = run_marked([sys.executable, "-c", PEMRIX_CHILD, "solve", paths["opl_mod"],
                               paths["opl_dat"], "--out-file",
                               os.path.join(folder, "result.json")], env)
            poi = run_marked([a.poi_python, "-c", f"HERE = {HERE!r}\n" + POI_CHILD,
                              paths["json"]])
            with open(os.path.join(folder, "result.json"), encoding="utf-8") as handle:
                objective = json.load(handle).get("objective_value")
            peak, poi_peak = max(s[2] for s in ours), max(s[2] for s in poi)
            print(f"\n{model}, {nnz} nonzeros: pemrix solve peak {peak} MB, "
                  f"PyOptInterface + HiGHS peak {poi_peak} MB, "
                  f"ratio {peak / poi_peak:.2f}; objective {objective}\n")
            print("| stage (pemrix solve) | resident at its end MB | peak within MB |")
            print("|---|--:|--:|")
            for stage, rss, high in ours:
                print(f"| {stage} | {rss} | {high} |")
            print("\n| stage (PyOptInterface + HiGHS) | resident at its end MB | peak within MB |")
            print("|---|--:|--:|")
            for stage, rss, high in poi:
                print(f"| {stage} | {rss} | {high} |", flush=True)


if __name__ == "__main__":
    main()
