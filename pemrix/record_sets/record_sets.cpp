#include "record_sets/record_sets.hpp"

#include <string>
#include <vector>

#include "_shared/errors.hpp"
#include "_shared/guard.hpp"

namespace pemrix::records {

namespace {

constexpr const char *kElements = "elements";
constexpr const char *kValue = "value";
constexpr const char *kDeclarations = "declarations";

// What `for x in v` visits: items of lists and tuples, keys of mappings, the characters
// of a text; anything else is not iterable.
std::vector<Value> iterate(const Value &v) { return py_iterate(v); }

Value convert(const Value &val, int &depth);

// Whether convert changes anything inside `val`: a list, or a record with elements, becomes
// a tuple.
bool converts(const Value &val) {
    if (val.is_list())
        return true;
    if (val.is_dict())
        return val.as_dict().find(Value(kElements)) != nullptr;
    if (val.is_tuple())
        for (const Value &x : val.items())
            if (converts(x))
                return true;
    return false;
}

// Whether every item of `seq` comes out of convert as it is, known without a walk: the
// elements of a set that the data file wrote (ListData::plain).
bool known_plain(const Value &seq) { return seq.is_list() && seq.as_list().plain; }

std::vector<Value> convert_items(const Value &seq, int &depth) {
    if (known_plain(seq))
        return seq.item_vector();
    std::vector<Value> out;
    // a list or tuple read in place: a copy of a million items first would cost as much as
    // the conversion
    if (seq.is_list() || seq.is_tuple()) {
        out.reserve(seq.items().size());
        for (const Value &x : seq.items())
            out.push_back(convert(x, depth));
        return out;
    }
    for (const Value &x : iterate(seq))
        out.push_back(convert(x, depth));
    return out;
}

Value convert(const Value &val, int &depth) {
    DepthGuard guard(depth);
    if (val.is_dict()) {
        if (const Value *elems = val.as_dict().find(Value(kElements)))
            return Value::tuple(convert_items(*elems, depth));
        return val;
    }
    // A tuple that would come out the same is kept, not rebuilt: a set of a million tuples
    // is then held once, by the data and by every list made of it.
    if (val.is_tuple() && !converts(val))
        return val;
    if (val.is_list() || val.is_tuple())
        return Value::tuple(convert_items(val, depth));
    return val;
}

Value convert_list(const Value &seq) {
    int depth = 0;
    return Value::list(convert_items(seq, depth));
}

// d.get(key) of a model-tree mapping; anything else has no `get`.
Value node_get(const Value &node, const char *key) {
    if (!node.is_dict())
        throw no_attribute(node, "get");
    return node.get(key);
}

} // namespace

const Value &set_data_elements(const Value &entry) {
    if (entry.is_dict())
        if (const Value *elems = entry.as_dict().find(Value(kElements)))
            return *elems;
    return entry;
}

Value TupleSetHelper::_to_tuple_recursive(const Value &val) {
    int depth = 0;
    return convert(val, depth);
}

bool TupleSetHelper::items_as_they_are(const Value &seq) {
    if (known_plain(seq))
        return true;
    for (const Value &x : seq.items())
        if (converts(x))
            return false;
    return true;
}

std::optional<Value> TupleSetHelper::from_data_entry(const Value &entry) {
    if (entry.is_dict()) {
        const Dict &d = entry.as_dict();
        if (const Value *elems = d.find(Value(kElements)))
            return convert_list(*elems);
        if (const Value *vals = d.find(Value(kValue)))
            return convert_list(*vals);
        return std::nullopt;
    }
    if (entry.is_list())
        return convert_list(entry);
    // A tuple, a text, a number or none is passed over: the declarations decide.
    return std::nullopt;
}

std::optional<Value> TupleSetHelper::from_declarations(const Value &set_name,
                                                       const Value &declarations) {
    for (const Value &decl : iterate(declarations)) {
        if (node_get(decl, "name") != set_name)
            continue;
        Value type = node_get(decl, "type");
        if (type != Value("set") && type != Value("set_of_tuples"))
            continue;
        const Dict &d = decl.as_dict();
        if (const Value *elems = d.find(Value(kElements)))
            return convert_list(*elems);
        if (const Value *vals = d.find(Value(kValue)))
            return convert_list(*vals);
        // A matching declaration that lists nothing lets a later one of the same name speak.
    }
    return std::nullopt;
}

Value TupleSetHelper::get_tuple_set(const Value &set_name, const Value &ast,
                                    const Value &data_dict) {
    if (!data_dict.is_dict())
        throw not_a_container(data_dict);
    if (const Value *entry = data_dict.as_dict().find(set_name))
        if (auto found = from_data_entry(*entry))
            return *found;
    if (!ast.is_dict())
        throw no_attribute(ast, "get");
    const Value *decls = ast.as_dict().find(Value(kDeclarations));
    if (decls)
        if (auto found = from_declarations(set_name, *decls))
            return *found;
    return Value::list();
}

} // namespace pemrix::records
