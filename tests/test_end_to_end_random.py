"""Random small LPs and MIPs written as OPL text and as a hand-built oracle from the same
numbers. Terms land on either side of a comparison, constants on both, coefficients are
repeated and cancel, rows come from explicit text and from data-driven foralls, so the
sign and merging rules of the whole chain are exercised at once. Seeds are fixed."""

import itertools
import random

import pytest

from tests.end_to_end_support import Lp, check_against, dat_set, dat_value, solve_text

SENSES = ["<=", ">=", "=="]


def _term_text(coef, var):
    return f"{coef} * {var}"


def random_case(seed):
    rng = random.Random(seed)
    items = [f"s{k}" for k in range(rng.randint(2, 4))]
    m = rng.randint(2, 3)
    n_rows = rng.randint(1, 3)
    a = [[rng.randint(-4, 5) for _ in range(m)] for _ in items]
    row_sense = [rng.choice(SENSES[:2]) for _ in items]
    b = [rng.randint(0, 15) if sense == "<=" else rng.randint(-12, 2) for sense in row_sense]
    x_lo = [rng.randint(-3, 0) for _ in range(m)]
    x_hi = [rng.randint(1, 6) for _ in range(m)]
    y_int = rng.random() < 0.5
    cost_x = [rng.randint(-5, 5) for _ in range(m)]
    cost_y = [[rng.randint(-3, 3) for _ in range(m)] for _ in items]
    offset = rng.randint(-10, 10)
    maximize = rng.random() < 0.5

    lp = Lp()
    for j in range(1, m + 1):
        lp.var(("x", j), x_lo[j - 1], x_hi[j - 1])
    for s in items:
        for j in range(1, m + 1):
            lp.var(("y", s, j), 0, 3, integer=y_int)

    # data-driven rows: forall(i in I) sum(j in J) a[i][j] * x[j] + y[i][1] sense b[i]
    for k, s in enumerate(items):
        terms = [(("x", j), a[k][j - 1]) for j in range(1, m + 1)] + [(("y", s, 1), 1.0)]
        if row_sense[k] == "<=":
            lp.row(terms, hi=b[k])
        else:
            lp.row(terms, lo=b[k])

    # explicit rows with terms scattered over both sides
    explicit = []
    for _ in range(n_rows):
        left, right, net = [], [], {}
        lconst, rconst = rng.randint(-5, 5), rng.randint(-2, 8)
        for _t in range(rng.randint(2, 5)):
            if rng.random() < 0.6:
                j = rng.randint(1, m)
                var, key = f"x[{j}]", ("x", j)
            else:
                s, j = rng.choice(items), rng.randint(1, m)
                var, key = f'y["{s}"][{j}]', ("y", s, j)
            coef = rng.choice([-3, -2, -1, 1, 2, 3, 0.5])
            if rng.random() < 0.5:
                left.append(_term_text(coef, var))
                net[key] = net.get(key, 0) + coef
            else:
                right.append(_term_text(coef, var))
                net[key] = net.get(key, 0) - coef
        sense = rng.choice(SENSES + SENSES[:2])
        lhs = " + ".join(left + [str(lconst)])
        rhs = " + ".join(right + [str(rconst)])
        explicit.append(f"{lhs} {sense} {rhs};")
        bound = rconst - lconst
        terms = list(net.items())
        if not terms:
            continue
        if sense == "<=":
            lp.row(terms, hi=bound)
        elif sense == ">=":
            lp.row(terms, lo=bound)
        else:
            lp.row(terms, lo=bound, hi=bound)

    obj = [(("x", j), cost_x[j - 1]) for j in range(1, m + 1)]
    obj += [(("y", s, j), cost_y[k][j - 1]) for k, s in enumerate(items) for j in range(1, m + 1)]
    lp.objective(obj, offset=offset, maximize=maximize)

    ytype = "int" if y_int else "float"
    model = f"""
    {{string}} I = ...;
    int m = ...;
    range J = 1..m;
    float a[I][J] = ...;
    float b[I] = ...;
    int le[I] = ...;
    float lo[J] = ...;
    float hi[J] = ...;
    float cx[J] = ...;
    float cy[I][J] = ...;
    dvar float x[J];
    dvar {ytype} y[I][J] in 0..3;
    {"maximize" if maximize else "minimize"}
      sum(j in J) cx[j] * x[j] + sum(i in I, j in J) cy[i][j] * y[i][j] + {offset};
    subject to {{
      forall(j in J) {{ x[j] >= lo[j]; x[j] <= hi[j]; }}
      forall(i in I : le[i] == 1) sum(j in J) a[i][j] * x[j] + y[i][1] <= b[i];
      forall(i in I : le[i] == 0) sum(j in J) a[i][j] * x[j] + y[i][1] >= b[i];
      {" ".join(explicit)}
    }}
    """
    data = f"""
    I = {dat_set(items)}; m = {m};
    a = {dat_value(a)}; b = {dat_value(b)};
    le = {dat_value([1 if s == "<=" else 0 for s in row_sense])};
    lo = {dat_value(x_lo)}; hi = {dat_value(x_hi)};
    cx = {dat_value(cost_x)}; cy = {dat_value(cost_y)};
    """
    return model, data, lp


@pytest.mark.parametrize("seed", range(40))
def test_random_model_matches_oracle(seed):
    model, data, lp = random_case(seed)
    check_against(solve_text(model, data), *lp.solve())


# --- random flow networks over sets of tuples with awkward node names --------------------------

NAME_PIECES = ["a", "b", "_", "_1", " ", '\\"', "\\\\", "é", "x_y", "1", "'", "\\n"]


def _node_name(rng, taken):
    while True:
        text = "".join(rng.choice(NAME_PIECES) for _ in range(rng.randint(1, 3)))
        value = text.replace('\\"', '"').replace("\\\\", "\\").replace("\\n", "\n")
        if value not in taken:
            taken.add(value)
            return text, value


def random_network(seed):
    rng = random.Random(1000 + seed)
    taken = set()
    nodes = [_node_name(rng, taken) for _ in range(rng.randint(3, 6))]
    arcs = []
    for (ft, fv), (tt, tv) in itertools.permutations(nodes, 2):
        if rng.random() < 0.5:
            arcs.append((ft, fv, tt, tv, rng.randint(1, 9), rng.randint(2, 12)))
    supply = [rng.randint(-5, 5) for _ in nodes]
    supply[-1] -= sum(supply)
    model = """
    tuple arc { string f; string t; float cost; float cap; }
    {string} Nodes = ...;
    {arc} Arcs = ...;
    float supply[Nodes] = ...;
    dvar float+ flow[Arcs];
    dexpr float total = sum(a in Arcs) a.cost * flow[a];
    minimize total;
    subject to {
      forall(a in Arcs) capacity: flow[a] <= a.cap;
      forall(n in Nodes)
        balance: sum(a in Arcs : a.f == n) flow[a] - sum(a in Arcs : a.t == n) flow[a]
                 == supply[n];
    }
    """
    data = ("Nodes = {" + ", ".join(f'"{t}"' for t, _ in nodes) + "};\n"
            "Arcs = {" + ", ".join(f'<"{ft}", "{tt}", {c}, {k}>'
                                   for ft, _, tt, _, c, k in arcs) + "};\n"
            f"supply = {dat_value(supply)};")
    lp = Lp()
    for ft, fv, tt, tv, c, k in arcs:
        lp.var((fv, tv), 0.0, k)
    for (_, v), s in zip(nodes, supply):
        terms = [((fv, tv), 1.0) for _, fv, _, tv, _, _ in arcs if fv == v]
        terms += [((fv, tv), -1.0) for _, fv, _, tv, _, _ in arcs if tv == v]
        if terms:
            lp.row(terms, s, s)
        elif s != 0:
            return None  # an isolated node with supply: the oracle row would be empty
    lp.objective([((fv, tv), c) for _, fv, _, tv, c, _ in arcs])
    return model, data, lp


@pytest.mark.parametrize("seed", range(30))
def test_random_network_matches_oracle(seed):
    case = random_network(seed)
    if case is None:
        pytest.skip("this seed isolates a node that has supply")
    model, data, lp = case
    check_against(solve_text(model, data), *lp.solve())


# --- random integer programs with strict and non-strict comparisons, by enumeration -----------

def random_integer_program(seed):
    rng = random.Random(5000 + seed)
    n = rng.randint(2, 3)
    lo = [rng.randint(-3, 0) for _ in range(n)]
    hi = [rng.randint(1, 4) for _ in range(n)]
    rows = []
    texts = []
    for _ in range(rng.randint(1, 4)):
        coefs = [rng.randint(-3, 3) for _ in range(n)]
        const = rng.randint(-2, 2)
        rhs = rng.choice([rng.randint(-4, 6), rng.randint(-8, 12) / 2])
        op = rng.choice(["<", ">", "<=", ">=", "=="])
        rows.append((coefs, const, op, rhs))
        lhs = " + ".join(f"{c} * x[{j + 1}]" for j, c in enumerate(coefs))
        texts.append(f"{lhs} + {const} {op} {rhs};")
    cost = [rng.randint(-4, 4) for _ in range(n)]
    maximize = rng.random() < 0.5
    model = f"""
    int n = {n};
    int lo[1..n] = {lo};
    int hi[1..n] = {hi};
    float cost[1..n] = {cost};
    dvar int x[1..n] in -5..5;
    {"maximize" if maximize else "minimize"} sum(i in 1..n) cost[i] * x[i];
    subject to {{
      forall(i in 1..n) {{ x[i] >= lo[i]; x[i] <= hi[i]; }}
      {" ".join(texts)}
    }}
    """
    ops = {"<": lambda a, b: a < b, ">": lambda a, b: a > b, "<=": lambda a, b: a <= b,
           ">=": lambda a, b: a >= b, "==": lambda a, b: a == b}
    best = None
    for point in itertools.product(*(range(lo[j], hi[j] + 1) for j in range(n))):
        if all(ops[op](sum(c * v for c, v in zip(coefs, point)) + const, rhs)
               for coefs, const, op, rhs in rows):
            value = sum(c * v for c, v in zip(cost, point))
            if best is None or (value > best if maximize else value < best):
                best = value
    return model, ("INFEASIBLE", None) if best is None else ("OPTIMAL", best)


@pytest.mark.parametrize("seed", range(40))
def test_random_integer_program_matches_enumeration(seed):
    model, (status, optimum) = random_integer_program(seed)
    check_against(solve_text(model), status, optimum)


# --- random linear expressions: nesting, scaling, division, negation, sums ---------------------

class Linear:
    """A linear form: column coefficients and a constant."""

    def __init__(self, coefs=None, const=0.0):
        self.coefs = dict(coefs or {})
        self.const = const

    def plus(self, other, sign=1.0):
        coefs = dict(self.coefs)
        for j, w in other.coefs.items():
            coefs[j] = coefs.get(j, 0.0) + sign * w
        return Linear(coefs, self.const + sign * other.const)

    def scale(self, s):
        return Linear({j: w * s for j, w in self.coefs.items()}, self.const * s)


def random_linear(rng, depth):
    if depth == 0 or rng.random() < 0.3:
        if rng.random() < 0.5:
            j = rng.randint(1, 3)
            return f"x[{j}]", Linear({j: 1.0})
        v = rng.choice([1, 2, -3, 0.5, 4])
        return str(v), Linear({}, float(v))
    op = rng.choice(["+", "-", "*c", "c*", "/c", "neg", "paren", "sum"])
    text, form = random_linear(rng, depth - 1)
    if op in ("+", "-"):
        other_text, other = random_linear(rng, depth - 1)
        return f"{text} {op} ({other_text})", form.plus(other, 1.0 if op == "+" else -1.0)
    c = rng.choice([2, -1, 0.5, 3, -2.5])
    if op == "*c":
        return f"({text}) * {c}", form.scale(c)
    if op == "c*":
        return f"{c} * ({text})", form.scale(c)
    if op == "/c":
        return f"({text}) / {c}", form.scale(1 / c)
    if op == "neg":
        return f"-({text})", form.scale(-1.0)
    if op == "sum":
        # the body of a sum is a product: i * (...) for i = 1, 2
        return f"sum(i in 1..2) (i * ({text}))", form.scale(3.0)
    return f"({text})", form


LINEAR_PLACES = {
    "objective": "dvar float x[1..3] in -1..2; minimize {e};",
    "row_right": "dvar float x[1..3] in -1..2; dvar float t; minimize t; subject to {{ t >= {e}; }}",
    "row_left": "dvar float x[1..3] in -1..2; dvar float t; minimize t; subject to {{ {e} <= t; }}",
    "equality": "dvar float x[1..3] in -1..2; dvar float t; minimize t;"
                " subject to {{ t - ({e}) == 0; }}",
    "dexpr": "dvar float x[1..3] in -1..2; dexpr float e = {e}; minimize e;",
}


@pytest.mark.parametrize("place", list(LINEAR_PLACES))
@pytest.mark.parametrize("seed", range(12))
def test_random_linear_expression(place, seed):
    text, form = random_linear(random.Random(seed), 4)
    # the minimum over the box [-1, 2]^3, column by column
    optimum = form.const + sum(min(-w, 2 * w) for w in form.coefs.values())
    check_against(solve_text(LINEAR_PLACES[place].format(e=text)), "OPTIMAL", optimum)
