// .dat text -> data dictionary. Data files can be large (tens of megabytes of numbers), so
// the lexer is pulled one token at a time and values are built straight into their lists:
// no token buffer, no intermediate strings for numbers.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "_shared/text.hpp"
#include "_shared/value_set.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/operator.hpp"
#include "opl_parser.hpp"

namespace pemrix::opl {

namespace {

// Elements an a..b in the data may spell out when it fills a set.

void put(Value &d, std::string_view key, Value v) { d.as_dict().set(Value(key), std::move(v)); }

// The text of String token `t`. Most texts of a data file escape nothing: their bytes are
// then copied once, straight into the text's block.
Value text_value(const Token &t) {
    const std::string_view body = t.text.substr(1, t.text.size() - 2);
    if (body.find('\\') == std::string_view::npos)
        return Value(body);
    return Value(string_value(t));
}

class DataParser {
  public:
    DataParser(std::string_view text, const Value &ast, const Logger &log)
        : m_lex(text, LexMode::Data), m_text_end(text.data() + text.size()), m_log(log) {
        in_file(notes::kDataFileLabel, [&] {
            index_declarations(ast);
            advance();
        });
    }

    // Every line that reading the entries reports is a line of the data file; the `with`
    // checks name either file, as the tuples come from the data or the model.
    Value run() {
        Value out = in_file(notes::kDataFileLabel, [&] { return entries(); });
        check_with(out);
        key_tuple_indexed_lists(out);
        return out;
    }

    // The line of each assignment.
    const std::unordered_map<std::string, int> &assigned() const { return m_assigned; }

  private:
    Value entries() {
        Value out = Value::dict();
        while (m_cur.kind != Tok::End) {
            if (m_cur.is_punct(";")) {
                advance();
                continue;
            }
            if (m_cur.kind != Tok::Ident)
                error();
            std::string name(m_cur.text);
            int line = m_cur.line;
            for (std::string_view w : kDataConnectionWords)
                if (name == w)
                    refuse_connection(name, line);
            advance();
            // Products from SheetRead(sheet, "A1:A3");  Result to SheetWrite(...);
            if (m_cur.is_ident("from") || m_cur.is_ident("to")) {
                std::string how(m_cur.text);
                int at = m_cur.line;
                advance();
                if (m_cur.kind == Tok::Ident)
                    how += " " + std::string(m_cur.text);
                refuse_connection(how, at);
            }
            expect("=");
            const Value *decl = find_decl(name);
            check_assignable(name, decl, line);
            m_fields = tuple_fields_of(decl);
            m_tuple_off_fields = false;
            m_container_in_tuple = false;
            m_entry = name;
            m_lines = decl && decl->get("with").is_list() ? &m_element_lines[name] : nullptr;
            Value v = value();
            expect(";");
            v = shape(name, decl, std::move(v), line);
            if (decl)
                check_shape(name, *decl, v, line);
            out.as_dict().set(Value(name), std::move(v));
        }
        check_keys(out);
        return out;
    }

    void advance() {
        m_prev_line = m_cur.line;
        m_lex.next(m_cur);
    }
    [[noreturn]] void error() const {
        if (m_cur.kind == Tok::End)
            throw SemanticError(std::string(kDataSyntaxEof), m_cur.line);
        throw SemanticError(std::string(kDataSyntaxNear) + quote_token(m_cur), m_cur.line);
    }
    void expect(std::string_view p) {
        // n = 3 with the next assignment on the line after: the ';' at the end of the line
        if (p == ";" && !m_cur.is_punct(p) && m_cur.kind != Tok::End && m_prev_line < m_cur.line)
            throw SemanticError(std::string(kDataSyntaxNear) + quote_token(m_cur) +
                                    ": expected ';' at the end of line " + repr_int(m_prev_line) +
                                    std::string(kDataMissingSemicolon),
                                m_cur.line);
        if (!m_cur.is_punct(p))
            error();
        advance();
    }
    [[noreturn]] static void refuse_connection(const std::string &word, int line) {
        throw SemanticError(std::string(kUnsupportedConstruct) + quoted_text(word) +
                                std::string(kDataConnection),
                            line);
    }

    // ---- declarations of the model ----

    void index_declarations(const Value &ast) {
        if (!ast.is_dict())
            return;
        Value decls = ast.get("declarations");
        if (!decls.is_list())
            return;
        m_have_model = true;
        for (const auto &d : decls.as_list().items) {
            Value name = d.get("name");
            if (!name.is_str())
                continue;
            auto [it, first] = m_decls.emplace(name.as_str(), d); // the first one wins
            if (first)
                m_decl_order.emplace_back(name.as_str(), &it->second);
            if (d.get("type") == Value("tuple_type"))
                m_tuple_types.emplace(name.as_str(), d);
        }
    }

    const Value *find_decl(const std::string &name) const {
        auto it = m_decls.find(name);
        return it == m_decls.end() ? nullptr : &it->second;
    }

    // Field names of the tuples an entry holds (sets of tuples, tuple arrays), for #<...>#.
    std::vector<std::string> tuple_fields_of(const Value *decl) const {
        std::vector<std::string> out;
        if (!decl)
            return out;
        Value tt = decl->get("tuple_type");
        if (!tt.is_str())
            return out;
        auto it = m_tuple_types.find(tt.as_str());
        if (it == m_tuple_types.end())
            return out;
        Value fields = it->second.get("fields");
        if (!fields.is_list())
            return out;
        for (const auto &f : fields.as_list().items) {
            Value n = f.get("name");
            if (n.is_str())
                out.push_back(n.as_str());
        }
        return out;
    }

    // The elements of a set of tuples, from the data or else from the model, as tuples.
    static std::optional<std::vector<Value>> tuple_elements(const Value &set_decl,
                                                            const Value &data) {
        Value name = set_decl.get("name");
        const Value *entry = data.as_dict().find(name);
        std::vector<Value> out;
        if (entry) {
            if (!entry->is_list())
                return std::nullopt;
            for (const auto &e : entry->as_list().items) {
                if (e.is_tuple())
                    out.push_back(e);
                else if (e.is_list())
                    out.push_back(Value::tuple(e.as_list().items));
                else
                    return std::nullopt;
            }
            return out;
        }
        Value inline_value = set_decl.get("value");
        if (!inline_value.is_list())
            return std::nullopt;
        for (const auto &rec : inline_value.as_list().items) {
            Value el = rec.get("elements");
            if (!el.is_list())
                return std::nullopt;
            out.push_back(Value::tuple(el.as_list().items));
        }
        return out;
    }

    // A one-dimensional list over a set of tuples, given in the order of the set, becomes
    // the mapping from each tuple to its value: the back ends look such parameters up by
    // tuple and do not pair a list with the set's order.
    void key_tuple_indexed_lists(Value &data) const {
        for (const auto &[name, decl] : m_decls) {
            Value type = decl.get("type");
            if (!type.is_str() || type.as_str().rfind("parameter_", 0) != 0)
                continue;
            Value dims = decl.get("dimensions");
            if (!dims.is_list() || dims.as_list().items.size() != 1)
                continue;
            const Value &dim = dims.as_list().items[0];
            if (dim.get("type") != Value("named_set_dimension"))
                continue;
            const Value *set_decl = find_decl_value(dim.get("name"));
            if (!set_decl)
                continue;
            Value stype = set_decl->get("type");
            if (stype != Value("set_of_tuples") && stype != Value("set_of_tuples_external"))
                continue;
            Value *entry = data.as_dict().find(Value(name));
            if (!entry || !entry->is_list())
                continue;
            std::optional<std::vector<Value>> keys = tuple_elements(*set_decl, data);
            const auto &vals = entry->as_list().items;
            if (!keys || keys->size() != vals.size())
                continue;
            bool scalars = true;
            for (const auto &v : vals)
                scalars = scalars && !(v.is_list() || v.is_tuple() || v.is_dict());
            if (!scalars)
                continue;
            Value keyed = Value::dict();
            for (std::size_t i = 0; i < vals.size(); ++i)
                keyed.as_dict().set((*keys)[i], vals[i]);
            *entry = std::move(keyed);
        }
    }

    const Value *find_decl_value(const Value &name) const {
        if (!name.is_str())
            return nullptr;
        return find_decl(name.as_str());
    }

    // Adjusts an entry to the shape its declaration reads.
    Value shape(const std::string &name, const Value *decl, Value v, int line) {
        if (!decl)
            return v;
        Value type = decl->get("type");
        if (type == Value("dvar") || type == Value("dvar_indexed") || type == Value("dexpr") ||
            type == Value("dexpr_indexed"))
            throw SemanticError(
                std::string(kDataShape1) + quoted_text(name) +
                    std::string(type.as_str()[1] == 'v' ? kDataForVariable : kDataForDexpr),
                line);
        // A range's data is its two ends: a set { ... } in their place would give the range
        // whatever elements it lists, gaps and all.
        if (decl->get(kDeclaredRange).truthy() && !is_range_data(v))
            bad_shape(name, *decl, std::string(kDataRangeShape) + kind_text(v), line,
                      std::string(kDataRangeShapeHint1) + shown_text(name) +
                          std::string(kDataRangeShapeHint2) + shown_text(name) +
                          std::string(kDataRangeShapeHint3));
        bool typed_set = type == Value("typed_set") || type == Value("typed_set_external");
        if (typed_set && v.is_dict() && v.get("type") == Value("range_data")) {
            // S = 1..5; for a set of integers: the set's elements.
            std::int64_t a = v.get("start").as_int(), b = v.get("end").as_int();
            at_line(line, [&] { limits::charge_range(a, b); });
            std::vector<Value> items;
            for (std::int64_t i = a; i <= b; ++i) {
                items.emplace_back(i);
                if (i == b)
                    break; // b may be the largest integer
            }
            Value elements = Value::list(std::move(items));
            elements.as_list().distinct = true;
            elements.as_list().plain = true;
            m_braced.insert(elements.list_ptr().get());
            return elements;
        }
        return v;
    }

    // ---- what the data may assign ----

    // The data may give a name once, and only a name the model leaves to the data (declared
    // with `= ...`): data for a name the model sets would silently replace or be ignored,
    // and data for an undeclared name is a typo that would leave the real name without.
    void check_assignable(const std::string &name, const Value *decl, int line) {
        auto [it, first] = m_assigned.emplace(name, line);
        if (!first)
            throw SemanticError(std::string(kDataTwice1) + quoted_text(name) +
                                    std::string(kDataTwice2) + repr_int(it->second) +
                                    std::string(kDataTwice3),
                                line);
        if (!m_have_model)
            return;
        if (!decl)
            throw SemanticError(std::string(kUndeclared) + quoted_text(name) +
                                    std::string(kDataUndeclared) + did_you_mean(name),
                                line);
        Value type = decl->get("type");
        if (!type.is_str() || is_data_kind(type.as_str()))
            return;
        if (type == Value("dvar") || type == Value("dvar_indexed") || type == Value("dexpr") ||
            type == Value("dexpr_indexed"))
            return; // refused by shape() with its own words
        Value dline = decl->get("lineno");
        throw SemanticError(
            std::string(kDataModelSets1) + quoted_text(name) + std::string(kDataModelSets2) +
                (dline.is_int() ? " (line " + repr_int(dline.as_int()) + ")" : std::string()) +
                std::string(kDataModelSets3) + quoted_text(name) + std::string(kDataModelSets4),
            line);
    }

    static bool is_data_kind(const std::string &t) {
        for (std::string_view k : kDataDeclKinds)
            if (t == k)
                return true;
        return false;
    }

    // " (did you mean 'Capacity'?)" for a name the data may give.
    std::string did_you_mean(const std::string &name) const {
        std::vector<std::string_view> names;
        for (const auto &[n, d] : m_decls) {
            Value t = d.get("type");
            if (t.is_str() && is_data_kind(t.as_str()))
                names.emplace_back(n);
        }
        return pemrix::did_you_mean(name, names);
    }

    // ---- the shape of an entry against its declaration ----

    [[noreturn]] static void bad_shape(const std::string &name, const Value &decl,
                                       const std::string &what, int line,
                                       const std::string &hint = std::string(kDataShapeHint)) {
        Value dline = decl.get("lineno");
        throw SemanticError(
            std::string(kDataShape1) + quoted_text(name) + std::string(kDataShape2) +
                (dline.is_int() ? " (line " + repr_int(dline.as_int()) + ")" : std::string()) +
                ": " + what + ". " + hint,
            line);
    }

    static bool is_scalar(const Value &v) { return v.is_number() || v.is_str(); }
    // A range a..b of the data, not keyed data that happens to hold such keys.
    bool is_range_data(const Value &v) const {
        return v.is_dict() && !m_key_lines.count(v.dict_ptr().get()) &&
               v.get("type") == Value("range_data");
    }
    // A list written { ... }.
    bool braced(const Value &v) const {
        return v.is_list() && m_braced.count(v.list_ptr().get()) != 0;
    }
    const char *kind_text(const Value &v) const {
        if (is_range_data(v))
            return "a range a..b";
        if (braced(v))
            return "a set { ... }";
        if (v.is_list())
            return "a list [ ... ]";
        if (v.is_dict())
            return "keyed data #[ ... ]#";
        if (v.is_tuple())
            return "a tuple < ... >";
        return "a single value";
    }

    // Sets hold single values (or tuples for a set of tuples), parameters one value per
    // index: one [ ] or #[ ]# per index position, and a single value at the end. Anything
    // else would be written into the script or read by position with another meaning.
    void check_shape(const std::string &name, const Value &decl, const Value &v, int line) {
        Value type = decl.get("type");
        if (!type.is_str())
            return;
        const std::string &t = type.as_str();
        if (t == "parameter_external" || t == "parameter_external_explicit") {
            if (!is_scalar(v))
                bad_shape(name, decl,
                          std::string("it is a single value, the data gives ") + kind_text(v),
                          line);
            return;
        }
        if (t == "parameter_external_indexed" || t == "parameter_external_explicit_indexed") {
            Value dims = decl.get("dimensions");
            if (dims.is_list())
                check_levels(name, decl, dims.items(), 0, v, line);
            return;
        }
        bool tuples = t == "set_of_tuples_external" || t == "tuple_array_external";
        if (t == "typed_set_external" || tuples) {
            const std::size_t fields = tuples ? tuple_fields_of(&decl).size() : 0;
            if (t == "tuple_array_external" && v.is_dict() && !is_range_data(v)) {
                for (const auto &[k, x] : v.as_dict().entries()) {
                    if (!x.is_tuple() && !x.is_list())
                        bad_shape(name, decl,
                                  std::string("each element is a tuple < ... >, the data gives ") +
                                      kind_text(x),
                                  line);
                    check_arity(name, decl, fields, x, line);
                }
                return;
            }
            // A set written [ ... ] would drop its repeated elements unseen, and an array of
            // tuples written { ... } would have dropped them before anything counted its rows.
            if (t == "tuple_array_external" ? !v.is_list() || braced(v) : !braced(v))
                bad_shape(name, decl,
                          std::string(t == "tuple_array_external"
                                          ? "it is an array [ ... ] of tuples, the data gives "
                                          : "it is a set { ... } of elements, the data gives ") +
                              kind_text(v),
                          line);
            for (const Value &x : v.items()) {
                bool ok = tuples ? (x.is_tuple() || x.is_list()) : is_scalar(x);
                if (!ok)
                    bad_shape(name, decl,
                              std::string(tuples ? "each element is a tuple < ... >"
                                                 : "each element is a single value") +
                                  ", the data gives " + kind_text(x),
                              line);
                // Every tuple of the entry was counted against its fields as it was read
                // (tuple()): a second look would fetch each record from memory again.
                if (tuples && (m_tuple_off_fields || !x.is_tuple()))
                    check_arity(name, decl, fields, x, line);
            }
        }
    }

    // A tuple of the data has one value per field of its tuple type.
    // `fields` is the count of the tuple type's fields (tuple_fields_of), 0 when not known.
    static void check_arity(const std::string &name, const Value &decl, std::size_t fields,
                            const Value &x, int line) {
        const std::size_t given = x.items().size();
        if (fields == 0 || given == fields)
            return;
        bad_shape(name, decl,
                  "each element is a tuple of " + repr_int(static_cast<std::int64_t>(fields)) +
                      " field(s), the data gives one of " +
                      repr_int(static_cast<std::int64_t>(given)) + " value(s)",
                  line);
    }

    // Whether the index position `dim` runs over a set of tuples (one tuple key fills it).
    bool tuple_dimension(const Value &dim) const {
        const Value *set = find_decl_value(dim.get("name"));
        if (!set)
            return false;
        Value t = set->get("type");
        return t == Value("set_of_tuples") || t == Value("set_of_tuples_external");
    }

    void check_levels(const std::string &name, const Value &decl, ItemSpan dims, std::size_t level,
                      const Value &v, int line) {
        if (level >= dims.size()) {
            if (!is_scalar(v))
                bad_shape(name, decl,
                          "it has " + repr_int(static_cast<std::int64_t>(dims.size())) +
                              " index position(s), and after them the data gives " + kind_text(v) +
                              " where one value belongs",
                          line);
            return;
        }
        if (v.is_list() && !braced(v)) {
            for (const Value &x : v.items())
                check_levels(name, decl, dims, level + 1, x, line);
            return;
        }
        if (v.is_dict() && !is_range_data(v)) {
            for (const auto &[k, x] : v.as_dict().entries()) {
                // a tuple key fills one position over a set of tuples, else one per field
                std::size_t width =
                    k.is_tuple() && !tuple_dimension(dims[level]) ? k.items().size() : 1;
                check_levels(name, decl, dims, level + std::max<std::size_t>(width, 1), x, line);
            }
            return;
        }
        bad_shape(name, decl,
                  "it has " + repr_int(static_cast<std::int64_t>(dims.size())) +
                      " index position(s), and at position " +
                      repr_int(static_cast<std::int64_t>(level + 1)) + " the data gives " +
                      kind_text(v) + " where a list [ ... ] or keyed data #[ ... ]# belongs",
                  line);
    }

    // ---- keys of keyed data against the index sets ----

    // The values an index position may take, when the model and the data tell them.
    struct Domain {
        std::optional<std::pair<std::int64_t, std::int64_t>> span; // an integer range
        std::unordered_set<Value, ValueHash> elems;                // a set
        bool known = false;
        bool tuples = false; // a set of tuples: one tuple key fills the position
        std::string what;
        bool holds(const Value &k) const {
            if (!span)
                return elems.count(k) > 0;
            Value i = integral_float_to_int(k);
            std::int64_t n = 0;
            if (i.is_bool())
                n = i.as_bool() ? 1 : 0;
            else if (i.is_int())
                n = i.as_int();
            else
                return false;
            return n >= span->first && n <= span->second;
        }
    };

    // The integer value of a bound expression made of literals, parameters with a value in
    // the model or the data, and + - *; none for anything else.
    std::optional<std::int64_t> int_value(const Value &e, const Value &data, int depth) const {
        if (depth > kNestingLimit || !e.is_dict())
            return std::nullopt;
        Value t = e.get("type");
        if (t == Value("number") || t == Value("number_literal_index")) {
            Value v = integral_float_to_int(e.get("value"));
            return v.is_int() ? std::optional(v.as_int()) : std::nullopt;
        }
        if (t == Value("parenthesized_expression"))
            return int_value(e.get("expression"), data, depth + 1);
        if (t == Value("uminus")) {
            auto a = int_value(e.get("value"), data, depth + 1);
            std::int64_t r = 0;
            if (!a || __builtin_sub_overflow(std::int64_t{0}, *a, &r))
                return std::nullopt;
            return r;
        }
        if (t == Value("name")) {
            Value n = e.get("value");
            const Value *d = find_decl_value(n);
            Value v;
            if (d && d->get("type") == Value("parameter_inline"))
                v = d->get("value");
            else if (const Value *x = data.as_dict().find(n))
                v = *x;
            v = integral_float_to_int(v);
            return v.is_int() ? std::optional(v.as_int()) : std::nullopt;
        }
        if (t == Value("binop")) {
            auto a = int_value(e.get("left"), data, depth + 1);
            auto b = int_value(e.get("right"), data, depth + 1);
            const model::Op op = model::op_of(e);
            std::int64_t r = 0;
            if (!a || !b)
                return std::nullopt;
            bool ovf = op == model::Op::Add   ? __builtin_add_overflow(*a, *b, &r)
                       : op == model::Op::Sub ? __builtin_sub_overflow(*a, *b, &r)
                       : op == model::Op::Mul ? __builtin_mul_overflow(*a, *b, &r)
                                              : true;
            return ovf ? std::nullopt : std::optional(r);
        }
        return std::nullopt;
    }

    Domain span_domain(const Value &start, const Value &end, const Value &data,
                       std::string what) const {
        Domain d;
        auto a = int_value(start, data, 0), b = int_value(end, data, 0);
        if (a && b) {
            d.span = std::pair(*a, *b);
            d.known = true;
            d.what = std::move(what);
        }
        return d;
    }

    Domain domain_of(const Value &dim, const Value &data) const {
        Value type = dim.get("type");
        if (type == Value("range_index"))
            return span_domain(dim.get("start"), dim.get("end"), data,
                               "the range of index position");
        Value name = dim.get("name");
        const Value *set = find_decl_value(name);
        Domain d;
        if (!set)
            return d;
        Value st = set->get("type");
        std::string what = quoted_text(str(name));
        if (st == Value("range_declaration_inline"))
            return span_domain(set->get("start"), set->get("end"), data, what);
        d.tuples = st == Value("set_of_tuples") || st == Value("set_of_tuples_external");
        std::vector<Value> items;
        if (st == Value("typed_set_external") || st == Value("set_of_tuples_external")) {
            const Value *x = data.as_dict().find(name);
            if (!x || !x->is_list())
                return d;
            items = x->item_vector();
        } else if (st == Value("typed_set") || st == Value("set_of_tuples")) {
            Value listed = set->get("value");
            if (!listed.is_list())
                return d;
            for (const Value &e : listed.items()) {
                Value el = e.get("elements");
                items.push_back(el.is_list() ? Value::tuple(el.items()) : e);
            }
        } else {
            return d;
        }
        for (const Value &x : items)
            d.elems.insert(x.is_list() ? Value::tuple(x.items()) : x);
        d.known = true;
        d.tuples = st == Value("set_of_tuples") || st == Value("set_of_tuples_external");
        d.what = what;
        return d;
    }

    void check_keys(const Value &data) {
        data.as_dict().for_each([&](const Value &name, const Value &v) {
            const Value *decl = find_decl_value(name);
            if (!decl || !v.is_dict() || is_range_data(v))
                return;
            Value dims = decl->get("dimensions");
            if (!dims.is_list())
                return;
            std::vector<Domain> domains;
            for (const Value &dim : dims.items())
                domains.push_back(domain_of(dim, data));
            check_keys_at(name.as_str(), domains, 0, v);
        });
    }

    void check_keys_at(const std::string &name, const std::vector<Domain> &domains,
                       std::size_t level, const Value &v) {
        if (level >= domains.size())
            return;
        if (v.is_list()) {
            for (const Value &x : v.items())
                check_keys_at(name, domains, level + 1, x);
            return;
        }
        if (!v.is_dict() || is_range_data(v))
            return;
        auto lines = m_key_lines.find(v.dict_ptr().get());
        std::size_t i = 0;
        for (const auto &[k, x] : v.as_dict().entries()) {
            int line =
                lines != m_key_lines.end() && i < lines->second.size() ? lines->second[i] : 0;
            ++i;
            // a tuple key over positions that are not a set of tuples fills one per field
            std::vector<Value> parts{k};
            if (k.is_tuple() && !domains[level].tuples)
                parts = k.item_vector();
            if (parts.empty() || level + parts.size() > domains.size())
                continue;
            for (std::size_t p = 0; p < parts.size(); ++p) {
                const Domain &dom = domains[level + p];
                if (dom.known && !dom.holds(parts[p]))
                    throw SemanticError(
                        std::string(kDataKeyOutside1) + quoted_value(parts[p]) +
                            std::string(kDataKeyOutside2) + quoted_text(name) +
                            std::string(kDataKeyOutside3) + dom.what +
                            (dom.what.rfind("the range", 0) == 0
                                 ? " " + repr_int(static_cast<std::int64_t>(level + p + 1))
                                 : std::string()) +
                            ". " + std::string(kDataKeyOutsideHint),
                        line);
            }
            check_keys_at(name, domains, level + parts.size(), x);
        }
    }

    // ---- `with` on sets of tuples ----

    // {arc} Arcs with o in Nodes = ...: every tuple's field o is an element of Nodes, checked
    // where the model or the data gives Nodes' elements (else a warning says it was not).
    void check_with(const Value &data) {
        for (const auto &[name, decl] : m_decl_order) {
            Value with = decl->get("with");
            if (!with.is_list())
                continue;
            std::vector<Value> tuples;
            std::vector<int> lines;
            int decl_line =
                decl->get("lineno").is_int() ? static_cast<int>(decl->get("lineno").as_int()) : 0;
            if (const Value *entry = data.as_dict().find(Value(name))) {
                if (!entry->is_list())
                    continue;
                tuples = entry->item_vector();
                auto it = m_element_lines.find(name);
                if (it != m_element_lines.end())
                    lines = it->second;
            } else if (decl->get("value").is_list()) {
                const Value listed = decl->get("value");
                for (const Value &rec : listed.items())
                    tuples.push_back(rec.is_dict() ? rec.get("elements") : rec);
            }
            for (const Value &w : with.items()) {
                Value set = w.get("set");
                Value dim = Value::dict();
                put(dim, "type", Value("named_set_dimension"));
                put(dim, "name", set);
                Domain dom = domain_of(dim, data);
                const std::string clause =
                    shown_text(w.get("field").as_str()) + " in " + shown_text(set.as_str()) + "'";
                if (!dom.known) {
                    PEMRIX_LOG(m_log, LOG_WARNING,
                               std::string(kWithUnchecked1) + clause + " of " + quoted_text(name) +
                                   " (line " + repr_int(decl_line) + "): the elements of " +
                                   quoted_text(set.as_str()) + " are not known" +
                                   std::string(kWithUnchecked2));
                    continue;
                }
                const auto pos = static_cast<std::size_t>(w.get("position").as_int());
                for (std::size_t i = 0; i < tuples.size(); ++i) {
                    const Value &t = tuples[i];
                    if (!(t.is_tuple() || t.is_list()) || pos >= t.items().size())
                        continue;
                    const Value &v = t.items()[pos];
                    if (dom.holds(v))
                        continue;
                    const bool in_data = i < lines.size();
                    SemanticError err(
                        std::string(kWithOutside1) + quoted_value(Value::tuple(t.items())) +
                            std::string(kWithOutside2) + quoted_text(name) + ": " +
                            shown_text(w.get("field").as_str()) + " = " + quoted_value(v) +
                            std::string(kWithOutside3) + quoted_text(set.as_str()) + " (with " +
                            clause.substr(0, clause.size() - 1) + " on line " +
                            repr_int(decl_line) + "). " + std::string(kWithOutsideHint),
                        in_data ? lines[i] : decl_line);
                    if (in_data)
                        err.file = notes::kDataFileLabel;
                    throw err;
                }
            }
        }
    }

    // ---- values ----

    Value value() {
        // Each list, set, tuple and keyed array is a level; the values inside it are not.
        std::optional<NestLevel> nest;
        if (m_cur.kind == Tok::Punct && !m_cur.is_punct("-") && !m_cur.is_punct("+"))
            nest.emplace(m_depth, m_cur.line);
        switch (m_cur.kind) {
        case Tok::Int:
        case Tok::Float:
            return number_or_range(false);
        case Tok::String: {
            Value v = text_value(m_cur);
            advance();
            return v;
        }
        case Tok::Ident:
            if (m_cur.text == "true" || m_cur.text == "false") {
                Value v(m_cur.text == "true");
                advance();
                return v;
            }
            if (m_cur.text == kInfinity || m_cur.text == kMaxint)
                return named_constant(false);
            return bare_word();
        case Tok::Punct:
            if (m_cur.is_punct("-") || m_cur.is_punct("+")) {
                bool neg = m_cur.text == "-";
                advance();
                if (m_cur.is_ident(kInfinity) || m_cur.is_ident(kMaxint))
                    return named_constant(neg);
                if (m_cur.kind != Tok::Int && m_cur.kind != Tok::Float)
                    error();
                return number_or_range(neg);
            }
            if (m_cur.is_punct("["))
                return list("]");
            if (m_cur.is_punct("{"))
                return set();
            if (m_cur.is_punct("<"))
                return tuple();
            if (m_cur.is_punct("#["))
                return keyed();
            if (m_cur.is_punct("#<"))
                return named_tuple();
            error();
        case Tok::End:
            break;
        }
        error();
    }

    // A bare word where a value stands is a string, as data files write names:
    // {kluski capellini}, <Paris Lyon 3>.
    Value bare_word() {
        Value v(std::string(m_cur.text));
        advance();
        return v;
    }

    // Each branch builds its value in place: a number is the commonest entry of a data file,
    // and an assignment to a default Value costs a variant move per number.
    Value signed_number(bool neg) {
        if (m_cur.kind == Tok::Int) {
            if (neg && m_cur.ival == std::numeric_limits<std::int64_t>::min())
                error();
            Value v(neg ? -m_cur.ival : m_cur.ival);
            advance();
            return v;
        }
        Value v(neg ? -m_cur.fval : m_cur.fval);
        advance();
        return v;
    }

    // infinity, maxint (and their negations)
    Value named_constant(bool neg) {
        Value v = m_cur.text == kInfinity ? Value(std::numeric_limits<double>::infinity())
                                          : Value(kMaxintValue);
        advance();
        if (!neg)
            return v;
        return v.is_int() ? Value(-v.as_int()) : Value(-v.as_float());
    }

    // A bound of a..b is an integer: a whole float stands for it, as in a range of the model;
    // any other is refused rather than cut to an integer.
    static Value range_bound(const Value &v, int line) {
        if (v.is_int())
            return v;
        const double d = v.as_float();
        if (d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return Value(static_cast<std::int64_t>(d));
        throw SemanticError(std::string(notes::kBoundNotInteger) + quoted_value(v), line);
    }

    // 3, -2.5, or a..b (a range record)
    Value number_or_range(bool neg) {
        int line = m_cur.line;
        Value a = signed_number(neg);
        if (m_cur.is_punct(".."))
            a = range_on(a, line);
        return a;
    }

    // The range a..b whose `a` (read on `line`) stands before the current "..".
    Value range_on(const Value &a, int line) {
        advance();
        bool neg_b = false;
        if (m_cur.is_punct("-") || m_cur.is_punct("+")) {
            neg_b = m_cur.text == "-";
            advance();
        }
        if (m_cur.kind != Tok::Int && m_cur.kind != Tok::Float)
            error();
        Value b = signed_number(neg_b);
        Value r = Value::dict();
        put(r, "type", Value("range_data"));
        put(r, "start", range_bound(a, line));
        put(r, "end", range_bound(b, line));
        return r;
    }

    // A value that stands as one element: a set's element, a tuple's field, a key. A range
    // a..b is a whole entry's value only (a record, which no set or key can hold).
    Value element() {
        int line = m_cur.line;
        Value v = value();
        if (is_range_data(v))
            range_inside(line);
        return v;
    }

    [[noreturn]] void range_inside(int line) const {
        throw SemanticError(std::string(kDataRangeInside) + quoted_text(m_entry) + ". " +
                                std::string(kDataRangeInsideHint),
                            line);
    }

    // An unsigned number as an item, built in its place at the end of `out`: the commonest
    // item of a data file, which value() would build, move out and check for a range first.
    // A range a..b that starts with it is read on and kept or refused as value() and
    // element() would.
    void number_item(std::vector<Value> &out, bool scalars_only) {
        const int line = m_cur.line;
        if (m_cur.kind == Tok::Int)
            out.emplace_back(m_cur.ival);
        else
            out.emplace_back(m_cur.fval);
        advance();
        if (!m_cur.is_punct(".."))
            return;
        Value range = range_on(out.back(), line);
        if (scalars_only)
            range_inside(line);
        out.back() = std::move(range);
    }

    // Items up to `close`; commas between them are optional, a trailing one is allowed. A
    // tuple's items go on `out` from `tuple_base` on, and its texts through place_text.
    void items(std::string_view close, std::vector<Value> &out, bool scalars_only,
               std::size_t tuple_base = kNoTuple) {
        const char *first = m_cur.text.data();
        while (!m_cur.is_punct(close)) {
            if (m_cur.kind == Tok::End)
                error();
            if (m_cur.kind == Tok::Int || m_cur.kind == Tok::Float) {
                number_item(out, scalars_only);
            } else if (m_cur.kind == Tok::String && tuple_base != kNoTuple) {
                out.push_back(place_text(out.size() - tuple_base));
            } else {
                bool container = m_cur.is_punct("[") || m_cur.is_punct("{") || m_cur.is_punct("#[");
                if (scalars_only && container)
                    error();
                out.push_back(scalars_only ? element() : value());
            }
            if (out.size() == kItemsSampled)
                reserve_for_rest(out, first);
            if (m_cur.is_punct(","))
                advance();
        }
        advance();
    }

    // A list of a million records grown by doubling touches twice its final buffer, each
    // time in fresh pages, and moves every item it holds at each step. Once an entry's own
    // list (not one inside it, which would each count the whole rest of the text) has its
    // first items, room is reserved for as many more as the rest of the text would hold at
    // their rate. Where that guess is short the list doubles from there as before; the pages
    // of room it has too many are never touched, so they cost address space, not memory,
    // and room the system refuses is no fault.
    void reserve_for_rest(std::vector<Value> &out, const char *first) const {
        if (m_depth != 1 || m_cur.kind == Tok::End)
            return;
        const char *here = m_cur.text.data();
        if (here <= first || here > m_text_end)
            return;
        const auto read = static_cast<std::size_t>(here - first);
        const auto rest = static_cast<std::size_t>(m_text_end - here);
        try {
            out.reserve(out.size() + rest / read * out.size() + out.size());
        } catch (const std::bad_alloc &) {
            // the list grows as it would have without the guess
        } catch (const std::length_error &) {
        }
    }

    Value list(std::string_view close) {
        advance();
        std::vector<Value> out;
        items(close, out, false);
        return Value::list(std::move(out));
    }

    // {a, b, ...}: a set holds each element once; later repeats are dropped. The list is
    // remembered as written with braces: a set's data is written so, an array's never.
    Value set() {
        advance();
        std::vector<Value> raw;
        items("}", raw, true);
        // a set that a `with` checks: tuple() noted the line of each of its tuples
        std::vector<int> *lines = std::exchange(m_lines, nullptr);
        // The first of each element is found in one pass; the kept ones then close up in place.
        // A named tuple's field given a list or a mapping makes its element unhashable: the
        // set is then kept as written, and the data check refuses that field's value in the
        // words both back ends use before it looks for repeats.
        const bool hashable = !m_container_in_tuple;
        const std::vector<char> first =
            hashable ? ValueSet(raw).insert_each() : std::vector<char>(raw.size(), 1);
        std::vector<int> kept;
        if (lines)
            kept.reserve(std::min(raw.size(), lines->size()));
        std::size_t w = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (!first[i])
                continue;
            if (w != i)
                raw[w] = std::move(raw[i]);
            ++w;
            if (lines && i < lines->size())
                kept.push_back((*lines)[i]);
        }
        raw.erase(raw.begin() + static_cast<std::ptrdiff_t>(w), raw.end());
        if (lines)
            *lines = std::move(kept);
        Value braced = Value::list(std::move(raw));
        braced.as_list().distinct = hashable;
        // a set's items are scalars and tuples; only a named tuple's field takes a container
        braced.as_list().plain = hashable;
        m_braced.insert(braced.list_ptr().get());
        return braced;
    }

    Value tuple() {
        int line = m_cur.line;
        std::vector<int> *lines = std::exchange(m_lines, nullptr); // not for inner tuples
        advance();
        // The items gather on one stack that every tuple of the text shares (an inner tuple's
        // above its outer one's), then move into the tuple's block: a million records take
        // no buffer of their own on the way.
        struct Unwind {
            std::vector<Value> &stack;
            std::size_t base;
            ~Unwind() { stack.resize(base); }
        } unwind{m_tuple_items, m_tuple_items.size()};
        items(">", m_tuple_items, true, unwind.base);
        const std::span<Value> out = std::span<Value>(m_tuple_items).subspan(unwind.base);
        if (out.size() != m_fields.size())
            m_tuple_off_fields = true;
        if (lines) {
            lines->push_back(line);
            m_lines = lines;
        }
        return Value::tuple_moved_from(out);
    }

    // The text of the String token at `place` of a tuple. Records listed in order repeat a
    // field from one to the next (the arcs that leave one node name it one after the
    // other): a text spelt as the tuple before this one spelt it at the same place is that
    // tuple's text, one block for both, not another allocation. The spelling decides, so a
    // text at another place or in an inner tuple that happens to match is the same text too.
    const Value &place_text(std::size_t place) {
        if (place >= m_place_texts.size())
            m_place_texts.resize(place + 1);
        PlaceText &last = m_place_texts[place];
        if (last.spelling != m_cur.text) {
            last.text = text_value(m_cur);
            last.spelling = m_cur.text;
        }
        advance();
        return last.text;
    }

    // #[ key: value, ... ]#
    Value keyed() {
        advance();
        Value out = Value::dict();
        Dict &d = out.as_dict();
        while (!m_cur.is_punct("]#")) {
            if (m_cur.kind == Tok::End)
                error();
            if (m_cur.is_punct("[") || m_cur.is_punct("{") || m_cur.is_punct("#["))
                error();
            int key_line = m_cur.line;
            Value k = element();
            expect(":");
            if (d.contains(k))
                throw SemanticError(std::string(kDataKeyTwice1) + quoted_value(k) +
                                        std::string(kDataKeyTwice2) + quoted_text(m_entry) + ". " +
                                        std::string(kDataKeyTwiceHint),
                                    key_line);
            m_key_lines[&d].push_back(key_line);
            d.set(k, value());
            if (m_cur.is_punct(","))
                advance();
        }
        advance();
        return out;
    }

    // #< field: value, ... >#, put in the order of the tuple type's fields.
    Value named_tuple() {
        int line = m_cur.line;
        advance();
        std::unordered_map<std::string, Value> given;
        std::vector<std::string> written; // the fields in the order the data writes them
        while (!m_cur.is_punct(">#")) {
            if (m_cur.kind != Tok::Ident)
                error();
            std::string f(m_cur.text);
            advance();
            expect(":");
            Value &v = given[f] = value();
            m_container_in_tuple = m_container_in_tuple || v.is_list() || v.is_dict();
            written.push_back(std::move(f));
            if (m_cur.is_punct(","))
                advance();
        }
        advance();
        if (m_fields.empty())
            throw SemanticError(std::string(kUnsupported) +
                                    "named tuple #<...># here: its tuple type is not known. "
                                    "Hint: write its values in the order of the fields, "
                                    "<v1, v2, ...>.",
                                line);
        // a misspelt field first: the field it stands for is then missing as well
        for (const std::string &f : written)
            if (std::find(m_fields.begin(), m_fields.end(), f) == m_fields.end())
                throw SemanticError(std::string(kUndeclared) + quoted_text(f) +
                                        std::string(kDataNoSuchField) + field_list_text(m_fields),
                                    line);
        std::vector<Value> out;
        for (const auto &f : m_fields) {
            auto it = given.find(f);
            if (it == given.end())
                throw SemanticError(std::string(kUndeclared) + quoted_text(f) +
                                        ": the named tuple gives no value for this field",
                                    line);
            out.push_back(it->second);
        }
        return Value::tuple(std::move(out));
    }

    // Past this many items a list reserves its room (reserve_for_rest).
    static constexpr std::size_t kItemsSampled = 4096;
    // items() reads no tuple.
    static constexpr std::size_t kNoTuple = static_cast<std::size_t>(-1);

    Lexer m_lex;
    const char *m_text_end; // the end of the data text
    Token m_cur;
    int m_prev_line = 1; // the line of the token before m_cur
    int m_depth = 0;
    std::vector<Value> m_tuple_items; // the items of the tuples being read (tuple())
    // The last text read at each place of a tuple, and its spelling in the data text.
    struct PlaceText {
        std::string_view spelling;
        Value text;
    };
    std::vector<PlaceText> m_place_texts;
    std::unordered_map<std::string, Value> m_decls;
    std::vector<std::pair<std::string, const Value *>> m_decl_order;   // m_decls in model order
    std::unordered_map<std::string, std::vector<int>> m_element_lines; // `with` sets: lines
    std::unordered_map<std::string, Value> m_tuple_types;
    std::vector<std::string> m_fields;
    // A tuple of the entry being read has other than m_fields.size() values (check_shape).
    bool m_tuple_off_fields = false;
    // A named tuple of the entry being read holds a list or a mapping ([ ], { }, #[ ]#, a..b).
    bool m_container_in_tuple = false;
    bool m_have_model = false;
    std::string m_entry;                 // name being assigned
    std::vector<int> *m_lines = nullptr; // tuple lines of the entry being read, if kept
    const Logger &m_log;
    std::unordered_map<std::string, int> m_assigned;                // name -> line
    std::unordered_map<const Dict *, std::vector<int>> m_key_lines; // keyed data: key lines
    std::unordered_set<const void *> m_braced;                      // the lists written { ... }
};

} // namespace

Value parse_data(std::string_view text, const Value &ast, const Logger &log,
                 model::DataOrigin *origin) {
    in_file(notes::kDataFileLabel, [&] { limits::check_input_size(text, "data"); });
    limits::StepScope budget;
    DataParser p(text, ast, log);
    Value data = p.run();
    if (origin) {
        origin->lines.clear();
        for (const auto &[entry, line] : p.assigned())
            origin->lines.emplace(entry, line);
    }
    // the assertions are the model's, at its lines
    model::check_assertions(ast, data, log);
    return data;
}

} // namespace pemrix::opl
