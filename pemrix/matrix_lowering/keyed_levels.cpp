// Keyed loops of this back end: the middle end's plan of a loop list (model/keyed_loops.hpp)
// read against the run's lists of the sets, and the key of a loop computed as the filter's
// equality computes it.
//
// A filter over data is computed by the middle end's evaluator wherever it can be (ground.cpp),
// and an equality's operands there are the values that evaluator gives: the key is computed
// the same way, and where that evaluator leaves it to a handler, the loop goes through its
// whole domain. An element's field is read as both evaluators read it, by the position the
// declared tuple type gives, which the run's registry of tuple types must agree with.
#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

namespace {

const model::KeyedLoops kNoPlan;

} // namespace

const model::KeyedLoops &SciPyCSCCodeGenerator::keyed_plan(const Value &iterators,
                                                           const Value &filter) {
    if (!m_set_indexes || filter.is_none() || _resolve_param_value_override)
        return kNoPlan;
    return m_set_indexes->plan(iterators, filter, model_declarations(), m_depth);
}

bool SciPyCSCCodeGenerator::keyed_whole(const Value &iterators, const Value &filter) {
    return !keyed_plan(iterators, filter).empty() &&
           m_set_indexes->answers_filter(iterators, filter, model_declarations(), m_depth);
}

std::optional<model::ElementIndex::Positions>
SciPyCSCCodeGenerator::keyed_matches(const model::KeyedLoop &loop, const Value &domain,
                                     const Value &env) {
    if (!m_set_indexes || !domain.is_list() || !loop.set_name.is_str())
        return std::nullopt;
    // Only the run's own list of the set: an index kept for a list made for one loop would
    // be made again for the next.
    std::string memo_key = loop.set_name.as_str();
    const auto listed = [&](char which) {
        memo_key.back() = which;
        const auto hit = m_memo.set_domains.find(memo_key);
        return hit != m_memo.set_domains.end() && hit->second.list_ptr() == domain.list_ptr();
    };
    memo_key.push_back('\0');
    if (!listed('\0') && !listed('\1'))
        return std::nullopt;
    // The field the registry of tuple types reads is the one the declaration gives.
    if (loop.field) {
        const Value *fields = tuple_types && tuple_types->is_dict()
                                  ? tuple_types->as_dict().find(loop.tuple_type)
                                  : nullptr;
        if (!fields || !(fields->is_list() || fields->is_tuple()) ||
            *loop.field >= fields->items().size() ||
            !(fields->items()[*loop.field].get("name") == loop.field_name))
            return std::nullopt;
    }
    // The key `n.id` of an outer loop's record (a row's node in a network), as the evaluator
    // reads it: the item at the field's place, found once; anything else is evaluated.
    KeyedSite &site = m_keyed_sites[&loop];
    const Value *bound = nullptr;
    if (!site.key_place) {
        site.key_place.emplace();
        const Value base = loop.key.get("base");
        const Value name = is_node(base, NodeKind::Name) ? base.get("value") : Value();
        if (name.is_str() && env.is_dict() && (bound = env.as_dict().find_str(name.as_str()))) {
            site.key_loop = name.as_str();
            *site.key_place =
                evaluator().field_place(loop.key, model::Binding{name, *bound, Value()});
        }
    }
    if (*site.key_place && env.is_dict())
        if ((bound = env.as_dict().find_str(site.key_loop)))
            if (const Value *item = model::field_by_place(*bound, **site.key_place))
                return m_set_indexes->matches(domain.items(), loop.field, *item);
    const model::Evaluated key = evaluator().ground_value(loop.key, env);
    if (!key.ok())
        return std::nullopt;
    return m_set_indexes->matches(domain.items(), loop.field, key.value);
}

} // namespace pemrix::matrix
