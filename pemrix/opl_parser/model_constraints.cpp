// The constraint block: statements, labels and foralls, each statement written as constraint
// nodes; and the iterators of foralls, sums and aggregates (plain names, tuple patterns and
// their domains).
#include <string>

#include "_shared/text.hpp"
#include "model_parser.hpp"

namespace pemrix::opl::model_parse {

// ---- constraints ----

void ModelParser::parse_constraint_block(std::string_view opener) {
    refuse_pending_execute();
    ++m_blocks;
    // `subject to x >= 1;`: braces are the commonest thing to forget after the words
    if (!cur().is_punct("{") && cur().kind != Tok::End)
        throw SemanticError(std::string(kSyntaxNear) + quote_token(cur()) +
                                std::string(kBlockWithoutBrace1) + quoted_text(opener) +
                                std::string(kBlockWithoutBrace2),
                            cur().line);
    expect("{");
    m_in_constraints = true;
    while (!accept("}")) {
        compact();
        for (auto &c : parse_constraint_stmt(nullptr))
            m_constraints.push_back(std::move(c));
    }
    m_in_constraints = false;
    accept(";");
}

// [label:] expr;  [label[i, j]:] expr;  forall(...) ...
// `loops` names the loop variables of the enclosing foralls (null at the top). A chain
// a <= e <= b gives two constraints; an empty statement none.
std::vector<Value> ModelParser::parse_constraint_stmt(const std::vector<std::string> *loops) {
    if (accept(";"))
        return {};
    if (cur().is_ident("if"))
        refuse_construct("if",
                         "a constraint under a condition (if/else in the constraint "
                         "block)",
                         "Hint: filter a forall by the condition (forall(i in I : c[i] > 0) "
                         "...), or state an implication: condition => constraint;",
                         cur().line);
    if (cur().is_ident("forall"))
        return {parse_forall(loops)};
    std::string label;
    std::optional<std::vector<std::string>> tmpl;
    int lline = cur().line;
    // A name declared by `constraint` also labels with '=': ctCap[r] = expr;
    const bool declared_ct =
        cur().kind == Tok::Ident && m_ct_names.count(std::string(cur().text)) != 0;
    auto ends_label = [&](std::size_t k) {
        return peek(k).is_punct(":") || (declared_ct && peek(k).is_punct("="));
    };
    if (cur().kind == Tok::Ident && ends_label(1)) {
        label = std::string(take().text);
        take();
    } else if (cur().kind == Tok::Ident && peek(1).is_punct("[")) {
        // ct[i, j]: is a label only when the bracket holds plain names and ':' follows.
        std::size_t k = 2;
        std::vector<std::string> names;
        bool ok = false;
        while (peek(k).kind == Tok::Ident) {
            names.emplace_back(peek(k).text);
            ++k;
            if (peek(k).is_punct(",")) {
                ++k;
                continue;
            }
            if (peek(k).is_punct("]") && ends_label(k + 1))
                ok = true;
            break;
        }
        if (ok) {
            label = std::string(cur().text);
            for (std::size_t i = 0; i < k + 2; ++i)
                take();
            tmpl = std::move(names);
        }
    }
    if (cur().is_ident("forall") && !label.empty()) {
        // overdose: forall(p in P) ...  labels each row the forall makes
        if (tmpl && !loops)
            label_outside_forall(label, lline);
        std::vector<Value> its = label_iterators(tmpl    ? *tmpl
                                                 : loops ? *loops
                                                         : std::vector<std::string>{},
                                                 loops, lline);
        Value f = parse_forall(loops);
        label_rows(f, label, its);
        return {std::move(f)};
    }
    ExprPtr e = parse_expr();
    expect(";");
    std::vector<Value> out = to_constraints(e);
    // Back ends report the errors of a constraint with the line where its statement
    // starts.
    for (auto &c : out)
        put(c, "lineno", Value(lline));
    if (!label.empty()) {
        if (tmpl && !loops)
            label_outside_forall(label, lline);
        Value t;
        if (loops) {
            t = Value::dict();
            put(t, "name", Value(label));
            put(t, "iterators", Value::list(label_iterators(tmpl ? *tmpl : *loops, loops, lline)));
        }
        for (auto &c : out) {
            put(c, "label", Value(label));
            if (!t.is_none())
                put(c, "label_template", t);
        }
    }
    return out;
}

// The loop variables a label names, each once; a name of a tuple pattern is labelled by
// its tuple variable.
std::vector<Value> ModelParser::label_iterators(const std::vector<std::string> &names,
                                                const std::vector<std::string> *loops,
                                                int line) const {
    std::vector<Value> its;
    for (std::string n : names) {
        const LoopVar *lv = find_loop(n);
        if (lv && lv->alias)
            n = lv->alias_of;
        if (!loops || std::find(loops->begin(), loops->end(), n) == loops->end())
            undeclared(n, line);
        if (std::find(its.begin(), its.end(), Value(n)) == its.end())
            its.emplace_back(n);
    }
    return its;
}

// The label of a forall on each row it makes that has none of its own: the label's
// indices followed by the loop variables of every forall down to the row.
void ModelParser::label_rows(Value &c, const std::string &label, std::vector<Value> its) {
    if (c.get("type") != Value("forall_constraint")) {
        if (c.get("label").is_none()) {
            put(c, "label", Value(label));
            Value t = Value::dict();
            put(t, "name", Value(label));
            put(t, "iterators", Value::list(std::move(its)));
            put(c, "label_template", std::move(t));
        }
        return;
    }
    const Value iters = c.get("iterators");
    for (const Value &rec : iters.items()) {
        Value n = rec.get("iterator");
        if (std::find(its.begin(), its.end(), n) == its.end())
            its.push_back(n);
    }
    Value one = c.get("constraint");
    if (!one.is_none())
        label_rows(one, label, its);
    Value many = c.get("constraints");
    if (many.is_list())
        for (Value &k : many.as_list().items)
            label_rows(k, label, its);
}

Value ModelParser::parse_forall(const std::vector<std::string> *loops) {
    int line = take().line; // forall
    // foralls nest apart from the expressions inside them, as the back ends walk them
    NestLevel nest(m_forall_depth, line);
    expect("(");
    std::size_t mark = m_loops.size();
    ExprPtr filter;
    std::vector<Iterator> iters = parse_iterators(filter);
    expect(")");
    std::vector<std::string> names = loops ? *loops : std::vector<std::string>{};
    for (const auto &it : iters)
        names.push_back(it.var);
    Value out = node("forall_constraint");
    put(out, "iterators", emit_iterators(iters));
    if (accept("{")) {
        std::vector<Value> body;
        while (!accept("}"))
            for (auto &c : parse_constraint_stmt(&names))
                body.push_back(std::move(c));
        accept(";");
        put(out, "constraints", Value::list(std::move(body)));
    } else {
        if (cur().is_punct(";"))
            throw SemanticError(std::string(kSyntaxNear) + quote_token(cur()) +
                                    std::string(kForallWithoutBody),
                                cur().line);
        std::vector<Value> body = parse_constraint_stmt(&names);
        if (body.size() == 1)
            put(out, "constraint", std::move(body[0]));
        else
            put(out, "constraints", Value::list(std::move(body)));
    }
    if (filter)
        put(out, "index_constraint", emit_expr(filter));
    put(out, "lineno", Value(line));
    m_loops.resize(mark);
    return out;
}

ExprPtr ModelParser::strip_parens(ExprPtr e) {
    while (e->kind == ExprKind::Paren)
        e = e->kids[0];
    return e;
}

Value ModelParser::comparison_constraint(const Expr &e) {
    Value c = node("constraint");
    put(c, "op", Value(e.text));
    put(c, "left", emit_expr(e.kids[0]));
    put(c, "right", emit_expr(e.kids[1]));
    return c;
}

void ModelParser::chain_links(const ExprPtr &e, std::vector<Value> &out) {
    if (e->kind == ExprKind::And && e->chain) {
        chain_links(e->kids[0], out);
        chain_links(e->kids[1], out);
    } else {
        out.push_back(comparison_constraint(*e));
    }
}

// A statement of the constraint block as constraint nodes: a comparison as itself, a
// chain lo <= e <= hi as its two comparisons, an implication between its two sides, any
// other condition as `condition == true`.
std::vector<Value> ModelParser::to_constraints(const ExprPtr &stmt) {
    ExprPtr e = strip_parens(stmt);
    std::vector<Value> out;
    if (e->kind == ExprKind::And && e->chain) {
        chain_links(e, out);
        return out;
    }
    out.push_back(to_constraint(stmt));
    return out;
}

Value ModelParser::to_constraint(const ExprPtr &stmt) {
    ExprPtr e = strip_parens(stmt);
    if (e->kind == ExprKind::Binop && is_comparison_op(e->text))
        return comparison_constraint(*e);
    if (e->kind == ExprKind::Implies) {
        Value c = node("implication_constraint");
        put(c, "antecedent", implication_side(e->kids[0]));
        put(c, "consequent", implication_side(e->kids[1]));
        return c;
    }
    if (e->vtype != kBoolean) {
        const std::string text = construct_text(emit_expr(stmt));
        throw SemanticError(std::string(kNoConstraint1) + text + std::string(kNoConstraint2) +
                                text + std::string(kNoConstraint3),
                            stmt->line);
    }
    Value c = node("constraint");
    put(c, "op", Value("=="));
    put(c, "left", emit_expr(e));
    Value t = node("boolean_literal");
    put(t, "value", Value(true));
    put(c, "right", std::move(t));
    return c;
}

Value ModelParser::implication_side(const ExprPtr &side) {
    ExprPtr e = strip_parens(side);
    if (e->kind == ExprKind::Binop && is_comparison_op(e->text))
        return comparison_constraint(*e);
    return emit_expr(side);
}

// ---- iterators ----

// i in I, j in a..b : filter, k in K  (the caller pops the loop variables)
std::vector<Iterator> ModelParser::parse_iterators(ExprPtr &filter) {
    std::vector<Iterator> out;
    for (;;) {
        const Token &t = cur();
        if (t.is_punct("<")) {
            out.push_back(parse_tuple_pattern(filter));
        } else {
            parse_plain_iterator(out);
        }
        if (accept(":")) {
            ExprPtr f = parse_expr();
            filter = filter ? binary(ExprKind::And, "", filter, f, f->line) : f;
        }
        if (!accept(","))
            break;
    }
    return out;
}

// <i, j> in S, S a set of tuples: one loop variable runs over S and each new pattern name
// stands for the matching field of it. A name that an enclosing loop (or an earlier name
// of the pattern) already binds keeps its value and selects the tuples whose field equals
// it: sum(<i, j> in Arcs) inside forall(i in Nodes) goes through the arcs leaving i.
Iterator ModelParser::parse_tuple_pattern(ExprPtr &filter) {
    int line = take().line; // <
    refuse_pattern_value(line);
    std::vector<std::string> names;
    for (;;) {
        names.push_back(expect_name());
        if (!accept(","))
            break;
    }
    expect(">");
    if (!cur().is_ident("in"))
        syntax_error(cur());
    take();
    Iterator it = parse_domain();
    const Symbol *tt = tuple_type(it.vtype);
    if (it.domain != Iterator::Domain::NamedSet || !tt) {
        const std::string over =
            it.domain == Iterator::Domain::Span
                ? construct_text(emit_expr(it.start)) + ".." + construct_text(emit_expr(it.end))
                : it.set_name;
        throw SemanticError(std::string(kPatternOverNoTuples1) + pattern_text(names) +
                                " runs over " + over + std::string(kPatternOverNoTuples2) + over +
                                ".",
                            line);
    }
    if (tt->fields.size() != names.size()) {
        std::vector<std::string> fields;
        for (const Field &f : tt->fields)
            fields.push_back(f.name);
        throw SemanticError(
            std::string(kPatternLength1) + pattern_text(names) + " has " +
                count_text(names.size(), "name", "names") + ", but tuple type " +
                quoted_text(it.vtype) + " has " + count_text(tt->fields.size(), "field", "fields") +
                std::string(kPatternLength2) + pattern_text(fields) + " in " + it.set_name + ".",
            line);
    }
    std::string var;
    for (const auto &n : names)
        var += (var.empty() ? "" : "_") + n;
    while (find_sym(var) || find_loop(var))
        var += "_";
    it.var = var;
    auto base = make(ExprKind::Name, line);
    base->text = var;
    base->role = Role::LoopVar;
    base->vtype = it.vtype;
    ExprPtr b = fin(base);
    const std::size_t at = m_loops.size();
    m_loops.push_back({var, it.vtype, nullptr, "", {}});
    for (std::size_t k = 0; k < names.size(); ++k) {
        auto f = make(ExprKind::FieldAccess, line);
        f->text = tt->fields[k].name;
        f->tuple_type = it.vtype;
        f->vtype = tt->fields[k].type;
        f->kids = {b};
        ExprPtr field = fin(f);
        std::optional<std::size_t> bound = loop_place(names[k]);
        m_loops[at].selects.push_back(bound);
        if (!bound) {
            m_loops.push_back({names[k], field->vtype, field, var, {}});
            continue;
        }
        ExprPtr same = binary(ExprKind::Binop, "==", field, loop_ref(*bound, line), line);
        filter = filter ? binary(ExprKind::And, "", filter, same, line) : same;
    }
    return it;
}

// <1, b> in T: a value where a pattern names a field. Refused by name, with the filter
// that states it; the pattern's other faults are found as it is read.
void ModelParser::refuse_pattern_value(int line) const {
    std::vector<std::string> items(1);
    std::vector<bool> values(1, false);
    std::size_t k = 0;
    for (;; ++k) {
        const Token &t = peek(k);
        if (t.kind == Tok::End || t.is_punct(";") || t.is_punct("<"))
            return;
        if (t.is_punct(">"))
            break;
        if (t.is_punct(",")) {
            items.emplace_back();
            values.push_back(false);
            continue;
        }
        if (items.back().empty() && t.kind != Tok::Ident && t.kind != Tok::Punct)
            values.back() = true;
        if (items.back().empty() && t.is_punct("-") && peek(k + 1).kind != Tok::Ident)
            values.back() = true;
        items.back() += std::string(t.text);
    }
    if (std::find(values.begin(), values.end(), true) == values.end())
        return;
    // The set's field names, where `in` names a set of tuples, else f1, f2, ...
    std::string set = "S";
    std::vector<std::string> fields;
    if (peek(k + 1).is_ident("in") && peek(k + 2).kind == Tok::Ident) {
        set = std::string(peek(k + 2).text);
        const Symbol *s = find_sym(set);
        if (const Symbol *tt = s && s->kind == SymKind::TupleSet ? tuple_type(s->vtype) : nullptr)
            for (const Field &f : tt->fields)
                fields.push_back(f.name);
    }
    std::vector<std::string> names;
    std::string filter;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!values[i]) {
            names.push_back(items[i]);
            continue;
        }
        std::string n = "f" + repr_int(static_cast<std::int64_t>(i + 1));
        if (fields.size() == items.size() &&
            std::find(items.begin(), items.end(), fields[i]) == items.end())
            n = fields[i];
        names.push_back(n);
        filter += (filter.empty() ? "" : " && ") + n + " == " + items[i];
    }
    refuse_construct(pattern_text(items), std::string(kPatternValue),
                     std::string(kPatternValueHint) + pattern_text(names) + " in " + set + " : " +
                         filter + ".",
                     line);
}

void ModelParser::label_outside_forall(const std::string &label, int line) {
    throw SemanticError(std::string(kLabelOutsideForall1) + quoted_text(label) +
                            std::string(kLabelOutsideForall2),
                        line);
}

// The loop variable at `place` as an expression: a pattern name is its tuple's field.
ExprPtr ModelParser::loop_ref(std::size_t place, int line) {
    const LoopVar &lv = m_loops[place];
    if (lv.alias)
        return lv.alias;
    auto e = make(ExprKind::Name, line);
    e->text = lv.name;
    e->role = Role::LoopVar;
    e->vtype = lv.vtype;
    return fin(e);
}

// i in D, or i, j in D
void ModelParser::parse_plain_iterator(std::vector<Iterator> &out) {
    const Token &t = cur();
    refuse_word(t);
    std::vector<std::string> vars;
    vars.push_back(expect_name());
    while (cur().is_punct(",") && peek(1).kind == Tok::Ident &&
           (peek(2).is_ident("in") || peek(2).is_punct(","))) {
        take();
        vars.push_back(expect_name());
    }
    if (!cur().is_ident("in")) {
        refuse_word(cur());
        if (cur().kind == Tok::End)
            syntax_error(cur());
        throw SemanticError(
            std::string(kSyntaxNear) + quote_token(cur()) + std::string(kExpectedIn), cur().line);
    }
    take();
    Iterator dom = parse_domain();
    for (const auto &v : vars) {
        Iterator it = dom;
        it.var = v;
        m_loops.push_back({v, it.vtype, nullptr, "", {}});
        out.push_back(std::move(it));
    }
}

// R | S | a..b
Iterator ModelParser::parse_domain() {
    Iterator it;
    const Token &t = cur();
    // a name that a call (maxl(0, t - d)..t) or a bound (n..m) follows starts an expression
    if (t.kind == Tok::Ident && !peek(1).is_punct("..") && !peek(1).is_punct("(") &&
        !find_loop(std::string(t.text))) {
        std::string name(t.text);
        const Symbol *s = find_sym(name);
        if (!s)
            undeclared(name, t.line);
        if (s->kind == SymKind::Range) {
            take();
            it.domain = Iterator::Domain::NamedRange;
            it.set_name = name;
            it.vtype = std::string(kInt);
            return it;
        }
        if (s->kind == SymKind::Set || s->kind == SymKind::TupleSet) {
            take();
            it.domain = Iterator::Domain::NamedSet;
            it.set_name = name;
            it.vtype = s->vtype;
            return it;
        }
        // a parameter, or one computed from the data (H - dur[j] + 1..H), starts a bound
        const bool computed = s->kind == SymKind::Dexpr && s->body && !mentions_dvar(s->body);
        if (!peek(1).is_punct("[") && s->kind != SymKind::Param && !computed)
            throw SemanticError(std::string(kNoIteration1) + quoted_text(name) +
                                    std::string(kNoIteration2),
                                t.line);
    }
    ExprPtr a = parse_add();
    if (!cur().is_punct("..")) {
        if (a->kind == ExprKind::Name || a->kind == ExprKind::IndexedName)
            throw SemanticError(std::string(kNoIteration1) + quoted_text(a->text) +
                                    std::string(kNoIteration2),
                                a->line);
        syntax_error(cur());
    }
    take();
    ExprPtr b = parse_add();
    check_bound(a);
    check_bound(b);
    it.domain = Iterator::Domain::Span;
    it.start = a;
    it.end = b;
    it.vtype = std::string(kInt);
    return it;
}

} // namespace pemrix::opl::model_parse
