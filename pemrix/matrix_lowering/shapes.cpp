// Shape tests with which the dispatcher works out a constraint's shape where the answer reads
// the run: variable references under the environment, the collected variable bounds,
// operands that need the logical encodings, weighted boolean sums and binary columns; and
// the generator's comparison helpers (the linear comparison test, flattening of and/or
// chains). The tests that read nothing but the node are Recognisers (recognisers.cpp).
#include <algorithm>

#include "_shared/guard.hpp"
#include "matrix_lowering/constraint_run.hpp"

namespace pemrix::matrix {

// ------------------------------------------------------------------------------------------
// Variable references
// ------------------------------------------------------------------------------------------
Value ConstraintRun::_var_name(const Value &node, const Value &env) {
    if (is_node(node, NodeKind::IndexedName)) {
        // Indices that are numbers or loop values spell the column's name; any other index
        // (a text, a parameter, a record, arithmetic of loop values) is read as every row
        // reads it. A reference that is no column keeps the name spelled from its indices.
        std::string spelled = gen._multi_indexed_var_name(node, env);
        if (gen.var_indices.contains(spelled))
            return Value(std::move(spelled));
        if (const std::int64_t col = readable_column(node, env); col >= 0)
            return Value(gen.var_names[static_cast<std::size_t>(col)]);
        return Value(std::move(spelled));
    }
    if (!node.is_dict())
        throw TypeError(std::string("'") + kind_name(node.kind()) +
                        "' object is not subscriptable");
    return node.at("value");
}

std::int64_t ConstraintRun::column_of(const Value &node, const Value &env) {
    const Affine a = gen._eval_expr(node, env.is_dict() ? env : Value::dict());
    if (a.coefs.size() != 1 || a.symbolic || !a.constant.is_number() ||
        a.constant.to_double() != 0.0)
        return -1;
    const auto &[key, coef] = a.coefs.items().front();
    return coef == 1.0 ? gen.coef_column(key) : -1;
}

std::int64_t ConstraintRun::readable_column(const Value &node, const Value &env) {
    try {
        return column_of(node, env);
    } catch (const InternalError &) {
        throw;
    } catch (const PyError &) {
        return -1;
    }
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
    // A variable over one set of records: a record names its column by its repr, the name the
    // row's lookup found it under.
    const bool records = gen._is_tuple_indexed(gen._find_decl(var.get("name")));
    for (const Value &dim : dims.items()) {
        if (is_node(dim, NodeKind::NumberLiteralIndex))
            continue;
        if (!is_node(dim, NodeKind::NameReferenceIndex))
            return false;
        const Value *bound = env.as_dict().find(dim.get("name"));
        if (!bound || (bound->is_tuple() && !records))
            return false;
    }
    const auto &terms = form.coefs.items();
    if (terms.size() != 1 || !form.constant.is_number() || form.constant.to_double() != 0.0)
        return false;
    return _record_bound_of(constr, terms[0].first, terms[0].second);
}

bool ConstraintRun::_record_bound_of(const Value &constr, ColKey col, double coef) {
    return _record_bound_of(model::column_row(constr), col, coef);
}

bool ConstraintRun::_record_bound_of(const std::optional<model::ColumnRow> &row, ColKey col,
                                     double coef, std::optional<double> *number) {
    // The side is exactly one column; the name that reads that element is the name that
    // column was registered under, which the registry still gives that column.
    if (col < 0 || coef != 1.0)
        return false;
    const auto pos = static_cast<std::size_t>(col);
    if (pos >= gen.var_names.size())
        return false;
    // A model column keeps its name for the whole compile: the declarations register each
    // name once, and the runs only add columns after theirs. A column a run added is looked
    // up again.
    if (pos >= gen.m_model_columns) {
        const std::int64_t *registered = gen.var_indices.find(gen.var_names[pos]);
        if (!registered || *registered != col)
            return false;
    }
    if (!row)
        return false;
    std::optional<double> read;
    std::optional<double> &kept = number ? *number : read;
    if (!kept)
        kept = row->number.at("value").to_double();
    gen.record_column_bound(col, row->column, row->side, *kept);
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
// Weighted boolean sums
// ------------------------------------------------------------------------------------------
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
