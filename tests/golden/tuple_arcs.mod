// Shortest path over a set of tuples.
tuple arc { string src; string dst; float cost; }
{arc} Arcs = ...;
{string} Nodes = ...;
dvar float+ flow[Arcs];
minimize sum(a in Arcs) a.cost * flow[a];
subject to {
  forall(n in Nodes)
    sum(a in Arcs: a.src == n) flow[a] - sum(a in Arcs: a.dst == n) flow[a]
      == (n == "s" ? 1 : 0) - (n == "t" ? 1 : 0);
}
