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
std::string py_type_name(nb::handle h) {
    return nb::cast<std::string>(h.type().attr("__name__"));
}

void bind_constraints(GenClass& gen) {
    gen.def("_build_constraints", &Gen::_build_constraints);
    gen.def(
        "_big_m_for_comparison",
        [](Gen& self, nb::handle comp, nb::handle env) {
            if (!PyDict_Check(comp.ptr()))
                throw TypeError("comp must be dict, not " + py_type_name(comp));
            if (!env.is_none() && !PyDict_Check(env.ptr()))
                throw TypeError("env must be dict or None, not " + py_type_name(env));
            return self._big_m_for_comparison(py::from_py(comp), py::from_py(env));
        },
        nb::arg("comp").none(), nb::arg("env").none() = nb::none());
    gen.def(
        "_is_linear_comparison",
        [](Gen& self, nb::handle node) { return self._is_linear_comparison(py::from_py(node)); },
        nb::arg("node").none());
    gen.def(
        "_flatten_bool",
        [](Gen& self, nb::handle node, nb::handle target_type) {
            if (!PyUnicode_Check(target_type.ptr()))
                throw TypeError("target_type must be str, not " + py_type_name(target_type));
            nb::list out;
            for (const Value& v :
                 self._flatten_bool(py::from_py(node), nb::cast<std::string>(target_type)))
                out.append(py::to_py(v));
            return out;
        },
        nb::arg("node").none(), nb::arg("target_type").none());
    gen.def(
        "_make_constraint_row",
        [](Gen& self, nb::handle coef_dict) {
            if (!PyDict_Check(coef_dict.ptr()))
                throw TypeError("coef_dict must be dict, not " + py_type_name(coef_dict));
            CoefMap coefs;
            const Value d = py::from_py(coef_dict);
            d.as_dict().for_each([&](const Value& k, const Value& v) {
                if (!k.is_str()) throw TypeError("coef_dict keys must be str, not " +
                                                 std::string(kind_name(k.kind())));
                coefs[k.as_str()] += v.to_double();
            });
            nb::list out;
            for (double x : self._make_constraint_row(coefs)) out.append(nb::float_(x));
            return out;
        },
        nb::arg("coef_dict").none());
    // The matrices are kept as triplets; dense lists are made only when asked for.
    gen.def_prop_ro("A_eq", [](Gen& self) { return py::to_py(self.dense_rows(self.A_eq_block)); });
    gen.def_prop_ro("A_ub", [](Gen& self) { return py::to_py(self.dense_rows(self.A_ub_block)); });
    gen.def_prop_ro("b_eq", [](Gen& self) {
        nb::list out;
        for (double x : self.A_eq_block.rhs) out.append(nb::float_(x));
        return out;
    });
    gen.def_prop_ro("b_ub", [](Gen& self) {
        nb::list out;
        for (double x : self.A_ub_block.rhs) out.append(nb::float_(x));
        return out;
    });
}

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
