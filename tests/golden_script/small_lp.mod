// Two variables, two rows: the frame with the declarations block filled.
dvar float+ x;
dvar float+ y;
maximize 3*x + 2*y;
subject to {
  x + 2*y <= 10;
  x <= 4;
}
