#include "_shared/errors.hpp"
#include "_shared/py_value.hpp"
#include "record_sets/record_sets.hpp"

namespace nb = nanobind;
using pemrix::Value;
using pemrix::records::TupleSetHelper;

namespace {

// The data entry is looked up by Python itself (`in` and indexing), so any mapping serves
// and a data dictionary that is not one fails with the interpreter's own error; only an
// entry of a usable shape is converted, so odd values elsewhere in the data do no harm.
nb::object get_tuple_set(nb::handle set_name, nb::handle ast, nb::handle data_dict) {
    int present = PySequence_Contains(data_dict.ptr(), set_name.ptr());
    if (present < 0)
        throw nb::python_error();
    if (present) {
        nb::object entry = nb::steal(PyObject_GetItem(data_dict.ptr(), set_name.ptr()));
        if (!entry.is_valid())
            throw nb::python_error();
        if (PyDict_Check(entry.ptr()) || PyList_Check(entry.ptr()))
            if (auto found = TupleSetHelper::from_data_entry(pemrix::py::from_py(entry)))
                return pemrix::py::to_py(*found);
    }
    nb::object decls = ast.attr("get")("declarations", nb::list());
    Value name;
    try {
        name = pemrix::py::from_py(set_name);
    } catch (const pemrix::TypeError &) {
        return nb::list(); // no declaration is named by a value of that type
    } catch (const pemrix::OverflowError &) {
        return nb::list();
    }
    if (auto found = TupleSetHelper::from_declarations(name, pemrix::py::from_py(decls)))
        return pemrix::py::to_py(*found);
    return nb::list();
}

} // namespace

NB_MODULE(record_sets, m) {
    pemrix::py::init_module_glue();
    nb::class_<TupleSetHelper>(m, "TupleSetHelper")
        .def(nb::init<>())
        .def_static(
            "_to_tuple_recursive",
            [](nb::handle val) {
                return pemrix::py::to_py(
                    TupleSetHelper::_to_tuple_recursive(pemrix::py::from_py(val)));
            },
            nb::arg("val").none())
        .def_static("get_tuple_set", &get_tuple_set, nb::arg("set_name").none(),
                    nb::arg("ast").none(), nb::arg("data_dict").none());
}
