// Reading index texts: Python literal syntax, a small whitelisted index arithmetic and
// Python's int()/float() conversions. Hand-written on purpose: an index text comes from the
// model or the data and must never reach an interpreter's eval.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "_shared/value.hpp"
#include "fault_notes/fault_notes.hpp"

namespace pemrix::matrix::index_text {

// ast.literal_eval: numbers (with one sign), texts, tuples, lists, dicts, True, False, None.
// Returns nothing when the text is not such a literal. Leading blanks and tabs are skipped.
// Set literals and complex numbers have no Value form and count as not a literal.
std::optional<Value> parse_literal(std::string_view text);

// Looks a name up for the index arithmetic: the value bound to it, or nothing.
using IndexNameLookup = std::function<Value(const std::string &)>;

// The index arithmetic: integers and decimals, names, unary minus, + - * //, tuples.
// Anything else, a non-numeric operand or a name that is not numeric throws ValueError (or
// ZeroDivisionError); the caller decides what a failed evaluation means.
Value eval_index_arith(std::string_view text, const IndexNameLookup &lookup);

// int(x) of Python for a Value: ints and bools, floats truncated toward zero, base-10 texts.
std::int64_t py_int(const Value &v);
// A range bound as an integer: ints and bools, integral floats; a fractional or non-finite
// float is the SemanticError "Range bounds must be integer-valued: got 2.5", never truncated.
using notes::kBoundNotInteger;
// A range bound of the set x range normalisation that is no expression it computes.
inline constexpr std::string_view kUnsupportedBound = "Unsupported range bound expr";
// What a loop's bound holds where it is refused: "Unsupported name in index bound type: n".
inline constexpr std::string_view kExprInBound = "expr in index bound";
inline constexpr std::string_view kNumberInBound = "number literal in index bound";
inline constexpr std::string_view kNameInBound = "name in index bound";
inline constexpr std::string_view kBoundBinop = "index bound binop";
std::int64_t range_bound_int(const Value &v);
// float(x) of Python for a Value: numbers and numeric texts (inf and nan included).
double py_float(const Value &v);
// int(text) in base 10; nothing when the text is no integer.
std::optional<std::int64_t> parse_int_text(std::string_view text);

} // namespace pemrix::matrix::index_text
