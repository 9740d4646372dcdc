// Comparisons as numbers, counting sums and implications.
range I = 1..3;
int cap[I] = [2, 3, 1];
dvar int x[I] in 0..3;
dvar boolean b[I];
maximize sum(i in I) (x[i] + 2 * (x[i] >= 2)) - sum(i in I) b[i];
subject to {
  forall(i in I) b[i] == (x[i] >= cap[i]);
  sum(i in I) (x[i] == 3) <= 1;
  forall(j in 1..2) sum(i in I : i != j) (x[i] >= j) >= 1;
  x[1] == 3 => x[2] <= 1;
  b[3] == 1 => x[3] <= 2;
  (x[1] >= 1 && b[2]) => x[3] == 0;
}
