"""The HiGHS script's procedure from its solve on: the solve, the proof of a MIP's answer, the
retries, the searches for a ray, the handling of stand-ins and of sides HiGHS drops, and the
result dictionary.

A script calls `run` once with its matrices and vectors in linprog's terms and one literal of
the facts only the compiler knows (`facts`: whether the model is a MIP, whether its objective
may run away along an open side, the stand-ins and the rows that rest on them, the rows HiGHS
cannot decide, the sides HiGHS drops); every decision below reads those facts, so no Python is
written for one model alone. A model pays only for what its facts ask: a plain LP is solved
once and reported; a MIP whose first point passes the point check solves once more only where
it is small (presolve_free).

The proof of a MIP's answer (`proven`):

HiGHS takes a row as met within its tolerance (1e-6), and an integer column within it of a
whole number. Beside a strict comparison, whose gap is about that size, several rows each
broken by a little bridge the gap, and an integer assignment that is no solution comes
through as the optimum, whole units off. So the script reports an optimum only for a point
that `point_holds` passes: its integer columns rounded, every row and bound met within the
tolerance both scripts share (point_check.py), far below any gap. Where the point
misses, `proven` solves the continuous columns again around the rounded integers, an LP at a
tight tolerance: its point stands where it passes and is as good as the solver's (the margin
of one optimum, since the solver's value may beat the exact one by its tolerances: at the
proof's own margin, TOL['proof_margin'], the search left out the assignments beside a
stand-in one by one, a million of them, each a tolerance worse than HiGHS's value). Where that
LP has no point, or a worse one, the assignment is left out and the MIP solved again. An
"infeasible" of such an LP at its tight tolerance beside numbers whose doubles lie further
apart (a big-M value of 1e9 folded into its side) is confirmed before it prunes
(confirmed_lp): at a wider tolerance, then in exact arithmetic. A row asks that some integer
column leave its value: a column at a side of its box moves inward, one inside a finite box does
so through two binary columns of its own (below, above); a column inside its box with an open
side cannot be held so by a row, and the search goes on in two more boxes, below its value and
above it, the column at its value in the box of the row. Every point found is checked so, and the
best checked one is kept; the MIPs solved again ask for a point better than it. HiGHS's
"infeasible" is taken as proof, since its tolerances only widen the model.

Where HiGHS cannot decide some rows at all (a big-M value beside a gap beneath every
tolerance it allows), its optimum and its "infeasible" prove nothing: it has answered a point
a quarter worse than the optimum, under every setting, as optimal. Those rows hold under
their binary columns (`flags`), and with those fixed the rows that remain keep their gaps.
So `proven` branches on the flags: each case's LP without integrality, at a tight tolerance,
bounds what the case can give (solved again without presolve where presolve answered neither
an optimum nor "infeasible"), and a case is dropped where that bound is no better than the
best checked point; a case with every flag fixed is a MIP HiGHS decides, searched as above,
with the fixed flags' terms moved into the sides of their rows (fixed_out), so that no big-M
value is left in a row for HiGHS's presolve to sum with its side in doubles.

All the solves of one proof share the script's limit for the solves it adds; where it runs
out, or a solve gives no answer, the answer is the error `message`, never a point that has
not passed.

Every solve of the script keeps one deadline, its time limit (time_limit: TIME_LIMIT where the
script sets it, else, for a model whose rows hold stand-ins, doubt, dropped sides or numbers
past the doubles, a default that grows with the rows, and none for a plain model, which HiGHS
decides as gurobipy does), the first solve and the ray's LP included; the budget of the solves a script adds ends by it too. A solve the limit stops
(linprog's status 1) proves nothing, whatever point it holds: the answer is then not proven,
with the limit named (stopped). HiGHS reads its clock only now and then in a search, and a
small model whose dive never ended ran 29 s under a limit of 10 s, which is why the default
for a small model is low.

Numbers that span the doubles (`doubles_solve`, where the rule of doubles, model/doubles.hpp,
fired): the objective scaled by a power of two, and the answer confirmed in exact arithmetic
(exact.py) beside the numbers that doubles and the solvers' tolerances cannot decide. The
compiler's facts say what fired, under facts['doubles']:

- 'scale': e. A weight below the dual tolerance beside a column of a wide range (1e-12 over
  1e13) is one HiGHS takes for none: it answered an unbounded LP as optimal and left x where
  its first basis put it. The solver sees every weight times 2^e, which lifts the least to
  1e-6; a power of two scales every double exactly, so the optimum is divided by 2^e again
  without rounding, and the point is the same.
- 'undecided': the answer's text where no power of two serves (weights that span more than
  1e15). Where the model's columns and rows are small enough for the exact program, it
  decides the answer; else an optimum or "unbounded" is not proven ("infeasible" needs no objective).
- 'exact': the rows whose numbers doubles cannot hold: a strict gap of 1e-5 beside a side of
  1e12 (doubles lie 1.2e-4 apart there, so the written side is the side itself), a big-M value
  whose written side t + M lost the digits of t. 'sides' gives each such row of A_ub its exact
  side as doubles that sum to it ((row, part, ...)); 'strict' the rows that keep a strict gap,
  'reason' the answer's text where the exact program does not decide. The answer is then
  the exact program's over those rows: an optimum over the solver's integers first (an optimum stands only where no better
  point exists with them, and its value and point become the exact ones), and where the
  solver's point has no such optimum, or its answer is "infeasible" or "unbounded", the
  exact branch and bound over every integer column. A strict row must hold at the reported
  point (the exact point rounded to doubles) with its whole gap: where it does not, the
  answer hangs on a gap doubles cannot show, and it is not proven.
- 'far': rows of 'exact' whose big-M value is 1e15 or more (x in 0..1e15 under an
  implication). HiGHS refuses a model with such an entry, and no stand-in brings it below:
  the exact program alone decides, with the M of the bounds, which relaxes the row exactly
  where its literals do not hold, whatever its size (the sides HiGHS would drop do not
  matter then: it never solves); where it does not decide in the whole budget, the answer is
  not proven with the rule's reason.

All of it shares the script's one time budget (contract.budget) from the first solve on, by
the deadlines the gurobipy script's exact program keeps too (contract.first_try for the try
from no point, contract.added_deadline for everything after the first answer);
where the exact program runs out of it, or the model is larger than a dense tableau of
'cells' entries holds ((rows + columns) times (rows + twice the columns): beyond it a pivot of
whole numbers costs more than the budget affords), the answer is "not proven" with the rule's
reason. The lines and texts are the compiler's (model/doubles.hpp), handed over in the
facts. Rows the rule does not flag are read as written, each double its exact value.

The build inlines the definitions below that `run` reaches, given the facts, into the script,
verbatim (tools/embed_runtime.py), with those of contract.py, exact.py, exact_model.py (the
model in exact arithmetic and the exact program's answer over it) and point_check.py they
read.
"""

import time

import numpy as np
from scipy.optimize import linprog
from scipy.sparse import csr_matrix

from pemrix._proof.contract import ANSWERS, MESSAGES, RETRY_SETTINGS, TOL, added_deadline, answer, budget, first_try
from pemrix._proof.exact import exact_lp, exact_mip, model_number, shown_number
from pemrix._proof.exact_model import EXACT_PIECES, exact_answer, exact_box, exact_cost, exact_optimum, exact_result, exact_rows, exact_value, kept_ray, kept_side, piece_answer
from pemrix._proof.point_check import bounds_miss, rows_miss


import math
import warnings
from fractions import Fraction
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


# The text of an answer that may rest on the stand-ins of `facts` (facts['stand_ins']): the
# one both back ends give for an open bound, or HiGHS's own for a bound whose big-M value it
# cannot hold.
def stand_in_message(facts):
    return (MESSAGES['stand_in_open'] if facts['open'] else HIGHS_MESSAGES['stand_in_far']).format(facts['names'])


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


# The least objective along a direction that counts as a ray.
def ray_threshold(c):
    return -TOL['ray_share'] * float(np.max(np.abs(c)))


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


# Whether the objective c falls without end along a direction within `step` [(lo, hi)] that
# keeps the rows of `ub` (<= 0) and of `eq` (== 0), in exact arithmetic, each number the one
# of the model it stands for (model_number): with a point where those rows hold, the model is
# unbounded. False where time runs out (`stop`).
def exact_fall(c, ub, eq, step, stop):
    rows = []
    for A, sense in ((ub, '<'), (eq, '=')):
        A = None if A is None else A.tocsr()
        for i in range(0 if A is None else A.shape[0]):
            lo, hi = A.indptr[i], A.indptr[i + 1]
            terms = {int(j): model_number(a) for j, a in zip(A.indices[lo:hi], A.data[lo:hi]) if a}
            if terms:
                rows.append((terms, sense, Fraction(0)))
    along = exact_lp({j: model_number(a) for j, a in enumerate(c) if a}, rows, [(Fraction(int(lo)), Fraction(int(hi))) for lo, hi in step], stop)
    return along is not None and along[0] == 'OPTIMAL' and along[1] < 0


# The search for a ray within one piece (one assignment of the literals, under which some rows
# are absent): a MIP over a point x and a direction d, x under every row inside the stand-ins,
# d under the direction of every row, a held or left-out row giving way by K for each of its
# literals off its value. Its point is confirmed (point_holds) and the direction found again
# in exact arithmetic, over the rows of its piece: the model is then unbounded. Any fall of the
# objective serves, since the exact LP decides: a share of the largest weight missed a ray
# along a weight a million times smaller. Where the stand-ins hold no such point (the piece of
# the ray needs v past them: 0.5*v >= 1016372 beside a stand-in of 1e6), x is sought again
# within the model's own bounds: there a held row whose M a stand-in sized may only cut x off,
# and the rows the stand-ins keep are in no row of the matrix, so the point stands only where
# it is a point of the model (model_point, which judges those rows where x meets their
# literals). None where it finds nothing, runs out of time or fails a check.
def piece_ray(p, stop):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    facts = p.facts['stand_ins']
    sides, held, kept, edges = facts['sides'], facts['held'], facts['kept'], p.edges
    n = len(c)
    ub = A_ub if A_ub is not None else csr_matrix((0, n))
    m, step = ub.shape[0], np.where(np.isfinite(edges), 0.0, [-1.0, 1.0])
    D = vstack([ub, row_matrix([(terms, 0.0) for terms, *_ in kept], n)[0]]).tocsr()
    under = list(held) + [(m + i, lits) for i, (_, lits, *_) in enumerate(kept)]
    K = abs(D) @ np.abs(step).max(axis=1)
    give = csr_matrix(([K[r] * (1.0 if v else -1.0) for r, lits in under for _, v in lits], ([r for r, lits in under for _ in lits], [k for _, lits in under for k, _ in lits])), shape=D.shape)
    rise = np.zeros(D.shape[0])
    np.add.at(rise, [r for r, _ in under], [K[r] * sum(v for _, v in lits) for r, lits in under])
    A = vstack([hstack([ub, csr_matrix((m, n))]), hstack([give, D])]).tocsr()
    E = None if A_eq is None else vstack([hstack([A_eq, csr_matrix(A_eq.shape)]), hstack([csr_matrix(A_eq.shape), A_eq])]).tocsr()
    inside = [list(b) for b in bounds]
    for j, lo, hi in sides:
        inside[j] = [inside[j][0], hi] if lo is None else [lo, inside[j][1]]
    whole = np.asarray(integrality) == 1
    # The ray's point within `box`, judged by `holds` (point_holds or model_point), or None.
    def within(box, holds):
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            got = linprog(np.concatenate([np.zeros(n), c]), A_ub=A, b_ub=np.concatenate([np.asarray(b_ub, dtype=float), rise]), A_eq=E, b_eq=list(b_eq) + [0.0] * len(b_eq) if b_eq else None, bounds=box + step.tolist(), method='highs', integrality=list(integrality) + [0] * n, options={'mip_rel_gap': TOL['mip_rel_gap'], 'time_limit': max(0.0, stop - time.time())})
        if got.x is None or not got.fun < 0.0:
            return None
        edge = np.asarray(box, dtype=float).reshape(-1, 2)
        low, high = np.nan_to_num(edge[:, 0], nan=-np.inf), np.nan_to_num(edge[:, 1], nan=np.inf)
        x, met = holds(p, np.clip(got.x[:n], np.fmin(low, high), high))
        if not met:
            fixed = [[v, v] if w else b for v, w, b in zip(x.tolist(), whole, box)]
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                lp = linprog(np.zeros(n), A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=fixed, method='highs', options={'primal_feasibility_tolerance': TOL['tight_lp'], 'time_limit': max(0.0, stop - time.time())})
            if lp.status == 0:
                x, met = holds(p, np.clip(lp.x, np.fmin(low, high), high))
        if not met or np.any(x < low) or np.any(x > high):
            return None
        off = np.array([r for r, lits in under if any(x[k] != v for k, v in lits)], dtype=int)
        on = np.setdiff1d(np.arange(D.shape[0]), off)
        if not exact_fall(c, D[on].tocsr() if on.size else csr_matrix((0, n)), A_eq, step, stop):
            return None
        got.x = x
        return got
    found = within(inside, point_holds)
    if found is None and sides and time.time() < stop:
        found = within([list(b) for b in bounds], model_point)
    return found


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


# Whether a point lies at or past a stand-in of `sides`.
def at_stand_in(sides, x):
    return any((lo is not None and x[j] <= lo + TOL['at_stand_in'] * max(1.0, abs(lo))) or (hi is not None and x[j] >= hi - TOL['at_stand_in'] * max(1.0, abs(hi))) for j, lo, hi in sides)


# An optimum at a stand-in may lie on a face of optima that reaches inside them: the MIP is
# solved again inside the stand-ins, its objective no worse than the optimum, and a point there
# that meets every row takes the place of the first.
def inner_optimum(p, res):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    sides = p.facts['stand_ins']['sides']
    inner_box = [list(b) for b in bounds]
    for j, lo, hi in sides:
        if lo is not None:
            inner_box[j][0] = lo + TOL['inside_stand_in'] * max(1.0, abs(lo))
        if hi is not None:
            inner_box[j][1] = hi - TOL['inside_stand_in'] * max(1.0, abs(hi))
    ub = A_ub if A_ub is not None else csr_matrix((0, len(c)))
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        inner = linprog(c, A_ub=vstack([ub, csr_matrix(np.atleast_2d(np.asarray(c, dtype=float)))]).tocsr(), b_ub=[float(v) for v in b_ub] + [res.fun + TOL['point'] * max(1.0, abs(res.fun))], A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=inner_box, method='highs', integrality=integrality, options={'mip_rel_gap': TOL['mip_rel_gap'], 'time_limit': p.left()})
    if inner.status == 0:
        x, holds = point_holds(p, inner.x)
        if holds and not at_stand_in(sides, x):
            res.x, res.fun = x, float(np.dot(np.asarray(c, dtype=float), x))
    return res


# The text of the stand-ins' check where its cases prove the model without a point.
PIECE_MESSAGES = {
    'no_point': 'The problem is infeasible: case by case over the truth values of its logical rows, the model has no point',
}


# The cases of the stand-ins' check (stand_in_check) that one check solves at most: each is a
# MIP, and the rows resting on stand-ins over k literal columns have up to 2^k of them. A
# model of four open columns and twelve literal columns, which gurobipy proves at once, took
# 77 cases to prove its optimum; the time left (`stop`) bounds the search as well.
LITERAL_CASES = 256
# The pieces that one search through the pieces (through_pieces) solves at most, each with
# its own cases.
LITERAL_PIECES = 64


# The rows the stand-ins keep by themselves (facts['stand_ins']['kept']) as (terms, literals,
# side): the side a float, None where the compiler does not know it.
def kept_rows(p):
    return [(terms, lits, None if parts is None else float(kept_side(parts, gap))) for terms, lits, parts, gap in p.facts['stand_ins']['kept']]


# Rows [(terms, side)] as a matrix of `n` columns and its sides.
def row_matrix(rows, n):
    return csr_matrix(([a for terms, _ in rows for _, a in terms], ([i for i, (terms, _) in enumerate(rows) for _ in terms], [j for terms, _ in rows for j, _ in terms])), shape=(len(rows), n)), [side for _, side in rows]


# The point x with its integer columns rounded, and whether it is a point of the model: its
# bounds, every row but those resting on a stand-in whose literals x does not meet (which ask
# nothing of the model there, and whose M a stand-in sized, so that past it they may cut the
# point off), and the rows the stand-ins keep whose literals x meets, which hold by
# themselves only inside the stand-ins. Past a stand-in such a row without a known side
# leaves the point unjudged.
def model_point(p, x):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    facts = p.facts['stand_ins']
    whole = np.asarray(integrality) == 1
    x = np.where(whole, np.round(x), x)
    if bounds_miss(x, p.edges[:, 0], p.edges[:, 1]) or (A_eq is not None and rows_miss(A_eq, b_eq, 0, x, whole)):
        return x, False
    off = {r for r, lits in facts['held'] if any(x[j] != v for j, v in lits)}
    on = np.setdiff1d(np.arange(len(b_ub)), np.array(sorted(off), dtype=int))
    if on.size and rows_miss(A_ub[on], np.asarray(b_ub, dtype=float)[on], 1, x, whole):
        return x, False
    inside = not any((lo is not None and x[j] < lo) or (hi is not None and x[j] > hi) for j, lo, hi in facts['sides'])
    met = [(terms, side) for terms, lits, side in kept_rows(p) if all(x[j] == v for j, v in lits)]
    if not inside and any(side is None for _, side in met):
        return x, False
    met = [row for row in met if row[1] is not None]
    if met:
        K, k = row_matrix(met, len(c))
        if rows_miss(K, k, 1, x, whole):
            return x, False
    return x, True


# Whether no point of the model beats the answer res by the proof's own margin (the margin of
# one optimum, 1e-4 of 2e9, let a point 1e5 better pass; for "infeasible", no point at all),
# case by case over the literal columns of the rows that rest on a stand-in (`held`) and of
# the rows the stand-ins keep (`kept`): True where none does, a point of the model that does
# (model_point), or None where the cases prove nothing. Such a row holds exactly where its
# literals all take their values, whatever the stand-in, and asks nothing of the model
# elsewhere; the other rows hold at every point of the model. A case fixes some literal
# columns and keeps the held rows whose literals it fixes to their values (their big-M terms
# moved into their sides, fixed_out: no M is left for HiGHS to sum in doubles), and the kept
# rows so fixed with their sides, leaving out the other held and kept rows: it holds every
# point of the model with those literals, so its "infeasible" (HiGHS's tolerances only widen
# it) leaves none there. A point of a case that breaks a left-out row whose literals it meets
# splits the case on one of the row's literal columns not yet fixed; a point that breaks none
# and holds is a point of the model. A point of HiGHS's that misses a row by its tolerance
# names a piece (piece_optimum): its better point is the answer's, and a piece without one is
# left out of the cases that follow (a row over its binary columns), as the proof of a MIP's
# answer leaves out an assignment. Every point of the model has its literals in the cases, so
# their all being infeasible proves the answer. The objective's row lets the answer's own
# point in within HiGHS's tolerance: where a case gives that twin, the case's own optimum
# under that row takes its place, and closes the case where it is a point of the model that
# beats the answer by less than the proof's margin (a margin of one optimum, 1e-4, let a
# point 5e-5 better pass); where the case has no optimum, a point better by that margin
# shows where to split it; any other point goes on as the case's first would. A case's "infeasible" below the rule of doubles'
# tolerance is solved again at it (below_line). A solve error is solved again under the
# retry settings. A literal column that is not binary, more than LITERAL_CASES cases and
# pieces left out, a case without an answer and time running out (`stop`) prove nothing.
def no_point_beyond(p, res, stop):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    held = dict(p.facts['stand_ins']['held'])
    kept = kept_rows(p)
    columns = {j for lits in held.values() for j, _ in lits} | {j for _, lits, _ in kept for j, _ in lits}
    # (a binary column that the model fixes, b == 1, has the bounds 1..1)
    if any(integrality[j] != 1 or not (p.edges[j][0] >= 0.0 and p.edges[j][1] <= 1.0) for j in columns):
        return None
    ub = A_ub.tocsr() if A_ub is not None else csr_matrix((0, len(c)))
    side = np.asarray(b_ub, dtype=float)
    zero, cost = np.zeros(len(c)), np.asarray(c, dtype=float)
    beaten = None if res.status != 0 else res.fun - TOL['proof_margin'] * max(1.0, abs(res.fun))
    twin = None if res.status != 0 else res.fun - TOL['same_optimum'] * max(1.0, abs(res.fun))
    # a point that the objective's row holds at its side, in doubles, beats the answer by half
    # the margin it asked for
    better = None if res.status != 0 else res.fun - 0.5 * TOL['proof_margin'] * max(1.0, abs(res.fun))
    tries = ({'mip_feasibility_tolerance': p.facts['mip_tol']} if 'mip_tol' in p.facts else {},) + RETRY_SETTINGS
    # A case's MIP of `goal` under the objective at most `below`, with `settings`, for at most
    # TOL['case_seconds'] of the time left; an "infeasible" below the rule of doubles'
    # tolerance solved again at it (below_line).
    def case(A, b, E, e, box, below, settings, goal=zero):
        if below is not None:
            A, b = vstack([A, csr_matrix(np.atleast_2d(cost))]).tocsr(), list(b) + [below]
        def mip(settings):
            return linprog(goal, A_ub=A if len(b) else None, b_ub=list(b) if len(b) else None, A_eq=E, b_eq=e if e else None, bounds=box, method='highs', integrality=integrality, options=mip_options(p, settings) | {'time_limit': min(TOL['case_seconds'], max(0.0, stop - time.time()))})
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            got = mip(settings)
            if got.status == 2 and below_line(mip_options(p, settings)):
                again = mip(dict(settings, mip_feasibility_tolerance=TOL['wide_lp']))
                got = got if again.status == 2 else again
            return got
    # The literals of the rows left out of the case `fixed` that x meets and breaks.
    def broken(fixed, x):
        rows = [(lits, ub[r].dot(x)[0], side[r]) for r, lits in held.items() if not all(fixed.get(j) == v for j, v in lits)]
        rows += [(lits, sum(a * x[j] for j, a in terms), s) for terms, lits, s in kept if s is not None and not all(fixed.get(j) == v for j, v in lits)]
        return [lits for lits, total, s in rows if all(x[j] == v for j, v in lits) and total > s + TOL['point'] * max(1.0, abs(s))]
    cases, solved, closed = [({}, beaten)], 0, []
    while cases:
        fixed, below = cases.pop()
        keep = [i for i in range(len(side)) if i not in held or all(fixed.get(j) == v for j, v in held[i])]
        box = [[fixed[j], fixed[j]] if j in fixed else list(b) for j, b in enumerate(bounds)]
        rows = [(terms, s) for terms, lits, s in kept if s is not None and all(fixed.get(j) == v for j, v in lits)]
        E, e = fixed_out(A_eq, b_eq, box, list(fixed))
        settings = 0
        while True:
            solved += 1
            if solved > LITERAL_CASES or time.time() >= stop:
                return None
            K, k = row_matrix(rows + closed, len(c))
            A, b = fixed_out(vstack([ub[keep], K]).tocsr(), list(side[keep]) + k, box, list(fixed))
            got = case(A, b, E, e, box, below, tries[settings])
            if got.status == 2:
                break
            x, holds = (None, False) if got.status != 0 else model_point(p, got.x)
            if holds and better is not None and float(cost @ x) >= better:
                # the answer's twin, which the objective's row takes within HiGHS's tolerance:
                # the case's own optimum under that row stands in its place, and the case is
                # closed where that is a point of the model that beats the answer by less than
                # the proof's margin (a margin of 1e-4 let a point 5e-5 better pass)
                least = case(A, b, E, e, box, below, tries[settings], cost)
                if least.status == 2:
                    break
                if least.status == 0:
                    x, holds = model_point(p, least.x)
                    if holds and float(cost @ x) >= better:
                        break
                else:
                    # no optimum (the rows left out bound the objective there): a point better
                    # by the margin of one optimum, which no twin reaches, shows where to split
                    # the case, and closes nothing
                    far = case(A, b, E, e, box, twin, tries[settings])
                    x, holds = (None, False) if far.status != 0 else model_point(p, far.x)
            split = [] if x is None else broken(fixed, x)
            if split:
                j = next(j for j, _ in split[0] if j not in fixed)
                cases += [(fixed | {j: v}, below) for v in (1.0 - x[j], x[j]) if p.edges[j][0] <= v <= p.edges[j][1]]
                break
            if holds:
                return x
            piece = None if x is None else piece_optimum(p, OptimizeResult(x=None, fun=None, status=4, success=False, message='', nit=0), x, stop)
            if piece is not None and (piece.status == 3 or (piece.status == 0 and (better is None or piece.fun < better))):
                return piece.x
            if piece is not None:
                on = [j for j in piece.fixed if x[j] == 1.0]
                closed.append(([(j, 1.0 if j in on else -1.0) for j in piece.fixed], len(on) - 1.0))
                continue
            settings += 1
            if settings == len(tries):
                return None
    return True


# The answer of the piece of the model where the binary columns and the literal columns of
# the rows resting on stand-ins take the values of the point x (`fixed` of the answer): those
# columns fixed (their terms moved into the sides, fixed_out), the held rows whose literals x
# does not meet left out and the kept rows whose literals it meets added with their sides.
# Every point of the piece is a point of the model, whatever the stand-ins. Its optimum,
# solved by HiGHS at the tight tolerance (general integer columns whole), is the answer where
# its point is a point of the model (model_point), or x where x is one and no worse; a piece
# without a point is infeasible; where HiGHS finds no optimum, "unbounded" where a point of
# the piece is one of the model (x, or the piece's point without an objective) and a
# direction that keeps every row of the piece, the fixed columns still, lets the objective
# fall, in exact arithmetic. None where a kept row that x meets has no known side, or nothing
# is shown.
def piece_optimum(p, res, x, stop):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    facts = p.facts['stand_ins']
    n, cost = len(c), np.asarray(c, dtype=float)
    literal = {j for _, lits in facts['held'] for j, _ in lits} | {j for _, lits, *_ in facts['kept'] for j, _ in lits}
    fixed = [j for j in range(n) if integrality[j] == 1 and (j in literal or list(p.edges[j]) == [0.0, 1.0])]
    general = any(integrality[j] == 1 and j not in fixed for j in range(n))
    off = {r for r, lits in facts['held'] if any(x[j] != v for j, v in lits)}
    met = [(terms, s) for terms, lits, s in kept_rows(p) if all(x[j] == v for j, v in lits)]
    if any(s is None for _, s in met):
        return None
    on = np.setdiff1d(np.arange(len(b_ub)), np.array(sorted(off), dtype=int))
    K, k = row_matrix(met, n)
    rows = vstack([A_ub.tocsr()[on] if A_ub is not None else csr_matrix((0, n)), K]).tocsr()
    box = [[x[j], x[j]] if j in fixed else list(b) for j, b in enumerate(bounds)]
    A, b = fixed_out(rows, list(np.asarray(b_ub, dtype=float)[on]) + k, box, fixed)
    E, e = fixed_out(A_eq, b_eq, box, fixed)
    tries = (mip_options(p, {'mip_feasibility_tolerance': p.facts['mip_tol']} if 'mip_tol' in p.facts else None) if general else {'primal_feasibility_tolerance': TOL['tight_lp']},) + RETRY_SETTINGS
    # The piece solved for `objective`, under the retry settings after a solve error.
    def piece(objective):
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            for option in tries:
                got = linprog(objective, A_ub=A if len(b) else None, b_ub=b if len(b) else None, A_eq=E, b_eq=e if e else None, bounds=box, method='highs', integrality=integrality if general else None, options=option | {'time_limit': max(0.0, stop - time.time())})
                if got.status != 4:
                    return got
        return got
    res.fixed = fixed
    got = piece(cost)
    if got.status == 2:
        return answer(res, 'INFEASIBLE', PIECE_MESSAGES['no_point'])
    if got.status == 0:
        points = [point for point, holds in (model_point(p, got.x), model_point(p, x)) if holds]
        if not points:
            return None
        point = min(points, key=lambda y: float(cost @ y))
        res.x, res.fun, res.status, res.success = point, float(cost @ point), 0, True
        res.message = 'Optimization terminated successfully. (HiGHS Status 7: Optimal)'
        return res
    point, holds = model_point(p, x)
    if not holds:
        got = piece(np.zeros(n))
        if got.status != 0:
            return None
        point, holds = model_point(p, got.x)
    step = [(0.0, 0.0) if j in fixed else (0.0 if np.isfinite(lo) else -1.0, 0.0 if np.isfinite(hi) else 1.0) for j, (lo, hi) in enumerate(p.edges)]
    if not holds or not exact_fall(c, rows, A_eq, step, stop):
        return None
    res.x = point
    return answer(res, 'UNBOUNDED', HIGHS_MESSAGES['unbounded_ray'])


# The answer through the pieces of the model, from its point x: the piece's optimum
# (piece_optimum) checked by the cases (no_point_beyond); a point they find that beats it
# names the next piece, whose optimum is better. "Unbounded" in a piece is the model's. An
# optimum the cases do not decide stands where it lies inside the stand-ins and no point past
# them beats it (past_stand_ins). None where a piece or the cases show nothing, after
# LITERAL_PIECES pieces, or once time runs out (`stop`).
def through_pieces(p, res, x, stop):
    sides = p.facts['stand_ins']['sides']
    for _ in range(LITERAL_PIECES):
        if time.time() >= stop:
            return None
        got = piece_optimum(p, res, x, stop)
        if got is None or got.status != 0:
            return None if got is None or got.status == 2 else got
        verdict = no_point_beyond(p, got, stop)
        if verdict is True:
            return got
        if verdict is None:
            return got if not at_stand_in(sides, got.x) and past_stand_ins(p, got, stop) else None
        x = verdict
    return None


# The check of the answer res past the stand-ins as a whole: the MIP under the rows that do not
# rest on a stand-in, and the rows of those whose literals never hold in the box, solved first
# without a side, then past each stand-in in turn: no point without a side, or none past any
# stand-in, proves the answer, a point of the model beating it by the margin of one optimum
# aside. Where the cases of no_point_beyond find a point of HiGHS's that proves nothing,
# these MIPs, which HiGHS searches otherwise, have proved answers. They share the check's
# deadline `stop`. Of an "infeasible" answer they ask for a point alone: under the objective,
# HiGHS answered "unbounded" for rows that no integer point meets (v2 = -3.5625 - 0.375 v0 over
# integers), from a relaxation that runs away, and the answer was left not proven.
def past_stand_ins(p, res, stop):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    goal = c if res.status == 0 else np.zeros(len(c))
    facts = p.facts['stand_ins']
    sides, held = facts['sides'], facts['held']
    rows = [r for r, _ in held]
    ub = A_ub if A_ub is not None else csr_matrix((0, len(c)))
    free = np.setdiff1d(np.arange(len(b_ub)), np.array(rows, dtype=int))
    free_A, free_b = ub[free], [float(v) for v in np.asarray(b_ub, dtype=float)[free]]
    # The least of each held row over a box, its literal columns at their values: the
    # entries of either sign meet the box's lower or upper side, an open side counted
    # apart so that no inf - inf arises.
    S = ub[rows].tocsr()
    S_up, S_down = S.multiply(S > 0).tocsr(), -S.multiply(S < 0).tocsr()
    S_b = np.asarray(b_ub, dtype=float)[rows]
    fix = np.array([sum(ub[r, k] * v - min(ub[r, k], 0.0) for k, v in lits) for r, lits in held])
    for side in [None] + sides:
        box = list(bounds)
        if side is not None:
            j, lo, hi = side
            box[j] = [box[j][0], lo] if hi is None else [hi, box[j][1]]
        low = np.array([-np.inf if b[0] is None else float(b[0]) for b in box])
        high = np.array([np.inf if b[1] is None else float(b[1]) for b in box])
        least = S_up @ np.where(np.isinf(low), 0.0, low) - S_down @ np.where(np.isinf(high), 0.0, high) + fix
        open_ = S_up @ np.isinf(low).astype(float) + S_down @ np.isinf(high).astype(float)
        never = np.flatnonzero((open_ == 0) & (least > S_b + TOL['point'] * np.maximum(1.0, np.abs(S_b))))
        cut_rows = [[(k, 1.0 if v else -1.0) for k, v in held[i][1]] for i in never]
        cut_b = [len(held[i][1]) - 1.0 - sum(1 for _, v in held[i][1] if not v) for i in never]
        side_A = vstack([free_A, csr_matrix(([a for row in cut_rows for _, a in row], ([i for i, row in enumerate(cut_rows) for _ in row], [k for row in cut_rows for k, _ in row])), shape=(len(cut_rows), len(c)))]).tocsr()
        side_b = free_b + cut_b
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            outside = linprog(goal, A_ub=side_A if side_b else None, b_ub=side_b if side_b else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=box, method='highs', integrality=integrality, options={'mip_rel_gap': TOL['mip_rel_gap'], 'time_limit': max(0.0, stop - time.time())})
        # no point, or none better than the answer by the proof's margin (a row at a margin of
        # 1e-4 missed the points between)
        none = outside.status == 2 or (res.status == 0 and outside.status == 0 and outside.fun >= res.fun - TOL['proof_margin'] * max(1.0, abs(res.fun)))
        if none and side is None:
            return True
        if not none and side is not None:
            return False
    return True


# Whether the equality rows have no point with the integer columns whole, in exact arithmetic
# (each number the one of the model it stands for): each continuous column eliminated by one row that holds it, every combination
# of the rows holding at every point of the model, the rows left over integer columns alone ask
# a whole combination of weights that, in whole numbers, share a divisor their side lacks
# (-3 v0 - 2 v1 == -3.5 and -2 v2 + 0.5 v1 == 8 leave -6 v0 - 16 v2 == 57). HiGHS's search
# never ends over such columns without bounds, and its "infeasible" within the stand-ins
# proves nothing past them; this proves it everywhere. False where the rows are more than the
# exact program takes on (TOL['exact_cells']), or where they leave a whole point.
def no_whole_point(p):
    c, A_eq, b_eq, integrality = p.lp[0], p.lp[3], p.lp[4], p.lp[6]
    n = len(c)
    if A_eq is None or (A_eq.shape[0] + n) * (A_eq.shape[0] + 2 * n) > TOL['exact_cells'] or not np.all(np.isfinite(b_eq)):
        return False
    A_eq = A_eq.tocsr()
    rows = []
    for i in range(A_eq.shape[0]):
        lo, hi = A_eq.indptr[i], A_eq.indptr[i + 1]
        rows.append(({int(j): model_number(a) for j, a in zip(A_eq.indices[lo:hi], A_eq.data[lo:hi]) if a}, model_number(b_eq[i])))
    for j in range(n):
        if integrality[j] == 1:
            continue
        at = next((i for i, (terms, _) in enumerate(rows) if terms.get(j)), None)
        if at is None:
            continue
        pivot, base = rows.pop(at)
        for i, (terms, side) in enumerate(rows):
            f = terms.get(j)
            if f:
                f = f / pivot[j]
                for k, a in pivot.items():
                    terms[k] = terms.get(k, Fraction(0)) - f * a
                rows[i] = ({k: a for k, a in terms.items() if a}, side - f * base)
    for terms, side in rows:
        scale = math.lcm(1, side.denominator, *(a.denominator for a in terms.values()))
        divisor = math.gcd(*(int(a * scale) for a in terms.values()))
        if (side != 0 if divisor == 0 else int(side * scale) % divisor != 0):
            return True
    return False


# A stand-in bound makes the rows a restriction of the model: inside the stand-ins the rows are
# exact, outside them a big-M row may cut a point of the model off. An answer is proven when no
# point of the model beats it (for "infeasible", when there is none), case by case
# (no_point_beyond), or else, for an answer inside the stand-ins, past them as a whole
# (past_stand_ins). An optimum's point is one of the model, since the stand-ins only cut points
# off, unless it lies at or past a stand-in where the stand-ins keep rows by themselves ('kept',
# in no row of the matrix). An answer not proven so, and an unbounded one without a ray within
# one piece, are sought through the pieces of the model (through_pieces): from a point of the
# model that beats the answer where the cases found one, else from the answer's own point
# where it is one of the model (model_point), else, for "unbounded", from any point the cases
# find (where they find none, the model has none). Where the pieces give no answer either, the
# answer is the error naming the variables. All of it shares one budget from here. An
# "infeasible" whose equality rows hold no whole point (no_whole_point) needs none of it, and
# past_stand_ins is asked once before the cases too, which take longer where they decide.
def stand_in_check(p, res, endless):
    integrality = p.lp[6]
    facts = p.facts['stand_ins']
    sides = facts['sides']
    if res.status == 2 and no_whole_point(p):
        return res
    if np.any(np.asarray(integrality) == 1) and res.status == 0 and at_stand_in(sides, res.x):
        res = inner_optimum(p, res)
    stop = time.time() + p.left()
    # An unbounded answer of the search within one piece rests on no stand-in.
    rests = (res.status == 3 and endless is None) or (res.status == 0 and bool(facts['kept']) and at_stand_in(sides, res.x))
    beyond = None
    if res.status in (0, 2) and not rests:
        # The MIPs past the stand-ins as a whole first, within a quarter of the time: they
        # prove a job shop's optimum at once, where its cases ran to their cap for seconds.
        if not (res.status == 0 and at_stand_in(sides, res.x)) and past_stand_ins(p, res, time.time() + p.left() / 4):
            return res
        beyond = no_point_beyond(p, res, stop)
        rests = beyond is not True and (beyond is not None or (res.status == 0 and at_stand_in(sides, res.x)) or not past_stand_ins(p, res, stop))
    if rests:
        x = beyond if beyond is not None and beyond is not True else None
        if x is None and res.x is not None and res.status in (0, 3):
            point, holds = model_point(p, res.x)
            x = point if holds else None
        if x is None and res.status == 3:
            blank = OptimizeResult(x=None, fun=None, status=2, success=False, message='', nit=0)
            x = no_point_beyond(p, blank, stop)
            if x is True:
                return answer(res, 'INFEASIBLE', PIECE_MESSAGES['no_point'])
        found = None if x is None else through_pieces(p, res, x, stop)
        if found is not None:
            return found
        res = answer(res, 'NOT_PROVEN', stand_in_message(facts))
    return res


# The rows HiGHS cannot decide leave "infeasible" (and "unbounded or infeasible") in doubt too.
# The model without integrality being infeasible proves it. Else the MIP is solved with every
# column inside the stand-ins (a restriction of the model): a point there that meets every row
# shows the model feasible, and the error says so; without one, the error says that HiGHS found
# no point. Where the proof decides those rows case by case, "infeasible" is proven already.
def infeasible_check(p, res):
    doubt = p.facts['doubt']
    if (doubt['undecided'] and res.status == 2) or said(res, 'unbounded or infeasible'):
        relaxed = p.linprog(p.c, options={'time_limit': p.left()})
        if relaxed.status != 2:
            edges, side = p.edges, doubt['box']
            low = np.fmin(np.fmax(edges[:, 0], -side), edges[:, 1])
            box = np.column_stack([low, np.fmax(np.fmin(edges[:, 1], side), low)])
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                inside = p.linprog(p.c, box, True, mip_options(p, None, True))
            feasible = inside.status == 0 and point_holds(p, inside.x)[1]
            res = answer(res, 'NOT_PROVEN', HIGHS_MESSAGES['doubt_feasible' if feasible else 'doubt_infeasible'].format(doubt['names']))
    return res


# HiGHS drops an upper side of a row, or a bound, from 1e20 on: it solves a relaxation of the
# model. Its optimum is the model's where the point keeps the dropped sides, within a relative
# 1e-9 of them; "infeasible" holds for the model too. An optimum whose point breaks one, and
# "unbounded", are errors: the model may have an optimum.
def dropped_side_check(p, res):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    dropped_rows, dropped_bounds = p.facts['dropped']
    tol = TOL['dropped_side']
    if res.status == 0:
        x = np.asarray(res.x, dtype=float)
        kept = all((lo is None or x[j] >= lo - tol * abs(lo)) and (hi is None or x[j] <= hi + tol * abs(hi)) for j, lo, hi in dropped_bounds)
        if dropped_rows:
            side = np.asarray(b_ub, dtype=float)[dropped_rows]
            kept = kept and bool(np.all(A_ub[dropped_rows] @ x <= side + tol * np.abs(side)))
        if not kept:
            res = answer(res, 'NOT_PROVEN', MESSAGES['dropped_side'].format('HiGHS', MESSAGES['dropped_broken']))
    elif res.status == 3 or said(res, 'unbounded or infeasible'):
        res = answer(res, 'NOT_PROVEN', MESSAGES['dropped_side'].format('HiGHS', MESSAGES['dropped_unbounded']))
    return res


# The stand-ins' check (highs.stand_in_check) of an answer the exact program gave, in exact
# arithmetic: beside numbers HiGHS cannot decide, its "infeasible" outside the stand-ins proves
# nothing. The rows without those that rest on a stand-in (`held`) hold at every point of the
# model, and so does this of such a row: where no point of the box meets it, its literals never
# all take the values under which it holds. Under those rows, and the objective better than the
# answer's by the proof's own margin (between exact values), the model is solved without a
# side, then past each stand-in in turn: no point anywhere, or none past any stand-in, proves
# the answer. A point those solves find is no point of the model (those rows are left out),
# but its integers name a piece of the model (piece_answer), and so does an optimum at a
# stand-in, where an M that rests on one cut the rows short. The piece's answer, where it is
# "unbounded" or an optimum better than the answer (for the optimum at a stand-in, as good), is
# the new answer, checked again; a piece that holds no better point is left out of the solves
# that follow (`closed`: a row over its binary columns, boxes over its general integer ones),
# since no point of the model there beats the answer. A point whose piece gives neither, more pieces than
# EXACT_PIECES, and time running out are the error naming the variables. "Unbounded" needs no
# check where every row is in the matrix: the exact program's ray meets every row, relaxed ones
# too, so the rows with stand-ins (which only ever cut points of the model off) have it. A row
# the stand-ins keep by themselves ('kept') is in no row of the matrix, and the ray may break
# it: "unbounded" then stands only where kept_ray finds one that keeps them; else the answer
# of the piece of kept_ray's point takes its place and is checked as any other, and without
# such a point it rests on the stand-ins.
def exact_stand_in_check(p, res, deadline):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    facts = p.facts['stand_ins']
    sides, held = facts['sides'], facts['held']
    rows, box = exact_rows(p), exact_box(p)
    whole = [j for j in range(len(c)) if integrality[j] == 1]
    # The columns that name a piece: the binary ones, and every literal column of a row.
    literals = {j for _, *cols in p.facts['doubles'].get('big_m', ()) for j in cols}
    literals.update(j for _, lits in held for j, _ in lits)
    literals.update(j for _, lits, *_ in facts['kept'] for j, _ in lits)
    fixed = [j for j in whole if box[j] == (0, 1) or j in literals]
    binary = all(box[j] == (0, 1) for j in fixed)
    pieces, closed, every = {}, [], False
    # The answer of the piece of the point x made res where it beats `value` (None: any answer
    # does; `tie`: an optimum as good counts), else None; and whether the piece that `fixed`
    # names holds no point that beats it, so that it may be left out of the solves that follow.
    # The piece of every integer column at x is an exact LP; where some are general integers
    # and `wide`, the piece of the binary and literal columns alone (an exact MIP, within a
    # quarter of the time left) is solved too, once the first shows nothing better.
    def from_piece(x, value, tie, wide):
        point = [Fraction(round(v)) if j in whole else Fraction(v) for j, v in enumerate(x)]
        closable = False
        for named in (whole, fixed) if wide and len(fixed) < len(whole) else (whole,):
            key = (len(named),) + tuple(point[j] for j in named)
            if key not in pieces:
                if len(pieces) >= EXACT_PIECES:
                    return None, False
                until = deadline if named is whole else time.time() + max(0.0, deadline - time.time()) / 4
                pieces[key] = piece_answer(p, rows, box, whole, named, point, until)
            got, all_of = pieces[key]
            if got is None:
                return None, False
            if got[0] == 'INFEASIBLE':
                none_better = all_of
            elif got[0] == 'OPTIMAL' and value is not None and not got[1] < value + (Fraction(TOL['proof_margin']) * max(1, abs(value)) if tie else 0):
                none_better = all_of and got[1] >= value
            else:
                return exact_result(res, got), False
            closable = none_better and len(named) == len(fixed)
        return None, closable
    # A row that leaves the values of the piece's columns at x out: one of them off its value.
    def left_out(x):
        ones = [j for j in fixed if round(x[j]) == 1]
        return ({j: Fraction(1 if j in ones else -1) for j in fixed}, '<', Fraction(len(ones) - 1))
    rests = res.status == 0 and at_stand_in(sides, res.x)
    if rests:
        found, _ = from_piece(res.x, exact_value(res), True, False)
        rests = found is None
        res = res if found is None else found
    if res.status == 3 and facts['kept'] and not pieces:
        point, falls = kept_ray(p, rows, box, whole, deadline)
        rests = not falls
        # Without that direction the exact program's ray broke a row the stand-ins keep: the
        # answer of the point's piece, a point of the model, is the one to check instead.
        if rests and point is not None:
            found, _ = from_piece(point, None, False, False)
            rests = found is None
            res = res if found is None else found
    checking = res.status in (0, 2) and not rests
    while checking:
        checking = False
        lean = {r for r, _ in held}
        free = [row for i, row in enumerate(rows) if i not in lean]
        value = exact_value(res) if res.status == 0 else None
        if value is not None:
            free.append((exact_cost(p), '<', value - Fraction(TOL['proof_margin']) * max(1, abs(value))))
        for side in [None] + sides:
            edges = list(box)
            if side is not None:
                j, lo, hi = side
                edges[j] = (edges[j][0], model_number(lo)) if hi is None else (model_number(hi), edges[j][1])
            cuts = []
            for r, lits in held:
                at = dict(lits)
                terms, _, limit = rows[r]
                least = Fraction(0)
                for j, a in terms.items():
                    v = at[j] if j in at else edges[j][0] if a > 0 else edges[j][1]
                    if v is None:
                        break
                    least += a * v
                else:
                    if least > limit:
                        cuts.append(({k: Fraction(1 if v else -1) for k, v in lits}, '<', Fraction(len(lits) - 1 - sum(1 for _, v in lits if not v))))
            found = None
            while True:
                got = ('INFEASIBLE',) if every else exact_mip({}, free + cuts + closed, edges, whole, deadline)
                if got is None or got[0] != 'OPTIMAL':
                    break
                # Past a stand-in, where a point ends the check unless its piece is left out,
                # the pieces of general integers are solved by their binary columns too.
                found, closable = from_piece(got[2], value, False, side is not None)
                if found is not None:
                    res, checking = found, found.status == 0
                    break
                if not (closable and binary):
                    break
                # without columns that name a piece, the one piece is the whole model
                every = not fixed
                closed.append(left_out(got[2]))
            if checking or (found is not None and res.status == 3):
                break
            if got is None or (got[0] != 'INFEASIBLE' and side is not None):
                rests = True
                break
            if got[0] == 'INFEASIBLE' and side is None:
                break
    if rests:
        res = answer(res, 'NOT_PROVEN', stand_in_message(facts))
    return res


# The script's solve where the rule of doubles fired (facts['doubles']), in place of the plain one: the objective
# scaled by 2^e, and where the facts flag rows, or no power of two decides the objective, the
# exact program first, from no point (contract.first_try). Where it does not end, HiGHS
# solves, and its answer is confirmed in exact arithmetic from its point; that and the
# stand-ins' check end by the one deadline after the first answer (contract.added_deadline),
# as in the gurobipy script; each of these deadlines ends by the script's own (time_limit).
# Where it ends with "not proven" (its optimum hangs on a gap), no solve of HiGHS's can change
# that, and the answer is given at once, as the gurobipy script gives it. A big-M value HiGHS
# cannot hold (facts 'far': from 1e15 on it refuses the model) leaves the exact program alone,
# within the whole budget: where it does not decide, the answer is not proven, with the rule's
# text.
# Then the stand-ins', the undecided rows' and the dropped sides' checks; the optimum divided
# by 2^e again. Where HiGHS gives no answer at all (a solve error), the exact program answers
# if it can.
def doubles_solve(p, start):
    rule = p.facts['doubles']
    e = rule.get('scale', 0)
    if e:
        c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
        p = Problem(np.ldexp(np.asarray(c, dtype=float), e), A_ub, b_ub, A_eq, b_eq, bounds, integrality, p.facts, p.end, p.seconds)
    flagged, undecided, far = 'exact' in rule, 'undecided' in rule, 'far' in rule
    endless, exact = None, None
    if flagged or undecided:
        blank = OptimizeResult(x=None, fun=None, status=4, success=False, message='', nit=0)
        exact = exact_answer(p, blank, min(first_try(start, far), p.end))
        if exact is None and far:
            return answer(blank, 'NOT_PROVEN', rule['exact']['reason'])
    res = exact
    if res is None:
        res, endless = solve_mip(p) if p.facts.get('mip') else (solve_lp(p), None)
        until = min(added_deadline(start, time.time()), p.end)
        if flagged or undecided or res.status not in (0, 2, 3):
            exact = exact_answer(p, res, until)
            if exact is None and (flagged or (undecided and res.status in (0, 3))):
                return answer(res, 'NOT_PROVEN', rule['exact']['reason'] if flagged else rule['undecided'])
            res = res if exact is None else exact
    else:
        until = min(added_deadline(start, time.time()), p.end)
    if 'stand_ins' in p.facts:
        res = stand_in_check(p, res, endless) if exact is None else exact_stand_in_check(p, res, until)
    if 'doubt' in p.facts and exact is None:
        res = infeasible_check(p, res)
    if 'dropped' in p.facts and not far:
        res = dropped_side_check(p, res)
    noted = exact_optimum(res)
    if e and res.status == 0:
        res.fun = math.ldexp(res.fun, -e)
    if noted is not None:
        rule['answer'] = (noted[0] / 2 ** e, noted[1])
    return res


# The result of a script whose solve noted an exact optimum (facts['doubles']['answer'], the
# value in the solver's terms and the point, by doubles_solve), with the numbers that optimum
# shows (exact.shown_number): a whole value that no double is, as an int; every other value as
# run reported it, so an ordinary answer reads as it always has.
def exact_shown(results, facts, var_names, sense, objective_offset):
    noted = facts['doubles'].get('answer')
    if noted is None or results.get('status') != 'OPTIMAL':
        return results
    fun, x = noted
    value = (-fun if sense == 'maximize' else fun) + model_number(objective_offset)
    results['objective_value'] = shown_number(value, float(results['objective_value']))
    solution = results['solution']
    for name, v in zip(var_names, x):
        shown = shown_number(v, float(solution[name]))
        if isinstance(shown, int):
            solution[name] = shown
    return results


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
