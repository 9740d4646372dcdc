// Distinct texts found by their hash, for the check that no two solver names of a variable's
// elements meet: a variable over half a million records names as many columns. The texts stay
// where their owner keeps them; the set holds each one's hash and view in one flat table
// (open addressing, at most half full), as ValueSet does for values, so an insert is a probe
// into one array rather than a node allocated per text. A std::unordered_set of the views in
// its place was two thirds of the names' check (see bench/README.md).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace pemrix {

class TextSet {
  public:
    /// Room for `n` texts before the table grows.
    explicit TextSet(std::size_t n = 0);
    /// Adds `text` unless an equal text (byte for byte) is in; true when added. Its
    /// characters must stay where they are, unchanged, while the set is in use.
    bool insert(std::string_view text);
    /// How many texts are in.
    std::size_t size() const { return m_size; }

  private:
    struct Slot {
        std::size_t hash = 0;
        const char *data = nullptr; // nullptr: empty
        std::size_t size = 0;
    };
    void resize(std::size_t room);

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
};

} // namespace pemrix
