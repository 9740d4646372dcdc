"""Whole models, from OPL text to the optimum of the generated script.

Each case writes a model and its data, and states the same problem a second time by hand
(an `Lp` built from the same Python numbers, or an enumeration of a small integer problem).
The generated script must reach the oracle's status and optimum: a lost filter, a swapped
index, a dropped constraint or a wrong sign all show as a different optimum.
"""

import itertools
import math
from pathlib import Path

import numpy as np
import pytest

from tests.end_to_end_support import Lp, check_against, dat_set, dat_value, solve_text

from pemrix.fault_notes import SemanticError  # noqa: E402
from scipy.optimize import linear_sum_assignment  # noqa: E402


# --- transportation: two sets, 2-D data, labelled foralls --------------------------------

PLANTS = ["Seattle", "San-Diego", "Denver"]
SUPPLY = [350, 600, 400]
MARKETS = ["New-York", "Chicago", "Topeka", "Austin"]
DEMAND = [325, 300, 275, 250]
SHIP_COST = [[2.5, 1.7, 1.8, 3.0], [2.5, 1.8, 1.4, 1.1], [1.9, 1.2, 2.2, 1.6]]


def transportation():
    model = """
    {string} Plants = ...;
    {string} Markets = ...;
    float supply[Plants] = ...;
    float demand[Markets] = ...;
    float cost[Plants][Markets] = ...;
    dvar float+ ship[Plants][Markets];
    minimize sum(p in Plants, m in Markets) cost[p][m] * ship[p][m];
    subject to {
      forall(p in Plants)
        ctSupply: sum(m in Markets) ship[p][m] <= supply[p];
      forall(m in Markets)
        ctDemand: sum(p in Plants) ship[p][m] >= demand[m];
    }
    """
    data = f"""
    Plants = {dat_set(PLANTS)};
    Markets = {dat_set(MARKETS)};
    supply = {dat_value(SUPPLY)};
    demand = {dat_value(DEMAND)};
    cost = {dat_value(SHIP_COST)};
    """
    lp = Lp()
    for p, m in itertools.product(PLANTS, MARKETS):
        lp.var((p, m))
    for i, p in enumerate(PLANTS):
        lp.row([((p, m), 1.0) for m in MARKETS], hi=SUPPLY[i])
    for j, m in enumerate(MARKETS):
        lp.row([((p, m), 1.0) for p in PLANTS], lo=DEMAND[j])
    lp.objective([((p, m), SHIP_COST[i][j]) for i, p in enumerate(PLANTS)
                  for j, m in enumerate(MARKETS)])
    return model, data, lp


# --- diet: range constraints lo <= expr <= hi, bounds from a parameter ---------------------

FOODS = ["bread", "milk", "cheese", "potato", "fish", "yogurt"]
FOOD_COST = [2.0, 3.5, 8.0, 1.5, 11.0, 1.0]
NUTRIENTS = ["calories", "protein", "fat"]
CONTENT = [[4.0, 1.0, 0.5], [8.0, 5.0, 1.0], [7.0, 2.6, 3.0],
           [1.3, 0.1, 0.0], [8.0, 8.0, 0.5], [9.2, 1.0, 0.8]]
NUTR_MIN = [30.0, 12.0, 2.0]
NUTR_MAX = [60.0, 40.0, 6.0]
MAX_BUY = 4.0


def diet():
    model = """
    {string} Foods = ...;
    {string} Nutrients = ...;
    float cost[Foods] = ...;
    float content[Foods][Nutrients] = ...;
    float minN[Nutrients] = ...;
    float maxN[Nutrients] = ...;
    float maxBuy = ...;
    dvar float buy[Foods] in 0..maxBuy;
    minimize sum(f in Foods) cost[f] * buy[f];
    subject to {
      forall(n in Nutrients)
        minN[n] <= sum(f in Foods) content[f][n] * buy[f] <= maxN[n];
    }
    """
    data = f"""
    Foods = {dat_set(FOODS)}; Nutrients = {dat_set(NUTRIENTS)};
    cost = {dat_value(FOOD_COST)};
    content = {dat_value(CONTENT)};
    minN = {dat_value(NUTR_MIN)}; maxN = {dat_value(NUTR_MAX)};
    maxBuy = {MAX_BUY};
    """
    lp = Lp()
    for f in FOODS:
        lp.var(f, 0.0, MAX_BUY)
    for k in range(len(NUTRIENTS)):
        lp.row([(f, CONTENT[i][k]) for i, f in enumerate(FOODS)], NUTR_MIN[k], NUTR_MAX[k])
    lp.objective([(f, FOOD_COST[i]) for i, f in enumerate(FOODS)])
    return model, data, lp


# --- production planning: set x range, 2-D data, t-1 indices, fixed start stock -----------

PRODUCTS = ["gas", "chloride"]
PERIODS = 4
PROD_DEMAND = [[10, 40, 30, 20], [20, 10, 50, 30]]
PROD_COST = [3.0, 4.5]
HOLD_COST = 0.5
USE = [1.0, 2.0]
CAPACITY = [70, 70, 80, 80]
INIT_STOCK = [5, 0]


def production_planning():
    model = """
    {string} Products = ...;
    int T = ...;
    range Periods = 1..T;
    float demand[Products][Periods] = ...;
    float prodCost[Products] = ...;
    float holdCost = ...;
    float use[Products] = ...;
    float capacity[Periods] = ...;
    float initStock[Products] = ...;
    dvar float+ make[Products][Periods];
    dvar float+ stock[Products][0..T];
    minimize sum(p in Products, t in Periods) (prodCost[p] * make[p][t] + holdCost * stock[p][t]);
    subject to {
      forall(p in Products) stock[p][0] == initStock[p];
      forall(p in Products, t in Periods)
        balance: stock[p][t-1] + make[p][t] - stock[p][t] == demand[p][t];
      forall(t in Periods)
        cap: sum(p in Products) use[p] * make[p][t] <= capacity[t];
    }
    """
    data = f"""
    Products = {dat_set(PRODUCTS)}; T = {PERIODS};
    demand = {dat_value(PROD_DEMAND)};
    prodCost = {dat_value(PROD_COST)}; holdCost = {HOLD_COST};
    use = {dat_value(USE)}; capacity = {dat_value(CAPACITY)};
    initStock = {dat_value(INIT_STOCK)};
    """
    lp = Lp()
    for p in PRODUCTS:
        for t in range(1, PERIODS + 1):
            lp.var(("make", p, t))
        for t in range(0, PERIODS + 1):
            lp.var(("stock", p, t))
    for i, p in enumerate(PRODUCTS):
        lp.row([(("stock", p, 0), 1.0)], INIT_STOCK[i], INIT_STOCK[i])
        for t in range(1, PERIODS + 1):
            d = PROD_DEMAND[i][t - 1]
            lp.row([(("stock", p, t - 1), 1.0), (("make", p, t), 1.0),
                    (("stock", p, t), -1.0)], d, d)
    for t in range(1, PERIODS + 1):
        lp.row([(("make", p, t), USE[i]) for i, p in enumerate(PRODUCTS)], hi=CAPACITY[t - 1])
    terms = []
    for i, p in enumerate(PRODUCTS):
        for t in range(1, PERIODS + 1):
            terms += [(("make", p, t), PROD_COST[i]), (("stock", p, t), HOLD_COST)]
    lp.objective(terms)
    return model, data, lp


# --- a network over a set of tuples: fields in the objective and in filters ----------------

NODES = ["s", "a", "b", "c", "t"]
NET_SUPPLY = [12, 0, 0, 0, -12]
ARCS = [("s", "a", 2.0), ("s", "b", 4.0), ("a", "b", 1.0), ("a", "c", 6.0),
        ("b", "c", 2.0), ("b", "t", 7.0), ("c", "t", 1.5), ("a", "t", 9.0)]
ARC_CAP = 7.0


def tuple_network():
    model = """
    tuple arc { string i; string j; float cost; }
    {string} Nodes = ...;
    {arc} Arcs = ...;
    float net[Nodes] = ...;
    float cap = ...;
    dvar float+ x[Arcs];
    minimize sum(a in Arcs) a.cost * x[a];
    subject to {
      forall(a in Arcs) x[a] <= cap;
      forall(n in Nodes)
        flow: sum(a in Arcs : a.i == n) x[a] - sum(a in Arcs : a.j == n) x[a] == net[n];
    }
    """
    data = f"""
    Nodes = {dat_set(NODES)};
    Arcs = {dat_set(ARCS)};
    net = {dat_value(NET_SUPPLY)};
    cap = {ARC_CAP};
    """
    lp = Lp()
    for a in ARCS:
        lp.var(a, 0.0, ARC_CAP)
    for k, n in enumerate(NODES):
        terms = [(a, 1.0) for a in ARCS if a[0] == n] + [(a, -1.0) for a in ARCS if a[1] == n]
        lp.row(terms, NET_SUPPLY[k], NET_SUPPLY[k])
    lp.objective([(a, a[2]) for a in ARCS])
    return model, data, lp


# --- filtered sums and triangular foralls, checked by enumeration --------------------------

NODE_WEIGHT = [4, 3, 5, 2, 6, 1]
EDGES = {(1, 2), (1, 3), (2, 4), (3, 5), (4, 5), (5, 6), (2, 6)}


def filtered_independent_set():
    n = len(NODE_WEIGHT)
    adj = [[1 if (i, j) in EDGES or (j, i) in EDGES else 0 for j in range(1, n + 1)]
           for i in range(1, n + 1)]
    model = """
    int n = ...;
    float w[1..n] = ...;
    int adj[1..n][1..n] = ...;
    dvar boolean pick[1..n];
    maximize sum(i in 1..n) w[i] * pick[i];
    subject to {
      forall(i in 1..n, j in i+1..n : adj[i][j] == 1)
        pick[i] + pick[j] <= 1;
      // at most two nodes besides j unless j itself is picked
      forall(j in 1..n)
        sum(i in 1..n : i != j) pick[i] <= 2 + pick[j];
    }
    """
    data = f"n = {n}; w = {dat_value(NODE_WEIGHT)}; adj = {dat_value(adj)};"

    best = None
    for choice in itertools.product((0, 1), repeat=n):
        if any(choice[i - 1] and choice[j - 1] for i, j in EDGES):
            continue
        if any(sum(choice) - choice[j] > 2 + choice[j] for j in range(n)):
            continue
        value = sum(w * c for w, c in zip(NODE_WEIGHT, choice))
        best = value if best is None else max(best, value)
    return model, data, ("OPTIMAL", best)


def dependent_ranges():
    # later iterators over ranges computed from earlier ones: i+1..n, 2*i-1..n, n-i..n
    model = """
    int n = 4;
    dvar float+ y[1..n][1..n] in 0..1;
    maximize sum(i in 1..n, j in i+1..n) (i + 10 * j) * y[i][j]
           - sum(i in 1..n, j in 2*i-1..n) y[i][j];
    subject to {
      forall(i in 1..n, j in n-i..n : j >= 1) y[i][j] <= 0.5;
    }
    """
    n = 4
    lp = Lp()
    for i, j in itertools.product(range(1, n + 1), repeat=2):
        lp.var((i, j), 0.0, 1.0)
    for i in range(1, n + 1):
        for j in range(max(n - i, 1), n + 1):
            lp.row([((i, j), 1.0)], hi=0.5)
    terms = [((i, j), i + 10.0 * j) for i in range(1, n + 1) for j in range(i + 1, n + 1)]
    terms += [((i, j), -1.0) for i in range(1, n + 1) for j in range(2 * i - 1, n + 1)]
    lp.objective(terms, maximize=True)
    return model, None, lp


# --- inline parameters and sets ------------------------------------------------------------

def inline_values():
    model = """
    int n = 4;
    float w[1..n] = [3, 1, 4, 1.5];
    float scale = 2 * n + 0.5;
    {string} Colors = {"red", "green", "blue"};
    {int} Odd = {1, 3, 3};
    dvar float+ x[1..n] in 0..1;
    dvar float+ y[Colors] in 0..2;
    maximize sum(i in 1..n) w[i] * x[i] + sum(k in Odd) scale * x[k] + sum(c in Colors) y[c];
    subject to {
      sum(i in 1..n) x[i] <= 2.5;
      forall(k in Odd) x[k] <= 0.5;
      y["red"] + y["blue"] <= 3;
    }
    """
    w = [3, 1, 4, 1.5]
    scale = 2 * 4 + 0.5
    lp = Lp()
    for i in range(1, 5):
        lp.var(i, 0.0, 1.0)
    for c in ["red", "green", "blue"]:
        lp.var(c, 0.0, 2.0)
    lp.row([(i, 1.0) for i in range(1, 5)], hi=2.5)
    for k in (1, 3):
        lp.row([(k, 1.0)], hi=0.5)
    lp.row([("red", 1.0), ("blue", 1.0)], hi=3)
    lp.objective([(i, w[i - 1]) for i in range(1, 5)] + [(k, scale) for k in (1, 3)]
                 + [(c, 1.0) for c in ["red", "green", "blue"]], maximize=True)
    return model, None, lp


# --- decision expressions, scalar and indexed ----------------------------------------------

JOBS = [1, 2, 3]
MACHINES = ["m1", "m2"]
PROFIT = [5.0, 4.0, 3.0]
SETUP = [1.0, 0.5, 0.25]
PROC_TIME = [[2.0, 1.0], [1.0, 3.0], [1.5, 1.5]]
MACHINE_CAP = [8.0, 9.0]


def dexpr_plan():
    model = """
    range Jobs = 1..3;
    {string} Machines = ...;
    float profit[Jobs] = ...;
    float setup[Jobs] = ...;
    float ptime[Jobs][Machines] = ...;
    float mcap[Machines] = ...;
    dvar float+ x[Jobs];
    dexpr float revenue = sum(j in Jobs) profit[j] * x[j];
    dexpr float setupCost = sum(j in Jobs) setup[j] * x[j];
    dexpr float load[m in Machines] = sum(j in Jobs) ptime[j][m] * x[j];
    maximize revenue - setupCost;
    subject to {
      forall(m in Machines) machineCap: load[m] <= mcap[m];
      x[1] <= 2;
    }
    """
    data = f"""
    Machines = {dat_set(MACHINES)};
    profit = {dat_value(PROFIT)}; setup = {dat_value(SETUP)};
    ptime = {dat_value(PROC_TIME)}; mcap = {dat_value(MACHINE_CAP)};
    """
    lp = Lp()
    for j in JOBS:
        lp.var(j)
    for k in range(len(MACHINES)):
        lp.row([(j, PROC_TIME[j - 1][k]) for j in JOBS], hi=MACHINE_CAP[k])
    lp.row([(1, 1.0)], hi=2)
    lp.objective([(j, PROFIT[j - 1] - SETUP[j - 1]) for j in JOBS], maximize=True)
    return model, data, lp


# --- labels with explicit indices, constant offsets in both senses -------------------------

def labelled_maximize_offset():
    model = """
    float fixedCost = 7.5;
    dvar float+ x;
    dvar float+ y;
    dvar float+ z[1..3] in 0..1;
    maximize 3 * x + 2 * y - fixedCost + sum(i in 1..3) i * z[i] - 4;
    subject to {
      capacity: 2 * x + y <= 60;
      labour: x + 3 * y <= 90;
      forall(i in 1..3, j in 1..3 : i < j)
        pair[i, j]: z[i] + z[j] <= 1.2;
    }
    """
    lp = Lp()
    lp.var("x")
    lp.var("y")
    for i in range(1, 4):
        lp.var(i, 0.0, 1.0)
    lp.row([("x", 2.0), ("y", 1.0)], hi=60)
    lp.row([("x", 1.0), ("y", 3.0)], hi=90)
    for i, j in [(1, 2), (1, 3), (2, 3)]:
        lp.row([(i, 1.0), (j, 1.0)], hi=1.2)
    lp.objective([("x", 3.0), ("y", 2.0)] + [(i, float(i)) for i in range(1, 4)],
                 offset=-7.5 - 4, maximize=True)
    return model, None, lp


def minimize_offset():
    model = """
    float base = ...;
    dvar float x in -5..5;
    dvar float y in 0..10;
    minimize 10 + base - 2 * x + y - 0.25;
    subject to { x + y >= 3; x - y <= 1; }
    """
    lp = Lp()
    lp.var("x", -5.0, 5.0)
    lp.var("y", 0.0, 10.0)
    lp.row([("x", 1.0), ("y", 1.0)], lo=3)
    lp.row([("x", 1.0), ("y", -1.0)], hi=1)
    lp.objective([("x", -2.0), ("y", 1.0)], offset=10 + 3.25 - 0.25)
    return model, "base = 3.25;", lp


# --- knapsack and facility location, integer ---------------------------------------------

KNAP_VALUE = [10, 13, 7, 8, 12, 5]
KNAP_WEIGHT = [5, 7, 3, 4, 6, 2]
KNAP_CAP = 15


def knapsack():
    n = len(KNAP_VALUE)
    model = """
    int n = ...;
    range Items = 1..n;
    int value[Items] = ...;
    int weight[Items] = ...;
    int capacity = ...;
    dvar boolean take[Items];
    maximize sum(i in Items) value[i] * take[i];
    subject to { sum(i in Items) weight[i] * take[i] <= capacity; }
    """
    data = (f"n = {n}; value = {dat_value(KNAP_VALUE)}; weight = {dat_value(KNAP_WEIGHT)};"
            f" capacity = {KNAP_CAP};")
    best = max(sum(v for v, t in zip(KNAP_VALUE, take) if t)
               for take in itertools.product((0, 1), repeat=n)
               if sum(w for w, t in zip(KNAP_WEIGHT, take) if t) <= KNAP_CAP)
    return model, data, ("OPTIMAL", best)


def bounded_integer_knapsack():
    # int+ copies of each item, at most 3 of each
    model = """
    float value[1..4] = [6, 10, 12, 3.5];
    float weight[1..4] = [2, 3.5, 5, 1];
    dvar int+ copies[1..4] in 0..3;
    maximize sum(i in 1..4) value[i] * copies[i];
    subject to { sum(i in 1..4) weight[i] * copies[i] <= 13.5; }
    """
    value, weight = [6, 10, 12, 3.5], [2, 3.5, 5, 1]
    best = max(sum(v * k for v, k in zip(value, ks))
               for ks in itertools.product(range(4), repeat=4)
               if sum(w * k for w, k in zip(weight, ks)) <= 13.5)
    return model, None, ("OPTIMAL", best)


SITES = ["north", "east", "south"]
FIXED = [100.0, 120.0, 90.0]
SITE_CAP = [40.0, 60.0, 35.0]
CUSTOMERS = ["c1", "c2", "c3", "c4"]
CUST_DEMAND = [15.0, 20.0, 10.0, 25.0]
SERVE_COST = [[2.0, 4.0, 5.0, 3.0], [3.0, 1.0, 3.0, 2.0], [4.0, 3.0, 1.0, 5.0]]


def facility_location():
    model = """
    {string} Sites = ...;
    {string} Customers = ...;
    float fixed[Sites] = ...;
    float cap[Sites] = ...;
    float demand[Customers] = ...;
    float cost[Sites][Customers] = ...;
    dvar boolean open[Sites];
    dvar float+ serve[Sites][Customers];
    minimize sum(s in Sites) fixed[s] * open[s]
           + sum(s in Sites, c in Customers) cost[s][c] * serve[s][c];
    subject to {
      forall(c in Customers) sum(s in Sites) serve[s][c] == demand[c];
      forall(s in Sites) sum(c in Customers) serve[s][c] <= cap[s] * open[s];
    }
    """
    data = f"""
    Sites = {dat_set(SITES)}; Customers = {dat_set(CUSTOMERS)};
    fixed = {dat_value(FIXED)}; cap = {dat_value(SITE_CAP)};
    demand = {dat_value(CUST_DEMAND)}; cost = {dat_value(SERVE_COST)};
    """
    lp = Lp()
    for s in SITES:
        lp.var(("open", s), 0, 1, integer=True)
    for s, c in itertools.product(SITES, CUSTOMERS):
        lp.var((s, c))
    for j, c in enumerate(CUSTOMERS):
        lp.row([((s, c), 1.0) for s in SITES], CUST_DEMAND[j], CUST_DEMAND[j])
    for i, s in enumerate(SITES):
        lp.row([((s, c), 1.0) for c in CUSTOMERS] + [(("open", s), -SITE_CAP[i])], hi=0)
    lp.objective([(("open", s), FIXED[i]) for i, s in enumerate(SITES)]
                 + [((s, c), SERVE_COST[i][j]) for i, s in enumerate(SITES)
                    for j, c in enumerate(CUSTOMERS)])
    return model, data, lp


# --- strict comparisons on integer expressions --------------------------------------------

def strict_integer():
    model = """
    int k = 3;
    dvar int a in -10..10;
    dvar int+ b;
    dvar int+ c;
    maximize a + 2 * b + c;
    subject to {
      a < k;
      b + c < 5;
      2 * b > 3;
      c - b > -2;
      b < 4;
    }
    """
    best = None
    for a, b, c in itertools.product(range(-10, 11), range(0, 10), range(0, 10)):
        if a < 3 and b + c < 5 and 2 * b > 3 and c - b > -2 and b < 4:
            value = a + 2 * b + c
            best = value if best is None else max(best, value)
    return model, None, ("OPTIMAL", best)


def strict_integer_minimize():
    # 3x > 7 with x integer means x >= 3, not x >= 7/3
    model = "dvar int x in 0..10; minimize x; subject to { 3 * x > 7; }"
    return model, None, ("OPTIMAL", 3)


# --- degenerate models ---------------------------------------------------------------------

def no_constraints():
    model = """
    dvar float x in 0..3;
    dvar int y in -2..4;
    maximize 2 * x - y + 1;
    """
    return model, None, ("OPTIMAL", 2 * 3 + 2 + 1)


def no_variables():
    model = """
    int n = 4;
    float c[1..n] = [1, 2, 3, 4.5];
    minimize sum(i in 1..n) c[i] + 1;
    """
    # the body of a sum is a product: sum(i) c[i], then + 1
    return model, None, ("OPTIMAL", 1 + 2 + 3 + 4.5 + 1)


def infeasible():
    model = """
    dvar float+ x; dvar float+ y;
    minimize x + y;
    subject to { x + y >= 10; x + 2 * y <= 6; }
    """
    lp = Lp()
    lp.var("x")
    lp.var("y")
    lp.row([("x", 1.0), ("y", 1.0)], lo=10)
    lp.row([("x", 1.0), ("y", 2.0)], hi=6)
    lp.objective([("x", 1.0), ("y", 1.0)])
    return model, None, lp


def unbounded():
    model = """
    dvar float+ x; dvar float+ y;
    maximize x - y;
    subject to { x - 2 * y <= 4; y >= 1; }
    """
    lp = Lp()
    lp.var("x")
    lp.var("y")
    lp.row([("x", 1.0), ("y", -2.0)], hi=4)
    lp.row([("y", 1.0)], lo=1)
    lp.objective([("x", 1.0), ("y", -1.0)], maximize=True)
    return model, None, lp


# --- assignment (checked by the Hungarian method) and set covering (by enumeration) -----------

ASSIGN_COST = [[9, 2, 7, 8, 4], [6, 4, 3, 7, 5], [5, 8, 1, 8, 6], [7, 6, 9, 4, 3],
               [3, 7, 5, 6, 9]]


def assignment():
    n = len(ASSIGN_COST)
    model = """
    int n = ...;
    range W = 1..n;
    float cost[W][W] = ...;
    dvar boolean assign[W][W];
    minimize sum(w in W, t in W) cost[w][t] * assign[w][t];
    subject to {
      forall(w in W) oneTask: sum(t in W) assign[w][t] == 1;
      forall(t in W) oneWorker: sum(w in W) assign[w][t] == 1;
    }
    """
    data = f"n = {n}; cost = {dat_value(ASSIGN_COST)};"
    rows, cols = linear_sum_assignment(np.array(ASSIGN_COST))
    return model, data, ("OPTIMAL", float(np.array(ASSIGN_COST)[rows, cols].sum()))


COVER_SETS = {"s1": {1, 2, 3}, "s2": {2, 4}, "s3": {3, 4, 5}, "s4": {1, 5, 6}, "s5": {6},
              "s6": {2, 3, 6}}
COVER_COST = {"s1": 5, "s2": 3, "s3": 4, "s4": 6, "s5": 1, "s6": 3}


def set_covering():
    names = list(COVER_SETS)
    covers = [[1 if e in COVER_SETS[s] else 0 for e in range(1, 7)] for s in names]
    model = """
    {string} Sets = ...;
    range Elements = 1..6;
    float cost[Sets] = ...;
    int covers[Sets][Elements] = ...;
    dvar boolean pick[Sets];
    minimize sum(s in Sets) cost[s] * pick[s];
    subject to {
      forall(e in Elements) sum(s in Sets : covers[s][e] == 1) pick[s] >= 1;
    }
    """
    data = (f"Sets = {dat_set(names)}; cost = {dat_value([COVER_COST[s] for s in names])};"
            f" covers = {dat_value(covers)};")
    best = None
    for choice in itertools.product((0, 1), repeat=len(names)):
        chosen = [s for s, c in zip(names, choice) if c]
        if set().union(*(COVER_SETS[s] for s in chosen)) >= set(range(1, 7)):
            value = sum(COVER_COST[s] for s in chosen)
            best = value if best is None else min(best, value)
    return model, data, ("OPTIMAL", best)


CASES = [
    transportation,
    assignment,
    set_covering,
    diet,
    production_planning,
    tuple_network,
    filtered_independent_set,
    dependent_ranges,
    inline_values,
    dexpr_plan,
    labelled_maximize_offset,
    minimize_offset,
    knapsack,
    bounded_integer_knapsack,
    facility_location,
    strict_integer,
    strict_integer_minimize,
    no_constraints,
    no_variables,
    infeasible,
    unbounded,
]


@pytest.mark.parametrize("case", CASES, ids=[c.__name__ for c in CASES])
def test_model_reaches_oracle_optimum(case):
    model, data, oracle = case()
    want_status, want_value = oracle.solve() if isinstance(oracle, Lp) else oracle
    check_against(solve_text(model, data), want_status, want_value)


# --- constraints that only bound one variable ----------------------------------------------

BOUND_CASES = [
    # (id, model, status, optimum)
    ("lower_then_min", "dvar float x; minimize x; subject to { x >= 2; x <= 5; }",
     "OPTIMAL", 2.0),
    ("upper_then_max", "dvar float x; maximize x; subject to { x >= 2; x <= 5; }",
     "OPTIMAL", 5.0),
    ("reversed_sides", "dvar float x; maximize x; subject to { 5 >= x; 2 <= x; }",
     "OPTIMAL", 5.0),
    ("tighter_than_declared", "dvar float x in 0..10; maximize x; subject to { x <= 4; }",
     "OPTIMAL", 4.0),
    ("looser_than_declared", "dvar float x in 0..10; maximize x; subject to { x <= 40; }",
     "OPTIMAL", 10.0),
    ("equality_fixes", "dvar float x in 0..10; dvar float y in 0..10; maximize x + y;"
     " subject to { x == 3.5; }", "OPTIMAL", 13.5),
    ("negative_equality_on_nonneg", "dvar float+ x; minimize x; subject to { x == -2; }",
     "INFEASIBLE", None),
    ("crossing_bounds", "dvar float x; minimize x; subject to { x >= 5; x <= 2; }",
     "INFEASIBLE", None),
    ("scaled_single_variable", "dvar float x; maximize x; subject to { 2 * x <= 7; x >= -1; }",
     "OPTIMAL", 3.5),
    ("negated_single_variable", "dvar float x; minimize x; subject to { -x <= 3; x <= 8; }",
     "OPTIMAL", -3.0),
    ("integer_fractional_upper", "dvar int x; maximize x; subject to { x <= 4.5; x >= 0; }",
     "OPTIMAL", 4.0),
    ("boolean_fixed_to_one", "dvar boolean b; dvar float y in 0..3; minimize y - 2 * b;"
     " subject to { b == 1; }", "OPTIMAL", -2.0),
    ("boolean_equal_to_two", "dvar boolean b; minimize b; subject to { b == 2; }",
     "INFEASIBLE", None),
    ("param_bound", "float lim = 2.5; dvar float+ x; maximize x; subject to { x <= lim; }",
     "OPTIMAL", 2.5),
    # bounds written in the declaration
    ("fractional_declared", "dvar float x in 0.5..2.5; minimize x;", "OPTIMAL", 0.5),
    ("negative_declared", "dvar float x in -2.5..-0.5; maximize x;", "OPTIMAL", -0.5),
    ("integer_fractional_declared_low", "dvar int x in 0.5..2.5; minimize x;", "OPTIMAL", 1.0),
    ("integer_fractional_declared_high", "dvar int x in 0.5..2.5; maximize x;", "OPTIMAL", 2.0),
    ("nonneg_type_meets_negative_range", "dvar int+ x in -5..3; minimize x;", "OPTIMAL", 0.0),
    ("nonneg_type_excludes_range", "dvar float+ x in -5..-1; minimize x;", "INFEASIBLE", None),
    ("boolean_with_wide_range", "dvar boolean b in 0..5; maximize b;", "OPTIMAL", 1.0),
    ("expression_bounds", "int n = 3; dvar float x in n-1..2*n; maximize x;", "OPTIMAL", 6.0),
]


@pytest.mark.parametrize("model, status, optimum", [c[1:] for c in BOUND_CASES],
                         ids=[c[0] for c in BOUND_CASES])
def test_single_variable_bounds(model, status, optimum):
    check_against(solve_text(model), status, optimum)


def test_unbounded_integer_program_status():
    # HiGHS answers "infeasible or unbounded" for an unbounded MIP; the script reports it
    # as ERROR with the solver's message rather than inventing an optimum.
    result = solve_text("dvar int+ x; maximize x; subject to { x >= 1; }")
    assert result["status"] in ("UNBOUNDED", "ERROR"), result
    assert result["objective_value"] is None


def test_knapsack_solution_is_the_unique_optimum():
    model, data, (_status, best) = knapsack()
    result = solve_text(model, data)
    picks = [i for i, (v, w) in enumerate(zip(KNAP_VALUE, KNAP_WEIGHT), start=1)
             if round(float(result["solution"][f"take_{i}"])) == 1]
    assert sum(KNAP_VALUE[i - 1] for i in picks) == best
    assert sum(KNAP_WEIGHT[i - 1] for i in picks) <= KNAP_CAP
    assert math.isclose(result["objective_value"], best)


# --- expression shapes: signs, nesting, both sides, dexpr offsets --------------------------

EXPRESSION_CASES = [
    # (id, model, status, optimum); each optimum worked out in its comment
    # 2y - x <= 4 and x - 2y <= 1 over [-5, 5]^2: x = 5, y = 4.5
    ("terms_on_both_sides", "dvar float x in -5..5; dvar float y in -5..5; maximize x + y;"
     " subject to { x + 3 >= 2*y - 1; x - y <= 1 + y; }", "OPTIMAL", 9.5),
    # x - y <= 1.5
    ("negated_and_scaled_groups", "dvar float x in 0..10; dvar float y in 0..10;"
     " maximize x - y; subject to { -(x + y) >= -8; 2*(x - y) <= 3; }", "OPTIMAL", 1.5),
    ("sum_body_divided", "float w[1..3] = [2, 4, 6]; dvar float+ x[1..3] in 0..1;"
     " maximize sum(i in 1..3) x[i] * w[i] / 2;", "OPTIMAL", 6.0),
    # (w - 1) - 1 per index: 0 + 2 + 4
    ("difference_of_sums", "float w[1..3] = [2, 4, 6]; dvar float+ x[1..3] in 0..1;"
     " maximize sum(i in 1..3) (w[i] - 1) * x[i] - sum(i in 1..3) x[i];", "OPTIMAL", 6.0),
    ("negative_range", "dvar float+ x[-2..2] in 0..1; maximize sum(i in -2..2) i * x[i];",
     "OPTIMAL", 3.0),
    ("empty_range", "dvar float+ x[1..0]; dvar float y in 0..1;"
     " maximize y + sum(i in 1..0) x[i];", "OPTIMAL", 1.0),
    ("boolean_parameter_filter", "boolean off = false; dvar float+ x[1..2] in 0..1;"
     " maximize sum(i in 1..2) x[i]; subject to { forall(i in 1..2 : off) x[i] <= 0; }",
     "OPTIMAL", 2.0),
    # i != j and i + j != 4 leaves (1,2), (2,1), (2,3), (3,2)
    ("compound_filter", "int n = 3; dvar float+ x[1..n][1..n] in 0..1;"
     " maximize sum(i in 1..n, j in 1..n : i != j && i + j != 4) x[i][j];", "OPTIMAL", 4.0),
    ("filter_per_iterator", "dvar float+ x[1..3][1..3] in 0..1;"
     " maximize sum(i in 1..3 : i > 1, j in 1..3 : j != i) x[i][j];", "OPTIMAL", 4.0),
    ("nested_sums", "dvar float+ x[1..3][1..3] in 0..1;"
     " maximize sum(i in 1..3) sum(j in 1..3 : j >= i) x[i][j];", "OPTIMAL", 6.0),
    # x1 + x2 <= x2 + x3 - 1 means x1 <= x3 - 1 <= 1
    ("sums_on_both_sides", "dvar float+ x[1..3] in 0..4; maximize sum(i in 1..3) x[i];"
     " subject to { sum(i in 1..2) x[i] <= sum(i in 2..3) x[i] - 1; x[3] <= 2; }",
     "OPTIMAL", 7.0),
    # x[i] <= i and pairwise sums <= 4: at most 1 + 4
    ("nested_forall_block", "dvar float+ x[1..3] in 0..5; maximize sum(i in 1..3) x[i];"
     " subject to { forall(i in 1..3) { c1: x[i] <= i;"
     " forall(j in 1..3 : j > i) pair: x[i] + x[j] <= 4; } }", "OPTIMAL", 5.0),
    ("conditional_bound", "int n = 3; dvar float x in 0..10; maximize x;"
     " subject to { x <= (n > 2 ? 4 : 1) + (n == 1 ? 10 : 0); }", "OPTIMAL", 4.0),
    ("minl_maxl", "dvar float x in 0..10; maximize x;"
     " subject to { x <= minl(3, 5) + maxl(1, 2); }", "OPTIMAL", 5.0),
    ("variables_equal", "dvar float x in 0..10; dvar float y in 0..10; maximize x + y;"
     " subject to { x == y; x + 2*y <= 9; }", "OPTIMAL", 6.0),
    ("chain_of_expressions", "dvar float x in 0..10; dvar float y in 0..10; maximize x + y;"
     " subject to { 1 <= x - y <= 2; x + y <= 6; }", "OPTIMAL", 6.0),
    ("zero_coefficient_infeasible", "dvar float x in 0..10; maximize x;"
     " subject to { 0 * x <= -1; }", "INFEASIBLE", None),
    ("cancelling_terms_infeasible", "dvar float x in 0..10; maximize x;"
     " subject to { x - x <= -1; }", "INFEASIBLE", None),
    ("constant_tautology", "dvar float x in 0..10; maximize x; subject to { 2 <= 3; }",
     "OPTIMAL", 10.0),
    ("constant_contradiction", "dvar float x in 0..10; maximize x; subject to { 3 <= 2; }",
     "INFEASIBLE", None),
    ("feasibility_only", "dvar float x in 0..10; subject to { x >= 3; }", "OPTIMAL", 0.0),
    ("feasibility_infeasible", "dvar int x in 0..10; dvar int y in 0..10;"
     " subject to { 2*x + 2*y == 7; }", "INFEASIBLE", None),
    ("dexpr_with_constant", "dvar float x in 0..10; dexpr float p = 2*x + 5; maximize p;",
     "OPTIMAL", 25.0),
    # q = 5 - x
    ("dexpr_of_dexpr", "dvar float x in 0..10; dexpr float p = 2*x + 5;"
     " dexpr float q = p - 3 * x; maximize q;", "OPTIMAL", 5.0),
    ("negated_dexpr_objective", "dvar float x in 0..10; dexpr float p = 2*x + 5;"
     " minimize 3 - p; subject to { p <= 9; }", "OPTIMAL", -6.0),
    ("negated_group_objective", "dvar float x in 0..10; minimize -(x - 4);", "OPTIMAL", -6.0),
    ("double_negation", "dvar float x in 0..10; dvar float y in 0..4; maximize x - -y;",
     "OPTIMAL", 14.0),
    ("nested_groups", "dvar float x in 0..10; dvar float y in 0..4;"
     " maximize 2 * (x - 2 * (y - 1));", "OPTIMAL", 24.0),
    ("group_divided", "dvar float x in 0..10; dvar float y in 0..4;"
     " maximize (x - y) / 2 + 1;", "OPTIMAL", 6.0),
    ("integer_rhs_rounding", "dvar int+ x; dvar int+ y; minimize x + y;"
     " subject to { x + y >= 2.5; }", "OPTIMAL", 3.0),
    ("integer_equality_fraction", "dvar int x in -10..10; maximize x;"
     " subject to { 2 * x == 5; }", "INFEASIBLE", None),
    ("empty_declared_range", "dvar float x in 5..3; minimize x;", "INFEASIBLE", None),
    ("signed_parameter_types", "int+ n = 2; float+ c[1..n] = [1.5, 2];"
     " dvar float+ x[1..n] in 0..1; maximize sum(i in 1..n) c[i] * x[i];", "OPTIMAL", 3.5),
    ("scaled_dexpr_rows", "dvar float+ x[1..3] in 0..4; dexpr float tot = sum(i in 1..3) x[i];"
     " maximize tot; subject to { 2 * tot <= 10; tot / 2 >= 1; -tot >= -4; }", "OPTIMAL", 4.0),
    # 2 (x[i] - i) <= 1 means x[i] <= i + 0.5
    ("scaled_indexed_dexpr", "dvar float+ x[1..3] in 0..4;"
     " dexpr float d[i in 1..3] = x[i] - i; maximize sum(i in 1..3) x[i];"
     " subject to { forall(i in 1..3) 2 * d[i] <= 1; }", "OPTIMAL", 7.5),
    ("scaled_grouped_sum_objective", "dvar float+ x[1..3] in 0..4;"
     " maximize 2 * (sum(i in 1..3) x[i]);", "OPTIMAL", 24.0),
    ("divided_grouped_sum_objective", "dvar float+ x[1..3] in 0..4;"
     " maximize (sum(i in 1..3) x[i]) / 2;", "OPTIMAL", 6.0),
    ("scaled_grouped_sum_row", "dvar float+ x[1..3] in 0..4; maximize sum(i in 1..3) x[i];"
     " subject to { (sum(i in 1..3) x[i]) * 2 <= 10; }", "OPTIMAL", 5.0),
    ("constant_minus_sum_row", "dvar float+ x[1..3] in 0..4; maximize sum(i in 1..3) x[i];"
     " subject to { 10 - 2 * x[1] - sum(i in 2..3) x[i] >= 5; }", "OPTIMAL", 5.0),
    ("inline_range_as_set", "{int} Slots = 2..4; float w[Slots] = [1, 2, 3];"
     " dvar float+ x[Slots] in 0..1; maximize sum(s in Slots) w[s] * x[s];"
     " subject to { x[2] <= 0.5; }", "OPTIMAL", 5.5),
    ("forall_over_float_set", "{float} L = {0.5, 1.5}; dvar float+ y in 0..10; maximize y;"
     " subject to { forall(l in L) y <= l * 4; }", "OPTIMAL", 2.0),
    ("constant_objective_minimize", "dvar float x in 0..1; minimize 5;"
     " subject to { x >= 0.5; }", "OPTIMAL", 5.0),
    ("constant_objective_maximize", "float k = 2; dvar float x in 0..1; maximize k;",
     "OPTIMAL", 2.0),
    ("zero_coefficient_objective", "dvar float x in 0..1; maximize 0 * x - 3;", "OPTIMAL", -3.0),
    ("constant_objective_infeasible", "dvar float x in 0..1; maximize 5;"
     " subject to { x >= 1.5; }", "INFEASIBLE", None),
    ("no_variables_false_constraint", "float k = 3; minimize k; subject to { k >= 5; }",
     "INFEASIBLE", None),
    ("no_variables_true_constraint", "float k = 3; maximize 2 * k - 1; subject to { k <= 5; }",
     "OPTIMAL", 5.0),
]


@pytest.mark.parametrize("model, status, optimum", [c[1:] for c in EXPRESSION_CASES],
                         ids=[c[0] for c in EXPRESSION_CASES])
def test_expression_shapes(model, status, optimum):
    check_against(solve_text(model), status, optimum)


# --- sets of floats ----------------------------------------------------------------------------

@pytest.mark.parametrize("model, optimum", [
    pytest.param("{float} L = {0.5, 2.5}; float w[L] = [3, 4]; dvar float+ x[L] in 0..1;"
                 " maximize sum(l in L) w[l] * x[l]; subject to { x[0.5] <= 0.5; }", 5.5,
                 id="fractional_elements"),
    pytest.param("{float} L = {1.0, 2.5}; float w[L] = [3, 4]; dvar float+ x[L] in 0..1;"
                 " maximize sum(l in L) w[l] * x[l]; subject to { x[1.0] <= 0.5; }", 5.5,
                 id="integral_element"),
    pytest.param("{float} L = {1.0, 2.5}; dvar float+ x[L][1..2] in 0..1;"
                 " maximize sum(l in L, j in 1..2) x[l][j]; subject to { x[1][2] <= 0.5; }",
                 3.5, id="integral_element_two_dimensions"),
    pytest.param("{float} L = {-0.0, 2.5}; dvar float+ x[L] in 0..1;"
                 " maximize sum(l in L) x[l];", 2.0, id="negative_zero_element"),
    pytest.param("{float} L = {1e-320, 2.5}; dvar float+ x[L] in 0..1;"
                 " maximize sum(l in L) x[l];", 2.0, id="subnormal_element"),
    pytest.param("{float} L = {1e308, 2.5}; dvar float+ x[L] in 0..1;"
                 " maximize sum(l in L) x[l];", 2.0, id="huge_element"),
])
def test_variables_over_float_sets(model, optimum):
    check_against(solve_text(model), "OPTIMAL", optimum)


# --- strict comparisons: each case by its integer reading ------------------------------------

STRICT_CASES = [
    ("two_variables", "dvar int x in 0..10; dvar int y in 0..10; maximize x;"
     " subject to { x < y; y <= 5; }", 4.0),
    ("fraction_on_left", "dvar int x in 0..10; maximize x; subject to { x + 0.5 < 3; }", 2.0),
    ("fraction_subtracted", "dvar int x in 0..10; maximize x; subject to { x - 0.5 < 3; }", 3.0),
    ("parameter_coefficient", "int k = 3; dvar int x in 0..10; maximize x;"
     " subject to { k * x < 10; }", 3.0),
    ("negative_coefficient", "dvar int x in -10..10; minimize x;"
     " subject to { -2 * x < 5; }", -2.0),
    ("reversed_greater", "dvar int x in 0..10; dvar int y in 0..10; maximize x + y;"
     " subject to { 3 > x + y; }", 2.0),
    ("tiny_bound", "dvar int x in 0..10; maximize x; subject to { x < 1e-9; }", 0.0),
    ("just_above_integer", "dvar int x in 0..10; maximize x;"
     " subject to { x < 3.0000000001; }", 3.0),
    ("just_below_integer", "dvar int x in 0..10; maximize x;"
     " subject to { x < 2.9999999999; }", 2.0),
    ("boolean_count", "dvar boolean b[1..3]; maximize sum(i in 1..3) b[i];"
     " subject to { sum(i in 1..3) b[i] < 3; }", 2.0),
]


@pytest.mark.parametrize("model, optimum", [c[1:] for c in STRICT_CASES],
                         ids=[c[0] for c in STRICT_CASES])
def test_strict_comparisons_on_integers(model, optimum):
    check_against(solve_text(model), "OPTIMAL", optimum)


# --- a model and its data as files, solved through the package function -----------------------

MODELS = Path(__file__).resolve().parent / "models"


def test_blending_files_through_package_solve():
    import pemrix

    # the numbers of tests/models/blending.dat, in the order of Raws and Metals
    raws = ["scrap–A", "scrap-B", "ore", "pure"]
    cost = [22, 18.5, 31, 60]
    avail = [200, 250, 300, 400]
    content = [[0.80, 0.10, 0.05], [0.70, 0.05, 0.20], [0.90, 0.02, 0.01], [0.60, 0.25, 0.15]]
    lo, hi, total = [0.70, 0.08, 0.08], [0.85, 0.15, 0.14], 600
    lp = Lp()
    for r, cap in zip(raws, avail):
        lp.var(r, 0.0, cap)
    lp.row([(r, 1.0) for r in raws], total, total)
    for m in range(3):
        lp.row([(r, content[k][m]) for k, r in enumerate(raws)], lo[m] * total, hi[m] * total)
    lp.objective([(r, c) for r, c in zip(raws, cost)])

    result = pemrix.solve(str(MODELS / "blending.mod"), str(MODELS / "blending.dat"))
    check_against(result, *lp.solve())
    assert sum(float(v) for v in result["solution"].values()) == pytest.approx(total)
    assert "use_scrap–A" in result["solution"]


# --- data written in its several forms ---------------------------------------------------------

DATA_FORM_CASES = [
    # (id, model, data, optimum)
    # w = 10, 20, 30 by key; x[1] <= 0.5
    ("keyed_range_array", "float w[1..3] = ...; dvar float+ x[1..3] in 0..1;"
     " maximize sum(i in 1..3) w[i] * x[i]; subject to { x[1] <= 0.5; }",
     "w = #[3: 30, 1: 10, 2: 20]#;", 55.0),
    # w[7] = 10, w[3] = 2 follow the set's own order
    ("unsorted_int_set", "{int} K = ...; float w[K] = ...; dvar float+ x[K] in 0..1;"
     " maximize sum(k in K) w[k] * x[k]; subject to { x[7] <= 0.5; }",
     "K = {7, 3}; w = [10, 2];", 7.0),
    ("repeated_set_element", "{string} S = ...; float w[S] = ...; dvar float+ x[S] in 0..1;"
     ' maximize sum(s in S) w[s] * x[s]; subject to { x["b"] <= 0.5; }',
     'S = {"b", "a", "b"}; w = [10, 2];', 7.0),
    # rows keyed out of order, one of them keyed inside too; x[2][1] (weight 4) held at 0
    ("mixed_keyed_rows", "float w[1..2][1..3] = ...; dvar float+ x[1..2][1..3] in 0..1;"
     " maximize sum(i in 1..2, j in 1..3) w[i][j] * x[i][j]; subject to { x[2][1] <= 0; }",
     "w = #[2: [4, 5, 6], 1: #[3: 3, 2: 2, 1: 1]#]#;", 17.0),
    ("size_given_after_array", "int n = ...; float w[1..n] = ...; dvar float+ x[1..n] in 0..1;"
     " maximize sum(i in 1..n) w[i] * x[i]; subject to { x[3] <= 0; }",
     "w = [1, 2, 3]; n = 3;", 3.0),
    ("comments_and_no_commas", "float w[1..3] = ...; dvar float+ x[1..3] in 0..1;"
     " maximize sum(i in 1..3) w[i] * x[i]; subject to { x[2] <= 0; }",
     "/* block */ w = [1 // one\n 2 /* two */ 4];", 5.0),
]


@pytest.mark.parametrize("model, data, optimum", [c[1:] for c in DATA_FORM_CASES],
                         ids=[c[0] for c in DATA_FORM_CASES])
def test_data_forms(model, data, optimum):
    check_against(solve_text(model, data), "OPTIMAL", optimum)


# --- filters: the count of kept index pairs, from the same condition written in Python ----------

FILTERS = [
    # (OPL filter, the same condition in Python)
    ("(i + j) / 2 == 1.5", "(i + j) / 2 == 1.5"),
    ("!(i == 2)", "not (i == 2)"),
    ("i != j || i == 1", "i != j or i == 1"),
    ("i * 2 > 3 && j < 3", "i * 2 > 3 and j < 3"),
    ("flag && i < j", "flag and i < j"),
    ("!flag || i == j", "not flag or i == j"),
    ("i - j == -1 || j - i == -2", "i - j == -1 or j - i == -2"),
    ("minl(i, j) == 2", "min(i, j) == 2"),
    ("maxl(i, j) <= 2", "max(i, j) <= 2"),
    ("(i == 1 ? j : i) == 3", "(j if i == 1 else i) == 3"),
    ("i / 2 == 1", "i / 2 == 1"),
    ("(i >= 2) == (j >= 2)", "(i >= 2) == (j >= 2)"),
    ("(i >= 2) != (j >= 2)", "(i >= 2) != (j >= 2)"),
    ("1 <= i - j <= 2", "1 <= i - j <= 2"),
    ("(i < j) + (j < 3) == 1", "(i < j) + (j < 3) == 1"),
]


@pytest.mark.parametrize("opl, python", FILTERS, ids=[f[0] for f in FILTERS])
def test_filter_keeps_the_pairs_python_keeps(opl, python):
    flag = True
    kept = sum(1 for i, j in itertools.product(range(1, 4), repeat=2)
               if eval(python, {}, {"i": i, "j": j, "flag": flag}))
    model = ("boolean flag = true; dvar float+ x[1..3][1..3] in 0..1;"
             f" maximize sum(i in 1..3, j in 1..3 : {opl}) x[i][j];"
             f" subject to {{ forall(i in 1..3, j in 1..3 : {opl}) x[i][j] <= 0.5; }}")
    check_against(solve_text(model), "OPTIMAL", kept * 0.5)


# --- a decision expression keeps the meaning of its own names wherever it is used -------------

@pytest.mark.parametrize("model, optimum", [
    # the body's own loop variable j must not meet the use-site index j
    pytest.param("float c[1..2][1..2] = [[1, 2], [3, 4]]; dvar float+ x[1..2] in 0..10;"
                 " dexpr float d[i in 1..2] = sum(j in 1..2) c[i][j] * x[j];"
                 " maximize x[1] + x[2]; subject to { forall(j in 1..2) d[j] <= 10; }",
                 10 / 3, id="inner_loop_variable_named_like_use_index"),

    pytest.param("int i = 2; float c[1..2] = [5, 7]; dvar float+ x[1..2] in 0..1;"
                 " dexpr float d[k in 1..2] = c[i] * x[k]; maximize sum(i in 1..2) d[i];",
                 14.0, id="indexed_body_parameter_named_like_use_loop"),
    pytest.param("int i = 2; float c[1..2] = [5, 7]; dvar float+ x[1..2] in 0..1;"
                 " dexpr float e = c[i] * x[1]; maximize sum(i in 1..2) e;",
                 14.0, id="scalar_body_parameter_named_like_use_loop"),
])
def test_decision_expression_names_are_not_captured(model, optimum):
    try:
        result = solve_text(model)
    except SemanticError:
        return  # refusing the shadowing is sound; reading another parameter is not
    check_against(result, "OPTIMAL", optimum)


def test_strings_that_spell_numbers_stay_strings():
    # "2024" and "1" are elements of a set of strings: the loop variable indexes parameters
    # and variables by that text, never by the number it spells
    model = """
    {string} Years = ...;
    float demand[Years] = ...;
    float keyed[Years] = ...;
    float rows[Years][1..2] = ...;
    dvar float+ x[Years] in 0..1;
    maximize sum(y in Years) (demand[y] + keyed[y]) * x[y]
           + sum(y in Years, j in 1..2) rows[y][j] * x[y];
    subject to { forall(y in Years : y != "a") x[y] <= demand[y] / 10; x["1"] <= 0.1; }
    """
    data = ('Years = {"2024", "1", "a"}; demand = [5, 6, 7];'
            ' keyed = #["1": 10, "2024": 20, "a": 30]#; rows = [[1, 2], [3, 4], [5, 6]];')
    years = ["2024", "1", "a"]
    demand = {"2024": 5, "1": 6, "a": 7}
    keyed = {"1": 10, "2024": 20, "a": 30}
    rows = {"2024": [1, 2], "1": [3, 4], "a": [5, 6]}
    lp = Lp()
    for y in years:
        lp.var(y, 0.0, 1.0)
    for y in years:
        if y != "a":
            lp.row([(y, 1.0)], hi=demand[y] / 10)
    lp.row([("1", 1.0)], hi=0.1)
    lp.objective([(y, demand[y] + keyed[y] + sum(rows[y])) for y in years], maximize=True)
    check_against(solve_text(model, data), *lp.solve())


@pytest.mark.parametrize("model, optimum", [
    # the common pattern: the use's loop variable has the name of the dexpr's own index
    pytest.param("float c[1..2] = [5, 7]; dvar float+ x[1..2] in 0..1;"
                 " dexpr float d[i in 1..2] = c[i] * x[i]; maximize sum(j in 1..2) d[j];"
                 " subject to { forall(i in 1..2) d[i] <= 6; }", 11.0,
                 id="use_loop_named_like_own_index"),
    # the body's own loop variable i meets a loop variable i around the use
    pytest.param("float c[1..2] = [5, 7]; dvar float+ x[1..2] in 0..1;"
                 " dexpr float tot = sum(i in 1..2) c[i] * x[i]; maximize tot;"
                 " subject to { forall(i in 1..2) tot <= 10; }", 10.0,
                 id="body_loop_named_like_use_loop"),
    pytest.param('{string} S = {"a", "b"}; float c[S] = [5, 7]; dvar float+ x[S] in 0..1;'
                 " dexpr float d[s in S] = c[s] * x[s]; maximize sum(s in S) d[s];"
                 " subject to { forall(s in S) d[s] <= 6; }", 11.0, id="set_index_same_name"),
])
def test_decision_expression_shared_names_are_accepted(model, optimum):
    check_against(solve_text(model), "OPTIMAL", optimum)


@pytest.mark.parametrize("model, data", [
    # a float field written 1 in one place and 1.0 in the other is one record
    ('tuple T { string a; float v; } {T} TS = ...; dvar float+ x[TS] in 0..1;'
     ' maximize sum(t in TS) t.v * x[t]; subject to { x[<"a", 1>] <= 0.5; }',
     'TS = {<"a", 1.0>, <"b", 2>};'),
    ('tuple T { string a; float v; } {T} TS = ...; dvar float+ x[TS] in 0..1;'
     ' maximize sum(t in TS) t.v * x[t]; subject to { x[<"a", 1.0>] <= 0.5; }',
     'TS = {<"a", 1>, <"b", 2>};'),
    ('tuple T { string a; float v; } {T} TS = {<"a", 1>, <"b", 2.0>};'
     ' dvar float+ x[TS] in 0..1;'
     ' maximize sum(t in TS) t.v * x[t]; subject to { x[<"a", 1.0>] <= 0.5; }', None),
], ids=["data_float_model_int", "data_int_model_float", "inline"])
def test_tuple_records_equal_by_value(model, data):
    # 1 * 0.5 + 2 * 1
    check_against(solve_text(model, data), "OPTIMAL", 2.5)


NESTED_MODEL = ('tuple P { string n; int k; } tuple A { P f; P t; float c; } {A} As = ...;'
                ' dvar float+ x[As] in 0..1; ')
NESTED_DATA = 'As = {<<"a", 1>, <"b", 2>, 3>, <<"b", 2>, <"c", 3>, 4.5>};'


@pytest.mark.parametrize("body, optimum", [
    ('maximize sum(a in As) a.c * x[a];'
     ' subject to { forall(a in As : a.f.n == "a") x[a] <= 0.5; }', 1.5 + 4.5),
    ("maximize sum(a in As) (a.f.k + a.t.k) * x[a];", 3 + 5),
    ('maximize sum(a in As) x[a]; subject to { x[<<"a", 1>, <"b", 2>, 3>] <= 0.25; }', 1.25),
    ('maximize sum(a in As) x[a]; subject to { x[<<"a", 1>, <"b", 2>, 3.0>] <= 0.25; }', 1.25),
], ids=["filter_on_inner_field", "inner_fields_as_coefficients", "record_literal",
        "record_literal_float_spelling"])
def test_records_with_record_fields(body, optimum):
    check_against(solve_text(NESTED_MODEL + body, NESTED_DATA), "OPTIMAL", optimum)


# --- parameters computed from data ------------------------------------------------------------

@pytest.mark.parametrize("model, data, optimum", [
    ("int n = ...; int m = n * 2; dvar float+ x[1..3] in 0..10; maximize sum(i in 1..3) x[i];"
     " subject to { forall(k in 1..3) x[k] <= m; }", "n = 4;", 24.0),
    ("{int} I = ...; float d[I] = ...; float total = sum(i in I) d[i];"
     " dvar float+ x[I] in 0..10; maximize sum(i in I) x[i];"
     " subject to { forall(i in I) x[i] <= total / 2; }", "I = {1, 2}; d = [3, 5];", 8.0),
    ("int n = ...; int m = n * 2; dvar float+ x[1..10] in 0..1;"
     " maximize sum(i in 1..m) x[i];", "n = 4;", 8.0),
    ("int n = ...; int m = n * 2; range R = 1..m; dvar float+ x[R] in 0..1;"
     " maximize sum(i in R) x[i];", "n = 4;", 8.0),
    ("int n = ...; int m = n * 2; dvar float+ x[1..m] in 0..1;"
     " maximize sum(i in 1..m) x[i];", "n = 4;", 8.0),
], ids=["bound_in_forall", "sum_of_data", "sum_range", "named_range", "variable_range"])
def test_parameters_computed_from_data(model, data, optimum):
    check_against(solve_text(model, data), "OPTIMAL", optimum)


def test_computed_parameter_hidden_by_a_loop_variable_is_refused():
    # m = 2 * n with n = 4 from the data; a loop variable n around a use of m must not
    # turn m into 2, 4, 6
    model = ("int n = ...; int m = n * 2; dvar float+ x[1..3] in 0..10;"
             " maximize sum(i in 1..3) x[i]; subject to { forall(n in 1..3) x[n] <= m; }")
    try:
        result = solve_text(model, "n = 4;")
    except SemanticError as exc:
        assert "'n'" in str(exc)
        return
    check_against(result, "OPTIMAL", 24.0)
