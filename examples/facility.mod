// Capacitated facility location with single sourcing: open sites and assign each
// customer to exactly one open site, paying a fixed cost per open site and a
// service cost per assignment.
// Known optimum: minimum cost 1380
//   (open North and South; North serves Alder, Elm and Fir, South serves Birch, Cedar and Dogwood).

{string} Sites = ...;
{string} Customers = ...;

float FixedCost[Sites] = ...;
float Capacity[Sites] = ...;
float Demand[Customers] = ...;
float ServiceCost[Sites][Customers] = ...;

dvar boolean Open[Sites];
dvar boolean Assign[Sites][Customers];

minimize sum(s in Sites) FixedCost[s] * Open[s]
       + sum(s in Sites, c in Customers) ServiceCost[s][c] * Assign[s][c];

subject to {
  forall(c in Customers)
    sum(s in Sites) Assign[s][c] == 1;

  forall(s in Sites)
    sum(c in Customers) Demand[c] * Assign[s][c] <= Capacity[s] * Open[s];

  forall(s in Sites, c in Customers)
    Assign[s][c] <= Open[s];
}
