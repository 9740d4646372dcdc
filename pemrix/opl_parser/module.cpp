// Python bindings of the OPL parser: model text -> model tree, .dat text -> data dictionary.
#include <string>

#include "_shared/py_value.hpp"
#include "opl_parser/opl_parser.hpp"

namespace nb = nanobind;

NB_MODULE(opl_parser, m) {
    pemrix::py::init_module_glue();
    m.doc() = "OPL model and data parser.";
    // The words no declaration or iterator may take as its name.
    nb::list reserved;
    for (std::string_view w : pemrix::opl::kReservedWords)
        reserved.append(nb::str(w.data(), w.size()));
    m.attr("RESERVED_WORDS") = nb::tuple(reserved);
    m.def(
        "parse_model",
        [](const std::string &model_text) {
            // The GIL stays held: error texts quote characters through repr, whose
            // printability test asks the interpreter.
            return pemrix::py::to_py(pemrix::opl::parse_model(model_text));
        },
        nb::arg("model_text"),
        "Parse OPL model text into the model tree {declarations, objective, constraints}.");
    m.def(
        "parse_data",
        [](const std::string &data_text, nb::handle ast) {
            pemrix::Value tree = pemrix::py::from_py(ast);
            return pemrix::py::to_py(pemrix::opl::parse_data(data_text, tree));
        },
        nb::arg("data_text"), nb::arg("ast") = nb::none(),
        "Parse .dat text into the data dictionary {name: value}, reading the declarations "
        "of `ast` (the tree of parse_model) for the shapes of tuple data.");
}
