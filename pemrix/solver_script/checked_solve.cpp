// The gurobipy script's runtime, inlined verbatim from its source (pemrix/_proof/gurobi.py,
// whose module text says what it proves and why): the model class `_CheckedModel` at the top
// of the script, beside `_safe_get`, and before the solve call the definitions that
// `_solve_checked` reaches given the facts the script hands it, which the compiler reads off
// the script's own lines once the model is written. A plain LP carries the solve and the
// reading of its status; a MIP the point check and what its failure needs; logical
// constraints the proofs that Gurobi's search without a bound needs. The facts also hold the
// count of the model's own variables, which lead model.getVars() (None where a subclass writes
// variables of its own), and whether Gurobi's tightest tolerances keep every gap of the
// model's rows (no big-M value beyond them).
#include <algorithm>

#include "_shared/runtime_text.hpp"
#include "model/doubles.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

// What the script defines itself before its runtime: the imports and `_safe_get`.
constexpr std::string_view kScriptOwn[] = {"gp", "GRB", "itertools", "math", "_safe_get"};

} // namespace

void GurobiCodeGenerator::append_model_class() {
    constexpr std::string_view kEntries[] = {kModelClass};
    for (const runtime::Definition *d : runtime::carried(kEntries, {}, kScriptOwn)) {
        runtime::each_line(d->text, [&](std::string_view line) { _add_code_line(line); });
        m_model_class_names.push_back(d->name);
    }
    _add_code_line("");
}

std::string_view GurobiCodeGenerator::column_type(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Binary:
        m_written.integer = true;
        return "GRB.BINARY";
    case ColumnKind::Integer:
        m_written.integer = true;
        return "GRB.INTEGER";
    case ColumnKind::Continuous:
        return "GRB.CONTINUOUS";
    }
    throw PEMRIX_INTERNAL("a column kind without its vtype");
}

std::string GurobiCodeGenerator::binary_var(std::string_view target, std::string_view args) {
    std::string text(target);
    text.append(" = model.addVar(vtype=").append(column_type(ColumnKind::Binary));
    return text.append(args).append(")");
}

// An indicator constraint needs its binary column, so it marks both facts: the logic fact
// counts only beside the integer one (solve_facts).
std::string_view GurobiCodeGenerator::indicator_call() {
    m_written.integer = m_written.logic = true;
    return "model.addGenConstrIndicator(";
}

std::string GurobiCodeGenerator::implied(std::string_view when, std::string_view then) {
    m_written.integer = m_written.logic = true;
    std::string text("(");
    return text.append(when).append(") >> (").append(then).append(")");
}

// The script makes an integer variable only through GRB.BINARY or GRB.INTEGER, and a logical
// constraint only through addGenConstrIndicator or the indicator operator >>: the words come
// from the writers above, which mark each fact as they hand out its words (m_written), so that
// a text of the data or a name holding such a word tells nothing. A subclass that takes over
// one of the emitters may write a model these marks do not tell: its script gets every fact.
std::string GurobiCodeGenerator::solve_facts(std::vector<std::string_view> &keys) const {
    const bool unknown = hooks && hooks->takes_over_emitters();
    const bool mip = unknown || m_written.integer;
    const bool logic = mip && (unknown || m_written.logic);
    std::string facts = "{'own': " + (m_model_var_count_known
                                          ? repr_int(static_cast<std::int64_t>(m_model_var_count))
                                          : std::string("None"));
    if (mip) {
        // Where even Gurobi's tightest tolerances let a big-M row miss its gap (the warning of
        // append_tolerance_setting), a solve under them proves nothing.
        const bool settle = 2.0 * m_int_feas_tol >= INT_FEAS_TOL_FLOOR;
        facts += std::string(", 'mip': True, 'settle': ") + (settle ? "True" : "False");
        keys.insert(keys.end(), {"mip", "settle"});
    }
    if (logic) {
        facts += ", 'logic': True";
        keys.push_back("logic");
    }
    // The rule of doubles for the objective, whose weights only the script knows: the least
    // weight the solvers decide, the grain it may move the objective by unseen, the largest.
    facts += ", 'costs': (" + repr_float(model::kDecidedCost) + ", " +
             repr_float(model::kObjectiveGrain) + ", " + repr_float(model::kLargestCost) + ")";
    keys.push_back("costs");
    // A strict gap that doubles cannot show, or a big-M value where they lie further apart
    // than the tolerance: the answer the script gives, whatever Gurobi's.
    if (!exact_reason().empty()) {
        facts += ", 'exact': " + repr_str(exact_reason());
        keys.push_back("exact");
    }
    // The exact program over the sparse back end's rows of the same model, which decides such
    // a model where it can, as it does in the other back end's script.
    if (exact_program_handed()) {
        facts += ", 'program': " + m_exact_program;
        keys.push_back("program");
    }
    return facts + "}";
}

// The definitions `_solve_checked` reaches given the facts, but the ones the top of the script
// holds, then the facts and the call.
void GurobiCodeGenerator::append_solve_function() {
    std::vector<std::string_view> keys;
    const std::string facts = solve_facts(keys);
    std::vector<std::string_view> written(std::begin(kScriptOwn), std::end(kScriptOwn));
    written.insert(written.end(), m_model_class_names.begin(), m_model_class_names.end());
    // A script handed the exact program answers with it (`_exact_checked`, which makes the
    // checks of `_solve_checked` first).
    const std::string_view entry =
        exact_program_handed() ? std::string_view("_exact_checked") : "_solve_checked";
    const std::string_view entries[] = {entry};
    _add_code_line(kSolveHeading);
    for (const runtime::Definition *d : runtime::carried(entries, keys, written))
        runtime::each_line(d->text, [&](std::string_view line) { _add_code_line(line); });
    _add_code_line("");
    _add_code_line("# What the compiler knows of the model, for the runtime above");
    _add_code_line("facts = " + facts);
    _add_code_line("status, note = " + std::string(entry) + "(model, facts)");
}

void GurobiCodeGenerator::append_exact_optimum() {
    LineWriter::Indent block(out);
    _add_code_line("print('Optimal solution found:')");
    _add_code_line("objective_value, point, seconds = model._exact");
    _add_code_line("solution = {}");
    _add_code_line("for name, value in point:");
    {
        LineWriter::Indent loop(out);
        _add_code_line("print(f'{name}: {value}')");
        _add_code_line("solution[name] = value");
    }
    _add_code_line("print(f'Objective value: {objective_value}')");
    _add_code_line("results['solution'] = solution");
    _add_code_line("results['objective_value'] = objective_value");
    _add_code_line("results['status'] = 'OPTIMAL'");
    // No search ran: the exact program leaves no gap and counts no nodes.
    _add_code_line("results['stats'] = {'MIPGap': 0.0, 'Runtime': seconds, 'NodeCount': 0, "
                   "'IterCount': 0}");
}

} // namespace pemrix::script
