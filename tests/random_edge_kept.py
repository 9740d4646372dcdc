"""The random edge models that a long run found failing, kept until their faults are fixed.

`KEPT_SEEDS` names a failing seed of a family on a back end (within the CI sample, or one
whose shrunk model no longer fails), `KEPT_SLOW_SEEDS` a seed whose script gave no answer
within the time bound; `KEPT_MODELS` holds a failing model from beyond the sample, shrunk to
the constraints it fails with (`random_edge_campaign --shrink`), and the models found before
this harness, on both back ends. Each reason tells the wrong answer and the true one; the test marks the case
`xfail(strict=True)` with it, so the fix that makes it pass must drop the reason (a kept
model stays, with None for its reason, a check that the fault does not come back).
"""

# A kept seed that ran over the time bound is run with this one: a tiny model that answers at
# all answers in well under a second, and CI cannot wait a minute for each.
SLOW_BOUND = 5.0

# Seeds of the doubles family within the CI sample that the rule of doubles does not mend,
# marked xfail(strict=False), not strict: whichever of them a change of the solve mends passes
# without a mark to drop first, and the rest still run. None is left since both scripts scale
# the objective by the rule's power of two before the solve.
# (family, seed, solver): reason
DOUBLES_OPEN = {}

# (family, seed, solver): reason
KEPT_SEEDS = {
    ('big', 1, 'gurobi'):
        None,
    ('big', 23, 'gurobi'):
        None,
    ('big', 64, 'scipy'):
        None,
    ('big', 452, 'scipy'):
        None,
    ('big', 10810, 'gurobi'):
        None,
    ('open', 10858, 'scipy'):
        None,
    # gurobipy answered 143.463935 for 141.463936: its search without dual reductions pruned
    # the points with v0 = 2000000
    ('big', 90314, 'gurobi'):
        None,
    # gurobipy answered 10000005584.567228 for 10000105484.567228 and -87.89399283907252 for
    # -87.89299383657625: weights of 1e-12 within Gurobi's optimality tolerance, until the
    # objective was scaled by the rule of doubles
    ('doubles', 161, 'gurobi'):
        None,
    ('doubles', 251, 'gurobi'):
        None,
}

# (family, seed, solver): reason
KEPT_SLOW_SEEDS = {
    ('big', 1621, 'scipy'):
        None,
    ('open', 648, 'gurobi'):
        None,
    ('open', 1227, 'gurobi'):
        None,
    ('open', 1350, 'gurobi'):
        None,
    ('open', 1509, 'gurobi'):
        None,
    ('open', 1639, 'gurobi'):
        None,
    ('open', 1918, 'gurobi'):
        None,
    ('open', 2304, 'gurobi'):
        None,
    ('open', 3627, 'gurobi'):
        None,
    ('open', 3709, 'gurobi'):
        None,
    ('open', 10117, 'scipy'):
        None,
    ('open', 60006, 'scipy'):
        None,
    ('open', 60040, 'scipy'):
        None,
    ('open', 60576, 'scipy'):
        None,
}

# (name, solver, model text, data text or None, reason or None); a reason that begins with
# "no answer" runs with SLOW_BOUND
KEPT_MODELS = [
    ('m1', 'scipy',
     'dvar float v0; dvar float+ v1; dvar int+ v2;\n'
     'minimize -2*v0;\n'
     'subject to {\n'
     '  !(-v0 - 2*v2 - 3*v1 <= -1);\n'
     '  (v2 - v1 - v0 == 3) || (3*v1 + 2*v0 - v2 == -3);\n'
     '}\n',
     None,
     None),
    ('m1', 'gurobi',
     'dvar float v0; dvar float+ v1; dvar int+ v2;\n'
     'minimize -2*v0;\n'
     'subject to {\n'
     '  !(-v0 - 2*v2 - 3*v1 <= -1);\n'
     '  (v2 - v1 - v0 == 3) || (3*v1 + 2*v0 - v2 == -3);\n'
     '}\n',
     None,
     None),
    ('m2', 'scipy',
     'dvar float v0; dvar boolean v1;\n'
     'maximize 4*v0 - 4*v1;\n'
     'subject to {\n'
     '  2*v0 >= 10;\n'
     '  (-2*v0 <= 2) => (!(v0 >= 5));\n'
     '  (2*v1 <= 4 && v1 == 1) => v1 + 2*v0 >= 5;\n'
     '}\n',
     None,
     None),
    ('m2', 'gurobi',
     'dvar float v0; dvar boolean v1;\n'
     'maximize 4*v0 - 4*v1;\n'
     'subject to {\n'
     '  2*v0 >= 10;\n'
     '  (-2*v0 <= 2) => (!(v0 >= 5));\n'
     '  (2*v1 <= 4 && v1 == 1) => v1 + 2*v0 >= 5;\n'
     '}\n',
     None,
     None),
    ('m5', 'scipy',
     'dvar float v0 in 0..1000000; dvar float v1 in 0..1000000;\n'
     'dvar int v2 in 0..2000000; dvar boolean v3;\n'
     'maximize -0.001*v0 + 0.001*v1 - 0.001*v2 + 1000*v3;\n'
     'subject to {\n'
     '  v1 + 2*v2 >= 1980052;\n'
     '  -v0 + v2 <= 1466239;\n'
     '  (v3 == 1) => (v1 <= 972997);\n'
     '  (-v2 + v1 >= 729019) => (v1 != 466137);\n'
     '  (2*v1 >= 158372) => (-v1 + v2 <= 595793);\n'
     '}\n',
     None,
     None),
    ('m5', 'gurobi',
     'dvar float v0 in 0..1000000; dvar float v1 in 0..1000000;\n'
     'dvar int v2 in 0..2000000; dvar boolean v3;\n'
     'maximize -0.001*v0 + 0.001*v1 - 0.001*v2 + 1000*v3;\n'
     'subject to {\n'
     '  v1 + 2*v2 >= 1980052;\n'
     '  -v0 + v2 <= 1466239;\n'
     '  (v3 == 1) => (v1 <= 972997);\n'
     '  (-v2 + v1 >= 729019) => (v1 != 466137);\n'
     '  (2*v1 >= 158372) => (-v1 + v2 <= 595793);\n'
     '}\n',
     None,
     None),
    ('m6', 'scipy',
     'dvar float x in 0..1e9; dvar float y in 0..1e9; dvar int n in 0..2000000;\n'
     'minimize 0.001*x + 0.002*y - 0.0001*n;\n'
     'subject to { x + y >= 750000000; n <= 1999999 || x >= 999000000; x - y != 0; }\n',
     None,
     None),
    ('m6', 'gurobi',
     'dvar float x in 0..1e9; dvar float y in 0..1e9; dvar int n in 0..2000000;\n'
     'minimize 0.001*x + 0.002*y - 0.0001*n;\n'
     'subject to { x + y >= 750000000; n <= 1999999 || x >= 999000000; x - y != 0; }\n',
     None,
     None),
    ('m8', 'scipy',
     'dvar int v0; dvar float+ v1; dvar int v2;\n'
     'maximize 0*v0 - 4*v1;\n'
     'subject to {\n'
     '  -2*v2 + 3*v0 <= 12; v2 - v0 - 2*v1 <= -2; v1 - 3*v2 + 3*v0 <= -1;\n'
     '  ((v1 + 3*v2 == 3) || (2*v1 <= 0)) => (-v2 < -3);\n'
     '}\n',
     None,
     None),
    ('m8', 'gurobi',
     'dvar int v0; dvar float+ v1; dvar int v2;\n'
     'maximize 0*v0 - 4*v1;\n'
     'subject to {\n'
     '  -2*v2 + 3*v0 <= 12; v2 - v0 - 2*v1 <= -2; v1 - 3*v2 + 3*v0 <= -1;\n'
     '  ((v1 + 3*v2 == 3) || (2*v1 <= 0)) => (-v2 < -3);\n'
     '}\n',
     None,
     None),
    ('open-601', 'scipy',
     'dvar int v0;\n'
     'dvar int v1;\n'
     'maximize 0*v0 + v1;\n'
     'subject to {\n'
     '  ((3*v1 != 5) => (-3*v0 >= 6)) => ((-2*v0 + 0.5*v1 != -4) => (v1 - 2*v0 >= 3));\n'
     '  v1 <= 2.5;\n'
     '}\n',
     None,
     None),
    ('open-753', 'scipy',
     'dvar int v0;\n'
     'dvar int+ v1;\n'
     'dvar float v2;\n'
     'dvar int+ v3;\n'
     'minimize 3*v0 - v1 - 4*v2 - 4*v3;\n'
     'subject to {\n'
     '  ((3*v1 - 2*v3 < 7) || (2*v1 < 12)) || (2*v2 - 2*v3 + v0 != -1);\n'
     '  !(2*v3 >= 6.5);\n'
     '}\n',
     None,
     None),
    ('open-1439', 'gurobi',
     'dvar float+ v0;\n'
     'dvar float v1;\n'
     'dvar boolean v2;\n'
     'dvar int v3;\n'
     'maximize v0 - 4*v1 + 3*v2 + 0*v3;\n'
     'subject to {\n'
     '  -2*v3 < 7;\n'
     '  v1 + 2*v0 - v2 >= 6;\n'
     '  0.5*v0 + v1 - 3*v3 == 6;\n'
     '}\n',
     None,
     None),
    ('open-1577', 'gurobi',
     'dvar float v0;\n'
     'dvar float v1;\n'
     'minimize -v0 + 2*v1;\n'
     'subject to {\n'
     '  !(3*v1 + v0 >= 8);\n'
     '  ((3*v1 == v0 + 2) || (-3*v0 != -5)) || (!(v0 + 2*v1 <= 8) && (v0 >= 7));\n'
     '  v0 <= 3*v1 + 2;\n'
     '  -v1 != -1;\n'
     '  3*v0 >= 12;\n'
     '}\n',
     None,
     None),
    ('open-1823', 'gurobi',
     'dvar float+ v0;\n'
     'dvar float v1;\n'
     'dvar int v2;\n'
     'dvar int+ v3;\n'
     'minimize 3*v0 - 2*v1 + 2*v2 + v3;\n'
     'subject to {\n'
     '  -2*v1 == 6;\n'
     '  0.5*v1 <= 2*v2 + 6;\n'
     '  ((-v0 >= 11) || (-2*v0 <= 0)) => (v0 == 2*v2 + 12);\n'
     '}\n',
     None,
     None),
    ('big-154', 'scipy',
     'dvar float v0 in 0..1000000;\n'
     'dvar boolean v1;\n'
     'dvar int v2 in -1000000..1000000;\n'
     'dvar float+ v3;\n'
     'int K1 = ...;\n'
     'maximize 0.002*v0 + v1 + 0*v2 + 1000*v3;\n'
     'subject to {\n'
     '  ((-v2 - v1 > 802412) => (0.001*v3 <= -101)) || !(!(-v0 + 2*v2 <= 1482289));\n'
     '  -2*v3 + 3*v1 == -1270903;\n'
     '}\n',
     'K1 = 18491316;\n',
     None),
    ('big-163', 'scipy',
     'dvar float v0 in 0..1000000;\n'
     'dvar int v1 in -1000000..1000000;\n'
     'dvar int v2 in 0..1000000;\n'
     'dvar float v3 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'maximize 0.001*v0 + 1000*v1 + 0.0001*v2 - 0.001*v3;\n'
     'subject to {\n'
     '  ((0.001*v1 + v2 - v3 <= 1113328) && (3*v1 < K1)) || ((0.001*v2 <= 385) || (v3 + v1 != K2));\n'
     '}\n',
     'K1 = -537435;\n'
     'K2 = 173024;\n',
     None),
    ('big-452', 'scipy',
     'dvar float v0 in 0..1e9;\n'
     'dvar int v1 in 0..2000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'maximize 0.0001*v0 + 1000*v1;\n'
     'subject to {\n'
     '  ((v1 <= K2) => (2*v1 != 2110960)) || ((3*v0 + 0.001*v1 == 1055063386) => (-v1 > -834766));\n'
     '  3*v1 <= 3108996;\n'
     '}\n',
     'K1 = 732076791;\n'
     'K2 = 1436021;\n',
     None),
    ('big-533', 'scipy',
     'dvar float+ v0;\n'
     'dvar int v1 in 0..1000000;\n'
     'int K1 = ...;\n'
     'minimize 0.002*v0 - 0.001*v1;\n'
     'subject to {\n'
     '  -v0 >= -549104;\n'
     '  ((v1 < 538769) && !(3*v1 - 2*v0 >= 630939)) || !(-2*v1 != 956326);\n'
     '}\n',
     'K1 = 159620;\n',
     None),
    ('big-562', 'scipy',
     'dvar float v0 in 0..1000000;\n'
     'dvar int v1 in 0..1000000;\n'
     'dvar int v2 in -1000000..1000000;\n'
     'dvar float v3 in 0..2e6;\n'
     'int K1 = ...;\n'
     'minimize 0.001*v0 + 0.001*v1 + 0.001*v2 - 1000*v3;\n'
     'subject to {\n'
     '  ((2*v1 < 46716) => !(v2 + v3 <= -0.001*v0 + 2080938)) || (!(-v0 <= -0.001*v2 + K1) => (v1 != 263911));\n'
     '}\n',
     'K1 = 602064;\n',
     None),
    ('big-671', 'scipy',
     'dvar float+ v0;\n'
     'dvar float v1 in 0..1000000;\n'
     'dvar float v2 in 0..1e9;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'maximize -1000*v0 + 0*v1 + 0.0001*v2;\n'
     'subject to {\n'
     '  (!(-v0 + v2 + 2*v1 >= 720094778) && (-v0 == 422436)) || (v1 + v0 + 3*v2 != 843193840);\n'
     '  !(v0 != 601085);\n'
     '}\n',
     'K1 = -20292003;\n'
     'K2 = 1767691;\n',
     None),
    ('big-792', 'scipy',
     'dvar int v0 in 0..1000000;\n'
     'dvar int v1 in -1000000..1000000;\n'
     'dvar boolean v2;\n'
     'dvar float v3 in 0..2e6;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'minimize 0.0001*v0 + 0.001*v1 + 0.002*v2 + 0*v3;\n'
     'subject to {\n'
     '  !(0.5*v2 + 1000*v3 != 392870040) => (0.001*v2 + 0.5*v1 + 3*v0 <= 1744238);\n'
     '  -2*v1 + v2 + v0 != K1;\n'
     '}\n',
     'K1 = 1237462;\n'
     'K2 = 204243;\n',
     None),
    ('big-896', 'scipy',
     'dvar float v0 in 0..1000000;\n'
     'dvar float v1 in 0..1000000;\n'
     'dvar float v2 in 0..1e9;\n'
     'dvar float v3 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'minimize 0.0001*v0 + v1 + 1000*v2 - v3;\n'
     'subject to {\n'
     '  (!(3*v0 - v1 <= K1) || !(0.5*v2 <= -454798373)) || ((v3 != K2) || (3*v1 + 1000*v2 >= 238271208815));\n'
     '}\n',
     'K1 = 137962;\n'
     'K2 = 303870;\n',
     None),
    ('big-914', 'scipy',
     'dvar int v0 in 0..2000000;\n'
     'dvar int v1 in 0..1000000;\n'
     'dvar float v2 in 0..2e6;\n'
     'dvar float v3 in 0..1e9;\n'
     'maximize 0.002*v0 + 0.0001*v1 - 1000*v2 + v3;\n'
     'subject to {\n'
     '  ((2*v3 - v1 == v2 + 98110908) || (1000*v3 + 0.001*v2 + 3*v1 == 81989727187)) || !(1000*v1 + 3*v0 > -601685354);\n'
     '}\n',
     None,
     None),
    ('big-1000', 'scipy',
     'dvar float v0 in 0..1000000;\n'
     'dvar float v1 in 0..1e9;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'maximize 0*v0 + 0.001*v1;\n'
     'subject to {\n'
     '  -2*v0 <= K1;\n'
     '  0.001*v0 + 3*v1 >= 2967995231;\n'
     '  ((-v1 >= 367130267) => (v1 == 328354009)) => ((-v1 != -46939698) || !(-v0 >= -594178));\n'
     '  ((0.001*v0 >= 77) && (-v1 == K2)) => !(!(-v1 <= -v0 + K3));\n'
     '}\n',
     'K1 = -1401498;\n'
     'K2 = -623760471;\n'
     'K3 = 269555705;\n',
     None),
    ('big-1062', 'scipy',
     'dvar float v0 in 0..1e9;\n'
     'dvar float v1 in 0..1000000;\n'
     'dvar int v2 in 0..2000000;\n'
     'dvar int v3 in -1000000..1000000;\n'
     'minimize -0.001*v0 + 0.0001*v1 + 0*v2 + v3;\n'
     'subject to {\n'
     '  (0.001*v1 + 1000*v0 == 894040333309) => ((-v2 < -1488887) && (-2*v0 != -1603321587));\n'
     '  1000*v1 + 0.001*v2 != -v3 + 29835183;\n'
     '  1000*v3 - v2 == 754583322;\n'
     '  (-v2 - v1 <= -1000*v3 - 145207695) || ((-2*v3 < -v2 - 1166130) && (-2*v0 + 0.5*v2 - v3 != -1040103230));\n'
     '}\n',
     None,
     None),
    ('big-1063', 'scipy',
     'dvar int v0 in 0..2000000;\n'
     'dvar int v1 in -1000000..1000000;\n'
     'dvar int v2 in 0..2000000;\n'
     'int K1 = ...;\n'
     'maximize 0.002*v0 + 0*v1 + 1000*v2;\n'
     'subject to {\n'
     '  (!(-2*v2 >= 2530457) || (0.001*v2 + 3*v1 <= -v0 + 2654839)) && (0.001*v1 + 0.001*v2 != -v0 + 1768015);\n'
     '}\n',
     'K1 = 423665;\n',
     None),
    ('big-1130', 'scipy',
     'dvar float v0 in 0..1000000;\n'
     'dvar float+ v1;\n'
     'dvar float v2 in 0..1e9;\n'
     'dvar float v3 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'int K4 = ...;\n'
     'int K5 = ...;\n'
     'maximize -1000*v0 + v1 - 0.001*v2 + 1000*v3;\n'
     'subject to {\n'
     '  !(2*v3 - v2 + v1 >= K2) => (!(0.5*v3 + 2*v2 + 1000*v1 >= -294560829) || !(-v0 + 3*v1 >= K3));\n'
     '}\n',
     'K1 = 131829293;\n'
     'K2 = 535315060;\n'
     'K3 = 2689306;\n'
     'K4 = 267456513;\n'
     'K5 = -355703360;\n',
     None),
    ('big-1527', 'scipy',
     'dvar float v0 in 0..1000000;\n'
     'dvar boolean v1;\n'
     'dvar int v2 in 0..1000000;\n'
     'minimize -v0 + 0*v1 + 0.0001*v2;\n'
     'subject to {\n'
     '  ((0.5*v2 + v0 - v1 >= -566051) => (v0 != -0.5*v2 + 8330)) || !(2*v1 != 0);\n'
     '}\n',
     None,
     None),
    ('big-1691', 'scipy',
     'dvar int v0 in 0..2000000;\n'
     'dvar int v1 in -1000000..1000000;\n'
     'dvar int v2 in -1000000..1000000;\n'
     'dvar int v3 in -1000000..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'maximize -0.001*v0 - 1000*v1 + 1000*v2 + v3;\n'
     'subject to {\n'
     '  1000*v2 - v0 - 2*v3 >= K1;\n'
     '  v1 + v0 == -2*v3 + 2694118;\n'
     '  (-2*v1 - v3 + 1000*v0 > K2) => !(-v2 >= 169907);\n'
     '}\n',
     'K1 = 781018704;\n'
     'K2 = 1141147132;\n'
     'K3 = 876350076;\n',
     None),
    ('big-1706', 'scipy',
     'dvar float v0 in 0..1e9;\n'
     'dvar float v1 in 0..2e6;\n'
     'dvar float+ v2;\n'
     'int K1 = ...;\n'
     'minimize -0.001*v0 + 0.001*v1 + 0.0001*v2;\n'
     'subject to {\n'
     '  !(v1 == 563945) || !(0.001*v2 + 3*v0 + 1000*v1 != K1);\n'
     '}\n',
     'K1 = 3070462039;\n',
     None),
    ('big-182', 'gurobi',
     'dvar int v0 in 0..2000000;\n'
     'dvar float v1 in 0..1e9;\n'
     'dvar int v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'maximize 1000*v0 - 0.001*v1 + v2;\n'
     'subject to {\n'
     '  ((2*v2 + 0.5*v0 != 2852649) || (-v2 + v1 - v0 <= K1)) || ((1000*v0 + v2 != -603499372) && (2*v0 + 2*v2 + v1 >= -170802823));\n'
     '}\n',
     'K1 = -670839798;\n',
     None),
    ('big-381', 'gurobi',
     'dvar float+ v0;\n'
     'dvar boolean v1;\n'
     'dvar float v2 in 0..1e9;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'minimize -0.001*v0 + v1 + 0.001*v2;\n'
     'subject to {\n'
     '  ((1000*v0 != K1) || (3*v1 - v0 == K2)) => (2*v1 != 0);\n'
     '}\n',
     'K1 = 3294106;\n'
     'K2 = 545537;\n',
     None),
    ('big-556', 'gurobi',
     'dvar float v0 in 0..1000000;\n'
     'dvar float+ v1;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'int K4 = ...;\n'
     'minimize -1000*v0 + 0.002*v1;\n'
     'subject to {\n'
     '  -v1 >= -1000*v0 + 424284777;\n'
     '  (!(-v1 <= 590417) || (v0 <= K1)) || (-v0 != -3*v1 + 2423722);\n'
     '  v1 >= 682230;\n'
     '  (-2*v0 != 958281) || (!(v1 <= -v0 + 1940727) => (2*v1 != -2*v0 + K2));\n'
     '  !(0.001*v0 != -0.001*v1 - 933) => ((v0 - 2*v1 == K3) && (v0 <= v1 + K4));\n'
     '}\n',
     'K1 = 943151;\n'
     'K2 = -696476;\n'
     'K3 = -2481246;\n'
     'K4 = 1156452;\n',
     None),
    ('big-841', 'gurobi',
     'dvar float+ v0;\n'
     'dvar int v1 in -1000000..1000000;\n'
     'dvar int v2 in -1000000..1000000;\n'
     'dvar int v3 in 0..1000000;\n'
     'int K1 = ...;\n'
     'minimize -0.001*v0 + 0.0001*v1 + 1000*v2 - v3;\n'
     'subject to {\n'
     '  (1000*v0 + 0.001*v2 >= 515219876) || ((v1 < -18171) && (-v0 - v3 + 3*v2 != K1));\n'
     '}\n',
     'K1 = 4984887;\n',
     None),
    ('big-939', 'gurobi',
     'dvar float+ v0;\n'
     'dvar float+ v1;\n'
     'dvar int v2 in 0..1000000;\n'
     'dvar float v3 in 0..1000000;\n'
     'int K1 = ...;\n'
     'maximize 0*v0 + 1000*v1 + 1000*v2 - 1000*v3;\n'
     'subject to {\n'
     '  (2*v1 == 2*v0 + 1806836) || ((v3 + 2*v0 + 3*v1 != 1124928) || (v2 - v0 <= -0.5*v1 + K1));\n'
     '  0.001*v0 + 2*v1 + v3 <= 2511072;\n'
     '}\n',
     'K1 = 1537313;\n',
     None),
    ('big-968', 'gurobi',
     'dvar int v0 in -1000000..1000000;\n'
     'dvar int v1 in 0..1000000;\n'
     'dvar float v2 in 0..1e9;\n'
     'dvar float v3 in 0..2e6;\n'
     'int K1 = ...;\n'
     'maximize 0.002*v0 + 0.0001*v1 + 0.002*v2 + v3;\n'
     'subject to {\n'
     '  (2*v3 + 0.001*v1 - 2*v0 >= 4014541) => (-v1 + 2*v0 != 498660);\n'
     '  ((v3 >= K1) && (0.5*v0 + v2 + v1 >= -802234106)) => ((0.5*v2 + v1 - 2*v3 == 306336732) && (0.001*v0 - v3 + v1 <= 1703787));\n'
     '}\n',
     'K1 = 1849493;\n',
     None),
    ('big-977', 'gurobi',
     'dvar int v0 in 0..2000000;\n'
     'dvar float v1 in 0..2e6;\n'
     'dvar float v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'int K4 = ...;\n'
     'minimize v0 + 0.001*v1 + 0*v2;\n'
     'subject to {\n'
     '  ((3*v2 - 2*v1 <= 4173674) && (-v0 > K4)) || !(2*v1 + v2 >= -v0 - 6297055);\n'
     '  !(-v0 + v2 + 3*v1 == -1406790);\n'
     '  (!(v1 + v2 - 2*v0 <= -4969041) => (v0 + 0.001*v1 + v2 == K1)) || ((v1 <= K2) && (v0 + 3*v1 >= K3));\n'
     '}\n',
     'K1 = 1282739;\n'
     'K2 = 374416;\n'
     'K3 = 4189065;\n'
     'K4 = -856093;\n',
     None),
    ('big-1007', 'gurobi',
     'dvar float v0 in 0..1e9;\n'
     'dvar float+ v1;\n'
     'dvar int v2 in 0..2000000;\n'
     'dvar int v3 in 0..1000000;\n'
     'minimize 0.001*v0 + 1000*v1 + 0.001*v2 - 1000*v3;\n'
     'subject to {\n'
     '  (!(1000*v3 <= -262798118) || (v3 + v1 - 2*v0 <= 1020570578)) || !(-v3 + 0.001*v1 + 0.001*v2 >= 549575);\n'
     '}\n',
     None,
     None),
    ('big-1048', 'gurobi',
     'dvar int v0 in -1000000..1000000;\n'
     'dvar float v1 in 0..1e9;\n'
     'dvar int v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'maximize -0.001*v0 - 1000*v1 + 1000*v2;\n'
     'subject to {\n'
     '  ((1000*v1 + 1000*v0 - v2 <= K2) || (v0 == 671970)) || (1000*v0 < 985989671);\n'
     '  v2 <= -3*v0 - 2213325;\n'
     '  (3*v0 + 1000*v2 < 752614289) || (2*v2 + 2*v0 < 1154057);\n'
     '  3*v1 - v0 + 0.001*v2 >= 2956642540;\n'
     '}\n',
     'K1 = -363165;\n'
     'K2 = 799338216707;\n',
     None),
    ('big-1480', 'gurobi',
     'dvar float v0 in 0..1e9;\n'
     'dvar float+ v1;\n'
     'int K1 = ...;\n'
     'minimize 1000*v0 - v1;\n'
     'subject to {\n'
     '  (1000*v0 - 2*v1 != K1) => ((v0 <= -211999358) && (0.5*v0 + v1 >= 373922715));\n'
     '  (!(1000*v1 <= 760741485) || (v0 == 331757593)) || (!(1000*v0 + v1 <= 763393837891) => !(0.001*v0 + 1000*v1 >= 182720005));\n'
     '}\n',
     'K1 = 214509437943;\n',
     None),
    ('big-1484', 'gurobi',
     'dvar int v0 in 0..2000000;\n'
     'dvar float v1 in 0..1000000;\n'
     'int K1 = ...;\n'
     'maximize 0.002*v0 + 1000*v1;\n'
     'subject to {\n'
     '  (0.5*v1 == 335427) => ((v0 > 710728) || (3*v1 != K1));\n'
     '  !(0.5*v1 + 3*v0 >= 6086556);\n'
     '}\n',
     'K1 = -896082;\n',
     None),
    ('big-1586', 'gurobi',
     'dvar float v0 in 0..1000000;\n'
     'dvar float v1 in 0..1e9;\n'
     'dvar float v2 in 0..1000000;\n'
     'dvar int v3 in 0..2000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'int K4 = ...;\n'
     'maximize 0.0001*v0 + 0.0001*v1 + 0.002*v2 - v3;\n'
     'subject to {\n'
     '  0.001*v3 >= K2;\n'
     '  !(-v3 - v2 == 395391) && ((0.5*v0 + v2 >= K3) || (v2 >= K4));\n'
     '}\n',
     'K1 = 950671293;\n'
     'K2 = 1296;\n'
     'K3 = 1397261;\n'
     'K4 = -289198;\n',
     None),
    ('big-1691', 'gurobi',
     'dvar int v0 in 0..2000000;\n'
     'dvar int v1 in -1000000..1000000;\n'
     'dvar int v2 in -1000000..1000000;\n'
     'dvar int v3 in -1000000..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'maximize -0.001*v0 - 1000*v1 + 1000*v2 + v3;\n'
     'subject to {\n'
     '  -v3 + 0.001*v1 + 1000*v0 >= 36860068;\n'
     '  v1 + v0 == -2*v3 + 2694118;\n'
     '  -v2 + v0 + 1000*v3 < K3;\n'
     '}\n',
     'K1 = 781018704;\n'
     'K2 = 1141147132;\n'
     'K3 = 876350076;\n',
     None),
    ('big-1814', 'gurobi',
     'dvar int v0 in 0..2000000;\n'
     'dvar int v1 in 0..1000000;\n'
     'dvar float+ v2;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'int K4 = ...;\n'
     'int K5 = ...;\n'
     'minimize 0.001*v0 + 0.002*v1 - 1000*v2;\n'
     'subject to {\n'
     '  ((3*v1 + 3*v0 < K5) || (-v0 > 447532)) || ((v1 < -3*v0 + 3022142) || (-2*v1 > -1189102));\n'
     '  v2 <= K1;\n'
     '}\n',
     'K1 = 208195;\n'
     'K2 = 329892;\n'
     'K3 = -2074522;\n'
     'K4 = -2376889;\n'
     'K5 = 5235287;\n',
     None),
    ('big-1915', 'gurobi',
     'dvar float v0 in 0..1e9;\n'
     'dvar int v1 in 0..2000000;\n'
     'dvar float+ v2;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'int K4 = ...;\n'
     'maximize -v0 + v1 - 1000*v2;\n'
     'subject to {\n'
     '  ((v2 + 3*v1 - v0 == 695940614) => (1000*v0 != 217071763805)) => ((3*v1 < K3) || (1000*v0 != K4));\n'
     '  -v0 + v2 >= K1;\n'
     '  ((2*v1 + 2*v0 != 1277668552) || (v1 < K2)) => ((-2*v1 < 480514) || (0.5*v1 + v2 <= 30217));\n'
     '}\n',
     'K1 = 404054419;\n'
     'K2 = 368388;\n'
     'K3 = 269614;\n'
     'K4 = -170413550226;\n',
     None),
    ('big-1814', 'scipy',
     'dvar int v0 in 0..2000000;\n'
     'dvar int v1 in 0..1000000;\n'
     'dvar float+ v2;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'int K4 = ...;\n'
     'int K5 = ...;\n'
     'minimize 0.001*v0 + 0.002*v1 - 1000*v2;\n'
     'subject to {\n'
     '  (3*v0 - 2*v1 < 4955412) && !(-v1 >= K2);\n'
     '  !(-2*v0 - v1 > K3) || ((-v2 != 110387) && (-v0 - 2*v1 < K4));\n'
     '  v2 <= K1;\n'
     '}\n',
     'K1 = 208195;\n'
     'K2 = 329892;\n'
     'K3 = -2074522;\n'
     'K4 = -2376889;\n'
     'K5 = 5235287;\n',
     None),
    ('open-3548', 'scipy',
     'dvar float v0;\n'
     'dvar int v1;\n'
     'maximize 2*v0 - v1;\n'
     'subject to {\n'
     '  !(3*v0 >= 2);\n'
     '  2*v1 + 3*v0 >= 8;\n'
     '  !(3*v1 > 9) => (3*v0 - 3*v1 != 2);\n'
     '  ((v1 < 12) && (-2*v1 - v0 != 4)) && ((-v0 - v1 != -3) || !(-2*v0 >= 0));\n'
     '}\n',
     None,
     None),
    ('open-2409', 'gurobi',
     'dvar float+ v0;\n'
     'dvar float v1;\n'
     'dvar float+ v2;\n'
     'dvar float v3;\n'
     'minimize -4*v0 + 0*v1 - 4*v2 + v3;\n'
     'subject to {\n'
     '  !(-3*v3 - 3*v0 <= -1) && (!(2*v2 + v1 >= -3.5) || !(0.5*v2 - 3*v0 >= 10));\n'
     '  ((v1 <= 5) && !(v2 <= 7)) && (v0 - 3*v2 != -0.5*v3 + 12);\n'
     '}\n',
     None,
     None),
    ('open-2500', 'gurobi',
     'dvar int v0;\n'
     'dvar float+ v1;\n'
     'minimize -v0 + 3*v1;\n'
     'subject to {\n'
     '  ((2*v0 < 0) => (-2*v0 > 11)) && !(v0 + 3*v1 >= 3);\n'
     '  ((-2*v0 < 0) => (-v0 > 3)) || ((-3*v1 - 2*v0 != -1.5) && (-3*v1 != 9));\n'
     '}\n',
     None,
     None),
    ('open-3013', 'gurobi',
     'dvar float v0;\n'
     'dvar int v1;\n'
     'dvar int v2;\n'
     'maximize -2*v0 - 2*v1 - 4*v2;\n'
     'subject to {\n'
     '  ((v0 - v1 >= 8) && (-3*v1 + 2*v2 < 11)) || !(0.5*v2 + 0.5*v0 >= -1);\n'
     '  0.5*v2 + 2*v1 + v0 >= 9;\n'
     '  -v0 - 2*v2 + 0.5*v1 == 0;\n'
     '  -v1 + 3*v2 >= -1.5;\n'
     '  -2*v1 < 4;\n'
     '  ((2*v1 < 11) || (v2 >= 12)) || ((0.5*v0 == -3) && (0.5*v0 != 5));\n'
     '}\n',
     None,
     None),
    ('open-3423', 'gurobi',
     'dvar float v0;\n'
     'dvar float v1;\n'
     'maximize v0 + v1;\n'
     'subject to {\n'
     '  !(-3*v0 >= -1.5);\n'
     '  ((-3*v0 != 9) || !(-v1 >= -3*v0)) => ((2*v0 >= -5) || !(3*v1 <= 2*v0 - 1));\n'
     '}\n',
     None,
     None),
    ('big-2060', 'scipy',
     'dvar float v0 in 0..1e9;\n'
     'dvar float+ v1;\n'
     'dvar float v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'maximize 1000*v0 + 0.001*v1 + 0.002*v2;\n'
     'subject to {\n'
     '  !(v1 + 0.5*v2 >= -26600) || ((v1 != 493740) => !(-v1 + 3*v0 + 2*v2 >= K1));\n'
     '}\n',
     'K1 = 808716271;\n',
     None),
    ('big-2240', 'scipy',
     'dvar float v0 in 0..2e6;\n'
     'dvar float v1 in 0..1e9;\n'
     'dvar float v2 in 0..1000000;\n'
     'dvar int v3 in -1000000..1000000;\n'
     'int K1 = ...;\n'
     'maximize 0.0001*v0 - 1000*v1 - v2 + 0.0001*v3;\n'
     'subject to {\n'
     '  (3*v1 + 0.5*v0 + 3*v2 != 1034562193) && ((1000*v1 == 458226683852) || (1000*v2 + 0.001*v0 != 976049153));\n'
     '  -2*v0 + 3*v1 + 2*v2 == 2165728904;\n'
     '}\n',
     'K1 = 199519;\n',
     None),
    ('big-2284', 'scipy',
     'dvar int v0 in -1000000..1000000;\n'
     'dvar float v1 in 0..1e9;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'minimize -1000*v0 + 0.0001*v1;\n'
     'subject to {\n'
     '  (-v0 + v1 != -454483999) => ((-2*v0 + 0.5*v1 == K2) || !(v1 <= K3));\n'
     '}\n',
     'K1 = 313859162;\n'
     'K2 = 317035258;\n'
     'K3 = 656501410;\n',
     None),
    ('big-2371', 'scipy',
     'dvar int v0 in 0..2000000;\n'
     'dvar boolean v1;\n'
     'dvar float v2 in 0..2e6;\n'
     'int K1 = ...;\n'
     'minimize -0.001*v0 + v1 + v2;\n'
     'subject to {\n'
     '  !(0.001*v2 + 1000*v1 == -v0 + 1893010);\n'
     '  v2 >= K1;\n'
     '}\n',
     'K1 = 1133386;\n',
     None),
    ('big-2483', 'scipy',
     'dvar int v0 in 0..2000000;\n'
     'dvar float v1 in 0..1e9;\n'
     'dvar float v2 in 0..2e6;\n'
     'dvar float v3 in 0..1000000;\n'
     'int K1 = ...;\n'
     'minimize 0.002*v0 - 0.001*v1 - 0.001*v2 - 1000*v3;\n'
     'subject to {\n'
     '  ((-2*v2 <= -1000*v1 + K1) => (3*v2 + 0.5*v3 >= 3330052)) => ((-2*v3 + 1000*v1 == 974587721035) || (-v1 + v2 != 379748113));\n'
     '}\n',
     'K1 = 960185745743;\n',
     None),
    ('big-3294', 'scipy',
     'dvar float v0 in 0..1e9;\n'
     'dvar float v1 in 0..1e9;\n'
     'dvar float v2 in 0..1e9;\n'
     'int K1 = ...;\n'
     'maximize 0.002*v0 + 1000*v1 - 0.001*v2;\n'
     'subject to {\n'
     '  !(-v1 - v0 <= K1) => ((2*v2 + v0 - v1 <= 1521351676) => !(v0 <= -909983630));\n'
     '}\n',
     'K1 = -1397878356;\n',
     None),
    ('big-3356', 'scipy',
     'dvar float+ v0;\n'
     'dvar float v1 in 0..1e9;\n'
     'int K1 = ...;\n'
     'minimize v0 + 0.001*v1;\n'
     'subject to {\n'
     '  0.001*v0 <= -1000*v1 + 804869015182;\n'
     '  (!(v1 + 2*v0 >= K1) => (-v0 != 733813)) || !(v0 >= -621228);\n'
     '}\n',
     'K1 = -30016689;\n',
     None),
    ('big-3357', 'scipy',
     'dvar float v0 in 0..1000000;\n'
     'dvar int v1 in -1000000..1000000;\n'
     'dvar float v2 in 0..1000000;\n'
     'dvar int v3 in 0..2000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'minimize v0 + v1 + 0.002*v2 + 1000*v3;\n'
     'subject to {\n'
     '  ((1000*v3 + v0 - 2*v2 != 88650044) || (-v1 + 1000*v2 + 2*v0 != K1)) => ((2*v1 + v0 + 0.001*v3 <= K2) && (2*v3 >= K3));\n'
     '  (v1 > 254982) => !(-2*v0 - 2*v1 >= -1439808);\n'
     '}\n',
     'K1 = 35515925;\n'
     'K2 = 516159;\n'
     'K3 = -3642511;\n',
     None),
    ('big-3471', 'scipy',
     'dvar float v0 in 0..2e6;\n'
     'dvar int v1 in 0..1000000;\n'
     'dvar float v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'maximize 0.0001*v0 + v1 - v2;\n'
     'subject to {\n'
     '  ((2*v0 - 2*v2 - v1 <= K2) && (0.5*v1 + v0 <= 1710137)) || !(0.001*v2 + v0 >= 458844);\n'
     '  (v0 + 3*v2 + 1000*v1 != K1) => ((-2*v0 + v1 <= -177948) || (-2*v2 != -804941));\n'
     '}\n',
     'K1 = 308959293;\n'
     'K2 = 6260311;\n',
     None),
    ('big-3633', 'scipy',
     'dvar float v0 in 0..1000000;\n'
     'dvar float v1 in 0..1000000;\n'
     'dvar int v2 in 0..2000000;\n'
     'dvar float+ v3;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'maximize v0 + 0.002*v1 + 0.0001*v2 + 0.001*v3;\n'
     'subject to {\n'
     '  ((2*v1 >= -2*v0 + K1) || (3*v1 != 1806358)) => ((-2*v0 + 3*v1 == v3 - 3852175) && (-v2 < 1358725));\n'
     '}\n',
     'K1 = 779662;\n'
     'K2 = -1325980;\n'
     'K3 = 456726896;\n',
     None),
    ('big-3797', 'scipy',
     'dvar float v0 in 0..2e6;\n'
     'dvar float v1 in 0..1e9;\n'
     'minimize 0.001*v0 + 0.001*v1;\n'
     'subject to {\n'
     '  ((v0 <= v1 - 364161628) || (3*v1 != 1601811058)) => !(v1 != 376856544);\n'
     '}\n',
     None,
     None),
    ('big-3861', 'scipy',
     'dvar float v0 in 0..2e6;\n'
     'dvar int v1 in -1000000..1000000;\n'
     'dvar float v2 in 0..1000000;\n'
     'dvar int v3 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'maximize v0 - 1000*v1 + v2 + 0.001*v3;\n'
     'subject to {\n'
     '  ((2*v3 + v1 > K1) => (-v3 - v0 != -0.5*v2 + K2)) => ((3*v1 > 1623679) && (-v3 != 21084));\n'
     '}\n',
     'K1 = 1283005;\n'
     'K2 = 2376941;\n',
     None),
    ('big-3902', 'scipy',
     'dvar float v0 in 0..1000000;\n'
     'dvar int v1 in 0..1000000;\n'
     'dvar float v2 in 0..1000000;\n'
     'dvar float v3 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'int K4 = ...;\n'
     'int K5 = ...;\n'
     'maximize 0.002*v0 + 0.0001*v1 + 1000*v2 + 0.001*v3;\n'
     'subject to {\n'
     '  ((0.001*v0 >= -358) || (1000*v1 - v0 - 2*v2 == K1)) => ((v2 + 2*v0 + 0.5*v3 != K2) || (0.001*v1 + 0.5*v2 != -v3 + K3));\n'
     '  ((0.001*v0 + 0.001*v3 != -1320) || (-v0 + 0.5*v1 == K4)) && (3*v1 + v2 + 3*v3 <= K5);\n'
     '}\n',
     'K1 = -935929340;\n'
     'K2 = 1183147;\n'
     'K3 = -847715;\n'
     'K4 = 1212902;\n'
     'K5 = 661444;\n',
     None),
    ('big-3905', 'scipy',
     'dvar float v0 in 0..1e9;\n'
     'dvar float+ v1;\n'
     'dvar float v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'minimize 1000*v0 + 0.0001*v1 + 0.002*v2;\n'
     'subject to {\n'
     '  (-2*v0 + 3*v1 == K2) || (!(v0 <= 200508075) && !(-v2 + 0.001*v0 + 3*v1 >= 1325334));\n'
     '}\n',
     'K1 = -304956680;\n'
     'K2 = 1075341060;\n',
     None),
    ('big-2101', 'gurobi',
     'dvar float+ v0;\n'
     'dvar int v1 in 0..1000000;\n'
     'dvar float v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'minimize 1000*v0 + 1000*v1 + 0.002*v2;\n'
     'subject to {\n'
     '  (0.001*v2 != 57) && (!(0.001*v1 + 1000*v0 >= v2 + 241107588) && !(0.001*v0 + 2*v1 + 0.001*v2 >= 1187646));\n'
     '  ((v2 + v1 == 1114573) => (-2*v1 - 2*v2 != -1203587)) => !(v1 < K1);\n'
     '}\n',
     'K1 = 227799;\n',
     None),
    ('big-2237', 'gurobi',
     'dvar float v0 in 0..1000000;\n'
     'dvar float v1 in 0..1e9;\n'
     'dvar float v2 in 0..2e6;\n'
     'dvar float v3 in 0..1e9;\n'
     'int K1 = ...;\n'
     'minimize v0 - 1000*v1 + 0.0001*v2 - v3;\n'
     'subject to {\n'
     '  ((v2 == -3*v3 + 131032018) || (0.5*v1 != K1)) => (!(0.001*v2 >= 428) || !(0.001*v1 >= 318413));\n'
     '  ((v2 + 0.001*v3 != 998914) || (0.5*v0 != 282965)) || (2*v0 <= 1773517);\n'
     '}\n',
     'K1 = 313701699;\n',
     None),
    ('big-2797', 'gurobi',
     'dvar int v0 in -1000000..1000000;\n'
     'dvar int v1 in 0..2000000;\n'
     'dvar boolean v2;\n'
     'dvar float+ v3;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'maximize 0.001*v0 + 0*v1 - 0.001*v2 - 1000*v3;\n'
     'subject to {\n'
     '  ((1000*v1 < -v2 + 131044728) || (v0 + v2 + 1000*v1 < -940078103)) => ((3*v0 + 0.5*v3 + 0.001*v2 >= K2) => !(2*v0 >= K3));\n'
     '  !(0.001*v2 + 0.001*v3 <= 91);\n'
     '}\n',
     'K1 = -4686904;\n'
     'K2 = -1467522;\n'
     'K3 = 1296517;\n',
     None),
    ('big-2798', 'gurobi',
     'dvar float+ v0;\n'
     'dvar float+ v1;\n'
     'int K1 = ...;\n'
     'minimize -1000*v0 + 0.002*v1;\n'
     'subject to {\n'
     '  !(!(2*v1 + 3*v0 <= 4874689)) || ((v1 >= K1) && (-v0 != 687855));\n'
     '  ((1000*v0 - v1 != 76258756) || !(-v1 >= 171501)) => (!(1000*v0 >= 583654441) || (0.001*v1 + 0.5*v0 == 163));\n'
     '}\n',
     'K1 = 609872;\n',
     None),
    ('big-2835', 'gurobi',
     'dvar float v0 in 0..1e9;\n'
     'dvar float v1 in 0..1000000;\n'
     'dvar float+ v2;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'maximize 0.0001*v0 + 1000*v1 - v2;\n'
     'subject to {\n'
     '  ((0.001*v2 <= -134) => !(-2*v2 + 0.5*v0 <= K3)) || !(-v0 >= 704395477);\n'
     '}\n',
     'K1 = 172647;\n'
     'K2 = -325440014825;\n'
     'K3 = 258619634;\n',
     None),
    ('big-3095', 'gurobi',
     'dvar int v0 in -1000000..1000000;\n'
     'dvar int v1 in 0..2000000;\n'
     'dvar float v2 in 0..2e6;\n'
     'int K1 = ...;\n'
     'minimize 0.001*v0 - v1 + 0*v2;\n'
     'subject to {\n'
     '  ((-v1 >= K1) && (3*v1 + v0 + 1000*v2 != 216528786)) => ((1000*v1 != -231246181) => (2*v0 < -1767312));\n'
     '}\n',
     'K1 = -986794;\n',
     None),
    ('big-3319', 'gurobi',
     'dvar int v0 in -1000000..1000000;\n'
     'dvar float+ v1;\n'
     'dvar int v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'minimize v0 + 0.0001*v1 + 0*v2;\n'
     'subject to {\n'
     '  ((v0 + 0.5*v2 == -2*v1 + 3101864) || (v1 + 3*v2 >= K1)) || !(1000*v0 + 2*v1 >= 784622900);\n'
     '  v1 - v2 >= 1768698;\n'
     '}\n',
     'K1 = 2458695;\n'
     'K2 = -772466;\n',
     None),
    ('big-3357', 'gurobi',
     'dvar float v0 in 0..1000000;\n'
     'dvar int v1 in -1000000..1000000;\n'
     'dvar float v2 in 0..1000000;\n'
     'dvar int v3 in 0..2000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'minimize v0 + v1 + 0.002*v2 + 1000*v3;\n'
     'subject to {\n'
     '  ((1000*v3 + v0 - 2*v2 != 88650044) || (-v1 + 1000*v2 + 2*v0 != K1)) => ((2*v1 + v0 + 0.001*v3 <= K2) && (2*v3 >= K3));\n'
     '  2*v1 + 2*v3 <= 191076;\n'
     '}\n',
     'K1 = 35515925;\n'
     'K2 = 516159;\n'
     'K3 = -3642511;\n',
     None),
    ('big-3499', 'gurobi',
     'dvar int v0 in 0..1000000;\n'
     'dvar float v1 in 0..1000000;\n'
     'dvar float v2 in 0..1e9;\n'
     'maximize 0.002*v0 + 1000*v1 + 0*v2;\n'
     'subject to {\n'
     '  (0.001*v2 + 3*v1 >= 3456541) => ((3*v1 + 0.5*v2 != -0.001*v0 + 309271138) && (-2*v0 > -911691));\n'
     '}\n',
     None,
     None),
    ('big-3650', 'gurobi',
     'dvar int v0 in 0..1000000;\n'
     'dvar float+ v1;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'int K4 = ...;\n'
     'int K5 = ...;\n'
     'minimize -1000*v0 + v1;\n'
     'subject to {\n'
     '  ((v0 < K5) || (-2*v1 != -2*v0 + 396826)) || ((0.5*v1 >= 444199) || (-v0 - 2*v1 != 2298578));\n'
     '  3*v1 >= K1;\n'
     '  ((v0 > 653151) || (-2*v0 != 574018)) || ((-v1 >= -0.001*v0 + K2) || (v0 > 502028));\n'
     '}\n',
     'K1 = 951298;\n'
     'K2 = -409161;\n'
     'K3 = -389431;\n'
     'K4 = -647746;\n'
     'K5 = -434659;\n',
     None),
    ('big-3850', 'gurobi',
     'dvar int v0 in -1000000..1000000;\n'
     'dvar float v1 in 0..1000000;\n'
     'dvar float v2 in 0..2e6;\n'
     'dvar int v3 in 0..2000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'minimize 1000*v0 + v1 + 0.002*v2 + 0.0001*v3;\n'
     'subject to {\n'
     '  ((-2*v0 >= K2) && (v2 != -1000*v0 + 682011221)) || ((-v1 >= -970968) => (0.5*v2 - v3 != -1081920));\n'
     '  ((1000*v0 < -100818016) || (1000*v1 - v0 - 2*v2 == -729219667)) => ((1000*v3 - v0 < -1995089874) && (0.5*v3 + 2*v2 + 1000*v1 != 929909822));\n'
     '}\n',
     'K1 = -614909150;\n'
     'K2 = 692696;\n',
     None),
    ('big-3861', 'gurobi',
     'dvar float v0 in 0..2e6;\n'
     'dvar int v1 in -1000000..1000000;\n'
     'dvar float v2 in 0..1000000;\n'
     'dvar int v3 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'maximize v0 - 1000*v1 + v2 + 0.001*v3;\n'
     'subject to {\n'
     '  ((2*v3 + v1 > K1) => (-v3 - v0 != -0.5*v2 + K2)) => ((3*v1 > 1623679) && (-v3 != 21084));\n'
     '}\n',
     'K1 = 1283005;\n'
     'K2 = 2376941;\n',
     None),
    ('open-51419', 'scipy',
     'dvar float+ v0;\n'
     'dvar float v1;\n'
     'minimize 2*v0 + 2*v1;\n'
     'subject to {\n'
     '  !(-2*v1 == 3.5);\n'
     '  !(3*v0 == 9);\n'
     '  !(!(v0 - 2*v1 <= 0)) || ((v1 <= -1) => !(2*v1 >= 12));\n'
     '  -2*v0 - 2*v1 <= 2;\n'
     '}\n',
     None,
     None),
    ('big-51003', 'scipy',
     'dvar float v0 in 0..1e9;\n'
     'dvar float v1 in 0..1000000;\n'
     'dvar float v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'minimize 0.002*v0 + 0*v1 + 0.001*v2;\n'
     'subject to {\n'
     '  0.001*v0 + v2 <= K1;\n'
     '  ((0.5*v1 - 2*v2 + 3*v0 != K2) || (-v1 != -720768)) => ((0.001*v1 - 2*v0 + v2 <= K3) || (v0 + 0.5*v1 <= -252087946));\n'
     '}\n',
     'K1 = 589628;\n'
     'K2 = 2084869616;\n'
     'K3 = -587476711;\n',
     None),
    ('big-51801', 'scipy',
     'dvar float v0 in 0..2e6;\n'
     'dvar float v1 in 0..1e9;\n'
     'dvar float v2 in 0..1000000;\n'
     'dvar float v3 in 0..2e6;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'minimize -1000*v0 + 0.0001*v1 - v2 + 0.0001*v3;\n'
     'subject to {\n'
     '  (!(2*v1 + v3 + 1000*v0 <= 3445376251) || (2*v1 != K2)) || ((-2*v2 + 2*v3 + 0.5*v1 >= -193019954) && !(2*v3 + 1000*v0 >= 817802034));\n'
     '  0.001*v0 + 3*v2 + 0.5*v3 == 2321284;\n'
     '  -2*v2 <= 224074;\n'
     '  2*v1 >= K1;\n'
     '}\n',
     'K1 = 320852033;\n'
     'K2 = 596848776;\n',
     None),
    ('open-51694', 'scipy',
     'dvar int v0;\n'
     'dvar float v1;\n'
     'dvar float+ v2;\n'
     'maximize v0 + 0*v1 - 4*v2;\n'
     'subject to {\n'
     '  -3*v1 == -2*v2 - 5;\n'
     '  -3*v2 + 0.5*v0 >= 3*v1 + 11;\n'
     '  -2*v0 != 11.5;\n'
     '  0.5*v1 - 3*v0 - v2 == -1;\n'
     '  ((v1 == 1) => (3*v0 < 11)) || ((v0 > -3) || (0.5*v2 <= 5));\n'
     '}\n',
     None,
     None),
    ('big-60378', 'gurobi',
     'dvar float+ v0;\n'
     'dvar float v1 in 0..1e9;\n'
     'dvar boolean v2;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'minimize 0*v0 + v1 - 1000*v2;\n'
     'subject to {\n'
     '  3*v2 + 1000*v1 + 0.001*v0 >= 235096465195;\n'
     '  0.001*v1 - v0 <= K1;\n'
     '  !(1000*v2 < -488);\n'
     '  ((0.5*v1 + 0.001*v2 + 3*v0 >= 90359943) || (0.001*v1 != 891070)) || ((-2*v2 >= -1000*v0 + K2) && (0.001*v1 - 2*v2 != K3));\n'
     '}\n',
     'K1 = 333436;\n'
     'K2 = -617052417;\n'
     'K3 = 805337;\n',
     None),
    ('big-60992', 'gurobi',
     'dvar float+ v0;\n'
     'dvar float v1 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'maximize 0.0001*v0 + 0*v1;\n'
     'subject to {\n'
     '  !(-2*v0 != -3*v1 + 4226107) || (0.001*v1 >= 945);\n'
     '  ((-2*v0 >= 628351) || (-v1 + 1000*v0 >= 976100015)) => ((v0 != -1000*v1 + K1) && (0.001*v1 <= -0.5*v0 + K2));\n'
     '}\n',
     'K1 = 853324159;\n'
     'K2 = -107335;\n',
     None),
    # gurobipy answered 1667.382 for 1667.39: its presolve cut v0 = 1000000 off beside the big-M
    # rows of the two disequalities, its bound as low as its point
    ('big-1200830', 'gurobi',
     'dvar int v0 in -1000000..1000000;\n'
     'dvar boolean v1;\n'
     'dvar int v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'maximize 0.002*v0 + 0*v1 - 0.001*v2;\n'
     'subject to {\n'
     '  3*v2 + 0.001*v1 + 2*v0 == K1;\n'
     '  (-v2 - v1 != -2*v0 + K2) => (-v2 + 0.001*v1 != -v0 + 185709);\n'
     '}\n',
     'K1 = 2997830;\n'
     'K2 = 1506574;\n',
     None),
    ('big-1200830', 'scipy',
     'dvar int v0 in -1000000..1000000;\n'
     'dvar boolean v1;\n'
     'dvar int v2 in 0..1000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'maximize 0.002*v0 + 0*v1 - 0.001*v2;\n'
     'subject to {\n'
     '  3*v2 + 0.001*v1 + 2*v0 == K1;\n'
     '  (-v2 - v1 != -2*v0 + K2) => (-v2 + 0.001*v1 != -v0 + 185709);\n'
     '}\n',
     'K1 = 2997830;\n'
     'K2 = 1506574;\n',
     None),
    # OPTIMAL 226.635 on gurobipy for 226.034: the equalities leave v0 a multiple of 1000
    # (v3 = 1.001*v0 - 42131) and v0 = 43000 the optimum; Gurobi's presolve cut it off and its
    # search without presolve, at IntFeasTol 1e-9 beside the big-M row of 3.5e9, answered the
    # better points infeasible
    ('big-1300109', 'gurobi',
     'dvar int v0 in 0..2000000;\n'
     'dvar float v1 in 0..2e6;\n'
     'dvar float v2 in 0..1000000;\n'
     'dvar int v3 in 0..2000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'minimize 0.0001*v0 + v1 + 0.001*v2 + 0.001*v3;\n'
     'subject to {\n'
     '  !(v0 != K3) => ((v2 + 0.001*v1 + 1000*v3 != -1544270481) || (v2 != -451601));\n'
     '  0.5*v0 + v2 == K1;\n'
     '  !(0.001*v0 - 2*v2 != v3 + K2);\n'
     '}\n',
     'K1 = 242322;\n'
     'K2 = -442513;\n'
     'K3 = -810291;\n',
     None),
    ('big-1300109', 'scipy',
     'dvar int v0 in 0..2000000;\n'
     'dvar float v1 in 0..2e6;\n'
     'dvar float v2 in 0..1000000;\n'
     'dvar int v3 in 0..2000000;\n'
     'int K1 = ...;\n'
     'int K2 = ...;\n'
     'int K3 = ...;\n'
     'minimize 0.0001*v0 + v1 + 0.001*v2 + 0.001*v3;\n'
     'subject to {\n'
     '  !(v0 != K3) => ((v2 + 0.001*v1 + 1000*v3 != -1544270481) || (v2 != -451601));\n'
     '  0.5*v0 + v2 == K1;\n'
     '  !(0.001*v0 - 2*v2 != v3 + K2);\n'
     '}\n',
     'K1 = 242322;\n'
     'K2 = -442513;\n'
     'K3 = -810291;\n',
     None),
    # no answer in 60 s on gurobipy: with the equality, the last row's first side asks
    # 3*v2 == 3*v1 + 28, no whole point, and its second no point with v0 >= 0; Gurobi's search
    # dove along v2 without end, every node with a bound. HiGHS, and gurobipy with the
    # stand-ins, answer "infeasible" (without the second row HiGHS dives too, and answers "not
    # proven" at its time limit: the model is kept whole)
    ('open-1200781', 'gurobi',
     'dvar float+ v0;\n'
     'dvar int+ v1;\n'
     'dvar int v2;\n'
     'maximize 0*v0 - 4*v1 - v2;\n'
     'subject to {\n'
     '  -3*v2 + v0 - 3*v1 <= 6;\n'
     '  ((-3*v0 != 4) => (v1 - 3*v2 + 2*v0 != -1)) => !(-2*v0 - 3*v2 + 2*v1 == 10);\n'
     '  -v1 - 3*v2 == -2*v0 - 4;\n'
     '  ((-2*v1 == -v0 + 12) && (-3*v2 - v1 + 0.5*v0 <= 3)) || (-v2 - 3*v1 > 9);\n'
     '}\n',
     None,
     None),
    ('open-1200781', 'scipy',
     'dvar float+ v0;\n'
     'dvar int+ v1;\n'
     'dvar int v2;\n'
     'maximize 0*v0 - 4*v1 - v2;\n'
     'subject to {\n'
     '  -3*v2 + v0 - 3*v1 <= 6;\n'
     '  ((-3*v0 != 4) => (v1 - 3*v2 + 2*v0 != -1)) => !(-2*v0 - 3*v2 + 2*v1 == 10);\n'
     '  -v1 - 3*v2 == -2*v0 - 4;\n'
     '  ((-2*v1 == -v0 + 12) && (-3*v2 - v1 + 0.5*v0 <= 3)) || (-v2 - 3*v1 > 9);\n'
     '}\n',
     None,
     None),
    ('strict-50381', 'gurobi',
     'dvar float+ x;\n'
     'dvar float y;\n'
     'dvar int c in 0..2;\n'
     'maximize c - x;\n'
     'subject to {\n'
     '  x + 3*c <= 6;\n'
     '  y >= 2;\n'
     '  !(-y + 0.001*x <= -2);\n'
     '}\n',
     None,
     None),
]
