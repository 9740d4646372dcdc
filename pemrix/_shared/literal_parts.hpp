// A script whose big literals are handed over as values instead of written as text.
//
// A script run in this process (the package's solve) needs its big literals (vectors,
// matrix triplets, the data section's containers) as values; having Python compile their
// text costs more memory than the whole compilation. A back end in hand-over mode writes each
// such line as a marker line, "<name> = " and the number of a slot that holds the value, and
// cuts the script at those lines; the same lines with the literal text in place of the
// marker are the script that text mode writes.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value.hpp"

namespace pemrix::parts {

// One piece of a script in hand-over form: a run of script lines joined by newlines, or
// one literal line `name = <literal>`, whose value is in slot `slot` and whose name is
// `text`.
struct ScriptPart {
    std::string text;
    std::optional<std::size_t> slot;
};

// "<name> = " and the marker of slot number `slot`.
std::string marker_line(std::string_view name, std::size_t slot);
// The slot number of a marker line; nullopt for any other line.
std::optional<std::size_t> slot_of(std::string_view line);
// The lines as parts: each marker line a part of its own, the lines between joined.
std::vector<ScriptPart> cut_parts(const std::vector<std::string> &lines);
// The lines joined into the script text, each marker replaced by the text of its slot's
// literal.
std::string text_with_literals(const std::vector<std::string> &lines,
                               const std::function<std::string(std::size_t)> &literal_text);

// The first steps of a back end's generate_code, for a generator with text_of_parts,
// run_generation and the state that generate_parts keeps: the text made before (or the
// error it raised again), or the text of the parts made before; otherwise the lines
// generated once, and nullptr for the caller to join them.
template <class Generator> const std::string *generate_once(Generator &g) {
    if (g.m_script)
        return &*g.m_script;
    if (g.m_generate_error)
        std::rethrow_exception(g.m_generate_error);
    if (g.m_parts_made) {
        g.m_script = g.text_of_parts();
        return &*g.m_script;
    }
    try {
        g.run_generation();
    } catch (...) {
        g.m_generate_error = std::current_exception();
        throw;
    }
    return nullptr;
}

// A back end's generate_code_parts, for a generator with generate_code, run_generation, the
// line writer `out` and the state m_script, m_generate_error, m_hand_over and m_parts_made:
// the lines generated once in hand-over mode and cut into parts. A generator that has its
// text already (or failed), or that must write text (`text_only`), gives that text as the
// one part (or the same error).
template <class Generator>
std::vector<ScriptPart> generate_parts(Generator &g, bool text_only = false) {
    if (g.m_script || g.m_generate_error || g.m_parts_made || text_only)
        return {ScriptPart{g.generate_code(), std::nullopt}};
    g.m_hand_over = true;
    try {
        g.run_generation();
    } catch (...) {
        g.m_generate_error = std::current_exception();
        throw;
    }
    g.m_parts_made = true;
    return cut_parts(g.out.lines());
}

// The most brackets Python's parser reads nested on one line.
inline constexpr std::size_t kMaxBrackets = 200;
// Whether the literal text of `literal` stays within kMaxBrackets nested brackets.
bool within_bracket_limit(const Value &literal);
// The refusal of a data literal beyond that limit, named by its script variable.
std::string too_deep_message(std::string_view script_var);

// A copy that shares no list or dict with `v`: a slot keeps its value as it was when the
// line was written, whatever later changes the data it came from.
Value deep_copy(const Value &v);
// Whether two values have one literal text: the same kinds at every level, equal numbers
// and texts, dicts with the same entries in the same order. A slot may serve a second line
// of the same literal.
bool identical(const Value &a, const Value &b);

} // namespace pemrix::parts
