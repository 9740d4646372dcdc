// Distinct values found by their hash, for the passes that keep each element of a set once:
// a data file gives a million tuples at a time. The values stay in their owner's list; the
// set is drawn over that list and holds, for each value in, its place in the list and the
// top half of its hash's spread in one flat table of 8-byte slots (open addressing, at most
// half full). An insert is then a probe into one array rather than a node allocated per
// element, and the set goes in one free. A std::unordered_set<Value> in its place was a
// third of the .dat parse of a million tuples (see bench/README.md); slots of a hash and an
// address were twice as large, and the table of a million fresh slots was paid in pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "value.hpp"

namespace pemrix {

class ValueSet {
  public:
    /// An empty set whose elements are drawn from `values` (by their place in it). The
    /// values must stay where they are, unchanged, while the set is in use. length_error
    /// past 2^31 values.
    explicit ValueSet(ItemSpan values);
    /// Adds `values[i]` unless an equal value (Python's ==: 1, 1.0 and True are one) is in;
    /// true when added. TypeError for a value Python cannot hash.
    bool insert(std::size_t i);
    /// Inserts each of the values in turn, as `insert` does; the flag of each is whether it
    /// was added. The same set as one insert after the other, faster for many values: a
    /// table of a million slots misses the cache at every probe, and here the slots of the
    /// values ahead are fetched while the one at hand is placed.
    std::vector<char> insert_each();
    /// Whether a value equal to `v` (of the list or not) is in.
    bool contains(const Value &v) const;
    /// How many values are in.
    std::size_t size() const { return m_size; }

  private:
    struct Slot {
        std::uint32_t tag = 0; // the top 32 bits of the hash's spread
        std::uint32_t at = 0;  // 1 + the value's place in m_values; 0: empty
    };
    // The slot that holds a value equal to `v` (of tag `tag`), else the empty slot where it
    // goes.
    std::size_t slot_of(std::uint32_t tag, const Value &v) const;
    // The first slot that a value of tag `tag` probes.
    std::size_t home(std::uint32_t tag) const { return tag >> m_shift; }
    void resize(std::size_t room);

    ItemSpan m_values;
    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
    int m_shift = 32;
};

} // namespace pemrix
