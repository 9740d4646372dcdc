// Dispatcher shapes over truth values: boolean trees and implications compared with a
// literal, disequalities, negations, binary columns tied to boolean expressions, and
// conjunctions and disjunctions of comparisons required true.
//
// A literal comparison is read with its operator: the truth column must take a value in
// {0, 1} that satisfies `column op literal`; both values give no row, neither an
// infeasible one. A 0/1 column compared with a number is itself a literal (the column, its
// negation or a constant): literals joined by && || ! => make one row, a clause, and no
// column of their own.
#include <cmath>

#include "_shared/guard.hpp"
#include "matrix_lowering/constraint_run.hpp"
#include "matrix_lowering/logic/logic_columns.hpp"

namespace pemrix::matrix {

namespace {

// What a 0/1 column compared with a literal requires of it.
enum class Target { None, Always, Never, Zero, One };

Target literal_target(Op op, const Value &lit) {
    const std::optional<Rel> rel = model::rel_of(op);
    if (!rel)
        return Target::None;
    double v = 0.0;
    if (is_node(lit, NodeKind::BooleanLiteral)) {
        v = lit.get("value").truthy() ? 1.0 : 0.0;
    } else if (is_node(lit, NodeKind::Number)) {
        const Value n = lit.has("value") ? lit.get("value") : Value(0);
        if (!n.is_number())
            return Target::None;
        v = n.to_double();
    } else {
        return Target::None;
    }
    auto holds = [&](double t) {
        switch (*rel) {
        case Rel::Eq:
            return t == v;
        case Rel::Ne:
            return t != v;
        case Rel::Le:
            return t <= v;
        case Rel::Ge:
            return t >= v;
        case Rel::Lt:
            return t < v;
        case Rel::Gt:
            return t > v;
        }
        return false;
    };
    const bool zero = holds(0.0);
    const bool one = holds(1.0);
    if (zero && one)
        return Target::Always;
    if (zero)
        return Target::Zero;
    if (one)
        return Target::One;
    return Target::Never;
}

Value constraint_node(Op op, const Value &left, const Value &right) {
    Value out = Value::dict();
    out.as_dict().set(Value("type"), Value("constraint"));
    out.as_dict().set(Value("op"), model::op_value(op));
    out.as_dict().set(Value("left"), left);
    out.as_dict().set(Value("right"), right);
    return out;
}

Value bool_literal(bool value) {
    Value lit = Value::dict();
    lit.as_dict().set(Value("type"), Value("boolean_literal"));
    lit.as_dict().set(Value("value"), Value(value));
    lit.as_dict().set(Value("sem_type"), Value("boolean"));
    return lit;
}

// !inner
Value not_of(const Value &inner) {
    Value out = Value::dict();
    out.as_dict().set(Value("type"), Value("not"));
    out.as_dict().set(Value("value"), inner);
    out.as_dict().set(Value("sem_type"), Value("boolean"));
    return out;
}

// A boolean leaf of a conjunction or disjunction: a comparison used as a truth value.
bool is_comparison_leaf(const Value &n) {
    return relation_of(n) && is_node(n, NodeKind::Binop) && n.get("sem_type") == Value("boolean");
}

// An operand worth a truth column: something that is a truth value by its form.
bool looks_boolean(const Value &n) {
    const Value u = ConstraintRun::_unwrap_paren(n);
    return ConstraintRun::is_bool_expr(u) || is_node(u, NodeKind::Implies);
}

// A tree the conjunction/disjunction shape writes rows for: for an "and", leaves that are
// comparisons, negations, disjunctions or implications (each posted on its own); for an
// "or", disjuncts that are comparisons, conjunctions (each conjunct stated under the
// disjunct's flag) or any other truth (an implication a => b as !a || b).
bool rows_of_its_own(const Value &root) {
    const bool is_and = is_node(root, NodeKind::And);
    std::vector<std::pair<Value, bool>> stack{{root, false}}; // (node, below an "and")
    while (!stack.empty()) {
        const auto [node, below_and] = stack.back();
        stack.pop_back();
        const Value n = ConstraintRun::_unwrap_paren(node);
        if (is_node(n, NodeKind::And) || (is_node(n, NodeKind::Or) && !is_and && !below_and)) {
            const bool and_node = is_node(n, NodeKind::And);
            stack.emplace_back(n.get("right"), below_and || and_node);
            stack.emplace_back(n.get("left"), below_and || and_node);
        } else if (is_comparison_leaf(n) || (is_and && is_node(n, NodeKind::Implies)) ||
                   ((is_and || below_and) &&
                    (is_node(n, NodeKind::Not) || is_node(n, NodeKind::Or))) ||
                   (!is_and && looks_boolean(n))) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

bool ConstraintRun::_fix_against_literal(const Value &tree, Op op, const Value &literal,
                                         const Value &env) {
    const Target target = literal_target(op, literal);
    switch (target) {
    case Target::None:
        return false;
    case Target::Always:
        PEMRIX_LOG(gen.log, LOG_DEBUG,
                   "[DEBUG] Skipping tautological constraint: " + repr(tree) + " " +
                       std::string(model::op_text(op)) + " " + repr(literal));
        return true;
    case Target::Never:
        logic.require(BoolTerm::constant(false), true);
        return true;
    case Target::Zero:
    case Target::One:
        logic.require(logic.term(tree, env), target == Target::One);
        return true;
    }
    throw PEMRIX_INTERNAL("literal target without a case");
}

// ------------------------------------------------------------------------------------------
// Early shapes
// ------------------------------------------------------------------------------------------

// (v == 1 && w == 0 ...) op literal
ConstraintRun::Step ConstraintRun::_bool_tree_vs_literal(const Value &constr, const Value &env) {
    if (!is_node(constr, NodeKind::Constraint))
        return Step::Continue;
    const std::optional<Rel> rel = relation_of(constr);
    if (rel != Rel::Eq && rel != Rel::Ge && rel != Rel::Le && rel != Rel::Ne)
        return Step::Continue;
    if (!_is_bool_tree(constr.get("left")))
        return Step::Continue;
    return _fix_against_literal(constr.get("left"), op_of(constr), constr.get("right"), env)
               ? Step::Done
               : Step::Continue;
}

// (p && q) != (r || s): the disequality's column is made here, ahead of its row.
void ConstraintRun::_disequality_prepass(const Value &constr, const Value &env) {
    if (!is_node(constr, NodeKind::Constraint) || op_of(constr) != Op::Ne)
        return;
    if (!is_bool_expr(constr.get("left")) || !is_bool_expr(constr.get("right")))
        return;
    _try_expr(constr, env);
}

// (a => b) op literal
ConstraintRun::Step ConstraintRun::_implies_vs_literal(const Value &constr, const Value &env) {
    if (!is_node(constr, NodeKind::Constraint) || !is_node(constr.get("left"), NodeKind::Implies))
        return Step::Continue;
    return _fix_against_literal(constr.get("left"), op_of(constr), constr.get("right"), env)
               ? Step::Done
               : Step::Continue;
}

// ------------------------------------------------------------------------------------------
// Normalisation, disequality, negation
// ------------------------------------------------------------------------------------------

// ((a)) op ((b));  (a op b) == true  ->  a op b;  (a op b) == false  ->  not(a op b) == true
void ConstraintRun::_normalize_comparison(Call &call) {
    Value left = _unwrap_paren(call.left);
    Value right = _unwrap_paren(call.right);
    Value op = call.constr.get("op");
    bool rewritten = false;
    const bool is_cmp = is_comparison_leaf(left);
    if (call.op == Op::Eq && _is_true(right) && is_cmp) {
        op = left.at("op");
        right = left.at("right");
        left = left.at("left");
        rewritten = true;
    } else if (call.op == Op::Eq && is_node(right, NodeKind::BooleanLiteral) &&
               right.get("value") == Value(false) && right.get("value").is_bool() && is_cmp) {
        left = not_of(constraint_node(op_of(left), left.at("left"), left.at("right")));
        right = bool_literal(true);
        rewritten = true;
    }
    if (!rewritten && left.same_ref(call.left) && right.same_ref(call.right))
        return;
    // The rewrite is the call's own: the model tree keeps the node as written.
    call.left = left;
    call.right = right;
    Value node(call.constr.as_dict().copy());
    node.as_dict().set(Value("op"), op);
    node.as_dict().set(Value("left"), left);
    node.as_dict().set(Value("right"), right);
    call.constr = node;
    call.op = op_of(node);
}

// a != b
ConstraintRun::Step ConstraintRun::_disequality(Call &call) {
    if (call.op != Op::Ne)
        return Step::Continue;
    const Value &left = call.left;
    const Value &right = call.right;
    static const std::vector<Value> zero_one{Value(0), Value(1)};
    const bool bl = state._is_boolean_var(left);
    const bool br = state._is_boolean_var(right);
    auto column = [&](const Value &node) {
        const Value name = _var_name(node, call.env);
        const std::string text = name.is_str() ? name.as_str() : str(name);
        if (const std::int64_t *idx = gen.var_indices.find(text))
            return *idx;
        // An element the evaluator cannot read raises its own error (outside the domain).
        if (const std::int64_t col = column_of(node, call.env); col >= 0)
            return col;
        throw gen._not_found_error(Value("decision variable"), Value(text));
    };
    if (bl && br) {
        // b + c = 1 (b != b has no solution: 2b = 1)
        state.emitter.add_eq_row({{column(left), 1.0}, {column(right), 1.0}}, 1.0);
        gen._add_code_line(kXorComment);
        return Step::Done;
    }
    if ((bl && _is_number_literal(right, zero_one)) || (br && _is_number_literal(left, zero_one))) {
        const Value &var = bl ? left : right;
        const Value &lit = bl ? right : left;
        state.emitter.add_eq_row({{column(var), 1.0}}, 1.0 - lit.at("value").to_double());
        gen._add_code_line(kVarLiteralComment);
        return Step::Done;
    }
    if (is_bool_expr(left) && is_bool_expr(right)) {
        const std::optional<BoolTerm> a = literal_term(left, call.env);
        const std::optional<BoolTerm> b = a ? literal_term(right, call.env) : std::nullopt;
        if (a && b) {
            // two literals differ: [a] + [b] == 1
            const LinearForm f = truth_sum({{*a, 1.0}, {*b, 1.0}});
            if (f.terms.empty())
                logic.require(BoolTerm::constant(f.constant == 1.0), true);
            else
                state.emitter.add_eq_row(f.terms, 1.0 - f.constant);
            gen._add_code_line(kXorComment);
            return Step::Done;
        }
        // the exclusive or of the two truths
        logic.require(logic.term(call.constr, call.env), true);
    } else {
        Value cmp_bin = Value::dict();
        cmp_bin.as_dict().set(Value("type"), Value("binop"));
        cmp_bin.as_dict().set(Value("op"), model::op_value(Op::Ne));
        cmp_bin.as_dict().set(Value("left"), left);
        cmp_bin.as_dict().set(Value("right"), right);
        cmp_bin.as_dict().set(Value("sem_type"), Value("boolean"));
        logic.require(truth.comparison_truth(cmp_bin, call.env), true);
    }
    gen._add_code_line(kTruthFallbackComment);
    return Step::Done;
}

// not(e) == true | not(e) == false
ConstraintRun::Step ConstraintRun::_negation_vs_literal(Call &call) {
    if (call.op != Op::Eq || !is_node(call.left, NodeKind::Not) ||
        !is_node(call.right, NodeKind::BooleanLiteral))
        return Step::Continue;
    const Value inner = _unwrap_paren(call.left.get("value"));
    if (!call.right.get("value").truthy()) {
        handle_constraint(constraint_node(Op::Eq, inner, bool_literal(true)), call.env);
        return Step::Done;
    }
    const std::optional<Rel> negated = relation_of(inner);
    const bool comparison =
        negated && (is_node(inner, NodeKind::Constraint) || is_comparison_leaf(inner));
    if (!comparison) {
        handle_constraint(constraint_node(Op::Eq, inner, bool_literal(false)), call.env);
        return Step::Done;
    }
    if (negated == Rel::Eq) {
        gen._add_code_line(kNotEqualComment);
        handle_constraint(constraint_node(Op::Ne, inner.get("left"), inner.get("right")), call.env);
    } else if (negated == Rel::Ne) {
        handle_constraint(constraint_node(Op::Eq, inner.get("left"), inner.get("right")), call.env);
    } else {
        // not(a <= b) is a > b: over integer values a >= b + 1, else a >= b + the row's gap.
        const auto [f, rel] = _relation(inner, call.env);
        _post_complement(f, rel);
    }
    return Step::Done;
}

// ------------------------------------------------------------------------------------------
// Binary columns and boolean variables tied to boolean expressions
// ------------------------------------------------------------------------------------------

// ------------------------------------------------------------------------------------------
// Binary columns and boolean variables tied to boolean expressions
// ------------------------------------------------------------------------------------------

std::optional<BoolTerm> ConstraintRun::_try_expr(const Value &node, const Value &env) {
    try {
        RunState::Attempt attempt(state);
        const BoolTerm t = logic.term(node, env);
        attempt.keep();
        return t;
    } catch (const SemanticError &) {
        return std::nullopt;
    }
}

// b == e | e == b, b over a 0/1 column
ConstraintRun::Step ConstraintRun::_binary_equals_expression(Call &call) {
    if (call.op != Op::Eq || !call.left.is_dict() || !call.right.is_dict())
        return Step::Continue;
    // two literals equal: [a] - [b] == 0
    if (is_bool_expr(_unwrap_paren(call.left)) && is_bool_expr(_unwrap_paren(call.right)))
        if (const std::optional<BoolTerm> a = literal_term(call.left, call.env))
            if (const std::optional<BoolTerm> b = literal_term(call.right, call.env)) {
                const LinearForm f = truth_sum({{*a, 1.0}, {*b, -1.0}});
                if (f.terms.empty())
                    logic.require(BoolTerm::constant(f.constant == 0.0), true);
                else
                    state.emitter.add_eq_row(f.terms, -f.constant);
                return Step::Done;
            }
    for (const auto &[var, other] :
         {std::pair{call.left, call.right}, std::pair{call.right, call.left}}) {
        const Value o = _unwrap_paren(other);
        if (!_is_bool_literal(o) && !looks_boolean(o))
            continue;
        const std::int64_t col = binary_column_of(var, call.env);
        if (col < 0)
            continue;
        if (const std::optional<BoolTerm> e = _try_expr(o, call.env)) {
            logic.tie(col, *e);
            return Step::Done;
        }
    }
    return Step::Continue;
}

// b == (x + y + z >= k) | (x + y + z >= k) == b, over declared boolean variables
ConstraintRun::Step ConstraintRun::_bool_equals_var_count(Call &call) {
    if (call.op != Op::Eq)
        return Step::Continue;
    auto is_ge = [](const Value &n) {
        const Value u = _unwrap_paren(n);
        return (is_node(u, NodeKind::Constraint) || is_comparison_leaf(u)) &&
               relation_of(u) == Rel::Ge;
    };
    Value bool_side;
    Value ineq;
    if (state._is_boolean_var(call.left) && is_ge(call.right)) {
        bool_side = call.left;
        ineq = _unwrap_paren(call.right);
    } else if (state._is_boolean_var(call.right) && is_ge(call.left)) {
        bool_side = call.right;
        ineq = _unwrap_paren(call.left);
    } else {
        return Step::Continue;
    }
    const Value k_node = ineq.get("right");
    if (!_is_num(k_node) || !k_node.get("value").is_number())
        return Step::Continue;
    const std::optional<BoolSum> collected = _collect_sum(ineq.get("left"));
    if (!collected)
        return Step::Continue;
    // Each variable counts as many times as it is written.
    CoefMap counted;
    for (const auto &[v, times] : collected->vars)
        counted[gen.coef_key(v)] += times;
    const double k = k_node.get("value").to_double();
    _equal_to_truth(bool_side, truth.from_coefs(counted, collected->constant - k), Rel::Ge,
                    call.env);
    return Step::Done;
}

// tree op literal | literal op tree   (op one of == != <= >=)
ConstraintRun::Step ConstraintRun::_bool_tree_vs_literal_late(Call &call) {
    const Op op = call.op;
    if (op != Op::Eq && op != Op::Ne && op != Op::Le && op != Op::Ge)
        return Step::Continue;
    auto is_literal = [](const Value &n) { return _is_bool_literal(n) || _is_number_01(n); };
    Value tree;
    Value lit;
    Op rel = op;
    if (_is_bool_tree(call.left) && is_literal(call.right)) {
        tree = call.left;
        lit = call.right;
    } else if (_is_bool_tree(call.right) && is_literal(call.left)) {
        tree = call.right;
        lit = call.left;
        // literal <= tree reads as tree >= literal
        if (op == Op::Le)
            rel = Op::Ge;
        else if (op == Op::Ge)
            rel = Op::Le;
    } else {
        return Step::Continue;
    }
    // An and/or tree required equal to a literal goes to the and/or shapes.
    if (op == Op::Eq && is_and_or(tree))
        return Step::Continue;
    return _fix_against_literal(tree, rel, lit, call.env) ? Step::Done : Step::Continue;
}

// b op e | e op b, b a declared boolean variable, op one of == <= >=
ConstraintRun::Step ConstraintRun::_bool_var_relation(Call &call) {
    const Op op = call.op;
    if (op != Op::Eq && op != Op::Le && op != Op::Ge)
        return Step::Continue;
    const bool left_is_bool = state._is_boolean_var(call.left);
    const bool right_is_bool = state._is_boolean_var(call.right);
    if (left_is_bool == right_is_bool)
        return Step::Continue;
    const Value &var = left_is_bool ? call.left : call.right;
    const Value other = _unwrap_paren(left_is_bool ? call.right : call.left);
    if (!looks_boolean(other))
        return Step::Continue;
    const Value name = _var_name(var, call.env);
    // The position, not a pointer into the registry: building the expression adds columns.
    const std::int64_t *found_col = gen.var_indices.find(name.is_str() ? name.as_str() : str(name));
    if (!found_col)
        return Step::Continue;
    const std::int64_t v = *found_col;
    const std::optional<BoolTerm> found = _try_expr(other, call.env);
    if (!found)
        return Step::Continue;
    const BoolTerm e = *found;
    if (op == Op::Eq) {
        logic.tie(v, e);
        return Step::Done;
    }
    // b <= e and e >= b both read b - [e] <= 0
    const Rel rel = (op == Op::Le) == left_is_bool ? Rel::Le : Rel::Ge;
    truth.require(BoolTerm::constant(true), truth_sum({{BoolTerm::of_column(v), 1.0}, {e, -1.0}}),
                  rel);
    return Step::Done;
}

// ------------------------------------------------------------------------------------------
// and/or required equal to a literal
// ------------------------------------------------------------------------------------------

// (v == 1 && w == 0 ...) == true/false | (... || ...) == true/false, either order
ConstraintRun::Step ConstraintRun::_and_or_literals(Call &call) {
    if (_is_bool_literal(call.left) && is_and_or(call.right))
        std::swap(call.left, call.right);
    if (!is_and_or(call.left) || !_is_bool_literal(call.right) || call.op != Op::Eq)
        return Step::Continue;
    const NodeKind bool_op = node_kind(call.left);
    // A literal without a value reads as true.
    const Value v = call.right.has("value") ? call.right.get("value") : Value(true);
    const bool target_val = v.truthy();

    // Operands that are literals (a 0/1 column, compared with a number or negated) take rows
    // of their own, read through && || ! where they nest: no column for the connective.
    // "or" true and "and" false are one clause; "and" true and "or" false make every literal
    // of the negation's clause false.
    const bool clause = (bool_op == NodeKind::Or) == target_val;
    std::vector<BoolTerm> literals;
    if (clause_literals(call.left, clause ? target_val : !target_val, call.env, literals)) {
        if (clause)
            post_clause(literals);
        else
            post_all_false(literals, bool_op == NodeKind::And);
        return Step::Done;
    }
    // Comparisons required true get rows of their own (the next shape), without a truth
    // column for each.
    if (target_val && rows_of_its_own(call.left))
        return Step::Continue;
    const std::optional<BoolTerm> t = _try_expr(call.left, call.env);
    if (!t)
        return Step::Continue;
    logic.require(*t, target_val);
    return Step::Done;
}

// a || b || !(c && d) ... over literals, a => b read as !a || b
bool ConstraintRun::clause_literals(const Value &node, bool positive, const Value &env,
                                    std::vector<BoolTerm> &out) {
    DepthGuard depth(m_depth);
    const Value n = _unwrap_paren(node);
    if (is_node(n, NodeKind::Not))
        return clause_literals(n.get("value"), !positive, env, out);
    const NodeKind spread = positive ? NodeKind::Or : NodeKind::And;
    if (is_node(n, spread)) {
        for (const Value &leaf : flatten(n, spread))
            if (!clause_literals(leaf, positive, env, out))
                return false;
        return true;
    }
    if (positive && is_node(n, NodeKind::Implies))
        return clause_literals(n.get("left"), false, env, out) &&
               clause_literals(n.get("right"), true, env, out);
    const std::optional<BoolTerm> t = literal_term(n, env);
    if (!t)
        return false;
    out.push_back(positive ? *t : !*t);
    return true;
}

namespace {

// The literals of a clause without the constants false, each column once; nothing where the
// clause always holds (a constant true, a literal beside its complement).
std::optional<std::vector<BoolTerm>> clause_kept(const std::vector<BoolTerm> &literals) {
    std::vector<BoolTerm> kept;
    for (const BoolTerm &t : literals) {
        if (t.is_constant) {
            if (t.value)
                return std::nullopt;
            continue;
        }
        bool repeated = false;
        for (const BoolTerm &o : kept)
            if (o.column == t.column) {
                if (o.negated != t.negated)
                    return std::nullopt;
                repeated = true;
            }
        if (!repeated)
            kept.push_back(t);
    }
    return kept;
}

// The terms of the sum of the literals ([l] = x, or 1 - x for a negated one) with the sign
// `sign`, and the number of negated ones, whose 1s the caller moves to the right-hand side.
std::pair<std::vector<RowTerm>, double> literal_sum(const std::vector<BoolTerm> &literals,
                                                    double sign) {
    std::vector<RowTerm> terms;
    double negated = 0.0;
    for (const BoolTerm &t : literals) {
        terms.emplace_back(t.column, t.negated ? -sign : sign);
        if (t.negated)
            negated += 1.0;
    }
    return {std::move(terms), negated};
}

} // namespace

void ConstraintRun::post_clause(const std::vector<BoolTerm> &literals) {
    const std::optional<std::vector<BoolTerm>> kept = clause_kept(literals);
    if (!kept)
        return;
    if (kept->empty()) {
        logic.require(BoolTerm::constant(false), true);
        return;
    }
    // sum [l] >= 1
    auto [terms, negated] = literal_sum(*kept, -1.0);
    state.emitter.add_ub_row(std::move(terms), negated - 1.0);
}

void ConstraintRun::post_all_false(const std::vector<BoolTerm> &literals, bool one_row_each) {
    // A literal beside its complement, or a constant true, cannot be false.
    const std::optional<std::vector<BoolTerm>> kept = clause_kept(literals);
    if (!kept) {
        logic.require(BoolTerm::constant(false), true);
        return;
    }
    if (one_row_each) {
        for (const BoolTerm &t : *kept)
            logic.require(t, false);
        return;
    }
    if (kept->empty())
        return;
    // sum [l] == 0
    auto [terms, negated] = literal_sum(*kept, 1.0);
    state.emitter.add_eq_row(std::move(terms), -negated);
}

// b | v == 0 | 1 != v | !(v >= 1) ... over a 0/1 column v, true | false
std::optional<BoolTerm> ConstraintRun::literal_term(const Value &leaf, const Value &env) {
    Value n = _unwrap_paren(leaf);
    bool negate = false;
    while (is_node(n, NodeKind::Not)) {
        negate = !negate;
        n = _unwrap_paren(n.get("value"));
    }
    if (_is_bool_literal(n))
        return BoolTerm::constant(n.get("value").truthy() != negate);
    Value var = n;
    if (relation_of(n)) {
        const Value l = _unwrap_paren(n.get("left")), r = _unwrap_paren(n.get("right"));
        auto number = [](const Value &x) { return _is_num(x) || _is_bool_literal(x); };
        if (_is_var(l) && number(r))
            var = l;
        else if (_is_var(r) && number(l))
            var = r;
        else
            return std::nullopt;
    } else if (!_is_var(n)) {
        return std::nullopt;
    }
    // A variable of a type that is not integral has no 0/1 column (a float read first, so
    // that a disjunction of float comparisons evaluates none of its references twice).
    const Value decl =
        gen._find_decl(is_node(var, NodeKind::Name) ? var.get("value") : var.get("name"));
    const Value var_type = decl.get("var_type");
    if (in_group(node_kind(decl), DeclGroup::Dvar) && var_type.is_str())
        if (const std::optional<model::DeclaredType> t =
                model::declared_type_bounds(var_type.as_str());
            t && !t->integral)
            return std::nullopt;
    // The truth of a 0/1 column against a number is that column, its negation or a constant
    // (TruthColumns::truth_of): the term makes no column.
    const std::int64_t col = readable_column(var, env);
    if (col < 0 || !column_integral(gen, col))
        return std::nullopt;
    const auto [lo, hi] = gen.big_m_column_range(col);
    if (lo < 0.0 || hi > 1.0)
        return std::nullopt;
    const BoolTerm t = logic.term(n, env);
    return negate ? !t : t;
}

// (c1 && c2 ...) == true: each conjunct on its own
void ConstraintRun::_emit_conj(const Value &node, const Value &env) {
    std::vector<Value> stack{node};
    while (!stack.empty()) {
        const Value n = _unwrap_paren(stack.back());
        stack.pop_back();
        if (!n.is_dict())
            continue;
        if (is_node(n, NodeKind::And)) {
            stack.push_back(n.get("right"));
            stack.push_back(n.get("left"));
        } else if (is_node(n, NodeKind::Not) || is_node(n, NodeKind::Or)) {
            handle_constraint(constraint_node(Op::Eq, n, bool_literal(true)), env);
        } else if (is_node(n, NodeKind::Implies)) {
            Value implication = Value::dict();
            implication.as_dict().set(Value("type"), Value("implication_constraint"));
            implication.as_dict().set(Value("antecedent"), n.get("left"));
            implication.as_dict().set(Value("consequent"), n.get("right"));
            handle_constraint(implication, env);
        } else if (is_comparison_leaf(n)) {
            handle_constraint(constraint_node(op_of(n), n.at("left"), n.at("right")), env);
        } else {
            throw gen._unsupported_type_error(Value(kBooleanLeafContext), Value(construct_text(n)));
        }
    }
}

// (a or (b and c) or (d => e) or ...)  ->  [[a], [c, b], [not d], [e], ...]: the conjuncts of
// each disjunct, an implication read as its two disjuncts.
std::vector<std::vector<Value>> ConstraintRun::_disjuncts(const Value &node_or) {
    std::vector<std::vector<Value>> out;
    std::vector<Value> stack{node_or};
    while (!stack.empty()) {
        const Value n = _unwrap_paren(stack.back());
        stack.pop_back();
        if (!n.is_dict())
            continue;
        if (is_node(n, NodeKind::Or)) {
            stack.push_back(n.get("right"));
            stack.push_back(n.get("left"));
            continue;
        }
        if (is_node(n, NodeKind::Implies)) {
            stack.push_back(n.get("right"));
            stack.push_back(not_of(n.get("left")));
            continue;
        }
        std::vector<Value> comps;
        std::vector<Value> work{n};
        while (!work.empty()) {
            const Value m = _unwrap_paren(work.back());
            work.pop_back();
            if (!m.is_dict())
                continue;
            if (is_node(m, NodeKind::And)) {
                work.push_back(m.get("left"));
                work.push_back(m.get("right"));
            } else if (is_comparison_leaf(m) || looks_boolean(m)) {
                comps.push_back(m);
            } else {
                throw gen._unsupported_type_error(Value(kBooleanLeafContext),
                                                  Value(construct_text(m)));
            }
        }
        out.push_back(std::move(comps));
    }
    return out;
}

// (c1 && c2) == true | (c1 || c2 || ...) == true
ConstraintRun::Step ConstraintRun::_conjunction_or_disjunction(Call &call) {
    if (!is_and_or(call.left) || call.op != Op::Eq)
        return Step::Continue;
    // Against anything but true, the truth of the whole tree is compared (the last step).
    if (!_is_true(call.right))
        return Step::Continue;
    if (is_node(call.left, NodeKind::And)) {
        _emit_conj(call.left, call.env);
        return Step::Done;
    }
    const std::vector<std::vector<Value>> disjuncts = _disjuncts(call.left);
    std::vector<BoolTerm> cover;
    for (const std::vector<Value> &conjuncts : disjuncts) {
        // A disjunct that is a truth of its own (a negation, a variable, an equivalence)
        // joins the cover as that truth; a conjunction or a comparison needs only a flag
        // under which it holds.
        if (conjuncts.size() == 1 && !is_comparison_leaf(conjuncts.front())) {
            cover.push_back(logic.term(conjuncts.front(), call.env));
            continue;
        }
        // One numbering for the flags of every disjunction of the model: the names stay as
        // short as the count of flags, and the search for a free one resumes where the last
        // one stopped.
        const std::string name = state.add_named_binary(kOrFlagPrefix, gen.or_flag_counter);
        ++gen.or_flag_counter;
        const BoolTerm flag = BoolTerm::of_column(*gen.var_indices.find(name));
        for (const Value &comp : conjuncts) {
            if (!is_comparison_leaf(comp)) {
                _post_under(flag, comp, call.env);
                continue;
            }
            const auto [f, rel] = _relation(comp, call.env);
            truth.require(flag, f, rel);
        }
        cover.push_back(flag);
    }
    if (!cover.empty())
        post_clause(cover);
    return Step::Done;
}

} // namespace pemrix::matrix
