// The dispatcher of one constraint-driver call: which shape or encoding a constraint takes,
// in what order, and the fallbacks, with the recognisers that read the run's declarations
// or the environment. What the run has added and can roll back is its RunState
// (run_state.hpp), which the shapes, the logical encodings and the row emitter's callers
// share; the rows are that state's RowEmitter (row_emitter.hpp); the shape tests that read
// nothing but the node are Recognisers (recognisers.hpp).
// Private to the constraint phase files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "matrix_lowering/access_plans/access_plans.hpp"
#include "matrix_lowering/logic/logic_columns.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "matrix_lowering/recognisers.hpp"
#include "matrix_lowering/run_state.hpp"

namespace pemrix::matrix {

// Texts of this phase, defined once.
inline constexpr std::string_view kUnboundParamMsg =
    "Constraint references parameter with no data provided";

// Texts of the dispatcher's logical shapes.
inline constexpr std::string_view kImplAntecedentMsg =
    "Implication antecedent must be boolean var == 1 or linear constraint";
inline constexpr std::string_view kImplConsequentMsg =
    "Implication consequent must be a constraint";
inline constexpr std::string_view kWeightsNotNumericMsg =
    "Weighted boolean sums require numeric weights";
inline constexpr std::string_view kBooleanLeafContext = "boolean leaf";
inline constexpr std::string_view kImplFlagPrefix = "implication_flag_c";
inline constexpr std::string_view kOrFlagPrefix = "or_flag_";
inline constexpr std::string_view kCmpSumBase = "cmp_sum";
inline constexpr std::string_view kXorComment = "# encoded != (boolean xor)";
inline constexpr std::string_view kVarLiteralComment = "# encoded != (boolean var vs literal)";
inline constexpr std::string_view kTruthFallbackComment = "# encoded != via truth var fallback";
inline constexpr std::string_view kNotEqualComment = "# encoded != (NOT of ==)";

// The recognisers are a base so that the shapes and the encodings call them by their own
// names, as ConstraintRun::_is_var and the like; they hold no state.
class ConstraintRun : public Recognisers {
  public:
    explicit ConstraintRun(SciPyCSCCodeGenerator &gen);

    SciPyCSCCodeGenerator &gen;
    RunState state; // what the run has added: rows, columns, cache entries, undo actions
    // The logical encodings (logic_columns.hpp); each asks the other for operand truths.
    TruthColumns truth;
    BoolColumns logic;

    // ---- dispatcher (dispatch.cpp) ----
    // Encodes one constraint node in the iteration environment `env` (a dict Value).
    void handle_constraint(const Value &constr, const Value &env);

    // ---- recognisers that read the run (shapes.cpp) ----
    // Column name of a variable reference in the environment `env`.
    Value _var_name(const Value &node, const Value &env);
    // The column a variable reference evaluates to under `env`, as the rows read it; -1 for
    // anything but one column with coefficient 1. A reference the evaluator cannot read
    // (an element outside the variable's domain) raises its error.
    std::int64_t column_of(const Value &node, const Value &env);
    // The same, -1 where the evaluator cannot read the reference.
    std::int64_t readable_column(const Value &node, const Value &env);

    // Records the constant bound that `var op number` (either order) states.
    void _record_constant_bound(const Value &constr, const Value &env);
    // The same bound, recorded through the column that the variable's side evaluated to
    // (`lhs`, `rhs`: the comparison's sides), where that column's name is the one
    // _record_constant_bound would spell; false, recording nothing, where it may not be.
    bool _record_column_bound(const Value &constr, const Value &env, const Affine &lhs,
                              const Affine &rhs);
    // The same bound, once the variable's side is known to read its indices as the name
    // would and to be `coef` times column `col` with no constant.
    bool _record_bound_of(const Value &constr, ColKey col, double coef);
    // The same, with what column_row reads of the comparison (nothing: not `var op number`).
    // `number`, where given, keeps the row's number once read: a forall's rows share it.
    bool _record_bound_of(const std::optional<model::ColumnRow> &row, ColKey col, double coef,
                          std::optional<double> *number = nullptr);
    // True for a name or indexed name declared as a parameter that has neither an inline
    // value nor data.
    bool _is_unbound_param_node(const Value &node);

    // The first operand node of `expr` that needs the logical encodings (a comparison or
    // a connective over decision variables, a counting sum), or None when `expr` is a
    // plain linear expression.
    Value _logical_operand(const Value &expr);

    // ---- shape tests of the logical encodings that read the run (shapes.cpp) ----
    struct WeightedBoolSum {
        Value sum_node;
        Value weight_node;
        Value bool_node;
    };
    std::optional<WeightedBoolSum> _weighted_bool_sum(const Value &node);
    // The column of a variable reference when that column is integral within [0, 1] (its
    // own truth value); -1 otherwise.
    std::int64_t binary_column_of(const Value &node, const Value &env);
    // "+" chain of declared boolean variables and numbers: (variables with the times each
    // is written, sum of the numbers).
    struct BoolSum {
        std::vector<std::pair<std::string, double>> vars;
        double constant = 0.0;
    };
    std::optional<BoolSum> _collect_sum(const Value &node) const;

  private:
    // One dispatcher call's working values of the comparison branch.
    struct Call {
        Value constr;
        Value env;
        Value left;
        Value right;
        Op op; // the operator of `constr`
    };
    enum class Step { Continue, Done };

    void _dispatch(const Value &constr, const Value &env);
    // A strict comparison the constraint requires over values that are not all integers.
    void refuse_inexact_strict(const Value &constr, const Value &env);
    Step _comparison_branch(Call &call);
    // A comparison whose sides are plain arithmetic (numbers, names, + - * /, negation,
    // brackets, sums without a filter over variables), which every logical shape passes by:
    // its sides without brackets, and what the dispatcher does before the plain row.
    struct PlainComparison {
        Value node; // holds the node: its address stays its own while this lives
        bool plain = false;
        bool unbound = false;       // a side is a parameter without data (an error)
        bool records_bound = false; // `var op number`: the collected bounds take it
        Value left, right, op;      // op: the operator as the model writes it, for messages
        std::optional<Rel> rel;
    };
    const PlainComparison &plain_comparison(const Value &constr);
    bool plain_arithmetic(const Value &node, int depth, bool fields = false);
    std::unordered_map<const Dict *, PlainComparison> m_plain;
    Step _truths_in_arithmetic(Call &call);

    // ---- implications (implications.cpp) ----
    void _handle_implication(const Value &constr, const Value &env);
    std::pair<Value, Value> _normalize_implication_nodes(const Value &ant, const Value &cons);
    // The antecedent's truth: an implication flag tied both ways to a linear antecedent,
    // else the truth of the boolean expression (a constant over data only).
    BoolTerm _antecedent_truth(const Value &ant, const Value &env);
    // Whenever `when` holds, the consequent holds.
    void _post_under(const BoolTerm &when, const Value &cons, const Value &env);
    // The consequent of an implication whose antecedent always holds.
    void _post_unconditional(const Value &cons, const Value &env);
    // when => t, for two truths.
    void _imply_truth(const BoolTerm &when, const BoolTerm &t);
    // The relation of a comparison node: left - right rel 0.
    std::pair<LinearForm, Rel> _relation(const Value &cmp_node, const Value &env);
    // The complement of left - right rel 0 posted as a row: exact over integer values, a
    // strict side moved by the row's gap (row_gap) otherwise.
    void _post_complement(const LinearForm &f, Rel rel);

    // ---- comparison-branch shapes (shapes_boolean.cpp, shapes_counting.cpp) ----
    Step _bool_tree_vs_literal(const Value &constr, const Value &env);
    void _disequality_prepass(const Value &constr, const Value &env);
    Step _implies_vs_literal(const Value &constr, const Value &env);
    Step _weighted_bool_sum_step(Call &call, bool late);
    Step _weighted_bool_sum_early_step(Call &call) { return _weighted_bool_sum_step(call, false); }
    Step _weighted_bool_sum_late_step(Call &call) { return _weighted_bool_sum_step(call, true); }
    Step _count_of_comparisons(Call &call);
    Step _var_equals_count(Call &call);
    void _normalize_comparison(Call &call);
    Step _disequality(Call &call);
    Step _negation_vs_literal(Call &call);
    Step _binary_equals_expression(Call &call);
    Step _bool_equals_var_count(Call &call);
    Step _bool_tree_vs_literal_late(Call &call);
    Step _bool_var_relation(Call &call);
    Step _count_vs_number(Call &call);
    Step _bool_equals_count(Call &call);
    Step _and_or_literals(Call &call);
    Step _conjunction_or_disjunction(Call &call);
    void _emit_conj(const Value &node, const Value &env);
    std::vector<std::vector<Value>> _disjuncts(const Value &node_or);
    // The truth of a literal: a boolean literal, a 0/1 column standing alone or compared with
    // a number, or the negation of one (a column of its own or a constant, never a new
    // column); nothing for any other node.
    std::optional<BoolTerm> literal_term(const Value &leaf, const Value &env);
    // The literals whose disjunction states `node` (`positive`) or its negation, read through
    // && || ! and => by De Morgan, appended to `out`; false where an operand is no literal.
    bool clause_literals(const Value &node, bool positive, const Value &env,
                         std::vector<BoolTerm> &out);
    // At least one of the literals holds: one row (none where the clause always holds, an
    // infeasible one where no literal is left).
    void post_clause(const std::vector<BoolTerm> &literals);
    // Every literal is false: one row each, or one row for all.
    void post_all_false(const std::vector<BoolTerm> &literals, bool one_row_each);
    // The truth of a boolean expression, or nothing when the boolean unit does not encode it
    // (what the attempt added is undone).
    std::optional<BoolTerm> _try_expr(const Value &node, const Value &env);
    // The truth of `column op literal` fixed by one row; no row when every 0/1 value
    // satisfies it. False when the literal side is no literal.
    bool _fix_against_literal(const Value &tree, Op op, const Value &literal, const Value &env);
    // Visits the kept combinations of a sum's iterators under `env`: the ranges see the loop
    // bindings, the filter is honoured (a filter that fails or depends on variables is an
    // error).
    void visit_sum_terms(const Value &sum_node, const Value &env,
                         const std::function<void(const Value &)> &fn);
    // The truths of the kept instances of a counting sum's comparison: new "cmp_sum"
    // indicators, or the truths of the boolean-expression unit.
    std::vector<BoolTerm> count_terms(const Value &sum_node, const Value &env, bool own_indicators);
    // The sum of 0/1 truths (weighted) as a form.
    LinearForm truth_sum(const std::vector<std::pair<BoolTerm, double>> &terms);
    // Variable reference `var` equals the truth of `f rel 0`.
    void _equal_to_truth(const Value &var, const LinearForm &f, Rel rel, const Value &env);
    void _plain_linear_row(Call &call);
    // The row of a plain comparison whose two sides are already evaluated.
    void _plain_row_of(const Call &call, const Affine &lhs, const Affine &rhs);
    // A forall's plain comparisons between sides without sums whose plans are closed: their
    // rows are read with the loop variables in slots, no dict per combination. Nothing where no
    // inner constraint has that form.
    struct SlotRows {
        struct Side {
            AccessPlans::ExprPlan *plan = nullptr;
            AccessPlans::SlotLayout *layout = nullptr;
            // The loops' values and then the outer names the side reads; a side that reads
            // no outer name reads the loops' values where `at` has them.
            std::vector<const Value *> slots;
            bool reads_outer = false;
            LeanForm form;
        };
        struct Row {
            bool planned = false;
            // `var op number`: the bound is recorded through the variable's column, whose
            // indices read these loops (none of which may hold a record) and numbers.
            bool records_bound = false;
            bool var_left = false;
            // The variable is declared over one set of records, whose loops may hold them.
            bool records = false;
            std::vector<std::size_t> bound_loops;
            Value node;
            // What column_row reads of `node`, the same at every combination: read once.
            std::optional<std::optional<model::ColumnRow>> bound_row;
            // Its number, once read.
            std::optional<double> bound_number;
            Value op;               // the operator as the model writes it, for messages
            std::optional<Rel> rel; // its relation
            std::optional<std::int64_t> line;
            Side left, right;
            // x <= number | x >= number of a variable's declared bounds over the list the
            // loop walks, where x is the element's column by its place: the block's first
            // column, and whether x is the left side (see _declared_bound).
            std::optional<std::int64_t> first_column;
            bool column_left = true;
            // The number's side reads no name (0 in `in 0..a.cap`): its form, once
            // evaluated, holds for every element.
            bool number_fixed = false, number_held = false;
        };
        std::vector<Row> rows; // one per inner constraint
        // Per loop: where its value is (in its list for a text or the last loop, else the
        // copy in `chosen`), and for a loop over the texts or records of a list that list (else
        // nullptr) and the position.
        std::vector<const Value *> at, domains;
        std::vector<std::size_t> positions;
        // The number of combinations when the domains tell it (no filter, no range that
        // depends on another loop), else 0; the row blocks make room for all of them once
        // the first combination shows how many entries each stores.
        std::size_t combinations = 0;
        bool room_made = false;
    };
    std::unique_ptr<SlotRows> slot_rows(ItemSpan records, const std::vector<Value> &inner,
                                        const Value &env);
    bool plan_slot_row(const Value &c, const std::vector<std::string> &loops, const Dict *outer,
                       SlotRows::Row &row);
    bool plan_slot_bound(const Value &c, const std::vector<std::string> &loops, const Dict *outer,
                         SlotRows::Row &row);
    // The row of inner constraint `k` for the bindings in `chosen`; false where a side's plan
    // cannot tell and the dispatcher must answer.
    bool _slot_row(SlotRows &fast, std::size_t k, const std::vector<Value> &chosen);
    // A side's value for the bindings of the first `bound` loops into its form; false where
    // its plan cannot tell.
    bool slot_side(SlotRows &fast, SlotRows::Side &side, std::size_t bound);
    // Finds the declared bounds' rows whose column side goes by the element's place in
    // `domain`, the list of the forall's one loop; false for none.
    bool plan_declared_bounds(SlotRows &fast, const Value &domain);
    // What _slot_row stores for a row that plan_declared_bounds found, for the element at
    // `pos`, without evaluating the column's side; false, with nothing stored, where
    // _slot_row must answer.
    bool _declared_bound(SlotRows &fast, std::size_t k, std::size_t pos);
    // The last loop of a forall without a filter whose inner constraints have planned rows:
    // every value of `values` in turn, without a call per value.
    void _slot_rows_loop(ItemSpan records, ItemSpan values, bool walked, std::vector<Value> &chosen,
                         const Value &env, const std::vector<Value> &inner, SlotRows &fast);
    void _constraint_forall(const Value &constr, const Value &env);
    // `keyed`: the plan of the loops under the filter, `whole` when its equalities are the
    // whole filter; `keying`: the loops above went through the matches of their keys where
    // the plan keys them (keyed_loops.hpp), so that, with `whole`, a combination passes.
    void _forall_level(ItemSpan records, const std::vector<bool> &dependent,
                       const std::vector<Value> &static_domains, std::size_t level,
                       std::vector<Value> &chosen, const Value &env,
                       const std::vector<Value> &inner, const Value &index_constraint,
                       SlotRows *fast, const model::KeyedLoops &keyed, bool whole, bool keying);
    Value _forall_env(ItemSpan records, const std::vector<Value> &chosen, const Value &env) const;
    bool _bound_uses_scope(const Value &expr, const std::unordered_set<std::string> &scope);

    int m_depth = 0; // recursion guard of the dispatcher
    // The one term of a declared bound's column side, reused from one row to the next.
    std::vector<std::pair<ColKey, double>> m_bound_column{{0, 1.0}};
};

} // namespace pemrix::matrix
