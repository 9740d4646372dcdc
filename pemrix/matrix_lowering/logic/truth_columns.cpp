// Truth columns of comparisons and the big-M sizing behind every M of the logical
// encodings.
//
// A comparison reads f rel 0 with f = g + c, g the sum of coefficient times column. When g
// takes integer values only (integral columns, integer coefficients) the thresholds are
// whole numbers and "false" is one unit away from "true"; otherwise the row's gap separates
// them, BOOL_EPS times the largest |coefficient| of g and never less than BOOL_EPS, so that
// every column crosses it by BOOL_EPS or more in its own units. A big-M is the exact slack
// of a row over the columns' bounds, so a relaxed row never cuts a point that the bounds
// admit.
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "fault_notes/fault_notes.hpp"
#include "matrix_lowering/logic/logic_columns.hpp"
#include "matrix_lowering/recognisers.hpp"
#include "model/doubles.hpp"

namespace pemrix::matrix {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// What the constant of `f` lost as its float against the numbers it was summed from, while it
// is still the constant that was summed (a constant moved since has no rest).
double form_rest(const LinearForm &f) {
    if (f.exact)
        return static_cast<double>(*f.exact) == f.constant ? integer_rest(*f.exact, f.constant)
                                                           : 0.0;
    return f.rest_of == f.constant ? f.rest : 0.0;
}

using model::ceil_integral;
using model::floor_integral;

// Whether a truth value stands somewhere inside an arithmetic expression (indices and
// names are not looked into: they never hold one).
bool contains_logical(const Value &node, int &depth) {
    if (node.is_list() || node.is_tuple()) {
        for (const Value &item : node.items())
            if (contains_logical(item, depth))
                return true;
        return false;
    }
    if (!node.is_dict())
        return false;
    if (truth_valued(node))
        return true;
    const NodeKind k = node_kind(node);
    if (k == NodeKind::Name || k == NodeKind::IndexedName || k == NodeKind::FieldAccess)
        return false;
    DepthGuard guard(depth);
    bool found = false;
    node.as_dict().for_each([&](const Value &key, const Value &child) {
        if (found || key == Value("iterators") || key == Value("index_constraint"))
            return;
        if (child.is_dict() || child.is_list())
            found = contains_logical(child, depth);
    });
    return found;
}

// The constant of an evaluated side as a number: texts in float() syntax convert, anything
// else is refused.
double coerce_numeric(const Value &v) {
    if (v.is_number())
        return v.to_double();
    if (v.is_str()) {
        try {
            return py_float(v);
        } catch (const ValueError &) {
            throw SemanticError(std::string(kNonNumericTermHead) + v.as_str() +
                                std::string(kNonNumericTermTail));
        }
    }
    throw SemanticError(std::string(kConstantTypeHead) + "<class '" + kind_name(v.kind()) + "'>" +
                        std::string(kConstantTypeTail));
}

Value env_dict(const Value &env) { return env.is_dict() ? env : Value::dict(); }

} // namespace

LinearForm finish_form(FormParts acc) {
    LinearForm f;
    for (const auto &[col, v] : merge_row_terms(std::move(acc.terms)))
        if (std::fabs(v) > kCoefTol)
            f.terms.emplace_back(col, v);
    const double whole = static_cast<double>(acc.whole);
    f.constant = acc.constant + whole;
    if (acc.constant == 0.0 && acc.rest == 0.0) {
        f.exact = acc.whole;
        return f;
    }
    // Knuth's two-sum, and what the integer lost as a double (past 2^53).
    f.rest = added_rest(acc.constant, acc.rest, whole, integer_rest(acc.whole, whole), f.constant);
    f.rest_of = f.constant;
    return f;
}

void add_constant(FormParts &acc, double value, std::optional<std::int64_t> exact, double scale,
                  double rest) {
    // A whole scale within the integers a double holds exactly.
    constexpr double kExactLimit = 9007199254740992.0; // 2**53
    if (exact && std::fabs(scale) <= kExactLimit && std::nearbyint(scale) == scale) {
        std::int64_t scaled = 0;
        std::int64_t sum = 0;
        if (!__builtin_mul_overflow(static_cast<std::int64_t>(scale), *exact, &scaled) &&
            !__builtin_add_overflow(acc.whole, scaled, &sum)) {
            acc.whole = sum;
            return;
        }
    }
    if (exact)
        rest = integer_rest(*exact, value);
    const double term = scale * value;
    const double sum = acc.constant + term;
    acc.rest =
        added_rest(acc.constant, acc.rest, term, scaled_rest(value, rest, scale, 0.0, term), sum);
    acc.constant = sum;
}

LinearForm decided_form(Rel rel, bool holds) {
    // 0 satisfies <=, >=, ==; 1 satisfies !=, >; -1 satisfies <.
    double c = 0.0;
    switch (rel) {
    case Rel::Le:
    case Rel::Eq:
        c = holds ? 0.0 : 1.0;
        break;
    case Rel::Ge:
        c = holds ? 0.0 : -1.0;
        break;
    case Rel::Ne:
    case Rel::Gt:
        c = holds ? 1.0 : 0.0;
        break;
    case Rel::Lt:
        c = holds ? -1.0 : 0.0;
        break;
    }
    return LinearForm{{}, c, static_cast<std::int64_t>(c)};
}

namespace {

// f rel 0 for a form whose constant is infinite (infinity in the data): the terms are finite
// at every point, so the relation is decided, and a row or a big-M of it would be infinite.
std::optional<LinearForm> decided_if_infinite(const LinearForm &f, Rel rel) {
    if (!std::isinf(f.constant))
        return std::nullopt;
    const bool above = f.constant > 0;
    bool holds = true;
    switch (rel) {
    case Rel::Le:
    case Rel::Lt:
        holds = !above;
        break;
    case Rel::Ge:
    case Rel::Gt:
        holds = above;
        break;
    case Rel::Eq:
        holds = false;
        break;
    case Rel::Ne:
        holds = true;
        break;
    }
    return decided_form(rel, holds);
}

} // namespace

void add_affine(SciPyCSCCodeGenerator &gen, FormParts &acc, const Affine &a, double scale) {
    for (const auto &[key, coef] : a.coefs) {
        if (std::fabs(coef) <= kCoefTol)
            continue;
        const std::int64_t idx = gen.coef_column(key);
        // A term on a name without a column would silently vanish from every row.
        if (idx < 0)
            throw gen._not_found_error("indexed variable or parameter", Value(gen.coef_name(key)));
        acc.terms.emplace_back(idx, scale * coef);
    }
    add_constant(acc, coerce_numeric(a.constant), exact_of(a), scale, a.rest);
}

bool column_integral(const SciPyCSCCodeGenerator &gen, std::int64_t col) {
    const auto pos = static_cast<std::size_t>(col);
    return gen.integrality && pos < gen.integrality->size() && (*gen.integrality)[pos] == 1;
}

// The largest (`upper`) or smallest value of the terms over the box. A column whose needed
// bound is open stands in with a bound BIG_M_DEFAULT beyond its other, known side (beyond 0
// when that is open too), and a warning names it.
double side_value(SciPyCSCCodeGenerator &gen, const std::vector<RowTerm> &terms, bool upper,
                  double *weight, double open_from) {
    double sum = 0.0;
    for (const auto &[col, a] : terms) {
        const auto [lo, hi] = gen.big_m_column_range(col);
        const bool take_hi = (a > 0) == upper;
        // A side the rows imply that adds open_from or more gives way to the declared one,
        // which holds as well: the model's own number, refused where HiGHS cannot hold it; a
        // side the declaration leaves open takes a stand-in.
        const auto sizing = [&](double side, bool hi_side) {
            if (!std::isfinite(side) || std::fabs(a * side) < open_from)
                return side;
            return gen.declared_side(col, hi_side);
        };
        const double range_side = take_hi ? hi : lo;
        double b = sizing(range_side, take_hi);
        if (std::isinf(b)) {
            const double other = sizing(take_hi ? lo : hi, !take_hi);
            const double stand_in =
                take_hi ? std::max(std::isfinite(other) ? other : 0.0, 0.0) + BIG_M_DEFAULT
                        : std::min(std::isfinite(other) ? other : 0.0, 0.0) - BIG_M_DEFAULT;
            if (std::isfinite(range_side) &&
                (take_hi ? range_side <= stand_in : range_side >= stand_in)) {
                sum += a * range_side;
                continue;
            }
            b = stand_in;
            gen.note_stand_in(col, take_hi, b, std::isfinite(range_side));
            if (weight)
                *weight += std::fabs(a);
        }
        sum += a * b;
    }
    return sum;
}

// ------------------------------------------------------------------------------------------
// Column ranges and the big-M warning (generator level: also serves _big_m_for_comparison)
// ------------------------------------------------------------------------------------------
std::pair<double, double> SciPyCSCCodeGenerator::big_m_column_range(std::int64_t col) const {
    // A side that holds no number (or NaN) says nothing.
    auto side = [](const Value *v, double open) {
        return v && v->is_number() && !std::isnan(v->to_double()) ? v->to_double() : open;
    };
    model::Interval range;
    const auto pos = static_cast<std::size_t>(col);
    if (has_bounds && pos < bounds.size())
        range = {side(&bounds[pos].lo, -kInf), side(&bounds[pos].hi, kInf)};
    if (pos < var_names.size()) {
        flush_recorded_bounds();
        const Value name(var_names[pos]);
        auto entry = [&](const std::optional<Value> &table) -> const Value * {
            return table && table->is_dict() ? table->as_dict().find(name) : nullptr;
        };
        range = model::meet(
            range, {side(entry(_collected_lbs), -kInf), side(entry(_collected_ubs), kInf)});
    }
    if (column_integral(*this, col))
        range = model::integral_inward(range);
    return {range.lo, range.hi};
}

double SciPyCSCCodeGenerator::declared_side(std::int64_t col, bool upper) const {
    const double open = upper ? kInf : -kInf;
    const auto pos = static_cast<std::size_t>(col);
    if (!has_bounds || pos >= bounds.size())
        return open;
    const Value &side = upper ? bounds[pos].hi : bounds[pos].lo;
    return side.is_number() && !std::isnan(side.to_double()) ? side.to_double() : open;
}

void SciPyCSCCodeGenerator::note_stand_in(std::int64_t col, bool upper, double value, bool far) {
    auto [at, fresh] = m_stand_ins.try_emplace(col, StandIn{-kInf, kInf});
    (far ? at->second.far : at->second.open) = true;
    if (upper)
        at->second.hi = std::min(at->second.hi, value);
    else
        at->second.lo = std::max(at->second.lo, value);
}

std::string SciPyCSCCodeGenerator::column_model_text(std::int64_t col) const {
    const auto pos = static_cast<std::size_t>(col);
    if (pos >= var_names.size())
        return repr_int(col);
    const ColumnBlock *block = pos < m_registered_columns ? block_of(col) : nullptr;
    if (!block)
        return std::string(var_names[pos]);
    return notes::element_text(block->variable, block->index_of(col).items());
}

std::string SciPyCSCCodeGenerator::named_columns(std::vector<std::int64_t> cols) const {
    constexpr std::size_t kNamed = 10;
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    std::string names;
    std::size_t named = 0;
    for (std::int64_t col : cols) {
        if (col < 0 || static_cast<std::size_t>(col) >= var_names.size())
            continue;
        if (named++ == kNamed) {
            names += ", ...";
            break;
        }
        names += (names.empty() ? "" : ", ") + repr_str(shown_text(column_model_text(col)));
    }
    return names;
}

// One warning for the compilation, after every row: a model whose big-M rows rest on many
// open bounds (a job shop's start times) reads one line that names them in order. The bounds
// too far for HiGHS get a line of their own.
void SciPyCSCCodeGenerator::warn_stand_ins() const {
    if (m_stand_ins.empty() || !log.on(LOG_WARNING))
        return;
    const auto warn = [&](bool StandIn::*kind, std::string_view head, std::string_view head_many,
                          std::string_view mid, std::string_view mid_many, std::string_view tail,
                          std::string_view tail_many) {
        std::vector<std::int64_t> cols;
        for (const auto &[col, s] : m_stand_ins)
            if (s.*kind)
                cols.push_back(col);
        if (cols.empty())
            return;
        std::string names;
        std::size_t shown = 0;
        for (const std::int64_t col : cols) {
            if (shown == kBigMOpenShown)
                break;
            names += (shown == 0                 ? ""
                      : shown + 1 == cols.size() ? " and "
                                                 : ", ") +
                     quoted_text(column_model_text(col));
            ++shown;
        }
        if (shown < cols.size())
            names += " and " + repr_int(static_cast<std::int64_t>(cols.size() - shown)) + " more";
        const bool one = cols.size() == 1;
        PEMRIX_LOG(log, LOG_WARNING,
                   std::string(one ? head : head_many) + names + std::string(one ? mid : mid_many) +
                       repr_float(BIG_M_DEFAULT) + std::string(one ? tail : tail_many));
    };
    warn(&StandIn::open, kBigMOpenHead, kBigMOpenHeadMany, kBigMOpenMid, kBigMOpenMid,
         kBigMOpenTail, kBigMOpenTailMany);
    warn(&StandIn::far, kBigMFarHead, kBigMFarHeadMany, kBigMFarMid, kBigMFarMidMany, kBigMFarTail,
         kBigMFarTailMany);
}

double
SciPyCSCCodeGenerator::row_gap(const std::vector<std::pair<std::int64_t, double>> &terms) const {
    if (whole_terms(*this, terms))
        return 1.0;
    double largest = 1.0;
    for (const auto &[col, a] : terms)
        largest = std::max(largest, std::fabs(a));
    return m_strict_gap * largest;
}

model::DoublesDecision
SciPyCSCCodeGenerator::judged_gap(const std::vector<std::pair<std::int64_t, double>> &terms,
                                  double side, bool negated) const {
    // The row's activity is the side where the comparison changes: its spacing there is the
    // least that rounding moves it by, whatever the terms' own sizes (those the script's
    // check meets at its point). A side HiGHS reads as infinite has its own refusal, which
    // names the cause: the gap is judged beside 0 there, where it passes.
    return model::decide_gap(row_gap(terms), std::fabs(side) < model::kDroppedSide ? side : 0.0,
                             negated);
}

double SciPyCSCCodeGenerator::side_gap(const std::vector<std::pair<std::int64_t, double>> &terms,
                                       double side, bool negated) const {
    const model::DoublesDecision d = judged_gap(terms, side, negated);
    if (d.action == model::DoublesAction::Undecided)
        throw NotSupportedError(model::doubles_reason(d));
    return d.number;
}

Threshold Threshold::operator-() const {
    Threshold t(-value);
    t.residue = -residue;
    t.gap = gap;
    return t;
}

Threshold moved_side(double base, double delta, const model::DoublesDecision &gap) {
    Threshold t(base + delta);
    if (gap.action != model::DoublesAction::Undecided)
        return t;
    // The rest of base + delta that the double rounded away, exactly (Knuth's two-sum).
    t.residue = sum_rest(base, delta, t.value);
    t.gap = gap;
    return t;
}

namespace {

// An integral column within [0, 1]: an auxiliary column (its bounds come at the end) or a
// model column declared or bounded so.
bool column_binary(const SciPyCSCCodeGenerator &gen, std::int64_t col) {
    if (!column_integral(gen, col))
        return false;
    const auto pos = static_cast<std::size_t>(col);
    if (pos >= gen.bounds.size())
        return true;
    const Value &lo = gen.bounds[pos].lo, &hi = gen.bounds[pos].hi;
    return lo.is_number() && hi.is_number() && lo.to_double() >= 0.0 && hi.to_double() <= 1.0;
}

} // namespace

void SciPyCSCCodeGenerator::note_gap_row(const std::vector<std::pair<std::int64_t, double>> &terms,
                                         double gap) {
    double weight = 0.0, rest = 0.0; // of the integral columns, and of those not binary
    for (const auto &[col, a] : terms)
        if (column_integral(*this, col)) {
            weight += std::fabs(a);
            if (!column_binary(*this, col))
                rest += std::fabs(a);
        }
    const double need = gap / (2.0 * (weight + 1.0));
    if (need < MIP_TOL_FLOOR) {
        for (const auto &[col, a] : terms) {
            if (static_cast<std::size_t>(col) < m_model_columns)
                m_doubt_columns.push_back(col);
            if (column_binary(*this, col))
                m_doubt_flags.push_back(col);
        }
        // With the binary columns fixed, what is left of the row weighs its integers by the
        // model's own coefficients, and HiGHS's answers for such rows (its "infeasible", its
        // bound) are those of a model that its tolerances only widen; its points are checked.
        // An integer column that is not binary and weighs as much as a big-M value brings
        // back the numbers of very different sizes under which those answers went wrong.
        if (rest > BIG_M_DEFAULT)
            m_doubt_undecided = true;
    }
    if (need >= m_gap_tolerance)
        return;
    m_gap_tolerance = need;
    m_gap_weight = weight;
    m_gap_width = gap;
}

double SciPyCSCCodeGenerator::_big_m_for_comparison(const Value &comp, const Value &env) {
    const Value env_eval = (env.is_dict() && !env.as_dict().empty()) ? env : Value::dict();
    FormParts acc;
    add_affine(*this, acc, _eval_expr(comp.get("left"), env_eval), 1.0);
    const Value rhs = comp.get("right");
    if (rhs.is_dict())
        add_affine(*this, acc, _eval_expr(rhs, env_eval), -1.0);
    else if (rhs.is_number())
        acc.constant -= rhs.to_double();
    const LinearForm f = finish_form(std::move(acc));
    const double f_max = side_value(*this, f.terms, true) + f.constant;
    const double f_min = side_value(*this, f.terms, false) + f.constant;
    const double width = std::max({std::fabs(f_min), std::fabs(f_max), f_max - f_min});
    return width + 1.0;
}

// ------------------------------------------------------------------------------------------
// Linear forms
// ------------------------------------------------------------------------------------------
LinearForm TruthColumns::form(const Value &expr, const Value &env) {
    FormParts acc;
    add_expr(acc, expr, env, 1.0);
    return finish_form(std::move(acc));
}

LinearForm TruthColumns::difference(const Value &left, const Value &right, const Value &env) {
    FormParts acc;
    add_expr(acc, left, env, 1.0);
    const std::size_t left_terms = acc.terms.size();
    add_expr(acc, right, env, -1.0);
    const bool terms_right = left_terms == 0 && !acc.terms.empty();
    LinearForm f = finish_form(std::move(acc));
    f.terms_right = terms_right;
    return f;
}

LinearForm TruthColumns::from_coefs(const CoefMap &coefs, double constant) {
    Affine a;
    a.coefs = coefs;
    a.constant = Value(constant);
    FormParts acc;
    add_affine(m_state.gen, acc, a, 1.0);
    return finish_form(std::move(acc));
}

void TruthColumns::add_truth(FormParts &acc, const BoolTerm &t, double scale) {
    if (t.is_constant) {
        if (t.value)
            add_constant(acc, 1.0, 1, scale);
        return;
    }
    if (t.negated) {
        add_constant(acc, 1.0, 1, scale);
        acc.terms.emplace_back(t.column, -scale);
    } else {
        acc.terms.emplace_back(t.column, scale);
    }
}

void TruthColumns::add_expr(FormParts &acc, const Value &expr, const Value &env, double scale) {
    DepthGuard guard(m_depth);
    SciPyCSCCodeGenerator &gen = m_state.gen;
    const Value node = Recognisers::_unwrap_paren(expr);
    if (!node.is_dict() && node.is_number()) {
        add_constant(acc, node.to_double(),
                     node.is_int() ? std::optional<std::int64_t>(node.as_int()) : std::nullopt,
                     scale);
        return;
    }
    int walk = 0;
    if (!node.is_dict() || !contains_logical(node, walk)) {
        add_affine(gen, acc, gen._eval_expr(node, env_dict(env)), scale);
        return;
    }
    if (truth_valued(node)) {
        add_truth(acc, m_logic.term(node, env), scale);
        return;
    }
    const NodeKind kind = node_kind(node);
    if (kind == NodeKind::Uminus) {
        add_expr(acc, node.at("value"), env, -scale);
        return;
    }
    if (kind == NodeKind::Binop) {
        const Op op = op_of(node);
        if (op == Op::Add || op == Op::Sub) {
            add_expr(acc, node.at("left"), env, scale);
            add_expr(acc, node.at("right"), env, op == Op::Add ? scale : -scale);
            return;
        }
        if (op == Op::Mul || op == Op::Div) {
            const LinearForm l = form(node.at("left"), env);
            const LinearForm r = form(node.at("right"), env);
            const LinearForm *var_side = &l;
            double k = r.constant;
            std::optional<std::int64_t> k_exact = r.exact;
            double k_rest = form_rest(r);
            if (op == Op::Div) {
                if (!r.terms.empty())
                    throw division_by_variable(construct_text(node));
                if (k == 0.0)
                    throw ZeroDivisionError(std::string(kFloatDivisionByZero));
                k = 1.0 / k;
                k_exact.reset();
                k_rest = 0.0;
            } else if (l.terms.empty()) {
                var_side = &r;
                k = l.constant;
                k_exact = l.exact;
                k_rest = form_rest(l);
            } else if (!r.terms.empty()) {
                throw nonlinear_term("variable * variable", construct_text(node));
            }
            for (const auto &[col, v] : var_side->terms)
                acc.terms.emplace_back(col, scale * k * v);
            std::optional<std::int64_t> product;
            std::int64_t p = 0;
            if (k_exact && var_side->exact &&
                !__builtin_mul_overflow(*k_exact, *var_side->exact, &p))
                product = p;
            add_constant(acc, k * var_side->constant, product, scale,
                         scaled_rest(var_side->constant, form_rest(*var_side), k, k_rest,
                                     k * var_side->constant));
            return;
        }
    }
    if (kind == NodeKind::Sum) {
        // One term per kept combination; the filter must be decided at compile time.
        ExpressionEvaluator &ev = gen.evaluator();
        gen.visit_iterator_combinations(
            node.at("iterators"), env_dict(env),
            [&](const Value &env2, const std::vector<Value> &) {
                if (ev._sum_index_constraint_satisfied(node, env2))
                    add_expr(acc, node.at("expression"), env2, scale);
            },
            node.get("index_constraint"));
        return;
    }
    // Anything else: the evaluator decides (a truth value inside it is refused there).
    add_affine(gen, acc, gen._eval_expr(node, env_dict(env)), scale);
}

bool TruthColumns::integral(const LinearForm &f) const { return whole_terms(m_state.gen, f.terms); }

// ------------------------------------------------------------------------------------------
// Big-M
// ------------------------------------------------------------------------------------------
void TruthColumns::collect_bounds() {
    if (m_bounds_collected)
        return;
    m_bounds_collected = true;
    SciPyCSCCodeGenerator &gen = m_state.gen;
    if (!gen._collected_lbs)
        gen._collected_lbs = Value::dict();
    if (!gen._collected_ubs)
        gen._collected_ubs = Value::dict();
    gen.flush_recorded_bounds();
    const Value constraints = gen.ast.get("constraints");
    if (!constraints.is_list())
        return;
    model::ColumnBounds columns;
    m_rows = &columns.rows;
    // Plans of the walk's own: the rows' pass keeps its plans' layouts while it waits.
    std::unique_ptr<AccessPlans> plans;
    if (gen.m_plans && !gen._resolve_param_value_override)
        plans = std::make_unique<AccessPlans>(gen);
    m_plans = plans.get();
    struct Reset {
        model::RowSet *&rows;
        AccessPlans *&plans;
        ~Reset() {
            rows = nullptr;
            plans = nullptr;
        }
    } reset{m_rows, m_plans};
    {
        // The rows go through these loops too and count them there.
        limits::SecondPass second;
        for (const Value &node : constraints.items())
            model::run_rows(node, Value::dict(), *this, m_depth);
    }

    // The box the registry and the rows' single columns give, then what the sums add.
    const std::size_t ncols = gen.var_names.size();
    for (std::size_t j = 0; j < ncols; ++j) {
        const auto col = static_cast<std::int64_t>(j);
        const auto [lo, hi] = gen.big_m_column_range(col);
        columns.add_column({lo, hi}, column_integral(gen, col));
    }
    // Rows that cross leave the model infeasible whatever M is; what the propagation got
    // that far stands.
    columns.propagate();
    collect_lattices(columns.rows);
    for (std::size_t j = 0; j < ncols; ++j) {
        // A side from 1e15 on sizes no big-M HiGHS holds: the rows of an infeasible model can
        // move a side that far without crossing (1e22 over three columns), and the stand-in
        // serves there instead, checked as it is where no side is known.
        const model::Interval moved = model::open_far_sides(columns.moved(j));
        model::narrow_entries(gen._collected_lbs->as_dict(), gen._collected_ubs->as_dict(),
                              Value(gen.var_names[j]), moved);
    }
}

namespace {

// Whether a constraint list holds a comparison that could bound a column at all.
bool has_comparison(const Value &node, int &depth) {
    if (node.is_list()) {
        for (const Value &item : node.items())
            if (has_comparison(item, depth))
                return true;
        return false;
    }
    if (is_node(node, NodeKind::Constraint))
        return true;
    if (!is_node(node, NodeKind::Forall))
        return false;
    DepthGuard guard(depth);
    return has_comparison(node.get("constraint"), depth) ||
           has_comparison(node.get("constraints"), depth);
}

} // namespace

// Every row of the model that holds unconditionally goes to the bound propagation: 2*x <=
// 10000 gives x <= 5000, and x + y <= 5000000 over x, y >= 0 gives each at most 5000000. Only
// plain comparisons and the bodies of foralls hold unconditionally; a row that cannot be
// evaluated here is left to the dispatcher, which reports it.
void TruthColumns::forall(const Value &node, const std::vector<Value> &inner, const Value &env) {
    SciPyCSCCodeGenerator &gen = m_state.gen;
    int walk = 0;
    if (!has_comparison(node, walk))
        return;
    const Value filter = node.get("index_constraint");
    const Value iterators = node.get("iterators");
    if (!iterators.is_list())
        return;
    try {
        if (collect_by_slots(node, inner, env))
            return;
        gen.visit_iterator_combinations(
            iterators, env,
            [&](const Value &env2, const std::vector<Value> &) {
                if (!filter.is_none()) {
                    const Affine cond = gen._eval_expr(filter, env2);
                    if (cond.symbolic || !cond.coefs.empty())
                        throw NotImplementedError("filter on decision variables");
                    if (!cond.constant.truthy())
                        return;
                }
                for (const Value &c : inner)
                    model::run_rows(c, env2, *this, m_depth);
            },
            filter);
    } catch (const InternalError &) {
        throw;
    } catch (const PyError &) {
    }
}

void TruthColumns::row(const Value &node, const Value &env) {
    SciPyCSCCodeGenerator &gen = m_state.gen;
    const std::optional<Rel> rel = relation_of(node);
    if (!model::one_row(rel))
        return;
    int walk = 0;
    if (contains_logical(node.get("left"), walk) || contains_logical(node.get("right"), walk))
        return;
    LinearForm f;
    try {
        FormParts acc;
        add_affine(gen, acc, gen._eval_expr(node.get("left"), env), 1.0);
        add_affine(gen, acc, gen._eval_expr(node.get("right"), env), -1.0);
        f = finish_form(std::move(acc));
    } catch (const InternalError &) {
        throw;
    } catch (const PyError &) {
        return;
    }
    add_unconditional(f, *rel);
}

void TruthColumns::add_unconditional(const LinearForm &f, Rel rel) {
    if (!m_rows)
        return;
    // A strict relation bounds the columns as its non-strict twin does.
    const model::RowSide side = rel == Rel::Eq                     ? model::RowSide::Both
                                : rel == Rel::Le || rel == Rel::Lt ? model::RowSide::Upper
                                                                   : model::RowSide::Lower;
    model::add_row(*m_rows, f.terms, f.constant, side);
}

// A forall's rows read with the loops' values in slots, as the rows' pass reads its planned
// rows: each side through its closed plan, no dict per combination. Rows that a plan cannot
// read, and anything that is no row, take the general walk with the environment it would get.
// False, having read nothing, where the forall is not of that form (a filter, a domain that
// depends on the loops or the environment, no plain row inside).
bool TruthColumns::collect_by_slots(const Value &node, const std::vector<Value> &inner,
                                    const Value &env) {
    SciPyCSCCodeGenerator &gen = m_state.gen;
    if (!m_plans || !node.get("index_constraint").is_none() || !env.is_dict())
        return false;
    const Value iterators = node.get("iterators");
    if (!domains_fixed(iterators, env.as_dict()))
        return false;
    std::vector<std::string> loops;
    for (const Value &it : iterators.items())
        loops.push_back(it.get("iterator").as_str());
    // Per inner node: its two sides' plans, or nothing for a node the general walk reads.
    struct Row {
        enum class Kind { General, Nothing, Planned } kind = Kind::General;
        Rel rel = Rel::Le;
        AccessPlans::ExprPlan *plan[2] = {nullptr, nullptr};
        AccessPlans::SlotLayout *layout[2] = {nullptr, nullptr};
        std::vector<const Value *> slots[2];
    };
    std::vector<Row> rows(inner.size());
    bool any = false;
    const Dict &outer = env.as_dict();
    for (std::size_t k = 0; k < inner.size(); ++k) {
        const Value &c = inner[k];
        if (!is_node(c, NodeKind::Constraint))
            continue;
        Row &row = rows[k];
        const std::optional<Rel> rel = relation_of(c);
        int walk = 0;
        if (!model::one_row(rel) || contains_logical(c.get("left"), walk) ||
            contains_logical(c.get("right"), walk)) {
            row.kind = Row::Kind::Nothing;
            continue;
        }
        bool planned = true;
        for (int side = 0; side < 2 && planned; ++side) {
            row.plan[side] = m_plans->expr_plan(c.get(side == 0 ? "left" : "right"));
            row.layout[side] =
                row.plan[side] ? m_plans->slot_layout(*row.plan[side], loops) : nullptr;
            planned = row.layout[side] != nullptr;
            if (!planned)
                break;
            const auto &names = row.layout[side]->names;
            row.slots[side].assign(names.size(), nullptr);
            for (std::size_t j = loops.size(); j < names.size(); ++j)
                row.slots[side][j] = outer.find_str(names[j]);
        }
        if (!planned)
            continue;
        row.kind = Row::Kind::Planned;
        row.rel = *rel;
        any = true;
    }
    if (!any)
        return false;
    // Every domain once: none reads the loops or the environment.
    std::vector<Value> domains;
    for (const Value &it : iterators.items())
        domains.push_back(gen.dynamic_domain(it, env));
    const std::size_t n = loops.size();
    std::vector<std::size_t> pos(n, 0);
    std::vector<const Value *> at(n, nullptr);
    LeanForm sides[2];
    // The dict environment of the current combination, only where something reads it.
    std::optional<Value> env2;
    auto dict_env = [&]() -> const Value & {
        if (!env2) {
            env2 = Value(outer.copy());
            for (std::size_t j = 0; j < n; ++j)
                env2->as_dict().set(Value(loops[j]), *at[j]);
        }
        return *env2;
    };
    auto visit = [&]() {
        env2.reset();
        for (std::size_t k = 0; k < inner.size(); ++k) {
            Row &row = rows[k];
            if (row.kind == Row::Kind::Nothing)
                continue;
            if (row.kind == Row::Kind::Planned &&
                planned_row(row.plan, row.layout, row.slots, at, sides, row.rel))
                continue;
            model::run_rows(inner[k], dict_env(), *this, m_depth);
        }
    };
    // Level by level as visit_iterator_combinations goes, each value charged as it is met.
    std::size_t level = 0;
    while (true) {
        const ItemSpan values = domains[level].items();
        if (pos[level] < values.size()) {
            limits::charge(1);
            at[level] = &values[pos[level]];
            ++pos[level];
            if (level + 1 == n) {
                visit();
                continue;
            }
            ++level;
            pos[level] = 0;
            continue;
        }
        if (level == 0)
            break;
        --level;
    }
    return true;
}

bool TruthColumns::planned_row(AccessPlans::ExprPlan *const plan[2],
                               AccessPlans::SlotLayout *const layout[2],
                               std::vector<const Value *> slots[2],
                               const std::vector<const Value *> &at, LeanForm sides[2], Rel rel) {
    SciPyCSCCodeGenerator &gen = m_state.gen;
    FormParts acc;
    for (int side = 0; side < 2; ++side) {
        for (std::size_t j = 0; j < at.size(); ++j)
            slots[side][j] = at[j];
        LeanForm &f = sides[side];
        f.clear();
        if (!m_plans->eval(*plan[side], SlotEnv{slots[side].data(), layout[side]}, f))
            return false;
        // What add_affine takes of the evaluated side, the left as it is, the right negated.
        const double scale = side == 0 ? 1.0 : -1.0;
        for (const auto &[key, coef] : f.terms) {
            if (std::fabs(coef) <= kCoefTol)
                continue;
            // A column without a name of its own, or none at all: the general walk answers.
            if (key < 0 || gen.coef_column(key) != key)
                return false;
            acc.terms.emplace_back(key, scale * coef);
        }
        add_constant(acc, f.exact ? static_cast<double>(*f.exact) : f.constant, f.exact, scale,
                     f.rest);
    }
    add_unconditional(finish_form(std::move(acc)), rel);
    return true;
}

std::pair<double, double> TruthColumns::terms_range(const LinearForm &f) {
    collect_bounds();
    double lo = 0.0;
    double hi = 0.0;
    for (const auto &[col, a] : f.terms) {
        const auto [l, h] = m_state.gen.big_m_column_range(col);
        lo += model::term_bound(a, {l, h}, false);
        hi += model::term_bound(a, {l, h}, true);
    }
    return {lo, hi};
}

// ------------------------------------------------------------------------------------------
// Rows
// ------------------------------------------------------------------------------------------
namespace {

// (column, value) of each literal of `when`: 1, or 0 for a negated one.
std::vector<std::pair<std::int64_t, int>> literal_values(const std::vector<BoolTerm> &when) {
    std::vector<std::pair<std::int64_t, int>> values;
    for (const BoolTerm &lit : when)
        values.emplace_back(lit.column, lit.negated ? 0 : 1);
    return values;
}

// `entry` appended to `list`, a list of the generator's, undone by a rollback.
template <class State, class Entry>
void record_stand_in(State &state, std::vector<Entry> &list, Entry entry) {
    const std::size_t size = list.size();
    list.push_back(std::move(entry));
    state.on_rollback([&list, size]() { list.resize(size); });
}

} // namespace

// When every literal of `when` holds, terms <= threshold: terms + M * sum[lit] <= threshold
// + M * n, a negated literal [!x] = 1 - x folded into the right-hand side.
void TruthColumns::conditional_le(const std::vector<BoolTerm> &when,
                                  const std::vector<RowTerm> &terms, const Threshold &limit) {
    // Its weights meet the rule of doubles as a plain row's do: where no power of two brings
    // them within what HiGHS holds, the rule's text, at each instance alike; where small ones
    // would fall to what HiGHS drops unseen (1e-9 and below) or large ones reach what it
    // refuses (1e15 on), the row and its side times the power that brings them inside, which
    // keeps every point of the row. Its M is then sized from the scaled row.
    if (const model::DoublesDecision d = RowEmitter::judged_weights(terms.data(), terms.size());
        d.action == model::DoublesAction::Scale) {
        std::vector<RowTerm> scaled = terms;
        model::scale_weights(d, scaled.data(), scaled.size());
        Threshold at = limit;
        at.value = model::scaled(d, limit.value);
        at.residue = model::scaled(d, limit.residue);
        conditional_le(when, scaled, at);
        return;
    }
    const double threshold = limit.value;
    std::vector<RowTerm> row = terms;
    double rhs = threshold;
    // The side as doubles whose exact sum it is, for the script's exact program.
    std::vector<double> side{threshold};
    if (limit.residue != 0.0)
        side.push_back(limit.residue);
    std::optional<model::DoublesDecision> finding = limit.gap;
    double weight = 0.0; // the weight of the terms whose bound a stand-in gives
    bool far = false;    // an M that HiGHS cannot hold, which only the exact program reads
    if (!when.empty()) {
        collect_bounds();
        double m = std::max(side_value(m_state.gen, terms, true, &weight) - threshold, 0.0);
        if (m >= kHighsLargestEntry) {
            // A row that no point of the columns' bounds meets needs no M: its literals never
            // all hold (x >= 9007199254740993 over x in 0..1e11).
            const double least = terms_range(LinearForm{terms, 0.0, std::nullopt}).first;
            if (least - threshold > 1e-12 * (std::fabs(least) + std::fabs(threshold))) {
                conditional_le(when, {}, -1.0);
                return;
            }
            // An M that HiGHS cannot hold (a side that the rows move to 1e12 under a weight of
            // 1000) takes stand-ins for the sides that make it so, checked as open ones are.
            const double full = m, full_weight = weight;
            const auto stand_ins = m_state.gen.m_stand_ins;
            weight = 0.0;
            const double share = kHighsLargestEntry / (2.0 * static_cast<double>(terms.size() + 1));
            m = std::max(side_value(m_state.gen, terms, true, &weight, share) - threshold, 0.0);
            // Where the declared bounds keep it that large (x in 0..1e15), no stand-in helps:
            // the M of the bounds relaxes the row exactly, and the script decides it by its
            // exact program alone, which reads a row whatever its size. From Gurobi's infinity
            // on the refusal stands, as it does on the other back end.
            if (m >= kHighsLargestEntry && full < kExactBigMBelow) {
                m = full;
                weight = full_weight;
                m_state.gen.m_stand_ins = stand_ins;
                far = true;
            }
        }
        // The bounds keep the row only where they keep its exact side, which lies `residue`
        // from the double where a strict gap rounded away.
        if (limit.residue != 0.0)
            m = std::max(m - limit.residue, 0.0);
        if (m <= 0.0) {
            // The bounds alone keep the row; where a stand-in is one of them, only inside the
            // stand-ins, and the search for a ray within a piece must know the row.
            if (weight != 0.0)
                record_kept_row(when, terms, limit);
            return;
        }
        for (const BoolTerm &lit : when) {
            if (lit.negated) {
                row.emplace_back(lit.column, -m);
            } else {
                row.emplace_back(lit.column, m);
                rhs += m;
                side.push_back(m);
            }
        }
        note_gap_row(row, m_state.gen.row_gap(terms));
        // Beside an M where doubles lie further apart than the tolerance, the row's sum rounds
        // past what the solver must tell apart: only the exact program decides the row.
        const model::DoublesDecision big = model::decide_big_m(m, model::kFeasibilityTolerance);
        if (!finding && (far || big.action == model::DoublesAction::Check))
            finding = big;
    }
    // The exact program reads the M as written: sized from sums that rounded, it takes a few
    // spacings more, so that the row it relaxes never cuts a point of the bounds.
    if (finding && !when.empty()) {
        const double pad =
            4.0 * static_cast<double>(terms.size() + 2) *
            model::double_spacing(std::fabs(row.back().second) + 2.0 * std::fabs(threshold));
        rhs = threshold;
        side.resize(limit.residue != 0.0 ? 2 : 1);
        for (std::size_t k = 0; k < when.size(); ++k) {
            RowTerm &lit = row[row.size() - when.size() + k];
            lit.second += lit.second < 0.0 ? -pad : pad;
            if (lit.second > 0.0) {
                rhs += lit.second;
                side.push_back(lit.second);
            }
        }
    }
    const std::int64_t at = m_state.emitter.ub_row_idx;
    m_state.emitter.add_ub_row(std::move(row), rhs);
    if (m_state.emitter.ub_row_idx != at && !when.empty()) {
        std::vector<std::int64_t> literals;
        for (const BoolTerm &lit : when)
            literals.push_back(lit.column);
        record_stand_in(m_state, m_state.gen.m_big_m_rows,
                        SciPyCSCCodeGenerator::BigMRow{at, std::move(literals)});
    }
    if (finding && m_state.emitter.ub_row_idx != at)
        record_exact_row(at, std::move(side), limit.gap.has_value(), *finding, far);
    if (weight == 0.0 || m_state.emitter.ub_row_idx == at)
        return;
    // The row rests on a stand-in: the script's check of its answer solves without it.
    record_stand_in(m_state, m_state.gen.m_stand_in_rows, {at, literal_values(when)});
}

void TruthColumns::record_kept_row(const std::vector<BoolTerm> &when,
                                   const std::vector<RowTerm> &terms, const Threshold &limit) {
    // The side as the row of A_ub would carry it to the exact program: the threshold and the
    // residue its gap rounded away where one did, else the threshold as written.
    SciPyCSCCodeGenerator::StandInKept row{terms, literal_values(when), std::nullopt,
                                           limit.gap.has_value()};
    if (!limit.gap || !model::side_unread(*limit.gap)) {
        row.side.emplace(1, limit.value);
        if (limit.residue != 0.0)
            row.side->push_back(limit.residue);
    }
    record_stand_in(m_state, m_state.gen.m_stand_in_kept, std::move(row));
}

void TruthColumns::record_exact_row(std::int64_t row, std::vector<double> side, bool strict,
                                    const model::DoublesDecision &finding, bool far) {
    SciPyCSCCodeGenerator &gen = m_state.gen;
    gen.flag_exact_row(SciPyCSCCodeGenerator::ExactRow{row, std::move(side), strict, far}, finding);
    if (far)
        record_stand_in(m_state, gen.m_far_rows, row);
}

void TruthColumns::note_gap_row(const std::vector<RowTerm> &row, double gap) {
    SciPyCSCCodeGenerator &gen = m_state.gen;
    const double tolerance = gen.m_gap_tolerance, weight = gen.m_gap_weight,
                 width = gen.m_gap_width;
    const std::size_t doubts = gen.m_doubt_columns.size(), flags = gen.m_doubt_flags.size();
    const bool undecided = gen.m_doubt_undecided;
    gen.note_gap_row(row, gap);
    if (gen.m_gap_tolerance != tolerance || gen.m_doubt_columns.size() != doubts ||
        gen.m_doubt_flags.size() != flags || gen.m_doubt_undecided != undecided)
        m_state.on_rollback([&gen, tolerance, weight, width, doubts, flags, undecided]() {
            gen.m_gap_tolerance = tolerance;
            gen.m_gap_weight = weight;
            gen.m_gap_width = width;
            gen.m_doubt_columns.resize(doubts);
            gen.m_doubt_flags.resize(flags);
            gen.m_doubt_undecided = undecided;
        });
}

void TruthColumns::conditional_ge(const std::vector<BoolTerm> &when,
                                  const std::vector<RowTerm> &terms, const Threshold &threshold) {
    std::vector<RowTerm> neg = terms;
    for (auto &term : neg)
        term.second = -term.second;
    conditional_le(when, neg, -threshold);
}

namespace {

// The whole units of a side's rest: an unknown rest (kUnknownRest) moves no side, and its row
// stands only as one the exact program does not read (model::side_unread).
double floor_units(double rest) { return std::isfinite(rest) ? std::floor(rest) : 0.0; }
double ceil_units(double rest) { return std::isfinite(rest) ? std::ceil(rest) : 0.0; }

// What the constant of `f` lost in rounding to its double past 2^53 (12572959441920117 rounds
// to ...116; 3 - 1e16 to 4 - 1e16): 0 below, where every whole number is a double.
double constant_rest(const LinearForm &f) {
    const double c = f.constant;
    return std::isfinite(c) && std::fabs(c) >= 0x1p53 ? form_rest(f) : 0.0;
}

} // namespace

TruthColumns::Split TruthColumns::split_le(double t, bool strict, const std::vector<RowTerm> &terms,
                                           double rest, bool negated) const {
    const model::DoublesDecision gap = m_state.gen.judged_gap(terms, t, negated);
    if (rest != 0.0) {
        // The exact side t + rest is whole (t is, past 2^53): the unit on either side of it,
        // each read exactly by the script's exact program.
        const model::DoublesDecision side = model::decide_whole_side(t, rest, negated);
        if (strict)
            return {moved_side(t, ceil_units(rest) - 1.0, gap),
                    moved_side(t, ceil_units(rest), side)};
        return {moved_side(t, floor_units(rest), side),
                moved_side(t, floor_units(rest) + 1.0, gap)};
    }
    if (whole_terms(m_state.gen, terms)) {
        // Whole values: a unit apart, from the whole number at or past t.
        if (strict)
            return {moved_side(ceil_integral(t), -1.0, gap), ceil_integral(t)};
        return {floor_integral(t), moved_side(floor_integral(t), 1.0, gap)};
    }
    return strict ? Split{moved_side(t, -gap.number, gap), t}
                  : Split{t, moved_side(t, gap.number, gap)};
}

void TruthColumns::require_beyond(const LinearForm &f, bool above) {
    const model::DoublesDecision gap = m_state.gen.judged_gap(f.terms, -f.constant, f.terms_right);
    if (gap.action != model::DoublesAction::Undecided) {
        LinearForm shifted = f;
        shifted.constant += above ? -gap.number : gap.number;
        require(BoolTerm::constant(true), shifted, above ? Rel::Ge : Rel::Le);
        return;
    }
    RunState::Attempt attempt(m_state);
    if (above)
        conditional_ge({}, f.terms, moved_side(-f.constant, gap.number, gap));
    else
        conditional_le({}, f.terms, moved_side(-f.constant, -gap.number, gap));
    attempt.keep();
}

void TruthColumns::require(const BoolTerm &when, const LinearForm &f, Rel rel) {
    if (when.is_constant && !when.value)
        return;
    if (const std::optional<LinearForm> decided = decided_if_infinite(f, rel)) {
        require(when, *decided, rel);
        return;
    }
    RunState::Attempt attempt(m_state);
    std::vector<BoolTerm> lits;
    if (!when.is_constant)
        lits.push_back(when);
    const bool whole = integral(f);
    const double t = -f.constant;
    // Of whole values past 2^53, the side t itself may be no double (its integer lost `rest`
    // in rounding): the solver reads the row at a double beside it, the script's exact program
    // at its exact side, as it reads a plain row's.
    const double rest = whole && !f.terms.empty() ? -constant_rest(f) : 0.0;
    const model::DoublesDecision side_finding = model::decide_whole_side(t, rest, f.terms_right);
    auto exact_side = [&](double delta) { return moved_side(t, delta, side_finding); };
    switch (rel) {
    case Rel::Le:
        conditional_le(lits, f.terms,
                       rest != 0.0 ? exact_side(floor_units(rest))
                       : whole     ? floor_integral(t)
                                   : t);
        break;
    case Rel::Ge:
        conditional_ge(lits, f.terms,
                       rest != 0.0 ? exact_side(ceil_units(rest))
                       : whole     ? ceil_integral(t)
                                   : t);
        break;
    case Rel::Lt:
    case Rel::Gt: {
        if (!whole && !f.terms.empty())
            throw NotSupportedError(model::strict_comparison_text(std::string(rel_text(rel))));
        if (f.terms.empty()) {
            const bool holds = rel == Rel::Lt ? f.constant < 0 : f.constant > 0;
            if (!holds)
                conditional_le(lits, {}, -1.0);
            break;
        }
        // A unit past the side, exactly where doubles there lie more than 1 apart.
        // t + rest past 2^53 is whole where t is: its ceiling is t plus rest's.
        // (a side whose rest is unknown is not read by the exact program either)
        const model::DoublesDecision gap =
            std::isfinite(rest) ? m_state.gen.judged_gap(f.terms, t, f.terms_right) : side_finding;
        if (rel == Rel::Lt)
            conditional_le(lits, f.terms,
                           moved_side(ceil_integral(t), ceil_units(rest) - 1.0, gap));
        else
            conditional_ge(lits, f.terms,
                           moved_side(floor_integral(t), floor_units(rest) + 1.0, gap));
        break;
    }
    case Rel::Eq:
        if (rest != 0.0) {
            conditional_le(lits, f.terms, exact_side(floor_units(rest)));
            conditional_ge(lits, f.terms, exact_side(ceil_units(rest)));
            break;
        }
        if (never_equal(f.terms, t)) {
            conditional_le(lits, {}, -1.0); // the literals cannot all hold
            break;
        }
        conditional_le(lits, f.terms, whole ? floor_integral(t) : t);
        conditional_ge(lits, f.terms, whole ? ceil_integral(t) : t);
        break;
    case Rel::Ne: {
        if (f.terms.empty()) {
            if (f.constant == 0.0)
                conditional_le(lits, {}, -1.0);
            break;
        }
        if (rest == 0.0 && never_equal(f.terms, t))
            break;
        // Below or above: a selector d picks the side.
        const double at = whole ? std::nearbyint(t) : t;
        const BoolTerm d = BoolTerm::of_column(m_state.new_aux_column());
        std::vector<BoolTerm> with_d = lits;
        with_d.push_back(d);
        std::vector<BoolTerm> without_d = lits;
        without_d.push_back(!d);
        conditional_ge(with_d, f.terms,
                       split_le(at, false, f.terms, rest, f.terms_right).false_at_least);
        conditional_le(without_d, f.terms,
                       split_le(at, true, f.terms, rest, f.terms_right).true_at_most);
        break;
    }
    }
    attempt.keep();
}

BoolTerm TruthColumns::reify(const LinearForm &f, Rel rel, const std::optional<std::string> &name) {
    if (const std::optional<LinearForm> decided = decided_if_infinite(f, rel))
        return reify(*decided, rel, name);
    if (f.terms.empty()) {
        const double c = f.constant;
        switch (rel) {
        case Rel::Le:
            return BoolTerm::constant(c <= 0);
        case Rel::Ge:
            return BoolTerm::constant(c >= 0);
        case Rel::Eq:
            return BoolTerm::constant(c == 0);
        case Rel::Ne:
            return BoolTerm::constant(c != 0);
        case Rel::Lt:
            return BoolTerm::constant(c < 0);
        case Rel::Gt:
            return BoolTerm::constant(c > 0);
        }
    }
    const bool whole = integral(f);
    // Ge and Gt are Le and Lt of -f.
    std::vector<RowTerm> g = f.terms;
    double t = -f.constant;
    // What t lost in rounding (whole values past 2^53): the exact side is t + rest.
    double rest = whole ? -constant_rest(f) : 0.0;
    const bool flipped = rel == Rel::Ge || rel == Rel::Gt;
    // g and t against the side as written: flipped here, or read from the right (K <= n)
    const bool negated = flipped != f.terms_right;
    if (flipped) {
        for (auto &term : g)
            term.second = -term.second;
        t = -t;
        rest = -rest;
    }
    const bool equation = rel == Rel::Eq || rel == Rel::Ne;
    if (equation && rest == 0.0 && never_equal(g, t))
        return BoolTerm::constant(rel == Rel::Ne);
    RunState::Attempt attempt(m_state);
    const BoolTerm b =
        BoolTerm::of_column(name ? *m_state.gen.var_indices.find(*name) : m_state.new_aux_column());
    if (equation) {
        // `equal` holds: g = t. It fails: g below t (d = 0) or above it (d = 1).
        const BoolTerm equal = rel == Rel::Eq ? b : !b;
        const double at = whole ? std::nearbyint(t) : t;
        const model::DoublesDecision side = model::decide_whole_side(at, rest, negated);
        conditional_le({equal}, g, rest != 0.0 ? moved_side(at, floor_units(rest), side) : at);
        conditional_ge({equal}, g, rest != 0.0 ? moved_side(at, ceil_units(rest), side) : at);
        const BoolTerm d = BoolTerm::of_column(m_state.new_aux_column());
        conditional_ge({!equal, d}, g, split_le(at, false, g, rest, negated).false_at_least);
        conditional_le({!equal, !d}, g, split_le(at, true, g, rest, negated).true_at_most);
    } else {
        const bool strict = rel == Rel::Lt || rel == Rel::Gt;
        const Split s = split_le(t, strict, g, rest, negated);
        conditional_le({b}, g, s.true_at_most);
        conditional_ge({!b}, g, s.false_at_least);
    }
    attempt.keep();
    return b;
}

// ------------------------------------------------------------------------------------------
// Truth columns of comparison nodes
// ------------------------------------------------------------------------------------------
namespace {

bool is_simple_comparison(const Value &n) {
    if (!is_node(n, NodeKind::Binop))
        return false;
    const std::optional<Rel> r = relation_of(n);
    return model::one_row(r) && n.get("sem_type") == Value("boolean");
}

// The value of a ground side as a number, or nothing when it has terms or is no number.
std::optional<double> ground_numeric_value(SciPyCSCCodeGenerator &gen, const Value &expr,
                                           const Value &env) {
    const Affine a = gen._eval_expr(expr, Value(env_dict(env).as_dict().copy()));
    if (!a.coefs.empty())
        return std::nullopt;
    if (a.constant.is_number())
        return a.constant.to_double();
    return std::nullopt;
}

} // namespace

// The canonical key of f rel 0: >= and > turned into <= and < of -f, the sign of an
// equation fixed by its first term; columns by name, in name order.
Value TruthColumns::comparison_key(const LinearForm &f, Rel rel) const {
    std::vector<RowTerm> terms = f.terms;
    double c = f.constant;
    Rel r = rel;
    bool flip = r == Rel::Ge || r == Rel::Gt;
    if (r == Rel::Ge)
        r = Rel::Le;
    else if (r == Rel::Gt)
        r = Rel::Lt;
    std::vector<std::pair<std::string, double>> named;
    named.reserve(terms.size());
    for (const auto &[col, v] : terms)
        named.emplace_back(m_state.gen.var_names[static_cast<std::size_t>(col)], v);
    std::sort(named.begin(), named.end());
    if ((r == Rel::Eq || r == Rel::Ne) && !named.empty() && named.front().second < 0)
        flip = true;
    std::vector<Value> items;
    items.reserve(named.size());
    for (const auto &[n, v] : named)
        items.push_back(Value::tuple({Value(n), Value(flip ? -v : v)}));
    if (flip)
        c = -c;
    // Sides of whole values that round to one double past 2^53 are still two comparisons.
    const double rest = integral(f) ? constant_rest(f) : 0.0;
    if (rest != 0.0)
        return Value::tuple({Value("cmp"), Value(std::string(rel_text(r))),
                             Value::tuple(std::move(items)), Value(c), Value(flip ? -rest : rest)});
    return Value::tuple({Value("cmp"), Value(std::string(rel_text(r))),
                         Value::tuple(std::move(items)), Value(c == 0.0 ? 0.0 : c)});
}

BoolTerm TruthColumns::comparison_truth(const Value &node, const Value &env) {
    DepthGuard guard(m_depth);
    const std::optional<Rel> rel = relation_of(node);
    if (!rel || (is_node(node, NodeKind::Binop) && node.get("sem_type") != Value("boolean")))
        throw SemanticError(std::string(kTruthVarNotComparison));
    if (const std::optional<bool> decided = ground_truth(node, env))
        return BoolTerm::constant(*decided);
    RunState::Attempt attempt(m_state);

    // A count of comparisons equal to the number of its instances: all of them hold.
    if (*rel == Rel::Eq) {
        const std::optional<std::vector<BoolTerm>> left = counting_terms(node.at("left"), env);
        const std::optional<std::vector<BoolTerm>> right = counting_terms(node.at("right"), env);
        if (left || right) {
            const std::vector<BoolTerm> &terms = left ? *left : *right;
            const Value other = left ? node.at("right") : node.at("left");
            const std::optional<double> k = ground_numeric_value(m_state.gen, other, env);
            if (k && std::fabs(*k - static_cast<double>(terms.size())) < kCoefTol) {
                const BoolTerm all = m_logic.all_of(terms);
                attempt.keep();
                return all;
            }
        }
    }

    const LinearForm f = difference(node.at("left"), node.at("right"), env);
    const BoolTerm t = truth_of(f, *rel);
    attempt.keep();
    return t;
}

std::optional<bool> TruthColumns::ground_truth(const Value &node, const Value &env) {
    if (m_state.gen.mentions_variable(node))
        return std::nullopt;
    const Affine a = m_state.gen._eval_expr(node, env_dict(env));
    if (!a.coefs.empty() || a.symbolic || !a.constant.is_number())
        return std::nullopt;
    return a.constant.truthy();
}

BoolTerm TruthColumns::truth_of(const LinearForm &f, Rel rel) {
    if (const std::optional<LinearForm> decided = decided_if_infinite(f, rel))
        return reify(*decided, rel);
    if (f.terms.empty())
        return reify(f, rel);
    // One binary column: the truth is that column, its negation or a constant.
    if (f.terms.size() == 1) {
        const auto [col, a] = f.terms.front();
        const auto [lo, hi] = m_state.gen.big_m_column_range(col);
        if (column_integral(m_state.gen, col) && lo >= 0.0 && hi <= 1.0) {
            const BoolTerm at0 = reify(LinearForm{{}, f.constant}, rel);
            const BoolTerm at1 = reify(LinearForm{{}, f.constant + a}, rel);
            if (at0.value == at1.value)
                return BoolTerm::constant(at0.value);
            return BoolTerm::of_column(col, at0.value);
        }
    }
    const Value key = comparison_key(f, rel);
    if (const Value *held = m_state.comparison_truth_cache.as_dict().find(key)) {
        if (held->is_str())
            if (const std::int64_t *col = m_state.gen.var_indices.find(held->as_str()))
                return BoolTerm::of_column(*col);
    }
    std::int64_t number =
        static_cast<std::int64_t>(m_state.comparison_truth_cache.as_dict().size());
    const std::string name = m_state.add_named_binary(kCmpFlagPrefix, number);
    const BoolTerm t = reify(f, rel, name);
    const std::int64_t col = *m_state.gen.var_indices.find(name);
    // Never true (or never false) on an integral form: the column is fixed to match.
    if (t.is_constant)
        m_logic.require(BoolTerm::of_column(col), t.value);
    m_state.remember(m_state.comparison_truth_cache, key, Value(name));
    m_state.gen._add_code_line(std::string(kTruthComment) + std::string(rel_text(rel)));
    return BoolTerm::of_column(col);
}

std::string TruthColumns::_comparison_truth_var(const Value &node, const Value &env) {
    RunState::Attempt attempt(m_state);
    const std::string name = m_logic.column(comparison_truth(node, env));
    attempt.keep();
    return name;
}

std::optional<std::vector<BoolTerm>> TruthColumns::counting_terms(const Value &sum_node,
                                                                  const Value &env_local) {
    const Value node = Recognisers::_unwrap_paren(sum_node);
    if (!is_node(node, NodeKind::Sum))
        return std::nullopt;
    const Value body = Recognisers::_unwrap_paren(node.get("expression"));
    if (!is_simple_comparison(body))
        return std::nullopt;
    SciPyCSCCodeGenerator &gen = m_state.gen;
    ExpressionEvaluator &ev = gen.evaluator();
    const Value iterators = node.get("iterators");
    std::vector<BoolTerm> terms;
    gen.visit_iterator_combinations(
        iterators.is_none() ? Value::list() : iterators, env_dict(env_local),
        [&](const Value &env2, const std::vector<Value> &) {
            if (ev._sum_index_constraint_satisfied(node, env2))
                terms.push_back(comparison_truth(body, env2));
        },
        node.get("index_constraint"));
    return terms;
}

std::optional<std::vector<std::string>>
TruthColumns::_sum_comparison_truth_vars(const Value &sum_node, const Value &env_local) {
    RunState::Attempt attempt(m_state);
    const std::optional<std::vector<BoolTerm>> terms = counting_terms(sum_node, env_local);
    if (!terms)
        return std::nullopt;
    std::vector<std::string> names;
    names.reserve(terms->size());
    for (const BoolTerm &t : *terms)
        names.push_back(m_logic.column(t));
    attempt.keep();
    return names;
}

} // namespace pemrix::matrix
