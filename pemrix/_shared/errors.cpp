#include "errors.hpp"

#include "guard.hpp"
#include "text.hpp"

namespace pemrix {

KeyError::KeyError(Value k) : PyError(repr(k)), key(std::move(k)) {}

SemanticError::SemanticError(std::string msg, std::optional<std::int64_t> line)
    : PyError(msg), ModelLine{line}, message(std::move(msg)) {}

NestingError::NestingError(std::optional<std::int64_t> line, Kind kind)
    : RecursionError(kind == Kind::Nesting
                         ? std::string(kNestingTooDeep) + " " + std::string(kNestingHint)
                         : std::string(kOperatorsTooDeep) + " " + std::string(kOperatorsHint)),
      ModelLine{line} {}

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
