// The row emitters of a constraint run: rows stored into the two blocks by the row
// convention, and the row of a linear comparison from its two sides.
#include "matrix_lowering/row_emitter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include "_shared/arith.hpp"
#include "_shared/errors.hpp"
#include "_shared/log.hpp"
#include "_shared/text.hpp"
#include "matrix_lowering/logic/logic_columns.hpp"
#include "model/doubles.hpp"

namespace pemrix::matrix {

namespace {

// A list with room for `more` elements at the end, the capacity at least doubled as
// push_back would double it.
template <class T> void room_for(std::vector<T> &list, std::size_t more) {
    reserve_growing(list, list.size() + more);
}

} // namespace

std::size_t merge_row_terms(RowTerm *terms, std::size_t n) {
    // Stable: terms of one column keep the order in which they were added, so the sums are
    // bit-identical to adding them one by one into a dense row.
    auto by_column = [](const RowTerm &a, const RowTerm &b) { return a.first < b.first; };
    if (n <= 32) {
        // Short rows: an insertion sort, stable too, without the merge sort's buffer; a term
        // already in place costs one comparison.
        for (std::size_t i = 1; i < n; ++i) {
            if (!by_column(terms[i], terms[i - 1]))
                continue;
            const RowTerm t = terms[i];
            std::size_t j = i;
            for (; j > 0 && by_column(t, terms[j - 1]); --j)
                terms[j] = terms[j - 1];
            terms[j] = t;
        }
    } else {
        std::size_t sorted = 1;
        while (sorted < n && !by_column(terms[sorted], terms[sorted - 1]))
            ++sorted;
        std::size_t second = sorted + 1;
        while (second < n && !by_column(terms[second], terms[second - 1]))
            ++second;
        // Two ascending runs (a row of two sums, each over a set in its columns' order):
        // merged on the stack, a term of the first run before one of the second where their
        // columns tie, which is the stable sort's order, without the sort's buffer.
        constexpr std::size_t kOnStack = 128;
        if (sorted < n && second >= n && n <= kOnStack) {
            std::array<RowTerm, kOnStack> runs;
            std::merge(terms, terms + sorted, terms + sorted, terms + n, runs.begin(), by_column);
            std::copy(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(n), terms);
        } else if (sorted < n) {
            std::stable_sort(terms, terms + n, by_column);
        }
    }
    // Merged in place: the entry written never passes the next one read. Every sum starts
    // at 0.0 (no negative zero).
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n;) {
        const std::int64_t col = terms[i].first;
        double sum = 0.0 + terms[i].second;
        for (++i; i < n && terms[i].first == col; ++i)
            sum += terms[i].second;
        terms[kept++] = RowTerm(col, sum);
    }
    return kept;
}

std::vector<RowTerm> merge_row_terms(std::vector<RowTerm> terms) {
    terms.resize(merge_row_terms(terms.data(), terms.size()));
    return terms;
}

RowEmitter::RowEmitter(SciPyCSCCodeGenerator &g) : gen(g) {}

void RowEmitter::_check_row_numbers(const RowTerm *merged, std::size_t n, double rhs) const {
    bool nan = std::isnan(rhs);
    bool inf = false;
    for (std::size_t i = 0; i < n; ++i) {
        nan = nan || std::isnan(merged[i].second);
        inf = inf || std::isinf(merged[i].second);
    }
    // inf * x is no linear term: 0 * inf has no value (the constant of such a term is often
    // nan for that reason), and the solver refuses it.
    if (inf)
        throw SemanticError(std::string(kRowInfiniteCoefficient));
    if (nan)
        throw SemanticError(std::string(kRowNotANumber));
}

// a.x == +-inf and a.x <= -inf hold for no finite x: the row becomes 0 <= -1, which the
// solver reports as infeasible. a.x <= +inf holds for every x: the row is left out.
void RowEmitter::_add_never_row() {
    ub.rhs.push_back(-1.0);
    ++ub_row_idx;
}

// x <= b is the upper side b of x's bounds, -x <= b the lower side -b. A side from
// kDroppedSide on, which the solver drops, stays a row and its check; so does a row on a
// column without a numeric side of its own to narrow (one whose bounds are not listed yet).
bool RowEmitter::take_as_bound(const RowTerm &term, bool negate, double stored) {
    const double v = negate ? -term.second : term.second;
    const auto col = static_cast<std::size_t>(term.first);
    if (term.first < 0 || col >= gen.bounds.size() || std::fabs(v) != 1.0 ||
        !(std::fabs(stored) < model::kDroppedSide))
        return false;
    const Value &now = v > 0 ? gen.bounds[col].hi : gen.bounds[col].lo;
    if (!now.is_none() && !now.is_number())
        return false;
    const bool upper = v > 0;
    const double side = 0.0 + (upper ? stored : -stored);
    if (open_attempts > 0) {
        bound_rows.push_back({term.first, upper, side});
        return true;
    }
    // A side no tighter than a model column's own, which only the end of the run moves,
    // narrows nothing there (an integer column's whole side stays no tighter once rounded).
    if (col < gen.m_model_columns && now.is_number()) {
        const double was = now.to_double();
        const bool whole =
            gen.integrality && col < gen.integrality->size() && (*gen.integrality)[col] != 0;
        if (!std::isnan(was) && !(upper ? side < was : side > was) &&
            (!whole || std::floor(was) == was))
            return true;
    }
    std::vector<double> &settled = upper ? settled_hi : settled_lo;
    if (settled.size() <= col)
        settled.resize(std::max(gen.bounds.size(), col + 1), std::nan(""));
    double &held = settled[col];
    if (std::isnan(held) || (upper ? side < held : side > held))
        held = side;
    return true;
}

void RowEmitter::store_row(bool eq_block, RowTerm *terms, std::size_t n, double rhs, bool negate) {
    store_merged(eq_block, terms, merge_row_terms(terms, n), rhs, negate);
}

void RowEmitter::store_merged(bool eq_block, const RowTerm *merged, std::size_t n, double rhs,
                              bool negate) {
    // Finite coefficients and a right-hand side that is a number: the usual row.
    bool usual = !std::isnan(rhs);
    for (std::size_t i = 0; i < n; ++i)
        usual &= std::isfinite(merged[i].second);
    if (!usual)
        _check_row_numbers(merged, n, rhs);
    const double stored = negate ? -rhs : rhs;
    if (std::isinf(stored)) {
        if (eq_block || stored < 0)
            _add_never_row();
        return;
    }
    if (rows_as_bounds && !eq_block && n == 1 && take_as_bound(merged[0], negate, stored))
        return;
    RowBlock &block = eq_block ? eq : ub;
    std::int64_t &row = eq_block ? eq_row_idx : ub_row_idx;
    if (const std::size_t ahead = std::min(gen.take_row_entries(), kMostAhead)) {
        room_for(block.rows, ahead);
        room_for(block.cols, ahead);
        room_for(block.data, ahead);
    }
    if (n <= 8) {
        for (std::size_t i = 0; i < n; ++i) {
            const double v = negate ? -merged[i].second : merged[i].second;
            if (std::fabs(v) > kCoefTol) {
                block.rows.push_back(row);
                block.cols.push_back(merged[i].first);
                block.data.push_back(v);
            }
        }
    } else {
        // A longer row is written in place and the lists cut to what it kept.
        room_for(block.rows, n);
        room_for(block.cols, n);
        room_for(block.data, n);
        const std::size_t base = block.data.size();
        block.rows.resize(base + n);
        block.cols.resize(base + n);
        block.data.resize(base + n);
        std::int64_t *rows = block.rows.data() + base;
        std::int64_t *cols = block.cols.data() + base;
        double *data = block.data.data() + base;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = negate ? -merged[i].second : merged[i].second;
            if (std::fabs(v) > kCoefTol) {
                rows[kept] = row;
                cols[kept] = merged[i].first;
                data[kept++] = v;
            }
        }
        block.rows.resize(base + kept);
        block.cols.resize(base + kept);
        block.data.resize(base + kept);
    }
    block.rhs.push_back(stored);
    ++row;
}

void RowEmitter::add_eq_row(std::vector<RowTerm> terms, double rhs) {
    store_row(true, terms.data(), terms.size(), rhs, false);
}

void RowEmitter::add_ub_row(std::vector<RowTerm> terms, double rhs, bool negate) {
    store_row(false, terms.data(), terms.size(), rhs, negate);
}

void RowEmitter::reserve_ahead(std::size_t combinations, std::size_t eq_entries,
                               std::size_t eq_rows, std::size_t ub_entries, std::size_t ub_rows,
                               std::size_t bound_rows_from) {
    for (auto [block, entries, rows] :
         {std::tuple{&eq, eq_entries, eq_rows}, std::tuple{&ub, ub_entries, ub_rows}}) {
        reserve_for_rest(block->rows, combinations, entries);
        reserve_for_rest(block->cols, combinations, entries);
        reserve_for_rest(block->data, combinations, entries);
        reserve_for_rest(block->rhs, combinations, rows);
    }
    reserve_for_rest(bound_rows, combinations, bound_rows_from);
}

// A row whose coefficients leave what HiGHS holds (it drops an entry at or below 1e-9 and
// refuses one from 1e15 on) is scaled by the power of two the rule of doubles gives: every
// point keeps the row exactly as before, and the other back end answers the row as written.
// A span no power of two brings inside is refused with the rule's text. Terms the row
// convention drops as cancelled (1e-12 and below) take no part.
// The script's exact program reads each number of a row as the decimal Python prints for its
// double (0.1 as 1/10), and a flagged row's side parts as the doubles they are: a scaled row
// reaches it as the decimals of its scaled doubles, each within half an ulp of the written
// decimal times the power, so beside a flagged row it may read the scaled row that far off.
// No model we know of turns on it (the rule flags rows whose sides span the doubles, not
// those whose coefficients do); reading the written decimals would need each row's power in
// the facts.
model::DoublesDecision RowEmitter::judged_weights(const RowTerm *terms, std::size_t n) {
    model::WeightSpan span;
    for (std::size_t i = 0; i < n; ++i)
        span.add(terms[i].second);
    return span.judged();
}

double RowEmitter::scaled_for_highs(RowTerm *terms, std::size_t n, double rhs) {
    const model::DoublesDecision d = judged_weights(terms, n);
    model::scale_weights(d, terms, n);
    return model::scaled(d, rhs);
}

void RowEmitter::_linear_row(const std::vector<std::pair<ColKey, double>> &lhs, double lhs_const,
                             std::optional<std::int64_t> lhs_exact,
                             const std::vector<std::pair<ColKey, double>> &rhs, double rhs_const,
                             std::optional<std::int64_t> rhs_exact, std::optional<Rel> rel,
                             const Value &op_v, double lhs_rest, double rhs_rest,
                             const Value &node) {
    // x <= b | x >= b on one column while such rows are kept as bounds: a weight of 1 needs
    // no scaling and the side is a number short of 2^53, so the row is the side at once. Any
    // other row, or one take_as_bound leaves a row, goes the whole way below.
    if (rows_as_bounds && lhs.size() + rhs.size() == 1 && (rel == Rel::Le || rel == Rel::Ge) &&
        !gen.log.on(LOG_DEBUG)) {
        const bool left = !lhs.empty();
        const auto &[key, coef] = left ? lhs.front() : rhs.front();
        if (key >= 0 && std::fabs(coef) == 1.0) {
            const double side = lhs_exact && rhs_exact
                                    ? static_cast<double>(exact_sub(*rhs_exact, *lhs_exact))
                                    : rhs_const - lhs_const;
            const bool negate = *rel == Rel::Ge;
            if (std::isfinite(side) && model::double_spacing(side) <= 1.0 &&
                take_as_bound(RowTerm(key, left ? coef : -coef), negate, negate ? -side : side))
                return;
        }
    }
    // The terms go into one buffer that every row reuses: lhs as they are, rhs negated. A
    // short row of the three plain relations is merged as its terms come (a column seen
    // before adds to its sum, in the order the terms come, as merge_row_terms adds them).
    const std::size_t most = lhs.size() + rhs.size();
    if (m_row_terms.size() < most)
        m_row_terms.resize(std::max(most, 2 * m_row_terms.size()));
    RowTerm *const terms = m_row_terms.data();
    // No relation and != are refused once the terms are checked.
    const Rel r = rel.value_or(Rel::Ne);
    const bool merging = most <= 16 && (r == Rel::Eq || r == Rel::Le || r == Rel::Ge);
    std::size_t n = 0;
    // A key below zero names a coefficient by its text: its column, if there is one.
    auto unnamed = [&](ColKey key, double coef) {
        const std::int64_t idx = gen.coef_column(key);
        // A term on a name without a column would silently vanish from the row.
        if (idx < 0 && std::fabs(coef) > kCoefTol)
            throw gen._not_found_error("indexed variable or parameter", gen.coef_name(key));
        return idx;
    };
    auto gather = [&](auto &&put) {
        for (const auto &[key, coef] : lhs) {
            const std::int64_t idx = key >= 0 ? key : unnamed(key, coef);
            if (idx >= 0)
                put(idx, coef);
        }
        for (const auto &[key, coef] : rhs) {
            const std::int64_t idx = key >= 0 ? key : unnamed(key, coef);
            if (idx >= 0)
                put(idx, -coef);
        }
    };
    // A longer row whose columns come in ascending order, each once (a sum over a range,
    // mostly), is merged as it is written: each sum is 0.0 plus its one term. Adding 0.0
    // (which only turns -0.0 into 0.0) changes no sum that a later merge computes.
    bool ascending = true;
    if (merging) {
        gather([&](std::int64_t col, double v) {
            std::size_t j = n;
            while (j > 0 && col < terms[j - 1].first)
                --j;
            if (j > 0 && terms[j - 1].first == col) {
                terms[j - 1].second += v;
                return;
            }
            for (std::size_t i = n; i > j; --i)
                terms[i] = terms[i - 1];
            terms[j] = RowTerm(col, 0.0 + v);
            ++n;
        });
    } else {
        gather([&](std::int64_t col, double v) {
            ascending = ascending && (n == 0 || terms[n - 1].first < col);
            terms[n++] = RowTerm(col, 0.0 + v);
        });
    }
    // Integer constants fold exactly; only their difference becomes a float.
    const double rhs_value = lhs_exact && rhs_exact
                                 ? static_cast<double>(exact_sub(*rhs_exact, *lhs_exact))
                                 : rhs_const - lhs_const;
    PEMRIX_LOG(gen.log, LOG_DEBUG,
               std::string(kTraceTag) +
                   "Final constraint row: " + repr_int(static_cast<std::int64_t>(n)) +
                   " terms, rhs_value: " + repr_float(rhs_value));

    auto store = [&](bool eq_block, bool negate) {
        if (!merging && !ascending)
            n = merge_row_terms(terms, n);
        store_merged(eq_block, terms, n, scaled_for_highs(terms, n, rhs_value), negate);
    };
    if (r == Rel::Ne)
        throw not_supported("Constraint operator '" +
                            (op_v.is_str() ? op_v.as_str() : quoted_value(op_v)) + "'");
    // What the side's own double rounded away: exact for integer constants (past the 64-bit
    // integers the double stands), else Knuth's two-sum of rhs_const - lhs_const beside what
    // each side's constant lost when it was folded (n + 2*m + 5 - 1e16 <= 0 folds 5 - 1e16).
    auto side_rest = [&]() -> double {
        if (lhs_exact && rhs_exact)
            return integer_rest(exact_sub(*rhs_exact, *lhs_exact), rhs_value);
        const double l_rest = lhs_exact ? integer_rest(*lhs_exact, lhs_const) : lhs_rest;
        const double r_rest = rhs_exact ? integer_rest(*rhs_exact, rhs_const) : rhs_rest;
        return added_rest(rhs_const, r_rest, -lhs_const, -l_rest, rhs_value);
    };
    // Every column integral and every coefficient an integer (the terms merged).
    auto whole_row = [&] {
        for (std::size_t i = 0; i < n; ++i) {
            const double v = terms[i].second;
            if (std::fabs(v) <= kCoefTol)
                continue;
            const auto pos = static_cast<std::size_t>(terms[i].first);
            if (!gen.integrality || pos >= gen.integrality->size() ||
                (*gen.integrality)[pos] != 1 || !is_whole_coefficient(v))
                return false;
        }
        return true;
    };
    if (r != Rel::Lt && r != Rel::Gt && model::double_spacing(rhs_value) > 1.0 &&
        std::fabs(rhs_value) < model::kDroppedSide) {
        // A side of whole values past 2^53 that is no double (n + 3 >= 1e16: 1e16 - 3 rounds
        // to 1e16 - 4): the solvers read the row at the double and may answer a point that
        // breaks it. The row goes to the script's exact program with its exact side, as a
        // strict row's does, one row of A_ub per direction (the exact program reads the
        // sides of those only); the reported point must keep it exactly.
        const double rest = side_rest();
        if (rest != 0.0) {
            n = merge_row_terms(terms, n);
            if (whole_row()) {
                // (named as written: negated where every term stood right, -1e16 <= n - 1e-10)
                const model::DoublesDecision finding =
                    model::decide_whole_side(rhs_value, rest, lhs.empty() && !rhs.empty());
                const bool as_bounds = std::exchange(rows_as_bounds, false);
                for (const bool negate : {false, true}) {
                    if (negate ? r == Rel::Le : r == Rel::Ge)
                        continue;
                    const std::int64_t at = ub_row_idx;
                    store_row(false, terms, n, rhs_value, negate);
                    // (an unknown rest is no part of a side: the row stands unread)
                    std::vector<double> parts{negate ? -rhs_value : rhs_value};
                    if (std::isfinite(rest))
                        parts.push_back(negate ? -rest : rest);
                    if (ub_row_idx != at)
                        gen.flag_exact_row({at, std::move(parts), /*strict=*/true, /*far=*/false},
                                           finding);
                }
                rows_as_bounds = as_bounds;
                return;
            }
        }
    }
    if (r == Rel::Eq)
        return store(true, false);
    if (r == Rel::Le)
        return store(false, false);
    if (r == Rel::Ge)
        return store(false, /*negate=*/true);
    const bool flip = r == Rel::Gt;
    if (std::isinf(rhs_value)) {
        // a·x < +inf holds and a·x < -inf fails for every finite x, as with <=.
        return store_row(false, terms, n, rhs_value, /*negate=*/flip);
    }
    // A strict row is exact only where a·x takes integer values: every column integral
    // and every coefficient an integer. Then a·x < b is a·x <= ceil(b) - 1.
    n = merge_row_terms(terms, n);
    if (!whole_row())
        throw NotSupportedError(
            model::strict_comparison_text(node.is_dict() ? construct_text(node) : op_v.as_str()));
    if (flip)
        for (std::size_t i = 0; i < n; ++i)
            terms[i].second = -terms[i].second;
    const double bound = flip ? -rhs_value : rhs_value;
    // Beside a side where doubles lie more than 1 apart, ceil(b) - 1 rounds back to ceil(b)
    // (from 2^53 on): the row goes to the script's exact program with its exact side, as a
    // conditional row's strict gap does, and stays a row (never a bound) so that it can.
    if (model::double_spacing(bound) <= 1.0) {
        store_row(false, terms, n, std::ceil(bound) - 1.0, false);
        return;
    }
    // (named as written: the side is -bound where the row flipped or every term stood right,
    // but not both: n > -1e16 and -1e16 < n both name -1e+16)
    const model::DoublesDecision gap = gen.judged_gap(std::vector<RowTerm>(terms, terms + n), bound,
                                                      flip != (lhs.empty() && !rhs.empty()));
    // The side's own double may have rounded units away too (3 * n + 15 > 12572959441920132:
    // 12572959441920117 is no double): what it lost, exactly, goes into the exact program's
    // side with the unit, so that it reads the row as written. Past 2^53 every double is a
    // whole number, so the exact side's ceiling is the double plus its rest's ceiling.
    const double rest = side_rest();
    // A rest no double tells moves no side; the row goes to the exact program unread, which
    // leaves the answer not proven with the gap's text.
    const double units = std::isfinite(rest) ? std::ceil(flip ? -rest : rest) - 1.0 : -1.0;
    const Threshold side = moved_side(std::ceil(bound), units, gap);
    const std::int64_t at = ub_row_idx;
    const bool as_bounds = std::exchange(rows_as_bounds, false);
    store_row(false, terms, n, side.value, false);
    rows_as_bounds = as_bounds;
    if (side.gap && ub_row_idx != at) {
        std::vector<double> parts{side.value};
        if (side.residue != 0.0)
            parts.push_back(side.residue);
        gen.flag_exact_row({at, std::move(parts), /*strict=*/true, /*far=*/false,
                            /*unread=*/!std::isfinite(rest)},
                           *side.gap);
    }
}

} // namespace pemrix::matrix
