"""Exact answers from the HiGHS script on small models with large numbers, in bounded time.

Random differential testing found small models whose HiGHS script answered a wrong optimum
with exit 0 (a MIP tolerance of 1e-9 that lost the optimum, a big-M of 1e9 beside a gap of
1e-6 that HiGHS cannot decide under any setting) or searched for minutes. Each model below
answers its true optimum or the honest "not proven" error, within a generous wall bound, on
both back ends. The optima are gurobipy's on the same model, and agree with a hand
derivation in the comments.
"""

import ast
import contextlib
import io
import re
import time

import pytest

from pemrix._proof.contract import MESSAGES as SHARED_MESSAGES
from pemrix._proof.highs import HIGHS_MESSAGES as MESSAGES
from tests.end_to_end_support import compile_script, run_script, solve_on


NOT_PROVEN = "The optimum is not proven: HiGHS cannot decide the logical rows over ("
NOT_PROVEN_INFEASIBLE = ("The model is not proven infeasible: HiGHS cannot decide the logical rows"
                         " over (")
STAND_IN = "The answer may rest on a stand-in for an open bound"
WALL = 30.0  # seconds; the models answer in about one

BIG_DOMAINS = """
dvar float v0 in 0..1000000; dvar float v1 in 0..1000000;
dvar int v2 in 0..2000000; dvar boolean v3;
maximize -0.001*v0 + 0.001*v1 - 0.001*v2 + 1000*v3;
subject to {
  v1 + 2*v2 >= 1980052;
  -v0 + v2 <= 1466239;
  (v3 == 1) => (v1 <= 972997);
  (-v2 + v1 >= 729019) => (v1 != 466137);
  (2*v1 >= 158372) => (-v1 + v2 <= 595793);
}
"""
# M = 1e9 beside the gap of x != y: HiGHS answers x = 9.99e8 (998800.0001) under every
# setting; x = 7.5e8, y = 0, n = 1999999 is better, and the script proves it case by case.
HUGE_M = """
dvar float x in 0..1e9; dvar float y in 0..1e9; dvar int n in 0..2000000;
minimize 0.001*x + 0.002*y - 0.0001*n;
subject to { x + y >= 750000000; n <= 1999999 || x >= 999000000; x - y != 0; }
"""
FREE_INT = """
dvar int v0; dvar float+ v1; dvar int v2;
maximize 0*v0 - 4*v1;
subject to {
  -2*v2 + 3*v0 <= 12; v2 - v0 - 2*v1 <= -2; v1 - 3*v2 + 3*v0 <= -1;
  ((v1 + 3*v2 == 3) || (2*v1 <= 0)) => (-v2 < -3);
}
"""
# v0 + 2 v2 + 3 v1 < 1 and one of two equations: v2 = 0, v1 = 0, v0 = -1.5 is the best.
NEGATED_ROW = """
dvar float v0; dvar float+ v1; dvar int+ v2;
minimize -2*v0;
subject to {
  !(-v0 - 2*v2 - 3*v1 <= -1);
  (v2 - v1 - v0 == 3) || (3*v1 + 2*v0 - v2 == -3);
}
"""
# v0 >= 5 makes the antecedent -2 v0 <= 2 hold, whose consequent is v0 < 5: infeasible.
CONTRADICTION = """
dvar float v0; dvar boolean v1;
maximize 4*v0 - 4*v1;
subject to {
  2*v0 >= 10;
  (-2*v0 <= 2) => (!(v0 >= 5));
  (2*v1 <= 4 && v1 == 1) => v1 + 2*v0 >= 5;
}
"""
JOB_SHOP = """
int nJobs = 3; int nMach = 2;
range J = 1..nJobs; range M = 1..nMach;
int dur[J][M] = [[3,2],[2,4],[4,1]];
dvar float+ start[J][M];
dvar float+ makespan;
dvar boolean before[J][J][M];
minimize makespan;
subject to {
  forall(j in J) start[j][2] >= start[j][1] + dur[j][1];
  forall(j in J) makespan >= start[j][2] + dur[j][2];
  forall(m in M, i in J, j in J : i < j)
    start[i][m] + dur[i][m] <= start[j][m] || start[j][m] + dur[j][m] <= start[i][m];
}
"""

# x <= 2.5 bounds the integer x by 2; x = 2, f = 1 meets 3x - f <= 5. With the bound written
# as 2.5, HiGHS's presolve answered x = 1.
FRACTIONAL_INT_BOUND = """
dvar int x; dvar boolean f;
maximize x;
subject to { x <= 2.5; 3*x - f <= 5; }
"""

# An objective of about 2e8: with its default relative gap of 1e-4 HiGHS answered
# -208193348.197 as the optimum.
RELATIVE_GAP = """
dvar int v0 in 0..2000000; dvar int v1 in 0..1000000; dvar float+ v2;
minimize 0.001*v0 + 0.002*v1 - 1000*v2;
subject to {
  (3*v0 - 2*v1 < 4955412) && !(-v1 >= 329892);
  !(-2*v0 - v1 > -2074522) || ((-v2 != 110387) && (-v0 - 2*v1 < -2376889));
  v2 <= 208195;
}
"""
# v1 is open above, so a stand-in sizes the big-M of v1's rows. v1 >= 533315060 makes the
# antecedent false and the objective grows with v1 for ever; under the stand-in v1 cannot get
# there, and the best point within it (1000896435.333) was answered as the optimum, the
# stand-in raised tenfold answering the same.
PAST_THE_STAND_IN = """
dvar float v0 in 0..1000000; dvar float+ v1; dvar float v2 in 0..1e9;
dvar float v3 in 0..1000000;
maximize -1000*v0 + v1 - 0.001*v2 + 1000*v3;
subject to {
  !(2*v3 - v2 + v1 >= 535315060) =>
    (!(0.5*v3 + 2*v2 + 1000*v1 >= -294560829) || !(-v0 + 3*v1 >= 2689306));
}
"""
# A big-M near 3e9 beside a gap of 1e-6: under presolve HiGHS answered v0 = -1e6 (1000063007.05)
# and called every better point infeasible; without presolve it finds v0 = 1e6.
PRESOLVE_OPTIMUM = """
dvar int v0 in -1000000..1000000; dvar float v1 in 0..1e9;
minimize -1000*v0 + 0.0001*v1;
subject to {
  (-v0 + v1 != -454483999) => ((-2*v0 + 0.5*v1 == 317035258) || !(v1 <= 656501410));
}
"""
# v1 = 376856544 meets every row (the antecedent holds, 3*v1 being far from 1601811058), but
# beside a big-M of 3e9 HiGHS answers "infeasible" under every setting.
FEASIBLE_CALLED_INFEASIBLE = """
dvar float v0 in 0..2e6; dvar float v1 in 0..1e9;
minimize 0.001*v0 + 0.001*v1;
subject to {
  ((v0 <= v1 - 364161628) || (3*v1 != 1601811058)) => !(v1 != 376856544);
}
"""

# Every variable at its best bound (v0 = v1 = -7, v2 = 8) meets both rows, so 36 is the
# optimum. HiGHS answered 35 with presolve on (with no relative gap too): a reduction of
# parallel rows and columns in the presolve of its restart loses that point.
PRESOLVE_FAULT = """
dvar int v0 in -7..5;
dvar int v1 in -7..3;
dvar float v2 in -2..8;
maximize -3*v0 - v1 + v2;
subject to {
  (2*v0 - v1 + v2 != 0) => (v1 != 4);
  (v0 + v1 - 2*v2 != 3) => (v0 - v1 >= -3);
}
"""
# v1 grows without end (v1 = 3k + 1, v2 = k, v0 = 1 keeps the disequality): unbounded.
# HiGHS followed the ray for minutes, each incumbent better by one than the last.
RAY_BESIDE_A_GAP = """
dvar boolean v0;
dvar int+ v1;
dvar float v2;
maximize v0 + v1 - 0*v2;
subject to {
  3*v0 + 3*v2 - v1 != 1;
}
"""
# x = 3y + 5 + 3b meets both rows for every y: unbounded. HiGHS answered "unbounded or
# infeasible" with presolve and an optimum of 6 without it.
RAY_OF_A_PLAIN_MIP = """
dvar int+ x; dvar float y; dvar boolean b;
maximize x + b;
subject to { 3*b + 3*y - x <= 1; 3*b + 3*y - x >= -5; }
"""
# 2x - 2y is even: no integer point, though the rows without integrality have a ray.
RAY_WITHOUT_A_POINT = """
dvar int x; dvar int y;
maximize x;
subject to { 2*x - 2*y == 1; }
"""
# q in 0..maxint beside a gap of 1: HiGHS answers "infeasible" under every setting, yet
# q["c"] = 100, setup["c"] = 1 costs 230 and is the optimum (c is the cheapest product,
# and one set-up costs less than any split).
MAXINT_DOMAIN = """
{string} P = {"a", "b", "c"};
float cost[P] = [2, 3, 1.5];
float fixed[P] = [100, 50, 80];
dvar int q[P] in 0..maxint;
dvar boolean setup[P];
minimize sum(p in P) (cost[p] * q[p] + fixed[p] * setup[p]);
subject to {
  sum(p in P) q[p] >= 100;
  forall(p in P) q[p] >= 1 => setup[p] == 1;
}
"""

# Rays within one piece of the logic: no direction meets every row (a row that its literal
# relaxes keeps its direction beside a stand-in M), one piece's rows have one. The script must
# answer "unbounded" before its first solve, which followed the first model's ray past a
# minute. First model: v0 = v2 = -t, v1 = 0 meets all three constraints for t > 5.5 and
# raises the objective by 8t. Second: b = 1 relaxes x <= 5. Third: x - y >= 3 holds with
# x = y + 3 for every y >= 0, and x + y grows without end.
RAY_IN_A_PIECE = """
dvar float v0;
dvar int+ v1;
dvar int v2;
maximize -4*v0 + 0*v1 - 4*v2;
subject to {
  (-3*v0 + v1 + 2*v2 >= -1) || ((3*v2 - v1 + 0.5*v0 != 8) && (v0 + v1 - v2 != -4));
  ((v2 - 2*v1 < 2) => (-2*v2 + 2*v1 != 2)) => ((v1 - v0 != 3*v2 - 5) || (-v2 < -1));
  (-2*v2 > 11) => ((0.5*v0 + v2 >= 2*v1 + 9) => (3*v2 > 7));
}
"""
RAY_UNDER_A_FIXED_FLAG = """
dvar float x; dvar boolean b;
minimize -x;
subject to { b == 1; (b == 0) => x <= 5; }
"""
RAY_IN_ONE_DISJUNCT = """
dvar int x; dvar float y;
maximize x + y;
subject to { x + y <= 10 || x - y >= 3; y >= 0; }
"""
# Bounded in every piece (x <= 5 where b = 1, x <= 3 where b = 0): the search for a ray within
# a piece finds none, and the optimum of 5 stands.
BOUNDED_PIECES = """
dvar float x; dvar boolean b;
maximize x;
subject to { (b == 1) => x <= 5; (b == 0) => x <= 3; }
"""
# x >= 265560 wherever 3x - y != 2778723, and y grows without end at a weight of 0.001 beside
# 1000: the direction of y is found, but a fall of 0.001 along it was no ray to a threshold of a
# share of the largest weight, and the answer rested on the stand-in of y.
RAY_ALONG_A_SMALL_WEIGHT = """
dvar float x in 0..1000000; dvar float+ y;
maximize 1000*x + 0.001*y;
subject to { ((x != -372457) && (3*x - y != 2778723)) => !(!(-x >= -265560)); }
"""

# 3*v1 - 3*v0 is never 2, so the disjunction is v1 + v0 <= 5 and the optimum -10: written as
# rows the equation left HiGHS a relaxation that meets it and a search along v1 between its
# stand-ins (open 60576 of the random edge models ran past a minute).
NEVER_EQUAL = """
dvar int+ v0; dvar int v1;
minimize -2*v0 - 2*v1;
subject to { v0 <= 4; (-3*v0 + 3*v1 == 2) || (v1 + v0 <= 5); }
"""

# The equation ties x to 1 + 3*k and y to 2.5 + 6*k: y == 4.5 and x == 2.5 never hold, y == 8.5
# holds at k = 1. Decided from the equations, an atom that never holds leaves no rows behind;
# written as rows, x == 0.5 beside -3*a - 2*b - 3*x == 7 left HiGHS a search along open a and
# b between their stand-ins past a minute (open 60040 of the random edge models).
LATTICE = """
dvar int k in -100..100; dvar float x; dvar float y;
maximize x + y;
subject to { x - 3*k == 1; y == 2*x + 0.5; (y == 4.5) || (x <= 10); (x == 2.5) || (y <= 21);
             (y == 8.5) || (x <= -200); }
"""
LATTICE_SEARCH = """
dvar int a; dvar int b; dvar float x; dvar int c;
maximize 2*b + x - 2*c;
subject to { (!(2*b >= -4) && (2*x >= 9)) || (x == 0.5); x + 3*c <= -4;
             ((c < 10) && (3*c + 2*b + 2*a < 0)) => ((c >= 0) && (-c - 3*b < 2));
             -3*a - 3*x - 2*b == 7; }
"""
# A lattice of decimal steps: 0.1 is no double, so the equation states no lattice, and
# x == 0.3 holds at k = 3; 0.5 is one, and y == 0.75 holds at m = 1.
DECIMAL_LATTICE = """
dvar int k in -100..100; dvar int m in -100..100; dvar float x; dvar float y;
maximize x + y;
subject to { x - 0.1*k == 0; y - 0.5*m == 0.25; (x == 0.3) || (x <= -5); (y == 0.75) || (y <= -5);
             x + y <= 2; }
"""
# The first row bounds v0 by 1.95e12, and 1000*v0 sizes a big-M beyond what HiGHS holds: a
# stand-in serves for that bound as for an open one (a comparison that no point of the bounds
# meets, such as v0 < -621228, needs no M at all). The optimum of FAR_BOUND rests on none of
# it; the optimum of FAR_OPTIMUM (-1949004344900, v0 at 1.95e12) on the stand-in.
FAR_BOUND = """
dvar float+ v0; dvar float v1 in 0..1e9;
minimize v0 + 0.001*v1;
subject to { 0.001*v0 <= -1000*v1 + 804869015182;
             (!(v1 + 2*v0 >= 30016689) => (-v0 != 733813)) || !(v0 >= 621228); }
"""
FAR_OPTIMUM = """
dvar float+ v0; dvar float v1 in 0..1e9; dvar int v2 in 0..1000000;
minimize -v0 + v1 + 0.0001*v2;
subject to { -v2 - v1 + 0.001*v0 <= 949004345;
             !(-v2 + 1000*v0 + v1 >= 1904761293) || (3*v2 + v1 + 0.001*v0 <= -182342807)
               || (0.5*v1 - 2*v0 != 80383026); }
"""
# The rows of an infeasible model push the lower sides of v0 and v1 up without end (to 1e14
# in the propagation's passes): a stand-in above such a side sized an M past what HiGHS holds;
# above the declared side 0 it serves as for any open side.
RUNAWAY_SIDES = """
dvar int+ v0; dvar int+ v1;
maximize 2*v0 - 4*v1;
subject to { v0 - v1 >= 12; 0.5*v1 == v0 + 2;
             ((v0 == -1) => !(-2*v1 >= 2*v0 + 1)) || ((-v0 > 12) && (3*v1 + v0 == -2)); }
"""
# Every point of v0 = 5.5, v1 + v2 = 0.5 is optimal, and HiGHS answered one at the stand-in
# v1 = -999999: another inside the stand-ins proves the optimum.
FACE_OF_OPTIMA = """
dvar float v0; dvar int v1; dvar float v2;
maximize 2*v0 + 2*v1 + 2*v2;
subject to { 0.5*v2 + v1 + v0 != 6; 2*v0 == 11; 2*v1 + 2*v2 == 1;
             (v2 + v0 <= -v1 + 4) => ((-v1 + v2 + v0 != 4) && (-v0 <= -3)); }
"""
# A ray of every row, and the stand-ins of both columns under it: the ray within one piece
# proves it.
RAY_PAST_THE_STAND_INS = """
dvar float x[1..2]; dvar boolean b; maximize x[1] + x[2];
subject to { x[1] >= 5 || b == 1; x[2] >= 3 || b == 1; b == 0 || x[1] >= 2; }
"""
# The piece's point was clipped to the upper stand-in of v0, whose lower side is open.
RAY_BESIDE_ONE_STAND_IN = """
dvar float v0; dvar int v1;
maximize -4*v0;
subject to { ((2*v0 + 2*v1 <= 9) && (v1 < -5)) || ((-3*v1 - v0 != 10) && (-v1 < 9));
             2*v0 == 2*v1 + 7; }
"""
# The equations leave two integer points, v1 = 560500 and v1 = 561000 (v0 = 770424 - v1/500,
# v2 = 561931045 - 1000*v1 - v0), and the row of `<=` cuts the first (2268635 > 1838794); at
# the second, v0 = 769302, v2 = 161743 and the disequality's sum is 1657361, far from its side:
# the optimum is -769140818. The bound pass sizes the disequality's big-M value from that very
# sum, so the point sits on the bound of its row, and with every flag fixed HiGHS's presolve
# reads that side from t + M - M in doubles and answered "infeasible" under every setting.
def on_the_big_m_bound(rows):
    return ("dvar int v0 in -1000000..1000000; dvar int v1 in -1000000..1000000;\n"
            "dvar int v2 in 0..1000000;\nmaximize -1000*v0 - 0.001*v1 + v2;\nsubject to {\n"
            + rows + "  -v2 + 0.5*v1 + 2*v0 != 2718470;\n  0.001*v1 + 0.5*v0 == 385212;\n"
            "  v2 + v0 == -1000*v1 + 561931045;\n}\n")


ON_THE_BIG_M_BOUND = on_the_big_m_bound("  0.5*v0 + v1 + 2*v2 <= 1838794;\n")
# without the row of `<=` the first point is the optimum: -1000*770424 - 560.5 + 661742
BESIDE_THE_BIG_M_BOUND = on_the_big_m_bound("")
# and with v1 <= 560999 too neither point is left: the exact program confirms "infeasible"
NONE_ON_THE_BIG_M_BOUND = on_the_big_m_bound("  0.5*v0 + v1 + 2*v2 <= 1838794;\n"
                                             "  v1 <= 560999;\n")
FAR_STAND_IN = "The answer may rest on a stand-in for a bound that sizes a big-M value beyond"

# v3 = 0 meets the disjunction whatever v1 is: -v1 runs to -inf. The HiGHS script's exact
# program stops at v1 = 1.1e15, where the M of v1's stand-in cuts the row of v3 = 0 off; that
# point's own piece, the row left out, has the ray.
RAY_IN_THE_OPTIMUMS_PIECE = """
dvar float v0 in 0..1e15; dvar float v1; dvar float v2 in 0..1e14; dvar boolean v3;
minimize -v1 + 0.001*v3;
subject to { !(-v0 - v1 != v2 + 850777507509334) || (v3 < 1); }
"""
# 2*v1 >= 1518242052307 holds for every v1 >= 1e12, so the disjunction asks nothing; v2 =
# v0 + 0.001*v1 - 1e9 <= 1e16 leaves v1 <= 1e19 + 1e12 - 1000*v0: at v0 = 0, v2 = 1e16 the
# objective is 1e19 + 1e12 + 1e13 = 1.0000011e19. The exact program's optimum at the stand-in
# of v1 (1.8e16) is its M's; the piece of its point reaches the optimum.
OPTIMUM_PAST_A_STAND_IN_M = """
dvar float v0 in 0..1e15; dvar float+ v1; dvar float v2 in 0..1e16;
maximize v1 + 0.001*v2;
subject to { (2*v2 + v1 <= 7364841591015683) || (2*v1 >= 1518242052307);
             v1 >= 1000000000000; v0 + 0.001*v1 - v2 == 1000000000; }
"""
# A disequality leaves every v3 but one: v3 runs to +inf. The exact program stops at 2e13, where
# the M of v3's stand-in holds the side v3 > v0 + 0.5*v1 - 5e10 of the disequality; that side,
# its own piece, has the ray.
RAY_PAST_A_DISEQUALITY = """
dvar float v0 in -1e13..1e13; dvar int v1 in 0..100000000000; dvar float v3;
maximize 0.00000000001*v3;
subject to { !(-v3 + v0 + 0.5*v1 == 50000000000); }
"""
# No point: v3 - v2 == 4.58e13 and -v2 - v3 >= 9.99e12 leave v3 <= 1.79e13 and v2 <= -2.79e13,
# so 2*v1 <= v3 - 2.33e13 < 0 is out and v0 <= v1 + 3*v2 - 1e12 <= -8.37e13, below the -1.34e12
# that the third row leaves. The stand-ins' check finds a point of the rows without the one that
# rests on v0's stand-in; its piece has none, and once that piece is left out no point is left.
NO_POINT_ONCE_A_PIECE_IS_LEFT_OUT = """
dvar float v0; dvar float v1 in 0..1e12; dvar float v2; dvar float v3 in 0..1e14;
maximize -0.000000000001*v0 - 0.000000001*v1 - v2 - 0.000000001*v3;
subject to { (v1 + 3*v2 - v0 >= 1000000000000) || (2*v1 - v3 <= -23344448400155);
             v3 - v2 == 45758861594374; 0.001*v3 + 3*v0 >= -0.5*v1 - 3486584156520;
             -v2 - v3 >= 9991480034503; }
"""
# v0 runs to -inf: nothing bounds it below, the implication never applies (-v1 > 614402 with
# v1 >= 0). Gurobi's search meets a node without a bound, and the stand-ins of 1e6 leave no
# point (v2 >= 5.7e14 has v2 in rows, and the rows' bounds get stand-ins too); the search for a
# ray within one piece finds it, as the HiGHS script's does.
RAY_BESIDE_ROWS_PAST_THE_STAND_INS = """
dvar float v0; dvar int v1 in 0..1000000; dvar float v2 in 0..1e15;
minimize 0.000000000001*v0 - 0.000000001*v2;
subject to { (v1 + 0.5*v2 >= 284907251184708) &&
             ((-v1 > 614402) => (0.001*v0 + 0.5*v1 <= -500000)); }
"""
# v0 runs to +inf beside every v3: v0 - v1 + 0.5*v3 >= 1.6e12 has no point within stand-ins of
# 1e6 or 1e7, so Gurobi's stand-ins prove nothing; the ray within one piece does.
RAY_PAST_A_ROW_OF_1E12 = """
dvar float v0; dvar float v1 in 0..1e12; dvar float v3;
minimize -0.000000000001*v0 + 0.00000000001*v1 - 0.000000001*v3;
subject to { 0.001*v3 != -1000000000; v0 - v1 + 0.5*v3 >= 1628935941236; }
"""
# v1 <= 1 always holds, so v0 + 0.5*v2 >= 807435644575, and 0.5*v2 <= v1 + 1 leaves v2 <= 4:
# v0 runs to +inf, where its weight of 1e-11 (the objective's least) lifts the objective.
RAY_OF_THE_LEAST_WEIGHT = """
dvar float+ v0; dvar boolean v1; dvar float v2;
maximize 0.00000000001*v0 + 0.000000000001*v1 + v2;
subject to { (!(v0 + 0.5*v2 >= 807435644575) => !(v1 <= 1)) &&
             ((-v1 < -1) || (0.5*v2 <= v1 + 1)); }
"""
# v0 runs to +inf where 0.5*v0 + 0.001*v1 stays off 42017 and v0 keeps below
# 0.5*v1 - v2 + 1524350, the disequality's lower side. Gurobi's search meets a node without a
# bound, and at the stand-ins' optimum the binaries pick the upper side, a bounded piece; the
# ray within one piece has its point on the strict side, met by Gurobi only within its
# tolerance (1.0996e-5 past the side for a gap of 1.1e-5): found again with the integers
# fixed, and the direction decided exactly, it proves the ray.
RAY_BESIDE_A_DISEQUALITY_MET_WITHIN_TOLERANCE = """
dvar float+ v0; dvar int v1 in 0..1000000; dvar int v2 in 0..1000000;
maximize 0.0001*v0 + v1 + 0.0001*v2;
subject to { !(0.5*v0 == -0.001*v1 + 42017) => (-v0 + 0.5*v1 - v2 != -1524350); }
"""
# v2 runs to +inf beside -v2 in the objective (v1 = 4, v0 = v3 = 0 keep -v3 + 2*v1 > 7 and the
# disjunct 2*v1 + 2*v0 + 2*v3 > 7, and 3*v3 - v1 - 2*v2 != 6 once v2 passes -5). Gurobi's solve
# with stand-ins of 1e6 over free integers searched its whole budget; the ray within one piece,
# sought first, proves the model unbounded.
RAY_BEFORE_THE_STAND_INS_OF_FREE_INTEGERS = """
dvar int v0; dvar int v1; dvar float v2; dvar int v3;
minimize 2*v0 + 2*v1 - v2 + 3*v3;
subject to {
  ((v1 - v2 + v3 >= 10) || (2*v1 + 2*v0 + 2*v3 > 7))
    || ((2*v0 + 2*v1 + 2*v2 == 7) && (3*v1 - 2*v0 + 3*v3 < 1));
  !(3*v3 - v1 - 2*v2 == 6);
  -v3 + 2*v1 > 7;
}
"""
# Where the consequent holds, 3*v0 > 7 and v1 - v0 + 3*v2 < 11 keep the objective,
# (v1 - v0 + 3*v2) - v0, below 26/3 by its two gaps; where it fails the antecedent fails too,
# v1 + 2*v0 + v2 == 8 leaving 8 - 4*v0 + 2*v2 <= 22/3 (v2 <= -1/3). The optimum lies on a face
# along which v1 rises and v2 falls without end (v1 + 3*v2 fixed), Gurobi's solves with
# stand-ins end at one of them, and no point past them beats it.
OPTIMUM_ON_A_FACE_TO_THE_STAND_INS = """
dvar float+ v0; dvar float v1; dvar float v2;
maximize -2*v0 + v1 + 3*v2;
subject to {
  ((-3*v2 + 3*v0 + 0.5*v1 <= 8) || (v1 + 2*v0 + v2 != 8))
    => (!(3*v0 <= 7) && !(v1 - v0 + 3*v2 >= 11));
  -v0 - v1 <= 10;
  -3*v2 >= 1;
}
"""

# v0 - v1 >= 1e14 leaves one point, v0 = 1e14 and v1 = 0, where the antecedent fails and the
# consequent's sum 0.001*v0 - 2*v1 is 1e11, on its side. The flag of that comparison takes two
# rows whose sides are no numbers of the model: -1e11 + M (M = 100.71054077148438), and
# 1e11 - 2e-5 beside an M sized against the double of that side. Read as decimals, the first
# asked the sum for 7.7e-7 more than 1e11 and the second left it 4.7e-6 short: the exact
# program answered "infeasible" on both back ends.
def flags_sides(row):
    return ("dvar float v0 in 0..1e14; dvar float v1 in 0..1e14;\n"
            "maximize 0.00000000001*v0 + 0.000000001*v1;\nsubject to {\n"
            "  (-2*v0 >= v1 + 258743395293776) => (!(0.001*v0 - 2*v1 >= 100000000000));\n"
            "  v0 - v1 >= 100000000000000;\n" + row + "}\n")


ON_A_FLAGS_SIDES = flags_sides("")
PAST_A_FLAGS_SIDE = flags_sides("  0.001*v0 - 2*v1 >= 100000000000.0001;\n")

# With v0 = 0, the disjunct v0 + v1 + v2 == 1135451 leaves 999*v1 < 421391805 under the negated
# row: v1 = 421813, v2 = 713638, -420385.724; the other, v1 + v2 >= 1441920, leaves v1 = 421506
# and -419465.172; a unit of v0 costs 1000 and frees the negated row by 1. A case's LP of
# HiGHS's presolve at the proof's tight tolerance answered "unknown" beside the rows' big-M
# values, and without presolve its bound.
CASE_LP_WITHOUT_PRESOLVE = """
dvar int v0 in 0..1000000; dvar int v1 in -1000000..1000000; dvar float v2 in 0..2e6;
minimize 1000*v0 - v1 + 0.002*v2;
subject to { !(-v0 + v2 >= -1000*v1 + 422527256);
             (v0 + v1 + v2 == 1135451) || (v1 + v2 >= 1441920); }
"""


def optimal(value):
    return ("OPTIMAL", value)


# (id, model, the true answer, what the HiGHS script may answer besides it, gurobipy mark)
CASES = [
    ("big domains", BIG_DOMAINS, optimal(1469.469), None, None),
    ("M 1e9 beside a gap of 1e-6", HUGE_M, optimal(749800.0001), None, None),
    ("free int in an implication", FREE_INT, optimal(-6.0), STAND_IN, None),
    # the second solve that confirms the optimum runs under HiGHS's default tolerance, where
    # a selector 1e-6 from 0 beside a stand-in M of 5e6 makes a better point of the rows
    ("negated row and a disjunction", NEGATED_ROW, optimal(3.0), NOT_PROVEN, None),
    ("an implication that contradicts a row", CONTRADICTION, ("INFEASIBLE", None), STAND_IN,
     None),
    ("job shop", JOB_SHOP, optimal(10.0), None, None),
    ("fractional bound of an integer column", FRACTIONAL_INT_BOUND, optimal(2.0), None, None),
    ("relative gap of an objective of 2e8", RELATIVE_GAP, optimal(-208193962.739), None, None),
    ("better points past the stand-in", PAST_THE_STAND_IN, ("UNBOUNDED", None), STAND_IN, None),
    ("an optimum of presolve beside a big-M of 3e9", PRESOLVE_OPTIMUM, optimal(-999936192.9484),
     None, None),
    ("a feasible model called infeasible beside a big-M of 3e9", FEASIBLE_CALLED_INFEASIBLE,
     optimal(376856.544), None, None),
    ("a presolve reduction that loses the optimum", PRESOLVE_FAULT, optimal(36.0), None, None),
    ("a ray beside a gap of 1e-6", RAY_BESIDE_A_GAP, ("UNBOUNDED", None), STAND_IN, None),
    ("a ray of a plain MIP", RAY_OF_A_PLAIN_MIP, ("UNBOUNDED", None), None, None),
    ("a ray without an integer point", RAY_WITHOUT_A_POINT, ("INFEASIBLE", None), None, None),
    # HiGHS answers "infeasible"; the cases of the rows' truth values find the optimum
    ("a domain up to maxint under an implication", MAXINT_DOMAIN, optimal(230.0), None, None),
    ("a ray within one piece", RAY_IN_A_PIECE, ("UNBOUNDED", None), None, None),
    ("a ray under a fixed flag", RAY_UNDER_A_FIXED_FLAG, ("UNBOUNDED", None), None, None),
    ("a ray in one disjunct", RAY_IN_ONE_DISJUNCT, ("UNBOUNDED", None), None, None),
    ("bounded in every piece", BOUNDED_PIECES, optimal(5.0), None, None),
    ("a ray along a weight a million times below the largest", RAY_ALONG_A_SMALL_WEIGHT,
     ("UNBOUNDED", None), None, None),
    ("an integer equation that never holds", NEVER_EQUAL, optimal(-10.0), None, None),
    ("equations that tie float columns to lattices", LATTICE, optimal(12.5), None, None),
    ("a bound too far for a big-M that HiGHS holds", FAR_BOUND, optimal(0.0), None, None),
    ("an optimum at a bound too far for HiGHS", FAR_OPTIMUM, optimal(-1949004344900.0),
     FAR_STAND_IN, None),
    ("sides that the rows of an infeasible model push without end", RUNAWAY_SIDES,
     ("INFEASIBLE", None), None, None),
    ("a face of optima past a stand-in", FACE_OF_OPTIMA, optimal(12.0), None, None),
    ("a ray of every row past the stand-ins", RAY_PAST_THE_STAND_INS, ("UNBOUNDED", None), None,
     None),
    ("a ray beside one stand-in of a column", RAY_BESIDE_ONE_STAND_IN, ("UNBOUNDED", None), None,
     None),
    ("lattices of decimal steps", DECIMAL_LATTICE, optimal(1.05), None, None),
    ("an equation off a float column's lattice", LATTICE_SEARCH, ("INFEASIBLE", None), STAND_IN,
     None),
    ("an optimum on the bound of a big-M row", ON_THE_BIG_M_BOUND, optimal(-769140818.0), None,
     None),
    ("an optimum beside the bound of a big-M row", BESIDE_THE_BIG_M_BOUND,
     optimal(-768641818.5), None, None),
    ("no point on the bound of a big-M row", NONE_ON_THE_BIG_M_BOUND, ("INFEASIBLE", None), None,
     None),
    # the exact program's optimum at a stand-in, and the pieces of the model it names
    ("a ray in the piece of the optimum at a stand-in", RAY_IN_THE_OPTIMUMS_PIECE,
     ("UNBOUNDED", None), None, None),
    ("an optimum past a stand-in's M", OPTIMUM_PAST_A_STAND_IN_M, optimal(1.0000011e19), None,
     None),
    ("a ray past the M of a disequality", RAY_PAST_A_DISEQUALITY, ("UNBOUNDED", None), None,
     None),
    ("no point once a piece is left out", NO_POINT_ONCE_A_PIECE_IS_LEFT_OUT, ("INFEASIBLE", None),
     None, None),
    # Gurobi's stand-ins leave no point: its search for a ray within one piece
    ("a ray beside rows past the stand-ins", RAY_BESIDE_ROWS_PAST_THE_STAND_INS,
     ("UNBOUNDED", None), None, None),
    ("a ray past a row of 1e12", RAY_PAST_A_ROW_OF_1E12, ("UNBOUNDED", None), None, None),
    ("a ray of the objective's least weight", RAY_OF_THE_LEAST_WEIGHT, ("UNBOUNDED", None), None,
     None),
    ("a ray beside a disequality met within tolerance",
     RAY_BESIDE_A_DISEQUALITY_MET_WITHIN_TOLERANCE, ("UNBOUNDED", None), None, None),
    ("a ray before the stand-ins of free integers", RAY_BEFORE_THE_STAND_INS_OF_FREE_INTEGERS,
     ("UNBOUNDED", None), None, None),
    ("an optimum on a face that runs to the stand-ins", OPTIMUM_ON_A_FACE_TO_THE_STAND_INS,
     optimal(8.66662666667), None, None),
    # the one point of the rows sits on the sides of both rows of the consequent's flag
    ("a point on the sides of a flag's two rows", ON_A_FLAGS_SIDES, optimal(1000.0), None, None),
    ("no point past the side of a flag's row", PAST_A_FLAGS_SIDE, ("INFEASIBLE", None), None,
     None),
    ("a case's LP that presolve leaves undecided", CASE_LP_WITHOUT_PRESOLVE,
     optimal(-420385.724), None, None),
]


def check(result, want, honest_error):
    if result["status"] == "ERROR" and honest_error is not None:
        assert result["message"].startswith(honest_error), result
        return
    assert result["status"] == want[0], result
    if want[1] is not None:
        assert result["objective_value"] == pytest.approx(want[1], rel=1e-6, abs=1e-6), result


@pytest.mark.parametrize("model, want, honest_error", [
    pytest.param(*c[1:4], id=c[0]) for c in CASES])
def test_the_highs_script_answers_the_optimum_or_not_proven_in_bounded_time(
        model, want, honest_error):
    start = time.monotonic()
    result = run_script(compile_script(model))
    assert time.monotonic() - start < WALL, result
    check(result, want, honest_error)


# Cases whose gurobipy script holds a big-M value at which doubles lie further apart than the
# tolerance: the exact program of the HiGHS script decides it there, and where that ends at a
# stand-in the answer is the same "not proven" in both scripts, never Gurobi's alone.
EXACT_IN_BOTH = {"an optimum at a bound too far for HiGHS"}


@pytest.mark.parametrize("model, want, honest_error", [
    pytest.param(c[1], c[2], c[3] if c[0] in EXACT_IN_BOTH else None, id=c[0],
                 marks=[pytest.mark.xfail(strict=True, reason=c[4])] if c[4] else [])
    for c in CASES])
def test_the_gurobipy_script_answers_the_optimum(model, want, honest_error):
    start = time.monotonic()
    result = solve_on(model, "gurobi")
    assert time.monotonic() - start < WALL, result
    check(result, want, honest_error)


def test_an_optimum_reports_the_final_gap_of_highs():
    # every MIP solve asks for no relative gap, so the search closed it
    result = run_script(compile_script(RELATIVE_GAP))
    assert result["status"] == "OPTIMAL" and result["stats"]["mip_gap"] == 0.0, result


def facts_of(code):
    """The literal of the facts that the compiler hands the script's runtime."""
    line = next(l for l in code.splitlines() if l.startswith("facts = "))
    return ast.literal_eval(line.removeprefix("facts = "))


def test_the_not_proven_error_names_the_variables_of_the_rows_in_doubt():
    # The rows of x - y != 0 and of x >= 999000000 (M near 1e9 beside a gap of 1e-6) are in
    # doubt; n <= 1999999 keeps its gap of 1 under a big-M of 1, and n is not named. The
    # script proves this model's optimum case by case: the error is what it says where it
    # cannot.
    names = facts_of(compile_script(HUGE_M))["doubt"]["names"]
    assert names == "'x', 'y'", names
    message = MESSAGES["doubt_not_proven"].format(names)
    assert message.startswith(NOT_PROVEN + names + ")"), message
    assert message.endswith("bound these variables more tightly, or compile for gurobi"), message


def test_the_not_proven_error_of_a_large_model_names_its_first_ten_variables():
    # The disequalities of twelve pairs, each beside a big-M of 1e9.
    code = compile_script("range R = 1..12; dvar float x[R] in 0..1e9; dvar float y[R] in 0..1e9;"
                          " minimize sum(i in R) (x[i] + y[i]);"
                          " subject to { forall(i in R) x[i] - y[i] != 0; }")
    names = facts_of(code)["doubt"]["names"]
    assert names == ", ".join(f"'x[{i}]'" for i in range(1, 11)) + ", ...", names


@pytest.mark.parametrize("model, names", [
    # the optimum -5e7 lies past the stand-ins of both columns, whose rows cut it off (the
    # script finds it there: test_big_m_bounds.py)
    ("dvar float x[1..2]; dvar boolean b; minimize x[1] + x[2];"
     " subject to { x[1] + x[2] >= -5e7; x[1] >= 5 || b == 1; x[2] >= 3 || b == 1; b == 1; }",
     "'x[1]', 'x[2]'"),
    ('{string} S = {"a b", "c"}; dvar float load[S]; dvar boolean b; minimize sum(s in S) load[s];'
     ' subject to { sum(s in S) load[s] >= -5e7; forall(s in S) load[s] >= 1 || b == 1; b == 1; }',
     "'load[\"a b\"]', 'load[\"c\"]'"),
])
def test_the_stand_in_error_names_the_variables_as_the_model_writes_them(model, names):
    got = facts_of(compile_script(model))["stand_ins"]["names"]
    assert got == names, got
    message = SHARED_MESSAGES["stand_in_open"].format(names)
    assert message.startswith(STAND_IN + " of a variable in a logical constraint (" + names + "):"), message
    assert solve_on(model, "scipy")["objective_value"] == pytest.approx(-5e7)


@pytest.mark.parametrize("columns, again", [
    # small: solved again without presolve, whose better point stands
    (2, True),
    (31, False),
])
def test_a_plain_mip_is_solved_again_only_when_small_or_in_doubt(columns, again):
    # No logical rows: nothing is checked, and nothing solved again unless HiGHS answers
    # "Infeasible" or an error, or the MIP is small enough for a solve without presolve.
    code = compile_script(f"dvar int x[1..{columns}] in 0..10; maximize sum(i in 1..{columns})"
                          f" x[i]; subject to {{ x[1] + 2 * x[{columns}] <= 7; }}")
    assert facts_of(code) == {"mip": True}
    solves = []
    from scipy.optimize import linprog as real

    def counted(*args, **kwargs):
        solves.append(kwargs.get("options"))
        return real(*args, **kwargs)

    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code.replace("from scipy.optimize import linprog\n", ""), "<script>", "exec"),
             {"linprog": counted})
    assert len(solves) == (2 if again else 1), solves
    assert again == any(o and o.get("presolve") is False for o in solves), solves


# ---- the search for a ray within one piece confirms what it finds --------------------------

def run_with_piece_answer(code, x, d):
    """Run the script with a linprog that answers the search for a ray within a piece (the MIP
    over twice the model's columns) with the point x and the direction d, at an objective of
    -1; every other solve is HiGHS's own."""
    import contextlib
    import io

    import numpy as np
    from scipy.optimize import OptimizeResult, linprog

    def fake_linprog(c, *args, integrality=None, **kwargs):
        # its objective is 0 on the point's columns and c on the direction's
        if integrality is not None and len(c) == 2 * len(x) and not np.any(c[:len(x)]):
            return OptimizeResult(x=np.array(x + d, dtype=float), fun=-1.0, status=0,
                                  success=True, message="", nit=0)
        return linprog(c, *args, integrality=integrality, **kwargs)

    code = code.replace("from scipy.optimize import linprog\n", "")
    namespace = {"results_container": {}, "linprog": fake_linprog}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<generated script>", "exec"), namespace)
    return namespace["results_container"]["scipy_output"]


# b = 0 asks for 2y = 1, which no integer y meets: the piece has a direction along x and no
# point. The optimum is 5 (b = 1, x = 5).
RAY_IN_A_PIECE_WITHOUT_A_POINT = """
dvar float x; dvar int y; dvar boolean b;
maximize x;
subject to { (b == 1) => x <= 5; (b == 0) => 2*y == 1; }
"""


@pytest.mark.parametrize("model, x, d", [
    # x = 0, b = 1 meets every row, but x <= 5 holds in its piece: no direction raises x
    pytest.param(BOUNDED_PIECES, [0.0, 1.0], [1.0, 0.0], id="a direction its piece refuses"),
    # the direction along x is one of the piece b = 0, but y = 0 breaks 2y = 1
    pytest.param(RAY_IN_A_PIECE_WITHOUT_A_POINT, [0.0, 0.0, 0.0], [1.0, 0.0, 0.0],
                 id="a point that breaks a row"),
])
def test_a_ray_within_a_piece_that_its_checks_refuse_leaves_the_answer_as_it_was(model, x, d):
    code = compile_script(model)
    assert "def piece_ray(p, stop):" in code, code
    result = run_with_piece_answer(code, x, d)
    assert result["status"] != "UNBOUNDED", result
    def answer(r):
        return r["status"], r.get("objective_value"), r.get("message"), r.get("solution")
    assert answer(result) == answer(run_script(code)), result


# ---- what a remaining "Solve error" says --------------------------------------------------

SOLVE_ERROR = "(HiGHS Status 4: Solve error)"


def run_with_answers(code, answer):
    """Run the script with a linprog that answers every MIP solve with `answer` (a status
    and a message)."""
    import contextlib
    import io

    from scipy.optimize import OptimizeResult, linprog

    def fake_linprog(c, *args, integrality=None, **kwargs):
        if integrality is None:
            return linprog(c, *args, **kwargs)
        return OptimizeResult(x=None, fun=None, status=answer[0], success=False,
                              message=answer[1], nit=0)

    code = code.replace("from scipy.optimize import linprog\n", "")
    namespace = {"results_container": {}, "linprog": fake_linprog}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<generated script>", "exec"), namespace)
    return namespace["results_container"]["scipy_output"]


def test_a_solve_error_that_stays_says_its_cause_and_what_to_do():
    result = run_with_answers(compile_script(BIG_DOMAINS), (4, "Solve error. " + SOLVE_ERROR))
    assert result["status"] == "ERROR", result
    message = result["message"]
    assert message.startswith("HiGHS stopped with a solve error (HiGHS Status 4)"), message
    assert "big-M value beside a small gap" in message, message
    assert message.endswith("bound the variables of the logical constraints more tightly, or "
                            "compile for gurobi"), message


@pytest.mark.parametrize("model, message", [
    (FRACTIONAL_INT_BOUND, None),
    # beside rows HiGHS cannot decide, "unbounded or infeasible" is in doubt: the model
    # without integrality has points
    (BIG_DOMAINS, NOT_PROVEN_INFEASIBLE + "'v1', 'v2', 'v3')"),
])
def test_an_answer_that_is_no_solve_error_keeps_highs_message(model, message):
    text = "The problem is unbounded or infeasible. (HiGHS Status 9: model_status is ...)"
    result = run_with_answers(compile_script(model), (4, text))
    if message is None:
        assert result == {"status": "ERROR", "message": text, "objective_value": None}
    else:
        assert result["status"] == "ERROR" and result["message"].startswith(message), result


# A model whose first solve under HiGHS's defaults ends in "Solve error"; a second setting
# solves it. Its optimum (x = (1, 0), w = 3, b = 0) meets both disjunctions' first comparison
# with equality.
EDGE = """
dvar int x[1..2] in -2..1; dvar boolean b; dvar float w in 0..3;
minimize -2 * x[1] + 3 * b - w;
subject to {
  !(b) => (w - 2 * x[1] >= 1 || 2 * x[1] > 1);
  !(b) => (w - 2 * x[2] >= 3 || 2 * x[2] > 3);
}
"""


def test_a_feasible_model_another_setting_solves_never_ends_in_a_solve_error():
    code = compile_script(EDGE)
    result = run_script(code)
    assert result["status"] == "OPTIMAL", result
    assert result["objective_value"] == pytest.approx(-5.0, abs=1e-6), result


# ---- strict comparisons of integral forms keep the gap of 1 -------------------------------

INTEGRAL_HEAD = """
int n = 3; range R = 1..n; float p[R] = [1.0, 2.0, 3.0]; int q[R] = [2, 3, 4];
dvar int x in 0..10; dvar int y in -5..5; dvar boolean b; dvar boolean c;
dvar int z[R] in 0..4; dvar int+ k;
dexpr int tot = sum(i in R) z[i];
minimize x + y + b + c + k;
subject to {
"""
# Every comparison below is between integral forms (integer columns, whole coefficients):
# its strict side, its complement and its disequality are written with the gap of 1, so
# no tolerance decides them and every number of the rows is whole.
INTEGRAL_ROWS = [
    "x < y + 3;", "2*x > 3;", "!(x <= 3);", "!(x + y >= 3);", "!(x == 3);", "x != y;",
    "(b == 1) => (x < 4);", "(x + y > 4) => (x - y > 1);", "(x != 4) => (b == 1);",
    "(b == 1) => (x != 4);", "b == (x < 3);", "c == (x + 2*y > 3);", "x < 3 || y > 4;",
    "x != 3 || y != 2;", "sum(i in R) (z[i] < 2) >= 2;", "sum(i in R) (z[i] != x) >= 2;",
    "(x < 4 && y > 1) => (b == 1);", "(b == 1) => (x < 4 || y > 1);", "!(x < 3 || y > 1);",
    "(k > 3) => (x < 2);", "2*b + 3*c < 4;", "(x < 2) != (y > 3);", "2.0*x < 3.5;",
    "forall(i in R) p[i]*z[i] < 5;", "forall(i in R) (b == 1) => (z[i] < q[i]);",
    "tot != 5;", "(tot > 3) => (y < 2);", "forall(i in R, j in R: i < j) z[i] + 1 != z[j];",
]


def matrix_numbers(code):
    numbers = []
    for name in ("A_ub_data", "b_ub", "A_eq_data", "b_eq"):
        found = re.search(rf"^{name} = \[(.*)\]$", code, re.M)
        if found and found.group(1):
            numbers += [float(v) for v in found.group(1).split(", ")]
    return numbers


@pytest.mark.parametrize("row", INTEGRAL_ROWS)
def test_a_strict_comparison_of_integral_forms_keeps_the_gap_of_one(row):
    code = compile_script(INTEGRAL_HEAD + "  " + row + "\n}\n")
    fractional = [v for v in matrix_numbers(code) if v != round(v)]
    assert not fractional, fractional


@pytest.mark.parametrize("model, warning", [
    (FAR_BOUND, "A bound of variable 'v0' sizes a big-M value beyond what HiGHS holds (below "
                "1e+15): 1000000.0 stands in for it, and the script answers an error where the "
                "answer may rest on it; bound the variable more tightly or rescale it"),
    # two columns with far sides, beside an open one that keeps its own warning
    ("dvar float+ u; dvar float+ w; dvar float z;"
     " minimize u + w; subject to { 0.001*u + 0.001*w <= 8e11;"
     " (1000*u + 1000*w <= 5) || (z >= 3); }",
     "Bounds of variables 'u' and 'w' size big-M values beyond what HiGHS holds (below 1e+15): "
     "1000000.0 stands in for each, and the script answers an error where the answer may rest "
     "on them; bound these variables more tightly or rescale them"),
])
def test_a_bound_too_far_for_highs_is_named_in_its_own_warning(model, warning, caplog):
    import logging

    with caplog.at_level(logging.WARNING, logger="pemrix.matrix_lowering"):
        compile_script(model)
    said = [r.getMessage() for r in caplog.records if r.name == "pemrix.matrix_lowering"]
    assert warning in said, said
