// The parts of the access plans that both of their halves read: the plans' own structures
// and the small helpers over index values. Building a plan (plan_building.cpp) is done once
// per node; running it (access_plans.cpp) once per binding, so the helpers a run calls are
// inline here. Private to the access plans.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "matrix_lowering/access_plans/access_plans.hpp"
#include "model/keyed_loops.hpp"

namespace pemrix::matrix {

namespace plan_parts {

// Index values a plan handles, at most; longer references take the general path.
constexpr std::size_t kMaxDims = 4;

// The index value as the column lookup normalises it: booleans and integral floats within
// 64-bit integers as ints.
inline Value column_key(const Value &v) {
    if (v.is_bool())
        return Value(static_cast<std::int64_t>(v.as_bool() ? 1 : 0));
    if (v.is_float()) {
        double d = v.as_float();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            return Value(static_cast<std::int64_t>(d));
    }
    return v;
}

// The same without a copy where the value is its own key.
inline const Value *column_key_of(const Value *v, Value &tmp) {
    if (v->is_bool() || v->is_float()) {
        tmp = column_key(*v);
        return &tmp;
    }
    return v;
}

// The entry of a mapping, read without changing it.
inline const Value *entry(const Value &mapping, const Value &key) {
    const Dict &d = mapping.as_dict();
    return d.find(key);
}

// Kinds of key that name one column text each: equal keys of these kinds are spelled the
// same way in a column name, and unequal ones differently.
inline bool keyable(const Value &v) { return v.is_int() || v.is_str() || v.is_float(); }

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

// Records whose columns a plan finds by the record itself: tuples of texts, integers, floats
// and booleans (nested tuples of them too). A column over a set of records is named by the
// repr of its element, and two such records have one repr exactly when they are equal item by
// item in kind and value, a float by its bits (0.0 and -0.0 differ, as their texts do): so
// the record equal to an element in that way names that element's column, and any other
// reference is left to the general path, which spells its name.
// (the kinds the middle end's keyed loops take as keys)
inline bool record_key(const Value &v) { return model::key_value(v); }

struct RecordEq {
    bool operator()(const Value &a, const Value &b) const {
        if (a.kind() != b.kind())
            return false;
        switch (a.kind()) {
        case Kind::Bool:
            return a.as_bool() == b.as_bool();
        case Kind::Int:
            return a.as_int() == b.as_int();
        case Kind::Float:
            return std::bit_cast<std::uint64_t>(a.as_float()) ==
                   std::bit_cast<std::uint64_t>(b.as_float());
        case Kind::Str:
            return a.as_str() == b.as_str();
        case Kind::Tuple: {
            const auto &x = a.as_tuple().items(), &y = b.as_tuple().items();
            if (x.size() != y.size())
                return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!(*this)(x[i], y[i]))
                    return false;
            return true;
        }
        case Kind::None:
        case Kind::List:
        case Kind::Dict:
            break;
        }
        return false;
    }
};

struct RecordHash {
    std::size_t operator()(const Value &v) const {
        const auto mix = [](std::size_t h, std::size_t x) {
            return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
        };
        std::size_t h = static_cast<std::size_t>(v.kind());
        switch (v.kind()) {
        case Kind::Bool:
            return mix(h, v.as_bool() ? 1 : 0);
        case Kind::Int:
            return mix(h, std::hash<std::int64_t>{}(v.as_int()));
        case Kind::Float:
            return mix(h, std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(v.as_float())));
        case Kind::Str:
            return mix(h, std::hash<std::string_view>{}(v.as_str()));
        case Kind::Tuple:
            for (const Value &x : v.as_tuple().items())
                h = mix(h, (*this)(x));
            return h;
        case Kind::None:
        case Kind::List:
        case Kind::Dict:
            break;
        }
        return h;
    }
};

// What a plan found for each element of one list or tuple of a loop's values, by position:
// an ordinal or offset, kNone for no such key, kUnknown until found. The list is held, so
// its storage stays its own while remembered.
class ElementMemo {
  public:
    static constexpr std::int64_t kNone = -1, kUnknown = -2;
    // The entry of the element at `pos` of `domain`; nullptr for none.
    std::int64_t *entry(const Value &domain, std::size_t pos) {
        const void *id = nullptr;
        if (const auto *l = std::get_if<ListRef>(&domain.v))
            id = l->get();
        else if (const auto *t = std::get_if<TupleRef>(&domain.v))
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

// A closed plan laid out for `layout` as a flat program (plan_building.cpp); a program that
// is not usable where the tree holds a node it does not lay out.
std::unique_ptr<AccessPlans::FlatProg> flatten(AccessPlans::ExprPlan &plan,
                                               AccessPlans::SlotLayout &layout);

} // namespace plan_parts

using plan_parts::ElementMemo;
using plan_parts::keyable;
using plan_parts::kMaxDims;
using plan_parts::record_key;
using plan_parts::RecordEq;
using plan_parts::RecordHash;
using plan_parts::StrictEq;

// ------------------------------------------------------------------------------------------
// Index programs: how one index value is computed from the loop variables
// ------------------------------------------------------------------------------------------

struct AccessPlans::IndexProg {
    enum class Op : std::uint8_t { Loop, Const, Add, Sub, Mul, Neg, Field };
    Op op = Op::Const;
    std::string name;       // Loop, Field: the loop variable
    bool keep_text = false; // Loop: a text bound to it is the index itself (a set element)
    std::size_t field = 0;  // Field: the item of the record bound to the loop variable
    Value value;            // Const
    std::unique_ptr<IndexProg> left, right; // operands (right only for the binary ones)
    int slot = -1;                          // Loop: its slot in `layout` (slot_layout)
    const void *layout = nullptr;
};

// ------------------------------------------------------------------------------------------
// Column tables: index values -> column position of one indexed variable
// ------------------------------------------------------------------------------------------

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
    // A variable over one set of records: the column of each element, by the record itself
    // (record_key); `dims` is empty then. Where the block lists no indices, `elements` are its
    // records in column order from `base` on, and a loop over a list that holds those records
    // in that order finds an element's column by its place alone: `in_order` tells whether a
    // list does, checked once per list.
    bool by_record = false;
    // Each record of the block with its column, and the column by the address of the record
    // (held here, so an address stays that record's): a loop over the set itself holds those
    // very records and finds their columns without hashing their fields. A record equal to
    // one of them but held elsewhere is found by its fields, in a map made at the first such
    // lookup. The block's records are distinct (they have distinct names), so both agree.
    // Both are made from `block` at the first lookup of a record: a loop over the block's own
    // list in its order finds every column by its place (in_order) and never asks, and a
    // million records' map would be made, touched and freed for nothing.
    const SciPyCSCCodeGenerator::ColumnBlock *block = nullptr;
    // The column of `record`, -1 for none.
    std::int64_t find_record(const Value &record) const {
        const auto *t = std::get_if<TupleRef>(&record.v);
        if (!t)
            return -1;
        if (!m_held_made)
            make_held();
        if (const auto at = m_by_address.find(t->get()); at != m_by_address.end())
            return at->second;
        if (!record_key(record))
            return -1;
        if (!m_records_made) {
            m_records.reserve(m_held.size());
            for (const auto &[r, col] : m_held)
                m_records.emplace(r, col);
            m_records_made = true;
        }
        const auto it = m_records.find(record);
        return it == m_records.end() ? -1 : it->second;
    }
    const std::vector<Value> *elements = nullptr;
    bool in_order(const Value &domain) const {
        const auto *list = std::get_if<ListRef>(&domain.v);
        if (!elements || !list)
            return false;
        if (list->get() == m_checked_id)
            return m_checked;
        const std::vector<Value> &items = (*list)->items;
        bool same = items.size() == elements->size();
        for (std::size_t k = 0; same && k < items.size(); ++k) {
            const auto *a = std::get_if<TupleRef>(&items[k].v);
            const auto *b = std::get_if<TupleRef>(&(*elements)[k].v);
            same = a && b && (a->get() == b->get() || RecordEq{}(items[k], (*elements)[k]));
        }
        m_checked_domain = domain; // held: its address stays its own
        m_checked_id = list->get();
        m_checked = same;
        return same;
    }

  private:
    void make_held() const {
        m_held_made = true;
        if (!block)
            return;
        m_by_address.reserve(static_cast<std::size_t>(block->count));
        m_held.reserve(static_cast<std::size_t>(block->count));
        for (std::int64_t k = 0; k < block->count; ++k) {
            // (a block that lists no indices holds its elements in their order)
            const Value element = block->listed ? block->index_of(block->start + k).items()[0]
                                                : block->dims[0][static_cast<std::size_t>(k)];
            if (element.is_tuple() && record_key(element)) {
                m_by_address.emplace(&element.as_tuple(), block->start + k);
                m_held.emplace_back(element, block->start + k);
            }
        }
    }
    mutable std::vector<std::pair<Value, std::int64_t>> m_held;
    mutable std::unordered_map<const TupleData *, std::int64_t> m_by_address;
    mutable bool m_held_made = false;
    mutable std::unordered_map<Value, std::int64_t, RecordHash, RecordEq> m_records;
    mutable bool m_records_made = false;
    mutable Value m_checked_domain;
    mutable const void *m_checked_id = nullptr;
    mutable bool m_checked = false;

  public:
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
        int slot = -1;        // Name, Field: its slot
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
    enum class Op : std::uint8_t { Number, Name, Ref, Field, Add, Sub, Mul, Div, Neg, General };
    Op op = Op::General;
    Value node; // holds the node: its address stays its own while the plan lives
    double number = 0.0;
    std::optional<std::int64_t> number_exact;
    std::string name;      // Name; Field: the loop variable that holds the record
    std::size_t field = 0; // Field: the record's item
    int slot = -1;         // Name, Field: its slot in `layout`
    const void *layout = nullptr;
    NamePlan *ref = nullptr;
    std::unique_ptr<ExprPlan> left, right;
    bool closed = false; // no General node in the tree
    LeanForm scratch;    // the right operand's value, reused from one binding to the next
    std::unique_ptr<SlotLayout> slots; // the root's slot layout, once made
    std::unique_ptr<FlatProg> flat;    // the root laid out for `slots`, once made
};

} // namespace pemrix::matrix
