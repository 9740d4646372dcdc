// The flat table of ValueSet: a slot is found from the top bits of the hash's Fibonacci
// product (Python's numbers hash to themselves, and consecutive integers would otherwise
// fill one run of slots), then by linear probing.
#include "value_set.hpp"

#include <array>
#include <cstdint>

namespace pemrix {

namespace {

constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ULL;
// How many values ahead insert_each fetches the slot: enough misses in flight to hide the
// memory's latency behind the work of an insert, few enough that the fetched lines stay.
constexpr std::size_t kAhead = 16;

} // namespace

ValueSet::ValueSet(std::size_t n) { resize(n); }

std::size_t ValueSet::home(std::size_t h) const { return (h * kSpread) >> m_shift; }

std::size_t ValueSet::slot_of(std::size_t h, const Value &v) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t k = home(h);; k = (k + 1) & mask) {
        const Slot &s = m_slots[k];
        if (!s.value || (s.hash == h && *s.value == v))
            return k;
    }
}

bool ValueSet::insert(const Value &v) {
    const std::size_t h = hash_value(v);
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

std::vector<char> ValueSet::insert_each(ItemSpan values) {
    const std::size_t n = values.size();
    // Room for all first, so that no slot fetched ahead moves before it is read.
    resize(m_size + n);
    // The hashes of the values from the one at hand to kAhead on, in a ring: a buffer of all
    // of them would be one more fresh array as long as the values.
    std::array<std::size_t, kAhead> ahead{};
    for (std::size_t i = 0; i < n && i < kAhead; ++i)
        ahead[i] = hash_value(values[i]);
    std::vector<char> added(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t &ring = ahead[i % kAhead];
        const std::size_t h = ring;
        if (i + kAhead < n) {
            ring = hash_value(values[i + kAhead]);
            __builtin_prefetch(&m_slots[home(ring)]);
        }
        const std::size_t k = slot_of(h, values[i]);
        if (m_slots[k].value)
            continue;
        m_slots[k] = Slot{h, &values[i]};
        ++m_size;
        added[i] = 1;
    }
    return added;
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
