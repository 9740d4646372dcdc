// Integer variables over a named set and a range, with data from the .dat file.
{string} Items = ...;
int nBins = ...;
float weight[Items] = ...;
float value[Items] = ...;
float cap = ...;
dvar boolean take[Items][1..nBins];
maximize sum(i in Items, b in 1..nBins) value[i] * take[i][b];
subject to {
  forall(b in 1..nBins)
    capacity: sum(i in Items) weight[i] * take[i][b] <= cap;
  forall(i in Items)
    once: sum(b in 1..nBins) take[i][b] <= 1;
}
