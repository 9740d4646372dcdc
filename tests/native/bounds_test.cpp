// The interval rules and the propagation of bounds, held to what bounds.hpp promises: an
// interval holds every value its operands allow (a side that floating point cannot tell
// opens), and a bound read from the rows holds at every feasible point.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "_shared/text.hpp"
#include "check.hpp"
#include "model/bounds.hpp"

namespace pemrix::native_test {

namespace {

using model::Interval;

// kInf marks an open side. The rules also get it as an operand or a row's constant, where it does
// not mean the same: point(kInf) is expected to say nothing.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string text(double v) { return repr_float(v); }
std::string text(const Interval &a) { return "[" + text(a.lo) + ", " + text(a.hi) + "]"; }

// Plain == fails for two NaNs, so they are matched apart. It does take 0.0 and -0.0 as equal, so a
// case does not depend on the sign of a zero result.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool same(const Interval &a, const Interval &b) { return same(a.lo, b.lo) && same(a.hi, b.hi); }

// ---- each rule at its edges: ±inf, NaN, 0 * inf, overflow ----

struct RuleCase {
    const char *what;
    // `got` is filled in as the table is built, so all the rules have already run before the first
    // check reports anything.
    Interval got, want;
};

void rule_cases() {
    // The answer expected wherever a rule cannot tell anything: it holds every value, so it cannot
    // be wrong, only useless.
    const Interval open{};
    // [-1, 2] * [-3, 4] has the corner products 3, -4, -6 and 8, hence [-6, 8]. 1e308 + 1e308
    // overflows to inf, and a lower side of inf would shut out every finite number, so that side
    // opens to -inf. Scaling [1, 1e300] by 1e10 keeps the lower side 1e10 and overflows only the
    // upper one. Rounding inward takes 0.5 up to 1 and 2.5 down to 2, while 2.9999999999 is close
    // enough to 3 to count as 3.
    const RuleCase cases[] = {
        {"point(2)", Interval::point(2.0), {2.0, 2.0}},
        {"point(inf) says nothing", Interval::point(kInf), open},
        {"point(-inf) says nothing", Interval::point(-kInf), open},
        {"point(NaN) says nothing", Interval::point(kNaN), open},
        {"sides(1, 3)", Interval::sides(1.0, 3.0), {1.0, 3.0}},
        {"sides(none, 3)", Interval::sides(std::nullopt, 3.0), {-kInf, 3.0}},
        {"sides(NaN, NaN) opens both", Interval::sides(kNaN, kNaN), open},
        {"sides(inf, 3): a lower side of inf opens", Interval::sides(kInf, 3.0), {-kInf, 3.0}},
        {"sides(1, -inf): an upper side of -inf opens", Interval::sides(1.0, -kInf), {1.0, kInf}},
        {"[1, 2] + [3, 4]", Interval{1, 2} + Interval{3, 4}, {4, 6}},
        {"[1, 2] + [3, inf)", Interval{1, 2} + Interval{3, kInf}, {4, kInf}},
        {"overflow of a sum opens the side", Interval{1e308, 1e308} + Interval{1e308, 1e308}, open},
        {"overflow below opens the lower side",
         Interval{-1e308, 0} + Interval{-1e308, 0},
         {-kInf, 0}},
        {"-[1, 2]", -Interval{1, 2}, {-2, -1}},
        {"-(-inf, 2]", -Interval{-kInf, 2}, {-2, kInf}},
        {"[1, 2] - [3, 5]", Interval{1, 2} - Interval{3, 5}, {-4, -1}},
        {"(-inf, 2] - [0, inf)", Interval{-kInf, 2} - Interval{0, kInf}, {-kInf, 2}},
        {"scale([1, 3], -2)", model::scale({1, 3}, -2), {-6, -2}},
        {"scale((-inf, 3], 2)", model::scale({-kInf, 3}, 2), {-kInf, 6}},
        {"scale((-inf, 3], -2)", model::scale({-kInf, 3}, -2), {-6, kInf}},
        {"0 * an open interval is 0", model::scale(open, 0.0), {0, 0}},
        {"-0.0 * an open interval is 0", model::scale(open, -0.0), {0, 0}},
        {"a weight of NaN says nothing", model::scale({1, 2}, kNaN), open},
        {"inf * [0, 0] (0 * inf) says nothing", model::scale({0, 0}, kInf), open},
        {"inf * [1, 2] overflows both sides", model::scale({1, 2}, kInf), open},
        {"overflow of a scaled side opens it", model::scale({1, 1e300}, 1e10), {1e10, kInf}},
        {"[2, 2] * [1, 3]", model::product({2, 2}, {1, 3}), {2, 6}},
        {"[0, 0] * open is 0", model::product({0, 0}, open), {0, 0}},
        {"open * [0, 0] is 0", model::product(open, {0, 0}), {0, 0}},
        {"[-1, 2] * [-3, 4]", model::product({-1, 2}, {-3, 4}), {-6, 8}},
        {"[0, 1] * [0, inf) says nothing", model::product({0, 1}, {0, kInf}), open},
        {"overflow of a product opens it", model::product({1e200, 1e201}, {-1e200, 1e201}), open},
        {"[2, 4] / 2", model::quotient({2, 4}, 2), {1, 2}},
        {"[2, 4] / -2", model::quotient({2, 4}, -2), {-2, -1}},
        {"/ 0 says nothing", model::quotient({2, 4}, 0.0), open},
        {"/ -0.0 says nothing", model::quotient({2, 4}, -0.0), open},
        {"/ NaN says nothing", model::quotient({2, 4}, kNaN), open},
        {"[1, 2] / inf", model::quotient({1, 2}, kInf), {0, 0}},
        {"3 / 17 is the quotient the script computes",
         model::quotient({3, 3}, 17),
         {3.0 / 17.0, 3.0 / 17.0}},
        {"a tiny divisor overflows to an open side",
         model::quotient({1, 2}, 1e-310),
         {-kInf, kInf}},
        {"hull([1, 2], [5, inf))", model::hull({1, 2}, {5, kInf}), {1, kInf}},
        {"meet([1, 5], (-inf, 3])", model::meet({1, 5}, {-kInf, 3}), {1, 3}},
        {"integral_inward([0.5, 2.5])", model::integral_inward({0.5, 2.5}), {1, 2}},
        {"integral_inward forgives 2.9999999999",
         model::integral_inward({0, 2.9999999999}),
         {0, 3}},
        {"integral_inward keeps open sides", model::integral_inward(open), open},
        {"integral_inward([-2.5, -0.5])", model::integral_inward({-2.5, -0.5}), {-2, -1}},
    };
    for (const RuleCase &c : cases)
        check(same(c.got, c.want), std::string("interval ") + c.what + ": got " + text(c.got) +
                                       ", want " + text(c.want));
}

// ---- single-column rows ----

struct RowCase {
    const char *what;
    Interval column;
    model::RowSide side;
    double c;
    // May be crossed, with the lower side above the upper one: narrow_by_row is expected to pass a
    // contradiction on and not to repair it.
    Interval want;
    std::pair<bool, bool> states; // a lower and an upper bound
};

void row_cases() {
    using model::RowSide;
    const Interval plus{0, kInf};
    // The pair tells which sides the row states, not which ones moved: x <= 5 over [0, 3] changes
    // nothing and still answers {false, true}. A constant of inf counts only as an upper side, so
    // x == inf states the upper one alone and leaves the column as it was. With NaN neither side
    // is stated. Over [2, 3] the row x <= 1 takes the upper side to 1 and leaves [2, 1].
    const RowCase narrow[] = {
        {"x <= 3 over x >= 0", plus, RowSide::Upper, 3, {0, 3}, {false, true}},
        {"x >= 2 over x >= 0", plus, RowSide::Lower, 2, {2, kInf}, {true, false}},
        {"x == 2 over x >= 0", plus, RowSide::Both, 2, {2, 2}, {true, true}},
        {"x <= 5 over [0, 3] never widens", {0, 3}, RowSide::Upper, 5, {0, 3}, {false, true}},
        {"x >= -1 over [0, 3] never widens", {0, 3}, RowSide::Lower, -1, {0, 3}, {true, false}},
        {"x <= NaN says nothing", plus, RowSide::Upper, kNaN, plus, {false, false}},
        {"x == NaN says nothing", plus, RowSide::Both, kNaN, plus, {false, false}},
        {"x >= inf is left to the row", plus, RowSide::Lower, kInf, plus, {false, false}},
        {"x <= -inf is left to the row", plus, RowSide::Upper, -kInf, plus, {false, false}},
        {"x == inf states only its upper side", plus, RowSide::Both, kInf, plus, {false, true}},
        {"x <= 1 over [2, 3] crosses", {2, 3}, RowSide::Upper, 1, {2, 1}, {false, true}},
    };
    for (const RowCase &c : narrow) {
        // narrow_by_row changes the interval it is given, so each case works on a copy of its
        // column.
        Interval got = c.column;
        const std::pair<bool, bool> states = model::narrow_by_row(got, c.side, c.c);
        check(same(got, c.want) && states == c.states,
              std::string("narrow_by_row ") + c.what + ": got " + text(got) + " stating (" +
                  std::to_string(states.first) + ", " + std::to_string(states.second) + "), want " +
                  text(c.want) + " stating (" + std::to_string(c.states.first) + ", " +
                  std::to_string(c.states.second) + ")");
    }

    // Under a name that stands for several rows, the kept bound covers each row's constant.
    struct CoverCase {
        const char *what;
        // nullopt means that no row has stated this side so far, which is not the same as a bound
        // that is open.
        std::optional<double> lo, hi;
        RowSide side;
        double c;
        std::optional<double> want_lo, want_hi;
    };
    // The direction is the opposite of narrow_by_row: a kept bound only ever loosens, because it
    // has to hold for each of the rows. x == 4 after [2, 3] gives min(2, 4) = 2 and max(3, 4) = 4;
    // x == 0 gives [0, 3]. The first row to state a side sets it, and a NaN constant leaves both
    // sides as they were, be they set or not.
    const CoverCase cover[] = {
        {"a first x <= 3", std::nullopt, std::nullopt, RowSide::Upper, 3, std::nullopt, 3},
        {"x <= 5 after x <= 3 widens", std::nullopt, 3, RowSide::Upper, 5, std::nullopt, 5},
        {"x <= 1 after x <= 3 keeps 3", std::nullopt, 3, RowSide::Upper, 1, std::nullopt, 3},
        {"x >= 1 after x >= 2 widens", 2, std::nullopt, RowSide::Lower, 1, 1, std::nullopt},
        {"x == 4 after [2, 3]", 2, 3, RowSide::Both, 4, 2, 4},
        {"x == 0 after [2, 3]", 2, 3, RowSide::Both, 0, 0, 3},
        {"a first x == NaN opens nothing", std::nullopt, std::nullopt, RowSide::Both, kNaN,
         std::nullopt, std::nullopt},
        {"x >= NaN after x >= 2 keeps 2", 2, std::nullopt, RowSide::Lower, kNaN, 2, std::nullopt},
    };
    for (const CoverCase &c : cover) {
        // cover_row updates the two sides in place, so it gets copies and the case keeps its
        // starting values.
        std::optional<double> lo = c.lo, hi = c.hi;
        model::cover_row(lo, hi, c.side, c.c);
        auto side = [](std::optional<double> v) { return v ? text(*v) : std::string("none"); };
        // Comparing optionals also compares presence: a side that should still be unset fails if
        // any number was put there.
        check(lo == c.want_lo && hi == c.want_hi,
              std::string("cover_row ") + c.what + ": got (" + side(lo) + ", " + side(hi) +
                  "), want (" + side(c.want_lo) + ", " + side(c.want_hi) + ")");
    }
}

// ---- every value the operands allow lies inside ----
//
// Over a grid of intervals, each operation is applied to the sides of its operands in
// floating point, as a script computes it, and the answer must hold each result: a finite
// one between its sides, an overflow on an open side.

// Values for the operands: the largest numbers, integers whose quotients round, fractions
// with no exact binary form, both zeros. Pairs of operands use the shorter list.
const std::vector<double> kGrid = {-1e308, -1e16, -17, -3, -1, -0.5, -0.0, 0.0,  0.1,
                                   0.2,    1,     3,   7,  17, 49,   1e16, 1e308};
// Pairs multiply quickly. These 10 values make 55 intervals with two finite sides, 20 with one
// open side and the open one, 76 in all, so each operation meets 76 * 76 = 5776 pairs before any
// sample is drawn.
const std::vector<double> kPairGrid = {-1e308, -17, -3, -0.0, 0.1, 0.2, 3, 17, 1e16, 1e308};

// Every interval between two values of `grid`, each value with an open side, and the open
// interval.
std::vector<Interval> grid_intervals(const std::vector<double> &grid) {
    std::vector<Interval> out;
    // lo <= hi lets in the points [v, v]. Since -0.0 equals 0.0, a grid with both zeros also gives
    // the two intervals that mix them.
    for (double lo : grid)
        for (double hi : grid)
            if (lo <= hi)
                out.push_back({lo, hi});
    for (double v : grid) {
        out.push_back({-kInf, v});
        out.push_back({v, kInf});
    }
    out.push_back({});
    return out;
}

// The finite values of `a` to try: the grid's values inside it, its sides among them.
std::vector<double> samples(const Interval &a, const std::vector<double> &grid) {
    std::vector<double> out;
    // Only grid values are tried, so the infinity of an open side is not used as an operand. The
    // finite sides are found as well, as long as the interval was built from this same grid.
    for (double v : grid)
        if (a.lo <= v && v <= a.hi)
            out.push_back(v);
    return out;
}

// Says whether an answer allows a computed result. An overflow to inf needs an open upper side,
// since a large finite one would exclude it, and likewise -inf needs an open lower one. A NaN
// tells nothing about the true value, so only the fully open interval will do. For finite results
// plain comparison works with open sides too.
bool holds(const Interval &a, double v) {
    if (std::isnan(v))
        return a.lo == -kInf && a.hi == kInf;
    if (v == kInf)
        return a.hi == kInf;
    if (v == -kInf)
        return a.lo == -kInf;
    return a.lo <= v && v <= a.hi;
}

void containment_cases() {
    const std::vector<Interval> pairs = grid_intervals(kPairGrid);
    using Binary =
        std::pair<const char *, std::function<Interval(const Interval &, const Interval &)>>;
    using Apply = std::function<double(double, double)>;
    // Each interval operation stands beside the same operation on two numbers. Hull has no
    // arithmetic of its own: its function hands back x, so what is tested is that the values of
    // the first operand lie inside.
    const std::vector<std::pair<Binary, Apply>> binary = {
        {{"+", [](const Interval &a, const Interval &b) { return a + b; }},
         [](double x, double y) { return x + y; }},
        {{"-", [](const Interval &a, const Interval &b) { return a - b; }},
         [](double x, double y) { return x - y; }},
        {{"*", model::product}, [](double x, double y) { return x * y; }},
        {{"hull", model::hull}, [](double x, double) { return x; }},
    };
    // Runs over ordered pairs, so an interval is met both as the first and as the second operand,
    // which matters for subtraction.
    for (const auto &[op, apply] : binary)
        for (const Interval &a : pairs)
            for (const Interval &b : pairs) {
                // Depends only on the pair, so it is computed once, outside the loops over
                // samples.
                const Interval got = op.second(a, b);
                for (double x : samples(a, kPairGrid))
                    for (double y : samples(b, kPairGrid)) {
                        // Worked out in plain double arithmetic with its rounding. 1e308 + 1e308
                        // becomes inf here, and the interval must then be open above. The long
                        // message is put together only on a miss, as this line runs a great many
                        // times.
                        const double v = apply(x, y);
                        if (!holds(got, v))
                            fail(std::string("interval ") + text(a) + " " + op.first + " " +
                                 text(b) + " = " + text(got) + " leaves out " + text(x) + " " +
                                 op.first + " " + text(y) + " = " + text(v));
                    }
            }
    // Scale and quotient take a number as their second operand, so the longer grid is affordable:
    // its 17 values make 189 intervals, each met with 17 factors.
    for (const Interval &a : grid_intervals(kGrid))
        for (double k : kGrid) {
            const Interval scaled = model::scale(a, k);
            const Interval divided = model::quotient(a, k);
            for (double x : samples(a, kGrid)) {
                if (!holds(scaled, x * k))
                    fail("scale(" + text(a) + ", " + text(k) + ") = " + text(scaled) +
                         " leaves out " + text(x * k));
                // Both zeros of the grid are skipped as divisors, because x / 0 is inf or NaN and
                // no quotient to hold; rule_cases pins down the answer for them. Scaling by zero
                // is an ordinary product and is tested above.
                if (k != 0.0 && !holds(divided, x / k))
                    fail("quotient(" + text(a) + ", " + text(k) + ") = " + text(divided) +
                         " leaves out " + text(x) + " / " + text(k) + " = " + text(x / k));
            }
        }
}

// ---- propagation ----

struct Row {
    // The row reads lo <= sum of weight * column <= hi. Each term is a column's index followed by
    // its weight, and the index is the position in the `columns` of the case.
    std::vector<std::pair<std::int64_t, double>> terms;
    double lo, hi;
};

struct PropagationCase {
    const char *what;
    std::vector<Row> rows;
    std::vector<Interval> columns; // each column's own bounds
    // One flag per column, in the same order; 1 marks a column that takes whole numbers only,
    // whose bounds may be rounded inward.
    std::vector<char> integral;
    bool consistent; // what propagate_bounds answers
    // points that meet every row and column: each must stay inside the propagated box
    std::vector<std::vector<double>> feasible;
    // how far each column may be left, at most: the propagated box lies inside these
    std::vector<Interval> within;
};

// Tests each answer from two sides. The listed points show that propagation cuts nothing off, and
// `within` shows that it tightens as far as it should. Where `within` repeats the column's own
// bounds, the case is about keeping feasible points, and hardly tightening at all is accepted.
void propagation_cases() {
    const Interval open{};
    const Interval plus{0, kInf};
    // Neighbouring doubles are 2 apart at this size, so 1e16 - 1 rounds back to 1e16. That makes
    // the lost -1 in the cancelling cases below happen.
    const double big = 1e16;
    // With y <= 1, x + y >= 2 gives x >= 2 - 1 = 1. In the chain, z <= 4 stands in the last row,
    // so it has to travel back through y to reach x. The slow cycle says x <= y / 2 and y <= 1 + x
    // / 2; its bounds shrink towards x = 2/3, y = 4/3 without an end to the steps, hence that
    // point among the feasible ones. The gives of 1e-8 and 1e-7 leave room for a bound that is
    // loosened a little against rounding.
    const std::vector<PropagationCase> cases = {
        {"x + y <= 5 bounds both columns",
         {{{{0, 1}, {1, 1}}, -kInf, 5}},
         {plus, plus},
         {0, 0},
         true,
         {{5, 0}, {0, 5}, {2.5, 2.5}},
         {{0, 5 + 1e-8}, {0, 5 + 1e-8}}},
        {"2x <= 7 alone: x <= 3.5", {{{{0, 2}}, -kInf, 7}}, {plus}, {0}, true, {{3.5}}, {{0, 3.5}}},
        {"2x <= 7 over an integral x: x <= 3",
         {{{{0, 2}}, -kInf, 7}},
         {plus},
         {1},
         true,
         {{3}},
         {{0, 3}}},
        {"3x <= 8.9999999999 over an integral x keeps 3 within the tolerance",
         {{{{0, 3}}, -kInf, 8.9999999999}},
         {plus},
         {1},
         true,
         {{3}},
         {{0, 3}}},
        {"x + y >= 2 with y <= 1 gives x >= 1",
         {{{{0, 1}, {1, 1}}, 2, kInf}},
         {open, {-kInf, 1}},
         {0, 0},
         true,
         {{1, 1}, {1e300, -5}},
         {{1 - 1e-8, kInf}, {-kInf, 1}}},
        {"an open column leaves the others open",
         {{{{0, 1}, {1, 1}}, -kInf, 5}},
         {plus, open},
         {0, 0},
         true,
         {{100, -95}, {1e300, -1e300}},
         {plus, {-kInf, 5 + 1e-8}}},
        {"a weight of 0 bounds nothing of its column, an open one too (0 * inf)",
         {{{{0, 0.0}, {1, 1}}, -kInf, 3}},
         {open, plus},
         {0, 0},
         true,
         {{1e300, 3}, {-1e300, 0}},
         {open, {0, 3 + 1e-8}}},
        {"a weight of NaN says nothing",
         {{{{0, kNaN}, {1, 1}}, -kInf, 3}},
         {plus, plus},
         {0, 0},
         true,
         {{1e300, 1e300}},
         {plus, plus}},
        {"a weight of inf says nothing",
         {{{{0, kInf}, {1, 1}}, -kInf, 3}},
         {plus, plus},
         {0, 0},
         true,
         {{0, 1e300}},
         {plus, plus}},
        {"a side of NaN says nothing",
         {{{{0, 1}, {1, 1}}, kNaN, kNaN}},
         {plus, plus},
         {0, 0},
         true,
         {{1e300, 1e300}},
         {plus, plus}},
        {"rows that cross their columns' bounds",
         {{{{0, 1}}, 3, kInf}},
         {{0, 1}},
         {0},
         false,
         {},
         {}},
        {"a chain x <= y <= z <= 4 reaches x over passes",
         {{{{0, 1}, {1, -1}}, -kInf, 0}, {{{1, 1}, {2, -1}}, -kInf, 0}, {{{2, 1}}, -kInf, 4}},
         {plus, plus, plus},
         {0, 0, 0},
         true,
         {{4, 4, 4}, {0, 0, 0}},
         {{0, 4 + 1e-7}, {0, 4 + 1e-7}, {0, 4}}},
        {"a slow cycle stops after its passes and keeps every feasible point",
         {{{{0, 1}, {1, -0.5}}, -kInf, 0}, {{{1, 1}, {0, -0.5}}, -kInf, 1}},
         {{0, 1e6}, {0, 1e6}},
         {0, 0},
         true,
         {{2.0 / 3.0, 4.0 / 3.0}, {0, 1}, {0.5, 1.25}},
         {{0, 1e6}, {0, 1e6}}},
        // x + y + w - z <= 5 with y = z = 1e16 and w in [-1, 0]: x reaches 6 (w = -1). The
        // least of the others, 1e16 - 1 - 1e16, comes out as 0 in floating point: the -1 is
        // lost to rounding, and a bound of 5 would leave out x = 6.
        {"x + y + w - z <= 5 around terms of 1e16 that cancel",
         {{{{0, 1}, {1, 1}, {2, 1}, {3, -1}}, -kInf, 5}},
         {plus, {big, big}, {-1, 0}, {big, big}},
         {0, 0, 0, 0},
         true,
         {{6, big, -1, big}, {0, big, 0, big}},
         {{0, 100}, {big, big}, {-1, 0}, {big, big}}},
        {"the same over an integral x",
         {{{{0, 1}, {1, 1}, {2, 1}, {3, -1}}, -kInf, 5}},
         {plus, {big, big}, {-1, 0}, {big, big}},
         {1, 0, 0, 0},
         true,
         {{6, big, -1, big}},
         {{0, 100}, {big, big}, {-1, 0}, {big, big}}},
        {"rows over the largest numbers keep their feasible points",
         {{{{0, 1}, {1, 1}, {2, 1}}, -kInf, 1.7e308}},
         {{0, kInf}, {1e308, 1e308}, {-1e308, kInf}},
         {0, 0, 0},
         true,
         {{1e308, 1e308, -1e308}},
         {plus, {1e308, 1e308}, {-1e308, kInf}}},
    };
    for (const PropagationCase &c : cases) {
        model::Box box;
        // A box holds its columns as parallel arrays, so lo, hi and integral need one entry per
        // column, in the order that the terms count in.
        for (std::size_t j = 0; j < c.columns.size(); ++j) {
            box.lo.push_back(c.columns[j].lo);
            box.hi.push_back(c.columns[j].hi);
        }
        box.integral = c.integral;
        model::RowSet rows;
        for (const Row &r : c.rows)
            rows.add(r.terms, r.lo, r.hi);
        // The box is tightened in place, and the result says whether the sides stayed uncrossed.
        // The columns of the case keep the bounds it started from.
        const bool consistent = model::propagate_bounds(rows, box);
        const std::string name = std::string("propagation: ") + c.what;
        check(consistent == c.consistent,
              name + ": answered " + (consistent ? "consistent" : "crossing"));
        // Once the sides cross there is no feasible point and no box worth comparing, which is why
        // the crossing case lists neither points nor limits.
        if (!consistent)
            continue;
        for (std::size_t j = 0; j < box.lo.size(); ++j) {
            const Interval got{box.lo[j], box.hi[j]};
            const std::string column = name + ": column " + std::to_string(j) + " " + text(got);
            // No tolerance is given here: a bound that misses a feasible value by the smallest
            // rounding error is a failure. Each coordinate is compared with its own column.
            for (const std::vector<double> &point : c.feasible)
                check(got.lo <= point[j] && point[j] <= got.hi,
                      column + " leaves out the feasible value " + text(point[j]));
            // `within` may be shorter than the list of columns; those past its end are only held
            // to the feasible points.
            if (j < c.within.size())
                check(c.within[j].lo <= got.lo && got.hi <= c.within[j].hi,
                      column + " is looser than " + text(c.within[j]));
        }
    }
}

// ---- the bounds a back end reads back ----

void column_bounds_cases() {
    model::ColumnBounds bounds;
    // add_column answers the index of the new column. Terms of a row name columns by that index as
    // a signed number, hence the casts where the row is added.
    const std::size_t x = bounds.add_column({0, kInf}, false);
    const std::size_t y = bounds.add_column({0, 3}, true);
    bounds.rows.add({{static_cast<std::int64_t>(x), 1}, {static_cast<std::int64_t>(y), 1}}, -kInf,
                    10);
    // The call belongs before the reads of moved(), since it is propagation that moves sides. From
    // y >= 0 the row gives x <= 10; from x >= 0 it gives y <= 10, which is looser than the y <= 3
    // already there.
    check(bounds.propagate(), "column bounds: x + y <= 10 is consistent");
    // moved() gives only the sides that propagation changed and leaves the others open. So x shows
    // an upper side near 10 but not its own lower side 0, and y shows nothing.
    const Interval mx = bounds.moved(x), my = bounds.moved(y);
    check(!mx.has_lo() && mx.hi >= 10 && mx.hi <= 10 + 1e-7,
          "column bounds: x's moved sides " + text(mx));
    check(!my.has_lo() && !my.has_hi(), "column bounds: y's own sides did not move " + text(my));
    // Only two columns exist, so 7 is out of range; the answer has to be an open interval and not
    // a read past the end.
    check(!bounds.moved(7).has_lo() && !bounds.moved(7).has_hi(),
          "column bounds: a column never added moved nothing");
}

} // namespace

// The groups share nothing but the constant grids, so their order is free; it goes from single
// rules to whole systems of rows.
void bounds_tests() {
    rule_cases();
    row_cases();
    containment_cases();
    propagation_cases();
    column_bounds_cases();
}

} // namespace pemrix::native_test
