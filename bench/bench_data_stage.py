"""Time the sparse back end's data stage (checks, normalisation, declaration and data lines)
for growing data sizes; each step doubles n, so linear work shows as a roughly doubling time
and quadratic work as a quadrupling one. Both the data size and the number of declared
scalar parameters grow with n.

    PYTHONPATH=. python bench/bench_data_stage.py [max_n]
"""

import sys
import time

from pemrix.matrix_lowering import SciPyCSCCodeGenerator


def case(n):
    num = lambda v: {"type": "number", "value": v}
    set_dim = {"type": "named_set_dimension", "name": "S"}
    rng_dim = {"type": "named_range_dimension", "name": "T", "start": num(1), "end": num(10)}
    decls = [{"type": "set_declaration", "name": "S"},
             {"type": "range_declaration_inline", "name": "T", "start": num(1), "end": num(10)}]
    data = {"S": [f"s{i}" for i in range(n)]}
    for k in range(20):
        decls.append({"type": "parameter_external_indexed", "name": f"p{k}",
                      "dimensions": [set_dim]})
        data[f"p{k}"] = [float(i) for i in range(n)]
    for k in range(n // 10):
        decls.append({"type": "parameter_external", "name": f"q{k}"})
        data[f"q{k}"] = k
    decls.append({"type": "parameter_external_indexed", "name": "m",
                  "dimensions": [set_dim, rng_dim]})
    data["m"] = [[float(i + j) for j in range(10)] for i in range(n)]
    return {"declarations": decls, "objective": {}, "constraints": []}, data


def main(max_n):
    n = 250
    while n <= max_n:
        ast, data = case(n)
        gen = SciPyCSCCodeGenerator(ast, data)
        t0 = time.perf_counter()
        gen._generate_data_declarations(gen.data_dict)
        dt = time.perf_counter() - t0
        print(f"n={n:>7}  declarations={len(ast['declarations']):>6}  {dt * 1e3:9.1f} ms")
        n *= 2


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 16000)
