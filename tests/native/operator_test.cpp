// What the back ends ask of a node's operator: every operator of the list on every node form
// that carries an "op", and the forms that carry none, against relation_of, truth_valued and
// the decoded operator; a node whose operator changes is decoded anew.
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "_shared/text.hpp"
#include "_shared/value.hpp"
#include "check.hpp"
#include "model/operator.hpp"

namespace pemrix::native_test {

namespace {

using model::Op;
using model::Rel;

Value node(const char *type, std::vector<std::pair<const char *, Value>> keys) {
    Value d = Value::dict();
    if (type)
        d.as_dict().set(Value("type"), Value(type));
    for (auto &[k, v] : keys)
        d.as_dict().set(Value(k), std::move(v));
    return d;
}
Value num(int v) { return node("number", {{"value", Value(v)}}); }
Value with_op(const char *type, Value op) {
    if (std::string(type) == "unaryop")
        return node(type, {{"op", std::move(op)}, {"value", num(1)}});
    return node(type, {{"op", std::move(op)}, {"left", num(1)}, {"right", num(2)}});
}

std::string shown(std::optional<Rel> r) {
    return r ? std::string(model::rel_text(*r)) : std::string("none");
}

// Every operator of the list, by hand: the text the parser writes and what it means.
struct OpCase {
    const char *wire;
    Op op;
    std::optional<Rel> rel;
};
constexpr std::size_t kListed = 0
#define OP(group, op, wire) +1
#include "model/operators.def"
#undef OP
    ;

const OpCase kOps[] = {
    {"<=", Op::Le, Rel::Le},      {">=", Op::Ge, Rel::Ge},      {"==", Op::Eq, Rel::Eq},
    {"!=", Op::Ne, Rel::Ne},      {"<", Op::Lt, Rel::Lt},       {">", Op::Gt, Rel::Gt},
    {"+", Op::Add, std::nullopt}, {"-", Op::Sub, std::nullopt}, {"*", Op::Mul, std::nullopt},
    {"/", Op::Div, std::nullopt},
};

void operator_list_cases() {
    check(std::size(kOps) == kListed, "every operator of the list has a case here");
    for (const OpCase &c : kOps) {
        const std::string what = std::string("operator ") + c.wire;
        check(model::op_of_text(c.wire) == c.op, what + ": decoded from its text");
        check(model::op_text(c.op) == c.wire, what + ": its text");
        check(model::rel_of(c.op) == c.rel, what + ": its relation");
        check(model::op_value(c.op) == Value(c.wire), what + ": the value a built node carries");
    }
    for (const char *text : {"=<", "=", "&&", "", " <=", "DIV"})
        check(model::op_of_text(text) == Op::Other, std::string("no operator: '") + text + "'");
    check(model::op_of_value(Value(1)) == Op::Other, "an op that is no text");
    check(model::one_row(Rel::Lt) && model::one_row(Rel::Eq) && !model::one_row(Rel::Ne) &&
              !model::one_row(std::nullopt),
          "one row states every relation but !=");
}

// Each operator on each node form that carries one: only a binop or a constraint compares,
// and a constraint whose operator is no relation states nothing.
void form_cases() {
    for (const OpCase &c : kOps) {
        for (const char *form : {"binop", "constraint", "unaryop"}) {
            const Value n = with_op(form, Value(c.wire));
            const std::string what = std::string(form) + " " + c.wire;
            const std::optional<Rel> want = std::string(form) == "unaryop" ? std::nullopt : c.rel;
            check(model::op_of(n) == c.op, what + ": op_of");
            check(model::relation_of(n) == want,
                  what + ": relation_of " + shown(model::relation_of(n)) + ", want " + shown(want));
            check(model::truth_valued(n) == want.has_value(), what + ": truth_valued");
        }
    }
}

struct NodeCase {
    const char *what;
    Value in;
    Op op;
    std::optional<Rel> rel;
    bool truth;
};

// Forms that carry no operator of their own, and operators the list does not hold.
void other_node_cases() {
    const Value le = with_op("binop", Value("<="));
    const NodeCase cases[] = {
        {"and", node("and", {{"left", le}, {"right", le}}), Op::Other, std::nullopt, true},
        {"or", node("or", {{"left", le}, {"right", le}}), Op::Other, std::nullopt, true},
        {"not", node("not", {{"value", le}}), Op::Other, std::nullopt, true},
        {"implies", node("implies", {{"left", le}, {"right", le}}), Op::Other, std::nullopt, true},
        {"brackets are not looked through", node("parenthesized_expression", {{"expression", le}}),
         Op::Other, std::nullopt, false},
        {"a literal truth is no comparison", node("boolean_literal", {{"value", Value(true)}}),
         Op::Other, std::nullopt, false},
        {"a name with an op key", node("name", {{"value", Value("x")}, {"op", Value("<=")}}),
         Op::Other, std::nullopt, false},
        {"a record without a type", node(nullptr, {{"op", Value("<=")}}), Op::Other, std::nullopt,
         false},
        {"binop without op", node("binop", {{"left", num(1)}, {"right", num(2)}}), Op::Other,
         std::nullopt, false},
        {"constraint =<", with_op("constraint", Value("=<")), Op::Other, std::nullopt, false},
        {"binop with a number for op", with_op("binop", Value(3)), Op::Other, std::nullopt, false},
        {"no node at all", Value(3), Op::Other, std::nullopt, false},
    };
    for (const NodeCase &c : cases) {
        check(model::op_of(c.in) == c.op, std::string(c.what) + ": op_of");
        check(model::relation_of(c.in) == c.rel, std::string(c.what) + ": relation_of");
        check(model::truth_valued(c.in) == c.truth, std::string(c.what) + ": truth_valued");
    }
}

// The operator is kept on the node with its kind; changing the node drops both.
void redecoding_cases() {
    Value n = with_op("constraint", Value("<="));
    check(model::relation_of(n) == Rel::Le, "decoded on the first read");
    check(model::relation_of(n) == Rel::Le, "kept for the next read");
    n.as_dict().set(Value("op"), Value(">"));
    check(model::relation_of(n) == Rel::Gt, "a new operator is decoded anew");
    n.as_dict().set(Value("op"), Value("+"));
    check(!model::truth_valued(n) && model::op_of(n) == Op::Add, "an arithmetic operator");
    n.as_dict().set(Value("type"), Value("binop"));
    n.as_dict().set(Value("op"), Value("!="));
    check(node_kind(n) == NodeKind::Binop && model::relation_of(n) == Rel::Ne,
          "a new kind and operator together");
}

} // namespace

void operator_tests() {
    operator_list_cases();
    form_cases();
    other_node_cases();
    redecoding_cases();
}

} // namespace pemrix::native_test
