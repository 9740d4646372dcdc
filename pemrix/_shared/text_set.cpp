// The flat table of TextSet: a slot is found from the text's hash (the standard library's,
// which spreads the bytes over every bit), then by linear probing.
#include "text_set.hpp"

#include <functional>

namespace pemrix {

TextSet::TextSet(std::size_t n) { resize(n); }

bool TextSet::insert(std::string_view text) {
    if (2 * (m_size + 1) > m_slots.size())
        resize(m_size + 1);
    const std::size_t h = std::hash<std::string_view>{}(text);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t k = h & mask;; k = (k + 1) & mask) {
        Slot &s = m_slots[k];
        if (!s.data) {
            // an empty view may have no characters to point at: it points at the empty text
            s = Slot{h, text.data() ? text.data() : "", text.size()};
            ++m_size;
            return true;
        }
        if (s.hash == h && std::string_view(s.data, s.size) == text)
            return false;
    }
}

void TextSet::resize(std::size_t room) {
    std::size_t slots = 16;
    while (slots < 2 * room)
        slots *= 2;
    if (slots <= m_slots.size())
        return;
    std::vector<Slot> old(slots);
    old.swap(m_slots);
    const std::size_t mask = slots - 1;
    for (const Slot &s : old) {
        if (!s.data)
            continue;
        std::size_t k = s.hash & mask;
        while (m_slots[k].data)
            k = (k + 1) & mask;
        m_slots[k] = s;
    }
}

} // namespace pemrix
