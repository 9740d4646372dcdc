"""Which relative MIP gap the scripts close, chosen on evidence: the answers of the random edge
models and the solve time of realistic MIPs under each candidate gap, on both back ends.

Each model is compiled once per back end; its script is then run with its relative gap
rewritten to each candidate (`mip_rel_gap` in every MIP solve of the HiGHS script, `MIPGap`
before the gurobipy script's first solve), each run in a child process with a time bound. The absolute gaps stay the solvers' own (HiGHS 1e-6, Gurobi 1e-10).

    random    seeds of the random edge families (`tests/random_edge_models`) and the kept
              models, judged by `tests/logic_judge` as the random tests judge them: right,
              wrong, not proven (an ERROR with a message), other (a refusal, a time limit, a
              crash), and the scripts' seconds
    timing    realistic MIPs: the p-median instances of `instances.py` from 5e3 to 1e5
              nonzeros, a capacitated facility location, a multi-dimensional knapsack and
              the MIPs of the end-to-end and published-model tests; the optimum, the final
              gap each solver reports, the nodes of the search and the script's wall time

    PYTHONPATH=. nice python bench/bench_mip_gap.py random --count 300 --jobs 2 --bound 20
    PYTHONPATH=. nice python bench/bench_mip_gap.py timing --bound 120 --repeat 3

Needs gurobipy (the `gurobi` extra) and swiglpk for the judge.
"""

import argparse
import contextlib
import math
import multiprocessing
import os
import random
import re
import sys
import time
from collections import Counter, defaultdict
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

# The candidate relative gaps: 0 leaves the absolute gap alone in charge, 1e-9 is a gap no
# objective of these models reaches in a whole unit, 1e-4 is both solvers' default.
GAPS = {"rel 0": 0.0, "rel 1e-9": 1e-9, "rel 1e-4 (default)": 1e-4}
BOUND = 60.0
OUTPUT_KEY = {"scipy": "scipy_output", "gurobi": "gurobi_output"}
HIGHS_GAP = re.compile(r"'mip_rel_gap': [0-9.e+-]+")
GUROBI_GAP = re.compile(r"^(\s*)model\.setParam\(GRB\.Param\.MIPGap, [0-9.e+-]+\)$", re.M)
GUROBI_SOLVE = re.compile(r"^(\s*)model\.optimize\(\)$", re.M)


def with_gap(code, solver, gap):
    """The script with every relative MIP gap it asks for set to `gap`."""
    if solver == "scipy":
        return HIGHS_GAP.sub(f"'mip_rel_gap': {gap!r}", code)
    if GUROBI_GAP.search(code):
        return GUROBI_GAP.sub(lambda m: f"{m.group(1)}model.setParam(GRB.Param.MIPGap, {gap!r})",
                              code)
    return GUROBI_SOLVE.sub(lambda m: f"{m.group(1)}model.setParam(GRB.Param.MIPGap, {gap!r})\n"
                            f"{m.group(0)}", code, count=1)


# ---- a child process that runs one script at a time ----

def _exec(code, solver):
    namespace = {} if solver == "scipy" else {"results_container": {}}
    try:
        exec(compile(code, "<generated script>", "exec"), namespace)
        result = dict(namespace["results_container"][OUTPUT_KEY[solver]])
    except Exception as exc:  # noqa: BLE001 - counted, not raised
        return {"kind": "traceback", "message": repr(exc)}
    value = result.get("objective_value")
    stats = result.get("stats") or {}
    # the branch-and-bound nodes of the first solve: a measure of the search that the load
    # of a shared machine does not move
    if solver == "scipy":
        nodes = getattr(namespace.get("res"), "mip_node_count", None)
    else:
        nodes = getattr(namespace.get("model"), "NodeCount", None)
    gap = stats.get("mip_gap", stats.get("MIPGap"))
    return {"kind": "result", "status": result.get("status"),
            "objective_value": None if value is None else float(value),
            "message": None if result.get("message") is None else str(result["message"]),
            "gap": None if gap is None else float(gap),
            "nodes": None if nodes is None else int(nodes)}


def _serve(conn):
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    import logging

    import scipy.optimize  # noqa: F401 - imported before the first timed run
    with contextlib.suppress(ImportError):
        import gurobipy  # noqa: F401

    logging.disable(logging.CRITICAL)
    while True:
        job = conn.recv()
        if job is None:
            return
        conn.send(_exec(*job))


class Child:
    def __init__(self):
        self.proc = None

    def run(self, code, solver, bound=BOUND):
        if self.proc is None or not self.proc.is_alive():
            ctx = multiprocessing.get_context("spawn")
            self.conn, child = ctx.Pipe()
            self.proc = ctx.Process(target=_serve, args=(child,), daemon=True)
            self.proc.start()
        start = time.monotonic()
        self.conn.send((code, solver))
        if not self.conn.poll(bound):
            self.proc.kill()
            self.proc.join()
            self.proc = None
            return {"kind": "timeout"}, bound
        try:
            return self.conn.recv(), time.monotonic() - start
        except (EOFError, OSError):
            self.proc = None
            return {"kind": "crash"}, time.monotonic() - start

    def close(self):
        if self.proc is not None:
            with contextlib.suppress(OSError):
                self.conn.send(None)
            self.proc.join(10)


def compiled(model, data, solver):
    from pemrix.fault_notes import SemanticError
    from pemrix.pemrix_core import OPLCompiler

    try:
        return OPLCompiler().compile_model(model, data, solver=solver)[1]
    except (SemanticError, NotImplementedError):
        return None


# ---- the random edge models ----

_child = None


def _judged(answer, text, dat, solver):
    from tests import logic_judge

    if answer["kind"] != "result":
        return "other"
    try:
        read = logic_judge.read_model(text, dat)
    except (ValueError, KeyError):
        return "unsure"
    win = logic_judge.window(read, solver, cross_check=False)
    kind = logic_judge.verdict(answer, win)[0] if win.sure else "unsure"
    if kind not in ("right", "not proven"):
        win = logic_judge.window(read, solver, cross_check=True)
        if not win.sure:
            return "unsure"
        kind = logic_judge.verdict(answer, win)[0]
    return kind if kind in ("right", "not proven", "wrong") else "other"


def _random_one(job):
    global _child
    if _child is None:
        import logging

        logging.disable(logging.CRITICAL)  # the compiler's warnings on each model
        _child = Child()
    name, text, dat, solver = job
    code = compiled(text, dat, solver)
    rows = []
    for setting, gap in GAPS.items():
        if code is None:
            rows.append((name, solver, setting, "other", 0.0))
            continue
        answer, seconds = _child.run(with_gap(code, solver, gap), solver)
        rows.append((name, solver, setting, _judged(answer, text, dat, solver), seconds))
    return rows


def random_jobs(count):
    from tests.random_edge_kept import KEPT_MODELS
    from tests.random_edge_models import FAMILIES, edge_model

    for family in FAMILIES:
        for seed in range(count):
            m = edge_model(family, seed)
            for solver in ("scipy", "gurobi"):
                yield (family, m.text, m.dat, solver)
    seen = set()
    for name, _solver, text, dat, _reason in KEPT_MODELS:
        if name[0] == "m" or name in seen:
            continue
        seen.add(name)
        for solver in ("scipy", "gurobi"):
            yield ("kept", text, dat, solver)


def run_random(count, jobs):
    tally = defaultdict(Counter)
    seconds = Counter()
    with ProcessPoolExecutor(jobs, mp_context=multiprocessing.get_context("spawn")) as pool:
        for rows in pool.map(_random_one, random_jobs(count), chunksize=4):
            for family, solver, setting, kind, secs in rows:
                tally[(family, solver, setting)][kind] += 1
                seconds[(family, solver, setting)] += secs
    print("| models | back end | gap | run | right | wrong | not proven | other | unsure | "
          "script seconds |")
    print("|---|---|---|--:|--:|--:|--:|--:|--:|--:|")
    for key in sorted(tally, key=lambda k: (k[0], k[1], list(GAPS).index(k[2]))):
        c = tally[key]
        print(f"| {key[0]} | {key[1]} | {key[2]} | {sum(c.values())} | {c['right']} | "
              f"{c['wrong']} | {c['not proven']} | {c['other']} | {c['unsure']} | "
              f"{seconds[key]:.1f} |")


# ---- realistic MIPs ----

FACILITY_OPL = """\
int F = ...; int C = ...;
range Fs = 1..F; range Cs = 1..C;
float fixed[Fs] = ...; float cap[Fs] = ...; float dem[Cs] = ...; float cost[Fs][Cs] = ...;
dvar boolean open[Fs];
dvar float+ x[Fs][Cs];
minimize sum(f in Fs) fixed[f] * open[f] + sum(f in Fs, c in Cs) cost[f][c] * x[f][c];
subject to {
  forall(c in Cs) sum(f in Fs) x[f][c] == 1;
  forall(f in Fs) sum(c in Cs) dem[c] * x[f][c] <= cap[f] * open[f];
  forall(f in Fs, c in Cs) x[f][c] <= open[f];
}
"""

KNAPSACK_OPL = """\
int N = ...; int M = ...;
range Is = 1..N; range Ks = 1..M;
float value[Is] = ...; float weight[Ks][Is] = ...; float cap[Ks] = ...;
dvar int take[Is] in 0..3;
maximize sum(i in Is) value[i] * take[i];
subject to { forall(k in Ks) sum(i in Is) weight[k][i] * take[i] <= cap[k]; }
"""


def _dat(values):
    def text(v):
        if isinstance(v, list):
            return "[" + ", ".join(text(x) for x in v) + "]"
        return repr(v)
    return "".join(f"{k} = {text(v)};\n" for k, v in values.items())


def facility(f, c, seed=7):
    rng = random.Random(seed)
    dem = [rng.randint(5, 35) for _ in range(c)]
    cap = [rng.randint(2, 5) * sum(dem) // f for _ in range(f)]
    fs = [(rng.random(), rng.random()) for _ in range(f)]
    cs = [(rng.random(), rng.random()) for _ in range(c)]
    cost = [[round(100 * math.dist(a, b) * d, 2) for b, d in zip(cs, dem)] for a in fs]
    return FACILITY_OPL, _dat({"F": f, "C": c, "fixed": [rng.randint(300, 900) for _ in range(f)],
                               "cap": cap, "dem": dem, "cost": cost})


def knapsack(n, m, seed=7):
    rng = random.Random(seed)
    weight = [[rng.randint(10, 99) for _ in range(n)] for _ in range(m)]
    return KNAPSACK_OPL, _dat({"N": n, "M": m, "value": [rng.randint(10, 999) for _ in range(n)],
                               "weight": weight, "cap": [sum(w) // 2 for w in weight]})


SUITE_TESTS = ["tests/test_end_to_end_models.py", "tests/test_end_to_end_logical.py",
               "tests/test_opl_parser_published.py", "tests/test_script_end_to_end.py"]


def suite_mips():
    """(name, model, data) of every model with integer variables that the end-to-end and
    published-model tests compile, caught as they run."""
    import pytest

    from pemrix.pemrix_core import OPLCompiler

    seen = {}
    plain = OPLCompiler.compile_model

    def catch(self, model_text, data_text=None, solver="scipy"):
        if re.search(r"dvar\s+(int|boolean)", model_text):
            seen.setdefault((model_text, data_text), None)
        return plain(self, model_text, data_text, solver)

    OPLCompiler.compile_model = catch
    try:
        with open(os.devnull, "w") as quiet, contextlib.redirect_stdout(quiet):
            pytest.main(["-q", "-p", "no:cacheprovider", *SUITE_TESTS])
    finally:
        OPLCompiler.compile_model = plain
    for k, (model, data) in enumerate(seen):
        yield f"suite {k}", model, data


def timing_models():
    from bench.instances import instance

    # the gurobipy side runs under a size-limited license (2000 columns or rows): the
    # smallest p-median and facility instances are the ones both back ends solve
    for nnz in (4_800, 10_000, 30_000, 100_000):
        mod, dat = instance("pmedian", nnz)[:2]
        yield f"p-median {nnz:.0e} nnz", mod, dat
    for f, c in ((20, 80), (40, 150)):
        mod, dat = facility(f, c)
        yield f"facility {f}x{c}", mod, dat
    for n, m in ((60, 5), (120, 10)):
        mod, dat = knapsack(n, m)
        yield f"knapsack {n}x{m}", mod, dat
    yield from suite_mips()


def _timed(child, code, solver, bound, repeat):
    """(answer, seconds) under each gap, the fastest of `repeat` rounds that take the gaps in
    turn: the machine is shared, and a slower run is its load, which falls on all alike."""
    best = {}
    for _ in range(repeat):
        for gap in GAPS.values():
            if gap in best and best[gap][0]["kind"] != "result":
                continue
            answer, secs = child.run(with_gap(code, solver, gap), solver, bound)
            if gap not in best or secs < best[gap][1]:
                best[gap] = (answer, secs)
    return best


def run_timing(bound, repeat):
    child = Child()
    print("| model | back end | " + " | ".join(GAPS) + " |")
    print("|---|---|" + "--:|" * len(GAPS))
    suite = Counter()
    models = 0
    for name, mod, dat in timing_models():
        for solver in ("scipy", "gurobi"):
            code = compiled(mod, dat, solver)
            if code is None:
                continue
            models += name.startswith("suite") and solver == "scipy"
            cells = []
            runs = _timed(child, code, solver, bound, 1 if name.startswith("suite") else repeat)
            for gap in GAPS.values():
                answer, secs = runs[gap]
                if "size-limited license" in str(answer.get("message")):
                    cells.append("license limit")
                elif answer["kind"] != "result":
                    cells.append(f"{answer['kind']} ({secs:.0f} s)")
                elif answer["status"] != "OPTIMAL":
                    cells.append(f"{answer['status']} {secs:.2f} s")
                else:
                    g = "" if answer["gap"] is None else f", gap {answer['gap']:.1e}"
                    n = "" if answer["nodes"] is None else f", {answer['nodes']} nodes"
                    cells.append(f"{answer['objective_value']:.6g}{g}{n}, {secs:.2f} s")
                if name.startswith("suite"):
                    suite[(solver, gap)] += secs
            if not name.startswith("suite"):
                print(f"| {name} | {solver} | " + " | ".join(cells) + " |", flush=True)
    for solver in ("scipy", "gurobi"):
        print(f"| end-to-end and published-model tests' MIPs ({models}), total | {solver} | " +
              " | ".join(f"{suite[(solver, g)]:.2f} s" for g in GAPS.values()) + " |")
    child.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=("random", "timing"))
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--bound", type=float, default=BOUND)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args(argv)
    if args.what == "random":
        run_random(args.count, args.jobs)
    else:
        run_timing(args.bound, args.repeat)
    return 0


if __name__ == "__main__":
    sys.exit(main())
