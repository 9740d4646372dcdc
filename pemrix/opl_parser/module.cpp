// Python bindings of the OPL parser: model text -> model tree, .dat text -> data dictionary.
#include <string>

#include "_shared/py_value.hpp"
#include "opl_parser/opl_parser.hpp"

namespace nb = nanobind;

NB_MODULE(opl_parser, m) {
    pemrix::py::init_module_glue();
    m.doc() = "OPL model and data parser.";
    m.def(
        "parse_model",
        [](const std::string& model_text) {
            pemrix::Value tree;
            {
                nb::gil_scoped_release unlocked;
                tree = pemrix::opl::parse_model(model_text);
            }
            return pemrix::py::to_py(tree);
        },
        nb::arg("model_text"),
        "Parse OPL model text into the model tree {declarations, objective, constraints}.");
    m.def(
        "parse_data",
        [](const std::string& data_text, nb::handle ast) {
            pemrix::Value tree = pemrix::py::from_py(ast);
            pemrix::Value data;
            {
                nb::gil_scoped_release unlocked;
                data = pemrix::opl::parse_data(data_text, tree);
            }
            return pemrix::py::to_py(data);
        },
        nb::arg("data_text"), nb::arg("ast") = nb::none(),
        "Parse .dat text into the data dictionary {name: value}, reading the declarations "
        "of `ast` (the tree of parse_model) for the shapes of tuple data.");
}
