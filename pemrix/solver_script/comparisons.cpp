// Comparison constraints: one chain of shapes tried in a fixed order (a logical expression
// required to hold or to fail, a boolean variable tied to a comparison, a bound on a counting
// sum, a variable equal to "at least k of them", a disequality) and the plain row that ends
// it.
//
// The solver library takes only <=, >= and == between expressions: a strict comparison
// becomes the shifted non-strict row when its sides are integer-valued and is refused
// otherwise, and a comparison or logical expression standing as a side counts as its 0/1
// value.
#include <cmath>
#include <utility>

#include "_shared/guard.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/doubles.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

bool is_number_node(const Value &n) { return is_node(n, NodeKind::Number); }

// A sum whose summand, brackets removed, is a comparison.
bool is_sum_of_comparisons(const Value &n) {
    Value s = unwrap_parens(n);
    if (!is_node(s, NodeKind::Sum))
        return false;
    return model::one_row(relation_of(unwrap_parens(s.get("expression"))));
}

// A threshold of the count Σ (an integer) moved to the nearest one that means the same:
// Σ > k is Σ >= floor(k) + 1, Σ >= k is Σ >= ceil(k), Σ <= k is Σ <= floor(k) and Σ < k is
// Σ <= ceil(k) - 1. A float keeps its kind, so 2 gives 3 and 2.0 gives 3.0.
Value count_threshold(const Value &k, Rel rel) {
    if (!k.is_number())
        throw TypeError(std::string("unsupported operand type(s) for +: '") + kind_name(k.kind()) +
                        "' and 'int'");
    if (k.is_integral()) {
        std::int64_t v = k.is_bool() ? (k.as_bool() ? 1 : 0) : k.as_int();
        if (rel == Rel::Gt)
            return Value(v + 1);
        if (rel == Rel::Lt)
            return Value(v - 1);
        return Value(v);
    }
    double d = k.as_float();
    if (!std::isfinite(d))
        return k;
    switch (rel) {
    case Rel::Gt:
        return Value(std::floor(d) + 1.0);
    case Rel::Ge:
        return Value(std::ceil(d));
    case Rel::Le:
        return Value(std::floor(d));
    case Rel::Lt:
        return Value(std::ceil(d) - 1.0);
    case Rel::Eq:
    case Rel::Ne:
        break;
    }
    return k;
}

// A text safe as the tail of a script identifier: other characters hex-escaped.
std::string identifier_tail(const std::string &s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (char ch : s) {
        auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '_') {
            out.push_back(ch);
        } else {
            out += "_x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        }
    }
    return out;
}

} // namespace

struct GurobiCodeGenerator::Comparison {
    const Value &node;
    const Value &prefix;
    const Value &iters;
    Value op, left_node, right_node, L, R;
    std::optional<Rel> rel; // the relation of `op`

    // The operator and the sides of a binop or constraint node.
    void set(const Value &from) {
        op = from.at("op");
        rel = relation_of(from);
        left_node = from.at("left");
        right_node = from.at("right");
        L = unwrap_parens(left_node);
        R = unwrap_parens(right_node);
    }
    std::string prefix_text() const { return str(prefix); }
};

void GurobiCodeGenerator::_constraint_constraint(const Value &constraint_node,
                                                 const Value &constr_name_prefix,
                                                 const Value &current_iterators) {
    Comparison c{constraint_node, constr_name_prefix, current_iterators, {}, {}, {}, {}, {}, {}};
    c.set(constraint_node);

    // A comparison equated with the literal true is that comparison.
    auto is_true_literal = [](const Value &n) {
        if (!is_node(n, NodeKind::BooleanLiteral))
            return false;
        Value v = n.get("value");
        return v.is_bool() && v.as_bool();
    };
    if (c.rel == Rel::Eq && is_true_literal(c.R) && model::one_row(relation_of(c.L))) {
        Value l = c.L;
        c.set(l);
    }
    if (c.rel == Rel::Eq && is_true_literal(c.L) && model::one_row(relation_of(c.R))) {
        Value r = c.R;
        c.set(r);
    }
    // A disequality of numbers equated with false (or unlike true) is its equation, a row that
    // holds exactly, where its 0/1 value held at 0 would hold it within its tolerance.
    if (c.rel == Rel::Eq || c.rel == Rel::Ne) {
        const Value l = c.L, r = c.R;
        for (const auto &[e, literal] : {std::pair{&l, &r}, std::pair{&r, &l}}) {
            if (!is_node(*literal, NodeKind::BooleanLiteral) || !literal->get("value").is_bool() ||
                relation_of(*e) != Rel::Ne || compares_truths(*e) ||
                literal->get("value").as_bool() == (c.rel == Rel::Eq))
                continue;
            Value equation(e->as_dict().copy());
            equation.as_dict().set(Value("op"), model::op_value(Op::Eq));
            c.set(equation);
            break;
        }
    }

    if (logic_shape(c) || bool_link_shape(c) || cardinality_shape(c) ||
        reified_cardinality_shape(c) || disequality_shape(c))
        return;
    plain_row(c);
}

// (a && b) == true, !(...) == true, (a || b) != false, (a => b) == false, false == (...),
// ((a) != (b)) == false: a connective, or a comparison of truths, over decision variables
// required to hold or to fail, as rows over its literals (require_truth).
bool GurobiCodeGenerator::logic_shape(Comparison &c) {
    if (c.rel != Rel::Eq && c.rel != Rel::Ne)
        return false;
    for (const auto &[e, literal] : {std::pair{&c.L, &c.R}, std::pair{&c.R, &c.L}}) {
        if (!is_node(*literal, NodeKind::BooleanLiteral) || !literal->get("value").is_bool())
            continue;
        if ((!is_connective(*e) && !compares_truths(*e)) || !mentions_variable(*e, c.iters))
            continue;
        const bool value = literal->get("value").as_bool() == (c.rel == Rel::Eq);
        require_truth(*e, value, Value(c.prefix_text()), c.iters);
        return true;
    }
    return false;
}

// b == (x >= 3), b <= (...), (x >= 3) == b: the boolean variable against the comparison's
// 0/1 value.
bool GurobiCodeGenerator::bool_link_shape(Comparison &c) {
    if (c.rel != Rel::Eq && c.rel != Rel::Le && c.rel != Rel::Ge)
        return false;
    // The operands keep the model's order; the comparison's side becomes its 0/1 value.
    auto link = [&](const Value &bool_node, const Value &comparison, bool bool_first) {
        std::string bool_var = expression_text(_traverse_expression(bool_node, c.iters));
        std::string comp_var = expression_text(_reify_scoped_comparison(comparison, c.iters));
        const std::string &first = bool_first ? bool_var : comp_var;
        const std::string &second = bool_first ? comp_var : bool_var;
        _add_code_line("model.addConstr(" + first + " " + c.op.as_str() + " " + second +
                       ", name=" + _format_name_expr(c.prefix_text()) + ")");
        return true;
    };
    if (is_bool_dvar(*this, c.left_node) && model::one_row(relation_of(c.R)))
        return link(c.left_node, c.R, true);
    if (is_bool_dvar(*this, c.right_node) && model::one_row(relation_of(c.L)))
        return link(c.right_node, c.L, false);
    return false;
}

Value GurobiCodeGenerator::primed_sum_meta(const Value &sum_node, const Value &current_iterators) {
    if (!_comparison_sum_meta)
        _comparison_sum_meta = Value::dict();
    // Writing the sum records its list; an error there is the constraint's error.
    if (!_comparison_sum_meta->as_dict().contains(node_identity(sum_node)))
        _traverse_expression(sum_node, current_iterators);
    return comparison_sum_record(sum_node).value_or(Value());
}

// sum(i in I) (x[i] >= 1) >= k: one row on the counting sum's list of binaries.
bool GurobiCodeGenerator::cardinality_shape(Comparison &c) {
    if (!model::one_row(c.rel) || !is_number_node(c.right_node) ||
        !is_sum_of_comparisons(c.left_node))
        return false;
    Value sum_node = unwrap_parens(c.left_node);
    const Rel rel = *c.rel;
    Value k = count_threshold(c.right_node.at("value"), rel);
    Value meta = primed_sum_meta(sum_node, c.iters);
    if (meta.is_none() || !meta.truthy())
        return false;
    auto [list_text, len_text] = _comparison_sum_accessors(meta, c.iters);
    std::string_view piece = (rel == Rel::Gt || rel == Rel::Ge)   ? ") >= "
                             : (rel == Rel::Lt || rel == Rel::Le) ? ") <= "
                                                                  : ") == ";
    _add_code_line("model.addConstr(gp.quicksum(" + expression_text(list_text) +
                   std::string(piece) + source_literal(k) +
                   ", name=" + _format_name_expr(c.prefix_text(), "_card") + ")");
    return true;
}

// v == (sum(...) (comparison) >= k): v is 1 exactly when at least k of the comparisons hold.
// The rows tie a binary to that truth; a v that is not a boolean variable is then set equal
// to the binary, so it takes the 0/1 value too.
bool GurobiCodeGenerator::reified_cardinality_shape(Comparison &c) {
    if (c.rel != Rel::Eq)
        return false;
    const Value r = unwrap_parens(c.right_node);
    if (!r.is_dict())
        return false;
    for (NodeKind form : {NodeKind::Constraint, NodeKind::Binop}) {
        if (node_kind(r) != form)
            continue;
        const std::optional<Rel> inner = relation_of(r);
        if (inner != Rel::Ge && inner != Rel::Gt)
            continue;
        if (!r.get("left").is_dict() || !is_number_node(r.get("right")))
            continue;
        Value sum_node = unwrap_parens(r.at("left"));
        if (!is_node(sum_node, NodeKind::Sum))
            continue;
        Value k = count_threshold(r.at("right").at("value"), *inner);
        Value meta = primed_sum_meta(sum_node, c.iters);
        const NodeKind lk = node_kind(c.left_node);
        if (meta.is_none() || !meta.truthy() ||
            !(lk == NodeKind::Name || lk == NodeKind::IndexedName))
            continue;
        auto [list_v, len_v] = _comparison_sum_accessors(meta, c.iters);
        const std::string list = expression_text(list_v);
        std::string len = len_v.is_none() ? std::string() : expression_text(len_v);
        const std::string bool_var = expression_text(_traverse_expression(c.left_node, c.iters));
        const std::string k_text = source_literal(k);
        _add_code_line(std::string(form == NodeKind::Constraint
                                       ? "# Reified cardinality: "
                                       : "# Reified cardinality (binop): ") +
                       comment_text(bool_var + " == (sum(comparisons) >= " + k_text + ")"));
        if (len.empty())
            len = "len(" + list + ")";
        std::string b = bool_var;
        if (!is_bool_dvar(*this, c.left_node)) {
            b = next_free_name("_cmp_expr_", _comparison_expr_counter);
            _add_code_line(binary_var(b));
        }
        _add_code_line("model.addConstr(" + k_text + " * " + b + " - gp.quicksum(" + list +
                       ") <= 0, name=" + _format_name_expr(c.prefix_text(), "_reif_card1") + ")");
        _add_code_line("model.addConstr(gp.quicksum(" + list + ") - (" + k_text + "-1) - (" + len +
                       " - " + k_text + " + 1) * " + b +
                       " <= 0, name=" + _format_name_expr(c.prefix_text(), "_reif_card2") + ")");
        if (b != bool_var)
            _add_code_line("model.addConstr(" + bool_var + " == " + b +
                           ", name=" + _format_name_expr(c.prefix_text(), "_reif_card3") + ")");
        return true;
    }
    return false;
}

// left != right: b1 + b2 == 1 for two boolean variables; otherwise a flag chooses which side
// exceeds the other by the gap (1 between integer values, else EPS per unit of the row's
// largest coefficient), with M covering the whole range of the difference so that every value
// the bounds allow stays feasible.
bool GurobiCodeGenerator::disequality_shape(Comparison &c) {
    if (c.rel != Rel::Ne)
        return false;
    // w != 1 over a 0/1 variable: its literal held (w == 0); w != 2 always holds.
    if (binary_literal(c.node, c.iters)) {
        require_truth(c.node, true, Value(c.prefix_text()), c.iters);
        return true;
    }
    const Value &left_node = c.node.at("left");
    const Value &right_node = c.node.at("right");
    const auto [left, right] = folded_sides(row_parts(left_node, c.iters, c.prefix),
                                            row_parts(right_node, c.iters, c.prefix));
    // Two truths (boolean variables, comparisons, connectives) differ: their 0/1 values add
    // up to 1.
    auto truth = [&](const Value &n) {
        const Value u = unwrap_parens(n);
        return truth_valued(u) || is_bool_dvar(*this, u);
    };
    if (truth(left_node) && truth(right_node) &&
        (mentions_variable(left_node, c.iters) || mentions_variable(right_node, c.iters))) {
        _add_code_line("model.addConstr(" + left + " + " + right +
                       " == 1, name=" + repr_str(c.prefix_text() + "_xor") + ")");
        return true;
    }
    // Data on both sides: the script decides it (a row that always or never holds).
    if (!mentions_variable(left_node, c.iters) && !mentions_variable(right_node, c.iters)) {
        _add_code_line("model.addConstr(" + left + " != " + right +
                       ", name=" + _format_name_expr(c.prefix_text()) + ")");
        return true;
    }
    const std::string delta = "neq_flag_" + identifier_tail(c.prefix_text());
    if (c.iters.is_dict() && !c.iters.as_dict().empty()) {
        _add_code_line(binary_var(delta));
    } else {
        // The solver reports variables by name: never one a model variable has.
        std::string solver_name = delta;
        while (is_model_name(solver_name))
            solver_name += "_";
        _add_code_line(binary_var(delta, ", name=" + repr_str(solver_name)));
    }
    const Gap g = kept_gap(left_node, right_node, c.iters);
    state_scale(g, left + " - " + right);
    // A side at infinity: the sides differ wherever the script finds one.
    std::optional<LineWriter::Indent> finite;
    if (settle_infinite_side(left_node, right_node, left + " - " + right, Rel::Ne, "", Tie::Equal))
        finite.emplace(out);

    // A side without bounds, or an M the rule of doubles leaves undecided: indicator rows,
    // exact where any M would be a guess (and a large M leaves slack within the solver's
    // integrality tolerance).
    auto bounded = [](const std::optional<Bounds> &b) { return b && b->bounded(); };
    const std::string name1 = _format_name_expr(c.prefix_text(), "_neq1");
    const std::string name2 = _format_name_expr(c.prefix_text(), "_neq2");
    if (!bounded(linear_bounds(left_node)) || !bounded(linear_bounds(right_node)) ||
        big_m_open(left_node, right_node)) {
        _add_code_line("model.addConstr(" +
                       implied(delta + " == 0", left + " - " + right + " >= " + g.strict_text) +
                       ", name=" + name1 + ")");
        _add_code_line("model.addConstr(" +
                       implied(delta + " == 1", right + " - " + left + " >= " + g.strict_text) +
                       ", name=" + name2 + ")");
        return true;
    }
    // M covers the whole range of left - right: each row holds across it when its side of the
    // flag is not chosen.
    const std::string m_text = big_m_text(left_node, right_node, g, false);
    _add_code_line("model.addConstr(" + left + " - " + right + " + " + m_text + " * " + delta +
                   " >= " + g.strict_text + ", name=" + name1 + ")");
    _add_code_line("model.addConstr(" + right + " - " + left + " + " + m_text + " * (1 - " + delta +
                   ") >= " + g.strict_text + ", name=" + name2 + ")");
    return true;
}

std::string GurobiCodeGenerator::row_operand(const Value &node, const Value &current_iterators,
                                             const Value &constr_name_prefix) {
    return row_parts(node, current_iterators, constr_name_prefix).text();
}

LinearParts GurobiCodeGenerator::row_parts(const Value &node, const Value &current_iterators,
                                           const Value &constr_name_prefix) {
    Value u = unwrap_parens(node);
    LinearParts binary;
    binary.has_var = true;
    if (relation_of(u) && mentions_variable(u, current_iterators)) {
        binary.whole = expression_text(_reify_scoped_comparison(node, current_iterators));
        return binary;
    }
    if (is_connective(u) && mentions_variable(u, current_iterators)) {
        binary.whole = _boolean_expr_to_binary(u, constr_name_prefix, current_iterators);
        return binary;
    }
    return linear_parts(node, current_iterators, PartRole::Inner);
}

// model.addConstr(left op right, name=...). Strict comparisons: an integer-valued side
// against a number compares with the rounded number; two integer-valued sides get the
// margin 1; anything else is refused, since the solver has no strict rows.
void GurobiCodeGenerator::plain_row(Comparison &c) {
    if (!model::one_row(c.rel))
        throw not_supported(std::string(kOperatorQ) + shown_text(c.op) + "' in the constraint '" +
                            notes::construct_text(c.node) + "'");
    Rel rel = *c.rel;
    const LinearParts l = row_parts(c.left_node, c.iters, c.prefix);
    const LinearParts r = row_parts(c.right_node, c.iters, c.prefix);
    std::string left = l.text();
    std::string right = r.text();
    std::string whole; // the row's text when it is not "left op right"
    if ((rel == Rel::Lt || rel == Rel::Gt) &&
        (mentions_variable(c.left_node, c.iters) || mentions_variable(c.right_node, c.iters))) {
        const bool li = _is_integer_valued(c.left_node, c.iters);
        const bool ri = _is_integer_valued(c.right_node, c.iters);
        const Value lu = unwrap_parens(c.left_node), ru = unwrap_parens(c.right_node);
        // The forms below that read a number side take its value; the others take the sides'
        // difference, with its constants folded once.
        if (!is_number_node(lu) && !is_number_node(ru))
            std::tie(left, right) = folded_sides(l, r);
        // Each form below moves a side by a unit.
        const bool unit_step = (li && (ri || is_number_node(ru))) || (ri && is_number_node(lu)) ||
                               whole_row(c.left_node, c.right_node, c.iters) ||
                               m_strict_per_instance.count(c.node.dict_ptr().get()) != 0;
        if (unit_step) {
            const Value &k = li && is_number_node(ru) ? ru.at("value")
                             : is_number_node(lu)     ? lu.at("value")
                                                      : Value();
            note_whole_gap(c.left_node, c.right_node, c.iters,
                           k.is_number() ? std::optional<double>(k.to_double()) : std::nullopt);
        }
        if (li && is_number_node(ru)) {
            // L > k: L >= floor(k) + 1;  L < k: L <= ceil(k) - 1
            right = source_literal(count_threshold(ru.at("value"), rel));
            rel = rel == Rel::Gt ? Rel::Ge : Rel::Le;
        } else if (ri && is_number_node(lu)) {
            // k < R is R > k; k > R is R < k
            const Rel mirrored = rel == Rel::Lt ? Rel::Gt : Rel::Lt;
            left = source_literal(count_threshold(lu.at("value"), mirrored));
            rel = rel == Rel::Lt ? Rel::Le : Rel::Ge;
        } else if (li && ri) {
            if (rel == Rel::Gt)
                right = right + " + 1";
            else
                right = right + " - 1";
            rel = rel == Rel::Gt ? Rel::Ge : Rel::Le;
        } else if (unit_step) {
            // left - right = a + k with a integer-valued and k a constant the script knows:
            // a + k < 0 is a <= ceil(-k) - 1, a + k > 0 is a >= floor(-k) + 1. An infinite k
            // (from the data) settles the comparison alone: 0 against -k is that row.
            const std::string d = "_cmp_expr_diff";
            const std::string k = d + ".getConstant()";
            const std::string wide(model::rel_text(rel == Rel::Gt ? Rel::Ge : Rel::Le));
            const std::string bound =
                rel == Rel::Lt ? "math.ceil(-" + k + ") - 1" : "math.floor(-" + k + ") + 1";
            // (a right side whose constant went left is left out)
            const std::string diff = right == "0" && r.text() != "0" ? left : left + " - " + right;
            whole = "(" + d + " - " + k + " " + wide + " " + bound + ") if math.isfinite((" + d +
                    " := " + diff + ").getConstant()) else (gp.LinExpr(0) " + wide + " -" + k + ")";
        } else {
            throw NotSupportedError(model::strict_comparison_text(notes::construct_text(c.node)));
        }
    }
    const std::string op(model::rel_text(rel));
    // A row whose weights leave 1e-8..1e15 is written times the power of two the rule of
    // doubles gives, as the other back end writes it: Gurobi drops a weight below 1e-13.
    const double factor = whole.empty() ? row_factor(c.left_node, c.right_node) : 1.0;
    auto scaled = [factor](const std::string &side) {
        return factor == 1.0 ? side : repr_float(factor) + " * (" + side + ")";
    };
    const std::string name = _format_name_expr(c.prefix_text());
    if (whole.empty() && (rel == Rel::Lt || rel == Rel::Gt)) // strict, of ground sides
        whole = scaled(left) + " " + op + " " + scaled(right);
    if (!whole.empty()) {
        _add_code_line("model.addConstr(" + whole + ", name=" + name + ")");
        return;
    }
    char sense = op[0];
    if (rel == *c.rel && l.has_cst && r.has_cst && (l.has_var || r.has_var)) {
        // Constants on both sides would meet in a double: the variables go left and the
        // ground parts are folded on the right first.
        static const std::string none;
        left = joined(l.has_var ? l.var_text() : none, l.var_chain, Op::Sub,
                      r.has_var ? r.var_text() : none);
        right = joined(r.cst_text(), r.cst_chain, Op::Sub, l.cst_text());
    } else if (!mentions_variable(c.left_node, c.iters) &&
               mentions_variable(c.right_node, c.iters)) {
        // k <= x: Python's comparison turns it round into x >= k, and so does the row here.
        std::swap(left, right);
        sense = sense == '<' ? '>' : sense == '>' ? '<' : sense;
    }
    // The sides apart: the model class adds the row that `left op right` states, without
    // the comparison's object for each row.
    _add_code_line("model.addLConstr(" + scaled(left) + ", '" + std::string(1, sense) + "', " +
                   scaled(right) + ", name=" + name + ")");
}

} // namespace pemrix::script
