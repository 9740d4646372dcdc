// Two-product production plan with its data in the model (no .dat file).
// Known optimum: maximum profit 1400 (20 units of each product).

float ProfitA = 40;
float ProfitB = 30;
float LabourHours = 40;
float MachineHours = 60;

dvar float+ MakeA;
dvar float+ MakeB;

maximize ProfitA * MakeA + ProfitB * MakeB;

subject to {
  labour: MakeA + MakeB <= LabourHours;
  machine: 2 * MakeA + MakeB <= MachineHours;
}
