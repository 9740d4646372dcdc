"""Small builders of model trees (the parser's output form) for the sparse back-end tests,
and a helper that compiles a tree with data and runs the generated script."""

from pemrix._back_ends import SCIPY
from pemrix._script_runner import run_script


def num(v):
    return {"type": "number", "value": v}


def name(n, sem_type=None):
    node = {"type": "name", "value": n}
    if sem_type:
        node["sem_type"] = sem_type
    return node


def _index(d):
    if isinstance(d, dict):
        return d
    if isinstance(d, int):
        return {"type": "number_literal_index", "value": d}
    return {"type": "name_reference_index", "name": d}


def idx(n, *dims):
    """n[d1, d2, ...]; an int is a literal index, a str a loop variable or parameter."""
    return {"type": "indexed_name", "name": n, "dimensions": [_index(d) for d in dims]}


def bop(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}


def cmp(op, left, right):
    """A comparison used as a truth value."""
    return {"type": "binop", "op": op, "left": left, "right": right, "sem_type": "boolean"}


def add(*terms):
    out = terms[0]
    for t in terms[1:]:
        out = bop("+", out, t)
    return out


def mul(a, b):
    return bop("*", a, b)


def paren(e):
    return {"type": "parenthesized_expression", "expression": e}


def con(op, left, right):
    return {"type": "constraint", "op": op, "left": left, "right": right}


def rng(start, end):
    wrap = lambda v: num(v) if isinstance(v, (int, float)) else v
    return {"type": "range_specifier", "start": wrap(start), "end": wrap(end)}


def over(var, r):
    """An iterator record: `var in r`; r is a range node or a set/range name."""
    if isinstance(r, str):
        r = {"type": "named_set", "name": r}
    return {"iterator": var, "range": r}


def sum_(iterators, expr, where=None):
    node = {"type": "sum", "iterators": iterators, "expression": expr}
    if where is not None:
        node["index_constraint"] = where
    return node


def forall(iterators, inner, where=None):
    node = {"type": "forall_constraint", "iterators": iterators}
    if isinstance(inner, list):
        node["constraints"] = inner
    else:
        node["constraint"] = inner
    if where is not None:
        node["index_constraint"] = where
    return node


def range_dim(a, b):
    return {"type": "range_index", "start": num(a), "end": num(b)}


def set_dim(s):
    return {"type": "named_set_dimension", "name": s}


def dvar(n, var_type="float+"):
    return {"type": "dvar", "name": n, "var_type": var_type}


def dvar_indexed(n, var_type, *dims):
    return {"type": "dvar_indexed", "name": n, "var_type": var_type, "dimensions": list(dims)}


def param(n):
    return {"type": "parameter_external", "name": n}


def param_indexed(n, *dims):
    return {"type": "parameter_external_indexed", "name": n, "dimensions": list(dims)}


def param_inline(n, value):
    return {"type": "parameter_inline", "name": n, "value": value}


def set_decl(n):
    return {"type": "set_declaration", "name": n}


def range_decl(n, a, b):
    wrap = lambda v: num(v) if isinstance(v, (int, float)) else v
    return {"type": "range_declaration_inline", "name": n, "start": wrap(a), "end": wrap(b)}


def model(decls, constraints, objective=None, sense="minimize"):
    return {
        "declarations": decls,
        "objective": {"type": sense, "expression": objective if objective is not None else num(0)},
        "constraints": constraints,
    }


def compile_tree(ast, data=None):
    from pemrix.matrix_lowering import SciPyCSCCodeGenerator

    gen = SciPyCSCCodeGenerator(ast, data)
    return gen, gen.generate_code()


def solve_tree(ast, data=None):
    """Compile and run; returns (generator, result dictionary)."""
    gen, code = compile_tree(ast, data)
    return gen, run_script(code, SCIPY)
