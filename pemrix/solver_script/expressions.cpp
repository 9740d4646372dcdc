// Expression emission: `_traverse_expression` hands each node to the emitter `_expr_<type>`
// (a Python subclass's when it defines one) and returns its ExpressionText. Names are written
// through script_name, so the text refers to the script object the declarations defined;
// operators come from fixed sets, so no model text becomes code.
//
// Text that the script evaluates as a plain Python condition (a comparison or a logical
// operator written as text, a conditional's condition) must not involve a decision variable:
// the script could only fail on it when it runs, so such text is refused here instead.
#include <algorithm>
#include <cmath>

#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/functions.hpp"
#include "model/node_kind.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

constexpr std::string_view kExpressionTypeQ = "Expression type '";
constexpr std::string_view kExternalNoValue =
    "' is declared as external in the model but no value was provided in the data file.";
constexpr std::string_view kUndeclared = "Undeclared variable or unhandled context: ";
constexpr std::string_view kFunctionQ = "Function call '";

// The arithmetic a script writes as it stands (div and mod are no Python operators here).
bool script_arithmetic(Op op) {
    return op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div;
}
constexpr std::string_view kIntegerVarTypes[] = {"int", "int+", "boolean"};

bool integral_number(const Value &v) {
    if (v.is_integral())
        return true;
    if (!v.is_float())
        return false;
    double d = v.as_float();
    return std::isfinite(d) && std::floor(d) == d;
}

// Every number in a data value (nested lists, tuples and mappings) is integral.
bool integral_data(const Value &v, int depth = 0) {
    if (depth > kMaxDepth)
        throw NestingError();
    switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
        return integral_number(v);
    case Kind::Tuple:
    case Kind::List:
        for (const Value &x : v.items())
            if (!integral_data(x, depth + 1))
                return false;
        return true;
    case Kind::Dict: {
        bool ok = true;
        v.as_dict().for_each([&](const Value &, const Value &x) {
            if (ok && !integral_data(x, depth + 1))
                ok = false;
        });
        return ok;
    }
    case Kind::None:
    case Kind::Str:
        return false;
    }
    return false;
}

// A text nested so deeply that redundant brackets are left out of what encloses it (a text
// shorter than the depth cannot be that deep, so most texts are not scanned).
bool deep(const std::string &text) {
    return text.size() > kCollapseDepth && max_bracket_depth(text) > kCollapseDepth;
}

bool is_loop_variable(const Value &current_iterators, const Value &name) {
    return current_iterators.is_dict() && current_iterators.as_dict().contains(name);
}

// The iterators of a sum added to a copy of the loop-variable mapping.
Value with_sum_iterators(const Value &node, const Value &current_iterators) {
    Value local =
        current_iterators.is_dict() ? Value(current_iterators.as_dict().copy()) : Value::dict();
    Value its = node.get("iterators");
    if (its.is_list() || its.is_tuple())
        for (const Value &it : its.items()) {
            Value v = it.get("iterator");
            if (!v.is_none())
                local.as_dict().set(v, v);
        }
    return local;
}

} // namespace

// Numbers as script source: repr, with non-finite floats as float(...), valid in any script.
std::string expression_text(const Value &v) { return v.is_str() ? v.as_str() : source_literal(v); }

Value unwrap_parens(Value node) {
    while (is_node(node, NodeKind::Paren))
        node = node.get("expression");
    return node;
}

bool is_connective(const Value &node) {
    const NodeKind k = node_kind(node);
    return k == NodeKind::And || k == NodeKind::Or || k == NodeKind::Not || k == NodeKind::Implies;
}

bool is_bool_dvar(GurobiCodeGenerator &gen, const Value &node) {
    Value ident;
    switch (node_kind(node)) {
    case NodeKind::Name:
        ident = node.get("value");
        break;
    case NodeKind::IndexedName:
        ident = node.get("name");
        break;
    default:
        return false;
    }
    Value decl = gen.declaration_of(ident);
    return !decl.is_none() && type_is(node_get(decl, "var_type"), "boolean");
}

Value node_identity(const Value &node) {
    if (!node.is_dict())
        return Value();
    return Value(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(node.dict_ptr().get())));
}

// ---- the dispatcher ----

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
    const NodeKind k = node_kind(expr_node);
    switch (k) {
#define EXPR(kind, name)                                                                           \
    case NodeKind::kind:                                                                           \
        if (!overridden(Method::name))                                                             \
            return name(expr_node, current_iterators, symbolic);                                   \
        break;
#include "solver_script/methods.def"
    default:
        break;
    }
    if (hooks)
        if (auto r = hooks->call(std::string(kExprHook) + str(type),
                                 {expr_node, current_iterators, Value(symbolic)}))
            return *r;
    // A construct of the language is named as the model writes it, not by its node type.
    if (k != NodeKind::Other)
        throw not_supported(notes::construct_text(expr_node));
    throw not_supported(std::string(kExpressionTypeQ) + shown_text(type) + "'");
}

// ---- literals ----

Value GurobiCodeGenerator::_expr_number(const Value &expr_node, const Value &, bool) {
    return expr_node.at("value");
}

// A text as Python's repr writes it; a value of another kind as its literal.
Value GurobiCodeGenerator::_expr_string_literal(const Value &expr_node, const Value &, bool) {
    return Value(source_literal(node_get(expr_node, "value")));
}

Value GurobiCodeGenerator::_expr_boolean_literal(const Value &expr_node, const Value &, bool) {
    return Value(expr_node.at("value").truthy() ? 1 : 0);
}

// ---- names ----

// The script name of a loop variable, a decision variable or a name the data or the model
// defines; a name nothing defines is refused here rather than failing when the script runs.
Value GurobiCodeGenerator::_expr_name(const Value &expr_node, const Value &current_iterators,
                                      bool symbolic) {
    const Value &name = expr_node.at("value");
    if (is_loop_variable(current_iterators, name))
        return Value(loop_name(name));
    if (const Value *mapped = gurobi_var_map.as_dict().find(name))
        return *mapped;
    if (symbolic || data_dict.as_dict().contains(name))
        return Value(script_name(str(name)));
    Value decls = ast.get("declarations");
    std::vector<Value> list = decls.is_none() ? std::vector<Value>{} : py_iterate(decls);
    for (const Value &decl : list)
        if (is_node(decl, NodeKind::ParameterInline) && decl.at("name") == name)
            return Value(script_name(str(name)));
    for (const Value &decl : list)
        if (in_group(node_kind(decl), DeclGroup::ExternalParam) && decl.at("name") == name)
            throw model_fault("Parameter '" + shown_text(name) + std::string(kExternalNoValue),
                              "give '" + shown_text(name) +
                                  "' a value in the data file, or in the model.");
    throw model_fault(std::string(kUndeclared) + shown_text(name),
                      "declare the name before its first use, or check its spelling.");
}

// A name or a number inside an index (the arguments of maxl(i - 1, 1) in x[...]) means what
// it means anywhere else.
Value GurobiCodeGenerator::_expr_name_reference_index(const Value &expr_node,
                                                      const Value &current_iterators,
                                                      bool symbolic) {
    Value name_node = Value::dict();
    name_node.as_dict().set(Value("type"), Value("name"));
    name_node.as_dict().set(Value("value"), expr_node.at("name"));
    return _traverse_expression(name_node, current_iterators, symbolic);
}

Value GurobiCodeGenerator::_expr_number_literal_index(const Value &expr_node, const Value &, bool) {
    return expr_node.at("value");
}

Value GurobiCodeGenerator::_expr_field_access_index(const Value &expr_node,
                                                    const Value &current_iterators, bool symbolic) {
    return _expr_field_access(expr_node, current_iterators, symbolic);
}

// ---- operators ----

// `a op b` of two parts, either of which may be absent (empty): a lone right side of - is
// negated. A deep chain on the left loses its own brackets, as in the whole text.
std::string joined(std::string a, bool a_chain, Op op, const std::string &b) {
    if (b.empty())
        return a;
    if (a.empty())
        return op == Op::Sub ? "-(" + b + ")" : b;
    if (a_chain && deep(a) && whole_group(a))
        a = a.substr(1, a.size() - 2);
    return "(" + a + " " + std::string(model::op_text(op)) + " " + b + ")";
}

std::string LinearParts::text() const {
    if (!split)
        return whole;
    if (!has_cst)
        return var;
    return "(" + var + " + " + cst + ")";
}

LinearParts GurobiCodeGenerator::linear_parts(const Value &node, const Value &current_iterators,
                                              PartRole role) {
    DepthGuard guard(m_depth);
    LinearParts p;
    // A node whose own emitter a Python subclass replaces is written by it, whole.
    auto own = [&](Method m) {
        return !overridden(Method::_traverse_expression) && !overridden(m);
    };
    auto leaf = [&](const Value &text) {
        p.whole = expression_text(text);
        p.has_var = mentions_variable(node, current_iterators);
        p.has_cst = !p.has_var;
        return p;
    };
    const NodeKind k = node_kind(node);
    if (role == PartRole::Operand && relation_of(unwrap_parens(node)))
        return leaf(_reify_scoped_comparison(node, current_iterators));
    if (k == NodeKind::Paren && own(Method::_expr_parenthesized_expression) &&
        !relation_of(unwrap_parens(node.at("expression")))) {
        p = linear_parts(node.at("expression"), current_iterators, PartRole::Inner);
        if (!deep(p.whole) || !whole_group(p.whole))
            p.whole = "(" + p.whole + ")";
        return p;
    }
    if (k == NodeKind::Uminus && own(Method::_expr_uminus) &&
        !relation_of(unwrap_parens(node.at("value")))) {
        p = linear_parts(node.at("value"), current_iterators, PartRole::Inner);
        p.whole = deep(p.whole) && (whole_group(p.whole) || p.whole.front() == '-')
                      ? "-" + p.whole
                      : "-(" + p.whole + ")";
        if (p.has_var && (p.has_cst || p.split))
            p.var = "-(" + p.var + ")";
        if (p.has_var && p.has_cst)
            p.cst = "-(" + p.cst + ")";
        p.var_chain = p.cst_chain = false;
        return p;
    }
    if (k == NodeKind::Sum && own(Method::_expr_sum))
        return sum_parts(node, current_iterators);
    if (k != NodeKind::Binop || !script_arithmetic(op_of(node)) ||
        (role != PartRole::Top && !own(Method::_expr_binop)))
        return leaf(_traverse_expression(node, current_iterators));

    const Op op = op_of(node);
    const std::string op_str(model::op_text(op));
    const Value &left_node = node.at("left");
    const Value &right_node = node.at("right");
    // The script cannot divide by a decision variable.
    if (op == Op::Div && m_data_context == 0 && mentions_variable(right_node, current_iterators))
        throw NotSupportedError(model::division_by_variable_text(notes::construct_text(node)));
    const LinearParts l = linear_parts(left_node, current_iterators, PartRole::Operand);
    const LinearParts r = linear_parts(right_node, current_iterators, PartRole::Operand);
    // A long chain a + b + c ... is written flat once it runs deep: Python reads at most
    // 200 nested brackets, and ((a + b) + c) means a + b + c.
    const Op lop = op_of(left_node);
    const bool additive = op == Op::Add || op == Op::Sub;
    std::string left = l.whole;
    if (is_node(left_node, NodeKind::Binop) &&
        (additive ? (lop == Op::Add || lop == Op::Sub) : (lop == Op::Mul || lop == Op::Div)) &&
        deep(left) && whole_group(left))
        left = left.substr(1, left.size() - 2);
    p.whole = "(" + left + " " + op_str + " " + r.whole + ")";
    p.has_var = l.has_var || r.has_var;
    if (!p.has_var) {
        p.has_cst = true;
        return p;
    }
    if (additive) {
        // Two constants meet: gurobipy would fold them in doubles.
        p.has_cst = l.has_cst || r.has_cst;
        p.split = l.split || r.split || (l.has_cst && r.has_cst);
        p.var_chain =
            (l.has_var && r.has_var) || (l.has_var ? l.var_chain : op == Op::Add && r.var_chain);
        p.cst_chain =
            (l.has_cst && r.has_cst) || (l.has_cst ? l.cst_chain : op == Op::Add && r.cst_chain);
        if (p.has_cst || p.split) {
            static const std::string none;
            p.var = joined(l.has_var ? l.var_text() : none, l.var_chain, op,
                           r.has_var ? r.var_text() : none);
            if (p.has_cst)
                p.cst = joined(l.has_cst ? l.cst_text() : none, l.cst_chain, op,
                               r.has_cst ? r.cst_text() : none);
        }
        return p;
    }
    if (op == Op::Mul && l.has_var != r.has_var) {
        // A ground factor scales both parts; gurobipy would round the constant first.
        const LinearParts &a = l.has_var ? l : r;
        p.has_cst = a.has_cst;
        p.split = a.split || a.has_cst;
        auto scaled = [&](const std::string &t) {
            return l.has_var ? "(" + t + " * " + r.whole + ")" : "(" + l.whole + " * " + t + ")";
        };
        if (p.split)
            p.var = scaled(a.var_text());
        if (p.has_cst)
            p.cst = scaled(a.cst_text());
        return p;
    }
    // A product of two variable parts, or a quotient: each side whole, ground part folded.
    p.split = l.split || r.split;
    if (p.split)
        p.var = "(" + l.text() + " " + op_str + " " + r.text() + ")";
    return p;
}

std::pair<std::string, std::string>
GurobiCodeGenerator::compared_sides(const Value &left, const Value &right,
                                    const Value &current_iterators) {
    return folded_sides(linear_parts(left, current_iterators, PartRole::Inner),
                        linear_parts(right, current_iterators, PartRole::Inner));
}

std::pair<std::string, std::string> folded_sides(const LinearParts &l, const LinearParts &r) {
    if (!l.has_cst || !r.has_cst || (!l.has_var && !r.has_var))
        return {l.text(), r.text()};
    std::string c = joined(l.cst_text(), l.cst_chain, Op::Sub, r.cst_text());
    return {l.has_var ? "(" + l.var_text() + " + " + c + ")" : c, r.has_var ? r.var_text() : "0"};
}

// (left op right) for arithmetic and comparisons. A comparison that stands as an operand of
// + - * / counts as 0 or 1 and is handed to `_reify_scoped_comparison`.
Value GurobiCodeGenerator::_expr_binop(const Value &expr_node, const Value &current_iterators,
                                       bool symbolic) {
    const Value &op = expr_node.at("op");
    const bool arithmetic = script_arithmetic(op_of(expr_node));
    if (!arithmetic && !relation_of(expr_node))
        throw not_supported(std::string(kOperatorQ) + shown_text(op) + "' in " +
                            notes::construct_text(expr_node));
    if (!symbolic && arithmetic)
        return Value(linear_parts(expr_node, current_iterators, PartRole::Top).text());
    std::optional<CountGuard> data_only;
    if (!symbolic && !arithmetic) {
        require_data_only(expr_node, current_iterators, "Comparison used as a value");
        data_only.emplace(m_data_context);
    }
    const Value &left_node = expr_node.at("left");
    const Value &right_node = expr_node.at("right");
    std::string left =
        expression_text(_traverse_expression(left_node, current_iterators, symbolic));
    std::string right =
        expression_text(_traverse_expression(right_node, current_iterators, symbolic));
    if (!arithmetic) {
        left = compared_text(left_node, left);
        right = compared_text(right_node, right);
    }
    return Value("(" + left + " " + str(op) + " " + right + ")");
}

Value GurobiCodeGenerator::_expr_uminus(const Value &expr_node, const Value &current_iterators,
                                        bool) {
    // A comparison of variables counts as 0 or 1 here too, as an operand of + - * / does.
    const Value &value = expr_node.at("value");
    std::string inner =
        relation_of(unwrap_parens(value)) && mentions_variable(value, current_iterators)
            ? expression_text(_reify_scoped_comparison(value, current_iterators))
            : expression_text(_traverse_expression(value, current_iterators));
    if (deep(inner) && (whole_group(inner) || inner.front() == '-'))
        return Value("-" + inner);
    return Value("-(" + inner + ")");
}

Value GurobiCodeGenerator::_expr_parenthesized_expression(const Value &expr_node,
                                                          const Value &current_iterators, bool) {
    std::string inner =
        expression_text(_traverse_expression(expr_node.at("expression"), current_iterators));
    if (deep(inner) && whole_group(inner))
        return Value(inner);
    return Value("(" + inner + ")");
}

std::string truth_text(const Value &node, const std::string &text) {
    const Value inner = unwrap_parens(node);
    if (truth_valued(inner) || is_node(inner, NodeKind::BooleanLiteral))
        return text;
    return "bool(" + text + ")";
}

std::string GurobiCodeGenerator::truth_operand(const Value &node, const Value &current_iterators) {
    return truth_text(node, expression_text(_traverse_expression(node, current_iterators)));
}

// Conjunction, disjunction and negation of conditions the script evaluates itself.
Value GurobiCodeGenerator::connective(const Value &expr_node, const Value &current_iterators,
                                      std::string_view word) {
    require_data_only(expr_node, current_iterators, "Logical expression");
    CountGuard data_only(m_data_context);
    std::string left = truth_operand(expr_node.at("left"), current_iterators);
    std::string right = truth_operand(expr_node.at("right"), current_iterators);
    return Value("((" + left + ") " + std::string(word) + " (" + right + "))");
}

// a => b over data: (not a) or b. Over decision variables it is a constraint of its own (or a
// part of one), never a value here.
Value GurobiCodeGenerator::_expr_implies(const Value &expr_node, const Value &current_iterators,
                                         bool) {
    if (m_data_context == 0 && mentions_variable(expr_node, current_iterators))
        throw not_supported(notes::construct_text(expr_node));
    CountGuard data_only(m_data_context);
    std::string left =
        expression_text(_traverse_expression(expr_node.at("left"), current_iterators));
    std::string right = truth_operand(expr_node.at("right"), current_iterators);
    return Value("((not (" + left + ")) or (" + right + "))");
}

Value GurobiCodeGenerator::_expr_and(const Value &expr_node, const Value &current_iterators, bool) {
    return connective(expr_node, current_iterators, "and");
}

Value GurobiCodeGenerator::_expr_or(const Value &expr_node, const Value &current_iterators, bool) {
    return connective(expr_node, current_iterators, "or");
}

Value GurobiCodeGenerator::_expr_not(const Value &expr_node, const Value &current_iterators, bool) {
    require_data_only(expr_node, current_iterators, "Logical expression");
    CountGuard data_only(m_data_context);
    // Bracketed whole: `not` binds more loosely than any comparison, so `a <= not (b)`
    // would not even parse.
    return Value("(not (" +
                 expression_text(_traverse_expression(expr_node.at("value"), current_iterators)) +
                 "))");
}

// (then if (condition) else otherwise), whole in brackets so that it binds as one operand
// wherever it stands.
Value GurobiCodeGenerator::_expr_conditional(const Value &expr_node, const Value &current_iterators,
                                             bool symbolic) {
    const Value &condition = expr_node.at("condition");
    Value cond;
    {
        if (m_data_context == 0 && mentions_variable(condition, current_iterators))
            throw NotSupportedError(
                model::condition_over_variables_text(notes::construct_text(condition)));
        CountGuard data_only(m_data_context);
        cond = _traverse_expression(condition, current_iterators, symbolic);
    }
    Value then = _traverse_expression(expr_node.at("then"), current_iterators, symbolic);
    Value otherwise = _traverse_expression(expr_node.at("else"), current_iterators, symbolic);
    std::string c = expression_text(cond);
    if (cond.is_str() && c.size() >= 2 && c.front() == '(' && c.back() == ')')
        c = c.substr(1, c.size() - 2);
    return Value("(" + expression_text(then) + " if (" + c + ") else " +
                 expression_text(otherwise) + ")");
}

// ---- records ----

// <a, b, ...> as the Python tuple (a, b, ...) that the data section writes for a record, so
// that it compares with a loop variable's record by ==, != and as a dictionary key. Its fields
// are data: a record holds no decision variable.
Value GurobiCodeGenerator::_expr_tuple_literal(const Value &expr_node,
                                               const Value &current_iterators, bool symbolic) {
    require_data_only(expr_node, current_iterators, "Tuple");
    CountGuard data_only(m_data_context);
    std::string text = "(";
    std::size_t n = 0;
    for (const Value &e : py_iterate(expr_node.at("elements"))) {
        text += n++ ? ", " : "";
        text += e.is_dict() ? expression_text(_traverse_expression(e, current_iterators, symbolic))
                            : source_literal(e);
    }
    return Value(text + (n == 1 ? ",)" : ")"));
}

// ---- calls ----

// A call of a function of the table, in the script's spelling of it; its arguments are data.
Value GurobiCodeGenerator::_expr_funcall(const Value &expr_node, const Value &current_iterators,
                                         bool symbolic) {
    const model::FunctionRow *f = model::function_of(expr_node);
    Value args = node_get(expr_node, "args");
    if (!f || args.is_none() || !f->takes(static_cast<std::size_t>(py_len(args))))
        throw not_supported(std::string(kFunctionQ) + notes::construct_text(expr_node) + "'");
    if (m_data_context == 0 && mentions_variable(expr_node, current_iterators))
        throw NotSupportedError(model::over_variables_text(*f, expr_node, kGenerator));
    CountGuard data_only(m_data_context);
    std::string text(f->spelling);
    std::size_t n = 0;
    for (const Value &a : py_iterate(args))
        text += (n++ ? ", " : "") +
                expression_text(_traverse_expression(a, current_iterators, symbolic));
    return Value(text + ")");
}

namespace {

// min(a, b, ...) of the argument texts. Python's min and max take one value only when it is
// a collection, so one argument is that argument itself, and none is refused.
Value min_max(GurobiCodeGenerator &g, const model::FunctionRow &f, const Value &expr_node,
              const Value &current_iterators, bool symbolic) {
    const std::string_view open = f.spelling;
    Value args = node_get(expr_node, "args");
    std::vector<std::string> parts;
    if (!args.is_none())
        for (const Value &a : py_iterate(args)) {
            std::string t = expression_text(g._traverse_expression(a, current_iterators, symbolic));
            // min(a, min(b, c)) is min(a, b, c): deep lists of one kind are written flat.
            if (deep(t) && a.is_dict() && node_kind(a) == kind_get(expr_node) &&
                t.compare(0, open.size(), open) == 0 && t.size() > open.size() + 1)
                t = t.substr(open.size(), t.size() - open.size() - 1);
            parts.push_back(std::move(t));
        }
    if (parts.empty())
        throw not_supported(std::string(f.fn == model::Function::Minl ? "Minimum" : "Maximum") +
                            " of no values '" + notes::construct_text(expr_node) + "'");
    if (parts.size() == 1)
        return Value(deep(parts[0]) && whole_group(parts[0]) ? parts[0] : "(" + parts[0] + ")");
    std::string out(open);
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? ", " : "") + parts[i];
    return Value(out + ")");
}

} // namespace

// min(...) / max(...) of values the script computes; over decision variables the script
// would compare solver expressions, so those are refused.
Value GurobiCodeGenerator::_expr_minl(const Value &expr_node, const Value &current_iterators,
                                      bool symbolic) {
    return list_extreme(model::kFunctions[static_cast<std::size_t>(model::Function::Minl)],
                        expr_node, current_iterators, symbolic);
}

Value GurobiCodeGenerator::_expr_maxl(const Value &expr_node, const Value &current_iterators,
                                      bool symbolic) {
    return list_extreme(model::kFunctions[static_cast<std::size_t>(model::Function::Maxl)],
                        expr_node, current_iterators, symbolic);
}

Value GurobiCodeGenerator::list_extreme(const model::FunctionRow &f, const Value &expr_node,
                                        const Value &current_iterators, bool symbolic) {
    if (m_data_context == 0 && mentions_variable(expr_node, current_iterators))
        throw SemanticError(model::over_variables_text(f, expr_node, kGenerator));
    CountGuard data_only(m_data_context);
    return min_max(*this, f, expr_node, current_iterators, symbolic);
}

// ---- records in comparisons ----

// The script holds a record of a tuple array as a mapping from field names to values and a
// record of a set of tuples as a tuple: `route[n] == <"a", "b">` and `a == route[n]` compare
// the mapping's values, in field order, as a tuple.
std::string GurobiCodeGenerator::compared_text(const Value &node, const std::string &text) {
    Value n = unwrap_parens(node);
    if (!is_node(n, NodeKind::IndexedName))
        return text;
    Value decl = declaration_of(n.get("name"));
    if (decl.is_none() || !in_group(node_kind(decl), DeclGroup::TupleArray))
        return text;
    return "(tuple(" + text + ".values()) if isinstance(" + text + ", dict) else " + text + ")";
}

// ---- what an expression involves ----

void GurobiCodeGenerator::require_data_only(const Value &node, const Value &current_iterators,
                                            std::string_view what) {
    // An enclosing data-only subtree has been checked as a whole already.
    if (m_data_context > 0)
        return;
    if (mentions_variable(node, current_iterators))
        throw not_supported(std::string(what) + " '" + notes::construct_text(node) +
                            std::string(kOverVariables));
}

bool GurobiCodeGenerator::_expr_depends_on_decision_var(const Value &node) {
    if (take_override(Method::_expr_depends_on_decision_var))
        return call_override(Method::_expr_depends_on_decision_var, {node})
            .value_or(Value(false))
            .truthy();
    return mentions_variable(node, Value::dict());
}

bool GurobiCodeGenerator::mentions_variable(const Value &node, const Value &current_iterators) {
    return model::mentions_variable(model_declarations(), node, current_iterators, m_depth);
}

bool GurobiCodeGenerator::integral_up_to_constant(const Value &node,
                                                  const Value &current_iterators) {
    if (!mentions_variable(node, current_iterators))
        return true; // a constant of the script
    DepthGuard guard(m_depth);
    const NodeKind k = node_kind(node);
    auto walk = [&](const Value &child) {
        return integral_up_to_constant(child, current_iterators);
    };
    if (k == NodeKind::Paren)
        return walk(node.get("expression"));
    if (k == NodeKind::Uminus)
        return walk(node.get("value"));
    if (k == NodeKind::Conditional)
        return walk(node.get("then")) && walk(node.get("else"));
    if (k == NodeKind::Binop) {
        const Op op = op_of(node);
        const Value &l = node.get("left"), &r = node.get("right");
        if (op == Op::Add || op == Op::Sub)
            return walk(l) && walk(r);
        // k * e with k a whole number keeps e's integer part integral
        if (op == Op::Mul)
            return (!mentions_variable(l, current_iterators) &&
                    _is_integer_valued(l, current_iterators) && walk(r)) ||
                   (!mentions_variable(r, current_iterators) &&
                    _is_integer_valued(r, current_iterators) && walk(l));
    }
    if (k == NodeKind::Sum) {
        if (model::one_row(relation_of(unwrap_parens(node.get("expression")))))
            return true;
        return integral_up_to_constant(node.get("expression"),
                                       with_sum_iterators(node, current_iterators));
    }
    return _is_integer_valued(node, current_iterators);
}

bool GurobiCodeGenerator::whole_row(
    const Value &left, const Value &right, const Value &current_iterators,
    const std::function<std::optional<double>(const Value &)> &value_of,
    const std::function<std::optional<std::string>(const Value &)> &name_of) {
    if (integral_up_to_constant(left, current_iterators) &&
        integral_up_to_constant(right, current_iterators))
        return true;
    // Each variable's coefficient as the other back end scales it: bottom-up, a product by k
    // times k and a quotient by k times 1 / k, the terms of one name merged in the order they
    // stand. Whether a row is whole is read from those doubles there ((1 / 3) * 3 is 1.0), so
    // a side folded beside them is judged here as there.
    std::vector<std::pair<std::string, double>> terms;
    // A sum's terms are named apart from those outside it (x[i] there is another column at
    // each of its values), and merge with each other at one value of its loops.
    std::size_t sums = 0;
    const auto scaled = [&](const auto &self, const Value &n, const Value &iters,
                            const std::string &scope) -> bool {
        if (!mentions_variable(n, iters))
            return true; // a constant of the row
        DepthGuard guard(m_depth);
        const Value u = unwrap_parens(n);
        const NodeKind k = node_kind(u);
        const std::size_t at = terms.size();
        const auto times = [&](double f) {
            for (std::size_t i = at; i < terms.size(); ++i)
                terms[i].second = f * terms[i].second;
        };
        if (k == NodeKind::Name || k == NodeKind::IndexedName) {
            if (!_is_integer_valued(u, iters))
                return false;
            // (a scalar, or a column named at this instance, is one column inside a sum and out)
            const std::optional<std::string> column = k == NodeKind::Name
                                                          ? std::optional(notes::construct_text(u))
                                                      : name_of ? name_of(u)
                                                                : std::nullopt;
            terms.emplace_back(column ? "=" + *column : scope + notes::construct_text(u), 1.0);
            return true;
        }
        if (k == NodeKind::Uminus) {
            if (!self(self, u.get("value"), iters, scope))
                return false;
            times(-1.0);
            return true;
        }
        if (k == NodeKind::Binop) {
            const Op op = op_of(u);
            const Value &l = u.get("left"), &r = u.get("right");
            if (op == Op::Add || op == Op::Sub) {
                if (!self(self, l, iters, scope))
                    return false;
                const std::size_t right_at = terms.size();
                if (!self(self, r, iters, scope))
                    return false;
                if (op == Op::Sub)
                    for (std::size_t i = right_at; i < terms.size(); ++i)
                        terms[i].second = -terms[i].second;
                return true;
            }
            const auto number = [&](const Value &side) -> std::optional<double> {
                if (mentions_variable(side, iters))
                    return std::nullopt;
                const std::optional<double> c =
                    value_of ? value_of(side) : linear_bounds(side).value_or(Bounds{}).constant();
                return c && std::isfinite(*c) ? c : std::nullopt;
            };
            if (op == Op::Mul) {
                const bool left_fixed = number(l).has_value();
                const std::optional<double> f = left_fixed ? number(l) : number(r);
                if (!f || !self(self, left_fixed ? r : l, iters, scope))
                    return false;
                times(*f);
                return true;
            }
            if (op == Op::Div) {
                const std::optional<double> f = number(r);
                if (!f || *f == 0.0 || !self(self, l, iters, scope))
                    return false;
                times(1.0 / *f);
                return true;
            }
            return false;
        }
        // (sum(i in I) 3 * x[i]) / 3 weighs each x[i] by 3 * (1 / 3), 1.0, as a row of the
        // other back end does at each value of i
        if (k == NodeKind::Sum &&
            !model::one_row(relation_of(unwrap_parens(u.get("expression"))))) {
            if (self(self, u.get("expression"), with_sum_iterators(u, iters),
                     scope + std::to_string(++sums) + ":"))
                return true;
            terms.resize(at);
        }
        // Any other part whose coefficients are integers weighs as one term of its own: a
        // factor that keeps 1 whole keeps every integer whole.
        if (!integral_up_to_constant(u, iters))
            return false;
        terms.emplace_back(std::string(), 1.0);
        return true;
    };
    if (!scaled(scaled, left, current_iterators, std::string()))
        return false;
    const std::size_t right_at = terms.size();
    if (!scaled(scaled, right, current_iterators, std::string()))
        return false;
    for (std::size_t i = right_at; i < terms.size(); ++i)
        terms[i].second = -terms[i].second;
    std::vector<std::pair<std::string, double>> merged;
    for (const auto &[name, a] : terms) {
        auto same = std::find_if(merged.begin(), merged.end(),
                                 [&](const auto &m) { return !name.empty() && m.first == name; });
        if (same == merged.end())
            merged.emplace_back(name, a);
        else
            same->second += a;
    }
    // As the other back end reads its rows: a weight of 1e-12 or less takes no part.
    return std::all_of(merged.begin(), merged.end(), [](const auto &m) {
        return std::fabs(m.second) <= model::kNoWeight ||
               (std::isfinite(m.second) && m.second == std::nearbyint(m.second));
    });
}

bool GurobiCodeGenerator::whole_at_each_instance(const Value &cmp, const Value &current_iterators) {
    // the walk judges each instance only where it reads the constraints as written here
    if (overridden(Method::_generate_constraints))
        return false;
    bool unread = false;
    const auto value_of = [&](const Value &side) {
        const std::optional<double> c = linear_bounds(side).value_or(Bounds{}).constant();
        unread = unread || !c;
        return c && std::isfinite(*c) ? c : std::nullopt;
    };
    if (whole_row(cmp.get("left"), cmp.get("right"), current_iterators, value_of) || !unread)
        return false;
    m_strict_per_instance.insert(cmp.dict_ptr().get());
    return true;
}

void GurobiCodeGenerator::require_whole_instance(const Value &row, RowInstance &at) {
    if (!m_strict_per_instance.count(row.dict_ptr().get()))
        return;
    limits::SecondPass again;
    if (!whole_row(
            row.get("left"), row.get("right"), at.loops(),
            [&](const Value &n) { return at.number(n); },
            [&](const Value &n) { return at.column(n, true); }))
        throw NotSupportedError(model::strict_comparison_text(notes::construct_text(row)));
}

void GurobiCodeGenerator::refuse_unjudged_strict(const Value &statement) const {
    if (m_strict_per_instance.empty())
        return;
    std::vector<Value> todo{statement};
    while (!todo.empty()) {
        const Value node = std::move(todo.back());
        todo.pop_back();
        if (node.is_list()) {
            for (const Value &item : node.items())
                todo.push_back(item);
        } else if (node.is_dict()) {
            if (m_strict_per_instance.count(node.dict_ptr().get()))
                throw NotSupportedError(model::strict_comparison_text(notes::construct_text(node)));
            node.as_dict().for_each([&](const Value &, const Value &v) { todo.push_back(v); });
        }
    }
}

bool GurobiCodeGenerator::_is_integer_valued(const Value &node, const Value &current_iterators) {
    // Loop variables in scope: integral when their loop runs over a range or over a set of
    // integers.
    Value loops = Value::dict();
    if (current_iterators.is_dict())
        current_iterators.as_dict().for_each([&](const Value &var, const Value &) {
            const Value *range =
                _active_iterator_ranges ? _active_iterator_ranges->as_dict().find(var) : nullptr;
            bool integral = false;
            if (range && range->is_str()) {
                if (range->as_str().rfind("range(", 0) == 0) {
                    integral = true;
                } else {
                    Value elems = set_elements(*range, data_dict);
                    integral = !elems.is_none() && integral_data(elems);
                }
            }
            loops.as_dict().set(var, Value(integral));
        });
    return integer_walk(node, loops);
}

bool GurobiCodeGenerator::integer_walk(const Value &node, const Value &loops) {
    if (!node.is_dict())
        return integral_number(node);
    DepthGuard guard(m_depth);
    const NodeKind k = node_kind(node);
    auto walk = [&](const Value &child) { return integer_walk(child, loops); };
    auto var_integral = [&](const Value &ident) -> std::optional<bool> {
        if (!gurobi_var_map.as_dict().contains(ident))
            return std::nullopt;
        Value decl = declaration_of(ident);
        return !decl.is_none() && one_of(decl.get("var_type"), kIntegerVarTypes);
    };
    if (k == NodeKind::Number)
        return integral_number(node.get("value"));
    if (k == NodeKind::BooleanLiteral || k == NodeKind::And || k == NodeKind::Or ||
        k == NodeKind::Not)
        return true;
    // The data of a parameter: its entry, or the value its inline declaration gives.
    auto data_of = [&](const Value &ident) {
        if (const Value *v = data_dict.as_dict().find(ident))
            return *v;
        Value decl = declaration_of(ident);
        const NodeKind dk = node_kind(decl);
        if (dk == NodeKind::ParameterInline || dk == NodeKind::ParameterInlineIndexed)
            return decl.get("value");
        return Value();
    };
    if (k == NodeKind::Name) {
        Value ident = node.get("value");
        if (const Value *loop = loops.as_dict().find(ident))
            return loop->truthy();
        if (auto v = var_integral(ident))
            return *v;
        Value data = data_of(ident);
        return data.is_number() && integral_number(data);
    }
    if (k == NodeKind::IndexedName) {
        Value ident = node.get("name");
        if (auto v = var_integral(ident))
            return *v;
        Value data = data_of(ident);
        return (data.is_dict() || data.is_list() || data.is_tuple()) && integral_data(data);
    }
    if (k == NodeKind::FieldAccess) {
        Value values = field_values(node);
        return !values.is_none() && integral_data(values);
    }
    if (k == NodeKind::Paren)
        return walk(node.get("expression"));
    if (k == NodeKind::Uminus)
        return walk(node.get("value"));
    if (k == NodeKind::Binop || k == NodeKind::Constraint) {
        const Op op = op_of(node);
        if (relation_of(node))
            return true; // counted as 0 or 1
        if (op == Op::Add || op == Op::Sub || op == Op::Mul)
            return walk(node.get("left")) && walk(node.get("right"));
        return false;
    }
    if (k == NodeKind::Conditional)
        return walk(node.get("then")) && walk(node.get("else"));
    if (k == NodeKind::Sum) {
        if (model::one_row(relation_of(unwrap_parens(node.get("expression")))))
            return true;
        Value local(loops.as_dict().copy());
        Value its = node.get("iterators");
        if (its.is_list() || its.is_tuple())
            for (const Value &it : its.items()) {
                Value var = it.get("iterator");
                Value rng = it.get("range");
                bool integral = false;
                const NodeKind rk = node_kind(rng);
                if (rk == NodeKind::RangeSpecifier) {
                    integral = true;
                } else if (rk == NodeKind::NamedRange || rk == NodeKind::NamedSet) {
                    Value d = declaration_of(rng.get("name"));
                    if (is_node(d, NodeKind::RangeInline)) {
                        integral = true;
                    } else {
                        Value elems = set_elements(rng.get("name"), data_dict);
                        integral = !elems.is_none() && integral_data(elems);
                    }
                }
                if (!var.is_none())
                    local.as_dict().set(var, Value(integral));
            }
        return integer_walk(node.get("expression"), local);
    }
    if (k == NodeKind::Minl || k == NodeKind::Maxl) {
        Value args = node.get("args");
        if (args.is_none())
            return false;
        for (const Value &a : py_iterate(args))
            if (!walk(a))
                return false;
        return true;
    }
    return false;
}

} // namespace pemrix::script
