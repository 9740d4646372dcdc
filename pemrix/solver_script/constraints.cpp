// Objective, bound collection and constraints of the script. Their emitters come with the
// expression emitters for sums, comparisons and implications; until then the generator
// refuses an objective and any constraint, and a Python subclass may write them.
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

constexpr std::string_view kObjectiveQ = "Objective '";
constexpr std::string_view kConstraintTypeQ = "Constraint type '";

} // namespace

void GurobiCodeGenerator::_generate_objective(const Value &objective) {
    at_line(node_line(objective), [&] {
        throw not_supported(std::string(kObjectiveQ) + str(objective.at("type")) + "'");
    });
}

void GurobiCodeGenerator::_collect_variable_bounds(const Value &) {
    if (!_collected_lbs) {
        _collected_lbs = Value::dict();
        _collected_ubs = Value::dict();
    }
}

void GurobiCodeGenerator::_generate_constraints(const Value &constraints) {
    _add_code_line("# Constraints");
    for (const Value &c : py_iterate(constraints))
        at_line(node_line(c), [&] {
            throw not_supported(std::string(kConstraintTypeQ) + str(c.at("type")) + "'");
        });
    _add_code_line("");
}

} // namespace pemrix::script
