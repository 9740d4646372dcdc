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

#include "_shared/arith.hpp"
#include "_shared/errors.hpp"
#include "_shared/text.hpp"
#include "_shared/value.hpp"

namespace pemrix::matrix::conv {

// float(v) and int(v), one definition for the whole package.
using pemrix::py_float;
using pemrix::py_int;

// list(v): items of a list or tuple, keys of a mapping, characters of a text.
inline std::vector<Value> py_iter(const Value &v) { return py_iterate(v); }

// A comment line must stay one line whatever a model name holds.
inline std::string comment_safe(const std::string &s) { return comment_text(s); }

} // namespace pemrix::matrix::conv
