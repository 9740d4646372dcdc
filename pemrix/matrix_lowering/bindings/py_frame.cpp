// Bindings of construction, state and emission, and of expression-to-text rendering.
#include "matrix_lowering/bindings/py_bind.hpp"
#include "model/doubles.hpp"

namespace pemrix::matrix {

using Gen = SciPyCSCCodeGenerator;
using py::class_name;
using py::require_type;

namespace {

// ---- construction, state and emission ----

constexpr const char *kLogFormat = "[%(levelname)s] %(name)s: %(message)s";
// Also the target of the generator's C++ log lines, whichever logger the caller passes to the
// constructor.
constexpr const char *kModuleLogger = "pemrix.matrix_lowering";
constexpr const char *kGeneratorLogger = "SciPyCSCCodeGenerator";

// Being noreturn, it lets a getter test its flag, call this and go on to read the field without an
// else branch.
[[noreturn]] void absent(const char *field) { py::absent_field(kGeneratorClass, field); }

// The length is passed along with the pointer, so a string with a zero byte inside is not cut
// short.
nb::list str_list_out(const std::vector<std::string> &v) {
    nb::list out;
    for (const auto &s : v)
        out.append(nb::str(s.data(), s.size()));
    return out;
}

// The same for the packed name list, which yields views. A view need not end in a zero byte, so
// the explicit length is required here.
nb::list str_list_out(const NameList &v) {
    nb::list out;
    for (const std::string_view s : v)
        out.append(nb::str(s.data(), s.size()));
    return out;
}

// The script lines one by one: the entry that holds the alias comments shows its lines.
nb::list code_lines_out(Gen &g) {
    nb::list out;
    for (const auto &s : g.code_lines()) {
        // Only an alias block is split. Another entry goes out as one list item even if it
        // contains a line end.
        if (!g.is_alias_block(s)) {
            out.append(nb::str(s.data(), s.size()));
            continue;
        }
        // Cuts the block at each line end. For "a\nb" the first round finds to = 1, adds "a" and
        // sets from = 2; the second finds no line end, takes end = 3, adds "b" and stops. An empty
        // block still gives one empty line, and a line end at the close gives a last empty one, so
        // joining the items restores the text.
        std::size_t from = 0;
        while (true) {
            const std::size_t to = s.find('\n', from);
            const std::size_t end = to == std::string::npos ? s.size() : to;
            out.append(nb::str(s.data() + from, end - from));
            if (to == std::string::npos)
                break;
            from = to + 1;
        }
    }
    return out;
}

std::vector<std::string> str_list_in(nb::handle h, const char *field) {
    require_type(h, field, &PyList_Type, "list");
    // Filled as a local, so when an item is refused halfway the exception leaves before the caller
    // assigns anything and the old field value stays.
    std::vector<std::string> out;
    for (nb::handle item : h) {
        if (!PyUnicode_Check(item.ptr()))
            throw TypeError(std::string(field) + " items must be str, not " + class_name(item));
        out.push_back(nb::cast<std::string>(item));
    }
    return out;
}

// Reads what bounds_out writes, and takes tuples as well as lists for the pairs. Items past the
// second are ignored: [0, 10, 5] gives lo = 0 and hi = 10, while [0] raises TypeError.
std::vector<Bound> bounds_in(nb::handle h) {
    require_type(h, "bounds", &PyList_Type, "list");
    std::vector<Bound> out;
    for (nb::handle item : h) {
        Value pair = py::from_py(item);
        // The kind is tested first because items() is meant for a list or tuple; the size test
        // then covers the two reads below.
        if (!(pair.is_list() || pair.is_tuple()) || pair.items().size() < 2)
            throw TypeError("bounds items must be [lower, upper] pairs");
        out.push_back(Bound{pair.items()[0], pair.items()[1]});
    }
    return out;
}

std::vector<double> float_list_in(nb::handle h, const char *field) {
    require_type(h, field, &PyList_Type, "list");
    std::vector<double> out;
    // Each item goes through Value, so it need not be a Python float: whatever to_double can
    // convert is taken.
    for (nb::handle item : h)
        out.push_back(py::from_py(item).to_double());
    return out;
}

// Python's bool counts as an int here, as in Python itself: [True, 0, 2] is stored as 1, 0, 2.
std::vector<std::int64_t> int_list_in(nb::handle h, const char *field) {
    require_type(h, field, &PyList_Type, "list");
    std::vector<std::int64_t> out;
    for (nb::handle item : h) {
        Value v = py::from_py(item);
        if (!v.is_integral())
            throw TypeError(std::string(field) + " items must be int, not " + class_name(item));
        // A bool Value is read with as_bool and mapped by hand, as as_int is kept for the values
        // that are integers proper.
        out.push_back(v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int());
    }
    return out;
}

using py::optional_field;
using py::property;
using py::rw;

// The module's own set-up at import: the names its classes are declared with, the
// constants, and the module logger with a stream handler when no handler would see it.
void module_setup(nb::module_ &m) {
    m.attr("itertools") = nb::module_::import_("itertools");
    nb::object logging = nb::module_::import_("logging");
    m.attr("logging") = logging;
    m.attr("defaultdict") = nb::module_::import_("collections").attr("defaultdict");
    nb::object typing = nb::module_::import_("typing");
    for (const char *n : {"Any", "Dict", "List", "Optional", "Tuple", "Union", "cast"})
        m.attr(n) = typing.attr(n);
    // These imports run while this module is itself still being set up, so the modules named here
    // must load without needing bindings that are made later. A failure in one of them fails the
    // import of this module.
    m.attr("SciPyCodeGeneratorBase") =
        nb::module_::import_("pemrix.lowering_base").attr("SciPyCodeGeneratorBase");
    m.attr("SemanticError") = nb::module_::import_("pemrix.fault_notes").attr("SemanticError");
    m.attr("TupleSetHelper") = nb::module_::import_("pemrix.record_sets").attr("TupleSetHelper");
    m.attr("BIG_M_DEFAULT") = nb::float_(BIG_M_DEFAULT);
    m.attr("BOOL_EPS") = nb::float_(BOOL_EPS);
    // What every refusal by the rule of doubles says, so that a caller tells it from others.
    m.attr("DOUBLES_MARK") = nb::str(model::kDoublesMark.data(), model::kDoublesMark.size());
    nb::object logger = logging.attr("getLogger")(kModuleLogger);
    m.attr("logger") = logger;
    // hasHandlers also looks at the parent loggers, so an application that has configured the root
    // logger gets no second handler and no doubled lines. The module attributes handler and
    // formatter therefore exist only when this branch ran.
    if (!nb::cast<bool>(logger.attr("hasHandlers")())) {
        nb::object handler = logging.attr("StreamHandler")();
        // This opens the handler to DEBUG but leaves the logger's own level alone, so that level
        // still decides which records get this far.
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
    // A logger from the caller is used untouched: neither its level nor its handlers are changed.
    if (!given.is_none())
        return nb::borrow(given);
    nb::object logging = nb::module_::import_("logging");
    nb::object lg = logging.attr("getLogger")(kGeneratorLogger);
    // getLogger returns the same object for the same name, so the handler added for the first
    // generator is seen by this test for the next one and is not added twice.
    if (!nb::cast<bool>(lg.attr("hasHandlers")())) {
        nb::object handler = logging.attr("StreamHandler")();
        handler.attr("setFormatter")(logging.attr("Formatter")(kLogFormat));
        lg.attr("addHandler")(handler);
    }
    // Stands outside the branch above, so the level is set to INFO each time a generator is made
    // without a logger, including when handlers were already there.
    lg.attr("setLevel")(logging.attr("INFO"));
    return lg;
}

// py::write_all of the lines joined by one line end between them (LineWriter::join_lines's
// text), without that text: the joined text would cost fresh pages as large as the script
// and a copy into them, where writing costs the same per byte wherever the bytes lie. Short
// lines go out gathered in one buffer of 1 MiB, reused; a long one from where it lies.
void write_lines(int fd, const std::vector<std::string> &lines) {
    constexpr std::size_t kGather = std::size_t{1} << 20;
    std::string gathered;
    gathered.reserve(kGather);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The line end goes before each line but the first, so n lines get n - 1 of them and the
        // last line has none after it. It is added before the size test, so that it stays in order
        // when the next line does not fit.
        if (i)
            gathered.push_back('\n');
        const std::string &line = lines[i];
        // With 1,048,571 bytes gathered, line end included, a line of 10 bytes would pass the
        // limit of 1,048,576: the buffer is written out and the line starts the next one.
        if (gathered.size() + line.size() <= kGather) {
            gathered.append(line);
            continue;
        }
        // What is gathered must go out before a long line is written directly, or the lines would
        // change order.
        py::write_all(fd, gathered);
        // clear keeps the capacity in practice, so the next round fills the same memory again.
        gathered.clear();
        if (line.size() >= kGather)
            py::write_all(fd, line);
        else
            gathered.append(line);
    }
    // Writes what the loop left behind; a script below the limit goes out in this one call.
    py::write_all(fd, gathered);
}

} // namespace

// ---- converters the binding files share (py_bind.hpp) ----
nb::tuple affine_out(const Gen &g, const Affine &a) {
    // A coefficient 2 on a key named x with the constant 3 becomes ({"x": 2.0}, 3). Coefficients
    // are made floats, while the constant goes through to_py and keeps its own kind. As the dict
    // is filled by name, two keys with one name would leave just the later coefficient.
    nb::dict coefs;
    for (const auto &[key, coef] : a.coefs) {
        const std::string col = g.coef_name(key);
        coefs[nb::str(col.data(), col.size())] = nb::float_(coef);
    }
    return nb::make_tuple(coefs, py::to_py(a.constant));
}

// A list and not a tuple, so Python code can change the pair; bounds_in accepts either form on the
// way back.
nb::list bound_out(const Bound &b) {
    nb::list pair;
    pair.append(py::to_py(b.lo));
    pair.append(py::to_py(b.hi));
    return pair;
}

// Builds new lists at each call. Changing them in Python does not reach the vector they came from;
// for that the whole field has to be assigned.
nb::list bounds_out(const std::vector<Bound> &bounds) {
    nb::list out;
    for (const auto &b : bounds)
        out.append(bound_out(b));
    return out;
}

// The fields are bound in three ways. Most are converted as a whole on reading and writing, so a
// change must be assigned back; data_dict and scipy_code_lines are live views; and some can be
// absent, which is kept apart from being empty and raises when read.
void bind_frame(nb::module_ &m, GenClass &cls) {
    module_setup(m);

    cls.def(
        "__init__",
        [](Gen *self, nb::handle ast, nb::handle data_dict, nb::handle logger) {
            // The checks and conversions come before the placement new, so a refused argument
            // raises while there is no C++ object yet.
            require_type(ast, "ast", &PyDict_Type, "dict");
            Value data_v = py::data_argument(data_dict);
            nb::object lg = generator_logger(logger);
            Value ast_v = py::from_py(ast);
            new (self) Gen(std::move(ast_v), std::move(data_v));
            self->log = py::make_logger(kModuleLogger);
            // logger is an attribute of the Python object, found from the C++ pointer, and is
            // separate from the C++ member log set above. Replacing it from Python does not
            // redirect the lines written through log.
            nb::setattr(nb::find(self), "logger", lg);
        },
        nb::arg("ast"), nb::arg("data_dict").none() = nb::none(),
        nb::arg("logger").none() = nb::none());

    py::strict_gap_field(cls, &Gen::m_strict_gap); // BOOL_EPS unless a bench sets it
    cls.def("_indent", &Gen::_indent);
    cls.def(
        "_add_code_line",
        [](Gen &self, nb::handle line) {
            require_type(line, "line", &PyUnicode_Type, "str");
            self._add_code_line(nb::cast<std::string>(line));
        },
        nb::arg("line").none());
    py::setter(cls, "_set_data_lines", &Gen::m_data_origin, "lines");
    // The trace and warning lines off: a lowering made only for the other back end's script
    // (the exact program a gurobipy script carries) has nothing to tell its user.
    cls.def("_silence_log", [](Gen &g) { g.log = Logger{}; });
    cls.def("generate_code", [](Gen &g) {
        // Held by reference because the text can be large; the Python string below is the one copy
        // made here.
        const std::string &text = g.generate_code_text();
        return nb::str(text.data(), text.size());
    });
    // The script for a caller that writes it to a file (the command line's --out-file): made
    // first, so that a fault of the model is raised before any file is opened, then written
    // from the generator's own lines (or its text, where that is made), the same bytes as
    // generate_code's text in UTF-8; the size is that text's.
    cls.def("_generate_script", [](Gen &g) {
        // A null pointer means that the script exists as one text and not as lines, and the size
        // is then simply the length of that text.
        const std::vector<std::string> *lines = g.generate_script_lines();
        if (!lines)
            return g.generate_code_text().size();
        // The line ends between the lines: one fewer than there are lines. The test for empty
        // keeps the unsigned 0 - 1 from wrapping. For "ab" and "c" the size is 1 + 2 + 1 = 4, the
        // length of "ab\nc".
        std::size_t size = lines->empty() ? 0 : lines->size() - 1;
        for (const std::string &line : *lines)
            size += line.size();
        return size;
    });
    cls.def(
        "_write_script",
        [](Gen &g, int fd) {
            // Chooses between lines and text by the same test as _generate_script, so the bytes
            // written match the size reported there. write_lines must go on putting line ends
            // between lines only, or the two would differ.
            if (const std::vector<std::string> *lines = g.generate_script_lines())
                write_lines(fd, *lines);
            else
                py::write_all(fd, g.generate_code_text());
        },
        nb::arg("fd"));

    rw(
        cls, "ast", [](Gen &g) { return py::to_py(g.ast); },
        [](Gen &g, nb::handle v) { g.ast = py::from_py(v); });
    // The fields the generator changes as it writes: read as views of the generator's own
    // containers, so that a subclass's writes reach them.
    py::live_field(cls, "data_dict", &Gen::data_dict, [](Gen &g, nb::handle v) {
        // What Python reads from data_dict is a view and not a dict, so it is let through
        // unchecked; otherwise assigning the field's own value back would be refused.
        if (!nb::isinstance<py::ValueView>(v))
            require_type(v, "data_dict", &PyDict_Type, "dict");
        g.data_dict = py::from_py(v);
    });
    // Three accessors: one reads the lines with alias blocks split, one appends a line to the
    // generator's own vector, and one replaces the lot. Since a block reads as several lines, an
    // index in the Python list need not be the index in the vector.
    py::live_lines(
        cls, "scipy_code_lines", [](Gen &g) { return code_lines_out(g); },
        [](Gen &g, std::string line) { g.code_lines().push_back(std::move(line)); },
        [](Gen &g, nb::handle v) {
            g.code_lines() = str_list_in(v, "scipy_code_lines");
            // The marks belong to entries that were just replaced. Left in place, they could make
            // code_lines_out split an entry of the new list. The replacement stands first, so a
            // refused list leaves both untouched.
            g.m_alias_blocks.clear();
        });
    rw(
        cls, "indent_level", [](Gen &g) -> nb::object { return nb::int_(g.out.indent()); },
        [](Gen &g, nb::handle v) {
            require_type(v, "indent_level", &PyLong_Type, "int");
            // nb::cast raises for a number that does not fit a C++ int, and the indent then stays
            // as it was.
            g.out.set_indent(nb::cast<int>(v));
        });
    rw(
        cls, "var_names", [](Gen &g) -> nb::object { return str_list_out(g.var_names); },
        [](Gen &g, nb::handle v) {
            g.var_names = NameList(str_list_in(v, "var_names"));
            // The auxiliaries' name searches remember where they left off among the old names;
            // with a new list those positions no longer hold.
            g.aux_binary_resume.clear();
        });
    rw(
        cls, "var_indices",
        [](Gen &g) -> nb::object {
            nb::dict out;
            for (const auto &[k, i] : g.var_indices)
                out[nb::str(k.data(), k.size())] = nb::int_(i);
            return out;
        },
        [](Gen &g, nb::handle v) {
            require_type(v, "var_indices", &PyDict_Type, "dict");
            // Built aside and moved in at the end, so a key that is no str or an index that is no
            // integer raises with the old map still whole. Entries are inserted in the order of
            // the Python dict.
            OrderedMap<std::int64_t> indices;
            for (auto [k, i] : nb::cast<nb::dict>(v))
                indices[nb::cast<std::string>(k)] = nb::cast<std::int64_t>(i);
            g.var_indices = std::move(indices);
            // Names may be gone: the auxiliaries' name searches start over.
            g.aux_binary_resume.clear();
        });
    property(cls, "bounds",
             nb::cpp_function(
                 [](Gen &g) -> nb::object {
                     // has_bounds, not the emptiness of the vector, says whether the field exists:
                     // after bounds = [] a read gives [], after del it raises.
                     if (!g.has_bounds)
                         absent("bounds");
                     return bounds_out(g.bounds);
                 },
                 nb::arg("self")),
             nb::cpp_function(
                 [](Gen &g, nb::handle v) {
                     // The flag is set after the conversion has succeeded, so a refused list does
                     // not make an absent field appear present.
                     g.bounds = bounds_in(v);
                     g.has_bounds = true;
                 },
                 nb::arg("self"), nb::arg("value").none()),
             nb::cpp_function(
                 [](Gen &g) {
                     // Deleting an absent field raises as reading it does, in the way of a plain
                     // Python attribute.
                     if (!g.has_bounds)
                         absent("bounds");
                     // The vector is emptied along with the flag, so C++ code that reads it
                     // without asking the flag finds no old bounds.
                     g.bounds.clear();
                     g.has_bounds = false;
                 },
                 nb::arg("self")));
    property(cls, "c",
             nb::cpp_function(
                 [](Gen &g) -> nb::object {
                     // The same scheme as for bounds: has_c keeps an objective that was not set
                     // apart from an empty one.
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
                     // Converts the whole list first. One bad item raises before the assignment
                     // and leaves c and has_c as they were.
                     g.c = float_list_in(v, "c");
                     g.has_c = true;
                 },
                 nb::arg("self"), nb::arg("value").none()),
             nb::cpp_function(
                 [](Gen &g) {
                     if (!g.has_c)
                         absent("c");
                     // Values and flag go together here too, so that a later assignment starts
                     // from the same state as a field that was not set.
                     g.c.clear();
                     g.has_c = false;
                 },
                 nb::arg("self")));
    rw(
        cls, "results_varname",
        [](Gen &g) -> nb::object { return nb::str(g.results_varname.c_str()); },
        [](Gen &g, nb::handle v) {
            require_type(v, "results_varname", &PyUnicode_Type, "str");
            g.results_varname = nb::cast<std::string>(v);
        });
    rw(
        cls, "_comparison_truth_cache", [](Gen &g) { return py::to_py(g._comparison_truth_cache); },
        [](Gen &g, nb::handle v) {
            // To empty the cache from Python assign {}: None is refused, as the check is made
            // without the trailing true. The same holds for _bool_subtree_cache below.
            require_type(v, "_comparison_truth_cache", &PyDict_Type, "dict");
            g._comparison_truth_cache = py::from_py(v);
        });
    rw(
        cls, "_bool_subtree_cache", [](Gen &g) { return py::to_py(g._bool_subtree_cache); },
        [](Gen &g, nb::handle v) {
            require_type(v, "_bool_subtree_cache", &PyDict_Type, "dict");
            g._bool_subtree_cache = py::from_py(v);
        });
    // The entries are Values and not doubles, so they are wrapped as one list Value for the
    // conversion and keep their own kinds, unlike the entries of c.
    rw(
        cls, "lower_bounds", [](Gen &g) { return py::to_py(Value::list(g.lower_bounds)); },
        [](Gen &g, nb::handle v) {
            require_type(v, "lower_bounds", &PyList_Type, "list");
            // Only the outer list is checked by type. Its items are stored in whatever form
            // from_py gives them.
            g.lower_bounds = py::from_py(v).item_vector();
        });
    rw(
        cls, "upper_bounds", [](Gen &g) { return py::to_py(Value::list(g.upper_bounds)); },
        [](Gen &g, nb::handle v) {
            require_type(v, "upper_bounds", &PyList_Type, "list");
            g.upper_bounds = py::from_py(v).item_vector();
        });
    rw(
        cls, "obj_const_offset",
        [](Gen &g) -> nb::object { return nb::float_(g.obj_const_offset); },
        [](Gen &g, nb::handle v) { g.obj_const_offset = py::from_py(v).to_double(); });

    // For the optional fields the two functions handle a value that is there: the first receives
    // the content and not the std::optional, and the second returns what to store in it.
    optional_field(
        cls, "tuple_types", &Gen::tuple_types, [](const Value &v) { return py::to_py(v); },
        [](nb::handle v) {
            require_type(v, "tuple_types", &PyDict_Type, "dict");
            return py::from_py(v);
        });
    // Writing goes through int_list_in, so [True, 0] is accepted and reads back as [1, 0].
    optional_field(
        cls, "integrality", &Gen::integrality,
        [](const std::vector<std::int64_t> &v) -> nb::object {
            nb::list out;
            for (auto x : v)
                out.append(nb::int_(x));
            return out;
        },
        [](nb::handle v) { return int_list_in(v, "integrality"); });
    // Takes the truth of the value assigned instead of asking for a bool: 0 is stored as False and
    // [0] as True, since a list with an item is true in Python.
    optional_field(
        cls, "_allow_symbolic_bool", &Gen::_allow_symbolic_bool,
        [](bool b) -> nb::object { return nb::bool_(b); },
        [](nb::handle v) { return nb::cast<bool>(nb::bool_(nb::borrow(v))); });
    optional_field(
        cls, "aux_created", &Gen::aux_created,
        [](const std::vector<std::string> &v) -> nb::object { return str_list_out(v); },
        [](nb::handle v) { return str_list_in(v, "aux_created"); });
    // The cast raises for an int beyond 64 bits, and the counter is then not changed.
    optional_field(
        cls, "_impl_counter", &Gen::_impl_counter,
        [](std::int64_t i) -> nb::object { return nb::int_(i); },
        [](nb::handle v) {
            require_type(v, "_impl_counter", &PyLong_Type, "int");
            return nb::cast<std::int64_t>(v);
        });
    // Takes self as a Python handle because the evaluator belongs to the generator:
    // reference_internal needs that object to keep the generator alive for as long as Python holds
    // the evaluator. The nb::none() in the setter's place makes the field one that can be read and
    // deleted but not assigned.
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
                     // Without this test a second del would pass in silence; with it the second
                     // one raises, as for bounds and c.
                     if (!g._expr_evaluator)
                         absent("_expr_evaluator");
                     g._expr_evaluator.reset();
                 },
                 nb::arg("self")));
}

// ---- rendering ----
void bind_render(GenClass &cls) {
    cls.def(
        "_emit_python_expr",
        [](Gen &self, nb::handle expr, nb::handle env) -> nb::object {
            require_type(expr, "expr", &PyDict_Type, "dict");
            require_type(env, "env", &PyDict_Type, "dict", true);
            // An empty result means that the expression has no Python text and is given back as
            // None, so a caller must test for None before using the string.
            auto r = self.emit_python_result(py::from_py(expr), py::from_py(env));
            if (!r)
                return nb::none();
            return nb::str(r->data(), r->size());
        },
        nb::arg("expr").none(), nb::arg("env").none() = nb::none());
    // Unlike _emit_python_expr this takes no environment and has no None case of its own: the
    // method's result goes straight back.
    cls.def(
        "_emit_symbolic_expr",
        [](Gen &self, nb::handle expr) {
            require_type(expr, "expr", &PyDict_Type, "dict");
            return self._emit_symbolic_expr(py::from_py(expr));
        },
        nb::arg("expr").none());
    cls.def(
        "_traverse_expression",
        [](Gen &self, nb::handle expr) {
            require_type(expr, "expr", &PyDict_Type, "dict");
            return self._traverse_expression(py::from_py(expr));
        },
        nb::arg("expr").none());
    cls.def(
        "_format_varname",
        [](Gen &self, nb::handle base, nb::handle indices, nb::handle is_tuple_indexed) {
            // The flag is read by its Python truth, so 1 or a list with items counts as true. base
            // and indices are converted without a type check, which leaves it to _format_varname
            // to deal with their kinds.
            bool flag = nb::cast<bool>(nb::bool_(nb::borrow(is_tuple_indexed)));
            return self._format_varname(py::from_py(base), py::from_py(indices), flag);
        },
        nb::arg("base").none(), nb::arg("indices").none(), nb::arg("is_tuple_indexed").none());
}

} // namespace pemrix::matrix
