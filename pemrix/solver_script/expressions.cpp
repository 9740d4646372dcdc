// Expression emission: `_traverse_expression` hands each node to the emitter `_expr_<type>`
// (a Python subclass's when it defines one) and returns its ExpressionText. Names are written
// through script_name, so the text refers to the script object the declarations defined.
#include "_shared/guard.hpp"
#include "fault_notes/fault_notes.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

constexpr std::string_view kExpressionTypeQ = "Expression type '";
constexpr std::string_view kComparisonQ = "Comparison '";
constexpr std::string_view kOperatorQ = "Operator '";
constexpr std::string_view kExternalNoValue =
    "' is declared as external in the model but no value was provided in the data file.";
constexpr std::string_view kUndeclared = "Undeclared variable or unhandled context: ";

constexpr std::string_view kArithmetic[] = {"+", "-", "*", "/"};
constexpr std::string_view kComparisons[] = {">=", "<=", "==", ">", "<"};

// A comparison standing as an operand, under any number of brackets.
bool is_comparison_node(Value node) {
    while (node.is_dict() && type_is(node.get("type"), "parenthesized_expression"))
        node = node.get("expression");
    if (!node.is_dict())
        return false;
    Value t = node.get("type");
    if (!type_is(t, "binop") && !type_is(t, "constraint"))
        return false;
    return one_of(node.get("op"), kComparisons);
}

} // namespace

std::string expression_text(const Value &v) { return v.is_str() ? v.as_str() : str(v); }

std::optional<ExprKind> expr_kind_from_type(std::string_view type) {
#define X(kind, wire, handler)                                                                     \
    if (type == wire)                                                                              \
        return ExprKind::kind;
#include "solver_script/expression_kinds.def"
#undef X
    return std::nullopt;
}

Method expr_handler(ExprKind k) {
    switch (k) {
#define X(kind, wire, handler)                                                                     \
    case ExprKind::kind:                                                                           \
        return Method::handler;
#include "solver_script/expression_kinds.def"
#undef X
    }
    throw PEMRIX_INTERNAL("unknown expression kind");
}

Value GurobiCodeGenerator::_traverse_expression(const Value &expr_node,
                                                const Value &current_iterators, bool symbolic) {
    if (overridden(Method::_traverse_expression))
        return call_override(Method::_traverse_expression,
                             {expr_node, current_iterators, Value(symbolic)})
            .value_or(Value());
    return traverse_expression_body(expr_node, current_iterators, symbolic);
}

Value GurobiCodeGenerator::traverse_expression_body(const Value &expr_node,
                                                    const Value &current_iterators, bool symbolic) {
    DepthGuard guard(m_depth);
    const Value &type = expr_node.at("type");
    if (type.is_str())
        if (auto k = expr_kind_from_type(type.as_str())) {
            Method m = expr_handler(*k);
            if (!overridden(m))
                return run_expr(*k, expr_node, current_iterators, symbolic);
        }
    if (hooks)
        if (auto r =
                hooks->call("_expr_" + str(type), {expr_node, current_iterators, Value(symbolic)}))
            return *r;
    throw not_supported(std::string(kExpressionTypeQ) + str(type) + "'");
}

Value GurobiCodeGenerator::run_expr(ExprKind k, const Value &expr_node,
                                    const Value &current_iterators, bool symbolic) {
    switch (k) {
#define X(kind, wire, handler)                                                                     \
    case ExprKind::kind:                                                                           \
        return handler(expr_node, current_iterators, symbolic);
#include "solver_script/expression_kinds.def"
#undef X
    }
    throw PEMRIX_INTERNAL("unknown expression kind");
}

Value GurobiCodeGenerator::_expr_number(const Value &expr_node, const Value &, bool) {
    return expr_node.at("value");
}

// The script name of a loop variable, a decision variable or a name the data or the model
// defines; a name nothing defines is refused here rather than failing when the script runs.
Value GurobiCodeGenerator::_expr_name(const Value &expr_node, const Value &current_iterators,
                                      bool symbolic) {
    const Value &name = expr_node.at("value");
    if (current_iterators.is_dict() && current_iterators.as_dict().contains(name))
        return Value(script_name(str(name)));
    if (const Value *mapped = gurobi_var_map.as_dict().find(name))
        return *mapped;
    if (symbolic || data_dict.as_dict().contains(name))
        return Value(script_name(str(name)));
    Value decls = ast.get("declarations");
    std::vector<Value> list = decls.is_none() ? std::vector<Value>{} : py_iterate(decls);
    for (const Value &decl : list)
        if (type_is(decl.get("type"), "parameter_inline") && decl.at("name") == name)
            return Value(script_name(str(name)));
    for (const Value &decl : list)
        if (one_of(decl.get("type"), kExternalParamKinds) && decl.at("name") == name)
            throw ValueError("Parameter '" + str(name) + std::string(kExternalNoValue));
    throw ValueError(std::string(kUndeclared) + str(name));
}

// (left op right) for arithmetic and comparisons. A comparison that stands as an operand of
// + - * / counts as 0 or 1 and is handed to `_reify_scoped_comparison`.
Value GurobiCodeGenerator::_expr_binop(const Value &expr_node, const Value &current_iterators,
                                       bool symbolic) {
    const Value &op = expr_node.at("op");
    if (!one_of(op, kArithmetic) && !one_of(op, kComparisons) && !type_is(op, "!="))
        throw not_supported(std::string(kOperatorQ) + str(op) + "' in " +
                            notes::construct_text(expr_node));
    std::string left, right;
    if (!symbolic && one_of(op, kArithmetic)) {
        const Value &left_node = expr_node.at("left");
        const Value &right_node = expr_node.at("right");
        auto operand = [&](const Value &node) -> std::string {
            if (!is_comparison_node(node))
                return expression_text(_traverse_expression(node, current_iterators, symbolic));
            if (hooks)
                if (auto r = hooks->call("_reify_scoped_comparison", {node, current_iterators}))
                    return expression_text(*r);
            throw not_supported(std::string(kComparisonQ) + notes::construct_text(node) +
                                "' used as a number");
        };
        left = operand(left_node);
        right = operand(right_node);
    } else {
        left = expression_text(
            _traverse_expression(expr_node.at("left"), current_iterators, symbolic));
        right = expression_text(
            _traverse_expression(expr_node.at("right"), current_iterators, symbolic));
    }
    return Value("(" + left + " " + str(op) + " " + right + ")");
}

} // namespace pemrix::script
