// The gurobipy script's runtime: the model class `_CheckedModel` and the function
// `_solve_checked`, written beside `_safe_get` at the top of every script, inlined verbatim from
// the runtime's source (pemrix/_proof/gurobi.py, whose module text says what they prove and
// why), after the contract's record and the point check they read. The solve section calls
// `_solve_checked` with the count of the model's own variables, which lead model.getVars()
// (None where a subclass writes variables of its own), and whether Gurobi's tightest
// tolerances keep every gap of the model's rows (no big-M value beyond them).
#include "_shared/runtime_text.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

void GurobiCodeGenerator::append_model_class() {
    runtime::each_line(runtime::definition("gurobi", "_CheckedModel"),
                       [&](std::string_view line) { _add_code_line(line); });
    _add_code_line("");
}

// The contract's record and the point check, which the solve reads, then the solve's
// functions: every definition of gurobi.py but the three the script writes elsewhere.
void GurobiCodeGenerator::append_solve_function() {
    constexpr std::pair<std::string_view, std::string_view> kUsed[] = {
        {"contract", "TOL"},      {"contract", "GUROBI_SETTINGS"}, {"contract", "budget"},
        {"contract", "MESSAGES"}, {"point_check", "rows_miss"},    {"point_check", "bounds_miss"}};
    for (const auto &[module, name] : kUsed)
        runtime::each_line(runtime::definition(module, name),
                           [&](std::string_view line) { _add_code_line(line); });
    for (const runtime::Definition &d : runtime::definitions())
        if (d.module == "gurobi" && d.name != "_safe_get" && d.name != kRowScaleFunction &&
            d.name != kModelClass)
            runtime::each_line(d.text, [&](std::string_view line) { _add_code_line(line); });
    _add_code_line("");
}

} // namespace pemrix::script
