// Objective, constraint section and forall loops of the script: the objective line, the
// dispatch of each constraint to `_constraint_<type>` under its label, the `name=` texts of
// rows, and foralls written as loops of the script with their filters.
#include <optional>
#include <set>

#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "fault_notes/fault_notes.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

constexpr std::string_view kConstraintTypeQ = "Constraint type '";
constexpr std::string_view kUnsupportedRange = "Unsupported range type for forall: ";
constexpr std::string_view kMissingBody =
    "Forall constraint node missing 'constraint' or 'constraints' key.";
constexpr std::string_view kNoIterators = "Forall constraint without iterators.";
constexpr std::string_view kSumNoIterators = "Sum without iterators in an index condition.";
constexpr std::string_view kLabelIteratorQ = "Label template '";
constexpr std::string_view kLabelIteratorMid = "' names '";
constexpr std::string_view kLabelIteratorEnd = "', which is not a loop variable of its forall.";
constexpr std::string_view kDeclareDomain =
    "declare the range (range R = 1..n;) or the set before the forall that loops over it.";
constexpr std::string_view kDomainKinds = "loop over a range a..b, a named range or a named set.";
constexpr std::string_view kBodyHint = "give the forall a constraint or a block of constraints.";
constexpr std::string_view kIteratorsHint =
    "give the forall at least one index, as in forall(i in I).";
constexpr std::string_view kLabelHint = "name only the forall's own loop variables in the label.";
constexpr std::string_view kSumHint = "give the sum at least one index, as in sum(i in I).";
constexpr std::size_t kMaxNameLength = 255;
// A label leaves room for the suffixes that name the rows of one constraint.
constexpr std::size_t kMaxLabelLength = 200;

// A label as the script writes it; a text one cut to leave room for the rows' suffixes.
std::string label_literal(const Value &label) {
    return label.is_str() ? repr_str(utf8_prefix(label.as_str(), kMaxLabelLength)) : repr(label);
}

std::string sname(const Value &name) { return script_name(str(name)); }

Value copy_dict(const Value &d) { return d.is_dict() ? Value(d.as_dict().copy()) : Value::dict(); }

// The loop state of a forall body, put back when the body is written or fails.
struct LoopScope {
    GurobiCodeGenerator &g;
    Value ranges;
    std::int64_t depth;
    explicit LoopScope(GurobiCodeGenerator &gen)
        : g(gen), ranges(gen._active_iterator_ranges ? copy_dict(*gen._active_iterator_ranges)
                                                     : Value::dict()),
          depth(gen._materialized_loop_depth.value_or(0)) {}
    ~LoopScope() {
        g._materialized_loop_depth = depth;
        g._active_iterator_ranges = ranges;
    }
    LoopScope(const LoopScope &) = delete;
    LoopScope &operator=(const LoopScope &) = delete;
};

// The indentation of the lines around a forall, put back after its lines.
struct IndentBack {
    LineWriter &w;
    int level;
    explicit IndentBack(LineWriter &writer) : w(writer), level(writer.indent()) {}
    ~IndentBack() { w.set_indent(level); }
    IndentBack(const IndentBack &) = delete;
    IndentBack &operator=(const IndentBack &) = delete;
};

// The one inner constraint of a forall, under `constraint` or alone in `constraints`.
Value single_body(const Value &forall) {
    if (forall.has("constraint"))
        return forall.get("constraint");
    Value list = forall.get("constraints");
    if (list.is_list() && list.items().size() == 1)
        return list.items()[0];
    return Value();
}

// A forall that its parent can share one loop with: the parent's single body, carrying no
// label of its own.
bool chains_into(const Value &child) {
    return is_node(child, NodeKind::Forall) && !child.has("label") && !child.has("label_template");
}

// Whether `node` names one of `names` (as a plain name or a name in an index).
bool names_any(const Value &node, const Value &names, int depth = 0) {
    if (depth > kMaxDepth)
        throw NestingError();
    if (node.is_list() || node.is_tuple()) {
        for (const Value &x : node.items())
            if (names_any(x, names, depth + 1))
                return true;
        return false;
    }
    if (!node.is_dict())
        return false;
    const NodeKind k = node_kind(node);
    if (k == NodeKind::Name && names.as_dict().contains(node.get("value")))
        return true;
    if (k == NodeKind::NameReferenceIndex && names.as_dict().contains(node.get("name")))
        return true;
    bool found = false;
    node.as_dict().for_each([&](const Value &, const Value &child) {
        if (!found && (child.is_dict() || child.is_list()))
            found = names_any(child, names, depth + 1);
    });
    return found;
}

} // namespace

// ---- objective ----

void GurobiCodeGenerator::_generate_objective(const Value &objective) {
    at_line(node_line(objective), [&] {
        (void)objective.at("type"); // an objective without a type is a missing key
        std::string_view sense =
            is_node(objective, NodeKind::Maximize) ? "GRB.MAXIMIZE" : "GRB.MINIMIZE";
        const Value &expression = objective.at("expression");
        // The objective counts a comparison of variables as 1 or 0 and takes no connective of
        // them, where it stands whole as well as inside the arithmetic, as the other back end.
        const NodeKind whole = node_kind(unwrap_parens(expression));
        if (whole == NodeKind::And || whole == NodeKind::Or || whole == NodeKind::Not)
            require_data_only(unwrap_parens(expression), Value::dict(), "Logical expression");
        std::string text = row_operand(expression, Value::dict(), Value("obj"));
        _add_code_line("model.setObjective(" + text + ", " + std::string(sense) + ")");
        _add_code_line("");
    });
}

// ---- the constraint section ----

void GurobiCodeGenerator::_generate_constraints(const Value &constraints) {
    _add_code_line("# Constraints");
    std::int64_t i = 0;
    for (const Value &c : py_iterate(constraints)) {
        // A variable's declared bounds go over elements its declaration counted.
        std::optional<limits::SecondPass> counted;
        if (states_declared_bounds(c))
            counted.emplace();
        _generate_single_constraint(c, Value("c" + repr_int(i++)), Value::dict());
    }
    _add_code_line("");
}

void GurobiCodeGenerator::_generate_single_constraint(const Value &constraint_node,
                                                      const Value &constr_name_prefix,
                                                      const Value &current_iterators) {
    if (take_override(Method::_generate_single_constraint)) {
        call_override(Method::_generate_single_constraint,
                      {constraint_node, constr_name_prefix, current_iterators});
        return;
    }
    DepthGuard guard(m_depth);
    Value saved = _active_label_name_expr;
    try {
        at_line(node_line(constraint_node.is_dict() ? constraint_node : Value()), [&] {
            if (constraint_node.is_dict() && constraint_node.has("label") &&
                !_active_label_name_expr.truthy())
                _active_label_name_expr = Value(label_literal(constraint_node.get("label")));
            dispatch_constraint(constraint_node, constr_name_prefix, current_iterators);
        });
    } catch (...) {
        _active_label_name_expr = saved;
        throw;
    }
    _active_label_name_expr = saved;
}

void GurobiCodeGenerator::dispatch_constraint(const Value &constraint_node,
                                              const Value &constr_name_prefix,
                                              const Value &current_iterators) {
    const Value &type = constraint_node.at("type");
    const NodeKind nk = node_kind(constraint_node);
    if (nk == NodeKind::Constraint || nk == NodeKind::Implication)
        refuse_inexact_strict(constraint_node, current_iterators);
    switch (nk) {
#define CONSTRAINT(kind, name)                                                                     \
    case NodeKind::kind:                                                                           \
        if (overridden(Method::name))                                                              \
            call_override(Method::name, {constraint_node, constr_name_prefix, current_iterators}); \
        else                                                                                       \
            name(constraint_node, constr_name_prefix, current_iterators);                          \
        return;
#include "solver_script/methods.def"
    default:
        break;
    }
    if (hooks && hooks->call(std::string(kConstraintHook) + str(type),
                             {constraint_node, constr_name_prefix, current_iterators}))
        return;
    throw not_supported(std::string(kConstraintTypeQ) + shown_text(type) + "'");
}

// A strict comparison that must hold as written is exact only where its sides differ by
// integer values (an integer part plus a constant the script knows rounds); the others are
// refused before any form states the constraint, so that every place such a comparison can
// stand refuses it alike.
void GurobiCodeGenerator::refuse_inexact_strict(const Value &constraint_node,
                                                const Value &current_iterators) {
    model::for_each_required_strict(constraint_node, [&](const Value &cmp) {
        const Value left = cmp.get("left"), right = cmp.get("right");
        if (!mentions_variable(left, current_iterators) &&
            !mentions_variable(right, current_iterators))
            return;
        // the forms plain_row states: integer-valued against a number or integer-valued, or
        // whole parts up to constants, their weights read as the other back end reads them
        // ((x + 1) / 3 * 3 weighs x by 1.0, and that back end states the row)
        const bool li = _is_integer_valued(left, current_iterators);
        const bool ri = _is_integer_valued(right, current_iterators);
        const bool ln = is_node(unwrap_parens(left), NodeKind::Number);
        const bool rn = is_node(unwrap_parens(right), NodeKind::Number);
        if ((li && (ri || rn)) || (ri && ln) || whole_row(left, right, current_iterators))
            return;
        if (cmp.dict_ptr() == constraint_node.dict_ptr() &&
            whole_at_each_instance(cmp, current_iterators))
            return;
        throw NotSupportedError(model::strict_comparison_text(notes::construct_text(cmp)));
    });
}

// ---- row names ----

std::string GurobiCodeGenerator::_format_name_expr(const std::string &base_prefix,
                                                   const std::string &suffix) {
    if (take_override(Method::_format_name_expr))
        return expression_text(
            call_override(Method::_format_name_expr, {Value(base_prefix), Value(suffix)})
                .value_or(Value()));
    if (!_active_label_name_expr.truthy()) {
        // Gurobi takes names of at most 255 bytes.
        return repr_str(utf8_prefix(base_prefix + suffix, kMaxNameLength));
    }
    const std::string label = expression_text(_active_label_name_expr);
    const std::string named = suffix.empty() ? label : "(" + label + " + " + repr_str(suffix) + ")";
    // A label over loop values is spelled when the script runs: cut there, to the same 255
    // bytes (its values may be texts of any length).
    if (label.starts_with("("))
        return named + ".encode()[:" + std::to_string(kMaxNameLength) +
               "].decode('utf-8', 'ignore')";
    return named;
}

// 'name' for a template without iterators, else an expression the script evaluates in each
// pass of its loops to name[v1,v2,...].
std::string GurobiCodeGenerator::_compute_label_expr(const Value &label_template) {
    if (take_override(Method::_compute_label_expr))
        return expression_text(
            call_override(Method::_compute_label_expr, {label_template}).value_or(Value()));
    if (!label_template.is_dict())
        throw TypeError(std::string("label_template must be a mapping, not ") +
                        kind_name(label_template.kind()));
    const Value *name = label_template.as_dict().find_str("name");
    const std::string base = name ? label_literal(*name) : repr_str("ct");
    Value its = label_template.get("iterators");
    if (its.is_none() || !its.truthy())
        return base;
    if (!its.is_list() && !its.is_tuple())
        throw TypeError(std::string("label_template iterators must be a list, not ") +
                        kind_name(its.kind()));
    std::string list;
    for (const Value &it : its.items()) {
        if (!it.is_str())
            throw TypeError(std::string("label_template iterators must be str, not ") +
                            kind_name(it.kind()));
        list += (list.empty() ? "" : ", ") + loop_name(it);
    }
    return "(" + base + " + '[' + ','.join(str(v) for v in [" + list + "]) + ']')";
}

// ---- forall loops ----

// Bounds that no loop variable takes part in are evaluated now, so the script ranges over
// integers whatever arithmetic or data type the model used (range() takes no float).
std::string GurobiCodeGenerator::range_bound_text(const Value &node, const Value &current_iterators,
                                                  bool symbolic) {
    if (!current_iterators.is_dict() || !names_any(node, current_iterators)) {
        try {
            return repr_int(eval_range_bound(node, data_dict));
        } catch (UnsupportedRangeBound &) {
            // not plain arithmetic of scalars: the script computes it
        } catch (KeyError &) {
        }
    }
    // range() takes ints only: a whole float (sqrt(i * i), (2 * i) / 2) is converted, once
    // the check of the script's values has held each value of it to a whole number
    const auto whole = [&](std::string text) {
        return bound_may_be_float(node) ? "int(" + text + ")" : text;
    };
    if (symbolic)
        return whole(expression_text(_traverse_expression(node, current_iterators, true)));
    require_data_only(node, current_iterators, "Range bound");
    CountGuard data_only(m_data_context);
    return whole(expression_text(_traverse_expression(node, current_iterators)));
}

namespace {

// A declared value that may hold a float: a parameter of type float, or values written with
// a float among them (float e[1..2] = [1, 2] holds 1.0 and 2.0).
bool float_values(const Value &v) {
    if (v.is_float())
        return true;
    if (v.is_list() || v.is_tuple())
        for (const Value &x : v.items())
            if (float_values(x))
                return true;
    return false;
}

} // namespace

bool GurobiCodeGenerator::bound_may_be_float(const Value &node) {
    DepthGuard guard(m_depth);
    if (node.is_list() || node.is_tuple()) {
        for (const Value &x : node.items())
            if (bound_may_be_float(x))
                return true;
        return false;
    }
    if (!node.is_dict())
        return node.is_float();
    const NodeKind k = node_kind(node);
    if (k == NodeKind::Number)
        return node.get("value").is_float();
    if (k == NodeKind::Funcall || (k == NodeKind::Binop && op_of(node) == Op::Div))
        return true;
    // t.d where a tuple type declares a float field d
    if (k == NodeKind::FieldAccess || k == NodeKind::FieldAccessIndex) {
        const Value field = node.get("field");
        for (const Value &d : model_declarations().all())
            if (is_node(d, NodeKind::TupleType) && d.get("fields").is_list())
                for (const Value &f : d.get("fields").items())
                    if (f.get("name") == field && f.get("type") == Value("float"))
                        return true;
    }
    if (k == NodeKind::Name || k == NodeKind::IndexedName) {
        const Value *decl =
            model_declarations().first(node.get(k == NodeKind::Name ? "value" : "name"));
        const auto floats = [](const Value &d) {
            return d.get("value_type") == Value("float") || float_values(d.get("value"));
        };
        if (decl && floats(*decl))
            return true;
        // a loop variable: of a set of floats, where the model declares one
        if (!decl)
            for (const Value &d : model_declarations().all())
                if (in_group(node_kind(d), DeclGroup::Set) &&
                    !in_group(node_kind(d), DeclGroup::TupleSet) && floats(d))
                    return true;
    }
    bool found = false;
    node.as_dict().for_each([&](const Value &, const Value &child) {
        if (!found && (child.is_dict() || child.is_list() || child.is_tuple()))
            found = bound_may_be_float(child);
    });
    return found;
}

// The iterable of one loop variable: a range over inclusive bounds, or a declared set.
// Bounds that no loop variable takes part in are evaluated now, so the script ranges over
// integers whatever arithmetic or data type the model used.
Value GurobiCodeGenerator::_forall_range_expr(const Value &rng, const Value &current_iterators) {
    if (take_override(Method::_forall_range_expr))
        return call_override(Method::_forall_range_expr, {rng, current_iterators})
            .value_or(Value());
    const NodeKind k = kind_at(rng);
    if (k == NodeKind::RangeSpecifier) {
        std::string start = range_bound_text(rng.at("start"), current_iterators, false);
        std::string end = range_bound_text(rng.at("end"), current_iterators, false);
        return Value("range(" + start + ", " + end + " + 1)");
    }
    if (k == NodeKind::NamedRange) {
        const Value &name = rng.at("name");
        try {
            return Value(_emit_range_from_declaration(name, current_iterators, true));
        } catch (SemanticError &) {
        }
        Value set = _emit_set_name_if_declared(name);
        if (!set.is_none() && set.truthy())
            return Value(sname(set));
        throw model_fault(std::string(kRangeOrSetQ) + shown_text(name) +
                              std::string(kNotInDeclarations),
                          kDeclareDomain);
    }
    if (k == NodeKind::NamedSet || k == NodeKind::NamedSetDimension) {
        const Value &name = rng.at("name");
        Value set = _emit_set_name_if_declared(name);
        if (!set.is_none() && set.truthy())
            return Value(sname(set));
        throw model_fault(std::string(kSetQ) + shown_text(name) + std::string(kNotInDeclarations),
                          kDeclareDomain);
    }
    throw model_fault(std::string(kUnsupportedRange) + shown_text(rng.at("type")), kDomainKinds);
}

// A range of a loop whose bounds no loop variable takes part in, known now: the step limit
// must be able to hold its length.
void GurobiCodeGenerator::require_listed_range(const Value &rng, const Value &current_iterators) {
    if (!rng.is_dict() || names_any(rng, current_iterators))
        return;
    std::int64_t lo = 0, hi = -1;
    if (is_node(rng, NodeKind::RangeSpecifier)) {
        lo = eval_range_bound(rng.at("start"), data_dict);
        hi = eval_range_bound(rng.at("end"), data_dict);
    } else if (is_node(rng, NodeKind::NamedRange)) {
        Value decl = declaration_of(rng.get("name"));
        if (!is_node(decl, NodeKind::RangeInline))
            return;
        std::tie(lo, hi) = named_range_bounds(decl, data_dict);
    } else {
        return;
    }
    if (hi >= lo) {
        const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
        limits::require(span == UINT64_MAX ? span : span + 1);
    }
}

// The loop variables and range texts of a forall; a range may use the loop variables of the
// iterators before it.
std::pair<Value, Value> GurobiCodeGenerator::_extract_forall_loops(const Value &iterators,
                                                                   const Value &current_iterators) {
    if (take_override(Method::_extract_forall_loops)) {
        Value r = call_override(Method::_extract_forall_loops, {iterators, current_iterators})
                      .value_or(Value());
        const auto &pair = r.items();
        if (pair.size() != 2)
            throw ValueError("_extract_forall_loops must return two lists");
        return {pair[0], pair[1]};
    }
    Value vars = Value::list(), ranges = Value::list();
    Value scope = copy_dict(current_iterators);
    for (const Value &it : py_iterate(iterators)) {
        const Value &var = it.at("iterator");
        const Value &rng = it.at("range");
        vars.as_list().items.push_back(var);
        ranges.as_list().items.push_back(_forall_range_expr(rng, scope));
        scope.as_dict().set(var, var);
    }
    return {vars, ranges};
}

std::string GurobiCodeGenerator::_construct_loop_header(const Value &loop_vars,
                                                        const Value &loop_ranges) {
    if (take_override(Method::_construct_loop_header))
        return expression_text(
            call_override(Method::_construct_loop_header, {loop_vars, loop_ranges})
                .value_or(Value()));
    std::vector<Value> vars = py_iterate(loop_vars);
    std::vector<Value> ranges = py_iterate(loop_ranges);
    if (vars.size() == 1)
        return "for " + loop_name(vars[0]) + " in " + expression_text(ranges.at(0)) + ":";
    _add_code_line(kImportItertools);
    std::string names, iterables;
    for (std::size_t i = 0; i < vars.size(); ++i)
        names += (i ? ", " : "") + loop_name(vars[i]);
    for (std::size_t i = 0; i < ranges.size(); ++i)
        iterables += (i ? ", " : "") + expression_text(ranges[i]);
    return "for " + names + " in itertools.product(" + iterables + "):";
}

// for <vars> in <ranges>:  [if <filter>:]  <body>. A range that uses an earlier loop
// variable of the same forall gets a loop of its own inside that variable's loop.
void GurobiCodeGenerator::_constraint_forall_constraint(const Value &constraint_node,
                                                        const Value &constr_name_prefix,
                                                        const Value &current_iterators) {
    // Python nests at most 20 loops: a chain of foralls too deep for loops of their own
    // shares one.
    int statements = 0;
    for (Value n = constraint_node;;) {
        Value its = n.get("iterators");
        statements += its.is_list() ? static_cast<int>(its.items().size()) : 1;
        Value child = single_body(n);
        if (!chains_into(child))
            break;
        n = child;
    }
    if (out.indent() + statements > kMaxLoopIndent) {
        flat_forall_chain(constraint_node, constr_name_prefix, current_iterators);
        return;
    }
    const Value &iterators = constraint_node.at("iterators");
    Value index_constraint = constraint_node.get("index_constraint");
    auto [loop_vars, loop_ranges] = _extract_forall_loops(iterators, current_iterators);
    const ItemSpan vars = loop_vars.items();
    const ItemSpan ranges = loop_ranges.items();
    if (vars.empty())
        throw model_fault(std::string(kNoIterators), kIteratorsHint);
    if (vars.size() != ranges.size())
        throw ValueError("_extract_forall_loops gave " +
                         repr_int(static_cast<std::int64_t>(vars.size())) + " loop variables and " +
                         repr_int(static_cast<std::int64_t>(ranges.size())) + " ranges");

    bool dependent = false;
    {
        Value earlier = Value::dict();
        std::vector<Value> its = py_iterate(iterators);
        for (std::size_t k = 0; k < its.size(); ++k) {
            if (k > 0 && names_any(its[k].get("range"), earlier))
                dependent = true;
            earlier.as_dict().set(its[k].get("iterator"), Value());
        }
    }

    // itertools.product makes a tuple of each range before the first combination, even
    // when another iterator is empty: a range too long to hold is refused now, as the sparse
    // back end refuses it when it lists the range, not by the script running out of memory.
    if (!dependent && vars.size() > 1)
        for (const Value &it : py_iterate(iterators))
            require_listed_range(it.get("range"), current_iterators);

    IndentBack indent_back(out);

    Value new_iterators = copy_dict(current_iterators);
    for (const Value &v : vars)
        new_iterators.as_dict().set(v, v);

    LoopScope loop_scope(*this);
    Value active = copy_dict(loop_scope.ranges);
    for (std::size_t k = 0; k < vars.size(); ++k)
        active.as_dict().set(vars[k], ranges[k]);
    _active_iterator_ranges = active;

    // Loops the filter keys go through the groups of their keys, each written on its own.
    std::optional<GroupedLoops> grouped;
    if (!index_constraint.is_none() && !overridden(Method::_extract_forall_loops) &&
        !overridden(Method::_construct_loop_header)) {
        std::vector<std::string> texts;
        for (const Value &r : ranges)
            texts.push_back(expression_text(r));
        grouped = grouped_loops(iterators, index_constraint, texts, new_iterators, true);
    }

    if (!dependent && !grouped) {
        _add_code_line(_construct_loop_header(loop_vars, loop_ranges));
        out.set_indent(out.indent() + 1);
    } else {
        for (std::size_t k = 0; k < vars.size(); ++k) {
            _add_code_line("for " + loop_name(vars[k]) + " in " +
                           (grouped ? grouped->iterables[k] : expression_text(ranges[k])) + ":");
            out.set_indent(out.indent() + 1);
        }
    }

    if (!index_constraint.is_none()) {
        Value cond = _emit_index_condition(index_constraint, new_iterators);
        if (!grouped || grouped->filter) {
            _add_code_line("if " + (grouped ? *grouped->filter : expression_text(cond)) + ":");
            out.set_indent(out.indent() + 1);
        }
    }
    _materialized_loop_depth = loop_scope.depth + 1;
    ForallPass pass(*this);

    const std::size_t lines_before = out.lines().size();
    if (overridden(Method::_emit_forall_inner_constraints))
        call_override(Method::_emit_forall_inner_constraints,
                      {constraint_node, constr_name_prefix, loop_vars, new_iterators});
    else
        _emit_forall_inner_constraints(constraint_node, constr_name_prefix, loop_vars,
                                       new_iterators);
    // A loop needs a statement even when its body wrote none (an empty constraint list).
    if (out.lines().size() == lines_before)
        _add_code_line("pass");
}

void GurobiCodeGenerator::flat_forall_chain(const Value &constraint_node,
                                            const Value &constr_name_prefix,
                                            const Value &current_iterators) {
    Value scope = copy_dict(current_iterators);
    LoopScope loop_scope(*this);
    _active_iterator_ranges = copy_dict(loop_scope.ranges);

    std::vector<std::string> names;
    std::string clauses;
    Value node = constraint_node, prefix = constr_name_prefix, vars;
    std::int64_t levels = 0;
    for (;;) {
        auto [level_vars, level_ranges] = _extract_forall_loops(node.at("iterators"), scope);
        if (level_vars.items().empty())
            throw model_fault(std::string(kNoIterators), kIteratorsHint);
        for (std::size_t k = 0; k < level_vars.items().size(); ++k) {
            const Value &v = level_vars.items()[k];
            const Value r = level_ranges.item_vector().at(k);
            names.push_back(loop_name(v));
            clauses += " for " + loop_name(v) + " in " + expression_text(r);
            scope.as_dict().set(v, v);
            _active_iterator_ranges->as_dict().set(v, r);
        }
        Value filter = node.get("index_constraint");
        if (!filter.is_none())
            clauses += " if " + expression_text(_emit_index_condition(filter, scope));
        ++levels;
        vars = level_vars;
        Value child = single_body(node);
        if (!chains_into(child))
            break;
        // The name prefix the nested forall would have received.
        std::string next = str(prefix) + "_";
        bool first = true;
        for (const Value &v : level_vars.items()) {
            next += (first ? "" : "_") + str(v);
            first = false;
        }
        if (!node.has("constraint"))
            next += "_0";
        prefix = Value(next);
        node = child;
    }
    std::string target;
    for (std::size_t i = 0; i < names.size(); ++i)
        target += (i ? ", " : "") + names[i];
    const std::string element = names.size() == 1 ? target : "(" + target + ")";
    IndentBack indent_back(out);
    _add_code_line("for " + target + " in (" + element + clauses + "):");
    out.set_indent(indent_back.level + 1);
    _materialized_loop_depth = loop_scope.depth + levels;
    ForallPass pass(*this);
    const std::size_t lines_before = out.lines().size();
    _emit_forall_inner_constraints(node, prefix, vars, scope);
    if (out.lines().size() == lines_before)
        _add_code_line("pass");
}

// Each inner constraint through the single-constraint dispatch, named from the forall's
// prefix and loop variables, under its label template when it has one.
void GurobiCodeGenerator::_emit_forall_inner_constraints(const Value &constraint_node,
                                                         const Value &constr_name_prefix,
                                                         const Value &loop_vars,
                                                         const Value &new_iterators) {
    std::string base = str(constr_name_prefix) + "_";
    bool first = true;
    for (const Value &v : py_iterate(loop_vars)) {
        base += (first ? "" : "_") + str(v);
        first = false;
    }
    auto with_label_context = [&](const Value &child, const std::string &name) {
        Value saved = _active_label_name_expr;
        try {
            if (child.is_dict() && child.has("label_template")) {
                const Value &tmpl = child.at("label_template");
                if (tmpl.is_dict()) {
                    Value its = tmpl.get("iterators");
                    if (its.is_list() || its.is_tuple())
                        for (const Value &it : its.items())
                            if (!new_iterators.as_dict().contains(it))
                                throw model_fault(
                                    std::string(kLabelIteratorQ) + shown_text(tmpl.get("name")) +
                                        std::string(kLabelIteratorMid) + shown_text(it) +
                                        std::string(kLabelIteratorEnd),
                                    kLabelHint);
                }
                _active_label_name_expr = Value(_compute_label_expr(tmpl));
            }
            _generate_single_constraint(child, Value(name), new_iterators);
        } catch (...) {
            _active_label_name_expr = saved;
            throw;
        }
        _active_label_name_expr = saved;
    };
    if (constraint_node.has("constraint")) {
        with_label_context(constraint_node.at("constraint"), base);
    } else if (constraint_node.has("constraints")) {
        std::int64_t k = 0;
        for (const Value &child : py_iterate(constraint_node.at("constraints")))
            with_label_context(child, base + "_" + repr_int(k++));
    } else {
        throw model_fault(std::string(kMissingBody), kBodyHint);
    }
}

// ---- index conditions ----

Value GurobiCodeGenerator::_emit_index_condition(const Value &node,
                                                 const Value &current_iterators) {
    if (take_override(Method::_emit_index_condition))
        return call_override(Method::_emit_index_condition, {node, current_iterators})
            .value_or(Value());
    return index_condition_body(node, current_iterators);
}

// A condition the script evaluates while it runs: loop variables, data and parameters
// only; a decision variable anywhere in it is refused.
Value GurobiCodeGenerator::index_condition_body(const Value &node, const Value &current_iterators) {
    if (!node.is_dict())
        return Value(source_literal(node));
    DepthGuard guard(m_depth);
    const NodeKind k = node_kind(node);
    auto T = [&](const Value &child) {
        return expression_text(index_condition_body(child, current_iterators));
    };
    auto refuse_variables = [&](const Value &n) {
        if (mentions_variable(n, current_iterators))
            throw model_fault(std::string(model::kFilterOverVariables), model::kForallFilterHint);
    };
    if (k == NodeKind::BooleanLiteral)
        return Value(node.get("value").truthy() ? "True" : "False");
    if (k == NodeKind::Number || k == NodeKind::StringLiteral)
        return Value(source_literal(node.get("value")));
    if (k == NodeKind::Name || k == NodeKind::IndexedName) {
        Value ident = k == NodeKind::Name ? node.get("value") : node.get("name");
        bool loop = k == NodeKind::Name && current_iterators.is_dict() &&
                    current_iterators.as_dict().contains(ident);
        if (!loop) {
            Value decl = declaration_of(ident);
            if (in_group(node_kind(decl), DeclGroup::Dvar))
                throw model_fault(std::string(model::kFilterOverVariables),
                                  model::kForallFilterHint);
        }
        CountGuard data_only(m_data_context);
        if (k == NodeKind::IndexedName) {
            refuse_variables(node);
            if (overridden(Method::_expr_indexed_name))
                return call_override(Method::_expr_indexed_name,
                                     {node, current_iterators, Value(false)})
                    .value_or(Value());
            return _expr_indexed_name(node, current_iterators, false);
        }
        return _traverse_expression(node, current_iterators);
    }
    if (k == NodeKind::Paren)
        return Value("(" + T(node.get("expression")) + ")");
    if (k == NodeKind::Not)
        return Value("(not (" + T(node.get("value")) + "))");
    if (k == NodeKind::And || k == NodeKind::Or) {
        std::string left = truth_text(node.get("left"), T(node.get("left")));
        std::string right = truth_text(node.get("right"), T(node.get("right")));
        // Python's connectives are spelled as the node types.
        return Value("((" + left + ") " + std::string(wire_name(k)) + " (" + right + "))");
    }
    if (k == NodeKind::Implies) {
        std::string left = T(node.get("left"));
        std::string right = truth_text(node.get("right"), T(node.get("right")));
        return Value("((not (" + left + ")) or (" + right + "))");
    }
    if (k == NodeKind::Binop || k == NodeKind::Constraint) {
        std::string left = T(node.get("left"));
        std::string right = T(node.get("right"));
        Value op = node.get("op");
        // A condition is Python of the data: its comparisons and + - * / as written.
        const Op o = op_of(node);
        if (o == Op::Other)
            throw not_supported("Operator '" + shown_text(op) + "' in the condition '" +
                                notes::construct_text(node) + "'");
        if (relation_of(node)) {
            left = compared_text(node.get("left"), left);
            right = compared_text(node.get("right"), right);
        }
        return Value("(" + left + " " + op.as_str() + " " + right + ")");
    }
    if (k == NodeKind::Sum) {
        Value its = node.get("iterators");
        std::vector<Value> records = its.is_none() ? std::vector<Value>{} : py_iterate(its);
        if (records.empty())
            throw model_fault(std::string(kSumNoIterators), kSumHint);
        Value local = copy_dict(current_iterators);
        std::string clauses;
        for (const Value &rec : records) {
            const Value &var = rec.at("iterator");
            std::string range = expression_text(_forall_range_expr(rec.at("range"), local));
            clauses += (clauses.empty() ? "" : " ") + ("for " + loop_name(var) + " in " + range);
            local.as_dict().set(var, var);
        }
        // A sum of truths counts them; a sum of numbers adds them up.
        const Value summand = node.get("expression");
        std::string body = expression_text(index_condition_body(summand, local));
        const Value inner = unwrap_parens(summand);
        const NodeKind ik = node_kind(inner);
        if (truth_valued(inner) || ik == NodeKind::BooleanLiteral)
            body = "(1 if (" + body + ") else 0)";
        else
            body = "(" + body + ")";
        Value filter = node.get("index_constraint");
        std::string filter_text =
            filter.is_none() ? "" : " if " + expression_text(index_condition_body(filter, local));
        return Value("sum(" + body + " " + clauses + filter_text + ")");
    }
    refuse_variables(node);
    CountGuard data_only(m_data_context);
    return _traverse_expression(node, current_iterators);
}

} // namespace pemrix::script
