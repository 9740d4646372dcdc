// Bindings of iterators and index evaluation.
#include "matrix_lowering/bindings/py_bind.hpp"

namespace pemrix::matrix {

using Gen = SciPyCSCCodeGenerator;
using py::require_type;

// Each binding follows one path: check the containers' Python types, convert the arguments with
// `from_py`, call the generator, convert the result back. `.none()` on an argument lets None past
// nanobind's own check, so the body decides whether None is an error. The checks run in argument
// order, so the first wrong argument is the one reported.
void bind_iterators(GenClass &cls) {
    cls.def(
        "_eval_expr",
        [](Gen &g, nb::handle expr, nb::handle env) {
            // No type check here, unlike `_eval_index_expr` below: an expression of any kind goes
            // to the generator, and an omitted `env` arrives as None rather than as an empty dict.
            return affine_out(g, g._eval_expr(py::from_py(expr), py::from_py(env)));
        },
        nb::arg("expr").none(), nb::arg("env").none() = nb::none());
    cls.def(
        "_eval_index_expr",
        [](Gen &g, nb::handle dim_expr, nb::handle env) {
            require_type(dim_expr, "dim_expr", &PyDict_Type, "dict");
            require_type(env, "env", &PyDict_Type, "dict");
            return affine_out(g, g._eval_index_expr(py::from_py(dim_expr), py::from_py(env)));
        },
        nb::arg("dim_expr").none(), nb::arg("env").none());
    cls.def(
        "_unroll_iterators",
        [](Gen &g, nb::handle iterators) {
            require_type(iterators, "iterators", &PyList_Type, "list");
            // The generator's pair is split into two Python lists, each in the generator's order,
            // and returned as the tuple (vars, ranges).
            auto [vars, ranges] = g._unroll_iterators(py::from_py(iterators));
            nb::list lv, lr;
            for (const auto &v : vars)
                lv.append(py::to_py(v));
            for (const auto &r : ranges)
                lr.append(py::to_py(r));
            return nb::make_tuple(lv, lr);
        },
        nb::arg("iterators").none());
    cls.def(
        "_eval_bound_dynamic",
        [](Gen &g, nb::handle expr, nb::handle env) {
            require_type(expr, "expr", &PyDict_Type, "dict");
            require_type(env, "env", &PyDict_Type, "dict");
            // The result goes back through nanobind's own conversion of the native return type,
            // not through `to_py` as most results here do.
            return g._eval_bound_dynamic(py::from_py(expr), py::from_py(env));
        },
        nb::arg("expr").none(), nb::arg("env").none());
    cls.def(
        "_iterate_iterators_dynamic",
        [](Gen &g, nb::handle iterators, nb::handle outer_env) {
            require_type(iterators, "iterators", &PyList_Type, "list");
            require_type(outer_env, "outer_env", &PyDict_Type, "dict");
            nb::list out;
            // The whole list of (env, tuple) pairs is built before the call returns, so a Python
            // caller gets a list and not a lazy iterator.
            for (const auto &[env, tup] :
                 g._iterate_iterators_dynamic(py::from_py(iterators), py::from_py(outer_env)))
                out.append(nb::make_tuple(py::to_py(env), py::to_py(tup)));
            return out;
        },
        nb::arg("iterators").none(), nb::arg("outer_env").none());
    cls.def(
        "_eval_index",
        [](Gen &g, nb::handle idx, nb::handle env) -> nb::object {
            require_type(env, "env", &PyDict_Type, "dict");
            // Only a str is looked up in `env`. Anything else comes back as the very same Python
            // object: the index 3 returns that 3, while "i" goes to the generator. `env` is
            // checked before this, so a wrong `env` raises even for the index 3.
            if (!PyUnicode_Check(idx.ptr()))
                return nb::borrow(idx);
            return py::to_py(g._eval_index(py::from_py(idx), py::from_py(env)));
        },
        nb::arg("idx").none(), nb::arg("env").none());
    cls.def_static(
        "normalize_index",
        [](nb::handle idx) -> nb::object {
            // Only a list or tuple is converted and normalized; a scalar, a dict or None comes
            // back as the same object, with its identity kept.
            if (!PyList_Check(idx.ptr()) && !PyTuple_Check(idx.ptr()))
                return nb::borrow(idx);
            return py::to_py(Gen::normalize_index(py::from_py(idx)));
        },
        nb::arg("idx").none());
    // Returns its argument untouched, without asking the generator. `borrow` takes a new
    // reference, which the returned object needs because a handle owns none.
    cls.def(
        "_normalize_index_for_varname", [](Gen &, nb::handle idx) { return nb::borrow(idx); },
        nb::arg("idx").none());
    cls.def(
        "_is_number_literal_index",
        [](Gen &g, nb::handle dim) {
            // The dict test comes first, so None, a str or a number gives False without being
            // converted, where `require_type` would raise.
            return PyDict_Check(dim.ptr()) && g._is_number_literal_index(py::from_py(dim));
        },
        nb::arg("dim").none());
    cls.def(
        "_is_field_access_index",
        [](Gen &g, nb::handle dim) {
            return PyDict_Check(dim.ptr()) && g._is_field_access_index(py::from_py(dim));
        },
        nb::arg("dim").none());
    using Extract = Value (Gen::*)(const Value &, const Value &);
    // The three extractors share one signature, so one lambda serves them all. `fn` is captured by
    // value, so each binding keeps its own member pointer after the loop ends. The first entry
    // spells out its pair type because the list's element type is deduced from it; the two braced
    // entries then convert to that type.
    for (auto [pyname, fn] :
         {std::pair<const char *, Extract>{"_extract_normal_index", &Gen::_extract_normal_index},
          {"_extract_tuple_index", &Gen::_extract_tuple_index},
          {"_extract_field_access_index", &Gen::_extract_field_access_index}}) {
        cls.def(
            pyname,
            [fn](Gen &g, nb::handle dim, nb::handle env) {
                require_type(dim, "dim", &PyDict_Type, "dict");
                require_type(env, "env", &PyDict_Type, "dict");
                return py::to_py((g.*fn)(py::from_py(dim), py::from_py(env)));
            },
            nb::arg("dim").none(), nb::arg("env").none());
    }
    cls.def(
        "_is_tuple_indexed",
        [](Gen &g, nb::handle decl) {
            // The last `true` lets None through, so a missing declaration reaches the generator
            // instead of raising a type error.
            require_type(decl, "decl", &PyDict_Type, "dict", true);
            return g._is_tuple_indexed(py::from_py(decl));
        },
        nb::arg("decl").none());
    cls.def(
        "_should_include_sum_term",
        [](Gen &g, nb::handle loop_vars, nb::handle idx_tuple, nb::handle tuple_set_names,
           nb::handle env, nb::handle index_constraint, nb::handle expr, nb::handle eval_env) {
            require_type(loop_vars, "loop_vars", &PyList_Type, "list");
            require_type(idx_tuple, "idx_tuple", &PyTuple_Type, "tuple");
            require_type(tuple_set_names, "tuple_set_names", &PySet_Type, "set");
            require_type(env, "env", &PyDict_Type, "dict");
            require_type(index_constraint, "index_constraint", &PyDict_Type, "dict", true);
            require_type(expr, "expr", &PyDict_Type, "dict");
            require_type(eval_env, "eval_env", &PyDict_Type, "dict", true);
            // The set is handed over as a list Value. Its order is that of Python's set iteration,
            // which is arbitrary, so the names can serve for membership tests but not by position.
            std::vector<Value> names;
            for (nb::handle n : tuple_set_names)
                names.push_back(py::from_py(n));
            // The call yields an environment as well as the decision, and Python gets both as
            // (env, include). Only `index_constraint` and `eval_env` may be None here.
            auto [env2, include] = g._should_include_sum_term(
                py::from_py(loop_vars), py::from_py(idx_tuple), Value::list(std::move(names)),
                py::from_py(env), py::from_py(index_constraint), py::from_py(expr),
                py::from_py(eval_env));
            return nb::make_tuple(py::to_py(env2), nb::bool_(include));
        },
        nb::arg("loop_vars").none(), nb::arg("idx_tuple").none(), nb::arg("tuple_set_names").none(),
        nb::arg("env").none(), nb::arg("index_constraint").none(), nb::arg("expr").none(),
        nb::arg("eval_env").none() = nb::none());
}

} // namespace pemrix::matrix
