// The script's solve: the function `_solve_checked`, written beside `_safe_get` at the top of
// every script and inlined from the runtime's source (pemrix/_proof/gurobi.py, whose module
// text gives the reasons of its settings and margins), solves the model and proves the answer
// before the result dictionary reports it. The solve section calls it with the count of the model's
// own variables, which lead model.getVars() (None where a subclass writes variables of its own),
// and whether Gurobi's tightest tolerances keep every gap of the model's rows (no big-M value
// beyond them).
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
#include "_shared/runtime_text.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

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
    runtime::each_line(runtime::definition("gurobi", "_CheckedModel"),
                       [&](std::string_view line) { _add_code_line(line); });
    _add_code_line("");
}

// The contract's record and the point check, which _solve_checked reads, then the function.
void GurobiCodeGenerator::append_solve_function() {
    constexpr std::pair<std::string_view, std::string_view> kUsed[] = {
        {"contract", "TOL"},          {"contract", "GUROBI_SETTINGS"},
        {"contract", "budget"},       {"contract", "MESSAGES"},
        {"point_check", "rows_miss"}, {"point_check", "bounds_miss"},
        {"gurobi", "_solve_checked"}};
    for (const auto &[module, name] : kUsed)
        runtime::each_line(runtime::definition(module, name),
                           [&](std::string_view line) { _add_code_line(line); });
    _add_code_line("");
}

} // namespace pemrix::script
