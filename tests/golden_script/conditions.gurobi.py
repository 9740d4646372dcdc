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

Jobs = [('a', 2), ('b', 4)]
# Data from .dat file
Jobs = [('a', 2), ('b', 4)]
lim = {0: 2, 1: 0, 2: 3, 3: 1}
model = gp.Model('OPLModel')

# Decision Variables and Parameters
n = 3
R = 3
x = model.addVars(range(0, 3 + 1), vtype=GRB.INTEGER, name='x', lb=0)
done = model.addVars(Jobs, vtype=GRB.INTEGER, name='done', lb=0)

model.update()

model.setObjective((((((x[0] + x[1]) + x[2]) + x[3]) + (done[('a', 2)] if isinstance(done, dict) else done[(('a') - 1)][((2) - 1)])) + (done[('b', 4)] if isinstance(done, dict) else done[(('b') - 1)][((4) - 1)])), GRB.MAXIMIZE)

# Constraints
for _p_i in range(0, 3 + 1):
    if (((_p_i != 1)) and (((lim[_p_i] if isinstance(lim, dict) else lim[((_p_i) - 0)]) >= 1))):
        model.addConstr(x[_p_i] <= ((lim[_p_i] if isinstance(lim, dict) else lim[((_p_i) - 0)]) + ((1 if (_p_i > 2) else 0))), name='c0_i')
model.addConstr(x[1] <= 0, name='c1')
for j in Jobs:
    model.addConstr(done[j] <= ((j['size'] if isinstance(j, dict) else j[1]) - 1), name='c2_j')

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
