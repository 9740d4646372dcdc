// The table of the runtime's definitions, generated from pemrix/_proof at build time.
#include "runtime_text.hpp"

#include <algorithm>
#include <string>

namespace pemrix::runtime {

namespace {
#include "runtime_text.inc"
} // namespace

// The table's own order, which carried keeps in its result.
std::span<const Definition> definitions() { return kDefinitions; }

// Matches module and name together, by a scan from the front, so the first of two equal entries
// would win. A miss is an internal error, never an empty text.
std::string_view definition(std::string_view module, std::string_view name) {
    for (const Definition &d : kDefinitions)
        if (d.module == module && d.name == name)
            return d.text;
    throw PEMRIX_INTERNAL("no runtime definition " + std::string(module) + "." + std::string(name));
}

std::string_view text(std::string_view dictionary, std::string_view key) {
    for (const Text &t : kTexts)
        if (t.dictionary == dictionary && t.key == key)
            return t.text;
    throw PEMRIX_INTERNAL("no runtime text " + std::string(dictionary) + "[" + std::string(key) +
                          "]");
}

namespace {

// Calls `add` with each part of `text` between the separators `sep`, none for an empty text.
template <class Add> void each_part(std::string_view text, char sep, Add &&add) {
    for (std::size_t from = 0; from < text.size();) {
        // With no further separator find gives npos, which min cuts to the size; from then passes
        // the end and the loop stops. "a,b" gives "a" and "b", "a," only "a", while "a,,b" has an
        // empty part in the middle.
        const std::size_t to = std::min(text.find(sep, from), text.size());
        add(text.substr(from, to - from));
        from = to + 1;
    }
}

bool holds(std::span<const std::string_view> list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace

// Follows the reads of each entry through a work list until no name is left. Names are looked up
// without their module, so the first definition of that name in the table is taken. The pointers
// returned point into the table.
std::vector<const Definition *> carried(std::span<const std::string_view> entries,
                                        std::span<const std::string_view> facts,
                                        std::span<const std::string_view> provided) {
    const std::span<const Definition> all = definitions();
    std::vector<bool> taken(all.size(), false);
    std::vector<std::string_view> todo(entries.begin(), entries.end());
    while (!todo.empty()) {
        const std::string_view name = todo.back();
        todo.pop_back();
        // Tested before the lookup: a provided name need not be in the table, and what it reads is
        // not followed.
        if (holds(provided, name))
            continue;
        const auto at = std::find_if(all.begin(), all.end(),
                                     [&](const Definition &d) { return d.name == name; });
        if (at == all.end())
            throw PEMRIX_INTERNAL("no runtime definition " + std::string(name));
        const auto k = static_cast<std::size_t>(at - all.begin());
        // Also ends the walk where definitions read each other in a circle.
        if (taken[k])
            continue;
        taken[k] = true;
        each_part(at->reads, ' ', [&](std::string_view read) {
            // A read may carry conditions: in "f g:x,y", f is followed at once, g only if facts
            // holds both x and y.
            const std::size_t colon = read.find(':');
            bool given = true;
            if (colon != std::string_view::npos)
                each_part(read.substr(colon + 1), ',',
                          [&](std::string_view fact) { given = given && holds(facts, fact); });
            if (given)
                todo.push_back(read.substr(0, colon));
        });
    }
    std::vector<const Definition *> out;
    // Table order, not the order of discovery, so the order of entries does not change the result.
    for (std::size_t k = 0; k < all.size(); ++k)
        if (taken[k])
            out.push_back(&all[k]);
    return out;
}

void add_definition(LineWriter &out, std::string_view module, std::string_view name) {
    // The lookup comes first, so an unknown name throws before out gets a line.
    each_line(definition(module, name), [&](std::string_view line) {
        if (line.empty())
            out.add_raw(std::string());
        else
            out.add(line);
    });
}

} // namespace pemrix::runtime
