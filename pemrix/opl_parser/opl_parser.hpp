// OPL model and data parser: model text -> model tree, .dat text -> data dictionary.
// Phases: lexer.cpp (tokens), the model parser (declarations, expressions, constraints, with
// name resolution and decision-expression expansion: its class in model_parser.hpp, its
// members in model_*.cpp), tree_emit.cpp (the parser's expression tree written as model-tree
// nodes), data_parser.cpp (.dat assignments).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "_shared/errors.hpp"
#include "_shared/guard.hpp"
#include "_shared/log.hpp"
#include "_shared/text.hpp"
#include "_shared/value.hpp"
#include "model/model.hpp"
#include "model/node_kind.hpp"

namespace pemrix::opl {

// ---- entry points ----

// Model text -> {"declarations": [...], "objective": {...}, "constraints": [...]}. What the
// parser skips (reports after the solve, assertions it cannot decide) is a warning on `log`.
Value parse_model(std::string_view text, const Logger &log = Logger{});
// .dat text -> {name: value} in file order; `ast` is the tree of parse_model (or None). A
// fault at a line of the data names the file (notes::kDataFileLabel) beside the line;
// `origin`, when given, gets the line of each assignment.
Value parse_data(std::string_view text, const Value &ast, const Logger &log = Logger{},
                 model::DataOrigin *origin = nullptr);

// The model's assertions that its own constants could not decide, against the data: a
// false one is a SemanticError at its line, one the data do not decide a warning.

// The logger of the parser's warnings.
inline constexpr std::string_view kLoggerName = "pemrix.opl_parser";

// Words of the language (and of OPL, which models are ported from): no declaration or
// iterator may take them as its name. The built-in functions are the table's.
inline constexpr std::string_view kReservedWords[] = {"int",
                                                      "float",
                                                      "string",
                                                      "boolean",
                                                      "dvar",
                                                      "dexpr",
                                                      "range",
                                                      "tuple",
                                                      "minimize",
                                                      "maximize",
                                                      "subject",
                                                      "constraints",
                                                      "forall",
                                                      "sum",
                                                      "min",
                                                      "max",
#define FUNCTION(fn, name, kind, least, most, result, value, interval, spelling) name,
#include "model/functions.def"
#undef FUNCTION
                                                      "in",
                                                      "true",
                                                      "false",
                                                      "infinity",
                                                      "maxint",
                                                      "mod",
                                                      "div",
                                                      "ordered",
                                                      "not",
                                                      "and",
                                                      "or",
                                                      "if",
                                                      "else",
                                                      "with",
                                                      "setof",
                                                      "all",
                                                      "union",
                                                      "inter",
                                                      "diff",
                                                      "symdiff",
                                                      "prod",
                                                      "optional",
                                                      "reversed",
                                                      "sorted",
                                                      "execute",
                                                      "main",
                                                      "using",
                                                      "include",
                                                      "assert",
                                                      "constraint",
                                                      "prepare",
                                                      "piecewise",
                                                      "sequence",
                                                      "interval",
                                                      "cumulFunction",
                                                      "stateFunction",
                                                      "stepFunction",
                                                      "stepwise"};
// The constants a model may write: the unbounded float and OPL's largest int.
inline constexpr std::string_view kInfinity = "infinity";
inline constexpr std::string_view kMaxint = "maxint";
inline constexpr std::int64_t kMaxintValue = 2147483647;

// ---- messages (their openings are what the repair hints recognise) ----

// A model text with no token in it (empty, blank or comments only) would "solve" as an empty
// problem: almost always a missing or wrong file, never a model anyone meant.
inline constexpr std::string_view kEmptyModel =
    "The model text is empty. Hint: a model declares its decision variables and an objective; "
    "check that the right file or text was given.";
inline constexpr std::string_view kSyntaxNear = "Syntax error at or near token ";
inline constexpr std::string_view kSyntaxEof = "Syntax error at end of file";
inline constexpr std::string_view kDataSyntaxNear = "Syntax error in .dat file at or near token ";
inline constexpr std::string_view kDataSyntaxEof = "Syntax error in .dat file at end of file";
inline constexpr std::string_view kDataIllegalChar = "Illegal character in .dat file: ";
inline constexpr std::string_view kHintMissingSemicolon =
    "Hint: end every declaration, objective and constraint with ';'.";
inline constexpr std::string_view kEqualsInConstraint =
    ": '=' is no comparison. Hint: write '==' to state that two sides are equal (x == y;), and "
    "'<=' or '>=' for a bound.";
inline constexpr std::string_view kAggregateInDeclaration1 = "Unsupported aggregate ";
inline constexpr std::string_view kAggregateInDeclaration2 =
    " in a declaration: min(i in I) and max(i in I) are not computed. ";
inline constexpr std::string_view kAggregateOfDataHint =
    "Hint: give the value in the data file (declare it with = ...;), or write it with "
    "maxl(a, b, ...) or minl(a, b, ...) of the values by name.";
inline constexpr std::string_view kAggregateOfVariablesHint =
    "Hint: state it by constraints instead: a decision variable m with m >= x[i] for every i "
    "(forall(i in I) m >= x[i];) is at least max(i in I) x[i].";
inline constexpr std::string_view kHintUnclosed =
    "Hint: close every '(', '[', '{' and '<' in the order they were opened.";
using model::kUndeclared;
inline constexpr std::string_view kNoSuchField1 = ": tuple type ";
inline constexpr std::string_view kNoSuchField2 = " has no such field. Hint: its fields are ";
inline constexpr std::string_view kDataNoSuchField =
    ": the tuple type has no such field. Hint: its fields are ";
// "'o', 'd', 'cap'.": the fields of a tuple type as the hint of a misspelt one lists them.
inline std::string field_list_text(const std::vector<std::string> &fields) {
    std::string out;
    for (const std::string &f : fields) {
        if (!out.empty())
            out += ", ";
        out += quoted_text(f);
    }
    return out + ".";
}
inline constexpr std::string_view kUnsupported = "Unsupported ";
inline constexpr std::string_view kUnsupportedIndex = "Unsupported index expression type: ";
inline constexpr std::string_view kIndexTakes =
    " (an index takes loop variables, literals, scalar parameters, tuple fields and +, -, * "
    "of those)";
inline constexpr std::string_view kIndexTakesHint =
    ". Hint: write the index with those; for a choice between indices, split the loop with "
    "filters (forall(i in I : i > 1) ...).";
// x[y] with y a decision variable
inline constexpr std::string_view kIndexVariable1 = "Decision variable ";
inline constexpr std::string_view kIndexVariable2 =
    " used as an index: an index is known when the model is compiled, a variable's value only "
    "after the solve. Hint: to pick an element by variables, use binary variables, as in "
    "sum(i in I) c[i] * pick[i] with sum(i in I) pick[i] == 1.";
inline constexpr std::string_view kUnsupportedFunction = "Unsupported function ";
// div, mod and %: the language has no integer quotient or remainder.
inline constexpr std::string_view kNoIntegerDivision =
    " (this language has no integer quotient or remainder). Hint: give the value in the data, "
    "or count it with a sum: for positive a and b, a div b is sum(k in 1..a : k * b <= a) 1, "
    "and a mod b is a - b * (a div b).";
using model::kTypeMismatchArith;
inline constexpr std::string_view kTypeMismatchCmp = "Type mismatch in comparison: ";
// A continuous value over decision variables as an operand of && || => or !; the hint's
// comparisons are of the condition itself (y >= 1, y <= 0 for y).
inline constexpr std::string_view kContinuousCondition1 = "Condition '";
inline constexpr std::string_view kContinuousCondition2 =
    "' is a continuous value over decision variables, true wherever it is not 0: no solver can "
    "keep it apart from 0 exactly. Hint: write the condition as a comparison (";
inline constexpr std::string_view kContinuousCondition3 = " >= 1, ";
inline constexpr std::string_view kContinuousCondition4 = " <= 0) or use a boolean variable.";
inline constexpr std::string_view kDivisionByZero = "Division by zero in constant expression";
inline constexpr std::string_view kBoundNotInteger = "Range bounds must be integer-valued";
inline constexpr std::string_view kFloatTooLarge1 = "Number too large: ";
inline constexpr std::string_view kFloatTooLarge2 =
    " is beyond the largest float (about 1.8e308). Hint: write infinity (or -infinity) for an "
    "unbounded value, or scale the data down.";
inline constexpr std::string_view kIntTooLarge1 = "Integer overflow: the literal ";
inline constexpr std::string_view kIntTooLarge2 =
    " does not fit in the 64-bit integers. Hint: write it as a float (for example 1e20).";
using model::kIntCannotHold1;
using model::kIntCannotHold2;
using model::kIntCannotHold3;
using model::kIntCannotHoldFraction;
inline constexpr std::string_view kLoopVarHidesName = "Loop variable ";
// OPL constructs outside what the model tree expresses: "Unsupported OPL construct 'w'",
// what it is, and the hint that fits it.
inline constexpr std::string_view kUnsupportedConstruct = "Unsupported OPL construct ";
// ---- mistakes in a model: what is wrong, with the hint that fixes it ----
// They never begin "Unsupported": the model breaks a rule of the language, and the user
// is told which one, not that the compiler lacks something.
// "Wrong number of indices: 'cost' is declared with 2 indices (line 1), and this reference
// gives 1. Hint: ..."
inline constexpr std::string_view kIndexCount1 = "Wrong number of indices: ";
inline constexpr std::string_view kIndexCount2 = " is declared with ";
inline constexpr std::string_view kIndexCount3 = ", and this reference gives ";
inline constexpr std::string_view kIndexCountHint =
    ". Hint: write one index for each index set of the declaration, as in ";
inline constexpr std::string_view kIndexCountSumHint = "; a sum adds up all of them: sum(";
inline constexpr std::string_view kIndexCountScalar1 = " is declared without indices (line ";
inline constexpr std::string_view kIndexCountScalarHint1 = ". Hint: write ";
inline constexpr std::string_view kIndexCountScalarHint2 =
    " alone, or declare it over an index set (as in ";
inline constexpr std::string_view kSecondObjective =
    "Second objective: the model already has one, on line ";
inline constexpr std::string_view kSecondObjectiveHint =
    ". Hint: a model optimises one objective; to weigh two goals, optimise their weighted sum "
    "(minimize cost + 10 * delay;), or bound one of them by a constraint.";
inline constexpr std::string_view kFieldOfNoTuple1 = "Field access .";
inline constexpr std::string_view kFieldOfNoTuple2 = " on ";
inline constexpr std::string_view kFieldOfNoTuple3 = ", which is a ";
inline constexpr std::string_view kFieldOfNoTuple4 =
    ", not a tuple. Hint: only tuples have fields, as p.";
inline constexpr std::string_view kFieldOfNoTuple5 = " for p in a set of tuples or t[i].";
inline constexpr std::string_view kFieldOfNoTuple6 = " of an array of tuples.";
// x^2 and x**2: OPL has no power operator, and a model stays linear.
inline constexpr std::string_view kNoPower =
    ": the language has no power operator. Hint: write a power of data as a product (c * c); "
    "a decision variable times itself is not linear, and no solver script states it.";
inline constexpr std::string_view kForallWithoutBody =
    ": a forall needs a constraint after its parenthesis. Hint: write the constraint that holds "
    "for each element, as in forall(i in I) x[i] <= 1;, or several between braces: "
    "forall(i in I) { ... }.";
inline constexpr std::string_view kBlockWithoutBrace1 = ": expected '{' after ";
inline constexpr std::string_view kBlockWithoutBrace2 =
    ". Hint: the constraints go between braces: subject to { x + y <= 10; x >= 1; }";
// `y >= 1 -> x <= 3`: an arrow where the implication is '=>'.
inline constexpr std::string_view kArrow =
    "Syntax error at or near token '->': an implication is written '=>'. Hint: write "
    "condition => constraint, as in y >= 1 => x <= 3;";
inline constexpr std::string_view kExpectedIn =
    ": expected 'in'. Hint: an iterator names its loop variable and what it runs over, as in i "
    "in 1..n or s in S.";
// `maximise x;`: a misspelt word of the language at the start of a statement.
inline constexpr std::string_view kMisspeltWord1 = "Unknown word ";
inline constexpr std::string_view kMisspeltWord2 =
    ". Hint: a model is made of declarations (dvar, int, float, string, range, tuple, ...), "
    "one objective (minimize or maximize) and constraint blocks (subject to { ... }).";
inline constexpr std::string_view kStatementWords[] = {
    "dvar",     "dexpr",    "range",   "tuple",       "int",        "float",   "string", "boolean",
    "minimize", "maximize", "subject", "constraints", "constraint", "execute", "assert"};
// `foral(i in I)`, `sun(i in I)`: a function name that misspells a word of the language.
inline constexpr std::string_view kMisspeltFunction1 = "Unknown function ";
inline constexpr std::string_view kMisspeltFunction2 =
    ". Hint: correct its spelling; the language's words are written in lower case, as in "
    "sum(i in I) and forall(i in I).";
// `subject { ... }`
inline constexpr std::string_view kSubjectWithoutTo = ": expected 'to' after 'subject'";
// x(i) or x{i} for x[i]
inline constexpr std::string_view kIndexBrackets1 =
    " is indexed with square brackets. Hint: write ";
inline constexpr std::string_view kIndexBrackets2 = "[i][j] for two indices), not ";
// `sum i in I x[i]`, `forall i in I: ...`
inline constexpr std::string_view kIteratorParens =
    ". Hint: its iterators go between parentheses, as in sum(i in I) x[i] or forall(i in I) "
    "x[i] <= 1;";
// `subject to { ...; maximize y; }`
inline constexpr std::string_view kObjectiveInBlock = "the objective";
inline constexpr std::string_view kDeclarationInBlock = "a declaration";
inline constexpr std::string_view kInsideBlock =
    " inside a constraint block. Hint: close the block with '}' first; declarations and the "
    "objective stand outside the blocks, which hold constraints only: maximize y; subject to { "
    "y <= 4; }";
// `x + y <= 3;` among the declarations
inline constexpr std::string_view kConstraintOutsideBlock =
    ": a constraint outside a constraint block. Hint: state constraints between the braces of "
    "subject to { ... }, as in subject to { y <= 3; }";
// `n = 3;` at the top of a model: a data file given as the model, or a value given apart
inline constexpr std::string_view kAssignmentInModel =
    ": an assignment as a data file writes it, which a model does not hold. Hint: a model "
    "gives a value in the declaration (int n = 3;); assignments such as this one belong in the "
    "data file, given after the model: pemrix solve model.mod data.dat";
inline constexpr std::string_view kNoOpenBlock =
    ": no block is open here. Hint: remove it, or add the '{' that it was meant to close.";
// `dvar float+ x in 0..n; int n = 3;`: a name used before the declaration that follows.
inline constexpr std::string_view kDeclaredLater1 = " here: it is declared on line ";
inline constexpr std::string_view kDeclaredLater2 =
    ", after this use. Hint: move the declaration of ";
inline constexpr std::string_view kDeclaredLater3 =
    " above its first use; a name is declared before it is used.";
// `dvar float x >= 0;`
inline constexpr std::string_view kVariableBoundByComparison1 =
    ": the bounds of a decision variable are written with 'in'. Hint: dvar float ";
inline constexpr std::string_view kVariableBoundByComparison2 = " in 0..10; (dvar float+ ";
inline constexpr std::string_view kVariableBoundByComparison3 = "; for ";
inline constexpr std::string_view kVariableBoundByComparison4 =
    " >= 0), or state the bound as a constraint.";
inline constexpr std::string_view kHintRange =
    "Hint: a range runs from its first to its last value with two dots between them: range R = "
    "1..3;";
inline constexpr std::string_view kTwoDotsForData =
    ": a value from the data file is written '...' (three dots). Hint: int n = ...; in the "
    "model, and n = 3; in the .dat file.";
inline constexpr std::string_view kHintOneEquals =
    "Hint: a declaration gives its value after one '=': int n = 3;";
// Characters of a word processor or a PDF for the language's operators: "≤" for "<=".
struct LookAlike {
    std::string_view text;
    std::string_view ascii;
};
inline constexpr LookAlike kLookAlikes[] = {
    {"\u2264", "<="}, {"\u2265", ">="}, {"\u2260", "!="}, {"\u2212", "-"},
    {"\u00d7", "*"},  {"\u2013", "-"},  {"\u201c", "\""}, {"\u201d", "\""},
};
inline constexpr std::string_view kLookAlike1 = ": the language writes it ";
inline constexpr std::string_view kLookAlike2 =
    ". Hint: type it in plain ASCII; a word processor or a PDF may have turned it into a sign "
    "of its own.";
inline constexpr std::string_view kHashComment =
    ": a comment starts with // and runs to the end of the line, or stands between /* and */. "
    "Hint: write // before a comment, as in // capacity of each plant";
inline constexpr std::string_view kUnclosedComment1 = ": the comment opened with '/*' on line ";
inline constexpr std::string_view kUnclosedComment2 = " is not closed. Hint: close it with '*/'.";
inline constexpr std::string_view kUnclosedString =
    ": this string is not closed on its line. Hint: close it with '\"'; a string never spans "
    "lines, and a quote inside one is written \\\".";
// {string} S = {a, b}; as the data file would have it
inline constexpr std::string_view kBareText1 =
    ": texts in the model are written in quotes. Hint: write \"";
inline constexpr std::string_view kBareText2 =
    "\"; the data file reads a bare word as a text, the model does not.";
inline constexpr std::string_view kDataMissingSemicolon =
    ". Hint: end every assignment with ';', as in n = 3;";
// An index of another type than the index set of its position.
inline constexpr std::string_view kIndexType1 = "Wrong index type: index ";
inline constexpr std::string_view kIndexType2 = " must be of type ";
inline constexpr std::string_view kIndexType3 = ". Hint: index ";
inline constexpr std::string_view kIndexType4 =
    " by values of its index set: a loop variable over that set, or a literal of type ";
// <a> in T with T of two fields; <a, b> in R with R no set of tuples.
inline constexpr std::string_view kPatternLength1 = "The tuple pattern ";
inline constexpr std::string_view kPatternLength2 =
    ". Hint: give one name per field, in the order of the fields: ";
inline constexpr std::string_view kTupleLength =
    ". Hint: write one value per field, in the order of the fields: ";
inline constexpr std::string_view kPatternOverNoTuples1 = "The tuple pattern ";
inline constexpr std::string_view kPatternOverNoTuples2 =
    ", which is not a set of tuples. Hint: a pattern <...> names the fields of the tuples of a "
    "set of tuples ({t} S = ...;); over a range or a set of values, write i in ";
inline constexpr std::string_view kRedeclaration = "Redeclaration of ";
inline constexpr std::string_view kRedeclarationHint =
    ". Hint: give each declaration a name of its own.";
inline constexpr std::string_view kFieldRedeclarationHint =
    ". Hint: give each field a name of its own.";
inline constexpr std::string_view kNoConstraint1 = "Not a constraint: ";
inline constexpr std::string_view kNoConstraint2 =
    " is neither a comparison nor a logical condition. Hint: compare it with a bound, as in ";
inline constexpr std::string_view kNoConstraint3 = " <= 10;";
inline constexpr std::string_view kVariableType1 = "Unknown decision variable type ";
inline constexpr std::string_view kVariableType2 =
    ". Hint: a decision variable is float, float+, int, int+ or boolean, as in dvar float+ x;";
// A set, a range, a tuple type where a value belongs.
inline constexpr std::string_view kNotAValue1 = " is a ";
inline constexpr std::string_view kNotAValue2 =
    " and has no value of its own. Hint: iterate over it and use the loop variable, as in "
    "sum(s in ";
inline constexpr std::string_view kNotAValue3 = ") ... s ...";
inline constexpr std::string_view kTupleTypeNotAValue =
    " is a tuple type and has no value of its own. Hint: declare a set of its tuples ({t} S = "
    "...;) or an array of them, and use those.";
inline constexpr std::string_view kLoopVarIndexed1 = "Loop variable ";
inline constexpr std::string_view kLoopVarIndexed2 =
    " has no indices: it stands for one element of its set. Hint: index the array it runs "
    "over (x[i]); where an array has the same name, rename the loop variable.";
inline constexpr std::string_view kNoIteration1 = "Iteration over ";
inline constexpr std::string_view kNoIteration2 =
    ", which is not a set or a range. Hint: iterate over a range, a set or a..b, as in "
    "sum(i in I) ... or forall(i in 1..n) ...";
inline constexpr std::string_view kBoundOfVariable =
    "A bound of a decision variable uses a decision variable. Hint: the bounds of a declaration "
    "are data; state a bound by another variable as a constraint (y <= x;).";
inline constexpr std::string_view kRangeBoundOfVariable =
    "A range bound uses a decision variable. Hint: a range's bounds are data (numbers, "
    "parameters, loop variables); the values of decision variables are known only after the "
    "solve.";
inline constexpr std::string_view kParamOfVariable1 = "Parameter ";
inline constexpr std::string_view kParamOfVariable2 =
    " is computed from a decision variable. Hint: a parameter is data; declare a decision "
    "expression instead: dexpr ";
inline constexpr std::string_view kLabelOutsideForall1 = "Indexed label ";
inline constexpr std::string_view kLabelOutsideForall2 =
    " outside a forall: its indices name loop variables of a forall around it. Hint: label the "
    "constraint inside its forall, as in forall(i in I) cap[i]: x[i] <= 1;";
inline constexpr std::string_view kNotAnIndexSet1 = "Index set ";
inline constexpr std::string_view kNotAnIndexSet2 =
    " is not a set or a range. Hint: index a declaration by a range, a set or a..b, as in "
    "float c[I] = ...;";
inline constexpr std::string_view kWithNoSet1 = "'with ";
inline constexpr std::string_view kWithNoSet2 =
    " is not a set or a range. Hint: after 'in', name a "
    "set or a range that holds the field's values.";
inline constexpr std::string_view kDexprIndexNames1 = "Indexed decision expression ";
inline constexpr std::string_view kDexprIndexNames2 =
    " without a name for each index. Hint: name each index, as in dexpr float e[i in I] = "
    "...;";
// What the language leaves out, with the form it takes instead.
inline constexpr std::string_view kSetValueHint =
    ". Hint: list the elements ({1, 2, 3}), write a range of integers ({int} S = 1..n;), or "
    "give them in the data (= ...;).";
// Constructs of OPL that the language leaves out, met where a bare syntax error would be.
inline constexpr std::string_view kWithSharedSet = "one set named for several fields";
inline constexpr std::string_view kWithSharedSetHint = "Hint: name the set after each field: with ";
inline constexpr std::string_view kPatternValue = "a value in a tuple pattern";
inline constexpr std::string_view kPatternValueHint =
    "Hint: give every field a name and test it in a filter: ";
// `with f in S` on a set of tuples: each tuple's field f is an element of S.
inline constexpr std::string_view kWithOutside1 = "Element ";
inline constexpr std::string_view kWithOutside2 = " of ";
inline constexpr std::string_view kWithOutside3 = " is not an element of ";
inline constexpr std::string_view kWithOutsideHint =
    "Hint: add the element to the set, or correct the tuple.";
inline constexpr std::string_view kWithUnchecked1 = "Did not check 'with ";
inline constexpr std::string_view kWithUnchecked2 =
    " when the model is compiled; the tuples are used as they stand.";
// Warnings: what the parser skipped, and why the optimisation is unchanged.
inline constexpr std::string_view kSkippedDecl1 = "Skipped the declaration of ";
inline constexpr std::string_view kSkippedDecl2 =
    ": it reads the solution after the solve, and neither the objective nor any constraint "
    "uses it; the optimisation is unchanged.";
inline constexpr std::string_view kSkippedExecute1 = "Skipped the execute block on line ";
inline constexpr std::string_view kSkippedExecute2 =
    ": it runs after the solve (post-processing); the optimisation is unchanged.";
inline constexpr std::string_view kSkippedUsed1 = "Declaration of ";
inline constexpr std::string_view kSkippedUsed2 =
    " reads the solution after the solve and was skipped, so the model cannot use it. Hint: "
    "declare it as a dexpr (dexpr float total = ...;) to use it in the objective or a "
    "constraint.";
// Words of a .dat file that read spreadsheets or databases, or run scripts.
inline constexpr std::string_view kDataConnectionWords[] = {
    "SheetConnection", "DBConnection", "SheetRead", "SheetWrite", "DBRead",
    "DBUpdate",        "DBExecute",    "prepare",   "invoke",     "execute"};
inline constexpr std::string_view kDataConnection =
    " in the .dat file: spreadsheet and database connections and scripts are not read. Hint: "
    "write the values into the .dat file, for example Products = {kluski capellini};";

// What a data file may assign, and how.
inline constexpr std::string_view kDataDeclKinds[] = {
    "parameter_external",         "parameter_external_explicit",
    "parameter_external_indexed", "parameter_external_explicit_indexed",
    "typed_set_external",         "set_of_tuples_external",
    "tuple_array_external",       "range_declaration_external"};
inline constexpr std::string_view kDataTwice1 = "Data for ";
inline constexpr std::string_view kDataTwice2 = " is given twice in the .dat file (first on line ";
inline constexpr std::string_view kDataTwice3 =
    "). Hint: give each name once; a second assignment would silently replace the first.";
inline constexpr std::string_view kDataUndeclared =
    " in the .dat file: the model declares no such name";
inline constexpr std::string_view kDataModelSets1 = "Data for ";
inline constexpr std::string_view kDataModelSets2 = " in the .dat file: the model already sets it";
inline constexpr std::string_view kDataModelSets3 =
    ", and a data file may only give names the model declares with '= ...'. Hint: remove ";
inline constexpr std::string_view kDataModelSets4 =
    " from the .dat file, or declare it in the model with '= ...;' to read it from the data.";
inline constexpr std::string_view kDataForVariable =
    " in the .dat file: it is a decision variable, whose value the solver finds. Hint: remove "
    "it from the .dat file; to fix its value, state a constraint in the model (x == 3;).";
inline constexpr std::string_view kDataForDexpr =
    " in the .dat file: the model computes its value. Hint: remove it from the .dat file, or "
    "declare it with '= ...;' to read it from the data.";
inline constexpr std::string_view kDataShape1 = "Data for ";
inline constexpr std::string_view kDataShape2 = " does not fit its declaration";
inline constexpr std::string_view kDataShapeHint =
    "Hint: give a single value for a scalar, { ... } for a set, and one [ ... ] (or keyed "
    "#[ ... ]#) per index position for an array.";
// `range R = ...;` is read as the set of its integers, marked so that its data is held to
// a range a..b.
inline constexpr std::string_view kDeclaredRange = model::kDeclaredRangeKey;
inline constexpr std::string_view kDataRangeShape = "it is a range a..b, the data gives ";
inline constexpr std::string_view kDataRangeShapeHint1 =
    "Hint: write a range by its first and last values (";
inline constexpr std::string_view kDataRangeShapeHint2 =
    " = 1..5;), or declare it a set of integers ({int} ";
inline constexpr std::string_view kDataRangeShapeHint3 = " = ...;) to list its elements.";
using model::kDataKeyTwice1;
using model::kDataKeyTwice2;
using model::kDataKeyTwiceHint;
inline constexpr std::string_view kDataRangeInside =
    "A range a..b in the .dat file stands for a whole set or range entry; it cannot be an "
    "element of a set, a field of a tuple or a key of keyed data in the entry for ";
inline constexpr std::string_view kDataRangeInsideHint =
    "Hint: write the elements out one by one, or give a set of integers as its own entry, as "
    "in S = 1..5;";
inline constexpr std::string_view kDataKeyOutside1 = "Key ";
inline constexpr std::string_view kDataKeyOutside2 = " in the keyed data for ";
inline constexpr std::string_view kDataKeyOutside3 = " is not an element of ";
inline constexpr std::string_view kDataKeyOutsideHint =
    "Hint: use only elements of the index set as keys, or add the element to the set.";

// One more level of nesting (a bracket, an operator, a sum, a call, a forall, a data list)
// for as long as it lives; past kNestingLimit the input is refused at `line`. Counting the
// levels as they open keeps the parser's own recursion bounded before any node exists.
class NestLevel {
  public:
    NestLevel(int &depth, int line) : m_depth(depth) {
        ++m_depth;
        if (m_depth > kNestingLimit) {
            --m_depth;
            throw NestingError(line);
        }
        if (m_depth % kStackCheckEvery == 0 && stack_nearly_full()) {
            --m_depth;
            throw NestingError(line, NestingError::Kind::Stack);
        }
    }
    ~NestLevel() { --m_depth; }
    NestLevel(const NestLevel &) = delete;
    NestLevel &operator=(const NestLevel &) = delete;

  private:
    int &m_depth;
};

// Nodes that decision-expression expansion may create; a model whose uses of nested
// decision expressions multiply beyond this is refused instead of exhausting memory.
inline constexpr std::size_t kMaxExpandedNodes = 2'000'000;

// ---- lexer ----

enum class Tok : std::uint8_t { Ident, Int, Float, String, Punct, End };

// Kept small (no owned text): a data file of millions of numbers streams through tokens.
struct Token {
    std::string_view text; // source spelling (punctuation, identifier, literal)
    union {
        std::int64_t ival = 0; // Int
        double fval;           // Float
    };
    int line = 1;
    Tok kind = Tok::End;

    bool is(std::string_view p) const {
        return (kind == Tok::Punct || kind == Tok::Ident) && text == p;
    }
    // Punctuation is one to three characters, compared in place: the parser asks several
    // times a token which one it is, and a call to memcmp for each was a twentieth of the
    // parse of a million tuples.
    bool is_punct(std::string_view p) const {
        if (kind != Tok::Punct || text.size() != p.size())
            return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (text[i] != p[i])
                return false;
        return true;
    }
    bool is_ident(std::string_view w) const { return kind == Tok::Ident && text == w; }
};

enum class LexMode : std::uint8_t { Model, Data };

class Lexer {
  public:
    Lexer(std::string_view src, LexMode mode) : m_src(src), m_mode(mode) {
        // Editors on some systems start UTF-8 files with a byte-order mark.
        if (m_src.substr(0, 3) == "\xEF\xBB\xBF")
            m_pos = 3;
    }
    // The next token; End (repeatedly) at the end of the text.
    Token next();
    // The next token, written over `t` field by field: a reader that keeps its current token
    // in place then reads it back as it was written, where a whole token copied in after
    // the call was read in pieces that straddle the stores that made it, a stall per token.
    void next(Token &t);
    int line() const { return m_line; }
    // Past the script up to the brace that closes the one just read.
    void skip_script_block();

  private:
    [[noreturn]] void illegal(std::size_t at) const;
    [[noreturn]] void at_eof() const;
    void skip_space_and_comments();
    void number(Token &t);
    void string_literal(Token &t, char quote);

    std::string_view m_src;
    LexMode m_mode;
    std::size_t m_pos = 0;
    int m_line = 1;
};

// The text of a token as error messages quote it.
std::string quote_token(const Token &t);
// The contents of a String token, escapes resolved.
std::string string_value(const Token &t);

// ---- the parser's expression tree ----

// The expression group of the model tree's node list: the kinds of the parser's own
// expression tree, each written as the node type of the same name.
enum class ExprKind : std::uint8_t {
#define NODE_EXPR(kind, wire) kind,
#include "model/node_kinds.def"
};

// The node kind of the same name.
NodeKind node_kind_of(ExprKind k);
inline std::string_view wire_name(ExprKind k) { return pemrix::wire_name(node_kind_of(k)); }

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

// What a name stands for where it is used.
enum class Role : std::uint8_t { None, LoopVar, Param, Dvar };

// One `i in D` of a sum, an aggregate, a forall or an indexed decision expression.
struct Iterator {
    enum class Domain : std::uint8_t { NamedRange, NamedSet, Span };
    std::string var;
    Domain domain = Domain::Span;
    std::string set_name; // NamedRange, NamedSet
    ExprPtr start, end;   // Span
    std::string vtype;    // type of the loop variable's values
};

struct Expr {
    ExprKind kind = ExprKind::Number;
    int line = 0;
    // Name, IndexedName: identifier; Binop: operator; FieldAccess: field; StringLiteral: text;
    // Funcall: function name; Paren: the parameter over the data whose expression it holds.
    std::string text;
    Value value;                 // Number: int or float; BooleanLiteral: bool
    std::vector<ExprPtr> kids;   // operands / indices / args; aggregates: [body]
    std::vector<Iterator> iters; // aggregates
    ExprPtr filter;              // aggregates: optional
    std::string vtype;           // "int", "float", "string", "boolean", a tuple type name, or ""
    std::string tuple_type;      // FieldAccess: tuple type of the base
    Role role = Role::None;      // Name, IndexedName
    bool bool_var = false;       // a boolean decision variable
    bool chain = false;          // And: the conjunction read from a chain a <= b <= c
    std::uint64_t size = 1;      // nodes in this tree, shared subtrees counted each time
    int height = 1;              // longest path to a leaf
};

// Comparison operators of the language: the relations of the operator list.
bool is_comparison_op(std::string_view op);

// Model-tree nodes of an expression in value position and in index position.
Value emit_expr(const ExprPtr &e);
Value emit_index(const ExprPtr &e);
Value emit_iterators(const std::vector<Iterator> &iters);

} // namespace pemrix::opl
