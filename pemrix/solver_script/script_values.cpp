// The values the script will compute, computed once here: the script reads its data and its
// loop values only when it runs, so an index outside a declared domain, a division by zero, a
// square root of a negative number or a factor that is not a finite number would otherwise
// end the script with a KeyError or a solver error instead of a message about the model.
//
// The objective and every constraint are walked as the script runs them: each loop over its
// values, each filter and data-only condition decided as Python decides it (and / or stop at
// the first operand that settles them, a conditional takes one branch), each subscript, divisor
// and factor computed from the data. What cannot be computed here (a form of data this walk
// does not read) is left alone: this check never refuses a model the script would run.
#include <cmath>
#include <optional>
#include <unordered_map>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/node_kind.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

using model::kShownElements;

using model::kDivisionByZero;
constexpr std::string_view kNegativeRoot = "Square root of a negative number in '";
constexpr std::string_view kRootHint =
    " Hint: the argument of sqrt must not be negative; check the data it is computed from.";
constexpr std::string_view kBoundNotInteger = "Range bounds must be integer-valued: ";
constexpr std::string_view kArithmeticMismatch = "Type mismatch in arithmetic: ";
constexpr std::string_view kComparisonMismatch = "Type mismatch in comparison: ";

bool non_finite(const Value &v) { return v.is_float() && !std::isfinite(v.as_float()); }
bool is_nan(const Value &v) { return v.is_float() && std::isnan(v.as_float()); }

std::string text_of(const Value &node) { return notes::construct_text(node); }

// The values one declared dimension admits.
struct Domain {
    enum class Kind { Unknown, Range, Set } kind = Kind::Unknown;
    std::int64_t lo = 0, hi = -1;
    Value elements;            // list, for a set
    Value members = Value();   // dict used as a set of the elements
    Value positions = Value(); // dict: element -> position
    bool admits(const Value &v) const {
        if (kind == Kind::Range) {
            if (v.is_integral()) {
                std::int64_t i = v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int();
                return i >= lo && i <= hi;
            }
            if (v.is_float()) {
                double d = v.as_float();
                return std::floor(d) == d && d >= static_cast<double>(lo) &&
                       d <= static_cast<double>(hi);
            }
            return false;
        }
        if (kind == Kind::Set)
            return members.as_dict().contains(v);
        return true;
    }
    std::optional<std::int64_t> position(const Value &v) const {
        if (kind == Kind::Range && v.is_integral())
            return (v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int()) - lo;
        if (kind == Kind::Set)
            if (const Value *p = positions.as_dict().find(v))
                return p->as_int();
        return std::nullopt;
    }
    // The number of its elements (0 when unknown).
    std::size_t size() const {
        if (kind == Kind::Range)
            return hi >= lo ? static_cast<std::size_t>(hi - lo + 1) : 0;
        if (kind == Kind::Set)
            return elements.items().size();
        return 0;
    }
    std::string text() const {
        if (kind == Kind::Range)
            return "[" + repr_int(lo) + ".." + repr_int(hi) + "]";
        std::string out = "[";
        const auto &items = elements.items();
        for (std::size_t i = 0; i < items.size() && i < kShownElements; ++i)
            out += (i ? ", " : "") + quoted_value(items[i]);
        if (items.size() > kShownElements)
            out += ", ...";
        return out + "]";
    }
};

class ScriptValues {
  public:
    explicit ScriptValues(GurobiCodeGenerator &gen) : g(gen) {}

    void objective(const Value &objective) {
        Value expr = objective.is_dict() ? objective.get("expression") : Value();
        if (!expr.is_dict())
            return;
        statement(objective, [&] {
            m_objective = true;
            walk(expr);
            // The objective's constant part is a number the solver must take as it is. Its
            // loops were counted by the walk.
            {
                limits::SecondPass second;
                check_constant_terms(expr);
            }
            limits::SecondPass third;
            exact_constant(expr);
        });
    }

    void constraints(const Value &constraints) {
        if (!constraints.is_list())
            return;
        m_objective = false;
        for (const Value &c : constraints.items()) {
            // A variable's declared bounds go over elements its declaration counted: the
            // forall that states them gives its steps back.
            std::optional<limits::SecondPass> counted;
            if (states_declared_bounds(c))
                counted.emplace();
            statement(c, [&] { constraint(c); });
        }
    }

  private:
    GurobiCodeGenerator &g;
    struct Binding {
        Value name, value, set_name;
    };
    std::vector<Binding> m_env;
    Value m_loops = Value::dict(); // loop variable -> None, for the variable test
    std::unordered_map<const void *, bool> m_has_var;
    std::unordered_map<std::string, std::vector<Domain>> m_domains;
    std::unordered_map<std::string, Domain> m_loop_sets;
    bool m_objective = false; // the statement walked is the objective, not a constraint

    // A value the solver cannot take, worded as the sparse back end words it in its rows.
    [[noreturn]] void not_finite(const Value &v) const {
        const bool nan = is_nan(v);
        if (m_objective)
            throw SemanticError(std::string(nan ? model::kObjectiveNotANumber
                                                : model::kObjectiveInfiniteCoefficient));
        throw SemanticError(
            std::string(nan ? model::kRowNotANumber : model::kRowInfiniteCoefficient));
    }

    // One statement: its own line for what goes wrong in it; a form of data this walk cannot
    // read ends the check of the statement, never the compilation.
    template <class F> void statement(const Value &node, F &&f) {
        try {
            at_line(node_line(node), f);
        } catch (SemanticError &) {
            throw;
        } catch (ModelValueError &) {
            throw;
        } catch (NotSupportedError &) {
            throw;
        } catch (NestingError &) {
            throw;
        } catch (PyError &) {
        }
        m_env.clear();
        set_loops(Value::dict());
    }

    // Each loop value the walk visits is one the script visits too: it counts against the
    // compilation's step limit as the sparse back end counts it, so a forall over more values
    // than the limit stops the compilation instead of a script that would run for hours.
    void step() { limits::charge(1); }

    // The variable test depends on the loop variables only where one is named like a
    // decision variable.
    void set_loops(Value loops, bool shadows = true) {
        m_loops = std::move(loops);
        if (shadows)
            m_has_var.clear();
    }

    bool has_var(const Value &node) {
        if (!node.is_dict())
            return false;
        const void *key = node.dict_ptr().get();
        auto it = m_has_var.find(key);
        if (it != m_has_var.end())
            return it->second;
        bool v = g.mentions_variable(node, m_loops);
        m_has_var.emplace(key, v);
        return v;
    }

    const Binding *binding(const Value &name) const {
        for (auto it = m_env.rbegin(); it != m_env.rend(); ++it)
            if (it->name == name)
                return &*it;
        return nullptr;
    }

    // ---- statements ----

    void constraint(const Value &node) {
        if (!node.is_dict())
            return;
        DepthGuard guard(g.m_depth);
        const NodeKind k = node_kind(node);
        if (k == NodeKind::Forall) {
            Value body = node.get("constraint");
            Value list = node.get("constraints");
            loops(node, [&] {
                if (node.has("constraint"))
                    at_line(node_line(body), [&] { constraint(body); });
                else if (list.is_list())
                    for (const Value &c : list.items())
                        at_line(node_line(c), [&] { constraint(c); });
            });
            return;
        }
        if (k == NodeKind::Implication) {
            // A data-only antecedent guards its consequent; otherwise both are written.
            Value ant = node.get("antecedent");
            if (!has_var(ant)) {
                std::optional<Value> holds = eval(ant);
                if (holds && holds->truthy())
                    walk(node.get("consequent"));
                return;
            }
            walk(ant);
            walk(node.get("consequent"));
            return;
        }
        walk(node);
        exact_row(node);
    }

    // ---- integer constants folded exactly ----
    // The sparse back end folds the integers of a linear expression exactly and refuses one
    // beyond the 64-bit integers; the script would round it into a float coefficient and
    // solve another model. Folded here as the sparse back end folds them, after the walk
    // found nothing else wrong, so that both refuse the same models with the same text.

    // lhs <op> rhs of a row: its right-hand side is rhs - lhs.
    void exact_row(const Value &node) {
        const NodeKind k = node_kind(node);
        if (k != NodeKind::Constraint && k != NodeKind::Binop)
            return;
        const Value op = node.get("op");
        if (!op.is_str() || !(op.as_str() == "<=" || op.as_str() == ">=" || op.as_str() == "=="))
            return;
        if (!has_var(node))
            return;
        limits::SecondPass second;
        std::optional<std::int64_t> l = exact_constant(node.get("left"));
        std::optional<std::int64_t> r = exact_constant(node.get("right"));
        if (l && r)
            model::exact_int(*r, "-", *l);
    }

    // The constant of a linear expression as the exact integer it stands for; nullopt once a
    // float or a form not folded here takes part.
    std::optional<std::int64_t> exact_constant(const Value &node) {
        if (!node.is_dict())
            return std::nullopt;
        DepthGuard guard(g.m_depth);
        if (!has_var(node)) {
            std::optional<Value> v = eval(node);
            if (v && (v->is_int() || v->is_bool()))
                return whole(*v);
            return std::nullopt;
        }
        switch (node_kind(node)) {
        case NodeKind::Paren:
            return exact_constant(node.get("expression"));
        case NodeKind::Uminus: {
            std::optional<std::int64_t> v = exact_constant(node.get("value"));
            return v ? std::optional(model::exact_int(0, "-", *v)) : std::nullopt;
        }
        case NodeKind::Binop: {
            const Value op = node.get("op");
            if (!op.is_str() || !(op.as_str() == "+" || op.as_str() == "-" || op.as_str() == "*"))
                return std::nullopt;
            std::optional<std::int64_t> l = exact_constant(node.get("left"));
            std::optional<std::int64_t> r = exact_constant(node.get("right"));
            return l && r ? std::optional(model::exact_int(*l, op.as_str(), *r)) : std::nullopt;
        }
        case NodeKind::Conditional: {
            std::optional<Value> c = eval(node.get("condition"));
            if (!c)
                return std::nullopt;
            return exact_constant(c->truthy() ? node.get("then") : node.get("else"));
        }
        case NodeKind::Sum: {
            std::optional<std::int64_t> total = 0;
            const Value body = node.get("expression");
            loops(node, [&] {
                std::optional<std::int64_t> e = exact_constant(body);
                total =
                    total && e ? std::optional(model::exact_int(*total, "+", *e)) : std::nullopt;
            });
            return total;
        }
        case NodeKind::Name:
        case NodeKind::IndexedName: {
            const Value name = node.get(node_kind(node) == NodeKind::Name ? "value" : "name");
            if (binding(name))
                return std::nullopt;
            const Value decl = g.declaration_of(name);
            if (!decl.is_dict())
                return std::nullopt;
            // a variable's constant is zero; a decision expression's is its body's
            if (type_in_group(decl.get("type"), DeclGroup::Dvar))
                return 0;
            if (node_kind(node) == NodeKind::Name && is_node(decl, NodeKind::Dexpr))
                return exact_constant(decl.get("expression"));
            return std::nullopt;
        }
        default:
            return std::nullopt;
        }
    }

    // Runs `body` once for each combination of the loop values of a forall or a sum that its
    // filter keeps; an iterator whose values cannot be computed here ends the walk of it.
    template <class F> void loops(const Value &node, F &&body) {
        Value its = node.get("iterators");
        if (!its.is_list() || its.items().empty())
            return;
        Value saved = m_loops;
        Value scope(m_loops.as_dict().copy());
        bool shadows = false;
        for (const Value &it : its.items()) {
            Value decl = g.declaration_of(it.get("iterator"));
            shadows = shadows || in_group(node_kind(decl), DeclGroup::Dvar);
            scope.as_dict().set(it.get("iterator"), Value());
        }
        set_loops(scope, shadows);
        const std::size_t depth = m_env.size();
        try {
            combinations(its.items(), 0, node.get("index_constraint"), body);
        } catch (...) {
            m_env.resize(depth);
            set_loops(saved, shadows);
            throw;
        }
        m_env.resize(depth);
        set_loops(saved, shadows);
    }

    template <class F>
    void combinations(const std::vector<Value> &its, std::size_t k, const Value &filter, F &&body) {
        if (k == its.size()) {
            if (!filter.is_none()) {
                std::optional<Value> keep = eval(filter);
                if (!keep || !keep->truthy())
                    return;
            }
            body();
            return;
        }
        Value set_name;
        std::optional<Value> values = loop_values(its[k].get("range"), set_name);
        if (!values)
            return;
        for (const Value &v : values->items()) {
            step();
            m_env.push_back({its[k].get("iterator"), v, set_name});
            combinations(its, k + 1, filter, body);
            m_env.pop_back();
        }
    }

    // The values a loop runs over, as the script's range() or set list holds them.
    std::optional<Value> loop_values(const Value &rng, Value &set_name) {
        if (!rng.is_dict())
            return std::nullopt;
        const NodeKind k = node_kind(rng);
        if (k == NodeKind::RangeSpecifier) {
            auto lo = range_bound(rng.get("start"));
            auto hi = range_bound(rng.get("end"));
            if (!lo || !hi)
                return std::nullopt;
            return Value::list(limits::loop_range_values(*lo, *hi));
        }
        Value name = rng.get("name");
        const Domain *d = named_domain(name);
        if (!d || d->kind == Domain::Kind::Unknown)
            return std::nullopt;
        if (d->kind == Domain::Kind::Set) {
            set_name = name;
            return d->elements;
        }
        return Value::list(limits::loop_range_values(d->lo, d->hi));
    }

    // A range bound: evaluated by the compiler (any integral number) when no loop variable
    // takes part in it, else by the script's range(), which takes integers only.
    std::optional<std::int64_t> range_bound(const Value &node) {
        std::optional<Value> v = eval(node);
        if (!v || !v->is_number())
            return std::nullopt;
        const bool by_script = has_loop_variable(node);
        if (v->is_integral())
            return v->is_bool() ? (v->as_bool() ? 1 : 0) : v->as_int();
        double d = v->as_float();
        if (by_script || !std::isfinite(d) || std::floor(d) != d)
            throw SemanticError(std::string(kBoundNotInteger) + text_of(node) + " is " +
                                quoted_value(*v));
        return static_cast<std::int64_t>(d);
    }

    bool has_loop_variable(const Value &node, int depth = 0) {
        if (depth > kMaxDepth)
            throw NestingError();
        if (node.is_list() || node.is_tuple()) {
            for (const Value &x : node.items())
                if (has_loop_variable(x, depth + 1))
                    return true;
            return false;
        }
        if (!node.is_dict())
            return false;
        const NodeKind k = node_kind(node);
        if ((k == NodeKind::Name && binding(node.get("value"))) ||
            (k == NodeKind::NameReferenceIndex && binding(node.get("name"))))
            return true;
        bool found = false;
        node.as_dict().for_each([&](const Value &, const Value &child) {
            if (!found && (child.is_dict() || child.is_list()))
                found = has_loop_variable(child, depth + 1);
        });
        return found;
    }

    // ---- domains ----

    const Domain *named_domain(const Value &name) {
        if (!name.is_str())
            return nullptr;
        auto it = m_loop_sets.find(name.as_str());
        if (it != m_loop_sets.end())
            return &it->second;
        Domain d;
        try {
            Value decl = g.declaration_of(name);
            if (is_node(decl, NodeKind::RangeInline)) {
                auto [lo, hi] = g.named_range_bounds(decl, g.data_dict);
                d.kind = Domain::Kind::Range;
                d.lo = lo;
                d.hi = hi;
            } else {
                Value elems = g.set_elements(name, g.data_dict);
                if (elems.is_list())
                    set_domain(d, elems);
            }
        } catch (const SemanticError &) {
            d = Domain(); // the declarations report it
        }
        return &m_loop_sets.emplace(name.as_str(), std::move(d)).first->second;
    }

    static void set_domain(Domain &d, const Value &elems) {
        d.kind = Domain::Kind::Set;
        d.elements = elems;
        d.members = Value::dict();
        d.positions = Value::dict();
        std::int64_t k = 0;
        for (const Value &e : elems.items()) {
            d.members.as_dict().set(e, Value());
            if (!d.positions.as_dict().contains(e))
                d.positions.as_dict().set(e, Value(k));
            ++k;
        }
    }

    // The domains of a declaration's dimensions (a tuple array's: its index set).
    const std::vector<Domain> &domains_of(const Value &decl) {
        const std::string key = str(decl.get("name"));
        auto it = m_domains.find(key);
        if (it != m_domains.end())
            return it->second;
        std::vector<Domain> out;
        std::vector<Value> dims;
        if (in_group(node_kind(decl), DeclGroup::TupleArray)) {
            Value d = Value::dict();
            d.as_dict().set(Value("type"), Value("named_set_dimension"));
            d.as_dict().set(Value("name"), decl.get("index_set"));
            dims.push_back(d);
        } else {
            dims = dims_of(decl);
        }
        for (const Value &dim : dims) {
            Domain d;
            const NodeKind k = node_kind(dim);
            try {
                if (k == NodeKind::RangeIndex) {
                    d.kind = Domain::Kind::Range;
                    d.lo = g.eval_range_bound(dim.at("start"), g.data_dict);
                    d.hi = g.eval_range_bound(dim.at("end"), g.data_dict);
                } else if (k == NodeKind::NamedRangeDimension && dim.get("start").is_dict() &&
                           dim.get("end").is_dict()) {
                    auto [lo, hi] = g.named_range_bounds(dim, g.data_dict);
                    d.kind = Domain::Kind::Range;
                    d.lo = lo;
                    d.hi = hi;
                } else if (k == NodeKind::NamedRangeDimension || k == NodeKind::NamedSetDimension) {
                    const Domain *named = named_domain(dim.get("name"));
                    if (named)
                        d = *named;
                }
            } catch (const SemanticError &) {
                d = Domain();
            }
            out.push_back(std::move(d));
        }
        return m_domains.emplace(key, std::move(out)).first->second;
    }

    // The subscripts of one reference, checked against the declared domains. Nullopt when a
    // subscript cannot be computed here.
    std::optional<std::vector<Value>> subscripts(const Value &node, const Value &decl,
                                                 bool variable) {
        Value dims_v = node.get("dimensions");
        if (!dims_v.is_list())
            return std::nullopt;
        std::vector<Value> keys;
        for (const Value &d : dims_v.items()) {
            std::optional<Value> k = index_value(d);
            if (!k)
                return std::nullopt;
            keys.push_back(std::move(*k));
        }
        const std::vector<Domain> &domains = domains_of(decl);
        // One tuple literal standing for the subscripts of several dimensions.
        if (keys.size() == 1 && domains.size() > 1 && keys[0].is_tuple() &&
            keys[0].items().size() == domains.size())
            keys = keys[0].items();
        if (keys.size() != domains.size())
            return std::nullopt;
        std::vector<std::string> reasons;
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (!domains[k].admits(keys[k]))
                reasons.push_back(shown_text(keys[k]) + " not in " + domains[k].text());
        if (!reasons.empty())
            throw SemanticError(
                model::out_of_domain_text(keys, shown_text(decl.get("name")), variable, reasons));
        return keys;
    }

    // A subscript's value: index forms of the tree read like the expressions they stand for.
    std::optional<Value> index_value(const Value &d) {
        if (!d.is_dict())
            return d;
        return eval(d);
    }

    // ---- walking an expression that involves decision variables ----

    void walk(const Value &node) {
        if (!node.is_dict())
            return;
        DepthGuard guard(g.m_depth);
        if (!has_var(node)) {
            std::optional<Value> v = eval(node);
            if (v && is_nan(*v))
                not_finite(*v);
            return;
        }
        switch (node_kind(node)) {
        case NodeKind::Paren:
            walk(node.get("expression"));
            break;
        case NodeKind::Uminus:
        case NodeKind::Not:
            walk(node.get("value"));
            break;
        case NodeKind::Binop:
        case NodeKind::Constraint: {
            const Value l = node.get("left"), r = node.get("right");
            const Value op = node.get("op");
            if (type_is(op, "*")) {
                factor(l);
                factor(r);
            } else if (type_is(op, "/") && !has_var(r)) {
                std::optional<Value> d = eval(r);
                if (d && d->is_number() && d->to_double() == 0.0)
                    throw SemanticError(std::string(kDivisionByZero) + text_of(node) + "' (" +
                                        text_of(r) + " is " + quoted_value(*d) + ")");
                // A divisor so small that its inverse is infinite scales the variables by inf.
                if (d && d->is_number() && std::isfinite(d->to_double()) &&
                    !std::isfinite(1.0 / d->to_double()))
                    d = Value(1.0 / d->to_double());
                if (d && non_finite(*d))
                    not_finite(*d);
                walk(l);
            } else {
                walk(l);
                walk(r);
            }
            break;
        }
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
            walk(node.get("left"));
            walk(node.get("right"));
            break;
        case NodeKind::Conditional: {
            std::optional<Value> c = eval(node.get("condition"));
            if (c)
                walk(c->truthy() ? node.get("then") : node.get("else"));
            break;
        }
        case NodeKind::Sum: {
            const Value body = node.get("expression");
            loops(node, [&] { walk(body); });
            break;
        }
        case NodeKind::IndexedName: {
            Value decl = g.declaration_of(node.get("name"));
            if (in_group(node_kind(decl), DeclGroup::Dvar))
                subscripts(node, decl, true);
            break;
        }
        default:
            break;
        }
    }

    // `data * expr`: the data side is a coefficient the solver must take.
    void factor(const Value &data) {
        if (has_var(data)) {
            walk(data);
            return;
        }
        std::optional<Value> v = eval(data);
        if (v && (non_finite(*v)))
            not_finite(*v);
    }

    // The objective's terms without a variable: a constant the solver takes as it is.
    void check_constant_terms(const Value &node) {
        if (!node.is_dict())
            return;
        DepthGuard guard(g.m_depth);
        if (!has_var(node)) {
            std::optional<Value> v = eval(node);
            if (v && non_finite(*v))
                throw SemanticError(std::string(is_nan(*v) ? model::kObjectiveNotANumber
                                                           : model::kObjectiveInfiniteConstant));
            return;
        }
        const NodeKind k = node_kind(node);
        if (k == NodeKind::Paren)
            check_constant_terms(node.get("expression"));
        else if (k == NodeKind::Uminus)
            check_constant_terms(node.get("value"));
        else if (k == NodeKind::Binop &&
                 (type_is(node.get("op"), "+") || type_is(node.get("op"), "-"))) {
            check_constant_terms(node.get("left"));
            check_constant_terms(node.get("right"));
        }
    }

    // ---- values of data-only expressions, as Python computes them ----

    std::optional<Value> eval(const Value &node) {
        if (!node.is_dict())
            return node.is_number() || node.is_str() ? std::optional<Value>(node) : std::nullopt;
        DepthGuard guard(g.m_depth);
        const NodeKind kind = node_kind(node);
        switch (kind) {
        case NodeKind::Number:
        case NodeKind::StringLiteral:
        case NodeKind::NumberLiteralIndex:
            return node.get("value");
        case NodeKind::NameReferenceIndex:
            return name_value(node.get("name"));
        case NodeKind::BooleanLiteral:
            return Value(node.get("value").truthy() ? 1 : 0);
        case NodeKind::Paren:
            return eval(node.get("expression"));
        case NodeKind::Name:
            return name_value(node.get("value"));
        case NodeKind::IndexedName:
            return element(node);
        case NodeKind::FieldAccess:
        case NodeKind::FieldAccessIndex:
            return field(node);
        case NodeKind::TupleLiteral: {
            Value els = node.get("elements");
            if (!els.is_list())
                return std::nullopt;
            std::vector<Value> out;
            for (const Value &e : els.items()) {
                if (is_node(e, NodeKind::BooleanLiteral)) {
                    out.emplace_back(e.get("value").truthy());
                    continue;
                }
                std::optional<Value> v = eval(e);
                if (!v)
                    return std::nullopt;
                out.push_back(std::move(*v));
            }
            return Value::tuple(std::move(out));
        }
        case NodeKind::Uminus: {
            std::optional<Value> v = eval(node.get("value"));
            if (!v || !v->is_number())
                return std::nullopt;
            return arithmetic(node, [&] { return py_neg(*v); }, Value(0), "-", *v);
        }
        case NodeKind::Not: {
            std::optional<Value> v = eval(node.get("value"));
            return v ? std::optional<Value>(Value(!v->truthy())) : std::nullopt;
        }
        case NodeKind::And:
        case NodeKind::Or: {
            // Python's `and` / `or`: the right operand only when the left does not settle it.
            std::optional<Value> l = eval(node.get("left"));
            if (!l)
                return std::nullopt;
            if (l->truthy() == (kind == NodeKind::Or))
                return l;
            return eval(node.get("right"));
        }
        case NodeKind::Conditional: {
            std::optional<Value> c = eval(node.get("condition"));
            if (!c)
                return std::nullopt;
            return eval(c->truthy() ? node.get("then") : node.get("else"));
        }
        case NodeKind::Binop:
        case NodeKind::Constraint:
            return binop(node);
        case NodeKind::Funcall: {
            Value args = node.get("args");
            if (!type_is(node.get("name"), "sqrt") || !args.is_list() || args.items().size() != 1)
                return std::nullopt;
            std::optional<Value> v = eval(args.items()[0]);
            if (!v || !v->is_number())
                return std::nullopt;
            double d = v->to_double();
            if (d < 0)
                throw SemanticError(std::string(kNegativeRoot) + text_of(node) + "' (" +
                                    text_of(args.items()[0]) + " is " + quoted_value(*v) + ")." +
                                    std::string(kRootHint));
            return Value(std::sqrt(d));
        }
        case NodeKind::Minl:
        case NodeKind::Maxl: {
            Value args = node.get("args");
            if (!args.is_list() || args.items().empty())
                return std::nullopt;
            std::optional<Value> best;
            for (const Value &a : args.items()) {
                std::optional<Value> v = eval(a);
                if (!v || !v->is_number() || is_nan(*v))
                    return std::nullopt;
                if (!best || py_compare(kind == NodeKind::Minl ? CmpOp::Lt : CmpOp::Gt, *v, *best))
                    best = v;
            }
            return best;
        }
        case NodeKind::Sum: {
            // A sum of data: Python adds its terms (comparisons count as 1 or 0).
            std::optional<Value> total = Value(0);
            const Value body = node.get("expression");
            loops(node, [&] {
                std::optional<Value> v = eval(body);
                if (!total)
                    return;
                if (!v || !v->is_number()) {
                    total.reset();
                    return;
                }
                Value sum = *total;
                total = arithmetic(node, [&] { return py_add(sum, *v); }, sum, "+", *v);
            });
            return total;
        }
        default:
            return std::nullopt;
        }
    }

    static std::int64_t whole(const Value &v) {
        return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.is_int() ? v.as_int() : 0;
    }

    // `l op r` as Python computes it. Integers past 64 bits are refused as the sparse back end
    // refuses them: Python would carry the exact integer into a float coefficient.
    template <class F>
    std::optional<Value> arithmetic(const Value &node, F &&f, const Value &l = Value(),
                                    std::string_view op = "", const Value &r = Value()) {
        try {
            return f();
        } catch (const ZeroDivisionError &) {
            throw SemanticError(std::string(kDivisionByZero) + text_of(node) + "'");
        } catch (const OverflowError &) {
            if (!op.empty())
                throw notes::integer_overflow(whole(l), op, whole(r));
            return std::nullopt;
        } catch (const TypeError &e) {
            throw SemanticError(std::string(kArithmeticMismatch) + e.what() + " in '" +
                                text_of(node) + "'");
        }
    }

    std::optional<Value> binop(const Value &node) {
        const Value op = node.get("op");
        if (!op.is_str())
            return std::nullopt;
        std::optional<Value> l = eval(node.get("left"));
        if (!l)
            return std::nullopt;
        std::optional<Value> r = eval(node.get("right"));
        if (!r)
            return std::nullopt;
        const std::string &o = op.as_str();
        if (auto cmp = cmp_op_from_text(o)) {
            try {
                return Value(py_compare(*cmp, *l, *r));
            } catch (const TypeError &e) {
                throw SemanticError(std::string(kComparisonMismatch) + e.what() + " in '" +
                                    text_of(node) + "'");
            }
        }
        if (!l->is_number() || !r->is_number()) {
            if ((o == "+" || o == "-" || o == "*" || o == "/"))
                return arithmetic(node, [&]() -> Value {
                    throw TypeError(std::string("unsupported operand type(s) for ") + o + ": '" +
                                    kind_name(l->kind()) + "' and '" + kind_name(r->kind()) + "'");
                });
            return std::nullopt;
        }
        if (o == "+")
            return arithmetic(node, [&] { return py_add(*l, *r); }, *l, o, *r);
        if (o == "-")
            return arithmetic(node, [&] { return py_sub(*l, *r); }, *l, o, *r);
        if (o == "*")
            return arithmetic(node, [&] { return py_mul(*l, *r); }, *l, o, *r);
        if (o == "/")
            return arithmetic(node, [&] { return py_truediv(*l, *r); });
        return std::nullopt;
    }

    // A plain name: a loop variable's value, else scalar data or an inline parameter's value.
    std::optional<Value> name_value(const Value &name) {
        if (const Binding *b = binding(name))
            return b->value;
        Value decl = g.declaration_of(name);
        if (in_group(node_kind(decl), DeclGroup::Dvar))
            return std::nullopt;
        if (const Value *v = g.data_dict.as_dict().find(name))
            return scalar(*v);
        if (is_node(decl, NodeKind::ParameterInline))
            return scalar(decl.get("value"));
        return std::nullopt;
    }

    static std::optional<Value> scalar(const Value &v) {
        if (v.is_number() || v.is_str())
            return v;
        return std::nullopt;
    }

    // One element of a parameter or a tuple array, after its subscripts are checked.
    std::optional<Value> element(const Value &node) {
        Value decl = g.declaration_of(node.get("name"));
        if (!decl.is_dict())
            return std::nullopt;
        const NodeKind kind = node_kind(decl);
        const bool param = in_group(kind, DeclGroup::Param);
        const bool tuple_array = in_group(kind, DeclGroup::TupleArray);
        if (!param && !tuple_array)
            return std::nullopt;
        std::optional<std::vector<Value>> keys = subscripts(node, decl, false);
        if (!keys)
            return std::nullopt;
        const std::vector<Domain> &domains = domains_of(decl);
        const Value &name = decl.get("name");
        Value data = g.data_dict.as_dict().get(name);
        if (data.is_none() && name.is_str())
            data = g.data_dict.as_dict().get(Value(name.as_str() + "__map"));
        if (data.is_none() && kind == NodeKind::ParameterInlineIndexed)
            data = decl.get("value");
        if (tuple_array)
            return record(decl, data, domains[0], (*keys)[0]);
        return lookup(data, *keys, domains, 0);
    }

    // Walks data one subscript at a time: mappings by key (a whole key tuple first), lists by
    // the position of the key in its dimension.
    std::optional<Value> lookup(const Value &data, const std::vector<Value> &keys,
                                const std::vector<Domain> &domains, std::size_t level) {
        if (level == keys.size())
            return scalar(data);
        if (data.is_dict()) {
            const Dict &m = data.as_dict();
            if (level == 0 && keys.size() > 1)
                if (const Value *v = m.find(Value::tuple(keys)))
                    return scalar(*v);
            if (const Value *v = m.find(keys[level]))
                return lookup(*v, keys, domains, level + 1);
            if (keys.size() == 1 && !keys[0].is_tuple())
                if (const Value *v = m.find(Value::tuple({keys[0]})))
                    return scalar(*v);
            return std::nullopt;
        }
        if (level == 0 && keys.size() == 2 && row_pairs(data)) {
            // (row key, row) pairs: the row of the first subscript.
            for (const Value &pair : data.items())
                if (pair.items()[0] == keys[0])
                    return lookup(pair.items()[1], keys, domains, 1);
            return std::nullopt;
        }
        if (data.is_list() || data.is_tuple()) {
            // Positions only where the list has one item per element of its dimension: other
            // list forms ((row key, row) pairs) are not read here.
            const auto &items = data.items();
            std::optional<std::int64_t> pos = domains[level].position(keys[level]);
            if (!pos || *pos < 0 || static_cast<std::size_t>(*pos) >= items.size() ||
                items.size() != domains[level].size())
                return std::nullopt;
            return lookup(items[static_cast<std::size_t>(*pos)], keys, domains, level + 1);
        }
        return std::nullopt;
    }

    static bool row_pairs(const Value &data) {
        if (!data.is_list() || data.items().empty())
            return false;
        for (const Value &item : data.items())
            if (!(item.is_list() || item.is_tuple()) || item.items().size() != 2 ||
                item.items()[0].is_list() || item.items()[0].is_tuple() ||
                !(item.items()[1].is_list() || item.items()[1].is_tuple()))
                return false;
        return true;
    }

    // A tuple array's record: its fields by name.
    std::optional<Value> record(const Value &decl, const Value &rows, const Domain &domain,
                                const Value &key) {
        if (!rows.is_list() || !g.tuple_types)
            return std::nullopt;
        std::optional<std::int64_t> pos = domain.position(key);
        const Value *fields = g.tuple_types->as_dict().find(decl.get("tuple_type"));
        if (!pos || !fields || *pos < 0 || rows.items().size() != domain.size() ||
            *pos >= static_cast<std::int64_t>(rows.items().size()))
            return std::nullopt;
        const Value &row = rows.items()[static_cast<std::size_t>(*pos)];
        if (!(row.is_list() || row.is_tuple()))
            return std::nullopt;
        Value rec = Value::dict();
        std::size_t i = 0;
        for (const Value &f : py_iterate(*fields)) {
            if (i >= row.items().size())
                break;
            rec.as_dict().set(f.get("name"), row.items()[i++]);
        }
        return rec;
    }

    // t.f: a record by name, a tuple by the field's position in its tuple type.
    std::optional<Value> field(const Value &node) {
        const Value base = node.get("base");
        const Value f = node.get("field");
        std::optional<Value> v = eval(base);
        if (!v)
            return std::nullopt;
        if (v->is_dict()) {
            const Value *x = v->as_dict().find(f);
            return x ? scalar(*x) : std::nullopt;
        }
        if (!v->is_tuple() || !g.tuple_types)
            return std::nullopt;
        Value tuple_type = base.is_dict() ? base.get("sem_type") : Value();
        if (!g.tuple_types->as_dict().contains(tuple_type) && is_node(base, NodeKind::Name))
            if (const Binding *b = binding(base.get("value"))) {
                Value set_decl = g.declaration_of(b->set_name);
                if (in_group(node_kind(set_decl), DeclGroup::TupleSet))
                    tuple_type = set_decl.get("tuple_type");
            }
        const Value *fields = g.tuple_types->as_dict().find(tuple_type);
        if (!fields)
            return std::nullopt;
        std::size_t i = 0;
        for (const Value &fd : py_iterate(*fields)) {
            if (fd.get("name") == f)
                return i < v->items().size() ? scalar(v->items()[i]) : std::nullopt;
            ++i;
        }
        return std::nullopt;
    }
};

} // namespace

void GurobiCodeGenerator::check_script_values(bool objective, bool constraints) {
    ScriptValues values(*this);
    if (objective)
        values.objective(ast.get("objective"));
    if (constraints)
        values.constraints(ast.get("constraints"));
}

} // namespace pemrix::script
