#include "_shared/errors.hpp"
#include "_shared/py_value.hpp"
#include "lowering_base/lowering_base.hpp"

#include <typeinfo>

namespace nb = nanobind;
using pemrix::base::SciPyCodeGeneratorBase;

namespace {

constexpr const char *kDoc = "\n    Abstract base class for SciPy code generators.\n"
                             "    Subclasses must implement the required methods.\n    ";

using Field = std::optional<pemrix::Value> SciPyCodeGeneratorBase::*;

struct FieldEntry {
    const char *name;
    Field member;
};

constexpr FieldEntry kFields[] = {
#define X(name) {#name, &SciPyCodeGeneratorBase::name},
#include "lowering_base/fields.def"
#undef X
};

// The native state of `self`. A Python subclass may have an `__init__` of its own that
// never runs the base one, as derived generators do; its state then starts with every field
// absent, on first use, so that the subclass can set the fields it needs.
SciPyCodeGeneratorBase &state_of(nb::handle self) {
    if (!nb::isinstance<SciPyCodeGeneratorBase>(self))
        throw pemrix::TypeError("expected a SciPyCodeGeneratorBase, got '" +
                                pemrix::py::class_name(self) + "'");
    if (!nb::inst_ready(self)) {
        if (nb::type_info(self.type()) != typeid(SciPyCodeGeneratorBase))
            throw pemrix::TypeError("'" + pemrix::py::class_name(self) +
                                    "' object was used before its constructor ran");
        new (nb::inst_ptr<SciPyCodeGeneratorBase>(self))
            SciPyCodeGeneratorBase(SciPyCodeGeneratorBase::Bare{});
        nb::inst_mark_ready(self);
    }
    return nb::cast<SciPyCodeGeneratorBase &>(self);
}

// Each field is a Python property: reading converts the native value (an absent field
// raises AttributeError, so hasattr/getattr defaults work), assigning converts the new
// value, and deleting makes the field absent again.
void bind_field(nb::handle cls, const FieldEntry &f) {
    Field member = f.member;
    std::string name = f.name;
    nb::object getter = nb::cpp_function([member, name](nb::handle self) -> nb::object {
        auto &gen = state_of(self);
        const auto &slot = gen.*member;
        if (!slot)
            throw pemrix::AttributeError("'" + pemrix::py::class_name(self) +
                                         "' object has no attribute '" + name + "'");
        return pemrix::py::to_py(*slot);
    });
    nb::object setter = nb::cpp_function(
        [member](nb::handle self, nb::handle value) {
            auto &gen = state_of(self);
            gen.*member = pemrix::py::from_py(value);
        },
        nb::arg("self"), nb::arg("value").none());
    nb::object deleter = nb::cpp_function([member, name](nb::handle self) {
        auto &gen = state_of(self);
        if (!(gen.*member))
            throw pemrix::AttributeError(name);
        (gen.*member).reset();
    });
    nb::object prop = nb::module_::import_("builtins").attr("property")(getter, setter, deleter);
    nb::setattr(cls, f.name, prop);
}

} // namespace

NB_MODULE(lowering_base, m) {
    pemrix::py::init_module_glue();

    auto cls =
        nb::class_<SciPyCodeGeneratorBase>(m, "SciPyCodeGeneratorBase", kDoc, nb::dynamic_attr())
            .def(
                "__init__",
                [](SciPyCodeGeneratorBase *self, nb::handle ast, nb::handle data_dict) {
                    new (self) SciPyCodeGeneratorBase(pemrix::py::from_py(ast),
                                                      pemrix::py::from_py(data_dict));
                },
                nb::arg("ast").none(), nb::arg("data_dict") = nb::none())
            .def("generate_code", [](nb::handle self) { return state_of(self).generate_code(); });
    for (const auto &f : kFields)
        bind_field(cls, f);
}
