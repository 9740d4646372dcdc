// Diet: buy whole servings of foods that meet daily nutrient minimums at least cost.
// Known optimum: minimum cost 6.1
//   (6 Oats, 3 Milk, 3 Beans, 1 Apple, 0 Cheese).

{string} Foods = ...;
{string} Nutrients = ...;

float Cost[Foods] = ...;
int MaxServings[Foods] = ...;
float Amount[Foods][Nutrients] = ...;
float MinIntake[Nutrients] = ...;

dvar int+ Servings[Foods];

minimize sum(f in Foods) Cost[f] * Servings[f];

subject to {
  forall(n in Nutrients)
    sum(f in Foods) Amount[f][n] * Servings[f] >= MinIntake[n];

  forall(f in Foods)
    Servings[f] <= MaxServings[f];
}
