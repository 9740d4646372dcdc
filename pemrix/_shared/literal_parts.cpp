#include "literal_parts.hpp"

#include <charconv>
#include <cmath>

#include "errors.hpp"
#include "line_writer.hpp"

namespace pemrix::parts {

namespace {

// Starts the slot number of a marker line. Never part of an ordinary line: texts are
// written through repr and comments through comment_text, both of which escape NUL.
constexpr char kSlotMark = '\0';
constexpr std::string_view kAssign = " = ";

// Whether a list or dict sits anywhere inside the tuple `v`.
bool holds_container(const Value &v) {
    for (const Value &x : v.items())
        if (x.is_list() || x.is_dict() || (x.is_tuple() && holds_container(x)))
            return true;
    return false;
}

} // namespace

std::string marker_line(std::string_view name, std::size_t slot) {
    std::string line(name);
    line += kAssign;
    line.push_back(kSlotMark);
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, slot);
    if (ec != std::errc())
        throw PEMRIX_INTERNAL("slot number not written");
    line.append(digits, end);
    return line;
}

std::optional<std::size_t> slot_of(std::string_view line) {
    const std::size_t at = line.find(kSlotMark);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t slot = 0;
    const char *first = line.data() + at + 1;
    const char *last = line.data() + line.size();
    auto [end, ec] = std::from_chars(first, last, slot);
    if (ec != std::errc() || end != last)
        throw PEMRIX_INTERNAL("malformed literal marker line");
    return slot;
}

std::vector<ScriptPart> cut_parts(const std::vector<std::string> &lines) {
    std::vector<ScriptPart> parts;
    std::vector<std::string> run;
    auto flush = [&] {
        if (!run.empty())
            parts.push_back(ScriptPart{LineWriter::join_lines(run), std::nullopt});
        run.clear();
    };
    for (const std::string &line : lines) {
        if (auto slot = slot_of(line)) {
            flush();
            std::string_view head(line.data(), line.find(kSlotMark));
            head.remove_suffix(kAssign.size());
            parts.push_back(ScriptPart{std::string(head), slot});
        } else {
            run.push_back(line);
        }
    }
    flush();
    return parts;
}

std::string text_with_literals(const std::vector<std::string> &lines,
                               const std::function<std::string(std::size_t)> &literal_text) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const std::string &line : lines) {
        if (auto slot = slot_of(line))
            out.push_back(line.substr(0, line.find(kSlotMark)) + literal_text(*slot));
        else
            out.push_back(line);
    }
    return LineWriter::join_lines(out);
}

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
        // A tuple is immutable: shared as it is unless a list or dict sits inside.
        if (!holds_container(v))
            return v;
        std::vector<Value> items;
        items.reserve(v.items().size());
        for (const Value &x : v.items())
            items.push_back(deep_copy(x));
        return Value::tuple(std::move(items));
    }
    case Kind::Dict: {
        Value out = Value::dict();
        out.as_dict().reserve(v.as_dict().size());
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

bool identical(const Value &a, const Value &b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Kind::None:
        return true;
    case Kind::Bool:
        return a.as_bool() == b.as_bool();
    case Kind::Int:
        return a.as_int() == b.as_int();
    case Kind::Float: {
        // 0.0 and -0.0 are written apart; every nan is written alike.
        const double x = a.as_float(), y = b.as_float();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case Kind::Str:
        return a.as_str() == b.as_str();
    case Kind::Tuple:
    case Kind::List: {
        const ItemSpan xs = a.items(), ys = b.items();
        if (xs.size() != ys.size())
            return false;
        if (xs.data() == ys.data()) // the same list or tuple
            return true;
        for (std::size_t i = 0; i < xs.size(); ++i)
            if (!identical(xs[i], ys[i]))
                return false;
        return true;
    }
    case Kind::Dict: {
        const std::vector<Dict::Entry> xs = a.as_dict().entries(), ys = b.as_dict().entries();
        if (xs.size() != ys.size())
            return false;
        for (std::size_t i = 0; i < xs.size(); ++i)
            if (!identical(xs[i].first, ys[i].first) || !identical(xs[i].second, ys[i].second))
                return false;
        return true;
    }
    }
    throw PEMRIX_INTERNAL("unknown value kind");
}

namespace {

// Whether the bracket depth of the value's source text, nested `depth` deep already, stays
// within the limit: one level per list, tuple or dict, and one for the call in
// float('inf') or float('nan'). Stops descending as soon as the limit is crossed.
bool literal_within(const Value &v, std::size_t depth) {
    switch (v.kind()) {
    case Kind::List:
    case Kind::Tuple:
        if (depth + 1 > kMaxBrackets)
            return false;
        // Numbers and texts (most items of a table's records) are within where they stand.
        for (const Value &x : v.items())
            if (!x.is_int() && !x.is_str() && !literal_within(x, depth + 1))
                return false;
        return true;
    case Kind::Dict: {
        if (depth + 1 > kMaxBrackets)
            return false;
        bool within = true;
        v.as_dict().for_each([&](const Value &k, const Value &x) {
            within = within && literal_within(k, depth + 1) && literal_within(x, depth + 1);
        });
        return within;
    }
    case Kind::Float:
        return std::isfinite(v.as_float()) || depth + 1 <= kMaxBrackets;
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Str:
        return true;
    }
    return false;
}

} // namespace

bool within_bracket_limit(const Value &literal) { return literal_within(literal, 0); }

std::string too_deep_message(std::string_view script_var) {
    const std::string most = std::to_string(kMaxBrackets);
    return "The data of '" + std::string(script_var) + "' is nested more than " + most +
           " brackets deep, more than a line of the script can hold. Hint: Python reads at "
           "most " +
           most + " nested brackets on a line; give the data fewer levels of nested tuples.";
}

} // namespace pemrix::parts
