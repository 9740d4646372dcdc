// What a name of the model stands for once the data is read: its first declaration, and for
// a set or a range the values it runs over.
#include <algorithm>
#include <cmath>
#include <limits>

#include "_shared/arith.hpp"
#include "_shared/errors.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "_shared/text.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/evaluate.hpp"
#include "model/model.hpp"
#include "model/node_kind.hpp"
#include "record_sets/record_sets.hpp"

namespace pemrix::model {

// Indexes the declarations of a model tree by name, tells whether an expression reads a decision
// variable, and works out which values a named set, range or dimension runs over. A lookup goes
// from a name to its first declaration, then to the data entry of that name where the
// declaration's kind allows one. One templated reading feeds three receivers, which yield a full
// domain, the bare list or just the size. Results that may be unknown are returned as such, so
// callers must check before looping. Recursive walks share a caller's depth counter.
Declarations::Declarations(const Value &ast) {
    if (!ast.is_dict())
        return;
    const Value *d = ast.as_dict().find_str("declarations");
    if (!d || !(d->is_list() || d->is_tuple()))
        return;
    m_decls = d->item_vector();
    // An entry that points to itself ends its chain. For declarations A, B, A, m_first holds A at
    // 0 and B at 1, and m_next becomes 2, 1, 2.
    m_next.resize(m_decls.size());
    // The last declaration of each name met so far, to chain the next one to.
    std::unordered_map<std::string_view, std::size_t> last;
    // The views in `last` point into strings held by m_decls, so m_decls must not grow or be
    // reassigned during this loop.
    for (std::size_t i = 0; i < m_decls.size(); ++i) {
        m_next[i] = i;
        if (!m_decls[i].is_dict())
            continue;
        const Value *name = m_decls[i].as_dict().find_str("name");
        if (!name || !name->is_str())
            continue;
        auto [at, fresh] = last.try_emplace(name->as_str(), i);
        if (fresh) {
            m_first.emplace(name->as_str(), i);
        } else {
            // Link the previous holder of the name forward, then make this one the tail, so that a
            // chain runs in source order.
            m_next[at->second] = i;
            at->second = i;
        }
    }
}

// The pointer leads into m_decls and lives as long as this object; null means the name is not a
// string or is not declared.
const Value *Declarations::first(const Value &name) const {
    if (!name.is_str())
        return nullptr;
    auto it = m_first.find(name.as_str());
    return it == m_first.end() ? nullptr : &m_decls[it->second];
}

// `decl` must come from first() or next_named() of this same object, because its index is found by
// pointer subtraction; a pointer to a copy of the declaration would give a meaningless index.
const Value *Declarations::next_named(const Value *decl) const {
    const auto i = static_cast<std::size_t>(decl - m_decls.data());
    return m_next[i] == i ? nullptr : &m_decls[m_next[i]];
}

// Keeps one index and rebuilds it when the address or the length of the declarations list differs
// from the last call. A rebuild replaces the object in place, so pointers obtained from the
// earlier index must not be used after it.
const Declarations &DeclarationsCache::of(const Value &ast) {
    const Value decls = ast.get("declarations");
    const void *key = decls.is_list() ? decls.list_ptr().get() : nullptr;
    const std::size_t size = decls.is_list() ? decls.items().size() : 0;
    if (!m_decls || key != m_key || size != m_size) {
        m_decls.emplace(ast);
        m_key = key;
        m_size = size;
    }
    return *m_decls;
}

namespace {

// A node's entry by key, none where it has none, without a copy.
const Value &child(const Value &node, std::string_view key) {
    static const Value none;
    const Value *v = node.is_dict() ? node.as_dict().find_str(key) : nullptr;
    return v ? *v : none;
}

// The walk of mentions_variable: `loops` holds the loop variables around the expression (its
// keys), `inner` the names that sums inside it bind. `known`, where given, holds the answers
// without loop variables: read and written only where no loop variable is around.
struct VariableWalk {
    const Declarations &decls;
    const Value &loops;
    // Used as a stack: an aggregate pushes its iterators, walks its body and cuts the vector back
    // to the former length.
    std::vector<Value> inner;
    int &depth;
    std::unordered_map<const void *, bool> *known = nullptr;

    // Tells whether a loop outside the expression or an aggregate within it binds the name, in
    // which case it hides a decision variable of the same name.
    bool loop_variable(const Value &name) const {
        return (loops.is_dict() && loops.as_dict().contains(name)) ||
               std::find(inner.begin(), inner.end(), name) != inner.end();
    }
    bool variable(const Value &name) const {
        const Value *decl = decls.first(name);
        return decl && in_group(node_kind(*decl), DeclGroup::Dvar);
    }
    bool any_of(const Value &seq) {
        if (seq.is_list() || seq.is_tuple())
            for (const Value &x : seq.items())
                if ((*this)(x))
                    return true;
        return false;
    }
    bool operator()(const Value &node) {
        if (!node.is_dict())
            return false;
        // a leaf is answered at once: only the nodes above the leaves are kept
        if (!known || !inner.empty() || leaf_kind(node_kind(node)))
            return reads(node);
        const void *key = node.dict_ptr().get();
        if (auto it = known->find(key); it != known->end())
            return it->second;
        const bool v = reads(node);
        // The node is stored only after its children are answered, so subexpressions visited
        // outside aggregates get entries of their own.
        known->emplace(key, v);
        return v;
    }
    // Decides by node kind and stops at the first part that reads a variable. Kinds not listed,
    // such as literals, count as reading none.
    bool reads(const Value &node) {
        DepthGuard guard(depth);
        switch (node_kind(node)) {
        case NodeKind::AuxVar:
            return true;
        case NodeKind::Name:
            return !loop_variable(child(node, "value")) && variable(child(node, "value"));
        case NodeKind::NameReferenceIndex:
            return !loop_variable(child(node, "name")) && variable(child(node, "name"));
        // An indexed name is looked up without regard to loop variables: a loop variable x does
        // not hide the array in x[i]. Its subscripts are not searched.
        case NodeKind::IndexedName:
            return variable(child(node, "name"));
        case NodeKind::FieldAccess:
        // Only the base can be a variable; the field or subscript does not affect the answer.
        case NodeKind::FieldAccessIndex:
            return (*this)(child(node, "base"));
        case NodeKind::Paren:
            return (*this)(child(node, "expression"));
        case NodeKind::Binop:
        case NodeKind::Constraint:
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
            return (*this)(child(node, "left")) || (*this)(child(node, "right"));
        case NodeKind::Not:
        case NodeKind::Uminus:
            return (*this)(child(node, "value"));
        case NodeKind::Conditional:
            return (*this)(child(node, "condition")) || (*this)(child(node, "then")) ||
                   (*this)(child(node, "else"));
        case NodeKind::Sum:
        case NodeKind::MinAgg:
        case NodeKind::MaxAgg: {
            // Remember the stack height so that nested aggregates remove just their own names.
            const std::size_t outer = inner.size();
            // Iterators are bound before the body and its filter are walked, since both may use
            // them. In a sum whose iterator is called x, a plain x in the body is the iterator
            // even if a decision variable x is declared. The iterators' own ranges are not
            // searched.
            const Value iterators = child(node, "iterators");
            if (iterators.is_list() || iterators.is_tuple())
                for (const Value &it : iterators.items())
                    if (!child(it, "iterator").is_none())
                        inner.push_back(child(it, "iterator"));
            const bool found =
                (*this)(child(node, "expression")) || (*this)(child(node, "index_constraint"));
            // This must run whether or not a variable was found, or names bound here would hide
            // variables in the expressions that follow.
            inner.resize(outer);
            return found;
        }
        case NodeKind::TupleLiteral:
            return any_of(child(node, "elements"));
        case NodeKind::Funcall:
        case NodeKind::Minl:
        case NodeKind::Maxl:
            return any_of(child(node, "args"));
        default:
            return false;
        }
    }
};

} // namespace

// Kinds that the variable walk answers from the node itself, without going to children;
// remembering them would cost more than answering again.
bool leaf_kind(NodeKind k) {
    switch (k) {
    case NodeKind::Number:
    case NodeKind::NumberLiteralIndex:
    case NodeKind::StringLiteral:
    case NodeKind::BooleanLiteral:
    case NodeKind::Name:
    case NodeKind::NameReferenceIndex:
    case NodeKind::IndexedName:
        return true;
    default:
        return false;
    }
}

// One-off form without remembered answers, so it may be called with any set of surrounding loop
// variables.
bool mentions_variable(const Declarations &decls, const Value &node, const Value &loops,
                       int &depth) {
    return VariableWalk{decls, loops, {}, depth}(node);
}

// Remembers answers by node address alone, not by declarations, so clear() must be called before
// asking about the same nodes under other declarations. It suits expressions with no loop variable
// around them.
bool VariableReads::operator()(const Declarations &decls, const Value &node, int &depth) {
    if (!node.is_dict())
        return false;
    if (auto it = m_known.find(node.dict_ptr().get()); it != m_known.end())
        return it->second;
    // The map's keys are bare addresses. Holding the root keeps its nodes alive, so that an
    // address cannot be reused by a new node and return an old answer.
    m_held.push_back(node);
    const Value none;
    return VariableWalk{decls, none, {}, depth, &m_known}(node);
}

void VariableReads::clear() {
    m_known.clear();
    m_held.clear();
}

// Number of values the domain runs over, both ends of a range included: 3..7 gives a difference of
// 4 and a size of 5. A reversed range is empty.
std::int64_t Domain::size() const {
    if (!is_range)
        return static_cast<std::int64_t>(elements.size());
    std::int64_t n = 0;
    // A range whose count does not fit a signed 64-bit integer also reports 0; the last test
    // catches the case where only the final + 1 would overflow.
    if (end < start || __builtin_sub_overflow(end, start, &n) || n == INT64_MAX)
        return 0;
    return n + 1;
}

// The position counts from 0 and is not checked, so callers must keep it below size().
Value Domain::at(std::int64_t position) const {
    if (is_range)
        return Value(start + position);
    return elements[static_cast<std::size_t>(position)];
}

std::vector<Value> Domain::values() const {
    return is_range ? limits::loop_range_values(start, end) : elements;
}

// The inverse of at(): the position of a value, or -1 if the domain is unknown or does not hold
// it. In the range 5..9 the value 7 is at 2.
std::int64_t Domain::ordinal(const Value &v) const {
    if (!known)
        return -1;
    if (is_range) {
        std::int64_t i = 0;
        if (v.is_int() || v.is_bool()) {
            // A boolean counts as the integer 0 or 1.
            i = v.is_int() ? v.as_int() : v.as_bool();
        } else if (v.is_float()) {
            // an integral float is the integer it equals; past the 64-bit integers it is
            // in no range
            const double d = v.as_float();
            // The upper bound is exclusive because 2^63 is a valid double but not a valid 64-bit
            // integer, and casting it would be undefined. NaN fails the comparison with its floor,
            // and the infinities fail the limits.
            if (!(d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                return -1;
            i = static_cast<std::int64_t>(d);
        } else {
            return -1;
        }
        // a position past the 64-bit integers belongs to no domain that can be listed
        std::int64_t position = 0;
        if (i < start || i > end || __builtin_sub_overflow(i, start, &position))
            return -1;
        return position;
    }
    // The lookup tables are built on the first call and then kept, so `elements` must not change
    // after that.
    if (!m_ordinals) {
        auto index = std::make_shared<Ordinals>();
        index->reserve(elements.size());
        for (std::size_t k = 0; k < elements.size(); ++k) {
            try {
                // emplace keeps the first entry, so a repeated element answers with its earliest
                // position: in [a, b, a] the value a is at 0.
                index->emplace(elements[k], static_cast<std::int64_t>(k));
            } catch (const TypeError &) {
                // an element no key can equal (one holding a list): never found
            }
        }
        // a record by the address its set holds it at: a loop over the set holds those very
        // records, found without hashing their fields
        auto places = std::make_shared<AddressOrdinals>();
        places->reserve(elements.size());
        for (const Value &e : elements) {
            const auto *t = std::get_if<TupleRef>(&e.v);
            try {
                // The position comes from the value table, so an equal record stored at a second
                // address still leads to the first position.
                if (const auto it = t ? index->find(e) : index->end(); it != index->end())
                    places->emplace(t->get(), it->second);
            } catch (const TypeError &) {
                // (as above: never found)
            }
        }
        m_ordinals = std::move(index);
        m_address_ordinals = std::move(places);
    }
    // A miss by address does not settle it: an equal record built elsewhere has another address
    // and is found by value below.
    if (const auto *t = std::get_if<TupleRef>(&v.v); t && m_address_ordinals)
        if (const auto it = m_address_ordinals->find(t->get()); it != m_address_ordinals->end())
            return it->second;
    try {
        auto it = m_ordinals->find(v);
        return it == m_ordinals->end() ? -1 : it->second;
    } catch (const TypeError &) {
        return -1;
    }
}

namespace {

// A value that is no sequence gives an unknown domain, whereas an empty sequence gives a known one
// with no elements. Callers rely on the difference.
Domain set_domain(const Value &seq) {
    Domain d;
    if (!(seq.is_list() || seq.is_tuple()))
        return d;
    d.known = true;
    // the elements of a set the data file wrote are such keys already (ListData::plain)
    if (seq.is_list() && seq.as_list().plain) {
        d.elements = seq.item_vector();
        return d;
    }
    d.elements.reserve(seq.items().size());
    // a set element as a key of the data: a tuple for a list or for a tuple written in the
    // model ({"elements": [...]}), at every depth
    for (const Value &e : seq.items())
        d.elements.push_back(records::TupleSetHelper::_to_tuple_recursive(e));
    return d;
}

// Both bounds are needed; one missing bound leaves the whole domain unknown. Reversed bounds are
// accepted and make a known, empty range.
Domain range_domain(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    Domain d;
    if (!start || !end)
        return d;
    d.known = d.is_range = true;
    d.start = *start;
    d.end = *end;
    return d;
}

} // namespace

// Evaluates one end of a range under the whole-number rule, with the caller's loop bindings where
// `env` is given. Faults come back inside the result and are not thrown, so callers must test it
// before using the value.
Evaluated range_bound(const Value &expr, const Declarations &decls, const Value &data, int &depth,
                      Env *env) {
    Ground g(decls, data, depth, EvalRules{.whole_numbers = true});
    Evaluated v = env ? evaluate(expr, g, *env) : evaluate(expr, g);
    // The switch has no default, which lets a compiler warn when a new fault is added without a
    // decision here.
    switch (v.fault) {
    case EvalFault::None:
    case EvalFault::DivisionByZero:
    case EvalFault::Overflow:
    case EvalFault::NoValue:
    case EvalFault::Undeclared:
    case EvalFault::NotInteger:
    case EvalFault::Unsupported:
    case EvalFault::FunctionDomain:
        return v;
    // a bound reads no decision variable, and a value it cannot combine or a subscript it
    // cannot read is no bound either
    case EvalFault::NotGround:
    case EvalFault::TypeMismatch:
    case EvalFault::OutOfDomain:
        v.fault = EvalFault::Unsupported;
        // Without an operator, unsupported_bound_text describes the whole node and does not blame
        // an operator in it.
        v.op.clear();
        return v;
    }
    throw PEMRIX_INTERNAL("range bound fault without a case");
}

// Integer arithmetic that throws on overflow instead of wrapping. Any operation other than Add and
// Sub is carried out as a multiplication, so callers must pass only those two or a multiplication.
std::int64_t exact_int(std::int64_t a, Op op, std::int64_t b) {
    std::int64_t r = 0;
    const bool overflow = op == Op::Add   ? __builtin_add_overflow(a, b, &r)
                          : op == Op::Sub ? __builtin_sub_overflow(a, b, &r)
                                          : __builtin_mul_overflow(a, b, &r);
    if (overflow)
        throw notes::integer_overflow(a, op_text(op), b);
    return r;
}

// Names the operator and its expression when the fault carries one, otherwise only the construct.
std::string unsupported_bound_text(const Evaluated &v) {
    const std::string text = v.node.is_dict() ? notes::construct_text(v.node) : shown_text(v.node);
    if (!v.op.empty())
        return std::string(notes::kUnsupportedBoundOp) + v.op + " in " + text;
    return std::string(notes::kUnsupportedBoundNode) + text;
}

// Drops the reason for a failure: any fault becomes an empty result, which the readers below turn
// into an unknown domain or size.
std::optional<std::int64_t> int_bound(const Value &expr, const Declarations &decls,
                                      const Value &data, int &depth) {
    const Evaluated v = range_bound(expr, decls, data, depth);
    return v.ok() ? std::optional(v.value.as_int()) : std::nullopt;
}

// Finds the end expressions without evaluating them. The dimension's own ends come first, then an
// inline declaration, then the data; if none has them, it throws.
RangeEnds named_range_ends(const Value &dim, const Declarations &decls, const Value &data) {
    Value start = dim.get("start"), end = dim.get("end");
    // Both ends must be nodes; if just one is, the pair is ignored and the name is looked up.
    if (start.is_dict() && end.is_dict())
        return {start, end};
    const Value name = dim.get("name");
    // Walks all declarations of the name, because the first may be of another kind. If a name is
    // declared external first and inline later, the later one supplies the ends.
    for (const Value *d = decls.first(name); d; d = decls.next_named(d))
        if (is_node(*d, NodeKind::RangeInline))
            return {d->at("start"), d->at("end")};
    if (const Value *rec = data.is_dict() ? data.as_dict().find(name) : nullptr)
        if (is_node(*rec, NodeKind::RangeData))
            return {rec->at("start"), rec->at("end"), true};
    throw SemanticError(std::string(notes::kNamedRangeQ) + shown_text(name) +
                        std::string(notes::kNoBounds));
}

namespace {

// A named set or range read as a loop reads it: `out.range(start, end)` for integer bounds
// (either may be unknown), `out.set(seq)` for a sequence of elements, `out.none()` where the
// model and the data tell neither. One reading serves the domain and its size alone.
template <class Out>
auto read_named(const Value &name, const Declarations &decls, const Value &data, int &depth,
                const Out &out) {
    const Value *decl = decls.first(name);
    const Value *entry = data.is_dict() ? data.as_dict().find(name) : nullptr;
    // An entry holding none is treated like a missing one, so the rules for absent data apply to
    // it.
    if (entry && entry->is_none())
        entry = nullptr;
    if (!decl) {
        // a tree that names a set no declaration names (built by hand, not parsed): the data
        // alone tells its elements
        if (entry && is_node(*entry, NodeKind::RangeData))
            return out.range(whole_number(entry->get("start")), whole_number(entry->get("end")));
        return entry ? out.set(records::set_data_elements(*entry)) : out.none();
    }
    switch (node_kind(*decl)) {
    case NodeKind::RangeInline:
        // Bounds written in the model decide here; a data entry of the same name is not consulted.
        return out.range(int_bound(decl->get("start"), decls, data, depth),
                         int_bound(decl->get("end"), decls, data, depth));
    case NodeKind::RangeExternal:
        if (entry && is_node(*entry, NodeKind::RangeData))
            return out.range(whole_number(entry->get("start")), whole_number(entry->get("end")));
        return out.none();
    case NodeKind::TypedSet:
    case NodeKind::SetDeclaration:
    case NodeKind::TypedSetExternal:
    case NodeKind::SetOfTuples:
    case NodeKind::SetOfTuplesExternal:
        // A data entry takes precedence over a value written in the declaration. It may also be a
        // range, in which case the set is read by its bounds and not element by element.
        if (entry) {
            if (is_node(*entry, NodeKind::RangeData))
                return out.range(whole_number(entry->get("start")),
                                 whole_number(entry->get("end")));
            return out.set(records::set_data_elements(*entry));
        }
        // a set that only the data fills (a plain set declaration without a value among
        // them) has no elements without it: reading it as empty would drop every term over it
        if (in_group(node_kind(*decl), DeclGroup::ExternalSet) ||
            (is_node(*decl, NodeKind::SetDeclaration) && !decl->has("value")))
            return out.none();
        // A declared but empty value is a known set of size 0, unlike the unknown result just
        // above.
        if (!decl->get("value").truthy())
            return out.set(Value::list());
        return out.set(decl->get("value"));
    default:
        return out.none();
    }
}

// A dimension node or an iterator's range read as read_named reads a name.
template <class Out>
auto read_dimension(const Value &dim, const Declarations &decls, const Value &data, int &depth,
                    const Out &out) {
    switch (node_kind(dim)) {
    case NodeKind::RangeIndex:
    case NodeKind::RangeSpecifier:
        return out.range(int_bound(dim.get("start"), decls, data, depth),
                         int_bound(dim.get("end"), decls, data, depth));
    case NodeKind::NamedRangeDimension:
    case NodeKind::NamedSetDimension:
    case NodeKind::NamedRange:
    case NodeKind::NamedSet:
        return read_named(dim.get("name"), decls, data, depth, out);
    default:
        return out.none();
    }
}

struct DomainOut {
    Domain range(std::optional<std::int64_t> start, std::optional<std::int64_t> end) const {
        return range_domain(start, end);
    }
    Domain set(const Value &seq) const { return set_domain(seq); }
    Domain none() const { return {}; }
};

// Hands back a set's list itself, without building converted elements. It gives nothing for ranges
// and for lists whose items would need converting; callers then have to use the full domain.
struct ListOut {
    std::optional<Value> range(std::optional<std::int64_t>, std::optional<std::int64_t>) const {
        return std::nullopt;
    }
    std::optional<Value> set(const Value &seq) const {
        if (seq.is_list() && records::TupleSetHelper::items_as_they_are(seq))
            return seq;
        return std::nullopt;
    }
    std::optional<Value> none() const { return std::nullopt; }
};

// Counts without listing or converting elements. Unlike Domain::size, it keeps an unknown size
// apart from 0 and can count ranges longer than a signed integer holds.
struct SizeOut {
    std::optional<std::uint64_t> range(std::optional<std::int64_t> start,
                                       std::optional<std::int64_t> end) const {
        if (!start || !end)
            return std::nullopt;
        if (*end < *start)
            return 0;
        // Unsigned subtraction wraps to the right distance where a signed one could overflow:
        // -2..3 gives 5, hence a size of 6.
        const std::uint64_t span =
            static_cast<std::uint64_t>(*end) - static_cast<std::uint64_t>(*start);
        // The full 64-bit range has 2^64 values, and adding 1 would wrap to 0, so the result stays
        // at the largest unsigned value.
        return span == UINT64_MAX ? span : span + 1;
    }
    std::optional<std::uint64_t> set(const Value &seq) const {
        if (!(seq.is_list() || seq.is_tuple()))
            return std::nullopt;
        return seq.items().size();
    }
    std::optional<std::uint64_t> none() const { return std::nullopt; }
};

} // namespace

Domain named_domain(const Value &name, const Declarations &decls, const Value &data, int &depth) {
    return read_named(name, decls, data, depth, DomainOut{});
}

Domain dimension_domain(const Value &dim, const Declarations &decls, const Value &data,
                        int &depth) {
    return read_dimension(dim, decls, data, depth, DomainOut{});
}

// True when a tuple set takes its elements from a list in the data. These conditions must stay in
// step with read_named and set_domain, or the answer will not match how the set is really read.
bool tuple_set_from_data_list(const Value &name, const Declarations &decls, const Value &data) {
    const Value *decl = decls.first(name);
    if (!decl || !in_group(node_kind(*decl), DeclGroup::TupleSet) || !data.is_dict())
        return false;
    // read_named's path for a set with a data entry, where set_domain converts a list
    const Value *entry = data.as_dict().find(name);
    return entry && !entry->is_none() && !is_node(*entry, NodeKind::RangeData) &&
           records::set_data_elements(*entry).is_list();
}

std::optional<Value> named_set_list(const Value &name, const Declarations &decls, const Value &data,
                                    int &depth) {
    return read_named(name, decls, data, depth, ListOut{});
}

std::optional<std::uint64_t> named_size(const Value &name, const Declarations &decls,
                                        const Value &data, int &depth) {
    return read_named(name, decls, data, depth, SizeOut{});
}

std::optional<std::uint64_t> dimension_size(const Value &dim, const Declarations &decls,
                                            const Value &data, int &depth) {
    return read_dimension(dim, decls, data, depth, SizeOut{});
}

// The index set is preferred; otherwise exactly one dimension is required. With several dimensions
// or none, the domain is unknown.
Domain tuple_array_domain(const Value &decl, const Declarations &decls, const Value &data,
                          int &depth) {
    const Value set = decl.get("index_set");
    if (!set.is_none())
        return named_domain(set, decls, data, depth);
    const Value dims = decl.get("dimensions");
    if (dims.is_list() && dims.items().size() == 1)
        return dimension_domain(dims.items()[0], decls, data, depth);
    return {};
}

namespace {

// Node kinds that refer to a declared name, and the key that holds it.
void collect_name_refs(const Value &node, std::unordered_set<std::string> &out, int &depth) {
    DepthGuard guard(depth);
    if (node.is_list() || node.is_tuple()) {
        for (const Value &item : node.items())
            collect_name_refs(item, out, depth);
        return;
    }
    if (!node.is_dict())
        return;
    const char *key = nullptr;
    switch (node_kind(node)) {
    case NodeKind::Name:
        key = "value";
        break;
    case NodeKind::IndexedName:
    case NodeKind::NameReferenceIndex:
    case NodeKind::NamedRange:
    case NodeKind::NamedSet:
    case NodeKind::NamedRangeDimension:
    case NodeKind::NamedSetDimension:
        key = "name";
        break;
    default:
        break;
    }
    if (key) {
        const Value n = node.get(key);
        if (n.is_str())
            out.insert(n.as_str());
    }
    // Children are walked even after a name was taken, since a reference can hold others: in x[n],
    // both x and n are collected.
    node.as_dict().for_each([&](const Value &, const Value &child) {
        if (child.is_dict() || child.is_list() || child.is_tuple())
            collect_name_refs(child, out, depth);
    });
}

} // namespace

// Collects names referred to by the objective, the constraints and the given declarations.
std::unordered_set<std::string> used_names(const Value &ast, const std::vector<Value> &decls,
                                           int &depth) {
    std::unordered_set<std::string> used;
    collect_name_refs(ast.get("objective"), used, depth);
    collect_name_refs(ast.get("constraints"), used, depth);
    for (const Value &decl : decls) {
        const NodeKind k = node_kind(decl);
        // The bodies of these two kinds are skipped, so a name that occurs only inside one of them
        // is not reported as used.
        if (k != NodeKind::Dexpr && k != NodeKind::DexprIndexed)
            collect_name_refs(decl, used, depth);
    }
    return used;
}

} // namespace pemrix::model
