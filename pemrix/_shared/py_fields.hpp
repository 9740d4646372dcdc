// Python properties over the fields of a bound C++ class, for the modules' binding tables.
// Only module.cpp files include this header.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "errors.hpp"
#include "py_value.hpp"
#include "text.hpp"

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

// The generator's `strict_gap`: the gap of its strict comparisons over continuous values per
// unit of a row's largest coefficient, which bench/bench_strict_gaps.py sets to size it.
template <class Cls> void strict_gap_field(Cls &cls, double Cls::Type::*member) {
    using T = typename Cls::Type;
    cls.def_prop_rw(
        "strict_gap", [member](const T &self) { return self.*member; },
        [member](T &self, double gap) {
            if (!(gap > 0.0 && gap < 1.0))
                throw ValueError("strict_gap must lie between 0 and 1, not " + repr_float(gap));
            self.*member = gap;
        });
}

// A method `name(arg)` that sets the field `member` from its Python argument, as the field's
// type reads one (`F::of`, which refuses what it cannot read with its own TypeError).
template <class Cls, class F>
void setter(Cls &cls, const char *name, F Cls::Type::*member, const char *arg) {
    using T = typename Cls::Type;
    cls.def(
        name, [member](T &self, nb::handle v) { self.*member = F::of(from_py(v)); }, nb::arg(arg));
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

namespace pemrix::py {

// A list field that the generator keeps in its own buffer, read from Python as a view of that
// buffer: appends write through, reads see every line written so far, and whatever else
// would change a list (insert, pop, item assignment, sort) is no method of it, so a write
// that cannot reach the buffer fails instead of going to a copy that nobody reads.
struct LiveList {
    nb::object owner; // the generator: alive as long as a view of its buffer
    std::function<nb::list()> snapshot;
    std::function<void(nb::handle)> append;
};

// Binds the view class once per module, under `name`.
inline void bind_live_list(nb::module_ &m, const char *name) {
    // a view compares as the list it shows
    auto plain = [](nb::handle other) -> nb::object {
        return nb::isinstance<LiveList>(other) ? nb::object(nb::cast<LiveList &>(other).snapshot())
                                               : nb::borrow(other);
    };
    nb::class_<LiveList>(m, name)
        .def("__len__", [](LiveList &l) { return nb::len(l.snapshot()); })
        .def("__bool__", [](LiveList &l) { return nb::len(l.snapshot()) > 0; })
        .def("__getitem__",
             [](LiveList &l, nb::handle key) -> nb::object {
                 return l.snapshot().attr("__getitem__")(key);
             })
        .def("__iter__", [](LiveList &l) { return nb::iter(l.snapshot()); })
        .def("__contains__",
             [](LiveList &l, nb::handle x) {
                 return nb::cast<bool>(l.snapshot().attr("__contains__")(x));
             })
        .def("__eq__",
             [plain](LiveList &l, nb::handle o) { return l.snapshot().attr("__eq__")(plain(o)); })
        .def("__ne__",
             [plain](LiveList &l, nb::handle o) { return l.snapshot().attr("__ne__")(plain(o)); })
        .def("__repr__", [](LiveList &l) { return nb::repr(l.snapshot()); })
        .def("copy", [](LiveList &l) { return l.snapshot(); })
        .def("index", [](LiveList &l, nb::args args) { return l.snapshot().attr("index")(*args); })
        .def("count", [](LiveList &l, nb::handle x) { return l.snapshot().attr("count")(x); })
        .def("__reversed__", [](LiveList &l) { return l.snapshot().attr("__reversed__")(); })
        .def("__add__", [](LiveList &l, nb::handle o) { return l.snapshot().attr("__add__")(o); })
        .def("__radd__",
             [](LiveList &l, nb::handle o) { return nb::borrow(o).attr("__add__")(l.snapshot()); })
        .def(
            "append", [](LiveList &l, nb::handle x) { l.append(x); }, nb::arg("object").none())
        .def(
            "extend",
            [](LiveList &l, nb::handle xs) {
                // the items taken first: extending a buffer by itself adds each line once
                nb::object items = nb::module_::import_("builtins").attr("list")(xs);
                for (nb::handle x : items)
                    l.append(x);
            },
            nb::arg("iterable").none());
    nb::setattr(m.attr(name), "__hash__", nb::none());
}

// A dict or list field (or a dict or list inside one) as Python reads it: a view of the
// container itself; any other value as a new Python object.
inline nb::object live(nb::handle owner, const Value &v) {
    if (v.is_dict() || v.is_list())
        return nb::cast(ValueView{nb::borrow(owner), v});
    return to_py(v);
}

[[noreturn]] inline void key_error(nb::handle key) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw nb::python_error();
}

// The position of a list item as Python indexes it; IndexError outside the list.
inline std::size_t list_position(const ValueView &w, nb::handle index) {
    const auto n = static_cast<std::int64_t>(w.v.items().size());
    std::int64_t i = nb::cast<std::int64_t>(index);
    if (i < 0)
        i += n;
    if (i < 0 || i >= n)
        throw IndexError(kListIndexOutOfRange);
    return static_cast<std::size_t>(i);
}

// A method of dict views only, or of list views only, asked of the other kind.
inline void need_kind(const ValueView &w, bool dict, const char *method) {
    if (w.v.is_dict() != dict)
        throw AttributeError(std::string("'") + (w.v.is_dict() ? "dict" : "list") +
                             "' object has no attribute '" + method + "'");
}

// A list view's items about to be written: what the reader knew of them (that no two are
// equal, that none holds a container) may no longer hold.
inline ListData &written(const ValueView &w) {
    ListData &list = w.v.as_list();
    list.distinct = false;
    list.plain = false;
    return list;
}

// Binds the view class of dict and list fields once per module, under `name`. A view reads
// and writes the field's container: item assignment, deletion, update, append and the rest
// change the field itself. Keys, slices and copies are new objects, as in Python.
inline void bind_value_view(nb::module_ &m, const char *name) {
    using W = ValueView;
    auto plain = [](nb::handle other) -> nb::object {
        return nb::isinstance<W>(other) ? to_py(nb::cast<W &>(other).v) : nb::borrow(other);
    };
    nb::class_<W>(m, name)
        .def("__len__",
             [](W &w) { return w.v.is_dict() ? w.v.as_dict().size() : w.v.items().size(); })
        .def("__bool__",
             [](W &w) { return w.v.is_dict() ? !w.v.as_dict().empty() : !w.v.items().empty(); })
        .def("__getitem__",
             [](W &w, nb::handle key) -> nb::object {
                 if (w.v.is_dict()) {
                     const Value *x = w.v.as_dict().find(from_py(key));
                     if (!x)
                         key_error(key);
                     return live(w.owner, *x);
                 }
                 if (PySlice_Check(key.ptr()))
                     return to_py(w.v).attr("__getitem__")(key);
                 return live(w.owner, w.v.items()[list_position(w, key)]);
             })
        .def("__setitem__",
             [](W &w, nb::handle key, nb::handle value) {
                 if (w.v.is_dict())
                     w.v.as_dict().set(from_py(key), from_py(value));
                 else
                     written(w).items[list_position(w, key)] = from_py(value);
             })
        .def("__delitem__",
             [](W &w, nb::handle key) {
                 if (w.v.is_dict()) {
                     if (!w.v.as_dict().erase(from_py(key)))
                         key_error(key);
                     return;
                 }
                 auto &items = w.v.as_list().items;
                 items.erase(items.begin() + static_cast<std::ptrdiff_t>(list_position(w, key)));
             })
        .def("__contains__",
             [](W &w, nb::handle x) -> bool {
                 if (w.v.is_dict())
                     return w.v.as_dict().contains(from_py(x));
                 return nb::cast<bool>(to_py(w.v).attr("__contains__")(x));
             })
        .def("__iter__",
             [](W &w) -> nb::object {
                 nb::list out;
                 if (w.v.is_dict())
                     for (const Value &k : w.v.as_dict().keys())
                         out.append(to_py(k));
                 else
                     for (const Value &x : w.v.items())
                         out.append(live(w.owner, x));
                 return nb::iter(out);
             })
        .def("__eq__", [plain](W &w, nb::handle o) { return to_py(w.v).attr("__eq__")(plain(o)); })
        .def("__ne__", [plain](W &w, nb::handle o) { return to_py(w.v).attr("__ne__")(plain(o)); })
        .def("__repr__", [](W &w) { return nb::repr(to_py(w.v)); })
        .def("copy", [](W &w) { return to_py(w.v); })
        .def("index",
             [](W &w, nb::args args) {
                 need_kind(w, false, "index");
                 return to_py(w.v).attr("index")(*args);
             })
        .def("count",
             [](W &w, nb::handle x) {
                 need_kind(w, false, "count");
                 return to_py(w.v).attr("count")(x);
             })
        .def(
            "get",
            [](W &w, nb::handle key, nb::handle dflt) -> nb::object {
                need_kind(w, true, "get");
                const Value *x = w.v.as_dict().find(from_py(key));
                return x ? live(w.owner, *x) : nb::borrow(dflt);
            },
            nb::arg("key").none(), nb::arg("default").none() = nb::none())
        .def("keys",
             [](W &w) {
                 need_kind(w, true, "keys");
                 return to_py(Value::list(w.v.as_dict().keys()));
             })
        .def("values",
             [](W &w) {
                 need_kind(w, true, "values");
                 nb::list out;
                 w.v.as_dict().for_each(
                     [&](const Value &, const Value &x) { out.append(live(w.owner, x)); });
                 return out;
             })
        .def("items",
             [](W &w) {
                 need_kind(w, true, "items");
                 nb::list out;
                 w.v.as_dict().for_each([&](const Value &k, const Value &x) {
                     out.append(nb::make_tuple(to_py(k), live(w.owner, x)));
                 });
                 return out;
             })
        .def("update",
             [](W &w, nb::handle other) {
                 need_kind(w, true, "update");
                 Value o = from_py(nb::module_::import_("builtins").attr("dict")(other));
                 o.as_dict().for_each(
                     [&](const Value &k, const Value &x) { w.v.as_dict().set(k, x); });
             })
        .def(
            "setdefault",
            [](W &w, nb::handle key, nb::handle dflt) -> nb::object {
                need_kind(w, true, "setdefault");
                Value k = from_py(key);
                if (!w.v.as_dict().contains(k))
                    w.v.as_dict().set(k, from_py(dflt));
                return live(w.owner, w.v.as_dict().at(k));
            },
            nb::arg("key").none(), nb::arg("default").none() = nb::none())
        .def(
            "append",
            [](W &w, nb::handle x) {
                need_kind(w, false, "append");
                written(w).items.push_back(from_py(x));
            },
            nb::arg("object").none())
        .def("extend", [](W &w, nb::handle xs) {
            need_kind(w, false, "extend");
            Value items = from_py(nb::module_::import_("builtins").attr("list")(xs));
            ListData &list = written(w);
            for (const Value &x : items.items())
                list.items.push_back(x);
        });
    nb::setattr(m.attr(name), "__hash__", nb::none());
}

} // namespace pemrix::py

namespace pemrix::py {

// A read-write property over a dict or list field that reads as a view of the field (`live`)
// and is replaced whole by `set(self, handle)`.
template <class Cls, class Member, class Set>
void live_field(Cls &cls, const char *name, Member member, Set set) {
    using T = typename Cls::Type;
    property(cls, name,
             nb::cpp_function(
                 [member](nb::handle self) { return live(self, nb::cast<T &>(self).*member); },
                 nb::arg("self")),
             nb::cpp_function([set](T &self, nb::handle v) { set(self, v); }, nb::arg("self"),
                              nb::arg("value").none()));
}

// A list-of-lines field read as a LiveList: `lines(self)` gives the lines as Python sees
// them, `add(self, text)` appends one.
template <class Cls, class Lines, class Add, class Set>
void live_lines(Cls &cls, const char *name, Lines lines, Add add, Set set) {
    using T = typename Cls::Type;
    property(cls, name,
             nb::cpp_function(
                 [lines, add, name](nb::handle self) {
                     T *g = &nb::cast<T &>(self);
                     std::string field = name;
                     return nb::cast(LiveList{nb::borrow(self), [g, lines] { return lines(*g); },
                                              [g, add, field](nb::handle x) {
                                                  if (!PyUnicode_CheckExact(x.ptr()))
                                                      throw TypeError(field +
                                                                      " items must be str, not " +
                                                                      class_name(x));
                                                  add(*g, nb::cast<std::string>(x));
                                              }});
                 },
                 nb::arg("self")),
             nb::cpp_function([set](T &self, nb::handle v) { set(self, v); }, nb::arg("self"),
                              nb::arg("value").none()));
}

} // namespace pemrix::py

namespace pemrix::py {

// Binds the class of the parser's native data once, under `name`: truthy where it gives a
// name, and `to_dict()` makes the data dictionary that parse_data returns for the same text.
inline void bind_native_data(nb::module_ &m, const char *name) {
    nb::class_<NativeData>(m, name)
        .def("__len__", [](const NativeData &d) { return d.data.as_dict().size(); })
        .def("__bool__", [](const NativeData &d) { return !d.data.as_dict().empty(); })
        .def("to_dict", [](const NativeData &d) { return to_py(d.data); });
}

// The data argument of a back end's constructor: None, a dict (exactly: a subclass is
// refused, as for every declared type), or the parser's NativeData, whose Values are taken
// as they are. The one text of a refusal: "data_dict must be dict or None, not <type>".
inline Value data_argument(nb::handle h) {
    if (nb::isinstance<NativeData>(h))
        return nb::cast<const NativeData &>(h).data;
    require_type(h, "data_dict", &PyDict_Type, "dict", true);
    return from_py(h);
}

} // namespace pemrix::py
