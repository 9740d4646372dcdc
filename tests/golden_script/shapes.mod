// The shapes of comparison constraints: a bound on a counting sum, a disequality with its
// flag and big-M, a boolean tied to a comparison, a variable equal to "at least k of them",
// a comparison equated with true.
dvar int x in 0..10;
dvar int y in 0..10;
dvar int z[1..4] in 0..3;
dvar boolean b;
dvar int v in 0..1;
maximize x + y + z[1] + z[2] + z[3] + z[4] - 20 * b + v;
subject to {
  sum(i in 1..4) (z[i] >= 2) > 2;
  x != y;
  b == (x >= 3);
  v == (sum(i in 1..4) (z[i] >= 1) >= 2);
  (x >= 3) == true;
}
