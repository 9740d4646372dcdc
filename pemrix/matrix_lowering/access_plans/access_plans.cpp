// Running the access plans (see access_plans.hpp): an indexed name or an expression
// evaluated per binding through the plans that plan_building.cpp made.
#include "matrix_lowering/access_plans/plan_parts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "_shared/arith.hpp"

namespace pemrix::matrix {

using namespace plan_parts;

namespace {

using IndexProg = AccessPlans::IndexProg;

// The two environments a plan reads loop variables from. `find` gives the value bound to
// the name (nullptr: none) and false where the general path must answer; `general` the
// caller's evaluation of a node the plans leave to the evaluator, where there is one.
struct DictLookup {
    const Dict &env;
    const AccessPlans::NodeEval *general = nullptr;
    bool find(const std::string &name, int, const void *, const Value *&out) const {
        out = env.find_str(name);
        return true;
    }
    bool element_of(int, const void *, const Value *&, std::size_t &) const { return false; }
};

struct SlotLookup {
    const SlotEnv &env;
    const AccessPlans::NodeEval *general = nullptr;
    bool find(const std::string &, int slot, const void *layout, const Value *&out) const {
        if (layout != env.layout)
            return false;
        out = env.slots[slot];
        return true;
    }
    // The list or tuple whose element the slot points at, and its position there; false
    // where the loop tells none.
    bool element_of(int slot, const void *layout, const Value *&domain, std::size_t &pos) const {
        if (static_cast<std::size_t>(slot) >= env.walked || layout != env.layout ||
            !(domain = env.domains[slot]))
            return false;
        pos = env.positions[slot];
        return true;
    }
};

// The item `field` of the record that loop variable `name` holds, as the middle end reads a
// field: nullptr where the loop holds no record (or none at all) or the record is shorter.
template <class Env>
const Value *record_item(const std::string &name, int slot, const void *layout, std::size_t field,
                         const Env &env) {
    const Value *b = nullptr;
    if (!env.find(name, slot, layout, b) || !b || !b->is_tuple())
        return nullptr;
    const auto &items = b->as_tuple().items();
    return field < items.size() ? &items[field] : nullptr;
}

// One index value in `env`: the bound value, the constant, or the value computed into
// `tmp`; nullptr where the general path must decide (a name that no loop binds, text in
// arithmetic).
template <class Env> const Value *run_index(const IndexProg &p, const Env &env, Value &tmp) {
    switch (p.op) {
    case IndexProg::Op::Const:
        return &p.value;
    case IndexProg::Op::Field: {
        // a text as it is, an integral float as its integer (the subscript of a field)
        const Value *v = record_item(p.name, p.slot, p.layout, p.field, env);
        if (!v || !(v->is_str() || v->is_int() || v->is_float()))
            return nullptr;
        if (v->is_float()) {
            tmp = integral_float_to_int(*v);
            return &tmp;
        }
        return v;
    }
    case IndexProg::Op::Loop: {
        const Value *b = nullptr;
        if (!env.find(p.name, p.slot, p.layout, b) || !b)
            return nullptr;
        if (b->is_str()) {
            if (p.keep_text)
                return b;
            // read as a number where it spells one, as the index arithmetic does
            if (auto i = py_int_from_text(b->as_str())) {
                tmp = Value(*i);
                return &tmp;
            }
            return b;
        }
        if (b->is_float()) {
            tmp = integral_float_to_int(*b);
            return &tmp;
        }
        return b;
    }
    case IndexProg::Op::Neg: {
        Value t;
        const Value *v = run_index(*p.left, env, t);
        if (!v || v->is_str())
            return nullptr;
        tmp = py_neg(integral_float_to_int(*v));
        return &tmp;
    }
    case IndexProg::Op::Add:
    case IndexProg::Op::Sub:
    case IndexProg::Op::Mul: {
        Value lt, rt;
        const Value *l = run_index(*p.left, env, lt);
        if (!l)
            return nullptr;
        const Value *r = run_index(*p.right, env, rt);
        if (!r || !l->is_integral() || !r->is_integral())
            return nullptr;
        if (p.op == IndexProg::Op::Add)
            tmp = py_add(*l, *r);
        else if (p.op == IndexProg::Op::Sub)
            tmp = py_sub(*l, *r);
        else
            tmp = py_mul(*l, *r);
        return &tmp;
    }
    }
    return nullptr;
}

// The index value in `env` when it is an integer computed from integers only (loop
// variables bound to ints, integer constants, + - * and negation without overflow): what
// run_index gives in that case. False where run_index must decide.
template <class Env> bool run_index_int(const IndexProg &p, const Env &env, std::int64_t &out) {
    switch (p.op) {
    case IndexProg::Op::Const:
        if (!p.value.is_int())
            return false;
        out = p.value.as_int();
        return true;
    case IndexProg::Op::Loop: {
        const Value *b = nullptr;
        if (!env.find(p.name, p.slot, p.layout, b) || !b || !b->is_int())
            return false;
        out = b->as_int();
        return true;
    }
    case IndexProg::Op::Field: {
        const Value *v = record_item(p.name, p.slot, p.layout, p.field, env);
        if (!v || !v->is_int())
            return false;
        out = v->as_int();
        return true;
    }
    case IndexProg::Op::Neg: {
        std::int64_t v = 0;
        return run_index_int(*p.left, env, v) && !__builtin_sub_overflow(std::int64_t{0}, v, &out);
    }
    case IndexProg::Op::Add:
    case IndexProg::Op::Sub:
    case IndexProg::Op::Mul: {
        std::int64_t l = 0, r = 0;
        if (!run_index_int(*p.left, env, l) || !run_index_int(*p.right, env, r))
            return false;
        if (p.op == IndexProg::Op::Add)
            return !__builtin_add_overflow(l, r, &out);
        if (p.op == IndexProg::Op::Sub)
            return !__builtin_sub_overflow(l, r, &out);
        return !__builtin_mul_overflow(l, r, &out);
    }
    }
    return false;
}

} // namespace

namespace {

// What a planned reference resolved to: a column, or a number with the exact integer it
// stands for when the data held an int.
struct Resolution {
    bool is_column = false;
    ColKey column = 0;
    double number = 0.0;
    std::optional<std::int64_t> exact;
};

// A data value reached by a plan as the resolution's number (exact when an int), or false
// when it is no number and the general path must say why.
bool number_of(const Value &v, Resolution &out) {
    if (!v.is_number())
        return false;
    out.is_column = false;
    out.number = v.to_double();
    out.exact.reset();
    if (v.is_int())
        out.exact = v.as_int();
    return true;
}

} // namespace

// The answer for a column position `col`; false for none (negative).
static bool found_column(std::int64_t col, Resolution &out) {
    if (col < 0)
        return false;
    out.is_column = true;
    out.column = col;
    return true;
}

// The item at `offset` of positional data, nullptr outside it.
static const Value *item_at(const Value &list, std::int64_t offset) {
    const auto &items = list.items();
    if (offset < 0 || offset >= static_cast<std::int64_t>(items.size()))
        return nullptr;
    return &items[static_cast<std::size_t>(offset)];
}

// The plan's answer in `env`, or false for the general path.
template <class Env>
static bool resolve(AccessPlans::NamePlan &plan, const Env &env, Resolution &out);

std::optional<Affine> AccessPlans::indexed_name(const Value &expr, const Dict &env) {
    // A resolver installed from outside answers every lookup itself.
    if (m_gen._resolve_param_value_override)
        return std::nullopt;
    NamePlan *plan = plan_for(expr);
    Resolution r;
    if (!resolve(*plan, DictLookup{env}, r))
        return std::nullopt;
    Affine a;
    if (r.is_column) {
        a.coefs[r.column] = 1.0;
        a.constant = Value(0.0);
        a.exact = 0;
    } else {
        a.constant = Value(r.number);
        a.exact = r.exact;
    }
    return a;
}

// The common case of resolve: every index an integer, every dimension of the column table
// or of the data's lists found by offset. False sends the reference down resolve's own
// path, which gives the same answer or hands it on.
template <class Env>
static bool resolve_ints(AccessPlans::NamePlan &plan, const Env &env, Resolution &out) {
    using NamePlan = AccessPlans::NamePlan;
    if (!plan.ints)
        return false;
    std::int64_t keys[kMaxDims];
    const std::size_t n = plan.indices.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A loop variable read in place, the common index; anything else as run_index_int.
        const IndexProg &p = *plan.indices[i];
        if (p.op == IndexProg::Op::Loop) {
            const Value *b = nullptr;
            if (env.find(p.name, p.slot, p.layout, b) && b && b->is_int()) {
                keys[i] = *std::get_if<std::int64_t>(&b->v);
                continue;
            }
        } else if (run_index_int(p, env, keys[i])) {
            continue;
        }
        plan.ints = false;
        return false;
    }
    if (plan.target == NamePlan::Target::Column) {
        const std::int64_t col = plan.table->find_ints(keys, n);
        if (col == -2)
            plan.ints = false;
        return found_column(col, out);
    }
    const Value *v = &plan.data;
    for (std::size_t i = 0; i < n; ++i) {
        const NamePlan::Level &level = plan.levels[i];
        if (!v->is_list() || level.positions) {
            plan.ints = false;
            return false;
        }
        if (!level.usable)
            return false;
        std::int64_t offset = 0;
        if (__builtin_sub_overflow(keys[i], level.start, &offset))
            return false;
        if (!(v = item_at(*v, offset)))
            return false;
    }
    return number_of(*v, out);
}

// The offset of `key` in a level with a set's positions; false when it has none.
static bool position_in(const AccessPlans::NamePlan::Level &level, const Value &key,
                        std::int64_t &offset) {
    offset = level.positions->ordinal(key);
    return offset >= 0;
}

// The next case of resolve: every index an integer as resolve_ints computes it or a loop
// variable bound to a text (a set element), without the index values resolve builds. The
// same answer as resolve, or false for it to decide.
template <class Env>
static bool resolve_keys(AccessPlans::NamePlan &plan, const Env &env, Resolution &out) {
    using NamePlan = AccessPlans::NamePlan;
    if (!plan.keys)
        return false;
    const std::size_t n = plan.indices.size();
    const Value *text[kMaxDims];
    std::int64_t ints[kMaxDims];
    // Where a loop's text is remembered by its place in the loop's list (nullptr: nowhere).
    std::int64_t *memo[kMaxDims];
    for (std::size_t i = 0; i < n; ++i) {
        const IndexProg &p = *plan.indices[i];
        text[i] = nullptr;
        memo[i] = nullptr;
        if (p.op == IndexProg::Op::Loop && p.keep_text) {
            const Value *b = nullptr;
            if (!env.find(p.name, p.slot, p.layout, b) || !b)
                return false;
            if (b->is_str()) {
                text[i] = b;
                const Value *domain = nullptr;
                std::size_t place = 0;
                if (env.element_of(p.slot, p.layout, domain, place))
                    memo[i] = plan.elements[i].entry(*domain, place);
                continue;
            }
            if (!b->is_int()) {
                plan.keys = false;
                return false;
            }
            ints[i] = b->as_int();
        } else if (!run_index_int(p, env, ints[i])) {
            return false;
        }
    }
    if (plan.target == NamePlan::Target::Column) {
        const AccessPlans::VarTable &table = *plan.table;
        if (n != table.dims.size())
            return false;
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < n; ++d) {
            const auto &dim = table.dims[d];
            std::int64_t o = -1;
            if (memo[d] && *memo[d] != ElementMemo::kUnknown)
                o = *memo[d];
            else if (memo[d])
                o = *memo[d] = dim.ordinal(*text[d]);
            else if (text[d])
                o = dim.ordinal(*text[d]);
            else if (dim.by_offset)
                o = ints[d] < dim.lo || ints[d] > dim.hi ? -1 : ints[d] - dim.lo;
            else
                o = dim.ordinal(Value(ints[d]));
            if (o < 0)
                return false;
            offset += o * table.strides[d];
        }
        return found_column(table.at_offset(offset), out);
    }
    const Value *v = &plan.data;
    for (std::size_t i = 0; i < n; ++i) {
        if (v->is_dict()) {
            v = text[i] ? v->as_dict().find_str(text[i]->as_str()) : entry(*v, Value(ints[i]));
            if (!v)
                return false;
            continue;
        }
        const NamePlan::Level &level = plan.levels[i];
        if (!v->is_list() || !level.usable)
            return false;
        std::int64_t offset = 0;
        if (level.positions) {
            if (memo[i] && *memo[i] != ElementMemo::kUnknown) {
                offset = *memo[i];
            } else {
                const bool found = text[i] ? position_in(level, *text[i], offset)
                                           : position_in(level, Value(ints[i]), offset);
                if (memo[i])
                    *memo[i] = found ? offset : ElementMemo::kNone;
                if (!found)
                    return false;
            }
            if (offset < 0)
                return false;
        } else if (text[i] || __builtin_sub_overflow(ints[i], level.start, &offset)) {
            return false;
        }
        if (!(v = item_at(*v, offset)))
            return false;
    }
    return number_of(*v, out);
}

// A column of a variable over a set of records, found by the record its loop variable holds
// (remembered by the record's place in the loop's list where the loop tells it); false for
// any other value, which the general path reads.
template <class Env>
static bool resolve_record(AccessPlans::NamePlan &plan, const Env &env, Resolution &out) {
    const IndexProg &p = *plan.indices[0];
    const Value *b = nullptr;
    if (!env.find(p.name, p.slot, p.layout, b) || !b || !b->is_tuple())
        return false;
    const AccessPlans::VarTable &table = *plan.table;
    const Value *domain = nullptr;
    std::size_t place = 0;
    std::int64_t *memo = nullptr;
    if (env.element_of(p.slot, p.layout, domain, place)) {
        // the list of the block's own records: the column at the element's place
        if (table.in_order(*domain) && place < table.elements->size())
            return found_column(table.base + static_cast<std::int64_t>(place), out);
        memo = plan.elements[0].entry(*domain, place);
    }
    if (memo && *memo != ElementMemo::kUnknown)
        return found_column(*memo, out);
    const std::int64_t found = table.find_record(*b);
    const std::int64_t col = found < 0 ? ElementMemo::kNone : found;
    if (memo)
        *memo = col;
    return found_column(col, out);
}

template <class Env>
static bool resolve(AccessPlans::NamePlan &plan, const Env &env, Resolution &out) {
    using NamePlan = AccessPlans::NamePlan;
    if (plan.target == NamePlan::Target::General)
        return false;
    if (plan.target == NamePlan::Target::Column && plan.table->by_record)
        return resolve_record(plan, env, out);
    if (resolve_ints(plan, env, out) || resolve_keys(plan, env, out))
        return true;
    Value *tmp = plan.tmp;
    const Value *idx[kMaxDims];
    const std::size_t n = plan.indices.size();
    for (std::size_t i = 0; i < n; ++i)
        if (!(idx[i] = run_index(*plan.indices[i], env, tmp[i])))
            return false;

    if (plan.target == NamePlan::Target::Column) {
        Value *key_tmp = plan.key_tmp;
        const Value *keys[kMaxDims];
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = column_key_of(idx[i], key_tmp[i]);
        return found_column(plan.table->find(keys, n), out);
    }

    // Data: walk the levels as the parameter lookup does, by the index as given.
    const Value *v = &plan.data;
    for (std::size_t i = 0; i < n; ++i) {
        const Value &k = *idx[i];
        if (v->is_dict()) {
            v = entry(*v, k);
            if (!v)
                return false;
            continue;
        }
        const NamePlan::Level &level = plan.levels[i];
        if (!v->is_list() || !level.usable)
            return false; // the general path reports it
        std::int64_t offset = 0;
        if (level.positions) {
            if (k.is_list() || k.is_dict() || k.is_tuple())
                return false;
            if (!position_in(level, k, offset))
                return false;
        } else {
            if (k.is_str())
                return false;
            Value kt;
            const Value &ki = *column_key_of(&k, kt);
            if (!ki.is_int() || __builtin_sub_overflow(ki.as_int(), level.start, &offset))
                return false;
        }
        if (!(v = item_at(*v, offset)))
            return false;
    }
    return number_of(*v, out);
}

bool AccessPlans::eval(ExprPlan &plan, const Value &env, LeanForm &out, const NodeEval *general) {
    return eval_with(plan, DictLookup{env.as_dict(), general}, out);
}

bool AccessPlans::eval(ExprPlan &plan, const SlotEnv &env, LeanForm &out) {
    // The root's own layout: its flat form, which hands anything it cannot answer to the
    // tree walk below, evaluated afresh.
    if (!m_gen._resolve_param_value_override) {
        FlatProg *flat = plan.flat.get(); // made for plan.slots, and dropped with it
        if (!flat && plan.slots && env.layout == plan.slots.get())
            flat = (plan.flat = flatten(plan, *plan.slots)).get();
        if (flat && flat->layout == env.layout && flat->usable && run_flat(*flat, env, out))
            return true;
    }
    return eval_with(plan, SlotLookup{env}, out);
}

std::optional<std::int64_t> AccessPlans::column_by_place(ExprPlan &plan, const SlotLayout &layout,
                                                         const Value &domain) {
    // As resolve_record finds the column of an element of the block's own list.
    if (m_gen._resolve_param_value_override || plan.op != ExprPlan::Op::Ref || !plan.ref)
        return std::nullopt;
    const NamePlan &name = *plan.ref;
    if (name.target != NamePlan::Target::Column || !name.table || !name.table->by_record ||
        name.indices.size() != 1)
        return std::nullopt;
    const IndexProg &p = *name.indices[0];
    if (p.op != IndexProg::Op::Loop || p.layout != &layout || p.slot != 0 ||
        !name.table->in_order(domain))
        return std::nullopt;
    return name.table->base;
}

namespace {

using FlatProg = AccessPlans::FlatProg;
using ExprOp = AccessPlans::ExprPlan::Op;

} // namespace

namespace {

// `out` op `r` (for negation `out` alone) into `out`, as the evaluator computes it; false
// where the evaluator must answer (a product of variables, a division by a variable or by
// zero, an exact integer past 64 bits). `r` may be left changed.
bool combine(ExprOp op, LeanForm &out, LeanForm &r) {
    // What each constant lost as its float (LeanForm::rest), and the rest of a result beside
    // columns; a constant without columns is a datum and carries none.
    const auto rest_of = [](const LeanForm &f) {
        return f.exact ? integer_rest(*f.exact, static_cast<double>(*f.exact)) : f.rest;
    };
    const double c = out.constant, c_rest = rest_of(out);
    const auto keep_rest = [&](double rest) { out.rest = out.terms.empty() ? 0.0 : rest; };
    switch (op) {
    case ExprOp::Neg:
        for (auto &t : out.terms)
            t.second = -t.second;
        if (out.exact) {
            std::int64_t neg = 0;
            if (__builtin_sub_overflow(std::int64_t{0}, *out.exact, &neg))
                return false;
            out.exact = neg;
            out.constant = static_cast<double>(neg);
        } else {
            out.constant = -out.constant;
            keep_rest(-c_rest);
        }
        return true;
    case ExprOp::Add:
    case ExprOp::Sub: {
        const bool subtract = op == ExprOp::Sub;
        for (const auto &[key, coef] : r.terms) {
            double &slot = out.slot(key);
            slot = subtract ? slot - coef : slot + coef;
        }
        if (out.exact && r.exact) {
            std::int64_t e = 0;
            if (subtract ? __builtin_sub_overflow(*out.exact, *r.exact, &e)
                         : __builtin_add_overflow(*out.exact, *r.exact, &e))
                return false;
            out.exact = e;
            out.constant = static_cast<double>(e);
        } else {
            const double sign = subtract ? -1.0 : 1.0;
            out.exact.reset();
            out.constant = subtract ? out.constant - r.constant : out.constant + r.constant;
            keep_rest(added_rest(c, c_rest, sign * r.constant, sign * rest_of(r), out.constant));
        }
        return true;
    }
    case ExprOp::Mul: {
        if (!out.terms.empty() && !r.terms.empty())
            return false; // a product of variables: the evaluator refuses it
        std::optional<std::int64_t> product;
        if (out.exact && r.exact) {
            std::int64_t e = 0;
            if (__builtin_mul_overflow(*out.exact, *r.exact, &e))
                return false;
            product = e;
        }
        const double product_value =
            product ? static_cast<double>(*product) : out.constant * r.constant;
        const double product_rest =
            product ? 0.0 : scaled_rest(c, c_rest, r.constant, rest_of(r), product_value);
        if (!out.terms.empty()) {
            for (auto &t : out.terms)
                t.second *= r.constant;
        } else if (!r.terms.empty()) {
            const double lc = out.constant;
            out.terms.swap(r.terms);
            for (auto &t : out.terms)
                t.second *= lc;
        }
        out.constant = product_value;
        out.exact = product;
        keep_rest(product_rest);
        return true;
    }
    case ExprOp::Div: {
        if (!r.terms.empty() || std::abs(r.constant) < 1e-12)
            return false; // refused by the evaluator
        const double inv = 1.0 / r.constant;
        for (auto &t : out.terms)
            t.second *= inv;
        out.constant = out.constant * inv;
        out.exact.reset();
        keep_rest(scaled_rest(c, c_rest, inv, 0.0, out.constant));
        return true;
    }
    case ExprOp::Number:
    case ExprOp::Name:
    case ExprOp::Ref:
    case ExprOp::Field:
    case ExprOp::General:
        break;
    }
    return false;
}

// The number that the item `v` of a record is, into `out` as the evaluator reads a constant
// (an integer or a boolean exactly, a float as it is); false for anything else, which the
// evaluator words.
bool record_number(const Value *v, LeanForm &out) {
    if (!v)
        return false;
    out.clear();
    switch (v->kind()) {
    case Kind::Bool:
        out.constant = v->as_bool() ? 1.0 : 0.0;
        out.exact = v->as_bool() ? 1 : 0;
        return true;
    case Kind::Int:
        out.constant = static_cast<double>(v->as_int());
        out.exact = v->as_int();
        return true;
    case Kind::Float:
        out.constant = v->as_float();
        return true;
    case Kind::None:
    case Kind::Str:
    case Kind::Tuple:
    case Kind::List:
    case Kind::Dict:
        break;
    }
    return false;
}

} // namespace

template <class Env> bool AccessPlans::eval_with(ExprPlan &plan, const Env &env, LeanForm &out) {
    if (m_gen._resolve_param_value_override)
        return false;
    switch (plan.op) {
    case ExprPlan::Op::Number:
        out.clear();
        out.constant = plan.number;
        out.exact = plan.number_exact;
        return true;
    case ExprPlan::Op::Name: {
        out.clear();
        // A loop variable first, as the name lookup does.
        const Value *b = nullptr;
        if (!env.find(plan.name, plan.slot, plan.layout, b))
            return false;
        if (b) {
            if (b->is_bool()) {
                out.constant = b->as_bool() ? 1.0 : 0.0;
                out.exact = b->as_bool() ? 1 : 0;
                return true;
            }
            if (b->is_int()) {
                out.constant = static_cast<double>(b->as_int());
                out.exact = b->as_int();
                return true;
            }
            if (b->is_float()) {
                out.constant = b->as_float();
                return true;
            }
            return false;
        }
        const ScalarName *sc = scalar(plan.name);
        if (sc->kind == ScalarName::Kind::Column) {
            out.terms.emplace_back(sc->column, 1.0);
            out.exact = 0;
            return true;
        }
        if (sc->kind == ScalarName::Kind::Number) {
            out.constant = sc->number;
            out.exact = sc->exact;
            return true;
        }
        return false;
    }
    case ExprPlan::Op::Field:
        return record_number(record_item(plan.name, plan.slot, plan.layout, plan.field, env), out);
    case ExprPlan::Op::Ref: {
        Resolution r;
        if (!resolve(*plan.ref, env, r))
            return false;
        out.clear();
        if (r.is_column) {
            out.terms.emplace_back(r.column, 1.0);
            out.exact = 0;
        } else {
            out.constant = r.number;
            out.exact = r.exact;
        }
        return true;
    }
    case ExprPlan::Op::Neg:
        return eval_with(*plan.left, env, out) && combine(plan.op, out, plan.scratch);
    case ExprPlan::Op::Add:
    case ExprPlan::Op::Sub:
    case ExprPlan::Op::Mul:
    case ExprPlan::Op::Div:
        return eval_with(*plan.left, env, out) && eval_with(*plan.right, env, plan.scratch) &&
               combine(plan.op, out, plan.scratch);
    case ExprPlan::Op::General:
        // A form the plans leave to the evaluator: the caller's to compute, if it offers to.
        return env.general && (*env.general)(plan.node, out);
    }
    return false;
}

namespace {

// The integer index `x` reads from `b`; false where it is none.
inline bool flat_int(const FlatProg::Idx &x, const Value *b, std::int64_t &k) {
    using Kind = FlatProg::Idx::Kind;
    if (x.kind == Kind::Const) {
        k = x.c;
        return true;
    }
    const auto *i = b ? std::get_if<std::int64_t>(&b->v) : nullptr;
    if (!i)
        return false;
    if (x.kind == Kind::Loop) {
        k = *i;
        return true;
    }
    return x.kind == Kind::Plus ? !__builtin_add_overflow(*i, x.c, &k)
                                : !__builtin_sub_overflow(*i, x.c, &k);
}

// The entry that remembers what the text at slot `x.slot` stands for, when that slot walks
// a list; nullptr for none.
inline std::int64_t *flat_memo(ElementMemo &memo, const FlatProg::Idx &x, const SlotEnv &env) {
    const auto s = static_cast<std::size_t>(x.slot);
    if (s >= env.walked || !env.domains[s])
        return nullptr;
    return memo.entry(*env.domains[s], env.positions[s]);
}

// The offset of dimension `d` of a column reference in its table, added to `offset`;
// false where resolve must decide.
inline bool column_step(const FlatProg::Ref &ref, std::size_t d, const SlotEnv &env,
                        std::int64_t &offset) {
    using Step = FlatProg::Idx::Step;
    const FlatProg::Idx &x = ref.idx[d];
    if (x.step == Step::Int) {
        const Value *b = env.slots[x.slot];
        const auto *i = b ? std::get_if<std::int64_t>(&b->v) : nullptr;
        if (!i)
            return false;
        // below `low` wraps past any span
        const std::uint64_t o = static_cast<std::uint64_t>(*i) - static_cast<std::uint64_t>(x.low);
        if (o > x.span)
            return false;
        offset += static_cast<std::int64_t>(o) * x.stride;
        return true;
    }
    if (x.step == Step::Fixed) {
        offset += x.fixed;
        return true;
    }
    const Value *b = env.slots[x.slot];
    if (!b || !b->is_str())
        return false;
    std::int64_t *memo = flat_memo(ref.plan->elements[d], x, env);
    if (!memo)
        return false;
    if (*memo == ElementMemo::kUnknown)
        *memo = ref.table->dims[d].ordinal(*b);
    if (*memo < 0)
        return false;
    offset += *memo * x.stride;
    return true;
}

// A direct column reference (see column_steps): its column, or false for resolve to decide.
bool flat_column(const FlatProg::Ref &ref, const SlotEnv &env, LeanForm &out) {
    if (ref.n == 0)
        return false;
    std::int64_t offset = 0;
    for (std::size_t d = 0; d < ref.n; ++d)
        if (!column_step(ref, d, env, offset))
            return false;
    const std::int64_t col = ref.base >= 0 ? ref.base + offset : ref.table->at_offset(offset);
    if (col < 0)
        return false;
    out.clear();
    out.terms.emplace_back(col, 1.0);
    out.exact = 0;
    return true;
}

// A direct data reference: what resolve_ints and resolve_keys answer for it, or false for
// resolve to decide.
bool flat_data(const FlatProg::Ref &ref, const SlotEnv &env, LeanForm &out) {
    using NamePlan = AccessPlans::NamePlan;
    NamePlan &plan = *ref.plan;
    const std::size_t n = ref.n;
    const Value *v = &plan.data;
    for (std::size_t i = 0; i < n; ++i) {
        const FlatProg::Idx &x = ref.idx[i];
        const Value *b = x.slot >= 0 ? env.slots[x.slot] : nullptr;
        const bool text = x.keep_text && b && b->is_str();
        if (const auto *list = std::get_if<ListRef>(&v->v)) {
            if (!plan.levels[i].usable)
                return false;
            NamePlan::Level &level = plan.levels[i];
            std::int64_t offset = 0;
            if (level.positions && !text) {
                // an integer: its offset where the positions count integers up
                std::int64_t k = 0;
                if (!level.counted || !flat_int(x, b, k) ||
                    __builtin_sub_overflow(k, level.first, &offset) || offset < 0 ||
                    offset >= level.count)
                    return false;
            } else if (level.positions) {
                std::int64_t *memo = flat_memo(plan.elements[i], x, env);
                if (!memo)
                    return false;
                if (*memo == ElementMemo::kUnknown)
                    *memo = position_in(level, *b, offset) ? offset : ElementMemo::kNone;
                if ((offset = *memo) < 0)
                    return false;
            } else if (std::int64_t k = 0;
                       !flat_int(x, b, k) || __builtin_sub_overflow(k, level.start, &offset)) {
                return false;
            }
            const std::vector<Value> &items = (*list)->items;
            if (offset < 0 || offset >= static_cast<std::int64_t>(items.size()))
                return false;
            v = &items[static_cast<std::size_t>(offset)];
        } else if (v->is_dict()) {
            if (std::int64_t k = 0; !text && flat_int(x, b, k))
                v = entry(*v, Value(k));
            else
                v = text ? v->as_dict().find_str(b->as_str()) : nullptr;
            if (!v)
                return false;
        } else {
            return false;
        }
    }
    if (!v->is_number())
        return false;
    out.clear();
    out.constant = v->to_double();
    if (const auto *i = std::get_if<std::int64_t>(&v->v))
        out.exact = *i;
    return true;
}

} // namespace

// The flat form's value, computed as eval_with computes the tree's; false where the tree
// walk must answer (it is then run from the start, so nothing here needs undoing).
bool AccessPlans::run_flat(FlatProg &prog, const SlotEnv &env, LeanForm &out) {
    for (FlatProg::Ins &in : prog.code) {
        LeanForm &d = *in.d;
        switch (static_cast<ExprOp>(in.op)) {
        case ExprOp::Number:
            d.clear();
            d.constant = in.node->number;
            d.exact = in.node->number_exact;
            break;
        case ExprOp::Name: {
            d.clear();
            // A loop variable first, as the name lookup does.
            if (const Value *b = env.slots[in.slot]) {
                if (b->is_bool()) {
                    d.constant = b->as_bool() ? 1.0 : 0.0;
                    d.exact = b->as_bool() ? 1 : 0;
                } else if (b->is_int()) {
                    d.constant = static_cast<double>(b->as_int());
                    d.exact = b->as_int();
                } else if (b->is_float()) {
                    d.constant = b->as_float();
                } else {
                    return false;
                }
                break;
            }
            if (!in.scalar)
                in.scalar = scalar(in.node->name);
            if (in.scalar->kind == ScalarName::Kind::Column) {
                d.terms.emplace_back(in.scalar->column, 1.0);
                d.exact = 0;
            } else if (in.scalar->kind == ScalarName::Kind::Number) {
                d.constant = in.scalar->number;
                d.exact = in.scalar->exact;
            } else {
                return false;
            }
            break;
        }
        case ExprOp::Field: {
            const Value *b = env.slots[in.slot];
            if (!b || !b->is_tuple() || in.node->field >= b->as_tuple().items().size() ||
                !record_number(&b->as_tuple().items()[in.node->field], d))
                return false;
            break;
        }
        case ExprOp::Ref: {
            const FlatProg::Ref &ref = *in.to;
            if (ref.direct && (ref.column ? flat_column(ref, env, d) : flat_data(ref, env, d)))
                break;
            Resolution r;
            if (!resolve(*ref.plan, SlotLookup{env}, r))
                return false;
            d.clear();
            if (r.is_column) {
                d.terms.emplace_back(r.column, 1.0);
                d.exact = 0;
            } else {
                d.constant = r.number;
                d.exact = r.exact;
            }
            break;
        }
        case ExprOp::Neg:
        case ExprOp::Add:
        case ExprOp::Sub:
        case ExprOp::Mul:
        case ExprOp::Div:
            // the operands are in place: the left one in d, the right one in *in.r
            if (!combine(static_cast<ExprOp>(in.op), d, *in.r))
                return false;
            break;
        case ExprOp::General:
            return false;
        }
    }
    out = prog.regs[0];
    return true;
}

} // namespace pemrix::matrix
