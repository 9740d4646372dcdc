// Indexed names and tuple fields: the text that reads one element of a decision variable, a
// tuple array or a parameter in the script, and one field of a tuple.
//
// Where the script's container may be a mapping or nested lists, the text tests which one it
// is when the script runs; list positions are offset by each dimension's declared start (a
// range over 0..n is read at i, not at i - 1) or read from a set's position map.
#include "_shared/guard.hpp"
#include "fault_notes/fault_notes.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

constexpr std::string_view kUnsupportedIndex = "Unsupported index expr type: ";
constexpr std::string_view kIndexHint =
    "index with loop variables, literals, parameters, tuple fields, or + - * of those.";
constexpr std::string_view kIndexOver = "Index '";
constexpr std::string_view kTupleIndexQ = "Index of '";
constexpr std::string_view kTupleIndexEnd = "' by a tuple set needs a tuple or a loop variable";

std::string sname(const Value &name) { return script_name(str(name)); }

// A literal of a tuple element or an index number: repr, non-finite floats as float(...).
std::string literal(const Value &v) { return source_literal(v); }

std::string tuple_text(const std::vector<std::string> &parts) {
    if (parts.size() == 1)
        return "(" + parts[0] + ",)";
    std::string out = "(";
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? ", " : "") + parts[i];
    return out + ")";
}

std::string bracket_chain(const std::string &base, const std::vector<std::string> &parts) {
    std::string out = base;
    for (const auto &p : parts)
        out += "[" + p + "]";
    return out;
}

// The subscripts of one indexed name, written by the rules of index texts.
class IndexWriter {
  public:
    IndexWriter(GurobiCodeGenerator &g, const Value &current_iterators, bool symbolic_flag)
        : self(g), iters(current_iterators), symbolic(symbolic_flag) {}

    std::string emit(const Value &dim_expr) {
        DepthGuard guard(self.m_depth);
        switch (kind_get(dim_expr)) {
        case NodeKind::FieldAccessIndex:
        case NodeKind::FieldAccess:
            return expression_text(self._expr_field_access(dim_expr, iters, symbolic));
        case NodeKind::NumberLiteralIndex: {
            const Value &v = dim_expr.at("value");
            if (!v.is_number())
                break;
            return literal(v);
        }
        case NodeKind::NameReferenceIndex: {
            Value name_node = Value::dict();
            name_node.as_dict().set(Value("type"), Value("name"));
            name_node.as_dict().set(Value("value"), dim_expr.at("name"));
            return expression_text(self._traverse_expression(name_node, iters, symbolic));
        }
        case NodeKind::StringLiteral:
            return literal(dim_expr.at("value"));
        case NodeKind::Binop: {
            std::string left = emit(dim_expr.at("left"));
            std::string right = emit(dim_expr.at("right"));
            const Value &op = dim_expr.at("op");
            const Op o = op_of(dim_expr);
            if (o != Op::Add && o != Op::Sub && o != Op::Mul && o != Op::Div)
                throw not_supported(std::string(kOperatorQ) + shown_text(op) + "' in the index '" +
                                    notes::construct_text(dim_expr) + "'");
            return "(" + left + " " + op.as_str() + " " + right + ")";
        }
        case NodeKind::Uminus:
            return "-(" + emit(dim_expr.at("value")) + ")";
        case NodeKind::Paren:
            return "(" + emit(dim_expr.at("expression")) + ")";
        case NodeKind::TupleLiteral:
            return tuple_text(element_texts(dim_expr, true));
        // Kinds that the expression emitters write as they stand anywhere.
        case NodeKind::Name:
        case NodeKind::Number:
        case NodeKind::BooleanLiteral:
        case NodeKind::IndexedName:
        case NodeKind::Conditional:
        case NodeKind::Funcall:
        case NodeKind::Minl:
        case NodeKind::Maxl:
            return expression_text(self._traverse_expression(dim_expr, iters, symbolic));
        default:
            break;
        }
        throw model_fault(std::string(kUnsupportedIndex) + shown_text(dim_expr.get("type")),
                          kIndexHint);
    }

    // The texts of a tuple literal's elements: booleans as True/False in a key (when
    // `booleans_as_words`), other nodes through the emitters, plain values as literals.
    std::vector<std::string> element_texts(const Value &tuple_node, bool booleans_as_words) {
        std::vector<std::string> parts;
        Value elements = node_get(tuple_node, "elements");
        if (elements.is_none() && !tuple_node.has("elements"))
            return parts;
        for (const Value &el : py_iterate(elements)) {
            if (el.is_dict()) {
                if (booleans_as_words && is_node(el, NodeKind::BooleanLiteral))
                    parts.emplace_back(el.get("value").truthy() ? "True" : "False");
                else
                    parts.push_back(
                        expression_text(self._traverse_expression(el, iters, symbolic)));
            } else {
                parts.push_back(literal(el));
            }
        }
        return parts;
    }

    // The 0-based list position of a subscript under its declared dimension.
    std::string position(const std::string &idx_code, const Value &dim_decl) {
        if (dim_decl.is_dict() && !dim_decl.as_dict().empty()) {
            const NodeKind k = node_kind(dim_decl);
            if (k == NodeKind::NamedSetDimension)
                return sname(dim_decl.get("name")) + std::string(kIndexSuffix) + "[" + idx_code +
                       "]";
            if (k == NodeKind::RangeIndex)
                return offset(idx_code,
                              self.eval_range_bound(dim_decl.at("start"), self.data_dict));
            if (k == NodeKind::NamedRangeDimension)
                return offset(idx_code, self.named_range_bounds(dim_decl, self.data_dict).first);
        }
        return offset(idx_code, 1);
    }

    static std::string offset(const std::string &idx_code, std::int64_t start) {
        return "((" + idx_code + ") - " + repr_int(start) + ")";
    }

  private:
    GurobiCodeGenerator &self;
    const Value &iters;
    bool symbolic;
};

bool has_tuple_key(const Value &container) {
    if (!container.is_dict())
        return false;
    bool found = false;
    container.as_dict().for_each([&](const Value &k, const Value &) {
        if (!found && k.is_tuple())
            found = true;
    });
    return found;
}

} // namespace

// ---- declarations by name ----

std::string GurobiCodeGenerator::loop_name(const Value &name) {
    const bool shadows = !declaration_of(name).is_none() || data_dict.as_dict().contains(name) ||
                         gurobi_var_map.as_dict().contains(name);
    return shadows ? sname(name) + std::string(kLoopSuffix) : sname(name);
}

Value GurobiCodeGenerator::declaration_of(const Value &name) {
    Value decls = node_get(ast, "declarations");
    if (!decls.is_list())
        return _find_declaration_by_name(name);
    // One index per declarations list, rebuilt when the list is replaced or grows.
    const void *key = decls.list_ptr().get();
    std::size_t size = decls.items().size();
    if (key != m_decl_index_key || size != m_decl_index_size) {
        m_decl_index = Value::dict();
        for (const Value &decl : decls.items()) {
            Value n = node_get(decl, "name");
            if (n.is_none() || n.is_list() || n.is_dict())
                continue;
            if (!m_decl_index.as_dict().contains(n))
                m_decl_index.as_dict().set(n, decl);
        }
        m_decl_index_key = key;
        m_decl_index_size = size;
    }
    if (name.is_list() || name.is_dict())
        return Value();
    return m_decl_index.as_dict().get(name);
}

// ---- indexed names ----

Value GurobiCodeGenerator::_expr_indexed_name(const Value &expr_node,
                                              const Value &current_iterators, bool symbolic) {
    const Value &base_name = expr_node.at("name");
    const std::string base = sname(base_name);
    Value decl = declaration_of(base_name);
    IndexWriter w(*this, current_iterators, symbolic);

    // A subscript names the element to read; a decision variable there cannot be read
    // while the script runs.
    Value dims_v = node_get(expr_node, "dimensions");
    std::vector<Value> dims = dims_v.is_none() ? std::vector<Value>{} : py_iterate(dims_v);
    if (m_data_context == 0)
        for (const Value &d : dims)
            if (mentions_variable(d, current_iterators))
                throw not_supported(std::string(kIndexOver) + notes::construct_text(expr_node) +
                                    std::string(kOverVariables));

    // Form A: a declaration over one tuple set is keyed by whole tuples.
    std::vector<Value> decl_dims = decl.is_none() ? std::vector<Value>{} : dims_of(decl);
    bool tuple_indexed = false;
    if (decl_dims.size() == 1 && kind_get(decl_dims[0]) == NodeKind::NamedSetDimension) {
        Value set_decl = declaration_of(decl_dims[0].get("name"));
        tuple_indexed = !set_decl.is_none() && in_group(node_kind(set_decl), DeclGroup::TupleSet);
    }
    if (tuple_indexed) {
        if (dims.empty())
            throw IndexError(kListIndexOutOfRange);
        const Value &idx = dims[0];
        const NodeKind k = kind_get(idx);
        if (k == NodeKind::TupleLiteral) {
            std::string key = tuple_text(w.element_texts(idx, true));
            std::vector<std::string> positions;
            for (const auto &e : w.element_texts(idx, false))
                positions.push_back(IndexWriter::offset(e, 1));
            return Value("(" + base + "[" + key + "] if isinstance(" + base + ", dict) else " +
                         bracket_chain(base, positions) + ")");
        }
        if (k == NodeKind::NameReferenceIndex || k == NodeKind::Name ||
            k == NodeKind::FieldAccess || k == NodeKind::FieldAccessIndex)
            return Value(base + "[" + w.emit(idx) + "]");
        throw not_supported(std::string(kTupleIndexQ) + shown_text(base_name) +
                            std::string(kTupleIndexEnd) + ", not '" + notes::construct_text(idx) +
                            "'");
    }

    // Form B: a decision variable, keyed by its index values (a tuple for several).
    if (gurobi_var_map.as_dict().contains(base_name)) {
        if (dims.size() == 1)
            return Value(base + "[" + w.emit(dims[0]) + "]");
        std::vector<std::string> parts;
        for (const Value &d : dims)
            parts.push_back(w.emit(d));
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i)
            joined += (i ? ", " : "") + parts[i];
        return Value(base + "[(" + joined + ")]");
    }

    // Form C: a tuple array, one record per element of its index set.
    if (!decl.is_none() && in_group(node_kind(decl), DeclGroup::TupleArray)) {
        std::string access = base;
        for (const Value &d : dims)
            access += "[" + w.emit(d) + "]";
        return Value(access);
    }

    // Parameters. A single tuple-literal subscript stands for its elements.
    std::vector<Value> subs = dims;
    if (subs.size() == 1 && is_node(subs[0], NodeKind::TupleLiteral)) {
        Value els = subs[0].get("elements");
        subs = els.is_none() ? std::vector<Value>{} : py_iterate(els);
    }
    Value container = data_dict.as_dict().get(base_name);
    const bool in_dict_params = dict_params && dict_params->as_dict().contains(base_name);
    const bool is_dict_param = in_dict_params || container.is_dict();
    if (!is_dict_param && container.is_none() && !symbolic) {
        // Nothing in the script holds this name unless a declaration writes it.
        bool declared = !decl.is_none() && !in_group(node_kind(decl), DeclGroup::ExternalParam) &&
                        !is_node(decl, NodeKind::RangeExternal);
        if (!declared) {
            Value name_node = Value::dict();
            name_node.as_dict().set(Value("type"), Value("name"));
            name_node.as_dict().set(Value("value"), base_name);
            _expr_name(name_node, Value::dict(), false); // raises its own message
        }
    }
    auto dim_decl_at = [&](std::size_t k) { return k < decl_dims.size() ? decl_dims[k] : Value(); };
    std::vector<std::string> raw;
    for (const Value &s : subs)
        raw.push_back(w.emit(s));
    if (is_dict_param && raw.empty())
        throw IndexError(kListIndexOutOfRange);

    if (is_dict_param && (has_tuple_key(container) || raw.size() > 1)) {
        // Form D: keyed by index tuples, or rows keyed by the first index, or nested lists.
        std::string joined;
        for (std::size_t i = 0; i < raw.size(); ++i)
            joined += (i ? ", " : "") + raw[i];
        const std::string t = "(" + joined + ")";
        std::vector<std::string> positions;
        for (std::size_t k = 0; k < subs.size(); ++k)
            positions.push_back(w.position(raw[k], dim_decl_at(k)));
        const std::string list_access = bracket_chain(base, positions);
        const std::string &r0 = raw[0];
        const std::string &fallback = positions.size() > 1 ? positions[1] : positions[0];
        return Value("(" + base + "[" + t + "] if isinstance(" + base + ", dict) and (" + t +
                     ") in " + base + " else (" + base + "[" + r0 + "][" + fallback +
                     "] if isinstance(" + base + ", dict) and " + r0 + " in " + base +
                     " and isinstance(" + base + "[" + r0 + "], (list,tuple)) else " + list_access +
                     "))");
    }
    if (is_dict_param) {
        // Form E: one subscript, a mapping keyed by it or a list.
        const std::string &idx0 = raw[0];
        std::string list_idx0 = w.position(idx0, dim_decl_at(0));
        return Value("(" + base + "[" + idx0 + "] if isinstance(" + base + ", dict) else " + base +
                     "[" + list_idx0 + "])");
    }
    // Form F: nested lists, one position per subscript.
    std::vector<std::string> positions;
    for (std::size_t k = 0; k < subs.size(); ++k)
        positions.push_back(w.position(raw[k], dim_decl_at(k)));
    return Value(bracket_chain(base, positions));
}

// ---- tuple fields ----

Value GurobiCodeGenerator::tuple_set_of_loop(const Value &var) {
    if (!_active_iterator_ranges)
        return Value();
    const Value *rng = _active_iterator_ranges->as_dict().find(var);
    if (!rng || !rng->is_str())
        return Value();
    Value decls = node_get(ast, "declarations");
    if (decls.is_none())
        return Value();
    for (const Value &d : py_iterate(decls))
        if (in_group(node_kind(d), DeclGroup::TupleSet) && sname(d.get("name")) == rng->as_str())
            return d;
    return Value();
}

Value GurobiCodeGenerator::field_values(const Value &field_node) {
    const Value base = field_node.get("base");
    if (!is_node(base, NodeKind::Name))
        return Value();
    Value set_decl = tuple_set_of_loop(base.get("value"));
    Value tuple_type = set_decl.is_none() ? Value() : set_decl.get("tuple_type");
    if (!tuple_types || tuple_type.is_none() || !tuple_types->as_dict().contains(tuple_type))
        return Value();
    std::size_t position = 0;
    bool found = false;
    for (const Value &f : py_iterate(tuple_types->as_dict().at(tuple_type))) {
        if (f.get("name") == field_node.get("field")) {
            found = true;
            break;
        }
        ++position;
    }
    Value elems = found ? set_elements(set_decl.get("name"), data_dict) : Value();
    if (elems.is_none() || !(elems.is_list() || elems.is_tuple()))
        return Value();
    std::vector<Value> values;
    for (const Value &e : elems.items()) {
        if (!(e.is_tuple() || e.is_list()) || e.items().size() <= position)
            return Value();
        values.push_back(e.items()[position]);
    }
    return Value::list(std::move(values));
}

// base['field'], or, when the tuple type of the base is known and declares the field, a
// test that reads a record by name and a tuple by position.
Value GurobiCodeGenerator::_expr_field_access(const Value &expr_node,
                                              const Value &current_iterators, bool) {
    const Value &base_node = expr_node.at("base");
    const std::string base = expression_text(_traverse_expression(base_node, current_iterators));
    const Value &field = expr_node.at("field");
    const std::string field_lit = source_literal(field);

    auto registered = [&](const Value &type_name) {
        return tuple_types && !type_name.is_none() && type_name.truthy() &&
               tuple_types->as_dict().contains(type_name);
    };
    Value tuple_type;
    Value sem = base_node.is_dict() ? base_node.get("sem_type") : Value();
    if (registered(sem)) {
        tuple_type = sem;
    } else if (is_node(base_node, NodeKind::Name) && current_iterators.is_dict() &&
               current_iterators.as_dict().contains(base_node.get("value"))) {
        // A loop variable: the tuple type of the set its loop runs over, when the loop is
        // one this back end writes; else the first tuple set whose type has the field.
        Value set_decl = tuple_set_of_loop(base_node.get("value"));
        if (!set_decl.is_none())
            tuple_type = set_decl.get("tuple_type");
        if (tuple_type.is_none()) {
            Value decls = node_get(ast, "declarations");
            if (!decls.is_none())
                for (const Value &d : py_iterate(decls)) {
                    if (!is_node(d, NodeKind::SetOfTuples) || !d.get("name").truthy())
                        continue;
                    Value tt = d.get("tuple_type");
                    if (!registered(tt))
                        continue;
                    bool has = false;
                    for (const Value &f : py_iterate(tuple_types->as_dict().at(tt)))
                        if (f.at("name") == field)
                            has = true;
                    if (has) {
                        tuple_type = tt;
                        break;
                    }
                }
        }
    }
    if (registered(tuple_type)) {
        // A loop variable over a set that the script holds as tuples of this type is one of
        // them: its field is read by position alone.
        bool tuple_loop = false;
        if (is_node(base_node, NodeKind::Name) && current_iterators.is_dict() &&
            current_iterators.as_dict().contains(base_node.get("value"))) {
            const Value set_decl = tuple_set_of_loop(base_node.get("value"));
            tuple_loop = !set_decl.is_none() && set_decl.get("tuple_type") == tuple_type &&
                         tuple_elements(set_decl.get("name"));
        }
        std::int64_t idx = 0;
        for (const Value &f : py_iterate(tuple_types->as_dict().at(tuple_type))) {
            if (f.at("name") == field)
                return Value(tuple_loop ? base + "[" + repr_int(idx) + "]"
                                        : "(" + base + "[" + field_lit + "] if isinstance(" + base +
                                              ", dict) else " + base + "[" + repr_int(idx) + "])");
            ++idx;
        }
    }
    return Value(base + "[" + field_lit + "]");
}

} // namespace pemrix::script
