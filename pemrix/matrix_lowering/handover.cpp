// The script's big literals, written as text or handed over as values.
//
// A script run in this process (the package's solve) needs c, the matrix triplets, the
// right-hand sides, the column vectors and the data section's containers as values; having
// Python compile their text costs more than the whole compilation. In hand-over mode each
// such line is a marker line naming a slot that holds a copy of the value, and
// generate_code_parts cuts the script at those lines. Text mode writes the same lines with
// the literal spelled out, through the same list writers, so the two forms agree line for
// line.
#include <charconv>

#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

namespace {

// Starts the slot number of a marker line. Never part of an ordinary line: texts are
// written through repr and comments through comment_text, both of which escape NUL.
constexpr char kSlotMark = '\0';

std::string_view variable_of(std::string_view prefix) {
    constexpr std::string_view assign = " = ";
    if (prefix.size() >= assign.size() && prefix.substr(prefix.size() - assign.size()) == assign)
        prefix.remove_suffix(assign.size());
    return prefix;
}

std::optional<std::size_t> slot_of(const std::string &line) {
    const std::size_t at = line.find(kSlotMark);
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t slot = 0;
    const char *first = line.data() + at + 1;
    const char *last = line.data() + line.size();
    auto [end, ec] = std::from_chars(first, last, slot);
    if (ec != std::errc() || end != last)
        throw PEMRIX_INTERNAL("malformed literal marker line");
    return slot;
}

// Lists and dicts are shared handles: the slot keeps its own copy, so a later change of the
// data cannot reach a line that was written before it.
Value deep_copy(const Value &v) {
    switch (v.kind()) {
    case Kind::List: {
        std::vector<Value> items;
        items.reserve(v.items().size());
        for (const Value &x : v.items())
            items.push_back(deep_copy(x));
        return Value::list(std::move(items));
    }
    case Kind::Tuple: {
        std::vector<Value> items;
        items.reserve(v.items().size());
        for (const Value &x : v.items())
            items.push_back(deep_copy(x));
        return Value::tuple(std::move(items));
    }
    case Kind::Dict: {
        Value out = Value::dict();
        v.as_dict().for_each(
            [&](const Value &k, const Value &x) { out.as_dict().set(k, deep_copy(x)); });
        return out;
    }
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
    case Kind::Str:
        return v;
    }
    throw PEMRIX_INTERNAL("unknown value kind");
}

} // namespace

std::string SciPyCSCCodeGenerator::literal_text(const LiteralSlot &slot) {
    switch (slot.form) {
    case LiteralSlot::Form::Floats:
    case LiteralSlot::Form::FloatList:
        return float_list_text(*slot.floats);
    case LiteralSlot::Form::Ints:
        return int_list_text(*slot.ints);
    case LiteralSlot::Form::Names:
        return names_list_text(slot.names);
    case LiteralSlot::Form::Bounds:
        return bounds_list_text(slot.bounds);
    case LiteralSlot::Form::Data:
        return source_literal(slot.data);
    }
    throw PEMRIX_INTERNAL("unknown literal form");
}

namespace {

// "<variable> = " and the marker of the slot that now holds the value.
std::string marker_line(std::vector<LiteralSlot> &slots, LiteralSlot slot) {
    std::string line = slot.name + " = ";
    line.push_back(kSlotMark);
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, slots.size());
    if (ec != std::errc())
        throw PEMRIX_INTERNAL("slot number not written");
    line.append(digits, end);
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
        return float_list_text(xs, prefix);
    LiteralSlot s;
    s.form = as_list ? LiteralSlot::Form::FloatList : LiteralSlot::Form::Floats;
    s.name = std::string(variable_of(prefix));
    s.floats = std::make_shared<const std::vector<double>>(xs);
    return marker_line(m_slots, std::move(s));
}

std::string SciPyCSCCodeGenerator::int_vector_line(std::string_view prefix,
                                                   const std::vector<std::int64_t> &xs) {
    if (!handing_over())
        return int_list_text(xs, prefix);
    LiteralSlot s;
    s.form = LiteralSlot::Form::Ints;
    s.name = std::string(variable_of(prefix));
    s.ints = std::make_shared<const std::vector<std::int64_t>>(xs);
    return marker_line(m_slots, std::move(s));
}

std::string SciPyCSCCodeGenerator::names_line(const std::vector<std::string> &xs) {
    if (!handing_over())
        return names_list_text(xs, kVarNamesPrefix);
    LiteralSlot s;
    s.form = LiteralSlot::Form::Names;
    s.name = std::string(variable_of(kVarNamesPrefix));
    s.names = xs;
    return marker_line(m_slots, std::move(s));
}

std::string SciPyCSCCodeGenerator::bounds_line(const std::vector<Bound> &bs) {
    if (!handing_over())
        return bounds_list_text(bs, kBoundsPrefix);
    LiteralSlot s;
    s.form = LiteralSlot::Form::Bounds;
    s.name = std::string(variable_of(kBoundsPrefix));
    s.bounds = bs;
    return marker_line(m_slots, std::move(s));
}

// Containers only: a number or a text costs no more as text than as a value.
std::string SciPyCSCCodeGenerator::data_line(const std::string &script_var, const Value &v) {
    if (!handing_over() || !(v.is_list() || v.is_dict() || v.is_tuple()))
        return script_var + " = " + source_literal(v);
    LiteralSlot s;
    s.form = LiteralSlot::Form::Data;
    s.name = script_var;
    s.data = deep_copy(v);
    return marker_line(m_slots, std::move(s));
}

void SciPyCSCCodeGenerator::release_literal_line(const std::string &line) {
    if (auto slot = slot_of(line))
        m_slots.at(*slot) = LiteralSlot{};
}

std::vector<ScriptPart> SciPyCSCCodeGenerator::generate_code_parts() {
    // The text exists already (or failed): it is the one part (or the same error).
    if (m_script || m_generate_error || m_parts_made)
        return {ScriptPart{generate_code(), std::nullopt}};
    m_hand_over = true;
    try {
        run_generation();
    } catch (...) {
        m_generate_error = std::current_exception();
        throw;
    }
    m_parts_made = true;

    std::vector<ScriptPart> parts;
    std::vector<std::string> run;
    auto flush = [&] {
        if (!run.empty())
            parts.push_back(ScriptPart{LineWriter::join_lines(run), std::nullopt});
        run.clear();
    };
    for (const std::string &line : out.lines()) {
        if (auto slot = slot_of(line)) {
            flush();
            parts.push_back(ScriptPart{line.substr(0, line.find(kSlotMark)), slot});
        } else {
            run.push_back(line);
        }
    }
    flush();
    return parts;
}

// generate_code after generate_code_parts: the marker lines written out.
std::string SciPyCSCCodeGenerator::text_of_parts() const {
    std::vector<std::string> lines;
    lines.reserve(out.lines().size());
    for (const std::string &line : out.lines()) {
        if (auto slot = slot_of(line))
            lines.push_back(line.substr(0, line.find(kSlotMark)) + literal_text(m_slots.at(*slot)));
        else
            lines.push_back(line);
    }
    return LineWriter::join_lines(lines);
}

} // namespace pemrix::matrix
