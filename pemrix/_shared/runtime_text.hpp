// The text of the scripts' runtime: the definitions of the Python package pemrix/_proof, which
// the build copies into a generated table (tools/embed_runtime.py), so that the generators
// inline the package's own source into a script, verbatim, and no copy is kept by hand.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "line_writer.hpp"

namespace pemrix::runtime {

/// One top-level definition of the runtime: its module, its name, its text (the comment lines
/// directly above it included, no line break after the last line) and the runtime's names it
/// reads, separated by spaces, each as `name` or, read only under facts of the script,
/// `name:fact,fact`.
struct Definition {
    std::string_view module;
    std::string_view name;
    std::string_view text;
    std::string_view reads;
};

/// One text of a dictionary of the runtime's texts (a `*_NOTES` literal), which the compiler
/// gives in its own messages too.
struct Text {
    std::string_view dictionary;
    std::string_view key;
    std::string_view text;
};

/// Every definition of the runtime, module by module in the package's order.
std::span<const Definition> definitions();

/// The definition `name` of the runtime's module `module`; an internal error where there is
/// none.
std::string_view definition(std::string_view module, std::string_view name);

/// The text `key` of the runtime's dictionary `dictionary`; an internal error where there is
/// none.
std::string_view text(std::string_view dictionary, std::string_view key);

/// Calls `add` with each line of `text`.
template <class Add> void each_line(std::string_view text, Add &&add) {
    for (std::size_t from = 0;;) {
        const std::size_t to = text.find('\n', from);
        add(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
        if (to == std::string_view::npos)
            return;
        from = to + 1;
    }
}

/// The definitions that a script carries, in the package's order: those named `entries`, and
/// every one that a definition it carries reads where the script's facts (their keys,
/// `facts`) hold every fact under which it reads it. A name in `provided`, which the script
/// defines itself, is not carried.
std::vector<const Definition *> carried(std::span<const std::string_view> entries,
                                        std::span<const std::string_view> facts,
                                        std::span<const std::string_view> provided);

/// Adds the lines of the definition `name` of `module` to `out`, at its indent.
void add_definition(LineWriter &out, std::string_view module, std::string_view name);

} // namespace pemrix::runtime
