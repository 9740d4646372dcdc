"""The HiGHS script's procedure after its first solve: the check of a point and the proof of an
answer of a MIP, the search for a ray within one piece, and the test of a point at a stand-in.

The script's matrices and vectors (c, A_ub, b_ub, A_eq, b_eq, bounds, integrality) and the
facts the compiler writes beside them (sides, held, kept, edges, resolve_limit) are the
script's own globals; the build inlines the definitions below into the script, verbatim.
"""

import time
import warnings

import numpy as np
from scipy.optimize import linprog
from scipy.sparse import csr_matrix

from pemrix._proof.point_check import bounds_miss, rows_miss


def point_holds(x):
    whole = np.asarray(integrality) == 1
    x = np.where(whole, np.round(x), x)
    edges = np.asarray(bounds, dtype=float).reshape(-1, 2)
    return x, not (bounds_miss(x, edges[:, 0], edges[:, 1]) or (A_ub is not None and rows_miss(A_ub, b_ub, 1, x, whole)) or (A_eq is not None and rows_miss(A_eq, b_eq, 0, x, whole)))


from scipy.sparse import hstack, vstack
# The answer res to the MIP of cost, proven: a point that meets every row and no better one,
# or no point; else res as the error `message`. `flags`: the binary columns to decide case by case.
def proven(res, cost, flags, options, message):
    n, stop = len(c), time.time() + resolve_limit
    whole = np.flatnonzero(np.asarray(integrality) == 1)
    objective = {j: a for j, a in enumerate(cost) if a}
    best, empty, known = None, None, {}
    def margin(f):
        return 1e-07 * max(1.0, abs(f))
    def left():
        return max(0.0, stop - time.time())
    def lp_within(box):
        return linprog(cost, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=box, method='highs', options={'primal_feasibility_tolerance': 1e-10, 'time_limit': left()})
    def solve(box, rows, rhs, added):
        if best is not None:
            rows, rhs = rows + [objective], rhs + [best.fun - margin(best.fun)]
        def wide(A):
            return None if A is None else hstack([A, csr_matrix((A.shape[0], added))]).tocsr()
        ub, ub_b = wide(A_ub), list(b_ub)
        if rows:
            cut = csr_matrix(([a for r in rows for a in r.values()], ([i for i, r in enumerate(rows) for _ in r], [j for r in rows for j in r])), shape=(len(rows), n + added))
            ub, ub_b = cut if ub is None else vstack([ub, cut]).tocsr(), ub_b + rhs
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            for settings in ({}, {'mip_feasibility_tolerance': 1e-07}, {'presolve': False}):
                got = linprog(np.concatenate([cost, np.zeros(added)]), A_ub=ub, b_ub=ub_b if ub_b else None, A_eq=wide(A_eq), b_eq=b_eq if b_eq else None, bounds=list(box) + [[0, 1]] * added, method='highs', integrality=list(integrality) + [1] * added, options=dict(options, time_limit=left(), **settings))
                if got.status != 4:
                    break
        return got
    stack = [([list(b) for b in bounds], [], [], 0, (), res)]
    while stack:
        if left() <= 0.0:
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
            x, held = point_holds(got.x)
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
                    if not point_holds(lp.x)[1]:
                        break
                    if best is None or lp.fun < best.fun:
                        best = lp
                    if not branch and lp.fun <= got.fun + 0.0001 * max(1.0, abs(got.fun)):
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
            res.status, res.success, res.message = 2, False, 'The problem is infeasible: every assignment of the integer variables that HiGHS answered breaks a row of the model, and the model without them has no point'
            return res
        return empty
    res.status, res.success, res.message = 4, False, message
    return res


def piece_ray():
    import warnings
    from scipy.sparse import hstack, vstack
    stop = time.time() + resolve_limit
    n, least = len(c), -1e-06 * float(np.max(np.abs(c)))
    ub = A_ub if A_ub is not None else csr_matrix((0, n))
    m, step = ub.shape[0], np.where(np.isfinite(edges), 0.0, [-1.0, 1.0])
    D = vstack([ub, csr_matrix(([a for terms, _ in kept for _, a in terms], ([i for i, (terms, _) in enumerate(kept) for _ in terms], [k for terms, _ in kept for k, _ in terms])), shape=(len(kept), n))]).tocsr()
    under = list(held) + [(m + i, lits) for i, (_, lits) in enumerate(kept)]
    K = abs(D) @ np.abs(step).max(axis=1)
    give = csr_matrix(([K[r] * (1.0 if v else -1.0) for r, lits in under for _, v in lits], ([r for r, lits in under for _ in lits], [k for _, lits in under for k, _ in lits])), shape=D.shape)
    rise = np.zeros(D.shape[0])
    np.add.at(rise, [r for r, _ in under], [K[r] * sum(v for _, v in lits) for r, lits in under])
    A = vstack([hstack([ub, csr_matrix((m, n))]), hstack([give, D])]).tocsr()
    E = None if A_eq is None else vstack([hstack([A_eq, csr_matrix(A_eq.shape)]), hstack([csr_matrix(A_eq.shape), A_eq])]).tocsr()
    box = [list(b) for b in bounds]
    for j, lo, hi in sides:
        box[j] = [box[j][0], hi] if lo is None else [lo, box[j][1]]
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        got = linprog(np.concatenate([np.zeros(n), c]), A_ub=A, b_ub=np.concatenate([np.asarray(b_ub, dtype=float), rise]), A_eq=E, b_eq=list(b_eq) + [0.0] * len(b_eq) if b_eq else None, bounds=box + step.tolist(), method='highs', integrality=list(integrality) + [0] * n, options={'mip_rel_gap': 0.0, 'time_limit': max(0.0, stop - time.time())})
    if got.x is None or not got.fun < least:
        return None
    edge = np.asarray(box, dtype=float).reshape(-1, 2)
    low, high = np.nan_to_num(edge[:, 0], nan=-np.inf), np.nan_to_num(edge[:, 1], nan=np.inf)
    x, holds = point_holds(np.clip(got.x[:n], np.fmin(low, high), high))
    if not holds:
        whole = np.asarray(integrality) == 1
        fixed = [[v, v] if w else b for v, w, b in zip(x.tolist(), whole, box)]
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            lp = linprog(np.zeros(n), A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=fixed, method='highs', options={'primal_feasibility_tolerance': 1e-10, 'time_limit': max(0.0, stop - time.time())})
        if lp.status == 0:
            x, holds = point_holds(np.clip(lp.x, np.fmin(low, high), high))
    if not holds or np.any(x < low) or np.any(x > high):
        return None
    off = np.array([r for r, lits in under if any(x[k] != v for k, v in lits)], dtype=int)
    on = np.setdiff1d(np.arange(D.shape[0]), off)
    along = linprog(c, A_ub=D[on] if on.size else None, b_ub=[0.0] * on.size if on.size else None, A_eq=A_eq, b_eq=[0.0] * len(b_eq) if b_eq else None, bounds=step, method='highs', options={'primal_feasibility_tolerance': 1e-10, 'time_limit': max(0.0, stop - time.time())})
    if along.status != 0 or not along.fun < least:
        return None
    got.x = x
    return got


def at_stand_in(x):
    return any((lo is not None and x[j] <= lo + 1e-06 * max(1.0, abs(lo))) or (hi is not None and x[j] >= hi - 1e-06 * max(1.0, abs(hi))) for j, lo, hi in sides)
