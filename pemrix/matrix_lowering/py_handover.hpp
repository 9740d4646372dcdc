// Binding of the hand-over of the script's big literals (py_handover.cpp).
#pragma once

#include <nanobind/nanobind.h>

#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

void bind_handover(nanobind::class_<SciPyCSCCodeGenerator, base::SciPyCodeGeneratorBase> &cls);

} // namespace pemrix::matrix
