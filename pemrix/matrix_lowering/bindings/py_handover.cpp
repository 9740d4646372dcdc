// Python side of the hand-over of the script's big literals: each becomes the object the
// script's own line would have made of its text, or, where only the solver reads it, the
// numpy array the solver makes of that object.
#include <nanobind/ndarray.h>

#include "_shared/py_parts.hpp"
#include "matrix_lowering/bindings/py_bind.hpp"

namespace pemrix::matrix {

namespace {

// np.array of a list literal: int64 for ints (int32 for a matrix's indices), float64 for
// floats, float64 when empty. The array holds the slot's numbers, shared, without a copy.
template <class T> nb::object numpy_vector(const std::shared_ptr<const std::vector<T>> &v) {
    if (v->empty())
        return nb::module_::import_("numpy").attr("empty")(0);
    auto *keep = new std::shared_ptr<const std::vector<T>>(v);
    nb::capsule owner(keep, [](void *p) noexcept {
        delete static_cast<std::shared_ptr<const std::vector<T>> *>(p);
    });
    const std::size_t shape[1] = {v->size()};
    return nb::cast(
        nb::ndarray<nb::numpy, T, nb::ndim<1>>(const_cast<T *>(v->data()), 1, shape, owner));
}

// float(x) of a bound as np.array(bounds, dtype=float) reads it; None is nan.
std::optional<double> bound_number(const Value &v) {
    if (v.is_none())
        return std::nan("");
    if (v.is_number())
        return v.to_double();
    return std::nullopt;
}

// linprog reads the bounds as np.array(bounds, dtype=float) with nan for None: that array,
// made here. Bounds of any other kind keep the list of pairs, which linprog then judges.
nb::object bounds_object(const std::vector<Bound> &bounds) {
    if (bounds.empty())
        return nb::module_::import_("numpy").attr("empty")(0);
    auto numbers = std::make_shared<std::vector<double>>();
    numbers->reserve(bounds.size() * 2);
    for (const Bound &b : bounds) {
        auto lo = bound_number(b.lo);
        auto hi = bound_number(b.hi);
        if (!lo || !hi)
            return bounds_out(bounds);
        numbers->push_back(*lo);
        numbers->push_back(*hi);
    }
    auto *keep = new std::shared_ptr<std::vector<double>>(numbers);
    nb::capsule owner(keep, [](void *p) noexcept {
        delete static_cast<std::shared_ptr<std::vector<double>> *>(p);
    });
    const std::size_t shape[2] = {bounds.size(), 2};
    return nb::cast(nb::ndarray<nb::numpy, double, nb::ndim<2>>(numbers->data(), 2, shape, owner));
}

nb::object slot_object(const LiteralSlot &slot) {
    switch (slot.form) {
    case LiteralSlot::Form::Floats:
        return numpy_vector(slot.floats);
    case LiteralSlot::Form::FloatList: {
        nb::list out;
        for (double x : *slot.floats)
            out.append(nb::float_(x));
        return out;
    }
    case LiteralSlot::Form::Ints:
        return numpy_vector(slot.ints);
    case LiteralSlot::Form::Indices:
        return numpy_vector(slot.indices);
    case LiteralSlot::Form::Names: {
        nb::list out;
        for (const std::string &s : slot.names)
            out.append(nb::str(s.data(), s.size()));
        return out;
    }
    case LiteralSlot::Form::Bounds:
        return bounds_object(slot.bounds);
    case LiteralSlot::Form::Data:
        return py::to_py(slot.data);
    }
    throw PEMRIX_INTERNAL("unknown literal form");
}

} // namespace

void bind_handover(GenClass &cls) {
    cls.def("_generate_code_parts", [](SciPyCSCCodeGenerator &self) {
        const std::vector<ScriptPart> parts = self.generate_code_parts();
        return py::parts_list(
            parts, [&](std::size_t slot) { return slot_object(self.literal_slots().at(slot)); });
    });
}

} // namespace pemrix::matrix
