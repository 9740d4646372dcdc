// Python side of a script in hand-over form (literal_parts.hpp): the list that
// _script_runner.run_script_parts runs.
#pragma once

#include "literal_parts.hpp"
#include "py_value.hpp"

namespace pemrix::py {

// [text, (name, value), text, ...]: the script's lines in order, each text a run of lines,
// each pair one literal line `name = <value>`; `value_of(slot)` makes a slot's object.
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
    nb::list out;
    for (const parts::ScriptPart &part : parts) {
        if (part.slot)
            out.append(nb::make_tuple(text(part.text), value_of(*part.slot)));
        else
            out.append(text(part.text));
    }
    return out;
}

} // namespace pemrix::py
