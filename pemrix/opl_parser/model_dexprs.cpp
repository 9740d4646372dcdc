// Decision expressions expanded into their bodies at each use, with the index names replaced
// by the arguments; and the constant values of expressions that the model alone decides.
#include <cmath>
#include <string>

#include "_shared/text.hpp"
#include "model_parser.hpp"

namespace pemrix::opl::model_parse {

// ---- decision expressions ----

// One over the data alone (a parameter computed from the data is one) keeps its name on the
// brackets: a range bound reads it as the value it is, as it reads a parameter's data.
ExprPtr ModelParser::expand_dexpr(const std::string &name, const Symbol &s,
                                  const std::vector<ExprPtr> &args, int line) {
    m_expanded = add_sat(m_expanded, s.body->size);
    if (m_expanded > kMaxExpandedNodes)
        unsupported("model size: the uses of decision expressions expand to more than " +
                        repr_int(static_cast<std::int64_t>(kMaxExpandedNodes)) + " nodes",
                    line);
    ExprPtr body = s.body;
    if (!args.empty()) {
        std::unordered_map<std::string, ExprPtr> env;
        std::unordered_set<std::string> free;
        for (std::size_t i = 0; i < args.size(); ++i) {
            env[s.params[i].var] = args[i];
            collect_loop_names(args[i], free);
        }
        int depth = 0;
        body = substitute(body, env, free, depth);
    }
    auto e = make(ExprKind::Paren, line);
    e->vtype = s.vtype;
    if (!mentions_dvar(s.body))
        e->text = name;
    e->kids = {body};
    return fin(e);
}

// The body's names were resolved where it was declared, but the back ends look a plain
// name up among the loop variables first: a loop variable around the use that is named
// like a parameter, variable or data name of the body would take its place (c[i] with
// the parameter i read as c[1], c[2] inside sum(i in 1..2) d[i]). Refused instead.
void ModelParser::check_dexpr_names_visible(const std::string &name, const Symbol &s,
                                            int line) const {
    if (m_loops.empty())
        return;
    std::unordered_set<std::string> used;
    collect_declared_names(s.body, used);
    for (const auto &lv : m_loops) {
        // A name of a tuple pattern is a field of its tuple variable, never bound itself.
        if (lv.alias || !used.count(lv.name))
            continue;
        throw SemanticError(std::string(kLoopVarHidesName) + quoted_text(lv.name) +
                                " hides the name " + quoted_text(lv.name) +
                                " that the decision expression " + quoted_text(name) + " uses",
                            line);
    }
}

// Names of the tree that are no loop variables: parameters, variables, data.
void ModelParser::collect_declared_names(const ExprPtr &e, std::unordered_set<std::string> &out) {
    if ((e->kind == ExprKind::Name || e->kind == ExprKind::IndexedName) && e->role != Role::LoopVar)
        out.insert(e->text);
    for (const auto &k : e->kids)
        collect_declared_names(k, out);
    if (e->filter)
        collect_declared_names(e->filter, out);
    for (const auto &it : e->iters) {
        if (it.start)
            collect_declared_names(it.start, out);
        if (it.end)
            collect_declared_names(it.end, out);
    }
}

// Every name an argument mentions: an inner loop variable of the body with one of these
// names would capture it.
void ModelParser::collect_loop_names(const ExprPtr &e, std::unordered_set<std::string> &out) {
    if (e->kind == ExprKind::Name || e->kind == ExprKind::IndexedName)
        out.insert(e->text);
    for (const auto &k : e->kids)
        collect_loop_names(k, out);
    if (e->filter)
        collect_loop_names(e->filter, out);
    for (const auto &it : e->iters) {
        out.insert(it.var);
        if (it.start)
            collect_loop_names(it.start, out);
        if (it.end)
            collect_loop_names(it.end, out);
    }
}

// The body with each index name replaced by its argument. An inner loop variable that
// an argument also names is renamed first, so the argument keeps its meaning.
ExprPtr ModelParser::substitute(const ExprPtr &e, std::unordered_map<std::string, ExprPtr> env,
                                const std::unordered_set<std::string> &free, int &depth) {
    DepthGuard guard(depth);
    if (env.empty())
        return e;
    if (e->kind == ExprKind::Name && e->role == Role::LoopVar) {
        auto it = env.find(e->text);
        return it == env.end() ? e : it->second;
    }
    auto out = std::make_shared<Expr>(*e);
    bool changed = false;
    if (!e->iters.empty()) {
        for (auto &it : out->iters) {
            if (it.start) {
                it.start = substitute(it.start, env, free, depth);
                it.end = substitute(it.end, env, free, depth);
            }
            if (free.count(it.var)) {
                std::string fresh;
                for (int n = 1;; ++n) {
                    fresh = it.var + "__" + repr_int(n);
                    if (!free.count(fresh) && !find_sym(fresh) && !env.count(fresh))
                        break;
                }
                auto ref = make(ExprKind::Name, e->line);
                ref->text = fresh;
                ref->role = Role::LoopVar;
                ref->vtype = it.vtype;
                env[it.var] = fin(ref);
                it.var = fresh;
            } else {
                env.erase(it.var);
            }
        }
        changed = true;
    }
    for (auto &k : out->kids) {
        ExprPtr n = substitute(k, env, free, depth);
        if (n != k)
            changed = true;
        k = n;
    }
    if (out->filter) {
        ExprPtr n = substitute(out->filter, env, free, depth);
        if (n != out->filter)
            changed = true;
        out->filter = n;
    }
    if (!changed)
        return e;
    return fin(out);
}

// ---- constant values ----

// A float result of finite operands that overflowed to infinity is refused, as the
// literal 1e999 is: the model says infinity when it means it.
// The parser decides which expressions are constants of the tree (a parameter whose value is
// known now is a value there, one that needs the data stands for its expression); what a
// constant's value is, the middle end's evaluator answers, as it answers every other reader
// of a value. Its faults are worded here, at the line of the operation that meets them. A
// float operation that overflows is an error here, as a number too large in the text is,
// rather than the infinity the script would compute.
ModelParser::Constant ModelParser::constant_form(const ExprPtr &e, Value &names) const {
    switch (e->kind) {
    case ExprKind::Number:
        return Constant::Number;
    case ExprKind::StringLiteral:
    case ExprKind::BooleanLiteral:
        return Constant::Other;
    case ExprKind::Name: {
        if (e->role != Role::Param)
            return Constant::None;
        const Symbol *s = find_sym(e->text);
        if (!s || !s->constant)
            return Constant::None;
        names.as_dict().set(Value(e->text), *s->constant);
        return s->constant->is_int() || s->constant->is_float() ? Constant::Number
                                                                : Constant::Other;
    }
    case ExprKind::Paren:
        return constant_form(e->kids[0], names);
    case ExprKind::Uminus:
        return constant_form(e->kids[0], names) == Constant::Number ? Constant::Number
                                                                    : Constant::None;
    case ExprKind::Binop:
        if (is_comparison_op(e->text))
            return Constant::None;
        return constant_form(e->kids[0], names) == Constant::Number &&
                       constant_form(e->kids[1], names) == Constant::Number
                   ? Constant::Number
                   : Constant::None;
    case ExprKind::TupleLiteral:
        for (const auto &k : e->kids)
            if (constant_form(k, names) == Constant::None)
                return Constant::None;
        return Constant::Other;
    case ExprKind::IndexedName:
    case ExprKind::Conditional:
    case ExprKind::FieldAccess:
    case ExprKind::Minl:
    case ExprKind::Maxl:
    case ExprKind::Funcall:
    case ExprKind::Sum:
    case ExprKind::MinAgg:
    case ExprKind::MaxAgg:
    case ExprKind::Not:
    case ExprKind::And:
    case ExprKind::Or:
    case ExprKind::Implies:
        break;
    }
    return Constant::None;
}

model::Evaluated ModelParser::evaluate_constant(const ExprPtr &e, const Value &names,
                                                model::EvalRules rules) const {
    int depth = 0;
    model::Ground g(m_no_declarations, names, depth, rules);
    return model::evaluate(emit_expr(e), g);
}

const Expr &ModelParser::fault_site(const ExprPtr &e, const Value &names, model::EvalFault fault,
                                    model::EvalRules rules) const {
    // left operand first, as the evaluator meets them
    for (const ExprPtr &k : e->kids)
        if (evaluate_constant(k, names, rules).fault == fault)
            return fault_site(k, names, fault, rules);
    return *e;
}

namespace {

bool finite(const Value &v) { return !v.is_float() || std::isfinite(v.as_float()); }

} // namespace

ExprPtr ModelParser::overflow_site(const ExprPtr &e, const Value &names) const {
    for (const ExprPtr &k : e->kids)
        if (ExprPtr inner = overflow_site(k, names))
            return inner;
    if (e->kind != ExprKind::Binop || !finite(evaluate_constant(e->kids[0], names).value) ||
        !finite(evaluate_constant(e->kids[1], names).value))
        return nullptr;
    const Value r = evaluate_constant(e, names).value;
    return r.is_float() && std::isinf(r.as_float()) ? e : nullptr;
}

void ModelParser::constant_names(const ExprPtr &e, Value &names) const {
    if (e->role == Role::Param && e->kind == ExprKind::Name)
        if (const Symbol *s = find_sym(e->text); s && s->constant)
            names.as_dict().set(Value(e->text), *s->constant);
    for (const ExprPtr &k : e->kids)
        constant_names(k, names);
    for (const Iterator &it : e->iters)
        for (const ExprPtr &end : {it.start, it.end})
            if (end)
                constant_names(end, names);
    if (e->filter)
        constant_names(e->filter, names);
}

std::optional<Value> ModelParser::const_eval(const ExprPtr &e) const {
    // the forms that need no evaluation
    switch (e->kind) {
    case ExprKind::Number:
    case ExprKind::StringLiteral:
    case ExprKind::BooleanLiteral:
        return e->value;
    default:
        break;
    }
    Value names = Value::dict();
    if (constant_form(e, names) == Constant::None)
        return std::nullopt;
    if (e->kind == ExprKind::Name)
        return *find_sym(e->text)->constant;
    model::Evaluated v = evaluate_constant(e, names);
    switch (v.fault) {
    case model::EvalFault::None:
        break;
    case model::EvalFault::DivisionByZero:
        throw SemanticError(std::string(kDivisionByZero), fault_site(e, names, v.fault).line);
    case model::EvalFault::Overflow: {
        SemanticError err = notes::integer_overflow(model::whole_number(v.left).value_or(0), v.op,
                                                    model::whole_number(v.right).value_or(0));
        err.lineno = fault_site(e, names, v.fault).line;
        throw err;
    }
    // numbers and records of constants, and the types were checked as they were read
    case model::EvalFault::NoValue:
    case model::EvalFault::Undeclared:
    case model::EvalFault::NotGround:
    case model::EvalFault::Unsupported:
    case model::EvalFault::TypeMismatch:
    case model::EvalFault::NotInteger:
    case model::EvalFault::OutOfDomain:
    case model::EvalFault::FunctionDomain:
        throw PEMRIX_INTERNAL("a fault that a constant of the model cannot meet");
    }
    if (v.value.is_float() && !std::isfinite(v.value.as_float()))
        if (ExprPtr at = overflow_site(e, names))
            throw SemanticError(std::string(kFloatTooLarge1) + construct_text(emit_expr(at)) +
                                    std::string(kFloatTooLarge2),
                                at->line);
    return v.value;
}

} // namespace pemrix::opl::model_parse
