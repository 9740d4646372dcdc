// Expressions back to text, structurally and without evaluation, for the comment lines that
// show the reader of a script what the model wrote (range bounds of a variable, the summed
// expression of an objective). Every operation gets its own parentheses, so the text never
// depends on precedence; operators are copied as the model wrote them.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "_shared/guard.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "model/functions.hpp"

namespace pemrix::matrix {

namespace {

// Recursive calls check their argument as the bound method does.
const Value &expect_expr_dict(const Value &v) {
    if (!v.is_dict())
        throw wrong_type("expr", "dict", v);
    return v;
}

// Field access: "base[pos]" when the base's sem_type names a registered tuple type with a
// field of that name, else "base['field']".
std::string field_access_text(const SciPyCSCCodeGenerator &gen, const Value &base_node,
                              const std::string &base_text, const Value &field) {
    if (gen.tuple_types && gen.tuple_types->is_dict() && base_node.is_dict()) {
        Value sem = base_node.get("sem_type");
        if (sem.truthy()) {
            const Value *fields = gen.tuple_types->as_dict().find(sem);
            if (fields) {
                std::int64_t pos = 0;
                for (const Value &rec : fields->items()) {
                    if (rec.at("name") == field)
                        return base_text + "[" + repr_int(pos) + "]";
                    ++pos;
                }
            }
        }
    }
    return base_text + "['" + str(field) + "']";
}

} // namespace

std::string SciPyCSCCodeGenerator::_emit_symbolic_expr(const Value &expr) {
    return _traverse_expression(expr);
}

std::string SciPyCSCCodeGenerator::_traverse_expression(const Value &expr) {
    expect_expr_dict(expr);
    DepthGuard guard(m_depth);
    // A sub-value: a mapping is rendered, a text used as it is, anything else by str().
    auto operand = [this](const Value &v) -> std::string {
        if (v.is_dict())
            return _traverse_expression(v);
        return str(v);
    };
    switch (node_kind(expr)) {
    case NodeKind::Number:
        return str(expr.get("value"));
    case NodeKind::Name: {
        Value v = expr.get("value");
        return v.is_none() ? std::string() : str(v);
    }
    case NodeKind::Binop: {
        std::string left = operand(expr.get("left"));
        return "(" + left + " " + str(expr.get("op")) + " " + operand(expr.get("right")) + ")";
    }
    case NodeKind::Uminus:
        return "-(" + operand(expr.get("value")) + ")";
    case NodeKind::Paren:
        return "(" + operand(expr.get("expression")) + ")";
    case NodeKind::Conditional: {
        std::string cond = operand(expr.get("condition"));
        std::string then = operand(expr.get("then"));
        std::string other = operand(expr.get("else"));
        return "(" + then + " if (" + cond + ") else " + other + ")";
    }
    case NodeKind::IndexedName: {
        std::string text = str(expr.get("name")) + "[";
        Value dims = expr.get("dimensions");
        if (!dims.is_none()) {
            bool first = true;
            for (const Value &d : dims.items()) {
                if (!first)
                    text += ", ";
                first = false;
                text += operand(d);
            }
        }
        return text + "]";
    }
    case NodeKind::FieldAccess: {
        Value base = expr.get("base");
        return field_access_text(*this, base, operand(base), expr.get("field"));
    }
    case NodeKind::NameReferenceIndex:
    case NodeKind::NumberLiteralIndex:
        if (expr.has("value"))
            return str(expr.at("value"));
        if (expr.has("name"))
            return str(expr.at("name"));
        return str(expr);
    case NodeKind::TupleLiteral: {
        std::string text = "(";
        Value elems = expr.get("elements");
        if (!elems.is_none()) {
            bool first = true;
            for (const Value &e : elems.items()) {
                if (!first)
                    text += ", ";
                first = false;
                text += _traverse_expression(e);
            }
        }
        return text + ")";
    }
    case NodeKind::StringLiteral:
        return repr(expr.get("value"));
    case NodeKind::Minl:
    case NodeKind::Maxl: {
        std::string text(model::function_of(expr)->spelling);
        Value args = expr.get("args");
        if (!args.is_none()) {
            bool first = true;
            for (const Value &a : args.items()) {
                if (!first)
                    text += ", ";
                first = false;
                text += _traverse_expression(a);
            }
        }
        return text + ")";
    }
    default:
        return std::string();
    }
}

std::string SciPyCSCCodeGenerator::_emit_python_expr(const Value &expr, const Value &env) {
    auto r = emit_python_result(expr, env);
    return r ? *r : std::string("None");
}

std::optional<std::string> SciPyCSCCodeGenerator::emit_python_result(const Value &expr,
                                                                     const Value &env_in) {
    expect_expr_dict(expr);
    if (!env_in.is_none() && !env_in.is_dict())
        throw TypeError(std::string("env must be dict or None, not ") + kind_name(env_in.kind()));
    DepthGuard guard(m_depth);
    const Value env = env_in.is_none() ? Value::dict() : env_in;
    // A name or index text is passed through; only a text or None may come back.
    auto pass_through = [](const Value &v) -> std::optional<std::string> {
        if (v.is_none())
            return std::nullopt;
        if (v.is_str())
            return v.as_str();
        throw wrong_type("return value", "str", v);
    };
    auto render = [&](std::string_view key) -> std::string {
        auto r = emit_python_result(expect_expr_dict(expr.at(key)), env);
        return r ? *r : std::string("None");
    };
    switch (node_kind(expr)) {
    case NodeKind::Number:
        return str(expr.at("value"));
    case NodeKind::Name:
        return pass_through(expr.at("value"));
    case NodeKind::Binop: {
        std::string left = render("left");
        std::string right = render("right");
        return "(" + left + " " + str(expr.at("op")) + " " + right + ")";
    }
    case NodeKind::Uminus:
        return "-(" + render("value") + ")";
    case NodeKind::Paren:
        return "(" + render("expression") + ")";
    case NodeKind::Conditional: {
        std::string cond = render("condition");
        std::string then = render("then");
        std::string other = render("else");
        return "(" + then + " if (" + cond + ") else " + other + ")";
    }
    case NodeKind::IndexedName: {
        std::string text = str(expr.at("name")) + "[";
        bool first = true;
        for (const Value &d : expr.at("dimensions").items()) {
            if (!first)
                text += ", ";
            first = false;
            auto r = emit_python_result(expect_expr_dict(d), env);
            text += r ? *r : std::string("None");
        }
        return text + "]";
    }
    case NodeKind::FieldAccess: {
        const Value &base = expr.at("base");
        std::string base_text = render("base");
        return field_access_text(*this, base, base_text, expr.at("field"));
    }
    case NodeKind::BooleanLiteral:
        return std::string(expr.get("value").truthy() ? "True" : "False");
    case NodeKind::Minl:
    case NodeKind::Maxl: {
        std::string text(model::function_of(expr)->spelling);
        Value args = expr.has("args") ? expr.at("args") : Value::list();
        std::size_t pos = 0;
        for (const Value &a : args.items()) {
            auto r = emit_python_result(expect_expr_dict(a), env);
            if (!r)
                throw TypeError("sequence item " + repr_int(static_cast<std::int64_t>(pos)) +
                                ": expected str instance, NoneType found");
            if (pos)
                text += ", ";
            text += *r;
            ++pos;
        }
        return text + ")";
    }
    case NodeKind::NameReferenceIndex: {
        const Value &name = expr.at("name");
        const Value *mapped = env.as_dict().find(name);
        return pass_through(mapped ? *mapped : name);
    }
    case NodeKind::NumberLiteralIndex:
        return str(expr.at("value"));
    case NodeKind::StringLiteral:
        return repr(expr.at("value"));
    default:
        return str(expr);
    }
}

namespace {

// The integer text of an integral float, as Python's int(x) prints it, for any magnitude.
std::string integral_float_text(double d) {
    if (std::fabs(d) < 9.0e18)
        return repr_int(static_cast<std::int64_t>(d));
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", d); // exact for an integral double
    return buf;
}

// One index value reduced to a name-safe part (text with blanks as "_", quotes dropped).
std::string varname_scalar_part(const Value &v) {
    if (v.is_bool())
        return v.as_bool() ? "True" : "False";
    if (v.is_int())
        return repr_int(v.as_int());
    if (v.is_float()) {
        double d = v.as_float();
        if (std::isfinite(d) && d == std::floor(d))
            return integral_float_text(d);
        return repr_float(d);
    }
    std::string out;
    for (char ch : str(v)) {
        if (ch == ' ')
            out.push_back('_');
        else if (ch != '\'' && ch != '"')
            out.push_back(ch);
    }
    return out;
}

} // namespace

std::string SciPyCSCCodeGenerator::_format_varname(const Value &base, const Value &indices,
                                                   bool is_tuple_indexed) {
    // Indices may be any sequence: a text gives its characters.
    std::vector<Value> idx;
    if (indices.is_str()) {
        for (char ch : indices.as_str())
            idx.push_back(Value(std::string(1, ch)));
    } else {
        idx = indices.item_vector();
    }
    if (is_tuple_indexed) {
        if (idx.empty())
            throw IndexError(std::string(kind_name(indices.kind())) + " index out of range");
        return str(base) + "[" + repr(idx[0]) + "]";
    }
    std::string parts;
    bool first = true;
    for (const Value &v : idx) {
        if (!first)
            parts += "_";
        first = false;
        if (v.is_tuple()) {
            bool inner_first = true;
            for (const Value &e : v.items()) {
                if (!inner_first)
                    parts += "_";
                inner_first = false;
                parts += varname_scalar_part(e);
            }
        } else {
            parts += varname_scalar_part(v);
        }
    }
    if (!base.is_str())
        throw TypeError(std::string("unsupported operand type(s) for +: '") +
                        kind_name(base.kind()) + "' and 'str'");
    return base.as_str() + "_" + parts;
}

namespace {

// `prefix` + "[" + items joined by ", " + "]", written in one pass.
template <class List, class Write>
std::string list_text(std::string_view prefix, const List &xs, std::size_t width, Write &&write) {
    std::string s;
    s.reserve(prefix.size() + 2 + xs.size() * width);
    s.append(prefix);
    s.push_back('[');
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (i)
            s.append(", ");
        write(s, xs[i]);
    }
    s.push_back(']');
    return s;
}

// The prefix of a list line written at `p`; an empty view may hold no pointer at all, which
// memcpy must not be given.
char *put_prefix(char *p, std::string_view prefix) {
    if (!prefix.empty())
        std::memcpy(p, prefix.data(), prefix.size());
    return p + prefix.size();
}

// Items of a known most length written in place into a buffer of the most they can take,
// which is not filled first; the text then takes only what they took.
template <class T, class Write>
std::string fixed_width_list_text(std::string_view prefix, const std::vector<T> &xs,
                                  std::size_t most, Write &&write) {
    const std::unique_ptr<char[]> buf(new char[prefix.size() + 2 + xs.size() * (most + 2)]);
    char *p = buf.get();
    p = put_prefix(p, prefix);
    *p++ = '[';
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (i) {
            *p++ = ',';
            *p++ = ' ';
        }
        p = write(p, xs[i]);
    }
    *p++ = ']';
    return std::string(buf.get(), static_cast<std::size_t>(p - buf.get()));
}

} // namespace

std::string int_list_text(const std::vector<std::int64_t> &xs, std::string_view prefix) {
    // An item like the one before (a row index once per term of its row, an integrality
    // flag per column) is copied from its text, kept aside.
    std::int64_t last = 0;
    std::size_t last_size = 0; // 0: none kept
    std::array<char, 16> last_text;
    return fixed_width_list_text(prefix, xs, 20, [&](char *p, std::int64_t x) {
        if (x == last && last_size) {
            std::memcpy(p, last_text.data(), last_size);
            return p + last_size;
        }
        char *const end = write_int_text(p, x);
        last = x;
        last_size = static_cast<std::size_t>(end - p);
        if (last_size <= last_text.size())
            std::memcpy(last_text.data(), p, last_size);
        else
            last_size = 0;
        return end;
    });
}

std::string float_list_text(const std::vector<double> &xs, std::string_view prefix) {
    // Model data repeats its numbers (a cost per product in every period): the text of
    // recent values is kept by their bits, so each is spelled out once.
    struct Seen {
        std::uint64_t bits = 0;
        unsigned char size = 0; // 0: empty
        char text[kFloatTextMax];
    };
    std::vector<Seen> seen(xs.size() > 64 ? 256 : 0);
    return fixed_width_list_text(prefix, xs, kFloatTextMax, [&](char *p, double x) {
        if (seen.empty())
            return write_float_literal(p, x);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        // The top bits of a Fibonacci product: values that differ in their sign or
        // exponent only (1.0 and -1.0) land in different slots.
        Seen &e = seen[(bits * 0x9E3779B97F4A7C15ULL) >> 56];
        if (e.size && e.bits == bits) {
            std::memcpy(p, e.text, e.size);
            return p + e.size;
        }
        char *end = write_float_literal(p, x);
        e.bits = bits;
        e.size = static_cast<unsigned char>(end - p);
        std::memcpy(e.text, p, e.size);
        return end;
    });
}

namespace {

// One side of a bound appended to `t`, when it is None, a bool, an int or a float; false
// for any other value, with nothing appended.
bool append_bound_side(std::string &t, const Value &v) {
    switch (v.kind()) {
    case Kind::None:
        t.append("None");
        return true;
    case Kind::Bool:
        t.append(v.as_bool() ? "True" : "False");
        return true;
    case Kind::Int:
    case Kind::Float:
        append_source_literal(t, v);
        return true;
    default:
        return false;
    }
}

} // namespace

std::string names_list_text(const NameList &xs, std::string_view prefix) {
    return list_text(prefix, xs, 12,
                     [](std::string &s, std::string_view n) { append_repr_str(s, n); });
}

std::string bounds_list_text(const std::vector<Bound> &bs, std::string_view prefix) {
    // Columns of one declaration share their pair: a pair like the one before is copied
    // from its text.
    const Bound *last = nullptr;
    std::string last_text;
    std::string s;
    s.reserve(prefix.size() + 2 + bs.size() * 12);
    s.append(prefix);
    s.push_back('[');
    for (std::size_t i = 0; i < bs.size(); ++i) {
        if (i)
            s.append(", ");
        const Bound &b = bs[i];
        if (last && parts::identical(b.lo, last->lo) && parts::identical(b.hi, last->hi)) {
            s.append(last_text);
            continue;
        }
        const std::size_t start = s.size();
        s.push_back('[');
        if (!append_bound_side(s, b.lo) || (s.append(", "), !append_bound_side(s, b.hi))) {
            // a text or a container: the general writer
            s.resize(start);
            s.push_back('[');
            append_source_literal(s, b.lo);
            s.append(", ");
            append_source_literal(s, b.hi);
            s.push_back(']');
            last = nullptr;
            continue;
        }
        s.push_back(']');
        last = &b;
        last_text.assign(s, start, s.size() - start);
    }
    s.push_back(']');
    return s;
}

// ---- vectors past kListLiteralUpTo items: one text that numpy reads ----

namespace {

// A long text written where it stays, its pieces gathered in a few kilobytes that stay in
// the cache and appended a run at a time: an append per item cost more than most items'
// digits. The caller reserves the text's length (or a bound close above it) first, so the
// text is never moved and a buffer of just its size can take the place of one freed before.
class RunWriter {
  public:
    // The room at `at`: two numbers of a bound pair and their separators.
    static constexpr std::size_t kItemMost = 2 * kFloatTextMax + 8;
    explicit RunWriter(std::string &out) : m_out(out) { m_p = m_run.data(); }
    RunWriter(const RunWriter &) = delete;
    RunWriter &operator=(const RunWriter &) = delete;

    // Room for kItemMost chars; `done` says where the item ends. The last run reaches the
    // text by `flush`.
    char *at() { return m_p; }
    void done(char *end) {
        m_p = end;
        if (static_cast<std::size_t>(m_p - m_run.data()) >= kRun)
            flush();
    }
    void put(std::string_view s) {
        if (s.size() > kItemMost) {
            flush();
            m_out.append(s);
            return;
        }
        std::memcpy(m_p, s.data(), s.size());
        done(m_p + s.size());
    }
    void flush() {
        m_out.append(m_run.data(), static_cast<std::size_t>(m_p - m_run.data()));
        m_p = m_run.data();
    }

  private:
    static constexpr std::size_t kRun = 4096;
    std::string &m_out;
    std::array<char, kRun + kItemMost> m_run;
    char *m_p = nullptr;
};

// Whether repr(d) is the digits of a whole number and ".0": zero and the integral doubles
// below 1e16, where the cast is exact.
bool whole_float(double d) {
    return std::fabs(d) < 1e16 && static_cast<double>(static_cast<std::int64_t>(d)) == d;
}

// The length of write_number_text(x), or a bound above it for the doubles that take the
// shortest-digits search.
std::size_t number_text_most(double x) {
    if (whole_float(x))
        return repr_int_size(static_cast<std::int64_t>(x)) + (x == 0.0 && std::signbit(x) ? 3 : 2);
    return kFloatTextMax;
}

// A float as numpy reads it from text: repr, and inf, -inf, nan for the values without one.
char *write_number_text(char *p, double x) {
    if (std::isfinite(x))
        return write_float_literal(p, x);
    const std::string_view t = std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf";
    std::memcpy(p, t.data(), t.size());
    return p + t.size();
}

// write_number_text that writes a double needing the shortest-digits search once in a row:
// a column's bounds or a row's coefficients repeat one value many times over.
class NumberWriter {
  public:
    char *operator()(char *p, double x) {
        if (whole_float(x))
            return write_float_literal(p, x);
        if (m_size && std::memcmp(&x, &m_last, sizeof x) == 0) {
            std::memcpy(p, m_text.data(), m_size);
            return p + m_size;
        }
        char *end = write_number_text(p, x);
        m_last = x;
        m_size = static_cast<std::size_t>(end - p);
        std::memcpy(m_text.data(), p, m_size);
        return end;
    }

  private:
    double m_last = 0.0;
    std::size_t m_size = 0;
    std::array<char, kFloatTextMax> m_text{};
};

constexpr std::string_view kFromHead = "np.fromstring('";
constexpr std::string_view kFromMid = "', dtype=";
constexpr std::string_view kFromSep = ", sep=' ')";

// The length of numbers_text's text around `chars` characters of items and separators.
std::size_t numbers_frame_size(std::string_view prefix, std::string_view dtype,
                               std::string_view tail, std::size_t chars) {
    return prefix.size() + kFromHead.size() + chars + kFromMid.size() + dtype.size() +
           kFromSep.size() + tail.size();
}

// "<prefix>np.fromstring('<items joined by spaces>', dtype=<dtype>, sep=' ')<tail>", in a
// text of `room` chars reserved; `write(p, i)` writes item i at p (at most
// RunWriter::kItemMost - 1 chars) and returns its end. The items are numbers only, which a
// quoted text holds as they are.
template <class Write>
std::string numbers_text(std::string_view prefix, std::string_view dtype, std::string_view tail,
                         std::size_t count, std::size_t room, Write &&write) {
    std::string s;
    s.reserve(room);
    s.append(prefix).append(kFromHead);
    RunWriter run(s);
    for (std::size_t i = 0; i < count; ++i) {
        char *p = run.at();
        if (i)
            *p++ = ' ';
        run.done(write(p, i));
    }
    run.flush();
    for (std::string_view part : {kFromMid, dtype, kFromSep, tail})
        s.append(part);
    return s;
}

} // namespace

std::optional<double> bound_number(const Value &v) {
    if (v.is_none())
        return std::nan("");
    if (v.is_number())
        return v.to_double();
    return std::nullopt;
}

std::string float_vector_text(const std::vector<double> &xs, std::string_view prefix,
                              bool as_list) {
    if (xs.size() <= kListLiteralUpTo)
        return float_list_text(xs, prefix);
    const std::string_view dtype = "float", tail = as_list ? ".tolist()" : "";
    std::size_t chars = xs.size() - 1;
    for (double x : xs)
        chars += number_text_most(x);
    NumberWriter write;
    return numbers_text(prefix, dtype, tail, xs.size(),
                        numbers_frame_size(prefix, dtype, tail, chars),
                        [&](char *p, std::size_t i) { return write(p, xs[i]); });
}

std::string int_vector_text(const std::vector<std::int64_t> &xs, std::string_view prefix,
                            bool indices) {
    if (xs.size() <= kListLiteralUpTo)
        return int_list_text(xs, prefix);
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    bool narrow = indices;
    std::size_t chars = xs.size() - 1;
    for (std::int64_t x : xs) {
        narrow = narrow && x >= 0 && x <= most;
        chars += repr_int_size(x);
    }
    const std::string_view dtype = narrow ? "np.int32" : "np.int64";
    return numbers_text(prefix, dtype, "", xs.size(), numbers_frame_size(prefix, dtype, "", chars),
                        [&](char *p, std::size_t i) { return write_int_text(p, xs[i]); });
}

namespace {

// Whether repr writes `s` between its quotes as it is, but for the single quotes a text in
// double quotes holds as they are: printable ASCII without a backslash or a double quote.
// The names of a large model are megabytes: each block is tested without a branch per
// character, which the compiler turns into wide compares.
bool written_as_is(std::string_view s) {
    constexpr std::size_t kBlock = 256;
    for (std::size_t at = 0; at < s.size(); at += kBlock) {
        const std::size_t end = std::min(s.size(), at + kBlock);
        unsigned bad = 0;
        for (std::size_t i = at; i < end; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            bad |= static_cast<unsigned>(c < ' ') | static_cast<unsigned>(c > '~') |
                   static_cast<unsigned>(c == '\\') | static_cast<unsigned>(c == '"');
        }
        if (bad)
            return false;
    }
    return true;
}

} // namespace

std::string names_vector_text(const NameList &xs, std::string_view prefix) {
    if (xs.size() <= kListLiteralUpTo)
        return names_list_text(xs, prefix);
    // What the text needs, read off the names' characters, which lie one after another: a
    // line end in some name (then a list, not one text split at them), whether every name is
    // written as it is inside quotes, a single quote in some name (as in `f[('a', 1)]`).
    const std::string_view chars = xs.text();
    const bool as_is = written_as_is(chars); // and then without a line end
    const bool line_end = !as_is && chars.find('\n') != std::string_view::npos;
    const bool single = chars.find('\'') != std::string_view::npos;
    const std::size_t total = chars.size() + xs.size();
    // The names as one text split at its line ends, where no name holds one.
    if (line_end)
        return names_list_text(xs, prefix);
    constexpr std::string_view split = ".split('\\n')";
    if (as_is) {
        // The repr of the joined text written name by name, without making that text: in
        // double quotes where a name holds a single one (`f[('a', 1)]`), as repr chooses,
        // each line end as \n.
        const char quote = single ? '"' : '\'';
        std::string s;
        s.reserve(prefix.size() + 1 + chars.size() + 2 * (xs.size() - 1) + 1 + split.size());
        s.append(prefix).push_back(quote);
        RunWriter run(s);
        const std::vector<std::size_t> &ends = xs.ends();
        for (std::size_t i = 0, begin = 0; i < ends.size(); begin = ends[i++]) {
            if (i)
                run.put("\\n");
            run.put(chars.substr(begin, ends[i] - begin));
        }
        run.flush();
        s.push_back(quote);
        s.append(split);
        return s;
    }
    std::string joined;
    joined.reserve(total);
    for (const std::string_view n : xs) {
        if (!joined.empty())
            joined.push_back('\n');
        joined.append(n);
    }
    std::string s(prefix);
    append_repr_str(s, joined);
    s.append(split);
    return s;
}

std::string bounds_vector_text(const std::vector<Bound> &bs, std::string_view prefix) {
    if (bs.size() <= kListLiteralUpTo)
        return bounds_list_text(bs, prefix);
    std::size_t chars = 2 * bs.size() - 1;
    for (const Bound &b : bs) {
        for (const Value *v : {&b.lo, &b.hi}) {
            const std::optional<double> side = bound_number(*v);
            if (!side)
                return bounds_list_text(bs, prefix); // a text or a container: linprog judges it
            chars += number_text_most(*side);
        }
    }
    // One item per column: its two sides, checked above.
    static_assert(2 * kFloatTextMax + 2 <= RunWriter::kItemMost);
    const std::string_view dtype = "float", tail = ".reshape(-1, 2)";
    NumberWriter write;
    return numbers_text(prefix, dtype, tail, bs.size(),
                        numbers_frame_size(prefix, dtype, tail, chars),
                        [&](char *p, std::size_t i) {
                            p = write(p, *bound_number(bs[i].lo));
                            *p++ = ' ';
                            return write(p, *bound_number(bs[i].hi));
                        });
}

} // namespace pemrix::matrix
