// The parser's expression tree written as model-tree nodes. The same expression is written
// differently in value position and in index position (an integer literal is a `number`
// in one and a `number_literal_index` in the other), so the parser keeps its own tree and
// decides the form only here.
#include <string>

#include "_shared/guard.hpp"
#include "_shared/text.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/operator.hpp"
#include "opl_parser.hpp"

namespace pemrix::opl {

namespace {

// The three index forms have no ExprKind of their own, so their type names are spelled out here;
// other expression nodes take theirs from wire_name. kBoolean is a value of "sem_type", not a node
// type.
constexpr std::string_view kNumberLiteralIndex = "number_literal_index";
constexpr std::string_view kNameReferenceIndex = "name_reference_index";
constexpr std::string_view kFieldAccessIndex = "field_access_index";
constexpr std::string_view kBoolean = "boolean";

Value node(std::string_view type) {
    Value v = Value::dict();
    v.as_dict().set(Value("type"), Value(type));
    return v;
}
void put(Value &d, std::string_view key, Value v) { d.as_dict().set(Value(key), std::move(v)); }

// Declared ahead because emit, emit_list, emit_aggregate and bad_index call one another. They pass
// one `depth` by reference, so nesting is counted across all of them.
Value emit_list(const std::vector<ExprPtr> &xs, bool index, int &depth);
Value emit(const ExprPtr &e, bool index, int &depth);

// Has no index flag: emit refuses aggregates in index position before calling this, so body and
// filter are both written in value position.
Value emit_aggregate(const Expr &e, int &depth) {
    Value out = node(wire_name(e.kind));
    put(out, "iterators", emit_iterators(e.iters));
    put(out, "expression", emit(e.kids.at(0), false, depth));
    // Without a filter the key is left out altogether, not set to an empty value.
    if (e.filter)
        put(out, "index_constraint", emit(e.filter, false, depth));
    return out;
}

// A constant element of a tuple literal is written as the plain value, which both back
// ends take as it stands; anything else is a node.
Value emit_tuple_element(const ExprPtr &e, int &depth) {
    switch (e->kind) {
    case ExprKind::Number:
    case ExprKind::StringLiteral:
    case ExprKind::BooleanLiteral:
        // The tuple <3, n> thus gets the elements 3 and a name node. A minus sign over a number is
        // a Uminus, so it stays a node.
        return e->value;
    case ExprKind::Name:
    case ExprKind::IndexedName:
    case ExprKind::Binop:
    case ExprKind::Uminus:
    case ExprKind::Paren:
    case ExprKind::Conditional:
    case ExprKind::FieldAccess:
    case ExprKind::TupleLiteral:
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
    // Value position even when the tuple itself stands in an index: a name in it becomes a node
    // with "value", not a name_reference_index.
    return emit(e, false, depth);
}

// An index the back ends cannot compute when the model is compiled, named as the model
// writes it: a decision variable (the user's mistake), or an expression of another kind.
[[noreturn]] void bad_index(const ExprPtr &e, int &depth) {
    if (e->kind == ExprKind::Name && e->role == Role::Dvar)
        throw SemanticError(std::string(kIndexVariable1) + quoted_text(e->text) +
                                std::string(kIndexVariable2),
                            e->line);
    // Emitted with index false, since index true would lead straight back here without end.
    // Dimensions inside the expression are still checked, so the innermost offender is the one
    // reported: a[c[d[i]]] fails on d[i], not on c[d[i]].
    std::string msg = std::string(kUnsupportedIndex) +
                      notes::construct_text(emit(e, false, depth)) + std::string(kIndexTakes);
    // c[i] inside an index gets the table's hint of a lookup table, after the full stop
    msg += e->kind == ExprKind::IndexedName ? std::string(".") : std::string(kIndexTakesHint);
    throw SemanticError(msg, e->line);
}

Value emit(const ExprPtr &ep, bool index, int &depth) {
    // Counts this level for as long as the call runs, so the guard must stay ahead of the
    // recursive calls below.
    DepthGuard guard(depth);
    const Expr &e = *ep;
    switch (e.kind) {
    case ExprKind::Number: {
        // Only whole numbers have an index form: 3 becomes number_literal_index, while 2.5 keeps
        // its ordinary type even in an index.
        Value out = node(index && e.value.is_int() ? kNumberLiteralIndex : wire_name(e.kind));
        put(out, "value", e.value);
        return out;
    }
    case ExprKind::Name: {
        if (index) {
            if (e.role == Role::Dvar)
                bad_index(ep, depth);
            // The index form keeps the identifier under "name", the value form below under
            // "value". A reader of the tree must pick the key by node type.
            Value out = node(kNameReferenceIndex);
            put(out, "name", Value(e.text));
            return out;
        }
        Value out = node(wire_name(e.kind));
        put(out, "value", Value(e.text));
        if (e.bool_var)
            put(out, "sem_type", Value(kBoolean));
        return out;
    }
    case ExprKind::IndexedName: {
        // An indexed name as an index would be read as its bare name by the back ends.
        if (index)
            bad_index(ep, depth);
        Value out = node(wire_name(e.kind));
        put(out, "name", Value(e.text));
        // Index position starts here: the subscripts are emitted with index true although the
        // indexed name itself stands in value position.
        put(out, "dimensions", emit_list(e.kids, true, depth));
        if (e.bool_var)
            put(out, "sem_type", Value(kBoolean));
        return out;
    }
    case ExprKind::Binop: {
        // Of the binary operators an index takes only these three, so i / 2 and i == 1 are
        // refused. The operands inherit the flag: x[i + 1] gives a "+" node over a
        // name_reference_index and a number_literal_index.
        if (index && e.text != "+" && e.text != "-" && e.text != "*")
            bad_index(ep, depth);
        Value out = node(wire_name(e.kind));
        put(out, "op", Value(e.text));
        put(out, "left", emit(e.kids.at(0), index, depth));
        put(out, "right", emit(e.kids.at(1), index, depth));
        // Reached for value position only, because the test above has already refused a comparison
        // in an index.
        if (is_comparison_op(e.text))
            put(out, "sem_type", Value(kBoolean));
        return out;
    }
    case ExprKind::Uminus:
    case ExprKind::Not: {
        // The two kinds share a node shape but not the rule: -i may stand in an index, a negated
        // truth may not.
        if (index && e.kind == ExprKind::Not)
            bad_index(ep, depth);
        Value out = node(wire_name(e.kind));
        put(out, "value", emit(e.kids.at(0), index, depth));
        return out;
    }
    case ExprKind::Paren: {
        Value out = node(wire_name(e.kind));
        put(out, "expression", emit(e.kids.at(0), index, depth));
        if (!e.text.empty())
            put(out, "value_of", Value(e.text));
        return out;
    }
    case ExprKind::Conditional: {
        if (index)
            bad_index(ep, depth);
        Value out = node(wire_name(e.kind));
        // The children are held in the order condition, then, else; at() throws if one is missing.
        put(out, "condition", emit(e.kids.at(0), false, depth));
        put(out, "then", emit(e.kids.at(1), false, depth));
        put(out, "else", emit(e.kids.at(2), false, depth));
        return out;
    }
    case ExprKind::FieldAccess: {
        const ExprPtr &base = e.kids.at(0);
        bool plain_base = base->kind == ExprKind::Name;
        // The index form applies only to a field of a plain name. With any other base the ordinary
        // type is kept, even in an index.
        Value out = node(index && plain_base ? kFieldAccessIndex : wire_name(e.kind));
        Value b = emit(base, false, depth);
        // The tuple type is recorded on the base node, not on the field access, and is put after
        // the base is emitted so that it has the last word on "sem_type".
        if (!e.tuple_type.empty())
            put(b, "sem_type", Value(e.tuple_type));
        put(out, "base", std::move(b));
        put(out, "field", Value(e.text));
        return out;
    }
    case ExprKind::BooleanLiteral:
    case ExprKind::StringLiteral: {
        Value out = node(wire_name(e.kind));
        put(out, "value", e.value);
        return out;
    }
    case ExprKind::TupleLiteral: {
        Value out = node(wire_name(e.kind));
        std::vector<Value> items;
        items.reserve(e.kids.size());
        for (const auto &k : e.kids) {
            // These two checks repeat what emit does in index position, because emit_tuple_element
            // passes index false and would let both elements through.
            if (index && k->kind == ExprKind::IndexedName)
                bad_index(k, depth);
            if (index && k->kind == ExprKind::Name && k->role == Role::Dvar)
                bad_index(k, depth);
            items.push_back(emit_tuple_element(k, depth));
        }
        put(out, "elements", Value::list(std::move(items)));
        return out;
    }
    case ExprKind::Minl:
    case ExprKind::Maxl: {
        Value out = node(wire_name(e.kind));
        // The arguments inherit the position, so this form may stand in an index as long as each
        // argument may. A Funcall is refused there outright.
        put(out, "args", emit_list(e.kids, index, depth));
        return out;
    }
    case ExprKind::Funcall: {
        if (index)
            bad_index(ep, depth);
        Value out = node(wire_name(e.kind));
        put(out, "name", Value(e.text));
        put(out, "args", emit_list(e.kids, false, depth));
        return out;
    }
    case ExprKind::Sum:
    case ExprKind::MinAgg:
    case ExprKind::MaxAgg:
        if (index)
            bad_index(ep, depth);
        return emit_aggregate(e, depth);
    case ExprKind::And:
    case ExprKind::Or:
    case ExprKind::Implies: {
        if (index)
            bad_index(ep, depth);
        Value out = node(wire_name(e.kind));
        put(out, "left", emit(e.kids.at(0), false, depth));
        put(out, "right", emit(e.kids.at(1), false, depth));
        return out;
    }
    }
    // The switch has no default, so only a kind without a case gets here.
    throw PEMRIX_INTERNAL("unknown expression kind");
}

Value emit_list(const std::vector<ExprPtr> &xs, bool index, int &depth) {
    std::vector<Value> items;
    items.reserve(xs.size());
    for (const auto &x : xs)
        items.push_back(emit(x, index, depth));
    return Value::list(std::move(items));
}

} // namespace

NodeKind node_kind_of(ExprKind k) {
    switch (k) {
// Each NODE_EXPR entry of the .def file expands to one case, so a kind must bear the same name in
// ExprKind and NodeKind or this does not compile. The wire name is not used here.
#define NODE_EXPR(kind, wire)                                                                      \
    case ExprKind::kind:                                                                           \
        return NodeKind::kind;
#include "model/node_kinds.def"
    }
    throw PEMRIX_INTERNAL("unknown expression kind");
}

bool is_comparison_op(std::string_view op) {
    // An operator that maps to no relation, such as "+", is not a comparison.
    return model::rel_of(model::op_of_text(op)).has_value();
}

Value emit_expr(const ExprPtr &e) {
    int depth = 0;
    return emit(e, false, depth);
}

// Throws SemanticError, with the line of the expression, when some part of it cannot stand in an
// index.
Value emit_index(const ExprPtr &e) {
    int depth = 0;
    return emit(e, true, depth);
}

Value emit_iterators(const std::vector<Iterator> &iters) {
    std::vector<Value> out;
    out.reserve(iters.size());
    for (const auto &it : iters) {
        Value rec = Value::dict();
        put(rec, "iterator", Value(it.var));
        Value rng;
        // Named ranges and named sets differ only in the node type; a span carries its two bounds
        // as expressions instead of a name.
        switch (it.domain) {
        case Iterator::Domain::NamedRange:
            rng = node("named_range");
            put(rng, "name", Value(it.set_name));
            break;
        case Iterator::Domain::NamedSet:
            rng = node("named_set");
            put(rng, "name", Value(it.set_name));
            break;
        case Iterator::Domain::Span:
            rng = node("range_specifier");
            // Bounds are in value position: 1..n gives a number node and a name node, not their
            // index forms. Each emit_expr call also starts its own depth count at 0.
            put(rng, "start", emit_expr(it.start));
            put(rng, "end", emit_expr(it.end));
            break;
        }
        put(rec, "range", std::move(rng));
        out.push_back(std::move(rec));
    }
    return Value::list(std::move(out));
}

} // namespace pemrix::opl
