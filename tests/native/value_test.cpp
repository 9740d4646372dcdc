// A tuple is one block of its items, shared by its copies: whichever way it is made, it reads,
// prints, compares and hashes as Python's tuple of the same items, a copy names the same block,
// and the block lives as long as its last holder (the sanitized run catches a block freed
// early or never). A text is a block of its own in the same way, and its count is kept right
// when holders on several threads copy and drop it at once.
#include <string>
#include <thread>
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

const StrData *text_block(const Value &v) { return std::get<StrRef>(v.v).get(); }

void text_cases() {
    struct Case {
        const char *what;
        std::string text;
        std::string want; // repr
    };
    const std::vector<Case> cases = {
        {"empty", "", "''"},
        {"short", "ab", "'ab'"},
        {"fifteen bytes", std::string(15, 'y'), "'" + std::string(15, 'y') + "'"},
        {"sixteen bytes", std::string(16, 'y'), "'" + std::string(16, 'y') + "'"},
        {"long", std::string(40, 'x'), "'" + std::string(40, 'x') + "'"},
        {"quotes", "it's \"x\"", "'it\\'s \"x\"'"},
        {"a NUL inside", std::string("a\0b", 3), "'a\\x00b'"},
        {"not ASCII", "caf\xc3\xa9", "'caf\xc3\xa9'"},
    };
    for (const Case &c : cases) {
        const std::string what(c.what);
        const Value made[] = {Value(c.text), Value(std::string_view(c.text)),
                              Value(StrRef(c.text))};
        for (const Value &v : made) {
            check(v.is_str() && v.as_str() == c.text, what + ": the text kept");
            check(repr(v) == c.want, what + ": repr " + repr(v));
            check(v == made[0] && hash_value(v) == hash_value(made[0]),
                  what + ": equal to the same text in another block");
            check(!(v == Value(c.text + "z")) && less_than(v, Value(c.text + "z")),
                  what + ": before a longer text");
        }
        check(text_block(made[0]) != text_block(made[1]), what + ": a block per text made");
    }
    check(Value("b") != Value(std::string("b\0", 2)), "a trailing NUL counts");
    check(less_than(Value("B"), Value("a")) && !less_than(Value("a"), Value("a")),
          "texts order by their bytes");
}

void text_sharing_cases() {
    Value copy;
    {
        Value t(std::string(40, 'q'));
        copy = t;
        check(text_block(copy) == text_block(t), "a copy names the same block");
        Value moved = std::move(t);
        check(text_block(moved) == text_block(copy), "a move keeps the block");
        check(t.is_str() && t.as_str().empty(), "a text moved from reads as the empty text");
    }
    check(copy.as_str() == std::string(40, 'q'), "the last holder reads the block");
    // Copies made and dropped on several threads at once: a count that lost an update would
    // free the block under a holder or never, which the sanitized run reports.
    const Value shared = make_tuple({Value(std::string(30, 'm')), Value("k")});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                Value a = shared.items()[0];
                Value b = shared.items()[1];
                std::vector<Value> keep = {a, b, a};
                (void)keep;
            }
        });
    for (std::thread &t : threads)
        t.join();
    check(repr(shared) == "('" + std::string(30, 'm') + "', 'k')",
          "the texts survive their copies on other threads");
}

// Lists and dicts are held by reference: copies of a handle share one block and count as
// its holders; a dict's copy() is a block of its own; the last holder frees the block (the
// sanitized run's leak check sees a block kept too long, and a use after free a short one).
void list_dict_sharing_cases() {
    Value a = make_list({Value(1)});
    check(a.list_ptr().use_count() == 1, "a new list has one holder");
    {
        Value b = a;
        check(b.list_ptr() == a.list_ptr() && a.list_ptr().use_count() == 2,
              "a copy of a list is a second holder of its block");
        b.as_list().items.push_back(Value(2));
    }
    check(repr(a) == "[1, 2]" && a.list_ptr().use_count() == 1,
          "a change through a copy is seen, and the copy's end drops its hold");

    Value d = Value::dict();
    d.as_dict().set(Value("k"), a);
    check(a.list_ptr().use_count() == 2, "a dict holding the list is a holder");
    Value c(d.as_dict().copy());
    c.as_dict().set(Value("k2"), Value(3));
    check(!(c.dict_ptr() == d.dict_ptr()) && c.dict_ptr().use_count() == 1 &&
              d.dict_ptr().use_count() == 1,
          "a dict's copy is a block of its own with one holder");
    check(d.as_dict().size() == 1 && c.as_dict().size() == 2 && a.list_ptr().use_count() == 3,
          "the copy's entries are its own, its values shared");
    d = Value(0);
    c = Value(0);
    check(a.list_ptr().use_count() == 1 && repr(a) == "[1, 2]",
          "the list outlives the dicts that held it");

    ListRef held = a.list_ptr();
    ListRef moved = std::move(held);
    check(!held && held.use_count() == 0 && moved == a.list_ptr() && a.list_ptr().use_count() == 2,
          "a handle moved from holds nothing, and the move keeps the count");
}

} // namespace

void value_tests() {
    made_cases();
    equality_cases();
    sharing_cases();
    list_dict_sharing_cases();
    text_cases();
    text_sharing_cases();
}

} // namespace pemrix::native_test
