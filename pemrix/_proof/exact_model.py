"""The model in exact arithmetic, and the exact program's answer over it: the rows, bounds and
objective read as the numbers of the model they stand for, the answer of the exact program
from no point or from a solver's integers, and the pieces of the model that the stand-ins'
check solves exactly.

Both scripts decide so where the rule of doubles (model/doubles.hpp) fired: the HiGHS script
(highs.doubles_solve) over its own matrices, the gurobipy script (gurobi._exact_checked) over
the same rows, which the compiler hands over. Every double is read as the decimal of the
model it stands for (exact.model_number), except the parts of a side that the facts give and
each M of a big-M row, which only sum exactly as doubles; an optimum is reported at a point
that keeps each strict row with its whole gap once rounded to doubles, else not proven. All
of it keeps to the deadline its caller gives. The build inlines the definitions below that a
script reaches (tools/embed_runtime.py), as it inlines highs.py's.
"""

import math
from fractions import Fraction

import numpy as np

from pemrix._proof.contract import answer
from pemrix._proof.exact import exact_lp, exact_mip, model_number


# The texts of the answers that the exact program decides.
DOUBLES_MESSAGES = {
    'optimal': 'Optimal, in exact arithmetic: the rows the rule of doubles flags, and the objective, solved exactly',
    'infeasible': 'The problem is infeasible: in exact arithmetic, the model has no point',
    'unbounded': 'The problem is unbounded: in exact arithmetic, the model has a point and a direction along which the objective improves without end',
}


# The model's rows in exact arithmetic, [(terms, sense, side)]: each double of A_ub, b_ub, A_eq
# and b_eq the number of the model it stands for (model_number), a side the facts give
# (facts['doubles']['exact']['sides']) as the exact sum of its parts. Those are the compiler's
# doubles, read exactly: a side moved by a gap as the double it rounded to and the residue
# two-sum left, and each M the side takes on, which only exactly sum to it; so the M of a
# big-M row's literal columns (facts['doubles']['big_m']: its row and literal columns), no
# number of the model either, is read exactly too, and cancels its part of the side exactly
# (read as a decimal, an M of 1e13 moves by up to 1e-3, past the gap the row keeps). A big-M
# row takes each M wider by 2^-24 of it and 2^-20: sized in doubles, it may fall a rounding short of
# its row's exact slack, and cut a point the relaxed row must leave; the row where its literals
# hold is the same, the M cancelling there exactly. The side of such a row is no number of the
# model either: it is the model's side plus each M of a positive literal coefficient, so it
# reads as the decimal of the double its Ms leave (b - M, exact) plus those Ms exactly. Read
# as a decimal itself, -1e11 + 100.71054077148438 moves by 7.7e-7, and the row where its
# literal holds cuts off a point at its side. An M sized in doubles against the double of its
# side misses the side as read here by up to half the spacing of doubles there (1e11 - 2e-5
# is 99999999999.99998, 4.7e-6 short of it), so each M is also wider by what that reading
# moved the side from its double: a row whose literals fail stays a row no point meets.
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
            lits = literals.get(i, ()) if sense == '<' else ()
            terms = {int(j): Fraction(float(a)) if j in lits else model_number(a) for j, a in zip(A.indices[lo:hi], A.data[lo:hi]) if a}
            side = sides[i] if sense == '<' and i in sides else model_number(b[i])
            taken = sum((terms[j] for j in lits if terms.get(j, 0) > 0), Fraction(0))
            spacing = Fraction(0)
            if lits and i not in sides and math.isfinite(b[i]):
                if taken:
                    side = model_number(float(Fraction(float(b[i])) - taken)) + taken
                spacing = abs(side - Fraction(float(b[i])))
            for j in lits:
                a = terms.get(j, Fraction(0))
                if not a:
                    continue
                wider = abs(a) / 2 ** 24 + Fraction(1, 2 ** 20) + spacing
                terms[j] = a + wider if a > 0 else a - wider
                side += wider if a > 0 else 0
            rows.append((terms, sense, side))
    return rows


# The bounds as the numbers of the model they stand for, None for an open side.
def exact_box(p):
    return [tuple(None if v is None or not math.isfinite(v) else model_number(v) for v in b) for b in p.lp[5]]


# The objective's weights as the numbers of the model they stand for, {column: Fraction}, times
# 2^e where the script solves them so (facts['doubles']['scale']): the decimal of each weight
# as written, not of the double that scaling it made, which has a decimal of its own.
def exact_cost(p):
    e = p.facts['doubles'].get('scale', 0)
    return {j: model_number(math.ldexp(float(a), -e)) * Fraction(2) ** e for j, a in enumerate(p.lp[0]) if a}


# The strict rows of the facts (rows of A_ub that keep a strict gap doubles cannot show).
def strict_rows(p):
    return p.facts['doubles'].get('exact', {}).get('strict', ())


# Whether the point x (floats, each read exactly: a point is no number of the model) keeps
# each row of `strict` with its whole gap, in exact arithmetic.
def strict_rows_hold(rows, strict, x):
    return all(sum((a * Fraction(x[j]) for j, a in rows[r][0].items()), Fraction(0)) <= rows[r][2] for r in strict)


# The exact program's answer `got` (exact_lp's form) made the answer res: an optimum with the
# exact point rounded to doubles and its value, as a double and exactly (`exact_fun`).
def exact_result(res, got):
    if got[0] == 'OPTIMAL':
        res.x, res.fun, res.status, res.success = np.array([float(v) for v in got[2]]), float(got[1]), 0, True
        res.exact_fun, res.exact_x = got[1], got[2]
        res.message = DOUBLES_MESSAGES['optimal']
        return res
    return answer(res, got[0], DOUBLES_MESSAGES[got[0].lower()])


# The exact value and point of the optimum res where the exact program gave them and res still
# holds their doubles (a check that followed may have answered otherwise), else None.
def exact_optimum(res):
    fun, x = getattr(res, 'exact_fun', None), getattr(res, 'exact_x', None)
    if res.status != 0 or fun is None or x is None or float(fun) != res.fun or len(x) != len(res.x):
        return None
    return (fun, x) if all(float(v) == w for v, w in zip(x, res.x)) else None


# The value of the optimum res, exactly where the exact program gave it (and res.fun is still
# its double): that double may lie on either side of it, and a piece whose exact optimum equals
# it read as a better one, which the check then took up again and again.
def exact_value(res):
    exact = getattr(res, 'exact_fun', None)
    return exact if exact is not None and float(exact) == res.fun else Fraction(float(res.fun))


# The answer of `program` (rows -> exact_lp's form), `got` over `rows`, made res, where its
# point keeps every strict row once rounded to doubles. Where an optimum's point does not, the
# strict rows are moved inward by twice the rounding of their terms at that point (then four
# and eight times): the same optimum there, at a point that keeps them, is the answer; a worse
# one shows that the optimum hangs on a gap doubles cannot show, and the answer is "not proven"
# with `reason`, whatever a solver would answer: the exact program has decided. None where
# time runs out.
def settled(res, rows, strict, program, got, reason):
    if got is None or got[0] != 'OPTIMAL' or strict_rows_hold(rows, strict, [float(v) for v in got[2]]):
        return None if got is None else exact_result(res, got)
    for k in (1, 2, 3):
        moved = list(rows)
        for r in strict:
            terms, sense, side = rows[r]
            moved[r] = (terms, sense, side - 2 ** k * sum((abs(a) * Fraction(math.ulp(float(got[2][j]))) for j, a in terms.items()), Fraction(math.ulp(float(side)))))
        again = program(moved)
        if again is None:
            return None
        if again[0] != 'OPTIMAL' or again[1] != got[1]:
            break
        if strict_rows_hold(rows, strict, [float(v) for v in again[2]]):
            return exact_result(res, again)
    return answer(res, 'NOT_PROVEN', reason)


# The answer res confirmed in exact arithmetic ("not proven" with the rule's reason where the
# optimum hangs on a gap: settled), or None where the exact program cannot within `deadline`
# (or the model is too large for it): the exact branch and bound's, which starts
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
    cost = exact_cost(p)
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
    return settled(res, rows, strict, everything, everything(rows), p.facts['doubles'].get('exact', {}).get('reason'))


# The box inside the stand-ins, `box` with each stand-in as a side: every row holds there as
# the model states it, a row the stand-ins keep by themselves too.
def inner_box(p, box):
    inner = list(box)
    for j, lo, hi in p.facts['stand_ins']['sides']:
        inner[j] = (inner[j][0], model_number(hi)) if lo is None else (model_number(lo), inner[j][1])
    return inner


# The side of a row the stand-ins keep (facts['stand_ins']['kept']), read as exact_rows reads
# a row of A_ub: the exact sum of its parts where a strict gap moved it, else the model's
# number; None where the compiler does not know it.
def kept_side(parts, strict):
    if parts is None:
        return None
    return sum((Fraction(v) for v in parts), Fraction(0)) if strict else model_number(parts[0])


# The piece of the model where the integer columns take their values at x: the rows that hold
# under x's literals (a big-M row whose literals do not all hold asks nothing of the model
# there, and its M may rest on a stand-in, so it is left out, as is a row resting on a
# stand-in whose literals do not hold), then the rows the stand-ins keep that hold under them,
# each with its side, which makes it a row of the piece like any other (those after the
# first `len(rows)` minus the left-out ones: `strict` gives which keep a strict gap), and the
# terms of those whose side is unknown, which hold only inside the stand-ins. The integer
# columns stay in all of them, fixed by the box of whoever solves the piece.
def piece_rows(p, rows, x):
    facts = p.facts['stand_ins']
    off = {r for r, *cols in p.facts['doubles'].get('big_m', ()) if any(x[j] != (1 if rows[r][0][j] > 0 else 0) for j in cols if rows[r][0].get(j))}
    off.update(r for r, lits in facts['held'] if any(x[j] != v for j, v in lits))
    on = [row for i, row in enumerate(rows) if i not in off]
    kept, strict = [], []
    for terms, lits, parts, gap in facts['kept']:
        if all(x[j] == v for j, v in lits):
            side = kept_side(parts, gap)
            if side is None:
                kept.append({j: model_number(a) for j, a in terms})
                continue
            if gap:
                strict.append(len(on))
            on.append(({j: model_number(a) for j, a in terms}, '<', side))
    return on, kept, strict


# Whether the objective falls without end from a point of a piece (piece_rows: `on`, `kept`),
# in exact arithmetic: a direction that moves no integer column and keeps every row of the
# piece, kept ones included.
def falls_along(p, on, kept, box, whole, deadline):
    fixed = set(whole)
    along = [({j: a for j, a in terms.items() if j not in fixed}, sense, Fraction(0)) for terms, sense, _ in on]
    along += [({j: a for j, a in terms.items() if j not in fixed}, '<', Fraction(0)) for terms in kept]
    step = [(Fraction(0), Fraction(0)) if j in fixed else (Fraction(0 if lo is not None else -1), Fraction(0 if hi is not None else 1)) for j, (lo, hi) in enumerate(box)]
    got = exact_lp(exact_cost(p), [row for row in along if row[0]], step, deadline)
    return got is not None and got[0] == 'OPTIMAL' and got[1] < 0


# A ray of the model beside the rows that the stand-ins keep by themselves, in exact
# arithmetic: a point inside the stand-ins (there every row holds as the model states it, kept
# ones too) and from it a direction of its piece along which the objective falls. Where the
# stand-ins hold no point, a point of the rows past them (a row resting on a stand-in only
# cuts points of the model off there) that keeps each kept row whose literals it meets, with
# its side, is one of the model too. The point (None where none was found within `deadline`),
# and whether the direction was.
def kept_ray(p, rows, box, whole, deadline):
    found = exact_mip({}, rows, inner_box(p, box), whole, deadline)
    if found is not None and found[0] == 'INFEASIBLE':
        found = exact_mip({}, rows, box, whole, deadline)
        if found is not None and found[0] == 'OPTIMAL' and not kept_rows_hold(p, found[2]):
            return None, False
    if found is None or found[0] != 'OPTIMAL':
        return None, False
    on, kept, _ = piece_rows(p, rows, found[2])
    return found[2], falls_along(p, on, kept, box, whole, deadline)


# Whether the exact point x keeps every row the stand-ins keep whose literals it meets, each
# with its side (kept_side); one without a known side is not judged, and fails.
def kept_rows_hold(p, x):
    for terms, lits, parts, gap in p.facts['stand_ins']['kept']:
        if all(x[j] == v for j, v in lits):
            side = kept_side(parts, gap)
            if side is None or sum((model_number(a) * x[j] for j, a in terms), Fraction(0)) > side:
                return False
    return True


# The exact answer of the piece of the model where the columns `fixed` (the binary ones and
# the literals of its rows) take the values x gives them (piece_rows), in exact_lp's form,
# its other integer columns whole (exact_mip), or None where it decides nothing within
# `deadline`; and whether that answer is the whole piece's. A piece named by its general
# integer columns too would leave a column of 0..1e6 a million pieces to close one by one. Every point of the piece is a point
# of the model, whatever the stand-ins: an optimum there is a value the model reaches,
# "unbounded" there the model's. A row the stand-ins keep is a row of the piece with its side;
# an optimum whose point, rounded to doubles, breaks one that keeps a strict gap hangs on a gap
# doubles cannot show, and decides nothing. Where the side of such a row is unknown and the
# row holds in the piece, it holds only inside the stand-ins: the piece is solved there (an
# answer, not the whole piece's), and "unbounded" stands where a direction keeps that row too
# (falls_along).
def piece_answer(p, rows, box, whole, fixed, x, deadline):
    on, kept, strict = piece_rows(p, rows, x)
    edges = inner_box(p, box) if kept else list(box)
    for j in fixed:
        edges[j] = (x[j], x[j])
    got = exact_mip(exact_cost(p), on, edges, [j for j in whole if j not in fixed], deadline)
    if got is not None and got[0] == 'OPTIMAL' and not strict_rows_hold(on, strict, [float(v) for v in got[2]]):
        return None, False
    if got is not None and got[0] == 'UNBOUNDED' and kept and not falls_along(p, on, kept, box, whole, deadline):
        return None, False
    return got, not kept


# The pieces of the model (piece_answer) that one stand-ins' check solves at most: each is an
# exact LP, and a model of k binary columns has 2^k of them; past these the answer rests on
# the stand-ins.
EXACT_PIECES = 32
