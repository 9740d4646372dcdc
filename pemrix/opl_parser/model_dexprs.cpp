// Decision expressions expanded into their bodies at each use, with the index names replaced
// by the arguments; and the constant values of expressions that the model alone decides.
#include <cmath>
#include <string>

#include "_shared/text.hpp"
#include "model_parser.hpp"

namespace pemrix::opl::model_parse {

// ---- decision expressions ----

ExprPtr ModelParser::expand_dexpr(const Symbol &s, const std::vector<ExprPtr> &args, int line) {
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
Value ModelParser::finite_result(double r, const Value &a, const Value &b, const ExprPtr &e) {
    if (std::isinf(r) && std::isfinite(a.to_double()) && std::isfinite(b.to_double()))
        throw SemanticError(std::string(kFloatTooLarge1) + construct_text(emit_expr(e)) +
                                std::string(kFloatTooLarge2),
                            e->line);
    return Value(r);
}

std::optional<Value> ModelParser::const_eval(const ExprPtr &e) const {
    switch (e->kind) {
    case ExprKind::Number:
    case ExprKind::StringLiteral:
    case ExprKind::BooleanLiteral:
        return e->value;
    case ExprKind::Name: {
        if (e->role != Role::Param)
            return std::nullopt;
        const Symbol *s = find_sym(e->text);
        if (!s || !s->constant)
            return std::nullopt;
        return s->constant;
    }
    case ExprKind::Paren:
        return const_eval(e->kids[0]);
    case ExprKind::Uminus: {
        auto v = const_eval(e->kids[0]);
        if (!v)
            return std::nullopt;
        if (v->is_int() && v->as_int() != std::numeric_limits<std::int64_t>::min())
            return Value(-v->as_int());
        if (v->is_float())
            return Value(-v->as_float());
        return std::nullopt;
    }
    case ExprKind::Binop: {
        if (is_comparison_op(e->text))
            return std::nullopt;
        auto a = const_eval(e->kids[0]);
        auto b = const_eval(e->kids[1]);
        if (!a || !b || !(a->is_int() || a->is_float()) || !(b->is_int() || b->is_float()))
            return std::nullopt;
        const std::string &op = e->text;
        if (op == "/") {
            if (b->to_double() == 0.0)
                throw SemanticError(std::string(kDivisionByZero), e->line);
            return finite_result(a->to_double() / b->to_double(), *a, *b, e);
        }
        if (a->is_int() && b->is_int()) {
            // integers fold exactly, and never silently into a float
            std::int64_t r = 0;
            bool ovf = op == "+"   ? __builtin_add_overflow(a->as_int(), b->as_int(), &r)
                       : op == "-" ? __builtin_sub_overflow(a->as_int(), b->as_int(), &r)
                                   : __builtin_mul_overflow(a->as_int(), b->as_int(), &r);
            if (ovf) {
                SemanticError err = notes::integer_overflow(a->as_int(), op, b->as_int());
                err.lineno = e->line;
                throw err;
            }
            return Value(r);
        }
        double x = a->to_double(), y = b->to_double();
        return finite_result(op == "+" ? x + y : op == "-" ? x - y : x * y, *a, *b, e);
    }
    case ExprKind::TupleLiteral: {
        std::vector<Value> items;
        for (const auto &k : e->kids) {
            auto v = const_eval(k);
            if (!v)
                return std::nullopt;
            items.push_back(*v);
        }
        return Value::tuple(std::move(items));
    }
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
    return std::nullopt;
}

} // namespace pemrix::opl::model_parse
