import gurobipy as gp
from gurobipy import GRB
import itertools  # needed for multi-index forall
import math  # for math.sqrt and friends
try:
    results_container
except NameError:
    results_container = {}

def _safe_get(container, key, default=0):
    try:
        return container[key]
    except Exception:
        return default

Cities = ['NY', 'LA']
Cities_index = {v:i for i,v in enumerate(Cities)}
# Data from .dat file
Cities = ['NY', 'LA']
Cities_index = {v:i for i,v in enumerate(Cities)}
Cities = ['NY', 'LA']
Cities_index = {v:i for i,v in enumerate(Cities)}
cap = {'NY': 4.0, 'LA': 5.0}
model = gp.Model('OPLModel')

# Decision Variables and Parameters
n = 3
Cities = ['NY', 'LA']
Cities = ['NY', 'LA']
x = model.addVars(itertools.product(range(1, 3 + 1), Cities), vtype=GRB.INTEGER, name='x', lb=0)

model.update()

model.setObjective(((x[(1, 'NY')] + x[(2, 'LA')]) + x[(3, 'NY')]), GRB.MAXIMIZE)

# Constraints
model.addConstr(x[(1, 'NY')] <= 5, name='capacity')
import itertools  # needed for multi-index forall
for _p_i, j in itertools.product(range(1, 3 + 1), Cities):
    model.addConstr(x[(_p_i, j)] <= (cap[j] if isinstance(cap, dict) else cap[Cities_index[j]]), name=('cap' + '[' + ','.join(str(v) for v in [_p_i, j]) + ']').encode()[:255].decode('utf-8', 'ignore'))
for _p_i in range(1, 3 + 1):
    if (_p_i != 2):
        model.addConstr(x[(_p_i, 'NY')] >= 0, name='c2_i_0')
        model.addConstr(x[(_p_i, 'LA')] <= 3, name='c2_i_1')
for _p_i in range(1, 3 + 1):
    for j in range(_p_i, 3 + 1):
        model.addConstr((x[(_p_i, 'NY')] + x[(j, 'LA')]) <= (2 * n), name='c3_i_j')
model.addConstr(x[(1, 'LA')] >= 2, name='c4')

model.optimize()
if model.status == GRB.INF_OR_UNBD:
    model.setParam(GRB.Param.DualReductions, 0)
    model.optimize()

results = {}
if model.status == GRB.OPTIMAL:
    print('Optimal solution found:')
    solution = {}
    for v in model.getVars()[:6]:
        print(f'{v.VarName}: {v.X}')
        solution[v.VarName] = v.X
    print(f'Objective value: {model.ObjVal}')
    results['solution'] = solution
    results['objective_value'] = model.ObjVal
    results['status'] = 'OPTIMAL'
    stats = {}
    try:
        stats['MIPGap'] = model.MIPGap
    except AttributeError:
        stats['MIPGap'] = None
    stats['Runtime'] = model.Runtime
    stats['NodeCount'] = model.NodeCount
    stats['IterCount'] = model.IterCount
    results['stats'] = stats
elif model.status == GRB.INF_OR_UNBD:
    print('Model is infeasible or unbounded')
    results['status'] = 'INF_OR_UNBD'
elif model.status == GRB.INFEASIBLE:
    print('Model is infeasible')
    results['status'] = 'INFEASIBLE'
elif model.status == GRB.UNBOUNDED:
    print('Model is unbounded')
    results['status'] = 'UNBOUNDED'
else:
    print(f'Optimization ended with status {model.status}')
    results['status'] = f'OPTIMIZATION_STATUS_{model.status}'
results_container['gurobi_output'] = results
