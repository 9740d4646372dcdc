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

# The words of the numbers Gurobi cannot take as the model means them: the model class and the
# solve give them in the script, and the compiler refuses the numbers it computes with them.
GUROBI_NOTES = {
    'row_side': 'A constraint has the bound ',
    'objective_constant': 'Objective has the constant ',
    'read_as_infinite': ', which Gurobi reads as infinite (from 1e+100 in absolute value on).',
    'rescale': ' Hint: rescale the units of the model (a variable in thousands instead of units, say) so that the numbers of its rows and objective stay below 1e+100.',
    'beyond_gurobi': ', beyond what Gurobi solves reliably (below 1e+30 in absolute value).',
    'row_rescale': ' Hint: rescale the units of the model (a variable in thousands instead of units, say) so that the numbers of its rows stay below 1e+30.',
}
# The model: a side of a row or an objective's constant that Gurobi would read as
# infinite (from 1e+100 in absolute value on), where that changes the model, is noted
# here and reported by _solve_checked.
class _CheckedModel(gp.Model):
    _refused = None
    @staticmethod
    def _constant(e):
        if isinstance(e, gp.QuadExpr):
            e = e.getLinExpr()
        return e.getConstant() if isinstance(e, gp.LinExpr) else 0.0 if isinstance(e, gp.Var) else e if isinstance(e, (int, float)) else math.nan
    def _note(self, head, v, row=False):
        if self._refused is None and math.isfinite(v) and abs(v) >= GRB.INFINITY:
            self._refused = head + repr(abs(v)) + GUROBI_NOTES['read_as_infinite'] + GUROBI_NOTES['rescale']
        elif self._refused is None and row and math.isfinite(v) and abs(v) >= 1e+30:
            self._refused = head + repr(abs(v)) + GUROBI_NOTES['beyond_gurobi'] + GUROBI_NOTES['row_rescale']
    _dropped = ()
    def _row(self, lhs, s, rhs, on=None):
        if s in ('<', '>', '='):
            side = self._constant(rhs) - self._constant(lhs)
            if s == '=' or (side > 0) == (s == '>'):
                self._note(GUROBI_NOTES['row_side'], side, True)
            elif math.isfinite(side) and abs(side) >= 1e+20:
                if not self._dropped:
                    self._dropped = []
                self._dropped.append((lhs - rhs, s, abs(side), on))
    @staticmethod
    def _sides(t):
        return getattr(t, '_lhs', None), getattr(t, '_sense', None), getattr(t, '_rhs', None)
    def addConstr(self, constr, name=''):
        self._row(*self._sides(constr))
        return super().addConstr(constr, name)
    # A row written as its sides: the row that addConstr(lhs <= rhs) adds where the left side
    # is a variable or a linear expression and the right one a number or either of those, without
    # the comparison's temporary object (a third of the time at a million rows). Any other
    # sides (a number on the left, which the comparison turns round; a quadratic side) go
    # through the comparison as before.
    # A column against a number below 1e19 (which stays below 1e20 as a double) has a side
    # that _row would let pass: the check is left out of the million bounds of a model.
    _linear_sides = (gp.Var, gp.LinExpr)
    _right_sides = (gp.Var, gp.LinExpr, int, float)
    _numbers = (int, float)
    def addLConstr(self, lhs, sense=None, rhs=None, name=''):
        if sense is None or type(lhs) not in self._linear_sides or type(rhs) not in self._right_sides:
            return self.addConstr(lhs if sense is None else lhs <= rhs if sense == '<' else lhs >= rhs if sense == '>' else lhs == rhs, name)
        if not (type(lhs) is gp.Var and type(rhs) in self._numbers and -1e19 < rhs < 1e19):
            self._row(lhs, sense, rhs)
        return super().addLConstr(lhs, sense, rhs, name)
    def addGenConstrIndicator(self, binvar, binval, lhs, sense=None, rhs=None, name=''):
        self._row(*(self._sides(lhs) if sense is None else (lhs, sense, rhs)), on=(binvar, binval))
        return super().addGenConstrIndicator(binvar, binval, lhs, sense, rhs, name)
    def setObjective(self, expr, sense=None):
        self._note(GUROBI_NOTES['objective_constant'], self._constant(expr))
        return super().setObjective(expr, sense)

# Data from .dat file
cap = {1: 2, 2: 3, 3: 1}
model = _CheckedModel('OPLModel')
model.setParam(GRB.Param.MIPGap, 0.0)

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
    model.addLConstr(x[x_idx1], '>', 0, name='c0_x_idx1_0')
    model.addLConstr(x[x_idx1], '<', 3, name='c0_x_idx1_1')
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
model.addConstr((x[1] - 3) >= 0 - 4.0 * (1 - implication_flag_c4), name='c4_ant_eq2')
implication_flag_c4_side = model.addVar(vtype=GRB.BINARY, name='implication_flag_c4_side')  # which side of the antecedent's equality fails
model.addConstr((x[1] - 3) >= 0 + 1 - 4.0 * (implication_flag_c4 + 1 - implication_flag_c4_side), name='c4_ant_eq3')
model.addConstr((x[1] - 3) <= 0 - 1 + 4.0 * (implication_flag_c4 + implication_flag_c4_side), name='c4_ant_eq4')
model.addConstr(x[2] - 1 <= 3.0 * (1 - implication_flag_c4), name='c4_cons_le')
model.addGenConstrIndicator(b[3], 1, x[3] <= 2, name='c5_indicator')
cmp_b1_c6 = model.addVar(vtype=GRB.BINARY, name='cmp_b1_c6')
model.addConstr(x[1] - 1 >= -3.0 * (1 - cmp_b1_c6), name='c6_aux_ge_cmp_b1_c6')
model.addConstr(x[1] - 1 <= -1 + 3.0 * cmp_b1_c6, name='c6_aux_ge_relax_cmp_b1_c6')
and_b2_c6 = model.addVar(vtype=GRB.BINARY, name='and_b2_c6')
model.addConstr(and_b2_c6 <= cmp_b1_c6, name='c6_and1_and_b2_c6' )
model.addConstr(and_b2_c6 <= b[2], name='c6_and2_and_b2_c6' )
model.addConstr(and_b2_c6 >= cmp_b1_c6 + b[2] - 1, name='c6_and3_and_b2_c6' )
model.addConstr(x[3] - 0 <= 4.0 * (1 - and_b2_c6), name='c6_cons_eq1')
model.addConstr(x[3] - 0 >= -4.0 * (1 - and_b2_c6), name='c6_cons_eq2')

# The runtime that solves the model and proves the answer
# The tolerances and margins of the scripts' checks, each with its reason.
TOL = {
    # a row or bound holds within this, and from a size of 'point_size' on within that share
    # of its size (1e-15: what a point an LP solves exactly misses by once written in doubles)
    'point': 1e-09,
    'point_size': 1e6,
    # the rounding of a row's sum in doubles relative to its terms' size (rows of thousands)
    'sum_noise': 2.0 ** -40,
    # two optima are one this close (relative, 1 at least): HiGHS's value may beat its point's.
    # It chooses which solve runs next (presolve_free) and where the proof of a MIP stops
    # searching (highs.proven); the checks of the stand-ins compare optima with 'proof_margin'
    'same_optimum': 1e-04,
    # between exact values (a checked point, a relaxation) the proof's own margin
    'proof_margin': 1e-07,
    # the primal feasibility tolerance of the proof's LPs, far below HiGHS's default 1e-7
    'tight_lp': 1e-10,
    # the tolerance an "infeasible" at a tighter one is solved again at before it prunes: the
    # one the rule of doubles sizes big-M values against (model/doubles.hpp), which no side
    # it passes moves by, once its M is folded in doubles
    'wide_lp': 1e-06,
    # the most cells of the exact program's dense tableau: the rule of doubles' line
    # (model/doubles.hpp kExactCells), for the checks that run without its facts
    'exact_cells': 40000,
    # every MIP solve closes its relative gap: 1e-4 of 1e9 is 1e5 units off
    'mip_rel_gap': 0.0,
    # a direction is a ray where the objective falls by this share of the largest cost
    'ray_share': 1e-06,
    # a value this close to a stand-in (relative) is at it: the tolerances press it there
    'at_stand_in': 1e-06,
    # the box inside the stand-ins where an optimum at one looks for a twin
    'inside_stand_in': 1e-03,
    # a side the solver dropped as infinite holds where the point keeps it within this share
    'dropped_side': 1e-09,
    # a MIP of at most this many columns is solved again without presolve (bench/README.md)
    'presolve_free_columns': 30,
    # Gurobi: a point beyond the stand-ins counts where it beats their optimum by this share.
    # The copy that asks for one holds its objective's row within Gurobi's feasibility
    # tolerance, and a point that bridges a gap of the model by that tolerance beats the
    # optimum by as much: at the proof's margin (1e-7) such a point of a face past the stand-ins
    # (optimum 22) left it not proven. A point the copy finds is judged exactly (_holds,
    # _beats); an optimum this margin lets stand lies within it of the best
    'beyond_margin': 1e-04,
    # Gurobi: a point better by this share shows that the optimality tolerance decided
    'sharp_margin': 1e-06,
    # Gurobi: the weights of a row that a check writes (the objective) lie within these, times
    # a power of two: the least entry both back ends' rows keep, the largest HiGHS holds
    'least_entry': 1e-08,
    'largest_entry': 1e15,
    # the most seconds of one case of the stand-ins' check: HiGHS checks its time limit only
    # now and then in a dive, and overran it more the longer it was (1 s ran 1.4, 10 s ran 50:
    # two unbounded integers of a row that no integer point meets)
    'case_seconds': 2.5,
    # Gurobi: the first search of a model whose logical constraints hold a variable with an open
    # side stops by max(floor, 'limit_per_entry' times the entries of its rows) seconds, and
    # the stand-ins decide: over open integers it dived without end (open 1200781: 200,000
    # nodes in 140 s, each one deeper, where the model has no whole point and the stand-ins'
    # box answered "infeasible" at once)
    'open_search_floor': 2.0,
    # the solves a script adds to its first share max(floor, factor * the first's time)
    'budget_floor': 10.0,
    'budget_factor': 10.0,
    # HiGHS: where the script sets no time limit, every solve ends by max(floor, per entry
    # times the entries of the rows) seconds from its start (bench/README.md, "One deadline
    # for every HiGHS solve"): the campaigns' models end within 2 s (an exact program that
    # spends the budget's floor, in 10), a p-median of a million entries solved in 82 s; a
    # small model whose search dives without end ran 29 to 47 s under 10 s, below the
    # campaigns' bound of 60 s, and 69 under 16
    'limit_floor': 10.0,
    'limit_per_entry': 1e-02,
}
# Gurobi's settings: 'tight' for the second solve from scratch (bench/bench_gurobi_check.py:
# IntFeasTol alone left points that miss a row by half the gap, NumericFocus searched minutes);
# 'mend' around a point's rounded integers (Gurobi holds an indicator row within IntFeasTol even
# where its binary is fixed); 'sharp' where the optimality tolerance may have decided an
# optimum; 'stand_ins' for the open bounds of a search that met a node without a bound;
# 'unpresolved' for the solve that confirms a MIP's first "infeasible" (at IntFeasTol 1e-9
# Gurobi's presolve answered a feasible MIP of a big-M row infeasible; its search without
# presolve finds the optimum); 'wide', Gurobi's defaults, where a solve without presolve strayed
# and a presolved "infeasible" at the widest tolerances confirms the first (gurobi._no_point).
GUROBI_SETTINGS = {
    'tight': [('IntegralityFocus', 1), ('IntFeasTol', 1e-09), ('FeasibilityTol', 1e-09)],
    'mend': [('FeasibilityTol', 1e-09), ('IntFeasTol', 1e-09)],
    'sharp': [('OptimalityTol', 1e-09)],
    'stand_ins': (1e6, 1e7),
    'unpresolved': [('Presolve', 0)],
    'wide': [('IntFeasTol', 1e-05), ('FeasibilityTol', 1e-06)],
}
# The one time budget: the seconds that the solves a script adds to its first share, after a
# first solve that took `elapsed` seconds.
def budget(elapsed):
    return max(TOL['budget_floor'], TOL['budget_factor'] * elapsed)
# The texts of the answers that are not proven, which both back ends give alike.
MESSAGES = {
    'point_not_proven': "The answer is not proven: the solver's point breaks a row of the model once its integer variables are rounded, and neither the rows solved again around those integers nor the model solved again without them gave a point that meets every row and is proven best in time; bound the variables of the logical constraints more tightly",
    'or_gurobi': ', or compile for gurobi',
    'dropped_side': 'The answer is not proven: {} reads a side of a row or a bound from 1e+20 in absolute value on as infinite, so it solved the model without the sides that large, {}; keep the numbers of the rows and bounds below 1e+20 (rescale the units of the model, a variable in thousands instead of units, say), or write infinity for a side that never binds',
    'dropped_unbounded': 'and found that model unbounded',
    'dropped_broken': 'and its point breaks one of them',
    # an answer that may rest on a stand-in for an open bound, with the variables named: one
    # text, whether a big-M value needs the stand-in (HiGHS) or Gurobi's search met a
    # relaxation without a bound around an indicator constraint
    'stand_in_open': 'The answer may rest on a stand-in for an open bound of a variable in a logical constraint ({}): bound these variables (a range in the declaration or a constraint that holds unconditionally) to solve the model exactly',
}
from fractions import Fraction
# The rational a number of the model stands for: the shortest decimal that reads back as the
# double x, which is the number as written wherever the model wrote at most 17 significant
# digits; a whole double reads as itself (repr writes 2**60 as 1152921504606847000).
def model_number(x):
    x = float(x)
    return Fraction(int(x)) if x.is_integer() else Fraction(repr(x))
# The tableau of an LP in whole numbers: rows T (one per basic column, the side last), the
# reduced costs R (minus the objective last) and the common denominator `det` of both; each
# pivot keeps every entry whole (fraction-free pivoting: the divisions by `det` are exact).
class Tableau:
    def __init__(self, rows, basis):
        self.T, self.basis, self.det = rows, basis, 1
        self.R = None
    # Pivots on row r and column s: s enters the basis, r's column leaves.
    def pivot(self, r, s):
        T, det = self.T, self.det
        pr = T[r]
        p = pr[s]
        for i, row in enumerate(T):
            if i != r:
                f = row[s]
                T[i] = [(a * p - f * b) // det for a, b in zip(row, pr)] if f else [a * p // det for a in row]
        f = self.R[s]
        self.R = [(a * p - f * b) // det for a, b in zip(self.R, pr)]
        self.basis[r] = s
        if p < 0:
            self.T = [[-a for a in row] for row in self.T]
            self.R = [-a for a in self.R]
            p = -p
        self.det = p
    # Minimises over the columns `allowed` (the others never enter): 'OPTIMAL', 'UNBOUNDED',
    # or None once `deadline` passes.
    def minimise(self, allowed, deadline):
        degenerate = False
        while True:
            if time.time() > deadline:
                return None
            R = self.R
            if degenerate:
                s = next((j for j in allowed if R[j] < 0), None)
            else:
                s = min(allowed, key=R.__getitem__, default=None)
                if s is not None and R[s] >= 0:
                    s = None
            if s is None:
                return 'OPTIMAL'
            r = None
            for i, row in enumerate(self.T):
                a = row[s]
                if a > 0 and (r is None or row[-1] * self.T[r][s] < self.T[r][-1] * a or (row[-1] * self.T[r][s] == self.T[r][-1] * a and self.basis[i] < self.basis[r])):
                    r = i
            if r is None:
                return 'UNBOUNDED'
            degenerate = self.T[r][-1] == 0
            self.pivot(r, s)
# The least common multiple of the denominators of `values` (Fractions).
def common_denominator(values):
    return math.lcm(1, *(v.denominator for v in values))
# The exact optimum of `cost` ({column: Fraction}, minimised) over `rows` [(terms, sense,
# side)] and the bounds `box` [(lo, hi)], integrality aside: ('OPTIMAL', value, x) with x a list
# of Fractions, ('INFEASIBLE',), ('UNBOUNDED',), or None where `deadline` passed first.
def exact_lp(cost, rows, box, deadline):
    n = len(box)
    offset, parts, ny, std = [Fraction(0)] * n, [()] * n, 0, []
    for j, (lo, hi) in enumerate(box):
        if lo is not None and hi is not None and hi < lo:
            return ('INFEASIBLE',)
        if lo is not None and hi is not None and lo == hi:
            offset[j] = lo
        elif lo is not None:
            offset[j], parts[j] = lo, ((ny, 1),)
            if hi is not None:
                std.append(({ny: Fraction(1)}, '<', hi - lo))
            ny += 1
        elif hi is not None:
            offset[j], parts[j] = hi, ((ny, -1),)
            ny += 1
        else:
            parts[j] = ((ny, 1), (ny + 1, -1))
            ny += 2
    for terms, sense, side in rows:
        y, side = {}, Fraction(side)
        for j, a in terms.items():
            side -= a * offset[j]
            for k, sign in parts[j]:
                y[k] = y.get(k, 0) + sign * a
        y = {k: a for k, a in y.items() if a}
        if not y:
            if (sense == '<' and side < 0) or (sense == '>' and side > 0) or (sense == '=' and side != 0):
                return ('INFEASIBLE',)
            continue
        std.append((y, sense, side))
    # Whole rows: a slack of +1 (<=) or -1 (>=), each side made non-negative; a row whose slack
    # then stands at +1 starts with it in the basis, any other with an artificial column.
    slacks = sum(1 for _, sense, _ in std if sense != '=')
    width = ny + slacks
    rows_int, basis, artificial = [], [], []
    k = ny
    for y, sense, side in std:
        scale = common_denominator(list(y.values()) + [side])
        row = [0] * (width + 1)
        for j, a in y.items():
            row[j] = int(a * scale)
        row[-1] = int(side * scale)
        slack = None
        if sense != '=':
            slack = k
            row[k] = 1 if sense == '<' else -1
            k += 1
        if row[-1] < 0:
            row = [-a for a in row]
        if slack is not None and row[slack] == 1:
            basis.append(slack)
        else:
            basis.append(None)
            artificial.append(len(rows_int))
        rows_int.append(row)
    # The artificial columns follow the others, one per row that needs one.
    total = width + len(artificial)
    for i, row in enumerate(rows_int):
        rows_int[i] = row[:-1] + [0] * len(artificial) + row[-1:]
    for a, i in enumerate(artificial):
        rows_int[i][width + a] = 1
        basis[i] = width + a
    tab = Tableau(rows_int, basis)
    real = list(range(width))
    if artificial:
        # phase one: the sum of the artificial columns, minimised
        R = [0] * (total + 1)
        for i in artificial:
            R = [a - b for a, b in zip(R, tab.T[i])]
        for a in range(len(artificial)):
            R[width + a] = 0
        tab.R = R
        if tab.minimise(list(range(total)), deadline) is None:
            return None
        if tab.R[-1] != 0:
            return ('INFEASIBLE',)
        # An artificial column left in the basis (at 0) leaves it for any real column of its
        # row; a row with none is a sum of the others and goes.
        i = 0
        while i < len(tab.T):
            if tab.basis[i] >= width:
                j = next((j for j in real if tab.T[i][j] != 0), None)
                if j is None:
                    del tab.T[i], tab.basis[i]
                    continue
                tab.pivot(i, j)
            i += 1
        tab.T = [row[:width] + row[-1:] for row in tab.T]
    # phase two: the cost in whole numbers, its basic columns eliminated
    c = [Fraction(0)] * ny
    constant = Fraction(0)
    for j, a in cost.items():
        a = Fraction(a)
        constant += a * offset[j]
        for k, sign in parts[j]:
            c[k] += sign * a
    scale = common_denominator(c)
    R = [int(a * scale) * tab.det for a in c] + [0] * (width - ny) + [0]
    for i, b in enumerate(tab.basis):
        if b < ny and c[b]:
            f = int(c[b] * scale)
            R = [a - f * t for a, t in zip(R, tab.T[i])]
    tab.R = R
    got = tab.minimise(real, deadline)
    if got != 'OPTIMAL':
        return None if got is None else ('UNBOUNDED',)
    yv = [Fraction(0)] * width
    for i, b in enumerate(tab.basis):
        yv[b] = Fraction(tab.T[i][-1], tab.det)
    x = [offset[j] + sum((sign * yv[k] for k, sign in parts[j]), Fraction(0)) for j in range(n)]
    value = sum((Fraction(a) * x[j] for j, a in cost.items()), Fraction(0))
    return ('OPTIMAL', value, x)
import time
import numpy as np
# An answer that the checks cannot prove: its message is the script's note.
class _Unproven(Exception):
    pass
# A solve that met a node without a bound: the search goes on with stand-ins.
class _Open(Exception):
    pass
# What the functions of one solve share: the model, the compiler's facts, the model's columns
# and how many rows and general constraints it has of its own (the checks add more), the rows
# Gurobi drops, and whether the last solve met a node without a bound. `begin` sets, once the
# first solve is done (once: a solve that confirms the first answer shares the budget), the
# deadline of the solves that follow, the columns' integrality and the
# model's bounds.
class _State:
    def __init__(self, model, facts):
        self.model, self.facts = model, facts
        self.vs = model.getVars()
        self.rows0, self.general0 = model.NumConstrs, model.NumGenConstrs
        self.dropped = getattr(model, '_dropped', ())
        self.open_node = False
        self.deadline = None
    def begin(self):
        if self.deadline is None:
            self.deadline = time.time() + budget(self.model.Runtime)
        self.kinds = self.model.getAttr('VType', self.vs)
        self.whole = np.array([k in (GRB.BINARY, GRB.INTEGER) for k in self.kinds], dtype=bool)
        self.lb0, self.ub0 = self.model.getAttr('LB', self.vs), self.model.getAttr('UB', self.vs)
    # The callback that stops a search at its first node without a bound.
    def watch(self, m, where):
        if where == GRB.Callback.MIPNODE and m.cbGet(GRB.Callback.MIPNODE_STATUS) == GRB.UNBOUNDED:
            self.open_node = True
            m.terminate()
    # Whether a solve's search is stopped at a node without a bound.
    def watched(self):
        return 'logic' in self.facts and bool(self.model.NumGenConstrs or self.model.NumSOS)
    # One solve under `params` (a MIP's without dual reductions), the model's own settings
    # restored after it; `watched`: stopped at a node without a bound, where the model has
    # logical constraints.
    def solve(self, params=(), watched=True):
        model = self.model
        params = list(params) + ([('DualReductions', 0)] if model.IsMIP else [])
        saved = [(k, model.getParamInfo(k)[2]) for k, _ in params]
        for k, v in params:
            model.setParam(k, v)
        self.open_node = False
        try:
            model.optimize(self.watch if watched and self.watched() else None)
        finally:
            for k, v in saved:
                model.setParam(k, v)
        return model.status
# The error of a check's solve that ended with Gurobi status `st`.
def _not_proven(st):
    return _Unproven('The answer is not proven: solving again to check it ended with Gurobi status ' + str(st) + " (9: the check's time limit, ten times the first solve's time and 10 s at least, ran out); bound the variables of the logical constraints more tightly, so that the solver's tolerances decide no comparison")
# The first solve: a search that meets a node without a bound stops there, and one over a
# variable with an open side stops by its limit (TOL['open_search_floor']) too, below the
# script's own: each leaves the stand-ins to decide (s.open_node). The nodes of a dive along
# an open integer all have bounds, so only the clock ends it.
def _first(s):
    model = s.model
    if not s.watched():
        return s.solve()
    lb = np.array(model.getAttr('LB', s.vs), dtype=float)
    ub = np.array(model.getAttr('UB', s.vs), dtype=float)
    limit = max(TOL['open_search_floor'], TOL['limit_per_entry'] * model.NumNZs)
    if not (np.any(lb <= -GRB.INFINITY) or np.any(ub >= GRB.INFINITY)) or limit >= model.Params.TimeLimit:
        return s.solve()
    st = s.solve([('TimeLimit', limit)])
    if st == GRB.TIME_LIMIT:
        s.open_node = True
    return st
# A solve that follows the first, within the time left; a node without a bound raises _Open.
def _again(s, params=(), watched=True):
    left = s.deadline - time.time()
    if left <= 0:
        raise _not_proven(GRB.TIME_LIMIT)
    s.model.reset()
    st = s.solve([('TimeLimit', min(left, s.model.Params.TimeLimit))] + list(params), watched)
    if 'logic' in s.facts and s.open_node:
        raise _Open()
    return st
def _bounds(s, lb, ub):
    s.model.setAttr('LB', s.vs, lb)
    s.model.setAttr('UB', s.vs, ub)
# Whether a row that Gurobi dropped, (expression, sense, side, indicator or None), is broken
# by the point.
def _broken(e, sense, side, on):
    if on is not None and round(on[0].X) != on[1]:
        return False
    v = e.X if isinstance(e, gp.Var) else e.getValue()
    return v > TOL['dropped_side'] * side if sense == '<' else v < -TOL['dropped_side'] * side
# The answer of status `st`, where the point is finite and keeps the rows Gurobi dropped.
def _settled(s, st):
    model = s.model
    if st == GRB.OPTIMAL and not np.isfinite(np.array(model.getAttr('X', s.vs) + [model.ObjVal], dtype=float)).all():
        return None, "The solver's point has a value that is not a finite number (Gurobi reads a side of a row or a bound from 1e+100 in absolute value on as infinite); keep the numbers of the rows and bounds below 1e+100, and write infinity only for a side that always holds"
    if s.dropped and st in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):
        return None, MESSAGES['dropped_side'].format('Gurobi', MESSAGES['dropped_unbounded'])
    if s.dropped and st == GRB.OPTIMAL and any(_broken(*d) for d in s.dropped):
        return None, MESSAGES['dropped_side'].format('Gurobi', MESSAGES['dropped_broken'])
    return st, None
# Whether the point x (the last solve's by default), its integer variables rounded, meets
# every bound, row, indicator constraint and quadratic row of the model within the point
# tolerance.
def _holds(s, x=None):
    model, vs, whole = s.model, s.vs, s.whole
    x = np.array(model.getAttr('X', vs) if x is None else x, dtype=float)
    x = np.where(whole, np.round(x), x)
    if bounds_miss(x, np.array(model.getAttr('LB', vs), dtype=float), np.array(model.getAttr('UB', vs), dtype=float)):
        return False
    def signs(t):
        return np.where(np.asarray(t) == '<', 1.0, np.where(np.asarray(t) == '>', -1.0, 0.0))
    cs = model.getConstrs()[:s.rows0]
    if cs and rows_miss(model.getA().tocsr()[:s.rows0, :len(vs)], model.getAttr('RHS', cs), signs(model.getAttr('Sense', cs)), x, whole):
        return False
    on = []
    for g in model.getGenConstrs()[:s.general0]:
        if g.GenConstrType == GRB.GENCONSTR_INDICATOR:
            b, v, e, t, r = model.getGenConstrIndicator(g)
            if x[b.index] == v:
                on.append((e, t, r))
    if on:
        from scipy.sparse import csr_matrix
        cells = [(i, e.getVar(k).index, e.getCoeff(k)) for i, (e, _, _) in enumerate(on) for k in range(e.size())]
        A = csr_matrix(([v for _, _, v in cells], ([i for i, _, _ in cells], [j for _, j, _ in cells])), shape=(len(on), len(vs)))
        if rows_miss(A, [r - e.getConstant() for e, _, r in on], signs([t for _, t, _ in on]), x, whole):
            return False
    for q in model.getQConstrs():
        e = model.getQCRow(q)
        le = e.getLinExpr()
        terms = [(le.getCoeff(i), (le.getVar(i),)) for i in range(le.size())] + [(e.getCoeff(i), (e.getVar1(i), e.getVar2(i))) for i in range(e.size())]
        value = model_number(le.getConstant()) + sum(model_number(k) * np.prod([Fraction(x[v.index]) for v in p]) for k, p in terms)
        miss = value - model_number(q.QCRHS)
        miss = miss if q.QCSense == '<' else -miss if q.QCSense == '>' else abs(miss)
        size = sum(abs(k * np.prod([x[v.index] for v in p])) for k, p in terms) + abs(q.QCRHS)
        if miss > TOL['point'] * max(1.0, size * (1.0 / TOL['point_size'])):
            return False
    return True
# "Unbounded" or "infeasible or unbounded" confirmed: the model without its objective has a
# point (then it is unbounded) or none (infeasible). A MIP's point must hold as an optimum's
# does; an LP's is Gurobi's, as its optimum is.
def _feasible(s):
    model = s.model
    objective = model.getObjective()
    model.setObjective(gp.LinExpr())
    try:
        st = _again(s)
        if st == GRB.OPTIMAL and 'mip' in s.facts and model.IsMIP:
            st = _hold(s, s.lb0, s.ub0)
        if st == GRB.INFEASIBLE:
            return GRB.INFEASIBLE
        if st != GRB.OPTIMAL:
            raise _not_proven(st)
        return GRB.UNBOUNDED
    finally:
        model.setObjective(objective)
# The integer variables fixed at the point's rounded values, the others within lb..ub.
def _fixed(s, x, lb, ub):
    _bounds(s, [round(v) if w else l for v, w, l in zip(x, s.whole, lb)], [round(v) if w else u for v, w, u in zip(x, s.whole, ub)])
# The rows (and variables) that leave the point's assignment of the integer variables out: one
# of them off its value, through indicator constraints where it lies inside its bounds.
def _leave_out(s, x, lb, ub):
    model = s.model
    terms, added = [], []
    for v, val, w, l, u in zip(s.vs, x, s.whole, lb, ub):
        k = round(val)
        l, u = math.ceil(l) if math.isfinite(l) else l, math.floor(u) if math.isfinite(u) else u
        if not w or l == u:
            continue
        if k == l:
            terms.append(v - l)
        elif k == u:
            terms.append(u - v)
        else:
            below, above = model.addVar(vtype=GRB.BINARY), model.addVar(vtype=GRB.BINARY)
            added += [below, above, model.addGenConstrIndicator(below, 1, v <= k - 1), model.addGenConstrIndicator(above, 1, v >= k + 1)]
            terms += [below, above]
    return added + [model.addConstr(gp.quicksum(terms) >= 1)]
# The optimum within lb..ub proven at a point that holds: the last solve's, or one that the
# rows around its rounded integers give, or, leaving missed assignments out, a better one.
def _hold(s, lb, ub):
    model, vs, whole = s.model, s.vs, s.whole
    missed = MESSAGES['point_not_proven']
    if _holds(s):
        return GRB.OPTIMAL
    objective, sense, bound = model.getObjective(), model.ModelSense, model.ObjBound
    added, best, tried, ray = [], None, set(), False
    try:
        while True:
            x = model.getAttr('X', vs)
            key = tuple(round(v) for v, w in zip(x, whole) if w)
            if key in tried:
                raise _Unproven(missed)
            tried.add(key)
            _fixed(s, x, lb, ub)
            st = _mend(s)
            if st == GRB.OPTIMAL:
                if not _holds(s):
                    raise _Unproven(missed)
                if best is None or sense * model.ObjVal < sense * best[0]:
                    best = (model.ObjVal, x)
                if abs(model.ObjVal - bound) <= max(model.Params.MIPGapAbs, model.Params.MIPGap * abs(model.ObjVal)):
                    if not added:
                        return GRB.OPTIMAL
                    break
            elif st != GRB.INFEASIBLE:
                raise _not_proven(st)
            _bounds(s, lb, ub)
            added += _leave_out(s, x, lb, ub)
            if best is not None:
                if not isinstance(objective, gp.LinExpr):
                    raise _Unproven(missed)
                added.append(model.addConstr(sense * objective <= sense * best[0] - max(model.Params.MIPGapAbs, model.Params.MIPGap * abs(best[0]))))
            st = _again(s, GUROBI_SETTINGS['tight'] if s.facts.get('settle') else ())
            if st in (GRB.INF_OR_UNBD, GRB.UNBOUNDED):
                ray = True
                break
            if st == GRB.INFEASIBLE:
                break
            if st != GRB.OPTIMAL:
                raise _not_proven(st)
            if _holds(s):
                best = (model.ObjVal, model.getAttr('X', vs))
                break
            bound = model.ObjBound
    finally:
        if added:
            model.remove(added)
            _bounds(s, lb, ub)
    if ray:
        return _feasible(s)
    if best is None:
        return GRB.INFEASIBLE
    _fixed(s, best[1], lb, ub)
    if _mend(s) != GRB.OPTIMAL or not _holds(s):
        raise _Unproven(missed)
    return GRB.OPTIMAL
# The model's bounds tightened by its rows of one variable.
def _held(s):
    model = s.model
    lo, hi = list(s.lb0), list(s.ub0)
    cs = model.getConstrs()
    if not cs:
        return lo, hi
    a = model.getA().tocsr()
    rhs, sense = model.getAttr('RHS', cs), model.getAttr('Sense', cs)
    for i in np.flatnonzero(np.diff(a.indptr) == 1):
        j, w = a.indices[a.indptr[i]], a.data[a.indptr[i]]
        if sense[i] == '=' or (sense[i] == '<') == (w > 0):
            hi[j] = min(hi[j], rhs[i] / w)
        if sense[i] == '=' or (sense[i] == '>') == (w > 0):
            lo[j] = max(lo[j], rhs[i] / w)
    return lo, hi
# The error of an answer that may rest on a stand-in, naming the open variables (those of the
# logical constraints first).
def _rests(s):
    model, vs, own = s.model, s.vs, s.facts['own']
    logic = set()
    for g in model.getGenConstrs():
        if g.GenConstrType == GRB.GENCONSTR_INDICATOR:
            e = model.getGenConstrIndicator(g)[2]
            logic.update(e.getVar(i).index for i in range(e.size()))
    lo, hi = _held(s)
    opened = [v for v in vs[:own] if lo[v.index] <= -GRB.INFINITY or hi[v.index] >= GRB.INFINITY] or [v for v in vs[:own] if s.lb0[v.index] <= -GRB.INFINITY or s.ub0[v.index] >= GRB.INFINITY]
    named = [v.VarName for v in opened if v.index in logic] or [v.VarName for v in opened]
    return _Unproven(MESSAGES['stand_in_open'].format(', '.join(repr(n) for n in named)))
# Whether the binary variables at the point's values leave a model that Gurobi finds
# unbounded (no indicator left: its relaxation decides).
def _unbounded_from(s, x):
    model = s.model
    if any(g.GenConstrType != GRB.GENCONSTR_INDICATOR for g in model.getGenConstrs()):
        return False
    _bounds(s, [round(v) if k == GRB.BINARY else l for v, k, l in zip(x, s.kinds, s.lb0)], [round(v) if k == GRB.BINARY else u for v, k, u in zip(x, s.kinds, s.ub0)])
    try:
        return _again(s, watched=False) in (GRB.UNBOUNDED, GRB.INF_OR_UNBD)
    finally:
        _bounds(s, s.lb0, s.ub0)
# Whether the point y beats the objective value f by `margin` (relative, 1 at least) in the
# model's own terms, not within Gurobi's tolerances (a row x >= 1e29 met at 1e29 - 1e22);
# _better() asks for the margin, met within the rows' tolerance: half of it counts.
def _beats(s, y, f, margin):
    o = s.model.getObjective()
    value = o.getConstant() + sum(o.getCoeff(i) * y[o.getVar(i).index] for i in range(o.size()))
    return s.model.ModelSense * (value - f) < -0.5 * margin * max(1.0, abs(f))
# The power of two that lifts the least weight of the objective o to TOL['least_entry'] with
# its largest below TOL['largest_entry'], for the objective as a row: Gurobi answered a copy
# whose row held a weight of 1e-12 on an open column infeasible where it has points (doubles
# 6: the checks found no better point, and an unbounded model's optimum stood), and a power of
# two moves no point of the row. Where none brings the weights within, no check is made.
def _lift(o):
    w = [abs(o.getCoeff(i)) for i in range(o.size()) if o.getCoeff(i) != 0]
    if not w:
        return 1.0
    least, most = min(w), max(w)
    k = max(0, math.frexp(TOL['least_entry'])[1] - math.frexp(least)[1])
    while math.ldexp(least, k) < TOL['least_entry']:
        k += 1
    if math.ldexp(most, k) >= TOL['largest_entry']:
        raise _Unproven('The answer is not proven: the weights of the objective span from ' + repr(least) + ' to ' + repr(most) + ' in absolute value, so that no power of two brings them within 1e-08 to 1e+15, where Gurobi decides a row of them; the check of the optimum that states the objective as a row cannot be made. Rescale the objective so that its weights lie within a factor of 1e+23 of each other')
    return math.ldexp(1.0, k)
# A copy of the model within lb..ub asked for a point better than f by `margin`, nothing to
# minimise: its status (infeasible for "infeasible or unbounded") and its point or None. The
# objective's row is lifted by its power of two (_lift).
def _better(s, f, lb, ub, margin, settings=()):
    left = s.deadline - time.time()
    if left <= 0:
        raise _not_proven(GRB.TIME_LIMIT)
    p = s.model.copy()
    try:
        ps = p.getVars()
        p.setAttr('LB', ps, lb)
        p.setAttr('UB', ps, ub)
        o = p.getObjective()
        k = p.ModelSense * _lift(o)
        p.addConstr(k * o <= k * f - abs(k) * margin * max(1.0, abs(f)))
        p.setObjective(gp.LinExpr())
        for k, v in settings:
            p.setParam(k, v)
        p.Params.TimeLimit = min(left, s.model.Params.TimeLimit)
        p.optimize()
        st = GRB.INFEASIBLE if p.Status == GRB.INF_OR_UNBD else p.Status
        return st, p.getAttr('X', ps) if p.SolCount else None
    finally:
        p.dispose()
# Gurobi's search without dual reductions has pruned the better points of a model with
# indicator constraints (big 90314 answered 143.464 for 141.464): a copy asked for a point
# better by the margin of one optimum, nothing to minimise, finds them. Such a point that
# holds, its integers fixed and the rest solved again at the tightest tolerances, becomes
# the answer, and the copy is asked again. A search that finds nothing in time, or only a
# point that does not hold, leaves the answer; once one was beaten, time running out first
# leaves it not proven.
def _unbeaten(s, st):
    model = s.model
    if st != GRB.OPTIMAL or not model.IsMIP or not model.NumGenConstrs or not isinstance(model.getObjective(), gp.LinExpr):
        return st
    beaten = False
    while True:
        try:
            _, y = _better(s, model.ObjVal, s.lb0, s.ub0, TOL['beyond_margin'])
        except _Unproven:
            if beaten:
                raise
            return st
        if y is None or not _holds(s, y) or not _beats(s, y, model.ObjVal, TOL['beyond_margin']):
            return st
        beaten = True
        try:
            _fixed(s, y, s.lb0, s.ub0)
            if _again(s, GUROBI_SETTINGS['mend'] + GUROBI_SETTINGS['sharp']) != GRB.OPTIMAL or not _holds(s):
                raise _Unproven(MESSAGES['point_not_proven'])
        finally:
            _bounds(s, s.lb0, s.ub0)
# A small MIP's optimum checked without presolve, as the HiGHS script checks its own
# (highs.presolve_free): Gurobi's presolve cut the optimum of `3*v2 + 0.001*v1 + 2*v0 == K1`
# off beside the big-M rows of a disequality (big 1200830 answered 1667.382 for 1667.39, its
# bound as low), which its search without presolve found. A copy of the model without presolve
# is asked for a point better than the optimum f by the proof's margin, nothing to minimise (no
# relaxation lacks a bound then); such a point that holds, and beats f with its integers
# rounded (not by their tolerance), has its integers fixed and the rest
# solved again at the tightest tolerances, and where that optimum holds and beats f too, it is
# the answer and the next f, until the copy finds no such point. A point that only bridges a
# gap by the point tolerance (`!(-y + 0.001*x <= -2)` met a tolerance short) leaves a piece
# whose optimum does not beat f: the point of f is solved again, every variable held at its
# value, and stands. Once f was beaten, time running out first leaves the answer not proven.
# Where the copy at the model's IntFeasTol of 1e-9 finds no such point, it is asked again at
# the wide tolerances: at 1e-9 Gurobi without presolve answered `v3 == 1.001*v0 - 42131`
# beside a big-M row of 3.5e9 infeasible below 226.635, where v0 = 43000 gives 226.034 (big
# 1300109); a point found there is checked as any other.
def _presolve_free(s, st):
    model = s.model
    if st != GRB.OPTIMAL or not model.IsMIP or len(s.vs) > TOL['presolve_free_columns'] or not isinstance(model.getObjective(), gp.LinExpr):
        return st
    f, x, beaten = model.ObjVal, model.getAttr('X', s.vs), False
    while True:
        for settings in (GUROBI_SETTINGS['unpresolved'], GUROBI_SETTINGS['unpresolved'] + GUROBI_SETTINGS['wide']):
            try:
                _, y = _better(s, f, s.lb0, s.ub0, TOL['proof_margin'], settings)
            except _Unproven:
                if beaten:
                    raise
                return st
            if y is not None and _holds(s, y) and _beats(s, np.where(s.whole, np.round(y), y), f, TOL['proof_margin']):
                break
        else:
            return st
        try:
            _fixed(s, y, s.lb0, s.ub0)
            if _again(s, GUROBI_SETTINGS['mend'] + GUROBI_SETTINGS['sharp']) == GRB.OPTIMAL and _holds(s) and _beats(s, model.getAttr('X', s.vs), f, TOL['proof_margin']):
                f, x, beaten = model.ObjVal, model.getAttr('X', s.vs), True
                continue
            _bounds(s, x, x)
            if _again(s) != GRB.OPTIMAL:
                raise _Unproven(MESSAGES['point_not_proven'])
            return st
        finally:
            _bounds(s, s.lb0, s.ub0)
# The optimum f inside the stand-ins stands where no point beyond them beats it; a point that
# does makes the model unbounded where its binaries leave an unbounded model, else an error.
def _beyond(s, f):
    if not isinstance(s.model.getObjective(), gp.LinExpr):
        raise _rests(s)
    st, y = _better(s, f, s.lb0, s.ub0, TOL['beyond_margin'])
    if st == GRB.INFEASIBLE:
        return GRB.OPTIMAL
    if y is None:
        raise _not_proven(st)
    if _unbounded_from(s, y):
        return GRB.UNBOUNDED
    raise _rests(s)
# Whether the rows with the optimum's integers fixed have a point better by the sharp margin
# that holds: then the optimality tolerance decided the optimum.
def _improvable(s):
    model = s.model
    f, x = model.ObjVal, model.getAttr('X', s.vs)
    st, y = _better(s, f, [round(v) if w else l for v, w, l in zip(x, s.whole, s.lb0)], [round(v) if w else u for v, w, u in zip(x, s.whole, s.ub0)], TOL['sharp_margin'], GUROBI_SETTINGS['mend'])
    if st not in (GRB.OPTIMAL, GRB.INFEASIBLE):
        raise _not_proven(st)
    return y is not None and _holds(s, y) and _beats(s, y, f, TOL['sharp_margin'])
# A MIP optimum with continuous variables stands where its integers' rows have no better
# point; else the MIP is solved again under the tightest optimality tolerance and checked once
# more, a second miss not proven.
def _sharp(s, st):
    model = s.model
    if st != GRB.OPTIMAL or not model.IsMIP or s.whole.all() or not isinstance(model.getObjective(), gp.LinExpr) or not _improvable(s):
        return st
    st = _again(s, GUROBI_SETTINGS['sharp'])
    if st == GRB.OPTIMAL:
        st = _hold(s, s.lb0, s.ub0)
    if st != GRB.OPTIMAL:
        raise _not_proven(st)
    if _improvable(s):
        raise _Unproven("The answer is not proven: Gurobi's optimum moves with its optimality tolerance (a reduced cost within it, beside a variable that can move far or a small weight in the objective), and under its tightest one the rows with the optimum's integers still have a better point; rescale the objective, or bound the variables more tightly")
    return st
# A MIP's first "infeasible" confirmed by a solve without presolve: at IntFeasTol 1e-9 Gurobi's
# presolve answered `(-2*b < 0) => (b + 0.5*x <= -240645)` beside `1000*y == b + 37482485`
# (x in 0..1e6) infeasible, where b = 0 leaves points; its tolerances only widen the model,
# so they cannot have decided that. The second "infeasible" stands. That solve runs on past a
# node without a bound (stopped there, it left a model infeasible indeed to the stand-ins,
# which cannot prove it); its other answers are checked as the first solve's would be:
# "unbounded" by the model without its objective, and a point as an optimum's once a search
# stopped at such a node finds it too (it answered optima of unbounded models). A solve cut
# short is not proven, unless the model has no point under presolve at Gurobi's default
# tolerances (_no_point) and that solve found none either.
def _unpresolved(s):
    s.begin()
    wide = _no_point(s)
    try:
        st = _again(s, GUROBI_SETTINGS['unpresolved'], watched=False)
    except _Unproven:
        if wide:
            return GRB.INFEASIBLE
        raise
    if wide and st in (GRB.OPTIMAL, GRB.TIME_LIMIT) and not (s.model.SolCount and _holds(s)):
        return GRB.INFEASIBLE
    if st not in (GRB.OPTIMAL, GRB.INFEASIBLE, GRB.UNBOUNDED, GRB.INF_OR_UNBD):
        raise _not_proven(st)
    if st == GRB.OPTIMAL and 'logic' in s.facts:
        try:
            st = _again(s, GUROBI_SETTINGS['unpresolved'])
        except _Open:
            # s.open_node is set: the search with stand-ins decides, whatever st says
            pass
    return st
# Whether the model without its objective has no point under presolve at Gurobi's default
# tolerances, the widest a script solves at (the presolve fault above came at IntFeasTol 1e-9,
# and was gone at 1e-5): tolerances only widen the model, and without an objective no
# relaxation lacks a bound. Where the search without presolve then finds no point of the
# model, in its time or at all, the first "infeasible" stands, as the HiGHS script keeps its
# first "infeasible" where the solve without presolve is cut short: over open integers,
# `2*v1 - 3*v0 == 6.5`, which presolve answers infeasible at once, that search answered at
# v0 = 7.7e29 (integral only within IntFeasTol there), or ran out of time. A point that holds
# overturns it. False where this solve shows nothing in the time left.
def _no_point(s):
    model = s.model
    objective = model.getObjective()
    model.setObjective(gp.LinExpr())
    try:
        return _again(s, GUROBI_SETTINGS['wide'], watched=False) == GRB.INFEASIBLE
    except _Unproven:
        return False
    finally:
        model.setObjective(objective)
# Whether a point of the model lies in a piece (an assignment of its binary variables) along
# whose rows the objective falls without end, as the HiGHS script's search for a ray within one
# piece finds it: a copy of the model beside a direction d (each variable's within -1..1 where
# its side is open, fixed where it is an integer variable or its side closed) that keeps every
# row and, under the same binary variable, every indicator constraint, the objective along d
# minimised (d is boxed, so no relaxation of the copy lacks a bound). Where the objective falls
# along d at all (a weight of 1e-12 on the column of the ray falls by no share of the largest),
# its point, where it holds, is proven by _unbounded_from: Gurobi's relaxation with those
# binaries fixed, which a direction of mere noise does not pass. A model with general
# constraints other than indicators, or a quadratic one, is not searched. The copy's point may
# hold its rows only within Gurobi's tolerance (a strict gap of 1e-5 met to 1e-8): the point is
# then found again with its integers fixed, nothing to minimise, under the tolerances that
# mend a point (as the HiGHS script finds its ray's point again in a tight LP).
def _piece_ray(s):
    model = s.model
    o = model.getObjective()
    if not isinstance(o, gp.LinExpr) or not o.size() or model.NumQConstrs or any(g.GenConstrType != GRB.GENCONSTR_INDICATOR for g in model.getGenConstrs()):
        return False
    left = s.deadline - time.time()
    if left <= 0:
        return False
    model.update()
    p = model.copy()
    try:
        ps = p.getVars()
        n = len(ps)
        d = [p.addVar(lb=0.0 if w or l > -GRB.INFINITY else -1.0, ub=0.0 if w or u < GRB.INFINITY else 1.0) for w, l, u in zip(s.whole, s.lb0, s.ub0)]
        def along(e):
            return gp.LinExpr([e.getCoeff(i) for i in range(e.size())], [d[e.getVar(i).index] for i in range(e.size())])
        for c in p.getConstrs()[:s.rows0]:
            p.addLConstr(along(p.getRow(c)), c.Sense, 0.0)
        for g in p.getGenConstrs()[:s.general0]:
            b, v, e, t, _ = p.getGenConstrIndicator(g)
            p.addGenConstrIndicator(b, v, along(e), t, 0.0)
        p.setObjective(along(p.getObjective()), model.ModelSense)
        p.Params.TimeLimit = min(left, model.Params.TimeLimit)
        p.optimize()
        if p.Status != GRB.OPTIMAL or not model.ModelSense * p.ObjVal < 0:
            return False
        x = p.getAttr('X', ps[:n])
    finally:
        p.dispose()
    if not _holds(s, x):
        x = _mended(s, x)
    if x is None or not _holds(s, x):
        return False
    ray = _exact_ray(s, x)
    return _unbounded_from(s, x) if ray is None else ray
# The point x found again with its integer variables fixed at their rounded values and nothing
# to minimise, under the tolerances that mend a point; None where that solve finds none.
def _mended(s, x):
    model = s.model
    objective = model.getObjective()
    model.setObjective(gp.LinExpr())
    _fixed(s, x, s.lb0, s.ub0)
    try:
        if _again(s, GUROBI_SETTINGS['mend'], watched=False) != GRB.OPTIMAL:
            return None
        return model.getAttr('X', s.vs)
    finally:
        model.setObjective(objective)
        _bounds(s, s.lb0, s.ub0)
# Whether the piece of the point x (its binary variables at their rounded values) has a
# direction along which the objective falls without end, decided in exact arithmetic: the
# directions of every row and of each indicator constraint whose binary takes its value at x,
# the integer variables and closed sides fixed, the others within -1..1, each number the one
# of the model it stands for (model_number). With a point of the piece that holds, a fall
# along it makes the model unbounded; no fall leaves the piece bounded, whatever Gurobi's
# relaxation of it says. None where time runs out or the model has SOS constraints (which
# the rows leave out).
def _exact_ray(s, x):
    model = s.model
    if model.NumSOS:
        return None
    rows = [(_exact_terms(model.getRow(c)), c.Sense, Fraction(0)) for c in model.getConstrs()[:s.rows0]]
    for g in model.getGenConstrs()[:s.general0]:
        b, v, e, t, _ = model.getGenConstrIndicator(g)
        if round(x[b.index]) == v:
            rows.append((_exact_terms(e), t, Fraction(0)))
    box = [(Fraction(0) if w or l > -GRB.INFINITY else Fraction(-1), Fraction(0) if w or u < GRB.INFINITY else Fraction(1)) for w, l, u in zip(s.whole, s.lb0, s.ub0)]
    got = exact_lp(_exact_cost(model, s.vs), [r for r in rows if r[0]], box, s.deadline)
    if got is None or got[0] != 'OPTIMAL':
        return None
    return got[1] < 0
# The terms of a linear expression of the model, {column: Fraction}, each weight the number of
# the model it stands for (model_number).
def _exact_terms(e):
    t = {}
    for i in range(e.size()):
        j = e.getVar(i).index
        t[j] = t.get(j, Fraction(0)) + model_number(e.getCoeff(i))
    return {j: a for j, a in t.items() if a}
# The objective to minimise in exact arithmetic, {column: Fraction}: the weights as written,
# before the power of two of _scale_costs (the scaled double's own decimal differs from 2^e
# times the written one), times the model's sense.
def _exact_cost(model, vs):
    e = getattr(model, '_obj_scale', 0)
    return {j: model.ModelSense * model_number(math.ldexp(a, -e)) for j, a in enumerate(model.getAttr('Obj', vs)) if a}
# The solve around the integers that the bounds fix (_fixed), under the tolerances that mend a
# point: its status. Where Gurobi's point misses a row, the optimum of that piece in exact
# arithmetic takes its place (_exact_mend), where there is one.
def _mend(s):
    st = _again(s, GUROBI_SETTINGS['mend'])
    if st == GRB.OPTIMAL and not _holds(s):
        exact = _exact_mend(s)
        st = st if exact is None else exact
    return st
# The optimum of the piece that the bounds fix, in exact arithmetic, held by Gurobi: the rows of
# the model and the indicator constraints whose binary the bounds fix at its value, each
# number the one of the model it stands for, the objective minimised exactly (exact_lp); then
# every variable held at that point's doubles and the model solved again, so that its
# attributes give that point. Even at a feasibility tolerance of 1e-9, Gurobi took
# `1e16*y >= 1` as the bound y >= 1e-16 and left y at 0, a whole unit short of the row, where
# HiGHS, which reads the row scaled, answered y = 1e-16. The status of that solve, or None where
# the piece is not linear once fixed (an SOS or quadratic row, an indicator whose binary is
# free), is more than the exact program takes on (TOL['exact_cells']), or has no optimum in
# the time left.
def _exact_mend(s):
    model, vs = s.model, s.vs
    m, n = s.rows0 + s.general0, len(vs)
    if model.NumSOS or model.NumQConstrs or (m + n) * (m + 2 * n) > TOL['exact_cells']:
        return None
    lb, ub = model.getAttr('LB', vs), model.getAttr('UB', vs)
    # each side as its parts: the right side and the constant of the left one
    rows = [(_exact_terms(model.getRow(c)), c.Sense, (c.RHS, 0.0)) for c in model.getConstrs()[:s.rows0]]
    for g in model.getGenConstrs()[:s.general0]:
        if g.GenConstrType != GRB.GENCONSTR_INDICATOR:
            return None
        b, v, e, t, r = model.getGenConstrIndicator(g)
        if lb[b.index] != ub[b.index]:
            return None
        if lb[b.index] == v:
            rows.append((_exact_terms(e), t, (r, e.getConstant())))
    if not all(math.isfinite(a) for _, _, parts in rows for a in parts):
        return None
    rows = [(terms, sense, model_number(r) - model_number(k)) for terms, sense, (r, k) in rows]
    box = [(model_number(l) if l > -GRB.INFINITY else None, model_number(u) if u < GRB.INFINITY else None) for l, u in zip(lb, ub)]
    got = exact_lp(_exact_cost(model, vs), rows, box, s.deadline)
    if got is None or got[0] != 'OPTIMAL':
        return None
    point = [float(v) for v in got[2]]
    _bounds(s, point, point)
    return _again(s, GUROBI_SETTINGS['mend'])
# An answer that rests on the stand-ins: the error naming the open variables (the search for
# a ray within one piece has run before the stand-ins' solves, _logic_answer).
def _open_answer(s):
    _bounds(s, s.lb0, s.ub0)
    raise _rests(s)
# The model solved with every open bound at a stand-in, 1e6 then 1e7: an optimum inside both,
# and the same, is the optimum; one at a stand-in is the optimum where no point beats it
# (_face), else unbounded where its binaries leave an unbounded model, else the optimum of the
# pieces past the stand-ins where the better points lead to one (_through_pieces), else an
# error naming the open variables.
def _boxed(s):
    for side in GUROBI_SETTINGS['stand_ins']:
        lb = [max(l, -side) for l in s.lb0]
        ub = [min(u, side) for u in s.ub0]
        _bounds(s, lb, ub)
        try:
            st = _again(s)
            if st == GRB.OPTIMAL:
                st = _hold(s, lb, ub)
        except _Open:
            return _open_answer(s)
        if st == GRB.INFEASIBLE:
            # no point inside the stand-ins: the model without its objective, which leaves no
            # node without a bound, has none either where Gurobi finds none at its widest
            # tolerances (the HiGHS script proved such a model infeasible past its stand-ins)
            _bounds(s, s.lb0, s.ub0)
            if _no_point(s):
                return GRB.INFEASIBLE
        if st != GRB.OPTIMAL:
            return _open_answer(s)
        x = s.model.getAttr('X', s.vs)
        if any((l <= -GRB.INFINITY and v <= -side * (1 - TOL['at_stand_in'])) or (u >= GRB.INFINITY and v >= side * (1 - TOL['at_stand_in'])) for v, l, u in zip(x, s.lb0, s.ub0)):
            if _face(s):
                return GRB.OPTIMAL
            f = s.model.ObjVal
            if _unbounded_from(s, x):
                return GRB.UNBOUNDED
            if _through_pieces(s, f):
                return GRB.OPTIMAL
            return _open_answer(s)
    return _beyond(s, s.model.ObjVal)
# Whether the optimum at a stand-in lies on a face of optima (8.6667 with v1 at a stand-in):
# no point of the model, past the stand-ins too, beats it by the margin of one optimum, as
# _beyond asks of an optimum inside them. The point holds and the stand-ins only cut points
# off, so it is a point of the model; the model's solve is left as it is. A check that cannot
# be made (the objective's weights too far apart for its row, time running out) proves nothing.
def _face(s):
    if not isinstance(s.model.getObjective(), gp.LinExpr):
        return False
    try:
        st, _ = _better(s, s.model.ObjVal, s.lb0, s.ub0, TOL['beyond_margin'])
    except _Unproven:
        return False
    return st == GRB.INFEASIBLE
# Whether the better points lead from the optimum f at a stand-in to the model's optimum, as
# the HiGHS script follows the better point's piece past its stand-ins: a point that a copy
# asked for a point better by the margin of one optimum finds has its integers fixed and the
# rest solved again at the tightest tolerances, within the model's own bounds (the point may
# miss a strict row by Gurobi's tolerance: its piece's optimum is judged, not it); that
# optimum, where it holds and beats f, is the next f, until the copy finds no better point.
# The last stands as the model's solution where its own integers' rows have no better point
# either (_improvable). A piece without an optimum that holds and beats f, a node without a
# bound and time running out prove nothing.
def _through_pieces(s, f):
    model, solved = s.model, False
    try:
        while True:
            st, y = _better(s, f, s.lb0, s.ub0, TOL['beyond_margin'])
            if st == GRB.INFEASIBLE:
                return solved and not _improvable(s)
            if y is None:
                return False
            _fixed(s, y, s.lb0, s.ub0)
            try:
                if _again(s, GUROBI_SETTINGS['mend'] + GUROBI_SETTINGS['sharp']) != GRB.OPTIMAL or not _holds(s) or not _beats(s, model.getAttr('X', s.vs), f, TOL['beyond_margin']):
                    return False
                f, solved = model.ObjVal, True
            finally:
                _bounds(s, s.lb0, s.ub0)
    except (_Unproven, _Open):
        return False
# The answer of a model with logical constraints: a MIP's, where no search meets a node
# without a bound; else "unbounded" where a piece of the model has a ray (_piece_ray, within
# the model's own bounds), sought first, as the HiGHS script seeks it before its first solve
# (a stand-ins' solve of general integers at 1e6 took the whole budget), and else the answer
# of the model with stand-ins for its open bounds.
def _logic_answer(s, status):
    try:
        if s.open_node:
            raise _Open()
        if status in (GRB.INF_OR_UNBD, GRB.UNBOUNDED):
            return _feasible(s)
        return _presolve_free(s, _unbeaten(s, _sharp(s, _hold(s, s.lb0, s.ub0))))
    except _Open:
        _bounds(s, s.lb0, s.ub0)
        if _piece_ray(s):
            return GRB.UNBOUNDED
        return _boxed(s)
# The objective times 2^e where a weight below what Gurobi's dual tolerance tells from none lies
# beside a variable of a wide range (the rule of doubles, model/doubles.hpp, whose numbers
# `rule` hands over: the least weight decided, the grain a weight may move the objective by
# over its variable's range unseen, the largest weight): Gurobi answered 0 for -1e-4 with a
# weight of 1e-12 over 0..1e14. e is the least that lifts every such weight to the first
# number; a power of two scales every double exactly, so the point is the same, and the script
# divides the optimum by 2^e again (model._obj_scale). Where the largest weight would pass the
# last number, or the objective is quadratic, it is left as it is.
def _scale_costs(model, vs, rule):
    decided, grain, largest = rule
    if not vs:
        return
    w = np.abs(np.array(model.getAttr('Obj', vs), dtype=float))
    inside = (w > 0) & (w < decided)
    # Most objectives have no weight that small: their bounds and terms are not read.
    if not inside.any() or isinstance(model.getObjective(), gp.QuadExpr):
        return
    width = np.array(model.getAttr('UB', vs), dtype=float) - np.array(model.getAttr('LB', vs), dtype=float)
    w_small, width = w[inside], width[inside]
    small = w_small[~(w_small * width <= grain)]
    if not small.size:
        return
    e = 1
    while np.ldexp(small.min(), e) < decided:
        e += 1
    if np.ldexp(w.max(), e) > largest:
        return
    model.setAttr('Obj', vs, np.ldexp(np.array(model.getAttr('Obj', vs), dtype=float), e).tolist())
    model.ObjCon = float(np.ldexp(model.ObjCon, e))
    model._obj_scale = e
    model.update()
# Whether a side Gurobi reads as infinite closes a row or a bound: a lower side from 1e100 on,
# an upper one from -1e100 down, or either of an equation. Only the rows with such a side have
# their senses read (a million rows' senses as text took a second).
def _closed_by_infinity(model, cs, qs, vs):
    sides = np.array(model.getAttr('RHS', cs) + model.getAttr('QCRHS', qs), dtype=float)
    far = np.abs(sides) >= GRB.INFINITY
    if far.any():
        senses = np.array(model.getAttr('Sense', cs) + model.getAttr('QCSense', qs), dtype='U1')[far]
        if np.any(np.where(senses == '>', sides[far], np.where(senses == '<', -sides[far], GRB.INFINITY)) >= GRB.INFINITY):
            return True
    return bool(np.any(np.array(model.getAttr('LB', vs), dtype=float) >= GRB.INFINITY) or np.any(np.array(model.getAttr('UB', vs), dtype=float) <= -GRB.INFINITY))
# Solves the model and proves the answer: (Gurobi status, None), or (None, the message)
# where no answer is proven. The point of a MIP's optimum is checked with its integer
# variables rounded; where it misses, and for an unbounded answer, the model is solved
# again within a time limit. A node without a bound stops the search: the open bounds
# get stand-ins. `facts`, what the compiler knows of the model: the count of the model's
# own variables, which lead model.getVars() ('own', None where unknown); 'mip' where it has
# integer variables, with 'settle' where Gurobi's tightest tolerances keep every gap of its
# rows; 'logic' where it has logical constraints; 'costs', the rule of doubles' three numbers
# (_scale_costs), where the objective has weights that a power of two must lift; 'exact', the
# rule's text, where a row keeps a strict gap beside a side where doubles lie further apart
# than it, or a big-M value where they lie further apart than the solvers' tolerance (the rows
# as written have lost the gap, so no answer of Gurobi's decides the model). A check runs
# only where the facts ask for it, so a script carries only the checks its model can need.
def _solve_checked(model, facts):
    if getattr(model, '_refused', None) is not None:
        return None, model._refused
    model.update()
    s = _State(model, facts)
    vs = s.vs
    if not np.isfinite(np.array(model.getAttr('Obj', vs), dtype=float)).all():
        return None, 'Objective has a coefficient of 1e+100 or more in absolute value, which Gurobi reads as infinite.' + GUROBI_NOTES['rescale']
    if 'costs' in facts:
        _scale_costs(model, vs, facts['costs'])
    cs, qs = model.getConstrs(), model.getQConstrs()
    # (Gurobi's largest coefficient of the rows, as the matrix holds them, without the matrix)
    if cs and model.MaxCoeff >= 1e+30:
        return None, 'A constraint has a coefficient of 1e+30 or more in absolute value, beyond what Gurobi solves reliably.' + GUROBI_NOTES['row_rescale']
    if _closed_by_infinity(model, cs, qs, vs):
        return GRB.INFEASIBLE, None
    if 'exact' in facts:
        return None, facts['exact']
    status = _first(s)
    try:
        if 'mip' in facts and status == GRB.INFEASIBLE and not s.open_node:
            status = _unpresolved(s)
    except _Unproven as e:
        return None, str(e)
    if not s.open_node and (status == GRB.OPTIMAL and not model.IsMIP or status not in (GRB.OPTIMAL, GRB.INF_OR_UNBD, GRB.UNBOUNDED)):
        return _settled(s, status)
    s.begin()
    try:
        if 'logic' in facts:
            status = _logic_answer(s, status)
        elif 'mip' in facts and status == GRB.OPTIMAL:
            status = _presolve_free(s, _sharp(s, _hold(s, s.lb0, s.ub0)))
        elif status in (GRB.INF_OR_UNBD, GRB.UNBOUNDED):
            status = _feasible(s)
        return _settled(s, status)
    except _Unproven as e:
        return None, str(e)
# Whether a row of A x (sense) b misses by more than its tolerance, x with its integer
# columns (whole) rounded: sense 1 for <=, -1 for >=, 0 for ==, one for every row or
# one per row.
def rows_miss(A, b, sense, x, whole):
    b = np.asarray(b, dtype=float)
    d = A @ x - b
    sense = np.broadcast_to(np.asarray(sense, dtype=float), d.shape)
    r = np.where(sense == 0, np.abs(d), sense * d)
    far = np.flatnonzero(r > TOL['point'])
    if not far.size:
        return False
    B, b, r, sense = A[far], b[far], r[far], sense[far]
    tol = TOL['point'] * np.maximum(1.0, (abs(B) @ np.abs(np.where(whole, 0.0, x)) + np.abs(b - B @ np.where(whole, x, 0.0))) * (1.0 / TOL['point_size']))
    noise = TOL['sum_noise'] * (abs(B) @ np.abs(x) + np.abs(b))
    if np.any(r > tol + noise):
        return True
    for i in np.flatnonzero(r > tol - noise):
        row = B.getrow(i)
        miss = sum(model_number(a) * Fraction(x[j]) for j, a in zip(row.indices, row.data)) - model_number(b[i])
        if (abs(miss) if sense[i] == 0 else miss if sense[i] > 0 else -miss) > tol[i]:
            return True
    return False
# Whether a value of x lies outside lo..hi by more than its tolerance (nan: no side).
def bounds_miss(x, lo, hi):
    return bool(np.any((lo - x > TOL['point'] * np.fmax(1.0, np.abs(lo) * (1.0 / TOL['point_size']))) | (x - hi > TOL['point'] * np.fmax(1.0, np.abs(hi) * (1.0 / TOL['point_size'])))))

# What the compiler knows of the model, for the runtime above
facts = {'own': 6, 'mip': True, 'settle': True, 'logic': True, 'costs': (1e-06, 1e-09, 1000000000.0)}
status, note = _solve_checked(model, facts)

results = {}
if note is not None:
    print(note)
    results['status'] = 'ERROR'
    results['message'] = note
elif status == GRB.OPTIMAL:
    print('Optimal solution found:')
    solution = {}
    for v in model.getVars()[:6]:
        print(f'{v.VarName}: {v.X}')
        solution[v.VarName] = v.X
    objective_value = model.ObjVal * 2.0 ** -getattr(model, '_obj_scale', 0) + 0.0
    print(f'Objective value: {objective_value}')
    results['solution'] = solution
    results['objective_value'] = objective_value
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
elif status == GRB.INF_OR_UNBD:
    print('Model is infeasible or unbounded')
    results['status'] = 'INF_OR_UNBD'
elif status == GRB.INFEASIBLE:
    print('Model is infeasible')
    results['status'] = 'INFEASIBLE'
elif status == GRB.UNBOUNDED:
    print('Model is unbounded')
    results['status'] = 'UNBOUNDED'
else:
    print(f'Optimization ended with status {status}')
    results['status'] = f'OPTIMIZATION_STATUS_{status}'
results_container['gurobi_output'] = results
