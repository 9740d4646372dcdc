// A tuple is one block of its items, shared by its copies: whichever way it is made, it reads,
// prints, compares and hashes as Python's tuple of the same items, a copy names the same block,
// and the block lives as long as its last holder (the sanitized run catches a block freed
// early or never).
#include <string>
#include <utility>
#include <vector>

#include "_shared/text.hpp"
#include "_shared/value.hpp"
#include "check.hpp"

namespace pemrix::native_test {

namespace {

void made_cases() {
    const std::vector<Value> abc = {Value("a"), Value(1), Value(2.5)};
    std::vector<Value> moved = abc;
    std::vector<Value> stack = {Value("below"), Value("a"), Value(1), Value(2.5)};
    struct Case {
        const char *what;
        Value made;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"moved from a vector", Value::tuple(std::move(moved)), "('a', 1, 2.5)"},
        {"copied from a span", Value::tuple(ItemSpan(abc)), "('a', 1, 2.5)"},
        {"moved from the top of a stack",
         Value::tuple_moved_from(std::span<Value>(stack).subspan(1)), "('a', 1, 2.5)"},
        {"of an initializer list", make_tuple({Value("a"), Value(1), Value(2.5)}), "('a', 1, 2.5)"},
        {"empty", Value::tuple(std::vector<Value>{}), "()"},
        {"of one item", make_tuple({Value(true)}), "(True,)"},
        {"nested", make_tuple({make_tuple({Value(1), Value(2)}), Value()}), "((1, 2), None)"},
        {"a long text inside", make_tuple({Value(std::string(40, 'x'))}),
         "('" + std::string(40, 'x') + "',)"},
    };
    for (const Case &c : cases) {
        check(c.made.is_tuple(), std::string(c.what) + ": a tuple");
        check(repr(c.made) == c.want, std::string(c.what) + ": repr " + repr(c.made));
        check(py_len(c.made) == static_cast<std::int64_t>(c.made.items().size()),
              std::string(c.what) + ": len");
        check(c.made.truthy() == !c.made.items().empty(), std::string(c.what) + ": truth");
    }
    // the span copied from is left as it was
    check(repr(Value::list(abc)) == "['a', 1, 2.5]", "the copied items stay");
    check(repr(stack[0]) == "'below'", "the stack below the moved items stays");
}

void equality_cases() {
    const Value ints = make_tuple({Value(1), Value(2)});
    struct Case {
        const char *what;
        Value other;
        bool equal;
        bool less; // ints < other
    };
    const std::vector<Case> cases = {
        {"the same items", make_tuple({Value(1), Value(2)}), true, false},
        {"equal numbers of other kinds", make_tuple({Value(true), Value(2.0)}), true, false},
        {"a longer tuple", make_tuple({Value(1), Value(2), Value(0)}), false, true},
        {"a shorter one", make_tuple({Value(1)}), false, false},
        {"a larger last item", make_tuple({Value(1), Value(2.5)}), false, true},
        {"the list of the same items", make_list({Value(1), Value(2)}), false, false},
    };
    for (const Case &c : cases) {
        check((ints == c.other) == c.equal, std::string(c.what) + ": ==");
        if (c.equal)
            check(hash_value(ints) == hash_value(c.other), std::string(c.what) + ": hash");
        if (c.other.is_tuple())
            check(less_than(ints, c.other) == c.less, std::string(c.what) + ": <");
    }
}

void sharing_cases() {
    Value inner = make_list({Value(1)});
    Value copy;
    {
        Value t = make_tuple({Value("key"), inner});
        copy = t;
        check(copy.tuple_ptr() == t.tuple_ptr() && copy.tuple_ptr() != nullptr,
              "a copy names the same block");
        Value moved = std::move(t);
        check(moved.tuple_ptr() == copy.tuple_ptr(), "a move keeps the block");
    }
    // the tuple outlived the holders it was made in, and its list is still the caller's
    inner.as_list().items.push_back(Value(2));
    check(repr(copy) == "('key', [1, 2])", "the last holder reads the block: " + repr(copy));
    copy = Value(0);
    check(repr(inner) == "[1, 2]", "the list outlives the tuple that held it");
    check(Value(1).tuple_ptr() == nullptr && make_list({}).tuple_ptr() == nullptr,
          "no block for other kinds");
}

} // namespace

void value_tests() {
    made_cases();
    equality_cases();
    sharing_cases();
}

} // namespace pemrix::native_test
