// Python properties over the fields of a bound C++ class, for the modules' binding tables.
// Only module.cpp files include this header.
#pragma once

#include <optional>
#include <string>

#include "errors.hpp"
#include "py_value.hpp"

namespace pemrix::py {

// A Python property with getter, setter and (when given) deleter.
template <class Cls>
void property(Cls &cls, const char *name, nb::object get, nb::object set,
              nb::object del = nb::none()) {
    nb::object prop = nb::module_::import_("builtins").attr("property")(get, set, del);
    nb::setattr(cls, name, prop);
}

// A read-write property: get(self) -> object, set(self, handle).
template <class Cls, class Get, class Set> void rw(Cls &cls, const char *name, Get get, Set set) {
    using T = typename Cls::Type;
    property(cls, name,
             nb::cpp_function([get](T &self) -> nb::object { return get(self); }, nb::arg("self")),
             nb::cpp_function([set](T &self, nb::handle v) { set(self, v); }, nb::arg("self"),
                              nb::arg("value").none()));
}

// Declared-type check of an argument or field at the boundary: exactly the type, a subclass
// refused; none only where the declaration admits it. The one text of a failed check:
// "<param> must be <expected>[ or None], not <type received>".
inline void require_type(nb::handle h, const char *param, PyTypeObject *tp, const char *expected,
                         bool none_ok = false) {
    if (none_ok && h.is_none())
        return;
    if (Py_TYPE(h.ptr()) != tp)
        throw TypeError(std::string(param) + " must be " + expected + (none_ok ? " or None" : "") +
                        ", not " + class_name(h));
}

// The AttributeError of a field that does not exist (yet), in the interpreter's words.
[[noreturn]] inline void absent_field(const std::string &owner, const char *field) {
    throw AttributeError("'" + owner + "' object has no attribute '" + field + "'");
}

// A field that a later phase creates: absent (AttributeError) until then; deleting it makes
// it absent again, as the phases that create it expect to find it.
template <class Cls, class F, class Out, class In>
void optional_field(Cls &cls, const char *name, std::optional<F> Cls::Type::*member, Out out,
                    In in) {
    using T = typename Cls::Type;
    std::string owner = nb::cast<std::string>(cls.attr("__name__"));
    property(cls, name,
             nb::cpp_function(
                 [member, out, name, owner](T &self) -> nb::object {
                     if (!(self.*member))
                         absent_field(owner, name);
                     return out(*(self.*member));
                 },
                 nb::arg("self")),
             nb::cpp_function([member, in](T &self, nb::handle v) { self.*member = in(v); },
                              nb::arg("self"), nb::arg("value").none()),
             nb::cpp_function(
                 [member, name, owner](T &self) {
                     if (!(self.*member))
                         absent_field(owner, name);
                     (self.*member).reset();
                 },
                 nb::arg("self")));
}

} // namespace pemrix::py
