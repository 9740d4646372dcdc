"""A minimal modelling layer written in Python, for comparison with the compiler.

It is what such layers do at their core, without their extras: variables are objects,
`coef * var` and `+` build linear expressions (a dict of coefficients plus a constant)
through operator overloading, `quicksum` adds many terms in place, and a comparison makes
a constraint row. `to_matrices` then numbers the columns and builds the sparse matrices.
No names are resolved from text, no data is checked, no script is written, so this is
still a lower bound on what a real Python modelling layer spends.
"""

from scipy.sparse import csr_matrix


class Var:
    __slots__ = ("index",)

    def __init__(self, index):
        self.index = index

    def __mul__(self, k):
        return LinExpr({self.index: float(k)})

    __rmul__ = __mul__

    def __add__(self, other):
        return LinExpr({self.index: 1.0}) + other

    def __le__(self, other):
        return LinExpr({self.index: 1.0}) <= other

    def __sub__(self, other):
        return LinExpr({self.index: 1.0}) - other


class LinExpr:
    __slots__ = ("coefs", "const")

    def __init__(self, coefs=None, const=0.0):
        self.coefs = coefs if coefs is not None else {}
        self.const = const

    def _add(self, other, sign):
        out = LinExpr(dict(self.coefs), self.const)
        out._iadd(other, sign)
        return out

    def _iadd(self, other, sign=1.0):
        if isinstance(other, Var):
            self.coefs[other.index] = self.coefs.get(other.index, 0.0) + sign
        elif isinstance(other, LinExpr):
            for k, v in other.coefs.items():
                self.coefs[k] = self.coefs.get(k, 0.0) + sign * v
            self.const += sign * other.const
        else:
            self.const += sign * float(other)
        return self

    def __add__(self, other):
        return self._add(other, 1.0)

    def __sub__(self, other):
        return self._add(other, -1.0)

    def __mul__(self, k):
        return LinExpr({i: v * k for i, v in self.coefs.items()}, self.const * k)

    def __le__(self, rhs):
        return ("<=", self - rhs)

    def __ge__(self, rhs):
        return (">=", self - rhs)

    def __eq__(self, rhs):
        return ("==", self - rhs)


def quicksum(terms):
    total = LinExpr()
    for t in terms:
        total._iadd(t)
    return total


class Model:
    def __init__(self):
        self.n = 0
        self.rows = []
        self.objective = LinExpr()

    def var(self):
        v = Var(self.n)
        self.n += 1
        return v

    def add(self, row):
        self.rows.append(row)

    def to_matrices(self):
        ub, eq = ([], [], [], []), ([], [], [], [])
        for sense, expr in self.rows:
            block, sign = (eq, 1.0) if sense == "==" else (ub, -1.0 if sense == ">=" else 1.0)
            r = len(block[3])
            for k, v in sorted(expr.coefs.items()):
                if abs(v) > 1e-12:
                    block[0].append(r)
                    block[1].append(k)
                    block[2].append(sign * v)
            block[3].append(-sign * expr.const)
        c = [0.0] * self.n
        for k, v in self.objective.coefs.items():
            c[k] = v
        mats = [csr_matrix((b[2], (b[0], b[1])), shape=(len(b[3]), self.n)) for b in (eq, ub)]
        return c, mats[0], eq[3], mats[1], ub[3]


def transport(inst):
    ns, nd, cost = inst["ns"], inst["nd"], inst["cost"]
    m = Model()
    x = {(s, t): m.var() for s in range(ns) for t in range(nd)}
    m.objective = quicksum(cost[s][t] * x[s, t] for s in range(ns) for t in range(nd))
    for s in range(ns):
        m.add(quicksum(x[s, t] for t in range(nd)) <= inst["supply"][s])
    for t in range(nd):
        m.add(quicksum(x[s, t] for s in range(ns)) >= inst["demand"][t])
    _, a_eq, _, a_ub, _ = m.to_matrices()
    return a_eq.nnz + a_ub.nnz


def pmedian(inst):
    n, p, d = inst["n"], inst["p"], inst["d"]
    m = Model()
    y = [m.var() for _ in range(n)]
    x = {(i, j): m.var() for i in range(n) for j in range(n)}
    m.objective = quicksum(d[i][j] * x[i, j] for i in range(n) for j in range(n))
    for i in range(n):
        m.add(quicksum(x[i, j] for j in range(n)) == 1)
    for i in range(n):
        for j in range(n):
            m.add(x[i, j] - y[j] <= 0)
    m.add(quicksum(y) == p)
    _, a_eq, _, a_ub, _ = m.to_matrices()
    return a_eq.nnz + a_ub.nnz


def mincost(inst):
    """The numbers of instances.mincost_numbers; the arcs grouped by node once."""
    arcs = inst["arcs"]
    m = Model()
    f = [m.var() for _ in arcs]
    leaving, entering = {}, {}
    for k, (i, j, _, _) in enumerate(arcs):
        leaving.setdefault(i, []).append(k)
        entering.setdefault(j, []).append(k)
    m.objective = quicksum(cost * f[k] for k, (_, _, cost, _) in enumerate(arcs))
    for name, supply in inst["nodes"]:
        m.add(quicksum(f[k] for k in leaving.get(name, ()))
              - quicksum(f[k] for k in entering.get(name, ())) == supply)
    # The capacities are bounds of the columns, which this layer does not hold: no rows.
    _, a_eq, _, a_ub, _ = m.to_matrices()
    return a_eq.nnz + a_ub.nnz


def setcover(inst):
    """The numbers of instances.setcover_numbers; the entries grouped by row once."""
    m = Model()
    x = {j: m.var() for j in inst["cols"]}
    covering = {}
    for j, i in inst["entries"]:
        covering.setdefault(i, []).append(j)
    m.objective = quicksum(cost * x[j] for j, cost in zip(inst["cols"], inst["c"]))
    for i in inst["rows"]:
        m.add(quicksum(x[j] for j in covering.get(i, ())) >= 1)
    _, a_eq, _, a_ub, _ = m.to_matrices()
    return a_eq.nnz + a_ub.nnz
