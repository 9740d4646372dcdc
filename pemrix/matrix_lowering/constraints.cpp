// Constraint driver: runs the dispatcher over the model's constraints, takes the rows of
// both blocks that the run's row emitter kept as sparse triplets, writes them into the
// script as list literals with two csr_matrix constructions, and rewrites the column-vector
// lines that auxiliary columns have lengthened.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "matrix_lowering/constraint_run.hpp"
#include "matrix_lowering/logic/logic_columns.hpp"

namespace pemrix::matrix {

namespace {

bool starts_with(const std::string &line, std::string_view prefix) {
    return line.size() >= prefix.size() &&
           std::string_view(line).substr(0, prefix.size()) == prefix;
}

} // namespace

// ------------------------------------------------------------------------------------------
// The dispatcher of one run
// ------------------------------------------------------------------------------------------
ConstraintRun::ConstraintRun(SciPyCSCCodeGenerator &g)
    : gen(g), state(g), truth(state, logic), logic(state, truth) {}

// ------------------------------------------------------------------------------------------
// What HiGHS can hold
// ------------------------------------------------------------------------------------------

namespace {

// HiGHS refuses a model with a matrix entry from 1e15 on in absolute value ("Model error",
// which the script's status map reports as INFEASIBLE), and reads a bound or a cost from 1e20
// on as infinite, which drops the row's side or makes the optimum inf. Such a model gets no
// answer the script could report truthfully: it is refused here, with its line.
constexpr double kHighsInfinite = 1e20;
constexpr std::string_view kHighsHint =
    " Hint: rescale the units of the model (a variable in thousands instead of units, say) so "
    "that the numbers of its rows and objective stay below 1e15, or compile for gurobi.";

} // namespace

void check_highs_range(const RowBlock &block, std::size_t from, std::size_t rows_from,
                       bool equality, const std::vector<std::int64_t> &far_rows) {
    // A plain row came scaled below 1e15 (RowEmitter::scaled_for_highs), and so did a row under
    // a condition (TruthColumns::conditional_le): an entry this large is a big-M value, which
    // the rule of doubles leaves undecided on both back ends. A row that only the script's
    // exact program reads (`far_rows`, ascending) never reaches HiGHS.
    for (std::size_t k = from; k < block.data.size(); ++k)
        if (std::fabs(block.data[k]) >= kHighsLargestEntry &&
            !std::binary_search(far_rows.begin(), far_rows.end(), block.rows[k]))
            throw NotSupportedError(model::doubles_reason(
                model::decide_big_m(block.data[k], model::kFeasibilityTolerance)));
    // An upper side of 1e20 or more only loosens a row where HiGHS drops it: a point HiGHS
    // reports keeps it all the same. A lower side (a row sum <= -1e20 here) or an equality
    // dropped admits points the model forbids.
    for (std::size_t r = rows_from; r < block.rhs.size(); ++r) {
        const double b = block.rhs[r];
        if (std::isfinite(b) && (equality ? std::fabs(b) : -b) >= kHighsInfinite)
            throw NotSupportedError("A constraint has the bound " + repr_float(std::fabs(b)) +
                                    ", which HiGHS reads as infinite (from 1e+20 in absolute "
                                    "value on)." +
                                    std::string(kHighsHint));
    }
}

void check_highs_costs(const std::vector<double> &costs) {
    for (double v : costs)
        if (std::isfinite(v) && std::fabs(v) >= kHighsInfinite)
            throw NotSupportedError("Objective has the coefficient " + repr_float(v) +
                                    ", which HiGHS reads as infinite (from 1e+20 in absolute "
                                    "value on)." +
                                    std::string(kHighsHint));
}

// ------------------------------------------------------------------------------------------
// Comparisons of variables in the objective
// ------------------------------------------------------------------------------------------

namespace {

constexpr std::string_view kLogicalExpression = "Logical expression '";

// A connective or a condition over decision variables in the objective: there a comparison
// of variables counts as 1 or 0, as in the other back end, and nothing more does.
void refuse_objective_logic(RunState &state, const Value &node, int &depth) {
    if (node.is_list() || node.is_tuple()) {
        for (const Value &item : node.items())
            refuse_objective_logic(state, item, depth);
        return;
    }
    if (!node.is_dict())
        return;
    DepthGuard guard(depth);
    const NodeKind kind = node_kind(node);
    if (kind == NodeKind::Name || kind == NodeKind::IndexedName || kind == NodeKind::FieldAccess)
        return;
    if (kind == NodeKind::Implies && state.gen.mentions_variable(node))
        throw not_supported(construct_text(node));
    if ((kind == NodeKind::And || kind == NodeKind::Or || kind == NodeKind::Not) &&
        state.gen.mentions_variable(node))
        throw not_supported(std::string(kLogicalExpression) + construct_text(node) +
                            std::string(model::kOverVariables));
    if (kind == NodeKind::Conditional && state.gen.mentions_variable(node.get("condition")))
        throw NotSupportedError(
            model::condition_over_variables_text(construct_text(node.get("condition"))));
    node.as_dict().for_each([&](const Value &key, const Value &child) {
        if (key == Value("iterators") || key == Value("index_constraint"))
            return;
        if (child.is_dict() || child.is_list())
            refuse_objective_logic(state, child, depth);
    });
}

} // namespace

bool SciPyCSCCodeGenerator::_objective_truths(const Value &expr, std::vector<double> &vec) {
    auto run = std::make_shared<ConstraintRun>(*this);
    // A sum whose filter reads variables is refused by the plain accumulation.
    const Value operand = run->_logical_operand(expr);
    if (operand.is_none() || is_node(operand, NodeKind::Sum))
        return false;
    int depth = 0;
    refuse_objective_logic(run->state, expr, depth);
    // `price * (produced >= 1)`: the comparison's truth column, tied to it both ways as a
    // constraint's is, carries the price.
    LinearForm f;
    {
        SymbolicBoolScope symbolic(*this);
        f = run->truth.form(expr, Value::dict());
    }
    check_highs_range(run->state.emitter.eq, 0, 0, true);
    check_highs_range(run->state.emitter.ub, 0, 0, false, m_far_rows);
    vec.resize(var_names.size(), 0.0);
    for (const auto &[col, v] : f.terms)
        vec[static_cast<std::size_t>(col)] += v;
    obj_const_offset += f.constant;
    // The constraints go on in the run that holds the truth columns' rows.
    m_objective_run = std::move(run);
    return true;
}

// ------------------------------------------------------------------------------------------
// The driver
// ------------------------------------------------------------------------------------------
void SciPyCSCCodeGenerator::_build_constraints() {
    _add_code_line("# Constraints (sparse)");
    PEMRIX_LOG(log, LOG_DEBUG, std::string(kTraceTag) + "Entering _build_constraints");

    // Bounds collected by an earlier run on this generator stay.
    if (!_collected_lbs)
        _collected_lbs = Value::dict();
    if (!_collected_ubs)
        _collected_ubs = Value::dict();
    // The run of the objective's truth columns, when it has some, goes on with the rows.
    std::shared_ptr<ConstraintRun> owned = std::exchange(m_objective_run, nullptr);
    if (!owned) {
        aux_created = std::vector<std::string>{};
        owned = std::make_shared<ConstraintRun>(*this);
    }
    ConstraintRun &run = *owned;
    {
        SymbolicBoolScope symbolic(*this);
        const Value &constraints = ast.at("constraints");
        // A copy of the handles: a shape may rewrite nodes, never the list itself.
        const std::vector<Value> nodes = constraints.item_vector();
        for (const Value &node : nodes) {
            const std::size_t eq_from = run.state.emitter.eq.data.size(),
                              eq_rows = run.state.emitter.eq.rhs.size();
            const std::size_t ub_from = run.state.emitter.ub.data.size(),
                              ub_rows = run.state.emitter.ub.rhs.size();
            // A variable's declared bounds go over elements its declaration counted: the
            // forall that states them gives its steps back.
            std::optional<limits::SecondPass> counted;
            const bool declared = states_declared_bounds(node);
            if (declared)
                counted.emplace();
            struct AsBoundsScope {
                RowEmitter &rows;
                ~AsBoundsScope() { rows.rows_as_bounds = false; }
            } as_bounds{run.state.emitter};
            run.state.emitter.rows_as_bounds = declared && m_model_columns > kBoundRowsUpTo;
            run.handle_constraint(node, Value::dict());
            at_line(node_line(node), [&] {
                check_highs_range(run.state.emitter.eq, eq_from, eq_rows, true);
                check_highs_range(run.state.emitter.ub, ub_from, ub_rows, false, m_far_rows);
            });
        }
    }

    const bool bounds_moved = take_bound_rows(
        run.state.emitter.bound_rows, run.state.emitter.settled_lo, run.state.emitter.settled_hi);
    const std::int64_t n_vars = static_cast<std::int64_t>(var_names.size());
    A_eq_block = std::move(run.state.emitter.eq);
    A_ub_block = std::move(run.state.emitter.ub);

    _add_code_line("from scipy.sparse import csr_matrix");
    // The right-hand sides stay lists: the solve block tests them for truth.
    add_owned_line(index_vector_line("A_eq_rows = ", A_eq_block.rows));
    add_owned_line(index_vector_line("A_eq_cols = ", A_eq_block.cols));
    add_owned_line(float_vector_line("A_eq_data = ", A_eq_block.data));
    add_owned_line(float_vector_line("b_eq = ", A_eq_block.rhs, true));
    add_owned_line(index_vector_line("A_ub_rows = ", A_ub_block.rows));
    add_owned_line(index_vector_line("A_ub_cols = ", A_ub_block.cols));
    add_owned_line(float_vector_line("A_ub_data = ", A_ub_block.data));
    add_owned_line(float_vector_line("b_ub = ", A_ub_block.rhs, true));
    _add_code_line("A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(" +
                   repr_int(A_eq_block.count()) + ", " + repr_int(n_vars) +
                   ")) if len(b_eq) > 0 else None");
    _add_code_line("A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(" +
                   repr_int(A_ub_block.count()) + ", " + repr_int(n_vars) +
                   ")) if len(b_ub) > 0 else None");

    // Auxiliary columns were added after the column vectors were written: rewrite them.
    // Lines written for as many columns as there are now still hold.
    if (has_c)
        c.resize(var_names.size(), 0.0);
    const bool unchanged = m_column_lines_size == var_names.size();
    if (m_column_lines_size)
        m_column_lines_fresh = true;
    if (!bounds_moved)
        write_owed_bounds_line();
    m_bounds_line_owed = false;
    for (std::string &line : out.lines()) {
        if (unchanged && !bounds_moved)
            break;
        if (starts_with(line, kBoundsPrefix)) {
            release_literal_line(line);
            line = bounds_line(bounds);
        } else if (unchanged) {
            continue;
        } else if (starts_with(line, kVarNamesPrefix)) {
            release_literal_line(line);
            line = names_line(var_names);
        } else if (starts_with(line, kIntegralityPrefix)) {
            release_literal_line(line);
            line = int_vector_line(kIntegralityPrefix,
                                   integrality ? *integrality : std::vector<std::int64_t>{});
        } else if (starts_with(line, kCPrefix)) {
            if (has_c) {
                release_literal_line(line);
                line = float_vector_line(kCPrefix, c);
            }
        }
    }
}

void SciPyCSCCodeGenerator::write_owed_bounds_line() {
    if (!std::exchange(m_bounds_line_owed, false))
        return;
    for (std::string &line : out.lines())
        if (line == kBoundsPrefix) {
            line = bounds_line(bounds);
            return;
        }
}

// Each side narrows its column's bounds where it is tighter, an integer column's to the
// whole numbers within (as its declared bounds are written); true where one moved. The
// tightest side wins in any order of the sides, and rounding to whole numbers keeps which
// side is the tightest: the rows and the settled sides may go in one after the other.
bool SciPyCSCCodeGenerator::take_bound_rows(const std::vector<BoundRow> &rows,
                                            const std::vector<double> &settled_lo,
                                            const std::vector<double> &settled_hi) {
    bool moved = false;
    auto narrow = [&](std::int64_t column, bool upper, double given) {
        const auto col = static_cast<std::size_t>(column);
        if (col >= bounds.size())
            throw PEMRIX_INTERNAL("a bound row beyond the columns");
        const bool whole = integrality && col < integrality->size() && (*integrality)[col] != 0;
        // (no negative zero: the ceiling of a side at 0 is -0.0)
        const double side = !whole  ? given
                            : upper ? 0.0 + model::floor_integral(given)
                                    : 0.0 + model::ceil_integral(given);
        Value &now = upper ? bounds[col].hi : bounds[col].lo;
        if (!now.is_none() && !now.is_number())
            throw PEMRIX_INTERNAL("a column bound that is no number");
        // (a side of nan says nothing, as an open one)
        const double was = now.is_none() ? std::nan("") : now.to_double();
        if (std::isnan(was) || (upper ? side < was : side > was)) {
            now = Value(side);
            moved = true;
        }
    };
    for (const BoundRow &r : rows)
        narrow(r.column, r.upper, r.side);
    for (const auto &[settled, upper] : {std::pair{&settled_lo, false}, {&settled_hi, true}})
        for (std::size_t col = 0; col < settled->size(); ++col)
            if (!std::isnan((*settled)[col]))
                narrow(static_cast<std::int64_t>(col), upper, (*settled)[col]);
    return moved;
}

Value SciPyCSCCodeGenerator::dense_rows(const RowBlock &block) const {
    std::size_t n_cols = var_names.size();
    for (std::int64_t col : block.cols)
        n_cols = std::max(n_cols, static_cast<std::size_t>(col) + 1);
    std::vector<std::vector<double>> dense(block.rhs.size(), std::vector<double>(n_cols, 0.0));
    for (std::size_t k = 0; k < block.data.size(); ++k) {
        const auto r = static_cast<std::size_t>(block.rows[k]);
        const auto col = static_cast<std::size_t>(block.cols[k]);
        if (r >= dense.size())
            throw PEMRIX_INTERNAL("row index beyond the right-hand sides");
        dense[r][col] = block.data[k]; // a later triplet for one entry replaces the earlier
    }
    std::vector<Value> rows;
    rows.reserve(dense.size());
    for (const auto &d : dense) {
        std::vector<Value> items;
        items.reserve(d.size());
        for (double v : d)
            items.emplace_back(v);
        rows.push_back(Value::list(std::move(items)));
    }
    return Value::list(std::move(rows));
}

} // namespace pemrix::matrix
