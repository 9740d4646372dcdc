"""The point check that both back ends' scripts make of a MIP point.

`rows_miss` and `bounds_miss` judge a point against a sparse matrix's rows and against its
bounds within the point tolerance (a relative 1e-9 of each row's size, 1e-9 at least). A row's
miss is first taken in double arithmetic, where a point that meets the row within the
tolerance is done with at once: a model whose point meets every row pays one product of its
matrix. A row that misses by more gets its own tolerance from its size (its continuous terms,
and its side once the integer columns take their values), and where the rounding of its sum
(TOL['sum_noise'] of its terms' size) could decide between
meeting and missing it, the row is summed again in exact fractions: the point's values as they are, the row's
coefficients and side as the numbers of the model they stand for (exact.model_number), so
that 0.001*v == 63825953 holds at v = 63825953000 as the model has it.

The build inlines the definitions below (each with the comment lines directly above it, and
the imports above those as definitions of their own) into the scripts that read them,
verbatim: what else they need comes from the script.
"""

from pemrix._proof.contract import TOL
from pemrix._proof.exact import model_number


import numpy as np
from fractions import Fraction
# Whether a row of A x (sense) b misses by more than its tolerance, x with its integer
# columns (whole) rounded: sense 1 for <=, -1 for >=, 0 for ==, one for every row or
# one per row.
def rows_miss(A, b, sense, x, whole):
    b = np.asarray(b, dtype=float)
    d = A @ x - b
    sense = np.broadcast_to(np.asarray(sense, dtype=float), d.shape)
    r = np.where(sense == 0, np.abs(d), sense * d)
    far = np.flatnonzero(r > TOL['point'])
    if not far.size:
        return False
    B, b, r, sense = A[far], b[far], r[far], sense[far]
    tol = TOL['point'] * np.maximum(1.0, (abs(B) @ np.abs(np.where(whole, 0.0, x)) + np.abs(b - B @ np.where(whole, x, 0.0))) * (1.0 / TOL['point_size']))
    noise = TOL['sum_noise'] * (abs(B) @ np.abs(x) + np.abs(b))
    if np.any(r > tol + noise):
        return True
    for i in np.flatnonzero(r > tol - noise):
        row = B.getrow(i)
        miss = sum(model_number(a) * Fraction(x[j]) for j, a in zip(row.indices, row.data)) - model_number(b[i])
        if (abs(miss) if sense[i] == 0 else miss if sense[i] > 0 else -miss) > tol[i]:
            return True
    return False


# Whether a value of x lies outside lo..hi by more than its tolerance (nan: no side).
def bounds_miss(x, lo, hi):
    return bool(np.any((lo - x > TOL['point'] * np.fmax(1.0, np.abs(lo) * (1.0 / TOL['point_size']))) | (x - hi > TOL['point'] * np.fmax(1.0, np.abs(hi) * (1.0 / TOL['point_size'])))))
