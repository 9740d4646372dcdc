// The flat table of ValueSet: a slot is found from the top bits of the hash's Fibonacci
// product (Python's numbers hash to themselves, and consecutive integers would otherwise
// fill one run of slots), then by linear probing.
#include "value_set.hpp"

#include <cstdint>

namespace pemrix {

namespace {

constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ULL;

} // namespace

ValueSet::ValueSet(std::size_t n) { resize(n); }

std::size_t ValueSet::slot_of(std::size_t h, const Value &v) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t k = (h * kSpread) >> m_shift;; k = (k + 1) & mask) {
        const Slot &s = m_slots[k];
        if (!s.value || (s.hash == h && *s.value == v))
            return k;
    }
}

bool ValueSet::insert(const Value &v) { return insert_hashed(hash_value(v), v); }

bool ValueSet::insert_hashed(std::size_t h, const Value &v) {
    std::size_t k = slot_of(h, v);
    if (m_slots[k].value)
        return false;
    if (2 * (m_size + 1) > m_slots.size()) {
        resize(2 * (m_size + 1));
        k = slot_of(h, v);
    }
    m_slots[k] = Slot{h, &v};
    ++m_size;
    return true;
}

std::vector<std::size_t> ValueSet::insert_all(const std::vector<Value> &values) {
    // The values of a large set lie in its list in order, but their slots are spread over a
    // table far larger than the cache: each insert would wait for its slot. The hashes are
    // taken a few values ahead and their slots asked for then, so that a slot is at hand by
    // the time its value is inserted. Hashing in order keeps the first unhashable value's
    // TypeError the one a loop of insert raises. A table that grows on the way only makes
    // the slots asked for before it useless, not wrong.
    constexpr std::size_t kAhead = 8;
    std::size_t hashes[kAhead] = {};
    const std::size_t n = values.size();
    std::vector<std::size_t> repeats;
    // Step i inserts value i - kAhead, whose hash it then replaces by value i's.
    for (std::size_t i = 0; i < n + kAhead; ++i) {
        std::size_t &h = hashes[i % kAhead];
        if (i >= kAhead && !insert_hashed(h, values[i - kAhead]))
            repeats.push_back(i - kAhead);
        if (i < n) {
            h = hash_value(values[i]);
            __builtin_prefetch(&m_slots[(h * kSpread) >> m_shift]);
        }
    }
    return repeats;
}

bool ValueSet::contains(const Value &v) const {
    return m_slots[slot_of(hash_value(v), v)].value != nullptr;
}

void ValueSet::resize(std::size_t room) {
    std::size_t slots = 16;
    int shift = 60;
    while (slots < 2 * room) {
        slots *= 2;
        --shift;
    }
    if (slots <= m_slots.size())
        return;
    std::vector<Slot> old(slots);
    old.swap(m_slots);
    m_shift = shift;
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot &s : old) {
        if (!s.value)
            continue;
        std::size_t k = (s.hash * kSpread) >> m_shift;
        while (m_slots[k].value)
            k = (k + 1) & mask;
        m_slots[k] = s;
    }
}

} // namespace pemrix
