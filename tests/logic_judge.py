"""The optimum of a random edge model (`random_edge_models`), found without any part of
pemrix: no big-M, no truth columns, only plain MILPs.

Every logical constraint is a formula over comparisons (atoms). The judge enumerates the
truth assignments of the atoms under which every formula holds; under one assignment each
atom is a plain linear condition, so the model splits into MILPs of the plain rows and the
atoms' sides: a true `a < b` is `a - b <= -g`, a false `a <= b` is `a - b >= g`, a true
`a != b` (or a false `a == b`) one MILP for each side. The model's answer is the best over
them: infeasible when all are, unbounded when a feasible one is.

The gap g is exact where an atom is integral (integer variables, rational weights: g is one
over the common denominator, so `2*x < 5` with x integer reads x <= 2). Where a continuous
variable takes part, the open set has no optimum that a solver can reach; a back end
separates by its own gap, GAPS (1e-5 on both back ends) times the largest coefficient of the
atom's row and never less than GAPS (so `!(10*x <= 0)` reads 10*x >= 1e-4, x >= 1e-5, and
`!(0.1*x <= 0)` reads 0.1*x >= 1e-5, x >= 1e-4), and any
answer between the optimum under half that gap and the optimum under twice it is right: it
is the optimum of a point that keeps every strict comparison by a margin of that size, and
the factor two absorbs a gap taken on a side the back end has moved.

Each sub-MILP is solved by GLPK (swiglpk); before an answer counts as wrong, again by HiGHS
(scipy's milp). A model whose numbers span more of the doubles than those solvers decide (a
number from 1e10 on, or a nonzero one below 1e-7: `spans_doubles`) is solved in exact
arithmetic instead (`exact_lp`, a simplex and branch and bound in Fractions), whose answers
need no check. A solver's OPTIMAL counts only once its point keeps every row in exact
arithmetic (`Milp.check`), the strict ones by half their gap, so of two optima the better
stands and a checked point outweighs the other solver's INFEASIBLE; where neither gives a
claim the judge can stand on, it says it is unsure rather than guess. Numbers stay Fractions
until they go to a solver.

What the judge reads is its own: `read_model` takes the few forms the random edge models
write (scalar variables, data constants, linear sides, `!`, `&&`, `||`, `=>`).
"""

import itertools
import math
import re
from dataclasses import dataclass, field
from fractions import Fraction

import numpy as np

from tests import exact_lp

GAPS = {"scipy": Fraction(1, 10**5), "gurobi": Fraction(1, 10**5)}
MAX_ATOMS = 12
# seconds per sub-MILP; beyond them the judge is unsure. GLPK answers these small MILPs in
# milliseconds unless its search runs off along a ray of open integer columns, which HiGHS's
# presolve often cuts short: GLPK gets the shorter limit
TIME_LIMIT = 2.0
GLPK_TIME_LIMIT = 0.5


@dataclass
class Outcome:
    status: str                  # OPTIMAL, INFEASIBLE, UNBOUNDED or UNSURE
    value: float | None = None
    note: str = ""


# ---- the model as the judge reads it ----

@dataclass
class Var:
    name: str
    integer: bool
    lo: Fraction | None
    hi: Fraction | None


@dataclass
class Form:
    """sum(coef * var) + const, exact."""
    terms: dict = field(default_factory=dict)
    const: Fraction = Fraction(0)

    def plus(self, other, sign=1):
        terms = dict(self.terms)
        for v, c in other.terms.items():
            terms[v] = terms.get(v, 0) + sign * c
        return Form({v: c for v, c in terms.items() if c}, self.const + sign * other.const)

    def times(self, k):
        return Form({v: k * c for v, c in self.terms.items() if k * c}, k * self.const)

    def value(self, point):
        return sum((c * point[v] for v, c in self.terms.items()), self.const)


@dataclass
class Atom:
    """left op right, kept as the difference left - right (where the back ends take a
    strict comparison's gap too)."""
    diff: Form
    op: str


@dataclass
class Model:
    variables: list
    objective: Form
    maximize: bool
    rows: list                   # Atoms that hold unconditionally, all non-strict
    logic: list                  # formula trees: ("atom", Atom) | ("not", f) | (op, f, g)


_TOKEN = re.compile(r"\s*(?:(\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|([A-Za-z_]\w*)|"
                    r"(\.\.\.|\.\.|=>|<=|>=|==|!=|&&|\|\||[<>!+\-*/();{}:=]))")
_KINDS = {"float": (False, None, None), "float+": (False, Fraction(0), None),
          "int": (True, None, None), "int+": (True, Fraction(0), None),
          "boolean": (True, Fraction(0), Fraction(1))}


class _Reader:
    """A reader of the small part of OPL the random edge models use: scalar `dvar`
    declarations with optional ranges, scalar `int`/`float` data (inline or `= ...` with
    a .dat file), a linear objective, and constraints that are linear comparisons joined by
    `!`, `&&`, `||` and `=>`."""

    def __init__(self, text, dat):
        self.tokens = self._tokens(text)
        self.at = 0
        self.data = {}
        self.variables = {}
        self.dat = {}
        for name, value in re.findall(r"(\w+)\s*=\s*([-+0-9.eE]+)\s*;", dat or ""):
            self.dat[name] = Fraction(value)

    @staticmethod
    def _tokens(text):
        out, pos = [], 0
        text = text.rstrip()
        while pos < len(text):
            m = _TOKEN.match(text, pos)
            if not m or m.end() == pos:
                raise ValueError(f"cannot read {text[pos:pos + 20]!r}")
            out.append(m.group(m.lastindex))
            pos = m.end()
        return out

    def peek(self, k=0):
        return self.tokens[self.at + k] if self.at + k < len(self.tokens) else None

    def take(self, want=None):
        tok = self.peek()
        if want is not None and tok != want:
            raise ValueError(f"expected {want!r}, read {tok!r}")
        self.at += 1
        return tok

    def model(self):
        objective = maximize = None
        constraints = []
        while self.peek() is not None:
            tok = self.take()
            if tok == "dvar":
                self.declaration()
            elif tok in ("int", "float"):
                name = self.take()
                self.take("=")
                if self.peek() == "...":
                    self.take()
                    self.data[name] = self.dat[name]
                else:
                    self.data[name] = self.linear().const
                self.take(";")
            elif tok in ("minimize", "maximize"):
                maximize = tok == "maximize"
                objective = self.linear()
                self.take(";")
            elif tok == "subject":
                self.take("to")
                self.take("{")
                while self.peek() != "}":
                    constraints.append(self.formula())
                    self.take(";")
                self.take("}")
            else:
                raise ValueError(f"unexpected {tok!r}")
        rows = [f[1] for f in constraints if f[0] == "atom" and f[1].op in ("<=", ">=", "==")]
        logic = [f for f in constraints if not (f[0] == "atom" and f[1].op in
                                                ("<=", ">=", "=="))]
        return Model(list(self.variables.values()), objective, maximize, rows, logic)

    def declaration(self):
        kind = self.take()
        if self.peek() == "+":
            kind += self.take()
        integer, lo, hi = _KINDS[kind]
        name = self.take()
        if self.peek() == "in":
            self.take()
            lo = self.linear().const
            self.take("..")
            hi = self.linear().const
        self.take(";")
        self.variables[name] = Var(name, integer, lo, hi)

    def formula(self):
        left = self.disjunction()
        if self.peek() == "=>":
            self.take()
            return ("imp", left, self.formula())
        return left

    def disjunction(self):
        f = self.conjunction()
        while self.peek() == "||":
            self.take()
            f = ("or", f, self.conjunction())
        return f

    def conjunction(self):
        f = self.unary()
        while self.peek() == "&&":
            self.take()
            f = ("and", f, self.unary())
        return f

    def unary(self):
        if self.peek() == "!":
            self.take()
            return ("not", self.unary())
        if self.peek() == "(":
            mark = self.at
            try:
                self.take()
                f = self.formula()
                self.take(")")
                return f
            except (ValueError, KeyError):
                self.at = mark          # a parenthesised linear side after all
        left = self.linear()
        op = self.take()
        if op not in ("<=", ">=", "==", "!=", "<", ">"):
            raise ValueError(f"expected a comparison, read {op!r}")
        return ("atom", Atom(left.plus(self.linear(), -1), op))

    def linear(self):
        sign = 1
        if self.peek() in ("-", "+"):
            sign = -1 if self.take() == "-" else 1
        form = self.product().times(sign)
        while self.peek() in ("+", "-"):
            sign = -1 if self.take() == "-" else 1
            form = form.plus(self.product(), sign)
        return form

    def product(self):
        form = self.factor()
        while self.peek() == "*":
            self.take()
            right = self.factor()
            if form.terms and right.terms:
                raise ValueError("a product of two variables")
            form = right.times(form.const) if not form.terms else form.times(right.const)
        return form

    def factor(self):
        tok = self.take()
        if tok == "(":
            form = self.linear()
            self.take(")")
            return form
        if tok == "-":
            return self.factor().times(-1)
        if tok in self.variables:
            return Form({tok: Fraction(1)})
        if tok in self.data:
            return Form({}, self.data[tok])
        if tok and tok[0].isdigit():
            return Form({}, Fraction(tok))
        raise KeyError(f"unknown name {tok!r}")


def read_model(text, dat=None):
    """The judge's Model of an OPL text in the random edge models' subset."""
    return _Reader(text, dat).model()


# ---- atoms to rows ----

def _integral_gap(diff, variables):
    """1 / (common denominator) when every variable of `diff` is integer, else None."""
    if not all(variables[v].integer for v in diff.terms):
        return None
    den = math.lcm(*(c.denominator for c in diff.terms.values()), diff.const.denominator)
    return Fraction(1, den)


def row_gap(diff, variables, gap):
    """The gap that a strict comparison on `diff` keeps: one over the common denominator
    where every variable is integer, else `gap` times the largest |coefficient|, and `gap`
    at least."""
    return _integral_gap(diff, variables) or \
        gap * max([Fraction(1)] + [abs(c) for c in diff.terms.values()])


def literal_rows(atom, truth, variables, gap):
    """The alternatives of one literal: a list of row lists; a row is (terms, sense, rhs,
    gap) meaning sum(terms) sense rhs, where the row keeps a strict comparison by its gap
    (`row_gap`; 0 for a non-strict one)."""
    op = atom.op if truth else _negated(atom.op)
    diff = atom.diff
    g = row_gap(diff, variables, gap)
    rhs = -diff.const
    terms = diff.terms
    if op == "!=":
        return [[(terms, "<=", rhs - g, g)], [(terms, ">=", rhs + g, g)]]
    row = {"<=": (terms, "<=", rhs, 0), ">=": (terms, ">=", rhs, 0),
           "==": (terms, "==", rhs, 0), "<": (terms, "<=", rhs - g, g),
           ">": (terms, ">=", rhs + g, g)}[op]
    return [[row]]


def _negated(op):
    return {"<=": ">", "<": ">=", ">=": "<", ">": "<=", "==": "!=", "!=": "=="}[op]


def _value(f, truth):
    """The formula's truth under a partial assignment ({atom key: bool}): True, False, or
    None while it depends on an atom not yet assigned."""
    kind = f[0]
    if kind == "atom":
        return truth.get(_atom_key(f[1]))
    if kind == "not":
        a = _value(f[1], truth)
        return None if a is None else not a
    a, b = _value(f[1], truth), _value(f[2], truth)
    if kind == "imp":
        a = None if a is None else not a
    if kind == "and":
        if a is False or b is False:
            return False
        return None if a is None or b is None else True
    if a is True or b is True:
        return True
    return None if a is None or b is None else False


def _atoms(f, out):
    if f[0] == "atom":
        out.setdefault(_atom_key(f[1]), f[1])
    else:
        for g in f[1:]:
            _atoms(g, out)


def _atom_key(atom):
    d = atom.diff
    return atom.op, tuple(sorted(d.terms.items())), d.const


def assignments(formulas):
    """The partial truth assignments ({atom key: bool}) under which every formula holds,
    found depth first: once all hold, the atoms left are free and stay unassigned, so
    `a || b` gives {a: True} and {a: False, b: True}. Together they cover every total
    assignment that satisfies the formulas."""
    def walk(truth):
        values = [_value(f, truth) for f in formulas]
        if False in values:
            return
        if None not in values:
            yield dict(truth)
            return
        pending = {}
        _atoms(formulas[values.index(None)], pending)
        key = next(k for k in pending if k not in truth)
        for t in (True, False):
            truth[key] = t
            yield from walk(truth)
            del truth[key]
    yield from walk({})


def sub_problems(model, gap):
    """Each sub-MILP of the model as a list of rows (the plain rows first)."""
    variables = {v.name: v for v in model.variables}
    atoms = {}
    for f in model.logic:
        _atoms(f, atoms)
    if len(atoms) > MAX_ATOMS:
        raise ValueError(f"{len(atoms)} atoms: too many to enumerate")
    plain = [row for a in model.rows for row in literal_rows(a, True, variables, gap)[0]]
    for truth in assignments(model.logic):
        choices = [literal_rows(atoms[k], t, variables, gap) for k, t in truth.items()]
        for picks in itertools.product(*choices):
            yield plain + [row for rows in picks for row in rows]


# ---- one MILP ----

class Milp:
    def __init__(self, model, rows):
        self.names = [v.name for v in model.variables]
        self.col = {n: j for j, n in enumerate(self.names)}
        self.variables = model.variables
        self.rows = rows
        self.objective = model.objective
        self.maximize = model.maximize

    def exact_value(self, point):
        return self.objective.value(point)

    def check(self, x):
        """None when `x` (floats) keeps every row in exact arithmetic, else what it breaks.

        Integer columns are rounded (they must lie within 1e-6 of their size of a whole
        number), so the rows are checked at an integer point. A row may miss by 1e-9 of its
        size (its side or its largest term), what a solver's point carries; a strict row
        must keep half its gap, unless the gap lies below 1e-12 of the row's size: doubles
        cannot hold it there (a solver's no more than the judge's), so such a row is read
        as its closure."""
        point = {}
        for v, xv in zip(self.variables, x):
            if v.integer:
                if abs(xv - round(xv)) > 1e-6 * max(1.0, abs(xv)):
                    return f"{v.name} = {xv} is not integral"
                point[v.name] = Fraction(round(xv))
            else:
                point[v.name] = Fraction(xv)
            if (v.lo is not None and point[v.name] < v.lo - _slack(v.lo)) or \
                    (v.hi is not None and point[v.name] > v.hi + _slack(v.hi)):
                return f"{v.name} = {xv} outside its bounds"
        for terms, sense, rhs, gap in self.rows:
            lhs = sum((c * point[v] for v, c in terms.items()), Fraction(0))
            size = max(abs(rhs), sum(abs(c * point[v]) for v, c in terms.items()), 1)
            slack = Fraction(1, 10**9) * size
            if gap:
                slack = slack + gap if gap < size / 10**12 else min(slack, gap / 2)
            if (sense == "<=" and lhs > rhs + slack) or (sense == ">=" and lhs < rhs - slack) \
                    or (sense == "==" and abs(lhs - rhs) > slack):
                return f"row {terms} {sense} {rhs} broken by {float(lhs)}"
        return None


def _slack(b):
    return Fraction(1, 10**9) * max(1, abs(b))


def _bounds(v):
    return (-math.inf if v.lo is None else float(v.lo), math.inf if v.hi is None else float(v.hi))


def glpk_solve(milp, objective=True):
    import swiglpk as glp

    glp.glp_term_out(glp.GLP_OFF)
    lp = glp.glp_create_prob()
    try:
        n = len(milp.names)
        glp.glp_set_obj_dir(lp, glp.GLP_MAX if milp.maximize else glp.GLP_MIN)
        glp.glp_add_cols(lp, n)
        for j, v in enumerate(milp.variables, start=1):
            lo, hi = _bounds(v)
            kind = (glp.GLP_FR if lo == -math.inf and hi == math.inf else
                    glp.GLP_LO if hi == math.inf else glp.GLP_UP if lo == -math.inf else
                    glp.GLP_FX if lo == hi else glp.GLP_DB)
            glp.glp_set_col_bnds(lp, j, kind, 0.0 if lo == -math.inf else lo,
                                 0.0 if hi == math.inf else hi)
            if v.integer:
                glp.glp_set_col_kind(lp, j, glp.GLP_IV)
            if objective:
                glp.glp_set_obj_coef(lp, j, float(milp.objective.terms.get(v.name, 0)))
        if milp.rows:
            glp.glp_add_rows(lp, len(milp.rows))
        for i, (terms, sense, rhs, _gap) in enumerate(milp.rows, start=1):
            items = [(milp.col[v] + 1, float(c)) for v, c in terms.items()]
            ind, val = glp.intArray(len(items) + 1), glp.doubleArray(len(items) + 1)
            for k, (j, c) in enumerate(items, start=1):
                ind[k], val[k] = j, c
            glp.glp_set_mat_row(lp, i, len(items), ind, val)
            kind = {"<=": glp.GLP_UP, ">=": glp.GLP_LO, "==": glp.GLP_FX}[sense]
            glp.glp_set_row_bnds(lp, i, kind, float(rhs), float(rhs))
        smcp = glp.glp_smcp()
        glp.glp_init_smcp(smcp)
        smcp.msg_lev = glp.GLP_MSG_OFF
        smcp.tol_bnd = 1e-9
        smcp.tm_lim = int(GLPK_TIME_LIMIT * 1000)
        if glp.glp_simplex(lp, smcp) != 0:
            return Outcome("UNSURE", note="GLPK's simplex stopped")
        status = glp.glp_get_status(lp)
        if status == glp.GLP_NOFEAS:
            return Outcome("INFEASIBLE")
        integer = any(v.integer for v in milp.variables)
        if status == glp.GLP_UNBND:
            if not integer:
                return Outcome("UNBOUNDED")
            # a rational MILP whose relaxation is unbounded is unbounded once feasible
            found = glpk_solve(milp, objective=False)
            return Outcome("UNBOUNDED") if found.status == "OPTIMAL" else found
        if status != glp.GLP_OPT:
            return Outcome("UNSURE", note=f"GLPK's simplex status {status}")
        if integer:
            iocp = glp.glp_iocp()
            glp.glp_init_iocp(iocp)
            iocp.msg_lev = glp.GLP_MSG_OFF
            iocp.tol_int = 1e-10
            iocp.tol_obj = 1e-10
            iocp.tm_lim = int(GLPK_TIME_LIMIT * 1000)
            if glp.glp_intopt(lp, iocp) != 0:
                return Outcome("UNSURE", note="GLPK's branch and bound stopped")
            status = glp.glp_mip_status(lp)
            if status == glp.GLP_NOFEAS:
                return Outcome("INFEASIBLE")
            if status != glp.GLP_OPT:
                return Outcome("UNSURE", note=f"GLPK's MIP status {status}")
            x = [glp.glp_mip_col_val(lp, j) for j in range(1, n + 1)]
        else:
            x = [glp.glp_get_col_prim(lp, j) for j in range(1, n + 1)]
    finally:
        glp.glp_delete_prob(lp)
    return _checked(milp, x, objective, "GLPK")


def highs_solve(milp, objective=True):
    from scipy.optimize import Bounds, LinearConstraint, milp as scipy_milp

    n = len(milp.names)
    c = np.array([float(milp.objective.terms.get(v, 0)) if objective else 0.0
                  for v in milp.names])
    if milp.maximize:
        c = -c
    constraints = []
    if milp.rows:
        a = np.zeros((len(milp.rows), n))
        lo, hi = [], []
        for i, (terms, sense, rhs, _gap) in enumerate(milp.rows):
            for v, coef in terms.items():
                a[i, milp.col[v]] = float(coef)
            lo.append(-np.inf if sense == "<=" else float(rhs))
            hi.append(np.inf if sense == ">=" else float(rhs))
        constraints.append(LinearConstraint(a, lo, hi))
    bounds = Bounds(*zip(*(_bounds(v) for v in milp.variables)))
    res = scipy_milp(c, constraints=constraints, bounds=bounds,
                     integrality=np.array([1 if v.integer else 0 for v in milp.variables]),
                     options={"time_limit": TIME_LIMIT, "mip_rel_gap": 0.0})
    if res.status == 2:
        return Outcome("INFEASIBLE")
    if res.status == 3 or (res.status == 4 and "unbounded" in str(res.message).lower()):
        if not objective:
            return Outcome("UNSURE", note="HiGHS: unbounded without an objective")
        found = highs_solve(milp, objective=False)
        return Outcome("UNBOUNDED") if found.status == "OPTIMAL" else found
    if res.status != 0:
        return Outcome("UNSURE", note=f"HiGHS: {res.message}")
    return _checked(milp, list(res.x), objective, "HiGHS")


def _checked(milp, x, objective, solver):
    """OPTIMAL with the exact objective of the solver's point, once the point keeps every
    row exactly (`Milp.check`); else UNSURE."""
    broken = milp.check(x)
    if broken:
        return Outcome("UNSURE", note=f"{solver}'s point: {broken}")
    point = {v.name: (Fraction(round(xv)) if v.integer else Fraction(xv))
             for v, xv in zip(milp.variables, x)}
    return Outcome("OPTIMAL", float(milp.exact_value(point)) if objective else 0.0)


def exact_solve(milp):
    """One sub-MILP in exact arithmetic: its answer is the model's own, or UNSURE where the
    branch and bound ran past its limit."""
    columns = [exact_lp.Column(v.name, v.integer, v.lo, v.hi) for v in milp.variables]
    rows = [(terms, sense, rhs) for terms, sense, rhs, _gap in milp.rows]
    got = exact_lp.solve_milp(columns, rows, milp.objective.terms, milp.maximize)
    value = None if got.value is None else float(got.value + milp.objective.const)
    return Outcome(got.status, value, got.note)


def solve_sub(milp, cross_check=True, exact=False):
    """One sub-MILP by GLPK, and with `cross_check` by HiGHS too. Every OPTIMAL is a point
    checked exactly, so it proves that value reachable: of two the better stands, and it
    outweighs the other solver's INFEASIBLE. The judge is unsure only where the two differ
    on a claim no point proves (unbounded against optimal or infeasible). `exact` solves it
    in Fractions instead (`exact_solve`)."""
    if exact:
        return exact_solve(milp)
    first = glpk_solve(milp)
    if not cross_check and first.status != "UNSURE":
        return first
    second = highs_solve(milp)
    if first.status == "UNSURE":
        return second
    if second.status == "UNSURE" or first.status == second.status == "INFEASIBLE" or \
            first.status == second.status == "UNBOUNDED":
        return first
    if first.status == second.status == "OPTIMAL":
        return first if not _better(second.value, first.value, milp.maximize) else second
    if "UNBOUNDED" in (first.status, second.status):
        return Outcome("UNSURE", note=f"GLPK {first.status} against HiGHS {second.status}")
    return first if first.status == "OPTIMAL" else second


def _better(a, b, maximize):
    return a > b if maximize else a < b


def optimum(model, gap, cross_check=True, cache=None, exact=False):
    """The model's Outcome when every strict comparison over continuous values keeps `gap`.
    `cache` keeps the sub-MILPs' outcomes by their rows: where all atoms are integral, the
    gaps give the same sub-MILPs."""
    best, unsure = None, None
    cache = {} if cache is None else cache
    try:
        subs = list(sub_problems(model, gap))
    except ValueError as exc:
        return Outcome("UNSURE", note=str(exc))
    for rows in subs:
        key = tuple((tuple(sorted(t.items())), sense, rhs, g) for t, sense, rhs, g in rows)
        if key not in cache:
            cache[key] = solve_sub(Milp(model, rows), cross_check, exact)
        out = cache[key]
        if out.status == "UNBOUNDED":
            return out
        if out.status == "UNSURE":
            unsure = unsure or out
        elif out.status == "OPTIMAL" and (best is None or
                                          _better(out.value, best, model.maximize)):
            best = out.value
    if unsure:
        return unsure
    return Outcome("INFEASIBLE") if best is None else Outcome("OPTIMAL", best)


# ---- the verdict ----

@dataclass
class Window:
    """What a back end may answer: `near` is the optimum under half its gap (the best any
    answer can be), `far` the optimum under twice its gap (the worst a right one can be)."""
    near: Outcome
    far: Outcome
    maximize: bool
    tolerance: float

    @property
    def sure(self):
        return "UNSURE" not in (self.near.status, self.far.status)

    def describe(self):
        def one(o):
            return o.status if o.value is None else f"{o.status} {o.value!r}"
        near, far = one(self.near), one(self.far)
        return near if near == far else f"{near} (half gap) .. {far} (twice the gap)"


def spans_doubles(model):
    """Whether a number of the model (a weight, a side, a bound) lies at 1e10 or beyond, or
    is nonzero below 1e-7: where GLPK's and HiGHS's tolerances may decide a sub-MILP."""
    numbers, atoms = list(model.objective.terms.values()), {}
    for f in model.logic:
        _atoms(f, atoms)
    for atom in model.rows + list(atoms.values()):
        numbers += list(atom.diff.terms.values()) + [atom.diff.const]
    numbers += [b for v in model.variables for b in (v.lo, v.hi) if b is not None]
    return any(abs(x) >= 10**10 or 0 < abs(x) < Fraction(1, 10**7) for x in numbers)


def window(model, solver, cross_check=True, gap=None, exact=None):
    """The Window of a back end (`solver`), whose gap is GAPS[solver] unless `gap` is given
    (the bench that sizes it compiles at others). `exact` solves every sub-MILP in Fractions;
    by default, where the model's numbers call for it (`spans_doubles`)."""
    gap, cache = GAPS[solver] if gap is None else Fraction(str(gap)), {}
    exact = spans_doubles(model) if exact is None else exact
    near = optimum(model, gap / 2, cross_check, cache, exact)
    far = optimum(model, gap * 2, cross_check, cache, exact)
    # the solvers' own tolerances move an objective by about 1e-6 of its terms' size
    weights = sum(abs(float(c)) for c in model.objective.terms.values())
    size = max(abs(o.value) for o in (near, far) if o.value is not None) \
        if near.value is not None or far.value is not None else 0.0
    return Window(near, far, model.maximize, 1e-6 * (1.0 + size + weights))


def verdict(result, win):
    """("right" | "not proven" | "wrong", why) of a script's result against the window."""
    status = result.get("status")
    near, far = win.near, win.far
    if status == "ERROR":
        message = str(result.get("message") or "").strip()
        if not message:
            return "wrong", "ERROR without a message"
        if "unbounded or infeasible" in message.lower() and "OPTIMAL" == near.status == \
                far.status:
            return "wrong", f"answered {message!r}, true answer {win.describe()}"
        if re.fullmatch(r"\([^()]*\)", message):
            # the solver's status alone: the user learns neither why nor what to change
            return "no hint", message
        return "not proven", message
    if status == "INFEASIBLE":
        ok = far.status == "INFEASIBLE"
    elif status == "UNBOUNDED":
        ok = near.status == "UNBOUNDED"
    elif status == "OPTIMAL":
        v = result.get("objective_value")
        ok = isinstance(v, (int, float)) and math.isfinite(v) and _inside(v, win)
    else:
        ok = False
    if ok:
        return "right", ""
    got = status if status != "OPTIMAL" else f"OPTIMAL {result.get('objective_value')!r}"
    return "wrong", f"answered {got}, true answer {win.describe()}"


def _inside(v, win):
    """Whether v lies between the best (near) and the worst (far) right answer."""
    near, far, tol = win.near, win.far, win.tolerance
    sign = 1 if win.maximize else -1          # compare as a maximisation
    if near.status == "INFEASIBLE":
        return False
    if near.status == "OPTIMAL" and sign * v > sign * near.value + tol:
        return False
    if far.status == "OPTIMAL" and sign * v < sign * far.value - tol:
        return False
    if far.status == "UNBOUNDED":
        return False
    return True
