"""The HiGHS script's solve where the rule of doubles (model/doubles.hpp) fired: the objective
scaled by a power of two, and the answer confirmed in exact arithmetic beside the numbers that
doubles and the solvers' tolerances cannot decide.

The compiler's facts say what fired, under facts['doubles']:

- 'scale': e. A weight below the dual tolerance beside a column of a wide range (1e-12 over
  1e13) is one HiGHS takes for none: it answered an unbounded LP as optimal and left x where
  its first basis put it. The solver sees every weight times 2^e, which lifts the least to
  1e-6; a power of two scales every double exactly, so the optimum is divided by 2^e again
  without rounding, and the point is the same.
- 'undecided': the answer's text where no power of two serves (weights that span more than
  1e15). Where
  the model's columns and rows are small enough for the exact program, it decides the answer;
  else an optimum or "unbounded" is not proven ("infeasible" needs no objective).
- 'exact': the rows whose numbers doubles cannot hold: a strict gap of 1e-5 beside a side of
  1e12 (doubles lie 1.2e-4 apart there, so the written side is the side itself), a big-M value
  whose written side t + M lost the digits of t. 'sides' gives each such row of A_ub its exact
  side as doubles that sum to it ((row, part, ...)); 'strict' the rows that keep a strict gap,
  'reason' the answer's text where the exact program does not decide. The answer is then the exact program's (exact.py) over those
  rows: an optimum over the solver's integers first (an optimum stands only where no better
  point exists with them, and its value and point become the exact ones), and where the
  solver's point has no such optimum, or its answer is "infeasible" or "unbounded", the
  exact branch and bound over every integer column. A strict row must hold at the reported
  point (the exact point rounded to doubles) with its whole gap: where it does not, the
  answer hangs on a gap doubles cannot show, and it is not proven.

All of it shares the script's one time budget (contract.budget) from the first solve on;
where the exact program runs out of it, or the model is larger than a dense tableau of
'cells' entries holds ((rows + columns) times (rows + twice the columns): beyond it a pivot of
whole numbers costs more than the budget affords), the answer is "not proven" with the rule's
reason. The lines and texts are the compiler's (model/doubles.hpp), handed over in the facts. Rows the rule does not
flag are read as written, each double its exact value.

The build inlines the definitions below into the scripts where the rule fires (each with the
comment lines and imports directly above it), after those of highs.py.
"""

import time

import numpy as np

from pemrix._proof.contract import TOL, answer, budget
from pemrix._proof.exact import exact_lp, exact_mip
from pemrix._proof.highs import HIGHS_MESSAGES, Problem, at_stand_in, dropped_side_check, infeasible_check, solve_mip, stand_in_check


import math
from fractions import Fraction
from scipy.optimize import OptimizeResult
# The texts of the answers that the exact program decides.
DOUBLES_MESSAGES = {
    'optimal': 'Optimal, in exact arithmetic: the rows the rule of doubles flags, and the objective, solved exactly',
    'infeasible': 'The problem is infeasible: in exact arithmetic, the model has no point',
    'unbounded': 'The problem is unbounded: in exact arithmetic, the model has a point and a direction along which the objective improves without end',
}


# The model's rows in exact arithmetic, [(terms, sense, side)]: each double of A_ub, b_ub, A_eq
# and b_eq its exact value, a side the facts give (facts['doubles']['exact']['sides']) as the
# exact sum of its parts. A big-M row (facts['doubles']['big_m']: its row and literal columns)
# takes each M wider by 2^-24 of it and 2^-20: sized in doubles, it may fall a rounding short of
# its row's exact slack, and cut a point the relaxed row must leave; the row where its literals
# hold is the same, the M cancelling there exactly.
def exact_rows(p):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    rule = p.facts['doubles']
    sides = {r: sum((Fraction(v) for v in parts), Fraction(0)) for r, *parts in rule.get('exact', {}).get('sides', ())}
    literals = {r: cols for r, *cols in rule.get('big_m', ())}
    rows = []
    for A, b, sense in ((A_ub, b_ub, '<'), (A_eq, b_eq, '=')):
        if A is None:
            continue
        A = A.tocsr()
        for i in range(A.shape[0]):
            lo, hi = A.indptr[i], A.indptr[i + 1]
            terms = {int(j): Fraction(float(a)) for j, a in zip(A.indices[lo:hi], A.data[lo:hi]) if a}
            side = sides[i] if sense == '<' and i in sides else Fraction(float(b[i]))
            for j in literals.get(i, ()) if sense == '<' else ():
                a = terms.get(j, Fraction(0))
                if not a:
                    continue
                wider = abs(a) / 2 ** 24 + Fraction(1, 2 ** 20)
                terms[j] = a + wider if a > 0 else a - wider
                side += wider if a > 0 else 0
            rows.append((terms, sense, side))
    return rows


# The bounds as Fractions, None for an open side.
def exact_box(p):
    return [tuple(None if v is None or not math.isfinite(v) else Fraction(float(v)) for v in b) for b in p.lp[5]]


# The strict rows of the facts (rows of A_ub that keep a strict gap doubles cannot show).
def strict_rows(p):
    return p.facts['doubles'].get('exact', {}).get('strict', ())


# Whether the point x (floats) keeps each row of `strict` with its whole gap, in exact
# arithmetic.
def strict_rows_hold(rows, strict, x):
    return all(sum((a * Fraction(x[j]) for j, a in rows[r][0].items()), Fraction(0)) <= rows[r][2] for r in strict)


# The exact program's answer `got` (exact_lp's form) made the answer res: an optimum with the
# exact point rounded to doubles and its exact value.
def exact_result(res, got):
    if got[0] == 'OPTIMAL':
        res.x, res.fun, res.status, res.success = np.array([float(v) for v in got[2]]), float(got[1]), 0, True
        res.message = DOUBLES_MESSAGES['optimal']
        return res
    return answer(res, got[0], DOUBLES_MESSAGES[got[0].lower()])


# The answer of `program` (rows -> exact_lp's form), `got` over `rows`, made res, where its
# point keeps every strict row once rounded to doubles. Where an optimum's point does not, the
# strict rows are moved inward by twice the rounding of their terms at that point (then four
# and eight times): the same optimum there, at a point that keeps them, is the answer; a worse
# one shows that the optimum hangs on a gap doubles cannot show. None then, and where time
# runs out.
def settled(res, rows, strict, program, got):
    if got is None or got[0] != 'OPTIMAL' or strict_rows_hold(rows, strict, [float(v) for v in got[2]]):
        return None if got is None else exact_result(res, got)
    for k in (1, 2, 3):
        moved = list(rows)
        for r in strict:
            terms, sense, side = rows[r]
            moved[r] = (terms, sense, side - 2 ** k * sum((abs(a) * Fraction(math.ulp(float(got[2][j]))) for j, a in terms.items()), Fraction(math.ulp(float(side)))))
        again = program(moved)
        if again is None or again[0] != 'OPTIMAL' or again[1] != got[1]:
            return None
        if strict_rows_hold(rows, strict, [float(v) for v in again[2]]):
            return exact_result(res, again)
    return None


# The answer res confirmed in exact arithmetic, or None where the exact program cannot within
# `deadline` (or the model is too large for it): the exact branch and bound's, which starts
# from the optimum over the solver's integers (an LP with them fixed: "unbounded" there is the
# model's). The solver's search beside such numbers has pruned an assignment a unit better,
# so its integers prove nothing by themselves.
def exact_answer(p, res, deadline):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    n = len(c)
    m = (0 if A_ub is None else A_ub.shape[0]) + (0 if A_eq is None else A_eq.shape[0])
    if (m + n) * (m + 2 * n) > p.facts['doubles']['cells']:
        return None
    rows, box, strict = exact_rows(p), exact_box(p), strict_rows(p)
    cost = {j: Fraction(float(a)) for j, a in enumerate(c) if a}
    whole = [j for j in range(n) if integrality is not None and integrality[j] == 1]
    incumbent = None
    if whole and res.status == 0:
        x = np.round(np.asarray(res.x, dtype=float))
        fixed = list(box)
        for j in whole:
            lo, hi = box[j]
            k = Fraction(int(x[j]))
            if (lo is not None and k < lo) or (hi is not None and k > hi):
                break
            fixed[j] = (k, k)
        else:
            lp = exact_lp(cost, rows, fixed, deadline)
            if lp is None:
                return None
            if lp[0] == 'UNBOUNDED':
                return exact_result(res, lp)
            if lp[0] == 'OPTIMAL':
                incumbent = (lp[1], lp[2])
    def everything(moved):
        return exact_mip(cost, moved, box, whole, deadline, incumbent if moved is rows else None)
    return settled(res, rows, strict, everything, everything(rows))


# The stand-ins' check (highs.stand_in_check) of an answer the exact program gave, in exact
# arithmetic: beside numbers HiGHS cannot decide, its "infeasible" outside the stand-ins proves
# nothing. The rows without those that rest on a stand-in (`held`) hold at every point of the
# model, and so does this of such a row: where no point of the box meets it, its literals never
# all take the values under which it holds. Under those rows, and the objective better than the
# answer's by the proof's own margin (between exact values), the model is solved without a
# side, then past each stand-in in turn: no point anywhere, or none past any stand-in, proves
# the answer. An optimum at a stand-in and time running out are the error naming the
# variables. "Unbounded" needs no check: the exact program's ray meets every row, relaxed ones
# too, so the rows with stand-ins (which only ever cut points of the model off) have it.
def exact_stand_in_check(p, res, deadline):
    c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
    facts = p.facts['stand_ins']
    sides, held = facts['sides'], facts['held']
    rests = res.status == 0 and at_stand_in(sides, res.x)
    if res.status in (0, 2) and not rests:
        rows, box = exact_rows(p), exact_box(p)
        whole = [j for j in range(len(c)) if integrality[j] == 1]
        lean = {r for r, _ in held}
        free = [row for i, row in enumerate(rows) if i not in lean]
        if res.status == 0:
            value = Fraction(float(res.fun))
            free.append(({j: Fraction(float(a)) for j, a in enumerate(c) if a}, '<', value - Fraction(TOL['proof_margin']) * max(1, abs(value))))
        for side in [None] + sides:
            edges = list(box)
            if side is not None:
                j, lo, hi = side
                edges[j] = (edges[j][0], Fraction(lo)) if hi is None else (Fraction(hi), edges[j][1])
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
            got = exact_mip({}, free + cuts, edges, whole, deadline)
            if got is None or (got[0] != 'INFEASIBLE' and side is not None):
                rests = True
                break
            if got[0] == 'INFEASIBLE' and side is None:
                break
    if rests:
        res = answer(res, 'NOT_PROVEN', HIGHS_MESSAGES['stand_in_open' if facts['open'] else 'stand_in_far'].format(facts['names']))
    return res


# The script's solve where the rule of doubles fired, in place of highs.solve: the objective
# scaled by 2^e, and where the facts flag rows, or no power of two decides the objective, the
# exact program first, within a quarter of the script's budget (the small models whose numbers
# span the doubles end there in a second: HiGHS searched one of them for 89 s). Where it does
# not end, HiGHS solves, and its answer is confirmed in exact arithmetic within the budget.
# Then the stand-ins', the undecided rows' and the dropped sides' checks; the optimum divided
# by 2^e again. Where HiGHS gives no answer at all (a solve error), the exact program answers
# if it can.
def solve(p, start):
    rule = p.facts['doubles']
    e = rule.get('scale', 0)
    if e:
        c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = p.lp
        p = Problem(np.ldexp(np.asarray(c, dtype=float), e), A_ub, b_ub, A_eq, b_eq, bounds, integrality, p.facts)
    flagged, undecided = 'exact' in rule, 'undecided' in rule
    endless, exact = None, None
    if flagged or undecided:
        exact = exact_answer(p, OptimizeResult(x=None, fun=None, status=4, success=False, message='', nit=0), start + budget(0.0) / 4)
    res = exact
    if res is None:
        res, endless = solve_mip(p, start) if p.facts.get('mip') else (p.linprog(p.c), None)
        if flagged or undecided or res.status not in (0, 2, 3):
            exact = exact_answer(p, res, time.time() + budget(time.time() - start))
            if exact is None and (flagged or (undecided and res.status in (0, 3))):
                return answer(res, 'NOT_PROVEN', rule['exact']['reason'] if flagged else rule['undecided'])
            res = res if exact is None else exact
    if 'stand_ins' in p.facts:
        res = stand_in_check(p, res, endless) if exact is None else exact_stand_in_check(p, res, start + budget(time.time() - start))
    if 'doubt' in p.facts and exact is None:
        res = infeasible_check(p, res)
    if 'dropped' in p.facts:
        res = dropped_side_check(p, res)
    if e and res.status == 0:
        res.fun = math.ldexp(res.fun, -e)
    return res
