// Building the access plans (see access_plans.hpp): the program of each index, the column
// tables, the plans of indexed names and of expressions, and their flat forms. Each is made
// once per node or name and kept for the run.
#include <algorithm>

#include "_shared/arith.hpp"
#include "matrix_lowering/access_plans/plan_parts.hpp"

namespace pemrix::matrix {

using namespace plan_parts;

namespace {

using IndexProg = AccessPlans::IndexProg;

// The program of an index node, as _eval_index_expr computes it; nothing for a form the
// plans leave to it. `field_of` tells the item of a record that a field access reads.
template <class FieldOf>
std::unique_ptr<IndexProg> index_prog(const Value &node, bool top, int depth, FieldOf &field_of) {
    if (depth > 16)
        return nullptr;
    auto p = std::make_unique<IndexProg>();
    switch (node_kind(node)) {
    case NodeKind::FieldAccess:
    case NodeKind::FieldAccessIndex: {
        const std::optional<std::size_t> field = field_of(node);
        if (!field)
            return nullptr;
        p->op = IndexProg::Op::Field;
        p->name = node.get("base").get("value").as_str();
        p->field = *field;
        return p;
    }
    case NodeKind::NameReferenceIndex: {
        const Value name = node.get("name");
        if (!name.is_str())
            return nullptr;
        p->op = IndexProg::Op::Loop;
        p->name = name.as_str();
        p->keep_text = top;
        return p;
    }
    case NodeKind::Name: {
        const Value name = node.get("value");
        if (!name.is_str())
            return nullptr;
        p->op = IndexProg::Op::Loop;
        p->name = name.as_str();
        return p;
    }
    case NodeKind::Number:
    case NodeKind::NumberLiteralIndex: {
        const Value *v = node.as_dict().find_str("value");
        if (!v)
            return nullptr;
        p->value = integral_float_to_int(*v);
        return p;
    }
    case NodeKind::Paren: {
        const Value *inner = node.as_dict().find_str("expression");
        return inner && inner->is_dict() ? index_prog(*inner, false, depth + 1, field_of) : nullptr;
    }
    case NodeKind::Uminus: {
        const Value *inner = node.as_dict().find_str("value");
        if (!inner || !inner->is_dict())
            return nullptr;
        p->op = IndexProg::Op::Neg;
        p->left = index_prog(*inner, false, depth + 1, field_of);
        return p->left ? std::move(p) : nullptr;
    }
    case NodeKind::Binop: {
        const model::Op op = op_of(node);
        const Value *l = node.as_dict().find_str("left");
        const Value *r = node.as_dict().find_str("right");
        if (!l || !r || !l->is_dict() || !r->is_dict())
            return nullptr;
        if (op == model::Op::Add)
            p->op = IndexProg::Op::Add;
        else if (op == model::Op::Sub)
            p->op = IndexProg::Op::Sub;
        else if (op == model::Op::Mul)
            p->op = IndexProg::Op::Mul;
        else
            return nullptr;
        p->left = index_prog(*l, false, depth + 1, field_of);
        p->right = index_prog(*r, false, depth + 1, field_of);
        return p->left && p->right ? std::move(p) : nullptr;
    }
    default:
        return nullptr;
    }
}

} // namespace

std::unique_ptr<AccessPlans::VarTable>
AccessPlans::listed_table(const std::vector<std::pair<Value, std::int64_t>> &entries) {
    std::unique_ptr<VarTable> table;
    if (!entries.empty()) {
        const std::size_t n = entries.front().first.items().size();
        bool ok = n > 0 && n <= kMaxDims;
        std::vector<std::vector<Value>> keys;
        keys.reserve(entries.size());
        for (const auto &[index, pos] : entries) {
            const auto &items = index.items();
            if (!ok || items.size() != n) {
                ok = false;
                break;
            }
            std::vector<Value> k;
            k.reserve(n);
            for (const Value &v : items)
                k.push_back(column_key(v));
            keys.push_back(std::move(k));
        }
        if (ok) {
            table = std::make_unique<VarTable>();
            table->dims.resize(n);
            for (std::size_t d = 0; d < n; ++d) {
                VarTable::Dim &dim = table->dims[d];
                // Integers that fill their span (ranges) are found by offset.
                bool all_int = true;
                std::int64_t lo = 0, hi = 0;
                for (std::size_t e = 0; e < keys.size() && all_int; ++e) {
                    const Value &v = keys[e][d];
                    all_int = v.is_int();
                    if (all_int) {
                        lo = e == 0 ? v.as_int() : std::min(lo, v.as_int());
                        hi = e == 0 ? v.as_int() : std::max(hi, v.as_int());
                    }
                }
                const auto count = static_cast<std::int64_t>(keys.size());
                std::int64_t span = 0;
                if (all_int && !keys.empty() && !__builtin_sub_overflow(hi, lo, &span) &&
                    span < 2 * count + 64) {
                    dim.by_offset = true;
                    dim.lo = lo;
                    dim.hi = hi;
                    dim.count = hi - lo + 1;
                    continue;
                }
                std::int64_t distinct = 0;
                for (const auto &k : keys) {
                    const Value &v = k[d];
                    if (keyable(v) && dim.ordinals.emplace(v, distinct).second)
                        ++distinct;
                }
                dim.count = distinct;
            }
            // Mixed-radix offsets; a product beyond the integers gives no table.
            table->strides.assign(n, 1);
            std::int64_t total = 1;
            for (std::size_t d = n; d-- > 0;) {
                table->strides[d] = total;
                if (__builtin_mul_overflow(total, std::max<std::int64_t>(table->dims[d].count, 1),
                                           &total))
                    ok = false;
            }
            const auto count = static_cast<std::int64_t>(entries.size());
            table->use_dense = ok && total <= 2 * count + 1024;
            if (table->use_dense)
                table->dense.assign(static_cast<std::size_t>(total), -1);
            for (std::size_t e = 0; ok && e < keys.size(); ++e) {
                std::int64_t offset = 0;
                bool all = true;
                for (std::size_t d = 0; d < n; ++d) {
                    const std::int64_t o =
                        keyable(keys[e][d]) ? table->dims[d].ordinal(keys[e][d]) : -1;
                    if (o < 0) {
                        all = false;
                        break;
                    }
                    offset += o * table->strides[d];
                }
                if (!all)
                    continue; // a key no lookup can spell: the general path finds it
                if (table->use_dense)
                    table->dense[static_cast<std::size_t>(offset)] = entries[e].second;
                else
                    table->sparse.emplace(offset, entries[e].second);
            }
            if (!ok)
                table.reset();
        }
    }
    return table;
}

namespace {

using ColumnBlock = SciPyCSCCodeGenerator::ColumnBlock;

// Whether `values` are the elements of `dom` in its order, each a text or an integer: the
// domain's ordinal of a key is then its position in `values`, and a set's equality of
// elements is the column keys' own (an integer never equals a text).
bool lists_domain(const std::vector<Value> &values, const model::Domain &dom) {
    if (dom.is_range || values.size() != dom.elements.size())
        return false;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const Value &a = values[k], &e = dom.elements[k];
        const bool same = a.is_str() ? e.is_str() && a.as_str() == e.as_str()
                                     : a.is_int() && e.is_int() && a.as_int() == e.as_int();
        if (!same)
            return false;
    }
    return true;
}

// The table of one full block: each dimension's values in their order are the digits of the
// block's nested loops, so a combination's position is the block's start plus its offset.
// `domains` holds, per dimension, the declared set it runs over (nullptr for none).
std::unique_ptr<AccessPlans::VarTable>
block_table(const ColumnBlock &b, const std::vector<const model::Domain *> &domains) {
    const std::size_t n = b.dims.size();
    std::int64_t total = 1;
    for (const auto &d : b.dims)
        if (d.empty() || __builtin_mul_overflow(total, static_cast<std::int64_t>(d.size()), &total))
            return nullptr;
    if (b.listed || total != b.count)
        return nullptr;
    auto table = std::make_unique<AccessPlans::VarTable>();
    table->dims.resize(n);
    table->strides.assign(n, 1);
    std::int64_t stride = 1;
    for (std::size_t d = n; d-- > 0;) {
        table->strides[d] = stride;
        stride *= static_cast<std::int64_t>(b.dims[d].size());
        AccessPlans::VarTable::Dim &dim = table->dims[d];
        const auto &values = b.dims[d];
        const auto count = static_cast<std::int64_t>(values.size());
        // Consecutive integers (a range) are found by offset.
        bool consecutive = true;
        for (std::int64_t k = 0; k < count && consecutive; ++k) {
            const Value key = column_key(values[static_cast<std::size_t>(k)]);
            consecutive = key.is_int() && (k == 0 || key.as_int() == dim.lo + k);
            if (consecutive && k == 0)
                dim.lo = key.as_int();
        }
        dim.count = count;
        if (consecutive) {
            dim.by_offset = true;
            dim.hi = dim.lo + count - 1;
            continue;
        }
        if (domains[d] && lists_domain(values, *domains[d])) {
            dim.domain = domains[d];
            continue;
        }
        for (std::int64_t k = 0; k < count; ++k) {
            const Value key = column_key(values[static_cast<std::size_t>(k)]);
            if (keyable(key))
                dim.ordinals.emplace(key, k);
        }
    }
    table->base = b.start;
    return table;
}

} // namespace

const AccessPlans::VarTable *AccessPlans::var_table(const std::string &name) {
    auto found = m_tables.find(name);
    if (found != m_tables.end())
        return found->second.get();
    std::vector<const ColumnBlock *> blocks;
    for (const ColumnBlock &b : m_gen.m_column_blocks)
        if (b.joined && b.variable == name && b.count > 0)
            blocks.push_back(&b);
    std::unique_ptr<VarTable> table;
    if (blocks.size() == 1 && !blocks[0]->dims.empty() && blocks[0]->dims.size() <= kMaxDims)
        table = block_table(*blocks[0], declared_sets(name, blocks[0]->dims.size()));
    if (!table && !blocks.empty()) {
        // Any other registration: the index of every column, one by one.
        std::vector<std::pair<Value, std::int64_t>> entries;
        for (const ColumnBlock *b : blocks)
            for (std::int64_t k = 0; k < b->count; ++k)
                entries.emplace_back(b->index_of(b->start + k), b->start + k);
        table = listed_table(entries);
    }
    const VarTable *out = table.get();
    m_tables.emplace(name, std::move(table));
    return out;
}

const AccessPlans::VarTable *AccessPlans::record_table(const std::string &name) {
    auto found = m_record_tables.find(name);
    if (found != m_record_tables.end())
        return found->second.get();
    // The block of the declaration's one set: element k of its records is column start + k,
    // registered under the repr of that record (a repeated element adds no column, and an
    // element that is no record keeps a name of another form, which the general path finds).
    const ColumnBlock *block = nullptr;
    std::size_t blocks = 0;
    for (const ColumnBlock &b : m_gen.m_column_blocks)
        if (b.variable == name && b.count > 0) {
            block = &b;
            ++blocks;
        }
    std::unique_ptr<VarTable> table;
    // (one column per element: where the data repeat an element the block has fewer columns
    // than its set, whose places then say nothing; the general path reads such a variable)
    if (blocks == 1 && !block->joined && block->dims.size() == 1 &&
        (block->listed || block->dims[0].size() == static_cast<std::size_t>(block->count))) {
        table = std::make_unique<VarTable>();
        table->by_record = true;
        table->base = block->start;
        if (!block->listed)
            table->elements = &block->dims[0];
        table->block = block;
    }
    const VarTable *out = table.get();
    m_record_tables.emplace(name, std::move(table));
    return out;
}

std::optional<std::size_t> AccessPlans::record_field(const Value &node) {
    const NodeKind kind = node_kind(node);
    if (kind != NodeKind::FieldAccess && kind != NodeKind::FieldAccessIndex)
        return std::nullopt;
    const Value *base = node.as_dict().find_str("base");
    const Value *field = node.as_dict().find_str("field");
    if (!base || !field || !field->is_str() || !is_node(*base, NodeKind::Name))
        return std::nullopt;
    const Value loop = base->get("value");
    const model::Declarations &decls = m_gen.model_declarations();
    // A name that something declares may read otherwise than as a loop's record.
    if (!loop.is_str() || decls.first(loop))
        return std::nullopt;
    // The fields of the type the parser gave the name, as the middle end reads them.
    const Value *type = decls.first(base->get("sem_type"));
    if (!type || !is_node(*type, NodeKind::TupleType))
        return std::nullopt;
    const Value *fields = type->as_dict().find_str("fields");
    if (!fields || !(fields->is_list() || fields->is_tuple()))
        return std::nullopt;
    const auto &fs = fields->items();
    for (std::size_t i = 0; i < fs.size(); ++i)
        if (fs[i].get("name") == *field)
            return i;
    return std::nullopt;
}

// The declared set that each of the `n` dimensions of variable `name` runs over (nullptr
// for a range or anything else), when its declaration lists `n` dimensions.
std::vector<const model::Domain *> AccessPlans::declared_sets(const std::string &name,
                                                              std::size_t n) {
    std::vector<const model::Domain *> out(n, nullptr);
    const Value decl = m_gen._find_decl(Value(name));
    const Value *dims = decl.is_dict() ? decl.as_dict().find_str("dimensions") : nullptr;
    if (!dims || !(dims->is_list() || dims->is_tuple()) || dims->items().size() != n)
        return out;
    for (std::size_t d = 0; d < n; ++d)
        if (is_node(dims->items()[d], NodeKind::NamedSetDimension))
            out[d] = set_domain(dims->items()[d].get("name"));
    return out;
}

const model::Domain *AccessPlans::set_domain(const Value &name) {
    if (!name.is_str())
        return nullptr;
    auto [it, fresh] = m_domains.try_emplace(name.as_str());
    if (fresh) {
        try {
            model::Domain d = model::named_domain(name, m_gen.model_declarations(), m_gen.data_dict,
                                                  m_gen.m_depth);
            if (d.known && !d.is_range)
                it->second = std::make_unique<model::Domain>(std::move(d));
        } catch (const InternalError &) {
            throw;
        } catch (const PyError &) {
            // a set the general path reports on: no domain here
        }
    }
    return it->second.get();
}

AccessPlans::AccessPlans(SciPyCSCCodeGenerator &gen) : m_gen(gen) {}
AccessPlans::~AccessPlans() = default;

AccessPlans::NamePlan *AccessPlans::plan_for(const Value &expr) {
    const Dict *key = &expr.as_dict();
    auto it = m_plans.find(key);
    // A node changed since its plan was made has lost its kind: plan it anew.
    if (it != m_plans.end() && key->tag() >= 0)
        return it->second.get();
    std::unique_ptr<NamePlan> plan;
    try {
        plan = build(expr);
    } catch (const InternalError &) {
        throw;
    } catch (const PyError &) {
        plan.reset();
    }
    if (!plan) {
        plan = std::make_unique<NamePlan>();
        plan->node = expr;
    }
    node_kind(expr); // keeps the kind on the node, the mark that it is unchanged
    NamePlan *out = plan.get();
    std::unique_ptr<NamePlan> &slot = m_plans[key];
    // An expression plan made earlier may still point at the plan replaced: it stays alive.
    if (slot)
        m_retired_names.push_back(std::move(slot));
    slot = std::move(plan);
    return out;
}

std::unique_ptr<AccessPlans::NamePlan> AccessPlans::build(const Value &expr) {
    auto plan = std::make_unique<NamePlan>();
    plan->node = expr;
    const Value *name_v = expr.as_dict().find_str("name");
    const Value *dims_v = expr.as_dict().find_str("dimensions");
    if (!name_v || !name_v->is_str() || !dims_v || !dims_v->is_list())
        return plan;
    const auto &dims = dims_v->items();
    if (dims.empty() || dims.size() > kMaxDims)
        return plan;
    auto field_of = [this](const Value &node) { return record_field(node); };
    for (const Value &d : dims) {
        if (!d.is_dict())
            return plan;
        auto p = index_prog(d, true, 0, field_of);
        if (!p)
            return plan;
        plan->indices.push_back(std::move(p));
    }
    plan->name = name_v->as_str();
    const Value decl = m_gen._find_decl(*name_v);
    if (!decl.is_dict())
        return plan;
    const NodeKind kind = node_kind(decl);
    // A name declared over one set of records is keyed by the record itself: a variable's
    // column is its element's, found by the record a loop variable holds.
    if (const Value *ddims = decl.as_dict().find_str("dimensions")) {
        if (!ddims->is_list() && !ddims->is_tuple())
            return plan;
        const auto &dd = ddims->items();
        if (dd.size() == 1 && is_node(dd[0], NodeKind::NamedSetDimension)) {
            const Value set_decl = m_gen._find_decl(dd[0].get("name"));
            if (in_group(node_kind(set_decl), DeclGroup::TupleSet)) {
                if (kind != NodeKind::DvarIndexed || dims.size() != 1 ||
                    plan->indices[0]->op != IndexProg::Op::Loop)
                    return plan;
                plan->table = record_table(plan->name);
                if (plan->table)
                    plan->target = NamePlan::Target::Column;
                return plan;
            }
        }
    }
    if (kind == NodeKind::DvarIndexed) {
        plan->table = var_table(plan->name);
        if (plan->table)
            plan->target = NamePlan::Target::Column;
        return plan;
    }
    if (kind == NodeKind::Other || in_group(kind, DeclGroup::Dvar))
        return plan; // a variable of another kind, or no kind we know: the general path
    std::optional<Value> data = m_gen.plain_param_data(plan->name);
    if (!data)
        return plan;
    plan->data = *data;
    plan->levels.resize(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) {
        // How a list at this level is indexed; a failure is the general path's to report.
        NamePlan::Level &level = plan->levels[i];
        std::string set_name;
        try {
            level.positions = m_gen.set_positions(plan->name, i, set_name);
            if (!level.positions && set_name.empty())
                level.start = m_gen.list_start(plan->name, i);
            level.usable = true;
        } catch (const InternalError &) {
            throw;
        } catch (const PyError &) {
            level.usable = false;
        }
        if (level.positions && !level.positions->elements.empty()) {
            // whether the elements count integers up from the first
            const std::vector<Value> &elements = level.positions->elements;
            const auto n = static_cast<std::int64_t>(elements.size());
            bool ints = elements[0].is_int();
            const std::int64_t lo = ints ? elements[0].as_int() : 0;
            for (std::int64_t k = 0; k < n && ints; ++k) {
                const Value &e = elements[static_cast<std::size_t>(k)];
                std::int64_t offset = 0;
                ints =
                    e.is_int() && !__builtin_sub_overflow(e.as_int(), lo, &offset) && offset == k;
            }
            level.counted = ints;
            level.first = lo;
            level.count = n;
        }
    }
    plan->target = NamePlan::Target::Data;
    return plan;
}

const AccessPlans::ScalarName *AccessPlans::scalar(const std::string &name) {
    auto found = m_scalars.find(name);
    if (found != m_scalars.end())
        return found->second.get();
    auto sc = std::make_unique<ScalarName>();
    try {
        const Value decl = m_gen._find_decl(Value(name));
        const NodeKind kind = node_kind(decl);
        if (kind == NodeKind::Dvar) {
            if (m_gen.var_indices.contains(name)) {
                sc->kind = ScalarName::Kind::Column;
                sc->column = m_gen.coef_key(name);
            }
        } else if (m_gen.declared_as_data(name) && m_gen.data_dict.is_dict()) {
            const Dict &data = m_gen.data_dict.as_dict();
            const Value *val = data.find(Value(name + "__map"));
            if (!val)
                val = data.find(Value(name));
            if (val && val->is_number()) {
                sc->kind = ScalarName::Kind::Number;
                sc->number = val->to_double();
                if (val->is_int())
                    sc->exact = val->as_int();
                else if (val->is_bool())
                    sc->exact = val->as_bool() ? 1 : 0;
            }
        }
    } catch (const InternalError &) {
        throw;
    } catch (const PyError &) {
        sc->kind = ScalarName::Kind::General;
    }
    const ScalarName *out = sc.get();
    m_scalars.emplace(name, std::move(sc));
    return out;
}

std::unique_ptr<AccessPlans::ExprPlan> AccessPlans::compile(const Value &expr, int depth) {
    auto p = std::make_unique<ExprPlan>();
    p->node = expr;
    if (depth > 64)
        return p; // General
    const Dict *d = expr.is_dict() ? &expr.as_dict() : nullptr;
    switch (node_kind(expr)) {
    case NodeKind::Number: {
        const Value *v = d->find_str("value");
        if (!v || !v->is_number())
            return p;
        p->op = ExprPlan::Op::Number;
        p->number = v->to_double();
        if (v->is_int())
            p->number_exact = v->as_int();
        else if (v->is_bool())
            p->number_exact = v->as_bool() ? 1 : 0;
        return p;
    }
    case NodeKind::Name: {
        const Value *v = d->find_str("value");
        if (!v || !v->is_str())
            return p;
        p->op = ExprPlan::Op::Name;
        p->name = v->as_str();
        return p;
    }
    case NodeKind::IndexedName:
        p->ref = plan_for(expr);
        if (p->ref->target != NamePlan::Target::General)
            p->op = ExprPlan::Op::Ref;
        return p;
    case NodeKind::FieldAccess:
        if (const std::optional<std::size_t> field = record_field(expr)) {
            p->op = ExprPlan::Op::Field;
            p->name = d->find_str("base")->get("value").as_str();
            p->field = *field;
        }
        return p;
    case NodeKind::Paren: {
        const Value *inner = d->find_str("expression");
        if (!inner)
            return p;
        return compile(*inner, depth + 1);
    }
    case NodeKind::Uminus: {
        const Value *inner = d->find_str("value");
        if (!inner)
            return p;
        p->op = ExprPlan::Op::Neg;
        p->left = compile(*inner, depth + 1);
        return p;
    }
    case NodeKind::Binop: {
        const model::Op o = op_of(expr);
        const Value *l = d->find_str("left");
        const Value *r = d->find_str("right");
        if (!l || !r)
            return p;
        if (o == model::Op::Add)
            p->op = ExprPlan::Op::Add;
        else if (o == model::Op::Sub)
            p->op = ExprPlan::Op::Sub;
        else if (o == model::Op::Mul)
            p->op = ExprPlan::Op::Mul;
        else if (o == model::Op::Div)
            p->op = ExprPlan::Op::Div;
        else
            return p;
        p->left = compile(*l, depth + 1);
        p->right = compile(*r, depth + 1);
        return p;
    }
    default:
        return p;
    }
}

namespace {

bool tree_closed(AccessPlans::ExprPlan &p);

} // namespace

bool AccessPlans::closed(ExprPlan &plan) { return plan.closed; }

bool AccessPlans::fixed_number(const ExprPlan &plan) {
    const ExprPlan &number = plan.op == ExprPlan::Op::Neg && plan.left ? *plan.left : plan;
    return number.op == ExprPlan::Op::Number;
}

AccessPlans::ExprPlan *AccessPlans::expr_plan(const Value &expr) {
    if (!expr.is_dict())
        return nullptr;
    const Dict *key = &expr.as_dict();
    auto it = m_exprs.find(key);
    if (it != m_exprs.end() && key->tag() >= 0)
        return it->second.get();
    std::unique_ptr<ExprPlan> plan = compile(expr, 0);
    plan->closed = tree_closed(*plan);
    node_kind(expr);
    ExprPlan *out = plan.get();
    std::unique_ptr<ExprPlan> &slot = m_exprs[key];
    // A caller may still hold the plan replaced (a forall's rows keep theirs): it stays alive.
    if (slot)
        m_retired_exprs.push_back(std::move(slot));
    slot = std::move(plan);
    return out;
}

namespace {

bool tree_closed(AccessPlans::ExprPlan &p) {
    using Op = AccessPlans::ExprPlan::Op;
    switch (p.op) {
    case Op::General:
        return false;
    case Op::Number:
    case Op::Name:
    case Op::Ref:
    case Op::Field:
        return true;
    case Op::Neg:
        return p.left && tree_closed(*p.left);
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Div:
        return p.left && p.right && tree_closed(*p.left) && tree_closed(*p.right);
    }
    return false;
}

} // namespace

namespace {

// Numbers the names of a closed plan's tree in `layout`: the slot of each name read, new
// names appended.
int slot_of(AccessPlans::SlotLayout &layout, const std::string &name) {
    for (std::size_t k = layout.names.size(); k-- > 0;)
        if (layout.names[k] == name)
            return static_cast<int>(k);
    layout.names.push_back(name);
    return static_cast<int>(layout.names.size() - 1);
}

void number_index(IndexProg &p, AccessPlans::SlotLayout &layout) {
    if (p.op == IndexProg::Op::Loop || p.op == IndexProg::Op::Field) {
        p.slot = slot_of(layout, p.name);
        p.layout = &layout;
    }
    if (p.left)
        number_index(*p.left, layout);
    if (p.right)
        number_index(*p.right, layout);
}

} // namespace

AccessPlans::SlotLayout *AccessPlans::slot_layout(ExprPlan &plan,
                                                  const std::vector<std::string> &loops) {
    if (!plan.closed)
        return nullptr;
    if (plan.slots && plan.slots->loops == loops)
        return plan.slots.get();
    auto layout = std::make_unique<SlotLayout>();
    layout->loops = loops;
    // A name bound twice reads the later loop: the last of its slots.
    layout->names = loops;
    std::vector<ExprPlan *> todo{&plan};
    while (!todo.empty()) {
        ExprPlan *p = todo.back();
        todo.pop_back();
        if (p->op == ExprPlan::Op::Name || p->op == ExprPlan::Op::Field) {
            p->slot = slot_of(*layout, p->name);
            p->layout = layout.get();
        } else if (p->op == ExprPlan::Op::Ref) {
            for (const auto &idx : p->ref->indices)
                number_index(*idx, *layout);
        }
        if (p->right)
            todo.push_back(p->right.get());
        if (p->left)
            todo.push_back(p->left.get());
    }
    plan.flat.reset();
    plan.slots = std::move(layout);
    return plan.slots.get();
}

namespace {

using FlatProg = AccessPlans::FlatProg;
using ExprOp = AccessPlans::ExprPlan::Op;

// The slot `name` reads in `layout` (the last of its slots, as slot_of numbers them); -1
// for none.
int slot_in(AccessPlans::SlotLayout &layout, const std::string &name) {
    for (std::size_t k = layout.names.size(); k-- > 0;)
        if (layout.names[k] == name)
            return static_cast<int>(k);
    return -1;
}

// How index `p` reads the slots, when it is one of the forms FlatProg::Idx tells.
bool flat_index(const IndexProg &p, AccessPlans::SlotLayout &layout, FlatProg::Idx &x) {
    using Op = IndexProg::Op;
    using Kind = FlatProg::Idx::Kind;
    auto loop = [&](const IndexProg &q) {
        return q.op == Op::Loop && (x.slot = slot_in(layout, q.name)) >= 0;
    };
    auto constant = [&](const IndexProg &q) {
        if (q.op != Op::Const || !q.value.is_int())
            return false;
        x.c = q.value.as_int();
        return true;
    };
    switch (p.op) {
    case Op::Loop:
        x.kind = Kind::Loop;
        x.keep_text = p.keep_text;
        return loop(p);
    case Op::Const:
        x.kind = Kind::Const;
        return constant(p);
    case Op::Add:
        x.kind = Kind::Plus;
        return (loop(*p.left) && constant(*p.right)) || (loop(*p.right) && constant(*p.left));
    case Op::Sub:
        x.kind = Kind::Minus;
        return loop(*p.left) && constant(*p.right);
    case Op::Mul:
    case Op::Neg:
    case Op::Field:
        return false;
    }
    return false;
}

// The dimensions of a column reference read by offset: where an integer index falls in its
// dimension, worked out once. False where the table does not match the reference.
bool column_steps(const AccessPlans::VarTable &table, FlatProg::Ref &ref) {
    using Kind = FlatProg::Idx::Kind;
    using Step = FlatProg::Idx::Step;
    if (ref.n != table.dims.size())
        return false;
    ref.base = table.base;
    for (std::size_t d = 0; d < ref.n; ++d) {
        FlatProg::Idx &x = ref.idx[d];
        const auto &dim = table.dims[d];
        x.stride = table.strides[d];
        if (!dim.by_offset) {
            // texts found by their ordinal; an integer there takes resolve's path
            x.step = Step::Text;
            if (x.kind != Kind::Loop || !x.keep_text)
                return false;
            continue;
        }
        x.step = Step::Int;
        std::int64_t span = 0, low = 0;
        if (__builtin_sub_overflow(dim.hi, dim.lo, &span) || span < 0)
            return false;
        x.span = static_cast<std::uint64_t>(span);
        switch (x.kind) {
        case Kind::Loop:
            low = dim.lo;
            break;
        case Kind::Plus: // lo <= v + c
            if (__builtin_sub_overflow(dim.lo, x.c, &low))
                return false;
            break;
        case Kind::Minus: // lo <= v - c
            if (__builtin_add_overflow(dim.lo, x.c, &low))
                return false;
            break;
        case Kind::Const:
            if (x.c < dim.lo || x.c > dim.hi)
                return false;
            x.step = Step::Fixed;
            x.fixed = (x.c - dim.lo) * x.stride;
            break;
        }
        x.low = low;
    }
    return true;
}

// Appends the code of `p` writing register `dst`; false for a node it does not lay out.
bool lay_out(AccessPlans::ExprPlan &p, int dst, AccessPlans::SlotLayout &layout, FlatProg &prog,
             int &regs) {
    FlatProg::Ins in;
    in.op = static_cast<std::uint8_t>(p.op);
    in.dst = dst;
    in.node = &p;
    switch (p.op) {
    case ExprOp::General:
        return false;
    case ExprOp::Number:
        break;
    case ExprOp::Name:
    case ExprOp::Field:
        if ((in.slot = slot_in(layout, p.name)) < 0)
            return false;
        break;
    case ExprOp::Ref: {
        FlatProg::Ref ref;
        ref.plan = p.ref;
        ref.n = p.ref->indices.size();
        ref.direct = ref.n <= kMaxDims;
        for (std::size_t i = 0; i < ref.n && ref.direct; ++i)
            ref.direct = flat_index(*p.ref->indices[i], layout, ref.idx[i]);
        if (p.ref->target == AccessPlans::NamePlan::Target::Column) {
            ref.column = true;
            ref.table = p.ref->table;
            // a column found by its record is resolve's to find
            ref.direct = ref.direct && !ref.table->by_record && column_steps(*ref.table, ref);
        }
        in.ref = static_cast<int>(prog.refs.size());
        prog.refs.push_back(ref);
        break;
    }
    case ExprOp::Neg:
        if (!lay_out(*p.left, dst, layout, prog, regs))
            return false;
        break;
    case ExprOp::Add:
    case ExprOp::Sub:
    case ExprOp::Mul:
    case ExprOp::Div: {
        if (!lay_out(*p.left, dst, layout, prog, regs))
            return false;
        in.src = regs++;
        if (!lay_out(*p.right, in.src, layout, prog, regs))
            return false;
        break;
    }
    }
    prog.code.push_back(in);
    return true;
}

} // namespace

namespace plan_parts {

std::unique_ptr<AccessPlans::FlatProg> flatten(AccessPlans::ExprPlan &plan,
                                               AccessPlans::SlotLayout &layout) {
    auto prog = std::make_unique<FlatProg>();
    prog->layout = &layout;
    int regs = 1;
    if (!AccessPlans::closed(plan) || !lay_out(plan, 0, layout, *prog, regs))
        return prog; // not usable: the tree walk answers
    prog->regs.resize(static_cast<std::size_t>(regs));
    for (FlatProg::Ins &in : prog->code) {
        in.d = &prog->regs[static_cast<std::size_t>(in.dst)];
        in.r = &prog->regs[static_cast<std::size_t>(in.src)];
        if (in.ref >= 0)
            in.to = &prog->refs[static_cast<std::size_t>(in.ref)];
    }
    prog->usable = true;
    return prog;
}

} // namespace plan_parts

} // namespace pemrix::matrix
