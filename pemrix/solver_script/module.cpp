// Python bindings of the script back end. The generator's C++ methods call each other by
// name through MethodHooks: a Python subclass that defines a method of a dispatched name
// takes it over, and the override table is read once, when the generator is built.
#include <bitset>

#include "_shared/py_fields.hpp"
#include "_shared/py_parts.hpp"
#include "_shared/py_value.hpp"
#include "model/doubles.hpp"
#include "solver_script/solver_script.hpp"

namespace nb = nanobind;
using namespace pemrix;
using namespace pemrix::script;
using Gen = GurobiCodeGenerator;
using GenClass = nb::class_<Gen>;

namespace {

constexpr const char *kClassName = "GurobiCodeGenerator";

using py::class_name;

// Decodes generated UTF-8 into a Python str. With "surrogatepass" a lone surrogate held as three
// bytes, such as ED A0 80, comes back as U+D800, where the strict decoder would raise. The call
// returns a new reference or null: steal takes over the first, and null means a Python error is
// pending, which python_error carries on to the caller.
nb::object text(const std::string &s) {
    nb::object out = nb::steal(
        PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
    if (!out.is_valid())
        throw nb::python_error();
    return out;
}

// Takes a Python str into C++. The exact check turns away subclasses of str as well as other
// types, and `param` puts the Python-side name of the argument or field into the TypeError.
std::string text_in(nb::handle h, const char *param) {
    if (!PyUnicode_CheckExact(h.ptr()))
        throw TypeError(std::string(param) + " must be str, not " + class_name(h));
    Value v = py::from_py(h);
    return v.as_str();
}

// Python's own truth test, so a flag such as `symbolic` may be any object: 0, "" and None count as
// false. PyObject_IsTrue gives -1 when the object's __bool__ or __len__ raises, and that error
// must be passed on rather than read as true.
bool truth(nb::handle h) {
    int t = PyObject_IsTrue(h.ptr());
    if (t < 0)
        throw nb::python_error();
    return t == 1;
}

// ---- the Python side of a generator ----

class PyHooks final : public MethodHooks {
  public:
    // `self` is the Python object that owns the generator, so it outlives these hooks.
    explicit PyHooks(nb::handle self) : m_self(self) {
        // The table is built from the type of the object, not from its instance attributes. For a
        // plain generator the constructor returns early, with every bit clear and m_emitters
        // false, so nothing is reported as overridden.
        nb::handle tp = self.type();
        nb::handle base = nb::type<Gen>();
        if (tp.is(base))
            return;
        // Every number from 0 to kMethodCount - 1 is cast to a Method and used as its bit index,
        // so the enum's values must run from 0 without gaps and each must have a name in
        // method_name.
        for (std::size_t i = 0; i < kMethodCount; ++i) {
            std::string name(method_name(static_cast<Method>(i)));
            nb::object mine = nb::getattr(tp, name.c_str(), nb::none());
            nb::object inherited = nb::getattr(base, name.c_str(), nb::none());
            // An attribute that the subclass merely inherits is the same object on both types, so
            // a difference in identity means that some class below the base defines it. A name
            // found on neither type gives None twice and counts as not overridden.
            m_overridden[i] = !mine.is(inherited);
            // Overriding any dispatched method sets m_emitters, except _add_code_line_impl: a
            // subclass that replaces only the line writer has its bit set in the table but does
            // not count as taking over emitters.
            m_emitters = m_emitters ||
                         (m_overridden[i] && static_cast<Method>(i) != Method::_add_code_line_impl);
        }
        // an emitter `_expr_<type>`, `_constraint_<type>` or `_decl_<type>` of its own
        for (nb::handle name : nb::module_::import_("builtins").attr("dir")(tp)) {
            // The loop above sees only the dispatched names; this one finds hooks for node types
            // the base has no method for. dir() lists inherited names too, so a hook that comes
            // from a mixin counts. Names the base already has are skipped here, since every
            // subclass shows them.
            const std::string n = nb::cast<std::string>(name);
            for (std::string_view prefix : {kExprHook, kConstraintHook, kDeclHook})
                m_emitters = m_emitters || (n.starts_with(prefix) && !nb::hasattr(base, n.c_str()));
        }
    }

    // Reads the table made in the constructor: a method put on the class after the generator was
    // built does not change the answer.
    bool overrides(Method m) const override { return m_overridden[static_cast<std::size_t>(m)]; }
    bool takes_over_emitters() const override { return m_emitters; }

    // Runs the Python method `name` with positional arguments, converting them on the way out and
    // the result on the way back. An empty optional means that there is no such method: the
    // attribute is missing, None or false. A method that runs and returns None still gives a
    // filled optional, so callers can tell the two apart. A Python exception raised in the method
    // leaves as nb::python_error.
    std::optional<Value> call(std::string_view name, const std::vector<Value> &args) override {
        nb::object attr = nb::getattr(m_self, text(std::string(name)), nb::none());
        if (attr.is_none() || !truth(attr))
            return std::nullopt;
        nb::list py_args;
        for (const Value &a : args)
            py_args.append(py::to_py(a));
        nb::object result = attr(*py_args);
        return py::from_py(result);
    }

  private:
    // A borrowed handle on purpose. The Python object owns the generator and the generator owns
    // these hooks, so an owning reference here would close a cycle and keep all three alive for
    // good.
    nb::handle m_self;
    std::bitset<kMethodCount> m_overridden;
    bool m_emitters = false;
};

// ---- fields ----

using py::live_field;
using py::live_lines;
using py::optional_field;
using py::property;
using py::rw;

// The C++ side keeps a set of names as the keys of a dict. Each read builds a new Python set from
// those keys, so adding to the set that was read does not reach the generator; the changed set has
// to be assigned back to the field.
nb::object names_set(const Value &dict) {
    nb::object out = nb::steal(PySet_New(nullptr));
    dict.as_dict().for_each([&](const Value &k, const Value &) {
        if (PySet_Add(out.ptr(), py::to_py(k).ptr()) != 0)
            throw nb::python_error();
    });
    return out;
}

// The way back from names_set: any iterable of names becomes a dict with empty values, and
// duplicates fall together because they are keys. Only the keys carry meaning.
Value names_in(nb::handle v) {
    Value out = Value::dict();
    for (nb::handle item : v)
        out.as_dict().set(py::from_py(item), Value());
    return out;
}

// The setter keeps the pointer `name` for its error message long after this call returns, so
// `name` must be a string that lives as long as the module; bind_fields passes string literals.
void dict_field(GenClass &cls, const char *name, std::optional<Value> Gen::*member) {
    optional_field(
        cls, name, member, [](const Value &v) { return py::to_py(v); },
        [name](nb::handle v) {
            if (!PyDict_CheckExact(v.ptr()))
                throw TypeError(std::string(name) + " must be dict, not " + class_name(v));
            return py::from_py(v);
        });
}

void set_field(GenClass &cls, const char *name, std::optional<Value> Gen::*member) {
    optional_field(cls, name, member, names_set, names_in);
}

// The value is converted first and then tested as a Value, so what counts as an int is decided by
// from_py and is_int, not by the Python type. As in dict_field, the captured `name` must outlive
// the binding.
void int_field(GenClass &cls, const char *name, std::optional<std::int64_t> Gen::*member) {
    optional_field(
        cls, name, member, [](std::int64_t i) -> nb::object { return nb::int_(i); },
        [name](nb::handle v) {
            Value x = py::from_py(v);
            if (!x.is_int())
                throw TypeError(std::string(name) + " must be int, not " + class_name(v));
            return x.as_int();
        });
}

void bind_fields(GenClass &cls) {
    py::strict_gap_field(cls, &Gen::m_strict_gap); // EPS unless a bench sets it
    rw(
        cls, "ast", [](Gen &g) { return py::to_py(g.ast); },
        [](Gen &g, nb::handle v) { g.ast = py::from_py(v); });
    // The fields the generator changes as it writes: read as views of the generator's own
    // containers, so that a subclass's writes reach them.
    live_field(cls, "data_dict", &Gen::data_dict, [](Gen &g, nb::handle v) {
        // A view is not an exact dict, yet it is what reading this field gives back. The second
        // test therefore lets one generator's mapping be assigned to another, or a field be
        // assigned to itself, without a TypeError.
        if (!PyDict_CheckExact(v.ptr()) && !nb::isinstance<py::ValueView>(v))
            throw TypeError("data_dict must be dict, not " + class_name(v));
        g.data_dict = py::from_py(v);
    });
    live_lines(
        cls, "gurobi_code_lines",
        [](Gen &g) {
            // All three accessors of this field, read, append and replace, call literal_lines
            // before they touch out.lines(). A new accessor of the lines should keep that order.
            g.literal_lines();
            nb::list out;
            for (const auto &l : g.out.lines())
                out.append(text(l));
            return out;
        },
        [](Gen &g, std::string line) {
            g.literal_lines();
            g.out.lines().push_back(std::move(line));
        },
        [](Gen &g, nb::handle v) {
            g.literal_lines();
            // The items are checked and gathered in a local vector and moved in only at the end.
            // If the third item is not a str, text_in raises and out.lines() has not been replaced
            // by a list of two.
            std::vector<std::string> lines;
            for (nb::handle item : v)
                lines.push_back(text_in(item, "gurobi_code_lines items"));
            g.out.lines() = std::move(lines);
        });
    rw(
        cls, "indent_level", [](Gen &g) -> nb::object { return nb::int_(g.out.indent()); },
        [](Gen &g, nb::handle v) {
            // bool is a subclass of int in Python, so the exact check turns away True and False.
            // An int too large for a C++ int passes this test and fails in the cast below.
            if (!PyLong_CheckExact(v.ptr()))
                throw TypeError("indent_level must be int, not " + class_name(v));
            g.out.set_indent(nb::cast<int>(v));
        });
    live_field(cls, "gurobi_var_map", &Gen::gurobi_var_map, [](Gen &g, nb::handle v) {
        if (!PyDict_CheckExact(v.ptr()) && !nb::isinstance<py::ValueView>(v))
            throw TypeError("gurobi_var_map must be dict, not " + class_name(v));
        g.gurobi_var_map = py::from_py(v);
    });
    rw(
        cls, "_active_label_name_expr", [](Gen &g) { return py::to_py(g._active_label_name_expr); },
        [](Gen &g, nb::handle v) { g._active_label_name_expr = py::from_py(v); });
    // The line writer: the generator's own _add_code_line_impl, a subclass's when it has one.
    property(
        cls, "_add_code_line",
        nb::cpp_function([](nb::handle self) { return nb::getattr(self, "_add_code_line_impl"); },
                         nb::arg("self")),
        nb::none());

    dict_field(cls, "tuple_types", &Gen::tuple_types);
    set_field(cls, "dict_params", &Gen::dict_params);
    set_field(cls, "_emitted_tuple_sets", &Gen::_emitted_tuple_sets);
    dict_field(cls, "_collected_lbs", &Gen::_collected_lbs);
    dict_field(cls, "_collected_ubs", &Gen::_collected_ubs);
    dict_field(cls, "_active_iterator_ranges", &Gen::_active_iterator_ranges);
    int_field(cls, "_materialized_loop_depth", &Gen::_materialized_loop_depth);
    dict_field(cls, "_comparison_sum_meta", &Gen::_comparison_sum_meta);
    dict_field(cls, "_comparison_sum_key_map", &Gen::_comparison_sum_key_map);
    int_field(cls, "_bool_aux_counter", &Gen::_bool_aux_counter);
    int_field(cls, "_comparison_expr_counter", &Gen::_comparison_expr_counter);
    int_field(cls, "_sum_cmp_counter", &Gen::_sum_cmp_counter);
}

// ---- driver and declarations ----

using DeclFn = void (Gen::*)(const Value &);

// Binds the methods that run a generation and those for its declarations. Most entries follow one
// pattern: from_py on the arguments, the C++ method, then text or to_py on the result.
void bind_driver(GenClass &cls) {
    cls.def(
        "__init__",
        [](Gen *g, nb::handle ast, nb::handle data_dict) {
            // nanobind hands __init__ raw storage for the generator. Both arguments are converted
            // before the placement new, so an argument that cannot be converted raises while
            // nothing has been constructed there.
            Value data_v = py::data_argument(data_dict);
            Value ast_v = py::from_py(ast);
            new (g) Gen(std::move(ast_v), data_v);
            // These two are set after the construction because they need the finished object:
            // nb::find(g) looks up the Python object that belongs to this address, and PyHooks
            // reads its type to find the overrides.
            g->log = py::make_logger(std::string(kLoggerName));
            g->hooks = std::make_unique<PyHooks>(nb::find(g));
        },
        nb::arg("ast").none(), nb::arg("data_dict").none() = nb::none());
    // The .none() lets None through to the lambda, so text_in can raise its own message, "line
    // must be str, not ...". Without it nanobind would turn None away at dispatch with a general
    // message about incompatible arguments. The same holds for the other arguments marked this
    // way.
    cls.def(
        "_add_code_line_impl",
        [](Gen &g, nb::handle line) { g._add_code_line_impl(text_in(line, "line")); },
        nb::arg("line").none());
    py::setter(cls, "_set_data_lines", &Gen::m_data_origin, "lines");
    // The rule of doubles' text of the script once written ("" where no strict gap or big-M
    // value is beyond the doubles), and the exact program the compiler hands over for such a
    // model.
    cls.def_prop_ro("_exact_reason", [](Gen &g) { return text(g.exact_reason()); });
    // The count of the model's own variables, which lead model.getVars(); None where a
    // subclass writes variables of its own.
    cls.def_prop_ro("_model_var_count", [](Gen &g) -> nb::object {
        // The flag is tested first so that an unknown count reaches Python as None and cannot be
        // mistaken for a count of 0.
        if (!g.m_model_var_count_known)
            return nb::none();
        return nb::int_(g.m_model_var_count);
    });
    // The exact program's largest tableau, in cells.
    cls.def_prop_ro("_exact_cells", [](Gen &) { return model::kExactCells; });
    cls.def(
        "_set_exact_program",
        [](Gen &g, nb::handle program) { g.m_exact_program = text_in(program, "program"); },
        nb::arg("program").none());
    // The warnings off: a script written again (with its exact program) has said them once.
    cls.def("_silence_log", [](Gen &g) { g.log = Logger{}; });
    cls.def("generate_code", [](Gen &g) { return text(g.generate_code()); });
    // The script for a caller that writes it to a file (the command line's --out-file): made
    // first, so that a fault of the model is raised before any file is opened, then written
    // from the generator's own text, the same bytes as generate_code's text in UTF-8.
    cls.def("_generate_script", [](Gen &g) { return g.generate_code().size(); });
    cls.def(
        "_write_script", [](Gen &g, int fd) { py::write_all(fd, g.generate_code()); },
        nb::arg("fd"));
    // The threads that write the big literals' texts (none: each at its line); for the tests
    // that hold both ways to one script.
    cls.def(
        "_set_text_workers", [](Gen &g, std::size_t n) { g.m_text_workers = n; },
        nb::arg("workers"));
    cls.def("_generate_code_parts", [](Gen &g) {
        // The parts are generated before any literal is looked up. A part that stands for a
        // literal carries a slot number, and the callback turns that slot of literal_values() into
        // a Python object when parts_list asks for it.
        const std::vector<parts::ScriptPart> parts = g.generate_code_parts();
        return py::parts_list(
            parts, [&](std::size_t slot) { return py::to_py(g.literal_values().at(slot)); });
    });

    // Binds a method that takes one node and returns nothing. The inner lambda captures `fn` by
    // value because it is called long after bind_driver has returned, when a reference to this
    // parameter would dangle.
    auto section = [&](const char *name, DeclFn fn, const char *arg) {
        cls.def(name, [fn](Gen &g, nb::handle v) { (g.*fn)(py::from_py(v)); }, nb::arg(arg).none());
    };
    section("_generate_declarations", &Gen::_generate_declarations, "declarations");
    section("_generate_objective", &Gen::_generate_objective, "objective");
    section("_collect_variable_bounds", &Gen::_collect_variable_bounds, "constraints");
    section("_generate_constraints", &Gen::_generate_constraints, "constraints");

// Each DECL entry of the list included below becomes one section call: DECL(k, f) gives
// section("f", &Gen::f, "decl"). The Python name and the C++ method come from one token, so they
// cannot drift apart, and an entry added to the list is bound here without further work.
#define DECL(kind, name) section(#name, &Gen::name, "decl");
#include "solver_script/methods.def"

    cls.def(
        "_find_declaration_by_name",
        [](Gen &g, nb::handle name, nb::handle types) {
            return py::to_py(g._find_declaration_by_name(py::from_py(name), py::from_py(types)));
        },
        nb::arg("name").none(), nb::arg("types").none() = nb::none());
    cls.def(
        "_emit_range_from_declaration",
        [](Gen &g, nb::handle name, nb::handle iters, nb::handle symbolic) {
            return text(g._emit_range_from_declaration(py::from_py(name), py::from_py(iters),
                                                       truth(symbolic)));
        },
        nb::arg("name").none(), nb::arg("current_iterators").none(), nb::arg("symbolic").none());
    cls.def(
        "_emit_set_name_if_declared",
        [](Gen &g, nb::handle name) {
            return py::to_py(g._emit_set_name_if_declared(py::from_py(name)));
        },
        nb::arg("name").none());
    cls.def(
        "_is_data_array",
        [](Gen &g, nb::handle name) { return g._is_data_array(py::from_py(name)); },
        nb::arg("name").none());
}

// ---- data section ----

void bind_data_section(GenClass &cls) {
    // Entries the data section replaces (tuple-set lists, flat key/value lists) are replaced
    // in the mapping the caller passed, too.
    cls.def(
        "_generate_data_declarations",
        [](Gen &g, nb::handle data_dict) {
            // a field's view is the field's own mapping: the phases write into it directly
            if (nb::isinstance<py::ValueView>(data_dict)) {
                // Nothing is copied back on this path, because what the call writes goes straight
                // into the field's mapping. A view can also stand for a list, hence the test for a
                // dict.
                Value data = py::from_py(data_dict);
                if (!data.is_dict())
                    throw TypeError("argument of type 'list' is not a mapping");
                g._generate_data_declarations(data);
                return;
            }
            if (!PyDict_CheckExact(data_dict.ptr()))
                throw TypeError("argument of type '" + class_name(data_dict) +
                                "' is not a mapping");
            Value data = py::from_py(data_dict);
            // A copy of the entries as they were before the call. It also keeps the old values
            // alive, so a value made during the call cannot take over the address of an old one
            // and pass for it in the same_ref test below.
            std::vector<Dict::Entry> before = data.as_dict().entries();
            g._generate_data_declarations(data);
            // Only keys that were there before are looked at, and only those whose value is now
            // another object are written back. If the call swaps the list under 'T' for a new one,
            // data_dict['T'] is assigned; a key that the call adds stays out of the caller's dict.
            // Each old key must still be present, as it is read with at(). If the call throws,
            // this loop is not reached and nothing is written back.
            for (const auto &[k, v] : before) {
                const Value &now = data.as_dict().at(k);
                if (!now.same_ref(v))
                    nb::borrow<nb::dict>(data_dict)[py::to_py(k)] = py::to_py(now);
            }
        },
        nb::arg("data_dict").none());
}

// ---- expressions ----

// A call from Python of a method that checks for a subclass's override itself: the C++
// method runs (a subclass's super() call lands here).
template <class F> auto bypassing(Gen &g, Method m, F &&f) {
    // Names the method whose next check for an override is to be skipped. Without this, an
    // override that calls super() would land in the C++ method, which would find the override and
    // call it again, without end.
    g.m_bypass = m;
    // A destructor clears the mark, so it goes on a normal return and also when f throws. A mark
    // left behind could make a later call from C++ pass over the subclass's method.
    struct Clear {
        Gen &g;
        ~Clear() { g.m_bypass.reset(); }
    } clear{g};
    return f();
}

nb::object pair_out(const std::pair<Value, Value> &p) {
    return nb::make_tuple(py::to_py(p.first), py::to_py(p.second));
}

void bind_expressions(GenClass &cls) {
    // Calls traverse_expression_body, not the _traverse_expression that C++ emitters such as
    // IndexWriter::emit use, and sets no bypass mark. Only here does `symbolic` have a default,
    // False; the emitters bound by EXPR below must be given all three arguments.
    cls.def(
        "_traverse_expression",
        [](Gen &g, nb::handle node, nb::handle iters, nb::handle symbolic) {
            return py::to_py(
                g.traverse_expression_body(py::from_py(node), py::from_py(iters), truth(symbolic)));
        },
        nb::arg("expr_node").none(), nb::arg("current_iterators").none(),
        nb::arg("symbolic").none() = nb::bool_(false));
// One binding for each EXPR entry of the list, for methods with the signature of
// _expr_field_access in names.cpp: a node, the current iterators and the symbolic flag, with a
// Value returned. An entry with another signature would not compile here and needs a binding of
// its own.
#define EXPR(kind, name)                                                                           \
    cls.def(                                                                                       \
        #name,                                                                                     \
        [](Gen &g, nb::handle node, nb::handle iters, nb::handle symbolic) {                       \
            return py::to_py(g.name(py::from_py(node), py::from_py(iters), truth(symbolic)));      \
        },                                                                                         \
        nb::arg("expr_node").none(), nb::arg("current_iterators").none(),                          \
        nb::arg("symbolic").none());
#include "solver_script/methods.def"
    cls.def(
        "_expr_depends_on_decision_var",
        [](Gen &g, nb::handle node) {
            return bypassing(g, Method::_expr_depends_on_decision_var,
                             [&] { return g._expr_depends_on_decision_var(py::from_py(node)); });
        },
        nb::arg("node").none());
    cls.def(
        "_is_integer_valued",
        [](Gen &g, nb::handle node, nb::handle iters) {
            return g._is_integer_valued(py::from_py(node), py::from_py(iters));
        },
        nb::arg("node").none(), nb::arg("current_iterators").none());
}

// ---- objective, constraints and loops ----

void bind_constraints(GenClass &cls) {
    cls.def(
        "_generate_single_constraint",
        [](Gen &g, nb::handle node, nb::handle prefix, nb::handle iters) {
            // The method returns nothing, so the return type deduced for bypassing is void and its
            // `return f()` is still valid; Python receives None.
            bypassing(g, Method::_generate_single_constraint, [&] {
                g._generate_single_constraint(py::from_py(node), py::from_py(prefix),
                                              py::from_py(iters));
            });
        },
        nb::arg("constraint_node").none(), nb::arg("constr_name_prefix").none(),
        nb::arg("current_iterators").none());
// The same scheme as EXPR for methods that take a name prefix in place of the symbolic flag. Their
// results are not returned: Python gets None, and what they produce is left in the generator.
#define CONSTRAINT(kind, name)                                                                     \
    cls.def(                                                                                       \
        #name,                                                                                     \
        [](Gen &g, nb::handle node, nb::handle prefix, nb::handle iters) {                         \
            g.name(py::from_py(node), py::from_py(prefix), py::from_py(iters));                    \
        },                                                                                         \
        nb::arg("constraint_node").none(), nb::arg("constr_name_prefix").none(),                   \
        nb::arg("current_iterators").none());
#include "solver_script/methods.def"
    cls.def(
        "_format_name_expr",
        [](Gen &g, nb::handle base_prefix, nb::handle suffix) {
            // Both texts are checked before bypassing starts, so a wrong type raises before the
            // mark is set. The lambda may hold them by reference because it has finished by the
            // time bypassing returns.
            std::string b = text_in(base_prefix, "base_prefix");
            std::string s = text_in(suffix, "suffix");
            return text(
                bypassing(g, Method::_format_name_expr, [&] { return g._format_name_expr(b, s); }));
        },
        nb::arg("base_prefix").none(), nb::arg("suffix").none() = nb::str(""));
    cls.def(
        "_compute_label_expr",
        [](Gen &g, nb::handle tmpl) {
            return text(bypassing(g, Method::_compute_label_expr,
                                  [&] { return g._compute_label_expr(py::from_py(tmpl)); }));
        },
        nb::arg("label_template").none());
    cls.def(
        "_forall_range_expr",
        [](Gen &g, nb::handle rng, nb::handle iters) {
            return py::to_py(bypassing(g, Method::_forall_range_expr, [&] {
                return g._forall_range_expr(py::from_py(rng), py::from_py(iters));
            }));
        },
        nb::arg("rng").none(), nb::arg("current_iterators").none());
    cls.def(
        "_extract_forall_loops",
        [](Gen &g, nb::handle its, nb::handle iters) {
            return pair_out(bypassing(g, Method::_extract_forall_loops, [&] {
                return g._extract_forall_loops(py::from_py(its), py::from_py(iters));
            }));
        },
        nb::arg("iterators").none(), nb::arg("current_iterators").none());
    cls.def(
        "_construct_loop_header",
        [](Gen &g, nb::handle vars, nb::handle ranges) {
            return text(bypassing(g, Method::_construct_loop_header, [&] {
                return g._construct_loop_header(py::from_py(vars), py::from_py(ranges));
            }));
        },
        nb::arg("loop_vars").none(), nb::arg("loop_ranges").none());
    cls.def(
        "_emit_forall_inner_constraints",
        [](Gen &g, nb::handle node, nb::handle prefix, nb::handle vars, nb::handle iters) {
            g._emit_forall_inner_constraints(py::from_py(node), py::from_py(prefix),
                                             py::from_py(vars), py::from_py(iters));
        },
        nb::arg("constraint_node").none(), nb::arg("constr_name_prefix").none(),
        nb::arg("loop_vars").none(), nb::arg("new_iterators").none());
    cls.def(
        "_emit_index_condition",
        [](Gen &g, nb::handle node, nb::handle iters) {
            return py::to_py(bypassing(g, Method::_emit_index_condition, [&] {
                return g._emit_index_condition(py::from_py(node), py::from_py(iters));
            }));
        },
        nb::arg("node").none(), nb::arg("current_iterators").none());
}

// ---- sums, reified comparisons and bounds ----

void bind_reification(GenClass &cls) {
    cls.def(
        "_reify_scoped_comparison",
        [](Gen &g, nb::handle node, nb::handle iters) {
            return py::to_py(bypassing(g, Method::_reify_scoped_comparison, [&] {
                return g._reify_scoped_comparison(py::from_py(node), py::from_py(iters));
            }));
        },
        nb::arg("comp_node").none(), nb::arg("current_iterators").none());
    cls.def(
        "_comparison_sum_accessors",
        [](Gen &g, nb::handle meta, nb::handle iters) {
            return pair_out(bypassing(g, Method::_comparison_sum_accessors, [&] {
                return g._comparison_sum_accessors(py::from_py(meta), py::from_py(iters));
            }));
        },
        nb::arg("meta").none(), nb::arg("current_iterators").none());
    cls.def(
        "_linear_bounds_safe",
        [](Gen &g, nb::handle node) {
            return py::to_py(bypassing(g, Method::_linear_bounds_safe,
                                       [&] { return g._linear_bounds_safe(py::from_py(node)); }));
        },
        nb::arg("node").none());
    cls.def(
        "_var_bounds_safe",
        [](Gen &g, nb::handle node) {
            Gen::Bounds b = g._var_bounds_safe(py::from_py(node));
            // A side without a bound becomes None, so a variable with lower bound 0 and no upper
            // bound gives (0.0, None). The two sides are independent, and a bound of zero stays
            // distinct from no bound.
            auto side = [](const std::optional<double> &x) -> nb::object {
                if (x)
                    return nb::float_(*x);
                return nb::none();
            };
            return nb::make_tuple(side(b.lower()), side(b.upper()));
        },
        nb::arg("var_node").none());
    cls.def(
        "_emit_reify_comparison",
        [](Gen &g, nb::handle ln, nb::handle rn, nb::handle le, nb::handle re, nb::handle op,
           nb::handle aux) {
            return text(bypassing(g, Method::_emit_reify_comparison, [&] {
                return g._emit_reify_comparison(py::from_py(ln), py::from_py(rn), py::from_py(le),
                                                py::from_py(re), py::from_py(op), py::from_py(aux));
            }));
        },
        nb::arg("left_node").none(), nb::arg("right_node").none(), nb::arg("left_expr").none(),
        nb::arg("right_expr").none(), nb::arg("op").none(), nb::arg("aux_sym").none());
    cls.def(
        "_format_scope_key_expr",
        [](Gen &g, nb::handle vars, nb::handle iters) {
            return text(g._format_scope_key_expr(py::from_py(vars), py::from_py(iters)));
        },
        nb::arg("scope_vars").none(), nb::arg("current_iterators").none());
    // The default for local_loop_vars is one object made at import and shared by all calls. An
    // empty tuple suits that, since no call can change it.
    cls.def(
        "_active_scope_iterators",
        [](Gen &g, nb::handle iters, nb::handle local) {
            return pair_out(g._active_scope_iterators(py::from_py(iters), py::from_py(local)));
        },
        nb::arg("current_iterators").none(), nb::arg("local_loop_vars").none() = nb::tuple());
    cls.def(
        "_comparison_expr_accessor",
        [](Gen &g, nb::handle meta, nb::handle iters) {
            return py::to_py(g._comparison_expr_accessor(py::from_py(meta), py::from_py(iters)));
        },
        nb::arg("meta").none(), nb::arg("current_iterators").none());
}

} // namespace

NB_MODULE(solver_script, m) {
    py::init_module_glue();
    nb::object logging = nb::module_::import_("logging");
    m.attr("logging") = logging;
    m.attr("SemanticError") = pemrix::py::import_name("pemrix.fault_notes", "SemanticError");
    // getLogger returns the same object for the same name, so this attribute is the logger that
    // Python code gets by asking for kLoggerName, and handlers or levels set through either apply
    // to both.
    m.attr("logger") = logging.attr("getLogger")(std::string(kLoggerName));
    m.attr("EPS") = nb::float_(EPS);
    m.attr("EQ_TOL") = nb::float_(EQ_TOL);

    // No __init__ is bound, so Python cannot create an instance; the class serves only to hold the
    // static method.
    nb::class_<TupleSetHelper>(m, "TupleSetHelper")
        .def_static(
            "get_tuple_set",
            [](nb::handle set_name, nb::handle ast, nb::handle data_dict) {
                return py::to_py(TupleSetHelper::get_tuple_set(
                    py::from_py(set_name), py::from_py(ast), py::from_py(data_dict)));
            },
            nb::arg("set_name").none(), nb::arg("ast").none(), nb::arg("data_dict").none());

    // Creating `cls` registers Gen with nanobind. PyHooks relies on that when it asks for
    // nb::type<Gen>() to compare a subclass with its base, which happens when a generator is
    // built, after all the binders below have run.
    GenClass cls(m, kClassName);
    bind_fields(cls);
    bind_driver(cls);
    bind_data_section(cls);
    bind_expressions(cls);
    bind_constraints(cls);
    bind_reification(cls);
}
