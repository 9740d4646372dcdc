// The data section of the gurobipy script: tuple sets, typed sets with their position maps,
// tuple arrays, and every indexed parameter whose data it can key as one dictionary literal.
//
// Phases, in order: the middle end's data check; tuple-set lists wrapped as records; flat
// key/value lists become mappings; declaration literals; the working copies of the data;
// "# Data from .dat file"; the first data pass (nested lists, tuple-keyed and nested
// mappings); the declaration literals again; the final data pass (set-by-range rows,
// typed-set data, one-dimensional data).
#include <functional>

#include "model/model.hpp"
#include "solver_script/data_section.hpp"

namespace pemrix::script {

namespace {

using namespace data_msg;

// format_info fills just two placeholders in these texts, %s with the parameter's name and %d with
// the entry count, so a new message must keep to those two.
constexpr std::string_view kFlattened = "Emitting flattened dict for '%s' with %d entries";
constexpr std::string_view kNormalized =
    "Emitting normalized scalar mapping for '%s' with %d entries";
constexpr std::string_view kExpanded = "Emitting expanded flat mapping for '%s' with %d entries";
constexpr std::string_view kFallback =
    "Emitting fallback normalized mapping for '%s' with %d entries";
constexpr std::string_view kTupleRange =
    "Emitting tuple-range flattened dict for '%s' with %d entries";
constexpr std::string_view kRowMajor = "Emitting row-major flattened dict for '%s' with %d entries";

// "<text> %s ... %d" with the name and the count put in.
std::string format_info(std::string_view format, const Value &name, std::int64_t count) {
    std::string out;
    // The index skips one extra character after a placeholder. A percent sign at the very end, or
    // one before any other letter, is copied as it stands, because i + 1 is tested before it is
    // read.
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            out += str(name);
            ++i;
        } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd') {
            out += repr_int(count);
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

using model::flat_key_value_list;

} // namespace

DataSection::DataSection(GurobiCodeGenerator &gen, const Value &data_dict_)
    : self(gen), data_dict(data_dict_) {
    // The phases call as_dict() on the data without asking again, so anything but a dict is
    // refused here, before a line is written.
    if (!data_dict.is_dict())
        throw not_a_container(data_dict);
    // Without a "declarations" entry has_decls stays false and decls stays empty, so the loops
    // over declarations run over nothing.
    if (gen.ast.is_dict())
        if (const Value *d = gen.ast.as_dict().find_str("declarations")) {
            has_decls = true;
            decls = py_iterate(*d);
        }
}

void GurobiCodeGenerator::_generate_data_declarations(const Value &data_dict_arg) {
    DataSection(*this, data_dict_arg).run();
}

void DataSection::run() {
    PEMRIX_LOG(self.log, LOG_DEBUG, std::string("Entering _generate_data_declarations"));
    // Each phase starts without a line. Otherwise a fault raised before a phase reaches its first
    // declaration would be reported at the last declaration of the phase before.
    auto phase = [&](auto &&f) {
        m_line.reset();
        f();
    };
    model::run_data_stage(m_line, [&] {
        // The data checked against the declarations, as the other back end checks it.
        phase([&] {
            if (auto fault = model::check_data(self.ast, data_dict, self.m_depth,
                                               self.m_data_origin.data_file))
                throw model::data_fault_error(*fault, self.m_data_origin);
        });
        // Both rewriting phases change data_dict itself, so they come after the check, which sees
        // the data as given, and before build_working_data, whose copies must hold the rewritten
        // entries.
        phase([&] { wrap_tuple_set_lists(); });
        phase([&] { flat_key_values(); });
        // write_literal dereferences dict_params and records names in it, so it has to be a fresh
        // dict before the first data pass.
        self.dict_params = Value::dict();
        phase([&] { declaration_literals(); });
        phase([&] { build_working_data(); });
        self._add_code_line("# Data from .dat file");
        phase([&] { first_data_pass(); });
        // This run repeats the set and tuple-array lines below the first pass's parameters. Tuple
        // sets can reuse the slot remembered from the first run; typed sets and tuple arrays are
        // built anew.
        phase([&] { declaration_literals(); });
        phase([&] { final_data_pass(); });
    });
}

void DataSection::at_name(const Value &name) {
    // param_decl_map is not a dict until build_working_data has run, and afterwards it holds
    // parameters alone. In both cases a name not found there is looked up among all declarations
    // of the generator.
    Value decl = param_decl_map.is_dict() ? param_decl_map.as_dict().get(name) : Value();
    m_line = node_line(decl.is_none() ? self.declaration_of(name) : decl);
}

void DataSection::write_dict(const Value &name, const Value &dict, std::string_view info_format,
                             bool first_pass) {
    // When literals are handed over, the dict travels as it is and the text stays empty; otherwise
    // dict_literal renders it. write_literal tells the two apart by whether the dict member is
    // set.
    write_literal(name,
                  self.handing_over()
                      ? DictLiteral{{}, static_cast<std::int64_t>(dict.as_dict().size()), dict}
                      : dict_literal(dict),
                  info_format, first_pass);
}

void DataSection::write_literal(const Value &name, const DictLiteral &literal,
                                std::string_view info_format, bool first_pass) {
    if (literal.dict)
        self.add_literal_line(script_name(str(name)), *literal.dict);
    else
        self._add_code_line(script_name(str(name)) + " = " + literal.text);
    if (!info_format.empty())
        PEMRIX_LOG(self.log, LOG_INFO, format_info(info_format, name, literal.count));
    // dict_params and already_emitted are dicts used as sets of names, hence the None values. The
    // final pass skips what the first pass marked; it does not mark its own names, since it visits
    // each key of the working data once.
    self.dict_params->as_dict().set(name, Value());
    if (first_pass)
        already_emitted.as_dict().set(name, Value());
}

// ---- entry phases ----

void DataSection::wrap_tuple_set_lists() {
    Dict &dd = data_dict.as_dict();
    for (const Value &decl : decls) {
        if (!in_group(kind_get(decl), DeclGroup::TupleSet))
            continue;
        // find returns a pointer into the dict, so the assignment below replaces the entry in
        // place. A set with no data is skipped, and so is one that is already a record, which
        // makes a second call harmless.
        Value *entry = dd.find(decl.get("name"));
        if (!entry || !entry->is_list())
            continue;
        Value rec = Value::dict();
        // The list has to be stored in the record before the entry is overwritten with that
        // record, or the elements would be lost.
        rec.as_dict().set(Value("elements"), *entry);
        *entry = rec;
    }
}

void DataSection::flat_key_values() {
    Dict &dd = data_dict.as_dict();
    for (const Value &decl : decls) {
        if (!in_group(kind_get(decl), DeclGroup::Param))
            continue;
        at(decl);
        // A parameter without dimensions is a scalar, and its value is not to be read as key/value
        // pairs.
        Value dims_v = decl.get("dimensions");
        if (!dims_v.truthy())
            continue;
        const Value &name = decl.at("name");
        Value param_data = dd.get(name);
        // This block feeds the debug log and changes no data. A Stores value that has no length is
        // logged with len=None instead of ending the run.
        if (type_is(name, "Capacity"))
            if (const Value *stores = dd.find(Value("Stores"))) {
                std::string n;
                try {
                    n = repr_int(py_len(*stores));
                } catch (const TypeError &) {
                    n = "None";
                }
                PEMRIX_LOG(self.log, LOG_DEBUG,
                           "[data_dict] Stores: " + str(*stores) + " len=" + n);
            }
        if (!flat_key_value_list(param_data))
            continue;
        Value m = Value::dict();
        const auto &items = param_data.items();
        // Keys stand at even places and values after them: [a, 3, b, 5] becomes {a: 3, b: 5}.
        // items[i + 1] is read without a test, so the loop relies on flat_key_value_list accepting
        // lists of even length only. A repeated key ends with its last value.
        for (std::size_t i = 0; i < items.size(); i += 2)
            m.as_dict().set(items[i], items[i + 1]);
        dd.set(name, m);
    }
}

// Tuple types registered; tuple sets, typed sets (with their position maps) and tuple arrays
// written as literals.
void DataSection::declaration_literals() {
    if (!has_decls)
        return;
    for (const Value &decl : decls) {
        const NodeKind k = kind_get(decl);
        at(decl);
        // A tuple array needs its type's field names, and is skipped while the type is not
        // registered. tuple_types belongs to the generator and outlives this call, so the second
        // run sees every type that the first one registered.
        if (k == NodeKind::TupleType) {
            if (!self.tuple_types)
                self.tuple_types = Value::dict();
            const Value &fields = decl.at("fields");
            self.tuple_types->as_dict().set(decl.at("name"), fields);
        } else if (in_group(k, DeclGroup::TupleSet)) {
            const std::string var = script_name(str(decl.at("name")));
            // The second writing: the slot of the first, its records neither converted nor
            // compared again.
            if (const auto first = m_tuple_set_slots.find(var);
                first != m_tuple_set_slots.end() && self.repeat_literal_line(var, first->second))
                continue;
            Value elems = TupleSetHelper::get_tuple_set(decl.at("name"), self.ast, data_dict);
            // an empty set is written too: the loops over it run over nothing
            if (!elems.truthy() && !elems.is_list())
                continue;
            // A slot comes back only in some cases. Without one nothing is remembered, and the
            // second run converts the set again.
            if (const std::optional<std::size_t> slot =
                    self.add_literal_line(var, std::move(elems)))
                m_tuple_set_slots[var] = *slot;
        } else if (k == NodeKind::TypedSet || k == NodeKind::TypedSetExternal) {
            const Value &name = decl.at("name");
            Value elems = self.set_elements(name, data_dict);
            std::string s = script_name(str(name));
            // A set without elements is still written, as an empty list, because the position map
            // on the next line reads the variable.
            self.add_literal_line(s, elems.is_none() ? Value::list() : elems);
            // The map is computed by the script from the variable just written, so this line must
            // follow the literal. For [a, b, c] it gives {a: 0, b: 1, c: 2}; an element that
            // occurs twice maps to its last position.
            self._add_code_line(s + std::string(kIndexSuffix) + " = {v:i for i,v in enumerate(" +
                                s + ")}");
        } else if (in_group(k, DeclGroup::TupleArray)) {
            const Value &name = decl.at("name");
            const Value &tuple_type = decl.at("tuple_type");
            const Value index_set = decl.get("index_set");
            Value rows = data_dict.as_dict().get(name);
            // Nothing is written for a tuple array without data or with a tuple type that is not
            // registered yet.
            if (rows.is_none() || !self.tuple_types ||
                !self.tuple_types->as_dict().contains(tuple_type))
                continue;
            std::vector<Value> fields;
            for (const Value &f : py_iterate(self.tuple_types->as_dict().at(tuple_type)))
                fields.push_back(f.at("name"));
            std::vector<Value> records;
            for (const Value &row : py_iterate(rows)) {
                Value rec = Value::dict();
                std::int64_t n = py_len(row);
                const std::vector<Value> items = py_iterate(row);
                // Values meet field names by position. With fields id and cost, the row (7, 12)
                // becomes {id: 7, cost: 12}, while the row (7) gives a record without cost. Values
                // beyond the last field are dropped.
                for (std::size_t i = 0; i < fields.size(); ++i)
                    if (static_cast<std::int64_t>(i) < n)
                        rec.as_dict().set(fields[i], items[i]);
                records.push_back(rec);
            }
            std::string s = script_name(str(name));
            // The records go under the suffixed name first, since the line that builds the array
            // under its own name reads them from there.
            self.add_literal_line(s + std::string(kDataSuffix), Value::list(std::move(records)));
            // over a set, its script variable; over a range, its integers written out
            std::string index_ref;
            if (index_set.is_none()) {
                // Without an index set the keys come from the declared range. If that domain is
                // not known the key list is empty, and the array comes out empty too.
                const model::Domain dom = model::tuple_array_domain(decl, self.model_declarations(),
                                                                    data_dict, self.m_depth);
                index_ref =
                    source_literal(Value::list(dom.known ? dom.values() : std::vector<Value>{}));
            } else {
                index_ref = script_name(str(index_set));
            }
            // Index and record are paired by position, so the order of the rows in the data
            // decides which index each one gets. zip stops at the shorter side.
            self._add_code_line(s + " = {idx: rec for idx, rec in zip(" + index_ref + ", " + s +
                                std::string(kDataSuffix) + ")}");
        }
    }
}

void DataSection::build_working_data() {
    // The values added below go into a copy, so data_dict keeps just what the data supplied.
    working_data = Value(data_dict.as_dict().copy());
    Dict &wd = working_data.as_dict();
    for (const Value &decl : decls) {
        const NodeKind k = node_kind(decl);
        if (k != NodeKind::TypedSet && k != NodeKind::TypedSetExternal &&
            k != NodeKind::ParameterInline && k != NodeKind::ParameterInlineIndexed)
            continue;
        const Value &name = decl.at("name");
        // Data takes precedence over a value in the declaration. Among several declarations of one
        // name, the first that has a value supplies it, because the name is present from then on.
        if (wd.contains(name))
            continue;
        Value v = decl.get("value");
        if (!v.is_none())
            wd.set(name, v);
    }
    // This copy is taken after the inline values are in, so it holds them as well. The loop walks
    // the keys of wd and writes to pref, so it does not alter the dict it iterates over.
    working_data_pref = Value(wd.copy());
    Dict &pref = working_data_pref.as_dict();
    for (const Value &key : wd.keys()) {
        if (!key.is_str())
            continue;
        const std::string &k = key.as_str();
        constexpr std::string_view suffix = "__map";
        // For "cost__map" the suffix is cut off and its value is stored under "cost", replacing a
        // plain "cost" entry if there is one. The suffixed entry stays in the dict as well.
        if (k.size() >= suffix.size() &&
            k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0)
            pref.set(Value(k.substr(0, k.size() - suffix.size())), wd.at(key));
    }
    param_decl_map = Value::dict();
    for (const Value &decl : decls)
        if (in_group(node_kind(decl), DeclGroup::Param))
            param_decl_map.as_dict().set(decl.at("name"), decl);
}

// ---- first data pass ----

void DataSection::first_data_pass() {
    // Both loops walk the same snapshot: the first takes lists, the second takes mappings, and
    // already_emitted carries what was written from one to the other.
    const std::vector<Dict::Entry> entries = working_data_pref.as_dict().entries();
    // Nested lists of parameters with two or more dimensions.
    for (const auto &[name, value] : entries) {
        Value decl = param_decl_map.as_dict().get(name);
        if (!decl.truthy() || !is_seq(value))
            continue;
        at(decl);
        std::vector<Value> dims = dims_of(decl);
        // Lists over a single dimension are left to one_dimensional in the final pass.
        if (dims.size() < 2)
            continue;
        // An empty result writes nothing and leaves the name unmarked, so row_forms gets its turn
        // in the final pass.
        if (auto flat = positional_dict(name, value, dims))
            write_literal(name, *flat, kFlattened, true);
    }
    // Mapping data.
    for (const auto &[name, value] : entries) {
        if (already_emitted.as_dict().contains(name))
            continue;
        at_name(name);
        Value decl = param_decl_map.as_dict().get(name);
        if (!decl.is_none() && value.is_dict())
            mapping_branches(name, value, decl);
    }
}

bool DataSection::mapping_branches(const Value &name, const Value &value, const Value &decl) {
    // Tuple keys are tried first. What that branch declines, such as plain keys over nested
    // mappings, goes on to the walk of one dimension per level.
    if (index_tuple_branch(name, value, decl))
        return true;
    return nested_mapping_branch(name, value, decl);
}

// A mapping with at least one tuple key whose keys all have one arity, the parameter's
// number of dimensions.
bool DataSection::index_tuple_branch(const Value &name, const Value &value, const Value &decl) {
    const Dict &m = value.as_dict();
    bool any_composite = false;
    m.for_each([&](const Value &k, const Value &) { any_composite = any_composite || is_seq(k); });
    if (!any_composite)
        return false;
    std::vector<Value> dims = dims_of(decl);
    // A plain key counts as arity 1. At least one entry exists at this point, because a tuple key
    // was found above, so arity is set when it is dereferenced below.
    std::optional<std::size_t> arity;
    bool one_arity = true;
    m.for_each([&](const Value &k, const Value &) {
        std::size_t a = is_seq(k) ? k.items().size() : 1;
        if (arity && *arity != a)
            one_arity = false;
        arity = a;
    });
    if (!one_arity || *arity != dims.size())
        return false;
    std::vector<bool> tuple_dims;
    for (const Value &d : dims)
        tuple_dims.push_back(tuple_set_dimension(d));
    bool has_list_vals = false, all_full = true;
    m.for_each([&](const Value &k, const Value &v) {
        // List values are noted before the early return, so they are still found in entries that
        // come after the first key that does not fit.
        has_list_vals = has_list_vals || is_seq(v);
        if (!all_full)
            return;
        // The arities already agree with the dimensions, so this test catches plain keys of a
        // one-dimensional parameter that mixes them with tuple keys.
        if (!is_seq(k) || k.items().size() != dims.size()) {
            all_full = false;
            return;
        }
        for (std::size_t i = 0; i < dims.size(); ++i)
            if (!component_fits(k.items()[i], tuple_dims[i])) {
                all_full = false;
                return;
            }
    });
    // One key shape: a one-dimensional parameter is keyed by the element itself.
    auto normalized = [&]() {
        Value out = Value::dict();
        m.for_each([&](const Value &k, const Value &v) {
            Value key = dims.size() == 1 ? one_dim_key(k, tuple_dims[0])
                                         : (is_seq(k) ? to_key(k) : Value::tuple({k}));
            out.as_dict().set(key, v);
        });
        return out;
    };
    // With no lists among the values, every key is one full index. all_full then selects just the
    // log message; the dict written is the same either way.
    if (!has_list_vals) {
        write_dict(name, normalized(), all_full ? kNormalized : kFallback, true);
        return true;
    }
    // lists below full keys are nested deeper than declared: the data check refuses them
    if (all_full || dims.size() != 2)
        return false;
    // Rows keyed by an element of the first dimension, one value per label of the second.
    auto labels = dim_labels(dims[1], working_data);
    if (!labels)
        return false;
    // Here a key that looks like a full index is a single element of the first dimension. With a
    // tuple set first and labels a and b second, (1, 2): [10, 20] becomes ((1, 2), a): 10 and ((1,
    // 2), b): 20.
    Value flat = Value::dict();
    m.for_each([&](const Value &k, const Value &row) {
        Value key_obj = to_key(k);
        // The inner loop indexes the row by label number, so the row must be a list exactly as
        // long as the labels.
        model::expect_checked(is_seq(row) && row.items().size() == labels->size());
        for (std::size_t j = 0; j < labels->size(); ++j)
            flat.as_dict().set(Value::tuple({key_obj, (*labels)[j]}), row.items()[j]);
    });
    write_dict(name, flat, kExpanded, true);
    return true;
}

bool DataSection::nested_mapping_branch(const Value &name, const Value &value, const Value &decl) {
    std::vector<Value> dims = dims_of(decl);
    if (dims.size() < 2)
        return false;
    Value dict_val = keyed_dict(name, value, dims);
    // An empty result is not written, and the name stays open for the final pass.
    if (dict_val.as_dict().empty())
        return false;
    write_dict(name, dict_val, {}, true);
    return true;
}

// ---- final data pass ----

void DataSection::final_data_pass() {
    for (const auto &[name, value] : working_data_pref.as_dict().entries()) {
        if (already_emitted.as_dict().contains(name))
            continue;
        at_name(name);
        // Typed sets have no entry in this map, so they pass row_forms by and reach
        // one_dimensional directly.
        Value decl = param_decl_map.as_dict().get(name);
        if (!decl.is_none() && row_forms(name, value, decl))
            continue;
        one_dimensional(name, value);
    }
}

// A parameter over a named set and a named range, given as rows: a mapping from row key to
// row, a list of (row key, row) pairs, or one row per element of the set.
bool DataSection::row_forms(const Value &name, const Value &value, const Value &decl) {
    std::vector<Value> dims = dims_of(decl);
    if (!set_by_range(dims))
        return false;
    if (value.is_dict()) {
        // One value that is not a list rules this form out for the whole mapping. A mapping
        // without entries passes the test and is written as an empty dict.
        bool all_rows = true;
        value.as_dict().for_each(
            [&](const Value &, const Value &v) { all_rows = all_rows && is_seq(v); });
        if (!all_rows)
            return false;
        auto [start, end] = self.named_range_bounds(dims[1], working_data);
        // Both bounds are inclusive, so a range 2..4 expects three values per row. The row a: [5,
        // 6, 7] becomes (a, 2): 5, (a, 3): 6 and (a, 4): 7, with p - start as the place in the
        // row.
        const std::int64_t expected = end - start + 1;
        Value dict_val = Value::dict();
        value.as_dict().for_each([&](const Value &k, const Value &row) {
            const auto &items = row.items();
            model::expect_checked(static_cast<std::int64_t>(items.size()) == expected);
            Value key_obj = to_key(k);
            for (std::int64_t p = start; p <= end; ++p)
                dict_val.as_dict().set(Value::tuple({key_obj, Value(p)}),
                                       items[static_cast<std::size_t>(p - start)]);
        });
        write_dict(name, dict_val, {}, false);
        return true;
    }
    if (!value.is_list() || value.items().empty())
        return false;
    const Value &set_name = dims[0].at("name");
    Value elems = self.set_elements(set_name, working_data);
    std::vector<Value> set_elems;
    // If the set has no elements to offer, set_elems stays empty. The form with one row per
    // element then cannot match, while pairs, which bring their own keys, still can.
    if (!elems.is_none())
        for (const Value &e : elems.items())
            set_elems.push_back(to_key(e));
    auto [start, end] = self.named_range_bounds(dims[1], working_data);
    const std::int64_t expected = end - start + 1;
    const auto &items = value.items();
    // (row key, row) pairs.
    bool pairs = true;
    for (const Value &item : items)
        pairs = pairs && is_seq(item) && item.items().size() == 2;
    if (pairs) {
        Value dict_val = Value::dict();
        bool taken = true;
        for (const Value &item : items) {
            const Value &row = item.items()[1];
            if (!is_seq(row) || static_cast<std::int64_t>(row.items().size()) != expected) {
                taken = false;
                break;
            }
            Value key_obj = to_key(item.items()[0]);
            for (std::size_t i = 0; i < row.items().size(); ++i)
                dict_val.as_dict().set(
                    Value::tuple({key_obj, Value(start + static_cast<std::int64_t>(i))}),
                    row.items()[i]);
        }
        // Pairs over an empty range yield no entries and are not written here.
        if (taken && !dict_val.as_dict().empty()) {
            write_dict(name, dict_val, kTupleRange, false);
            return true;
        }
    }
    // One row per element of the set, in the set's order.
    bool rows = set_elems.size() == items.size();
    for (std::size_t i = 0; rows && i < items.size(); ++i)
        rows = is_seq(items[i]) && static_cast<std::int64_t>(items[i].items().size()) == expected;
    if (rows) {
        Value dict_val = Value::dict();
        for (std::size_t i = 0; i < set_elems.size(); ++i)
            for (std::int64_t p = start; p <= end; ++p)
                dict_val.as_dict().set(Value::tuple({set_elems[i], Value(p)}),
                                       items[i].items()[static_cast<std::size_t>(p - start)]);
        write_dict(name, dict_val, kRowMajor, false);
        return true;
    }
    // Pairs whose row does not fit the range: the data check refuses them.
    if (pairs)
        for (const Value &item : items) {
            const Value &row = item.items()[1];
            model::expect_checked(is_seq(row) && py_len(row) == expected);
        }
    // The caller then tries one_dimensional, which writes nothing for a parameter with two
    // dimensions.
    return false;
}

void DataSection::one_dimensional(const Value &name, const Value &value) {
    Value decl = param_decl_map.as_dict().get(name);
    if (!decl.is_none())
        PEMRIX_LOG(self.log, LOG_DEBUG,
                   "_generate_data_declarations: Emitting parameter " + str(name) +
                       " type=" + str(decl.get("type")) + " dims=" + str(decl.get("dimensions")));
    // The third writing of a typed set: the same elements as the two before it.
    if (!self.declaration_of_kind(name, {NodeKind::TypedSet, NodeKind::TypedSetExternal})
             .is_none()) {
        // The elements are taken from data_dict, as in declaration_literals, and not from the
        // value passed in, which this branch does not use.
        Value elems = self.set_elements(name, data_dict);
        std::string s = script_name(str(name));
        self.add_literal_line(s, elems.is_none() ? Value::list() : elems);
        self._add_code_line(s + std::string(kIndexSuffix) + " = {v:i for i,v in enumerate(" + s +
                            ")}");
        return;
    }
    if (!in_group(node_kind(decl), DeclGroup::Param))
        return;
    std::vector<Value> dims = dims_of(decl);
    // Scalars and parameters of several dimensions end here without a line.
    if (dims.size() != 1)
        return;
    const Value &dim = dims[0];
    const NodeKind dk = node_kind(dim);
    // Keyed data of one dimension: keys as the lookups read them.
    if (value.is_dict()) {
        Value keyed = Value::dict();
        value.as_dict().for_each(
            [&, tuple_dim = tuple_set_dimension(dim)](const Value &k, const Value &v) {
                keyed.as_dict().set(one_dim_key(k, tuple_dim), v);
            });
        write_dict(name, keyed, {}, false);
        return;
    }
    // A single value or an empty list writes no line for the parameter.
    if (!value.is_list() || value.items().empty())
        return;
    const auto &items = value.items();
    const std::int64_t n = static_cast<std::int64_t>(items.size());
    // A repeated key keeps its first place and its last value in the script's own dict
    // literal, so the pairs are written as they come; a handed-over dict takes them in the
    // same order, to the same end.
    auto keyed_by = [&](const std::vector<Value> &keys) {
        if (self.handing_over()) {
            Value dict = Value::dict();
            for (std::size_t i = 0; i < keys.size(); ++i)
                dict.as_dict().set(keys[i], items[i]);
            write_literal(name, {{}, static_cast<std::int64_t>(keys.size()), dict}, {}, false);
            return;
        }
        DictLiteral literal{"{", 0, std::nullopt};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The count is still zero at the first pair, so the separator goes between pairs only.
            // Keys 1 and 2 with items 10 and 20 give {1: 10, 2: 20} and a count of 2.
            if (literal.count++)
                literal.text += ", ";
            literal.text += source_literal(keys[i]);
            literal.text += ": ";
            literal.text += source_literal(items[i]);
        }
        literal.text += "}";
        write_literal(name, literal, {}, false);
    };
    if (dk == NodeKind::NamedRangeDimension || dk == NodeKind::RangeIndex) {
        // A range given as a typed set in the data keys by its elements.
        if (dk == NodeKind::NamedRangeDimension) {
            const Value &range_name = dim.at("name");
            if (!self.declaration_of_kind(range_name,
                                          {NodeKind::TypedSet, NodeKind::TypedSetExternal})
                     .is_none() &&
                data_dict.as_dict().contains(range_name)) {
                Value elems = self.set_elements(range_name, data_dict);
                std::vector<Value> keys;
                for (const Value &e : elems.items())
                    keys.push_back(to_key(e));
                model::expect_checked(static_cast<std::int64_t>(keys.size()) == n);
                keyed_by(keys);
                return;
            }
        }
        // Bounds are evaluated against working_data and not data_dict, so that inline parameter
        // values from the declarations are at hand for them.
        auto [start, end] = dk == NodeKind::RangeIndex
                                ? std::pair(self.eval_range_bound(dim.at("start"), working_data),
                                            self.eval_range_bound(dim.at("end"), working_data))
                                : self.named_range_bounds(dim, working_data);
        const std::int64_t expected = end - start + 1;
        model::expect_checked(n == expected);
        std::vector<Value> keys;
        // A list has no keys of its own, so the range supplies them in order: [10, 20, 30] over
        // 3..5 is written as 3: 10, 4: 20, 5: 30.
        for (std::int64_t i = start; i <= end; ++i)
            keys.emplace_back(i);
        keyed_by(keys);
        return;
    }
    // A dimension of any other kind offers no keys for a plain list, and the parameter is left
    // unwritten.
    if (dk != NodeKind::NamedSetDimension)
        return;
    const Value &set_name = dim.at("name");
    Value elems = self.set_elements(set_name, data_dict);
    std::vector<Value> keys;
    if (!elems.is_none())
        for (const Value &e : elems.items())
            keys.push_back(to_key(e));
    // The list is known to be non-empty here, so a set without elements cannot meet this
    // condition. Values follow the order of the set's elements.
    model::expect_checked(static_cast<std::int64_t>(keys.size()) == n);
    keyed_by(keys);
}

} // namespace pemrix::script
