// Python bindings of the sparse back end. Each phase binds its own methods in its own
// section; declared-type checks of arguments happen here, once, at the boundary.
#include "_shared/py_fields.hpp"
#include "_shared/py_value.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "matrix_lowering/py_handover.hpp"

namespace nb = nanobind;
using namespace pemrix;
using namespace pemrix::matrix;
using Gen = SciPyCSCCodeGenerator;
using GenClass = nb::class_<Gen, base::SciPyCodeGeneratorBase>;
using EvalClass = nb::class_<ExpressionEvaluator>;

namespace {

// ---- construction, state and emission ----
namespace frame {

constexpr const char *kLogFormat = "[%(levelname)s] %(name)s: %(message)s";
constexpr const char *kModuleLogger = "pemrix.matrix_lowering";
constexpr const char *kGeneratorLogger = "SciPyCSCCodeGenerator";

std::string frame_type_name(nb::handle h) {
    return nb::cast<std::string>(h.type().attr("__name__"));
}

// Declared-type check: exactly the type, a subclass refused.
void require_exact(nb::handle h, const char *param, PyTypeObject *tp, const char *expected,
                   bool none_ok = false) {
    if (none_ok && h.is_none())
        return;
    if (Py_TYPE(h.ptr()) != tp)
        throw TypeError(std::string(param) + " must be " + expected + (none_ok ? " or None" : "") +
                        ", not " + frame_type_name(h));
}

[[noreturn]] void absent(const char *field) {
    throw AttributeError(std::string("'SciPyCSCCodeGenerator' object has no attribute '") + field +
                         "'");
}

nb::list str_list_out(const std::vector<std::string> &v) {
    nb::list out;
    for (const auto &s : v)
        out.append(nb::str(s.data(), s.size()));
    return out;
}

std::vector<std::string> str_list_in(nb::handle h, const char *field) {
    require_exact(h, field, &PyList_Type, "list");
    std::vector<std::string> out;
    for (nb::handle item : h) {
        if (!PyUnicode_Check(item.ptr()))
            throw TypeError(std::string(field) + " items must be str, not " +
                            frame_type_name(item));
        out.push_back(nb::cast<std::string>(item));
    }
    return out;
}

nb::list bounds_out(const std::vector<Bound> &bounds) {
    nb::list out;
    for (const auto &b : bounds) {
        nb::list pair;
        pair.append(py::to_py(b.lo));
        pair.append(py::to_py(b.hi));
        out.append(pair);
    }
    return out;
}

std::vector<Bound> bounds_in(nb::handle h) {
    require_exact(h, "bounds", &PyList_Type, "list");
    std::vector<Bound> out;
    for (nb::handle item : h) {
        Value pair = py::from_py(item);
        if (!(pair.is_list() || pair.is_tuple()) || pair.items().size() < 2)
            throw TypeError("bounds items must be [lower, upper] pairs");
        out.push_back(Bound{pair.items()[0], pair.items()[1]});
    }
    return out;
}

std::vector<double> float_list_in(nb::handle h, const char *field) {
    require_exact(h, field, &PyList_Type, "list");
    std::vector<double> out;
    for (nb::handle item : h)
        out.push_back(py::from_py(item).to_double());
    return out;
}

std::vector<std::int64_t> int_list_in(nb::handle h, const char *field) {
    require_exact(h, field, &PyList_Type, "list");
    std::vector<std::int64_t> out;
    for (nb::handle item : h) {
        Value v = py::from_py(item);
        if (!v.is_integral())
            throw TypeError(std::string(field) + " items must be int, not " +
                            frame_type_name(item));
        out.push_back(v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int());
    }
    return out;
}

using py::optional_field;
using py::property;
using py::rw;

// The module's own set-up at import: the names its classes are declared with, the two
// constants, and the module logger with a stream handler when no handler would see it.
void module_setup(nb::module_ &m) {
    m.attr("itertools") = nb::module_::import_("itertools");
    nb::object logging = nb::module_::import_("logging");
    m.attr("logging") = logging;
    m.attr("defaultdict") = nb::module_::import_("collections").attr("defaultdict");
    nb::object typing = nb::module_::import_("typing");
    for (const char *n : {"Any", "Dict", "List", "Optional", "Tuple", "Union", "cast"})
        m.attr(n) = typing.attr(n);
    m.attr("SciPyCodeGeneratorBase") =
        nb::module_::import_("pemrix.lowering_base").attr("SciPyCodeGeneratorBase");
    m.attr("SemanticError") = nb::module_::import_("pemrix.fault_notes").attr("SemanticError");
    m.attr("TupleSetHelper") = nb::module_::import_("pemrix.record_sets").attr("TupleSetHelper");
    m.attr("BIG_M_DEFAULT") = nb::float_(BIG_M_DEFAULT);
    m.attr("BOOL_EPS") = nb::float_(BOOL_EPS);
    nb::object logger = logging.attr("getLogger")(kModuleLogger);
    m.attr("logger") = logger;
    if (!nb::cast<bool>(logger.attr("hasHandlers")())) {
        nb::object handler = logging.attr("StreamHandler")();
        handler.attr("setLevel")(logging.attr("DEBUG"));
        nb::object formatter = logging.attr("Formatter")(kLogFormat);
        handler.attr("setFormatter")(formatter);
        logger.attr("addHandler")(handler);
        m.attr("handler") = handler;
        m.attr("formatter") = formatter;
    }
}

// The generator's `logger` field: the given logger, else the shared "SciPyCSCCodeGenerator"
// logger, set to INFO and given a handler when none would see its lines.
nb::object generator_logger(nb::handle given) {
    if (!given.is_none())
        return nb::borrow(given);
    nb::object logging = nb::module_::import_("logging");
    nb::object lg = logging.attr("getLogger")(kGeneratorLogger);
    if (!nb::cast<bool>(lg.attr("hasHandlers")())) {
        nb::object handler = logging.attr("StreamHandler")();
        handler.attr("setFormatter")(logging.attr("Formatter")(kLogFormat));
        lg.attr("addHandler")(handler);
    }
    lg.attr("setLevel")(logging.attr("INFO"));
    return lg;
}

} // namespace frame

void bind_frame(nb::module_ &m, GenClass &cls) {
    using namespace frame;
    module_setup(m);

    cls.def(
        "__init__",
        [](Gen *self, nb::handle ast, nb::handle data_dict, nb::handle logger) {
            require_exact(ast, "ast", &PyDict_Type, "dict");
            require_exact(data_dict, "data_dict", &PyDict_Type, "dict", true);
            nb::object lg = generator_logger(logger);
            Value ast_v = py::from_py(ast);
            Value data_v = py::from_py(data_dict);
            new (self) Gen(std::move(ast_v), std::move(data_v));
            self->log = py::make_logger(kModuleLogger);
            nb::setattr(nb::find(self), "logger", lg);
        },
        nb::arg("ast"), nb::arg("data_dict").none() = nb::none(),
        nb::arg("logger").none() = nb::none());

    cls.def("_indent", &Gen::_indent);
    cls.def(
        "_add_code_line",
        [](Gen &self, nb::handle line) {
            require_exact(line, "line", &PyUnicode_Type, "str");
            self._add_code_line(nb::cast<std::string>(line));
        },
        nb::arg("line").none());
    cls.def("generate_code", [](Gen &g) {
        const std::string &text = g.generate_code_text();
        return nb::str(text.data(), text.size());
    });

    rw(
        cls, "ast", [](Gen &g) { return py::to_py(g.ast); },
        [](Gen &g, nb::handle v) { g.ast = py::from_py(v); });
    rw(
        cls, "data_dict", [](Gen &g) { return py::to_py(g.data_dict); },
        [](Gen &g, nb::handle v) {
            require_exact(v, "data_dict", &PyDict_Type, "dict");
            g.data_dict = py::from_py(v);
        });
    rw(
        cls, "scipy_code_lines", [](Gen &g) -> nb::object { return str_list_out(g.code_lines()); },
        [](Gen &g, nb::handle v) { g.code_lines() = str_list_in(v, "scipy_code_lines"); });
    rw(
        cls, "indent_level", [](Gen &g) -> nb::object { return nb::int_(g.out.indent()); },
        [](Gen &g, nb::handle v) {
            require_exact(v, "indent_level", &PyLong_Type, "int");
            g.out.set_indent(nb::cast<int>(v));
        });
    rw(
        cls, "var_names", [](Gen &g) -> nb::object { return str_list_out(g.var_names); },
        [](Gen &g, nb::handle v) { g.var_names = str_list_in(v, "var_names"); });
    rw(
        cls, "var_indices",
        [](Gen &g) -> nb::object {
            nb::dict out;
            for (const auto &[k, i] : g.var_indices)
                out[nb::str(k.data(), k.size())] = nb::int_(i);
            return out;
        },
        [](Gen &g, nb::handle v) {
            require_exact(v, "var_indices", &PyDict_Type, "dict");
            OrderedMap<std::int64_t> indices;
            for (auto [k, i] : nb::cast<nb::dict>(v))
                indices[nb::cast<std::string>(k)] = nb::cast<std::int64_t>(i);
            g.var_indices = std::move(indices);
        });
    property(cls, "bounds",
             nb::cpp_function(
                 [](Gen &g) -> nb::object {
                     if (!g.has_bounds)
                         absent("bounds");
                     return bounds_out(g.bounds);
                 },
                 nb::arg("self")),
             nb::cpp_function(
                 [](Gen &g, nb::handle v) {
                     g.bounds = bounds_in(v);
                     g.has_bounds = true;
                 },
                 nb::arg("self"), nb::arg("value").none()),
             nb::cpp_function(
                 [](Gen &g) {
                     if (!g.has_bounds)
                         absent("bounds");
                     g.bounds.clear();
                     g.has_bounds = false;
                 },
                 nb::arg("self")));
    property(cls, "c",
             nb::cpp_function(
                 [](Gen &g) -> nb::object {
                     if (!g.has_c)
                         absent("c");
                     nb::list out;
                     for (double x : g.c)
                         out.append(nb::float_(x));
                     return out;
                 },
                 nb::arg("self")),
             nb::cpp_function(
                 [](Gen &g, nb::handle v) {
                     g.c = float_list_in(v, "c");
                     g.has_c = true;
                 },
                 nb::arg("self"), nb::arg("value").none()),
             nb::cpp_function(
                 [](Gen &g) {
                     if (!g.has_c)
                         absent("c");
                     g.c.clear();
                     g.has_c = false;
                 },
                 nb::arg("self")));
    rw(
        cls, "results_varname",
        [](Gen &g) -> nb::object { return nb::str(g.results_varname.c_str()); },
        [](Gen &g, nb::handle v) {
            require_exact(v, "results_varname", &PyUnicode_Type, "str");
            g.results_varname = nb::cast<std::string>(v);
        });
    rw(
        cls, "_comparison_truth_cache", [](Gen &g) { return py::to_py(g._comparison_truth_cache); },
        [](Gen &g, nb::handle v) {
            require_exact(v, "_comparison_truth_cache", &PyDict_Type, "dict");
            g._comparison_truth_cache = py::from_py(v);
        });
    rw(
        cls, "_bool_subtree_cache", [](Gen &g) { return py::to_py(g._bool_subtree_cache); },
        [](Gen &g, nb::handle v) {
            require_exact(v, "_bool_subtree_cache", &PyDict_Type, "dict");
            g._bool_subtree_cache = py::from_py(v);
        });
    rw(
        cls, "lower_bounds", [](Gen &g) { return py::to_py(Value::list(g.lower_bounds)); },
        [](Gen &g, nb::handle v) {
            require_exact(v, "lower_bounds", &PyList_Type, "list");
            g.lower_bounds = py::from_py(v).items();
        });
    rw(
        cls, "upper_bounds", [](Gen &g) { return py::to_py(Value::list(g.upper_bounds)); },
        [](Gen &g, nb::handle v) {
            require_exact(v, "upper_bounds", &PyList_Type, "list");
            g.upper_bounds = py::from_py(v).items();
        });
    rw(
        cls, "obj_const_offset",
        [](Gen &g) -> nb::object { return nb::float_(g.obj_const_offset); },
        [](Gen &g, nb::handle v) { g.obj_const_offset = py::from_py(v).to_double(); });

    optional_field(
        cls, "tuple_types", &Gen::tuple_types, [](const Value &v) { return py::to_py(v); },
        [](nb::handle v) {
            require_exact(v, "tuple_types", &PyDict_Type, "dict");
            return py::from_py(v);
        });
    optional_field(
        cls, "integrality", &Gen::integrality,
        [](const std::vector<std::int64_t> &v) -> nb::object {
            nb::list out;
            for (auto x : v)
                out.append(nb::int_(x));
            return out;
        },
        [](nb::handle v) { return int_list_in(v, "integrality"); });
    optional_field(
        cls, "_allow_symbolic_bool", &Gen::_allow_symbolic_bool,
        [](bool b) -> nb::object { return nb::bool_(b); },
        [](nb::handle v) { return nb::cast<bool>(nb::bool_(nb::borrow(v))); });
    optional_field(
        cls, "aux_created", &Gen::aux_created,
        [](const std::vector<std::string> &v) -> nb::object { return str_list_out(v); },
        [](nb::handle v) { return str_list_in(v, "aux_created"); });
    optional_field(
        cls, "_impl_counter", &Gen::_impl_counter,
        [](std::int64_t i) -> nb::object { return nb::int_(i); },
        [](nb::handle v) {
            require_exact(v, "_impl_counter", &PyLong_Type, "int");
            return nb::cast<std::int64_t>(v);
        });
    property(cls, "_expr_evaluator",
             nb::cpp_function(
                 [](nb::handle self) -> nb::object {
                     Gen &g = nb::cast<Gen &>(self);
                     if (!g._expr_evaluator)
                         absent("_expr_evaluator");
                     return nb::cast(g._expr_evaluator.get(), nb::rv_policy::reference_internal,
                                     self);
                 },
                 nb::arg("self")),
             nb::none(),
             nb::cpp_function(
                 [](Gen &g) {
                     if (!g._expr_evaluator)
                         absent("_expr_evaluator");
                     g._expr_evaluator.reset();
                 },
                 nb::arg("self")));
}

// ---- rendering ----
void bind_render(GenClass &cls) {
    using frame::require_exact;
    cls.def(
        "_emit_python_expr",
        [](Gen &self, nb::handle expr, nb::handle env) -> nb::object {
            require_exact(expr, "expr", &PyDict_Type, "dict");
            require_exact(env, "env", &PyDict_Type, "dict", true);
            auto r = self.emit_python_result(py::from_py(expr), py::from_py(env));
            if (!r)
                return nb::none();
            return nb::str(r->data(), r->size());
        },
        nb::arg("expr").none(), nb::arg("env").none() = nb::none());
    cls.def(
        "_emit_symbolic_expr",
        [](Gen &self, nb::handle expr) {
            require_exact(expr, "expr", &PyDict_Type, "dict");
            return self._emit_symbolic_expr(py::from_py(expr));
        },
        nb::arg("expr").none());
    cls.def(
        "_traverse_expression",
        [](Gen &self, nb::handle expr) {
            require_exact(expr, "expr", &PyDict_Type, "dict");
            return self._traverse_expression(py::from_py(expr));
        },
        nb::arg("expr").none());
    cls.def(
        "_format_varname",
        [](Gen &self, nb::handle base, nb::handle indices, nb::handle is_tuple_indexed) {
            bool flag = nb::cast<bool>(nb::bool_(nb::borrow(is_tuple_indexed)));
            return self._format_varname(py::from_py(base), py::from_py(indices), flag);
        },
        nb::arg("base").none(), nb::arg("indices").none(), nb::arg("is_tuple_indexed").none());
}

// ---- data stage ----
void bind_data_stage(GenClass &cls) {
    cls.def(
        "_generate_data_declarations",
        [](Gen &self, nb::handle data_dict) {
            // The phases write back into the mapping they are given; a mapping other than
            // the generator's own comes back to the caller with those writes.
            Value d = py::from_py(data_dict);
            bool own = d.is_dict() && PyDict_Check(data_dict.ptr());
            // gen._generate_data_declarations(gen.data_dict): the generator's own mapping.
            if (own && d == self.data_dict)
                d = self.data_dict;
            self._generate_data_declarations(d);
            if (own) {
                nb::dict target = nb::borrow<nb::dict>(data_dict);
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
// Exact-type check of a bound argument: "<param> must be <expected>, not <received>".
void nm_require(nb::handle h, const char *param, PyTypeObject *tp, const char *expected,
                bool none_ok = false) {
    if (none_ok && h.is_none())
        return;
    if (Py_TYPE(h.ptr()) != tp)
        throw TypeError(std::string(param) + " must be " + expected + (none_ok ? " or None" : "") +
                        ", not " + Py_TYPE(h.ptr())->tp_name);
}

nb::tuple nm_resolved(const Resolved &r) {
    return nb::make_tuple(nb::bool_(r.is_var), py::to_py(r.value), nb::bool_(r.defaulted));
}

nb::object nm_opt_resolved(const std::optional<Resolved> &r) {
    return r ? nb::object(nm_resolved(*r)) : nb::none();
}

bool nm_truth(nb::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0)
        throw nb::python_error();
    return r == 1;
}

// A builder's error as the Python exception object, returned and not raised.
nb::object nm_error_object(const SemanticError &e) {
    return nb::module_::import_("pemrix.fault_notes").attr("SemanticError")(e.message);
}

// Builder arguments are rendered with Python's str(), so any object (a type, a node) works.
Value nm_text(nb::handle h) { return Value(nb::cast<std::string>(nb::str(h))); }

// name, indices, env as the resolvers take them.
struct NmArgs {
    std::string name;
    Value indices;
    Value env;
};
NmArgs nm_args(nb::handle name, nb::handle indices, nb::handle env, bool env_none_ok) {
    nm_require(name, "name", &PyUnicode_Type, "str");
    nm_require(indices, "indices", &PyList_Type, "list", true);
    nm_require(env, "env", &PyDict_Type, "dict", env_none_ok);
    return NmArgs{nb::cast<std::string>(name), py::from_py(indices), py::from_py(env)};
}

// A Python callable installed as the generator's `_resolve_param_value`: every name lookup
// calls it while it is installed.
struct NmPyResolver {
    nb::object fn;
    Resolved operator()(const std::string &name, const Value &indices, const Value &env,
                        bool dz) const {
        nb::object r;
        try {
            r = fn(nb::str(name.data(), name.size()), py::to_py(indices), py::to_py(env),
                   nb::bool_(dz));
        } catch (nb::python_error &e) {
            nb::object sem = nb::module_::import_("pemrix.fault_notes").attr("SemanticError");
            if (e.matches(sem))
                throw SemanticError(nb::cast<std::string>(e.value().attr("message")));
            throw;
        }
        if (!PyTuple_Check(r.ptr()) || nb::len(r) != 3)
            throw TypeError(std::string("_resolve_param_value must return tuple, not ") +
                            Py_TYPE(r.ptr())->tp_name);
        return Resolved{nm_truth(r[0]), py::from_py(r[1]), nm_truth(r[2])};
    }
};

// `_resolve_param_value` reads as the default resolver bound to the generator, or as the
// substitute installed on it; assigning installs a substitute, assigning the default back or
// deleting removes it.
void nm_bind_resolver_slot(GenClass &cls) {
    nb::object default_fn = nb::cpp_function(
        [](Gen &g, nb::handle name, nb::handle indices, nb::handle env, nb::handle dz) {
            NmArgs a = nm_args(name, indices, env, true);
            return nm_resolved(g._resolve_param_value(a.name, a.indices, a.env, nm_truth(dz)));
        },
        nb::name("_resolve_param_value"), nb::arg("self"), nb::arg("name").none(),
        nb::arg("indices").none() = nb::none(), nb::arg("env").none() = nb::none(),
        nb::arg("default_zero_if_missing").none() = false);
    nb::object method_type = nb::module_::import_("types").attr("MethodType");
    nb::object get = nb::cpp_function(
        [default_fn, method_type](nb::handle self) -> nb::object {
            Gen &g = nb::cast<Gen &>(self);
            if (!g._resolve_param_value_override)
                return method_type(default_fn, self);
            if (auto *py_fn = g._resolve_param_value_override.target<NmPyResolver>())
                return py_fn->fn;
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
            bool is_default = nb::hasattr(value, "__func__") && nb::hasattr(value, "__self__") &&
                              value.attr("__func__").is(default_fn) &&
                              value.attr("__self__").is(self);
            if (is_default) {
                g._resolve_param_value_override = nullptr;
                return;
            }
            if (!PyCallable_Check(value.ptr()))
                throw TypeError(std::string("_resolve_param_value must be callable, not ") +
                                Py_TYPE(value.ptr())->tp_name);
            g._resolve_param_value_override = NmPyResolver{nb::borrow(value)};
        },
        nb::arg("self"), nb::arg("value").none());
    nb::object del = nb::cpp_function([](Gen &g) { g._resolve_param_value_override = nullptr; },
                                      nb::arg("self"));
    nb::setattr(cls, "_resolve_param_value",
                nb::module_::import_("builtins").attr("property")(get, set, del));
}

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
            nm_require(name, "name", &PyUnicode_Type, "str");
            nm_require(decl_type, "decl_type", &PyUnicode_Type, "str", true);
            nb::list out;
            for (const auto &d : g._find_decls(nb::cast<std::string>(name), py::from_py(decl_type)))
                out.append(py::to_py(d));
            return out;
        },
        nb::arg("name").none(), nb::arg("decl_type").none() = nb::none());
    cls.def(
        "_handle_tuple_type_declaration",
        [](Gen &g, nb::handle decl) {
            nm_require(decl, "decl", &PyDict_Type, "dict");
            g._handle_tuple_type_declaration(py::from_py(decl));
        },
        nb::arg("decl").none());
    cls.def(
        "_handle_set_of_tuples_declaration",
        [](Gen &g, nb::handle decl, nb::handle data_dict) {
            nm_require(decl, "decl", &PyDict_Type, "dict");
            nm_require(data_dict, "data_dict", &PyDict_Type, "dict");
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
            nm_require(iterators, "iterators", &PyList_Type, "list");
            nb::set out;
            const Value names = g._get_tuple_set_names(py::from_py(iterators));
            for (const auto &n : names.items())
                out.add(py::to_py(n));
            return out;
        },
        nb::arg("iterators").none());
    cls.def(
        "_resolve_tuple_index_varname",
        [](Gen &g, nb::handle vname) -> nb::object {
            nm_require(vname, "vname", &PyUnicode_Type, "str");
            auto r = g._resolve_tuple_index_varname(nb::cast<std::string>(vname));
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
    nm_bind_resolver_slot(cls);
    cls.def(
        "_resolve_variable",
        [](Gen &g, nb::handle name, nb::handle indices) {
            nm_require(name, "name", &PyUnicode_Type, "str");
            nm_require(indices, "indices", &PyList_Type, "list", true);
            return nm_opt_resolved(
                g._resolve_variable(nb::cast<std::string>(name), py::from_py(indices)));
        },
        nb::arg("name").none(), nb::arg("indices").none());
    cls.def(
        "_resolve_parameter",
        [](Gen &g, nb::handle name, nb::handle indices, nb::handle env, nb::handle dz) {
            NmArgs a = nm_args(name, indices, env, false);
            return nm_opt_resolved(g._resolve_parameter(a.name, a.indices, a.env, nm_truth(dz)));
        },
        nb::arg("name").none(), nb::arg("indices").none(), nb::arg("env").none(),
        nb::arg("default_zero_if_missing").none() = false);
    cls.def(
        "_resolve_ast_parameter",
        [](Gen &g, nb::handle name, nb::handle indices) {
            nm_require(name, "name", &PyUnicode_Type, "str");
            nm_require(indices, "indices", &PyList_Type, "list", true);
            return nm_opt_resolved(
                g._resolve_ast_parameter(nb::cast<std::string>(name), py::from_py(indices)));
        },
        nb::arg("name").none(), nb::arg("indices").none());
    cls.def(
        "_not_found_error",
        [](Gen &g, nb::handle what, nb::handle name) {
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

// ---- iterators and index evaluation ----
nb::tuple it_affine(const Gen &g, const Affine &a) {
    nb::dict coefs;
    for (const auto &[key, coef] : a.coefs) {
        const std::string col = g.coef_name(key);
        coefs[nb::str(col.data(), col.size())] = nb::float_(coef);
    }
    return nb::make_tuple(coefs, py::to_py(a.constant));
}

void bind_iterators(GenClass &cls) {
    cls.def(
        "_eval_expr",
        [](Gen &g, nb::handle expr, nb::handle env) {
            return it_affine(g, g._eval_expr(py::from_py(expr), py::from_py(env)));
        },
        nb::arg("expr").none(), nb::arg("env").none() = nb::none());
    cls.def(
        "_eval_index_expr",
        [](Gen &g, nb::handle dim_expr, nb::handle env) {
            nm_require(dim_expr, "dim_expr", &PyDict_Type, "dict");
            nm_require(env, "env", &PyDict_Type, "dict");
            return it_affine(g, g._eval_index_expr(py::from_py(dim_expr), py::from_py(env)));
        },
        nb::arg("dim_expr").none(), nb::arg("env").none());
    cls.def(
        "_unroll_iterators",
        [](Gen &g, nb::handle iterators) {
            nm_require(iterators, "iterators", &PyList_Type, "list");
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
        "_eval_bound",
        [](Gen &g, nb::handle expr) { return py::to_py(g._eval_bound(py::from_py(expr))); },
        nb::arg("expr").none());
    cls.def(
        "_eval_bound_dynamic",
        [](Gen &g, nb::handle expr, nb::handle env) {
            nm_require(expr, "expr", &PyDict_Type, "dict");
            nm_require(env, "env", &PyDict_Type, "dict");
            return g._eval_bound_dynamic(py::from_py(expr), py::from_py(env));
        },
        nb::arg("expr").none(), nb::arg("env").none());
    cls.def(
        "_iterate_iterators_dynamic",
        [](Gen &g, nb::handle iterators, nb::handle outer_env) {
            nm_require(iterators, "iterators", &PyList_Type, "list");
            nm_require(outer_env, "outer_env", &PyDict_Type, "dict");
            nb::list out;
            for (const auto &[env, tup] :
                 g._iterate_iterators_dynamic(py::from_py(iterators), py::from_py(outer_env)))
                out.append(nb::make_tuple(py::to_py(env), py::to_py(tup)));
            return out;
        },
        nb::arg("iterators").none(), nb::arg("outer_env").none());
    cls.def(
        "_eval_index",
        [](Gen &g, nb::handle idx, nb::handle env) -> nb::object {
            nm_require(env, "env", &PyDict_Type, "dict");
            if (!PyUnicode_Check(idx.ptr()))
                return nb::borrow(idx);
            return py::to_py(g._eval_index(py::from_py(idx), py::from_py(env)));
        },
        nb::arg("idx").none(), nb::arg("env").none());
    cls.def_static(
        "normalize_index",
        [](nb::handle idx) -> nb::object {
            if (!PyList_Check(idx.ptr()) && !PyTuple_Check(idx.ptr()))
                return nb::borrow(idx);
            return py::to_py(Gen::normalize_index(py::from_py(idx)));
        },
        nb::arg("idx").none());
    cls.def(
        "_normalize_index_for_varname", [](Gen &, nb::handle idx) { return nb::borrow(idx); },
        nb::arg("idx").none());
    cls.def(
        "_is_number_literal_index",
        [](Gen &g, nb::handle dim) {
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
    for (auto [pyname, fn] :
         {std::pair<const char *, Extract>{"_extract_normal_index", &Gen::_extract_normal_index},
          {"_extract_tuple_index", &Gen::_extract_tuple_index},
          {"_extract_field_access_index", &Gen::_extract_field_access_index}}) {
        cls.def(
            pyname,
            [fn](Gen &g, nb::handle dim, nb::handle env) {
                nm_require(dim, "dim", &PyDict_Type, "dict");
                nm_require(env, "env", &PyDict_Type, "dict");
                return py::to_py((g.*fn)(py::from_py(dim), py::from_py(env)));
            },
            nb::arg("dim").none(), nb::arg("env").none());
    }
    cls.def(
        "_is_tuple_indexed",
        [](Gen &g, nb::handle decl) {
            nm_require(decl, "decl", &PyDict_Type, "dict", true);
            return g._is_tuple_indexed(py::from_py(decl));
        },
        nb::arg("decl").none());
    cls.def(
        "_should_include_sum_term",
        [](Gen &g, nb::handle loop_vars, nb::handle idx_tuple, nb::handle tuple_set_names,
           nb::handle env, nb::handle index_constraint, nb::handle expr, nb::handle eval_env) {
            nm_require(loop_vars, "loop_vars", &PyList_Type, "list");
            nm_require(idx_tuple, "idx_tuple", &PyTuple_Type, "tuple");
            if (!PySet_Check(tuple_set_names.ptr()) && !PyFrozenSet_Check(tuple_set_names.ptr()))
                throw TypeError(std::string("tuple_set_names must be set, not ") +
                                Py_TYPE(tuple_set_names.ptr())->tp_name);
            nm_require(env, "env", &PyDict_Type, "dict");
            nm_require(index_constraint, "index_constraint", &PyDict_Type, "dict", true);
            nm_require(expr, "expr", &PyDict_Type, "dict");
            nm_require(eval_env, "eval_env", &PyDict_Type, "dict", true);
            std::vector<Value> names;
            for (nb::handle n : tuple_set_names)
                names.push_back(py::from_py(n));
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

// ---- evaluator ----
// Exact-type check of a bound argument: "<param> must be <expected>, not <received>".
void ev_require(nb::handle h, const char *param, PyTypeObject *tp, const char *expected,
                bool none_ok = false) {
    if (none_ok && h.is_none())
        return;
    if (Py_TYPE(h.ptr()) != tp)
        throw TypeError(std::string(param) + " must be " + expected + ", not " +
                        Py_TYPE(h.ptr())->tp_name);
}
void ev_dict(nb::handle h, const char *param) { ev_require(h, param, &PyDict_Type, "dict"); }

// Affine -> (dict of column -> coefficient, constant).
nb::tuple ev_affine(const ExpressionEvaluator &ev, const Affine &a) {
    nb::dict coefs;
    for (const auto &[key, coef] : a.coefs) {
        const std::string col = ev.parent->coef_name(key);
        coefs[nb::str(col.data(), col.size())] = nb::float_(coef);
    }
    return nb::make_tuple(coefs, py::to_py(a.constant));
}

using EvHandler = Affine (ExpressionEvaluator::*)(const Value &, const Value &);

void ev_bind_handler(EvalClass &cls, const char *name, const char *first_arg, EvHandler h) {
    cls.def(
        name,
        [h, first_arg](ExpressionEvaluator &ev, nb::handle expr, nb::handle env) {
            ev_dict(expr, first_arg);
            ev_dict(env, "env");
            return ev_affine(ev, (ev.*h)(py::from_py(expr), py::from_py(env)));
        },
        nb::arg(first_arg).none(), nb::arg("env").none());
}

void bind_evaluator(EvalClass &cls) {
    cls.def(
        "__init__",
        [](ExpressionEvaluator *self, Gen *parent) { new (self) ExpressionEvaluator(parent); },
        nb::arg("parent"), nb::keep_alive<1, 2>());
    cls.def_prop_ro(
        "parent", [](ExpressionEvaluator &ev) { return ev.parent; }, nb::rv_policy::reference);
    cls.def(
        "eval",
        [](ExpressionEvaluator &ev, nb::handle expr, nb::handle env) {
            ev_dict(expr, "expr");
            ev_require(env, "env", &PyDict_Type, "dict", true);
            return ev_affine(ev, ev.eval(py::from_py(expr), py::from_py(env)));
        },
        nb::arg("expr").none(), nb::arg("env").none() = nb::none());
#define X(kind, handler, first_arg)                                                                \
    ev_bind_handler(cls, #handler, first_arg, &ExpressionEvaluator::handler);
#include "matrix_lowering/evaluator_kinds.def"
#undef X
    cls.def(
        "_get_handler",
        [](nb::handle self, nb::handle t) -> nb::object {
            ev_require(t, "t", &PyUnicode_Type, "str");
            std::string name = "_eval_" + nb::cast<std::string>(t);
            if (!nb::hasattr(self, name.c_str()))
                return nb::none();
            return nb::getattr(self, name.c_str());
        },
        nb::arg("t").none());
    cls.def(
        "_rewrite_implies",
        [](ExpressionEvaluator &ev, nb::handle expr) {
            ev_dict(expr, "expr");
            return py::to_py(ev._rewrite_implies(py::from_py(expr)));
        },
        nb::arg("expr").none());
    cls.def(
        "_handle_literal_fallback",
        [](ExpressionEvaluator &ev, nb::handle t, nb::handle expr, nb::handle env) {
            ev_require(t, "t", &PyUnicode_Type, "str");
            ev_dict(expr, "expr");
            ev_dict(env, "env");
            return ev_affine(ev, ev._handle_literal_fallback(nb::cast<std::string>(t),
                                                             py::from_py(expr), py::from_py(env)));
        },
        nb::arg("t").none(), nb::arg("expr").none(), nb::arg("env").none());
    // Works on the Python object itself: any value passes, only an evaluated pair unwraps.
    cls.def_static(
        "_extract_index_value",
        [](nb::handle idx) -> nb::object {
            PyObject *o = idx.ptr();
            if (PyTuple_Check(o) && PyTuple_GET_SIZE(o) == 2 &&
                PyDict_Check(PyTuple_GET_ITEM(o, 0)))
                return nb::borrow(PyTuple_GET_ITEM(o, 1));
            return nb::borrow(idx);
        },
        nb::arg("idx").none());
    cls.def(
        "_handle_tuple_indexed",
        [](ExpressionEvaluator &ev, nb::handle expr, nb::handle indices) {
            ev_dict(expr, "expr");
            ev_require(indices, "indices", &PyList_Type, "list");
            Value idx = py::from_py(indices);
            return ev_affine(ev, ev._handle_tuple_indexed(py::from_py(expr), idx.items()));
        },
        nb::arg("expr").none(), nb::arg("indices").none());
    using Binary = Affine (ExpressionEvaluator::*)(const Value &, const Value &, const Value &);
    auto bind_binary = [&cls](const char *name, Binary h) {
        cls.def(
            name,
            [h](ExpressionEvaluator &ev, nb::handle left, nb::handle right, nb::handle env) {
                ev_dict(left, "left");
                ev_dict(right, "right");
                ev_dict(env, "env");
                return ev_affine(ev,
                                 (ev.*h)(py::from_py(left), py::from_py(right), py::from_py(env)));
            },
            nb::arg("left").none(), nb::arg("right").none(), nb::arg("env").none());
    };
    bind_binary("_handle_binop_add", &ExpressionEvaluator::_handle_binop_add);
    bind_binary("_handle_binop_sub", &ExpressionEvaluator::_handle_binop_sub);
    bind_binary("_handle_binop_mul", &ExpressionEvaluator::_handle_binop_mul);
    bind_binary("_handle_binop_div", &ExpressionEvaluator::_handle_binop_div);
    cls.def(
        "_handle_binop_cmp",
        [](ExpressionEvaluator &ev, nb::handle left, nb::handle right, nb::handle op,
           nb::handle env) {
            ev_dict(left, "left");
            ev_dict(right, "right");
            ev_require(op, "op", &PyUnicode_Type, "str");
            ev_dict(env, "env");
            return ev_affine(ev, ev._handle_binop_cmp(py::from_py(left), py::from_py(right),
                                                      nb::cast<std::string>(op), py::from_py(env)));
        },
        nb::arg("left").none(), nb::arg("right").none(), nb::arg("op").none(),
        nb::arg("env").none());
    cls.def(
        "_sum_index_constraint_satisfied",
        [](ExpressionEvaluator &ev, nb::handle expr, nb::handle env2) {
            ev_dict(expr, "expr");
            ev_dict(env2, "env2");
            return ev._sum_index_constraint_satisfied(py::from_py(expr), py::from_py(env2));
        },
        nb::arg("expr").none(), nb::arg("env2").none());
    cls.def(
        "_resolve_tuple_field_access_by_index",
        [](ExpressionEvaluator &ev, nb::handle base, nb::handle field, nb::handle tuple_val) {
            ev_dict(base, "base");
            ev_require(field, "field", &PyUnicode_Type, "str");
            ev_require(tuple_val, "tuple_val", &PyTuple_Type, "tuple");
            return ev_affine(
                ev, ev._resolve_tuple_field_access_by_index(
                        py::from_py(base), nb::cast<std::string>(field), py::from_py(tuple_val)));
        },
        nb::arg("base").none(), nb::arg("field").none(), nb::arg("tuple_val").none());
    cls.def(
        "_find_tuple_type_for_iterator",
        [](ExpressionEvaluator &ev, nb::handle iterator_name) -> nb::object {
            ev_require(iterator_name, "iterator_name", &PyUnicode_Type, "str");
            auto r = ev._find_tuple_type_for_iterator(nb::cast<std::string>(iterator_name));
            if (!r)
                return nb::none();
            return nb::str(r->data(), r->size());
        },
        nb::arg("iterator_name").none());
}

// ---- columns and bounds ----
// Exact-type check of a bound argument: "<param> must be <expected>, not <received>".
void cols_require(nb::handle h, const char *param, PyTypeObject *tp, const char *expected,
                  bool none_ok = false) {
    if (none_ok && h.is_none())
        return;
    if (Py_TYPE(h.ptr()) != tp)
        throw TypeError(std::string(param) + " must be " + expected + ", not " +
                        Py_TYPE(h.ptr())->tp_name);
}

nb::object cols_opt(const std::optional<double> &v) {
    return v ? nb::object(nb::float_(*v)) : nb::none();
}

nb::tuple cols_pair(const Gen::BoundsPair &p) {
    return nb::make_tuple(cols_opt(p.first), cols_opt(p.second));
}

// Python lists of one run -> native lists; the handlers only append, so afterwards the
// new tail is appended to the caller's lists.
Gen::ColumnLists cols_lists_in(nb::handle var_names, nb::handle bounds, nb::handle integrality) {
    Gen::ColumnLists run;
    // The listed names count as registered by an earlier declaration, without an index.
    for (nb::handle n : nb::borrow<nb::list>(var_names)) {
        Value v = py::from_py(n);
        std::string name = v.is_str() ? v.as_str() : pemrix::str(v);
        if (run.position_of(name) < 0)
            run.append(std::move(name), Bound{}, 0, 0);
        else
            run.var_names.push_back(std::move(name));
    }
    run.bounds.clear();
    run.integrality.clear();
    run.declaration = 1; // the declaration given to the handler, after the listed ones
    for (nb::handle b : nb::borrow<nb::list>(bounds))
        run.bounds.push_back(Bound{py::from_py(b[0]), py::from_py(b[1])});
    for (nb::handle f : nb::borrow<nb::list>(integrality))
        run.integrality.push_back(nb::cast<std::int64_t>(f));
    return run;
}

void cols_lists_out(const Gen::ColumnLists &run, std::size_t n_names, std::size_t n_bounds,
                    std::size_t n_integ, nb::handle var_names, nb::handle bounds,
                    nb::handle integrality) {
    auto vn = nb::borrow<nb::list>(var_names);
    auto bl = nb::borrow<nb::list>(bounds);
    auto il = nb::borrow<nb::list>(integrality);
    for (std::size_t i = n_names; i < run.var_names.size(); ++i)
        vn.append(nb::str(run.var_names[i].data(), run.var_names[i].size()));
    for (std::size_t i = n_bounds; i < run.bounds.size(); ++i) {
        nb::list pair;
        pair.append(py::to_py(run.bounds[i].lo));
        pair.append(py::to_py(run.bounds[i].hi));
        bl.append(pair);
    }
    for (std::size_t i = n_integ; i < run.integrality.size(); ++i)
        il.append(nb::int_(run.integrality[i]));
}

template <class Handler>
void cols_handle_decl(Gen &g, nb::handle decl, nb::handle var_names, nb::handle bounds,
                      nb::handle integrality, Handler handler) {
    cols_require(decl, "decl", &PyDict_Type, "dict");
    cols_require(var_names, "var_names", &PyList_Type, "list");
    cols_require(bounds, "bounds", &PyList_Type, "list");
    cols_require(integrality, "integrality", &PyList_Type, "list");
    Gen::ColumnLists run = cols_lists_in(var_names, bounds, integrality);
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

void bind_columns(GenClass &cls) {
    cls.def("_build_variables", &Gen::_build_variables);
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
            cols_require(base_name, "base_name", &PyUnicode_Type, "str");
            auto [name, idx] = g._add_variable(py::from_py(base_name).as_str(), py::from_py(lower),
                                               py::from_py(upper));
            return nb::make_tuple(nb::str(name.data(), name.size()), nb::int_(idx));
        },
        nb::arg("base_name"), nb::arg("lower") = 0.0, nb::arg("upper") = 1.0);
    cls.def(
        "_tighten_bounds_from_constraints",
        [](Gen &g, nb::handle bounds, nb::handle var_names, nb::handle var_indices,
           nb::handle constraints) {
            cols_require(bounds, "bounds", &PyList_Type, "list");
            cols_require(var_names, "var_names", &PyList_Type, "list");
            cols_require(var_indices, "var_indices", &PyDict_Type, "dict");
            cols_require(constraints, "constraints", &PyList_Type, "list");
            std::vector<Bound> native;
            auto bl = nb::borrow<nb::list>(bounds);
            for (nb::handle b : bl)
                native.push_back(Bound{py::from_py(b[0]), py::from_py(b[1])});
            OrderedMap<std::int64_t> index;
            for (auto [k, v] : nb::borrow<nb::dict>(var_indices)) {
                Value key = py::from_py(k);
                index.set(key.is_str() ? key.as_str() : pemrix::str(key),
                          nb::cast<std::int64_t>(v));
            }
            g._tighten_bounds_from_constraints(native, index, py::from_py(constraints));
            for (std::size_t i = 0; i < native.size(); ++i) {
                nb::object entry = bl[i];
                entry[0] = py::to_py(native[i].lo);
                entry[1] = py::to_py(native[i].hi);
            }
        },
        nb::arg("bounds"), nb::arg("var_names"), nb::arg("var_indices"), nb::arg("constraints"));
    cls.def(
        "_var_bounds_safe",
        [](Gen &g, nb::handle node) {
            cols_require(node, "node", &PyDict_Type, "dict");
            return cols_pair(g._var_bounds_safe(py::from_py(node)));
        },
        nb::arg("node"));
    cls.def(
        "_linear_bounds_safe",
        [](Gen &g, nb::handle node) {
            cols_require(node, "node", &PyDict_Type, "dict");
            return cols_pair(g._linear_bounds_safe(py::from_py(node)));
        },
        nb::arg("node"));
    cls.def(
        "_infer_var_bounds",
        [](Gen &g, nb::handle vname) {
            cols_require(vname, "vname", &PyUnicode_Type, "str");
            return cols_pair(g._infer_var_bounds(py::from_py(vname).as_str()));
        },
        nb::arg("vname"));
    cls.def(
        "_multi_indexed_var_name",
        [](Gen &g, nb::handle expr, nb::handle env, nb::handle eval_index_expr) -> nb::object {
            Value e = py::from_py(expr);
            // A node other than an indexed name answers with its own `name` entry.
            if (!(e.at("type") == Value("indexed_name")))
                return py::to_py(e.at("name"));
            Gen::IndexValueFn fn;
            if (!eval_index_expr.is_none()) {
                nb::object f = nb::borrow(eval_index_expr);
                fn = [f](const Value &dim, const Value &env_v) {
                    nb::object res = f(py::to_py(dim), py::to_py(env_v));
                    nb::tuple pair = nb::tuple(nb::module_::import_("builtins").attr("tuple")(res));
                    if (pair.size() > 2)
                        throw ValueError("too many values to unpack (expected 2)");
                    if (pair.size() < 2)
                        throw ValueError("not enough values to unpack (expected 2, got " +
                                         pemrix::repr_int(static_cast<std::int64_t>(pair.size())) +
                                         ")");
                    return py::from_py(pair[1]);
                };
            }
            std::string name = g._multi_indexed_var_name(e, py::from_py(env), fn);
            return nb::str(name.data(), name.size());
        },
        nb::arg("expr"), nb::arg("env"), nb::arg("eval_index_expr") = nb::none());
}

// ---- accumulation, objective, aux columns ----
std::vector<double> asm_vector_in(nb::handle vec) {
    std::vector<double> out;
    for (nb::handle x : nb::borrow<nb::list>(vec))
        out.push_back(nb::cast<double>(x));
    return out;
}

void asm_vector_out(const std::vector<double> &v, nb::handle vec) {
    auto l = nb::borrow<nb::list>(vec);
    for (std::size_t i = 0; i < v.size() && i < l.size(); ++i)
        l[i] = nb::float_(v[i]);
}

CoefMap asm_coefs_in(Gen &g, nb::handle d) {
    CoefMap m;
    for (auto [k, v] : nb::borrow<nb::dict>(d)) {
        Value key = py::from_py(k);
        m[g.coef_key(key.is_str() ? key.as_str() : pemrix::str(key))] = nb::cast<double>(v);
    }
    return m;
}

nb::dict asm_coefs_out(const Gen &g, const CoefMap &m, nb::dict d = nb::dict()) {
    for (const auto &[key, v] : m) {
        const std::string k = g.coef_name(key);
        d[nb::str(k.data(), k.size())] = nb::float_(v);
    }
    return d;
}

// Runs `body` on native copies of a Python list c; the list gets every entry back, also
// when the body fails half way (the caller sees the terms added so far, as with a list).
template <class Body> void asm_with_vector(nb::handle c, Body body) {
    cols_require(c, "c", &PyList_Type, "list");
    std::vector<double> v = asm_vector_in(c);
    try {
        body(v);
    } catch (...) {
        asm_vector_out(v, c);
        throw;
    }
    asm_vector_out(v, c);
}

// An accumulation into a caller's mapping and constant box ([value]).
template <class Body>
void asm_with_coefs(Gen &g, nb::handle coef_dict, nb::handle const_ref, Body body) {
    cols_require(coef_dict, "coef_dict", &PyDict_Type, "dict");
    cols_require(const_ref, "const_ref", &PyList_Type, "list");
    CoefMap m = asm_coefs_in(g, coef_dict);
    auto box = nb::borrow<nb::list>(const_ref);
    double cell = box.size() ? nb::cast<double>(box[0]) : 0.0;
    body(m, cell);
    asm_coefs_out(g, m, nb::borrow<nb::dict>(coef_dict));
    if (box.size())
        box[0] = nb::float_(cell);
    else
        box.append(nb::float_(cell));
}

void bind_assembly(GenClass &cls) {
    cls.def("_build_objective", &Gen::_build_objective);
    cls.def(
        "_accumulate_objective",
        [](Gen &g, nb::handle expr, nb::handle c) {
            Value e = py::from_py(expr);
            asm_with_vector(c, [&](std::vector<double> &v) { g._accumulate_objective(e, v); });
        },
        nb::arg("expr"), nb::arg("c"));
    cls.def(
        "_accumulate_objective_sum",
        [](Gen &g, nb::handle expr, nb::handle c, double sign) {
            Value e = py::from_py(expr);
            asm_with_vector(
                c, [&](std::vector<double> &v) { g._accumulate_objective_sum(e, v, sign); });
        },
        nb::arg("expr"), nb::arg("c"), nb::arg("sign") = 1.0);
    cls.def(
        "_accumulate_objective_binop",
        [](Gen &g, nb::handle expr, nb::handle c) {
            Value e = py::from_py(expr);
            asm_with_vector(c,
                            [&](std::vector<double> &v) { g._accumulate_objective_binop(e, v); });
        },
        nb::arg("expr"), nb::arg("c"));
    cls.def(
        "_update_vector_from_coef_dict",
        [](Gen &g, nb::handle coef_dict, nb::handle vector, nb::handle op) {
            cols_require(coef_dict, "coef_dict", &PyDict_Type, "dict");
            cols_require(vector, "vector", &PyList_Type, "list");
            CoefMap m = asm_coefs_in(g, coef_dict);
            std::optional<std::string> o;
            if (!op.is_none()) {
                Value ov = py::from_py(op);
                o = ov.is_str() ? ov.as_str() : pemrix::str(ov);
            }
            std::vector<double> v = asm_vector_in(vector);
            g._update_vector_from_coef_dict(m, v, o);
            asm_vector_out(v, vector);
        },
        nb::arg("coef_dict"), nb::arg("vector"), nb::arg("op") = nb::none());
    cls.def(
        "_make_constraint_row",
        [](Gen &g, nb::handle coef_dict) {
            cols_require(coef_dict, "coef_dict", &PyDict_Type, "dict");
            nb::list out;
            for (double x : g._make_constraint_row(asm_coefs_in(g, coef_dict)))
                out.append(nb::float_(x));
            return out;
        },
        nb::arg("coef_dict"));
    cls.def(
        "_ensure_aux_binary",
        [](Gen &g, nb::handle base_name) {
            cols_require(base_name, "base_name", &PyUnicode_Type, "str");
            return g._ensure_aux_binary(py::from_py(base_name).as_str());
        },
        nb::arg("base_name"));
    cls.def(
        "_accumulate_sum_to_dict",
        [](Gen &g, nb::handle expr, nb::handle env, double sign) {
            Affine a = g._accumulate_sum_to_dict(py::from_py(expr), py::from_py(env), sign);
            return nb::make_tuple(asm_coefs_out(g, a.coefs), py::to_py(a.constant));
        },
        nb::arg("expr"), nb::arg("env"), nb::arg("sign") = 1);
    cls.def(
        "_accumulate_sum_expr",
        [](Gen &g, nb::handle expr, nb::handle env, nb::handle coef_dict, double sign,
           nb::handle const_ref) {
            Value e = py::from_py(expr), en = py::from_py(env);
            asm_with_coefs(g, coef_dict, const_ref, [&](CoefMap &m, double &cell) {
                g._accumulate_sum_expr(e, en, m, sign, cell);
            });
        },
        nb::arg("expr"), nb::arg("env"), nb::arg("coef_dict"), nb::arg("sign"),
        nb::arg("const_ref"));
    cls.def(
        "_accumulate_binop_with_sum",
        [](Gen &g, nb::handle expr, nb::handle env, nb::handle coef_dict, double sign,
           nb::handle const_ref) {
            Value e = py::from_py(expr), en = py::from_py(env);
            asm_with_coefs(g, coef_dict, const_ref, [&](CoefMap &m, double &cell) {
                g._accumulate_binop_with_sum(e, en, m, sign, cell);
            });
        },
        nb::arg("expr"), nb::arg("env"), nb::arg("coef_dict"), nb::arg("sign"),
        nb::arg("const_ref"));
}

// ---- constraint driver and dispatcher ----
std::string py_type_name(nb::handle h) { return nb::cast<std::string>(h.type().attr("__name__")); }

void bind_constraints(GenClass &gen) {
    gen.def("_build_constraints", &Gen::_build_constraints);
    gen.def(
        "_big_m_for_comparison",
        [](Gen &self, nb::handle comp, nb::handle env) {
            if (!PyDict_Check(comp.ptr()))
                throw TypeError("comp must be dict, not " + py_type_name(comp));
            if (!env.is_none() && !PyDict_Check(env.ptr()))
                throw TypeError("env must be dict or None, not " + py_type_name(env));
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
            if (!PyUnicode_Check(target_type.ptr()))
                throw TypeError("target_type must be str, not " + py_type_name(target_type));
            nb::list out;
            for (const Value &v :
                 self._flatten_bool(py::from_py(node), nb::cast<std::string>(target_type)))
                out.append(py::to_py(v));
            return out;
        },
        nb::arg("node").none(), nb::arg("target_type").none());
    // Collected bounds: absent until the first constraint run (AttributeError), then dicts.
    auto bounds_prop = [&gen](const char *name, std::optional<Value> Gen::*member) {
        std::string attr = name;
        gen.def_prop_rw(
            name,
            [member, attr](Gen &self) {
                if (!(self.*member))
                    throw AttributeError("'SciPyCSCCodeGenerator' object has no attribute '" +
                                         attr + "'");
                return py::to_py(*(self.*member));
            },
            [member, attr](Gen &self, nb::handle value) {
                if (!PyDict_Check(value.ptr()))
                    throw TypeError(attr + " must be dict, not " + py_type_name(value));
                self.*member = py::from_py(value);
            },
            nb::arg("value").none());
    };
    bounds_prop("_collected_lbs", &Gen::_collected_lbs);
    bounds_prop("_collected_ubs", &Gen::_collected_ubs);
    // The matrices are kept as triplets; dense lists are made only when asked for.
    gen.def_prop_ro("A_eq", [](Gen &self) { return py::to_py(self.dense_rows(self.A_eq_block)); });
    gen.def_prop_ro("A_ub", [](Gen &self) { return py::to_py(self.dense_rows(self.A_ub_block)); });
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
    auto check = [](nb::handle comparisons, nb::handle env) {
        if (!PyList_Check(comparisons.ptr()))
            throw TypeError("comparisons must be list, not " + py_type_name(comparisons));
        if (!env.is_none() && !PyDict_Check(env.ptr()))
            throw TypeError("env must be dict or None, not " + py_type_name(env));
    };
    gen.def(
        "_expand_and",
        [check](Gen &self, nb::handle comparisons, nb::handle env) {
            check(comparisons, env);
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

} // namespace

NB_MODULE(matrix_lowering, m) {
    py::init_module_glue();
    nb::module_::import_("pemrix.lowering_base");
    nb::module_::import_("pemrix.fault_notes");
    nb::module_::import_("pemrix.record_sets");
    EvalClass ev(m, "ExpressionEvaluator");
    GenClass gen(m, "SciPyCSCCodeGenerator", nb::dynamic_attr());
    bind_frame(m, gen);
    bind_render(gen);
    bind_data_stage(gen);
    bind_names(gen);
    bind_iterators(gen);
    bind_evaluator(ev);
    bind_columns(gen);
    bind_assembly(gen);
    bind_constraints(gen);
    bind_handover(gen);
    bind_comparison_rows(gen);
}
