#include "_shared/py_value.hpp"

namespace nb = nanobind;

NB_MODULE(record_sets, m) {
    pemrix::py::init_module_glue();
}
