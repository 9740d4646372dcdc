// The script's solve: the function `_solve_checked`, written beside `_safe_get` at the top of
// every script, solves the model and proves the answer before the result dictionary reports
// it. The solve section calls it with the count of the model's own variables, which lead
// model.getVars() (None where a subclass writes variables of its own), and whether Gurobi's
// tightest tolerances keep every gap of the model's rows (no big-M value beyond them).
//
// Gurobi's tolerances let an integer variable lie up to IntFeasTol (1e-5) from a whole number
// and a row miss by FeasibilityTol (1e-6). Beside a strict comparison whose gap is 1e-5, that
// is enough to decide a comparison, a disequality or an implication of the model the wrong
// way, and the optimum then lies off by whole units. A node whose relaxation has no bound
// (an open variable that only indicator constraints hold) leaves Gurobi's search without
// proof: it reported optima of unbounded models and searched for minutes. So the script
//
// - answers with the note of the model class (append_model_class) where a number of the
//   model is one Gurobi reads as infinite, or a side where it binds reaches 1e30, likewise
//   for an objective coefficient Gurobi reads as infinite and a row's coefficient from 1e30
//   on, where Gurobi's tolerances decide the row;
// - reports "unbounded", and an optimum whose point breaks a side Gurobi dropped (an upper
//   side from 1e20 on, which the model class keeps), as not proven;
// - solves every MIP without dual reductions: with them, Gurobi's presolve answered optima
//   for unbounded models (a plain MIP among them), an optimum worse than the true one, and
//   searched one small model for minutes (bench/README.md, the gurobipy section);
// - checks the point of every optimum of a model with integer variables, the integer
//   variables rounded, against every row, indicator constraint, quadratic row and bound,
//   within the tolerance both scripts share (model::kPointTol, far below any gap), and where
//   one misses solves again: first with the integer variables fixed at their rounded values
//   (kept only where the objective stays within Gurobi's own MIP gap of the first solve's
//   bound, so no worse point becomes the optimum); else that assignment is left out (one
//   integer variable off its value, through indicator constraints where it lies inside its
//   bounds) and the model solved again for a point better than the best one that holds, under
//   the tight settings where those keep every gap (beside a big-M value beyond them, that
//   solve answered optima far worse than the true one), until none is left; the checks'
//   time running out first is an error;
// - confirms "unbounded" and "infeasible or unbounded" by a solve without the objective: a
//   point that holds (proven as an optimum is) makes the model feasible, hence unbounded;
//   none makes it infeasible;
// - stops a search at its first node without a bound and solves the model again with every
//   open bound at a stand-in of 1e6, then 1e7: an optimum inside both, and the same, is the
//   optimum; one that reaches a stand-in is unbounded where the binary variables at its
//   values leave a model that Gurobi finds unbounded (no indicator left: its relaxation
//   decides), and otherwise an error naming the open variables;
// - gives every solve after the first a time limit: 10 s beyond twice the first solve's time
//   for all of them together.
//
// An LP is checked by Gurobi itself: no rounding, and no logical row without a binary.
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

// The settings of the second solve from scratch. Measured on random models with open
// variables under logical constraints (bench/bench_gurobi_check.py, its README section):
// IntFeasTol alone left points that miss a row by more than half the gap, and NumericFocus
// made small models search for minutes.
constexpr std::string_view kTightSettings =
    "[('IntegralityFocus', 1), ('IntFeasTol', 1e-09), ('FeasibilityTol', 1e-09)]";
// The settings of the solve around a point's rounded integers, all of them fixed: Gurobi holds an
// indicator constraint within its integrality tolerance even where its binary is fixed (x = 0
// answered as meeting x >= 1e-5 under FeasibilityTol 1e-9), so both tolerances go down.
constexpr std::string_view kMendSettings = "[('FeasibilityTol', 1e-09), ('IntFeasTol', 1e-09)]";
// The time of every solve after the first, together: this many seconds, plus this many times
// the first solve's own time.
constexpr std::string_view kCheckSeconds = "10.0";
constexpr std::string_view kCheckFactor = "2.0";
// Stand-ins for the open bounds of a model whose search met a node without a bound.
constexpr std::string_view kStandIns = "(1e6, 1e7)";
// How much better than an optimum found inside the stand-ins a point beyond them must be to
// count, relative to the optimum (at least 1): the margin of one optimum.
constexpr std::string_view kOptimumMargin = "1e-04";
// How much better than a MIP optimum a point with its integers must be to show that Gurobi's
// optimality tolerance decided it, relative to the optimum (at least 1): the size by which an
// answer is off at all; a point within the rows' tolerance of 1e-9 of a strict gap, beside a
// coefficient of 1e-3, is better by 1e-7 of an optimum of 1 (strict 50381). That point is solved
// under FeasibilityTol and IntFeasTol 1e-9 (Gurobi holds an indicator constraint within the
// latter even where its binary is fixed), and the MIP again under the tightest OptimalityTol.
constexpr std::string_view kSharpMargin = "1e-06";
constexpr std::string_view kSharpSettings = "[('OptimalityTol', 1e-09)]";

} // namespace

// The script's model: gp.Model, with the numbers Gurobi would read as infinite noted as they
// arrive. Gurobi keeps no trace of them (a side of 1e200 is stored as inf, a positive
// objective constant as 0), so the check is made on the expressions the script hands over.
// A row's side counts where Gurobi's reading changes what the row admits: a lower side of
// 1e100 or more, an upper side of -1e100 or less, either side of an equality; from 1e30 on
// (kGurobiLargest) such a side is noted too, as one Gurobi's tolerances decide. A side that
// only loosens its row Gurobi drops from 1e20 on, as a true infinity there: the row is kept
// in _dropped, and _solve_checked proves an answer only at a point that keeps it. A true
// infinity the wrong way makes the model infeasible, as the scan in _solve_checked answers.
// gurobipy hands a comparison's sides only as the members _lhs, _sense and _rhs of its
// temporary constraint: a version without them leaves the rows as Gurobi reads them.
void GurobiCodeGenerator::append_model_class() {
    using Indent = LineWriter::Indent;
    auto line = [&](const std::string &text) { _add_code_line(text); };
    const std::string tail = repr_str(std::string(kReadAsInfinite) + std::string(kRescaleHint));
    line("# The model: a side of a row or an objective's constant that Gurobi would read as");
    line("# infinite (from 1e+100 in absolute value on), where that changes the model, is noted");
    line("# here and reported by _solve_checked.");
    line("class " + std::string(kModelClass) + "(gp.Model):");
    {
        Indent body(out);
        line("_refused = None");
        line("@staticmethod");
        line("def _constant(e):");
        {
            Indent b(out);
            line("if isinstance(e, gp.QuadExpr):");
            {
                Indent c(out);
                line("e = e.getLinExpr()");
            }
            line("return e.getConstant() if isinstance(e, gp.LinExpr) else 0.0 if isinstance(e, "
                 "gp.Var) else e if isinstance(e, (int, float)) else math.nan");
        }
        // A row's side is refused from kGurobiLargest on, an objective constant only where
        // Gurobi reads it as infinite.
        line("def _note(self, head, v, row=False):");
        {
            Indent b(out);
            line("if self._refused is None and math.isfinite(v) and abs(v) >= GRB.INFINITY:");
            {
                Indent c(out);
                line("self._refused = head + repr(abs(v)) + " + tail);
            }
            line("elif self._refused is None and row and math.isfinite(v) and abs(v) >= " +
                 repr_float(kGurobiLargest) + ":");
            Indent c(out);
            line("self._refused = head + repr(abs(v)) + " +
                 repr_str(std::string(kBeyondGurobi) + std::string(kRowRescaleHint)));
        }
        // A side Gurobi drops (model::kDroppedSide) is kept with the row, and the binary and
        // value under which an indicator row holds, for _solve_checked to check the point. The
        // model's own list is made at the first such row and appended to: a tuple grown by +=
        // would copy itself once per row.
        line("_dropped = ()");
        line("def _row(self, lhs, s, rhs, on=None):");
        {
            Indent b(out);
            line("if s in ('<', '>', '='):");
            Indent c(out);
            line("side = self._constant(rhs) - self._constant(lhs)");
            line("if s == '=' or (side > 0) == (s == '>'):");
            {
                Indent d(out);
                line("self._note(" + repr_str(std::string(kRowHugeSide)) + ", side, True)");
            }
            line("elif math.isfinite(side) and abs(side) >= " + repr_float(model::kDroppedSide) +
                 ":");
            Indent d(out);
            line("if not self._dropped:");
            {
                Indent e(out);
                line("self._dropped = []");
            }
            line("self._dropped.append((lhs - rhs, s, abs(side), on))");
        }
        // gurobipy's temporary constraint holds its sides as these members only.
        line("@staticmethod");
        line("def _sides(t):");
        {
            Indent b(out);
            line("return getattr(t, '_lhs', None), getattr(t, '_sense', None), getattr(t, "
                 "'_rhs', None)");
        }
        line("def addConstr(self, constr, name=''):");
        {
            Indent b(out);
            line("self._row(*self._sides(constr))");
            line("return super().addConstr(constr, name)");
        }
        line("def addGenConstrIndicator(self, binvar, binval, lhs, sense=None, rhs=None, "
             "name=''):");
        {
            Indent b(out);
            line("self._row(*(self._sides(lhs) if sense is None else (lhs, sense, rhs)), "
                 "on=(binvar, binval))");
            line("return super().addGenConstrIndicator(binvar, binval, lhs, sense, rhs, name)");
        }
        line("def setObjective(self, expr, sense=None):");
        {
            Indent b(out);
            line("self._note(" + repr_str(std::string(kObjectiveHugeConstant)) +
                 ", self._constant(expr))");
            line("return super().setObjective(expr, sense)");
        }
    }
    line("");
}

void GurobiCodeGenerator::append_solve_function() {
    using Indent = LineWriter::Indent;
    auto line = [&](const std::string &text) { _add_code_line(text); };

    line("# Solves the model and proves the answer: (Gurobi status, None), or (None, the message)");
    line("# where no answer is proven. The point of an optimum is checked with its integer");
    line("# variables rounded; where it misses, and for an unbounded answer, the model is solved");
    line("# again within a time limit. A node without a bound stops the search: the open bounds");
    line("# get stand-ins. `settle`: Gurobi's tightest tolerances keep every gap of the rows.");
    line("def _solve_checked(model, own, settle):");
    {
        Indent body(out);
        line("import time");
        line("import numpy as np");
        for (const std::string &text : model::point_check_lines())
            line(text);
        line("class Unproven(Exception):");
        {
            Indent b(out);
            line("pass");
        }
        line("class Open(Exception):");
        {
            Indent b(out);
            line("pass");
        }
        line("open_node = [False]");
        line("def watch(m, where):");
        {
            Indent b(out);
            line("if where == GRB.Callback.MIPNODE and "
                 "m.cbGet(GRB.Callback.MIPNODE_STATUS) == GRB.UNBOUNDED:");
            Indent c(out);
            line("open_node[0] = True");
            line("m.terminate()");
        }
        line("def solve(params=(), watched=True):");
        {
            Indent b(out);
            line("params = list(params) + ([('DualReductions', 0)] if model.IsMIP else [])");
            line("saved = [(k, model.getParamInfo(k)[2]) for k, _ in params]");
            line("for k, v in params:");
            {
                Indent c(out);
                line("model.setParam(k, v)");
            }
            line("open_node[0] = False");
            line("try:");
            {
                Indent c(out);
                line("model.optimize(watch if watched and (model.NumGenConstrs or model.NumSOS) "
                     "else None)");
            }
            line("finally:");
            {
                Indent c(out);
                line("for k, v in saved:");
                Indent d(out);
                line("model.setParam(k, v)");
            }
            line("return model.status");
        }
        line("if getattr(model, '_refused', None) is not None:");
        {
            Indent b(out);
            line("return None, model._refused");
        }
        line("model.update()");
        line("vs = model.getVars()");
        // The model's own rows and general constraints lead those the checks add.
        line("rows0, general0 = model.NumConstrs, model.NumGenConstrs");
        // gurobipy refuses an infinite coefficient: one Gurobi holds as infinite was finite.
        line("if not np.isfinite(np.array(model.getAttr('Obj', vs), dtype=float)).all():");
        {
            Indent b(out);
            line("return None, " +
                 repr_str(std::string(kObjectiveHugeCoefficient) + std::string(kRescaleHint)));
        }
        // A row whose constant side is infinite the wrong way (>= +inf, <= -inf, == +-inf),
        // or a bound that is (a lower one at +inf, an upper one at -inf), holds for no finite
        // point; Gurobi answers it with an optimum at infinity. A side that always holds
        // (<= +inf) Gurobi drops itself.
        line("cs, qs = model.getConstrs(), model.getQConstrs()");
        // A coefficient of a row that Gurobi's tolerances would decide.
        line("if cs and float(np.max(np.abs(model.getA().data), initial=0.0)) >= " +
             repr_float(kGurobiLargest) + ":");
        {
            Indent b(out);
            line("return None, " +
                 repr_str(std::string(kHugeCoefficient) + std::string(kRowRescaleHint)));
        }
        line("senses = np.array(model.getAttr('Sense', cs) + model.getAttr('QCSense', qs) + "
             "['>'] * len(vs) + ['<'] * len(vs), dtype='U1')");
        line("sides = np.array(model.getAttr('RHS', cs) + model.getAttr('QCRHS', qs) + "
             "model.getAttr('LB', vs) + model.getAttr('UB', vs), dtype=float)");
        line("if np.any(np.where(senses == '>', sides, np.where(senses == '<', -sides, "
             "np.abs(sides))) >= GRB.INFINITY):");
        {
            Indent b(out);
            line("return GRB.INFEASIBLE, None");
        }
        // An optimum is reported only at a point of finite numbers. Where Gurobi dropped a
        // side, it solved the model without it: its optimum stands where the point keeps
        // every such side (a relative 1e-9), its "unbounded" never.
        line("dropped = getattr(model, '_dropped', ())");
        line("def broken(e, s, side, on):");
        {
            Indent b(out);
            line("if on is not None and round(on[0].X) != on[1]:");
            {
                Indent c(out);
                line("return False");
            }
            line("v = e.X if isinstance(e, gp.Var) else e.getValue()");
            line("return v > 1e-09 * side if s == '<' else v < -1e-09 * side");
        }
        line("def settled(st):");
        {
            Indent b(out);
            line("if st == GRB.OPTIMAL and not np.isfinite(np.array(model.getAttr('X', vs) + "
                 "[model.ObjVal], dtype=float)).all():");
            {
                Indent c(out);
                line("return None, " + repr_str(std::string(kInfinitePoint)));
            }
            line("if dropped and st in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):");
            {
                Indent c(out);
                line("return None, " + repr_str(model::dropped_side_text("Gurobi", true)));
            }
            line("if dropped and st == GRB.OPTIMAL and any(broken(*d) for d in dropped):");
            {
                Indent c(out);
                line("return None, " + repr_str(model::dropped_side_text("Gurobi", false)));
            }
            line("return st, None");
        }
        line("status = solve()");
        line("if not open_node[0] and (status == GRB.OPTIMAL and not model.IsMIP or status not in "
             "(GRB.OPTIMAL, GRB.INF_OR_UNBD, GRB.UNBOUNDED)):");
        {
            Indent b(out);
            line("return settled(status)");
        }
        line("deadline = time.time() + " + std::string(kCheckSeconds) + " + " +
             std::string(kCheckFactor) + " * model.Runtime");
        line("kinds = model.getAttr('VType', vs)");
        line("whole = np.array([k in (GRB.BINARY, GRB.INTEGER) for k in kinds], dtype=bool)");
        line("lb0, ub0 = model.getAttr('LB', vs), model.getAttr('UB', vs)");
        line("def not_proven(st):");
        {
            Indent b(out);
            line("return Unproven(" + repr_str(std::string(kNotProvenHead)) + " + str(st) + " +
                 repr_str(std::string(kNotProvenTail)) + ")");
        }
        line("def again(params=(), watched=True):");
        {
            Indent b(out);
            line("left = deadline - time.time()");
            line("if left <= 0:");
            {
                Indent c(out);
                line("raise not_proven(GRB.TIME_LIMIT)");
            }
            line("model.reset()");
            line("st = solve([('TimeLimit', min(left, model.Params.TimeLimit))] + list(params), "
                 "watched)");
            line("if open_node[0]:");
            {
                Indent c(out);
                line("raise Open()");
            }
            line("return st");
        }
        line("def bounds(lb, ub):");
        {
            Indent b(out);
            line("model.setAttr('LB', vs, lb)");
            line("model.setAttr('UB', vs, ub)");
        }
        // Whether the point, integer variables rounded, meets every row, indicator constraint
        // whose binary is on, quadratic row and bound within the point tolerance
        // (model::point_check_lines): rows and indicator constraints as sparse rows, a
        // quadratic row summed in exact fractions.
        line("def holds(x=None):");
        {
            Indent b(out);
            line("x = np.array(model.getAttr('X', vs) if x is None else x, dtype=float)");
            line("x = np.where(whole, np.round(x), x)");
            line("if bounds_miss(x, np.array(model.getAttr('LB', vs), dtype=float), "
                 "np.array(model.getAttr('UB', vs), dtype=float)):");
            {
                Indent c(out);
                line("return False");
            }
            line("def signs(s):");
            {
                Indent c(out);
                line("return np.where(np.asarray(s) == '<', 1.0, np.where(np.asarray(s) == '>', "
                     "-1.0, 0.0))");
            }
            line("cs = model.getConstrs()[:rows0]");
            line("if cs and rows_miss(model.getA().tocsr()[:rows0, :len(vs)], "
                 "model.getAttr('RHS', cs), signs(model.getAttr('Sense', cs)), x, whole):");
            {
                Indent c(out);
                line("return False");
            }
            line("on = []");
            line("for g in model.getGenConstrs()[:general0]:");
            {
                Indent c(out);
                line("if g.GenConstrType == GRB.GENCONSTR_INDICATOR:");
                Indent d(out);
                line("b, v, e, s, r = model.getGenConstrIndicator(g)");
                line("if x[b.index] == v:");
                Indent f(out);
                line("on.append((e, s, r))");
            }
            line("if on:");
            {
                Indent c(out);
                line("from scipy.sparse import csr_matrix");
                line("cells = [(i, e.getVar(k).index, e.getCoeff(k)) for i, (e, _, _) in "
                     "enumerate(on) for k in range(e.size())]");
                line("A = csr_matrix(([v for _, _, v in cells], ([i for i, _, _ in cells], "
                     "[j for _, j, _ in cells])), shape=(len(on), len(vs)))");
                line("if rows_miss(A, [r - e.getConstant() for e, _, r in on], signs([s for _, s, "
                     "_ in on]), x, whole):");
                Indent d(out);
                line("return False");
            }
            line("for q in model.getQConstrs():");
            {
                Indent c(out);
                line("e = model.getQCRow(q)");
                line("le = e.getLinExpr()");
                line("terms = [(le.getCoeff(i), (le.getVar(i),)) for i in range(le.size())] + "
                     "[(e.getCoeff(i), (e.getVar1(i), e.getVar2(i))) for i in range(e.size())]");
                line("value = Fraction(le.getConstant()) + sum(Fraction(k) * "
                     "np.prod([Fraction(x[v.index]) for v in p]) for k, p in terms)");
                line("miss = value - Fraction(q.QCRHS)");
                line("miss = miss if q.QCSense == '<' else -miss if q.QCSense == '>' else "
                     "abs(miss)");
                line("size = sum(abs(k * np.prod([x[v.index] for v in p])) for k, p in terms) + "
                     "abs(q.QCRHS)");
                line("if miss > " + repr_float(model::kPointTol) + " * max(1.0, size * " +
                     repr_float(1.0 / model::kPointTolSize) + "):");
                Indent d(out);
                line("return False");
            }
            line("return True");
        }
        // Unbounded, or infeasible or unbounded: a point of the model makes it unbounded.
        line("def feasible():");
        {
            Indent b(out);
            line("objective = model.getObjective()");
            line("model.setObjective(gp.LinExpr())");
            line("try:");
            {
                Indent c(out);
                line("st = again()");
                line("if st == GRB.OPTIMAL:");
                {
                    Indent d(out);
                    line("st = hold(lb0, ub0)");
                }
                line("if st == GRB.INFEASIBLE:");
                {
                    Indent d(out);
                    line("return GRB.INFEASIBLE");
                }
                line("if st != GRB.OPTIMAL:");
                {
                    Indent d(out);
                    line("raise not_proven(st)");
                }
                line("return GRB.UNBOUNDED");
            }
            line("finally:");
            {
                Indent c(out);
                line("model.setObjective(objective)");
            }
        }
        // The bounds lb, ub with the integer variables at x's rounded values.
        line("def fixed(x, lb, ub):");
        {
            Indent b(out);
            line("bounds([round(v) if w else l for v, w, l in zip(x, whole, lb)], "
                 "[round(v) if w else u for v, w, u in zip(x, whole, ub)])");
        }
        // The constraints, and variables, that leave out the assignment of x's integer
        // variables: one of them moves off its value, inward from a side of its bounds, or
        // below or above it through a binary variable of its own.
        line("def leave_out(x, lb, ub):");
        {
            Indent b(out);
            line("terms, added = [], []");
            line("for v, val, w, l, u in zip(vs, x, whole, lb, ub):");
            {
                Indent c(out);
                line("k = round(val)");
                line("l, u = math.ceil(l) if math.isfinite(l) else l, math.floor(u) if "
                     "math.isfinite(u) else u");
                line("if not w or l == u:");
                {
                    Indent d(out);
                    line("continue");
                }
                line("if k == l:");
                {
                    Indent d(out);
                    line("terms.append(v - l)");
                }
                line("elif k == u:");
                {
                    Indent d(out);
                    line("terms.append(u - v)");
                }
                line("else:");
                Indent d(out);
                line("below, above = model.addVar(vtype=GRB.BINARY), "
                     "model.addVar(vtype=GRB.BINARY)");
                line("added += [below, above, model.addGenConstrIndicator(below, 1, v <= k - 1), "
                     "model.addGenConstrIndicator(above, 1, v >= k + 1)]");
                line("terms += [below, above]");
            }
            line("return added + [model.addConstr(gp.quicksum(terms) >= 1)]");
        }
        // The optimum found within the bounds lb, ub (without an objective: a point). Its point
        // holds, or the continuous variables solved again around its rounded integers give one
        // as good (within Gurobi's own MIP gap of the first solve's bound). Else that
        // assignment is left out and the model solved again for a point better than the best
        // one that holds (under the tight settings where those keep every gap), until none is
        // left; the best one is then solved again, the model as it was.
        line("missed = " + repr_str(model::point_not_proven_text(false)));
        line("def hold(lb, ub):");
        {
            Indent b(out);
            line("if holds():");
            {
                Indent c(out);
                line("return GRB.OPTIMAL");
            }
            line("objective, sense, bound = model.getObjective(), model.ModelSense, "
                 "model.ObjBound");
            line("added, best, tried, ray = [], None, set(), False");
            line("try:");
            {
                Indent c(out);
                line("while True:");
                Indent d(out);
                line("x = model.getAttr('X', vs)");
                line("key = tuple(round(v) for v, w in zip(x, whole) if w)");
                line("if key in tried:");
                {
                    Indent f(out);
                    line("raise Unproven(missed)");
                }
                line("tried.add(key)");
                line("fixed(x, lb, ub)");
                line("st = again(" + std::string(kMendSettings) + ")");
                line("if st == GRB.OPTIMAL:");
                {
                    Indent f(out);
                    line("if not holds():");
                    {
                        Indent g(out);
                        line("raise Unproven(missed)");
                    }
                    line("if best is None or sense * model.ObjVal < sense * best[0]:");
                    {
                        Indent g(out);
                        line("best = (model.ObjVal, x)");
                    }
                    line("if abs(model.ObjVal - bound) <= max(model.Params.MIPGapAbs, "
                         "model.Params.MIPGap * abs(model.ObjVal)):");
                    Indent g(out);
                    line("if not added:");
                    {
                        Indent h(out);
                        line("return GRB.OPTIMAL");
                    }
                    line("break");
                }
                line("elif st != GRB.INFEASIBLE:");
                {
                    Indent f(out);
                    line("raise not_proven(st)");
                }
                line("bounds(lb, ub)");
                line("added += leave_out(x, lb, ub)");
                line("if best is not None:");
                {
                    Indent f(out);
                    line("if not isinstance(objective, gp.LinExpr):");
                    {
                        Indent g(out);
                        line("raise Unproven(missed)");
                    }
                    line("added.append(model.addConstr(sense * objective <= sense * best[0] - "
                         "max(model.Params.MIPGapAbs, model.Params.MIPGap * abs(best[0]))))");
                }
                line("st = again(" + std::string(kTightSettings) + " if settle else ())");
                line("if st in (GRB.INF_OR_UNBD, GRB.UNBOUNDED):");
                {
                    Indent f(out);
                    line("ray = True");
                    line("break");
                }
                line("if st == GRB.INFEASIBLE:");
                {
                    Indent f(out);
                    line("break");
                }
                line("if st != GRB.OPTIMAL:");
                {
                    Indent f(out);
                    line("raise not_proven(st)");
                }
                line("if holds():");
                {
                    Indent f(out);
                    line("best = (model.ObjVal, model.getAttr('X', vs))");
                    line("break");
                }
                line("bound = model.ObjBound");
            }
            line("finally:");
            {
                Indent c(out);
                line("if added:");
                Indent d(out);
                line("model.remove(added)");
                line("bounds(lb, ub)");
            }
            line("if ray:");
            {
                Indent c(out);
                line("return feasible()");
            }
            line("if best is None:");
            {
                Indent c(out);
                line("return GRB.INFEASIBLE");
            }
            line("fixed(best[1], lb, ub)");
            line("if again(" + std::string(kMendSettings) + ") != GRB.OPTIMAL or not holds():");
            {
                Indent c(out);
                line("raise Unproven(missed)");
            }
            line("return GRB.OPTIMAL");
        }
        // The bounds each variable has: its own, or those of a row over it alone (a declared
        // range is written as two such rows).
        line("def held():");
        {
            Indent b(out);
            line("lo, hi = list(lb0), list(ub0)");
            line("cs = model.getConstrs()");
            line("if not cs:");
            {
                Indent c(out);
                line("return lo, hi");
            }
            line("a = model.getA().tocsr()");
            line("rhs, sense = model.getAttr('RHS', cs), model.getAttr('Sense', cs)");
            line("for i in np.flatnonzero(np.diff(a.indptr) == 1):");
            {
                Indent c(out);
                line("j, w = a.indices[a.indptr[i]], a.data[a.indptr[i]]");
                line("if sense[i] == '=' or (sense[i] == '<') == (w > 0):");
                {
                    Indent d(out);
                    line("hi[j] = min(hi[j], rhs[i] / w)");
                }
                line("if sense[i] == '=' or (sense[i] == '>') == (w > 0):");
                {
                    Indent d(out);
                    line("lo[j] = max(lo[j], rhs[i] / w)");
                }
            }
            line("return lo, hi");
        }
        // The error of an answer that rests on stand-ins: the model's open variables (those
        // without a bound of their own or a row's), those in indicator constraints where there
        // are any.
        line("def rests():");
        {
            Indent b(out);
            line("logic = set()");
            line("for g in model.getGenConstrs():");
            {
                Indent c(out);
                line("if g.GenConstrType == GRB.GENCONSTR_INDICATOR:");
                Indent d(out);
                line("e = model.getGenConstrIndicator(g)[2]");
                line("logic.update(e.getVar(i).index for i in range(e.size()))");
            }
            line("lo, hi = held()");
            line("opened = [v for v in vs[:own] if lo[v.index] <= -GRB.INFINITY or "
                 "hi[v.index] >= GRB.INFINITY] or [v for v in vs[:own] if "
                 "lb0[v.index] <= -GRB.INFINITY or ub0[v.index] >= GRB.INFINITY]");
            line("named = [v.VarName for v in opened if v.index in logic] or "
                 "[v.VarName for v in opened]");
            line("return Unproven(" + repr_str(std::string(kOpenHead)) +
                 " + ', '.join(repr(n) for n in named) + " + repr_str(std::string(kOpenTail)) +
                 ")");
        }
        // With the binary variables at the point's values no indicator constraint is left,
        // and Gurobi's relaxation decides: unbounded (or infeasible or unbounded, where the
        // point is feasible) makes the model unbounded.
        line("def unbounded_from(x):");
        {
            Indent b(out);
            line("if any(g.GenConstrType != GRB.GENCONSTR_INDICATOR for g in "
                 "model.getGenConstrs()):");
            {
                Indent c(out);
                line("return False");
            }
            line("bounds([round(v) if k == GRB.BINARY else l for v, k, l in zip(x, kinds, lb0)], "
                 "[round(v) if k == GRB.BINARY else u for v, k, u in zip(x, kinds, ub0)])");
            line("try:");
            {
                Indent c(out);
                line("return again(watched=False) in (GRB.UNBOUNDED, GRB.INF_OR_UNBD)");
            }
            line("finally:");
            {
                Indent c(out);
                line("bounds(lb0, ub0)");
            }
        }
        // A point within lb..ub better than f by margin times max(1, |f|), solved on a copy
        // with nothing to minimise (no relaxation is then unbounded), so that the model keeps
        // the point it reports: Gurobi's status and the point, or None.
        line("def better(f, lb, ub, margin, settings=()):");
        {
            Indent b(out);
            line("left = deadline - time.time()");
            line("if left <= 0:");
            {
                Indent c(out);
                line("raise not_proven(GRB.TIME_LIMIT)");
            }
            line("p = model.copy()");
            line("try:");
            {
                Indent c(out);
                line("ps = p.getVars()");
                line("p.setAttr('LB', ps, lb)");
                line("p.setAttr('UB', ps, ub)");
                line("p.addConstr(p.ModelSense * p.getObjective() <= p.ModelSense * f - margin * "
                     "max(1.0, abs(f)))");
                line("p.setObjective(gp.LinExpr())");
                line("for k, v in settings:");
                {
                    Indent d(out);
                    line("p.setParam(k, v)");
                }
                line("p.Params.TimeLimit = min(left, model.Params.TimeLimit)");
                line("p.optimize()");
                // With nothing to minimise no relaxation is unbounded: "infeasible or
                // unbounded", which Gurobi's dual reductions may answer, is infeasible.
                line("st = GRB.INFEASIBLE if p.Status == GRB.INF_OR_UNBD else p.Status");
                line("return st, p.getAttr('X', ps) if p.SolCount else None");
            }
            line("finally:");
            {
                Indent c(out);
                line("p.dispose()");
            }
        }
        // The boxes cut off what lies beyond them, and no size of box proves more than
        // itself: a model whose better points begin at 1e11, or lie along a ray of small
        // weight in the objective, answers alike under both. The optimum f of the boxes
        // stands where the model without them has no point better by the margin of one
        // optimum. A point that beats f has binaries that decide: unbounded where the rows
        // left under them are, else an error.
        line("def beyond(f):");
        {
            Indent b(out);
            line("if not isinstance(model.getObjective(), gp.LinExpr):");
            {
                Indent c(out);
                line("raise rests()");
            }
            line("st, y = better(f, lb0, ub0, " + std::string(kOptimumMargin) + ")");
            line("if st == GRB.INFEASIBLE:");
            {
                Indent c(out);
                line("return GRB.OPTIMAL");
            }
            line("if y is None:");
            {
                Indent c(out);
                line("raise not_proven(st)");
            }
            line("if unbounded_from(y):");
            {
                Indent c(out);
                line("return GRB.UNBOUNDED");
            }
            line("raise rests()");
        }
        // Gurobi's simplex takes a reduced cost within OptimalityTol (1e-6) as none: beside a
        // column that can move by 2e14, or a weight of 1e-4 in the objective, the tolerance
        // alone decides an optimum, whole units off (235095465.192 for -1000, found without
        // dual reductions). A MIP optimum stands where the rows with its integers fixed and
        // its objective a row that asks for better, nothing to minimise, have no point; else
        // the MIP is solved again under the tightest OptimalityTol and checked so once more.
        line("def improvable():");
        {
            Indent b(out);
            line("f, x = model.ObjVal, model.getAttr('X', vs)");
            line("st, y = better(f, [round(v) if w else l for v, w, l in zip(x, whole, lb0)], "
                 "[round(v) if w else u for v, w, u in zip(x, whole, ub0)], " +
                 std::string(kSharpMargin) + ", " + std::string(kMendSettings) + ")");
            line("if st not in (GRB.OPTIMAL, GRB.INFEASIBLE):");
            {
                Indent c(out);
                line("raise not_proven(st)");
            }
            // The better point counts where it meets the model's rows and beats the optimum
            // by the margin in the model's own terms, not within Gurobi's tolerances (a row
            // x >= 1e29 met at 1e29 - 1e22).
            line("if y is None or not holds(y):");
            {
                Indent c(out);
                line("return False");
            }
            line("o = model.getObjective()");
            line("value = o.getConstant() + sum(o.getCoeff(i) * y[o.getVar(i).index] for i in "
                 "range(o.size()))");
            // (the row asks for the margin, met within 1e-9: half of it counts)
            line("return model.ModelSense * (value - f) < -0.5 * " + std::string(kSharpMargin) +
                 " * max(1.0, abs(f))");
        }
        line("def sharp(st):");
        {
            Indent b(out);
            // With every column integral nothing is left to a tolerance of the simplex.
            line("if st != GRB.OPTIMAL or not model.IsMIP or whole.all() or not "
                 "isinstance(model.getObjective(), gp.LinExpr) or not improvable():");
            {
                Indent c(out);
                line("return st");
            }
            line("st = again(" + std::string(kSharpSettings) + ")");
            line("if st == GRB.OPTIMAL:");
            {
                Indent c(out);
                line("st = hold(lb0, ub0)");
            }
            line("if st != GRB.OPTIMAL:");
            {
                Indent c(out);
                line("raise not_proven(st)");
            }
            line("if improvable():");
            {
                Indent c(out);
                line("raise Unproven(" + repr_str(std::string(kToleranceDecided)) + ")");
            }
            line("return st");
        }
        line("def boxed():");
        {
            Indent b(out);
            line("for side in " + std::string(kStandIns) + ":");
            {
                Indent c(out);
                line("lb = [max(l, -side) for l in lb0]");
                line("ub = [min(u, side) for u in ub0]");
                line("bounds(lb, ub)");
                line("try:");
                {
                    Indent d(out);
                    line("st = again()");
                    line("if st == GRB.OPTIMAL:");
                    Indent f(out);
                    line("st = hold(lb, ub)");
                }
                line("except Open:");
                {
                    Indent d(out);
                    line("raise rests()");
                }
                line("if st != GRB.OPTIMAL:");
                {
                    Indent d(out);
                    line("raise rests()");
                }
                line("x = model.getAttr('X', vs)");
                line("if any((l <= -GRB.INFINITY and v <= -side * (1 - 1e-06)) or "
                     "(u >= GRB.INFINITY and v >= side * (1 - 1e-06)) for v, l, u in "
                     "zip(x, lb0, ub0)):");
                {
                    Indent d(out);
                    line("if unbounded_from(x):");
                    {
                        Indent f(out);
                        line("return GRB.UNBOUNDED");
                    }
                    line("raise rests()");
                }
            }
            line("return beyond(model.ObjVal)");
        }
        line("try:");
        {
            Indent b(out);
            line("try:");
            {
                Indent c(out);
                line("if open_node[0]:");
                {
                    Indent d(out);
                    line("raise Open()");
                }
                line("if status in (GRB.INF_OR_UNBD, GRB.UNBOUNDED):");
                {
                    Indent d(out);
                    line("return settled(feasible())");
                }
                line("return settled(sharp(hold(lb0, ub0)))");
            }
            line("except Open:");
            {
                Indent c(out);
                line("bounds(lb0, ub0)");
                line("return settled(boxed())");
            }
        }
        line("except Unproven as e:");
        {
            Indent b(out);
            line("return None, str(e)");
        }
    }
    line("");
}

} // namespace pemrix::script
