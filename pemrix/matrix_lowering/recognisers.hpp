// The local recognisers of the constraint dispatcher: tests of a node's shape that read
// nothing but the node (no run, no data, no declarations). The tests that read the
// environment stay on ConstraintRun; those that read the declared variables are RunState's.
#pragma once

#include <optional>
#include <vector>

#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

class Recognisers {
  public:
    // ---- plain nodes (recognisers.cpp) ----
    // Parenthesis stripping.
    static Value _unwrap_paren(const Value &n);
    static bool _is_bool_literal(const Value &node);
    static bool _is_true(const Value &x);
    static bool _is_num(const Value &n);
    static bool _is_number_literal(const Value &node, const std::vector<Value> &vals);
    static bool _is_number_01(const Value &node);
    static bool is_one(const Value &n);
    static bool _is_zero_number(const Value &n);
    static bool _is_var(const Value &n);

    // ---- shape tests of the logical encodings (recognisers.cpp) ----
    static bool _is_simple_comparison(const Value &n);
    static bool _is_comparison(const Value &n);
    static bool _sum_of_comparisons(const Value &node);
    static bool _is_atomic_bool(const Value &node);
    static bool _is_bool_tree(const Value &node);
    static bool is_and_or(const Value &node);
    // Operands of a maximal chain of `op_kind` (and / or), left to right.
    static std::vector<Value> flatten(const Value &op_node, NodeKind op_kind);
    static bool is_bool_expr(const Value &e);
    static Value _is_single_var_gt_zero(const Value &cnode);
    static Value _is_var_eq_one(const Value &cnode);
    // A composite boolean factor of a product: not a plain or indexed name.
    static bool _is_composite_boolean(const Value &expr_node);
    // sum(...) (comparison) >= / == number: the sum and the comparison without parentheses.
    struct SumOfComparisons {
        Value sum_node;
        Value comparison;
    };
    static std::optional<SumOfComparisons> _detect_sum_of_comparisons(const Value &left,
                                                                      const Value &right, Op op);
    // (comparison) == true  ->  the comparison as a constraint node; anything else unchanged.
    static Value _unwrap_bool_eq_true(const Value &node);
};

} // namespace pemrix::matrix
