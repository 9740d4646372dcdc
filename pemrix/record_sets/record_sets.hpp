// Elements of a declared set, from the data or from the model, in one canonical form: a list
// of scalars and tuples, nested lists and element records having become tuples.
#pragma once

#include <optional>

#include "_shared/value.hpp"

namespace pemrix::records {

// The elements a set's data entry (or listed value) holds, as stored: an element record
// {"elements": [...]} gives its elements, any other entry is the sequence itself. The one
// reading of set data for both back ends; `entry` must outlive the result.
const Value &set_data_elements(const Value &entry);

// Never instantiated: both operations are static, reached through the class.
struct TupleSetHelper {
    // Lists, tuples and element records ({"elements": [...]}) become tuples, to any depth;
    // everything else (scalars, texts, mappings without "elements") is returned as it is.
    static Value _to_tuple_recursive(const Value &val);
    // Whether _to_tuple_recursive returns every item of the list or tuple `seq` as it is.
    static bool items_as_they_are(const Value &seq);

    // The set's elements: from a usable data entry first, else from the first "set" or
    // "set_of_tuples" declaration of that name that lists them; else a new empty list.
    static Value get_tuple_set(const Value &set_name, const Value &ast, const Value &data_dict);

    // The two halves of get_tuple_set, for callers that look the entry up themselves.
    // A data entry is usable when it is a mapping with "elements" or "value", or a list.
    static std::optional<Value> from_data_entry(const Value &entry);
    // `declarations` is the model's declaration list.
    static std::optional<Value> from_declarations(const Value &set_name, const Value &declarations);
};

} // namespace pemrix::records
