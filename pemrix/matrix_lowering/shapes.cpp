// Local tests with which the dispatcher works out a constraint's shape, the collected
// variable bounds, and the generator's comparison helpers (the linear comparison test,
// flattening of and/or chains).
#include <cmath>

#include "_shared/guard.hpp"
#include "matrix_lowering/constraint_run.hpp"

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

Value ConstraintRun::_var_name(const Value &node, const Value &env) {
    if (is_node(node, NodeKind::IndexedName))
        return Value(gen._multi_indexed_var_name(node, env));
    if (!node.is_dict())
        throw TypeError(std::string("'") + kind_name(node.kind()) +
                        "' object is not subscriptable");
    return node.at("value");
}

// ------------------------------------------------------------------------------------------
// Collected bounds
// ------------------------------------------------------------------------------------------
// x >= 3 | x <= 10 | x == 4 | 5 >= x
void ConstraintRun::_record_constant_bound(const Value &constr, const Value &env) {
    const std::optional<model::ColumnRow> row = model::column_row(constr);
    if (!row)
        return;
    const Value key_v = _var_name(row->column, env);
    if (!key_v.is_str())
        throw wrong_type("bound key", "str", key_v);
    state._tighten_recorded(key_v.as_str(), row->column, row->side,
                            Value(row->number.at("value").to_double()));
}

bool ConstraintRun::_record_column_bound(const Value &constr, const Value &env, const Affine &lhs,
                                         const Affine &rhs) {
    const std::optional<model::ColumnRow> row = model::column_row(constr);
    if (!row)
        return false;
    const Value &var = row->column;
    const Affine &form = row->column_left ? lhs : rhs;
    // The name _var_name spells reads each index from a number in the node or from a loop
    // variable bound in `env`; an index of any other kind it reads otherwise than the row.
    if (!is_node(var, NodeKind::IndexedName) || !env.is_dict())
        return false;
    const Value dims = var.get("dimensions");
    if (!dims.is_list())
        return false;
    for (const Value &dim : dims.items()) {
        if (is_node(dim, NodeKind::NumberLiteralIndex))
            continue;
        if (!is_node(dim, NodeKind::NameReferenceIndex))
            return false;
        const Value *bound = env.as_dict().find(dim.get("name"));
        if (!bound || bound->is_tuple())
            return false;
    }
    const auto &terms = form.coefs.items();
    if (terms.size() != 1 || !form.constant.is_number() || form.constant.to_double() != 0.0)
        return false;
    return _record_bound_of(constr, terms[0].first, terms[0].second);
}

bool ConstraintRun::_record_bound_of(const Value &constr, ColKey col, double coef) {
    // The side is exactly one column; the name that reads that element is the name that
    // column was registered under, which the registry still gives that column.
    if (col < 0 || coef != 1.0)
        return false;
    const auto pos = static_cast<std::size_t>(col);
    if (pos >= gen.var_names.size())
        return false;
    const std::string &key = gen.var_names[pos];
    const std::int64_t *registered = gen.var_indices.find(key);
    if (!registered || *registered != col)
        return false;
    const std::optional<model::ColumnRow> row = model::column_row(constr);
    if (!row)
        return false;
    state._tighten_recorded(key, row->column, row->side,
                            Value(row->number.at("value").to_double()));
    return true;
}

// ------------------------------------------------------------------------------------------
// Operand classification
// ------------------------------------------------------------------------------------------
bool ConstraintRun::_is_unbound_param_node(const Value &node) {
    if (!_is_var(node))
        return false;
    const Value name = is_node(node, NodeKind::IndexedName) ? node.get("name") : node.get("value");
    if (!name.is_str())
        return false;
    if (!gen.ast.get("declarations").is_list())
        return false;
    // The first declaration of the name decides, found through the declaration index: a
    // scan here, once per comparison, made a model of many declarations quadratic.
    for (const Value &d : gen._find_decls(name.as_str(), Value())) {
        if (!in_group(node_kind(d), DeclGroup::Param))
            return false;
        const bool in_data = gen.data_dict.is_dict() && gen.data_dict.as_dict().contains(name);
        return d.get("value").is_none() && !in_data;
    }
    return false;
}

Value ConstraintRun::_logical_operand(const Value &expr) {
    DepthGuard depth(m_depth);
    if (expr.is_list() || expr.is_tuple()) {
        for (const Value &item : expr.items()) {
            Value bad = _logical_operand(item);
            if (!bad.is_none())
                return bad;
        }
        return Value();
    }
    if (!expr.is_dict())
        return Value();
    // A comparison or connective over ground values evaluates to a number; over decision
    // variables it needs a truth column.
    if (truth_valued(expr))
        return state.gen.mentions_variable(expr) ? expr : Value();
    const NodeKind kind = node_kind(expr);
    if (kind == NodeKind::Sum) {
        // A filter over decision variables would decide per term at solve time.
        if (state.gen.mentions_variable(expr.get("index_constraint")))
            return expr;
        // sum(...) (comparison): a count of true comparisons.
        const Value body = _unwrap_paren(expr.get("expression"));
        if (truth_valued(body))
            return body;
        return _logical_operand(expr.get("expression"));
    }
    if (kind == NodeKind::Conditional) {
        // A condition over decision variables makes the expression itself conditional.
        const Value cond = expr.get("condition");
        if (state.gen.mentions_variable(cond))
            return expr;
        Value bad = _logical_operand(expr.get("then"));
        return bad.is_none() ? _logical_operand(expr.get("else")) : bad;
    }
    // Indices, names and fields are ground.
    if (kind == NodeKind::Name || kind == NodeKind::IndexedName || kind == NodeKind::FieldAccess)
        return Value();
    Value bad;
    expr.as_dict().for_each([&](const Value &, const Value &child) {
        if (bad.is_none() && (child.is_dict() || child.is_list()))
            bad = _logical_operand(child);
    });
    return bad;
}

// ------------------------------------------------------------------------------------------
// Generator helpers
// ------------------------------------------------------------------------------------------
bool SciPyCSCCodeGenerator::_is_linear_comparison(const Value &node) {
    if (!is_node(node, NodeKind::Binop))
        return false;
    if (node.get("sem_type") != Value("boolean"))
        return false;
    const std::optional<Rel> rel = relation_of(node);
    return rel == Rel::Le || rel == Rel::Ge || rel == Rel::Eq || rel == Rel::Ne;
}

std::vector<Value> SciPyCSCCodeGenerator::_flatten_bool(const Value &node, NodeKind target_kind) {
    // Iterative so that a long chain cannot exhaust the stack; leaves keep their order.
    std::vector<Value> leaves;
    std::vector<Value> stack{node};
    while (!stack.empty()) {
        Value n = std::move(stack.back());
        stack.pop_back();
        if (is_node(n, target_kind)) {
            stack.push_back(n.get("right"));
            stack.push_back(n.get("left"));
        } else {
            leaves.push_back(std::move(n));
        }
    }
    return leaves;
}

} // namespace pemrix::matrix
