// Bindings of the expression evaluator.
#include "matrix_lowering/bindings/py_bind.hpp"

namespace pemrix::matrix {

using Gen = SciPyCSCCodeGenerator;
using py::require_type;

namespace {

// Called without the trailing true that eval uses for env, so a None is refused here: the single
// handlers need a real environment, while eval can do without one.
void ev_dict(nb::handle h, const char *param) { require_type(h, param, &PyDict_Type, "dict"); }

// An Affine holds keys, not column names, and the names come from the generator. That is why each
// result needs ev.parent, which must not be null here.
nb::tuple ev_affine(const ExpressionEvaluator &ev, const Affine &a) {
    return affine_out(*ev.parent, a);
}

using EvHandler = Affine (ExpressionEvaluator::*)(const Value &, const Value &);

// Serves the handlers that share the signature (node, env). The string first_arg is both the
// keyword name in Python and the name in the type error; it is captured as a pointer, so it must
// live as long as the binding.
void ev_bind_handler(EvalClass &cls, const char *name, const char *first_arg, EvHandler h) {
    cls.def(
        name,
        [h, first_arg](ExpressionEvaluator &ev, nb::handle expr, nb::handle env) {
            ev_dict(expr, first_arg);
            ev_dict(env, "env");
            return ev_affine(ev, (ev.*h)(py::from_py(expr), py::from_py(env)));
        },
        nb::arg(first_arg).none(), nb::arg("env").none());
}

} // namespace

void bind_evaluator(EvalClass &cls) {
    // nanobind has already reserved the storage when __init__ runs, so the evaluator is built in
    // place. It stores a raw pointer to its generator: keep_alive<1, 2> makes the evaluator
    // (argument 1) hold the generator (argument 2), which would otherwise be free to die first. As
    // parent lacks .none(), a None is refused and the pointer is not null.
    cls.def(
        "__init__",
        [](ExpressionEvaluator *self, Gen *parent) { new (self) ExpressionEvaluator(parent); },
        nb::arg("parent"), nb::keep_alive<1, 2>());
    // The reference policy passes the generator out without giving Python ownership of it; a
    // policy that took ownership would let two owners delete one object.
    cls.def_prop_ro(
        "parent", [](ExpressionEvaluator &ev) { return ev.parent; }, nb::rv_policy::reference);
    cls.def(
        "eval",
        [](ExpressionEvaluator &ev, nb::handle expr, nb::handle env) {
            ev_dict(expr, "expr");
            require_type(env, "env", &PyDict_Type, "dict", true);
            return ev_affine(ev, ev.eval(py::from_py(expr), py::from_py(env)));
        },
        nb::arg("expr").none(), nb::arg("env").none() = nb::none());
// Each entry of the list becomes one ev_bind_handler call, in which the handler's identifier
// serves twice: as text for the Python name and as the member to call. The kind is not used here.
// A handler added to the list is thus bound without a change in this function.
#define X(kind, handler, first_arg)                                                                \
    ev_bind_handler(cls, #handler, first_arg, &ExpressionEvaluator::handler);
#include "matrix_lowering/evaluator_kinds.def"
#undef X
    // The lookup goes through the Python object and not through a C++ table, so a handler
    // overridden or added in a Python subclass is found too. For t = "abc" the attribute asked for
    // is "_eval_abc"; if there is none, the caller gets None and no AttributeError.
    cls.def(
        "_get_handler",
        [](nb::handle self, nb::handle t) -> nb::object {
            require_type(t, "t", &PyUnicode_Type, "str");
            std::string name = "_eval_" + nb::cast<std::string>(t);
            if (!nb::hasattr(self, name.c_str()))
                return nb::none();
            return nb::getattr(self, name.c_str());
        },
        nb::arg("t").none());
    // The result is a rewritten node, so it goes back through to_py and not as a pair of
    // coefficients and constant.
    cls.def(
        "_rewrite_implies",
        [](ExpressionEvaluator &ev, nb::handle expr) {
            ev_dict(expr, "expr");
            return py::to_py(ev._rewrite_implies(py::from_py(expr)));
        },
        nb::arg("expr").none());
    cls.def(
        "_handle_literal_fallback",
        [](ExpressionEvaluator &ev, nb::handle t, nb::handle expr, nb::handle env) {
            // t must be a str because it is turned into a NodeKind before the call; the C++ side
            // sees the kind and not the text.
            require_type(t, "t", &PyUnicode_Type, "str");
            ev_dict(expr, "expr");
            ev_dict(env, "env");
            return ev_affine(ev, ev._handle_literal_fallback(node_kind_of(nb::cast<std::string>(t)),
                                                             py::from_py(expr), py::from_py(env)));
        },
        nb::arg("t").none(), nb::arg("expr").none(), nb::arg("env").none());
    // Works on the Python object itself: any value passes, only an evaluated pair unwraps.
    cls.def_static(
        "_extract_index_value",
        [](nb::handle idx) -> nb::object {
            // The pair meant is the (coefficients, constant) tuple that eval returns: ({}, 7)
            // gives 7. A plain index such as (3, 4) stays whole, since its first item is no dict,
            // and so does the list [{}, 7], since it is no tuple.
            PyObject *o = idx.ptr();
            if (PyTuple_Check(o) && PyTuple_GET_SIZE(o) == 2 &&
                PyDict_Check(PyTuple_GET_ITEM(o, 0)))
                return nb::borrow(PyTuple_GET_ITEM(o, 1));
            return nb::borrow(idx);
        },
        nb::arg("idx").none());
    cls.def(
        "_handle_tuple_indexed",
        [](ExpressionEvaluator &ev, nb::handle expr, nb::handle indices) {
            ev_dict(expr, "expr");
            require_type(indices, "indices", &PyList_Type, "list");
            // Kept in a local so that the list's items stay alive until the call below has
            // returned.
            Value idx = py::from_py(indices);
            return ev_affine(ev, ev._handle_tuple_indexed(py::from_py(expr), idx.item_vector()));
        },
        nb::arg("expr").none(), nb::arg("indices").none());
    using Binary = Affine (ExpressionEvaluator::*)(const Value &, const Value &, const Value &);
    // cls is captured by reference, which holds because bind_binary is used only inside this
    // function; the member pointer h is copied into the binding that outlives it.
    auto bind_binary = [&cls](const char *name, Binary h) {
        cls.def(
            name,
            [h](ExpressionEvaluator &ev, nb::handle left, nb::handle right, nb::handle env) {
                ev_dict(left, "left");
                ev_dict(right, "right");
                ev_dict(env, "env");
                return ev_affine(ev,
                                 (ev.*h)(py::from_py(left), py::from_py(right), py::from_py(env)));
            },
            nb::arg("left").none(), nb::arg("right").none(), nb::arg("env").none());
    };
    bind_binary("_handle_binop_add", &ExpressionEvaluator::_handle_binop_add);
    bind_binary("_handle_binop_sub", &ExpressionEvaluator::_handle_binop_sub);
    bind_binary("_handle_binop_mul", &ExpressionEvaluator::_handle_binop_mul);
    bind_binary("_handle_binop_div", &ExpressionEvaluator::_handle_binop_div);
    cls.def(
        "_handle_binop_cmp",
        [](ExpressionEvaluator &ev, nb::handle left, nb::handle right, nb::handle op,
           nb::handle env) {
            ev_dict(left, "left");
            ev_dict(right, "right");
            // The operator is an extra argument between right and env, so this method does not fit
            // the Binary signature and is bound by hand.
            require_type(op, "op", &PyUnicode_Type, "str");
            ev_dict(env, "env");
            return ev_affine(ev, ev._handle_binop_cmp(py::from_py(left), py::from_py(right),
                                                      nb::cast<std::string>(op), py::from_py(env)));
        },
        nb::arg("left").none(), nb::arg("right").none(), nb::arg("op").none(),
        nb::arg("env").none());
    cls.def(
        "_sum_index_constraint_satisfied",
        [](ExpressionEvaluator &ev, nb::handle expr, nb::handle env2) {
            ev_dict(expr, "expr");
            ev_dict(env2, "env2");
            // The answer is passed on as it is, since it is a verdict on the environment and not
            // an affine expression.
            return ev._sum_index_constraint_satisfied(py::from_py(expr), py::from_py(env2));
        },
        nb::arg("expr").none(), nb::arg("env2").none());
    cls.def(
        "_resolve_tuple_field_access_by_index",
        [](ExpressionEvaluator &ev, nb::handle base, nb::handle field, nb::handle tuple_val) {
            ev_dict(base, "base");
            require_type(field, "field", &PyUnicode_Type, "str");
            // A list of the same items is refused here: the value has to be a Python tuple.
            require_type(tuple_val, "tuple_val", &PyTuple_Type, "tuple");
            return ev_affine(
                ev, ev._resolve_tuple_field_access_by_index(
                        py::from_py(base), nb::cast<std::string>(field), py::from_py(tuple_val)));
        },
        nb::arg("base").none(), nb::arg("field").none(), nb::arg("tuple_val").none());
    cls.def(
        "_find_tuple_type_for_iterator",
        [](ExpressionEvaluator &ev, nb::handle iterator_name) -> nb::object {
            require_type(iterator_name, "iterator_name", &PyUnicode_Type, "str");
            // An empty result means that no type was found and becomes None, which a caller can
            // tell from a found name, even an empty one.
            auto r = ev._find_tuple_type_for_iterator(nb::cast<std::string>(iterator_name));
            if (!r)
                return nb::none();
            return nb::str(r->data(), r->size());
        },
        nb::arg("iterator_name").none());
}

} // namespace pemrix::matrix
