// The ground evaluator: one walk over a data-only expression, and the loops of its sums.
#include "model/evaluate.hpp"

#include <cmath>
#include <limits>

#include "_shared/arith.hpp"
#include "_shared/errors.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "_shared/text.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/functions.hpp"
#include "model/node_kind.hpp"

namespace pemrix::model {

std::optional<std::int64_t> whole_number(const Value &v) {
    if (v.is_int())
        return v.as_int();
    if (v.is_bool())
        return v.as_bool() ? 1 : 0;
    if (v.is_str())
        return py_int_from_text(v.as_str());
    if (v.is_float()) {
        const Value i = integral_float_to_int(v);
        if (i.is_int())
            return i.as_int();
    }
    return std::nullopt;
}

const Domain &Ground::named(const Value &name) {
    static const Domain unknown;
    if (!name.is_str())
        return unknown;
    auto it = m_named.find(name.as_str());
    if (it == m_named.end())
        it = m_named.emplace(name.as_str(), named_domain(name, decls, data, depth)).first;
    return it->second;
}

void Ground::take_converted(const Value &name, Value &converted) {
    if (!name.is_str() || !converted.is_list() || converted.list_ptr().use_count() != 1 ||
        m_named.contains(name.as_str()) || !tuple_set_from_data_list(name, decls, data))
        return;
    Domain d;
    d.known = true;
    d.elements = std::move(converted.as_list().items);
    converted = Value::list();
    m_named.emplace(name.as_str(), std::move(d));
}

namespace {

// A dimension that dimension_domain reads as the named set or range it names.
bool named_dimension(const Value &dim) {
    switch (node_kind(dim)) {
    case NodeKind::NamedRangeDimension:
    case NodeKind::NamedSetDimension:
    case NodeKind::NamedRange:
    case NodeKind::NamedSet:
        return true;
    default:
        return false;
    }
}

} // namespace

const std::vector<const Domain *> &Ground::dimensions(const Value &decl) {
    const void *key = decl.is_dict() ? static_cast<const void *>(decl.dict_ptr().get()) : nullptr;
    auto it = m_dimensions.find(key);
    if (it != m_dimensions.end() && key)
        return it->second;
    std::vector<const Domain *> out;
    const auto written = [&](const Value &d) {
        return &m_written_dimensions.emplace_back(dimension_domain(d, decls, data, depth));
    };
    // a tuple array over a set names it; one over a range has its dimension as any array
    if (in_group(node_kind(decl), DeclGroup::TupleArray) && decl.has("index_set")) {
        out.push_back(&named(decl.get("index_set")));
    } else {
        const Value dims = decl.get("dimensions");
        if (dims.is_list() || dims.is_tuple())
            for (const Value &d : dims.items())
                // a dimension over a named set holds that set's own elements, read once
                out.push_back(named_dimension(d) ? &named(d.get("name")) : written(d));
    }
    return m_dimensions.insert_or_assign(key, std::move(out)).first->second;
}

Evaluated fault_at(EvalFault kind, const Value &node) {
    Evaluated out;
    out.fault = kind;
    out.node = node;
    const Value line = node.get("lineno");
    if (line.is_int())
        out.line = line.as_int();
    return out;
}

bool value_fault(EvalFault kind) {
    switch (kind) {
    case EvalFault::DivisionByZero:
    case EvalFault::Overflow:
    case EvalFault::TypeMismatch:
    case EvalFault::NotInteger:
    case EvalFault::OutOfDomain:
    case EvalFault::FunctionDomain:
        return true;
    case EvalFault::None:
    case EvalFault::NoValue:
    case EvalFault::Undeclared:
    case EvalFault::NotGround:
    case EvalFault::Unsupported:
        break;
    }
    return false;
}

std::string value_fault_text(const Evaluated &v) {
    switch (v.fault) {
    case EvalFault::DivisionByZero:
        return division_by_zero_text(v.node);
    case EvalFault::Overflow:
        return notes::integer_overflow(whole_number(v.left).value_or(0), v.op,
                                       whole_number(v.right).value_or(0))
            .message;
    case EvalFault::TypeMismatch:
        return type_mismatch_text(v.op, v.detail, notes::construct_text(v.node));
    case EvalFault::NotInteger:
        return bound_not_integer_text(v.node, v.leaf.value_or(Value()));
    case EvalFault::OutOfDomain:
        return out_of_domain_text(v.keys, shown_text(v.node.get("name")), false, v.reasons);
    case EvalFault::FunctionDomain:
        return function_domain_text(v);
    case EvalFault::None:
    case EvalFault::NoValue:
    case EvalFault::Undeclared:
    case EvalFault::NotGround:
    case EvalFault::Unsupported:
        break;
    }
    throw PEMRIX_INTERNAL("no fault of the value");
}

namespace {

Evaluated unsupported_op(const Value &node, std::string op) {
    Evaluated out = fault_at(EvalFault::Unsupported, node);
    out.op = std::move(op);
    return out;
}

Evaluated value_of(Value v) {
    Evaluated out;
    out.value = std::move(v);
    return out;
}

// `left op right` through the shared arithmetic, its exceptions turned into faults.
template <class F>
Evaluated arith(const Value &node, std::string_view op, const Value &l, const Value &r, F &&f) {
    EvalFault kind = EvalFault::None;
    std::string detail;
    try {
        return value_of(f());
    } catch (const ZeroDivisionError &) {
        kind = EvalFault::DivisionByZero;
    } catch (const OverflowError &) {
        kind = EvalFault::Overflow;
    } catch (const TypeError &err) {
        kind = EvalFault::TypeMismatch;
        detail = err.what();
    }
    Evaluated out = fault_at(kind, node);
    out.op = std::string(op);
    out.left = l;
    out.right = r;
    out.detail = std::move(detail);
    return out;
}

// The faults that say the value is not known here, as opposed to one that is wrong: the
// other operand of && or || may still decide the result without it.
bool unknown(EvalFault f) { return f != EvalFault::None && !value_fault(f); }

bool is_seq(const Value &v) { return v.is_list() || v.is_tuple(); }
bool is_scalar(const Value &v) { return v.is_number() || v.is_str() || v.is_tuple(); }

// The node kinds a range bound computes under whole-number rules.
bool whole_number_kind(NodeKind k) {
    switch (k) {
    case NodeKind::Number:
    case NodeKind::NumberLiteralIndex:
    case NodeKind::Name:
    case NodeKind::Minl:
    case NodeKind::Maxl:
    case NodeKind::Paren:
    case NodeKind::Uminus:
    case NodeKind::Binop:
    case NodeKind::BooleanLiteral:
        return true;
    default:
        return false;
    }
}

// The values of the data a range bound may read as well (an element, a sum over the data, a
// choice, a function of the data, a condition): computed as anywhere else, then held to a
// whole number. A condition is 1 where it holds and 0 where not, as in a factor, so its
// operands keep their own values (`n >= 2.5` compares the float).
bool data_value_kind(NodeKind k) {
    switch (k) {
    case NodeKind::Not:
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
    case NodeKind::IndexedName:
    case NodeKind::FieldAccess:
    case NodeKind::FieldAccessIndex:
    case NodeKind::Conditional:
    case NodeKind::Sum:
    case NodeKind::MinAgg:
    case NodeKind::MaxAgg:
    case NodeKind::Funcall:
        return true;
    default:
        return false;
    }
}

} // namespace

Evaluated operate(const Value &node, Op op, const Value &a, const Value &b) {
    const std::string_view text = op_text(op);
    switch (op) {
#define OP_REL(o, wire) case Op::o:
#include "model/operators.def"
        return arith(node, text, a, b, [&] { return Value(py_compare(*rel_of(op), a, b)); });
    case Op::Add:
        return arith(node, text, a, b, [&] { return py_add(a, b); });
    case Op::Sub:
        return arith(node, text, a, b, [&] { return py_sub(a, b); });
    case Op::Mul:
        return arith(node, text, a, b, [&] { return py_mul(a, b); });
    case Op::Div:
        return arith(node, text, a, b, [&] { return py_truediv(a, b); });
    case Op::Other:
        break;
    }
    return unsupported_op(node, std::string(text));
}

Evaluated negate(const Value &node, const Value &v) {
    return arith(node, "-", Value(0), v, [&] { return py_neg(v); });
}

Evaluated goes_before(const Value &node, bool least, const Value &v, const Value &best) {
    const Rel rel = least ? Rel::Lt : Rel::Gt;
    return arith(node, rel_text(rel), v, best, [&] { return Value(py_compare(rel, v, best)); });
}

namespace {

class Evaluator {
  public:
    Evaluator(Ground &g, Env &env) : m_g(g), m_env(env) {}

    // The place of the field `f` in a tuple that `base` takes, by the base's tuple type or
    // that of the set of tuples its loop variable runs over; none where neither tells it.
    std::optional<std::size_t> tuple_place(const Value &base, const Value &f) {
        Value tuple_type = base.get("sem_type");
        if (!fields_of(tuple_type) && is_node(base, NodeKind::Name))
            if (const Binding *b = binding(base.get("value"))) {
                const Value *set_decl = m_g.decls.first(b->set_name);
                if (set_decl && in_group(node_kind(*set_decl), DeclGroup::TupleSet))
                    tuple_type = set_decl->get("tuple_type");
            }
        const std::optional<ItemSpan> fields = fields_of(tuple_type);
        if (!fields)
            return std::nullopt;
        for (std::size_t i = 0; i < fields->size(); ++i)
            if ((*fields)[i].get("name") == f)
                return i;
        return std::nullopt;
    }

    Evaluated eval(const Value &e) {
        DepthGuard guard(m_g.depth);
        if (!e.is_dict())
            // a constant element of a tuple literal, written as the plain value
            return e.is_none() || m_g.rules.whole_numbers ? fault_at(EvalFault::Unsupported, e)
                                                          : leaf(e, e);
        const NodeKind kind = node_kind(e);
        if (m_g.rules.whole_numbers && (!whole_number_kind(kind) || comparison(e))) {
            if (!data_value_kind(kind) && !comparison(e))
                return fault_at(EvalFault::Unsupported, e);
            Evaluated v = any_value(e);
            return v.ok() ? leaf(v.value, e) : v;
        }
        switch (kind) {
        case NodeKind::Number:
        case NodeKind::NumberLiteralIndex:
        case NodeKind::StringLiteral:
            return leaf(e.get("value"), e);
        case NodeKind::BooleanLiteral:
            // true is 1 where a whole number belongs, as a boolean parameter's value is
            return leaf(Value(e.get("value").truthy()), e);
        case NodeKind::Name:
            return name(e.get("value"), e);
        case NodeKind::NameReferenceIndex:
            return name(e.get("name"), e);
        case NodeKind::Paren:
            if (m_g.rules.whole_numbers && e.has("value_of"))
                return parameter_value(e);
            return eval(e.get("expression"));
        case NodeKind::Uminus:
            return negation(e);
        case NodeKind::Not: {
            Evaluated v = eval(e.get("value"));
            return v.ok() ? value_of(Value(!v.value.truthy())) : v;
        }
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
            return logic(e, kind);
        case NodeKind::Conditional: {
            Evaluated c = eval(e.get("condition"));
            if (!c.ok())
                return c;
            return eval(e.get(c.value.truthy() ? "then" : "else"));
        }
        case NodeKind::Binop:
        case NodeKind::Constraint:
            return binop(e);
        case NodeKind::IndexedName:
            return element(e);
        case NodeKind::FieldAccess:
        case NodeKind::FieldAccessIndex:
            return field(e);
        case NodeKind::TupleLiteral:
            return tuple(e);
        case NodeKind::Minl:
        case NodeKind::Maxl:
        case NodeKind::Funcall:
            return call(e);
        case NodeKind::Sum:
            return sum(e);
        case NodeKind::MinAgg:
        case NodeKind::MaxAgg:
            if (!m_g.rules.extreme_aggregates)
                return fault_at(EvalFault::Unsupported, e);
            return extreme_aggregate(e, kind == NodeKind::MinAgg);
        default:
            return fault_at(EvalFault::Unsupported, e);
        }
    }

    Evaluated loops(const Value &iterators, const Value &filter,
                    const std::function<bool()> &body) {
        if (!is_seq(iterators))
            return fault_at(EvalFault::Unsupported, iterators);
        bool go = true;
        if (!iterators.is_list())
            return combinations(iterators.items(), 0, filter, body, go, KeyedLoops{}, false);
        const KeyedLoops &keyed = m_g.indexes.plan(iterators, filter, m_g.decls, m_g.depth);
        return combinations(iterators.items(), 0, filter, body, go, keyed, true);
    }

  private:
    // `a < b` and its kin: a condition among the binary operations.
    static bool comparison(const Value &e) {
        return is_node(e, NodeKind::Binop) && rel_of(op_of(e)).has_value();
    }

    // `e` under the rules of any value, whatever the rules around it.
    Evaluated any_value(const Value &e) {
        struct Restore {
            EvalRules &rules;
            EvalRules saved;
            ~Restore() { rules = saved; }
        } restore{m_g.rules, m_g.rules};
        m_g.rules.whole_numbers = false;
        return eval(e);
    }

    // A value read from the tree, the data or a loop: as it stands, or under whole-number
    // rules as its integer.
    Evaluated leaf(const Value &v, const Value &node) {
        if (m_g.rules.whole_numbers) {
            if (std::optional<std::int64_t> w = whole_number(v))
                return value_of(Value(*w));
            Evaluated out =
                fault_at(v.is_number() ? EvalFault::NotInteger : EvalFault::NoValue, node);
            out.leaf = v;
            return out;
        }
        if (is_scalar(v) || v.is_dict())
            return value_of(v);
        Evaluated out = fault_at(EvalFault::NoValue, node);
        out.leaf = v;
        return out;
    }

    // A plain name: a loop variable, a parameter computed from the data, scalar data, or a
    // parameter the model gives a value.
    Evaluated name(const Value &n, const Value &node) {
        if (n.is_str())
            for (auto it = m_env.rbegin(); it != m_env.rend(); ++it)
                if (it->name.is_str() && it->name.as_str() == n.as_str())
                    return leaf(it->value, node);
        const Value *decl = m_g.decls.first(n);
        // a range bound reads only the data and the values the model writes
        const NodeKind k = decl ? node_kind(*decl) : NodeKind::Other;
        if (m_g.rules.whole_numbers)
            return stated_value(n, decl, k, node);
        if (decl && in_group(k, DeclGroup::Dvar))
            return fault_at(EvalFault::NotGround, node);
        if (k == NodeKind::Dexpr) {
            if (!decl->get("value_type").is_str())
                return fault_at(EvalFault::NotGround, node);
            // its expression reads no loop variable of the place it is used at
            Env outer;
            return Evaluator(m_g, outer).eval(decl->get("expression"));
        }
        if (k == NodeKind::DexprIndexed)
            return fault_at(EvalFault::NotGround, node);
        return stated_value(n, decl, k, node);
    }

    // The value the data gives a name, or the one its declaration writes.
    Evaluated stated_value(const Value &n, const Value *decl, NodeKind k, const Value &node) {
        // the data first: it holds the values of parameters given in the model as well,
        // once a back end has read them
        if (m_g.data.is_dict())
            if (const Value *v = m_g.data.as_dict().find(n))
                return leaf(*v, node);
        if (decl && k == NodeKind::ParameterInline)
            return leaf(decl->get("value"), node);
        return fault_at(decl ? EvalFault::NoValue : EvalFault::Undeclared, node);
    }

    // A parameter computed from the data, written out where it is used: a bound reads it as
    // the value it is, as it reads a parameter's data, whatever its computation passes through
    // (float t = m * 1.5 is 3.0 for m = 2), and a value that is no whole number is named by it.
    Evaluated parameter_value(const Value &e) {
        Evaluated v = any_value(e.get("expression"));
        if (!v.ok() || whole_number(v.value))
            return v.ok() ? leaf(v.value, e) : v;
        Value name = Value::dict();
        name.as_dict().set(Value("type"), Value(std::string(wire_name(NodeKind::Name))));
        name.as_dict().set(Value("value"), e.get("value_of"));
        return leaf(v.value, name);
    }

    Evaluated negation(const Value &e) {
        Evaluated v = eval(e.get("value"));
        if (!v.ok())
            return v;
        return negate(e, v.value);
    }

    // && || => with Python's short cut: an operand that settles the result makes the other
    // one unread. An operand whose value is not known here does not keep the other from
    // settling it (a condition over data that is false makes the && false whatever its
    // other side reads).
    Evaluated logic(const Value &e, NodeKind kind) {
        // an operand the node does not hold is no operand whose value is not known
        if (!e.has("left") || !e.has("right"))
            return fault_at(EvalFault::Unsupported, e);
        // the value of the left operand that settles the result, and the result it gives: a
        // false left side settles && and =>, a true one ||; a true right side settles || and
        // =>, a false one &&
        const bool left_settles = kind == NodeKind::Or;
        const bool left_gives = kind != NodeKind::And;
        const bool right_settles = kind != NodeKind::And;
        Evaluated l = eval(e.get("left"));
        if (l.ok() && l.value.truthy() == left_settles)
            return value_of(Value(left_gives));
        if (!l.ok() && !unknown(l.fault))
            return l;
        Evaluated r = eval(e.get("right"));
        if (r.ok() && r.value.truthy() == right_settles)
            return value_of(Value(right_settles));
        if (!l.ok())
            return l;
        if (!r.ok())
            return r;
        return value_of(Value(r.value.truthy()));
    }

    Evaluated binop(const Value &e) {
        Evaluated l = eval(e.get("left"));
        if (!l.ok())
            return l;
        Evaluated r = eval(e.get("right"));
        if (!r.ok())
            return r;
        const Op op = op_of(e);
        if (op == Op::Other)
            return unsupported_op(e, str(e.get("op")));
        // a record of a tuple array compares by its fields in their declared order, as the
        // element of a set of tuples does
        const Value a = rel_of(op) ? record_fields(l.value) : l.value;
        const Value b = rel_of(op) ? record_fields(r.value) : r.value;
        if (m_g.rules.whole_numbers) {
            if (op == Op::Div)
                return exact_quotient(e, a.as_int(), b.as_int());
            if (op != Op::Add && op != Op::Sub && op != Op::Mul)
                return unsupported_op(e, std::string(op_text(op)));
        }
        return operate(e, op, a, b);
    }

    static Value record_fields(const Value &v) {
        if (!v.is_dict())
            return v;
        std::vector<Value> fields;
        v.as_dict().for_each([&](const Value &, const Value &x) { fields.push_back(x); });
        return Value::tuple(std::move(fields));
    }

    // a / b of a range bound: exact, or no integer at all.
    Evaluated exact_quotient(const Value &e, std::int64_t a, std::int64_t b) {
        if (b == 0 || (a == std::numeric_limits<std::int64_t>::min() && b == -1)) {
            Evaluated out = fault_at(b == 0 ? EvalFault::DivisionByZero : EvalFault::Overflow, e);
            out.op = "/";
            out.left = Value(a);
            out.right = Value(b);
            return out;
        }
        if (a % b != 0) {
            Evaluated out = fault_at(EvalFault::NotInteger, e);
            out.leaf = Value(static_cast<double>(a) / static_cast<double>(b));
            return out;
        }
        return value_of(Value(a / b));
    }

    // The values of `nodes` in order, into `out`; the first fault met.
    Evaluated each(ItemSpan nodes, std::vector<Value> &out) {
        out.reserve(nodes.size());
        for (const Value &x : nodes) {
            Evaluated v = eval(x);
            if (!v.ok())
                return v;
            out.push_back(std::move(v.value));
        }
        return {};
    }

    Evaluated tuple(const Value &e) {
        const Value els = e.get("elements");
        if (!is_seq(els))
            return fault_at(EvalFault::Unsupported, e);
        std::vector<Value> out;
        Evaluated v = each(els.items(), out);
        return v.ok() ? value_of(Value::tuple(std::move(out))) : v;
    }

    // f(a, ...) of the table of built-in functions: the arguments from left to right, then the
    // function's value.
    Evaluated call(const Value &e) {
        const FunctionRow *f = function_of(e);
        const Value args = e.get("args");
        if (!f || !is_seq(args) || !f->takes(args.items().size()))
            return fault_at(EvalFault::Unsupported, e);
        std::vector<Value> values;
        Evaluated v = each(args.items(), values);
        return v.ok() ? f->value(e, values) : v;
    }

    // Walks an aggregate's loops and hands each value of its body to `take`; the first fault
    // of the loops, the body or `take` ends the walk and is the aggregate's.
    template <class Take> Evaluated each_value(const Value &e, Take &&take) {
        Evaluated bad;
        const Value body = e.get("expression");
        Evaluated walk = loops(e.get("iterators"), e.get("index_constraint"), [&] {
            Evaluated v = eval(body);
            if (v.ok())
                v = take(std::move(v.value));
            if (v.ok())
                return true;
            bad = std::move(v);
            return false;
        });
        return walk.ok() ? bad : walk;
    }

    // sum(...) e: Python's sum, from the int 0.
    Evaluated sum(const Value &e) {
        Value total(0);
        Evaluated walk = each_value(e, [&](const Value &v) {
            Evaluated s = arith(e, "+", total, v, [&] { return py_add(total, v); });
            if (s.ok())
                total = s.value;
            return s;
        });
        return walk.ok() ? value_of(std::move(total)) : walk;
    }

    // min(...) e, max(...) e: over no value at all there is none.
    Evaluated extreme_aggregate(const Value &e, bool least) {
        std::optional<Value> best;
        Evaluated walk = each_value(e, [&](const Value &v) {
            if (best) {
                Evaluated better = goes_before(e, least, v, *best);
                if (!better.ok() || !better.value.as_bool())
                    return better;
            }
            best = v;
            return Evaluated{};
        });
        if (!walk.ok())
            return walk;
        return best ? value_of(std::move(*best)) : fault_at(EvalFault::NoValue, e);
    }

    // ---- elements of indexed data ----

    // name[i][j]: the subscripts checked against the declared domains, then the data's value
    // (by key, or by position in a list over the dimension) or the model's.
    Evaluated element(const Value &e) {
        const Value n = e.get("name");
        const Value *decl = m_g.decls.first(n);
        if (!decl)
            return fault_at(EvalFault::Undeclared, e);
        const NodeKind k = node_kind(*decl);
        if (in_group(k, DeclGroup::Dvar) || in_group(k, DeclGroup::Dexpr))
            return fault_at(EvalFault::NotGround, e);
        const bool tuple_array = in_group(k, DeclGroup::TupleArray);
        const Value subs = e.get("dimensions");
        if (!(in_group(k, DeclGroup::Param) || tuple_array) || !is_seq(subs))
            return fault_at(EvalFault::Unsupported, e);
        std::vector<Value> keys;
        if (Evaluated v = each(subs.items(), keys); !v.ok())
            return v;
        for (Value &key : keys)
            key = key.is_list() ? Value::tuple(key.items()) : integral_float_to_int(key);
        const std::vector<const Domain *> &domains = m_g.dimensions(*decl);
        if (domains.size() != keys.size())
            return fault_at(EvalFault::Unsupported, e);
        std::vector<std::string> reasons;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (domains[i]->known && !admits(*domains[i], keys[i]))
                reasons.push_back(shown_text(keys[i]) + " not in " + domain_text(*domains[i]));
        if (!reasons.empty()) {
            Evaluated out = fault_at(EvalFault::OutOfDomain, e);
            out.keys = std::move(keys);
            out.reasons = std::move(reasons);
            return out;
        }
        Value data;
        if (m_g.data.is_dict()) {
            const Dict &dd = m_g.data.as_dict();
            if (const Value *v = dd.find(n))
                data = *v;
            else if (n.is_str())
                if (const Value *mapped = dd.find(Value(n.as_str() + "__map")))
                    data = *mapped;
        }
        if (data.is_none() && k == NodeKind::ParameterInlineIndexed)
            data = decl->get("value");
        if (data.is_none())
            return fault_at(EvalFault::NoValue, e);
        std::optional<Value> found = tuple_array ? record(*decl, data, *domains[0], keys[0])
                                                 : lookup(data, keys, domains, 0);
        if (!found)
            return fault_at(EvalFault::NoValue, e);
        return leaf(*found, e);
    }

    // Walks data one subscript at a time: mappings by key (a whole key tuple first), lists by
    // the position of the key in its dimension.
    std::optional<Value> lookup(const Value &data, const std::vector<Value> &keys,
                                const std::vector<const Domain *> &domains, std::size_t level) {
        if (level == keys.size())
            return data;
        if (data.is_dict() && !is_node(data, NodeKind::RangeData)) {
            const Dict &m = data.as_dict();
            if (level == 0 && keys.size() > 1)
                if (const Value *v = m.find(Value::tuple(keys)))
                    return *v;
            if (const Value *v = m.find(keys[level]))
                return lookup(*v, keys, domains, level + 1);
            if (keys.size() == 1 && !keys[0].is_tuple())
                if (const Value *v = m.find(Value::tuple({keys[0]})))
                    return *v;
            return std::nullopt;
        }
        if (level == 0 && keys.size() == 2 && row_pairs(data)) {
            // (row key, row) pairs: the row of the first subscript
            for (const Value &pair : data.items())
                if (pair.items()[0] == keys[0])
                    return lookup(pair.items()[1], keys, domains, 1);
            return std::nullopt;
        }
        if (is_seq(data)) {
            // positions only where the list has one item per element of its dimension
            const auto &items = data.items();
            const std::int64_t pos = domains[level]->ordinal(keys[level]);
            if (pos < 0 || static_cast<std::size_t>(pos) >= items.size() ||
                static_cast<std::int64_t>(items.size()) != domains[level]->size())
                return std::nullopt;
            return lookup(items[static_cast<std::size_t>(pos)], keys, domains, level + 1);
        }
        return std::nullopt;
    }

    static bool row_pairs(const Value &data) {
        if (!data.is_list() || data.items().empty())
            return false;
        for (const Value &item : data.items())
            if (!is_seq(item) || item.items().size() != 2 || is_seq(item.items()[0]) ||
                !is_seq(item.items()[1]))
                return false;
        return true;
    }

    // The fields of a tuple type, by its declaration; none for none.
    std::optional<ItemSpan> fields_of(const Value &tuple_type) {
        const Value *td = m_g.decls.first(tuple_type);
        if (!td || !is_node(*td, NodeKind::TupleType))
            return std::nullopt;
        const Value *fields = td->as_dict().find_str("fields");
        return fields && is_seq(*fields) ? std::optional(fields->items()) : std::nullopt;
    }

    // A tuple array's record: its fields by name. The rows are a list by the position of the
    // key in its set, or keyed by the element itself (a record there, or its fields in order).
    std::optional<Value> record(const Value &decl, const Value &rows, const Domain &domain,
                                const Value &key) {
        const std::optional<ItemSpan> fields = fields_of(decl.get("tuple_type"));
        if (!fields)
            return std::nullopt;
        const Value *keyed = nullptr;
        if (rows.is_dict()) {
            keyed = rows.as_dict().find(key);
            if (keyed && keyed->is_dict())
                return *keyed;
        }
        const std::int64_t pos = domain.ordinal(key);
        if (!keyed && (!is_seq(rows) || pos < 0 ||
                       static_cast<std::int64_t>(rows.items().size()) != domain.size()))
            return std::nullopt;
        const Value &row = keyed ? *keyed : rows.items()[static_cast<std::size_t>(pos)];
        if (!is_seq(row))
            return std::nullopt;
        Value rec = Value::dict();
        for (std::size_t i = 0; i < fields->size() && i < row.items().size(); ++i)
            rec.as_dict().set((*fields)[i].get("name"), row.items()[i]);
        return rec;
    }

    // t.f: a record by name, a tuple by the field's place in its tuple type (the base's, or
    // that of the set of tuples its loop variable runs over).
    Evaluated field(const Value &e) {
        const Value base = e.get("base");
        const Value f = e.get("field");
        Evaluated v = eval(base);
        if (!v.ok())
            return v;
        if (v.value.is_dict()) {
            const Value *x = v.value.as_dict().find(f);
            return x ? leaf(*x, e) : fault_at(EvalFault::NoValue, e);
        }
        if (!v.value.is_tuple())
            return fault_at(EvalFault::Unsupported, e);
        const std::optional<std::size_t> i = tuple_place(base, f);
        if (!i)
            return fault_at(EvalFault::Unsupported, e);
        return *i < v.value.items().size() ? leaf(v.value.items()[*i], e)
                                           : fault_at(EvalFault::NoValue, e);
    }

    const Binding *binding(const Value &n) const {
        for (auto it = m_env.rbegin(); it != m_env.rend(); ++it)
            if (it->name == n)
                return &*it;
        return nullptr;
    }

    // ---- loops ----

    // `keyed`: the plan of the loops under the filter; `keying`: the loops above went through
    // the matches of their keys where the plan keys them (keyed_loops.hpp).
    Evaluated combinations(ItemSpan its, std::size_t k, const Value &filter,
                           const std::function<bool()> &body, bool &go, const KeyedLoops &keyed,
                           bool keying) {
        if (k == its.size()) {
            if (!filter.is_none()) {
                Evaluated keep = eval(filter);
                if (!keep.ok())
                    return keep;
                if (!keep.value.truthy())
                    return {};
            }
            go = body();
            return {};
        }
        const Value &it = its[k];
        const Value rng = it.get("range");
        Value set_name;
        std::vector<Value> listed;
        const std::vector<Value> *values = nullptr;
        if (is_node(rng, NodeKind::RangeSpecifier)) {
            std::optional<std::int64_t> bounds[2];
            const char *ends[2] = {"start", "end"};
            for (int i = 0; i < 2; ++i) {
                Evaluated b = eval(rng.get(ends[i]));
                if (!b.ok())
                    return b;
                bounds[i] = whole_number(b.value.is_str() ? Value() : b.value);
                if (!bounds[i]) {
                    Evaluated out = fault_at(EvalFault::NotInteger, rng.get(ends[i]));
                    out.leaf = b.value;
                    return out;
                }
            }
            listed = limits::loop_range_values(*bounds[0], *bounds[1]);
            values = &listed;
        } else if (is_node(rng, NodeKind::NamedRange) || is_node(rng, NodeKind::NamedSet)) {
            const Domain &d = m_g.named(rng.get("name"));
            if (!d.known)
                return fault_at(EvalFault::NoValue, rng);
            if (d.is_range) {
                listed = limits::loop_range_values(d.start, d.end);
                values = &listed;
            } else {
                set_name = rng.get("name");
                values = &d.elements;
            }
        } else {
            return fault_at(EvalFault::Unsupported, rng);
        }
        std::optional<ElementIndex::Positions> picks;
        const bool keyed_here = keying && k < keyed.size() && keyed[k];
        if (keyed_here && !set_name.is_none() && !values->empty())
            if (Evaluated key = eval(keyed[k]->key); key.ok())
                picks = m_g.indexes.matches(*values, keyed[k]->field, key.value);
        const std::size_t depth = m_env.size();
        auto visit = [&](const Value &v) {
            limits::charge(1);
            m_env.push_back({it.get("iterator"), v, set_name});
            Evaluated inner =
                combinations(its, k + 1, filter, body, go, keyed, keying && (picks || !keyed_here));
            m_env.resize(depth);
            return inner;
        };
        if (picks) {
            for (const std::uint32_t *p = picks->begin; p != picks->end && go; ++p)
                if (Evaluated inner = visit((*values)[*p]); !inner.ok())
                    return inner;
            return {};
        }
        for (const Value &v : *values) {
            if (Evaluated inner = visit(v); !inner.ok())
                return inner;
            if (!go)
                break;
        }
        return {};
    }

    Ground &m_g;
    Env &m_env;
};

} // namespace

Evaluated evaluate(const Value &expr, Ground &g, Env &env) {
    const std::size_t depth = env.size();
    try {
        return Evaluator(g, env).eval(expr);
    } catch (...) {
        env.resize(depth);
        throw;
    }
}

std::optional<std::size_t> field_place(const Value &node, Ground &g, const Binding &loop) {
    // field() reads `t.f` of a tuple by this place; leaf() would hold an item to a whole
    // number under whole-number rules, which field_by_place does not.
    if (g.rules.whole_numbers ||
        !(is_node(node, NodeKind::FieldAccess) || is_node(node, NodeKind::FieldAccessIndex)))
        return std::nullopt;
    const Value base = node.get("base");
    if (!is_node(base, NodeKind::Name))
        return std::nullopt;
    const Value name = base.get("value");
    if (!name.is_str() || !loop.name.is_str() || name.as_str() != loop.name.as_str())
        return std::nullopt;
    Env env{loop};
    return Evaluator(g, env).tuple_place(base, node.get("field"));
}

const Value *field_by_place(const Value &element, std::size_t place) {
    if (!element.is_tuple() || place >= element.items().size())
        return nullptr;
    const Value &item = element.items()[place];
    return is_scalar(item) || item.is_dict() ? &item : nullptr;
}

Evaluated for_each_binding(const Value &iterators, const Value &filter, Ground &g, Env &env,
                           const std::function<bool()> &body) {
    const std::size_t depth = env.size();
    try {
        return Evaluator(g, env).loops(iterators, filter, body);
    } catch (...) {
        env.resize(depth);
        throw;
    }
}

} // namespace pemrix::model
