#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {} // namespace pemrix::matrix
