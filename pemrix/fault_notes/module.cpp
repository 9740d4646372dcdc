#include "_shared/arith.hpp"
#include "_shared/errors.hpp"
#include "_shared/py_fields.hpp"
#include "_shared/py_value.hpp"
#include "_shared/text.hpp"
#include "fault_notes/fault_notes.hpp"

#include <algorithm>
#include <vector>

namespace nb = nanobind;

namespace {

constexpr const char *kModuleName = "pemrix.fault_notes";
constexpr const char *kDoc = "Custom exception for semantic errors.";

// Python text <-> UTF-8 that survives lone surrogates, so any message round-trips.
std::string utf8_of(nb::handle text) {
    nb::object b = nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
    if (!b.is_valid())
        throw nb::python_error();
    return std::string(PyBytes_AS_STRING(b.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
}
nb::object text_of(const std::string &s) {
    nb::object out = nb::steal(
        PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
    if (!out.is_valid())
        throw nb::python_error();
    return out;
}

nb::object with_repair_hint(nb::handle message) {
    if (!PyUnicode_Check(message.ptr()))
        throw nb::type_error(
            ("expected a str message, got '" + pemrix::py::class_name(message) + "'").c_str());
    return text_of(pemrix::notes::with_hint(utf8_of(message)));
}

// SemanticError.__init__(self, message, lineno=None, file=None): `file` names the file that
// the line is in when it is not the model (the data file).
void semantic_error_init(nb::handle self, nb::handle message, nb::handle lineno, nb::handle file) {
    nb::object text =
        PyUnicode_Check(message.ptr()) ? nb::borrow(message) : nb::object(nb::str(message));
    std::string enriched = pemrix::notes::with_hint(utf8_of(text));
    nb::setattr(self, "message", text_of(enriched));
    nb::setattr(self, "lineno", lineno);
    nb::setattr(self, "file", file);
    int has_line = PyObject_IsTrue(lineno.ptr());
    if (has_line < 0)
        throw nb::python_error();
    const std::string file_text = file.is_none() ? std::string() : utf8_of(nb::str(file));
    // Any true line number is shown by its text form, whatever its type.
    nb::object full =
        text_of(has_line ? pemrix::notes::semantic_error_text_at(enriched, utf8_of(nb::str(lineno)),
                                                                 file_text)
                         : pemrix::notes::semantic_error_text(enriched, std::nullopt));
    nb::handle exc_init = nb::handle(PyExc_Exception).attr("__init__");
    exc_init(self, full);
}

// Rebuilt from message, line number and file, so a copy or an unpickled error has the same
// text (the default would feed the full text back in as the message and prefix it twice).
// The file is a keyword of the constructor: it comes in through a partial of the type.
nb::object semantic_error_reduce(nb::handle self) {
    nb::object state = nb::getattr(self, "__dict__", nb::none());
    nb::object file = nb::getattr(self, "file", nb::none());
    nb::object make = nb::borrow(self.type());
    if (!file.is_none())
        make = nb::module_::import_("functools").attr("partial")(make, nb::arg("file") = file);
    return nb::make_tuple(make, nb::make_tuple(self.attr("message"), self.attr("lineno")), state);
}

} // namespace

NB_MODULE(fault_notes, m) {
    pemrix::py::init_module_glue();
    // The views of the generators' fields, bound once here for every module that imports
    // this one: the back ends hand them out, nanobind knows them by their C++ type.
    pemrix::py::bind_value_view(m, "FieldView");
    pemrix::py::bind_live_list(m, "LineBuffer");
    // The parser's data on its way to a back end (opl_parser.parse_data_native).
    pemrix::py::bind_native_data(m, "NativeData");

    m.def("_with_repair_hint", &with_repair_hint, nb::arg("message").none());

    nb::dict ns;
    ns["__doc__"] = kDoc;
    ns["__module__"] = kModuleName;
    ns["__init__"] = nb::cpp_function(&semantic_error_init, nb::is_method(), nb::name("__init__"),
                                      nb::arg("message").none(), nb::arg("lineno") = nb::none(),
                                      nb::kw_only(), nb::arg("file") = nb::none());
    ns["__reduce__"] =
        nb::cpp_function(&semantic_error_reduce, nb::is_method(), nb::name("__reduce__"));
    nb::object type = nb::module_::import_("builtins").attr("type");
    nb::object semantic_error =
        type("SemanticError", nb::make_tuple(nb::handle(PyExc_Exception)), ns);
    m.attr("SemanticError") = semantic_error;
    m.attr("DATA_FILE_LABEL") =
        nb::str(pemrix::notes::kDataFileLabel.data(), pemrix::notes::kDataFileLabel.size());

    // Members of the family that callers may also catch by the built-in type they replace:
    // a construct a back end does not compile (NotImplementedError), input nested beyond the
    // documented limit (RecursionError), and a model fault met as a ValueError.
    auto subclass = [&](const char *name, PyObject *builtin, const char *doc) {
        nb::dict sub_ns;
        sub_ns["__doc__"] = doc;
        sub_ns["__module__"] = kModuleName;
        m.attr(name) = type(name, nb::make_tuple(semantic_error, nb::handle(builtin)), sub_ns);
    };
    subclass("NotSupportedError", PyExc_NotImplementedError,
             "A construct of the model that the chosen back end does not compile.");
    subclass("NestingError", PyExc_RecursionError,
             "A model or data file nested deeper than the documented limit.");
    subclass("ModelValueError", PyExc_ValueError,
             "A fault of the model that callers may also catch as a ValueError.");

    // Probes of the native side, used by its tests: a core SemanticError crossing into
    // Python, and the final text that C++ callers compute for themselves.
    m.def(
        "_raise_semantic_error",
        [](const std::string &message, std::optional<std::int64_t> lineno,
           const std::string &file) {
            pemrix::SemanticError e(message, lineno);
            e.file = file;
            throw e;
        },
        nb::arg("message"), nb::arg("lineno") = nb::none(), nb::arg("file") = "");
    m.def(
        "_semantic_error_text",
        [](const std::string &message, std::optional<std::int64_t> lineno,
           const std::string &file) {
            return pemrix::notes::semantic_error_text(pemrix::notes::with_hint(message), lineno,
                                                      file);
        },
        nb::arg("message"), nb::arg("lineno") = nb::none(), nb::arg("file") = "");

    // Probes of the shared value layer, used by its tests: Python -> native -> text/Python.
    m.def(
        "_value_repr", [](nb::handle v) { return pemrix::repr(pemrix::py::from_py(v)); },
        nb::arg("value").none());
    m.def(
        "_value_roundtrip", [](nb::handle v) { return pemrix::py::to_py(pemrix::py::from_py(v)); },
        nb::arg("value").none());
    m.def(
        "_value_source",
        [](nb::handle v) { return pemrix::source_literal(pemrix::py::from_py(v)); },
        nb::arg("value").none());
    // int() and float() as the compiler computes them.
    m.def(
        "_value_int", [](nb::handle v) { return pemrix::py_int(pemrix::py::from_py(v)); },
        nb::arg("value").none());
    m.def(
        "_value_float", [](nb::handle v) { return pemrix::py_float(pemrix::py::from_py(v)); },
        nb::arg("value").none());
    // A native dict filled pair by pair, so key equality and hashing meet Python's dict().
    m.def(
        "_value_dict_from_pairs",
        [](nb::handle pairs) {
            pemrix::Value d = pemrix::Value::dict();
            pemrix::Value list = pemrix::py::from_py(pairs);
            for (const pemrix::Value &kv : list.items())
                d.as_dict().set(kv.item_vector().at(0), kv.item_vector().at(1));
            return pemrix::py::to_py(d);
        },
        nb::arg("pairs").none());
    m.def(
        "_value_sorted",
        [](nb::handle items) {
            std::vector<pemrix::Value> v = pemrix::py::from_py(items).item_vector();
            std::stable_sort(v.begin(), v.end(), pemrix::less_than);
            return pemrix::py::to_py(pemrix::Value::list(std::move(v)));
        },
        nb::arg("items").none());
    m.def(
        "_is_identifier", [](const std::string &s) { return pemrix::is_identifier(s); },
        nb::arg("text"));
    m.def(
        "_is_python_keyword", [](const std::string &s) { return pemrix::is_python_keyword(s); },
        nb::arg("text"));
}
