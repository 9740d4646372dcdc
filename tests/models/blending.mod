// Alloy blending: buy raw materials so that the melt meets every metal's share.
{string} Raws = ...;
{string} Metals = ...;
float cost[Raws] = ...;
float avail[Raws] = ...;
float content[Raws][Metals] = ...;   // share of each metal in each raw material
float lo[Metals] = ...;
float hi[Metals] = ...;
float total = ...;

dvar float+ use[Raws];

dexpr float purchase = sum(r in Raws) cost[r] * use[r];
minimize purchase;

subject to {
  melt: sum(r in Raws) use[r] == total;
  forall(m in Metals)
    share: lo[m] * total <= sum(r in Raws) content[r][m] * use[r] <= hi[m] * total;
  forall(r in Raws)
    stock: use[r] <= avail[r];
}
