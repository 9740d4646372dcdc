// ValueSet against Python's set: values equal under == are one element (1, 1.0 and True;
// tuples item by item), distinct ones stay apart past every growth of the table, and a value
// Python cannot hash is refused as Python refuses it. insert_all answers as a loop of insert.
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
        ValueSet s;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            const bool added = s.insert(c.in[i]);
            kept += added ? 1 : 0;
            check(added == c.added[i], std::string(c.what) + ": insert " + std::to_string(i));
            check(s.contains(c.in[i]), std::string(c.what) + ": contains " + std::to_string(i));
        }
        check(s.size() == kept, std::string(c.what) + ": size");
    }
}

// A set made without room grows many times over; integers in one run and multiples of a
// large power of two (whose low bits are all alike) both stay apart.
void growth_cases() {
    for (const std::int64_t step : {std::int64_t{1}, std::int64_t{1} << 32}) {
        std::vector<Value> values;
        for (std::int64_t i = 0; i < 5000; ++i)
            values.emplace_back(i * step);
        values.push_back(make_tuple({1, 2}));
        ValueSet s;
        bool all_added = true;
        for (const Value &v : values)
            all_added = s.insert(v) && all_added;
        const std::string what = "step " + std::to_string(step);
        check(all_added && s.size() == values.size(), what + ": every value added once");
        bool all_found = true, none_again = true;
        for (const Value &v : values) {
            all_found = s.contains(v) && all_found;
            none_again = !s.insert(v) && none_again;
        }
        check(all_found && none_again, what + ": every value found after growing");
        check(!s.contains(Value(-1)) && !s.contains(make_tuple({2, 1})), what + ": no stranger");
    }
}

// insert_all against a loop of insert on a set in the same state: the same repeats, the
// same values in after, for lists shorter and longer than the hashes it takes ahead, a table
// that grows on the way, values in before the call and repeats at either end.
void insert_all_cases() {
    struct Case {
        const char *what;
        std::vector<Value> before, in;
        std::size_t room;
    };
    std::vector<Value> long_run;
    for (std::int64_t i = 0; i < 3000; ++i)
        long_run.emplace_back((i * 7919) % 1000); // each of 0..999 three times
    long_run.push_back(make_tuple({1, "a"}));
    long_run.push_back(make_tuple({1.0, "a"}));
    const std::vector<Case> cases = {
        {"nothing", {}, {}, 0},
        {"one value", {}, {Value(1)}, 0},
        {"fewer than the look-ahead, a repeat last",
         {},
         {Value(1), Value("a"), Value(2), Value(1.0)},
         4},
        {"a value in before, repeated first and last",
         {Value(5)},
         {Value(5), Value(1), Value(2), Value(3), Value(4), Value(6), Value(7), Value(8), Value(9),
          Value(5.0)},
         0},
        {"a long run that grows the table many times", {Value(999)}, long_run, 0},
        {"a long run with room for it", {}, long_run, long_run.size()},
    };
    for (const Case &c : cases) {
        ValueSet loop(c.room), batch(c.room);
        for (const Value &v : c.before) {
            loop.insert(v);
            batch.insert(v);
        }
        std::vector<std::size_t> want;
        for (std::size_t i = 0; i < c.in.size(); ++i)
            if (!loop.insert(c.in[i]))
                want.push_back(i);
        check(batch.insert_all(c.in) == want, std::string(c.what) + ": the repeats");
        check(batch.size() == loop.size(), std::string(c.what) + ": the size");
        bool found = true;
        for (const Value &v : c.in)
            found = found && batch.contains(v);
        check(found, std::string(c.what) + ": every value in");
    }
    // The first value that cannot be hashed is refused, as a loop of insert refuses it.
    ValueSet s;
    std::vector<Value> with_list = {Value(1), Value(2), make_list({1}), Value(3)};
    bool refused = false;
    try {
        s.insert_all(with_list);
    } catch (const TypeError &e) {
        refused = std::string(e.what()) == "unhashable type: 'list'";
    }
    check(refused, "insert_all refuses a list with Python's words");
}

void unhashable_cases() {
    ValueSet s;
    const Value list = make_list({1});
    bool refused = false;
    try {
        s.insert(list);
    } catch (const TypeError &e) {
        refused = std::string(e.what()) == "unhashable type: 'list'";
    }
    check(refused && s.size() == 0, "a list is refused with Python's words");
}

} // namespace

void value_set_tests() {
    equality_cases();
    growth_cases();
    insert_all_cases();
    unhashable_cases();
}

} // namespace pemrix::native_test
