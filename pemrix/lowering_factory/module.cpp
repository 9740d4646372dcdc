#include "_shared/errors.hpp"
#include "_shared/py_value.hpp"
#include "lowering_factory/lowering_factory.hpp"

namespace nb = nanobind;
namespace factory = pemrix::factory;

namespace {

constexpr const char *kModuleName = "pemrix.lowering_factory";

std::string utf8_str(nb::handle o) {
    nb::str s(o);
    Py_ssize_t n = 0;
    const char *p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
    if (!p)
        throw nb::python_error();
    return std::string(p, static_cast<std::size_t>(n));
}

} // namespace

NB_MODULE(lowering_factory, m) {
    pemrix::py::init_module_glue();

    nb::object logging = nb::module_::import_("logging");
    m.attr("logging") = logging;
    m.attr("SciPyCodeGeneratorBase") =
        pemrix::py::import_name("pemrix.lowering_base", "SciPyCodeGeneratorBase");
    m.attr("SciPyCSCCodeGenerator") =
        pemrix::py::import_name("pemrix.matrix_lowering", "SciPyCSCCodeGenerator");
    m.attr("SemanticError") = pemrix::py::import_name("pemrix.fault_notes", "SemanticError");
    m.attr("logger") = logging.attr("getLogger")(std::string(factory::kLoggerName));

    // Calling the class builds and returns the chosen generator; since that is not an
    // instance of the factory class, no initialisation of the factory runs on it.
    nb::handle module = m;
    nb::object make = nb::cpp_function(
        [module](nb::handle /*cls*/, nb::handle ast, nb::handle data_dict, nb::handle mode) {
            if (!mode.equal(nb::str(factory::kModeCsc.data(), factory::kModeCsc.size())))
                throw pemrix::ValueError(factory::unknown_mode_message(utf8_str(mode)));
            return module.attr("SciPyCSCCodeGenerator")(ast, data_dict);
        },
        nb::name("__new__"), nb::arg("cls"), nb::arg("ast").none(),
        nb::arg("data_dict") = nb::none(), nb::arg("mode").none() = nb::str("csc"));
    nb::dict ns;
    ns["__module__"] = kModuleName;
    ns["__new__"] = nb::module_::import_("builtins").attr("staticmethod")(make);
    m.attr("SciPyCodeGenerator") =
        nb::module_::import_("builtins")
            .attr("type")(
                "SciPyCodeGenerator",
                nb::make_tuple(nb::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type))), ns);

    nb::list exports;
    for (std::string_view name : factory::kExports)
        exports.append(nb::str(name.data(), name.size()));
    m.attr("__all__") = exports;
}
