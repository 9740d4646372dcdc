// The flat table of ValueSet: a slot is found from the top bits of the hash's Fibonacci
// product (Python's numbers hash to themselves, and consecutive integers would otherwise
// fill one run of slots), then by linear probing. A slot keeps the product's top 32 bits:
// they name its home in every table of up to 2^32 slots, so growing moves slots without
// hashing a value again, and they tell most unequal values apart before one is compared.
#include "value_set.hpp"

#include <array>
#include <stdexcept>

namespace pemrix {

namespace {

constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ULL;
// How many values ahead insert_each fetches the slot: enough misses in flight to hide the
// memory's latency behind the work of an insert, few enough that the fetched lines stay.
constexpr std::size_t kAhead = 16;
// A table of 2^32 slots holds at most half as many values.
constexpr std::size_t kMaxValues = std::size_t{1} << 31;

std::uint32_t tag_of(const Value &v) {
    return static_cast<std::uint32_t>((hash_value(v) * kSpread) >> 32);
}

} // namespace

ValueSet::ValueSet(ItemSpan values) : m_values(values) {
    if (values.size() > kMaxValues)
        throw std::length_error("a set of more than 2^31 values");
    resize(0);
}

std::size_t ValueSet::slot_of(std::uint32_t tag, const Value &v) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t k = home(tag);; k = (k + 1) & mask) {
        const Slot &s = m_slots[k];
        if (!s.at || (s.tag == tag && m_values[s.at - 1] == v))
            return k;
    }
}

bool ValueSet::insert(std::size_t i) {
    const Value &v = m_values[i];
    const std::uint32_t tag = tag_of(v);
    std::size_t k = slot_of(tag, v);
    if (m_slots[k].at)
        return false;
    if (2 * (m_size + 1) > m_slots.size()) {
        resize(2 * (m_size + 1));
        k = slot_of(tag, v);
    }
    m_slots[k] = Slot{tag, static_cast<std::uint32_t>(i + 1)};
    ++m_size;
    return true;
}

std::vector<char> ValueSet::insert_each() {
    const std::size_t n = m_values.size();
    // Room for all first, so that no slot fetched ahead moves before it is read.
    resize(m_size + n);
    // The tags of the values from the one at hand to kAhead on, in a ring: a buffer of all
    // of them would be one more fresh array as long as the values.
    std::array<std::uint32_t, kAhead> ahead{};
    for (std::size_t i = 0; i < n && i < kAhead; ++i)
        ahead[i] = tag_of(m_values[i]);
    std::vector<char> added(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t &ring = ahead[i % kAhead];
        const std::uint32_t tag = ring;
        if (i + kAhead < n) {
            ring = tag_of(m_values[i + kAhead]);
            __builtin_prefetch(&m_slots[home(ring)]);
        }
        const std::size_t k = slot_of(tag, m_values[i]);
        if (m_slots[k].at)
            continue;
        m_slots[k] = Slot{tag, static_cast<std::uint32_t>(i + 1)};
        ++m_size;
        added[i] = 1;
    }
    return added;
}

bool ValueSet::contains(const Value &v) const { return m_slots[slot_of(tag_of(v), v)].at != 0; }

void ValueSet::resize(std::size_t room) {
    std::size_t slots = 16;
    int shift = 28;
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
        if (!s.at)
            continue;
        std::size_t k = home(s.tag);
        while (m_slots[k].at)
            k = (k + 1) & mask;
        m_slots[k] = s;
    }
}

} // namespace pemrix
