#include "errors.hpp"

#include "guard.hpp"
#include "text.hpp"

namespace pemrix {

KeyError::KeyError(Value k) : PyError(repr(k)), key(std::move(k)) {}

TypeError not_iterable(const Value &v) {
    return TypeError(std::string("'") + kind_name(v.kind()) + "' object is not iterable");
}

TypeError no_len(const Value &v) {
    return TypeError(std::string("object of type '") + kind_name(v.kind()) + "' has no len()");
}

TypeError not_a_container(const Value &v) {
    return TypeError(std::string("argument of type '") + kind_name(v.kind()) + "' is not iterable");
}

AttributeError no_attribute(const Value &v, const char *name) {
    return AttributeError(std::string("'") + kind_name(v.kind()) + "' object has no attribute '" +
                          name + "'");
}

void float_refused(const Value &x) {
    if (x.is_str())
        throw ValueError("could not convert string to float: " + repr_str(x.as_str()));
    throw TypeError(std::string("float() argument must be a string or a real number, not '") +
                    kind_name(x.kind()) + "'");
}

TypeError wrong_type(const char *what, const char *expected, const Value &v) {
    return TypeError(std::string(what) + " must be " + expected + ", not " + kind_name(v.kind()));
}

SemanticError::SemanticError(std::string msg, std::optional<std::int64_t> line)
    : PyError(msg), ModelLine{line}, message(std::move(msg)) {}

namespace {

std::string nesting_text(NestingError::Kind kind) {
    switch (kind) {
    case NestingError::Kind::Nesting:
        return std::string(kNestingTooDeep) + " " + std::string(kNestingHint);
    case NestingError::Kind::Operators:
        return std::string(kOperatorsTooDeep) + " " + std::string(kOperatorsHint);
    case NestingError::Kind::Stack:
        return std::string(kStackTooSmall) + " " + std::string(kStackHint);
    }
    throw PEMRIX_INTERNAL("unknown nesting kind");
}

} // namespace

NestingError::NestingError(std::optional<std::int64_t> line, Kind kind)
    : RecursionError(nesting_text(kind)), ModelLine{line} {}

InternalError::InternalError(const std::string &what, const char *file, int line)
    : PyError(std::string("internal error: ") + what + " (" + file + ":" + repr_int(line) + ")") {}

std::optional<std::int64_t> node_line(const Value &node) {
    if (!node.is_dict())
        return std::nullopt;
    const Value *v = node.as_dict().find_str("lineno");
    if (!v || !v->is_int() || v->as_int() <= 0)
        return std::nullopt;
    return v->as_int();
}

} // namespace pemrix
