// Binding tables of the sparse back end, one py_*.cpp per subsystem, and the converters
// they share. Only the binding files include this header.
#pragma once

#include <nanobind/nanobind.h>

#include "_shared/py_fields.hpp"
#include "_shared/py_value.hpp"
#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

namespace nb = nanobind;
using GenClass = nb::class_<SciPyCSCCodeGenerator, base::SciPyCodeGeneratorBase>;
using EvalClass = nb::class_<ExpressionEvaluator>;

// The generator's Python class name, as AttributeError texts show it.
inline constexpr const char *kGeneratorClass = "SciPyCSCCodeGenerator";

// Converters shared by the binding files (py_frame.cpp).
// A column's bounds as Python sees them: [lower, upper], and the list of such pairs.
nb::list bound_out(const Bound &b);
nb::list bounds_out(const std::vector<Bound> &bounds);

// An affine form as Python sees it: (dict of column name -> coefficient, constant).
nb::tuple affine_out(const SciPyCSCCodeGenerator &g, const Affine &a);

// Construction, state and emission (py_frame.cpp); also the module's own set-up at import.
void bind_frame(nb::module_ &m, GenClass &cls);
// Expression-to-text rendering (py_frame.cpp).
void bind_render(GenClass &cls);
// Data stage (py_names.cpp).
void bind_data_stage(GenClass &cls);
// Name resolution (py_names.cpp).
void bind_names(GenClass &cls);
// Iterators and index evaluation (py_iterators.cpp).
void bind_iterators(GenClass &cls);
// The expression evaluator (py_evaluator.cpp).
void bind_evaluator(EvalClass &cls);
// Columns and bounds (py_columns.cpp).
void bind_columns(GenClass &cls);
// Accumulation, objective and auxiliary columns (py_assembly.cpp).
void bind_assembly(GenClass &cls);
// Constraint driver and comparison lists as rows (py_constraints.cpp).
void bind_constraints(GenClass &cls);
void bind_comparison_rows(GenClass &cls);
// Hand-over of the script's big literals (py_handover.cpp).
void bind_handover(nb::module_ &m, GenClass &cls);

} // namespace pemrix::matrix
