// Python's numeric semantics on Values: the result kinds of + - * / and unary minus for
// bool/int/float operands, Python's error texts, and float() and int() of texts (the rich
// comparisons are the model's relations: model/operator.hpp). Integers are 64-bit here; a
// result that Python would hold in a big integer raises OverflowError instead of wrapping.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "value.hpp"

namespace pemrix {

inline constexpr std::string_view kIntDivisionByZero = "division by zero";
inline constexpr std::string_view kFloatDivisionByZero = "float division by zero";
inline constexpr std::string_view kIntFloorDivisionByZero = "integer division or modulo by zero";
inline constexpr std::string_view kIntegerOverflow = "integer result too large for 64 bits";

// x + y, x - y, x * y, x / y as Python computes them for bool, int and float operands:
// int op int stays int (bool counts as int), anything with a float is float, / is always
// float. TypeError "unsupported operand type(s) for +: 'str' and 'int'" for other kinds,
// ZeroDivisionError for a zero divisor.
Value py_add(const Value &x, const Value &y);
Value py_sub(const Value &x, const Value &y);
Value py_mul(const Value &x, const Value &y);
Value py_truediv(const Value &x, const Value &y);
// -x: bool and int give int, float gives float; TypeError "bad operand type for unary -".
Value py_neg(const Value &x);

// float(x): numbers, and texts in Python's float() syntax (blanks around, sign, "inf",
// "nan", digits with single underscores); ValueError / TypeError with Python's texts.
double py_float(const Value &x);
// int(text) for a text in Python's int() syntax (base 10); nullopt when Python would raise
// or the value needs more than 64 bits.
std::optional<std::int64_t> py_int_from_text(std::string_view s);
// int(x) for bool, int, float (cut toward zero) and texts in int()'s syntax, with Python's
// error texts; a value beyond 64 bits raises OverflowError kIntTooLarge.
inline constexpr std::string_view kIntTooLarge = "Python int too large to convert to C long";
std::int64_t py_int(const Value &x);

// A float that holds an integral value becomes that int (3.0 -> 3, -0.0 -> 0); everything
// else, non-finite and non-integral floats and floats beyond 64-bit integers included, is
// returned unchanged.
Value integral_float_to_int(const Value &x);

// Python's printable type form, "<class 'dict'>".
std::string py_class_text(const Value &x);

// What the double `sum` of a + b rounded away, exactly: (a + b) - sum (Knuth's two-sum).
inline double sum_rest(double a, double b, double sum) {
    const double moved = sum - a;
    return (a - (sum - moved)) + (b - moved);
}

// What the integer `exact` lost as the double `d` it rounds to; 0 past the 64-bit integers,
// where the double stands for itself.
inline double integer_rest(std::int64_t exact, double d) {
    return std::fabs(d) < 0x1p63 ? static_cast<double>(exact - static_cast<std::int64_t>(d)) : 0.0;
}

// Whether the decimal Python prints for `x` is x itself: a whole number, or a fraction of a
// power of two whose decimal has at most 15 digits (0.5, 0.375). Any other double stands for
// a decimal it misses by up to half its spacing (0.1 by 5.6e-18).
bool decimal_exact(double x);

// A rest that no double tells: a decimal folded into a side moves it by the decimal's own
// miss (1234567890123.1 by up to 1.2e-4), times the scale where it is scaled (0.1 * 1e13
// misses the 1e12 the model means by 5.6e-5), which the doubles do not hold. NaN, which every
// fold keeps; the rows meet it as a side they do not know.
inline constexpr double kUnknownRest = __builtin_nan("");

// Below this a number's miss of its decimal counts as none in a sum (the misses of 0.1 and 0.9
// are 5.6e-18 and 2.2e-17); a side's rest below it tells nothing (model::kUnreadRest).
inline constexpr double kRestNoise = 1e-9;
// Whether the part `x`, without a rest of its own (a number as written), may miss the decimal
// it stands for by kRestNoise or more: no exact decimal, with doubles from 2e-9 apart there
// (1234567890123.1 misses by up to 1.2e-4).
inline bool misses_decimal(double x, double rest) {
    const double ax = std::fabs(x);
    // Below 2^24 the doubles lie at most 2^-29 (1.9e-9) apart, closer than 2 * kRestNoise:
    // the usual sum of a sum's terms (a million at a time) decides without asking the spacing.
    static_assert(0x1p-29 < 2 * kRestNoise && 0x1p-28 >= 2 * kRestNoise);
    return rest == 0.0 && std::isfinite(x) && ax >= 0x1p24 &&
           std::nextafter(ax, INFINITY) - ax >= 2 * kRestNoise && !decimal_exact(x);
}

// The rest of a constant folded in doubles from parts that carry rests of their own (a part's
// exact value is the double plus its rest): what the double `sum` of a + b lost against the
// exact sum, and of `product` of a * k against the exact product (the rests' own product,
// far below a unit where rests matter, left out); unknown where a part without a rest misses
// its decimal by kRestNoise or more, and where a factor that is no exact decimal is scaled by
// one other than 0, 1 and -1. 0 where the result is no finite number.
inline double added_rest(double a, double a_rest, double b, double b_rest, double sum) {
    if (!std::isfinite(sum))
        return 0.0;
    if (misses_decimal(a, a_rest) || misses_decimal(b, b_rest))
        return kUnknownRest;
    return a_rest + b_rest + sum_rest(a, b, sum);
}
inline double scaled_rest(double a, double a_rest, double k, double k_rest, double product) {
    if (!std::isfinite(product))
        return 0.0;
    // (a sign moves no decimal's miss: a leaf keeps its own, as it does in a sum)
    const auto scales = [](double by) { return by != 0.0 && std::fabs(by) != 1.0; };
    if ((scales(k) && !decimal_exact(a)) || (scales(a) && !decimal_exact(k)))
        return kUnknownRest;
    return std::fma(a, k, -product) + a_rest * k + k_rest * a;
}

} // namespace pemrix
