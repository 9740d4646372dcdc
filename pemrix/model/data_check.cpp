// The data checked against the model's declarations, once, before either back end reads it.
//
// A value that its declaration forbids (a fraction for an int, a number in a set of texts,
// a text where a number belongs), keyed data that misses an element of its index sets, and a
// parameter computed from the data whose value its type cannot hold are faults here, with
// the one text both back ends report. The checks also put the data in the forms both back
// ends read, so that they read the same values: int data as ints, each element of a set
// once, a tuple array's keyed data in its index set's order.
#include <algorithm>
#include <cmath>
#include <limits>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/text.hpp"
#include "_shared/value_set.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/evaluate.hpp"
#include "model/functions.hpp"
#include "model/model.hpp"
#include "model/node_kind.hpp"
#include "model/operator.hpp"
#include "record_sets/record_sets.hpp"

namespace pemrix::model {

namespace {

bool is_seq(const Value &v) { return v.is_list() || v.is_tuple(); }
bool is_container(const Value &v) { return v.is_list() || v.is_tuple() || v.is_dict(); }

bool is_param(NodeKind k) { return in_group(k, DeclGroup::Param); }
bool is_set(NodeKind k) { return in_group(k, DeclGroup::Set); }

// What one value of a declared type ("int", "float", "string", "boolean", with "+" for
// non-negative numbers) becomes: kept as it is, converted, or refused.
enum class LeafFit { Kept, Converted, Refused };

struct LeafRule {
    enum class As : std::uint8_t { String, Boolean, Int, Float, Any } as = As::Any;
    bool non_negative = false;
};

LeafRule leaf_rule(std::string_view type) {
    LeafRule r;
    r.non_negative = !type.empty() && type.back() == '+';
    if (r.non_negative)
        type.remove_suffix(1);
    if (type == "string")
        r.as = LeafRule::As::String;
    else if (type == "boolean")
        r.as = LeafRule::As::Boolean;
    else if (type == "int")
        r.as = LeafRule::As::Int;
    else if (type == "float")
        r.as = LeafRule::As::Float;
    return r;
}

LeafFit leaf_fit(const Value &v, LeafRule r) {
    const auto sign_ok = [&](double d) { return !(r.non_negative && d < 0.0); };
    switch (r.as) {
    case LeafRule::As::String:
        return v.is_str() ? LeafFit::Kept : LeafFit::Refused;
    case LeafRule::As::Boolean:
        if (v.is_bool())
            return LeafFit::Kept;
        if (v.is_number() && (v.to_double() == 0.0 || v.to_double() == 1.0))
            return LeafFit::Converted;
        return LeafFit::Refused;
    case LeafRule::As::Int:
        if (v.is_int())
            return sign_ok(static_cast<double>(v.as_int())) ? LeafFit::Kept : LeafFit::Refused;
        if (v.is_bool())
            return LeafFit::Kept;
        if (v.is_float()) {
            // an integral float within the 64-bit integers is that integer; inf, nan and
            // 1e300 are no int
            const double d = v.as_float();
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
                return sign_ok(d) ? LeafFit::Converted : LeafFit::Refused;
        }
        return LeafFit::Refused;
    case LeafRule::As::Float:
        if (v.is_float())
            return sign_ok(v.as_float()) ? LeafFit::Kept : LeafFit::Refused;
        if (v.is_int())
            return sign_ok(static_cast<double>(v.as_int())) ? LeafFit::Kept : LeafFit::Refused;
        return v.is_bool() ? LeafFit::Kept : LeafFit::Refused;
    case LeafRule::As::Any:
        break;
    }
    return LeafFit::Kept;
}

// One value in its declared type; nullopt when the type does not hold it.
std::optional<Value> typed_leaf(const Value &v, std::string_view type) {
    const LeafRule rule = leaf_rule(type);
    switch (leaf_fit(v, rule)) {
    case LeafFit::Kept:
        return v;
    case LeafFit::Converted:
        if (rule.as == LeafRule::As::Boolean)
            return Value(v.to_double() == 1.0);
        return Value(static_cast<std::int64_t>(v.as_float()));
    case LeafFit::Refused:
        break;
    }
    return std::nullopt;
}

// A set element or a key as the data's mappings hold it: a tuple for a list.
Value as_key(const Value &v) { return v.is_list() ? Value::tuple(v.items()) : v; }

class DataCheck {
  public:
    DataCheck(const Value &ast, Value &data, int &depth, bool data_file)
        : m_ast(ast), m_decls(ast), m_data(data), dd(data.as_dict()), m_depth(depth),
          m_data_file(data_file) {}

    void run() {
        for (const Value &decl : m_decls.all())
            given(decl);
        for (const Value &decl : m_decls.all())
            no_text_set(decl);
        for (const Value &decl : m_decls.all())
            arrays_as_lists(decl);
        for (const Value &decl : m_decls.all())
            flat_key_values(decl);
        for (const Value &decl : m_decls.all())
            value_types(decl);
        for (const Value &decl : m_decls.all())
            elements_once(decl);
        for (const Value &decl : m_decls.all())
            keyed_by_tuples(decl);
        for (const Value &decl : m_decls.all())
            range_bounds(decl);
        for (const Value &decl : m_decls.all())
            shapes(decl);
        const std::unordered_set<std::string> used = used_names(m_ast, m_decls.all(), m_depth);
        for (const Value &decl : m_decls.all()) {
            const Value name = decl.get("name");
            if (name.is_str() && used.count(name.as_str()))
                every_key_given(decl);
        }
        for (const Value &decl : m_decls.all())
            computed_value(decl);
    }

  private:
    const Value &m_ast;
    Declarations m_decls;
    Value &m_data;
    Dict &dd;
    int &m_depth;
    const bool m_data_file;        // the model came with a data file
    const Value *m_decl = nullptr; // the declaration being checked

    [[noreturn]] void fail(DataFault::Kind kind, std::string message) {
        throw DataFault{kind, m_decl ? node_line(*m_decl) : std::nullopt, std::move(message),
                        m_decl ? m_decl->get("name") : Value()};
    }

    [[noreturn]] void wrong_type(std::string_view what, const Value &name, const std::string &field,
                                 const std::string &type, const Value &v) {
        std::string where = std::string(what) + shown_text(name) + "'";
        if (!field.empty())
            where += " field '" + field + "'";
        fail(DataFault::Kind::WrongType, where + std::string(kDeclaredAs) + type +
                                             std::string(kButDataHolds) + quoted_value(v) + ".");
    }

    // The data entry of a declaration's name; null when the data gives none.
    Value *entry_of(const Value &decl) {
        const Value name = decl.get("name");
        if (!name.is_str())
            return nullptr;
        Value *v = dd.find(name);
        return v && !v->is_none() ? v : nullptr;
    }

    // ---- the data gives what only it can fill ----
    // A set or range without data would be empty, and every sum, forall and variable over it
    // would vanish; a parameter has no value to stand for, and the script would fail on it.
    void given(const Value &decl) {
        const Value name = decl.get("name");
        if (!name.is_str() || !dd.get(name).is_none() ||
            !dd.get(Value(name.as_str() + "__map")).is_none())
            return;
        const NodeKind k = node_kind(decl);
        m_decl = &decl;
        const std::string shown = shown_text(name);
        // "Hint: give 'S' its elements in the data file (" or "Hint: give a data file that
        // lists its elements ("
        auto hint = [&](std::string_view in_file, std::string_view no_file) {
            return m_data_file ? std::string(kNoDataHint1) + shown + std::string(in_file)
                               : std::string(kNoDataFileHint) + std::string(no_file);
        };
        const std::string no_data(m_data_file ? kNoData : kNoDataFile);
        const bool a_range = k == NodeKind::RangeExternal || decl.get(kDeclaredRangeKey).truthy();
        if (a_range)
            fail(DataFault::Kind::MissingData, std::string(kRangeQ) + shown + no_data +
                                                   hint(kNoRangeDataHint2, kNoRangeDataFileHint2) +
                                                   shown + std::string(kNoRangeDataHint3) + shown +
                                                   std::string(kNoRangeDataHint4));
        if (in_group(k, DeclGroup::ExternalSet))
            fail(DataFault::Kind::MissingData, std::string(kSetQ) + shown + no_data +
                                                   hint(kNoSetDataHint2, kNoSetDataFileHint2) +
                                                   shown + std::string(kNoSetDataHint3));
        if (in_group(k, DeclGroup::ExternalParam) || k == NodeKind::TupleArrayExternal)
            fail(DataFault::Kind::MissingData, std::string(kParamQ) + shown + no_data +
                                                   hint(kNoDataHint2, kNoDataFileHint2) + shown +
                                                   std::string(kNoDataHint3));
    }

    // ---- a set's data is a list of elements ----
    // One text would be taken apart into its characters.
    void no_text_set(const Value &decl) {
        if (!is_set(node_kind(decl)))
            return;
        m_decl = &decl;
        const Value name = decl.get("name");
        auto refuse_text = [&](const Value &v) {
            const Value seq = records::set_data_elements(v);
            if (seq.is_str())
                fail(DataFault::Kind::WrongType, std::string(kSetQ) + shown_text(name) +
                                                     std::string(notes::kSetIsText) +
                                                     quoted_value(seq) + ".");
        };
        if (const Value *v = entry_of(decl))
            refuse_text(*v);
        refuse_text(decl.get("value"));
    }

    // ---- an array handed in as a Python tuple is the list it spells ----
    // A caller of the Python surface writes (1, 2, 3) and [1, 2, 3] alike for w[I]; both back
    // ends read arrays as lists, and one of them would take a tuple for a key. Keys of keyed
    // data stay as they are: there a tuple names several positions or a tuple element.
    void arrays_as_lists(const Value &decl) {
        const Value type = decl.get("value_type");
        if (!in_group(node_kind(decl), DeclGroup::ExternalParam) ||
            !decl.get("dimensions").truthy() || !type.is_str() ||
            leaf_rule(type.as_str()).as == LeafRule::As::Any)
            return;
        Value *v = entry_of(decl);
        if (!v)
            return;
        if (holds_tuple(*v))
            *v = tuple_free(*v);
        // [[key, row], ...] gives the rows by their keys, as a mapping from key to row does:
        // both back ends read the mapping, and a key given twice is refused as keyed data's is
        if (decl.get("dimensions").items().size() >= 2 && v->is_list() && keyed_rows(*v)) {
            m_decl = &decl;
            Value m = Value::dict();
            Dict &d = m.as_dict();
            for (const Value &row : v->items()) {
                const Value &key = row.items()[0];
                if (d.contains(key))
                    fail(DataFault::Kind::MissingKey,
                         std::string(kDataKeyTwice1) + quoted_value(key) +
                             std::string(kDataKeyTwice2) +
                             quoted_text(shown_text(decl.get("name"))) + ". " +
                             std::string(kDataKeyTwiceHint));
                d.append_new(key, row.items()[1]);
            }
            *v = std::move(m);
        }
    }

    bool holds_tuple(const Value &v) {
        DepthGuard guard(m_depth);
        if (v.is_tuple())
            return true;
        if (v.is_list())
            return std::any_of(v.items().begin(), v.items().end(),
                               [&](const Value &x) { return is_container(x) && holds_tuple(x); });
        bool any = false;
        if (v.is_dict() && !is_node(v, NodeKind::RangeData))
            v.as_dict().for_each([&](const Value &, const Value &x) {
                any = any || (is_container(x) && holds_tuple(x));
            });
        return any;
    }

    Value tuple_free(const Value &v) {
        DepthGuard guard(m_depth);
        if (is_seq(v)) {
            std::vector<Value> items;
            items.reserve(v.items().size());
            for (const Value &x : v.items())
                items.push_back(is_container(x) ? tuple_free(x) : x);
            return Value::list(std::move(items));
        }
        if (!v.is_dict() || is_node(v, NodeKind::RangeData))
            return v;
        Value out = Value::dict();
        for (const auto &[key, x] : v.as_dict().entries())
            out.as_dict().set(key, is_container(x) ? tuple_free(x) : x);
        return out;
    }

    // ---- a flat key/value list of an indexed parameter becomes a mapping ----
    // Only when its keys are elements of the first index set (or that set is not known): a
    // text among the values of a list over a set is a value of the wrong type, not a key.
    void flat_key_values(const Value &decl) {
        const Value dims_v = decl.get("dimensions");
        if (!is_param(node_kind(decl)) || !is_seq(dims_v) || dims_v.items().empty())
            return;
        Value *v = entry_of(decl);
        if (!v || !flat_key_value_list(*v))
            return;
        const Domain dom = dimension_domain(dims_v.items()[0], m_decls, m_data, m_depth);
        const auto &items = v->items();
        if (dom.known && !dom.is_range)
            for (std::size_t i = 0; i < items.size(); i += 2)
                if (dom.ordinal(items[i]) < 0)
                    return;
        Value m = Value::dict();
        for (std::size_t i = 0; i < items.size(); i += 2)
            m.as_dict().set(items[i], items[i + 1]);
        *v = std::move(m);
    }

    // ---- values of the declared type ----
    void value_types(const Value &decl) {
        m_decl = &decl;
        const NodeKind k = node_kind(decl);
        Value *v = entry_of(decl);
        if (!v)
            return;
        const Value name = decl.get("name");
        const Value type = decl.get("value_type");
        if (is_set(k) && type.is_str()) {
            set_element_types(name, type.as_str(), *v);
        } else if (k == NodeKind::SetOfTuples || k == NodeKind::SetOfTuplesExternal) {
            tuple_field_types(kSetQ, name, decl.get("tuple_type"), records::set_data_elements(*v));
        } else if (k == NodeKind::TupleArray || k == NodeKind::TupleArrayExternal) {
            if (v->is_dict())
                tuple_array_in_order(decl, *v);
            tuple_field_types(kParamQ, name, decl.get("tuple_type"), *v);
            tuple_arity(name, decl.get("tuple_type"), *v);
            tuple_rows(decl, *v);
        } else if (is_param(k) && type.is_str()) {
            // a scalar parameter given a list or a set is refused by the shape checks
            if (!decl.get("dimensions").truthy() && is_container(*v))
                return;
            const LeafRule rule = leaf_rule(type.as_str());
            if (!needs_typing(*v, rule, type.as_str(), name))
                return;
            bool changed = false;
            Value checked = typed_data(*v, type.as_str(), name, changed);
            if (changed)
                *v = std::move(checked);
        }
    }

    // typed_data's walk without its copies: whether some value would be converted. Refuses
    // what typed_data refuses, in the same order.
    bool needs_typing(const Value &v, LeafRule rule, std::string_view type, const Value &name) {
        DepthGuard guard(m_depth);
        if (!is_container(v))
            return leaf_needs_typing(v, rule, type, name);
        bool any = false;
        auto item = [&](const Value &x) {
            if (is_container(x))
                any = needs_typing(x, rule, type, name) || any;
            else if (leaf_fit(x, rule) != LeafFit::Kept)
                any = leaf_needs_typing(x, rule, type, name) || any;
        };
        if (v.is_dict())
            v.as_dict().for_each([&](const Value &, const Value &x) { item(x); });
        else
            for (const Value &x : v.items())
                item(x);
        return any;
    }

    bool leaf_needs_typing(const Value &v, LeafRule rule, std::string_view type,
                           const Value &name) {
        const LeafFit fit = leaf_fit(v, rule);
        if (fit == LeafFit::Refused)
            wrong_type(kParamQ, name, "", std::string(type), v);
        return fit == LeafFit::Converted;
    }

    Value typed_data(const Value &v, std::string_view type, const Value &name, bool &changed) {
        DepthGuard guard(m_depth);
        if (is_seq(v)) {
            std::vector<Value> items;
            items.reserve(v.items().size());
            bool here = false;
            for (const Value &item : v.items())
                items.push_back(typed_data(item, type, name, here));
            if (!here)
                return v;
            changed = true;
            return v.is_list() ? Value::list(std::move(items)) : Value::tuple(std::move(items));
        }
        if (v.is_dict()) {
            Value out = Value::dict();
            bool here = false;
            for (const auto &[key, item] : v.as_dict().entries())
                out.as_dict().set(key, typed_data(item, type, name, here));
            if (!here)
                return v;
            changed = true;
            return out;
        }
        std::optional<Value> leaf = typed_leaf(v, type);
        if (!leaf)
            wrong_type(kParamQ, name, "", std::string(type), v);
        if (leaf->kind() != v.kind())
            changed = true;
        return *leaf;
    }

    // The elements of a typed set; integral floats of an int set become ints.
    void set_element_types(const Value &name, const std::string &type, Value &data) {
        const Value seq = records::set_data_elements(data);
        if (!is_seq(seq))
            return; // a range record holds integers by construction; a text is refused later
        std::vector<Value> items;
        items.reserve(seq.items().size());
        bool changed = false;
        for (const Value &e : seq.items()) {
            std::optional<Value> leaf = typed_leaf(e, type);
            if (!leaf)
                wrong_type(kSetQ, name, "", "{" + type + "}", e);
            changed = changed || leaf->kind() != e.kind();
            items.push_back(std::move(*leaf));
        }
        if (!changed)
            return;
        // 2.0 made 2 equals what it equalled before: elements told apart stay apart
        const bool distinct = seq.is_list() && seq.as_list().distinct;
        data = Value::list(std::move(items));
        data.as_list().distinct = distinct;
        data.as_list().plain = true; // scalars, each of them
    }

    // The fields of a tuple type; nullopt where the name is no tuple type with a field list.
    std::optional<std::vector<Value>> tuple_fields(const Value &tuple_type) {
        const Value *tdecl = m_decls.first(tuple_type);
        if (!tdecl || !is_node(*tdecl, NodeKind::TupleType))
            return std::nullopt;
        const Value fields = tdecl->get("fields");
        return is_seq(fields) ? std::optional(fields.item_vector()) : std::nullopt;
    }

    // Field values of tuples (set elements or array rows) against the tuple type's fields.
    void tuple_field_types(std::string_view what, const Value &name, const Value &tuple_type,
                           const Value &rows) {
        const auto fields_of = tuple_fields(tuple_type);
        if (!fields_of || !is_seq(rows))
            return;
        const std::vector<Value> &fields = *fields_of;
        // Each field's rule, read once for all the rows (a set of a million tuples); a field
        // of no declared type takes any value.
        std::vector<std::optional<LeafRule>> rules;
        rules.reserve(fields.size());
        for (const Value &field : fields) {
            const Value ftype = field.get("type");
            rules.push_back(ftype.is_str() ? std::optional(leaf_rule(ftype.as_str()))
                                           : std::nullopt);
        }
        for (const Value &row : rows.items()) {
            const Value &items = records::set_data_elements(row);
            if (!is_seq(items))
                continue;
            const ItemSpan vals = items.items();
            for (std::size_t k = 0; k < vals.size() && k < fields.size(); ++k) {
                if (!rules[k] || leaf_fit(vals[k], *rules[k]) != LeafFit::Refused)
                    continue;
                wrong_type(what, name, shown_text(fields[k].get("name")),
                           fields[k].get("type").as_str(), vals[k]);
            }
        }
    }

    // A row of a tuple array holds no more values than its tuple type has fields: the values
    // past the last field would be dropped.
    void tuple_arity(const Value &name, const Value &tuple_type, const Value &rows) {
        const auto fields = tuple_fields(tuple_type);
        if (!fields || !is_seq(rows))
            return;
        const auto n_fields = static_cast<std::int64_t>(fields->size());
        std::int64_t row_no = 0;
        for (const Value &row : rows.items()) {
            ++row_no;
            if (!is_seq(row) || static_cast<std::int64_t>(row.items().size()) <= n_fields)
                continue;
            fail(DataFault::Kind::Length,
                 std::string(kParamQ) + shown_text(name) + std::string(kRow) + repr_int(row_no) +
                     std::string(kHasSpace) +
                     repr_int(static_cast<std::int64_t>(row.items().size())) +
                     std::string(kValuesButTupleType) + shown_text(tuple_type) + std::string(kHas) +
                     repr_int(n_fields) + std::string(kFieldsEnd));
        }
    }

    // One tuple per element of a tuple array's index set: a row left over would be dropped,
    // and one missing would leave an element without its record.
    void tuple_rows(const Value &decl, const Value &v) {
        if (!is_seq(v))
            return;
        const Value set = decl.get("index_set");
        const Domain dom = tuple_array_domain(decl, m_decls, m_data, m_depth);
        const auto rows = static_cast<std::int64_t>(v.items().size());
        if (!dom.known || rows == dom.size())
            return;
        const std::string head = std::string(kParamQ) + shown_text(decl.get("name")) +
                                 std::string(kHas) + repr_int(rows);
        const std::string tail = " has " + repr_int(dom.size()) + std::string(kElementsEnd);
        if (!set.is_none())
            fail(DataFault::Kind::Length,
                 head + std::string(kRowsButSet) + shown_text(set) + "'" + tail);
        const Value dim = decl.get("dimensions").items()[0];
        fail(DataFault::Kind::Length, head + std::string(kRowsButRange) +
                                          (is_node(dim, NodeKind::NamedRangeDimension)
                                               ? "'" + shown_text(dim.get("name")) + "'"
                                               : repr_int(dom.start) + ".." + repr_int(dom.end)) +
                                          tail);
    }

    // Keyed data of a tuple array, #["v": <4, 5>, ...]#, laid out as the positional form: one
    // tuple per element of the index set, in its order.
    void tuple_array_in_order(const Value &decl, Value &v) {
        const Domain dom = tuple_array_domain(decl, m_decls, m_data, m_depth);
        if (!dom.known)
            return;
        std::vector<Value> rows;
        rows.reserve(static_cast<std::size_t>(dom.size()));
        for (const Value &e : dom.values()) {
            const Value *row = v.as_dict().find(e);
            if (!row)
                fail(DataFault::Kind::MissingKey,
                     std::string(kParamQ) + shown_text(decl.get("name")) +
                         std::string(kNoValueFor) + quoted_value(e) + std::string(kNoValueForEnd));
            rows.push_back(*row);
        }
        v = Value::list(std::move(rows));
    }

    // ---- each element of a set once ----
    // A set given as a list in the data may repeat an element; the set holds it once, at its
    // first place, as a set written with braces does.
    void elements_once(const Value &decl) {
        if (!is_set(node_kind(decl)))
            return;
        Value *v = entry_of(decl);
        // a set the data file wrote { ... } had its repeats dropped as it was read
        if (!v || !v->is_list() || v->as_list().distinct)
            return;
        const auto &items = v->items();
        // The key of each element: the element itself, or the tuple made of a list (only
        // where the set has a list in it are the keys a list of their own).
        std::vector<Value> made;
        if (std::any_of(items.begin(), items.end(), [](const Value &e) { return e.is_list(); })) {
            made.reserve(items.size());
            for (const Value &e : items)
                made.push_back(e.is_list() ? as_key(e) : e);
        }
        const std::vector<char> first = ValueSet(made.empty() ? items : made).insert_each();
        const auto kept = static_cast<std::size_t>(std::count(first.begin(), first.end(), 1));
        if (kept == items.size())
            return;
        std::vector<Value> once;
        once.reserve(kept);
        for (std::size_t i = 0; i < items.size(); ++i)
            if (first[i])
                once.push_back(items[i]);
        *v = Value::list(std::move(once));
    }

    // ---- a list over a set of tuples is keyed by the tuples ----
    // [10, 20] for c[P], P = {<1, 2>, <3, 4>}: both back ends look such an array up by its
    // tuples and would not pair the list with the set's order. The data file's reader keys
    // its lists so as it reads them; this does the same for data handed in as Python values.
    // A list of another length is left to the shape checks, which word its fault.
    void keyed_by_tuples(const Value &decl) {
        const Value dims = decl.get("dimensions");
        if (!in_group(node_kind(decl), DeclGroup::ExternalParam) || !is_seq(dims) ||
            dims.items().size() != 1 || !is_node(dims.items()[0], NodeKind::NamedSetDimension))
            return;
        const Value *set = m_decls.first(dims.items()[0].get("name"));
        if (!set || !in_group(node_kind(*set), DeclGroup::TupleSet))
            return;
        Value *v = entry_of(decl);
        if (!v || !v->is_list() || v->items().empty() || read_entry(decl) != v)
            return;
        const Domain dom = dimension_domain(dims.items()[0], m_decls, m_data, m_depth);
        const auto n = static_cast<std::int64_t>(v->items().size());
        if (!dom.known || dom.is_range || dom.size() != n ||
            !std::all_of(dom.elements.begin(), dom.elements.end(),
                         [](const Value &e) { return is_seq(e); }) ||
            std::any_of(v->items().begin(), v->items().end(), is_container))
            return;
        Value m = Value::dict();
        for (std::size_t i = 0; i < v->items().size(); ++i)
            m.as_dict().set(as_key(dom.elements[i]), v->items()[i]);
        *v = std::move(m);
    }

    // ---- range bounds over the data ----
    // A range declared over the data whose bound names nothing, is no bound at all or leaves
    // the 64-bit integers is refused at its declaration, whether or not the model reads it,
    // and so is an index range of a declaration past the 64-bit integers: both back ends then
    // stop at the same line. Other faults of a bound are refused where data is laid out over
    // the range (whole_bounds), or are the back ends' own to word where they read it.
    void range_bounds(const Value &decl) {
        m_decl = &decl;
        if (is_node(decl, NodeKind::RangeInline)) {
            bound(decl.get("start"), true);
            bound(decl.get("end"), true);
        }
        const Value dims = decl.get("dimensions");
        if (!is_seq(dims))
            return;
        for (const Value &dim : dims.items())
            if (is_node(dim, NodeKind::RangeIndex)) {
                bound(dim.get("start"), false);
                bound(dim.get("end"), false);
            }
    }

    void bound(const Value &expr, bool declared_range) {
        const Evaluated v = range_bound(expr, m_decls, m_data, m_depth);
        switch (v.fault) {
        case EvalFault::Overflow:
            fail(DataFault::Kind::Overflow, value_fault_text(v));
        case EvalFault::Undeclared:
            if (declared_range)
                fail(DataFault::Kind::Undeclared,
                     std::string(kUndeclared) + quoted_value(v.node.get("value")));
            return;
        case EvalFault::Unsupported:
        // range_bound words these as Unsupported
        case EvalFault::NotGround:
        case EvalFault::TypeMismatch:
        case EvalFault::OutOfDomain:
            if (declared_range)
                fail(DataFault::Kind::Unsupported, unsupported_bound_text(v));
            return;
        // no whole number once the data is read: at the declaration, as the model alone would
        // be refused when it is read
        case EvalFault::NotInteger:
            fail(DataFault::Kind::BoundValue, value_fault_text(v));
        case EvalFault::None:
        case EvalFault::NoValue:
        case EvalFault::DivisionByZero:
        case EvalFault::FunctionDomain:
            return;
        }
    }

    // ---- data shaped as its declaration ----
    // At every index position a list has one entry per element, a value stands where the
    // last position is reached and a list or keyed data before it: a longer list would be
    // cut, a shorter one would miss values, and a value at the wrong depth would be read as
    // something else. Values written in the model (int c[1..3] = [1, 2];) are held to it as
    // the data is; of the data, what the lookups read: <name>__map where the data gives it.
    void shapes(const Value &decl) {
        const NodeKind k = node_kind(decl);
        const bool written = k == NodeKind::ParameterInlineIndexed;
        if (!(written || in_group(k, DeclGroup::ExternalParam)) || !decl.get("dimensions").truthy())
            return;
        m_decl = &decl;
        const Value value = written ? decl.get("value") : Value();
        const Value *v = written ? &value : read_entry(decl);
        const Value dims_v = decl.get("dimensions");
        if (!v || !is_seq(dims_v) || dims_v.items().empty())
            return;
        const ItemSpan dims = dims_v.items();
        std::vector<Domain> doms;
        doms.reserve(dims.size());
        for (const Value &dim : dims) {
            doms.push_back(shape_domain(dim));
            if (!doms.back().known && !v->is_dict())
                whole_bounds(dim);
        }
        if (!is_container(*v)) {
            if (!written && doms[0].known)
                not_a_list(decl, dims.size(), 0);
            return;
        }
        if (dims.size() == 1) {
            if (is_seq(*v))
                one_list(decl, dims[0], doms[0], *v, written);
            else if (v->is_dict() && !written)
                scalars_per_key(decl, dims[0], *v);
            return;
        }
        if (v->is_dict()) {
            if (!written)
                walk_shape(decl, *v, dims, doms, 0);
            return;
        }
        if (keyed_rows(*v)) {
            for (const Value &row : v->items())
                walk_shape(decl, row.items()[1], dims, doms, 1, &row.items()[0]);
            return;
        }
        walk_shape(decl, *v, dims, doms, 0);
        if (dims.size() == 2 && !doms[1].known)
            rectangular(decl, *v);
    }

    // The data entry that a parameter's lookups read: its keyed alternative <name>__map
    // where the data gives one, else its own.
    const Value *read_entry(const Value &decl) {
        const Value name = decl.get("name");
        if (name.is_str())
            if (const Value *m = dd.find(Value(name.as_str() + "__map")); m && !m->is_none())
                return m;
        return entry_of(decl);
    }

    // The domain of one index position; a named range that nothing declares (a tree built by
    // hand) has the bounds its dimension carries.
    Domain shape_domain(const Value &dim) {
        Domain d = dimension_domain(dim, m_decls, m_data, m_depth);
        if (d.known || !is_node(dim, NodeKind::NamedRangeDimension) ||
            m_decls.first(dim.get("name")) || !dim.get("start").is_dict() ||
            !dim.get("end").is_dict())
            return d;
        const auto start = int_bound(dim.get("start"), m_decls, m_data, m_depth);
        const auto end = int_bound(dim.get("end"), m_decls, m_data, m_depth);
        if (start && end) {
            d.known = d.is_range = true;
            d.start = *start;
            d.end = *end;
        }
        return d;
    }

    // A range bound of an index position without a size (no whole number, a division by
    // zero, no bound at all, a name nothing declares) is refused where data or values are laid
    // out over it: the lists could not be held to the position.
    void whole_bounds(const Value &dim) {
        const Value *range = nullptr;
        if (is_node(dim, NodeKind::RangeIndex)) {
            range = &dim;
        } else if (is_node(dim, NodeKind::NamedRangeDimension)) {
            const Value *decl = m_decls.first(dim.get("name"));
            range = !decl ? &dim : is_node(*decl, NodeKind::RangeInline) ? decl : nullptr;
        }
        if (!range)
            return;
        for (const char *end : {"start", "end"}) {
            const Value expr = range->get(end);
            if (!expr.is_dict())
                continue;
            const Evaluated b = range_bound(expr, m_decls, m_data, m_depth);
            switch (b.fault) {
            case EvalFault::NotInteger: {
                const double d = b.leaf->to_double();
                const bool whole = std::isfinite(d) && d == std::trunc(d);
                fail(DataFault::Kind::BoundValue,
                     std::string(notes::kBoundNotInteger) + quoted_value(*b.leaf) +
                         (whole ? std::string(notes::kBoundBeyond64) : std::string()));
            }
            case EvalFault::DivisionByZero:
                fail(DataFault::Kind::BoundValue,
                     std::string(kRangeBoundDivision) + notes::construct_text(b.node));
            case EvalFault::FunctionDomain:
                fail(DataFault::Kind::BoundValue, function_domain_text(b));
            case EvalFault::Unsupported:
            // range_bound words these as Unsupported
            case EvalFault::NotGround:
            case EvalFault::TypeMismatch:
            case EvalFault::OutOfDomain:
                fail(DataFault::Kind::Unsupported, unsupported_bound_text(b));
            case EvalFault::Undeclared:
                fail(DataFault::Kind::Undeclared,
                     std::string(kUndeclared) + quoted_value(b.node.get("value")));
            case EvalFault::None:
            case EvalFault::NoValue:  // a parameter without data: refused as such before
            case EvalFault::Overflow: // refused with the declarations' ranges before
                break;
            }
        }
    }

    // A list over one index position, of values: [[1], [2]] for w[I] is nested deeper than
    // declared, as it is at the last position of a longer list. Values written in the model
    // are left to the back ends' texts for them.
    void one_list(const Value &decl, const Value &dim, const Domain &dom, const Value &v,
                  bool written) {
        if (!written)
            for (const Value &item : v.items())
                if (is_seq(item))
                    too_deep(decl, 1 + nesting(item), 1);
        const std::int64_t n = static_cast<std::int64_t>(v.items().size());
        if (!dom.known || n == dom.size())
            return;
        const std::string head =
            std::string(kParamQ) + shown_text(decl.get("name")) + std::string(kHas) + repr_int(n);
        const NodeKind dk = node_kind(dim);
        if (dk == NodeKind::RangeIndex)
            fail(DataFault::Kind::Length, head + std::string(kEntriesAt) + repr_int(dom.start) +
                                              ".." + repr_int(dom.end) + " has " +
                                              repr_int(dom.size()) + std::string(kElementsEnd));
        if (dk == NodeKind::NamedRangeDimension && dom.is_range)
            fail(DataFault::Kind::Length, head + std::string(kItemsButRange) +
                                              shown_text(dim.get("name")) + std::string(kExpects) +
                                              repr_int(dom.size()) + ".");
        fail(DataFault::Kind::Length, head + std::string(kItemsButSet) +
                                          shown_text(dim.get("name")) + std::string(kHas) +
                                          repr_int(dom.size()) + std::string(kElementsEnd));
    }

    // Keyed data over one named set or range holds one value per key, not a list of them.
    void scalars_per_key(const Value &decl, const Value &dim, const Value &v) {
        const NodeKind dk = node_kind(dim);
        if (dk != NodeKind::NamedSetDimension && dk != NodeKind::NamedRangeDimension)
            return;
        const Value *bad = nullptr;
        v.as_dict().for_each([&](const Value &key, const Value &x) {
            if (!bad && is_container(x))
                bad = &key;
        });
        if (!bad)
            return;
        const Value dim_name = dim.get("name");
        fail(DataFault::Kind::Length,
             std::string(kParamQ) + shown_text(decl.get("name")) + std::string(kOneDOver) +
                 (dim_name.is_none() && !dim.has("name") ? "" : shown_text(dim_name)) +
                 std::string(kScalarPerKey) + quoted_value(*bad) + std::string(kScalarPerKeyEnd));
    }

    // [[key, row], ...]: rows given with their keys, not by position.
    static bool keyed_rows(const Value &v) {
        for (const Value &row : v.items())
            if (!is_seq(row) || row.items().size() != 2 || is_container(row.items()[0]) ||
                !is_seq(row.items()[1]))
                return false;
        return !v.items().empty();
    }

    // How many index positions a key of keyed data fills: a tuple fills one per item, unless
    // the position is a set of tuples, whose elements are tuples themselves.
    static std::size_t key_span(const Value &key, const Domain &dom) {
        if (!is_seq(key) || key.items().size() < 2)
            return 1;
        const bool tuple_elems =
            dom.known && !dom.is_range && !dom.elements.empty() && dom.elements[0].is_tuple();
        return tuple_elems ? 1 : key.items().size();
    }

    // `row_key`: the key that the list `v` stands under, when keyed data gives the rows.
    void walk_shape(const Value &decl, const Value &v, ItemSpan dims,
                    const std::vector<Domain> &doms, std::size_t level,
                    const Value *row_key = nullptr) {
        if (level >= dims.size()) {
            if (is_seq(v))
                too_deep(decl, dims.size() + nesting(v), dims.size());
            return;
        }
        DepthGuard guard(m_depth);
        // a key stands for its elements: the values under it hold the next positions
        if (v.is_dict() && !is_node(v, NodeKind::RangeData)) {
            v.as_dict().for_each([&](const Value &key, const Value &item) {
                const std::size_t span = key_span(key, doms[level]);
                walk_shape(decl, item, dims, doms, level + span,
                           level == 0 && span == 1 ? &key : nullptr);
            });
            return;
        }
        if (!is_seq(v)) {
            if (doms[level].known)
                not_a_list(decl, dims.size(), level);
            return;
        }
        const std::int64_t n = static_cast<std::int64_t>(v.items().size());
        if (const Domain &dom = doms[level]; dom.known && n != dom.size())
            wrong_length(decl, dims[level], dom, level, n, row_key);
        if (level + 1 < dims.size()) {
            for (const Value &item : v.items())
                walk_shape(decl, item, dims, doms, level + 1);
            return;
        }
        // the last position holds values: a list there is nested deeper than declared
        for (const Value &item : v.items())
            if (is_seq(item))
                too_deep(decl, dims.size() + nesting(item), dims.size());
    }

    [[noreturn]] void wrong_length(const Value &decl, const Value &dim, const Domain &dom,
                                   std::size_t level, std::int64_t n, const Value *row_key) {
        std::string what;
        switch (node_kind(dim)) {
        case NodeKind::RangeIndex:
            what = "index range " + repr_int(dom.start) + ".." + repr_int(dom.end);
            break;
        case NodeKind::NamedRangeDimension:
            what = std::string(kDeclaredRange) + shown_text(dim.get("name")) + "'";
            break;
        default:
            what = std::string(kDeclaredSet) + shown_text(dim.get("name")) + "'";
            break;
        }
        const std::string head = std::string(kParamQ) + shown_text(decl.get("name"));
        if (row_key)
            fail(DataFault::Kind::Length, head + std::string(kRow) + quoted_value(*row_key) +
                                              std::string(kHasSpace) + repr_int(n) +
                                              std::string(kValuesBut) + what + " has " +
                                              repr_int(dom.size()) + std::string(kElementsEnd));
        fail(DataFault::Kind::Length,
             head + std::string(kHas) + repr_int(n) + std::string(kEntriesAtPosition) +
                 repr_int(static_cast<std::int64_t>(level) + 1) + " but " + what + " has " +
                 repr_int(dom.size()) + std::string(kElementsEnd));
    }

    // A single value at `level` (from 0) where a list or keyed data belongs.
    [[noreturn]] void not_a_list(const Value &decl, std::size_t dims, std::size_t level) {
        fail(DataFault::Kind::Length,
             std::string(kParamQ) + shown_text(decl.get("name")) + std::string(kExpectedA) +
                 repr_int(static_cast<std::int64_t>(dims - level)) + std::string(kGotScalar) +
                 repr_int(static_cast<std::int64_t>(level) + 1) + ".");
    }

    [[noreturn]] void too_deep(const Value &decl, std::size_t depth, std::size_t declared) {
        fail(DataFault::Kind::Length,
             std::string(kParamQ) + shown_text(decl.get("name")) + std::string(kDimMismatch) +
                 repr_int(static_cast<std::int64_t>(depth)) + std::string(kVsDeclared) +
                 repr_int(static_cast<std::int64_t>(declared)) + ".");
    }

    // How deep list nesting goes below `v`, following the first item of each level.
    static std::size_t nesting(const Value &v) {
        std::size_t n = 0;
        const Value *cur = &v;
        while (is_seq(*cur) && !cur->items().empty()) {
            ++n;
            cur = &cur->items()[0];
        }
        return is_seq(*cur) ? n + 1 : n;
    }

    // Rows of two-dimensional data whose second position has no known size have one length.
    void rectangular(const Value &decl, const Value &v) {
        const auto &rows = v.items();
        if (rows.empty())
            return;
        for (const Value &r : rows)
            if (!is_seq(r))
                return;
        for (const Value &r : rows)
            if (r.items().size() != rows[0].items().size())
                fail(DataFault::Kind::Length, std::string(kParamQ) + shown_text(decl.get("name")) +
                                                  std::string(kRectangular));
    }

    // ---- keyed data gives every element of its index sets ----
    // A parameter the model reads: a key left out would be met only when the value is read,
    // by one back end as a lookup that fails in the script.
    void every_key_given(const Value &decl) {
        const NodeKind k = node_kind(decl);
        if (k != NodeKind::ParameterExternalIndexed &&
            k != NodeKind::ParameterExternalExplicitIndexed)
            return;
        m_decl = &decl;
        Value *v = entry_of(decl);
        const Value dims_v = decl.get("dimensions");
        if (!v || !v->is_dict() || !is_seq(dims_v) || is_node(*v, NodeKind::RangeData))
            return;
        std::vector<Domain> domains;
        for (const Value &dim : dims_v.items())
            domains.push_back(dimension_domain(dim, m_decls, m_data, m_depth));
        std::vector<Value> path;
        keys_at(decl.get("name"), domains, 0, *v, path);
    }

    void keys_at(const Value &name, const std::vector<Domain> &domains, std::size_t level,
                 const Value &v, std::vector<Value> &path) {
        DepthGuard guard(m_depth);
        if (level >= domains.size() || !domains[level].known)
            return;
        const Domain &dom = domains[level];
        const std::int64_t n = dom.size();
        if (is_seq(v)) {
            const auto &items = v.items();
            for (std::size_t i = 0; i < items.size() && static_cast<std::int64_t>(i) < n; ++i) {
                path.push_back(dom.at(static_cast<std::int64_t>(i)));
                keys_at(name, domains, level + 1, items[i], path);
                path.pop_back();
            }
            return;
        }
        if (!v.is_dict() || is_node(v, NodeKind::RangeData))
            return;
        const Dict &m = v.as_dict();
        // Keys that fill several positions at once (a tuple key over positions that are no
        // set of tuples) are left to the back ends.
        const bool tuple_elems =
            !dom.is_range && !dom.elements.empty() && dom.elements[0].is_tuple();
        bool one_each = true;
        m.for_each([&](const Value &key, const Value &) {
            one_each = one_each && (tuple_elems || !key.is_tuple());
        });
        if (!one_each)
            return;
        // Every key lies in the domain (the data reader refuses others), so the first element
        // without a key turns up within one more step than the mapping has entries.
        for (std::int64_t p = 0; p < n; ++p) {
            const Value e = dom.at(p);
            const Value *x = m.find(e);
            path.push_back(e);
            if (!x)
                missing_key(name, path);
            keys_at(name, domains, level + 1, *x, path);
            path.pop_back();
        }
    }

    [[noreturn]] void missing_key(const Value &name, const std::vector<Value> &path) {
        const std::string index = quoted_value(path.size() == 1 ? path[0] : Value::tuple(path));
        fail(DataFault::Kind::MissingKey, std::string(kParamQ) + shown_text(name) +
                                              std::string(kNoValueFor) + index +
                                              std::string(kNoValueForEnd));
    }

    // ---- parameters computed from the data ----
    // int h = nb / 2; with nb from the data: the value is known only now, and must be one
    // the declared type holds, as a value written in the model must.
    void computed_value(const Value &decl) {
        if (!is_node(decl, NodeKind::Dexpr))
            return;
        const Value type = decl.get("value_type");
        if (!type.is_str())
            return;
        m_decl = &decl;
        std::optional<Value> v = value_of(decl.get("expression"));
        if (!v || !(v->is_int() || v->is_float()))
            return;
        const std::string &ty = type.as_str();
        const Value name = decl.get("name");
        const bool non_negative = !ty.empty() && ty.back() == '+';
        if (ty.rfind("int", 0) == 0 && v->is_float() && std::isfinite(v->as_float()) &&
            v->as_float() != std::trunc(v->as_float()))
            fail(DataFault::Kind::ComputedValue,
                 std::string(kIntCannotHold1) + quoted_text(shown_text(name)) +
                     std::string(kIntCannotHold2) + quoted_value(*v) +
                     std::string(writes_division(decl.get("expression")) ? kIntCannotHold3
                                                                         : kIntCannotHoldFraction));
        if (non_negative && v->to_double() < 0)
            fail(DataFault::Kind::ComputedValue, std::string(kTypeMismatchArith) + "parameter " +
                                                     quoted_text(shown_text(name)) + " of type " +
                                                     ty + " cannot hold " + quoted_value(*v));
    }

    // Whether the expression itself writes a '/' (the names it reads are not followed).
    bool writes_division(const Value &e) {
        DepthGuard guard(m_depth);
        switch (node_kind(e)) {
        case NodeKind::Paren:
            return writes_division(e.get("expression"));
        case NodeKind::Uminus:
            return writes_division(e.get("value"));
        case NodeKind::Binop:
            return op_of(e) == Op::Div || writes_division(e.get("left")) ||
                   writes_division(e.get("right"));
        default:
            return false;
        }
    }

    // The value of a computed parameter's expression, by the ground evaluator; nullopt where
    // it has none here. A division by zero, an integer result beyond 64 bits or a subscript
    // outside its domain is the parameter's fault, at its declaration: the model may read the
    // value in many places, or in none.
    std::optional<Value> value_of(const Value &e) {
        Ground g(m_decls, m_data, m_depth);
        const Evaluated v = evaluate(e, g);
        switch (v.fault) {
        case EvalFault::None:
            return v.value;
        case EvalFault::DivisionByZero:
        case EvalFault::Overflow:
        case EvalFault::OutOfDomain:
        case EvalFault::FunctionDomain:
            fail(DataFault::Kind::ComputedValue, value_fault_text(v));
        // left to the back ends, which read the expression where the model uses it
        case EvalFault::NoValue:
        case EvalFault::Undeclared:
        case EvalFault::NotGround:
        case EvalFault::Unsupported:
        case EvalFault::TypeMismatch:
        case EvalFault::NotInteger:
            break;
        }
        return std::nullopt;
    }
};

} // namespace

bool flat_key_value_list(const Value &v) {
    if (!v.is_list())
        return false;
    const auto &items = v.items();
    if (items.empty() || items.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < items.size(); i += 2)
        if (!items[i].is_str() || !items[i + 1].is_number())
            return false;
    return true;
}

std::optional<std::int64_t> DataOrigin::line_of(const Value &name) const {
    if (!name.is_str())
        return std::nullopt;
    auto it = lines.find(name.as_str());
    return it == lines.end() ? std::nullopt : std::optional(it->second);
}

DataOrigin DataOrigin::of(const Value &lines) {
    if (!lines.is_dict())
        throw wrong_type("lines", "a dict", lines);
    DataOrigin out;
    for (const auto &[name, line] : lines.as_dict().entries()) {
        if (!name.is_str() || !line.is_int())
            throw wrong_type("a line of the data", "a name and an int", Value::tuple({name, line}));
        out.lines.emplace(name.as_str(), line.as_int());
    }
    return out;
}

SemanticError data_fault_error(const DataFault &fault, const DataOrigin &origin) {
    SemanticError err(fault.message, fault.line);
    switch (fault.kind) {
    case DataFault::Kind::WrongType:
    case DataFault::Kind::MissingKey:
    case DataFault::Kind::Length:
        if (std::optional<std::int64_t> at = origin.line_of(fault.name)) {
            err.lineno = at;
            err.file = notes::kDataFileLabel;
        }
        break;
    case DataFault::Kind::MissingData:
    case DataFault::Kind::ComputedValue:
    case DataFault::Kind::Undeclared:
    case DataFault::Kind::Overflow:
    case DataFault::Kind::Unsupported:
    case DataFault::Kind::BoundValue:
        break;
    }
    return err;
}

void place_data_fault(SemanticError &fault, const std::optional<std::int64_t> &line) {
    if (!fault.lineno)
        fault.lineno = line;
    if (fault.message.find(notes::kHintMarker) == std::string::npos &&
        notes::with_hint(fault.message) == fault.message)
        fault.message += " " + std::string(notes::kDataHint);
}

void expect_checked(bool fits, std::source_location at) {
    if (!fits)
        throw InternalError("data read by position does not fit its dimension after the data check",
                            at.file_name(), static_cast<int>(at.line()));
}

std::optional<DataFault> check_data(const Value &ast, Value &data, int &depth, bool data_file) {
    if (!data.is_dict() || !ast.is_dict())
        return std::nullopt;
    try {
        DataCheck(ast, data, depth, data_file).run();
    } catch (DataFault &fault) {
        return std::move(fault);
    }
    return std::nullopt;
}

} // namespace pemrix::model
