// Shape tests of the dispatcher that read nothing but the node they are given: parentheses
// and literals, which comparison, boolean tree, counting sum or implication operand it is.
// They hold no state and change nothing; the tests that read the run (its environment, its
// columns, the declared variables) are ConstraintRun's (shapes.cpp).
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "matrix_lowering/recognisers.hpp"
#include "matrix_lowering/row_emitter.hpp" // kCoefTol: a number within it of zero is zero

namespace pemrix::matrix {

namespace {

const std::vector<Value> &zero_one() {
    static const std::vector<Value> vals{Value(0), Value(1)};
    return vals;
}

} // namespace

// ------------------------------------------------------------------------------------------
// Parentheses and literals
// ------------------------------------------------------------------------------------------

// ( ( e ) )  ->  e
Value Recognisers::_unwrap_paren(const Value &n) {
    Value cur = n;
    while (is_node(cur, NodeKind::Paren))
        cur = cur.get("expression");
    return cur;
}

// boolean_literal
bool Recognisers::_is_bool_literal(const Value &node) {
    return is_node(node, NodeKind::BooleanLiteral);
}

// boolean_literal true (the boolean itself, not 1)
bool Recognisers::_is_true(const Value &x) {
    if (!is_node(x, NodeKind::BooleanLiteral))
        return false;
    const Value v = x.get("value");
    return v.is_bool() && v.as_bool();
}

// number
bool Recognisers::_is_num(const Value &n) { return is_node(n, NodeKind::Number); }

// number whose value is one of vals
bool Recognisers::_is_number_literal(const Value &node, const std::vector<Value> &vals) {
    if (!is_node(node, NodeKind::Number))
        return false;
    const Value v = node.get("value");
    if (!v.is_number())
        return false;
    for (const Value &want : vals)
        if (v == want)
            return true;
    return false;
}

// number 0 or 1
bool Recognisers::_is_number_01(const Value &node) { return _is_number_literal(node, zero_one()); }

// number 1
bool Recognisers::is_one(const Value &n) {
    if (!is_node(n, NodeKind::Number))
        return false;
    const Value v = n.get("value");
    return v.is_number() && v == Value(1);
}

// number with |value| < 1e-12
bool Recognisers::_is_zero_number(const Value &n) {
    if (!is_node(n, NodeKind::Number))
        return false;
    const Value v = n.get("value");
    if (!v.is_number())
        throw TypeError(std::string("bad operand type for abs(): '") + kind_name(v.kind()) + "'");
    return std::fabs(v.to_double()) < kCoefTol;
}

// name | indexed_name
bool Recognisers::_is_var(const Value &n) {
    return is_node(n, NodeKind::Name) || is_node(n, NodeKind::IndexedName);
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

} // namespace pemrix::matrix
