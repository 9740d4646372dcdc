#include "_shared/py_value.hpp"
#include "_shared/text.hpp"

namespace nb = nanobind;

NB_MODULE(fault_notes, m) {
    pemrix::py::init_module_glue();
    // Probes of the shared value layer, used by its tests: Python -> native -> text/Python.
    m.def("_value_repr", [](nb::handle v) { return pemrix::repr(pemrix::py::from_py(v)); },
          nb::arg("value"));
    m.def("_value_roundtrip", [](nb::handle v) { return pemrix::py::to_py(pemrix::py::from_py(v)); },
          nb::arg("value"));
}
