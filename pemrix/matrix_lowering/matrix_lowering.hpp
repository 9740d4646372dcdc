// The sparse back end: evaluates an OPL model tree at compile time, numbers the decision
// variables as columns and writes a SciPy/HiGHS script holding the objective vector, the
// constraint matrices as sparse triplets, the bounds and the integrality vector.
//
// One header for the whole module; each phase has its own source file and its own section
// below. Working data keeps Python's meaning (pemrix::Value) wherever the model tree or the
// data dictionary flows; hot structures (coefficient maps, the column registry, the row
// triplets) are plain C++.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "_shared/errors.hpp"
#include "_shared/line_writer.hpp"
#include "_shared/literal_parts.hpp"
#include "_shared/log.hpp"
#include "_shared/text.hpp"
#include "_shared/value.hpp"
#include "fault_notes/fault_notes.hpp"
#include "lowering_base/lowering_base.hpp"
#include "matrix_lowering/name_list.hpp"
#include "matrix_lowering/ordered_maps.hpp"
#include "model/bound_walk.hpp"
#include "model/doubles.hpp"
#include "model/evaluate.hpp"
#include "model/keyed_loops.hpp"
#include "model/model.hpp"
#include "model/node_kind.hpp"
#include "model/operator.hpp"

namespace pemrix::matrix {

using model::Op;
using model::op_of;
using model::Rel;
using model::rel_text;
using model::relation_of;
using model::truth_valued;

inline constexpr double BIG_M_DEFAULT = 1e6;
// The gap between a comparison over continuous values and its complement, per unit of the
// row's largest coefficient: a row sum(a_j x_j) keeps BOOL_EPS * max(1, max|a_j|), so that
// each variable moves by BOOL_EPS or more in its own units to cross it, whatever its
// coefficient, and the written row by BOOL_EPS or more, beyond HiGHS's tolerance (1e-6) on
// it. Sized by bench/bench_strict_gaps.py (bench/README.md, "Strict gaps").
inline constexpr double BOOL_EPS = 1e-05;
// HiGHS's MIP feasibility tolerance (integrality and rows): its default, under which the
// scripts solve (bench/bench_highs_settings.py: tighter ones lost the optimum of small models
// with large domains, or kept HiGHS searching for minutes), and the smallest one that still
// keeps a gap in principle. A row that needs less than the default has the solver's point
// checked; one that needs less than the floor is a row HiGHS cannot decide, and its optimum is
// checked by a second solve as well.
inline constexpr double MIP_TOL_DEFAULT = 1e-06;
inline constexpr double MIP_TOL_FLOOR = 1e-09;
// HiGHS refuses a model with a matrix entry from this size on in absolute value.
inline constexpr double kHighsLargestEntry = model::kLargestEntry;
// The largest big-M value a row takes to the script's exact program where HiGHS cannot hold
// it: Gurobi's infinity, below which the other back end states such a row in indicator form.
inline constexpr double kExactBigMBelow = 1e100;
// A variable's declared bounds (dvar float x[I] in 0..1) are its columns' bounds and rows as
// well, x >= 0 and x <= 1 for each element, as the scripts of small models have always
// written them. In a model of more columns than this, those rows are kept as the columns'
// bounds alone: they change no point's feasibility, and HiGHS keeps some 650 bytes a row
// through its solve (bench/README.md, "Memory in proportion to the model": two such rows a
// column took a 1,000,000-column model's solve from 1.4 to 3.1 GB).
inline constexpr std::size_t kBoundRowsUpTo = 10'000;
inline constexpr std::string_view kGapToleranceHead =
    "A row of a logical constraint with integral weights of ";
inline constexpr std::string_view kGapToleranceMid = " in all keeps a gap of only ";
inline constexpr std::string_view kGapToleranceTail =
    ": HiGHS's MIP tolerance cannot be made small enough to keep it, so the script checks the "
    "solver's point and its optimum, and reports an error where either is in doubt; bound the "
    "variables of the logical constraints more tightly";

// The kind of a node that must carry a type, read where a subscript node["type"] would be: a
// node without one fails as that subscript does (KeyError 'type', or TypeError for a value
// that is no mapping).
inline NodeKind kind_at(const Value &node) {
    const NodeKind k = node_kind(node);
    if (k == NodeKind::Other)
        (void)node.at("type");
    return k;
}

// The prefix of the back end's trace lines.
inline constexpr std::string_view kTraceTag = "[SciPyCSCCodeGenerator] ";

// Messages of sums, shared by the evaluator and the linear accumulators.
// (then the filter as the model writes it, in quotes)
inline constexpr std::string_view kSumFilterNotGround =
    "Sum filter cannot be decided at compile time: '";
inline constexpr std::string_view kSumTermType = "Sum term evaluated to unsupported type: ";
inline constexpr std::string_view kSumTermNotLinear =
    "Sum term is not a linear expression of decision variables: ";
// Message of a linear form (a constraint side) whose constant is a text or a record.
inline constexpr std::string_view kLinearConstantType =
    "Constant of a linear expression is not a number: ";

// The back end's refusal of a construct it does not compile: `what`, the construct as the
// model writes it (see notes::construct_text), in the text both back ends give.
NotSupportedError not_supported(const std::string &what);
// The refusal of a product or quotient of decision variables (`kind`, e.g. "variable *
// variable"), naming the construct as the model writes it.
NotSupportedError nonlinear_term(std::string_view kind, const std::string &construct);
// The quotient of decision variables in `construct`, in the text both back ends give.
NotSupportedError division_by_variable(const std::string &construct);
using notes::construct_text;

// What every evaluation returns: (coefficient map, constant). The constant is a number, a
// text (set element, unbound name, symbolic boolean text), a tuple, or a dict during field
// access.
struct Affine {
    CoefMap coefs;
    Value constant;
    // The constant is text that spells an operation (arithmetic, comparison, logic, an
    // unresolved field), not a data text such as a set element: such a value is no truth
    // value or number that compile-time decisions may rely on. Not visible to Python.
    bool symbolic = false;
    // The constant as the exact integer it stands for, when it is one: integers of the model
    // and the data fold exactly (2**53 + 1 - 2**53 is 1), and only the number written into
    // a coefficient or a right-hand side becomes a float. Kept only while it still agrees
    // with `constant` (see exact_of).
    std::optional<std::int64_t> exact{};
    // Beside columns, what the float constant lost in rounding where integers and floats were
    // summed or scaled into it (n + 2*m + 5 - 1e16 folds 5 - 1e16 to 4 - 1e16, and keeps -1):
    // the constant as written is `constant` + `rest`. A constant without columns is a datum,
    // Python's float, and carries none.
    double rest = 0.0;
};

// The exact integer of an evaluated constant, when it has one that agrees with it.
std::optional<std::int64_t> exact_of(const Affine &a);
// What the constant of `a` lost as its float: an exact integer's rounding, else `rest`.
double rest_of(const Affine &a);
// a + b, a - b, a * b of exact integers; beyond 64 bits the SemanticError "Integer overflow".
std::int64_t exact_add(std::int64_t a, std::int64_t b);
std::int64_t exact_sub(std::int64_t a, std::int64_t b);
std::int64_t exact_mul(std::int64_t a, std::int64_t b);
// The value of one operation on two constants, computed by the middle end so that both back
// ends fold data by one rule, or its fault in this back end's words. `left` and `right` are
// the operand nodes, which name a division by zero or a mismatch.
Value folded(const model::Evaluated &v, const Value &left, const Value &right);
// How this back end reads a value of the middle end's evaluator: the reading decides the
// words of its faults.
enum class Reading {
    Constant,         // a constant of an expression (ExpressionEvaluator)
    LoopBound,        // a bound of a loop's range or of a variable's index range
    DataBound,        // a bound of a range that the data stage lays data out over
    DataBoundLenient, // the same in the set x range normalisation, which names no node
};
// What is left of a value once its faults are worded.
struct Read {
    bool to_handler = false; // a constant the middle end does not tell: its handler reads it
    std::int64_t bound = 0;  // a bound's whole number
};
// The one place this back end words the middle end's faults (ground.cpp): a fault of the
// value is thrown in the words of `where`.
Read read_evaluated(const model::Evaluated &v, Reading where);
// "Unsupported <context> type: <typ>" and "Unsupported operator in <context>: <op>", the
// openings of this back end's refusals of a node or an operator it does not compute.
inline constexpr std::string_view kUnsupported = "Unsupported ";
// How the refusals of this back end name it: "... is not supported by the SciPy code
// generator."
inline constexpr std::string_view kGenerator = "SciPy";
inline constexpr std::string_view kUnsupportedOperatorIn = "Unsupported operator in ";
SemanticError unsupported_type_error(std::string_view context, std::string_view typ);

// (is a variable, value or column name, defaulted)
struct Resolved {
    bool is_var = false;
    Value value;
    bool defaulted = false;
    // An integer of the data, which `value` holds as a float (see Affine::exact).
    std::optional<std::int64_t> exact{};
};

// One [lower, upper] pair of a column; None is an open end. Kept as Values so the script
// prints them as the model gave them.
struct Bound {
    Value lo;
    Value hi;
};

// Rows of one block (equality or <=) as coordinate triplets plus right-hand sides. Only the
// triplets are kept: dense copies for Python callers are made on request.
struct RowBlock {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> cols;
    std::vector<double> data;
    std::vector<double> rhs;
    std::int64_t count() const { return static_cast<std::int64_t>(rhs.size()); }
};

// A row x <= b (`upper`) or -x <= b on one column, kept as the side b or -b of the column's
// bounds instead of a row.
struct BoundRow {
    std::int64_t column;
    bool upper;
    double side;
};

// A NotSupportedError where the rows added to `block` from entry `from` and row `rows_from`
// on, or the objective's costs, hold a number HiGHS cannot take as it stands.
// Rows of `far_rows` (ascending) are exempt: the script's exact program alone reads them.
void check_highs_range(const RowBlock &block, std::size_t from, std::size_t rows_from,
                       bool equality, const std::vector<std::int64_t> &far_rows = {});
void check_highs_costs(const std::vector<double> &costs);

// Script lines of the column vectors and the objective vector: written by the variables
// section, rewritten by the constraint driver and written again before the solve block.
inline constexpr std::string_view kVarNamesPrefix = "var_names = ";
inline constexpr std::string_view kBoundsPrefix = "bounds = ";
inline constexpr std::string_view kIntegralityPrefix = "integrality = ";
inline constexpr std::string_view kCPrefix = "c = ";
// Python list text, each written in one pass: ['x', 'y'], [[0, None]], [0, 1], [1.0, 2.5]
std::string names_list_text(const NameList &xs, std::string_view prefix = {});
std::string bounds_list_text(const std::vector<Bound> &bs, std::string_view prefix = {});
std::string int_list_text(const std::vector<std::int64_t> &xs, std::string_view prefix = {});
std::string float_list_text(const std::vector<double> &xs, std::string_view prefix = {});
// Past this many items, a vector of the matrix section is written as one text: numbers that
// numpy reads (np.fromstring(text, sep=' ')), names split at the line ends between them.
// CPython holds some 800 bytes an item while it compiles a list literal (running the script
// of a 300,000-column model took 2.6 GB, most of it that), and a text costs it little more
// than its bytes. The text gives the value that a solve in this process hands the script (a
// numpy array where only the solver reads the vector, a list of floats for a right-hand side,
// a list of texts for the names), so the script's solve reads it unchanged. Shorter vectors
// keep the literal a reader scans.
inline constexpr std::size_t kListLiteralUpTo = 20'000;
// A vector's text in that form: floats (a list of them where `as_list`), integers (int32
// `indices` where they fit a matrix's), the columns' names, the bounds as the (n, 2) float
// array linprog reads (nan for None; a side of another kind keeps the list).
std::string float_vector_text(const std::vector<double> &xs, std::string_view prefix, bool as_list);
std::string int_vector_text(const std::vector<std::int64_t> &xs, std::string_view prefix,
                            bool indices);
std::string names_vector_text(const NameList &xs, std::string_view prefix);
std::string bounds_vector_text(const std::vector<Bound> &bs, std::string_view prefix);
// float(x) of a bound side as np.array(bounds, dtype=float) reads it: nan for None; nothing
// for a side of another kind (a text, a container).
std::optional<double> bound_number(const Value &v);

// A big literal of the script kept as a value instead of text (handover.cpp). A solve in
// this process takes these values directly rather than having Python compile their text.
struct LiteralSlot {
    // How the value reaches Python: a float64 array (Floats), a sequence of floats that
    // numpy reads as a buffer (FloatList, for the right-hand sides that the script tests for
    // truth and turns into lists; the text writes a list), an int64 array (Ints), the
    // int32 array of a matrix's row or column numbers (Indices), a list of texts (Names),
    // the float (n, 2) array that linprog makes of the bounds (Bounds), or the Python object
    // of a data value (Data).
    enum class Form { Floats, FloatList, Ints, Indices, Names, Bounds, Data };
    Form form = Form::Data;
    std::string name; // the script variable the line assigns
    // Shared so that arrays made for Python can hold the numbers without a copy.
    std::shared_ptr<const std::vector<double>> floats;
    std::shared_ptr<const std::vector<std::int64_t>> ints;
    std::shared_ptr<const std::vector<std::int32_t>> indices;
    NameList names;
    std::vector<Bound> bounds;
    Value data;
};

using parts::ScriptPart;

class SciPyCSCCodeGenerator;
class AccessPlans;
class ConstraintRun;

// ------------------------------------------------------------------------------------------
// Compile-time expression evaluator (evaluator.cpp, evaluator_names.cpp)
// ------------------------------------------------------------------------------------------
// Whether a node kind has a handler `_eval_<type>` (evaluator_kinds.def); every other kind
// goes to the literal fallback.
bool has_eval_handler(NodeKind k);

// A constant: no columns.
inline Affine ground(Value c) { return Affine{CoefMap{}, std::move(c)}; }

// The items of a list or tuple node; anything else is no list of nodes.
inline ItemSpan node_list(const Value &v) {
    if (v.is_list() || v.is_tuple())
        return v.items();
    throw not_iterable(v);
}

// Keeps a counter raised while the base of a field access is evaluated.
class CounterGuard {
  public:
    explicit CounterGuard(int &c) : m_c(c) { ++m_c; }
    ~CounterGuard() { --m_c; }
    CounterGuard(const CounterGuard &) = delete;
    CounterGuard &operator=(const CounterGuard &) = delete;

  private:
    int &m_c;
};

class ExpressionEvaluator {
  public:
    explicit ExpressionEvaluator(SciPyCSCCodeGenerator *parent_) : parent(parent_) {}
    SciPyCSCCodeGenerator *parent;

    // The handler of a node type: the kind whose `_eval_<type>` method exists.
    std::optional<NodeKind> _get_handler(const std::string &t) const;
    Affine call_handler(NodeKind k, const Value &expr, const Value &env);

    // env: a dict Value mapping loop-variable names to their values (None = empty).
    Affine eval(const Value &expr, const Value &env = Value());

    static Value _extract_index_value(const Value &idx);
    Affine _eval_tuple_literal(const Value &expr, const Value &env);
    Affine _eval_minl(const Value &expr, const Value &env);
    Affine _eval_maxl(const Value &expr, const Value &env);
    Affine _handle_literal_fallback(NodeKind kind, const Value &expr, const Value &env);
    Value _rewrite_implies(const Value &expr);
    Affine _eval_boolean_literal(const Value &expr, const Value &env);
    Affine _eval_conditional(const Value &expr, const Value &env);
    Affine _eval_field_access(const Value &expr, const Value &env);
    Affine _resolve_tuple_field_access_by_index(const Value &base, const std::string &field,
                                                const Value &tuple_val);
    std::optional<std::string> _find_tuple_type_for_iterator(const std::string &iterator_name);
    Affine _eval_number(const Value &expr, const Value &env);
    Affine _eval_name(const Value &expr, const Value &env);
    Affine _eval_indexed_name(const Value &expr, const Value &env);
    Affine _eval_index_expr(const Value &dim_expr, const Value &env);
    Affine _handle_tuple_indexed(const Value &expr, const std::vector<Value> &indices);
    Affine _eval_name_reference_index(const Value &expr, const Value &env);
    Affine _eval_binop(const Value &expr, const Value &env);
    Affine _handle_binop_add(const Value &left, const Value &right, const Value &env);
    Affine _handle_binop_sub(const Value &left, const Value &right, const Value &env);
    Affine _handle_binop_mul(const Value &left, const Value &right, const Value &env);
    Affine _handle_binop_div(const Value &left, const Value &right, const Value &env);
    Affine _handle_binop_cmp(const Value &left, const Value &right, const std::string &op,
                             const Value &env);
    Affine _eval_uminus(const Value &expr, const Value &env);
    Affine _eval_sum(const Value &expr, const Value &env);
    bool _sum_index_constraint_satisfied(const Value &expr, const Value &env2);
    Affine _eval_parenthesized_expression(const Value &expr, const Value &env);
    Affine _eval_not(const Value &expr, const Value &env);
    Affine _eval_and(const Value &expr, const Value &env);
    Affine _eval_or(const Value &expr, const Value &env);

  private:
    bool symbolic_bool() const;
    Affine eval_equality(const Value &left, const Value &right, const Value &env);
    Affine eval_compared(const Value &operand, const Value &env);
    Affine eval_bool_disequality(const Value &left, const Value &right, const Value &env);
    Affine eval_relation(const Value &expr, const Value &env);
    // left rel right, decided over data, symbolic over columns during the constraint build.
    Affine eval_comparison(const Value &left, const Value &right, Rel rel, const Value &env);
    Affine eval_logic(const Value &expr, const Value &env, bool is_and);
    Affine eval_list_extreme(const Value &expr, const Value &env, bool is_min);
    Value index_tuple_element(const Value &e, const Value &env);
    Value tuple_literal_element(const Value &e, const Value &env);
    Affine index_name_lookup(const Value &name, const Value &env);
    // A subscript that the middle end does not tell, read by its form.
    Affine index_by_form(const Value &dim_expr, const Value &env);

    int m_depth = 0;              // recursion guard for eval and the tree searches
    int m_field_access_depth = 0; // > 0 while the base of a field access is evaluated

  public:
    // ---- ground subtrees (ground.cpp) ----
    // Whether `expr` reads a decision variable where `env` binds the loop variables.
    bool reads_variable(const Value &expr, const Value &env);
    // The value of a subtree that reads no decision variable, by the middle end.
    model::Evaluated ground_value(const Value &expr, const Value &env);
    // That value as a constant; nothing where `expr` reads a variable or the middle end
    // leaves it to the node's handler (see read_evaluated).
    std::optional<Affine> ground_constant(const Value &expr, const Value &env);
    // Where ground_value reads `t.f` of the record that loop `loop` holds (model::field_place).
    std::optional<std::size_t> field_place(const Value &node, const model::Binding &loop) {
        return model::field_place(node, ground_context(), loop);
    }

  private:
    model::Ground &ground_context();
    model::VariableReads m_reads_variable;
    std::unordered_set<std::string> m_variable_names;
    std::optional<model::Ground> m_ground;
    std::tuple<const void *, std::size_t, const void *, std::size_t> m_ground_key{};
};

// ------------------------------------------------------------------------------------------
// The generator
// ------------------------------------------------------------------------------------------
class SciPyCSCCodeGenerator : public base::SciPyCodeGeneratorBase {
  public:
    // ---- construction and state (generator.cpp) ----
    // ast: exact dict; data_dict: exact dict or None. The binding layer builds `logger_sink`
    // from the logger argument; the core only stores it.
    SciPyCSCCodeGenerator(Value ast_, Value data_dict_);

    Logger log;      // module logger "pemrix.matrix_lowering" (trace lines)
    Value ast;       // the caller's tree, not copied
    Value data_dict; // own shallow copy with inline parameter values added
    LineWriter out;  // scipy_code_lines + indent_level
    NameList var_names;
    OrderedMap<std::int64_t> var_indices;
    // Coefficient keys (columns.cpp). The key of a name is its column's position; a name
    // without a column gets a negative key of its own, kept for this generator's life.
    ColKey coef_key(std::string_view name);
    // The name a key stands for, as the registry spells it.
    std::string coef_name(ColKey key) const;
    // The column of a key now (a stand-in whose name has become a column since reads as
    // that column), or -1.
    std::int64_t coef_column(ColKey key) const;
    std::vector<std::string> m_unnamed_keys;
    std::unordered_map<std::string, ColKey> m_unnamed_index;
    std::vector<Bound> bounds;
    bool has_bounds = true; // absent only if a caller deletes it; kept for the aux helper
    std::vector<double> c;
    bool has_c = true;
    // The rule of doubles over the objective `c` and each column's bounds: whether the solve
    // must scale the objective by a power of two (and by which) for the solvers' dual tolerance
    // to tell its small weights from none. A fact for the script's solve, which maps the
    // optimum back; read after the objective is built.
    model::DoublesDecision objective_doubles() const;
    RowBlock A_eq_block; // A_eq / b_eq after constraint assembly
    RowBlock A_ub_block; // A_ub / b_ub
    std::string results_varname = "results";
    Value _comparison_truth_cache = Value::dict();
    Value _bool_subtree_cache = Value::dict();
    std::vector<Value> lower_bounds;
    std::vector<Value> upper_bounds;
    double obj_const_offset = 0.0;

    // Fields that later phases create; absent until then.
    std::optional<Value> tuple_types; // dict: type name -> list of field records
    std::optional<std::vector<std::int64_t>> integrality;
    std::optional<bool> _allow_symbolic_bool;
    // The bounds the constraint runs collect, by column name (and by declared name, the
    // loosest over its elements). Mutable: a read moves m_recorded_bounds in first.
    mutable std::optional<Value> _collected_lbs; // dict
    mutable std::optional<Value> _collected_ubs; // dict
    /// Moves the bounds recorded by column (record_column_bound) into the collected bounds,
    /// in the order they were recorded; every read or write of those dicts calls it first.
    void flush_recorded_bounds() const;
    /// Records `side` `value` of the registered column `col`, whose reference `var` (an
    /// indexed name stands for its declared name too) a row bounds, for the collected bounds.
    void record_column_bound(std::int64_t col, const Value &var, model::RowSide side, double value);
    std::optional<std::vector<std::string>> aux_created;
    std::unique_ptr<ExpressionEvaluator> _expr_evaluator;
    std::optional<std::int64_t> _impl_counter;
    // The number of the next disjunction flag "or_flag_<n>" to try.
    std::int64_t or_flag_counter = 0;
    // Per base name of _ensure_aux_binary, the suffix its search for a free name resumes at
    // (0 is the base itself): every name <base>, <base>_1, ... below it is a column. It holds
    // only while columns are appended; whatever removes or replaces columns forgets it or
    // puts back a copy taken before them.
    std::vector<std::pair<std::string, std::int64_t>> aux_binary_resume;
    // Replacement for _resolve_param_value during one linear accumulation.
    std::function<Resolved(const std::string &, const Value &, const Value &, bool)>
        _resolve_param_value_override;

    std::string _indent() const;
    void _add_code_line(std::string_view line);
    // _add_code_line for a line the caller hands over (a long literal): kept, not copied.
    void add_owned_line(std::string line);
    // The script, built once: a second call gives the same text, or the same error.
    std::string generate_code() override;
    // The same text without a copy of it.
    const std::string &generate_code_text();
    // The script generated as its lines, for a caller that writes them out joined by line
    // ends without making that text (the command line's --out-file); nullptr where the
    // text is made already (generate_code_text then gives it). Generation runs once: the
    // lines stay until generate_code_text joins them.
    const std::vector<std::string> *generate_script_lines();
    bool m_lines_unjoined = false;
    std::optional<std::string> m_script;
    std::exception_ptr m_generate_error;
    void run_generation();
    // The script lines (scipy_code_lines). Once the text is written its lines are kept only
    // as that text, the script's largest data held once; they are cut out of it again when
    // asked for.
    std::vector<std::string> &code_lines();
    bool m_lines_in_script = false;
    std::size_t m_script_line_count = 0;
    // While one compilation writes its script: how many columns the column-vector lines
    // (names, bounds, integrality, c) were written for, and whether they still describe
    // the vectors as they are. Such lines are not written again.
    std::optional<std::size_t> m_column_lines_size;
    bool m_column_lines_fresh = false;
    // While one compilation writes its script the variables leave the bounds line to the
    // constraints, which narrow the bounds by the sides their rows state: the line is then
    // written once. `m_bounds_line_owed`: the lines hold the stand-in, the prefix alone.
    bool m_bounds_line_later = false;
    bool m_bounds_line_owed = false;
    // The stand-in replaced by the bounds line of the bounds as they are.
    void write_owed_bounds_line();
    void append_no_column_block();
    void append_columns_and_solve_block();
    // The warning at compile time that no tolerance HiGHS allows keeps every gap.
    void warn_gap_tolerance();

    // ---- big literals written as text or handed over (handover.cpp) ----
    // The script as parts: the same lines as generate_code's text, except that each big
    // literal line (c, the matrix triplets and right-hand sides, var_names, bounds,
    // integrality, the data section's containers) is a part of its own whose value is in
    // literal_slots(). On a generator that has already written its text, the one part is
    // that text. generate_code afterwards gives the text, every literal written out.
    std::vector<ScriptPart> generate_code_parts();
    const std::vector<LiteralSlot> &literal_slots() const { return m_slots; }
    // The lines that assign a big literal. In hand-over mode each is a marker line holding
    // a slot number instead of the literal text; otherwise it is the text, as the list
    // writers spell it.
    std::string float_vector_line(std::string_view prefix, const std::vector<double> &xs,
                                  bool as_list = false);
    std::string int_vector_line(std::string_view prefix, const std::vector<std::int64_t> &xs);
    // The row or column numbers of a matrix's triplets: the same text, handed over as int32,
    // the index type scipy's sparse matrices keep (an int64 array is copied down to it).
    std::string index_vector_line(std::string_view prefix, const std::vector<std::int64_t> &xs);
    std::string names_line(const NameList &xs);
    std::string bounds_line(const std::vector<Bound> &bs);
    std::string data_line(const std::string &script_var, const Value &v);
    // A line being overwritten or dropped gives its slot back.
    void release_literal_line(const std::string &line);
    // Python source of a slot's value, exactly as the text form writes it.
    static std::string literal_text(const LiteralSlot &slot);
    std::string text_of_parts() const;
    bool handing_over() const;
    bool m_hand_over = false;
    bool m_parts_made = false;
    std::vector<LiteralSlot> m_slots;

    // ---- rendering of expressions as text (render.cpp) ----
    std::string _emit_python_expr(const Value &expr, const Value &env = Value());
    std::string _emit_symbolic_expr(const Value &expr);
    std::string _traverse_expression(const Value &expr);
    // The text of an expression; _emit_python_expr's own result, which is None when a
    // name node holds None, is emit_python_result.
    std::optional<std::string> emit_python_result(const Value &expr, const Value &env);
    std::string _format_varname(const Value &base, const Value &indices, bool is_tuple_indexed);

    // ---- data declarations and .dat data (data_section.cpp) ----
    void _generate_data_declarations(const Value &data_dict_arg);
    Value _get_param_decl_map();
    Value _convert_flat_kv_to_dict(const Value &param_data);

    // ---- declaration lookup and name resolution (names.cpp) ----
    // First declaration of that name (and kind, when given), or None. Backed by a name index
    // built on first use and rebuilt when the declaration list changes.
    Value _find_decl(const Value &name, const Value &decl_type = Value());
    // The same lookups for one kind of declaration.
    Value _find_decl(const Value &name, NodeKind kind);
    std::vector<Value> _find_decls(const std::string &name, NodeKind kind);
    template <class Filter> Value first_decl_where(const Value &name, const Filter &keep);
    template <class Filter>
    std::vector<Value> decls_where(const std::string &name, const Filter &keep);
    // The middle end's declaration index, rebuilt when the declaration list changes.
    const model::Declarations &model_declarations() { return m_model_decls.of(ast); }
    // Whether `expr` reads a decision variable that no loop variable of `env` hides (none:
    // every name of a decision variable counts), answered once per node.
    bool mentions_variable(const Value &expr, const Value &env = Value());
    // Refuses a sum's filter that evaluated to no truth value (`value`) under the loop
    // variables of `env`.
    [[noreturn]] void _refuse_sum_filter(const Value &filter, const Affine &value,
                                         const Value &env);
    model::DeclarationsCache m_model_decls;
    // A range bound outside any loop (or, with `env`, inside the loops it names), through
    // the middle end's evaluator, with this back end's texts.
    std::int64_t static_bound(const Value &expr, model::Env *env = nullptr);
    std::vector<Value> _find_decls(const std::string &name, const Value &decl_type = Value());
    void _handle_tuple_type_declaration(const Value &decl);
    void _handle_set_of_tuples_declaration(const Value &decl, const Value &data_dict_arg);
    Value _resolve_tuple_field(const Value &tuple_type, const Value &field, const Value &tuple_val);
    // Loop-variable names of iterators over sets of tuples: a list of distinct names.
    Value _get_tuple_set_names(const Value &iterators);
    std::optional<std::int64_t> _resolve_tuple_index_varname(const std::string &vname);
    // Calls _resolve_param_value_override when one is installed.
    Resolved _lookup_var_or_param(const std::string &name, const Value &indices = Value(),
                                  const Value &env = Value(), bool default_zero_if_missing = false);
    Resolved _resolve_param_value(const std::string &name, const Value &indices = Value(),
                                  const Value &env = Value(), bool default_zero_if_missing = false);
    std::optional<Resolved> _resolve_variable(const std::string &name, const Value &indices);
    // The first declaration of `name` declares data (a parameter, set, range, ...), not a
    // decision variable: such a name is never read as a column.
    bool declared_as_data(const std::string &name);
    std::optional<Resolved> _resolve_parameter(const std::string &name, const Value &indices,
                                               const Value &env,
                                               bool default_zero_if_missing = false);
    std::optional<Resolved> _resolve_ast_parameter(const std::string &name, const Value &indices);
    // Error builders: return the exception for the caller to throw. Arguments are rendered
    // as Python's str() does (texts unquoted).
    SemanticError _not_found_error(const Value &what, const Value &name);
    SemanticError _unsupported_type_error(const Value &context, const Value &typ);
    SemanticError _unsupported_operator_error(const Value &context, const Value &op);
    // Lookup caches of this generator (declaration index, column names without brackets,
    // set positions); built on first use.
    struct NameCaches;
    std::shared_ptr<NameCaches> m_name_caches;
    NameCaches &name_caches();
    // Helpers of the parameter lookup: dimension record of a parameter, first index of its
    // positional data, element position in a named-set dimension, tuple keys of a mapping.
    Value param_dimension(const std::string &name, std::size_t i);
    std::int64_t list_start(const std::string &name, std::size_t i);
    // While the columns, the objective and the rows are built, declarations and the
    // normalised data no longer change, so per-name answers of the lookups are kept.
    struct LookupMemo {
        bool on = false;
        std::unordered_map<std::string, std::int64_t> list_start;
        std::unordered_map<std::string, Value> first_decl;
        // The elements of each named set, listed once for every loop over it (key: the
        // name, then whether data that no declaration names was asked for).
        std::unordered_map<std::string, Value> set_domains;
    };
    LookupMemo m_memo;
    class MemoScope {
      public:
        explicit MemoScope(SciPyCSCCodeGenerator &g) : m_g(g) {
            m_g.m_memo = LookupMemo{};
            m_g.m_memo.on = true;
        }
        ~MemoScope() { m_g.m_memo = LookupMemo{}; }
        MemoScope(const MemoScope &) = delete;
        MemoScope &operator=(const MemoScope &) = delete;

      private:
        SciPyCSCCodeGenerator &m_g;
    };
    std::optional<std::size_t> set_dimension_position(const std::string &name, std::size_t i,
                                                      const Value &idx, const Value &idx_eval,
                                                      std::string &set_name);
    // The named set that dimension `i` of `name` runs over, for positional data: an
    // element's position there is its ordinal. nullptr when that dimension is no named set
    // with a list of elements.
    const model::Domain *set_positions(const std::string &name, std::size_t i,
                                       std::string &set_name);
    // The data a parameter lookup of `name` with indices starts from, when reading it needs
    // no rewriting first: nothing for absent data, a flat key/value list (the lookup turns
    // it into a mapping) or a mapping keyed by tuples.
    std::optional<Value> plain_param_data(const std::string &name);
    bool dict_has_tuple_key(const Value &d);

    // ---- iterators and index evaluation (iterators.cpp) ----
    Affine _eval_expr(const Value &expr, const Value &env = Value());
    Affine _eval_index_expr(const Value &dim_expr, const Value &env);
    ExpressionEvaluator &evaluator(); // creates _expr_evaluator on first use
    // Static domains: (loop-variable names, one domain list per iterator), computed without
    // any environment. Ranges that depend on loop variables (of an enclosing forall or of an
    // earlier iterator of the same list) need _iterate_iterators_dynamic, which evaluates
    // each domain per binding; here such a bound name is an error, never a guess.
    std::pair<std::vector<Value>, std::vector<Value>> _unroll_iterators(const Value &iterators);
    std::int64_t _eval_bound_dynamic(const Value &expr, const Value &env);
    // (environment, index tuple) per combination, in nested-loop order; each domain is
    // evaluated in the environment of the outer loop variables and the earlier iterators.
    std::vector<std::pair<Value, Value>> _iterate_iterators_dynamic(const Value &iterators,
                                                                    const Value &outer_env);
    // The same combinations in one working environment that each combination overwrites,
    // for callers that read it only while `fn` runs (no copy per combination); a domain
    // that does not depend on the environment is computed once. With the `filter` that `fn`
    // applies, a loop that the filter keys goes through the matches of its key only
    // (keyed_levels.cpp): `fn` still decides each combination, and sees the same ones;
    // `answered`, where given, tells it before each call whether the keyed equalities are
    // the whole filter and every keyed loop went through its matches, so that it passes.
    void visit_bindings(const Value &iterators, const Value &outer_env,
                        const std::function<void(const Value &env)> &fn,
                        const Value &filter = Value(), bool *answered = nullptr);
    // The same combinations, handed to `fn` one at a time (a fresh environment each, and the
    // values chosen so far) instead of being collected: a sum over n terms then holds one
    // environment at a time, not n. `filter` as for visit_bindings.
    void visit_iterator_combinations(
        const Value &iterators, const Value &outer_env,
        const std::function<void(const Value &env, const std::vector<Value> &values)> &fn,
        const Value &filter = Value());

    // ---- keyed loops (keyed_levels.cpp) ----
    // The plan of a loop list under its filter (model/keyed_loops.hpp): empty outside the
    // build of the objective and the rows, or where the filter keys no loop.
    const model::KeyedLoops &keyed_plan(const Value &iterators, const Value &filter);
    // Whether that plan's equalities are the whole filter (SetIndexes::answers_filter).
    bool keyed_whole(const Value &iterators, const Value &filter);
    // The positions in `domain` (the run's list of the loop's set) of the elements that a
    // keyed loop visits in `env`, the outer loops and the earlier ones bound there; nothing
    // where the loop goes through its whole domain: the key is not computed by the middle
    // end, or no index can tell.
    std::optional<model::ElementIndex::Positions>
    keyed_matches(const model::KeyedLoop &loop, const Value &domain, const Value &env);
    // The plans and indexes of one run, beside the run's lists of the sets they index.
    std::unique_ptr<model::SetIndexes> m_set_indexes;
    // Entries the rows ahead are expected to add, for the next row stored to set aside at
    // once (RowEmitter::store_merged) instead of doubling its lists a score of times: a
    // keyed sum adds its set's size the first time it runs, as a forall over distinct keys
    // visits each element once. Memory set aside, never a result.
    void expect_row_entries(const model::KeyedLoop &loop, std::size_t n) {
        if (!std::exchange(m_keyed_sites[&loop].sized, true))
            m_row_entries_ahead += n;
    }
    std::size_t take_row_entries() { return std::exchange(m_row_entries_ahead, 0); }
    std::size_t m_row_entries_ahead = 0;
    // What a keyed loop learnt at its first run, for the runs after it (one per row).
    struct KeyedSite {
        bool sized = false; // its set's size is in m_row_entries_ahead
        // A key `n.id` of an outer loop's record: the name, and the field's place in the
        // record as the evaluator reads it (model::field_place); none where it reads
        // otherwise. Unset until asked.
        std::optional<std::optional<std::size_t>> key_place;
        std::string key_loop;
    };
    std::unordered_map<const model::KeyedLoop *, KeyedSite> m_keyed_sites;
    Value _eval_index(const Value &idx, const Value &env);
    // The text of a parameter reference whose subscripts lie outside the declared domains;
    // nullopt when each is inside, or its domain is not known.
    std::optional<std::string> param_outside_domain(const std::string &name, const Value &indices,
                                                    const Value &env);
    // Domain of a named range or set (not-found error when nothing names it); the domain
    // of one iterator record in an environment.
    Value named_domain(const Value &name, bool undeclared_data);
    Value dynamic_domain(const Value &it, const Value &env);
    static Value normalize_index(const Value &idx);
    std::pair<Value, bool> _should_include_sum_term(const Value &loop_vars, const Value &idx_tuple,
                                                    const Value &tuple_set_names, const Value &env,
                                                    const Value &index_constraint,
                                                    const Value &expr,
                                                    const Value &eval_env = Value());
    bool _is_tuple_indexed(const Value &decl);
    bool _is_number_literal_index(const Value &dim);
    bool _is_field_access_index(const Value &dim);
    Value _extract_field_access_index(const Value &dim, const Value &env);
    Value _extract_tuple_index(const Value &dim, const Value &env);
    Value _extract_normal_index(const Value &dim, const Value &env);
    Value _normalize_index_for_varname(const Value &idx);

    // ---- decision-variable columns and bounds (columns.cpp) ----
    // The columns one indexed declaration registered: position start + k holds the k-th
    // combination of `dims` in nested-loop order (first dimension outermost), one column per
    // combination. A block that had to leave a combination out (a repeated set element)
    // lists the index of each of its columns instead.
    struct ColumnBlock {
        std::int64_t start = 0;
        std::int64_t count = 0;
        std::string variable;
        // The names are the variable's name and the index texts joined with "_" (the
        // spelling a lookup of those index values builds).
        bool joined = false;
        std::vector<std::vector<Value>> dims;
        bool listed = false;
        std::vector<Value> indices; // per column, when listed
        // The index tuple of combination `k`, and of the column at `pos`.
        Value combination(std::int64_t k) const;
        Value index_of(std::int64_t pos) const;
    };
    // The three column lists of one _build_variables run; they become the registry only
    // when the run has finished.
    struct ColumnLists {
        NameList var_names;
        std::vector<Bound> bounds;
        std::vector<std::int64_t> integrality;
        // Which declaration of this run registered each column, and for which index tuple
        // (None for a scalar): a name met again for the same tuple is a repeated set
        // element; for another tuple or another declaration it would merge two variables.
        std::vector<std::uint32_t> declaration_of; // per position; a model has far fewer than 2^32
        std::vector<ColumnBlock> blocks;           // in position order
        std::size_t declaration = 0;
        // Position of a name of var_names in the run's own index, or -1.
        std::int64_t position_of(std::string_view name) const;
        // Appends a column to the lists and to the name index.
        void append(std::string name, const Bound &b, std::int64_t integral,
                    std::size_t declaration_number);
        // The position of `name` when it is listed; otherwise appends it as append does,
        // records its position in `names` under it, and answers -1. `hash` is the name's
        // OrderedMap hash_of, which the indexes share: the name is hashed once.
        std::int64_t find_or_append(std::string_view name, std::size_t hash, const Bound &b,
                                    std::int64_t integral, std::size_t declaration_number,
                                    OrderedMap<std::int64_t> &names);
        // From now on `names` holds exactly the listed names at their positions (both are
        // empty now): it serves as the run's name index, which then keeps none of its own.
        // Should `names` change otherwise, the run builds its own index again.
        void share_index(OrderedMap<std::int64_t> &names) { m_shared = &names; }
        // Appends `name` to var_names and a new entry for it to `names`, which reads its key
        // in var_names' text; `hash` is its hash_of. The caller knows `names` lacks it.
        std::int64_t &push_name(std::string_view name, std::size_t hash,
                                OrderedMap<std::int64_t> &names);
        // Room for `more` columns beyond those listed, whose names take `chars` characters
        // in all (an estimate: room that no name takes is never written, so never paid for).
        void reserve(std::size_t more, std::size_t chars);
        // Whether `names` serves as this run's name index (share_index) and is in step.
        bool indexes_into(const OrderedMap<std::int64_t> &names) const {
            return m_shared == &names && names.size() == var_names.size();
        }
        // The head of a name is its text before the first '_' or '[' (all of it when it
        // has neither). A name that starts with "v_" or "v[" has the head of v: a variable
        // whose head no listed name has has none of its names listed yet. The columns of a
        // variable over records (`f[('a', 1)]`) so share one head, noted once, rather than
        // one entry per column.
        static std::string_view head_of(std::string_view name) {
            return name.substr(0, name.find_first_of("_["));
        }
        void note_head(std::string_view name) {
            const std::string_view h = head_of(name);
            if (!m_any_head || h != m_last_head) {
                m_heads.set(h, 1);
                m_last_head.assign(h);
                m_any_head = true;
            }
        }
        bool head_listed(std::string_view name) const { return m_heads.contains(head_of(name)); }
        // The index tuple a column was registered for (None for a scalar).
        Value index_of(std::int64_t pos) const;

      private:
        // The run's own name index, caught up with every listed name.
        OrderedMap<std::int64_t> &own_index();
        // Lists a column, without indexing it.
        void push(std::string_view name, const Bound &b, std::int64_t integral,
                  std::size_t declaration_number);
        // The bound pair, integrality and declaration of a column whose name is listed.
        void push_attributes(const Bound &b, std::int64_t integral, std::size_t declaration_number);
        OrderedMap<std::int64_t> m_own;
        std::size_t m_own_upto = 0; // the names listed in m_own
        bool m_own_built = false;
        OrderedMap<std::int64_t> *m_shared = nullptr;
        OrderedMap<char> m_heads; // of the listed names
        std::string m_last_head;  // the one noted last
        bool m_any_head = false;
    };
    // (lower, upper); an empty side is unknown. No order between the sides is promised.
    using BoundsPair = std::pair<std::optional<double>, std::optional<double>>;
    // Index evaluator for _multi_indexed_var_name: (index node, env) -> index value.
    using IndexValueFn = std::function<Value(const Value &, const Value &)>;

    void _build_variables();
    // The "# Alias: x['1_2']" comment lines of the columns. At the top level they are one
    // entry of out.lines() holding them all, separated by line breaks (one allocation, not
    // one per column): m_alias_blocks know such entries by buffer, size and the hash of
    // their ends, so that the join counts their lines and scipy_code_lines shows them one
    // by one. A line that holds a line break otherwise (one given from Python) stays one
    // line.
    void add_alias_lines();
    struct AliasBlock {
        const char *data = nullptr;
        std::size_t size = 0;
        std::size_t hash = 0;   // alias_ends_hash
        std::size_t breaks = 0; // line breaks inside
    };
    std::vector<AliasBlock> m_alias_blocks;
    // The alias block that `line` is, or null.
    const AliasBlock *alias_block(const std::string &line) const;
    bool is_alias_block(const std::string &line) const { return alias_block(line) != nullptr; }
    // Registers base_name or the first free base_name_k; returns (name, position).
    std::pair<std::string, std::int64_t> _add_variable(const std::string &base_name,
                                                       const Value &lower = Value(0.0),
                                                       const Value &upper = Value(1.0));
    void _handle_scalar_variable_declaration(const Value &decl, ColumnLists &run);
    void _handle_indexed_variable_declaration(const Value &decl, ColumnLists &run);
    // Narrows `bounds` in place from constraints comparing one column with a constant.
    void _tighten_bounds_from_constraints(std::vector<Bound> &bounds,
                                          const OrderedMap<std::int64_t> &column_index,
                                          const Value &constraints);
    BoundsPair _var_bounds_safe(const Value &node);
    BoundsPair _linear_bounds_safe(const Value &node);
    BoundsPair _infer_var_bounds(const std::string &vname);
    // Column name (or data key) of a variable reference; the bare base name when no
    // candidate is registered. Without eval_index_expr an index is read from env by name.
    std::string _multi_indexed_var_name(const Value &expr, const Value &env,
                                        const IndexValueFn &eval_index_expr = nullptr);
    // Registers a column in var_names, var_indices, bounds and integrality (creating the
    // last two when absent); c is left to the caller. Returns its position.
    std::int64_t add_column(const std::string &name, Bound b, std::int64_t integral);
    // Elements of a named set as a list: set of tuples through the tuple-set helper, else
    // the data entry, else the declaration's own value.
    Value _set_elements(const std::string &set_name);

    // The text of one index value inside a column name (x_<text>_<text>). Registration and
    // lookup both spell names through it, so they agree: texts as they are, bools and
    // integral floats as the int they equal (1.0 -> 1, -0.0 -> 0), other floats as their
    // repr (1e+308 beyond 64-bit integers, never an overflow).
    static std::string column_index_text(const Value &v);
    // The blocks of indexed columns of the last _build_variables run, and how many columns
    // it registered. A reference whose indices spell a column's name another way than its
    // registration (x["a_b"]["c"] against the column of x["a"]["b_c"]) names an element
    // outside the domain, not that column.
    std::vector<ColumnBlock> m_column_blocks;
    std::size_t m_registered_columns = 0;
    // The block holding column `pos`, if any.
    const ColumnBlock *block_of(std::int64_t pos) const;
    // Access plans of the indexed names (access_plans.hpp); present while the objective and
    // the rows are built.
    std::shared_ptr<AccessPlans> m_plans;
    // Whether `indices` spell `column` as its registration did (true for columns of no
    // indexed variable).
    bool column_spelled_by(const std::string &column, const std::vector<Value> &indices) const;

    // ---- linear accumulation, objective and constraint assembly (assembly.cpp) ----
    void _build_objective();
    // An objective that holds a comparison of decision variables (constraints.cpp): its
    // costs in `vec` and its constant, the comparison counted through its truth column; the
    // run that made the columns and their rows is kept for the constraints. False, with
    // nothing done, for an objective without one.
    bool _objective_truths(const Value &expr, std::vector<double> &vec);
    std::shared_ptr<ConstraintRun> m_objective_run;
    // Each returns the exact integer of the constant it added (before `sign`), while every
    // part of it is one: the objective folds its integers as the constraints do, so that a
    // sum past the 64-bit integers is refused there too.
    std::optional<std::int64_t> _accumulate_objective(const Value &expr, std::vector<double> &vec);
    std::optional<std::int64_t>
    _accumulate_objective_sum(const Value &expr, std::vector<double> &vec, double sign = 1.0);
    std::optional<std::int64_t> _accumulate_objective_binop(const Value &expr,
                                                            std::vector<double> &vec);
    std::string _ensure_aux_binary(const std::string &base_name);
    Affine _accumulate_sum_to_dict(const Value &expr, const Value &env, double sign = 1.0);
    // With `exact`, the constant added to `const_ref` is also kept there as an exact integer
    // while every part of it is one (see Affine::exact); `*exact` starts at 0. With `rest`,
    // what the floats added to const_ref lost is added to *rest (see Affine::rest).
    void _accumulate_sum_expr(const Value &expr, const Value &env, CoefMap &coef_dict, double sign,
                              double &const_ref, std::optional<std::int64_t> *exact = nullptr,
                              double *rest = nullptr);
    // x * sum(i in I) c[i]: a sum that reads no variable, scaling a side that does.
    bool constant_sum_beside_variables(const Value &expr, const Value &env);
    void _accumulate_binop_with_sum(const Value &expr, const Value &env, CoefMap &coef_dict,
                                    double sign, double &const_ref,
                                    std::optional<std::int64_t> *exact = nullptr,
                                    double *rest = nullptr);
    // Adds (Add), subtracts (Sub) or sets (any other operator) the coefficients.
    void _update_vector_from_coef_dict(const CoefMap &coef_dict, std::vector<double> &vector,
                                       Op op = Op::Other);
    std::vector<double> _make_constraint_row(const CoefMap &coef_dict);

    // ---- constraint driver and dispatcher (constraints.cpp, dispatch.cpp, shapes.cpp) ----
    void _build_constraints();
    double _big_m_for_comparison(const Value &comp, const Value &env = Value());
    // ---- truth columns and big-M sizing (truth_columns.cpp) ----
    // [lower, upper] of one column for big-M sizing: its bounds narrowed by the collected
    // bounds under its own name, integral columns rounded inward; infinite where open.
    std::pair<double, double> big_m_column_range(std::int64_t col) const;
    // The upper (lower) side the column's declaration states; infinite where it is open.
    double declared_side(std::int64_t col, bool upper) const;
    // A big-M needed a bound that column `col` does not have, and `value` stands in for its
    // upper (`upper`) or lower bound: the stand-in is kept for the script's check of its
    // answer, and for the one warning that names the variables once the rows are built.
    // `far`: the side is known, but sizes an M beyond what HiGHS holds.
    void note_stand_in(std::int64_t col, bool upper, double value, bool far = false);
    void warn_stand_ins() const;
    // The variable that column `col` stands for, as the model writes it (start[1][2]); the
    // column's own name for a column that no indexed variable registered.
    std::string column_model_text(std::int64_t col) const;
    // The variables of `cols` as the model writes them, each quoted as Python would, in
    // column order and each once; past the first ten, ", ...": what the script's errors
    // name, enough to find the rows without a line of every column of a large model.
    std::string named_columns(std::vector<std::int64_t> cols) const;
    // Per column the stand-ins its big-M values rest on: the least upper and the greatest
    // lower one (infinite where none).
    struct StandIn {
        double lo, hi;
        bool open = false; // a stand-in for a side without a bound
        bool far = false;  // one for a side too far for HiGHS
    };
    std::map<std::int64_t, StandIn> m_stand_ins;
    // The rows of A_ub whose big-M value rests on a stand-in: each row holds exactly when
    // each of its literal columns takes its value (1, or 0 for a negated literal), and is
    // relaxed by the big-M otherwise.
    struct StandInRow {
        std::int64_t row;
        std::vector<std::pair<std::int64_t, int>> holds; // (column, value)
    };
    std::vector<StandInRow> m_stand_in_rows;
    // The conditional rows left out because their bounds keep them, a stand-in among those
    // bounds: outside the stand-ins they are rows of the model that A_ub does not hold. Each
    // keeps its side terms <= side, read by the exact program as a row of A_ub would be: where
    // a strict gap moved it (`strict`), as the doubles whose exact sum it is; else as the
    // model's number. No side where the compiler does not know it exactly (an unknown rest).
    struct StandInKept {
        std::vector<std::pair<std::int64_t, double>> terms; // (column, coefficient)
        std::vector<std::pair<std::int64_t, int>> holds;    // (column, value)
        std::optional<std::vector<double>> side;
        bool strict = false;
    };
    std::vector<StandInKept> m_stand_in_kept;
    /// The script's `sides`: (column, lower stand-in, upper stand-in) of each stand-in, as text.
    std::string stand_in_sides() const;
    /// The script's `held`: (row, [(column, value)]) of each row in m_stand_in_rows, as text.
    std::string stand_in_held() const;
    // The gap of a comparison whose terms are `terms`: 1 over integer values, else
    // m_strict_gap times the largest |coefficient|, and m_strict_gap at least.
    double row_gap(const std::vector<std::pair<std::int64_t, double>> &terms) const;
    // The rule of doubles' finding on that gap for a comparison of `terms` with the side
    // `side` that keeps it between its two sides (`number` the gap): undecided where the
    // spacing of doubles at the side passes the gap (no solver tells the sides apart there),
    // which only the script's exact program decides.
    // `negated`: the row is the comparison's negation, which the finding undoes to name the
    // side as written (decide_gap).
    model::DoublesDecision judged_gap(const std::vector<std::pair<std::int64_t, double>> &terms,
                                      double side, bool negated = false) const;
    // The gap of judged_gap, a NotSupportedError with the rule's text where it is undecided
    // (the rows of the comparison lists, which no script's exact program reads).
    double side_gap(const std::vector<std::pair<std::int64_t, double>> &terms, double side,
                    bool negated = false) const;
    // BOOL_EPS; a bench sets another to size it.
    double m_strict_gap = BOOL_EPS;
    // A row that keeps a gap (row_gap) between a comparison and its complement, or holds
    // only under a binary. The solver takes an integer column within its tolerance of a
    // whole number and the row within that tolerance too, so a row whose integral columns
    // weigh W in all (big-M included) keeps its gap only under a tolerance of
    // gap / (2 (W + 1)). Records the smallest need of the compilation.
    // A row that needs less than MIP_TOL_FLOOR is one HiGHS cannot decide: its model columns
    // join m_doubt_columns, which the script's "not proven" error names.
    void note_gap_row(const std::vector<std::pair<std::int64_t, double>> &terms, double gap);
    double m_gap_tolerance = MIP_TOL_DEFAULT; // the smallest need so far
    double m_gap_weight = 0.0;                // W of the row that needs it
    double m_gap_width = BOOL_EPS;            // and its gap
    std::vector<std::int64_t> m_doubt_columns;
    // The binary columns of the rows HiGHS cannot decide: with them fixed, HiGHS decides the
    // rows that remain, unless an integer column that is not binary weighs as much as a big-M
    // value in one of them (m_doubt_undecided), and the script proves an answer case by case.
    std::vector<std::int64_t> m_doubt_flags;
    bool m_doubt_undecided = false;
    // The rows of A_ub whose numbers doubles cannot hold (the rule of doubles): a strict gap
    // beside a side where doubles lie further apart than it, a big-M value whose written side
    // lost digits of its threshold. Each gives its exact side as doubles that sum to it, which
    // the script's exact program reads instead of the written one.
    struct ExactRow {
        std::int64_t row;
        std::vector<double> side; // parts whose exact sum is the side
        bool strict = false;      // the row keeps a strict gap that doubles cannot show
        bool far = false;         // a big-M value from 1e15 on: HiGHS cannot hold the row
        bool unread = false;      // its exact side is unknown (model::side_unread, or a
                                  // rest no double tells: kUnknownRest)
    };
    std::vector<ExactRow> m_exact_rows;
    // `row` into m_exact_rows, and `finding`'s "not proven" text as the script's answer where
    // the exact program does not decide (the first unread side's, else the first strict
    // gap's, else the first far big-M value's, else the first finding's). A run's rollback
    // takes both back (RunState::Mark).
    void flag_exact_row(ExactRow row, const model::DoublesDecision &finding);
    // The rows of m_exact_rows that are `far`, ascending: the script hands the model to HiGHS
    // only without them, and so decides it by the exact program alone.
    std::vector<std::int64_t> m_far_rows;
    // Every row of A_ub that a big-M relaxes, with its literal columns: the exact program
    // widens each M a little, since an M sized in doubles may fall short of the exact slack
    // of its row by a rounding and cut a point of the bounds that the row must leave.
    struct BigMRow {
        std::int64_t row;
        std::vector<std::int64_t> literals;
    };
    std::vector<BigMRow> m_big_m_rows;
    // The answer of the script where the exact program cannot decide the first such finding.
    std::string m_exact_reason;
    /// The script's facts['doubles'] (the objective's power of two or its undecided answer,
    /// the rows for the exact program), or "" where the rule of doubles does not fire.
    std::string doubles_facts() const;
    std::size_t m_model_columns = 0; // the columns of the model's own variables come first
    // Bounds of model columns that the runs recorded and the collected bounds do not hold
    // yet. Only the big-M sizes and the bound inference read those dicts, which most models
    // never reach: a million capacities then cost this vector, not two dicts keyed by the
    // columns' names. A model column keeps its name for the whole compile, so its name is
    // found when the bound is moved in. A forall's rows bound consecutive columns, often all
    // on one side by one number (`x[i] >= 0` over a million i): such a run is one record.
    struct RecordedBound {
        double value;
        std::uint32_t column; // the first of the run's columns (a registry has fewer than 2^32)
        std::uint32_t count;  // the run's columns, one after another
        std::uint32_t var;    // its place in m_recorded_vars
        model::RowSide side;
    };
    mutable std::vector<RecordedBound> m_recorded_bounds;
    // The references the recorded rows bound (an indexed name names its variable too), one
    // entry for a run of bounds on one node: the rows of a forall share theirs.
    mutable std::vector<Value> m_recorded_vars;
    /// Whether the objective improves along an open side of a column (a ray may exist).
    bool objective_may_run_away() const;
    /// The facts of the model that the runtime reads, as a Python literal; `keys` gets their
    /// keys, which decide the runtime's definitions the script carries.
    std::string solve_facts(bool any_integer, std::vector<std::string_view> &keys) const;
    // Rows of the dense matrix fields: every comparison of the list holds (_expand_and), or
    // at least one does, through "or_flag" selector columns (_linearize_or).
    void _expand_and(const Value &comparisons, const Value &env = Value());
    void _linearize_or(const Value &comparisons, const Value &env = Value());
    bool _is_linear_comparison(const Value &node);
    std::vector<Value> _flatten_bool(const Value &node, NodeKind target_kind);

    // Dense copies for Python callers (A_eq / A_ub fields).
    Value dense_rows(const RowBlock &block) const;
    // The sides of the rows a run kept as bounds (RowEmitter::bound_rows, and the tightest
    // sides per column of RowEmitter::settled_lo / settled_hi, nan where none), narrowing the
    // columns' bounds; whether any moved.
    bool take_bound_rows(const std::vector<BoundRow> &rows, const std::vector<double> &settled_lo,
                         const std::vector<double> &settled_hi);

    int m_depth = 0; // recursion guard for tree walks in the generator
    // Where the data file gave each entry, for faults of its values; set by the compiler
    // that read the file.
    model::DataOrigin m_data_origin;
};

// Lets comparisons over decision variables be read as conditions (the constraint driver, and
// sum filters wherever they stand), restoring the switch on every way out.
class SymbolicBoolScope {
  public:
    explicit SymbolicBoolScope(SciPyCSCCodeGenerator &g)
        : m_gen(g), m_saved(g._allow_symbolic_bool.value_or(false)) {
        m_gen._allow_symbolic_bool = true;
    }
    ~SymbolicBoolScope() { m_gen._allow_symbolic_bool = m_saved; }
    SymbolicBoolScope(const SymbolicBoolScope &) = delete;
    SymbolicBoolScope &operator=(const SymbolicBoolScope &) = delete;

  private:
    SciPyCSCCodeGenerator &m_gen;
    bool m_saved;
};

} // namespace pemrix::matrix
