// The logical encodings of one constraint run: truth columns of comparisons with big-M rows
// sized from the exact range of each side, and columns of boolean expressions (negation,
// conjunction, disjunction, implication, exclusive or, equivalence).
//
// Every encoding is exact on integral forms: a truth column equals its comparison both
// ways, with the gap between true and false set to 1 when the form takes integer values
// only and otherwise to BOOL_EPS times the row's largest |coefficient|, never less than
// BOOL_EPS (row_gap). Big-M values come from the columns' own bounds (the
// registry's bounds, tightened, and the collected bounds of unconditional single-column
// rows); where a needed bound is infinite, BIG_M_DEFAULT stands in for that side and one
// warning names the variable.
//
// Columns and rows go through the run's state (run_state.hpp), which both units share; the
// units keep their caches on the generator (truth columns, structural keys) or on themselves
// (negations, memo), undone through the state's rollback.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "matrix_lowering/access_plans/access_plans.hpp"
#include "matrix_lowering/run_state.hpp"
#include "model/bound_walk.hpp"
#include "model/bounds.hpp"

namespace pemrix::matrix {

// Texts of the logical encodings, defined once.
inline constexpr std::string_view kTruthVarNotComparison =
    "Not a supported comparison binop for truth var";
inline constexpr std::string_view kNonNumericTermHead = "Non-numeric term '";
inline constexpr std::string_view kNonNumericTermTail = "' in linear comparison; cannot linearize";
inline constexpr std::string_view kConstantTypeHead = "Unsupported constant type ";
inline constexpr std::string_view kConstantTypeTail = " in linear comparison";
inline constexpr std::string_view kInvalidBoolNode = "Invalid boolean expr node (not a dict): ";
inline constexpr std::string_view kUnsupportedBoolNode =
    "Unsupported or non-resolvable boolean expression node type: ";
inline constexpr std::string_view kNonDictAtom = "Non-dict atomic boolean node";
inline constexpr std::string_view kUnsupportedAtom = "Unsupported atomic boolean literal";
inline constexpr std::string_view kTruthComment = "# comparison truth var for ";
inline constexpr std::string_view kConjunctionComment =
    "# comparison truth var for conjunction of sum-comparisons";
inline constexpr std::string_view kCmpFlagPrefix = "cmp_flag_";
inline constexpr std::string_view kOrFlagBase = "or_flag";
inline constexpr std::string_view kAuxVarNotBinaryHead = "aux_var '";
inline constexpr std::string_view kAuxVarNotBinaryTail =
    "' names a column that is not binary; it cannot stand for a truth value";
// One warning names every variable that a stand-in bound was needed for, in column order
// (declaration, then index order), the first kBigMOpenShown of them by name.
inline constexpr std::string_view kBigMOpenHead = "No finite bound on variable ";
inline constexpr std::string_view kBigMOpenHeadMany = "No finite bound on variables ";
inline constexpr std::string_view kBigMOpenMid = " where a big-M value needs one: ";
inline constexpr std::string_view kBigMOpenTail =
    " stands in for it, and the script answers an error where the answer may rest on it; bound "
    "the variable to size the big-M exactly";
inline constexpr std::string_view kBigMOpenTailMany =
    " stands in for each, and the script answers an error where the answer may rest on them; "
    "bound these variables to size the big-M exactly";
// Another names the variables whose bound is known but sizes a big-M value past what HiGHS
// holds: a stand-in serves for it as for an open one.
inline constexpr std::string_view kBigMFarHead = "A bound of variable ";
inline constexpr std::string_view kBigMFarHeadMany = "Bounds of variables ";
inline constexpr std::string_view kBigMFarMid =
    " sizes a big-M value beyond what HiGHS holds (below 1e+15): ";
inline constexpr std::string_view kBigMFarMidMany =
    " size big-M values beyond what HiGHS holds (below 1e+15): ";
inline constexpr std::string_view kBigMFarTail =
    " stands in for it, and the script answers an error where the answer may rest on it; bound "
    "the variable more tightly or rescale it";
inline constexpr std::string_view kBigMFarTailMany =
    " stands in for each, and the script answers an error where the answer may rest on them; "
    "bound these variables more tightly or rescale them";
inline constexpr std::size_t kBigMOpenShown = 10;

// The threshold of a row: its double and, where it is a side moved by a strict gap that the
// rule of doubles leaves undecided (a gap below the spacing of doubles at its side), the rest
// that the double rounded away (the threshold is value + residue exactly) and that finding,
// whose text the script answers where its exact program cannot decide the row.
struct Threshold {
    double value = 0.0;
    double residue = 0.0;
    std::optional<model::DoublesDecision> gap;
    Threshold(double v) : value(v) {} // NOLINT(google-explicit-constructor): a plain side
    Threshold operator-() const;
};
// `base` + `delta`, a side moved by the gap `gap` judges: the plain sum where the gap passes.
Threshold moved_side(double base, double delta, const model::DoublesDecision &gap);

// f = sum of coefficient times column + constant. Terms are merged per column, in ascending
// column order, and hold no coefficient of magnitude 1e-12 or less.
struct LinearForm {
    std::vector<RowTerm> terms;
    double constant = 0.0;
    // The constant as the integer it stands for, when every part of it was one.
    std::optional<std::int64_t> exact{};
    // Else what the sum of its integer and float parts lost in rounding to `constant` (for
    // the constant `rest_of`: a constant moved since has no rest).
    double rest = 0.0, rest_of = 0.0;
    // Every term stood right of the comparison (-1e16 <= n - 1e-10): the side as written is
    // the negated -constant, which a finding of the side names.
    bool terms_right = false;
};

// A form while it is gathered: terms unmerged, in the order they were met. Integer parts
// of the constant add up exactly in `whole` (2**53 + 1 - 2**53 is 1, as in the model), the
// rest in `constant`; the two meet once, when the form is finished.
struct FormParts {
    std::vector<RowTerm> terms;
    double constant = 0.0;
    std::int64_t whole = 0;
    // What the float part `constant` lost against the numbers added into it.
    double rest = 0.0;
};

// Adds scale * value to the constant of `acc`: exactly when the value is the integer
// `exact` and scale a whole number (as far as 64 bits reach), else as a float, with what
// it rounds away and the value's own `rest` (Affine::rest) kept in acc.rest.
void add_constant(FormParts &acc, double value, std::optional<std::int64_t> exact, double scale,
                  double rest = 0.0);

// Forms of evaluated sides, shared by the truth columns and the dense-row helpers.
// Adds scale * (an evaluated side); a term on a name without a column and a constant that
// is no number are errors.
void add_affine(SciPyCSCCodeGenerator &gen, FormParts &acc, const Affine &a, double scale);
// Merges the terms per column and drops coefficients of magnitude 1e-12 or less.
LinearForm finish_form(FormParts acc);
// A form without terms whose relation `rel` to zero holds exactly when `holds`.
LinearForm decided_form(Rel rel, bool holds);
// The column is integral.
bool column_integral(const SciPyCSCCodeGenerator &gen, std::int64_t col);
// A coefficient that is exactly a whole number: the one test of the sparse back end's rows,
// plain and logical alike.
inline bool is_whole_coefficient(double v) { return std::isfinite(v) && v == std::nearbyint(v); }
// Every column integral and every coefficient a whole number: the terms take integer values
// (whole_values.cpp).
bool whole_terms(const SciPyCSCCodeGenerator &gen, const std::vector<RowTerm> &terms);
// The largest (`upper`) or smallest value of the terms over the columns' bounds (as
// big_m_column_range gives them). A column whose needed bound is open stands in with a bound
// BIG_M_DEFAULT beyond its other, known side (beyond 0 when that is open too), and a
// warning names it.
// `weight`, when given, gets the sum of |coefficient| over the terms that took a stand-in:
// how fast the value moves with BIG_M_DEFAULT. A term whose side adds `open_from` or more
// counts as open too, where the stand-in is the nearer.
double side_value(SciPyCSCCodeGenerator &gen, const std::vector<RowTerm> &terms, bool upper,
                  double *weight = nullptr,
                  double open_from = std::numeric_limits<double>::infinity());

// A truth value of the encodings: a compile-time constant, or a binary column read as it is
// or negated (1 - column).
struct BoolTerm {
    bool is_constant = true;
    bool value = false;       // the constant
    std::int64_t column = -1; // the column, when not a constant
    bool negated = false;

    static BoolTerm constant(bool v) { return BoolTerm{true, v, -1, false}; }
    static BoolTerm of_column(std::int64_t col, bool neg = false) {
        return BoolTerm{false, false, col, neg};
    }
    BoolTerm operator!() const {
        return is_constant ? constant(!value) : of_column(column, !negated);
    }
};

// ------------------------------------------------------------------------------------------
// Truth columns of comparisons and big-M sizing (truth_columns.cpp; the values a sum of
// terms takes, its lattices: whole_values.cpp)
// ------------------------------------------------------------------------------------------
// The walk of the unconditional rows (collect_bounds) reads each forall and row through this
// class's own loops and forms: the middle end's walk, the sparse back end's reading.
class BoolColumns;
// A fraction of whole numbers, reduced, its denominator positive (whole_values.cpp computes
// with it).
struct Fraction {
    std::int64_t num = 0;
    std::int64_t den = 1;
};
class TruthColumns : private model::LoopRows {
  public:
    TruthColumns(RunState &state, BoolColumns &logic) : m_state(state), m_logic(logic) {}

    // ---- linear forms ----
    // The form of an expression under env. Boolean operands inside arithmetic count as 0/1
    // through their truth (so a sum of comparisons counts the true ones, each kept instance
    // once per occurrence); a sum filter must be ground. A constant that is no number and a
    // term on a name without a column are errors.
    LinearForm form(const Value &expr, const Value &env);
    // left - right.
    LinearForm difference(const Value &left, const Value &right, const Value &env);
    // A coefficient map by column name plus a constant, as a form (a name without a column
    // is an error).
    LinearForm from_coefs(const CoefMap &coefs, double constant);
    // The terms take integer values only: every column integral, every coefficient an
    // integer.
    bool integral(const LinearForm &f) const;

    // ---- big-M ----
    // Smallest and largest value of the terms (the constant left out) over the columns'
    // bounds: the registry's pair narrowed by the collected bounds, which first take in
    // what every unconditional row of the model implies; integral columns rounded inward.
    // Infinite where a needed bound is (no stand-in, no warning).
    std::pair<double, double> terms_range(const LinearForm &f);
    // ---- rows ----
    // Whenever `when` holds, f rel 0 holds. A constant true `when` posts the plain row, a
    // constant false posts nothing. A strict relation is exact only on an integral form
    // (shifted by 1), else refused with the not-supported error; "!=" gets a selector column.
    void require(const BoolTerm &when, const LinearForm &f, Rel rel);
    // The truth of f rel 0: a constant when f has no terms, else a new binary column tied
    // both ways (named `name` when given, else an auxiliary "_baux" column).
    BoolTerm reify(const LinearForm &f, Rel rel, const std::optional<std::string> &name = {});
    // f > 0 (f < 0 where `below`) over continuous values, posted as it must hold: f at least
    // the row's gap from 0, where the rule of doubles judges that gap at f's side.
    void require_beyond(const LinearForm &f, bool below);
    // The generator's note_gap_row, undone by a rollback.
    void note_gap_row(const std::vector<RowTerm> &row, double gap);
    /// A conditional row that a stand-in keeps, with its side: into m_stand_in_kept, undone by
    /// a rollback.
    void record_kept_row(const std::vector<BoolTerm> &when, const std::vector<RowTerm> &terms,
                         const Threshold &limit);

    // ---- truth columns of comparison nodes ----
    // The "cmp_flag_<n>" column of a comparison node ("binop" with sem_type "boolean", any
    // relational operator) under env; one column per canonical key (the comparison's form
    // over resolved columns), kept for the generator's life.
    std::string _comparison_truth_var(const Value &node, const Value &env);
    // The same truth with ground comparisons folded to a constant and a comparison of one
    // binary column read as that column (or its negation).
    BoolTerm comparison_truth(const Value &node, const Value &env);
    // The truth of a comparison node that names no decision variable, decided as the
    // evaluator decides filters (integers exactly, texts and records by value); nothing when
    // it names one or is not decided at compile time.
    std::optional<bool> ground_truth(const Value &node, const Value &env);
    // The truth of f rel 0 on the same terms: a constant, a binary column of f itself, or the
    // cached "cmp_flag_" column of the form's canonical key.
    BoolTerm truth_of(const LinearForm &f, Rel rel);
    // The truth columns of the kept instances of a counting sum (a sum whose body is one
    // comparison), in instance order; nothing when `sum_node` is no counting sum.
    std::optional<std::vector<std::string>> _sum_comparison_truth_vars(const Value &sum_node,
                                                                       const Value &env_local);

  private:
    // Thresholds of the terms g for one relation of g to t: it holds exactly when
    // g <= true_at_most and fails exactly when g >= false_at_least, the row's gap apart (one
    // unit over an integral g, else row_gap). Strict: g < t.
    struct Split {
        Threshold true_at_most;
        Threshold false_at_least;
    };
    // `rest`: what the side t (whole values past 2^53) lost in rounding to its double;
    // `negated`: g and t are the comparison's sides negated (a `>=` split as the `<=` of -g),
    // which the finding of such a side undoes to name the side as written.
    Split split_le(double t, bool strict, const std::vector<RowTerm> &terms, double rest = 0.0,
                   bool negated = false) const;

    void add_expr(FormParts &acc, const Value &expr, const Value &env, double scale);
    void add_truth(FormParts &acc, const BoolTerm &t, double scale);
    void collect_bounds();
    // A forall's rows in each combination of its loops, and one row with its loops' values.
    void forall(const Value &node, const std::vector<Value> &inner, const Value &env) override;
    void row(const Value &node, const Value &env) override;
    bool collect_by_slots(const Value &node, const std::vector<Value> &inner, const Value &env);
    // One planned row of collect_by_slots for the loops' values `at`; false, having added
    // nothing, where a plan cannot tell or a term has no column of its own.
    bool planned_row(AccessPlans::ExprPlan *const plan[2], AccessPlans::SlotLayout *const layout[2],
                     std::vector<const Value *> slots[2], const std::vector<const Value *> &at,
                     LeanForm sides[2], Rel rel);
    // The bounds that terms + constant rel 0, holding unconditionally, gives the walk.
    void add_unconditional(const LinearForm &f, Rel rel);
    // The values that the unconditional equations leave a column that is not integral: an
    // equation whose other columns take whole numbers (or values of their own such lattice)
    // ties it to offset + step * k for whole k (step 0: one value). whole_values.cpp.
    void collect_lattices(const model::RowSet &rows);
    // Whether terms never equal t over the values the model leaves their columns: whole
    // numbers for an integral column, its lattice for a column an equation ties to them.
    bool never_equal(const std::vector<RowTerm> &terms, double t);
    // When every literal of `when` holds: terms <= threshold (terms >= threshold). A row whose
    // numbers doubles cannot hold (an undecided strict gap, a big-M value beside which doubles
    // lie further apart than the tolerance, one from 1e15 on that HiGHS cannot hold at all)
    // goes to the script's exact program with its exact side (record_exact_row).
    void conditional_le(const std::vector<BoolTerm> &when, const std::vector<RowTerm> &terms,
                        const Threshold &threshold);
    void conditional_ge(const std::vector<BoolTerm> &when, const std::vector<RowTerm> &terms,
                        const Threshold &threshold);
    // Row `row` of A_ub into the generator's m_exact_rows, with its exact side `side` and the
    // answer `reason` for the script where its exact program cannot decide; undone by a
    // rollback. A `far` row (a big-M value HiGHS cannot hold) keeps the model from HiGHS.
    void record_exact_row(std::int64_t row, std::vector<double> side, bool strict,
                          const model::DoublesDecision &finding, bool far = false);
    Value comparison_key(const LinearForm &f, Rel rel) const;
    std::optional<std::vector<BoolTerm>> counting_terms(const Value &sum_node,
                                                        const Value &env_local);

    RunState &m_state;
    BoolColumns &m_logic; // the truths of boolean operands inside arithmetic
    bool m_bounds_collected = false;
    // offset + step * k for every whole k; step 0: offset alone.
    struct Lattice {
        Fraction offset;
        Fraction step;
    };
    std::optional<Lattice> lattice_of(const RowTerm *first, const RowTerm *last,
                                      std::int64_t free) const;
    std::unordered_map<std::int64_t, Lattice> m_lattices; // by column, from collect_bounds
    model::RowSet *m_rows = nullptr; // the unconditional rows while collect_bounds walks
    AccessPlans *m_plans = nullptr;  // the walk's plans while collect_bounds walks
    int m_depth = 0;
};

// ------------------------------------------------------------------------------------------
// Columns of boolean expressions (bool_columns.cpp)
// ------------------------------------------------------------------------------------------
class BoolColumns {
  public:
    BoolColumns(RunState &state, TruthColumns &truth) : m_state(state), m_truth(truth) {}

    // The name of a binary column that equals the truth of a boolean expression under env:
    // literals, boolean variables and v == 0/1 tests, comparisons, not, and, or, implies,
    // != (exclusive or) and == (equivalence) of boolean expressions, named aux_var nodes.
    std::string _bool_expr_var(const Value &node, const Value &env);
    // The same truth with constants folded and negations kept as negated columns.
    BoolTerm term(const Value &node, const Value &env);
    // The name of a column holding the truth `t` (a negation or a constant gets one).
    std::string column(const BoolTerm &t);

    // Connectives over truths; each new column is tied both ways to its operands.
    BoolTerm all_of(const std::vector<BoolTerm> &xs);
    BoolTerm any_of(const std::vector<BoolTerm> &xs);
    BoolTerm exclusive_or(const BoolTerm &a, const BoolTerm &b);
    BoolTerm equivalent(const BoolTerm &a, const BoolTerm &b);
    // Posts `t == value` (a constant that disagrees makes the model infeasible).
    void require(const BoolTerm &t, bool value);
    // Posts column `var_col` == t (one equality row).
    void tie(std::int64_t var_col, const BoolTerm &t);

    // (column name, 1 or -1) of a test `v == 1` / `v == 0` of a variable reference.
    std::pair<std::string, int> _atomic_bool(const Value &node, const Value &env);

    // Node predicates read from `type` and `sem_type` alone.
    static bool _is_bool_var(const Value &x);
    static bool _is_bool_expr(const Value &x);
    static bool _is_bool_composite(const Value &x);
    // (variable node, expression node) of `b == E` with a boolean variable b and a boolean
    // expression E that is no variable, either order; parentheses around the whole removed.
    static std::optional<std::pair<Value, Value>> _extract_var_equality(const Value &n);

  private:
    // Memo of one run: a node object under the printed bindings.
    struct MemoKey {
        const void *node;
        std::string env;
        bool operator==(const MemoKey &o) const { return node == o.node && env == o.env; }
    };
    struct MemoHash {
        std::size_t operator()(const MemoKey &k) const {
            return std::hash<const void *>{}(k.node) ^ (std::hash<std::string>{}(k.env) << 1);
        }
    };
    struct MemoEntry {
        Value node; // held, so its address stays its own
        BoolTerm truth;
    };

    static std::string env_text(const Value &env);
    static std::vector<Value> chain(const Value &node, NodeKind kind);
    BoolTerm dispatch(const Value &node, const Value &env);
    BoolTerm aux_var(const Value &node);
    BoolTerm connective(bool is_and, const std::vector<BoolTerm> &xs);
    Value literal_key(const BoolTerm &t) const;
    std::optional<BoolTerm> cached(const Value &key) const;

    RunState &m_state;
    TruthColumns &m_truth; // the truths of comparisons
    std::unordered_map<MemoKey, MemoEntry, MemoHash> m_memo;
    std::unordered_map<std::int64_t, std::int64_t> m_neg; // column -> its negation column
    std::optional<std::int64_t> m_true_col, m_false_col;
    int m_depth = 0;
};

} // namespace pemrix::matrix
