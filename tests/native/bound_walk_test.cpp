// The walks over the model tree behind both back ends' big-M values, held to what
// bound_walk.hpp promises: an expression's interval holds every value it can take, and a row
// is read only where it holds for every element it names and at every feasible point.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "_shared/text.hpp"
#include "_shared/value.hpp"
#include "check.hpp"
#include "model/bound_walk.hpp"
#include "tree.hpp"

namespace pemrix::native_test {

namespace {

using model::Interval;
using model::RowSide;

// An open side of an interval is written as this infinity: {0, kInf} stands for [0, inf), and a
// default Interval is open on both sides.
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string text(const Interval &a) {
    return "[" + repr_float(a.lo) + ", " + repr_float(a.hi) + "]";
}

// ---- a small model tree ----

Value num(double v) { return node("number", {{"value", Value(v)}}); }
Value name(const char *n) { return node("name", {{"value", Value(n)}}); }
Value bin(const char *op, Value l, Value r) {
    return node("binop", {{"op", Value(op)}, {"left", l}, {"right", r}});
}
Value cmp(const char *op, Value l, Value r) {
    return node("constraint", {{"op", Value(op)}, {"left", l}, {"right", r}});
}
// The index is a reference to a loop by name, so whether at("y", "i") reaches all of y depends on
// which range the enclosing forall gives to a loop called i.
Value at(const char *var, const char *loop) {
    return node(
        "indexed_name",
        {{"name", Value(var)},
         {"dimensions", make_list({node("name_reference_index", {{"name", Value(loop)}})})}});
}
// A range of the fake model: `size` values from lo, or of unknown size where size < 0.
Value range(const char *label, std::int64_t size, double lo = 0) {
    // The `size` and `lo` stored here are what Leaves::loop reads back, and Columns::range_size
    // reads `size`. A size below 0 is the mark by which both answer that they do not know the
    // count.
    return node("named_range", {{"name", Value(label)}, {"size", Value(size)}, {"lo", Value(lo)}});
}
Value iterator(const char *loop, Value rng) {
    return node("iterator", {{"iterator", Value(loop)}, {"range", rng}});
}
// The filter is the fixed condition i > 1, whatever the iterator is called. The cases over it
// depend on a condition being there, since terms may drop out, and not on which elements pass.
Value sum(Value it, Value body, bool filtered = false) {
    Value n = node("sum", {{"iterators", make_list({it})}, {"expression", body}});
    if (filtered)
        n.as_dict().set(Value("index_constraint"), cmp(">", name("i"), num(1)));
    return n;
}
// Takes a list of iterators where sum() takes one, so a case can put a loop over nothing beside
// one that runs. An empty list is allowed too, and run_rows_cases uses it. The single row goes
// under "constraint"; the form with several rows under "constraints" is built by hand there.
Value forall(std::vector<Value> its, Value body, bool filtered = false) {
    Value n = node("forall_constraint", {{"iterators", Value::list(its)}, {"constraint", body}});
    if (filtered)
        n.as_dict().set(Value("index_constraint"), cmp(">", name("i"), num(1)));
    return n;
}

// Here the function is the kind of the node itself, as in "minl" or "maxl". The square root below
// is instead a "funcall" node that carries its function in "name", so the two helpers build
// different shapes.
Value call(const char *kind, std::vector<Value> args) {
    return node(kind, {{"args", Value::list(std::move(args))}});
}
Value sqrt_of(Value arg) {
    return node("funcall", {{"name", Value("sqrt")}, {"args", make_list({std::move(arg)})}});
}

// ---- expression intervals ----

// Names x in [0, 5], y in [1, 2], z in [0, inf), and the data i = 100 that a sum's loop
// variable i must hide.
class Leaves final : public model::IntervalLeaves {
  public:
    // A name outside the list gets the open interval, which claims nothing about it. The point 100
    // for i is a trap: if a sum did not hide the data i, the case over 1..3 would come to 300 and
    // not to [3, 9].
    Interval variable(const Value &n) override {
        const std::string v = n.get("value").as_str();
        if (v == "x")
            return {0, 5};
        if (v == "y")
            return {1, 2};
        if (v == "z")
            return {0, kInf};
        if (v == "i")
            return Interval::point(100);
        return {};
    }
    // The same answer for each field, so the case t.f shows that the interval comes from this
    // callback and not from the base t.
    Interval field(const Value &) override { return {-1, 1}; }
    // Answers how many values the loop runs over and the interval they lie in. Size 3 from lo 1
    // gives {3, [1, 3]}, and a sum of the loop variable is then 3 * [1, 3] = [3, 9]. With size 0
    // the interval comes out crossed, [0, -1] from lo 0, so the count has to be what decides that
    // an empty sum is 0.
    model::LoopSpan loop(const Value &rng) override {
        const std::int64_t size = rng.get("size").as_int();
        if (size < 0)
            return {};
        const double lo = rng.get("lo").to_double();
        return {size, {lo, lo + static_cast<double>(size) - 1}};
    }
};

// `want` tells two weak answers apart. An open interval means the expression was read but may take
// any value; nullopt means that the walk gives no interval at all for this form.
struct IntervalCase {
    const char *what;
    Value expr;
    std::optional<Interval> want;
};

void interval_cases() {
    const Interval open{};
    // Some answers worked through. x - y takes 0 - 2 and 5 - 1, so [-2, 4]. In the filtered sum of
    // y each term is in [1, 2] or drops out as 0, so three terms give [0, 6]. maxl(x, y, 3) takes
    // the greatest lower side, max(0, 1, 3) = 3, and the greatest upper side, max(5, 2, 3) = 5.
    // For sqrt(y - 2) the argument is [-1, 0], of which only 0 has a root, so the answer is [0,
    // 0].
    const IntervalCase cases[] = {
        {"2 * x + 3", bin("+", bin("*", num(2), name("x")), num(3)), Interval{3, 13}},
        {"x - y", bin("-", name("x"), name("y")), Interval{-2, 4}},
        {"-(x)", node("uminus", {{"value", name("x")}}), Interval{-5, 0}},
        {"x * y", bin("*", name("x"), name("y")), Interval{0, 10}},
        {"x * z: a product of an open side opens", bin("*", name("x"), name("z")), open},
        {"x / 4", bin("/", name("x"), num(4)), Interval{0, 1.25}},
        {"x / 0 says nothing", bin("/", name("x"), num(0)), open},
        {"x / y: a divisor that is no constant says nothing", bin("/", name("x"), name("y")), open},
        {"x >= 2 as a number", bin(">=", name("x"), num(2)), Interval{0, 1}},
        {"x != 2 as a number", bin("!=", name("x"), num(2)), Interval{0, 1}},
        {"a row as a number", cmp("<=", name("x"), num(2)), Interval{0, 1}},
        {"c ? x : y covers both branches",
         node("conditional", {{"condition", name("c")}, {"then", name("x")}, {"else", name("y")}}),
         Interval{0, 5}},
        {"t.f", node("field_access", {{"base", name("t")}, {"field", Value("f")}}),
         Interval{-1, 1}},
        {"sum over 3 values of x", sum(iterator("i", range("R", 3)), name("x")), Interval{0, 15}},
        {"sum over 3 values of y, filtered: a dropped term counts 0",
         sum(iterator("i", range("R", 3)), name("y"), true), Interval{0, 6}},
        {"sum over no values", sum(iterator("i", range("R", 0)), name("x")), Interval{0, 0}},
        {"sum over a range of unknown size", sum(iterator("i", range("R", -1)), name("x")), open},
        {"sum(i in 1..3) i: the loop variable hides the data i",
         sum(iterator("i", range("R", 3, 1)), name("i")), Interval{3, 9}},
        {"a range that reads an outer loop variable runs over values not followed",
         sum(iterator("i", range("R", 3, 1)),
             sum(iterator("j", node("range", {{"start", num(1)}, {"end", name("i")}})), name("x"))),
         open},
        {"minl(x, y): the least of each side", call("minl", {name("x"), name("y")}),
         Interval{0, 2}},
        {"maxl(x, y, 3): the greatest of each side", call("maxl", {name("x"), name("y"), num(3)}),
         Interval{3, 5}},
        {"maxl(z, 1) keeps the open side", call("maxl", {name("z"), num(1)}), Interval{1, kInf}},
        {"sqrt(x)", sqrt_of(name("x")), Interval{0, std::sqrt(5.0)}},
        {"sqrt(y - 2): no negative argument", sqrt_of(bin("-", name("y"), num(2))), Interval{0, 0}},
        {"sqrt(z)", sqrt_of(name("z")), Interval{0, kInf}},
        {"sqrt with two arguments is no call of the table",
         node("funcall", {{"name", Value("sqrt")}, {"args", make_list({num(1), num(2)})}}),
         std::nullopt},
        {"minl of a form the walk does not read", call("minl", {name("x"), node("call", {})}),
         std::nullopt},
        {"a form the walk does not read", node("call", {{"name", Value("abs")}}), std::nullopt},
        {"a sum of an unread form", sum(iterator("i", range("R", 3)), node("call", {})),
         std::nullopt},
    };
    // Each case gets its own leaves and a depth of 0, so nothing a walk leaves behind reaches the
    // next one.
    for (const IntervalCase &c : cases) {
        Leaves leaves;
        int depth = 0;
        const std::optional<Interval> got = model::expression_interval(c.expr, leaves, depth);
        // Presence is compared first, which is what makes reading c.want safe once `got` holds a
        // value. The sides are compared exactly: infinities equal themselves, while a NaN side
        // would fail the case.
        const bool ok = got.has_value() == c.want.has_value() &&
                        (!got || (got->lo == c.want->lo && got->hi == c.want->hi));
        check(ok, std::string("interval of ") + c.what + ": got " +
                      (got ? text(*got) : std::string("nothing")) + ", want " +
                      (c.want ? text(*c.want) : std::string("nothing")));
    }
}

// ---- the unconditional rows ----

// Scalar variables x, w (float+) and n (int+); y is indexed over the range I (3 values);
// J runs over part of I, K over nothing, L over two values; p is data.
class Columns final : public model::RowColumns {
  public:
    // The argument is the bare name and not a name node, so it is read with as_str() where
    // Leaves::variable has to fetch "value" first. The flag in the answer marks an integral
    // column. Both y and p get nullopt: y is known only through dimensions(), and p is no column
    // at all.
    std::optional<model::DeclaredType> scalar_variable(const Value &n) override {
        const std::string v = n.as_str();
        if (v == "x" || v == "w")
            return model::DeclaredType{{0, kInf}, false};
        if (v == "n")
            return model::DeclaredType{{0, kInf}, true};
        return std::nullopt;
    }
    // y has one dimension, named by its range. A name without an entry here, the scalars among
    // them, is answered with nullopt.
    std::optional<std::vector<Value>> dimensions(const Value &n) override {
        if (n.as_str() == "y")
            return std::vector<Value>{Value("I")};
        return std::nullopt;
    }
    // Compares names only. J and L fail to cover the dimension "I" because they are called
    // something else; their sizes play no part.
    bool covers(const Value &rng, const Value &dim) override { return rng.get("name") == dim; }
    // A size of 0 is a real answer and has to stay apart from nullopt: it tells the walk that a
    // loop states no row, while nullopt leaves that undecided.
    std::optional<std::int64_t> range_size(const Value &rng) override {
        const std::int64_t size = rng.get("size").as_int();
        return size < 0 ? std::nullopt : std::optional(size);
    }
    // Keeps each call in the order it came, without merging. A bound reported twice, or for the
    // wrong name or side, therefore makes the list differ from the expected one.
    void bound(const Value &n, RowSide side, double c) override {
        bounds.emplace_back(n.as_str(), side, c);
    }
    std::vector<std::tuple<std::string, RowSide, double>> bounds;
};

struct ColumnRowCase {
    const char *what;
    Value row;
    std::vector<std::tuple<std::string, RowSide, double>> want;
};

void column_row_cases() {
    const Value I = range("I", 3), J = range("J", 2), K = range("K", 0), L = range("L", 2);
    const ColumnRowCase cases[] = {
        {"x <= 5", cmp("<=", name("x"), num(5)), {{"x", RowSide::Upper, 5}}},
        {"5 >= x mirrors", cmp(">=", num(5), name("x")), {{"x", RowSide::Upper, 5}}},
        {"2 == x", cmp("==", num(2), name("x")), {{"x", RowSide::Both, 2}}},
        {"x != 5 bounds nothing", cmp("!=", name("x"), num(5)), {}},
        {"forall(i in I) y[i] <= 3",
         forall({iterator("i", I)}, cmp("<=", at("y", "i"), num(3))),
         {{"y", RowSide::Upper, 3}}},
        {"forall(i in I: i > 1) y[i] <= 3: a filter keeps some elements",
         forall({iterator("i", I)}, cmp("<=", at("y", "i"), num(3)), true),
         {}},
        {"forall(i in J) y[i] <= 3: J leaves part of y's domain",
         forall({iterator("i", J)}, cmp("<=", at("y", "i"), num(3))),
         {}},
        {"forall(i in I, k in L) y[i] <= 3: a loop that runs",
         forall({iterator("i", I), iterator("k", L)}, cmp("<=", at("y", "i"), num(3))),
         {{"y", RowSide::Upper, 3}}},
        {"forall(i in I, k in K) y[i] <= 3: a loop over nothing states no row",
         forall({iterator("i", I), iterator("k", K)}, cmp("<=", at("y", "i"), num(3))),
         {}},
        {"forall(k in K) x <= 3: no row at all",
         forall({iterator("k", K)}, cmp("<=", name("x"), num(3))),
         {}},
        {"forall(i in I) forall(j in J: ...) y[i] <= 3: an inner filter",
         forall({iterator("i", I)},
                forall({iterator("j", J)}, cmp("<=", at("y", "i"), num(3)), true)),
         {}},
        {"forall(i in I) y[j] <= 3: an index that no loop binds",
         forall({iterator("i", I)}, cmp("<=", at("y", "j"), num(3))),
         {}},
    };
    for (const ColumnRowCase &c : cases) {
        Columns columns;
        int depth = 0;
        model::RowWalk walk(columns, depth);
        // walk() takes a list of rows, so the single row of a case is wrapped in one.
        walk.walk(make_list({c.row}));
        // The comparison covers names, sides, constants and order, although the message shows just
        // the number of bounds.
        check(columns.bounds == c.want, std::string("column rows of ") + c.what + ": got " +
                                            std::to_string(columns.bounds.size()) + " bound(s)");
    }
}

// Unlike ColumnRowCase, which looks at rows with one name, these cases take several scalar rows
// together and look at what they imply for each column.
struct ImpliedCase {
    const char *what;
    std::vector<Value> rows;
    // per variable: a bound no point of the rows passes, and how far above it the walk may
    // answer (the give of a sum); nothing where the rows imply nothing
    std::map<std::string, std::pair<double, double>> upper;
};

void implied_cases() {
    // With w >= 0, x + 2 * w <= 10 leaves x at most 10; with x >= 0 it leaves w at most 10 / 2 =
    // 5. Subtracting -w adds w, so the second case is x + w <= 4. For the integral n, 7 / 2 = 3.5
    // rounds down to 3, and the give of 0 demands exactly that. The contradicting rows x >= 5 and
    // x <= 3 have no feasible point, and the expected answer is no bound instead of a crossed one.
    const ImpliedCase cases[] = {
        {"x + 2 * w <= 10 bounds both",
         {cmp("<=", bin("+", name("x"), bin("*", num(2), name("w"))), num(10))},
         {{"x", {10, 1e-6}}, {"w", {5, 1e-6}}}},
        {"(x) - -w <= 4 through brackets and negation",
         {cmp("<=",
              bin("-", node("parenthesized_expression", {{"expression", name("x")}}),
                  node("uminus", {{"value", name("w")}})),
              num(4))},
         {{"x", {4, 1e-6}}, {"w", {4, 1e-6}}}},
        {"2 * n <= 7 rounds an integral column inward",
         {cmp("<=", bin("*", num(2), name("n")), num(7))},
         {{"n", {3, 0}}}},
        {"x * w <= 10 is no row of the walk",
         {cmp("<=", bin("*", name("x"), name("w")), num(10))},
         {}},
        {"x + p <= 10: p is no column", {cmp("<=", bin("+", name("x"), name("p")), num(10))}, {}},
        {"rows that contradict each other imply nothing",
         {cmp(">=", name("x"), num(5)), cmp("<=", name("x"), num(3))},
         {}},
        {"a row under a forall is not read as a row over scalars",
         {forall({iterator("i", range("I", 3))},
                 cmp("<=", bin("+", name("x"), name("w")), num(10)))},
         {}},
    };
    for (const ImpliedCase &c : cases) {
        Columns columns;
        int depth = 0;
        model::RowWalk walk(columns, depth);
        // The rows are walked first, because implied() answers from the rows that the walk has
        // collected.
        walk.walk(Value::list(c.rows));
        // Only names with an upper side are kept; a lower side that the rows imply is not looked
        // at here.
        std::map<std::string, Interval> got;
        for (const auto &[n, b] : walk.implied())
            if (b.has_hi())
                got[n] = b;
        // Equal sizes together with the lookups below mean that a missing name fails the case and
        // so does a surplus one.
        bool ok = got.size() == c.upper.size();
        for (const auto &[n, want] : c.upper) {
            const auto it = got.find(n);
            // The two limits differ on purpose. Below want.first nothing is forgiven, since a
            // smaller bound would leave out a feasible point. Above it the give grows with the
            // bound: for 10 and 1e-6 the answer may reach 10 + 1e-5, and for values under 1 the
            // give is taken as it stands.
            ok = ok && it != got.end() && it->second.hi >= want.first &&
                 it->second.hi <= want.first + want.second * std::max(1.0, want.first);
        }
        std::string shown;
        for (const auto &[n, b] : got)
            shown += " " + n + text(b);
        check(ok, std::string("rows ") + c.what + ": got" + shown);
    }
}

// ---- rows read in each combination of their loops ----

struct AddRowCase {
    const char *what;
    double constant;
    RowSide side;
    std::size_t rows;
    // Sides expected of the stored row; they are not looked at when `rows` is 0.
    double lo, hi;
};

void add_row_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A row reads terms + constant against 0, so the constant changes sign as it crosses over: x -
    // 5 <= 0 is kept as x in (-inf, 5], and x + 2 == 0 as x in [-2, -2].
    const AddRowCase cases[] = {
        {"x - 5 <= 0", -5, RowSide::Upper, 1, -kInf, 5},
        {"x - 5 >= 0", -5, RowSide::Lower, 1, 5, kInf},
        {"x + 2 == 0", 2, RowSide::Both, 1, -2, -2},
        {"a NaN constant states nothing", nan, RowSide::Upper, 0, 0, 0},
    };
    for (const AddRowCase &c : cases) {
        model::RowSet rows;
        model::add_row(rows, {{0, 1.0}}, c.constant, c.side);
        // The count is tested before lo[0] and hi[0] are read, and an expected count of 0 stops
        // there, as the set then has no first row.
        const bool ok =
            rows.size() == c.rows && (c.rows == 0 || (rows.lo[0] == c.lo && rows.hi[0] == c.hi));
        check(ok, std::string("add_row ") + c.what);
    }
    model::RowSet rows;
    // Without terms the row is just -5 <= 0, which has no column to bound, so the set must stay
    // empty.
    model::add_row(rows, {}, -5, RowSide::Upper);
    check(rows.size() == 0, "add_row: a row without terms bounds no column");
}

// ---- the tables a name's bounds are kept in ----

// The entries of "x" in the lower and upper tables before and after one step: cover the row
// `x op c` (the loosest over the rows a name stands for) or narrow to what the rows imply.
struct EntryCase {
    const char *what;
    // nullopt means that the key is missing from the table. Value() is a key that is present and
    // holds None, which cover_entries must treat like a missing one.
    std::optional<Value> lo, hi;
    // Chooses the step: when true, `side` and `c` are used and `moved` is ignored; when false, it
    // is the other way round.
    bool cover;
    RowSide side;
    double c;
    Interval moved;
    std::optional<Value> want_lo, want_hi;
};

void entry_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::optional<Value> none;
    const Interval open;
    // Covering loosens: a lower entry of 2 met by x >= 1 falls to 1, while an upper entry of 2 met
    // by x <= 1 stays. Narrowing tightens: [1, 9] with implied [2, 8] becomes [2, 8], but [3, 5]
    // is already inside and stays. A text entry is treated differently by the two steps: covering
    // leaves "a" where it is, narrowing replaces it with the implied side.
    const EntryCase cases[] = {
        {"a first x == 3 sets both", none, none, true, RowSide::Both, 3, open, Value(3.0),
         Value(3.0)},
        {"x >= 1 widens a lower 2", Value(2.0), none, true, RowSide::Lower, 1, open, Value(1.0),
         none},
        {"x <= 1 keeps an upper 2", none, Value(2.0), true, RowSide::Upper, 1, open, none,
         Value(2.0)},
        {"None counts as no entry yet", Value(), none, true, RowSide::Lower, 4, open, Value(4.0),
         none},
        {"an entry that is no number is left alone", Value("a"), none, true, RowSide::Lower, 4,
         open, Value("a"), none},
        {"x == NaN states nothing", Value(2.0), none, true, RowSide::Both, nan, open, Value(2.0),
         none},
        {"implied sides narrow",
         Value(1.0),
         Value(9.0),
         false,
         RowSide::Both,
         0,
         {2, 8},
         Value(2.0),
         Value(8.0)},
        {"implied sides never widen",
         Value(3.0),
         Value(5.0),
         false,
         RowSide::Both,
         0,
         {2, 8},
         Value(3.0),
         Value(5.0)},
        {"an open implied side leaves the entry",
         none,
         Value(5.0),
         false,
         RowSide::Both,
         0,
         {2, kInf},
         Value(2.0),
         Value(5.0)},
        {"a NaN or text entry gives way to an implied side",
         Value(nan),
         Value("a"),
         false,
         RowSide::Both,
         0,
         {2, 8},
         Value(2.0),
         Value(8.0)},
    };
    auto shown = [](const std::optional<Value> &v) { return v ? repr(*v) : std::string("absent"); };
    for (const EntryCase &c : cases) {
        // A key is set only where the case has an entry, so that "absent" reaches the step as a
        // key that is really missing.
        Value lbs = Value::dict(), ubs = Value::dict();
        if (c.lo)
            lbs.as_dict().set(Value("x"), *c.lo);
        if (c.hi)
            ubs.as_dict().set(Value("x"), *c.hi);
        if (c.cover)
            model::cover_entries(lbs.as_dict(), ubs.as_dict(), Value("x"), c.side, c.c);
        else
            model::narrow_entries(lbs.as_dict(), ubs.as_dict(), Value("x"), c.moved);
        // A missing key comes back from find() as a null pointer and is turned into nullopt here;
        // a stored None stays a value, so the two print differently.
        auto entry = [](const Value &table) {
            const Value *v = table.as_dict().find(Value("x"));
            return v ? std::optional<Value>(*v) : std::nullopt;
        };
        const std::string got = shown(entry(lbs)) + ", " + shown(entry(ubs));
        const std::string want = shown(c.want_lo) + ", " + shown(c.want_hi);
        check(got == want,
              std::string("bound entries: ") + c.what + ": got (" + got + "), want (" + want + ")");
    }
}

// Records what the walk hands over, and runs each forall's rows once with its own name as
// the environment.
class Recorder final : public model::LoopRows {
  public:
    // The walk does not go into a forall's body by itself; this callback has to do it. Calling
    // run_rows with *this brings a nested forall back here, so the records come out depth first.
    // The iterators are not read, and the environment is passed on unchanged.
    void forall(const Value &, const std::vector<Value> &body, const Value &env) override {
        seen.push_back("forall(" + std::to_string(body.size()) + ")");
        for (const Value &c : body)
            model::run_rows(c, env, *this, depth);
    }
    void row(const Value &c, const Value &) override {
        seen.push_back("row " + c.get("op").as_str());
    }
    void other(const Value &) override { seen.push_back("other"); }
    std::vector<std::string> seen;
    // A member, so that the nested run_rows calls made from forall() work on the same counter as
    // the outermost one.
    int depth = 0;
};

void run_rows_cases() {
    // This body sits under "constraints" as a list, the other form beside the single "constraint"
    // that forall() builds. Its second entry is a forall of its own, to test the way down.
    Value list_body = node(
        "forall_constraint",
        {{"iterators", Value::list()},
         {"constraints",
          make_list({cmp("<=", name("x"), num(1)), forall({}, cmp(">=", name("x"), num(0)))})}});
    Recorder r;
    // The three nodes take the three callbacks. The plain row gives "row ==". The forall gives
    // "forall(2)", then its first row "row <=", then the inner "forall(1)" with "row >=". The
    // objective is neither a row nor a forall and ends up as "other".
    for (const Value &n : {cmp("==", name("x"), num(1)), list_body, node("objective", {})})
        model::run_rows(n, Value::dict(), r, r.depth);
    const std::vector<std::string> want = {
        "row ==", "forall(2)", "row <=", "forall(1)", "row >=", "other"};
    std::string got;
    for (const std::string &s : r.seen)
        got += s + "; ";
    check(r.seen == want, "run_rows visits rows, foralls and their bodies in order: " + got);
}

} // namespace

// Each group builds its own leaves, columns and tables, so the groups do not depend on the order
// of these calls.
void bound_walk_tests() {
    interval_cases();
    column_row_cases();
    implied_cases();
    add_row_cases();
    entry_cases();
    run_rows_cases();
}

} // namespace pemrix::native_test
