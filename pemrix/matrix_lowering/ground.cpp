// Ground subtrees: the evaluator asks once per node whether it reads a decision variable, and
// a subtree that reads none is computed by the middle end's evaluator, the one that the other
// back end and every data-only reader ask. The handlers of ExpressionEvaluator then only see
// nodes over decision variables, and the nodes the middle end leaves to them (a form of data
// it does not read, a construct this back end refuses in its own words).
//
// The answer to "reads a variable" is kept per node for the evaluator's life
// (model::VariableReads), asked without the loop variables. A node that a loop variable named
// like a decision variable makes ground still goes to its handler; where the answer decides a
// refusal, it is asked again with the loops.
#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "matrix_lowering/index_text.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "model/evaluate.hpp"

namespace pemrix::matrix {

using index_text::kBoundBinop;
using index_text::kExprInBound;
using index_text::kNameInBound;
using index_text::kNumberInBound;

namespace {

Value binop_node(std::string_view op, const Value &left, const Value &right) {
    Value d = Value::dict();
    d.as_dict().set(Value("type"), Value("binop"));
    d.as_dict().set(Value("op"), Value(std::string(op)));
    d.as_dict().set(Value("left"), left);
    d.as_dict().set(Value("right"), right);
    return d;
}

} // namespace

Read read_evaluated(const model::Evaluated &v, Reading where) {
    const bool constant = where == Reading::Constant;
    const bool loop = where == Reading::LoopBound;
    switch (v.fault) {
    case model::EvalFault::None:
        return Read{false, constant ? 0 : v.value.as_int()};
    // Not told here: a form of data that the middle end does not read, a node it does not
    // compute (a construct this back end refuses), a decision expression. In a constant, the
    // node's own handler reads it, in this back end's words.
    case model::EvalFault::NoValue:
    case model::EvalFault::Undeclared:
        if (constant)
            return Read{true, 0};
        // A bound naming nothing known is an error: reading it as 1 would change the range.
        if (loop && is_node(v.node, NodeKind::Number))
            throw unsupported_type_error(kNumberInBound, py_class_text(v.leaf.value_or(Value())));
        if (loop)
            throw unsupported_type_error(kNameInBound, shown_text(v.node.get("value")));
        if (v.leaf)
            return Read{false, index_text::range_bound_int(*v.leaf)};
        throw KeyError(v.node.get("value"));
    case model::EvalFault::Unsupported:
    case model::EvalFault::NotGround:
        if (constant)
            return Read{true, 0};
        if (loop && !v.op.empty())
            throw SemanticError(std::string(kUnsupportedOperatorIn) + std::string(kBoundBinop) +
                                ": " + v.op);
        if (loop)
            throw unsupported_type_error(kExprInBound, v.node.is_dict()
                                                           ? shown_text(v.node.get("type"))
                                                           : py_class_text(v.node));
        if (!v.op.empty())
            throw SemanticError(std::string(notes::kUnsupportedBoundOp) + v.op);
        if (where == Reading::DataBoundLenient)
            throw SemanticError(std::string(index_text::kUnsupportedBound));
        // a model fault like any other, at the declaration's line, naming the bound as the
        // model writes it
        throw SemanticError(std::string(notes::kUnsupportedBoundNode) +
                            notes::construct_text(v.node));
    case model::EvalFault::DivisionByZero:
        if (constant)
            throw SemanticError(model::value_fault_text(v));
        throw ZeroDivisionError(std::string(kIntDivisionByZero));
    case model::EvalFault::NotInteger:
        if (constant)
            throw SemanticError(model::value_fault_text(v));
        // OPL's / is exact: a bound that is not a whole number is refused
        if (is_node(v.node, NodeKind::Binop))
            throw SemanticError(std::string(index_text::kBoundNotInteger) + quoted_value(*v.leaf));
        return Read{false, index_text::range_bound_int(*v.leaf)};
    // the texts both back ends give
    case model::EvalFault::Overflow:
    case model::EvalFault::TypeMismatch:
    case model::EvalFault::OutOfDomain:
    case model::EvalFault::FunctionDomain:
        throw SemanticError(model::value_fault_text(v));
    }
    throw PEMRIX_INTERNAL("evaluator fault without a case");
}

Value folded(const model::Evaluated &v, const Value &left, const Value &right) {
    if (v.ok())
        return v.value;
    // the operation as the model writes it, for the words of its fault
    model::Evaluated at = v;
    at.node = binop_node(v.op, left, right);
    read_evaluated(at, Reading::Constant);
    // an operation on two values reads no name, subscript or function
    throw PEMRIX_INTERNAL("a fault that an operation on two constants cannot meet");
}

model::Ground &ExpressionEvaluator::ground_context() {
    // Inside one evaluation the declarations and the data stay as they are: they are looked
    // at again only where an evaluation starts.
    if (m_ground && m_depth > 1)
        return *m_ground;
    const model::Declarations &decls = parent->model_declarations();
    const Value list = parent->ast.get("declarations");
    const Value &data = parent->data_dict;
    // The declarations and the data the answers were computed from; a caller that replaces
    // either (a test, between two evaluations) gets fresh ones.
    const auto key =
        std::make_tuple(list.is_list() ? static_cast<const void *>(list.list_ptr().get()) : nullptr,
                        list.is_list() ? list.items().size() : 0,
                        data.is_dict() ? static_cast<const void *>(data.dict_ptr().get()) : nullptr,
                        data.is_dict() ? data.as_dict().size() : 0);
    if (m_ground && key == m_ground_key)
        return *m_ground;
    m_ground.reset();
    // min(i in I) e and max(i in I) e are refused by this back end
    m_ground.emplace(decls, data, m_depth, model::EvalRules{.extreme_aggregates = false});
    m_ground_key = key;
    m_reads_variable.clear();
    m_variable_names.clear();
    if (list.is_list())
        for (const Value &d : list.items()) {
            const Value *first = decls.first(d.get("name"));
            if (first && in_group(node_kind(*first), DeclGroup::Dvar))
                m_variable_names.insert(first->get("name").as_str());
        }
    return *m_ground;
}

bool ExpressionEvaluator::reads_variable(const Value &expr, const Value &env) {
    if (!expr.is_dict())
        return false;
    model::Ground &g = ground_context();
    const bool reads = m_reads_variable(g.decls, expr, m_depth);
    if (!reads || !env.is_dict() || env.as_dict().empty() || m_variable_names.empty())
        return reads;
    // a loop variable named like a decision variable: asked again with the loops
    bool shadows = false;
    env.as_dict().for_each([&](const Value &name, const Value &) {
        shadows = shadows || (name.is_str() && m_variable_names.count(name.as_str()) != 0);
    });
    return shadows ? model::mentions_variable(g.decls, expr, env, m_depth) : true;
}

model::Evaluated ExpressionEvaluator::ground_value(const Value &expr, const Value &env) {
    model::Ground &g = ground_context();
    model::Env loops;
    if (env.is_dict()) {
        loops.reserve(env.as_dict().size());
        env.as_dict().for_each(
            [&](const Value &name, const Value &v) { loops.push_back({name, v, Value()}); });
    }
    return model::evaluate(expr, g, loops);
}

std::optional<Affine> ExpressionEvaluator::ground_constant(const Value &expr, const Value &env) {
    // Asked without the loops: a node whose loop variable is named like a decision variable
    // goes to its handler, which reads the loop's value as any other.
    if (m_reads_variable(ground_context().decls, expr, m_depth))
        return std::nullopt;
    model::Evaluated v = ground_value(expr, env);
    if (read_evaluated(v, Reading::Constant).to_handler)
        return std::nullopt;
    return ground(std::move(v.value));
}

} // namespace pemrix::matrix
