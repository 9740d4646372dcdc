"""Random small LPs and MIPs written as OPL text and as a hand-built oracle from the same
numbers. Terms land on either side of a comparison, constants on both, coefficients are
repeated and cancel, rows come from explicit text and from data-driven foralls, so the
sign and merging rules of the whole chain are exercised at once. Seeds are fixed."""

import random

import pytest

from tests.end_to_end_support import Lp, check_against, dat_set, dat_value, solve_text

pytest.importorskip("pemrix.opl_parser")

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
