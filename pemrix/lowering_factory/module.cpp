#include "_shared/py_value.hpp"

namespace nb = nanobind;

NB_MODULE(lowering_factory, m) {
    pemrix::py::init_module_glue();
}
