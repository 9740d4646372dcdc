#include "arith.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "errors.hpp"
#include "text.hpp"

namespace pemrix {

namespace {

bool is_intlike(const Value &v) { return v.is_bool() || v.is_int(); }
std::int64_t int_of(const Value &v) { return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int(); }

[[noreturn]] void unsupported(std::string_view op, const Value &x, const Value &y) {
    throw TypeError(std::string("unsupported operand type(s) for ") + std::string(op) + ": '" +
                    kind_name(x.kind()) + "' and '" + kind_name(y.kind()) + "'");
}

enum class ArithOp { Add, Sub, Mul };

Value arith(ArithOp op, std::string_view sym, const Value &x, const Value &y) {
    if (!x.is_number() || !y.is_number())
        unsupported(sym, x, y);
    if (is_intlike(x) && is_intlike(y)) {
        std::int64_t a = int_of(x), b = int_of(y), r = 0;
        bool overflow = false;
        switch (op) {
        case ArithOp::Add:
            overflow = __builtin_add_overflow(a, b, &r);
            break;
        case ArithOp::Sub:
            overflow = __builtin_sub_overflow(a, b, &r);
            break;
        case ArithOp::Mul:
            overflow = __builtin_mul_overflow(a, b, &r);
            break;
        }
        if (overflow)
            throw OverflowError(std::string(kIntegerOverflow));
        return Value(r);
    }
    double a = x.to_double(), b = y.to_double();
    switch (op) {
    case ArithOp::Add:
        return Value(a + b);
    case ArithOp::Sub:
        return Value(a - b);
    case ArithOp::Mul:
        return Value(a * b);
    }
    throw PEMRIX_INTERNAL("unknown arithmetic operator");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the blank that starts `s`, or 0: the characters int() and float() strip, which
// are str.isspace()'s except the ASCII separators \x1c to \x1f.
std::size_t space_at_front(std::string_view s) {
    if (s.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r'))
        return 1;
    if (s.size() >= 2 && b0 == 0xc2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        return b1 == 0x85 || b1 == 0xa0 ? 2 : 0;
    }
    if (s.size() < 3)
        return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    const unsigned cp = ((b0 & 0x0fu) << 12) | ((b1 & 0x3fu) << 6) | (b2 & 0x3fu);
    if ((b0 & 0xf0) != 0xe0 || (b1 & 0xc0) != 0x80 || (b2 & 0xc0) != 0x80)
        return 0;
    const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 ||
                       cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
    return space ? 3 : 0;
}

// Length of the whitespace character that ends `s`, or 0.
std::size_t space_at_back(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
        if (space_at_front(s.substr(s.size() - n)) == n)
            return n;
    return 0;
}

// The blanks that int() and float() ignore around a number.
std::string_view strip(std::string_view s) {
    while (std::size_t n = space_at_front(s))
        s.remove_prefix(n);
    while (std::size_t n = space_at_back(s))
        s.remove_suffix(n);
    return s;
}

// Removes the underscores Python allows (one at a time, between two digits); nullopt when an
// underscore stands anywhere else.
std::optional<std::string> drop_digit_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '_') {
            out.push_back(s[i]);
            continue;
        }
        if (i == 0 || i + 1 >= s.size() || !is_digit(s[i - 1]) || !is_digit(s[i + 1]))
            return std::nullopt;
    }
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Python's float() grammar after stripping and underscore removal.
std::optional<double> parse_float_text(const std::string &t) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    std::string rest = lower_ascii(std::string_view(t).substr(i));
    if (rest == "inf" || rest == "infinity")
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (rest == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    std::size_t j = i, int_digits = 0, frac_digits = 0;
    while (j < t.size() && is_digit(t[j]))
        ++j, ++int_digits;
    if (j < t.size() && t[j] == '.') {
        ++j;
        while (j < t.size() && is_digit(t[j]))
            ++j, ++frac_digits;
    }
    if (int_digits + frac_digits == 0)
        return std::nullopt;
    if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
        ++j;
        if (j < t.size() && (t[j] == '+' || t[j] == '-'))
            ++j;
        std::size_t exp_digits = 0;
        while (j < t.size() && is_digit(t[j]))
            ++j, ++exp_digits;
        if (exp_digits == 0)
            return std::nullopt;
    }
    if (j != t.size())
        return std::nullopt;
    return std::strtod(t.c_str(), nullptr);
}

} // namespace

bool decimal_exact(double x) {
    if (!std::isfinite(x) || std::nearbyint(x) == x)
        return true;
    // x = m * 2^-p with m odd: its decimal has p digits after the point, m * 5^p in all.
    int e = 0;
    auto m = static_cast<std::uint64_t>(std::ldexp(std::fabs(std::frexp(x, &e)), 53));
    int p = 53 - e;
    while ((m & 1u) == 0) {
        m >>= 1;
        --p;
    }
    constexpr std::uint64_t kDigits15 = 1000000000000000;
    for (; p > 0; --p)
        if (__builtin_mul_overflow(m, std::uint64_t{5}, &m) || m >= kDigits15)
            return false;
    return true;
}

Value py_add(const Value &x, const Value &y) { return arith(ArithOp::Add, "+", x, y); }
Value py_sub(const Value &x, const Value &y) { return arith(ArithOp::Sub, "-", x, y); }
Value py_mul(const Value &x, const Value &y) { return arith(ArithOp::Mul, "*", x, y); }

Value py_truediv(const Value &x, const Value &y) {
    if (!x.is_number() || !y.is_number())
        unsupported("/", x, y);
    double b = y.to_double();
    if (b == 0.0) {
        bool both_int = is_intlike(x) && is_intlike(y);
        throw ZeroDivisionError(std::string(both_int ? kIntDivisionByZero : kFloatDivisionByZero));
    }
    if (is_intlike(x) && is_intlike(y)) {
        // Python divides two ints with correct rounding; exact for |values| below 2**53.
        std::int64_t a = int_of(x), d = int_of(y);
        return Value(static_cast<double>(a) / static_cast<double>(d));
    }
    return Value(x.to_double() / b);
}

Value py_neg(const Value &x) {
    if (is_intlike(x)) {
        std::int64_t a = int_of(x);
        if (a == std::numeric_limits<std::int64_t>::min())
            throw OverflowError(std::string(kIntegerOverflow));
        return Value(-a);
    }
    if (x.is_float())
        return Value(-x.as_float());
    throw TypeError(std::string("bad operand type for unary -: '") + kind_name(x.kind()) + "'");
}

double py_float(const Value &x) {
    if (x.is_number())
        return x.to_double();
    if (x.is_str()) {
        std::string_view s = strip(x.as_str());
        if (auto cleaned = drop_digit_underscores(s))
            if (auto d = parse_float_text(*cleaned))
                return *d;
    }
    float_refused(x);
}

namespace {

enum class IntText { Ok, Invalid, TooLarge };

IntText int_of_text(std::string_view s, std::int64_t &r) {
    s = strip(s);
    auto cleaned = drop_digit_underscores(s);
    if (!cleaned || cleaned->empty())
        return IntText::Invalid;
    const std::string &t = *cleaned;
    std::size_t i = 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-')
        negative = t[i++] == '-';
    if (i >= t.size())
        return IntText::Invalid;
    for (std::size_t j = i; j < t.size(); ++j)
        if (!is_digit(t[j]))
            return IntText::Invalid;
    r = 0;
    for (; i < t.size(); ++i) {
        std::int64_t d = t[i] - '0';
        if (__builtin_mul_overflow(r, std::int64_t{10}, &r))
            return IntText::TooLarge;
        if (negative ? __builtin_sub_overflow(r, d, &r) : __builtin_add_overflow(r, d, &r))
            return IntText::TooLarge;
    }
    return IntText::Ok;
}

} // namespace

std::optional<std::int64_t> py_int_from_text(std::string_view s) {
    std::int64_t r = 0;
    if (int_of_text(s, r) != IntText::Ok)
        return std::nullopt;
    return r;
}

std::int64_t py_int(const Value &x) {
    switch (x.kind()) {
    case Kind::Bool:
        return x.as_bool() ? 1 : 0;
    case Kind::Int:
        return x.as_int();
    case Kind::Float: {
        const double d = x.as_float();
        if (std::isnan(d))
            throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d))
            throw OverflowError("cannot convert float infinity to integer");
        const double t = std::trunc(d);
        if (!(t >= -9.2233720368547758e18 && t < 9.2233720368547758e18))
            throw OverflowError(std::string(kIntTooLarge));
        return static_cast<std::int64_t>(t);
    }
    case Kind::Str: {
        std::int64_t r = 0;
        switch (int_of_text(x.as_str(), r)) {
        case IntText::Ok:
            return r;
        case IntText::TooLarge:
            throw OverflowError(std::string(kIntTooLarge));
        case IntText::Invalid:
            break;
        }
        throw ValueError("invalid literal for int() with base 10: " + repr_str(x.as_str()));
    }
    case Kind::None:
    case Kind::Tuple:
    case Kind::List:
    case Kind::Dict:
        break;
    }
    throw TypeError(
        std::string("int() argument must be a string, a bytes-like object or a real number, "
                    "not '") +
        kind_name(x.kind()) + "'");
}

Value integral_float_to_int(const Value &x) {
    if (!x.is_float())
        return x;
    double d = x.as_float();
    if (!std::isfinite(d) || std::floor(d) != d)
        return x;
    // Beyond 64-bit integers no int can equal it: the float itself indexes the same way.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return x;
    return Value(static_cast<std::int64_t>(d));
}

std::string py_class_text(const Value &x) {
    return std::string("<class '") + kind_name(x.kind()) + "'>";
}

} // namespace pemrix
