// The constraint dispatcher: tries the constraint shapes in a fixed order, from the most
// specific logical forms to the plain linear row, and encodes the node with the first that
// takes it; foralls are unrolled into recursive calls, one per kept combination.
//
// A logical operand that no shape takes is refused with the not-supported error, so such a
// constraint is never dropped or turned into a wrong linear row.
#include <algorithm>
#include <cmath>

#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "matrix_lowering/access_plans/access_plans.hpp"
#include "matrix_lowering/constraint_run.hpp"
#include "matrix_lowering/logic/logic_columns.hpp"
#include "record_sets/record_sets.hpp"

namespace pemrix::matrix {

namespace {

std::string node_kind_text(const Value &node) {
    const Value t = node.get("type");
    return t.is_str() ? t.as_str() : repr(t);
}

std::string coef_map_text(const CoefMap &m, const SciPyCSCCodeGenerator &g) {
    std::string s = "{";
    bool first = true;
    for (const auto &[k, v] : m) {
        if (!first)
            s.append(", ");
        first = false;
        s.append(repr_str(g.coef_name(k))).append(": ").append(repr_float(v));
    }
    return s + "}";
}

} // namespace

void ConstraintRun::handle_constraint(const Value &constr, const Value &env) {
    DepthGuard depth(m_depth);
    at_line(node_line(constr), [&] { _dispatch(constr, env); });
}

namespace {

// a.f, where loop variable `a` holds a record of the tuple type the parser gave it and that
// type declares `f` a number: in a row, a number like any other.
bool numeric_field(const model::Declarations &decls, const Value &node) {
    const Value base = node.get("base");
    const Value loop = base.get("value");
    if (!is_node(base, NodeKind::Name) || !loop.is_str() || decls.first(loop))
        return false;
    const Value *type = decls.first(base.get("sem_type"));
    if (!type || !is_node(*type, NodeKind::TupleType))
        return false;
    const Value fields = type->get("fields");
    if (!fields.is_list())
        return false;
    const Value field = node.get("field");
    for (const Value &f : fields.items())
        if (f.get("name") == field) {
            const Value t = f.get("type");
            return t == Value("int") || t == Value("float");
        }
    return false;
}

} // namespace

// (arithmetic) <= | >= | == (arithmetic): straight to its row. Taken only while the access
// plans are on (no debug trace to write). With `fields`, the numbers of a loop's record are
// arithmetic too.
bool ConstraintRun::plain_arithmetic(const Value &node, int depth, bool fields) {
    if (depth > 64 || !node.is_dict())
        return false;
    const NodeKind k = node_kind(node);
    if (k == NodeKind::Name || k == NodeKind::IndexedName)
        return true;
    if (k == NodeKind::FieldAccess)
        return fields && numeric_field(gen.model_declarations(), node);
    if (node.get("sem_type") == Value("boolean"))
        return false;
    switch (k) {
    case NodeKind::Number:
        return true;
    case NodeKind::Paren:
        return plain_arithmetic(node.get("expression"), depth + 1, fields);
    case NodeKind::Uminus:
        return plain_arithmetic(node.get("value"), depth + 1, fields);
    case NodeKind::Binop: {
        const Op op = op_of(node);
        return (op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div) &&
               plain_arithmetic(node.get("left"), depth + 1, fields) &&
               plain_arithmetic(node.get("right"), depth + 1, fields);
    }
    case NodeKind::Sum:
        return !state.gen.mentions_variable(node.get("index_constraint")) &&
               plain_arithmetic(node.get("expression"), depth + 1, fields);
    default:
        return false;
    }
}

const ConstraintRun::PlainComparison &ConstraintRun::plain_comparison(const Value &constr) {
    static const PlainComparison kNone;
    const Dict *key = &constr.as_dict();
    auto it = m_plain.find(key);
    if (it != m_plain.end() && key->tag() >= 0)
        return it->second;
    // Nodes made on the way (shapes that rewrite a constraint) are not kept without end.
    if (m_plain.size() > 100000)
        return kNone;
    PlainComparison p;
    p.node = constr;
    const std::optional<Rel> rel = relation_of(constr);
    const Value left = constr.get("left");
    const Value right = constr.get("right");
    if ((rel == Rel::Le || rel == Rel::Ge || rel == Rel::Eq) && plain_arithmetic(left, 0, true) &&
        plain_arithmetic(right, 0, true)) {
        p.plain = true;
        p.unbound = _is_unbound_param_node(left) || _is_unbound_param_node(right);
        p.records_bound = model::column_row(constr).has_value();
        p.left = _unwrap_paren(left);
        p.right = _unwrap_paren(right);
        p.op = constr.get("op");
        p.rel = rel;
    }
    node_kind(constr);
    return m_plain[key] = std::move(p);
}

void ConstraintRun::_dispatch(const Value &constr, const Value &env) {
    const NodeKind kind = node_kind(constr);
    if (kind == NodeKind::Constraint && gen.m_plans) {
        const PlainComparison &plain = plain_comparison(constr);
        if (plain.plain && !plain.unbound) {
            // What the dispatcher does for such a node: the bound it states, then its row.
            // The row's sides are evaluated first: where the variable's side is one column,
            // the bound is recorded under that column's name without spelling it again.
            Call call{constr, env, plain.left, plain.right, op_of(constr)};
            const Affine lhs = gen._accumulate_sum_to_dict(call.left, env, 1.0);
            const Affine rhs = gen._accumulate_sum_to_dict(call.right, env, 1.0);
            if (plain.records_bound && !_record_column_bound(constr, env, lhs, rhs)) {
                try {
                    _record_constant_bound(constr, env);
                } catch (const InternalError &) {
                    throw;
                } catch (const PyError &) {
                }
            }
            _plain_row_of(call, lhs, rhs);
            return;
        }
    }
    const bool is_comparison = kind == NodeKind::Constraint;

    // A parameter without data would otherwise be read as zero.
    if (is_comparison &&
        (_is_unbound_param_node(constr.get("left")) || _is_unbound_param_node(constr.get("right"))))
        throw SemanticError(std::string(kUnboundParamMsg));

    if (kind == NodeKind::Constraint || kind == NodeKind::Implication)
        refuse_inexact_strict(constr, env);

    if (_bool_tree_vs_literal(constr, env) == Step::Done)
        return;

    PEMRIX_LOG(gen.log, LOG_DEBUG, std::string(kTraceTag) + "handle_constraint: " + repr(constr));

    // Guarded pre-pass: the column of a disequality between boolean expressions, and the
    // constant bounds that `var op number` states for the big-M sizing. A failure here must
    // not stop the constraint from being encoded.
    _disequality_prepass(constr, env);
    try {
        _record_constant_bound(constr, env);
    } catch (const InternalError &) {
        throw;
    } catch (const PyError &) {
    }

    if (_implies_vs_literal(constr, env) == Step::Done)
        return;

    // The type is required from here on.
    constr.at("type");
    switch (kind) {
    case NodeKind::Implication:
        _handle_implication(constr, env);
        return;
    case NodeKind::Constraint: {
        Call call{constr, env, constr.at("left"), constr.at("right"), op_of(constr)};
        _comparison_branch(call);
        return;
    }
    case NodeKind::Forall:
        _constraint_forall(constr, env);
        return;
#define NODE_EXPR(kind, wire) case NodeKind::kind:
#define NODE_INDEX(kind, wire) case NodeKind::kind:
#define NODE_DECL(kind, wire, groups) case NodeKind::kind:
#define NODE_DIM(kind, wire) case NodeKind::kind:
#define NODE_RANGE(kind, wire) case NodeKind::kind:
#define NODE_OTHER(kind, wire) case NodeKind::kind:
#include "model/node_kinds.def"
    case NodeKind::Other:
        break;
    }
    throw not_supported("Constraint type '" + node_kind_text(constr) + "'");
}

// A strict comparison that must hold as written is exact only where its sides differ by
// integer values; the others are refused before any shape states the constraint, so that
// every place such a comparison can stand refuses it alike. Sides that are not plain
// arithmetic (truth values, conditionals) are left to the encodings that read them.
void ConstraintRun::refuse_inexact_strict(const Value &constr, const Value &env) {
    model::for_each_required_strict(constr, [&](const Value &cmp) {
        const Value left = cmp.get("left"), right = cmp.get("right");
        if (!plain_arithmetic(left, 0) || !plain_arithmetic(right, 0))
            return;
        const LinearForm f = truth.difference(left, right, env);
        if (f.terms.empty() || !std::isfinite(f.constant) || truth.integral(f))
            return;
        throw NotSupportedError(model::strict_comparison_text(construct_text(cmp)));
    });
}

ConstraintRun::Step ConstraintRun::_comparison_branch(Call &call) {
    // The shapes of this branch, in the order they are tried; the first that takes the node
    // ends the call.
    using Shape = Step (ConstraintRun::*)(Call &);
    static constexpr Shape early_shapes[] = {
        &ConstraintRun::_weighted_bool_sum_early_step, // sum(w * (boolean)) op constant
        &ConstraintRun::_count_of_comparisons,         // sum((comparison)) >= | == number
        &ConstraintRun::_var_equals_count,             // b == (sum((comparison)) >= k)
    };
    for (Shape shape : early_shapes)
        if ((this->*shape)(call) == Step::Done)
            return Step::Done;
    // (a) op (b), (comparison) == true / false
    _normalize_comparison(call);
    static constexpr Shape middle_shapes[] = {
        &ConstraintRun::_disequality,               // a != b
        &ConstraintRun::_negation_vs_literal,       // not(e) == true / false
        &ConstraintRun::_binary_equals_expression,  // b == (boolean expression)
        &ConstraintRun::_bool_equals_var_count,     // b == (x + y + z >= k)
        &ConstraintRun::_bool_tree_vs_literal_late, // (v == 1 && ...) op 0/1 | true/false
        &ConstraintRun::_bool_var_relation,         // b == | <= | >= (boolean expression)
    };
    for (Shape shape : middle_shapes)
        if ((this->*shape)(call) == Step::Done)
            return Step::Done;
    // Every later shape sees the sides without parentheses.
    call.left = _unwrap_paren(call.left);
    call.right = _unwrap_paren(call.right);
    static constexpr Shape late_shapes[] = {
        &ConstraintRun::_weighted_bool_sum_late_step, // sum(w * (boolean)) op number
        &ConstraintRun::_count_vs_number,             // sum((comparison)) op number
        &ConstraintRun::_bool_equals_count,           // b == (sum((comparison)) >= k)
        &ConstraintRun::_and_or_literals,             // (v == 1 && w == 0) == true / false
        &ConstraintRun::_conjunction_or_disjunction,  // (c1 && c2) | (c1 || c2) == true
    };
    for (Shape shape : late_shapes)
        if ((this->*shape)(call) == Step::Done)
            return Step::Done;
    if (_truths_in_arithmetic(call) == Step::Done)
        return Step::Done;
    _plain_linear_row(call);
    return Step::Done;
}

// 10 * (x >= 3) >= y, sum(i in I) (x[i] >= 1) >= n - 1, z == (y >= 1) ...: truth values
// inside arithmetic count 0 or 1 through their columns, and the comparison is one row.
// A condition or a sum filter over decision variables is refused.
ConstraintRun::Step ConstraintRun::_truths_in_arithmetic(Call &call) {
    bool logical = false;
    for (const Value *side : {&call.left, &call.right}) {
        const Value bad = _logical_operand(*side);
        if (bad.is_none())
            continue;
        if (is_node(bad, NodeKind::Conditional))
            throw NotSupportedError(
                model::condition_over_variables_text(construct_text(bad.get("condition"))));
        if (is_node(bad, NodeKind::Sum))
            gen._refuse_sum_filter(bad.get("index_constraint"), Affine{}, call.env);
        logical = true;
    }
    if (!logical)
        return Step::Continue;
    const std::optional<Rel> rel = relation_of(call.constr);
    if (!rel)
        throw not_supported(construct_text(call.constr));
    truth.require(BoolTerm::constant(true), truth.difference(call.left, call.right, call.env),
                  *rel);
    return Step::Done;
}

// left op right  ->  (left - right) . x  op  (const(right) - const(left))
void ConstraintRun::_plain_linear_row(Call &call) {
    const Affine lhs = gen._accumulate_sum_to_dict(call.left, call.env, 1.0);
    const Affine rhs = gen._accumulate_sum_to_dict(call.right, call.env, 1.0);
    _plain_row_of(call, lhs, rhs);
}

void ConstraintRun::_plain_row_of(const Call &call, const Affine &lhs, const Affine &rhs) {
    // A constant that is no number has no place in a row: read as 0 it would change it.
    for (const Value *k : {&lhs.constant, &rhs.constant})
        if (!k->is_number())
            throw SemanticError(std::string(kLinearConstantType) + quoted_value(*k));
    const double lhs_const = lhs.constant.to_double();
    const double rhs_const = rhs.constant.to_double();
    PEMRIX_LOG(gen.log, LOG_DEBUG,
               std::string(kTraceTag) + "lhs_dict: " + coef_map_text(lhs.coefs, gen) +
                   ", lhs_const: " + repr_float(lhs_const));
    PEMRIX_LOG(gen.log, LOG_DEBUG,
               std::string(kTraceTag) + "rhs_dict: " + coef_map_text(rhs.coefs, gen) +
                   ", rhs_const: " + repr_float(rhs_const));
    const Value &op = call.constr.at("op");
    state.emitter._linear_row(lhs.coefs.items(), lhs_const, exact_of(lhs), rhs.coefs.items(),
                              rhs_const, exact_of(rhs), relation_of(call.constr), op, lhs.rest,
                              rhs.rest, call.constr);
}

// ------------------------------------------------------------------------------------------
// forall unrolling
// ------------------------------------------------------------------------------------------
void ConstraintRun::_constraint_forall(const Value &constr, const Value &env) {
    const Value iterators = constr.get("iterators");
    const Value index_constraint = constr.get("index_constraint");
    if (iterators.is_none())
        throw gen._unsupported_type_error("forall_constraint", "missing iterators");
    std::vector<Value> inner;
    if (constr.has("constraint")) {
        inner.push_back(constr.get("constraint"));
    } else if (constr.has("constraints")) {
        const Value list = constr.get("constraints");
        if (!list.is_list())
            throw wrong_type("constraints", "list", list);
        inner = list.item_vector();
    } else {
        throw gen._unsupported_type_error("forall_constraint", "missing constraint(s)");
    }
    if (!iterators.is_list())
        throw wrong_type("iterators", "list", iterators);

    // A filter over decision variables would be a conditional constraint, not a filter. A
    // loop variable named like a decision variable stands for the loop's values.
    auto filter_reads_variable = [&] {
        Value loops = env.is_dict() ? Value(env.as_dict().copy()) : Value::dict();
        for (const Value &it : iterators.items())
            if (it.get("iterator").is_str())
                loops.as_dict().set(it.get("iterator"), Value());
        return gen.mentions_variable(index_constraint, loops);
    };
    if (!index_constraint.is_none() && gen.mentions_variable(index_constraint) &&
        filter_reads_variable())
        throw ModelValueError(std::string(model::kFilterOverVariables) +
                              " Hint: " + std::string(model::kForallFilterHint));

    // A literal range whose bounds use a loop variable in scope (of an enclosing forall or
    // of an earlier iterator) is evaluated per binding; every other domain once.
    const ItemSpan records = iterators.items();
    std::unordered_set<std::string> scope;
    if (env.is_dict())
        env.as_dict().for_each([&](const Value &k, const Value &) {
            if (k.is_str())
                scope.insert(k.as_str());
        });
    std::vector<bool> dependent(records.size(), false);
    std::vector<Value> independent;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const Value rng = records[k].get("range");
        if (is_node(rng, NodeKind::RangeSpecifier) && (_bound_uses_scope(rng.get("start"), scope) ||
                                                       _bound_uses_scope(rng.get("end"), scope)))
            dependent[k] = true;
        else
            independent.push_back(records[k]);
        const Value name = records[k].get("iterator");
        if (name.is_str())
            scope.insert(name.as_str());
    }
    std::vector<Value> static_domains(records.size());
    if (!independent.empty()) {
        auto [loop_vars, loop_ranges] = gen._unroll_iterators(Value::list(independent));
        if (loop_ranges.size() != independent.size())
            throw PEMRIX_INTERNAL("iterator expansion returned a wrong number of domains");
        std::size_t j = 0;
        for (std::size_t k = 0; k < records.size(); ++k)
            if (!dependent[k])
                static_domains[k] = loop_ranges[j++];
    }
    std::vector<Value> chosen;
    chosen.reserve(records.size());
    std::unique_ptr<SlotRows> fast = slot_rows(records, inner, env);
    if (fast && index_constraint.is_none() &&
        std::find(dependent.begin(), dependent.end(), true) == dependent.end()) {
        // Counted up to the step limit: the loop stops there anyway.
        const std::uint64_t most = limits::max_steps();
        std::uint64_t n = 1;
        for (const Value &d : static_domains) {
            const Value &elems = records::set_data_elements(d);
            if (!elems.is_list() && !elems.is_tuple()) {
                n = 0;
                break;
            }
            const std::uint64_t size = elems.items().size();
            n = size != 0 && n > most / size ? most : std::min(n * size, most);
        }
        fast->combinations = static_cast<std::size_t>(n);
    }
    _forall_level(records, dependent, static_domains, 0, chosen, env, inner, index_constraint,
                  fast.get(), gen.keyed_plan(iterators, index_constraint),
                  gen.keyed_whole(iterators, index_constraint), true);
}

std::unique_ptr<ConstraintRun::SlotRows>
ConstraintRun::slot_rows(ItemSpan records, const std::vector<Value> &inner, const Value &env) {
    AccessPlans *plans = gen.m_plans.get();
    if (!plans || gen._resolve_param_value_override)
        return nullptr;
    std::vector<std::string> loops;
    for (const Value &r : records) {
        const Value name = r.get("iterator");
        if (!name.is_str())
            return nullptr;
        loops.push_back(name.as_str());
    }
    const Dict *outer = env.is_dict() ? &env.as_dict() : nullptr;
    auto fast = std::make_unique<SlotRows>();
    fast->rows.resize(inner.size());
    fast->at.assign(records.size(), nullptr);
    fast->domains.assign(records.size(), nullptr);
    fast->positions.assign(records.size(), 0);
    bool any = false;
    for (std::size_t k = 0; k < inner.size(); ++k) {
        // Only what the dispatcher would find anyway: a node it cannot read is left to it.
        try {
            any = plan_slot_row(inner[k], loops, outer, fast->rows[k]) || any;
        } catch (const InternalError &) {
            throw;
        } catch (const PyError &) {
            fast->rows[k].planned = false;
        }
    }
    if (!any)
        return nullptr;
    return fast;
}

bool ConstraintRun::plan_slot_row(const Value &c, const std::vector<std::string> &loops,
                                  const Dict *outer, SlotRows::Row &row) {
    AccessPlans *plans = gen.m_plans.get();
    if (node_kind(c) != NodeKind::Constraint)
        return false;
    const PlainComparison &plain = plain_comparison(c);
    if (!plain.plain || plain.unbound || is_node(plain.left, NodeKind::Sum) ||
        is_node(plain.right, NodeKind::Sum))
        return false;
    if (plain.records_bound && !plan_slot_bound(c, loops, outer, row))
        return false;
    for (auto [side, node] : {std::pair{&row.left, &plain.left}, {&row.right, &plain.right}}) {
        side->plan = plans->expr_plan(*node);
        side->layout = side->plan ? plans->slot_layout(*side->plan, loops) : nullptr;
        if (!side->layout)
            return false;
        side->slots.assign(side->layout->names.size(), nullptr);
        for (std::size_t j = loops.size(); j < side->slots.size() && outer; ++j)
            side->slots[j] = outer->find_str(side->layout->names[j]);
        side->reads_outer = side->slots.size() > loops.size();
    }
    row.op = plain.op;
    row.rel = plain.rel;
    row.line = node_line(c);
    row.planned = true;
    return true;
}

// The bound that a planned `var op number` records: _record_column_bound's reading of the
// variable's indices, settled once for the forall. False where an index is read otherwise.
bool ConstraintRun::plan_slot_bound(const Value &c, const std::vector<std::string> &loops,
                                    const Dict *outer, SlotRows::Row &row) {
    const std::optional<model::ColumnRow> bound_row = model::column_row(c);
    if (!bound_row)
        return false;
    row.var_left = bound_row->column_left;
    const Value &var = bound_row->column;
    if (!is_node(var, NodeKind::IndexedName))
        return false;
    const Value dims = var.get("dimensions");
    if (!dims.is_list())
        return false;
    row.bound_loops.clear();
    // (as _record_column_bound reads a record)
    row.records = gen._is_tuple_indexed(gen._find_decl(var.get("name")));
    for (const Value &dim : dims.items()) {
        if (is_node(dim, NodeKind::NumberLiteralIndex))
            continue;
        if (!is_node(dim, NodeKind::NameReferenceIndex))
            return false;
        const Value name = dim.get("name");
        if (!name.is_str())
            return false;
        // The loop that binds the name last, as the environment would; else the outer name.
        auto loop = std::find(loops.rbegin(), loops.rend(), name.as_str());
        if (loop != loops.rend()) {
            row.bound_loops.push_back(static_cast<std::size_t>(loops.rend() - loop - 1));
            continue;
        }
        const Value *bound = outer ? outer->find(name) : nullptr;
        if (!bound || (bound->is_tuple() && !row.records))
            return false;
    }
    row.records_bound = true;
    row.node = c;
    return true;
}

namespace {

// A side's constant as the linear walk gives it: the exact integer's float, else the sum with
// 0.0 (no negative zero).
double slot_constant(const LeanForm &f) {
    return f.exact ? static_cast<double>(*f.exact) : 0.0 + f.constant;
}

} // namespace

// The row of a planned comparison, as the dispatcher would store it.
bool ConstraintRun::_slot_row(SlotRows &fast, std::size_t k, const std::vector<Value> &chosen) {
    SlotRows::Row &row = fast.rows[k];
    for (std::size_t j : row.bound_loops)
        if (fast.at[j]->is_tuple() && !row.records)
            return false;
    for (SlotRows::Side *side : {&row.left, &row.right})
        if (!slot_side(fast, *side, chosen.size()))
            return false;
    DepthGuard depth(m_depth);
    if (row.records_bound) {
        // The bound first, as the dispatcher records it; nothing stored where it may not be.
        const LeanForm &f = row.var_left ? row.left.form : row.right.form;
        if (f.terms.size() != 1 || (f.exact ? *f.exact != 0 : f.constant != 0.0))
            return false;
        if (!row.bound_row)
            row.bound_row = model::column_row(row.node);
        if (!_record_bound_of(*row.bound_row, f.terms[0].first, f.terms[0].second,
                              &row.bound_number))
            return false;
    }
    at_line(row.line, [&] {
        state.emitter._linear_row(row.left.form.terms, slot_constant(row.left.form),
                                  row.left.form.exact, row.right.form.terms,
                                  slot_constant(row.right.form), row.right.form.exact, row.rel,
                                  row.op, row.left.form.rest, row.right.form.rest, row.node);
    });
    return true;
}

bool ConstraintRun::slot_side(SlotRows &fast, SlotRows::Side &side, std::size_t bound) {
    const Value *const *slots = fast.at.data();
    if (side.reads_outer) {
        for (std::size_t j = 0; j < bound; ++j)
            side.slots[j] = fast.at[j];
        slots = side.slots.data();
    }
    return gen.m_plans->eval(
        *side.plan, SlotEnv{slots, side.layout, fast.domains.data(), fast.positions.data(), bound},
        side.form);
}

bool ConstraintRun::plan_declared_bounds(SlotRows &fast, const Value &domain) {
    if (!state.emitter.rows_as_bounds || fast.at.size() != 1)
        return false;
    bool any = false;
    for (SlotRows::Row &row : fast.rows) {
        row.first_column.reset();
        if (!row.planned || (row.rel != Rel::Le && row.rel != Rel::Ge))
            continue;
        for (auto [side, left] : {std::pair{&row.left, true}, {&row.right, false}}) {
            const std::optional<std::int64_t> first =
                gen.m_plans->column_by_place(*side->plan, *side->layout, domain);
            // (the bound a row records is of its variable's side)
            if (first && !(row.records_bound && row.var_left != left)) {
                row.first_column = first;
                row.column_left = left;
                row.number_fixed = AccessPlans::fixed_number(*(left ? row.right : row.left).plan);
                row.number_held = false;
                break;
            }
        }
        any = any || row.first_column;
    }
    return any;
}

// x <= number | x >= number, x the column of the element at `pos`: the column's side is
// what its plan answers for that element (its block's first column plus the place, weight
// 1, constant 0), so only the number's side is evaluated, and the row goes where _slot_row
// sends it, in the same order.
bool ConstraintRun::_declared_bound(SlotRows &fast, std::size_t k, std::size_t pos) {
    SlotRows::Row &row = fast.rows[k];
    for (std::size_t j : row.bound_loops)
        if (fast.at[j]->is_tuple() && !row.records)
            return false;
    SlotRows::Side &number = row.column_left ? row.right : row.left;
    // (a side that reads a decision variable is a row of two sides: _slot_row's)
    if (!row.number_held) {
        if (!slot_side(fast, number, 1) || !number.form.terms.empty())
            return false;
        row.number_held = row.number_fixed;
    }
    const ColKey col = *row.first_column + static_cast<std::int64_t>(pos);
    DepthGuard depth(m_depth);
    if (row.records_bound) {
        if (!row.bound_row)
            row.bound_row = model::column_row(row.node);
        if (!_record_bound_of(*row.bound_row, col, 1.0, &row.bound_number))
            return false;
    }
    m_bound_column.front().first = col;
    const LeanForm &n = number.form;
    at_line(row.line, [&] {
        if (row.column_left)
            state.emitter._linear_row(m_bound_column, 0.0, 0, n.terms, slot_constant(n), n.exact,
                                      row.rel, row.op, 0.0, n.rest, row.node);
        else
            state.emitter._linear_row(n.terms, slot_constant(n), n.exact, m_bound_column, 0.0, 0,
                                      row.rel, row.op, n.rest, 0.0, row.node);
    });
    return true;
}

Value ConstraintRun::_forall_env(ItemSpan records, const std::vector<Value> &chosen,
                                 const Value &env) const {
    Value env2 = env.is_dict() ? Value(env.as_dict().copy()) : Value::dict();
    for (std::size_t k = 0; k < chosen.size(); ++k)
        env2.as_dict().set(records[k].at("iterator"), chosen[k]);
    return env2;
}

void ConstraintRun::_forall_level(ItemSpan records, const std::vector<bool> &dependent,
                                  const std::vector<Value> &static_domains, std::size_t level,
                                  std::vector<Value> &chosen, const Value &env,
                                  const std::vector<Value> &inner, const Value &index_constraint,
                                  SlotRows *fast, const model::KeyedLoops &keyed, bool whole,
                                  bool keying) {
    DepthGuard depth(m_depth);
    if (level == records.size()) {
        // The dict environment only where something reads it.
        std::optional<Value> env2;
        auto dict_env = [&]() -> const Value & {
            if (!env2)
                env2 = _forall_env(records, chosen, env);
            return *env2;
        };
        if (!index_constraint.is_none() && !(whole && keying)) {
            const Affine cond = gen._eval_expr(index_constraint, dict_env());
            // Text that spells an operation is no truth value: keeping or skipping the
            // combination on it would be a guess.
            if (cond.symbolic || !cond.coefs.empty())
                throw not_supported("Forall filter '" + construct_text(index_constraint) +
                                    "' that does not evaluate to a truth value");
            if (!cond.constant.truthy())
                return;
        }
        for (std::size_t k = 0; k < inner.size(); ++k) {
            if (fast && fast->rows[k].planned && _slot_row(*fast, k, chosen))
                continue;
            handle_constraint(inner[k], dict_env());
        }
        return;
    }
    // Whether this level walks the texts or the records of a list, found by their position
    // there; any other level's value is read from `chosen` (reserved for every level: it stays
    // put).
    bool walked = false;
    if (fast) {
        fast->domains[level] = nullptr;
        fast->at[level] = chosen.data() + level;
    }
    const bool keyed_here = keying && level < keyed.size() && keyed[level];
    std::optional<model::ElementIndex::Positions> picks;
    auto visit = [&](const Value &v, std::size_t pos) {
        limits::charge(1);
        if (walked) {
            fast->at[level] = &v;
            fast->positions[level] = pos;
        }
        chosen.push_back(v);
        _forall_level(records, dependent, static_domains, level + 1, chosen, env, inner,
                      index_constraint, fast, keyed, whole, keying && (picks || !keyed_here));
        chosen.pop_back();
    };
    if (dependent[level]) {
        // Bounds read in the environment of the outer loop variables; the integers are
        // visited one by one rather than stored.
        const Value work = _forall_env(records, chosen, env);
        const Value rng = records[level].at("range");
        const std::int64_t start = gen._eval_bound_dynamic(rng.at("start"), work);
        const std::int64_t end = gen._eval_bound_dynamic(rng.at("end"), work);
        for (std::int64_t v = start; v <= end; ++v) {
            visit(Value(v), 0);
            if (v == end)
                break; // end may be the largest integer
        }
        return;
    }
    const Value domain = records::set_data_elements(static_domains[level]);
    if (!domain.is_list() && !domain.is_tuple())
        throw not_iterable(domain);
    const ItemSpan values = domain.items();
    walked = fast && !values.empty() && (values.front().is_str() || values.front().is_tuple());
    if (walked)
        fast->domains[level] = &domain;
    if (fast && level + 1 == records.size() && index_constraint.is_none() && !values.empty())
        return _slot_rows_loop(records, values, walked, chosen, env, inner, *fast);
    if (keyed_here && !values.empty())
        picks = gen.keyed_matches(*keyed[level], domain, _forall_env(records, chosen, env));
    if (picks) {
        for (const std::uint32_t *p = picks->begin; p != picks->end; ++p)
            visit(values[*p], *p);
        return;
    }
    for (std::size_t pos = 0; pos < values.size(); ++pos)
        visit(values[pos], pos);
}

void ConstraintRun::_slot_rows_loop(ItemSpan records, ItemSpan values, bool walked,
                                    std::vector<Value> &chosen, const Value &env,
                                    const std::vector<Value> &inner, SlotRows &fast) {
    // The depth that a call per combination would have.
    DepthGuard depth(m_depth);
    const std::size_t level = chosen.size();
    // The value of this loop is read where its list has it; its place in `chosen` is set
    // only for the dispatcher.
    chosen.emplace_back();
    RowEmitter &rows = state.emitter;
    const bool by_place = walked && plan_declared_bounds(fast, *fast.domains[level]);
    for (std::size_t pos = 0; pos < values.size(); ++pos) {
        limits::charge(1);
        const Value &v = values[pos];
        fast.at[level] = &v;
        if (walked)
            fast.positions[level] = pos;
        const bool first = !fast.room_made;
        const std::size_t eq_entries = rows.eq.data.size(), eq_rows = rows.eq.rhs.size();
        const std::size_t ub_entries = rows.ub.data.size(), ub_rows = rows.ub.rhs.size();
        const std::size_t bound_rows = rows.bound_rows.size();
        const std::size_t recorded = gen.m_recorded_bounds.size();
        // The dict environment only where something reads it.
        std::optional<Value> env2;
        for (std::size_t k = 0; k < inner.size(); ++k) {
            if (by_place && fast.rows[k].first_column && _declared_bound(fast, k, pos))
                continue;
            if (fast.rows[k].planned && _slot_row(fast, k, chosen))
                continue;
            if (!env2) {
                chosen.back() = v;
                env2 = _forall_env(records, chosen, env);
            }
            handle_constraint(inner[k], *env2);
        }
        if (first) {
            fast.room_made = true;
            rows.reserve_ahead(fast.combinations, eq_entries, eq_rows, ub_entries, ub_rows,
                               bound_rows);
            // (a variable's declared bounds record one bound of a model column per
            // combination: room for one per model column at most)
            reserve_for_rest(gen.m_recorded_bounds, fast.combinations, recorded,
                             std::min(kMostAhead, gen.m_model_columns));
        }
    }
    chosen.pop_back();
}

bool ConstraintRun::_bound_uses_scope(const Value &expr,
                                      const std::unordered_set<std::string> &scope) {
    if (scope.empty())
        return false;
    DepthGuard depth(m_depth);
    if (expr.is_list() || expr.is_tuple()) {
        for (const Value &item : expr.items())
            if (_bound_uses_scope(item, scope))
                return true;
        return false;
    }
    if (!expr.is_dict())
        return false;
    if (is_node(expr, NodeKind::Name) || is_node(expr, NodeKind::NameReferenceIndex)) {
        // a subscript names its loop variable under "name": `1..dur[j]` reads j
        const Value n = expr.get(is_node(expr, NodeKind::Name) ? "value" : "name");
        return n.is_str() && scope.count(n.as_str()) != 0;
    }
    bool found = false;
    expr.as_dict().for_each([&](const Value &, const Value &child) {
        if (!found && (child.is_dict() || child.is_list()))
            found = _bound_uses_scope(child, scope);
    });
    return found;
}

} // namespace pemrix::matrix
