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
model = _CheckedModel('OPLModel')
model.setParam(GRB.Param.MIPGap, 0.0)

# Decision Variables and Parameters

model.update()

model.setObjective(0, GRB.MINIMIZE)

# Constraints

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
import time
import numpy as np
# An answer that the checks cannot prove: its message is the script's note.
class _Unproven(Exception):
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

# What the compiler knows of the model, for the runtime above
facts = {'own': 0, 'costs': (1e-06, 1e-09, 1000000000.0)}
status, note = _solve_checked(model, facts)

results = {}
if note is not None:
    print(note)
    results['status'] = 'ERROR'
    results['message'] = note
elif status == GRB.OPTIMAL:
    print('Optimal solution found:')
    solution = {}
    for v in model.getVars()[:0]:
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
