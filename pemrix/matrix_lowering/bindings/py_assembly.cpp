// Bindings of accumulation, the objective and auxiliary columns.
#include "matrix_lowering/bindings/py_bind.hpp"

namespace pemrix::matrix {

using Gen = SciPyCSCCodeGenerator;
using py::require_type;

namespace {
// Goes through nb::borrow, which does not check the type, so the callers run require_type on the
// list first. An entry that does not convert to double makes nb::cast throw before the Python list
// has been changed.
std::vector<double> asm_vector_in(nb::handle vec) {
    std::vector<double> out;
    for (nb::handle x : nb::borrow<nb::list>(vec))
        out.push_back(nb::cast<double>(x));
    return out;
}

// Writes back by position over the shorter of the two lengths, so the list never grows or shrinks
// here. With three native values and a list of two, the third value is dropped; list entries past
// the end of v keep their old objects.
void asm_vector_out(const std::vector<double> &v, nb::handle vec) {
    auto l = nb::borrow<nb::list>(vec);
    for (std::size_t i = 0; i < v.size() && i < l.size(); ++i)
        l[i] = nb::float_(v[i]);
}

// Keys that are not strings are turned into text before coef_key maps them. The assignment
// overwrites, so when two entries end up under one key, the later one in dict order wins and they
// are not summed.
CoefMap asm_coefs_in(Gen &g, nb::handle d) {
    CoefMap m;
    for (auto [k, v] : nb::borrow<nb::dict>(d)) {
        Value key = py::from_py(k);
        m[g.coef_key(key.is_str() ? key.as_str() : pemrix::str(key))] = nb::cast<double>(v);
    }
    return m;
}

// The handle d is copied but still refers to the same Python dict, so a dict passed in is updated
// in place: entries for keys of m are set, others stay. Without the argument each call fills a
// fresh dict.
nb::dict asm_coefs_out(const Gen &g, const CoefMap &m, nb::dict d = nb::dict()) {
    for (const auto &[key, v] : m) {
        const std::string k = g.coef_name(key);
        d[nb::str(k.data(), k.size())] = nb::float_(v);
    }
    return d;
}

// Runs `body` on native copies of a Python list c; the list gets every entry back, also
// when the body fails half way (the caller sees the terms added so far, as with a list).
template <class Body> void asm_with_vector(nb::handle c, Body body) {
    require_type(c, "c", &PyList_Type, "list");
    // Stands outside the try block, so a list that fails to convert raises with its entries
    // untouched.
    std::vector<double> v = asm_vector_in(c);
    try {
        body(v);
    } catch (...) {
        asm_vector_out(v, c);
        throw;
    }
    asm_vector_out(v, c);
}

// An accumulation into a caller's mapping and constant box ([value]).
template <class Body>
void asm_with_coefs(Gen &g, nb::handle coef_dict, nb::handle const_ref, Body body) {
    // Unlike asm_with_vector, this has no write-back on failure: if body throws, both the mapping
    // and the box keep the contents they had before the call.
    require_type(coef_dict, "coef_dict", &PyDict_Type, "dict");
    require_type(const_ref, "const_ref", &PyList_Type, "list");
    CoefMap m = asm_coefs_in(g, coef_dict);
    auto box = nb::borrow<nb::list>(const_ref);
    // An empty box counts as 0.0 and receives its first entry at the end. If body adds 1.5, the
    // box [2.5] becomes [4.0] and the box [] becomes [1.5].
    double cell = box.size() ? nb::cast<double>(box[0]) : 0.0;
    body(m, cell);
    asm_coefs_out(g, m, nb::borrow<nb::dict>(coef_dict));
    if (box.size())
        box[0] = nb::float_(cell);
    else
        box.append(nb::float_(cell));
}

} // namespace

void bind_assembly(GenClass &cls) {
    cls.def("_build_objective", &Gen::_build_objective);
    // {"action": "pass" | "scale" | "undecided", "exponent": e, "reason": text or None}
    cls.def_prop_ro("doubles_objective", [](const Gen &g) {
        const model::DoublesDecision d = g.objective_doubles();
        nb::dict out;
        const std::string_view action = model::doubles_action_name(d.action);
        out["action"] = nb::str(action.data(), action.size());
        out["exponent"] = nb::int_(d.exponent);
        // The "reason" key is present in each case, so Python code can read it without a test;
        // only an undecided action carries text, the others carry None.
        if (d.action == model::DoublesAction::Undecided) {
            const std::string reason = model::doubles_reason(d);
            out["reason"] = nb::str(reason.data(), reason.size());
        } else {
            out["reason"] = nb::none();
        }
        return out;
    });
    cls.def(
        "_accumulate_objective",
        [](Gen &g, nb::handle expr, nb::handle c) {
            // Converted before the list is read, so an expression that cannot be converted raises
            // without touching c.
            Value e = py::from_py(expr);
            asm_with_vector(c, [&](std::vector<double> &v) { g._accumulate_objective(e, v); });
        },
        nb::arg("expr"), nb::arg("c"));
    cls.def(
        "_accumulate_objective_sum",
        [](Gen &g, nb::handle expr, nb::handle c, double sign) {
            Value e = py::from_py(expr);
            asm_with_vector(
                c, [&](std::vector<double> &v) { g._accumulate_objective_sum(e, v, sign); });
        },
        nb::arg("expr"), nb::arg("c"), nb::arg("sign") = 1.0);
    cls.def(
        "_accumulate_objective_binop",
        [](Gen &g, nb::handle expr, nb::handle c) {
            Value e = py::from_py(expr);
            asm_with_vector(c,
                            [&](std::vector<double> &v) { g._accumulate_objective_binop(e, v); });
        },
        nb::arg("expr"), nb::arg("c"));
    cls.def(
        "_update_vector_from_coef_dict",
        [](Gen &g, nb::handle coef_dict, nb::handle vector, nb::handle op) {
            require_type(coef_dict, "coef_dict", &PyDict_Type, "dict");
            require_type(vector, "vector", &PyList_Type, "list");
            // Both arguments are worked on as native copies and only the vector is written back,
            // after the update has returned. An exception in between therefore leaves the caller's
            // list as it was, unlike the accumulators above.
            CoefMap m = asm_coefs_in(g, coef_dict);
            // A missing operator becomes Op::Other rather than being passed to op_of_value, which
            // sees only values the caller gave.
            const model::Op o =
                op.is_none() ? model::Op::Other : model::op_of_value(py::from_py(op));
            std::vector<double> v = asm_vector_in(vector);
            g._update_vector_from_coef_dict(m, v, o);
            asm_vector_out(v, vector);
        },
        nb::arg("coef_dict"), nb::arg("vector"), nb::arg("op") = nb::none());
    cls.def(
        "_make_constraint_row",
        [](Gen &g, nb::handle coef_dict) {
            require_type(coef_dict, "coef_dict", &PyDict_Type, "dict");
            nb::list out;
            // The row is built from a native copy of the mapping, so the caller's dict is only
            // read and the result is a new list of floats.
            for (double x : g._make_constraint_row(asm_coefs_in(g, coef_dict)))
                out.append(nb::float_(x));
            return out;
        },
        nb::arg("coef_dict"));
    cls.def(
        "_ensure_aux_binary",
        [](Gen &g, nb::handle base_name) {
            require_type(base_name, "base_name", &PyUnicode_Type, "str");
            return g._ensure_aux_binary(py::from_py(base_name).as_str());
        },
        nb::arg("base_name"));
    cls.def(
        "_accumulate_sum_to_dict",
        [](Gen &g, nb::handle expr, nb::handle env, double sign) {
            // Starts from no caller state, so the coefficients go into a new dict, paired with the
            // constant as a tuple. The two accumulators below add to the caller's containers
            // instead.
            Affine a = g._accumulate_sum_to_dict(py::from_py(expr), py::from_py(env), sign);
            return nb::make_tuple(asm_coefs_out(g, a.coefs), py::to_py(a.constant));
        },
        nb::arg("expr"), nb::arg("env"), nb::arg("sign") = 1);
    // The two accumulators into a caller's mapping and constant box.
    using SumInto = void (Gen::*)(const Value &, const Value &, CoefMap &, double, double &,
                                  std::optional<std::int64_t> *, double *);
    // Both methods share one signature, so a single lambda serves them through a member pointer.
    // The pointer is captured by value because the loop variable is gone by the time Python calls
    // the binding.
    for (auto [pyname, fn] :
         {std::pair<const char *, SumInto>{"_accumulate_sum_expr", &Gen::_accumulate_sum_expr},
          {"_accumulate_binop_with_sum", &Gen::_accumulate_binop_with_sum}}) {
        cls.def(
            pyname,
            [fn](Gen &g, nb::handle expr, nb::handle env, nb::handle coef_dict, double sign,
                 nb::handle const_ref) {
                Value e = py::from_py(expr), en = py::from_py(env);
                // The two trailing pointer parameters get null, so Python callers receive results
                // only through coef_dict and const_ref.
                asm_with_coefs(g, coef_dict, const_ref, [&](CoefMap &m, double &cell) {
                    (g.*fn)(e, en, m, sign, cell, nullptr, nullptr);
                });
            },
            nb::arg("expr"), nb::arg("env"), nb::arg("coef_dict"), nb::arg("sign"),
            nb::arg("const_ref"));
    }
}

} // namespace pemrix::matrix
