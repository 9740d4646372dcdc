#include "errors.hpp"

#include "guard.hpp"
#include "text.hpp"

namespace pemrix {

KeyError::KeyError(Value k) : PyError(repr(k)), key(std::move(k)) {}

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
