// The rule of what doubles and the solvers' tolerances decide (doubles.hpp): each fact's
// decision, the powers of two that scale a row or the objective, and the one text of each
// finding.
#include "model/doubles.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "_shared/errors.hpp"
#include "_shared/text.hpp"

namespace pemrix::model {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Past this many halvings or doublings a finite double is 0 or infinite: the loops that find
// an exponent stop there.
constexpr int kMostExponent = 2200;

DoublesDecision decided(DoublesFault fault, DoublesAction action, double number, double against,
                        int exponent = 0) {
    return {fault, action, exponent, number, against};
}

// The least e > 0 with v * 2^e >= floor.
int lift_to(double v, double floor) {
    int e = 1;
    while (std::ldexp(v, e) < floor && e < kMostExponent)
        ++e;
    return e;
}

// The greatest e < 0 with v * 2^e < ceiling.
int lower_below(double v, double ceiling) {
    int e = -1;
    while (std::ldexp(v, e) >= ceiling && e > -kMostExponent)
        --e;
    return e;
}

// Every whole number of at most this size is a double: 2^53.
constexpr double kLargestWholeDouble = 9007199254740992.0;

// The bound of a hint that asks for a side of at most `limit` in size, in the side's own
// direction: "below 2^36" for a side above 0, "above -2^36" for one below it.
std::string side_within(double side, double limit) {
    return std::signbit(side) ? "above " + repr_float(-limit) : "below " + repr_float(limit);
}

} // namespace

double double_spacing(double v) {
    const double a = std::fabs(v);
    if (!std::isfinite(a))
        return kInf;
    // The double next above a finite a >= 0 is the one whose bits follow a's (the largest
    // finite's is infinity), as std::nextafter(a, kInf) finds it: every row asks, so without
    // a call into libm.
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(a) + 1) - a;
}

double largest_side_for_gap(double gap) {
    if (!(gap > 0.0) || !std::isfinite(gap))
        return 0.0;
    return std::ldexp(1.0, std::ilogb(gap) + 53);
}

std::string_view doubles_fault_name(DoublesFault fault) {
    switch (fault) {
#define DOUBLES_FAULT(kind, wire)                                                                  \
    case DoublesFault::kind:                                                                       \
        return wire;
#include "model/doubles.def"
    }
    throw PEMRIX_INTERNAL("doubles fault without a name");
}

std::string_view doubles_action_name(DoublesAction action) {
    switch (action) {
    case DoublesAction::Pass:
        return "pass";
    case DoublesAction::Scale:
        return "scale";
    case DoublesAction::Check:
        return "check";
    case DoublesAction::Undecided:
        return "undecided";
    }
    throw PEMRIX_INTERNAL("doubles action without a name");
}

// Rows: scaling by 2^e keeps every point of the row and every ratio of its coefficients, so
// the row holds exactly where it held; only the span between its ends decides.
DoublesDecision decide_row(double smallest, double largest) {
    smallest = std::fabs(smallest);
    largest = std::fabs(largest);
    const DoublesFault f = DoublesFault::RowEntry;
    if (largest == 0.0 || (smallest >= kSmallestEntry && largest < kLargestEntry))
        return decided(f, DoublesAction::Pass, smallest, largest);
    if (largest >= kLargestRowEntry || !std::isfinite(largest) || smallest == 0.0)
        return decided(f, DoublesAction::Undecided, smallest, largest);
    const int e = largest >= kLargestEntry ? lower_below(largest, kLargestEntry)
                                           : lift_to(smallest, kSmallestEntry);
    if (std::ldexp(smallest, e) < kSmallestEntry || std::ldexp(largest, e) >= kLargestEntry)
        return decided(f, DoublesAction::Undecided, smallest, largest);
    return decided(f, DoublesAction::Scale, smallest, largest, e);
}

DoublesDecision WeightSpan::judged() const {
    if (largest == 0.0)
        return {};
    const DoublesDecision d = decide_row(smallest, largest);
    if (d.action == DoublesAction::Undecided)
        throw NotSupportedError(doubles_reason(d));
    return d;
}

double scale_factor(const DoublesDecision &d) { return scaled(d, 1.0); }

double scaled(const DoublesDecision &d, double v) {
    return d.action == DoublesAction::Scale ? std::ldexp(v, d.exponent) : v;
}

void scale_weights(const DoublesDecision &d, std::pair<std::int64_t, double> *terms,
                   std::size_t n) {
    if (d.action != DoublesAction::Scale)
        return;
    for (std::size_t i = 0; i < n; ++i)
        terms[i].second = std::ldexp(terms[i].second, d.exponent);
}

// Strict gaps: side + gap rounds to a double above side exactly where the spacing there is
// at most the gap; a solver's row sums round by about that spacing too.
DoublesDecision decide_gap(double gap, double side, bool negated) {
    // (the spacing is the same on both signs: only the text reads the sign)
    const bool kept = double_spacing(side) <= gap;
    return decided(DoublesFault::StrictGap, kept ? DoublesAction::Pass : DoublesAction::Undecided,
                   gap, negated ? -side : side);
}

DoublesDecision decide_whole_side(double side, double rest, bool negated) {
    // (negating a double is exact: the written side's double is the row's, negated)
    return decided(DoublesFault::WholeSide,
                   rest == 0.0 ? DoublesAction::Pass : DoublesAction::Undecided,
                   negated ? -side : side, negated ? -rest : rest);
}

bool side_unread(const DoublesDecision &d) {
    return d.fault == DoublesFault::WholeSide &&
           (!std::isfinite(d.against) || (d.against != 0.0 && std::fabs(d.against) < kUnreadRest));
}

// Big-M values: an entry from kLargestEntry on is refused by HiGHS and rounds by 0.125 or
// more; below it the row with its literal at 1 rounds by the spacing at M, which a gap wider
// than that survives.
DoublesDecision decide_big_m(double m, double gap) {
    m = std::fabs(m);
    const DoublesFault f = DoublesFault::BigM;
    if (m >= kLargestEntry || !std::isfinite(m))
        return decided(f, DoublesAction::Undecided, m, gap);
    if (double_spacing(m) > gap)
        return decided(f, DoublesAction::Check, m, gap);
    return decided(f, DoublesAction::Pass, m, gap);
}

// The objective: a weight below the dual tolerance's reach counts only where it can move the
// objective by more than the grain; times 2^e every weight keeps its ratio to the others.
DoublesDecision decide_costs(const std::vector<CostFact> &columns) {
    CostScan scan;
    for (const CostFact &c : columns)
        scan.add(c);
    return scan.decision();
}

void CostScan::add(const CostFact &c) {
    const double w = std::fabs(c.cost);
    if (!std::isfinite(w))
        return;
    m_largest = std::max(m_largest, w);
    if (w == 0.0 || w >= kDecidedCost)
        return;
    const double width = c.range.hi - c.range.lo;
    if (std::isfinite(width) && w * width <= kObjectiveGrain)
        return;
    m_least = std::min(m_least, w);
}

DoublesDecision CostScan::decision() const {
    const DoublesFault f = DoublesFault::Cost;
    if (m_least == kInf)
        return decided(f, DoublesAction::Pass, 0.0, m_largest);
    const int e = lift_to(m_least, kDecidedCost);
    if (std::ldexp(m_largest, e) > kLargestCost)
        return decided(f, DoublesAction::Undecided, m_least, m_largest);
    return decided(f, DoublesAction::Scale, m_least, m_largest, e);
}

Interval open_far_sides(const Interval &implied) {
    Interval out = implied;
    if (std::fabs(out.lo) >= kLargestEntry)
        out.lo = -kOpen;
    if (std::fabs(out.hi) >= kLargestEntry)
        out.hi = kOpen;
    return out;
}

const DoublesDecision *DoublesVerdict::first_undecided() const {
    for (const auto *list : {&rows, &gaps, &big_ms})
        for (const DoublesDecision &d : *list)
            if (d.action == DoublesAction::Undecided)
                return &d;
    return objective.action == DoublesAction::Undecided ? &objective : nullptr;
}

bool DoublesVerdict::needs_check() const {
    return std::any_of(big_ms.begin(), big_ms.end(),
                       [](const DoublesDecision &d) { return d.action == DoublesAction::Check; });
}

DoublesVerdict judge_doubles(const DoublesFacts &facts) {
    DoublesVerdict v;
    for (const RowFact &r : facts.rows)
        v.rows.push_back(decide_row(r.smallest, r.largest));
    for (const GapFact &g : facts.gaps)
        v.gaps.push_back(decide_gap(g.gap, g.side));
    for (const BigMFact &b : facts.big_ms)
        v.big_ms.push_back(decide_big_m(b.m, b.gap));
    v.objective = decide_costs(facts.columns);
    return v;
}

std::string doubles_reason(const DoublesDecision &d) {
    const std::string mark(kDoublesMark);
    switch (d.fault) {
    case DoublesFault::RowEntry:
        return (d.number == d.against
                    ? "A constraint has the coefficient " + repr_float(d.against)
                    : "A constraint has coefficients from " + repr_float(d.number) + " to " +
                          repr_float(d.against) + " in absolute value") +
               ", " + mark +
               (d.against >= kLargestRowEntry
                    ? " (neither solver takes one from 1e+30 on reliably)"
                    : ": no power of two brings them within 1e-08 to 1e+15") +
               ". Hint: rescale the units of the model (a variable in thousands instead of "
               "units, say) so that the coefficients of each row lie within a factor of 1e+23 "
               "of each other and below 1e+30.";
    case DoublesFault::StrictGap:
        return "A strict comparison keeps a gap of " + repr_float(d.number) + " beside the side " +
               repr_float(d.against) + ", where doubles lie " +
               repr_float(double_spacing(d.against)) + " apart, " + mark +
               ". Hint: state it in units that keep its side " +
               side_within(d.against, largest_side_for_gap(d.number)) +
               " (a variable in thousands instead of units, say), or compare with <= or >= "
               "instead.";
    case DoublesFault::BigM:
        if (d.action == DoublesAction::Check)
            return "a big-M value of " + repr_float(d.number) + " keeps a gap of " +
                   repr_float(d.against) + " where doubles lie " +
                   repr_float(double_spacing(d.number)) + " apart, " + mark +
                   " unless the answer is checked with its binary columns fixed exactly";
        return "A logical constraint needs the big-M value " + repr_float(d.number) + ", " + mark +
               " (neither back end sizes one from 1e+15 on). Hint: bound the variables of the "
               "logical constraints more tightly.";
    case DoublesFault::WholeSide:
        return "A constraint of whole values has a side that is no double: " +
               (std::isfinite(d.against)
                    ? "it lies " + repr_float(std::fabs(d.against)) + " from the double "
                    : std::string("a decimal folded into it moves it from the double ")) +
               // (the side as the comparison writes it: -1e+16 in n - 1e-10 >= -1e16)
               repr_float(d.number) +
               (std::isfinite(d.against) ? "" : " by more than doubles hold") +
               ", where doubles lie " + repr_float(double_spacing(d.number)) + " apart, " + mark +
               ". Hint: state it in units that keep its side " +
               side_within(d.number, kLargestWholeDouble) +
               " (a variable in thousands instead of units, say).";
    case DoublesFault::Cost:
        return "The objective weighs a column by " + repr_float(d.number) + " beside a weight of " +
               repr_float(d.against) + ", " + mark +
               ": no power of two lifts every weight to 1e-06, where the solvers tell it from "
               "none, while the largest stays within 1e+09. Hint: rescale the units of the "
               "objective or of the variables so that its weights span less than 1e+15.";
    }
    throw PEMRIX_INTERNAL("doubles fault without a reason");
}

std::string doubles_not_proven(const DoublesDecision &d) {
    std::string reason = doubles_reason(d);
    // The reason opens a sentence of its own elsewhere; here it follows a colon.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return "The answer is not proven: " + reason;
}

} // namespace pemrix::model
