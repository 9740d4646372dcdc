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

# Data from .dat file
model = gp.Model('OPLModel')

# Decision Variables and Parameters
x = model.addVar(vtype=GRB.INTEGER, name='x', lb=-GRB.INFINITY)
y = model.addVar(vtype=GRB.INTEGER, name='y', lb=-GRB.INFINITY)
z = model.addVars(range(1, 4 + 1), vtype=GRB.INTEGER, name='z', lb=-GRB.INFINITY)
b = model.addVar(vtype=GRB.BINARY, name='b')
_p_v = model.addVar(vtype=GRB.INTEGER, name='v', lb=-GRB.INFINITY)

model.update()

model.setObjective((((((((x + y) + z[1]) + z[2]) + z[3]) + z[4]) - (20 * b)) + _p_v), GRB.MAXIMIZE)

# Constraints
model.addConstr(x >= 0, name='c0')
model.addConstr(x <= 10, name='c1')
model.addConstr(y >= 0, name='c2')
model.addConstr(y <= 10, name='c3')
for z_idx1 in range(1, 4 + 1):
    model.addConstr(z[z_idx1] >= 0, name='c4_z_idx1_0')
    model.addConstr(z[z_idx1] <= 3, name='c4_z_idx1_1')
model.addConstr(_p_v >= 0, name='c5')
model.addConstr(_p_v <= 1, name='c6')
_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons
for _p_i in range(1, 4 + 1):
    cmp_aux_1__p_i = model.addVar(vtype=GRB.BINARY)  # reified (z[_p_i] >= 2)
    # Reify (z[_p_i] >= 2) -> cmp_aux_1__p_i with M=3.0
    model.addConstr(z[_p_i] - 2 >= 0 - 3.0 * (1 - cmp_aux_1__p_i), name='aux_reify_ge1_cmp_aux_1__p_i' )
    model.addConstr(z[_p_i] - 2 <= -1 + 3.0 * cmp_aux_1__p_i, name='aux_reify_ge2_cmp_aux_1__p_i' )
    _cmp_sum_list_1.append(cmp_aux_1__p_i)
_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms
model.addConstr(gp.quicksum(_cmp_sum_list_1) >= 3, name='c7_card')
neq_flag_c8 = model.addVar(vtype=GRB.BINARY, name='neq_flag_c8')
model.addConstr(x - y + 11.0 * neq_flag_c8 >= 1, name='c8_neq1')
model.addConstr(y - x + 11.0 * (1 - neq_flag_c8) >= 1, name='c8_neq2')
_cmp_expr_1 = model.addVar(vtype=GRB.BINARY)
# Reify (x >= 3) -> _cmp_expr_1 with M=8.0
model.addConstr(x - 3 >= 0 - 8.0 * (1 - _cmp_expr_1), name='aux_reify_ge1__cmp_expr_1' )
model.addConstr(x - 3 <= -1 + 8.0 * _cmp_expr_1, name='aux_reify_ge2__cmp_expr_1' )
model.addConstr(b == _cmp_expr_1, name='c9')
_cmp_sum_list_2 = []  # auxiliaries for sum of comparisons
for _p_i in range(1, 4 + 1):
    cmp_aux_2__p_i = model.addVar(vtype=GRB.BINARY)  # reified (z[_p_i] >= 1)
    # Reify (z[_p_i] >= 1) -> cmp_aux_2__p_i with M=3.0
    model.addConstr(z[_p_i] - 1 >= 0 - 3.0 * (1 - cmp_aux_2__p_i), name='aux_reify_ge1_cmp_aux_2__p_i' )
    model.addConstr(z[_p_i] - 1 <= -1 + 3.0 * cmp_aux_2__p_i, name='aux_reify_ge2_cmp_aux_2__p_i' )
    _cmp_sum_list_2.append(cmp_aux_2__p_i)
_cmp_sum_list_2_len = len(_cmp_sum_list_2)  # cardinality of comparison terms
# Reified cardinality (binop): _p_v == (sum(comparisons) >= 2)
_cmp_expr_2 = model.addVar(vtype=GRB.BINARY)
model.addConstr(2 * _cmp_expr_2 - gp.quicksum(_cmp_sum_list_2) <= 0, name='c10_reif_card1')
model.addConstr(gp.quicksum(_cmp_sum_list_2) - (2-1) - (_cmp_sum_list_2_len - 2 + 1) * _cmp_expr_2 <= 0, name='c10_reif_card2')
model.addConstr(_p_v == _cmp_expr_2, name='c10_reif_card3')
model.addConstr(x >= 3, name='c11')

model.optimize()
if model.status == GRB.INF_OR_UNBD:
    model.setParam(GRB.Param.DualReductions, 0)
    model.optimize()

results = {}
if model.status == GRB.OPTIMAL:
    print('Optimal solution found:')
    solution = {}
    for v in model.getVars()[:8]:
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
