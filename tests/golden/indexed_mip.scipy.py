import numpy as np
import time
from scipy.optimize import linprog
from scipy.sparse import csr_matrix
try:
    results_container
except NameError:
    results_container = {}
sense = 'maximize'

Items = ['anvil', 'book', 'clock']
Items_index = {v: i for i, v in enumerate(Items)}
# Data from .dat file
Items = ['anvil', 'book', 'clock']
Items_index = {v: i for i, v in enumerate(Items)}
nBins = 2
weight = [5, 4, 4]
weight_index = {v: i for i, v in enumerate(weight)}
value = [10, 7, 7]
value_index = {v: i for i, v in enumerate(value)}
cap = 6


# Build LP vectors/matrices
# Variable definitions
# OPL: dvar boolean take[Items, range(1, nBins + 1)]
# Alias: take['anvil_1']
# Alias: take['anvil_2']
# Alias: take['book_1']
# Alias: take['book_2']
# Alias: take['clock_1']
# Alias: take['clock_2']
# Objective vector c
# Symbolic objective: sum((value[i] * take[i, b]) for i in Items, b in range(1, nBins + 1))
c = [-10.0, -10.0, -7.0, -7.0, -7.0, -7.0]
objective_offset = 0.0
# Constraints (sparse)
from scipy.sparse import csr_matrix
A_eq_rows = []
A_eq_cols = []
A_eq_data = []
b_eq = []
A_ub_rows = [0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4]
A_ub_cols = [0, 2, 4, 1, 3, 5, 0, 1, 2, 3, 4, 5]
A_ub_data = [5.0, 4.0, 4.0, 5.0, 4.0, 4.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0]
b_ub = [6.0, 6.0, 1.0, 1.0, 1.0]
A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(0, 6)) if len(b_eq) > 0 else None
A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(5, 6)) if len(b_ub) > 0 else None
var_names = ['take_anvil_1', 'take_anvil_2', 'take_book_1', 'take_book_2', 'take_clock_1', 'take_clock_2']
bounds = [[0, 1], [0, 1], [0, 1], [0, 1], [0, 1], [0, 1]]
integrality = [1, 1, 1, 1, 1, 1]

# The answer of a solve is linprog's result (the gurobipy script reads Gurobi's status alike):
# optimal (0), infeasible (2) and unbounded (3) only where proven; not proven (4, as an error),
# with its reason as the message, where a stand-in, a gap or a tolerance may have decided it.
# The words the result dictionary gives each status; any other is 'ERROR' with the message.
ANSWERS = {0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}
# The answer `res` made a proof's verdict: 'INFEASIBLE', 'UNBOUNDED' or 'NOT_PROVEN', for the
# reason `message`.
def answer(res, verdict, message):
    res.status = {'INFEASIBLE': 2, 'UNBOUNDED': 3, 'NOT_PROVEN': 4}[verdict]
    res.success, res.message = False, message
    return res
# The tolerances and margins of the scripts' checks, each with its reason.
TOL = {
    # a row or bound holds within this, and from a size of 'point_size' on within that share
    # of its size (1e-15: what a point an LP solves exactly misses by once written in doubles)
    'point': 1e-09,
    'point_size': 1e6,
    # the rounding of a row's sum in doubles relative to its terms' size (rows of thousands)
    'sum_noise': 2.0 ** -40,
    # two optima are one this close (relative, 1 at least): HiGHS's value may beat its point's.
    # It chooses which solve runs next (presolve_free) and where the proof of a MIP stops
    # searching (highs.proven); the checks of the stand-ins compare optima with 'proof_margin'
    'same_optimum': 1e-04,
    # between exact values (a checked point, a relaxation) the proof's own margin
    'proof_margin': 1e-07,
    # the primal feasibility tolerance of the proof's LPs, far below HiGHS's default 1e-7
    'tight_lp': 1e-10,
    # the tolerance an "infeasible" at a tighter one is solved again at before it prunes: the
    # one the rule of doubles sizes big-M values against (model/doubles.hpp), which no side
    # it passes moves by, once its M is folded in doubles
    'wide_lp': 1e-06,
    # the most cells of the exact program's dense tableau: the rule of doubles' line
    # (model/doubles.hpp kExactCells), for the checks that run without its facts
    'exact_cells': 40000,
    # every MIP solve closes its relative gap: 1e-4 of 1e9 is 1e5 units off
    'mip_rel_gap': 0.0,
    # a direction is a ray where the objective falls by this share of the largest cost
    'ray_share': 1e-06,
    # a value this close to a stand-in (relative) is at it: the tolerances press it there
    'at_stand_in': 1e-06,
    # the box inside the stand-ins where an optimum at one looks for a twin
    'inside_stand_in': 1e-03,
    # a side the solver dropped as infinite holds where the point keeps it within this share
    'dropped_side': 1e-09,
    # a MIP of at most this many columns is solved again without presolve (bench/README.md)
    'presolve_free_columns': 30,
    # Gurobi: a point beyond the stand-ins counts where it beats their optimum by this share.
    # The copy that asks for one holds its objective's row within Gurobi's feasibility
    # tolerance, and a point that bridges a gap of the model by that tolerance beats the
    # optimum by as much: at the proof's margin (1e-7) such a point of a face past the stand-ins
    # (optimum 22) left it not proven. A point the copy finds is judged exactly (_holds,
    # _beats); an optimum this margin lets stand lies within it of the best
    'beyond_margin': 1e-04,
    # Gurobi: a point better by this share shows that the optimality tolerance decided
    'sharp_margin': 1e-06,
    # Gurobi: the weights of a row that a check writes (the objective) lie within these, times
    # a power of two: the least entry both back ends' rows keep, the largest HiGHS holds
    'least_entry': 1e-08,
    'largest_entry': 1e15,
    # the most seconds of one case of the stand-ins' check: HiGHS checks its time limit only
    # now and then in a dive, and overran it more the longer it was (1 s ran 1.4, 10 s ran 50:
    # two unbounded integers of a row that no integer point meets)
    'case_seconds': 2.5,
    # Gurobi: the first search of a model whose logical constraints hold a variable with an open
    # side stops by max(floor, 'limit_per_entry' times the entries of its rows) seconds, and
    # the stand-ins decide: over open integers it dived without end (open 1200781: 200,000
    # nodes in 140 s, each one deeper, where the model has no whole point and the stand-ins'
    # box answered "infeasible" at once)
    'open_search_floor': 2.0,
    # the solves a script adds to its first share max(floor, factor * the first's time)
    'budget_floor': 10.0,
    'budget_factor': 10.0,
    # HiGHS: where the script sets no time limit, every solve ends by max(floor, per entry
    # times the entries of the rows) seconds from its start (bench/README.md, "One deadline
    # for every HiGHS solve"): the campaigns' models end within 2 s (an exact program that
    # spends the budget's floor, in 10), a p-median of a million entries solved in 82 s; a
    # small model whose search dives without end ran 29 to 47 s under 10 s, below the
    # campaigns' bound of 60 s, and 69 under 16
    'limit_floor': 10.0,
    'limit_per_entry': 1e-02,
}
# The settings of the solves that follow a first answer of "infeasible" or an error, in order:
# in bench/README.md ("HiGHS settings") a tolerance of 1e-7 answered most such models exactly,
# and no presolve all but one of the rest; neither answered one wrong.
RETRY_SETTINGS = ({'mip_feasibility_tolerance': 1e-07}, {'presolve': False})
# The one time budget: the seconds that the solves a script adds to its first share, after a
# first solve that took `elapsed` seconds.
def budget(elapsed):
    return max(TOL['budget_floor'], TOL['budget_factor'] * elapsed)
# The texts of the answers that are not proven, which both back ends give alike.
MESSAGES = {
    'point_not_proven': "The answer is not proven: the solver's point breaks a row of the model once its integer variables are rounded, and neither the rows solved again around those integers nor the model solved again without them gave a point that meets every row and is proven best in time; bound the variables of the logical constraints more tightly",
    'or_gurobi': ', or compile for gurobi',
    'dropped_side': 'The answer is not proven: {} reads a side of a row or a bound from 1e+20 in absolute value on as infinite, so it solved the model without the sides that large, {}; keep the numbers of the rows and bounds below 1e+20 (rescale the units of the model, a variable in thousands instead of units, say), or write infinity for a side that never binds',
    'dropped_unbounded': 'and found that model unbounded',
    'dropped_broken': 'and its point breaks one of them',
    # an answer that may rest on a stand-in for an open bound, with the variables named: one
    # text, whether a big-M value needs the stand-in (HiGHS) or Gurobi's search met a
    # relaxation without a bound around an indicator constraint
    'stand_in_open': 'The answer may rest on a stand-in for an open bound of a variable in a logical constraint ({}): bound these variables (a range in the declaration or a constraint that holds unconditionally) to solve the model exactly',
}
import math
from fractions import Fraction
# The rational a number of the model stands for: the shortest decimal that reads back as the
# double x, which is the number as written wherever the model wrote at most 17 significant
# digits; a whole double reads as itself (repr writes 2**60 as 1152921504606847000).
def model_number(x):
    x = float(x)
    return Fraction(int(x)) if x.is_integer() else Fraction(repr(x))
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
import warnings
from scipy.optimize import OptimizeResult
from scipy.sparse import hstack
from scipy.sparse import vstack
# The script's LP or MIP: c, A_ub, b_ub, A_eq, b_eq, bounds and integrality as linprog takes
# them (a side list empty where there are no rows), and the compiler's facts. `end` is the
# script's deadline, `seconds` (time_limit) after its start, which every solve keeps, the
# first included. `budget` is the time of the solves a script adds to its first, set once
# that first solve is done, and `deadline` the time by which they all end, never past `end`:
# they share it, each solve limited to what is left (`left`), so that no check's solves can
# add up to more.
class Problem:
    def __init__(self, c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, facts, end=math.inf, seconds=math.inf):
        self.lp = (c, A_ub, b_ub, A_eq, b_eq, bounds, integrality)
        self.c, self.facts, self.budget, self.deadline, self._edges = c, facts, None, None, None
        self.end, self.seconds = end, seconds
    # The seconds left of the shared budget (before it is shared, up to the script's deadline).
    def left(self):
        return max(0.0, (self.end if self.deadline is None else self.deadline) - time.time())
    # The bounds as rows (lower, upper), nan for an open side: made where a check first asks,
    # so that an LP, which has none, never pays for it.
    @property
    def edges(self):
        if self._edges is None:
            self._edges = np.asarray(self.lp[5], dtype=float).reshape(-1, 2)
        return self._edges
    # linprog over the model's rows, its cost `cost` within `box` (the bounds by default),
    # its integrality where `whole`, by the time left where `options` set no limit of their own.
    def linprog(self, cost, box=None, whole=False, options=None):
        c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = self.lp
        options = {'time_limit': self.left()} | (options or {})
        return linprog(cost, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds if box is None else box, method='highs', integrality=integrality if whole else None, options=options)
# The texts of the HiGHS script's answers that are not proven, or proven where HiGHS's own
# words do not say so.
HIGHS_MESSAGES = {
    'no_assignment_left': 'The problem is infeasible: every assignment of the integer variables that HiGHS answered breaks a row of the model, and the model without them has no point',
    'solve_error': 'HiGHS stopped with a solve error (HiGHS Status 4): its tolerances could not settle the rows of the model, with and without presolve; this comes from numbers of very different sizes, typically a big-M value beside a small gap: bound the variables of the logical constraints more tightly, or compile for gurobi',
    'unbounded_ray': 'The problem is unbounded: the model has a point, and its rows a direction along which the objective improves without end',
    'doubt_not_proven': 'The optimum is not proven: HiGHS cannot decide the logical rows over ({}) (a big-M value too large beside the gap between a comparison and its complement), and solving the model again case by case, with the truth values of those rows fixed, did not prove the answer in time; bound these variables more tightly, or compile for gurobi',
    'doubt_infeasible': 'The model is not proven infeasible: HiGHS cannot decide the logical rows over ({}) (a big-M value too large beside the gap between a comparison and its complement), and it found no point of the model; bound these variables more tightly, or compile for gurobi',
    'doubt_feasible': 'The optimum is not proven: HiGHS cannot decide the logical rows over ({}) (a big-M value too large beside the gap between a comparison and its complement): it answered that the model has no point, yet a solve with every variable between -1e6 and 1e6 found one; bound these variables more tightly, or compile for gurobi',
    'exact_case': 'Optimal: a case of the proof that its tolerance answered infeasible, solved again in exact arithmetic',
    'stand_in_far': 'The answer may rest on a stand-in for a bound that sizes a big-M value beyond what HiGHS holds ({}): bound these variables more tightly or rescale them to solve the model exactly',
    'time_limit': "The answer is not proven: HiGHS stopped at the script's time limit of {:g} s (TIME_LIMIT in the script) before it proved an answer; raise TIME_LIMIT, bound the integer variables more tightly, or compile for gurobi",
}
# The answer of a solve stopped by its time limit (HiGHS's status 1), which proves nothing
# whatever point it holds, as "not proven"; any other answer as it is.
def stopped(p, res):
    return answer(res, 'NOT_PROVEN', HIGHS_MESSAGES['time_limit'].format(p.seconds)) if res.status == 1 else res
# Whether HiGHS's answer is an error (status 4) whose message, as SciPy words it, holds
# `words`: the status alone does not tell a solve error from "unbounded or infeasible".
def said(res, words):
    return res.status == 4 and words in str(res.message)
# The options of a MIP solve: no relative gap, then `settings`, then the time limit of the
# solves the script adds to its first where `limited`.
def mip_options(p, settings=None, limited=False):
    options = {'mip_rel_gap': TOL['mip_rel_gap']}
    options.update(settings or {})
    if limited:
        options['time_limit'] = p.left()
    return options
# The solver's point with its integer columns rounded, and whether it meets every row and
# bound within the point tolerance.
def point_holds(p, x):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    whole = np.asarray(integrality) == 1
    x = np.where(whole, np.round(x), x)
    return x, not (bounds_miss(x, p.edges[:, 0], p.edges[:, 1]) or (A_ub is not None and rows_miss(A_ub, b_ub, 1, x, whole)) or (A_eq is not None and rows_miss(A_eq, b_eq, 0, x, whole)))
# The rows A x (sense) b with the terms of the flags that `box` fixes moved into their sides,
# each side summed exactly over the numbers as the script writes them (model_number) and
# rounded once. A flag fixed by its bounds leaves its big-M value in the row, and HiGHS's
# presolve then sums t + M - M in doubles: a rounding past a point that sits on the bound of
# the row, past which it rounds an integer column's bound, and answers "infeasible" for a
# model with a point.
def fixed_out(A, b, box, flags):
    fixed = {j: Fraction(float(box[j][0])) for j in flags if box[j][0] == box[j][1]}
    if A is None or not fixed:
        return A, b
    A = A.tocoo()
    out = np.isin(A.col, list(fixed))
    moved = {}
    for i, j, a in zip(A.row[out], A.col[out], A.data[out]):
        moved[int(i)] = moved.get(int(i), Fraction(0)) + model_number(a) * fixed[int(j)]
    side = list(b)
    for i, v in moved.items():
        side[i] = float(model_number(b[i]) - v)
    keep = ~out
    return csr_matrix((A.data[keep], (A.row[keep], A.col[keep])), shape=A.shape), side
# Whether a MIP solved under `options` was held to a tolerance below the one the rule of
# doubles sizes big-M values against: its "infeasible" may rest on a side that a big-M value
# folded in doubles moved by less than that, and is solved again at that tolerance before it
# prunes anything (confirmed_lp).
def below_line(options):
    return options.get('mip_feasibility_tolerance', TOL['wide_lp']) < TOL['wide_lp']
# The rows of the model in exact arithmetic as the point check reads them: each double the
# number of the model it stands for (model_number); where the rule of doubles fired, as the
# exact program reads them (exact_rows).
def model_rows(p):
    if 'doubles' in p.facts:
        return exact_rows(p)
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    rows = []
    for A, b, sense in ((A_ub, b_ub, '<'), (A_eq, b_eq, '=')):
        if A is not None:
            A = A.tocsr()
            for i in range(A.shape[0]):
                lo, hi = A.indptr[i], A.indptr[i + 1]
                rows.append(({int(j): model_number(a) for j, a in zip(A.indices[lo:hi], A.data[lo:hi]) if a}, sense, model_number(b[i])))
    return rows
# The LP `tight` of `cost` within `box`, solved at the proof's tight tolerance, where it
# answers "infeasible": doubles at 1e9 lie 1.2e-7 apart, a big-M value sized in doubles moves
# its row's side by 4.8e-8 once its flag is fixed, and an LP held to 1e-10 answered a case of
# a model with a point "infeasible", which pruned the optimum 90 and left 7 (bench/README.md).
# Solved again at the tolerance the rule of doubles sizes big-M values against (no side the
# rule passes moves by more), "infeasible" stands: tolerances only widen the model. A point
# there means that the tight tolerance decided, and the exact program decides the case
# instead: its "infeasible" stands, its optimum is the LP's answer (status 0, the exact point
# rounded to doubles); where it cannot decide in the time `left()` or its tableau would be too large,
# the answer is status 4, which leaves the proof not proven.
def confirmed_lp(p, cost, box, tight, left):
    if tight.status != 2:
        return tight
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        wide = linprog(cost, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=box, method='highs', options={'primal_feasibility_tolerance': TOL['wide_lp'], 'time_limit': left()})
    if wide.status == 2:
        return tight
    n, m = len(c), (0 if A_ub is None else A_ub.shape[0]) + (0 if A_eq is None else A_eq.shape[0])
    got = None
    if (m + n) * (m + 2 * n) <= TOL['exact_cells']:
        edges = [tuple(None if v is None or not math.isfinite(v) else model_number(v) for v in b) for b in box]
        got = exact_lp({j: model_number(a) for j, a in enumerate(cost) if a}, model_rows(p), edges, time.time() + left())
    if got is not None and got[0] == 'INFEASIBLE':
        return tight
    if got is None or got[0] != 'OPTIMAL':
        return OptimizeResult(x=None, fun=None, status=4 if got is None else 3, success=False, message='', nit=0)
    return OptimizeResult(x=np.array([float(v) for v in got[2]]), fun=float(got[1]), status=0, success=True, message=HIGHS_MESSAGES['exact_case'], nit=0)
# The answer res to the MIP of cost, proven: a point that meets every row and no better one,
# or no point; else res as the error `message`. `flags`: the binary columns to decide case by
# case. A missed assignment is left out (one integer column off its value) and the MIP solved
# again for a better point, until none is left; all its solves share the script's budget.
def proven(p, res, cost, flags, options, message):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    n, stop = len(c), time.time() + p.left()
    whole = np.flatnonzero(np.asarray(integrality) == 1)
    objective = {j: a for j, a in enumerate(cost) if a}
    best, empty, known = None, None, {}
    def margin(f):
        return TOL['proof_margin'] * max(1.0, abs(f))
    def left():
        return max(0.0, stop - time.time())
    # HiGHS's presolve at the tight tolerance answered "unbounded" for a case bounded on its box,
    # and "unknown" for another, that it solved without presolve: such answers are asked again so.
    def lp_within(box):
        def tight(settings):
            return linprog(cost, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=box, method='highs', options=dict(settings, primal_feasibility_tolerance=TOL['tight_lp'], time_limit=left()))
        got = tight({})
        if got.status in (3, 4):
            got = tight({'presolve': False})
        return confirmed_lp(p, cost, box, got, left)
    def solve(box, rows, rhs, added):
        if best is not None:
            rows, rhs = rows + [objective], rhs + [best.fun - margin(best.fun)]
        def wide(A):
            return None if A is None else hstack([A, csr_matrix((A.shape[0], added))]).tocsr()
        lean_ub, lean_ub_b = fixed_out(A_ub, b_ub, box, flags)
        lean_eq, lean_eq_b = fixed_out(A_eq, b_eq, box, flags)
        ub, ub_b = wide(lean_ub), list(lean_ub_b)
        if rows:
            cut = csr_matrix(([a for r in rows for a in r.values()], ([i for i, r in enumerate(rows) for _ in r], [j for r in rows for j in r])), shape=(len(rows), n + added))
            ub, ub_b = cut if ub is None else vstack([ub, cut]).tocsr(), ub_b + rhs
        def mip(settings):
            return linprog(np.concatenate([cost, np.zeros(added)]), A_ub=ub, b_ub=ub_b if ub_b else None, A_eq=wide(lean_eq), b_eq=lean_eq_b if lean_eq_b else None, bounds=list(box) + [[0, 1]] * added, method='highs', integrality=list(integrality) + [1] * added, options=dict(options, time_limit=left(), **settings))
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            for settings in ({},) + RETRY_SETTINGS:
                got = mip(settings)
                if got.status != 4:
                    break
            if got.status == 2 and below_line(dict(options, **settings)):
                again = mip(dict(settings, mip_feasibility_tolerance=TOL['wide_lp']))
                got = got if again.status == 2 else again
        return got
    stack = [([list(b) for b in bounds], [], [], 0, (), res)]
    while stack:
        # (the answer in hand is checked without a solve: an optimum whose point holds stands,
        # though its solve ended at the deadline)
        if left() <= 0.0 and stack[-1][5] is None:
            break
        box, rows, rhs, added, excluded, got = stack.pop()
        edges = np.asarray(box, dtype=float).reshape(-1, 2)
        lo, hi = np.ceil(edges[whole, 0]), np.floor(edges[whole, 1])
        branch = [j for j in flags if edges[j, 0] != edges[j, 1]]
        if got is not None and branch and got.status != 0:
            got = None
        if got is None and not branch:
            got = solve(box, rows, rhs, added)
        if got is not None:
            if got.status == 2:
                empty = got
                continue
            if got.status != 0:
                break
            got.x = got.x[:n]
            x, held = point_holds(p, got.x)
            v = x[whole]
            key = v.tobytes()
            if held:
                if best is None or got.fun < best.fun:
                    best = got
                if not branch:
                    continue
            elif key in excluded:
                break
            else:
                if key not in known:
                    fixed = [list(b) for b in box]
                    for j, k in zip(whole, v):
                        fixed[j] = [k, k]
                    known[key] = None if np.any((v < lo) | (v > hi)) else lp_within(fixed)
                lp = known[key]
                if lp is not None and lp.status == 0:
                    if not point_holds(p, lp.x)[1]:
                        break
                    if best is None or lp.fun < best.fun:
                        best = lp
                    if not branch and lp.fun <= got.fun + TOL['same_optimum'] * max(1.0, abs(got.fun)):
                        continue
                elif lp is not None and lp.status != 2:
                    break
        if branch:
            lp = lp_within(box)
            if lp.status == 2:
                empty = lp
                continue
            if lp.status != 0:
                break
            if best is not None and lp.fun >= best.fun - margin(best.fun):
                continue
            near = float(np.clip(np.round(lp.x[branch[0]]), 0.0, 1.0))
            for value in (1.0 - near, near):
                child = [list(b) for b in box]
                child[branch[0]] = [value, value]
                stack.append((child, [], [], 0, (), None))
            continue
        row, side, aux, at = {}, -1.0, [], [list(b) for b in box]
        for j, k, a, b in zip(whole, v, lo, hi):
            if a == b:
                continue
            if k == a:
                row[j], side = -1.0, side - a
            elif k == b:
                row[j], side = 1.0, side + b
            elif np.isfinite(a) and np.isfinite(b):
                d = n + added + len(aux)
                aux += [({j: 1.0, d: b - k + 1.0}, b), ({j: -1.0, d + 1: k + 1.0 - a}, -a)]
                row[d], row[d + 1] = -1.0, -1.0
            else:
                for part in ([at[j][0], k - 1.0], [k + 1.0, at[j][1]]):
                    child = [list(s) for s in at]
                    child[j] = part
                    stack.append((child, rows, rhs, added, excluded, None))
                at[j] = [k, k]
        if row:
            stack.append((at, rows + [r for r, _ in aux] + [row], rhs + [s for _, s in aux] + [side], added + len(aux), excluded + (key,), None))
    else:
        if best is not None:
            best.x = best.x[:n]
            return best
        if empty is None:
            return answer(res, 'INFEASIBLE', HIGHS_MESSAGES['no_assignment_left'])
        return empty
    return answer(res, 'NOT_PROVEN', message)
# The budget of p shared from now on, sized by the first answer, whose solve began at `begun`,
# and ending by the script's deadline.
def share(p, begun):
    p.budget = budget(time.time() - begun)
    p.deadline = min(time.time() + p.budget, p.end)
# The solves that follow a first answer `res` of "infeasible" or an error, of the MIP of
# `cost`, whose solve began at `begun`; the one budget of the solves the script adds starts
# here, sized by that solve alone (a search for a ray before it spends its own quarter). A
# first solve stopped by the script's deadline is not proven, and nothing follows it.
def retried(p, res, cost, begun):
    share(p, begun)
    if res.status == 1:
        return stopped(p, res)
    if res.status in (2, 4):
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            for settings in RETRY_SETTINGS:
                again = p.linprog(cost, whole=True, options=mip_options(p, settings, True))
                if again.status in (0, 2, 3):
                    break
        # A second "infeasible" or an answer cut short by the time limit leaves the first.
        if again.status in (0, 3) or (again.status == 2 and res.status == 4):
            res = again
    if said(res, 'Solve error'):
        res.message = HIGHS_MESSAGES['solve_error']
    return res
# The answer of the LP. A solve error is solved again without presolve: HiGHS's presolve ended
# in one on an unbounded LP whose side and bound lie far apart (maximize x - y under
# x - y >= 1e14 and y >= 5e15), which the solve without it answers; one that stays says its cause.
def solve_lp(p):
    res = p.linprog(p.c)
    if said(res, 'Solve error'):
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            again = p.linprog(p.c, options={'presolve': False})
        res = res if again.status == 4 else again
    if said(res, 'Solve error'):
        res.message = HIGHS_MESSAGES['solve_error']
    return stopped(p, res)
# A small MIP solved again without presolve, whose answer replaces the first where it is
# better by more than the margin of one optimum (bench/README.md, "HiGHS settings").
def presolve_free(p, res):
    if res.status == 0:
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            again = p.linprog(p.c, whole=True, options=mip_options(p, {'presolve': False}, True))
        if again.status == 0 and again.fun < res.fun - TOL['same_optimum'] * max(1.0, abs(res.fun)):
            res = again
    return res
# Whether no point of the model beats the optimum res of `cost` by the proof's own margin, in
# exact arithmetic: the exact branch and bound over the rows as model_rows reads them, each
# weight of a binary column in A_ub widened as exact_rows widens an M (a value sized in doubles
# may fall a rounding short of its row's slack; the row with the binary at the value under
# which it holds is the same, at the other only looser, so the rows hold every point of the
# model), under the objective's row at res's value less the margin, finds no point. A stand-in
# makes the rows a restriction instead, and proves nothing so; a point sought without an
# objective (beside a ray of the relaxation) is no optimum to prove. False where the rows are
# more than the exact program takes on (TOL['exact_cells']) or the time left runs out.
def unbeaten_exactly(p, res, cost):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    n, m = len(c), (0 if A_ub is None else A_ub.shape[0]) + (0 if A_eq is None else A_eq.shape[0])
    if 'stand_ins' in p.facts or not np.any(cost) or (m + n + 1) * (m + 1 + 2 * n) > TOL['exact_cells'] or not np.all(np.isfinite(list(b_ub) + list(b_eq))):
        return False
    box = [tuple(None if v is None or not math.isfinite(v) else model_number(v) for v in b) for b in bounds]
    whole = [j for j in range(n) if integrality[j] == 1]
    binary = {j for j in whole if box[j] == (0, 1)}
    rows = []
    for terms, sense, side in model_rows(p):
        if sense == '<':
            terms = dict(terms)
            for j in binary.intersection(terms):
                a = terms[j]
                wider = abs(a) / 2 ** 24 + Fraction(1, 2 ** 20) + Fraction(math.ulp(float(side)))
                terms[j] = a + wider if a > 0 else a - wider
                side += wider if a > 0 else 0
        rows.append((terms, sense, side))
    value = Fraction(float(res.fun))
    rows.append(({j: model_number(a) for j, a in enumerate(cost) if a}, '<', value - Fraction(TOL['proof_margin']) * max(1, abs(value))))
    got = exact_mip({}, rows, box, whole, time.time() + p.left())
    return got is not None and got[0] == 'INFEASIBLE'
# The proof of the answer `res` to the MIP of `cost` where it is an optimum, and, where the rows
# in doubt are decided case by case and `infeasible_too`, where it is "infeasible". Where those
# rows cannot be decided case by case, an optimum stands only where no point beats it in exact
# arithmetic (unbeaten_exactly), else it is the "not proven" error.
def proof(p, res, cost, infeasible_too):
    doubt = p.facts.get('doubt')
    options = mip_options(p, {'mip_feasibility_tolerance': p.facts['mip_tol']} if 'mip_tol' in p.facts else None)
    message = HIGHS_MESSAGES['doubt_not_proven'].format(doubt['names']) if doubt else MESSAGES['point_not_proven'] + MESSAGES['or_gurobi']
    cases = doubt is not None and not doubt['undecided']
    if res.status == 0 or (cases and infeasible_too and res.status == 2):
        res = proven(p, res, cost, doubt['flags'] if cases else [], options, message)
    if doubt is not None and not cases and res.status == 0 and not unbeaten_exactly(p, res, cost):
        res = answer(res, 'NOT_PROVEN', message)
    return res
# The MIP's answer, and the answer of the search for a ray within one piece (or None). Where the
# objective improves along an open side, a ray of the relaxation is sought first, by an LP that
# always has an optimum (the rows' directions within a unit box); where one is found, the MIP is
# solved for a point only, and a point that the proof passes makes the answer "unbounded" (the
# integer points of a polyhedron with rational data recede along its rays). HiGHS has followed
# such a ray for minutes and answered an optimum that was none. Beside stand-ins the ray within
# one piece is sought too, before the first solve (piece_ray), within a quarter of the
# floor of the budget: where it took the whole floor, the budget sized by the time up to the
# first answer grew tenfold, and a model HiGHS answers at once ran for minutes.
def solve_mip(p):
    c = p.c
    res, endless = None, None
    if p.facts.get('ray'):
        c_, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
        ray = linprog(c, A_ub=A_ub, b_ub=[0.0] * len(b_ub) if b_ub else None, A_eq=A_eq, b_eq=[0.0] * len(b_eq) if b_eq else None, bounds=np.where(np.isfinite(p.edges), 0.0, [-1.0, 1.0]), method='highs', options={'primal_feasibility_tolerance': TOL['tight_lp'], 'time_limit': p.left()})
        found = ray.status == 0 and ray.fun < ray_threshold(c)
        if 'stand_ins' in p.facts and not found:
            begun = time.time()
            endless = piece_ray(p, min(begun + budget(0.0) / 4, p.end))
        if found:
            zero = np.zeros(len(c))
            begun = time.time()
            res = retried(p, p.linprog(zero, whole=True, options=mip_options(p)), zero, begun)
            res = proof(p, res, zero, False)
            if res.status == 0:
                res = answer(res, 'UNBOUNDED', HIGHS_MESSAGES['unbounded_ray'])
                # Past the stand-ins the ray proves nothing; a ray within one piece proves it.
                if 'stand_ins' in p.facts:
                    endless = piece_ray(p, p.deadline)
        elif endless is not None:
            # the search's ray is the first answer
            share(p, begun)
            res = endless
            res = answer(res, 'UNBOUNDED', HIGHS_MESSAGES['unbounded_ray'])
    if res is None:
        # HiGHS's defaults first: a tighter MIP tolerance lost the optimum of small models with
        # large domains and kept HiGHS searching for minutes on others.
        begun = time.time()
        res = retried(p, p.linprog(c, whole=True, options=mip_options(p)), c, begun)
        if len(c) <= TOL['presolve_free_columns'] and 'doubt' not in p.facts:
            res = presolve_free(p, res)
        res = proof(p, res, np.asarray(c, dtype=float), True)
    return res, endless
# The script's solve: the answer of the model, proven where `facts` ask for it.
def solve(p, start):
    if 'doubles' in p.facts:
        return doubles_solve(p, start)
    res, endless = solve_mip(p) if p.facts.get('mip') else (solve_lp(p), None)
    if 'stand_ins' in p.facts:
        res = stand_in_check(p, res, endless)
    if 'doubt' in p.facts:
        res = infeasible_check(p, res)
    if 'dropped' in p.facts:
        res = dropped_side_check(p, res)
    return res
# The script's time limit: the seconds from its start by which every HiGHS solve it makes has
# ended, its first included; a solve stopped by it proves nothing, and the answer is then not
# proven. A limit of your own goes here, in seconds; None leaves the default (time_limit).
TIME_LIMIT = None
# The facts under which HiGHS may search without end: rows whose sides stand in for open
# bounds, that doubt may have decided, that were dropped, or whose numbers span the doubles.
LIMITED = ('stand_ins', 'doubt', 'dropped', 'doubles')
# The seconds of the script's time limit: TIME_LIMIT where it is set; else, for a model of the
# facts above, the default for so many entries in its rows (TOL['limit_floor'],
# TOL['limit_per_entry']), which lets a large model solve as long as it needs and stops a small
# one whose search never ends; else none, so that a plain model takes as long as it needs.
def time_limit(A_ub, A_eq, facts):
    if TIME_LIMIT is not None:
        return float(TIME_LIMIT)
    if not any(key in facts for key in LIMITED):
        return math.inf
    entries = sum(A.nnz for A in (A_ub, A_eq) if A is not None)
    return max(TOL['limit_floor'], TOL['limit_per_entry'] * entries)
# The script's result dictionary: the model solved, its answer in the model's terms (the
# objective's sign and constant restored), or the solver's message, or the error.
def run(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, var_names, sense, objective_offset, facts):
    results = {}
    try:
        start_time = time.time()
        seconds = time_limit(A_ub, A_eq, facts)
        res = solve(Problem(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, facts, start_time + seconds, seconds), start_time)
        end_time = time.time()
        status_str = ANSWERS.get(res.status, 'ERROR')
        if res.success and res.status == 0:
            solution = dict(zip(var_names, res.x))
            objective_value = res.fun
            if sense == 'maximize':
                objective_value = -objective_value
            objective_value += objective_offset
            results['solution'] = solution
            results['objective_value'] = objective_value
            results['status'] = status_str
            stats = {}
            stats['status'] = res.status
            stats['message'] = res.message
            stats['nit'] = res.nit
            stats['crossover_nit'] = getattr(res, 'crossover_nit', None)
            stats['time'] = end_time - start_time
            if facts.get('mip'):
                stats['mip_gap'] = getattr(res, 'mip_gap', None)
            results['stats'] = stats
            # The lines printed show what the result carries: a whole optimum past the doubles
            # as the exact program found it, not its nearest double.
            if 'doubles' in facts:
                results = exact_shown(results, facts, var_names, sense, objective_offset)
            print('Optimal solution found:')
            for name, value in results['solution'].items():
                if abs(value) > 1e-8:
                    print(f'{name}: {value}')
            print(f"Objective value: {results['objective_value']}")
        else:
            print('Optimization failed: ' + res.message)
            results['status'] = status_str
            results['message'] = res.message
            results['objective_value'] = None
    except Exception as e:
        results['status'] = 'ERROR'
        results['message'] = str(e)
        results['objective_value'] = None
    return results
# Whether a row of A x (sense) b misses by more than its tolerance, x with its integer
# columns (whole) rounded: sense 1 for <=, -1 for >=, 0 for ==, one for every row or
# one per row.
def rows_miss(A, b, sense, x, whole):
    b = np.asarray(b, dtype=float)
    d = A @ x - b
    sense = np.broadcast_to(np.asarray(sense, dtype=float), d.shape)
    r = np.where(sense == 0, np.abs(d), sense * d)
    far = np.flatnonzero(r > TOL['point'])
    if not far.size:
        return False
    B, b, r, sense = A[far], b[far], r[far], sense[far]
    tol = TOL['point'] * np.maximum(1.0, (abs(B) @ np.abs(np.where(whole, 0.0, x)) + np.abs(b - B @ np.where(whole, x, 0.0))) * (1.0 / TOL['point_size']))
    noise = TOL['sum_noise'] * (abs(B) @ np.abs(x) + np.abs(b))
    if np.any(r > tol + noise):
        return True
    for i in np.flatnonzero(r > tol - noise):
        row = B.getrow(i)
        miss = sum(model_number(a) * Fraction(x[j]) for j, a in zip(row.indices, row.data)) - model_number(b[i])
        if (abs(miss) if sense[i] == 0 else miss if sense[i] > 0 else -miss) > tol[i]:
            return True
    return False
# Whether a value of x lies outside lo..hi by more than its tolerance (nan: no side).
def bounds_miss(x, lo, hi):
    return bool(np.any((lo - x > TOL['point'] * np.fmax(1.0, np.abs(lo) * (1.0 / TOL['point_size']))) | (x - hi > TOL['point'] * np.fmax(1.0, np.abs(hi) * (1.0 / TOL['point_size'])))))
# What the compiler knows of the model, for the runtime above
facts = {'mip': True}
results = run(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, var_names, sense, objective_offset, facts)
results_container['scipy_output'] = results
