// Foralls as script loops: a labelled row, a label template per loop value, a filtered list
// body, a range that starts at the first loop variable (a loop of its own), a strict row.
int n = 3;
{string} Cities = {"NY", "LA"};
float cap[Cities] = [4, 5];
dvar int+ x[1..n][Cities];
maximize x[1]["NY"] + x[2]["LA"] + x[3]["NY"];
subject to {
  capacity: x[1]["NY"] <= 5;
  forall(i in 1..n, j in Cities) cap: x[i][j] <= cap[j];
  forall(i in 1..n : i != 2) { x[i]["NY"] >= 0; x[i]["LA"] <= 3; }
  forall(i in 1..n, j in i..n) x[i]["NY"] + x[j]["LA"] <= 2 * n;
  x[1]["LA"] > 1;
}
