// Access plans: an indexed name of the model resolved once, then evaluated per binding with
// integers. The first evaluation of a node works out what the name is (a decision
// variable's block of columns, or a parameter's data), how each index is computed from the
// loop variables, and how the index values lead to a column position or a number; every
// later evaluation only computes the index values and follows them.
//
// A plan answers only where its answer is the one the general resolution gives; anything
// else (an index outside the domain, data that is missing or not a number, a name that a
// Python override resolves) is left to the general path, which gives the same answer or
// the same error as before. Plans keep no state between evaluations and change nothing, so
// handing over to the general path at any point is exact.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

class AccessPlans {
  public:
    explicit AccessPlans(SciPyCSCCodeGenerator &gen);
    ~AccessPlans();
    AccessPlans(const AccessPlans &) = delete;
    AccessPlans &operator=(const AccessPlans &) = delete;

    // What _eval_indexed_name answers for `expr` in `env`, when its plan can tell; nothing
    // sends the caller down the general path.
    std::optional<Affine> indexed_name(const Value &expr, const Dict &env);

    struct IndexProg;
    struct VarTable;
    struct NamePlan;

  private:
    NamePlan *plan_for(const Value &expr);
    std::unique_ptr<NamePlan> build(const Value &expr);
    const VarTable *var_table(const std::string &name);

    SciPyCSCCodeGenerator &m_gen;
    std::unordered_map<const Dict *, std::unique_ptr<NamePlan>> m_plans;
    std::unordered_map<std::string, std::unique_ptr<VarTable>> m_tables;
};

} // namespace pemrix::matrix
