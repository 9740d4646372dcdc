// The middle end: what the model's names stand for once the data is read, answered once for
// both back ends. Plain C++ over the model tree and the data dictionary; no Python module.
//
// - declarations.cpp: the first declaration of each name, the elements of a named set or
//   range, and integer range bounds over the data;
// - data_check.cpp: the data checked against its declarations (types, keys, set elements,
//   computed parameters) and put in the forms the back ends read;
// - least_steps.cpp: the loop steps a compilation takes for certain, before anything is built.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "_shared/errors.hpp"
#include "_shared/log.hpp"
#include "_shared/value.hpp"
#include "model/operator.hpp"

namespace pemrix::model {

// ---- messages of the data checks, each spelled here once ----
inline constexpr std::string_view kUndeclared = "Undeclared symbol ";
inline constexpr std::string_view kParamQ = "Parameter '";
inline constexpr std::string_view kSetQ = "Set '";
inline constexpr std::string_view kRangeQ = "Range '";
inline constexpr std::string_view kNoData =
    "' has no data: the model declares it without a value and the data does not give it.";
// ... where the model was given no data file at all, which is the likelier mistake.
inline constexpr std::string_view kNoDataFile =
    "' has no data: the model declares it without a value, and no data file was given.";
// The hint names the line the data file lacks: "Hint: give 'n' its value in the data file
// (n = ...;), ...", "Hint: give a data file that assigns it (n = ...;), ...".
inline constexpr std::string_view kNoDataHint1 = " Hint: give '";
inline constexpr std::string_view kNoDataFileHint = " Hint: give a data file that ";
inline constexpr std::string_view kNoDataHint2 = "' its value in the data file (";
inline constexpr std::string_view kNoDataFileHint2 = "assigns it (";
inline constexpr std::string_view kNoDataHint3 = " = ...;), or write the value in the model.";
inline constexpr std::string_view kNoSetDataHint2 = "' its elements in the data file (";
inline constexpr std::string_view kNoSetDataFileHint2 = "lists its elements (";
inline constexpr std::string_view kNoSetDataHint3 = " = {...};), or list them in the model.";
inline constexpr std::string_view kNoRangeDataHint2 = "' its ends in the data file (";
inline constexpr std::string_view kNoRangeDataFileHint2 = "gives its ends (";
inline constexpr std::string_view kNoRangeDataHint3 =
    " = 1..5;), or write them in the model (range ";
inline constexpr std::string_view kNoRangeDataHint4 = " = 1..5;).";
// The key of `range R = ...;`, which the model tree holds as the set of its integers.
inline constexpr std::string_view kDeclaredRangeKey = "declared_range";
inline constexpr std::string_view kDeclaredAs = " is declared ";
inline constexpr std::string_view kButDataHolds = " but its data holds ";
inline constexpr std::string_view kNoValueFor = "' has no value for the index ";
inline constexpr std::string_view kHas = "' has ";
inline constexpr std::string_view kItemsButSet = " items but declared set '";
inline constexpr std::string_view kItemsButRange = " items but declared range '";
inline constexpr std::string_view kRowsButSet = " rows but its index set '";
inline constexpr std::string_view kRowsButRange = " rows but its index range ";
inline constexpr std::string_view kRow = "' row ";
inline constexpr std::string_view kHasSpace = " has ";
inline constexpr std::string_view kValuesBut = " values but ";
inline constexpr std::string_view kExpects = "' expects ";
inline constexpr std::string_view kEntriesAt = " entries at index position 1 but index range ";
inline constexpr std::string_view kEntriesAtPosition = " entries at index position ";
inline constexpr std::string_view kDeclaredRange = "declared range '";
inline constexpr std::string_view kDeclaredSet = "declared set '";
inline constexpr std::string_view kElementsEnd = " elements.";
inline constexpr std::string_view kNoValueForEnd = " in its data.";
inline constexpr std::string_view kRangeBoundDivision = "Division by zero in the range bound ";
// Data at another depth than its declaration: a single value where a list belongs, a list
// where a value belongs, keyed data over one position holding lists.
inline constexpr std::string_view kExpectedA = "' expected a ";
inline constexpr std::string_view kGotScalar = "D array, got scalar at dimension ";
// A key given twice in keyed data, read from a data file or handed in as [[key, row], ...].
inline constexpr std::string_view kDataKeyTwice1 = "Key ";
inline constexpr std::string_view kDataKeyTwice2 = " is given twice in the keyed data for ";
inline constexpr std::string_view kDataKeyTwiceHint =
    "Hint: give each key once; a second value would silently replace the first.";
inline constexpr std::string_view kDimMismatch = "' dimensionality mismatch: data depth ";
inline constexpr std::string_view kVsDeclared = " vs declared ";
inline constexpr std::string_view kOneDOver = "' declared as 1-D over '";
inline constexpr std::string_view kScalarPerKey =
    "' expects scalar values per key, but data provides an array for key ";
inline constexpr std::string_view kScalarPerKeyEnd = ". Use scalar values (e.g., 2.0), not [2.0].";
inline constexpr std::string_view kRectangular =
    "' 2-D data must be rectangular (all rows same length).";
inline constexpr std::string_view kValuesButTupleType = " values but tuple type '";
inline constexpr std::string_view kFieldsEnd = " fields.";
// A computed parameter that divides by zero: "Division by zero in '10 / n'", as both back
// ends word a division by zero they meet.
inline constexpr std::string_view kDivisionByZero = "Division by zero in '";
inline constexpr std::string_view kArithmeticMismatch = "Type mismatch in arithmetic: ";
inline constexpr std::string_view kComparisonMismatch = "Type mismatch in comparison: ";
// A computed parameter (and a literal one, in the parser) whose value its type cannot hold.
inline constexpr std::string_view kTypeMismatchArith = "Type mismatch in arithmetic: ";
inline constexpr std::string_view kIntCannotHold1 = "Integer parameter ";
inline constexpr std::string_view kIntCannotHold2 = " cannot hold ";
// The hint names '/' only where the expression divides; otherwise the value itself has a
// fractional part.
inline constexpr std::string_view kIntCannotHold3 =
    ". Hint: '/' divides exactly and gives a float; declare the parameter float, or give it an "
    "integer value.";
inline constexpr std::string_view kIntCannotHoldFraction =
    ". Hint: the value has a fractional part; declare the parameter float, or give it an "
    "integer value.";

// ---- declarations ----

// The model's declarations, with the first declaration of each name: the one a name means
// wherever it is used.
class Declarations {
  public:
    explicit Declarations(const Value &ast);
    const std::vector<Value> &all() const { return m_decls; }
    // The first declaration named `name`; null for none (or a name that is no text).
    const Value *first(const Value &name) const;
    // The next declaration after `decl` (one that first() or this gave) with the same name;
    // null after the last. A back end that wants the first of some kinds walks these.
    const Value *next_named(const Value *decl) const;

  private:
    std::vector<Value> m_decls;
    std::unordered_map<std::string, std::size_t> m_first;
    std::vector<std::size_t> m_next; // per declaration: the next of its name, or its own place
};

// The declarations of a tree that a back end reads again and again, indexed once and again
// only when the list is replaced or grows.
class DeclarationsCache {
  public:
    const Declarations &of(const Value &ast);

  private:
    const void *m_key = nullptr;
    std::size_t m_size = 0;
    std::optional<Declarations> m_decls;
};

// Whether an expression reads a decision variable: a name whose first declaration is a dvar,
// unless a loop binds it (a key of `loops`, the loop variables around the expression, or an
// iterator of a sum inside it); a subscripted name always names its declaration.
bool mentions_variable(const Declarations &decls, const Value &node, const Value &loops,
                       int &depth);
// A node read without its children: a literal, a name, an element of an indexed name.
bool leaf_kind(NodeKind k);
// mentions_variable without loop variables, answered once per node: a walk keeps the answer
// of every node it completes outside the sums it walks into, so that asking again below a
// node already asked costs nothing. A loop variable only ever hides a variable's name, so a
// node that reads none here reads none under any loops. The nodes asked are held, which keeps
// the nodes below them alive and their addresses theirs.
class VariableReads {
  public:
    bool operator()(const Declarations &decls, const Value &node, int &depth);
    // Forgets every answer (the declarations changed).
    void clear();

  private:
    std::unordered_map<const void *, bool> m_known;
    std::vector<Value> m_held;
};

// The values one index position runs over, when the model and the data tell them: an
// inclusive integer range or the elements of a set (tuples for a set of tuples), in order.
struct Domain {
    bool known = false;
    bool is_range = false;
    std::int64_t start = 0, end = -1;
    std::vector<Value> elements;
    std::int64_t size() const;
    // The value at `position` (0 <= position < size()).
    Value at(std::int64_t position) const;
    // Every value in order: a range's integers (each charged to the step budget, as a loop
    // over them is) or the set's elements.
    std::vector<Value> values() const;
    // The position of `v` among the elements, -1 for none: the inverse of `at`. Elements are
    // equal as a set's are (2, 2.0 and true == 1 are one element; "2" is another), and a
    // repeated element is found at its first place. A set's lookup is built on the first
    // call and shared by the copies made after it, so `elements` stays as it is from then on.
    std::int64_t ordinal(const Value &v) const;
    // That lookup, once built (ordinal's own: left out where a domain is written in braces).
    using Ordinals = std::unordered_map<Value, std::int64_t, ValueHash>;
    mutable std::shared_ptr<const Ordinals> m_ordinals = nullptr;
    // The same for the records among the elements, by the address they are held at (held by
    // `elements` of every copy that shares the lookup, so an address stays that record's).
    using AddressOrdinals = std::unordered_map<const TupleData *, std::int64_t>;
    mutable std::shared_ptr<const AddressOrdinals> m_address_ordinals = nullptr;
};

// a op b for op one of + - * (Add, Sub, Mul) of the model's and the data's integers; a
// result beyond the 64-bit integers is the SemanticError "Integer overflow: ..." that both
// back ends raise.
std::int64_t exact_int(std::int64_t a, Op op, std::int64_t b);

// ---- column names of the sparse back end (column_names.cpp) ----
// A scalar variable's column is its name; an element's is the name and its index texts
// joined with '_' (x_1_2, open_Rome), except that an element of a variable over one set of
// tuples keeps its tuple in brackets (flow[('a', 'b', 10)]). Two columns of one name would be
// one column: the sparse back end refuses such a model as it registers its columns, the
// script back end with ColumnNames, in the same texts.
inline constexpr std::string_view kDuplicateColumn =
    "Two decision variables declare the same column name: '";
inline constexpr std::string_view kSharedColumn = "Decision variable '";
inline constexpr std::string_view kSharedColumnFor = " has two different indices ";
inline constexpr std::string_view kSharedColumnAnd = " and ";
inline constexpr std::string_view kSharedColumnName = " that both give the column name '";
inline constexpr std::string_view kColumnNameHint =
    ". Hint: a column is named by the variable and its index values joined with '_'; rename "
    "one of the variables, or use index values whose joined spellings differ.";
// The text of one index value in a column name: integral floats as their integers, texts
// bare, booleans as 1 and 0, a tuple as Python prints it.
std::string column_index_text(const Value &v);
// "Two decision variables declare the same column name: 'x_1'. Hint: ..."
std::string shared_column_text(const std::string &column);
// "Decision variable 'x' has two different indices ('a_b', 'c') and ('a', 'b_c') that both
// give the column name 'x_a_b_c'. Hint: ..."
std::string shared_index_text(const std::string &variable, const Value &first, const Value &second,
                              const std::string &column);

// One index position of a declared variable: the items of `list`, else the integers lo..hi.
struct IndexSpan {
    std::int64_t lo = 0, hi = -1;
    const Value *list = nullptr;
    std::size_t size() const;
    Value at(std::size_t k) const;
};

// The columns of a model's decision variables, added one variable at a time in declaration
// order. Only a variable whose name another one extends with '_', or whose index texts hold a
// '_' or repeat, can meet a column: the others are passed over without naming their columns.
class ColumnNames {
  public:
    // `variables`: the name of every decision variable of the model.
    explicit ColumnNames(const std::vector<std::string> &variables);
    // The columns of variable `name` over `dims` (none for a scalar): a SemanticError in the
    // sparse back end's text when one of them has the name of a column added before.
    void add(const std::string &name, const std::vector<IndexSpan> &dims);

  private:
    // the names that another one extends with '_', and the names that extend them
    std::unordered_set<std::string> m_prefixed;
    // each column added: the number of its variable and its index
    std::unordered_map<std::string, std::pair<std::size_t, Value>> m_seen;
    std::size_t m_variables = 0;
};

// Numbers that no solver takes, one text for both back ends. The sparse back end finds them
// in the rows and the cost vector it builds, the script back end in the factors and values
// it computes for the script; the texts name no construct, as a row may sum several.
inline constexpr std::string_view kRowInfiniteCoefficient =
    "Constraint has an infinite coefficient (inf); check the data it is computed from. Hint: "
    "a variable's factor must be a finite number; infinity belongs in bounds and right-hand "
    "sides.";
inline constexpr std::string_view kRowNotANumber =
    "Constraint has a coefficient or right-hand side that is not a number (nan); check the "
    "data it is computed from. Hint: nan comes from inf - inf, 0 * inf or inf / inf in the "
    "data or the model's arithmetic.";
inline constexpr std::string_view kObjectiveInfiniteCoefficient =
    "Objective has an infinite coefficient (inf); check the data it is computed from. Hint: a "
    "variable's factor must be a finite number.";
inline constexpr std::string_view kObjectiveNotANumber =
    "Objective has a coefficient or constant that is not a number (nan); check the data it is "
    "computed from. Hint: nan comes from inf - inf, 0 * inf or inf / inf in the data or the "
    "model's arithmetic.";
inline constexpr std::string_view kObjectiveInfiniteConstant =
    "Objective has an infinite constant (inf); check the data it is computed from. Hint: the "
    "objective's constant must be a finite number, or the optimum has no value to report.";
// "Unsupported nonlinear term type: division by variable in x / y" and its hint: a quotient
// of decision variables, which neither back end states.
std::string division_by_variable_text(const std::string &construct);
// Constructs over decision variables that must be decided at compile time, one text for both
// back ends. "Condition 'x > 0' over decision variables cannot be decided at compile time"
// and its hint, for the condition of c ? a : b.
std::string condition_over_variables_text(const std::string &condition);
// HiGHS and Gurobi both read an upper side of a row, or a bound, from 1e20 in absolute value
// on as infinite and drop it: what they solve is the model without those sides, whose optimum
// is the model's only where its point keeps them, and whose "unbounded" proves nothing.
inline constexpr double kDroppedSide = 1e20;
// A forall's filter that reads a decision variable, and its hint.
inline constexpr std::string_view kFilterOverVariables =
    "Index constraint may not reference decision variables.";
inline constexpr std::string_view kForallFilterHint =
    "a filter reads loop variables and data only; state a condition on decision variables as "
    "a constraint (an implication, for example).";
// A sum's filter that reads a decision variable: the same text, with the hint of a sum.
inline constexpr std::string_view kSumFilterHint =
    "a sum's filter reads loop variables and data only; count the elements that meet a "
    "condition on decision variables with a sum of comparisons instead.";
// "min(i in I) x[i] is not supported by the SciPy code generator. Hint: ...": a construct
// that a back end leaves out, as the model wrote it; `generator` names the back end.
std::string not_supported_text(const std::string &construct, std::string_view generator);
// "Logical expression 'a && b' over decision variables": the end of the name of a construct
// that no back end states over decision variables.
inline constexpr std::string_view kOverVariables = "' over decision variables";
// "Non-ground argument in minl()": minl or maxl of a decision variable; the hint table gives
// its hint.
std::string non_ground_argument_text(bool is_min);
// "Strict comparison 'x < 5' over values that are not all integers ..." and its hint: a
// solver has no strict inequality, so `<` and `>` hold exactly only between integer values.
std::string strict_comparison_text(const std::string &construct);
// Calls `strict` with each comparison `<` or `>` of a constraint (a constraint or an
// implication node) that must hold as it is written: the constraint itself, an operand of
// `&&` or `||`, what `=>` implies, a side equated with true, through brackets and pairs of
// negations. A negated one and the condition of `=>` are not passed: what must hold there
// is the closed comparison (`!(x < 5)` is `x >= 5`).
void for_each_required_strict(const Value &constraint,
                              const std::function<void(const Value &)> &strict);

// Subscripts outside their declared domains, one text for both back ends:
// "Index [5, 'c'] for 'x' is out of declared domain (5 not in [1..3]; c not in ['a', 'b'])"
// for a variable, "... of 'p' ..." for data, then the hint. A set shows its first elements.
inline constexpr std::size_t kShownElements = 8;
inline constexpr std::string_view kOutOfDomain = "' is out of declared domain";
inline constexpr std::string_view kVariableIndexHint =
    " Hint: index a variable only with elements of the sets and ranges it is declared over "
    "(a filter such as i < n keeps an index inside).";
inline constexpr std::string_view kDataIndexHint =
    " Hint: index data only with elements of the sets and ranges it is declared over (a filter "
    "such as i < n keeps an index inside).";
// "[1..3]", "['a', 'b', ...]": a known domain as the reasons show it.
std::string domain_text(const Domain &d);
// Whether a known domain holds the subscript `v` (an integral float stands for its integer).
bool admits(const Domain &d, const Value &v);
// `reasons`: "5 not in [1..3]", one for each subscript outside its domain.
std::string out_of_domain_text(const std::vector<Value> &keys, const std::string &name,
                               bool variable, const std::vector<std::string> &reasons);

// "Division by zero in '10 / n'" for the division node; where the dividend holds variables
// the divisor's value follows, as only it is data: "... in 'x / d[i]' (d[i] is 0.0)".
std::string division_by_zero_text(const Value &division, const Value *divisor_value = nullptr);
// "Range bounds must be integer-valued: n / 2 is 2.5": a loop's bound whose value is no whole
// number.
std::string bound_not_integer_text(const Value &bound, const Value &value);
// "Type mismatch in comparison: <Python's TypeError text> in 'a < b'", or "... in arithmetic:
// ..." for an operator that computes: two values the generated script cannot combine.
std::string type_mismatch_text(std::string_view op, const std::string &detail,
                               const std::string &construct);

// The two bounds of a named range dimension, as expressions: the dimension's own, else those
// of the range's declaration, else the numbers of its range data (`from_data`). A range that
// none of them bounds is a SemanticError.
struct RangeEnds {
    Value start, end;
    bool from_data = false;
};
RangeEnds named_range_ends(const Value &dim, const Declarations &decls, const Value &data);

// The domain of a dimension node (a named set or range, or an inline range) or of the range
// of an iterator (a..b, a named range or set).
Domain dimension_domain(const Value &dim, const Declarations &decls, const Value &data, int &depth);
// The domain of a named set or range.
Domain named_domain(const Value &name, const Declarations &decls, const Value &data, int &depth);
// Whether named_domain's domain of `name` is its data entry's list, each item converted by
// records::TupleSetHelper::_to_tuple_recursive in order, as get_tuple_set converts it: a set
// of tuples whose data entry is a list, or a mapping whose "elements" is a list. A list that
// get_tuple_set made of such a set is then that domain's elements, with no second conversion.
bool tuple_set_from_data_list(const Value &name, const Declarations &decls, const Value &data);
// named_domain's elements of a set as the list that holds them already (the data's, or the
// model's), where that list is a list whose every element is in the domain's form as it
// stands: the same elements in the same order, with no copy of a million records (nor a count
// raised on each). nullopt for a range, a tuple, an unknown domain and a list that the domain
// would convert.
std::optional<Value> named_set_list(const Value &name, const Declarations &decls, const Value &data,
                                    int &depth);
// The number of values of named_domain's domain (a range's integers saturate at UINT64_MAX),
// without listing them: nullopt where it knows none.
std::optional<std::uint64_t> named_size(const Value &name, const Declarations &decls,
                                        const Value &data, int &depth);
// The domain of a tuple array's index: its set (`index_set`), or the range of its one
// dimension (`dimensions`: a named range or a..b).
Domain tuple_array_domain(const Value &decl, const Declarations &decls, const Value &data,
                          int &depth);
// The number of values of dimension_domain's domain (a range's integers saturate at
// UINT64_MAX), without listing them: nullopt where it knows none.
std::optional<std::uint64_t> dimension_size(const Value &dim, const Declarations &decls,
                                            const Value &data, int &depth);

// Every name that the objective, the constraints and the declarations refer to. The body of
// a decision expression is left out: the back ends read it where it is used.
std::unordered_set<std::string> used_names(const Value &ast, const std::vector<Value> &decls,
                                           int &depth);

// ---- data checks ----

// ['a', 1, 'b', 2.5]: texts and numbers in turn, the flat form of a mapping.
bool flat_key_value_list(const Value &v);

// Where the data file gives each entry: the line of each assignment. A fault in a value that
// the data file gives is reported there (of notes::kDataFileLabel, which the front ends that
// know the file's name replace by it), not at the declaration.
struct DataOrigin {
    std::unordered_map<std::string, std::int64_t> lines;
    // Whether the model came with a data file; false for a data_dict of None.
    bool data_file = true;
    // The line that assigns `name` in the data file; nullopt when the data file does not.
    std::optional<std::int64_t> line_of(const Value &name) const;
    // From a mapping of names to lines (as the data reader gives it); a TypeError for
    // anything else.
    static DataOrigin of(const Value &lines);
};

// A value of the data that its declaration forbids, found before either back end reads the
// data: what is wrong, where (the declaration's line) and the text both back ends report.
struct DataFault {
    enum class Kind {
        MissingData,   // a declaration whose value only the data gives, and the data does not
        WrongType,     // a value of another type than declared
        MissingKey,    // keyed data without a value for an element of its index sets
        Length,        // a list of another length than its index set
        ComputedValue, // a parameter computed from the data holds what its type forbids
        Undeclared,    // a range bound names nothing the model declares or the data gives
        Overflow,      // a range bound leaves the 64-bit integers
        Unsupported,   // a range bound that is no bound at all
        BoundValue,    // a range bound under data that is no whole number, or divides by zero
    };
    Kind kind;
    std::optional<std::int64_t> line;
    std::string message;
    Value name; // of the declaration at fault
};

// The error both back ends raise for a fault of the data checks: a fault in a value that the
// data file gives (of another type, of another length, keyed data missing a key) at the line
// of that data, every other fault at its declaration.
SemanticError data_fault_error(const DataFault &fault, const DataOrigin &origin);

// Checks the data against the model's declarations (first, that the data gives every set,
// range and parameter that only it can fill) and puts it, in place, in the forms both
// back ends read: integral floats of int data become ints, a set's elements count once,
// keyed data of a tuple array is laid out in its index set's order, and a flat key/value
// list of a parameter becomes a mapping. The first fault found is returned.
// `data_file` is false where the model was given no data file (the back ends' data_dict
// None), which a missing value's message then names.
std::optional<DataFault> check_data(const Value &ast, Value &data, int &depth,
                                    bool data_file = true);

// Runs a back end's data stage: a fault met there takes the line of the declaration being
// written (`line`, as it stands when the fault is met) where it has none, and a data text
// without a hint of its own the data hint.
void place_data_fault(SemanticError &fault, const std::optional<std::int64_t> &line);
template <class F> void run_data_stage(const std::optional<std::int64_t> &line, F &&stage) {
    try {
        stage();
    } catch (SemanticError &e) {
        place_data_fault(e, line);
        throw;
    } catch (ModelLine &e) {
        if (!e.lineno)
            e.lineno = line;
        throw;
    }
}

// A back end pairs the data that check_data passed with its dimensions position by
// position, each row's values with the elements they stand for: the data check has held
// them to fit, so `fits` false is a fault of this compiler, reported at the caller's line.
void expect_checked(bool fits, std::source_location at = std::source_location::current());

// ---- the steps a compilation takes for certain (least_steps.cpp) ----

// A statement's loop steps that a back end charges for certain, known from the model and the
// data alone: the elements of an indexed decision variable, and the values of the outer loops
// of the objective's sums and of a forall without a filter whose ranges no other loop bounds.
struct StatementSteps {
    std::optional<std::int64_t> line;
    std::uint64_t steps = 0;
};
// Those steps of every statement that has some, in the order a back end compiles them: the
// decision variables in their order, the objective, the constraints. Any steps their reading
// takes are given back.
std::vector<StatementSteps> least_steps(const Value &ast, const Declarations &decls,
                                        const Value &data, int &depth);
// Refuses, as the step limit would, a model whose certain steps the open budget cannot take:
// the error takes the line of the statement at which their running sum passes it. Charges
// nothing. A back end calls it before it builds anything, so that a model too large for the
// limit is refused before its columns and rows take their memory.
void require_steps_of(const std::vector<StatementSteps> &statements);

// ---- assertions (assertions.cpp) ----

// assert expr;  decided with the model's constants and its data.
inline constexpr std::string_view kAssertFailed1 = "Assertion ";
inline constexpr std::string_view kAssertFailedHint =
    "Hint: correct the data it checks, or the assertion.";
inline constexpr std::string_view kAssertUnchecked1 = "Did not check the assertion on line ";
inline constexpr std::string_view kAssertUnchecked2 =
    ": it reads values that the model and its data do not give (decision variables, "
    "aggregates other than sum, or data left out).";
// Decides each `assert` of the model against its data: a SemanticError at the assertion's line
// where one does not hold, a warning where the data cannot decide it.
void check_assertions(const Value &ast, const Value &data, const Logger &log);

} // namespace pemrix::model
