#include "model/bound_walk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "_shared/arith.hpp"
#include "_shared/errors.hpp"
#include "_shared/guard.hpp"
#include "model/functions.hpp"
#include "model/node_kind.hpp"
#include "model/operator.hpp"

namespace pemrix::model {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool is_reference(const Value &n) {
    const NodeKind k = node_kind(n);
    return k == NodeKind::Name || k == NodeKind::IndexedName;
}

// The value of a number node; nothing for one that holds no number.
std::optional<double> number_of(const Value &n) {
    if (!n.is_dict() || !is_node(n, NodeKind::Number))
        return std::nullopt;
    try {
        return py_float(n.get("value"));
    } catch (const PyError &) {
        return std::nullopt;
    }
}

} // namespace

bool mentions(const Value &node, const std::vector<std::string> &names, int &depth) {
    if (names.empty())
        return false;
    DepthGuard guard(depth);
    if (node.is_dict()) {
        const NodeKind k = node_kind(node);
        Value n = k == NodeKind::Name                 ? node.get("value")
                  : k == NodeKind::NameReferenceIndex ? node.get("name")
                                                      : Value();
        if (n.is_str() && std::find(names.begin(), names.end(), n.as_str()) != names.end())
            return true;
        bool hit = false;
        node.as_dict().for_each([&](const Value &, const Value &v) {
            if (!hit && (v.is_dict() || v.is_list()))
                hit = mentions(v, names, depth);
        });
        return hit;
    }
    if (node.is_list())
        for (const Value &v : node.items())
            if (mentions(v, names, depth))
                return true;
    return false;
}

// x op c | c op x
std::optional<ColumnRow> column_row(const Value &constraint) {
    if (!is_node(constraint, NodeKind::Constraint))
        return std::nullopt;
    const std::optional<RowSide> side = row_side(relation_of(constraint));
    if (!side)
        return std::nullopt;
    Value left = constraint.get("left"), right = constraint.get("right");
    if (is_reference(left) && is_node(right, NodeKind::Number))
        return ColumnRow{std::move(left), std::move(right), *side};
    if (is_reference(right) && is_node(left, NodeKind::Number)) {
        const RowSide mirrored = *side == RowSide::Upper   ? RowSide::Lower
                                 : *side == RowSide::Lower ? RowSide::Upper
                                                           : RowSide::Both;
        return ColumnRow{std::move(right), std::move(left), mirrored, false};
    }
    return std::nullopt;
}

void cover_entries(Dict &lbs, Dict &ubs, const Value &name, RowSide side, double c) {
    const Value *held_lo = lbs.find(name), *held_hi = ubs.find(name);
    auto number = [](const Value *v) {
        return v && v->is_number() ? std::optional(v->to_double()) : std::nullopt;
    };
    auto movable = [](const Value *v) { return !v || v->is_none() || v->is_number(); };
    const bool move_lo = movable(held_lo), move_hi = movable(held_hi);
    std::optional<double> lo = number(held_lo), hi = number(held_hi);
    const std::optional<double> lo0 = lo, hi0 = hi;
    cover_row(lo, hi, side, c);
    if (move_lo && lo != lo0)
        lbs.set(name, Value(*lo));
    if (move_hi && hi != hi0)
        ubs.set(name, Value(*hi));
}

void narrow_entries(Dict &lbs, Dict &ubs, const Value &name, const Interval &moved) {
    // Whether the held entry is a number at least as tight as `side`.
    auto holds = [&](const Dict &table, auto tighter_or_equal) {
        const Value *held = table.find(name);
        return held && held->is_number() && tighter_or_equal(held->to_double());
    };
    if (moved.has_lo() && !holds(lbs, [&](double v) { return v >= moved.lo; }))
        lbs.set(name, Value(moved.lo));
    if (moved.has_hi() && !holds(ubs, [&](double v) { return v <= moved.hi; }))
        ubs.set(name, Value(moved.hi));
}

std::vector<Value> forall_body(const Value &forall) {
    if (forall.has("constraint"))
        return {forall.at("constraint")};
    const Value list = forall.get("constraints");
    return list.is_list() || list.is_tuple() ? list.item_vector() : std::vector<Value>{};
}

void add_row(RowSet &rows, const std::vector<std::pair<std::int64_t, double>> &terms,
             double constant, RowSide side) {
    const double t = -constant;
    if (terms.empty() || std::isnan(t))
        return;
    rows.add(terms, side != RowSide::Upper ? t : -kInf, side != RowSide::Lower ? t : kInf);
}

// ---- the unconditional rows, read in each combination of their loops ----

void run_rows(const Value &node, const Value &env, LoopRows &rows, int &depth) {
    DepthGuard guard(depth);
    const NodeKind kind = node_kind(node);
    if (kind == NodeKind::Constraint)
        rows.row(node, env);
    else if (kind == NodeKind::Forall)
        rows.forall(node, forall_body(node), env);
    else
        rows.other(node);
}

// ---- the unconditional rows, read without running the loops ----

void RowWalk::walk(const Value &constraints) {
    std::vector<Loop> loops;
    for (const Value &c : py_iterate(constraints))
        node(c, loops, false);
}

void RowWalk::node(const Value &n, std::vector<Loop> &loops, bool conditional) {
    DepthGuard guard(m_depth);
    if (!n.is_dict())
        return;
    const NodeKind kind = node_kind(n);
    if (kind == NodeKind::Constraint) {
        if (!conditional && loops.empty())
            scalar_row(n);
        column(n, loops, conditional);
        return;
    }
    if (kind != NodeKind::Forall)
        return;
    const std::size_t outer = loops.size();
    const Value iters = n.get("iterators");
    // A filter, or a loop the walk cannot name, leaves the rows conditional: they need
    // not hold for every element.
    bool cond = conditional || !n.get("index_constraint").is_none();
    if (iters.is_list() || iters.is_tuple()) {
        for (const Value &it : iters.items()) {
            Value name = it.is_dict() ? it.get("iterator") : Value();
            Value rng = it.is_dict() ? it.get("range") : Value();
            if (!name.is_str() || !rng.is_dict()) {
                cond = true;
                continue;
            }
            loops.push_back({name.as_str(), rng});
        }
    } else {
        cond = true;
    }
    for (const Value &c : forall_body(n))
        node(c, loops, cond);
    loops.resize(outer);
}

// A comparison outside any loop and filter whose sides are sums of numbers and numbers
// times scalar decision variables.
void RowWalk::scalar_row(const Value &constraint) {
    const std::optional<RowSide> side = row_side(relation_of(constraint));
    if (!side)
        return;
    std::vector<std::pair<Value, double>> named;
    double constant = 0.0;
    if (!linear(constraint.get("left"), 1.0, named, constant) ||
        !linear(constraint.get("right"), -1.0, named, constant) || named.empty() ||
        !std::isfinite(constant))
        return;
    std::vector<std::pair<std::int64_t, double>> terms;
    for (const auto &[name, a] : named) {
        auto [at, fresh] =
            m_ids.try_emplace(name.as_str(), static_cast<std::int64_t>(m_names.size()));
        if (fresh) {
            m_names.push_back(name.as_str());
            const DeclaredType d = m_columns.scalar_variable(name).value_or(DeclaredType{});
            m_bounds.add_column(d.range, d.integral);
        }
        terms.emplace_back(at->second, a);
    }
    add_row(m_bounds.rows, terms, constant, *side);
}

bool RowWalk::linear(const Value &n, double scale, std::vector<std::pair<Value, double>> &terms,
                     double &constant) {
    DepthGuard guard(m_depth);
    if (!n.is_dict())
        return false;
    const NodeKind kind = node_kind(n);
    if (kind == NodeKind::Number) {
        const std::optional<double> v = number_of(n);
        if (v)
            constant += scale * *v;
        return v.has_value();
    }
    if (kind == NodeKind::Paren)
        return linear(n.get("expression"), scale, terms, constant);
    if (kind == NodeKind::Uminus || (kind == NodeKind::UnaryOp && op_of(n) == Op::Sub))
        return linear(n.get("value"), -scale, terms, constant);
    if (kind == NodeKind::Name) {
        Value name = n.get("value");
        if (!name.is_str() || !m_columns.scalar_variable(name))
            return false;
        terms.emplace_back(std::move(name), scale);
        return true;
    }
    if (kind != NodeKind::Binop)
        return false;
    const Op op = op_of(n);
    const Value left = n.get("left"), right = n.get("right");
    if (op == Op::Add || op == Op::Sub)
        return linear(left, scale, terms, constant) &&
               linear(right, op == Op::Sub ? -scale : scale, terms, constant);
    if (op != Op::Mul)
        return false;
    if (const std::optional<double> k = number_of(left))
        return std::isfinite(*k) && linear(right, scale * *k, terms, constant);
    if (const std::optional<double> k = number_of(right))
        return std::isfinite(*k) && linear(left, scale * *k, terms, constant);
    return false;
}

// x >= c, x <= c, x == c and the mirrored c >= x, c <= x, c == x.
void RowWalk::column(const Value &constraint, const std::vector<Loop> &loops, bool conditional) {
    const std::optional<ColumnRow> row = column_row(constraint);
    if (!row)
        return;
    try {
        const double c = py_float(row->number.get("value"));
        if (!everywhere(row->column, loops, conditional))
            return;
        const bool indexed = is_node(row->column, NodeKind::IndexedName);
        m_columns.bound(row->column.get(indexed ? "name" : "value"), row->side, c);
    } catch (const PyError &) {
    }
}

// The row is stated for every element of the variable: a scalar outside any loop or under
// loops that run at least once; an indexed variable under loops whose variables index it in
// order over its whole declared domain.
bool RowWalk::everywhere(const Value &var, const std::vector<Loop> &loops, bool conditional) {
    if (conditional)
        return false;
    std::vector<std::string> loop_names;
    for (const Loop &l : loops)
        loop_names.push_back(l.name);
    std::vector<bool> used(loops.size(), false);
    if (is_node(var, NodeKind::IndexedName)) {
        const std::optional<std::vector<Value>> dims = m_columns.dimensions(var.get("name"));
        const Value idx = var.get("dimensions");
        if (!dims || !idx.is_list() || idx.items().size() != dims->size() || dims->empty())
            return false;
        for (std::size_t k = 0; k < dims->size(); ++k) {
            const Value &ix = idx.items()[k];
            const Value n = ix.is_dict() && is_node(ix, NodeKind::NameReferenceIndex)
                                ? ix.get("name")
                                : Value();
            if (!n.is_str())
                return false;
            // The loop that binds the name last, as the environment would.
            std::size_t at = loops.size();
            for (std::size_t i = loops.size(); i-- > 0;)
                if (loops[i].name == n.as_str()) {
                    at = i;
                    break;
                }
            if (at == loops.size() || used[at])
                return false;
            used[at] = true;
            if (mentions(loops[at].range, loop_names, m_depth) ||
                !m_columns.covers(loops[at].range, (*dims)[k]))
                return false;
        }
    } else if (!is_node(var, NodeKind::Name)) {
        return false;
    }
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (used[i])
            continue;
        if (mentions(loops[i].range, loop_names, m_depth))
            return false;
        const std::optional<std::int64_t> n = m_columns.range_size(loops[i].range);
        if (!n || *n == 0)
            return false;
    }
    return true;
}

std::vector<std::pair<std::string, Interval>> RowWalk::implied() {
    std::vector<std::pair<std::string, Interval>> out;
    if (m_bounds.rows.size() == 0 || !m_bounds.propagate())
        return out;
    for (std::size_t j = 0; j < m_names.size(); ++j)
        out.emplace_back(m_names[j], m_bounds.moved(j));
    return out;
}

// ---- the values of an expression ----

namespace {

class ExpressionInterval {
  public:
    ExpressionInterval(IntervalLeaves &leaves, int &depth) : m_leaves(leaves), m_depth(depth) {}

    std::optional<Interval> of(const Value &n) {
        DepthGuard guard(m_depth);
        if (!n.is_dict())
            return std::nullopt;
        const NodeKind kind = node_kind(n);
        switch (kind) {
        case NodeKind::Name:
        case NodeKind::IndexedName:
            return variable(n, kind);
        case NodeKind::Number: {
            const Value v = n.get("value");
            return Interval::point(py_float(v.is_none() && !n.has("value") ? Value(0) : v));
        }
        case NodeKind::BooleanLiteral: {
            const double d = n.get("value").truthy() ? 1.0 : 0.0;
            return Interval{d, d};
        }
        case NodeKind::Binop:
            return binop(n);
        case NodeKind::Paren:
            return of(n.get("expression"));
        case NodeKind::Uminus: {
            const std::optional<Interval> b = of(n.get("value"));
            return b ? std::optional(-*b) : std::nullopt;
        }
        case NodeKind::Constraint:
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Not:
            return Interval{0.0, 1.0};
        case NodeKind::Conditional: {
            const std::optional<Interval> a = of(n.get("then")), b = of(n.get("else"));
            return a && b ? std::optional(hull(*a, *b)) : std::nullopt;
        }
        case NodeKind::Sum:
            return sum(n);
        case NodeKind::FieldAccess:
            return m_leaves.field(n);
        case NodeKind::Minl:
        case NodeKind::Maxl:
        case NodeKind::Funcall:
            return call(n);
        default:
            return std::nullopt;
        }
    }

  private:
    Interval variable(const Value &n, NodeKind kind) {
        if (kind == NodeKind::Name) {
            const Value name = n.get("value");
            if (name.is_str())
                for (auto it = m_bound.rbegin(); it != m_bound.rend(); ++it)
                    if (it->first == name.as_str())
                        return it->second;
        }
        return m_leaves.variable(n);
    }

    std::optional<Interval> binop(const Value &n) {
        // A comparison used as a number is 0 or 1.
        if (relation_of(n))
            return Interval{0.0, 1.0};
        const std::optional<Interval> l = of(n.get("left"));
        const std::optional<Interval> r = of(n.get("right"));
        if (!l || !r)
            return std::nullopt;
        const Op op = op_of(n);
        if (op == Op::Add)
            return *l + *r;
        if (op == Op::Sub)
            return *l - *r;
        if (op == Op::Mul)
            return product(*l, *r);
        if (op == Op::Div) {
            const std::optional<double> c = r->constant();
            return c ? quotient(*l, *c) : Interval{};
        }
        return std::nullopt;
    }

    // f(a, ...) of the function table: its interval rule over the arguments' intervals.
    std::optional<Interval> call(const Value &n) {
        const FunctionRow *f = function_of(n);
        const Value args = n.get("args");
        if (!f || !args.is_list() || !f->takes(args.items().size()))
            return std::nullopt;
        std::vector<Interval> in;
        for (const Value &a : args.items()) {
            const std::optional<Interval> i = of(a);
            if (!i)
                return std::nullopt;
            in.push_back(*i);
        }
        return f->interval(in);
    }

    // sum(i in R: f) e: the count of terms times the bounds of one term; a term the filter
    // drops counts as 0.
    std::optional<Interval> sum(const Value &n) {
        const Value iters = n.get("iterators");
        const std::vector<Value> list = iters.is_none() ? std::vector<Value>{} : py_iterate(iters);
        const std::size_t outer = m_bound.size();
        double count = 1.0;
        bool counted = true;
        std::vector<std::string> names;
        for (const Value &it : list) {
            const Value &rng = it.at("range");
            const Value name = it.get("iterator");
            std::vector<std::string> visible = names;
            for (const auto &b : m_bound)
                visible.push_back(b.first);
            // A range that reads a loop variable runs over values the walk does not follow.
            const LoopSpan span = mentions(rng, visible, m_depth) ? LoopSpan{} : m_leaves.loop(rng);
            if (!span.size)
                counted = false;
            else
                count *= static_cast<double>(*span.size);
            if (name.is_str()) {
                names.push_back(name.as_str());
                m_bound.emplace_back(name.as_str(), span.values);
            }
        }
        const std::optional<Interval> body = of(n.get("expression"));
        m_bound.resize(outer);
        if (!body)
            return std::nullopt;
        if (!counted)
            return Interval{};
        if (count == 0)
            return Interval{0.0, 0.0};
        Interval term = *body;
        if (!n.get("index_constraint").is_none())
            term = hull(term, Interval{0.0, 0.0});
        return scale(term, count);
    }

    IntervalLeaves &m_leaves;
    int &m_depth;
    // The loop variables of the sums walked into, each with the values it runs over.
    std::vector<std::pair<std::string, Interval>> m_bound;
};

} // namespace

std::optional<Interval> expression_interval(const Value &expr, IntervalLeaves &leaves, int &depth) {
    return ExpressionInterval(leaves, depth).of(expr);
}

} // namespace pemrix::model
