// The rows of one constraint run: the A_eq and A_ub blocks under construction, and the
// emitters that store a row into them by the row convention. Every shape of the dispatcher
// and every logical encoding writes its rows through here.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

using model::kRowInfiniteCoefficient;
using model::kRowNotANumber;
inline constexpr double kCoefTol = model::kNoWeight;

// One coefficient of a row under construction: (column position, value). Terms of one row
// are kept in the order they were added; a column may appear more than once.
using RowTerm = std::pair<std::int64_t, double>;

// Sums the terms per column in the order they were added (the same floating-point sums a
// dense row would give), sorted by column. Costs O(k log k) for k terms.
std::vector<RowTerm> merge_row_terms(std::vector<RowTerm> terms);
// The same merge in place over terms[0, n): returns how many entries are left at the front.
std::size_t merge_row_terms(RowTerm *terms, std::size_t n);

// Room in `list` for `combinations` - 1 more combinations like the first, which added the
// entries from `from` on. A first combination unlike the rest costs memory, never a result:
// at most `most` entries (2^23 unless told) are set aside ahead. The room grows as push_back
// grows it, so that a forall run once per binding of an outer one does not move the list
// each time.
inline constexpr std::size_t kMostAhead = std::size_t(1) << 23;
template <class T>
void reserve_for_rest(std::vector<T> &list, std::size_t combinations, std::size_t from,
                      std::size_t most = kMostAhead) {
    if (combinations < 2 || list.size() <= from)
        return;
    const std::size_t per = list.size() - from;
    reserve_growing(list, list.size() + std::min(per * (combinations - 1), most));
}

class RowEmitter {
  public:
    explicit RowEmitter(SciPyCSCCodeGenerator &gen);

    RowBlock eq; // A_eq triplets and b_eq
    RowBlock ub; // A_ub triplets and b_ub
    std::int64_t eq_row_idx = 0;
    std::int64_t ub_row_idx = 0;
    // While set, a row x <= b or -x <= b on one column is kept as a side of that column's
    // bounds instead of a row (the rows of a large model's declared bounds, kBoundRowsUpTo):
    // `bound_rows` in the order they came, undone as rows are, applied once the rows end.
    bool rows_as_bounds = false;
    std::vector<BoundRow> bound_rows;
    // The sides taken while no attempt is open, which no rollback can undo: per column the
    // tightest upper and lower side so far (nan where none came), made at the first one.
    // Narrowing is the same in any order, so these go in beside `bound_rows` at the end, at
    // two numbers per column instead of one record per row.
    std::vector<double> settled_hi, settled_lo;
    // The RunState::Attempt scopes open on this run (a rollback may undo what they hold).
    int open_attempts = 0;

    // Stores one complete row by the row convention: terms summed per column, entries with
    // |v| > 1e-12 in ascending column order, the right-hand side appended even when no
    // entry survives, the block counter advanced. `negate` stores a ">=" row as "<=".
    // An infinite right-hand side never reaches the solver: a row that always holds is left
    // out, one that never holds is stored as the empty row 0 <= -1. A nan anywhere in the
    // row, or an infinite coefficient, is an error.
    void add_eq_row(std::vector<RowTerm> terms, double rhs);
    void add_ub_row(std::vector<RowTerm> terms, double rhs, bool negate = false);
    // The same for terms[0, n), merged in place (the terms are left as the merge leaves them).
    void store_row(bool eq_block, RowTerm *terms, std::size_t n, double rhs, bool negate);
    // The same for terms that merge_row_terms has merged already.
    void store_merged(bool eq_block, const RowTerm *merged, std::size_t n, double rhs, bool negate);
    // Merged terms[0, n) of a plain row scaled in place by the power of two the rule of doubles
    // gives for HiGHS, and the side scaled alike; a NotSupportedError where none serves.
    static double scaled_for_highs(RowTerm *terms, std::size_t n, double rhs);
    // The rule of doubles over the weights of terms[0, n) (those above 1e-12): a
    // NotSupportedError with the rule's text where no power of two serves, else the decision.
    static model::DoublesDecision judged_weights(const RowTerm *terms, std::size_t n);

    // The row of lhs op rhs from the two sides' terms and constants (exact where integers);
    // `rel` is the comparison's relation, `op_v` its operator as the model gives it. A side's
    // rest is what its float constant lost in rounding (Affine::rest). `node`, the comparison,
    // is named in a refusal of it (else its operator).
    void _linear_row(const std::vector<std::pair<ColKey, double>> &lhs, double lhs_const,
                     std::optional<std::int64_t> lhs_exact,
                     const std::vector<std::pair<ColKey, double>> &rhs, double rhs_const,
                     std::optional<std::int64_t> rhs_exact, std::optional<Rel> rel,
                     const Value &op_v, double lhs_rest = 0.0, double rhs_rest = 0.0,
                     const Value &node = Value());

    // Room in the blocks (and among the rows kept as bounds) for `combinations` - 1 more
    // combinations like the one just stored, which began at the given sizes of the lists.
    void reserve_ahead(std::size_t combinations, std::size_t eq_entries, std::size_t eq_rows,
                       std::size_t ub_entries, std::size_t ub_rows, std::size_t bound_rows_from);

  private:
    bool take_as_bound(const RowTerm &term, bool negate, double stored);
    void _check_row_numbers(const RowTerm *merged, std::size_t n, double rhs) const;
    void _add_never_row();

    SciPyCSCCodeGenerator &gen;
    std::vector<RowTerm> m_row_terms; // _linear_row's terms, reused row to row
};

} // namespace pemrix::matrix
