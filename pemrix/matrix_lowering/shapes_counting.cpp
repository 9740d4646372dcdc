// Dispatcher shapes over sums of truth values: weighted boolean sums, counts of true
// comparisons against a number, and variables equal to such a count.
//
// The terms of a sum are its iterator combinations under the loop bindings of the
// constraint, with its filter honoured; every kept term counts with its multiplicity. A
// count takes integer values only, so a fractional threshold is read the way its operator
// reads it (count > 1.5 is count >= 2).
#include <cmath>

#include "_shared/guard.hpp"
#include "matrix_lowering/constraint_run.hpp"
#include "matrix_lowering/logic/logic_columns.hpp"

namespace pemrix::matrix {

namespace {

double number_value(const Value &node) {
    const Value v = node.get("value");
    if (!v.is_number())
        throw SemanticError("Threshold of a count is not a number: " + quoted_value(v));
    return v.to_double();
}

} // namespace

// ------------------------------------------------------------------------------------------
// Terms and counts
// ------------------------------------------------------------------------------------------

void ConstraintRun::visit_sum_terms(const Value &sum_node, const Value &env,
                                    const std::function<void(const Value &)> &fn) {
    Value iterators = sum_node.get("iterators");
    if (iterators.is_none())
        iterators = Value::list();
    if (!iterators.is_list())
        throw wrong_type("iterators", "list", iterators);
    const Value outer = env.is_dict() ? env : Value::dict();
    ExpressionEvaluator &ev = gen.evaluator();
    gen.visit_iterator_combinations(
        iterators, outer,
        [&](const Value &env2, const std::vector<Value> &) {
            if (ev._sum_index_constraint_satisfied(sum_node, env2))
                fn(env2);
        },
        sum_node.get("index_constraint"));
}

std::vector<BoolTerm> ConstraintRun::count_terms(const Value &sum_node, const Value &env,
                                                 bool own_indicators) {
    const Value prototype = _unwrap_paren(sum_node.get("expression"));
    std::vector<BoolTerm> truths;
    visit_sum_terms(sum_node, env, [&](const Value &env2) {
        if (!own_indicators) {
            truths.push_back(logic.term(prototype, env2));
            return;
        }
        // A 0/1 column against a number counts as that column (or its negation).
        if (const std::optional<BoolTerm> t = literal_term(prototype, env2)) {
            truths.push_back(*t);
            return;
        }
        // One new indicator per term, tied to the term's comparison both ways.
        const std::string z = gen._ensure_aux_binary(std::string(kCmpSumBase));
        const std::int64_t col = *gen.var_indices.find(z);
        const auto [f, rel] = _relation(prototype, env2);
        const BoolTerm t = truth.reify(f, rel, z);
        if (t.is_constant) // a comparison over data only: the indicator is that constant
            logic.require(BoolTerm::of_column(col), t.value);
        truths.push_back(BoolTerm::of_column(col));
    });
    return truths;
}

LinearForm ConstraintRun::truth_sum(const std::vector<std::pair<BoolTerm, double>> &terms) {
    std::vector<RowTerm> parts;
    double constant = 0.0;
    for (const auto &[t, w] : terms) {
        if (t.is_constant) {
            if (t.value)
                constant += w;
        } else if (t.negated) {
            constant += w;
            parts.emplace_back(t.column, -w);
        } else {
            parts.emplace_back(t.column, w);
        }
    }
    LinearForm f;
    for (const RowTerm &t : merge_row_terms(std::move(parts)))
        if (std::fabs(t.second) > kCoefTol)
            f.terms.push_back(t);
    f.constant = constant;
    return f;
}

void ConstraintRun::_equal_to_truth(const Value &var, const LinearForm &f, Rel rel,
                                    const Value &env) {
    const Value name_v = _var_name(var, env);
    const std::string name = name_v.is_str() ? name_v.as_str() : str(name_v);
    const std::int64_t *found = gen.var_indices.find(name);
    // A name that is no column would become one here and constrain nothing in the model.
    if (!found)
        throw gen._not_found_error(Value("decision variable"), Value(name));
    // The position, not a pointer into the registry: the truth's columns come after it.
    const std::int64_t col = *found;
    if (binary_column_of(var, env) < 0) {
        // A variable over a wider domain equals the truth, which takes it to 0 or 1.
        logic.tie(col, truth.reify(f, rel));
        return;
    }
    const BoolTerm t = f.terms.empty() ? truth.reify(f, rel) : truth.reify(f, rel, name);
    if (t.is_constant)
        logic.require(BoolTerm::of_column(col), t.value);
}

namespace {

std::vector<std::pair<BoolTerm, double>> counted(const std::vector<BoolTerm> &truths) {
    std::vector<std::pair<BoolTerm, double>> out;
    out.reserve(truths.size());
    for (const BoolTerm &t : truths)
        out.emplace_back(t, 1.0);
    return out;
}

} // namespace

// ------------------------------------------------------------------------------------------
// Weighted boolean sums
// ------------------------------------------------------------------------------------------

// sum(i in I) w[i] * (boolean) op rhs
ConstraintRun::Step ConstraintRun::_weighted_bool_sum_step(Call &call, bool late) {
    const std::optional<Rel> rel = model::rel_of(call.op);
    std::optional<WeightedBoolSum> wb;
    double rhs = 0.0;
    if (!late) {
        wb = _weighted_bool_sum(_unwrap_paren(call.left));
        if (!wb)
            return Step::Continue;
        // The right side must be a constant; one that cannot be evaluated is left to the
        // later shapes.
        Affine r;
        try {
            r = gen._eval_expr(call.right, call.env.is_dict() ? Value(call.env.as_dict().copy())
                                                              : Value::dict());
        } catch (const SemanticError &) {
            return Step::Continue;
        }
        if (!model::one_row(rel) || !r.coefs.empty() || r.symbolic || !r.constant.is_number())
            return Step::Continue;
        rhs = r.constant.to_double();
    } else {
        if (!model::one_row(rel))
            return Step::Continue;
        wb = _weighted_bool_sum(call.left);
        if (!wb || !_is_num(call.right))
            return Step::Continue;
        rhs = number_value(call.right);
    }
    std::vector<std::pair<BoolTerm, double>> weighted;
    visit_sum_terms(wb->sum_node, call.env, [&](const Value &env2) {
        const Affine w = gen._eval_expr(wb->weight_node, env2);
        if (!w.coefs.empty() || w.symbolic || !w.constant.is_number())
            throw SemanticError(std::string(kWeightsNotNumericMsg));
        weighted.emplace_back(logic.term(wb->bool_node, env2), w.constant.to_double());
    });
    LinearForm f = truth_sum(weighted);
    f.constant -= rhs;
    // A strict relation is exact over integer weights (shifted by 1) and refused otherwise.
    truth.require(BoolTerm::constant(true), f, *rel);
    return Step::Done;
}

// ------------------------------------------------------------------------------------------
// Counts of true comparisons
// ------------------------------------------------------------------------------------------

// sum(i in I) (comparison) >= k | == k
ConstraintRun::Step ConstraintRun::_count_of_comparisons(Call &call) {
    const std::optional<SumOfComparisons> found =
        _detect_sum_of_comparisons(call.left, call.right, call.op);
    if (!found)
        return Step::Continue;
    const double k = number_value(_unwrap_paren(call.right));
    LinearForm f = truth_sum(counted(count_terms(found->sum_node, call.env, true)));
    f.constant -= k;
    truth.require(BoolTerm::constant(true), f, *model::rel_of(call.op));
    return Step::Done;
}

// b == (sum(i in I) (comparison) >= k) | ... > k), b a plain name
ConstraintRun::Step ConstraintRun::_var_equals_count(Call &call) {
    if (call.op != Op::Eq || !is_node(call.left, NodeKind::Name))
        return Step::Continue;
    const Value r_un = _unwrap_paren(call.right);
    const std::optional<Rel> rel = relation_of(r_un);
    if (!is_node(r_un, NodeKind::Binop) || (rel != Rel::Ge && rel != Rel::Gt))
        return Step::Continue;
    const Value sum_side = _unwrap_paren(r_un.get("left"));
    const Value k_node = r_un.get("right");
    if (!is_node(sum_side, NodeKind::Sum) || !_is_num(k_node))
        return Step::Continue;
    if (!_is_simple_comparison(_unwrap_paren(sum_side.get("expression"))))
        return Step::Continue;
    const double k = number_value(k_node);
    LinearForm f = truth_sum(counted(count_terms(sum_side, call.env, true)));
    f.constant -= k;
    _equal_to_truth(call.left, f, *rel, call.env);
    return Step::Done;
}

// sum(i in I) (comparison) op k, op one of >= == > <= <
ConstraintRun::Step ConstraintRun::_count_vs_number(Call &call) {
    const std::optional<Rel> rel = model::rel_of(call.op);
    if (!model::one_row(rel) || !_sum_of_comparisons(call.left) || !_is_num(call.right))
        return Step::Continue;
    LinearForm f = truth_sum(counted(count_terms(call.left, call.env, false)));
    f.constant -= number_value(call.right);
    truth.require(BoolTerm::constant(true), f, *rel);
    return Step::Done;
}

// b == (sum(i in I) (comparison) >= k | > k), either side
ConstraintRun::Step ConstraintRun::_bool_equals_count(Call &call) {
    if (call.op != Op::Eq)
        return Step::Continue;
    Value bool_var;
    Value cmp_expr;
    if (_is_var(call.left)) {
        bool_var = call.left;
        cmp_expr = _unwrap_paren(call.right);
    } else if (_is_var(call.right)) {
        bool_var = call.right;
        cmp_expr = _unwrap_paren(call.left);
    } else {
        return Step::Continue;
    }
    const std::optional<Rel> rel = relation_of(cmp_expr);
    if (!is_node(cmp_expr, NodeKind::Binop) || (rel != Rel::Ge && rel != Rel::Gt) ||
        !_sum_of_comparisons(cmp_expr.get("left")) || !_is_num(cmp_expr.get("right")))
        return Step::Continue;
    LinearForm f = truth_sum(counted(count_terms(cmp_expr.get("left"), call.env, false)));
    f.constant -= number_value(cmp_expr.get("right"));
    _equal_to_truth(bool_var, f, *rel, call.env);
    return Step::Done;
}

} // namespace pemrix::matrix
