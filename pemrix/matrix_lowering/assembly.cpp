// Linear forms from the model tree: constraint sides accumulated into coefficient maps, the
// objective vector and its offset, and auxiliary binary columns registered on demand.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <variant>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "matrix_lowering/access_plans/access_plans.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "matrix_lowering/py_conv.hpp"

namespace pemrix::matrix {

namespace {

using conv::comment_safe;
using conv::py_float;

constexpr std::string_view kBinopWithSum = "binop-with-sum";
constexpr std::string_view kNonlinearSumProduct =
    "A sum can only be multiplied or divided by a constant: ";
constexpr std::string_view kObjectiveConstantType =
    "Objective must evaluate to a number plus linear terms; its constant is ";

void add_to(CoefMap &m, ColKey k, double v) { m[k] += v; }

// The constant of a linear form as a number. A text, tuple or record has no value in a row;
// read as 0 it would change the constraint (x <= "a" would become x <= 0).
double number_constant(const Value &k, std::string_view message = kLinearConstantType) {
    if (!k.is_number())
        throw SemanticError(std::string(message) + quoted_value(k));
    return k.to_double();
}

double &slot(std::vector<double> &vec, std::int64_t idx) {
    if (idx < 0 || static_cast<std::size_t>(idx) >= vec.size())
        throw IndexError(kListIndexOutOfRange);
    return vec[static_cast<std::size_t>(idx)];
}

// Every value the first `n` nested loops of `levels` take, charged at once: the domains are
// known before the first combination. True, for the callers that end there.
template <class Level> bool charge_levels(const std::vector<Level> &levels, std::size_t n) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        sizes.push_back(levels[k].size);
    limits::charge(limits::nested_steps(sizes));
    return true;
}

// The record that element `place` of `values` holds, if it is one.
const TupleData *record_at(ItemSpan values, std::size_t place) {
    const auto *t = std::get_if<TupleRef>(&values[place].v);
    return t ? t->get() : nullptr;
}

// The combinations of a sum's iterators, every domain computed once (domains_fixed), with
// the loop variables in slots: `on_plan` after the body's plan answered into `lean`, else
// `general` with the dict environment the binding has everywhere else. False, having done
// nothing, where the plan takes no slots.
//
// With `keyed`, the first loop is the one a filter keys, and its equality is the whole
// filter (keyed_whole): that loop goes through the matches of its key in the outer
// environment, in the set's order, as visit_bindings would, and each combination passes.
// Its slot then points at the matching element and its position is the element's place in
// the set's list, so that the body's plan finds a column by place as for an unfiltered sum.
// False, having listed at most the first loop's set, where no index answers the key.
template <class OnPlan, class General>
bool visit_slot_terms(SciPyCSCCodeGenerator &g, AccessPlans &plans, AccessPlans::ExprPlan &plan,
                      const Value &iterators, const Value &outer, LeanForm &lean, OnPlan &&on_plan,
                      General &&general, const model::KeyedLoop *keyed = nullptr) {
    const ItemSpan its = iterators.items();
    const std::size_t n = its.size();
    if (n == 0)
        return false;
    std::vector<Value> names;
    std::vector<std::string> loops;
    names.reserve(n);
    loops.reserve(n);
    for (const Value &it : its) {
        names.push_back(it.get("iterator"));
        loops.push_back(names.back().as_str());
    }
    AccessPlans::SlotLayout *layout = plans.slot_layout(plan, loops);
    if (!layout)
        return false;
    const Dict &outer_d = outer.as_dict();
    std::vector<const Value *> slots(layout->names.size(), nullptr);
    // The list each loop walks (nullptr: integers) and where it is, as SlotEnv tells them;
    // in place for the usual few loops.
    constexpr std::size_t kInPlace = 8;
    std::array<const Value *, kInPlace> domains_in{};
    std::array<std::size_t, kInPlace> pos_in{};
    std::vector<const Value *> domains_out;
    std::vector<std::size_t> pos_out;
    const Value **domains = domains_in.data();
    std::size_t *pos = pos_in.data();
    if (n > kInPlace) {
        domains_out.assign(n, nullptr);
        pos_out.assign(n, 0);
        domains = domains_out.data();
        pos = pos_out.data();
    }
    for (std::size_t k = n; k < slots.size(); ++k)
        slots[k] = outer_d.find_str(layout->names[k]);
    // Each level's domain in the order and at the depth the nested loops reach it: nothing
    // past an empty one. A range of integers is counted through, not listed.
    struct Level {
        Value domain;
        std::optional<ItemSpan> values;       // none: the integers lo..hi
        const std::uint32_t *picks = nullptr; // a keyed loop's places in `values`
        std::int64_t lo = 0;
        std::uint64_t size = 0;
        Value current;
        // The place in the domain of the loop's step `step`.
        std::size_t place(std::uint64_t step) const {
            return picks ? picks[step] : static_cast<std::size_t>(step);
        }
        const Value *at(std::uint64_t step) {
            if (values)
                return &(*values)[place(step)];
            const auto v = static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + step);
            if (auto *i = std::get_if<std::int64_t>(&current.v))
                *i = v;
            else
                current = Value(v);
            return &current;
        }
    };
    std::vector<std::optional<DepthGuard>> guards(n);
    std::vector<Level> levels(n);
    // Each loop's step, where pos[k] is the place of its element in its domain.
    std::vector<std::uint64_t> steps(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        guards[k].emplace(g.m_depth);
        Level &level = levels[k];
        std::int64_t hi = 0;
        const bool integers = !(keyed && k == 0) && integer_domain(g, its[k], outer, level.lo, hi);
        if (integers) {
            if (hi < level.lo)
                return charge_levels(levels, k);
            level.size = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(level.lo) + 1;
        } else {
            level.domain = g.dynamic_domain(its[k], outer);
            level.values = level.domain.items();
            level.size = level.values->size();
            domains[k] = &level.domain;
            if (keyed && k == 0) {
                const auto picks = g.keyed_matches(*keyed, level.domain, outer);
                if (!picks)
                    return false;
                g.expect_row_entries(*keyed, level.size);
                level.picks = picks->begin;
                level.size = static_cast<std::uint64_t>(picks->end - picks->begin);
            }
            if (level.size == 0)
                return charge_levels(levels, k);
        }
        slots[k] = level.at(0);
        pos[k] = level.place(0);
    }
    const SlotEnv env{slots.data(), layout, domains, pos, n};
    auto dict_env = [&](std::size_t upto) {
        Value env2(outer_d.copy());
        for (std::size_t k = 0; k < upto; ++k)
            env2.as_dict().set(names[k], *slots[k]);
        return env2;
    };
    charge_levels(levels, n);
    const Level &inner = levels[n - 1];
    // f[a] over the list of f's own records: each element's column is the block's first
    // plus the element's place, the form the plan gives it, without the plan's walk.
    if (n == 1 && inner.values)
        if (const std::optional<std::int64_t> first =
                plans.column_by_place(plan, *layout, inner.domain)) {
            for (std::uint64_t step = 0; step < inner.size; ++step) {
                lean.clear();
                lean.terms.emplace_back(*first + static_cast<std::int64_t>(inner.place(step)), 1.0);
                lean.exact = 0;
                on_plan();
            }
            return true;
        }
    for (;;) {
        // A key's matches lie anywhere in the set's list (the entries of one row of a cover
        // are one in every few thousand), so each term would wait on the cache for the
        // element, then its record, then the record's items, in turn. Those of the matches
        // ahead are asked for in stages, each once the one before it has had time to arrive.
        // (In place: a function that only prefetches is taken for one without effects.)
        if (inner.picks) {
            constexpr std::uint64_t kElement = 16, kRecord = 8, kItems = 4;
            const ItemSpan values = *inner.values;
            const std::uint64_t step = steps[n - 1];
            if (step + kElement < inner.size)
                __builtin_prefetch(&values[inner.picks[step + kElement]]);
            if (step + kRecord < inner.size)
                if (const TupleData *t = record_at(values, inner.picks[step + kRecord]))
                    __builtin_prefetch(t);
            if (step + kItems < inner.size)
                if (const TupleData *t = record_at(values, inner.picks[step + kItems]))
                    __builtin_prefetch(t->items().data());
        }
        if (plans.eval(plan, env, lean)) {
            on_plan();
        } else {
            general(dict_env(n));
        }
        std::size_t k = n;
        for (;;) {
            if (k == 0)
                return true;
            --k;
            if (++steps[k] < levels[k].size)
                break;
            steps[k] = 0;
        }
        for (std::size_t j = k; j < n; ++j) {
            slots[j] = levels[j].at(steps[j]);
            pos[j] = levels[j].place(steps[j]);
        }
    }
}

// The keyed first loop of a loop list whose filter is that loop's equality and nothing
// else; nullptr where the filter keys no loop, keys another one too, or says more.
const model::KeyedLoop *first_keyed_only(SciPyCSCCodeGenerator &g, const Value &iterators,
                                         const Value &filter) {
    const model::KeyedLoops &keyed = g.keyed_plan(iterators, filter);
    if (keyed.empty() || !keyed[0])
        return nullptr;
    for (std::size_t k = 1; k < keyed.size(); ++k)
        if (keyed[k])
            return nullptr;
    // (keyed_whole without asking for the plan again: a row asks this of each of its sums)
    return g.m_set_indexes->answers_filter(iterators, filter, g.model_declarations(), g.m_depth)
               ? &*keyed[0]
               : nullptr;
}

// Walks the terms of a sum node: for every combination of its iterators that passes the
// filter, evaluates the body and hands (column position, coefficient) pairs and the numeric
// constant to the sinks. Nothing is skipped quietly: a filter that fails or depends on
// variables, a body that is not a linear form, or a name without a column is an error,
// because dropping the term would change the model.
template <class OnCoef, class OnConst>
void for_each_sum_term(SciPyCSCCodeGenerator &g, const Value &expr, const Value &outer,
                       OnCoef &&on_coef, OnConst &&on_const) {
    const Value iterators = expr.at("iterators");
    const Value index_constraint = expr.get("index_constraint");
    const Value body = expr.at("expression");
    // The body through its plan where it has one; the evaluator answers the rest.
    AccessPlans *plans = g.m_plans.get();
    AccessPlans::ExprPlan *body_plan = plans ? plans->expr_plan(body) : nullptr;
    LeanForm lean;
    auto planned = [&] {
        for (const auto &[key, coef] : lean.terms) {
            std::int64_t col = key >= 0 ? key : g.coef_column(key);
            if (col < 0) {
                std::optional<std::int64_t> idx = g._resolve_tuple_index_varname(g.coef_name(key));
                if (!idx)
                    throw g._not_found_error("Variable", g.coef_name(key));
                col = *idx;
            }
            on_coef(key, col, coef);
        }
        on_const(lean.constant, lean.exact, lean.rest);
    };
    // Set by the walk: the combination's keyed loops went through their matches and their
    // equalities are the whole filter, which it passes.
    bool answered = false;
    auto term = [&](const Value &env2) {
        if (!index_constraint.is_none() && !answered) {
            Affine f;
            {
                SymbolicBoolScope conditions(g);
                f = g._eval_expr(index_constraint, env2);
            }
            if (!f.coefs.empty() || f.symbolic)
                g._refuse_sum_filter(index_constraint, f, env2);
            if (!f.constant.truthy())
                return;
        }
        // A part of the body the plans leave to the evaluator, evaluated as it would be here.
        const AccessPlans::NodeEval general = [&g, &env2](const Value &node, LeanForm &part) {
            const Affine a = g._eval_expr(node, env2);
            if (a.symbolic || !a.constant.is_number())
                return false;
            part.clear();
            for (const auto &[key, coef] : a.coefs)
                part.terms.emplace_back(key, coef);
            part.constant = a.constant.to_double();
            part.exact = exact_of(a);
            part.rest = a.rest;
            return true;
        };
        if (body_plan && plans->eval(*body_plan, env2, lean, &general)) {
            planned();
            return;
        }
        Affine a = g._eval_expr(body, env2);
        if (a.symbolic)
            throw not_supported(std::string(kSumTermNotLinear) + construct_text(body));
        for (const auto &[key, coef] : a.coefs) {
            std::optional<std::int64_t> idx;
            if (const std::int64_t col = g.coef_column(key); col >= 0)
                idx = col;
            else
                idx = g._resolve_tuple_index_varname(g.coef_name(key));
            if (!idx)
                throw g._not_found_error("Variable", g.coef_name(key));
            on_coef(key, *idx, coef);
        }
        if (a.constant.is_number())
            on_const(a.constant.to_double(), exact_of(a), a.rest);
        else
            throw SemanticError(std::string(kSumTermType) + kind_name(a.constant.kind()));
    };
    const bool slots = body_plan && outer.is_dict() && !g._resolve_param_value_override &&
                       domains_fixed(iterators, outer.as_dict());
    if (slots && index_constraint.is_none() &&
        visit_slot_terms(g, *plans, *body_plan, iterators, outer, lean, planned, term))
        return;
    // A filter that only keys the first loop (sum(a in Arcs : a.from == n.id)): its matches
    // in slots, each of which passes.
    if (slots && !index_constraint.is_none()) {
        if (const model::KeyedLoop *first = first_keyed_only(g, iterators, index_constraint)) {
            answered = true;
            if (visit_slot_terms(g, *plans, *body_plan, iterators, outer, lean, planned, term,
                                 first))
                return;
            answered = false;
        }
    }
    g.visit_bindings(iterators, outer, term, index_constraint, &answered);
}

// Restores the resolver slot on every path out of a fallback evaluation.
class ResolverSwap {
  public:
    explicit ResolverSwap(SciPyCSCCodeGenerator &g)
        : m_gen(g), m_saved(g._resolve_param_value_override) {
        auto prev = m_saved;
        SciPyCSCCodeGenerator *gen = &g;
        // Every lookup made while the fallback evaluates runs in default-if-missing mode.
        g._resolve_param_value_override = [prev, gen](const std::string &name, const Value &indices,
                                                      const Value &env, bool) -> Resolved {
            if (prev)
                return prev(name, indices, env, true);
            return gen->_resolve_param_value(name, indices, env, true);
        };
    }
    ~ResolverSwap() { m_gen._resolve_param_value_override = std::move(m_saved); }
    ResolverSwap(const ResolverSwap &) = delete;
    ResolverSwap &operator=(const ResolverSwap &) = delete;

  private:
    SciPyCSCCodeGenerator &m_gen;
    std::function<Resolved(const std::string &, const Value &, const Value &, bool)> m_saved;
};

} // namespace

// ------------------------------------------------------------------------------------------
// Auxiliary binary columns
// ------------------------------------------------------------------------------------------

std::string SciPyCSCCodeGenerator::_ensure_aux_binary(const std::string &base_name) {
    // The first free name of <base>, <base>_1, ..., searched from where the last search for
    // this base stopped, so n auxiliaries cost n look-ups rather than n * n / 2.
    auto slot = std::find_if(aux_binary_resume.begin(), aux_binary_resume.end(),
                             [&](const auto &e) { return e.first == base_name; });
    if (slot == aux_binary_resume.end())
        slot = aux_binary_resume.emplace(aux_binary_resume.end(), base_name, 0);
    std::int64_t k = slot->second;
    std::string name = k == 0 ? base_name : base_name + "_" + repr_int(k);
    while (var_indices.contains(name)) {
        ++k;
        name = base_name + "_" + repr_int(k);
    }
    slot->second = k + 1;
    add_column(name, Bound{Value(0), Value(1)}, 1);
    if (!has_c) {
        c.clear();
        has_c = true;
    }
    c.push_back(0.0);
    if (!aux_created)
        aux_created.emplace();
    aux_created->push_back(name);
    return name;
}

// ------------------------------------------------------------------------------------------
// Linear accumulation
// ------------------------------------------------------------------------------------------

Affine SciPyCSCCodeGenerator::_accumulate_sum_to_dict(const Value &expr, const Value &env,
                                                      double sign) {
    DepthGuard guard(m_depth);
    CoefMap coef_dict;
    double cell = 0.0;
    // What `cell` lost against the numbers it was folded from (see Affine::rest).
    double rest = 0.0;
    // The constant as an exact integer while every part of it is one (see Affine::exact).
    std::optional<std::int64_t> exact = 0;
    auto add_exact = [&](std::optional<std::int64_t> e) {
        if (!exact)
            return;
        if (e && sign == 1.0)
            exact = exact_add(*exact, *e);
        else if (e && sign == -1.0)
            exact = exact_sub(*exact, *e);
        else
            exact.reset();
    };
    const NodeKind type = kind_at(expr);
    // A side without sums whose every node has a plan: the plan's form is what the walk
    // below adds up, part by part.
    if (m_plans && sign == 1.0 && env.is_dict() && !is_node(expr, NodeKind::Sum)) {
        AccessPlans::ExprPlan *plan = m_plans->expr_plan(expr);
        LeanForm &form = m_plans->side_form();
        if (plan && AccessPlans::closed(*plan) && m_plans->eval(*plan, env, form)) {
            for (const auto &[key, coef] : form.terms)
                add_to(coef_dict, key, coef);
            Affine result{std::move(coef_dict), Value(0.0 + form.constant)};
            if (form.exact) {
                result.constant = Value(static_cast<double>(*form.exact));
                result.exact = form.exact;
            } else if (!result.coefs.empty()) {
                result.rest = form.rest;
            }
            return result;
        }
    }
    auto left_is_sum = [&]() { return is_node(expr.at("left"), NodeKind::Sum); };
    auto right_is_sum = [&]() { return is_node(expr.at("right"), NodeKind::Sum); };

    if (type == NodeKind::Sum) {
        _accumulate_sum_expr(expr, env, coef_dict, sign, cell, &exact, &rest);
    } else if (type == NodeKind::Binop && (left_is_sum() || right_is_sum()) &&
               !constant_sum_beside_variables(expr, env)) {
        _accumulate_binop_with_sum(expr, env, coef_dict, sign, cell, &exact, &rest);
    } else if (type == NodeKind::IndexedName) {
        Affine a = _eval_expr(expr, env);
        for (const auto &[vname, coef] : a.coefs)
            add_to(coef_dict, vname, sign * coef);
        cell += sign * number_constant(a.constant);
        rest = sign * rest_of(a);
        add_exact(exact_of(a));
    } else if (type == NodeKind::Name) {
        // A name that resolves to nothing is an error here as anywhere else: dropping it
        // would compile `x + q <= 5` with a parameter q that has no data as `x <= 5`.
        const Value &ident = expr.at("value");
        if (ident.is_str()) {
            Resolved r = _lookup_var_or_param(ident.as_str(), Value(), env);
            if (r.is_var) {
                std::string vname = r.value.is_str() ? r.value.as_str() : ident.as_str();
                add_to(coef_dict, coef_key(vname), sign * 1.0);
            } else if (r.defaulted) {
                throw _not_found_error("parameter", ident);
            } else {
                cell += sign * number_constant(r.value);
                const std::optional<std::int64_t> e = r.exact ? r.exact
                                                      : r.value.is_integral()
                                                          ? std::optional(py_int(r.value))
                                                          : std::nullopt;
                if (e)
                    rest = sign * integer_rest(*e, static_cast<double>(*e));
                add_exact(e);
            }
        }
    } else if (type == NodeKind::Number) {
        const Value v = expr.has("value") ? expr.at("value") : Value(0);
        cell += sign * py_float(v);
        const std::optional<std::int64_t> e =
            v.is_integral() ? std::optional(py_int(v)) : std::nullopt;
        if (e)
            rest = sign * integer_rest(*e, static_cast<double>(*e));
        add_exact(e);
    } else if (type == NodeKind::Binop && (op_of(expr) == Op::Add || op_of(expr) == Op::Sub)) {
        const Value left = expr.at("left");
        const Value right = expr.at("right");
        Affine l = _accumulate_sum_to_dict(left, env, 1.0);
        Affine r = _accumulate_sum_to_dict(right, env, 1.0);
        for (const auto &[k, v] : l.coefs)
            add_to(coef_dict, k, sign * v);
        double factor = op_of(expr) == Op::Add ? 1.0 : -1.0;
        for (const auto &[k, v] : r.coefs)
            add_to(coef_dict, k, sign * factor * v);
        const double lc = l.constant.to_double(), rc = factor * r.constant.to_double();
        cell += sign * (lc + rc);
        rest = sign * added_rest(lc, rest_of(l), rc, factor * rest_of(r), lc + rc);
        std::optional<std::int64_t> le = exact_of(l), re = exact_of(r);
        add_exact(le && re ? std::optional(factor > 0 ? exact_add(*le, *re) : exact_sub(*le, *re))
                           : std::nullopt);
    } else if (type == NodeKind::Paren) {
        const Value inner = expr.at("expression");
        Affine in = _accumulate_sum_to_dict(inner, env, 1.0);
        for (const auto &[k, v] : in.coefs)
            add_to(coef_dict, k, sign * v);
        cell += sign * in.constant.to_double();
        rest = sign * rest_of(in);
        add_exact(exact_of(in));
    } else {
        Affine a;
        {
            ResolverSwap swap(*this);
            a = _eval_expr(expr, env);
        }
        for (const auto &[vname, coef] : a.coefs)
            add_to(coef_dict, vname, sign * coef);
        cell += sign * number_constant(a.constant);
        rest = sign * rest_of(a);
        add_exact(exact_of(a));
    }
    Affine result{std::move(coef_dict), Value(cell)};
    // The float of the exact sum, not the sum of the parts' floats.
    if (exact) {
        result.constant = Value(static_cast<double>(*exact));
        result.exact = exact;
    } else if (!result.coefs.empty()) {
        result.rest = rest;
    }
    return result;
}

// x * sum(i in I) c[i]: a product or quotient whose sums read no decision variable and whose
// other side does. Such a sum is a constant like any other, for the evaluator to scale by.
bool SciPyCSCCodeGenerator::constant_sum_beside_variables(const Value &expr, const Value &env) {
    const Value op = expr.get("op");
    if (!(op == Value("*") || op == Value("/")))
        return false;
    ExpressionEvaluator &ev = evaluator();
    bool variables = false;
    for (const char *side : {"left", "right"}) {
        const Value s = expr.get(side);
        const bool reads = ev.reads_variable(s, env);
        if (is_node(s, NodeKind::Sum) && reads)
            return false;
        variables = variables || reads;
    }
    return variables;
}

namespace {

// `*exact` + sign * e while both are exact integers and the sign is one.
void track_exact(std::optional<std::int64_t> *exact, double sign, std::optional<std::int64_t> e) {
    if (!exact || !*exact)
        return;
    if (e && sign == 1.0)
        *exact = exact_add(**exact, *e);
    else if (e && sign == -1.0)
        *exact = exact_sub(**exact, *e);
    else
        exact->reset();
}

// A sum's terms into `coef_dict` times `coef_sign`, its constant into `const_ref` times
// `sign` (with its exact integer and its rest where asked).
void accumulate_sum(SciPyCSCCodeGenerator &g, const Value &expr, const Value &env,
                    CoefMap &coef_dict, double coef_sign, double sign, double &const_ref,
                    std::optional<std::int64_t> *exact, double *rest) {
    Value outer = env.is_dict() && !env.as_dict().empty() ? env : Value::dict();
    for_each_sum_term(
        g, expr, outer,
        [&](ColKey key, std::int64_t, double coef) { add_to(coef_dict, key, coef_sign * coef); },
        [&](double k, std::optional<std::int64_t> e, double k_rest) {
            const double term = sign * k, sum = const_ref + term;
            if (rest)
                *rest = added_rest(const_ref, *rest, term,
                                   sign * (e ? integer_rest(*e, k) : k_rest), sum);
            const_ref = sum;
            track_exact(exact, sign, e);
        });
}

} // namespace

void SciPyCSCCodeGenerator::_accumulate_sum_expr(const Value &expr, const Value &env,
                                                 CoefMap &coef_dict, double sign, double &const_ref,
                                                 std::optional<std::int64_t> *exact, double *rest) {
    accumulate_sum(*this, expr, env, coef_dict, sign, sign, const_ref, exact, rest);
}

void SciPyCSCCodeGenerator::_accumulate_binop_with_sum(const Value &expr, const Value &env,
                                                       CoefMap &coef_dict, double sign,
                                                       double &const_ref,
                                                       std::optional<std::int64_t> *exact,
                                                       double *rest) {
    const Op op = op_of(expr);
    Value left = expr.get("left");
    Value right = expr.get("right");
    bool left_is_sum = is_node(left, NodeKind::Sum);
    bool right_is_sum = is_node(right, NodeKind::Sum);

    CoefMap temp_left, temp_right;
    double left_box = 0.0, right_box = 0.0, left_rest = 0.0, right_rest = 0.0;
    std::optional<std::int64_t> left_exact = 0, right_exact = 0;
    Affine left_eval, right_eval;
    // sum(...) +- e into a form with no terms yet (a row's side): the left sum's terms go
    // straight in, each times the sign. Every entry is then its terms' sum times +-1, which
    // is the sum of the terms times +-1 to the bit, in the order the merge would add them.
    const bool left_in_place = left_is_sum && coef_dict.empty() && (sign == 1.0 || sign == -1.0) &&
                               (op == Op::Add || op == Op::Sub);
    bool left_has_terms = false;
    if (left_in_place) {
        accumulate_sum(*this, left, env, coef_dict, sign, 1.0, left_box, &left_exact, &left_rest);
        left_has_terms = !coef_dict.empty();
        if (right_is_sum)
            _accumulate_sum_expr(right, env, temp_right, 1.0, right_box, &right_exact, &right_rest);
        else
            right_exact = exact_of(right_eval = _eval_expr(right, env));
    } else if (left_is_sum) {
        _accumulate_sum_expr(left, env, temp_left, 1.0, left_box, &left_exact, &left_rest);
        left_has_terms = !temp_left.empty();
        if (right_is_sum)
            _accumulate_sum_expr(right, env, temp_right, 1.0, right_box, &right_exact, &right_rest);
        else
            right_exact = exact_of(right_eval = _eval_expr(right, env));
    } else {
        _accumulate_sum_expr(right, env, temp_right, 1.0, right_box, &right_exact, &right_rest);
        left_exact = exact_of(left_eval = _eval_expr(left, env));
    }
    // A sum without columns is a datum, as the evaluator folds one; an integer's rounding
    // where its exact sum stands.
    const auto box_rest = [](bool terms, std::optional<std::int64_t> e, double box, double r) {
        return e ? integer_rest(*e, box) : terms ? r : 0.0;
    };
    left_rest = left_is_sum ? box_rest(left_has_terms, left_exact, left_box, left_rest)
                            : rest_of(left_eval);
    right_rest = right_is_sum ? box_rest(!temp_right.empty(), right_exact, right_box, right_rest)
                              : rest_of(right_eval);
    // const_ref += sign * value, and what the sum and the value lost into *rest.
    const auto add_rounded = [&](double value, double value_rest) {
        const double term = sign * value, sum = const_ref + term;
        if (rest)
            *rest = added_rest(const_ref, *rest, term, sign * value_rest, sum);
        const_ref = sum;
    };
    auto merge = [&](const CoefMap &temp, double factor) {
        coef_dict.add_scaled(temp, sign * factor);
    };
    // (the left sum's terms are in place already where they went straight in)
    auto merge_left = [&] {
        if (!left_in_place)
            merge(temp_left, 1.0);
    };

    // sum(...) * k, k * sum(...), sum(...) / k with k a ground number: scale the sum.
    bool times = op == Op::Mul;
    if (times || op == Op::Div) {
        bool scalable = !(left_is_sum && right_is_sum);
        const Affine &other = left_is_sum ? right_eval : left_eval;
        scalable = scalable && other.coefs.empty() && other.constant.is_number();
        scalable = scalable && (times || left_is_sum);
        if (!scalable)
            throw SemanticError(std::string(kNonlinearSumProduct) + construct_text(expr));
        double k = other.constant.to_double();
        if (!times) {
            if (k == 0.0)
                throw ZeroDivisionError(std::string(kFloatDivisionByZero));
            k = 1.0 / k;
        }
        merge(left_is_sum ? temp_left : temp_right, k);
        const double box = left_is_sum ? left_box : right_box;
        add_rounded(k * box, scaled_rest(box, left_is_sum ? left_rest : right_rest, k,
                                         times ? rest_of(other) : 0.0, k * box));
        // k * sum stays exact with an integer k; a division never does
        std::optional<std::int64_t> k_exact = exact_of(other);
        std::optional<std::int64_t> box_exact = left_is_sum ? left_exact : right_exact;
        track_exact(exact, sign,
                    times && k_exact && box_exact ? std::optional(exact_mul(*k_exact, *box_exact))
                                                  : std::nullopt);
        return;
    }

    bool plus = op == Op::Add;
    if (!plus && op != Op::Sub) {
        const Value op_v = expr.get("op");
        throw _unsupported_operator_error(std::string(kBinopWithSum),
                                          op_v.is_str() ? op_v.as_str() : str(op_v));
    }

    auto add_const = [&](double val, double factor, double val_rest) {
        add_rounded(factor * val, factor * val_rest);
    };
    auto add_const_value = [&](const Value &val, double factor, double val_rest) {
        add_const(number_constant(val), factor, val_rest);
    };
    // Of an evaluated side only the entries that are columns count.
    auto terms = [&](const CoefMap &m, double factor) {
        for (const auto &[vn, cf] : m)
            if (coef_column(vn) >= 0)
                add_to(coef_dict, vn, sign * factor * cf);
    };
    double f = plus ? 1.0 : -1.0;
    track_exact(exact, sign, left_exact);
    track_exact(exact, plus ? sign : -sign, right_exact);
    if (left_is_sum && right_is_sum) {
        merge_left();
        add_const(left_box, 1.0, left_rest);
        merge(temp_right, f);
        add_const(right_box, f, right_rest);
    } else if (left_is_sum) {
        merge_left();
        add_const(left_box, 1.0, left_rest);
        terms(right_eval.coefs, f);
        add_const_value(right_eval.constant, f, right_rest);
    } else {
        terms(left_eval.coefs, 1.0);
        add_const_value(left_eval.constant, 1.0, left_rest);
        merge(temp_right, f);
        add_const(right_box, f, right_rest);
    }
}

void SciPyCSCCodeGenerator::_update_vector_from_coef_dict(const CoefMap &coef_dict,
                                                          std::vector<double> &vector, Op op) {
    for (const auto &[key, coef] : coef_dict) {
        const std::int64_t col = coef_column(key);
        if (col < 0)
            continue;
        double &s = slot(vector, col);
        if (op == Op::Add)
            s += coef;
        else if (op == Op::Sub)
            s -= coef;
        else
            s = coef;
    }
}

std::vector<double> SciPyCSCCodeGenerator::_make_constraint_row(const CoefMap &coef_dict) {
    std::vector<double> row(var_names.size(), 0.0);
    for (const auto &[key, coef] : coef_dict) {
        const std::int64_t col = coef_column(key);
        if (col >= 0 && static_cast<std::size_t>(col) < row.size())
            row[static_cast<std::size_t>(col)] += coef;
    }
    return row;
}

// ------------------------------------------------------------------------------------------
// Objective vector
// ------------------------------------------------------------------------------------------

void SciPyCSCCodeGenerator::_build_objective() {
    _add_code_line("# Objective vector c");
    std::vector<double> vec(var_names.size(), 0.0);
    // Handles, not references: nothing may pull the nodes away while they are read.
    const Value obj = ast.at("objective");
    const bool maximize = kind_at(obj) == NodeKind::Maximize;
    const Value expr = obj.at("expression");
    obj_const_offset = 0.0;
    at_line(node_line(obj), [&] {
        // The float of the exact integer constant, not the sum of its parts' floats.
        if (!_objective_truths(expr, vec))
            if (const std::optional<std::int64_t> exact = _accumulate_objective(expr, vec))
                obj_const_offset = static_cast<double>(*exact);
        // inf * x has no optimum to report (and leaves nan behind in its constant); nan has no
        // order at all; an infinite constant leaves every point's value infinite.
        for (double x : vec)
            if (std::isinf(x))
                throw SemanticError(std::string(model::kObjectiveInfiniteCoefficient));
        bool nan = std::isnan(obj_const_offset);
        for (double x : vec)
            nan = nan || std::isnan(x);
        if (nan)
            throw SemanticError(std::string(model::kObjectiveNotANumber));
        if (std::isinf(obj_const_offset))
            throw SemanticError(std::string(model::kObjectiveInfiniteConstant));
        check_highs_costs(vec);
    });
    if (maximize)
        for (double &x : vec)
            x = -x;
    c = std::move(vec);
    has_c = true;
    add_owned_line(float_vector_line(kCPrefix, c));
    _add_code_line("objective_offset = " + float_literal(obj_const_offset));
}

model::DoublesDecision SciPyCSCCodeGenerator::objective_doubles() const {
    model::CostScan scan;
    for (std::size_t j = 0; j < c.size(); ++j) {
        // A column beyond the bounds written (an auxiliary binary) ranges over 0..1.
        model::Interval range{0.0, 1.0};
        if (j < bounds.size()) {
            const Value &lo = bounds[j].lo, &hi = bounds[j].hi;
            range = model::Interval::sides(
                lo.is_number() ? std::optional(lo.to_double()) : std::nullopt,
                hi.is_number() ? std::optional(hi.to_double()) : std::nullopt);
        }
        scan.add({c[j], range});
    }
    return scan.decision();
}

std::optional<std::int64_t> SciPyCSCCodeGenerator::_accumulate_objective(const Value &expr,
                                                                         std::vector<double> &vec) {
    if (is_node(expr, NodeKind::Sum))
        return _accumulate_objective_sum(expr, vec, 1.0);
    if (is_node(expr, NodeKind::Binop))
        return _accumulate_objective_binop(expr, vec);
    Affine a = _eval_expr(expr);
    _update_vector_from_coef_dict(a.coefs, vec, Op::Add);
    obj_const_offset += number_constant(a.constant, kObjectiveConstantType);
    return exact_of(a);
}

std::optional<std::int64_t>
SciPyCSCCodeGenerator::_accumulate_objective_sum(const Value &expr, std::vector<double> &vec,
                                                 double sign) {
    const Value &iterators = expr.at("iterators");
    std::vector<Value> its = conv::py_iter(iterators);
    Value name_env = Value::dict();
    std::string ranges;
    for (std::size_t i = 0; i < its.size(); ++i) {
        const Value &v = its[i].at("iterator");
        name_env.as_dict().set(v, v);
    }
    for (std::size_t i = 0; i < its.size(); ++i) {
        const Value &v = its[i].at("iterator");
        const Value &rng = its[i].at("range");
        if (i)
            ranges += ", ";
        std::string vtext = v.is_str() ? v.as_str() : str(v);
        if (kind_at(rng) == NodeKind::RangeSpecifier) {
            Value start = rng.has("start") ? rng.at("start") : Value("");
            Value end = rng.has("end") ? rng.at("end") : Value("");
            ranges += vtext + " in range(" + _emit_symbolic_expr(start) + ", " +
                      _emit_symbolic_expr(end) + " + 1)";
        } else {
            const Value &n = rng.at("name");
            ranges += vtext + " in " + (n.is_str() ? n.as_str() : str(n));
        }
    }
    _add_code_line(comment_safe("# Symbolic objective: sum(" +
                                _emit_python_expr(expr.at("expression"), name_env) + " for " +
                                ranges + ")"));

    std::optional<std::int64_t> exact = 0;
    for_each_sum_term(
        *this, expr, Value::dict(),
        [&](ColKey, std::int64_t idx, double coef) { slot(vec, idx) += sign * coef; },
        [&](double k, std::optional<std::int64_t> e, double) {
            obj_const_offset += sign * k;
            track_exact(&exact, 1.0, e);
        });
    return exact;
}

std::optional<std::int64_t>
SciPyCSCCodeGenerator::_accumulate_objective_binop(const Value &expr, std::vector<double> &vec) {
    const Value &left = expr.at("left");
    const Value &right = expr.at("right");
    bool lsum = is_node(left, NodeKind::Sum);
    bool rsum = is_node(right, NodeKind::Sum);
    const Op op = op_of(expr);
    auto add_offset = [&](const Value &k, double factor) {
        obj_const_offset += factor * number_constant(k, kObjectiveConstantType);
    };
    // left op right of the two sides' exact integers, as a row folds them
    auto folded = [&](std::optional<std::int64_t> l, std::optional<std::int64_t> r) {
        return l && r ? std::optional(op == Op::Add ? exact_add(*l, *r) : exact_sub(*l, *r))
                      : std::nullopt;
    };
    // A sum scaled by a constant (2 * sum(...), sum(...) / k) is an ordinary linear form:
    // the evaluator scales it, and refuses what is not linear.
    if ((lsum || rsum) && !(op == Op::Add || op == Op::Sub)) {
        Affine a = _eval_expr(expr);
        _update_vector_from_coef_dict(a.coefs, vec, Op::Add);
        add_offset(a.constant, 1.0);
        return exact_of(a);
    }
    if (lsum && rsum) {
        std::optional<std::int64_t> l = _accumulate_objective_sum(left, vec, 1.0);
        std::optional<std::int64_t> r =
            _accumulate_objective_sum(right, vec, op == Op::Add ? 1.0 : -1.0);
        return folded(l, r);
    }
    if (lsum) {
        std::optional<std::int64_t> l = _accumulate_objective_sum(left, vec, 1.0);
        Affine a = _eval_expr(right);
        if (op == Op::Add) {
            _update_vector_from_coef_dict(a.coefs, vec, Op::Add);
            add_offset(a.constant, 1.0);
        } else {
            _update_vector_from_coef_dict(a.coefs, vec, Op::Sub);
            add_offset(a.constant, -1.0);
        }
        return folded(l, exact_of(a));
    }
    if (rsum) {
        std::optional<std::int64_t> r =
            _accumulate_objective_sum(right, vec, op == Op::Add ? 1.0 : -1.0);
        Affine a = _eval_expr(left);
        _update_vector_from_coef_dict(a.coefs, vec, Op::Add);
        add_offset(a.constant, 1.0);
        return folded(exact_of(a), r);
    }
    Affine a = _eval_expr(expr);
    // The vector is still all zero when reached from _accumulate_objective; adding keeps
    // it right for a caller that has accumulated something already.
    _update_vector_from_coef_dict(a.coefs, vec, Op::Add);
    add_offset(a.constant, 1.0);
    return exact_of(a);
}

} // namespace pemrix::matrix
