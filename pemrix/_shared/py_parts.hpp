// Python side of a script in hand-over form (literal_parts.hpp): the list that
// _script_runner.run_script_parts runs.
#pragma once

#include <unordered_map>
#include <vector>

#include "literal_parts.hpp"
#include "py_value.hpp"

namespace pemrix::py {

// What evaluating a literal again gives, made from the object `o` of its first evaluation:
// new lists and dicts, the same tuples (those without a list or dict inside), texts and
// numbers, which are immutable, so that only memory tells the difference.
inline nb::object fresh_containers(nb::handle o) {
    PyObject *p = o.ptr();
    if (PyList_CheckExact(p)) {
        const Py_ssize_t n = PyList_GET_SIZE(p);
        nb::object out = nb::steal(PyList_New(n));
        if (!out.is_valid())
            throw nb::python_error();
        for (Py_ssize_t i = 0; i < n; ++i)
            PyList_SET_ITEM(out.ptr(), i, fresh_containers(PyList_GET_ITEM(p, i)).release().ptr());
        return out;
    }
    if (PyDict_CheckExact(p)) {
        nb::object out = nb::steal(PyDict_New());
        if (!out.is_valid())
            throw nb::python_error();
        PyObject *k = nullptr, *v = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(p, &pos, &k, &v))
            if (PyDict_SetItem(out.ptr(), k, fresh_containers(v).ptr()) != 0)
                throw nb::python_error();
        return out;
    }
    if (PyTuple_CheckExact(p)) {
        const Py_ssize_t n = PyTuple_GET_SIZE(p);
        std::vector<nb::object> items;
        bool fresh = false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            items.push_back(fresh_containers(PyTuple_GET_ITEM(p, i)));
            fresh = fresh || !items.back().is(PyTuple_GET_ITEM(p, i));
        }
        if (!fresh)
            return nb::borrow(o);
        nb::object out = nb::steal(PyTuple_New(n));
        if (!out.is_valid())
            throw nb::python_error();
        for (Py_ssize_t i = 0; i < n; ++i)
            PyTuple_SET_ITEM(out.ptr(), i, items[static_cast<std::size_t>(i)].release().ptr());
        return out;
    }
    return nb::borrow(o);
}

// [text, (name, value), text, ...]: the script's lines in order, each text a run of lines,
// each pair one literal line `name = <value>`; `value_of(slot)` makes a slot's object. A
// slot that serves several lines is made once; each further line gets its fresh containers.
template <class ValueOf>
nb::list parts_list(const std::vector<parts::ScriptPart> &parts, ValueOf &&value_of) {
    // A Ctrl-C in the last steps would otherwise surface inside a conversion below, as a
    // failed conversion instead of the interruption it is.
    if (PyErr_CheckSignals() != 0)
        throw nb::python_error();
    // Decoded as to_py decodes a text value.
    auto text = [](const std::string &s) {
        nb::object o = nb::steal(
            PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
        if (!o.is_valid())
            throw nb::python_error();
        return o;
    };
    std::unordered_map<std::size_t, nb::object> made;
    nb::list out;
    for (const parts::ScriptPart &part : parts) {
        if (!part.slot) {
            out.append(text(part.text));
            continue;
        }
        auto first = made.find(*part.slot);
        nb::object value = first == made.end()
                               ? made.emplace(*part.slot, value_of(*part.slot)).first->second
                               : fresh_containers(first->second);
        out.append(nb::make_tuple(text(part.text), value));
    }
    return out;
}

} // namespace pemrix::py
