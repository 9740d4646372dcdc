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
    def point_miss(x):
        x_int = np.where(np.asarray(integrality) == 1, np.round(x), x)
        miss = 0.0
        if A_ub is not None:
            miss = max(miss, float(np.max(A_ub @ x_int - np.asarray(b_ub))))
        if A_eq is not None:
            miss = max(miss, float(np.max(np.abs(A_eq @ x_int - np.asarray(b_eq)))))
        return x_int, miss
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
        if again.status == 0 and again.fun < res.fun - 0.0001 * max(1.0, abs(res.fun)) and point_miss(again.x)[1] <= 5e-07:
            res = again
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
