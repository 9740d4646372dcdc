#include "model/bounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/operator.hpp"

namespace pemrix::model {

namespace {

constexpr double kInf = kOpen;
constexpr double kSumGive = 1e-9;

// The least (`upper` false) or greatest value of the row's terms over the box, as a finite
// part and a count of terms that are infinite in that direction. `size` sums the finite
// parts' magnitudes: what rounding can take from the sum is bounded by it.
struct Activity {
    double finite = 0.0;
    double size = 0.0;
    int open = 0;
};

// How far a bound read from a row of `terms` terms can be off through rounding, for the
// column the row weighs by `a`: each term's product, each addition, the side less the
// others' sum and the division round by at most half an epsilon of what they give, and
// none of them gives more than `size` (the terms' magnitudes) plus |side|. Where the terms
// cancel (1e16 - 1 - 1e16 comes out as 0) that is far more than a hair of the bound.
double rounding_reach(std::size_t terms, double size, double side, double a) {
    return 2.0 * static_cast<double>(terms + 2) * std::numeric_limits<double>::epsilon() *
           (size + std::fabs(side)) / std::fabs(a);
}

// A side that came out as no finite number opens: an overflow or a NaN must not narrow.
Interval opened(double lo, double hi) {
    return {std::isfinite(lo) ? lo : -kInf, std::isfinite(hi) ? hi : kInf};
}

} // namespace

Interval Interval::sides(std::optional<double> lo, std::optional<double> hi) {
    return opened(lo ? *lo : -kInf, hi ? *hi : kInf);
}

Interval operator+(const Interval &a, const Interval &b) {
    return opened(a.lo + b.lo, a.hi + b.hi);
}

Interval operator-(const Interval &a) { return {-a.hi, -a.lo}; }

Interval operator-(const Interval &a, const Interval &b) { return a + -b; }

Interval scale(const Interval &a, double k) {
    if (std::isnan(k))
        return {};
    if (k == 0)
        return {0.0, 0.0};
    return k > 0 ? opened(a.lo * k, a.hi * k) : opened(a.hi * k, a.lo * k);
}

Interval product(const Interval &a, const Interval &b) {
    if (auto c = a.constant())
        return scale(b, *c);
    if (auto c = b.constant())
        return scale(a, *c);
    if (!a.bounded() || !b.bounded())
        return {};
    const double p[] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
    return opened(*std::min_element(p, p + 4), *std::max_element(p, p + 4));
}

Interval quotient(const Interval &a, double k) {
    if (k == 0 || std::isnan(k))
        return {};
    // Each side divided as the script divides: a product with 1 / k can round past the
    // quotient (3 * (1 / 17) < 3 / 17).
    return k > 0 ? opened(a.lo / k, a.hi / k) : opened(a.hi / k, a.lo / k);
}

Interval hull(const Interval &a, const Interval &b) {
    return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

Interval meet(const Interval &a, const Interval &b) {
    return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}

double floor_integral(double v) { return std::floor(v + kIntegralTol); }
double ceil_integral(double v) { return std::ceil(v - kIntegralTol); }

Interval integral_inward(const Interval &a) {
    return {a.has_lo() ? ceil_integral(a.lo) : a.lo, a.has_hi() ? floor_integral(a.hi) : a.hi};
}

std::optional<DeclaredType> declared_type_bounds(std::string_view var_type) {
    if (var_type == "boolean")
        return DeclaredType{{0.0, 1.0}, true};
    if (var_type == "int+")
        return DeclaredType{{0.0, kInf}, true};
    if (var_type == "float+")
        return DeclaredType{{0.0, kInf}, false};
    if (var_type == "int")
        return DeclaredType{{}, true};
    if (var_type == "float")
        return DeclaredType{{}, false};
    return std::nullopt;
}

std::optional<RowSide> row_side(std::optional<Rel> rel) {
    if (!rel)
        return std::nullopt;
    switch (*rel) {
    case Rel::Le:
        return RowSide::Upper;
    case Rel::Ge:
        return RowSide::Lower;
    case Rel::Eq:
        return RowSide::Both;
    case Rel::Ne:
    case Rel::Lt:
    case Rel::Gt:
        break;
    }
    return std::nullopt;
}

std::pair<bool, bool> narrow_by_row(Interval &column, RowSide side, double c) {
    const bool lower = side != RowSide::Upper && !std::isnan(c) && c != kInf;
    const bool upper = side != RowSide::Lower && !std::isnan(c) && c != -kInf;
    if (lower)
        column.lo = std::max(column.lo, c);
    if (upper)
        column.hi = std::min(column.hi, c);
    return {lower, upper};
}

void cover_row(std::optional<double> &lo, std::optional<double> &hi, RowSide side, double c) {
    if (std::isnan(c))
        return;
    if (side != RowSide::Upper && (!lo || c < *lo))
        lo = c;
    if (side != RowSide::Lower && (!hi || c > *hi))
        hi = c;
}

void RowSet::add(const std::vector<std::pair<std::int64_t, double>> &row, double lo_side,
                 double hi_side) {
    terms.insert(terms.end(), row.begin(), row.end());
    starts.push_back(terms.size());
    lo.push_back(lo_side);
    hi.push_back(hi_side);
}

bool propagate_bounds(const RowSet &rows, Box &box, const PropagationLimits &limits) {
    const std::size_t ncols = box.lo.size();
    // Rows of each column, so that a pass reads again only the rows a move touched.
    std::vector<std::size_t> col_start(ncols + 1, 0);
    for (const auto &[col, a] : rows.terms)
        if (col >= 0 && static_cast<std::size_t>(col) < ncols)
            ++col_start[static_cast<std::size_t>(col) + 1];
    for (std::size_t j = 0; j < ncols; ++j)
        col_start[j + 1] += col_start[j];
    std::vector<std::size_t> col_rows(col_start[ncols]);
    {
        std::vector<std::size_t> fill(col_start.begin(), col_start.end() - 1);
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t k = rows.starts[r]; k < rows.starts[r + 1]; ++k) {
                const std::int64_t col = rows.terms[k].first;
                if (col >= 0 && static_cast<std::size_t>(col) < ncols)
                    col_rows[fill[static_cast<std::size_t>(col)]++] = r;
            }
    }

    std::vector<char> queued(rows.size(), 1);
    std::vector<std::size_t> todo(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        todo[r] = r;
    std::vector<std::size_t> next;
    // A column that moves again in the same pass has queued all its rows but the one that
    // moved it first, so only that row is left to queue: many rows on one column (x >= 1,
    // x >= 2, ...) would otherwise walk all of them at every move.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<int> walked_in(ncols, -1);
    std::vector<std::size_t> left_out(ncols, kNone);

    auto moved_enough = [&](double from, double to) {
        return std::isinf(from) ||
               std::fabs(to - from) > limits.relative_move * std::max(1.0, std::fabs(from));
    };
    auto integral = [&](std::size_t j) { return j < box.integral.size() && box.integral[j]; };

    bool consistent = true;
    for (int pass = 0; pass < limits.passes && !todo.empty() && consistent; ++pass) {
        for (std::size_t r : todo)
            queued[r] = 0;
        for (std::size_t r : todo) {
            const std::size_t begin = rows.starts[r], end = rows.starts[r + 1];
            // A weight that is not a finite number says nothing this arithmetic can use.
            if (!std::all_of(rows.terms.begin() + static_cast<std::ptrdiff_t>(begin),
                             rows.terms.begin() + static_cast<std::ptrdiff_t>(end),
                             [](const auto &t) { return std::isfinite(t.second); }))
                continue;
            Activity least, most;
            for (std::size_t k = begin; k < end; ++k) {
                const auto [col, a] = rows.terms[k];
                // 0 * x is 0 for every value of x, an open bound too (0 * inf would be NaN)
                if (a == 0.0)
                    continue;
                const auto j = static_cast<std::size_t>(col);
                const Interval x{box.lo[j], box.hi[j]};
                const double l = term_bound(a, x, false);
                const double h = term_bound(a, x, true);
                if (std::isinf(l)) {
                    ++least.open;
                } else {
                    least.finite += l;
                    least.size += std::fabs(l);
                }
                if (std::isinf(h)) {
                    ++most.open;
                } else {
                    most.finite += h;
                    most.size += std::fabs(h);
                }
            }
            for (std::size_t k = begin; k < end; ++k) {
                const auto [col, a] = rows.terms[k];
                if (a == 0.0)
                    continue; // the row bounds nothing of a column it weighs by 0
                const auto j = static_cast<std::size_t>(col);
                const Interval x{box.lo[j], box.hi[j]};
                const double l = term_bound(a, x, false);
                const double h = term_bound(a, x, true);
                // a * x_j <= hi - (least of the others), a * x_j >= lo - (most of the others).
                double cap = kInf, floor = -kInf;
                if (std::isfinite(rows.hi[r])) {
                    const int open = least.open - (std::isinf(l) ? 1 : 0);
                    if (open == 0)
                        cap = rows.hi[r] - (least.finite - (std::isinf(l) ? 0.0 : l));
                }
                if (std::isfinite(rows.lo[r])) {
                    const int open = most.open - (std::isinf(h) ? 1 : 0);
                    if (open == 0)
                        floor = rows.lo[r] - (most.finite - (std::isinf(h) ? 0.0 : h));
                }
                double new_hi = kInf, new_lo = -kInf;
                if (a > 0) {
                    new_hi = cap / a;
                    new_lo = floor / a;
                } else {
                    new_hi = floor / a;
                    new_lo = cap / a;
                }
                // Sums of floating-point terms are a little off; a bound a hair too tight would
                // let an M cut a point that lies right at it, so a bound read from a sum gives
                // way a hair, or as far as rounding can reach where that is further. One term
                // is one division, as exact as the row.
                const std::size_t n = end - begin;
                const bool sum = n > 1;
                const double reach_cap = sum ? rounding_reach(n, least.size, rows.hi[r], a) : 0.0;
                const double reach_floor = sum ? rounding_reach(n, most.size, rows.lo[r], a) : 0.0;
                const double reach_hi = a > 0 ? reach_cap : reach_floor;
                const double reach_lo = a > 0 ? reach_floor : reach_cap;
                auto give_way = [](double bound, double reach) {
                    return std::max(kSumGive * std::max(1.0, std::fabs(bound)), reach);
                };
                if (std::isfinite(new_hi)) {
                    if (integral(j))
                        new_hi = floor_integral(new_hi + reach_hi);
                    else if (sum)
                        new_hi += give_way(new_hi, reach_hi);
                }
                if (std::isfinite(new_lo)) {
                    if (integral(j))
                        new_lo = ceil_integral(new_lo - reach_lo);
                    else if (sum)
                        new_lo -= give_way(new_lo, reach_lo);
                }
                bool moved = false;
                if (new_hi < box.hi[j] && moved_enough(box.hi[j], new_hi)) {
                    box.hi[j] = new_hi;
                    moved = true;
                }
                if (new_lo > box.lo[j] && moved_enough(box.lo[j], new_lo)) {
                    box.lo[j] = new_lo;
                    moved = true;
                }
                if (!moved)
                    continue;
                if (box.lo[j] >
                    box.hi[j] + limits.relative_move * std::max(1.0, std::fabs(box.hi[j]))) {
                    consistent = false;
                    break;
                }
                if (walked_in[j] == pass) {
                    const std::size_t other = left_out[j];
                    if (other != kNone && other != r) {
                        if (!queued[other]) {
                            queued[other] = 1;
                            next.push_back(other);
                        }
                        left_out[j] = kNone;
                    }
                    continue;
                }
                walked_in[j] = pass;
                left_out[j] = r;
                for (std::size_t p = col_start[j]; p < col_start[j + 1]; ++p) {
                    const std::size_t other = col_rows[p];
                    if (other != r && !queued[other]) {
                        queued[other] = 1;
                        next.push_back(other);
                    }
                }
            }
            if (!consistent)
                break;
        }
        todo.swap(next);
        next.clear();
    }
    return consistent;
}

std::size_t ColumnBounds::add_column(const Interval &own, bool integral) {
    m_own.lo.push_back(own.lo);
    m_own.hi.push_back(own.hi);
    m_own.integral.push_back(integral ? 1 : 0);
    return m_own.lo.size() - 1;
}

bool ColumnBounds::propagate(const PropagationLimits &limits) {
    m_box = m_own;
    return propagate_bounds(rows, m_box, limits);
}

Interval ColumnBounds::moved(std::size_t j) const {
    if (j >= m_box.lo.size())
        return {};
    return {m_box.lo[j] > m_own.lo[j] ? m_box.lo[j] : -kInf,
            m_box.hi[j] < m_own.hi[j] ? m_box.hi[j] : kInf};
}

} // namespace pemrix::model
