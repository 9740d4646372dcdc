// The built-in functions of the language, from the one table of them (functions.def): what a
// call takes, what its value is over the data, what values it can take for the big-M walks,
// and how a script spells it. The parser, both back ends, the evaluator, the bound walk and
// the assertion checker read the table; a new function is a row here, plus its value and its
// interval rule in functions.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "_shared/value.hpp"
#include "model/bounds.hpp"
#include "model/evaluate.hpp"
#include "model/node_kind.hpp"

namespace pemrix::model {

/// The functions of the table, in its order.
enum class Function : std::uint8_t {
#define FUNCTION(fn, name, kind, least, most, result, value, interval, spelling) fn,
#include "model/functions.def"
#undef FUNCTION
};

/// The type of a call's value.
enum class ResultType : std::uint8_t {
    Arguments, // an int where every argument is an int or a boolean, else a float
    Float,
};

/// The value of a call from the values of its arguments (as many as the row takes): the value,
/// or a TypeMismatch for arguments Python cannot compare or compute with, or a FunctionDomain
/// fault for an argument outside what the function takes. Faults are at `call`.
using FunctionValue = Evaluated (*)(const Value &call, const std::vector<Value> &args);
/// The values a call can take where its arguments take the values of `args`; sound as every
/// interval rule is (bounds.hpp).
using IntervalRule = Interval (*)(const std::vector<Interval> &args);

/// minl: the first of the least arguments, as Python's min() answers.
Evaluated least_value(const Value &call, const std::vector<Value> &args);
/// maxl: the first of the greatest arguments, as Python's max() answers.
Evaluated greatest_value(const Value &call, const std::vector<Value> &args);
/// sqrt: the square root of a number that is not negative, as a float.
Evaluated root_value(const Value &call, const std::vector<Value> &args);
/// minl: from the least of the lower sides to the least of the upper ones.
Interval least_interval(const std::vector<Interval> &args);
/// maxl: from the greatest of the lower sides to the greatest of the upper ones.
Interval greatest_interval(const std::vector<Interval> &args);
/// sqrt: the roots of the argument's sides, 0 for a side below 0.
Interval root_interval(const std::vector<Interval> &args);

/// One row of the table.
struct FunctionRow {
    Function fn;
    std::string_view name;
    NodeKind kind;
    std::size_t least, most; // most 0: any number of arguments
    ResultType result;
    FunctionValue value;
    IntervalRule interval;
    std::string_view spelling;
    /// Whether a call with `n` arguments is one the function takes.
    constexpr bool takes(std::size_t n) const { return n >= least && (most == 0 || n <= most); }
};

/// The table, in the order of the list: kFunctions[Function::X] is X's row.
inline constexpr FunctionRow kFunctions[] = {
#define FUNCTION(fn, name, kind, least, most, result, value, interval, spelling)                   \
    {Function::fn,       name,  NodeKind::kind, least,   most,                                     \
     ResultType::result, value, interval,       spelling},
#include "model/functions.def"
#undef FUNCTION
};

/// The row of a function's name; none for a name that is no built-in function.
const FunctionRow *function_named(std::string_view name);
/// The row of a call node: a node of a function's own kind, or a funcall node that names a
/// function of the table; none for anything else.
const FunctionRow *function_of(const Value &node);

/// "Non-ground argument in minl()", "Square root of 'x + 1' over decision variables is not
/// supported by the SciPy code generator. Hint: ...": a call whose arguments read decision
/// variables, which no back end states; `generator` names the back end.
std::string over_variables_text(const FunctionRow &f, const Value &call,
                                std::string_view generator);
/// "Square root of a negative number in 'sqrt(p)' (p is -4). Hint: ...": the text of a
/// FunctionDomain fault.
std::string function_domain_text(const Evaluated &fault);

} // namespace pemrix::model
