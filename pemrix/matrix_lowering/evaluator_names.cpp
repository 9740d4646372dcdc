// Evaluator handlers that resolve model symbols: plain and indexed names, references over
// sets of tuples, index expressions, and record fields.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "matrix_lowering/access_plans/access_plans.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "record_sets/record_sets.hpp"

namespace pemrix::matrix {

namespace {

constexpr std::string_view kUnresolvedName = "Unresolved name '";
constexpr std::string_view kUnresolvedNameTail = "' in expression (missing parameter or variable)";
constexpr std::string_view kParamValueType =
    "Expected float, str, or dict for parameter value, got ";
constexpr std::string_view kIndexedNotFound = "indexed variable or parameter";
constexpr std::string_view kTupleIndexedNotFound = "tuple-indexed variable or parameter";
constexpr std::string_view kTupleFieldNotFound = "tuple field";
constexpr std::string_view kFieldBaseUnevaluated =
    "' could not be evaluated (unknown type or error)";
constexpr std::string_view kFieldOfVariable =
    "Field access on an expression of decision variables is not supported: ";

Affine column(ColKey key) {
    Affine a;
    a.coefs[key] = 1.0;
    a.constant = Value(0.0);
    a.exact = 0;
    return a;
}

// dict.get(key, []) on a declaration: the list, or an empty one when the key is absent.
ItemSpan list_or_empty(const Value &d, std::string_view key) {
    if (!d.has(key))
        return {};
    const Value &v = d.at(key);
    if (v.is_list() || v.is_tuple())
        return v.items();
    throw no_len(v);
}

std::string require_text(const Value &v, const char *param) {
    if (!v.is_str())
        throw wrong_type(param, "str", v);
    return v.as_str();
}

const Value &tuple_item(const Value &t, std::size_t i) {
    const auto &items = t.items();
    if (i >= items.size())
        throw IndexError(kTupleIndexOutOfRange);
    return items[i];
}

} // namespace

// ---- plain and indexed names ----

Affine ExpressionEvaluator::_eval_name(const Value &expr, const Value &env) {
    std::string vname = require_text(expr.at("value"), "name");
    Resolved res = parent->_lookup_var_or_param(vname, Value(), env);
    if (res.is_var)
        return column(parent->coef_key(str(res.value)));
    if (!res.defaulted) {
        Affine a = ground(res.value);
        a.exact = res.exact;
        return a;
    }
    throw SemanticError(std::string(kUnresolvedName) + vname + std::string(kUnresolvedNameTail));
}

Affine ExpressionEvaluator::_eval_indexed_name(const Value &expr, const Value &env) {
    if (parent->m_plans && expr.is_dict() && env.is_dict())
        if (std::optional<Affine> planned = parent->m_plans->indexed_name(expr, env.as_dict()))
            return std::move(*planned);
    std::vector<Value> indices;
    for (const Value &d : node_list(expr.at("dimensions"))) {
        // A loop variable bound to a text is an element of a set of strings and keeps its
        // text: "2024" names that element, and read as the number 2024 it is found nowhere.
        if (is_node(d, NodeKind::NameReferenceIndex)) {
            const Value *bound = env.as_dict().find(d.get("name"));
            if (bound && bound->is_str()) {
                indices.push_back(*bound);
                continue;
            }
        }
        indices.push_back(_eval_index_expr(d, env).constant);
    }
    const Value &name_v = expr.at("name");
    Value decl = parent->_find_decl(name_v);

    if (decl.is_dict()) {
        const auto &dims = list_or_empty(decl, "dimensions");
        // x[t] over one set of tuples: the column or data entry is keyed by the record.
        if (dims.size() == 1 && is_node(dims[0], NodeKind::NamedSetDimension)) {
            Value set_decl = parent->_find_decl(dims[0].get("name"));
            if (in_group(node_kind(set_decl), DeclGroup::TupleSet))
                return _handle_tuple_indexed(expr, indices);
        }
    }
    // Set elements indexing positional parameter data are placed by the lookup itself
    // (element -> position through the set's own order); handing it positions here would
    // read an integer position as an element of an integer set.
    std::string name = require_text(name_v, "name");
    Resolved res = parent->_lookup_var_or_param(name, Value::list(indices), env);
    if (res.is_var)
        return column(parent->coef_key(str(res.value)));
    if (!res.defaulted) {
        const Value &v = res.value;
        if (v.is_number()) {
            Affine a = ground(Value(v.to_double()));
            a.exact = res.exact;
            return a;
        }
        if (v.is_str() || v.is_dict())
            return ground(v);
        throw SemanticError(std::string(kParamValueType) + py_class_text(v) + ": " +
                            quoted_value(v));
    }
    // A name found nowhere: only a registered column may stand for it; inventing a column
    // that the registry does not hold would put a variable into the rows that the script
    // never declares.
    std::string vname =
        parent->_multi_indexed_var_name(expr, env, [this](const Value &d, const Value &e) {
            return _eval_index_expr(d, e).constant;
        });
    bool all_int = true;
    for (const Value &v : indices)
        if (!v.is_integral())
            all_int = false;
    if (!all_int && parent->var_indices.contains(vname))
        return column(parent->coef_key(vname));
    throw parent->_not_found_error(std::string(kIndexedNotFound), vname);
}

// ---- references over one set of tuples ----

Affine ExpressionEvaluator::_handle_tuple_indexed(const Value &expr,
                                                  const std::vector<Value> &indices) {
    std::string name = str(expr.at("name"));
    if (indices.empty())
        throw IndexError(kListIndexOutOfRange);
    Value tuple_key = _extract_index_value(indices[0]);

    std::string vname_tuple = name + "[" + repr(tuple_key) + "]";
    if (parent->var_indices.contains(vname_tuple))
        return column(parent->coef_key(vname_tuple));

    const Dict &data = parent->data_dict.as_dict();
    const Value *mapped = data.find(Value(name + "__map"));
    Value param_dict = mapped ? *mapped : data.get(Value(name));
    if (param_dict.is_dict())
        if (const Value *v = param_dict.as_dict().find(tuple_key))
            return ground(*v);

    for (const Value &d : parent->_find_decls(name, NodeKind::ParameterInlineIndexed)) {
        const auto &dims = list_or_empty(d, "dimensions");
        if (dims.size() != 1 || !is_node(dims[0], NodeKind::NamedSetDimension))
            continue;
        Value set_name = dims[0].at("name");
        Value keys =
            records::TupleSetHelper::get_tuple_set(set_name, parent->ast, parent->data_dict);
        std::optional<std::size_t> found;
        if (keys.truthy()) {
            const auto &ks = node_list(keys);
            for (std::size_t i = 0; i < ks.size(); ++i) {
                Value k = ks[i].is_tuple() ? ks[i] : Value::tuple({ks[i]});
                if (k == tuple_key) {
                    found = i;
                    break;
                }
            }
        }
        if (!found)
            continue;
        Value vals = d.get("value");
        if (vals.is_list() && *found < vals.items().size())
            return ground(vals.items()[*found]);
    }

    std::string vname_str = name + "[" + str(tuple_key) + "]";
    if (parent->var_indices.contains(vname_str))
        return column(parent->coef_key(vname_str));
    // A column is named by the text of its record as the set holds it; the key may spell an
    // equal record otherwise (<"a", 1> for the element <"a", 1.0> of a float field).
    Value var_decl = parent->_find_decl(expr.at("name"));
    const auto &var_dims = var_decl.is_dict() ? list_or_empty(var_decl, "dimensions") : ItemSpan{};
    if (var_dims.size() == 1 && is_node(var_dims[0], NodeKind::NamedSetDimension)) {
        Value elements = records::TupleSetHelper::get_tuple_set(var_dims[0].at("name"), parent->ast,
                                                                parent->data_dict);
        if (elements.is_list() || elements.is_tuple())
            for (const Value &element : elements.items()) {
                if (!(element == tuple_key))
                    continue;
                std::string vname_equal = name + "[" + repr(element) + "]";
                if (parent->var_indices.contains(vname_equal))
                    return column(parent->coef_key(vname_equal));
                break;
            }
    }
    // A record that is no element of the declared set: the text both back ends give.
    if (var_dims.size() == 1 && is_node(var_dims[0], NodeKind::NamedSetDimension)) {
        const model::Domain dom = model::named_domain(
            var_dims[0].at("name"), parent->model_declarations(), parent->data_dict, m_depth);
        if (dom.known && !model::admits(dom, tuple_key))
            throw SemanticError(model::out_of_domain_text(
                {tuple_key}, name, in_group(node_kind(var_decl), DeclGroup::Dvar),
                {shown_text(tuple_key) + " not in " + model::domain_text(dom)}));
    }
    throw parent->_not_found_error(std::string(kTupleIndexedNotFound), vname_tuple);
}

// ---- index expressions ----

Affine ExpressionEvaluator::index_name_lookup(const Value &name, const Value &env) {
    Value val;
    if (const Value *b = env.as_dict().find(name)) {
        val = *b;
    } else if (const Value *d = parent->data_dict.as_dict().find(name)) {
        val = *d;
    } else {
        val = name;
    }
    if (val.is_float())
        return ground(integral_float_to_int(val));
    if (val.is_str())
        if (auto i = py_int_from_text(val.as_str()))
            return ground(Value(*i));
    return ground(val);
}

Value ExpressionEvaluator::index_tuple_element(const Value &e, const Value &env) {
    if (!e.is_dict())
        return e;
    DepthGuard guard(m_depth);
    if (is_node(e, NodeKind::TupleLiteral)) {
        std::vector<Value> out;
        for (const Value &x : node_list(e.at("elements")))
            out.push_back(index_tuple_element(x, env));
        return Value::tuple(std::move(out));
    }
    return _eval_index_expr(e, env).constant;
}

// A subscript is data. Its literals and names are read here (a name no loop, data or
// declaration knows stands for itself) and a record literal element by element; any other
// form is the middle end's to compute, as every ground subtree is (model::evaluate), so that
// its arithmetic, functions and faults are the other back end's. What the middle end does
// not tell (a name it does not know, a field of a loop variable whose set it cannot see)
// goes to the form's own reading below.
Affine ExpressionEvaluator::_eval_index_expr(const Value &dim_expr, const Value &env) {
    if (!dim_expr.is_dict())
        throw wrong_type("dim_expr", "dict", dim_expr);
    if (!env.is_dict())
        throw wrong_type("env", "dict", env);
    DepthGuard guard(m_depth);
    switch (node_kind(dim_expr)) {
    case NodeKind::NumberLiteralIndex:
        return ground(integral_float_to_int(dim_expr.at("value")));
    case NodeKind::NameReferenceIndex:
        return index_name_lookup(dim_expr.get("name"), env);
    case NodeKind::Name:
        return index_name_lookup(dim_expr.get("value"), env);
    case NodeKind::StringLiteral:
        return ground(dim_expr.get("value"));
    case NodeKind::Paren:
        return _eval_index_expr(dim_expr.at("expression"), env);
    case NodeKind::TupleLiteral: {
        std::vector<Value> out;
        for (const Value &x : node_list(dim_expr.at("elements")))
            out.push_back(index_tuple_element(x, env));
        return ground(Value::tuple(std::move(out)));
    }
    default:
        break;
    }
    const model::Evaluated v = ground_value(dim_expr, env);
    if (!read_evaluated(v, Reading::Constant).to_handler)
        return ground(integral_float_to_int(v.value));
    return index_by_form(dim_expr, env);
}

Affine ExpressionEvaluator::index_by_form(const Value &dim_expr, const Value &env) {
    switch (const NodeKind k = node_kind(dim_expr)) {
    case NodeKind::FieldAccessIndex:
    case NodeKind::FieldAccess: {
        Affine r = _eval_field_access(dim_expr, env);
        r.constant = integral_float_to_int(r.constant);
        return r;
    }
    // an operand the middle end does not know (a name that stands for itself) keeps the
    // operation as text
    case NodeKind::Binop: {
        Value l = _eval_index_expr(dim_expr.at("left"), env).constant;
        Value r = _eval_index_expr(dim_expr.at("right"), env).constant;
        const std::string op = str(dim_expr.at("op"));
        if (!l.is_integral() || !r.is_integral())
            return ground(Value("(" + str(l) + " " + op + " " + str(r) + ")"));
        const Op o = op_of(dim_expr);
        if (o != Op::Add && o != Op::Sub && o != Op::Mul)
            throw parent->_unsupported_operator_error("index", op);
        return ground(folded(model::operate(dim_expr, o, Value(py_int(l)), Value(py_int(r))),
                             dim_expr.at("left"), dim_expr.at("right")));
    }
    case NodeKind::Uminus: {
        Value v = _eval_index_expr(dim_expr.at("value"), env).constant;
        if (v.is_str())
            return ground(Value("-(" + v.as_str() + ")"));
        return ground(folded(model::negate(dim_expr, integral_float_to_int(v)), Value(0),
                             dim_expr.at("value")));
    }
    case NodeKind::Minl:
    case NodeKind::Maxl: {
        Affine r = k == NodeKind::Minl ? _eval_minl(dim_expr, env) : _eval_maxl(dim_expr, env);
        return ground(integral_float_to_int(r.constant));
    }
    default:
        break;
    }
    if (dim_expr.has("value"))
        return ground(integral_float_to_int(dim_expr.at("value")));
    if (dim_expr.has("name")) {
        const Value &name = dim_expr.at("name");
        const Value *b = env.as_dict().find(name);
        return ground(integral_float_to_int(b ? *b : name));
    }
    throw parent->_unsupported_type_error("index expr", str(dim_expr.get("type")));
}

// ---- record fields ----

Affine ExpressionEvaluator::_eval_field_access(const Value &expr, const Value &env) {
    const Value &base = expr.at("base");
    const Value &field_v = expr.at("field");
    std::string field = str(field_v);
    PEMRIX_LOG(parent->log, LOG_DEBUG,
               "[_eval_field_access] base expr: " + str(base) + ", field: " + field +
                   ", env: " + str(env));
    Affine result;
    {
        CounterGuard in_field(m_field_access_depth);
        result = eval(base, env);
    }
    PEMRIX_LOG(parent->log, LOG_DEBUG,
               "[_eval_field_access] eval(base) result: (" + str(result.constant) + ")");
    // A record is data; the field of a variable expression has no compile-time value, and
    // taking only its constant would drop the variables.
    if (!result.coefs.empty())
        throw SemanticError(std::string(kFieldOfVariable) + shown_text(base));
    const Value &base_val = result.constant;
    PEMRIX_LOG(parent->log, LOG_DEBUG,
               "[_eval_field_access] base_val: " + str(base_val) +
                   " (type: " + py_class_text(base_val) + ")");

    Value sem_type = base.get("sem_type");
    if (sem_type.truthy()) {
        Value val = parent->_resolve_tuple_field(sem_type, field_v, base_val);
        PEMRIX_LOG(parent->log, LOG_DEBUG,
                   "[_eval_field_access] _resolve_tuple_field result: " + str(val));
        if (!val.is_none())
            return ground(val);
    }
    if (base_val.is_dict())
        if (const Value *v = base_val.as_dict().find(field_v)) {
            PEMRIX_LOG(parent->log, LOG_DEBUG,
                       "[_eval_field_access] Returning field from dict: " + field + " -> " +
                           str(*v));
            return ground(*v);
        }
    std::string base_str = is_node(base, NodeKind::Name) ? str(base.get("value")) : str(base);
    PEMRIX_LOG(parent->log, LOG_DEBUG,
               "[_eval_field_access] Fallback to string field access: " + base_str + "['" + field +
                   "']");
    Affine out = ground(Value(base_str + "['" + field + "']"));
    out.symbolic = true;
    return out;
}

Affine ExpressionEvaluator::_resolve_tuple_field_access_by_index(const Value &base,
                                                                 const std::string &field,
                                                                 const Value &tuple_val) {
    const Value &base_value = base.at("value");
    std::optional<std::string> type_name =
        _find_tuple_type_for_iterator(require_text(base_value, "iterator_name"));
    const std::optional<Value> &registry = parent->tuple_types;
    if (registry && !registry->is_dict())
        throw wrong_type("tuple_types", "dict", *registry);
    if (type_name && !type_name->empty() && registry) {
        if (const Value *fields = registry->as_dict().find(Value(*type_name))) {
            const auto &fl = node_list(*fields);
            for (std::size_t i = 0; i < fl.size(); ++i)
                if (fl[i].at("name") == Value(field))
                    return ground(tuple_item(tuple_val, i));
            throw parent->_not_found_error(std::string(kTupleFieldNotFound),
                                           field + " in tuple type " + *type_name + " for value " +
                                               str(base_value));
        }
    }
    if (registry) {
        std::optional<Value> hit;
        registry->as_dict().for_each([&](const Value &, const Value &fields) {
            if (hit)
                return;
            const auto &fl = node_list(fields);
            if (fl.size() != tuple_val.items().size())
                return;
            for (std::size_t i = 0; i < fl.size(); ++i)
                if (fl[i].at("name") == Value(field)) {
                    hit = tuple_item(tuple_val, i);
                    return;
                }
        });
        if (hit)
            return ground(*hit);
        throw parent->_not_found_error(std::string(kTupleFieldNotFound),
                                       field + " in tuple types for value " + str(base_value));
    }
    return ground(Value(str(base_value) + "[" + field + "]"));
}

namespace {

// First sum, depth first, whose iterator `name` runs over a named set of tuples: that set's
// tuple type. A found None ends the search of that sum node only.
Value search_tuple_type(const Value &node, const std::string &name, const Value &ast,
                        const Value &data_dict, int &depth) {
    DepthGuard guard(depth);
    if (node.is_dict()) {
        if (is_node(node, NodeKind::Sum)) {
            for (const Value &rec : list_or_empty(node, "iterators")) {
                if (rec.at("iterator") != Value(name))
                    continue;
                const Value &rng = rec.at("range");
                if (kind_at(rng) != NodeKind::NamedRange)
                    continue;
                const Value &set_name = rng.at("name");
                for (const Value &d : list_or_empty(ast, "declarations"))
                    if (is_node(d, NodeKind::SetOfTuples) && d.get("name") == set_name)
                        return d.get("tuple_type");
                Value entry = data_dict.is_dict() ? data_dict.as_dict().get(set_name) : Value();
                if (entry.is_dict() && entry.has("tuple_type"))
                    return entry.at("tuple_type");
            }
        }
        Value found;
        node.as_dict().for_each([&](const Value &, const Value &v) {
            if (found.truthy())
                return;
            Value r = search_tuple_type(v, name, ast, data_dict, depth);
            if (r.truthy())
                found = r;
        });
        return found;
    }
    if (node.is_list()) {
        for (const Value &e : node.items()) {
            Value r = search_tuple_type(e, name, ast, data_dict, depth);
            if (r.truthy())
                return r;
        }
    }
    return Value();
}

} // namespace

std::optional<std::string>
ExpressionEvaluator::_find_tuple_type_for_iterator(const std::string &iterator_name) {
    const Value &ast = parent->ast;
    auto checked = [](const Value &r) -> std::optional<std::string> {
        if (r.is_str())
            return r.as_str();
        throw TypeError(std::string("tuple type must be str or None, not ") + kind_name(r.kind()));
    };
    if (ast.has("objective")) {
        Value r =
            search_tuple_type(ast.at("objective"), iterator_name, ast, parent->data_dict, m_depth);
        if (r.truthy())
            return checked(r);
    }
    if (ast.has("constraints")) {
        Value r = search_tuple_type(ast.at("constraints"), iterator_name, ast, parent->data_dict,
                                    m_depth);
        if (r.truthy())
            return checked(r);
    }
    return std::nullopt;
}

} // namespace pemrix::matrix
