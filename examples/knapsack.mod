// 0-1 knapsack with a side rule: at most one heavy item (weight 10 or more).
// Known optimum: maximum value 43 (items 2, 3, 4, 5 and 6, total weight 30).

int NbItems = ...;
range Items = 1..NbItems;

float Value[Items] = ...;
float Weight[Items] = ...;
float Capacity = ...;
float HeavyWeight = ...;

dvar boolean Take[Items];

maximize sum(i in Items) Value[i] * Take[i];

subject to {
  sum(i in Items) Weight[i] * Take[i] <= Capacity;
  sum(i in Items : Weight[i] >= HeavyWeight) Take[i] <= 1;
}
