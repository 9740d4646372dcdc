// Python bindings of the OPL parser: model text -> model tree, .dat text -> data dictionary.
#include <cstdio>
#include <string>

#include "_shared/process_memory.hpp"
#include "_shared/py_value.hpp"
#include "fault_notes/fault_notes.hpp"
#include "opl_parser/opl_parser.hpp"

namespace nb = nanobind;

namespace {

constexpr std::string_view kNotUtf8 = " text is not UTF-8 text: character U+";
constexpr std::string_view kNotUtf8Hint =
    " cannot be encoded. Hint: a lone surrogate stands for a byte that was not UTF-8 when the "
    "text was read; read the file as UTF-8 text.";

// The UTF-8 bytes of a text argument. A str that holds a lone surrogate (text decoded with
// surrogateescape, say) has none: a SemanticError naming the character and its line (of the
// file `file`, when that is not the model). The bytes are the str's own (an ASCII str's
// characters, or the UTF-8 copy it keeps once asked), alive as long as `text`: a data file
// of tens of megabytes is read where it lies rather than copied into fresh pages first.
std::string_view utf8_argument(const nb::str &text, std::string_view what,
                               std::string_view file = {}) {
    Py_ssize_t size = 0;
    if (const char *bytes = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
        return {bytes, static_cast<std::size_t>(size)};
    PyErr_Clear();
    const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
    std::int64_t line = 1;
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_ReadChar(text.ptr(), i);
        if (c == '\n')
            ++line;
        if (c >= 0xD800 && c <= 0xDFFF) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
            pemrix::SemanticError err(std::string(what) + std::string(kNotUtf8) + hex +
                                          " on line " + std::to_string(line) +
                                          std::string(kNotUtf8Hint),
                                      line);
            err.file = file;
            throw err;
        }
    }
    throw nb::python_error();
}

pemrix::Value parse_data(const nb::str &data_text, nb::handle ast,
                         pemrix::model::DataOrigin *origin) {
    pemrix::Value tree = pemrix::py::from_py(ast);
    pemrix::Logger log = pemrix::py::make_logger(std::string(pemrix::opl::kLoggerName));
    return pemrix::opl::parse_data(utf8_argument(data_text, "Data", pemrix::notes::kDataFileLabel),
                                   tree, log, origin);
}

// The data and beside it {name: line of its assignment}.
nb::tuple data_with_lines(const nb::str &data_text, nb::handle ast, bool native) {
    pemrix::model::DataOrigin origin;
    pemrix::Value data = parse_data(data_text, ast, &origin);
    nb::dict lines;
    for (const auto &[name, line] : origin.lines)
        lines[nb::str(name.data(), name.size())] = nb::int_(line);
    if (native)
        return nb::make_tuple(pemrix::py::NativeData{std::move(data)}, lines);
    return nb::make_tuple(pemrix::py::to_py(data), lines);
}

} // namespace

NB_MODULE(opl_parser, m) {
    pemrix::py::init_module_glue();
    // The class of the native data is bound there.
    nb::module_::import_("pemrix.fault_notes");
    m.doc() = "OPL model and data parser.";
    // The words no declaration or iterator may take as its name.
    nb::list reserved;
    for (std::string_view w : pemrix::opl::kReservedWords)
        reserved.append(nb::str(w.data(), w.size()));
    m.attr("RESERVED_WORDS") = nb::tuple(reserved);
    m.def(
        "parse_model",
        [](const nb::str &model_text) {
            // The GIL stays held: error texts quote characters through repr, whose
            // printability test asks the interpreter.
            pemrix::Logger log = pemrix::py::make_logger(std::string(pemrix::opl::kLoggerName));
            return pemrix::py::to_py(
                pemrix::opl::parse_model(utf8_argument(model_text, "Model"), log));
        },
        nb::arg("model_text"),
        "Parse OPL model text into the model tree {declarations, objective, constraints}.");
    m.def(
        "parse_data",
        [](const nb::str &data_text, nb::handle ast) {
            return pemrix::py::to_py(parse_data(data_text, ast, nullptr));
        },
        nb::arg("data_text"), nb::arg("ast") = nb::none(),
        "Parse .dat text into the data dictionary {name: value}, reading the declarations "
        "of `ast` (the tree of parse_model) for the shapes of tuple data.");
    m.def(
        "parse_data_with_lines",
        [](const nb::str &data_text, nb::handle ast) {
            return data_with_lines(data_text, ast, false);
        },
        nb::arg("data_text"), nb::arg("ast") = nb::none(),
        "parse_data, and beside the data dictionary the line that assigns each name.");
    m.def(
        "parse_data_native",
        [](const nb::str &data_text, nb::handle ast) {
            return data_with_lines(data_text, ast, true);
        },
        nb::arg("data_text"), nb::arg("ast") = nb::none(),
        "parse_data_with_lines with the data kept native (a NativeData, whose to_dict() is the "
        "data dictionary) for a back end's constructor, which takes it as it is.");
    m.def("_keep_freed_memory", &pemrix::process_memory::keep_freed_memory,
          "Keep the memory this process frees for its next allocations instead of returning it "
          "to the system (glibc only; for a command that compiles once and exits); whether the "
          "allocator took it.");
}
