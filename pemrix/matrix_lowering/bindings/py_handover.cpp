// Python side of the hand-over of the script's big literals: each becomes the object the
// script's own line would have made of its text, or, where only the solver reads it, the
// numpy array the solver makes of that object; the column names, which only the solution
// reads, a sequence that makes each name when it is read.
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

// The column names as the script's `var_names` reads them (its length, each name by its
// place, its names in turn), kept as one text and the end of each name: at 500,000 columns
// a list of Python texts holds 36 MB through the solve, this a quarter of it. Each name
// becomes a Python text when it is read, as the solution is made after the solve.
// A plain Python type rather than a bound class: a solve that a signal ends still holds
// one, which the binding library would report at exit as a leak.
struct ColumnNames {
    PyObject_HEAD std::string *text; // the names one after another
    std::vector<std::size_t> *ends;  // where each name ends in `text`

    static void dealloc(PyObject *self) {
        auto *names = reinterpret_cast<ColumnNames *>(self);
        delete names->text;
        delete names->ends;
        PyTypeObject *type = Py_TYPE(self);
        type->tp_free(self);
        Py_DECREF(type);
    }
    static Py_ssize_t length(PyObject *self) {
        return static_cast<Py_ssize_t>(reinterpret_cast<ColumnNames *>(self)->ends->size());
    }
    // names[i] for 0 <= i < len(): Python adds len() to a negative index before it asks, and
    // iteration asks for the places in turn until the IndexError.
    static PyObject *item(PyObject *self, Py_ssize_t i) {
        const auto *names = reinterpret_cast<ColumnNames *>(self);
        const std::vector<std::size_t> &ends = *names->ends;
        if (i < 0 || static_cast<std::size_t>(i) >= ends.size()) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return nullptr;
        }
        const auto at = static_cast<std::size_t>(i);
        const std::size_t begin = at == 0 ? 0 : ends[at - 1];
        return PyUnicode_FromStringAndSize(names->text->data() + begin,
                                           static_cast<Py_ssize_t>(ends[at] - begin));
    }
};

PyType_Slot column_names_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(&ColumnNames::dealloc)},
    {Py_sq_length, reinterpret_cast<void *>(&ColumnNames::length)},
    {Py_sq_item, reinterpret_cast<void *>(&ColumnNames::item)},
    {0, nullptr}};

PyType_Spec column_names_spec = {"pemrix.matrix_lowering.ColumnNames", sizeof(ColumnNames), 0,
                                 Py_TPFLAGS_DEFAULT, column_names_slots};

nb::object column_names(const NameList &names) {
    nb::object type = nb::module_::import_("pemrix.matrix_lowering").attr("ColumnNames");
    auto *tp = reinterpret_cast<PyTypeObject *>(type.ptr());
    nb::object out = nb::steal(tp->tp_alloc(tp, 0));
    if (!out.is_valid())
        throw nb::python_error();
    auto *self = reinterpret_cast<ColumnNames *>(out.ptr());
    self->text = new std::string(names.text());
    self->ends = new std::vector<std::size_t>(names.ends());
    return out;
}

// The right-hand sides as the script reads them (tested for truth by their length, read by
// place, in turn, or by numpy as a buffer of float64, without a copy), over the slot's
// numbers, shared: a list of Python floats held 32 MB a million rows through the solve, this
// 8. It has no list operations, so a script that adds to it fails rather than computes.
struct RowSides {
    PyObject_HEAD std::shared_ptr<const std::vector<double>> *numbers;
    Py_ssize_t shape[1];
    Py_ssize_t strides[1];

    static void dealloc(PyObject *self) {
        delete reinterpret_cast<RowSides *>(self)->numbers;
        PyTypeObject *type = Py_TYPE(self);
        type->tp_free(self);
        Py_DECREF(type);
    }
    static Py_ssize_t length(PyObject *self) {
        return reinterpret_cast<RowSides *>(self)->shape[0];
    }
    static PyObject *item(PyObject *self, Py_ssize_t i) {
        const auto *sides = reinterpret_cast<RowSides *>(self);
        if (i < 0 || i >= sides->shape[0]) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return nullptr;
        }
        return PyFloat_FromDouble((**sides->numbers)[static_cast<std::size_t>(i)]);
    }
    static int buffer(PyObject *self, Py_buffer *view, int flags) {
        auto *sides = reinterpret_cast<RowSides *>(self);
        if (flags & PyBUF_WRITABLE) {
            PyErr_SetString(PyExc_BufferError, "the right-hand sides are read-only");
            view->obj = nullptr;
            return -1;
        }
        view->obj = Py_NewRef(self);
        view->buf = const_cast<double *>((*sides->numbers)->data());
        view->len = sides->shape[0] * static_cast<Py_ssize_t>(sizeof(double));
        view->readonly = 1;
        view->itemsize = sizeof(double);
        view->format = (flags & PyBUF_FORMAT) ? const_cast<char *>("d") : nullptr;
        view->ndim = 1;
        view->shape = (flags & PyBUF_ND) ? sides->shape : nullptr;
        view->strides = (flags & PyBUF_STRIDES) ? sides->strides : nullptr;
        view->suboffsets = nullptr;
        view->internal = nullptr;
        return 0;
    }
};

PyType_Slot row_sides_slots[] = {{Py_tp_dealloc, reinterpret_cast<void *>(&RowSides::dealloc)},
                                 {Py_sq_length, reinterpret_cast<void *>(&RowSides::length)},
                                 {Py_sq_item, reinterpret_cast<void *>(&RowSides::item)},
                                 {Py_bf_getbuffer, reinterpret_cast<void *>(&RowSides::buffer)},
                                 {0, nullptr}};

PyType_Spec row_sides_spec = {"pemrix.matrix_lowering.RowSides", sizeof(RowSides), 0,
                              Py_TPFLAGS_DEFAULT, row_sides_slots};

// An empty list stays a list: a buffer of no numbers has no address to give.
nb::object row_sides(const std::shared_ptr<const std::vector<double>> &numbers) {
    if (numbers->empty())
        return nb::list();
    nb::object type = nb::module_::import_("pemrix.matrix_lowering").attr("RowSides");
    auto *tp = reinterpret_cast<PyTypeObject *>(type.ptr());
    nb::object out = nb::steal(tp->tp_alloc(tp, 0));
    if (!out.is_valid())
        throw nb::python_error();
    auto *self = reinterpret_cast<RowSides *>(out.ptr());
    self->numbers = new std::shared_ptr<const std::vector<double>>(numbers);
    self->shape[0] = static_cast<Py_ssize_t>(numbers->size());
    self->strides[0] = sizeof(double);
    return out;
}

nb::object slot_object(const LiteralSlot &slot) {
    switch (slot.form) {
    case LiteralSlot::Form::Floats:
        return numpy_vector(slot.floats);
    case LiteralSlot::Form::FloatList:
        return row_sides(slot.floats);
    case LiteralSlot::Form::Ints:
        return numpy_vector(slot.ints);
    case LiteralSlot::Form::Indices:
        return numpy_vector(slot.indices);
    case LiteralSlot::Form::Names:
        return column_names(slot.names);
    case LiteralSlot::Form::Bounds:
        return bounds_object(slot.bounds);
    case LiteralSlot::Form::Data:
        return py::to_py(slot.data);
    }
    throw PEMRIX_INTERNAL("unknown literal form");
}

} // namespace

void bind_handover(nb::module_ &m, GenClass &cls) {
    nb::object names_type = nb::steal(PyType_FromSpec(&column_names_spec));
    if (!names_type.is_valid())
        throw nb::python_error();
    m.attr("ColumnNames") = names_type;
    nb::object sides_type = nb::steal(PyType_FromSpec(&row_sides_spec));
    if (!sides_type.is_valid())
        throw nb::python_error();
    m.attr("RowSides") = sides_type;
    cls.def("_generate_code_parts", [](SciPyCSCCodeGenerator &self) {
        const std::vector<ScriptPart> parts = self.generate_code_parts();
        return py::parts_list(
            parts, [&](std::size_t slot) { return slot_object(self.literal_slots().at(slot)); });
    });
}

} // namespace pemrix::matrix
