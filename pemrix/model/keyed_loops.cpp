// Keyed loops (keyed_loops.hpp): the plan of a loop list read from its filter, and the
// indexes of the sets, made once per compilation.
#include "model/keyed_loops.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "model/node_kind.hpp"

namespace pemrix::model {

bool set_indexes_switched_off() {
    const char *v = std::getenv(kSetIndexesSwitch);
    return v && std::string_view(v) == "off";
}

namespace {

constexpr std::size_t kNoField = std::numeric_limits<std::size_t>::max();

const Value &without_parens(const Value &node) {
    const Value *n = &node;
    while (is_node(*n, NodeKind::Paren))
        n = &n->at("expression");
    return *n;
}

// The conjuncts of the filter's && chain, in the order they are evaluated.
void conjuncts(const Value &node, std::vector<Value> &out, int &depth) {
    DepthGuard guard(depth);
    const Value &n = without_parens(node);
    if (is_node(n, NodeKind::And)) {
        conjuncts(n.at("left"), out, depth);
        conjuncts(n.at("right"), out, depth);
        return;
    }
    out.push_back(n);
}

// Whether `node` is a key: a value computed from literals, names, fields, elements of data
// and + - * /, which counts no steps and binds no loop of its own. The names it reads go
// into `names`.
bool key_node(const Value &node, std::vector<std::string> &names, int &depth) {
    DepthGuard guard(depth);
    if (!node.is_dict())
        return false;
    switch (node_kind(node)) {
    case NodeKind::Number:
    case NodeKind::NumberLiteralIndex:
    case NodeKind::StringLiteral:
    case NodeKind::BooleanLiteral:
        return true;
    case NodeKind::Name:
    case NodeKind::NameReferenceIndex: {
        const Value n = node.get(is_node(node, NodeKind::Name) ? "value" : "name");
        if (!n.is_str())
            return false;
        names.push_back(n.as_str());
        return true;
    }
    case NodeKind::Paren:
        return key_node(node.get("expression"), names, depth);
    case NodeKind::Uminus:
        return key_node(node.get("value"), names, depth);
    case NodeKind::FieldAccess:
    case NodeKind::FieldAccessIndex:
        return node.get("field").is_str() && key_node(node.get("base"), names, depth);
    case NodeKind::Binop: {
        const Op op = op_of(node);
        if (op != Op::Add && op != Op::Sub && op != Op::Mul && op != Op::Div)
            return false;
        return key_node(node.get("left"), names, depth) &&
               key_node(node.get("right"), names, depth);
    }
    case NodeKind::IndexedName:
    case NodeKind::TupleLiteral: {
        const bool indexed = is_node(node, NodeKind::IndexedName);
        if (indexed) {
            const Value n = node.get("name");
            if (!n.is_str())
                return false;
            names.push_back(n.as_str());
        }
        const Value parts = node.get(indexed ? "dimensions" : "elements");
        if (!parts.is_list())
            return false;
        for (const Value &p : parts.items())
            if (!key_node(p, names, depth))
                return false;
        return true;
    }
    default:
        return false;
    }
}

// The declared fields of the tuple type `type`, as the evaluators read them (the first
// declaration of the name, a tuple type); none for none.
std::optional<ItemSpan> tuple_fields(const Value &type, const Declarations &decls) {
    const Value *d = decls.first(type);
    if (!d || !is_node(*d, NodeKind::TupleType))
        return std::nullopt;
    const Value fields = d->get("fields");
    return fields.is_list() ? std::optional(d->at("fields").items()) : std::nullopt;
}

// The set a loop runs over, by name, when a declaration makes it a set; none otherwise.
Value loop_set(const Value &iterator, const Declarations &decls) {
    const Value rng = iterator.get("range");
    if (!is_node(rng, NodeKind::NamedSet) && !is_node(rng, NodeKind::NamedRange))
        return Value();
    const Value name = rng.get("name");
    const Value *decl = decls.first(name);
    if (!decl || !in_group(node_kind(*decl), DeclGroup::Set))
        return Value();
    return name;
}

// An item of loop `k`'s element, read by `side`: the element itself (a name of the loop) or
// a declared field of its tuple. False for anything else.
bool element_item(const Value &side, ItemSpan its, std::size_t k, const Declarations &decls,
                  KeyedLoop &out) {
    const Value &name = its[k].at("iterator");
    const Value &n = without_parens(side);
    if (is_node(n, NodeKind::Name))
        return n.get("value") == name;
    if (!is_node(n, NodeKind::FieldAccess))
        return false;
    const Value &base = without_parens(n.at("base"));
    if (!is_node(base, NodeKind::Name) || !(base.get("value") == name))
        return false;
    const Value *set_decl = decls.first(out.set_name);
    if (!set_decl || !in_group(node_kind(*set_decl), DeclGroup::TupleSet))
        return false;
    const Value type = set_decl->get("tuple_type");
    // the field the back ends read is the one of the base's type, which must be the set's
    if (!(base.get("sem_type") == type))
        return false;
    const std::optional<ItemSpan> fields = tuple_fields(type, decls);
    if (!fields)
        return false;
    for (std::size_t i = 0; i < fields->size(); ++i)
        if ((*fields)[i].is_dict() && (*fields)[i].get("name") == n.at("field")) {
            out.field = i;
            out.field_name = n.at("field");
            out.tuple_type = type;
            return true;
        }
    return false;
}

// `side` as a key of loop `k`: it reads no variable of that loop or a later one.
bool key_of(const Value &side, ItemSpan its, std::size_t k, const Declarations &decls, int &depth) {
    std::vector<std::string> names;
    if (!key_node(side, names, depth))
        return false;
    for (const std::string &n : names) {
        for (std::size_t j = k; j < its.size(); ++j) {
            const Value v = its[j].get("iterator");
            if (v.is_str() && v.as_str() == n)
                return false;
        }
        // a decision variable is no key, wherever a loop around may bind its name
        const Value *decl = decls.first(Value(n));
        if (decl && (in_group(node_kind(*decl), DeclGroup::Dvar) ||
                     in_group(node_kind(*decl), DeclGroup::Dexpr)))
            return false;
    }
    return true;
}

// The equality `c` as the key of a loop after `after` (its loop, or none).
std::optional<std::pair<std::size_t, KeyedLoop>> keyed_equality(const Value &c, ItemSpan its,
                                                                std::size_t after,
                                                                const Declarations &decls,
                                                                int &depth) {
    if (!is_node(c, NodeKind::Binop) || op_of(c) != Op::Eq)
        return std::nullopt;
    const Value &left = c.at("left");
    const Value &right = c.at("right");
    // the innermost loop first: a side that reads an earlier loop is that loop's key
    for (std::size_t k = its.size(); k-- > after;) {
        const Value name = its[k].get("iterator");
        if (!name.is_str())
            return std::nullopt;
        // a later loop of the same name is the one the filter reads
        bool shadowed = false;
        for (std::size_t j = k + 1; j < its.size(); ++j)
            shadowed = shadowed || its[j].get("iterator") == name;
        KeyedLoop loop;
        loop.set_name = loop_set(its[k], decls);
        if (shadowed || loop.set_name.is_none())
            continue;
        for (const auto &[item, key] : {std::pair{&left, &right}, {&right, &left}}) {
            KeyedLoop found = loop;
            if (element_item(*item, its, k, decls, found) && key_of(*key, its, k, decls, depth)) {
                found.key = *key;
                return std::pair{k, std::move(found)};
            }
        }
    }
    return std::nullopt;
}

// Whether an item is the one before it, told from the texts' blocks where both are texts:
// the data parser gives a record the block of the record before it where its spelling
// repeats, and two equal texts in blocks of their own go through the table, which finds the
// same group for both.
bool same_as_last(const Value &item, const Value &last) {
    const auto *text = std::get_if<StrRef>(&item.v);
    const auto *last_text = std::get_if<StrRef>(&last.v);
    if (text || last_text)
        return text && last_text && text->get() == last_text->get();
    return item == last;
}

} // namespace

KeyedLoops keyed_loops(const Value &iterators, const Value &filter, const Declarations &decls,
                       int &depth) {
    if (filter.is_none() || !iterators.is_list() || set_indexes_switched_off())
        return {};
    const ItemSpan its = iterators.items();
    for (const Value &it : its)
        if (!it.is_dict())
            return {};
    const std::vector<Value> parts = filter_conjuncts(filter, depth);
    KeyedLoops loops;
    std::size_t after = 0;
    for (const Value &c : parts) {
        auto keyed = keyed_equality(c, its, after, decls, depth);
        if (!keyed)
            break;
        loops.resize(its.size());
        loops[keyed->first] = std::move(keyed->second);
        after = keyed->first + 1;
    }
    return loops;
}

bool holds_nan(const Value &v) {
    if (v.is_float())
        return std::isnan(v.as_float());
    if (v.is_tuple())
        for (const Value &x : v.items())
            if (holds_nan(x))
                return true;
    return false;
}

std::vector<Value> filter_conjuncts(const Value &filter, int &depth) {
    std::vector<Value> parts;
    if (!filter.is_none())
        conjuncts(filter, parts, depth);
    return parts;
}

bool key_value(const Value &v) {
    switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
    case Kind::Str:
        return true;
    case Kind::Tuple:
        for (const Value &x : v.items())
            if (!key_value(x))
                return false;
        return true;
    case Kind::None:
    case Kind::List:
    case Kind::Dict:
        return false;
    }
    return false;
}

ElementIndex::ElementIndex(ItemSpan elements, std::optional<std::size_t> field) {
    if (elements.size() >= kNoGroup) {
        m_usable = false;
        return;
    }
    // Each element is visited once, as a loop over the set visits it.
    limits::charge(elements.size());
    const std::size_t n = elements.size();
    // The item of element i that the index groups; nullptr where the element has none.
    const auto item_at = [&](std::size_t i) -> const Value * {
        const Value *item = &elements[i];
        if (field) {
            if (!item->is_tuple() || *field >= item->items().size())
                return nullptr;
            item = &item->items()[*field];
        }
        return item;
    };
    std::vector<std::uint32_t> group_at(n, kNoGroup);
    std::vector<std::uint32_t> counts;
    // The item before, with its group: data lists their records grouped by a field often
    // (a network's arcs by the node they leave), and an item equal to the one before it is
    // in the same group without a hash or a probe of the table.
    const Value *last = nullptr;
    std::uint32_t last_group = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Value *item = item_at(i);
        if (!item || !key_value(*item)) {
            m_usable = false;
            return;
        }
        if (!holds_nan(*item)) {
            if (!last || !same_as_last(*item, *last)) {
                const std::size_t h = hash_value(*item);
                std::size_t slot = 0;
                last_group = group_of(*item, h, slot);
                if (last_group == kNoGroup) {
                    last_group = add_group(*item, h, slot);
                    counts.push_back(0);
                }
                last = item;
            }
            group_at[i] = last_group;
            ++counts[last_group];
        }
    }
    m_starts.resize(counts.size() + 1, 0);
    for (std::size_t g = 0; g < counts.size(); ++g)
        m_starts[g + 1] = m_starts[g] + counts[g];
    m_order.resize(m_starts.back());
    std::vector<std::uint32_t> next(m_starts.begin(), m_starts.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
        if (group_at[i] != kNoGroup)
            m_order[next[group_at[i]]++] = static_cast<std::uint32_t>(i);
}

bool ElementIndex::holds_text(std::uint32_t g, std::string_view t) const {
    const TextAt &at = m_texts[g];
    return at.size == t.size() && std::string_view(m_chars).substr(at.at, at.size) == t;
}

std::uint32_t ElementIndex::group_of(const Value &v, std::size_t h, std::size_t &slot) const {
    if (m_slots.empty())
        return kNoGroup;
    const std::size_t mask = m_slots.size() - 1;
    // A text equals only a text (Python's "1" != 1), so a text is compared with the texts kept
    // here and with no other value.
    const bool text = v.is_str();
    const std::string_view t = text ? std::string_view(v.as_str()) : std::string_view();
    for (slot = home(h);; slot = (slot + 1) & mask) {
        const std::uint64_t at = m_slots[slot];
        if (at == kEmptySlot)
            return kNoGroup;
        const auto g = static_cast<std::uint32_t>(at);
        if (at == slot_of(g, h) && (text ? holds_text(g, t) : m_values[g] == v))
            return g;
    }
}

std::uint32_t ElementIndex::add_group(const Value &v, std::size_t h, std::size_t slot) {
    const auto g = static_cast<std::uint32_t>(m_values.size());
    m_values.push_back(v);
    m_hashes.push_back(h);
    if (v.is_str()) {
        m_texts.push_back({m_chars.size(), v.as_str().size()});
        m_chars += v.as_str();
    } else {
        m_texts.push_back({});
    }
    if (2 * m_values.size() <= m_slots.size()) {
        m_slots[slot] = slot_of(g, h);
        return g;
    }
    // Twice the room, every group placed again.
    m_shift = m_slots.empty() ? 60 : m_shift - 1;
    m_slots.assign(std::size_t{1} << (64 - m_shift), kEmptySlot);
    const std::size_t mask = m_slots.size() - 1;
    for (std::uint32_t k = 0; k <= g; ++k) {
        std::size_t s = home(m_hashes[k]);
        while (m_slots[s] != kEmptySlot)
            s = (s + 1) & mask;
        m_slots[s] = slot_of(k, m_hashes[k]);
    }
    return g;
}

ElementIndex::Positions ElementIndex::find(const Value &key) const {
    std::size_t slot = 0;
    const std::uint32_t g = group_of(key, hash_value(key), slot);
    if (g == kNoGroup)
        return {};
    const std::uint32_t *base = m_order.data();
    return {base + m_starts[g], base + m_starts[g + 1]};
}

const SetIndexes::PlanEntry &SetIndexes::entry(const Value &iterators, const Value &filter,
                                               const Declarations &decls, int &depth) {
    const void *a =
        iterators.is_list() ? static_cast<const void *>(iterators.list_ptr().get()) : nullptr;
    const void *b = filter.is_dict() ? static_cast<const void *>(filter.dict_ptr().get()) : nullptr;
    auto &row = m_plans[a];
    auto at = row.find(b);
    if (at == row.end()) {
        PlanEntry e{iterators, filter, keyed_loops(iterators, filter, decls, depth)};
        std::size_t keyed = 0;
        for (const auto &loop : e.loops)
            keyed += loop ? 1 : 0;
        e.whole = keyed > 0 && keyed == filter_conjuncts(filter, depth).size();
        at = row.emplace(b, std::move(e)).first;
    }
    return at->second;
}

const KeyedLoops &SetIndexes::plan(const Value &iterators, const Value &filter,
                                   const Declarations &decls, int &depth) {
    return entry(iterators, filter, decls, depth).loops;
}

bool SetIndexes::answers_filter(const Value &iterators, const Value &filter,
                                const Declarations &decls, int &depth) {
    return entry(iterators, filter, decls, depth).whole;
}

std::size_t SetIndexes::IndexKeyHash::operator()(const IndexKey &k) const {
    return std::hash<const void *>{}(k.elements) ^ (std::hash<std::size_t>{}(k.count) << 1) ^
           (std::hash<std::size_t>{}(k.field) << 2);
}

std::optional<ElementIndex::Positions>
SetIndexes::matches(ItemSpan elements, std::optional<std::size_t> field, const Value &key) {
    if (!key_value(key))
        return std::nullopt;
    const IndexKey k{elements.data(), elements.size(), field.value_or(kNoField)};
    auto at = m_indexes.find(k);
    if (at == m_indexes.end())
        at = m_indexes.emplace(k, std::make_unique<ElementIndex>(elements, field)).first;
    if (!at->second->usable())
        return std::nullopt;
    if (holds_nan(key))
        return ElementIndex::Positions{};
    return at->second->find(key);
}

} // namespace pemrix::model
