// The bounds behind both back ends' big-M values: the interval arithmetic over expressions,
// where a column's bounds come from (its declared type, single-column rows) and what the
// rows of a model imply for its columns. A big-M value is sized from the range of the terms
// it relaxes, and a column without a declared bound often has one that its unconditional
// rows give (x + y <= 5000000 over x, y >= 0 bounds both); a bound read from the model holds
// at every feasible point, so an M sized from it cuts nothing. Where no finite bound exists
// a back end must not let a stand-in decide its answer silently.
//
// The propagation reads each row lo <= sum(a_j * x_j) <= hi once per pass: the least and the
// greatest value of the row over the box, then for each column the bound that the other
// columns' range leaves it. Passes repeat over the rows whose columns moved, until no bound
// moves by more than a small relative amount, for at most a fixed number of passes; the work
// is linear in the nonzeros per pass. Integral columns are rounded inward. Rows under a
// condition must not be given: they need not hold.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pemrix::model {

// ---- intervals ----
//
// The values an expression or a column can take: -inf / inf where a side is open. Every
// operation answers an interval that holds each value its operands allow, so an M sized
// from it cuts nothing; where floating point cannot tell (an overflow, a NaN), the side
// opens instead of narrowing.

inline constexpr double kOpen = std::numeric_limits<double>::infinity();
// Rounding an integral bound inward forgives this much, so that 2.9999999999 is 3.
inline constexpr double kIntegralTol = 1e-9;

struct Interval {
    double lo = -kOpen, hi = kOpen;

    // A constant; one that is no finite number says nothing.
    static Interval point(double v) { return std::isfinite(v) ? Interval{v, v} : Interval{}; }
    // The sides as given, each opened where it is no finite number.
    static Interval sides(std::optional<double> lo, std::optional<double> hi);
    bool has_lo() const { return lo != -kOpen; }
    bool has_hi() const { return hi != kOpen; }
    bool bounded() const { return has_lo() && has_hi(); }
    // The one value of a closed interval of width 0.
    std::optional<double> constant() const {
        return bounded() && lo == hi ? std::optional(lo) : std::nullopt;
    }
    std::optional<double> lower() const { return has_lo() ? std::optional(lo) : std::nullopt; }
    std::optional<double> upper() const { return has_hi() ? std::optional(hi) : std::nullopt; }
};

Interval operator+(const Interval &a, const Interval &b);
Interval operator-(const Interval &a);
Interval operator-(const Interval &a, const Interval &b);
// k * a. A weight of 0 gives 0 whatever a is, an open side too: 0 * x is 0 for every value x
// takes. A weight that is no number says nothing.
Interval scale(const Interval &a, double k);
// a * b: a constant factor scales the other; otherwise both must be closed.
Interval product(const Interval &a, const Interval &b);
// a / k for a constant k; nothing for k = 0.
Interval quotient(const Interval &a, double k);
// Every value of a or of b.
Interval hull(const Interval &a, const Interval &b);
// The values both allow: a bound narrows, never widens.
Interval meet(const Interval &a, const Interval &b);
// An integral column's bounds rounded inward.
double floor_integral(double v);
double ceil_integral(double v);
Interval integral_inward(const Interval &a);

// The least (`upper` false) or the greatest value of a * x over x in `x`, 0 for a = 0.
inline double term_bound(double a, const Interval &x, bool upper) {
    if (a == 0.0)
        return 0.0;
    return (a > 0) == upper ? a * x.hi : a * x.lo;
}

// ---- where a column's bounds come from ----

// The bounds and integrality a decision variable's declared type gives; nothing for a type
// this table does not know (the caller looks further).
struct DeclaredType {
    Interval range;
    bool integral = false;
};
std::optional<DeclaredType> declared_type_bounds(std::string_view var_type);

// The side a single-column row `x rel c` states: rel one of <=, >=, ==; nothing for any other
// relation, or none.
enum class Rel : std::uint8_t; // operator.hpp
enum class RowSide { Upper, Lower, Both };
std::optional<RowSide> row_side(std::optional<Rel> rel);
// `x op c` holds at every feasible point: the column's bounds narrow to it. A NaN says
// nothing, and a lower bound of inf (an upper of -inf) is left to the row itself, which the
// solver finds infeasible: as a bound a solver would refuse it. Answers whether the row
// states a lower and an upper bound.
std::pair<bool, bool> narrow_by_row(Interval &column, RowSide side, double c);
// A bound kept under a name that stands for several rows or elements holds for each only as
// the loosest of theirs: the interval widens to cover `x op c`. A NaN says nothing: it
// neither opens a side nor takes a side's place.
void cover_row(std::optional<double> &lo, std::optional<double> &hi, RowSide side, double c);

// The rows, stored by row: the terms of row r are terms[starts[r], starts[r + 1]).
struct RowSet {
    std::vector<std::pair<std::int64_t, double>> terms; // (column, coefficient)
    std::vector<std::size_t> starts{0};
    std::vector<double> lo, hi; // -inf / inf where a side is open

    std::size_t size() const { return lo.size(); }
    // Appends lo <= sum <= hi over `row` (columns below the box's size).
    void add(const std::vector<std::pair<std::int64_t, double>> &row, double lo_side,
             double hi_side);
};

// Column bounds, -inf / inf where open, and which columns take integer values only.
struct Box {
    std::vector<double> lo, hi;
    std::vector<char> integral;
};

struct PropagationLimits {
    int passes = 20;
    // A bound moves when it moves by more than this times max(1, |bound|).
    double relative_move = 1e-6;
};

// Tightens `box` from the rows. Returns false when the rows cannot hold over the box (a
// column's bounds cross): the box is then left as far as it got, and a solver will find
// the model infeasible from the rows themselves.
bool propagate_bounds(const RowSet &rows, Box &box, const PropagationLimits &limits = {});

// The bounds of a back end's columns: each column's own (its declaration per element and
// the single-column rows the back end read), then what the unconditional rows imply. A back
// end adds its columns and rows, propagates, and reads back the sides that moved.
class ColumnBounds {
  public:
    // A column with its own bounds; its number is the count of columns before it.
    std::size_t add_column(const Interval &own, bool integral);
    std::size_t size() const { return m_own.lo.size(); }
    // Rows under a condition must not be added: they need not hold.
    RowSet rows;
    // False when the rows cross: the model is then infeasible whatever an M is.
    bool propagate(const PropagationLimits &limits = {});
    // The sides the rows moved past the column's own bounds; open where none moved.
    Interval moved(std::size_t j) const;

  private:
    Box m_own, m_box;
};

} // namespace pemrix::model
