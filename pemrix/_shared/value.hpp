// Values with Python's meaning: the model tree and the data dictionary arrive as Python
// objects and are converted once into this type, so the compiler core can run without
// touching the interpreter while still comparing, hashing and printing like Python does.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace pemrix {

struct Value;
class TupleData;
struct ListData;
class Dict;

/// The items of a tuple or a list, as `Value::items()` gives them.
using ItemSpan = std::span<const Value>;

enum class Kind : std::uint8_t { None, Bool, Int, Float, Str, Tuple, List, Dict };

// Python type name of a kind, as `type(x).__name__` prints it.
const char *kind_name(Kind k);

// A counted handle of one immutable block (a tuple's, a text's): copies share the block and
// the last holder frees it (Block::destroy). Block keeps its holders' count in `m_refs`,
// atomic as the shared_ptr it replaces: values may be copied on more than one thread.
template <class Block> class Counted {
  public:
    Counted() = default;
    Counted(const Counted &o) noexcept : m_p(o.m_p) {
        if (m_p)
            m_p->m_refs.fetch_add(1, std::memory_order_relaxed);
    }
    Counted(Counted &&o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Counted &operator=(Counted o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Counted() {
        if (m_p && m_p->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            Block::destroy(m_p);
    }
    /// The block; null only for a handle moved from.
    const Block *get() const { return m_p; }

  protected:
    explicit Counted(Block *adopted) noexcept : m_p(adopted) {}
    Block *m_p = nullptr;
};

// A tuple is one block: a count of its holders and its length, its items right after them.
// A data file's million records are then a million allocations of their own size, where a
// header and a separate buffer of items took two and a control block beside them.
class TupleData {
  public:
    TupleData(const TupleData &) = delete;
    TupleData &operator=(const TupleData &) = delete;

    /// The items, in order.
    ItemSpan items() const;
    /// len(t).
    std::size_t size() const { return m_size; }

  private:
    friend class Counted<TupleData>;
    friend struct Value;
    explicit TupleData(std::uint32_t n) : m_size(n) {}
    Value *first();
    const Value *first() const;
    // A block for `n` items, not yet made; make() fills it or frees it.
    static TupleData *allocate(std::size_t n);
    static void destroy(TupleData *t) noexcept;

    mutable std::atomic<std::uint32_t> m_refs{1};
    std::uint32_t m_size;
};

/// A counted handle of one tuple's block (the variant's tuple alternative).
class TupleRef : public Counted<TupleData> {
  public:
    TupleRef() = default;
    const TupleData &operator*() const { return *m_p; }
    const TupleData *operator->() const { return m_p; }

  private:
    friend struct Value;
    explicit TupleRef(TupleData *adopted) : Counted(adopted) {}
};

// A text is one immutable block shared by its holders: a count of them and the text. A
// Value then keeps a pointer where it kept a whole std::string, which made every Value (and
// so every item of a data file's records) 40 bytes where 24 hold all the other kinds.
class StrData {
  public:
    StrData(const StrData &) = delete;
    StrData &operator=(const StrData &) = delete;
    /// The text.
    const std::string &text() const { return m_text; }

  private:
    friend class Counted<StrData>;
    friend class StrRef;
    explicit StrData(std::string s) : m_text(std::move(s)) {}
    explicit StrData(std::string_view s) : m_text(s) {}
    static void destroy(StrData *s) noexcept { delete s; }

    mutable std::atomic<std::uint32_t> m_refs{1};
    std::string m_text;
};

/// A counted handle of one text's block (the variant's text alternative).
class StrRef : public Counted<StrData> {
  public:
    /// A new block holding `s`.
    explicit StrRef(std::string s) : Counted(new StrData(std::move(s))) {}
    /// A new block holding a copy of `s`, made in its place: a short text moved in would be
    /// copied once more.
    explicit StrRef(std::string_view s) : Counted(new StrData(s)) {}
    /// The text; a handle moved from reads as the empty text, as a moved-from string did.
    const std::string &text() const { return m_p ? m_p->m_text : empty_text(); }

  private:
    static const std::string &empty_text();
};

// The count of holders at the head of a list's or a dict's block (Shared). A copy of the
// block's content is a new block with holders of its own.
class SharedCount {
  public:
    SharedCount() = default;
    SharedCount(const SharedCount &) noexcept {}
    SharedCount &operator=(const SharedCount &) noexcept { return *this; }

  private:
    template <class T> friend class Shared;
    mutable std::atomic<std::uint32_t> m_refs{1};
};

// A counted handle of a list's or a dict's block, one pointer wide: a std::shared_ptr was two,
// and it made every Value (so every item of a data file's records) 24 bytes where 16 hold
// all the other kinds. T derives from SharedCount; it need not be complete where the handle
// is named, only where one is made, followed or freed.
template <class T> class Shared {
  public:
    Shared() = default;
    Shared(std::nullptr_t) {}
    Shared(const Shared &o) noexcept : m_p(o.m_p) {
        if (m_p)
            m_p->m_refs.fetch_add(1, std::memory_order_relaxed);
    }
    Shared(Shared &&o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Shared &operator=(Shared o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Shared() {
        if (m_p && m_p->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete static_cast<T *>(m_p);
    }
    /// A new block: T made of `args`, with one holder.
    template <class... Args> static Shared make(Args &&...args) {
        Shared s;
        s.m_p = new T(std::forward<Args>(args)...);
        return s;
    }
    T *get() const { return static_cast<T *>(m_p); }
    T &operator*() const { return *get(); }
    T *operator->() const { return get(); }
    explicit operator bool() const { return m_p != nullptr; }
    /// How many handles hold the block (0 for none), as shared_ptr::use_count counts them.
    long use_count() const {
        return m_p ? static_cast<long>(m_p->m_refs.load(std::memory_order_relaxed)) : 0;
    }
    friend bool operator==(const Shared &a, const Shared &b) { return a.m_p == b.m_p; }

  private:
    SharedCount *m_p = nullptr;
};

/// The handles of a list's and a dict's block (the variant's list and dict alternatives).
using ListRef = Shared<ListData>;
using DictRef = Shared<Dict>;

// Lists and dicts are shared by reference like Python objects: copying a Value copies a
// handle, and a mutation through one handle is seen by every holder. Tuples and strings
// are immutable, so sharing them is invisible.
struct Value {
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, StrRef, TupleRef,
                                 ListRef, DictRef>;
    Storage v;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v(b) {}
    Value(int i) : v(static_cast<std::int64_t>(i)) {}
    Value(long i) : v(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i);
    Value(unsigned long long i);
    Value(double d) : v(d) {}
    Value(std::string s) : v(StrRef(std::move(s))) {}
    Value(std::string_view s) : v(StrRef(s)) {}
    Value(const char *s) : v(StrRef(std::string_view(s))) {}
    Value(StrRef s) : v(std::move(s)) {}
    Value(TupleRef t) : v(std::move(t)) {}
    Value(ListRef l) : v(std::move(l)) {}
    Value(DictRef d) : v(std::move(d)) {}

    /// A tuple of the items, moved into its block.
    static Value tuple(std::vector<Value> items);
    /// A tuple of copies of the items.
    static Value tuple(ItemSpan items);
    /// A tuple of the items, moved out of them (they are left as moved-from Values).
    static Value tuple_moved_from(std::span<Value> items);
    static Value list(std::vector<Value> items = {});
    static Value dict();

    Kind kind() const { return static_cast<Kind>(v.index()); }
    bool is_none() const { return kind() == Kind::None; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_int() const { return kind() == Kind::Int; } // exact int, not bool
    bool is_float() const { return kind() == Kind::Float; }
    bool is_str() const { return kind() == Kind::Str; }
    bool is_tuple() const { return kind() == Kind::Tuple; }
    bool is_list() const { return kind() == Kind::List; }
    bool is_dict() const { return kind() == Kind::Dict; }
    // isinstance(x, (int, float)) — bool counts, as in Python.
    bool is_number() const { return kind() == Kind::Bool || is_int() || is_float(); }
    // isinstance(x, int): bool included.
    bool is_integral() const { return kind() == Kind::Bool || is_int(); }

    bool as_bool() const { return std::get<bool>(v); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v); }
    double as_float() const { return std::get<double>(v); }
    const std::string &as_str() const { return std::get<StrRef>(v).text(); }
    /// The items of a tuple or a list; TypeError "not iterable" for any other kind. A list's
    /// span lasts until the list changes, a tuple's as long as the tuple.
    ItemSpan items() const;
    /// A copy of items(), for a caller that keeps or changes them.
    std::vector<Value> item_vector() const;
    const TupleData &as_tuple() const { return *std::get<TupleRef>(v); }
    /// The tuple's block, or null when this is not a tuple: its address names the record.
    const TupleData *tuple_ptr() const {
        const TupleRef *t = std::get_if<TupleRef>(&v);
        return t ? t->get() : nullptr;
    }
    ListData &as_list() const { return *std::get<ListRef>(v); }
    Dict &as_dict() const { return *std::get<DictRef>(v); }
    const ListRef &list_ptr() const { return std::get<ListRef>(v); }
    const DictRef &dict_ptr() const { return std::get<DictRef>(v); }

    // float(x) for numbers (bool, int, float); throws TypeError otherwise.
    double to_double() const;
    // Python truthiness.
    bool truthy() const;
    // Same object (lists and dicts) or equal immutable value; Python's `is` is not needed.
    bool same_ref(const Value &o) const;

    // Dict-style convenience for model-tree nodes: d.get(key) -> None when missing or when
    // this is not a dict.
    Value get(std::string_view key) const;
    bool has(std::string_view key) const;
    // d[key]: KeyError when missing, TypeError when this is not a dict.
    const Value &at(std::string_view key) const;
    const Value &at(const Value &key) const;
    // A string literal converts to both of the above; this overload picks the text key.
    const Value &at(const char *key) const { return at(std::string_view(key)); }
};

struct ListData : SharedCount {
    std::vector<Value> items;
    // What the reader of a set's data knew of its items, so that the passes after it need not
    // walk a million records to learn it again. A write through a Python view of the list
    // clears both.
    /// No two items are equal (Python's ==): the reader dropped the repeats.
    bool distinct = false;
    /// No item is or holds a list or a mapping: each is a scalar or a tuple of such, as the
    /// records' conversion (records::TupleSetHelper) would make it.
    bool plain = false;
};

static_assert(alignof(Value) <= sizeof(TupleData), "a tuple's items follow its header");
// A data file's records are mostly their items: a Value's size is most of their memory.
static_assert(sizeof(Value) <= 16, "a Value holds a pointer or a number beside its kind");

// TypeError "'<type>' object is not iterable", for items() of any other kind.
[[noreturn]] void throw_not_iterable(const Value &v);

inline const Value *TupleData::first() const {
    return std::launder(reinterpret_cast<const Value *>(this + 1));
}
inline Value *TupleData::first() { return std::launder(reinterpret_cast<Value *>(this + 1)); }
inline ItemSpan TupleData::items() const { return {first(), m_size}; }

inline ItemSpan Value::items() const {
    if (const TupleRef *t = std::get_if<TupleRef>(&v))
        return (*t)->items();
    if (const auto *l = std::get_if<ListRef>(&v))
        return (*l)->items;
    throw_not_iterable(*this);
}

// Python equality (==): 1 == 1.0 == True, tuples and lists element-wise, dicts by content.
bool operator==(const Value &a, const Value &b);
inline bool operator!=(const Value &a, const Value &b) { return !(a == b); }
// Python hash consistent with ==; TypeError for lists and dicts ("unhashable type").
std::size_t hash_value(const Value &v);
// Python ordering (<) for sorting; TypeError for kinds Python cannot order.
bool less_than(const Value &a, const Value &b);

// `t` is the text `want`: a node's "type", an operator.
inline bool type_is(const Value &t, std::string_view want) {
    return t.is_str() && t.as_str() == want;
}

struct ValueHash {
    std::size_t operator()(const Value &v) const { return hash_value(v); }
};

// Insertion-ordered dict with Python key semantics.
class Dict : public SharedCount {
  public:
    using Entry = std::pair<Value, Value>;

    std::size_t size() const { return m_entries.size() - m_dead; }
    bool empty() const { return size() == 0; }
    bool contains(const Value &key) const { return find(key) != nullptr; }
    const Value *find(const Value &key) const;
    Value *find(const Value &key);
    // Lookup of a text key without building a Value (model-tree nodes are read this way).
    const Value *find_str(std::string_view key) const;
    // The same, trying the entry at `hint` first and leaving there the entry's position: a
    // reader that asks one dict for one key again and again finds it at once.
    const Value *find_str_near(std::string_view key, std::size_t &hint) const;
    // find(Value(key)) for an integer key, trying the entry at `hint` first in the same way.
    const Value *find_int_near(std::int64_t key, std::size_t &hint) const;
    // d[key]; KeyError when missing.
    const Value &at(const Value &key) const;
    Value get(const Value &key, Value dflt = Value()) const;
    // d[key] = value: keeps the first key's spelling and position, as Python does.
    void set(const Value &key, Value value);
    // set() trying the entry at `hint` first and leaving there the entry's position: a loop
    // that binds one name to value after value finds its entry at once.
    void set_near(const Value &key, const Value &value, std::size_t &hint);
    // d[key] = value for a key the caller knows is not in the dict yet (the distinct keys
    // of a row being built), without looking for it first.
    void append_new(const Value &key, Value value);
    // Room for `n` entries, so a dict filled in one go grows once.
    void reserve(std::size_t n);
    // del d[key]; returns false when missing.
    bool erase(const Value &key);
    Value &operator[](const Value &key);

    // Live entries in insertion order.
    template <class F> void for_each(F &&f) const {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (!is_dead(i))
                f(m_entries[i].first, m_entries[i].second);
    }
    std::vector<Value> keys() const;
    std::vector<Value> values() const;
    std::vector<Entry> entries() const;
    DictRef copy() const; // shallow copy, like dict.copy()

    // A small number a reader may keep about this dict's content (a tree node's decoded
    // kind); any change of the dict clears it. -1 when none is kept.
    int tag() const { return m_tag; }
    void set_tag(int t) const { m_tag = t; }

  private:
    bool is_dead(std::size_t i) const { return !m_alive.empty() && !m_alive[i]; }
    std::size_t position(const Value &key) const; // npos when missing
    void build_index();
    void compact();

    // Small dicts (model-tree nodes, loop environments) are searched linearly; the hash
    // index is built once a dict grows past this size.
    static constexpr std::size_t kLinearLimit = 8;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::vector<Entry> m_entries;
    std::vector<bool> m_alive; // empty while nothing was erased
    std::size_t m_dead = 0;
    bool m_indexed = false;
    // The hash index: open addressing with linear probing, each slot a key's hash and its
    // entry's position + 1 (0: empty), at most half full. Positions of erased entries stay
    // until the next compaction; lookups skip dead entries.
    struct Slot {
        std::size_t hash = 0;
        std::size_t at = 0;
    };
    std::vector<Slot> m_slots;
    std::size_t m_slots_used = 0;
    int m_slot_shift = 64;
    void index_insert(std::size_t hash, std::size_t pos);
    void index_resize(std::size_t capacity);
    template <class Match> std::size_t index_find(std::size_t hash, Match &&match) const;
    mutable int m_tag = -1;
};

// What Python's `for x in v` visits: items of lists and tuples, keys of dicts, the
// characters of a text; TypeError "'<type>' object is not iterable" otherwise.
std::vector<Value> py_iterate(const Value &v);
// len(v): items of lists and tuples, entries of dicts, characters of a text; TypeError
// "object of type '<type>' has no len()" otherwise.
std::int64_t py_len(const Value &v);

// Convenience builders for tests and emitters.
Value make_tuple(std::initializer_list<Value> items);
Value make_list(std::initializer_list<Value> items);

} // namespace pemrix
