"""Numbers that span the doubles, through both back ends: one rule (model/doubles.hpp) for what
doubles and the solvers' tolerances can decide.

- A plain row whose coefficients leave 1e-8..1e15 (HiGHS drops an entry at or below 1e-9 and
  refuses one from 1e15 on) is scaled by a power of two, which keeps every point of it: both
  back ends answer it, where HiGHS answered `1e-9 * x >= 1` INFEASIBLE and refused
  `1e15 * x >= 2e15` that gurobipy answered. A row no power of two brings inside is refused
  on both.
- A strict gap beside a side where doubles lie further apart than the gap (1e-5 from 2^36 =
  6.9e10 on) cannot be kept in doubles: both back ends answered `x <= 1e12` with
  `!(x <= 1e12)` as if both held. The HiGHS script decides such a model in exact arithmetic
  (pemrix/_proof/exact.py) and answers "not proven", with the rule's text, where the answer
  hangs on the gap (an optimum at a point no double reaches). The gurobipy script, whose
  rows as Gurobi reads them have lost the gap, runs the same exact program over the sparse
  back end's rows of the model, which the compiler hands it, and answers alike: also where the
  sparse lowering settled the comparison from the bounds and wrote no row for it.
- A big-M value from 1e15 on decides no gap beside it, and HiGHS refuses a model with such an
  entry. A side the rows imply that far sizes none (gurobipy takes the indicator form, HiGHS
  a stand-in); a declared one that far sizes an M that only the HiGHS script's exact program
  reads (gurobipy states the row in indicator form): it decides the model alone, and answers
  "not proven" with the rule's text where its tableau would be too large.
- A weight below the dual tolerance beside a column of a wide range: both scripts scale the
  objective by the rule's power of two before the solver sees it.

Each case's answer was worked out by hand.
"""

import pytest

from pemrix import solve
from pemrix.fault_notes import NotSupportedError

MARK = "beyond what doubles and the solvers' tolerances decide"
GAP_1E12 = ("A strict comparison keeps a gap of 1e-05 beside the side 1000000000000.0, where "
            "doubles lie 0.0001220703125 apart, " + MARK + ". Hint: state it in units that keep "
            "its side below 68719476736.0 (a variable in thousands instead of units, say), or "
            "compare with <= or >= instead.")
NOT_PROVEN_1E12 = ("not proven", "The answer is not proven: a " + GAP_1E12[2:])
NOT_PROVEN_MINUS_1E12 = ("not proven", "The answer is not proven: a " + GAP_1E12[2:].replace(
    "1000000000000.0", "-1000000000000.0").replace("below 68719476736.0", "above -68719476736.0"))

SPAN_1E16 = "A constraint has coefficients from 1e-09 to 1e+16 in absolute value, " + MARK
SPAN_1E10_1E14 = ("A constraint has coefficients from 1e-10 to 100000000000000.0 in absolute "
                  "value, " + MARK)
LOGIC_LOOP = ("float c[1..2] = [1, 0.0000000001];\ndvar float x[1..2] in 0..10;\n"
              "dvar boolean b[1..2];\ndvar float y in 0..0.001;\n"
              "maximize sum(i in 1..2) (x[i] - 20 * b[i]);\nsubject to {\n  forall(i in 1..2)\n"
              "    (c[i]*x[i] + 100000000000000*y <= 5) || (b[i] == 1);\n}\n")
DECIMAL_WEIGHT = "dvar int v in 0..100000000000;\ndvar float x in 0..2e12;\n"
DECIMAL_WEIGHT_GAP = "  x != 1e12;\n  x <= 500000000000;\n}\n"

# (id, model, scipy answer, gurobi answer); an answer is ("OPTIMAL", optimum), ("UNBOUNDED",),
# ("INFEASIBLE",), ("not proven", text the message holds), ("refused", line, text the message
# holds), or an answer with a reason it still fails for as its last item.
CASES = [
    ("row_from_1e15", "dvar float x;\nminimize x;\nsubject to {\n  1e15 * x >= 2e15;\n}\n",
     ("OPTIMAL", 2.0), ("OPTIMAL", 2.0)),
    ("row_of_1e16_beside_1", "dvar float x;\ndvar float y in 0..1;\nminimize x;\n"
     "subject to {\n  1e16 * x + y >= 10000000000000001;\n}\n",
     ("OPTIMAL", 1.0), ("OPTIMAL", 1.0)),
    ("row_entry_highs_drops", "dvar float x;\nminimize x;\nsubject to {\n"
     "  0.000000001 * x >= 1;\n}\n", ("OPTIMAL", 1e9), ("OPTIMAL", 1e9)),
    ("row_entries_below_1e_9", "dvar float x in 0..100;\ndvar float y in 0..3;\nmaximize x;\n"
     "subject to {\n  0.0000000001 * x - 0.0000000001 * y <= 0.0000000002;\n}\n",
     ("OPTIMAL", 5.0), ("OPTIMAL", 5.0)),
    ("row_span_past_1e23", "dvar float x;\ndvar float y;\nminimize x;\nsubject to {\n"
     "  1e-9 * x + 1e16 * y >= 1;\n  y <= 0;\n}\n",
     ("refused", 5, "A constraint has coefficients from 1e-09 to 1e+16 in absolute value, " + MARK),
     ("refused", 5, "A constraint has coefficients from 1e-09 to 1e+16 in absolute value, " + MARK)),
    # the same beside data: the gurobipy back end read no row there, and wrote it unscaled
    ("row_span_beside_data", "float K = 2;\ndvar float x;\ndvar float y in 0..1;\nminimize x;\n"
     "subject to {\n  1e-9 * x + 1e16 * y + K >= 3;\n  y <= 0;\n}\n",
     ("refused", 6, "A constraint has coefficients from 1e-09 to 1e+16 in absolute value, " + MARK),
     ("refused", 6, "A constraint has coefficients from 1e-09 to 1e+16 in absolute value, " + MARK)),
    # the same span over indexed variables, in a sum, a division and a loop over data: the
    # gurobipy back end judged only rows over scalar variables, and solved these unscaled
    ("row_span_over_an_indexed_variable", "dvar float x[1..2];\ndvar float y;\n"
     "dvar float z in 0..1;\nminimize x[1];\nsubject to {\n"
     "  x[1] + 0.000000001*y + 10000000000000000*z >= 1;\n  y <= 0;\n}\n",
     ("refused", 6, SPAN_1E16), ("refused", 6, SPAN_1E16)),
    ("row_span_in_a_sum", "range R = 1..2;\ndvar float x[R];\ndvar float y in 0..1;\n"
     "minimize x[1];\nsubject to {\n  x[2] <= 0;\n"
     "  sum(i in R) 0.000000001*x[i] + 10000000000000000*y >= 1;\n}\n",
     ("refused", 7, SPAN_1E16), ("refused", 7, SPAN_1E16)),
    ("row_span_of_a_division", "float d = 1000000000;\ndvar float x[1..2];\n"
     "dvar float y in 0..1;\nminimize x[1];\nsubject to {\n"
     "  x[1] / d + 10000000000000000*y >= 1;\n}\n",
     ("refused", 6, SPAN_1E16), ("refused", 6, SPAN_1E16)),
    # only the second instance spans too far
    ("row_span_in_a_loop_over_data", "float c[1..2] = [1, 0.000000001];\n"
     "dvar float x[1..2];\ndvar float y in 0..1;\nminimize x[1] + x[2];\nsubject to {\n"
     "  forall(i in 1..2)\n    c[i]*x[i] + 10000000000000000*y >= 1;\n}\n",
     ("refused", 7, SPAN_1E16), ("refused", 7, SPAN_1E16)),
    # the same as the consequent of a condition on the data
    ("row_span_under_a_data_condition", "float c[1..2] = [1, 2];\ndvar float x[1..2];\n"
     "dvar float y in 0..1;\nminimize x[1];\nsubject to {\n  forall(i in 1..2)\n"
     "    (c[i] > 1) => 0.000000001*x[i] + 10000000000000000*y >= 1;\n}\n",
     ("refused", 7, SPAN_1E16), ("refused", 7, SPAN_1E16)),
    # merged by column first: y's weights cancel, and 1e-9 beside 1 scales into the range;
    # x[1] = x[2] = 2 / (1 + 1e-9)
    ("row_span_that_cancels", "range R = 1..2;\ndvar float x[R] in 0..1000000000;\n"
     "dvar float y in 0..1;\nminimize x[1] + x[2];\nsubject to {\n  forall(i in R)\n"
     "    0.000000001*x[i] + 10000000000000000*y - 10000000000000000*y + x[3 - i] >= 2;\n}\n",
     ("OPTIMAL", 3.999999996), ("OPTIMAL", 3.999999996)),
    # a loop whose rows HiGHS scales by a power of two, each instance its own
    ("row_scaled_in_a_loop", "float c[1..2] = [0.0000000001, 0.0000000002];\n"
     "dvar float x[1..2] in 0..100;\nmaximize x[1] + x[2];\nsubject to {\n"
     "  forall(i in 1..2)\n    c[i] * x[i] <= 0.0000000002;\n}\n",
     ("OPTIMAL", 3.0), ("OPTIMAL", 3.0)),
    # The same spans inside a logical constraint, each instance judged as a plain row is:
    # gurobipy stated these as indicator rows and answered UNBOUNDED or 20, where HiGHS refused
    # them with another text
    ("logic_span_in_a_disjunction", "dvar float+ x[1..2];\ndvar boolean b;\ndvar int+ y;\n"
     "maximize x[1];\nsubject to {\n  (0.000000001*x[1] + 1e16*y >= 1) || (b == 1);\n}\n",
     ("refused", 6, SPAN_1E16), ("refused", 6, SPAN_1E16)),
    ("logic_span_under_an_implication_in_a_loop", "float c[1..2] = [1, 0.000000001];\n"
     "dvar float x[1..2] in 0..10;\ndvar boolean b;\ndvar float y in 0..1;\n"
     "maximize x[1] + x[2];\nsubject to {\n  forall(i in 1..2)\n"
     "    (b == 1) => c[i]*x[i] + 10000000000000000*y <= 5;\n}\n",
     ("refused", 8, SPAN_1E16), ("refused", 8, SPAN_1E16)),
    ("logic_span_of_a_disequality", "dvar float x[1..2] in 0..10;\ndvar float y in 0..1;\n"
     "maximize x[1];\nsubject to {\n  0.000000001*x[1] + 10000000000000000*y != 1;\n"
     "  y <= 0;\n}\n", ("refused", 5, SPAN_1E16), ("refused", 5, SPAN_1E16)),
    # only the second instance spans too far; filtered out, the first answers: x[1] = 5 with
    # b[1] = 0, x[2] = 10 free
    ("logic_span_in_one_instance", LOGIC_LOOP,
     ("refused", 8, SPAN_1E10_1E14), ("refused", 8, SPAN_1E10_1E14)),
    ("logic_span_filtered_out", LOGIC_LOOP.replace("forall(i in 1..2)", "forall(i in 1..2 : c[i] >= 1)"),
     ("OPTIMAL", 15.0), ("OPTIMAL", 15.0)),
    # A weight HiGHS drops (1e-10) under a condition: the row is scaled into its range as a
    # plain row is, where HiGHS had read 0 >= 1 and answered 1 for these three and 0 for the
    # reified one (b = 1 at x = 1e10: 1 - 0.1)
    ("logic_weight_highs_drops", "dvar float x in 0..10000000000;\ndvar boolean b;\n"
     "minimize b;\nsubject to {\n  (0.0000000001*x >= 1) || (b == 1);\n}\n",
     ("OPTIMAL", 0.0), ("OPTIMAL", 0.0)),
    ("logic_weight_highs_drops_in_an_implication", "dvar float x in 0..20000000000;\n"
     "dvar boolean b;\nminimize b;\nsubject to {\n  (b == 0) => 0.0000000001 * x >= 1;\n}\n",
     ("OPTIMAL", 0.0), ("OPTIMAL", 0.0)),
    ("logic_weight_highs_drops_reified", "dvar float x in 0..20000000000;\ndvar boolean b;\n"
     "maximize b - 0.00000000001 * x;\nsubject to {\n  b == (0.0000000001 * x >= 1);\n}\n",
     ("OPTIMAL", 0.9), ("OPTIMAL", 0.9)),
    ("logic_weight_highs_drops_in_a_loop", "float c[1..2] = [1, 0.0000000001];\n"
     "dvar float x[1..2] in 0..20000000000;\ndvar boolean b[1..2];\n"
     "minimize sum(i in 1..2) b[i];\nsubject to {\n"
     "  forall(i in 1..2) (c[i] * x[i] >= 1) || (b[i] == 1);\n}\n",
     ("OPTIMAL", 0.0), ("OPTIMAL", 0.0)),
    # Weights from 1e15 on (which HiGHS refuses) under a condition: the row and its side times
    # the rule's power of two, as a plain row, and its M sized from the scaled row, where HiGHS
    # had refused each with a big-M text naming the weight. x < 0.5 keeps its gap of 1e-5 of
    # the weight 2e15 (x <= 0.49999); b = 1 beside x = 0.5 (M 5e14 as written); the exact
    # program decides the M of 4.75e15 that x in 0..10 sizes.
    ("logic_weight_from_1e15_negated", "dvar float x;\nmaximize x;\nsubject to {\n"
     "  !(2e15 * x >= 1e15);\n}\n", ("OPTIMAL", 0.49999), ("OPTIMAL", 0.49999)),
    ("logic_weight_from_1e15_in_an_implication", "dvar float x in 0..1;\ndvar boolean b;\n"
     "maximize x + 10*b;\nsubject to {\n  (b == 1) => 2e15 * x <= 1e15;\n}\n",
     ("OPTIMAL", 10.5), ("OPTIMAL", 10.5)),
    ("logic_weight_from_1e15_beside_a_big_m_of_5e14", "dvar float x in 0..1;\n"
     "dvar boolean b;\nmaximize x + b;\nsubject to {\n  (b == 1) => 1e15 * x <= 5e14;\n}\n",
     ("OPTIMAL", 1.5), ("OPTIMAL", 1.5)),
    ("logic_weight_from_1e15_beside_a_far_big_m", "dvar float x in 0..10;\ndvar boolean b;\n"
     "maximize x + 10*b;\nsubject to {\n  (b == 1) => 2e15 * x <= 1e15;\n}\n",
     ("OPTIMAL", 10.5), ("OPTIMAL", 10.5)),
    # y = 1 beside b = 0; then x = 0.5 beside y = 1, or x = 1 beside y = 0.25
    ("logic_weight_from_1e15_in_a_disjunction", "dvar float y in 0..10;\ndvar boolean b;\n"
     "minimize 2*b + y;\nsubject to {\n  (1e16*y >= 1e16) || (b == 1);\n}\n",
     ("OPTIMAL", 1.0), ("OPTIMAL", 1.0)),
    ("logic_weights_from_1e15_in_both_disjuncts", "dvar float x in 0..1;\n"
     "dvar float y in 0..1;\nmaximize x + y;\nsubject to {\n"
     "  (2e15 * x <= 1e15) || (4e15 * y <= 1e15);\n}\n", ("OPTIMAL", 1.5), ("OPTIMAL", 1.5)),
    ("logic_weight_from_1e15_reified", "dvar float x in 0..10;\ndvar boolean b;\n"
     "maximize 3*b - x;\nsubject to {\n  b == (4e15 * x >= 1e16);\n}\n",
     ("OPTIMAL", 0.5), ("OPTIMAL", 0.5)),
    # only the second instance's weight is scaled: b[2] = 1 beside x[2] = 0.25
    ("logic_weight_from_1e15_in_a_loop", "float w[1..2] = [1, 4e15];\n"
     "dvar float x[1..2] in 0..1;\ndvar boolean b[1..2];\n"
     "maximize sum(i in 1..2) (x[i] + 2*b[i]);\nsubject to {\n"
     "  forall(i in 1..2) (b[i] == 1) => w[i] * x[i] <= 1e15;\n}\n",
     ("OPTIMAL", 5.25), ("OPTIMAL", 5.25)),
    # from 1e30 on no power of two serves: the weight's text on both
    ("logic_weight_from_1e30", "dvar float y in 0..1;\ndvar boolean b;\nminimize b;\n"
     "subject to {\n  (1e30*y >= 1) || (b == 1);\n}\n",
     ("refused", 5, "A constraint has the coefficient 1e+30, " + MARK),
     ("refused", 5, "A constraint has the coefficient 1e+30, " + MARK)),
    ("gap_beside_1e12", "dvar float x;\ndvar boolean b;\nmaximize b;\nsubject to {\n"
     "  x <= 1e12;\n  (b == 1) => !(x <= 1e12);\n}\n",
     ("OPTIMAL", 0.0), ("OPTIMAL", 0.0)),
    # the supremum 1e12 - 1e-5 is no double: only "not proven" is exact
    ("disequality_beside_1e12", "dvar float x in 0..2e12;\nmaximize x;\nsubject to {\n"
     "  x != 1e12;\n  x <= 1e12;\n}\n", NOT_PROVEN_1E12,
     NOT_PROVEN_1E12),
    # the same below -1e12: the hint keeps the side above -2^36, not below 2^36
    ("disequality_beside_minus_1e12", "dvar float x in -2e12..0;\nminimize x;\nsubject to {\n"
     "  x != -1e12;\n  x >= -1e12;\n}\n", NOT_PROVEN_MINUS_1E12, NOT_PROVEN_MINUS_1E12),
    ("antecedent_beside_1e12", "dvar float x;\ndvar boolean b;\nmaximize b;\nsubject to {\n"
     "  x <= 1e12;\n  (!(x <= 1e12)) => (b == 0);\n}\n",
     ("OPTIMAL", 1.0), ("OPTIMAL", 1.0)),
    # a weight of 2 and a side from the data: the written row keeps 2e-05
    ("weighted_gap_beside_2e13", "float K = 20000000000000;\ndvar float x in -1e13..1e13;\n"
     "maximize x;\nsubject to {\n  -x == 10000000000000;\n  !(-2 * x <= K);\n}\n",
     ("INFEASIBLE",), ("INFEASIBLE",)),
    # x - y == 1e12 leaves x != y + K no point; the data beside y keep the side 1e12, where
    # the gap rounds away (gurobipy read no side there and answered 1000000000001.0)
    ("data_beside_a_variable", "float K = 1000000000000;\ndvar float x in 0..2e12;\n"
     "dvar float y in 0..1;\nmaximize x;\nsubject to {\n  x - y == 1e12;\n  x != y + K;\n}\n",
     ("INFEASIBLE",), ("INFEASIBLE",)),
    ("gap_below_the_line", "dvar float x in 0..2e10;\ndvar boolean b;\nmaximize b;\n"
     "subject to {\n  x <= 1e10;\n  (b == 1) => !(x <= 1e10);\n}\n",
     ("OPTIMAL", 0.0), ("OPTIMAL", 0.0)),
    # over integers the gap is 1, and doubles lie 2 apart from 2^53 on; but x in 0..1e11 never
    # reaches the side, and the sparse rows that settle it decide the gurobipy script too
    ("integer_gap_beside_2_53", "dvar int x in 0..100000000000;\ndvar boolean b;\nminimize x;\n"
     "subject to {\n  b == (x >= 9007199254740993);\n  b == 0;\n}\n",
     ("OPTIMAL", 0.0), ("OPTIMAL", 0.0)),
    # Comparisons that the bounds settle, beside a gap that rounds away. 2 * b < 0 never holds
    # over a binary: the consequent asks nothing, and x = 2e12 with b = 1
    ("antecedent_that_never_holds", "dvar boolean b;\ndvar float x in 0..2e12;\n"
     "maximize x + b;\nsubject to {\n  (2 * b < 0) => !(x <= 1e12);\n}\n",
     ("OPTIMAL", 2000000000001.0), ("OPTIMAL", 2000000000001.0)),
    # x == 3e14 leaves 3 * x != 1936693893884132 always holding: the disjunction asks nothing
    # of n, and n = 0
    ("disjunct_the_rows_settle", "dvar float x in 0..1e15;\ndvar int n in 0..10;\n"
     "maximize x - n;\nsubject to {\n  (3 * x != 1936693893884132) || (n >= 1);\n"
     "  x == 300000000000000;\n}\n", ("OPTIMAL", 3e14), ("OPTIMAL", 3e14)),
    # 2 * b >= 0 always holds: x != 1e12 binds, and the supremum 1e12 - 1e-5 is no double
    ("antecedent_that_always_holds", "dvar boolean b;\ndvar float x in 0..2e12;\n"
     "maximize x + b;\nsubject to {\n  x <= 1e12;\n  (2 * b >= 0) => (x != 1e12);\n}\n",
     NOT_PROVEN_1E12, NOT_PROVEN_1E12),
    # b = 1 only beside x != 1e12: the supremum 1e12 + 1 - 1e-5 beats b = 0's 1e12, and is no
    # double
    ("antecedent_the_bounds_leave_open", "dvar boolean b;\ndvar float x in 0..1e12;\n"
     "maximize x + b;\nsubject to {\n  (b == 1) => (x != 1e12);\n}\n",
     NOT_PROVEN_1E12, NOT_PROVEN_1E12),
    # rows of 9e14 imply x <= 9e17: no M is sized from it, and the comparison holds exactly
    ("implied_side_past_1e15", "dvar float+ x;\ndvar float y in 0..10;\ndvar boolean b;\n"
     "minimize y;\nsubject to {\n  0.001 * x <= 900000000000000;\n  b == (x >= 5);\n"
     "  y >= 5 - 5 * b;\n  x <= 1;\n}\n", ("OPTIMAL", 5.0), ("OPTIMAL", 5.0)),
    # declared sides from 1e15 on: HiGHS holds no such M, and its script decides by the exact
    # program alone; gurobipy's indicator form needs none
    ("big_m_of_a_declared_side", "dvar int x in 0..20000000000000000;\nminimize x;\n"
     "subject to {\n  x != 0;\n}\n", ("OPTIMAL", 1.0), ("OPTIMAL", 1.0)),
    ("far_big_m_optimum", "dvar float x in 0..2e15;\ndvar boolean b;\nmaximize x;\n"
     "subject to {\n  (b == 1) => (x <= 5);\n  (b == 0) => (x <= 7);\n}\n",
     ("OPTIMAL", 7.0), ("OPTIMAL", 7.0)),
    # b = c = 1 asks x <= 5 and x >= 6, b = c = 0 asks x >= 10 and x <= 8
    ("far_big_m_infeasible", "dvar float x in 0..2e15;\ndvar boolean b;\ndvar boolean c;\n"
     "maximize x;\nsubject to {\n  (b == 1) => (x <= 5);\n  (b == 0) => (x >= 10);\n"
     "  (c == 1) => (x >= 6);\n  (c == 0) => (x <= 8);\n  b == c;\n}\n",
     ("INFEASIBLE",), ("INFEASIBLE",)),
    ("far_big_m_unbounded", "dvar float x in 0..2e15;\ndvar float y;\ndvar boolean b;\n"
     "maximize y;\nsubject to {\n  (b == 1) => (x <= 5);\n  y >= x;\n  b == 1;\n}\n",
     ("UNBOUNDED",), ("UNBOUNDED",)),
    # the supremum 2e15 - 1e-5 is no double: the gap's text on both, HiGHS's M as far
    ("far_big_m_beside_a_far_gap", "dvar float x in 0..2e15;\nmaximize x;\n"
     "subject to {\n  x != 2e15;\n}\n",
     ("not proven", "a strict comparison keeps a gap of 1e-05 beside the side "
                    "2000000000000000.0, where doubles lie 0.25 apart, " + MARK),
     ("not proven", "a strict comparison keeps a gap of 1e-05 beside the side "
                    "2000000000000000.0, where doubles lie 0.25 apart, " + MARK)),
    # 300 columns: a tableau past the exact program's cells, and HiGHS holds no row of 2e15
    ("far_big_m_past_the_exact_program", "range I = 1..150;\ndvar float x[I] in 0..2e15;\n"
     "dvar boolean b[I];\nmaximize sum(i in I) (x[i] + b[i]);\nsubject to {\n"
     "  forall(i in I) (b[i] == 1) => (x[i] <= 5);\n}\n",
     ("not proven", "The answer is not proven: a logical constraint needs the big-M value "
                    "1999999999999995.0, " + MARK + " (neither back end sizes one from 1e+15 "
                    "on). Hint: bound the variables of the logical constraints more tightly."),
     ("OPTIMAL", 3e17)),
    # v0 <= 917933965390 + 0.5 * v1 holds within the stand-in of v0 and so is no row of the
    # matrix: the exact program's "unbounded" breaks it, and the piece of v1 = 0 with the
    # first disjunct, the row at its side, holds the optimum
    ("ray_past_a_row_the_stand_in_keeps", "dvar float+ v0;\ndvar boolean v1;\n"
     "maximize 0.001*v0 - 0.000000001*v1;\nsubject to {\n"
     "  ((-v1 != 1) && (0.5*v1 - v0 >= -917933965390)) ||\n"
     "    ((v1 > 1) && (3*v0 - v1 >= 2695305398220));\n}\n",
     ("OPTIMAL", 917933965.3905), ("OPTIMAL", 917933965.3905)),
    # -v2 > 148272 never holds, so 2*v1 = 2*v2 - 3*v0 + 3e15 sets v1 past its stand-in of 1e6:
    # the stand-ins' check meets pieces of v2 = 1e6, 999999, ..., one per value of a general
    # integer column, and only the binary columns may name a piece for it to end (v0 = 0,
    # v2 = 1e6, v1 = 1.5e15 + 1e6)
    ("piece_beside_a_general_integer", "dvar float v0 in 0..1e15;\ndvar float+ v1;\n"
     "dvar int v2 in 0..1000000;\nmaximize 0*v0 + 0.000000000001*v1 + v2;\nsubject to {\n"
     "  ((-v2 > 148272) || (-2*v2 + 2*v1 == -3*v0 + 3000000000000000)) &&\n"
     "    (3*v0 <= 3000000000000000);\n  -v1 + 3*v0 >= -3000000000000000;\n}\n",
     ("OPTIMAL", 1001500.000001), ("OPTIMAL", 1001500.000001)),
    # the same kind of row beside v1, open: where v3 < 1e13 the row asks nothing of v1, and the
    # ray along v1 stands once it keeps every row its point's literals hold
    ("ray_beside_a_row_the_stand_in_keeps", "dvar float v0 in 0..1e14;\ndvar float v1;\n"
     "dvar boolean v2;\ndvar float v3 in -1e13..1e13;\n"
     "minimize -v0 - 0.000000001*v1 + 0.000000000001*v2 + v3;\nsubject to {\n"
     "  ((-2*v1 == -1834150501573) && (0.5*v1 >= -v2 + 500000000000)) ||\n"
     "    !(v3 >= 10000000000000);\n}\n",
     ("UNBOUNDED",), ("UNBOUNDED",)),
    # each disjunct holds only past the stand-ins of 1e6 (v0 + 2*v1 = 2958467073928, or
    # v0 = -231193269792): the rows have no point inside them, and the exact program's ray
    # breaks the rows the stand-ins keep of the equations; a point of the rows past them names
    # a piece, and the objective runs away along v0 down in the first, along v1 down in the
    # second
    ("ray_where_the_stand_ins_hold_no_point", "dvar float v0;\ndvar float v1;\n"
     "maximize -0.000000001*v0 - 0.000000001*v1;\nsubject to {\n"
     "  (2*v1 == -v0 + 2958467073928) || (0.5*v0 == -115596634896);\n}\n",
     ("UNBOUNDED",), ("UNBOUNDED",)),
    # a weight of 0.001 as written, beside a strict gap that sends the model to the exact
    # program: v = 63825953000 meets 0.001 * v == 63825953 (0.001 * 63825953000 == 63825953.0
    # in doubles too), which the double 0.001 + 2.1e-20 read exactly misses by 1.3e-9, and so
    # answered INFEASIBLE; x = 5e11 beside x != 1e12
    ("decimal_weight_equation", DECIMAL_WEIGHT + "minimize v - x;\nsubject to {\n"
     "  0.001 * v == 63825953;\n" + DECIMAL_WEIGHT_GAP, ("OPTIMAL", -436174047000.0),
     ("OPTIMAL", -436174047000.0)),
    ("decimal_weight_negated_disequality", DECIMAL_WEIGHT + "minimize v - x;\nsubject to {\n"
     "  !(0.001 * v != 63825953);\n" + DECIMAL_WEIGHT_GAP, ("OPTIMAL", -436174047000.0),
     ("OPTIMAL", -436174047000.0)),
    # the largest v is 63825953000, not 63825952999; then the same beside
    # 0.001 * v != 63825952.999, which leaves it, and beside 0.001 * v != 63825953, which does not
    ("decimal_weight_upper_side", DECIMAL_WEIGHT + "maximize v + x;\nsubject to {\n"
     "  0.001 * v <= 63825953;\n" + DECIMAL_WEIGHT_GAP, ("OPTIMAL", 563825953000.0),
     ("OPTIMAL", 563825953000.0)),
    ("decimal_weight_disequality_below", DECIMAL_WEIGHT + "maximize v + x;\nsubject to {\n"
     "  0.001 * v <= 63825953;\n  0.001 * v != 63825952.999;\n" + DECIMAL_WEIGHT_GAP,
     ("OPTIMAL", 563825953000.0), ("OPTIMAL", 563825953000.0)),
    ("decimal_weight_disequality_at", DECIMAL_WEIGHT + "maximize v + x;\nsubject to {\n"
     "  v <= 63825953000;\n  0.001 * v != 63825953;\n" + DECIMAL_WEIGHT_GAP,
     ("OPTIMAL", 563825952999.0), ("OPTIMAL", 563825952999.0)),
    # the same under weights of 1e-12, which the script scales by 2^20 before it solves
    ("decimal_weight_scaled_objective", DECIMAL_WEIGHT + "minimize 0.000000000001 * v - "
     "0.000000000001 * x;\nsubject to {\n  0.001 * v == 63825953;\n" + DECIMAL_WEIGHT_GAP,
     ("OPTIMAL", -0.436174047), ("OPTIMAL", -0.436174047)),
    # weights below the dual tolerance: right once the solve scales the objective
    ("weight_along_an_open_ray", "dvar float+ x;\nminimize -0.000000000001 * x;\n"
     "subject to {\n  x >= 100000000000;\n}\n", ("UNBOUNDED",), ("UNBOUNDED",)),
    ("weight_over_a_wide_range", "dvar float x in 0..1e13;\ndvar float y;\n"
     "minimize 0.000000001 * x;\nsubject to {\n  x - y >= 1000000;\n}\n",
     ("OPTIMAL", 0.0), ("OPTIMAL", 0.0)),
    # scaled by 2^20 and back, the constant with it: -1e-12 * 1e14 + 3
    ("scaled_optimum_and_constant", "dvar float x in 0..1e14;\n"
     "minimize -0.000000000001 * x + 3;\nsubject to {\n  x >= 1;\n}\n",
     ("OPTIMAL", -97.0), ("OPTIMAL", -97.0)),
]


def _params():
    for name, model, scipy_answer, gurobi_answer in CASES:
        for solver, answer in (("scipy", scipy_answer), ("gurobi", gurobi_answer)):
            waits = (answer[-1] if len(answer) > 1 and isinstance(answer[-1], str)
                     and answer[0] not in ("refused", "not proven") else None)
            marks = [pytest.mark.xfail(strict=True, reason=waits)] if waits else []
            yield pytest.param(model, solver, answer, marks=marks, id=f"{name}-{solver}")


@pytest.mark.parametrize("model,solver,answer", list(_params()))
def test_numbers_that_span_the_doubles(tmp_path, model, solver, answer):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    path = tmp_path / "m.mod"
    path.write_text(model)
    if answer[0] == "refused":
        with pytest.raises(NotSupportedError) as info:
            solve(str(path), solver=solver)
        assert info.value.lineno == answer[1]
        assert answer[2] in str(info.value)
        return
    result = solve(str(path), solver=solver)
    if answer[0] == "not proven":
        assert result["status"] == "ERROR" and answer[1] in result["message"], result
        return
    assert result["status"] == answer[0], result
    if answer[0] == "OPTIMAL":
        assert result["objective_value"] == pytest.approx(answer[1], rel=1e-12, abs=1e-9), result


# A strict comparison over whole values keeps a gap of 1, written a unit past its side: from
# 2^53 on doubles lie 2 apart and the unit rounds away, so `n > 1e16` read n >= 1e16 and both
# back ends answered the point n = 1e16 that breaks it. The rule judges that gap as any other.
# (id, model, answer on both back ends, another answer gurobipy may give or None): an exact
# optimum that no double reaches (1e16 + 1) is not proven; one that a double reaches is the
# HiGHS script's exact program's, where gurobipy's script has only the rule's text.
WHOLE_1E16 = ("not proven", "a strict comparison keeps a gap of 1.0 beside the side 1e+16, "
              "where doubles lie 2.0 apart, " + MARK)
WHOLE_GAP_CASES = [
    ("complement_of_a_row", "dvar int n in 0..1e17;\nminimize n;\nsubject to {\n"
     "  !(n <= 1e16);\n}\n", WHOLE_1E16, None),
    ("greater_than", "dvar int n in 0..1e17;\nminimize n;\nsubject to {\n  n > 1e16;\n}\n",
     WHOLE_1E16, None),
    ("less_than", "dvar int n in 0..1e17;\nmaximize n;\nsubject to {\n  n < 1e16;\n}\n",
     WHOLE_1E16, None),
    ("negative_side", "dvar int n in -1e17..0;\nmaximize n;\nsubject to {\n  n < -1e16;\n}\n",
     ("not proven", "a strict comparison keeps a gap of 1.0 beside the side -1e+16, "
                    "where doubles lie 2.0 apart, " + MARK), None),
    ("complement_of_a_sum", "dvar int n in 0..1e17;\ndvar int m in 0..1e17;\n"
     "minimize n + m;\nsubject to {\n  !(n + m <= 1e16);\n}\n", WHOLE_1E16, None),
    ("disequality", "dvar int n in 0..1e17;\nminimize n;\nsubject to {\n  n != 1e16;\n"
     "  n >= 1e16;\n}\n", WHOLE_1E16, None),
    ("rows_of_a_loop", "range I = 1..2;\ndvar int n[I] in 0..1e17;\n"
     "minimize sum(i in I) n[i];\nsubject to {\n  forall(i in I) n[i] > 1e16;\n}\n",
     WHOLE_1E16, None),
    # sides from the data: gurobipy judges the range they take over the loop, and names its
    # far end
    ("rows_of_a_loop_over_data", "range I = 1..2;\nfloat K[I] = [1e16, 2e16];\n"
     "dvar int n[I] in 0..1e17;\nminimize sum(i in I) n[i];\nsubject to {\n"
     "  forall(i in I) n[i] > K[i];\n}\n",
     ("not proven", "a strict comparison keeps a gap of 1.0 beside the side "), None),
    ("implied_strict_row", "dvar int n in 0..1e17;\nminimize n;\nsubject to {\n"
     "  (n >= 5) => n > 1e16;\n  n >= 6;\n}\n", WHOLE_1E16, None),
    # below 2^53 doubles lie 1 apart: n >= 2^53 is written exactly
    ("side_of_2_53_minus_1", "dvar int n in 0..1e17;\nminimize n;\nsubject to {\n"
     "  n > 9007199254740991;\n}\n", ("OPTIMAL", 9007199254740992.0), None),
    # k = 5e15 + 1 is a double, and so is 2k = 1e16 + 2
    ("exact_optimum_a_double", "dvar int k in 0..1e17;\nminimize 2 * k;\nsubject to {\n"
     "  2 * k > 1e16;\n}\n", ("OPTIMAL", 1e16 + 2), WHOLE_1E16),
    # b = 1 leaves n free: the answer never meets the gap
    ("conditional_left_alone", "dvar int n in 0..1e17;\ndvar boolean b;\nminimize n + b;\n"
     "subject to {\n  (b == 0) => n > 1e16;\n}\n", ("OPTIMAL", 1.0), WHOLE_1E16),
]


def _beside(side):
    return ("not proven", f"a strict comparison keeps a gap of 1.0 beside the side {side}, "
                          "where doubles lie 2.0 apart, " + MARK)


# Rows of a loop against data whose variable side hides a constant (n[i] + p, (n[i] + 5) * 2,
# n[i] + P[i]): the compiler reads no side for the whole loop, so each row meets the rule at
# its own side, and both back ends answer with the exact program or name the first row's
# side. gurobipy answered most of these a unit short, at points such as n[1] = 1e16 - 4
# beside n[1] + 3 > 1e16.
HIDDEN = ("range I = 1..2;\nfloat K[I] = [1e16, 2e16];\nint p = 3;\nint P[I] = [3, 7];\n"
          "dvar int n[I] in 0..1e17;\ndvar boolean b[I];\n")
MIN_N = "minimize sum(i in I) n[i];\nsubject to {\n"
WHOLE_GAP_CASES += [
    # n = (1e16 - 2, 2e16 - 2), whose sum is a double
    ("beside_a_data_scalar", HIDDEN + MIN_N + "  forall(i in I) n[i] + p > K[i];\n}\n",
     ("OPTIMAL", 29999999999999996.0), None),
    # n = (5e15 - 4, 1e16 - 4)
    ("inside_a_product", HIDDEN + MIN_N + "  forall(i in I) (n[i] + 5) * 2 > K[i];\n}\n",
     ("OPTIMAL", 14999999999999992.0), None),
    ("beside_data_of_the_loop", HIDDEN + MIN_N + "  forall(i in I) n[i] + P[i] > K[i];\n}\n",
     _beside("9999999999999996.0"), None),
    # 1e16 + 3 rounds to 1e16 + 4
    ("less_than_beside_data", HIDDEN + "maximize sum(i in I) n[i];\nsubject to {\n"
     "  forall(i in I) n[i] - P[i] < K[i];\n}\n", _beside("1.0000000000000004e+16"), None),
    # the number written, 9e15, lies below 2^53; the rows' sides, 1.2e16 and 1.6e16, do not
    ("beside_a_written_number", HIDDEN + MIN_N +
     "  forall(i in I) n[i] - P[i] * 1e15 > 9e15;\n}\n", _beside("1.2e+16"), None),
    ("complement_beside_data", HIDDEN + MIN_N +
     "  forall(i in I) !(n[i] + P[i] <= K[i]);\n}\n", _beside("9999999999999996.0"), None),
    ("implied_beside_data", HIDDEN + MIN_N + "  forall(i in I) (b[i] == 1) => n[i] + P[i] > K[i];\n"
     "  forall(i in I) b[i] == 1;\n}\n", _beside("9999999999999996.0"), None),
    # 1e16 - 3 itself is no double: n[2] = 2e16 - 6 neither
    ("disequality_beside_data", HIDDEN + MIN_N + "  forall(i in I) n[i] + P[i] != K[i];\n"
     "  forall(i in I) n[i] + P[i] >= K[i];\n}\n",
     ("not proven", "a constraint of whole values has a side that is no double: it lies 1.0 "
                    "from the double 9999999999999996.0, where doubles lie 2.0 apart, " + MARK),
     None),
    # 2n > 1e16 - 4 and 2n > 2e16 - 4: n = (5e15 - 1, 1e16 - 1), and their sum is a double;
    # gurobipy answered 1.5e16 - 4, at 2 * n[1] + 4 = 1e16
    ("exact_optimum_beside_data", HIDDEN + MIN_N + "  forall(i in I) 2 * n[i] + 4 > K[i];\n}\n",
     ("OPTIMAL", 14999999999999998.0), None),
    # the side itself is no double (12572959441920132 - 15 rounds to ...116, which admits
    # 3 * n = ...117, the side): the exact program reads the row at its exact side, from
    # whole numbers folded exactly and from data
    ("side_no_double_of_literals", "dvar int n in 0..1e17;\nminimize n;\nsubject to {\n"
     "  3 * n + 15 > 12572959441920132;\n}\n", ("OPTIMAL", 4190986480640040.0), None),
    ("side_no_double_below", "dvar int n in 0..1e17;\nmaximize n;\nsubject to {\n"
     "  3 * n - 15 < 12572959441920132;\n}\n", ("OPTIMAL", 4190986480640048.0), None),
    ("side_no_double_of_data", "range I = 1..2;\nfloat K[I] = [2136564386988834, "
     "12572959441920132];\ndvar int n[I] in 0..1e17;\n" + MIN_N +
     "  forall(i in I) (n[i] + 5) * 3 > K[i];\n}\n", ("OPTIMAL", 4903174609636314.0), None),
    # below 2^53 every row keeps its unit
    ("hidden_constant_below_2_53", HIDDEN.replace("1e16, 2e16", "1e15, 2e15") + MIN_N +
     "  forall(i in I) n[i] + P[i] > K[i];\n}\n", ("OPTIMAL", 3e15 - 8), None),
]

# Sides of whole values that are no double: both back ends answered at the double they round to.
WHOLE_GAP_CASES += [
    # n = 4190986480640039 puts 3 * n + 15 at the side itself
    ("complement_side_no_double", "dvar int n in 0..1e17;\nminimize n;\nsubject to {\n"
     "  !(3 * n + 15 <= 12572959441920132);\n}\n", ("OPTIMAL", 4190986480640040.0), None),
    # n >= 1e16 - 3 is no double, and neither is the only optimal point: only "not proven" is
    # exact (both back ends answered 1e16 - 4, at a point that breaks the row)
    ("row_side_no_double", "dvar int n in 0..1e17;\nminimize n;\nsubject to {\n"
     "  n + 3 >= 10000000000000000;\n}\n",
     ("not proven", "a constraint of whole values has a side that is no double: it lies 1.0 "
                    "from the double 9999999999999996.0, where doubles lie 2.0 apart, " + MARK),
     None),
]

# A rest below 1e-9 beside a side of whole values: the doubles of decimals that cancel hold
# one (1 - 0.1 - 0.9 is 0, though the doubles of 0.1 and 0.9 sum to 1 + 2.8e-17), and so does
# a decimal written beside the side (n - 1e-10 >= 1e16 asks n >= 1e16 + 1). The compiler's
# doubles do not tell them apart: dropped, the second answered 1e16 on both back ends; read,
# the first would answer 1e16 + 1. Either way the row is not proven.
WHOLE_SIDE = "a constraint of whole values has a side that is no double: it lies "
WHOLE_SIDE_SCALED = ("a constraint of whole values has a side that is no double: a decimal "
                     "folded into it moves it from the double 1.0000000000000002e+16 by more "
                     "than doubles hold, where doubles lie 2.0 apart, " + MARK)
SCALED = ("dvar int n in 0..100000000000000000;\ndvar int m in 0..0;\ndvar boolean b;\n"
          "maximize n;\nsubject to {\n")
WHOLE_GAP_CASES += [
    ("decimals_that_cancel", "float K = 1e16;\ndvar int n in 0..1e17;\nminimize n;\n"
     "subject to {\n  n - 0.1 - 0.9 + 1 >= K;\n}\n",
     ("not proven", WHOLE_SIDE + "2.7755575615628914e-17 from the double 1e+16"), None),
    ("decimal_beside_a_whole_side", "dvar int n in 0..100000000000000000;\nminimize n;\n"
     "subject to {\n  n - 0.0000000001 >= 10000000000000000;\n}\n",
     ("not proven", WHOLE_SIDE + "1e-10 from the double 1e+16, where doubles lie 2.0 apart, "
      + MARK), None),
    ("decimal_beside_a_whole_side_below", "dvar int n in 0..100000000000000000;\nmaximize n;\n"
     "subject to {\n  n + 0.0000000001 <= 10000000000000000;\n}\n",
     ("not proven", WHOLE_SIDE + "1e-10 from the double 1e+16, where doubles lie 2.0 apart, "
      + MARK), None),
    # reified, held and negated: the unit beside the side, not a strict gap of 1e-5 beside a
    # value that is no whole number (gurobipy's own reading of n - 1e-10), nor the negated
    # row's side -1e16
    ("decimal_beside_a_reified_side", "float K = 10000000000000000;\n"
     "dvar int n in 0..100000000000000000;\ndvar boolean b;\nminimize n;\nsubject to {\n"
     "  b == (n - 0.0000000001 >= K);\n  b == 1;\n}\n",
     ("not proven", WHOLE_SIDE + "1e-10 from the double 1e+16, where"), None),
    ("decimal_beside_a_strict_reified_side", "float K = 10000000000000000;\n"
     "dvar int n in 0..100000000000000000;\ndvar boolean b;\nminimize n;\nsubject to {\n"
     "  b == (n - 0.0000000001 > K);\n  b == 0;\n}\n",
     ("not proven", WHOLE_SIDE + "1e-10 from the double 1e+16, where"), None),
    # below 2^53 the unit is kept: n - 0.5 >= 1e12 asks n >= 1e12 + 1
    ("decimal_beside_a_reified_side_below", "dvar int n in 0..100000000000000000;\n"
     "dvar boolean b;\nminimize n;\nsubject to {\n  b == (n - 0.5 >= 1000000000000);\n"
     "  b == 1;\n}\n", ("OPTIMAL", 1000000000001.0), None),
    # truth values of a 0/1 variable inside the row: b == 0 and b != 1 are written 1 - b, and
    # b <= 1 is 1, whose constants move the side (y <= 1e16 + 2, y <= 1e16 + 1)
    ("complement_literal_in_a_row", "dvar boolean b;\ndvar int y in 0..100000000000000000;\n"
     "maximize y;\nsubject to {\n  y - (b == 0) <= 10000000000000001;\n  b == 0;\n}\n",
     ("OPTIMAL", 1.0000000000000002e16), None),
    # y <= 1e16 - 1, no double, nor is the only optimum: gurobipy answered 1e16 where it read
    # the side 1e16 without the literal's 1
    ("complement_literal_beside_a_side_no_double", "dvar boolean b;\n"
     "dvar int y in 0..100000000000000000;\nmaximize y;\nsubject to {\n"
     "  y + (b == 0) <= 10000000000000000;\n  b == 0;\n}\n",
     ("not proven", WHOLE_SIDE + "1.0 from the double 1e+16, where"), None),
    ("settled_literals_in_a_row", "dvar boolean b;\ndvar int y in 0..100000000000000000;\n"
     "maximize y;\nsubject to {\n  y + (b != 1) + (b <= 1) <= 10000000000000004;\n"
     "  b == 0;\n}\n", ("OPTIMAL", 1.0000000000000002e16), None),
    # a decimal scaled into a side: the double of 0.1 times 1e13 lies 5.6e-5 past the 1e12 the
    # model means, so 2n <= 1e16 + 2 asks n <= 5e15 + 1; read as a rest, both back ends
    # answered 5e15. Neither the doubles nor the exact program know the side: not proven.
    ("decimal_scaled_into_a_side", SCALED + "  (m + 0.1) * 10000000000000 + 2 * n <= "
     "10001000000000002;\n}\n", ("not proven", WHOLE_SIDE_SCALED), None),
    ("decimal_scaled_into_a_reified_side", SCALED + "  b == ((m + 0.1) * 10000000000000 + 2 * n "
     "<= 10001000000000002);\n  b == 1;\n}\n", ("not proven", WHOLE_SIDE_SCALED), None),
    # strict in logic: the unit the negation keeps lies beside the same unknown side. Beside
    # its complement (2n <= 1e16 + 2) gurobipy answered 5e15 + 1 from its gap of 1e-5 per unit
    # of the largest coefficient, right only because the double of 0.1 times 1e13 misses 1e12
    # by less than that gap
    ("decimal_scaled_into_a_strict_reified_side", SCALED + "  b == (2 * n + (m + 0.1) * "
     "10000000000000 < 10001000000000002);\n  b == 1;\n}\n", ("not proven", WHOLE_SIDE_SCALED),
     None),
    ("decimal_scaled_into_a_strict_reified_side_beside_its_complement", SCALED +
     "  b == (2 * n + (m + 0.1) * 10000000000000 < 10001000000000002);\n"
     "  !(2 * n + (m + 0.1) * 10000000000000 > 10001000000000002);\n}\n",
     ("not proven", WHOLE_SIDE_SCALED), None),
    ("decimal_scaled_into_a_strict_side", SCALED + "  (m + 0.1) * 10000000000000 + 2 * n < "
     "10001000000000003;\n}\n", ("not proven", "a strict comparison keeps a gap of 1.0 beside "
                                  "the side 1.0000000000000004e+16"), None),
    # a decimal added into a side whose double misses it by more than noise: the double of
    # 1234567890123.1 lies 9.8e-5 past it, so X - 1234567890123 - 0.1 read as a rest asked
    # 2n <= 1e16 + 2 - 9.8e-5 and both back ends answered n = 5e15, where 5e15 + 1 is the optimum
    ("decimal_added_into_a_side", "float X = 1234567890123.1;\n" + SCALED +
     "  2 * n + X - 1234567890123 - 0.1 <= 10000000000000002;\n}\n",
     ("not proven", WHOLE_SIDE_SCALED), None),
    # a coefficient read through a division: (m + 1e12) / 3 * 3 weighs m by (1 / 3) * 3, 1.0,
    # so the row is whole, and the double of 1e12 / 3 leaves its side unknown. gurobipy read a
    # division as no whole value and answered 5e15 + 1 from Gurobi's reading of the row
    ("decimal_divided_into_a_side", SCALED + "  (m + 1000000000000) / 3 * 3 + 2 * n <= "
     "10001000000000002;\n}\n", ("not proven", WHOLE_SIDE_SCALED), None),
    ("decimal_divided_into_a_side_times_after", SCALED + "  3 * ((m + 1000000000000) / 3) + "
     "2 * n <= 10001000000000002;\n}\n", ("not proven", WHOLE_SIDE_SCALED), None),
    ("decimal_divided_into_a_reified_side", SCALED + "  b == ((m + 1000000000000) / 3 * 3 + "
     "2 * n <= 10001000000000002);\n  b == 1;\n}\n", ("not proven", WHOLE_SIDE_SCALED), None),
    # each row's divisor from the data, known at the row only
    ("decimal_divided_by_data_of_the_loop", "range I = 1..2;\nfloat D[I] = [3, 6];\n"
     "dvar int x[I] in 0..100000000000000000;\ndvar int y[I] in 0..0;\n"
     "maximize sum(i in I) x[i];\nsubject to {\n  forall(i in I) (y[i] + 1000000000000) / D[i]"
     " * D[i] + 2 * x[i] <= 10001000000000002;\n}\n", ("not proven", WHOLE_SIDE_SCALED), None),
    # halves are exact, so the side 1e16 + 2 is known; the written 10001000000000003 is no
    # double, and gurobipy, which let Gurobi read 2n <= 1e16 + 4, answered 5e15 + 2
    ("halves_beside_a_side_no_double", SCALED + "  (m + 1000000000001) / 2 * 2 + 2 * n <= "
     "10001000000000003;\n}\n", ("OPTIMAL", 5000000000000001.0), None),
    # m weighs 1 / 3: no whole row, and the side a third off a whole number is read as written
    # (2n <= 1e16 + 666666666668.67)
    ("division_leaves_a_row_not_whole", SCALED + "  (m + 1000000000000) / 3 + 2 * n <= "
     "10001000000000002;\n}\n", ("OPTIMAL", 5000333333333334.0), None),
    # the integers fold 5 - 1e16 to 4 - 1e16, a rest of 1, beside which 1e-10 keeps the side
    # whole: n >= 1e16 - 5 + 1e-10, so n = 1e16 - 4
    ("decimal_beside_a_folded_side", "int P = 5;\nfloat K = 10000000000000000;\n"
     "dvar int n in 0..100000000000000000;\nminimize n;\nsubject to {\n"
     "  n - 0.0000000001 + P - K >= 0;\n}\n", ("OPTIMAL", 9999999999999996.0), None),
]


def _solved(tmp_path, model, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    path = tmp_path / "m.mod"
    path.write_text(model)
    return solve(str(path), solver=solver)


def _whole_gap_params():
    for name, model, answer, gurobi_also, *waits in WHOLE_GAP_CASES:
        marks = [pytest.mark.xfail(strict=True, reason=waits[0])] if waits else []
        yield pytest.param(model, answer, gurobi_also, id=name, marks=marks)


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model,answer,gurobi_also",
                         list(_whole_gap_params()))
def test_whole_strict_gap_beside_far_sides(tmp_path, model, answer, gurobi_also, solver):
    result = _solved(tmp_path, model, solver)
    answers = [answer] + ([gurobi_also] if solver == "gurobi" and gurobi_also else [])

    def matches(want):
        if want[0] == "not proven":
            return result["status"] == "ERROR" and want[1] in result["message"]
        return result["status"] == want[0] and result["objective_value"] == want[1]
    assert any(matches(want) for want in answers), result


# Non-strict rows of whole values whose side past 2^53 is no double: the solvers read each at
# the double its side rounds to, a unit or more off. Each case's rows are checked at the
# answer's point in whole numbers, and the optimum is the exact one (an int where no double is
# it: the nearest double lies a unit or more off).
# Solved at the rounded side, n + 2 * m + 3 >= 1e16 admits n + 2 * m = 1e16 - 4.
NO_DOUBLE_SIDE_CASES = [
    # the exact optimum 1e16 - 3 at (n = 1, m = 5e15 - 2)
    ("at_least", "dvar int n in 0..1e17;\ndvar int m in 0..1e17;\nminimize n + 2 * m;\n"
     "subject to {\n  n + 2 * m + 3 >= 10000000000000000;\n}\n",
     9999999999999997, lambda x: x["n"] + 2 * x["m"] + 3 >= 10**16),
    # the exact optimum 1e16 + 3 at (n = 1, m = 5e15 + 1)
    ("at_most", "dvar int n in 0..1e17;\ndvar int m in 0..1e17;\nmaximize n + 2 * m;\n"
     "subject to {\n  n + 2 * m - 3 <= 10000000000000000;\n}\n",
     10000000000000003, lambda x: x["n"] + 2 * x["m"] - 3 <= 10**16),
    # n + 2 * m = 1e16 - 3 needs n odd: n = 5, m = 5e15 - 4
    ("equal", "dvar int n in 0..1e17;\ndvar int m in 0..1e17;\nminimize m;\nsubject to {\n"
     "  n + 2 * m + 3 == 10000000000000000;\n  n <= 5;\n}\n",
     4999999999999996.0, lambda x: x["n"] + 2 * x["m"] + 3 == 10**16 and x["n"] <= 5),
    # each row at its own side, from float and integer data: 1e16 - 3 and 2e16 - 7
    ("loop_over_data", "range I = 1..2;\nfloat K[I] = [1e16, 2e16];\nint P[I] = [3, 7];\n"
     "dvar int n[I] in 0..1e17;\ndvar int m[I] in 0..1e17;\n"
     "minimize sum(i in I) (n[i] + 2 * m[i]);\nsubject to {\n"
     "  forall(i in I) n[i] + 2 * m[i] + P[i] >= K[i];\n}\n", 29999999999999990,
     lambda x: all(x[f"n_{i}"] + 2 * x[f"m_{i}"] + p >= k
                   for i, p, k in ((1, 3, 10**16), (2, 7, 2 * 10**16)))),
    # the same rows under logic: implied, reified, in a disjunction, a negated disequality
    ("implied", "dvar int n in 0..1e17;\ndvar int m in 0..1e17;\ndvar boolean b;\n"
     "minimize n + 2 * m;\nsubject to {\n  b == 1;\n"
     "  (b == 1) => n + 2 * m + 3 >= 10000000000000000;\n}\n",
     9999999999999997, lambda x: x["n"] + 2 * x["m"] + 3 >= 10**16),
    ("reified", "dvar int n in 0..1e17;\ndvar int m in 0..1e17;\ndvar boolean b;\n"
     "minimize n + 2 * m;\nsubject to {\n  b == (n + 2 * m + 3 >= 10000000000000000);\n"
     "  b == 1;\n}\n", 9999999999999997, lambda x: x["n"] + 2 * x["m"] + 3 >= 10**16),
    # K - P folds as floats: 1e16 - 3 rounds to 1e16 - 4
    ("reified_beside_float_data", "float K = 1e16;\nint P = 3;\ndvar int n in 0..1e17;\n"
     "dvar int m in 0..1e17;\ndvar boolean b;\nminimize n + 2 * m;\nsubject to {\n"
     "  b == (n + 2 * m + P >= K);\n  b == 1;\n}\n",
     9999999999999997, lambda x: x["n"] + 2 * x["m"] + 3 >= 10**16),
    # the second operand is out of reach (m <= 1e16, n <= 10)
    ("disjunction", "dvar int n in 0..1e17;\ndvar int m in 0..1e17;\nmaximize n + 2 * m;\n"
     "subject to {\n  (n + 2 * m - 3 <= 10000000000000000) || "
     "(n + 2 * m == 1000000000000000000);\n  m <= 10000000000000000;\n  n <= 10;\n}\n",
     10000000000000003, lambda x: x["n"] + 2 * x["m"] - 3 <= 10**16),
    ("negated_disequality", "dvar int n in 0..1e17;\ndvar int m in 0..1e17;\nminimize m;\n"
     "subject to {\n  !(n + 2 * m + 3 != 10000000000000000);\n  n <= 5;\n}\n",
     4999999999999996.0, lambda x: x["n"] + 2 * x["m"] + 3 == 10**16 and x["n"] <= 5),
]

# A side's own constant folded from integer and float parts (5 - 1e16 rounds to 4 - 1e16),
# then scaled, negated or summed on its way to the row: the exact optimum n + 2 * m = 1e16 - 5
# at (n = 1, m = 5e15 - 3); both back ends answered 1e16 - 4, at a point that breaks the row.
FOLDED = ("float K = 1e16;\nint P = 5;\nrange I = 1..3;\nint Q[I] = [1, 2, 2];\n"
          "dvar int n in 0..10;\ndvar int m in 0..1e17;\ndvar int y[I] in 0..0;\n"
          "dvar boolean b;\nmaximize n + 2 * m;\nsubject to {\n")
FOLDED_HOLDS = lambda x: x["n"] + 2 * x["m"] + 5 <= 10**16  # noqa: E731
NO_DOUBLE_SIDE_CASES += [
    (name, FOLDED + rows + "}\n", 9999999999999995, FOLDED_HOLDS) for name, rows in [
        ("folded_in_one_side", "  n + 2 * m + P - K <= 0;\n"),
        ("folded_then_scaled", "  2 * (n + 2 * m + P - K) <= 0;\n"),
        ("folded_in_a_sum", "  n + 2 * m + sum(i in I) (y[i] + Q[i]) - K <= 0;\n"),
        ("folded_sum_then_scaled", "  2 * sum(i in I) (y[i] + Q[i]) + 2 * n + 4 * m - 2 * K <= 0;\n"),
        ("folded_reified_scaled", "  b == (2 * (n + 2 * m + P - K) <= 0);\n  b == 1;\n"),
        ("folded_negated", "  !(n + 2 * m + P - K > 0);\n"),
        ("folded_negated_scaled", "  !(2 * (n + 2 * m + P - K) > 0);\n"),
        ("folded_implied_scaled", "  b == 1;\n  (b == 1) => 2 * (n + 2 * m + P - K) <= 0;\n"),
        ("folded_in_a_reified_sum",
         "  b == (n + 2 * m + sum(i in I) (y[i] + Q[i]) - K <= 0);\n  b == 1;\n"),
        # a truth value inside the side's arithmetic, 0 here (n <= 10)
        ("folded_beside_a_truth", "  n + 2 * m + P - K + (n >= 20) <= 0;\n"),
    ]
]
NO_DOUBLE_SIDE_CASES += [
    # the sides fold apart and their difference 9e18 + 5e17 + 1 passes 2^63: carried as a
    # float and its rest, not wrapped
    ("past_64_bits_reified", "int A = 9000000000000000000;\nint B = 500000000000000001;\n"
     "dvar int n in 0..1e19;\ndvar boolean b;\nmaximize n;\nsubject to {\n"
     "  b == (n - A <= B);\n  b == 1;\n}\n", 9500000000000000001,
     lambda x: x["n"] <= 9 * 10**18 + 5 * 10**17 + 1),
    ("past_64_bits_negated", "int A = 9000000000000000000;\nint B = 500000000000000001;\n"
     "dvar int n in 0..1e19;\nmaximize n;\nsubject to {\n  !(n - A > B);\n}\n", 9500000000000000001,
     lambda x: x["n"] <= 9 * 10**18 + 5 * 10**17 + 1),
]
# the same per row of a loop over data: 1e16 - 5 and 2e16 - 7
NO_DOUBLE_SIDE_CASES.append(
    ("folded_in_rows_of_a_loop", "range J = 1..2;\nfloat K[J] = [1e16, 2e16];\n"
     "int P[J] = [5, 7];\ndvar int n[J] in 0..10;\ndvar int m[J] in 0..1e17;\n"
     "maximize sum(j in J) (n[j] + 2 * m[j]);\nsubject to {\n"
     "  forall(j in J) n[j] + 2 * m[j] + P[j] - K[j] <= 0;\n}\n", 29999999999999988.0,
     lambda x: all(x[f"n_{j}"] + 2 * x[f"m_{j}"] + p <= k
                   for j, p, k in ((1, 5, 10**16), (2, 7, 2 * 10**16)))))


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model,optimum,holds",
                         [pytest.param(*case[1:], id=case[0]) for case in NO_DOUBLE_SIDE_CASES])
def test_rows_whose_side_is_no_double(tmp_path, model, optimum, holds, solver):
    result = _solved(tmp_path, model, solver)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == optimum, result
    x = {k.replace("[", "_").replace("]", ""): int(v) for k, v in result["solution"].items()}
    assert holds(x), result


# The rows of a loop against data past 2^53, beside a sum of variables: the exact optimum,
# 3e16 + 2, is no double, but its point is (n = 1, m = K / 2), and both back ends answer it
# there. gurobipy answered 3e16 at points that kept each row only as the rounded side wrote it.
SUMS_OF_A_LOOP_OVER_DATA = (
    "range I = 1..2;\nfloat K[I] = [1e16, 2e16];\ndvar int n[I] in 0..1e17;\n"
    "dvar int m[I] in 0..1e17;\nminimize sum(i in I) (n[i] + 2 * m[i]);\nsubject to {\n"
    "  forall(i in I) n[i] + 2 * m[i] > K[i];\n}\n")


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_rows_of_a_loop_over_data_keep_their_unit(tmp_path, solver):
    result = _solved(tmp_path, SUMS_OF_A_LOOP_OVER_DATA, solver)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == 3 * 10**16 + 2, result
    x = {k.replace("[", "_").replace("]", ""): v for k, v in result["solution"].items()}
    for i, k in ((1, 10**16), (2, 2 * 10**16)):
        assert int(x[f"n_{i}"]) + 2 * int(x[f"m_{i}"]) > k, result


# A side of whole values that is no double, named as the comparison writes it: its sign kept
# whether the row holds the comparison as written or negated (a reified >= is the <= of its
# terms negated, which once printed 1e+16 for the side -1e16), and read from the side without
# variables where they all stand right. The same text on both back ends.
SIGNED = ("dvar int n in -100000000000000000..100000000000000000;\ndvar boolean b;\n"
          "range I = 1..2;\nfloat K[I] = [-1e16, -2e16];\ndvar int m[I] in -1e17..1e17;\n")
LOW, HIGH = "minimize n;\nsubject to {\n", "maximize n;\nsubject to {\n"


def _lies(rest, double):
    return ("not proven", f"a constraint of whole values has a side that is no double: it lies "
                          f"{rest} from the double {double}, where doubles lie 2.0 apart, " + MARK)


SIGNED_SIDE_CASES = [
    ("reified_at_least_below", LOW + "  b == (n - 0.0000000001 >= -10000000000000000);\n"
     "  b == 1;\n}\n", _lies("1e-10", "-1e+16")),
    ("reified_at_most_below", HIGH + "  b == (n + 0.0000000001 <= -10000000000000000);\n"
     "  b == 1;\n}\n", _lies("1e-10", "-1e+16")),
    ("reified_at_least_above", LOW + "  b == (n - 0.0000000001 >= 10000000000000000);\n"
     "  b == 1;\n}\n", _lies("1e-10", "1e+16")),
    ("reified_strict_below", LOW + "  b == (n - 0.0000000001 > -10000000000000000);\n"
     "  b == 1;\n}\n", _lies("1e-10", "-1e+16")),
    ("reified_equal_below", LOW + "  b == (n - 0.0000000001 == -10000000000000000);\n"
     "  b == 1;\n}\n", _lies("1e-10", "-1e+16")),
    ("plain_at_least_below", LOW + "  n - 0.0000000001 >= -10000000000000000;\n}\n",
     _lies("1e-10", "-1e+16")),
    ("plain_at_most_below", HIGH + "  n + 0.0000000001 <= -10000000000000000;\n}\n",
     _lies("1e-10", "-1e+16")),
    ("plain_equal_below", LOW + "  n - 0.0000000001 == -10000000000000000;\n}\n",
     _lies("1e-10", "-1e+16")),
    ("plain_at_most_above", HIGH + "  n + 0.0000000001 <= 10000000000000000;\n}\n",
     _lies("1e-10", "1e+16")),
    # the variables right of the comparison: the side is the left one
    ("plain_terms_right", LOW + "  -10000000000000000 <= n - 0.0000000001;\n}\n",
     _lies("1e-10", "-1e+16")),
    ("reified_terms_right", LOW + "  b == (-10000000000000000 <= n - 0.0000000001);\n"
     "  b == 1;\n}\n", _lies("1e-10", "-1e+16")),
    ("reified_equal_terms_right", LOW + "  b == (-10000000000000000 == n - 0.0000000001);\n"
     "  b == 1;\n}\n", _lies("1e-10", "-1e+16")),
    # -1e16 - 3 rounds to -1e16 - 4, and the optimum -1e16 - 3 is no double
    ("whole_reified_below", LOW + "  b == (n + 3 >= -10000000000000000);\n  b == 1;\n}\n",
     _lies("1.0", "-1.0000000000000004e+16")),
    ("whole_plain_below", LOW + "  n + 3 >= -10000000000000000;\n}\n",
     _lies("1.0", "-1.0000000000000004e+16")),
    ("implied_below", LOW + "  (b == 1) => (n - 0.0000000001 >= -10000000000000000);\n"
     "  b == 1;\n}\n", _lies("1e-10", "-1e+16")),
    ("negated_below", LOW + "  !(n - 0.0000000001 < -10000000000000000);\n}\n",
     _lies("1e-10", "-1e+16")),
    ("loop_over_data_below", "minimize sum(i in I) m[i];\nsubject to {\n"
     "  forall(i in I) m[i] - 0.0000000001 >= K[i];\n}\n", _lies("1e-10", "-1e+16")),
    # -1e16 - 4 is a double: the row is solved as written
    ("whole_side_a_double_below", LOW + "  b == (n + 4 >= -10000000000000000);\n  b == 1;\n}\n",
     ("OPTIMAL", -1.0000000000000004e16)),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model,answer", [pytest.param(SIGNED + m, a, id=name)
                                          for name, m, a in SIGNED_SIDE_CASES])
def test_whole_side_named_with_its_sign(tmp_path, model, answer, solver):
    result = _solved(tmp_path, model, solver)
    if answer[0] == "not proven":
        assert result["status"] == "ERROR", result
        assert result["message"].startswith("The answer is not proven: " + answer[1]), result
    else:
        assert result["status"] == answer[0] and result["objective_value"] == answer[1], result


# A strict gap's side, named as the comparison writes it: its sign kept whether the row holds
# the comparison as written or negated (x > -1e12 is held as -x < 1e12, which once printed
# 1000000000000.0 for the side -1e12), and read from the side without variables where they all
# stand right. The same text and answer on both back ends.
GAP_SIGNED = ("dvar float x in -2e12..2e12;\ndvar boolean b;\ndvar int n in -1e17..1e17;\n"
              "range I = 1..2;\nfloat K[I] = [-1e16, -2e16];\ndvar int m[I] in -1e17..1e17;\n")
MIN_X, MAX_X = "minimize x;\nsubject to {\n", "maximize x;\nsubject to {\n"


def _gap_beside(gap, side, spacing):
    return ("not proven", f"a strict comparison keeps a gap of {gap} beside the side {side}, "
                          f"where doubles lie {spacing} apart, " + MARK)


BELOW_1E12, ABOVE_1E12 = (_gap_beside("1e-05", s, "0.0001220703125")
                          for s in ("-1000000000000.0", "1000000000000.0"))
BELOW_1E16, ABOVE_1E16 = (_gap_beside("1.0", s, "2.0") for s in ("-1e+16", "1e+16"))
SIGNED_GAP_CASES = [
    ("disequality_below", MIN_X + "  x != -1e12;\n  x >= -1e12;\n}\n", BELOW_1E12),
    ("disequality_terms_right", MIN_X + "  -1e12 != x;\n  x >= -1e12;\n}\n", BELOW_1E12),
    ("complement_below", MIN_X + "  !(x <= -1e12);\n}\n", BELOW_1E12),
    ("complement_terms_right", MAX_X + "  !(-1e12 <= x);\n}\n", BELOW_1E12),
    ("reified_greater_below", MIN_X + "  b == (x > -1e12);\n  b == 1;\n}\n", BELOW_1E12),
    ("reified_less_below", MAX_X + "  b == (x < -1e12);\n  b == 1;\n}\n", BELOW_1E12),
    ("reified_terms_right_below", MIN_X + "  b == (-1e12 < x);\n  b == 1;\n}\n", BELOW_1E12),
    ("reified_terms_right_above", MAX_X + "  b == (1e12 > x);\n  b == 1;\n}\n", ABOVE_1E12),
    ("reified_disequality_below", MIN_X + "  b == (x != -1e12);\n  b == 1;\n  x >= -1e12;\n}\n",
     BELOW_1E12),
    # whole values: a unit past the side, where the optimum lies (-1e16 - 1 is no double)
    ("whole_less_below", HIGH + "  n < -1e16;\n}\n", BELOW_1E16),
    ("whole_greater_below", LOW + "  n > -1e16;\n}\n", BELOW_1E16),
    ("whole_terms_right_below", LOW + "  -1e16 < n;\n}\n", BELOW_1E16),
    ("whole_terms_right_above", HIGH + "  1e16 > n;\n}\n", ABOVE_1E16),
    ("whole_complement_terms_right", HIGH + "  !(-1e16 <= n);\n}\n", BELOW_1E16),
    ("whole_reified_greater_below", LOW + "  b == (n > -1e16);\n  b == 1;\n}\n",
     BELOW_1E16),
    ("whole_reified_terms_right_above", HIGH + "  b == (1e16 > n);\n  b == 1;\n}\n",
     ABOVE_1E16),
    ("whole_implied_below", LOW + "  (b == 1) => (n > -1e16);\n  b == 1;\n}\n", BELOW_1E16),
    ("whole_implied_terms_right_below", LOW + "  (b == 1) => (-1e16 < n);\n  b == 1;\n}\n",
     BELOW_1E16),
    ("whole_disequality_terms_right", LOW + "  -1e16 != n;\n  n >= -1e16;\n}\n",
     BELOW_1E16),
    # sides from the data: each back end names the first row's side
    ("loop_over_data_below", "minimize sum(i in I) m[i];\nsubject to {\n"
     "  forall(i in I) m[i] > K[i];\n}\n", BELOW_1E16),
    ("loop_over_data_terms_right", "minimize sum(i in I) m[i];\nsubject to {\n"
     "  forall(i in I) K[i] < m[i];\n}\n", BELOW_1E16),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model,answer", [pytest.param(GAP_SIGNED + m, a, id=name)
                                          for name, m, a in SIGNED_GAP_CASES])
def test_strict_gap_named_with_its_sign(tmp_path, model, answer, solver):
    result = _solved(tmp_path, model, solver)
    assert result["status"] == "ERROR", result
    assert result["message"].startswith("The answer is not proven: " + answer[1]), result
