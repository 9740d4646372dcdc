"""Random small models of the supported language, each written twice: as OPL text and as a
Python predicate over the values of its variables, so that an enumeration of every point
gives the optimum without any part of pemrix.

A model draws its data at random (a set of strings with a parameter over it, a range, a set
of tuples, a scale for its numbers), declares some of the variable families below and
states random constraints: linear rows with sums and filters, foralls over sets, ranges,
tuple sets and tuple patterns, dependent ranges, conditionals over data, dexprs, labels,
chains, strict comparisons, disequalities, implications, && || !, counts, weighted truths
and boolean ties.

    x[S]  int in lo..hi        b[R]  boolean           y  int in ylo..yhi
    z[A]  int in 0..zhi        k     int+, bounded by a row of the model
    w[1..m]  float in 0..3     (declared so, or float+ bounded by rows; only where its
                                feasible set stays closed: see below)

The Python side names them alike: x, b, z, w are dicts keyed like the model (z by the Arc
tuples), y and k numbers; S, R, A, cap, n are the data; `forall(s in S : f) C` is
`all(C for s in S if f)` and a count `sum(s in S) (x[s] >= 1)` sums Python's booleans.

The continuous w is enumerated on a grid of quarters. Every comparison that names w is
non-strict and appears only where it must hold (a row, a conjunct, a disjunct, the
consequent of an implication), never negated, and its coefficients and constants make
every end of its feasible interval a quarter: so an optimum exists and lies on the grid.
"""

import collections
import itertools
import random

Arc = collections.namedtuple("Arc", "src dst w")

NAMES = ["a", "b", "c", "d"]
MAX_POINTS = 4000
W_GRID = [q / 4 for q in range(13)]  # 0, 0.25, ..., 3


class Model:
    def __init__(self, text, dat, domains, objective, maximize, constraints, data):
        self.text = text
        self.dat = dat
        self.domains = domains          # {(family, key): values}; key None for a scalar
        self.objective = objective      # Python text over the families
        self.maximize = maximize
        self.constraints = constraints  # [(OPL text, Python text)]
        self.data = data                # the Python names of the data

    def _checks(self):
        return compile("all([" + ", ".join(f"({c[1]})" for c in self.constraints) + "])",
                       "<constraints>", "eval")

    def oracle(self):
        """(status, optimum) by trying every point."""
        check, obj = self._checks(), compile(self.objective, "<objective>", "eval")
        keys = list(self.domains)
        best = None
        for point in itertools.product(*(self.domains[k] for k in keys)):
            env = self.environment(dict(zip(keys, point)))
            if not eval(check, env):
                continue
            value = eval(obj, env)
            if best is None or (value > best if self.maximize else value < best):
                best = value
        return ("INFEASIBLE", None) if best is None else ("OPTIMAL", best)

    def environment(self, values):
        """The Python names of a point ({(family, key): value})."""
        env = dict(self.data)
        families = {"x": {}, "b": {}, "z": {}, "w": {}}
        for (family, key), v in values.items():
            if key is None:
                env[family] = v
            else:
                families[family][key] = v
        env.update(families)
        env["tot"] = sum(env["x"].values())
        return env

    def holds(self, values):
        return eval(self._checks(), self.environment(values))

    def value(self, values):
        return eval(self.objective, self.environment(values))


def _pick(rng, options):
    return options[rng.randrange(len(options))]


class _Draw:
    """The random choices of one model."""

    def __init__(self, seed):
        self.rng = rng = random.Random(seed)
        self.S = rng.sample(NAMES, rng.randint(2, 3))
        self.scale = rng.choice([1, 1, 1, 10, 1000])
        self.cap = {s: rng.randint(0, 3) for s in self.S}
        self.n = rng.randint(1, 3)
        self.R = list(range(1, self.n + 1))
        pairs = [(u, v) for u in self.S for v in self.S if u != v]
        self.A = [Arc(u, v, rng.randint(0, 2))
                  for u, v in rng.sample(pairs, rng.randint(1, min(3, len(pairs))))]
        self.x_lo, self.x_hi = rng.choice([0, 0, -1, -2]), rng.randint(1, 3)
        self.use_b = rng.random() < 0.6
        self.use_y = rng.random() < 0.4
        self.y_lo, self.y_hi = rng.choice([(-2, 2), (-5, 5), (-1, 8)])
        self.use_z = rng.random() < 0.4
        self.z_hi = rng.randint(1, 2)
        self.use_k = rng.random() < 0.25
        self.k_hi = rng.randint(1, 4)
        # how the model bounds k (and w, when rows bound it): where a back end does not
        # read the bound off the row, its big-M values fall back to a default
        self.k_bound = rng.choice(["plain", "scaled", "forall"])
        self.m = rng.choice([0, 0, 0, 1, 1, 2])
        self.w_by_rows = rng.random() < 0.3
        self.labels = 0

    def domains(self):
        d = {("x", s): range(self.x_lo, self.x_hi + 1) for s in self.S}
        if self.use_b:
            d.update({("b", i): range(2) for i in self.R})
        if self.use_y:
            d[("y", None)] = range(self.y_lo, self.y_hi + 1)
        if self.use_z:
            d.update({("z", a): range(self.z_hi + 1) for a in self.A})
        if self.use_k:
            d[("k", None)] = range(self.k_hi + 1)
        d.update({("w", j): W_GRID for j in range(1, self.m + 1)})
        return d

    # -- pieces of expressions: (OPL, Python) --

    def element(self):
        return _pick(self.rng, self.S)

    def int_term(self, loop=None):
        """An integer-valued variable term, often the loop variable's own."""
        rng = self.rng
        options = ["x", "x"] + (["y"] if self.use_y else []) + (["b"] if self.use_b else [])
        options += (["z"] if self.use_z else []) + (["k"] if self.use_k else [])
        kind = _pick(rng, options)
        if kind == "x":
            if loop and loop[0] == "S":
                return f"x[{loop[1]}]", f"x[{loop[1]}]"
            if loop and loop[0] == "A" and rng.random() < 0.6:
                end = _pick(rng, ["src", "dst"])
                return f"x[{loop[1]}.{end}]", f"x[{loop[1]}.{end}]"
            e = self.element()
            return f'x["{e}"]', f'x["{e}"]'
        if kind in ("y", "k"):
            return kind, kind
        if kind == "b":
            if loop and loop[0] == "R":
                return f"b[{loop[1]}]", f"b[{loop[1]}]"
            i = _pick(rng, self.R)
            return f"b[{i}]", f"b[{i}]"
        if loop and loop[0] == "A":
            return f"z[{loop[1]}]", f"z[{loop[1]}]"
        if loop and loop[0] == "S" and rng.random() < 0.5:
            return (f"sum(a in A : a.src == {loop[1]}) z[a]",
                    f"sum(z[a] for a in A if a.src == {loop[1]})")
        a = _pick(rng, self.A)
        return (f'z[<"{a.src}", "{a.dst}", {a.w}>]', f'z[("{a.src}", "{a.dst}", {a.w})]')

    def coefficient(self):
        c = _pick(self.rng, [1, 1, 2, -1, 3, -2])
        if self.scale > 1 and self.rng.random() < 0.3:
            c *= self.scale
        return c

    def linear(self, loop=None, floats=False):
        """(OPL, Python, names a w) of a linear form with integer coefficients; at most one
        term names a w, so that the ends of its interval stay on the grid."""
        rng = self.rng
        parts_o, parts_p = [], []
        has_w = False
        for _ in range(rng.randint(1, 3)):
            if floats and self.m and not has_w and rng.random() < 0.4:
                j, c = rng.randint(1, self.m), _pick(rng, [1, 2, -1, -2])
                parts_o.append(f"{c} * w[{j}]")
                parts_p.append(f"{c} * w[{j}]")
                has_w = True
                continue
            c = self.coefficient()
            o, p = self.int_term(loop)
            parts_o.append(f"{c} * {o}")
            parts_p.append(f"{c} * {p}")
        if rng.random() < 0.25:
            # a sum with a filter over data
            k = rng.randint(0, 3)
            parts_o.append(f"sum(t in S : cap[t] >= {k}) x[t]")
            parts_p.append(f"sum(x[t] for t in S if cap[t] >= {k})")
        if rng.random() < 0.1:
            parts_o.append("tot")
            parts_p.append("tot")
        return " + ".join(parts_o), " + ".join(parts_p), has_w

    def constant(self, loop=None):
        rng = self.rng
        r = rng.random()
        if loop and loop[0] == "S" and r < 0.4:
            return f"cap[{loop[1]}]", f"cap[{loop[1]}]"
        if loop and loop[0] == "R" and r < 0.4:
            return f"{loop[1]} - 1", f"{loop[1]} - 1"
        if loop and loop[0] == "A" and r < 0.4:
            return f"{loop[1]}.w", f"{loop[1]}.w"
        if r < 0.55:
            k = rng.randint(-2, 4)
            if self.scale > 1 and rng.random() < 0.3:
                k *= self.scale
            return str(k), str(k)
        if r < 0.65:
            return "n", "n"
        if r < 0.75:
            e, k = self.element(), rng.randint(0, 3)
            return (f'(cap["{e}"] >= {k} ? {k} : 1)', f'({k} if cap["{e}"] >= {k} else 1)')
        # a half: the form may take it or not
        k = rng.randint(-4, 8) / 2
        return str(k), str(k)

    def comparison(self, loop=None, positive=False, ops=None):
        """A comparison; with `positive` (it must hold where it stands) it may name a w."""
        lo, lp, has_w = self.linear(loop, floats=positive)
        ro, rp = self.constant(loop)
        if has_w:
            op = _pick(self.rng, ["<=", ">=", "=="])
        else:
            op = _pick(self.rng, list(ops or ("<=", ">=", "<=", ">=", "==", "<", ">", "!=")))
        return f"{lo} {op} {ro}", f"(({lp}) {op} ({rp}))"

    def atom(self, loop=None, positive=False):
        rng = self.rng
        r = rng.random()
        if r < 0.65 or not self.use_b:
            o, p = self.comparison(loop, positive)
            return f"({o})", p
        i = loop[1] if loop and loop[0] == "R" else _pick(rng, self.R)
        if r < 0.85:
            return f"b[{i}]", f"(b[{i}] == 1)"
        return f"(b[{i}] == 0)", f"(b[{i}] == 0)"

    def logical(self, loop=None, depth=2, positive=False):
        rng = self.rng
        if depth == 0 or rng.random() < 0.35:
            return self.atom(loop, positive)
        # (the gurobipy back end refuses an implication nested in an expression: kept rare)
        kind = _pick(rng, ["and", "or", "not", "and", "or", "not", "implies"])
        if kind == "not":
            o, p = self.logical(loop, depth - 1)
            return f"!({o})", f"(not {p})"
        if kind == "implies":
            (lo, lp) = self.logical(loop, depth - 1)
            (ro, rp) = self.logical(loop, depth - 1, positive)
            return f"(({lo}) => ({ro}))", f"((not {lp}) or {rp})"
        (lo, lp) = self.logical(loop, depth - 1, positive)
        (ro, rp) = self.logical(loop, depth - 1, positive)
        if kind == "and":
            return f"(({lo}) && ({ro}))", f"({lp} and {rp})"
        return f"(({lo}) || ({ro}))", f"({lp} or {rp})"

    # -- constraints: (OPL statement, Python predicate) --

    def label(self, text):
        if self.rng.random() < 0.7:
            return text
        self.labels += 1
        return f"lab{self.labels}: {text}"

    def body(self, loop):
        rng = self.rng
        r = rng.random()
        if r < 0.5:
            o, p = self.comparison(loop, positive=True)
        elif r < 0.8:
            (ao, ap), (co, cp) = self.logical(loop, 1), self.logical(loop, 1, positive=True)
            o, p = f"({ao}) => ({co})", f"((not {ap}) or {cp})"
        else:
            o, p = self.logical(loop, 2, positive=True)
        return self.label(o + ";"), p

    def constraint(self):
        rng = self.rng
        shape = _pick(rng, ["row", "row", "chain", "forall_set", "forall_range", "forall_arcs",
                            "forall_pattern", "pairs", "logic", "implication", "count",
                            "weighted", "tie", "distinct", "block", "arith_truth"])
        if shape == "row":
            o, p = self.comparison(positive=True)
            return self.label(o + ";"), p
        if shape == "chain":
            lo, lp, _ = self.linear(floats=True)
            a = rng.randint(-3, 1)
            c = a + rng.randint(0, 4)
            return f"{a} <= {lo} <= {c};", f"({a} <= ({lp}) <= {c})"
        if shape == "forall_set":
            k = rng.randint(0, 3)
            o, p = self.body(("S", "s"))
            return (f"forall(s in S : cap[s] >= {k}) {o}",
                    f"all({p} for s in S if cap[s] >= {k})")
        if shape == "forall_range":
            o, p = self.body(("R", "i"))
            return f"forall(i in 1..n) {o}", f"all({p} for i in R)"
        if shape == "forall_arcs":
            k, e = rng.randint(0, 2), self.element()
            o, p = self.body(("A", "a"))
            return (f'forall(a in A : a.w >= {k} || a.src == "{e}") {o}',
                    f'all({p} for a in A if a.w >= {k} or a.src == "{e}")')
        if shape == "forall_pattern":
            k = rng.randint(-1, 2)
            return (f"forall(<u, v, c> in A : c <= 1) x[u] + x[v] >= c + {k};",
                    f"all(x[u] + x[v] >= c + {k} for (u, v, c) in A if c <= 1)")
        if shape == "pairs":
            if self.use_b:
                return ("forall(i in 1..n, j in i..n : i < j) b[i] + b[j] <= 1;",
                        "all(b[i] + b[j] <= 1 for i in R for j in range(i, n + 1) if i < j)")
            k = rng.randint(0, 2)
            return (f"forall(s in S, t in S : s != t) x[s] - x[t] <= {k} + cap[s];",
                    f"all(x[s] - x[t] <= {k} + cap[s] for s in S for t in S if s != t)")
        if shape == "logic":
            o, p = self.logical(None, 2, positive=True)
            return o + ";", p
        if shape == "implication":
            (ao, ap), (co, cp) = self.logical(None, 2), self.logical(None, 1, positive=True)
            return f"({ao}) => ({co});", f"((not {ap}) or {cp})"
        if shape == "count":
            k, m = rng.randint(0, 3), rng.randint(0, 3)
            op = _pick(rng, ["<=", ">=", "==", "<", ">"])
            return (f"sum(s in S) (x[s] >= {k}) {op} {m};",
                    f"(sum((x[s] >= {k}) for s in S) {op} {m})")
        if shape == "weighted":
            k, m = rng.randint(0, 3), rng.randint(0, 5)
            op = _pick(rng, ["<=", ">=", "<", ">"])
            return (f"sum(s in S) (cap[s] + 1) * (x[s] != {k}) {op} {m};",
                    f"(sum((cap[s] + 1) * (x[s] != {k}) for s in S) {op} {m})")
        if shape == "tie" and self.use_b:
            i = _pick(rng, self.R)
            o, p = self.comparison(None, ops=("<=", ">=", "==", "!=", "<"))
            return f"b[{i}] == ({o});", f"(b[{i}] == (1 if {p} else 0))"
        if shape == "arith_truth":
            # a truth value counted inside arithmetic
            (to, tp), (lo, lp, _) = self.atom(), self.linear()
            c, k = _pick(rng, [1, 2, -1]), rng.randint(-1, 4)
            op = _pick(rng, ["<=", ">="])
            return f"{lo} + {c} * {to} {op} {k};", f"(({lp}) + {c} * {tp} {op} {k})"
        if shape == "distinct":
            (lo, lp), (ro, rp) = self.int_term(), self.int_term()
            return f"{lo} != {ro};", f"({lp} != {rp})"
        if shape == "block":
            o1, p1 = self.body(("S", "s"))
            o2, p2 = self.body(("S", "s"))
            return f"forall(s in S) {{ {o1} {o2} }}", f"all(({p1}) and ({p2}) for s in S)"
        o, p = self.comparison()
        return o + ";", p


def random_model(seed):
    """A Model whose enumeration stays below MAX_POINTS points."""
    for attempt in itertools.count():
        d = _Draw(seed * 7919 + attempt)
        domains = d.domains()
        size = 1
        for v in domains.values():
            size *= len(v)
        if size <= MAX_POINTS:
            break
    rng = d.rng
    constraints = [d.constraint() for _ in range(rng.randint(1, 3))]
    if d.use_k:
        # k is bounded by a row of the model only
        bound = {"plain": f"k <= {d.k_hi};", "scaled": f"2 * k <= {2 * d.k_hi};",
                 "forall": f"forall(i in 1..1) k <= {d.k_hi};"}[d.k_bound]
        constraints.append((bound, f"(k <= {d.k_hi})"))
    if d.m and d.w_by_rows:
        constraints.append((f"forall(j in 1..{d.m}) w[j] <= 3;", "True"))
    rng.shuffle(constraints)
    obj_o, obj_p = [], []
    for (family, key) in domains:
        weight = rng.randint(-3, 3)
        if key is None:
            o = p = family
        elif family == "x":
            o = p = f'x["{key}"]'
        elif family in ("b", "w"):
            o = p = f"{family}[{key}]"
        else:
            o = f'z[<"{key.src}", "{key.dst}", {key.w}>]'
            p = f'z[("{key.src}", "{key.dst}", {key.w})]'
        obj_o.append(f"{weight} * {o}")
        obj_p.append(f"{weight} * {p}")
    maximize = rng.random() < 0.5
    decl = [
        "{string} S = ...;",
        "int cap[S] = ...;",
        "int n = ...;",
        "range R = 1..n;",
        "tuple Arc { string src; string dst; int w; }",
        "{Arc} A = ...;",
        f"dvar int x[S] in {d.x_lo}..{d.x_hi};",
    ]
    if d.use_b:
        decl.append("dvar boolean b[R];")
    if d.use_y:
        decl.append(f"dvar int y in {d.y_lo}..{d.y_hi};")
    if d.use_z:
        decl.append(f"dvar int z[A] in 0..{d.z_hi};")
    if d.use_k:
        decl.append("dvar int+ k;")
    if d.m:
        decl.append(f"dvar float+ w[1..{d.m}];" if d.w_by_rows
                    else f"dvar float w[1..{d.m}] in 0..3;")
    decl.append("dexpr int tot = sum(s in S) x[s];")
    text = "\n".join(decl) + (
        f"\n{'maximize' if maximize else 'minimize'} {' + '.join(obj_o)};\n"
        "subject to {\n  " + "\n  ".join(c[0] for c in constraints) + "\n}\n")
    dat = ("S = {" + ", ".join(f'"{s}"' for s in d.S) + "};\n"
           "cap = [" + ", ".join(str(d.cap[s]) for s in d.S) + "];\n"
           f"n = {d.n};\n"
           "A = {" + ", ".join(f'<"{a.src}", "{a.dst}", {a.w}>' for a in d.A) + "};\n")
    data = {"S": d.S, "cap": d.cap, "n": d.n, "R": d.R, "A": d.A}
    return Model(text, dat, domains, " + ".join(obj_p), maximize, constraints, data)
