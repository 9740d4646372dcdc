// What doubles and the solvers' tolerances can decide: one rule that both back ends ask with
// what the compiler knows of a model's numbers, and that answers, per kind of number, whether
// the model is solved as written, solved scaled by a power of two, solved and then confirmed
// by an exact check of the answer, or not decided at all (a refusal at compile time, "not
// proven" where only the script meets the number). A solver keeps each row within a
// feasibility tolerance (1e-6) and each reduced cost within a dual tolerance (1e-7 for HiGHS),
// drops a matrix entry at or below 1e-9 (HiGHS) and refuses one from 1e15 on; beside a side
// of 1e12 two doubles lie 1.2e-4 apart, so a gap of 1e-5 there is no gap at all. The lines
// are those `bench/bench_double_spacing.py` measured (bench/README.md keeps its table).
//
// Each rule reads one fact and costs O(1); the objective's reads every column once. A power
// of two scales every double exactly (no rounding, no overflow within the ranges the rules
// allow), so an answer maps back exactly. The reasons are worded here once, so that both back
// ends give the same text for the same number.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "_shared/arith.hpp"
#include "model/bounds.hpp"

namespace pemrix::model {

// ---- the lines ----

// Both solvers' default feasibility tolerance on a row (HiGHS's MIP tolerance, Gurobi's
// FeasibilityTol): a non-strict consequent must be told from its breach by this much.
inline constexpr double kFeasibilityTolerance = 1e-6;
// HiGHS's dual feasibility tolerance: a reduced cost within it counts as none (Gurobi's
// OptimalityTol is 1e-6; the bench finds Gurobi right down to 1e-10, HiGHS only from 1e-6).
inline constexpr double kDualTolerance = 1e-7;
// The least weight a solver tells from no weight at every range: ten times the dual
// tolerance, where the bench's every range was answered right on both.
inline constexpr double kDecidedCost = 1e-6;
// What a column may move the objective without a solver seeing it: below this the answer
// reads the same to the last digit a result prints of an ordinary optimum.
inline constexpr double kObjectiveGrain = 1e-9;
// The largest weight a scaled objective may reach: reduced costs of 1e9 still round within
// a tenth of the dual tolerance of the least weight once scaled.
inline constexpr double kLargestCost = 1e9;
// The largest matrix entry HiGHS holds (it refuses the model from 1e15 on) and, for one line
// on both back ends, the largest big-M value either one sizes.
inline constexpr double kLargestEntry = 1e15;
// The least matrix entry kept: HiGHS drops an entry at or below 1e-9 (its
// small_matrix_value) without a word, and answered `1e-9 * x >= 1` INFEASIBLE.
inline constexpr double kSmallestEntry = 1e-8;
// A row coefficient from here on is refused on both back ends however it scales: Gurobi's
// reliable range, which the gurobipy script also holds.
inline constexpr double kLargestRowEntry = 1e30;
// The most cells of the dense tableau the scripts' exact program (pemrix/_proof/exact.py)
// takes on, (rows + columns) times (rows + twice the columns): beyond it a pivot of whole
// numbers costs more than the script's time budget affords (bench/README.md), and an answer
// the rule flags is not proven.
inline constexpr double kExactCells = 40000;

// The distance from |v| to the next double above it: 1.2e-4 at 1e12, 2 at 1e16.
double double_spacing(double v);
// The least power of two from which `gap` is below the spacing of doubles: sides below it keep
// a gap that wide (2^36 = 6.9e10 for a gap of 1e-5).
double largest_side_for_gap(double gap);

// ---- the findings ----

enum class DoublesFault : std::uint8_t {
#define DOUBLES_FAULT(kind, wire) kind,
#include "model/doubles.def"
};
// The fault's wire name ("row_entry", "strict_gap", "big_m", "cost").
std::string_view doubles_fault_name(DoublesFault fault);

enum class DoublesAction : std::uint8_t {
    Pass,      // solved as written
    Scale,     // solved times 2^exponent, the answer divided by it again
    Check,     // solved, the answer standing only once an exact check of it confirms it
    Undecided, // refused at compile time; "not proven" where the script meets the number
};

// The action's name ("pass", "scale", "check", "undecided").
std::string_view doubles_action_name(DoublesAction action);

struct DoublesDecision {
    DoublesFault fault = DoublesFault::RowEntry;
    DoublesAction action = DoublesAction::Pass;
    int exponent = 0;     // Scale: the power of two to multiply by
    double number = 0.0;  // the number judged
    double against = 0.0; // what it was judged against (a side, a gap, the other end)
    bool passes() const { return action == DoublesAction::Pass; }
};

// ---- the rules, one per fault ----

// A row's least and largest |coefficient| (nonzero ones). Passes inside
// [kSmallestEntry, kLargestEntry); scales by 2^e into it where the span fits (a power of two
// leaves every ratio and every point of the row as it was); else undecided, and from
// kLargestRowEntry on whatever the span.
DoublesDecision decide_row(double smallest, double largest);
// A strict gap `gap` beside a side of |side| (the size of the row's terms where the comparison
// changes). Passes where two doubles there lie at most `gap` apart: side + gap is then a
// double above side, not side itself. No scale helps: it moves gap and side alike. `negated`:
// the row holds the comparison negated (a `>` held as the `<` of its terms negated); the
// finding keeps the side as the comparison writes it, with its sign, for its text.
DoublesDecision decide_gap(double gap, double side, bool negated = false);
// The side `side` (a double) of a row of whole values (every column integral, every
// coefficient an integer) and `rest`, what the side as written lost in rounding to it. Passes
// where nothing was lost; else undecided: the solvers read the row at the double, which may
// admit a point the row breaks (n + 3 >= 1e16 admits n = 1e16 - 4), and only the exact
// program reads it as written. `negated`: the row is the comparison's negation (a `>=` held as
// the `<=` of its terms negated, side and rest with it); the finding keeps the side as the
// comparison writes it, with its sign, so that its text names the side the user wrote.
DoublesDecision decide_whole_side(double side, double rest, bool negated = false);
// Below this a side's rest tells nothing of the side as written: the doubles of decimals hold
// such rests (0.1 + 0.9 lies 2.8e-17 beyond the 1 the model means), and so does a decimal
// written beside a side of whole values (n - 1e-10 >= 1e16, whose whole side is 1e16 + 1);
// the doubles the compiler folds in do not tell the two apart.
inline constexpr double kUnreadRest = kRestNoise;
// Whether `d` is a whole side's finding whose rest lies below kUnreadRest, or is unknown (a
// decimal folded into the side that its double misses by more, kUnknownRest): no side the
// compiler hands over is the one written, so the exact program does not decide the row, and
// the answer is not proven.
bool side_unread(const DoublesDecision &d);
// A big-M value `m` guarding `gap` (a strict gap, or the feasibility tolerance beside a
// non-strict consequent). From kLargestEntry on undecided: neither back end sizes it. Where
// doubles beside m lie further apart than the gap, the row's activity rounds past the gap:
// the solver's point stands only once a check with the literals fixed exactly confirms it.
DoublesDecision decide_big_m(double m, double gap);

// A column of the objective: its weight and the values it ranges over (open sides as
// infinities, from the bound walk).
struct CostFact {
    double cost = 0.0;
    Interval range;
};
// The objective: passes where every weight is 0, at least kDecidedCost, or moves the
// objective by at most kObjectiveGrain over its range; else scales every weight by the least
// 2^e that lifts the small ones to kDecidedCost, where the largest stays within kLargestCost;
// else undecided (`number` the least weight that needs it, `against` the largest).
DoublesDecision decide_costs(const std::vector<CostFact> &columns);
/// decide_costs's rule fed one column at a time: a back end with half a million columns
/// judges them as it reads its bounds, without a list of facts the size of the objective.
class CostScan {
  public:
    /// Takes one column's weight and range into the decision.
    void add(const CostFact &c);
    /// The decision over the columns added so far.
    DoublesDecision decision() const;

  private:
    double m_least = std::numeric_limits<double>::infinity();
    double m_largest = 0.0;
};

// ---- a row's weights, judged and scaled ----

// A weight of this size or less takes no part in a row on either back end: what is left of
// terms that cancel.
inline constexpr double kNoWeight = 1e-12;
// The least and largest |weight| of a row's weights that take part (above kNoWeight, finite).
struct WeightSpan {
    double smallest = kOpen, largest = 0.0;
    /// Widens the span by `weight` where it takes part.
    void add(double weight) {
        const double a = std::fabs(weight);
        if (a > kNoWeight && std::isfinite(a)) {
            smallest = std::min(smallest, a);
            largest = std::max(largest, a);
        }
    }
    /// decide_row over the span (a pass where no weight takes part); where no power of two
    /// serves, a NotSupportedError with the rule's text, which both back ends give.
    DoublesDecision judged() const;
};
// The power of two a Scale decision multiplies by, 1 for any other decision.
double scale_factor(const DoublesDecision &d);
// `v` times scale_factor(d), exactly: a power of two rounds nothing within the ranges
// decide_row allows, so a row and its side scaled alike hold at exactly the points they held.
double scaled(const DoublesDecision &d, double v);
// The weights of a row's (column, weight) terms times scale_factor(d), in place.
void scale_weights(const DoublesDecision &d, std::pair<std::int64_t, double> *terms, std::size_t n);

// A side the rows imply from kLargestEntry on, opened: it sizes no big-M on either back end
// (HiGHS holds no such entry; on gurobipy the comparison takes its indicator form).
Interval open_far_sides(const Interval &implied);

// ---- one call over a model ----

struct RowFact {
    double smallest = 0.0, largest = 0.0;
};
struct GapFact {
    double gap = 0.0, side = 0.0;
};
struct BigMFact {
    double m = 0.0, gap = 0.0;
};
// What a back end knows of a model's numbers at compile time.
struct DoublesFacts {
    std::vector<RowFact> rows;
    std::vector<GapFact> gaps;
    std::vector<BigMFact> big_ms;
    std::vector<CostFact> columns;
};
// Each fact's decision, in the facts' order, and the objective's.
struct DoublesVerdict {
    std::vector<DoublesDecision> rows, gaps, big_ms;
    DoublesDecision objective{DoublesFault::Cost};
    // The first undecided finding (rows, gaps, big-M values, the objective), or null.
    const DoublesDecision *first_undecided() const;
    // Whether a big-M value asks the runtime for its exact check.
    bool needs_check() const;
};
DoublesVerdict judge_doubles(const DoublesFacts &facts);

// ---- the texts ----

// Every reason holds this, so that a reader (a test, a campaign) tells the rule's refusals and
// "not proven" answers from any other.
inline constexpr std::string_view kDoublesMark =
    "beyond what doubles and the solvers' tolerances decide";
// The reason of an undecided or checked finding, with its hint: the one text both back ends
// give (a refusal's message, or what follows "The answer is not proven: " in a script).
std::string doubles_reason(const DoublesDecision &d);
// The answer of a script where the finding `d` leaves it undecided: "The answer is not
// proven: " and its reason.
std::string doubles_not_proven(const DoublesDecision &d);

} // namespace pemrix::model
