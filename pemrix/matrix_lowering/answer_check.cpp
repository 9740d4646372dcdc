// The HiGHS script's proof of a MIP answer: the functions `point_holds` and `proven` that
// append_mip_solve writes ahead of the first solve.
//
// HiGHS takes a row as met within its tolerance (1e-6), and an integer column within it of a
// whole number. Beside a strict comparison, whose gap is about that size, several rows each
// broken by a little bridge the gap, and an integer assignment that is no solution comes
// through as the optimum, whole units off. So the script reports an optimum only for a point
// that `point_holds` passes: its integer columns rounded, every row and bound met within the
// tolerance both scripts share (model::point_check_lines), far below any gap. Where the point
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
#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

// The solver's point with its integer columns rounded, and whether it meets every row and bound
// within the point tolerance (model::point_check_lines).
void SciPyCSCCodeGenerator::append_point_check() {
    using Indent = LineWriter::Indent;
    for (const std::string &line : model::point_check_lines())
        out.add(line);
    out.add("def point_holds(x):");
    Indent l1(out);
    out.add("whole = np.asarray(integrality) == 1");
    out.add("x = np.where(whole, np.round(x), x)");
    out.add("edges = np.asarray(bounds, dtype=float).reshape(-1, 2)");
    out.add("return x, not (bounds_miss(x, edges[:, 0], edges[:, 1]) or (A_ub is not None and "
            "rows_miss(A_ub, b_ub, 1, x, whole)) or (A_eq is not None and rows_miss(A_eq, b_eq, "
            "0, x, whole)))");
}

void SciPyCSCCodeGenerator::append_proven() {
    using Indent = LineWriter::Indent;
    const std::string margin = repr_float(PROOF_MARGIN);
    out.add("from scipy.sparse import hstack, vstack");
    out.add("# The answer res to the MIP of cost, proven: a point that meets every row and no "
            "better one,");
    out.add("# or no point; else res as the error `message`. `flags`: the binary columns to "
            "decide case by case.");
    out.add("def proven(res, cost, flags, options, message):");
    Indent l1(out);
    out.add("n, stop = len(c), time.time() + resolve_limit");
    out.add("whole = np.flatnonzero(np.asarray(integrality) == 1)");
    out.add("objective = {j: a for j, a in enumerate(cost) if a}");
    out.add("best, empty, known = None, None, {}");
    out.add("def margin(f):");
    {
        Indent l2(out);
        out.add("return ", margin, " * max(1.0, abs(f))");
    }
    out.add("def left():");
    {
        Indent l2(out);
        out.add("return max(0.0, stop - time.time())");
    }
    // The rows without integrality within `box`, at a tight tolerance.
    out.add("def lp_within(box):");
    {
        Indent l2(out);
        out.add("return linprog(cost, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, "
                "b_eq=b_eq if b_eq else None, bounds=box, method='highs', "
                "options={'primal_feasibility_tolerance': 1e-10, 'time_limit': left()})");
    }
    // The MIP within `box` under the rows `rows` (column: coefficient, <= rhs) over the model's
    // columns and `added` binary columns of the exclusions, asked for a point better than the
    // best one; after a solve error, under the settings of the script's retries.
    out.add("def solve(box, rows, rhs, added):");
    {
        Indent l2(out);
        out.add("if best is not None:");
        {
            Indent l3(out);
            out.add("rows, rhs = rows + [objective], rhs + [best.fun - margin(best.fun)]");
        }
        out.add("def wide(A):");
        {
            Indent l3(out);
            out.add("return None if A is None else hstack([A, csr_matrix((A.shape[0], "
                    "added))]).tocsr()");
        }
        out.add("ub, ub_b = wide(A_ub), list(b_ub)");
        out.add("if rows:");
        {
            Indent l3(out);
            out.add("cut = csr_matrix(([a for r in rows for a in r.values()], ([i for i, r in "
                    "enumerate(rows) for _ in r], [j for r in rows for j in r])), "
                    "shape=(len(rows), n + added))");
            out.add("ub, ub_b = cut if ub is None else vstack([ub, cut]).tocsr(), ub_b + rhs");
        }
        out.add("with warnings.catch_warnings():");
        {
            Indent l3(out);
            out.add("warnings.simplefilter('ignore')");
            std::string settings = "{}";
            for (std::string_view s : kRetrySettings)
                settings.append(", {").append(s).append("}");
            out.add("for settings in (", settings, "):");
            Indent l4(out);
            out.add("got = linprog(np.concatenate([cost, np.zeros(added)]), A_ub=ub, "
                    "b_ub=ub_b if ub_b else None, A_eq=wide(A_eq), b_eq=b_eq if b_eq else None, "
                    "bounds=list(box) + [[0, 1]] * added, method='highs', "
                    "integrality=list(integrality) + [1] * added, options=dict(options, "
                    "time_limit=left(), **settings))");
            out.add("if got.status != 4:");
            Indent l5(out);
            out.add("break");
        }
        out.add("return got");
    }
    // A node: its box, the exclusions' rows and columns, the assignments they leave out, and
    // the MIP's answer in it where one is at hand.
    out.add("stack = [([list(b) for b in bounds], [], [], 0, (), res)]");
    out.add("while stack:");
    {
        Indent l2(out);
        out.add("if left() <= 0.0:");
        {
            Indent l3(out);
            out.add("break");
        }
        out.add("box, rows, rhs, added, excluded, got = stack.pop()");
        out.add("edges = np.asarray(box, dtype=float).reshape(-1, 2)");
        out.add("lo, hi = np.ceil(edges[whole, 0]), np.floor(edges[whole, 1])");
        out.add("branch = [j for j in flags if edges[j, 0] != edges[j, 1]]");
        // Where HiGHS cannot decide the rows, only the point of its answer counts.
        out.add("if got is not None and branch and got.status != 0:");
        {
            Indent l3(out);
            out.add("got = None");
        }
        out.add("if got is None and not branch:");
        {
            Indent l3(out);
            out.add("got = solve(box, rows, rhs, added)");
        }
        out.add("if got is not None:");
        {
            Indent l3(out);
            out.add("if got.status == 2:");
            {
                Indent l4(out);
                out.add("empty = got");
                out.add("continue");
            }
            out.add("if got.status != 0:");
            {
                Indent l4(out);
                out.add("break");
            }
            out.add("got.x = got.x[:n]");
            out.add("x, held = point_holds(got.x)");
            out.add("v = x[whole]");
            out.add("key = v.tobytes()");
            out.add("if held:");
            {
                Indent l4(out);
                out.add("if best is None or got.fun < best.fun:");
                {
                    Indent l5(out);
                    out.add("best = got");
                }
                out.add("if not branch:");
                Indent l5(out);
                out.add("continue");
            }
            // An assignment left out that comes back: the exclusion did not hold in HiGHS.
            out.add("elif key in excluded:");
            {
                Indent l4(out);
                out.add("break");
            }
            out.add("else:");
            Indent l4(out);
            out.add("if key not in known:");
            {
                Indent l5(out);
                out.add("fixed = [list(b) for b in box]");
                out.add("for j, k in zip(whole, v):");
                {
                    Indent l6(out);
                    out.add("fixed[j] = [k, k]");
                }
                out.add("known[key] = None if np.any((v < lo) | (v > hi)) else lp_within(fixed)");
            }
            out.add("lp = known[key]");
            out.add("if lp is not None and lp.status == 0:");
            {
                Indent l5(out);
                out.add("if not point_holds(lp.x)[1]:");
                {
                    Indent l6(out);
                    out.add("break");
                }
                out.add("if best is None or lp.fun < best.fun:");
                {
                    Indent l6(out);
                    out.add("best = lp");
                }
                // HiGHS's value of its own point may beat the exact one of its assignment by
                // what its tolerances allow, so the LP's stands against it within the margin
                // of one optimum; against exact values (the best point, a relaxation) the
                // proof's own margin holds.
                out.add("if not branch and lp.fun <= got.fun + ", repr_float(SAME_OPTIMUM),
                        " * max(1.0, abs(got.fun)):");
                Indent l6(out);
                out.add("continue");
            }
            out.add("elif lp is not None and lp.status != 2:");
            Indent l5(out);
            out.add("break");
        }
        // A case with a flag open: dropped where its rows without integrality give no better
        // point, else split on the flag, the side the LP's point takes searched first.
        out.add("if branch:");
        {
            Indent l3(out);
            out.add("lp = lp_within(box)");
            out.add("if lp.status == 2:");
            {
                Indent l4(out);
                out.add("empty = lp");
                out.add("continue");
            }
            out.add("if lp.status != 0:");
            {
                Indent l4(out);
                out.add("break");
            }
            out.add("if best is not None and lp.fun >= best.fun - margin(best.fun):");
            {
                Indent l4(out);
                out.add("continue");
            }
            out.add("near = float(np.clip(np.round(lp.x[branch[0]]), 0.0, 1.0))");
            out.add("for value in (1.0 - near, near):");
            {
                Indent l4(out);
                out.add("child = [list(b) for b in box]");
                out.add("child[branch[0]] = [value, value]");
                out.add("stack.append((child, [], [], 0, (), None))");
            }
            out.add("continue");
        }
        // Every point of the node but the assignment v.
        out.add("row, side, aux, at = {}, -1.0, [], [list(b) for b in box]");
        out.add("for j, k, a, b in zip(whole, v, lo, hi):");
        Indent l3(out);
        out.add("if a == b:");
        {
            Indent l4(out);
            out.add("continue");
        }
        out.add("if k == a:");
        {
            Indent l4(out);
            out.add("row[j], side = -1.0, side - a");
        }
        out.add("elif k == b:");
        {
            Indent l4(out);
            out.add("row[j], side = 1.0, side + b");
        }
        // d = 1 holds the column below its value, d + 1 = 1 above it.
        out.add("elif np.isfinite(a) and np.isfinite(b):");
        {
            Indent l4(out);
            out.add("d = n + added + len(aux)");
            out.add("aux += [({j: 1.0, d: b - k + 1.0}, b), ({j: -1.0, d + 1: k + 1.0 - a}, -a)]");
            out.add("row[d], row[d + 1] = -1.0, -1.0");
        }
        out.add("else:");
        Indent l4(out);
        out.add("for part in ([at[j][0], k - 1.0], [k + 1.0, at[j][1]]):");
        {
            Indent l5(out);
            out.add("child = [list(s) for s in at]");
            out.add("child[j] = part");
            out.add("stack.append((child, rows, rhs, added, excluded, None))");
        }
        out.add("at[j] = [k, k]");
    }
    {
        Indent l2(out);
        out.add("if row:");
        Indent l3(out);
        out.add("stack.append((at, rows + [r for r, _ in aux] + [row], rhs + [s for _, s in aux] "
                "+ [side], added + len(aux), excluded + (key,), None))");
    }
    out.add("else:");
    {
        Indent l2(out);
        out.add("if best is not None:");
        {
            Indent l3(out);
            out.add("best.x = best.x[:n]");
            out.add("return best");
        }
        out.add("if empty is None:");
        {
            Indent l3(out);
            out.add("res.status, res.success, res.message = 2, False, ",
                    repr_str(std::string(kNoAssignmentLeft)));
            out.add("return res");
        }
        out.add("return empty");
    }
    out.add("res.status, res.success, res.message = 4, False, message");
    out.add("return res");
}

} // namespace pemrix::matrix
