// Bindings of columns and bounds.
#include "matrix_lowering/bindings/py_bind.hpp"

namespace pemrix::matrix {

using Gen = SciPyCSCCodeGenerator;
using py::require_type;

namespace {

// An absent bound becomes None, which keeps it distinct from a bound of 0.0.
nb::object cols_opt(const std::optional<double> &v) {
    return v ? nb::object(nb::float_(*v)) : nb::none();
}

// Each side is converted on its own, so a pair with only its first value set, say 0.0, arrives in
// Python as (0.0, None).
nb::tuple cols_pair(const Gen::BoundsPair &p) {
    return nb::make_tuple(cols_opt(p.first), cols_opt(p.second));
}

// Python lists of one run -> native lists; the handlers only append, so afterwards the
// new tail is appended to the caller's lists.
Gen::ColumnLists cols_lists_in(nb::handle var_names, nb::handle bounds, nb::handle integrality) {
    // Rebuilds the native run in two passes: first the names, so that position_of can find them,
    // then the bounds and integrality flags from the caller's own lists. The three lists are not
    // compared in length here.
    Gen::ColumnLists run;
    // The listed names count as registered by an earlier declaration, without an index.
    for (nb::handle n : nb::borrow<nb::list>(var_names)) {
        Value v = py::from_py(n);
        std::string name = v.is_str() ? v.as_str() : pemrix::str(v);
        // A name listed twice is registered once; its repeat goes only into var_names. For x, y, x
        // the second x takes this other branch, so the registration of the first one is left
        // alone.
        if (run.position_of(name) < 0)
            run.append(std::move(name), Bound{}, 0, 0);
        else
            run.var_names.push_back(std::move(name));
    }
    // Registering the names went through append with placeholder bounds and flags. Both lists are
    // emptied so that they hold just what the caller passed.
    run.bounds.clear();
    run.integrality.clear();
    run.declaration = 1; // the declaration given to the handler, after the listed ones
    // Each entry must offer items 0 and 1, otherwise the Python indexing error propagates. The
    // bounds stay Values and are not forced to double.
    for (nb::handle b : nb::borrow<nb::list>(bounds))
        run.bounds.push_back(Bound{py::from_py(b[0]), py::from_py(b[1])});
    for (nb::handle f : nb::borrow<nb::list>(integrality))
        run.integrality.push_back(nb::cast<std::int64_t>(f));
    return run;
}

// The three counts are the lengths before the handler ran, and only entries from there on are
// appended; what the caller already had is not rewritten. With two names before and three after,
// just the one at position 2 is added. Each list has its own count because the lengths may differ.
void cols_lists_out(const Gen::ColumnLists &run, std::size_t n_names, std::size_t n_bounds,
                    std::size_t n_integ, nb::handle var_names, nb::handle bounds,
                    nb::handle integrality) {
    auto vn = nb::borrow<nb::list>(var_names);
    auto bl = nb::borrow<nb::list>(bounds);
    auto il = nb::borrow<nb::list>(integrality);
    for (std::size_t i = n_names; i < run.var_names.size(); ++i)
        vn.append(nb::str(run.var_names[i].data(), run.var_names[i].size()));
    for (std::size_t i = n_bounds; i < run.bounds.size(); ++i)
        bl.append(bound_out(run.bounds[i]));
    for (std::size_t i = n_integ; i < run.integrality.size(); ++i)
        il.append(nb::int_(run.integrality[i]));
}

template <class Handler>
void cols_handle_decl(Gen &g, nb::handle decl, nb::handle var_names, nb::handle bounds,
                      nb::handle integrality, Handler handler) {
    // These checks have to come before cols_lists_in, since nb::borrow takes the handle as a list
    // without testing it.
    require_type(decl, "decl", &PyDict_Type, "dict");
    require_type(var_names, "var_names", &PyList_Type, "list");
    require_type(bounds, "bounds", &PyList_Type, "list");
    require_type(integrality, "integrality", &PyList_Type, "list");
    Gen::ColumnLists run = cols_lists_in(var_names, bounds, integrality);
    // Taken after the caller's entries are loaded and before the handler appends, so the counts
    // mark where the new tail of each list starts. Taking them later would lose the new columns on
    // the way back.
    std::size_t a = run.var_names.size(), b = run.bounds.size(), c = run.integrality.size();
    // Columns registered before an error stay, as they do in the native run lists.
    try {
        (g.*handler)(py::from_py(decl), run);
    } catch (...) {
        cols_lists_out(run, a, b, c, var_names, bounds, integrality);
        throw;
    }
    cols_lists_out(run, a, b, c, var_names, bounds, integrality);
}

} // namespace

void bind_columns(GenClass &cls) {
    cls.def("_build_variables", &Gen::_build_variables);
    // The columns of the model's own decision variables, which lead the columns in their
    // declaration order (the gurobipy script's variables lead model.getVars() alike).
    cls.def_prop_ro("_model_columns", [](const Gen &g) { return g.m_registered_columns; });
    // Returns nothing to Python; the new columns show up at the end of the three lists passed in.
    // The indexed variant below works the same way with another handler.
    cls.def(
        "_handle_scalar_variable_declaration",
        [](Gen &g, nb::handle decl, nb::handle var_names, nb::handle bounds,
           nb::handle integrality) {
            cols_handle_decl(g, decl, var_names, bounds, integrality,
                             &Gen::_handle_scalar_variable_declaration);
        },
        nb::arg("decl"), nb::arg("var_names"), nb::arg("bounds"), nb::arg("integrality"));
    cls.def(
        "_handle_indexed_variable_declaration",
        [](Gen &g, nb::handle decl, nb::handle var_names, nb::handle bounds,
           nb::handle integrality) {
            cols_handle_decl(g, decl, var_names, bounds, integrality,
                             &Gen::_handle_indexed_variable_declaration);
        },
        nb::arg("decl"), nb::arg("var_names"), nb::arg("bounds"), nb::arg("integrality"));
    cls.def(
        "_add_variable",
        [](Gen &g, nb::handle base_name, nb::handle lower, nb::handle upper) {
            require_type(base_name, "base_name", &PyUnicode_Type, "str");
            // The bounds are passed on as Values, so Python may give something other than a float.
            // The result is the pair of name and index that the generator returned.
            auto [name, idx] = g._add_variable(py::from_py(base_name).as_str(), py::from_py(lower),
                                               py::from_py(upper));
            return nb::make_tuple(nb::str(name.data(), name.size()), nb::int_(idx));
        },
        nb::arg("base_name"), nb::arg("lower") = 0.0, nb::arg("upper") = 1.0);
    cls.def(
        "_tighten_bounds_from_constraints",
        [](Gen &g, nb::handle bounds, nb::handle var_names, nb::handle var_indices,
           nb::handle constraints) {
            require_type(bounds, "bounds", &PyList_Type, "list");
            require_type(var_names, "var_names", &PyList_Type, "list");
            require_type(var_indices, "var_indices", &PyDict_Type, "dict");
            require_type(constraints, "constraints", &PyList_Type, "list");
            // The tightening works on native copies of the pairs, so an exception raised by it
            // leaves the caller's bounds unchanged.
            std::vector<Bound> native;
            auto bl = nb::borrow<nb::list>(bounds);
            for (nb::handle b : bl)
                native.push_back(Bound{py::from_py(b[0]), py::from_py(b[1])});
            OrderedMap<std::int64_t> index;
            for (auto [k, v] : nb::borrow<nb::dict>(var_indices)) {
                Value key = py::from_py(k);
                // The native map is keyed by text, so a key that is not a string is looked up
                // under its printed form.
                index.set(key.is_str() ? key.as_str() : pemrix::str(key),
                          nb::cast<std::int64_t>(v));
            }
            g._tighten_bounds_from_constraints(native, index, py::from_py(constraints));
            for (std::size_t i = 0; i < native.size(); ++i) {
                // Writes into the existing inner pair instead of replacing it, so other references
                // to that pair see the new bounds too. The pairs must therefore allow item
                // assignment; a tuple would raise here.
                nb::object entry = bl[i];
                entry[0] = py::to_py(native[i].lo);
                entry[1] = py::to_py(native[i].hi);
            }
        },
        nb::arg("bounds"), nb::arg("var_names"), nb::arg("var_indices"), nb::arg("constraints"));
    cls.def(
        "_var_bounds_safe",
        [](Gen &g, nb::handle node) {
            require_type(node, "node", &PyDict_Type, "dict");
            return cols_pair(g._var_bounds_safe(py::from_py(node)));
        },
        nb::arg("node"));
    cls.def(
        "_linear_bounds_safe",
        [](Gen &g, nb::handle node) {
            require_type(node, "node", &PyDict_Type, "dict");
            return cols_pair(g._linear_bounds_safe(py::from_py(node)));
        },
        nb::arg("node"));
    cls.def(
        "_infer_var_bounds",
        [](Gen &g, nb::handle vname) {
            require_type(vname, "vname", &PyUnicode_Type, "str");
            return cols_pair(g._infer_var_bounds(py::from_py(vname).as_str()));
        },
        nb::arg("vname"));
    cls.def(
        "_multi_indexed_var_name",
        [](Gen &g, nb::handle expr, nb::handle env, nb::handle eval_index_expr) -> nb::object {
            Value e = py::from_py(expr);
            // A node other than an indexed name answers with its own `name` entry.
            if (kind_at(e) != NodeKind::IndexedName)
                return py::to_py(e.at("name"));
            // Stays empty when no callback is given, and the generator is then called with an
            // empty function.
            Gen::IndexValueFn fn;
            if (!eval_index_expr.is_none()) {
                // An owning reference, captured by value, keeps the Python callable alive for as
                // long as fn or a copy of it exists.
                nb::object f = nb::borrow(eval_index_expr);
                fn = [f](const Value &dim, const Value &env_v) {
                    nb::object res = f(py::to_py(dim), py::to_py(env_v));
                    // Goes through Python's own tuple() so that a callback may return a list or
                    // another iterable, not just a tuple. The two size checks then raise the texts
                    // of Python's unpacking: one item gives "not enough values to unpack (expected
                    // 2, got 1)".
                    nb::tuple pair = nb::tuple(nb::module_::import_("builtins").attr("tuple")(res));
                    if (pair.size() > 2)
                        throw ValueError("too many values to unpack (expected 2)");
                    if (pair.size() < 2)
                        throw ValueError("not enough values to unpack (expected 2, got " +
                                         pemrix::repr_int(static_cast<std::int64_t>(pair.size())) +
                                         ")");
                    // Only the second item of the pair is used as the index value; the first is
                    // dropped.
                    return py::from_py(pair[1]);
                };
            }
            std::string name = g._multi_indexed_var_name(e, py::from_py(env), fn);
            return nb::str(name.data(), name.size());
        },
        nb::arg("expr"), nb::arg("env"), nb::arg("eval_index_expr") = nb::none());
}

} // namespace pemrix::matrix
