// Data over 0..n read from its declared start, a filter over data and loop variables, a
// conditional inside arithmetic, a tuple field.
int n = 3;
range R = 0..n;
int lim[R] = [2, 0, 3, 1];
tuple Job { string name; int size; }
{Job} Jobs = {<"a", 2>, <"b", 4>};
dvar int+ x[R];
dvar int+ done[Jobs];
maximize x[0] + x[1] + x[2] + x[3] + done[<"a", 2>] + done[<"b", 4>];
subject to {
  forall(i in R : i != 1 && lim[i] >= 1) x[i] <= lim[i] + (i > 2 ? 1 : 0);
  x[1] <= 0;
  forall(j in Jobs) done[j] <= j.size - 1;
}
