"""Linear and mixed-integer programs in exact arithmetic, for the answers that doubles and the
solvers' tolerances cannot decide: a side of 1e12 beside a strict gap of 1e-5, a big-M value
whose row rounds by more than the gap it guards. The HiGHS script calls these where the
compiler's facts flag such numbers (highs.doubles_solve), and nowhere else.

The data are rationals: a row is a dict of column to Fraction,
a sense ('<', '>' or '=') and a Fraction side; a column's bounds are Fractions or None for an
open side. `exact_lp` moves each column onto y >= 0 (x = lo + y, x = hi - y, or y+ - y- where
both sides are open; a fixed column leaves the LP as a constant; the upper side of a column
with both is a row), scales each row to whole numbers, and runs a two-phase simplex on one
tableau of Python integers with a common denominator (fraction-free pivoting: every entry
stays a whole number, every division is exact, no gcd is ever taken). It enters the column
of the most negative reduced cost, and after a pivot that did not move the point the column
of least index (Bland's rule), so no sequence of degenerate pivots can cycle. `exact_mip`
branches on the integer columns, depth first, over those LPs: a relaxation that is unbounded
at the root makes a model with an integer point unbounded (rational data: the integer hull
has the relaxation's cone), and that point is then searched with no objective.

A number of the model (a coefficient, a side, a bound, a cost) becomes a Fraction through
`model_number` alone: the shortest decimal that reads back as its double, which is the number
as the model wrote it (0.001, not the double's 0.001000000000000000020816...), so that
0.001*v == 63825953 has its point v = 63825953000 here as it has in the model and in Python's
doubles. A whole double reads as itself. What is no number of the model reads exactly: a
solver's point or value, a spacing (math.ulp), and the parts of a side the compiler gives as
doubles whose exact sum is the side (exact_model.exact_rows), whose rounding residue only means
something exactly.

Both stop at `deadline` (a time.time() value) and answer None: the script's time budget
(contract.budget) bounds them, and beyond it the answer is "not proven". The tableau is
dense: these are the small models whose numbers span the doubles, not the large ones.

The build inlines the definitions below (each with the comment lines and imports directly
above it) into the scripts that need them, verbatim.
"""

import time


import math
from fractions import Fraction
# The rational a number of the model stands for: the shortest decimal that reads back as the
# double x, which is the number as written wherever the model wrote at most 17 significant
# digits; a whole double reads as itself (repr writes 2**60 as 1152921504606847000).
def model_number(x):
    x = float(x)
    return Fraction(int(x)) if x.is_integer() else Fraction(repr(x))


# The number a result shows for the exact value `v` (a Fraction) of an answer whose double is
# `d`: the whole number v itself, an int, where no double is it (past 2^53 a whole optimum
# 9999999999999997 has the double 9999999999999996.0, a point short, which looks just as
# whole); else d, as every value of an answer is shown: the nearest double, which for a value
# that is not whole is that value rounded (1/3 as 0.3333333333333333). `d` must be a double
# next to v (within one spacing); another is kept as it is.
def shown_number(v, d):
    if v.denominator != 1 or not math.isfinite(d) or abs(Fraction(d) - v) > Fraction(math.ulp(d)):
        return d
    return d if Fraction(d) == v else int(v)


# The tableau of an LP in whole numbers: rows T (one per basic column, the side last), the
# reduced costs R (minus the objective last) and the common denominator `det` of both; each
# pivot keeps every entry whole (fraction-free pivoting: the divisions by `det` are exact).
class Tableau:
    def __init__(self, rows, basis):
        self.T, self.basis, self.det = rows, basis, 1
        self.R = None
    # Pivots on row r and column s: s enters the basis, r's column leaves.
    def pivot(self, r, s):
        T, det = self.T, self.det
        pr = T[r]
        p = pr[s]
        for i, row in enumerate(T):
            if i != r:
                f = row[s]
                T[i] = [(a * p - f * b) // det for a, b in zip(row, pr)] if f else [a * p // det for a in row]
        f = self.R[s]
        self.R = [(a * p - f * b) // det for a, b in zip(self.R, pr)]
        self.basis[r] = s
        if p < 0:
            self.T = [[-a for a in row] for row in self.T]
            self.R = [-a for a in self.R]
            p = -p
        self.det = p
    # Minimises over the columns `allowed` (the others never enter): 'OPTIMAL', 'UNBOUNDED',
    # or None once `deadline` passes.
    def minimise(self, allowed, deadline):
        degenerate = False
        while True:
            if time.time() > deadline:
                return None
            R = self.R
            if degenerate:
                s = next((j for j in allowed if R[j] < 0), None)
            else:
                s = min(allowed, key=R.__getitem__, default=None)
                if s is not None and R[s] >= 0:
                    s = None
            if s is None:
                return 'OPTIMAL'
            r = None
            for i, row in enumerate(self.T):
                a = row[s]
                if a > 0 and (r is None or row[-1] * self.T[r][s] < self.T[r][-1] * a or (row[-1] * self.T[r][s] == self.T[r][-1] * a and self.basis[i] < self.basis[r])):
                    r = i
            if r is None:
                return 'UNBOUNDED'
            degenerate = self.T[r][-1] == 0
            self.pivot(r, s)


# The least common multiple of the denominators of `values` (Fractions).
def common_denominator(values):
    return math.lcm(1, *(v.denominator for v in values))


# The exact optimum of `cost` ({column: Fraction}, minimised) over `rows` [(terms, sense,
# side)] and the bounds `box` [(lo, hi)], integrality aside: ('OPTIMAL', value, x) with x a list
# of Fractions, ('INFEASIBLE',), ('UNBOUNDED',), or None where `deadline` passed first.
def exact_lp(cost, rows, box, deadline):
    n = len(box)
    offset, parts, ny, std = [Fraction(0)] * n, [()] * n, 0, []
    for j, (lo, hi) in enumerate(box):
        if lo is not None and hi is not None and hi < lo:
            return ('INFEASIBLE',)
        if lo is not None and hi is not None and lo == hi:
            offset[j] = lo
        elif lo is not None:
            offset[j], parts[j] = lo, ((ny, 1),)
            if hi is not None:
                std.append(({ny: Fraction(1)}, '<', hi - lo))
            ny += 1
        elif hi is not None:
            offset[j], parts[j] = hi, ((ny, -1),)
            ny += 1
        else:
            parts[j] = ((ny, 1), (ny + 1, -1))
            ny += 2
    for terms, sense, side in rows:
        y, side = {}, Fraction(side)
        for j, a in terms.items():
            side -= a * offset[j]
            for k, sign in parts[j]:
                y[k] = y.get(k, 0) + sign * a
        y = {k: a for k, a in y.items() if a}
        if not y:
            if (sense == '<' and side < 0) or (sense == '>' and side > 0) or (sense == '=' and side != 0):
                return ('INFEASIBLE',)
            continue
        std.append((y, sense, side))
    # Whole rows: a slack of +1 (<=) or -1 (>=), each side made non-negative; a row whose slack
    # then stands at +1 starts with it in the basis, any other with an artificial column.
    slacks = sum(1 for _, sense, _ in std if sense != '=')
    width = ny + slacks
    rows_int, basis, artificial = [], [], []
    k = ny
    for y, sense, side in std:
        scale = common_denominator(list(y.values()) + [side])
        row = [0] * (width + 1)
        for j, a in y.items():
            row[j] = int(a * scale)
        row[-1] = int(side * scale)
        slack = None
        if sense != '=':
            slack = k
            row[k] = 1 if sense == '<' else -1
            k += 1
        if row[-1] < 0:
            row = [-a for a in row]
        if slack is not None and row[slack] == 1:
            basis.append(slack)
        else:
            basis.append(None)
            artificial.append(len(rows_int))
        rows_int.append(row)
    # The artificial columns follow the others, one per row that needs one.
    total = width + len(artificial)
    for i, row in enumerate(rows_int):
        rows_int[i] = row[:-1] + [0] * len(artificial) + row[-1:]
    for a, i in enumerate(artificial):
        rows_int[i][width + a] = 1
        basis[i] = width + a
    tab = Tableau(rows_int, basis)
    real = list(range(width))
    if artificial:
        # phase one: the sum of the artificial columns, minimised
        R = [0] * (total + 1)
        for i in artificial:
            R = [a - b for a, b in zip(R, tab.T[i])]
        for a in range(len(artificial)):
            R[width + a] = 0
        tab.R = R
        if tab.minimise(list(range(total)), deadline) is None:
            return None
        if tab.R[-1] != 0:
            return ('INFEASIBLE',)
        # An artificial column left in the basis (at 0) leaves it for any real column of its
        # row; a row with none is a sum of the others and goes.
        i = 0
        while i < len(tab.T):
            if tab.basis[i] >= width:
                j = next((j for j in real if tab.T[i][j] != 0), None)
                if j is None:
                    del tab.T[i], tab.basis[i]
                    continue
                tab.pivot(i, j)
            i += 1
        tab.T = [row[:width] + row[-1:] for row in tab.T]
    # phase two: the cost in whole numbers, its basic columns eliminated
    c = [Fraction(0)] * ny
    constant = Fraction(0)
    for j, a in cost.items():
        a = Fraction(a)
        constant += a * offset[j]
        for k, sign in parts[j]:
            c[k] += sign * a
    scale = common_denominator(c)
    R = [int(a * scale) * tab.det for a in c] + [0] * (width - ny) + [0]
    for i, b in enumerate(tab.basis):
        if b < ny and c[b]:
            f = int(c[b] * scale)
            R = [a - f * t for a, t in zip(R, tab.T[i])]
    tab.R = R
    got = tab.minimise(real, deadline)
    if got != 'OPTIMAL':
        return None if got is None else ('UNBOUNDED',)
    yv = [Fraction(0)] * width
    for i, b in enumerate(tab.basis):
        yv[b] = Fraction(tab.T[i][-1], tab.det)
    x = [offset[j] + sum((sign * yv[k] for k, sign in parts[j]), Fraction(0)) for j in range(n)]
    value = sum((Fraction(a) * x[j] for j, a in cost.items()), Fraction(0))
    return ('OPTIMAL', value, x)


# The exact optimum over the points whose columns `whole` are integers, as exact_lp answers;
# `incumbent` (value, x), a point known to meet every row, prunes from the start, and the
# answer is the best point found: the incumbent itself where none beats it.
def exact_mip(cost, rows, box, whole, deadline, incumbent=None):
    if not whole:
        return exact_lp(cost, rows, box, deadline)
    root = exact_lp(cost, rows, box, deadline)
    if root is None or root[0] == 'INFEASIBLE':
        return root
    if root[0] == 'UNBOUNDED':
        if incumbent is not None:
            return ('UNBOUNDED',)
        found = exact_mip({}, rows, box, whole, deadline)
        return None if found is None else ('UNBOUNDED',) if found[0] == 'OPTIMAL' else found
    best = incumbent
    stack = [(list(box), root)]
    while stack:
        edges, lp = stack.pop()
        if lp is None:
            lp = exact_lp(cost, rows, edges, deadline)
        if lp is None or lp[0] == 'UNBOUNDED':
            return None
        if lp[0] == 'INFEASIBLE' or (best is not None and lp[1] >= best[0]):
            continue
        x = lp[2]
        j = next((j for j in whole if x[j].denominator != 1), None)
        if j is None:
            best = (lp[1], x)
            if not cost:
                break
            continue
        down, up = list(edges), list(edges)
        down[j] = (edges[j][0], Fraction(math.floor(x[j])))
        up[j] = (Fraction(math.ceil(x[j])), edges[j][1])
        # the side nearer the relaxation's value first
        stack += [(up, None), (down, None)] if x[j] - math.floor(x[j]) < Fraction(1, 2) else [(down, None), (up, None)]
    return ('INFEASIBLE',) if best is None else ('OPTIMAL', best[0], best[1])
