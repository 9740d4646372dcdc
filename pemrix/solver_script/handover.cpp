// The data's container literals of the script, written as text or handed over as values.
//
// The package's solve runs the script in this process: there the sets, records and mappings
// of the data come over as values (literal_parts.hpp) rather than as text that Python would
// compile again, at about 150 bytes of the compiler's memory per byte of literal text. Text
// mode writes the same lines with the literal spelled out by source_literal, so the two forms
// agree line for line.
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

// Whether `v` may stand as its own slot's value: a list that no other handle holds, so that
// nothing can change it later, whose items are immutable all through (no list or dict inside).
bool given_over(const Value &v) {
    if (!v.is_list() || v.list_ptr().use_count() != 1)
        return false;
    const auto immutable = [](const Value &x, const auto &self) -> bool {
        if (x.is_list() || x.is_dict())
            return false;
        if (!x.is_tuple())
            return true;
        for (const Value &y : x.items())
            if (!self(y, self))
                return false;
        return true;
    };
    for (const Value &x : v.items())
        if (!immutable(x, immutable))
            return false;
    return true;
}

} // namespace

std::optional<std::size_t> GurobiCodeGenerator::add_literal_line(std::string_view script_var,
                                                                 Value v) {
    const bool container = v.is_list() || v.is_tuple() || v.is_dict();
    const bool deferred = !handing_over() && container && defers_literal(v);
    // A literal too deep for Python's parser is refused in both forms, as the sparse back
    // end refuses it; a number or a text costs no more as text than as a value.
    if (!deferred && (!handing_over() || !container)) {
        if (!parts::within_bracket_limit(v))
            throw SemanticError(parts::too_deep_message(script_var));
        _add_code_line(std::string(script_var) + " = " + source_literal(v));
        return std::nullopt;
    }
    // The data section writes a set again (before and after its data lines, then among the
    // declarations): the same literal serves every line of it in a row. Its depth was judged
    // when its slot was made.
    const std::string name(script_var);
    auto last = m_literal_of.find(name);
    if (last != m_literal_of.end() && parts::identical(m_literals[last->second], v)) {
        _add_code_line(parts::marker_line(name, last->second));
        return last->second;
    }
    if (!parts::within_bracket_limit(v))
        throw SemanticError(parts::too_deep_message(script_var));
    const std::size_t slot = m_literals.size();
    _add_code_line(parts::marker_line(name, slot));
    m_literals.push_back(given_over(v) ? std::move(v) : parts::deep_copy(v));
    m_literal_of[name] = slot;
    if (deferred) {
        if (!m_texts)
            m_texts = std::make_unique<LiteralTexts>(m_text_workers);
        // Text mode makes a slot only here, so the slots and the texts are numbered alike.
        if (m_texts->add(m_literals.back()) != slot)
            throw PEMRIX_INTERNAL("literal text out of step with its slot");
    }
    return slot;
}

bool GurobiCodeGenerator::repeat_literal_line(std::string_view script_var, std::size_t slot) {
    const std::string name(script_var);
    const auto last = m_literal_of.find(name);
    if (last == m_literal_of.end() || last->second != slot)
        return false;
    _add_code_line(parts::marker_line(name, slot));
    return true;
}

namespace {

// Items from which a literal's text is made apart from its line: below it, the copy and the
// marker cost more than the text.
constexpr std::size_t kDeferredItems = 4096;

} // namespace

bool GurobiCodeGenerator::defers_literal(const Value &v) const {
    if (m_hand_over || out.indent() != 0)
        return false;
    for (std::size_t m = 0; m < kMethodCount; ++m)
        if (overridden(static_cast<Method>(m)))
            return false;
    const std::size_t items = v.is_dict() ? v.as_dict().size() : v.items().size();
    return items >= kDeferredItems;
}

void GurobiCodeGenerator::each_line_piece(
    const std::string &line, const std::function<void(std::string_view)> &piece) const {
    const std::optional<std::size_t> slot = m_texts ? parts::slot_of(line) : std::nullopt;
    if (!slot) {
        piece(line);
        return;
    }
    piece(std::string_view(line).substr(0, line.find('\0')));
    m_texts->each_piece(*slot, piece);
}

std::string GurobiCodeGenerator::joined_lines() const {
    const std::vector<std::string> &lines = out.lines();
    if (!m_texts)
        return LineWriter::join_lines(lines);
    std::size_t size = 0;
    for (const std::string &line : lines)
        each_line_piece(line, [&](std::string_view p) { size += p.size(); });
    std::string text;
    text.reserve(size + lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text.push_back('\n');
        each_line_piece(lines[i], [&](std::string_view p) { text.append(p); });
    }
    return text;
}

void GurobiCodeGenerator::literal_lines() {
    if (!m_texts)
        return;
    for (std::string &line : out.lines()) {
        if (!parts::slot_of(line))
            continue;
        std::string text;
        each_line_piece(line, [&](std::string_view p) { text.append(p); });
        line = std::move(text);
    }
}

std::vector<parts::ScriptPart> GurobiCodeGenerator::generate_code_parts() {
    // A subclass's method may read or write the line buffer, which must then hold the text
    // it would hold in text mode.
    bool taken_over = false;
    for (std::size_t m = 0; m < kMethodCount; ++m)
        taken_over = taken_over || overridden(static_cast<Method>(m));
    return parts::generate_parts(*this, taken_over);
}

std::string GurobiCodeGenerator::text_of_parts() const {
    return parts::text_with_literals(
        out.lines(), [&](std::size_t slot) { return source_literal(m_literals.at(slot)); });
}

} // namespace pemrix::script
