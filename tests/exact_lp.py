"""An exact LP and MILP solver in Fractions, for judging models whose numbers span more of
the doubles than a floating-point solver decides: sides of 1e16 beside gaps of 1e-5, costs of
1e-12 beside columns that move by 1e13. Nothing here rounds, so its answer is the model's own.

The LP is a dense two-phase simplex over a tableau of Fractions, with Bland's rule (it cannot
cycle). Each column is moved onto y >= 0 first: x = lo + y where x has a lower side, x = hi - y
where it has only an upper one, x = y+ - y- where it has none; an upper side of a column with
both is a row. The MILP is branch and bound over that LP, depth first; a relaxation that is
unbounded makes a feasible MILP unbounded (rational data: the integer hull has the cone of the
relaxation), so the search then looks for any integer point. A search past `node_limit` nodes
answers UNSURE rather than guess. An equation over integer columns whose coefficients' common
divisor does not divide its side has no integer point, and is found so before any search.

Sizes are those of the random edge models (a few columns, a dozen rows): the tableau is dense
and every pivot touches all of it.
"""

import math
from dataclasses import dataclass
from fractions import Fraction

NODE_LIMIT = 4000


@dataclass
class Answer:
    status: str                   # OPTIMAL, INFEASIBLE, UNBOUNDED or UNSURE
    value: Fraction | None = None
    point: dict | None = None     # name -> Fraction at OPTIMAL
    note: str = ""


@dataclass
class Column:
    name: str
    integer: bool
    lo: Fraction | None
    hi: Fraction | None


# ---- the LP ----

def _simplex(tab, basis, cost_row, allowed):
    """Pivots `tab` (rows of [coefficients..., rhs]) to an optimum of the cost row (minimised;
    its last entry is minus the objective's value). Columns outside `allowed` never enter.
    Returns "OPTIMAL" or "UNBOUNDED"."""
    m = len(tab)
    while True:
        enter = next((j for j in allowed if cost_row[j] < 0), None)   # Bland: the least index
        if enter is None:
            return "OPTIMAL"
        leave, best = None, None
        for i in range(m):
            a = tab[i][enter]
            if a > 0:
                ratio = tab[i][-1] / a
                if best is None or ratio < best or (ratio == best and basis[i] < basis[leave]):
                    leave, best = i, ratio
        if leave is None:
            return "UNBOUNDED"
        _pivot(tab, basis, cost_row, leave, enter)


def _pivot(tab, basis, cost_row, r, c):
    pr = tab[r]
    inv = 1 / pr[c]
    tab[r] = pr = [v * inv for v in pr]
    for i, row in enumerate(tab):
        if i != r and row[c]:
            f = row[c]
            tab[i] = [a - f * b for a, b in zip(row, pr)]
    f = cost_row[c]
    if f:
        cost_row[:] = [a - f * b for a, b in zip(cost_row, pr)]
    basis[r] = c


def solve_lp(columns, rows, objective, maximize=False):
    """The exact optimum of `objective` ({name: Fraction}) over `rows` [(terms, sense, rhs)]
    with sense "<=", ">=" or "==", and the columns' sides (integrality ignored)."""
    # y-columns: each model column becomes one or two non-negative ones
    names = [c.name for c in columns]
    maps = {}          # name -> (offset, [(y index, sign)])
    ny = 0
    extra_rows = []
    for c in columns:
        if c.lo is not None:
            maps[c.name] = (c.lo, [(ny, 1)])
            if c.hi is not None:
                if c.hi < c.lo:
                    return Answer("INFEASIBLE")
                extra_rows.append(({ny: Fraction(1)}, "<=", c.hi - c.lo))
            ny += 1
        elif c.hi is not None:
            maps[c.name] = (c.hi, [(ny, -1)])
            ny += 1
        else:
            maps[c.name] = (Fraction(0), [(ny, 1), (ny + 1, -1)])
            ny += 2
    std = []
    for terms, sense, rhs in rows:
        y = {}
        rhs = Fraction(rhs)
        for name, a in terms.items():
            off, parts = maps[name]
            rhs -= a * off
            for j, s in parts:
                y[j] = y.get(j, 0) + s * a
        std.append((y, sense, rhs))
    std += extra_rows
    sign = -1 if maximize else 1
    cost = [Fraction(0)] * ny
    constant = Fraction(0)
    for name, a in objective.items():
        off, parts = maps[name]
        constant += a * off
        for j, s in parts:
            cost[j] += sign * s * a
    # slacks, then artificials; each row made to a non-negative side
    m = len(std)
    nslack = sum(1 for _, sense, _ in std if sense != "==")
    width = ny + nslack + m
    tab, basis = [], []
    k = ny
    for i, (y, sense, rhs) in enumerate(std):
        row = [Fraction(0)] * (width + 1)
        for j, a in y.items():
            row[j] = Fraction(a)
        if sense != "==":
            row[k] = Fraction(1 if sense == "<=" else -1)
            k += 1
        row[-1] = rhs
        if rhs < 0:
            row = [-v for v in row]
        row[ny + nslack + i] = Fraction(1)
        tab.append(row)
        basis.append(ny + nslack + i)
    real = list(range(ny + nslack))
    # phase one: minimise the artificials' sum
    phase1 = [Fraction(0)] * (width + 1)
    for i in range(m):
        phase1 = [a - b for a, b in zip(phase1, tab[i])]
        phase1[ny + nslack + i] = Fraction(0)
    _simplex(tab, basis, phase1, real + list(range(ny + nslack, width)))
    if phase1[-1] != 0:
        return Answer("INFEASIBLE")
    # artificials left in the basis at 0: pivot them out where a real column can take over,
    # else their row is redundant and stays at 0 (they never enter again)
    for i in range(m):
        if basis[i] >= ny + nslack:
            j = next((j for j in real if tab[i][j] != 0), None)
            if j is not None:
                _pivot(tab, basis, phase1, i, j)
    cost_row = cost + [Fraction(0)] * (width - ny) + [Fraction(0)]
    for i in range(m):
        f = cost_row[basis[i]]
        if f:
            cost_row = [a - f * b for a, b in zip(cost_row, tab[i])]
    if _simplex(tab, basis, cost_row, real) == "UNBOUNDED":
        return Answer("UNBOUNDED")
    yv = [Fraction(0)] * width
    for i in range(m):
        yv[basis[i]] = tab[i][-1]
    point = {}
    for name in names:
        off, parts = maps[name]
        point[name] = off + sum((s * yv[j] for j, s in parts), Fraction(0))
    value = sum((a * point[n] for n, a in objective.items()), Fraction(0))
    return Answer("OPTIMAL", value, point)


# ---- the MILP ----

def _no_integer_point(columns, rows):
    """An equation over integer columns that no integer point meets (a common divisor of its
    coefficients that does not divide its side), or None."""
    integer = {c.name for c in columns if c.integer}
    for terms, sense, rhs in rows:
        if sense != "==" or not terms or not set(terms) <= integer:
            continue
        den = math.lcm(*(Fraction(a).denominator for a in terms.values()),
                       Fraction(rhs).denominator)
        g = math.gcd(*(int(a * den) for a in terms.values()))
        if (Fraction(rhs) * den) % g:
            return terms, rhs
    return None


def solve_milp(columns, rows, objective, maximize=False, node_limit=NODE_LIMIT):
    """The exact optimum over the integer points of the columns marked integer."""
    if any(c.integer for c in columns) and _no_integer_point(columns, rows):
        return Answer("INFEASIBLE")
    root = solve_lp(columns, rows, objective, maximize)
    if root.status == "INFEASIBLE" or not any(c.integer for c in columns):
        return root
    if root.status == "UNBOUNDED":
        found = _branch(columns, rows, {}, False, node_limit, root=None)
        if found.status == "OPTIMAL":
            return Answer("UNBOUNDED")
        return found
    return _branch(columns, rows, objective, maximize, node_limit, root)


def _branch(columns, rows, objective, maximize, node_limit, root):
    sign = -1 if maximize else 1
    best = None
    stack = [dict((c.name, (c.lo, c.hi)) for c in columns)]
    nodes = 0
    first = root
    while stack:
        nodes += 1
        if nodes > node_limit:
            return Answer("UNSURE", note=f"branch and bound past {node_limit} nodes")
        sides = stack.pop()
        cols = [Column(c.name, c.integer, *sides[c.name]) for c in columns]
        lp = first if first is not None else solve_lp(cols, rows, objective, maximize)
        first = None
        if lp.status == "INFEASIBLE":
            continue
        if lp.status == "UNBOUNDED":       # beneath a bounded root only where no objective
            return Answer("UNSURE", note="a relaxation beneath the root is unbounded")
        if best is not None and sign * lp.value >= sign * best.value:
            continue
        frac = next((c for c in cols if c.integer and lp.point[c.name].denominator != 1), None)
        if frac is None:
            best = lp
            if not objective:
                return best
            continue
        v = lp.point[frac.name]
        down = dict(sides)
        down[frac.name] = (frac.lo, Fraction(math.floor(v)))
        up = dict(sides)
        up[frac.name] = (Fraction(math.ceil(v)), frac.hi)
        # the side nearer the relaxation's value is searched first
        if v - math.floor(v) < Fraction(1, 2):
            stack += [up, down]
        else:
            stack += [down, up]
    return best if best is not None else Answer("INFEASIBLE")
