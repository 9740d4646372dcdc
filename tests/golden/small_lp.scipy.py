import numpy as np
import time
from scipy.optimize import linprog
from scipy.sparse import csr_matrix
try:
    results_container
except NameError:
    results_container = {}
sense = 'maximize'



# Build LP vectors/matrices
# Variable definitions
# Objective vector c
c = [-3.0, -2.0]
objective_offset = 0.0
# Constraints (sparse)
from scipy.sparse import csr_matrix
A_eq_rows = []
A_eq_cols = []
A_eq_data = []
b_eq = []
A_ub_rows = [0, 0, 1]
A_ub_cols = [0, 1, 0]
A_ub_data = [1.0, 2.0, 1.0]
b_ub = [10.0, 4.0]
A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(0, 2)) if len(b_eq) > 0 else None
A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(2, 2)) if len(b_ub) > 0 else None
var_names = ['x', 'y']
bounds = [[0, 4.0], [0, None]]
integrality = [0, 0]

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
import math
import warnings
# The script's LP or MIP: c, A_ub, b_ub, A_eq, b_eq, bounds and integrality as linprog takes
# them (a side list empty where there are no rows), and the compiler's facts. `end` is the
# script's deadline, `seconds` (time_limit) after its start, which every solve keeps, the
# first included. `budget` is the time of the solves a script adds to its first, set once
# that first solve is done, and `deadline` the time by which they all end, never past `end`:
# they share it, each solve limited to what is left (`left`), so that no check's solves can
# add up to more.
class Problem:
    def __init__(self, c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, facts, end=math.inf, seconds=math.inf):
        self.lp = (c, A_ub, b_ub, A_eq, b_eq, bounds, integrality)
        self.c, self.facts, self.budget, self.deadline, self._edges = c, facts, None, None, None
        self.end, self.seconds = end, seconds
    # The seconds left of the shared budget (before it is shared, up to the script's deadline).
    def left(self):
        return max(0.0, (self.end if self.deadline is None else self.deadline) - time.time())
    # The bounds as rows (lower, upper), nan for an open side: made where a check first asks,
    # so that an LP, which has none, never pays for it.
    @property
    def edges(self):
        if self._edges is None:
            self._edges = np.asarray(self.lp[5], dtype=float).reshape(-1, 2)
        return self._edges
    # linprog over the model's rows, its cost `cost` within `box` (the bounds by default),
    # its integrality where `whole`, by the time left where `options` set no limit of their own.
    def linprog(self, cost, box=None, whole=False, options=None):
        c, A_ub, b_ub, A_eq, b_eq, bounds, integrality = self.lp
        options = {'time_limit': self.left()} | (options or {})
        return linprog(cost, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds if box is None else box, method='highs', integrality=integrality if whole else None, options=options)
# The texts of the HiGHS script's answers that are not proven, or proven where HiGHS's own
# words do not say so.
HIGHS_MESSAGES = {
    'no_assignment_left': 'The problem is infeasible: every assignment of the integer variables that HiGHS answered breaks a row of the model, and the model without them has no point',
    'solve_error': 'HiGHS stopped with a solve error (HiGHS Status 4): its tolerances could not settle the rows of the model, with and without presolve; this comes from numbers of very different sizes, typically a big-M value beside a small gap: bound the variables of the logical constraints more tightly, or compile for gurobi',
    'unbounded_ray': 'The problem is unbounded: the model has a point, and its rows a direction along which the objective improves without end',
    'doubt_not_proven': 'The optimum is not proven: HiGHS cannot decide the logical rows over ({}) (a big-M value too large beside the gap between a comparison and its complement), and solving the model again case by case, with the truth values of those rows fixed, did not prove the answer in time; bound these variables more tightly, or compile for gurobi',
    'doubt_infeasible': 'The model is not proven infeasible: HiGHS cannot decide the logical rows over ({}) (a big-M value too large beside the gap between a comparison and its complement), and it found no point of the model; bound these variables more tightly, or compile for gurobi',
    'doubt_feasible': 'The optimum is not proven: HiGHS cannot decide the logical rows over ({}) (a big-M value too large beside the gap between a comparison and its complement): it answered that the model has no point, yet a solve with every variable between -1e6 and 1e6 found one; bound these variables more tightly, or compile for gurobi',
    'exact_case': 'Optimal: a case of the proof that its tolerance answered infeasible, solved again in exact arithmetic',
    'stand_in_far': 'The answer may rest on a stand-in for a bound that sizes a big-M value beyond what HiGHS holds ({}): bound these variables more tightly or rescale them to solve the model exactly',
    'time_limit': "The answer is not proven: HiGHS stopped at the script's time limit of {:g} s (TIME_LIMIT in the script) before it proved an answer; raise TIME_LIMIT, bound the integer variables more tightly, or compile for gurobi",
}
# The answer of a solve stopped by its time limit (HiGHS's status 1), which proves nothing
# whatever point it holds, as "not proven"; any other answer as it is.
def stopped(p, res):
    return answer(res, 'NOT_PROVEN', HIGHS_MESSAGES['time_limit'].format(p.seconds)) if res.status == 1 else res
# Whether HiGHS's answer is an error (status 4) whose message, as SciPy words it, holds
# `words`: the status alone does not tell a solve error from "unbounded or infeasible".
def said(res, words):
    return res.status == 4 and words in str(res.message)
# The answer of the LP. A solve error is solved again without presolve: HiGHS's presolve ended
# in one on an unbounded LP whose side and bound lie far apart (maximize x - y under
# x - y >= 1e14 and y >= 5e15), which the solve without it answers; one that stays says its cause.
def solve_lp(p):
    res = p.linprog(p.c)
    if said(res, 'Solve error'):
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            again = p.linprog(p.c, options={'presolve': False})
        res = res if again.status == 4 else again
    if said(res, 'Solve error'):
        res.message = HIGHS_MESSAGES['solve_error']
    return stopped(p, res)
# The script's solve: the answer of the model, proven where `facts` ask for it.
def solve(p, start):
    if 'doubles' in p.facts:
        return doubles_solve(p, start)
    res, endless = solve_mip(p) if p.facts.get('mip') else (solve_lp(p), None)
    if 'stand_ins' in p.facts:
        res = stand_in_check(p, res, endless)
    if 'doubt' in p.facts:
        res = infeasible_check(p, res)
    if 'dropped' in p.facts:
        res = dropped_side_check(p, res)
    return res
# The script's time limit: the seconds from its start by which every HiGHS solve it makes has
# ended, its first included; a solve stopped by it proves nothing, and the answer is then not
# proven. A limit of your own goes here, in seconds; None leaves the default (time_limit).
TIME_LIMIT = None
# The facts under which HiGHS may search without end: rows whose sides stand in for open
# bounds, that doubt may have decided, that were dropped, or whose numbers span the doubles.
LIMITED = ('stand_ins', 'doubt', 'dropped', 'doubles')
# The seconds of the script's time limit: TIME_LIMIT where it is set; else, for a model of the
# facts above, the default for so many entries in its rows (TOL['limit_floor'],
# TOL['limit_per_entry']), which lets a large model solve as long as it needs and stops a small
# one whose search never ends; else none, so that a plain model takes as long as it needs.
def time_limit(A_ub, A_eq, facts):
    if TIME_LIMIT is not None:
        return float(TIME_LIMIT)
    if not any(key in facts for key in LIMITED):
        return math.inf
    entries = sum(A.nnz for A in (A_ub, A_eq) if A is not None)
    return max(TOL['limit_floor'], TOL['limit_per_entry'] * entries)
# The script's result dictionary: the model solved, its answer in the model's terms (the
# objective's sign and constant restored), or the solver's message, or the error.
def run(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, var_names, sense, objective_offset, facts):
    results = {}
    try:
        start_time = time.time()
        seconds = time_limit(A_ub, A_eq, facts)
        res = solve(Problem(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, facts, start_time + seconds, seconds), start_time)
        end_time = time.time()
        status_str = ANSWERS.get(res.status, 'ERROR')
        if res.success and res.status == 0:
            solution = dict(zip(var_names, res.x))
            objective_value = res.fun
            if sense == 'maximize':
                objective_value = -objective_value
            objective_value += objective_offset
            results['solution'] = solution
            results['objective_value'] = objective_value
            results['status'] = status_str
            stats = {}
            stats['status'] = res.status
            stats['message'] = res.message
            stats['nit'] = res.nit
            stats['crossover_nit'] = getattr(res, 'crossover_nit', None)
            stats['time'] = end_time - start_time
            if facts.get('mip'):
                stats['mip_gap'] = getattr(res, 'mip_gap', None)
            results['stats'] = stats
            # The lines printed show what the result carries: a whole optimum past the doubles
            # as the exact program found it, not its nearest double.
            if 'doubles' in facts:
                results = exact_shown(results, facts, var_names, sense, objective_offset)
            print('Optimal solution found:')
            for name, value in results['solution'].items():
                if abs(value) > 1e-8:
                    print(f'{name}: {value}')
            print(f"Objective value: {results['objective_value']}")
        else:
            print('Optimization failed: ' + res.message)
            results['status'] = status_str
            results['message'] = res.message
            results['objective_value'] = None
    except Exception as e:
        results['status'] = 'ERROR'
        results['message'] = str(e)
        results['objective_value'] = None
    return results
# What the compiler knows of the model, for the runtime above
facts = {}
results = run(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, var_names, sense, objective_offset, facts)
results_container['scipy_output'] = results
