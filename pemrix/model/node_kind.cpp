/*
 * Decodes a node's type text into a NodeKind and answers which declaration groups a kind belongs
 * to. The tables are expanded from one node list, so a kind's number is also its row in kGroups
 * and kNodeWire. node_tag is the entry for whole nodes: the first read looks up the texts and
 * stores the result on the dict, and later reads unpack that number.
 */
#include "model/node_kind.hpp"

#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/operator.hpp"

namespace pemrix {

namespace {

constexpr std::uint32_t bit(DeclGroup g) { return 1u << static_cast<unsigned>(g); }

// The group column of the list, one bit per group.
constexpr std::uint32_t kGroups[] = {
#define G(group) bit(DeclGroup::group)
#define NODE(group, kind, wire) 0,
#define NODE_DECL(kind, wire, groups) groups,
#include "model/node_kinds.def"
#undef NODE
#undef G
    0,
};

const std::unordered_map<std::string_view, NodeKind> &kinds_by_wire() {
    static const std::unordered_map<std::string_view, NodeKind> table = {
#define NODE(group, kind, wire) {wire, NodeKind::kind},
#include "model/node_kinds.def"
#undef NODE
    };
    return table;
}

} // namespace

NodeKind node_kind_of(std::string_view type) {
    const auto &table = kinds_by_wire();
    auto it = table.find(type);
    return it == table.end() ? NodeKind::Other : it->second;
}

bool in_group(NodeKind k, DeclGroup g) {
    return (kGroups[static_cast<std::size_t>(k)] & bit(g)) != 0;
}

Value group_types(DeclGroup g) {
    std::vector<Value> out;
    // The last row, for Other, has no bits set, so its empty text never enters the result.
    for (std::size_t k = 0; k < std::size(kGroups); ++k)
        if (kGroups[k] & bit(g))
            out.emplace_back(kNodeWire[k]);
    return Value::list(std::move(out));
}

bool type_in_group(const Value &type, DeclGroup g) {
    return type.is_str() && in_group(node_kind_of(type.as_str()), g);
}

NodeTag node_tag(const Value &node) {
    constexpr auto kNoOp = static_cast<std::uint8_t>(model::Op::Other);
    if (!node.is_dict())
        return {NodeKind::Other, kNoOp};
    const Dict &d = node.as_dict();
    // The tag holds the kind in its low byte and the operator in the byte above.
    if (int tag = d.tag(); tag >= 0)
        return {static_cast<NodeKind>(tag & 0xff), static_cast<std::uint8_t>(tag >> 8)};
    const Value *t = d.find_str("type");
    const NodeKind k = t && t->is_str() ? node_kind_of(t->as_str()) : NodeKind::Other;
    std::uint8_t op = kNoOp;
    if (k == NodeKind::Binop || k == NodeKind::Constraint || k == NodeKind::UnaryOp)
        if (const Value *o = d.find_str("op"))
            op = static_cast<std::uint8_t>(model::op_of_value(*o));
    // Kind 5 with operator 2 is stored as 5 | 512 = 517, which the branch above unpacks as 517 &
    // 0xff = 5 and 517 >> 8 = 2.
    d.set_tag(static_cast<int>(k) | op << 8);
    return {k, op};
}

} // namespace pemrix
