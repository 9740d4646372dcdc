// Kinds of the model tree's nodes, from the one list of node types (node_kinds.def). A
// node's "type" text is decoded once: the kind is then kept on the node itself, so a test
// of a node's kind costs an integer compare, not a text compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "_shared/value.hpp"

namespace pemrix {

enum class NodeKind : std::uint8_t {
#define NODE(group, kind, wire) kind,
#include "fault_notes/node_kinds.def"
#undef NODE
    Other, // a type that no list names, a type that is no text, or no node at all
};

// The kind a type text names; Other for any text the list does not hold.
NodeKind node_kind_of(std::string_view type);
// The type text of a kind ("" for Other).
std::string_view wire_name(NodeKind k);
// The kind of a node: a dict whose "type" is a text of the list; Other for anything else.
NodeKind node_kind(const Value &node);
inline bool is_node(const Value &node, NodeKind k) { return node_kind(node) == k; }

} // namespace pemrix
