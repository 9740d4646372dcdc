// Bindings of the constraint driver and of comparison lists as rows.
#include "matrix_lowering/bindings/py_bind.hpp"

namespace pemrix::matrix {

using Gen = SciPyCSCCodeGenerator;
using py::require_type;

// ---- constraint driver and dispatcher ----
void bind_constraints(GenClass &gen) {
    gen.def("_build_constraints", &Gen::_build_constraints);
    gen.def(
        "_big_m_for_comparison",
        [](Gen &self, nb::handle comp, nb::handle env) {
            // Without .none() on both arguments nanobind would turn None away with its own
            // overload error before this lambda runs. With it, None reaches require_type, which
            // refuses it for comp under the parameter's name and, through the trailing true, lets
            // it pass for env, whose default it is.
            require_type(comp, "comp", &PyDict_Type, "dict");
            require_type(env, "env", &PyDict_Type, "dict", true);
            return self._big_m_for_comparison(py::from_py(comp), py::from_py(env));
        },
        nb::arg("comp").none(), nb::arg("env").none() = nb::none());
    gen.def(
        "_is_linear_comparison",
        [](Gen &self, nb::handle node) { return self._is_linear_comparison(py::from_py(node)); },
        nb::arg("node").none());
    gen.def(
        "_flatten_bool",
        [](Gen &self, nb::handle node, nb::handle target_type) {
            // The check stands before the cast to std::string below, so a target_type of another
            // type gets the parameter's TypeError instead of a cast failure.
            require_type(target_type, "target_type", &PyUnicode_Type, "str");
            const Value root = py::from_py(node);
            const NodeKind kind = node_kind_of(nb::cast<std::string>(target_type));
            nb::list out;
            // No chain is made of a kind the node list does not hold: the node is one leaf.
            if (kind == NodeKind::Other) {
                out.append(py::to_py(root));
                return out;
            }
            // The C++ result is unpacked into a fresh Python list, one converted node per entry
            // and in the order _flatten_bool gave them.
            for (const Value &v : self._flatten_bool(root, kind))
                out.append(py::to_py(v));
            return out;
        },
        nb::arg("node").none(), nb::arg("target_type").none());
    // Collected bounds: absent until the first constraint run (AttributeError), then dicts.
    auto bounds_prop = [&gen](const char *name, std::optional<Value> Gen::*member) {
        // Both accessors capture name as a bare pointer and outlive this function, so bounds_prop
        // has to be called with strings of static lifetime, such as the literals below.
        gen.def_prop_rw(
            name,
            [member, name](Gen &self) {
                if (!(self.*member))
                    py::absent_field(kGeneratorClass, name);
                // The flush comes before the conversion, so that bounds still waiting in the
                // recorder are part of the dict handed out.
                self.flush_recorded_bounds();
                return py::to_py(*(self.*member));
            },
            [member, name](Gen &self, nb::handle value) {
                require_type(value, name, &PyDict_Type, "dict");
                // Flushing first settles the records made so far against the old dict. Done after
                // the assignment, it would mix them into the caller's new one.
                self.flush_recorded_bounds();
                self.*member = py::from_py(value);
            },
            nb::arg("value").none());
    };
    bounds_prop("_collected_lbs", &Gen::_collected_lbs);
    bounds_prop("_collected_ubs", &Gen::_collected_ubs);
    // The matrices are kept as triplets; dense lists are made only when asked for.
    gen.def_prop_ro("A_eq", [](Gen &self) { return py::to_py(self.dense_rows(self.A_eq_block)); });
    gen.def_prop_ro("A_ub", [](Gen &self) { return py::to_py(self.dense_rows(self.A_ub_block)); });
    // The list is built anew at each read and the property has no setter, so changing the list in
    // Python leaves the right-hand sides of the block as they were.
    gen.def_prop_ro("b_eq", [](Gen &self) {
        nb::list out;
        for (double x : self.A_eq_block.rhs)
            out.append(nb::float_(x));
        return out;
    });
    gen.def_prop_ro("b_ub", [](Gen &self) {
        nb::list out;
        for (double x : self.A_ub_block.rhs)
            out.append(nb::float_(x));
        return out;
    });
}

// ---- comparison lists as rows of the matrix fields ----
void bind_comparison_rows(GenClass &gen) {
    // Shared by both bindings below, which hold it by value. With two wrong arguments the error
    // names comparisons, as that test comes first.
    auto check = [](nb::handle comparisons, nb::handle env) {
        require_type(comparisons, "comparisons", &PyList_Type, "list");
        require_type(env, "env", &PyDict_Type, "dict", true);
    };
    gen.def(
        "_expand_and",
        [check](Gen &self, nb::handle comparisons, nb::handle env) {
            check(comparisons, env);
            // Nothing is returned to Python: the effect of the call lies in the state of the
            // generator.
            self._expand_and(py::from_py(comparisons), py::from_py(env));
        },
        nb::arg("comparisons").none(), nb::arg("env").none() = nb::none());
    gen.def(
        "_linearize_or",
        [check](Gen &self, nb::handle comparisons, nb::handle env) {
            check(comparisons, env);
            self._linearize_or(py::from_py(comparisons), py::from_py(env));
        },
        nb::arg("comparisons").none(), nb::arg("env").none() = nb::none());
}

} // namespace pemrix::matrix
