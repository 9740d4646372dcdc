"""The contract of a script's answer, and the one record of the tolerances and margins that
decide it.

A script reports an optimum only for a point that meets every row and bound within the point
tolerance, and no better point; "infeasible" and "unbounded" only where they are proven too.
Where a stand-in, a gap or a tolerance may have decided the answer, the answer is "not
proven", with its reason (MESSAGES). Every number that the runtime judges an answer by is in
TOL, with its reason in one line, and every solve that a script adds to its first shares one
time budget (`budget`). The build inlines the ones a script reads into it.
"""


# The answer of a solve is linprog's result (the gurobipy script reads Gurobi's status alike):
# optimal (0), infeasible (2) and unbounded (3) only where proven; not proven (4, as an error),
# with its reason as the message, where a stand-in, a gap or a tolerance may have decided it.
# The words the result dictionary gives each status; any other is 'ERROR' with the message.
ANSWERS = {0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}


# The answer `res` made a proof's verdict: 'INFEASIBLE', 'UNBOUNDED' or 'NOT_PROVEN', for the
# reason `message`.
def answer(res, verdict, message):
    res.status = {'INFEASIBLE': 2, 'UNBOUNDED': 3, 'NOT_PROVEN': 4}[verdict]
    res.success, res.message = False, message
    return res


# The tolerances and margins of the scripts' checks, each with its reason.
TOL = {
    # a row or bound holds within this, and from a size of 'point_size' on within that share
    # of its size (1e-15: what a point an LP solves exactly misses by once written in doubles)
    'point': 1e-09,
    'point_size': 1e6,
    # the rounding of a row's sum in doubles relative to its terms' size (rows of thousands)
    'sum_noise': 2.0 ** -40,
    # two optima are one this close (relative, 1 at least): HiGHS's value may beat its point's.
    # It chooses which solve runs next (presolve_free) and where the proof of a MIP stops
    # searching (highs.proven); the checks of the stand-ins compare optima with 'proof_margin'
    'same_optimum': 1e-04,
    # between exact values (a checked point, a relaxation) the proof's own margin
    'proof_margin': 1e-07,
    # the primal feasibility tolerance of the proof's LPs, far below HiGHS's default 1e-7
    'tight_lp': 1e-10,
    # the tolerance an "infeasible" at a tighter one is solved again at before it prunes: the
    # one the rule of doubles sizes big-M values against (model/doubles.hpp), which no side
    # it passes moves by, once its M is folded in doubles
    'wide_lp': 1e-06,
    # the most cells of the exact program's dense tableau: the rule of doubles' line
    # (model/doubles.hpp kExactCells), for the checks that run without its facts
    'exact_cells': 40000,
    # every MIP solve closes its relative gap: 1e-4 of 1e9 is 1e5 units off
    'mip_rel_gap': 0.0,
    # a direction is a ray where the objective falls by this share of the largest cost
    'ray_share': 1e-06,
    # a value this close to a stand-in (relative) is at it: the tolerances press it there
    'at_stand_in': 1e-06,
    # the box inside the stand-ins where an optimum at one looks for a twin
    'inside_stand_in': 1e-03,
    # a side the solver dropped as infinite holds where the point keeps it within this share
    'dropped_side': 1e-09,
    # a MIP of at most this many columns is solved again without presolve (bench/README.md)
    'presolve_free_columns': 30,
    # Gurobi: a point beyond the stand-ins counts where it beats their optimum by this share.
    # The copy that asks for one holds its objective's row within Gurobi's feasibility
    # tolerance, and a point that bridges a gap of the model by that tolerance beats the
    # optimum by as much: at the proof's margin (1e-7) such a point of a face past the stand-ins
    # (optimum 22) left it not proven. A point the copy finds is judged exactly (_holds,
    # _beats); an optimum this margin lets stand lies within it of the best
    'beyond_margin': 1e-04,
    # Gurobi: a point better by this share shows that the optimality tolerance decided
    'sharp_margin': 1e-06,
    # Gurobi: the weights of a row that a check writes (the objective) lie within these, times
    # a power of two: the least entry both back ends' rows keep, the largest HiGHS holds
    'least_entry': 1e-08,
    'largest_entry': 1e15,
    # the most seconds of one case of the stand-ins' check: HiGHS checks its time limit only
    # now and then in a dive, and overran it more the longer it was (1 s ran 1.4, 10 s ran 50:
    # two unbounded integers of a row that no integer point meets)
    'case_seconds': 2.5,
    # Gurobi: the first search of a model whose logical constraints hold a variable with an open
    # side stops by max(floor, 'limit_per_entry' times the entries of its rows) seconds, and
    # the stand-ins decide: over open integers it dived without end (open 1200781: 200,000
    # nodes in 140 s, each one deeper, where the model has no whole point and the stand-ins'
    # box answered "infeasible" at once)
    'open_search_floor': 2.0,
    # the solves a script adds to its first share max(floor, factor * the first's time)
    'budget_floor': 10.0,
    'budget_factor': 10.0,
    # HiGHS: where the script sets no time limit, every solve ends by max(floor, per entry
    # times the entries of the rows) seconds from its start (bench/README.md, "One deadline
    # for every HiGHS solve"): the campaigns' models end within 2 s (an exact program that
    # spends the budget's floor, in 10), a p-median of a million entries solved in 82 s; a
    # small model whose search dives without end ran 29 to 47 s under 10 s, below the
    # campaigns' bound of 60 s, and 69 under 16
    'limit_floor': 10.0,
    'limit_per_entry': 1e-02,
}


# The settings of the solves that follow a first answer of "infeasible" or an error, in order:
# in bench/README.md ("HiGHS settings") a tolerance of 1e-7 answered most such models exactly,
# and no presolve all but one of the rest; neither answered one wrong.
RETRY_SETTINGS = ({'mip_feasibility_tolerance': 1e-07}, {'presolve': False})


# Gurobi's settings: 'tight' for the second solve from scratch (bench/bench_gurobi_check.py:
# IntFeasTol alone left points that miss a row by half the gap, NumericFocus searched minutes);
# 'mend' around a point's rounded integers (Gurobi holds an indicator row within IntFeasTol even
# where its binary is fixed); 'sharp' where the optimality tolerance may have decided an
# optimum; 'stand_ins' for the open bounds of a search that met a node without a bound;
# 'unpresolved' for the solve that confirms a MIP's first "infeasible" (at IntFeasTol 1e-9
# Gurobi's presolve answered a feasible MIP of a big-M row infeasible; its search without
# presolve finds the optimum); 'wide', Gurobi's defaults, where a solve without presolve strayed
# and a presolved "infeasible" at the widest tolerances confirms the first (gurobi._no_point).
GUROBI_SETTINGS = {
    'tight': [('IntegralityFocus', 1), ('IntFeasTol', 1e-09), ('FeasibilityTol', 1e-09)],
    'mend': [('FeasibilityTol', 1e-09), ('IntFeasTol', 1e-09)],
    'sharp': [('OptimalityTol', 1e-09)],
    'stand_ins': (1e6, 1e7),
    'unpresolved': [('Presolve', 0)],
    'wide': [('IntFeasTol', 1e-05), ('FeasibilityTol', 1e-06)],
}


# The one time budget: the seconds that the solves a script adds to its first share, after a
# first solve that took `elapsed` seconds.
def budget(elapsed):
    return max(TOL['budget_floor'], TOL['budget_factor'] * elapsed)


# The deadline (a time.time() value) of what a script adds to its first answer, which it had
# at `answered` after starting at `start`: budget(answered - start) from then on, shared. Both
# back ends' exact programs keep to it alike: the first answer is the exact program's own
# where its try from no point decides (first_try), else the solver's over the same rows
# (HiGHS's in the HiGHS script, Gurobi's of the handed rows in the gurobipy script) after that
# try; the exact program from the solver's point and its stand-ins' check then end by this one
# deadline, so a model the exact program decides in time on one back end is decided on the
# other, and a script ends within answered + budget(answered - start).
def added_deadline(start, answered):
    return answered + budget(answered - start)


# The deadline of the exact program's try from no point, before any solver's, in a script
# started at `start`: a quarter of the floor (the small models whose numbers span the doubles
# end there in a second; HiGHS searched one of them for 89 s), or the whole floor where no
# solver may follow (a big-M value from 1e15 on, which HiGHS refuses: `alone`).
def first_try(start, alone=False):
    return start + (budget(0.0) if alone else budget(0.0) / 4)


# The texts of the answers that are not proven, which both back ends give alike.
MESSAGES = {
    'point_not_proven': "The answer is not proven: the solver's point breaks a row of the model once its integer variables are rounded, and neither the rows solved again around those integers nor the model solved again without them gave a point that meets every row and is proven best in time; bound the variables of the logical constraints more tightly",
    'or_gurobi': ', or compile for gurobi',
    'dropped_side': 'The answer is not proven: {} reads a side of a row or a bound from 1e+20 in absolute value on as infinite, so it solved the model without the sides that large, {}; keep the numbers of the rows and bounds below 1e+20 (rescale the units of the model, a variable in thousands instead of units, say), or write infinity for a side that never binds',
    'dropped_unbounded': 'and found that model unbounded',
    'dropped_broken': 'and its point breaks one of them',
    # an answer that may rest on a stand-in for an open bound, with the variables named: one
    # text, whether a big-M value needs the stand-in (HiGHS) or Gurobi's search met a
    # relaxation without a bound around an indicator constraint
    'stand_in_open': 'The answer may rest on a stand-in for an open bound of a variable in a logical constraint ({}): bound these variables (a range in the declaration or a constraint that holds unconditionally) to solve the model exactly',
}
