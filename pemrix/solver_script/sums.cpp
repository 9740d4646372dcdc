// Sums, reified comparisons and bounds of the script back end: `gp.quicksum` texts of sums,
// the lists of binaries of counting sums, the binaries that stand for a comparison used as a
// number, and the bounds behind every big-M value of the script.
//
// Soundness rules that shape this unit:
// - A bound read for a big-M holds for every element the expression can refer to: bounds are
//   collected only from constraints that hold unconditionally for all elements of their
//   variable, and an interval estimate covers every value the bounds allow.
// - Every big-M covers the whole range of the difference plus the margin of its rows, so the
//   relaxed row of a pair never cuts a value the bounds allow.
// - A binary tied to a comparison equals its truth both ways: 1 exactly when the comparison
//   holds (equality within EQ_TOL, strictness by EPS per unit of the row's largest
//   coefficient).
// - Binaries and lists made inside loops that the script executes are made in place, once
//   per pass; only the loop variables of enclosing sums key them, in a loop over those sums'
//   own ranges and filters.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/bound_walk.hpp"
#include "model/bounds.hpp"
#include "model/doubles.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

using Bounds = GurobiCodeGenerator::Bounds;

constexpr double kBigMDefault = 1e6;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kBigMFloor = 1e-9;

// Names and texts of the script objects made here.
constexpr std::string_view kCmpExprPrefix = "_cmp_expr_";
constexpr std::string_view kSumListPrefix = "_cmp_sum_list_";
constexpr std::string_view kLenSuffix = "_len";
constexpr std::string_view kCmpAuxPrefix = "cmp_aux_";
// The second binary of a reified equality: which side of the tolerance band a failed
// equality lies on. Its prefix is reserved, so no model name reaches it.

// Messages.
constexpr std::string_view kUnsupportedSumRange = "Unsupported range type for sum: ";
constexpr std::string_view kSumWithoutIterators = "A sum without iterators";
constexpr std::string_view kDeclareDomain =
    "declare the range (range R = 1..n;) or the set before the sum that runs over it.";
constexpr std::string_view kDomainKinds =
    "let the sum run over a range a..b, a named range or a set.";
constexpr std::string_view kShadowedLoopQ = "A loop variable '";
constexpr std::string_view kShadowedLoopTail =
    "' that reuses the name of an enclosing loop variable, a parameter or a set, inside a "
    "counting sum or under a comparison used as a number";

// ---- reading the model tree ----

// The loop-variable map as a mapping; Python's error for anything else.
const Dict &mapping(const Value &m) {
    if (!m.is_dict())
        throw no_attribute(m, "get");
    return m.as_dict();
}

// A canonical text of a subtree, line numbers left out: equal texts, equal expressions.
void canonical(const Value &v, std::string &out, int &depth) {
    DepthGuard guard(depth);
    if (v.is_dict()) {
        out += '{';
        v.as_dict().for_each([&](const Value &k, const Value &x) {
            if (k.is_str() && k.as_str() == "lineno")
                return;
            out += repr(k);
            out += ':';
            canonical(x, out, depth);
            out += ',';
        });
        out += '}';
    } else if (v.is_list() || v.is_tuple()) {
        out += '[';
        for (const Value &x : v.items()) {
            canonical(x, out, depth);
            out += ',';
        }
        out += ']';
    } else {
        out += repr(v);
    }
}

std::string join(const std::vector<std::string> &parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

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
using model::mentions;
using model::product;
using model::quotient;
using model::scale;

} // namespace

// ------------------------------------------------------------------------------------------
// Names the script may not take
// ------------------------------------------------------------------------------------------

namespace {

void collect_names(const Value &v, std::unordered_set<std::string> &names,
                   std::unordered_set<std::string> &loops, int &depth) {
    DepthGuard guard(depth);
    if (v.is_dict()) {
        const bool is_name = is_node(v, NodeKind::Name);
        v.as_dict().for_each([&](const Value &k, const Value &x) {
            if (k.is_str() && x.is_str()) {
                const std::string &key = k.as_str();
                if (key == "name" || key == "iterator" || (key == "value" && is_name)) {
                    names.insert(x.as_str());
                    names.insert(script_name(x.as_str()));
                }
                if (key == "iterator")
                    loops.insert(x.as_str());
            }
            if (x.is_dict() || x.is_list() || x.is_tuple())
                collect_names(x, names, loops, depth);
        });
    } else if (v.is_list() || v.is_tuple()) {
        for (const Value &x : v.items())
            collect_names(x, names, loops, depth);
    }
}

} // namespace

bool GurobiCodeGenerator::is_model_name(std::string_view name) {
    if (!m_model_names) {
        std::unordered_set<std::string> names, loops;
        collect_names(ast, names, loops, m_depth);
        data_dict.as_dict().for_each([&](const Value &k, const Value &) {
            if (k.is_str()) {
                names.insert(k.as_str());
                names.insert(script_name(k.as_str()));
            }
        });
        m_model_names = std::move(names);
        m_loop_names = std::move(loops);
    }
    return m_model_names->count(std::string(name)) > 0;
}

std::string GurobiCodeGenerator::next_free_name(std::string_view prefix,
                                                std::optional<std::int64_t> &counter,
                                                std::string_view suffix, std::string_view also) {
    for (;;) {
        counter = counter.value_or(0) + 1;
        std::string name = std::string(prefix) + repr_int(*counter) + std::string(suffix);
        if (!is_model_name(name) && (also.empty() || !is_model_name(name + std::string(also))))
            return name;
    }
}

// ------------------------------------------------------------------------------------------
// Attempts
// ------------------------------------------------------------------------------------------

Attempt::Attempt(GurobiCodeGenerator &g)
    : m_g(g), m_lines(g.out.lines().size()), m_indent(g.out.indent()),
      m_bool_aux(g._bool_aux_counter), m_cmp_expr(g._comparison_expr_counter),
      m_sum_cmp(g._sum_cmp_counter), m_undo(g.m_undo.size()), m_sum_levels(g.m_sum_levels.size()) {}

Attempt::~Attempt() {
    if (m_kept)
        return;
    if (m_g.out.lines().size() > m_lines)
        m_g.out.lines().resize(m_lines);
    m_g.out.set_indent(m_indent);
    m_g._bool_aux_counter = m_bool_aux;
    m_g._comparison_expr_counter = m_cmp_expr;
    m_g._sum_cmp_counter = m_sum_cmp;
    while (m_g.m_undo.size() > m_undo) {
        GurobiCodeGenerator::Undo &u = m_g.m_undo.back();
        std::optional<Value> &field =
            u.map == 0 ? m_g._comparison_sum_meta : m_g._comparison_sum_key_map;
        if (field) {
            if (u.old)
                field->as_dict().set(u.key, *u.old);
            else
                field->as_dict().erase(u.key);
        }
        m_g.m_undo.pop_back();
    }
    if (m_g.m_sum_levels.size() > m_sum_levels)
        m_g.m_sum_levels.resize(m_sum_levels);
}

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

// How many elements a declared set holds, when the model and the data fix it.
std::optional<std::int64_t> set_size(GurobiCodeGenerator &g, const Value &name) {
    try {
        const model::Domain d =
            model::named_domain(name, g.model_declarations(), g.data_dict, g.m_depth);
        if (d.known)
            return d.size();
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
        return "(" + b + " == " + repr_int(v) + ") >> (" + d + " " + cmp + ")";
    };
    auto sides = [&](const std::string &sum, std::string_view tag) {
        const std::string above(kEqSide), below(kEqBelow);
        line(above + std::string(kAddBinary));
        line(below + std::string(kAddBinary));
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
    const model::DoublesDecision decision = model::decide_gap(kept, side);
    if (decision.action == model::DoublesAction::Undecided && m_exact_reason.empty())
        m_exact_reason = model::doubles_not_proven(decision);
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
        written = std::max(std::fabs(*b->lower()), std::fabs(*b->upper()));
    }
    const double side = d ? -d->constant : *written;
    if (!std::isfinite(side) || std::fabs(side) >= kGurobiLargest)
        return;
    const model::DoublesDecision decision = model::decide_gap(1.0, side);
    if (decision.action == model::DoublesAction::Undecided && m_exact_reason.empty())
        m_exact_reason = model::doubles_not_proven(decision);
}

namespace {
std::pair<const void *, const void *> sides_key(const Value &left, const Value &right) {
    return {left.is_dict() ? left.dict_ptr().get() : nullptr,
            right.is_dict() ? right.dict_ptr().get() : nullptr};
}
} // namespace

void GurobiCodeGenerator::judge_whole_gap_per_row(const Value &left, const Value &right) {
    if (left.is_dict() && right.is_dict())
        m_whole_gap_rows.insert(sides_key(left, right));
}

bool GurobiCodeGenerator::whole_gap_per_row(const Value &left, const Value &right) const {
    return !m_whole_gap_rows.empty() && m_whole_gap_rows.count(sides_key(left, right)) != 0;
}

int GurobiCodeGenerator::row_exponent(const Value &left, const Value &right) {
    const std::optional<ScalarDifference> d = scalar_difference(left, right);
    if (!d)
        return 0;
    // As the other back end reads its rows: a weight of 1e-12 or less takes no part (its row
    // convention drops it as what is left of terms that cancel).
    double smallest = model::kOpen, largest = 0.0;
    for (const auto &[name, a] : d->weights) {
        const double w = std::fabs(a);
        if (w > 1e-12 && std::isfinite(w)) {
            smallest = std::min(smallest, w);
            largest = std::max(largest, w);
        }
    }
    if (largest == 0.0)
        return 0;
    const model::DoublesDecision decision = model::decide_row(smallest, largest);
    if (decision.action == model::DoublesAction::Undecided)
        throw NotSupportedError(model::doubles_reason(decision));
    return decision.action == model::DoublesAction::Scale ? decision.exponent : 0;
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

// ------------------------------------------------------------------------------------------
// Reified comparison rows
// ------------------------------------------------------------------------------------------

std::string GurobiCodeGenerator::_emit_reify_comparison(const Value &left_node,
                                                        const Value &right_node,
                                                        const Value &left_expr,
                                                        const Value &right_expr, const Value &op,
                                                        const Value &aux_sym) {
    if (take_override(Method::_emit_reify_comparison))
        return expression_text(
            call_override(Method::_emit_reify_comparison,
                          {left_node, right_node, left_expr, right_expr, op, aux_sym})
                .value_or(Value("")));
    // The op comes from the bindings too: its text is read here, once.
    const std::optional<Rel> rel = model::rel_of(model::op_of_value(op));
    const bool ordering = model::one_row(rel) && rel != Rel::Eq;
    const bool equality = rel == Rel::Eq || rel == Rel::Ne;
    // The rows of a pair relax by M; M reaches the gap past the difference's range (and the
    // tolerance further for the side rows of an equality or a disequality).
    const Gap g = kept_gap(left_node, right_node);
    const std::string L = expression_text(left_expr), R = expression_text(right_expr);
    const std::string A = expression_text(aux_sym), o = expression_text(op);
    auto add_line = [](std::vector<std::string> &lines) {
        return [&lines](const std::string &text) { lines.push_back(text); };
    };
    if ((ordering || equality) && big_m_open(left_node, right_node)) {
        std::vector<std::string> lines;
        lines.push_back("# " + comment_text("Reify (" + L + " " + o + " " + R + ") -> " + A +
                                            " with indicator constraints"));
        state_scale(g, L + " - " + R, add_line(lines));
        // The rows of a finite side go under the script's test for an infinite one.
        const std::string in = settle_infinite_side(left_node, right_node, L + " - " + R, *rel, A,
                                                    Tie::Equal, add_line(lines))
                                   ? "    "
                                   : "";
        indicator_reify(
            L + " - " + R, *rel, A, g,
            [&](std::string_view tag, const std::string &body) {
                lines.push_back(in + "model.addConstr(" + body +
                                ", name=" + _format_name_expr("aux", std::string(tag) + A) + " )");
            },
            [&](const std::string &text) { lines.push_back(in + text); });
        return LineWriter::join_lines(lines);
    }
    const std::string M = ordering || equality ? big_m_text(left_node, right_node, g, equality)
                                               : repr_float(big_m(left_node, right_node, 0.0));
    const std::string E = g.strict_text, T = g.tol_text;
    const std::string d = L + " - " + R, rd = R + " - " + L;
    std::vector<std::string> lines;
    lines.push_back("# " +
                    comment_text("Reify (" + L + " " + o + " " + R + ") -> " + A + " with M=" + M));
    if (ordering || equality)
        state_scale(g, d, add_line(lines));
    auto row = [&](std::string_view suffix, const std::string &body) {
        lines.push_back("model.addConstr(" + body +
                        ", name=" + _format_name_expr("aux", std::string(suffix) + A) + " )");
    };
    const std::string on = " * (1 - " + A + ")"; // relaxed unless A is 1
    if (rel == Rel::Ge) {
        row("_reify_ge1_", d + " >= 0 - " + M + on);
        row("_reify_ge2_", d + " <= -" + E + " + " + M + " * " + A);
    } else if (rel == Rel::Gt) {
        row("_reify_gt1_", d + " >= " + E + " - " + M + on);
        row("_reify_gt2_", d + " <= 0 + " + M + " * " + A);
    } else if (rel == Rel::Le) {
        row("_reify_le1_", d + " <= 0 + " + M + on);
        row("_reify_le2_", d + " >= " + E + " - " + M + " * " + A);
    } else if (rel == Rel::Lt) {
        row("_reify_lt1_", d + " <= -" + E + " + " + M + on);
        row("_reify_lt2_", d + " >= 0 - " + M + " * " + A);
    } else if (rel == Rel::Eq) {
        row("_reify_eq1_", d + " <= " + T + " + " + M + on);
        row("_reify_eq2_", rd + " <= " + T + " + " + M + on);
        row("_reify_eq3_", d + " >= " + neg(T) + " - " + M + on);
        row("_reify_eq4_", rd + " >= " + neg(T) + " - " + M + on);
        // A at 0: the difference leaves the tolerance band, above it or below it.
        lines.push_back(std::string(kEqSide) + std::string(kAddBinary));
        row("_reify_eq5_", d + " >= " + T + " + " + E + " - " + M + " * (" + A + " + 1 - " +
                               std::string(kEqSide) + ")");
        row("_reify_eq6_", d + " <= " + neg(T) + " - " + E + " + " + M + " * (" + A + " + " +
                               std::string(kEqSide) + ")");
    } else if (rel == Rel::Ne) {
        // A at 1: the difference leaves the tolerance band on a side; at 0 it stays inside.
        const std::string s(kEqSide);
        lines.push_back(s + std::string(kAddBinary));
        row("_reify_ne1_",
            d + " >= " + T + " + " + E + " - " + M + " * (2 - " + A + " - " + s + ")");
        row("_reify_ne2_",
            d + " <= " + neg(T) + " - " + E + " + " + M + " * (1 - " + A + " + " + s + ")");
        row("_reify_ne3_", d + " <= " + T + " + " + M + " * " + A);
        row("_reify_ne4_", d + " >= " + neg(T) + " - " + M + " * " + A);
    } else {
        lines.push_back("model.addConstr(" + A +
                        " == 0, name=" + _format_name_expr("aux", "_reify_unk_" + A) + " )");
    }
    return LineWriter::join_lines(lines);
}

// ------------------------------------------------------------------------------------------
// Scope of keyed binaries and lists
// ------------------------------------------------------------------------------------------

std::string GurobiCodeGenerator::_format_scope_key_expr(const Value &scope_vars,
                                                        const Value &current_iterators) {
    std::vector<std::string> parts;
    for (const Value &v : py_iterate(scope_vars)) {
        const Value *found = mapping(current_iterators).find(v);
        const Value &mapped = found ? *found : v;
        parts.push_back(mapped.is_str() ? mapped.as_str() : str(mapped));
    }
    if (parts.size() == 1)
        return "(" + parts[0] + ",)";
    return "(" + join(parts, ", ") + ")";
}

std::pair<Value, Value> GurobiCodeGenerator::_active_scope_iterators(const Value &current_iterators,
                                                                     const Value &local_loop_vars) {
    std::vector<Value> vars, ranges;
    if (!_active_iterator_ranges)
        return {Value::list(), Value::list()};
    std::vector<Value> local = py_iterate(local_loop_vars);
    _active_iterator_ranges->as_dict().for_each([&](const Value &name, const Value &range) {
        for (const Value &l : local)
            if (l == name)
                return;
        if (mapping(current_iterators).contains(name)) {
            vars.push_back(name);
            ranges.push_back(range);
        }
    });
    return {Value::list(std::move(vars)), Value::list(std::move(ranges))};
}

namespace {

Value scope_tuple(const Value &meta) {
    Value s = meta.as_dict().get(Value("scope_vars"));
    if (!s.truthy())
        return Value::tuple({});
    if (s.is_tuple())
        return s;
    return Value::tuple(py_iterate(s));
}

std::string piece_text(const Value &v) { return v.is_str() ? v.as_str() : str(v); }

} // namespace

std::pair<Value, Value>
GurobiCodeGenerator::_comparison_sum_accessors(const Value &meta, const Value &current_iterators) {
    if (take_override(Method::_comparison_sum_accessors)) {
        Value r = call_override(Method::_comparison_sum_accessors, {meta, current_iterators})
                      .value_or(Value());
        if ((!r.is_tuple() && !r.is_list()) || r.items().size() != 2)
            throw ValueError("expected a pair of texts from _comparison_sum_accessors");
        return {r.items()[0], r.items()[1]};
    }
    Value scope = scope_tuple(meta);
    if (!scope.items().empty()) {
        std::string key = _format_scope_key_expr(scope, current_iterators);
        std::string list = piece_text(meta.as_dict().at(Value("list_name"))) + "[" + key + "]";
        Value len_name = meta.as_dict().get(Value("len_name"));
        Value len = len_name.truthy() ? Value(piece_text(len_name) + "[" + key + "]") : Value();
        return {Value(list), len};
    }
    return {meta.as_dict().at(Value("list_name")), meta.as_dict().get(Value("len_var"))};
}

Value GurobiCodeGenerator::_comparison_expr_accessor(const Value &meta,
                                                     const Value &current_iterators) {
    Value scope = scope_tuple(meta);
    if (!scope.items().empty()) {
        std::string key = _format_scope_key_expr(scope, current_iterators);
        return Value(piece_text(meta.as_dict().at(Value("name"))) + "[" + key + "]");
    }
    return meta.as_dict().at(Value("name"));
}

namespace {

// The loop variables of `levels` mapped to their script names: the mapping under which the
// keys of keyed objects are written inside their own loops.
std::vector<std::string> scope_vars_of(const std::vector<GurobiCodeGenerator::SumLevel> &levels) {
    std::vector<std::string> out;
    for (const auto &l : levels)
        out.insert(out.end(), l.vars.begin(), l.vars.end());
    return out;
}

std::string scope_signature(const std::vector<GurobiCodeGenerator::SumLevel> &levels) {
    std::vector<Value> parts;
    for (const auto &l : levels) {
        std::vector<Value> vars(l.vars.begin(), l.vars.end());
        std::vector<Value> ranges(l.iterables.begin(), l.iterables.end());
        parts.push_back(
            Value::tuple({Value::tuple(std::move(vars)), Value::tuple(std::move(ranges)),
                          l.filter ? Value(*l.filter) : Value()}));
    }
    return repr(Value::tuple(std::move(parts)));
}

// Loops written over these levels would overwrite a name the script holds.
void refuse_clobbering(const std::vector<GurobiCodeGenerator::SumLevel> &levels) {
    for (const auto &l : levels)
        if (l.clobbers)
            throw not_supported(std::string(kShadowedLoopQ) + join(l.vars, "', '") +
                                std::string(kShadowedLoopTail));
}

// The key text of the current values of `vars`, written as the script names them.
std::string key_text(GurobiCodeGenerator &g, const std::vector<std::string> &vars) {
    std::vector<std::string> names;
    for (const auto &v : vars)
        names.push_back(g.loop_name(Value(v)));
    if (names.size() == 1)
        return "(" + names[0] + ",)";
    return "(" + join(names, ", ") + ")";
}

} // namespace

// ------------------------------------------------------------------------------------------
// Loops the script runs for keyed objects
// ------------------------------------------------------------------------------------------

namespace {

// Writes the headers (and filters) of loops over `levels`, innermost last, and returns how
// many indent levels they opened. Variables of one level share one itertools.product header
// unless a range names an earlier variable, which then needs nested loops.
int open_loops(GurobiCodeGenerator &g, const std::vector<GurobiCodeGenerator::SumLevel> &levels) {
    int opened = 0;
    for (const auto &l : levels) {
        std::vector<std::string> names;
        for (const auto &v : l.vars)
            names.push_back(g.loop_name(Value(v)));
        if (names.size() == 1 || l.dependent) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                g._add_code_line("for " + names[i] + " in " + l.iterables[i] + ":");
                g.out.set_indent(g.out.indent() + 1);
                ++opened;
            }
        } else {
            g._add_code_line(kImportItertools);
            g._add_code_line("for " + join(names, ", ") + " in itertools.product(" +
                             join(l.iterables, ", ") + "):");
            g.out.set_indent(g.out.indent() + 1);
            ++opened;
        }
        if (l.filter) {
            g._add_code_line("if " + *l.filter + ":");
            g.out.set_indent(g.out.indent() + 1);
            ++opened;
        }
    }
    return opened;
}

// Sets m_sum_levels (and the active ranges) aside while the sides of a comparison are
// written inside loops that bind every enclosing sum's variables.
class LevelsAside {
  public:
    LevelsAside(GurobiCodeGenerator &g, const std::vector<std::string> &bound)
        : m_g(g), m_levels(std::move(g.m_sum_levels)), m_ranges(g._active_iterator_ranges) {
        g.m_sum_levels.clear();
        Value inner = m_ranges ? Value(m_ranges->as_dict().copy()) : Value::dict();
        for (const auto &v : bound)
            inner.as_dict().erase(Value(v));
        g._active_iterator_ranges = inner;
    }
    ~LevelsAside() {
        m_g.m_sum_levels = std::move(m_levels);
        m_g._active_iterator_ranges =
            m_ranges ? Value(m_ranges->as_dict().copy()) : Value(Value::dict());
    }
    LevelsAside(const LevelsAside &) = delete;
    LevelsAside &operator=(const LevelsAside &) = delete;

  private:
    GurobiCodeGenerator &m_g;
    std::vector<GurobiCodeGenerator::SumLevel> m_levels;
    std::optional<Value> m_ranges;
};

void write_lines(GurobiCodeGenerator &g, const std::string &text) {
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        g._add_code_line(std::string_view(text).substr(start, nl - start));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
}

} // namespace

// ------------------------------------------------------------------------------------------
// Comparisons used as numbers
// ------------------------------------------------------------------------------------------

Value GurobiCodeGenerator::_reify_scoped_comparison(const Value &comp_node,
                                                    const Value &current_iterators) {
    if (take_override(Method::_reify_scoped_comparison))
        return call_override(Method::_reify_scoped_comparison, {comp_node, current_iterators})
            .value_or(Value());
    DepthGuard guard(m_depth);
    Value node = unwrap_parens(comp_node);
    if (!relation_of(node))
        return _traverse_expression(node, current_iterators);
    const Dict &iters = mapping(current_iterators);
    if (!mentions_variable(node, current_iterators)) {
        // Written like the comparison of data it is, a "constraint" node included.
        Value as_binop = node;
        if (is_node(node, NodeKind::Constraint)) {
            as_binop = Value(node.as_dict().copy());
            as_binop.as_dict().set(Value("type"), Value("binop"));
        }
        return Value("(1 if (" +
                     expression_text(_emit_index_condition(as_binop, current_iterators)) +
                     ") else 0)");
    }
    // A 0/1 variable against a number is that variable or its complement; one that both
    // values satisfy alike is that number.
    if (std::optional<BinaryLiteral> lit = binary_literal(node, current_iterators))
        return Value(lit->decided ? "gp.LinExpr(" + lit->text() + ")" : lit->text());
    std::vector<SumLevel> levels;
    for (const auto &l : m_sum_levels) {
        bool bound = true;
        for (const auto &v : l.vars)
            bound = bound && iters.contains(Value(v));
        if (bound)
            levels.push_back(l);
    }
    // Two truths compared ((a) == (b), (a && b) != c): the logical unit's equivalence or
    // exclusive or, written in place where no enclosing sum keys it.
    if (levels.empty() && compares_truths(node))
        return Value(_boolean_expr_to_binary(node, Value(std::string(kCmpExprPrefix.substr(1))),
                                             current_iterators));
    Attempt attempt(*this);
    std::string aux = next_free_name(kCmpExprPrefix, _comparison_expr_counter);
    const Value &left = node.at("left");
    const Value &right = node.at("right");
    const Value &op = node.at("op");
    Value result;
    if (levels.empty()) {
        _add_code_line(aux + std::string(kAddBinary));
        auto [l, r] = compared_sides(left, right, current_iterators);
        write_lines(*this, _emit_reify_comparison(left, right, Value(l), Value(r), op, Value(aux)));
        result = Value(aux);
    } else {
        // One binary per combination of the enclosing sums' values, made in a loop over
        // their ranges and filters; the sum reads the entry of its current values.
        std::vector<std::string> vars = scope_vars_of(levels);
        refuse_clobbering(levels);
        _add_code_line(aux + " = {}");
        const int base = out.indent();
        open_loops(*this, levels);
        std::string ref = aux + "[" + key_text(*this, vars) + "]";
        _add_code_line(ref + std::string(kAddBinary));
        std::pair<std::string, std::string> sides;
        {
            LevelsAside aside(*this, vars);
            sides = compared_sides(left, right, current_iterators);
        }
        write_lines(*this, _emit_reify_comparison(left, right, Value(sides.first),
                                                  Value(sides.second), op, Value(ref)));
        out.set_indent(base);
        std::vector<Value> scope(vars.begin(), vars.end());
        result =
            Value(aux + "[" + _format_scope_key_expr(Value::tuple(scope), current_iterators) + "]");
    }
    attempt.keep();
    return result;
}

// ------------------------------------------------------------------------------------------
// Sums
// ------------------------------------------------------------------------------------------

namespace {

bool list_place_valid(const GurobiCodeGenerator &g, const GurobiCodeGenerator::ListPlace &p) {
    if (p.depth == 0)
        return true;
    if (p.passes.empty() || p.passes.size() > g.m_passes.size())
        return false;
    return std::equal(p.passes.begin(), p.passes.end(), g.m_passes.begin());
}

bool bound_in(const Value &scope, const Value &current_iterators) {
    for (const Value &v : scope.items())
        if (!mapping(current_iterators).contains(v))
            return false;
    return true;
}

Value quicksum(const Value &list_text) {
    return Value("gp.quicksum(" + piece_text(list_text) + ")");
}

} // namespace

std::optional<Value> GurobiCodeGenerator::comparison_sum_record(const Value &sum_node) {
    if (!_comparison_sum_meta || !sum_node.is_dict())
        return std::nullopt;
    const Value *rec = _comparison_sum_meta->as_dict().find(node_identity(sum_node));
    if (!rec || !rec->is_dict() || !rec->as_dict().get(Value("list_name")).truthy())
        return std::nullopt;
    Value list_name = rec->as_dict().get(Value("list_name"));
    auto place = m_list_places.find(piece_text(list_name));
    if (place != m_list_places.end() && (!list_place_valid(*this, place->second) ||
                                         place->second.scope != scope_signature(m_sum_levels)))
        return std::nullopt;
    return *rec;
}

namespace {

// The active ranges hold a sum's loops while the rest of it is written.
class ActiveRanges {
  public:
    ActiveRanges(GurobiCodeGenerator &g, const GurobiCodeGenerator::SumLevel &level)
        : m_g(g), m_previous(g._active_iterator_ranges) {
        Value active = m_previous ? Value(m_previous->as_dict().copy()) : Value::dict();
        for (std::size_t i = 0; i < level.vars.size(); ++i)
            active.as_dict().set(Value(level.vars[i]), Value(level.ranges[i]));
        g._active_iterator_ranges = active;
    }
    ~ActiveRanges() {
        m_g._active_iterator_ranges =
            m_previous ? Value(m_previous->as_dict().copy()) : Value(Value::dict());
    }
    ActiveRanges(const ActiveRanges &) = delete;
    ActiveRanges &operator=(const ActiveRanges &) = delete;

  private:
    GurobiCodeGenerator &m_g;
    std::optional<Value> m_previous;
};

// What the iterators and the filter of a sum make: loop variables and range texts (a range
// sees the enclosing loop variables and the sum's earlier ones), the map its body is written
// under, and the filter's text (data only: the script evaluates it per combination).
struct SumFrame {
    GurobiCodeGenerator::SumLevel level;
    Value new_iterators;
};

SumFrame sum_frame(GurobiCodeGenerator &g, const Value &expr_node, const Value &current_iterators) {
    const Value &iterators = expr_node.at("iterators");
    Value index_constraint = expr_node.get("index_constraint");
    PEMRIX_LOG(g.log, LOG_DEBUG,
               std::string(kTag) + "SUM: iterators=" + repr(iterators) +
                   ", index_constraint=" + repr(index_constraint) +
                   ", inner_expression=" + repr(expr_node.at("expression")));
    SumFrame f;
    std::vector<std::string> &loop_vars = f.level.vars;
    std::vector<std::string> &loop_ranges = f.level.ranges;
    Value temp_iter_map = Value(mapping(current_iterators).copy());
    for (const Value &it : py_iterate(iterators)) {
        const Value &name = it.at("iterator");
        const Value &rng = it.at("range");
        PEMRIX_LOG(g.log, LOG_DEBUG, std::string(kTag) + "SUM iterator: " + repr(it));
        if (mentions(rng, loop_vars, g.m_depth))
            f.level.dependent = true;
        const NodeKind rk = kind_at(rng);
        std::string text;
        if (rk == NodeKind::RangeSpecifier) {
            std::string s = g.range_bound_text(rng.at("start"), temp_iter_map, true);
            std::string e = g.range_bound_text(rng.at("end"), temp_iter_map, true);
            text = "range(" + s + ", " + e + " + 1)";
        } else if (rk == NodeKind::NamedRange) {
            const Value &rn = rng.at("name");
            try {
                text = g._emit_range_from_declaration(rn, temp_iter_map, true);
            } catch (const SemanticError &) {
                Value set_name = g._emit_set_name_if_declared(rn);
                if (set_name.is_none() || !set_name.truthy())
                    throw model_fault(std::string(kRangeOrSetQ) + piece_text(rn) +
                                          std::string(kNotInDeclarations),
                                      kDeclareDomain);
                text = script_name(piece_text(set_name));
            }
        } else if (rk == NodeKind::NamedSet || rk == NodeKind::NamedSetDimension) {
            const Value &rn = rng.at("name");
            Value set_name = g._emit_set_name_if_declared(rn);
            if (set_name.is_none() || !set_name.truthy())
                throw model_fault(std::string(kSetQ) + piece_text(rn) +
                                      std::string(kNotInDeclarations),
                                  kDeclareDomain);
            text = script_name(piece_text(set_name));
        } else {
            throw model_fault(std::string(kUnsupportedSumRange) + piece_text(rng.at("type")),
                              kDomainKinds);
        }
        loop_vars.push_back(piece_text(name));
        loop_ranges.push_back(text);
        temp_iter_map.as_dict().set(name, Value(g.loop_name(name)));
    }
    if (loop_vars.empty())
        throw not_supported(std::string(kSumWithoutIterators) + " '" +
                            notes::construct_text(expr_node) + "'");
    f.new_iterators = Value(temp_iter_map.as_dict().copy());
    PEMRIX_LOG(g.log, LOG_DEBUG, [&] {
        std::vector<Value> vars(loop_vars.begin(), loop_vars.end());
        std::vector<Value> ranges(loop_ranges.begin(), loop_ranges.end());
        return std::string(kTag) + "SUM loop_vars=" + repr(Value::list(vars)) +
               ", loop_ranges=" + repr(Value::list(ranges));
    }());
    if (!index_constraint.is_none()) {
        if (g.mentions_variable(index_constraint, f.new_iterators))
            throw model_fault(std::string(model::kFilterOverVariables), model::kSumFilterHint);
        // The filter reads the sum's loop variables as the elements of their sets.
        ActiveRanges active(g, f.level);
        f.level.filter = expression_text(g._traverse_expression(index_constraint, f.new_iterators));
        PEMRIX_LOG(g.log, LOG_DEBUG, std::string(kTag) + "SUM cond_str: " + *f.level.filter);
        // Loops the filter keys go through the groups of their keys, each written on its own.
        if (auto grouped =
                g.grouped_loops(iterators, index_constraint, loop_ranges, f.new_iterators, false)) {
            f.level.iterables = std::move(grouped->iterables);
            f.level.filter = std::move(grouped->filter);
            f.level.dependent = true;
        }
    }
    if (f.level.iterables.empty())
        f.level.iterables = loop_ranges;
    // A loop written over these variables (for keyed binaries) would overwrite a name the
    // script holds.
    for (const auto &v : loop_vars)
        f.level.clobbers = f.level.clobbers || mapping(current_iterators).contains(Value(v)) ||
                           !g.declaration_of(Value(v)).is_none() ||
                           g.data_dict.as_dict().contains(Value(v));
    return f;
}

// The generator expression of a plain sum: its body and its clauses. A summand that is itself
// a plain sum adds its clauses to these, so nested sums make one quicksum (the script reads
// only so many nested brackets).
std::pair<LinearParts, std::string> plain_generator(GurobiCodeGenerator &g, const SumFrame &f,
                                                    const Value &summand) {
    DepthGuard guard(g.m_depth);
    std::string clauses;
    for (std::size_t i = 0; i < f.level.vars.size(); ++i)
        clauses += (i ? " for " : "for ") + g.loop_name(Value(f.level.vars[i])) + " in " +
                   f.level.iterables[i];
    if (f.level.filter)
        clauses += " if " + *f.level.filter;
    g.m_sum_levels.push_back(f.level);
    struct Pop {
        std::vector<GurobiCodeGenerator::SumLevel> &levels;
        std::size_t size;
        ~Pop() { levels.resize(size); }
    } pop{g.m_sum_levels, g.m_sum_levels.size() - 1};
    Value inner = unwrap_parens(summand);
    if (is_node(inner, NodeKind::Sum) && !g.overridden(Method::_expr_sum) &&
        !truth_valued(unwrap_parens(inner.at("expression")))) {
        SumFrame inner_frame = sum_frame(g, inner, f.new_iterators);
        ActiveRanges active(g, inner_frame.level);
        auto [body, inner_clauses] = plain_generator(g, inner_frame, inner.at("expression"));
        return {std::move(body), clauses + " " + inner_clauses};
    }
    LinearParts body =
        g.linear_parts(summand, f.new_iterators, GurobiCodeGenerator::PartRole::Inner);
    PEMRIX_LOG(g.log, LOG_DEBUG, std::string(kTag) + "SUM inner_expr_str: " + body.text());
    return {std::move(body), clauses};
}

// The ground terms of a sum added up in Python values from 0, left to right: ints stay exact,
// and floats fold in the order quicksum would fold them (the builtin sum compensates float
// rounding on newer Pythons, so the same data would give another constant there).
std::string ground_sum(const std::string &body, const std::string &clauses) {
    return "[*itertools.accumulate((" + body + " " + clauses + "), initial=0)][-1]";
}

} // namespace

Value GurobiCodeGenerator::_expr_sum(const Value &expr_node, const Value &current_iterators, bool) {
    return Value(sum_parts(expr_node, current_iterators).text());
}

LinearParts GurobiCodeGenerator::sum_parts(const Value &expr_node, const Value &current_iterators) {
    expr_node.at("iterators");
    const Value &inner_expression = expr_node.at("expression");
    DepthGuard guard(m_depth);
    LinearParts p;
    p.has_var = true;

    // The same sum met again where its list can be read.
    if (auto rec = comparison_sum_record(expr_node))
        if (bound_in(scope_tuple(*rec), current_iterators)) {
            p.whole =
                piece_text(quicksum(_comparison_sum_accessors(*rec, current_iterators).first));
            return p;
        }

    SumFrame frame = sum_frame(*this, expr_node, current_iterators);
    const SumLevel &level = frame.level;
    const std::vector<std::string> &loop_vars = level.vars;
    const Value &new_iterators = frame.new_iterators;
    ActiveRanges active(*this, level);

    Value cmp_node = unwrap_parens(inner_expression);
    // (1 <= x[i] <= 2) and other conditions over variables joined by && || ! are counted
    // through the binary that equals their truth; over data alone they are the script's own.
    const bool logical = is_connective(cmp_node) && mentions_variable(cmp_node, new_iterators);
    if (!relation_of(cmp_node) && !logical) {
        // Plain sum: quicksum over a generator expression with the sum's own loops; the
        // constants of its terms are added up apart, as they would meet in a double there.
        auto [body, clauses] = plain_generator(*this, frame, inner_expression);
        if (!body.has_var) {
            p.has_var = false;
            p.has_cst = true;
            p.whole = ground_sum(body.whole, clauses);
        } else {
            p.has_cst = body.has_cst;
            p.split = body.split || body.has_cst;
            p.whole = "gp.quicksum(" + body.whole + " " + clauses + ")";
            if (p.split)
                p.var = "gp.quicksum(" + body.var_text() + " " + clauses + ")";
            if (p.has_cst)
                p.cst = ground_sum(body.cst_text(), clauses);
        }
        PEMRIX_LOG(log, LOG_DEBUG, std::string(kTag) + "SUM generated quicksum: " + p.text());
        return p;
    }

    // Counting sum: a list of binaries, one per instance of the comparison that the filter
    // keeps, each tied to its instance both ways.
    std::string key = "cmp_sum|";
    canonical(expr_node, key, m_depth);
    const std::string scope = scope_signature(m_sum_levels);
    key += "|" + scope;
    if (_comparison_sum_key_map)
        if (const Value *rec = _comparison_sum_key_map->as_dict().find(Value(key))) {
            auto place = m_list_places.find(piece_text(rec->as_dict().get(Value("list_name"))));
            if (place != m_list_places.end() && list_place_valid(*this, place->second) &&
                place->second.scope == scope && bound_in(scope_tuple(*rec), current_iterators)) {
                p.whole =
                    piece_text(quicksum(_comparison_sum_accessors(*rec, current_iterators).first));
                return p;
            }
        }

    // The loops written below bind their variables in the script's own namespace: a name that
    // an enclosing loop, a parameter or a set already holds there would be overwritten.
    std::vector<SumLevel> levels = m_sum_levels;
    refuse_clobbering(levels);
    refuse_clobbering({level});

    Attempt attempt(*this);
    std::string list_name = next_free_name(kSumListPrefix, _sum_cmp_counter, "", kLenSuffix);
    std::vector<std::string> scope_vars = scope_vars_of(levels);
    std::vector<Value> scope_items(scope_vars.begin(), scope_vars.end());
    Value meta = Value::dict();
    meta.as_dict().set(Value("list_name"), Value(list_name));
    meta.as_dict().set(Value("len_var"), Value());
    meta.as_dict().set(Value("len_name"), Value());
    meta.as_dict().set(Value("scope_vars"), Value::tuple(scope_items));
    auto store = [&](int map, std::optional<Value> &field, const Value &k) {
        if (!field)
            field = Value::dict();
        const Value *old = field->as_dict().find(k);
        m_undo.push_back({map, k, old ? std::optional<Value>(*old) : std::nullopt});
        field->as_dict().set(k, meta);
    };
    store(0, _comparison_sum_meta, node_identity(expr_node));
    store(1, _comparison_sum_key_map, Value(key));
    m_list_places[list_name] = ListPlace{m_passes, _materialized_loop_depth.value_or(0), scope};

    const int base = out.indent();
    std::string append_target = list_name;
    std::string scope_key;
    std::string len_name = list_name + std::string(kLenSuffix);
    if (!levels.empty()) {
        _add_code_line(list_name + " = {}  # scoped auxiliaries for sum of comparisons");
        _add_code_line(len_name + " = {}");
        meta.as_dict().set(Value("len_name"), Value(len_name));
        open_loops(*this, levels);
        scope_key = key_text(*this, scope_vars);
        append_target = list_name + "[" + scope_key + "]";
        _add_code_line(append_target + " = []");
    } else {
        _add_code_line(list_name + " = []  # auxiliaries for sum of comparisons");
    }
    const int scope_level = out.indent();
    open_loops(*this, {level});
    std::string counted;
    std::optional<BinaryLiteral> lit;
    if (!logical) {
        LevelsAside aside(*this, scope_vars);
        lit = binary_literal(cmp_node, new_iterators);
    }
    if (lit) {
        // The instance's truth is its 0/1 variable, its complement or a number.
        counted = lit->text();
    } else if (logical) {
        LevelsAside aside(*this, scope_vars);
        counted = _boolean_expr_to_binary(cmp_node, Value(list_name.substr(1)), new_iterators);
    } else {
        Value l, r;
        {
            LevelsAside aside(*this, scope_vars);
            auto [lt, rt] =
                compared_sides(cmp_node.at("left"), cmp_node.at("right"), new_iterators);
            l = Value(lt);
            r = Value(rt);
        }
        const Value &op = cmp_node.at("op");
        std::vector<std::string> names;
        for (const auto &v : loop_vars)
            names.push_back(script_name(v));
        std::string aux = std::string(kCmpAuxPrefix) + list_name.substr(kSumListPrefix.size()) +
                          "_" + join(names, "_");
        _add_code_line(aux + std::string(kAddBinary) + "  # " +
                       comment_text("reified (" + expression_text(l) + " " + str(op) + " " +
                                    expression_text(r) + ")"));
        write_lines(*this, _emit_reify_comparison(cmp_node.at("left"), cmp_node.at("right"), l, r,
                                                  op, Value(aux)));
        counted = aux;
    }
    _add_code_line(append_target + ".append(" + counted + ")");
    out.set_indent(scope_level);
    if (!levels.empty()) {
        _add_code_line(len_name + "[" + scope_key + "] = len(" + append_target +
                       ")  # cardinality of comparison terms");
    } else {
        _add_code_line(len_name + " = len(" + list_name + ")  # cardinality of comparison terms");
        meta.as_dict().set(Value("len_var"), Value(len_name));
    }
    out.set_indent(base);
    p.whole = piece_text(quicksum(_comparison_sum_accessors(meta, current_iterators).first));
    attempt.keep();
    return p;
}

} // namespace pemrix::script
