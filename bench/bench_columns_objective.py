"""Time column creation, bound tightening and objective accumulation of the sparse back end
for growing model sizes; each step doubles n, so linear work shows as a roughly doubling
time and quadratic work as a quadrupling one.

    PYTHONPATH=. python bench/bench_columns_objective.py [max_n]
"""

import sys
import time

from pemrix.matrix_lowering import SciPyCSCCodeGenerator


def tree(n):
    num = lambda v: {"type": "number", "value": v}
    it = [{"iterator": "i", "range": {"type": "range_specifier", "start": num(1), "end": num(n)}}]
    x_i = {"type": "indexed_name", "name": "x",
           "dimensions": [{"type": "name_reference_index", "name": "i"}]}
    return {
        "declarations": [
            {"type": "dvar_indexed", "name": "x", "var_type": "float+",
             "dimensions": [{"type": "range_index", "start": num(1), "end": num(n)}]},
            {"type": "dvar_indexed", "name": "y", "var_type": "int",
             "dimensions": [{"type": "range_index", "start": num(1), "end": num(2)},
                            {"type": "range_index", "start": num(1), "end": num(n)}]},
        ],
        "objective": {"type": "maximize", "expression": {
            "type": "binop", "op": "-",
            "left": {"type": "sum", "iterators": it, "expression": x_i},
            "right": num(3)}},
        "constraints": [{"type": "forall_constraint", "iterators": it, "constraint": {
            "type": "constraint", "op": "<=", "left": x_i, "right": num(5)}}],
    }


def main():
    max_n = int(sys.argv[1]) if len(sys.argv) > 1 else 64000
    n = 1000
    while n <= max_n:
        gen = SciPyCSCCodeGenerator(tree(n), None)
        t0 = time.perf_counter()
        gen._build_variables()
        t1 = time.perf_counter()
        gen._build_objective()
        t2 = time.perf_counter()
        print(f"n={n:>7}  columns={len(gen.var_names):>7}  variables {t1 - t0:8.3f}s"
              f"  objective {t2 - t1:8.3f}s")
        n *= 2


if __name__ == "__main__":
    main()
