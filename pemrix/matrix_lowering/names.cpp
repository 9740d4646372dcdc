// Declaration lookup, the tuple-type registry, the shared model errors and name resolution:
// what a plain or indexed name of the model stands for (loop value, column, parameter value).
#include <cmath>
#include <unordered_map>

#include "_shared/guard.hpp"
#include "matrix_lowering/index_text.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "record_sets/record_sets.hpp"

namespace pemrix::matrix {

namespace {

// The k... pieces are joined into messages further down. With name p and no indices,
// not_found_message gives "Parameter or variable 'p' with indices None not found in environment."
constexpr std::string_view kParamOrVar = "Parameter or variable '";
constexpr std::string_view kWithIndices = "' with indices ";
constexpr std::string_view kNotFoundInEnv = " not found in environment.";
constexpr std::string_view kAstParam = "AST parameter '";
constexpr std::string_view kAstNotFound = " not found.";
constexpr std::string_view kVariable = "Variable '";
constexpr std::string_view kNotInSetHint =
    " Hint: index the parameter with elements of its index set, or add the element to the "
    "set in the data.";
constexpr std::string_view kTagVar = "[resolve_variable] ";
constexpr std::string_view kTagParam = "[resolve_parameter] ";
constexpr std::string_view kTagResolve = "[resolve_param_value] ";

// A parameter lookup that failed for a reason other than absent data (an index of the
// wrong kind, a position outside positional data, an element outside the declared set, a
// bound that cannot be evaluated). Name resolution must not read it as "try the next
// source": a missing value must never quietly become 0.0.
struct ParamLookupError : SemanticError {
    using SemanticError::SemanticError;
};
// The lookup's faults of one index, each text built here once.
// "Index 'k' could not be resolved to int (got 'a') for param 'p'"
ParamLookupError index_not_integral(const Value &idx, const Value &idx_eval,
                                    const std::string &name) {
    // The message shows the index both as written and as evaluated, so a reader can tell a wrong
    // expression from a wrong value behind it.
    return ParamLookupError("Index '" + str(idx) + "' could not be resolved to int (got " +
                            repr(idx_eval) + ") for param '" + name + "'");
}
// "Index 5 of parameter 'p' is outside its data", with " (3 values)" when the count is known.
ParamLookupError index_outside_data(const Value &idx_eval, const std::string &name,
                                    std::optional<std::size_t> values = std::nullopt) {
    // The count is optional because the list branch of _resolve_parameter passes its length, while
    // the tuple and string branch calls this without one.
    std::string msg =
        "Index " + repr(idx_eval) + " of parameter '" + name + "' is outside its data";
    if (values)
        msg += " (" + repr_int(static_cast<std::int64_t>(*values)) + " values)";
    return ParamLookupError(msg);
}

// Absent data inside the parameter lookup; leaves it as a plain SemanticError.
struct ParamMissing : SemanticError {
    using SemanticError::SemanticError;
};

std::string indices_text(const Value &indices) {
    return indices.is_none() ? "None" : repr(indices);
}

std::string not_found_message(const std::string &name, const Value &indices) {
    std::string m(kParamOrVar);
    m += name;
    m += kWithIndices;
    m += indices_text(indices);
    m += kNotFoundInEnv;
    return m;
}

// Drops round brackets and keeps everything else, square brackets and commas included. The column
// index and the name being searched must both pass through it, or the two spellings would not
// meet.
std::string strip_brackets(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s)
        if (ch != '(' && ch != ')')
            out.push_back(ch);
    return out;
}

// Python's `item in container` for the containers that set data can be.
bool py_contains(const Value &container, const Value &item) {
    // A mapping is searched by its keys and a string by substring, as in Python, so 'a' is in
    // 'cat'. A scalar or None has no members and ends in the throw after the switch rather than in
    // a false answer.
    switch (container.kind()) {
    case Kind::List:
    case Kind::Tuple:
        for (const auto &e : container.items())
            if (e == item)
                return true;
        return false;
    case Kind::Dict:
        return container.as_dict().contains(item);
    case Kind::Str:
        if (!item.is_str())
            throw TypeError(std::string("'in <string>' requires string as left operand, not ") +
                            kind_name(item.kind()));
        return container.as_str().find(item.as_str()) != std::string::npos;
    case Kind::None:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
        break;
    }
    throw not_a_container(container);
}

// A float with an integral value as the int Python's int() would give; else unchanged.
Value integral_float_as_int(const Value &v) {
    // The limit 9.2e18 stays just below 2^63 (about 9.223e18), so the cast cannot overflow; NaN
    // and infinities are stopped by isfinite. For example 2.0 becomes 2, while 2.5 and the text
    // '2' come back as they were.
    if (v.is_float()) {
        double d = v.as_float();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            return Value(static_cast<std::int64_t>(d));
    }
    return v;
}

bool is_text_key(const Value &k) { return k.is_list() || k.is_tuple() || k.is_str(); }

// Lists become tuples so that a key written [1, 2] in the data is stored as (1, 2), the form in
// which _resolve_parameter builds its candidate keys. A text key is kept as it is.
Value key_as_tuple(const Value &k) {
    if (k.is_list() || k.is_tuple())
        return Value::tuple(k.items());
    return k;
}

// Flat key/value list -> mapping: [k1, v1, k2, v2, ...] or [[k1, v1], [k2, v2], ...] with
// text or tuple keys and numeric values; None when the list has neither form.
Value convert_flat_kv(const Value &list) {
    const auto &items = list.items();
    // The flat form is tried first. ['a', 1, 'b', 2] passes and gives {'a': 1, 'b': 2}. [['a', 1],
    // ['b', 2]] also has an even length, but its second item is a list and not a number, so it
    // drops to the pair form below. A numeric list such as [1, 2, 3, 4] fits neither form, because
    // 1 is no text key, and stays positional.
    if (!items.empty() && items.size() % 2 == 0) {
        bool ok = true;
        for (std::size_t i = 0; i < items.size() && ok; i += 2)
            ok = is_text_key(items[i]) && items[i + 1].is_number();
        if (ok) {
            Value d = Value::dict();
            for (std::size_t i = 0; i < items.size(); i += 2)
                d.as_dict().set(key_as_tuple(items[i]), items[i + 1]);
            return d;
        }
    }
    // This starts true, so an empty list would come through the loop as "all pairs". The emptiness
    // test after the loop is what makes an empty list return None instead of an empty mapping.
    bool pairs = true;
    for (const auto &e : items) {
        if (!((e.is_list() || e.is_tuple()) && e.items().size() == 2 && is_text_key(e.items()[0]) &&
              e.items()[1].is_number())) {
            pairs = false;
            break;
        }
    }
    if (pairs && !items.empty()) {
        Value d = Value::dict();
        for (const auto &e : items)
            d.as_dict().set(key_as_tuple(e.items()[0]), e.items()[1]);
        return d;
    }
    return Value();
}

} // namespace

// ------------------------------------------------------------------------------------------
// Caches. Every lookup answers exactly as a scan would; the caches only avoid the scans.
// ------------------------------------------------------------------------------------------
struct SciPyCSCCodeGenerator::NameCaches {
    // Declarations by name: positions in model order. Valid for one list object and length.
    ListRef decl_list;
    // The length recorded when the index was built. decl_positions overwrites it with the largest
    // size_t value to force a rebuild on its next call.
    std::size_t decl_count = 0;
    std::unordered_map<Value, std::vector<std::size_t>, ValueHash> decl_by_name;
    bool decl_unhashable = false; // some declaration name cannot be hashed: scan instead

    // Column names with "(" and ")" removed -> columns in registration order.
    std::size_t cols_indexed = 0;
    // The first and last column names covered so far. If either no longer stands at its position
    // in var_indices, the registry was replaced and _resolve_variable drops the index.
    std::string cols_first, cols_last;
    std::unordered_map<std::string, std::vector<std::string>> cols_by_stripped;

    // Whether a mapping of the data has a tuple key; holds the mapping so its address stays
    // unique while cached.
    struct TupleKeyed {
        DictRef hold;
        // The size of the mapping when `any` was worked out; dict_has_tuple_key scans the keys
        // again once the size differs.
        std::size_t size = 0;
        bool any = false;
    };
    std::unordered_map<const Dict *, TupleKeyed> tuple_keyed;

    // The domain of a named set, for positional data over that set, with the list its
    // elements were read from.
    struct SetPositions {
        Value source;
        std::size_t size = 0;
        model::Domain domain;
    };
    std::unordered_map<std::string, SetPositions> set_positions;
};

// Created on first use. The struct is complete in this source alone, which shared_ptr allows
// because its deleter is fixed here, where make_shared sees the whole type.
SciPyCSCCodeGenerator::NameCaches &SciPyCSCCodeGenerator::name_caches() {
    if (!m_name_caches)
        m_name_caches = std::make_shared<NameCaches>();
    return *m_name_caches;
}

namespace {

// Returns a reference into the model tree, so it must not be held across a change to the
// declarations. Anything but a list or tuple is refused here, which lets callers use items()
// without a test of their own.
const Value &declarations_of(const Value &ast) {
    const Value &decls = ast.at("declarations");
    if (!decls.is_list() && !decls.is_tuple())
        throw not_iterable(decls);
    return decls;
}

} // namespace

// ------------------------------------------------------------------------------------------
// Declaration lookup and tuple-type registry
// ------------------------------------------------------------------------------------------

namespace {

// The filter of a declaration lookup: any declaration, or the declarations of one kind. A
// type value from Python that names no kind of the list is compared as Python compares it.
struct DeclFilter {
    // The three fields are tried in this order: `any` accepts everything, then a listed kind is
    // compared as a kind, and `other` counts when the kind is Other. The aggregate initialisers in
    // this file rely on the same field order.
    bool any = true;
    NodeKind kind = NodeKind::Other;
    Value other;

    static DeclFilter of(const Value &decl_type) {
        if (decl_type.is_none())
            return {};
        // A type text that names no listed kind maps to NodeKind::Other. Comparing by that kind
        // would lump all unlisted types together, so the original value is kept in `other` and
        // compared with the declaration's own "type".
        const NodeKind k = decl_type.is_str() ? node_kind_of(decl_type.as_str()) : NodeKind::Other;
        return {false, k, k == NodeKind::Other ? decl_type : Value()};
    }
    bool operator()(const Value &decl) const {
        if (any)
            return true;
        if (kind != NodeKind::Other)
            return is_node(decl, kind);
        return decl.get("type") == other;
    }
};

// Positions of the declarations named `name`, in model order, through the name index.
std::vector<std::size_t> decl_positions(SciPyCSCCodeGenerator::NameCaches &nc, const Value &decls,
                                        const Value &name) {
    // Three routes give the same answer: a scan when the index cannot serve, the index when it is
    // current, and a scan again when the index turns out to be stale. The positions come back in
    // ascending order on each route, which "first declaration" in the callers depends on.
    std::vector<std::size_t> all;
    const auto &items = decls.items();
    bool name_hashable = true;
    // The hash is computed for its exception alone. A name that cannot be hashed, such as a list,
    // could not be looked up in the map, so it is compared one by one instead.
    try {
        hash_value(name);
    } catch (const TypeError &) {
        name_hashable = false;
    }
    // The cache is tied to a list object through list_ptr(), so declarations held in a tuple are
    // scanned on every call.
    if (!decls.is_list() || !name_hashable) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].get("name") == name)
                all.push_back(i);
        return all;
    }
    // The index is rebuilt when the list is another object or its length has changed. Since
    // decl_list holds a reference to the list, its address cannot be reused by a new list while it
    // is cached.
    if (nc.decl_list != decls.list_ptr() || nc.decl_count != items.size()) {
        nc.decl_by_name.clear();
        nc.decl_unhashable = false;
        for (std::size_t i = 0; i < items.size(); ++i) {
            Value n = items[i].get("name");
            try {
                nc.decl_by_name[n].push_back(i);
            } catch (const TypeError &) {
                nc.decl_unhashable = true;
            }
        }
        // The list and its length are recorded after the loop, so that they describe an index that
        // was built to the end.
        nc.decl_list = decls.list_ptr();
        nc.decl_count = items.size();
    }
    // One unhashable declaration name is absent from the map, so the map alone cannot answer for
    // the whole list. The flag sends each lookup to the scan until the next rebuild clears it.
    if (nc.decl_unhashable) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].get("name") == name)
                all.push_back(i);
        return all;
    }
    auto it = nc.decl_by_name.find(name);
    if (it == nc.decl_by_name.end())
        return all;
    for (std::size_t i : it->second) {
        // A declaration replaced in place would show here; fall back to a scan then.
        if (!(items[i].get("name") == name)) {
            // No real list has this length, so the comparison at the top fails on the next call
            // and the index is built afresh. The current call answers from the scan below, after
            // dropping the positions gathered so far.
            nc.decl_count = static_cast<std::size_t>(-1);
            all.clear();
            for (std::size_t k = 0; k < items.size(); ++k)
                if (items[k].get("name") == name)
                    all.push_back(k);
            return all;
        }
        all.push_back(i);
    }
    return all;
}

} // namespace

Value SciPyCSCCodeGenerator::_find_decl(const Value &name, NodeKind kind) {
    return first_decl_where(name, DeclFilter{false, kind, Value()});
}

std::vector<Value> SciPyCSCCodeGenerator::_find_decls(const std::string &name, NodeKind kind) {
    return decls_where(name, DeclFilter{false, kind, Value()});
}

Value SciPyCSCCodeGenerator::_find_decl(const Value &name, const Value &decl_type) {
    // The memo holds unfiltered lookups by text name and nothing else, because its key is the name
    // alone; a lookup with a type has to run the search.
    if (m_memo.on && decl_type.is_none() && name.is_str()) {
        auto hit = m_memo.first_decl.find(name.as_str());
        if (hit != m_memo.first_decl.end())
            return hit->second;
        // The memo is switched off so that the nested call to this same method takes the plain
        // route below instead of entering this branch again. Both ways out must switch it on
        // again, the one through the exception included. An absent name is stored as None, so it
        // too is searched for once.
        m_memo.on = false;
        Value found;
        try {
            found = _find_decl(name, decl_type);
        } catch (...) {
            m_memo.on = true;
            throw;
        }
        m_memo.on = true;
        m_memo.first_decl.emplace(name.as_str(), found);
        return found;
    }
    return first_decl_where(name, DeclFilter::of(decl_type));
}

// Gives the earliest declaration in model order that passes the filter, or None. A name may be
// declared more than once with different types, so the filter is applied to each position and not
// just to the first.
template <class Filter>
Value SciPyCSCCodeGenerator::first_decl_where(const Value &name, const Filter &keep) {
    const Value &decls = declarations_of(ast);
    const auto &items = decls.items();
    for (std::size_t i : decl_positions(name_caches(), decls, name))
        if (keep(items[i]))
            return items[i];
    return Value();
}

std::vector<Value> SciPyCSCCodeGenerator::_find_decls(const std::string &name,
                                                      const Value &decl_type) {
    return decls_where(name, DeclFilter::of(decl_type));
}

// Collects every match rather than the first. Unlike first_decl_where, it reads "declarations"
// with get and treats a model without that entry as having no matches.
template <class Filter>
std::vector<Value> SciPyCSCCodeGenerator::decls_where(const std::string &name, const Filter &keep) {
    std::vector<Value> found;
    Value decls = ast.get("declarations");
    if (decls.is_none())
        return found;
    if (!decls.is_list() && !decls.is_tuple())
        throw not_iterable(decls);
    const auto &items = decls.items();
    for (std::size_t i : decl_positions(name_caches(), decls, Value(name)))
        if (keep(items[i]))
            found.push_back(items[i]);
    return found;
}

// Files the field list under the type's name, for _resolve_tuple_field to read later. The
// declaration has to be handled before any field of that type is resolved, since an unknown type
// gives None there.
void SciPyCSCCodeGenerator::_handle_tuple_type_declaration(const Value &decl) {
    Value fields = decl.at("fields");
    Value name = decl.at("name");
    // The registry may be unset or hold something other than a mapping; in both cases it starts as
    // an empty mapping, so that as_dict() below is valid.
    if (!tuple_types || !tuple_types->is_dict())
        tuple_types = Value::dict();
    tuple_types->as_dict().set(name, fields);
}

// Set elements come from the data section and the tuple-set reader; nothing to do here.
void SciPyCSCCodeGenerator::_handle_set_of_tuples_declaration(const Value &, const Value &) {}

// Turns a field name into a position through the registered type. With fields from and to, field
// to has position 1, so the tuple (3, 7) gives 7. A record held as a mapping is read by field name
// instead. An unknown type, an unknown field or a value of another kind gives None.
Value SciPyCSCCodeGenerator::_resolve_tuple_field(const Value &tuple_type, const Value &field,
                                                  const Value &tuple_val) {
    if (!tuple_types || !tuple_types->is_dict())
        return Value();
    const Value *fields = tuple_types->as_dict().find(tuple_type);
    if (!fields)
        return Value();
    const auto &entries = fields->items();
    for (std::size_t pos = 0; pos < entries.size(); ++pos) {
        if (!(entries[pos].at("name") == field))
            continue;
        if (tuple_val.is_tuple()) {
            const auto &t = tuple_val.items();
            // A tuple shorter than its declared type is an error and not None, because the field
            // does exist in the type.
            if (pos >= t.size())
                throw IndexError(kTupleIndexOutOfRange);
            return t[pos];
        }
        if (tuple_val.is_dict()) {
            const Value *v = tuple_val.as_dict().find(field);
            if (v)
                return *v;
        }
        return Value();
    }
    return Value();
}

// Returns the iterators that run over a tuple set, not the names of the sets. An iterator over an
// inline range, an undeclared set or a set of plain values is left out.
Value SciPyCSCCodeGenerator::_get_tuple_set_names(const Value &iterators) {
    std::vector<Value> names;
    for (const auto &it : iterators.items()) {
        Value rng = it.get("range");
        if (!(is_node(rng, NodeKind::NamedSet)))
            continue;
        Value decl = _find_decl(rng.get("name"));
        if (decl.is_none())
            continue;
        if (in_group(node_kind(decl), DeclGroup::TupleSet)) {
            Value var = it.get("iterator");
            bool seen = false;
            // Compared one by one so that first-seen order is kept and the iterator value need not
            // be hashable; it may be something other than a plain name.
            for (const auto &n : names)
                seen = seen || n == var;
            if (!seen)
                names.push_back(var);
        }
    }
    return Value::list(std::move(names));
}

// ------------------------------------------------------------------------------------------
// Shared error builders
// ------------------------------------------------------------------------------------------

NotSupportedError not_supported(const std::string &what) {
    return NotSupportedError(model::not_supported_text(what, kGenerator));
}

NotSupportedError division_by_variable(const std::string &construct) {
    return NotSupportedError(model::division_by_variable_text(construct));
}

NotSupportedError nonlinear_term(std::string_view kind, const std::string &construct) {
    return NotSupportedError("Unsupported nonlinear term type: " + std::string(kind) + " in " +
                             construct +
                             ". Hint: a linear model multiplies and divides decision variables "
                             "only by constants; introduce a variable for the product or "
                             "linearise it with binary variables.");
}

SemanticError SciPyCSCCodeGenerator::_not_found_error(const Value &what, const Value &name) {
    return SemanticError("Not found: " + shown_text(what) + " '" + shown_text(name) + "'");
}

SemanticError unsupported_type_error(std::string_view context, std::string_view typ) {
    return SemanticError(std::string(kUnsupported) + std::string(context) +
                         " type: " + std::string(typ));
}

SemanticError SciPyCSCCodeGenerator::_unsupported_type_error(const Value &context,
                                                             const Value &typ) {
    return unsupported_type_error(shown_text(context), shown_text(typ));
}

SemanticError SciPyCSCCodeGenerator::_unsupported_operator_error(const Value &context,
                                                                 const Value &op) {
    return SemanticError(std::string(kUnsupportedOperatorIn) + shown_text(context) + ": " +
                         shown_text(op));
}

bool SciPyCSCCodeGenerator::mentions_variable(const Value &expr, const Value &env) {
    return evaluator().reads_variable(expr, env);
}

// A filter over decision variables in the text both back ends give; a filter of data that
// gives no truth value (records compared by order) in this back end's own.
void SciPyCSCCodeGenerator::_refuse_sum_filter(const Value &filter, const Affine &value,
                                               const Value &env) {
    // Both tests are needed. Coefficients show that variables remain in the evaluated filter,
    // while mentions_variable finds a variable that the expression reads but that left no
    // coefficient. Each path throws, so the method does not return normally.
    if (!value.coefs.empty() || mentions_variable(filter, env))
        throw ModelValueError(std::string(model::kFilterOverVariables) +
                              " Hint: " + std::string(model::kSumFilterHint));
    throw SemanticError(std::string(kSumFilterNotGround) + construct_text(filter) + "'");
}

// ------------------------------------------------------------------------------------------
// Name resolution entry
// ------------------------------------------------------------------------------------------

Resolved SciPyCSCCodeGenerator::_lookup_var_or_param(const std::string &name, const Value &indices,
                                                     const Value &env,
                                                     bool default_zero_if_missing) {
    // An override, when set, replaces the whole search, its order of sources and its errors
    // included. Code that wants the override honoured must call this method and not
    // _resolve_param_value.
    if (_resolve_param_value_override)
        return _resolve_param_value_override(name, indices, env, default_zero_if_missing);
    return _resolve_param_value(name, indices, env, default_zero_if_missing);
}

// Sources are tried in a fixed order: loop binding, decision variable column, data, inline
// declaration. A source answers, says "not here" so that the next one is tried, or throws an error
// that ends the search. Which of the last two happens depends on the exception type, so changing a
// type thrown by a helper changes the search.
Resolved SciPyCSCCodeGenerator::_resolve_param_value(const std::string &name, const Value &indices,
                                                     const Value &env,
                                                     bool default_zero_if_missing) {
    Value scope = env.is_none() ? Value::dict() : env;
    // Only a plain name can be a loop value. With env {'i': 3}, i gives 3 at once and hides a
    // column or parameter of the same name, whereas i[1] skips the scope and goes on to the other
    // sources.
    if (indices.is_none() && scope.is_dict()) {
        if (const Value *bound = scope.as_dict().find(Value(name)))
            return Resolved{false, *bound, false};
    }
    // Skipping the column search for data also spares building candidate names (the hot
    // path of every coefficient lookup).
    if (!declared_as_data(name))
        if (auto col = _resolve_variable(name, indices))
            return *col;
    // The order of the handlers matters: ParamLookupError derives from SemanticError and must be
    // caught first. A bad index then ends the search, while ParamMissing falls into the second
    // handler and lets the inline declaration be tried. The column search above stands outside
    // this block, so its out-of-domain error goes straight to the caller.
    try {
        if (auto r = _resolve_parameter(name, indices, scope, default_zero_if_missing))
            return *r;
    } catch (const ParamLookupError &) {
        throw;
    } catch (const SemanticError &) {
        // absent from the data: the model may still give the value inline
    }
    // The message thrown by _resolve_ast_parameter is dropped here. By now no source has answered,
    // and the text below speaks of a parameter or variable instead of an inline parameter alone.
    try {
        if (auto r = _resolve_ast_parameter(name, indices))
            return *r;
    } catch (const SemanticError &) {
    }
    // Reached also with default_zero_if_missing: defaulting covers a key missing from keyed
    // data, never a name that no source knows.
    std::string msg = not_found_message(name, indices);
    PEMRIX_LOG(log, LOG_ERROR, std::string(kTagResolve) + "SemanticError: " + msg);
    throw SemanticError(msg);
}

// A name declared as data never names a column, plain or indexed: a parameter x_1 beside
// dvar x[1..2] keeps its value although the column of x[1] is spelled x_1.
bool SciPyCSCCodeGenerator::declared_as_data(const std::string &name) {
    // A model without declarations cannot claim the name as data, so the column search stays open.
    // The same holds for an undeclared name, which has no type text to test.
    if (!ast.is_dict() || !ast.has("declarations"))
        return false;
    const Value decl = _find_decl(Value(name));
    // Any declaration but a variable's, one of a kind no list names included.
    return decl.get("type").is_str() && !in_group(node_kind(decl), DeclGroup::Dvar);
}

// ------------------------------------------------------------------------------------------
// Decision-variable columns
// ------------------------------------------------------------------------------------------

std::optional<Resolved> SciPyCSCCodeGenerator::_resolve_variable(const std::string &name,
                                                                 const Value &indices) {
    // Returning nullopt lets the caller go on to the parameters; throwing SemanticError stops it.
    // An indexed name is tried by exact spelling, then without round brackets, and then checked
    // against the declared domain to choose between the two.
    if (indices.is_none()) {
        if (var_indices.contains(name)) {
            PEMRIX_LOG(log, LOG_DEBUG, std::string(kTagVar) + "Found scalar variable: " + name);
            return Resolved{true, Value(name), false};
        }
        PEMRIX_LOG(log, LOG_DEBUG, std::string(kTagVar) + "Scalar variable not found: " + name);
        return std::nullopt;
    }
    // Equal indices must give one spelling: x[true], x[1.0] and x[1] all become x_1. The
    // normalised values also serve the domain check below, where a range accepts integers alone.
    std::vector<Value> norm;
    for (const auto &v : indices.items()) {
        if (v.is_bool())
            norm.emplace_back(static_cast<std::int64_t>(v.as_bool() ? 1 : 0));
        else
            norm.push_back(integral_float_as_int(v));
    }
    std::string vname = name + "_";
    for (std::size_t i = 0; i < norm.size(); ++i) {
        if (i)
            vname += "_";
        vname += column_index_text(norm[i]);
    }
    Value norm_list = Value::list(norm);
    PEMRIX_LOG(log, LOG_DEBUG,
               std::string(kTagVar) + "Trying indexed variable: " + vname +
                   " (indices=" + repr(norm_list) + ")");
    if (var_indices.contains(vname)) {
        if (!column_spelled_by(vname, norm)) {
            // Another element's column spelled the same way; this element is outside the
            // domain of the variable.
            throw SemanticError(model::out_of_domain_text(norm, name, true, {}));
        }
        PEMRIX_LOG(log, LOG_DEBUG, std::string(kTagVar) + "Found indexed variable: " + vname);
        return Resolved{true, Value(vname), false};
    }

    // Same name up to brackets: x_(1, 2) is found as x_1, 2.
    NameCaches &nc = name_caches();
    const OrderedMap<std::int64_t> &cols = var_indices;
    // A registry replaced as a whole (not only grown) is indexed anew.
    if (nc.cols_indexed > cols.size() ||
        (nc.cols_indexed > 0 &&
         (cols.key_at(nc.cols_indexed - 1) != nc.cols_last || cols.key_at(0) != nc.cols_first))) {
        nc.cols_by_stripped.clear();
        nc.cols_indexed = 0;
    }
    // Columns added since the last call are all that gets indexed, so the cost is spread over the
    // lookups as the registry grows. Names that share a stripped form are kept in registration
    // order, and the first suitable one is used.
    for (; nc.cols_indexed < cols.size(); ++nc.cols_indexed)
        nc.cols_by_stripped[strip_brackets(cols.key_at(nc.cols_indexed))].emplace_back(
            cols.key_at(nc.cols_indexed));
    if (!cols.empty()) {
        nc.cols_first = cols.key_at(0);
        nc.cols_last = cols.key_at(cols.size() - 1);
    }
    auto hit = nc.cols_by_stripped.find(strip_brackets(vname));
    if (hit != nc.cols_by_stripped.end()) {
        // The stripped text alone does not prove that the column belongs to this variable, because
        // brackets may have been removed from its front part too. The untouched key must therefore
        // start with the name and an underscore.
        std::string prefix = name + "_";
        for (const auto &key : hit->second) {
            if (key.compare(0, prefix.size(), prefix) == 0) {
                PEMRIX_LOG(log, LOG_DEBUG,
                           std::string(kTagVar) + "Found symbolic indexed variable: " + key);
                return Resolved{true, Value(key), false};
            }
        }
    }

    // No column: an index outside the declared domain is a model error, not a parameter.
    try {
        Value decl = _find_decl(Value(name));
        if (decl.is_dict() && is_node(decl, NodeKind::DvarIndexed)) {
            Value dims = decl.get("dimensions");
            std::vector<Value> dim_list =
                dims.is_none() ? std::vector<Value>{} : dims.item_vector();
            // Indices and dimensions are compared pairwise below, which makes sense only when
            // there are equally many. With a different count, no domain verdict is given and the
            // method ends with nullopt.
            if (dim_list.size() == norm.size()) {
                bool out_of_domain = false;
                std::vector<std::string> details;
                // Both ends belong to the range. With 1..4, index 5 adds "5 not in [1..4]", and a
                // text or a fraction such as 1.5 is outside whatever the bounds are. The failures
                // are collected, so the final message covers every offending dimension and not
                // just the first.
                auto check_range = [&](const Value &val, const Value &s_expr, const Value &e_expr) {
                    const std::int64_t s = static_bound(s_expr);
                    const std::int64_t e = static_bound(e_expr);
                    if (!val.is_int() || val.as_int() < s || val.as_int() > e) {
                        out_of_domain = true;
                        details.push_back(str(val) + " not in [" + repr_int(s) + ".." +
                                          repr_int(e) + "]");
                    }
                };
                for (std::size_t k = 0; k < dim_list.size(); ++k) {
                    const Value &dim = dim_list[k];
                    const Value &val = norm[k];
                    const NodeKind dt = node_kind(dim);
                    if (dt == NodeKind::RangeIndex) {
                        check_range(val, dim.at("start"), dim.at("end"));
                    } else if (dt == NodeKind::NamedRangeDimension) {
                        Value rng = _find_decl(dim.get("name"), NodeKind::RangeInline);
                        if (!rng.is_none())
                            check_range(val, rng.at("start"), rng.at("end"));
                    } else if (dt == NodeKind::NamedSetDimension) {
                        Value set_name = dim.get("name");
                        // An unset collection means that the elements are not known and the
                        // dimension is not checked. An empty collection is different: the set is
                        // known to have no elements, so any index is outside it.
                        std::optional<Value> coll;
                        // Elements in the data take precedence; the declaration's inline value is
                        // used when the data has no entry for the set.
                        const Value *entry =
                            data_dict.is_dict() ? data_dict.as_dict().find(set_name) : nullptr;
                        if (entry) {
                            coll = records::set_data_elements(*entry);
                        } else {
                            Value sd = _find_decl(set_name);
                            const NodeKind st = node_kind(sd);
                            if (st == NodeKind::TypedSet) {
                                Value v = sd.get("value");
                                // A typed set with neither data nor a value counts as empty, so
                                // each index over it is refused.
                                coll = v.truthy() ? v : Value::list();
                            } else if (in_group(st, DeclGroup::TupleSet) &&
                                       sd.get("value").truthy()) {
                                // Each inline record is turned into a tuple of its elements, since
                                // a tuple-set index arrives as a tuple and would not equal the
                                // record node. A tuple set with no inline value leaves the
                                // collection unset.
                                std::vector<Value> tuples;
                                Value records = sd.get("value");
                                for (const auto &r : records.items())
                                    tuples.push_back(Value::tuple(r.at("elements").items()));
                                coll = Value::list(std::move(tuples));
                            }
                        }
                        if (coll && !py_contains(*coll, val)) {
                            out_of_domain = true;
                            model::Domain shown;
                            shown.known = true;
                            if (coll->is_list() || coll->is_tuple())
                                shown.elements = coll->item_vector();
                            details.push_back(shown_text(val) + " not in " +
                                              model::domain_text(shown));
                        }
                    }
                }
                if (out_of_domain) {
                    std::string msg = model::out_of_domain_text(norm, name, true, details);
                    PEMRIX_LOG(log, LOG_DEBUG, std::string(kTagVar) + msg);
                    throw SemanticError(msg);
                }
            }
        }
    } catch (const SemanticError &) {
        // The out-of-domain error thrown above has to reach the caller, and so does a
        // SemanticError raised while a bound is evaluated. The broader handler below turns
        // failures into "no check", so this one must stand before it.
        throw;
    } catch (const PyError &) {
        // a domain that cannot be evaluated gives no check
    }
    PEMRIX_LOG(log, LOG_DEBUG,
               std::string(kTagVar) + "Indexed variable not found: " + vname +
                   " (indices=" + repr(indices) + ")");
    return std::nullopt;
}

// ------------------------------------------------------------------------------------------
// Tuple-indexed column names written another way
// ------------------------------------------------------------------------------------------

std::optional<std::int64_t>
SciPyCSCCodeGenerator::_resolve_tuple_index_varname(const std::string &vname) {
    // Brings a tuple key to the one spelling that repr gives and looks that up: "x[(1,2)]" is
    // parsed and becomes "x[(1, 2)]". There are three outcomes: the column number, nullopt when
    // the bracketed text is no literal, and a SemanticError when the name has another form or no
    // such column exists.
    std::size_t open = vname.find('[');
    if (open != std::string::npos && !(vname.size() > 0 && vname[0] == '\'')) {
        try {
            std::string base = vname.substr(0, open);
            std::string key = vname.substr(open + 1);
            // The closing bracket has to go before the test for round brackets, which looks at the
            // last character of the key.
            while (!key.empty() && key.back() == ']')
                key.pop_back();
            if (!key.empty() && key.front() == '(' && key.back() == ')') {
                std::optional<Value> parsed = index_text::parse_literal(key);
                if (!parsed)
                    return std::nullopt;
                std::string canonical = base + "[" + repr(*parsed) + "]";
                if (const std::int64_t *col = var_indices.find(canonical))
                    return *col;
            }
        } catch (const PyError &) {
        }
    }
    throw SemanticError(std::string(kVariable) + vname + "' not found in environment.");
}

// ------------------------------------------------------------------------------------------
// Parameter values from the data
// ------------------------------------------------------------------------------------------

namespace {

// Absent means that the data has no usable value for the name, Key that keyed data exists but
// lacks this entry. The difference decides in not_found whether zero may be answered and whether
// the declared domain is consulted.
enum class Miss { Absent, Key };

// A number of the data as a lookup answers it: the float, and the integer it was.
Resolved number_found(const Value &v) {
    // The integer is kept beside the float because a double holds whole numbers exactly only up to
    // 2^53. 9007199254740993 would read back as 9007199254740992 from the float, while `exact`
    // keeps every digit.
    Resolved r{false, Value(v.to_double()), false};
    if (v.is_int())
        r.exact = v.as_int();
    return r;
}

} // namespace

// Reads a value from the data in four steps: pick the entry, turn a flat key/value list into a
// mapping, try whole-tuple keys, then walk down one level per index. Missing data leaves as
// ParamMissing and a faulty reference as ParamLookupError, and _resolve_param_value relies on that
// split.
std::optional<Resolved> SciPyCSCCodeGenerator::_resolve_parameter(const std::string &name,
                                                                  const Value &indices,
                                                                  const Value &env,
                                                                  bool default_zero_if_missing) {
    // Asked once, because the messages below build the text of whole containers; with debug
    // logging off, none of that text is made.
    const bool trace = log.on(LOG_DEBUG);
    std::string tag(kTagParam);
    Dict *data = data_dict.is_dict() ? &data_dict.as_dict() : nullptr;
    Value val;
    // An entry named with the suffix __map takes precedence over the plain name. plain_param_data
    // uses the same order, and the two have to agree.
    if (data) {
        if (const Value *m = data->find(Value(name + "__map")))
            val = *m;
        else if (const Value *p = data->find(Value(name)))
            val = *p;
    }

    // A plain reference leaves the list alone; the conversion belongs to indexed lookups. The
    // mapping is written back to data_dict under the plain name, so a lookup that reads that entry
    // later finds the mapping. This means a lookup can change the data.
    if (val.is_list() && !indices.is_none() && data) {
        try {
            Value converted = convert_flat_kv(val);
            if (!converted.is_none()) {
                data->set(Value(name), converted);
                if (trace)
                    log.write(LOG_DEBUG, tag + "Converted flat KV list to dict for param '" + name +
                                             "': " + repr(converted));
                val = converted;
            }
        } catch (const PyError &) {
        }
    }
    if (trace)
        log.write(LOG_DEBUG, tag + "Lookup param: " + name + ", indices=" + indices_text(indices) +
                                 ", val=" + str(val) + ", env=" + str(env));

    // Called wherever no value was found. Zero is answered first if it is allowed. Otherwise a key
    // outside the declared domain becomes a ParamLookupError, which ends name resolution, and a
    // key inside it becomes ParamMissing, after which the inline declaration is tried.
    auto not_found = [&](Miss why) -> std::optional<Resolved> {
        if (trace)
            log.write(LOG_DEBUG,
                      tag + "Param not found: " + name + ", indices=" + indices_text(indices));
        // Only a key missing from keyed (sparse) data may read as zero.
        if (default_zero_if_missing && why == Miss::Key)
            return Resolved{false, Value(0.0), false};
        if (why == Miss::Key)
            if (auto outside = param_outside_domain(name, indices, env))
                throw ParamLookupError(*outside);
        throw ParamMissing(not_found_message(name, indices));
    };

    // Text and booleans are returned unchanged and are tested before numbers, so that true does
    // not turn into 1.0. A list or mapping referred to without indices is no scalar value and
    // counts as absent.
    if (indices.is_none()) {
        if (val.is_str() || val.is_bool()) {
            if (trace)
                log.write(LOG_DEBUG, tag + "Found scalar non-numeric param: " + repr(val));
            return Resolved{false, val, false};
        }
        if (val.is_int() || val.is_float()) {
            if (trace)
                log.write(LOG_DEBUG, tag + "Found scalar param: " + str(val));
            return number_found(val);
        }
        return not_found(Miss::Absent);
    }
    // Absent and not Key, so default_zero_if_missing does not apply: a parameter with no data at
    // all is not read as zero.
    if (val.is_none())
        return not_found(Miss::Absent);

    // Wraps the value that the indices led to. The flag matters for what none of the tests accept,
    // such as None: under a tuple key it is handed on as stored, while at the end of the level
    // walk it counts as a missing key.
    auto dispatch = [&](const Value &v, bool from_tuple_key) -> std::optional<Resolved> {
        if (v.is_number()) {
            if (trace)
                log.write(LOG_DEBUG, tag + "Found numeric param: " + str(v));
            return number_found(v);
        }
        if (v.is_str()) {
            if (trace)
                log.write(LOG_DEBUG, tag + "Found scalar indexed param: " + repr(v));
            return Resolved{false, v, false};
        }
        if (v.is_dict()) {
            if (trace)
                log.write(LOG_DEBUG, tag + "Found dict param: " + str(v));
            return Resolved{false, v, false};
        }
        if (v.is_list() || v.is_tuple()) {
            if (trace)
                log.write(LOG_DEBUG, tag + "Found list/tuple param: " + str(v));
            return Resolved{false, v, false};
        }
        if (from_tuple_key)
            return Resolved{false, v, false};
        return not_found(Miss::Key);
    };

    const ItemSpan idxs = indices.items();
    try {
        // Keyed by tuples: p[1, 2] and p[(1, 2)] read the key (1, 2).
        if (val.is_dict() && dict_has_tuple_key(val)) {
            // Two candidate keys are tried, the indices as given and then as evaluated. The first
            // keeps an element that is spelled like a data name from being replaced by that name's
            // value. If neither is found, the walk by levels below still gets its turn.
            std::vector<Value> raw(idxs.begin(), idxs.end());
            std::vector<Value> rem;
            for (const auto &idx : idxs)
                rem.push_back(_eval_index(idx, env));
            for (const auto *cand : {&raw, &rem}) {
                Value tk =
                    cand->size() == 1 && (*cand)[0].is_tuple() ? (*cand)[0] : Value::tuple(*cand);
                if (const Value *hit = val.as_dict().find(tk))
                    return dispatch(*hit, true);
            }
        }
        // v narrows by one level for each index. For p = [[1, 2], [3, 4]] with both dimensions
        // starting at 1, p[2, 1] takes offset 1 to reach [3, 4] and then offset 0 to reach 3,
        // which number_found returns as 3.0 with the exact integer 3.
        Value v = val;
        for (std::size_t i = 0; i < idxs.size(); ++i) {
            const Value &idx = idxs[i];
            Value idx_eval = _eval_index(idx, env);
            if (trace)
                log.write(LOG_DEBUG, tag + "Index eval: idx=" + str(idx) + ", idx_eval=" +
                                         str(idx_eval) + ", v=" + str(v) + ", env=" + str(env));
            if (v.is_dict()) {
                if (trace) {
                    Value keys = Value::list(v.as_dict().keys());
                    log.write(LOG_DEBUG, tag + "Dict lookup: v[" + str(idx_eval) +
                                             "] (keys=" + repr(keys) + ")");
                }
                // The index as given first: a set element spelled like a data name must not
                // be replaced by that name's value.
                const Value *next = idx.is_str() ? v.as_dict().find(idx) : nullptr;
                if (!next)
                    next = v.as_dict().find(idx_eval);
                if (!next)
                    return not_found(Miss::Key);
                Value nv = *next; // copied before v lets go of its mapping
                v = std::move(nv);
                continue;
            }
            // From here on levels are positional, so 2.0 may serve as position 2. The mapping
            // branch above uses the evaluated index without this step.
            idx_eval = integral_float_as_int(idx_eval);
            if (v.is_list()) {
                const auto &items = v.items();
                std::int64_t offset = 0;
                std::string set_name;
                // The call has three outcomes: a position in the set, nothing but with set_name
                // filled (the index is not an element), or nothing and no name (the dimension is
                // not a listed set). Only the last one counts from the start of a range.
                if (auto pos = set_dimension_position(name, i, idx, idx_eval, set_name)) {
                    offset = static_cast<std::int64_t>(*pos);
                } else if (!set_name.empty()) {
                    throw ParamLookupError("Index " + repr(idx_eval) + " of parameter '" + name +
                                           "' is not an element of set '" + set_name + "'." +
                                           std::string(kNotInSetHint));
                } else {
                    if (!idx_eval.is_integral())
                        throw index_not_integral(idx, idx_eval, name);
                    // The first list item belongs to the declared start of the range. Over 5..8,
                    // index 6 gives offset 1; with no known start the count begins at 1.
                    std::int64_t start = list_start(name, i);
                    offset = index_text::py_int(idx_eval) - start;
                    if (trace)
                        log.write(LOG_DEBUG, tag + "List lookup with start=" + repr_int(start) +
                                                 ": v[" + repr_int(offset) + "] (len=" +
                                                 repr_int(static_cast<std::int64_t>(items.size())) +
                                                 ")");
                }
                // A negative offset is refused and does not count from the end as it would in
                // Python. Index 0 in a list that starts at 1 is therefore an error and not the
                // last value.
                if (offset < 0 || offset >= static_cast<std::int64_t>(items.size()))
                    throw index_outside_data(idx_eval, name, items.size());
                // `items` refers to storage that v owns, so the item is copied out before v is
                // overwritten.
                Value nv = items[static_cast<std::size_t>(offset)];
                v = std::move(nv);
                continue;
            }
            // Tuples and strings count from 0 and ignore the declared range, unlike the lists
            // above. Index 1 in "abc" gives "b"; a string is measured and cut in bytes.
            if (v.is_tuple() || v.is_str()) {
                if (trace)
                    log.write(LOG_DEBUG, tag + "List/dict lookup: v[" + str(idx_eval) +
                                             "] (type=" + kind_name(v.kind()) + ")");
                if (!idx_eval.is_integral())
                    throw index_not_integral(idx, idx_eval, name);
                std::int64_t pos = index_text::py_int(idx_eval);
                std::int64_t len = v.is_tuple() ? static_cast<std::int64_t>(v.items().size())
                                                : static_cast<std::int64_t>(v.as_str().size());
                if (pos < 0 || pos >= len)
                    throw index_outside_data(idx_eval, name);
                Value nv = v.is_tuple()
                               ? v.items()[static_cast<std::size_t>(pos)]
                               : Value(v.as_str().substr(static_cast<std::size_t>(pos), 1));
                v = std::move(nv);
                continue;
            }
            // A scalar was reached while indices were still left over. The opposite case, fewer
            // indices than levels, is no error: the remaining list or mapping is returned by the
            // dispatch below.
            throw ParamLookupError("Parameter '" + name + "' has fewer dimensions than the " +
                                   repr_int(static_cast<std::int64_t>(idxs.size())) +
                                   " indices of the reference " + repr(indices));
        }
        return dispatch(v, false);
    } catch (const ParamMissing &) {
        // Passed on with its type unchanged. It is a SemanticError too, and the more general
        // handler below would turn it into a ParamLookupError and so keep the inline declaration
        // from being tried.
        throw;
    } catch (const ParamLookupError &e) {
        if (trace)
            log.write(LOG_DEBUG, tag + "Exception during lookup: " + e.message);
        // a subscript outside the declared domain is named as such, whatever the data holds
        if (auto outside = param_outside_domain(name, indices, env);
            outside && *outside != e.message)
            throw ParamLookupError(*outside);
        // Sends on the original lookup error, which already names the fault when the declaration
        // has nothing different to say.
        throw;
    } catch (const SemanticError &e) {
        if (trace)
            log.write(LOG_DEBUG, tag + "Exception during lookup: " + e.message);
        // An index that fails to evaluate is a fault in the reference and not absent data.
        // Changing the type makes _resolve_param_value stop instead of moving to the next source.
        throw ParamLookupError(e.message);
    } catch (const RecursionError &) {
        // Running out of depth says nothing about this parameter, so it goes up unchanged. It has
        // to stand before the PyError handler, which would wrap it as a failed lookup.
        throw;
    } catch (const PyError &e) {
        if (trace)
            log.write(LOG_DEBUG, tag + "Exception during lookup: " + e.what());
        throw ParamLookupError("Lookup of parameter '" + name + "' with indices " +
                               indices_text(indices) + " failed: " + e.what());
    }
}

// Gives the error text when an index is provably outside its declared dimension. Nullopt means "no
// verdict" and not "inside": it is also the answer for a name that is no declared parameter, for a
// different number of dimensions and for an index or domain that fails to evaluate.
std::optional<std::string> SciPyCSCCodeGenerator::param_outside_domain(const std::string &name,
                                                                       const Value &indices,
                                                                       const Value &env) {
    if (!indices.is_list() && !indices.is_tuple())
        return std::nullopt;
    const model::Declarations &decls = model_declarations();
    const Value *decl = decls.first(Value(name));
    if (!decl || !in_group(node_kind(*decl), DeclGroup::Param))
        return std::nullopt;
    const Value dims = decl->get("dimensions");
    const ItemSpan idxs = indices.items();
    if (!(dims.is_list() || dims.is_tuple()) || dims.items().size() != idxs.size())
        return std::nullopt;
    std::vector<Value> keys;
    std::vector<std::string> reasons;
    try {
        for (std::size_t k = 0; k < idxs.size(); ++k) {
            keys.push_back(integral_float_as_int(_eval_index(idxs[k], env)));
            const model::Domain dom =
                model::dimension_domain(dims.items()[k], decls, data_dict, m_depth);
            // A dimension whose domain is not known gives no reason for refusal. All dimensions
            // are looked at before the text is built, so it names each index that is outside.
            if (dom.known && !model::admits(dom, keys.back()))
                reasons.push_back(shown_text(keys.back()) + " not in " + model::domain_text(dom));
        }
    } catch (const RecursionError &) {
        throw;
    } catch (const SemanticError &) {
        return std::nullopt;
    } catch (const PyError &) {
        return std::nullopt;
    }
    if (reasons.empty())
        return std::nullopt;
    return model::out_of_domain_text(keys, name, false, reasons);
}

// The dimension record at position `i` of the first declaration of `name`, or None.
Value SciPyCSCCodeGenerator::param_dimension(const std::string &name, std::size_t i) {
    // Every gap on the way, from a missing declaration to a position past the last dimension, ends
    // in None. The callers then see a record of no known kind and fall back to their defaults.
    Value decl = _find_decl(Value(name));
    if (!decl.truthy() || !decl.is_dict())
        return Value();
    Value dims = decl.get("dimensions");
    if (!dims.truthy() || !(dims.is_list() || dims.is_tuple()))
        return Value();
    if (i >= dims.items().size())
        return Value();
    return dims.items()[i];
}

// First index of positional data at level `i`: the declared start of that dimension's
// range, else 1.
std::int64_t SciPyCSCCodeGenerator::list_start(const std::string &name, std::size_t i) {
    if (m_memo.on) {
        // The zero byte separates name and level. Without it, level 11 of p and level 1 of p1
        // would share the key "p11", and one would be given the other's start.
        std::string key = name;
        key.push_back('\0');
        key += repr_int(static_cast<std::int64_t>(i));
        auto hit = m_memo.list_start.find(key);
        if (hit != m_memo.list_start.end())
            return hit->second;
        m_memo.on = false; // compute once without the memo, then keep the answer
        std::int64_t start = 0;
        try {
            start = list_start(name, i);
        } catch (...) {
            // The memo must be on again before the exception leaves, or later lookups would run
            // without it.
            m_memo.on = true;
            throw;
        }
        m_memo.on = true;
        m_memo.list_start.emplace(std::move(key), start);
        return start;
    }
    // The plain route, reached with the memo off. An inline range in the dimension is used first,
    // then a range declared in the model, then a range record in the data. Sets, undeclared names
    // and ranges found in none of these places start at 1.
    Value dim = param_dimension(name, i);
    const NodeKind dkind = node_kind(dim);
    if (dkind == NodeKind::RangeIndex)
        return static_bound(dim.at("start"));
    if (dkind == NodeKind::NamedRangeDimension) {
        Value rng_name = dim.get("name");
        Value rng = _find_decl(rng_name, NodeKind::RangeInline);
        if (rng.truthy())
            return static_bound(rng.at("start"));
        // An external range brings its bounds with the data.
        Value rec = data_dict.is_dict() ? data_dict.as_dict().get(rng_name) : Value();
        if (rec.is_dict() && is_node(rec, NodeKind::RangeData) && rec.has("start"))
            return index_text::py_int(rec.at("start"));
    }
    return 1;
}

// Positional data over a named set holds one value per element, in the set's order. When
// dimension `i` of `name` is such a set, gives the element's position (and sets `set_name`);
// an element outside the set gives nothing with `set_name` set.
std::optional<std::size_t> SciPyCSCCodeGenerator::set_dimension_position(const std::string &name,
                                                                         std::size_t i,
                                                                         const Value &idx,
                                                                         const Value &idx_eval,
                                                                         std::string &set_name) {
    // A null result leaves set_name empty, which tells the caller to count from the start of a
    // range. Past this point set_name is filled, so returning nothing means that the index is not
    // an element.
    const model::Domain *set = set_positions(name, i, set_name);
    if (!set)
        return std::nullopt;
    // The index as written is tried before its evaluated value, for the same reason as in mapping
    // lookups. A TypeError from one form just moves on to the next, and a negative ordinal means
    // that the set does not hold the key.
    for (const Value *key : {&idx, &idx_eval}) {
        try {
            const std::int64_t pos =
                set->ordinal(records::TupleSetHelper::_to_tuple_recursive(*key));
            if (pos >= 0)
                return static_cast<std::size_t>(pos);
        } catch (const TypeError &) {
        }
    }
    return std::nullopt;
}

const model::Domain *SciPyCSCCodeGenerator::set_positions(const std::string &name, std::size_t i,
                                                          std::string &set_name) {
    // Cleared first and filled only at the end, because the caller tells "not a listed set" from
    // "not an element" by this string alone.
    set_name.clear();
    Value dim = param_dimension(name, i);
    if (!(is_node(dim, NodeKind::NamedSetDimension)))
        return nullptr;
    Value sname = dim.get("name");
    if (!sname.is_str())
        return nullptr;

    // The positions are worked out again only when the list that gives the elements changes:
    // the data's, else the declaration's. Any other form (a range record) counts from 1.
    const Value *entry = data_dict.is_dict() ? data_dict.as_dict().find(sname) : nullptr;
    const model::Declarations &decls = model_declarations();
    const Value *decl = decls.first(sname);
    const Value source = entry && !entry->is_none() ? records::set_data_elements(*entry)
                         : decl                     ? decl->get("value")
                                                    : Value();
    if (!source.is_list() && !source.is_tuple())
        return nullptr;
    NameCaches &nc = name_caches();
    auto &sp = nc.set_positions[sname.as_str()];
    // The domain is worked out again for another list object, a changed length or a source that is
    // no list. Elements given as a tuple are therefore worked out on each call.
    if (!sp.source.same_ref(source) || sp.size != source.items().size() || !source.is_list()) {
        sp.domain = model::named_domain(sname, decls, data_dict, m_depth);
        if (!sp.domain.known || sp.domain.is_range) {
            // no elements listed: no element has a position
            sp.domain = model::Domain{};
            // Marked as known though it is empty, so that the lookup reports the index as not
            // being an element of the set.
            sp.domain.known = true;
        }
        sp.source = source;
        sp.size = source.items().size();
    }
    set_name = sname.as_str();
    // The pointer leads into the cache. Entries of an unordered_map stay in place when others are
    // added, but the next change of this set's elements rewrites the domain, so it is meant for
    // immediate use.
    return &sp.domain;
}

// Gives the stored data when it can be read level by level as it stands. Nullopt covers the forms
// that _resolve_parameter treats specially, flat key/value lists and tuple-keyed mappings, as well
// as missing data.
std::optional<Value> SciPyCSCCodeGenerator::plain_param_data(const std::string &name) {
    if (!data_dict.is_dict())
        return std::nullopt;
    const Dict &data = data_dict.as_dict();
    const Value *val = data.find(Value(name + "__map"));
    if (!val)
        val = data.find(Value(name));
    if (!val || val->is_none())
        return std::nullopt;
    if (val->is_list()) {
        try {
            // The conversion serves as a test here and its result is dropped; unlike
            // _resolve_parameter, this method leaves data_dict untouched.
            if (!convert_flat_kv(*val).is_none())
                return std::nullopt;
        } catch (const PyError &) {
            return std::nullopt;
        }
    }
    if (val->is_dict() && dict_has_tuple_key(*val))
        return std::nullopt;
    return *val;
}

bool SciPyCSCCodeGenerator::dict_has_tuple_key(const Value &d) {
    NameCaches &nc = name_caches();
    const Dict *p = d.dict_ptr().get();
    auto &entry = nc.tuple_keyed[p];
    // A new entry holds no mapping, so the first call for a mapping always scans its keys. Later
    // calls cost one map lookup until the size changes. A single tuple key is enough for the
    // answer to be true.
    if (entry.hold != d.dict_ptr() || entry.size != d.as_dict().size()) {
        entry.hold = d.dict_ptr();
        entry.size = d.as_dict().size();
        entry.any = false;
        d.as_dict().for_each([&](const Value &k, const Value &) { entry.any |= k.is_tuple(); });
    }
    return entry.any;
}

// ------------------------------------------------------------------------------------------
// Inline parameters of the model
// ------------------------------------------------------------------------------------------

std::optional<Resolved> SciPyCSCCodeGenerator::_resolve_ast_parameter(const std::string &name,
                                                                      const Value &indices) {
    // Walks the declarations of the name in model order and returns the first value it can get. An
    // indexed declaration that fails is passed over for a later one, and when none is left the
    // SemanticError at the end is thrown.
    Value decls = ast.get("declarations");
    if (decls.is_list() || decls.is_tuple()) {
        const auto &items = decls.items();
        for (std::size_t i : decl_positions(name_caches(), decls, Value(name))) {
            const Value &decl = items[i];
            const NodeKind kind = node_kind(decl);
            if (kind == NodeKind::ParameterInline) {
                return Resolved{false, Value(index_text::py_float(decl.at("value"))), false};
            }
            if (kind != NodeKind::ParameterInlineIndexed)
                continue;
            try {
                Value v = decl.at("value");
                // Indices are evaluated in an empty scope, so they must already carry their values
                // or be resolvable without a loop binding.
                Value empty_env = Value::dict();
                for (const auto &idx : indices.items()) {
                    Value idx_eval = _eval_index(idx, empty_env);
                    if (v.is_list() && idx_eval.is_integral()) {
                        // Inline lists count from 1: index 2 in [10, 20, 30] becomes position 1
                        // and gives 20. Index 0 becomes -1 and is refused. The tuple and string
                        // branch below counts from 0.
                        std::int64_t pos = index_text::py_int(idx_eval) - 1;
                        const auto &lv = v.items();
                        if (pos < 0 || pos >= static_cast<std::int64_t>(lv.size()))
                            throw IndexError(kListIndexOutOfRange);
                        Value nv = lv[static_cast<std::size_t>(pos)];
                        // As in the data lookup, the item is copied first, because assigning to v
                        // may release the list that holds it.
                        v = std::move(nv);
                    } else if (v.is_dict()) {
                        Value nv = v.as_dict().at(idx_eval);
                        v = std::move(nv);
                    } else if ((v.is_tuple() || v.is_str()) && idx_eval.is_integral()) {
                        std::int64_t pos = index_text::py_int(idx_eval);
                        std::int64_t len = v.is_tuple()
                                               ? static_cast<std::int64_t>(v.items().size())
                                               : static_cast<std::int64_t>(v.as_str().size());
                        if (pos < 0 || pos >= len)
                            throw IndexError("index out of range");
                        Value nv = v.is_tuple()
                                       ? v.items()[static_cast<std::size_t>(pos)]
                                       : Value(v.as_str().substr(static_cast<std::size_t>(pos), 1));
                        v = std::move(nv);
                    } else {
                        throw TypeError("not subscriptable with this index");
                    }
                }
                // Only a number is a result. If the indices stop at a list or text, nothing is
                // returned and the loop goes on to the next declaration of the name.
                if (v.is_number())
                    return number_found(v);
            } catch (const RecursionError &) {
                // Must stand before the general handler, which would take exhausted depth for a
                // declaration without a value and carry on.
                throw;
            } catch (const PyError &) {
                // this declaration gives no value; a later one may
            }
        }
    }
    std::string msg(kAstParam);
    msg += name;
    msg += kWithIndices;
    msg += indices_text(indices);
    msg += kAstNotFound;
    throw SemanticError(msg);
}

} // namespace pemrix::matrix
