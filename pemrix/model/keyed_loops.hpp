// Loops that go through the matches of an equality instead of their whole domain: a join,
// not a scan. Where a filter of a forall, a sum or another aggregate starts with
// `a.from == n.id` (a field, or the element itself, of the set a loop runs over, against a
// value that the loops around it fix), the loop goes through the elements an index of the
// set by that field holds for the value, and the whole filter still decides each of them.
// Both back ends and the middle end's own evaluator read the same plan of a loop list and
// share the indexes of one compilation.
//
// Why the answer is the scan's, to the error: the equalities an index answers are the
// leading conjuncts of the filter's && chain, one per loop, in the order of their loops,
// each comparing an item of its loop's element with a key that reads no variable of that
// loop or of a later one. Where the index leaves an element out, the scan would have
// evaluated, left to right and up to the first false one, only such equalities; each is
// computed without a fault (an index is made only where every element's item is a value the
// comparison reads, and a loop whose key cannot be computed goes through its whole domain,
// as does every later loop the plan keys), and one of them is false: the scan keeps nothing
// there and reports nothing. Where the index keeps an element, the loop visits it in the
// set's order and the caller evaluates the same filter on the same values as the scan.
// Equality is Python's (2 == 2.0 == True, "2" != 2, tuples item by item, NaN equals nothing),
// the index's hash is consistent with it, and repeated elements keep each of their places.
//
// Steps: making an index counts one step per element of its set, once per compilation; a
// keyed loop then counts the matches it visits, as any loop counts the values it takes.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "_shared/value.hpp"
#include "model/model.hpp"

namespace pemrix::model {

// Set to "off", the environment variable PEMRIX_SET_INDEXES keeps every loop going through
// its whole domain, as before the indexes: the answers must not change, which is how the tests
// check them.
inline constexpr const char *kSetIndexesSwitch = "PEMRIX_SET_INDEXES";
bool set_indexes_switched_off();

// One loop of an iterator list whose filter picks its elements by key.
struct KeyedLoop {
    std::optional<std::size_t> field; // the item of a tuple element compared; none: the element
    Value field_name;                 // that item's field name (none for the element)
    Value tuple_type;                 // the set's tuple type, where a field is compared
    Value key;                        // the node of the value it is compared with
    Value set_name;                   // the set the loop runs over
};
// Per iterator of a list, the equality that picks its elements (none: the whole domain).
using KeyedLoops = std::vector<std::optional<KeyedLoop>>;

// The plan of a loop list with its filter, from the tree and the declarations alone. A loop
// is keyed where its equality is one of the filter's leading conjuncts as the file's design
// paragraph says; a key is built from literals, names, fields, elements of data and + - * /
// (a form that may count steps or read a decision variable keys nothing). Empty where no
// loop is keyed.
KeyedLoops keyed_loops(const Value &iterators, const Value &filter, const Declarations &decls,
                       int &depth);

// The conjuncts of a filter's && chain (through brackets), in the order they are evaluated:
// the keyed loops of a plan take the first ones, one each, in the order of their loops.
std::vector<Value> filter_conjuncts(const Value &filter, int &depth);

// Whether a value can stand in an index, or be looked up there: a number, a text, or a
// tuple of such values. Any other value makes the index or the lookup answer nothing. One
// that holds a NaN equals nothing: an index leaves it out, and a lookup of it finds nothing.
bool key_value(const Value &v);
// Whether a value holds a NaN (itself, or an item of a tuple).
bool holds_nan(const Value &v);

// The elements of one list grouped by one item: for each value, the positions that hold it,
// in order.
class ElementIndex {
  public:
    ElementIndex(ItemSpan elements, std::optional<std::size_t> field);
    // Whether every element has the item as a key value (an item that is NaN, or a tuple
    // holding one, equals nothing and is left out): else the index answers nothing.
    bool usable() const { return m_usable; }
    // The positions of the elements whose item equals `key`, in order.
    struct Positions {
        const std::uint32_t *begin = nullptr;
        const std::uint32_t *end = nullptr;
    };
    Positions find(const Value &key) const;

  private:
    static constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();
    // The group whose value equals `v` (hash `h`), else kNoGroup; `slot` is then where a new
    // group of that value goes.
    std::uint32_t group_of(const Value &v, std::size_t h, std::size_t &slot) const;
    // A new group of value `v` (hash `h`) at `slot`, which group_of gave; the table grows
    // first where it would be more than half full.
    std::uint32_t add_group(const Value &v, std::size_t h, std::size_t slot);

    // Whether group `g` holds the text `t`: its characters are compared where the index
    // keeps them, not through the value's own block.
    bool holds_text(std::uint32_t g, std::string_view t) const;

    bool m_usable = true;
    // The groups' values found in one flat table (open addressing, at most half full): a
    // million items go through it as the index is made, and a table of nodes missed the
    // cache twice at each one.
    std::vector<Value> m_values;       // group -> its value
    std::vector<std::size_t> m_hashes; // group -> the hash of its value (for a new table)
    // The texts of the groups whose value is a text, one after another in one buffer: a
    // text's characters live in a block of their own wherever the data parser put it, and a
    // lookup of a key that found its group by the hash went to that block only to confirm
    // it, a cache miss for each of the set's items.
    static constexpr std::size_t kNoText = std::numeric_limits<std::size_t>::max();
    struct TextAt {
        std::size_t at = 0;
        std::size_t size = kNoText; // kNoText: the group's value is no text
    };
    std::vector<TextAt> m_texts; // group -> where its text is in m_chars
    std::string m_chars;
    // A slot holds its group in the low half and the low half of the group's hash in the
    // high half, kEmptySlot where empty: a probe that meets another group is told so from
    // the slot itself, without a read of that group's hash.
    static constexpr std::uint64_t kEmptySlot = std::numeric_limits<std::uint64_t>::max();
    static std::uint64_t slot_of(std::uint32_t g, std::size_t h) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(h)) << 32) | g;
    }
    std::vector<std::uint64_t> m_slots;
    int m_shift = 64; // the table holds 2^(64 - m_shift) slots
    // The slot where a probe for hash `h` starts. Fibonacci hashing: the hash of a whole
    // number is the number itself, and keys that are multiples of the table's size would
    // otherwise share one home.
    std::size_t home(std::size_t h) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(h) * 0x9E3779B97F4A7C15ull) >>
                                        m_shift);
    }
    std::vector<std::uint32_t> m_starts; // group -> first in m_order
    std::vector<std::uint32_t> m_order;  // positions, group by group
};

// The plans and the indexes of one compilation. The element lists it indexes are the
// caller's, and must stay where they are, unchanged, for as long as this object lives: a
// back end hands over the domains it keeps for the whole run.
class SetIndexes {
  public:
    SetIndexes() = default;
    SetIndexes(const SetIndexes &) = delete;
    SetIndexes &operator=(const SetIndexes &) = delete;
    // keyed_loops of the list, made once per pair of nodes.
    const KeyedLoops &plan(const Value &iterators, const Value &filter, const Declarations &decls,
                           int &depth);
    // Whether the plan's equalities are the whole filter: where every keyed loop went through
    // its matches, each combination passes the filter, which need not be computed again.
    bool answers_filter(const Value &iterators, const Value &filter, const Declarations &decls,
                        int &depth);
    // The positions of `elements` whose item `field` (the element itself for none) equals
    // `key`, in order; nothing where no index can tell (the key or an item is a value the
    // comparison does not read as a key), and the loop goes through the whole list.
    std::optional<ElementIndex::Positions>
    matches(ItemSpan elements, std::optional<std::size_t> field, const Value &key);

  private:
    struct PlanEntry {
        Value iterators, filter; // held, so that no other node takes their addresses
        KeyedLoops loops;
        bool whole = false;
    };
    const PlanEntry &entry(const Value &iterators, const Value &filter, const Declarations &decls,
                           int &depth);
    std::unordered_map<const void *, std::unordered_map<const void *, PlanEntry>> m_plans;
    // A list is known by its items' address and count: the span a caller passes is its own.
    struct IndexKey {
        const void *elements;
        std::size_t count;
        std::size_t field; // SIZE_MAX for the element itself
        bool operator==(const IndexKey &) const = default;
    };
    struct IndexKeyHash {
        std::size_t operator()(const IndexKey &k) const;
    };
    std::unordered_map<IndexKey, std::unique_ptr<ElementIndex>, IndexKeyHash> m_indexes;
};

} // namespace pemrix::model
