// Compile-time expression evaluator: the entry `eval`, literals, tuples, choice and
// negation, sums, arithmetic, comparisons and logic. Names, indices and record fields are in
// evaluator_names.cpp.
//
// Every result is an Affine (coefficient map, constant). A subtree that reads no decision
// variable is the middle end's to compute (ground.cpp): the handlers here see the nodes over
// decision variables. A value that involves decision variables keeps its columns, or the
// operation is refused: nothing here folds a variable into a number. Symbolic text stands in
// for a truth value only while the constraint build has switched on `_allow_symbolic_bool`,
// because the dispatcher encodes those shapes itself.
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "model/evaluate.hpp"
#include "model/functions.hpp"
#include "model/model.hpp"

namespace pemrix::matrix {

namespace {

constexpr std::string_view kHandlerNonTuple = "' returned non-tuple result: ";
constexpr std::string_view kHandlerDictValue = "' returned tuple with dict value: ";
constexpr std::string_view kHandlerDictTail = ", which is not allowed by type signature.";
constexpr std::string_view kHandlerPrefix = "ExpressionEvaluator.eval: handler for type '";
constexpr std::string_view kNotSupportedHead = "Expression type '";
// Kinds a parsed model holds that this evaluator does not compute: refused by the text the
// model wrote (`sqrt(16)`), not by kind.
constexpr std::string_view kNotSupportedTail = "' is not supported by the SciPy code generator.";
constexpr std::string_view kTupleElementType = "Tuple element evaluated to unsupported type: ";
constexpr std::string_view kTupleElementVariable = "Tuple element depends on decision variables: ";
constexpr std::string_view kNonGroundNot =
    "Non-ground boolean NOT outside constraint build context";
constexpr std::string_view kNonGroundAnd =
    "Non-ground boolean AND outside constraint build context";
constexpr std::string_view kNonGroundOr = "Non-ground boolean OR outside constraint build context";
constexpr std::string_view kNonGroundEq = "Non-ground boolean == outside constraint build context";
constexpr std::string_view kNonGroundCmp =
    "Non-ground boolean comparison outside constraint build context";
constexpr std::string_view kNonNumericCmp =
    "Non-numeric comparison outside constraint build context";
constexpr std::string_view kSymbolicSep = ") + (";

Affine symbolic_text(std::string text) {
    Affine a{CoefMap{}, Value(std::move(text))};
    a.symbolic = true;
    return a;
}
Affine truth(bool b) { return ground(Value(b ? 1.0 : 0.0)); }

bool text_or_tuple(const Value &v) { return v.is_str() || v.is_tuple(); }

// The constant as the generated script holds it: the exact integer where it is one (the
// float kept beside it only rounds it), else the float, text or tuple.
Value data_value(const Affine &a) {
    const std::optional<std::int64_t> e = exact_of(a);
    return e ? Value(*e) : a.constant;
}

// `l op r` of the constants of two forms (see folded).
Value fold(Op op, const Affine &l, const Affine &r, const Value &left, const Value &right) {
    return folded(model::operate(Value(), op, data_value(l), data_value(r)), left, right);
}

// Text form of a constant inside symbolic text: texts bare, numbers as Python prints them.
std::string ctext(const Value &v) { return str(v); }

std::string coefs_repr(const CoefMap &m, const SciPyCSCCodeGenerator &g) {
    std::string out = "{";
    bool first = true;
    for (const auto &[k, v] : m) {
        if (!first)
            out += ", ";
        first = false;
        out += repr_str(g.coef_name(k));
        out += ": ";
        out += repr_float(v);
    }
    out += "}";
    return out;
}

// The pair as Python prints it: ({'x': 1.0}, 0.0).
std::string affine_repr(const Affine &a, const SciPyCSCCodeGenerator &g) {
    return "(" + coefs_repr(a.coefs, g) + ", " + repr(a.constant) + ")";
}

// Builds "(" t1 ") + (" t2 ")" nested to the left without copying the text once per term:
// the opening brackets are counted and written once at the end.
class SymbolicSum {
  public:
    bool active() const { return m_active; }
    void start(const std::string &first) {
        m_active = true;
        m_body = first;
    }
    void add(const std::string &term) {
        ++m_opens;
        m_body += kSymbolicSep;
        m_body += term;
        m_body += ")";
    }
    std::string text() const { return std::string(m_opens, '(') + m_body; }

  private:
    bool m_active = false;
    std::size_t m_opens = 0;
    std::string m_body;
};

// Iteration over a domain as Python's for-loop walks it: list and tuple items, dict keys,
// the characters of a text.
std::vector<Value> domain_values(const Value &d) {
    if (d.is_none() || d.is_number())
        throw no_len(d);
    return py_iterate(d);
}

Value make_node(std::initializer_list<std::pair<const char *, Value>> entries) {
    Value d = Value::dict();
    for (const auto &[k, v] : entries)
        d.as_dict().set(Value(k), v);
    return d;
}

} // namespace

// ---- exact integers ----

std::optional<std::int64_t> exact_of(const Affine &a) {
    if (!a.exact || !a.constant.is_number())
        return std::nullopt;
    if (a.constant.is_integral())
        return a.constant == Value(*a.exact) ? a.exact : std::nullopt;
    // The float written for it must still be the one this integer rounds to.
    return static_cast<double>(*a.exact) == a.constant.as_float() ? a.exact : std::nullopt;
}

double rest_of(const Affine &a) {
    if (const std::optional<std::int64_t> e = exact_of(a))
        return integer_rest(*e, static_cast<double>(*e));
    return a.constant.is_float() ? a.rest : 0.0;
}

std::int64_t exact_add(std::int64_t a, std::int64_t b) { return model::exact_int(a, Op::Add, b); }
std::int64_t exact_sub(std::int64_t a, std::int64_t b) { return model::exact_int(a, Op::Sub, b); }
std::int64_t exact_mul(std::int64_t a, std::int64_t b) { return model::exact_int(a, Op::Mul, b); }

// ---- kinds and handler lookup ----

bool has_eval_handler(NodeKind k) {
    switch (k) {
#define X(kind, handler, first_arg) case NodeKind::kind:
#include "matrix_lowering/evaluator_kinds.def"
#undef X
        return true;
    default:
        return false;
    }
}

std::optional<NodeKind> ExpressionEvaluator::_get_handler(const std::string &t) const {
    const NodeKind k = node_kind_of(t);
    if (has_eval_handler(k))
        return k;
    return std::nullopt;
}

Affine ExpressionEvaluator::call_handler(NodeKind k, const Value &expr, const Value &env) {
    switch (k) {
#define X(kind, handler, first_arg)                                                                \
    case NodeKind::kind:                                                                           \
        return handler(expr, env);
#include "matrix_lowering/evaluator_kinds.def"
#undef X
    default:
        break;
    }
    throw PEMRIX_INTERNAL("node kind without an evaluator handler");
}

bool ExpressionEvaluator::symbolic_bool() const {
    return parent->_allow_symbolic_bool.value_or(false);
}

// ---- entry ----

Affine ExpressionEvaluator::eval(const Value &expr, const Value &env_in) {
    DepthGuard guard(m_depth);
    PEMRIX_LOG(parent->log, LOG_DEBUG,
               "[EVAL_ENTRY] type=" + str(expr.get("type")) + ", expr=" + str(expr) +
                   ", env=" + str(env_in));
    Value env = env_in.is_none() ? Value::dict() : env_in;
    if (!env.is_dict())
        throw wrong_type("env", "dict", env);
    if (!expr.is_dict())
        throw parent->_unsupported_type_error("expr", py_class_text(expr));
    const NodeKind kind = node_kind(expr);
    if (kind == NodeKind::Other) {
        Value t_any = expr.get("type");
        if (!t_any.is_str())
            throw parent->_unsupported_type_error("expr", "missing or non-string 'type'");
        return _handle_literal_fallback(kind, expr, env);
    }
    const std::string_view t = wire_name(kind);
    Affine result;
    if (std::optional<Affine> constant =
            model::leaf_kind(kind) ? std::nullopt : ground_constant(expr, env)) {
        result = std::move(*constant);
    } else if (kind == NodeKind::Implies) {
        return eval(_rewrite_implies(expr), env);
    } else if (kind == NodeKind::Constraint) {
        // A relation used as a truth value is evaluated like the comparison it is; answering
        // a constant would drop the variables it constrains.
        result = eval_relation(expr, env);
    } else {
        if (!has_eval_handler(kind))
            return _handle_literal_fallback(kind, expr, env);
        result = call_handler(kind, expr, env);
    }
    PEMRIX_LOG(parent->log, LOG_DEBUG,
               "[EVAL] Handler for type '" + std::string(t) +
                   "' returned: " + affine_repr(result, *parent) + " (type: <class 'tuple'>)");
    PEMRIX_LOG(parent->log, LOG_DEBUG,
               "[EVAL] Handler for type '" + std::string(t) + "' returned tuple: coef=" +
                   coefs_repr(result.coefs, *parent) + ", val=" + str(result.constant) +
                   " (type(val): " + py_class_text(result.constant) + ")");
    switch (result.constant.kind()) {
    case Kind::Bool:
    case Kind::Int:
        // The float the caller sees, and the integer that arithmetic goes on with.
        result.exact = result.constant.is_bool() ? (result.constant.as_bool() ? 1 : 0)
                                                 : result.constant.as_int();
        result.constant = Value(result.constant.to_double());
        return result;
    case Kind::Float:
        result.exact = exact_of(result);
        return result;
    case Kind::Str:
    case Kind::Tuple:
        result.exact.reset();
        return result;
    case Kind::Dict: {
        result.exact.reset();
        if (m_field_access_depth > 0)
            return result;
        std::string msg = std::string(kHandlerPrefix) + std::string(t) +
                          std::string(kHandlerDictValue) + affine_repr(result, *parent) +
                          std::string(kHandlerDictTail);
        PEMRIX_LOG(parent->log, LOG_ERROR,
                   "[EVAL] Handler for type '" + std::string(t) + std::string(kHandlerDictValue) +
                       affine_repr(result, *parent) + std::string(kHandlerDictTail));
        throw SemanticError(msg);
    }
    case Kind::None:
    case Kind::List:
        break;
    }
    PEMRIX_LOG(parent->log, LOG_ERROR,
               "[EVAL] Handler for type '" + std::string(t) + std::string(kHandlerNonTuple) +
                   affine_repr(result, *parent));
    throw SemanticError(std::string(kHandlerPrefix) + std::string(t) +
                        std::string(kHandlerNonTuple) + affine_repr(result, *parent));
}

Value ExpressionEvaluator::_rewrite_implies(const Value &expr) {
    const Value &left = expr.at("left");
    const Value &right = expr.at("right");
    Value inner = make_node({{"type", Value("not")}, {"value", left}});
    return make_node({{"type", Value("or")}, {"left", inner}, {"right", right}});
}

Affine ExpressionEvaluator::_handle_literal_fallback(NodeKind kind, const Value &expr,
                                                     const Value &env) {
    switch (kind) {
    case NodeKind::NumberLiteralIndex:
    case NodeKind::StringLiteral:
        return ground(expr.at("value"));
    // a field inside an index (maxl(q.a, 2) in x[...]) reads like any other field
    case NodeKind::FieldAccessIndex:
        return _eval_field_access(expr, env);
    case NodeKind::BooleanLiteral:
        return _eval_boolean_literal(expr, env);
    case NodeKind::Conditional:
        return _eval_conditional(expr, env);
    case NodeKind::TupleLiteral:
        return _eval_tuple_literal(expr, env);
    // The construct as the model writes it; a node kind no parser writes is named by kind.
    case NodeKind::Funcall:
        if (const model::FunctionRow *f = model::function_of(expr); f && reads_variable(expr, env))
            throw NotSupportedError(model::over_variables_text(*f, expr, kGenerator));
        throw not_supported(construct_text(expr));
    case NodeKind::MinAgg:
    case NodeKind::MaxAgg:
        throw not_supported(construct_text(expr));
    default:
        throw NotSupportedError(std::string(kNotSupportedHead) + shown_text(expr.get("type")) +
                                std::string(kNotSupportedTail));
    }
}

// ---- literals ----

Affine ExpressionEvaluator::_eval_number(const Value &expr, const Value &) {
    return ground(expr.at("value"));
}

Affine ExpressionEvaluator::_eval_boolean_literal(const Value &expr, const Value &) {
    return truth(expr.get("value").truthy());
}

Affine ExpressionEvaluator::_eval_parenthesized_expression(const Value &expr, const Value &env) {
    return eval(expr.at("expression"), env);
}

Affine ExpressionEvaluator::_eval_name_reference_index(const Value &expr, const Value &env) {
    Value name_any = expr.get("name");
    Value name = name_any.is_str() ? name_any : Value(str(name_any));
    const Value *bound = env.as_dict().find(name);
    Value val = bound ? *bound : name;
    if (val.is_number())
        return ground(Value(val.to_double()));
    return ground(Value(str(val)));
}

Value ExpressionEvaluator::_extract_index_value(const Value &idx) {
    if (idx.is_tuple() && idx.items().size() == 2 && idx.items()[0].is_dict())
        return idx.items()[1];
    return idx;
}

// ---- tuple literals ----

Value ExpressionEvaluator::tuple_literal_element(const Value &e, const Value &env) {
    if (!e.is_dict())
        return e;
    DepthGuard guard(m_depth);
    const NodeKind kind = node_kind(e);
    if (kind == NodeKind::TupleLiteral) {
        std::vector<Value> out;
        for (const Value &x : node_list(e.at("elements")))
            out.push_back(tuple_literal_element(x, env));
        return Value::tuple(std::move(out));
    }
    if (kind == NodeKind::BooleanLiteral)
        return Value(e.get("value").truthy());
    Affine r = eval(e, env);
    // A record is data: an element that names a decision variable has no value to put in it.
    if (!r.coefs.empty())
        throw SemanticError(std::string(kTupleElementVariable) + construct_text(e));
    switch (r.constant.kind()) {
    case Kind::Float:
    case Kind::Int:
    case Kind::Bool:
    case Kind::Str:
    case Kind::Tuple:
        return r.constant;
    case Kind::None:
    case Kind::List:
    case Kind::Dict:
        break;
    }
    throw SemanticError(std::string(kTupleElementType) + py_class_text(r.constant));
}

Affine ExpressionEvaluator::_eval_tuple_literal(const Value &expr, const Value &env) {
    std::vector<Value> out;
    for (const Value &e : node_list(expr.at("elements")))
        out.push_back(tuple_literal_element(e, env));
    return ground(Value::tuple(std::move(out)));
}

// ---- choice and negation ----

Affine ExpressionEvaluator::_eval_conditional(const Value &expr, const Value &env) {
    Affine cond = eval(expr.at("condition"), env);
    // Symbolic text (a comparison of variables during the constraint build) is no truth
    // value either: taking it as true would drop the comparison.
    if (!cond.coefs.empty() || cond.symbolic) {
        const Value &condition = expr.at("condition");
        if (!cond.coefs.empty() || reads_variable(condition, env))
            throw NotSupportedError(
                model::condition_over_variables_text(construct_text(condition)));
        throw parent->_unsupported_type_error(
            "conditional", "non-ground condition in " + construct_text(expr) +
                               ". Hint: a condition c ? a : b must be known when the model is "
                               "compiled; state a choice between variables as constraints.");
    }
    if (cond.constant.truthy())
        return eval(expr.at("then"), env);
    return eval(expr.at("else"), env);
}

Affine ExpressionEvaluator::_eval_not(const Value &expr, const Value &env) {
    Affine v = eval(expr.at("value"), env);
    if (!v.coefs.empty() || v.constant.is_str()) {
        if (!symbolic_bool())
            throw SemanticError(std::string(kNonGroundNot));
        return symbolic_text("!(" + ctext(v.constant) + ")");
    }
    return truth(!v.constant.truthy());
}

// ---- sums ----

bool ExpressionEvaluator::_sum_index_constraint_satisfied(const Value &expr, const Value &env2) {
    Value filter = expr.get("index_constraint");
    if (filter.is_none())
        return true;
    // Errors of the filter propagate: letting the term in on an error would add terms the
    // model excludes. Read as in a constraint, a filter over decision variables in the
    // objective or a decision expression is refused below by its text, as it is there.
    Affine r;
    {
        SymbolicBoolScope conditions(*parent);
        r = eval(filter, env2);
    }
    if (!r.coefs.empty() || r.symbolic)
        parent->_refuse_sum_filter(filter, r, env2);
    PEMRIX_LOG(parent->log, LOG_DEBUG,
               "[SCIPY_SUM] index_constraint=" + str(filter) + ", env2=" + str(env2) +
                   ", cond_val=" + str(r.constant));
    return r.constant.truthy();
}

namespace {

// True when some text inside the node names a variable bound in env.
bool mentions_bound_name(const Value &node, const Dict &env, int &depth) {
    switch (node.kind()) {
    case Kind::Str:
        return env.contains(node);
    case Kind::Tuple:
    case Kind::List: {
        DepthGuard guard(depth);
        for (const auto &x : node.items())
            if (mentions_bound_name(x, env, depth))
                return true;
        return false;
    }
    case Kind::Dict: {
        DepthGuard guard(depth);
        bool found = false;
        node.as_dict().for_each([&](const Value &, const Value &x) {
            if (!found && mentions_bound_name(x, env, depth))
                found = true;
        });
        return found;
    }
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
        return false;
    }
    return false;
}

// Whether a range of the iterators reads a loop variable: one of `outer` or an earlier
// iterator of the list (`j in i..n`). Such ranges are evaluated per binding.
bool ranges_read_loops(const Value &iterators, const Dict &outer, int &depth) {
    Dict earlier;
    for (const Value &it : iterators.items()) {
        const Value rng = it.get("range");
        if ((!outer.empty() && mentions_bound_name(rng, outer, depth)) ||
            (!earlier.empty() && mentions_bound_name(rng, earlier, depth)))
            return true;
        earlier.set(it.get("iterator"), Value());
    }
    return false;
}

} // namespace

Affine ExpressionEvaluator::_eval_sum(const Value &expr, const Value &env) {
    const Value &iterators = expr.at("iterators");
    const Dict &outer = env.as_dict();

    Affine total = ground(Value(0.0));
    // Python's sum of the constants, from the int 0: exact while every term is an integer
    Affine num_total = ground(Value(0));
    SymbolicSum text_total;
    auto visit = [&](const Value &env2) {
        if (!_sum_index_constraint_satisfied(expr, env2))
            return;
        // A failing summand fails the sum: counting it as zero would change the model.
        Affine term = eval(expr.at("expression"), env2);
        for (const auto &[col, coef] : term.coefs)
            total.coefs[col] += coef;
        const Value &c = term.constant;
        if (text_total.active() || text_or_tuple(c)) {
            if (!text_total.active())
                text_total.start(repr_float(num_total.constant.to_double()));
            text_total.add(ctext(c));
        } else if (c.is_number()) {
            const Value &before = num_total.constant;
            const double b = before.to_double();
            const double b_rest =
                before.is_int() ? integer_rest(before.as_int(), b) : num_total.rest;
            num_total.constant = fold(Op::Add, num_total, term, expr, expr.at("expression"));
            if (num_total.constant.is_float())
                num_total.rest = added_rest(b, b_rest, c.to_double(), rest_of(term),
                                            num_total.constant.as_float());
        } else {
            // A record held as a mapping has no value to add; skipping it would count
            // the term as zero.
            throw SemanticError(std::string(kSumTermType) + py_class_text(c));
        }
    };

    int walk_depth = 0;
    const Value filter = expr.get("index_constraint");
    if (ranges_read_loops(iterators, outer, walk_depth)) {
        // Ranges that depend on loop variables: domains per binding.
        parent->visit_iterator_combinations(
            iterators, env, [&](const Value &env2, const std::vector<Value> &) { visit(env2); },
            filter);
    } else if (!parent->keyed_plan(iterators, filter).empty()) {
        // Loops that go through the matches of their keys: the domains are listed first, as
        // below, and each value is counted as it is visited.
        parent->_unroll_iterators(iterators);
        parent->visit_iterator_combinations(
            iterators, env, [&](const Value &env2, const std::vector<Value> &) { visit(env2); },
            filter);
    } else {
        auto [loop_vars, loop_ranges] = parent->_unroll_iterators(iterators);
        if (loop_vars.size() != loop_ranges.size())
            throw PEMRIX_INTERNAL("iterator names and domains differ in length");
        std::vector<std::vector<Value>> domains;
        domains.reserve(loop_ranges.size());
        for (const Value &d : loop_ranges)
            domains.push_back(domain_values(d));
        bool any_empty = false;
        std::vector<std::uint64_t> sizes;
        for (const auto &d : domains) {
            any_empty = any_empty || d.empty();
            sizes.push_back(d.size());
        }
        // Every value each loop takes, known before the first: charged at once.
        limits::charge(limits::nested_steps(sizes));
        std::vector<std::size_t> pos(domains.size(), 0);
        bool done = any_empty;
        while (!done) {
            Value env2(outer.copy());
            for (std::size_t i = 0; i < domains.size(); ++i)
                env2.as_dict().set(loop_vars[i], domains[i][pos[i]]);
            visit(env2);
            // Odometer over the product: the last iterator varies fastest.
            std::size_t i = domains.size();
            for (;;) {
                if (i == 0) {
                    done = true;
                    break;
                }
                --i;
                if (++pos[i] < domains[i].size())
                    break;
                pos[i] = 0;
            }
        }
    }
    if (text_total.active()) {
        total.constant = Value(text_total.text());
        total.symbolic = true;
    } else {
        total.constant = num_total.constant;
        if (total.constant.is_float() && !total.coefs.empty())
            total.rest = num_total.rest;
    }
    return total;
}

// ---- addition and subtraction ----

namespace {

// left (+|-) right, merging the right map into the left one in place: a chain of n
// additions costs O(n), not a copy of the growing map per step.
Affine add_or_sub(Affine l, const Affine &r, bool subtract, const Value &left, const Value &right) {
    for (const auto &[col, coef] : r.coefs) {
        double &slot = l.coefs[col];
        slot = subtract ? slot - coef : slot + coef;
    }
    if (text_or_tuple(l.constant) || text_or_tuple(r.constant)) {
        std::string text =
            "(" + ctext(l.constant) + (subtract ? ") - (" : ") + (") + ctext(r.constant) + ")";
        l.constant = Value(std::move(text));
        l.symbolic = true;
        return l;
    }
    l.symbolic = false;
    const bool numbers = l.constant.is_number() && r.constant.is_number();
    const double lv = numbers ? l.constant.to_double() : 0.0, l_rest = rest_of(l);
    const double rv = numbers ? (subtract ? -1.0 : 1.0) * r.constant.to_double() : 0.0;
    const double r_rest = (subtract ? -1.0 : 1.0) * rest_of(r);
    l.constant = fold(subtract ? Op::Sub : Op::Add, l, r, left, right);
    l.exact.reset();
    l.rest = numbers && l.constant.is_float() && !l.coefs.empty()
                 ? added_rest(lv, l_rest, rv, r_rest, l.constant.as_float())
                 : 0.0;
    return l;
}

} // namespace

Affine ExpressionEvaluator::_handle_binop_add(const Value &left, const Value &right,
                                              const Value &env) {
    Affine l = eval(left, env);
    Affine r = eval(right, env);
    return add_or_sub(std::move(l), r, false, left, right);
}

Affine ExpressionEvaluator::_handle_binop_sub(const Value &left, const Value &right,
                                              const Value &env) {
    Affine l = eval(left, env);
    Affine r = eval(right, env);
    return add_or_sub(std::move(l), r, true, left, right);
}

// ---- products, division, negation ----

namespace {

// The division as the model writes it, in the words the gurobipy script gives the same
// fault: where the dividend has columns the divisor's value follows, as the data the script
// divides by (the integer an int parameter holds, not the float it is kept as here).
[[noreturn]] void throw_division_by_zero(const Value &left, const Value &right, const Affine &l,
                                         const Affine &r) {
    const Value division = make_node({{"type", Value("binop")},
                                      {"op", model::op_value(Op::Div)},
                                      {"left", left},
                                      {"right", right}});
    if (l.coefs.empty())
        throw SemanticError(model::division_by_zero_text(division));
    const std::optional<std::int64_t> whole = exact_of(r);
    const Value divisor = whole ? Value(*whole) : r.constant;
    throw SemanticError(model::division_by_zero_text(division, &divisor));
}

} // namespace

Affine ExpressionEvaluator::_handle_binop_mul(const Value &left, const Value &right,
                                              const Value &env) {
    Affine l = eval(left, env);
    Affine r = eval(right, env);
    if (!l.coefs.empty() && !r.coefs.empty())
        throw nonlinear_term("variable * variable",
                             construct_text(left) + " * " + construct_text(right));
    if (text_or_tuple(l.constant) || text_or_tuple(r.constant)) {
        // The symbolic product drops both maps, so it is only sound without columns.
        if (!l.coefs.empty() || !r.coefs.empty())
            throw parent->_unsupported_type_error("nonlinear term", "variable * non-numeric value");
        return symbolic_text("(" + ctext(l.constant) + ") * (" + ctext(r.constant) + ")");
    }
    // The product of the constants as the script computes it: exact between integers.
    auto product = [&]() { return fold(Op::Mul, l, r, left, right); };
    // the side with the columns, if either has any, scaled by the other's constant
    const bool left_columns = !l.coefs.empty();
    Affine &scaled = left_columns ? l : r;
    const Affine &by = left_columns ? r : l;
    const double k = by.constant.to_double();
    const bool numbers = scaled.constant.is_number() && by.constant.is_number();
    const double c = numbers ? scaled.constant.to_double() : 0.0;
    const double c_rest = rest_of(scaled), k_rest = rest_of(by);
    for (auto &entry : scaled.coefs)
        entry.second *= k;
    scaled.constant = product();
    scaled.exact.reset();
    scaled.rest = numbers && scaled.constant.is_float() && !scaled.coefs.empty()
                      ? scaled_rest(c, c_rest, k, k_rest, scaled.constant.as_float())
                      : 0.0;
    return std::move(scaled);
}

Affine ExpressionEvaluator::_handle_binop_div(const Value &left, const Value &right,
                                              const Value &env) {
    Affine l = eval(left, env);
    Affine r = eval(right, env);
    // A divisor with columns is refused before anything else: the symbolic form would drop
    // them.
    if (!r.coefs.empty())
        throw division_by_variable(construct_text(left) + " / " + construct_text(right));
    if (text_or_tuple(r.constant)) {
        if (!l.coefs.empty())
            throw parent->_unsupported_type_error("division", "non-numeric divisor in " +
                                                                  construct_text(right));
        return symbolic_text("(" + ctext(l.constant) + ") / (" + ctext(r.constant) + ")");
    }
    if (text_or_tuple(l.constant) && l.coefs.empty())
        return symbolic_text("(" + ctext(l.constant) + ") / (" + ctext(r.constant) + ")");
    if (!r.constant.is_number())
        throw parent->_unsupported_type_error("division",
                                              "non-numeric divisor in " + construct_text(right));
    // Only a zero divisor has no quotient: a tiny one (y / 1e-13) scales by its inverse.
    double rc = r.constant.to_double();
    if (rc == 0.0)
        throw_division_by_zero(left, right, l, r);
    double inv = 1.0 / rc;
    for (auto &entry : l.coefs)
        entry.second *= inv;
    if (text_or_tuple(l.constant)) {
        // Columns next to a symbolic constant: the columns are scaled, the constant spelled.
        l.constant = Value("(" + ctext(l.constant) + ") / (" + ctext(r.constant) + ")");
        l.symbolic = true;
        return l;
    }
    if (l.coefs.empty())
        // a quotient of constants is the script's own, not a product with the inverse
        return ground(fold(Op::Div, l, r, left, right));
    const double lc = l.constant.to_double(), l_rest = rest_of(l);
    l.constant = Value(lc * inv);
    l.exact.reset();
    l.rest = scaled_rest(lc, l_rest, inv, 0.0, lc * inv);
    return l;
}

Affine ExpressionEvaluator::_eval_uminus(const Value &expr, const Value &env) {
    Affine v = eval(expr.at("value"), env);
    for (auto &entry : v.coefs)
        entry.second = -entry.second;
    if (text_or_tuple(v.constant)) {
        v.constant = Value("-(" + ctext(v.constant) + ")");
        v.symbolic = true;
        return v;
    }
    const double v_rest = rest_of(v);
    v.constant = folded(model::negate(Value(), data_value(v)), Value(0), expr.at("value"));
    v.exact.reset();
    v.rest = v.constant.is_float() && !v.coefs.empty() ? -v_rest : 0.0;
    return v;
}

// ---- binary operator dispatch, equality and comparisons ----

namespace {

// A boolean operand by its node alone: a boolean literal or a comparison binop.
bool is_bool_expr(const Value &e) {
    const NodeKind k = node_kind(e);
    if (k == NodeKind::BooleanLiteral)
        return true;
    return k == NodeKind::Binop && e.get("sem_type") == Value("boolean");
}

// Two data values that `<` and its kin may order: numbers, texts, or tuples (whose fields may
// still refuse an order).
bool ordered_pair(const Value &l, const Value &r) {
    return (l.is_number() && r.is_number()) || (l.is_str() && r.is_str()) ||
           (l.is_tuple() && r.is_tuple());
}

std::string relation_text(const Value &l, Rel rel, const Value &r) {
    return "(" + ctext(l) + ") " + std::string(rel_text(rel)) + " (" + ctext(r) + ")";
}

} // namespace

Affine ExpressionEvaluator::_eval_binop(const Value &expr, const Value &env) {
    const Value &left = expr.at("left");
    const Value &right = expr.at("right");
    const Value &op_v = expr.at("op");
    switch (op_of(expr)) {
    case Op::Eq:
        return eval_equality(left, right, env);
    case Op::Ne:
        if (is_bool_expr(left) && is_bool_expr(right))
            return eval_bool_disequality(left, right, env);
        return eval_comparison(left, right, Rel::Ne, env);
    case Op::Le:
    case Op::Ge:
    case Op::Lt:
    case Op::Gt:
        return eval_comparison(left, right, *relation_of(expr), env);
    case Op::Add:
        return _handle_binop_add(left, right, env);
    case Op::Sub:
        return _handle_binop_sub(left, right, env);
    case Op::Mul:
        return _handle_binop_mul(left, right, env);
    case Op::Div:
        return _handle_binop_div(left, right, env);
    case Op::Other:
        break;
    }
    throw parent->_unsupported_operator_error("binop", op_v.is_str() ? op_v.as_str() : str(op_v));
}

// Exclusive or of two truth values, decided when both are known. Otherwise it is symbolic
// during the constraint build (the dispatcher encodes disequalities itself) and an error
// elsewhere; registering a binary column here without rows tying it to the operands would
// leave the disequality unenforced.
Affine ExpressionEvaluator::eval_bool_disequality(const Value &left, const Value &right,
                                                  const Value &env) {
    Affine l = eval(left, env);
    Affine r = eval(right, env);
    bool known = l.coefs.empty() && r.coefs.empty() && !l.constant.is_str() && !r.constant.is_str();
    if (known)
        return truth(l.constant.truthy() != r.constant.truthy());
    if (!symbolic_bool())
        throw SemanticError(std::string(kNonGroundCmp));
    return symbolic_text(relation_text(l.constant, Rel::Ne, r.constant));
}

// An operand of a comparison. A record of a tuple array read whole (`route[n]`) is compared
// by its fields in their declared order, as the record of a set of tuples is.
Affine ExpressionEvaluator::eval_compared(const Value &operand, const Value &env) {
    if (!is_node(operand, NodeKind::IndexedName))
        return eval(operand, env);
    Affine r;
    {
        CounterGuard record_allowed(m_field_access_depth);
        r = eval(operand, env);
    }
    if (r.constant.is_dict()) {
        std::vector<Value> fields;
        r.constant.as_dict().for_each([&](const Value &, const Value &v) { fields.push_back(v); });
        r.constant = Value::tuple(std::move(fields));
    }
    return r;
}

Affine ExpressionEvaluator::eval_equality(const Value &left, const Value &right, const Value &env) {
    Affine l = eval_compared(left, env);
    Affine r = eval_compared(right, env);
    // A loop variable compares by its bound value itself (a record stays a record).
    auto bound_value = [&env](const Value &node, const Affine &a) {
        if (is_node(node, NodeKind::Name))
            if (const Value key = node.get("value"); key.is_str())
                if (const Value *b = env.as_dict().find(key))
                    return *b;
        return a.constant;
    };
    Value lv = bound_value(left, l);
    Value rv = bound_value(right, r);
    // Data texts (set elements, string literals) compare by value in every phase; only
    // columns and symbolic text make the equality undecidable here.
    bool decided = l.coefs.empty() && r.coefs.empty() && !l.symbolic && !r.symbolic;
    if (!decided) {
        if (!symbolic_bool())
            throw SemanticError(std::string(kNonGroundEq));
        return symbolic_text(relation_text(lv, Rel::Eq, rv));
    }
    // numbers by value (2 equals 2.0, integers exactly), texts by their characters, tuples
    // field by field
    const Value a = lv.is_float() ? data_value(l) : lv, b = rv.is_float() ? data_value(r) : rv;
    return ground(folded(model::operate(Value(), Op::Eq, a, b), left, right));
}

Affine ExpressionEvaluator::_handle_binop_cmp(const Value &left, const Value &right,
                                              const std::string &op, const Value &env) {
    const std::optional<Rel> rel = model::rel_of(model::op_of_text(op));
    if (!rel || *rel == Rel::Eq)
        throw parent->_unsupported_operator_error("comparison", op);
    return eval_comparison(left, right, *rel, env);
}

Affine ExpressionEvaluator::eval_comparison(const Value &left, const Value &right, Rel rel,
                                            const Value &env) {
    Affine l = eval_compared(left, env);
    Affine r = eval_compared(right, env);
    const Value &lc = l.constant;
    const Value &rc = r.constant;
    // Data values without columns are decided here in every phase, as the gurobipy script
    // decides them in Python: numbers by value (integers exactly), texts by their characters,
    // records field by field where their fields can be ordered.
    if (!l.symbolic && !r.symbolic && l.coefs.empty() && r.coefs.empty() &&
        (rel == Rel::Ne || ordered_pair(lc, rc))) {
        const model::Evaluated v =
            model::operate(Value(), model::op_of(rel), data_value(l), data_value(r));
        // a text field against a number has no order, as in Python
        if (v.fault != model::EvalFault::TypeMismatch)
            return truth(folded(v, left, right).truthy());
    }
    bool non_ground =
        !l.coefs.empty() || !r.coefs.empty() || text_or_tuple(lc) || text_or_tuple(rc);
    if (non_ground) {
        if (!symbolic_bool())
            throw SemanticError(std::string(kNonGroundCmp));
        return symbolic_text(relation_text(lc, rel, rc));
    }
    if (!symbolic_bool())
        throw SemanticError(std::string(kNonNumericCmp));
    return symbolic_text(relation_text(lc, rel, rc));
}

// A "constraint" node used as a truth value: the same comparison as the binop.
Affine ExpressionEvaluator::eval_relation(const Value &expr, const Value &env) {
    const Value &op_v = expr.at("op");
    const Value &left = expr.at("left");
    const Value &right = expr.at("right");
    const std::optional<Rel> rel = relation_of(expr);
    if (rel == Rel::Eq)
        return eval_equality(left, right, env);
    if (rel)
        return eval_comparison(left, right, *rel, env);
    throw parent->_unsupported_operator_error("constraint",
                                              op_v.is_str() ? op_v.as_str() : str(op_v));
}

// ---- logic ----

Affine ExpressionEvaluator::eval_logic(const Value &expr, const Value &env, bool is_and) {
    Affine l = eval(expr.at("left"), env);
    // Python's short cut, as the gurobipy script and the middle end take it: a known left
    // side that settles the result leaves the right side unread (i != 2 && 6 / (i - 2) > 0).
    if (l.coefs.empty() && !l.constant.is_str() && l.constant.truthy() != is_and)
        return truth(!is_and);
    Affine r = eval(expr.at("right"), env);
    bool ground_op =
        l.coefs.empty() && r.coefs.empty() && !l.constant.is_str() && !r.constant.is_str();
    if (ground_op) {
        bool a = l.constant.truthy(), b = r.constant.truthy();
        return truth(is_and ? (a && b) : (a || b));
    }
    if (!symbolic_bool())
        throw SemanticError(std::string(is_and ? kNonGroundAnd : kNonGroundOr));
    return symbolic_text("(" + ctext(l.constant) + (is_and ? ") && (" : ") || (") +
                         ctext(r.constant) + ")");
}

Affine ExpressionEvaluator::_eval_and(const Value &expr, const Value &env) {
    return eval_logic(expr, env, true);
}

Affine ExpressionEvaluator::_eval_or(const Value &expr, const Value &env) {
    return eval_logic(expr, env, false);
}

// ---- list minimum and maximum ----

// minl and maxl compute values of the data: an argument over decision variables is refused
// (the script compares numbers, not rows); the value of the rest is the middle end's.
Affine ExpressionEvaluator::eval_list_extreme(const Value &expr, const Value &env, bool is_min) {
    const Value args = expr.get("args");
    if (args.is_list() || args.is_tuple())
        for (const Value &a : args.items())
            if (reads_variable(a, env))
                throw SemanticError(model::over_variables_text(
                    model::kFunctions[static_cast<std::size_t>(is_min ? model::Function::Minl
                                                                      : model::Function::Maxl)],
                    expr, kGenerator));
    if (std::optional<Affine> v = ground_constant(expr, env))
        return std::move(*v);
    const std::string fn = is_min ? "minl()" : "maxl()";
    if (!args.is_list() || args.items().empty())
        throw SemanticError(fn + " requires at least one argument");
    // Arguments the middle end leaves to their handlers (a form of data it does not read):
    // read there, and compared as the script compares them.
    const ItemSpan nodes = args.items();
    std::vector<Value> vals;
    for (const Value &a : nodes) {
        Affine r = eval(a, env);
        if (r.symbolic || !r.constant.is_number())
            throw SemanticError("Unsupported argument type in " + fn + ": " +
                                py_class_text(r.constant));
        vals.push_back(data_value(r));
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < vals.size(); ++i)
        if (folded(model::goes_before(expr, is_min, vals[i], vals[best]), nodes[i], nodes[best])
                .truthy())
            best = i;
    return ground(vals[best]);
}

Affine ExpressionEvaluator::_eval_minl(const Value &expr, const Value &env) {
    return eval_list_extreme(expr, env, true);
}

Affine ExpressionEvaluator::_eval_maxl(const Value &expr, const Value &env) {
    return eval_list_extreme(expr, env, false);
}

} // namespace pemrix::matrix
