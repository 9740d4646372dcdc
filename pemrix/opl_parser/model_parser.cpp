// Recursive-descent parser of model text. Names are resolved as they are read (OPL wants
// every name declared before its use), so one pass builds the tree with its annotations:
// the boolean type of comparisons and boolean variables, the tuple type of field-access
// bases, and the expansion of decision expressions into their bodies.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "_shared/text.hpp"
#include "fault_notes/fault_notes.hpp"
#include "opl_parser.hpp"

namespace pemrix::opl {

namespace {

using notes::construct_text;

// The declaration group of the model tree's node list.
enum class DeclKind : std::uint8_t {
#define NODE_DECL(kind, wire, groups) kind,
#include "model/node_kinds.def"
};

std::string_view decl_wire(DeclKind k) {
    switch (k) {
#define NODE_DECL(kind, wire, groups)                                                              \
    case DeclKind::kind:                                                                           \
        return wire;
#include "model/node_kinds.def"
    }
    throw PEMRIX_INTERNAL("unknown declaration kind");
}

constexpr std::string_view kInt = "int";
constexpr std::string_view kFloat = "float";
constexpr std::string_view kString = "string";
constexpr std::string_view kBoolean = "boolean";

// Largest set that an inline integer range may spell out.

// Words of OPL whose constructs the model tree does not express. Met where a model would
// otherwise get a bare syntax error or "Undeclared symbol", they are refused by name:
// "Unsupported OPL construct 'w': what. hint" (functions: "Unsupported function 'w'").
struct RefusedWord {
    std::string_view word;
    std::string_view what;
    std::string_view hint;
};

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

constexpr std::string_view kReservedName1 = "Reserved word ";
constexpr std::string_view kReservedName2 = " cannot be declared as a name: ";
constexpr std::string_view kReservedName3 =
    " is a word of the language. Hint: choose another name, for example with a suffix or a "
    "capital letter.";

enum class SymKind : std::uint8_t {
    Param,
    Dvar,
    Dexpr,
    Range,
    Set,
    TupleSet,
    TupleType,
    TupleArray
};

struct Field {
    std::string name;
    std::string type;
};

struct Symbol {
    SymKind kind = SymKind::Param;
    int line = 0;
    // Param: element type; Dvar: var type; Set: element type; TupleSet, TupleArray: tuple
    // type; Dexpr: value type.
    std::string vtype;
    std::size_t ndims = 0;
    std::vector<std::string> dim_types; // value type of each index position
    std::optional<Value> constant;      // inline scalar parameters
    Value range_start, range_end;       // inline ranges: bound nodes
    ExprPtr range_lo, range_hi;         // inline ranges: bound expressions
    std::vector<Field> fields;          // tuple types
    ExprPtr body;                       // decision expressions
    std::vector<Iterator> params;       // indexed decision expressions
};

struct LoopVar {
    std::string name;
    std::string vtype;
    // A name bound by a tuple pattern <i, j> in S: it stands for this field of the
    // pattern's tuple variable `alias_of`.
    ExprPtr alias;
    std::string alias_of;
    // The tuple variable of a pattern: for each field, the place in the loop stack of the
    // enclosing loop variable its pattern name selects on, or none when the name binds it.
    std::vector<std::optional<std::size_t>> selects;
};

Value node(std::string_view type) {
    Value v = Value::dict();
    v.as_dict().set(Value("type"), Value(type));
    return v;
}
void put(Value &d, std::string_view key, Value v) { d.as_dict().set(Value(key), std::move(v)); }

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Finishes a node: its size with every shared subtree counted, and its height.
ExprPtr fin(std::shared_ptr<Expr> e) {
    std::uint64_t n = 1;
    int h = 0;
    auto add = [&](const ExprPtr &k) {
        n = add_sat(n, k->size);
        h = std::max(h, k->height);
    };
    for (const auto &k : e->kids)
        add(k);
    if (e->filter)
        add(e->filter);
    for (const auto &it : e->iters) {
        if (it.start)
            add(it.start);
        if (it.end)
            add(it.end);
    }
    e->size = n;
    e->height = h + 1;
    // Trees are walked recursively here, in the Python conversion and in the back ends, and
    // a chain a + b + c + ... is as deep as it is long.
    if (e->height > kOperatorDepthLimit + 1)
        throw NestingError(e->line, NestingError::Kind::Operators);
    return e;
}

std::shared_ptr<Expr> make(ExprKind k, int line) {
    auto e = std::make_shared<Expr>();
    e->kind = k;
    e->line = line;
    return e;
}

bool numeric_type(const std::string &t) { return t == kInt || t == kFloat || t == kBoolean; }

class ModelParser {
  public:
    ModelParser(std::string_view text, const Logger &log)
        : m_lex(text, LexMode::Model), m_log(log) {}

    Value run() {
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

  private:
    // ---- tokens ----

    // Tokens are read on demand into a queue; references to queued tokens stay valid while
    // more are appended (a deque never moves its elements), and the consumed ones are
    // dropped between statements, so memory follows the longest statement, not the file.
    const Token &peek(std::size_t k = 0) const {
        while (m_pos + k >= m_buf.size()) {
            if (!m_buf.empty() && m_buf.back().kind == Tok::End)
                return m_buf.back();
            m_buf.push_back(m_lex.next());
        }
        return m_buf[m_pos + k];
    }
    const Token &cur() const { return peek(0); }
    const Token &take() {
        const Token &t = cur();
        if (t.kind != Tok::End)
            ++m_pos;
        return t;
    }
    // Only where no caller holds a token reference: between top-level items and between
    // the statements of a constraint block.
    void compact() {
        m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_pos = 0;
    }
    bool accept(std::string_view p) {
        if (cur().is(p)) {
            take();
            return true;
        }
        return false;
    }
    void expect(std::string_view p) {
        if (!accept(p))
            expected(p);
    }
    // A syntax error that knows what should have come, with the hint that fits it: a
    // missing ';' or closing bracket is the commonest slip and gets its own.
    [[noreturn]] void expected(std::string_view p) const {
        const Token &t = cur();
        refuse_word(t);
        if (t.kind == Tok::End)
            throw SemanticError(std::string(kSyntaxEof) + ": expected " + quoted_text(p), t.line);
        std::string msg = std::string(kSyntaxNear) + quote_token(t) + ": expected " + repr_str(p);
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
    [[noreturn]] void syntax_error(const Token &t) const {
        refuse_word(t);
        if (t.kind == Tok::End)
            throw SemanticError(std::string(kSyntaxEof), t.line);
        throw SemanticError(std::string(kSyntaxNear) + quote_token(t), t.line);
    }
    std::string expect_ident() {
        if (cur().kind != Tok::Ident)
            syntax_error(cur());
        return std::string(take().text);
    }
    // A name a declaration or an iterator introduces: never a word of the language, which
    // would either be read as that word at its uses or shadow its meaning.
    std::string expect_name() {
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
    [[noreturn]] static void unsupported(const std::string &what, int line) {
        throw SemanticError(std::string(kUnsupported) + what, line);
    }
    // A word of a construct the tree does not express, where the parser cannot go on.
    static void refuse_word(const Token &t) {
        if (t.kind != Tok::Ident)
            return;
        if (const RefusedWord *r = refused_word(t.text))
            refuse_construct(std::string(t.text), std::string(r->what), r->hint, t.line);
    }
    // "Unsupported OPL construct 'what': why. Hint: ..."
    [[noreturn]] static void refuse_construct(const std::string &what, const std::string &why,
                                              std::string_view hint, int line) {
        throw SemanticError(std::string(kUnsupportedConstruct) +
                                (what.front() == '\'' ? what : quoted_text(what)) + ": " + why +
                                ". " + std::string(hint),
                            line);
    }

    // ---- names ----

    const LoopVar *find_loop(const std::string &name) const {
        for (auto it = m_loops.rbegin(); it != m_loops.rend(); ++it)
            if (it->name == name)
                return &*it;
        return nullptr;
    }
    const Symbol *find_sym(const std::string &name) const {
        auto it = m_syms.find(name);
        return it == m_syms.end() ? nullptr : &it->second;
    }
    [[noreturn]] void undeclared(const std::string &name, int line) const {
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
        if (m_ct_names.count(name))
            refuse_construct(name,
                             "a constraint name used as a value, or indexed by more than "
                             "loop variables",
                             "Hint: label a constraint with the loop variables of its forall: "
                             "forall(i in I) " +
                                 name + "[i] = ...;",
                             line);
        throw SemanticError(std::string(kUndeclared) + quoted_text(name), line);
    }
    Symbol &declare(const std::string &name, SymKind kind, int line) {
        if (const Symbol *old = find_sym(name))
            unsupported("redeclaration of " + quoted_text(name) + " (first declared on line " +
                            repr_int(old->line) + ")",
                        line);
        Symbol &s = m_syms[name];
        s.kind = kind;
        s.line = line;
        return s;
    }
    const Symbol *tuple_type(const std::string &name) const {
        const Symbol *s = find_sym(name);
        return s && s->kind == SymKind::TupleType ? s : nullptr;
    }
    Value decl_node(DeclKind k, const std::string &name, int line) {
        Value d = node(decl_wire(k));
        put(d, "name", Value(name));
        put(d, "lineno", Value(line));
        return d;
    }

    // ---- top level ----

    void parse_item() {
        const Token &t = cur();
        if (t.is_punct(";")) {
            take();
            return;
        }
        if (t.is_ident("execute"))
            return parse_execute();
        if (t.is_ident("assert"))
            return parse_assert();
        if (m_blocks > 0 && reports_after_solve())
            return skip_report_decl();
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
        if (w == "minimize" || w == "maximize")
            return parse_objective();
        if (w == "subject") {
            take();
            if (!cur().is_ident("to"))
                syntax_error(cur());
            take();
            return parse_constraint_block();
        }
        if (w == "constraints") {
            take();
            return parse_constraint_block();
        }
        if (w == "constraint")
            return parse_constraint_decl();
        if (tuple_type(std::string(w)))
            return parse_tuple_typed_decl();
        refuse_word(t);
        // `Type name = ...;` / `Type name[...]`: a declaration whose type is not declared.
        if (peek(1).kind == Tok::Ident &&
            (peek(2).is_punct("=") || peek(2).is_punct("[") || peek(2).is_punct(";")))
            undeclared(std::string(w), t.line);
        syntax_error(t);
    }

    // assert [label:] condition;  assert forall(i in I) condition;
    void parse_assert() {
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
    void parse_execute() {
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
    void refuse_pending_execute() const {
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
    bool reports_after_solve() const {
        const Token &t = cur();
        bool decl = t.is_punct("{") || t.is_ident(kInt) || t.is_ident(kFloat) ||
                    t.is_ident(kString) || t.is_ident(kBoolean) || t.is_ident("setof") ||
                    t.is_ident("sorted") || t.is_ident("ordered") ||
                    (t.kind == Tok::Ident && tuple_type(std::string(t.text)));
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
    void skip_report_decl() {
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

    // constraint ctCap[Resources];  constraint c;  -- names that constraints of the block
    // take as their labels (ctCap[r] = ... or ctCap[r]: ...).
    void parse_constraint_decl() {
        int line = take().line;
        for (;;) {
            int nline = cur().line;
            std::string name = expect_name();
            if (const Symbol *old = find_sym(name))
                unsupported("redeclaration of " + quoted_text(name) + " (first declared on line " +
                                repr_int(old->line) + ")",
                            nline);
            if (m_ct_names.count(name))
                unsupported("redeclaration of constraint " + quoted_text(name), nline);
            std::vector<std::string> types;
            parse_dims(nullptr, &types);
            m_ct_names.emplace(name, types.size());
            if (!accept(","))
                break;
        }
        (void)line;
        expect(";");
    }

    // tuple name { [key] type field, field; ... }
    void parse_tuple_type() {
        int line = take().line;
        std::string name = expect_name();
        Symbol &sym = declare(name, SymKind::TupleType, line);
        expect("{");
        std::vector<Field> fields;
        std::vector<Value> recs;
        while (!accept("}")) {
            accept("key");
            std::string ftype = parse_field_type();
            for (;;) {
                int fline = cur().line;
                std::string fname = expect_ident();
                if (cur().is_punct("["))
                    refuse_construct(fname + "[...]", "a tuple field that holds an array",
                                     "Hint: give one field per value, or an array indexed by "
                                     "the set of tuples.",
                                     fline);
                for (const auto &f : fields)
                    if (f.name == fname)
                        unsupported("redeclaration of field " + quoted_text(fname) + " in tuple " +
                                        quoted_text(name),
                                    fline);
                fields.push_back({fname, ftype});
                Value r = Value::dict();
                put(r, "name", Value(fname));
                put(r, "type", Value(ftype));
                recs.push_back(std::move(r));
                if (!accept(","))
                    break;
            }
            expect(";");
        }
        accept(";");
        sym.fields = std::move(fields);
        Value d = decl_node(DeclKind::TupleType, name, line);
        put(d, "fields", Value::list(std::move(recs)));
        m_decls.push_back(std::move(d));
    }

    std::string parse_field_type() {
        const Token &t = cur();
        if (t.is_ident(kInt) || t.is_ident(kFloat)) {
            std::string ty(take().text);
            accept("+");
            return ty;
        }
        if (t.is_ident(kString) || t.is_ident(kBoolean))
            return std::string(take().text);
        if (t.kind == Tok::Ident && tuple_type(std::string(t.text)))
            return std::string(take().text);
        if (t.kind == Tok::Ident && !find_sym(std::string(t.text)) && t.text != "key")
            undeclared(std::string(t.text), t.line);
        if (t.is_punct("{"))
            refuse_construct("{...} field", "a tuple field that holds a set",
                             "Hint: state the pairs of tuple and element as a set of tuples of "
                             "their own.",
                             t.line);
        syntax_error(t);
    }

    // dvar float+ x[I][J];
    void parse_dvar() {
        int line = take().line;
        std::string vt;
        const Token &t = cur();
        if (t.is_ident(kFloat) || t.is_ident(kInt)) {
            vt = std::string(take().text);
            if (accept("+"))
                vt += "+";
        } else if (t.is_ident(kBoolean)) {
            vt = std::string(take().text);
        } else if (t.kind == Tok::Ident) {
            refuse_word(t);
            unsupported("decision variable type " + quoted_text(t.text), t.line);
        } else {
            syntax_error(t);
        }
        std::string name = expect_name();
        std::vector<Iterator> domains;
        std::vector<std::string> dim_types;
        // x[i in I] names its index for the bounds: x[i in I] in lo[i]..hi[i]
        std::size_t mark = m_loops.size();
        std::vector<Iterator> named;
        std::vector<Value> dims = parse_dims(&named, &dim_types, &domains);
        ExprPtr lo, hi;
        if (cur().is_ident("in")) {
            take();
            if (!named_range_bounds(lo, hi)) {
                lo = parse_add();
                expect("..");
                hi = parse_add();
            }
            check_var_bound(lo);
            check_var_bound(hi);
        }
        m_loops.resize(mark);
        expect(";");
        Symbol &s = declare(name, SymKind::Dvar, line);
        s.vtype = vt;
        s.ndims = dims.size();
        s.dim_types = dim_types;
        if (lo)
            add_bound_constraints(name, s, domains, lo, hi, line);
        Value d = decl_node(dims.empty() ? DeclKind::Dvar : DeclKind::DvarIndexed, name, line);
        put(d, "var_type", Value(vt));
        if (!dims.empty())
            put(d, "dimensions", Value::list(std::move(dims)));
        m_decls.push_back(std::move(d));
    }

    // dvar int x in R, R a range declared in the model: the bounds of R.
    bool named_range_bounds(ExprPtr &lo, ExprPtr &hi) {
        const Token &t = cur();
        if (t.kind != Tok::Ident || peek(1).is_punct("..") || peek(1).is_punct("[") ||
            peek(1).is_punct("("))
            return false;
        const Symbol *s = find_sym(std::string(t.text));
        if (!s || (s->kind != SymKind::Range && s->kind != SymKind::Set))
            return false;
        if (s->kind == SymKind::Set || !s->range_lo)
            refuse_construct("'in " + std::string(t.text) + "' as the domain of a variable",
                             quoted_text(t.text) +
                                 " is a set or a range from the data, whose bounds the model "
                                 "does not know",
                             "Hint: write the bounds, as in dvar int x in 0..10; or declare "
                             "the range with its bounds in the model.",
                             t.line);
        take();
        lo = s->range_lo;
        hi = s->range_hi;
        return true;
    }

    // dvar float x[I] in lo..hi: the bounds become the constraints x[i] >= lo, x[i] <= hi,
    // over every index for an array.
    void add_bound_constraints(const std::string &name, const Symbol &s,
                               std::vector<Iterator> domains, const ExprPtr &lo, const ExprPtr &hi,
                               int line) {
        auto ref = make(domains.empty() ? ExprKind::Name : ExprKind::IndexedName, line);
        ref->text = name;
        ref->role = Role::Dvar;
        ref->bool_var = s.vtype == kBoolean;
        auto taken = [&](const std::string &v) {
            if (find_sym(v))
                return true;
            for (const auto &d : domains)
                if (d.var == v)
                    return true;
            return false;
        };
        for (std::size_t k = 0; k < domains.size(); ++k) {
            // an index the declaration names keeps its name; the others get one
            std::string var = domains[k].var;
            if (var.empty()) {
                var = name + "_idx" + repr_int(static_cast<std::int64_t>(k + 1));
                while (taken(var))
                    var += "_";
                domains[k].var = var;
            }
            auto v = make(ExprKind::Name, line);
            v->text = var;
            v->role = Role::LoopVar;
            v->vtype = domains[k].vtype;
            ref->kids.push_back(fin(v));
        }
        ExprPtr r = fin(ref);
        std::vector<Value> rows;
        for (const auto &[op, bound] : {std::pair{">=", lo}, std::pair{"<=", hi}}) {
            Value c = node("constraint");
            put(c, "op", Value(op));
            put(c, "left", emit_expr(r));
            put(c, "right", emit_expr(bound));
            put(c, "lineno", Value(line));
            rows.push_back(std::move(c));
        }
        if (domains.empty()) {
            for (auto &c : rows)
                m_constraints.push_back(std::move(c));
            return;
        }
        Value f = node("forall_constraint");
        put(f, "iterators", emit_iterators(domains));
        put(f, "constraints", Value::list(std::move(rows)));
        put(f, "lineno", Value(line));
        // the declaration counted its elements as loop steps: the back ends do not count
        // this forall over them again
        put(f, "bounds_of", Value(name));
        m_constraints.push_back(std::move(f));
    }

    // dexpr float e = expr;  dexpr float e[i in I] = expr;
    void parse_dexpr() {
        int line = take().line;
        std::string vt;
        const Token &t = cur();
        if (t.is_ident(kFloat) || t.is_ident(kInt)) {
            vt = std::string(take().text);
            accept("+");
        } else if (t.is_ident(kBoolean)) {
            vt = std::string(take().text);
        } else {
            syntax_error(t);
        }
        std::string name = expect_name();
        if (find_sym(name))
            declare(name, SymKind::Dexpr, line); // reports the clash
        std::size_t mark = m_loops.size();
        std::vector<Iterator> params;
        std::vector<std::string> dim_types;
        std::vector<Value> dims = parse_dims(&params, &dim_types);
        if (!dims.empty() && params.size() != dims.size())
            unsupported("indexed decision expression " + quoted_text(name) +
                            " without a name for each index (write e[i in I] = ...)",
                        line);
        expect("=");
        ExprPtr body = parse_expr();
        expect(";");
        m_loops.resize(mark);
        Symbol &s = declare(name, SymKind::Dexpr, line);
        s.vtype = body->vtype.empty() ? vt : body->vtype;
        if (vt == kBoolean)
            s.vtype = std::string(kBoolean);
        s.ndims = params.size();
        s.dim_types = dim_types;
        s.body = body;
        s.params = params;
        Value d = decl_node(params.empty() ? DeclKind::Dexpr : DeclKind::DexprIndexed, name, line);
        if (!params.empty())
            put(d, "iterators", emit_iterators(params));
        put(d, "expression", emit_expr(body));
        m_decls.push_back(std::move(d));
    }

    // range R = a..b;  range R = ...;
    void parse_range() {
        int line = take().line;
        if (cur().is_ident(kFloat))
            unsupported("float range", cur().line);
        std::string name = expect_name();
        expect("=");
        if (accept("...")) {
            // A range whose bounds come from the data is declared as the set of its
            // integers: both back ends iterate and index over such a set, while neither
            // iterates over an external range. The data loader spells out `R = a..b;`.
            expect(";");
            Symbol &s = declare(name, SymKind::Set, line);
            s.vtype = std::string(kInt);
            Value d = decl_node(DeclKind::TypedSetExternal, name, line);
            put(d, "value_type", Value(kInt));
            m_decls.push_back(std::move(d));
            return;
        }
        ExprPtr a = parse_add();
        expect("..");
        ExprPtr b = parse_add();
        expect(";");
        check_bound(a);
        check_bound(b);
        Symbol &s = declare(name, SymKind::Range, line);
        s.vtype = std::string(kInt);
        s.range_start = emit_expr(a);
        s.range_end = emit_expr(b);
        s.range_lo = a;
        s.range_hi = b;
        Value d = decl_node(DeclKind::RangeInline, name, line);
        put(d, "start", s.range_start);
        put(d, "end", s.range_end);
        m_decls.push_back(std::move(d));
    }

    // The bounds of a decision variable are numeric data.
    void check_var_bound(const ExprPtr &e) {
        if (mentions_dvar(e))
            unsupported("bound of a decision variable that uses a decision variable", e->line);
        if (!e->vtype.empty() && !numeric_type(e->vtype))
            throw SemanticError(
                std::string(kTypeMismatchCmp) + "a bound of a variable is a " + e->vtype, e->line);
    }

    // Range bounds are integer data: no decision variables, and never a value that would
    // have to be truncated. A float is admitted only as a literal or a parameter whose
    // integral value is known now (`float m = 3;`); `/` divides exactly and is refused, as
    // are float parameters from the data.
    void check_bound(const ExprPtr &e) {
        if (mentions_dvar(e))
            unsupported("range bound with a decision variable", e->line);
        if (!e->vtype.empty() && !numeric_type(e->vtype))
            throw SemanticError(std::string(kBoundNotInteger) + ": " + e->vtype + " " +
                                    construct_text(emit_expr(e)),
                                e->line);
        std::optional<Value> v = const_eval(e);
        if (v && v->is_float() && v->as_float() != std::floor(v->as_float()))
            throw SemanticError(std::string(kBoundNotInteger) + ": " +
                                    construct_text(emit_expr(e)) + " is " + quoted_value(*v),
                                e->line);
        ExprPtr plain = e;
        while (plain->kind == ExprKind::Paren || plain->kind == ExprKind::Uminus)
            plain = plain->kids[0];
        bool simple = plain->kind == ExprKind::Number || plain->kind == ExprKind::Name;
        if (e->vtype == kFloat && !(v && simple))
            throw SemanticError(std::string(kBoundNotInteger) + ": " +
                                    construct_text(emit_expr(e)) +
                                    " is a float (a float parameter, or / which divides "
                                    "exactly); use int parameters and data",
                                e->line);
    }

    static bool mentions_dvar(const ExprPtr &e) {
        if (e->role == Role::Dvar)
            return true;
        for (const auto &k : e->kids)
            if (mentions_dvar(k))
                return true;
        if (e->filter && mentions_dvar(e->filter))
            return true;
        for (const auto &it : e->iters)
            if ((it.start && mentions_dvar(it.start)) || (it.end && mentions_dvar(it.end)))
                return true;
        return false;
    }

    // int n = 3;  float c[I] = ...;  float c[I] = [1, 2];  string s = "a";
    void parse_param() {
        int line = cur().line;
        std::string ty(take().text);
        bool non_negative = false;
        if ((ty == kInt || ty == kFloat) && accept("+"))
            non_negative = true;
        const std::string declared = non_negative ? ty + "+" : ty;
        std::string name = expect_name();
        std::vector<std::string> dim_types;
        std::vector<Value> dims = parse_dims(nullptr, &dim_types);
        DeclKind kind;
        Value d;
        std::optional<Value> constant;
        if (accept(";")) {
            kind = dims.empty() ? DeclKind::ParameterExternal : DeclKind::ParameterExternalIndexed;
            d = decl_node(kind, name, line);
        } else {
            expect("=");
            if (accept("...")) {
                kind = dims.empty() ? DeclKind::ParameterExternalExplicit
                                    : DeclKind::ParameterExternalExplicitIndexed;
                d = decl_node(kind, name, line);
            } else if (dims.empty()) {
                ExprPtr e = parse_expr();
                std::optional<Value> v = const_eval(e);
                if (!v)
                    return computed_param(name, ty, declared, e, line);
                constant = coerce(*v, declared, name, e->line, writes_division(*e));
                kind = DeclKind::ParameterInline;
                d = decl_node(kind, name, line);
                put(d, "value", *constant);
            } else {
                Value v = parse_inline_array(declared, name, dims.size(), 0);
                kind = DeclKind::ParameterInlineIndexed;
                d = decl_node(kind, name, line);
                put(d, "value", std::move(v));
            }
            expect(";");
        }
        if (!dims.empty())
            put(d, "dimensions", Value::list(std::move(dims)));
        // Values from the data are checked against the declared type by the back end, which
        // sees only the tree: the type travels with the declaration.
        if (!constant &&
            (kind == DeclKind::ParameterExternal || kind == DeclKind::ParameterExternalIndexed ||
             kind == DeclKind::ParameterExternalExplicit ||
             kind == DeclKind::ParameterExternalExplicitIndexed))
            put(d, "value_type", Value(declared));
        Symbol &s = declare(name, SymKind::Param, line);
        s.vtype = ty;
        s.ndims = dim_types.size();
        s.dim_types = dim_types;
        s.constant = std::move(constant);
        m_decls.push_back(std::move(d));
    }

    // int m = n * 2; with n from the data: the value is known only with the data, so the
    // model tree cannot hold it. Every use of m stands for the expression instead, as for a
    // decision expression (declared as one, which the back ends skip).
    void computed_param(const std::string &name, const std::string &ty, const std::string &declared,
                        const ExprPtr &e, int line) {
        expect(";");
        if (mentions_dvar(e))
            unsupported("initial value of parameter " + quoted_text(name) +
                            ": it uses a decision variable; declare it as a dexpr",
                        e->line);
        if (ty == kString ? (!e->vtype.empty() && e->vtype != kString)
                          : (!e->vtype.empty() && !numeric_type(e->vtype)))
            throw SemanticError(std::string(kTypeMismatchArith) + "parameter " + quoted_text(name) +
                                    " of type " + ty + " cannot hold a " + e->vtype,
                                e->line);
        Symbol &s = declare(name, SymKind::Dexpr, line);
        s.vtype = e->vtype.empty() || (ty == kFloat && e->vtype == kInt) ? ty : e->vtype;
        s.body = e;
        Value d = decl_node(DeclKind::Dexpr, name, line);
        put(d, "expression", emit_expr(e));
        // the data checks hold the value, once known, to the declared type
        put(d, "value_type", Value(declared));
        m_decls.push_back(std::move(d));
    }

    // [v, v, ...] nested once per dimension; every value a constant.
    Value parse_inline_array(const std::string &ty, const std::string &name, std::size_t ndims,
                             std::size_t level) {
        const Token &open = cur();
        NestLevel nest(m_depth, open.line);
        if (!open.is_punct("[")) {
            if (level == 0)
                unsupported("initial value of indexed parameter " + quoted_text(name) +
                                ": write it as an array [ ... ] or give it in the data (= ...;)",
                            open.line);
            syntax_error(open);
        }
        take();
        std::vector<Value> items;
        if (!cur().is_punct("]")) {
            for (;;) {
                if (level + 1 < ndims) {
                    items.push_back(parse_inline_array(ty, name, ndims, level + 1));
                } else {
                    ExprPtr e = parse_expr();
                    std::optional<Value> v = const_eval(e);
                    if (!v || v->is_tuple())
                        unsupported("element in the initial value of " + quoted_text(name) +
                                        ": only literals and parameters with literal values",
                                    e->line);
                    items.push_back(coerce(*v, ty, name, e->line, writes_division(*e)));
                }
                if (!accept(","))
                    break;
            }
        }
        expect("]");
        return Value::list(std::move(items));
    }

    // The value of an inline parameter in its declared type; "int+" and "float+" hold no
    // negative number.
    // Whether the expression writes a '/' anywhere in it (walked without recursion: a long
    // chain of one operator is as deep as it is long).
    static bool writes_division(const Expr &root) {
        std::vector<const Expr *> todo{&root};
        while (!todo.empty()) {
            const Expr &e = *todo.back();
            todo.pop_back();
            if (e.kind == ExprKind::Binop && e.text == "/")
                return true;
            for (const ExprPtr &k : e.kids)
                if (k)
                    todo.push_back(k.get());
            if (e.filter)
                todo.push_back(e.filter.get());
        }
        return false;
    }

    static Value coerce(const Value &v, const std::string &ty, const std::string &name, int line,
                        bool divides) {
        auto mismatch = [&]() -> Value {
            throw SemanticError(std::string(kTypeMismatchArith) + "parameter " + quoted_text(name) +
                                    " of type " + ty + " cannot hold " + quoted_value(v),
                                line);
        };
        if (!ty.empty() && ty.back() == '+') {
            Value out = coerce(v, ty.substr(0, ty.size() - 1), name, line, divides);
            return out.to_double() < 0 ? mismatch() : out;
        }
        if (ty == kFloat) {
            if (v.is_int() || v.is_float())
                return Value(v.to_double());
            return mismatch();
        }
        if (ty == kInt) {
            if (v.is_int())
                return v;
            if (v.is_float()) {
                Value i = integral_float_to_int(v);
                if (i.is_int())
                    return i;
                // 7/2 is 3.5: the value is no integer, whatever the types around it
                throw SemanticError(
                    std::string(kIntCannotHold1) + quoted_text(name) +
                        std::string(kIntCannotHold2) + quoted_value(v) +
                        std::string(divides ? kIntCannotHold3 : kIntCannotHoldFraction),
                    line);
            }
            return mismatch();
        }
        if (ty == kString) {
            if (v.is_str())
                return v;
            return mismatch();
        }
        if (v.is_bool())
            return v;
        if (v.is_int() && (v.as_int() == 0 || v.as_int() == 1))
            return Value(v.as_int() == 1);
        return mismatch();
    }

    // {string} S = ...;  {int} S = {1, 2};  {t} T = {<1, "a">};  {int} S = 1..3;
    void parse_set_decl() {
        int line = take().line;
        const Token &tt = cur();
        std::string ety;
        bool tuples = false;
        if (tt.is_ident(kInt) || tt.is_ident(kFloat) || tt.is_ident(kString)) {
            ety = std::string(take().text);
        } else if (tt.kind == Tok::Ident && tuple_type(std::string(tt.text))) {
            ety = std::string(take().text);
            tuples = true;
        } else if (tt.kind == Tok::Ident && !find_sym(std::string(tt.text))) {
            undeclared(std::string(tt.text), tt.line);
        } else {
            syntax_error(tt);
        }
        expect("}");
        std::string name = expect_name();
        if (cur().is_punct("["))
            refuse_construct("{" + ety + "} " + name + "[...]", "an indexed set (an array of sets)",
                             "Hint: state the pairs as a set of tuples and filter on the "
                             "index: tuple P { int i; string s; } {P} Pairs = ...; sum(<i, s> in "
                             "Pairs : i == k) ...",
                             cur().line);
        std::vector<Value> with;
        if (cur().is_ident("with")) {
            if (!tuples)
                syntax_error(cur());
            take();
            with = parse_with(ety);
        }
        std::optional<std::vector<Value>> elems; // none: from the data
        if (accept(";")) {
            elems.emplace(); // declared without a value: the empty set
        } else {
            expect("=");
            if (accept("...")) {
                expect(";");
            } else if (cur().is_punct("{")) {
                refuse_comprehension();
                elems = parse_set_literal(ety, tuples, name);
                expect(";");
            } else {
                ExprPtr a = parse_add();
                if (!cur().is_punct("..") || tuples || ety != kInt)
                    unsupported("initial value of set " + quoted_text(name) +
                                    ": list the elements { ... } or give them in the data",
                                a->line);
                take();
                ExprPtr b = parse_add();
                expect(";");
                std::optional<Value> lo = const_eval(a), hi = const_eval(b);
                if (!lo || !hi || !lo->is_int() || !hi->is_int())
                    unsupported("initial value of set " + quoted_text(name) +
                                    ": the bounds of an inline range must be integer constants",
                                a->line);
                std::int64_t l = lo->as_int(), h = hi->as_int();
                at_line(a->line, [&] { limits::charge_range(l, h); });
                elems.emplace();
                for (std::int64_t i = l; i <= h; ++i) {
                    elems->push_back(Value(i));
                    if (i == h)
                        break; // h may be the largest integer
                }
            }
        }
        Symbol &s = declare(name, tuples ? SymKind::TupleSet : SymKind::Set, line);
        s.vtype = ety;
        Value d;
        if (tuples) {
            d = decl_node(elems ? DeclKind::SetOfTuples : DeclKind::SetOfTuplesExternal, name,
                          line);
            put(d, "tuple_type", Value(ety));
        } else {
            d = decl_node(elems ? DeclKind::TypedSet : DeclKind::TypedSetExternal, name, line);
            // the data's elements are checked against it, as a parameter's values are
            if (!elems)
                put(d, "value_type", Value(ety));
        }
        if (elems)
            put(d, "value", Value::list(std::move(*elems)));
        // checked against the sets' elements once the data is read
        if (!with.empty())
            put(d, "with", Value::list(std::move(with)));
        m_decls.push_back(std::move(d));
    }

    // {arc} Arcs with o in Nodes, d in Nodes = ...;  -> [{field, position, set}, ...]
    std::vector<Value> parse_with(const std::string &ety) {
        const Symbol *tt = tuple_type(ety);
        std::vector<Value> out;
        for (;;) {
            const Token &f = cur();
            std::string field = expect_ident();
            std::size_t pos = 0;
            while (pos < tt->fields.size() && tt->fields[pos].name != field)
                ++pos;
            if (pos == tt->fields.size())
                throw SemanticError(std::string(kUndeclared) + quoted_text(field) +
                                        ": tuple type " + quoted_text(ety) + " has no such field",
                                    f.line);
            if (!cur().is_ident("in"))
                syntax_error(cur());
            take();
            const Token &st = cur();
            std::string set = expect_ident();
            const Symbol *s = find_sym(set);
            if (!s)
                undeclared(set, st.line);
            if (s->kind != SymKind::Set && s->kind != SymKind::Range &&
                s->kind != SymKind::TupleSet)
                unsupported("'with " + field + " in " + set + "': " + quoted_text(set) +
                                " is not a set or a range",
                            st.line);
            Value w = Value::dict();
            put(w, "field", Value(field));
            put(w, "position", Value(static_cast<std::int64_t>(pos)));
            put(w, "set", Value(set));
            put(w, "lineno", Value(f.line));
            out.push_back(std::move(w));
            if (!accept(","))
                break;
        }
        return out;
    }

    // {i | i in I : c[i] > 0}: a set built by a filter, seen by its '|' before the '}'.
    void refuse_comprehension() const {
        int depth = 0;
        for (std::size_t k = 0;; ++k) {
            const Token &u = peek(k);
            if (u.kind == Tok::End || u.is_punct(";"))
                return;
            if (u.is_punct("(") || u.is_punct("[") || u.is_punct("{"))
                ++depth;
            else if (u.is_punct(")") || u.is_punct("]") || u.is_punct("}")) {
                if (--depth == 0)
                    return;
            } else if (depth == 1 && u.is_punct("|"))
                refuse_construct("{ ... | ... }",
                                 "a set comprehension (a set built by a filter) used in the "
                                 "model",
                                 "Hint: filter where the set is used (forall(i in I : c[i] > 0) "
                                 "...), or give the elements in the data.",
                                 cur().line);
        }
    }

    // { e, e, ... }: constants, duplicates dropped (a set holds each element once).
    std::vector<Value> parse_set_literal(const std::string &ety, bool tuples,
                                         const std::string &name) {
        take(); // {
        std::vector<Value> out;
        std::unordered_set<Value, ValueHash> seen;
        std::size_t nfields = tuples ? m_syms[ety].fields.size() : 0;
        if (!cur().is_punct("}")) {
            for (;;) {
                ExprPtr e = parse_add();
                std::optional<Value> v = const_eval(e);
                if (!v)
                    unsupported("element in the initial value of set " + quoted_text(name) +
                                    ": only literals and parameters with literal values",
                                e->line);
                if (tuples) {
                    if (!v->is_tuple())
                        throw SemanticError(std::string(kTypeMismatchCmp) + "set " +
                                                quoted_text(name) + " of tuples " + ety +
                                                " cannot hold " + quoted_value(*v),
                                            e->line);
                    if (v->as_tuple().items.size() != nfields)
                        throw SemanticError(
                            std::string(kTypeMismatchCmp) + "tuple " + quoted_value(*v) + " has " +
                                repr_int(static_cast<std::int64_t>(v->as_tuple().items.size())) +
                                " fields, tuple type " + ety + " has " +
                                repr_int(static_cast<std::int64_t>(nfields)),
                            e->line);
                } else {
                    bool ok = ety == kString ? v->is_str() : (v->is_int() || v->is_float());
                    if (ety == kInt && v->is_float())
                        ok = false;
                    if (!ok)
                        throw SemanticError(std::string(kTypeMismatchCmp) + "set " +
                                                quoted_text(name) + " of " + ety + " cannot hold " +
                                                quoted_value(*v),
                                            e->line);
                    if (ety == kFloat)
                        v = Value(v->to_double());
                }
                if (seen.insert(*v).second) {
                    if (tuples) {
                        Value rec = Value::dict();
                        put(rec, "elements", Value::list(v->as_tuple().items));
                        out.push_back(std::move(rec));
                    } else {
                        out.push_back(*v);
                    }
                }
                if (!accept(","))
                    break;
            }
        }
        expect("}");
        return out;
    }

    // t arr[S] = ...;
    void parse_tuple_typed_decl() {
        int line = cur().line;
        std::string tt(take().text);
        std::string name = expect_name();
        std::vector<std::string> dim_types;
        int dline = cur().line;
        std::vector<Value> dims = parse_dims(nullptr, &dim_types);
        if (dims.empty())
            refuse_construct(tt + " " + name, "a tuple-typed scalar parameter",
                             "Hint: use one parameter per field, or a set of tuples with one "
                             "element.",
                             line);
        if (dims.size() != 1 || dims[0].get("type") != Value("named_set_dimension"))
            unsupported("tuple array " + quoted_text(name) + ": index it by one declared set",
                        dline);
        expect("=");
        if (!cur().is_punct("..."))
            unsupported("initial value of tuple array " + quoted_text(name) +
                            ": give its rows in the data (= ...;)",
                        cur().line);
        take();
        expect(";");
        Symbol &s = declare(name, SymKind::TupleArray, line);
        s.vtype = tt;
        s.ndims = 1;
        s.dim_types = dim_types;
        Value d = decl_node(DeclKind::TupleArrayExternal, name, line);
        put(d, "tuple_type", Value(tt));
        put(d, "index_set", dims[0].get("name"));
        m_decls.push_back(std::move(d));
    }

    // [I][1..n][S] or [I, J]; with `params`, each index is named: [i in I].
    std::vector<Value> parse_dims(std::vector<Iterator> *params, std::vector<std::string> *types,
                                  std::vector<Iterator> *domains = nullptr) {
        std::vector<Value> dims;
        while (accept("[")) {
            for (;;) {
                const Token &t = cur();
                if (params && t.kind == Tok::Ident && peek(1).is_ident("in")) {
                    std::string var = expect_name();
                    take(); // in
                    Iterator it = parse_domain();
                    it.var = var;
                    dims.push_back(dimension_of(it));
                    if (types)
                        types->push_back(it.vtype);
                    if (domains)
                        domains->push_back(it);
                    m_loops.push_back({var, it.vtype, nullptr, "", {}});
                    params->push_back(std::move(it));
                } else if (t.kind == Tok::Ident && peek(1).is_ident("in")) {
                    // float rt[t in T] = ...; reads as float rt[T]: only a decision
                    // expression or a variable's bounds use the name.
                    expect_name();
                    take(); // in
                    Iterator it = parse_domain();
                    dims.push_back(dimension_of(it));
                    if (types)
                        types->push_back(it.vtype);
                    if (domains)
                        domains->push_back(std::move(it));
                } else if (t.kind == Tok::Ident &&
                           (peek(1).is_punct("]") || peek(1).is_punct(","))) {
                    std::string name(take().text);
                    const Symbol *s = find_sym(name);
                    if (!s)
                        undeclared(name, t.line);
                    Value dim;
                    Iterator dom;
                    dom.set_name = name;
                    dom.vtype = s->vtype;
                    dom.domain = s->kind == SymKind::Range ? Iterator::Domain::NamedRange
                                                           : Iterator::Domain::NamedSet;
                    if (domains)
                        domains->push_back(dom);
                    if (s->kind == SymKind::Range) {
                        dim = node("named_range_dimension");
                        put(dim, "name", Value(name));
                        if (!s->range_start.is_none()) {
                            put(dim, "start", s->range_start);
                            put(dim, "end", s->range_end);
                        }
                        if (types)
                            types->push_back(std::string(kInt));
                    } else if (s->kind == SymKind::Set || s->kind == SymKind::TupleSet) {
                        dim = node("named_set_dimension");
                        put(dim, "name", Value(name));
                        if (types)
                            types->push_back(s->vtype);
                    } else {
                        unsupported("index set " + quoted_text(name) +
                                        ": index by a range, a set or a..b",
                                    t.line);
                    }
                    dims.push_back(std::move(dim));
                } else {
                    ExprPtr a = parse_add();
                    expect("..");
                    ExprPtr b = parse_add();
                    check_bound(a);
                    check_bound(b);
                    Value dim = node("range_index");
                    put(dim, "start", emit_expr(a));
                    put(dim, "end", emit_expr(b));
                    dims.push_back(std::move(dim));
                    if (domains) {
                        Iterator dom;
                        dom.start = a;
                        dom.end = b;
                        dom.vtype = std::string(kInt);
                        domains->push_back(std::move(dom));
                    }
                    if (types)
                        types->push_back(std::string(kInt));
                }
                if (!accept(","))
                    break;
            }
            expect("]");
        }
        return dims;
    }

    Value dimension_of(const Iterator &it) {
        Value dim;
        switch (it.domain) {
        case Iterator::Domain::NamedRange: {
            dim = node("named_range_dimension");
            put(dim, "name", Value(it.set_name));
            const Symbol *s = find_sym(it.set_name);
            if (s && !s->range_start.is_none()) {
                put(dim, "start", s->range_start);
                put(dim, "end", s->range_end);
            }
            break;
        }
        case Iterator::Domain::NamedSet:
            dim = node("named_set_dimension");
            put(dim, "name", Value(it.set_name));
            break;
        case Iterator::Domain::Span:
            dim = node("range_index");
            put(dim, "start", emit_expr(it.start));
            put(dim, "end", emit_expr(it.end));
            break;
        }
        return dim;
    }

    // minimize expr;
    void parse_objective() {
        const Token &t = take();
        std::string sense(t.text);
        int line = t.line;
        if (!m_objective.is_none())
            unsupported("second objective", line);
        refuse_pending_execute();
        ExprPtr e = parse_expr();
        expect(";");
        if (e->vtype == kString || tuple_type(e->vtype))
            throw SemanticError(std::string(kTypeMismatchArith) + "the objective is not numeric",
                                line);
        m_objective = node(sense);
        put(m_objective, "expression", emit_expr(e));
        put(m_objective, "lineno", Value(line));
    }

    // ---- constraints ----

    void parse_constraint_block() {
        refuse_pending_execute();
        ++m_blocks;
        expect("{");
        while (!accept("}")) {
            compact();
            for (auto &c : parse_constraint_stmt(nullptr))
                m_constraints.push_back(std::move(c));
        }
        accept(";");
    }

    // [label:] expr;  [label[i, j]:] expr;  forall(...) ...
    // `loops` names the loop variables of the enclosing foralls (null at the top). A chain
    // a <= e <= b gives two constraints; an empty statement none.
    std::vector<Value> parse_constraint_stmt(const std::vector<std::string> *loops) {
        if (accept(";"))
            return {};
        if (cur().is_ident("if"))
            refuse_construct("if",
                             "a constraint under a condition (if/else in the constraint "
                             "block)",
                             "Hint: filter a forall by the condition (forall(i in I : c[i] > 0) "
                             "...), or state an implication: condition => constraint;",
                             cur().line);
        if (cur().is_ident("forall"))
            return {parse_forall(loops)};
        std::string label;
        std::optional<std::vector<std::string>> tmpl;
        int lline = cur().line;
        // A name declared by `constraint` also labels with '=': ctCap[r] = expr;
        const bool declared_ct =
            cur().kind == Tok::Ident && m_ct_names.count(std::string(cur().text)) != 0;
        auto ends_label = [&](std::size_t k) {
            return peek(k).is_punct(":") || (declared_ct && peek(k).is_punct("="));
        };
        if (cur().kind == Tok::Ident && ends_label(1)) {
            label = std::string(take().text);
            take();
        } else if (cur().kind == Tok::Ident && peek(1).is_punct("[")) {
            // ct[i, j]: is a label only when the bracket holds plain names and ':' follows.
            std::size_t k = 2;
            std::vector<std::string> names;
            bool ok = false;
            while (peek(k).kind == Tok::Ident) {
                names.emplace_back(peek(k).text);
                ++k;
                if (peek(k).is_punct(",")) {
                    ++k;
                    continue;
                }
                if (peek(k).is_punct("]") && ends_label(k + 1))
                    ok = true;
                break;
            }
            if (ok) {
                label = std::string(cur().text);
                for (std::size_t i = 0; i < k + 2; ++i)
                    take();
                tmpl = std::move(names);
            }
        }
        if (cur().is_ident("forall") && !label.empty()) {
            // overdose: forall(p in P) ...  labels each row the forall makes
            if (tmpl && !loops)
                unsupported("indexed label " + quoted_text(label) + " outside a forall", lline);
            std::vector<Value> its = label_iterators(tmpl    ? *tmpl
                                                     : loops ? *loops
                                                             : std::vector<std::string>{},
                                                     loops, lline);
            Value f = parse_forall(loops);
            label_rows(f, label, its);
            return {std::move(f)};
        }
        ExprPtr e = parse_expr();
        expect(";");
        std::vector<Value> out = to_constraints(e);
        // Back ends report the errors of a constraint with the line where its statement
        // starts.
        for (auto &c : out)
            put(c, "lineno", Value(lline));
        if (!label.empty()) {
            if (tmpl && !loops)
                unsupported("indexed label " + quoted_text(label) + " outside a forall", lline);
            Value t;
            if (loops) {
                t = Value::dict();
                put(t, "name", Value(label));
                put(t, "iterators",
                    Value::list(label_iterators(tmpl ? *tmpl : *loops, loops, lline)));
            }
            for (auto &c : out) {
                put(c, "label", Value(label));
                if (!t.is_none())
                    put(c, "label_template", t);
            }
        }
        return out;
    }

    // The loop variables a label names, each once; a name of a tuple pattern is labelled by
    // its tuple variable.
    std::vector<Value> label_iterators(const std::vector<std::string> &names,
                                       const std::vector<std::string> *loops, int line) const {
        std::vector<Value> its;
        for (std::string n : names) {
            const LoopVar *lv = find_loop(n);
            if (lv && lv->alias)
                n = lv->alias_of;
            if (!loops || std::find(loops->begin(), loops->end(), n) == loops->end())
                undeclared(n, line);
            if (std::find(its.begin(), its.end(), Value(n)) == its.end())
                its.emplace_back(n);
        }
        return its;
    }

    // The label of a forall on each row it makes that has none of its own: the label's
    // indices followed by the loop variables of every forall down to the row.
    static void label_rows(Value &c, const std::string &label, std::vector<Value> its) {
        if (c.get("type") != Value("forall_constraint")) {
            if (c.get("label").is_none()) {
                put(c, "label", Value(label));
                Value t = Value::dict();
                put(t, "name", Value(label));
                put(t, "iterators", Value::list(std::move(its)));
                put(c, "label_template", std::move(t));
            }
            return;
        }
        const Value iters = c.get("iterators");
        for (const Value &rec : iters.items()) {
            Value n = rec.get("iterator");
            if (std::find(its.begin(), its.end(), n) == its.end())
                its.push_back(n);
        }
        Value one = c.get("constraint");
        if (!one.is_none())
            label_rows(one, label, its);
        Value many = c.get("constraints");
        if (many.is_list())
            for (Value &k : many.as_list().items)
                label_rows(k, label, its);
    }

    Value parse_forall(const std::vector<std::string> *loops) {
        int line = take().line; // forall
        // foralls nest apart from the expressions inside them, as the back ends walk them
        NestLevel nest(m_forall_depth, line);
        expect("(");
        std::size_t mark = m_loops.size();
        ExprPtr filter;
        std::vector<Iterator> iters = parse_iterators(filter);
        expect(")");
        std::vector<std::string> names = loops ? *loops : std::vector<std::string>{};
        for (const auto &it : iters)
            names.push_back(it.var);
        Value out = node("forall_constraint");
        put(out, "iterators", emit_iterators(iters));
        if (accept("{")) {
            std::vector<Value> body;
            while (!accept("}"))
                for (auto &c : parse_constraint_stmt(&names))
                    body.push_back(std::move(c));
            accept(";");
            put(out, "constraints", Value::list(std::move(body)));
        } else {
            if (cur().is_punct(";"))
                syntax_error(cur());
            std::vector<Value> body = parse_constraint_stmt(&names);
            if (body.size() == 1)
                put(out, "constraint", std::move(body[0]));
            else
                put(out, "constraints", Value::list(std::move(body)));
        }
        if (filter)
            put(out, "index_constraint", emit_expr(filter));
        put(out, "lineno", Value(line));
        m_loops.resize(mark);
        return out;
    }

    static ExprPtr strip_parens(ExprPtr e) {
        while (e->kind == ExprKind::Paren)
            e = e->kids[0];
        return e;
    }

    static Value comparison_constraint(const Expr &e) {
        Value c = node("constraint");
        put(c, "op", Value(e.text));
        put(c, "left", emit_expr(e.kids[0]));
        put(c, "right", emit_expr(e.kids[1]));
        return c;
    }

    static void chain_links(const ExprPtr &e, std::vector<Value> &out) {
        if (e->kind == ExprKind::And && e->chain) {
            chain_links(e->kids[0], out);
            chain_links(e->kids[1], out);
        } else {
            out.push_back(comparison_constraint(*e));
        }
    }

    // A statement of the constraint block as constraint nodes: a comparison as itself, a
    // chain lo <= e <= hi as its two comparisons, an implication between its two sides, any
    // other condition as `condition == true`.
    static std::vector<Value> to_constraints(const ExprPtr &stmt) {
        ExprPtr e = strip_parens(stmt);
        std::vector<Value> out;
        if (e->kind == ExprKind::And && e->chain) {
            chain_links(e, out);
            return out;
        }
        out.push_back(to_constraint(stmt));
        return out;
    }

    static Value to_constraint(const ExprPtr &stmt) {
        ExprPtr e = strip_parens(stmt);
        if (e->kind == ExprKind::Binop && is_comparison_op(e->text))
            return comparison_constraint(*e);
        if (e->kind == ExprKind::Implies) {
            Value c = node("implication_constraint");
            put(c, "antecedent", implication_side(e->kids[0]));
            put(c, "consequent", implication_side(e->kids[1]));
            return c;
        }
        if (e->vtype != kBoolean)
            unsupported("constraint: a constraint must be a comparison or a logical condition",
                        stmt->line);
        Value c = node("constraint");
        put(c, "op", Value("=="));
        put(c, "left", emit_expr(e));
        Value t = node("boolean_literal");
        put(t, "value", Value(true));
        put(c, "right", std::move(t));
        return c;
    }

    static Value implication_side(const ExprPtr &side) {
        ExprPtr e = strip_parens(side);
        if (e->kind == ExprKind::Binop && is_comparison_op(e->text))
            return comparison_constraint(*e);
        return emit_expr(side);
    }

    // ---- iterators ----

    // i in I, j in a..b : filter, k in K  (the caller pops the loop variables)
    std::vector<Iterator> parse_iterators(ExprPtr &filter) {
        std::vector<Iterator> out;
        for (;;) {
            const Token &t = cur();
            if (t.is_punct("<")) {
                out.push_back(parse_tuple_pattern(filter));
            } else {
                parse_plain_iterator(out);
            }
            if (accept(":")) {
                ExprPtr f = parse_expr();
                filter = filter ? binary(ExprKind::And, "", filter, f, f->line) : f;
            }
            if (!accept(","))
                break;
        }
        return out;
    }

    // <i, j> in S, S a set of tuples: one loop variable runs over S and each new pattern name
    // stands for the matching field of it. A name that an enclosing loop (or an earlier name
    // of the pattern) already binds keeps its value and selects the tuples whose field equals
    // it: sum(<i, j> in Arcs) inside forall(i in Nodes) goes through the arcs leaving i.
    Iterator parse_tuple_pattern(ExprPtr &filter) {
        int line = take().line; // <
        std::vector<std::string> names;
        for (;;) {
            names.push_back(expect_name());
            if (!accept(","))
                break;
        }
        expect(">");
        if (!cur().is_ident("in"))
            syntax_error(cur());
        take();
        Iterator it = parse_domain();
        const Symbol *tt = tuple_type(it.vtype);
        if (it.domain != Iterator::Domain::NamedSet || !tt)
            unsupported("tuple pattern over something that is not a set of tuples", line);
        if (tt->fields.size() != names.size())
            throw SemanticError(std::string(kTypeMismatchCmp) + "the pattern has " +
                                    repr_int(static_cast<std::int64_t>(names.size())) +
                                    " names, tuple type " + quoted_text(it.vtype) + " has " +
                                    repr_int(static_cast<std::int64_t>(tt->fields.size())) +
                                    " fields",
                                line);
        std::string var;
        for (const auto &n : names)
            var += (var.empty() ? "" : "_") + n;
        while (find_sym(var) || find_loop(var))
            var += "_";
        it.var = var;
        auto base = make(ExprKind::Name, line);
        base->text = var;
        base->role = Role::LoopVar;
        base->vtype = it.vtype;
        ExprPtr b = fin(base);
        const std::size_t at = m_loops.size();
        m_loops.push_back({var, it.vtype, nullptr, "", {}});
        for (std::size_t k = 0; k < names.size(); ++k) {
            auto f = make(ExprKind::FieldAccess, line);
            f->text = tt->fields[k].name;
            f->tuple_type = it.vtype;
            f->vtype = tt->fields[k].type;
            f->kids = {b};
            ExprPtr field = fin(f);
            std::optional<std::size_t> bound = loop_place(names[k]);
            m_loops[at].selects.push_back(bound);
            if (!bound) {
                m_loops.push_back({names[k], field->vtype, field, var, {}});
                continue;
            }
            ExprPtr same = binary(ExprKind::Binop, "==", field, loop_ref(*bound, line), line);
            filter = filter ? binary(ExprKind::And, "", filter, same, line) : same;
        }
        return it;
    }

    // The place in the loop stack of the innermost loop variable named `name`.
    std::optional<std::size_t> loop_place(const std::string &name) const {
        for (std::size_t k = m_loops.size(); k-- > 0;)
            if (m_loops[k].name == name)
                return k;
        return std::nullopt;
    }

    // The loop variable at `place` as an expression: a pattern name is its tuple's field.
    ExprPtr loop_ref(std::size_t place, int line) {
        const LoopVar &lv = m_loops[place];
        if (lv.alias)
            return lv.alias;
        auto e = make(ExprKind::Name, line);
        e->text = lv.name;
        e->role = Role::LoopVar;
        e->vtype = lv.vtype;
        return fin(e);
    }

    // i in D, or i, j in D
    void parse_plain_iterator(std::vector<Iterator> &out) {
        const Token &t = cur();
        refuse_word(t);
        std::vector<std::string> vars;
        vars.push_back(expect_name());
        while (cur().is_punct(",") && peek(1).kind == Tok::Ident &&
               (peek(2).is_ident("in") || peek(2).is_punct(","))) {
            take();
            vars.push_back(expect_name());
        }
        if (!cur().is_ident("in"))
            syntax_error(cur());
        take();
        Iterator dom = parse_domain();
        for (const auto &v : vars) {
            Iterator it = dom;
            it.var = v;
            m_loops.push_back({v, it.vtype, nullptr, "", {}});
            out.push_back(std::move(it));
        }
    }

    // R | S | a..b
    Iterator parse_domain() {
        Iterator it;
        const Token &t = cur();
        if (t.kind == Tok::Ident && !peek(1).is_punct("..") && !find_loop(std::string(t.text))) {
            std::string name(t.text);
            const Symbol *s = find_sym(name);
            if (!s)
                undeclared(name, t.line);
            if (s->kind == SymKind::Range) {
                take();
                it.domain = Iterator::Domain::NamedRange;
                it.set_name = name;
                it.vtype = std::string(kInt);
                return it;
            }
            if (s->kind == SymKind::Set || s->kind == SymKind::TupleSet) {
                take();
                it.domain = Iterator::Domain::NamedSet;
                it.set_name = name;
                it.vtype = s->vtype;
                return it;
            }
            if (!peek(1).is_punct("[") && s->kind != SymKind::Param)
                unsupported("iteration over " + quoted_text(name) +
                                ": iterate over a range, a set or a..b",
                            t.line);
        }
        ExprPtr a = parse_add();
        if (!cur().is_punct("..")) {
            if (a->kind == ExprKind::Name || a->kind == ExprKind::IndexedName)
                unsupported("iteration over " + quoted_text(a->text) +
                                ": iterate over a range, a set or a..b",
                            a->line);
            syntax_error(cur());
        }
        take();
        ExprPtr b = parse_add();
        check_bound(a);
        check_bound(b);
        it.domain = Iterator::Domain::Span;
        it.start = a;
        it.end = b;
        it.vtype = std::string(kInt);
        return it;
    }

    // ---- expressions ----

    ExprPtr binary(ExprKind k, std::string op, ExprPtr l, ExprPtr r, int line) {
        auto e = make(k, line);
        e->text = std::move(op);
        e->kids = {std::move(l), std::move(r)};
        switch (k) {
        case ExprKind::Binop:
            if (is_comparison_op(e->text)) {
                check_comparable(*e->kids[0], *e->kids[1], e->text, line);
                e->vtype = std::string(kBoolean);
            } else {
                e->vtype = arith_type(*e->kids[0], *e->kids[1], e->text, line);
            }
            break;
        case ExprKind::And:
        case ExprKind::Or:
        case ExprKind::Implies:
            for (const auto &x : e->kids)
                check_logical(*x);
            e->vtype = std::string(kBoolean);
            break;
        case ExprKind::Number:
        case ExprKind::Name:
        case ExprKind::IndexedName:
        case ExprKind::Uminus:
        case ExprKind::Paren:
        case ExprKind::Conditional:
        case ExprKind::FieldAccess:
        case ExprKind::BooleanLiteral:
        case ExprKind::StringLiteral:
        case ExprKind::TupleLiteral:
        case ExprKind::Minl:
        case ExprKind::Maxl:
        case ExprKind::Funcall:
        case ExprKind::Sum:
        case ExprKind::MinAgg:
        case ExprKind::MaxAgg:
        case ExprKind::Not:
            throw PEMRIX_INTERNAL("not a binary kind");
        }
        return fin(e);
    }

    static std::string describe_type(const std::string &t) { return t.empty() ? "value" : t; }

    std::string arith_type(const Expr &l, const Expr &r, const std::string &op, int line) const {
        for (const Expr *x : {&l, &r})
            if (!x->vtype.empty() && !numeric_type(x->vtype))
                throw SemanticError(std::string(kTypeMismatchArith) + "operator " + op +
                                        " cannot be applied to a " + describe_type(x->vtype),
                                    line);
        if (op == "/")
            return std::string(kFloat);
        if (l.vtype.empty() || r.vtype.empty())
            return "";
        if (l.vtype == kFloat || r.vtype == kFloat)
            return std::string(kFloat);
        return std::string(kInt);
    }

    void check_comparable(const Expr &l, const Expr &r, const std::string &op, int line) const {
        if (l.vtype.empty() || r.vtype.empty())
            return;
        bool ln = numeric_type(l.vtype), rn = numeric_type(r.vtype);
        if (ln && rn)
            return;
        if (l.vtype == r.vtype && (op == "==" || op == "!=" || l.vtype == kString))
            return;
        throw SemanticError(
            std::string(kTypeMismatchCmp) + "a " + l.vtype + " " + op + " a " + r.vtype, line);
    }

    void check_logical(const Expr &x) const {
        if (!x.vtype.empty() && x.vtype != kBoolean && !numeric_type(x.vtype))
            throw SemanticError(
                std::string(kTypeMismatchCmp) + "a " + x.vtype + " is not a condition", x.line);
    }

    ExprPtr parse_expr() { return parse_conditional(); }

    // c ? a : b
    ExprPtr parse_conditional() {
        ExprPtr c = parse_implies();
        if (!cur().is_punct("?"))
            return c;
        int line = take().line;
        NestLevel nest(m_depth, line);
        check_logical(*c);
        ExprPtr a = parse_expr();
        expect(":");
        ExprPtr b = parse_expr();
        auto e = make(ExprKind::Conditional, line);
        e->vtype = a->vtype == b->vtype                                 ? a->vtype
                   : (numeric_type(a->vtype) && numeric_type(b->vtype)) ? std::string(kFloat)
                                                                        : "";
        if (a->vtype == kBoolean && b->vtype == kBoolean)
            e->vtype = std::string(kBoolean);
        e->kids = {c, a, b};
        return fin(e);
    }

    // a => b (right-associative, below ||)
    ExprPtr parse_implies() {
        ExprPtr l = parse_or();
        if (!cur().is_punct("=>"))
            return l;
        int line = take().line;
        NestLevel nest(m_depth, line);
        ExprPtr r = parse_implies();
        return binary(ExprKind::Implies, "", l, r, line);
    }

    ExprPtr parse_or() {
        ExprPtr l = parse_and();
        while (cur().is_punct("||")) {
            int line = take().line;
            l = binary(ExprKind::Or, "", l, parse_and(), line);
        }
        return l;
    }

    ExprPtr parse_and() {
        ExprPtr l = parse_cmp();
        while (cur().is_punct("&&")) {
            int line = take().line;
            l = binary(ExprKind::And, "", l, parse_cmp(), line);
        }
        return l;
    }

    // a < b, and chains a <= b <= c read as (a <= b) && (b <= c).
    ExprPtr parse_cmp() {
        ExprPtr l = parse_add();
        // i in S, i not in S: a test of membership
        if (cur().is_ident("in") || (cur().is_ident("not") && peek(1).is_ident("in")))
            refuse_construct("in", "a membership test 'e in S' in an expression",
                             "Hint: iterate over the set itself (forall(i in S) ...), or give "
                             "a 0/1 parameter (int isIn[I] = ...;) and test isIn[i] == 1.",
                             cur().line);
        ExprPtr last; // right operand of the previous comparison of a chain
        for (;;) {
            const Token &t = cur();
            if (t.kind != Tok::Punct || !is_comparison_op(t.text))
                return l;
            std::string op(take().text);
            ExprPtr r = parse_add();
            if (!last) {
                l = binary(ExprKind::Binop, op, l, r, t.line);
            } else {
                ExprPtr link = binary(ExprKind::Binop, op, last, r, t.line);
                auto both = make(ExprKind::And, t.line);
                both->kids = {l, link};
                both->vtype = std::string(kBoolean);
                both->chain = true;
                l = fin(both);
            }
            last = r;
        }
    }

    ExprPtr parse_add() {
        ExprPtr l = parse_mul();
        while (cur().is_punct("+") || cur().is_punct("-")) {
            const Token &t = take();
            l = binary(ExprKind::Binop, std::string(t.text), l, parse_mul(), t.line);
        }
        return l;
    }

    ExprPtr parse_mul() {
        ExprPtr l = parse_unary();
        for (;;) {
            const Token &t = cur();
            if (t.is_punct("*") || t.is_punct("/")) {
                take();
                l = binary(ExprKind::Binop, std::string(t.text), l, parse_unary(), t.line);
            } else if (t.is_punct("%") || t.is_ident("mod") || t.is_ident("div")) {
                unsupported("operator " + quoted_text(t.text), t.line);
            } else {
                return l;
            }
        }
    }

    ExprPtr parse_unary() {
        const Token &t = cur();
        if (t.is_punct("-")) {
            take();
            NestLevel nest(m_depth, t.line);
            ExprPtr v = parse_unary();
            if (v->vtype != "" && !numeric_type(v->vtype))
                throw SemanticError(std::string(kTypeMismatchArith) +
                                        "unary - cannot be applied to a " + v->vtype,
                                    t.line);
            if (v->kind == ExprKind::Number) {
                // -3 is the literal -3: recognisers look for number nodes.
                auto e = make(ExprKind::Number, t.line);
                if (v->value.is_int()) {
                    if (v->value.as_int() == std::numeric_limits<std::int64_t>::min())
                        unsupported("integer literal: it does not fit in 64 bits", t.line);
                    e->value = Value(-v->value.as_int());
                } else {
                    e->value = Value(-v->value.as_float());
                }
                e->vtype = v->vtype;
                return fin(e);
            }
            auto e = make(ExprKind::Uminus, t.line);
            e->vtype = v->vtype == kBoolean ? std::string(kInt) : v->vtype;
            e->kids = {v};
            return fin(e);
        }
        if (t.is_punct("+")) {
            take();
            NestLevel nest(m_depth, t.line);
            ExprPtr v = parse_unary();
            if (v->vtype != "" && !numeric_type(v->vtype))
                throw SemanticError(std::string(kTypeMismatchArith) +
                                        "unary + cannot be applied to a " + v->vtype,
                                    t.line);
            return v;
        }
        if (t.is_punct("!")) {
            take();
            NestLevel nest(m_depth, t.line);
            ExprPtr v = parse_unary();
            check_logical(*v);
            auto e = make(ExprKind::Not, t.line);
            e->vtype = std::string(kBoolean);
            e->kids = {v};
            return fin(e);
        }
        return parse_postfix();
    }

    ExprPtr parse_postfix() {
        ExprPtr e = parse_primary();
        while (cur().is_punct(".")) {
            int line = take().line;
            const Token &f = cur();
            if (f.kind != Tok::Ident)
                syntax_error(f);
            std::string field(take().text);
            const Symbol *tt = tuple_type(e->vtype);
            if (!tt)
                unsupported("field access ." + field + " on a value that is not a tuple", line);
            const Field *fd = nullptr;
            for (const auto &x : tt->fields)
                if (x.name == field)
                    fd = &x;
            if (!fd)
                throw SemanticError(std::string(kUndeclared) + quoted_text(field) +
                                        ": tuple type " + quoted_text(e->vtype) +
                                        " has no such field",
                                    f.line);
            auto fa = make(ExprKind::FieldAccess, line);
            fa->text = field;
            fa->tuple_type = e->vtype;
            fa->vtype = fd->type;
            fa->kids = {e};
            e = fin(fa);
        }
        if (cur().is_punct("["))
            syntax_error(cur());
        return e;
    }

    ExprPtr parse_primary() {
        const Token &t = cur();
        switch (t.kind) {
        case Tok::Int: {
            take();
            auto e = make(ExprKind::Number, t.line);
            e->value = Value(t.ival);
            e->vtype = std::string(kInt);
            return fin(e);
        }
        case Tok::Float: {
            take();
            auto e = make(ExprKind::Number, t.line);
            e->value = Value(t.fval);
            e->vtype = std::string(kFloat);
            return fin(e);
        }
        case Tok::String: {
            take();
            auto e = make(ExprKind::StringLiteral, t.line);
            e->value = Value(string_value(t));
            e->vtype = std::string(kString);
            return fin(e);
        }
        case Tok::Punct:
            if (t.is_punct("(")) {
                take();
                NestLevel nest(m_depth, t.line);
                ExprPtr inner = parse_expr();
                expect(")");
                auto e = make(ExprKind::Paren, t.line);
                e->vtype = inner->vtype;
                e->kids = {inner};
                return fin(e);
            }
            if (t.is_punct("<"))
                return parse_tuple_literal();
            if (t.is_punct("{"))
                refuse_construct("{ ... }",
                                 "a set written inside an expression (a literal or a "
                                 "comprehension)",
                                 "Hint: declare the set by name ({int} S = ...;) and iterate "
                                 "over it, with a filter where needed.",
                                 t.line);
            syntax_error(t);
        case Tok::Ident:
            return parse_word();
        case Tok::End:
            break;
        }
        syntax_error(t);
    }

    // <a, b, ...>: elements are additive expressions, so '>' closes the tuple.
    ExprPtr parse_tuple_literal() {
        int line = take().line;
        NestLevel nest(m_depth, line);
        auto e = make(ExprKind::TupleLiteral, line);
        if (!cur().is_punct(">")) {
            for (;;) {
                e->kids.push_back(parse_add());
                if (!accept(","))
                    break;
            }
        }
        expect(">");
        // <i, j> written with all the names of a pattern, in order, is its tuple variable.
        for (std::size_t p = m_loops.size(); p-- > 0;)
            if (spells_pattern(e->kids, p))
                return loop_ref(p, line);
        return fin(e);
    }

    // Whether `kids` are the names of the pattern whose tuple variable is at `p` in the loop
    // stack, in order, each still meaning what it meant in the pattern.
    bool spells_pattern(const std::vector<ExprPtr> &kids, std::size_t p) const {
        const LoopVar &pv = m_loops[p];
        if (kids.empty() || pv.selects.size() != kids.size() || loop_place(pv.name) != p)
            return false;
        std::size_t bound_here = p + 1; // the names the pattern binds follow its variable
        for (std::size_t k = 0; k < kids.size(); ++k) {
            std::size_t place = pv.selects[k] ? *pv.selects[k] : bound_here++;
            const LoopVar &lv = m_loops[place];
            const Expr &kid = *kids[k];
            bool same = lv.alias ? kids[k] == lv.alias
                                 : kid.kind == ExprKind::Name && kid.role == Role::LoopVar &&
                                       kid.text == lv.name && loop_place(lv.name) == place;
            if (!same)
                return false;
        }
        return true;
    }

    ExprPtr parse_word() {
        const Token &t = cur();
        std::string w(t.text);
        if (w == "true" || w == "false") {
            take();
            auto e = make(ExprKind::BooleanLiteral, t.line);
            e->value = Value(w == "true");
            e->vtype = std::string(kBoolean);
            return fin(e);
        }
        if (w == kInfinity || w == kMaxint) {
            // the constants of OPL: the float without bound, and its largest int
            take();
            auto e = make(ExprKind::Number, t.line);
            e->value = w == kInfinity ? Value(std::numeric_limits<double>::infinity())
                                      : Value(kMaxintValue);
            e->vtype = std::string(w == kInfinity ? kFloat : kInt);
            return fin(e);
        }
        bool call = peek(1).is_punct("(");
        if (call && !find_loop(w)) {
            if (w == "sum")
                return parse_aggregate(ExprKind::Sum);
            if (w == "min" || w == "max") {
                if (iterators_ahead(2))
                    return parse_aggregate(w == "min" ? ExprKind::MinAgg : ExprKind::MaxAgg);
                return parse_call(w == "min" ? ExprKind::Minl : ExprKind::Maxl);
            }
            if (w == "minl")
                return parse_call(ExprKind::Minl);
            if (w == "maxl")
                return parse_call(ExprKind::Maxl);
            if (w == "sqrt")
                return parse_call(ExprKind::Funcall);
            if (w == "forall")
                unsupported("forall inside an expression: state the constraints in a forall "
                            "of the constraint block",
                            t.line);
            if (!find_sym(w)) {
                if (const RefusedWord *f = refused_function(w))
                    throw SemanticError(std::string(kUnsupportedFunction) + quoted_text(w) + ". " +
                                            std::string(f->hint),
                                        t.line);
                refuse_word(t);
                throw SemanticError(std::string(kUnsupportedFunction) + quoted_text(w) +
                                        " (not a function of this language)",
                                    t.line);
            }
        }
        return parse_name_ref();
    }

    // Whether `i in` or `i, j in` starts at token k (min/max as aggregate or as minl/maxl).
    bool iterators_ahead(std::size_t k) const {
        while (peek(k).kind == Tok::Ident) {
            if (peek(k + 1).is_ident("in"))
                return true;
            if (!peek(k + 1).is_punct(","))
                return false;
            k += 2;
        }
        return false;
    }

    // minl(a, b, ...), maxl(...), sqrt(x)
    ExprPtr parse_call(ExprKind k) {
        const Token &t = take();
        NestLevel nest(m_depth, t.line);
        auto e = make(k, t.line);
        e->text = std::string(t.text);
        take(); // (
        for (;;) {
            ExprPtr a = parse_expr();
            if (!a->vtype.empty() && !numeric_type(a->vtype))
                throw SemanticError(std::string(kTypeMismatchArith) + e->text + " of a " + a->vtype,
                                    a->line);
            e->kids.push_back(a);
            if (!accept(","))
                break;
        }
        expect(")");
        if (k == ExprKind::Funcall) {
            if (e->kids.size() != 1)
                throw SemanticError(std::string(kUnsupportedFunction) + "'sqrt' with " +
                                        repr_int(static_cast<std::int64_t>(e->kids.size())) +
                                        " arguments",
                                    t.line);
            e->vtype = std::string(kFloat);
        } else {
            e->text.clear();
            bool all_int = true;
            for (const auto &a : e->kids)
                all_int = all_int && (a->vtype == kInt || a->vtype == kBoolean);
            e->vtype = all_int ? std::string(kInt) : std::string(kFloat);
        }
        return fin(e);
    }

    // sum(i in I, j in J : cond) body  -- the body is a multiplicative expression, so
    // sum(i in I) a[i] * x[i] + b adds b once.
    ExprPtr parse_aggregate(ExprKind k) {
        int line = take().line;
        NestLevel nest(m_depth, line);
        take(); // (
        std::size_t mark = m_loops.size();
        auto e = make(k, line);
        ExprPtr filter;
        e->iters = parse_iterators(filter);
        expect(")");
        ExprPtr body = parse_mul();
        m_loops.resize(mark);
        if (!body->vtype.empty() && !numeric_type(body->vtype))
            throw SemanticError(std::string(kTypeMismatchArith) + "sum of a " + body->vtype,
                                body->line);
        e->kids = {body};
        e->filter = filter;
        e->vtype = body->vtype == kBoolean ? std::string(kInt) : body->vtype;
        return fin(e);
    }

    // A name, with its indices: x, x[i], x[i][j], x[i, j]; decision expressions expand.
    ExprPtr parse_name_ref() {
        const Token &t = take();
        std::string name(t.text);
        int line = t.line;
        if (std::optional<std::size_t> place = loop_place(name)) {
            if (cur().is_punct("["))
                unsupported("indexing of the loop variable " + quoted_text(name), cur().line);
            return loop_ref(*place, line);
        }
        const Symbol *s = find_sym(name);
        if (!s)
            undeclared(name, line);
        std::vector<ExprPtr> idx;
        while (cur().is_punct("[")) {
            NestLevel nest(m_depth, take().line);
            for (;;) {
                idx.push_back(parse_expr());
                if (!accept(","))
                    break;
            }
            expect("]");
        }
        switch (s->kind) {
        case SymKind::Range:
        case SymKind::Set:
        case SymKind::TupleSet:
        case SymKind::TupleType:
            refuse_word(cur()); // A union B: the operation is named, not the set
            unsupported("use of " + quoted_text(name) + " as a value", line);
        case SymKind::Param:
        case SymKind::Dvar:
        case SymKind::Dexpr:
        case SymKind::TupleArray:
            break;
        }
        if (idx.size() != s->ndims) {
            if (s->ndims == 0)
                unsupported("indexing of " + quoted_text(name) + ", which has no indices", line);
            unsupported("reference " + quoted_text(name) + " with " +
                            repr_int(static_cast<std::int64_t>(idx.size())) +
                            " indices: it is declared with " +
                            repr_int(static_cast<std::int64_t>(s->ndims)),
                        line);
        }
        for (std::size_t i = 0; i < idx.size() && i < s->dim_types.size(); ++i)
            check_index_type(name, i, s->dim_types[i], *idx[i]);
        if (s->kind == SymKind::Dexpr) {
            check_dexpr_names_visible(name, *s, line);
            return expand_dexpr(*s, idx, line);
        }
        auto e = make(idx.empty() ? ExprKind::Name : ExprKind::IndexedName, line);
        e->text = name;
        e->kids = std::move(idx);
        if (s->kind == SymKind::Dvar) {
            e->role = Role::Dvar;
            e->bool_var = s->vtype == kBoolean;
            e->vtype = s->vtype == kBoolean           ? std::string(kBoolean)
                       : s->vtype.rfind(kInt, 0) == 0 ? std::string(kInt)
                                                      : std::string(kFloat);
        } else {
            e->role = Role::Param;
            e->vtype = s->vtype;
        }
        return fin(e);
    }

    // An index of the wrong type would make the back ends look up a key that can never
    // exist (and read a missing parameter as 0), so it is refused here.
    void check_index_type(const std::string &name, std::size_t pos, const std::string &want,
                          const Expr &got) const {
        if (want.empty() || got.vtype.empty())
            return;
        bool ok = want == got.vtype;
        if (want == kInt)
            ok = got.vtype == kInt || got.vtype == kBoolean;
        if (want == kFloat)
            ok = numeric_type(got.vtype);
        if (!ok)
            throw SemanticError(std::string(kTypeMismatchCmp) + "index " +
                                    repr_int(static_cast<std::int64_t>(pos + 1)) + " of " +
                                    quoted_text(name) + " must be of type " + want + ", not " +
                                    got.vtype,
                                got.line);
    }

    // ---- decision expressions ----

    ExprPtr expand_dexpr(const Symbol &s, const std::vector<ExprPtr> &args, int line) {
        m_expanded = add_sat(m_expanded, s.body->size);
        if (m_expanded > kMaxExpandedNodes)
            unsupported("model size: the uses of decision expressions expand to more than " +
                            repr_int(static_cast<std::int64_t>(kMaxExpandedNodes)) + " nodes",
                        line);
        ExprPtr body = s.body;
        if (!args.empty()) {
            std::unordered_map<std::string, ExprPtr> env;
            std::unordered_set<std::string> free;
            for (std::size_t i = 0; i < args.size(); ++i) {
                env[s.params[i].var] = args[i];
                collect_loop_names(args[i], free);
            }
            int depth = 0;
            body = substitute(body, env, free, depth);
        }
        auto e = make(ExprKind::Paren, line);
        e->vtype = s.vtype;
        e->kids = {body};
        return fin(e);
    }

    // The body's names were resolved where it was declared, but the back ends look a plain
    // name up among the loop variables first: a loop variable around the use that is named
    // like a parameter, variable or data name of the body would take its place (c[i] with
    // the parameter i read as c[1], c[2] inside sum(i in 1..2) d[i]). Refused instead.
    void check_dexpr_names_visible(const std::string &name, const Symbol &s, int line) const {
        if (m_loops.empty())
            return;
        std::unordered_set<std::string> used;
        collect_declared_names(s.body, used);
        for (const auto &lv : m_loops) {
            // A name of a tuple pattern is a field of its tuple variable, never bound itself.
            if (lv.alias || !used.count(lv.name))
                continue;
            throw SemanticError(std::string(kLoopVarHidesName) + quoted_text(lv.name) +
                                    " hides the name " + quoted_text(lv.name) +
                                    " that the decision expression " + quoted_text(name) + " uses",
                                line);
        }
    }

    // Names of the tree that are no loop variables: parameters, variables, data.
    static void collect_declared_names(const ExprPtr &e, std::unordered_set<std::string> &out) {
        if ((e->kind == ExprKind::Name || e->kind == ExprKind::IndexedName) &&
            e->role != Role::LoopVar)
            out.insert(e->text);
        for (const auto &k : e->kids)
            collect_declared_names(k, out);
        if (e->filter)
            collect_declared_names(e->filter, out);
        for (const auto &it : e->iters) {
            if (it.start)
                collect_declared_names(it.start, out);
            if (it.end)
                collect_declared_names(it.end, out);
        }
    }

    // Every name an argument mentions: an inner loop variable of the body with one of these
    // names would capture it.
    static void collect_loop_names(const ExprPtr &e, std::unordered_set<std::string> &out) {
        if (e->kind == ExprKind::Name || e->kind == ExprKind::IndexedName)
            out.insert(e->text);
        for (const auto &k : e->kids)
            collect_loop_names(k, out);
        if (e->filter)
            collect_loop_names(e->filter, out);
        for (const auto &it : e->iters) {
            out.insert(it.var);
            if (it.start)
                collect_loop_names(it.start, out);
            if (it.end)
                collect_loop_names(it.end, out);
        }
    }

    // The body with each index name replaced by its argument. An inner loop variable that
    // an argument also names is renamed first, so the argument keeps its meaning.
    ExprPtr substitute(const ExprPtr &e, std::unordered_map<std::string, ExprPtr> env,
                       const std::unordered_set<std::string> &free, int &depth) {
        DepthGuard guard(depth);
        if (env.empty())
            return e;
        if (e->kind == ExprKind::Name && e->role == Role::LoopVar) {
            auto it = env.find(e->text);
            return it == env.end() ? e : it->second;
        }
        auto out = std::make_shared<Expr>(*e);
        bool changed = false;
        if (!e->iters.empty()) {
            for (auto &it : out->iters) {
                if (it.start) {
                    it.start = substitute(it.start, env, free, depth);
                    it.end = substitute(it.end, env, free, depth);
                }
                if (free.count(it.var)) {
                    std::string fresh;
                    for (int n = 1;; ++n) {
                        fresh = it.var + "__" + repr_int(n);
                        if (!free.count(fresh) && !find_sym(fresh) && !env.count(fresh))
                            break;
                    }
                    auto ref = make(ExprKind::Name, e->line);
                    ref->text = fresh;
                    ref->role = Role::LoopVar;
                    ref->vtype = it.vtype;
                    env[it.var] = fin(ref);
                    it.var = fresh;
                } else {
                    env.erase(it.var);
                }
            }
            changed = true;
        }
        for (auto &k : out->kids) {
            ExprPtr n = substitute(k, env, free, depth);
            if (n != k)
                changed = true;
            k = n;
        }
        if (out->filter) {
            ExprPtr n = substitute(out->filter, env, free, depth);
            if (n != out->filter)
                changed = true;
            out->filter = n;
        }
        if (!changed)
            return e;
        return fin(out);
    }

    // ---- constant values ----

    // A float result of finite operands that overflowed to infinity is refused, as the
    // literal 1e999 is: the model says infinity when it means it.
    static Value finite_result(double r, const Value &a, const Value &b, const ExprPtr &e) {
        if (std::isinf(r) && std::isfinite(a.to_double()) && std::isfinite(b.to_double()))
            throw SemanticError(std::string(kFloatTooLarge1) + construct_text(emit_expr(e)) +
                                    std::string(kFloatTooLarge2),
                                e->line);
        return Value(r);
    }

    std::optional<Value> const_eval(const ExprPtr &e) const {
        switch (e->kind) {
        case ExprKind::Number:
        case ExprKind::StringLiteral:
        case ExprKind::BooleanLiteral:
            return e->value;
        case ExprKind::Name: {
            if (e->role != Role::Param)
                return std::nullopt;
            const Symbol *s = find_sym(e->text);
            if (!s || !s->constant)
                return std::nullopt;
            return s->constant;
        }
        case ExprKind::Paren:
            return const_eval(e->kids[0]);
        case ExprKind::Uminus: {
            auto v = const_eval(e->kids[0]);
            if (!v)
                return std::nullopt;
            if (v->is_int() && v->as_int() != std::numeric_limits<std::int64_t>::min())
                return Value(-v->as_int());
            if (v->is_float())
                return Value(-v->as_float());
            return std::nullopt;
        }
        case ExprKind::Binop: {
            if (is_comparison_op(e->text))
                return std::nullopt;
            auto a = const_eval(e->kids[0]);
            auto b = const_eval(e->kids[1]);
            if (!a || !b || !(a->is_int() || a->is_float()) || !(b->is_int() || b->is_float()))
                return std::nullopt;
            const std::string &op = e->text;
            if (op == "/") {
                if (b->to_double() == 0.0)
                    throw SemanticError(std::string(kDivisionByZero), e->line);
                return finite_result(a->to_double() / b->to_double(), *a, *b, e);
            }
            if (a->is_int() && b->is_int()) {
                // integers fold exactly, and never silently into a float
                std::int64_t r = 0;
                bool ovf = op == "+"   ? __builtin_add_overflow(a->as_int(), b->as_int(), &r)
                           : op == "-" ? __builtin_sub_overflow(a->as_int(), b->as_int(), &r)
                                       : __builtin_mul_overflow(a->as_int(), b->as_int(), &r);
                if (ovf) {
                    SemanticError err = notes::integer_overflow(a->as_int(), op, b->as_int());
                    err.lineno = e->line;
                    throw err;
                }
                return Value(r);
            }
            double x = a->to_double(), y = b->to_double();
            return finite_result(op == "+" ? x + y : op == "-" ? x - y : x * y, *a, *b, e);
        }
        case ExprKind::TupleLiteral: {
            std::vector<Value> items;
            for (const auto &k : e->kids) {
                auto v = const_eval(k);
                if (!v)
                    return std::nullopt;
                items.push_back(*v);
            }
            return Value::tuple(std::move(items));
        }
        case ExprKind::IndexedName:
        case ExprKind::Conditional:
        case ExprKind::FieldAccess:
        case ExprKind::Minl:
        case ExprKind::Maxl:
        case ExprKind::Funcall:
        case ExprKind::Sum:
        case ExprKind::MinAgg:
        case ExprKind::MaxAgg:
        case ExprKind::Not:
        case ExprKind::And:
        case ExprKind::Or:
        case ExprKind::Implies:
            break;
        }
        return std::nullopt;
    }

    mutable Lexer m_lex;
    mutable std::deque<Token> m_buf;
    std::size_t m_pos = 0;
    std::unordered_map<std::string, Symbol> m_syms;
    std::vector<LoopVar> m_loops;
    std::vector<Value> m_decls;
    std::vector<Value> m_constraints;
    Value m_objective;
    int m_depth = 0;
    int m_forall_depth = 0;
    std::uint64_t m_expanded = 0;
    std::unordered_map<std::string, std::size_t> m_ct_names; // `constraint` names: dimensions
    const Logger &m_log;
    std::vector<std::string> m_warnings;            // logged once the whole model is read
    int m_blocks = 0;                               // constraint blocks read so far
    std::optional<int> m_pending_execute;           // line of the first execute after a block
    std::unordered_map<std::string, int> m_skipped; // declarations read after the solve
    std::vector<Value> m_assertions;                // those the data decide
};

} // namespace

Value parse_model(std::string_view text, const Logger &log) {
    limits::check_input_size(text, "model");
    limits::StepScope budget;
    ModelParser p(text, log);
    return p.run();
}

} // namespace pemrix::opl
