// Declarations of every kind that takes data: the data target reads its inputs against
// this model as well as against the examples'.
tuple arc { key int from; string to; float cap; }
{arc} A = ...;
{arc} B = {<1, "a", 2.5>, <2, "b", 3>};
{string} S = ...;
{int} I = {1, 2, 3};
arc info[S] = ...;
float K[S][1..2] = ...;
range T = ...;
float F[1..3] = ...;
{arc} W with to in S = ...;
assert forall(a in A : a.cap >= 0) a.from >= 0 || sum(s in S) K[s][1] >= F[1];
range R = 1..4;
int n = 2 * 3;
float c[R] = [1, 2, 3, 4];
dvar float+ flow[A];
dvar float+ bflow[B];
dvar boolean open[R];
dvar int+ k[R][S];
dexpr float total = sum(a in A) a.cap * flow[a];
dexpr float row[i in R] = sum(s in S) k[i][s];
maximize total - sum(i in R : i != 2) c[i] * open[i];
subject to {
  /* block comment */
  cap: total <= 100;
  forall(i in R, j in R : i < j) {
    pair: open[i] + open[j] <= 1;
    tag[i]: row[i] >= (minl(n, 3) >= 3 ? 1 : 0);
  }
  open[1] == 1 => row[1] >= 2;
  !(open[2] == 1) || open[3] == 1;
  forall(a in A) flow[a] <= maxl(a.cap, sqrt(n));
  forall(<f, t, c> in A : t != "b") lim[f]: flow[<f, t, c>] <= c;
  0 <= sum(<f, t, c> in B) bflow[<f, t, c>] <= 10;
  max(i in R) c[i] >= min(i in R) c[i];
}
