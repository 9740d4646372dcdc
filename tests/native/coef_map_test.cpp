// The coefficient map against a plain list of (column, coefficient) searched in turn: the
// same entries in the same order with the same doubles to the bit, whichever way the keys
// came (ascending, as a sum over a set in its columns' order gives them, or not) and however
// the map was filled (one key at a time or another map added at once), on both sides of the
// size from which the map looks its keys up through an index.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "matrix_lowering/ordered_maps.hpp"

namespace pemrix::native_test {

namespace {

using matrix::CoefMap;
using matrix::ColKey;
using Entries = std::vector<std::pair<ColKey, double>>;

// m[k] += v on the plain list.
void add_plain(Entries &m, ColKey k, double v) {
    for (auto &[key, coef] : m)
        if (key == k) {
            coef += v;
            return;
        }
    m.emplace_back(k, 0.0 + v);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string text_of(const Entries &m) {
    std::string out;
    for (const auto &[k, v] : m)
        out += (out.empty() ? "" : " ") + std::to_string(k) + ":" + std::to_string(v);
    return out;
}

Entries entries_of(const CoefMap &m) { return Entries(m.begin(), m.end()); }

bool same(const Entries &a, const Entries &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || !same_bits(a[i].second, b[i].second))
            return false;
    return true;
}

// Keys `first`, `first + step`, ... (`count` of them), each with a coefficient that does not
// add up exactly with the others (a tenth of its key and a third).
Entries keys(ColKey first, ColKey step, std::size_t count) {
    Entries out;
    for (std::size_t i = 0; i < count; ++i) {
        const ColKey k = first + step * static_cast<ColKey>(i);
        out.emplace_back(k, 0.1 * static_cast<double>(k) + 1.0 / 3.0);
    }
    return out;
}

struct Case {
    const char *what;
    Entries left;  // filled one key at a time
    Entries right; // added at once, scaled
    double factor;
};

void add_scaled_cases() {
    Entries repeated = keys(0, 2, 12);
    repeated.insert(repeated.end(), {{4, 0.7}, {4, -0.2}, {30, 1.5}});
    Entries descending = keys(40, -3, 12);
    const Case cases[] = {
        {"disjoint, all after", keys(0, 1, 20), keys(100, 1, 20), -1.0},
        {"disjoint, all before (the second run of a row)", keys(50, 1, 20), keys(0, 2, 20), -1.0},
        {"interleaved, some shared", keys(0, 2, 20), keys(1, 3, 20), 1.0},
        {"every key shared", keys(5, 1, 15), keys(5, 1, 15), -1.0},
        {"a scale that rounds", keys(0, 3, 10), keys(3, 3, 10), 0.1},
        {"few keys, below the index", keys(0, 2, 3), keys(1, 2, 3), -1.0},
        {"into an empty map", {}, keys(7, 5, 12), -1.0},
        {"an empty map added", keys(7, 5, 12), {}, -1.0},
        {"added keys out of order", keys(0, 2, 12), descending, -1.0},
        {"a map filled out of order", descending, keys(0, 2, 12), 1.0},
        {"added keys repeated", keys(0, 1, 12), repeated, -1.0},
    };
    for (const Case &c : cases) {
        CoefMap m, other;
        Entries want;
        for (const auto &[k, v] : c.left) {
            m[k] += v;
            add_plain(want, k, v);
        }
        for (const auto &[k, v] : c.right)
            other[k] += v;
        for (const auto &[k, v] : entries_of(other))
            add_plain(want, k, c.factor * v);
        m.add_scaled(other, c.factor);
        check(same(entries_of(m), want), std::string("add_scaled, ") + c.what + ": got '" +
                                             text_of(entries_of(m)) + "', want '" + text_of(want) +
                                             "'");
        // Every key is found after that, and more keys land where the plain list puts them.
        bool found = true;
        for (const auto &[k, v] : want)
            found = found && m.contains(k) && same_bits(*m.find(k), v);
        check(found && !m.contains(-5), std::string("lookups after add_scaled, ") + c.what);
        for (const auto &[k, v] : keys(1, 7, 10)) {
            m[k] += v;
            add_plain(want, k, v);
        }
        check(same(entries_of(m), want), std::string("keys added after add_scaled, ") + c.what +
                                             ": got '" + text_of(entries_of(m)) + "', want '" +
                                             text_of(want) + "'");
    }
}

} // namespace

void coef_map_tests() { add_scaled_cases(); }

} // namespace pemrix::native_test
