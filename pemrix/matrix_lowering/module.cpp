#include "_shared/py_value.hpp"

namespace nb = nanobind;

NB_MODULE(matrix_lowering, m) {
    pemrix::py::init_module_glue();
}
