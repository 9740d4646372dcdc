// Bounds that the rows of a model imply for its columns. A big-M value is sized from the
// range of the terms it relaxes, and a column without a declared bound often has one that
// its unconditional rows give (x + y <= 5000000 over x, y >= 0 bounds both); a bound read
// from the rows holds at every feasible point, so an M sized from it cuts nothing.
//
// The propagation reads each row lo <= sum(a_j * x_j) <= hi once per pass: the least and the
// greatest value of the row over the box, then for each column the bound that the other
// columns' range leaves it. Passes repeat over the rows whose columns moved, until no bound
// moves by more than a small relative amount, for at most a fixed number of passes; the work
// is linear in the nonzeros per pass. Integral columns are rounded inward. Rows under a
// condition must not be given: they need not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pemrix::model {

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

} // namespace pemrix::model
