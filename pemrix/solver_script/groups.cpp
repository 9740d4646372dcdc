// Loops of the script that go through a group of a set's elements: where the middle end keys
// a loop by its filter (model/keyed_loops.hpp), the script makes, once, a dict from each value
// of the compared field (or of the element) to the elements that hold it, in the set's order,
// and the loop goes through `group.get(key, ())` with the rest of its filter. A model whose
// rows sum the arcs that leave each node then builds in time proportional to its arcs, not to
// its arcs times its nodes.
//
// What makes the groups the scan's answer in Python: a dict finds the elements whose item
// equals the key (2 == 2.0 == True hash alike), so each group is made only where every item
// is a number, a text or a tuple of them, and none is a NaN (which a dict could find by
// identity where == says no); the key has the item's type, which the parser holds it to.
// A loop goes through a group only over a set that has elements: its key is then computed
// whenever the scan's first comparison would compute it. A loop the script cannot group ends
// the groups of the list there, as a keyed loop that scans ends the keying below it.
#include "_shared/runtime_text.hpp"
#include "record_sets/record_sets.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

constexpr std::string_view kGroupPrefix = "_group_";
// The runtime's function that makes the groups (pemrix/_proof/gurobi.py).
constexpr std::string_view kGroupFunction = "_grouped";

} // namespace

namespace {

// The elements the script holds for a set, as the data section and the declaration pass
// write them; none for a set those passes do not write as one list.
Value script_elements_made(GurobiCodeGenerator &g, const Value &set_name) {
    const Value *decl = g.model_declarations().first(set_name);
    if (!decl)
        return Value();
    const NodeKind k = node_kind(*decl);
    if (in_group(k, DeclGroup::TupleSet))
        return records::TupleSetHelper::get_tuple_set(set_name, g.ast, g.data_dict);
    if (k == NodeKind::TypedSet || k == NodeKind::TypedSetExternal || k == NodeKind::SetDeclaration)
        return g.set_elements(set_name, g.data_dict);
    return Value();
}

// The same, made once per set name (the data section has written the sets by the time a
// declaration or a row asks).
Value script_elements(GurobiCodeGenerator &g, const Value &set_name) {
    if (!set_name.is_str())
        return script_elements_made(g, set_name);
    auto it = g.m_script_elements.find(set_name.as_str());
    if (it == g.m_script_elements.end())
        it =
            g.m_script_elements.emplace(set_name.as_str(), script_elements_made(g, set_name)).first;
    return it->second;
}

// Whether the passes that write the sets' literals are this generator's own.
bool own_set_literals(GurobiCodeGenerator &g) {
    return !g.overridden(Method::_generate_data_declarations) &&
           !g.overridden(Method::_generate_declarations) &&
           !g.overridden(Method::_decl_typed_set) && !g.overridden(Method::_decl_set_declaration);
}

} // namespace

bool GurobiCodeGenerator::tuple_elements(const Value &set_name) {
    if (!set_name.is_str() || !own_set_literals(*this))
        return false;
    const std::string memo = set_name.as_str() + "|tuples";
    if (auto hit = m_set_forms.find(memo); hit != m_set_forms.end())
        return hit->second;
    bool tuples = false;
    const Value *decl = model_declarations().first(set_name);
    const Value type =
        decl && in_group(node_kind(*decl), DeclGroup::TupleSet) ? decl->get("tuple_type") : Value();
    const Value *fields =
        tuple_types && !type.is_none() ? tuple_types->as_dict().find(type) : nullptr;
    if (fields && (fields->is_list() || fields->is_tuple())) {
        const Value elems = script_elements(*this, set_name);
        tuples = elems.is_list();
        if (tuples)
            for (const Value &e : elems.items())
                tuples = tuples && e.is_tuple() && e.items().size() == fields->items().size();
    }
    m_set_forms.emplace(memo, tuples);
    return tuples;
}

namespace {

// Whether the script can group the set's elements by the item `field` (the element itself for
// none): it has elements, and each item is a value a dict finds as == does.
bool groupable(GurobiCodeGenerator &g, const Value &set_name, std::optional<std::size_t> field,
               std::unordered_map<std::string, bool> &forms) {
    const std::string memo =
        set_name.as_str() + "|" + (field ? std::to_string(*field) : std::string("*"));
    if (auto hit = forms.find(memo); hit != forms.end())
        return hit->second;
    bool ok = false;
    if (!field || g.tuple_elements(set_name)) {
        const Value elems = script_elements(g, set_name);
        ok = elems.is_list() && !elems.items().empty();
        for (std::size_t i = 0; ok && i < elems.items().size(); ++i) {
            const Value &e = elems.items()[i];
            const Value &item = field ? e.items()[*field] : e;
            ok = model::key_value(item) && !model::holds_nan(item);
        }
    }
    forms.emplace(memo, ok);
    return ok;
}

} // namespace

std::optional<GurobiCodeGenerator::GroupedLoops>
GurobiCodeGenerator::grouped_loops(const Value &iterators, const Value &filter,
                                   const std::vector<std::string> &ranges, const Value &scope,
                                   bool forall) {
    if (filter.is_none() || !iterators.is_list() || !own_set_literals(*this) ||
        overridden(Method::_traverse_expression) ||
        (forall && overridden(Method::_emit_index_condition)))
        return std::nullopt;
    const model::KeyedLoops plan =
        model::keyed_loops(iterators, filter, model_declarations(), m_depth);
    if (plan.empty())
        return std::nullopt;
    // A text of the filter's parts as the filter's own writer spells it.
    auto part_text = [&](const Value &node) {
        if (forall)
            return expression_text(index_condition_body(node, scope));
        CountGuard data_only(m_data_context);
        return expression_text(_traverse_expression(node, scope));
    };
    GroupedLoops loops{ranges, std::nullopt};
    std::size_t grouped = 0;
    for (std::size_t k = 0; k < plan.size() && k < ranges.size(); ++k) {
        if (!plan[k])
            continue;
        const model::KeyedLoop &loop = *plan[k];
        const std::string set_text = script_name(str(loop.set_name));
        if (ranges[k] != set_text || !groupable(*this, loop.set_name, loop.field, m_set_forms))
            break;
        std::string key = compared_text(loop.key, part_text(loop.key));
        std::string name;
        for (const Group &gr : m_groups)
            if (gr.set_text == set_text && gr.field == loop.field)
                name = gr.name;
        if (name.empty()) {
            name = next_free_name(kGroupPrefix, m_group_counter);
            m_groups.push_back({name, set_text, loop.field});
        }
        loops.iterables[k] = name + ".get(" + key + ", ())";
        ++grouped;
    }
    if (grouped == 0)
        return std::nullopt;
    const std::vector<Value> parts = model::filter_conjuncts(filter, m_depth);
    for (std::size_t i = grouped; i < parts.size(); ++i) {
        const std::string t = part_text(parts[i]);
        loops.filter = loops.filter ? "((" + *loops.filter + ") and (" + t + "))" : t;
    }
    return loops;
}

void GurobiCodeGenerator::append_groups() {
    if (m_groups.empty())
        return;
    std::vector<std::string> text;
    runtime::each_line(runtime::definition("gurobi", kGroupFunction),
                       [&](std::string_view line) { text.emplace_back(line); });
    text.emplace_back("");
    for (const Group &gr : m_groups)
        text.push_back(gr.name + " = " + std::string(kGroupFunction) + "(" + gr.set_text + ", " +
                       (gr.field ? repr_int(static_cast<std::int64_t>(*gr.field)) : "None") + ")");
    text.emplace_back("");
    std::vector<std::string> &lines = out.lines();
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(m_groups_at), text.begin(),
                 text.end());
}

} // namespace pemrix::script
