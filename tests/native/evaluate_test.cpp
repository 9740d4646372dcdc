// The ground evaluator on hand-built trees: each operation's value with Python's meaning of
// int, float and boolean, each fault as the kind and operands a caller words, and div and mod
// cut toward zero (forms the parser refuses today, read from trees built by other tools).
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "_shared/arith.hpp"
#include "_shared/errors.hpp"
#include "_shared/text.hpp"
#include "check.hpp"
#include "model/evaluate.hpp"
#include "tree.hpp"

namespace pemrix::native_test {

namespace {

using model::EvalFault;
using model::Evaluated;

// The ends of the 64-bit range: kMin has no positive counterpart, so negating it overflows, and
// kMax times 2 overflows as integers while kMax times 2.0 is worked out in doubles and succeeds.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

Value num(Value v) { return node("number", {{"value", std::move(v)}}); }
Value name(const char *n) { return node("name", {{"value", Value(n)}}); }
Value bin(const char *op, Value l, Value r) {
    return node("binop", {{"op", Value(op)}, {"left", std::move(l)}, {"right", std::move(r)}});
}
// One loop in the form the tree holds it: a list of iterators, each a plain dict with its range
// node. Both ends belong to the range, as the sum of i over 1..7 being 28 shows, and 1..0 is
// empty.
Value over(const char *var, Value lo, Value hi) {
    Value it = Value::dict();
    it.as_dict().set(Value("iterator"), Value(var));
    it.as_dict().set(Value("range"),
                     node("range_specifier", {{"start", std::move(lo)}, {"end", std::move(hi)}}));
    return Value::list({it});
}
Value aggregate(const char *type, Value iterators, Value body, Value filter = Value()) {
    Value a = node(type, {{"iterators", std::move(iterators)}, {"expression", std::move(body)}});
    // Without a filter the key is left out altogether rather than set to none, so the cases cover
    // both shapes of the node.
    if (!filter.is_none())
        a.as_dict().set(Value("index_constraint"), std::move(filter));
    return a;
}

// n (int data), g (float data), b (boolean data), k (declared, no data), x (a variable)
Value model_tree() {
    auto decl = [](const char *type, const char *n) {
        return node(type, {{"name", Value(n)}, {"lineno", Value(1)}});
    };
    Value ast = Value::dict();
    ast.as_dict().set(Value("declarations"),
                      Value::list({decl("parameter_external", "n"), decl("parameter_external", "g"),
                                   decl("parameter_external", "b"), decl("parameter_external", "k"),
                                   decl("dvar", "x")}));
    return ast;
}

// k has no entry here, which keeps two faults apart: k is declared but has no datum (NoValue),
// while the q of the cases is declared nowhere (Undeclared).
Value data_dict() {
    Value d = Value::dict();
    d.as_dict().set(Value("n"), Value(7));
    d.as_dict().set(Value("g"), Value(0.5));
    d.as_dict().set(Value("b"), Value(true));
    return d;
}

Value call(const char *fn, std::vector<Value> args) {
    return node("funcall", {{"name", Value(fn)}, {"args", Value::list(std::move(args))}});
}

// A fault shows as the number of its enum value, so a failure message has to be read against the
// order of EvalFault.
std::string shown(const Evaluated &e) {
    return e.ok() ? repr(e.value) : "fault " + std::to_string(static_cast<int>(e.fault));
}

// ---- values and faults of the evaluator ----

struct EvalCase {
    const char *what;
    Value expr;
    Value want; // the value, when no fault
    // Once this is set, want is not looked at: a faulting case is judged by the kind of its fault
    // alone.
    EvalFault fault = EvalFault::None;
    // A case names just the rule it changes. Under whole_numbers 8 / 2 is the int 4 instead of a
    // float, and 7 / 2 faults with NotInteger.
    model::EvalRules rules = {};
};

void evaluate_cases() {
    const Value ast = model_tree();
    const Value data = data_dict();
    const model::Declarations decls(ast);
    // A decision variable has no value to compute with, so adding 1 to it is NotGround; but a
    // false on either side of && settles the result, whatever x may be.
    const Value x = name("x");
    const Value unknown = name("k");
    // Unlike a missing value, a division by zero is not absorbed: k || true is true, but this ||
    // true still faults. In a conditional it does not matter in the branch not taken.
    const Value div_zero = bin("/", name("n"), num(0));
    // Over an empty domain a sum is 0, but min has no value and faults. The filtered maximum runs
    // over -i for i = 3..7 and so gives -3. Among equal numbers the first is kept with its kind:
    // minl of 2, 2.0 and 7 is the int 2. Under whole numbers a comparison may still read floats: g
    // >= 100 gives 0, though g alone faults with NotInteger.
    const EvalCase cases[] = {
        {"int + int stays int", bin("+", name("n"), num(2)), Value(9)},
        {"/ of ints is a float", bin("/", name("n"), num(2)), Value(3.5)},
        {"boolean counts as 1", bin("+", name("b"), name("n")), Value(8)},
        {"int + float", bin("+", name("n"), name("g")), Value(7.5)},
        {"comparison is a boolean", bin("<", name("g"), name("n")), Value(true)},
        {"/ by zero", div_zero, Value(), EvalFault::DivisionByZero},
        {"no integer quotient", bin("div", num(7), num(2)), Value(), EvalFault::Unsupported},
        {"/ by a float zero", bin("/", name("n"), num(0.0)), Value(), EvalFault::DivisionByZero},
        {"product past 64 bits", bin("*", num(kMax), num(2)), Value(), EvalFault::Overflow},
        {"negation past 64 bits", node("uminus", {{"value", num(kMin)}}), Value(),
         EvalFault::Overflow},
        {"float product past 64 bits", bin("*", num(kMax), num(2.0)),
         Value(static_cast<double>(kMax) * 2.0)},
        {"text + number", bin("+", node("string_literal", {{"value", Value("a")}}), num(1)),
         Value(), EvalFault::TypeMismatch},
        {"undeclared", name("q"), Value(), EvalFault::Undeclared},
        {"declared without data", unknown, Value(), EvalFault::NoValue},
        {"decision variable", bin("+", x, num(1)), Value(), EvalFault::NotGround},
        {"minl keeps the first least",
         node("minl", {{"args", Value::list({num(2), num(2.0), name("n")})}}), Value(2)},
        {"maxl of int and float", node("maxl", {{"args", Value::list({name("g"), num(0)})}}),
         Value(0.5)},
        {"maxl of a text and a number",
         node("maxl",
              {{"args", Value::list({num(1), node("string_literal", {{"value", Value("a")}})})}}),
         Value(), EvalFault::TypeMismatch},
        {"sqrt of data", call("sqrt", {bin("+", name("n"), num(9))}), Value(4.0)},
        {"sqrt of a negative number", call("sqrt", {num(-1)}), Value(), EvalFault::FunctionDomain},
        {"sqrt of a text", call("sqrt", {node("string_literal", {{"value", Value("a")}})}), Value(),
         EvalFault::TypeMismatch},
        {"sqrt of two arguments", call("sqrt", {num(1), num(2)}), Value(), EvalFault::Unsupported},
        {"a function no table row names", call("abs", {num(1)}), Value(), EvalFault::Unsupported},
        {"whole numbers: a function of the data",
         bin("+", call("sqrt", {num(16)}), num(1)),
         Value(5),
         EvalFault::None,
         {.whole_numbers = true}},
        {"false && unknown", node("and", {{"left", bin(">", num(0), num(1))}, {"right", x}}),
         Value(false)},
        {"unknown && false", node("and", {{"left", x}, {"right", bin(">", num(0), num(1))}}),
         Value(false)},
        {"unknown || true", node("or", {{"left", unknown}, {"right", name("b")}}), Value(true)},
        {"unknown => true", node("implies", {{"left", unknown}, {"right", name("b")}}),
         Value(true)},
        {"division by zero || true is still one",
         node("or", {{"left", div_zero}, {"right", name("b")}}), Value(),
         EvalFault::DivisionByZero},
        {"conditional reads one branch",
         node("conditional", {{"condition", name("b")}, {"then", num(1)}, {"else", div_zero}}),
         Value(1)},
        {"sum of ints", aggregate("sum", over("i", num(1), name("n")), name("i")), Value(28)},
        {"sum with a filter over an empty domain",
         aggregate("sum", over("i", num(1), num(0)), name("i"), bin(">", name("i"), num(5))),
         Value(0)},
        {"sum that meets a variable", aggregate("sum", over("i", num(1), num(3)), x), Value(),
         EvalFault::NotGround},
        {"min over an empty domain", aggregate("min_agg", over("i", num(1), num(0)), name("i")),
         Value(), EvalFault::NoValue},
        {"max of a filtered range",
         aggregate("max_agg", over("i", num(1), name("n")), bin("*", name("i"), num(-1)),
                   bin(">", name("i"), num(2))),
         Value(-3)},
        {"min left out by the rules",
         aggregate("min_agg", over("i", num(1), num(2)), name("i")),
         Value(),
         EvalFault::Unsupported,
         {.extreme_aggregates = false}},
        {"whole numbers: exact /",
         bin("/", num(8), num(2)),
         Value(4),
         EvalFault::None,
         {.whole_numbers = true}},
        {"whole numbers: / by zero",
         bin("/", num(8), num(0)),
         Value(),
         EvalFault::DivisionByZero,
         {.whole_numbers = true}},
        {"whole numbers: / with a remainder",
         bin("/", name("n"), num(2)),
         Value(),
         EvalFault::NotInteger,
         {.whole_numbers = true}},
        {"whole numbers: a float datum",
         name("g"),
         Value(),
         EvalFault::NotInteger,
         {.whole_numbers = true}},
        {"whole numbers: an integral float",
         num(3.0),
         Value(3),
         EvalFault::None,
         {.whole_numbers = true}},
        // a condition is 1 where it holds and 0 where not, as in a factor
        {"whole numbers: a comparison that holds",
         bin("<", num(1), num(2)),
         Value(1),
         EvalFault::None,
         {.whole_numbers = true}},
        {"whole numbers: a comparison of floats that fails",
         bin(">=", name("g"), num(100)),
         Value(0),
         EvalFault::None,
         {.whole_numbers = true}},
    };
    for (const EvalCase &c : cases) {
        // Each case gets its own counter and Ground, so nothing carries over. The counter lives
        // outside the Ground and must be back at 0 even after a fault, which catches an early exit
        // that does not step back up.
        int depth = 0;
        model::Ground g(decls, data, depth, c.rules);
        const Evaluated got = model::evaluate(c.expr, g);
        // The kind is compared besides the value, so an int 4 cannot pass for 4.0 nor a boolean
        // for 1, however == treats them.
        const bool same_value =
            got.ok() && got.value == c.want && got.value.kind() == c.want.kind();
        check(c.fault == EvalFault::None ? same_value : got.fault == c.fault,
              std::string(c.what) + ": got " + shown(got));
        check(depth == 0, std::string(c.what) + ": depth left at " + std::to_string(depth));
    }
}

// The operands and the node of a fault, as the callers word them.
void fault_detail_cases() {
    const Value ast = model_tree();
    const Value data = data_dict();
    const model::Declarations decls(ast);
    int depth = 0;
    model::Ground g(decls, data, depth);
    const Value product = bin("*", num(kMax), name("n"));
    const Evaluated over64 = model::evaluate(product, g);
    // The operands are reported as values and the node as the tree: right is the 7 that n
    // evaluated to, not the name. A caller can word the numbers and still point at the expression.
    check(over64.fault == EvalFault::Overflow && over64.op == "*" && over64.left == Value(kMax) &&
              over64.right == Value(7) && over64.node == product,
          "overflow names its operands: " + over64.op);
    // The zero comes from the data (7 - 7) and not from a literal, and the quotient sits inside an
    // addition: the fault has to pass up through the + without taking on its operator or node.
    const Value quotient = bin("/", num(1), bin("-", name("n"), name("n")));
    const Evaluated zero = model::evaluate(bin("+", num(1), quotient), g);
    check(zero.fault == EvalFault::DivisionByZero && zero.op == "/" && zero.node == quotient,
          "a division by zero is at the quotient");
    // a loop variable is gone again after the loop, whether the walk completed or not
    model::Env env;
    int visited = 0;
    // i = 1 is visited, 2 is filtered out, 3 is visited, and at 4 the callback returns false, so 5
    // is not reached and the count is 3. Stopping early is no fault, and the loop variable must be
    // off env on this path too.
    const Evaluated walk = model::for_each_binding(over("i", num(1), num(5)),
                                                   bin("!=", name("i"), num(2)), g, env, [&] {
                                                       ++visited;
                                                       return env.back().value != Value(4);
                                                   });
    check(walk.ok() && visited == 3 && env.empty(), "the walk stops when asked");
    // The range has no end to run to, since k has no datum. The same env is used again, so a
    // binding left by either walk would show.
    const Evaluated bad =
        model::for_each_binding(over("i", num(1), name("k")), Value(), g, env, [] { return true; });
    check(bad.fault == EvalFault::NoValue && env.empty(), "a bound without data ends the walk");
}

// A field of a loop's record read by its place: at every element the item field_by_place
// gives (where it gives one) is the value evaluate computes, and where it gives none the
// evaluator decides (a record by name, a tuple too short, an item that is no value).
void field_place_cases() {
    auto field = [](const char *type, const char *base, const char *f) {
        return node(type, {{"base", name(base)}, {"field", Value(f)}});
    };
    // The order of this list is what makes a place: k is at 0 and w at 1.
    Value fields =
        Value::list({node("field", {{"name", Value("k")}}), node("field", {{"name", Value("w")}})});
    Value ast = Value::dict();
    ast.as_dict().set(
        Value("declarations"),
        Value::list({node("tuple_type", {{"name", Value("T")}, {"fields", fields}}),
                     node("set_of_tuples", {{"name", Value("P")}, {"tuple_type", Value("T")}})}));
    const model::Declarations decls(ast);
    // The data can stay empty: the binding names the set P, P names the tuple type T, and the
    // element itself is handed over in env.
    const Value data = Value::dict();
    Value record = Value::dict();
    record.as_dict().set(Value("w"), Value(9));
    // Two readable tuples, one too short to have a w, one whose w is a list, and a record keyed by
    // name, which has no places.
    const std::vector<Value> elements = {
        Value::tuple({Value(1), Value(2.5)}), Value::tuple({Value(2), Value("text")}),
        Value::tuple({Value(3)}), Value::tuple({Value(4), Value::list({Value(1)})}), record};
    for (const char *type : {"field_access", "field_access_index"}) {
        int depth = 0;
        model::Ground g(decls, data, depth);
        const model::Binding loop{Value("p"), Value(), Value("P")};
        const Value w = field(type, "p", "w");
        const std::optional<std::size_t> place = model::field_place(w, g, loop);
        check(place && *place == 1, std::string(type) + ": p.w is read at place 1");
        // Keeps the loop below from reading an empty optional after a failed check.
        if (!place)
            continue;
        for (const Value &e : elements) {
            model::Env env{{Value("p"), e, Value("P")}};
            const Evaluated got = model::evaluate(w, g, env);
            const Value *item = model::field_by_place(e, *place);
            // Where the place gives an item, it must match evaluate in value and kind. Where it
            // gives none, evaluate must either fault as well or be reading the record, whose 9 is
            // found by name; no item for a tuple that evaluate can read would fail.
            check(item ? got.ok() && *item == got.value && item->kind() == got.value.kind()
                       : !got.ok() || e.is_dict(),
                  std::string(type) + " at " + repr(e) + ": evaluate gives " + shown(got));
        }
        // A place holds for one loop only: the base must be the name that loop binds, and the
        // field must be in its tuple type.
        check(!model::field_place(field(type, "q", "w"), g, loop), "another name: no place");
        check(!model::field_place(field(type, "p", "v"), g, loop), "no such field: no place");
        // With whole numbers an item such as 2.5 has to fault with NotInteger. A plain read by
        // place would skip that test, so no place is given and evaluate decides.
        model::Ground whole(decls, data, depth, {.whole_numbers = true});
        check(!model::field_place(w, whole, loop), "whole-number rules: no place");
        check(depth == 0, std::string(type) + ": depth left at " + std::to_string(depth));
    }
}

} // namespace

// The order does not matter, as each group builds its own declarations, data and Ground.
void evaluate_tests() {
    evaluate_cases();
    fault_detail_cases();
    field_place_cases();
}

} // namespace pemrix::native_test
