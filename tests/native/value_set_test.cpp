// ValueSet against Python's set: values equal under == are one element (1, 1.0 and True;
// tuples item by item), distinct ones stay apart past every growth of the table, and a value
// Python cannot hash is refused as Python refuses it.
#include <cstdint>
#include <string>
#include <vector>

#include "_shared/errors.hpp"
#include "_shared/value.hpp"
#include "_shared/value_set.hpp"
#include "check.hpp"

namespace pemrix::native_test {

namespace {

// Each case inserts its values in turn and names the ones a Python set would keep.
void equality_cases() {
    struct Case {
        const char *what;
        std::vector<Value> in;
        std::vector<bool> added;
    };
    const std::vector<Case> cases = {
        {"1, 1.0 and True are one", {Value(1), Value(1.0), Value(true)}, {true, false, false}},
        {"0 and False are one, 0.5 apart",
         {Value(false), Value(0), Value(0.5)},
         {true, false, true}},
        {"tuples equal item by item",
         {make_tuple({1, "a"}), make_tuple({1.0, "a"}), make_tuple({"a", 1})},
         {true, false, true}},
        {"texts by their bytes", {Value("n1"), Value("n10"), Value("n1")}, {true, true, false}},
        {"nested tuples",
         {make_tuple({make_tuple({1, 2}), 3}), make_tuple({make_tuple({1, 2.0}), 3}),
          make_tuple({1, 2, 3})},
         {true, false, true}},
    };
    for (const Case &c : cases) {
        ValueSet s(c.in);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            const bool added = s.insert(i);
            kept += added ? 1 : 0;
            check(added == c.added[i], std::string(c.what) + ": insert " + std::to_string(i));
            check(s.contains(c.in[i]), std::string(c.what) + ": contains " + std::to_string(i));
        }
        check(s.size() == kept, std::string(c.what) + ": size");
        ValueSet all(c.in);
        const std::vector<char> flags = all.insert_each();
        check(std::vector<bool>(flags.begin(), flags.end()) == c.added && all.size() == kept,
              std::string(c.what) + ": insert_each");
    }
}

// insert_each keeps what one insert after the other keeps: past the distance it fetches
// ahead, with repeats near and far, into a set that already holds some of the values.
void batch_cases() {
    std::vector<Value> values;
    for (std::int64_t i = 0; i < 3000; ++i)
        values.push_back(i % 7 == 0 ? Value(static_cast<double>(i % 500))
                                    : make_tuple({i % 1000, "n" + std::to_string(i % 900)}));
    ValueSet one(values), batch(values);
    for (std::size_t i = 0; i < 40; ++i) {
        one.insert(i * 11);
        batch.insert(i * 11);
    }
    std::vector<bool> want;
    for (std::size_t i = 0; i < values.size(); ++i)
        want.push_back(one.insert(i));
    const std::vector<char> got = batch.insert_each();
    check(std::vector<bool>(got.begin(), got.end()) == want && batch.size() == one.size(),
          "insert_each: the flags and the size of one insert after the other");
    check(ValueSet(ItemSpan{}).insert_each().empty(), "insert_each: nothing");
}

// A set made without room grows many times over; integers in one run and multiples of a
// large power of two (whose low bits are all alike) both stay apart.
void growth_cases() {
    for (const std::int64_t step : {std::int64_t{1}, std::int64_t{1} << 32}) {
        std::vector<Value> values;
        for (std::int64_t i = 0; i < 5000; ++i)
            values.emplace_back(i * step);
        values.push_back(make_tuple({1, 2}));
        ValueSet s(values);
        bool all_added = true;
        for (std::size_t i = 0; i < values.size(); ++i)
            all_added = s.insert(i) && all_added;
        const std::string what = "step " + std::to_string(step);
        check(all_added && s.size() == values.size(), what + ": every value added once");
        bool all_found = true, none_again = true;
        for (std::size_t i = 0; i < values.size(); ++i) {
            all_found = s.contains(values[i]) && all_found;
            none_again = !s.insert(i) && none_again;
        }
        check(all_found && none_again, what + ": every value found after growing");
        check(!s.contains(Value(-1)) && !s.contains(make_tuple({2, 1})), what + ": no stranger");
    }
}

void unhashable_cases() {
    const std::vector<Value> list = {make_list({1})};
    ValueSet s(list);
    bool refused = false;
    try {
        s.insert(0);
    } catch (const TypeError &e) {
        refused = std::string(e.what()) == "unhashable type: 'list'";
    }
    check(refused && s.size() == 0, "a list is refused with Python's words");
}

} // namespace

void value_set_tests() {
    equality_cases();
    growth_cases();
    batch_cases();
    unhashable_cases();
}

} // namespace pemrix::native_test
