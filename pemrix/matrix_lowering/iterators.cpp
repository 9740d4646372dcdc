// Iterators and index evaluation: value domains of iterator lists, range bounds, index texts
// and the small index helpers, plus the two doors to the generator's expression evaluator.
#include <cmath>
#include <tuple>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "_shared/text.hpp"
#include "fault_notes/fault_notes.hpp"
#include "matrix_lowering/access_plans/access_plans.hpp"
#include "matrix_lowering/index_text.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "model/model.hpp"
#include "record_sets/record_sets.hpp"

namespace pemrix::matrix {

namespace {

constexpr std::string_view kRangeOrSet = "range or set";
constexpr std::string_view kSetData = "data of set";
constexpr std::string_view kIteratorRangeType = "iterator range type";
// Raised by _should_include_sum_term when an evaluated condition still carries variable
// coefficients or a symbolic part.
constexpr std::string_view kNonGroundFilter =
    "Non-ground boolean filter: the condition of an iteration depends on decision variables";

// The integers lo..hi, both included, that a loop goes through: the loop charges each value
// it visits.
Value int_range(std::int64_t lo, std::int64_t hi) {
    return Value::list(limits::loop_range_values(lo, hi));
}

// The bounds of int_range(lo, hi), read as its arguments are.
std::pair<std::int64_t, std::int64_t> int_bounds(std::int64_t lo, std::int64_t hi) {
    return {lo, hi};
}

} // namespace

// ------------------------------------------------------------------------------------------
// Evaluator entry points
// ------------------------------------------------------------------------------------------

ExpressionEvaluator &SciPyCSCCodeGenerator::evaluator() {
    // The evaluator is made on first use and kept for later calls. It is constructed with this
    // generator's address, so the generator has to stay where it is once an evaluator exists.
    if (!_expr_evaluator)
        _expr_evaluator = std::make_unique<ExpressionEvaluator>(this);
    return *_expr_evaluator;
}

Affine SciPyCSCCodeGenerator::_eval_expr(const Value &expr, const Value &env) {
    return evaluator().eval(expr, env);
}

// Unlike _eval_expr, this entry point checks both arguments first, so a wrong argument is reported
// by its own name and not from somewhere inside the evaluator.
Affine SciPyCSCCodeGenerator::_eval_index_expr(const Value &dim_expr, const Value &env) {
    if (!dim_expr.is_dict())
        throw wrong_type("dim_expr", "dict", dim_expr);
    if (!env.is_dict())
        throw wrong_type("env", "dict", env);
    return evaluator()._eval_index_expr(dim_expr, env);
}

// ------------------------------------------------------------------------------------------
// Named ranges and sets
// ------------------------------------------------------------------------------------------

// Domain of a named range or set, shared by both expansions: the values the middle end's
// domain of the name holds. `undeclared_data` also accepts set data that no declaration
// names. A name found nowhere is an error: an iteration over nothing would silently drop
// terms or constraints.
Value SciPyCSCCodeGenerator::named_domain(const Value &name, bool undeclared_data) {
    // While the data stays as it is, a set is listed once, not once per loop over it (a sum
    // over it inside a forall would list it for every value of the forall).
    std::string memo_key;
    // The key is the name plus one flag byte, since the same name can be an error without
    // undeclared data and a valid domain with it. The flag also keeps the key non-empty even for
    // an empty name, so an empty memo_key below can only mean that nothing is to be stored.
    // keyed_matches builds the same key and swaps its last byte, so a change of this layout has to
    // be made in both places.
    if (m_memo.on && name.is_str()) {
        memo_key = name.as_str();
        memo_key.push_back(undeclared_data ? '\1' : '\0');
        // Errors are not remembered: only a domain that was found is stored, so a name that fails
        // is looked up again on the next call.
        if (auto hit = m_memo.set_domains.find(memo_key); hit != m_memo.set_domains.end())
            return hit->second;
    }
    const model::Declarations &decls = model_declarations();
    const Value *decl = decls.first(name);
    // A set whose data list holds its elements as the domain would: that list itself.
    if (decl || undeclared_data)
        if (std::optional<Value> list = model::named_set_list(name, decls, data_dict, m_depth)) {
            // keyed_matches compares the list pointer of this entry with that of the domain a loop
            // was given. A loop over the set can use its index only while both are the same list,
            // so store and return the same one.
            if (!memo_key.empty())
                m_memo.set_domains.emplace(std::move(memo_key), *list);
            return *std::move(list);
        }
    model::Domain d = model::named_domain(name, decls, data_dict, m_depth);
    // Three cases pass: a declared name, set data the caller accepts without a declaration, and a
    // range found in the data, which needs no declaration either way. An undeclared set with
    // undeclared_data off falls through to the errors below.
    if (d.known && (decl || undeclared_data || d.is_range)) {
        // A set's elements move into the list: `d` goes out of scope here, and a copy of a
        // million records is a count raised on each of them.
        Value list = Value::list(d.is_range ? d.values() : std::move(d.elements));
        // a range's values are charged as they are listed, each time
        if (!memo_key.empty() && !d.is_range)
            m_memo.set_domains.emplace(std::move(memo_key), list);
        return list;
    }
    // why the domain is not known, in this back end's words
    if (decl && is_node(*decl, NodeKind::RangeInline)) {
        // The middle end could not give this declared range, so its bounds are read again here,
        // start before end. If one of them cannot be read, static_bound raises the error about
        // that bound, which says more than a plain "not found".
        const std::int64_t lo = static_bound(decl->at("start"));
        return int_range(lo, static_bound(decl->at("end")));
    }
    // data that no declaration names and that is no list: iterated as it is
    if (!decl && undeclared_data && data_dict.is_dict())
        if (const Value *entry = data_dict.as_dict().find(name); entry && !entry->is_none())
            return records::set_data_elements(*entry);
    // a set whose elements only the data gives, without data
    if (decl && in_group(node_kind(*decl), DeclGroup::Set))
        throw _not_found_error(Value(kSetData), name);
    throw _not_found_error(Value(kRangeOrSet), name);
}

// ------------------------------------------------------------------------------------------
// Static iterator expansion
// ------------------------------------------------------------------------------------------

std::pair<std::vector<Value>, std::vector<Value>>
SciPyCSCCodeGenerator::_unroll_iterators(const Value &iterators) {
    // The two vectors run in parallel: loop_ranges[k] holds the domain of loop_vars[k]. Every
    // domain is built without loop variables in scope, so a range whose bound reads an earlier
    // iterator needs _iterate_iterators_dynamic instead.
    std::vector<Value> loop_vars;
    std::vector<Value> loop_ranges;
    for (const auto &it : iterators.items()) {
        Value name = it.at("iterator");
        const Value &rng = it.at("range");
        const NodeKind kind = kind_at(rng);
        Value domain;
        if (kind == NodeKind::RangeSpecifier) {
            // Reading the start into a local first fixes the order: if both bounds are bad, the
            // error is about the start.
            const std::int64_t lo = static_bound(rng.at("start"));
            domain = int_range(lo, static_bound(rng.at("end")));
        } else if (kind == NodeKind::NamedRange || kind == NodeKind::NamedSet) {
            // Passing false refuses set data that no declaration names, which dynamic_domain
            // accepts for named sets.
            domain = named_domain(rng.at("name"), false);
        } else {
            throw _unsupported_type_error(Value(kIteratorRangeType), rng.at("type"));
        }
        loop_ranges.push_back(std::move(domain));
        loop_vars.push_back(std::move(name));
    }
    return {std::move(loop_vars), std::move(loop_ranges)};
}

// ------------------------------------------------------------------------------------------
// Range bounds
// ------------------------------------------------------------------------------------------

std::int64_t SciPyCSCCodeGenerator::static_bound(const Value &expr, model::Env *env) {
    // With a null env, no loop variable is in scope and the bound can use only declarations and
    // data. The middle end evaluates the expression, and read_evaluated turns its outcome into the
    // integer or the error, worded for a loop bound.
    return read_evaluated(model::range_bound(expr, model_declarations(), data_dict, m_depth, env),
                          Reading::LoopBound)
        .bound;
}

std::int64_t SciPyCSCCodeGenerator::_eval_bound_dynamic(const Value &expr, const Value &env) {
    if (!expr.is_dict())
        throw wrong_type("expr", "dict", expr);
    if (!env.is_dict())
        throw wrong_type("env", "dict", env);
    // The middle end takes loop variables as a list of bindings and not as a dict, so the whole
    // environment is converted on each call. The cost grows with the number of names in env, for
    // each bound that is read.
    model::Env loops;
    env.as_dict().for_each(
        [&](const Value &name, const Value &v) { loops.push_back({name, v, Value()}); });
    return static_bound(expr, &loops);
}

// ------------------------------------------------------------------------------------------
// Dependent iterator expansion
// ------------------------------------------------------------------------------------------

// Values of one iterator's range in `env` (outer bindings and earlier iterators).
Value SciPyCSCCodeGenerator::dynamic_domain(const Value &it, const Value &env) {
    if (!it.is_dict())
        throw wrong_type("iterator", "dict", it);
    // A missing or empty range becomes an empty dict, so it ends in the unsupported range type
    // error at the bottom and not in a failure on the way there.
    Value rng = it.get("range");
    if (!rng.truthy())
        rng = Value::dict();
    const NodeKind kind = node_kind(rng);
    if (kind == NodeKind::RangeSpecifier) {
        // Both bounds see the iterators bound so far: for i+1..n with i = 3 and n = 5 the domain
        // is 4, 5.
        std::int64_t start = _eval_bound_dynamic(rng.get("start"), env);
        std::int64_t end = _eval_bound_dynamic(rng.get("end"), env);
        return int_range(start, end);
    }
    if (kind == NodeKind::NamedRange)
        return named_domain(rng.get("name"), false);
    if (kind == NodeKind::NamedSet || kind == NodeKind::NamedSetDimension) {
        Value vals = named_domain(rng.get("name"), true);
        // A list is handed back as it is, not rebuilt, because keyed_matches recognises the run's
        // own list of a set by its pointer.
        if (vals.is_list() || vals.is_tuple())
            return vals;
        // Undeclared data need not be a list, so other forms are walked as Python would iterate
        // them: a dict gives its keys, and a text its characters, "ab" giving "a" and "b".
        // Anything else cannot be iterated and is an error.
        std::vector<Value> elems;
        if (vals.is_dict()) {
            elems = vals.as_dict().keys();
        } else if (vals.is_str()) {
            for (char ch : vals.as_str())
                elems.emplace_back(std::string(1, ch));
        } else {
            throw not_iterable(vals);
        }
        return Value::list(std::move(elems));
    }
    throw _unsupported_type_error(Value(kIteratorRangeType), rng.get("type"));
}

std::vector<std::pair<Value, Value>>
SciPyCSCCodeGenerator::_iterate_iterators_dynamic(const Value &iterators, const Value &outer_env) {
    // Collects what the visitor produces, one environment and one tuple of values per combination,
    // so memory grows with the product of the domain sizes. No filter is passed on, so no
    // combination is left out.
    std::vector<std::pair<Value, Value>> results;
    visit_iterator_combinations(iterators, outer_env,
                                [&](const Value &env, const std::vector<Value> &values) {
                                    results.emplace_back(env, Value::tuple(values));
                                });
    return results;
}

// Walks the iterators as nested loops, the first one outermost: for i in 1..2 and j in i..2 the
// calls get (1,1), (1,2), (2,2). The filter is not evaluated here. It only lets keyed levels skip
// elements that cannot match, so the rest of the condition is still for the caller to test. With
// no iterators, fn is called once with the outer bindings.
void SciPyCSCCodeGenerator::visit_iterator_combinations(
    const Value &iterators, const Value &outer_env,
    const std::function<void(const Value &, const std::vector<Value> &)> &fn, const Value &filter) {
    if (!outer_env.is_dict())
        throw wrong_type("outer_env", "dict", outer_env);
    const auto &its = iterators.items();
    const model::KeyedLoops &keyed = keyed_plan(iterators, filter);
    // Loop variables are bound in a private copy, so the caller's environment stays unchanged even
    // when a callback throws halfway.
    Value env(outer_env.as_dict().copy());
    std::vector<Value> acc;
    acc.reserve(its.size());

    // `keying`: the loops above went through the matches of their keys where the plan keys
    // them, so this one may too.
    std::function<void(std::size_t, bool)> rec = [&](std::size_t idx, bool keying) {
        if (idx == its.size()) {
            // The callback gets its own copy of the environment and may keep it, while acc is the
            // live vector and changes as soon as the callback returns.
            fn(Value(env.as_dict().copy()), acc);
            return;
        }
        // Each open loop counts toward the generator's nesting depth, which the evaluator calls
        // made inside it share.
        DepthGuard guard(m_depth);
        const Value &it = its[idx];
        Value name = it.get("iterator");
        // The domain is computed before this level binds its own variable, so a bound that uses
        // the same name reads the outer value.
        Value domain = dynamic_domain(it, env);
        const bool keyed_here = keying && idx < keyed.size() && keyed[idx];
        // No value here means that the key could not be used and the whole domain has to be
        // walked. A present but empty range of positions means that no element matches, and the
        // level then visits nothing.
        const auto picks = keyed_here ? keyed_matches(*keyed[idx], domain, env) : std::nullopt;
        // A loop variable that shadows an outer entry gives it back afterwards, so later
        // domains that use the outer value still see it.
        std::optional<Value> shadowed;
        if (const Value *prev = env.as_dict().find(name))
            shadowed = *prev;
        // The span points into domain, which therefore has to stay alive until the loop below is
        // done.
        const ItemSpan values = domain.items();
        auto visit = [&](const Value &v) {
            limits::charge(1);
            env.as_dict().set(name, v);
            acc.push_back(v);
            // Once a keyed level falls back to its whole domain, the levels below it stop using
            // keys as well. A level that has no key passes the flag on unchanged.
            rec(idx + 1, keying && (picks || !keyed_here));
            acc.pop_back();
        };
        // The picks are positions in the domain, not elements, so they are valid only for the very
        // list that keyed_matches was given.
        if (picks)
            for (const std::uint32_t *p = picks->begin; p != picks->end; ++p)
                visit(values[*p]);
        else
            for (const auto &v : values)
                visit(v);
        if (shadowed)
            env.as_dict().set(name, *shadowed);
        else
            env.as_dict().erase(name);
    };
    rec(0, true);
}

namespace {

// Whether a range bound reads a name that `env` binds (the only way a bound depends on the
// loop variables).
bool bound_reads_env(const Value &node, const Dict &env, int depth) {
    // Beyond this depth the answer is "depends on the environment". That is the cautious side: the
    // caller then computes the domain again instead of reusing one that might be stale.
    if (depth > 200)
        return true;
    if (node.is_list() || node.is_tuple()) {
        for (const Value &x : node.items())
            if (bound_reads_env(x, env, depth + 1))
                return true;
        return false;
    }
    if (!node.is_dict())
        return false;
    if (is_node(node, NodeKind::Name)) {
        // A name that env does not bind, such as a parameter, counts as fixed, since no loop can
        // change it.
        const Value *n = node.as_dict().find_str("value");
        return n && env.find(*n) != nullptr;
    }
    // a subscript names its loop variable under "name": `1..dur[j]` reads j
    if (is_node(node, NodeKind::NameReferenceIndex)) {
        const Value *n = node.as_dict().find_str("name");
        return n && env.find(*n) != nullptr;
    }
    // Any other node depends on the environment if one of its children does. for_each visits all
    // the children, so the flag makes the remaining visits cheap once one has been found.
    bool found = false;
    node.as_dict().for_each([&](const Value &, const Value &child) {
        if (!found && (child.is_dict() || child.is_list() || child.is_tuple()))
            found = bound_reads_env(child, env, depth + 1);
    });
    return found;
}

} // namespace

// Tells whether the domains can be computed once, before any loop runs. For i in 1..3 and j in
// 1..i it is false, because the bound of j reads i; with j in 1..n it is true unless outer binds
// n. A shape it does not recognise also gives false.
bool domains_fixed(const Value &iterators, const Dict &outer) {
    if (!iterators.is_list())
        return false;
    const ItemSpan its = iterators.items();
    for (std::size_t k = 0; k < its.size(); ++k) {
        const Value &it = its[k];
        if (!it.is_dict())
            return false;
        const Value name = it.get("iterator");
        if (!name.is_str())
            return false;
        const Value rng = it.get("range");
        // A named range or set is looked up by its name alone, so only ranges with written bounds
        // can depend on loop variables.
        if (!is_node(rng, NodeKind::RangeSpecifier))
            continue;
        // The names in scope at this level: the outer ones and the earlier iterators.
        DictRef scope = outer.copy();
        // Empty values are enough here, because bound_reads_env only asks whether a name is bound
        // and not to what.
        for (std::size_t j = 0; j < k; ++j)
            scope->set(its[j].get("iterator"), Value());
        if (bound_reads_env(rng.get("start"), *scope, 0) ||
            bound_reads_env(rng.get("end"), *scope, 0))
            return false;
    }
    return true;
}

// Gives the bounds of an integer domain without building its list. False means that the iterator
// is no such domain, with lo and hi left untouched, and the caller has to go through
// dynamic_domain. An empty range is still a success, with hi below lo.
bool integer_domain(SciPyCSCCodeGenerator &g, const Value &it, const Value &env, std::int64_t &lo,
                    std::int64_t &hi) {
    if (!it.is_dict())
        return false;
    const Value rng = it.get("range");
    if (!rng.is_dict())
        return false;
    const NodeKind kind = node_kind(rng);
    if (kind == NodeKind::RangeSpecifier) {
        lo = g._eval_bound_dynamic(rng.get("start"), env);
        hi = g._eval_bound_dynamic(rng.get("end"), env);
    } else if (kind == NodeKind::NamedRange) {
        const Value name = rng.get("name");
        // A declaration is looked for first, and the data is consulted only when there is none.
        const Value decl = g._find_decl(name, NodeKind::RangeInline);
        // Each pair of bounds read as int_range's arguments are, in the same order.
        if (!decl.is_none()) {
            lo = g.static_bound(decl.at("start"));
            hi = g.static_bound(decl.at("end"));
        } else {
            const Value *entry = g.data_dict.is_dict() ? g.data_dict.as_dict().find(name) : nullptr;
            if (!entry || !entry->is_dict() || !is_node(*entry, NodeKind::RangeData))
                return false; // dynamic_domain says what is missing
            std::tie(lo, hi) = int_bounds(index_text::range_bound_int(entry->at("start")),
                                          index_text::range_bound_int(entry->at("end")));
        }
    } else {
        return false;
    }
    // What int_range refuses, without the list.
    if (hi >= lo) {
        // The subtraction is unsigned because hi - lo can overflow a signed integer. For -2..3 the
        // span is 5 and the count 6.
        const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
        // The full 64-bit range has a span of UINT64_MAX, where adding one would wrap to zero and
        // pass the limit as an empty range.
        limits::require(span == UINT64_MAX ? span : span + 1);
        if (span >= static_cast<std::uint64_t>(std::vector<Value>().max_size()))
            throw OverflowError("range " + repr_int(lo) + ".." + repr_int(hi) + " is too large");
    }
    return true;
}

// The same nested walk as visit_iterator_combinations, made cheaper: fn gets the live environment,
// not a copy, and domains that do not depend on loop variables are listed once. A callback that
// keeps the environment has to copy it. Where answered is given, it is set before each call and
// tells whether the keys alone have settled the filter for that binding; if no binding is reached,
// it is not written.
void SciPyCSCCodeGenerator::visit_bindings(const Value &iterators, const Value &outer_env,
                                           const std::function<void(const Value &)> &fn,
                                           const Value &filter, bool *answered) {
    if (!outer_env.is_dict())
        throw wrong_type("outer_env", "dict", outer_env);
    const auto &its = iterators.items();
    const model::KeyedLoops &keyed = keyed_plan(iterators, filter);
    // Worked out once for the whole walk, and only for callers that ask. It says that the plan
    // covers the entire filter, not yet that the keys were usable.
    const bool whole = answered && keyed_whole(iterators, filter);
    Value env(outer_env.as_dict().copy());
    // Per level: unknown yet, then the domain when it does not depend on the environment.
    std::vector<std::optional<bool>> fixed(its.size());
    std::vector<Value> domains(its.size());

    // `keying` as in visit_iterator_combinations.
    std::function<void(std::size_t, bool)> rec = [&](std::size_t idx, bool keying) {
        if (idx == its.size()) {
            // Both conditions are needed: the plan covers the filter, and no keyed level above
            // fell back to its whole domain for this binding.
            if (answered)
                *answered = whole && keying;
            fn(env);
            return;
        }
        DepthGuard guard(m_depth);
        const Value &it = its[idx];
        Value name = it.get("iterator");
        Value domain;
        // For j in 1..n inside a loop over 1000 values of i, this reuses the first list of j and
        // saves 999 rebuilds.
        if (fixed[idx] && *fixed[idx]) {
            domain = domains[idx];
        } else {
            domain = dynamic_domain(it, env);
            if (!fixed[idx]) {
                // Decided on the first entry to the level and kept. The names bound here, the
                // outer ones and the earlier iterators, are the same on each entry and only their
                // values differ, so the answer cannot change later.
                const Value rng = it.get("range");
                const Dict &e = env.as_dict();
                fixed[idx] = !is_node(rng, NodeKind::RangeSpecifier) ||
                             (!bound_reads_env(rng.get("start"), e, 0) &&
                              !bound_reads_env(rng.get("end"), e, 0));
                if (*fixed[idx])
                    domains[idx] = domain;
            }
        }
        const bool keyed_here = keying && idx < keyed.size() && keyed[idx];
        const auto picks = keyed_here ? keyed_matches(*keyed[idx], domain, env) : std::nullopt;
        const bool keying_below = keying && (picks || !keyed_here);
        std::optional<Value> shadowed;
        // The old value is copied out before the loop, because binding the variable overwrites the
        // entry that prev points to.
        if (const Value *prev = static_cast<const Dict &>(env.as_dict()).find(name))
            shadowed = *prev;
        const ItemSpan values = domain.items();
        std::size_t hint = 0;
        if (picks) {
            for (const std::uint32_t *p = picks->begin; p != picks->end; ++p) {
                limits::charge(1);
                env.as_dict().set_near(name, values[*p], hint);
                rec(idx + 1, keying_below);
            }
        } else {
            for (std::size_t k = 0; k < values.size(); ++k) {
                limits::charge(1);
                env.as_dict().set_near(name, values[k], hint);
                rec(idx + 1, keying_below);
            }
        }
        // Restoring the entry matters for the levels above: their next pass evaluates bounds in
        // this same environment.
        if (shadowed)
            env.as_dict().set(name, *shadowed);
        else
            env.as_dict().erase(name);
    };
    rec(0, true);
}

// ------------------------------------------------------------------------------------------
// Index texts
// ------------------------------------------------------------------------------------------

Value SciPyCSCCodeGenerator::_eval_index(const Value &idx, const Value &env) {
    if (!env.is_dict())
        throw wrong_type("env", "dict", env);
    // Only texts need reading; any other value is already an index.
    if (!idx.is_str())
        return idx;
    // The readings are tried in a fixed order: bare name, Python literal, index arithmetic,
    // base-10 integer. A text that none of them accepts is returned unchanged and serves as the
    // index itself.
    const std::string &text = idx.as_str();
    // A bare name (the common case: a set element or a loop variable) is read directly:
    // the same answer as the arithmetic gives for it, without its failure path.
    if (is_identifier(text) && !is_python_keyword(text)) {
        // Loop variables win over data of the same name, and a name found in neither stands for
        // its own text.
        Value key(text);
        const Value *bound = env.as_dict().find(key);
        Value v = bound ? *bound : data_dict.is_dict() ? data_dict.as_dict().get(key, key) : key;
        // Booleans are used as indices the way Python counts them, True as 1 and False as 0.
        if (v.is_bool())
            return Value(static_cast<std::int64_t>(v.as_bool() ? 1 : 0));
        if (v.is_int() || v.is_float())
            return integral_float_to_int(v);
        // A name bound to something that is no number keeps its own text: with i bound to "a", the
        // text "i" gives "i", not "a".
        return idx;
    }
    // Literals come before arithmetic, so a written tuple is taken whole. The keywords True, False
    // and None are kept out of the branch above and read here.
    if (auto lit = index_text::parse_literal(text))
        return *lit;
    try {
        // An unknown name is returned as a text, which the arithmetic refuses as a non-numeric
        // operand. That failure is caught below and leads on to the next reading.
        index_text::IndexNameLookup lookup = [&](const std::string &n) -> Value {
            Value key(n);
            if (const Value *v = env.as_dict().find(key))
                return *v;
            if (data_dict.is_dict())
                return data_dict.as_dict().get(key, key);
            return key;
        };
        // With i bound to 4, the text "i+1" gives 5.
        Value v = index_text::eval_index_arith(text, lookup);
        return integral_float_to_int(v);
    } catch (const RecursionError &) {
        // Nesting that is too deep is a limit reached, not a sign that the text is no arithmetic,
        // so it must not be swallowed. Handlers are tried in order, which is why this one stands
        // before the wider PyError.
        throw;
    } catch (const PyError &) {
    }
    if (auto n = index_text::parse_int_text(text))
        return Value(*n);
    return idx;
}

// ------------------------------------------------------------------------------------------
// Index normalisation and shape tests
// ------------------------------------------------------------------------------------------

Value SciPyCSCCodeGenerator::normalize_index(const Value &idx) {
    // Lists become tuples at every level, so [1, [2, 3]] gives (1, (2, 3)) and both spellings of
    // an index compare alike. Dicts and plain values pass through unchanged.
    if (idx.is_list() || idx.is_tuple()) {
        std::vector<Value> out;
        out.reserve(idx.items().size());
        for (const auto &e : idx.items())
            out.push_back(normalize_index(e));
        return Value::tuple(std::move(out));
    }
    return idx;
}

Value SciPyCSCCodeGenerator::_normalize_index_for_varname(const Value &idx) { return idx; }

bool SciPyCSCCodeGenerator::_is_number_literal_index(const Value &dim) {
    return dim.is_dict() && is_node(dim, NodeKind::NumberLiteralIndex);
}

bool SciPyCSCCodeGenerator::_is_field_access_index(const Value &dim) {
    return dim.is_dict() && is_node(dim, NodeKind::FieldAccessIndex);
}

// ------------------------------------------------------------------------------------------
// Index extraction and the sum-term filter
// ------------------------------------------------------------------------------------------

Value SciPyCSCCodeGenerator::_extract_normal_index(const Value &dim, const Value &env) {
    // Only the constant part of the result is used as the index. If it is a text it is tried as a
    // name, loop variables before data, and the value found is taken as it is, without a second
    // lookup.
    Value idx = _eval_expr(dim, env).constant;
    if (idx.is_str()) {
        if (const Value *v = env.is_dict() ? env.as_dict().find(idx) : nullptr)
            return *v;
        if (const Value *v = data_dict.is_dict() ? data_dict.as_dict().find(idx) : nullptr)
            return *v;
    }
    return idx;
}

Value SciPyCSCCodeGenerator::_extract_tuple_index(const Value &dim, const Value &env) {
    if (dim.has("elements")) {
        std::vector<Value> parts;
        const Value elements = dim.at("elements");
        for (const auto &el : elements.items()) {
            // A plain text element is taken literally, whereas a node with a "name" is replaced by
            // the value of its loop variable or, if unbound, by the name itself. Other elements
            // are evaluated.
            if (el.is_str()) {
                parts.push_back(el);
            } else if (el.is_dict() && el.has("name")) {
                const Value &n = el.at("name");
                const Value *v = env.is_dict() ? env.as_dict().find(n) : nullptr;
                parts.push_back(v ? *v : n);
            } else {
                parts.push_back(_eval_expr(el, env).constant);
            }
        }
        return Value::tuple(std::move(parts));
    }
    return _eval_expr(dim, env).constant;
}

Value SciPyCSCCodeGenerator::_extract_field_access_index(const Value &dim, const Value &env) {
    const Value &base_expr = dim.at("base");
    const Value &field = dim.at("field");
    Value base;
    // A named base is read straight from the environment. An unbound name is left as its own text,
    // which is no record, so the method then ends with an empty Value.
    if (kind_at(base_expr) == NodeKind::Name) {
        const Value &n = base_expr.at("value");
        const Value *v = env.is_dict() ? env.as_dict().find(n) : nullptr;
        base = v ? *v : n;
    } else {
        base = _eval_expr(base_expr, env).constant;
    }
    if (base.is_list() || base.is_tuple()) {
        const auto &rec = base.items();
        std::optional<std::size_t> pos;
        // Records hold their fields by position, so the field name is turned into a place through
        // the declared tuple type. With fields id and cap, the field cap of (7, 30) is at position
        // 1 and gives 30.
        if (tuple_types && tuple_types->is_dict()) {
            if (const Value *fields = tuple_types->as_dict().find(base_expr.get("sem_type"))) {
                const auto &fs = fields->items();
                for (std::size_t k = 0; k < fs.size(); ++k) {
                    if (fs[k].at("name") == field) {
                        pos = k;
                        break;
                    }
                }
            }
        }
        if (pos) {
            // A record shorter than its declared type is an error here and not an empty index.
            if (*pos >= rec.size())
                throw IndexError(kTupleIndexOutOfRange);
            return rec[*pos];
        }
        return rec.empty() ? Value() : rec[0];
    }
    if (base.is_dict())
        return base.as_dict().get(field);
    return Value();
}

bool SciPyCSCCodeGenerator::_is_tuple_indexed(const Value &decl) {
    if (decl.is_none())
        return false;
    Value dims = decl.get("dimensions");
    if (dims.is_none())
        return false;
    const auto &ds = dims.items();
    // Only a single dimension counts: a declaration over two sets is not tuple-indexed even if one
    // of them holds tuples.
    if (ds.size() != 1)
        return false;
    if (!ds[0].is_dict())
        throw no_attribute(ds[0], "get");
    if (!is_node(ds[0], NodeKind::NamedSetDimension))
        return false;
    return in_group(node_kind(_find_decl(ds[0].get("name"))), DeclGroup::TupleSet);
}

std::pair<Value, bool> SciPyCSCCodeGenerator::_should_include_sum_term(
    const Value &loop_vars, const Value &idx_tuple, const Value &tuple_set_names, const Value &env,
    const Value &index_constraint, const Value &, const Value &) {
    if (!env.is_dict())
        throw wrong_type("env", "dict", env);
    // The loop variables are bound in a copy, which is returned with the verdict even when the
    // term is left out. The caller's environment is not touched.
    Value env2(env.as_dict().copy());
    const auto &names = loop_vars.items();
    const auto &vals = idx_tuple.items();
    const std::vector<Value> tuple_names =
        tuple_set_names.is_none() ? std::vector<Value>{} : tuple_set_names.item_vector();
    // Pairs are taken up to the shorter of the two lists, so surplus names stay unbound and
    // surplus values are ignored.
    for (std::size_t k = 0; k < names.size() && k < vals.size(); ++k) {
        Value v = vals[k];
        bool over_tuples = false;
        for (const auto &n : tuple_names)
            over_tuples = over_tuples || n == names[k];
        // Elements of a tuple set have to be tuples, so other forms are converted before binding:
        // a list [1, 2] becomes (1, 2), a dict the tuple of its keys, and the text "ab" the tuple
        // ("a", "b").
        if (over_tuples && !v.is_tuple()) {
            if (v.is_dict())
                v = Value::tuple(v.as_dict().keys());
            else if (v.is_str()) {
                std::vector<Value> chars;
                for (char ch : v.as_str())
                    chars.emplace_back(std::string(1, ch));
                v = Value::tuple(std::move(chars));
            } else {
                v = Value::tuple(v.items());
            }
        }
        env2.as_dict().set(names[k], v);
    }
    if (index_constraint.is_none())
        return {env2, true};
    // A filter that cannot be evaluated is an error of the model, not a pass.
    Affine cond = _eval_expr(index_constraint, env2);
    // The condition decides whether a term exists at all, so it must have a value now. One that
    // depends on decision variables has none before solving.
    if (!cond.coefs.empty() || cond.symbolic)
        throw SemanticError(std::string(kNonGroundFilter));
    return {env2, cond.constant.truthy()};
}

} // namespace pemrix::matrix
