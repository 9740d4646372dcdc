"""The contract of a script's answer, and the one record of the tolerances and margins that
decide it.

A script reports an optimum only for a point that meets every row and bound within the point
tolerance, with no better point; "infeasible" and "unbounded" only where they are proven too.
Where a stand-in, a gap or a tolerance may have decided the answer, it is "not proven", with
the reason. Each number below carries its reason in one line.
"""

# The point check: a row or bound holds within POINT_TOL, and from a size of POINT_TOL_SIZE on
# within that share of its size (1e-15, some four units in the last place of a double: what a
# point an LP solves exactly misses by once written in doubles; bench/README.md, "The check of
# a MIP point"). A strict comparison's gap, 1e-6 or more, is a thousand times that up to 1e6.
POINT_TOL = 1e-09
POINT_TOL_SIZE = 1e6
# The rounding of a row's sum in doubles, relative to its terms' size: ample for rows of a few
# thousand terms; a miss within it of the tolerance is summed again in exact fractions.
SUM_NOISE = 2.0**-40
# Two optima are one where they differ by less than this, relative to the larger (1 at least):
# HiGHS's value of its own point may beat the exact one by what its tolerances allow.
SAME_OPTIMUM = 1e-04
# Between exact values (the best checked point, a relaxation) the proof's own margin.
PROOF_MARGIN = 1e-07
# HiGHS's primal feasibility tolerance for the LPs of a proof, far below its default of 1e-7.
TIGHT_LP_TOL = 1e-10
# A direction is a ray where the objective falls along it by more than this share of the
# largest cost: far above the tolerances of the ray's LP.
RAY_SHARE = 1e-06
# A value within this share (1 at least) of a stand-in counts as at it: what the solver's
# tolerances leave of a point pressed against a big-M bound.
AT_STAND_IN = 1e-06
# The box that holds an optimum at a stand-in off the stand-ins, relative to their size.
INSIDE_STAND_IN = 1e-03
# A side HiGHS or Gurobi dropped as infinite holds where the point keeps it within this share.
DROPPED_SIDE_TOL = 1e-09
# Gurobi: a point beyond the stand-ins must beat their optimum by this share to count.
GUROBI_BEYOND_MARGIN = 1e-04
# Gurobi: how much better than a MIP optimum a point with its integers must be to show that
# the optimality tolerance decided it (a point 1e-9 inside a strict gap beside a coefficient of
# 1e-3 is better by 1e-7 of an optimum of 1).
GUROBI_SHARP_MARGIN = 1e-06
# Gurobi: the stand-ins for the open bounds of a model whose search met a node without a bound.
GUROBI_STAND_INS = (1e6, 1e7)
# Gurobi: the settings of the second solve from scratch (bench/bench_gurobi_check.py):
# IntFeasTol alone left points that miss a row by half the gap; NumericFocus searched minutes.
GUROBI_TIGHT = (("IntegralityFocus", 1), ("IntFeasTol", 1e-09), ("FeasibilityTol", 1e-09))
# Gurobi: the solve around a point's rounded integers; Gurobi holds an indicator row within its
# integrality tolerance even where its binary is fixed, so both tolerances go down.
GUROBI_MEND = (("FeasibilityTol", 1e-09), ("IntFeasTol", 1e-09))
# Gurobi: the MIP solved again where its optimality tolerance may have decided the optimum.
GUROBI_SHARP = (("OptimalityTol", 1e-09),)

# The time budget: every solve that a script adds after its first shares one limit, FLOOR
# seconds or FACTOR times the first solve's time, whichever is more.
HIGHS_BUDGET = (10.0, 10.0)
GUROBI_BUDGET = (10.0, 2.0)
