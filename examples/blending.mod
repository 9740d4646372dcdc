// Gasoline blending: mix crude streams into 1000 barrels of fuel that meets its octane
// floor and sulphur ceiling, at least cost. Each stream has a purchase limit.
// Known optimum: cost 29800 (300 barrels of Light, 242 of Heavy, 450 of Reformate and
// 8 of Alkylate), from the same LP stated directly for scipy.optimize.linprog.

{string} Streams = ...;

float Cost[Streams] = ...;
float Octane[Streams] = ...;
float Sulphur[Streams] = ...;   // percent by volume
float Available[Streams] = ...;
float Volume = ...;
float MinOctane = ...;
float MaxSulphur = ...;

dvar float+ Use[Streams];

minimize sum(s in Streams) Cost[s] * Use[s];

subject to {
  total: sum(s in Streams) Use[s] == Volume;
  octane: sum(s in Streams) Octane[s] * Use[s] >= MinOctane * Volume;
  sulphur: sum(s in Streams) Sulphur[s] * Use[s] <= MaxSulphur * Volume;
  forall(s in Streams)
    supply: Use[s] <= Available[s];
}
