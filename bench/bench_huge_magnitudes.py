"""Which answers each back end gives for models whose numbers are huge.

Each case is a small model with a known optimum, written at one magnitude M in a side, a bound
or a coefficient, alone or under a logical constraint (indicator, big-M reification, `||`).
Every cell says whether the solved answer is right, wrong, or an error or refusal of pemrix:

    ok       the known optimum (relative 1e-9)
    WRONG    another status or optimum, printed beside it
    refused  the compiler refused the model (NotSupportedError)
    error    the script answered ERROR (its message starts the cell's note)

    PYTHONPATH=. python bench/bench_huge_magnitudes.py [--solvers scipy,gurobi] [--notes]
"""

import argparse
import math
import sys
import tempfile
from pathlib import Path

from pemrix import solve
from pemrix.fault_notes import NotSupportedError

MAGNITUDES = ["1e10", "1e15", "1e20", "1e29", "1e30", "1e50", "1e80", "1e99"]

# (name, model with M, optimum as a function of M)
CASES = [
    ("lower side", "dvar float x;\nminimize x;\nsubject to { x >= M; }\n", lambda m: m),
    ("upper side", "dvar float x;\nmaximize x;\nsubject to { x <= M; }\n", lambda m: m),
    ("upper side, bound elsewhere", "dvar float x;\ndvar float y in 0..5;\nmaximize x;\n"
     "subject to { x <= M; x <= y; }\n", lambda m: 5.0),
    ("declared bound", "dvar float x in 0..M;\nmaximize x;\nsubject to { x >= 0; }\n",
     lambda m: m),
    ("row coefficient", "dvar float x;\nminimize x;\nsubject to { M * x >= 2 * M; }\n",
     lambda m: 2.0),
    ("objective coefficient", "dvar float x in 0..2;\nmaximize M * x;\nsubject to { x >= 1; }\n",
     lambda m: 2 * m),
    ("indicator, side", "dvar float x;\ndvar boolean b;\nminimize x;\nsubject to {\n"
     "  x >= M;\n  (b == 1) => (x >= M);\n  b == 1;\n}\n", lambda m: m),
    ("indicator, upper side", "dvar float x;\ndvar boolean b;\nmaximize x;\nsubject to {\n"
     "  x <= M;\n  (b == 1) => (x <= M);\n  b == 1;\n}\n", lambda m: m),
    ("indicator, far", "dvar float x;\ndvar float y in 0..10;\ndvar boolean b;\n"
     "minimize y;\nsubject to {\n  x >= M;\n  (b == 1) => (y >= 3);\n  (b == 0) => (x <= 1);\n"
     "}\n", lambda m: 3.0),
    ("big-M reified", "dvar float x in 0..M;\ndvar boolean b;\nminimize x;\nsubject to {\n"
     "  b == (x >= M / 2);\n  b == 1;\n}\n", lambda m: m / 2),
    ("or", "dvar float x in -M..M;\nminimize x;\nsubject to {\n  x >= -1;\n"
     "  (x >= M / 2) || (x <= -M / 2);\n}\n", lambda m: m / 2),
]


def answer(model, solver):
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "m.mod"
        path.write_text(model)
        try:
            result = solve(str(path), solver=solver)
        except NotSupportedError as e:
            return "refused", str(e)
        except Exception as e:  # noqa: BLE001 - the table shows any failure
            return "crash", f"{type(e).__name__}: {e}"
    return result.get("status"), result.get("objective_value"), result.get("message", "")


def cell(got, want):
    if got[0] == "refused":
        return "refused", got[1]
    if got[0] == "crash":
        return "CRASH", got[1]
    if got[0] == "ERROR":
        return "error", got[2]
    if got[0] == "OPTIMAL" and got[1] is not None and math.isclose(got[1], want, rel_tol=1e-9):
        return "ok", ""
    return "WRONG", f"{got[0]} {got[1]}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--solvers", default="scipy,gurobi")
    parser.add_argument("--magnitudes", default=",".join(MAGNITUDES))
    parser.add_argument("--notes", action="store_true", help="print each cell's message")
    args = parser.parse_args()
    magnitudes = args.magnitudes.split(",")
    for solver in args.solvers.split(","):
        print(f"\n{solver}")
        print("| case | " + " | ".join(magnitudes) + " |")
        print("|---|" + "---|" * len(magnitudes))
        notes = []
        for name, model, optimum in CASES:
            row = []
            for m in magnitudes:
                kind, note = cell(answer(model.replace("M", m), solver), optimum(float(m)))
                row.append(kind if kind == "ok" or not note else f"{kind}*")
                if note:
                    notes.append(f"  {name} at {m}: {kind}: {note[:160]}")
            print(f"| {name} | " + " | ".join(row) + " |", flush=True)
        if args.notes:
            print("\n".join(notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
