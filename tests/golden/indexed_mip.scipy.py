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

results = {}
try:
    start_time = time.time()
    from fractions import Fraction
    # Whether a row of A x (sense) b misses by more than its tolerance, x with its integer
    # columns (whole) rounded: sense 1 for <=, -1 for >=, 0 for ==, one for every row or
    # one per row.
    def rows_miss(A, b, sense, x, whole):
        b = np.asarray(b, dtype=float)
        d = A @ x - b
        sense = np.broadcast_to(np.asarray(sense, dtype=float), d.shape)
        r = np.where(sense == 0, np.abs(d), sense * d)
        far = np.flatnonzero(r > 1e-09)
        if not far.size:
            return False
        B, b, r, sense = A[far], b[far], r[far], sense[far]
        tol = 1e-09 * np.maximum(1.0, (abs(B) @ np.abs(np.where(whole, 0.0, x)) + np.abs(b - B @ np.where(whole, x, 0.0))) * 1e-06)
        noise = 2.0 ** -40 * (abs(B) @ np.abs(x) + np.abs(b))
        if np.any(r > tol + noise):
            return True
        for i in np.flatnonzero(r > tol - noise):
            row = B.getrow(i)
            miss = sum(Fraction(a) * Fraction(x[j]) for j, a in zip(row.indices, row.data)) - Fraction(b[i])
            if (abs(miss) if sense[i] == 0 else miss if sense[i] > 0 else -miss) > tol[i]:
                return True
        return False
    # Whether a value of x lies outside lo..hi by more than its tolerance (nan: no side).
    def bounds_miss(x, lo, hi):
        return bool(np.any((lo - x > 1e-09 * np.fmax(1.0, np.abs(lo) * 1e-06)) | (x - hi > 1e-09 * np.fmax(1.0, np.abs(hi) * 1e-06))))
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
    res = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds, method='highs', integrality=integrality, options={'mip_rel_gap': 0.0})
    import warnings
    resolve_limit = max(10.0, 10.0 * (time.time() - start_time))
    if res.status in (2, 4):
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            for options in ({'mip_rel_gap': 0.0, 'mip_feasibility_tolerance': 1e-07, 'time_limit': resolve_limit}, {'mip_rel_gap': 0.0, 'presolve': False, 'time_limit': resolve_limit}):
                again = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds, method='highs', integrality=integrality, options=options)
                if again.status in (0, 2, 3):
                    break
        if again.status in (0, 3) or (again.status == 2 and res.status == 4):
            res = again
    if res.status == 4 and 'Solve error' in str(res.message):
        res.message = 'HiGHS stopped with a solve error (HiGHS Status 4): its tolerances could not settle the rows of the model, with and without presolve; this comes from numbers of very different sizes, typically a big-M value beside a small gap: bound the variables of the logical constraints more tightly, or compile for gurobi'
    if res.status == 0:
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            again = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds, method='highs', integrality=integrality, options={'mip_rel_gap': 0.0, 'presolve': False, 'time_limit': resolve_limit})
        if again.status == 0 and again.fun < res.fun - 0.0001 * max(1.0, abs(res.fun)):
            res = again
    if res.status == 0:
        res = proven(res, np.asarray(c, dtype=float), [], {'mip_rel_gap': 0.0}, "The answer is not proven: the solver's point breaks a row of the model once its integer variables are rounded, and neither the rows solved again around those integers nor the model solved again without them gave a point that meets every row and is proven best in time; bound the variables of the logical constraints more tightly, or compile for gurobi")
    end_time = time.time()
    status_map = {0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}
    status_str = status_map.get(res.status, 'ERROR')
    if res.success and res.status == 0:
        print('Optimal solution found:')
        solution = {}
        for i, name in enumerate(var_names):
            solution[name] = res.x[i]
            if abs(res.x[i]) > 1e-8:
                print(f'{name}: {res.x[i]}')
        # Patch: Fix objective sign for maximization
        objective_value = res.fun
        if sense == 'maximize':
            objective_value = -objective_value
        objective_value += objective_offset
        print(f'Objective value: {objective_value}')
        results['solution'] = solution
        results['objective_value'] = objective_value
        results['status'] = status_str
        stats = {}
        stats['status'] = res.status
        stats['message'] = res.message
        stats['nit'] = res.nit
        stats['crossover_nit'] = getattr(res, 'crossover_nit', None)
        stats['time'] = end_time - start_time
        stats['mip_gap'] = getattr(res, 'mip_gap', None)
        results['stats'] = stats
    else:
        print('Optimization failed: ' + res.message)
        results['status'] = status_str
        results['message'] = res.message
        results['objective_value'] = None
except Exception as e:
    results['status'] = 'ERROR'
    results['message'] = str(e)
    results['objective_value'] = None
results_container['scipy_output'] = results
