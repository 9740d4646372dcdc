// The data section of the SciPy script: takes the data that the middle end has checked
// against the model's declarations, rewrites it in place into the forms the later phases read
// (flat key/value lists become mappings, two-dimensional data becomes two-level mappings),
// registers the tuple types, and writes the script's declaration lines and data section.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "matrix_lowering/index_text.hpp"
#include "matrix_lowering/matrix_lowering.hpp"
#include "model/model.hpp"
#include "record_sets/record_sets.hpp"

namespace pemrix::matrix {

namespace {

using records::TupleSetHelper;

// Messages.
using notes::kUnsupportedBoundNode;
using notes::kUnsupportedBoundOp;

bool is_param(const Value &decl) { return in_group(node_kind(decl), DeclGroup::Param); }

bool is_seq(const Value &v) { return v.is_list() || v.is_tuple(); }
bool is_container(const Value &v) { return v.is_list() || v.is_tuple() || v.is_dict(); }

// A declaration is read with .get(): anything but a mapping fails as Python's would.
const Value &expect_decl(const Value &d) {
    if (!d.is_dict())
        throw no_attribute(d, "get");
    return d;
}

// A declaration's dimensions, read with a default of the empty list.
std::vector<Value> dims_of(const Value &decl) {
    Value d = decl.get("dimensions");
    if (d.is_none() || !d.truthy())
        return {};
    return d.item_vector();
}

// list(v): items of a list or tuple, keys of a mapping, characters of a text.
std::vector<Value> py_iter(const Value &v) {
    if (is_seq(v))
        return v.item_vector();
    if (v.is_dict())
        return v.as_dict().keys();
    if (v.is_str()) {
        std::vector<Value> out;
        const std::string &s = v.as_str();
        for (std::size_t i = 0; i < s.size();) {
            std::size_t j = i + 1;
            while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
                ++j;
            out.push_back(Value(s.substr(i, j - i)));
            i = j;
        }
        return out;
    }
    throw not_iterable(v);
}

using pemrix::py_float;
using pemrix::py_int;

using index_text::kBoundNotInteger;
using index_text::range_bound_int;

// list or tuple keys become plain tuples.
Value normalise_key(const Value &k) {
    if (k.is_list())
        return Value::tuple(k.items());
    return k;
}

// Every set value as a tuple: a sequence by its items, anything else as a one-item tuple.
Value as_tuple_key(const Value &v) {
    if (v.is_tuple())
        return v;
    if (v.is_list())
        return Value::tuple(v.items());
    return Value::tuple({v});
}

enum class BoundForm {
    Plain,   // get_range_bounds' evaluator: nodes are subscripted, the unsupported one named
    Lenient, // the set x range normalisation's: a non-mapping or kind-less node is unsupported
};

// A range bound expression over integer data, through the middle end's evaluator: numbers,
// names of scalar data, + - *, exact `/`, negation, brackets, minl and maxl. The faults keep this
// stage's own errors, form by form.
std::int64_t range_bound(const Value &expr, const model::Declarations &decls, const Value &data,
                         BoundForm form, int &depth) {
    if (form == BoundForm::Lenient && (!expr.is_dict() || expr.get("type").is_none()))
        throw SemanticError(std::string(index_text::kUnsupportedBound));
    if (form != BoundForm::Lenient)
        (void)expr.at("type"); // a node without a kind fails its subscript
    return read_evaluated(model::range_bound(expr, decls, data, depth),
                          form == BoundForm::Lenient ? Reading::DataBoundLenient
                                                     : Reading::DataBound)
        .bound;
}

// The number of elements of an inclusive range: none when end is below start; a range too
// wide is an error.
std::int64_t range_size(std::int64_t start, std::int64_t end) {
    std::int64_t d = 0;
    if (__builtin_sub_overflow(end, start, &d) || __builtin_add_overflow(d, 1, &d))
        throw OverflowError("range bounds out of range");
    return std::max<std::int64_t>(0, d);
}

class DataStage {
  public:
    DataStage(SciPyCSCCodeGenerator &gen, const Value &data)
        : self(gen), m_data(data), dd(data.as_dict()) {
        Value d = gen.ast.get("declarations");
        if (!d.is_none())
            decls = d.item_vector();
        for (const Value &decl : decls)
            expect_decl(decl);
    }

    void run() {
        model::run_data_stage(m_line, [&] {
            phase([&] { checked_data(); });
            phase([&] { dimensioned_params(); });
            phase([&] { set_by_range(); });
            phase([&] { set_by_set(); });
            phase([&] { tuple_set_by_range(); });
            phase([&] { declaration_lines(); });
            phase([&] { data_lines(); });
        });
    }

  private:
    SciPyCSCCodeGenerator &self;
    Value m_data;
    Dict &dd;
    std::vector<Value> decls;
    // The line of the declaration whose data is being checked or written.
    std::optional<std::int64_t> m_line;

    template <class F> void phase(F &&f) {
        m_line.reset();
        f();
    }
    const Value &at(const Value &decl) {
        m_line = node_line(decl);
        return decl;
    }
    // Script names that the declaration lines have assigned so far.
    std::unordered_set<std::string> m_assigned;

    std::int64_t eval_bound(const Value &expr, BoundForm form) {
        return range_bound(expr, self.model_declarations(), m_data, form, self.m_depth);
    }

    // The element sequence of a set's data: a record's "elements", else the entry itself (the
    // data check has refused a text).
    static Value set_sequence(const Value &, const Value &obj) {
        return records::set_data_elements(obj);
    }

    // The data checked against the declarations, as the other back end checks it.
    void checked_data() {
        if (auto fault =
                model::check_data(self.ast, m_data, self.m_depth, self.m_data_origin.data_file))
            throw model::data_fault_error(*fault, self.m_data_origin);
    }

    // ---- phase 2: flat key/value lists become mappings ----
    void dimensioned_params() {
        for (const Value &decl : decls) {
            at(decl);
            expect_decl(decl);
            if (!is_param(decl))
                continue;
            if (!decl.get("dimensions").truthy())
                continue;
            const Value &name = decl.at("name");
            Value param_data = dd.get(name);
            Value converted = self._convert_flat_kv_to_dict(param_data);
            if (!converted.is_none())
                dd.set(name, converted);
        }
    }

    // ---- the set elements that the two-dimensional normalisations pair rows with ----
    Value resolve_set_elems(const Value &set_name) {
        if (dd.contains(set_name)) {
            Value seq = set_sequence(set_name, dd.at(set_name));
            std::vector<Value> out;
            for (const Value &item : py_iter(seq))
                out.push_back(item.is_list() ? Value::tuple(item.items()) : item);
            return Value::list(std::move(out));
        }
        for (const Value &d : decls) {
            expect_decl(d);
            if (d.get("name") != set_name)
                continue;
            const NodeKind t = node_kind(d);
            if (t == NodeKind::TypedSet || t == NodeKind::SetDeclaration) {
                Value v = d.get("value");
                return v.truthy() ? v : Value::list();
            }
            if (t == NodeKind::SetOfTuples && d.get("value").truthy()) {
                std::vector<Value> out;
                for (const Value &item : py_iter(d.at("value"))) {
                    if (item.is_dict() && item.as_dict().contains(Value("elements")))
                        out.push_back(Value::tuple(py_iter(item.as_dict().at(Value("elements")))));
                    else
                        out.push_back(Value::tuple(py_iter(item)));
                }
                return Value::list(std::move(out));
            }
        }
        return Value();
    }

    std::pair<std::int64_t, std::int64_t> get_range_bounds(const Value &rng_dim) {
        const model::RangeEnds r =
            model::named_range_ends(rng_dim, self.model_declarations(), m_data);
        if (r.from_data)
            return {range_bound_int(r.start), range_bound_int(r.end)};
        std::int64_t a = eval_bound(r.start, BoundForm::Plain);
        return {a, eval_bound(r.end, BoundForm::Plain)};
    }

    // One value of two-dimensional data as the lookups read it: a float, or the text itself
    // for a parameter declared string (as a float it would be an error).
    static Value cell(const Value &x, bool text) {
        return text && x.is_str() ? x : Value(py_float(x));
    }

    static bool holds_text(const Value &decl) { return decl.get("value_type") == Value("string"); }

    // The second index position of two-dimensional data: a range's integers from `start`
    // (distinct, and a keyed row's keys read as integers), or a set's elements.
    struct Columns {
        bool range = false;
        std::int64_t start = 0;
        std::vector<Value> keys;

        Value key(std::size_t j) const {
            return range ? Value(start + static_cast<std::int64_t>(j)) : keys[j];
        }
    };

    // One row as a mapping over the columns: a keyed row by its own keys, a list row
    // position by position.
    static Value row_values(const Value &row, const Columns &cols, std::size_t width, bool text) {
        Value inner = Value::dict();
        Dict &d = inner.as_dict();
        if (row.is_dict()) {
            row.as_dict().for_each([&](const Value &k, const Value &x) {
                d.set(cols.range ? Value(py_int(k)) : normalise_key(k), cell(x, text));
            });
            return inner;
        }
        const auto &items = row.items();
        model::expect_checked(items.size() == width);
        d.reserve(items.size());
        for (std::size_t j = 0; j < items.size(); ++j) {
            if (cols.range) // distinct keys: no lookups
                d.append_new(cols.key(j), cell(items[j], text));
            else
                d.set(cols.key(j), cell(items[j], text));
        }
        return inner;
    }

    // One row per element of the first position, `keys` in order.
    static Value rows_in_order(ItemSpan rows, const std::vector<Value> &keys, const Columns &cols,
                               std::size_t width, bool text) {
        model::expect_checked(rows.size() == keys.size());
        Value nested = Value::dict();
        for (std::size_t i = 0; i < keys.size(); ++i)
            nested.as_dict().set(keys[i], row_values(rows[i], cols, width, text));
        return nested;
    }

    static bool all_rows(const Value &val) {
        for (const Value &r : val.items())
            if (!is_seq(r))
                return false;
        return true;
    }

    static bool all_row_values(const Value &val) {
        bool ok = true;
        val.as_dict().for_each([&](const Value &, const Value &r) { ok = ok && is_container(r); });
        return ok;
    }

    // The data of a parameter over a named set and a second position of `width` columns, as
    // two-level mappings: rows keyed by their element, or one row per element of the set in
    // its order (`elems`: None where the set's elements are not known here).
    void nest_rows(const Value &decl, const Value &val, const Value &elems, const Columns &cols,
                   std::size_t width) {
        const Value &name = decl.at("name");
        const bool text = holds_text(decl);
        if (val.is_dict() && all_row_values(val)) {
            Value nested = Value::dict();
            for (const auto &[key, row] : val.as_dict().entries())
                nested.as_dict().set(normalise_key(key), row_values(row, cols, width, text));
            if (!nested.as_dict().empty())
                dd.set(name, nested);
        } else if (val.is_list() && !elems.is_none() && all_rows(val)) {
            std::vector<Value> keys;
            for (const Value &e : py_iter(elems))
                keys.push_back(normalise_key(e));
            dd.set(name, rows_in_order(val.items(), keys, cols, width, text));
        }
    }

    // The parameters of `decls` over a named set and a second position of kind `second`,
    // with their data.
    template <class F> void two_dimensional(NodeKind second, F &&each) {
        for (const Value &decl : decls) {
            at(decl);
            expect_decl(decl);
            if (!is_param(decl))
                continue;
            std::vector<Value> dims = dims_of(decl);
            if (dims.size() != 2 || !is_node(dims[0], NodeKind::NamedSetDimension) ||
                !is_node(dims[1], second))
                continue;
            Value val = dd.get(decl.at("name"));
            if (!val.is_none())
                each(decl, dims, val);
        }
    }

    // ---- phase 3: set x range ----
    void set_by_range() {
        two_dimensional(
            NodeKind::NamedRangeDimension,
            [&](const Value &decl, const std::vector<Value> &dims, const Value &val) {
                const Value &rng = dims[1];
                std::int64_t start = 0, end = 0;
                try {
                    start = eval_bound(rng.at("start"), BoundForm::Lenient);
                    end = eval_bound(rng.at("end"), BoundForm::Lenient);
                } catch (const PyError &) {
                    return; // bounds not known from the dimension: the tuple-set pass may know
                }
                const auto width = static_cast<std::size_t>(range_size(start, end));
                nest_rows(decl, val, resolve_set_elems(dims[0].at("name")),
                          Columns{true, start, {}}, width);
            });
    }

    // ---- phase 4: set x set ----
    void set_by_set() {
        two_dimensional(NodeKind::NamedSetDimension,
                        [&](const Value &decl, const std::vector<Value> &dims, const Value &val) {
                            Value keys1 = resolve_set_elems(dims[0].at("name"));
                            Value keys2 = resolve_set_elems(dims[1].at("name"));
                            if (keys1.is_none() || !keys1.truthy() || keys2.is_none() ||
                                !keys2.truthy())
                                return;
                            Columns cols;
                            for (const Value &k : py_iter(keys2))
                                cols.keys.push_back(normalise_key(k));
                            nest_rows(decl, val, keys1, cols, cols.keys.size());
                        });
    }

    // ---- phase 5: tuple set x range, for list data whose range node names a range ----
    void tuple_set_by_range() {
        two_dimensional(
            NodeKind::NamedRangeDimension,
            [&](const Value &decl, const std::vector<Value> &dims, const Value &param_rows) {
                if (!param_rows.is_list())
                    return;
                const Value &set_name = dims[0].at("name");
                Value set_decl = self._find_decl(set_name, NodeKind::SetOfTuples);
                if (!set_decl.is_dict())
                    set_decl = self._find_decl(set_name, NodeKind::SetOfTuplesExternal);
                std::vector<Value> set_values;
                if (dd.contains(set_name)) {
                    set_values = py_iter(set_sequence(set_name, dd.at(set_name)));
                } else if (set_decl.is_dict() && set_decl.get("value").truthy()) {
                    for (const Value &item : py_iter(set_decl.at("value")))
                        set_values.push_back(item.at("elements"));
                } else {
                    return;
                }
                std::vector<Value> set_vals;
                for (const Value &v : set_values)
                    set_vals.push_back(as_tuple_key(v));
                auto [start, end] = get_range_bounds(dims[1]);
                const auto width = static_cast<std::size_t>(range_size(start, end));
                if (!all_rows(param_rows))
                    return;
                dd.set(decl.at("name"),
                       rows_in_order(param_rows.items(), set_vals, Columns{true, start, {}}, width,
                                     holds_text(decl)));
            });
    }

    // ---- phase 6: declaration lines, tuple types and derived data ----

    // A derived value joins the generator's data; an ordinary failure to build or store it
    // leaves that entry out and the pass goes on.
    template <class F> void guarded_store(const Value &name, F &&build) {
        try {
            Value v = build();
            self.data_dict.as_dict().set(name, std::move(v));
        } catch (const PyError &) {
        }
    }

    void assign_line(const std::string &sname, const Value &value) {
        self.out.add_owned(self.data_line(sname, value));
        m_assigned.insert(sname);
    }

    static bool plain_elements(const Value &v) {
        if (!v.is_list())
            return false;
        for (const Value &x : v.items())
            if (!(x.is_str() || x.is_integral()))
                return false;
        return true;
    }

    void position_map_line(const std::string &sname) {
        self.out.add(sname, "_index = {v: i for i, v in enumerate(", sname, ")}");
    }

    void declaration_lines() {
        for (const Value &decl : decls) {
            at(decl);
            expect_decl(decl);
            const NodeKind t = node_kind(decl);
            if (t == NodeKind::TupleType) {
                const Value &fields = decl.at("fields");
                const Value &name = decl.at("name");
                if (!self.tuple_types)
                    self.tuple_types = Value::dict();
                self.tuple_types->as_dict().set(name, fields);
            } else if (t == NodeKind::SetOfTuples) {
                const Value &name = decl.at("name");
                Value elems = TupleSetHelper::get_tuple_set(name, self.ast, m_data);
                if (!elems.truthy())
                    continue;
                assign_line(script_name(str(name)), elems);
                guarded_store(name, [&] { return elems; });
            } else if (t == NodeKind::TypedSet || t == NodeKind::TypedSetExternal) {
                const Value &name = decl.at("name");
                Value vals;
                if (dd.contains(name)) {
                    // A record's elements, not its keys: {"elements": [...]} is a set too.
                    vals = set_sequence(name, dd.at(name));
                } else {
                    Value listed = decl.get("value");
                    vals = listed.truthy() ? listed : Value::list();
                }
                std::string sname = script_name(str(name));
                assign_line(sname, vals);
                guarded_store(name, [&] { return Value::list(py_iter(vals)); });
                if (plain_elements(vals))
                    position_map_line(sname);
            } else if (in_group(t, DeclGroup::TupleArray)) {
                tuple_array_lines(decl);
            } else if (t == NodeKind::ParameterInlineIndexed) {
                inline_indexed_lines(decl);
            }
        }
    }

    void tuple_array_lines(const Value &decl) {
        const Value &name = decl.at("name");
        const Value &tuple_type = decl.at("tuple_type");
        const Value index_set = decl.get("index_set");
        Value rows = dd.get(name);
        if (rows.is_none() || !self.tuple_types ||
            !self.tuple_types->as_dict().contains(tuple_type))
            return;
        std::vector<Value> field_names;
        for (const Value &f : self.tuple_types->as_dict().at(tuple_type).items())
            field_names.push_back(f.at("name"));
        // The data check has held each row to the tuple type's fields and the rows to the
        // index set's elements.
        std::vector<Value> records;
        for (const Value &row : py_iter(rows)) {
            if (!is_seq(row))
                throw no_len(row);
            const auto &items = row.items();
            Value rec = Value::dict();
            for (std::size_t i = 0; i < items.size() && i < field_names.size(); ++i)
                rec.as_dict().set(field_names[i], items[i]);
            records.push_back(rec);
        }
        Value index_vals = dd.get(index_set);

        std::string sname = script_name(str(name));
        std::string data_name = sname + "_data";
        self.out.add_owned(self.data_line(data_name, Value::list(records)));
        // The index set's own script variable when a line above defined it; else its
        // elements written out, so the line never names a variable the script lacks. A
        // range's integers are always written out.
        std::string index_ref = index_set.is_none() ? "" : script_name(str(index_set));
        if (index_set.is_none()) {
            const model::Domain dom =
                model::tuple_array_domain(decl, self.model_declarations(), m_data, self.m_depth);
            index_vals = Value::list(dom.known ? dom.values() : std::vector<Value>{});
            index_ref = source_literal(index_vals);
        } else if (!m_assigned.count(index_ref)) {
            Value elems;
            try {
                elems = resolve_set_elems(index_set);
            } catch (const PyError &) {
            }
            index_ref = source_literal(elems.is_none() ? Value::list() : elems);
        }
        self.out.add(sname, " = {idx: rec for idx, rec in zip(", index_ref, ", ", data_name, ")}");
        m_assigned.insert(sname);
        guarded_store(name, [&]() -> Value {
            if (!index_vals.is_list())
                throw TypeError("index set has no list");
            Value m = Value::dict();
            const auto &idx = index_vals.items();
            for (std::size_t k = 0; k < idx.size() && k < records.size(); ++k)
                m.as_dict().set(idx[k], records[k]);
            return m;
        });
    }

    void inline_indexed_lines(const Value &decl) {
        std::vector<Value> dims = dims_of(decl);
        const Value &name = decl.at("name");
        std::string sname = script_name(str(name));
        if (dims.size() == 1 && kind_at(dims[0]) == NodeKind::NamedSetDimension) {
            const Value &set_name = dims[0].at("name");
            bool is_tuple_set = false;
            for (const Value &d : self.ast.at("declarations").items()) {
                expect_decl(d);
                if (is_node(d, NodeKind::SetOfTuples) && d.at("name") == set_name) {
                    is_tuple_set = true;
                    break;
                }
            }
            if (is_tuple_set) {
                Value elems = TupleSetHelper::get_tuple_set(set_name, self.ast, m_data);
                std::vector<Value> keys;
                for (const Value &e : py_iter(elems))
                    keys.push_back(as_tuple_key(e));
                std::vector<Value> values = py_iter(decl.at("value"));
                model::expect_checked(values.size() == keys.size());
                Value m = Value::dict();
                for (std::size_t k = 0; k < keys.size(); ++k)
                    m.as_dict().set(keys[k], values[k]);
                assign_line(sname, m);
                return;
            }
        }
        const Value &value = decl.at("value");
        assign_line(sname, value);
        guarded_store(name, [&] { return value; });
    }

    // ---- phase 7: the data section ----
    void data_lines() {
        if (dd.empty()) {
            self.out.add("");
            return;
        }
        self.out.add("# Data from .dat file");
        Dict tuple_arrays;
        Dict tuple_objects;
        for (const Value &d : decls) {
            at(d);
            expect_decl(d);
            const NodeKind t = node_kind(d);
            bool arr = in_group(t, DeclGroup::TupleArray);
            bool tset = in_group(t, DeclGroup::TupleSet);
            if (arr)
                tuple_arrays.set(d.at("name"), Value(true));
            if (arr || tset)
                tuple_objects.set(d.at("name"), Value(true));
        }
        for (const auto &[name, value] : dd.entries()) {
            if (tuple_arrays.contains(name))
                continue;
            if (value.is_dict() && is_node(value, NodeKind::RangeData))
                continue;
            std::string sname = script_name(str(name));
            if (value.is_list() || value.is_dict()) {
                self.out.add_owned(self.data_line(sname, value));
                if (!tuple_objects.contains(name) && value.is_list() && !value.items().empty() &&
                    plain_elements(value))
                    position_map_line(sname);
            } else {
                self.out.add_owned(self.data_line(sname, value));
            }
        }
        self.out.add("");
    }
};

} // namespace

void SciPyCSCCodeGenerator::_generate_data_declarations(const Value &data_dict_arg) {
    if (!data_dict_arg.is_dict())
        throw no_attribute(data_dict_arg, "get");
    DataStage(*this, data_dict_arg).run();
}

Value SciPyCSCCodeGenerator::_get_param_decl_map() {
    Value result = Value::dict();
    Value decls = ast.get("declarations");
    if (decls.is_none())
        return result;
    for (const Value &d : decls.items()) {
        expect_decl(d);
        if (is_param(d))
            result.as_dict().set(d.at("name"), d);
    }
    return result;
}

Value SciPyCSCCodeGenerator::_convert_flat_kv_to_dict(const Value &param_data) {
    if (!model::flat_key_value_list(param_data))
        return Value();
    const auto &items = param_data.items();
    Value result = Value::dict();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        result.as_dict().set(items[i], items[i + 1]);
    return result;
}

} // namespace pemrix::matrix
