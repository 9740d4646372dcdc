// Exceptions of the compiler core. Each maps to one Python exception type at the module
// boundary; the core never talks to the interpreter to raise.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The line of the model statement an error of the model comes from. Raisers deep inside a
// walk rarely know it; `at_line` fills it in on the way out of the statement. A line of the
// data file names that file in `file` (empty: the line is the model's).
struct ModelLine {
    std::optional<std::int64_t> lineno;
    std::string file{};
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

// A construct of the model that a back end does not compile. Python sees it as
// `fault_notes.NotSupportedError`, a SemanticError that is also a NotImplementedError.
struct NotSupportedError : NotImplementedError, ModelLine {
    explicit NotSupportedError(const std::string &msg,
                               std::optional<std::int64_t> line = std::nullopt)
        : NotImplementedError(msg), ModelLine{line} {}
};

// A fault of the model that Python callers meet as a ValueError (a name nothing declares, a
// filter over decision variables, a loop over something that is no range or set). Python
// sees it as `fault_notes.ModelValueError`, a SemanticError that is also a ValueError.
struct ModelValueError : ValueError, ModelLine {
    explicit ModelValueError(const std::string &msg,
                             std::optional<std::int64_t> line = std::nullopt)
        : ValueError(msg), ModelLine{line} {}
};

// Input nested deeper than the documented limit (see guard.hpp). Python sees it as
// `fault_notes.NestingError`, a SemanticError that is also a RecursionError.
struct NestingError : RecursionError, ModelLine {
    // Nesting deeper than the limit (the default), one expression too many operators deep,
    // or a walk that would overflow the thread's stack before either limit.
    enum class Kind { Nesting, Operators, Stack };
    explicit NestingError(std::optional<std::int64_t> line = std::nullopt,
                          Kind kind = Kind::Nesting);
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
struct SemanticError : PyError, ModelLine {
    std::string message;
    explicit SemanticError(std::string msg, std::optional<std::int64_t> line = std::nullopt);
};

// An impossible state inside the compiler; names the file and line that found it.
struct InternalError : PyError {
    InternalError(const std::string &what, const char *file, int line);
};

#define PEMRIX_INTERNAL(what) ::pemrix::InternalError((what), __FILE__, __LINE__)

// The user asked the process to stop (Ctrl-C) while a compilation ran. Not a PyError: no
// handler of model errors may take it for one. Python sees the interpreter's own error for
// the signal, KeyboardInterrupt unless a signal handler raised another.
struct Interrupted : std::exception {
    const char *what() const noexcept override { return "interrupted"; }
};

// The interpreter's texts for an index past the end of a list or a tuple.
inline constexpr const char *kListIndexOutOfRange = "list index out of range";
inline constexpr const char *kTupleIndexOutOfRange = "tuple index out of range";

// The interpreter's own texts for an operation that a value's type does not support, each
// built here once and raised where it happens: `throw not_iterable(v);`.
// "'<type>' object is not iterable"
TypeError not_iterable(const Value &v);
// "object of type '<type>' has no len()"
TypeError no_len(const Value &v);
// "argument of type '<type>' is not iterable": the `in` test on a value without members.
TypeError not_a_container(const Value &v);
// "'<type>' object has no attribute '<name>'"
AttributeError no_attribute(const Value &v, const char *name);
// float(x) refused: ValueError "could not convert string to float: '<text>'" for a text,
// TypeError "float() argument must be a string or a real number, not '<type>'" otherwise.
[[noreturn]] void float_refused(const Value &x);
// An argument or result of another type than a core entry point takes or gives:
// "<what> must be <expected>, not <type>".
TypeError wrong_type(const char *what, const char *expected, const Value &v);

// The `lineno` of a model-tree node, when it holds a positive line number.
std::optional<std::int64_t> node_line(const Value &node);

// Runs `f()`; an error of the model that leaves it without a line gets `line`. The
// innermost statement that knows its line wins, so nested statements report their own.
template <class F> decltype(auto) at_line(std::optional<std::int64_t> line, F &&f) {
    if (!line)
        return f();
    try {
        return f();
    } catch (ModelLine &e) {
        if (!e.lineno)
            e.lineno = line;
        throw;
    }
}

// Runs `f()`, whose errors with a line are at lines of the file named `file` (a data file):
// those that name no file yet get that name.
template <class F> decltype(auto) in_file(std::string_view file, F &&f) {
    try {
        return f();
    } catch (ModelLine &e) {
        if (e.lineno && *e.lineno != 0 && e.file.empty())
            e.file = file;
        throw;
    }
}

} // namespace pemrix
