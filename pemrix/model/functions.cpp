// The built-in functions: the table's lookups, each function's value over the data and its
// interval rule, and the texts of a call that no back end computes.
#include "model/functions.hpp"

#include <algorithm>
#include <cmath>

#include "_shared/errors.hpp"
#include "_shared/text.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/model.hpp"

namespace pemrix::model {

namespace {

constexpr std::string_view kNegativeRoot = "Square root of a negative number in '";
constexpr std::string_view kRootHint =
    " Hint: the argument of sqrt must not be negative; check the data it is computed from.";
constexpr std::string_view kRootOf = "Square root of '";
// Python's math.sqrt of a value that is no number.
constexpr std::string_view kRootNotNumber = "must be real number, not ";

// The first of the least (greatest) values, as Python's min() and max() answer.
Evaluated extreme(const Value &call, const std::vector<Value> &args, bool least) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        Evaluated better = goes_before(call, least, args[i], args[best]);
        if (!better.ok())
            return better;
        if (better.value.as_bool())
            best = i;
    }
    Evaluated out;
    out.value = args[best];
    return out;
}

// The interval of the least (greatest) of values in `args`: each side the least (greatest) of
// the arguments' sides.
Interval extreme_interval(const std::vector<Interval> &args, bool least) {
    Interval out = args.front();
    for (const Interval &a : args) {
        out.lo = least ? std::min(out.lo, a.lo) : std::max(out.lo, a.lo);
        out.hi = least ? std::min(out.hi, a.hi) : std::max(out.hi, a.hi);
    }
    return out;
}

} // namespace

Evaluated least_value(const Value &call, const std::vector<Value> &args) {
    return extreme(call, args, true);
}

Evaluated greatest_value(const Value &call, const std::vector<Value> &args) {
    return extreme(call, args, false);
}

Evaluated root_value(const Value &call, const std::vector<Value> &args) {
    const Value &a = args.front();
    if (!a.is_number()) {
        Evaluated out = fault_at(EvalFault::TypeMismatch, call);
        out.op = "sqrt";
        out.left = a;
        out.detail = std::string(kRootNotNumber) + kind_name(a.kind());
        return out;
    }
    const double d = a.to_double();
    if (d < 0) {
        Evaluated out = fault_at(EvalFault::FunctionDomain, call);
        out.left = a;
        return out;
    }
    Evaluated out;
    out.value = Value(std::sqrt(d));
    return out;
}

Interval least_interval(const std::vector<Interval> &args) { return extreme_interval(args, true); }

Interval greatest_interval(const std::vector<Interval> &args) {
    return extreme_interval(args, false);
}

// The square root grows with its argument, and takes no negative one: from the root of the
// least argument it takes (0 at the least) to the root of the greatest.
Interval root_interval(const std::vector<Interval> &args) {
    const Interval &a = args.front();
    const double lo = a.has_lo() && a.lo > 0 ? std::sqrt(a.lo) : 0.0;
    const double hi = a.has_hi() ? std::sqrt(std::max(a.hi, 0.0)) : kOpen;
    return Interval{lo, std::max(lo, hi)};
}

const FunctionRow *function_named(std::string_view name) {
    for (const FunctionRow &f : kFunctions)
        if (f.name == name)
            return &f;
    return nullptr;
}

const FunctionRow *function_of(const Value &node) {
    const NodeKind k = node_kind(node);
    if (k == NodeKind::Funcall) {
        const Value name = node.get("name");
        const FunctionRow *f = name.is_str() ? function_named(name.as_str()) : nullptr;
        return f && f->kind == NodeKind::Funcall ? f : nullptr;
    }
    for (const FunctionRow &f : kFunctions)
        if (f.kind == k && k != NodeKind::Other)
            return &f;
    return nullptr;
}

std::string over_variables_text(const FunctionRow &f, const Value &call,
                                std::string_view generator) {
    switch (f.fn) {
    case Function::Minl:
    case Function::Maxl:
        return non_ground_argument_text(f.fn == Function::Minl);
    case Function::Sqrt: {
        const Value args = call.get("args");
        const Value arg = args.is_list() && !args.items().empty() ? args.items()[0] : Value();
        return not_supported_text(std::string(kRootOf) + notes::construct_text(arg) +
                                      std::string(kOverVariables),
                                  generator);
    }
    }
    throw PEMRIX_INTERNAL("function without a case");
}

std::string function_domain_text(const Evaluated &fault) {
    const Value args = fault.node.get("args");
    const Value arg = args.is_list() && !args.items().empty() ? args.items()[0] : Value();
    return std::string(kNegativeRoot) + notes::construct_text(fault.node) + "' (" +
           notes::construct_text(arg) + " is " + quoted_value(fault.left) + ")." +
           std::string(kRootHint);
}

} // namespace pemrix::model
