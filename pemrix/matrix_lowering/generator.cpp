// Generator construction, the emitted-line buffer and generate_code: the script's frame
// (imports, results_container guard, sense line), the order of the phases, and the ending
// (column vectors, the runtime's definitions the model needs, the facts it reads and the one
// call of its `run`, which solves, proves and writes the result dictionary).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "_shared/runtime_text.hpp"
#include "matrix_lowering/access_plans/access_plans.hpp"
#include "matrix_lowering/matrix_lowering.hpp"

namespace pemrix::matrix {

namespace {

constexpr std::string_view kIndentUnit = "    ";

// Prefixes of the column-vector lines that the ending moves behind the constraints.

constexpr std::string_view kObjectiveNotNumber =
    "Objective of a model without decision variables must evaluate to a number, not ";

// Feasibility tolerance of a row that has no column left: 0 = b or 0 <= b.
constexpr double kNoColumnTol = 1e-9;

// Set to "off", the access plans stay off and every indexed name takes the general path:
// the scripts must not change, which is how the tests check the plans.
constexpr const char *kPlansSwitch = "PEMRIX_ACCESS_PLANS";

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Python's str.strip() for the whitespace that can occur in a script line.
std::string_view strip(std::string_view s) {
    auto ws = [](char ch) {
        return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v' ||
               (ch >= '\x1c' && ch <= '\x1f');
    };
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && ws(s[b]))
        ++b;
    while (e > b && ws(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// A line that assigns one of the column vectors, at any indent.
bool column_vector_line(std::string_view line) {
    const std::string_view s = strip(line);
    if (s.empty() ||
        (s[0] != kVarNamesPrefix[0] && s[0] != kBoundsPrefix[0] && s[0] != kIntegralityPrefix[0]))
        return false;
    return starts_with(s, kVarNamesPrefix) || starts_with(s, kBoundsPrefix) ||
           starts_with(s, kIntegralityPrefix);
}

} // namespace

bool plans_switched_off() {
    const char *v = std::getenv(kPlansSwitch);
    return v && std::string_view(v) == "off";
}

SciPyCSCCodeGenerator::SciPyCSCCodeGenerator(Value ast_, Value data_dict_)
    : base::SciPyCodeGeneratorBase(Bare{}), ast(std::move(ast_)) {
    if (!ast.is_dict())
        throw wrong_type("ast", "dict", ast);
    if (!data_dict_.is_none() && !data_dict_.is_dict())
        throw TypeError(std::string("data_dict must be dict or None, not ") +
                        kind_name(data_dict_.kind()));
    data_dict = data_dict_.is_none() ? Value::dict() : Value(data_dict_.as_dict().copy());
    m_data_origin.data_file = !data_dict_.is_none();

    // Inline parameter values join the copy unless the data already gives the name: a
    // value in the data wins over the one in the model.
    Value decls = ast.get("declarations");
    if (decls.is_none())
        return;
    Dict &dd = data_dict.as_dict();
    for (const Value &decl : decls.items()) {
        if (!decl.is_dict())
            throw no_attribute(decl, "get");
        if (!is_node(decl, NodeKind::ParameterInline))
            continue;
        const Value &name = decl.at("name");
        if (!dd.contains(name))
            dd.set(name, decl.at("value"));
    }
}

std::string SciPyCSCCodeGenerator::_indent() const {
    std::string text;
    for (int i = 0; i < out.indent(); ++i)
        text += kIndentUnit;
    return text;
}

void SciPyCSCCodeGenerator::_add_code_line(std::string_view line) {
    code_lines();
    out.add(line);
}

void SciPyCSCCodeGenerator::add_owned_line(std::string line) {
    code_lines();
    out.add_owned(std::move(line));
}

std::vector<std::string> &SciPyCSCCodeGenerator::code_lines() {
    if (m_lines_in_script) {
        m_lines_in_script = false;
        std::vector<std::string> &lines = out.lines();
        lines.clear();
        lines.reserve(m_script_line_count);
        const std::string &text = *m_script;
        std::size_t from = 0;
        for (std::size_t k = 0; k < m_script_line_count; ++k) {
            std::size_t to = text.find('\n', from);
            if (to == std::string::npos)
                to = text.size();
            lines.emplace_back(text, from, to - from);
            from = to + 1;
        }
    }
    return out.lines();
}

std::string SciPyCSCCodeGenerator::generate_code() { return generate_code_text(); }

const std::vector<std::string> *SciPyCSCCodeGenerator::generate_script_lines() {
    if (!m_lines_unjoined) {
        if (parts::generate_once(*this))
            return nullptr;
        m_lines_unjoined = true;
    }
    return &out.lines();
}

const std::string &SciPyCSCCodeGenerator::generate_code_text() {
    // One generator serves one compilation: asked again, it answers with the same script
    // (or the same error) instead of appending a second script to the first. Lines that
    // generate_script_lines made are joined now.
    if (!m_lines_unjoined)
        if (const std::string *made = parts::generate_once(*this))
            return *made;
    m_lines_unjoined = false;
    // The lines joined into the text, each let go once copied. Lines that hold a line
    // break themselves could not be cut out again: those stay.
    std::vector<std::string> &lines = out.lines();
    bool plain = true;
    std::size_t total = 0;
    std::size_t inner_breaks = 0; // of the alias block, whose lines are cut apart again
    for (const auto &l : lines) {
        total += l.size() + 1;
        if (l.find('\n') == std::string::npos)
            continue;
        if (const AliasBlock *b = alias_block(l))
            inner_breaks += b->breaks;
        else
            plain = false;
    }
    if (!plain) {
        m_script = LineWriter::join_lines(lines);
        return *m_script;
    }
    std::string text;
    text.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text.push_back('\n');
        text.append(lines[i]);
        std::string().swap(lines[i]);
    }
    m_script_line_count = lines.size() + inner_breaks;
    m_alias_blocks.clear();
    std::vector<std::string>().swap(lines);
    m_script = std::move(text);
    m_lines_in_script = true;
    return *m_script;
}

void SciPyCSCCodeGenerator::run_generation() {
    limits::StepScope budget;
    const int entry_indent = out.indent();

    out.add("import numpy as np");
    out.add("import time");
    out.add("from scipy.optimize import linprog");
    out.add("from scipy.sparse import csr_matrix");
    out.add("try:");
    {
        LineWriter::Indent in(out);
        out.add("results_container");
    }
    out.add("except NameError:");
    {
        LineWriter::Indent in(out);
        out.add("results_container = {}");
    }

    // The objective's own word, quoted as a Python text so no model text can leave it.
    Value objective = ast.has("objective") ? ast.at("objective") : Value::dict();
    std::string sense = "minimize";
    if (objective.has("type"))
        sense = str(objective.at("type"));
    out.add("sense = ", repr_str(sense));
    out.add("");

    _generate_data_declarations(data_dict);

    out.add("");
    out.add("# Build LP vectors/matrices");
    {
        MemoScope memo(*this);
        // The loops keyed by their filters read the memo's lists of the sets: the indexes
        // go before the lists do.
        struct IndexesScope {
            SciPyCSCCodeGenerator &g;
            ~IndexesScope() {
                g.m_set_indexes.reset();
                // (what the keyed loops learnt names them by their address in the plans)
                g.m_keyed_sites.clear();
                g.m_row_entries_ahead = 0;
            }
        } indexes{*this};
        m_set_indexes = std::make_unique<model::SetIndexes>();
        m_keyed_sites.clear();
        struct LinesScope {
            SciPyCSCCodeGenerator &g;
            ~LinesScope() { g.m_column_lines_size.reset(); }
        } lines_scope{*this};
        // A model that the step limit refuses is refused before its columns are listed.
        model::require_steps_of(model::least_steps(ast, model_declarations(), data_dict, m_depth));
        // The bounds line is written by the constraints; a compile that stops before them
        // leaves the line written all the same.
        struct BoundsLineScope {
            SciPyCSCCodeGenerator &g;
            ~BoundsLineScope() {
                g.m_bounds_line_later = false;
                try {
                    g.write_owed_bounds_line();
                } catch (...) {
                    // (the compile fails already: its own error is the one reported)
                }
            }
        } bounds_line_scope{*this};
        m_bounds_line_later = true;
        _build_variables();
        m_bounds_line_later = false;
        m_column_lines_size = var_names.size();
        m_model_columns = var_names.size();
        // With the columns registered, indexed names resolve through their plans. A trace
        // at debug level wants every lookup to go the general way and say so, and the switch
        // above turns them off for a comparison.
        struct PlansScope {
            SciPyCSCCodeGenerator &g;
            ~PlansScope() { g.m_plans.reset(); }
        } plans{*this};
        if (!log.on(LOG_DEBUG) && !plans_switched_off())
            m_plans = std::make_shared<AccessPlans>(*this);
        _build_objective();
        if (m_column_lines_size != var_names.size())
            m_column_lines_size.reset();
        _build_constraints();
        warn_stand_ins();
    }

    if (var_names.empty())
        append_no_column_block();
    else
        append_columns_and_solve_block();

    if (out.indent() != entry_indent)
        throw PEMRIX_INTERNAL("emitter indent not balanced");
}

void SciPyCSCCodeGenerator::append_no_column_block() {
    bool beq_ok = true;
    for (double b : A_eq_block.rhs)
        if (!(std::fabs(b) <= kNoColumnTol))
            beq_ok = false;
    bool bub_ok = true;
    for (double b : A_ub_block.rhs)
        if (!(b >= -kNoColumnTol))
            bub_ok = false;
    bool feasible = beq_ok && bub_ok;

    // Every row is 0 = b or 0 <= b, so only the objective's constant remains. An objective
    // that cannot be evaluated, or that is not a number, is an error of the model: it is
    // never answered as an optimum of 0.
    const Value &expression = ast.at("objective").at("expression");
    Affine a = _eval_expr(expression, Value::dict());
    const Value &k = a.constant;
    if (!k.is_number() || a.symbolic || !a.coefs.empty())
        throw SemanticError(std::string(kObjectiveNotNumber) + quoted_value(k));
    const double obj_val = k.to_double();

    out.add("");
    out.add("# No decision variables: short-circuit without linprog");
    out.add("results = {}");
    if (feasible) {
        out.add("results['status'] = 'OPTIMAL'");
        out.add("results['objective_value'] = ", float_literal(obj_val));
    } else {
        out.add("results['status'] = 'INFEASIBLE'");
        out.add("results['objective_value'] = None");
    }
    out.add("results['solution'] = {}");
    out.add("results_container['scipy_output'] = results");
}

// A MIP whose objective improves along an open side of some column: only those can have a
// relaxation with a ray.
bool SciPyCSCCodeGenerator::objective_may_run_away() const {
    auto open = [](const Value &side) {
        return side.is_none() || (side.is_number() && std::isinf(side.to_double()));
    };
    for (std::size_t j = 0; j < c.size() && j < bounds.size(); ++j)
        if ((c[j] < 0.0 && open(bounds[j].hi)) || (c[j] > 0.0 && open(bounds[j].lo)))
            return true;
    return false;
}

std::string SciPyCSCCodeGenerator::stand_in_sides() const {
    std::string sides;
    for (const auto &[col, s] : m_stand_ins) {
        if (static_cast<std::size_t>(col) >= var_names.size())
            continue;
        if (std::isfinite(s.lo))
            sides += ", (" + repr_int(col) + ", " + repr_float(s.lo) + ", None)";
        if (std::isfinite(s.hi))
            sides += ", (" + repr_int(col) + ", None, " + repr_float(s.hi) + ")";
    }
    return sides.empty() ? sides : sides.substr(2);
}

std::string SciPyCSCCodeGenerator::stand_in_held() const {
    std::string held;
    for (const StandInRow &r : m_stand_in_rows) {
        std::string lits;
        for (const auto &[col, value] : r.holds)
            lits += (lits.empty() ? "(" : ", (") + repr_int(col) + ", " + repr_int(value) + ")";
        held += (held.empty() ? "(" : ", (") + repr_int(r.row) + ", [" + lits + "])";
    }
    return held;
}

// The facts of the model that the runtime's procedure reads (pemrix/_proof/highs.py), as one
// Python literal: whether it is a MIP, whether its objective may run away along an open side,
// its stand-ins and the rows that rest on them, the rows HiGHS cannot decide, the MIP
// tolerance its rows need, and the sides HiGHS drops. Each key is there only where it applies,
// and `keys` takes it: the runtime's definitions the script carries follow from them.
std::string SciPyCSCCodeGenerator::solve_facts(bool any_integer,
                                               std::vector<std::string_view> &keys) const {
    std::string facts;
    auto key = [&](std::string_view name, const std::string &value) {
        keys.push_back(name);
        facts.append(facts.empty() ? "" : ", ")
            .append("'")
            .append(name)
            .append("': ")
            .append(value);
    };
    if (any_integer)
        key("mip", "True");
    const std::string sides = stand_in_sides();
    const bool ray = any_integer && objective_may_run_away();
    if (ray)
        key("ray", "True");
    if (!sides.empty()) {
        std::vector<std::int64_t> named;
        for (const auto &[col, s] : m_stand_ins)
            if (static_cast<std::size_t>(col) < var_names.size())
                named.push_back(col);
        const bool open = std::any_of(m_stand_ins.begin(), m_stand_ins.end(),
                                      [](const auto &entry) { return entry.second.open; });
        // ([(column, coefficient)], [(column, value)], [part, ...] or None, strict) of each row
        // left out because the stand-ins keep it: terms <= the sum of the parts.
        std::string kept;
        for (const StandInKept &r : m_stand_in_kept) {
            std::string terms, lits, side;
            for (const auto &[col, a] : r.terms)
                terms += (terms.empty() ? "(" : ", (") + repr_int(col) + ", " + repr_float(a) + ")";
            for (const auto &[col, value] : r.holds)
                lits += (lits.empty() ? "(" : ", (") + repr_int(col) + ", " + repr_int(value) + ")";
            if (r.side)
                for (double part : *r.side)
                    side += (side.empty() ? "" : ", ") + repr_float(part);
            kept += (kept.empty() ? "([" : ", ([") + terms + "], [" + lits + "], " +
                    (r.side ? "[" + side + "]" : "None") + ", " + (r.strict ? "True" : "False") +
                    ")";
        }
        key("stand_ins", "{'sides': [" + sides + "], 'held': [" + stand_in_held() + "], 'kept': [" +
                             kept + "], 'names': " + repr_str(named_columns(std::move(named))) +
                             ", 'open': " + (open ? "True" : "False") + "}");
    }
    if (any_integer && m_gap_tolerance < MIP_TOL_FLOOR) {
        std::vector<std::int64_t> flags = m_doubt_flags;
        std::sort(flags.begin(), flags.end());
        flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
        std::string list;
        for (std::int64_t col : flags)
            list += (list.empty() ? "" : ", ") + repr_int(col);
        key("doubt", "{'flags': [" + list +
                         "], 'undecided': " + (m_doubt_undecided ? "True" : "False") +
                         ", 'names': " + repr_str(named_columns(m_doubt_columns)) +
                         ", 'box': " + repr_float(BIG_M_DEFAULT) + "}");
    } else if (any_integer && m_gap_tolerance < MIP_TOL_DEFAULT) {
        key("mip_tol", repr_float(m_gap_tolerance));
    }
    // HiGHS drops an upper side of a row, or a bound, from 1e20 on (a lower side or an equality
    // that large is refused at compile time): the rows and (column, lower, upper) bounds.
    auto dropped = [](const Value &v, double sign) {
        return v.is_number() && std::isfinite(v.to_double()) &&
               sign * v.to_double() >= model::kDroppedSide;
    };
    std::string rows;
    for (std::size_t r = 0; r < A_ub_block.rhs.size(); ++r) {
        const double b = A_ub_block.rhs[r];
        if (std::isfinite(b) && b >= model::kDroppedSide)
            rows += (rows.empty() ? "" : ", ") + repr_int(static_cast<std::int64_t>(r));
    }
    std::string dropped_sides;
    for (std::size_t j = 0; j < bounds.size(); ++j) {
        const bool lo = dropped(bounds[j].lo, -1.0), hi = dropped(bounds[j].hi, 1.0);
        if (lo || hi)
            dropped_sides += (dropped_sides.empty() ? "(" : ", (") +
                             repr_int(static_cast<std::int64_t>(j)) + ", " +
                             (lo ? repr_float(bounds[j].lo.to_double()) : "None") + ", " +
                             (hi ? repr_float(bounds[j].hi.to_double()) : "None") + ")";
    }
    if (!rows.empty() || !dropped_sides.empty())
        key("dropped", "([" + rows + "], [" + dropped_sides + "])");
    const std::string doubles = doubles_facts();
    if (!doubles.empty())
        key("doubles", doubles);
    return "{" + facts + "}";
}

// The rule of doubles' facts: where no power of two decides the objective, the answer; where
// one does, its exponent; the rows that doubles cannot hold with their exact sides, and those
// of them that HiGHS cannot hold at all (`far`: the exact program decides alone); and, where
// the exact program may run, the size of its tableau.
std::string SciPyCSCCodeGenerator::doubles_facts() const {
    std::string text;
    auto key = [&](std::string_view name, const std::string &value) {
        text.append(text.empty() ? "" : ", ").append("'").append(name).append("': ").append(value);
    };
    const model::DoublesDecision costs = objective_doubles();
    if (costs.action == model::DoublesAction::Scale)
        key("scale", repr_int(costs.exponent));
    else if (costs.action == model::DoublesAction::Undecided)
        key("undecided", repr_str(model::doubles_not_proven(costs)));
    if (!m_exact_rows.empty()) {
        std::string sides, strict;
        for (const ExactRow &r : m_exact_rows) {
            sides += (sides.empty() ? "(" : ", (") + repr_int(r.row);
            for (double part : r.side)
                sides += ", " + repr_float(part);
            sides += ")";
            if (r.strict)
                strict += (strict.empty() ? "" : ", ") + repr_int(r.row);
        }
        key("exact", "{'sides': [" + sides + "], 'strict': [" + strict +
                         "], 'reason': " + repr_str(m_exact_reason) + "}");
    }
    if (!text.empty()) {
        std::string rows;
        for (const BigMRow &r : m_big_m_rows) {
            rows += (rows.empty() ? "(" : ", (") + repr_int(r.row);
            for (std::int64_t col : r.literals)
                rows += ", " + repr_int(col);
            rows += ")";
        }
        if (!rows.empty())
            key("big_m", "[" + rows + "]");
    }
    if (!m_far_rows.empty()) {
        std::string rows;
        for (std::int64_t r : m_far_rows)
            rows += (rows.empty() ? "" : ", ") + repr_int(r);
        key("far", "[" + rows + "]");
    }
    // A row whose exact side the compiler does not know leaves the exact program nothing to
    // decide: a tableau of no cells, so that the answer is the rule's "not proven".
    const bool unread = std::any_of(m_exact_rows.begin(), m_exact_rows.end(),
                                    [](const ExactRow &r) { return r.unread; });
    if (!text.empty())
        key("cells", repr_int(unread ? 0 : static_cast<std::int64_t>(model::kExactCells)));
    return text.empty() ? text : "{" + text + "}";
}

void SciPyCSCCodeGenerator::flag_exact_row(ExactRow row, const model::DoublesDecision &finding) {
    // An unread side's text outranks a strict gap's, which outranks a far M's, which outranks
    // a checked M's: what the answer hangs on for certain, then what it most often hangs on
    // (and the other back end's text for it), else what keeps HiGHS from solving at all.
    row.unread = row.unread || model::side_unread(finding);
    const auto rank = [](const ExactRow &r) { return r.unread ? 3 : r.strict ? 2 : r.far ? 1 : 0; };
    int before = -1;
    for (const ExactRow &r : m_exact_rows)
        before = std::max(before, rank(r));
    m_exact_rows.push_back(std::move(row));
    if (m_exact_reason.empty() || rank(m_exact_rows.back()) > before)
        m_exact_reason = model::doubles_not_proven(finding);
}

void SciPyCSCCodeGenerator::warn_gap_tolerance() {
    PEMRIX_LOG(log, LOG_WARNING,
               std::string(kGapToleranceHead) + repr_float(m_gap_weight) +
                   std::string(kGapToleranceMid) + repr_float(m_gap_width) +
                   std::string(kGapToleranceTail));
}

void SciPyCSCCodeGenerator::append_columns_and_solve_block() {
    const std::size_t ncols = var_names.size();
    // Lines that still describe the vectors move as they are; padded vectors are written anew.
    bool reuse = m_column_lines_fresh && bounds.size() >= ncols && integrality &&
                 integrality->size() >= ncols;
    m_column_lines_fresh = false;
    while (bounds.size() < ncols)
        bounds.push_back(Bound{Value(0), Value(1)});
    if (!integrality)
        integrality.emplace();
    while (integrality->size() < ncols)
        integrality->push_back(1);

    // The variables section wrote the column vectors before the constraints added their
    // auxiliary columns; they move behind the constraints, complete.
    std::vector<std::string> moved;
    std::vector<std::string> &lines = out.lines();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (column_vector_line(lines[k])) {
            moved.push_back(std::move(lines[k]));
            continue;
        }
        if (kept != k)
            lines[kept] = std::move(lines[k]);
        ++kept;
    }
    lines.resize(kept);
    reuse = reuse && out.indent() == 0 && moved.size() == 3 &&
            starts_with(moved[0], kVarNamesPrefix) && starts_with(moved[1], kBoundsPrefix) &&
            starts_with(moved[2], kIntegralityPrefix);
    if (!reuse)
        for (const std::string &line : moved)
            release_literal_line(line);

    bool any_integer = false;
    for (std::int64_t flag : *integrality)
        any_integer = any_integer || flag != 0;
    if (reuse) {
        for (std::string &line : moved)
            out.add_raw(std::move(line));
    } else {
        out.add_owned(names_line(var_names));
        out.add_owned(bounds_line(bounds));
        out.add_owned(int_vector_line(kIntegralityPrefix, *integrality));
    }
    out.add("");

    // The runtime's definitions that `run` reaches given the facts, in the order of the
    // package's modules (a plain LP carries the solve and the report only), then the facts and
    // the one call that solves, proves and reports.
    std::vector<std::string_view> keys;
    const std::string facts = solve_facts(any_integer, keys);
    // `run` reads `exact_shown` where the rule of doubles fired, so a whole optimum past the
    // doubles is printed and returned as it is.
    constexpr std::string_view entries[] = {"run"};
    // the script's own imports
    constexpr std::string_view kProvided[] = {"np", "time", "linprog", "csr_matrix"};
    for (const runtime::Definition *d : runtime::carried(entries, keys, kProvided))
        runtime::each_line(d->text, [&](std::string_view line) { out.add(line); });
    if (any_integer && m_gap_tolerance < MIP_TOL_FLOOR)
        warn_gap_tolerance();
    out.add("# What the compiler knows of the model, for the runtime above");
    out.add_owned("facts = " + facts);
    const std::string &R = results_varname;
    out.add(R, " = run(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, var_names, sense, "
               "objective_offset, facts)");
    out.add("results_container['scipy_output'] = ", R);
}

} // namespace pemrix::matrix
