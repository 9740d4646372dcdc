// Decision variables as columns: one column per scalar variable and per element of an
// indexed variable's domain, with bounds and integrality from the variable's type, narrowed
// by the constraints that compare one column with a constant (row_bounds.cpp). Also the
// bound estimates that size big-M values.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "matrix_lowering/access_plans/access_plans.hpp"
#include "matrix_lowering/index_text.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "matrix_lowering/py_conv.hpp"
#include "model/bounds.hpp"
#include "record_sets/record_sets.hpp"

namespace pemrix::matrix {

namespace {

using conv::comment_safe;
using conv::py_float;
using conv::py_int;
using conv::py_iter;

constexpr std::string_view kUnsupportedDeclaration = "Unsupported declaration type: ";
constexpr std::string_view kTag = kTraceTag;

enum class DeclAction { Skip, TupleType, TupleSet, Scalar, Indexed, Nothing };

// What the column build does with a declaration; nothing for a kind that declares nothing.
std::optional<DeclAction> decl_action(NodeKind k) {
    switch (k) {
    case NodeKind::Dexpr:
    case NodeKind::DexprIndexed:
        return DeclAction::Skip; // no column
    case NodeKind::TupleType:
        return DeclAction::TupleType;
    case NodeKind::SetOfTuples:
    case NodeKind::SetOfTuplesExternal:
    case NodeKind::TypedSet:
    case NodeKind::TypedSetExternal:
    case NodeKind::TupleArray:
    case NodeKind::TupleArrayExternal:
        return DeclAction::TupleSet;
    case NodeKind::Dvar:
        return DeclAction::Scalar;
    case NodeKind::DvarIndexed:
        return DeclAction::Indexed;
    case NodeKind::RangeInline:
    case NodeKind::RangeExternal:
    case NodeKind::SetDeclaration:
    case NodeKind::ParameterInline:
    case NodeKind::ParameterInlineIndexed:
    case NodeKind::ParameterExternal:
    case NodeKind::ParameterExternalIndexed:
    case NodeKind::ParameterExternalExplicit:
    case NodeKind::ParameterExternalExplicitIndexed:
        return DeclAction::Nothing;
#define NODE_EXPR(kind, wire) case NodeKind::kind:
#define NODE_INDEX(kind, wire) case NodeKind::kind:
#define NODE_STMT(kind, wire) case NodeKind::kind:
#define NODE_DIM(kind, wire) case NodeKind::kind:
#define NODE_RANGE(kind, wire) case NodeKind::kind:
#define NODE_OTHER(kind, wire) case NodeKind::kind:
#include "model/node_kinds.def"
    case NodeKind::Other:
        break;
    }
    return std::nullopt;
}

// Initial pair and integrality flag of a declared column, by its var_type.
struct TypeEntry {
    Bound bound;
    std::int64_t flag;
};

TypeEntry type_entry(const Value &vtype) {
    if (vtype.is_str()) {
        const std::string &t = vtype.as_str();
        if (t == "boolean")
            return {{Value(0), Value(1)}, 1};
        if (t == "int+")
            return {{Value(0), Value()}, 1};
        if (t == "int")
            return {{Value(), Value()}, 1};
        if (t == "float+")
            return {{Value(0), Value()}, 0};
    }
    return {{Value(), Value()}, 0};
}

// Declared-type pair used for big-M sizing: floats, and no answer for unknown types.
std::optional<SciPyCSCCodeGenerator::BoundsPair> declared_pair(const Value &vtype) {
    if (!vtype.is_str())
        return std::nullopt;
    const auto declared = model::declared_type_bounds(vtype.as_str());
    if (!declared)
        return std::nullopt;
    return SciPyCSCCodeGenerator::BoundsPair{declared->range.lower(), declared->range.upper()};
}

using ColumnBlock = SciPyCSCCodeGenerator::ColumnBlock;

// Registers the column `name`: a scalar variable's (`block` null) or combination `k` of
// `block`. A name met again in the same declaration for the same index is a repeated set
// element and adds nothing. `hash` is the name's OrderedMap::hash_of, for a caller that made
// it ahead.
void register_column(SciPyCSCCodeGenerator::ColumnLists &run, OrderedMap<std::int64_t> &indices,
                     std::string_view name, std::size_t hash, const TypeEntry &te,
                     const std::string &variable, ColumnBlock *block = nullptr,
                     std::int64_t k = 0) {
    const std::int64_t first =
        run.find_or_append(name, hash, te.bound, te.flag, run.declaration, indices);
    if (first >= 0) {
        if (run.declaration_of[static_cast<std::size_t>(first)] == run.declaration) {
            const Value first_index = run.index_of(first);
            const Value index = block ? block->combination(k) : Value();
            // A set lists each element once; a repeated one in the data adds no column.
            if (first_index == index)
                return;
            // Index values joined with "_" can spell one name twice: x["a"]["b_c"] and
            // x["a_b"]["c"] are both x_a_b_c. One column for both would merge them.
            throw SemanticError(
                model::shared_index_text(variable, first_index, index, std::string(name)));
        }
        // Two declarations would share one column (x_1 and the element x[1], or one name
        // declared twice), silently merging two variables.
        throw SemanticError(model::shared_column_text(std::string(name)));
    }
    run.note_head(name);
    if (block) {
        // A combination left out before: from here on the block lists its indices.
        if (!block->listed && k != block->count) {
            block->indices.reserve(static_cast<std::size_t>(block->count) + 1);
            for (std::int64_t j = 0; j < block->count; ++j)
                block->indices.push_back(block->combination(j));
            block->listed = true;
        }
        if (block->listed)
            block->indices.push_back(block->combination(k));
        ++block->count;
    }
}

std::string text_of(const Value &v) { return v.is_str() ? v.as_str() : str(v); }

// The integers of a range given in the data, {"type": "range_data", "start": a, "end": b}
// with both ends included, as a declaration's index: the declaration charges its elements.
// Nothing for any other entry.
std::optional<Value> range_record_values(const Value &entry) {
    if (!entry.is_dict() || !(is_node(entry, NodeKind::RangeData)))
        return std::nullopt;
    std::int64_t lo = py_int(entry.at("start"));
    return Value::list(limits::loop_range_values(lo, py_int(entry.at("end"))));
}

// The name of a general-path column: the declared name must be text, as in `name + "_"`.
const std::string &require_text_name(const Value &name) {
    if (!name.is_str())
        throw TypeError(std::string("can only concatenate str (not \"") + kind_name(name.kind()) +
                        "\") to str");
    return name.as_str();
}

constexpr bool is_ascii_alnum(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// The base name of the last alias line and its text in a comment.
struct AliasBase {
    bool known = false;
    std::string base;
    std::string text;
};

// A text written at its end in place, grown as needed; left uninitialised where nothing
// was written yet.
class GrowingText {
  public:
    explicit GrowingText(std::size_t capacity = 0) { room(capacity); }
    // Room for `n` more chars at the end.
    char *room(std::size_t n) {
        if (m_size + n > m_capacity) {
            const std::size_t capacity = std::max(2 * m_capacity, m_size + n);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (m_size)
                std::memcpy(grown.get(), m_chars.get(), m_size);
            m_chars = std::move(grown);
            m_capacity = capacity;
        }
        return m_chars.get() + m_size;
    }
    void written_to(const char *end) { m_size = static_cast<std::size_t>(end - m_chars.get()); }
    std::size_t size() const { return m_size; }
    std::string text() const { return std::string(m_chars.get(), m_size); }

  private:
    std::unique_ptr<char[]> m_chars;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

constexpr auto kAsciiAlnum = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] = is_ascii_alnum(static_cast<char>(c));
    return t;
}();

// "# Alias: x['1_2']" for x_1_2 written at the end of `out`, after a line break when
// `newline`; false where there is none. Nothing reads it back.
bool write_alias_line(std::string_view vn, AliasBase &last, GrowingText &out, bool newline) {
    // One pass: no '[' anywhere, the base up to the first '_', after it only letters,
    // digits and '_' with at least one letter or digit.
    std::size_t cut = std::string_view::npos;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < vn.size(); ++i) {
        const char ch = vn[i];
        if (ch == '[')
            return false;
        if (cut == std::string_view::npos) {
            if (ch == '_')
                cut = i;
            continue;
        }
        if (ch == '_')
            continue;
        if (!kAsciiAlnum[static_cast<unsigned char>(ch)])
            return false;
        ++kept;
    }
    if (cut == std::string_view::npos || cut == 0 || kept == 0)
        return false;
    const std::string_view base = vn.substr(0, cut);
    const std::string_view rest = vn.substr(cut + 1);
    if (!last.known || last.base != base) {
        last.base.assign(base);
        last.text = comment_safe(last.base);
        last.known = true;
    }
    constexpr std::string_view head = "# Alias: ";
    char *p = out.room(1 + head.size() + last.text.size() + rest.size() + 4);
    if (newline)
        *p++ = '\n';
    std::memcpy(p, head.data(), head.size());
    p += head.size();
    std::memcpy(p, last.text.data(), last.text.size());
    p += last.text.size();
    *p++ = '[';
    *p++ = '\'';
    std::memcpy(p, rest.data(), rest.size());
    p += rest.size();
    *p++ = '\'';
    *p++ = ']';
    out.written_to(p);
    return true;
}

// What tells an alias block from another text in the same buffer of the same size: the
// hash of its first and last 64 chars (hashing all of a block of thousands of lines would
// cost more than writing it).
std::size_t alias_ends_hash(std::string_view s) {
    constexpr std::size_t kEnd = 64;
    const std::hash<std::string_view> hash;
    if (s.size() <= 2 * kEnd)
        return hash(s);
    return hash(s.substr(0, kEnd)) * 31 + hash(s.substr(s.size() - kEnd));
}

// A constant that a bound may take: a number as a float, nothing for anything else.
std::optional<double> number_of(const Value &v) {
    if (!v.is_number())
        return std::nullopt;
    return v.to_double();
}

// Entry of a collected-bounds mapping (absent mapping or key: nothing).
std::optional<double> collected(const std::optional<Value> &table, const std::string &key) {
    if (!table || !table->is_dict())
        return std::nullopt;
    const Value *v = table->as_dict().find(Value(key));
    if (!v || v->is_none())
        return std::nullopt;
    if (!v->is_number())
        throw TypeError("collected bound of '" + key + "' is not a number");
    return v->to_double();
}

} // namespace

// ------------------------------------------------------------------------------------------
// Column registry
// ------------------------------------------------------------------------------------------

Value SciPyCSCCodeGenerator::ColumnBlock::combination(std::int64_t k) const {
    std::vector<Value> index(dims.size());
    for (std::size_t d = dims.size(); d-- > 0;) {
        const auto n = static_cast<std::int64_t>(dims[d].size());
        index[d] = dims[d][static_cast<std::size_t>(k % n)];
        k /= n;
    }
    return Value::tuple(std::move(index));
}

Value SciPyCSCCodeGenerator::ColumnBlock::index_of(std::int64_t pos) const {
    const std::int64_t k = pos - start;
    return listed ? indices[static_cast<std::size_t>(k)] : combination(k);
}

std::int64_t SciPyCSCCodeGenerator::ColumnLists::position_of(std::string_view name) const {
    const std::int64_t *p = m_own.find(name);
    return p ? *p : -1;
}

OrderedMap<std::int64_t> &SciPyCSCCodeGenerator::ColumnLists::own_index() {
    // Names listed while another index served (or by a caller's lists) are indexed first;
    // a name listed twice keeps its first position.
    while (declaration_of.size() < var_names.size())
        declaration_of.push_back(0);
    for (; m_own_upto < var_names.size(); ++m_own_upto) {
        const std::string_view name = var_names[m_own_upto];
        auto [at, added] = m_own.find_or_add(name);
        if (added)
            *at = static_cast<std::int64_t>(m_own_upto);
    }
    m_own_built = true;
    return m_own;
}

void SciPyCSCCodeGenerator::ColumnLists::push(std::string_view name, const Bound &b,
                                              std::int64_t integral,
                                              std::size_t declaration_number) {
    var_names.emplace_back(name);
    push_attributes(b, integral, declaration_number);
}

void SciPyCSCCodeGenerator::ColumnLists::push_attributes(const Bound &b, std::int64_t integral,
                                                         std::size_t declaration_number) {
    bounds.push_back(b);
    integrality.push_back(integral);
    declaration_of.push_back(static_cast<std::uint32_t>(declaration_number));
}

std::int64_t &SciPyCSCCodeGenerator::ColumnLists::push_name(std::string_view name, std::size_t hash,
                                                            OrderedMap<std::int64_t> &names) {
    // The registry reads the key in the names' own text: each name is held once.
    const std::size_t offset = var_names.text().size();
    var_names.push_back(name);
    return names.add_lent(hash, var_names.shared_text(), offset, name.size());
}

void SciPyCSCCodeGenerator::ColumnLists::append(std::string name, const Bound &b,
                                                std::int64_t integral,
                                                std::size_t declaration_number) {
    const auto pos = static_cast<std::int64_t>(var_names.size());
    auto [at, added] = own_index().find_or_add(name);
    if (added)
        *at = pos;
    push(name, b, integral, declaration_number);
    ++m_own_upto;
}

void SciPyCSCCodeGenerator::ColumnLists::reserve(std::size_t more, std::size_t chars) {
    const std::size_t n = var_names.size() + more;
    var_names.reserve(n, var_names.text().size() + chars);
    reserve_growing(bounds, n);
    reserve_growing(integrality, n);
    reserve_growing(declaration_of, n);
    if (!m_shared)
        m_own.reserve(n); // the shared index is the caller's to size
}

std::int64_t SciPyCSCCodeGenerator::ColumnLists::find_or_append(std::string_view name,
                                                                std::size_t hash, const Bound &b,
                                                                std::int64_t integral,
                                                                std::size_t declaration_number,
                                                                OrderedMap<std::int64_t> &names) {
    const auto n = static_cast<std::int64_t>(var_names.size());
    if (m_shared == &names && names.size() == var_names.size()) {
        if (const std::int64_t *at = names.find(name, hash))
            return *at;
        push_name(name, hash, names) = n;
        push_attributes(b, integral, declaration_number);
        return -1;
    }
    m_shared = nullptr; // out of step (or never shared): the run's own index
    // An index not built yet knows no name (as position_of answers then).
    const bool indexed = m_own_built;
    auto [at, added] = own_index().find_or_add(name, hash);
    if (!added && indexed)
        return *at;
    if (added)
        *at = n;
    push(name, b, integral, declaration_number);
    ++m_own_upto;
    *names.find_or_add(name, hash).first = n;
    return -1;
}

Value SciPyCSCCodeGenerator::ColumnLists::index_of(std::int64_t pos) const {
    // the last block that starts at or before pos
    auto it = std::upper_bound(blocks.begin(), blocks.end(), pos,
                               [](std::int64_t p, const ColumnBlock &b) { return p < b.start; });
    if (it == blocks.begin())
        return Value();
    --it;
    return pos < it->start + it->count ? it->index_of(pos) : Value();
}

const SciPyCSCCodeGenerator::ColumnBlock *SciPyCSCCodeGenerator::block_of(std::int64_t pos) const {
    auto it = std::upper_bound(m_column_blocks.begin(), m_column_blocks.end(), pos,
                               [](std::int64_t p, const ColumnBlock &b) { return p < b.start; });
    if (it == m_column_blocks.begin())
        return nullptr;
    --it;
    return pos < it->start + it->count ? &*it : nullptr;
}

std::string SciPyCSCCodeGenerator::column_index_text(const Value &v) {
    return model::column_index_text(v);
}

ColKey SciPyCSCCodeGenerator::coef_key(std::string_view name) {
    if (const std::int64_t *col = var_indices.find(name))
        return *col;
    auto it = m_unnamed_index.find(std::string(name));
    if (it != m_unnamed_index.end())
        return it->second;
    m_unnamed_keys.emplace_back(name);
    const ColKey key = -static_cast<ColKey>(m_unnamed_keys.size());
    m_unnamed_index.emplace(std::string(name), key);
    return key;
}

std::string SciPyCSCCodeGenerator::coef_name(ColKey key) const {
    if (key < 0) {
        const auto i = static_cast<std::size_t>(-key - 1);
        if (i >= m_unnamed_keys.size())
            throw PEMRIX_INTERNAL("coefficient key without a name");
        return m_unnamed_keys[i];
    }
    const auto pos = static_cast<std::size_t>(key);
    if (pos < var_names.size()) {
        const std::int64_t *col = var_indices.find(var_names[pos]);
        if (col && *col == key)
            return std::string(var_names[pos]);
    }
    // A registry set from outside may list its names only in var_indices.
    for (const auto &[name, col] : var_indices)
        if (col == key)
            return std::string(name);
    throw PEMRIX_INTERNAL("coefficient key of a column that is gone");
}

std::int64_t SciPyCSCCodeGenerator::coef_column(ColKey key) const {
    if (key >= 0)
        return key;
    const std::int64_t *col = var_indices.find(coef_name(key));
    return col ? *col : -1;
}

std::int64_t SciPyCSCCodeGenerator::add_column(const std::string &name, Bound b,
                                               std::int64_t integral) {
    auto pos = static_cast<std::int64_t>(var_names.size());
    var_names.push_back(name);
    var_indices.set(name, pos);
    if (!has_bounds) {
        bounds.clear();
        has_bounds = true;
    }
    bounds.push_back(std::move(b));
    if (!integrality)
        integrality.emplace();
    integrality->push_back(integral);
    return pos;
}

std::pair<std::string, std::int64_t>
SciPyCSCCodeGenerator::_add_variable(const std::string &base_name, const Value &lower,
                                     const Value &upper) {
    std::string name = base_name;
    std::int64_t k = 0;
    while (var_indices.contains(name)) {
        ++k;
        name = base_name + "_" + repr_int(k);
    }
    auto idx = static_cast<std::int64_t>(var_names.size());
    var_names.push_back(name);
    var_indices.set(name, idx);
    lower_bounds.push_back(lower);
    upper_bounds.push_back(upper);
    return {name, idx};
}

// ------------------------------------------------------------------------------------------
// The declaration walk
// ------------------------------------------------------------------------------------------

namespace {

// An integer column takes whole values only, so its bounds are written whole: HiGHS's presolve
// reads an integer column's bound as one of its values in some reductions, and a bound of 2.5
// (from `x <= 2.5`) cut its optimum x = 2 off.
void round_integral_bounds(SciPyCSCCodeGenerator::ColumnLists &run) {
    for (std::size_t j = 0; j < run.bounds.size() && j < run.integrality.size(); ++j) {
        if (run.integrality[j] == 0)
            continue;
        Bound &b = run.bounds[j];
        if (b.lo.is_float() && std::isfinite(b.lo.as_float()))
            b.lo = Value(model::ceil_integral(b.lo.as_float()));
        if (b.hi.is_float() && std::isfinite(b.hi.as_float()))
            b.hi = Value(model::floor_integral(b.hi.as_float()));
    }
}

} // namespace

void SciPyCSCCodeGenerator::_build_variables() {
    // The recorded bounds name their columns by position in the registry about to change.
    flush_recorded_bounds();
    _add_code_line("# Variable definitions");
    ColumnLists run;
    if (var_indices.empty())
        run.share_index(var_indices);
    const Value &decls = ast.at("declarations");
    tuple_types = Value::dict();
    for (const Value &decl : py_iter(decls)) {
        ++run.declaration;
        const NodeKind k = node_kind(decl);
        if (k == NodeKind::Dexpr || k == NodeKind::DexprIndexed)
            continue;
        const Value &kind = decl.at("type");
        const std::optional<DeclAction> action = decl_action(k);
        if (!action)
            throw SemanticError(std::string(kUnsupportedDeclaration) + text_of(kind));
        at_line(node_line(decl), [&] {
            switch (*action) {
            case DeclAction::Skip:
            case DeclAction::Nothing:
                break;
            case DeclAction::TupleType:
                _handle_tuple_type_declaration(decl);
                break;
            case DeclAction::TupleSet:
                _handle_set_of_tuples_declaration(decl, data_dict);
                break;
            case DeclAction::Scalar:
                _handle_scalar_variable_declaration(decl, run);
                break;
            case DeclAction::Indexed:
                _handle_indexed_variable_declaration(decl, run);
                break;
            }
        });
    }

    Value constraints = ast.get("constraints");
    if (constraints.is_none())
        constraints = Value::list();
    m_column_blocks = std::move(run.blocks);
    m_registered_columns = run.var_names.size();
    _tighten_bounds_from_constraints(run.bounds, var_indices, constraints);
    round_integral_bounds(run);

    var_names = std::move(run.var_names);
    bounds = std::move(run.bounds);
    has_bounds = true;
    integrality = std::move(run.integrality);

    add_owned_line(names_line(var_names));
    add_alias_lines();
    if (m_bounds_line_later) {
        add_owned_line(std::string(kBoundsPrefix));
        m_bounds_line_owed = true;
    } else {
        add_owned_line(bounds_line(bounds));
    }
    add_owned_line(int_vector_line(kIntegralityPrefix, *integrality));
}

namespace {

// The names of a block appended to the run's names and to `indices` at their positions:
// name k is `base` followed by texts[d][i] of each dimension d for combination k.
void append_block_names(SciPyCSCCodeGenerator::ColumnLists &run, OrderedMap<std::int64_t> &indices,
                        const std::string &base, const std::vector<std::vector<std::string>> &texts,
                        std::size_t longest, std::size_t total) {
    // The name is kept from one column to the next: the dimensions from `fresh` on are
    // written again, the ones before it stay; cut[d] is where dimension d's text starts.
    const std::size_t n_dims = texts.size();
    const std::size_t first = run.var_names.size();
    std::string name;
    name.reserve(longest);
    name = base;
    std::vector<std::size_t> pos(n_dims, 0);
    std::vector<std::size_t> cut(n_dims + 1, base.size());
    std::size_t fresh = 0;
    for (std::size_t k = 0; k < total; ++k) {
        name.resize(cut[fresh]);
        for (std::size_t d = fresh; d < n_dims; ++d) {
            name += texts[d][pos[d]];
            cut[d + 1] = name.size();
        }
        const auto at = static_cast<std::int64_t>(first + k);
        const std::size_t hash = OrderedMap<std::int64_t>::hash_of(name);
        if (std::int64_t *listed = indices.find(name, hash)) {
            *listed = at;
            run.var_names.push_back(name);
        } else {
            run.push_name(name, hash, indices) = at;
        }
        std::size_t d = n_dims - 1;
        while (++pos[d] == texts[d].size() && d > 0) {
            pos[d] = 0;
            --d;
        }
        fresh = d;
    }
}

// Appends the columns of `block` (its start and dims set) without looking any of their
// names up, when none of them can be listed already nor meet another: name k is `base`
// followed by texts[d][i] of each dimension d for combination k, each text '_' and an index
// text. Such a name spells its index texts back when none holds a '_' and those of each
// dimension differ (`distinct[d]`: known to differ, as the integers of a range do); a name
// listed before could only be one of them if it had the head of `base`. The steps, one a
// column, are charged together when `charge`. False, with nothing done, when that is not
// certain: the caller then registers the columns one by one.
bool append_unseen_block(SciPyCSCCodeGenerator::ColumnLists &run, OrderedMap<std::int64_t> &indices,
                         ColumnBlock &block, const std::string &base,
                         const std::vector<std::vector<std::string>> &texts,
                         const std::vector<bool> &distinct, const TypeEntry &te, bool charge) {
    const std::size_t n_dims = texts.size();
    if (n_dims == 0 || !run.indexes_into(indices) || run.head_listed(base))
        return false;
    std::size_t total = 1;
    std::size_t longest = base.size();
    std::vector<std::string_view> sorted;
    for (std::size_t d = 0; d < n_dims; ++d) {
        const std::vector<std::string> &ts = texts[d];
        std::size_t most = 0;
        for (const std::string &t : ts) {
            if (t.find('_', 1) != std::string::npos)
                return false;
            most = std::max(most, t.size());
        }
        longest += most;
        if (!distinct[d]) {
            sorted.clear();
            for (const std::string &t : ts)
                sorted.emplace_back(t);
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
                return false;
        }
        if (ts.empty() || __builtin_mul_overflow(total, ts.size(), &total))
            return false;
    }
    if (charge && !limits::try_charge(total))
        return false;
    run.reserve(total, total * longest);
    indices.reserve(indices.size() + total);
    append_block_names(run, indices, base, texts, longest, total);
    run.bounds.insert(run.bounds.end(), total, te.bound);
    run.integrality.insert(run.integrality.end(), total, te.flag);
    run.declaration_of.insert(run.declaration_of.end(), total,
                              static_cast<std::uint32_t>(run.declaration));
    block.count = static_cast<std::int64_t>(total);
    run.note_head(base);
    return true;
}

// The alias comments of a block's columns, all of which the block spells as
// variable_text_text: each line is the head and the name after "variable_", the same lines
// as write_alias_line makes of each name. False (nothing written) for a block whose names
// that does not cover.
bool write_block_aliases(const ColumnBlock &b, const NameList &names, GrowingText &out,
                         std::size_t &count) {
    if (b.listed || !b.joined || b.dims.empty() || b.variable.empty() ||
        b.variable.find_first_of("_[") != std::string::npos)
        return false;
    // The index texts hold only letters, digits and '_'. A line needs a letter or a digit
    // after the variable's '_': certain for every line when all texts of one dimension
    // hold one, otherwise looked for line by line.
    bool always = false;
    std::size_t rest_most = 0;
    for (const auto &dim : b.dims) {
        bool all_some = true;
        std::size_t most = 0;
        for (const Value &v : dim) {
            const std::string t = SciPyCSCCodeGenerator::column_index_text(v);
            bool some = false;
            for (char ch : t) {
                if (ch != '_' && !kAsciiAlnum[static_cast<unsigned char>(ch)])
                    return false;
                some = some || ch != '_';
            }
            all_some = all_some && some;
            most = std::max(most, t.size());
        }
        always = always || all_some;
        rest_most += most + 1;
    }
    const std::string head = "# Alias: " + comment_safe(b.variable) + "['";
    const std::size_t skip = b.variable.size() + 1;
    const auto start = static_cast<std::size_t>(b.start);
    const auto n = static_cast<std::size_t>(b.count);
    char *p = out.room(n * (1 + head.size() + rest_most + 2));
    const std::size_t count_before = count;
    for (std::size_t k = 0; k < n; ++k) {
        const std::string_view name = names[start + k];
        if (name.size() < skip || name.size() - skip >= rest_most) {
            // not spelled as the block says: nothing written
            count = count_before;
            return false;
        }
        if (!always && name.find_first_not_of('_', skip) == std::string::npos)
            continue;
        if (count > 0)
            *p++ = '\n';
        std::memcpy(p, head.data(), head.size());
        p += head.size();
        std::memcpy(p, name.data() + skip, name.size() - skip);
        p += name.size() - skip;
        *p++ = '\'';
        *p++ = ']';
        ++count;
    }
    out.written_to(p);
    return true;
}

} // namespace

void SciPyCSCCodeGenerator::add_alias_lines() {
    // At the top level the comments go in as one entry that holds them all, one allocation
    // instead of one per column; inside a block each line takes the indent.
    const bool one_entry = out.indent() == 0;
    std::size_t most = 0;
    if (one_entry)
        for (const auto &vn : var_names)
            most += vn.size() + 16;
    GrowingText block(most);
    std::size_t count = 0;
    AliasBase last;
    if (!one_entry) {
        for (const auto &vn : var_names) {
            GrowingText line;
            if (write_alias_line(vn, last, line, false))
                _add_code_line(line.text());
        }
        return;
    }
    // The columns of this run's blocks from their index texts, the others name by name.
    auto next = m_column_blocks.begin();
    const auto total = static_cast<std::int64_t>(var_names.size());
    for (std::int64_t pos = 0; pos < total;) {
        while (next != m_column_blocks.end() && next->start + next->count <= pos)
            ++next;
        if (next != m_column_blocks.end() && next->start == pos && pos + next->count <= total &&
            write_block_aliases(*next, var_names, block, count)) {
            pos += next->count;
            continue;
        }
        count += write_alias_line(var_names[static_cast<std::size_t>(pos)], last, block, count > 0);
        ++pos;
    }
    if (count == 0)
        return;
    add_owned_line(block.text());
    if (count > 1) {
        const std::string &entry = code_lines().back();
        m_alias_blocks.push_back(
            AliasBlock{entry.data(), entry.size(), alias_ends_hash(entry), count - 1});
    }
}

const SciPyCSCCodeGenerator::AliasBlock *
SciPyCSCCodeGenerator::alias_block(const std::string &line) const {
    for (const AliasBlock &b : m_alias_blocks)
        if (line.data() == b.data && line.size() == b.size && alias_ends_hash(line) == b.hash)
            return &b;
    return nullptr;
}

void SciPyCSCCodeGenerator::_handle_scalar_variable_declaration(const Value &decl,
                                                                ColumnLists &run) {
    std::string name = text_of(decl.at("name"));
    register_column(run, var_indices, name, OrderedMap<std::int64_t>::hash_of(name),
                    type_entry(decl.get("var_type")), name);
}

// The elements of a set (tuples for tuple elements), or a range's integers; an empty list for
// a set whose elements neither the model nor the data gives.
Value SciPyCSCCodeGenerator::_set_elements(const std::string &set_name) {
    const Value name(set_name);
    if (std::optional<Value> list =
            model::named_set_list(name, model_declarations(), data_dict, m_depth))
        return *std::move(list);
    const model::Domain d = model::named_domain(name, model_declarations(), data_dict, m_depth);
    return Value::list(d.known ? d.values() : std::vector<Value>{});
}

void SciPyCSCCodeGenerator::_handle_indexed_variable_declaration(const Value &decl,
                                                                 ColumnLists &run) {
    DepthGuard guard(m_depth);
    const Value &name = decl.at("name");
    const Value &dims = decl.at("dimensions");
    PEMRIX_LOG(log, LOG_DEBUG,
               std::string(kTag) + "_handle_indexed_variable_declaration: name=" + str(name) +
                   ", dims=" + str(dims));
    std::vector<Value> dim_list = py_iter(dims);
    if (!dims.is_list() && !dims.is_tuple() && !dims.is_dict() && !dims.is_str())
        throw no_len(dims);
    TypeEntry te = type_entry(decl.get("var_type"));

    // One named set: one column per element, a tuple element kept in brackets.
    if (dim_list.size() == 1 && kind_at(dim_list[0]) == NodeKind::NamedSetDimension) {
        std::string set_name = text_of(dim_list[0].at("name"));
        Value elements = _set_elements(set_name);
        PEMRIX_LOG(log, LOG_DEBUG,
                   std::string(kTag) + "Elements for " + str(name) + " over " + set_name + ": " +
                       str(elements));
        const std::string base = text_of(name);
        ColumnBlock &block = run.blocks.emplace_back();
        block.start = static_cast<std::int64_t>(run.var_names.size());
        block.variable = base;
        block.dims.push_back(py_iter(elements));
        block.joined = true;
        const std::vector<Value> &elems = block.dims[0];
        limits::charge(elems.size());
        for (const Value &k : elems)
            block.joined = block.joined && !k.is_tuple();
        if (block.joined && !log.on(LOG_DEBUG)) {
            std::vector<std::vector<std::string>> texts(1);
            texts[0].reserve(elems.size());
            for (const Value &k : elems)
                texts[0].emplace_back("_" + column_index_text(k));
            if (append_unseen_block(run, var_indices, block, base, texts, {false}, te, false))
                return;
        }
        // Room for the block's columns at once, as for a product of dimensions below; their
        // names taken to be some half longer than the first one at most.
        const std::size_t first_name =
            base.size() + 2 + (elems.empty() ? 0 : repr(elems[0]).size());
        run.reserve(elems.size(), elems.size() * (first_name + first_name / 2));
        var_indices.reserve(var_indices.size() + elems.size());
        const bool records =
            std::all_of(elems.begin(), elems.end(), [](const Value &k) { return k.is_tuple(); });
        if (records) {
            // A million names of records hash to slots all over the registry's table: each
            // name is made a few columns ahead and its slot asked for then, so that the slot
            // is at hand when the name is registered. (A record's text cannot fail, so making
            // it early changes no error.)
            constexpr std::size_t kAhead = 8;
            std::array<std::string, kAhead> ahead;
            std::array<std::size_t, kAhead> hashes{}; // each name's, made once
            for (std::size_t e = 0; e < elems.size() + kAhead; ++e) {
                std::string &vname = ahead[e % kAhead];
                std::size_t &hash = hashes[e % kAhead];
                if (e >= kAhead)
                    register_column(run, var_indices, vname, hash, te, base, &block,
                                    static_cast<std::int64_t>(e - kAhead));
                if (e < elems.size()) {
                    // Written into the text of the name eight columns back, registered
                    // above: no temporary text per column.
                    vname.assign(base).push_back('[');
                    repr_into(vname, elems[e]);
                    vname.push_back(']');
                    hash = OrderedMap<std::int64_t>::hash_of(vname);
                    __builtin_prefetch(var_indices.first_slot(hash));
                }
            }
            return;
        }
        for (std::size_t e = 0; e < elems.size(); ++e) {
            const Value &k = elems[e];
            std::string vname =
                k.is_tuple() ? base + "[" + repr(k) + "]" : base + "_" + column_index_text(k);
            register_column(run, var_indices, vname, OrderedMap<std::int64_t>::hash_of(vname), te,
                            base, &block, static_cast<std::int64_t>(e));
        }
        return;
    }

    PEMRIX_LOG(log, LOG_DEBUG,
               std::string(kTag) + "Fallback for " + str(name) + ", dims=" + str(dims));
    Value vtype = decl.get("var_type");
    std::vector<std::vector<Value>> dim_ranges;
    std::vector<bool> distinct; // per dimension: its values are known to differ
    std::vector<std::string> symbolic;
    auto integer_range = [&](const Value &start, const Value &end, const char *what) {
        const std::int64_t lo = static_bound(start);
        const std::int64_t hi = static_bound(end);
        PEMRIX_LOG(log, LOG_DEBUG,
                   std::string(kTag) + what + str(name) + ": start=" + repr_int(lo) +
                       ", end=" + repr_int(hi));
        // The declaration charges its elements, the product of its dimensions.
        dim_ranges.push_back(limits::loop_range_values(lo, hi));
        distinct.push_back(true);
        symbolic.push_back("range(" + _emit_symbolic_expr(start) + ", " + _emit_symbolic_expr(end) +
                           " + 1)");
    };
    for (const Value &dim : dim_list) {
        const NodeKind dtype = kind_at(dim);
        if (dtype == NodeKind::RangeIndex) {
            integer_range(dim.at("start"), dim.at("end"), "Range for ");
        } else if (dtype == NodeKind::NamedRangeDimension) {
            const Value &rname = dim.at("name");
            Value rng;
            bool found = false;
            for (const Value &d : py_iter(ast.at("declarations"))) {
                if (kind_at(d) == NodeKind::RangeInline && d.at("name") == rname) {
                    rng = d;
                    found = true;
                    break;
                }
            }
            if (!found) {
                // A range whose bounds come from the data (range R = ...;).
                const Value *entry =
                    data_dict.is_dict() ? data_dict.as_dict().find(rname) : nullptr;
                std::optional<Value> ints;
                if (entry)
                    ints = range_record_values(*entry);
                if (!ints)
                    throw _not_found_error("range", text_of(rname));
                PEMRIX_LOG(log, LOG_DEBUG,
                           std::string(kTag) + "Named range for " + str(name) + ": " + str(*ints));
                symbolic.push_back("range(" + repr(entry->at("start")) + ", " +
                                   repr(entry->at("end")) + " + 1)");
                dim_ranges.push_back(ints->item_vector());
                distinct.push_back(true);
                continue;
            }
            integer_range(rng.at("start"), rng.at("end"), "Named range for ");
        } else if (dtype == NodeKind::NamedSetDimension) {
            // A set written in the model (its declaration's value) counts here as it does
            // for a variable over that set alone; otherwise such a variable would silently
            // lose every column.
            std::string set_name = text_of(dim.at("name"));
            Value set_vals = _set_elements(set_name);
            PEMRIX_LOG(log, LOG_DEBUG,
                       std::string(kTag) + "Named set for " + str(name) + ": " + str(set_vals));
            dim_ranges.push_back(py_iter(set_vals));
            distinct.push_back(false);
            symbolic.push_back(set_name);
        }
    }

    std::string comment = "# OPL: dvar " + str(vtype) + " " + str(name) + "[";
    for (std::size_t i = 0; i < symbolic.size(); ++i) {
        if (i)
            comment += ", ";
        comment += symbolic[i];
    }
    comment += "]";
    _add_code_line(comment_safe(comment));

    // Cartesian product, first dimension outermost.
    for (const auto &r : dim_ranges)
        if (r.empty())
            return;
    const std::string &base = require_text_name(name);
    // Each index text once per dimension, not once per column.
    std::vector<std::vector<std::string>> texts(dim_ranges.size());
    for (std::size_t d = 0; d < dim_ranges.size(); ++d) {
        texts[d].reserve(dim_ranges[d].size());
        for (const Value &v : dim_ranges[d])
            texts[d].emplace_back("_" + column_index_text(v));
    }
    // Room for the block's columns at once, within reason: a product beyond it fails or
    // stops in the loop as it did.
    std::size_t total = 1;
    for (const auto &r : dim_ranges)
        total = __builtin_mul_overflow(total, r.size(), &total) ? SIZE_MAX : total;
    if (total <= (std::size_t{1} << 24)) {
        std::size_t longest = base.size() + (texts.empty() ? 1 : 0);
        for (const auto &ts : texts) {
            std::size_t most = 0;
            for (const std::string &t : ts)
                most = std::max(most, t.size());
            longest += most;
        }
        run.reserve(total, total * longest);
        var_indices.reserve(var_indices.size() + total);
    }
    ColumnBlock &block = run.blocks.emplace_back();
    block.start = static_cast<std::int64_t>(run.var_names.size());
    block.variable = base;
    block.joined = !dim_ranges.empty();
    block.dims = std::move(dim_ranges);
    if (!log.on(LOG_DEBUG) &&
        append_unseen_block(run, var_indices, block, base, texts, distinct, te, true))
        return;
    const auto &ranges = block.dims;
    std::vector<std::size_t> pos(ranges.size(), 0);
    std::int64_t k = 0;
    // The name is kept from one column to the next: the dimensions from `fresh` on are
    // written again, the ones before it stay; cut[d] is where dimension d's text starts,
    // cut[n] where the name ends.
    const std::size_t n_dims = ranges.size();
    std::string column = base;
    std::vector<std::size_t> cut(n_dims + 1, base.size());
    if (n_dims == 0) {
        column.push_back('_');
        cut[0] = column.size();
    }
    std::size_t fresh = 0;
    while (true) {
        limits::charge(1);
        column.resize(cut[fresh]);
        for (std::size_t d = fresh; d < n_dims; ++d) {
            column += texts[d][pos[d]];
            cut[d + 1] = column.size();
        }
        const std::string_view vname = column;
        PEMRIX_LOG(log, LOG_DEBUG,
                   std::string(kTag) + "Adding range-indexed variable: " + std::string(vname));
        register_column(run, var_indices, vname, OrderedMap<std::int64_t>::hash_of(vname), te, base,
                        &block, k++);
        std::size_t d = ranges.size();
        while (d > 0) {
            --d;
            if (++pos[d] < ranges[d].size())
                break;
            pos[d] = 0;
            if (d == 0)
                return;
        }
        fresh = d;
        if (ranges.empty())
            return;
    }
}

// ------------------------------------------------------------------------------------------
// Column names of variable references
// ------------------------------------------------------------------------------------------

bool SciPyCSCCodeGenerator::column_spelled_by(const std::string &column,
                                              const std::vector<Value> &indices) const {
    const std::int64_t *pos = var_indices.find(column);
    if (!pos || *pos < 0 || static_cast<std::size_t>(*pos) >= m_registered_columns ||
        static_cast<std::size_t>(*pos) >= var_names.size() ||
        var_names[static_cast<std::size_t>(*pos)] != column)
        return true;
    const ColumnBlock *block = block_of(*pos);
    if (!block)
        return true;
    const Value registered = block->index_of(*pos);
    const auto &texts = registered.items();
    if (texts.size() != indices.size())
        return false;
    for (std::size_t i = 0; i < indices.size(); ++i)
        if (column_index_text(texts[i]) != column_index_text(indices[i]))
            return false;
    return true;
}

std::string SciPyCSCCodeGenerator::_multi_indexed_var_name(const Value &expr, const Value &env,
                                                           const IndexValueFn &eval_index_expr) {
    if (kind_at(expr) != NodeKind::IndexedName)
        return text_of(expr.at("name"));
    const Value &base_v = expr.at("name");
    std::string base = text_of(base_v);
    std::vector<Value> index_values;
    Value dims = expr.get("dimensions");
    if (!dims.is_none()) {
        for (const Value &dim : py_iter(dims)) {
            Value idx_val;
            if (is_node(dim, NodeKind::NumberLiteralIndex)) {
                idx_val = dim.at("value");
            } else if (eval_index_expr) {
                idx_val = eval_index_expr(dim, env);
            } else {
                Value n = dim.get("name");
                idx_val = env.is_dict() && !n.is_none() ? env.as_dict().get(n) : Value();
            }
            if (idx_val.is_tuple() && idx_val.items().size() == 2 && idx_val.items()[0].is_dict()) {
                // Copy out before assigning: the pair owns the item.
                Value inner = idx_val.items()[1];
                idx_val = std::move(inner);
            }
            index_values.push_back(std::move(idx_val));
        }
    }

    auto known = [&](const std::string &cand) {
        return var_indices.contains(cand) ||
               (data_dict.is_dict() && data_dict.as_dict().contains(Value(cand)));
    };
    if (index_values.size() == 1 && index_values[0].is_tuple()) {
        std::string cand = base + "[" + repr(index_values[0]) + "]";
        if (known(cand))
            return cand;
    }
    {
        std::string cand = base + "[" + repr(Value::tuple(index_values)) + "]";
        if (known(cand))
            return cand;
    }
    if (index_values.size() == 1) {
        std::string cand = base + "_" + column_index_text(index_values[0]);
        if (known(cand) && column_spelled_by(cand, index_values))
            return cand;
    }
    std::string joined;
    for (const auto &v : index_values)
        joined += "_" + column_index_text(v);
    if (index_values.size() >= 2) {
        std::string cand = base + joined;
        if (known(cand) && column_spelled_by(cand, index_values))
            return cand;
    }
    if (base.find('[') != std::string::npos && base.find(']') != std::string::npos) {
        std::string clean;
        for (char ch : base) {
            if (ch == '[')
                clean.push_back('_');
            else if (ch == ']' || ch == '(' || ch == ')' || ch == ' ')
                continue;
            else if (ch == ',')
                clean.push_back('_');
            else
                clean.push_back(ch);
        }
        std::string cand = clean + (joined.empty() ? std::string("_") : joined);
        if (known(cand))
            return cand;
    }
    return base;
}

// ------------------------------------------------------------------------------------------
// Variable and expression bounds
// ------------------------------------------------------------------------------------------

SciPyCSCCodeGenerator::BoundsPair SciPyCSCCodeGenerator::_var_bounds_safe(const Value &node) {
    const NodeKind k = node_kind(node);
    if (k == NodeKind::Name || k == NodeKind::IndexedName) {
        Value base_name = k == NodeKind::Name ? node.get("value") : node.get("name");
        if (!base_name.is_str())
            return {};
        for (const Value &d : _find_decls(base_name.as_str(), Value())) {
            if (!in_group(node_kind(d), DeclGroup::Dvar))
                continue;
            if (auto p = declared_pair(d.get("var_type")))
                return *p;
        }
        return {};
    }
    if (k == NodeKind::Number) {
        double v = node.has("value") ? py_float(node.at("value")) : 0.0;
        return {v, v};
    }
    return {};
}

namespace {

// The Python-visible pairs hold none for an open side; the arithmetic is the shared one.
SciPyCSCCodeGenerator::BoundsPair pair_of(const model::Interval &b) {
    return {b.lower(), b.upper()};
}

model::Interval interval_of(const SciPyCSCCodeGenerator::BoundsPair &p) {
    return model::Interval::sides(p.first, p.second);
}

} // namespace

// Sides that are none never combine (Python callers read a half-open operand as unknown).
SciPyCSCCodeGenerator::BoundsPair SciPyCSCCodeGenerator::_linear_bounds_safe(const Value &node) {
    DepthGuard guard(m_depth);
    const NodeKind kind = node_kind(node);
    if (kind == NodeKind::Name || kind == NodeKind::IndexedName || kind == NodeKind::Number) {
        if (kind == NodeKind::Number)
            return _var_bounds_safe(node);
        std::string vname;
        if (kind == NodeKind::Name) {
            vname = text_of(node.get("value"));
        } else {
            try {
                vname = _multi_indexed_var_name(node, Value::dict());
            } catch (const InternalError &) {
                throw;
            } catch (const PyError &) {
                vname = text_of(node.get("name"));
            }
        }
        if (!_collected_lbs)
            return _var_bounds_safe(node);
        flush_recorded_bounds();
        std::optional<double> lb = collected(_collected_lbs, vname);
        std::optional<double> ub = collected(_collected_ubs, vname);
        // Bounds collected under the declared name of an indexed variable come from the
        // constraints of some of its elements; they are not lent to the other elements.
        if (!lb && !ub)
            return _var_bounds_safe(node);
        return pair_of(
            model::meet(model::Interval::sides(lb, ub), interval_of(_var_bounds_safe(node))));
    }
    if (kind == NodeKind::UnaryOp && op_of(node) == Op::Sub) {
        Value v = node.get("value");
        if (!v.is_dict())
            return {};
        const model::Interval b = interval_of(_linear_bounds_safe(v));
        if (!b.bounded())
            return {};
        return pair_of(-b);
    }
    if (kind == NodeKind::Binop) {
        const Op op = op_of(node);
        Value left = node.get("left");
        Value right = node.get("right");
        if (!left.is_dict() || !right.is_dict())
            return {};
        if (op == Op::Add || op == Op::Sub) {
            const model::Interval l = interval_of(_linear_bounds_safe(left));
            const model::Interval r = interval_of(_linear_bounds_safe(right));
            if (!l.bounded() || !r.bounded())
                return {};
            return pair_of(op == Op::Add ? l + r : l - r);
        }
        if (op == Op::Mul) {
            auto is_ref = [](const Value &n) {
                return is_node(n, NodeKind::Name) || is_node(n, NodeKind::IndexedName);
            };
            double k = 0.0;
            BoundsPair vb;
            if (is_node(left, NodeKind::Number) && is_ref(right)) {
                k = left.has("value") ? py_float(left.at("value")) : 0.0;
                vb = _var_bounds_safe(right);
            } else if (is_node(right, NodeKind::Number) && is_ref(left)) {
                k = right.has("value") ? py_float(right.at("value")) : 0.0;
                vb = _var_bounds_safe(left);
            } else {
                return {};
            }
            const model::Interval b = interval_of(vb);
            if (!b.bounded())
                return {};
            return pair_of(model::scale(b, k));
        }
        return {};
    }
    return {};
}

SciPyCSCCodeGenerator::BoundsPair
SciPyCSCCodeGenerator::_infer_var_bounds(const std::string &vname) {
    if (const std::int64_t *idx = var_indices.find(vname); idx && has_bounds) {
        if (*idx >= 0 && static_cast<std::size_t>(*idx) < bounds.size()) {
            const Bound &b = bounds[static_cast<std::size_t>(*idx)];
            bool lo_ok = b.lo.is_none() || b.lo.is_number();
            bool hi_ok = b.hi.is_none() || b.hi.is_number();
            if (lo_ok && hi_ok)
                return {number_of(b.lo), number_of(b.hi)};
        }
    }
    flush_recorded_bounds();
    std::optional<double> lb = collected(_collected_lbs, vname);
    std::optional<double> ub = collected(_collected_ubs, vname);
    if (lb || ub)
        return {lb, ub};
    // Bounds collected under a variable's declared name belong to some of its elements
    // only, so a column name is never answered from its leading identifier.
    return {};
}

} // namespace pemrix::matrix
