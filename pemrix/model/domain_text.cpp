// Texts both back ends give: subscripts outside the domain of their declaration, a division
// by zero, values that cannot be combined, a quotient of decision variables, and constructs over
// decision variables that must be decided at compile time, the answers a solver gives for a
// model without the sides it dropped, and an answer whose point the scripts could not prove.
#include <cmath>

#include "_shared/text.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/model.hpp"
#include "model/operator.hpp"

namespace pemrix::model {

std::string domain_text(const Domain &d) {
    if (d.is_range)
        return "[" + repr_int(d.start) + ".." + repr_int(d.end) + "]";
    std::string out = "[";
    for (std::size_t i = 0; i < d.elements.size() && i < kShownElements; ++i)
        out += (i ? ", " : "") + quoted_value(d.elements[i]);
    if (d.elements.size() > kShownElements)
        out += ", ...";
    return out + "]";
}

bool admits(const Domain &d, const Value &v) {
    Value key = v.is_list() ? Value::tuple(v.items()) : v;
    if (key.is_bool())
        key = Value(static_cast<std::int64_t>(key.as_bool()));
    else if (key.is_float() && std::isfinite(key.as_float()) &&
             key.as_float() == std::trunc(key.as_float()) && std::fabs(key.as_float()) < 9.2e18)
        key = Value(static_cast<std::int64_t>(key.as_float()));
    if (d.is_range)
        return key.is_int() && key.as_int() >= d.start && key.as_int() <= d.end;
    // by the set's lookup first: a subscript of every term of a sum is checked here
    if (d.ordinal(key) >= 0)
        return true;
    // elements held as lists hash as no key: compared one by one
    for (const Value &e : d.elements)
        if (e == key || (e.is_list() && Value::tuple(e.items()) == key))
            return true;
    return false;
}

std::string out_of_domain_text(const std::vector<Value> &keys, const std::string &name,
                               bool variable, const std::vector<std::string> &reasons) {
    std::string msg = "Index " + quoted_value(Value::list(keys)) + (variable ? " for '" : " of '") +
                      shown_text(name) + std::string(kOutOfDomain);
    if (!reasons.empty()) {
        msg += " (";
        for (std::size_t i = 0; i < reasons.size(); ++i)
            msg += (i ? "; " : "") + reasons[i];
        msg += ")";
    }
    return msg + std::string(variable ? kVariableIndexHint : kDataIndexHint);
}

std::string division_by_zero_text(const Value &division, const Value *divisor_value) {
    std::string msg = std::string(kDivisionByZero) + notes::construct_text(division) + "'";
    if (divisor_value)
        msg += " (" + notes::construct_text(division.get("right")) + " is " +
               quoted_value(*divisor_value) + ")";
    return msg;
}

std::string type_mismatch_text(std::string_view op, const std::string &detail,
                               const std::string &construct) {
    const bool comparison = rel_of(op_of_text(op)).has_value();
    return std::string(comparison ? kComparisonMismatch : kArithmeticMismatch) + detail + " in '" +
           construct + "'";
}

std::string division_by_variable_text(const std::string &construct) {
    return "Unsupported nonlinear term type: division by variable in " + construct +
           ". Hint: divide decision variables only by constants; where the divisor's sign is "
           "known, multiply the comparison out (x / y <= 2 with y > 0 is x <= 2 * y).";
}

std::string condition_over_variables_text(const std::string &condition) {
    return "Condition '" + condition +
           "' over decision variables cannot be decided at compile time. Hint: the condition "
           "of c ? a : b picks its value at compile time, so it may test loop variables and "
           "data only; over decision variables, state each case as a constraint under an "
           "implication (x >= 1 => y <= 1).";
}

std::string not_supported_text(const std::string &construct, std::string_view generator) {
    return construct + " is not supported by the " + std::string(generator) +
           " code generator. Hint: rewrite it with what this back end compiles, or compute the "
           "value in the data or in a parameter beforehand.";
}

std::string bound_not_integer_text(const Value &bound, const Value &value) {
    // a whole number written as a float past the 64-bit integers: no range starts or ends there
    const bool whole = value.is_float() && std::isfinite(value.as_float()) &&
                       value.as_float() == std::trunc(value.as_float());
    return std::string(notes::kBoundNotIntegerIs) + notes::construct_text(bound) + " is " +
           quoted_value(value) + (whole ? std::string(notes::kBoundBeyond64) : std::string());
}

std::string non_ground_argument_text(bool is_min) {
    return is_min ? "Non-ground argument in minl()" : "Non-ground argument in maxl()";
}

} // namespace pemrix::model
