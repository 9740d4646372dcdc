// Distinct values found by their hash, for the passes that keep each element of a set once:
// a data file gives a million tuples at a time. The values stay where their owner keeps
// them; the set holds each one's hash and address in one flat table (open addressing, at
// most half full), so an insert is a probe into one array rather than a node allocated per
// element, and the set goes in one free. A std::unordered_set<Value> in its place was a
// third of the .dat parse of a million tuples (see bench/README.md).
#pragma once

#include <cstddef>
#include <vector>

#include "value.hpp"

namespace pemrix {

class ValueSet {
  public:
    /// Room for `n` values before the table grows.
    explicit ValueSet(std::size_t n = 0);
    /// Adds `v` unless an equal value (Python's ==: 1, 1.0 and True are one) is in; true when
    /// added. `v` must stay where it is, unchanged, while the set is in use. TypeError for a
    /// value Python cannot hash.
    bool insert(const Value &v);
    /// Inserts each of `values` in turn, as `insert` does; the flag of each is whether it was
    /// added. The same set as one insert after the other, faster for many values: a table of
    /// a million slots misses the cache at every probe, and here the slots of the values
    /// ahead are fetched while the one at hand is placed.
    std::vector<char> insert_each(ItemSpan values);
    /// Whether a value equal to `v` is in.
    bool contains(const Value &v) const;
    /// How many values are in.
    std::size_t size() const { return m_size; }

  private:
    struct Slot {
        std::size_t hash = 0;
        const Value *value = nullptr; // nullptr: empty
    };
    // The slot that holds a value equal to `v` (hash `h`), else the empty slot where it goes.
    std::size_t slot_of(std::size_t h, const Value &v) const;
    // The first slot that a value of hash `h` probes.
    std::size_t home(std::size_t h) const;
    void resize(std::size_t room);

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
    int m_shift = 64;
};

} // namespace pemrix
