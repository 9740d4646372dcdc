// The check both scripts make of a MIP point, as the script text of two functions: `rows_miss`
// (whether a row of a sparse matrix misses by more than the point tolerance) and `bounds_miss`
// (whether a value lies outside its bounds by more). One text, so that both back ends judge a
// point alike.
//
// A row's miss is first taken in double arithmetic, where a point that meets the row within
// kPointTol (absolute) is done with at once: a model whose point meets every row pays one
// product of its matrix. A row that misses by more gets its own tolerance from its size (its
// continuous terms, and its side once the integer columns take their values), and where the
// rounding of its sum (2^-40 of its terms' size, ample for rows of a few thousand terms) could
// decide between meeting and missing it, the row is summed again in exact fractions.
#include "_shared/text.hpp"
#include "model/model.hpp"

namespace pemrix::model {

namespace {

// kPointTol * max(1.0, size / kPointTolSize) over an array of sizes, as script text; `max` is
// the numpy function (np.fmax where a size may be nan, an open bound).
std::string tolerance_text(std::string_view size, std::string_view max) {
    return repr_float(kPointTol) + " * " + std::string(max) + "(1.0, " + std::string(size) + " * " +
           repr_float(1.0 / kPointTolSize) + ")";
}

} // namespace

std::vector<std::string> point_check_lines() {
    const std::string tol = repr_float(kPointTol);
    return {
        "from fractions import Fraction",
        "# Whether a row of A x (sense) b misses by more than its tolerance, x with its integer",
        "# columns (whole) rounded: sense 1 for <=, -1 for >=, 0 for ==, one for every row or",
        "# one per row.",
        "def rows_miss(A, b, sense, x, whole):",
        "    b = np.asarray(b, dtype=float)",
        "    d = A @ x - b",
        "    sense = np.broadcast_to(np.asarray(sense, dtype=float), d.shape)",
        "    r = np.where(sense == 0, np.abs(d), sense * d)",
        "    far = np.flatnonzero(r > " + tol + ")",
        "    if not far.size:",
        "        return False",
        "    B, b, r, sense = A[far], b[far], r[far], sense[far]",
        "    tol = " + tolerance_text("(abs(B) @ np.abs(np.where(whole, 0.0, x)) + "
                                      "np.abs(b - B @ np.where(whole, x, 0.0)))",
                                      "np.maximum"),
        "    noise = 2.0 ** -40 * (abs(B) @ np.abs(x) + np.abs(b))",
        "    if np.any(r > tol + noise):",
        "        return True",
        "    for i in np.flatnonzero(r > tol - noise):",
        "        row = B.getrow(i)",
        "        miss = sum(Fraction(a) * Fraction(x[j]) for j, a in zip(row.indices, "
        "row.data)) - Fraction(b[i])",
        "        if (abs(miss) if sense[i] == 0 else miss if sense[i] > 0 else -miss) > tol[i]:",
        "            return True",
        "    return False",
        "# Whether a value of x lies outside lo..hi by more than its tolerance (nan: no side).",
        "def bounds_miss(x, lo, hi):",
        "    return bool(np.any((lo - x > " + tolerance_text("np.abs(lo)", "np.fmax") +
            ") | (x - hi > " + tolerance_text("np.abs(hi)", "np.fmax") + ")))",
    };
}

} // namespace pemrix::model
