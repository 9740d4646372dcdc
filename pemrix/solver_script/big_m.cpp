// Bounds, big-M values and gaps of the script back end: the bounds that constraints holding
// for every element give a variable, the interval of an expression over those bounds and the
// data, the big-M of a relaxed pair of rows (or the indicator form where no M can be sized),
// and the gaps a strict or an equal comparison keeps in its rows.
//
// Soundness rules that shape this unit:
// - A bound read for a big-M holds for every element the expression can refer to: bounds are
//   collected only from constraints that hold unconditionally for all elements of their
//   variable, and an interval estimate covers every value the bounds allow.
// - Every big-M covers the whole range of the difference plus the margin of its rows, so the
//   relaxed row of a pair never cuts a value the bounds allow.
// - A gap or an M that the rounding of doubles may erase at the row's side is refused or
//   answered as not proven, in the words the other back end uses, never left to the solver.
#include <algorithm>
#include <cmath>
#include <limits>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/bound_walk.hpp"
#include "model/bounds.hpp"
#include "model/doubles.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

using Bounds = GurobiCodeGenerator::Bounds;

constexpr double kBigMDefault = 1e6;
constexpr double kBigMFloor = 1e-9;

// Every number of a data entry (lists, tuples and dicts searched to the leaves); nullopt
// when some leaf is no number.
bool data_hull(const Value &v, Bounds &b, bool &any, int &depth) {
    DepthGuard guard(depth);
    if (v.is_number()) {
        double d = v.to_double();
        if (!std::isfinite(d))
            return false;
        b = any ? hull(b, Bounds::point(d)) : Bounds::point(d);
        any = true;
        return true;
    }
    if (v.is_list() || v.is_tuple()) {
        for (const Value &x : v.items())
            if (!data_hull(x, b, any, depth))
                return false;
        return true;
    }
    if (v.is_dict()) {
        bool ok = true;
        v.as_dict().for_each([&](const Value &, const Value &x) {
            if (ok)
                ok = data_hull(x, b, any, depth);
        });
        return ok;
    }
    return false;
}

// The interval arithmetic is the middle end's, which the sparse back end shares.
using model::hull;

} // namespace

// ------------------------------------------------------------------------------------------
// Bound collection
// ------------------------------------------------------------------------------------------

namespace {

struct IntRange {
    std::int64_t lo, hi;
};

// A range or a dimension whose elements are a declared set: the set's name.
std::optional<Value> set_of(GurobiCodeGenerator &g, const Value &rng) {
    const NodeKind k = node_kind(rng);
    Value name = rng.get("name");
    if (k == NodeKind::NamedSet || k == NodeKind::NamedSetDimension)
        return name;
    if ((k == NodeKind::NamedRange || k == NodeKind::NamedRangeDimension) &&
        !rng.get("start").is_dict())
        if (const Value *decl = g.model_declarations().first(name);
            decl && in_group(node_kind(*decl), DeclGroup::Set))
            return name;
    return std::nullopt;
}

// The integers a range or a dimension runs over, when the model and the data fix them.
std::optional<IntRange> int_range(GurobiCodeGenerator &g, const Value &rng) {
    if (set_of(g, rng))
        return std::nullopt;
    try {
        // a named range that carries its own bounds
        if (Value s = rng.get("start"), e = rng.get("end");
            s.is_dict() && e.is_dict() && rng.has("name"))
            return IntRange{g.eval_range_bound(s, g.data_dict), g.eval_range_bound(e, g.data_dict)};
        const model::Domain d =
            model::dimension_domain(rng, g.model_declarations(), g.data_dict, g.m_depth);
        if (d.known && d.is_range)
            return IntRange{d.start, d.end};
    } catch (const PyError &) {
    }
    return std::nullopt;
}

// How many elements a declared set holds, when the model and the data fix it. Every row's
// interval asks, so the count is read from the set's list: its domain would convert each
// element (a million records) at each asking. A range past INT64_MAX values counts as empty,
// as Domain::size counts it.
std::optional<std::int64_t> set_size(GurobiCodeGenerator &g, const Value &name) {
    try {
        if (const std::optional<std::uint64_t> n =
                model::named_size(name, g.model_declarations(), g.data_dict, g.m_depth))
            return *n > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(*n);
        if (const Value *decl = g.model_declarations().first(name);
            decl && in_group(node_kind(*decl), DeclGroup::Set))
            return 0;
    } catch (const PyError &) {
    }
    return std::nullopt;
}

// How many values a range runs over, when the model and the data fix it.
std::optional<std::int64_t> range_size(GurobiCodeGenerator &g, const Value &rng) {
    if (auto s = set_of(g, rng))
        return set_size(g, *s);
    if (auto r = int_range(g, rng))
        return model::Domain{true, true, r->lo, r->hi, {}}.size();
    return std::nullopt;
}

// The range runs over every element of the dimension.
bool covers(GurobiCodeGenerator &g, const Value &rng, const Value &dim) {
    if (auto sd = set_of(g, dim)) {
        auto sr = set_of(g, rng);
        return sr && *sr == *sd;
    }
    auto d = int_range(g, dim);
    if (!d)
        return false;
    if (d->hi < d->lo)
        return true;
    auto r = int_range(g, rng);
    return r && r->lo <= d->lo && r->hi >= d->hi;
}

// The declared bounds of a scalar decision variable and whether it takes whole values.
model::DeclaredType declared_bounds(const Value &var_type) {
    if (var_type.is_str())
        if (auto d = model::declared_type_bounds(var_type.as_str()))
            return *d;
    return {};
}

// The script's answers to the row walk: what a name declares, the domains the model and the
// data fix, and the collected bounds that a name keeps.
class CollectedColumns final : public model::RowColumns {
  public:
    explicit CollectedColumns(GurobiCodeGenerator &g) : m_g(g) {}

    std::optional<model::DeclaredType> scalar_variable(const Value &name) override {
        const Value decl = m_g.declaration_of(name);
        if (!decl.is_dict() || !is_node(decl, NodeKind::Dvar))
            return std::nullopt;
        return declared_bounds(decl.get("var_type"));
    }

    std::optional<std::vector<Value>> dimensions(const Value &name) override {
        const Value decl = m_g.declaration_of(name);
        if (!decl.is_dict())
            return std::nullopt;
        return dims_of(decl);
    }

    bool covers(const Value &range, const Value &dim) override {
        return script::covers(m_g, range, dim);
    }

    std::optional<std::int64_t> range_size(const Value &range) override {
        return script::range_size(m_g, range);
    }

    // A name stands for all the rows and elements recorded under it: it keeps the loosest.
    void bound(const Value &key, model::RowSide side, double val) override {
        model::cover_entries(m_g._collected_lbs->as_dict(), m_g._collected_ubs->as_dict(), key,
                             side, val);
    }

  private:
    GurobiCodeGenerator &m_g;
};

} // namespace

void GurobiCodeGenerator::_collect_variable_bounds(const Value &constraints) {
    if (!_collected_lbs) {
        _collected_lbs = Value::dict();
        _collected_ubs = Value::dict();
    }
    if (!_collected_ubs)
        throw AttributeError("'GurobiCodeGenerator' object has no attribute '_collected_ubs'");
    CollectedColumns columns(*this);
    model::RowWalk walk(columns, m_depth);
    walk.walk(constraints);
    // What the unconditional rows over scalar variables imply for them joins the collected
    // bounds, so that an M is sized from them where it can (x + y <= 5000000 bounds both)
    // instead of the comparison falling back to indicator constraints. A side implied from
    // 1e15 on sizes none, as on the other back end: rows of 9e14 imply one of 9e17, beside
    // which no gap survives the rounding of the row.
    for (const auto &[name, moved] : walk.implied())
        model::narrow_entries(_collected_lbs->as_dict(), _collected_ubs->as_dict(), Value(name),
                              model::open_far_sides(moved));
}

// ------------------------------------------------------------------------------------------
// Bounds of expressions
// ------------------------------------------------------------------------------------------

GurobiCodeGenerator::Bounds GurobiCodeGenerator::_var_bounds_safe(const Value &var_node) {
    Value name;
    switch (node_kind(var_node)) {
    case NodeKind::Name:
        name = var_node.get("value");
        break;
    case NodeKind::IndexedName:
        name = var_node.get("name");
        break;
    default:
        return {};
    }
    Value decl = declaration_of(name);
    if (!decl.is_dict() || decl.as_dict().empty())
        return {};
    return declared_bounds(decl.get("var_type")).range;
}

namespace {

// The script's answers to the interval walk: a name's collected and declared bounds, the
// values of a loop the script runs, the data a name or a field holds. Loop variables of the
// sums the walk enters are its own, so that a name of the data never stands for one of them.
class ScriptLeaves final : public model::IntervalLeaves {
  public:
    explicit ScriptLeaves(GurobiCodeGenerator &g) : m_g(g) {}

    model::LoopSpan loop(const Value &rng) override {
        if (auto s = set_of(m_g, rng))
            return {set_size(m_g, *s), {}};
        if (auto r = int_range(m_g, rng))
            return {r->hi < r->lo ? 0 : r->hi - r->lo + 1,
                    {static_cast<double>(r->lo), static_cast<double>(r->hi)}};
        return {};
    }

    Bounds variable(const Value &n) override {
        const bool plain = is_node(n, NodeKind::Name);
        Value name = plain ? n.get("value") : n.get("name");
        if (plain && name.is_str()) {
            // A loop variable of an enclosing loop runs over its range.
            if (m_g._active_iterator_ranges)
                if (const Value *text = m_g._active_iterator_ranges->as_dict().find(name))
                    return loop_values(*text);
        }
        Bounds declared = m_g._var_bounds_safe(n);
        // A big-M of the objective is sized before the driver collects the bounds: collect
        // them now, so that every M sees them.
        if (!m_g._collected_lbs) {
            Value c = m_g.ast.is_dict() ? m_g.ast.get("constraints") : Value();
            Value list = c.is_none() ? Value::list() : c;
            if (m_g.overridden(Method::_collect_variable_bounds))
                m_g.call_override(Method::_collect_variable_bounds, {list});
            else
                m_g._collect_variable_bounds(list);
        }
        if (!m_g._collected_lbs)
            return declared;
        Value lb = m_g._collected_lbs->as_dict().get(name);
        Value ub = m_g._collected_ubs ? m_g._collected_ubs->as_dict().get(name) : Value();
        auto number = [](const Value &v) {
            return v.is_number() ? std::optional(v.to_double()) : std::nullopt;
        };
        const Bounds b = model::meet(Bounds::sides(number(lb), number(ub)), declared);
        if (b.has_lo() || b.has_hi())
            return b;
        return data(name);
    }

  private:
    // The values a loop runs over, from its range text: range(a, b + 1) with a and b numbers
    // or names of scalar data, or a declared set of numbers.
    Bounds loop_values(const Value &text) {
        if (!text.is_str())
            return {};
        const std::string &t = text.as_str();
        auto scalar = [&](std::string piece) -> std::optional<double> {
            while (!piece.empty() && piece.front() == ' ')
                piece.erase(piece.begin());
            if (auto i = py_int_from_text(piece))
                return static_cast<double>(*i);
            bool found = false;
            double v = 0;
            m_g.data_dict.as_dict().for_each([&](const Value &k, const Value &x) {
                if (!found && k.is_str() && script_name(k.as_str()) == piece && x.is_number()) {
                    found = true;
                    v = x.to_double();
                }
            });
            if (found && std::isfinite(v))
                return v;
            return std::nullopt;
        };
        constexpr std::string_view head = "range(", tail = " + 1)";
        if (t.size() > head.size() + tail.size() && t.compare(0, head.size(), head) == 0 &&
            t.compare(t.size() - tail.size(), tail.size(), tail) == 0) {
            std::string inner = t.substr(head.size(), t.size() - head.size() - tail.size());
            std::size_t comma = inner.find(',');
            if (comma == std::string::npos || inner.find(',', comma + 1) != std::string::npos)
                return {};
            auto a = scalar(inner.substr(0, comma)), b = scalar(inner.substr(comma + 1));
            return Bounds::sides(a, b);
        }
        Value decls = m_g.ast.is_dict() ? m_g.ast.get("declarations") : Value();
        if (!decls.is_list())
            return {};
        for (const Value &d : decls.items()) {
            Value dn = d.is_dict() ? d.get("name") : Value();
            if (!dn.is_str() || script_name(dn.as_str()) != t ||
                !type_in_group(d.get("type"), DeclGroup::Set))
                continue;
            Bounds b;
            bool any = false;
            try {
                Value elems = m_g.set_elements(dn, m_g.data_dict);
                if (!elems.is_list() || !data_hull(elems, b, any, m_g.m_depth) || !any)
                    return {};
            } catch (const PyError &) {
                return {};
            }
            return b;
        }
        return {};
    }

    // t.f: the hull of field f over every declared set of tuples of t's type, the set t runs
    // over among them.
    Bounds field(const Value &n) override {
        Value f = n.get("field");
        Value base = n.get("base");
        Value tuple_type = base.is_dict() ? base.get("sem_type") : Value();
        Value decls = m_g.ast.is_dict() ? m_g.ast.get("declarations") : Value();
        if (!f.is_str() || !decls.is_list())
            return {};
        Bounds b;
        bool any = false;
        for (const Value &d : decls.items()) {
            if (!d.is_dict() ||
                !(is_node(d, NodeKind::SetOfTuples) || is_node(d, NodeKind::SetOfTuplesExternal)))
                continue;
            Value tt = d.get("tuple_type");
            if (tuple_type.is_str() && tt != tuple_type)
                continue;
            Value type_decl = m_g.declaration_of_kind(tt, {NodeKind::TupleType});
            Value fields = type_decl.is_dict() ? type_decl.get("fields") : Value();
            if (!fields.is_list())
                return {};
            std::optional<std::size_t> at;
            for (std::size_t k = 0; k < fields.items().size(); ++k)
                if (fields.items()[k].is_dict() && fields.items()[k].get("name") == f)
                    at = k;
            if (!at)
                continue;
            try {
                Value elems = m_g.set_elements(d.get("name"), m_g.data_dict);
                if (!elems.is_list())
                    return {};
                for (const Value &e : elems.items()) {
                    if (!(e.is_tuple() || e.is_list()) || e.items().size() <= *at ||
                        !data_hull(e.items()[*at], b, any, m_g.m_depth))
                        return {};
                }
            } catch (const PyError &) {
                return {};
            }
        }
        if (!any)
            return {};
        return b;
    }

    // A parameter's value, or the hull of an indexed parameter's values; open for a name
    // that any loop of the model binds, since the loop variable may stand there.
    Bounds data(const Value &name) {
        if (!name.is_str())
            return {};
        m_g.is_model_name(name.as_str());
        if (m_g.m_loop_names->count(name.as_str()))
            return {};
        Value decl = m_g.declaration_of(name);
        if (decl.is_dict() &&
            (is_node(decl, NodeKind::Dvar) || is_node(decl, NodeKind::DvarIndexed)))
            return {};
        // The data entry, or the value an inline declaration gives.
        Value value;
        if (const Value *v = m_g.data_dict.as_dict().find(name))
            value = *v;
        else if (decl.is_dict() && (is_node(decl, NodeKind::ParameterInline) ||
                                    is_node(decl, NodeKind::ParameterInlineIndexed)))
            value = decl.get("value");
        else
            return {};
        Bounds b;
        bool any = false;
        if (!data_hull(value, b, any, m_g.m_depth) || !any)
            return {};
        return b;
    }

    GurobiCodeGenerator &m_g;
};

} // namespace

std::optional<GurobiCodeGenerator::Bounds> GurobiCodeGenerator::linear_bounds(const Value &node) {
    if (!overridden(Method::_linear_bounds_safe)) {
        ScriptLeaves leaves(*this);
        return model::expression_interval(node, leaves, m_depth);
    }
    Value r = _linear_bounds_safe(node);
    if (!r.is_tuple() && !r.is_list())
        return std::nullopt;
    if (r.items().size() != 2)
        throw ValueError("too many values to unpack (expected 2)");
    auto side = [](const Value &v) {
        return v.is_number() ? std::optional(v.to_double()) : std::nullopt;
    };
    return Bounds::sides(side(r.items()[0]), side(r.items()[1]));
}

Value GurobiCodeGenerator::_linear_bounds_safe(const Value &node) {
    if (take_override(Method::_linear_bounds_safe))
        return call_override(Method::_linear_bounds_safe, {node}).value_or(Value());
    ScriptLeaves leaves(*this);
    auto b = model::expression_interval(node, leaves, m_depth);
    if (!b)
        return Value();
    auto side = [](std::optional<double> x) { return x ? Value(*x) : Value(); };
    return Value::tuple({side(b->lower()), side(b->upper())});
}

double GurobiCodeGenerator::big_m(const Value &left, const Value &right, double margin) {
    Bounds l = linear_bounds(left).value_or(Bounds{});
    Bounds r = linear_bounds(right).value_or(Bounds{});
    const Bounds d = l - r;
    const std::optional<double> lo = d.lower(), hi = d.upper();
    double m = kBigMDefault;
    if (lo && hi)
        m = std::max(std::max(std::fabs(*lo), std::fabs(*hi)) + margin, kBigMFloor);
    // An open side: the default stands in beyond the known side of the difference.
    else if (lo)
        m = std::max(std::fabs(*lo), std::max(*lo, 0.0) + kBigMDefault);
    else if (hi)
        m = std::max(std::fabs(*hi), std::fabs(std::min(*hi, 0.0) - kBigMDefault));
    // M stands in the side of its rows: from Gurobi's infinity on, a row relaxed by it is
    // dropped where it should hold.
    if (m >= kGurobiInfinite)
        throw NotSupportedError(std::string(kHugeBigM) + repr_float(m) +
                                std::string(kHugeBigMTail));
    if (m >= kGurobiLargest)
        throw NotSupportedError(std::string(kHugeBigM) + repr_float(m) +
                                std::string(kLargeBigMTail));
    // From 1e15 on no gap survives the rounding of the row, and the other back end holds no
    // such entry: the rule of doubles refuses it on both, in one text.
    const model::DoublesDecision decision =
        model::decide_big_m(m, std::max(margin, model::kFeasibilityTolerance));
    if (decision.action == model::DoublesAction::Undecided)
        throw NotSupportedError(model::doubles_reason(decision));
    // Below that, from where doubles at M lie further apart than the solvers' tolerance, a row
    // at its bound may cut a point of the model off or let one in: no answer of Gurobi's
    // decides it. The other back end's rule reads such an M against that tolerance, in the
    // same words.
    const model::DoublesDecision spacing = model::decide_big_m(m, model::kFeasibilityTolerance);
    if (spacing.action == model::DoublesAction::Check && m_check_reason.empty())
        m_check_reason = model::doubles_not_proven(spacing);
    note_big_m(m, margin);
    return m;
}

bool GurobiCodeGenerator::big_m_open(const Value &left, const Value &right) {
    const Bounds l = linear_bounds(left).value_or(Bounds{});
    const Bounds r = linear_bounds(right).value_or(Bounds{});
    if (!(l.bounded() && r.bounded()))
        return true;
    // An M that the rule of doubles leaves undecided (from 1e15 on) takes the indicator form,
    // exact at any magnitude, as an open side does.
    const Bounds d = l - r;
    const double m = std::max(std::fabs(d.lo), std::fabs(d.hi));
    return m < kGurobiInfinite && model::decide_big_m(m, model::kFeasibilityTolerance).action ==
                                      model::DoublesAction::Undecided;
}

// (a == v) >> (d cmp k) per row. An equality's false side and a disequality's true side lie
// above or below the tolerance band: two side binaries, exactly one of them at 1 there, so
// every row hangs on one binary as an indicator constraint must.
void GurobiCodeGenerator::indicator_reify(
    const std::string &d, Rel rel, const std::string &a, const Gap &g,
    const std::function<void(std::string_view, const std::string &)> &row,
    const std::function<void(const std::string &)> &line) {
    const std::string E = g.strict_text, T = g.tol_text;
    auto when = [&](const std::string &b, int v, const std::string &cmp) {
        return implied(b + " == " + repr_int(v), d + " " + cmp);
    };
    auto sides = [&](const std::string &sum, std::string_view tag) {
        const std::string above(kEqSide), below(kEqBelow);
        line(binary_var(above));
        line(binary_var(below));
        row(std::string(tag) + "sides_", above + " + " + below + " == " + sum);
        row(std::string(tag) + "above_", when(above, 1, ">= " + T + " + " + E));
        row(std::string(tag) + "below_", when(below, 1, "<= " + neg(T) + " - " + E));
    };
    switch (rel) {
    case Rel::Ge:
        row("_ind_ge1_", when(a, 1, ">= 0"));
        row("_ind_ge0_", when(a, 0, "<= " + neg(E)));
        return;
    case Rel::Gt:
        row("_ind_gt1_", when(a, 1, ">= " + E));
        row("_ind_gt0_", when(a, 0, "<= 0"));
        return;
    case Rel::Le:
        row("_ind_le1_", when(a, 1, "<= 0"));
        row("_ind_le0_", when(a, 0, ">= " + E));
        return;
    case Rel::Lt:
        row("_ind_lt1_", when(a, 1, "<= " + neg(E)));
        row("_ind_lt0_", when(a, 0, ">= 0"));
        return;
    case Rel::Eq:
        row("_ind_eq1_", when(a, 1, "<= " + T));
        row("_ind_eq2_", when(a, 1, ">= " + neg(T)));
        sides("1 - " + a, "_ind_eq_");
        return;
    case Rel::Ne:
        row("_ind_ne1_", when(a, 0, "<= " + T));
        row("_ind_ne2_", when(a, 0, ">= " + neg(T)));
        sides(a, "_ind_ne_");
        return;
    }
    throw PEMRIX_INTERNAL("indicator rows of a relation without a case");
}

std::string GurobiCodeGenerator::big_m_text(const Value &left, const Value &right, const Gap &g,
                                            bool with_tol) {
    if (!g.scaled)
        return repr_float(big_m(left, right, with_tol ? g.strict + g.tol : g.strict));
    // The range is known now, the gap in the row's units only as the script builds the row.
    return "(" + repr_float(big_m(left, right, 0.0)) + " + " + g.strict_text +
           (with_tol ? " + " + g.tol_text : "") + ")";
}

void GurobiCodeGenerator::note_big_m(double m, double margin) {
    const double gap = margin >= 1.0 ? 1.0 : m_strict_gap;
    const double need = gap / (4.0 * (m + 1.0));
    if (need >= m_int_feas_tol)
        return;
    m_int_feas_tol = need;
    m_tol_big_m = m;
    m_tol_gap = gap;
}

GurobiCodeGenerator::Gap GurobiCodeGenerator::gap(const Value &left, const Value &right,
                                                  const Value &current_iterators) {
    Value iters = current_iterators;
    if (!iters.is_dict()) {
        // The loop variables in scope: those of the enclosing loops.
        iters = Value::dict();
        if (_active_iterator_ranges)
            _active_iterator_ranges->as_dict().for_each(
                [&](const Value &k, const Value &) { iters.as_dict().set(k, k); });
    }
    if (_is_integer_valued(left, iters) && _is_integer_valued(right, iters))
        return {1.0, 0.0, "1", "0"};
    return continuous_gap();
}

std::optional<GurobiCodeGenerator::ScalarDifference>
GurobiCodeGenerator::scalar_difference(const Value &left, const Value &right) {
    CollectedColumns columns(*this);
    model::RowWalk walk(columns, m_depth);
    std::vector<std::pair<Value, double>> terms;
    double constant = 0.0;
    const auto value_of = [&](const Value &n) {
        return linear_bounds(n).value_or(Bounds{}).constant();
    };
    // A part that the walk does not read may still be a sum, a difference or a multiple of
    // such parts and of values the data fix (x != y + K, 2 * (x - K)): each is read on its
    // own, so that the side where the comparison changes counts the data too.
    const auto side_of = [&](const auto &self, const Value &n, double sign) -> bool {
        const std::size_t at = terms.size();
        const double before = constant;
        if (walk.linear(n, sign, terms, constant))
            return true;
        terms.resize(at, {Value(), 0.0});
        constant = before;
        if (const std::optional<double> c = value_of(n)) {
            constant += sign * *c;
            return true;
        }
        const Value u = unwrap_parens(n);
        const NodeKind kind = node_kind(u);
        if (kind == NodeKind::Uminus)
            return self(self, u.at("value"), -sign);
        if (kind != NodeKind::Binop || !u.at("op").is_str())
            return false;
        const std::string &op = u.at("op").as_str();
        const Value &l = u.at("left"), &r = u.at("right");
        if (op == "+" || op == "-")
            return self(self, l, sign) && self(self, r, op == "-" ? -sign : sign);
        if (op != "*")
            return false;
        if (const std::optional<double> k = value_of(l))
            return std::isfinite(*k) && self(self, r, sign * *k);
        if (const std::optional<double> k = value_of(r))
            return std::isfinite(*k) && self(self, l, sign * *k);
        return false;
    };
    if (!side_of(side_of, left, 1.0) || !side_of(side_of, right, -1.0) || terms.empty())
        return std::nullopt;
    ScalarDifference d;
    d.constant = constant;
    for (const auto &[name, a] : terms)
        d.weights[name.as_str()] += a;
    return d;
}

namespace {
std::pair<const void *, const void *> sides_key(const Value &left, const Value &right) {
    return {left.is_dict() ? left.dict_ptr().get() : nullptr,
            right.is_dict() ? right.dict_ptr().get() : nullptr};
}
} // namespace

GurobiCodeGenerator::Gap GurobiCodeGenerator::kept_gap(const Value &left, const Value &right,
                                                       const Value &current_iterators) {
    const Gap g = gap(left, right, current_iterators);
    const std::optional<ScalarDifference> d = scalar_difference(left, right);
    if (!d) {
        if (!g.scaled && g.strict == 1.0)
            judge_whole_gap_per_row(left, right);
        return g;
    }
    double largest = 1.0;
    for (const auto &[name, a] : d->weights)
        largest = std::max(largest, std::fabs(a));
    // The written row keeps the gap times its largest coefficient (`_row_scale` in the
    // script), as the other back end's rows do.
    const double side = -d->constant;
    const double kept = g.scaled ? g.strict * largest : g.strict;
    // A side past what Gurobi solves reliably has its own refusal, which names the cause.
    if (!std::isfinite(side) || std::fabs(side) >= kGurobiLargest)
        return g;
    // The row is written as it is (the gap rounds away at that side): the script answers it
    // as not proven, never on Gurobi's reading of it.
    // (named as written: negated where every variable stands right, -1e12 < x)
    const model::DoublesDecision decision = model::decide_gap(
        kept, side,
        !mentions_variable(left, current_iterators) && mentions_variable(right, current_iterators));
    if (decision.action == model::DoublesAction::Undecided && m_exact_reason.empty()) {
        m_exact_reason = model::doubles_not_proven(decision);
        // Whole values beside a decimal (n - 1e-10 >= K) keep no gap of their own but a unit,
        // at a side the walk of the script's values judges as the other back end does.
        if (g.strict != 1.0 && whole_row(left, right, current_iterators))
            m_gap_of_whole_row = sides_key(left, right);
    }
    return g;
}

void GurobiCodeGenerator::note_whole_gap(const Value &left, const Value &right,
                                         const Value &current_iterators,
                                         std::optional<double> written) {
    // The side the compiler reads, else the number written against the terms (x[i] > 1e16
    // in a loop): the unit is added to that number either way. Else, where one side reads
    // no variable and the other is a sum of variables, each alone or times data (x[i] > K[i],
    // x[i] + 2 * y[i] > K[i]: no constant hides there, so the row's side is the other side's
    // value), the end of its range over the loop that lies furthest out, where the rows'
    // sides may reach.
    const std::optional<ScalarDifference> d = scalar_difference(left, right);
    // Where the compiler reads no side, every row also meets the rule at its own side once
    // the script's values are walked: a constant may hide beside the variables (n[i] + p,
    // (n[i] + 5) * 2), which neither a written number nor the data's range below accounts for.
    if (!d)
        judge_whole_gap_per_row(left, right);
    const auto variable = [&](const Value &n) {
        const NodeKind k = node_kind(unwrap_parens(n));
        return (k == NodeKind::Name || k == NodeKind::IndexedName) &&
               mentions_variable(n, current_iterators);
    };
    const auto monomials = [&](const auto &self, const Value &node) -> bool {
        const Value n = unwrap_parens(node);
        switch (node_kind(n)) {
        case NodeKind::Name:
        case NodeKind::IndexedName:
            return variable(n);
        case NodeKind::Uminus:
            return self(self, n.at("value"));
        case NodeKind::Binop: {
            const Value &op = n.at("op");
            const Value &l = n.at("left"), &r = n.at("right");
            if (op.is_str() && (op.as_str() == "+" || op.as_str() == "-"))
                return self(self, l) && self(self, r);
            if (op.is_str() && op.as_str() == "*")
                return (variable(l) && !mentions_variable(r, current_iterators)) ||
                       (variable(r) && !mentions_variable(l, current_iterators));
            return false;
        }
        default:
            return false;
        }
    };
    if (!d && !written) {
        const bool ground_left = !mentions_variable(left, current_iterators);
        if (ground_left == !mentions_variable(right, current_iterators))
            return;
        if (!monomials(monomials, ground_left ? right : left))
            return;
        const std::optional<Bounds> b = linear_bounds(ground_left ? left : right);
        if (!b || !b->lower() || !b->upper())
            return;
        // (the end with its sign: the ground side's value, as written)
        written = std::fabs(*b->lower()) > std::fabs(*b->upper()) ? *b->lower() : *b->upper();
    }
    const double side = d ? -d->constant : *written;
    if (!std::isfinite(side) || std::fabs(side) >= kGurobiLargest)
        return;
    // (a read side is named as written: negated where every variable stands right, -1e16 < n;
    // a number is the one written)
    const model::DoublesDecision decision =
        model::decide_gap(1.0, side,
                          d && !mentions_variable(left, current_iterators) &&
                              mentions_variable(right, current_iterators));
    if (decision.action == model::DoublesAction::Undecided && m_exact_reason.empty())
        m_exact_reason = model::doubles_not_proven(decision);
}

void GurobiCodeGenerator::judge_whole_gap_per_row(const Value &left, const Value &right) {
    if (left.is_dict() && right.is_dict())
        m_whole_gap_rows.insert(sides_key(left, right));
}

bool GurobiCodeGenerator::reason_is_gap_of(const Value &left, const Value &right) const {
    return m_gap_of_whole_row.first != nullptr && m_gap_of_whole_row == sides_key(left, right);
}

bool GurobiCodeGenerator::whole_gap_per_row(const Value &left, const Value &right) const {
    return !m_whole_gap_rows.empty() && m_whole_gap_rows.count(sides_key(left, right)) != 0;
}

double GurobiCodeGenerator::row_factor(const Value &left, const Value &right) {
    const std::optional<ScalarDifference> d = scalar_difference(left, right);
    return d ? model::scale_factor(judge_row_weights(d->weights)) : 1.0;
}

model::DoublesDecision
GurobiCodeGenerator::judge_row_weights(const std::unordered_map<std::string, double> &weights) {
    model::WeightSpan span;
    for (const auto &[name, a] : weights)
        span.add(a);
    return span.judged();
}

namespace {
// Whether every weight of the terms of `node` is 1 or -1 (sums and differences of variables
// and of parts without variables, x[i] - sum(j) y[j] + n.supply): the row's merged weights are
// then whole numbers, each 0 or from 1 to the count of its terms, and pass the rule of doubles
// as they stand.
bool unit_weights(const Value &node, GurobiCodeGenerator::RowInstance &at, int &depth) {
    DepthGuard guard(depth);
    if (!at.has_var(node))
        return true;
    switch (node_kind(node)) {
    case NodeKind::Name:
    case NodeKind::IndexedName:
        return true;
    case NodeKind::Paren:
    case NodeKind::Sum:
        return unit_weights(node.get("expression"), at, depth);
    case NodeKind::Uminus:
        return unit_weights(node.get("value"), at, depth);
    case NodeKind::Binop: {
        const Op op = model::op_of(node);
        return (op == Op::Add || op == Op::Sub) && unit_weights(node.get("left"), at, depth) &&
               unit_weights(node.get("right"), at, depth);
    }
    default:
        return false;
    }
}
} // namespace

// Merged by column, each weight kept (above 1e-12) lies within (1e-12, total], the sum of
// the terms' sizes; below 1e10 that span is under 1e22, which a power of two always brings
// within 1e-8..1e15 (it lifts the least to below 2e-8, the largest then stays below 2e14).
// Such a row, nearly every row of a model, is judged without naming a column.
void GurobiCodeGenerator::judge_instance_row(const Value &row, RowInstance &at) {
    if (!relation_of(row))
        return;
    limits::SecondPass again;
    const Value left = row.get("left"), right = row.get("right");
    if (unit_weights(left, at, m_depth) && unit_weights(right, at, m_depth))
        return;
    constexpr double kSpanAlwaysScales = 1e10;
    RowWeights sizes;
    if (!instance_terms(left, 1.0, at, sizes) || !instance_terms(right, -1.0, at, sizes) ||
        sizes.total < kSpanAlwaysScales)
        return;
    std::unordered_map<std::string, double> weights;
    RowWeights keyed{&weights};
    if (instance_terms(left, 1.0, at, keyed) && instance_terms(right, -1.0, at, keyed))
        judge_row_weights(weights);
}

// As the other back end judges each row it writes: the comparisons inside a logical
// constraint too (x[i] >= 1 || b[i], !(...), a => b, (a) == (b)).
void GurobiCodeGenerator::judge_instance_rows(const Value &node, RowInstance &at) {
    if (!node.is_dict())
        return;
    DepthGuard guard(m_depth);
    const auto both = [&](std::string_view a, std::string_view b) {
        judge_instance_rows(node.get(a), at);
        judge_instance_rows(node.get(b), at);
    };
    switch (node_kind(node)) {
    case NodeKind::Paren:
        return judge_instance_rows(node.get("expression"), at);
    case NodeKind::Not:
    case NodeKind::UnaryOp:
        return judge_instance_rows(node.get("value"), at);
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
        return both("left", "right");
    case NodeKind::Implication:
        return both("antecedent", "consequent");
    case NodeKind::Binop:
    case NodeKind::Constraint:
        if (!relation_of(node))
            return;
        judge_instance_row(node, at);
        // a comparison of truths holds comparisons in its sides
        return both("left", "right");
    default:
        return;
    }
}

bool GurobiCodeGenerator::instance_terms(const Value &node, double sign, RowInstance &at,
                                         RowWeights &into) {
    DepthGuard guard(m_depth);
    if (!at.has_var(node))
        return true;
    const auto terms = [&](const Value &n, double s) { return instance_terms(n, s, at, into); };
    switch (node_kind(node)) {
    case NodeKind::Paren:
        return terms(node.get("expression"), sign);
    case NodeKind::Uminus:
        return terms(node.get("value"), -sign);
    case NodeKind::Name:
    case NodeKind::IndexedName: {
        const std::optional<std::string> column = at.column(node, into.by_column != nullptr);
        if (column && into.by_column)
            (*into.by_column)[*column] += sign;
        into.total += std::fabs(sign);
        return column.has_value();
    }
    case NodeKind::Sum:
        return at.each(node, [&] { return terms(node.get("expression"), sign); });
    case NodeKind::Binop:
        break;
    default:
        return false;
    }
    const Value l = node.get("left"), r = node.get("right");
    const Op op = model::op_of(node);
    if (op == Op::Add || op == Op::Sub)
        return terms(l, sign) && terms(r, op == Op::Sub ? -sign : sign);
    // k * e, e * k
    if (op == Op::Mul) {
        if (const std::optional<double> k = at.number(l))
            return terms(r, sign * *k);
        const std::optional<double> k = at.number(r);
        return k && terms(l, sign * *k);
    }
    // e / k: times the inverse, as the sparse back end scales its terms
    const std::optional<double> k = op == Op::Div ? at.number(r) : std::nullopt;
    return k && *k != 0.0 && terms(l, sign * (1.0 / *k));
}

GurobiCodeGenerator::Gap GurobiCodeGenerator::continuous_gap() const {
    const std::string times = " * " + std::string(kRowScale);
    return {m_strict_gap, EQ_TOL, repr_float(m_strict_gap) + times, repr_float(EQ_TOL), true};
}

void GurobiCodeGenerator::state_scale(const Gap &g, const std::string &diff,
                                      const std::function<void(const std::string &)> &line) {
    if (!g.scaled)
        return;
    m_row_scale_used = true;
    line(std::string(kRowScale) + " = " + std::string(kRowScaleFunction) + "(" + diff + ")");
}

} // namespace pemrix::script
