// The run state of one constraint run: columns it registers, its undo log with marks and
// rollback, the collected bounds it narrows and the declarations it reads.
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "matrix_lowering/run_state.hpp"

namespace pemrix::matrix {

namespace {

// Back to the first n entries; a list no longer than that stays as it is.
template <class List> void shrink_to(List &list, std::size_t n) {
    if (list.size() > n)
        list.resize(n);
}
// The same for a list that is made on first use: absent again where it was absent.
template <class List> void shrink_to(std::optional<List> &list, std::optional<std::size_t> n) {
    if (!n)
        list.reset();
    else if (list)
        shrink_to(*list, *n);
}
template <class List> std::optional<std::size_t> length(const std::optional<List> &list) {
    return list ? std::optional<std::size_t>(list->size()) : std::nullopt;
}

} // namespace

RunState::RunState(SciPyCSCCodeGenerator &g)
    : gen(g), emitter(g), subtree_var_cache(g._bool_subtree_cache),
      comparison_truth_cache(g._comparison_truth_cache) {
    const Value decls = gen.ast.get("declarations");
    if (decls.is_list()) {
        for (const Value &d : decls.items()) {
            const Value n = d.get("name");
            // Any boolean declaration of the name counts, not only the first.
            if (n.is_str() && in_group(node_kind(d), DeclGroup::Dvar) &&
                d.get("var_type") == Value("boolean"))
                m_bool_decls.insert(n.as_str());
        }
    }
}

// ------------------------------------------------------------------------------------------
// Columns the run registers
// ------------------------------------------------------------------------------------------
std::int64_t RunState::new_aux_column() {
    if (!gen.aux_created)
        gen.aux_created = std::vector<std::string>{};
    // A model column that happens to carry an auxiliary name keeps its column: the number
    // moves on to the first free name instead of repointing the existing entry.
    std::size_t n = gen.aux_created->size();
    std::string vname = std::string(kAuxPrefix) + repr_int(static_cast<std::int64_t>(n));
    while (gen.var_indices.contains(vname))
        vname = std::string(kAuxPrefix) + repr_int(static_cast<std::int64_t>(++n));
    const std::int64_t col = add_binary(vname);
    gen.aux_created->push_back(vname);
    return col;
}

std::string RunState::add_named_binary(std::string_view prefix, std::int64_t &number) {
    std::string name = std::string(prefix) + repr_int(number);
    while (gen.var_indices.contains(name))
        name = std::string(prefix) + repr_int(++number);
    add_binary(name);
    return name;
}

std::int64_t RunState::add_binary(const std::string &name) {
    const std::int64_t col = gen.add_column(name, Bound{Value(0), Value(1)}, 1);
    // Costs already laid out get a zero for the new column.
    if (gen.has_c && gen.c.size() < gen.var_names.size())
        gen.c.push_back(0.0);
    return col;
}

// ------------------------------------------------------------------------------------------
// Undo log
// ------------------------------------------------------------------------------------------
void RunState::remember(Value &cache, const Value &key, const Value &value) {
    Dict &d = cache.as_dict();
    std::optional<Value> before;
    if (const Value *v = d.find(key))
        before = *v;
    d.set(key, value);
    m_undo.emplace_back([cache, key, before]() {
        if (before)
            cache.as_dict().set(key, *before);
        else
            cache.as_dict().erase(key);
    });
}

void RunState::on_rollback(std::function<void()> undo) { m_undo.push_back(std::move(undo)); }

RunState::Mark RunState::mark() const {
    Mark m;
    m.columns = gen.var_names.size();
    m.bounds = gen.bounds.size();
    m.integrality = length(gen.integrality);
    m.c = gen.c.size();
    m.aux = length(gen.aux_created);
    m.eq_triplets = emitter.eq.data.size();
    m.eq_rows = emitter.eq.rhs.size();
    m.ub_triplets = emitter.ub.data.size();
    m.ub_rows = emitter.ub.rhs.size();
    m.bound_rows = emitter.bound_rows.size();
    m.eq_row_idx = emitter.eq_row_idx;
    m.ub_row_idx = emitter.ub_row_idx;
    m.undo = m_undo.size();
    m.lines = gen.out.lines().size();
    m.exact_rows = gen.m_exact_rows.size();
    m.exact_reason = gen.m_exact_reason;
    m.impl_counter = gen._impl_counter;
    m.or_flag_counter = gen.or_flag_counter;
    m.aux_binary_resume = gen.aux_binary_resume;
    return m;
}

void RunState::rollback(const Mark &m) {
    // Table entries first: they name columns that are about to go.
    while (m_undo.size() > m.undo) {
        std::function<void()> undo = std::move(m_undo.back());
        m_undo.pop_back();
        undo();
    }
    if (gen.var_names.size() > m.columns) {
        gen.var_names.resize(m.columns);
        gen.var_indices.truncate(m.columns);
    }
    shrink_to(gen.bounds, m.bounds);
    shrink_to(gen.integrality, m.integrality);
    shrink_to(gen.c, m.c);
    shrink_to(gen.aux_created, m.aux);
    auto cut = [](RowBlock &b, std::size_t triplets, std::size_t rows) {
        shrink_to(b.rows, triplets);
        shrink_to(b.cols, triplets);
        shrink_to(b.data, triplets);
        shrink_to(b.rhs, rows);
    };
    cut(emitter.eq, m.eq_triplets, m.eq_rows);
    cut(emitter.ub, m.ub_triplets, m.ub_rows);
    shrink_to(emitter.bound_rows, m.bound_rows);
    emitter.eq_row_idx = m.eq_row_idx;
    emitter.ub_row_idx = m.ub_row_idx;
    shrink_to(gen.out.lines(), m.lines);
    shrink_to(gen.m_exact_rows, m.exact_rows);
    gen.m_exact_reason = m.exact_reason;
    gen._impl_counter = m.impl_counter;
    gen.or_flag_counter = m.or_flag_counter;
    // The columns below the mark are as they were then, so the search points of then hold.
    gen.aux_binary_resume = m.aux_binary_resume;
}

// ------------------------------------------------------------------------------------------
// Collected bounds
// ------------------------------------------------------------------------------------------
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

Dict &bounds_map(std::optional<Value> &field, const char *name) {
    if (!field || !field->is_dict())
        throw AttributeError(std::string("'SciPyCSCCodeGenerator' object has no attribute '") +
                             name + "'");
    return field->as_dict();
}

double comparable(const Value &v, const char *op) {
    if (!v.is_number())
        throw TypeError(std::string("'") + op + "' not supported between instances of '" +
                        kind_name(v.kind()) + "' and 'float'");
    return v.to_double();
}

// The entry of `symbol` becomes `val` where `val` is tighter than it, an absent entry
// counting as `loosest`; an entry met for the first time is made either way.
template <class Tighter>
void tighten_entry(Dict &bounds, const std::string &symbol, const Value &val, double loosest,
                   const char *op, Tighter tighter) {
    const Value key(symbol);
    if (Value *stored = bounds.find(key)) {
        if (tighter(comparable(val, op), comparable(*stored, op)))
            *stored = val;
        return;
    }
    bounds.set(key, tighter(comparable(val, op), loosest) ? val : Value(loosest));
}

// `key op val` and, for an indexed variable's `declared` name, the loosest over its elements.
void tighten_both(Dict &lbs, Dict &ubs, const std::string &key, const Value &declared,
                  model::RowSide side, const Value &val) {
    if (side != model::RowSide::Upper)
        tighten_entry(lbs, key, val, -kInf, ">", std::greater<double>());
    if (side != model::RowSide::Lower)
        tighten_entry(ubs, key, val, kInf, "<", std::less<double>());
    // The declared name of an indexed variable stands for its elements that have no entry
    // of their own, so it keeps the loosest bound seen over the elements.
    if (declared.is_str())
        model::cover_entries(lbs, ubs, declared, side, val.to_double());
}

Value declared_name(const Value &var) {
    if (!is_node(var, NodeKind::IndexedName))
        return Value();
    Value declared = var.get("name");
    return declared.is_str() ? declared : Value();
}

} // namespace

void RunState::_tighten_recorded(const std::string &key, const Value &var, model::RowSide side,
                                 const Value &val) {
    gen.flush_recorded_bounds();
    tighten_both(bounds_map(gen._collected_lbs, "_collected_lbs"),
                 bounds_map(gen._collected_ubs, "_collected_ubs"), key, declared_name(var), side,
                 val);
}

void SciPyCSCCodeGenerator::record_column_bound(std::int64_t col, const Value &var,
                                                model::RowSide side, double value) {
    // A column added by a run may be rolled back and its position given to another name,
    // while collected bounds stay: its bound goes in under its name at once.
    if (static_cast<std::size_t>(col) >= m_model_columns) {
        flush_recorded_bounds();
        tighten_both(bounds_map(_collected_lbs, "_collected_lbs"),
                     bounds_map(_collected_ubs, "_collected_ubs"),
                     std::string(var_names[static_cast<std::size_t>(col)]), declared_name(var),
                     side, Value(value));
        return;
    }
    // The dicts must be there, as for a bound that goes in at once.
    bounds_map(_collected_lbs, "_collected_lbs");
    bounds_map(_collected_ubs, "_collected_ubs");
    const Value *last = m_recorded_vars.empty() ? nullptr : &m_recorded_vars.back();
    const bool same =
        last && last->is_dict() && var.is_dict() && last->dict_ptr() == var.dict_ptr();
    if (!same) {
        if (m_recorded_vars.size() >= std::numeric_limits<std::uint32_t>::max())
            flush_recorded_bounds();
        m_recorded_vars.push_back(var);
    }
    const auto var_at = static_cast<std::uint32_t>(m_recorded_vars.size() - 1);
    if (!m_recorded_bounds.empty()) {
        RecordedBound &run = m_recorded_bounds.back();
        // The same number to its bit (a negative zero stays one) right after the run.
        if (run.var == var_at && run.side == side &&
            static_cast<std::int64_t>(run.column) + run.count == col &&
            run.count < std::numeric_limits<std::uint32_t>::max() &&
            std::bit_cast<std::uint64_t>(run.value) == std::bit_cast<std::uint64_t>(value)) {
            ++run.count;
            return;
        }
    }
    if (static_cast<std::uint64_t>(col) >= std::numeric_limits<std::uint32_t>::max())
        throw PEMRIX_INTERNAL("a model column beyond 32 bits");
    m_recorded_bounds.push_back({value, static_cast<std::uint32_t>(col), 1, var_at, side});
}

void SciPyCSCCodeGenerator::flush_recorded_bounds() const {
    if (m_recorded_bounds.empty())
        return;
    const std::vector<RecordedBound> pending = std::exchange(m_recorded_bounds, {});
    const std::vector<Value> vars = std::exchange(m_recorded_vars, {});
    Dict &lbs = bounds_map(_collected_lbs, "_collected_lbs");
    Dict &ubs = bounds_map(_collected_ubs, "_collected_ubs");
    for (const RecordedBound &b : pending) {
        const Value declared = declared_name(vars[b.var]);
        for (std::size_t col = b.column, end = col + b.count; col < end; ++col)
            tighten_both(lbs, ubs, std::string(var_names[col]), declared, b.side, Value(b.value));
    }
}

// ------------------------------------------------------------------------------------------
// The declarations the run reads
// ------------------------------------------------------------------------------------------
// b | b[i]  with b declared `dvar boolean`
bool RunState::_is_boolean_var(const Value &node) const {
    if (!node.is_dict())
        return false;
    const NodeKind k = node_kind(node);
    Value base;
    if (k == NodeKind::Name)
        base = node.get("value");
    else if (k == NodeKind::IndexedName)
        base = node.get("name");
    else
        return false;
    return base.is_str() && m_bool_decls.count(base.as_str()) != 0;
}

} // namespace pemrix::matrix
