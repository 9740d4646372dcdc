// Python-exact text of values: what `repr(x)` and `str(x)` print in CPython.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "value.hpp"

namespace pemrix {

// repr(float): shortest round-trip digits with Python's switch to exponent form.
std::string repr_float(double d);
// repr(int)
std::string repr_int(std::int64_t i);
// repr(str): Python's quote choice and escapes.
std::string repr_str(std::string_view s);
// Printable ASCII without quotes or backslashes: repr_str writes it in single quotes as it is.
bool is_plain_text(std::string_view s);
// repr(x) / str(x) for any value.
std::string repr(const Value &v);
std::string str(const Value &v);
void repr_into(std::string &out, const Value &v);

// A float as script source: repr, except that non-finite values become float('inf'),
// float('-inf') and float('nan'), which are valid expressions in any script.
std::string float_literal(double d);
// The same texts appended to `out`, for writers of long lists: no string per item.
void append_repr_int(std::string &out, std::int64_t i);
void append_repr_str(std::string &out, std::string_view s);
void append_repr_float(std::string &out, double d);
void append_float_literal(std::string &out, double d);
inline constexpr std::size_t kFloatTextMax = 32;
// write_float_literal of the doubles it does not write itself: those with a fraction, those
// from 1e16 on and the non-finite ones.
char *write_float_literal_searched(char *p, double d);
// repr(int) written at `p`, which has room for 20 chars; returns the end of the text.
// Numbers of up to eight digits (indices, counts, coefficients) take the short way.
inline char *write_int_text(char *p, std::int64_t i) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930"
        "31323334353637383940414243444546474849505152535455565758596061"
        "62636465666768697071727374757677787980818283848586878889909192"
        "93949596979899";
    if (i < 0 && i > -100000000) {
        *p++ = '-';
        i = -i;
    }
    if (i < 0 || i >= 100000000)
        return std::to_chars(p, p + 20, i).ptr;
    auto v = static_cast<std::uint32_t>(i);
    const int n = v < 10         ? 1
                  : v < 100      ? 2
                  : v < 1000     ? 3
                  : v < 10000    ? 4
                  : v < 100000   ? 5
                  : v < 1000000  ? 6
                  : v < 10000000 ? 7
                                 : 8;
    char *end = p + n;
    char *q = end;
    while (v >= 100) {
        q -= 2;
        std::memcpy(q, kPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        q -= 2;
        std::memcpy(q, kPairs + 2 * v, 2);
    } else {
        *--q = static_cast<char>('0' + v);
    }
    return end;
}
// The text of append_float_literal written at `p`, which has room for kFloatTextMax chars;
// returns the end of the text. Whole numbers, most of a model's coefficients and bounds,
// are written here in place.
inline char *write_float_literal(char *p, double d) {
    // Zero and the integral values below 1e16: their digits and ".0", as repr writes them.
    if (std::fabs(d) < 1e16 && static_cast<double>(static_cast<std::int64_t>(d)) == d) {
        if (d == 0.0 && std::signbit(d))
            *p++ = '-';
        p = write_int_text(p, static_cast<std::int64_t>(d));
        *p++ = '.';
        *p++ = '0';
        return p;
    }
    return write_float_literal_searched(p, d);
}
// The length of repr(i), without writing it.
inline std::size_t repr_int_size(std::int64_t i) {
    static constexpr auto kPow10 = [] {
        std::array<std::uint64_t, 20> p{};
        std::uint64_t ten = 1;
        for (std::uint64_t &x : p) {
            x = ten;
            ten *= 10; // past the last entry it wraps, unread
        }
        return p;
    }();
    // a has as many digits as |i| (zero one); it is at most 2^63.
    const std::uint64_t a =
        (i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i)) | 1;
    // The digits of 2^(bits - 1) from the bit length (1233 / 4096 is just above log10(2)):
    // a has t + 1 digits, or t where it lies below 10^t. t is at most 19.
    const auto t = static_cast<std::size_t>((std::bit_width(a) * 1233) >> 12);
    return t + 1 - (a < kPow10[t] ? 1 : 0) + (i < 0 ? 1 : 0);
}
// A value as script source: like repr, with non-finite floats written as float(...).
std::string source_literal(const Value &v);
// The longest prefix of UTF-8 text `s` of at most `most` bytes that ends between characters.
std::string_view utf8_prefix(std::string_view s, std::size_t most);
void append_source_literal(std::string &out, const Value &v);
// Items of a list or tuple as source_literal writes them between its brackets: each item's
// text, ", " between them.
void append_source_items(std::string &out, const Value *first, const Value *last);

// ---- texts of the model and the data quoted in messages ----
// A message names a text (a name, a string of the data); it does not reprint it: a name of
// ten million characters would make a line of ten megabytes. Texts of up to kQuotedMax
// characters are quoted exactly; a longer one by its first kQuotedMax characters, " ..." and
// its length: "aaaa ... (10000000 characters)".
inline constexpr std::size_t kQuotedMax = 120;
// The text as a message shows it between quotes of its own ("Parameter '" + shown_text(n)).
std::string shown_text(std::string_view s);
std::string shown_text(const Value &v); // str(v), shortened
inline std::string shown_text(const std::string &s) { return shown_text(std::string_view(s)); }
inline std::string shown_text(const char *s) { return shown_text(std::string_view(s)); }
// repr_str(s) and repr(v) as a message quotes them: each text shortened as shown_text does,
// inside a tuple or a list too, and a value whose text is still longer than four times
// kQuotedMax characters cut there with " ...".
std::string quoted_text(std::string_view s);
std::string quoted_value(const Value &v);
// " (did you mean 'Capacity'?)": the name of `candidates` that `name` most likely misspells,
// one edit away (two from six letters on; two neighbours swapped, or the case of letters,
// count as one), the first in sort order of equally close ones;
// empty when none is that close, and for names under three letters, which are all close.
std::string did_you_mean(std::string_view name, const std::vector<std::string_view> &candidates);

// Printability of a non-ASCII code point, as str.isprintable() decides. The binding layer
// installs the interpreter's answer; without it, every non-ASCII character counts as
// printable (as on the usual UTF-8 text that models hold).
using PrintableFn = bool (*)(char32_t);
void set_printable_hook(PrintableFn fn);

// Python identifier test, deliberately ASCII-only: a non-ASCII name is treated as not an
// identifier so that script writers rename it rather than risk a SyntaxError.
bool is_identifier(std::string_view s);
bool is_python_keyword(std::string_view s);

// The one rule by which a model or data name becomes a name in a generated script. A name
// that is an identifier, not a keyword, not one of the names generated scripts define,
// import or call (np, linprog, c, bounds, sense, results_container, gp, model, float, len,
// ...), not ending like a derived name (_index, _data), not beginning like an auxiliary
// variable (cmp_flag_, _baux, ...) and not beginning with the reserved prefix "_p_" is kept
// as it is. Every other name becomes
// "_p_" followed by the name with each byte outside [A-Za-z0-9] written as "_" and two
// lowercase hex digits ("_" itself as "_5f"), so two different names never meet.
std::string script_name(std::string_view name);
// Whether a generated script itself uses `name` (the clash test of script_name).
bool is_script_reserved(std::string_view name);
// Text safe to put after "# " on one comment line: line breaks, NUL and the other control
// characters (tab excepted) are written as visible escapes (\n, \r, \x00, ...).
std::string comment_text(std::string_view text);

} // namespace pemrix
