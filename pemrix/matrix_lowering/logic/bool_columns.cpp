// Columns of boolean expressions: each node's truth as a literal (a binary column, read as
// it is or negated) or a compile-time constant, tied both ways to the truths of its
// operands.
//
// A node is keyed by the truths of its operands, which are columns resolved under the
// bindings: two nodes that resolve to the same operand columns share one column, whatever
// the node objects or the loop values that led there. The same node object under equal
// bindings is answered from the run's memo without looking at its operands again.
#include <algorithm>
#include <cmath>

#include "_shared/guard.hpp"
#include "matrix_lowering/logic/logic_columns.hpp"
#include "matrix_lowering/recognisers.hpp"

namespace pemrix::matrix {

namespace {

// An operand whose value is a truth value (not a number): what "==" and "!=" between two of
// them compare is their truth. Parentheses are looked through; beside the boolean
// expressions of the predicate, any comparison and an implication count.
bool boolean_valued(const Value &operand) {
    const Value n = Recognisers::_unwrap_paren(operand);
    return BoolColumns::_is_bool_expr(n) || is_node(n, NodeKind::Implies) ||
           relation_of(n).has_value();
}

} // namespace

// ------------------------------------------------------------------------------------------
// Node predicates
// ------------------------------------------------------------------------------------------

// name | indexed_name with sem_type "boolean"
bool BoolColumns::_is_bool_var(const Value &x) {
    return (is_node(x, NodeKind::Name) || is_node(x, NodeKind::IndexedName)) &&
           x.get("sem_type") == Value("boolean");
}

// anything tagged boolean, a literal, v == e with a variable side, and, or, not
bool BoolColumns::_is_bool_expr(const Value &x) {
    if (!x.is_dict())
        return false;
    if (x.get("sem_type") == Value("boolean") || is_node(x, NodeKind::BooleanLiteral))
        return true;
    if (is_node(x, NodeKind::Constraint) && op_of(x) == Op::Eq) {
        for (const char *side : {"left", "right"}) {
            const Value s = x.get(side);
            if (is_node(s, NodeKind::Name) || is_node(s, NodeKind::IndexedName))
                return true;
        }
        return false;
    }
    return is_node(x, NodeKind::And) || is_node(x, NodeKind::Or) || is_node(x, NodeKind::Not);
}

// and | or | binop | parenthesized_expression | not, tagged boolean
bool BoolColumns::_is_bool_composite(const Value &x) {
    if (!x.is_dict() || x.get("sem_type") != Value("boolean"))
        return false;
    return is_node(x, NodeKind::And) || is_node(x, NodeKind::Or) || is_node(x, NodeKind::Binop) ||
           is_node(x, NodeKind::Paren) || is_node(x, NodeKind::Not);
}

// b == E | E == b
std::optional<std::pair<Value, Value>> BoolColumns::_extract_var_equality(const Value &n0) {
    const Value n = Recognisers::_unwrap_paren(n0);
    if (!is_node(n, NodeKind::Binop) || op_of(n) != Op::Eq)
        return std::nullopt;
    const Value left = n.get("left");
    const Value right = n.get("right");
    if (!left.is_dict() || !right.is_dict())
        return std::nullopt;
    auto expression_side = [](const Value &e) {
        return e.get("sem_type") == Value("boolean") && !is_node(e, NodeKind::Name) &&
               !is_node(e, NodeKind::IndexedName);
    };
    if (_is_bool_var(left) && expression_side(right))
        return std::pair{left, right};
    if (_is_bool_var(right) && expression_side(left))
        return std::pair{right, left};
    return std::nullopt;
}

// ------------------------------------------------------------------------------------------
// Atoms
// ------------------------------------------------------------------------------------------

// v == 1 | v == 0 | 1 == v | 0 == v
std::pair<std::string, int> BoolColumns::_atomic_bool(const Value &node, const Value &env) {
    if (!node.is_dict())
        throw SemanticError(std::string(kNonDictAtom));
    if (is_node(node, NodeKind::Constraint) && op_of(node) == Op::Eq) {
        const Value &left = node.at("left");
        const Value &right = node.at("right");
        for (const auto &[var, num] : {std::pair{&left, &right}, std::pair{&right, &left}}) {
            if (!Recognisers::_is_var(*var) || !Recognisers::_is_number_01(*num))
                continue;
            const std::string vname = is_node(*var, NodeKind::IndexedName)
                                          ? m_state.gen._multi_indexed_var_name(*var, env)
                                          : str(var->at("value"));
            return {vname, num->at("value") == Value(1) ? 1 : -1};
        }
    }
    throw SemanticError(std::string(kUnsupportedAtom));
}

// ------------------------------------------------------------------------------------------
// Truths of nodes
// ------------------------------------------------------------------------------------------
std::string BoolColumns::env_text(const Value &env) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (env.is_dict())
        env.as_dict().for_each(
            [&](const Value &k, const Value &v) { entries.emplace_back(repr(k), repr(v)); });
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto &[k, v] : entries) {
        out.append(k).push_back('\x1f');
        out.append(v).push_back('\x1e');
    }
    return out;
}

std::string BoolColumns::_bool_expr_var(const Value &node, const Value &env) {
    RunState::Attempt attempt(m_state);
    std::string name = column(term(node, env));
    attempt.keep();
    return name;
}

BoolTerm BoolColumns::term(const Value &node, const Value &env) {
    DepthGuard guard(m_depth);
    std::optional<MemoKey> key;
    if (node.is_dict()) {
        key = MemoKey{node.dict_ptr().get(), env_text(env)};
        if (auto it = m_memo.find(*key); it != m_memo.end())
            return it->second.truth;
    }
    RunState::Attempt attempt(m_state);
    const BoolTerm t = dispatch(node, env);
    if (key) {
        // The entry holds the node, so no other node can take its address while it stands.
        m_memo.emplace(*key, MemoEntry{node, t});
        m_state.on_rollback([this, k = *key]() { m_memo.erase(k); });
    }
    attempt.keep();
    return t;
}

BoolTerm BoolColumns::dispatch(const Value &node, const Value &env) {
    if (!node.is_dict())
        throw SemanticError(std::string(kInvalidBoolNode) + quoted_value(node));
    const NodeKind k = node_kind(node);
    if (k == NodeKind::AuxVar && node.get("sem_type") == Value("boolean"))
        return aux_var(node);
    if (k == NodeKind::Paren)
        return term(node.get("expression"), env);
    if (k == NodeKind::BooleanLiteral || k == NodeKind::Number)
        return BoolTerm::constant(node.get("value").truthy());
    if (k == NodeKind::Name || k == NodeKind::IndexedName) {
        // A variable's truth is its column when that column is binary, else v != 0; a
        // parameter is a constant.
        return m_truth.truth_of(m_truth.form(node, env), Rel::Ne);
    }
    // v == 1 | v == 0 over a 0/1 column: that column or its negation. Over any other column
    // the test is a comparison of its own.
    if (k == NodeKind::Constraint && op_of(node) == Op::Eq) {
        std::optional<std::pair<std::string, int>> atom;
        try {
            atom = _atomic_bool(node, env);
        } catch (const SemanticError &) {
        }
        // A loop variable hides a column of its name.
        if (atom && env.is_dict() && env.as_dict().contains(Value(atom->first)))
            atom.reset();
        if (atom)
            if (const std::int64_t *col = m_state.gen.var_indices.find(atom->first)) {
                const auto [lo, hi] = m_state.gen.big_m_column_range(*col);
                if (column_integral(m_state.gen, *col) && lo >= 0.0 && hi <= 1.0)
                    return BoolTerm::of_column(*col, atom->second != 1);
            }
    }
    if (const std::optional<Rel> relation = relation_of(node)) {
        const Rel rel = *relation;
        const Value &left = node.at("left");
        const Value &right = node.at("right");
        if ((rel == Rel::Eq || rel == Rel::Ne) && boolean_valued(left) && boolean_valued(right)) {
            const BoolTerm a = term(left, env);
            const BoolTerm b = term(right, env);
            return rel == Rel::Eq ? equivalent(a, b) : exclusive_or(a, b);
        }
        return m_truth.comparison_truth(node, env);
    }
    if (k == NodeKind::Not)
        return !term(node.at("value"), env);
    if (k == NodeKind::And || k == NodeKind::Or) {
        std::vector<BoolTerm> operands;
        for (const Value &leaf : chain(node, k))
            operands.push_back(term(leaf, env));
        return k == NodeKind::And ? all_of(operands) : any_of(operands);
    }
    if (k == NodeKind::Implies) {
        const BoolTerm premise = term(node.at("left"), env);
        const BoolTerm conclusion = term(node.at("right"), env);
        return any_of({!premise, conclusion});
    }
    // A named column that is not declared boolean has no truth of its own: refused by its
    // kind and text, not by the bare name that would read as a name of the model.
    if (k == NodeKind::AuxVar)
        throw SemanticError(std::string(kUnsupportedBoolNode) + std::string(wire_name(k)) + " (" +
                            construct_text(node) + ")");
    // A value of the data (a number, a field, an aggregate of numbers) holds when it is not 0.
    if (const std::optional<bool> decided = m_truth.ground_truth(node, env))
        return BoolTerm::constant(*decided);
    throw SemanticError(std::string(kUnsupportedBoolNode) + construct_text(node));
}

// The operands of a chain of one connective, through parentheses, in written order.
std::vector<Value> BoolColumns::chain(const Value &node, NodeKind kind) {
    std::vector<Value> leaves;
    std::vector<Value> stack{node};
    while (!stack.empty()) {
        const Value n = stack.back();
        stack.pop_back();
        const Value inner = Recognisers::_unwrap_paren(n);
        if (is_node(inner, kind)) {
            stack.push_back(inner.at("right"));
            stack.push_back(inner.at("left"));
        } else {
            leaves.push_back(n);
        }
    }
    return leaves;
}

// A named binary column: registered on first sight, refused when the name is a column that
// is not binary.
BoolTerm BoolColumns::aux_var(const Value &node) {
    SciPyCSCCodeGenerator &gen = m_state.gen;
    const std::string vname = str(node.at("name"));
    if (const std::int64_t *idx = gen.var_indices.find(vname)) {
        const auto [lo, hi] = gen.big_m_column_range(*idx);
        const auto pos = static_cast<std::size_t>(*idx);
        const bool integral =
            gen.integrality && pos < gen.integrality->size() && (*gen.integrality)[pos] == 1;
        if (!integral || lo < 0.0 || hi > 1.0)
            throw SemanticError(std::string(kAuxVarNotBinaryHead) + vname +
                                std::string(kAuxVarNotBinaryTail));
        PEMRIX_LOG(gen.log, LOG_DEBUG,
                   "[DEBUG] aux_var node already registered: " + vname + " (idx=" + repr_int(*idx) +
                       ")");
        return BoolTerm::of_column(*idx);
    }
    const std::int64_t idx = m_state.add_binary(vname);
    PEMRIX_LOG(gen.log, LOG_DEBUG,
               "[DEBUG] Registered aux_var node: " + vname + " (idx=" + repr_int(idx) + ")");
    return BoolTerm::of_column(idx);
}

// ------------------------------------------------------------------------------------------
// Columns of truths
// ------------------------------------------------------------------------------------------

std::string BoolColumns::column(const BoolTerm &t) {
    SciPyCSCCodeGenerator &gen = m_state.gen;
    if (t.is_constant) {
        std::optional<std::int64_t> &held = t.value ? m_true_col : m_false_col;
        if (!held) {
            const std::int64_t z = m_state.new_aux_column();
            m_state.emitter.add_eq_row({{z, 1.0}}, t.value ? 1.0 : 0.0);
            held = z;
            m_state.on_rollback([&held]() { held.reset(); });
        }
        return std::string(gen.var_names[static_cast<std::size_t>(*held)]);
    }
    if (!t.negated)
        return std::string(gen.var_names[static_cast<std::size_t>(t.column)]);
    if (auto it = m_neg.find(t.column); it != m_neg.end())
        return std::string(gen.var_names[static_cast<std::size_t>(it->second)]);
    // z + v = 1
    const std::int64_t z = m_state.new_aux_column();
    m_state.emitter.add_eq_row({{t.column, 1.0}, {z, 1.0}}, 1.0);
    m_neg.emplace(t.column, z);
    m_state.on_rollback([this, v = t.column]() { m_neg.erase(v); });
    return std::string(gen.var_names[static_cast<std::size_t>(z)]);
}

Value BoolColumns::literal_key(const BoolTerm &t) const {
    return Value::tuple(
        {Value(m_state.gen.var_names[static_cast<std::size_t>(t.column)]), Value(t.negated)});
}

std::optional<BoolTerm> BoolColumns::cached(const Value &key) const {
    if (const Value *held = m_state.subtree_var_cache.as_dict().find(key); held && held->is_str())
        if (const std::int64_t *col = m_state.gen.var_indices.find(held->as_str()))
            return BoolTerm::of_column(*col);
    return std::nullopt;
}

BoolTerm BoolColumns::all_of(const std::vector<BoolTerm> &xs) { return connective(true, xs); }
BoolTerm BoolColumns::any_of(const std::vector<BoolTerm> &xs) { return connective(false, xs); }

BoolTerm BoolColumns::connective(bool is_and, const std::vector<BoolTerm> &xs) {
    // Constants decide or drop out; repeated literals count once; x with !x decides.
    std::vector<BoolTerm> lits;
    for (const BoolTerm &x : xs) {
        if (x.is_constant) {
            if (x.value != is_and)
                return BoolTerm::constant(!is_and);
            continue;
        }
        lits.push_back(x);
    }
    std::sort(lits.begin(), lits.end(), [](const BoolTerm &a, const BoolTerm &b) {
        return a.column != b.column ? a.column < b.column : a.negated < b.negated;
    });
    lits.erase(std::unique(lits.begin(), lits.end(),
                           [](const BoolTerm &a, const BoolTerm &b) {
                               return a.column == b.column && a.negated == b.negated;
                           }),
               lits.end());
    for (std::size_t i = 1; i < lits.size(); ++i)
        if (lits[i].column == lits[i - 1].column)
            return BoolTerm::constant(!is_and);
    if (lits.empty())
        return BoolTerm::constant(is_and);
    if (lits.size() == 1)
        return lits.front();

    std::vector<Value> parts;
    parts.reserve(lits.size());
    for (const BoolTerm &l : lits)
        parts.push_back(literal_key(l));
    const Value key = Value::tuple({Value(is_and ? "and" : "or"), Value::tuple(std::move(parts))});
    if (std::optional<BoolTerm> hit = cached(key))
        return *hit;

    RunState::Attempt attempt(m_state);
    const std::int64_t z = m_state.new_aux_column();
    // [l] is x, or 1 - x for a negated literal: its constant goes to the right-hand side.
    auto lit_terms = [](const BoolTerm &l, double sign, std::vector<RowTerm> &row, double &rhs) {
        if (l.negated) {
            row.emplace_back(l.column, -sign);
            rhs -= sign;
        } else {
            row.emplace_back(l.column, sign);
        }
    };
    std::vector<RowTerm> sum_row{{z, is_and ? -1.0 : 1.0}};
    double sum_rhs = is_and ? static_cast<double>(lits.size()) - 1.0 : 0.0;
    for (const BoolTerm &l : lits) {
        // and: z <= [l]; or: [l] <= z.
        std::vector<RowTerm> row{{z, is_and ? 1.0 : -1.0}};
        double rhs = 0.0;
        lit_terms(l, is_and ? -1.0 : 1.0, row, rhs);
        m_state.emitter.add_ub_row(std::move(row), rhs);
        // and: sum[l] - z <= n - 1; or: z - sum[l] <= 0.
        lit_terms(l, is_and ? 1.0 : -1.0, sum_row, sum_rhs);
    }
    m_state.emitter.add_ub_row(std::move(sum_row), sum_rhs);
    m_state.remember(m_state.subtree_var_cache, key,
                     Value(m_state.gen.var_names[static_cast<std::size_t>(z)]));
    attempt.keep();
    return BoolTerm::of_column(z);
}

BoolTerm BoolColumns::exclusive_or(const BoolTerm &a, const BoolTerm &b) {
    if (a.is_constant)
        return a.value ? !b : b;
    if (b.is_constant)
        return b.value ? !a : a;
    // x ^ !y = !(x ^ y): the column is of the plain columns, the parity says how to read it.
    const bool parity = a.negated != b.negated;
    if (a.column == b.column)
        return BoolTerm::constant(parity);
    const std::int64_t x = std::min(a.column, b.column);
    const std::int64_t y = std::max(a.column, b.column);
    const Value key = Value::tuple(
        {Value("xor"),
         Value::tuple({literal_key(BoolTerm::of_column(x)), literal_key(BoolTerm::of_column(y))})});
    if (std::optional<BoolTerm> hit = cached(key))
        return BoolTerm::of_column(hit->column, parity);
    RunState::Attempt attempt(m_state);
    const std::int64_t z = m_state.new_aux_column();
    m_state.emitter.add_ub_row({{z, -1.0}, {x, 1.0}, {y, -1.0}}, 0.0);
    m_state.emitter.add_ub_row({{z, -1.0}, {x, -1.0}, {y, 1.0}}, 0.0);
    m_state.emitter.add_ub_row({{z, 1.0}, {x, -1.0}, {y, -1.0}}, 0.0);
    m_state.emitter.add_ub_row({{z, 1.0}, {x, 1.0}, {y, 1.0}}, 2.0);
    m_state.remember(m_state.subtree_var_cache, key,
                     Value(m_state.gen.var_names[static_cast<std::size_t>(z)]));
    attempt.keep();
    return BoolTerm::of_column(z, parity);
}

BoolTerm BoolColumns::equivalent(const BoolTerm &a, const BoolTerm &b) {
    return !exclusive_or(a, b);
}

void BoolColumns::require(const BoolTerm &t, bool value) {
    if (t.is_constant) {
        if (t.value != value)
            m_state.emitter.add_ub_row({}, -1.0); // 0 <= -1: the model has no solution
        return;
    }
    const bool column_value = value != t.negated;
    m_state.emitter.add_eq_row({{t.column, 1.0}}, column_value ? 1.0 : 0.0);
}

void BoolColumns::tie(std::int64_t var_col, const BoolTerm &t) {
    if (t.is_constant) {
        m_state.emitter.add_eq_row({{var_col, 1.0}}, t.value ? 1.0 : 0.0);
    } else if (t.negated) {
        m_state.emitter.add_eq_row({{var_col, 1.0}, {t.column, 1.0}}, 1.0); // v = 1 - x
    } else if (t.column != var_col) {
        m_state.emitter.add_eq_row({{var_col, 1.0}, {t.column, -1.0}}, 0.0); // v = x
    }
}

} // namespace pemrix::matrix
