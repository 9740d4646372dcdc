// The script back end: writes a gurobipy modelling script that declares the data, the
// variables, the objective and the constraints symbolically and lets the solver library
// build the model.
//
// One header for the whole module; each subsystem has its own source file and its own
// section below. Model tree and data keep Python's meaning (pemrix::Value) throughout.
//
// Every name that comes from the model or the data reaches the script through script_name,
// every value through source_literal, and the solver's `name=` arguments through repr, so no
// model can change what the script does.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
#include "model/bounds.hpp"
#include "model/doubles.hpp"
#include "model/evaluate.hpp"
#include "model/functions.hpp"
#include "model/model.hpp"
#include "model/node_kind.hpp"
#include "model/operator.hpp"
#include "solver_script/literal_texts.hpp"

namespace pemrix::script {

using model::Op;
using model::op_of;
using model::Rel;
using model::relation_of;
using model::truth_valued;

// Strictness margin and equality tolerance of the rows of reified and implied comparisons
// over continuous values. The margin is per unit of the row's largest coefficient: a row
// sum(a_j x_j) keeps EPS * max(1, max|a_j|), so that each variable moves by EPS or more in
// its own units to cross it, whatever its coefficient, and the written row by EPS or more,
// beyond Gurobi's tolerance (1e-6) on it. The script reads max|a_j| of each row as it builds
// it (`_row_scale`): its loops meet the data only then. Sized by bench/bench_strict_gaps.py
// (bench/README.md, "Strict gaps"). The tolerance of an equality stays on the written row,
// where Gurobi's own lies: a band that admits more, scaled by a large coefficient, would
// count as equal what lies far from it in the units of a variable with a small one.
inline constexpr double EPS = 1e-5;
inline constexpr double EQ_TOL = 1e-6;
// The script's function that gives the largest |coefficient| of a row's terms (1 at least),
// and the name that holds it for the rows of one comparison.
inline constexpr std::string_view kRowScaleFunction = "_row_scale";
inline constexpr std::string_view kRowScale = "_scale";
// Gurobi's integrality tolerance (IntFeasTol): its default and the smallest value it accepts.
inline constexpr double INT_FEAS_TOL_DEFAULT = 1e-5;
inline constexpr double INT_FEAS_TOL_FLOOR = 1e-9;
// Gurobi's relative MIP gap. Its default (1e-4) ended the search with an incumbent that far from
// the bound, answered as the optimum: on an objective of 1e9, 1e5 units off. The script asks
// for none, as the HiGHS script does, and Gurobi's absolute gap (1e-10) ends the search; the
// cost is in bench/README.md ("MIP gap").
inline constexpr double MIP_GAP = 0.0;
inline constexpr std::string_view kGapToleranceHead = "A big-M value of ";
inline constexpr std::string_view kGapToleranceMid = " against a gap of ";
inline constexpr std::string_view kGapToleranceTail =
    ": no integrality tolerance Gurobi allows keeps the gap, so the script checks the solver's "
    "point and reports an error where a comparison of the model does not hold; bound the "
    "variables of the logical constraints more tightly";
// Gurobi stores every number from GRB.INFINITY (1e100) in absolute value on as infinite: a
// side of a row or an objective's number that large is refused, never solved as another
// model. The compiler refuses the ones it computes; the script's model class
// (append_model_class) notes the rest before Gurobi reads them, both in the words of the
// runtime's GUROBI_NOTES (pemrix/_proof/gurobi.py, read through gurobi_note).
inline constexpr double kGurobiInfinite = 1e100;
inline constexpr std::string_view kHugeBigM = "A logical constraint needs the big-M value ";
inline constexpr std::string_view kHugeBigMTail =
    " (the range of its sides), which Gurobi reads as infinite in the side of the row (from "
    "1e+100 in absolute value on). Hint: bound the variables of the logical constraints more "
    "tightly.";
// Below its infinity, Gurobi's tolerances decide rows whose numbers reach 1e30: a coefficient
// of 1e30 and a side of 3e30 gave wrong optima, "infeasible" and "unbounded" for models that
// solve exactly at 1e29 (bench/README.md, "Huge numbers"). Such a row is refused, a side where
// it binds as a side of 1e100 is, and a coefficient where the script meets it.
inline constexpr double kGurobiLargest = 1e30;
inline constexpr std::string_view kLargeBigMTail =
    " (the range of its sides), beyond what Gurobi solves reliably in the side of the row (below "
    "1e+30 in absolute value). Hint: bound the variables of the logical constraints more "
    "tightly.";
// The script's subclass of gp.Model that notes those numbers.
inline constexpr std::string_view kModelClass = "_CheckedModel";
// The line above the runtime of the solve, which follows the model's constraints.
inline constexpr std::string_view kSolveHeading =
    "# The runtime that solves the model and proves the answer";

inline constexpr std::string_view kLoggerName = "pemrix.solver_script";
// The back end's refusal of a construct it does not compile: `what` names the construct, in
// the text both back ends give.
NotSupportedError not_supported(const std::string &what);
// A fault of the model, met as a ValueError, with the hint that tells how to mend it.
inline ModelValueError model_fault(const std::string &message, std::string_view hint) {
    return ModelValueError(message + " Hint: " + std::string(hint));
}

// A range bound that is not plain arithmetic of numbers and scalar data: a model fault where
// the bound must be known now, and the sign for a loop to leave the bound to the script.
struct UnsupportedRangeBound : SemanticError {
    using SemanticError::SemanticError;
};

// How this back end reads a value of the middle end's evaluator: the reading decides the
// words of its faults.
enum class ScriptReading {
    Checked,    // a value the script will compute, checked before it runs (script_values.cpp)
    RangeBound, // a bound of a range that the data or a loop must know now
};
// What is left of a value once its faults are worded.
struct ScriptRead {
    bool left_alone = false; // a checked value the check cannot tell: the script's to meet
    std::int64_t bound = 0;  // a bound's whole number
};

// Pieces that the messages of several units share, each spelled once.
using model::kParamQ;
using model::kSetQ;
inline constexpr std::string_view kRangeOrSetQ = "Range or set '";
inline constexpr std::string_view kVariableQ = "Decision variable '";
inline constexpr std::string_view kOperatorQ = "Operator '";
using model::kOverVariables;
// How the refusals of this back end name it: "... is not supported by the Gurobi code
// generator."
inline constexpr std::string_view kGenerator = "Gurobi";
inline constexpr std::string_view kNotInDeclarations = "' not found in declarations.";
// The prefix of the back end's trace lines.
inline constexpr std::string_view kTag = "[GurobiCodeGen] ";
// Script text that several units write.
inline constexpr std::string_view kImportItertools =
    "import itertools  # needed for multi-index forall";
inline constexpr std::string_view kEqSide = "cmp_aux_side";
// The other side binary of a comparison written with indicator constraints: the difference
// lies below the tolerance band.
inline constexpr std::string_view kEqBelow = "cmp_aux_below";
// The constant of a comparison's difference that the script tests for infinity.
inline constexpr std::string_view kSideConstant = "_side_constant";

// Suffixes of the script objects derived from a set or a tuple array: the position map of a
// typed set and the record list of a tuple array.
inline constexpr std::string_view kIndexSuffix = "_index";
inline constexpr std::string_view kDataSuffix = "_data";
// Suffix of a loop variable that shares its name with a declaration or a data name.
inline constexpr std::string_view kLoopSuffix = "_loop";

// ------------------------------------------------------------------------------------------
// Reading the model tree
// ------------------------------------------------------------------------------------------
template <std::size_t N> bool one_of(const Value &t, const std::string_view (&kinds)[N]) {
    for (auto k : kinds)
        if (type_is(t, k))
            return true;
    return false;
}
// d.get(key) of a model-tree mapping; anything else has no `get`, as in Python.
Value node_get(const Value &node, std::string_view key);
// The kind of a model-tree node read as d.get("type"): anything but a mapping has no `get`,
// as in Python.
NodeKind kind_get(const Value &node);
// The kind of a node read as d["type"]: a node without a type fails as the subscript does.
NodeKind kind_at(const Value &node);
// A declaration's dimensions, read with a default of the empty list.
std::vector<Value> dims_of(const Value &decl);

// ------------------------------------------------------------------------------------------
// Tuple-set extraction (driver.cpp)
// ------------------------------------------------------------------------------------------
// The script back end's own variant: a data entry that is neither a list nor a record with
// "elements" is returned as it is, and only "set_of_tuples" declarations are consulted.
struct TupleSetHelper {
    static Value get_tuple_set(const Value &set_name, const Value &ast, const Value &data_dict);
};

// ------------------------------------------------------------------------------------------
// Dispatch by method name
// ------------------------------------------------------------------------------------------
enum class Method : std::uint8_t {
#define X(name) name,
#include "solver_script/methods.def"
#undef X
};
inline constexpr std::size_t kMethodCount = 0
#define X(name) +1
#include "solver_script/methods.def"
#undef X
    ;
std::string_view method_name(Method m);

// An emitter's name is its prefix and the type text of its node kind: the dispatchers look
// for a subclass's emitter of a kind without a row in the list under the same rule.
inline constexpr std::string_view kExprHook = "_expr_";
inline constexpr std::string_view kConstraintHook = "_constraint_";
inline constexpr std::string_view kDeclHook = "_decl_";
constexpr bool hook_named(std::string_view name, std::string_view prefix, NodeKind k) {
    return name.substr(0, prefix.size()) == prefix && name.substr(prefix.size()) == wire_name(k);
}
#define EXPR(kind, name) static_assert(hook_named(#name, kExprHook, NodeKind::kind));
#define CONSTRAINT(kind, name) static_assert(hook_named(#name, kConstraintHook, NodeKind::kind));
#define DECL(kind, name) static_assert(hook_named(#name, kDeclHook, NodeKind::kind));
#include "solver_script/methods.def"

// The Python side of a generator. The binding layer installs it: a Python subclass's method
// of a dispatched name then runs in place of the C++ one. A generator without hooks (C++
// tests) runs its own methods only.
class MethodHooks {
  public:
    virtual ~MethodHooks() = default;
    // Whether the object's class defines `m` itself instead of inheriting the C++ method.
    virtual bool overrides(Method m) const = 0;
    // Whether it takes over a method that writes the model (any but the line writer's
    // _add_code_line_impl), or has an emitter of a node kind the generator has none for.
    virtual bool takes_over_emitters() const = 0;
    // Calls the object's attribute `name` with positional arguments and returns its result;
    // nullopt when the object has no such attribute or it is false. Python errors propagate.
    virtual std::optional<Value> call(std::string_view name, const std::vector<Value> &args) = 0;
};

// An arithmetic expression written twice over: `whole` as the operators nest, and apart as the
// part with variables plus the ground part. A gurobipy expression keeps its constant in a
// double, so an int past 2**53 that joins it is rounded before the next ground term is folded
// in; the ground part is folded in Python values instead (ints exact, floats in the order the
// operators nest, as gurobipy folds them) and joins the variables once. `var` and `cst` are
// written only where the node has both parts or an operand needed `split`.
struct LinearParts {
    std::string whole, var, cst;
    bool has_var = false, has_cst = false;
    // Some constant would be rounded before the ground part is whole: write `var + cst`.
    bool split = false;
    // The text is a + - chain, so its own brackets may go where it stands on the left of one.
    bool var_chain = false, cst_chain = false;

    const std::string &var_text() const { return has_cst || split ? var : whole; }
    const std::string &cst_text() const { return has_var ? cst : whole; }
    // The text the script evaluates for the whole expression.
    std::string text() const;
};

// `a op b` of two parts of LinearParts (expressions.cpp).
std::string joined(std::string a, bool a_chain, Op op, const std::string &b);
// The texts of two compared sides: where both hold constants beside a variable, their ground
// parts folded into one on the left, and the right left with its variables (or 0).
std::pair<std::string, std::string> folded_sides(const LinearParts &l, const LinearParts &r);

// A hash of two tree nodes' addresses: a comparison named by its two sides.
struct PointerPairHash {
    std::size_t operator()(const std::pair<const void *, const void *> &p) const noexcept {
        const std::size_t a = std::hash<const void *>{}(p.first);
        return a ^
               (std::hash<const void *>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

// ------------------------------------------------------------------------------------------
// The generator
// ------------------------------------------------------------------------------------------
class GurobiCodeGenerator {
  public:
    // ---- construction, state and line buffer (driver.cpp) ----
    // ast: the caller's tree, not copied; data_dict: a dict Value or None (copied shallowly).
    GurobiCodeGenerator(Value ast_, const Value &data_dict_);

    Logger log;                           // module logger (trace lines)
    std::unique_ptr<MethodHooks> hooks;   // Python subclass methods, when bound
    Value ast;                            // the caller's tree, never replaced
    Value data_dict;                      // own shallow copy plus inline scalar parameters
    LineWriter out;                       // gurobi_code_lines + indent_level
    Value gurobi_var_map = Value::dict(); // declared variable name -> its script name
    Value _active_label_name_expr;        // None until a labelled constraint is written

    // Fields that later phases create; absent until then.
    std::optional<Value> tuple_types;             // dict: tuple-type name -> fields list
    std::optional<Value> dict_params;             // dict used as an ordered set of names
    std::optional<Value> _emitted_tuple_sets;     // dict used as an ordered set of names
    std::optional<Value> _collected_lbs;          // dict: variable name -> number
    std::optional<Value> _collected_ubs;          // dict
    std::optional<Value> _active_iterator_ranges; // dict: loop variable -> range text
    std::optional<std::int64_t> _materialized_loop_depth;
    std::optional<Value> _comparison_sum_meta;    // dict
    std::optional<Value> _comparison_sum_key_map; // dict
    std::optional<std::int64_t> _bool_aux_counter;
    std::optional<std::int64_t> _comparison_expr_counter;
    std::optional<std::int64_t> _sum_cmp_counter;

    // The line writer: through a subclass's _add_code_line_impl when there is one.
    void _add_code_line(std::string_view line);
    void _add_code_line_impl(std::string_view line);

    // The script, built once: a second call gives the same text, or the same error.
    const std::string &generate_code();
    std::optional<std::string> m_script;
    std::exception_ptr m_generate_error;
    // Every line of the script into the line buffer, and the checks of what Python reads.
    void run_generation();

    // ---- big literals written as text or handed over (handover.cpp) ----
    // The script as parts (literal_parts.hpp): the lines of generate_code's text, except that
    // each container literal of the data (sets, records and mappings of the data section, set
    // and parameter values of the declarations) is a part of its own whose value is in
    // literal_values(). A generator that has written its text already, or whose methods a
    // subclass takes over, gives that text as the one part. generate_code afterwards gives
    // the text, every literal written out.
    std::vector<parts::ScriptPart> generate_code_parts();
    const std::vector<Value> &literal_values() const { return m_literals; }
    // Whether a literal line written now is handed over: only lines at the top level, since a
    // part boundary inside a block would split a statement.
    bool handing_over() const { return m_hand_over && out.indent() == 0; }
    // The line `<script_var> = <literal of v>`; in hand-over mode, for a list, tuple or dict,
    // a marker line whose slot holds a copy of v (v itself where the caller gave over the only
    // handle of a list of immutable items), or the slot of the last literal of that name when
    // it is identical. Returns the slot of a marker line, none for a line written out.
    std::optional<std::size_t> add_literal_line(std::string_view script_var, Value v);
    /// The marker line of `slot` again, where it is still the last slot of `script_var`, as
    /// add_literal_line writes it for an identical literal; false (nothing written) otherwise.
    bool repeat_literal_line(std::string_view script_var, std::size_t slot);
    // generate_code after generate_code_parts: the marker lines written out.
    std::string text_of_parts() const;
    bool m_hand_over = false;
    bool m_parts_made = false;
    std::vector<Value> m_literals;
    std::unordered_map<std::string, std::size_t> m_literal_of; // name -> its last slot
    // In text mode, a big literal's line is a marker line too, its slot's text made by
    // m_texts (on worker threads) while the lines after it are written, and put in its place
    // when the lines are joined: the same bytes as the line written out at once. Only a
    // generator whose methods are all its own does so, since a subclass's method may read
    // the line buffer; literal_lines writes the marker lines out for any other reader.
    std::size_t m_text_workers = LiteralTexts::default_workers();
    std::unique_ptr<LiteralTexts> m_texts;
    // Whether the text-mode line of `v` is a marker line whose text m_texts makes.
    bool defers_literal(const Value &v) const;
    // The lines joined, each marker line of text mode written out.
    std::string joined_lines() const;
    // The marker lines of text mode in the line buffer replaced by their text.
    void literal_lines();
    // Calls `piece` with the pieces of line `line`, a marker line's literal text included.
    void each_line_piece(const std::string &line,
                         const std::function<void(std::string_view)> &piece) const;

    // Whether a subclass takes `m` over; calls it with `args` when it does.
    bool overridden(Method m) const { return hooks && hooks->overrides(m); }
    // The same test at the entry of a method that checks it itself: a call from the binding
    // (a subclass's super() call, say) runs the method here once, whatever the subclass has.
    std::optional<Method> m_bypass;
    bool take_override(Method m) {
        if (m_bypass == m) {
            m_bypass.reset();
            return false;
        }
        return overridden(m);
    }
    std::optional<Value> call_override(Method m, const std::vector<Value> &args);

    // ---- driver: declaration pass and handlers (driver.cpp) ----
    void _generate_declarations(const Value &declarations);
    // One declaration through the handler `_decl_<kind>` (a subclass's when it has one).
    void dispatch_declaration(const Value &decl, const Value &decl_type);
    void call_decl(Method handler, const Value &decl);
    void run_decl(Method handler, const Value &decl); // the C++ handler itself
#define DECL(kind, name) void name(const Value &decl);
#include "solver_script/methods.def"
    // The single-set shortcut of the declaration pass: x = model.addVars(S, ...).
    void single_set_variable(const Value &decl);
    // Solver names of the declared variables. gurobipy names the variables of
    // model.addVars(keys, name='x') 'x[k1,k2]' and writes those names as ASCII; Gurobi holds
    // at most 255 bytes and stops a name at a NUL. `solver_names` refuses names that Gurobi
    // cannot keep apart and writes a line that names the variables again (through VarName,
    // which keeps any text) when one holds a character beyond ASCII. `dims`: the values of
    // each index position, in the order the script's keys take them.
    struct IndexValues { // one index position: the integers lo..hi, or a list of values
        std::int64_t lo = 0, hi = -1;
        std::optional<Value> list;
        std::size_t size() const;
    };
    void solver_names(const Value &name, const std::vector<IndexValues> &dims);
    // The columns the sparse back end would name, checked variable by variable as solver_names
    // meets them: a model whose columns meet there is refused here too, with its text.
    std::optional<model::ColumnNames> m_column_names;
    // The model's own variables come first in model.getVars(): the result reports that many.
    // Unknown when a subclass writes variables of its own.
    std::size_t m_model_var_count = 0;
    bool m_model_var_count_known = false;

    // ---- declaration lookup, range and set names (driver.cpp) ----
    // First declaration of that name (and of one of `types`, a list, when given), or None.
    Value _find_declaration_by_name(const Value &name, const Value &types = Value());
    // The same lookup for kinds of the node list: one of `kinds`, or a kind of group `g`.
    Value declaration_of_kind(const Value &name, std::initializer_list<NodeKind> kinds);
    Value declaration_in_group(const Value &name, DeclGroup g);
    // The same lookup without kinds, through an index of the declarations by name.
    Value declaration_of(const Value &name);
    // The script name of a loop variable. The script's loops run at module level, where a
    // loop variable named like a declaration or a data name would rebind that name for the
    // rest of the script: such a variable takes a name of its own, which no model name can
    // take. Every binder and every reading of a loop variable goes through here.
    std::string loop_name(const Value &name);
    const void *m_decl_index_key = nullptr;
    std::size_t m_decl_index_size = 0;
    Value m_decl_index;
    // The middle end's declaration index, rebuilt as declaration_of's is.
    const model::Declarations &model_declarations() { return m_model_decls.of(ast); }
    model::DeclarationsCache m_model_decls;
    std::string _emit_range_from_declaration(const Value &name, const Value &current_iterators,
                                             bool symbolic);
    Value _emit_set_name_if_declared(const Value &name);
    bool _is_data_array(const Value &name);

    // ---- one source of truth for sets and ranges (data_shapes.cpp) ----
    // The elements of a named set as the script holds them: a tuple set's tuples, else the
    // data entry (a record's "elements", a range record's integers), else the declaration's
    // own value; None when nothing gives them. `data` is the mapping the data is read from.
    Value set_elements(const Value &set_name, const Value &data);
    // (start, end) of a named range: the dimension's own bound expressions, else the first
    // inline range declaration of that name, else a range record in `data`; SemanticError
    // "Named range '...' has no bounds." otherwise.
    std::pair<std::int64_t, std::int64_t> named_range_bounds(const Value &rng_dim,
                                                             const Value &data);
    // The value of a range bound: any expression over the data that is a whole number;
    // "Range bounds must be integer-valued" when it is not one.
    std::int64_t eval_range_bound(const Value &expr, const Value &data);
    // The one place this back end words the middle end's faults: a fault of the value is
    // thrown in the words of `where`.
    ScriptRead read_evaluated(const model::Evaluated &v, ScriptReading where);
    void require_listed_range(const Value &rng, const Value &current_iterators);

    // ---- data section (data_section.cpp) ----
    void _generate_data_declarations(const Value &data_dict_arg);

    // ---- expression emission (expressions.cpp, names.cpp) ----
    // ExpressionText: a str Value, or the number itself for a number node.
    Value _traverse_expression(const Value &expr_node, const Value &current_iterators,
                               bool symbolic = false);
    Value traverse_expression_body(const Value &expr_node, const Value &current_iterators,
                                   bool symbolic);
#define EXPR(kind, name)                                                                           \
    Value name(const Value &expr_node, const Value &current_iterators, bool symbolic);
#include "solver_script/methods.def"
    // The text of an arithmetic expression with its variable part and its ground part apart
    // (expressions.cpp): `node` is the arithmetic node being written (Top), an operand of
    // + - * / (a comparison there counts as 0 or 1) or what a bracket or a minus holds.
    enum class PartRole { Top, Operand, Inner };
    LinearParts linear_parts(const Value &node, const Value &current_iterators, PartRole role);
    // The texts of the two sides of a comparison whose difference the script forms: where
    // both hold constants beside a variable, their ground parts are folded into one on the
    // left and the right keeps only its variables.
    std::pair<std::string, std::string> compared_sides(const Value &left, const Value &right,
                                                       const Value &current_iterators);
    // A sum's text with its variable part and its ground part apart (sums.cpp).
    LinearParts sum_parts(const Value &expr_node, const Value &current_iterators);
    // Whether an expression mentions a decision variable in an operand it walks; function
    // arguments count.
    bool _expr_depends_on_decision_var(const Value &node);
    // The same walk, knowing which names are loop variables (they shadow declarations).
    bool mentions_variable(const Value &node, const Value &current_iterators);
    // The script text of an operand of a comparison (`text`, written already): a record of a
    // tuple array is compared by its fields, like a record of a set of tuples.
    std::string compared_text(const Value &node, const std::string &text);
    // Whether every value the expression can take is an integer: integer and boolean
    // variables, integral numbers and data, loop variables over ranges or integral sets,
    // + - * of those, sums of those and comparisons counted as 0/1.
    bool _is_integer_valued(const Value &node, const Value &current_iterators);
    // Whether the expression is an integer-valued part plus a constant the script knows
    // (data, numbers): x + 0.5, 2 * x - p[i].
    bool integral_up_to_constant(const Value &node, const Value &current_iterators);
    // Whether left - right is an integral part up to a constant (each side
    // integral_up_to_constant), or every integer variable's coefficient in it is whole as the
    // other back end computes it through + - and through * and / by a number, the terms of one
    // column merged over both sides: (m + K) / 3 * 3 weighs m by 1.0. The number a part
    // without variables stands for is `value_of`'s (a walk of one instance of a loop knows
    // D[i]), else the value the data fix for it; the column a variable's reference names is
    // `name_of`'s (x[i] is x[1] at i = 1, and merges with it), else its text.
    bool whole_row(const Value &left, const Value &right, const Value &current_iterators,
                   const std::function<std::optional<double>(const Value &)> &value_of = {},
                   const std::function<std::optional<std::string>(const Value &)> &name_of = {});
    // The tuple-set declaration a loop variable runs over, when its loop is one this back end
    // writes; None otherwise.
    Value tuple_set_of_loop(const Value &var);
    // The values a field of such a loop variable takes (a list), or None when unknown.
    Value field_values(const Value &field_node);
    // `loops`: loop variable in scope -> whether it runs over integers.
    bool integer_walk(const Value &node, const Value &loops);
    // A comparison (or !=, and, or, not, a conditional's condition) written as text must
    // not involve a decision variable: the script could only fail on it. `what` names the
    // role in the refusal.
    void require_data_only(const Value &node, const Value &current_iterators,
                           std::string_view what);
    // minl or maxl of the script's values, `f` their row of the function table.
    Value list_extreme(const model::FunctionRow &f, const Value &expr_node,
                       const Value &current_iterators, bool symbolic);
    int m_data_context = 0; // > 0 while a checked data-only subtree is written
    // ((left) and (right)) / ((left) or (right)) of a data condition.
    Value connective(const Value &expr_node, const Value &current_iterators, std::string_view word);
    // An operand of a connective written as a truth value (truth_text).
    std::string truth_operand(const Value &node, const Value &current_iterators);

    // ---- objective, constraint section, names and loops (constraints.cpp) ----
    void _generate_objective(const Value &objective);
    void _generate_constraints(const Value &constraints);
    void _generate_single_constraint(const Value &constraint_node, const Value &constr_name_prefix,
                                     const Value &current_iterators);
    void dispatch_constraint(const Value &constraint_node, const Value &constr_name_prefix,
                             const Value &current_iterators);
    // The `name=` text of one row, and the label expression of a label template.
    std::string _format_name_expr(const std::string &base_prefix, const std::string &suffix = "");
    std::string _compute_label_expr(const Value &label_template);
    Value _forall_range_expr(const Value &rng, const Value &current_iterators);
    // The text of a range bound: the integer itself when no loop variable takes part in it.
    std::string range_bound_text(const Value &node, const Value &current_iterators, bool symbolic);
    /// Whether a bound the script computes may come out a float (a quotient, a function, a
    /// float of the model or the data): the script converts it to the int range() takes.
    bool bound_may_be_float(const Value &node);
    // (loop variables, range texts), outermost first.
    std::pair<Value, Value> _extract_forall_loops(const Value &iterators,
                                                  const Value &current_iterators);
    std::string _construct_loop_header(const Value &loop_vars, const Value &loop_ranges);
    void _emit_forall_inner_constraints(const Value &constraint_node,
                                        const Value &constr_name_prefix, const Value &loop_vars,
                                        const Value &new_iterators);
    // A chain of foralls, each the single body of the one before, written as one loop over a
    // generator of their loop values: for deep chains, which nested loops would not fit.
    void flat_forall_chain(const Value &constraint_node, const Value &constr_name_prefix,
                           const Value &current_iterators);
    Value _emit_index_condition(const Value &node, const Value &current_iterators);
    Value index_condition_body(const Value &node, const Value &current_iterators);
#define CONSTRAINT(kind, name)                                                                     \
    void name(const Value &constraint_node, const Value &constr_name_prefix,                       \
              const Value &current_iterators);
#include "solver_script/methods.def"

    // ---- comparison constraints and their shapes (comparisons.cpp) ----
    struct Comparison; // working values of one comparison constraint
    bool logic_shape(Comparison &c);
    bool bool_link_shape(Comparison &c);
    bool cardinality_shape(Comparison &c);
    bool reified_cardinality_shape(Comparison &c);
    bool disequality_shape(Comparison &c);
    void plain_row(Comparison &c);
    // A strict comparison the constraint requires over values that are not all integers.
    void refuse_inexact_strict(const Value &constraint_node, const Value &current_iterators);
    // A plain strict row whose wholeness hangs on data its loop reads ((x[i] * D[i]) / D[i] <
    // 100 is whole where D[i] is 2, not where it is 49): written as whole, and judged at each
    // instance by the walk of the script's values (require_whole_instance), as the other back
    // end judges each row it writes. Only where that walk reads the constraints.
    bool whole_at_each_instance(const Value &cmp, const Value &current_iterators);
    std::unordered_set<const void *> m_strict_per_instance;
    // The ComparisonSumMeta of a counting sum, written first when it has none yet.
    Value primed_sum_meta(const Value &sum_node, const Value &current_iterators);
    // The text of one side of a row: a comparison or a logical expression over decision
    // variables counts as its 0/1 value.
    std::string row_operand(const Value &node, const Value &current_iterators,
                            const Value &constr_name_prefix);
    // The same with its variable part and its ground part apart.
    LinearParts row_parts(const Value &node, const Value &current_iterators,
                          const Value &constr_name_prefix);

    // ---- sums, reified comparisons and bounds (sums.cpp) ----
    Value _reify_scoped_comparison(const Value &comp_node, const Value &current_iterators);
    // The comment and big-M rows that tie the binary `aux_sym` to left op right.
    std::string _emit_reify_comparison(const Value &left_node, const Value &right_node,
                                       const Value &left_expr, const Value &right_expr,
                                       const Value &op, const Value &aux_sym);
    // (list text, length text or None) of a recorded counting sum at this place.
    std::pair<Value, Value> _comparison_sum_accessors(const Value &meta,
                                                      const Value &current_iterators);
    Value _comparison_expr_accessor(const Value &meta, const Value &current_iterators);
    std::string _format_scope_key_expr(const Value &scope_vars, const Value &current_iterators);
    // (scope_vars, scope_ranges) as two lists of texts.
    std::pair<Value, Value> _active_scope_iterators(const Value &current_iterators,
                                                    const Value &local_loop_vars = Value::list());
    // The ComparisonSumMeta of a counting sum node, when its list can be read here.
    std::optional<Value> comparison_sum_record(const Value &sum_node);

    // A bound of each side of an expression's value; none where it is open or unknown.
    using Bounds = model::Interval;
    // (lower, upper) with None for an open end, or None.
    Value _linear_bounds_safe(const Value &node);
    // The same, as C++ values: a variable's collected bounds narrowed by its type, else the
    // interval of the expression; nullopt for an expression the estimate does not read.
    std::optional<Bounds> linear_bounds(const Value &node);
    // Bounds that a variable's declared type gives.
    Bounds _var_bounds_safe(const Value &var_node);
    // A big-M for rows "left - right rel 0" that relax over the whole range of left - right
    // and `margin` beyond it; an open side stands in 1e6 beyond the known one.
    double big_m(const Value &left, const Value &right, double margin);
    struct Gap;
    // The same M as script text for the rows of a comparison with gap `g`: beyond the range
    // by the gap (and by the tolerance too, `with_tol`), in the row's units where the gap is
    // scaled.
    std::string big_m_text(const Value &left, const Value &right, const Gap &g, bool with_tol);
    // No finite M covers left - right: a side's bounds are open or unknown. Its rows are
    // then indicator constraints, which need no M.
    bool big_m_open(const Value &left, const Value &right);
    // The integrality tolerance the big-M rows need. A binary within the tolerance of 0 or 1
    // moves its row by M times it, the integer columns of the difference move it about as
    // much again, and the row may miss by FeasibilityTol (1e-6): a row of M keeps its gap
    // (EPS, or 1 over integer values: a margin of 1 or more) only under gap / (4 (M + 1)).
    // The smallest need of the compilation, and the M and gap behind it.
    void note_big_m(double m, double margin);
    double m_int_feas_tol = INT_FEAS_TOL_DEFAULT;
    double m_tol_big_m = 0.0;
    double m_tol_gap = EPS;
    // EPS; a bench sets another to size it.
    double m_strict_gap = EPS;
    // The solver's tolerance before the solve, and the function that solves: `_solve_checked`
    // proves the answer before the result dictionary reports it (checked_solve.cpp), given the
    // facts of the model that solve_facts writes as a literal (their keys into `keys`).
    void append_tolerance_setting();
    void append_solve_function();
    std::string solve_facts(std::vector<std::string_view> &keys) const;
    // What the emitters wrote, for the solve's facts: a column of whole values (GRB.BINARY,
    // GRB.INTEGER) and a logical constraint (addGenConstrIndicator, the indicator operator >>).
    // A word in the data's texts or in a name marks nothing. The marks are private
    // (m_written): the words reach a line only through these, which mark the fact as they hand
    // the words out (checked_solve.cpp), so an emitter that writes a whole column or an
    // indicator cannot leave its fact out, and a script never skips the proof it needs.
    struct Written {
        bool integer = false;
        bool logic = false;
    };
    enum class ColumnKind : std::uint8_t { Binary, Integer, Continuous };
    // "GRB.BINARY", "GRB.INTEGER" or "GRB.CONTINUOUS"; a whole kind marks the integer fact.
    std::string_view column_type(ColumnKind kind);
    // `target = model.addVar(vtype=GRB.BINARY` `args` `)`: an auxiliary binary (args empty or
    // ", name=...").
    std::string binary_var(std::string_view target, std::string_view args = {});
    // "model.addGenConstrIndicator(": an indicator constraint, which hangs on a binary.
    std::string_view indicator_call();
    // `(when) >> (then)`: an indicator constraint in the operator's form.
    std::string implied(std::string_view when, std::string_view then);
    // The result dictionary's optimum where the exact program decided it (model._exact: the
    // value, the point of the model's own variables, the time), not Gurobi.
    void append_exact_optimum();
    // The model class and the definitions it reads, whose names the solve's runtime skips.
    void append_model_class();
    std::vector<std::string_view> m_model_class_names;
    // How far apart the true and the false side of a comparison lie: 1, with equality exact,
    // when both sides take integer values only (robust against the solver's integrality
    // tolerance); else m_strict_gap times the row's largest coefficient (its text reads
    // `_scale`, which state_scale sets first), with equality within EQ_TOL. Loop variables
    // are those of `current_iterators`, or those of the enclosing loops when it is None.
    struct Gap {
        double strict, tol;
        std::string strict_text, tol_text;
        bool scaled = false; // strict_text is a multiple of `_scale`
    };
    Gap gap(const Value &left, const Value &right, const Value &current_iterators = Value());
    // The same gap, for a comparison that keeps it between its two sides (a complement, a
    // disequality): where its sides are numbers and numbers times scalar variables (data
    // numbers too, on a side without variables), and the spacing of doubles at the side where
    // it changes passes the gap, the rule of doubles' text is kept in m_exact_reason (the
    // first one), which the script answers as not proven, as the other back end answers where
    // its exact program cannot decide. Forms over loops meet the rule where the script sees
    // their numbers.
    Gap kept_gap(const Value &left, const Value &right, const Value &current_iterators = Value());
    // A strict comparison of integer-valued sides keeps a gap of 1 (one side moved by a unit):
    // where the compiler reads its side (as kept_gap reads one) and doubles there lie more
    // than 1 apart, the unit rounds away, and the rule's text goes to m_exact_reason as
    // kept_gap's does; where it reads no side, `written` is the number the unit moves, else
    // the range over the loop of a side that reads no variable.
    void note_whole_gap(const Value &left, const Value &right, const Value &current_iterators,
                        std::optional<double> written = std::nullopt);
    // The comparisons (by their sides' tree nodes) that keep a unit gap where the compiler
    // reads no side for the whole loop (n[i] + p > K[i]: a constant hides beside the
    // variables): the walk of the script's values (check_script_values) meets each of their
    // instances with its data and judges the gap at that instance's side.
    std::unordered_set<std::pair<const void *, const void *>, PointerPairHash> m_whole_gap_rows;
    void judge_whole_gap_per_row(const Value &left, const Value &right);
    /// Whether judge_whole_gap_per_row noted the comparison of these sides.
    bool whole_gap_per_row(const Value &left, const Value &right) const;
    // The rule of doubles' "not proven" text of the first strict gap that doubles cannot show,
    // or "".
    std::string m_exact_reason;
    // The comparison (by its sides' tree nodes) whose strict gap gave m_exact_reason where its
    // sides are whole values up to a constant: the walk of the script's values words it as a
    // side of whole values instead, as the sparse back end reads such a row.
    std::pair<const void *, const void *> m_gap_of_whole_row{nullptr, nullptr};
    /// Whether m_exact_reason is the strict gap of the comparison of these sides.
    bool reason_is_gap_of(const Value &left, const Value &right) const;
    // The rule's text of the first big-M value at which doubles lie further apart than the
    // solvers' tolerance, or "": Gurobi's rows round past the gap they keep, so its answer,
    // infeasible as much as optimal, stands only once it is checked with the binary columns
    // fixed exactly, which the gurobipy script does only through the exact program handed over.
    std::string m_check_reason;
    /// The script's facts['exact'], "" where no row needs the exact program: a strict gap's
    /// text before a big-M's, as the other back end words it.
    const std::string &exact_reason() const {
        return m_exact_reason.empty() ? m_check_reason : m_exact_reason;
    }
    // The exact program of the model where the compiler hands one over (a literal of the
    // sparse back end's rows, sides, bounds and facts, which pemrix._exact_program writes with
    // Python's own repr), or "": the script's facts['program'], which decides the answer.
    std::string m_exact_program;
    /// Whether the script answers with the exact program handed over (facts['program']).
    bool exact_program_handed() const {
        return !exact_reason().empty() && !m_exact_program.empty();
    }
    // left - right as numbers times scalar variables and a constant, where the compiler reads
    // it (sums, differences and multiples of such terms, numbers, literals and data the model
    // fixes, x != y + K among them): the weights merged by variable.
    struct ScalarDifference {
        std::unordered_map<std::string, double> weights;
        double constant = 0.0;
    };
    std::optional<ScalarDifference> scalar_difference(const Value &left, const Value &right);
    // The power of two the rule of doubles scales the plain row `left op right` by, as the
    // other back end scales it (1 where it passes or the compiler cannot read the row); a
    // NotSupportedError with the rule's text where no power serves.
    double row_factor(const Value &left, const Value &right);
    // The rule of doubles over a row's weights by column (model::WeightSpan, as the other
    // back end judges its rows): a NotSupportedError with the rule's text where no power of
    // two serves, else the decision.
    model::DoublesDecision
    judge_row_weights(const std::unordered_map<std::string, double> &weights);
    // What the terms of one instance of a row read (the walk of the script's values, which
    // binds its loops' values).
    struct RowInstance {
        virtual ~RowInstance() = default;
        /// Whether `node` reads a decision variable.
        virtual bool has_var(const Value &node) = 0;
        /// The number a part without variables takes, or nullopt.
        virtual std::optional<double> number(const Value &node) = 0;
        /// The column a variable names here (x[1]; "" unless `keyed`), or nullopt: no
        /// variable, or a subscript not known here.
        virtual std::optional<std::string> column(const Value &node, bool keyed) = 0;
        /// Runs `body` at each of a sum's loop values; false where one answered false.
        virtual bool each(const Value &sum, const std::function<bool()> &body) = 0;
        /// The loop variables bound here (name -> None), for the variable test.
        virtual const Value &loops() const = 0;
    };
    // A row of m_strict_per_instance at one instance: refused with the strict comparison's text
    // where its weights there are not whole.
    void require_whole_instance(const Value &row, RowInstance &at);
    // A statement whose walk stopped on a form of data it cannot read: refused with the strict
    // comparison's text where it holds a row of m_strict_per_instance, whose instances past
    // that point no one judged.
    void refuse_unjudged_strict(const Value &statement) const;
    // The rule of doubles over the weights of the comparison `row` at one instance, merged by
    // column as the other back end merges them: a NotSupportedError with the rule's text where
    // no power of two serves. A part not read here (a product of variables, a decision
    // expression, a truth value) leaves the row alone.
    void judge_instance_row(const Value &row, RowInstance &at);
    // judge_instance_row over each comparison that `node` states at one instance: a plain row,
    // or every comparison inside a logical constraint.
    void judge_instance_rows(const Value &node, RowInstance &at);
    // The weights of a row's terms: by column, or only the sum of their sizes (`by_column`
    // null).
    struct RowWeights {
        std::unordered_map<std::string, double> *by_column = nullptr;
        double total = 0.0;
    };
    // Adds `sign` times the terms of `node` at `at` to `into`; false where a part is not read.
    bool instance_terms(const Value &node, double sign, RowInstance &at, RowWeights &into);
    // The gap of comparisons over continuous values.
    Gap continuous_gap() const;
    // Where `g` is scaled, the line that sets `_scale` to the largest |coefficient| of the
    // difference `diff`, written through `line` before the rows that read it.
    void state_scale(const Gap &g, const std::string &diff,
                     const std::function<void(const std::string &)> &line);
    void state_scale(const Gap &g, const std::string &diff) {
        state_scale(g, diff, [this](const std::string &text) { _add_code_line(text); });
    }
    // Whether a line reads `_row_scale`, and where the script defines it then (after the
    // prelude's helpers).
    bool m_row_scale_used = false;
    std::size_t m_row_scale_at = 0;
    void append_row_scale_function();
    // Binary `a` equals the truth of (d rel 0) both ways, written as indicator constraints:
    // `row(tag, body)` writes one constraint, `line(text)` one line of the script (the side
    // binaries of an equality or a disequality).
    void indicator_reify(const std::string &d, Rel rel, const std::string &a, const Gap &g,
                         const std::function<void(std::string_view, const std::string &)> &row,
                         const std::function<void(const std::string &)> &line);
    // The text of -t for a number's text t: 0 stays 0.
    static std::string neg(const std::string &t) { return t == "0" ? t : "-" + t; }
    void _collect_variable_bounds(const Value &constraints);

    // Any name the model or the data spells, as it stands and as the script writes it: a
    // generated name equal to one of them is skipped.
    bool is_model_name(std::string_view name);
    // `prefix` + the counter's next value + `suffix`, skipping values whose name (or the name
    // with `also` appended) the model spells.
    std::string next_free_name(std::string_view prefix, std::optional<std::int64_t> &counter,
                               std::string_view suffix = "", std::string_view also = "");

    // ---- loops through groups of a set's elements (groups.cpp) ----
    // A loop list whose filter keys its loops (model/keyed_loops.hpp) as the script writes
    // it: per loop the text it goes through (its range, or the group of its set under its
    // key), and the text of the conjuncts of the filter that the groups leave (none for
    // none). `ranges`: the loops' range texts; `scope`: the map that binds every loop of the
    // list; `forall`: the filter is a forall's condition (else a sum's). Nothing where no
    // loop goes through a group.
    struct GroupedLoops {
        std::vector<std::string> iterables;
        std::optional<std::string> filter;
    };
    std::optional<GroupedLoops> grouped_loops(const Value &iterators, const Value &filter,
                                              const std::vector<std::string> &ranges,
                                              const Value &scope, bool forall);
    // Whether the script holds every element of the set as a tuple with a value for each
    // field of its type (the literal that the data section writes), so that a field is read
    // by its position alone.
    bool tuple_elements(const Value &set_name);
    // The lines that make the groups, written where the prelude ends (m_groups_at) once the
    // rows that read them are written.
    void append_groups();
    struct Group {
        std::string name;     // the script's dict: key -> elements in the set's order
        std::string set_text; // the set as the script names it
        std::optional<std::size_t> field;
    };
    std::vector<Group> m_groups;
    std::optional<std::int64_t> m_group_counter;
    std::size_t m_groups_at = 0;
    // Per set name (and field, where one is read): the answers of tuple_elements and of
    // whether a set's items can key a group, worked out once.
    std::unordered_map<std::string, bool> m_set_forms;
    // Per set name: the elements the script holds for it (groups.cpp), made once for the
    // questions above: a set of a million records is converted once, not once a question.
    std::unordered_map<std::string, Value> m_script_elements;

    // ---- values the script computes (script_values.cpp) ----
    // Walks the objective and the constraints over their loop values as the script will and
    // refuses, as a model fault at its line, what would fail when the script runs: an index
    // outside its declared domain, a division by zero, a negative square root, a factor or
    // an objective constant that is not a finite number, a range bound that is no integer.
    void check_script_values(bool objective, bool constraints);

    // ---- implications and logical expressions as binaries (implications.cpp) ----
    // A logical expression (and, or, not, comparisons, boolean literals) over decision
    // variables as one 0/1 expression: a binary, the complement of one (1 - b), or a number;
    // returns its script text.
    std::string _boolean_expr_to_binary(const Value &node, const Value &constr_name_prefix,
                                        const Value &current_iterators);
    // `node == value` required of a logical expression: literals joined by one row each
    // (a clause), a binary only where an operand is no literal.
    void require_truth(const Value &node, bool value, const Value &constr_name_prefix,
                       const Value &current_iterators);
    // A name or indexed name of an integer decision variable whose bounds (declared, and those
    // the unconditional rows give) lie within [0, 1]; a loop variable of that name is none.
    bool is_zero_one_var(const Value &node, const Value &current_iterators);
    // The truth of a comparison between a 0/1 variable and a number: the variable itself, its
    // complement, or a constant where both values or neither satisfy it (w == 2, w != 2,
    // w == 0.5). Nothing for any other comparison.
    struct BinaryLiteral {
        Value var;                   // the variable's node
        std::string var_text;        // its script text
        bool negated = false;        // the truth is 1 - var
        std::optional<bool> decided; // the truth at both values alike
        // The script text of the truth: the variable, (1 - variable), 1 or 0.
        std::string text() const;
    };
    std::optional<BinaryLiteral> binary_literal(const Value &comparison,
                                                const Value &current_iterators);
    // How a 0/1 expression is held to the truth of a comparison that the script settles.
    enum class Tie { Equal, AtMost, AtLeast };
    // Whether `left op right` may read a number that is not finite when the script runs: an
    // infinite literal, or data (a parameter, a loop value, a field) where the model's data
    // hold one. A side at infinity settles the comparison, and no row of Gurobi's holds it.
    bool may_read_infinity(const Value &left, const Value &right);
    // Where may_read_infinity, writes through `line` the script's test for an infinite
    // constant of `diff` (left - right), under it `truth` held to the truth of `diff rel 0`
    // (equal to it, at most or at least it; nothing where `truth` is empty), then "else:",
    // under which the caller writes the rows of a finite constant. False, writing nothing,
    // where no side may read one.
    bool settle_infinite_side(const Value &left, const Value &right, const std::string &diff,
                              Rel rel, const std::string &truth, Tie tie,
                              const std::function<void(const std::string &)> &line);
    bool settle_infinite_side(const Value &left, const Value &right, const std::string &diff,
                              Rel rel, const std::string &truth, Tie tie) {
        return settle_infinite_side(left, right, diff, rel, truth, tie,
                                    [this](const std::string &text) { _add_code_line(text); });
    }
    // Whether the data, or a parameter the model gives inline, hold a number that is not
    // finite (read once, by may_read_infinity).
    std::optional<bool> m_data_non_finite;

    // ---- state of the two units above ----
    // A sum around the point of emission, outermost first: comparisons and counting lists
    // written inside it are keyed by its loop values.
    struct SumLevel {
        std::vector<std::string> vars;      // loop variables, as the model names them
        std::vector<std::string> ranges;    // their range texts
        std::vector<std::string> iterables; // what a loop written over them goes through
        bool dependent = false;             // a range names an earlier loop variable
        std::optional<std::string> filter;  // the index condition's text
        // A loop variable takes a name the script already holds (an enclosing loop's, a
        // parameter's, a set's): a loop written over this level would overwrite it.
        bool clobbers = false;
    };
    std::vector<SumLevel> m_sum_levels;
    // The forall body passes around the point of emission (ForallPass).
    std::vector<std::int64_t> m_passes;
    std::int64_t m_next_pass = 0;
    // Where each counting list was made: the passes around it and the sums it is keyed by.
    struct ListPlace {
        std::vector<std::int64_t> passes;
        std::int64_t depth = 0;
        std::string scope;
    };
    std::unordered_map<std::string, ListPlace> m_list_places;
    // Undo log of the record maps for Attempt: map (0 meta, 1 key map), key, old value.
    struct Undo {
        int map;
        Value key;
        std::optional<Value> old;
    };
    std::vector<Undo> m_undo;
    std::optional<std::unordered_set<std::string>> m_model_names;
    std::optional<std::unordered_set<std::string>> m_loop_names;

    int m_depth = 0; // recursion guard for tree walks
    // Where the data file gave each entry, for faults of its values; set by the compiler
    // that read the file.
    model::DataOrigin m_data_origin;

  private:
    // Set only by the writers of the words above; an Attempt that is taken back takes its
    // marks back with its lines.
    Written m_written;
    friend class Attempt;
};

// The text an ExpressionText stands for in a line: a text as it is, a number as repr.
std::string expression_text(const Value &v);

// ---- what Python reads (script_limits.cpp) ----
// The deepest bracket nesting of one line of code, strings and comments skipped.
std::size_t max_bracket_depth(std::string_view text);
// Whether the text is one bracketed group, "(...)", from its first to its last character.
bool whole_group(std::string_view text);
// Refuses a script that Python would not read: brackets, loop blocks or indentation nested
// beyond its limits.
void check_script_limits(const std::vector<std::string> &lines);
// Texts deeper than this get no redundant brackets, so that deep expressions stay readable
// by Python.
inline constexpr std::size_t kCollapseDepth = 100;
// Loop statements a forall may open in place; a deeper chain of foralls shares one loop.
inline constexpr int kMaxLoopIndent = 16;

// ------------------------------------------------------------------------------------------
// Passes and attempts (sums.cpp)
// ------------------------------------------------------------------------------------------
// One forall body being written: a list of comparison binaries made in it is read only in it
// (and in the loops it writes), never in another body that runs in other passes.
class ForallPass {
  public:
    explicit ForallPass(GurobiCodeGenerator &g) : m_g(g) { g.m_passes.push_back(++g.m_next_pass); }
    ~ForallPass() { m_g.m_passes.pop_back(); }
    ForallPass(const ForallPass &) = delete;
    ForallPass &operator=(const ForallPass &) = delete;

  private:
    GurobiCodeGenerator &m_g;
};

// Takes back what a failed emission wrote: lines, indent level, counters and the records of
// counting lists. Kept (`keep()`) once the emission has succeeded.
class Attempt {
  public:
    explicit Attempt(GurobiCodeGenerator &g);
    ~Attempt();
    void keep() { m_kept = true; }
    Attempt(const Attempt &) = delete;
    Attempt &operator=(const Attempt &) = delete;

  private:
    GurobiCodeGenerator &m_g;
    std::size_t m_lines;
    int m_indent;
    std::optional<std::int64_t> m_bool_aux, m_cmp_expr, m_sum_cmp;
    std::size_t m_undo;
    std::size_t m_sum_levels;
    GurobiCodeGenerator::Written m_written;
    bool m_kept = false;
};

// A count raised for the life of the guard (the emitters' data-only depth).
struct CountGuard {
    explicit CountGuard(int &c) : m_c(c) { ++m_c; }
    ~CountGuard() { --m_c; }
    CountGuard(const CountGuard &) = delete;
    CountGuard &operator=(const CountGuard &) = delete;
    int &m_c;
};

// ------------------------------------------------------------------------------------------
// Shapes of the model tree shared by the emitters
// ------------------------------------------------------------------------------------------
// The node below every parenthesized_expression wrapper (None when a wrapper is empty).
Value unwrap_parens(Value node);
// `text`, the script's text of `node`, as an operand of and / or / not whose value counts:
// Python's `and` and `or` answer one of their operands, so `2 * (0 || q)` would be 2 * q. A
// comparison, a connective or a truth literal is 1 or 0 already; any other value is written
// bool(text).
std::string truth_text(const Value &node, const std::string &text);
// and, or, not or implies: a truth value built from others; no unwrapping.
bool is_connective(const Value &node);
// A comparison a side of which, brackets removed, is itself a truth value (a comparison or a
// connective): (a) == (b) is an equivalence, (a) != (b) an exclusive or.
bool compares_truths(const Value &node);
// A name or indexed_name whose first declaration has var_type "boolean"; no unwrapping.
bool is_bool_dvar(GurobiCodeGenerator &gen, const Value &node);
// The identity of a model-tree mapping (which object, not its content), as a dict key.
Value node_identity(const Value &node);

} // namespace pemrix::script
