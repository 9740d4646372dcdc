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

// Whether a line of the script holds one of `words`.
// A literal's text comes in pieces cut at ", " and its brackets (each_line_piece): none of
// the words holds those characters, so none spans two pieces.
bool any_line_holds(const GurobiCodeGenerator &g, const std::vector<std::string> &lines,
                    std::initializer_list<std::string_view> words) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
        bool holds = false;
        g.each_line_piece(line, [&](std::string_view piece) {
            holds = holds || std::any_of(words.begin(), words.end(), [&](std::string_view w) {
                        return piece.find(w) != std::string_view::npos;
                    });
        });
        return holds;
    });
}

} // namespace

void GurobiCodeGenerator::append_model_class() {
    constexpr std::string_view kEntries[] = {kModelClass};
    for (const runtime::Definition *d : runtime::carried(kEntries, {}, kScriptOwn)) {
        runtime::each_line(d->text, [&](std::string_view line) { _add_code_line(line); });
        m_model_class_names.push_back(d->name);
    }
    _add_code_line("");
    m_model_lines_at = out.lines().size();
}

// The script makes an integer variable only through GRB.BINARY or GRB.INTEGER, and a logical
// constraint only through addGenConstr or the indicator operator >>. A subclass that takes
// over one of the emitters may write a model these words do not tell: its script gets every
// fact.
std::string GurobiCodeGenerator::solve_facts(std::vector<std::string_view> &keys) const {
    const bool unknown = hooks && hooks->takes_over_emitters();
    // the lines from the data section on (a subclass may have replaced the buffer): the model
    // class above them has words of its own
    const std::vector<std::string> &all = out.lines();
    const std::vector<std::string> lines(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(m_model_lines_at, all.size())),
        all.end());
    const bool mip = unknown || any_line_holds(*this, lines, {"GRB.BINARY", "GRB.INTEGER"});
    const bool logic =
        mip && (unknown || any_line_holds(*this, lines, {"addGenConstr", ">>", "addSOS"}));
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
