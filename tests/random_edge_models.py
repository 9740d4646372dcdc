"""Random small models at the two edges where wrong answers once came back with exit 0,
each written as OPL text that `logic_judge` reads back and solves without any part of
pemrix:

- "open": scalar variables of every kind without a range (`float`, `float+`, `int`,
  `int+`, beside `boolean`), under strict comparisons, disequalities and negations, inside
  disjunctions, conjunctions and implications, beside plain rows;
- "big": domains and constants from 1e6 to 1e9 (`0..1000000`, `0..1e9`, right-hand sides
  like 1980052, some of them read from a .dat file), objective weights like 0.001 and 1000,
  inside the same logical shapes;
- "strict": a strict condition over a continuous variable whose coefficient runs from 0.001
  to 1000 (`!(q*x <= 0)`, `!(q*x - y <= 0)`, `!(y - q*x >= 2)`, a strict antecedent with a
  false consequent, `q*x != 0`, a strict consequent, and an equation `q*n - y == k` inside a
  disjunction), beside rows that make a whole unit of the objective hang on its gap: where a
  coefficient shrinks the gap below the solver's tolerance, or widens an equation's
  tolerance, the answer is a unit too good (`strict_text`);
- "doubles": numbers that span the doubles: domains and sides from 1e11 to 1e16 (where the
  spacing of doubles passes 1e-5, the strict gaps, and the big-M values built on them pass
  what a feasibility tolerance of 1e-6 decides), open columns beside them, and objective
  weights from 1e-12 to 1e-9 (below the solvers' dual tolerance times a column's range),
  inside the same logical shapes. Every number is a double exactly, so the model the
  compiler reads is the one the judge reads.

A model is OPL text (and a .dat text where it reads data): the judge reads the same text
back, so it works on exactly what the compiler reads.
"""

import random
from dataclasses import dataclass
from fractions import Fraction

FAMILIES = ("open", "big", "strict", "doubles")


@dataclass
class Var:
    name: str
    kind: str                    # float, float+, int, int+, boolean
    lo: Fraction | None = None
    hi: Fraction | None = None
    domain: str = ""             # the range text of the declaration, if any

    def declaration(self):
        return f"dvar {self.kind} {self.name}{' in ' + self.domain if self.domain else ''};"


@dataclass
class EdgeModel:
    family: str
    seed: int
    text: str
    dat: str | None

    @property
    def name(self):
        return f"{self.family}-{self.seed}"


# ---- text ----

def _coef_text(c):
    return str(c.numerator) if c.denominator == 1 else _decimal(c)


def _decimal(c):
    """The shortest decimal text of a Fraction with a power-of-ten denominator."""
    s = f"{float(c):.12f}".rstrip("0").rstrip(".")
    assert Fraction(s) == c, c
    return s


def linear_text(pieces, const_text=None):
    """`pieces` [(Fraction coef, name)] written as `-v0 - 2*v2 + 0.5*v1`; `const_text` is the
    constant's own text (a number or a data name) with its sign, or None."""
    out = []
    for c, name in pieces:
        mag = abs(c)
        body = name if mag == 1 else f"{_coef_text(mag)}*{name}"
        if not out:
            out.append(("-" if c < 0 else "") + body)
        else:
            out.append((" - " if c < 0 else " + ") + body)
    if const_text is not None:
        if not out:
            out.append(const_text)
        elif const_text.startswith("-"):
            out.append(" - " + const_text[1:])
        else:
            out.append(" + " + const_text)
    return "".join(out) if out else "0"


def formula_text(f, top=False):
    kind = f[0]
    if kind == "atom":
        return f[1] if top else f"({f[1]})"
    if kind == "not":
        return f"!{formula_text(f[1])}" if f[1][0] == "atom" else f"!({formula_text(f[1], True)})"
    op = {"and": "&&", "or": "||", "imp": "=>"}[kind]
    text = f"{formula_text(f[1])} {op} {formula_text(f[2])}"
    return text if top else f"({text})"


# ---- the draw ----

class _Draw:
    def __init__(self, family, seed):
        self.family = family
        self.seed = seed
        self.rng = random.Random(f"{family}:{seed}")
        self.variables = []
        self.data = []           # (name, value text) read from the .dat file

    # -- variables --

    def open_variables(self):
        rng = self.rng
        kinds = ["float", "float+", "int", "int+", "float", "int", "boolean"]
        n = rng.randint(2, 4)
        chosen = [rng.choice(kinds[:4])] + [rng.choice(kinds) for _ in range(n - 1)]
        for i, kind in enumerate(chosen):
            lo = Fraction(0) if kind in ("float+", "int+", "boolean") else None
            hi = Fraction(1) if kind == "boolean" else None
            self.variables.append(Var(f"v{i}", kind, lo, hi))

    def big_variables(self):
        rng = self.rng
        options = [("float", "0..1000000"), ("float", "0..1e9"), ("int", "0..2000000"),
                   ("int", "0..1000000"), ("float", "0..1000000"), ("boolean", ""),
                   ("float+", ""), ("int", "-1000000..1000000"), ("float", "0..2e6")]
        n = rng.randint(2, 4)
        for i in range(n):
            kind, domain = rng.choice(options)
            if i == 0 and kind == "boolean":
                kind, domain = "float", "0..1e9"
            if domain:
                lo, hi = (Fraction(s) for s in domain.split(".."))
            else:
                lo, hi = Fraction(0), (Fraction(1) if kind == "boolean" else None)
            self.variables.append(Var(f"v{i}", kind, lo, hi, domain))

    def doubles_variables(self):
        rng = self.rng
        options = [("float", "0..1e12"), ("float", "0..1e14"), ("float", "0..1e16"),
                   ("float", "-1e13..1e13"), ("int", "0..100000000000"), ("float+", ""),
                   ("float", ""), ("boolean", ""), ("int", "0..1000000"), ("float", "0..1e15")]
        n = rng.randint(2, 4)
        for i in range(n):
            kind, domain = rng.choice(options)
            if i == 0 and kind in ("boolean", "int"):
                kind, domain = "float", "0..1e14"
            if domain:
                lo, hi = (Fraction(s) for s in domain.split(".."))
            else:
                lo = Fraction(0) if kind in ("float+", "boolean") else None
                hi = Fraction(1) if kind == "boolean" else None
            self.variables.append(Var(f"v{i}", kind, lo, hi, domain))

    def scale(self, v):
        """The size of a variable's values, for constants that cut its domain."""
        if v.hi is not None and v.lo is not None:
            return max(abs(v.lo), abs(v.hi))
        return {"big": Fraction(1000000), "doubles": Fraction(10**12)}.get(self.family,
                                                                           Fraction(4))

    # -- linear forms --

    def coefficient(self, integral=False):
        rng = self.rng
        if self.family == "big":
            pool = ["1", "1", "2", "-1", "-2", "3", "0.5", "-1", "0.001", "1000"]
        elif self.family == "doubles":
            pool = ["1", "1", "-1", "2", "-2", "3", "0.5", "-1", "0.001"]
        else:
            pool = ["1", "-1", "2", "-2", "3", "-3", "1", "0.5"]
        if integral:
            pool = [c for c in pool if "." not in c]
        return Fraction(rng.choice(pool))

    def constant(self, pieces, integral=False):
        """A constant in reach of the form's values (cuts near the middle of its range)."""
        rng = self.rng
        if self.family == "open":
            c = Fraction(rng.randint(-5, 12))
            if rng.random() < 0.15 and not integral:
                c += Fraction(1, 2)
            return c
        spread = sum(abs(c) * self.scale(self.var(n)) for c, n in pieces) or Fraction(10)
        if self.family == "doubles":
            spread = min(spread, Fraction(10**16))
        if self.family == "doubles" and rng.random() < 0.3:
            # the side of a term's domain itself, where a strict gap meets it
            c0, name = rng.choice(pieces)
            c = abs(c0) * self.scale(self.var(name))
        else:
            c = Fraction(rng.randint(0, int(spread)))
        if rng.random() < 0.3:
            c = -c
        if self.family == "doubles":
            # a whole double exactly where it is large (a small one stays its decimal)
            c = Fraction(float(round(c))) if abs(c) >= 1 or integral else c
        return c

    def var(self, name):
        return next(v for v in self.variables if v.name == name)

    def const_text(self, c):
        """A constant's text: the number, or in the big family sometimes a name the .dat
        file gives a value."""
        if self.family in ("big", "doubles") and c.denominator == 1 and abs(c) >= 1000 and \
                self.rng.random() < 0.3:
            name = f"K{len(self.data) + 1}"
            self.data.append((name, str(c.numerator)))
            return name
        return _coef_text(c) if c >= 0 else "-" + _coef_text(-c)

    def atom(self, ops):
        """A comparison with an operator from `ops`. The language states `<` and `>` over
        integer sides only: a strict comparison takes integer variables, weights and
        constant, or where the model has no integer variable becomes the negation of the
        opposite non-strict one, which holds its gap over continuous values."""
        rng = self.rng
        op = rng.choice(ops)
        names = None
        if op in ("<", ">"):
            names = [v.name for v in self.variables if v.kind in ("int", "int+", "boolean")]
            if not names or rng.random() < 0.2:
                return ("not", self.comparison({"<": ">=", ">": "<="}[op]))
        return self.comparison(op, names)

    def comparison(self, op, names=None):
        rng = self.rng
        integral = names is not None
        k = rng.randint(1, min(3, len(names or self.variables)))
        pieces = [(self.coefficient(integral), n)
                  for n in rng.sample(names or [v.name for v in self.variables], k)]
        const = self.constant(pieces, integral)
        if rng.random() < 0.25 and k >= 2:
            # a term moved to the right side
            moved = pieces.pop()
            right_pieces = [(-moved[0], moved[1])]
        else:
            right_pieces = []
        ctext = self.const_text(const)
        right_text = linear_text(right_pieces, ctext if const or not right_pieces else None)
        return ("atom", f"{linear_text(pieces)} {op} {right_text}")

    def formula(self, depth):
        rng = self.rng
        if depth == 0 or rng.random() < 0.3:
            return self.atom(["<", ">", "!=", "<=", ">=", "==", "<", "!="])
        kind = rng.choice(["and", "or", "or", "not", "imp"])
        if kind == "not":
            return ("not", self.formula(depth - 1))
        return (kind, self.formula(depth - 1), self.formula(depth - 1))

    def logical(self):
        rng = self.rng
        shape = rng.choice(["atom", "not", "or", "or", "imp", "imp", "and", "tree"])
        if shape == "atom":
            return self.atom(["<", ">", "!="])
        if shape == "not":
            return ("not", self.atom(["<=", ">=", "==", "<", "!="]))
        if shape == "tree":
            return self.formula(2)
        return (shape, self.formula(1), self.formula(1))

    def objective(self):
        rng = self.rng
        pool = {"big": ["0.001", "-0.001", "0.002", "1000", "-1000", "1", "-1", "0.0001", "0"],
                "doubles": ["0.000000000001", "-0.000000000001", "0.00000000001",
                            "-0.0000000001", "0.000000001", "-0.000000001", "1", "-1", "0",
                            "0.001"]}.get(self.family, ["1", "-1", "2", "-2", "3", "-4", "0"])
        return [(Fraction(rng.choice(pool)), v.name) for v in self.variables]


# ---- the strict family ----

# The forms of the strict family, each beside the rows that hang a unit on its gap.
STRICT_FORMS = ("not-le", "not-difference", "not-ge", "antecedent", "disequality",
                "consequent", "equation")
# The coefficients of the family, then wider ones.
STRICT_COEFFICIENTS = ("1", "2", "3", "4", "8", "10", "0.001", "0.01", "0.1", "0.25", "0.5",
                       "20", "100", "1000")


def _times(q, name):
    return name if q == 1 else f"{_coef_text(q)}*{name}"


def _number(c):
    return _coef_text(c) if c >= 0 else "-" + _coef_text(-c)


def strict_text(form, q, shift=0, weight=1, flip=False, span=10):
    """The model of one strict form with coefficient `q` (a Fraction or its text): the strict
    condition sits `shift` units from 0 and the unit that hangs on it weighs `weight` in its
    row; `flip` writes the condition's comparison with both sides negated (`-q*x >= -k` for
    `q*x <= k`), and x ranges over 0..span where it has a range (its big-M values grow with
    it). The truth of each form keeps that unit out, which a lost gap lets in."""
    q, t, h = Fraction(q), Fraction(shift), Fraction(weight)
    x_in = f"dvar float x in 0..{span};\n"

    def le(left, right):
        # left <= right, as written or flipped; `left` is a list of (coefficient, name)
        if flip:
            return f"{linear_text([(-c, n) for c, n in left])} >= {_number(-right)}"
        return f"{linear_text(left)} <= {_number(right)}"

    qx = [(q, "x")]
    row = f"x + {_times(h, 'c')} <= {_number(t + h)}"
    if form == "not-le":
        # x > t leaves h*c < h: c = 0
        return (x_in + "dvar boolean c;\nmaximize c;\nsubject to {\n"
                f"  {row};\n  !({le(qx, q * t)});\n}}\n")
    if form == "not-difference":
        # y < q*x - t <= 3 - t: y = 2 - t, not 3 - t
        return ("dvar float+ x;\ndvar int y in 0..5;\nmaximize y;\nsubject to {\n"
                f"  {linear_text(qx)} <= 3;\n  !({le(qx + [(Fraction(-1), 'y')], t)});\n}}\n")
    if form == "not-ge":
        # y >= 2 and y - q*x < 2 + q*t leave x > t: c = 1 at best, not 2 (a supremum of 1 - t)
        cond = f"{linear_text([(Fraction(1), 'y'), (-q, 'x')])} >= {_number(2 + q * t)}"
        if flip:
            cond = f"{linear_text([(Fraction(-1), 'y'), (q, 'x')])} <= {_number(-2 - q * t)}"
        return ("dvar float+ x;\ndvar float y;\ndvar int c in 0..2;\nmaximize c - x;\n"
                f"subject to {{\n  x + {_times(3 * h, 'c')} <= {_number(6 * h + t)};\n"
                f"  y >= 2;\n  !({cond});\n}}\n")
    if form == "antecedent":
        # b == 0 makes q*x <= q*t false: x > t leaves c = 0 (a supremum of -t)
        return (x_in + "dvar boolean b;\ndvar boolean c;\nmaximize c - x;\n"
                f"subject to {{\n  x + {_times(3 * h, 'c')} <= {_number(3 * h + t)};\n"
                f"  b == 0;\n  ({le(qx, q * t)}) => (b == 1);\n}}\n")
    if form == "disequality":
        # x >= t and q*x != q*t leave x > t: c = 0
        return (x_in + "dvar boolean c;\nmaximize c;\nsubject to {\n"
                f"  {row};\n  x >= {_number(t)};\n  {linear_text(qx)} != {_number(q * t)};\n}}\n")
    if form == "consequent":
        # c = 1 asks for x > t, which the row leaves no room for: c = 0
        return (x_in + "dvar boolean c;\nmaximize c;\nsubject to {\n"
                f"  {row};\n  (c == 1) => !({le(qx, q * t)});\n}}\n")
    if form == "equation":
        # the equality must hold (n <= 6 + t), and holds exactly at n = 5 + t: y = 0; its
        # tolerance, wider than the written row's, would let y drift at a price of 100 each
        cond = f"{linear_text([(q, 'n'), (Fraction(-1), 'y')])} == {_number(q * (5 + t))}"
        if flip:
            cond = f"{linear_text([(-q, 'n'), (Fraction(1), 'y')])} == {_number(-q * (5 + t))}"
        return (f"dvar int n in {_number(5 + t)}..{_number(6 + t)};\ndvar float y in -100..100;\n"
                f"maximize -100*y;\nsubject to {{\n  ({cond}) || (n >= {_number(7 + t)});\n}}\n")
    raise ValueError(f"no strict form {form!r}")


def strict_model(seed):
    rng = random.Random(f"strict:{seed}")
    form = rng.choice(STRICT_FORMS)
    q = rng.choice(STRICT_COEFFICIENTS)
    text = strict_text(form, q, shift=rng.choice([0, 0, 1, 2]), weight=rng.choice([1, 1, 2, 3]),
                       flip=rng.random() < 0.3, span=rng.choice([10, 10, 1000, 100000]))
    return EdgeModel("strict", seed, text, None)


def edge_model(family, seed):
    if family == "strict":
        return strict_model(seed)
    d = _Draw(family, seed)
    rng = d.rng
    {"open": d.open_variables, "big": d.big_variables,
     "doubles": d.doubles_variables}[family]()
    objective = d.objective()
    maximize = rng.random() < 0.5
    rows = [d.atom(["<=", ">=", "<=", ">=", "=="]) for _ in range(rng.randint(0, 3))]
    logic = [d.logical() for _ in range(rng.randint(1, 3))]
    constraints = [a[1] for a in rows] + [formula_text(f, True) for f in logic]
    rng.shuffle(constraints)
    decl = [v.declaration() for v in d.variables]
    # the doubles family's constants pass what an OPL int holds
    decl += [f"{'float' if family == 'doubles' else 'int'} {name} = ...;" for name, _ in d.data]
    obj_text = linear_text(objective)
    text = ("\n".join(decl) + f"\n{'maximize' if maximize else 'minimize'} {obj_text};\n"
            "subject to {\n" + "".join(f"  {c};\n" for c in constraints) + "}\n")
    dat = "".join(f"{name} = {value};\n" for name, value in d.data) or None
    return EdgeModel(family, seed, text, dat)
