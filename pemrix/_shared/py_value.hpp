// Binding-side glue shared by every module: conversion between Python objects and Values,
// translation of core exceptions into Python exceptions, and the logging bridge.
// Only module.cpp files include this header.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string_view>

#include "log.hpp"
#include "value.hpp"

namespace pemrix::py {

namespace nb = nanobind;

// A dict or list field of a generator as Python reads it: a view of the field's own container
// (bound per module by py_fields.hpp), so that what Python writes into it the generator sees.
struct ValueView {
    nb::object owner; // the generator, alive as long as a view of its field
    Value v;          // a dict or a list, shared with the field
};

// The data of a .dat file as the parser read it, kept as Values for a back end's constructor,
// which takes it as it is: a million records cross no Python objects on their way from the
// parser to the lowering. Python makes the data dictionary from it only where it asks.
struct NativeData {
    Value data; // a dict, name -> value in file order; no back end writes into it
};

// Python object -> Value. Accepts None, bool, int (64-bit), float, str, tuple, list and dict
// (subclasses too) and a field's view (its container itself); anything else is a TypeError.
// Deep nesting raises RecursionError.
Value from_py(nb::handle h);
// Value -> new Python object.
nb::object to_py(const Value &v);

// The name of an object's type as messages show it: its class's __name__.
inline std::string class_name(nb::handle h) {
    return nb::cast<std::string>(h.type().attr("__name__"));
}

// `from <module> import <name>`: a missing name fails the import of the calling module.
nb::object import_name(const char *module, const char *name);

// Installs the exception translator and the interpreter-backed printability test.
// Every module calls this once in its init.
void init_module_glue();

// A Logger writing to Python's logging.getLogger(name) (or to `logger` when given); its
// level is read now, once.
Logger make_logger(const std::string &name);
Logger make_logger(nb::handle logger);

// Writes all of `text` to the open file descriptor `fd`, as Python's os.write would in a
// loop, with the interpreter free meanwhile: a script of tens of megabytes goes from the
// generator's own text to its file with no Python text or UTF-8 copy of it made. A fault of
// the write is the OSError Python raises for it; Ctrl-C between two pieces is its
// KeyboardInterrupt.
void write_all(int fd, std::string_view text);

} // namespace pemrix::py

namespace nanobind::detail {

// Values convert on the way out. Bound functions take arguments as nb::handle and call
// from_py themselves, so that a conversion failure raises its own clear error (an
// OverflowError for a huge int) rather than nanobind's generic overload mismatch.
template <> struct type_caster<pemrix::Value> {
    NB_TYPE_CASTER(pemrix::Value, const_name("object"))

    bool from_python(handle src, uint8_t, cleanup_list *) noexcept {
        try {
            value = pemrix::py::from_py(src);
            return true;
        } catch (...) {
            return false;
        }
    }
    static handle from_cpp(const pemrix::Value &v, rv_policy, cleanup_list *) noexcept {
        try {
            return pemrix::py::to_py(v).release();
        } catch (...) {
            return handle();
        }
    }
};

} // namespace nanobind::detail
