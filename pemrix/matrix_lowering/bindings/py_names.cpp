// Bindings of the data stage and of name resolution.
#include "matrix_lowering/bindings/py_bind.hpp"

namespace pemrix::matrix {

using Gen = SciPyCSCCodeGenerator;
using py::class_name;
using py::require_type;

// ---- data stage ----
void bind_data_stage(GenClass &cls) {
    // Runs the data stage on the mapping given. The work is done on a converted Value, so the
    // caller's dict changes only in the write-back at the end; if the stage throws, that dict is
    // left as it was.
    cls.def(
        "_generate_data_declarations",
        [](Gen &self, nb::handle data_dict) {
            // The phases write back into the mapping they are given; a mapping other than
            // the generator's own comes back to the caller with those writes.
            Value d = py::from_py(data_dict);
            // True only when the argument is a Python dict, subclasses included. For anything else
            // the generator still gets the converted value, but nothing is written back.
            bool own = d.is_dict() && PyDict_Check(data_dict.ptr());
            // gen._generate_data_declarations(gen.data_dict): the generator's own mapping.
            if (own && d == self.data_dict)
                d = self.data_dict;
            self._generate_data_declarations(d);
            if (own) {
                nb::dict target = nb::borrow<nb::dict>(data_dict);
                // The new contents are converted before the old ones are cleared, so a failed
                // conversion leaves the caller's dict whole. Clearing drops keys the stage
                // removed, and refilling the same object lets every other reference to it see the
                // result. For example, {"a": 1} that became {"b": 2} ends without "a".
                nb::dict fresh = nb::cast<nb::dict>(py::to_py(d));
                target.clear();
                target.update(fresh);
            }
        },
        nb::arg("data_dict").none());
    cls.def("_get_param_decl_map", [](Gen &self) { return py::to_py(self._get_param_decl_map()); });
    cls.def(
        "_convert_flat_kv_to_dict",
        [](Gen &self, nb::handle param_data) {
            return py::to_py(self._convert_flat_kv_to_dict(py::from_py(param_data)));
        },
        nb::arg("param_data").none());
}

// ---- name resolution ----
namespace {

// The tuple (is_var, value, defaulted) is the shape resolvers return to Python, and also the one
// `NmPyResolver` demands back from a substitute, so the two must change together.
nb::tuple nm_resolved(const Resolved &r) {
    return nb::make_tuple(nb::bool_(r.is_var), py::to_py(r.value), nb::bool_(r.defaulted));
}

// An empty optional becomes None, which keeps "no result" apart from a result whose value is
// itself None: that one is still a tuple of three.
nb::object nm_opt_resolved(const std::optional<Resolved> &r) {
    return r ? nb::object(nm_resolved(*r)) : nb::none();
}

// Python's own truth test, so flags may be any object: 0, None and "" are false. `PyObject_IsTrue`
// gives -1 when `__bool__` or `__len__` raises, and that error must be passed on rather than read
// as true.
bool nm_truth(nb::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

// A builder's error as the Python exception object, returned and not raised.
nb::object nm_error_object(const SemanticError &e) {
    // Only the message is carried over from the native error to the Python exception.
    return nb::module_::import_("pemrix.fault_notes").attr("SemanticError")(e.message);
}

// Builder arguments are rendered with Python's str(), so any object (a type, a node) works.
Value nm_text(nb::handle h) { return Value(nb::cast<std::string>(nb::str(h))); }

// name, indices, env as the resolvers take them.
struct NmArgs {
    // `indices` and `env` hold a none Value when Python passed None, so the resolvers must accept
    // that case.
    std::string name;
    Value indices;
    Value env;
};
// All three checks run before any conversion. `indices` may always be None; `env` may be None only
// when `env_none_ok` is set, which `_resolve_parameter` does not do.
NmArgs nm_args(nb::handle name, nb::handle indices, nb::handle env, bool env_none_ok) {
    require_type(name, "name", &PyUnicode_Type, "str");
    require_type(indices, "indices", &PyList_Type, "list", true);
    require_type(env, "env", &PyDict_Type, "dict", env_none_ok);
    return NmArgs{nb::cast<std::string>(name), py::from_py(indices), py::from_py(env)};
}

// A Python callable installed as the generator's `_resolve_param_value`: every name lookup
// calls it while it is installed.
struct NmPyResolver {
    // Owns a reference, so the callable lives as long as the resolver or a copy of it does.
    nb::object fn;
    Resolved operator()(const std::string &name, const Value &indices, const Value &env,
                        bool dz) const {
        // Declared outside the `try` because the result is checked and unpacked after it; errors
        // from that later part are not translated.
        nb::object r;
        try {
            r = fn(nb::str(name.data(), name.size()), py::to_py(indices), py::to_py(env),
                   nb::bool_(dz));
        } catch (nb::python_error &e) {
            // A SemanticError raised in Python is thrown again as the native type, so that C++
            // handlers of SemanticError can catch it. Any other Python exception passes on
            // unchanged.
            nb::object sem = nb::module_::import_("pemrix.fault_notes").attr("SemanticError");
            if (e.matches(sem))
                throw SemanticError(nb::cast<std::string>(e.value().attr("message")));
            throw;
        }
        // The tuple test comes first, so `len` is never asked of an object that may have none. A
        // list of three is refused too.
        if (!PyTuple_Check(r.ptr()) || nb::len(r) != 3)
            throw TypeError(std::string("_resolve_param_value must return tuple, not ") +
                            class_name(r));
        // The flags are read by truth and not by type: (1, 5, 0) gives a variable with value 5
        // that was not defaulted.
        return Resolved{nm_truth(r[0]), py::from_py(r[1]), nm_truth(r[2])};
    }
};

// `_resolve_param_value` reads as the default resolver bound to the generator, or as the
// substitute installed on it; assigning installs a substitute, assigning the default back or
// deleting removes it.
void nm_bind_resolver_slot(GenClass &cls) {
    // A plain function that takes the generator as its first argument. One object is made per call
    // of this binder and shared by the getter and the setter, since the setter recognises the
    // default by its identity.
    nb::object default_fn = nb::cpp_function(
        [](Gen &g, nb::handle name, nb::handle indices, nb::handle env, nb::handle dz) {
            NmArgs a = nm_args(name, indices, env, true);
            return nm_resolved(g._resolve_param_value(a.name, a.indices, a.env, nm_truth(dz)));
        },
        nb::name("_resolve_param_value"), nb::arg("self"), nb::arg("name").none(),
        nb::arg("indices").none() = nb::none(), nb::arg("env").none() = nb::none(),
        nb::arg("default_zero_if_missing").none() = false);
    // The getter returns its result from a property, where Python does no binding of its own, so
    // `MethodType` supplies `self`.
    nb::object method_type = nb::module_::import_("types").attr("MethodType");
    // Reading has three cases: nothing installed gives the default bound to this generator, a
    // Python substitute gives that callable itself, and a substitute set from C++ gives a wrapper
    // around it.
    nb::object get = nb::cpp_function(
        [default_fn, method_type](nb::handle self) -> nb::object {
            Gen &g = nb::cast<Gen &>(self);
            if (!g._resolve_param_value_override)
                return method_type(default_fn, self);
            // `target` is null unless the stored callable is exactly an `NmPyResolver`. Handing
            // back its `fn` means that after `gen._resolve_param_value = f` a read gives `f`
            // itself.
            if (auto *py_fn = g._resolve_param_value_override.target<NmPyResolver>())
                return py_fn->fn;
            // The wrapper holds a copy, so it stays callable after the slot is cleared or
            // replaced. It takes no `self`, because the stored callable takes none.
            auto native = g._resolve_param_value_override;
            return nb::cpp_function(
                [native](nb::handle name, nb::handle indices, nb::handle env, nb::handle dz) {
                    NmArgs a = nm_args(name, indices, env, true);
                    return nm_resolved(native(a.name, a.indices, a.env, nm_truth(dz)));
                },
                nb::arg("name").none(), nb::arg("indices").none() = nb::none(),
                nb::arg("env").none() = nb::none(),
                nb::arg("default_zero_if_missing").none() = false);
        },
        nb::arg("self"));
    nb::object set = nb::cpp_function(
        [default_fn](nb::handle self, nb::handle value) {
            Gen &g = nb::cast<Gen &>(self);
            // Each read of the default makes a new bound method, so the object itself cannot be
            // compared; its function and its owner are. This makes save and restore work: `old =
            // gen._resolve_param_value`, assign a substitute, then assign `old` back, and the slot
            // is empty again. A method bound to another generator fails the owner test and is
            // installed as a substitute.
            bool is_default = nb::hasattr(value, "__func__") && nb::hasattr(value, "__self__") &&
                              value.attr("__func__").is(default_fn) &&
                              value.attr("__self__").is(self);
            if (is_default) {
                g._resolve_param_value_override = nullptr;
                return;
            }
            // Checked at assignment, so the error shows where the wrong value was set and not at a
            // later lookup. None is refused as well; `del` is the way to remove a substitute.
            if (!PyCallable_Check(value.ptr()))
                throw TypeError(std::string("_resolve_param_value must be callable, not ") +
                                class_name(value));
            g._resolve_param_value_override = NmPyResolver{nb::borrow(value)};
        },
        nb::arg("self"), nb::arg("value").none());
    // Clearing an empty slot does nothing, so `del` may be repeated without an error.
    nb::object del = nb::cpp_function([](Gen &g) { g._resolve_param_value_override = nullptr; },
                                      nb::arg("self"));
    // A property on the class takes precedence over instance attributes, so an assignment on a
    // generator goes through `set` and reaches the native slot. The built-in `property` is used
    // because it takes a deleter too.
    nb::setattr(cls, "_resolve_param_value",
                nb::module_::import_("builtins").attr("property")(get, set, del));
}

} // namespace

// The lookups return either the three-part tuple or, where they may find nothing, None. Arguments
// the native side takes as a C++ string are checked to be str before the cast.
void bind_names(GenClass &cls) {
    cls.def(
        "_find_decl",
        [](Gen &g, nb::handle name, nb::handle decl_type) {
            return py::to_py(g._find_decl(py::from_py(name), py::from_py(decl_type)));
        },
        nb::arg("name").none(), nb::arg("decl_type").none() = nb::none());
    cls.def(
        "_find_decls",
        [](Gen &g, nb::handle name, nb::handle decl_type) {
            require_type(name, "name", &PyUnicode_Type, "str");
            require_type(decl_type, "decl_type", &PyUnicode_Type, "str", true);
            nb::list out;
            // Collects the matches in the generator's order; no match gives an empty list, not
            // None.
            for (const auto &d : g._find_decls(nb::cast<std::string>(name), py::from_py(decl_type)))
                out.append(py::to_py(d));
            return out;
        },
        nb::arg("name").none(), nb::arg("decl_type").none() = nb::none());
    cls.def(
        "_handle_tuple_type_declaration",
        [](Gen &g, nb::handle decl) {
            require_type(decl, "decl", &PyDict_Type, "dict");
            g._handle_tuple_type_declaration(py::from_py(decl));
        },
        nb::arg("decl").none());
    cls.def(
        "_handle_set_of_tuples_declaration",
        [](Gen &g, nb::handle decl, nb::handle data_dict) {
            require_type(decl, "decl", &PyDict_Type, "dict");
            require_type(data_dict, "data_dict", &PyDict_Type, "dict");
            // Unlike `_generate_data_declarations`, this binding copies nothing back into the
            // caller's `data_dict`.
            g._handle_set_of_tuples_declaration(py::from_py(decl), py::from_py(data_dict));
        },
        nb::arg("decl").none(), nb::arg("data_dict").none());
    cls.def(
        "_resolve_tuple_field",
        [](Gen &g, nb::handle tuple_type, nb::handle field, nb::handle tuple_val) {
            return py::to_py(g._resolve_tuple_field(py::from_py(tuple_type), py::from_py(field),
                                                    py::from_py(tuple_val)));
        },
        nb::arg("tuple_type").none(), nb::arg("field").none(), nb::arg("tuple_val").none());
    cls.def(
        "_get_tuple_set_names",
        [](Gen &g, nb::handle iterators) {
            require_type(iterators, "iterators", &PyList_Type, "list");
            nb::set out;
            // The names are kept in a local so that they outlive the loop over `items()`. Python
            // receives a set, which is what `_should_include_sum_term` requires for
            // `tuple_set_names`; equal names merge, and each must be hashable.
            const Value names = g._get_tuple_set_names(py::from_py(iterators));
            for (const auto &n : names.items())
                out.add(py::to_py(n));
            return out;
        },
        nb::arg("iterators").none());
    cls.def(
        "_resolve_tuple_index_varname",
        [](Gen &g, nb::handle vname) -> nb::object {
            require_type(vname, "vname", &PyUnicode_Type, "str");
            auto r = g._resolve_tuple_index_varname(nb::cast<std::string>(vname));
            // The test is for presence, not for the number, so index 0 comes back as 0 and only a
            // name that was not resolved gives None.
            return r ? nb::object(nb::int_(*r)) : nb::none();
        },
        nb::arg("vname").none());
    cls.def(
        "_lookup_var_or_param",
        [](Gen &g, nb::handle name, nb::handle indices, nb::handle env, nb::handle dz) {
            NmArgs a = nm_args(name, indices, env, true);
            return nm_resolved(g._lookup_var_or_param(a.name, a.indices, a.env, nm_truth(dz)));
        },
        nb::arg("name").none(), nb::arg("indices").none() = nb::none(),
        nb::arg("env").none() = nb::none(), nb::arg("default_zero_if_missing").none() = false);
    // This name is a property and not a method made with `def`, because scripts may assign to it
    // and delete it.
    nm_bind_resolver_slot(cls);
    cls.def(
        "_resolve_variable",
        [](Gen &g, nb::handle name, nb::handle indices) {
            // `indices` may be None but has no default, so the caller has to pass it explicitly.
            require_type(name, "name", &PyUnicode_Type, "str");
            require_type(indices, "indices", &PyList_Type, "list", true);
            return nm_opt_resolved(
                g._resolve_variable(nb::cast<std::string>(name), py::from_py(indices)));
        },
        nb::arg("name").none(), nb::arg("indices").none());
    cls.def(
        "_resolve_parameter",
        [](Gen &g, nb::handle name, nb::handle indices, nb::handle env, nb::handle dz) {
            // `env` must be a real dict here: the last argument refuses None, and the binding
            // gives it no default.
            NmArgs a = nm_args(name, indices, env, false);
            return nm_opt_resolved(g._resolve_parameter(a.name, a.indices, a.env, nm_truth(dz)));
        },
        nb::arg("name").none(), nb::arg("indices").none(), nb::arg("env").none(),
        nb::arg("default_zero_if_missing").none() = false);
    cls.def(
        "_resolve_ast_parameter",
        [](Gen &g, nb::handle name, nb::handle indices) {
            require_type(name, "name", &PyUnicode_Type, "str");
            require_type(indices, "indices", &PyList_Type, "list", true);
            return nm_opt_resolved(
                g._resolve_ast_parameter(nb::cast<std::string>(name), py::from_py(indices)));
        },
        nb::arg("name").none(), nb::arg("indices").none());
    cls.def(
        "_not_found_error",
        [](Gen &g, nb::handle what, nb::handle name) {
            // Both arguments go through `str()`, so a type or a number can be passed as it is;
            // raising the result is left to the caller.
            return nm_error_object(g._not_found_error(nm_text(what), nm_text(name)));
        },
        nb::arg("what").none(), nb::arg("name").none());
    cls.def(
        "_unsupported_type_error",
        [](Gen &g, nb::handle context, nb::handle typ) {
            return nm_error_object(g._unsupported_type_error(nm_text(context), nm_text(typ)));
        },
        nb::arg("context").none(), nb::arg("typ").none());
    cls.def(
        "_unsupported_operator_error",
        [](Gen &g, nb::handle context, nb::handle op) {
            return nm_error_object(g._unsupported_operator_error(nm_text(context), nm_text(op)));
        },
        nb::arg("context").none(), nb::arg("op").none());
}

} // namespace pemrix::matrix
