"""The gurobipy script's runtime: the model class that notes the numbers Gurobi would read as
infinite, and `_solve_checked`, which solves the model and proves the answer.

Gurobi's tolerances let an integer variable lie up to IntFeasTol (1e-5) from a whole number
and a row miss by FeasibilityTol (1e-6). Beside a strict comparison whose gap is 1e-5, that
is enough to decide a comparison, a disequality or an implication of the model the wrong
way, and the optimum then lies off by whole units. A node whose relaxation has no bound
(an open variable that only indicator constraints hold) leaves Gurobi's search without
proof: it reported optima of unbounded models and searched for minutes. So the script

- answers with the note of the model class where a number of the model is one Gurobi reads
  as infinite, or a side where it binds reaches 1e30, likewise
  for an objective coefficient Gurobi reads as infinite and a row's coefficient from 1e30
  on, where Gurobi's tolerances decide the row;
- reports "unbounded", and an optimum whose point breaks a side Gurobi dropped (an upper
  side from 1e20 on, which the model class keeps), as not proven;
- solves every MIP without dual reductions: with them, Gurobi's presolve answered optima
  for unbounded models (a plain MIP among them), an optimum worse than the true one, and
  searched one small model for minutes (bench/README.md, the gurobipy section);
- checks the point of every optimum of a model with integer variables, the integer
  variables rounded, against every row, indicator constraint, quadratic row and bound,
  within the point tolerance both scripts share (contract.TOL, far below any gap), and where
  one misses solves again: first with the integer variables fixed at their rounded values
  (kept only where the objective stays within Gurobi's own MIP gap of the first solve's
  bound, so no worse point becomes the optimum); else that assignment is left out (one
  integer variable off its value, through indicator constraints where it lies inside its
  bounds) and the model solved again for a point better than the best one that holds, under
  the tight settings where those keep every gap (beside a big-M value beyond them, that
  solve answered optima far worse than the true one), until none is left; the checks'
  time running out first is an error;
- confirms a MIP's "unbounded" and "infeasible or unbounded" by a solve without the
  objective: a point that holds (proven as an optimum is) makes the model feasible, hence
  unbounded; none makes it infeasible;
- confirms a MIP's first "infeasible" by a solve without presolve (_unpresolved), whose point,
  where it finds one, is checked as an optimum's is: Gurobi's presolve has answered a feasible
  MIP of big-M rows infeasible;
- checks the optimum of a MIP of at most 30 columns without presolve, as the HiGHS script
  does, by a copy asked for a better point (_presolve_free), at the model's tolerances and,
  where that finds none, at the wide ones: Gurobi's presolve cut the optimum of a small MIP
  off beside the big-M rows of its disequalities, and its search at IntFeasTol 1e-9 as well;
- stops a search at its first node without a bound, or, where a variable of the logical
  constraints has an open side, at its limit (a dive along an open integer meets no node
  without a bound and never ends), and solves the model again with every
  open bound at a stand-in of 1e6, then 1e7, once a point found beside a direction that keeps
  every row and indicator constraint of its piece (_piece_ray, the HiGHS script's search for
  a ray within one piece, the direction decided in exact arithmetic) has not proven the model
  unbounded: an optimum inside both stand-ins, and the same, is the optimum; one that
  reaches a stand-in is the optimum where no point past the stand-ins beats it (a face of
  optima), else unbounded where the binary variables at its values leave a model
  that Gurobi finds unbounded (no indicator left: its relaxation decides); otherwise, and
  where the stand-ins leave no optimum, the answer is an error naming the open variables;
- where the model has indicator constraints, asks a copy for a point better than the optimum
  by the margin of one optimum (unbeaten): Gurobi's search without dual reductions has pruned
  such points, and a better point that holds becomes the answer;
- gives every solve after the first one time budget (contract.budget) for all of them.

A strict gap beside a side where doubles lie further apart than it (x > 1e12 keeps its gap of
1e-5 in no double) is answered "not proven" with the rule of doubles' text before any solve,
as the HiGHS script answers where its exact program cannot decide the model: the row Gurobi
reads has lost the gap, and its answer, even "infeasible", may rest on that.

An LP is checked by Gurobi itself: no rounding, and no logical row without a binary; its
"unbounded" is confirmed by the solve without the objective, whose point is taken as its
optimum's is. The compiler hands over what it knows of the model as facts (_solve_checked),
and each check runs only where they ask for it: a script carries only the functions its
model's path can reach (tools/embed_runtime.py).

The script's model: gp.Model, with the numbers Gurobi would read as infinite noted as they
arrive. Gurobi keeps no trace of them (a side of 1e200 is stored as inf, a positive
objective constant as 0), so the check is made on the expressions the script hands over.
A row's side counts where Gurobi's reading changes what the row admits: a lower side of
1e100 or more, an upper side of -1e100 or less, either side of an equality; from 1e30 on
such a side is noted too, as one Gurobi's tolerances decide. A side that only loosens its
row Gurobi drops from 1e20 on, as a true infinity there: the row is kept
in _dropped, and _solve_checked proves an answer only at a point that keeps it. A true
infinity the wrong way makes the model infeasible, as the scan in _solve_checked answers.
gurobipy hands a comparison's sides only as the members _lhs, _sense and _rhs of its
temporary constraint: a version without them leaves the rows as Gurobi reads them.

The build inlines the definitions below that a script reaches into it, verbatim, with those of
contract.py and point_check.py they read. The helpers that the model's own lines call, and no
definition here reads, the generator writes itself: `_safe_get` in every script, `_grouped`
and `_row_scale` where a loop or a row calls them.
"""

import math
from fractions import Fraction

import gurobipy as gp
from gurobipy import GRB

from pemrix._proof.contract import GUROBI_SETTINGS, MESSAGES, TOL, added_deadline, budget, first_try
from pemrix._proof.exact import exact_lp, model_number, shown_number
from pemrix._proof.exact_model import exact_answer, exact_optimum
from pemrix._proof.highs import exact_stand_in_check
from pemrix._proof.point_check import bounds_miss, rows_miss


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


def _safe_get(container, key, default=0):
    try:
        return container[key]
    except Exception:
        return default


# The elements of a set grouped by the value of one field (or by the element), each
# group in the set's order: a loop whose filter picks elements by that value goes
# through its group alone.
def _grouped(elements, item):
    groups = {}
    for e in elements:
        k = e if item is None else e[item]
        if k in groups:
            groups[k].append(e)
        else:
            groups[k] = [e]
    return groups


# The largest |coefficient| of a row's terms, and 1 at least: the gap of a comparison
# over continuous values is a multiple of it, the same in each variable's own units.
def _row_scale(e):
    if not isinstance(e, gp.LinExpr):
        return 1.0
    coefs = {}
    for i in range(e.size()):
        v = e.getVar(i)
        coefs[v] = coefs.get(v, 0.0) + e.getCoeff(i)
    return max([1.0] + [abs(a) for a in coefs.values()])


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


# The rows of the exact program in the members of scipy's CSR matrix that
# exact_model.exact_rows reads, over the lists the compiler hands over: a gurobipy script
# carries no scipy.
class _Rows:
    def __init__(self, width, indptr, indices, data):
        self.shape, self.indptr, self.indices, self.data = (len(indptr) - 1, width), indptr, indices, data
    def tocsr(self):
        return self


# The exact program's input in the members of highs.Problem that its exact functions read.
class _Program:
    def __init__(self, program):
        width = len(program['c'])
        ub, eq = (None if r is None else _Rows(width, *r) for r in (program['ub'], program['eq']))
        self.c, self.facts = program['c'], program['facts']
        self.lp = (self.c, ub, program['b_ub'], eq, program['b_eq'], program['bounds'], program['integrality'])


# An answer in the members of linprog's result that the exact functions set and read, none yet.
class _Answer:
    def __init__(self):
        self.x, self.fun, self.status, self.success, self.message, self.nit = None, None, 4, False, '', 0


# Gurobi's point of the handed program `p` (its rows as HiGHS would solve them) as an _Answer
# for the exact program to start from, as the HiGHS script's starts from HiGHS's: status 0
# with x where Gurobi found a point within the budget's floor and by `end`, else none. Only its
# integer columns are read (the exact program fixes them and solves the rest exactly), so
# Gurobi's tolerances decide nothing here.
def _program_point(p, end):
    c, ub, b_ub, eq, b_eq, bounds, integrality = p.lp
    found = _Answer()
    solver = gp.Model()
    try:
        solver.Params.OutputFlag = 0
        solver.Params.TimeLimit = max(0.0, min(budget(0.0), end - time.time()))
        lo = [-GRB.INFINITY if a is None else a for a, _ in bounds]
        hi = [GRB.INFINITY if b is None else b for _, b in bounds]
        kinds = [GRB.INTEGER if k else GRB.CONTINUOUS for k in integrality]
        x = solver.addVars(len(c), lb=lo, ub=hi, vtype=kinds)
        solver.setObjective(gp.LinExpr([float(a) for a in c], [x[j] for j in range(len(c))]))
        for A, b, sense in ((ub, b_ub, GRB.LESS_EQUAL), (eq, b_eq, GRB.EQUAL)):
            for i in range(0 if A is None else A.shape[0]):
                on = range(A.indptr[i], A.indptr[i + 1])
                solver.addLConstr(gp.LinExpr([A.data[k] for k in on], [x[A.indices[k]] for k in on]), sense, b[i])
        solver.optimize()
        if solver.SolCount:
            found.status, found.x = 0, [x[j].X for j in range(len(c))]
    except gp.GurobiError:
        pass
    finally:
        solver.dispose()
    return found


# The script's solve where the rule of doubles flags rows and the compiler hands over the exact
# program of the model (facts['program']: the sparse back end's lowering of the same model and
# data, its rows, sides, bounds, integrality and facts, `handed`), in place of _solve_checked:
# the HiGHS script's exact program over the very same rows (exact_model.exact_answer, then its
# stand-ins' check), in the HiGHS script's order and by its deadlines: from no point first
# (contract.first_try), then, where that does not decide, from Gurobi's point of the handed
# rows (_program_point, as the HiGHS script's from HiGHS's), until the one deadline after that
# first answer (contract.added_deadline), all of it by the HiGHS script's time limit for those
# rows (highs.time_limit: TOL['limit_floor'], or TOL['limit_per_entry'] times their entries),
# which ends its exact program too: without it, a model whose exact program decides in 8 s on
# a quiet machine (doubles 1200159) was answered here under load, and "not proven" with the
# rule's text by the HiGHS script; a big-M value from 1e15 on leaves the exact program alone,
# as HiGHS refuses the rows then. Gurobi's rows of the model have lost the gaps (a far strict
# gap, or a big-M value at which doubles lie further apart than the tolerance), so it is not
# asked; _solve_checked makes its checks of the numbers Gurobi reads first, and
# answers with facts['exact'] where none of them does. The optimum's value (its objective's
# scale, sense and constant restored), the point of the model's own variables (the first
# facts['own'] of model.getVars(), which lead the program's columns in the same order: the
# compiler hands a program over only where both back ends count them alike) under
# gurobipy's names, and the time taken become model._exact; where the exact program does not
# decide within the budget, the answer is "not proven" with the rule's text, as the HiGHS
# script's is. The stand-ins' check is the HiGHS script's too, its ray beside the rows they
# keep included.
def _exact_checked(model, facts):
    start = time.time()
    status, note = _solve_checked(model, facts)
    if status is not None or note != facts['exact']:
        return status, note
    program = facts['program']
    p, handed = _Program(program), program['facts']
    rule = handed['doubles']
    reason = rule['exact']['reason']
    e = rule.get('scale', 0)
    if e:
        p.c = [math.ldexp(float(a), e) for a in p.c]
        p.lp = (p.c,) + p.lp[1:]
    far = 'far' in rule
    entries = sum(len(rows[2]) for rows in (program['ub'], program['eq']) if rows is not None)
    end = start + max(TOL['limit_floor'], TOL['limit_per_entry'] * entries)
    res = exact_answer(p, _Answer(), min(first_try(start, far), end))
    until = min(added_deadline(start, time.time()), end)
    if res is None and not far:
        point = _program_point(p, end)
        until = min(added_deadline(start, time.time()), end)
        res = exact_answer(p, point, until)
    if res is None:
        return None, reason
    if 'stand_ins' in handed:
        res = exact_stand_in_check(p, res, until)
    if res.status == 2:
        return GRB.INFEASIBLE, None
    if res.status == 3:
        return GRB.UNBOUNDED, None
    if res.status != 0:
        return None, res.message
    own = model.getVars()[:facts['own']]
    value = math.ldexp(float(res.fun), -e)
    objective = program['offset'] + (-value if program['sense'] == 'maximize' else value)
    point = [(v.VarName, float(x)) for v, x in zip(own, res.x)]
    # an optimum the exact program gave shows its whole values past the doubles as they are
    noted = exact_optimum(res)
    if noted is not None:
        fun = noted[0] / 2 ** e
        objective = shown_number(model_number(program['offset']) + (-fun if program['sense'] == 'maximize' else fun), objective)
        point = [(name, shown_number(v, x)) for (name, x), v in zip(point, noted[1])]
    model._exact = (objective, point, time.time() - start)
    return GRB.OPTIMAL, None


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
