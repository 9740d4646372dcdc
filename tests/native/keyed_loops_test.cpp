// What an index of a set answers for a key: the positions of the elements (or of their items)
// equal to it by Python's equality (1 == 1.0 == true, "1" is another value, tuples item by
// item, NaN equals nothing), in order and with repeats; nothing where a value is no key.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "_shared/text.hpp"
#include "_shared/value.hpp"
#include "check.hpp"
#include "model/keyed_loops.hpp"

namespace pemrix::native_test {

namespace {

// The positions found, as "0 2 3", or "none" where the index cannot tell.
std::string found(model::SetIndexes &indexes, const std::vector<Value> &elements,
                  std::optional<std::size_t> field, const Value &key) {
    const auto picks = indexes.matches(elements, field, key);
    if (!picks)
        return "none";
    std::string out;
    for (const std::uint32_t *p = picks->begin; p != picks->end; ++p)
        out += (out.empty() ? "" : " ") + std::to_string(*p);
    return out;
}

struct Case {
    const char *list;
    const std::vector<Value> *elements;
    std::optional<std::size_t> field;
    Value key;
    const char *want;
};

void match_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Value> mixed = {Value(1),
                                      Value("1"),
                                      Value(1.0),
                                      Value(true),
                                      Value(2.5),
                                      Value(nan),
                                      make_tuple({Value(1), Value("b")}),
                                      Value("a"),
                                      Value(1),
                                      Value(-0.0)};
    const std::vector<Value> records = {make_tuple({Value("a"), Value(1)}),
                                        make_tuple({Value("b"), Value(2)}),
                                        make_tuple({Value("a"), Value(nan)})};
    const std::vector<Value> ragged = {make_tuple({Value("a"), Value(1)}), Value("x")};
    const std::vector<Value> holes = {make_tuple({Value("a"), Value()})};
    const std::vector<Value> lists = {make_list({Value(1)}), Value(1)};
    const std::vector<Value> empty;
    // More values than the first table holds, each a multiple of its size (a whole number
    // hashes as itself): 150 values in adjacent pairs of ints, then each again as a float.
    std::vector<Value> grown;
    for (std::int64_t i = 0; i < 300; ++i)
        grown.emplace_back(i / 2 * 65536);
    for (std::int64_t i = 0; i < 300; ++i)
        grown.emplace_back(static_cast<double>(i % 150) * 65536.0);
    // Texts past the first table too, each twice, with the empty text, a number and texts
    // that are a prefix of another: a text's group is told by its characters.
    std::vector<Value> texts;
    for (int i = 0; i < 300; ++i)
        texts.emplace_back("t" + std::to_string(i % 150));
    texts.emplace_back("");
    texts.emplace_back(std::int64_t{7});
    texts.emplace_back("t1");
    // (texts that one character tells apart, one of them only after a NUL)
    texts.emplace_back("abcdefgh");
    texts.emplace_back("abcdefghi");
    texts.emplace_back(std::string("abcd\0fgh", 8));
    const Case cases[] = {
        {"mixed", &mixed, std::nullopt, Value(1), "0 2 3 8"},
        {"mixed", &mixed, std::nullopt, Value(1.0), "0 2 3 8"},
        {"mixed", &mixed, std::nullopt, Value(true), "0 2 3 8"},
        {"mixed", &mixed, std::nullopt, Value("1"), "1"},
        {"mixed", &mixed, std::nullopt, Value(2.5), "4"},
        {"mixed", &mixed, std::nullopt, Value(nan), ""},
        {"mixed", &mixed, std::nullopt, make_tuple({Value(1.0), Value("b")}), "6"},
        {"mixed", &mixed, std::nullopt, make_tuple({Value(nan), Value("b")}), ""},
        {"mixed", &mixed, std::nullopt, Value(0), "9"},
        {"mixed", &mixed, std::nullopt, Value("z"), ""},
        {"mixed", &mixed, std::nullopt, Value(), "none"},
        {"mixed", &mixed, std::nullopt, make_list({Value(1)}), "none"},
        {"records", &records, 0, Value("a"), "0 2"},
        {"records", &records, 1, Value(2.0), "1"},
        {"records", &records, 1, Value(nan), ""},
        {"records", &records, 2, Value(1), "none"},
        {"ragged", &ragged, 0, Value("a"), "none"},
        {"holes", &holes, 1, Value(1), "none"},
        {"lists", &lists, std::nullopt, Value(1), "none"},
        {"empty", &empty, 0, Value(1), ""},
        {"grown", &grown, std::nullopt, Value(std::int64_t{7 * 65536}), "14 15 307 457"},
        {"grown", &grown, std::nullopt, Value(0.0), "0 1 300 450"},
        {"grown", &grown, std::nullopt, Value(std::int64_t{149 * 65536}), "298 299 449 599"},
        {"grown", &grown, std::nullopt, Value(std::int64_t{150 * 65536}), ""},
        {"grown", &grown, std::nullopt, Value(std::int64_t{7}), ""},
        {"texts", &texts, std::nullopt, Value("t7"), "7 157"},
        {"texts", &texts, std::nullopt, Value("t1"), "1 151 302"},
        {"texts", &texts, std::nullopt, Value("t14"), "14 164"},
        {"texts", &texts, std::nullopt, Value("t149"), "149 299"},
        {"texts", &texts, std::nullopt, Value("t150"), ""},
        {"texts", &texts, std::nullopt, Value("t"), ""},
        {"texts", &texts, std::nullopt, Value(""), "300"},
        {"texts", &texts, std::nullopt, Value("7"), ""},
        {"texts", &texts, std::nullopt, Value(7.0), "301"},
        {"texts", &texts, std::nullopt, Value("abcdefgh"), "303"},
        {"texts", &texts, std::nullopt, Value("abcdefghi"), "304"},
        {"texts", &texts, std::nullopt, Value(std::string("abcd\0fgh", 8)), "305"},
        {"texts", &texts, std::nullopt, Value(std::string("abcd\0fgi", 8)), ""},
        {"texts", &texts, std::nullopt, Value("abcdefg"), ""},
        {"texts", &texts, std::nullopt, Value("abcdefghj"), ""},
        {"records", &records, 0, Value("b"), "1"},
        {"records", &records, 0, Value("ab"), ""},
    };
    model::SetIndexes indexes;
    for (const Case &c : cases) {
        const std::string got = found(indexes, *c.elements, c.field, c.key);
        check(got == c.want, std::string("matches in ") + c.list + " of " + repr(c.key) +
                                 ": got '" + got + "', want '" + c.want + "'");
    }
}

// Records as a data file lists them: the field a network's arcs leave by repeats from one
// record to the next in one shared block, the same spelling comes back later in blocks of
// its own, and the field they enter by jumps about, in short names and long ones; a NaN and a
// number sit among the texts. Past the few records that the index reads ahead of the one it
// groups, and past its first table. Every key's matches must be what a scan finds.
void shared_text_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Value> records;
    Value from;
    for (int i = 0; i < 400; ++i) {
        if (i % 3 == 0)
            from = Value("n" + std::to_string(i / 3 % 40)); // a block of its own
        const std::string node = std::to_string(i * 7919 % 97);
        Value to = i % 37 == 5   ? Value(nan)
                   : i % 41 == 7 ? Value(std::int64_t{3})
                   : i % 5 == 0  ? Value("a node of a longer name " + node)
                                 : Value("n" + node);
        records.push_back(make_tuple({from, to}));
    }
    model::SetIndexes indexes;
    for (std::size_t field : {0, 1}) {
        std::vector<Value> keys{Value(std::int64_t{3}), Value(3.0), Value("n"), Value(nan)};
        for (int k = 0; k < 100; ++k) {
            keys.emplace_back("n" + std::to_string(k));
            keys.emplace_back("a node of a longer name " + std::to_string(k));
        }
        for (const Value &key : keys) {
            std::string want;
            for (std::size_t i = 0; i < records.size(); ++i)
                if (records[i].items()[field] == key)
                    want += (want.empty() ? "" : " ") + std::to_string(i);
            const std::string got = found(indexes, records, field, key);
            check(got == want, "matches in shared texts, field " + std::to_string(field) + ", of " +
                                   repr(key) + ": got '" + got + "', want '" + want + "'");
        }
    }
}

} // namespace

void keyed_loops_tests() {
    match_cases();
    shared_text_cases();
}

} // namespace pemrix::native_test
