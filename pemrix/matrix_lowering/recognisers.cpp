// Shape tests of the logical encodings: which comparison, boolean tree, counting sum or
// implication operand a constraint holds. They read the node they are given (and, for the
// column tests, the column registry) and change nothing.
#include <algorithm>
#include <cmath>

#include "_shared/guard.hpp"
#include "matrix_lowering/constraint_run.hpp"

namespace pemrix::matrix {

std::string not_found_for_linearization_msg(const std::string &name) {
    return "Variable '" + name + "' not found for boolean linearization";
}

// ------------------------------------------------------------------------------------------
// Comparisons and counting sums
// ------------------------------------------------------------------------------------------

// ((a op b)) with op one of >= <= == > < and sem_type boolean
bool Recognisers::_is_simple_comparison(const Value &n) {
    const Value u = _unwrap_paren(n);
    return is_node(u, NodeKind::Binop) && model::one_row(relation_of(u)) &&
           u.get("sem_type") == Value("boolean");
}

// a op b, op one of >= <= == > <
bool Recognisers::_is_comparison(const Value &n) {
    return is_node(n, NodeKind::Binop) && model::one_row(relation_of(n));
}

// sum(...) ((a op b))
bool Recognisers::_sum_of_comparisons(const Value &node) {
    return is_node(node, NodeKind::Sum) && _is_comparison(_unwrap_paren(node.get("expression")));
}

// (sum(...) (a op b)) >= k | == k
std::optional<Recognisers::SumOfComparisons>
Recognisers::_detect_sum_of_comparisons(const Value &left, const Value &right, Op op) {
    const Value lu = _unwrap_paren(left);
    const Value ru = _unwrap_paren(right);
    if (!is_node(lu, NodeKind::Sum) || !is_node(ru, NodeKind::Number))
        return std::nullopt;
    if (op != Op::Ge && op != Op::Eq)
        return std::nullopt;
    const Value inner = _unwrap_paren(lu.get("expression"));
    if (!_is_simple_comparison(inner))
        return std::nullopt;
    return SumOfComparisons{lu, inner};
}

// ------------------------------------------------------------------------------------------
// Boolean trees over 0/1 tests of variables
// ------------------------------------------------------------------------------------------

// v == 0 | v == 1 | 0 == v | 1 == v   (a constraint node)
bool Recognisers::_is_atomic_bool(const Value &node) {
    if (!is_node(node, NodeKind::Constraint) || op_of(node) != Op::Eq)
        return false;
    const Value l = node.get("left");
    const Value r = node.get("right");
    return (Recognisers::_is_var(l) && _is_number_01(r)) ||
           (Recognisers::_is_var(r) && _is_number_01(l));
}

// and/or/not over atomic booleans, to any depth
bool Recognisers::_is_bool_tree(const Value &node) {
    // An explicit stack: a deep tree cannot exhaust the C++ stack.
    std::vector<Value> stack{node};
    while (!stack.empty()) {
        const Value n = std::move(stack.back());
        stack.pop_back();
        if (!n.is_dict())
            return false;
        const NodeKind k = node_kind(n);
        if (k == NodeKind::And || k == NodeKind::Or) {
            stack.push_back(n.get("right"));
            stack.push_back(n.get("left"));
        } else if (k == NodeKind::Not) {
            stack.push_back(n.get("value"));
        } else if (!_is_atomic_bool(n)) {
            return false;
        }
    }
    return true;
}

// and | or
bool Recognisers::is_and_or(const Value &node) {
    return is_node(node, NodeKind::And) || is_node(node, NodeKind::Or);
}

// a op b op c ...  ->  [a, b, c, ...] for one connective op
std::vector<Value> Recognisers::flatten(const Value &op_node, NodeKind op_kind) {
    std::vector<Value> leaves;
    std::vector<Value> stack{op_node};
    while (!stack.empty()) {
        Value n = std::move(stack.back());
        stack.pop_back();
        if (is_node(n, op_kind)) {
            const Value &left = n.at("left");
            const Value &right = n.at("right");
            stack.push_back(right);
            stack.push_back(left);
        } else {
            leaves.push_back(std::move(n));
        }
    }
    return leaves;
}

// true | false | boolean binop | v == e | and | or | not
bool Recognisers::is_bool_expr(const Value &e) {
    if (!e.is_dict())
        return false;
    switch (node_kind(e)) {
    case NodeKind::BooleanLiteral:
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Not:
        return true;
    case NodeKind::Binop:
        return e.get("sem_type") == Value("boolean");
    case NodeKind::Constraint:
        return op_of(e) == Op::Eq &&
               (Recognisers::_is_var(e.get("left")) || Recognisers::_is_var(e.get("right")));
    default:
        return false;
    }
}

// ------------------------------------------------------------------------------------------
// Implication operands
// ------------------------------------------------------------------------------------------

// x > 0 | x >= 0   ->  x
Value Recognisers::_is_single_var_gt_zero(const Value &cnode) {
    const std::optional<Rel> rel = relation_of(cnode);
    if (!is_node(cnode, NodeKind::Constraint) || (rel != Rel::Gt && rel != Rel::Ge))
        return Value();
    const Value l = cnode.get("left");
    if (Recognisers::_is_var(l) && _is_zero_number(cnode.get("right")))
        return l;
    return Value();
}

// y == 1 | 1 == y   ->  y
Value Recognisers::_is_var_eq_one(const Value &cnode) {
    if (!is_node(cnode, NodeKind::Constraint) || op_of(cnode) != Op::Eq)
        return Value();
    const Value l = cnode.get("left");
    const Value r = cnode.get("right");
    if (Recognisers::_is_var(l) && is_one(r))
        return l;
    if (Recognisers::_is_var(r) && is_one(l))
        return r;
    return Value();
}

// (a op b) == true | true == (a op b)  ->  constraint a op b
Value Recognisers::_unwrap_bool_eq_true(const Value &node) {
    if (!is_node(node, NodeKind::Constraint) || op_of(node) != Op::Eq)
        return node;
    const Value l = node.get("left");
    const Value r = node.get("right");
    Value side;
    if (_is_true(l))
        side = r;
    else if (_is_true(r))
        side = l;
    if (!side.is_dict() || side.as_dict().empty())
        return node;
    Value inner;
    if (is_node(side, NodeKind::Paren))
        inner = side.get("expression");
    else if (is_node(side, NodeKind::Binop))
        inner = side;
    if (!is_node(inner, NodeKind::Binop))
        return node;
    Value out = Value::dict();
    out.as_dict().set(Value("type"), Value("constraint"));
    out.as_dict().set(Value("op"), inner.get("op"));
    out.as_dict().set(Value("left"), inner.get("left"));
    out.as_dict().set(Value("right"), inner.get("right"));
    return out;
}

// ------------------------------------------------------------------------------------------
// Weighted boolean sums
// ------------------------------------------------------------------------------------------

bool Recognisers::_is_composite_boolean(const Value &expr_node) {
    if (!expr_node.is_dict())
        return false;
    return !Recognisers::_is_var(expr_node);
}

// sum(...) w * (boolean)
// A condition of data alone times a variable (`(q != <1, 1>) * x[q]`) is a plain linear term:
// only a condition that involves variables makes a weighted truth.
std::optional<ConstraintRun::WeightedBoolSum> ConstraintRun::_weighted_bool_sum(const Value &node) {
    if (!is_node(node, NodeKind::Sum))
        return std::nullopt;
    const Value inner = _unwrap_paren(node.get("expression"));
    if (!is_node(inner, NodeKind::Binop) || op_of(inner) != Op::Mul)
        return std::nullopt;
    const Value l = inner.get("left");
    const Value r = inner.get("right");
    for (const auto &[weight, candidate] : {std::pair{l, r}, std::pair{r, l}}) {
        const Value b = _unwrap_paren(candidate);
        if (b.is_dict() && b.get("sem_type") == Value("boolean") && _is_composite_boolean(b) &&
            state.gen.mentions_variable(b))
            return WeightedBoolSum{node, weight, b};
    }
    return std::nullopt;
}

// ------------------------------------------------------------------------------------------
// Boolean variables: by declaration and by column
// ------------------------------------------------------------------------------------------

// v | v[i] whose column is integral with bounds inside [0, 1]
std::int64_t ConstraintRun::binary_column_of(const Value &node, const Value &env) {
    if (!Recognisers::_is_var(node))
        return -1;
    const Value name = _var_name(node, env);
    if (!name.is_str())
        return -1;
    const std::int64_t *idx = gen.var_indices.find(name.as_str());
    if (!idx)
        return -1;
    const auto pos = static_cast<std::size_t>(*idx);
    if (!gen.integrality || pos >= gen.integrality->size() || (*gen.integrality)[pos] != 1)
        return -1;
    if (pos >= gen.bounds.size())
        return -1;
    const Bound &b = gen.bounds[pos];
    if (!b.lo.is_number() || !b.hi.is_number())
        return -1;
    const double lo = b.lo.to_double();
    const double hi = b.hi.to_double();
    return (lo >= 0.0 && hi <= 1.0) ? *idx : -1;
}

// b1 + b2 + 2 + b1 ...  (declared boolean variables and numbers)
std::optional<ConstraintRun::BoolSum> ConstraintRun::_collect_sum(const Value &node) const {
    BoolSum out;
    std::vector<Value> stack{node};
    // Left to right, so the variables keep the order in which they are written.
    while (!stack.empty()) {
        const Value n = std::move(stack.back());
        stack.pop_back();
        if (!n.is_dict())
            return std::nullopt;
        const NodeKind k = node_kind(n);
        if (k == NodeKind::Name && state._is_boolean_var(n)) {
            const std::string &v = n.at("value").as_str();
            auto it = std::find_if(out.vars.begin(), out.vars.end(),
                                   [&](const auto &p) { return p.first == v; });
            if (it == out.vars.end())
                out.vars.emplace_back(v, 1.0);
            else
                it->second += 1.0;
        } else if (k == NodeKind::Binop && op_of(n) == Op::Add) {
            stack.push_back(n.at("right"));
            stack.push_back(n.at("left"));
        } else if (k == NodeKind::Number) {
            const Value v = n.get("value");
            out.constant += v.is_none() ? 0.0 : v.to_double();
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// v == 1 -> (v, +1); v == 0 -> (v, -1); v a column integral within [0, 1]
std::pair<std::string, int> ConstraintRun::resolve_var_and_polarity(const Value &atom,
                                                                    const Value &env) {
    if (!is_node(atom, NodeKind::Constraint) || op_of(atom) != Op::Eq)
        throw SemanticError(std::string(kAtomTermMsg));
    const Value &left = atom.at("left");
    const Value &right = atom.at("right");
    Value var;
    Value num;
    if (Recognisers::_is_var(left) && _is_number_01(right)) {
        var = left;
        num = right;
    } else if (_is_number_01(left) && Recognisers::_is_var(right)) {
        var = right;
        num = left;
    } else {
        throw SemanticError(std::string(kAtomComparisonMsg));
    }
    const Value name = _var_name(var, env);
    const std::string text = name.is_str() ? name.as_str() : str(name);
    if (!gen.var_indices.contains(text))
        throw SemanticError(not_found_for_linearization_msg(text));
    // Only a 0/1 column is its own truth: x == 1 over an integer x in 0..5 is no literal.
    if (binary_column_of(var, env) < 0)
        throw SemanticError(std::string(kAtomComparisonMsg));
    return {text, num.at("value") == Value(1) ? 1 : -1};
}

} // namespace pemrix::matrix
