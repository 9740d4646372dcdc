// What Python reads: at most 200 nested brackets on a line, 20 nested loop or try blocks in
// one code body and 100 levels of indentation. The emitters keep ordinary models far inside
// these limits (long chains of one operator are written flat, foralls nested deeply share one
// loop statement); a model that still crosses one is refused here, at compile time, instead
// of handing out a script that fails with a SyntaxError when it runs.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

constexpr std::size_t kMaxBrackets = parts::kMaxBrackets;
constexpr std::size_t kMaxBlocks = 20;
constexpr std::size_t kMaxIndentLevels = 99;

std::size_t indent_of(const std::string &line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ')
        ++n;
    return n;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

} // namespace

namespace {

// Calls `f(i, depth)` at each bracket of a line of code, after the bracket has changed the
// depth (an opening one counts in, a closing one out); strings are skipped and a comment
// ends the line. `f` returns false to stop.
template <class F> void each_bracket(std::string_view text, F &&f) {
    std::size_t depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (quote) {
            if (ch == '\\')
                ++i;
            else if (ch == quote)
                quote = 0;
            continue;
        }
        if (ch == '\'' || ch == '"') {
            quote = ch;
        } else if (ch == '#') {
            return;
        } else if (ch == '(' || ch == '[' || ch == '{') {
            if (!f(i, ++depth))
                return;
        } else if (ch == ')' || ch == ']' || ch == '}') {
            depth = depth > 0 ? depth - 1 : 0;
            if (!f(i, depth))
                return;
        }
    }
}

} // namespace

std::size_t max_bracket_depth(std::string_view text) {
    std::size_t deepest = 0;
    each_bracket(text, [&](std::size_t, std::size_t depth) {
        deepest = std::max(deepest, depth);
        return true;
    });
    return deepest;
}

bool whole_group(std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')')
        return false;
    // The first bracket must close at the last character, not before.
    bool whole = true;
    each_bracket(text, [&](std::size_t i, std::size_t depth) {
        if (depth == 0 && i + 1 != text.size())
            whole = false;
        return whole;
    });
    return whole;
}

void check_script_limits(const std::vector<std::string> &lines) {
    // Blocks open at each point: (indentation of the opening line), per code body.
    std::vector<std::size_t> blocks;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        const std::size_t indent = indent_of(line);
        std::string_view body = std::string_view(line).substr(indent);
        if (body.empty() || body.front() == '#')
            continue;
        const std::string where = " (script line " + repr_int(static_cast<std::int64_t>(n + 1)) +
                                  ": " + line.substr(indent, 60) + ")";
        if (max_bracket_depth(body) > kMaxBrackets)
            throw not_supported("An expression nested more than " +
                                repr_int(static_cast<std::int64_t>(kMaxBrackets)) +
                                " brackets deep in the script" + where);
        if (indent / 4 > kMaxIndentLevels)
            throw not_supported("Statements nested more than " +
                                repr_int(static_cast<std::int64_t>(kMaxIndentLevels)) +
                                " levels deep in the script" + where);
        while (!blocks.empty() && indent <= blocks.back())
            blocks.pop_back();
        if (starts_with(body, "def ")) {
            blocks.clear(); // a function body counts its own blocks
            continue;
        }
        if (starts_with(body, "for ") || starts_with(body, "while ") || starts_with(body, "try:") ||
            starts_with(body, "with ")) {
            blocks.push_back(indent);
            if (blocks.size() > kMaxBlocks)
                throw not_supported("Loops nested more than " +
                                    repr_int(static_cast<std::int64_t>(kMaxBlocks)) +
                                    " deep in the script" + where);
        }
    }
}

} // namespace pemrix::script
