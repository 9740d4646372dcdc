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
cap = {1: 2, 2: 3, 3: 1}
model = gp.Model('OPLModel')

# Decision Variables and Parameters
I = 3
x = model.addVars(range(1, 3 + 1), vtype=GRB.INTEGER, name='x', lb=-GRB.INFINITY)
b = model.addVars(range(1, 3 + 1), vtype=GRB.BINARY, name='b')

model.update()

_cmp_expr_1 = {}
for _p_i in range(1, 3 + 1):
    _cmp_expr_1[(_p_i,)] = model.addVar(vtype=GRB.BINARY)
    # Reify (x[_p_i] >= 2) -> _cmp_expr_1[(_p_i,)] with M=3.0
    model.addConstr(x[_p_i] - 2 >= 0 - 3.0 * (1 - _cmp_expr_1[(_p_i,)]), name='aux_reify_ge1__cmp_expr_1[(_p_i,)]' )
    model.addConstr(x[_p_i] - 2 <= -1 + 3.0 * _cmp_expr_1[(_p_i,)], name='aux_reify_ge2__cmp_expr_1[(_p_i,)]' )
model.setObjective((gp.quicksum(((x[_p_i] + (2 * _cmp_expr_1[(_p_i,)]))) for _p_i in range(1, 3 + 1)) - gp.quicksum(b[_p_i] for _p_i in range(1, 3 + 1))), GRB.MAXIMIZE)

# Constraints
for x_idx1 in range(1, 3 + 1):
    model.addConstr(x[x_idx1] >= 0, name='c0_x_idx1_0')
    model.addConstr(x[x_idx1] <= 3, name='c0_x_idx1_1')
for _p_i in range(1, 3 + 1):
    _cmp_expr_2 = model.addVar(vtype=GRB.BINARY)
    # Reify (x[_p_i] >= (cap[_p_i] if isinstance(cap, dict) else cap[((_p_i) - 1)])) -> _cmp_expr_2 with M=4.0
    model.addConstr(x[_p_i] - (cap[_p_i] if isinstance(cap, dict) else cap[((_p_i) - 1)]) >= 0 - 4.0 * (1 - _cmp_expr_2), name='aux_reify_ge1__cmp_expr_2' )
    model.addConstr(x[_p_i] - (cap[_p_i] if isinstance(cap, dict) else cap[((_p_i) - 1)]) <= -1 + 4.0 * _cmp_expr_2, name='aux_reify_ge2__cmp_expr_2' )
    model.addConstr(b[_p_i] == _cmp_expr_2, name='c1_i')
_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons
for _p_i in range(1, 3 + 1):
    cmp_aux_1__p_i = model.addVar(vtype=GRB.BINARY)  # reified (x[_p_i] == 3)
    # Reify (x[_p_i] == 3) -> cmp_aux_1__p_i with M=4.0
    model.addConstr(x[_p_i] - 3 <= 0 + 4.0 * (1 - cmp_aux_1__p_i), name='aux_reify_eq1_cmp_aux_1__p_i' )
    model.addConstr(3 - x[_p_i] <= 0 + 4.0 * (1 - cmp_aux_1__p_i), name='aux_reify_eq2_cmp_aux_1__p_i' )
    model.addConstr(x[_p_i] - 3 >= 0 - 4.0 * (1 - cmp_aux_1__p_i), name='aux_reify_eq3_cmp_aux_1__p_i' )
    model.addConstr(3 - x[_p_i] >= 0 - 4.0 * (1 - cmp_aux_1__p_i), name='aux_reify_eq4_cmp_aux_1__p_i' )
    cmp_aux_side = model.addVar(vtype=GRB.BINARY)
    model.addConstr(x[_p_i] - 3 >= 0 + 1 - 4.0 * (cmp_aux_1__p_i + 1 - cmp_aux_side), name='aux_reify_eq5_cmp_aux_1__p_i' )
    model.addConstr(x[_p_i] - 3 <= 0 - 1 + 4.0 * (cmp_aux_1__p_i + cmp_aux_side), name='aux_reify_eq6_cmp_aux_1__p_i' )
    _cmp_sum_list_1.append(cmp_aux_1__p_i)
_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms
model.addConstr(gp.quicksum(_cmp_sum_list_1) <= 1, name='c2_card')
for j in range(1, 2 + 1):
    _cmp_sum_list_2 = []  # auxiliaries for sum of comparisons
    for _p_i in range(1, 3 + 1):
        if (_p_i != j):
            cmp_aux_2__p_i = model.addVar(vtype=GRB.BINARY)  # reified (x[_p_i] >= j)
            # Reify (x[_p_i] >= j) -> cmp_aux_2__p_i with M=3.0
            model.addConstr(x[_p_i] - j >= 0 - 3.0 * (1 - cmp_aux_2__p_i), name='aux_reify_ge1_cmp_aux_2__p_i' )
            model.addConstr(x[_p_i] - j <= -1 + 3.0 * cmp_aux_2__p_i, name='aux_reify_ge2_cmp_aux_2__p_i' )
            _cmp_sum_list_2.append(cmp_aux_2__p_i)
    _cmp_sum_list_2_len = len(_cmp_sum_list_2)  # cardinality of comparison terms
    model.addConstr(gp.quicksum(_cmp_sum_list_2) >= 1, name='c3_j_card')
implication_flag_c4 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c4')  # 1 if antecedent true
model.addConstr((x[1] - 3) <= 0 + 4.0 * (1 - implication_flag_c4), name='c4_ant_eq1')
model.addConstr(-(x[1] - 3) <= 0 + 4.0 * (1 - implication_flag_c4), name='c4_ant_eq2')
model.addConstr((x[1] - 3) >= 0 - 4.0 * (1 - implication_flag_c4), name='c4_ant_eq3')
model.addConstr(-(x[1] - 3) >= 0 - 4.0 * (1 - implication_flag_c4), name='c4_ant_eq4')
implication_flag_c4_side = model.addVar(vtype=GRB.BINARY, name='implication_flag_c4_side')  # which side of the antecedent's equality fails
model.addConstr((x[1] - 3) >= 0 + 1 - 4.0 * (implication_flag_c4 + 1 - implication_flag_c4_side), name='c4_ant_eq5')
model.addConstr((x[1] - 3) <= 0 - 1 + 4.0 * (implication_flag_c4 + implication_flag_c4_side), name='c4_ant_eq6')
model.addConstr(x[2] - 1 <= 3.0 * (1 - implication_flag_c4), name='c4_cons_le')
model.addGenConstrIndicator(b[3], 1, x[3] <= 2, name='c5_indicator')
cmp_b1_c6 = model.addVar(vtype=GRB.BINARY, name='cmp_b1_c6')
model.addConstr(x[1] - 1 >= -3.0 * (1 - cmp_b1_c6), name='c6_aux_ge_cmp_b1_c6')
model.addConstr(x[1] - 1 <= -1 + 3.0 * cmp_b1_c6, name='c6_aux_ge_relax_cmp_b1_c6')
and_b2_c6 = model.addVar(vtype=GRB.BINARY, name='and_b2_c6')
model.addConstr(and_b2_c6 <= cmp_b1_c6, name='c6_and1_and_b2_c6' )
model.addConstr(and_b2_c6 <= b[2], name='c6_and2_and_b2_c6' )
model.addConstr(and_b2_c6 >= cmp_b1_c6 + b[2] - 1, name='c6_and3_and_b2_c6' )
cmp_b3_c6 = model.addVar(vtype=GRB.BINARY, name='cmp_b3_c6')
model.addConstr(x[3] - 0 <= 0 + 4.0 * (1 - cmp_b3_c6), name='c6_aux_eq1_cmp_b3_c6')
model.addConstr(0 - x[3] <= 0 + 4.0 * (1 - cmp_b3_c6), name='c6_aux_eq2_cmp_b3_c6')
model.addConstr(x[3] - 0 >= 0 - 4.0 * (1 - cmp_b3_c6), name='c6_aux_eq3_cmp_b3_c6')
model.addConstr(0 - x[3] >= 0 - 4.0 * (1 - cmp_b3_c6), name='c6_aux_eq4_cmp_b3_c6')
cmp_aux_side = model.addVar(vtype=GRB.BINARY)
model.addConstr(x[3] - 0 >= 0 + 1 - 4.0 * (cmp_b3_c6 + 1 - cmp_aux_side), name='c6_aux_eq5_cmp_b3_c6')
model.addConstr(x[3] - 0 <= 0 - 1 + 4.0 * (cmp_b3_c6 + cmp_aux_side), name='c6_aux_eq6_cmp_b3_c6')
model.addConstr(and_b2_c6 <= cmp_b3_c6, name='c6_impl_bin')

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
