// Sums, reified comparisons, bound estimation and implications: the entry points the rest of
// the back end calls, until their encodings are written. Each refuses its construct; a
// Python subclass may supply any of them by name.
#include "fault_notes/fault_notes.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

Value GurobiCodeGenerator::_expr_sum(const Value &expr_node, const Value &, bool) {
    throw not_supported("Sum '" + notes::construct_text(expr_node) + "'");
}

Value GurobiCodeGenerator::_reify_scoped_comparison(const Value &comp_node,
                                                    const Value &current_iterators) {
    if (take_override(Method::_reify_scoped_comparison))
        return call_override(Method::_reify_scoped_comparison, {comp_node, current_iterators})
            .value_or(Value());
    throw not_supported("Comparison '" + notes::construct_text(comp_node) + "' used as a number");
}

std::pair<Value, Value>
GurobiCodeGenerator::_comparison_sum_accessors(const Value &meta, const Value &current_iterators) {
    if (take_override(Method::_comparison_sum_accessors)) {
        Value r = call_override(Method::_comparison_sum_accessors, {meta, current_iterators})
                      .value_or(Value());
        return {r.items().at(0), r.items().at(1)};
    }
    throw not_supported("Counting sum");
}

Value GurobiCodeGenerator::_linear_bounds_safe(const Value &node) {
    if (take_override(Method::_linear_bounds_safe))
        return call_override(Method::_linear_bounds_safe, {node}).value_or(Value());
    return Value();
}

std::string GurobiCodeGenerator::_boolean_expr_to_binary(const Value &node, const Value &,
                                                         const Value &) {
    throw not_supported("Logical expression '" + notes::construct_text(node) + "' as a constraint");
}

void GurobiCodeGenerator::_constraint_implication_constraint(const Value &constraint_node,
                                                             const Value &, const Value &) {
    throw not_supported("Implication '" + notes::construct_text(constraint_node) + "'");
}

void GurobiCodeGenerator::_collect_variable_bounds(const Value &) {
    if (!_collected_lbs) {
        _collected_lbs = Value::dict();
        _collected_ubs = Value::dict();
    }
}

} // namespace pemrix::script
