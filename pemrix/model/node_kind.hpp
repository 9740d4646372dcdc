// Kinds of the model tree's nodes, from the one list of node types (node_kinds.def). A
// node's "type" text is decoded once, with its "op" (operator.hpp): the kind is then kept on
// the node itself, so a test of a node's kind costs an integer compare, not a text compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "_shared/value.hpp"

namespace pemrix {

enum class NodeKind : std::uint8_t {
#define NODE(group, kind, wire) kind,
#include "model/node_kinds.def"
#undef NODE
    Other, // a type that no list names, a type that is no text, or no node at all
};

// The type text of each kind, in the order of the enum ("" for Other).
inline constexpr std::string_view kNodeWire[] = {
#define NODE(group, kind, wire) wire,
#include "model/node_kinds.def"
#undef NODE
    "",
};

// The kind a type text names; Other for any text the list does not hold.
NodeKind node_kind_of(std::string_view type);
// The type text of a kind ("" for Other).
constexpr std::string_view wire_name(NodeKind k) { return kNodeWire[static_cast<std::size_t>(k)]; }
// What the first read of a node decodes and keeps on it: its kind and, for the kinds that
// carry an "op" (binop, constraint, unaryop), the number of its operator (model::Op,
// operator.hpp; model::Op::Other for the rest).
struct NodeTag {
    NodeKind kind;
    std::uint8_t op;
};
NodeTag node_tag(const Value &node);
// The kind of a node: a dict whose "type" is a text of the list; Other for anything else.
inline NodeKind node_kind(const Value &node) { return node_tag(node).kind; }
inline bool is_node(const Value &node, NodeKind k) { return node_kind(node) == k; }
// The forall the parser makes of a variable's declared bounds (dvar float x[I] in 0..1): it
// goes over the elements that the declaration counted as loop steps, so the back ends give
// its steps back (limits::SecondPass) instead of counting each element twice.
inline bool states_declared_bounds(const Value &node) {
    return is_node(node, NodeKind::Forall) && node.as_dict().contains(Value("bounds_of"));
}

// Groups of declaration kinds, the group column of the node list: what the back ends ask of
// a declaration ("is it a parameter the data gives?") instead of listing kinds.
enum class DeclGroup : std::uint8_t {
    Param,         // every parameter declaration
    ExternalParam, // a parameter whose value only the data gives
    Set,           // every set declaration
    ExternalSet,   // a set whose elements only the data gives
    TupleSet,      // a set of tuples
    TupleArray,    // an array of tuples
    Range,         // a named range
    Dvar,          // a decision variable
    Dexpr,         // a decision expression (and a parameter computed from the data)
};
bool in_group(NodeKind k, DeclGroup g);
// The kind that a node's "type" value names, in a group (false for anything but a text).
bool type_in_group(const Value &type, DeclGroup g);
// The type texts of a group's kinds, in the order of the list, as a list value.
Value group_types(DeclGroup g);

} // namespace pemrix
