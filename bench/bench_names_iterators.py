"""Times name resolution and iterator expansion of the sparse back end at growing sizes: the
time per lookup should stay flat as the data, the declarations and the columns grow, and the
expansion should grow with the number of combinations. Run:
PYTHONPATH=.:tests python bench/bench_names_iterators.py"""

import time

from tests.matrix_model_trees import dvar_indexed, model, name, num, param_indexed, range_dim, set_dim

from pemrix.matrix_lowering import SciPyCSCCodeGenerator


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def generator(n):
    decls = [param_indexed(f"q{k}", range_dim(1, 2)) for k in range(n)]
    decls += [
        {"type": "typed_set_external", "name": "S"},
        param_indexed("p", set_dim("S")),
        param_indexed("d", set_dim("S")),
        param_indexed("r", range_dim(1, n)),
        dvar_indexed("x", "float+", range_dim(1, n)),
    ]
    elems = [f"e{k}" for k in range(n)]
    data = {"S": elems, "p": [float(k) for k in range(n)], "d": {e: 1.0 for e in elems},
            "r": list(range(n)), "t": {(k, k + 1): 2.0 for k in range(n)}}
    gen = SciPyCSCCodeGenerator(model(decls, []), data)
    gen.var_indices = {f"x_{k}": k for k in range(1, n + 1)}
    return gen, elems


def main():
    lookups = 20000
    for n in (1000, 4000, 16000, 64000):
        gen, elems = generator(n)
        probes = [elems[(k * 7919) % n] for k in range(lookups)]
        ints = [1 + (k * 7919) % n for k in range(lookups)]
        t_set = timed(lambda: [gen._lookup_var_or_param("p", [e]) for e in probes])
        t_key = timed(lambda: [gen._lookup_var_or_param("d", [e]) for e in probes])
        t_pos = timed(lambda: [gen._lookup_var_or_param("r", [i]) for i in ints])
        t_tup = timed(lambda: [gen._lookup_var_or_param("t", [i - 1, i]) for i in ints])
        t_col = timed(lambda: [gen._lookup_var_or_param("x", [i]) for i in ints])
        print(f"n={n:6d}: {lookups} lookups  list-over-set {t_set:.3f}s  keyed {t_key:.3f}s  "
              f"positional {t_pos:.3f}s  tuple-keyed {t_tup:.3f}s  column {t_col:.3f}s")
    for n in (100, 200, 400, 800):
        gen, _ = generator(10)
        its = [{"iterator": "i", "range": {"type": "range_specifier", "start": num(1), "end": num(n)}},
               {"iterator": "j", "range": {"type": "range_specifier", "start": name("i"),
                                           "end": num(n)}}]
        t = timed(lambda: gen._iterate_iterators_dynamic(its, {}))
        print(f"triangular expansion n={n:4d} ({n * (n + 1) // 2:7d} combinations): {t:.3f}s")


if __name__ == "__main__":
    main()
