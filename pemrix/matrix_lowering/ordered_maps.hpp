// The two maps of the sparse back end's hot path that keep an index of their own: the column
// registry (text -> position, a million entries at a time) and the coefficient map of a
// linear form (column -> coefficient). Both keep their entries in insertion order in one
// list, as a Python dict does, and find them through one kind of index: positions into
// that list, open addressing, at most half full. A node-based std::unordered_map in their
// place measured a fifth slower over the whole compile at a million nonzeros (one
// allocation per entry); see bench/README.md.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace pemrix::matrix {

// Room for `n` elements in all, the capacity at least doubled when it grows: a caller that
// asks for a little more per declaration would otherwise copy the whole list each time.
template <class T> void reserve_growing(std::vector<T> &list, std::size_t n) {
    if (n > list.capacity())
        list.reserve(std::max(n, 2 * list.capacity()));
}

// Positions into a list that the owner keeps, found by hash. The owner tells the hash of
// each position when the table grows, and which position holds the key looked for. A slot
// holds 32 bits: half the table of a million columns, and no list here comes near 4G
// entries. Only the low 32 bits of a hash pick a slot, so an owner may keep those alone.
class PositionIndex {
  public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    bool empty() const { return m_slots.empty(); }
    void clear() { m_slots.clear(); }
    // The position that `is_key` accepts among those with hash `h`; npos for none.
    template <class IsKey> std::size_t find(std::size_t h, IsKey &&is_key) const {
        if (m_slots.empty())
            return npos;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t s = h & mask;; s = (s + 1) & mask) {
            const std::uint32_t i = m_slots[s];
            if (i == kEmpty)
                return npos;
            if (is_key(static_cast<std::size_t>(i)))
                return i;
        }
    }
    // Where a probe for hash `h` starts (nullptr in an empty table): for the caller to ask
    // for it ahead of the probe.
    const void *first_slot(std::size_t h) const {
        return m_slots.empty() ? nullptr : &m_slots[h & (m_slots.size() - 1)];
    }
    // Indexes position `count` - 1, just appended with hash `h`; `hash_at(i)` is the hash
    // of position i, for a table that grows.
    template <class HashAt> void add(std::size_t h, std::size_t count, HashAt &&hash_at) {
        if (2 * count > m_slots.size())
            rebuild(count, 2 * count, hash_at);
        else
            place(count - 1, h);
    }
    // Room for `room` positions without growing, holding positions 0 .. count - 1.
    template <class HashAt> void reserve(std::size_t count, std::size_t room, HashAt &&hash_at) {
        if (m_slots.size() < 2 * room)
            rebuild(count, room, hash_at);
    }
    // A table of room for `room` positions (at least), holding positions 0 .. count - 1.
    template <class HashAt> void rebuild(std::size_t count, std::size_t room, HashAt &&hash_at) {
        if (count >= kEmpty || room >= kEmpty)
            throw std::length_error("position index beyond 32 bits");
        std::size_t n = 16;
        while (n < 2 * room)
            n *= 2;
        m_slots.assign(n, kEmpty);
        for (std::size_t i = 0; i < count; ++i)
            place(i, hash_at(i));
    }

  private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    void place(std::size_t i, std::size_t h) {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t s = h & mask;
        while (m_slots[s] != kEmpty)
            s = (s + 1) & mask;
        m_slots[s] = static_cast<std::uint32_t>(i);
    }
    std::vector<std::uint32_t> m_slots; // positions; kEmpty where none
};

// The texts of a map's keys, one after another in blocks that never move: a key is a view
// into them and costs no heap block of its own (a million column names were a million
// allocations). Nothing is given back before clear().
class KeyTexts {
  public:
    KeyTexts() = default;
    KeyTexts(KeyTexts &&) noexcept = default;
    KeyTexts &operator=(KeyTexts &&) noexcept = default;
    // A copy of `k` that lasts as long as the store (moves included).
    std::string_view add(std::string_view k) {
        if (k.size() > m_left) {
            // Blocks grow to a cap: a large one is only touched as it fills, a small map
            // takes a small one.
            const std::size_t size = std::max(k.size(), m_next);
            m_next = std::min<std::size_t>(2 * m_next, kLargest);
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
            m_free = m_blocks.back().get();
            m_left = size;
        }
        char *at = m_free;
        if (!k.empty())
            std::memcpy(at, k.data(), k.size());
        m_free += k.size();
        m_left -= k.size();
        return {at, k.size()};
    }
    void clear() {
        m_blocks.clear();
        m_free = nullptr;
        m_left = 0;
        m_next = kFirst;
    }

  private:
    static constexpr std::size_t kFirst = 256;
    static constexpr std::size_t kLargest = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char *m_free = nullptr;
    std::size_t m_left = 0;
    std::size_t m_next = kFirst;
};

// Insertion-ordered map from text to T: Python dict order with a hash index. An entry holds
// its key as a view into the map's KeyTexts and the low half of the key's hash (which is all
// the index reads, see PositionIndex).
//
// The first entries may instead read their keys in a text that the map shares with its
// owner (add_lent): the column registry's keys are the column names, which the name list
// holds already, and half a million names held twice cost their pages twice. Such an entry
// keeps the key's offset, not a pointer, since the text moves as it grows. The owner only
// ever appends to a shared text (see NameList), so a lent key never changes under the map.
template <class T> class OrderedMap {
    struct Entry {
        std::uintptr_t key; // a pointer into m_texts, or an offset into m_lent
        std::uint32_t size;
        std::uint32_t hash;
        T value;
    };

  public:
    OrderedMap() = default;
    OrderedMap(OrderedMap &&other) noexcept { take(other); }
    OrderedMap &operator=(OrderedMap &&other) noexcept {
        if (this != &other)
            take(other);
        return *this;
    }
    // A copy keeps its keys in texts of its own.
    OrderedMap(const OrderedMap &other) { copy_from(other); }
    OrderedMap &operator=(const OrderedMap &other) {
        if (this != &other) {
            clear();
            copy_from(other);
        }
        return *this;
    }

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    bool contains(std::string_view k) const { return locate(k, hash_of(k)) != npos; }
    const T *find(std::string_view k) const { return find(k, hash_of(k)); }
    T *find(std::string_view k) { return find(k, hash_of(k)); }
    // The same, for `k` whose hash_of the caller made already.
    const T *find(std::string_view k, std::size_t h) const {
        const std::size_t i = locate(k, h);
        return i == npos ? nullptr : &m_items[i].value;
    }
    T *find(std::string_view k, std::size_t h) {
        const std::size_t i = locate(k, h);
        return i == npos ? nullptr : &m_items[i].value;
    }
    // The entry of `k`, and whether it is new (then at the end, holding T{}).
    std::pair<T *, bool> find_or_add(std::string_view k) { return find_or_add(k, hash_of(k)); }
    // The same, for `k` whose hash_of the caller made already (to ask for its slot ahead).
    std::pair<T *, bool> find_or_add(std::string_view k, std::size_t h) {
        if (const std::size_t i = locate(k, h); i != npos)
            return {&m_items[i].value, false};
        check_size(k.size());
        const std::string_view kept = m_texts.add(k);
        return {&append(reinterpret_cast<std::uintptr_t>(kept.data()), kept.size(), h), true};
    }
    // A new entry at the end, holding T{}, for the key that `text` holds at `offset` (`size`
    // chars) and that the map does not hold; `h` is its hash_of. The key is read in `text`
    // itself while every entry before it is too, otherwise copied.
    T &add_lent(std::size_t h, const std::shared_ptr<std::string> &text, std::size_t offset,
                std::size_t size) {
        check_size(size);
        if (text && m_lent_count == m_items.size() &&
            (m_lent_count == 0 || m_lent.get() == text.get())) {
            m_lent = text;
            ++m_lent_count;
            return append(offset, size, h);
        }
        const std::string_view kept = m_texts.add(std::string_view(*text).substr(offset, size));
        return append(reinterpret_cast<std::uintptr_t>(kept.data()), kept.size(), h);
    }
    // Where the lookup of a text of hash `h` starts, for a caller that asks for it ahead (see
    // PositionIndex).
    const void *first_slot(std::size_t h) const {
        return m_index.first_slot(static_cast<std::uint32_t>(h));
    }
    // The hash an entry's text is found by: the same for every OrderedMap.
    static std::size_t hash_of(std::string_view k) { return std::hash<std::string_view>{}(k); }
    // Existing entry or a new one at the end holding T{}.
    T &operator[](std::string_view k) { return *find_or_add(k).first; }
    void set(std::string_view k, T v) { (*this)[k] = std::move(v); }
    // The key of the entry at position i, until the map or the text it shares next changes.
    std::string_view key_at(std::size_t i) const {
        const Entry &e = m_items[i];
        const char *at =
            i < m_lent_count ? m_lent->data() + e.key : reinterpret_cast<const char *>(e.key);
        return {at, e.size};
    }
    // Drops the entries from position n on, the newest ones (their texts stay till clear).
    void truncate(std::size_t n) {
        if (n >= m_items.size())
            return;
        m_items.resize(n);
        if (m_lent_count > n)
            m_lent_count = n;
        m_index.rebuild(n, n, hash_at());
    }
    void clear() {
        m_items.clear();
        m_texts.clear();
        m_index.clear();
        m_lent.reset();
        m_lent_count = 0;
    }
    // Room for n entries in all.
    void reserve(std::size_t n) {
        reserve_growing(m_items, n);
        m_index.reserve(m_items.size(), n, hash_at());
    }

    // Entries in insertion order, each read as a (key, value) pair.
    class const_iterator {
      public:
        using value_type = std::pair<std::string_view, const T &>;
        const_iterator(const OrderedMap *map, std::size_t i) : m_map(map), m_i(i) {}
        value_type operator*() const { return {m_map->key_at(m_i), m_map->m_items[m_i].value}; }
        const_iterator &operator++() {
            ++m_i;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return m_i == o.m_i; }
        bool operator!=(const const_iterator &o) const { return m_i != o.m_i; }

      private:
        const OrderedMap *m_map;
        std::size_t m_i;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_items.size()); }

  private:
    static constexpr std::size_t npos = PositionIndex::npos;
    static void check_size(std::size_t size) {
        if (size > UINT32_MAX)
            throw std::length_error("map key beyond 32 bits");
    }
    T &append(std::uintptr_t key, std::size_t size, std::size_t h) {
        const auto h32 = static_cast<std::uint32_t>(h);
        m_items.push_back(Entry{key, static_cast<std::uint32_t>(size), h32, T{}});
        m_index.add(h32, m_items.size(), hash_at());
        return m_items.back().value;
    }
    auto hash_at() const {
        return [this](std::size_t i) { return static_cast<std::size_t>(m_items[i].hash); };
    }
    std::size_t locate(std::string_view k, std::size_t h) const {
        const auto h32 = static_cast<std::uint32_t>(h);
        return m_index.find(h32, [&](std::size_t i) {
            const Entry &e = m_items[i];
            return e.hash == h32 && e.size == k.size() && key_at(i) == k;
        });
    }
    void copy_from(const OrderedMap &other) {
        m_items.reserve(other.m_items.size());
        for (std::size_t i = 0; i < other.m_items.size(); ++i) {
            const Entry &e = other.m_items[i];
            const std::string_view kept = m_texts.add(other.key_at(i));
            m_items.push_back(
                Entry{reinterpret_cast<std::uintptr_t>(kept.data()), e.size, e.hash, e.value});
        }
        m_index.rebuild(m_items.size(), m_items.size(), hash_at());
    }
    void take(OrderedMap &other) noexcept {
        m_items = std::move(other.m_items);
        m_texts = std::move(other.m_texts);
        m_index = std::move(other.m_index);
        m_lent = std::move(other.m_lent);
        m_lent_count = std::exchange(other.m_lent_count, 0);
        other.m_items.clear();
        other.m_texts.clear();
        other.m_index.clear();
    }

    std::vector<Entry> m_items;
    KeyTexts m_texts;
    PositionIndex m_index;
    std::shared_ptr<const std::string> m_lent; // the text the first m_lent_count keys lie in
    std::size_t m_lent_count = 0;
};

// The key of a coefficient: the column's position in the registry. A name without a column
// (only a caller from Python can bring one) gets a negative key that stands for it; see
// SciPyCSCCodeGenerator::coef_key.
using ColKey = std::int64_t;

// Coefficient map: column -> coefficient; an update of an absent column starts from 0.0,
// columns keep the order of their first addition. Names are made once per column (in the
// registry), never per term.
//
// Keys that come in ascending order (a sum over a range, mostly: an objective fills one map
// with a million columns that way) are appended without an index and found by bisection;
// past the first key out of order, the first lookup that needs the index builds it. A map
// of a few terms is searched in turn.
class CoefMap {
  public:
    using Entry = std::pair<ColKey, double>;
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    bool contains(ColKey k) const { return locate(k) != npos; }
    const double *find(ColKey k) const {
        std::size_t i = locate(k);
        return i == npos ? nullptr : &m_items[i].second;
    }
    double &operator[](ColKey k) {
        if (m_ascending && (m_items.empty() || m_items.back().first < k)) {
            m_items.emplace_back(k, 0.0);
            return m_items.back().second;
        }
        std::size_t i = locate(k);
        if (i != npos)
            return m_items[i].second;
        m_items.emplace_back(k, 0.0);
        // (an index not made yet is made by the next lookup that needs it)
        if (!m_index.empty())
            m_index.add(hash_of(k), m_items.size(), hash_at());
        m_ascending = false;
        return m_items.back().second;
    }
    // (*this)[k] += factor * v for each entry (k, v) of `other`, in its order. Two maps whose
    // keys ascend (the two sums of a row, each over its set in its columns' order) are
    // matched by one walk through both, without an index or a hash per key.
    void add_scaled(const CoefMap &other, double factor) {
        if (!m_ascending || !other.m_ascending) {
            for (const auto &[k, v] : other.m_items)
                (*this)[k] += factor * v;
            return;
        }
        const std::size_t before = m_items.size();
        std::size_t at = 0;
        for (const auto &[k, v] : other.m_items) {
            while (at < before && m_items[at].first < k)
                ++at;
            if (at < before && m_items[at].first == k) {
                m_items[at].second += factor * v;
                continue;
            }
            m_ascending = m_ascending && (m_items.empty() || m_items.back().first < k);
            m_items.emplace_back(k, 0.0 + factor * v);
        }
    }
    void reserve(std::size_t n) { m_items.reserve(n); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    const std::vector<Entry> &items() const { return m_items; }

  private:
    static constexpr std::size_t kLinearLimit = 8;
    static constexpr std::size_t npos = PositionIndex::npos;
    static std::size_t hash_of(ColKey k) {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ull >>
                                        32);
    }
    // The hash of position i, for the index to grow by.
    struct HashAt {
        const CoefMap *map;
        std::size_t operator()(std::size_t i) const { return hash_of(map->m_items[i].first); }
    };
    HashAt hash_at() const { return HashAt{this}; }
    std::size_t locate(ColKey k) const {
        if (m_ascending && m_items.size() > kLinearLimit) {
            auto it = std::lower_bound(m_items.begin(), m_items.end(), k,
                                       [](const Entry &e, ColKey key) { return e.first < key; });
            return it != m_items.end() && it->first == k
                       ? static_cast<std::size_t>(it - m_items.begin())
                       : npos;
        }
        if (m_items.size() <= kLinearLimit) {
            for (std::size_t i = 0; i < m_items.size(); ++i)
                if (m_items[i].first == k)
                    return i;
            return npos;
        }
        if (m_index.empty())
            m_index.rebuild(m_items.size(), m_items.size(), hash_at());
        return m_index.find(hash_of(k), [&](std::size_t i) { return m_items[i].first == k; });
    }
    std::vector<Entry> m_items;
    // Made by the first lookup of a map past kLinearLimit whose keys do not ascend; from then
    // on it holds every position.
    mutable PositionIndex m_index;
    bool m_ascending = true; // every key so far larger than the one before
};

} // namespace pemrix::matrix
