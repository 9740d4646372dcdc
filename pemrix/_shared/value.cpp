#include "value.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>

#include "errors.hpp"
#include "text.hpp"

namespace pemrix {

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::None:
        return "NoneType";
    case Kind::Bool:
        return "bool";
    case Kind::Int:
        return "int";
    case Kind::Float:
        return "float";
    case Kind::Str:
        return "str";
    case Kind::Tuple:
        return "tuple";
    case Kind::List:
        return "list";
    case Kind::Dict:
        return "dict";
    }
    return "object";
}

constexpr const char *kIntTooLarge = "integer too large for a 64-bit value";

Value::Value(unsigned long i) {
    if (i > static_cast<unsigned long>(std::numeric_limits<std::int64_t>::max()))
        throw OverflowError(kIntTooLarge);
    v = static_cast<std::int64_t>(i);
}
Value::Value(unsigned long long i) {
    if (i > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        throw OverflowError(kIntTooLarge);
    v = static_cast<std::int64_t>(i);
}

const std::string &StrRef::empty_text() {
    static const std::string empty;
    return empty;
}

TupleData *TupleData::allocate(std::size_t n) {
    // The length is kept in 32 bits; no data file holds a longer tuple.
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw OverflowError("tuple too long for a 32-bit length");
    void *block = ::operator new(sizeof(TupleData) + n * sizeof(Value));
    return ::new (block) TupleData(static_cast<std::uint32_t>(n));
}

void TupleData::destroy(TupleData *t) noexcept {
    Value *items = t->first();
    for (std::uint32_t i = t->m_size; i > 0; --i)
        items[i - 1].~Value();
    t->~TupleData();
    ::operator delete(static_cast<void *>(t));
}

Value Value::tuple(std::vector<Value> items) { return tuple_moved_from(items); }

Value Value::tuple_moved_from(std::span<Value> items) {
    TupleData *t = TupleData::allocate(items.size());
    Value *to = t->first();
    // Moving a Value cannot throw: every alternative moves without allocating.
    static_assert(std::is_nothrow_move_constructible_v<Value>);
    for (std::size_t k = 0; k < items.size(); ++k)
        ::new (static_cast<void *>(to + k)) Value(std::move(items[k]));
    return Value(TupleRef(t));
}

Value Value::tuple(ItemSpan items) {
    TupleData *t = TupleData::allocate(items.size());
    Value *to = t->first();
    // A copy of a Value cannot throw but for memory: the items copied so far are undone.
    std::size_t k = 0;
    try {
        for (; k < items.size(); ++k)
            ::new (static_cast<void *>(to + k)) Value(items[k]);
    } catch (...) {
        t->m_size = static_cast<std::uint32_t>(k);
        TupleData::destroy(t);
        throw;
    }
    return Value(TupleRef(t));
}
Value Value::list(std::vector<Value> items) {
    auto l = ListRef::make();
    l->items = std::move(items);
    return Value(std::move(l));
}
Value Value::dict() { return Value(DictRef::make()); }

Value make_tuple(std::initializer_list<Value> items) {
    return Value::tuple(ItemSpan(items.begin(), items.size()));
}

std::int64_t py_len(const Value &v) {
    switch (v.kind()) {
    case Kind::List:
    case Kind::Tuple:
        return static_cast<std::int64_t>(v.items().size());
    case Kind::Dict:
        return static_cast<std::int64_t>(v.as_dict().size());
    case Kind::Str: {
        std::int64_t n = 0;
        for (char ch : v.as_str())
            if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80)
                ++n;
        return n;
    }
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
        break;
    }
    throw no_len(v);
}

std::vector<Value> py_iterate(const Value &v) {
    switch (v.kind()) {
    case Kind::List:
    case Kind::Tuple:
        return v.item_vector();
    case Kind::Dict:
        return v.as_dict().keys();
    case Kind::Str: {
        // One text per code point of the UTF-8 text.
        std::vector<Value> out;
        const std::string &s = v.as_str();
        for (std::size_t i = 0; i < s.size();) {
            std::size_t n = 1;
            auto lead = static_cast<unsigned char>(s[i]);
            if (lead >= 0xF0)
                n = 4;
            else if (lead >= 0xE0)
                n = 3;
            else if (lead >= 0xC0)
                n = 2;
            n = std::min(n, s.size() - i);
            out.emplace_back(s.substr(i, n));
            i += n;
        }
        return out;
    }
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
        break;
    }
    throw not_iterable(v);
}
Value make_list(std::initializer_list<Value> items) { return Value::list(items); }

void throw_not_iterable(const Value &v) { throw not_iterable(v); }

std::vector<Value> Value::item_vector() const {
    const ItemSpan s = items();
    return std::vector<Value>(s.begin(), s.end());
}

double Value::to_double() const {
    switch (kind()) {
    case Kind::Bool:
        return as_bool() ? 1.0 : 0.0;
    case Kind::Int:
        return static_cast<double>(as_int());
    case Kind::Float:
        return as_float();
    case Kind::None:
    case Kind::Str:
    case Kind::Tuple:
    case Kind::List:
    case Kind::Dict:
        break;
    }
    float_refused(*this);
}

bool Value::truthy() const {
    switch (kind()) {
    case Kind::None:
        return false;
    case Kind::Bool:
        return as_bool();
    case Kind::Int:
        return as_int() != 0;
    case Kind::Float:
        return as_float() != 0.0;
    case Kind::Str:
        return !as_str().empty();
    case Kind::Tuple:
        return as_tuple().size() != 0;
    case Kind::List:
        return !as_list().items.empty();
    case Kind::Dict:
        return !as_dict().empty();
    }
    return false;
}

bool Value::same_ref(const Value &o) const {
    if (kind() != o.kind())
        return false;
    if (is_list())
        return list_ptr() == o.list_ptr();
    if (is_dict())
        return dict_ptr() == o.dict_ptr();
    return *this == o;
}

Value Value::get(std::string_view key) const {
    if (!is_dict())
        return Value();
    const Value *p = as_dict().find_str(key);
    return p ? *p : Value();
}
bool Value::has(std::string_view key) const {
    return is_dict() && as_dict().find_str(key) != nullptr;
}
const Value &Value::at(std::string_view key) const {
    if (is_dict())
        if (const Value *p = as_dict().find_str(key))
            return *p;
    return at(Value(key));
}
const Value &Value::at(const Value &key) const {
    if (!is_dict()) {
        if (is_none())
            throw TypeError("'NoneType' object is not subscriptable");
        if (is_list() || is_tuple() || is_str())
            throw TypeError(std::string(kind_name(kind())) +
                            " indices must be integers or slices, not " + kind_name(key.kind()));
        throw TypeError(std::string("'") + kind_name(kind()) + "' object is not subscriptable");
    }
    return as_dict().at(key);
}

namespace {

// Compare an exact integer with a double without losing precision.
int cmp_int_double(std::int64_t i, double d) {
    if (std::isnan(d))
        return 2; // unordered
    if (d >= 9223372036854775808.0)
        return -1;
    if (d < -9223372036854775808.0)
        return 1;
    double fl = std::floor(d);
    auto di = static_cast<std::int64_t>(fl);
    if (i < di)
        return -1;
    if (i > di)
        return 1;
    return fl == d ? 0 : -1;
}

bool numeric_kind(Kind k) { return k == Kind::Bool || k == Kind::Int || k == Kind::Float; }

std::int64_t as_i64(const Value &v) { return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int(); }

// -1, 0, 1, or 2 for unordered (NaN).
int cmp_numbers(const Value &a, const Value &b) {
    if (!a.is_float() && !b.is_float()) {
        auto x = as_i64(a), y = as_i64(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.is_float() && b.is_float()) {
        double x = a.as_float(), y = b.as_float();
        if (std::isnan(x) || std::isnan(y))
            return 2;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.is_float()) {
        int c = cmp_int_double(as_i64(b), a.as_float());
        return c == 2 ? 2 : -c;
    }
    return cmp_int_double(as_i64(a), b.as_float());
}

// An item's hash is spread over all 64 bits before it is combined: integers hash to
// themselves, and tuples of small integers combined so shared each hash among three of them
// (two million index pairs of a set had 0.7 million hashes, up to 14 pairs on one).
std::size_t mix(std::size_t h, std::size_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

} // namespace

bool operator==(const Value &a, const Value &b) {
    Kind ka = a.kind(), kb = b.kind();
    if (numeric_kind(ka) && numeric_kind(kb))
        return cmp_numbers(a, b) == 0;
    if (ka != kb)
        return false;
    switch (ka) {
    case Kind::None:
        return true;
    case Kind::Str:
        return a.as_str() == b.as_str();
    case Kind::Tuple:
    case Kind::List: {
        if (ka == Kind::List && a.list_ptr() == b.list_ptr())
            return true;
        const auto &x = a.items();
        const auto &y = b.items();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!(x[i] == y[i]))
                return false;
        return true;
    }
    case Kind::Dict: {
        const Dict &x = a.as_dict();
        const Dict &y = b.as_dict();
        if (&x == &y)
            return true;
        if (x.size() != y.size())
            return false;
        bool eq = true;
        x.for_each([&](const Value &k, const Value &v) {
            if (!eq)
                return;
            const Value *o = y.find(k);
            if (!o || !(*o == v))
                eq = false;
        });
        return eq;
    }
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
        break;
    }
    return false;
}

std::size_t hash_value(const Value &v) {
    switch (v.kind()) {
    case Kind::None:
        return 0x5a5a5a5aULL;
    case Kind::Bool:
        return std::hash<std::int64_t>{}(v.as_bool() ? 1 : 0);
    case Kind::Int:
        return std::hash<std::int64_t>{}(v.as_int());
    case Kind::Float: {
        double d = v.as_float();
        if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
        return std::hash<double>{}(d);
    }
    case Kind::Str:
        return std::hash<std::string>{}(v.as_str());
    case Kind::Tuple: {
        std::size_t h = 0x345678;
        for (const auto &x : v.as_tuple().items())
            h = mix(h, hash_value(x));
        return h;
    }
    case Kind::List:
    case Kind::Dict:
        break;
    }
    throw TypeError(std::string("unhashable type: '") + kind_name(v.kind()) + "'");
}

bool less_than(const Value &a, const Value &b) {
    Kind ka = a.kind(), kb = b.kind();
    if (numeric_kind(ka) && numeric_kind(kb))
        return cmp_numbers(a, b) == -1;
    if (ka == kb) {
        if (ka == Kind::Str)
            return a.as_str() < b.as_str();
        if (ka == Kind::Tuple || ka == Kind::List) {
            const auto &x = a.items();
            const auto &y = b.items();
            std::size_t n = std::min(x.size(), y.size());
            for (std::size_t i = 0; i < n; ++i)
                if (!(x[i] == y[i]))
                    return less_than(x[i], y[i]);
            return x.size() < y.size();
        }
    }
    throw TypeError(std::string("'<' not supported between instances of '") + kind_name(ka) +
                    "' and '" + kind_name(kb) + "'");
}

// ---- Dict ----

std::size_t Dict::position(const Value &key) const {
    if (!m_indexed) {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (!is_dead(i) && m_entries[i].first == key)
                return i;
        return npos;
    }
    return index_find(hash_value(key),
                      [&](std::size_t i) { return !is_dead(i) && m_entries[i].first == key; });
}

const Value *Dict::find_str(std::string_view key) const {
    if (!m_indexed) {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const Value &k = m_entries[i].first;
            if (k.is_str() && k.as_str() == key && !is_dead(i))
                return &m_entries[i].second;
        }
        return nullptr;
    }
    // Text keys hash as std::hash<std::string>, which equals the string_view hash.
    const std::size_t i = index_find(std::hash<std::string_view>{}(key), [&](std::size_t at) {
        const Value &k = m_entries[at].first;
        return !is_dead(at) && k.is_str() && k.as_str() == key;
    });
    return i == npos ? nullptr : &m_entries[i].second;
}

const Value *Dict::find_int_near(std::int64_t key, std::size_t &hint) const {
    if (hint < m_entries.size() && !is_dead(hint)) {
        const auto *k = std::get_if<std::int64_t>(&m_entries[hint].first.v);
        if (k && *k == key)
            return &m_entries[hint].second;
    }
    const std::size_t i = position(Value(key));
    if (i == npos)
        return nullptr;
    hint = i;
    return &m_entries[i].second;
}

const Value *Dict::find_str_near(std::string_view key, std::size_t &hint) const {
    if (hint < m_entries.size() && !is_dead(hint)) {
        const Value &k = m_entries[hint].first;
        if (k.is_str() && k.as_str() == key)
            return &m_entries[hint].second;
    }
    if (!m_indexed) {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const Value &k = m_entries[i].first;
            if (k.is_str() && k.as_str() == key && !is_dead(i)) {
                hint = i;
                return &m_entries[i].second;
            }
        }
        return nullptr;
    }
    const std::size_t i = index_find(std::hash<std::string_view>{}(key), [&](std::size_t at) {
        const Value &k = m_entries[at].first;
        return !is_dead(at) && k.is_str() && k.as_str() == key;
    });
    if (i == npos)
        return nullptr;
    hint = i;
    return &m_entries[i].second;
}

const Value *Dict::find(const Value &key) const {
    if (key.is_str())
        return find_str(key.as_str());
    std::size_t i = position(key);
    return i == npos ? nullptr : &m_entries[i].second;
}
Value *Dict::find(const Value &key) {
    m_tag = -1; // the caller may write through the pointer
    return const_cast<Value *>(static_cast<const Dict *>(this)->find(key));
}
const Value &Dict::at(const Value &key) const {
    const Value *p = find(key);
    if (!p)
        throw KeyError(key);
    return *p;
}
Value Dict::get(const Value &key, Value dflt) const {
    const Value *p = find(key);
    return p ? *p : dflt;
}
void Dict::set(const Value &key, Value value) {
    m_tag = -1;
    if (Value *p = find(key)) {
        *p = std::move(value);
        return;
    }
    if (m_indexed)
        index_insert(hash_value(key), m_entries.size());
    else
        hash_value(key); // unhashable keys are refused even while the dict is small
    m_entries.emplace_back(key, std::move(value));
    if (!m_alive.empty())
        m_alive.push_back(true);
    if (!m_indexed && size() > kLinearLimit)
        build_index();
}
void Dict::append_new(const Value &key, Value value) {
    m_tag = -1;
    const std::size_t h = hash_value(key);
    if (m_indexed)
        index_insert(h, m_entries.size());
    m_entries.emplace_back(key, std::move(value));
    if (!m_alive.empty())
        m_alive.push_back(true);
    if (!m_indexed && size() > kLinearLimit)
        build_index();
}
void Dict::reserve(std::size_t n) {
    m_entries.reserve(n);
    if (n > kLinearLimit && 2 * n > m_slots.size())
        index_resize(2 * n);
}
void Dict::set_near(const Value &key, const Value &value, std::size_t &hint) {
    if (key.is_str() && hint < m_entries.size() && !is_dead(hint)) {
        const Value &k = m_entries[hint].first;
        if (k.is_str() && k.as_str() == key.as_str()) {
            m_tag = -1;
            m_entries[hint].second = value;
            return;
        }
    }
    set(key, value);
    if (key.is_str())
        find_str_near(key.as_str(), hint);
}
Value &Dict::operator[](const Value &key) {
    m_tag = -1; // the caller may write through the reference
    if (Value *p = find(key))
        return *p;
    set(key, Value());
    // A new entry is always the last one (set never compacts).
    return m_entries.back().second;
}
bool Dict::erase(const Value &key) {
    m_tag = -1;
    hash_value(key);
    std::size_t i = npos;
    if (m_indexed) {
        i = position(key); // its slot stays: lookups skip the dead entry
    } else {
        for (std::size_t k = 0; k < m_entries.size(); ++k)
            if (!is_dead(k) && m_entries[k].first == key) {
                i = k;
                break;
            }
    }
    if (i == npos)
        return false;
    if (m_alive.empty())
        m_alive.assign(m_entries.size(), true);
    m_alive[i] = false;
    m_entries[i] = Entry();
    ++m_dead;
    if (m_dead > 16 && m_dead * 2 > m_entries.size())
        compact();
    return true;
}
void Dict::build_index() {
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
    m_slots_used = 0;
    if (m_slots.size() < 2 * (size() + 1))
        index_resize(2 * (size() + 1));
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (!is_dead(i))
            index_insert(hash_value(m_entries[i].first), i);
    m_indexed = true;
}

namespace {

// Hashes of Python's numbers are the numbers themselves: the index spreads them by the top
// bits of a Fibonacci product.
constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ULL;

} // namespace

template <class Match> std::size_t Dict::index_find(std::size_t hash, Match &&match) const {
    if (m_slots.empty())
        return npos;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t k = (hash * kSpread) >> m_slot_shift;; k = (k + 1) & mask) {
        const Slot &s = m_slots[k];
        if (s.at == 0)
            return npos;
        if (s.hash == hash && match(s.at - 1))
            return s.at - 1;
    }
}

void Dict::index_insert(std::size_t hash, std::size_t pos) {
    if (2 * (m_slots_used + 1) > m_slots.size())
        index_resize(std::max<std::size_t>(16, 2 * m_slots.size()));
    const std::size_t mask = m_slots.size() - 1;
    std::size_t k = (hash * kSpread) >> m_slot_shift;
    while (m_slots[k].at != 0)
        k = (k + 1) & mask;
    m_slots[k] = Slot{hash, pos + 1};
    ++m_slots_used;
}

void Dict::index_resize(std::size_t capacity) {
    std::size_t slots = 16;
    int shift = 60;
    while (slots < capacity) {
        slots *= 2;
        --shift;
    }
    std::vector<Slot> old(slots);
    old.swap(m_slots);
    m_slot_shift = shift;
    m_slots_used = 0;
    for (const Slot &s : old)
        if (s.at != 0)
            index_insert(s.hash, s.at - 1);
}
void Dict::compact() {
    std::vector<Entry> live;
    live.reserve(size());
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (!is_dead(i))
            live.push_back(std::move(m_entries[i]));
    m_entries = std::move(live);
    m_alive.clear();
    m_dead = 0;
    if (m_indexed)
        build_index();
}
std::vector<Value> Dict::keys() const {
    std::vector<Value> out;
    out.reserve(size());
    for_each([&](const Value &k, const Value &) { out.push_back(k); });
    return out;
}
std::vector<Value> Dict::values() const {
    std::vector<Value> out;
    out.reserve(size());
    for_each([&](const Value &, const Value &v) { out.push_back(v); });
    return out;
}
std::vector<Dict::Entry> Dict::entries() const {
    std::vector<Entry> out;
    out.reserve(size());
    for_each([&](const Value &k, const Value &v) { out.emplace_back(k, v); });
    return out;
}
DictRef Dict::copy() const {
    auto d = DictRef::make();
    d->reserve(size());
    // The live keys of a dict are distinct: each is new to the copy.
    for_each([&](const Value &k, const Value &v) { d->append_new(k, v); });
    return d;
}

} // namespace pemrix
