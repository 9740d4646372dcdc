// Operators of the model tree's nodes, from the one list of operators (operators.def). A
// node's "op" text is decoded once, together with its kind (node_kind.hpp), and kept on the
// node: the back ends ask a node's operator, whether it is a relation and whether its value
// is a truth, by an integer compare, never by comparing texts. The node's "op" text itself
// stays where it is for the messages that show the model as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "_shared/value.hpp"
#include "model/node_kind.hpp"

namespace pemrix::model {

enum class Op : std::uint8_t {
#define OP(group, op, wire) op,
#include "model/operators.def"
#undef OP
    Other, // a text that the list does not hold, an "op" that is no text, or no "op" at all
};

// Relation of two values (of a form to zero, in the rows): the relations of the list, in its
// order, so that a relation and its operator have one number.
enum class Rel : std::uint8_t {
#define OP_REL(op, wire) op,
#include "model/operators.def"
};

// The wire text of each operator, in the order of the enum ("" for Other).
inline constexpr std::string_view kOpWire[] = {
#define OP(group, op, wire) wire,
#include "model/operators.def"
#undef OP
    "",
};

/// The operator that a text names; Other for any text the list does not hold.
Op op_of_text(std::string_view text);
/// The operator of an "op" value; Other for anything but a text of the list.
Op op_of_value(const Value &op);
/// The wire text of an operator ("" for Other).
constexpr std::string_view op_text(Op op) { return kOpWire[static_cast<std::size_t>(op)]; }
/// The "op" value of a node built with an operator (a rewrite's new comparison).
Value op_value(Op op);
/// The operator of a relation.
constexpr Op op_of(Rel r) { return static_cast<Op>(r); }
/// The relation an operator states; nothing for an arithmetic operator or Other.
std::optional<Rel> rel_of(Op op);
/// The wire text of a relation: "<=", ">=", "==", "!=", "<", ">".
constexpr std::string_view rel_text(Rel r) { return op_text(op_of(r)); }
/// Whether a relation is one that a single row states: any but != (below or above: a choice
/// between two rows). False for no relation.
inline bool one_row(std::optional<Rel> rel) { return rel && *rel != Rel::Ne; }

/// The operator of a node: its decoded "op" for a binop, constraint or unaryop; Other for
/// any other node, an "op" the list does not hold, or no node at all.
Op op_of(const Value &node);
/// The relation of a binop or constraint whose operator is a relation; nothing for any
/// other node. Parentheses are not looked through.
std::optional<Rel> relation_of(const Value &node);
/// Whether a node makes a truth value of other values: a binop or constraint whose
/// operator is a relation, or a connective (and, or, not, implies). A constraint whose
/// operator is no relation states nothing, so it is not one. Names, literals and
/// parentheses are not looked into.
bool truth_valued(const Value &node);

/// x <rel> y as Python answers it: numbers by value (int and float exactly), texts by code
/// point, tuples and lists lexicographically; == and != never raise; an ordering of kinds
/// Python cannot order raises TypeError "'<' not supported between instances of ...".
bool py_compare(Rel rel, const Value &x, const Value &y);

} // namespace pemrix::model
