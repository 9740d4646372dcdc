// The data's container literals of the script, written as text or handed over as values.
//
// The package's solve runs the script in this process: there the sets, records and mappings
// of the data come over as values (literal_parts.hpp) rather than as text that Python would
// compile again, at about 150 bytes of the compiler's memory per byte of literal text. Text
// mode writes the same lines with the literal spelled out by source_literal, so the two forms
// agree line for line.
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

void GurobiCodeGenerator::add_literal_line(std::string_view script_var, const Value &v) {
    // A literal too deep for Python's parser is refused in both forms, as the sparse back
    // end refuses it; a number or a text costs no more as text than as a value.
    if (!parts::within_bracket_limit(v))
        throw SemanticError(parts::too_deep_message(script_var));
    if (!handing_over() || !(v.is_list() || v.is_tuple() || v.is_dict())) {
        _add_code_line(std::string(script_var) + " = " + source_literal(v));
        return;
    }
    // The data section writes a set again (before and after its data lines, then among the
    // declarations): the same literal serves every line of it in a row.
    const std::string name(script_var);
    auto last = m_literal_of.find(name);
    if (last != m_literal_of.end() && parts::identical(m_literals[last->second], v)) {
        _add_code_line(parts::marker_line(name, last->second));
        return;
    }
    const std::size_t slot = m_literals.size();
    _add_code_line(parts::marker_line(name, slot));
    m_literals.push_back(parts::deep_copy(v));
    m_literal_of[name] = slot;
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
