#include "fault_notes/node_kind.hpp"

#include <string>
#include <unordered_map>

namespace pemrix {

namespace {

constexpr std::string_view kWire[] = {
#define NODE(group, kind, wire) wire,
#include "fault_notes/node_kinds.def"
#undef NODE
    "",
};

const std::unordered_map<std::string_view, NodeKind> &kinds_by_wire() {
    static const std::unordered_map<std::string_view, NodeKind> table = {
#define NODE(group, kind, wire) {wire, NodeKind::kind},
#include "fault_notes/node_kinds.def"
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

std::string_view wire_name(NodeKind k) { return kWire[static_cast<std::size_t>(k)]; }

NodeKind node_kind(const Value &node) {
    if (!node.is_dict())
        return NodeKind::Other;
    const Dict &d = node.as_dict();
    if (int tag = d.tag(); tag >= 0)
        return static_cast<NodeKind>(tag);
    const Value *t = d.find_str("type");
    const NodeKind k = t && t->is_str() ? node_kind_of(t->as_str()) : NodeKind::Other;
    d.set_tag(static_cast<int>(k));
    return k;
}

} // namespace pemrix
