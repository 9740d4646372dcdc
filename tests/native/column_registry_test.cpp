// The column registry's two stores against plain std containers: OrderedMap (text -> position,
// its keys in blocks of its own or read in a NameList's text) and NameList (the names in one
// text). Keys must stay readable past every growth, in a copy whose source is gone and after
// a truncation; a name appended from the list's own text must survive the text's growth; a
// key read in a list's text must not change whatever the list does next.
#include <map>
#include <string>
#include <vector>

#include "check.hpp"
#include "matrix_lowering/name_list.hpp"
#include "matrix_lowering/ordered_maps.hpp"

namespace pemrix::native_test {

namespace {

using matrix::NameList;
using matrix::OrderedMap;

// Keys of many lengths: short ones, ones past a key block (the first blocks are small),
// the empty text and texts that differ only after a NUL.
std::vector<std::string> sample_keys(std::size_t n) {
    std::vector<std::string> keys;
    keys.emplace_back("");
    keys.emplace_back(std::string("a\0b", 3));
    keys.emplace_back(std::string("a\0c", 3));
    keys.emplace_back(5000, 'x');
    for (std::size_t i = 0; i < n; ++i)
        keys.push_back("f[('n" + std::to_string(i % 997) + "', 'n" + std::to_string(i) + "')]");
    keys.emplace_back(3000, 'y');
    return keys;
}

// Every key found at its position, and the entries in insertion order.
void check_holds(const OrderedMap<std::int64_t> &m, const std::vector<std::string> &keys,
                 const std::string &what) {
    check(m.size() == keys.size(), what + ": size");
    for (std::size_t i = 0; i < keys.size() && i < m.size(); ++i) {
        const std::int64_t *at = m.find(keys[i]);
        check(at && *at == static_cast<std::int64_t>(i), what + ": find key " + std::to_string(i));
        check(m.key_at(i) == keys[i], what + ": key_at " + std::to_string(i));
    }
    std::size_t i = 0;
    for (const auto &[k, v] : m) {
        check(i < keys.size() && k == keys[i] && v == static_cast<std::int64_t>(i),
              what + ": entry " + std::to_string(i) + " in order");
        ++i;
    }
    check(!m.contains("f[('n0', 'n')]") && !m.contains(std::string("a\0", 2)),
          what + ": a near key is absent");
}

OrderedMap<std::int64_t> filled(const std::vector<std::string> &keys) {
    OrderedMap<std::int64_t> m;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto [at, added] = m.find_or_add(keys[i]);
        check(added, "a new key is added: " + std::to_string(i));
        *at = static_cast<std::int64_t>(i);
    }
    return m;
}

void ordered_map_cases() {
    const std::vector<std::string> keys = sample_keys(60'000);
    OrderedMap<std::int64_t> m = filled(keys);
    check_holds(m, keys, "grown one key at a time");
    // A key met again is found, whatever view it comes as (the map's own key included).
    for (std::size_t i : {std::size_t{0}, std::size_t{3}, keys.size() - 1}) {
        auto [at, added] = m.find_or_add(m.key_at(i));
        check(!added && *at == static_cast<std::int64_t>(i), "own key found: " + std::to_string(i));
    }

    // A copy keeps texts of its own: it reads the same after its source is cleared.
    OrderedMap<std::int64_t> copy(m);
    OrderedMap<std::int64_t> assigned;
    assigned.set("old", 7);
    assigned = m;
    m.clear();
    check(m.empty() && !m.contains(keys[5]), "cleared");
    check_holds(copy, keys, "copied");
    check_holds(assigned, keys, "copy-assigned");

    // A move hands the blocks over: the keys stay where they were.
    OrderedMap<std::int64_t> moved(std::move(copy));
    check_holds(moved, keys, "moved");

    // Truncated, the dropped keys are gone and come back at the end.
    const std::size_t keep = 1000;
    moved.truncate(keep);
    std::vector<std::string> kept(keys.begin(), keys.begin() + keep);
    check_holds(moved, kept, "truncated");
    auto [at, added] = moved.find_or_add(keys.back());
    check(added && moved.size() == keep + 1, "a dropped key is added again");
    *at = static_cast<std::int64_t>(keep);
    kept.push_back(keys.back());
    check_holds(moved, kept, "added after truncation");

    // Reserved ahead, then filled past the reservation.
    OrderedMap<std::int64_t> reserved;
    reserved.reserve(100);
    for (std::size_t i = 0; i < keys.size(); ++i)
        reserved.set(keys[i], static_cast<std::int64_t>(i));
    check_holds(reserved, keys, "reserved");
}

// A NameList reads as the vector of texts it stands for.
void check_names(const NameList &names, const std::vector<std::string> &want,
                 const std::string &what) {
    check(names.size() == want.size(), what + ": size");
    for (std::size_t i = 0; i < want.size() && i < names.size(); ++i)
        check(names[i] == want[i], what + ": name " + std::to_string(i));
    std::size_t i = 0;
    for (const std::string_view n : names)
        check(i < want.size() && n == want[i++], what + ": in turn");
    check(names.strings() == want, what + ": as texts");
}

void name_list_cases() {
    std::vector<std::string> want = sample_keys(5000);
    NameList names;
    for (const std::string &n : want)
        names.push_back(n);
    check_names(names, want, "appended");
    check_names(NameList(want), want, "made from texts");

    // Names of the list itself, appended while its text grows each time.
    NameList self;
    self.push_back("x[('a', 1)]");
    std::vector<std::string> self_want = {"x[('a', 1)]"};
    for (int i = 0; i < 20; ++i) {
        self.push_back(self[self.size() - 1]);
        self.push_back(self[0]);
        self_want.push_back(self_want.back());
        self_want.push_back(self_want.front());
    }
    check_names(self, self_want, "appended from itself");

    // resize as std::vector's: shorter drops the last names, longer adds empty ones.
    names.resize(10);
    want.resize(10);
    check_names(names, want, "shortened");
    names.push_back("after");
    want.emplace_back("after");
    names.resize(14);
    want.resize(14);
    check_names(names, want, "lengthened");
    names.resize(0);
    check(names.empty() && names.text().empty(), "resized to nothing");

    NameList reserved;
    reserved.reserve(3, 4);
    for (const std::string &n : sample_keys(50))
        reserved.push_back(n);
    check_names(reserved, sample_keys(50), "past a small reservation");
}

// Appends keys[from, to) to `names` and, reading each in the list's text, to `m` at its
// position in `keys`.
void lend(OrderedMap<std::int64_t> &m, NameList &names, const std::vector<std::string> &keys,
          std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t offset = names.text().size();
        names.push_back(keys[i]);
        const std::size_t h = OrderedMap<std::int64_t>::hash_of(keys[i]);
        check(!m.find(keys[i], h), "a lent key is new: " + std::to_string(i));
        m.add_lent(h, names.shared_text(), offset, keys[i].size()) = static_cast<std::int64_t>(i);
    }
}

void lent_key_cases() {
    const std::vector<std::string> keys = sample_keys(20'000);
    const std::size_t half = keys.size() / 2;
    std::vector<std::string> first_half(keys.begin(), keys.begin() + half);

    // The list grows on after the map read its keys: the text moves, the keys stay.
    OrderedMap<std::int64_t> m;
    {
        NameList names;
        names.reserve(2, 8);
        lend(m, names, keys, 0, half);
        for (int i = 0; i < 1000; ++i)
            names.push_back(keys[3]);
        check_holds(m, first_half, "lent, the list grown on");

        // Shortened, cleared, regrown with other names, moved away and assigned anew:
        // the list takes a text of its own and the keys read as before.
        names.resize(3);
        names.push_back("other");
        check_holds(m, first_half, "lent, the list shortened and regrown");
        NameList moved = std::move(names);
        moved.clear();
        moved.push_back("again");
        moved = NameList(std::vector<std::string>{"replaced"});
        check_holds(m, first_half, "lent, the list moved, cleared and replaced");
    }
    check_holds(m, first_half, "lent, the list gone");

    // Keys of another list, or after a key of the map's own, are copied.
    NameList other;
    lend(m, other, keys, half, half + 10);
    m.set(keys[half + 10], static_cast<std::int64_t>(half + 10));
    lend(m, other, keys, half + 11, keys.size());
    other.clear();
    check_holds(m, keys, "lent by two lists, one key of its own between");

    // A list shortened together with the map: the keys added after the cut are right.
    OrderedMap<std::int64_t> cut;
    NameList names;
    lend(cut, names, keys, 0, keys.size());
    names.resize(100);
    cut.truncate(100);
    lend(cut, names, keys, 100, keys.size());
    check_holds(cut, keys, "lent again after a truncation");

    // A copy reads its own texts, a move takes the lent text along.
    OrderedMap<std::int64_t> copy(cut);
    OrderedMap<std::int64_t> moved(std::move(cut));
    names = NameList();
    check_holds(copy, keys, "a copy of a lending map");
    check_holds(moved, keys, "a moved lending map");
    check(cut.empty(), "moved from: empty");
    lend(cut, names, keys, 0, 5);
    check_holds(cut, std::vector<std::string>(keys.begin(), keys.begin() + 5),
                "moved from, then lent anew");
}

} // namespace

void column_registry_tests() {
    ordered_map_cases();
    name_list_cases();
    lent_key_cases();
}

} // namespace pemrix::native_test
