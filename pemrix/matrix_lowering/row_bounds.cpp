// The bounds that single-column rows state: x <= 5, x[i] >= l[i] under foralls over ranges
// narrow the columns' own bounds, as the solver would read them, before the columns are
// written. The walk over the rows is the middle end's; this unit reads each row with its
// loops' values and finds its column, by name or by its offset in a block.
#include <cmath>
#include <memory>
#include <unordered_map>

#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "matrix_lowering/access_plans/access_plans.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "matrix_lowering/py_conv.hpp"
#include "model/bound_walk.hpp"
#include "model/bounds.hpp"

namespace pemrix::matrix {

namespace {

using conv::py_int;
using conv::py_iter;

// The pass's working state: the bounds it narrows in place plus the generator's services.
struct Tightener final : model::LoopRows {
    Tightener(SciPyCSCCodeGenerator &g, const OrderedMap<std::int64_t> &index,
              std::vector<Bound> &b)
        : gen(g), column_index(index), bounds(b) {}

    SciPyCSCCodeGenerator &gen;
    const OrderedMap<std::int64_t> &column_index;
    std::vector<Bound> &bounds;
    int depth = 0;
    // Set where the index holds only the columns this run's declarations registered: a
    // block's columns are then found by their offset (`block_columns`).
    bool offsets = false;
    // The data's sides of single-column rows, read as the constraint pass reads them.
    std::unique_ptr<AccessPlans> plans;

    // The columns of an indexed variable whose block holds every combination of integer
    // ranges in order: combination (i1, ..., in) is column start + its mixed-radix offset.
    struct OffsetBlock {
        std::int64_t start = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> dims; // (first integer, count)
    };
    std::unordered_map<std::string, std::optional<OffsetBlock>> offset_blocks;

    // x[i][2] <= ... in a forall over ranges: the forall's loops and literals that index
    // the variable, read in place of the name the general walk spells and looks up.
    struct OffsetRow {
        const OffsetBlock *block = nullptr;
        std::vector<std::pair<std::int64_t, std::int64_t>> indices; // (loop or -1, literal)
        model::RowSide side = model::RowSide::Both;
        std::optional<double> number; // a number on the right
        AccessPlans::ExprPlan *right = nullptr;
        AccessPlans::SlotLayout *layout = nullptr;
        std::vector<const Value *> slots; // the loops' values, then the outer names
    };

    std::optional<std::size_t> column(const std::string &name) const {
        const std::int64_t *idx = column_index.find(name);
        if (!idx || *idx < 0 || static_cast<std::size_t>(*idx) >= bounds.size())
            return std::nullopt;
        return static_cast<std::size_t>(*idx);
    }

    // A constraint only ever narrows a column: an equality outside the declared domain
    // (x == -2 on a float+ column) leaves the declared side and crosses the other, so the
    // solver sees an empty domain instead of a widened one.
    void update_bounds(std::optional<std::size_t> idx, std::optional<Rel> rel,
                       std::optional<double> val) {
        if (!idx || !val)
            return;
        if (const std::optional<model::RowSide> side = model::row_side(rel))
            narrow(*idx, *side, *val);
    }

    void narrow(std::size_t idx, model::RowSide side, double val) {
        Bound &b = bounds[idx];
        // A side that holds no number is left as it is.
        auto side_of = [](const Value &v, double open) {
            return v.is_number() ? v.to_double() : v.is_none() ? open : std::nan("");
        };
        const model::Interval before{side_of(b.lo, -model::kOpen), side_of(b.hi, model::kOpen)};
        model::Interval after = before;
        const auto [lower, upper] = model::narrow_by_row(after, side, val);
        // An open side takes the row's value even when that is infinite, as the row states it.
        if (lower && (b.lo.is_none() || after.lo > before.lo))
            b.lo = Value(after.lo);
        if (upper && (b.hi.is_none() || after.hi < before.hi))
            b.hi = Value(after.hi);
    }

    std::optional<double> constant_of(const Value &right, const Value &env) {
        try {
            Affine a = gen._eval_expr(right, env);
            if (!a.coefs.empty())
                return std::nullopt;
            if (a.constant.is_number())
                return a.constant.to_double();
            return std::nullopt;
        } catch (const InternalError &) {
            throw;
        } catch (const PyError &) {
            return std::nullopt;
        }
    }

    // The row pass reads each node's type as a subscript: a node without one fails here
    // as it does there.
    void other(const Value &node) override { (void)kind_at(node); }

    void row(const Value &constr, const Value &env) override {
        const Value &left = constr.at("left");
        const Value &right = constr.at("right");
        std::optional<double> rhs_val = constant_of(right, env);
        const NodeKind ltype = kind_at(left);
        if (ltype == NodeKind::Name) {
            const Value &ident = left.at("value");
            // A loop variable of an enclosing forall hides a column of the same name, and a
            // parameter x_1 is no column although x[1] is spelled x_1.
            bool loop_var = env.is_dict() && env.as_dict().contains(ident);
            std::optional<std::size_t> idx;
            if (ident.is_str() && !loop_var && !gen.declared_as_data(ident.as_str()))
                idx = column(ident.as_str());
            update_bounds(idx, relation_of(constr), rhs_val);
        } else if (ltype == NodeKind::IndexedName) {
            std::optional<std::string> vname;
            try {
                vname =
                    gen._multi_indexed_var_name(left, env, [this](const Value &d, const Value &e) {
                        return gen._eval_index_expr(d, e).constant;
                    });
            } catch (const InternalError &) {
                throw;
            } catch (const PyError &) {
                vname.reset();
            }
            if (vname) {
                update_bounds(column(*vname), relation_of(constr), rhs_val);
                return;
            }
            std::vector<Value> remapped;
            for (const Value &d : py_iter(left.at("dimensions"))) {
                const NodeKind dt = kind_at(d);
                Value v;
                if (dt == NodeKind::NameReferenceIndex) {
                    v = env.is_dict() ? env.as_dict().get(d.at("name")) : Value();
                } else if (dt == NodeKind::NumberLiteralIndex) {
                    v = d.at("value");
                } else {
                    v = gen._eval_index_expr(d, env).constant;
                }
                if (v.is_float() && std::isfinite(v.as_float()) &&
                    v.as_float() == std::trunc(v.as_float()) && std::fabs(v.as_float()) < 9.2e18)
                    v = Value(static_cast<std::int64_t>(v.as_float()));
                remapped.push_back(std::move(v));
            }
            const Value &lname = left.at("name");
            if (!lname.is_str())
                throw wrong_type("name", "str", lname);
            Resolved r = gen._lookup_var_or_param(lname.as_str(), Value::list(remapped), env);
            if (r.is_var && r.value.is_str())
                update_bounds(column(r.value.as_str()), relation_of(constr), rhs_val);
        }
    }

    // Both range ends as integers, or nothing when the range is not a literal or inline one.
    std::optional<std::pair<std::int64_t, std::int64_t>> range_of(const Value &rng) {
        if (!rng.is_dict())
            return std::nullopt;
        Value start, end;
        if (rng.has("start") && rng.has("end")) {
            start = rng.at("start");
            end = rng.at("end");
        } else if (rng.has("name")) {
            const Value &name = rng.at("name");
            if (!name.is_str())
                return std::nullopt;
            bool found = false;
            for (const Value &d : gen._find_decls(name.as_str(), Value())) {
                if (is_node(d, NodeKind::RangeInline)) {
                    start = d.at("start");
                    end = d.at("end");
                    found = true;
                    break;
                }
            }
            if (!found)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        // Copy out before assigning: the node owns its value.
        if (start.is_dict() && start.has("value")) {
            Value v = start.at("value");
            start = std::move(v);
        }
        if (end.is_dict() && end.has("value")) {
            Value v = end.at("value");
            end = std::move(v);
        }
        try {
            return std::pair{py_int(start), py_int(end)};
        } catch (const InternalError &) {
            throw;
        } catch (const PyError &) {
            return std::nullopt;
        }
    }

    // The block of `name` that block_columns can read, once per name: the variable's only
    // block, every combination of its integer dimensions in order, and no data entry that a
    // spelling "name[(...)]" would find before the block's own names.
    const OffsetBlock *offset_block(const std::string &name) {
        auto [it, fresh] = offset_blocks.try_emplace(name);
        if (!fresh)
            return it->second ? &*it->second : nullptr;
        const SciPyCSCCodeGenerator::ColumnBlock *found = nullptr;
        for (const auto &b : gen.m_column_blocks) {
            if (b.variable != name)
                continue;
            if (found)
                return nullptr;
            found = &b;
        }
        if (!found || !found->joined || found->listed || found->dims.empty())
            return nullptr;
        if (gen.data_dict.is_dict()) {
            const std::string bracket = name + "[";
            bool spelled = false;
            gen.data_dict.as_dict().for_each([&](const Value &key, const Value &) {
                spelled = spelled ||
                          (key.is_str() && key.as_str().compare(0, bracket.size(), bracket) == 0);
            });
            if (spelled)
                return nullptr;
        }
        OffsetBlock block;
        block.start = found->start;
        std::int64_t total = 1;
        for (const std::vector<Value> &dim : found->dims) {
            if (dim.empty() || !dim.front().is_int())
                return nullptr;
            const std::int64_t first = dim.front().as_int();
            const auto count = static_cast<std::int64_t>(dim.size());
            for (std::int64_t k = 0; k < count; ++k) {
                const Value &v = dim[static_cast<std::size_t>(k)];
                std::int64_t offset = 0;
                if (!v.is_int() || __builtin_sub_overflow(v.as_int(), first, &offset) ||
                    offset != k)
                    return nullptr;
            }
            if (__builtin_mul_overflow(total, count, &total))
                return nullptr;
            block.dims.emplace_back(first, count);
        }
        if (total != found->count || block.start < 0 ||
            static_cast<std::size_t>(block.start + total) > bounds.size())
            return nullptr;
        it->second = std::move(block);
        return &*it->second;
    }

    // x[i][2] <= c | x[i] >= u[i] with each index a number or a loop of this forall: the
    // row that offset_narrow reads without the environment; nothing for any other row.
    std::optional<OffsetRow> offset_row(const Value &c, const std::vector<Value> &loop_vars,
                                        const Value &env) {
        if (kind_at(c) != NodeKind::Constraint)
            return std::nullopt;
        const Value left = c.get("left");
        const Value right = c.get("right");
        if (kind_at(left) != NodeKind::IndexedName)
            return std::nullopt;
        const std::optional<model::RowSide> side = model::row_side(relation_of(c));
        const Value name = left.get("name");
        const Value dims = left.get("dimensions");
        if (!side || !name.is_str() || !dims.is_list())
            return std::nullopt;
        OffsetRow row;
        row.side = *side;
        row.block = offset_block(name.as_str());
        if (!row.block || row.block->dims.size() != dims.items().size())
            return std::nullopt;
        for (const Value &d : dims.items()) {
            const NodeKind k = kind_at(d);
            const Value literal = d.get("value");
            if (k == NodeKind::NumberLiteralIndex && literal.is_int()) {
                row.indices.emplace_back(-1, literal.as_int());
                continue;
            }
            if (k != NodeKind::NameReferenceIndex)
                return std::nullopt;
            // The loop that binds the name last, as the environment would.
            const Value ref = d.get("name");
            std::int64_t loop = -1;
            for (std::size_t j = 0; j < loop_vars.size(); ++j)
                if (loop_vars[j] == ref)
                    loop = static_cast<std::int64_t>(j);
            if (loop < 0)
                return std::nullopt;
            row.indices.emplace_back(loop, 0);
        }
        const Value number = is_node(right, NodeKind::Number) ? right.get("value") : Value();
        if (number.is_number()) {
            row.number = number.to_double();
            return row;
        }
        if (!plans)
            return std::nullopt;
        std::vector<std::string> loops;
        for (const Value &v : loop_vars) {
            if (!v.is_str())
                return std::nullopt;
            loops.push_back(v.as_str());
        }
        row.right = plans->expr_plan(right);
        row.layout = row.right ? plans->slot_layout(*row.right, loops) : nullptr;
        if (!row.layout)
            return std::nullopt;
        row.slots.assign(row.layout->names.size(), nullptr);
        const Dict *outer = env.is_dict() ? &env.as_dict() : nullptr;
        for (std::size_t j = loops.size(); j < row.slots.size() && outer; ++j)
            row.slots[j] = outer->find_str(row.layout->names[j]);
        return row;
    }

    // The narrowing that `row` makes of the row for the loops' values `cur`; false, having
    // changed nothing, where the general walk must answer: an index outside the block, or
    // a right side that its plan cannot tell as a number.
    bool offset_narrow(OffsetRow &row, const std::vector<std::int64_t> &cur,
                       std::vector<Value> &values) {
        const OffsetBlock &block = *row.block;
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < block.dims.size(); ++d) {
            const auto [loop, literal] = row.indices[d];
            const std::int64_t v = loop < 0 ? literal : cur[static_cast<std::size_t>(loop)];
            const auto [first, count] = block.dims[d];
            std::int64_t at = 0;
            if (__builtin_sub_overflow(v, first, &at) || at < 0 || at >= count)
                return false;
            offset = offset * count + at;
        }
        double val = 0.0;
        if (row.number) {
            val = *row.number;
        } else {
            for (std::size_t j = 0; j < cur.size(); ++j) {
                values[j] = Value(cur[j]);
                row.slots[j] = &values[j];
            }
            LeanForm &form = plans->side_form();
            form.clear();
            if (!plans->eval(*row.right, SlotEnv{row.slots.data(), row.layout}, form) ||
                !form.terms.empty())
                return false;
            val = form.exact ? static_cast<double>(*form.exact) : form.constant;
            // A zero may be signed in the data: the general walk keeps its sign.
            if (!std::isfinite(val) || val == 0.0)
                return false;
        }
        narrow(static_cast<std::size_t>(block.start + offset), row.side, val);
        return true;
    }

    void forall(const Value &constr, const std::vector<Value> &inner, const Value &env) override {
        Value iterators = constr.get("iterators");
        if (iterators.is_none() || !iterators.truthy())
            return;
        std::vector<Value> its = py_iter(iterators);
        std::vector<Value> loop_vars;
        for (const Value &it : its)
            loop_vars.push_back(it.at("iterator"));
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        for (const Value &it : its) {
            auto r = range_of(it.get("range"));
            if (!r)
                return;
            ranges.push_back(*r);
        }
        for (const auto &r : ranges)
            if (r.second < r.first)
                return;
        Value index_constraint = constr.get("index_constraint");

        std::vector<std::int64_t> cur;
        for (const auto &r : ranges)
            cur.push_back(r.first);
        std::vector<std::optional<OffsetRow>> fast(inner.size());
        if (offsets && index_constraint.is_none())
            for (std::size_t k = 0; k < inner.size(); ++k)
                fast[k] = offset_row(inner[k], loop_vars, env);
        std::vector<Value> values(cur.size()); // the loops' values that the slots point at
        while (true) {
            limits::charge(1);
            // The dict environment only where something reads it.
            std::optional<Value> env2;
            auto dict_env = [&]() -> const Value & {
                if (!env2) {
                    env2 = env.is_dict() ? Value(env.as_dict().copy()) : Value::dict();
                    for (std::size_t i = 0; i < loop_vars.size(); ++i)
                        env2->as_dict().set(loop_vars[i], Value(cur[i]));
                }
                return *env2;
            };
            bool keep = true;
            if (!index_constraint.is_none()) {
                try {
                    keep = gen._eval_expr(index_constraint, dict_env()).constant.truthy();
                } catch (const InternalError &) {
                    throw;
                } catch (const PyError &) {
                    keep = true;
                }
            }
            if (keep)
                for (std::size_t k = 0; k < inner.size(); ++k)
                    if (!fast[k] || !offset_narrow(*fast[k], cur, values))
                        model::run_rows(inner[k], dict_env(), *this, depth);
            std::size_t d = ranges.size();
            while (true) {
                if (d == 0)
                    return;
                --d;
                if (cur[d] < ranges[d].second) {
                    ++cur[d];
                    break;
                }
                cur[d] = ranges[d].first;
            }
        }
    }
};

} // namespace

void SciPyCSCCodeGenerator::_tighten_bounds_from_constraints(
    std::vector<Bound> &bounds_arg, const OrderedMap<std::int64_t> &column_index,
    const Value &constraints) {
    // The rows go through these loops again and count them there.
    limits::SecondPass second;
    Tightener t(*this, column_index, bounds_arg);
    // Columns by their offset in a block only where the index and the blocks are this
    // run's own; a trace or the plans' switch keep the spelled names.
    t.offsets = &column_index == &var_indices && column_index.size() == m_registered_columns &&
                bounds_arg.size() == m_registered_columns && !log.on(LOG_DEBUG) &&
                !plans_switched_off();
    if (t.offsets && !_resolve_param_value_override)
        t.plans = std::make_unique<AccessPlans>(*this);
    for (const Value &node : py_iter(constraints))
        at_line(node_line(node), [&] { model::run_rows(node, Value::dict(), t, t.depth); });
}

} // namespace pemrix::matrix
