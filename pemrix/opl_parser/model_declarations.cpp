// The declarations of a model: constraint names, tuple types, decision variables and their
// bounds, decision expressions, ranges, parameters with their inline values, sets with their
// literal elements, index dimensions, and the objective.
#include <algorithm>
#include <cmath>
#include <string>

#include "_shared/arith.hpp"
#include "_shared/limits.hpp"
#include "_shared/text.hpp"
#include "model_parser.hpp"

namespace pemrix::opl::model_parse {

// constraint ctCap[Resources];  constraint c;  -- names that constraints of the block
// take as their labels (ctCap[r] = ... or ctCap[r]: ...).
void ModelParser::parse_constraint_decl() {
    // The constraint names live in m_ct_names, apart from the symbol table that declare fills.
    // That is why a new name is tested against both: a clash with a parameter shows up in
    // find_sym, while `constraint c, c;` shows up only in m_ct_names.
    int line = take().line;
    for (;;) {
        int nline = cur().line;
        std::string name = expect_name();
        if (const Symbol *old = find_sym(name))
            redeclaration(name, old->line, nline);
        if (m_ct_names.count(name))
            throw SemanticError(std::string(kRedeclaration) + "constraint " + quoted_text(name) +
                                    std::string(kRedeclarationHint),
                                nline);
        // The index sets are parsed for their checks, and only their number is kept. parse_dims
        // adds one type per index, so c[I][J] and c[I, J] both store 2. No loop variables are
        // asked for, so m_loops stays as it was.
        std::vector<std::string> types;
        parse_dims(nullptr, &types);
        m_ct_names.emplace(name, types.size());
        if (!accept(","))
            break;
    }
    (void)line;
    expect(";");
}

// tuple name { [key] type field, field; ... }
void ModelParser::parse_tuple_type() {
    // The type name is declared before the body is read, so a clash is reported ahead of any fault
    // in the fields. The symbol gets its fields only after the closing brace; nothing else is
    // declared in between, so the reference `sym` stays good for that.
    int line = take().line;
    std::string name = expect_name();
    Symbol &sym = declare(name, SymKind::TupleType, line);
    expect("{");
    std::vector<Field> fields;
    std::vector<Value> recs;
    while (!accept("}")) {
        // The word is read and dropped: neither the Field entries nor the records of the tree
        // carry it.
        accept("key");
        std::string ftype = parse_field_type();
        // One type serves every name up to the semicolon: `int a, b;` adds two fields of type int.
        // Order matters, because tuple patterns, `with` clauses and set literals match fields by
        // position.
        for (;;) {
            int fline = cur().line;
            std::string fname = expect_ident();
            if (cur().is_punct("["))
                refuse_construct(fname + "[...]", "a tuple field that holds an array",
                                 "Hint: give one field per value, or an array indexed by "
                                 "the set of tuples.",
                                 fline);
            // The scan covers the whole tuple so far, not just the names after the current type,
            // so `int a; string a;` is refused too.
            for (const auto &f : fields)
                if (f.name == fname)
                    throw SemanticError(std::string(kRedeclaration) + "field " +
                                            quoted_text(fname) + " in tuple " + quoted_text(name) +
                                            std::string(kFieldRedeclarationHint),
                                        fline);
            fields.push_back({fname, ftype});
            // Each field is written twice in step: `fields` is what the parser looks up later
            // through the symbol, `recs` is what the tree carries.
            Value r = Value::dict();
            put(r, "name", Value(fname));
            put(r, "type", Value(ftype));
            recs.push_back(std::move(r));
            if (!accept(","))
                break;
        }
        expect(";");
    }
    accept(";");
    sym.fields = std::move(fields);
    Value d = decl_node(DeclKind::TupleType, name, line);
    put(d, "fields", Value::list(std::move(recs)));
    m_decls.push_back(std::move(d));
}

// Returns the bare type name of a field and leaves the parser at the field's own name. A field may
// be a tuple itself, provided that tuple type is already declared, since tuple_type looks it up
// among the known symbols.
std::string ModelParser::parse_field_type() {
    const Token &t = cur();
    if (t.is_ident(kInt) || t.is_ident(kFloat)) {
        std::string ty(take().text);
        accept("+");
        return ty;
    }
    if (t.is_ident(kString) || t.is_ident(kBoolean))
        return std::string(take().text);
    if (t.kind == Tok::Ident && tuple_type(std::string(t.text)))
        return std::string(take().text);
    // An unknown word is reported as undeclared, while a known name that is no type falls through
    // to the syntax error. A second `key` is exempted here, so `key key int a;` is also a syntax
    // error and not a missing declaration.
    if (t.kind == Tok::Ident && !find_sym(std::string(t.text)) && t.text != "key")
        undeclared(std::string(t.text), t.line);
    if (t.is_punct("{"))
        refuse_construct("{...} field", "a tuple field that holds a set",
                         "Hint: state the pairs of tuple and element as a set of tuples of "
                         "their own.",
                         t.line);
    syntax_error(t);
}

// dvar float+ x[I][J];
void ModelParser::parse_dvar() {
    // Reads type, name, indices and optional bounds in that order, and declares the variable last.
    // While the bounds are read the variable is not yet in the symbol table, so they cannot find
    // it there.
    int line = take().line;
    std::string vt;
    const Token &t = cur();
    if (t.is_ident(kFloat) || t.is_ident(kInt)) {
        vt = std::string(take().text);
        // The sign stays part of the type here: the symbol's vtype becomes "float+" or "int+". A
        // parameter differs, as its symbol keeps the plain type and only the declaration carries
        // the sign.
        if (accept("+"))
            vt += "+";
    } else if (t.is_ident(kBoolean)) {
        vt = std::string(take().text);
    } else if (t.kind == Tok::Ident) {
        refuse_word(t);
        throw SemanticError(std::string(kVariableType1) + quoted_text(t.text) +
                                std::string(kVariableType2),
                            t.line);
    } else {
        syntax_error(t);
    }
    std::string name = expect_name();
    std::vector<Iterator> domains;
    std::vector<std::string> dim_types;
    // x[i in I] names its index for the bounds: x[i in I] in lo[i]..hi[i]
    std::size_t mark = m_loops.size();
    // `named` gets just the indices written with a name, `domains` gets every index. In x[i in
    // I][J] that is one entry against two, the second with an empty variable name that
    // add_bound_constraints fills in. The named ones are also pushed on m_loops so that the bounds
    // can use them.
    std::vector<Iterator> named;
    std::vector<Value> dims = parse_dims(&named, &dim_types, &domains);
    // dvar float x >= 0;
    if (const Token &c = cur(); c.is_punct(">=") || c.is_punct("<=") || c.is_punct(">") ||
                                c.is_punct("<") || c.is_punct("=="))
        throw SemanticError(std::string(kSyntaxNear) + quote_token(c) +
                                std::string(kVariableBoundByComparison1) + name +
                                std::string(kVariableBoundByComparison2) + name +
                                std::string(kVariableBoundByComparison3) + name +
                                std::string(kVariableBoundByComparison4),
                            c.line);
    // Both stay null without `in`, and both are set with it, so testing `lo` further down is
    // enough to know whether there are bounds.
    ExprPtr lo, hi;
    if (cur().is_ident("in")) {
        take();
        // A lone range name is tried first. When named_range_bounds returns false it has taken no
        // token, so parse_add can start again from the same place and read lo..hi.
        if (!named_range_bounds(lo, hi)) {
            lo = parse_add();
            expect("..");
            hi = parse_add();
        }
        // The looser check is meant for variables: 0.5..1.5 passes here, while check_bound, used
        // for ranges, would refuse it as not whole.
        check_var_bound(lo);
        check_var_bound(hi);
    }
    // The index names end with the bounds. Dropping them any earlier would leave lo[i] with an
    // unknown i; keeping them would leave i visible to the declarations that follow.
    m_loops.resize(mark);
    expect(";");
    // The type must be on the symbol before add_bound_constraints is called, because that method
    // reads s.vtype to mark a reference to a boolean variable.
    Symbol &s = declare(name, SymKind::Dvar, line);
    s.vtype = vt;
    s.ndims = dims.size();
    s.dim_types = dim_types;
    if (lo)
        add_bound_constraints(name, s, domains, lo, hi, line);
    Value d = decl_node(dims.empty() ? DeclKind::Dvar : DeclKind::DvarIndexed, name, line);
    put(d, "var_type", Value(vt));
    if (!dims.empty())
        put(d, "dimensions", Value::list(std::move(dims)));
    m_decls.push_back(std::move(d));
}

// dvar int x in R, R a range declared in the model: the bounds of R.
bool ModelParser::named_range_bounds(ExprPtr &lo, ExprPtr &hi) {
    // One token of lookahead tells a whole range name from the start of an expression: `R;` may
    // name a range, but lo..hi, lo[i]..hi[i] and f(x)..n begin with a bound and are left to the
    // caller.
    const Token &t = cur();
    if (t.kind != Tok::Ident || peek(1).is_punct("..") || peek(1).is_punct("[") ||
        peek(1).is_punct("("))
        return false;
    const Symbol *s = find_sym(std::string(t.text));
    // Other kinds of name are no error here. A parameter in `in n + 1..m` simply starts an
    // ordinary bound, so the caller reads it as one.
    if (!s || (s->kind != SymKind::Range && s->kind != SymKind::Set))
        return false;
    // A range declared as `range R = ...;` is stored by parse_range with the kind Set, so it is
    // refused on the same path as a real set. Only a range that went through inline_range has
    // bounds to hand over.
    if (s->kind == SymKind::Set || !s->range_lo)
        refuse_construct("'in " + std::string(t.text) + "' as the domain of a variable",
                         quoted_text(t.text) +
                             " is a set or a range from the data, whose bounds the model "
                             "does not know",
                         "Hint: write the bounds, as in dvar int x in 0..10; or declare "
                         "the range with its bounds in the model.",
                         t.line);
    take();
    // The bounds are shared as expressions, not as numbers, so a range that depends on data gives
    // the variable bounds that depend on the same data.
    lo = s->range_lo;
    hi = s->range_hi;
    return true;
}

// dvar float x[I] in lo..hi: the bounds become the constraints x[i] >= lo, x[i] <= hi,
// over every index for an array.
void ModelParser::add_bound_constraints(const std::string &name, const Symbol &s,
                                        std::vector<Iterator> domains, const ExprPtr &lo,
                                        const ExprPtr &hi, int line) {
    auto ref = make(domains.empty() ? ExprKind::Name : ExprKind::IndexedName, line);
    ref->text = name;
    ref->role = Role::Dvar;
    ref->bool_var = s.vtype == kBoolean;
    // An index name must differ from the symbols and from the other indices. If it matched a
    // parameter used in a bound, the emitted forall would bind that name and the bound would mean
    // the index instead.
    auto taken = [&](const std::string &v) {
        if (find_sym(v))
            return true;
        for (const auto &d : domains)
            if (d.var == v)
                return true;
        return false;
    };
    for (std::size_t k = 0; k < domains.size(); ++k) {
        // an index the declaration names keeps its name; the others get one
        std::string var = domains[k].var;
        if (var.empty()) {
            var = name + "_idx" + repr_int(static_cast<std::int64_t>(k + 1));
            while (taken(var))
                var += "_";
            // Stored back because emit_iterators writes the forall from `domains`: the iterator
            // and the index inside x[...] have to carry the same name. It also lets `taken` see
            // this name when the next index is named.
            domains[k].var = var;
        }
        auto v = make(ExprKind::Name, line);
        v->text = var;
        v->role = Role::LoopVar;
        v->vtype = domains[k].vtype;
        ref->kids.push_back(fin(v));
    }
    ExprPtr r = fin(ref);
    std::vector<Value> rows;
    // Each of the two rows emits the reference afresh, so neither shares a tree with the other.
    // Both carry the line of the declaration, which is where an error in a bound belongs.
    for (const auto &[op, bound] : {std::pair{">=", lo}, std::pair{"<=", hi}}) {
        Value c = node("constraint");
        put(c, "op", Value(op));
        put(c, "left", emit_expr(r));
        put(c, "right", emit_expr(bound));
        put(c, "lineno", Value(line));
        rows.push_back(std::move(c));
    }
    // A scalar has nothing to loop over, so its two rows go straight into the constraint list. For
    // an array they become the body of one forall.
    if (domains.empty()) {
        for (auto &c : rows)
            m_constraints.push_back(std::move(c));
        return;
    }
    Value f = node("forall_constraint");
    put(f, "iterators", emit_iterators(domains));
    put(f, "constraints", Value::list(std::move(rows)));
    put(f, "lineno", Value(line));
    // the declaration counted its elements as loop steps: the back ends do not count
    // this forall over them again
    put(f, "bounds_of", Value(name));
    m_constraints.push_back(std::move(f));
}

// dexpr float e = expr;  dexpr float e[i in I] = expr;
void ModelParser::parse_dexpr() {
    int line = take().line;
    std::string vt;
    const Token &t = cur();
    if (t.is_ident(kFloat) || t.is_ident(kInt)) {
        vt = std::string(take().text);
        accept("+");
    } else if (t.is_ident(kBoolean)) {
        vt = std::string(take().text);
    } else {
        syntax_error(t);
    }
    std::string name = expect_name();
    // A clash is reported before the indices and the body are read, so that a second definition is
    // not hidden behind some fault inside it.
    if (find_sym(name))
        declare(name, SymKind::Dexpr, line); // reports the clash
    std::size_t mark = m_loops.size();
    std::vector<Iterator> params;
    std::vector<std::string> dim_types;
    std::vector<Value> dims = parse_dims(&params, &dim_types);
    // Only named indices reach `params`, so a shorter list means that some index has no name for
    // the body to use. e[I] gives 1 dimension and 0 names, e[i in I][J] gives 2 and 1; both are
    // refused.
    if (!dims.empty() && params.size() != dims.size())
        throw SemanticError(std::string(kDexprIndexNames1) + quoted_text(name) +
                                std::string(kDexprIndexNames2),
                            line);
    expect("=");
    ExprPtr body = parse_expr();
    expect(";");
    // The body has been read, so the index names can go. The name is declared only after this,
    // which keeps the expression from finding itself in the symbol table while its body is parsed.
    m_loops.resize(mark);
    Symbol &s = declare(name, SymKind::Dexpr, line);
    // The type of the body wins over the written one: a `dexpr float` whose body is int counts as
    // int where it is used. The written type serves when the body has none, and boolean is kept
    // whatever the body says.
    s.vtype = body->vtype.empty() ? vt : body->vtype;
    if (vt == kBoolean)
        s.vtype = std::string(kBoolean);
    s.ndims = params.size();
    s.dim_types = dim_types;
    // The body stays on the symbol for later readers. parse_domain, for one, looks through it for
    // decision variables to decide whether the name may start a range bound.
    s.body = body;
    s.params = params;
    Value d = decl_node(params.empty() ? DeclKind::Dexpr : DeclKind::DexprIndexed, name, line);
    if (!params.empty())
        put(d, "iterators", emit_iterators(params));
    put(d, "expression", emit_expr(body));
    m_decls.push_back(std::move(d));
}

// range R = a..b;  range R = ...;
void ModelParser::parse_range() {
    int line = take().line;
    if (cur().is_ident(kFloat))
        unsupported("float range. Hint: a range holds integers; for other numbers, declare a "
                    "set ({float} S = {0.5, 1.5};).",
                    cur().line);
    std::string name = expect_name();
    expect("=");
    if (accept("...")) {
        // A range whose bounds come from the data is declared as the set of its
        // integers: both back ends iterate and index over such a set, while neither
        // iterates over an external range. The data loader spells out `R = a..b;`.
        expect(";");
        Symbol &s = declare(name, SymKind::Set, line);
        // For the rest of the parser this is now an ordinary set of integers with no bounds known:
        // parse_dims makes a set dimension of it, and named_range_bounds refuses it as the domain
        // of a variable.
        s.vtype = std::string(kInt);
        Value d = decl_node(DeclKind::TypedSetExternal, name, line);
        put(d, "value_type", Value(kInt));
        // This mark is what still tells the declaration apart from a plain `{int} R = ...;`, which
        // gets the same node kind and value type.
        put(d, kDeclaredRange, Value(true));
        m_decls.push_back(std::move(d));
        return;
    }
    ExprPtr a = parse_add();
    expect("..");
    ExprPtr b = parse_add();
    expect(";");
    inline_range(name, a, b, line);
}

// The range a..b named `name`, of `range R = a..b;` and of `{int} S = a..b;` whose bounds
// the data decide: a set of integers from a to b is that range, element for element.
void ModelParser::inline_range(const std::string &name, const ExprPtr &a, const ExprPtr &b,
                               int line) {
    check_bound(a);
    check_bound(b);
    Symbol &s = declare(name, SymKind::Range, line);
    s.vtype = std::string(kInt);
    // The bounds are kept in two forms. The emitted trees are copied into dimension nodes by
    // parse_dims and dimension_of; the expressions are what named_range_bounds gives to a
    // variable's bounds. The two must describe the same range.
    s.range_start = emit_expr(a);
    s.range_end = emit_expr(b);
    s.range_lo = a;
    s.range_hi = b;
    Value d = decl_node(DeclKind::RangeInline, name, line);
    put(d, "start", s.range_start);
    put(d, "end", s.range_end);
    m_decls.push_back(std::move(d));
}

// The bounds of a decision variable are numeric data.
void ModelParser::check_var_bound(const ExprPtr &e) {
    // Variables are looked for first, so a bound such as y + 1 with y a dvar is refused for the
    // variable and not for its type. An expression with an empty type has nothing to compare and
    // passes.
    if (mentions_dvar(e))
        throw SemanticError(std::string(kBoundOfVariable), e->line);
    if (!e->vtype.empty() && !numeric_type(e->vtype))
        throw SemanticError(
            std::string(kTypeMismatchCmp) + "a bound of a variable is a " + e->vtype, e->line);
}

// Range bounds are integer data: no decision variables, and never a value that would have
// to be truncated. The rule is the one every reader of a bound applies
// (model::EvalRules::whole_numbers): each value the bound reads or computes is a whole
// number, a float one included (3.0, sqrt(9)), and `/` divides exactly. A bound that the
// model alone decides is held to it here; one that reads the data, once the data is read.
void ModelParser::check_bound(const ExprPtr &e) {
    if (mentions_dvar(e))
        throw SemanticError(std::string(kRangeBoundOfVariable), e->line);
    // a record literal has no type of its own: it is a tuple here too
    if (const std::string t = operand_type(*e); !t.empty() && !numeric_type(t))
        throw SemanticError(
            std::string(kBoundNotInteger) + ": " + t + " " + construct_text(emit_expr(e)), e->line);
    // its faults as a constant first (a division by zero, an overflow), in their own words;
    // an int is a whole number (most bounds are one), anything else is evaluated
    if (std::optional<Value> v = const_eval(e); v && v->is_int())
        return;
    // Reached when the bound is no plain int constant: it is fractional, a float such as 3.0, or
    // not known yet. Of the faults the evaluation can return, only NotInteger is raised here, so a
    // bound waiting for data passes. With 7/2 the division is not exact and the bound is refused.
    Value names = Value::dict();
    constant_names(e, names);
    int depth = 0;
    const model::Evaluated v = model::range_bound(emit_expr(e), m_no_declarations, names, depth);
    if (v.fault == model::EvalFault::NotInteger)
        throw SemanticError(model::value_fault_text(v), e->line);
}

// Searches an expression with all that hangs on it: the node itself, its operands, the filter of
// an aggregate and the bounds of its iterators. The walk stops at the first variable found. An
// iterator over a named set or range has no bound expressions, hence the null tests.
bool ModelParser::mentions_dvar(const ExprPtr &e) {
    if (e->role == Role::Dvar)
        return true;
    for (const auto &k : e->kids)
        if (mentions_dvar(k))
            return true;
    if (e->filter && mentions_dvar(e->filter))
        return true;
    for (const auto &it : e->iters)
        if ((it.start && mentions_dvar(it.start)) || (it.end && mentions_dvar(it.end)))
            return true;
    return false;
}

// int n = 3;  float c[I] = ...;  float c[I] = [1, 2];  string s = "a";
void ModelParser::parse_param() {
    // Sorts out four ways to give a value: none, `= ...`, a scalar expression and an array. Each
    // picks a declaration kind, and the tail shared by all adds dimensions, type and symbol. A
    // scalar that is not constant leaves early through computed_param.
    int line = cur().line;
    std::string ty(take().text);
    bool non_negative = false;
    if ((ty == kInt || ty == kFloat) && accept("+"))
        non_negative = true;
    // Two spellings of the type are carried along. `declared`, with its sign, is what values are
    // checked against here or later with the data; `ty`, without it, becomes the symbol's type, so
    // expressions see plain int or float.
    const std::string declared = non_negative ? ty + "+" : ty;
    std::string name = expect_name();
    std::vector<std::string> dim_types;
    std::vector<Value> dims = parse_dims(nullptr, &dim_types);
    DeclKind kind;
    Value d;
    std::optional<Value> constant;
    if (accept(";")) {
        // `int n;` also takes its value from the data. It keeps a kind of its own, apart from `int
        // n = ...;`, so the two spellings stay distinct in the tree.
        kind = dims.empty() ? DeclKind::ParameterExternal : DeclKind::ParameterExternalIndexed;
        d = decl_node(kind, name, line);
    } else {
        expect("=");
        if (accept("...")) {
            kind = dims.empty() ? DeclKind::ParameterExternalExplicit
                                : DeclKind::ParameterExternalExplicitIndexed;
            d = decl_node(kind, name, line);
        } else if (dims.empty()) {
            ExprPtr e = parse_expr();
            // No constant means that the expression depends on something known only later.
            // computed_param then does the rest itself, including the semicolon and the
            // declaration, so nothing below may run for that case.
            std::optional<Value> v = const_eval(e);
            if (!v)
                return computed_param(name, ty, declared, e, line);
            // The converted value is used both in the tree and on the symbol: `float f = 3;`
            // stores 3.0 in each. Storing the raw value on one side would make later constants
            // disagree with the declaration.
            constant = coerce(*v, declared, name, e->line, writes_division(*e));
            kind = DeclKind::ParameterInline;
            d = decl_node(kind, name, line);
            put(d, "value", *constant);
        } else {
            Value v = parse_inline_array(declared, name, dims.size(), 0);
            kind = DeclKind::ParameterInlineIndexed;
            d = decl_node(kind, name, line);
            put(d, "value", std::move(v));
        }
        // Closes the forms with an equals sign. The form without a value took its semicolon in the
        // test above.
        expect(";");
    }
    if (!dims.empty())
        put(d, "dimensions", Value::list(std::move(dims)));
    // Values from the data are checked against the declared type by the back end, which
    // sees only the tree: the type travels with the declaration.
    if (!constant &&
        (kind == DeclKind::ParameterExternal || kind == DeclKind::ParameterExternalIndexed ||
         kind == DeclKind::ParameterExternalExplicit ||
         kind == DeclKind::ParameterExternalExplicitIndexed))
        put(d, "value_type", Value(declared));
    // Declared after the value is read, so the initial value cannot refer to the parameter itself.
    // `constant` is empty for arrays and for values from the data.
    Symbol &s = declare(name, SymKind::Param, line);
    s.vtype = ty;
    s.ndims = dim_types.size();
    s.dim_types = dim_types;
    s.constant = std::move(constant);
    m_decls.push_back(std::move(d));
}

// int m = n * 2; with n from the data: the value is known only with the data, so the
// model tree cannot hold it. Every use of m stands for the expression instead, as for a
// decision expression (declared as one, which the back ends skip).
void ModelParser::computed_param(const std::string &name, const std::string &ty,
                                 const std::string &declared, const ExprPtr &e, int line) {
    // The caller stops in front of the semicolon, so it is taken here before any check on the
    // expression.
    expect(";");
    if (mentions_dvar(e))
        throw SemanticError(std::string(kParamOfVariable1) + quoted_text(name) +
                                std::string(kParamOfVariable2) + ty + " " + name + " = ...;",
                            e->line);
    // A string parameter needs a string expression, and one of another type needs a numeric
    // expression. An expression with an empty type passes both tests and is left to the check on
    // the data.
    if (ty == kString ? (!e->vtype.empty() && e->vtype != kString)
                      : (!e->vtype.empty() && !numeric_type(e->vtype)))
        throw SemanticError(std::string(kTypeMismatchArith) + "parameter " + quoted_text(name) +
                                " of type " + ty + " cannot hold a " + e->vtype,
                            e->line);
    Symbol &s = declare(name, SymKind::Dexpr, line);
    // Uses of the name see the type of the expression, with one exception: a float parameter over
    // an int expression stays float. An int parameter over a float expression is therefore float
    // in later expressions, while value_type below still holds its value to int.
    s.vtype = e->vtype.empty() || (ty == kFloat && e->vtype == kInt) ? ty : e->vtype;
    s.body = e;
    Value d = decl_node(DeclKind::Dexpr, name, line);
    put(d, "expression", emit_expr(e));
    // the data checks hold the value, once known, to the declared type
    put(d, "value_type", Value(declared));
    m_decls.push_back(std::move(d));
}

// [v, v, ...] nested once per dimension; every value a constant.
Value ModelParser::parse_inline_array(const std::string &ty, const std::string &name,
                                      std::size_t ndims, std::size_t level) {
    // Each call reads one bracket level and recurses until `level` reaches the last dimension. For
    // c[I][J] = [[1, 2], [3, 4]] level 0 reads two rows through level 1, which reads the numbers.
    // NestLevel counts the recursion in m_depth for as long as the call runs.
    const Token &open = cur();
    NestLevel nest(m_depth, open.line);
    // At the outermost level a missing bracket usually means a single value given for a whole
    // array, so it gets a hint. Deeper down it is a row missing from a nested array, a plain
    // syntax error.
    if (!open.is_punct("[")) {
        if (level == 0)
            unsupported(
                "initial value of indexed parameter " + quoted_text(name) +
                    ". Hint: write it as an array [ ... ], or give it in the data (= ...;).",
                open.line);
        syntax_error(open);
    }
    take();
    std::vector<Value> items;
    // An empty pair of brackets is accepted at each level and gives an empty list.
    if (!cur().is_punct("]")) {
        for (;;) {
            if (level + 1 < ndims) {
                items.push_back(parse_inline_array(ty, name, ndims, level + 1));
            } else {
                ExprPtr e = parse_expr();
                // An element has to be a single constant: a value that needs the data, or a tuple,
                // is refused. Unlike a scalar parameter, an array has no computed form to fall
                // back on.
                std::optional<Value> v = const_eval(e);
                if (!v || v->is_tuple())
                    unsupported("element in the initial value of " + quoted_text(name) +
                                    ". Hint: write literals, or parameters with literal values.",
                                e->line);
                items.push_back(coerce(*v, ty, name, e->line, writes_division(*e)));
            }
            if (!accept(","))
                break;
        }
    }
    expect("]");
    return Value::list(std::move(items));
}

// The value of an inline parameter in its declared type; "int+" and "float+" hold no
// negative number.
// Whether the expression writes a '/' anywhere in it (walked without recursion: a long
// chain of one operator is as deep as it is long).
bool ModelParser::writes_division(const Expr &root) {
    // The answer only chooses the wording of the error in coerce; it never changes which values
    // are accepted. The stack holds bare pointers into the expression, which the caller keeps
    // alive during the walk.
    std::vector<const Expr *> todo{&root};
    while (!todo.empty()) {
        const Expr &e = *todo.back();
        todo.pop_back();
        if (e.kind == ExprKind::Binop && e.text == "/")
            return true;
        for (const ExprPtr &k : e.kids)
            if (k)
                todo.push_back(k.get());
        if (e.filter)
            todo.push_back(e.filter.get());
    }
    return false;
}

// Works by declared type, and each branch either returns the converted value or throws. `mismatch`
// has a return type only so that it can stand in a return statement; it never gives a value back.
Value ModelParser::coerce(const Value &v, const std::string &ty, const std::string &name, int line,
                          bool divides) {
    auto mismatch = [&]() -> Value {
        throw SemanticError(std::string(kTypeMismatchArith) + "parameter " + quoted_text(name) +
                                " of type " + ty + " cannot hold " + quoted_value(v),
                            line);
    };
    // The sign is stripped, the value converted as the plain type, and only the result tested. For
    // int+, -1 converts to int and is then refused with "int+" in the message, while 2.5 already
    // fails as an int. Zero is allowed.
    if (!ty.empty() && ty.back() == '+') {
        Value out = coerce(v, ty.substr(0, ty.size() - 1), name, line, divides);
        return out.to_double() < 0 ? mismatch() : out;
    }
    if (ty == kFloat) {
        if (v.is_int() || v.is_float())
            return Value(v.to_double());
        return mismatch();
    }
    if (ty == kInt) {
        if (v.is_int())
            return v;
        if (v.is_float()) {
            // A float is accepted for an int when it is whole: 2.0 becomes 2. A value such as 3.5
            // comes back as no int and is refused, never rounded.
            Value i = integral_float_to_int(v);
            if (i.is_int())
                return i;
            // 7/2 is 3.5: the value is no integer, whatever the types around it
            throw SemanticError(std::string(kIntCannotHold1) + quoted_text(name) +
                                    std::string(kIntCannotHold2) + quoted_value(v) +
                                    std::string(divides ? kIntCannotHold3 : kIntCannotHoldFraction),
                                line);
        }
        return mismatch();
    }
    if (ty == kString) {
        if (v.is_str())
            return v;
        return mismatch();
    }
    if (v.is_bool())
        return v;
    // What is left is boolean, which also takes the integers 0 and 1 and turns them into false and
    // true. An integer such as 2 is a mismatch.
    if (v.is_int() && (v.as_int() == 0 || v.as_int() == 1))
        return Value(v.as_int() == 1);
    return mismatch();
}

// {string} S = ...;  {int} S = {1, 2};  {t} T = {<1, "a">};  {int} S = 1..3;
void ModelParser::parse_set_decl() {
    // The opening brace is taken here and the element type follows. `tuples` then steers the rest:
    // whether `with` is allowed, how elements are checked, and which symbol and node kinds are
    // made.
    int line = take().line;
    const Token &tt = cur();
    std::string ety;
    bool tuples = false;
    if (tt.is_ident(kInt) || tt.is_ident(kFloat) || tt.is_ident(kString)) {
        ety = std::string(take().text);
    } else if (tt.kind == Tok::Ident && tuple_type(std::string(tt.text))) {
        ety = std::string(take().text);
        tuples = true;
    } else if (tt.kind == Tok::Ident && !find_sym(std::string(tt.text))) {
        undeclared(std::string(tt.text), tt.line);
    } else {
        syntax_error(tt);
    }
    expect("}");
    std::string name = expect_name();
    if (cur().is_punct("["))
        refuse_construct("{" + ety + "} " + name + "[...]", "an indexed set (an array of sets)",
                         "Hint: state the pairs as a set of tuples and filter on the "
                         "index: tuple P { int i; string s; } {P} Pairs = ...; sum(<i, s> in "
                         "Pairs : i == k) ...",
                         cur().line);
    std::vector<Value> with;
    if (cur().is_ident("with")) {
        if (!tuples)
            syntax_error(cur());
        take();
        with = parse_with(ety);
    }
    std::optional<std::vector<Value>> elems; // none: from the data
    if (accept(";")) {
        elems.emplace(); // declared without a value: the empty set
    } else {
        expect("=");
        if (accept("...")) {
            expect(";");
        } else if (cur().is_punct("{")) {
            // Looks ahead for a comprehension before any element is read. Without it, {i | i in I}
            // would fail somewhere inside the literal, with an error that says nothing of filters.
            refuse_comprehension();
            elems = parse_set_literal(ety, tuples, name);
            expect(";");
        } else {
            ExprPtr a = parse_add();
            if (!cur().is_punct("..") || tuples || ety != kInt)
                unsupported("initial value of set " + quoted_text(name) +
                                std::string(kSetValueHint),
                            a->line);
            take();
            ExprPtr b = parse_add();
            expect(";");
            // Two constant integers are written out as elements, so the name becomes a Set.
            // Otherwise inline_range makes it a Range and declares it there, so this method must
            // return without declaring the name again. No `with` is lost, since only sets of
            // tuples can have one.
            std::optional<Value> lo = const_eval(a), hi = const_eval(b);
            if (!lo || !hi || !lo->is_int() || !hi->is_int())
                return inline_range(name, a, b, line);
            std::int64_t l = lo->as_int(), h = hi->as_int();
            // The size is charged before the loop, ahead of the memory its elements would take.
            // at_line ties an error from the charge to the line of the lower bound.
            at_line(a->line, [&] { limits::charge_range(l, h); });
            elems.emplace();
            // With l above h the loop adds nothing, and `elems` stays present but empty: an empty
            // set, not one that waits for the data.
            for (std::int64_t i = l; i <= h; ++i) {
                elems->push_back(Value(i));
                if (i == h)
                    break; // h may be the largest integer
            }
        }
    }
    Symbol &s = declare(name, tuples ? SymKind::TupleSet : SymKind::Set, line);
    s.vtype = ety;
    Value d;
    if (tuples) {
        d = decl_node(elems ? DeclKind::SetOfTuples : DeclKind::SetOfTuplesExternal, name, line);
        put(d, "tuple_type", Value(ety));
    } else {
        d = decl_node(elems ? DeclKind::TypedSet : DeclKind::TypedSetExternal, name, line);
        // the data's elements are checked against it, as a parameter's values are
        if (!elems)
            put(d, "value_type", Value(ety));
    }
    if (elems)
        put(d, "value", Value::list(std::move(*elems)));
    // checked against the sets' elements once the data is read
    if (!with.empty())
        put(d, "with", Value::list(std::move(with)));
    m_decls.push_back(std::move(d));
}

// {arc} Arcs with o in Nodes, d in Nodes = ...;  -> [{field, position, set}, ...]
std::vector<Value> ModelParser::parse_with(const std::string &ety) {
    // The caller has already matched `ety` with tuple_type, so the pointer is used without a null
    // test. Calling this with some other name would break that.
    const Symbol *tt = tuple_type(ety);
    std::vector<Value> out;
    for (;;) {
        // `f` is read again for its line after several more tokens have been taken, so this code
        // relies on references from cur() staying valid across take.
        const Token &f = cur();
        std::string field = expect_ident();
        std::size_t pos = 0;
        // The position counts from 0 in the order of declaration: with fields o and d, `d in
        // Nodes` gives position 1. Running past the last field means that the tuple has none of
        // that name.
        while (pos < tt->fields.size() && tt->fields[pos].name != field)
            ++pos;
        if (pos == tt->fields.size())
            no_such_field(field, ety, *tt, f.line);
        // A comma directly after a field, with another name behind it, is the shared form `o, d in
        // Nodes`. The comma between complete entries comes after the set name and is taken at the
        // end of the loop.
        if (cur().is_punct(",") && peek(1).kind == Tok::Ident)
            refuse_shared_with_set(field, f.line);
        if (!cur().is_ident("in"))
            syntax_error(cur());
        take();
        const Token &st = cur();
        std::string set = expect_ident();
        const Symbol *s = find_sym(set);
        if (!s)
            undeclared(set, st.line);
        if (s->kind != SymKind::Set && s->kind != SymKind::Range && s->kind != SymKind::TupleSet)
            throw SemanticError(std::string(kWithNoSet1) + field + " in " + set +
                                    "': " + quoted_text(set) + std::string(kWithNoSet2),
                                st.line);
        Value w = Value::dict();
        put(w, "field", Value(field));
        put(w, "position", Value(static_cast<std::int64_t>(pos)));
        put(w, "set", Value(set));
        put(w, "lineno", Value(f.line));
        out.push_back(std::move(w));
        if (!accept(","))
            break;
    }
    return out;
}

// with o, d in Nodes: one set for several fields, a form of its own in some published
// models; the hint spells it the way this language reads it.
void ModelParser::refuse_shared_with_set(const std::string &first, int line) {
    // Entered at the comma after the first field. Tokens are taken freely because each path out of
    // here is an error; they are read just to quote the clause and spell its long form: `o, d in
    // Nodes` becomes `o in Nodes, d in Nodes`.
    std::vector<std::string> fields{first};
    while (accept(","))
        fields.push_back(expect_ident());
    if (!cur().is_ident("in"))
        syntax_error(cur());
    take();
    const std::string set = expect_ident();
    std::string written, spelled;
    for (const std::string &f : fields) {
        written += (written.empty() ? "" : ", ") + f;
        spelled += (spelled.empty() ? "" : ", ") + f + " in " + set;
    }
    refuse_construct("with " + written + " in " + set, std::string(kWithSharedSet),
                     std::string(kWithSharedSetHint) + spelled + ".", line);
}

// {i | i in I : c[i] > 0}: a set built by a filter, seen by its '|' before the '}'.
void ModelParser::refuse_comprehension() const {
    // Only peeks, so the literal can still be parsed from its opening brace afterwards. That brace
    // raises the depth to 1, and a '|' counts at that depth alone; one inside nested brackets is
    // passed over. The scan ends at the matching bracket, a semicolon or the end of input.
    int depth = 0;
    for (std::size_t k = 0;; ++k) {
        const Token &u = peek(k);
        if (u.kind == Tok::End || u.is_punct(";"))
            return;
        if (u.is_punct("(") || u.is_punct("[") || u.is_punct("{"))
            ++depth;
        else if (u.is_punct(")") || u.is_punct("]") || u.is_punct("}")) {
            if (--depth == 0)
                return;
        } else if (depth == 1 && u.is_punct("|"))
            refuse_construct("{ ... | ... }",
                             "a set comprehension (a set built by a filter) used in the "
                             "model",
                             "Hint: filter where the set is used (forall(i in I : c[i] > 0) "
                             "...), or give the elements in the data.",
                             cur().line);
    }
}

// { e, e, ... }: constants, duplicates dropped (a set holds each element once).
std::vector<Value> ModelParser::parse_set_literal(const std::string &ety, bool tuples,
                                                  const std::string &name) {
    take(); // {
    std::vector<Value> out;
    // Holds the values after conversion, so duplicates are judged by what the set would store.
    // `out` keeps the order of first appearance, which the hash set would lose.
    std::unordered_set<Value, ValueHash> seen;
    std::size_t nfields = tuples ? m_syms[ety].fields.size() : 0;
    if (!cur().is_punct("}")) {
        for (;;) {
            // {string} S = {a, b};
            if (const Token w = cur();
                ety == kString && w.kind == Tok::Ident &&
                (peek(1).is_punct(",") || peek(1).is_punct("}")) &&
                !find_sym(std::string(w.text)) && !find_loop(std::string(w.text)) &&
                std::find(std::begin(kReservedWords), std::end(kReservedWords), w.text) ==
                    std::end(kReservedWords))
                throw SemanticError(std::string(kUndeclared) + quoted_text(w.text) +
                                        std::string(kBareText1) + std::string(w.text) +
                                        std::string(kBareText2),
                                    w.line);
            ExprPtr e = parse_add();
            // A bare word gets this far only if it is a known name or a reserved word. With a
            // constant string parameter `a`, {a} therefore holds the value of `a` and not the text
            // "a".
            std::optional<Value> v = const_eval(e);
            if (!v)
                unsupported("element in the initial value of set " + quoted_text(name) +
                                ". Hint: write literals, or parameters with literal values.",
                            e->line);
            if (tuples) {
                if (!v->is_tuple())
                    throw SemanticError(std::string(kTypeMismatchCmp) + "set " + quoted_text(name) +
                                            " of tuples " + ety + " cannot hold " +
                                            quoted_value(*v),
                                        e->line);
                if (v->as_tuple().items().size() != nfields) {
                    std::vector<std::string> fields;
                    for (const Field &f : m_syms[ety].fields)
                        fields.push_back(f.name);
                    throw SemanticError(
                        "Tuple " + construct_text(emit_expr(e)) + " in set " + quoted_text(name) +
                            " has " + count_text(v->as_tuple().items().size(), "value", "values") +
                            ", but tuple type " + quoted_text(ety) + " has " +
                            count_text(nfields, "field", "fields") + std::string(kTupleLength) +
                            pattern_text(fields) + ".",
                        e->line);
                }
            } else {
                // Stricter than coerce: an int set refuses 2.0, though an int parameter would take
                // it as 2. A float set takes ints as well.
                bool ok = ety == kString ? v->is_str() : (v->is_int() || v->is_float());
                if (ety == kInt && v->is_float())
                    ok = false;
                if (!ok)
                    throw SemanticError(std::string(kTypeMismatchCmp) + "set " + quoted_text(name) +
                                            " of " + ety + " cannot hold " + quoted_value(*v),
                                        e->line);
                // Conversion has to come before the duplicate test: in a float set 1 and 1.0 are
                // then the same value and are stored once.
                if (ety == kFloat)
                    v = Value(v->to_double());
            }
            if (seen.insert(*v).second) {
                // A tuple is wrapped in a record with its values under "elements", while a plain
                // value is stored as it is. Readers of the node tell the two apart by the kind of
                // the declaration.
                if (tuples) {
                    Value rec = Value::dict();
                    put(rec, "elements", Value::list(v->item_vector()));
                    out.push_back(std::move(rec));
                } else {
                    out.push_back(*v);
                }
            }
            if (!accept(","))
                break;
        }
    }
    expect("}");
    return out;
}

// t arr[S] = ...;
void ModelParser::parse_tuple_typed_decl() {
    int line = cur().line;
    std::string tt(take().text);
    std::string name = expect_name();
    std::vector<std::string> dim_types;
    int dline = cur().line;
    std::vector<Value> dims = parse_dims(nullptr, &dim_types);
    if (dims.empty())
        refuse_construct(tt + " " + name, "a tuple-typed scalar parameter",
                         "Hint: use one parameter per field, or a set of tuples with one "
                         "element.",
                         line);
    // one index: a set (its elements key the records), a named range or a..b
    if (dims.size() != 1)
        unsupported("tuple array " + quoted_text(name) + ": index it by one set or range", dline);
    // The kind of index is read back from the node that parse_dims built, so this test depends on
    // the exact type name used there.
    const bool over_set = dims[0].get("type") == Value("named_set_dimension");
    expect("=");
    if (!cur().is_punct("..."))
        unsupported("initial value of tuple array " + quoted_text(name) +
                        ": give its rows in the data (= ...;)",
                    cur().line);
    take();
    expect(";");
    // The symbol keeps the tuple type as vtype and its single index type in dim_types. Its rows
    // are not known to the parser, as the only initial value accepted is `= ...`.
    Symbol &s = declare(name, SymKind::TupleArray, line);
    s.vtype = tt;
    s.ndims = 1;
    s.dim_types = dim_types;
    Value d = decl_node(DeclKind::TupleArrayExternal, name, line);
    put(d, "tuple_type", Value(tt));
    // A set index is recorded by its name alone. A range, named or written as a..b, keeps its
    // whole dimension node, since that node carries the bounds.
    if (over_set)
        put(d, "index_set", dims[0].get("name"));
    else
        put(d, "dimensions", Value::list(std::move(dims)));
    m_decls.push_back(std::move(d));
}

// [I][1..n][S] or [I, J]; with `params`, each index is named: [i in I].
std::vector<Value> ModelParser::parse_dims(std::vector<Iterator> *params,
                                           std::vector<std::string> *types,
                                           std::vector<Iterator> *domains) {
    // The result is one flat list, so [I][J] and [I, J] come out alike. `types` and `domains` are
    // optional, and when given they get one entry per index in the same order; callers rely on
    // equal lengths. `params` alone may be shorter.
    std::vector<Value> dims;
    while (accept("[")) {
        for (;;) {
            const Token &t = cur();
            if (params && t.kind == Tok::Ident && peek(1).is_ident("in")) {
                std::string var = expect_name();
                take(); // in
                Iterator it = parse_domain();
                it.var = var;
                dims.push_back(dimension_of(it));
                if (types)
                    types->push_back(it.vtype);
                if (domains)
                    domains->push_back(it);
                // Pushed as soon as its domain is read, so a later index can use it, as in e[i in
                // I][j in 1..n[i]], while its own domain cannot. The caller has to note the size
                // of m_loops beforehand and cut it back.
                m_loops.push_back({var, it.vtype, nullptr, "", {}});
                params->push_back(std::move(it));
            } else if (t.kind == Tok::Ident && peek(1).is_ident("in")) {
                // float rt[t in T] = ...; reads as float rt[T]: only a decision
                // expression or a variable's bounds use the name.
                expect_name();
                take(); // in
                Iterator it = parse_domain();
                dims.push_back(dimension_of(it));
                if (types)
                    types->push_back(it.vtype);
                if (domains)
                    domains->push_back(std::move(it));
            } else if (t.kind == Tok::Ident && (peek(1).is_punct("]") || peek(1).is_punct(","))) {
                // A name counts as a whole index only when a bracket or comma follows; in n..m or
                // n + 1..m it starts a bound and is read further down.
                std::string name(take().text);
                const Symbol *s = find_sym(name);
                if (!s)
                    undeclared(name, t.line);
                Value dim;
                Iterator dom;
                dom.set_name = name;
                dom.vtype = s->vtype;
                // Anything but a range is entered as a set for now. A name that is neither, such
                // as a parameter, is refused below before the list can be used.
                dom.domain = s->kind == SymKind::Range ? Iterator::Domain::NamedRange
                                                       : Iterator::Domain::NamedSet;
                if (domains)
                    domains->push_back(dom);
                if (s->kind == SymKind::Range) {
                    dim = node("named_range_dimension");
                    put(dim, "name", Value(name));
                    if (!s->range_start.is_none()) {
                        put(dim, "start", s->range_start);
                        put(dim, "end", s->range_end);
                    }
                    if (types)
                        types->push_back(std::string(kInt));
                } else if (s->kind == SymKind::Set || s->kind == SymKind::TupleSet) {
                    dim = node("named_set_dimension");
                    put(dim, "name", Value(name));
                    if (types)
                        types->push_back(s->vtype);
                } else {
                    throw SemanticError(std::string(kNotAnIndexSet1) + quoted_text(name) +
                                            std::string(kNotAnIndexSet2),
                                        t.line);
                }
                dims.push_back(std::move(dim));
            } else {
                ExprPtr a = parse_add();
                expect("..");
                ExprPtr b = parse_add();
                // Bounds written in place are held to the same rule as those of a declared range:
                // whole numbers and no decision variables.
                check_bound(a);
                check_bound(b);
                Value dim = node("range_index");
                put(dim, "start", emit_expr(a));
                put(dim, "end", emit_expr(b));
                dims.push_back(std::move(dim));
                if (domains) {
                    Iterator dom;
                    dom.start = a;
                    dom.end = b;
                    dom.vtype = std::string(kInt);
                    domains->push_back(std::move(dom));
                }
                if (types)
                    types->push_back(std::string(kInt));
            }
            if (!accept(","))
                break;
        }
        expect("]");
    }
    return dims;
}

// The node of an index that was read through parse_domain. Its three shapes match those parse_dims
// builds for indices without a name, so that x[i in I] and x[I] give the same tree; a change to
// one must be made in the other.
Value ModelParser::dimension_of(const Iterator &it) {
    Value dim;
    switch (it.domain) {
    case Iterator::Domain::NamedRange: {
        dim = node("named_range_dimension");
        put(dim, "name", Value(it.set_name));
        const Symbol *s = find_sym(it.set_name);
        if (s && !s->range_start.is_none()) {
            put(dim, "start", s->range_start);
            put(dim, "end", s->range_end);
        }
        break;
    }
    case Iterator::Domain::NamedSet:
        dim = node("named_set_dimension");
        put(dim, "name", Value(it.set_name));
        break;
    case Iterator::Domain::Span:
        dim = node("range_index");
        put(dim, "start", emit_expr(it.start));
        put(dim, "end", emit_expr(it.end));
        break;
    }
    return dim;
}

// minimize expr;
void ModelParser::parse_objective() {
    // The keyword itself becomes the type of the objective node, so its text is copied before
    // parsing goes on.
    const Token &t = take();
    std::string sense(t.text);
    int line = t.line;
    // A model has one objective at most. The line stored with the first one is used to point at it
    // when a second appears.
    if (!m_objective.is_none())
        throw SemanticError(std::string(kSecondObjective) + str(m_objective.get("lineno")) +
                                std::string(kSecondObjectiveHint),
                            line);
    refuse_pending_execute();
    ExprPtr e = parse_expr();
    expect(";");
    // Only strings and tuples are refused. An expression of another type, or with no type known
    // yet, is accepted as the objective.
    if (e->vtype == kString || tuple_type(e->vtype))
        throw SemanticError(std::string(kTypeMismatchArith) + "the objective is not numeric", line);
    m_objective = node(sense);
    put(m_objective, "expression", emit_expr(e));
    put(m_objective, "lineno", Value(line));
}

} // namespace pemrix::opl::model_parse
