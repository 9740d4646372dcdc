// The model's assertions against its data: `assert` conditions that the model's own constants
// could not decide are evaluated here, once the data is read. A condition that reads anything
// the data does not give (a decision variable, a function, a missing entry) is not decided:
// a warning says it was not checked, and the model compiles as it stands.
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "_shared/text.hpp"
#include "opl_parser.hpp"

namespace pemrix::opl {

namespace {

using Maybe = std::optional<Value>;

// Booleans count as numbers, so the result of a comparison can itself be compared, added or tested
// for truth.
bool is_num(const Value &v) { return v.is_int() || v.is_float() || v.is_bool(); }

// The result refers into v or to a shared empty list, so v must outlive its use. Callers keep v in
// a local, or pass it within one call expression, where a temporary lives until the call returns.
const std::vector<Value> &list_items(const Value &v) {
    static const std::vector<Value> none;
    return v.is_list() ? v.items() : none;
}

// Evaluates assertion expressions with three outcomes: a value, or none where the data do not
// decide. decide runs the loops through over, which binds loop variables on m_env; truth and eval
// read them back from there and take the other names from the declarations and the data. An
// undecided expression travels up as none, while an undecided domain or filter is noted in
// m_complete.
class AssertionChecker {
  public:
    AssertionChecker(const Value &ast, const Value &data) : m_data(data) {
        const Value decls = ast.get("declarations");
        for (const Value &d : list_items(decls)) {
            Value name = d.get("name");
            if (name.is_str())
                m_decls.emplace(name.as_str(), d); // the first declaration of a name wins
        }
    }

    // True or false where the data decide the assertion, none where they do not. One
    // instance of a forall that is false decides it, whatever the others.
    // `where` names the loop values of the instance that is false.
    std::optional<bool> decide(const Value &a, std::string &where) {
        // The checker serves many assertions in turn, so what an earlier one left undecided must
        // not carry over.
        m_complete = true;
        bool failed = false;
        // An undecided instance does not stop the loops, because a later instance may still be
        // false and settle the assertion. A false one returns false, which ends them at once.
        auto body = [&]() {
            std::optional<bool> b = truth(a.get("expression"));
            if (!b)
                m_complete = false;
            failed = b && !*b;
            // The loop values must be read here: over pops them from m_env while it unwinds, so
            // they are gone once it returns.
            if (failed)
                for (const auto &[var, value] : m_env)
                    where += (where.empty() ? " for " : ", ") + shown_text(var) + " = " +
                             quoted_value(value);
            return !failed;
        };
        over(list_items(a.get("iterators")), 0, a.get("index_constraint"), body);
        if (failed)
            return false;
        // Tested after failed, so that an undecided instance cannot hide a false one. A domain
        // without elements never runs the body and ends as true.
        if (!m_complete)
            return std::nullopt;
        return true;
    }

  private:
    const Value *decl(const std::string &name) const {
        auto it = m_decls.find(name);
        return it == m_decls.end() ? nullptr : &it->second;
    }

    // Runs `body` for each combination of the iterators from position k that passes the
    // filter; false as soon as `body` asks to stop. A domain or filter the data do not
    // decide leaves m_complete false.
    template <class Body>
    bool over(const std::vector<Value> &iters, std::size_t k, const Value &filter, Body &body) {
        // All loop variables are bound by now, so the filter may read any of them. With no
        // iterators this is reached at once, and a plain assertion runs its body exactly once.
        if (k == iters.size()) {
            if (!filter.is_none()) {
                std::optional<bool> f = truth(filter);
                if (!f) {
                    m_complete = false;
                    return true;
                }
                if (!*f)
                    return true;
            }
            return body();
        }
        // The domain is worked out anew under the outer bindings, so an inner range may depend on
        // an outer variable: i in 1..3 with j in i..3 gives 3 + 2 + 1 = 6 combinations.
        std::optional<std::vector<Value>> dom = domain(iters[k].get("range"));
        if (!dom) {
            m_complete = false;
            // True means go on: the outer loops still try their other values, which may give a
            // domain that can be decided.
            return true;
        }
        std::string var = iters[k].get("iterator").as_str();
        for (const Value &v : *dom) {
            m_env.emplace_back(var, v);
            bool go = over(iters, k + 1, filter, body);
            // Popped before go is looked at, so m_env is back to its former length on an early
            // stop too.
            m_env.pop_back();
            if (!go)
                return false;
        }
        return true;
    }

    // Lists the integers from start to end, both included: 2..4 gives 2, 3, 4, and 3..2 gives an
    // empty list, which is a decided domain and not the same as none.
    std::optional<std::vector<Value>> span(const Value &start, const Value &end) {
        Maybe a = int_of(eval(start)), b = int_of(eval(end));
        if (!a || !b)
            return std::nullopt;
        std::int64_t lo = a->as_int(), hi = b->as_int();
        // Charged before the list is filled, while the range has cost no memory yet.
        limits::charge_range(lo, hi);
        std::vector<Value> out;
        for (std::int64_t i = lo; i <= hi; ++i) {
            out.emplace_back(i);
            // Leaves before the increment, since ++i would overflow when hi is the largest 64-bit
            // integer.
            if (i == hi)
                break;
        }
        return out;
    }

    // Accepts a float with a whole value, so 3.0 serves as the bound 3, while 2.5 gives none.
    static Maybe int_of(const Maybe &v) {
        if (!v)
            return std::nullopt;
        Value i = integral_float_to_int(*v);
        return i.is_int() ? Maybe(i) : std::nullopt;
    }

    // The values an iterator runs over: a range of the model, a set of the model or the data.
    std::optional<std::vector<Value>> domain(const Value &r) {
        Value type = r.get("type");
        if (type == Value("range_specifier"))
            return span(r.get("start"), r.get("end"));
        return elements(r.get("name"));
    }

    // A name must be declared in the model even if the data hold an entry for it. An inline range
    // is computed from its bounds; for anything else the data's entry comes before the elements
    // listed in the model.
    std::optional<std::vector<Value>> elements(const Value &name) {
        if (!name.is_str())
            return std::nullopt;
        const Value *d = decl(name.as_str());
        if (!d)
            return std::nullopt;
        Value type = d->get("type");
        if (type == Value("range_declaration_inline"))
            return span(d->get("start"), d->get("end"));
        std::vector<Value> out;
        if (const Value *entry = m_data.as_dict().find(name)) {
            if (!entry->is_list())
                return std::nullopt;
            // Lists become tuples so that they compare equal to the tuples eval makes of tuple
            // literals and to the keys position looks for.
            for (const Value &x : entry->items())
                out.push_back(x.is_list() ? Value::tuple(x.items()) : x);
            return out;
        }
        Value listed = d->get("value");
        if (!listed.is_list() || (type != Value("typed_set") && type != Value("set_of_tuples")))
            return std::nullopt;
        for (const Value &x : listed.items()) {
            // A listed element is either a plain value or a node that keeps its parts under
            // "elements"; both end up in the same form as elements from the data.
            Value el = x.is_dict() ? x.get("elements") : x;
            out.push_back(el.is_list() ? Value::tuple(el.items()) : el);
        }
        return out;
    }

    // Zero is false and other numbers are true; a text or a tuple has no truth value and leaves
    // the condition undecided.
    std::optional<bool> truth(const Value &e) {
        Maybe v = eval(e);
        if (!v || !is_num(*v))
            return std::nullopt;
        return v->to_double() != 0.0;
    }

    // Computes an expression by recursion on its node type. None means undecided, not false, and
    // callers must pass it on unless the rest settles the result, as logical does.
    Maybe eval(const Value &e) {
        DepthGuard guard(m_depth);
        if (!e.is_dict())
            return e.is_none() ? std::nullopt : Maybe(e); // a tuple literal's plain element
        Value t = e.get("type");
        if (!t.is_str())
            return std::nullopt;
        const std::string &type = t.as_str();
        if (type == "number" || type == "number_literal_index" || type == "string_literal" ||
            type == "boolean_literal")
            return e.get("value");
        if (type == "name" || type == "name_reference_index")
            return scalar(type == "name" ? e.get("value") : e.get("name"));
        if (type == "parenthesized_expression")
            return eval(e.get("expression"));
        if (type == "uminus") {
            Maybe v = eval(e.get("value"));
            if (!v || !is_num(*v))
                return std::nullopt;
            // The smallest 64-bit integer has no positive counterpart in 64 bits, so it is negated
            // as a double and gives 2^63.
            if (v->is_int() && v->as_int() != std::numeric_limits<std::int64_t>::min())
                return Value(-v->as_int());
            return Value(-v->to_double());
        }
        if (type == "not") {
            std::optional<bool> b = truth(e.get("value"));
            return b ? Maybe(Value(!*b)) : std::nullopt;
        }
        if (type == "and" || type == "or" || type == "implies")
            return logical(type, e);
        if (type == "binop")
            return binop(e);
        if (type == "conditional") {
            std::optional<bool> c = truth(e.get("condition"));
            // Only the chosen branch is evaluated, so the other may read something the data do not
            // give without making the result undecided.
            return c ? eval(e.get(*c ? "then" : "else")) : std::nullopt;
        }
        if (type == "indexed_name")
            return indexed(e);
        if (type == "field_access" || type == "field_access_index")
            return field(e);
        if (type == "tuple_literal") {
            std::vector<Value> items;
            const Value elements = e.get("elements");
            for (const Value &x : list_items(elements)) {
                Maybe v = eval(x);
                if (!v)
                    return std::nullopt;
                items.push_back(*v);
            }
            return Value::tuple(std::move(items));
        }
        if (type == "minl" || type == "maxl") {
            Maybe best;
            const Value args = e.get("args");
            for (const Value &x : list_items(args)) {
                Maybe v = eval(x);
                if (!v || !is_num(*v))
                    return std::nullopt;
                // A strict comparison keeps the first of equal arguments, with its own type:
                // minl(2, 2.0) gives the integer 2. Without arguments best stays empty and the
                // result is undecided.
                if (!best || (type == "minl" ? v->to_double() < best->to_double()
                                             : v->to_double() > best->to_double()))
                    best = v;
            }
            return best;
        }
        if (type == "sum")
            return sum(e);
        // Any other node type is undecided, so an expression this evaluator does not know leads to
        // a warning and not to a failed assertion.
        return std::nullopt;
    }

    Maybe scalar(const Value &name) {
        if (!name.is_str())
            return std::nullopt;
        // Searched from the back, so an inner loop variable hides an outer one of the same name,
        // and both hide a declaration.
        for (auto it = m_env.rbegin(); it != m_env.rend(); ++it)
            if (it->first == name.as_str())
                return it->second;
        const Value *d = decl(name.as_str());
        if (!d)
            return std::nullopt;
        Value type = d->get("type");
        if (type == Value("parameter_inline"))
            return d->get("value");
        // rfind with position 0 is a prefix test: it accepts every type text that starts with
        // "parameter_external".
        if (!type.is_str() || type.as_str().rfind("parameter_external", 0) != 0)
            return std::nullopt;
        const Value *v = m_data.as_dict().find(name);
        // A list or keyed entry is a whole array, which has no value as a plain name.
        if (!v || !(is_num(*v) || v->is_str()))
            return std::nullopt;
        return *v;
    }

    // One side can settle the result while the other is undecided: false and x is false, true or x
    // is true, and an implication holds if its left side is false or its right side true.
    // Otherwise both sides must be decided.
    Maybe logical(const std::string &type, const Value &e) {
        std::optional<bool> a = truth(e.get("left")), b = truth(e.get("right"));
        if (type == "implies") {
            if ((a && !*a) || (b && *b))
                return Value(true);
            return a && b ? Maybe(Value(false)) : std::nullopt;
        }
        // conj is the value that does not settle the connective: for "and" a side that is false
        // differs from it and decides, for "or" a side that is true does.
        bool conj = type == "and";
        if ((a && *a != conj) || (b && *b != conj))
            return Value(!conj);
        return a && b ? Maybe(Value(conj)) : std::nullopt;
    }

    Maybe binop(const Value &e) {
        Maybe a = eval(e.get("left")), b = eval(e.get("right"));
        if (!a || !b)
            return std::nullopt;
        const Value opv = e.get("op");
        if (!opv.is_str())
            return std::nullopt;
        const std::string &op = opv.as_str();
        if (is_comparison_op(op)) {
            // c is negative, zero or positive as a stands before, level with or after b. Operands
            // of other or mixed kinds can be tested for equality, where c is just 0 or 1, but
            // ordering them is undecided.
            int c = 0;
            if (a->is_str() && b->is_str())
                c = a->as_str().compare(b->as_str());
            else if (is_num(*a) && is_num(*b))
                c = a->to_double() < b->to_double() ? -1 : a->to_double() > b->to_double();
            else if (op == "==" || op == "!=")
                c = *a == *b ? 0 : 1;
            else
                return std::nullopt;
            return Value(op == "=="   ? c == 0
                         : op == "!=" ? c != 0
                         : op == "<"  ? c < 0
                         : op == "<=" ? c <= 0
                         : op == ">"  ? c > 0
                                      : c >= 0);
        }
        if (!is_num(*a) || !is_num(*b))
            return std::nullopt;
        // Division is done in doubles even between integers, so 7 / 2 is 3.5. A zero divisor
        // leaves the expression undecided.
        if (op == "/")
            return b->to_double() == 0.0 ? std::nullopt
                                         : Maybe(Value(a->to_double() / b->to_double()));
        if (a->is_int() && b->is_int()) {
            std::int64_t r = 0;
            bool ovf = op == "+"   ? __builtin_add_overflow(a->as_int(), b->as_int(), &r)
                       : op == "-" ? __builtin_sub_overflow(a->as_int(), b->as_int(), &r)
                                   : __builtin_mul_overflow(a->as_int(), b->as_int(), &r);
            // On overflow r holds a wrapped number and is dropped; the result is taken in doubles
            // below, so 2^62 + 2^62 gives 2^63 as a double.
            if (!ovf)
                return Value(r);
        }
        double x = a->to_double(), y = b->to_double();
        return Value(op == "+" ? x + y : op == "-" ? x - y : x * y);
    }

    // Adds the body's values over the iterators, on top of the loop variables already bound, so
    // the terms may read those of an enclosing forall. One term that is undecided or no number
    // makes the whole sum undecided.
    Maybe sum(const Value &e) {
        double total = 0;
        std::int64_t itotal = 0;
        bool ints = true, ok = true;
        auto body = [&]() {
            Maybe v = eval(e.get("expression"));
            if (!v || !is_num(*v)) {
                ok = false;
                return false;
            }
            // The double total runs alongside the exact integer one, ready to take over at the
            // first term that is no integer or overflows. Terms 1, 2, 0.5 reach 3 in both, then
            // ints turns false and total ends at 3.5. An overflow leaves itotal wrapped, but it is
            // not read again.
            if (ints && v->is_int() && !__builtin_add_overflow(itotal, v->as_int(), &itotal)) {
                total += static_cast<double>(v->as_int());
                return true;
            }
            ints = false;
            total += v->to_double();
            return true;
        };
        // The flag is set aside so that the sum sees only its own domains and filters, and put
        // back afterwards. Otherwise an undecided sum would mark the whole assertion, even in a
        // place such as "true or ..." where its value does not matter.
        bool complete = m_complete;
        m_complete = true;
        over(list_items(e.get("iterators")), 0, e.get("index_constraint"), body);
        ok = ok && m_complete;
        m_complete = complete;
        if (!ok)
            return std::nullopt;
        // A sum over no elements is the integer 0.
        return ints ? Value(itotal) : Value(total);
    }

    // A tuple's values carry no field names, so the field's place in the declaration of the tuple
    // type, named by sem_type, selects the item: with fields a, b, c, field b is item 1. The loop
    // also stops at the tuple's own length, which may be shorter.
    Maybe field(const Value &e) {
        Value base = e.get("base");
        Maybe t = eval(base);
        Value tt = base.get("sem_type");
        if (!t || !t->is_tuple() || !tt.is_str())
            return std::nullopt;
        const Value *td = decl(tt.as_str());
        if (!td)
            return std::nullopt;
        const Value fv = td->get("fields");
        const std::vector<Value> &fields = list_items(fv);
        for (std::size_t k = 0; k < fields.size() && k < t->items().size(); ++k)
            if (fields[k].get("name") == e.get("field"))
                return t->items()[k];
        return std::nullopt;
    }

    // name[i][j]: the data's value (a list by position, keyed data by key) or the model's.
    Maybe indexed(const Value &e) {
        Value name = e.get("name");
        const Value *d = name.is_str() ? decl(name.as_str()) : nullptr;
        if (!d)
            return std::nullopt;
        Value type = d->get("type");
        Value v;
        // The data's entry takes precedence over a value written in the model.
        if (const Value *entry = m_data.as_dict().find(name))
            v = *entry;
        else if (type == Value("parameter_inline_indexed"))
            v = d->get("value");
        else
            return std::nullopt;
        if (!type.is_str() || type.as_str().rfind("parameter_", 0) != 0)
            return std::nullopt;
        const Value dv = d->get("dimensions"), iv = e.get("dimensions");
        const std::vector<Value> &dims = list_items(dv);
        const std::vector<Value> &idx = list_items(iv);
        // A partly indexed array would leave a list or a keyed entry, not a value, so it is
        // undecided.
        if (dims.size() != idx.size())
            return std::nullopt;
        // Each index narrows v by one level, and each level may be keyed or by position. For a
        // dimension 2..4 and the data [10, 20, 30], index 3 is position 3 - 2 = 1 and gives 20.
        for (std::size_t k = 0; k < idx.size(); ++k) {
            Maybe key = eval(idx[k]);
            if (!key)
                return std::nullopt;
            if (v.is_dict()) {
                // Whole floats are turned into integers before the lookup, so an index computed as
                // 2.0 is looked up as 2.
                const Value *x = v.as_dict().find(integral_float_to_int(*key));
                if (!x)
                    return std::nullopt;
                v = *x;
            } else if (v.is_list()) {
                std::optional<std::size_t> pos = position(dims[k], *key);
                // A list shorter than its dimension has no value at this index, which is undecided
                // and not an error.
                if (!pos || *pos >= v.items().size())
                    return std::nullopt;
                Value x = v.items()[*pos];
                v = x;
            } else {
                return std::nullopt;
            }
        }
        if (!(is_num(v) || v.is_str()))
            return std::nullopt;
        return v;
    }

    // Where an index value stands in a list over the dimension `dim`.
    std::optional<std::size_t> position(const Value &dim, const Value &key) {
        Value type = dim.get("type");
        if (type == Value("range_index") || type == Value("named_range_dimension")) {
            Value start = dim.get("start");
            // A dimension without a start of its own takes it from the declaration of the range it
            // names.
            if (start.is_none()) {
                const Value *r = decl(dim.get("name").is_str() ? dim.get("name").as_str() : "");
                if (!r)
                    return std::nullopt;
                start = r->get("start");
            }
            Maybe a = int_of(eval(start)), i = int_of(Maybe(key));
            // Only the lower end is tested here; an index past the upper end is caught by the
            // caller's test against the list's length.
            if (!a || !i || i->as_int() < a->as_int())
                return std::nullopt;
            return static_cast<std::size_t>(i->as_int() - a->as_int());
        }
        std::optional<std::vector<Value>> els = elements(dim.get("name"));
        if (!els)
            return std::nullopt;
        // The key is brought to the form that elements gives tuples, as its equality test below
        // needs. The first match counts: in a set listed as "a", "b", "c", the key "b" is position
        // 1.
        Value k = key.is_list() ? Value::tuple(key.items()) : integral_float_to_int(key);
        for (std::size_t p = 0; p < els->size(); ++p)
            if ((*els)[p] == k)
                return p;
        return std::nullopt;
    }

    // Held by reference, so the data must outlive the checker.
    const Value &m_data;
    std::unordered_map<std::string, Value> m_decls;
    std::vector<std::pair<std::string, Value>> m_env; // loop variables, innermost last
    bool m_complete = true;                           // every domain and filter decided
    int m_depth = 0;
};

} // namespace

// Goes through the assertions in order: an undecided one is logged and passed over, and the first
// false one throws, so those after it are not evaluated.
void check_assertions(const Value &ast, const Value &data, const Logger &log) {
    Value list = ast.is_dict() ? ast.get("assertions") : Value();
    if (!list.is_list())
        return;
    AssertionChecker checker(ast, data);
    for (const Value &a : list.items()) {
        Value line = a.get("lineno");
        // Zero stands for an unknown line; at_line is then given no line at all.
        int n = line.is_int() ? static_cast<int>(line.as_int()) : 0;
        std::string where;
        // A fault met while deciding it (the step limit of a forall over a huge product, a
        // value the data cannot give) is the assertion's, at its line.
        std::optional<bool> holds = at_line(n ? std::optional<std::int64_t>(n) : std::nullopt,
                                            [&] { return checker.decide(a, where); });
        // This test must come first, because the one below dereferences holds.
        if (!holds) {
            PEMRIX_LOG(log, LOG_WARNING,
                       std::string(kAssertUnchecked1) + repr_int(n) +
                           std::string(kAssertUnchecked2));
            continue;
        }
        if (!*holds)
            throw SemanticError(std::string(kAssertFailed1) + a.get("text").as_str() + " on line " +
                                    repr_int(n) + " does not hold" + where + ". " +
                                    std::string(kAssertFailedHint),
                                n);
    }
}

} // namespace pemrix::opl
