// Expressions, by precedence from the conditional down to names and literals, with their
// types checked as they are read; a name's use is resolved to what it stands for here.
#include <string>

#include "_shared/text.hpp"
#include "model_parser.hpp"

namespace pemrix::opl::model_parse {

namespace {

// The names a hint gives the indices of a declaration it writes out: i, j, k, l, m, then
// i6, i7, ...; their index sets I, J, K, L, M, I6, ...
std::string index_placeholder(std::size_t k) {
    constexpr std::string_view kLetters = "ijklm";
    if (k < kLetters.size())
        return std::string(1, kLetters[k]);
    return "i" + repr_int(static_cast<std::int64_t>(k + 1));
}

std::string index_set_placeholder(std::size_t k) {
    std::string out = index_placeholder(k);
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

} // namespace

ExprPtr ModelParser::binary(ExprKind k, std::string op, ExprPtr l, ExprPtr r, int line) {
    auto e = make(k, line);
    e->text = std::move(op);
    e->kids = {std::move(l), std::move(r)};
    switch (k) {
    case ExprKind::Binop:
        if (is_comparison_op(e->text)) {
            check_comparable(*e->kids[0], *e->kids[1], e->text, line);
            e->vtype = std::string(kBoolean);
        } else {
            e->vtype = arith_type(*e->kids[0], *e->kids[1], e->text, line);
        }
        break;
    case ExprKind::And:
    case ExprKind::Or:
    case ExprKind::Implies:
        for (auto &x : e->kids)
            x = as_condition(x);
        e->vtype = std::string(kBoolean);
        break;
    case ExprKind::Number:
    case ExprKind::Name:
    case ExprKind::IndexedName:
    case ExprKind::Uminus:
    case ExprKind::Paren:
    case ExprKind::Conditional:
    case ExprKind::FieldAccess:
    case ExprKind::BooleanLiteral:
    case ExprKind::StringLiteral:
    case ExprKind::TupleLiteral:
    case ExprKind::Minl:
    case ExprKind::Maxl:
    case ExprKind::Funcall:
    case ExprKind::Sum:
    case ExprKind::MinAgg:
    case ExprKind::MaxAgg:
    case ExprKind::Not:
        throw PEMRIX_INTERNAL("not a binary kind");
    }
    return fin(e);
}

std::string ModelParser::describe_type(const std::string &t) { return t.empty() ? "value" : t; }

// The type an operand brings to arithmetic or to a comparison with a number: a record
// literal, which takes its tuple type only from the record it is compared with, is a tuple.
std::string ModelParser::operand_type(const Expr &e) {
    const Expr *x = &e;
    while (x->kind == ExprKind::Paren && !x->kids.empty())
        x = x->kids[0].get();
    return x->kind == ExprKind::TupleLiteral ? "tuple" : e.vtype;
}

std::string ModelParser::arith_type(const Expr &l, const Expr &r, const std::string &op,
                                    int line) const {
    for (const Expr *x : {&l, &r})
        if (const std::string t = operand_type(*x); !t.empty() && !numeric_type(t))
            throw SemanticError(std::string(kTypeMismatchArith) + "operator " + op +
                                    " cannot be applied to a " + describe_type(t),
                                line);
    if (op == "/")
        return std::string(kFloat);
    if (l.vtype.empty() || r.vtype.empty())
        return "";
    if (l.vtype == kFloat || r.vtype == kFloat)
        return std::string(kFloat);
    return std::string(kInt);
}

void ModelParser::check_comparable(const Expr &l, const Expr &r, const std::string &op,
                                   int line) const {
    // <1> <= x: a record against a number
    for (const auto &[a, b] : {std::pair{&l, &r}, std::pair{&r, &l}})
        if (operand_type(*a) == "tuple" && numeric_type(b->vtype))
            throw SemanticError(std::string(kTypeMismatchCmp) + "a " + operand_type(l) + " " + op +
                                    " a " + operand_type(r),
                                line);
    if (l.vtype.empty() || r.vtype.empty())
        return;
    bool ln = numeric_type(l.vtype), rn = numeric_type(r.vtype);
    if (ln && rn)
        return;
    if (l.vtype == r.vtype && (op == "==" || op == "!=" || l.vtype == kString))
        return;
    throw SemanticError(std::string(kTypeMismatchCmp) + "a " + l.vtype + " " + op + " a " + r.vtype,
                        line);
}

void ModelParser::check_logical(const Expr &x) const {
    if (!x.vtype.empty() && x.vtype != kBoolean && !numeric_type(x.vtype))
        throw SemanticError(std::string(kTypeMismatchCmp) + "a " + x.vtype + " is not a condition",
                            x.line);
}

// A continuous value over decision variables holds wherever it is not 0: the back ends would
// each keep it apart from 0 by a tolerance of their own, and answer differently. A comparison
// states the gap; a boolean or an integer variable has one.
void ModelParser::check_condition(const ExprPtr &x) const {
    check_logical(*x);
    if (x->vtype == kFloat && mentions_dvar(x)) {
        const std::string shown = construct_text(emit_expr(x));
        throw SemanticError(std::string(kContinuousCondition1) + shown +
                                std::string(kContinuousCondition2) + shown +
                                std::string(kContinuousCondition3) + shown +
                                std::string(kContinuousCondition4),
                            x->line);
    }
}

// No product or quotient of two values over decision variables (x * y): a product stays what
// each back end makes of it.
bool ModelParser::linear_in_dvars(const Expr &e) {
    if (e.kind == ExprKind::Binop && (e.text == "*" || e.text == "/") && e.kids.size() == 2 &&
        mentions_dvar(e.kids[1]) && (e.text == "/" || mentions_dvar(e.kids[0])))
        return false;
    for (const auto &k : e.kids)
        if (!linear_in_dvars(*k))
            return false;
    return true;
}

// A whole value over decision variables holds where it is not 0. A variable alone (k => ...)
// each back end reads as such; arithmetic of them (a + b => ..., !(2 * k)) neither does, so
// it is written here as the comparison with 0, which both state exactly over integers.
ExprPtr ModelParser::as_condition(ExprPtr x) {
    check_condition(x);
    const Expr *inner = x.get();
    while (inner->kind == ExprKind::Paren && !inner->kids.empty())
        inner = inner->kids[0].get();
    const bool arithmetic = (inner->kind == ExprKind::Binop && !is_comparison_op(inner->text)) ||
                            inner->kind == ExprKind::Uminus || inner->kind == ExprKind::Sum;
    if (!arithmetic || (x->vtype != kInt && x->vtype != kBoolean) || !mentions_dvar(x) ||
        !linear_in_dvars(*x))
        return x;
    auto zero = make(ExprKind::Number, x->line);
    zero->value = Value(std::int64_t{0});
    zero->vtype = std::string(kInt);
    if (x->kind != ExprKind::Paren)
        return binary(ExprKind::Binop, "!=", x, fin(zero), x->line);
    // inside the brackets the model wrote, so that a message shows !(a + b != 0)
    auto e = make(ExprKind::Paren, x->line);
    e->kids = {binary(ExprKind::Binop, "!=", x->kids[0], fin(zero), x->line)};
    e->vtype = e->kids[0]->vtype;
    return fin(e);
}

// c ? a : b
ExprPtr ModelParser::parse_conditional() {
    ExprPtr c = parse_implies();
    if (!cur().is_punct("?"))
        return c;
    int line = take().line;
    NestLevel nest(m_depth, line);
    check_logical(*c);
    ExprPtr a = parse_expr();
    expect(":");
    ExprPtr b = parse_expr();
    auto e = make(ExprKind::Conditional, line);
    e->vtype = a->vtype == b->vtype                                 ? a->vtype
               : (numeric_type(a->vtype) && numeric_type(b->vtype)) ? std::string(kFloat)
                                                                    : "";
    if (a->vtype == kBoolean && b->vtype == kBoolean)
        e->vtype = std::string(kBoolean);
    e->kids = {c, a, b};
    return fin(e);
}

// a => b (right-associative, below ||)
ExprPtr ModelParser::parse_implies() {
    ExprPtr l = parse_or();
    if (!cur().is_punct("=>"))
        return l;
    int line = take().line;
    NestLevel nest(m_depth, line);
    ExprPtr r = parse_implies();
    return binary(ExprKind::Implies, "", l, r, line);
}

ExprPtr ModelParser::parse_or() {
    ExprPtr l = parse_and();
    while (cur().is_punct("||")) {
        int line = take().line;
        l = binary(ExprKind::Or, "", l, parse_and(), line);
    }
    return l;
}

ExprPtr ModelParser::parse_and() {
    ExprPtr l = parse_cmp();
    while (cur().is_punct("&&")) {
        int line = take().line;
        l = binary(ExprKind::And, "", l, parse_cmp(), line);
    }
    return l;
}

// a < b, and chains a <= b <= c read as (a <= b) && (b <= c).
ExprPtr ModelParser::parse_cmp() {
    ExprPtr l = parse_add();
    // i in S, i not in S: a test of membership
    if (cur().is_ident("in") || (cur().is_ident("not") && peek(1).is_ident("in")))
        refuse_construct("in", "a membership test 'e in S' in an expression",
                         "Hint: iterate over the set itself (forall(i in S) ...), or give "
                         "a 0/1 parameter (int isIn[I] = ...;) and test isIn[i] == 1.",
                         cur().line);
    ExprPtr last; // right operand of the previous comparison of a chain
    for (;;) {
        const Token &t = cur();
        if (t.kind != Tok::Punct || !is_comparison_op(t.text))
            return l;
        std::string op(take().text);
        ExprPtr r = parse_add();
        if (!last) {
            l = binary(ExprKind::Binop, op, l, r, t.line);
        } else {
            ExprPtr link = binary(ExprKind::Binop, op, last, r, t.line);
            auto both = make(ExprKind::And, t.line);
            both->kids = {l, link};
            both->vtype = std::string(kBoolean);
            both->chain = true;
            l = fin(both);
        }
        last = r;
    }
}

ExprPtr ModelParser::parse_add() {
    ExprPtr l = parse_mul();
    while (cur().is_punct("+") || cur().is_punct("-")) {
        const Token &t = take();
        l = binary(ExprKind::Binop, std::string(t.text), l, parse_mul(), t.line);
    }
    return l;
}

ExprPtr ModelParser::parse_mul() {
    ExprPtr l = parse_unary();
    for (;;) {
        const Token &t = cur();
        if (t.is_punct("*") || t.is_punct("/")) {
            take();
            l = binary(ExprKind::Binop, std::string(t.text), l, parse_unary(), t.line);
        } else if (t.is_punct("%") || t.is_ident("mod") || t.is_ident("div")) {
            unsupported("operator " + quoted_text(t.text) + std::string(kNoIntegerDivision),
                        t.line);
        } else {
            return l;
        }
    }
}

ExprPtr ModelParser::parse_unary() {
    const Token &t = cur();
    if (t.is_punct("-")) {
        take();
        NestLevel nest(m_depth, t.line);
        ExprPtr v = parse_unary();
        if (const std::string vt = operand_type(*v); vt != "" && !numeric_type(vt))
            throw SemanticError(
                std::string(kTypeMismatchArith) + "unary - cannot be applied to a " + vt, t.line);
        if (v->kind == ExprKind::Number) {
            // -3 is the literal -3: recognisers look for number nodes.
            auto e = make(ExprKind::Number, t.line);
            if (v->value.is_int()) {
                if (v->value.as_int() == std::numeric_limits<std::int64_t>::min())
                    unsupported("integer literal: it does not fit in 64 bits", t.line);
                e->value = Value(-v->value.as_int());
            } else {
                e->value = Value(-v->value.as_float());
            }
            e->vtype = v->vtype;
            return fin(e);
        }
        auto e = make(ExprKind::Uminus, t.line);
        e->vtype = v->vtype == kBoolean ? std::string(kInt) : v->vtype;
        e->kids = {v};
        return fin(e);
    }
    if (t.is_punct("+")) {
        take();
        NestLevel nest(m_depth, t.line);
        ExprPtr v = parse_unary();
        if (const std::string vt = operand_type(*v); vt != "" && !numeric_type(vt))
            throw SemanticError(
                std::string(kTypeMismatchArith) + "unary + cannot be applied to a " + vt, t.line);
        return v;
    }
    if (t.is_punct("!")) {
        take();
        NestLevel nest(m_depth, t.line);
        ExprPtr v = as_condition(parse_unary());
        auto e = make(ExprKind::Not, t.line);
        e->vtype = std::string(kBoolean);
        e->kids = {v};
        return fin(e);
    }
    return parse_postfix();
}

ExprPtr ModelParser::parse_postfix() {
    ExprPtr e = parse_primary();
    while (cur().is_punct(".")) {
        int line = take().line;
        const Token &f = cur();
        if (f.kind != Tok::Ident)
            syntax_error(f);
        std::string field(take().text);
        const Symbol *tt = tuple_type(e->vtype);
        if (!tt)
            throw SemanticError(
                std::string(kFieldOfNoTuple1) + field + std::string(kFieldOfNoTuple2) +
                    construct_text(emit_expr(e)) + std::string(kFieldOfNoTuple3) +
                    describe_type(e->vtype) + std::string(kFieldOfNoTuple4) + field +
                    std::string(kFieldOfNoTuple5) + field + std::string(kFieldOfNoTuple6),
                line);
        const Field *fd = nullptr;
        for (const auto &x : tt->fields)
            if (x.name == field)
                fd = &x;
        if (!fd)
            no_such_field(field, e->vtype, *tt, f.line);
        auto fa = make(ExprKind::FieldAccess, line);
        fa->text = field;
        fa->tuple_type = e->vtype;
        fa->vtype = fd->type;
        fa->kids = {e};
        e = fin(fa);
    }
    if (cur().is_punct("["))
        syntax_error(cur());
    return e;
}

ExprPtr ModelParser::parse_primary() {
    const Token &t = cur();
    switch (t.kind) {
    case Tok::Int: {
        take();
        auto e = make(ExprKind::Number, t.line);
        e->value = Value(t.ival);
        e->vtype = std::string(kInt);
        return fin(e);
    }
    case Tok::Float: {
        take();
        auto e = make(ExprKind::Number, t.line);
        e->value = Value(t.fval);
        e->vtype = std::string(kFloat);
        return fin(e);
    }
    case Tok::String: {
        take();
        auto e = make(ExprKind::StringLiteral, t.line);
        e->value = Value(string_value(t));
        e->vtype = std::string(kString);
        return fin(e);
    }
    case Tok::Punct:
        if (t.is_punct("(")) {
            take();
            NestLevel nest(m_depth, t.line);
            ExprPtr inner = parse_expr();
            expect(")");
            auto e = make(ExprKind::Paren, t.line);
            e->vtype = inner->vtype;
            e->kids = {inner};
            return fin(e);
        }
        if (t.is_punct("<"))
            return parse_tuple_literal();
        if (t.is_punct("{"))
            refuse_construct("{ ... }",
                             "a set written inside an expression (a literal or a "
                             "comprehension)",
                             "Hint: declare the set by name ({int} S = ...;) and iterate "
                             "over it, with a filter where needed.",
                             t.line);
        syntax_error(t);
    case Tok::Ident:
        return parse_word();
    case Tok::End:
        break;
    }
    syntax_error(t);
}

// <a, b, ...>: elements are additive expressions, so '>' closes the tuple.
ExprPtr ModelParser::parse_tuple_literal() {
    int line = take().line;
    NestLevel nest(m_depth, line);
    auto e = make(ExprKind::TupleLiteral, line);
    if (!cur().is_punct(">")) {
        for (;;) {
            e->kids.push_back(parse_add());
            if (!accept(","))
                break;
        }
    }
    expect(">");
    // <i, j> written with all the names of a pattern, in order, is its tuple variable.
    for (std::size_t p = m_loops.size(); p-- > 0;)
        if (spells_pattern(e->kids, p))
            return loop_ref(p, line);
    return fin(e);
}

// Whether `kids` are the names of the pattern whose tuple variable is at `p` in the loop
// stack, in order, each still meaning what it meant in the pattern.
bool ModelParser::spells_pattern(const std::vector<ExprPtr> &kids, std::size_t p) const {
    const LoopVar &pv = m_loops[p];
    if (kids.empty() || pv.selects.size() != kids.size() || loop_place(pv.name) != p)
        return false;
    std::size_t bound_here = p + 1; // the names the pattern binds follow its variable
    for (std::size_t k = 0; k < kids.size(); ++k) {
        std::size_t place = pv.selects[k] ? *pv.selects[k] : bound_here++;
        const LoopVar &lv = m_loops[place];
        const Expr &kid = *kids[k];
        bool same = lv.alias ? kids[k] == lv.alias
                             : kid.kind == ExprKind::Name && kid.role == Role::LoopVar &&
                                   kid.text == lv.name && loop_place(lv.name) == place;
        if (!same)
            return false;
    }
    return true;
}

ExprPtr ModelParser::parse_word() {
    const Token t = cur(); // a copy: looking ahead may move the buffer
    std::string w(t.text);
    if (w == "true" || w == "false") {
        take();
        auto e = make(ExprKind::BooleanLiteral, t.line);
        e->value = Value(w == "true");
        e->vtype = std::string(kBoolean);
        return fin(e);
    }
    if (w == kInfinity || w == kMaxint) {
        // the constants of OPL: the float without bound, and its largest int
        take();
        auto e = make(ExprKind::Number, t.line);
        e->value =
            w == kInfinity ? Value(std::numeric_limits<double>::infinity()) : Value(kMaxintValue);
        e->vtype = std::string(w == kInfinity ? kFloat : kInt);
        return fin(e);
    }
    bool call = peek(1).is_punct("(");
    if (!find_loop(w)) {
        // x(i) or x{i} for x[i], as other languages index
        const Symbol *s = find_sym(w);
        if (s && s->ndims > 0 && (call || peek(1).is_punct("{"))) {
            const Token &open = peek(1);
            const std::string close = open.is_punct("(") ? ")" : "}";
            throw SemanticError(std::string(kSyntaxNear) + quote_token(open) + ": " +
                                    quoted_text(w) + std::string(kIndexBrackets1) + w + "[i] (" +
                                    w + std::string(kIndexBrackets2) + w + std::string(open.text) +
                                    "i" + close + ".",
                                open.line);
        }
        // sum i in I x[i]
        if (!call && !s && is_iterating_word(w))
            throw SemanticError(std::string(kSyntaxNear) + quote_token(peek(1)) +
                                    ": expected '(' after " + quoted_text(w) +
                                    std::string(kIteratorParens),
                                peek(1).line);
    }
    if (call && !find_loop(w)) {
        if (w == "sum")
            return parse_aggregate(ExprKind::Sum);
        // min(a, b) without iterators is minl(a, b), max(a, b) maxl(a, b)
        if (w == "min" || w == "max") {
            if (iterators_ahead(2))
                return parse_aggregate(w == "min" ? ExprKind::MinAgg : ExprKind::MaxAgg);
            return parse_call(*model::function_named(w == "min" ? "minl" : "maxl"));
        }
        if (const model::FunctionRow *f = model::function_named(w))
            return parse_call(*f);
        if (w == "forall")
            unsupported("forall inside an expression. Hint: state the constraints in a forall "
                        "of the constraint block.",
                        t.line);
        if (!find_sym(w)) {
            if (const RefusedWord *f = refused_function(w))
                throw SemanticError(std::string(kUnsupportedFunction) + quoted_text(w) + ". " +
                                        std::string(f->hint),
                                    t.line);
            refuse_word(t);
            // foral(i in I), sun(i in I): a word of the language misspelt
            std::vector<std::string_view> words = {"sum", "forall", "min", "max"};
            for (const model::FunctionRow &f : model::kFunctions)
                words.push_back(f.name);
            if (const std::string near = did_you_mean(w, words); !near.empty())
                throw SemanticError(std::string(kMisspeltFunction1) + quoted_text(w) + near +
                                        std::string(kMisspeltFunction2),
                                    t.line);
            throw SemanticError(std::string(kUnsupportedFunction) + quoted_text(w) +
                                    " (not a function of this language)",
                                t.line);
        }
    }
    return parse_name_ref();
}

// Whether `i in` or `i, j in` starts at token k (min/max as aggregate or as minl/maxl).
bool ModelParser::iterators_ahead(std::size_t k) const {
    while (peek(k).kind == Tok::Ident) {
        if (peek(k + 1).is_ident("in"))
            return true;
        if (!peek(k + 1).is_punct(","))
            return false;
        k += 2;
    }
    return false;
}

// f(a, ...) of the table of built-in functions: minl(a, b, ...), maxl(...), sqrt(x)
ExprPtr ModelParser::parse_call(const model::FunctionRow &f) {
    // the expression kind of each function's call, in the order of the table
    static constexpr ExprKind kCallKinds[] = {
#define FUNCTION(fn, name, kind, least, most, result, value, interval, spelling) ExprKind::kind,
#include "model/functions.def"
#undef FUNCTION
    };
    const Token &t = take();
    NestLevel nest(m_depth, t.line);
    const ExprKind k = kCallKinds[static_cast<std::size_t>(f.fn)];
    auto e = make(k, t.line);
    take(); // (
    bool all_int = true;
    for (;;) {
        ExprPtr a = parse_expr();
        if (!a->vtype.empty() && !numeric_type(a->vtype))
            throw SemanticError(std::string(kTypeMismatchArith) + std::string(t.text) + " of a " +
                                    a->vtype,
                                a->line);
        all_int = all_int && (a->vtype == kInt || a->vtype == kBoolean);
        e->kids.push_back(a);
        if (!accept(","))
            break;
    }
    expect(")");
    if (!f.takes(e->kids.size()))
        throw SemanticError(std::string(kUnsupportedFunction) + quoted_text(f.name) + " with " +
                                repr_int(static_cast<std::int64_t>(e->kids.size())) + " arguments",
                            t.line);
    // a funcall node names its function
    if (k == ExprKind::Funcall)
        e->text = std::string(f.name);
    switch (f.result) {
    case model::ResultType::Arguments:
        e->vtype = all_int ? std::string(kInt) : std::string(kFloat);
        break;
    case model::ResultType::Float:
        e->vtype = std::string(kFloat);
        break;
    }
    return fin(e);
}

// sum(i in I, j in J : cond) body  -- the body is a multiplicative expression, so
// sum(i in I) a[i] * x[i] + b adds b once.
ExprPtr ModelParser::parse_aggregate(ExprKind k) {
    int line = take().line;
    NestLevel nest(m_depth, line);
    take(); // (
    std::size_t mark = m_loops.size();
    auto e = make(k, line);
    ExprPtr filter;
    e->iters = parse_iterators(filter);
    expect(")");
    ExprPtr body = parse_mul();
    m_loops.resize(mark);
    if (!body->vtype.empty() && !numeric_type(body->vtype))
        throw SemanticError(std::string(kTypeMismatchArith) + "sum of a " + body->vtype,
                            body->line);
    e->kids = {body};
    e->filter = filter;
    e->vtype = body->vtype == kBoolean ? std::string(kInt) : body->vtype;
    // Neither back end computes min(i in I) or max(i in I): a row refuses one where it reads
    // it, but a declaration may be read by no row, or by many.
    ExprPtr out = fin(e);
    if (k != ExprKind::Sum && m_declaration_line != 0)
        throw SemanticError(
            std::string(kAggregateInDeclaration1) + construct_text(emit_expr(out)) +
                std::string(kAggregateInDeclaration2) +
                std::string(mentions_dvar(out) ? kAggregateOfVariablesHint : kAggregateOfDataHint),
            m_declaration_line);
    return out;
}

// A name, with its indices: x, x[i], x[i][j], x[i, j]; decision expressions expand.
ExprPtr ModelParser::parse_name_ref() {
    const Token &t = take();
    std::string name(t.text);
    int line = t.line;
    if (std::optional<std::size_t> place = loop_place(name)) {
        if (cur().is_punct("["))
            throw SemanticError(std::string(kLoopVarIndexed1) + quoted_text(name) +
                                    std::string(kLoopVarIndexed2),
                                cur().line);
        return loop_ref(*place, line);
    }
    const Symbol *s = find_sym(name);
    if (!s)
        undeclared(name, line);
    std::vector<ExprPtr> idx;
    while (cur().is_punct("[")) {
        NestLevel nest(m_depth, take().line);
        for (;;) {
            idx.push_back(parse_expr());
            if (!accept(","))
                break;
        }
        expect("]");
    }
    switch (s->kind) {
    case SymKind::Range:
    case SymKind::Set:
    case SymKind::TupleSet:
        refuse_word(cur()); // A union B: the operation is named, not the set
        throw SemanticError(quoted_text(name) + std::string(kNotAValue1) +
                                (s->kind == SymKind::Range      ? "range"
                                 : s->kind == SymKind::TupleSet ? "set of tuples"
                                                                : "set") +
                                std::string(kNotAValue2) + name + std::string(kNotAValue3),
                            line);
    case SymKind::TupleType:
        throw SemanticError(quoted_text(name) + std::string(kTupleTypeNotAValue), line);
    case SymKind::Param:
    case SymKind::Dvar:
    case SymKind::Dexpr:
    case SymKind::TupleArray:
        break;
    }
    if (idx.size() != s->ndims)
        wrong_index_count(name, *s, idx.size(), line);
    // an index over decision variables is refused as that, whatever its type
    for (std::size_t i = 0; i < idx.size() && i < s->dim_types.size(); ++i)
        if (!mentions_dvar(idx[i]))
            check_index_type(name, i, s->dim_types[i], *idx[i]);
    if (s->kind == SymKind::Dexpr) {
        check_dexpr_names_visible(name, *s, line);
        return expand_dexpr(name, *s, idx, line);
    }
    auto e = make(idx.empty() ? ExprKind::Name : ExprKind::IndexedName, line);
    e->text = name;
    e->kids = std::move(idx);
    if (s->kind == SymKind::Dvar) {
        e->role = Role::Dvar;
        e->bool_var = s->vtype == kBoolean;
        e->vtype = s->vtype == kBoolean           ? std::string(kBoolean)
                   : s->vtype.rfind(kInt, 0) == 0 ? std::string(kInt)
                                                  : std::string(kFloat);
    } else {
        e->role = Role::Param;
        e->vtype = s->vtype;
    }
    return fin(e);
}

// cost[1] of cost[I][J]: the index names of the hint are placeholders, i, j, k, ...
void ModelParser::wrong_index_count(const std::string &name, const Symbol &s, std::size_t given,
                                    int line) {
    auto pattern = [&](std::size_t n) {
        std::string out = name;
        for (std::size_t k = 0; k < n; ++k)
            out += "[" + index_placeholder(k) + "]";
        return out;
    };
    const std::string declared_at = " (line " + repr_int(s.line) + ")";
    if (s.ndims == 0)
        throw SemanticError(std::string(kIndexCount1) + quoted_text(name) +
                                std::string(kIndexCountScalar1) + repr_int(s.line) + ")" +
                                std::string(kIndexCount3) + count_text(given, "index", "indices") +
                                std::string(kIndexCountScalarHint1) + quoted_text(name) +
                                std::string(kIndexCountScalarHint2) + name + "[I]).",
                            line);
    std::string msg =
        std::string(kIndexCount1) + quoted_text(name) + std::string(kIndexCount2) +
        count_text(s.ndims, "index", "indices") + declared_at + std::string(kIndexCount3) +
        (given == 0 ? std::string("none") : repr_int(static_cast<std::int64_t>(given))) +
        std::string(kIndexCountHint) + pattern(s.ndims);
    if (given == 0) {
        std::string over;
        for (std::size_t k = 0; k < s.ndims; ++k)
            over += (k ? ", " : "") + index_placeholder(k) + " in " + index_set_placeholder(k);
        msg += std::string(kIndexCountSumHint) + over + ") " + pattern(s.ndims);
    }
    throw SemanticError(msg + ".", line);
}

// An index of the wrong type would make the back ends look up a key that can never
// exist (and read a missing parameter as 0), so it is refused here.
void ModelParser::check_index_type(const std::string &name, std::size_t pos,
                                   const std::string &want, const Expr &got) const {
    if (want.empty() || got.vtype.empty())
        return;
    bool ok = want == got.vtype;
    if (want == kInt)
        ok = got.vtype == kInt || got.vtype == kBoolean;
    if (want == kFloat)
        ok = numeric_type(got.vtype);
    if (!ok)
        throw SemanticError(std::string(kIndexType1) +
                                repr_int(static_cast<std::int64_t>(pos + 1)) + " of " +
                                quoted_text(name) + std::string(kIndexType2) + want + ", not " +
                                got.vtype + std::string(kIndexType3) + quoted_text(name) +
                                std::string(kIndexType4) + want + ".",
                            got.line);
}

} // namespace pemrix::opl::model_parse
