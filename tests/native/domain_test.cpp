// Where an element sits: a domain's ordinal of a value, with Python's equality of set
// elements (2, 2.0 and true == 1 are one element, "2" is another), and the dict's index of
// entry positions as it grows, is erased from and compacts.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "_shared/text.hpp"
#include "_shared/value.hpp"
#include "check.hpp"
#include "model/model.hpp"
#include "tree.hpp"

namespace pemrix::native_test {

namespace {

using model::Domain;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

Domain range(std::int64_t start, std::int64_t end) {
    Domain d;
    d.known = d.is_range = true;
    d.start = start;
    d.end = end;
    return d;
}

Domain set_of(std::vector<Value> elements) {
    Domain d;
    d.known = true;
    d.elements = std::move(elements);
    return d;
}

struct OrdinalCase {
    const char *domain;
    Domain dom;
    Value v;
    std::int64_t want;
};

void ordinal_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Domain one_to_three = range(1, 3);
    const Domain mixed = set_of({Value("a"), Value(2), Value("2"), Value(3.5),
                                 make_tuple({Value(1), Value("b")}), Value(false)});
    const Domain with_list = set_of({make_list({Value(1)}), Value("x")});
    const Domain repeated = set_of({Value("b"), Value("a"), Value("b"), Value(1), Value(1.0)});
    const OrdinalCase cases[] = {
        {"1..3", one_to_three, Value(2), 1},
        {"1..3", one_to_three, Value(2.0), 1},
        {"1..3", one_to_three, Value(true), 0},
        {"1..3", one_to_three, Value(false), -1},
        {"1..3", one_to_three, Value("2"), -1},
        {"1..3", one_to_three, Value(2.5), -1},
        {"1..3", one_to_three, Value(-0.0), -1},
        {"1..3", one_to_three, Value(0), -1},
        {"1..3", one_to_three, Value(4), -1},
        {"1..3", one_to_three, Value(nan), -1},
        {"1..3", one_to_three, Value(inf), -1},
        {"1..3", one_to_three, Value(), -1},
        {"1..3", one_to_three, make_tuple({Value(2)}), -1},
        {"0..0", range(0, 0), Value(-0.0), 0},
        {"3..1 (empty)", range(3, 1), Value(2), -1},
        {"min..max", range(kMin, kMax), Value(kMin), 0},
        {"min..max", range(kMin, kMax), Value(-9223372036854775808.0), 0},
        // the position of the last element is past the 64-bit integers
        {"min..max", range(kMin, kMax), Value(kMax), -1},
        {"min..max", range(kMin, kMax), Value(9223372036854775808.0), -1},
        {"min..max", range(kMin, kMax), Value(-9223372036854777856.0), -1},
        {"0..max", range(0, kMax), Value(kMax), kMax},
        {"0..max", range(0, kMax), Value(1e19), -1},
        {"mixed set", mixed, Value(2), 1},
        {"mixed set", mixed, Value(2.0), 1},
        {"mixed set", mixed, Value("2"), 2},
        {"mixed set", mixed, Value(3.5), 3},
        {"mixed set", mixed, make_tuple({Value(1.0), Value("b")}), 4},
        {"mixed set", mixed, make_tuple({Value(true), Value("b")}), 4},
        {"mixed set", mixed, Value(0), 5},
        {"mixed set", mixed, Value(0.0), 5},
        {"mixed set", mixed, Value(true), -1},
        {"mixed set", mixed, Value("A"), -1},
        {"mixed set", mixed, make_list({Value(2)}), -1},
        {"mixed set", mixed, Value(nan), -1},
        {"set holding a list", with_list, Value("x"), 1},
        {"set holding a list", with_list, make_list({Value(1)}), -1},
        {"repeated elements", repeated, Value("b"), 0},
        {"repeated elements", repeated, Value(true), 3},
        {"repeated elements", repeated, Value(1.0), 3},
        {"empty set", set_of({}), Value(1), -1},
        {"unknown", Domain{}, Value(1), -1},
    };
    for (const OrdinalCase &c : cases) {
        const std::int64_t got = c.dom.ordinal(c.v);
        check(got == c.want, std::string("ordinal of ") + repr(c.v) + " in " + c.domain + ": got " +
                                 std::to_string(got) + ", want " + std::to_string(c.want));
    }

    // A copy made after the lookup was built shares it, and finds what the original finds.
    Domain big = set_of({});
    for (int k = 0; k < 1000; ++k)
        big.elements.push_back(Value("e" + std::to_string(k)));
    check(big.ordinal(Value("e999")) == 999, "ordinal in a set of 1000 texts");
    const Domain copy = big;
    check(copy.m_ordinals == big.m_ordinals, "a copy shares the built lookup");
    check(copy.ordinal(Value("e0")) == 0 && copy.ordinal(Value("e1000")) == -1,
          "the copy's lookup answers as the original's");
}

// ---- the dict's index of entry positions ----
//
// A dict is searched in order while small, then through an index of entry positions that
// doubles as it fills and that erased entries leave until a compaction. Whatever the size,
// every key is found at its entry, under each spelling Python calls equal.

Value int_key(int k) { return Value(k); }
Value text_key(int k) { return Value("k" + std::to_string(k)); }

void dict_growth_cases() {
    const int sizes[] = {0, 1, 8, 9, 16, 17, 31, 33, 100, 1000, 5000};
    for (int n : sizes) {
        const std::string name = "dict of " + std::to_string(n) + " ints and texts";
        Dict d;
        for (int k = 0; k < n; ++k) {
            d.set(int_key(k), Value(k));
            d.set(text_key(k), Value(-k));
        }
        check(d.size() == static_cast<std::size_t>(2 * n), name + ": size");
        bool found = true;
        for (int k = 0; k < n && found; ++k) {
            const Value *a = d.find(int_key(k));
            const Value *f = d.find(Value(static_cast<double>(k)));
            const Value *t = d.find(text_key(k));
            found = a && f && a == f && t && a->as_int() == k && t->as_int() == -k;
            if (!found)
                fail(name + ": key " + std::to_string(k) + " not found under each spelling");
        }
        check(!d.find(int_key(n)) && !d.find(text_key(n)) && !d.find(Value(0.5)),
              name + ": a missing key is missing");
        if (n > 1)
            check(d.find(Value(true)) == d.find(int_key(1)), name + ": true finds the entry of 1");

        // Erase every other int: the rest are found, the erased are gone, and the order of
        // what is left is the order of insertion.
        for (int k = 0; k < n; k += 2)
            check(d.erase(Value(static_cast<double>(k))), name + ": erase " + std::to_string(k));
        bool after = true;
        for (int k = 0; k < n && after; ++k) {
            const bool present = d.find(int_key(k)) != nullptr;
            after = present == (k % 2 == 1) && d.find(text_key(k));
            if (!after)
                fail(name + ": after erasing, key " + std::to_string(k) + " is " +
                     (present ? "present" : "missing"));
        }
        const std::vector<Value> keys = d.keys();
        check(keys.size() == d.size(), name + ": keys() after erasing");
        std::size_t at = 0;
        bool ordered = true;
        for (int k = 0; k < n && ordered; ++k) {
            if (k % 2 == 1)
                ordered = at < keys.size() && keys[at++] == int_key(k);
            ordered = ordered && at < keys.size() && keys[at++] == text_key(k);
        }
        check(ordered, name + ": insertion order survives the erasures");

        // Erased keys come back at the end, and a copy finds what the dict finds.
        for (int k = 0; k < n; k += 2)
            d.set(int_key(k), Value(k));
        const DictRef copy = d.copy();
        bool copied = copy->size() == d.size();
        for (int k = 0; k < n && copied; ++k)
            copied = copy->find(int_key(k)) && copy->find(text_key(k)) &&
                     copy->find(int_key(k))->as_int() == k;
        check(copied, name + ": a copy after re-adding finds every key");

        // Erasing every text as well compacts the entries; the index is built again over
        // what is left.
        for (int k = 0; k < n; ++k)
            d.erase(text_key(k));
        bool compacted = d.size() == static_cast<std::size_t>(n);
        for (int k = 0; k < n && compacted; ++k)
            compacted = d.find(int_key(k)) && !d.find(text_key(k));
        check(compacted, name + ": after erasing every text, only the ints are found");

        // The first spelling of a key stays when an equal one sets its value.
        if (n > 2) {
            d.set(Value(2.0), Value("two"));
            const Value *v = d.find(int_key(2));
            check(v && v->is_str() && v->as_str() == "two" &&
                      d.size() == static_cast<std::size_t>(n),
                  name + ": setting 2.0 replaces the value of 2");
        }
    }

    // reserve() before filling, then lookups through the text fast path and the hint.
    Dict r;
    r.reserve(64);
    for (int k = 0; k < 64; ++k)
        r.append_new(text_key(k), Value(k));
    std::size_t hint = 0;
    bool near = true;
    for (int k = 63; k >= 0 && near; --k) {
        const Value *v = r.find_str_near("k" + std::to_string(k), hint);
        near = v && v->as_int() == k && r.find_str("k" + std::to_string(k)) == v;
    }
    check(near, "reserved dict: every text found through the hint and the plain lookup");
    check(!r.find_str("k64"), "reserved dict: a missing text is missing");

    // Keys whose hashes are the numbers themselves, spaced so that they share the low bits.
    Dict spaced;
    for (std::int64_t k = 0; k < 300; ++k)
        spaced.set(Value(k << 40), Value(k));
    bool all = true;
    for (std::int64_t k = 0; k < 300 && all; ++k) {
        const Value *v = spaced.find(Value(k << 40));
        all = v && v->as_int() == k;
    }
    check(all, "integers spaced by 2**40 are each found");
}

// ---- the declarations a back end reads again ----

Value declaration(const char *name) {
    Value d = Value::dict();
    d.as_dict().set(Value("type"), Value("parameter_inline"));
    d.as_dict().set(Value("name"), Value(name));
    return d;
}

void declarations_cache_cases() {
    Value ast = Value::dict();
    Value decls = Value::list({declaration("a")});
    ast.as_dict().set(Value("declarations"), decls);
    model::DeclarationsCache cache;
    check(cache.of(ast).first(Value("a")) != nullptr, "cache: the first declaration");
    check(cache.of(ast).first(Value("b")) == nullptr, "cache: a name not declared yet");
    // the list grows in place: the cache indexes it again
    decls.as_list().items.push_back(declaration("b"));
    check(cache.of(ast).first(Value("b")) != nullptr, "cache: a declaration added to the list");
    // the list is replaced by one of the same length
    ast.as_dict().set(Value("declarations"), Value::list({declaration("c"), declaration("d")}));
    check(cache.of(ast).first(Value("c")) != nullptr && !cache.of(ast).first(Value("a")),
          "cache: a list replaced by another of the same length");
}

// ---- a named set's size without its elements ----

Value number(std::int64_t v) { return node("number", {{"value", Value(v)}}); }

struct SizeCase {
    const char *name;
    std::optional<std::uint64_t> want;
};

// named_size reads the count where named_domain lists the values: the two agree on every
// kind of declaration and data entry, and a range too long for Domain::size saturates.
void named_size_cases() {
    Value ast = Value::dict();
    ast.as_dict().set(
        Value("declarations"),
        Value::list({
            node("typed_set", {{"name", Value("listed")}, {"value", Value()}}),
            node("typed_set", {{"name", Value("wrapped")}, {"value", Value()}}),
            node("typed_set", {{"name", Value("in_model")},
                               {"value", make_list({Value(1), Value(2), Value(2)})}}),
            node("typed_set", {{"name", Value("empty")}, {"value", Value()}}),
            node("typed_set_external", {{"name", Value("no_data")}}),
            node("set_declaration", {{"name", Value("bare")}}),
            node("range_declaration_inline",
                 {{"name", Value("one_to_five")}, {"start", number(1)}, {"end", number(5)}}),
            node("range_declaration_inline",
                 {{"name", Value("backwards")}, {"start", number(3)}, {"end", number(1)}}),
            node("typed_set", {{"name", Value("as_range")}, {"value", Value()}}),
            node("typed_set", {{"name", Value("huge")}, {"value", Value()}}),
        }));
    Value data = Value::dict();
    data.as_dict().set(Value("listed"),
                       make_list({make_list({Value(1), Value("a")}), make_tuple({Value(2)})}));
    Value wrapped = Value::dict();
    wrapped.as_dict().set(Value("elements"), make_list({Value("x"), Value("y"), Value("z")}));
    data.as_dict().set(Value("wrapped"), wrapped);
    data.as_dict().set(Value("as_range"),
                       node("range_data", {{"start", Value(-2)}, {"end", Value(2)}}));
    data.as_dict().set(Value("huge"),
                       node("range_data", {{"start", Value(kMin)}, {"end", Value(kMax)}}));
    data.as_dict().set(Value("undeclared"), make_list({Value(7)}));
    const model::Declarations decls(ast);
    const SizeCase cases[] = {
        {"listed", 2},   {"wrapped", 3},       {"in_model", 3},    {"empty", 0},
        {"no_data", {}}, {"bare", {}},         {"one_to_five", 5}, {"backwards", 0},
        {"as_range", 5}, {"huge", UINT64_MAX}, {"undeclared", 1},  {"nowhere", {}},
    };
    for (const SizeCase &c : cases) {
        int depth = 0;
        const std::optional<std::uint64_t> got =
            model::named_size(Value(c.name), decls, data, depth);
        check(got == c.want, std::string("named_size: ") + c.name);
        const Domain d = model::named_domain(Value(c.name), decls, data, depth);
        check(d.known == got.has_value(), std::string("named_size known as the domain: ") + c.name);
        if (got && *got <= static_cast<std::uint64_t>(kMax))
            check(static_cast<std::uint64_t>(d.size()) == *got,
                  std::string("named_size the domain's size: ") + c.name);
    }
}

} // namespace

void domain_tests() {
    ordinal_cases();
    dict_growth_cases();
    declarations_cache_cases();
    named_size_cases();
}

} // namespace pemrix::native_test
