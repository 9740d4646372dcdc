// The folds of a row's constant that the check of the script's values runs (script_values.cpp),
// and the key by which it tells apart the numbers a comparison reads: each fold is a number
// type and its operations, so one walk (constant_of) serves the exact integers the sparse back
// end folds, the floats the script leaves in its rows, and those floats beside their rests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "_shared/arith.hpp"
#include "_shared/value.hpp"
#include "model/model.hpp"
#include "model/operator.hpp"

namespace pemrix::script::folds {

using model::Op;

/// A boolean or an integer as the whole number it counts for (anything else 0).
inline std::int64_t whole(const Value &v) {
    return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.is_int() ? v.as_int() : 0;
}

/// `v`'s kind and bits appended to `key`; false for anything but a number.
inline bool number_key(const Value &v, std::string &key) {
    char bytes[1 + sizeof(std::int64_t)];
    if (v.is_bool()) {
        bytes[0] = 'b';
        bytes[1] = v.as_bool() ? '1' : '0';
        key.append(bytes, 2);
        return true;
    }
    if (v.is_int()) {
        bytes[0] = 'i';
        const std::int64_t i = v.as_int();
        std::memcpy(bytes + 1, &i, sizeof i);
    } else if (v.is_float()) {
        bytes[0] = 'f';
        const double d = v.as_float();
        std::memcpy(bytes + 1, &d, sizeof d);
    } else {
        return false;
    }
    key.append(bytes, sizeof bytes);
    return true;
}

// The constant of a linear expression, folded by `Num`: as the exact integer it stands
// for (nullopt once a float takes part), or as the script's floats leave it in the row;
// nullopt where a form not folded here takes part.
/// The exact integers, as the sparse back end folds them.
struct ExactInts {
    using T = std::int64_t;
    static constexpr bool kDivides = false;
    static constexpr bool kSkipsZeros = false; // every term's integers are checked
    static constexpr bool kTruthsAsZero = false;
    static std::optional<T> leaf(const Value &v) {
        return v.is_int() || v.is_bool() ? std::optional(whole(v)) : std::nullopt;
    }
    static T apply(T l, Op op, T r) { return model::exact_int(l, op, r); }
};
/// The floats the script leaves in its rows.
struct Floats {
    using T = double;
    static constexpr bool kDivides = true;    // by data
    static constexpr bool kSkipsZeros = true; // a sum of terms without a constant is 0
    static constexpr bool kTruthsAsZero = false;
    static std::optional<T> leaf(const Value &v) {
        return v.is_number() ? std::optional(v.to_double()) : std::nullopt;
    }
    static T apply(T l, Op op, T r) {
        return op == Op::Add ? l + r : op == Op::Sub ? l - r : op == Op::Mul ? l * r : l / r;
    }
};
// The floats' constant beside what it lost against the numbers written, as the sparse
// back end's Affine::rest keeps it: a part without variables is a datum, Python's float,
// and carries only an integer's own rounding.
/// A float and its rest.
struct FloatRest {
    double value = 0.0, rest = 0.0;
};
/// The floats beside their rests.
struct FloatsWithRest {
    using T = FloatRest;
    static constexpr bool kDivides = true;
    static constexpr bool kSkipsZeros = true;
    // a truth value inside the arithmetic is its binary column, with the constant the
    // script writes beside it (truth_constant)
    static constexpr bool kTruthsAsZero = true;
    static std::optional<T> leaf(const Value &v) {
        if (v.is_int() || v.is_bool()) {
            const std::int64_t i = whole(v);
            const double d = static_cast<double>(i);
            return T{d, integer_rest(i, d)};
        }
        return v.is_number() ? std::optional(T{v.to_double(), 0.0}) : std::nullopt;
    }
    static T apply(T l, Op op, T r) {
        switch (op) {
        case Op::Add:
        case Op::Sub: {
            const double sign = op == Op::Add ? 1.0 : -1.0;
            const double sum = l.value + sign * r.value;
            return {sum, added_rest(l.value, l.rest, sign * r.value, sign * r.rest, sum)};
        }
        case Op::Mul: {
            const double product = l.value * r.value;
            return {product, scaled_rest(l.value, l.rest, r.value, r.rest, product)};
        }
        default: {
            // by data: the sparse back end scales by the inverse, exact for a power of two
            // (an inverse that is no exact decimal leaves the rest unknown, as there)
            const double inv = 1.0 / r.value, q = l.value / r.value;
            if (!std::isfinite(q))
                return {q, 0.0};
            if (std::isnan(scaled_rest(l.value, l.rest, inv, 0.0, l.value * inv)))
                return {q, kUnknownRest};
            return {q, l.rest * inv + std::fma(-q, r.value, l.value) * inv};
        }
        }
    }
};

} // namespace pemrix::script::folds
