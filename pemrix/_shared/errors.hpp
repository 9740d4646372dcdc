// Exceptions of the compiler core. Each maps to one Python exception type at the module
// boundary; the core never talks to the interpreter to raise.
#pragma once

#include <stdexcept>
#include <string>

#include "value.hpp"

namespace pemrix {

// Base of every error that crosses to Python with a fixed type and text.
struct PyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Python's base `Exception` (some evaluators raise exactly that).
struct BaseError : PyError {
    using PyError::PyError;
};
struct TypeError : PyError {
    using PyError::PyError;
};
struct ValueError : PyError {
    using PyError::PyError;
};
struct IndexError : PyError {
    using PyError::PyError;
};
struct NotImplementedError : PyError {
    using PyError::PyError;
};
struct ZeroDivisionError : PyError {
    using PyError::PyError;
};
struct AttributeError : PyError {
    using PyError::PyError;
};
struct RecursionError : PyError {
    using PyError::PyError;
};
struct OverflowError : PyError {
    using PyError::PyError;
};

// KeyError carries the missing key itself: Python prints it with repr ("KeyError: 'x'").
struct KeyError : PyError {
    Value key;
    explicit KeyError(Value k);
};

// A model or data error. `message` is the raw text handed to the raiser; the repair hint and
// the "Semantic Error" prefix are added by the fault-notes layer when the Python exception
// is built, and by `semantic_error_text` for C++ callers that need the final text.
struct SemanticError : PyError {
    std::string message;
    std::optional<std::int64_t> lineno;
    explicit SemanticError(std::string msg, std::optional<std::int64_t> line = std::nullopt);
};

// An impossible state inside the compiler; names the file and line that found it.
struct InternalError : PyError {
    InternalError(const std::string &what, const char *file, int line);
};

#define PEMRIX_INTERNAL(what) ::pemrix::InternalError((what), __FILE__, __LINE__)

} // namespace pemrix
