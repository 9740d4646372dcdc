// Access plans of indexed names (see access_plans.hpp).
#include "matrix_lowering/access_plans/access_plans.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "_shared/arith.hpp"

namespace pemrix::matrix {

namespace {

// Index values a plan handles, at most; longer references take the general path.
constexpr std::size_t kMaxDims = 4;

// The index value as the column lookup normalises it: booleans and integral floats within
// 64-bit integers as ints.
Value column_key(const Value &v);
// The same without a copy where the value is its own key.
const Value *column_key_of(const Value *v, Value &tmp) {
    if (v->is_bool() || v->is_float()) {
        tmp = column_key(*v);
        return &tmp;
    }
    return v;
}

Value column_key(const Value &v) {
    if (v.is_bool())
        return Value(static_cast<std::int64_t>(v.as_bool() ? 1 : 0));
    if (v.is_float()) {
        double d = v.as_float();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            return Value(static_cast<std::int64_t>(d));
    }
    return v;
}

// The entry of a mapping, read without changing it.
const Value *entry(const Value &mapping, const Value &key) {
    const Dict &d = mapping.as_dict();
    return d.find(key);
}

// Kinds of key that name one column text each: equal keys of these kinds are spelled the
// same way in a column name, and unequal ones differently.
bool keyable(const Value &v) { return v.is_int() || v.is_str() || v.is_float(); }

// Equality of keys by kind and value (1 and "1" differ; they spell one column name, which
// the general path sorts out).
struct StrictEq {
    bool operator()(const Value &a, const Value &b) const {
        if (a.kind() != b.kind())
            return false;
        switch (a.kind()) {
        case Kind::Int:
            return a.as_int() == b.as_int();
        case Kind::Str:
            return a.as_str() == b.as_str();
        case Kind::Float:
            return a.as_float() == b.as_float();
        case Kind::None:
        case Kind::Bool:
        case Kind::Tuple:
        case Kind::List:
        case Kind::Dict:
            break;
        }
        return false;
    }
};

} // namespace

// ------------------------------------------------------------------------------------------
// Index programs: how one index value is computed from the loop variables
// ------------------------------------------------------------------------------------------

struct AccessPlans::IndexProg {
    enum class Op : std::uint8_t { Loop, Const, Add, Sub, Mul, Neg };
    Op op = Op::Const;
    std::string name;       // Loop: the loop variable
    bool keep_text = false; // Loop: a text bound to it is the index itself (a set element)
    Value value;            // Const
    std::unique_ptr<IndexProg> left, right; // operands (right only for the binary ones)
    int slot = -1;                          // Loop: its slot in `layout` (slot_layout)
    const void *layout = nullptr;
};

namespace {

using IndexProg = AccessPlans::IndexProg;

// The two environments a plan reads loop variables from. `find` gives the value bound to
// the name (nullptr: none) and false where the general path must answer.
struct DictLookup {
    const Dict &env;
    bool find(const std::string &name, int, const void *, const Value *&out) const {
        out = env.find_str(name);
        return true;
    }
    bool element_of(int, const void *, const Value *&, std::size_t &) const { return false; }
};

struct SlotLookup {
    const SlotEnv &env;
    bool find(const std::string &, int slot, const void *layout, const Value *&out) const {
        if (layout != env.layout)
            return false;
        out = env.slots[slot];
        return true;
    }
    // The list or tuple whose element the slot points at, and its position there; false
    // where the loop tells none.
    bool element_of(int slot, const void *layout, const Value *&domain, std::size_t &pos) const {
        if (static_cast<std::size_t>(slot) >= env.walked || layout != env.layout ||
            !(domain = env.domains[slot]))
            return false;
        pos = env.positions[slot];
        return true;
    }
};

// The program of an index node, as _eval_index_expr computes it; nothing for a form the
// plans leave to it.
std::unique_ptr<IndexProg> index_prog(const Value &node, bool top, int depth) {
    if (depth > 16)
        return nullptr;
    auto p = std::make_unique<IndexProg>();
    switch (node_kind(node)) {
    case NodeKind::NameReferenceIndex: {
        const Value name = node.get("name");
        if (!name.is_str())
            return nullptr;
        p->op = IndexProg::Op::Loop;
        p->name = name.as_str();
        p->keep_text = top;
        return p;
    }
    case NodeKind::Name: {
        const Value name = node.get("value");
        if (!name.is_str())
            return nullptr;
        p->op = IndexProg::Op::Loop;
        p->name = name.as_str();
        return p;
    }
    case NodeKind::Number:
    case NodeKind::NumberLiteralIndex: {
        const Value *v = node.as_dict().find_str("value");
        if (!v)
            return nullptr;
        p->value = integral_float_to_int(*v);
        return p;
    }
    case NodeKind::Paren: {
        const Value *inner = node.as_dict().find_str("expression");
        return inner && inner->is_dict() ? index_prog(*inner, false, depth + 1) : nullptr;
    }
    case NodeKind::Uminus: {
        const Value *inner = node.as_dict().find_str("value");
        if (!inner || !inner->is_dict())
            return nullptr;
        p->op = IndexProg::Op::Neg;
        p->left = index_prog(*inner, false, depth + 1);
        return p->left ? std::move(p) : nullptr;
    }
    case NodeKind::Binop: {
        const Value op = node.get("op");
        const Value *l = node.as_dict().find_str("left");
        const Value *r = node.as_dict().find_str("right");
        if (!op.is_str() || !l || !r || !l->is_dict() || !r->is_dict())
            return nullptr;
        if (op.as_str() == "+")
            p->op = IndexProg::Op::Add;
        else if (op.as_str() == "-")
            p->op = IndexProg::Op::Sub;
        else if (op.as_str() == "*")
            p->op = IndexProg::Op::Mul;
        else
            return nullptr;
        p->left = index_prog(*l, false, depth + 1);
        p->right = index_prog(*r, false, depth + 1);
        return p->left && p->right ? std::move(p) : nullptr;
    }
    default:
        return nullptr;
    }
}

// One index value in `env`: the bound value, the constant, or the value computed into
// `tmp`; nullptr where the general path must decide (a name that no loop binds, text in
// arithmetic).
template <class Env> const Value *run_index(const IndexProg &p, const Env &env, Value &tmp) {
    switch (p.op) {
    case IndexProg::Op::Const:
        return &p.value;
    case IndexProg::Op::Loop: {
        const Value *b = nullptr;
        if (!env.find(p.name, p.slot, p.layout, b) || !b)
            return nullptr;
        if (b->is_str()) {
            if (p.keep_text)
                return b;
            // read as a number where it spells one, as the index arithmetic does
            if (auto i = py_int_from_text(b->as_str())) {
                tmp = Value(*i);
                return &tmp;
            }
            return b;
        }
        if (b->is_float()) {
            tmp = integral_float_to_int(*b);
            return &tmp;
        }
        return b;
    }
    case IndexProg::Op::Neg: {
        Value t;
        const Value *v = run_index(*p.left, env, t);
        if (!v || v->is_str())
            return nullptr;
        tmp = py_neg(integral_float_to_int(*v));
        return &tmp;
    }
    case IndexProg::Op::Add:
    case IndexProg::Op::Sub:
    case IndexProg::Op::Mul: {
        Value lt, rt;
        const Value *l = run_index(*p.left, env, lt);
        if (!l)
            return nullptr;
        const Value *r = run_index(*p.right, env, rt);
        if (!r || !l->is_integral() || !r->is_integral())
            return nullptr;
        if (p.op == IndexProg::Op::Add)
            tmp = py_add(*l, *r);
        else if (p.op == IndexProg::Op::Sub)
            tmp = py_sub(*l, *r);
        else
            tmp = py_mul(*l, *r);
        return &tmp;
    }
    }
    return nullptr;
}

// The index value in `env` when it is an integer computed from integers only (loop
// variables bound to ints, integer constants, + - * and negation without overflow): what
// run_index gives in that case. False where run_index must decide.
template <class Env> bool run_index_int(const IndexProg &p, const Env &env, std::int64_t &out) {
    switch (p.op) {
    case IndexProg::Op::Const:
        if (!p.value.is_int())
            return false;
        out = p.value.as_int();
        return true;
    case IndexProg::Op::Loop: {
        const Value *b = nullptr;
        if (!env.find(p.name, p.slot, p.layout, b) || !b || !b->is_int())
            return false;
        out = b->as_int();
        return true;
    }
    case IndexProg::Op::Neg: {
        std::int64_t v = 0;
        return run_index_int(*p.left, env, v) && !__builtin_sub_overflow(std::int64_t{0}, v, &out);
    }
    case IndexProg::Op::Add:
    case IndexProg::Op::Sub:
    case IndexProg::Op::Mul: {
        std::int64_t l = 0, r = 0;
        if (!run_index_int(*p.left, env, l) || !run_index_int(*p.right, env, r))
            return false;
        if (p.op == IndexProg::Op::Add)
            return !__builtin_add_overflow(l, r, &out);
        if (p.op == IndexProg::Op::Sub)
            return !__builtin_sub_overflow(l, r, &out);
        return !__builtin_mul_overflow(l, r, &out);
    }
    }
    return false;
}

} // namespace

// ------------------------------------------------------------------------------------------
// Column tables: index values -> column position of one indexed variable
// ------------------------------------------------------------------------------------------

namespace {

// What a plan found for each element of one list or tuple of a loop's values, by position:
// an ordinal or offset, kNone for no such key, kUnknown until found. The list is held, so
// its storage stays its own while remembered.
class ElementMemo {
  public:
    static constexpr std::int64_t kNone = -1, kUnknown = -2;
    // The entry of the element at `pos` of `domain`; nullptr for none.
    std::int64_t *entry(const Value &domain, std::size_t pos) {
        const void *id = nullptr;
        if (const auto *l = std::get_if<std::shared_ptr<ListData>>(&domain.v))
            id = l->get();
        else if (const auto *t = std::get_if<std::shared_ptr<const TupleData>>(&domain.v))
            id = t->get();
        if (!id)
            return nullptr;
        if (id != m_id) {
            m_domain = domain;
            m_id = id;
            m_found.assign(domain.items().size(), kUnknown);
        }
        return pos < m_found.size() ? &m_found[pos] : nullptr;
    }

  private:
    Value m_domain;
    const void *m_id = nullptr;
    std::vector<std::int64_t> m_found;
};

} // namespace

struct AccessPlans::VarTable {
    // The ordinal of a key in one dimension. Integers that fill their span (a range, or a
    // set that counts up) are found by offset from the smallest, which the flat form steps
    // on directly; a declared set's elements by that set's shared domain; and a dimension
    // that is no declared set in its order (the keys a listed variable actually has) by a
    // map of its own, built from those keys.
    struct Dim {
        bool by_offset = false;
        std::int64_t lo = 0, hi = -1;
        const model::Domain *domain = nullptr;
        std::unordered_map<Value, std::int64_t, ValueHash, StrictEq> ordinals;
        std::int64_t count = 0;
        std::int64_t ordinal(const Value &k) const {
            if (by_offset) {
                if (!k.is_int() || k.as_int() < lo || k.as_int() > hi)
                    return -1;
                return k.as_int() - lo;
            }
            if (domain)
                return domain->ordinal(k);
            auto it = ordinals.find(k);
            return it == ordinals.end() ? -1 : it->second;
        }
    };
    std::vector<Dim> dims;
    std::vector<std::int64_t> strides;
    // The position of a combination: `base` plus its offset, for one full block of columns
    // in nested-loop order; else looked up.
    std::int64_t base = -1;
    std::vector<std::int64_t> dense; // position per combination of ordinals, -1 for none
    std::unordered_map<std::int64_t, std::int64_t> sparse; // the same, when too sparse
    bool use_dense = true;

    // The same for integer keys, where every dimension is found by offset; -2 where the
    // general lookup must decide.
    std::int64_t find_ints(const std::int64_t *keys, std::size_t n) const {
        if (n != dims.size())
            return -2;
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < n; ++d) {
            const Dim &dim = dims[d];
            if (!dim.by_offset)
                return -2;
            if (keys[d] < dim.lo || keys[d] > dim.hi)
                return -1;
            offset += (keys[d] - dim.lo) * strides[d];
        }
        return at_offset(offset);
    }
    std::int64_t find(const Value *const *keys, std::size_t n) const {
        if (n != dims.size())
            return -1;
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < n; ++d) {
            if (!keyable(*keys[d]))
                return -1;
            const std::int64_t o = dims[d].ordinal(*keys[d]);
            if (o < 0)
                return -1;
            offset += o * strides[d];
        }
        return at_offset(offset);
    }
    // The position of the combination at `offset`, -1 for none.
    std::int64_t at_offset(std::int64_t offset) const {
        if (base >= 0)
            return base + offset;
        if (use_dense)
            return dense[static_cast<std::size_t>(offset)];
        auto it = sparse.find(offset);
        return it == sparse.end() ? -1 : it->second;
    }
};

std::unique_ptr<AccessPlans::VarTable>
AccessPlans::listed_table(const std::vector<std::pair<Value, std::int64_t>> &entries) {
    std::unique_ptr<VarTable> table;
    if (!entries.empty()) {
        const std::size_t n = entries.front().first.items().size();
        bool ok = n > 0 && n <= kMaxDims;
        std::vector<std::vector<Value>> keys;
        keys.reserve(entries.size());
        for (const auto &[index, pos] : entries) {
            const auto &items = index.items();
            if (!ok || items.size() != n) {
                ok = false;
                break;
            }
            std::vector<Value> k;
            k.reserve(n);
            for (const Value &v : items)
                k.push_back(column_key(v));
            keys.push_back(std::move(k));
        }
        if (ok) {
            table = std::make_unique<VarTable>();
            table->dims.resize(n);
            for (std::size_t d = 0; d < n; ++d) {
                VarTable::Dim &dim = table->dims[d];
                // Integers that fill their span (ranges) are found by offset.
                bool all_int = true;
                std::int64_t lo = 0, hi = 0;
                for (std::size_t e = 0; e < keys.size() && all_int; ++e) {
                    const Value &v = keys[e][d];
                    all_int = v.is_int();
                    if (all_int) {
                        lo = e == 0 ? v.as_int() : std::min(lo, v.as_int());
                        hi = e == 0 ? v.as_int() : std::max(hi, v.as_int());
                    }
                }
                const auto count = static_cast<std::int64_t>(keys.size());
                std::int64_t span = 0;
                if (all_int && !keys.empty() && !__builtin_sub_overflow(hi, lo, &span) &&
                    span < 2 * count + 64) {
                    dim.by_offset = true;
                    dim.lo = lo;
                    dim.hi = hi;
                    dim.count = hi - lo + 1;
                    continue;
                }
                std::int64_t distinct = 0;
                for (const auto &k : keys) {
                    const Value &v = k[d];
                    if (keyable(v) && dim.ordinals.emplace(v, distinct).second)
                        ++distinct;
                }
                dim.count = distinct;
            }
            // Mixed-radix offsets; a product beyond the integers gives no table.
            table->strides.assign(n, 1);
            std::int64_t total = 1;
            for (std::size_t d = n; d-- > 0;) {
                table->strides[d] = total;
                if (__builtin_mul_overflow(total, std::max<std::int64_t>(table->dims[d].count, 1),
                                           &total))
                    ok = false;
            }
            const auto count = static_cast<std::int64_t>(entries.size());
            table->use_dense = ok && total <= 2 * count + 1024;
            if (table->use_dense)
                table->dense.assign(static_cast<std::size_t>(total), -1);
            for (std::size_t e = 0; ok && e < keys.size(); ++e) {
                std::int64_t offset = 0;
                bool all = true;
                for (std::size_t d = 0; d < n; ++d) {
                    const std::int64_t o =
                        keyable(keys[e][d]) ? table->dims[d].ordinal(keys[e][d]) : -1;
                    if (o < 0) {
                        all = false;
                        break;
                    }
                    offset += o * table->strides[d];
                }
                if (!all)
                    continue; // a key no lookup can spell: the general path finds it
                if (table->use_dense)
                    table->dense[static_cast<std::size_t>(offset)] = entries[e].second;
                else
                    table->sparse.emplace(offset, entries[e].second);
            }
            if (!ok)
                table.reset();
        }
    }
    return table;
}

namespace {

using ColumnBlock = SciPyCSCCodeGenerator::ColumnBlock;

// Whether `values` are the elements of `dom` in its order, each a text or an integer: the
// domain's ordinal of a key is then its position in `values`, and a set's equality of
// elements is the column keys' own (an integer never equals a text).
bool lists_domain(const std::vector<Value> &values, const model::Domain &dom) {
    if (dom.is_range || values.size() != dom.elements.size())
        return false;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const Value &a = values[k], &e = dom.elements[k];
        const bool same = a.is_str() ? e.is_str() && a.as_str() == e.as_str()
                                     : a.is_int() && e.is_int() && a.as_int() == e.as_int();
        if (!same)
            return false;
    }
    return true;
}

// The table of one full block: each dimension's values in their order are the digits of the
// block's nested loops, so a combination's position is the block's start plus its offset.
// `domains` holds, per dimension, the declared set it runs over (nullptr for none).
std::unique_ptr<AccessPlans::VarTable>
block_table(const ColumnBlock &b, const std::vector<const model::Domain *> &domains) {
    const std::size_t n = b.dims.size();
    std::int64_t total = 1;
    for (const auto &d : b.dims)
        if (d.empty() || __builtin_mul_overflow(total, static_cast<std::int64_t>(d.size()), &total))
            return nullptr;
    if (b.listed || total != b.count)
        return nullptr;
    auto table = std::make_unique<AccessPlans::VarTable>();
    table->dims.resize(n);
    table->strides.assign(n, 1);
    std::int64_t stride = 1;
    for (std::size_t d = n; d-- > 0;) {
        table->strides[d] = stride;
        stride *= static_cast<std::int64_t>(b.dims[d].size());
        AccessPlans::VarTable::Dim &dim = table->dims[d];
        const auto &values = b.dims[d];
        const auto count = static_cast<std::int64_t>(values.size());
        // Consecutive integers (a range) are found by offset.
        bool consecutive = true;
        for (std::int64_t k = 0; k < count && consecutive; ++k) {
            const Value key = column_key(values[static_cast<std::size_t>(k)]);
            consecutive = key.is_int() && (k == 0 || key.as_int() == dim.lo + k);
            if (consecutive && k == 0)
                dim.lo = key.as_int();
        }
        dim.count = count;
        if (consecutive) {
            dim.by_offset = true;
            dim.hi = dim.lo + count - 1;
            continue;
        }
        if (domains[d] && lists_domain(values, *domains[d])) {
            dim.domain = domains[d];
            continue;
        }
        for (std::int64_t k = 0; k < count; ++k) {
            const Value key = column_key(values[static_cast<std::size_t>(k)]);
            if (keyable(key))
                dim.ordinals.emplace(key, k);
        }
    }
    table->base = b.start;
    return table;
}

} // namespace

const AccessPlans::VarTable *AccessPlans::var_table(const std::string &name) {
    auto found = m_tables.find(name);
    if (found != m_tables.end())
        return found->second.get();
    std::vector<const ColumnBlock *> blocks;
    for (const ColumnBlock &b : m_gen.m_column_blocks)
        if (b.joined && b.variable == name && b.count > 0)
            blocks.push_back(&b);
    std::unique_ptr<VarTable> table;
    if (blocks.size() == 1 && !blocks[0]->dims.empty() && blocks[0]->dims.size() <= kMaxDims)
        table = block_table(*blocks[0], declared_sets(name, blocks[0]->dims.size()));
    if (!table && !blocks.empty()) {
        // Any other registration: the index of every column, one by one.
        std::vector<std::pair<Value, std::int64_t>> entries;
        for (const ColumnBlock *b : blocks)
            for (std::int64_t k = 0; k < b->count; ++k)
                entries.emplace_back(b->index_of(b->start + k), b->start + k);
        table = listed_table(entries);
    }
    const VarTable *out = table.get();
    m_tables.emplace(name, std::move(table));
    return out;
}

// The declared set that each of the `n` dimensions of variable `name` runs over (nullptr
// for a range or anything else), when its declaration lists `n` dimensions.
std::vector<const model::Domain *> AccessPlans::declared_sets(const std::string &name,
                                                              std::size_t n) {
    std::vector<const model::Domain *> out(n, nullptr);
    const Value decl = m_gen._find_decl(Value(name));
    const Value *dims = decl.is_dict() ? decl.as_dict().find_str("dimensions") : nullptr;
    if (!dims || !(dims->is_list() || dims->is_tuple()) || dims->items().size() != n)
        return out;
    for (std::size_t d = 0; d < n; ++d)
        if (is_node(dims->items()[d], NodeKind::NamedSetDimension))
            out[d] = set_domain(dims->items()[d].get("name"));
    return out;
}

const model::Domain *AccessPlans::set_domain(const Value &name) {
    if (!name.is_str())
        return nullptr;
    auto [it, fresh] = m_domains.try_emplace(name.as_str());
    if (fresh) {
        try {
            model::Domain d = model::named_domain(name, m_gen.model_declarations(), m_gen.data_dict,
                                                  m_gen.m_depth);
            if (d.known && !d.is_range)
                it->second = std::make_unique<model::Domain>(std::move(d));
        } catch (const InternalError &) {
            throw;
        } catch (const PyError &) {
            // a set the general path reports on: no domain here
        }
    }
    return it->second.get();
}

// ------------------------------------------------------------------------------------------
// Plans of indexed names
// ------------------------------------------------------------------------------------------

struct AccessPlans::NamePlan {
    enum class Target : std::uint8_t { General, Column, Data };
    Target target = Target::General;
    Value node; // holds the node: its address stays its own while the plan lives
    std::vector<std::unique_ptr<IndexProg>> indices;
    std::string name;
    // Column: the table of the variable's columns.
    const VarTable *table = nullptr;
    // Data: the parameter's data, and per dimension how positional data is indexed there:
    // by a named set's positions or from the first index of a range.
    Value data;
    struct Level {
        bool usable = false; // false where finding the positions failed: the general path
        const model::Domain *positions = nullptr;
        std::int64_t start = 1;
        // Positions that are the integers `first`, `first` + 1, ... in order (a range
        // declared as a set): an integer's position is its offset from `first`.
        bool counted = false;
        std::int64_t first = 0, count = 0;
    };
    std::vector<Level> levels;
    // Whether resolve_ints may answer: it stops trying once a reference shows a form it
    // does not take (an index that is no integer, a set's positions, a mapping).
    bool ints = true;
    // The same for resolve_keys (an index neither an integer nor a loop's text).
    bool keys = true;
    // Index values computed by resolve and their column keys, reused from one reference to
    // the next.
    Value tmp[kMaxDims], key_tmp[kMaxDims];
    // Per index: the column ordinal or data offset of a loop's text, by its position in the
    // loop's list.
    ElementMemo elements[kMaxDims];
};

AccessPlans::AccessPlans(SciPyCSCCodeGenerator &gen) : m_gen(gen) {}
AccessPlans::~AccessPlans() = default;

AccessPlans::NamePlan *AccessPlans::plan_for(const Value &expr) {
    const Dict *key = &expr.as_dict();
    auto it = m_plans.find(key);
    // A node changed since its plan was made has lost its kind: plan it anew.
    if (it != m_plans.end() && key->tag() >= 0)
        return it->second.get();
    std::unique_ptr<NamePlan> plan;
    try {
        plan = build(expr);
    } catch (const InternalError &) {
        throw;
    } catch (const PyError &) {
        plan.reset();
    }
    if (!plan) {
        plan = std::make_unique<NamePlan>();
        plan->node = expr;
    }
    node_kind(expr); // keeps the kind on the node, the mark that it is unchanged
    NamePlan *out = plan.get();
    std::unique_ptr<NamePlan> &slot = m_plans[key];
    // An expression plan made earlier may still point at the plan replaced: it stays alive.
    if (slot)
        m_retired_names.push_back(std::move(slot));
    slot = std::move(plan);
    return out;
}

std::unique_ptr<AccessPlans::NamePlan> AccessPlans::build(const Value &expr) {
    auto plan = std::make_unique<NamePlan>();
    plan->node = expr;
    const Value *name_v = expr.as_dict().find_str("name");
    const Value *dims_v = expr.as_dict().find_str("dimensions");
    if (!name_v || !name_v->is_str() || !dims_v || !dims_v->is_list())
        return plan;
    const auto &dims = dims_v->items();
    if (dims.empty() || dims.size() > kMaxDims)
        return plan;
    for (const Value &d : dims) {
        if (!d.is_dict())
            return plan;
        auto p = index_prog(d, true, 0);
        if (!p)
            return plan;
        plan->indices.push_back(std::move(p));
    }
    plan->name = name_v->as_str();
    const Value decl = m_gen._find_decl(*name_v);
    if (!decl.is_dict())
        return plan;
    // A name declared over one set of records is keyed by the record itself.
    if (const Value *ddims = decl.as_dict().find_str("dimensions")) {
        if (!ddims->is_list() && !ddims->is_tuple())
            return plan;
        const auto &dd = ddims->items();
        if (dd.size() == 1 && is_node(dd[0], NodeKind::NamedSetDimension)) {
            const Value set_decl = m_gen._find_decl(dd[0].get("name"));
            if (in_group(node_kind(set_decl), DeclGroup::TupleSet))
                return plan;
        }
    }
    const NodeKind kind = node_kind(decl);
    if (kind == NodeKind::DvarIndexed) {
        plan->table = var_table(plan->name);
        if (plan->table)
            plan->target = NamePlan::Target::Column;
        return plan;
    }
    if (kind == NodeKind::Other || in_group(kind, DeclGroup::Dvar))
        return plan; // a variable of another kind, or no kind we know: the general path
    std::optional<Value> data = m_gen.plain_param_data(plan->name);
    if (!data)
        return plan;
    plan->data = *data;
    plan->levels.resize(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) {
        // How a list at this level is indexed; a failure is the general path's to report.
        NamePlan::Level &level = plan->levels[i];
        std::string set_name;
        try {
            level.positions = m_gen.set_positions(plan->name, i, set_name);
            if (!level.positions && set_name.empty())
                level.start = m_gen.list_start(plan->name, i);
            level.usable = true;
        } catch (const InternalError &) {
            throw;
        } catch (const PyError &) {
            level.usable = false;
        }
        if (level.positions && !level.positions->elements.empty()) {
            // whether the elements count integers up from the first
            const std::vector<Value> &elements = level.positions->elements;
            const auto n = static_cast<std::int64_t>(elements.size());
            bool ints = elements[0].is_int();
            const std::int64_t lo = ints ? elements[0].as_int() : 0;
            for (std::int64_t k = 0; k < n && ints; ++k) {
                const Value &e = elements[static_cast<std::size_t>(k)];
                std::int64_t offset = 0;
                ints =
                    e.is_int() && !__builtin_sub_overflow(e.as_int(), lo, &offset) && offset == k;
            }
            level.counted = ints;
            level.first = lo;
            level.count = n;
        }
    }
    plan->target = NamePlan::Target::Data;
    return plan;
}

namespace {

// What a planned reference resolved to: a column, or a number with the exact integer it
// stands for when the data held an int.
struct Resolution {
    bool is_column = false;
    ColKey column = 0;
    double number = 0.0;
    std::optional<std::int64_t> exact;
};

// A data value reached by a plan as the resolution's number (exact when an int), or false
// when it is no number and the general path must say why.
bool number_of(const Value &v, Resolution &out) {
    if (!v.is_number())
        return false;
    out.is_column = false;
    out.number = v.to_double();
    out.exact.reset();
    if (v.is_int())
        out.exact = v.as_int();
    return true;
}

} // namespace

// The answer for a column position `col`; false for none (negative).
static bool found_column(std::int64_t col, Resolution &out) {
    if (col < 0)
        return false;
    out.is_column = true;
    out.column = col;
    return true;
}

// The item at `offset` of positional data, nullptr outside it.
static const Value *item_at(const Value &list, std::int64_t offset) {
    const auto &items = list.items();
    if (offset < 0 || offset >= static_cast<std::int64_t>(items.size()))
        return nullptr;
    return &items[static_cast<std::size_t>(offset)];
}

// The plan's answer in `env`, or false for the general path.
template <class Env>
static bool resolve(AccessPlans::NamePlan &plan, const Env &env, Resolution &out);

std::optional<Affine> AccessPlans::indexed_name(const Value &expr, const Dict &env) {
    // A resolver installed from outside answers every lookup itself.
    if (m_gen._resolve_param_value_override)
        return std::nullopt;
    NamePlan *plan = plan_for(expr);
    Resolution r;
    if (!resolve(*plan, DictLookup{env}, r))
        return std::nullopt;
    Affine a;
    if (r.is_column) {
        a.coefs[r.column] = 1.0;
        a.constant = Value(0.0);
        a.exact = 0;
    } else {
        a.constant = Value(r.number);
        a.exact = r.exact;
    }
    return a;
}

// The common case of resolve: every index an integer, every dimension of the column table
// or of the data's lists found by offset. False sends the reference down resolve's own
// path, which gives the same answer or hands it on.
template <class Env>
static bool resolve_ints(AccessPlans::NamePlan &plan, const Env &env, Resolution &out) {
    using NamePlan = AccessPlans::NamePlan;
    if (!plan.ints)
        return false;
    std::int64_t keys[kMaxDims];
    const std::size_t n = plan.indices.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A loop variable read in place, the common index; anything else as run_index_int.
        const IndexProg &p = *plan.indices[i];
        if (p.op == IndexProg::Op::Loop) {
            const Value *b = nullptr;
            if (env.find(p.name, p.slot, p.layout, b) && b && b->is_int()) {
                keys[i] = *std::get_if<std::int64_t>(&b->v);
                continue;
            }
        } else if (run_index_int(p, env, keys[i])) {
            continue;
        }
        plan.ints = false;
        return false;
    }
    if (plan.target == NamePlan::Target::Column) {
        const std::int64_t col = plan.table->find_ints(keys, n);
        if (col == -2)
            plan.ints = false;
        return found_column(col, out);
    }
    const Value *v = &plan.data;
    for (std::size_t i = 0; i < n; ++i) {
        const NamePlan::Level &level = plan.levels[i];
        if (!v->is_list() || level.positions) {
            plan.ints = false;
            return false;
        }
        if (!level.usable)
            return false;
        std::int64_t offset = 0;
        if (__builtin_sub_overflow(keys[i], level.start, &offset))
            return false;
        if (!(v = item_at(*v, offset)))
            return false;
    }
    return number_of(*v, out);
}

// The offset of `key` in a level with a set's positions; false when it has none.
static bool position_in(const AccessPlans::NamePlan::Level &level, const Value &key,
                        std::int64_t &offset) {
    offset = level.positions->ordinal(key);
    return offset >= 0;
}

// The next case of resolve: every index an integer as resolve_ints computes it or a loop
// variable bound to a text (a set element), without the index values resolve builds. The
// same answer as resolve, or false for it to decide.
template <class Env>
static bool resolve_keys(AccessPlans::NamePlan &plan, const Env &env, Resolution &out) {
    using NamePlan = AccessPlans::NamePlan;
    if (!plan.keys)
        return false;
    const std::size_t n = plan.indices.size();
    const Value *text[kMaxDims];
    std::int64_t ints[kMaxDims];
    // Where a loop's text is remembered by its place in the loop's list (nullptr: nowhere).
    std::int64_t *memo[kMaxDims];
    for (std::size_t i = 0; i < n; ++i) {
        const IndexProg &p = *plan.indices[i];
        text[i] = nullptr;
        memo[i] = nullptr;
        if (p.op == IndexProg::Op::Loop && p.keep_text) {
            const Value *b = nullptr;
            if (!env.find(p.name, p.slot, p.layout, b) || !b)
                return false;
            if (b->is_str()) {
                text[i] = b;
                const Value *domain = nullptr;
                std::size_t place = 0;
                if (env.element_of(p.slot, p.layout, domain, place))
                    memo[i] = plan.elements[i].entry(*domain, place);
                continue;
            }
            if (!b->is_int()) {
                plan.keys = false;
                return false;
            }
            ints[i] = b->as_int();
        } else if (!run_index_int(p, env, ints[i])) {
            return false;
        }
    }
    if (plan.target == NamePlan::Target::Column) {
        const AccessPlans::VarTable &table = *plan.table;
        if (n != table.dims.size())
            return false;
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < n; ++d) {
            const auto &dim = table.dims[d];
            std::int64_t o = -1;
            if (memo[d] && *memo[d] != ElementMemo::kUnknown)
                o = *memo[d];
            else if (memo[d])
                o = *memo[d] = dim.ordinal(*text[d]);
            else if (text[d])
                o = dim.ordinal(*text[d]);
            else if (dim.by_offset)
                o = ints[d] < dim.lo || ints[d] > dim.hi ? -1 : ints[d] - dim.lo;
            else
                o = dim.ordinal(Value(ints[d]));
            if (o < 0)
                return false;
            offset += o * table.strides[d];
        }
        return found_column(table.at_offset(offset), out);
    }
    const Value *v = &plan.data;
    for (std::size_t i = 0; i < n; ++i) {
        if (v->is_dict()) {
            v = text[i] ? v->as_dict().find_str(text[i]->as_str()) : entry(*v, Value(ints[i]));
            if (!v)
                return false;
            continue;
        }
        const NamePlan::Level &level = plan.levels[i];
        if (!v->is_list() || !level.usable)
            return false;
        std::int64_t offset = 0;
        if (level.positions) {
            if (memo[i] && *memo[i] != ElementMemo::kUnknown) {
                offset = *memo[i];
            } else {
                const bool found = text[i] ? position_in(level, *text[i], offset)
                                           : position_in(level, Value(ints[i]), offset);
                if (memo[i])
                    *memo[i] = found ? offset : ElementMemo::kNone;
                if (!found)
                    return false;
            }
            if (offset < 0)
                return false;
        } else if (text[i] || __builtin_sub_overflow(ints[i], level.start, &offset)) {
            return false;
        }
        if (!(v = item_at(*v, offset)))
            return false;
    }
    return number_of(*v, out);
}

template <class Env>
static bool resolve(AccessPlans::NamePlan &plan, const Env &env, Resolution &out) {
    using NamePlan = AccessPlans::NamePlan;
    if (plan.target == NamePlan::Target::General)
        return false;
    if (resolve_ints(plan, env, out) || resolve_keys(plan, env, out))
        return true;
    Value *tmp = plan.tmp;
    const Value *idx[kMaxDims];
    const std::size_t n = plan.indices.size();
    for (std::size_t i = 0; i < n; ++i)
        if (!(idx[i] = run_index(*plan.indices[i], env, tmp[i])))
            return false;

    if (plan.target == NamePlan::Target::Column) {
        Value *key_tmp = plan.key_tmp;
        const Value *keys[kMaxDims];
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = column_key_of(idx[i], key_tmp[i]);
        return found_column(plan.table->find(keys, n), out);
    }

    // Data: walk the levels as the parameter lookup does, by the index as given.
    const Value *v = &plan.data;
    for (std::size_t i = 0; i < n; ++i) {
        const Value &k = *idx[i];
        if (v->is_dict()) {
            v = entry(*v, k);
            if (!v)
                return false;
            continue;
        }
        const NamePlan::Level &level = plan.levels[i];
        if (!v->is_list() || !level.usable)
            return false; // the general path reports it
        std::int64_t offset = 0;
        if (level.positions) {
            if (k.is_list() || k.is_dict() || k.is_tuple())
                return false;
            if (!position_in(level, k, offset))
                return false;
        } else {
            if (k.is_str())
                return false;
            Value kt;
            const Value &ki = *column_key_of(&k, kt);
            if (!ki.is_int() || __builtin_sub_overflow(ki.as_int(), level.start, &offset))
                return false;
        }
        if (!(v = item_at(*v, offset)))
            return false;
    }
    return number_of(*v, out);
}

// ------------------------------------------------------------------------------------------
// Expression plans: arithmetic over the plans, as the evaluator computes it
// ------------------------------------------------------------------------------------------

// What a scalar name that no loop binds stands for: a declared variable's column, or a
// number of the data of a name declared as data.
struct AccessPlans::ScalarName {
    enum class Kind : std::uint8_t { General, Column, Number };
    Kind kind = Kind::General;
    ColKey column = 0;
    double number = 0.0;
    std::optional<std::int64_t> exact;
};

// A closed plan laid out for one slot layout: its nodes in evaluation order, each writing a
// register (a node shares its left operand's register, as eval_with shares `out`), and its
// references with their indices read straight from the slots. The registers are forms
// kept from one binding to the next, so an evaluation allocates nothing once they have
// grown to their widest.
struct AccessPlans::FlatProg {
    // How an index value comes from the slots: a loop variable (plus or minus a constant
    // integer), or a constant integer.
    struct Idx {
        enum class Kind : std::uint8_t { Loop, Plus, Minus, Const };
        Kind kind = Kind::Loop;
        bool keep_text = false; // Loop: a text bound to it is the index itself
        int slot = -1;
        std::int64_t c = 0; // Plus, Minus: the constant; Const: the value
        // A column dimension: found by offset from the slot's integer (those from `low`
        // on, `span` + 1 of them), by the text's ordinal, or fixed (a constant's offset).
        enum class Step : std::uint8_t { Int, Text, Fixed };
        Step step = Step::Int;
        std::int64_t low = 0, fixed = 0;
        std::uint64_t span = 0;
        std::int64_t stride = 0;
    };
    struct Ref {
        NamePlan *plan = nullptr;
        bool direct = false; // every index has an Idx: resolved here, else by resolve
        bool column = false; // a column of `table` (else data)
        const VarTable *table = nullptr;
        std::int64_t base = -1; // the table's first column when it is one full block
        std::size_t n = 0;
        Idx idx[kMaxDims];
    };
    struct Ins {
        std::uint8_t op = 0;  // an ExprPlan::Op
        int dst = 0, src = 0; // the result (and left operand) register, the right operand's
        int slot = -1;        // Name: its slot
        int ref = -1;         // Ref: its entry in refs
        // The same registers and reference by address, once the program is complete.
        LeanForm *d = nullptr, *r = nullptr;
        const Ref *to = nullptr;
        ExprPlan *node = nullptr;
        const ScalarName *scalar = nullptr; // Name: what it stands for outside the loops
    };
    const void *layout = nullptr;
    bool usable = false;
    std::vector<Ins> code;
    std::vector<Ref> refs;
    std::vector<LeanForm> regs;
};

struct AccessPlans::ExprPlan {
    enum class Op : std::uint8_t { Number, Name, Ref, Add, Sub, Mul, Div, Neg, General };
    Op op = Op::General;
    Value node; // holds the node: its address stays its own while the plan lives
    double number = 0.0;
    std::optional<std::int64_t> number_exact;
    std::string name;
    int slot = -1; // Name: its slot in `layout`
    const void *layout = nullptr;
    NamePlan *ref = nullptr;
    std::unique_ptr<ExprPlan> left, right;
    bool closed = false; // no General node in the tree
    LeanForm scratch;    // the right operand's value, reused from one binding to the next
    std::unique_ptr<SlotLayout> slots; // the root's slot layout, once made
    std::unique_ptr<FlatProg> flat;    // the root laid out for `slots`, once made
};

const AccessPlans::ScalarName *AccessPlans::scalar(const std::string &name) {
    auto found = m_scalars.find(name);
    if (found != m_scalars.end())
        return found->second.get();
    auto sc = std::make_unique<ScalarName>();
    try {
        const Value decl = m_gen._find_decl(Value(name));
        const NodeKind kind = node_kind(decl);
        if (kind == NodeKind::Dvar) {
            if (m_gen.var_indices.contains(name)) {
                sc->kind = ScalarName::Kind::Column;
                sc->column = m_gen.coef_key(name);
            }
        } else if (m_gen.declared_as_data(name) && m_gen.data_dict.is_dict()) {
            const Dict &data = m_gen.data_dict.as_dict();
            const Value *val = data.find(Value(name + "__map"));
            if (!val)
                val = data.find(Value(name));
            if (val && val->is_number()) {
                sc->kind = ScalarName::Kind::Number;
                sc->number = val->to_double();
                if (val->is_int())
                    sc->exact = val->as_int();
                else if (val->is_bool())
                    sc->exact = val->as_bool() ? 1 : 0;
            }
        }
    } catch (const InternalError &) {
        throw;
    } catch (const PyError &) {
        sc->kind = ScalarName::Kind::General;
    }
    const ScalarName *out = sc.get();
    m_scalars.emplace(name, std::move(sc));
    return out;
}

std::unique_ptr<AccessPlans::ExprPlan> AccessPlans::compile(const Value &expr, int depth) {
    auto p = std::make_unique<ExprPlan>();
    p->node = expr;
    if (depth > 64)
        return p; // General
    const Dict *d = expr.is_dict() ? &expr.as_dict() : nullptr;
    switch (node_kind(expr)) {
    case NodeKind::Number: {
        const Value *v = d->find_str("value");
        if (!v || !v->is_number())
            return p;
        p->op = ExprPlan::Op::Number;
        p->number = v->to_double();
        if (v->is_int())
            p->number_exact = v->as_int();
        else if (v->is_bool())
            p->number_exact = v->as_bool() ? 1 : 0;
        return p;
    }
    case NodeKind::Name: {
        const Value *v = d->find_str("value");
        if (!v || !v->is_str())
            return p;
        p->op = ExprPlan::Op::Name;
        p->name = v->as_str();
        return p;
    }
    case NodeKind::IndexedName:
        p->ref = plan_for(expr);
        if (p->ref->target != NamePlan::Target::General)
            p->op = ExprPlan::Op::Ref;
        return p;
    case NodeKind::Paren: {
        const Value *inner = d->find_str("expression");
        if (!inner)
            return p;
        return compile(*inner, depth + 1);
    }
    case NodeKind::Uminus: {
        const Value *inner = d->find_str("value");
        if (!inner)
            return p;
        p->op = ExprPlan::Op::Neg;
        p->left = compile(*inner, depth + 1);
        return p;
    }
    case NodeKind::Binop: {
        const Value *op = d->find_str("op");
        const Value *l = d->find_str("left");
        const Value *r = d->find_str("right");
        if (!op || !op->is_str() || !l || !r)
            return p;
        const std::string &o = op->as_str();
        if (o == "+")
            p->op = ExprPlan::Op::Add;
        else if (o == "-")
            p->op = ExprPlan::Op::Sub;
        else if (o == "*")
            p->op = ExprPlan::Op::Mul;
        else if (o == "/")
            p->op = ExprPlan::Op::Div;
        else
            return p;
        p->left = compile(*l, depth + 1);
        p->right = compile(*r, depth + 1);
        return p;
    }
    default:
        return p;
    }
}

namespace {

bool tree_closed(AccessPlans::ExprPlan &p);

} // namespace

bool AccessPlans::closed(ExprPlan &plan) { return plan.closed; }

AccessPlans::ExprPlan *AccessPlans::expr_plan(const Value &expr) {
    if (!expr.is_dict())
        return nullptr;
    const Dict *key = &expr.as_dict();
    auto it = m_exprs.find(key);
    if (it != m_exprs.end() && key->tag() >= 0)
        return it->second.get();
    std::unique_ptr<ExprPlan> plan = compile(expr, 0);
    plan->closed = tree_closed(*plan);
    node_kind(expr);
    ExprPlan *out = plan.get();
    std::unique_ptr<ExprPlan> &slot = m_exprs[key];
    // A caller may still hold the plan replaced (a forall's rows keep theirs): it stays alive.
    if (slot)
        m_retired_exprs.push_back(std::move(slot));
    slot = std::move(plan);
    return out;
}

namespace {

bool tree_closed(AccessPlans::ExprPlan &p) {
    using Op = AccessPlans::ExprPlan::Op;
    switch (p.op) {
    case Op::General:
        return false;
    case Op::Number:
    case Op::Name:
    case Op::Ref:
        return true;
    case Op::Neg:
        return p.left && tree_closed(*p.left);
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Div:
        return p.left && p.right && tree_closed(*p.left) && tree_closed(*p.right);
    }
    return false;
}

} // namespace

bool AccessPlans::eval(ExprPlan &plan, const Value &env, LeanForm &out) {
    // A plan with a node left to the evaluator never answers: the evaluator takes it whole.
    if (!plan.closed)
        return false;
    return eval_with(plan, DictLookup{env.as_dict()}, out);
}

namespace {
std::unique_ptr<AccessPlans::FlatProg> flatten(AccessPlans::ExprPlan &plan,
                                               AccessPlans::SlotLayout &layout);
} // namespace

bool AccessPlans::eval(ExprPlan &plan, const SlotEnv &env, LeanForm &out) {
    // The root's own layout: its flat form, which hands anything it cannot answer to the
    // tree walk below, evaluated afresh.
    if (!m_gen._resolve_param_value_override) {
        FlatProg *flat = plan.flat.get(); // made for plan.slots, and dropped with it
        if (!flat && plan.slots && env.layout == plan.slots.get())
            flat = (plan.flat = flatten(plan, *plan.slots)).get();
        if (flat && flat->layout == env.layout && flat->usable && run_flat(*flat, env, out))
            return true;
    }
    return eval_with(plan, SlotLookup{env}, out);
}

namespace {

// Numbers the names of a closed plan's tree in `layout`: the slot of each name read, new
// names appended.
int slot_of(AccessPlans::SlotLayout &layout, const std::string &name) {
    for (std::size_t k = layout.names.size(); k-- > 0;)
        if (layout.names[k] == name)
            return static_cast<int>(k);
    layout.names.push_back(name);
    return static_cast<int>(layout.names.size() - 1);
}

void number_index(IndexProg &p, AccessPlans::SlotLayout &layout) {
    if (p.op == IndexProg::Op::Loop) {
        p.slot = slot_of(layout, p.name);
        p.layout = &layout;
    }
    if (p.left)
        number_index(*p.left, layout);
    if (p.right)
        number_index(*p.right, layout);
}

} // namespace

AccessPlans::SlotLayout *AccessPlans::slot_layout(ExprPlan &plan,
                                                  const std::vector<std::string> &loops) {
    if (!plan.closed)
        return nullptr;
    if (plan.slots && plan.slots->loops == loops)
        return plan.slots.get();
    auto layout = std::make_unique<SlotLayout>();
    layout->loops = loops;
    // A name bound twice reads the later loop: the last of its slots.
    layout->names = loops;
    std::vector<ExprPlan *> todo{&plan};
    while (!todo.empty()) {
        ExprPlan *p = todo.back();
        todo.pop_back();
        if (p->op == ExprPlan::Op::Name) {
            p->slot = slot_of(*layout, p->name);
            p->layout = layout.get();
        } else if (p->op == ExprPlan::Op::Ref) {
            for (const auto &idx : p->ref->indices)
                number_index(*idx, *layout);
        }
        if (p->right)
            todo.push_back(p->right.get());
        if (p->left)
            todo.push_back(p->left.get());
    }
    plan.flat.reset();
    plan.slots = std::move(layout);
    return plan.slots.get();
}

namespace {

using FlatProg = AccessPlans::FlatProg;
using ExprOp = AccessPlans::ExprPlan::Op;

// The slot `name` reads in `layout` (the last of its slots, as slot_of numbers them); -1
// for none.
int slot_in(AccessPlans::SlotLayout &layout, const std::string &name) {
    for (std::size_t k = layout.names.size(); k-- > 0;)
        if (layout.names[k] == name)
            return static_cast<int>(k);
    return -1;
}

// How index `p` reads the slots, when it is one of the forms FlatProg::Idx tells.
bool flat_index(const IndexProg &p, AccessPlans::SlotLayout &layout, FlatProg::Idx &x) {
    using Op = IndexProg::Op;
    using Kind = FlatProg::Idx::Kind;
    auto loop = [&](const IndexProg &q) {
        return q.op == Op::Loop && (x.slot = slot_in(layout, q.name)) >= 0;
    };
    auto constant = [&](const IndexProg &q) {
        if (q.op != Op::Const || !q.value.is_int())
            return false;
        x.c = q.value.as_int();
        return true;
    };
    switch (p.op) {
    case Op::Loop:
        x.kind = Kind::Loop;
        x.keep_text = p.keep_text;
        return loop(p);
    case Op::Const:
        x.kind = Kind::Const;
        return constant(p);
    case Op::Add:
        x.kind = Kind::Plus;
        return (loop(*p.left) && constant(*p.right)) || (loop(*p.right) && constant(*p.left));
    case Op::Sub:
        x.kind = Kind::Minus;
        return loop(*p.left) && constant(*p.right);
    case Op::Mul:
    case Op::Neg:
        return false;
    }
    return false;
}

// The dimensions of a column reference read by offset: where an integer index falls in its
// dimension, worked out once. False where the table does not match the reference.
bool column_steps(const AccessPlans::VarTable &table, FlatProg::Ref &ref) {
    using Kind = FlatProg::Idx::Kind;
    using Step = FlatProg::Idx::Step;
    if (ref.n != table.dims.size())
        return false;
    ref.base = table.base;
    for (std::size_t d = 0; d < ref.n; ++d) {
        FlatProg::Idx &x = ref.idx[d];
        const auto &dim = table.dims[d];
        x.stride = table.strides[d];
        if (!dim.by_offset) {
            // texts found by their ordinal; an integer there takes resolve's path
            x.step = Step::Text;
            if (x.kind != Kind::Loop || !x.keep_text)
                return false;
            continue;
        }
        x.step = Step::Int;
        std::int64_t span = 0, low = 0;
        if (__builtin_sub_overflow(dim.hi, dim.lo, &span) || span < 0)
            return false;
        x.span = static_cast<std::uint64_t>(span);
        switch (x.kind) {
        case Kind::Loop:
            low = dim.lo;
            break;
        case Kind::Plus: // lo <= v + c
            if (__builtin_sub_overflow(dim.lo, x.c, &low))
                return false;
            break;
        case Kind::Minus: // lo <= v - c
            if (__builtin_add_overflow(dim.lo, x.c, &low))
                return false;
            break;
        case Kind::Const:
            if (x.c < dim.lo || x.c > dim.hi)
                return false;
            x.step = Step::Fixed;
            x.fixed = (x.c - dim.lo) * x.stride;
            break;
        }
        x.low = low;
    }
    return true;
}

// Appends the code of `p` writing register `dst`; false for a node it does not lay out.
bool lay_out(AccessPlans::ExprPlan &p, int dst, AccessPlans::SlotLayout &layout, FlatProg &prog,
             int &regs) {
    FlatProg::Ins in;
    in.op = static_cast<std::uint8_t>(p.op);
    in.dst = dst;
    in.node = &p;
    switch (p.op) {
    case ExprOp::General:
        return false;
    case ExprOp::Number:
        break;
    case ExprOp::Name:
        if ((in.slot = slot_in(layout, p.name)) < 0)
            return false;
        break;
    case ExprOp::Ref: {
        FlatProg::Ref ref;
        ref.plan = p.ref;
        ref.n = p.ref->indices.size();
        ref.direct = ref.n <= kMaxDims;
        for (std::size_t i = 0; i < ref.n && ref.direct; ++i)
            ref.direct = flat_index(*p.ref->indices[i], layout, ref.idx[i]);
        if (p.ref->target == AccessPlans::NamePlan::Target::Column) {
            ref.column = true;
            ref.table = p.ref->table;
            ref.direct = ref.direct && column_steps(*ref.table, ref);
        }
        in.ref = static_cast<int>(prog.refs.size());
        prog.refs.push_back(ref);
        break;
    }
    case ExprOp::Neg:
        if (!lay_out(*p.left, dst, layout, prog, regs))
            return false;
        break;
    case ExprOp::Add:
    case ExprOp::Sub:
    case ExprOp::Mul:
    case ExprOp::Div: {
        if (!lay_out(*p.left, dst, layout, prog, regs))
            return false;
        in.src = regs++;
        if (!lay_out(*p.right, in.src, layout, prog, regs))
            return false;
        break;
    }
    }
    prog.code.push_back(in);
    return true;
}

std::unique_ptr<AccessPlans::FlatProg> flatten(AccessPlans::ExprPlan &plan,
                                               AccessPlans::SlotLayout &layout) {
    auto prog = std::make_unique<FlatProg>();
    prog->layout = &layout;
    int regs = 1;
    if (!AccessPlans::closed(plan) || !lay_out(plan, 0, layout, *prog, regs))
        return prog; // not usable: the tree walk answers
    prog->regs.resize(static_cast<std::size_t>(regs));
    for (FlatProg::Ins &in : prog->code) {
        in.d = &prog->regs[static_cast<std::size_t>(in.dst)];
        in.r = &prog->regs[static_cast<std::size_t>(in.src)];
        if (in.ref >= 0)
            in.to = &prog->refs[static_cast<std::size_t>(in.ref)];
    }
    prog->usable = true;
    return prog;
}

} // namespace

namespace {

// `out` op `r` (for negation `out` alone) into `out`, as the evaluator computes it; false
// where the evaluator must answer (a product of variables, a division by a variable or by
// zero, an exact integer past 64 bits). `r` may be left changed.
bool combine(ExprOp op, LeanForm &out, LeanForm &r) {
    switch (op) {
    case ExprOp::Neg:
        for (auto &t : out.terms)
            t.second = -t.second;
        if (out.exact) {
            std::int64_t neg = 0;
            if (__builtin_sub_overflow(std::int64_t{0}, *out.exact, &neg))
                return false;
            out.exact = neg;
            out.constant = static_cast<double>(neg);
        } else {
            out.constant = -out.constant;
        }
        return true;
    case ExprOp::Add:
    case ExprOp::Sub: {
        const bool subtract = op == ExprOp::Sub;
        for (const auto &[key, coef] : r.terms) {
            double &slot = out.slot(key);
            slot = subtract ? slot - coef : slot + coef;
        }
        if (out.exact && r.exact) {
            std::int64_t e = 0;
            if (subtract ? __builtin_sub_overflow(*out.exact, *r.exact, &e)
                         : __builtin_add_overflow(*out.exact, *r.exact, &e))
                return false;
            out.exact = e;
            out.constant = static_cast<double>(e);
        } else {
            out.exact.reset();
            out.constant = subtract ? out.constant - r.constant : out.constant + r.constant;
        }
        return true;
    }
    case ExprOp::Mul: {
        if (!out.terms.empty() && !r.terms.empty())
            return false; // a product of variables: the evaluator refuses it
        std::optional<std::int64_t> product;
        if (out.exact && r.exact) {
            std::int64_t e = 0;
            if (__builtin_mul_overflow(*out.exact, *r.exact, &e))
                return false;
            product = e;
        }
        const double product_value =
            product ? static_cast<double>(*product) : out.constant * r.constant;
        if (!out.terms.empty()) {
            for (auto &t : out.terms)
                t.second *= r.constant;
        } else if (!r.terms.empty()) {
            const double lc = out.constant;
            out.terms.swap(r.terms);
            for (auto &t : out.terms)
                t.second *= lc;
        }
        out.constant = product_value;
        out.exact = product;
        return true;
    }
    case ExprOp::Div: {
        if (!r.terms.empty() || std::abs(r.constant) < 1e-12)
            return false; // refused by the evaluator
        const double inv = 1.0 / r.constant;
        for (auto &t : out.terms)
            t.second *= inv;
        out.constant = out.constant * inv;
        out.exact.reset();
        return true;
    }
    case ExprOp::Number:
    case ExprOp::Name:
    case ExprOp::Ref:
    case ExprOp::General:
        break;
    }
    return false;
}

} // namespace

template <class Env> bool AccessPlans::eval_with(ExprPlan &plan, const Env &env, LeanForm &out) {
    if (m_gen._resolve_param_value_override)
        return false;
    switch (plan.op) {
    case ExprPlan::Op::Number:
        out.clear();
        out.constant = plan.number;
        out.exact = plan.number_exact;
        return true;
    case ExprPlan::Op::Name: {
        out.clear();
        // A loop variable first, as the name lookup does.
        const Value *b = nullptr;
        if (!env.find(plan.name, plan.slot, plan.layout, b))
            return false;
        if (b) {
            if (b->is_bool()) {
                out.constant = b->as_bool() ? 1.0 : 0.0;
                out.exact = b->as_bool() ? 1 : 0;
                return true;
            }
            if (b->is_int()) {
                out.constant = static_cast<double>(b->as_int());
                out.exact = b->as_int();
                return true;
            }
            if (b->is_float()) {
                out.constant = b->as_float();
                return true;
            }
            return false;
        }
        const ScalarName *sc = scalar(plan.name);
        if (sc->kind == ScalarName::Kind::Column) {
            out.terms.emplace_back(sc->column, 1.0);
            out.exact = 0;
            return true;
        }
        if (sc->kind == ScalarName::Kind::Number) {
            out.constant = sc->number;
            out.exact = sc->exact;
            return true;
        }
        return false;
    }
    case ExprPlan::Op::Ref: {
        Resolution r;
        if (!resolve(*plan.ref, env, r))
            return false;
        out.clear();
        if (r.is_column) {
            out.terms.emplace_back(r.column, 1.0);
            out.exact = 0;
        } else {
            out.constant = r.number;
            out.exact = r.exact;
        }
        return true;
    }
    case ExprPlan::Op::Neg:
        return eval_with(*plan.left, env, out) && combine(plan.op, out, plan.scratch);
    case ExprPlan::Op::Add:
    case ExprPlan::Op::Sub:
    case ExprPlan::Op::Mul:
    case ExprPlan::Op::Div:
        return eval_with(*plan.left, env, out) && eval_with(*plan.right, env, plan.scratch) &&
               combine(plan.op, out, plan.scratch);
    case ExprPlan::Op::General:
        // A form the plans leave to the evaluator: the caller evaluates the whole expression
        // there, which answers every part the plans would have answered alike.
        return false;
    }
    return false;
}

namespace {

// The integer index `x` reads from `b`; false where it is none.
inline bool flat_int(const FlatProg::Idx &x, const Value *b, std::int64_t &k) {
    using Kind = FlatProg::Idx::Kind;
    if (x.kind == Kind::Const) {
        k = x.c;
        return true;
    }
    const auto *i = b ? std::get_if<std::int64_t>(&b->v) : nullptr;
    if (!i)
        return false;
    if (x.kind == Kind::Loop) {
        k = *i;
        return true;
    }
    return x.kind == Kind::Plus ? !__builtin_add_overflow(*i, x.c, &k)
                                : !__builtin_sub_overflow(*i, x.c, &k);
}

// The entry that remembers what the text at slot `x.slot` stands for, when that slot walks
// a list; nullptr for none.
inline std::int64_t *flat_memo(ElementMemo &memo, const FlatProg::Idx &x, const SlotEnv &env) {
    const auto s = static_cast<std::size_t>(x.slot);
    if (s >= env.walked || !env.domains[s])
        return nullptr;
    return memo.entry(*env.domains[s], env.positions[s]);
}

// The offset of dimension `d` of a column reference in its table, added to `offset`;
// false where resolve must decide.
inline bool column_step(const FlatProg::Ref &ref, std::size_t d, const SlotEnv &env,
                        std::int64_t &offset) {
    using Step = FlatProg::Idx::Step;
    const FlatProg::Idx &x = ref.idx[d];
    if (x.step == Step::Int) {
        const Value *b = env.slots[x.slot];
        const auto *i = b ? std::get_if<std::int64_t>(&b->v) : nullptr;
        if (!i)
            return false;
        // below `low` wraps past any span
        const std::uint64_t o = static_cast<std::uint64_t>(*i) - static_cast<std::uint64_t>(x.low);
        if (o > x.span)
            return false;
        offset += static_cast<std::int64_t>(o) * x.stride;
        return true;
    }
    if (x.step == Step::Fixed) {
        offset += x.fixed;
        return true;
    }
    const Value *b = env.slots[x.slot];
    if (!b || !b->is_str())
        return false;
    std::int64_t *memo = flat_memo(ref.plan->elements[d], x, env);
    if (!memo)
        return false;
    if (*memo == ElementMemo::kUnknown)
        *memo = ref.table->dims[d].ordinal(*b);
    if (*memo < 0)
        return false;
    offset += *memo * x.stride;
    return true;
}

// A direct column reference (see column_steps): its column, or false for resolve to decide.
bool flat_column(const FlatProg::Ref &ref, const SlotEnv &env, LeanForm &out) {
    if (ref.n == 0)
        return false;
    std::int64_t offset = 0;
    for (std::size_t d = 0; d < ref.n; ++d)
        if (!column_step(ref, d, env, offset))
            return false;
    const std::int64_t col = ref.base >= 0 ? ref.base + offset : ref.table->at_offset(offset);
    if (col < 0)
        return false;
    out.clear();
    out.terms.emplace_back(col, 1.0);
    out.exact = 0;
    return true;
}

// A direct data reference: what resolve_ints and resolve_keys answer for it, or false for
// resolve to decide.
bool flat_data(const FlatProg::Ref &ref, const SlotEnv &env, LeanForm &out) {
    using NamePlan = AccessPlans::NamePlan;
    NamePlan &plan = *ref.plan;
    const std::size_t n = ref.n;
    const Value *v = &plan.data;
    for (std::size_t i = 0; i < n; ++i) {
        const FlatProg::Idx &x = ref.idx[i];
        const Value *b = x.slot >= 0 ? env.slots[x.slot] : nullptr;
        const bool text = x.keep_text && b && b->is_str();
        if (const auto *list = std::get_if<std::shared_ptr<ListData>>(&v->v)) {
            if (!plan.levels[i].usable)
                return false;
            NamePlan::Level &level = plan.levels[i];
            std::int64_t offset = 0;
            if (level.positions && !text) {
                // an integer: its offset where the positions count integers up
                std::int64_t k = 0;
                if (!level.counted || !flat_int(x, b, k) ||
                    __builtin_sub_overflow(k, level.first, &offset) || offset < 0 ||
                    offset >= level.count)
                    return false;
            } else if (level.positions) {
                std::int64_t *memo = flat_memo(plan.elements[i], x, env);
                if (!memo)
                    return false;
                if (*memo == ElementMemo::kUnknown)
                    *memo = position_in(level, *b, offset) ? offset : ElementMemo::kNone;
                if ((offset = *memo) < 0)
                    return false;
            } else if (std::int64_t k = 0;
                       !flat_int(x, b, k) || __builtin_sub_overflow(k, level.start, &offset)) {
                return false;
            }
            const std::vector<Value> &items = (*list)->items;
            if (offset < 0 || offset >= static_cast<std::int64_t>(items.size()))
                return false;
            v = &items[static_cast<std::size_t>(offset)];
        } else if (v->is_dict()) {
            if (std::int64_t k = 0; !text && flat_int(x, b, k))
                v = entry(*v, Value(k));
            else
                v = text ? v->as_dict().find_str(b->as_str()) : nullptr;
            if (!v)
                return false;
        } else {
            return false;
        }
    }
    if (!v->is_number())
        return false;
    out.clear();
    out.constant = v->to_double();
    if (const auto *i = std::get_if<std::int64_t>(&v->v))
        out.exact = *i;
    return true;
}

} // namespace

// The flat form's value, computed as eval_with computes the tree's; false where the tree
// walk must answer (it is then run from the start, so nothing here needs undoing).
bool AccessPlans::run_flat(FlatProg &prog, const SlotEnv &env, LeanForm &out) {
    for (FlatProg::Ins &in : prog.code) {
        LeanForm &d = *in.d;
        switch (static_cast<ExprOp>(in.op)) {
        case ExprOp::Number:
            d.clear();
            d.constant = in.node->number;
            d.exact = in.node->number_exact;
            break;
        case ExprOp::Name: {
            d.clear();
            // A loop variable first, as the name lookup does.
            if (const Value *b = env.slots[in.slot]) {
                if (b->is_bool()) {
                    d.constant = b->as_bool() ? 1.0 : 0.0;
                    d.exact = b->as_bool() ? 1 : 0;
                } else if (b->is_int()) {
                    d.constant = static_cast<double>(b->as_int());
                    d.exact = b->as_int();
                } else if (b->is_float()) {
                    d.constant = b->as_float();
                } else {
                    return false;
                }
                break;
            }
            if (!in.scalar)
                in.scalar = scalar(in.node->name);
            if (in.scalar->kind == ScalarName::Kind::Column) {
                d.terms.emplace_back(in.scalar->column, 1.0);
                d.exact = 0;
            } else if (in.scalar->kind == ScalarName::Kind::Number) {
                d.constant = in.scalar->number;
                d.exact = in.scalar->exact;
            } else {
                return false;
            }
            break;
        }
        case ExprOp::Ref: {
            const FlatProg::Ref &ref = *in.to;
            if (ref.direct && (ref.column ? flat_column(ref, env, d) : flat_data(ref, env, d)))
                break;
            Resolution r;
            if (!resolve(*ref.plan, SlotLookup{env}, r))
                return false;
            d.clear();
            if (r.is_column) {
                d.terms.emplace_back(r.column, 1.0);
                d.exact = 0;
            } else {
                d.constant = r.number;
                d.exact = r.exact;
            }
            break;
        }
        case ExprOp::Neg:
        case ExprOp::Add:
        case ExprOp::Sub:
        case ExprOp::Mul:
        case ExprOp::Div:
            // the operands are in place: the left one in d, the right one in *in.r
            if (!combine(static_cast<ExprOp>(in.op), d, *in.r))
                return false;
            break;
        case ExprOp::General:
            return false;
        }
    }
    out = prog.regs[0];
    return true;
}

} // namespace pemrix::matrix
