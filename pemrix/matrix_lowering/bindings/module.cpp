// Python module of the sparse back end: the imports of its sibling modules and the two
// classes, whose methods each subsystem binds in its own py_*.cpp. Declared-type checks of
// arguments happen there, once, at the boundary (py::require_type).
#include "matrix_lowering/bindings/py_bind.hpp"

namespace nb = nanobind;
using namespace pemrix;
using namespace pemrix::matrix;

NB_MODULE(matrix_lowering, m) {
    py::init_module_glue();
    nb::module_::import_("pemrix.lowering_base");
    nb::module_::import_("pemrix.fault_notes");
    nb::module_::import_("pemrix.record_sets");
    EvalClass ev(m, "ExpressionEvaluator");
    GenClass gen(m, kGeneratorClass, nb::dynamic_attr());
    bind_frame(m, gen);
    bind_render(gen);
    bind_data_stage(gen);
    bind_names(gen);
    bind_iterators(gen);
    bind_evaluator(ev);
    bind_columns(gen);
    bind_assembly(gen);
    bind_constraints(gen);
    bind_handover(m, gen);
    bind_comparison_rows(gen);
}
