// The operator table's lookups, the questions the back ends ask of a node's operator, and
// the value of a relation between two values of the data.
#include "model/operator.hpp"

#include <iterator>
#include <string>

#include "_shared/errors.hpp"

namespace pemrix::model {

namespace {

// The group column of the list, one entry per operator.
enum class Group : std::uint8_t { Rel, Arith };
constexpr Group kGroupOf[] = {
#define OP(group, op, wire) Group::group,
#include "model/operators.def"
#undef OP
};

// A relation is its operator's number: the list holds the relations first, in Rel's order.
#define OP_REL(op, wire)                                                                           \
    static_assert(static_cast<int>(Op::op) == static_cast<int>(Rel::op), "relations come first");
#include "model/operators.def"

} // namespace

Op op_of_text(std::string_view text) {
    // A dozen short texts: a scan decides as fast as a hash would, once per node.
    for (std::size_t i = 0; i + 1 < std::size(kOpWire); ++i)
        if (kOpWire[i] == text)
            return static_cast<Op>(i);
    return Op::Other;
}

Op op_of_value(const Value &op) { return op.is_str() ? op_of_text(op.as_str()) : Op::Other; }

Value op_value(Op op) { return Value(std::string(op_text(op))); }

std::optional<Rel> rel_of(Op op) {
    if (op == Op::Other || kGroupOf[static_cast<std::size_t>(op)] != Group::Rel)
        return std::nullopt;
    return static_cast<Rel>(op);
}

Op op_of(const Value &node) { return static_cast<Op>(node_tag(node).op); }

std::optional<Rel> relation_of(const Value &node) {
    const NodeTag t = node_tag(node);
    if (t.kind != NodeKind::Binop && t.kind != NodeKind::Constraint)
        return std::nullopt;
    return rel_of(static_cast<Op>(t.op));
}

bool truth_valued(const Value &node) {
    const NodeKind k = node_kind(node);
    return k == NodeKind::And || k == NodeKind::Or || k == NodeKind::Not ||
           k == NodeKind::Implies || relation_of(node).has_value();
}

bool py_compare(Rel rel, const Value &x, const Value &y) {
    switch (rel) {
    case Rel::Eq:
        return x == y;
    case Rel::Ne:
        return !(x == y);
    case Rel::Lt:
    case Rel::Le:
    case Rel::Gt:
    case Rel::Ge:
        break;
    }
    const bool orderable = (x.is_number() && y.is_number()) ||
                           (x.kind() == y.kind() && (x.is_str() || x.is_tuple() || x.is_list()));
    if (!orderable)
        throw TypeError(std::string("'") + std::string(rel_text(rel)) +
                        "' not supported between instances of '" + kind_name(x.kind()) + "' and '" +
                        kind_name(y.kind()) + "'");
    switch (rel) {
    case Rel::Lt:
        return less_than(x, y);
    case Rel::Le:
        return less_than(x, y) || x == y;
    case Rel::Gt:
        return less_than(y, x);
    case Rel::Ge:
        return less_than(y, x) || x == y;
    case Rel::Eq:
    case Rel::Ne:
        break;
    }
    throw PEMRIX_INTERNAL("unreachable comparison");
}

} // namespace pemrix::model
