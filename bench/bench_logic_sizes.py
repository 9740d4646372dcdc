"""Columns and rows of logic over binaries, on both back ends.

Each model is logic over n binaries (`dvar boolean w[1..n]`, or `dvar int v[1..n] in 0..1`
where the name says so) compared with 0 or 1: a binary so compared is the binary itself or
its complement, so the gurobipy script's model should stay as small as the HiGHS script's.
Each model is compiled for both back ends; the HiGHS script's size is read from its matrices,
the gurobipy script's from gurobipy's model once the script has built it (before its solve;
tests/model_size.py). Counting a gurobipy model needs gurobipy; its size-limited licence
refuses a model past 2,000 columns or rows at the solve, not at the count.

    python bench/bench_logic_sizes.py [--n 100] [--models pattern,implied,...]

The table it prints is the one in bench/README.md ("Logic over binaries: sizes on both back
ends").
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The package comes from where it is installed; the checkout gives the tests' helper only.
sys.path.append(ROOT)

from tests.model_size import compiled_size  # noqa: E402

HEAD = "int n = {n};\nrange D = 1..n;\ndvar boolean w[D];\n"
# The other variables, declared by the models that use them.
INT01 = "dvar int v[D] in 0..1;\n"
SMALL = "dvar int x[D] in 0..10;\n"

# name: (what it states, the model's objective and constraints)
MODELS = {
    "pattern": ("!(w[d-1] == 1 && w[d] == 0 && w[d+1] == 1)",
                "maximize sum(d in D) w[d];\nsubject to {\n"
                "  forall(d in 2..n-1) !(w[d-1] == 1 && w[d] == 0 && w[d+1] == 1);\n}\n"),
    "pattern_int": ("the same over v in 0..1",
                    INT01 + "maximize sum(d in D) v[d];\nsubject to {\n"
                    "  forall(d in 2..n-1) !(v[d-1] == 1 && v[d] == 0 && v[d+1] == 1);\n}\n"),
    "implied": ("w[d] == 1 => w[d+1] == 0",
                "maximize sum(d in D) w[d];\nsubject to {\n"
                "  forall(d in 1..n-1) w[d] == 1 => w[d+1] == 0;\n}\n"),
    "implied_row": ("w[d] == 1 => x[d] >= 3",
                    SMALL + "minimize sum(d in D) (x[d] - 2 * w[d]);\nsubject to {\n"
                    "  forall(d in D) w[d] == 1 => x[d] >= 3;\n}\n"),
    "disjunction": ("w[d] == 1 || w[d+1] == 0 || w[d+2] == 1",
                    "minimize sum(d in D) w[d];\nsubject to {\n"
                    "  forall(d in 1..n-2) w[d] == 1 || w[d+1] == 0 || w[d+2] == 1;\n}\n"),
    "negations": ("w[d] != 1 || !(w[d+1] == 0)",
                  "maximize sum(d in D) w[d];\nsubject to {\n"
                  "  forall(d in 1..n-1) w[d] != 1 || !(w[d+1] == 0);\n}\n"),
    "equivalence": ("(w[d] == 1) == (w[d+1] == 0)",
                    "maximize sum(d in D) w[d];\nsubject to {\n"
                    "  forall(d in 1..n-1) (w[d] == 1) == (w[d+1] == 0);\n}\n"),
    "count": ("sum(k in 0..4) (w[d+k] == 1) <= 2",
              "maximize sum(d in D) w[d];\nsubject to {\n"
              "  forall(d in 1..n-4) sum(k in 0..4) (w[d+k] == 1) <= 2;\n}\n"),
    "nested": ("(w[d] == 1 && w[d+1] == 1) => (w[d+2] == 0 || v[d] == 1)",
               INT01 + "maximize sum(d in D) (w[d] - v[d]);\nsubject to {\n"
               "  forall(d in 1..n-2) (w[d] == 1 && w[d+1] == 1) => "
               "(w[d+2] == 0 || v[d] == 1);\n}\n"),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=100)
    parser.add_argument("--models", default=",".join(MODELS))
    args = parser.parse_args()
    print("| model | states | HiGHS columns | HiGHS rows | gurobipy columns | gurobipy rows "
          "| columns ratio | rows ratio |")
    print("|---|---|--:|--:|--:|--:|--:|--:|")
    for name in args.models.split(","):
        states, body = MODELS[name]
        model = HEAD.format(n=args.n) + body
        hc, hr = compiled_size(model, "scipy")
        gc, gr = compiled_size(model, "gurobi")
        print(f"| {name} | `{states}` | {hc} | {hr} | {gc} | {gr} | {gc / hc:.2f} "
              f"| {gr / max(hr, 1):.2f} |")


if __name__ == "__main__":
    main()
