// The HiGHS script's proof of a MIP answer: the functions `point_holds` and `proven` that
// append_mip_solve writes ahead of the first solve, inlined from the runtime's source
// (pemrix/_proof/highs.py).
//
// HiGHS takes a row as met within its tolerance (1e-6), and an integer column within it of a
// whole number. Beside a strict comparison, whose gap is about that size, several rows each
// broken by a little bridge the gap, and an integer assignment that is no solution comes
// through as the optimum, whole units off. So the script reports an optimum only for a point
// that `point_holds` passes: its integer columns rounded, every row and bound met within the
// tolerance both scripts share (pemrix/_proof/point_check.py), far below any gap. Where the point
// misses, `proven` solves the continuous columns again around the rounded integers, an LP at a
// tight tolerance: its point stands where it passes and is as good as the solver's (the margin
// of one optimum, since the solver's value may beat the exact one by its tolerances; between
// exact values the proof's own margin, PROOF_MARGIN, far below it). Where that LP has no point, or
// a worse one, the assignment is left out and the MIP solved again. A row asks that some integer
// column leave its value: a column at a side of its box moves inward, one inside a finite box does
// so through two binary columns of its own (below, above); a column inside its box with an open
// side cannot be held so by a row, and the search goes on in two more boxes, below its value and
// above it, the column at its value in the box of the row. Every point found is checked so, and the
// best checked one is kept; the MIPs solved again ask for a point better than it. HiGHS's
// "infeasible" is taken as proof, since its tolerances only widen the model.
//
// Where HiGHS cannot decide some rows at all (a big-M value beside a gap beneath every
// tolerance it allows), its optimum and its "infeasible" prove nothing: it has answered a point
// a quarter worse than the optimum, under every setting, as optimal. Those rows hold under
// their binary columns (`flags`), and with those fixed the rows that remain keep their gaps.
// So `proven` branches on the flags: each case's LP without integrality, at a tight tolerance,
// bounds what the case can give, and a case is dropped where that bound is no better than the
// best checked point; a case with every flag fixed is a MIP HiGHS decides, searched as above.
//
// All the solves of one proof share the script's limit for the solves it adds; where it runs
// out, or a solve gives no answer, the answer is the error `message`, never a point that has
// not passed.
#include "_shared/runtime_text.hpp"
#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

// The point check both scripts share, and the solver's point with its integer columns rounded
// and whether it meets every row and bound within the point tolerance.
void SciPyCSCCodeGenerator::append_point_check() {
    for (std::string_view name : {"rows_miss", "bounds_miss"})
        runtime::add_definition(out, "point_check", name);
    runtime::add_definition(out, "highs", "point_holds");
}

void SciPyCSCCodeGenerator::append_proven() { runtime::add_definition(out, "highs", "proven"); }

} // namespace pemrix::matrix
