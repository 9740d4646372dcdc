#include "_shared/py_value.hpp"

namespace nb = nanobind;

NB_MODULE(opl_parser, m) {
    pemrix::py::init_module_glue();
}
