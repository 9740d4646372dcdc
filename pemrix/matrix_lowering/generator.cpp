// Generator construction, the emitted-line buffer and generate_code: the script's frame
// (imports, results_container guard, sense line), the order of the phases, and the ending
// (column vectors, the linprog solve block and the result dictionary).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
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

const std::string &SciPyCSCCodeGenerator::generate_code_text() {
    // One generator serves one compilation: asked again, it answers with the same script
    // (or the same error) instead of appending a second script to the first.
    if (const std::string *made = parts::generate_once(*this))
        return *made;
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
            ~IndexesScope() { g.m_set_indexes.reset(); }
        } indexes{*this};
        m_set_indexes = std::make_unique<model::SetIndexes>();
        struct LinesScope {
            SciPyCSCCodeGenerator &g;
            ~LinesScope() { g.m_column_lines_size.reset(); }
        } lines_scope{*this};
        _build_variables();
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

namespace {

// The arguments of a MIP solve after its objective.
constexpr std::string_view kMipArgs =
    "A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, "
    "bounds=bounds, method='highs', integrality=integrality";

// The options of a MIP solve: the gap every one of them closes, then `settings`, then the time
// limit of the solves the script adds to its first (`limited`).
std::string mip_options(std::string_view settings, bool limited) {
    std::string text = "{'mip_rel_gap': " + repr_float(MIP_REL_GAP);
    if (!settings.empty())
        text.append(", ").append(settings);
    if (limited)
        text += ", 'time_limit': resolve_limit";
    return text + "}";
}

// The script's list of the rows that rest on a stand-in, `held` its text.
void add_held_line(LineWriter &out, const std::string &held) {
    out.add("# (row, [(column, value)]) of the rows that rest on a stand-in: a row holds "
            "exactly where its columns take these values");
    out.add("held = [", held, "]");
}

// The script's list of the stand-ins, `sides` its text.
void add_sides_line(LineWriter &out, const std::string &sides) {
    out.add("# (column, lower stand-in, upper stand-in) of the big-M values without a bound");
    out.add("sides = [", sides, "]");
}

// The least objective along a direction that the script takes for a ray, as script text.
constexpr std::string_view kRayThreshold = "-1e-06 * float(np.max(np.abs(c)))";

// max(1.0, abs(value)) times the margin of one optimum, as script text.
std::string same_optimum(std::string_view value) {
    return repr_float(SAME_OPTIMUM) + " * max(1.0, abs(" + std::string(value) + "))";
}

} // namespace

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

// The solves that follow a first answer of "Infeasible" or an error, of the MIP whose objective
// is `objective`.
void SciPyCSCCodeGenerator::append_retries(std::string_view objective) {
    using Indent = LineWriter::Indent;
    out.add("import warnings");
    out.add("resolve_limit = max(", repr_float(RESOLVE_FLOOR), ", ", repr_float(RESOLVE_FACTOR),
            " * (time.time() - start_time))");
    out.add("if res.status in (2, 4):");
    {
        Indent l1(out);
        out.add("with warnings.catch_warnings():");
        {
            Indent l2(out);
            out.add("warnings.simplefilter('ignore')");
            std::string settings;
            for (std::string_view options : kRetrySettings)
                settings += mip_options(options, true) + ", ";
            out.add("for options in (", settings.substr(0, settings.size() - 2), "):");
            Indent l3(out);
            out.add("again = linprog(", objective, ", ", kMipArgs, ", options=options)");
            out.add("if again.status in (0, 2, 3):");
            Indent l4(out);
            out.add("break");
        }
        // A second "Infeasible" or an answer cut short by the time limit leaves the first.
        out.add("if again.status in (0, 3) or (again.status == 2 and res.status == 4):");
        Indent l2(out);
        out.add("res = again");
    }
    out.add("if res.status == 4 and 'Solve error' in str(res.message):");
    {
        Indent l1(out);
        out.add("res.message = ", repr_str(std::string(kSolveError)));
    }
}

// A MIP whose relaxation has a ray has no optimum: it is unbounded where it has a point at
// all (the integer points of a polyhedron with rational data recede along its rays). HiGHS
// does not always see it: it has followed such a ray for minutes, an incumbent better by one
// at each node, and answered an optimum that was none, with and without presolve. The ray is
// sought first, by an LP that always has an optimum (the rows' directions within a unit box);
// where one is found, the MIP is solved for a point only, and a point that proven() passes
// makes the answer "unbounded". Emitted only where the objective improves along an open side.
void SciPyCSCCodeGenerator::append_ray_solve() {
    using Indent = LineWriter::Indent;
    out.add("edges = np.asarray(bounds, dtype=float).reshape(-1, 2)");
    out.add("ray = linprog(c, A_ub=A_ub, b_ub=[0.0] * len(b_ub) if b_ub else None, A_eq=A_eq, "
            "b_eq=[0.0] * len(b_eq) if b_eq else None, bounds=np.where(np.isfinite(edges), "
            "0.0, [-1.0, 1.0]), method='highs', options={'primal_feasibility_tolerance': "
            "1e-10})");
    if (!stand_in_sides().empty())
        append_piece_ray();
    out.add("if ray.status == 0 and ray.fun < ", kRayThreshold, ":");
    Indent l1(out);
    out.add("res = linprog(np.zeros(len(c)), ", kMipArgs, ", options=", mip_options("", false),
            ")");
    append_retries("np.zeros(len(c))");
    append_proof("np.zeros(len(c))", false);
    out.add("if res.status == 0:");
    Indent l2(out);
    out.add("res.status, res.success = 3, False");
    out.add("res.message = ", repr_str(std::string(kUnboundedRay)));
    // Past the stand-ins the ray proves nothing; a ray within one piece proves the answer.
    if (m_piece_ray)
        out.add("endless = piece_ray()");
}

// The ray above is a direction of every row, and a big-M row resting on a stand-in keeps its
// direction (a.d <= 0) where its literals relax it: a model whose objective runs away only in
// one piece (one assignment of the literals, under which some rows of the model are absent)
// has none, and HiGHS's first solve has followed such a piece's ray past a minute. So, before
// it, a MIP over a point x and a direction d: x under every row with its bounds and integrality,
// inside the stand-ins (where the rows left out because the stand-ins keep them hold: a point
// of the model, in the piece its literals pick); d within the ray's box, under the direction of
// every row and of every row left out so, but a held or left-out row gives way by K (the most
// its d part can be) for each of its literals off its value. Its objective c.d runs below the
// ray's threshold only within a piece whose ray it is. It is confirmed exactly: x, integers
// rounded, meets every row (point_holds) inside the stand-ins, and the ray LP of x's piece (the
// rows whose literals x relaxes left out) finds the direction again under the ray's tolerance;
// a left-out row bounds the direction beyond the stand-ins as the model does. x is then an integer
// point of the piece and d a rational direction of its polyhedron that improves the objective;
// the integer points of a rational polyhedron recede along its directions, so the model is
// unbounded. The MIP shares the budget of the solves the script adds; where it finds nothing,
// runs out of time or fails a check, `endless` is None and the first solve follows as before.
void SciPyCSCCodeGenerator::append_piece_ray() {
    using Indent = LineWriter::Indent;
    m_piece_ray = true;
    std::string kept;
    for (const StandInKept &r : m_stand_in_kept) {
        std::string terms, lits;
        for (const auto &[col, a] : r.terms)
            terms += (terms.empty() ? "(" : ", (") + repr_int(col) + ", " + repr_float(a) + ")";
        for (const auto &[col, value] : r.holds)
            lits += (lits.empty() ? "(" : ", (") + repr_int(col) + ", " + repr_int(value) + ")";
        kept += (kept.empty() ? "([" : ", ([") + terms + "], [" + lits + "])";
    }
    add_sides_line(out, stand_in_sides());
    add_held_line(out, stand_in_held());
    out.add("# ([(column, coefficient)], [(column, value)]) of the rows left out because the "
            "stand-ins keep them: rows of the model outside the stand-ins");
    out.add("kept = [", kept, "]");
    out.add("resolve_limit = max(", repr_float(RESOLVE_FLOOR), ", ", repr_float(RESOLVE_FACTOR),
            " * (time.time() - start_time))");
    out.add("def piece_ray():");
    {
        Indent l1(out);
        out.add("import warnings");
        out.add("from scipy.sparse import hstack, vstack");
        out.add("stop = time.time() + resolve_limit");
        out.add("n, least = len(c), ", kRayThreshold);
        out.add("ub = A_ub if A_ub is not None else csr_matrix((0, n))");
        out.add("m, step = ub.shape[0], np.where(np.isfinite(edges), 0.0, [-1.0, 1.0])");
        // The directions' rows: A_ub's, then the kept ones, each under its literals.
        out.add("D = vstack([ub, csr_matrix(([a for terms, _ in kept for _, a in terms], ([i for "
                "i, (terms, _) in enumerate(kept) for _ in terms], [k for terms, _ in kept for "
                "k, _ in terms])), shape=(len(kept), n))]).tocsr()");
        out.add("under = list(held) + [(m + i, lits) for i, (_, lits) in enumerate(kept)]");
        out.add("K = abs(D) @ np.abs(step).max(axis=1)");
        out.add("give = csr_matrix(([K[r] * (1.0 if v else -1.0) for r, lits in under for _, v in "
                "lits], ([r for r, lits in under for _ in lits], [k for _, lits in under for k, "
                "_ in lits])), shape=D.shape)");
        out.add("rise = np.zeros(D.shape[0])");
        out.add("np.add.at(rise, [r for r, _ in under], [K[r] * sum(v for _, v in lits) for r, "
                "lits in under])");
        out.add("A = vstack([hstack([ub, csr_matrix((m, n))]), hstack([give, D])]).tocsr()");
        out.add("E = None if A_eq is None else vstack([hstack([A_eq, csr_matrix(A_eq.shape)]), "
                "hstack([csr_matrix(A_eq.shape), A_eq])]).tocsr()");
        // The point stays inside the stand-ins, where the kept rows hold.
        out.add("box = [list(b) for b in bounds]");
        out.add("for j, lo, hi in sides:");
        {
            Indent l2(out);
            out.add("box[j] = [box[j][0], hi] if lo is None else [lo, box[j][1]]");
        }
        out.add("with warnings.catch_warnings():");
        {
            Indent l2(out);
            out.add("warnings.simplefilter('ignore')");
            out.add("got = linprog(np.concatenate([np.zeros(n), c]), A_ub=A, b_ub=np.concatenate("
                    "[np.asarray(b_ub, dtype=float), rise]), A_eq=E, b_eq=list(b_eq) + [0.0] * "
                    "len(b_eq) if b_eq else None, bounds=box + step.tolist(), method='highs', "
                    "integrality=list(integrality) + [0] * n, options={'mip_rel_gap': ",
                    repr_float(MIP_REL_GAP), ", 'time_limit': max(0.0, stop - time.time())})");
        }
        out.add("if got.x is None or not got.fun < least:");
        {
            Indent l2(out);
            out.add("return None");
        }
        // An open side (None, nan as a float) clips nothing.
        out.add("edge = np.asarray(box, dtype=float).reshape(-1, 2)");
        out.add("low, high = np.nan_to_num(edge[:, 0], nan=-np.inf), np.nan_to_num(edge[:, 1], "
                "nan=np.inf)");
        out.add("x, holds = point_holds(np.clip(got.x[:n], np.fmin(low, high), high))");
        // The MIP meets its rows within HiGHS's tolerance: its integers, fixed, and an LP at a
        // tight one give the point the check asks for.
        out.add("if not holds:");
        {
            Indent l2(out);
            out.add("whole = np.asarray(integrality) == 1");
            out.add("fixed = [[v, v] if w else b for v, w, b in zip(x.tolist(), whole, box)]");
            out.add("with warnings.catch_warnings():");
            {
                Indent l3(out);
                out.add("warnings.simplefilter('ignore')");
                out.add("lp = linprog(np.zeros(n), A_ub=A_ub, b_ub=b_ub if b_ub else None, "
                        "A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=fixed, method='highs', "
                        "options={'primal_feasibility_tolerance': 1e-10, 'time_limit': max(0.0, "
                        "stop - time.time())})");
            }
            out.add("if lp.status == 0:");
            Indent l3(out);
            out.add("x, holds = point_holds(np.clip(lp.x, np.fmin(low, high), high))");
        }
        out.add("if not holds or np.any(x < low) or np.any(x > high):");
        {
            Indent l2(out);
            out.add("return None");
        }
        out.add("off = np.array([r for r, lits in under if any(x[k] != v for k, v in lits)], "
                "dtype=int)");
        out.add("on = np.setdiff1d(np.arange(D.shape[0]), off)");
        out.add("along = linprog(c, A_ub=D[on] if on.size else None, b_ub=[0.0] * on.size if "
                "on.size else None, A_eq=A_eq, b_eq=[0.0] * len(b_eq) if b_eq else None, "
                "bounds=step, method='highs', options={'primal_feasibility_tolerance': 1e-10, "
                "'time_limit': max(0.0, stop - time.time())})");
        out.add("if along.status != 0 or not along.fun < least:");
        {
            Indent l2(out);
            out.add("return None");
        }
        out.add("got.x = x");
        out.add("return got");
    }
    out.add("endless = None if ray.status == 0 and ray.fun < ", kRayThreshold, " else piece_ray()");
}

// HiGHS's presolve has lost the optimum of small MIPs whose matrices are right (a reduction
// of parallel rows and columns in the presolve of its restart: 35 for 36 on a model of three
// variables and two implications), and the settings SciPy passes on cannot switch that
// reduction off. A small MIP is solved again without presolve, and its answer replaces the
// first where it is better by more than the margin of one optimum; the proof that follows
// checks its point as it would the first's.
void SciPyCSCCodeGenerator::append_presolve_free_check() {
    using Indent = LineWriter::Indent;
    out.add("if res.status == 0:");
    Indent l1(out);
    out.add("with warnings.catch_warnings():");
    {
        Indent l2(out);
        out.add("warnings.simplefilter('ignore')");
        out.add("again = linprog(c, ", kMipArgs,
                ", options=", mip_options("'presolve': False", true), ")");
    }
    out.add("if again.status == 0 and again.fun < res.fun - ", same_optimum("res.fun"), ":");
    Indent l2(out);
    out.add("res = again");
}

// The proof of the answer `res` to the MIP of `cost` (script text), where it is an optimum, and
// where the rows in doubt are decided case by case (`infeasible_too`) where it is "infeasible".
// Rows whose gap HiGHS's default tolerance may not keep are searched again at the tolerance
// they need (at least MIP_TOL_FLOOR); the rows HiGHS cannot decide at all, under its defaults
// and case by case over their binary columns. Where those cases cannot decide them either (an
// integer column that is not binary carries the big-M), an optimum is the "not proven" error.
void SciPyCSCCodeGenerator::append_proof(std::string_view cost, bool infeasible_too) {
    using Indent = LineWriter::Indent;
    const bool doubt = m_gap_tolerance < MIP_TOL_FLOOR;
    std::string options = mip_options("", false);
    if (!doubt && m_gap_tolerance < MIP_TOL_DEFAULT)
        options = mip_options("'mip_feasibility_tolerance': " + repr_float(m_gap_tolerance), false);
    const std::string message = doubt
                                    ? std::string(kNotProvenHead) + named_columns(m_doubt_columns) +
                                          std::string(kNotProvenTail)
                                    : model::point_not_proven_text(true);
    const bool cases = doubt && !m_doubt_undecided;
    out.add(cases && infeasible_too ? "if res.status in (0, 2):" : "if res.status == 0:");
    {
        Indent l1(out);
        out.add("res = proven(res, ", cost, ", ", cases ? "doubt_flags" : "[]", ", ", options, ", ",
                repr_str(message), ")");
    }
    if (!doubt || cases)
        return;
    out.add("if res.status == 0:");
    Indent l1(out);
    out.add("res.status, res.success, res.message = 4, False, ", repr_str(message));
}

void SciPyCSCCodeGenerator::append_mip_solve() {
    const bool ray = objective_may_run_away();
    // Where the rows are in doubt, the proof solves them case by case, which a second solve
    // without presolve would only repeat.
    const bool small =
        var_names.size() <= PRESOLVE_FREE_COLUMNS && m_gap_tolerance >= MIP_TOL_FLOOR;
    append_point_check();
    append_proven();
    if (m_gap_tolerance < MIP_TOL_FLOOR && !m_doubt_undecided) {
        std::vector<std::int64_t> flags = m_doubt_flags;
        std::sort(flags.begin(), flags.end());
        flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
        std::string list;
        for (std::int64_t col : flags)
            list += (list.empty() ? "" : ", ") + repr_int(col);
        out.add("# the binary columns of the rows that HiGHS cannot decide");
        out.add("doubt_flags = [", list, "]");
    }
    if (ray)
        append_ray_solve();
    std::optional<LineWriter::Indent> otherwise;
    if (m_piece_ray) {
        out.add("elif endless is not None:");
        LineWriter::Indent l1(out);
        out.add("res = endless");
        out.add("res.status, res.success = 3, False");
        out.add("res.message = ", repr_str(std::string(kUnboundedRay)));
    }
    if (ray) {
        out.add("else:");
        otherwise.emplace(out);
    }
    // HiGHS's defaults first: a tighter MIP tolerance lost the optimum of small models with
    // large domains and kept HiGHS searching for minutes on others. Rows whose gap the
    // default tolerance may not keep are searched again at a tighter one by the proof.
    out.add("res = linprog(c, ", kMipArgs, ", options=", mip_options("", false), ")");
    append_retries("c");
    if (small)
        append_presolve_free_check();
    if (m_gap_tolerance < MIP_TOL_FLOOR)
        warn_gap_tolerance();
    append_proof("np.asarray(c, dtype=float)", true);
}

// The rows HiGHS cannot decide leave "infeasible" (and "unbounded or infeasible") in doubt
// too: it has answered so, under every setting, for a model with a point that meets every
// row exactly. The model without integrality being infeasible proves it. Else the MIP is
// solved with every column inside the stand-ins (a restriction of the model, whose presolve
// can shrink the big-M values to the box): a point there that meets every row shows the model
// feasible, and the error says so; without one, the error says that HiGHS found no point.
// Either error names the variables of those rows. It comes after the stand-in check, whose
// error says what to bound where the answer may rest on a stand-in. Where the proof decides
// those rows case by case, "infeasible" is proven already.
void SciPyCSCCodeGenerator::append_infeasible_check() {
    using Indent = LineWriter::Indent;
    const std::string names = named_columns(m_doubt_columns);
    const std::string stand_in = repr_float(BIG_M_DEFAULT);
    out.add(m_doubt_undecided ? "if res.status == 2 or (" : "if ",
            "res.status == 4 and 'unbounded or infeasible' in str(res.message)",
            m_doubt_undecided ? "):" : ":");
    Indent l1(out);
    out.add("relaxed = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, "
            "b_eq=b_eq if b_eq else None, bounds=bounds, method='highs', "
            "options={'time_limit': resolve_limit})");
    out.add("if relaxed.status != 2:");
    Indent l2(out);
    out.add("edges = np.asarray(bounds, dtype=float).reshape(-1, 2)");
    out.add("low = np.fmin(np.fmax(edges[:, 0], -", stand_in, "), edges[:, 1])");
    out.add("box = np.column_stack([low, np.fmax(np.fmin(edges[:, 1], ", stand_in, "), low)])");
    out.add("with warnings.catch_warnings():");
    {
        Indent l3(out);
        out.add("warnings.simplefilter('ignore')");
        out.add("inside = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, "
                "b_eq=b_eq if b_eq else None, bounds=box, method='highs', "
                "integrality=integrality, options=",
                mip_options("", true), ")");
    }
    out.add("res.status, res.success = 4, False");
    out.add("if inside.status == 0 and point_holds(inside.x)[1]:");
    {
        Indent l3(out);
        out.add("res.message = ", repr_str(std::string(kNotProvenFeasibleHead) + names +
                                           std::string(kNotProvenFeasibleTail)));
    }
    out.add("else:");
    Indent l3(out);
    out.add("res.message = ", repr_str(std::string(kNotProvenInfeasibleHead) + names +
                                       std::string(kNotProvenInfeasibleTail)));
}

// A stand-in bound makes the rows a restriction of the model: inside the stand-ins (every
// column with one between its lower and upper stand-in) the rows are exact, outside them a
// big-M row may cut a point of the model off. An answer is proven when no point of the model
// outside the stand-ins beats it (better than the optimum by more than the margin of one
// optimum; for "infeasible", any point). The rows without the ones that rest on a stand-in
// hold at every point of the model, and so does this of such a row: where no point of the
// box meets it, its literals never all take the values under which it holds. Under those
// rows the script solves first without a side, then past each stand-in in turn, each solve
// to answer "infeasible". Raising the stand-ins proves nothing: a model whose better points
// begin at 5e8 answers alike under 1e6 and 1e7. An answer not proven so, an optimum at a
// stand-in and an unbounded answer are an error naming the variables, never an optimum,
// infeasible or unbounded.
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

// An optimum at a stand-in may lie on a face of optima that reaches inside them (an objective
// that is constant along a line of the rows): the MIP is solved again inside the stand-ins, its
// objective no worse than the optimum, and a point there that meets every row takes the place
// of the first, to be proven as any point inside them is.
void SciPyCSCCodeGenerator::append_inner_optimum() {
    using Indent = LineWriter::Indent;
    out.add("if res.status == 0 and at_stand_in(res.x):");
    Indent l1(out);
    out.add("import warnings");
    out.add("from scipy.sparse import vstack");
    out.add("inner_box = [list(b) for b in bounds]");
    out.add("for j, lo, hi in sides:");
    {
        Indent l2(out);
        out.add("if lo is not None:");
        {
            Indent l3(out);
            out.add("inner_box[j][0] = lo + 0.001 * max(1.0, abs(lo))");
        }
        out.add("if hi is not None:");
        {
            Indent l3(out);
            out.add("inner_box[j][1] = hi - 0.001 * max(1.0, abs(hi))");
        }
    }
    out.add("ub = A_ub if A_ub is not None else csr_matrix((0, len(c)))");
    out.add("with warnings.catch_warnings():");
    {
        Indent l2(out);
        out.add("warnings.simplefilter('ignore')");
        out.add(
            "inner = linprog(c, A_ub=vstack([ub, csr_matrix(np.atleast_2d(np.asarray(c, "
            "dtype=float)))]).tocsr(), b_ub=[float(v) for v in b_ub] + [res.fun + 1e-09 * "
            "max(1.0, abs(res.fun))], A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=inner_box, "
            "method='highs', integrality=integrality, options={'mip_rel_gap': 0.0, "
            "'time_limit': resolve_limit})");
    }
    out.add("if inner.status == 0:");
    Indent l2(out);
    out.add("x, holds = point_holds(inner.x)");
    out.add("if holds and not at_stand_in(x):");
    Indent l3(out);
    out.add("res.x, res.fun = x, float(np.dot(np.asarray(c, dtype=float), x))");
}

void SciPyCSCCodeGenerator::append_stand_in_check() {
    const std::string sides = stand_in_sides();
    if (sides.empty())
        return;
    std::vector<std::int64_t> named;
    for (const auto &[col, s] : m_stand_ins)
        if (static_cast<std::size_t>(col) < var_names.size())
            named.push_back(col);
    const std::string names = named_columns(std::move(named));
    using Indent = LineWriter::Indent;
    // A point at or past a stand-in is no proven answer: a row that the stand-ins alone keep
    // is left out (conditional_le), and the point may break it. It answers at once, without
    // the solves below, which would search along a ray until their time is up.
    if (!m_piece_ray)
        add_sides_line(out, sides);
    out.add("def at_stand_in(x):");
    {
        Indent l1(out);
        out.add("return any((lo is not None and x[j] <= lo + 1e-06 * max(1.0, abs(lo))) or (hi "
                "is not None and x[j] >= hi - 1e-06 * max(1.0, abs(hi))) for j, lo, hi in sides)");
    }
    if (integrality && std::find(integrality->begin(), integrality->end(), 1) != integrality->end())
        append_inner_optimum();
    // An unbounded answer of the search within one piece rests on no stand-in: its point
    // meets every row and its direction every row of its piece, which the stand-ins never size.
    out.add("rests = ", m_piece_ray ? "(res.status == 3 and endless is None)" : "res.status == 3",
            " or (res.status == 0 and at_stand_in(res.x))");
    out.add("if res.status in (0, 2) and not rests:");
    {
        Indent l1(out);
        out.add("import warnings");
        out.add("from scipy.sparse import vstack");
        if (!m_piece_ray)
            add_held_line(out, stand_in_held());
        out.add("rows = [r for r, _ in held]");
        out.add("ub = A_ub if A_ub is not None else csr_matrix((0, len(c)))");
        out.add("free = np.setdiff1d(np.arange(len(b_ub)), np.array(rows, dtype=int))");
        out.add(
            "free_A, free_b = ub[free], [float(v) for v in np.asarray(b_ub, dtype=float)[free]]");
        out.add("if res.status == 0:");
        {
            Indent l2(out);
            out.add("free_A = vstack([free_A, csr_matrix(np.atleast_2d(np.asarray(c, "
                    "dtype=float)))]).tocsr()");
            out.add("free_b.append(res.fun - ", same_optimum("res.fun"), ")");
        }
        // The least of each held row over a box, its literal columns at their values: the
        // entries of either sign meet the box's lower or upper side, an open side counted
        // apart so that no inf - inf arises.
        out.add("S = ub[rows].tocsr()");
        out.add("S_up, S_down = S.multiply(S > 0).tocsr(), -S.multiply(S < 0).tocsr()");
        out.add("S_b = np.asarray(b_ub, dtype=float)[rows]");
        out.add("fix = np.array([sum(ub[r, k] * v - min(ub[r, k], 0.0) for k, v in lits) "
                "for r, lits in held])");
        out.add("stop = time.time() + resolve_limit");
        out.add("for side in [None] + sides:");
        Indent l2(out);
        out.add("box = list(bounds)");
        out.add("if side is not None:");
        {
            Indent l3(out);
            out.add("j, lo, hi = side");
            out.add("box[j] = [box[j][0], lo] if hi is None else [hi, box[j][1]]");
        }
        out.add("low = np.array([-np.inf if b[0] is None else float(b[0]) for b in box])");
        out.add("high = np.array([np.inf if b[1] is None else float(b[1]) for b in box])");
        out.add("least = S_up @ np.where(np.isinf(low), 0.0, low) - S_down @ np.where("
                "np.isinf(high), 0.0, high) + fix");
        out.add("open_ = S_up @ np.isinf(low).astype(float) + S_down @ "
                "np.isinf(high).astype(float)");
        out.add("never = np.flatnonzero((open_ == 0) & (least > S_b + 1e-09 * np.maximum(1.0, "
                "np.abs(S_b))))");
        out.add("cut_rows = [[(k, 1.0 if v else -1.0) for k, v in held[i][1]] for i in never]");
        out.add("cut_b = [len(held[i][1]) - 1.0 - sum(1 for _, v in held[i][1] if not v) for i "
                "in never]");
        out.add("side_A = vstack([free_A, csr_matrix(([a for row in cut_rows for _, a in row], "
                "([i for i, row in enumerate(cut_rows) for _ in row], [k for row in cut_rows "
                "for k, _ in row])), shape=(len(cut_rows), len(c)))]).tocsr()");
        out.add("side_b = free_b + cut_b");
        out.add("with warnings.catch_warnings():");
        {
            Indent l3(out);
            out.add("warnings.simplefilter('ignore')");
            out.add("outside = linprog(c, A_ub=side_A if side_b else None, b_ub=side_b if side_b "
                    "else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=box, "
                    "method='highs', integrality=integrality, options={'mip_rel_gap': ",
                    repr_float(MIP_REL_GAP), ", 'time_limit': max(0.0, stop - time.time())})");
        }
        out.add("if outside.status == 2 and side is None:");
        {
            Indent l3(out);
            out.add("break");
        }
        out.add("if outside.status != 2 and side is not None:");
        Indent l3(out);
        out.add("rests = True");
        out.add("break");
    }
    out.add("if rests:");
    Indent l1(out);
    out.add("res.status, res.success = 4, False");
    const bool open = std::any_of(m_stand_ins.begin(), m_stand_ins.end(),
                                  [](const auto &entry) { return entry.second.open; });
    out.add("res.message = ",
            repr_str(open ? std::string(kStandInHead) + names + std::string(kStandInTail)
                          : std::string(kStandInFarHead) + names + std::string(kStandInFarTail)));
}

// HiGHS drops an upper side of a row, or a bound, from 1e20 on (a lower side or an equality
// that large is refused at compile time): it solves a relaxation of the model. Its optimum is
// the model's where the point keeps the dropped sides, within a relative 1e-9 of them, as it
// does wherever HiGHS kept a side after all; "infeasible" holds for the model too. An
// optimum whose point breaks one, and "unbounded", are errors: the model may have an optimum.
// Written only where such a side exists, so that other scripts stay as they are.
void SciPyCSCCodeGenerator::append_dropped_side_check() {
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
    std::string sides;
    for (std::size_t j = 0; j < bounds.size(); ++j) {
        const bool lo = dropped(bounds[j].lo, -1.0), hi = dropped(bounds[j].hi, 1.0);
        if (lo || hi)
            sides += (sides.empty() ? "(" : ", (") + repr_int(static_cast<std::int64_t>(j)) + ", " +
                     (lo ? repr_float(bounds[j].lo.to_double()) : "None") + ", " +
                     (hi ? repr_float(bounds[j].hi.to_double()) : "None") + ")";
    }
    if (rows.empty() && sides.empty())
        return;
    using Indent = LineWriter::Indent;
    out.add("# the rows and (column, lower, upper) bounds whose side HiGHS read as infinite");
    out.add("dropped_rows, dropped_bounds = [", rows, "], [", sides, "]");
    out.add("if res.status == 0:");
    {
        Indent l1(out);
        out.add("x = np.asarray(res.x, dtype=float)");
        out.add("kept = all((lo is None or x[j] >= lo - 1e-09 * abs(lo)) and (hi is None or "
                "x[j] <= hi + 1e-09 * abs(hi)) for j, lo, hi in dropped_bounds)");
        if (!rows.empty()) {
            out.add("side = np.asarray(b_ub, dtype=float)[dropped_rows]");
            out.add("kept = kept and bool(np.all(A_ub[dropped_rows] @ x <= side + 1e-09 * "
                    "np.abs(side)))");
        }
        out.add("if not kept:");
        Indent l2(out);
        out.add("res.status, res.success = 4, False");
        out.add("res.message = ", repr_str(model::dropped_side_text("HiGHS", false)));
    }
    out.add("elif res.status == 3 or (res.status == 4 and 'unbounded or infeasible' in "
            "str(res.message)):");
    Indent l1(out);
    out.add("res.status, res.success = 4, False");
    out.add("res.message = ", repr_str(model::dropped_side_text("HiGHS", true)));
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

    const std::string &R = results_varname;
    using Indent = LineWriter::Indent;
    out.add(R, " = {}");
    out.add("try:");
    {
        Indent l1(out);
        out.add("start_time = time.time()");
        if (any_integer) {
            append_mip_solve();
        } else
            out.add("res = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, "
                    "b_eq=b_eq if b_eq else None, bounds=bounds, method='highs')");
        append_stand_in_check();
        if (any_integer && m_gap_tolerance < MIP_TOL_FLOOR)
            append_infeasible_check();
        append_dropped_side_check();
        out.add("end_time = time.time()");
        out.add("status_map = {0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', "
                "3: 'UNBOUNDED'}");
        out.add("status_str = status_map.get(res.status, 'ERROR')");
        out.add("if res.success and res.status == 0:");
        {
            Indent l2(out);
            out.add("print('Optimal solution found:')");
            out.add("solution = {}");
            out.add("for i, name in enumerate(var_names):");
            {
                Indent l3(out);
                out.add("solution[name] = res.x[i]");
                out.add("if abs(res.x[i]) > 1e-8:");
                {
                    Indent l4(out);
                    out.add("print(f'{name}: {res.x[i]}')");
                }
            }
            out.add("# Patch: Fix objective sign for maximization");
            out.add("objective_value = res.fun");
            out.add("if sense == 'maximize':");
            {
                Indent l3(out);
                out.add("objective_value = -objective_value");
            }
            out.add("objective_value += objective_offset");
            out.add("print(f'Objective value: {objective_value}')");
            out.add(R, "['solution'] = solution");
            out.add(R, "['objective_value'] = objective_value");
            out.add(R, "['status'] = status_str");
            out.add("stats = {}");
            out.add("stats['status'] = res.status");
            out.add("stats['message'] = res.message");
            out.add("stats['nit'] = res.nit");
            out.add("stats['crossover_nit'] = getattr(res, 'crossover_nit', None)");
            out.add("stats['time'] = end_time - start_time");
            if (any_integer)
                out.add("stats['mip_gap'] = getattr(res, 'mip_gap', None)");
            out.add(R, "['stats'] = stats");
        }
        out.add("else:");
        {
            Indent l2(out);
            out.add("print('Optimization failed: ' + res.message)");
            out.add(R, "['status'] = status_str");
            out.add(R, "['message'] = res.message");
            out.add(R, "['objective_value'] = None");
        }
    }
    out.add("except Exception as e:");
    {
        Indent l1(out);
        out.add(R, "['status'] = 'ERROR'");
        out.add(R, "['message'] = str(e)");
        out.add(R, "['objective_value'] = None");
    }
    out.add("results_container['scipy_output'] = ", R);
}

} // namespace pemrix::matrix
