"""Times the sparse back end's evaluator on sums of growing length: a sum of n terms and a
left-deep chain of n additions should both grow linearly.
Run from the checkout: PYTHONPATH=. python bench/bench_evaluator.py"""

import time

from tests.matrix_model_trees import add, dvar_indexed, idx, model, mul, num, over, range_dim, rng, sum_

from pemrix.matrix_lowering import ExpressionEvaluator, SciPyCSCCodeGenerator


def evaluator(n):
    gen = SciPyCSCCodeGenerator(model([dvar_indexed("v", "float+", range_dim(1, n))], []), {})
    gen._build_variables()
    return ExpressionEvaluator(gen)


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def main():
    for n in (1000, 4000, 16000, 64000):
        ev = evaluator(n)
        node = sum_([over("i", rng(1, n))], mul(num(2), idx("v", "i")))
        print(f"sum over {n:6d} terms: {timed(lambda: ev.eval(node)):.3f}s")
    for n in (100, 200, 400, 800):
        ev = evaluator(n)
        chain = add(*[idx("v", i) for i in range(1, n + 1)])
        print(f"chain of {n:4d} additions: {timed(lambda: ev.eval(chain)):.4f}s")


if __name__ == "__main__":
    main()
