// The script's big literals, written as text or handed over as values.
//
// A script run in this process (the package's solve) needs c, the matrix triplets, the
// right-hand sides, the column vectors and the data section's containers as values; having
// Python compile their text costs more than the whole compilation. In hand-over mode each
// such line is a marker line naming a slot that holds a copy of the value (literal_parts.hpp),
// and generate_code_parts cuts the script at those lines. Text mode writes the same lines
// with the literal spelled out, through the same list writers, so the two forms agree line
// for line.
#include <algorithm>
#include <limits>

#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

namespace {

std::string_view variable_of(std::string_view prefix) {
    constexpr std::string_view assign = " = ";
    if (prefix.size() >= assign.size() && prefix.substr(prefix.size() - assign.size()) == assign)
        prefix.remove_suffix(assign.size());
    return prefix;
}

} // namespace

std::string SciPyCSCCodeGenerator::literal_text(const LiteralSlot &slot) {
    switch (slot.form) {
    case LiteralSlot::Form::Floats:
    case LiteralSlot::Form::FloatList:
        return float_vector_text(*slot.floats, {}, slot.form == LiteralSlot::Form::FloatList);
    case LiteralSlot::Form::Ints:
        return int_vector_text(*slot.ints, {}, false);
    case LiteralSlot::Form::Indices:
        return int_vector_text(
            std::vector<std::int64_t>(slot.indices->begin(), slot.indices->end()), {}, true);
    case LiteralSlot::Form::Names:
        return names_vector_text(slot.names, {});
    case LiteralSlot::Form::Bounds:
        return bounds_vector_text(slot.bounds, {});
    case LiteralSlot::Form::Data:
        return source_literal(slot.data);
    }
    throw PEMRIX_INTERNAL("unknown literal form");
}

namespace {

// "<variable> = " and the marker of the slot that now holds the value.
std::string marker_line(std::vector<LiteralSlot> &slots, LiteralSlot slot) {
    std::string line = parts::marker_line(slot.name, slots.size());
    slots.push_back(std::move(slot));
    return line;
}

} // namespace

// Only lines at the top level are cut out: a part boundary inside a block would split a
// statement, so a literal inside a block stays text. Text mode writes the literal exactly
// as before hand-over existed.
bool SciPyCSCCodeGenerator::handing_over() const { return m_hand_over && out.indent() == 0; }

std::string SciPyCSCCodeGenerator::float_vector_line(std::string_view prefix,
                                                     const std::vector<double> &xs, bool as_list) {
    if (!handing_over())
        return float_vector_text(xs, prefix, as_list);
    LiteralSlot s;
    s.form = as_list ? LiteralSlot::Form::FloatList : LiteralSlot::Form::Floats;
    s.name = std::string(variable_of(prefix));
    s.floats = std::make_shared<const std::vector<double>>(xs);
    return marker_line(m_slots, std::move(s));
}

std::string SciPyCSCCodeGenerator::int_vector_line(std::string_view prefix,
                                                   const std::vector<std::int64_t> &xs) {
    if (!handing_over())
        return int_vector_text(xs, prefix, false);
    LiteralSlot s;
    s.form = LiteralSlot::Form::Ints;
    s.name = std::string(variable_of(prefix));
    s.ints = std::make_shared<const std::vector<std::int64_t>>(xs);
    return marker_line(m_slots, std::move(s));
}

std::string SciPyCSCCodeGenerator::index_vector_line(std::string_view prefix,
                                                     const std::vector<std::int64_t> &xs) {
    if (!handing_over())
        return int_vector_text(xs, prefix, true);
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    const bool narrow =
        std::all_of(xs.begin(), xs.end(), [](std::int64_t x) { return x >= 0 && x <= most; });
    if (!narrow)
        return int_vector_line(prefix, xs);
    LiteralSlot s;
    s.form = LiteralSlot::Form::Indices;
    s.name = std::string(variable_of(prefix));
    auto narrowed = std::make_shared<std::vector<std::int32_t>>();
    narrowed->reserve(xs.size());
    for (std::int64_t x : xs)
        narrowed->push_back(static_cast<std::int32_t>(x));
    s.indices = std::move(narrowed);
    return marker_line(m_slots, std::move(s));
}

std::string SciPyCSCCodeGenerator::names_line(const NameList &xs) {
    if (!handing_over())
        return names_vector_text(xs, kVarNamesPrefix);
    LiteralSlot s;
    s.form = LiteralSlot::Form::Names;
    s.name = std::string(variable_of(kVarNamesPrefix));
    s.names = xs;
    return marker_line(m_slots, std::move(s));
}

std::string SciPyCSCCodeGenerator::bounds_line(const std::vector<Bound> &bs) {
    if (!handing_over())
        return bounds_vector_text(bs, kBoundsPrefix);
    LiteralSlot s;
    s.form = LiteralSlot::Form::Bounds;
    s.name = std::string(variable_of(kBoundsPrefix));
    s.bounds = bs;
    return marker_line(m_slots, std::move(s));
}

namespace {

// About the length of a long list's literal, from the text of items spread over it (an
// eighth over, as room left unused at the end is never touched); none for anything else.
std::size_t literal_size_guess(const Value &v) {
    constexpr std::size_t kSample = 64;
    if (!v.is_list() || v.items().size() <= kSample)
        return 0;
    const ItemSpan items = v.items();
    std::string sample;
    for (std::size_t k = 0; k < kSample; ++k)
        append_source_literal(sample, items[k * items.size() / kSample]);
    const std::size_t each = sample.size() / kSample + 2; // and ", "
    return 2 + items.size() * (each + each / 8);
}

} // namespace

// Containers only: a number or a text costs no more as text than as a value. A literal
// deeper than Python's parser reads is refused in both forms: the script's text must run
// as written.
std::string SciPyCSCCodeGenerator::data_line(const std::string &script_var, const Value &v) {
    if (!parts::within_bracket_limit(v))
        throw SemanticError(parts::too_deep_message(script_var));
    if (!handing_over() || !(v.is_list() || v.is_dict() || v.is_tuple())) {
        // Written once, into a buffer sized from a sample of its items: half a million
        // records are megabytes of text, which grown by doubling and then copied behind its
        // name would be touched three times over.
        std::string line;
        line.reserve(script_var.size() + 3 + literal_size_guess(v));
        line.append(script_var).append(" = ");
        append_source_literal(line, v);
        return line;
    }
    LiteralSlot s;
    s.form = LiteralSlot::Form::Data;
    s.name = script_var;
    s.data = parts::deep_copy(v);
    return marker_line(m_slots, std::move(s));
}

void SciPyCSCCodeGenerator::release_literal_line(const std::string &line) {
    if (auto slot = parts::slot_of(line))
        m_slots.at(*slot) = LiteralSlot{};
}

std::vector<ScriptPart> SciPyCSCCodeGenerator::generate_code_parts() {
    // Lines made for a file are one script already: its text is the one part.
    return parts::generate_parts(*this, m_lines_unjoined);
}

// generate_code after generate_code_parts: the marker lines written out.
std::string SciPyCSCCodeGenerator::text_of_parts() const {
    return parts::text_with_literals(
        out.lines(), [&](std::size_t slot) { return literal_text(m_slots.at(slot)); });
}

} // namespace pemrix::matrix
