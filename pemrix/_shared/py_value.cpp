#include "py_value.hpp"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <unistd.h>

#include "errors.hpp"
#include "guard.hpp"
#include "limits.hpp"
#include "text.hpp"

namespace pemrix::py {

namespace {

Value convert(nb::handle h, int &depth) {
    PyObject *o = h.ptr();
    if (o == Py_None)
        return Value();
    if (PyBool_Check(o))
        return Value(o == Py_True);
    if (PyLong_Check(o)) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow != 0)
            throw OverflowError("Python int too large to convert to a 64-bit integer");
        if (x == -1 && PyErr_Occurred())
            throw nb::python_error();
        return Value(static_cast<std::int64_t>(x));
    }
    if (PyFloat_Check(o))
        return Value(PyFloat_AS_DOUBLE(o));
    if (PyUnicode_Check(o)) {
        Py_ssize_t n = 0;
        const char *s = PyUnicode_AsUTF8AndSize(o, &n);
        if (s)
            return Value(std::string(s, static_cast<std::size_t>(n)));
        // Lone surrogates have no strict UTF-8 form; keep their three-byte pattern (as the
        // "surrogatepass" handler writes it) so the text round-trips and repr escapes them.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
            throw nb::python_error();
        PyErr_Clear();
        nb::object b = nb::steal(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
        if (!b.is_valid())
            throw nb::python_error();
        return Value(std::string(PyBytes_AS_STRING(b.ptr()),
                                 static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr()))));
    }
    DepthGuard guard(depth);
    if (PyTuple_Check(o) || PyList_Check(o)) {
        bool is_tuple = PyTuple_Check(o);
        Py_ssize_t n = is_tuple ? PyTuple_GET_SIZE(o) : PyList_GET_SIZE(o);
        std::vector<Value> items;
        items.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            // A list may change under a callback; read its size each step.
            if (!is_tuple && i >= PyList_GET_SIZE(o))
                break;
            PyObject *it = is_tuple ? PyTuple_GET_ITEM(o, i) : PyList_GET_ITEM(o, i);
            items.push_back(convert(nb::handle(it), depth));
        }
        return is_tuple ? Value::tuple(std::move(items)) : Value::list(std::move(items));
    }
    if (PyDict_Check(o)) {
        Value d = Value::dict();
        Dict &dd = d.as_dict();
        PyObject *k = nullptr, *v = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(o, &pos, &k, &v))
            dd.set(convert(nb::handle(k), depth), convert(nb::handle(v), depth));
        return d;
    }
    if (nb::isinstance<ValueView>(h))
        return nb::cast<ValueView &>(h).v;
    throw TypeError(std::string("unsupported value of type '") + Py_TYPE(o)->tp_name +
                    "' in model or data");
}

nb::object build(const Value &v, int &depth) {
    switch (v.kind()) {
    case Kind::None:
        return nb::none();
    case Kind::Bool:
        return nb::bool_(v.as_bool());
    case Kind::Int:
        return nb::steal(PyLong_FromLongLong(v.as_int()));
    case Kind::Float:
        return nb::steal(PyFloat_FromDouble(v.as_float()));
    case Kind::Str: {
        nb::object s = nb::steal(PyUnicode_DecodeUTF8(
            v.as_str().data(), static_cast<Py_ssize_t>(v.as_str().size()), "surrogatepass"));
        if (!s.is_valid())
            throw nb::python_error();
        return s;
    }
    case Kind::Tuple:
    case Kind::List: {
        DepthGuard guard(depth);
        const auto &items = v.items();
        auto n = static_cast<Py_ssize_t>(items.size());
        nb::object out = nb::steal(v.is_tuple() ? PyTuple_New(n) : PyList_New(n));
        if (!out.is_valid())
            throw nb::python_error();
        const bool tuple = v.is_tuple();
        bool holds_tracked = false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object x = build(items[static_cast<std::size_t>(i)], depth);
            holds_tracked = holds_tracked || (tuple && PyObject_GC_IsTracked(x.ptr()));
            if (v.is_tuple())
                PyTuple_SET_ITEM(out.ptr(), i, x.release().ptr());
            else
                PyList_SET_ITEM(out.ptr(), i, x.release().ptr());
        }
        // A tuple of numbers and texts can be in no cycle; the collector would find so at its
        // next pass and stop tracking it, having walked it first. The data's million records
        // are untracked as they are made, as CPython's own untracking leaves them.
        if (tuple && !holds_tracked)
            PyObject_GC_UnTrack(out.ptr());
        return out;
    }
    case Kind::Dict: {
        DepthGuard guard(depth);
        nb::object out = nb::steal(PyDict_New());
        v.as_dict().for_each([&](const Value &k, const Value &x) {
            nb::object pk = build(k, depth);
            nb::object px = build(x, depth);
            if (PyDict_SetItem(out.ptr(), pk.ptr(), px.ptr()) != 0)
                throw nb::python_error();
        });
        return out;
    }
    }
    throw PEMRIX_INTERNAL("unknown value kind");
}

// Runs the Python handlers of signals that arrived since the last check (only the main
// thread does); a handler's error, KeyboardInterrupt for Ctrl-C, stays set for the
// translator. A thread without the interpreter's lock never touches it.
bool interpreter_interrupted() { return PyGILState_Check() && PyErr_CheckSignals() != 0; }

bool interpreter_printable(char32_t c) {
    PyObject *s = PyUnicode_FromOrdinal(static_cast<int>(c));
    if (!s) {
        PyErr_Clear();
        return false;
    }
    PyObject *r = PyObject_CallMethod(s, "isprintable", nullptr);
    Py_DECREF(s);
    if (!r) {
        PyErr_Clear();
        return false;
    }
    bool printable = r == Py_True;
    Py_DECREF(r);
    return printable;
}

void raise_instance(PyObject *type, nb::object args_one) {
    PyObject *inst = PyObject_CallOneArg(type, args_one.ptr());
    if (!inst)
        return; // the call itself set an error
    PyErr_SetObject(type, inst);
    Py_DECREF(inst);
}

// Errors of the model become the SemanticError family of fault_notes, which adds the
// line and the repair hint to the text.
void raise_model_fault(const char *cls_name, const std::string &message, const ModelLine &at) {
    nb::object cls = nb::module_::import_("pemrix.fault_notes").attr(cls_name);
    nb::object line = at.lineno ? nb::object(nb::int_(*at.lineno)) : nb::none();
    nb::object inst =
        at.file.empty()
            ? cls(message, line)
            : cls(message, line, nb::arg("file") = nb::str(at.file.data(), at.file.size()));
    PyErr_SetObject(cls.ptr(), inst.ptr());
}

void translate(const std::exception_ptr &p, void *) {
    try {
        std::rethrow_exception(p);
    } catch (const Interrupted &) {
        // The check left the signal handler's error set; a rethrow of a kept error has none.
        if (!PyErr_Occurred())
            PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const SemanticError &e) {
        raise_model_fault("SemanticError", e.message, e);
    } catch (const NotSupportedError &e) {
        raise_model_fault("NotSupportedError", e.what(), e);
    } catch (const NestingError &e) {
        raise_model_fault("NestingError", e.what(), e);
    } catch (const ModelValueError &e) {
        raise_model_fault("ModelValueError", e.what(), e);
    } catch (const KeyError &e) {
        raise_instance(PyExc_KeyError, to_py(e.key));
    } catch (const TypeError &e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const ValueError &e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const IndexError &e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const NotImplementedError &e) {
        PyErr_SetString(PyExc_NotImplementedError, e.what());
    } catch (const ZeroDivisionError &e) {
        PyErr_SetString(PyExc_ZeroDivisionError, e.what());
    } catch (const AttributeError &e) {
        PyErr_SetString(PyExc_AttributeError, e.what());
    } catch (const RecursionError &e) {
        PyErr_SetString(PyExc_RecursionError, e.what());
    } catch (const OverflowError &e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const InternalError &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (const BaseError &e) {
        PyErr_SetString(PyExc_Exception, e.what());
    }
}

} // namespace

Value from_py(nb::handle h) {
    int depth = 0;
    return convert(h, depth);
}

nb::object to_py(const Value &v) {
    int depth = 0;
    return build(v, depth);
}

nb::object import_name(const char *module, const char *name) {
    nb::object mod = nb::module_::import_(module);
    if (!nb::hasattr(mod, name)) {
        std::string msg = std::string("cannot import name '") + name + "' from '" + module + "'";
        PyErr_SetString(PyExc_ImportError, msg.c_str());
        throw nb::python_error();
    }
    return mod.attr(name);
}

void init_module_glue() {
    set_printable_hook(&interpreter_printable);
    limits::set_interrupt_check(&interpreter_interrupted);
    nb::register_exception_translator(&translate);
}

Logger make_logger(nb::handle logger) {
    Logger out;
    nb::object lg = nb::borrow(logger);
    for (int lvl : {10, 20, 30, 40, 50}) {
        if (nb::cast<bool>(lg.attr("isEnabledFor")(lvl))) {
            out.level = lvl;
            break;
        }
    }
    out.sink = [lg](int lvl, const std::string &msg) {
        nb::gil_scoped_acquire gil;
        lg.attr("log")(lvl, msg);
    };
    return out;
}

Logger make_logger(const std::string &name) {
    return make_logger(nb::module_::import_("logging").attr("getLogger")(name));
}

void write_all(int fd, std::string_view text) {
    // Pieces of 16 MiB: an interrupt waits for one piece at most.
    constexpr std::size_t kPiece = std::size_t{1} << 24;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = 0;
        int fault = 0;
        {
            nb::gil_scoped_release free;
            n = ::write(fd, text.data() + done, std::min(text.size() - done, kPiece));
            // No progress on a file that takes bytes is a fault, not a reason to try again.
            fault = n < 0 ? errno : n == 0 ? EIO : 0;
        }
        if (fault != 0 && fault != EINTR) {
            errno = fault;
            PyErr_SetFromErrno(PyExc_OSError);
            throw nb::python_error();
        }
        if (n > 0)
            done += static_cast<std::size_t>(n);
        if (PyErr_CheckSignals() != 0)
            throw nb::python_error();
    }
}

} // namespace pemrix::py
