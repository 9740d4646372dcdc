// .dat text -> data dictionary. Data files can be large (tens of megabytes of numbers), so
// the lexer is pulled one token at a time and values are built straight into their lists:
// no token buffer, no intermediate strings for numbers.
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "_shared/guard.hpp"
#include "_shared/text.hpp"
#include "opl_parser.hpp"

namespace pemrix::opl {

namespace {

// Elements an a..b in the data may spell out when it fills a set.
constexpr std::int64_t kMaxDataRange = 10'000'000;

void put(Value &d, std::string_view key, Value v) { d.as_dict().set(Value(key), std::move(v)); }

class DataParser {
  public:
    DataParser(std::string_view text, const Value &ast) : m_lex(text, LexMode::Data) {
        index_declarations(ast);
        advance();
    }

    Value run() {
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
            advance();
            expect("=");
            const Value *decl = find_decl(name);
            m_fields = tuple_fields_of(decl);
            Value v = value();
            expect(";");
            out.as_dict().set(Value(name), shape(name, decl, std::move(v), line));
        }
        key_tuple_indexed_lists(out);
        return out;
    }

  private:
    void advance() { m_cur = m_lex.next(); }
    [[noreturn]] void error() const {
        if (m_cur.kind == Tok::End)
            throw SemanticError(std::string(kDataSyntaxEof), m_cur.line);
        throw SemanticError(std::string(kDataSyntaxNear) + quote_token(m_cur), m_cur.line);
    }
    void expect(std::string_view p) {
        if (!m_cur.is_punct(p))
            error();
        advance();
    }

    // ---- declarations of the model ----

    void index_declarations(const Value &ast) {
        if (!ast.is_dict())
            return;
        Value decls = ast.get("declarations");
        if (!decls.is_list())
            return;
        for (const auto &d : decls.as_list().items) {
            Value name = d.get("name");
            if (!name.is_str())
                continue;
            m_decls.emplace(name.as_str(), d); // the first declaration of a name wins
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
    Value shape(const std::string &name, const Value *decl, Value v, int line) const {
        if (!decl)
            return v;
        Value type = decl->get("type");
        if (type == Value("dvar") || type == Value("dvar_indexed") || type == Value("dexpr") ||
            type == Value("dexpr_indexed"))
            throw SemanticError(std::string(kUnsupported) + "data for " + repr_str(name) +
                                    (type.as_str()[1] == 'v'
                                         ? ": it is a decision variable, whose value the "
                                           "solver finds"
                                         : ": the model computes its value"),
                                line);
        bool typed_set = type == Value("typed_set") || type == Value("typed_set_external");
        if (typed_set && v.is_dict() && v.get("type") == Value("range_data")) {
            // S = 1..5; for a set of integers: the set's elements.
            std::int64_t a = v.get("start").as_int(), b = v.get("end").as_int();
            if (b >= a && b - a >= kMaxDataRange)
                throw SemanticError(std::string(kUnsupported) + "range of more than " +
                                        repr_int(kMaxDataRange) + " elements for set " +
                                        repr_str(name),
                                    line);
            std::vector<Value> items;
            for (std::int64_t i = a; i <= b; ++i)
                items.emplace_back(i);
            return Value::list(std::move(items));
        }
        return v;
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
            Value v(string_value(m_cur));
            advance();
            return v;
        }
        case Tok::Ident:
            if (m_cur.text == "true" || m_cur.text == "false") {
                Value v(m_cur.text == "true");
                advance();
                return v;
            }
            error();
        case Tok::Punct:
            if (m_cur.is_punct("-") || m_cur.is_punct("+")) {
                bool neg = m_cur.text == "-";
                advance();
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

    Value signed_number(bool neg) {
        Value v;
        if (m_cur.kind == Tok::Int) {
            if (neg && m_cur.ival == std::numeric_limits<std::int64_t>::min())
                error();
            v = Value(neg ? -m_cur.ival : m_cur.ival);
        } else {
            v = Value(neg ? -m_cur.fval : m_cur.fval);
        }
        advance();
        return v;
    }

    // 3, -2.5, or a..b (a range record)
    Value number_or_range(bool neg) {
        int line = m_cur.line;
        Value a = signed_number(neg);
        if (!m_cur.is_punct(".."))
            return a;
        advance();
        bool neg_b = false;
        if (m_cur.is_punct("-") || m_cur.is_punct("+")) {
            neg_b = m_cur.text == "-";
            advance();
        }
        if (m_cur.kind != Tok::Int)
            error();
        Value b = signed_number(neg_b);
        if (!a.is_int())
            throw SemanticError(std::string("Range bounds must be integer-valued"), line);
        Value r = Value::dict();
        put(r, "type", Value("range_data"));
        put(r, "start", std::move(a));
        put(r, "end", std::move(b));
        return r;
    }

    // Items up to `close`; commas between them are optional, a trailing one is allowed.
    void items(std::string_view close, std::vector<Value> &out, bool scalars_only) {
        while (!m_cur.is_punct(close)) {
            if (m_cur.kind == Tok::End)
                error();
            bool container = m_cur.is_punct("[") || m_cur.is_punct("{") || m_cur.is_punct("#[");
            if (scalars_only && container)
                error();
            out.push_back(value());
            if (m_cur.is_punct(","))
                advance();
        }
        advance();
    }

    Value list(std::string_view close) {
        advance();
        std::vector<Value> out;
        items(close, out, false);
        return Value::list(std::move(out));
    }

    // {a, b, ...}: a set holds each element once; later repeats are dropped.
    Value set() {
        advance();
        std::vector<Value> raw;
        items("}", raw, true);
        std::vector<Value> out;
        out.reserve(raw.size());
        std::unordered_set<Value, ValueHash> seen;
        seen.reserve(raw.size());
        for (auto &v : raw)
            if (seen.insert(v).second)
                out.push_back(std::move(v));
        return Value::list(std::move(out));
    }

    Value tuple() {
        advance();
        std::vector<Value> out;
        items(">", out, true);
        return Value::tuple(std::move(out));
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
            Value k = value();
            expect(":");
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
        while (!m_cur.is_punct(">#")) {
            if (m_cur.kind != Tok::Ident)
                error();
            std::string f(m_cur.text);
            advance();
            expect(":");
            given[f] = value();
            if (m_cur.is_punct(","))
                advance();
        }
        advance();
        if (m_fields.empty())
            throw SemanticError(std::string(kUnsupported) +
                                    "named tuple #<...># here: its tuple type is not known; "
                                    "write <v1, v2, ...>",
                                line);
        std::vector<Value> out;
        for (const auto &f : m_fields) {
            auto it = given.find(f);
            if (it == given.end())
                throw SemanticError(std::string(kUndeclared) + repr_str(f) +
                                        ": the named tuple gives no value for this field",
                                    line);
            out.push_back(it->second);
            given.erase(it);
        }
        if (!given.empty())
            throw SemanticError(std::string(kUndeclared) + repr_str(given.begin()->first) +
                                    ": the tuple type has no such field",
                                line);
        return Value::tuple(std::move(out));
    }

    Lexer m_lex;
    Token m_cur;
    int m_depth = 0;
    std::unordered_map<std::string, Value> m_decls;
    std::unordered_map<std::string, Value> m_tuple_types;
    std::vector<std::string> m_fields;
};

} // namespace

Value parse_data(std::string_view text, const Value &ast) {
    DataParser p(text, ast);
    return p.run();
}

} // namespace pemrix::opl
