// Strict comparisons over values that are not all integers, one rule and one text for both
// back ends: a solver has no strict inequality, so `a < b` holds exactly only where a - b
// takes integer values (then it is a - b <= -1). Which comparisons must hold as written is
// read here from the constraint's logic; whether their sides are integral each back end
// decides from what it knows of them.
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "model/node_kind.hpp"
#include "model/operator.hpp"

namespace pemrix::model {

std::string strict_comparison_text(const std::string &construct) {
    return "Strict comparison '" + construct +
           "' over values that are not all integers cannot be stated exactly: solvers have no "
           "strict inequalities. Hint: write <= or >= where the bound itself may be reached, "
           "or !(a >= b) for a < b (!(a <= b) for a > b) to keep a small tolerance from the "
           "bound; a strict comparison holds exactly between integer values only (integer or "
           "boolean variables with whole coefficients).";
}

void for_each_required_strict(const Value &constraint,
                              const std::function<void(const Value &)> &strict) {
    // (node, whether it must hold as written rather than fail)
    std::vector<std::pair<Value, bool>> todo{{constraint, true}};
    while (!todo.empty()) {
        const auto [node, holds] = std::move(todo.back());
        todo.pop_back();
        if (!node.is_dict())
            continue;
        switch (node_kind(node)) {
        case NodeKind::Paren:
            todo.emplace_back(node.get("expression"), holds);
            break;
        case NodeKind::Not:
            todo.emplace_back(node.get("value"), !holds);
            break;
        case NodeKind::And:
        case NodeKind::Or:
            todo.emplace_back(node.get("right"), holds);
            todo.emplace_back(node.get("left"), holds);
            break;
        case NodeKind::Implies:
            todo.emplace_back(node.get("right"), holds);
            todo.emplace_back(node.get("left"), !holds);
            break;
        case NodeKind::Implication:
            todo.emplace_back(node.get("consequent"), holds);
            todo.emplace_back(node.get("antecedent"), !holds);
            break;
        case NodeKind::Binop:
        case NodeKind::Constraint: {
            const std::optional<Rel> rel = relation_of(node);
            if (rel == Rel::Lt || rel == Rel::Gt) {
                if (holds)
                    strict(node);
                break;
            }
            // e == true holds as e does, e == false as !e (and != the other way round)
            const bool eq = rel == Rel::Eq;
            if (!eq && rel != Rel::Ne)
                break;
            const Value left = node.get("left"), right = node.get("right");
            const bool left_literal = is_node(left, NodeKind::BooleanLiteral);
            if (left_literal || is_node(right, NodeKind::BooleanLiteral)) {
                const Value &literal = left_literal ? left : right;
                const bool value = literal.get("value").truthy();
                todo.emplace_back(left_literal ? right : left, holds == (eq == value));
            }
            break;
        }
        default:
            break;
        }
    }
}

} // namespace pemrix::model
