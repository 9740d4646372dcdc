// Sums and reified comparisons of the script back end: `gp.quicksum` texts of sums, the lists
// of binaries of counting sums and the binaries that stand for a comparison used as a number.
// The bounds and the big-M values behind their rows are big_m.cpp's.
//
// Soundness rules that shape this unit:
// - A binary tied to a comparison equals its truth both ways: 1 exactly when the comparison
//   holds (equality within EQ_TOL, strictness by EPS per unit of the row's largest
//   coefficient).
// - Binaries and lists made inside loops that the script executes are made in place, once
//   per pass; only the loop variables of enclosing sums key them, in a loop over those sums'
//   own ranges and filters.
#include <algorithm>
#include <unordered_map>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/bound_walk.hpp"
#include "model/bounds.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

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

// What a tree reads is the middle end's answer, which the sparse back end shares.
using model::mentions;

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
      m_sum_cmp(g._sum_cmp_counter), m_undo(g.m_undo.size()), m_sum_levels(g.m_sum_levels.size()),
      m_written(g.m_written) {}

Attempt::~Attempt() {
    if (m_kept)
        return;
    if (m_g.out.lines().size() > m_lines)
        m_g.out.lines().resize(m_lines);
    m_g.out.set_indent(m_indent);
    m_g.m_written = m_written;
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
        lines.push_back(binary_var(kEqSide));
        row("_reify_eq5_", d + " >= " + T + " + " + E + " - " + M + " * (" + A + " + 1 - " +
                               std::string(kEqSide) + ")");
        row("_reify_eq6_", d + " <= " + neg(T) + " - " + E + " + " + M + " * (" + A + " + " +
                               std::string(kEqSide) + ")");
    } else if (rel == Rel::Ne) {
        // A at 1: the difference leaves the tolerance band on a side; at 0 it stays inside.
        const std::string s(kEqSide);
        lines.push_back(binary_var(s));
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
        return Value::tuple(std::vector<Value>{});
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
        _add_code_line(binary_var(aux));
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
        _add_code_line(binary_var(ref));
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
        _add_code_line(binary_var(aux) + "  # " +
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
