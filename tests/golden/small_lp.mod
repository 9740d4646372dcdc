// Two variables, one row: the smallest complete script.
dvar float+ x;
dvar float+ y;
maximize 3*x + 2*y;
subject to {
  x + 2*y <= 10;
  x <= 4;
}
