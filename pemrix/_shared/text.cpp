#include "text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "errors.hpp"
#include "runtime_text.hpp"

namespace pemrix {

namespace {

bool default_printable(char32_t c) {
    if (c >= 0x80 && c <= 0xa0)
        return false; // C1 controls and no-break space
    if (c == 0xad)
        return false; // soft hyphen
    if (c >= 0x2000 && c <= 0x200f)
        return false;
    if (c >= 0x2028 && c <= 0x202f)
        return false;
    if (c >= 0x205f && c <= 0x206f)
        return false;
    if (c == 0x3000 || c == 0xfeff)
        return false;
    if (c >= 0xd800 && c <= 0xf8ff)
        return false; // surrogates, private use
    if (c >= 0xfff9 && c <= 0xfffb)
        return false;
    if ((c & 0xfffe) == 0xfffe)
        return false;
    if (c >= 0xf0000)
        return false;
    return true;
}

PrintableFn g_printable = nullptr; // set once at module import, read-only afterwards

const char kHex[] = "0123456789abcdef";

void hex_escape(std::string &out, char32_t c, int digits, char tag) {
    out.push_back('\\');
    out.push_back(tag);
    for (int i = digits - 1; i >= 0; --i)
        out.push_back(kHex[(c >> (4 * i)) & 0xf]);
}

// Decodes one UTF-8 sequence; invalid bytes decode as themselves (U+DC80.. style is not
// needed: text reaching here came from Python str objects and is valid UTF-8).
char32_t decode_utf8(std::string_view s, std::size_t &i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) -> char32_t {
        if (i + k >= s.size())
            return 0;
        return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3f);
    };
    if (b0 < 0x80) {
        i += 1;
        return b0;
    }
    if ((b0 >> 5) == 0x6 && i + 1 < s.size()) {
        char32_t c = (static_cast<char32_t>(b0 & 0x1f) << 6) | cont(1);
        i += 2;
        return c;
    }
    if ((b0 >> 4) == 0xe && i + 2 < s.size()) {
        char32_t c = (static_cast<char32_t>(b0 & 0x0f) << 12) | (cont(1) << 6) | cont(2);
        i += 3;
        return c;
    }
    if ((b0 >> 3) == 0x1e && i + 3 < s.size()) {
        char32_t c =
            (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
        i += 4;
        return c;
    }
    i += 1;
    return b0;
}

} // namespace

void set_printable_hook(PrintableFn fn) { g_printable = fn; }

std::string repr_int(std::int64_t i) {
    std::array<char, 32> buf{};
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), i);
    return std::string(buf.data(), r.ptr);
}

namespace {

// repr of a finite, nonzero double written at `p` (room for kFloatTextMax chars): the
// shortest digits that read back to it, in fixed notation for decimal exponents -4 to 15
// and scientific notation otherwise. Returns the end of the text.
// Most numbers of model data are short decimals (12.34, 0.97). When d is the double
// nearest m / 10^k for some integer m below 10^15 and k from 1 to 8, that decimal with k
// places is repr's text: two decimals of at most 15 significant digits never read back to
// one double, so no shorter text reads back to d, and the first k that fits has no
// trailing zero. d is non-integral, finite and nonzero here. False where the full search
// must decide.
// Whether a finite double has no fraction (every double from 2^53 on is an integer); the
// cast is exact below 1e16.
bool integral_double(double d) {
    return !(std::fabs(d) < 1e16) || static_cast<double>(static_cast<std::int64_t>(d)) == d;
}

bool write_short_decimal(char *&p, double d) {
    static constexpr double kPow10[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    static constexpr std::int64_t kIntPow10[] = {1,      10,      100,      1000,     10000,
                                                 100000, 1000000, 10000000, 100000000};
    const double a = std::fabs(d);
    // repr writes these in fixed notation; below 1e-4 it switches to an exponent.
    if (!(a >= 1e-4 && a < 1e7))
        return false;
    for (int k = 1; k <= 8; ++k) {
        const double t = std::nearbyint(a * kPow10[k]);
        if (t >= 1e15)
            return false;
        // m and 10^k are exact doubles: the quotient is the double nearest m / 10^k,
        // the one that reading the decimal gives.
        if (t / kPow10[k] != a)
            continue;
        const auto m = static_cast<std::int64_t>(t);
        if (d < 0)
            *p++ = '-';
        p = write_int_text(p, m / kIntPow10[k]);
        *p++ = '.';
        std::int64_t frac = m % kIntPow10[k];
        for (int z = k - 1; z >= 0; --z) {
            p[z] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        p += k;
        return true;
    }
    return false;
}

char *write_repr_finite(char *p, double d) {
    if (!integral_double(d) && write_short_decimal(p, d))
        return p;
    std::array<char, 64> buf{};
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
    // buf holds "-1.2345e+05": sign, digits with one point, exponent.
    const char *q = buf.data();
    const char *end = r.ptr;
    if (*q == '-') {
        *p++ = '-';
        ++q;
    }
    const char *epos = q;
    while (*epos != 'e')
        ++epos;
    char digits[32];
    int nd = 0;
    for (const char *k = q; k < epos; ++k)
        if (*k != '.')
            digits[nd++] = *k;
    int exp10 = 0;
    std::from_chars(epos + 1 + (epos[1] == '+' ? 1 : 0), end, exp10);
    while (nd > 1 && digits[nd - 1] == '0')
        --nd;
    const int decpt = exp10 + 1; // position of the decimal point relative to the digits
    auto put = [&p](const char *from, int n) {
        std::memcpy(p, from, static_cast<std::size_t>(n));
        p += n;
    };
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            *p++ = '0';
            *p++ = '.';
            for (int z = 0; z < -decpt; ++z)
                *p++ = '0';
            put(digits, nd);
        } else if (decpt >= nd) {
            put(digits, nd);
            for (int z = 0; z < decpt - nd; ++z)
                *p++ = '0';
            *p++ = '.';
            *p++ = '0';
        } else {
            put(digits, decpt);
            *p++ = '.';
            put(digits + decpt, nd - decpt);
        }
        return p;
    }
    *p++ = digits[0];
    if (nd > 1) {
        *p++ = '.';
        put(digits + 1, nd - 1);
    }
    const int e = decpt - 1;
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    const int ae = e < 0 ? -e : e;
    if (ae < 10)
        *p++ = '0';
    return std::to_chars(p, p + 8, ae).ptr;
}

void append_repr_finite(std::string &out, double d) {
    char buf[kFloatTextMax];
    out.append(buf, write_repr_finite(buf, d));
}

} // namespace

std::string repr_float(double d) {
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    if (d == 0.0)
        return std::signbit(d) ? "-0.0" : "0.0";
    std::string out;
    append_repr_finite(out, d);
    return out;
}

std::string repr_str(std::string_view s) {
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back(quote);
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            char c = static_cast<char>(b);
            if (c == quote || c == '\\') {
                out.push_back('\\');
                out.push_back(c);
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (b < 0x20 || b == 0x7f) {
                hex_escape(out, b, 2, 'x');
            } else {
                out.push_back(c);
            }
            continue;
        }
        std::size_t start = i;
        char32_t cp = decode_utf8(s, i);
        bool printable = g_printable ? g_printable(cp) : default_printable(cp);
        if (printable) {
            out.append(s.substr(start, i - start));
        } else if (cp <= 0xff) {
            hex_escape(out, cp, 2, 'x');
        } else if (cp <= 0xffff) {
            hex_escape(out, cp, 4, 'u');
        } else {
            hex_escape(out, cp, 8, 'U');
        }
    }
    out.push_back(quote);
    return out;
}

namespace {

// The chars that repr writes as they are between single quotes: printable ASCII without
// quotes or backslashes.
constexpr auto kPlainChars = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7f; ++c)
        t[static_cast<std::size_t>(c)] = c != '\'' && c != '"' && c != '\\';
    return t;
}();

} // namespace

bool is_plain_text(std::string_view s) {
    // Without an early exit: names are short and mostly plain, and the loop stays branch-free.
    bool plain = true;
    for (char c : s)
        plain &= kPlainChars[static_cast<unsigned char>(c)];
    return plain;
}

namespace {

// The text of a container gathered in a small buffer and handed to the string in pieces:
// numbers are written in place, with no string operation per item.
class TextSink {
  public:
    explicit TextSink(std::string &out) : m_out(out) {}
    TextSink(const TextSink &) = delete;
    TextSink &operator=(const TextSink &) = delete;

    // Room for `n` chars at the returned place; `commit` says where the text ends.
    char *room(std::size_t n) {
        if (m_used + n > kSize)
            flush();
        return m_buf + m_used;
    }
    void commit(const char *end) { m_used = static_cast<std::size_t>(end - m_buf); }
    void put(char c) { *room(1) = c, ++m_used; }
    void put(std::string_view s) {
        if (s.size() > kSize / 4) {
            flush();
            m_out.append(s);
            return;
        }
        std::memcpy(room(s.size()), s.data(), s.size());
        m_used += s.size();
    }
    void flush() {
        m_out.append(m_buf, m_used);
        m_used = 0;
    }

  private:
    static constexpr std::size_t kSize = 2048;
    std::string &m_out;
    char m_buf[kSize];
    std::size_t m_used = 0;
};

void write_int(TextSink &out, std::int64_t i) { out.commit(write_int_text(out.room(20), i)); }

void write_float(TextSink &out, double d, bool source) {
    if (source || std::isfinite(d)) {
        char *p = out.room(kFloatTextMax);
        out.commit(write_float_literal(p, d));
    } else {
        out.put(repr_float(d));
    }
}

void write_value(TextSink &out, const Value &v, bool source);

// repr of a text: a short one (the names in records) copied between quotes as it is tested,
// one pass over it, and written again by repr_str where some char needs an escape.
void write_str(TextSink &out, const std::string &s) {
    if (s.size() <= 64) {
        char *p = out.room(s.size() + 2);
        *p++ = '\'';
        bool plain = true;
        for (char c : s) {
            plain &= kPlainChars[static_cast<unsigned char>(c)];
            *p++ = c;
        }
        *p++ = '\'';
        if (plain) {
            out.commit(p);
            return;
        }
    } else if (is_plain_text(s)) {
        out.put('\'');
        out.put(s);
        out.put('\'');
        return;
    }
    out.put(repr_str(s));
}

// One item of a container: numbers written here, the rest by write_value.
void write_item(TextSink &out, const Value &x, bool source) {
    if (x.is_int())
        write_int(out, x.as_int());
    else if (x.is_float())
        write_float(out, x.as_float(), source);
    else if (x.is_str())
        write_str(out, x.as_str());
    else
        write_value(out, x, source);
}

void write_items(TextSink &out, const Value *first, const Value *last, bool source) {
    for (const Value *x = first; x != last; ++x) {
        if (x != first)
            out.put(", ");
        write_item(out, *x, source);
    }
}

void write_items(TextSink &out, ItemSpan items, bool source) {
    write_items(out, items.data(), items.data() + items.size(), source);
}

void write_value(TextSink &out, const Value &v, bool source) {
    switch (v.kind()) {
    case Kind::None:
        out.put("None");
        return;
    case Kind::Bool:
        out.put(v.as_bool() ? std::string_view("True") : std::string_view("False"));
        return;
    case Kind::Int:
        write_int(out, v.as_int());
        return;
    case Kind::Float:
        write_float(out, v.as_float(), source);
        return;
    case Kind::Str:
        write_str(out, v.as_str());
        return;
    case Kind::Tuple: {
        const auto &it = v.as_tuple().items();
        out.put('(');
        write_items(out, it, source);
        if (it.size() == 1)
            out.put(',');
        out.put(')');
        return;
    }
    case Kind::List: {
        out.put('[');
        write_items(out, v.as_list().items, source);
        out.put(']');
        return;
    }
    case Kind::Dict: {
        out.put('{');
        bool first = true;
        v.as_dict().for_each([&](const Value &k, const Value &x) {
            if (!first)
                out.put(", ");
            first = false;
            write_item(out, k, source);
            out.put(": ");
            write_item(out, x, source);
        });
        out.put('}');
        return;
    }
    }
}

void write_value(std::string &out, const Value &v, bool source) {
    switch (v.kind()) {
    case Kind::None:
        out += "None";
        return;
    case Kind::Bool:
        out += v.as_bool() ? "True" : "False";
        return;
    case Kind::Int:
        append_repr_int(out, v.as_int());
        return;
    case Kind::Float:
        if (source)
            append_float_literal(out, v.as_float());
        else
            append_repr_float(out, v.as_float());
        return;
    case Kind::Str:
        append_repr_str(out, v.as_str());
        return;
    default: {
        TextSink sink(out);
        write_value(sink, v, source);
        sink.flush();
    }
    }
}

} // namespace

void repr_into(std::string &out, const Value &v) { write_value(out, v, false); }

std::string repr(const Value &v) {
    std::string out;
    write_value(out, v, false);
    return out;
}

std::string str(const Value &v) {
    if (v.is_str())
        return v.as_str();
    return repr(v);
}

std::string float_literal(double d) {
    if (std::isnan(d))
        return "float('nan')";
    if (std::isinf(d))
        return d > 0 ? "float('inf')" : "float('-inf')";
    return repr_float(d);
}

void append_repr_int(std::string &out, std::int64_t i) {
    char buf[24];
    out.append(buf, write_int_text(buf, i));
}

void append_repr_str(std::string &out, std::string_view s) {
    if (!is_plain_text(s)) {
        out += repr_str(s);
        return;
    }
    out.push_back('\'');
    out.append(s);
    out.push_back('\'');
}

namespace {

// Integral values below 1e16 (zero aside) print as their digits and ".0", as repr does.
bool append_integral_float(std::string &out, double d) {
    if (d == 0.0 || !(std::fabs(d) < 1e16) ||
        static_cast<double>(static_cast<std::int64_t>(d)) != d)
        return false;
    append_repr_int(out, static_cast<std::int64_t>(d));
    out.append(".0");
    return true;
}

} // namespace

void append_repr_float(std::string &out, double d) {
    if (append_integral_float(out, d))
        return;
    if (std::isfinite(d) && d != 0.0)
        append_repr_finite(out, d);
    else
        out += repr_float(d);
}

void append_float_literal(std::string &out, double d) {
    if (append_integral_float(out, d))
        return;
    if (std::isfinite(d) && d != 0.0)
        append_repr_finite(out, d);
    else
        out += float_literal(d);
}

char *write_float_literal_searched(char *p, double d) {
    if (std::isfinite(d) && d != 0.0)
        return write_repr_finite(p, d);
    const std::string text = float_literal(d);
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

std::string_view utf8_prefix(std::string_view s, std::size_t most) {
    if (s.size() <= most)
        return s;
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut; // s[cut] continues a character: cut before it
    return s.substr(0, cut);
}

void append_source_literal(std::string &out, const Value &v) { write_value(out, v, true); }

void append_source_items(std::string &out, const Value *first, const Value *last) {
    TextSink sink(out);
    write_items(sink, first, last, true);
    sink.flush();
}

std::string source_literal(const Value &v) {
    std::string out;
    write_value(out, v, true);
    return out;
}

bool is_identifier(std::string_view s) {
    if (s.empty())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!(alpha || (i > 0 && digit)))
            return false;
    }
    return true;
}

bool is_python_keyword(std::string_view s) {
    static constexpr std::string_view kw[] = {
        "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
        "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
        "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
        "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
    for (auto k : kw)
        if (k == s)
            return true;
    return false;
}

namespace {

// Every name that a generated script defines, imports or calls, plus the interpreter's
// builtins: a model name equal to one of them would rebind it and change what the script
// does.
constexpr std::string_view kScriptNames[] = {
    // sparse back end's script
    "np", "numpy", "time", "linprog", "csr_matrix", "scipy", "results_container", "sense", "c",
    "objective_offset", "var_names", "bounds", "integrality", "A_eq", "A_ub", "b_eq", "b_ub",
    "A_eq_data", "A_eq_rows", "A_eq_cols", "A_ub_data", "A_ub_rows", "A_ub_cols", "results", "res",
    "start_time", "end_time", "status_map", "status_str", "solution", "i", "name",
    "objective_value", "stats", "e", "v", "idx", "rec", "warnings", "again", "x_int", "miss",
    "fixed", "facts", "Fraction", "hstack", "vstack",
    // bound by the runner that executes the scripts in-process
    "_pemrix_solution",
    // gurobipy script
    "gp", "GRB", "gurobipy", "itertools", "math", "model", "_safe_get", "_solve_checked",
    "_CheckedModel", "status", "note", "_row_scale", "_scale",
    // builtins
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "BaseExceptionGroup",
    "BlockingIOError", "BrokenPipeError", "BufferError", "BytesWarning", "ChildProcessError",
    "ConnectionAbortedError", "ConnectionError", "ConnectionRefusedError", "ConnectionResetError",
    "DeprecationWarning", "EOFError", "Ellipsis", "EncodingWarning", "EnvironmentError",
    "Exception", "ExceptionGroup", "FileExistsError", "FileNotFoundError", "FloatingPointError",
    "FutureWarning", "GeneratorExit", "IOError", "ImportError", "ImportWarning", "IndentationError",
    "IndexError", "InterruptedError", "IsADirectoryError", "KeyError", "KeyboardInterrupt",
    "LookupError", "MemoryError", "ModuleNotFoundError", "NameError", "NotADirectoryError",
    "NotImplemented", "NotImplementedError", "OSError", "OverflowError",
    "PendingDeprecationWarning", "PermissionError", "ProcessLookupError", "PythonFinalizationError",
    "RecursionError", "ReferenceError", "ResourceWarning", "RuntimeError", "RuntimeWarning",
    "StopAsyncIteration", "StopIteration", "SyntaxError", "SyntaxWarning", "SystemError",
    "SystemExit", "TabError", "TimeoutError", "TypeError", "UnboundLocalError",
    "UnicodeDecodeError", "UnicodeEncodeError", "UnicodeError", "UnicodeTranslateError",
    "UnicodeWarning", "UserWarning", "ValueError", "Warning", "ZeroDivisionError",
    "__build_class__", "__builtins__", "__debug__", "__doc__", "__file__", "__import__",
    "__loader__", "__name__", "__package__", "__spec__", "abs", "aiter", "all", "anext", "any",
    "ascii", "bin", "bool", "breakpoint", "bytearray", "bytes", "callable", "chr", "classmethod",
    "compile", "complex", "copyright", "credits", "delattr", "dict", "dir", "divmod", "enumerate",
    "eval", "exec", "exit", "filter", "float", "format", "frozenset", "getattr", "globals",
    "hasattr", "hash", "help", "hex", "id", "input", "int", "isinstance", "issubclass", "iter",
    "len", "license", "list", "locals", "map", "max", "memoryview", "min", "next", "object", "oct",
    "open", "ord", "pow", "print", "property", "quit", "range", "repr", "reversed", "round", "set",
    "setattr", "slice", "sorted", "staticmethod", "str", "sum", "super", "tuple", "type", "vars",
    "zip",
    // soft keywords
    "match", "case", "type", "_"};

constexpr std::string_view kRenamePrefix = "_p_";

// Names that scripts derive from a model name (a set's position map S_index, a tuple array's
// records A_data, a loop variable y_loop named like a declaration) and the prefixes of the
// auxiliary variables scripts create: a model name of that form could meet one of them.
constexpr std::string_view kDerivedSuffixes[] = {"_index", "_data", "_loop"};
constexpr std::string_view kAuxPrefixes[] = {
    "_baux",     "cmp_flag_", "or_flag_",   "implication_flag_",
    "neq_flag_", "cmp_aux_",  "_cmp_expr_", "_cmp_sum_list_"};

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

bool is_script_reserved(std::string_view name) {
    for (auto n : kScriptNames)
        if (n == name)
            return true;
    // The runtime's definitions (pemrix/_proof) that scripts carry inline.
    for (const runtime::Definition &d : runtime::definitions())
        if (d.name == name)
            return true;
    for (auto s : kDerivedSuffixes)
        if (ends_with(name, s))
            return true;
    for (auto p : kAuxPrefixes)
        if (name.substr(0, p.size()) == p)
            return true;
    return false;
}

std::string script_name(std::string_view name) {
    if (is_identifier(name) && !is_python_keyword(name) && !is_script_reserved(name) &&
        name.substr(0, kRenamePrefix.size()) != kRenamePrefix)
        return std::string(name);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(kRenamePrefix);
    for (char ch : name) {
        auto b = static_cast<unsigned char>(ch);
        bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('_');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        }
    }
    return out;
}

std::string comment_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if ((b < 0x20 && b != '\t') || b == 0x7f) {
            out += "\\x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

namespace {

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The first `count` characters of UTF-8 text `s`.
std::string_view utf8_head(std::string_view s, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < s.size(); ++at) {
        if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80 && seen++ == count)
            break;
    }
    return s.substr(0, at);
}

// The value with each long text in it shortened; the value itself when none is long.
Value with_short_texts(const Value &v) {
    if (v.is_str())
        return v.as_str().size() > kQuotedMax ? Value(shown_text(v.as_str())) : v;
    if (v.is_list() || v.is_tuple()) {
        std::vector<Value> items;
        items.reserve(v.items().size());
        for (const Value &x : v.items())
            items.push_back(with_short_texts(x));
        return v.is_list() ? Value::list(std::move(items)) : Value::tuple(std::move(items));
    }
    if (v.is_dict()) {
        Value out = Value::dict();
        v.as_dict().for_each([&](const Value &k, const Value &x) {
            out.as_dict().set(with_short_texts(k), with_short_texts(x));
        });
        return out;
    }
    return v;
}

} // namespace

std::string shown_text(std::string_view s) {
    // a byte count at most kQuotedMax holds at most kQuotedMax characters
    if (s.size() <= kQuotedMax)
        return std::string(s);
    const std::size_t length = utf8_length(s);
    if (length <= kQuotedMax)
        return std::string(s);
    std::string out(utf8_head(s, kQuotedMax));
    out += " ... (";
    append_repr_int(out, static_cast<std::int64_t>(length));
    out += " characters)";
    return out;
}

std::string shown_text(const Value &v) {
    return v.is_str() ? shown_text(v.as_str()) : quoted_value(v);
}

std::string quoted_text(std::string_view s) { return repr_str(shown_text(s)); }

std::string quoted_value(const Value &v) {
    std::string out = repr(with_short_texts(v));
    if (out.size() > 4 * kQuotedMax && utf8_length(out) > 4 * kQuotedMax) {
        out.resize(utf8_head(out, 4 * kQuotedMax).size());
        out += " ...";
    }
    return out;
}

namespace {

// Insertions, deletions, substitutions and swaps of two neighbours that turn `a` into `b`
// ("dvra" is one edit from "dvar", as a typist's slip), a letter's case counting for nothing
// where that is all they differ in ("DVAR" is one edit from "dvar"). Three rows of the
// table: a swap looks two rows back.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    if (a.size() == b.size() && a != b &&
        std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
        }))
        return 1;
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            row[j] = std::min(
                {last[j] + 1, row[j - 1] + 1, last[j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

} // namespace

std::string did_you_mean(std::string_view name, const std::vector<std::string_view> &candidates) {
    if (name.size() < 3)
        return {};
    std::string_view best;
    std::size_t best_d = name.size() < 6 ? 2 : 3; // one past the distance allowed
    for (std::string_view n : candidates) {
        // the lengths alone tell a name too far away, without the table of a long one
        const std::size_t apart =
            n.size() > name.size() ? n.size() - name.size() : name.size() - n.size();
        if (apart > best_d || (apart == best_d && best.empty()))
            continue;
        const std::size_t dist = edit_distance(name, n);
        if (dist < best_d || (dist == best_d && !best.empty() && n < best)) {
            best_d = dist;
            best = n;
        }
    }
    return best.empty() ? std::string() : " (did you mean " + quoted_text(best) + "?)";
}

} // namespace pemrix
