"""Running the random edge models through a back end and judging the answer.

A model is compiled with `OPLCompiler().compile_model(model, data, solver=...)` and its
script executed in a fresh namespace, as the other end-to-end tests do, but in a child
process: a run over the time bound is stopped there and counted, and a crash of a native
module kills the child, not the test run.
"""

import contextlib
import multiprocessing
import os
import sys
import time
import traceback
from dataclasses import dataclass
from pathlib import Path

from tests import logic_judge

TIME_BOUND = 60.0                # seconds for one compile and run; small models answer in seconds
OUTPUT_KEY = {"scipy": "scipy_output", "gurobi": "gurobi_output"}


def _run_in_child(model, data, solver):
    """One compile and run, inside the child: the script's result, or what stopped it."""
    from pemrix.fault_notes import SemanticError
    from pemrix.pemrix_core import OPLCompiler

    try:
        _ast, code, _data = OPLCompiler().compile_model(model, data, solver=solver)
    except (SemanticError, NotImplementedError) as exc:
        return {"kind": "refused", "message": str(exc)}
    except Exception:
        return {"kind": "traceback", "message": traceback.format_exc(limit=4)}
    namespace = {} if solver == "scipy" else {"results_container": {}}
    try:
        exec(compile(code, "<generated script>", "exec"), namespace)
        result = dict(namespace["results_container"][OUTPUT_KEY[solver]])
    except Exception:
        return {"kind": "traceback", "message": traceback.format_exc(limit=4)}
    value = result.get("objective_value")
    return {"kind": "result", "status": result.get("status"),
            "objective_value": None if value is None else float(value),
            "message": None if result.get("message") is None else str(result["message"])}


def _serve(conn):
    # the scripts' prints, the solvers' logs and the compiler's warnings would only flood
    # the test output: the child writes nowhere
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    import logging

    logging.disable(logging.CRITICAL)
    while True:
        job = conn.recv()
        if job is None:
            return
        conn.send(_run_in_child(*job))


class Runner:
    """A child process that compiles and runs one model at a time."""

    def __init__(self):
        self.proc = None

    def _start(self):
        ctx = multiprocessing.get_context("spawn")
        self.conn, child = ctx.Pipe()
        self.proc = ctx.Process(target=_serve, args=(child,), daemon=True)
        # The child imports this module by its name, which pytest's importlib mode does not
        # put on the path; it goes last, so that pemrix is still the one the tests import
        # (the installed package in CI).
        saved = list(sys.path)
        sys.path.append(str(Path(__file__).resolve().parents[1]))
        try:
            self.proc.start()
        finally:
            sys.path[:] = saved
        child.close()

    def run(self, model, data, solver, bound=TIME_BOUND):
        """({"kind": result | refused | traceback | timeout | crash, ...}, seconds)."""
        if self.proc is None or not self.proc.is_alive():
            self._start()
        start = time.monotonic()
        self.conn.send((model, data, solver))
        if not self.conn.poll(bound):
            self.close(kill=True)
            return {"kind": "timeout", "message": f"no answer in {bound:g} s"}, bound
        try:
            answer = self.conn.recv()
        except (EOFError, OSError):
            self.proc.join(5)
            code = self.proc.exitcode
            self.proc = None
            return {"kind": "crash", "message": f"the process died (exit code {code})"}, \
                time.monotonic() - start
        return answer, time.monotonic() - start

    def close(self, kill=False):
        if self.proc is None:
            return
        if kill:
            self.proc.kill()
        else:
            with contextlib.suppress(OSError):
                self.conn.send(None)
        self.proc.join(10)
        if self.proc.is_alive():
            self.proc.kill()
            self.proc.join()
        self.proc = None


@dataclass
class Finding:
    kind: str                    # right, not proven, wrong, no hint (an ERROR that is a
                                 # bare solver status), refused, traceback, timeout, crash,
                                 # or unsure (the judge could not decide)
    detail: str
    seconds: float

    @property
    def failed(self):
        return self.kind not in ("right", "not proven", "unsure")


# Every refusal by the rule of what doubles and the solvers' tolerances decide holds this: it
# says, at compile time, what "not proven" says in a script.
DOUBLES_MARK = "beyond what doubles and the solvers' tolerances decide"


def judge(model, data, solver, runner, bound=TIME_BOUND):
    """The Finding of one model on one back end."""
    answer, seconds = runner.run(model, data, solver, bound)
    if answer["kind"] == "refused" and DOUBLES_MARK in answer["message"]:
        return Finding("not proven", answer["message"], seconds)
    if answer["kind"] != "result":
        return Finding(answer["kind"], answer["message"], seconds)
    try:
        read = logic_judge.read_model(model, data)
    except (ValueError, KeyError) as exc:
        return Finding("unsure", f"the judge cannot read the model: {exc}", seconds)
    win = logic_judge.window(read, solver, cross_check=False)
    kind, why = logic_judge.verdict(answer, win) if win.sure else ("unsure", "")
    if kind != "right" and kind != "not proven":
        # before a model counts as wrong, both solvers judge it
        win = logic_judge.window(read, solver, cross_check=True)
        if not win.sure:
            notes = "; ".join(o.note for o in (win.near, win.far) if o.note)
            return Finding("unsure", f"answered {_answer_text(answer)}; judge: {notes}",
                           seconds)
        kind, why = logic_judge.verdict(answer, win)
    return Finding(kind, why, seconds)


def _answer_text(answer):
    if answer["status"] == "OPTIMAL":
        return f"OPTIMAL {answer['objective_value']!r}"
    return str(answer["status"])
