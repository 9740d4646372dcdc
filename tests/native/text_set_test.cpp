// TextSet against a set of strings: texts equal byte for byte are one element (a NUL inside
// counts, a prefix does not), and distinct ones stay apart past every growth of the table.
#include <set>
#include <string>
#include <vector>

#include "_shared/text_set.hpp"
#include "check.hpp"

namespace pemrix::native_test {

namespace {

void equality_cases() {
    struct Case {
        const char *what;
        std::vector<std::string> in;
        std::vector<bool> added;
    };
    const std::vector<Case> cases = {
        {"the same text twice", {"a,b", "a,b"}, {true, false}},
        {"a prefix is another text", {"n1", "n10", "n1"}, {true, true, false}},
        {"a NUL inside counts",
         {std::string("a\0b", 3), std::string("a\0c", 3), "a"},
         {true, true, true}},
        {"the empty text", {"", "", "x"}, {true, false, true}},
    };
    // A view of no characters at all is the empty text too.
    TextSet none;
    check(none.insert(std::string_view()) && !none.insert("") && none.insert("a"),
          "a view without characters");
    for (const Case &c : cases) {
        TextSet s;
        for (std::size_t i = 0; i < c.in.size(); ++i)
            check(s.insert(c.in[i]) == c.added[i],
                  std::string(c.what) + ": insert " + std::to_string(i));
    }
}

// Many texts, each inserted twice in a row and again at the end: the set keeps what a
// std::set keeps, at every size it grows through.
void growth_cases() {
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i)
        texts.push_back("n" + std::to_string(i % 3100) + "," + std::to_string(i % 7));
    TextSet s(3);
    std::set<std::string> want;
    for (const std::string &t : texts) {
        check(s.insert(t) == want.insert(t).second, "first insert of " + t);
        check(!s.insert(t), "second insert of " + t);
    }
    for (const std::string &t : texts)
        check(!s.insert(t), "insert again of " + t);
    check(s.size() == want.size(), "size");
}

} // namespace

void text_set_tests() {
    equality_cases();
    growth_cases();
}

} // namespace pemrix::native_test
