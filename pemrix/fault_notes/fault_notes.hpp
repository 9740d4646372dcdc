// Semantic errors: the repair-hint table and the text a user sees for a model or data error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "_shared/errors.hpp"
#include "_shared/value.hpp"

namespace pemrix::notes {

inline constexpr std::string_view kHintMarker = "Hint:";
inline constexpr std::string_view kPrefix = "Semantic Error: ";
inline constexpr std::string_view kLinePrefix = "Semantic Error (Line ";
inline constexpr std::string_view kLineSuffix = "): ";
// A line of another file than the model: "Semantic Error (Line 4 of costs.dat): ". The data
// reader and the back ends name the data file by this label; a front end that knows the
// file's name puts the name in its place.
inline constexpr std::string_view kLineOfFile = " of ";
inline constexpr std::string_view kDataFileLabel = "the .dat file";
// The hint of a data fault that no row of the table names more precisely.
inline constexpr std::string_view kDataHint =
    "Hint: the data of this declaration must match it: values of its type, and one value per "
    "element of its index sets, in their order or keyed by them.";

// Messages of the data stage that both back ends write alike, each spelled here once.
inline constexpr std::string_view kSetIsText = "' data must be a list of elements, not the text ";
inline constexpr std::string_view kNamedRangeQ = "Named range '";
inline constexpr std::string_view kNoBounds = "' has no bounds.";
inline constexpr std::string_view kBoundNotInteger = "Range bounds must be integer-valued: got ";
inline constexpr std::string_view kBoundNotIntegerIs = "Range bounds must be integer-valued: ";
// A whole number written as a float past the 64-bit integers: no range starts or ends there.
inline constexpr std::string_view kBoundBeyond64 = ", which is beyond the 64-bit integers";
inline constexpr std::string_view kUnsupportedBoundNode = "Unsupported range bound expr: ";
inline constexpr std::string_view kUnsupportedBoundOp = "Unsupported binop in range bound expr: ";

// `message` followed by one blank and the hint of the first table row whose pattern is
// found in it; unchanged when it already holds "Hint:" or no row matches.
std::string with_hint(const std::string &message);

// The full text of a semantic error whose message already went through `with_hint`:
// with the line when `lineno` is given and not zero, and the file the line is in when that
// is not the model (`file` not empty).
std::string semantic_error_text(const std::string &message, std::optional<std::int64_t> lineno,
                                std::string_view file = {});
// The form with a line, for a line number the caller already wrote as text.
std::string semantic_error_text_at(const std::string &message, std::string_view line_text,
                                   std::string_view file = {});

// Whether the row pattern `pattern` is found anywhere in `text` (a search, case-sensitive).
// Patterns use the subset of regular-expression syntax that the table needs: a leading `^`
// (start of the text) before a plain pattern, alternatives `a|b` optionally inside one
// group spanning the whole pattern, `.*` (any run without a line break) and `\.`; anything
// else is refused as an internal error.
bool pattern_found(std::string_view pattern, std::string_view text);

// An integer operation of the model or the data whose result leaves the 64-bit integers:
// "Integer overflow: 9223372036854775807 + 1 ..." with a hint.
SemanticError integer_overflow(std::int64_t a, std::string_view op, std::int64_t b);

// A model-tree node written as model text (`sqrt(16)`, `max(i in I) c[i]`, `x[i] != 2`), for
// messages that name a construct the way the user wrote it; long texts are cut with " ...".
std::string construct_text(const Value &node);
// An element of an indexed name as the model writes it: start[1][2], open["Rome"],
// flow[<"a", "b", 10>]; the name alone for no index.
std::string element_text(std::string_view name, ItemSpan index);

} // namespace pemrix::notes
