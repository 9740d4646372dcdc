// Implication constraints: antecedent => consequent.
//
// The antecedent becomes one truth: a linear comparison gets an implication flag tied to
// it both ways (flag = 1 exactly when the comparison holds, boundary included), anything
// else the truth of the boolean expression, a constant when it involves data only. Then
// every part of the consequent is required whenever that truth holds: a conjunction in the
// consequent holds only under the antecedent, never on its own.
#include <cmath>

#include "_shared/guard.hpp"
#include "matrix_lowering/constraint_run.hpp"
#include "matrix_lowering/logic/logic_columns.hpp"

namespace pemrix::matrix {

namespace {

// A comparison whose sides are numbers, not truth values.
bool linear_sides(const Value &node) {
    for (const char *side : {"left", "right"}) {
        const Value s = ConstraintRun::_unwrap_paren(node.get(side));
        if (ConstraintRun::is_bool_expr(s) || is_node(s, NodeKind::Implies))
            return false;
    }
    return true;
}

// a op b over numbers, op one of <= >= == < > !=
bool is_linear_comparison_node(const Value &node) {
    return relation_of(node) && linear_sides(node);
}

// Something that has a truth value: a comparison, a connective, a variable, a literal.
bool has_truth(const Value &n) {
    return ConstraintRun::_is_var(n) || ConstraintRun::is_bool_expr(n) ||
           is_node(n, NodeKind::Implies) || is_node(n, NodeKind::Constraint) ||
           is_node(n, NodeKind::AuxVar);
}

Value constraint_of(const Value &cmp) {
    Value out = Value::dict();
    out.as_dict().set(Value("type"), Value("constraint"));
    out.as_dict().set(Value("op"), cmp.at("op"));
    out.as_dict().set(Value("left"), cmp.at("left"));
    out.as_dict().set(Value("right"), cmp.at("right"));
    return out;
}

Value equals_true(const Value &node) {
    Value lit = Value::dict();
    lit.as_dict().set(Value("type"), Value("boolean_literal"));
    lit.as_dict().set(Value("value"), Value(true));
    lit.as_dict().set(Value("sem_type"), Value("boolean"));
    Value out = Value::dict();
    out.as_dict().set(Value("type"), Value("constraint"));
    out.as_dict().set(Value("op"), model::op_value(Op::Eq));
    out.as_dict().set(Value("left"), node);
    out.as_dict().set(Value("right"), lit);
    return out;
}

// The one column of a form that is a 0/1 column times a coefficient, or -1.
std::int64_t single_binary_column(SciPyCSCCodeGenerator &gen, const LinearForm &f) {
    if (f.terms.size() != 1)
        return -1;
    const std::int64_t col = f.terms.front().first;
    const auto pos = static_cast<std::size_t>(col);
    if (!gen.integrality || pos >= gen.integrality->size() || (*gen.integrality)[pos] != 1)
        return -1;
    const auto [lo, hi] = gen.big_m_column_range(col);
    return (lo >= 0.0 && hi <= 1.0) ? col : -1;
}

} // namespace

std::pair<LinearForm, Rel> ConstraintRun::_relation(const Value &cmp_node, const Value &env) {
    const std::optional<Rel> rel = relation_of(cmp_node);
    if (!rel)
        throw PEMRIX_INTERNAL("relation of a node without a comparison operator");
    if (const std::optional<bool> decided = truth.ground_truth(cmp_node, env))
        return {decided_form(*rel, *decided), *rel};
    return {truth.difference(cmp_node.at("left"), cmp_node.at("right"), env), *rel};
}

// not (f rel 0), posted as it must hold
void ConstraintRun::_post_complement(const LinearForm &f, Rel rel) {
    const BoolTerm always = BoolTerm::constant(true);
    if (rel == Rel::Eq || rel == Rel::Ne) {
        truth.require(always, f, rel == Rel::Eq ? Rel::Ne : Rel::Eq);
        return;
    }
    // not (f <= 0) is f > 0: over integer values f >= 1 (the row adder shifts it), else
    // f >= the row's gap, which every complement of the encodings keeps.
    const bool upper = rel == Rel::Le || rel == Rel::Lt;
    const bool strict_complement = rel == Rel::Le || rel == Rel::Ge;
    const Rel written =
        upper ? (strict_complement ? Rel::Gt : Rel::Ge) : (strict_complement ? Rel::Lt : Rel::Le);
    if (!strict_complement || truth.integral(f)) {
        truth.require(always, f, written);
        return;
    }
    truth.require_beyond(f, upper);
    truth.note_gap_row(f.terms, gen.row_gap(f.terms));
}

// when => t
void ConstraintRun::_imply_truth(const BoolTerm &when, const BoolTerm &t) {
    if (t.is_constant) {
        if (!t.value)
            truth.require(when, LinearForm{{}, 1.0}, Rel::Le); // when must be false
        return;
    }
    // [t] >= 1, with [t] = column or 1 - column
    LinearForm f;
    f.terms.emplace_back(t.column, t.negated ? -1.0 : 1.0);
    f.constant = t.negated ? 0.0 : -1.0;
    truth.require(when, f, Rel::Ge);
}

// ------------------------------------------------------------------------------------------
// Operands
// ------------------------------------------------------------------------------------------

// ant => cons: parentheses removed, `(a op b) == true` read as `a op b`
std::pair<Value, Value> ConstraintRun::_normalize_implication_nodes(const Value &ant,
                                                                    const Value &cons) {
    return {_unwrap_bool_eq_true(_unwrap_paren(ant)), _unwrap_bool_eq_true(_unwrap_paren(cons))};
}

BoolTerm ConstraintRun::_antecedent_truth(const Value &ant, const Value &env) {
    const Value a = _unwrap_paren(ant);
    if (is_linear_comparison_node(a)) {
        const auto [f, rel] = _relation(a, env);
        // Over data only, or a test of one 0/1 column (b == 1, b == 0): no flag needed.
        if (f.terms.empty() || single_binary_column(gen, f) >= 0)
            return truth.truth_of(f, rel);
        std::int64_t number = gen._impl_counter.value_or(0);
        const std::string flag = state.add_named_binary(kImplFlagPrefix, number);
        gen._impl_counter = number + 1;
        return truth.reify(f, rel, flag);
    }
    if (!has_truth(a)) {
        // A number of the data holds when it is not 0.
        if (const std::optional<bool> decided = truth.ground_truth(a, env))
            return BoolTerm::constant(*decided);
        throw SemanticError(std::string(kImplAntecedentMsg));
    }
    return logic.term(a, env);
}

// ------------------------------------------------------------------------------------------
// Consequents
// ------------------------------------------------------------------------------------------

void ConstraintRun::_post_under(const BoolTerm &when, const Value &cons, const Value &env) {
    DepthGuard depth(m_depth);
    if (when.is_constant) {
        if (when.value)
            _post_unconditional(cons, env);
        return;
    }
    const Value c = _unwrap_bool_eq_true(_unwrap_paren(cons));
    if (is_node(c, NodeKind::And)) {
        for (const Value &conjunct : flatten(c, NodeKind::And))
            _post_under(when, conjunct, env);
        return;
    }
    // (c1 && c2) == true
    if (is_node(c, NodeKind::Constraint) && op_of(c) == Op::Eq && _is_true(c.get("right")) &&
        is_node(_unwrap_paren(c.get("left")), NodeKind::And)) {
        _post_under(when, _unwrap_paren(c.get("left")), env);
        return;
    }
    if (is_linear_comparison_node(c)) {
        const auto [f, rel] = _relation(c, env);
        truth.require(when, f, rel);
        return;
    }
    if (!has_truth(c)) {
        if (const std::optional<bool> decided = truth.ground_truth(c, env)) {
            _imply_truth(when, BoolTerm::constant(*decided));
            return;
        }
        throw SemanticError(std::string(kImplConsequentMsg));
    }
    _imply_truth(when, logic.term(c, env));
}

void ConstraintRun::_post_unconditional(const Value &cons, const Value &env) {
    const Value c = _unwrap_paren(cons);
    if (is_node(c, NodeKind::Constraint))
        handle_constraint(c, env);
    else if (is_node(c, NodeKind::Binop) && c.get("sem_type") == Value("boolean"))
        handle_constraint(constraint_of(c), env);
    else if (_is_var(c))
        // A variable stated on its own holds when it is not 0, as under any other antecedent:
        // read as `y == true` it would pin an integer y to 1.
        _imply_truth(BoolTerm::constant(true), logic.term(c, env));
    else if (has_truth(c))
        handle_constraint(equals_true(c), env);
    else if (const std::optional<bool> decided = truth.ground_truth(c, env))
        _imply_truth(BoolTerm::constant(true), BoolTerm::constant(*decided));
    else
        throw SemanticError(std::string(kImplConsequentMsg));
}

// antecedent => consequent
void ConstraintRun::_handle_implication(const Value &constr, const Value &env) {
    const Value &ant = constr.at("antecedent");
    const Value &cons = constr.at("consequent");
    const auto [a, c] = _normalize_implication_nodes(ant, cons);

    // x > 0 => y == 1 (or x >= 0 over integer values), y a 0/1 column: y = 0 forces the
    // antecedent false, one row and no flag.
    const Value x = _is_single_var_gt_zero(a);
    const Value y = _is_var_eq_one(c);
    if (!x.is_none() && !y.is_none()) {
        const std::int64_t ycol = binary_column_of(y, env);
        const auto [f, rel] = _relation(a, env);
        if (ycol >= 0 && !f.terms.empty() && (rel == Rel::Gt || truth.integral(f))) {
            // not (x > 0) is x <= 0; not (x >= 0) over integers is x < 0, that is x <= -1
            truth.require(BoolTerm::of_column(ycol, true), f, rel == Rel::Gt ? Rel::Le : Rel::Lt);
            return;
        }
    }
    // Literals joined by && || !: a => c is the clause !a || c, one row.
    auto connective = [](const Value &n) {
        return is_node(n, NodeKind::And) || is_node(n, NodeKind::Or) || is_node(n, NodeKind::Not) ||
               is_node(n, NodeKind::Implies);
    };
    if (connective(a) || connective(c)) {
        std::vector<BoolTerm> literals;
        if (clause_literals(a, false, env, literals) && clause_literals(c, true, env, literals)) {
            post_clause(literals);
            return;
        }
    }
    _post_under(_antecedent_truth(a, env), c, env);
}

} // namespace pemrix::matrix
