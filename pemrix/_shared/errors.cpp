#include "errors.hpp"

#include "text.hpp"

namespace pemrix {

KeyError::KeyError(Value k) : PyError(repr(k)), key(std::move(k)) {}

SemanticError::SemanticError(std::string msg, std::optional<std::int64_t> line)
    : PyError(msg), message(std::move(msg)), lineno(line) {}

InternalError::InternalError(const std::string &what, const char *file, int line)
    : PyError(std::string("internal error: ") + what + " (" + file + ":" + repr_int(line) + ")") {}

} // namespace pemrix
