// The model parser's class, shared by the files that define its members:
//   model_parser.cpp        tokens, names, the top level, and what runs or reads after the solve
//   model_declarations.cpp  declarations: tuple types, variables, parameters, sets, ranges
//   model_constraints.cpp   the constraint block, foralls and iterators
//   model_expressions.cpp   expressions, with their types checked as they are read
//   model_dexprs.cpp        decision expressions expanded at their uses, and constant values
// Private to the parser: parse_model (opl_parser.hpp) is its only door. The token and name
// helpers that every parse function calls many times a statement are defined here, inline.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "_shared/guard.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/evaluate.hpp"
#include "model/functions.hpp"
#include "opl_parser.hpp"

namespace pemrix::opl::model_parse {

using notes::construct_text;

// The declaration group of the model tree's node list.
enum class DeclKind : std::uint8_t {
#define NODE_DECL(kind, wire, groups) kind,
#include "model/node_kinds.def"
};

inline constexpr std::string_view kInt = "int";
inline constexpr std::string_view kFloat = "float";
inline constexpr std::string_view kString = "string";
inline constexpr std::string_view kBoolean = "boolean";

// Words of OPL whose constructs the model tree does not express. Met where a model would
// otherwise get a bare syntax error or "Undeclared symbol", they are refused by name:
// "Unsupported OPL construct 'w': what. hint" (functions: "Unsupported function 'w'").
struct RefusedWord {
    std::string_view word;
    std::string_view what;
    std::string_view hint;
};

// The refused word or function `w`, or null (the tables are in model_parser.cpp).
const RefusedWord *refused_word(std::string_view w);
const RefusedWord *refused_function(std::string_view w);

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

/// sum, forall, min and max: the words whose iterators go between parentheses.
inline bool is_iterating_word(std::string_view w) {
    return w == "sum" || w == "forall" || w == "min" || w == "max";
}

inline Value node(std::string_view type) {
    Value v = Value::dict();
    v.as_dict().set(Value("type"), Value(type));
    return v;
}
inline void put(Value &d, std::string_view key, Value v) {
    d.as_dict().set(Value(key), std::move(v));
}

inline std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Finishes a node: its size with every shared subtree counted, and its height.
inline ExprPtr fin(std::shared_ptr<Expr> e) {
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

inline std::shared_ptr<Expr> make(ExprKind k, int line) {
    auto e = std::make_shared<Expr>();
    e->kind = k;
    e->line = line;
    return e;
}

// "1 index", "2 indices"
inline std::string count_text(std::size_t n, std::string_view one, std::string_view many) {
    return repr_int(static_cast<std::int64_t>(n)) + " " + std::string(n == 1 ? one : many);
}

// <a, b>: the names of a tuple pattern as the model writes them.
inline std::string pattern_text(const std::vector<std::string> &names) {
    std::string out = "<";
    for (const std::string &n : names)
        out += (out.size() > 1 ? ", " : "") + n;
    return out + ">";
}

inline bool numeric_type(const std::string &t) { return t == kInt || t == kFloat || t == kBoolean; }

class ModelParser {
  public:
    ModelParser(std::string_view text, const Logger &log)
        : m_lex(text, LexMode::Model), m_log(log) {}

    Value run();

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

    [[noreturn]] void expected(std::string_view p) const;
    // `=` met where a constraint goes on: almost always meant as `==`.
    void refuse_equals(const Token &t) const;
    // `**` and `->`, operators of other languages, met where an operand belongs.
    void refuse_operator_slip(const Token &t) const;
    [[noreturn]] void syntax_error(const Token &t) const;

    std::string expect_ident() {
        if (cur().kind != Tok::Ident)
            syntax_error(cur());
        return std::string(take().text);
    }

    std::string expect_name();
    [[noreturn]] static void unsupported(const std::string &what, int line);
    static void refuse_word(const Token &t);
    [[noreturn]] static void refuse_construct(const std::string &what, const std::string &why,
                                              std::string_view hint, int line);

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

    [[noreturn]] void undeclared(const std::string &name, int line) const;
    /// The line of a declaration of `name` further on in the text, or 0.
    int declared_later(const std::string &name) const;
    /// Whether the statement that starts here compares two sides before its ';'.
    bool compares_before_its_end() const;
    // A field that the tuple type `tt` (named `type`) does not have, at `line`.
    [[noreturn]] static void no_such_field(const std::string &field, const std::string &type,
                                           const Symbol &tt, int line);
    Symbol &declare(const std::string &name, SymKind kind, int line);
    [[noreturn]] static void redeclaration(const std::string &name, int first, int line);

    const Symbol *tuple_type(const std::string &name) const {
        const Symbol *s = find_sym(name);
        return s && s->kind == SymKind::TupleType ? s : nullptr;
    }

    Value decl_node(DeclKind k, const std::string &name, int line);

    // ---- top level ----

    void parse_item();
    void parse_assert();

    // ---- what runs or reads after the solve ----

    void parse_execute();
    void refuse_pending_execute() const;
    bool reports_after_solve() const;
    void skip_report_decl();

    // ---- declarations ----

    void parse_constraint_decl();
    void parse_tuple_type();
    std::string parse_field_type();
    void parse_dvar();
    bool named_range_bounds(ExprPtr &lo, ExprPtr &hi);
    void add_bound_constraints(const std::string &name, const Symbol &s,
                               std::vector<Iterator> domains, const ExprPtr &lo, const ExprPtr &hi,
                               int line);
    void parse_dexpr();
    void parse_range();
    void inline_range(const std::string &name, const ExprPtr &a, const ExprPtr &b, int line);
    void check_var_bound(const ExprPtr &e);
    void check_bound(const ExprPtr &e);
    static bool mentions_dvar(const ExprPtr &e);
    static bool linear_in_dvars(const Expr &e);
    void parse_param();
    void computed_param(const std::string &name, const std::string &ty, const std::string &declared,
                        const ExprPtr &e, int line);
    Value parse_inline_array(const std::string &ty, const std::string &name, std::size_t ndims,
                             std::size_t level);
    static bool writes_division(const Expr &root);
    static Value coerce(const Value &v, const std::string &ty, const std::string &name, int line,
                        bool divides);
    void parse_set_decl();
    std::vector<Value> parse_with(const std::string &ety);
    [[noreturn]] void refuse_shared_with_set(const std::string &first, int line);
    void refuse_comprehension() const;
    std::vector<Value> parse_set_literal(const std::string &ety, bool tuples,
                                         const std::string &name);
    void parse_tuple_typed_decl();
    std::vector<Value> parse_dims(std::vector<Iterator> *params, std::vector<std::string> *types,
                                  std::vector<Iterator> *domains = nullptr);
    Value dimension_of(const Iterator &it);
    void parse_objective();

    // ---- constraints ----

    // The block after `subject to` or `constraints` (`opener`, as the error names it).
    void parse_constraint_block(std::string_view opener);
    [[noreturn]] static void label_outside_forall(const std::string &label, int line);
    std::vector<Value> parse_constraint_stmt(const std::vector<std::string> *loops);
    std::vector<Value> label_iterators(const std::vector<std::string> &names,
                                       const std::vector<std::string> *loops, int line) const;
    static void label_rows(Value &c, const std::string &label, std::vector<Value> its);
    Value parse_forall(const std::vector<std::string> *loops);
    static ExprPtr strip_parens(ExprPtr e);
    static Value comparison_constraint(const Expr &e);
    static void chain_links(const ExprPtr &e, std::vector<Value> &out);
    static std::vector<Value> to_constraints(const ExprPtr &stmt);
    static Value to_constraint(const ExprPtr &stmt);
    static Value implication_side(const ExprPtr &side);

    // ---- iterators ----

    std::vector<Iterator> parse_iterators(ExprPtr &filter);
    Iterator parse_tuple_pattern(ExprPtr &filter);
    void refuse_pattern_value(int line) const;

    // The place in the loop stack of the innermost loop variable named `name`.
    std::optional<std::size_t> loop_place(const std::string &name) const {
        for (std::size_t k = m_loops.size(); k-- > 0;)
            if (m_loops[k].name == name)
                return k;
        return std::nullopt;
    }

    ExprPtr loop_ref(std::size_t place, int line);
    void parse_plain_iterator(std::vector<Iterator> &out);
    Iterator parse_domain();

    // ---- expressions ----

    ExprPtr binary(ExprKind k, std::string op, ExprPtr l, ExprPtr r, int line);
    static std::string describe_type(const std::string &t);
    static std::string operand_type(const Expr &e);
    std::string arith_type(const Expr &l, const Expr &r, const std::string &op, int line) const;
    void check_comparable(const Expr &l, const Expr &r, const std::string &op, int line) const;
    void check_logical(const Expr &x) const;
    // check_logical for an operand of && || => and !, which also refuses a continuous value
    // over decision variables there.
    void check_condition(const ExprPtr &x) const;
    // check_condition, then a whole value over decision variables written as arithmetic
    // (a + b, 2 * k, sum(i in I) b[i]) as the comparison `e != 0` that both back ends state.
    ExprPtr as_condition(ExprPtr x);

    ExprPtr parse_expr() { return parse_conditional(); }

    ExprPtr parse_conditional();
    ExprPtr parse_implies();
    ExprPtr parse_or();
    ExprPtr parse_and();
    ExprPtr parse_cmp();
    ExprPtr parse_add();
    ExprPtr parse_mul();
    ExprPtr parse_unary();
    ExprPtr parse_postfix();
    ExprPtr parse_primary();
    ExprPtr parse_tuple_literal();
    bool spells_pattern(const std::vector<ExprPtr> &kids, std::size_t p) const;
    ExprPtr parse_word();
    bool iterators_ahead(std::size_t k) const;
    ExprPtr parse_call(const model::FunctionRow &f);
    ExprPtr parse_aggregate(ExprKind k);
    ExprPtr parse_name_ref();
    [[noreturn]] static void wrong_index_count(const std::string &name, const Symbol &s,
                                               std::size_t given, int line);
    void check_index_type(const std::string &name, std::size_t pos, const std::string &want,
                          const Expr &got) const;

    // ---- decision expressions ----

    ExprPtr expand_dexpr(const std::string &name, const Symbol &s, const std::vector<ExprPtr> &args,
                         int line);
    void check_dexpr_names_visible(const std::string &name, const Symbol &s, int line) const;
    static void collect_declared_names(const ExprPtr &e, std::unordered_set<std::string> &out);
    static void collect_loop_names(const ExprPtr &e, std::unordered_set<std::string> &out);
    ExprPtr substitute(const ExprPtr &e, std::unordered_map<std::string, ExprPtr> env,
                       const std::unordered_set<std::string> &free, int &depth);

    // ---- constant values (model_dexprs.cpp) ----

    // What a constant is made of: a number, another value (a text, a truth value, a record),
    // or no constant at all.
    enum class Constant { None, Number, Other };
    // Whether `e` is a constant the model alone decides, of the forms the tree keeps as a
    // value: literals, parameters with a constant value, brackets, negation and + - * / of
    // numbers, records of constants. The parameters it reads go into `names` with their
    // values.
    Constant constant_form(const ExprPtr &e, Value &names) const;
    // Every parameter with a constant value that `e` reads, into `names`.
    void constant_names(const ExprPtr &e, Value &names) const;
    // The middle end's value of such a constant, its parameters read from `names`.
    model::Evaluated evaluate_constant(const ExprPtr &e, const Value &names,
                                       model::EvalRules rules = {}) const;
    // The innermost operation of `e` at which its evaluation meets `fault` (its own line).
    const Expr &fault_site(const ExprPtr &e, const Value &names, model::EvalFault fault,
                           model::EvalRules rules = {}) const;
    // The innermost + - * / of `e` whose operands are finite and whose value is infinite.
    ExprPtr overflow_site(const ExprPtr &e, const Value &names) const;
    std::optional<Value> const_eval(const ExprPtr &e) const;

    // ---- state ----

    mutable Lexer m_lex;
    mutable std::deque<Token> m_buf;
    std::size_t m_pos = 0;
    std::unordered_map<std::string, Symbol> m_syms;
    std::vector<LoopVar> m_loops;
    std::vector<Value> m_decls;
    std::vector<Value> m_constraints;
    Value m_objective;
    int m_depth = 0;
    // No declarations: a constant's parameters are read from the values the parser holds.
    const model::Declarations m_no_declarations{Value::dict()};
    int m_forall_depth = 0;
    std::uint64_t m_expanded = 0;
    std::unordered_map<std::string, std::size_t> m_ct_names; // `constraint` names: dimensions
    const Logger &m_log;
    std::vector<std::string> m_warnings;            // logged once the whole model is read
    int m_blocks = 0;                               // constraint blocks read so far
    bool m_in_constraints = false;                  // inside a constraint block
    int m_declaration_line = 0;                     // of the declaration being read, else 0
    std::optional<int> m_pending_execute;           // line of the first execute after a block
    std::unordered_map<std::string, int> m_skipped; // declarations read after the solve
    std::vector<Value> m_assertions;                // those the data decide
};

} // namespace pemrix::opl::model_parse
