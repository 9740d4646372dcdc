// Implication constraints of the script back end, and the logical expressions of the other
// constraints: "antecedent => consequent" written as indicator constraints on a binary
// decision variable, or through a flag binary tied to the antecedent, or, for sides that are
// boolean expressions, as one 0/1 expression per side linked by one row; a logical
// expression required to hold or to fail as rows over its operands' truths.
//
// A 0/1 variable (integral, its bounds within [0, 1]) compared with a number is a literal:
// the variable, its complement 1 - v, or a constant; it needs no binary of its own, and
// literals joined by && || ! => are one row (a clause). Every binary made here equals the
// truth of what it stands for both ways (strictness by EPS per unit of the row's largest
// coefficient, equality within EQ_TOL), so an implication constrains exactly the solutions
// where its antecedent holds. A side compared with false stands for its negation.
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "fault_notes/fault_notes.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

constexpr std::string_view kFlagPrefix = "implication_flag_";
constexpr std::string_view kSideSuffix = "_side";
// The second binary of a reified equality or disequality (see the reified comparison rows).

// Messages.
constexpr std::string_view kNotASide = "Implication side '";
constexpr std::string_view kNotASideEnd = "' is neither a comparison nor a logical expression";
constexpr std::string_view kUnsupportedAntecedent =
    "Unsupported antecedent operator in implication: ";
constexpr std::string_view kUnsupportedConsequent =
    "Unsupported consequent operator in implication: ";
constexpr std::string_view kUnsupportedBoolExpr =
    "Unsupported boolean expression for an auxiliary binary: '";
constexpr std::string_view kSideHint =
    "write each side of an implication, and each operand of &&, || and !, as a comparison, a "
    "boolean variable, or &&, ||, ! of those.";

Value not_node(const Value &inner) {
    Value n = Value::dict();
    n.as_dict().set(Value("type"), Value("not"));
    n.as_dict().set(Value("value"), inner);
    return n;
}

std::string text_of(const Value &v) { return expression_text(v); }

using Tie = GurobiCodeGenerator::Tie;

} // namespace

bool compares_truths(const Value &node) {
    return relation_of(node) && (truth_valued(unwrap_parens(node.get("left"))) ||
                                 truth_valued(unwrap_parens(node.get("right"))));
}

namespace {

// One implication constraint: its name base, its loop variables and the binaries it makes.
class Implication {
  public:
    Implication(GurobiCodeGenerator &g, std::string prefix, Value iters)
        : m_g(g), m_prefix(std::move(prefix)), m_iters(std::move(iters)) {}

    void encode(const Value &node) {
        Value ant = side(node.at("antecedent"));
        Value cons = side(node.at("consequent"));
        if (!m_g.mentions_variable(ant, m_iters)) {
            // An antecedent of data alone: the script decides it and states the consequent
            // only where it holds (nothing of the consequent is computed where it fails).
            m_g._add_code_line("if " + condition_text(ant) + ":");
            LineWriter::Indent block(m_g.out);
            const std::size_t lines_before = m_g.out.lines().size();
            require(cons);
            // A consequent that always holds writes nothing; the block still needs a line.
            if (m_g.out.lines().size() == lines_before)
                m_g._add_code_line("pass");
            return;
        }
        if (is_connective(ant) || is_connective(cons)) {
            // Literals joined by && || !: a => c is the clause !a || c, one row.
            std::vector<Truth> xs;
            if (disjuncts(ant, false, xs) && disjuncts(cons, true, xs)) {
                clause(xs);
                return;
            }
        }
        // A consequent that always holds, or an antecedent that never does, states nothing.
        for (const auto &[part, positive] : {std::pair{&cons, true}, std::pair{&ant, false}}) {
            std::vector<Truth> xs, lits;
            if (disjuncts(*part, positive, xs) && kept(xs, true, lits) == true)
                return;
        }
        if (std::optional<Truth> a = literal_of(ant)) {
            // A literal antecedent: a binary variable (or its complement) carries the
            // consequent itself.
            if (a->known) {
                if (*a->known)
                    require_value(cons, true);
                return;
            }
            if (!needs_binary(cons) && relation_of(cons)) {
                Operands c = extract(cons);
                const int on = a->negated ? 0 : 1;
                if (a->binary_var && model::one_row(c.rel) && indicator_states(c)) {
                    std::optional<LineWriter::Indent> finite;
                    if (m_g.settle_infinite_side(c.left, c.right,
                                                 c.left_expr + " - " + c.right_expr, *c.rel,
                                                 a->str(), Tie::AtMost))
                        finite.emplace(m_g.out);
                    m_g._add_code_line(std::string(m_g.indicator_call()) + a->text + ", " +
                                       repr_int(on) + ", " + indicator_consequent(c) + ", name=" +
                                       m_g._format_name_expr(m_prefix, "_indicator") + ")");
                    return;
                }
                // A literal consequent is one row between the two literals (below).
                if (!literal_of(cons)) {
                    consequent_rows(a->str(), a->binary_var ? a->text : "", on, c);
                    return;
                }
            }
        }
        if (needs_binary(ant) || needs_binary(cons) || literal_of(ant)) {
            Truth a = to_binary(ant);
            if (a.known) {
                if (*a.known)
                    require_value(cons, true);
                return;
            }
            if (stated_under(cons) && !a.ground() && !literal_of(cons)) {
                // The consequent's rows under the antecedent's truth: no binary of its own.
                consequent_rows(a.str(), a.binary_var ? a.text : "", a.negated ? 0 : 1,
                                extract(cons));
                return;
            }
            if (is_node(side(cons), NodeKind::And) && !a.ground()) {
                // Each conjunct under the antecedent's truth, as the other back end states
                // them: a conjunction that must hold needs no binary tied back to it.
                under(a, cons);
                return;
            }
            Truth c = to_binary(cons);
            if (c.known) {
                if (!*c.known)
                    held(a, false);
                return;
            }
            std::string left = a.ground() && c.ground() ? "gp.LinExpr(" + a.str() + ")" : a.str();
            m_g._add_code_line("model.addConstr(" + left + " <= " + c.str() +
                               ", name=" + m_g._format_name_expr(m_prefix, "_impl_bin") + ")");
            return;
        }
        linear(as_comparison(ant), as_comparison(cons));
    }

    // The 0/1 expression of a logical expression (or the data's 0/1 value).
    std::string binary_of(const Value &node) { return to_binary(node).str(); }

    // A data condition as the script's own boolean expression.
    std::string condition_text(const Value &n) {
        Value c = n;
        if (relation_of(n)) {
            c = Value(n.as_dict().copy());
            c.as_dict().set(Value("type"), Value("binop"));
        }
        return expression_text(m_g._emit_index_condition(c, m_iters));
    }

    // The consequent stated outright: a comparison over variables as the constraint it is,
    // anything else through its binary (or the data's 0/1 value) held at 1.
    void require(const Value &cons) {
        if (relation_of(cons) && m_g.mentions_variable(cons, m_iters)) {
            Value row(cons.as_dict().copy());
            row.as_dict().set(Value("type"), Value("constraint"));
            m_g._generate_single_constraint(row, Value(m_prefix), m_iters);
            return;
        }
        require_value(cons, true);
    }

  private:
    // ---- sides ----

    // A boolean reference to a binary decision variable.
    bool is_binary_var(const Value &n) {
        Value name;
        switch (node_kind(n)) {
        case NodeKind::Name:
            name = n.at("value");
            break;
        case NodeKind::IndexedName:
            name = n.at("name");
            break;
        default:
            return false;
        }
        Value decl = m_g.declaration_of(name);
        return in_group(node_kind(decl), DeclGroup::Dvar) &&
               type_is(decl.get("var_type"), "boolean");
    }

    // Has a truth value of its own: a comparison, a connective, a literal, a binary variable.
    bool is_boolean(const Value &raw) {
        Value n = unwrap_parens(raw);
        return truth_valued(n) || is_node(n, NodeKind::BooleanLiteral) || is_binary_var(n);
    }

    // The negation of a side already read: !!E is E and !(l != r) is l == r, each read as a
    // side; any other negation is `otherwise`. It reads no operand of `inner` again, but the
    // one it returns.
    Value negation(const Value &inner, const Value &otherwise) {
        if (is_node(inner, NodeKind::Not))
            return side(inner.at("value"));
        if (relation_of(inner) == Rel::Ne) {
            Value equation(inner.as_dict().copy());
            equation.as_dict().set(Value("op"), model::op_value(Op::Eq));
            return side(equation);
        }
        return otherwise;
    }

    // A side read as a boolean expression: brackets dropped; an implication a => b nested
    // in it as !a || b; !!E as E and !(l != r) as l == r; E == true, true == E and
    // E != false read as E; E == false, false == E and E != true as not E; a name of a number
    // that is not a binary variable holds when it is not 0.
    Value side(const Value &raw) {
        DepthGuard guard(m_g.m_depth);
        Value n = unwrap_parens(raw);
        if (is_node(n, NodeKind::Implies)) {
            Value disjunction = Value::dict();
            disjunction.as_dict().set(Value("type"), Value("or"));
            disjunction.as_dict().set(Value("left"), not_node(n.at("left")));
            disjunction.as_dict().set(Value("right"), n.at("right"));
            return disjunction;
        }
        if (is_node(n, NodeKind::Not)) {
            // !!E is E, and !(l != r) is l == r: stated under a binary, its rows hold it
            // exactly, where the negated truth of the disequality would hold it only within
            // its tolerance. The negations are counted down the chain, so that each operand
            // is read once: a chain of them costs its length.
            Value e = unwrap_parens(n.at("value"));
            bool negated = true;
            while (is_node(e, NodeKind::Not)) {
                negated = !negated;
                e = unwrap_parens(e.at("value"));
            }
            const Value inner = side(e);
            return negated ? negation(inner, n) : inner;
        }
        if (const std::optional<Rel> rel = relation_of(n); rel == Rel::Eq || rel == Rel::Ne) {
            Value l = unwrap_parens(n.get("left")), r = unwrap_parens(n.get("right"));
            auto literal = [](const Value &x) { return is_node(x, NodeKind::BooleanLiteral); };
            const bool eq = rel == Rel::Eq;
            if (literal(r) && is_boolean(l) && !literal(l)) {
                Value e = side(l);
                return eq == r.get("value").truthy() ? e : negation(e, not_node(e));
            }
            if (literal(l) && is_boolean(r) && !literal(r)) {
                Value e = side(r);
                return eq == l.get("value").truthy() ? e : negation(e, not_node(e));
            }
        }
        const NodeKind k = node_kind(n);
        // A number of the data (a field, a literal, a function of data) holds when it is not
        // 0, as a name does.
        const bool number_of_data = n.is_dict() && !truth_valued(n) &&
                                    k != NodeKind::BooleanLiteral &&
                                    !m_g.mentions_variable(n, m_iters);
        if (((k == NodeKind::Name || k == NodeKind::IndexedName) && !is_binary_var(n)) ||
            number_of_data) {
            Value zero = Value::dict();
            zero.as_dict().set(Value("type"), Value("number"));
            zero.as_dict().set(Value("value"), Value(0));
            Value ne = Value::dict();
            ne.as_dict().set(Value("type"), Value("binop"));
            ne.as_dict().set(Value("op"), model::op_value(Op::Ne));
            ne.as_dict().set(Value("left"), n);
            ne.as_dict().set(Value("right"), zero);
            return ne;
        }
        return n;
    }

    // A side that the linear encodings cannot take: a connective, a disequality, a
    // comparison of truth values, or a comparison of data alone (known only when the script
    // runs).
    bool needs_binary(const Value &n) {
        if (is_connective(n))
            return true;
        const std::optional<Rel> rel = relation_of(n);
        if (!rel)
            return false;
        if (*rel == Rel::Ne)
            return true;
        Value l = unwrap_parens(n.get("left")), r = unwrap_parens(n.get("right"));
        if (truth_valued(l) || truth_valued(r))
            return true;
        return !m_g.mentions_variable(n, m_iters);
    }

    // The comparison a side states: a binary variable alone reads as b == 1, a literal as
    // itself == true.
    Value as_comparison(const Value &n) {
        auto make = [](const Value &left, const Value &right) {
            Value c = Value::dict();
            c.as_dict().set(Value("type"), Value("constraint"));
            c.as_dict().set(Value("op"), model::op_value(Op::Eq));
            c.as_dict().set(Value("left"), left);
            c.as_dict().set(Value("right"), right);
            return c;
        };
        if (is_node(n, NodeKind::BooleanLiteral)) {
            Value t = Value::dict();
            t.as_dict().set(Value("type"), Value("boolean_literal"));
            t.as_dict().set(Value("value"), Value(true));
            t.as_dict().set(Value("sem_type"), Value("boolean"));
            return make(n, t);
        }
        if (is_binary_var(n)) {
            Value one = Value::dict();
            one.as_dict().set(Value("type"), Value("number"));
            one.as_dict().set(Value("value"), Value(1));
            return make(n, one);
        }
        return n;
    }

    // ---- boolean expressions as binaries ----

    // A truth of the encodings: a binary or the script's 0/1 value of a data condition,
    // read as it is or complemented, or a value decided here.
    struct Truth {
        std::string text;          // the binary, or the data's 0/1 value
        bool constant = false;     // a 0/1 value the script computes from data
        bool negated = false;      // the truth is 1 - text
        std::optional<bool> known; // decided at compile time; `text` is unused
        bool binary_var = false;   // `text` is a boolean decision variable (GRB.BINARY)

        static Truth of(bool v) {
            Truth t;
            t.known = v;
            return t;
        }
        static Truth column(std::string binary) {
            Truth t;
            t.text = std::move(binary);
            t.binary_var = true;
            return t;
        }
        Truth operator!() const {
            Truth t = *this;
            if (known)
                t.known = !*known;
            else
                t.negated = !negated;
            return t;
        }
        // No variable in it: the script or the compiler knows the value.
        bool ground() const { return constant || known.has_value(); }
        std::string str() const {
            if (known)
                return *known ? "1" : "0";
            return negated ? "(1 - " + text + ")" : text;
        }
        bool same_base(const Truth &o) const { return !known && !o.known && text == o.text; }
    };

    std::string new_binary(std::string_view kind) {
        std::string name =
            m_g.next_free_name(std::string(kind) + "_b", m_g._bool_aux_counter, "_" + m_prefix);
        if (!is_identifier(name) || is_python_keyword(name))
            name = script_name(name);
        m_g._add_code_line(m_g.binary_var(name, ", name=" + repr_str(name)));
        return name;
    }

    void row(const std::string &body, std::string_view tag, const std::string &b) {
        m_g._add_code_line("model.addConstr(" + body +
                           ", name=" + m_g._format_name_expr(m_prefix, std::string(tag) + b) + ")");
    }

    // The operands of a chain of one connective, read as sides (an implication inside an
    // "or" joins it as !a || b), in written order.
    std::vector<Value> chain(const Value &node, NodeKind kind) {
        std::vector<Value> leaves;
        std::vector<Value> stack{node};
        while (!stack.empty()) {
            const Value n = side(stack.back());
            stack.pop_back();
            if (is_node(n, kind)) {
                stack.push_back(n.at("right"));
                stack.push_back(n.at("left"));
            } else {
                leaves.push_back(n);
            }
        }
        return leaves;
    }

    // `xs` with the decided truths taken out and repeats counted once, into `out`; a value
    // when one decides the whole (`absorbing` in it, or a truth beside its complement).
    static std::optional<bool> kept(const std::vector<Truth> &xs, bool absorbing,
                                    std::vector<Truth> &out) {
        for (const Truth &t : xs) {
            if (t.known) {
                if (*t.known == absorbing)
                    return absorbing;
                continue;
            }
            bool repeated = false;
            for (const Truth &o : out) {
                if (!o.same_base(t))
                    continue;
                if (o.negated != t.negated)
                    return absorbing;
                repeated = true;
            }
            if (!repeated)
                out.push_back(t);
        }
        return std::nullopt;
    }

    // The truths of a connective's operands, as `kept` leaves them.
    std::optional<bool> operands(const Value &node, NodeKind kind, bool absorbing,
                                 std::vector<Truth> &out) {
        std::vector<Truth> xs;
        for (const Value &leaf : chain(node, kind)) {
            xs.push_back(to_binary(leaf));
            // what follows a deciding operand is never written
            if (xs.back().known == absorbing)
                return absorbing;
        }
        return kept(xs, absorbing, out);
    }

    // The literals' texts joined by +.
    static std::string sum_text(const std::vector<Truth> &xs) {
        std::string out;
        for (const Truth &x : xs)
            out += (out.empty() ? "" : " + ") + x.str();
        return out;
    }

    // a && b && ... | a || b || ...: one binary tied both ways to its operands, none where
    // an operand alone decides it.
    Truth connective(const Value &n, bool conj) {
        std::vector<Truth> xs;
        if (std::optional<bool> decided =
                operands(n, conj ? NodeKind::And : NodeKind::Or, !conj, xs))
            return Truth::of(*decided);
        if (xs.empty())
            return Truth::of(conj);
        if (xs.size() == 1)
            return xs.front();
        std::string b = new_binary(conj ? "and" : "or");
        auto logic = [&](const std::string &body, std::string_view tag, std::size_t i) {
            m_g._add_code_line(
                "model.addConstr(" + body + ", name=" +
                m_g._format_name_expr(m_prefix, std::string(tag) + repr_int(i) + "_" + b) + " )");
        };
        const std::string_view tag = conj ? "_and" : "_or";
        // and: b <= each, b >= their sum - (n - 1); or: b >= each, b <= their sum.
        for (std::size_t i = 0; i < xs.size(); ++i)
            logic(b + (conj ? " <= " : " >= ") + xs[i].str(), tag, i + 1);
        logic(b + (conj ? " >= " : " <= ") + sum_text(xs) +
                  (conj ? " - " + repr_int(static_cast<std::int64_t>(xs.size() - 1)) : ""),
              tag, xs.size() + 1);
        return Truth::column(b);
    }

    // a != b of two truths: a binary tied to their exclusive or by four rows.
    Truth exclusive_or(const Truth &p, const Truth &q) {
        if (p.known)
            return *p.known ? !q : q;
        if (q.known)
            return *q.known ? !p : p;
        if (p.same_base(q))
            return Truth::of(p.negated != q.negated);
        const std::string b = new_binary("xor");
        const std::string P = p.str(), Q = q.str();
        row(b + " >= " + P + " - " + Q, "_xor1_", b);
        row(b + " >= " + Q + " - " + P, "_xor2_", b);
        row(b + " <= " + P + " + " + Q, "_xor3_", b);
        row(b + " <= 2 - " + P + " - " + Q, "_xor4_", b);
        return Truth::column(b);
    }

    Truth literal(const GurobiCodeGenerator::BinaryLiteral &lit) {
        if (lit.decided)
            return Truth::of(*lit.decided);
        Truth t;
        t.text = lit.var_text;
        t.negated = lit.negated;
        t.binary_var = is_binary_var(lit.var);
        return t;
    }

    Truth variable(const Value &n) {
        Truth t;
        t.text = text_of(m_g._traverse_expression(n, m_iters));
        t.binary_var = true;
        return t;
    }

    // The truth of a side that needs no row of its own: a 0/1 variable compared with a
    // number, a boolean variable, a boolean literal, or the negation of one of these.
    std::optional<Truth> literal_of(const Value &raw) {
        DepthGuard guard(m_g.m_depth);
        const Value n = side(raw);
        if (is_node(n, NodeKind::Not)) {
            std::optional<Truth> inner = literal_of(n.at("value"));
            return inner ? std::optional<Truth>(!*inner) : std::nullopt;
        }
        if (is_node(n, NodeKind::BooleanLiteral))
            return Truth::of(n.get("value").truthy());
        if (is_binary_var(n))
            return variable(n);
        if (relation_of(n))
            if (std::optional<GurobiCodeGenerator::BinaryLiteral> lit =
                    m_g.binary_literal(n, m_iters))
                return literal(*lit);
        return std::nullopt;
    }

  public:
    // The truth of a boolean expression, a binary only where it is no literal; operands are
    // written before the expression that uses them.
    Truth to_binary(const Value &raw) {
        DepthGuard guard(m_g.m_depth);
        Value n = side(raw);
        const NodeKind k = node_kind(n);
        if (const std::optional<Rel> rel = relation_of(n)) {
            if (std::optional<GurobiCodeGenerator::BinaryLiteral> lit =
                    m_g.binary_literal(n, m_iters))
                return literal(*lit);
            Value l = unwrap_parens(n.at("left")), r = unwrap_parens(n.at("right"));
            auto logical = [&](const Value &x) { return truth_valued(x); };
            if ((*rel == Rel::Eq || *rel == Rel::Ne) && is_boolean(l) && is_boolean(r) &&
                (logical(l) || logical(r))) {
                // Equivalence and exclusive or of two truths.
                const Truth x = exclusive_or(to_binary(l), to_binary(r));
                return *rel == Rel::Ne ? x : !x;
            }
            if (logical(l) || logical(r)) {
                // A comparison of truth values: each logical operand counts 0 or 1.
                std::string p =
                    logical(l) ? to_binary(l).str() : text_of(m_g._traverse_expression(l, m_iters));
                std::string q =
                    logical(r) ? to_binary(r).str() : text_of(m_g._traverse_expression(r, m_iters));
                const bool whole = (logical(l) || m_g._is_integer_valued(l, m_iters)) &&
                                   (logical(r) || m_g._is_integer_valued(r, m_iters));
                GurobiCodeGenerator::Gap g =
                    whole ? GurobiCodeGenerator::Gap{1.0, 0.0, "1", "0"} : m_g.continuous_gap();
                std::string b = new_binary("cmp");
                m_g.state_scale(g, p + " - " + q);
                bind(b, p, q, *rel, big(l, r, *rel, g), g);
                return Truth::column(b);
            }
            if (!m_g.mentions_variable(n, m_iters)) {
                Value as_binop = Value(n.as_dict().copy());
                as_binop.as_dict().set(Value("type"), Value("binop"));
                Truth t;
                t.text = "(1 if (" + expression_text(m_g._emit_index_condition(as_binop, m_iters)) +
                         ") else 0)";
                t.constant = true;
                return t;
            }
            // A comparison met again in this constraint is the binary made for it first.
            auto [lt, rt] = m_g.compared_sides(n.at("left"), n.at("right"), m_iters);
            const std::string key = std::string(model::rel_text(*rel)) + '\x1f' + lt + '\x1f' + rt;
            if (const auto hit = m_comparisons.find(key); hit != m_comparisons.end())
                return Truth::column(hit->second);
            std::string b = new_binary("cmp");
            bind_node(b, n, *rel, lt, rt);
            m_comparisons.emplace(key, b);
            return Truth::column(b);
        }
        if (k == NodeKind::Not)
            return !to_binary(n.at("value"));
        if (k == NodeKind::And || k == NodeKind::Or)
            return connective(n, k == NodeKind::And);
        if (k == NodeKind::BooleanLiteral)
            return Truth::of(n.get("value").truthy());
        if (is_binary_var(n))
            return variable(n);
        throw model_fault(std::string(kUnsupportedBoolExpr) + notes::construct_text(n) + "'",
                          kSideHint);
    }

    // `raw == value` stated outright: "and" true and "or" false operand by operand, "and"
    // false and "or" true as one row over the operands' truths, a comparison required true
    // as the constraint it is, anything else through its truth.
    void require_value(const Value &raw, bool value) {
        DepthGuard guard(m_g.m_depth);
        const Value n = side(raw);
        const NodeKind k = node_kind(n);
        if (k == NodeKind::Not) {
            require_value(n.at("value"), !value);
            return;
        }
        if (k == NodeKind::And || k == NodeKind::Or) {
            const bool conj = k == NodeKind::And;
            if (conj == value) {
                // and true, or false: every literal of the negation's clause false, each once;
                // otherwise every operand on its own.
                std::vector<Truth> xs, lits;
                if (disjuncts(n, !value, xs)) {
                    if (kept(xs, true, lits)) {
                        held(Truth::of(false), true);
                        return;
                    }
                    for (const Truth &t : lits)
                        held(t, false);
                    return;
                }
                for (const Value &leaf : chain(n, k))
                    require_value(leaf, value);
                return;
            }
            // or true, and false: a clause over the literals, read through && || ! where
            // they nest; otherwise over the operands' truths.
            std::vector<Truth> xs;
            if (disjuncts(n, value, xs)) {
                clause(xs);
                return;
            }
            // Operands that a literal decides drop out first: a single one left is required
            // as it stands (w == 2 || x >= 3 is x >= 3).
            std::vector<Value> open;
            for (const Value &leaf : chain(n, k)) {
                const std::optional<Truth> t = literal_of(leaf);
                if (t && t->known) {
                    if (*t->known != conj)
                        return;
                    continue;
                }
                open.push_back(leaf);
            }
            if (open.size() == 1) {
                require_value(open.front(), value);
                return;
            }
            // An "or" needs of each operand only a truth under which it holds.
            xs.clear();
            for (const Value &leaf : open)
                xs.push_back(conj ? !to_binary(leaf) : implying(leaf));
            clause(xs);
            return;
        }
        if (const std::optional<Rel> rel = relation_of(n); rel == Rel::Eq || rel == Rel::Ne) {
            // Two truths equal or different: one row between their 0/1 values.
            const Value l = unwrap_parens(n.at("left")), r = unwrap_parens(n.at("right"));
            if (is_boolean(l) && is_boolean(r) && (truth_valued(l) || truth_valued(r))) {
                agree(to_binary(l), to_binary(r), (rel == Rel::Eq) == value);
                return;
            }
        }
        const std::optional<Rel> rel = relation_of(n);
        if (rel && (value || rel == Rel::Ne) && m_g.mentions_variable(n, m_iters) &&
            !m_g.binary_literal(n, m_iters)) {
            if (value) {
                require(n);
                return;
            }
            // A disequality that must fail is its equation, a row that holds exactly (a
            // binary of it would hold it only within its tolerance).
            Value equation(n.as_dict().copy());
            equation.as_dict().set(Value("op"), model::op_value(Op::Eq));
            require(equation);
            return;
        }
        held(to_binary(n), value);
    }

    // A truth under which `raw` holds, for an operand of an "or" that must hold: a literal
    // itself, for a conjunction, a disjunction or a comparison over variables a binary that
    // it holds under (one row per conjunct, one clause for a disjunction, none back), for
    // anything else its truth.
    Truth implying(const Value &raw) {
        DepthGuard guard(m_g.m_depth);
        const Value n = side(raw);
        if (std::optional<Truth> t = literal_of(n))
            return *t;
        if (is_node(n, NodeKind::And) || is_node(n, NodeKind::Or) || stated_under(n)) {
            const Truth b = Truth::column(new_binary("some"));
            under(b, n);
            return b;
        }
        return to_binary(n);
    }

    // A comparison over variables that rows under a binary can state (not a disequality, no
    // truth as a side).
    bool stated_under(const Value &n) {
        return relation_of(n) && m_g.mentions_variable(n, m_iters) && !needs_binary(n);
    }

    // `raw` holds wherever the truth `b` (a binary or its complement) is 1.
    void under(const Truth &b, const Value &raw) {
        DepthGuard guard(m_g.m_depth);
        const Value n = side(raw);
        if (std::optional<Truth> t = literal_of(n)) {
            if (!t->known)
                row(b.str() + " <= " + t->str(), "_under_", b.text);
            else if (!*t->known)
                held(b, false);
            return;
        }
        if (is_node(n, NodeKind::And)) {
            for (const Value &leaf : chain(n, NodeKind::And))
                under(b, leaf);
            return;
        }
        if (stated_under(n)) {
            consequent_rows(b.str(), b.binary_var ? b.text : "", b.negated ? 0 : 1, extract(n));
            return;
        }
        if (is_node(n, NodeKind::Or)) {
            // b => (p || q ...): one clause !b || (a truth under which p holds) || ..., so
            // each operand is stated under a binary as it would be on its own.
            std::vector<Truth> xs{!b};
            for (const Value &leaf : chain(n, NodeKind::Or))
                xs.push_back(implying(leaf));
            clause(xs);
            return;
        }
        row(b.str() + " <= " + implying(n).str(), "_under_", b.text);
    }

    // The literals whose disjunction states `raw` (`positive`) or its negation, read through
    // && || ! by De Morgan; false, with `out` partly filled, where an operand is no literal.
    bool disjuncts(const Value &raw, bool positive, std::vector<Truth> &out) {
        DepthGuard guard(m_g.m_depth);
        const Value n = side(raw);
        const NodeKind k = node_kind(n);
        if (k == NodeKind::Not)
            return disjuncts(n.at("value"), !positive, out);
        if ((k == NodeKind::Or && positive) || (k == NodeKind::And && !positive)) {
            for (const Value &leaf : chain(n, k))
                if (!disjuncts(leaf, positive, out))
                    return false;
            return true;
        }
        const std::optional<Truth> t = literal_of(n);
        if (!t)
            return false;
        out.push_back(positive ? *t : !*t);
        return true;
    }

    // At least one of `xs` holds, as one row: none where a truth holds at every point (or one
    // beside its complement), an infeasible one where none is left. Written as the sum of the
    // truths >= 1, or, where most are complements, as the sum of what they complement <= the
    // count - 1.
    void clause(const std::vector<Truth> &xs) {
        std::vector<Truth> lits;
        if (kept(xs, true, lits))
            return;
        if (lits.empty()) {
            held(Truth::of(false), true);
            return;
        }
        const auto complements = static_cast<std::size_t>(
            std::count_if(lits.begin(), lits.end(), [](const Truth &t) { return t.negated; }));
        const bool dual = 2 * complements > lits.size();
        if (dual)
            for (Truth &t : lits)
                t = !t;
        const std::string sum = sum_text(lits);
        const bool ground =
            std::all_of(lits.begin(), lits.end(), [](const Truth &x) { return x.ground(); });
        m_g._add_code_line(
            "model.addConstr(" + (ground ? "gp.LinExpr(" + sum + ")" : sum) +
            (dual ? " <= " + repr_int(static_cast<std::int64_t>(lits.size() - 1)) : " >= 1") +
            ", name=" + m_g._format_name_expr(m_prefix, dual ? "_nand" : "_clause") + ")");
    }

    // p == q (`equal`) or p != q, as one row.
    void agree(const Truth &p, const Truth &q, bool equal) {
        if (p.known) {
            held(q, *p.known == equal);
            return;
        }
        if (q.known) {
            held(p, *q.known == equal);
            return;
        }
        const std::string P = p.ground() && q.ground() ? "gp.LinExpr(" + p.str() + ")" : p.str();
        m_g._add_code_line(
            "model.addConstr(" + P + (equal ? " == " : " + ") + q.str() + (equal ? "" : " == 1") +
            ", name=" + m_g._format_name_expr(m_prefix, equal ? "_iff" : "_xor") + ")");
    }

  private:
    // t == value as one row; a decided t that disagrees makes the model infeasible.
    void held(const Truth &t, bool value) {
        if (t.known && *t.known == value)
            return;
        // A binary is held at the value that makes its literal `value`.
        const std::string text = t.ground() ? "gp.LinExpr(" + t.str() + ")" : t.text;
        const bool at = t.ground() ? value : value != t.negated;
        m_g._add_code_line("model.addConstr(" + text + " == " + (at ? "1" : "0") +
                           ", name=" + m_g._format_name_expr(m_prefix, "_held") + ")");
    }

    // Ties `b` to the comparison `comp`, of relation `rel`, both ways.
    // `l` and `r` are the sides' texts.
    void bind_node(const std::string &b, const Value &comp, Rel rel, const std::string &l,
                   const std::string &r) {
        const Value &left = comp.at("left");
        const Value &right = comp.at("right");
        GurobiCodeGenerator::Gap g = m_g.kept_gap(left, right, m_iters);
        m_g.state_scale(g, l + " - " + r);
        std::optional<LineWriter::Indent> finite;
        if (m_g.settle_infinite_side(left, right, l + " - " + r, rel, b, Tie::Equal))
            finite.emplace(m_g.out);
        if (m_g.big_m_open(left, right)) {
            m_g.indicator_reify(
                l + " - " + r, rel, b, g,
                [&](std::string_view tag, const std::string &body) { row(body, tag, b); },
                [&](const std::string &text) { m_g._add_code_line(text); });
            return;
        }
        bind(b, l, r, rel, big(left, right, rel, g), g);
    }

    // M of the rows of one comparison: its difference's range, the gap and, for equalities,
    // the tolerance beyond it.
    std::string big(const Value &left, const Value &right, Rel rel,
                    const GurobiCodeGenerator::Gap &g) {
        return m_g.big_m_text(left, right, g, rel == Rel::Eq || rel == Rel::Ne);
    }

    // b equals (L op R): with b at 1 the comparison holds, with b at 0 its opposite does,
    // strict ones by the gap and equalities within its tolerance. M covers |L - R| plus the
    // margin.
    void bind(const std::string &b, const std::string &L, const std::string &R, Rel rel,
              const std::string &M, const GurobiCodeGenerator::Gap &g) {
        const std::string E = g.strict_text, T = g.tol_text;
        const std::string d = L + " - " + R;
        const std::string off = " * (1 - " + b + ")";
        switch (rel) {
        case Rel::Ge:
            row(d + " >= -" + M + off, "_aux_ge_", b);
            row(d + " <= -" + E + " + " + M + " * " + b, "_aux_ge_relax_", b);
            return;
        case Rel::Gt:
            row(d + " >= " + E + " - " + M + off, "_aux_gt_", b);
            row(d + " <= " + M + " * " + b, "_aux_gt_relax_", b);
            return;
        case Rel::Le:
            row(d + " <= " + M + off, "_aux_le_", b);
            row(d + " >= " + E + " - " + M + " * " + b, "_aux_le_relax_", b);
            return;
        case Rel::Lt:
            row(d + " <= -" + E + " + " + M + off, "_aux_lt_", b);
            row(d + " >= 0 - " + M + " * " + b, "_aux_lt_relax_", b);
            return;
        case Rel::Eq: {
            row(d + " <= " + T + " + " + M + off, "_aux_eq1_", b);
            row(d + " >= " + GurobiCodeGenerator::neg(T) + " - " + M + off, "_aux_eq2_", b);
            // b at 0: the difference leaves the tolerance band on one side.
            const std::string s(kEqSide);
            m_g._add_code_line(m_g.binary_var(s));
            row(d + " >= " + T + " + " + E + " - " + M + " * (" + b + " + 1 - " + s + ")",
                "_aux_eq3_", b);
            row(d + " <= " + GurobiCodeGenerator::neg(T) + " - " + E + " + " + M + " * (" + b +
                    " + " + s + ")",
                "_aux_eq4_", b);
            return;
        }
        case Rel::Ne: {
            const std::string s(kEqSide);
            m_g._add_code_line(m_g.binary_var(s));
            row(d + " >= " + T + " + " + E + " - " + M + " * (2 - " + b + " - " + s + ")",
                "_aux_ne1_", b);
            row(d + " <= " + GurobiCodeGenerator::neg(T) + " - " + E + " + " + M + " * (1 - " + b +
                    " + " + s + ")",
                "_aux_ne2_", b);
            row(d + " <= " + T + " + " + M + " * " + b, "_aux_ne3_", b);
            row(d + " >= " + GurobiCodeGenerator::neg(T) + " - " + M + " * " + b, "_aux_ne4_", b);
            return;
        }
        }
    }

    // ---- two comparisons ----

    struct Operands {
        Value left, right, op;
        std::optional<Rel> rel; // the relation of `op`
        std::string left_expr, right_expr;
    };

    Operands extract(const Value &n) {
        const NodeKind k = node_kind(n);
        if (k != NodeKind::Binop && k != NodeKind::Constraint)
            throw model_fault(std::string(kNotASide) + notes::construct_text(n) +
                                  std::string(kNotASideEnd),
                              kSideHint);
        Operands o{n.at("left"), n.at("right"), n.at("op"), relation_of(n), "", ""};
        std::tie(o.left_expr, o.right_expr) = m_g.compared_sides(o.left, o.right, m_iters);
        return o;
    }

    // The value of a constant operand: a number, a boolean literal, a numeric text.
    static std::optional<double> constant(const Value &n) {
        if (!n.is_dict() || !n.has("value"))
            return std::nullopt;
        Value v = n.get("value");
        if (v.is_bool())
            return v.as_bool() ? 1.0 : 0.0;
        if (v.is_number() || v.is_str()) {
            try {
                return py_float(v);
            } catch (const PyError &) {
            }
        }
        return std::nullopt;
    }

    // Whether an indicator constraint states the consequent: a strict one only between
    // integer-valued sides, as the non-strict one a unit further. Another exact one (an
    // integer x > 2.5) takes the flag's rows, which round the number.
    bool indicator_states(const Operands &c) {
        return !(c.rel == Rel::Gt || c.rel == Rel::Lt) ||
               (m_g._is_integer_valued(c.left, m_iters) &&
                m_g._is_integer_valued(c.right, m_iters));
    }

    // The consequent as the comparison an indicator constraint states (indicator_states).
    std::string indicator_consequent(const Operands &c) {
        const std::string &L = c.left_expr, &R = c.right_expr;
        if (c.rel == Rel::Gt || c.rel == Rel::Lt) {
            m_g.note_whole_gap(c.left, c.right, m_iters);
            return c.rel == Rel::Gt ? L + " >= " + R + " + 1" : L + " <= " + R + " - 1";
        }
        return L + " " + c.op.as_str() + " " + R;
    }

    void linear(const Value &antecedent, const Value &consequent) {
        Operands a = extract(antecedent);
        Operands c = extract(consequent);
        const GurobiCodeGenerator::Gap ga = m_g.kept_gap(a.left, a.right, m_iters);
        // Sized only where a row uses it: an M that rests on an open bound is never written,
        // and the tolerance the script asks for follows the M values it writes.
        auto big_ant = [&] { return m_g.big_m_text(a.left, a.right, ga, true); };

        // b == 1 under x > c or x >= c: when b is 0 the antecedent fails.
        if (c.rel == Rel::Eq && is_binary_var(c.left) && pins_one(c.right) &&
            (a.rel == Rel::Gt || a.rel == Rel::Ge) && is_node(a.right, NodeKind::Number)) {
            std::string bound = a.right_expr;
            std::string suffix = "_indicator_contra";
            if (a.rel == Rel::Ge) {
                suffix = "_indicator_contra_ge";
                // the number may have gone into the left side's constant
                auto v = a.right_expr == "0" ? std::optional(0.0) : constant(a.right);
                if (ga.scaled) {
                    m_g.state_scale(ga, a.left_expr + " - " + a.right_expr);
                    bound =
                        "(" + (v ? repr_float(*v) : a.right_expr) + " - " + ga.strict_text + ")";
                } else {
                    bound = v ? repr_float(*v - ga.strict)
                              : "(" + a.right_expr + " - " + ga.strict_text + ")";
                }
            }
            std::optional<LineWriter::Indent> finite;
            if (m_g.settle_infinite_side(a.left, a.right, a.left_expr + " - " + a.right_expr,
                                         *a.rel, c.left_expr, Tie::AtLeast))
                finite.emplace(m_g.out);
            m_g._add_code_line(std::string(m_g.indicator_call()) + c.left_expr + ", 0, " +
                               a.left_expr + " <= " + bound + ", name=" +
                               m_g._format_name_expr(m_prefix, std::string(suffix)) + ")");
            return;
        }

        // Otherwise a flag: 1 exactly when the antecedent holds; it enforces the consequent.
        std::string flag = std::string(kFlagPrefix) + m_prefix;
        while (m_g.is_model_name(flag))
            flag += "_";
        if (!is_identifier(flag) || is_python_keyword(flag))
            flag = script_name(flag);
        const bool in_loop = mapping_size(m_iters) > 0;
        declare(flag, in_loop, "  # 1 if antecedent true");
        // The antecedent holds from its bound on and fails one gap beyond it (a unit over
        // integers), as the other back end's flag does.
        const bool whole = !ga.scaled;
        const std::string E = ga.strict_text;
        const std::string Z = whole ? "0" : "0.0";
        const std::string diff = "(" + a.left_expr + " - " + a.right_expr + ")";
        m_g.state_scale(ga, diff);
        std::optional<LineWriter::Indent> finite;
        if (m_g.settle_infinite_side(a.left, a.right, diff, *a.rel, flag, Tie::Equal))
            finite.emplace(m_g.out);
        auto indicator = [&](int v, const std::string &cmp, std::string_view suffix) {
            m_g._add_code_line(
                std::string(m_g.indicator_call()) + flag + ", " + repr_int(v) + ", " + diff + " " +
                cmp + ", name=" + m_g._format_name_expr(m_prefix, std::string(suffix)) + ")");
        };
        auto plain = [&](const std::string &body, std::string_view suffix) {
            m_g._add_code_line("model.addConstr(" + body + ", name=" +
                               m_g._format_name_expr(m_prefix, std::string(suffix)) + ")");
        };
        if (a.rel == Rel::Ge) {
            indicator(1, ">= " + Z, "_ant_ge_ind1");
            indicator(0, "<= -" + E, "_ant_ge_ind0");
        } else if (a.rel == Rel::Gt) {
            indicator(1, ">= " + E, "_ant_gt_ind1");
            indicator(0, "<= " + Z, "_ant_gt_ind0");
        } else if (a.rel == Rel::Le) {
            indicator(1, "<= " + Z, "_ant_le_ind1");
            indicator(0, ">= " + E, "_ant_le_ind0");
        } else if (a.rel == Rel::Lt) {
            indicator(1, "<= -" + E, "_ant_lt_ind1");
            indicator(0, ">= " + Z, "_ant_lt_ind0");
        } else if (a.rel == Rel::Eq && m_g.big_m_open(a.left, a.right)) {
            m_g.indicator_reify(
                diff, Rel::Eq, flag, ga,
                [&](std::string_view tag, const std::string &body) {
                    // The tags end in "_" for a binary's name to follow; none follows here.
                    plain(body, "_ant" + std::string(tag.substr(0, tag.size() - 1)));
                },
                [&](const std::string &text) { m_g._add_code_line(text); });
        } else if (a.rel == Rel::Eq) {
            const std::string T = ga.tol_text, M = big_ant();
            const std::string off = " * (1 - " + flag + ")";
            plain(diff + " <= " + T + " + " + M + off, "_ant_eq1");
            plain(diff + " >= " + GurobiCodeGenerator::neg(T) + " - " + M + off, "_ant_eq2");
            // The flag at 0: the sides differ by more than the tolerance, on one side.
            std::string side = flag + std::string(kSideSuffix);
            while (m_g.is_model_name(side))
                side += "_";
            declare(side, in_loop, "  # which side of the antecedent's equality fails");
            plain(diff + " >= " + T + " + " + E + " - " + M + " * (" + flag + " + 1 - " + side +
                      ")",
                  "_ant_eq3");
            plain(diff + " <= " + GurobiCodeGenerator::neg(T) + " - " + E + " + " + M + " * (" +
                      flag + " + " + side + ")",
                  "_ant_eq4");
        } else {
            throw model_fault(std::string(kUnsupportedAntecedent) + text_of(a.op), kSideHint);
        }
        finite.reset();

        consequent_rows(flag, flag, 1, c);
    }

    // The consequent `c` required wherever the 0/1 expression `flag` is 1: big-M rows relaxed
    // by M * (1 - flag), or where no finite M covers the consequent, indicator constraints on
    // the binary `binvar` at `on` (a binary made here, equal to the flag, where `binvar` is
    // empty: the flag is no binary variable).
    void consequent_rows(const std::string &flag, std::string binvar, int on, const Operands &c) {
        // A strict consequent keeps its gap beside its side, which the rule of doubles judges.
        const bool strict = c.rel == Rel::Gt || c.rel == Rel::Lt;
        const GurobiCodeGenerator::Gap gc =
            strict ? m_g.kept_gap(c.left, c.right, m_iters) : m_g.gap(c.left, c.right, m_iters);
        auto big_cons = [&] { return m_g.big_m_text(c.left, c.right, gc, false); };
        auto plain = [&](const std::string &body, std::string_view suffix) {
            m_g._add_code_line("model.addConstr(" + body + ", name=" +
                               m_g._format_name_expr(m_prefix, std::string(suffix)) + ")");
        };
        const std::string L = c.left_expr, R = c.right_expr;
        const std::string CE = gc.strict_text;
        // A consequent that holds up to its bound (an equality at its value) reads no gap,
        // and its M needs none.
        const bool plain_bound = c.rel == Rel::Le || c.rel == Rel::Ge || c.rel == Rel::Eq;
        if (!plain_bound)
            m_g.state_scale(gc, "(" + L + " - " + R + ")");
        std::optional<LineWriter::Indent> finite;
        if (m_g.settle_infinite_side(c.left, c.right, L + " - " + R, *c.rel, flag, Tie::AtMost))
            finite.emplace(m_g.out);
        if (model::one_row(c.rel) && m_g.big_m_open(c.left, c.right)) {
            if (binvar.empty()) {
                binvar = new_binary("flag");
                on = 1;
                plain(binvar + " == " + flag, "_flag");
            }
            const std::string d = "(" + L + " - " + R + ")";
            auto under = [&](const std::string &cmp, std::string_view suffix) {
                plain(m_g.implied(binvar + " == " + repr_int(on), d + " " + cmp), suffix);
            };
            if (c.rel == Rel::Eq) {
                // Two rows, not one `==`: Gurobi's search bounds their relaxation better.
                under("<= 0", "_cons_eq1");
                under(">= 0", "_cons_eq2");
            } else if (c.rel == Rel::Ge) {
                under(">= 0", "_cons_ge");
            } else if (c.rel == Rel::Gt) {
                under(">= " + CE, "_cons_gt");
            } else if (c.rel == Rel::Le) {
                under("<= 0", "_cons_le");
            } else {
                under("<= " + GurobiCodeGenerator::neg(CE), "_cons_lt");
            }
            return;
        }
        const std::string M =
            plain_bound ? repr_float(m_g.big_m(c.left, c.right, gc.strict)) : big_cons();
        const std::string off = " * (1 - " + flag + ")";
        if (c.rel == Rel::Eq) {
            // Stated, not tied back: the sides meet exactly, as an unconditional row's do.
            plain(L + " - " + R + " <= " + M + off, "_cons_eq1");
            plain(L + " - " + R + " >= -" + M + off, "_cons_eq2");
        } else if (c.rel == Rel::Ge) {
            plain(L + " - " + R + " >= -" + M + off, "_cons_ge");
        } else if (c.rel == Rel::Gt) {
            plain(L + " - " + R + " >= " + CE + " - " + M + off, "_cons_gt");
        } else if (c.rel == Rel::Le) {
            plain(L + " - " + R + " <= " + M + off, "_cons_le");
        } else if (c.rel == Rel::Lt) {
            plain(L + " - " + R + " <= -" + CE + " + " + M + off, "_cons_lt");
        } else {
            throw model_fault(std::string(kUnsupportedConsequent) + text_of(c.op), kSideHint);
        }
    }

    static bool pins_one(const Value &n) {
        const NodeKind k = node_kind(n);
        if (k == NodeKind::Number) {
            Value v = n.has("value") ? n.get("value") : Value(0);
            return py_float(v) == 1.0;
        }
        return k == NodeKind::BooleanLiteral && n.get("value").is_bool() &&
               n.get("value").as_bool();
    }

    static std::size_t mapping_size(const Value &m) { return m.is_dict() ? m.as_dict().size() : 0; }

    // A binary of this implication: named after itself at the top level; inside a loop every
    // pass makes its own, named by the solver.
    void declare(const std::string &name, bool in_loop, std::string_view comment) {
        if (in_loop)
            m_g._add_code_line(m_g.binary_var(name) + std::string(comment) +
                               " (auto-named inside loop)");
        else
            m_g._add_code_line(m_g.binary_var(name, ", name=" + repr_str(name)) +
                               std::string(comment));
    }

    GurobiCodeGenerator &m_g;
    std::string m_prefix;
    Value m_iters;
    // The binary of each comparison this constraint has tied one to, by relation and sides'
    // texts: the texts name the same values only within one constraint, in one loop pass.
    std::unordered_map<std::string, std::string> m_comparisons;
};

} // namespace

namespace {

// One encoding of an implication's unit, all of it taken back when it fails.
template <class F>
auto with_implication(GurobiCodeGenerator &g, const Value &prefix, const Value &iters, F &&f) {
    if (!prefix.is_str())
        throw wrong_type("constr_name_prefix", "str", prefix);
    if (!g._bool_aux_counter)
        g._bool_aux_counter = 0;
    Attempt attempt(g);
    Implication unit(g, prefix.as_str(), iters);
    auto result = f(unit);
    attempt.keep();
    return result;
}

} // namespace

std::string GurobiCodeGenerator::_boolean_expr_to_binary(const Value &node,
                                                         const Value &constr_name_prefix,
                                                         const Value &current_iterators) {
    return with_implication(*this, constr_name_prefix, current_iterators,
                            [&](Implication &unit) { return unit.binary_of(node); });
}

void GurobiCodeGenerator::require_truth(const Value &node, bool value,
                                        const Value &constr_name_prefix,
                                        const Value &current_iterators) {
    with_implication(*this, constr_name_prefix, current_iterators, [&](Implication &unit) {
        unit.require_value(node, value);
        return true;
    });
}

bool GurobiCodeGenerator::is_zero_one_var(const Value &node, const Value &current_iterators) {
    const NodeKind k = node_kind(node);
    if (k != NodeKind::Name && k != NodeKind::IndexedName)
        return false;
    const Value name = k == NodeKind::Name ? node.get("value") : node.get("name");
    if (k == NodeKind::Name && current_iterators.is_dict() &&
        current_iterators.as_dict().contains(name))
        return false;
    const Value decl = declaration_of(name);
    if (!in_group(node_kind(decl), DeclGroup::Dvar))
        return false;
    const Value var_type = decl.get("var_type");
    const std::optional<model::DeclaredType> declared =
        var_type.is_str() ? model::declared_type_bounds(var_type.as_str()) : std::nullopt;
    if (!declared || !declared->integral)
        return false;
    // The declared range met with the bounds that every unconditional row gives the name.
    const std::optional<Bounds> b = linear_bounds(node);
    return b && b->has_lo() && b->has_hi() && b->lo >= 0.0 && b->hi <= 1.0;
}

std::optional<GurobiCodeGenerator::BinaryLiteral>
GurobiCodeGenerator::binary_literal(const Value &comparison, const Value &current_iterators) {
    const Value n = unwrap_parens(comparison);
    const std::optional<Rel> rel = relation_of(n);
    if (!rel)
        return std::nullopt;
    // The number a side states: a numeric literal, or true and false as 1 and 0.
    auto number = [](const Value &side) -> std::optional<double> {
        if (is_node(side, NodeKind::BooleanLiteral) && side.get("value").is_bool())
            return side.get("value").as_bool() ? 1.0 : 0.0;
        if (!is_node(side, NodeKind::Number))
            return std::nullopt;
        const Value v = side.get("value");
        if (!v.is_number())
            return std::nullopt;
        return v.to_double();
    };
    const Value left = unwrap_parens(n.get("left")), right = unwrap_parens(n.get("right"));
    Value var = left;
    std::optional<double> k = number(right);
    bool var_left = true;
    if (!k || !is_zero_one_var(left, current_iterators)) {
        var = right;
        k = number(left);
        var_left = false;
        if (!k || !is_zero_one_var(right, current_iterators))
            return std::nullopt;
    }
    // The comparison at the variable's two values, its sides in written order.
    auto holds = [&](double x) {
        const Value at(x), constant(*k);
        return var_left ? model::py_compare(*rel, at, constant)
                        : model::py_compare(*rel, constant, at);
    };
    BinaryLiteral lit;
    lit.var = var;
    const bool at0 = holds(0.0), at1 = holds(1.0);
    if (at0 == at1) {
        lit.decided = at0;
        return lit;
    }
    lit.var_text = expression_text(_traverse_expression(var, current_iterators));
    lit.negated = at0;
    return lit;
}

std::string GurobiCodeGenerator::BinaryLiteral::text() const {
    if (decided)
        return *decided ? "1" : "0";
    return negated ? "(1 - " + var_text + ")" : var_text;
}

namespace {

// Whether a value of the data, or a node of a declaration, holds a float that is not finite.
bool holds_non_finite(const Value &v, int &depth) {
    DepthGuard guard(depth);
    if (v.is_float())
        return !std::isfinite(v.as_float());
    bool found = false;
    if (v.is_list() || v.is_tuple()) {
        for (const Value &x : v.items())
            if (!found)
                found = holds_non_finite(x, depth);
    } else if (v.is_dict()) {
        v.as_dict().for_each([&](const Value &, const Value &x) {
            if (!found)
                found = holds_non_finite(x, depth);
        });
    }
    return found;
}

} // namespace

bool GurobiCodeGenerator::may_read_infinity(const Value &left, const Value &right) {
    if (!m_data_non_finite) {
        bool found = holds_non_finite(data_dict, m_depth);
        const Value decls = ast.is_dict() ? ast.get("declarations") : Value();
        if (decls.is_list())
            for (const Value &d : decls.items())
                if (!found && !in_group(node_kind(d), DeclGroup::Dvar))
                    found = holds_non_finite(d, m_depth);
        m_data_non_finite = found;
    }
    // An infinite literal, or a name that is no decision variable where the data hold one.
    std::function<bool(const Value &)> reads = [&](const Value &n) {
        DepthGuard guard(m_depth);
        if (n.is_list()) {
            for (const Value &x : n.items())
                if (reads(x))
                    return true;
            return false;
        }
        if (!n.is_dict())
            return false;
        switch (node_kind(n)) {
        case NodeKind::Number:
            return holds_non_finite(n.get("value"), m_depth);
        case NodeKind::Name:
        case NodeKind::IndexedName: {
            const Value name = n.get(node_kind(n) == NodeKind::Name ? "value" : "name");
            if (*m_data_non_finite && !in_group(node_kind(declaration_of(name)), DeclGroup::Dvar))
                return true;
            break;
        }
        case NodeKind::FieldAccess:
            if (*m_data_non_finite)
                return true;
            break;
        default:
            break;
        }
        bool found = false;
        n.as_dict().for_each([&](const Value &, const Value &child) {
            if (!found && (child.is_dict() || child.is_list()))
                found = reads(child);
        });
        return found;
    };
    return reads(left) || reads(right);
}

bool GurobiCodeGenerator::settle_infinite_side(
    const Value &left, const Value &right, const std::string &diff, Rel rel,
    const std::string &truth, Tie tie, const std::function<void(const std::string &)> &line) {
    if (!may_read_infinity(left, right))
        return false;
    // The terms are finite at every point, so an infinite constant decides the comparison,
    // as the other back end decides it at compile time.
    const std::string c(kSideConstant);
    std::string holds;
    switch (rel) {
    case Rel::Ge:
    case Rel::Gt:
        holds = "(1 if " + c + " > 0 else 0)";
        break;
    case Rel::Le:
    case Rel::Lt:
        holds = "(1 if " + c + " < 0 else 0)";
        break;
    case Rel::Eq:
        holds = "0";
        break;
    case Rel::Ne:
        holds = "1";
        break;
    }
    const std::string held = tie == Tie::Equal ? " == " : tie == Tie::AtMost ? " <= " : " >= ";
    line("if math.isinf((" + c + " := gp.LinExpr(" + diff + ").getConstant())):");
    line(truth.empty() ? "    pass"
                       : "    model.addConstr(gp.LinExpr(" + truth + ")" + held + holds + ")");
    line("else:");
    return true;
}

void GurobiCodeGenerator::_constraint_implication_constraint(const Value &constraint_node,
                                                             const Value &constr_name_prefix,
                                                             const Value &current_iterators) {
    with_implication(*this, constr_name_prefix, current_iterators, [&](Implication &unit) {
        unit.encode(constraint_node);
        return true;
    });
}

} // namespace pemrix::script
