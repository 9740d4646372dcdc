// Recursive-descent parser of model text. Names are resolved as they are read (OPL wants
// every name declared before its use), so one pass builds the tree with its annotations:
// the boolean type of comparisons and boolean variables, the tuple type of field-access
// bases, and the expansion of decision expressions into their bodies. The class is in
// model_parser.hpp; this file holds its tokens, names and top level, what runs or reads after
// the solve, and the entry point.
#include <string>

#include "_shared/limits.hpp"
#include "_shared/text.hpp"
#include "model_parser.hpp"

namespace pemrix::opl::model_parse {

namespace {

std::string_view decl_wire(DeclKind k) {
    switch (k) {
#define NODE_DECL(kind, wire, groups)                                                              \
    case DeclKind::kind:                                                                           \
        return wire;
#include "model/node_kinds.def"
    }
    throw PEMRIX_INTERNAL("unknown declaration kind");
}

constexpr std::string_view kHintCp =
    "Hint: this compiler builds linear and mixed-integer models; state the model with dvar "
    "int, float or boolean variables and linear constraints.";
constexpr std::string_view kHintInData =
    "Hint: compute the value in the data (or in an earlier parameter from literals); over "
    "decision variables the model would not be linear.";
constexpr std::string_view kHintPosition =
    "Hint: iterate over an integer range and give the data by position, or state the "
    "successors as a set of tuples of pairs.";
constexpr std::string_view kHintSetOp =
    "Hint: iterate over one set and filter with a condition, or give the combined set in the "
    "data.";
constexpr std::string_view kHintPiecewise =
    "Hint: model the function with one variable per segment and binary variables that choose "
    "the segment.";

constexpr RefusedWord kRefusedWords[] = {
    {"execute", "a script block inside the model",
     "Hint: remove it; a block after the last constraint block that only reports is skipped "
     "with a warning."},
    {"main", "a script that controls the solve (it may change data, settings, or solve again)",
     "Hint: remove the main block; the model is solved once as it stands."},
    {"using", "a choice of solving engine",
     "Hint: remove the line; linear and mixed-integer models are solved by HiGHS or Gurobi, "
     "and constraint programming (using CP) is not compiled."},
    {"include", "an included model file",
     "Hint: copy the included declarations into this model file."},
    {"prepare", "a script block that prepares data",
     "Hint: compute the data before, and give it in the .dat file."},
    {"invoke", "a script call on data", "Hint: give the data as it should be in the .dat file."},
    {"setof", "a set declared with setof(...)",
     "Hint: write it as {int} S = ...; or {string} S = ...; with its elements in the data."},
    {"sorted", "a sorted set", "Hint: give the elements in the order wanted: {int} S = ...;"},
    {"ordered", "an ordered set or ordered iterators",
     "Hint: filter the pairs with a condition such as i < j."},
    {"reversed", "a reversed set", "Hint: give the elements in the order wanted."},
    {"piecewise", "a piecewise-linear function", kHintPiecewise},
    {"pwlFunction", "a piecewise-linear function", kHintPiecewise},
    {"stepFunction", "a step function of scheduling", kHintCp},
    {"stepwise", "a step function of scheduling", kHintCp},
    {"interval", "an interval variable of scheduling", kHintCp},
    {"sequence", "a sequence variable of scheduling", kHintCp},
    {"cumulFunction", "a cumulative function of scheduling", kHintCp},
    {"stateFunction", "a state function of scheduling", kHintCp},
    {"optional", "an optional interval of scheduling", kHintCp},
    {"allDifferent", "a constraint of constraint programming",
     "Hint: with boolean variables b[i][v] (value v for i), state sum(v in V) b[i][v] == 1 and "
     "sum(i in I) b[i][v] <= 1."},
    {"allMinDistance", "a constraint of constraint programming", kHintCp},
    {"pack", "a constraint of constraint programming", kHintCp},
    {"inverse", "a constraint of constraint programming", kHintCp},
    {"lex", "a constraint of constraint programming", kHintCp},
    {"distribute", "a constraint of constraint programming", kHintCp},
    {"allowedAssignments", "a constraint of constraint programming", kHintCp},
    {"forbiddenAssignments", "a constraint of constraint programming", kHintCp},
    {"noOverlap", "a constraint of scheduling", kHintCp},
    {"endBeforeStart", "a constraint of scheduling", kHintCp},
    {"startBeforeStart", "a constraint of scheduling", kHintCp},
    {"endBeforeEnd", "a constraint of scheduling", kHintCp},
    {"presenceOf", "a constraint of scheduling", kHintCp},
    {"alwaysIn", "a constraint of scheduling", kHintCp},
    {"alternative", "a constraint of scheduling", kHintCp},
    {"synchronize", "a constraint of scheduling", kHintCp},
    {"union", "a union of sets", kHintSetOp},
    {"inter", "an intersection of sets", kHintSetOp},
    {"diff", "a difference of sets", kHintSetOp},
    {"symdiff", "a symmetric difference of sets", kHintSetOp},
    {"if", "an if/else statement",
     "Hint: in the constraint block, filter a forall by the condition (forall(i in I : c[i] > "
     "0) ...) or state an implication (condition => constraint;); in a value, write "
     "condition ? a : b."},
    {"else", "an if/else statement",
     "Hint: filter a forall by the condition, or state an implication (condition => "
     "constraint;)."},
    {"with", "'with' on something other than a set of tuples",
     "Hint: 'with' checks the fields of a set of tuples: {arc} Arcs with o in Nodes = ...;"},
    {"all", "a slice with 'all'", "Hint: write the sum or forall over the index explicitly."},
};

// Functions OPL has and this language does not, with what to write instead.
constexpr RefusedWord kRefusedFunctions[] = {
    {"abs", "",
     "Hint: for |e| use a variable t with t >= e and t >= -e (minimising t), or "
     "compute the value in the data."},
    {"ftoi", "", kHintInData},
    {"round", "", kHintInData},
    {"ceil", "", kHintInData},
    {"floor", "", kHintInData},
    {"trunc", "", kHintInData},
    {"frac", "", kHintInData},
    {"distToInt", "", kHintInData},
    {"pow", "", kHintInData},
    {"exp", "", kHintInData},
    {"log", "", kHintInData},
    {"ln", "", kHintInData},
    {"lg", "", kHintInData},
    {"sgn", "", kHintInData},
    {"minint", "", kHintInData},
    {"prod", "", kHintInData},
    {"card", "", "Hint: count the elements with sum(i in S) 1."},
    {"ord", "", kHintPosition},
    {"first", "", kHintPosition},
    {"last", "", kHintPosition},
    {"next", "", kHintPosition},
    {"prev", "", kHintPosition},
    {"nextc", "", kHintPosition},
    {"prevc", "", kHintPosition},
    {"item", "", kHintPosition},
    {"asSet", "",
     "Hint: iterate over the range itself (i in R): a range is already a set of "
     "integers."},
    {"count", "", kHintCp},
    {"or", "", "Hint: write the condition with ||."},
    {"and", "", "Hint: write the condition with &&."},
};

// A function of the language's table is read as a call, never refused as one OPL has.
consteval bool refuses_no_built_in_function() {
    for (const RefusedWord &r : kRefusedFunctions)
        for (const model::FunctionRow &f : model::kFunctions)
            if (r.word == f.name)
                return false;
    return true;
}
static_assert(refuses_no_built_in_function());

constexpr std::string_view kReservedName1 = "Reserved word ";
constexpr std::string_view kReservedName2 = " cannot be declared as a name: ";
constexpr std::string_view kReservedName3 =
    " is a word of the language. Hint: choose another name, for example with a suffix or a "
    "capital letter.";

} // namespace

const RefusedWord *refused_word(std::string_view w) {
    for (const RefusedWord &r : kRefusedWords)
        if (r.word == w)
            return &r;
    return nullptr;
}

const RefusedWord *refused_function(std::string_view w) {
    for (const RefusedWord &r : kRefusedFunctions)
        if (r.word == w)
            return &r;
    return nullptr;
}

Value ModelParser::run() {
    if (cur().kind == Tok::End)
        throw SemanticError(std::string(kEmptyModel), 1);
    while (cur().kind != Tok::End) {
        compact();
        parse_item();
    }
    for (const auto &w : m_warnings)
        PEMRIX_LOG(m_log, LOG_WARNING, w);
    Value root = Value::dict();
    put(root, "declarations", Value::list(std::move(m_decls)));
    if (m_objective.is_none()) {
        // A model without an objective is a feasibility problem: minimise zero.
        m_objective = node("minimize");
        Value zero = node("number");
        put(zero, "value", Value(0));
        put(m_objective, "expression", std::move(zero));
    }
    put(root, "objective", m_objective);
    put(root, "constraints", Value::list(std::move(m_constraints)));
    // a key the back ends do not read: the data stage checks them
    if (!m_assertions.empty())
        put(root, "assertions", Value::list(std::move(m_assertions)));
    return root;
}

// ---- tokens ----

// `x = y;` in a constraint block: the parser stops at the '=' wherever it meets one, so
// every syntax error there says what was meant, whatever the parser expected instead.
void ModelParser::refuse_equals(const Token &t) const {
    if (m_in_constraints && t.is_punct("="))
        throw SemanticError(
            std::string(kSyntaxNear) + quote_token(t) + std::string(kEqualsInConstraint), t.line);
}

// Operators of other languages, met where an operand belongs: x ** 2, a power as Python
// writes it (x ^ 2 stops in the lexer), and x -> y for the implication x => y.
void ModelParser::refuse_operator_slip(const Token &t) const {
    if (m_pos == 0 || m_pos >= m_buf.size() || &m_buf[m_pos] != &t)
        return;
    const Token &before = m_buf[m_pos - 1];
    if (t.is_punct("*") && before.is_punct("*"))
        throw SemanticError(std::string(kSyntaxNear) + quote_token(t) + std::string(kNoPower),
                            t.line);
    // x -> y, with nothing between the two characters
    if (t.is_punct(">") && before.is_punct("-") &&
        before.text.data() + before.text.size() == t.text.data())
        throw SemanticError(std::string(kArrow), t.line);
}

// A syntax error that knows what should have come, with the hint that fits it: a
// missing ';' or closing bracket is the commonest slip and gets its own.
void ModelParser::expected(std::string_view p) const {
    const Token &t = cur();
    refuse_word(t);
    refuse_equals(t);
    refuse_operator_slip(t);
    if (t.kind == Tok::End)
        throw SemanticError(std::string(kSyntaxEof) + ": expected " + quoted_text(p), t.line);
    std::string msg = std::string(kSyntaxNear) + quote_token(t) + ": expected " + repr_str(p);
    // forall i in I: ...
    if (p == "(" && m_pos > 0 && m_buf[m_pos - 1].kind == Tok::Ident &&
        is_iterating_word(m_buf[m_pos - 1].text))
        throw SemanticError(msg + " after " + quoted_text(m_buf[m_pos - 1].text) +
                                std::string(kIteratorParens),
                            t.line);
    if (p == "..")
        throw SemanticError(msg + ". " + std::string(kHintRange), t.line);
    if (p == "=" && t.is_punct("=="))
        throw SemanticError(msg + ". " + std::string(kHintOneEquals), t.line);
    if (p == ";") {
        int prev = m_pos > 0 ? m_buf[m_pos - 1].line : t.line;
        if (prev < t.line)
            msg += " at the end of line " + repr_int(prev);
        throw SemanticError(msg + ". " + std::string(kHintMissingSemicolon), t.line);
    }
    if (p == ")" || p == "]" || p == "}" || p == ">")
        throw SemanticError(msg + ". " + std::string(kHintUnclosed), t.line);
    throw SemanticError(msg, t.line);
}

void ModelParser::syntax_error(const Token &t) const {
    refuse_word(t);
    refuse_equals(t);
    refuse_operator_slip(t);
    if (t.kind == Tok::End)
        throw SemanticError(std::string(kSyntaxEof), t.line);
    // int n = ..;
    if (t.is_punct("..") && m_pos > 0 && &m_buf[m_pos] == &t && m_buf[m_pos - 1].is_punct("="))
        throw SemanticError(
            std::string(kSyntaxNear) + quote_token(t) + std::string(kTwoDotsForData), t.line);
    throw SemanticError(std::string(kSyntaxNear) + quote_token(t), t.line);
}

// A name a declaration or an iterator introduces: never a word of the language, which
// would either be read as that word at its uses or shadow its meaning.
std::string ModelParser::expect_name() {
    const Token &t = cur();
    if (t.kind == Tok::Ident)
        for (std::string_view w : kReservedWords)
            if (t.text == w)
                throw SemanticError(std::string(kReservedName1) + quoted_text(w) +
                                        std::string(kReservedName2) + quoted_text(w) +
                                        std::string(kReservedName3),
                                    t.line);
    return expect_ident();
}

void ModelParser::unsupported(const std::string &what, int line) {
    throw SemanticError(std::string(kUnsupported) + what, line);
}

// A word of a construct the tree does not express, where the parser cannot go on.
void ModelParser::refuse_word(const Token &t) {
    if (t.kind != Tok::Ident)
        return;
    if (const RefusedWord *r = refused_word(t.text))
        refuse_construct(std::string(t.text), std::string(r->what), r->hint, t.line);
}

// "Unsupported OPL construct 'what': why. Hint: ..."
void ModelParser::refuse_construct(const std::string &what, const std::string &why,
                                   std::string_view hint, int line) {
    throw SemanticError(std::string(kUnsupportedConstruct) +
                            (what.front() == '\'' ? what : quoted_text(what)) + ": " + why + ". " +
                            std::string(hint),
                        line);
}

// ---- names ----

void ModelParser::undeclared(const std::string &name, int line) const {
    auto skipped = m_skipped.find(name);
    if (skipped != m_skipped.end())
        throw SemanticError(std::string(kSkippedUsed1) + quoted_text(name) + " (line " +
                                repr_int(skipped->second) + ")" + std::string(kSkippedUsed2),
                            line);
    Token t;
    t.kind = Tok::Ident;
    t.text = name;
    t.line = line;
    refuse_word(t);
    if (m_in_constraints)
        for (std::string_view w : kStatementWords)
            if (name == w && w != "subject" && w != "constraints" && w != "constraint" &&
                w != "execute" && w != "assert")
                throw SemanticError(std::string(kSyntaxNear) + quoted_text(name) + ": " +
                                        std::string(w == "minimize" || w == "maximize"
                                                        ? kObjectiveInBlock
                                                        : kDeclarationInBlock) +
                                        std::string(kInsideBlock),
                                    line);
    if (int later = declared_later(name))
        throw SemanticError(std::string(kUndeclared) + quoted_text(name) +
                                std::string(kDeclaredLater1) + repr_int(later) +
                                std::string(kDeclaredLater2) + quoted_text(name) +
                                std::string(kDeclaredLater3),
                            line);
    if (m_ct_names.count(name))
        refuse_construct(name,
                         "a constraint name used as a value, or indexed by more than "
                         "loop variables",
                         "Hint: label a constraint with the loop variables of its forall: "
                         "forall(i in I) " +
                             name + "[i] = ...;",
                         line);
    std::vector<std::string_view> names;
    for (const auto &[n, sym] : m_syms)
        names.emplace_back(n);
    for (const LoopVar &lv : m_loops)
        names.emplace_back(lv.name);
    throw SemanticError(std::string(kUndeclared) + quoted_text(name) + did_you_mean(name, names),
                        line);
}

// The line of a declaration of `name` further on in the text, or 0: a name a model uses
// before it declares it. A declaration is the name after its type (int n, float+ x, {int} S,
// tuple t, a declared tuple type) and before what follows a declared name (=, [, ;, in, {).
// Only an error looks ahead so far; the tokens are copied, as looking ahead moves the buffer.
int ModelParser::declared_later(const std::string &name) const {
    try {
        Token before = m_pos > 0 ? m_buf[m_pos - 1] : Token{};
        for (std::size_t k = 0;; ++k) {
            const Token here = peek(k);
            if (here.kind == Tok::End)
                return 0;
            if (here.kind == Tok::Ident && here.text == name) {
                const Token after = peek(k + 1);
                bool typed = before.is_ident(kInt) || before.is_ident(kFloat) ||
                             before.is_ident(kString) || before.is_ident(kBoolean) ||
                             before.is_ident("range") || before.is_ident("tuple") ||
                             before.is_punct("+") || before.is_punct("}") ||
                             (before.kind == Tok::Ident && tuple_type(std::string(before.text)));
                bool follows = after.is_punct("=") || after.is_punct("[") || after.is_punct(";") ||
                               after.is_ident("in") || after.is_punct("{");
                if (typed && follows)
                    return here.line;
            }
            before = here;
        }
    } catch (const SemanticError &) {
        return 0; // the text further on does not read: nothing to say of it
    }
}

void ModelParser::no_such_field(const std::string &field, const std::string &type, const Symbol &tt,
                                int line) {
    std::vector<std::string> names;
    for (const Field &f : tt.fields)
        names.push_back(f.name);
    throw SemanticError(std::string(kUndeclared) + quoted_text(field) + std::string(kNoSuchField1) +
                            quoted_text(type) + std::string(kNoSuchField2) + field_list_text(names),
                        line);
}

// "Redeclaration of 'x' (first declared on line 1). Hint: ..."
void ModelParser::redeclaration(const std::string &name, int first, int line) {
    throw SemanticError(std::string(kRedeclaration) + quoted_text(name) +
                            " (first declared on line " + repr_int(first) + ")" +
                            std::string(kRedeclarationHint),
                        line);
}

Symbol &ModelParser::declare(const std::string &name, SymKind kind, int line) {
    if (const Symbol *old = find_sym(name))
        redeclaration(name, old->line, line);
    Symbol &s = m_syms[name];
    s.kind = kind;
    s.line = line;
    return s;
}

Value ModelParser::decl_node(DeclKind k, const std::string &name, int line) {
    Value d = node(decl_wire(k));
    put(d, "name", Value(name));
    put(d, "lineno", Value(line));
    return d;
}

// ---- top level ----

void ModelParser::parse_item() {
    const Token &t = cur();
    m_declaration_line = 0;
    if (t.is_punct(";")) {
        take();
        return;
    }
    if (t.is_punct("}"))
        throw SemanticError(std::string(kSyntaxNear) + quote_token(t) + std::string(kNoOpenBlock),
                            t.line);
    if (t.is_ident("execute"))
        return parse_execute();
    if (t.is_ident("assert"))
        return parse_assert();
    if (m_blocks > 0 && reports_after_solve())
        return skip_report_decl();
    // every item from here on but the objective and the constraint blocks declares a name
    m_declaration_line = t.line;
    if (t.is_punct("{"))
        return parse_set_decl();
    if (t.kind != Tok::Ident)
        syntax_error(t);
    std::string_view w = t.text;
    if (w == "tuple")
        return parse_tuple_type();
    if (w == "dvar")
        return parse_dvar();
    if (w == "dexpr")
        return parse_dexpr();
    if (w == "range")
        return parse_range();
    if (w == kInt || w == kFloat || w == kString || w == kBoolean)
        return parse_param();
    if (w == "minimize" || w == "maximize" || w == "subject" || w == "constraints")
        m_declaration_line = 0;
    if (w == "minimize" || w == "maximize")
        return parse_objective();
    if (w == "subject") {
        take();
        if (!cur().is_ident("to"))
            throw SemanticError(std::string(kSyntaxNear) + quote_token(cur()) +
                                    std::string(kSubjectWithoutTo) +
                                    std::string(kBlockWithoutBrace2),
                                cur().line);
        take();
        return parse_constraint_block("subject to");
    }
    if (w == "constraints") {
        take();
        return parse_constraint_block("constraints");
    }
    if (w == "constraint")
        return parse_constraint_decl();
    if (tuple_type(std::string(w)))
        return parse_tuple_typed_decl();
    refuse_word(t);
    // From here on the buffer may move as the parser looks ahead: `t` is read no more.
    // n = 3; as a data file writes it
    if (peek(1).is_punct("="))
        throw SemanticError(std::string(kSyntaxNear) + quote_token(cur()) +
                                std::string(kAssignmentInModel),
                            cur().line);
    if (!find_sym(std::string(w))) {
        const std::vector<std::string_view> words(std::begin(kStatementWords),
                                                  std::end(kStatementWords));
        if (const std::string near = did_you_mean(w, words); !near.empty())
            throw SemanticError(std::string(kMisspeltWord1) + quoted_text(w) + near +
                                    std::string(kMisspeltWord2),
                                cur().line);
    }
    // `Type name = ...;` / `Type name[...]`: a declaration whose type is not declared.
    if (peek(1).kind == Tok::Ident &&
        (peek(2).is_punct("=") || peek(2).is_punct("[") || peek(2).is_punct(";")))
        undeclared(std::string(w), cur().line);
    // x + y <= 3; among the declarations
    if (find_sym(std::string(w)) && compares_before_its_end())
        throw SemanticError(std::string(kSyntaxNear) + quote_token(cur()) +
                                std::string(kConstraintOutsideBlock),
                            cur().line);
    syntax_error(cur());
}

// Whether the statement that starts here compares two sides (<=, >=, ==) before its ';'.
bool ModelParser::compares_before_its_end() const {
    for (std::size_t k = 0;; ++k) {
        const Token &u = peek(k);
        if (u.kind == Tok::End || u.is_punct(";"))
            return false;
        if (u.is_punct("<=") || u.is_punct(">=") || u.is_punct("=="))
            return true;
    }
}

// assert [label:] condition;  assert forall(i in I) condition;
void ModelParser::parse_assert() {
    int line = take().line;
    if (cur().kind == Tok::Ident && peek(1).is_punct(":")) {
        take();
        take();
    }
    std::size_t mark = m_loops.size();
    std::optional<std::vector<Iterator>> over;
    ExprPtr filter;
    if (cur().is_ident("forall") && peek(1).is_punct("(")) {
        take();
        take();
        over = parse_iterators(filter);
        expect(")");
    }
    ExprPtr e = parse_expr();
    m_loops.resize(mark);
    expect(";");
    check_logical(*e);
    // decided once the data is read (check_assertions): the model's constants with it
    Value a = Value::dict();
    Value cond = emit_expr(e);
    put(a, "text", Value(construct_text(cond)));
    put(a, "expression", std::move(cond));
    if (over)
        put(a, "iterators", emit_iterators(*over));
    if (filter)
        put(a, "index_constraint", emit_expr(filter));
    put(a, "lineno", Value(line));
    m_assertions.push_back(std::move(a));
}

// ---- what runs or reads after the solve ----

// execute [NAME] { ... }: after the constraints it only reports and is skipped; before or
// between them it may change data or settings, and is refused.
void ModelParser::parse_execute() {
    int line = take().line;
    if (m_blocks == 0)
        refuse_construct("execute",
                         "a script block before the end of the model may change "
                         "data or solver settings",
                         "Hint: remove it; a block after the constraints that only reports "
                         "is skipped with a warning.",
                         line);
    if (cur().kind == Tok::Ident)
        take();
    // the script is not model text: its braces are matched character by character
    if (!cur().is_punct("{") || m_pos + 1 != m_buf.size())
        expected("{");
    take();
    m_lex.skip_script_block();
    if (!m_pending_execute)
        m_pending_execute = line;
    m_warnings.push_back(std::string(kSkippedExecute1) + repr_int(line) +
                         std::string(kSkippedExecute2));
}

// An execute block followed by more of the model runs between the parts of the solve.
void ModelParser::refuse_pending_execute() const {
    if (m_pending_execute)
        refuse_construct("execute",
                         "a script block between parts of the model may change "
                         "data or solver settings",
                         "Hint: remove it, or move a block that only reports after the "
                         "last constraint block.",
                         *m_pending_execute);
}

// Whether the declaration that starts here reads decision values (a variable, a
// decision expression, or a declaration skipped for that reason) before its ';'.
bool ModelParser::reports_after_solve() const {
    const Token &t = cur();
    bool decl = t.is_punct("{") || t.is_ident(kInt) || t.is_ident(kFloat) || t.is_ident(kString) ||
                t.is_ident(kBoolean) || t.is_ident("setof") || t.is_ident("sorted") ||
                t.is_ident("ordered") || (t.kind == Tok::Ident && tuple_type(std::string(t.text)));
    if (!decl)
        return false;
    int depth = 0;
    for (std::size_t k = 0;; ++k) {
        const Token &u = peek(k);
        if (u.kind == Tok::End || (depth == 0 && u.is_punct(";")))
            return false;
        if (u.is_punct("(") || u.is_punct("[") || u.is_punct("{"))
            ++depth;
        else if (u.is_punct(")") || u.is_punct("]") || u.is_punct("}"))
            --depth;
        else if (u.kind == Tok::Ident) {
            std::string w(u.text);
            const Symbol *s = find_sym(w);
            // a parameter computed from the data is a Dexpr whose body has no variable
            if ((s && (s->kind == SymKind::Dvar ||
                       (s->kind == SymKind::Dexpr && s->body && mentions_dvar(s->body)))) ||
                m_skipped.count(w))
                return true;
        }
    }
}

// float total = sum(i in I) c[i] * x[i];  {T} Chosen = {<i, x[i]> | i in I : x[i] > 0};
// after the constraints: skipped, its name kept so that a use is refused by name.
void ModelParser::skip_report_decl() {
    int line = cur().line;
    std::string name;
    bool named = false;
    int depth = 0;
    for (;;) {
        const Token &u = take();
        if (u.kind == Tok::End)
            syntax_error(u);
        if (depth == 0 && u.is_punct(";"))
            break;
        if (depth == 0 && (u.is_punct("=") || u.is_punct("[")))
            named = true;
        if (depth == 0 && !named && u.kind == Tok::Ident)
            name = std::string(u.text);
        if (u.is_punct("(") || u.is_punct("[") || u.is_punct("{"))
            ++depth;
        else if (u.is_punct(")") || u.is_punct("]") || u.is_punct("}"))
            --depth;
    }
    m_skipped.emplace(name, line);
    m_warnings.push_back(std::string(kSkippedDecl1) + quoted_text(name) + " on line " +
                         repr_int(line) + std::string(kSkippedDecl2));
}

} // namespace pemrix::opl::model_parse

namespace pemrix::opl {

Value parse_model(std::string_view text, const Logger &log) {
    limits::check_input_size(text, "model");
    limits::StepScope budget;
    model_parse::ModelParser p(text, log);
    return p.run();
}

} // namespace pemrix::opl
