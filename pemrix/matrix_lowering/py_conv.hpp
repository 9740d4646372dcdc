// Python's int(), float() and iteration on Values, with the interpreter's error texts, for
// the column and accumulation phases that convert model values the way the model's
// language would.
#pragma once

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "_shared/errors.hpp"
#include "_shared/text.hpp"
#include "_shared/value.hpp"

namespace pemrix::matrix::conv {

inline std::string_view strip_ws(std::string_view s) {
    auto ws = [](char ch) {
        return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
    };
    while (!s.empty() && ws(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && ws(s.back()))
        s.remove_suffix(1);
    return s;
}

// Digits with single underscores between them, as Python's literal grammar allows.
inline bool plain_digits(std::string_view s) {
    if (s.empty() || s.front() == '_' || s.back() == '_')
        return false;
    char prev = '0';
    for (char ch : s) {
        if (ch == '_') {
            if (prev == '_')
                return false;
        } else if (ch < '0' || ch > '9') {
            return false;
        }
        prev = ch;
    }
    return true;
}

// float(v)
inline double py_float(const Value &v) {
    if (v.is_number())
        return v.to_double();
    if (!v.is_str())
        throw TypeError(std::string("float() argument must be a string or a real number, not '") +
                        kind_name(v.kind()) + "'");
    std::string_view t = strip_ws(v.as_str());
    std::string clean;
    for (char ch : t)
        if (ch != '_')
            clean.push_back(ch);
    std::string lower;
    for (char ch : clean)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    std::string_view body = lower;
    bool neg = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body == "inf" || body == "infinity")
        return neg ? -HUGE_VAL : HUGE_VAL;
    if (body == "nan")
        return neg ? -NAN : NAN;
    bool ok = !clean.empty() && t.find("__") == std::string_view::npos;
    for (char ch : body)
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == '+' || ch == '-'))
            ok = false;
    if (ok) {
        char *end = nullptr;
        double d = std::strtod(clean.c_str(), &end);
        if (end == clean.c_str() + clean.size())
            return d;
    }
    throw ValueError("could not convert string to float: " + repr_str(v.as_str()));
}

// int(v): floats are cut toward zero.
inline std::int64_t py_int(const Value &v) {
    switch (v.kind()) {
    case Kind::Bool:
        return v.as_bool() ? 1 : 0;
    case Kind::Int:
        return v.as_int();
    case Kind::Float: {
        double d = v.as_float();
        if (std::isnan(d))
            throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d))
            throw OverflowError("cannot convert float infinity to integer");
        double t = std::trunc(d);
        if (t >= 9.2233720368547758e18 || t < -9.2233720368547758e18)
            throw OverflowError("Python int too large to convert to a 64-bit integer");
        return static_cast<std::int64_t>(t);
    }
    case Kind::Str: {
        std::string_view t = strip_ws(v.as_str());
        bool neg = false;
        std::string_view body = t;
        if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
            neg = body.front() == '-';
            body.remove_prefix(1);
        }
        if (!plain_digits(body))
            throw ValueError("invalid literal for int() with base 10: " + repr_str(v.as_str()));
        std::int64_t out = 0;
        for (char ch : body) {
            if (ch == '_')
                continue;
            int digit = ch - '0';
            if (out > (INT64_MAX - digit) / 10)
                throw OverflowError("Python int too large to convert to a 64-bit integer");
            out = out * 10 + digit;
        }
        return neg ? -out : out;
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
        kind_name(v.kind()) + "'");
}

// list(v): items of a list or tuple, keys of a mapping, characters of a text.
inline std::vector<Value> py_iter(const Value &v) { return py_iterate(v); }

// A comment line must stay one line whatever a model name holds.
inline std::string comment_safe(const std::string &s) { return comment_text(s); }

} // namespace pemrix::matrix::conv
