// Python bindings of the sparse back end. Each phase binds its own methods in its own
// section; declared-type checks of arguments happen here, once, at the boundary.
#include "_shared/py_value.hpp"
#include "matrix_lowering/matrix_lowering.hpp"

namespace nb = nanobind;
using namespace pemrix;
using namespace pemrix::matrix;
using Gen = SciPyCSCCodeGenerator;
using GenClass = nb::class_<Gen, base::SciPyCodeGeneratorBase>;
using EvalClass = nb::class_<ExpressionEvaluator>;

namespace {

// ---- construction, state and emission ----
void bind_frame(nb::module_&, GenClass&) {}

// ---- rendering ----
void bind_render(GenClass&) {}

// ---- data stage ----
void bind_data_stage(GenClass&) {}

// ---- name resolution ----
void bind_names(GenClass&) {}

// ---- iterators and index evaluation ----
void bind_iterators(GenClass&) {}

// ---- evaluator ----
void bind_evaluator(EvalClass&) {}

// ---- columns and bounds ----
void bind_columns(GenClass&) {}

// ---- accumulation, objective, aux columns ----
void bind_assembly(GenClass&) {}

// ---- constraint driver and dispatcher ----
void bind_constraints(GenClass&) {}

}  // namespace

NB_MODULE(matrix_lowering, m) {
    py::init_module_glue();
    nb::module_::import_("pemrix.lowering_base");
    nb::module_::import_("pemrix.fault_notes");
    nb::module_::import_("pemrix.record_sets");
    EvalClass ev(m, "ExpressionEvaluator");
    GenClass gen(m, "SciPyCSCCodeGenerator");
    bind_frame(m, gen);
    bind_render(gen);
    bind_data_stage(gen);
    bind_names(gen);
    bind_iterators(gen);
    bind_evaluator(ev);
    bind_columns(gen);
    bind_assembly(gen);
    bind_constraints(gen);
}
