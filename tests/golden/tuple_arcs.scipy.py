import numpy as np
import time
from scipy.optimize import linprog
from scipy.sparse import csr_matrix
try:
    results_container
except NameError:
    results_container = {}
sense = 'minimize'

Nodes = ['s', 'm', 't']
Nodes_index = {v: i for i, v in enumerate(Nodes)}
# Data from .dat file
Nodes = ['s', 'm', 't']
Nodes_index = {v: i for i, v in enumerate(Nodes)}
Arcs = [('s', 'm', 2), ('m', 't', 3), ('s', 't', 7)]


# Build LP vectors/matrices
# Variable definitions
# Objective vector c
# Symbolic objective: sum((a[2] * flow[a]) for a in Arcs)
c = [2.0, 3.0, 7.0]
objective_offset = 0.0
# Constraints (sparse)
from scipy.sparse import csr_matrix
A_eq_rows = [0, 0, 1, 1, 2, 2]
A_eq_cols = [0, 2, 0, 1, 1, 2]
A_eq_data = [1.0, 1.0, -1.0, 1.0, -1.0, -1.0]
b_eq = [1.0, 0.0, -1.0]
A_ub_rows = []
A_ub_cols = []
A_ub_data = []
b_ub = []
A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(3, 3)) if len(b_eq) > 0 else None
A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(0, 3)) if len(b_ub) > 0 else None
var_names = ["flow[('s', 'm', 2)]", "flow[('m', 't', 3)]", "flow[('s', 't', 7)]"]
bounds = [[0, None], [0, None], [0, None]]
integrality = [0, 0, 0]

# The answer of a solve is linprog's result (the gurobipy script reads Gurobi's status alike):
# optimal (0), infeasible (2) and unbounded (3) only where proven; not proven (4, as an error),
# with its reason as the message, where a stand-in, a gap or a tolerance may have decided it.
# The words the result dictionary gives each status; any other is 'ERROR' with the message.
ANSWERS = {0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}
# The script's LP or MIP: c, A_ub, b_ub, A_eq, b_eq, bounds and integrality as linprog takes
# them (a side list empty where there are no rows), and the compiler's facts. `budget` is the
# time of the solves a script adds to its first, set once that first solve is done, and
# `deadline` the time by which they all end: they share it, each solve limited to what is
# left (`left`), so that no check's solves can add up to more.
class Problem:
    def __init__(self, c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, facts):
        self.lp = (c, A_ub, b_ub, A_eq, b_eq, bounds, integrality)
        self.c, self.facts, self.budget, self.deadline, self._edges = c, facts, None, None, None
    # The seconds left of the shared budget (the budget itself before it is shared).
    def left(self):
        return self.budget if self.deadline is None else max(0.0, self.deadline - time.time())
    # The bounds as rows (lower, upper), nan for an open side: made where a check first asks,
    # so that an LP, which has none, never pays for it.
    @property
    def edges(self):
        if self._edges is None:
            self._edges = np.asarray(self.lp[5], dtype=float).reshape(-1, 2)
        return self._edges
    # linprog over the model's rows, its cost `cost` within `box` (the bounds by default),
    # its integrality where `whole`.
    def linprog(self, cost, box=None, whole=False, options=None):
        c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = self.lp
        return linprog(cost, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds if box is None else box, method='highs', integrality=integrality if whole else None, options=options)
# The script's solve: the answer of the model, proven where `facts` ask for it.
def solve(p, start):
    if 'doubles' in p.facts:
        return doubles_solve(p, start)
    res, endless = solve_mip(p) if p.facts.get('mip') else (p.linprog(p.c), None)
    if 'stand_ins' in p.facts:
        res = stand_in_check(p, res, endless)
    if 'doubt' in p.facts:
        res = infeasible_check(p, res)
    if 'dropped' in p.facts:
        res = dropped_side_check(p, res)
    return res
# The script's result dictionary: the model solved, its answer in the model's terms (the
# objective's sign and constant restored), or the solver's message, or the error.
def run(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, var_names, sense, objective_offset, facts):
    results = {}
    try:
        start_time = time.time()
        res = solve(Problem(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, facts), start_time)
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
# What the compiler knows of the model, for the runtime above
facts = {}
results = run(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, var_names, sense, objective_offset, facts)
results_container['scipy_output'] = results
