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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

// A linear form with a numeric constant, as the evaluator would answer it: the columns in
// the order of their first addition (merged per column), the constant, and the exact
// integer the constant stands for when it is one.
struct LeanForm {
    std::vector<std::pair<ColKey, double>> terms;
    double constant = 0.0;
    std::optional<std::int64_t> exact;
    // Beside terms, what `constant` lost in rounding (as Affine::rest).
    double rest = 0.0;
    void clear() {
        terms.clear();
        constant = 0.0;
        exact.reset();
        rest = 0.0;
    }
    // The coefficient of `key`, a new entry starting at 0.0.
    double &slot(ColKey key) {
        for (auto &t : terms)
            if (t.first == key)
                return t.second;
        terms.emplace_back(key, 0.0);
        return terms.back().second;
    }
};

// Loop variables by slot number, for loops that bind them without a dict: the value bound
// to each slot (nullptr: nothing binds the name, it reads as outside the loops), and the
// layout that numbered the plan's names. A node that another layout numbered is handed to
// the general path.
// `domains` and `positions` (optional, for the first `walked` slots) tell, for a loop that
// walks the elements of a list or tuple, that list (nullptr for none) and the element's
// position in it, which is what the slot points at; a plan remembers what it found for an
// element by that position instead of hashing its text again.
struct SlotEnv {
    const Value *const *slots = nullptr;
    const void *layout = nullptr;
    const Value *const *domains = nullptr;
    const std::size_t *positions = nullptr;
    std::size_t walked = 0;
};

// Set to "off", the environment variable PEMRIX_ACCESS_PLANS keeps the plans (and every
// other reading of a column by its position instead of its name) off: the scripts must not
// change, which is how the tests check them.
bool plans_switched_off();

// Whether every iterator's domain can be computed once, in the outer environment alone: no
// range bound reads an earlier iterator or a name of `outer` (iterators.cpp).
bool domains_fixed(const Value &iterators, const Dict &outer);
// The integers lo..hi that dynamic_domain gives for an iterator over a range (written in
// place, or a named range), charged and checked as it does, without the list; false for any
// other iterator, having computed nothing that dynamic_domain would not compute again.
bool integer_domain(SciPyCSCCodeGenerator &g, const Value &it, const Value &env, std::int64_t &lo,
                    std::int64_t &hi);

class AccessPlans {
  public:
    explicit AccessPlans(SciPyCSCCodeGenerator &gen);
    ~AccessPlans();
    AccessPlans(const AccessPlans &) = delete;
    AccessPlans &operator=(const AccessPlans &) = delete;

    // What _eval_indexed_name answers for `expr` in `env`, when its plan can tell; nothing
    // sends the caller down the general path.
    std::optional<Affine> indexed_name(const Value &expr, const Dict &env);

    // An expression compiled over the plans: numbers, loop variables, the fields of records
    // that loop variables hold, scalar and indexed names, + - * / and negation. Nothing for
    // a node of any other form.
    struct ExprPlan;
    ExprPlan *expr_plan(const Value &expr);
    // The caller's value of a node that the plans leave to the evaluator, as a form into
    // `out`; false where it is none (not linear, or a constant that is no number). The
    // plans never call the evaluator themselves: whoever asks them for a value and holds
    // the evaluator may offer it for the parts they leave.
    using NodeEval = std::function<bool(const Value &node, LeanForm &out)>;
    // The expression's value in `env` (a dict), the nodes left to the evaluator through
    // `general` (none: such a plan answers nothing); false where the general evaluator
    // must answer (it then gives the same value, or the error).
    bool eval(ExprPlan &plan, const Value &env, LeanForm &out, const NodeEval *general = nullptr);
    // Whether every node of the plan is computed by the plans themselves (none is left to
    // the evaluator).
    static bool closed(ExprPlan &plan);
    // Whether the plan is a number as the model writes it (2, -2): the same value at every
    // binding.
    static bool fixed_number(const ExprPlan &plan);

    // The slots a closed plan reads: `loops` (the loop variables, slot k for loops[k]) and
    // after them every other name it reads, in the order first met. The layout is made once
    // per plan and numbers the plan's nodes; nullptr for a plan that is not closed or whose
    // names are no texts.
    struct SlotLayout {
        std::vector<std::string> loops;
        std::vector<std::string> names; // all slots: the loops first
    };
    SlotLayout *slot_layout(ExprPlan &plan, const std::vector<std::string> &loops);
    // The plan's value with the names read from slots (see eval).
    bool eval(ExprPlan &plan, const SlotEnv &env, LeanForm &out);
    // Where `plan` is a column of a variable over a set of records subscripted by the loop
    // of slot 0 of `layout` alone (f[a]), and `domain`, the list that loop walks, holds the
    // block's records in its columns' order: the first column, which eval answers plus the
    // element's place for each element of `domain`. Nothing otherwise.
    std::optional<std::int64_t> column_by_place(ExprPlan &plan, const SlotLayout &layout,
                                                const Value &domain);
    // A form to evaluate a constraint side into, reused from one row to the next.
    LeanForm &side_form() { return m_side; }

    struct IndexProg;
    struct VarTable;
    struct NamePlan;
    struct ScalarName;
    struct FlatProg;

  private:
    template <class Env> bool eval_with(ExprPlan &plan, const Env &env, LeanForm &out);
    bool run_flat(FlatProg &prog, const SlotEnv &env, LeanForm &out);
    std::unique_ptr<ExprPlan> compile(const Value &expr, int depth);
    const ScalarName *scalar(const std::string &name);
    NamePlan *plan_for(const Value &expr);
    std::unique_ptr<NamePlan> build(const Value &expr);
    const VarTable *var_table(const std::string &name);
    // The table of a variable declared over one set of records, made once per run; nullptr
    // where its columns are no block of that set's elements.
    const VarTable *record_table(const std::string &name);
    // The item of a record that `node` reads (a.f, where loop variable `a` holds a record
    // of the tuple type the parser gave it), as the middle end's evaluator finds it: the
    // field's place in that type; nothing for any other node.
    std::optional<std::size_t> record_field(const Value &node);
    std::vector<const model::Domain *> declared_sets(const std::string &name, std::size_t n);
    // The shared domain of a named set, made once per run; nullptr for one the model and the
    // data do not list.
    const model::Domain *set_domain(const Value &name);
    static std::unique_ptr<VarTable>
    listed_table(const std::vector<std::pair<Value, std::int64_t>> &entries);

    SciPyCSCCodeGenerator &m_gen;
    std::unordered_map<const Dict *, std::unique_ptr<NamePlan>> m_plans;
    std::unordered_map<std::string, std::unique_ptr<VarTable>> m_tables;
    std::unordered_map<std::string, std::unique_ptr<VarTable>> m_record_tables;
    std::unordered_map<std::string, std::unique_ptr<model::Domain>> m_domains;
    std::unordered_map<const Dict *, std::unique_ptr<ExprPlan>> m_exprs;
    std::unordered_map<std::string, std::unique_ptr<ScalarName>> m_scalars;
    // Plans replaced because their node changed, kept until the run ends.
    std::vector<std::unique_ptr<NamePlan>> m_retired_names;
    std::vector<std::unique_ptr<ExprPlan>> m_retired_exprs;
    LeanForm m_side;
};

} // namespace pemrix::matrix
