// The value of a ground expression: one over numbers, the data, the model's parameters and
// loop values, but no decision variable. Every reader of such an expression (a computed
// parameter, a range bound, an assertion, a back end's data-only branch) asks here, so that
// `/`, overflow and a missing name mean one thing wherever they are met.
//
// Values keep Python's meaning (_shared/value.hpp): an int stays an int through + - * and
// becomes a float through `/`, a boolean counts as 1 or 0 in arithmetic, a text is a text.
// Every operation goes through _shared/arith, so an integer result beyond 64 bits is an
// Overflow here exactly where the generated script would meet a Python big integer.
//
// A fault is a value, not an exception: the kind, the node it is at (and that node's line,
// where the tree carries one) and the operands it needs, for each caller to word in its own
// texts with an exhaustive switch. The one exception that passes through is the step limit
// of a loop over a huge domain (and the nesting guard), which stops the whole compilation.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "_shared/value.hpp"
#include "model/keyed_loops.hpp"
#include "model/model.hpp"
#include "model/operator.hpp"

namespace pemrix::model {

enum class EvalFault {
    None,
    DivisionByZero, // `node` divides by zero: `op`, `left`, `right`
    Overflow,       // `left op right` leaves the 64-bit integers (a negation: 0 - right)
    NoValue,        // a declared name or an element of one without a value: `node`; `leaf`
                    // holds what stands there when it is no value (a list, none); an empty
                    // min or max aggregate
    Undeclared,     // a name that nothing declares and the data does not give: `node`
    NotGround,      // reads a decision variable or a decision expression: `node`
    Unsupported,    // a node this evaluator does not compute: `node`; an operator it does not
                    // compute (or that the rules refuse): `node` and `op`
    TypeMismatch,   // operands that Python cannot combine or order: `node`, `op`, `left`,
                    // `right`, `detail` (Python's TypeError text)
    NotInteger,     // under whole-number rules, a value that is no whole 64-bit integer:
                    // `node`, `leaf` (a quotient with a remainder: the float quotient)
    OutOfDomain,    // a subscript outside its declared domain: `node`, `keys`, `reasons`
    FunctionDomain, // a built-in function's argument outside what it takes (the square root of
                    // a negative number): `node` (the call), `left` (the argument's value)
};

// A ground expression evaluated: its value, or the first fault met (left operand first).
struct Evaluated {
    Value value;
    EvalFault fault = EvalFault::None;
    Value node;                       // the node at fault
    std::optional<std::int64_t> line; // its `lineno`, where the tree gives one
    std::string op;
    Value left, right;                // the operands of an Overflow, a division, a mismatch
    std::optional<Value> leaf;        // see NoValue and NotInteger
    std::string detail;               // Python's text of a TypeMismatch
    std::vector<Value> keys;          // OutOfDomain: the subscripts, integral floats as ints
    std::vector<std::string> reasons; // OutOfDomain: "5 not in [1..3]", one per bad subscript
    bool ok() const { return fault == EvalFault::None; }
};

// How strictly the values are read.
struct EvalRules {
    // A range bound: every value is a whole 64-bit integer (an int, a boolean, a float with
    // an integer value, the text of an integer) or NotInteger; `/` must divide exactly;
    // numbers, names, + - * /, negation, brackets, minl and maxl are computed under these
    // rules, and the values of the data it reads (an element, a sum, a choice, a function of
    // the data, a comparison, && || ! =>) as any value is, then held to a whole number.
    // Anything else is Unsupported.
    bool whole_numbers = false;
    // min(i in I) e and max(i in I) e: computed, or Unsupported (an assertion leaves them
    // unchecked).
    bool extreme_aggregates = true;
};

// A loop variable bound to one of its values. `set_name` names the set it runs over (none
// for a range), which tells the fields of a tuple it is bound to.
struct Binding {
    Value name;
    Value value;
    Value set_name;
};
// The loop variables around an expression, innermost last.
using Env = std::vector<Binding>;

// What a ground expression is evaluated against: the model's declarations, the data (a
// dict, or none) and the recursion guard's depth. It keeps the domains of the named sets and
// declarations it has met, so it serves one pass over one model and data.
class Ground {
  public:
    Ground(const Declarations &declarations, const Value &data_dict, int &depth_guard,
           EvalRules how = {})
        : decls(declarations), data(data_dict), depth(depth_guard), rules(how) {}
    const Declarations &decls;
    const Value &data;
    int &depth;
    EvalRules rules;

    // The domain of a named set or range, as named_domain tells it, computed once.
    const Domain &named(const Value &name);
    // Takes the items of `converted`, a list get_tuple_set made of the set `name`, as that
    // set's domain where named_domain would convert the same items again
    // (tuple_set_from_data_list) and nothing else holds the list: a million records are then
    // converted once for a back end and this pass. Else leaves it as it is.
    void take_converted(const Value &name, Value &converted);
    // The domains of an indexed declaration's dimensions, computed once. A dimension over a
    // named set or range is that name's own domain (named), not a copy of its elements.
    const std::vector<const Domain *> &dimensions(const Value &decl);
    // The plans of the loops over the named domains and their indexes (keyed_loops.hpp),
    // for the loops of this pass and of a back end's walk over the same domains.
    SetIndexes indexes;

  private:
    std::unordered_map<std::string, Domain> m_named;
    std::unordered_map<const void *, std::vector<const Domain *>> m_dimensions;
    // the dimensions written out (1..n, a set in braces), where no name holds them: a deque,
    // so a domain stays where the pointers above found it
    std::deque<Domain> m_written_dimensions;
};

Evaluated evaluate(const Value &expr, Ground &g, Env &env);
inline Evaluated evaluate(const Value &expr, Ground &g) {
    Env env;
    return evaluate(expr, g, env);
}

// How evaluate reads `t.f` where `t` is the loop variable `loop`, bound to a tuple of the set
// it runs over: the field's place in the tuple, told by the node and the loop's set alone;
// nullopt where evaluate reads it otherwise. A reader of the field at every element of a set
// tells the place once and takes each element's item through field_by_place.
std::optional<std::size_t> field_place(const Value &node, Ground &g, const Binding &loop);
// The item `place` of `element` where evaluate, at the place field_place told, gives that
// very item as the field's value; null where evaluate must decide (no tuple, one too short,
// an item that is no value).
const Value *field_by_place(const Value &element, std::size_t place);

// One operation on two values, as the generated script computes it, for every reader that
// meets one (this evaluator, and a back end folding the constants of a linear form): + - *
// / and the comparisons. A fault is at `node`: DivisionByZero, Overflow,
// TypeMismatch, or Unsupported for an operator it does not know.
Evaluated operate(const Value &node, Op op, const Value &left, const Value &right);
// -v, an Overflow as 0 - v.
Evaluated negate(const Value &node, const Value &v);
// Whether `v` goes before `best` in minl (`least`) or maxl: the value true or false, or a
// TypeMismatch for values Python does not order. Equal values keep the first.
Evaluated goes_before(const Value &node, bool least, const Value &v, const Value &best);

// Runs `body` once for each combination of the iterators' values (records {iterator, range}
// as the parser writes them) that `filter` (none for no filter) keeps, with the values bound
// in `env` (and taken off again before it returns), in the order the loops nest; each value
// a loop variable takes is one step of the step limit. `body` answers false to stop. The
// first fault met (a domain the model and data do not tell, a filter that cannot be
// computed) ends the walk and is returned; a walk that completes or is stopped answers ok.
Evaluated for_each_binding(const Value &iterators, const Value &filter, Ground &g, Env &env,
                           const std::function<bool()> &body);

// A value as a whole 64-bit integer: an int, a boolean, a float with an integer value, the
// text of an integer; nullopt for anything else.
std::optional<std::int64_t> whole_number(const Value &v);

// A fault at `node`, with that node's line where the tree gives one.
Evaluated fault_at(EvalFault kind, const Value &node);
// Whether a fault is one of the value (a division by zero, an overflow, values that cannot be
// combined, no whole number where one must be, a subscript outside its domain, a function's
// argument outside what it takes), not one that says the value is not told here.
bool value_fault(EvalFault kind);
// The text both back ends give a fault of the value: "Division by zero in '1 / z'", "Integer
// overflow: ...", "Type mismatch in ...", "Range bounds must be integer-valued: n / 2 is 2.5",
// "Index [4] of 'w' is out of declared domain ...", "Square root of a negative number ...".
std::string value_fault_text(const Evaluated &v);

// An integer range bound over the data, under whole-number rules (see EvalRules): its value
// as an int, or the first fault met (left operand first); with `env`, the loop variables
// around it too. A fault a bound cannot hold (a decision variable, a mismatch, a subscript
// outside its domain) is Unsupported at its node, with no `op`.
Evaluated range_bound(const Value &expr, const Declarations &decls, const Value &data, int &depth,
                      Env *env = nullptr);
// "Unsupported range bound expr: c[1]", "Unsupported binop in range bound expr: == in n == 2":
// the text of a bound's Unsupported fault, at a node or (with `op`) at an operator.
std::string unsupported_bound_text(const Evaluated &v);
// The value of range_bound, nullopt for any fault.
std::optional<std::int64_t> int_bound(const Value &expr, const Declarations &decls,
                                      const Value &data, int &depth);

} // namespace pemrix::model
