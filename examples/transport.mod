// Transportation: ship goods from plants to markets at least cost.
// Some plant-market routes are closed (Allowed = 0).
// Known optimum: minimum cost 1730
//   (Ashford->Delton 90, Ashford->Granby 30, Brantley->Easton 110,
//    Brantley->Granby 20, Corvale->Fairview 80, Corvale->Granby 70).

{string} Plants = ...;
{string} Markets = ...;

float Supply[Plants] = ...;
float Demand[Markets] = ...;
float Cost[Plants][Markets] = ...;
int Allowed[Plants][Markets] = ...;

dvar float+ Ship[Plants][Markets];

minimize sum(p in Plants, m in Markets) Cost[p][m] * Ship[p][m];

subject to {
  forall(p in Plants)
    ctSupply: sum(m in Markets) Ship[p][m] <= Supply[p];

  forall(m in Markets)
    ctDemand: sum(p in Plants) Ship[p][m] >= Demand[m];

  forall(p in Plants, m in Markets : Allowed[p][m] == 0)
    Ship[p][m] == 0;
}
