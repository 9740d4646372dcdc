// Data shape checking and flattening: range bounds, set elements and dimension labels, the
// shape check of list data, and the two flattenings (by position and by key) into mappings
// keyed the way the script's lookups read them: a one-dimensional parameter by the element or
// range value itself, a parameter of k >= 2 dimensions by a tuple of k labels.
//
// Data that does not fit its declaration is an error naming the parameter; nothing is cut,
// padded or numbered past its declared labels.
#include <cmath>
#include <limits>
#include <span>
#include <unordered_set>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "fault_notes/fault_notes.hpp"
#include "record_sets/record_sets.hpp"
#include "solver_script/data_section.hpp"

namespace pemrix::script {

namespace {

using namespace data_msg;
using model::kDimMismatch;
using model::kVsDeclared;

using notes::kBoundNotInteger;
using notes::kUnsupportedBoundNode;
using notes::kUnsupportedBoundOp;

constexpr std::string_view kMissingParam =
    "' declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it as "
    "external if intended.";

// A leaf of a range bound as an integer: a float must be integral, a text must spell an
// integer; nothing is truncated.
std::int64_t bound_leaf(const Value &v) {
    switch (v.kind()) {
    case Kind::Bool:
        return v.as_bool() ? 1 : 0;
    case Kind::Int:
        return v.as_int();
    case Kind::Float: {
        double d = v.as_float();
        if (!std::isfinite(d) || d != std::trunc(d) || d >= 9.2233720368547758e18 ||
            d < -9.2233720368547758e18)
            throw SemanticError(std::string(kBoundNotInteger) + quoted_value(v));
        return static_cast<std::int64_t>(d);
    }
    case Kind::Str:
        if (auto i = py_int_from_text(v.as_str()))
            return *i;
        break;
    case Kind::None:
    case Kind::Tuple:
    case Kind::List:
    case Kind::Dict:
        break;
    }
    throw SemanticError(std::string(kBoundNotInteger) +
                        (v.is_dict() ? notes::construct_text(v) : quoted_value(v)));
}

} // namespace

bool is_seq(const Value &v) { return v.is_list() || v.is_tuple(); }

bool set_by_range(std::span<const Value> dims) {
    return dims.size() == 2 && is_node(dims[0], NodeKind::NamedSetDimension) &&
           is_node(dims[1], NodeKind::NamedRangeDimension);
}

namespace {

// (row key, row) pairs: the tuple-range form of a set-by-range parameter.
bool row_pairs(const Value &value) {
    if (!value.is_list() || value.items().empty())
        return false;
    for (const Value &item : value.items())
        if (!is_seq(item) || item.items().size() != 2 || !is_seq(item.items()[1]))
            return false;
    return true;
}

} // namespace

namespace {

Value to_key_at(const Value &x, int &depth) {
    if (!is_seq(x))
        return x;
    DepthGuard guard(depth);
    std::vector<Value> items;
    items.reserve(x.items().size());
    for (const Value &i : x.items())
        items.push_back(to_key_at(i, depth));
    return Value::tuple(std::move(items));
}

} // namespace

Value to_key(const Value &x) {
    int depth = 0;
    return to_key_at(x, depth);
}

// ---- range bounds and set elements ----

ScriptRead GurobiCodeGenerator::read_evaluated(const model::Evaluated &v, ScriptReading where) {
    const bool checked = where == ScriptReading::Checked;
    switch (v.fault) {
    case model::EvalFault::None:
        return ScriptRead{false, checked ? 0 : v.value.as_int()};
    // What a check cannot tell here (no value in the data, a variable, a form it does not
    // compute) is the script's to meet and the declarations' to report: left alone.
    case model::EvalFault::NotGround:
    case model::EvalFault::Unsupported:
        if (checked)
            return ScriptRead{true, 0};
        throw UnsupportedRangeBound(model::unsupported_bound_text(v));
    case model::EvalFault::Undeclared:
        if (checked)
            return ScriptRead{true, 0};
        // a name nothing declares is the model's fault, not a lookup for the script to make
        throw SemanticError(
            std::string(model::kUndeclared) +
                quoted_value(v.node.get(is_node(v.node, NodeKind::Name) ? "value" : "name")),
            node_line(v.node));
    case model::EvalFault::NoValue: {
        if (checked)
            return ScriptRead{true, 0};
        if (v.leaf)
            return ScriptRead{false, bound_leaf(*v.leaf)};
        // A parameter that the data should have given is reported as such, here where the
        // data section first needs it.
        const Value n = v.node.get("value");
        Value decl = _find_declaration_by_name(n);
        if (!decl.is_none() && type_in_group(decl.get("type"), DeclGroup::ExternalParam)) {
            Value line = decl.get("lineno");
            throw SemanticError(std::string(kParamQ) + shown_text(n) + std::string(kMissingParam),
                                line.is_int() ? std::optional(line.as_int()) : std::nullopt);
        }
        throw KeyError(n);
    }
    case model::EvalFault::NotInteger:
        if (checked)
            throw SemanticError(model::value_fault_text(v));
        // OPL's / is exact: a bound that is not a whole number is refused
        if (is_node(v.node, NodeKind::Binop))
            throw SemanticError(std::string(kBoundNotInteger) + quoted_value(*v.leaf));
        return ScriptRead{false, bound_leaf(*v.leaf)};
    case model::EvalFault::DivisionByZero:
        if (checked)
            throw SemanticError(model::value_fault_text(v));
        throw SemanticError(std::string(model::kRangeBoundDivision) +
                            notes::construct_text(v.node));
    // the texts both back ends give
    case model::EvalFault::Overflow:
    case model::EvalFault::TypeMismatch:
    case model::EvalFault::OutOfDomain:
    case model::EvalFault::FunctionDomain:
        throw SemanticError(model::value_fault_text(v));
    }
    throw PEMRIX_INTERNAL("evaluator fault without a case");
}

std::int64_t GurobiCodeGenerator::eval_range_bound(const Value &expr, const Value &data) {
    return read_evaluated(model::range_bound(expr, model_declarations(), data, m_depth),
                          ScriptReading::RangeBound)
        .bound;
}

std::pair<std::int64_t, std::int64_t> GurobiCodeGenerator::named_range_bounds(const Value &rng_dim,
                                                                              const Value &data) {
    const model::RangeEnds r = model::named_range_ends(rng_dim, model_declarations(), data);
    if (r.from_data)
        return {bound_leaf(r.start), bound_leaf(r.end)};
    std::int64_t start = eval_range_bound(r.start, data);
    return {start, eval_range_bound(r.end, data)};
}

// The elements of a declared set as the script holds them (tuples for tuple elements), or
// the integers of a range; none for a name that is neither a set nor a range, or whose
// elements neither the model nor the data gives.
Value GurobiCodeGenerator::set_elements(const Value &set_name, const Value &data) {
    model::Domain d = model::named_domain(set_name, model_declarations(), data, m_depth);
    // a set's elements are moved into the list: half a million records are not copied again
    if (d.known)
        return Value::list(d.is_range ? d.values() : std::move(d.elements));
    // an external set without data: external_sets_have_data refuses it where it matters
    const Value *decl = model_declarations().first(set_name);
    return decl && in_group(node_kind(*decl), DeclGroup::Set) ? Value::list() : Value();
}

// ---- dimensions ----

bool DataSection::tuple_set_dimension(const Value &dim) {
    if (!is_node(dim, NodeKind::NamedSetDimension))
        return false;
    Value decl = self._find_declaration_by_name(dim.get("name"));
    if (decl.is_none() || !decl.truthy())
        return false;
    return in_group(node_kind(decl), DeclGroup::TupleSet);
}

std::string DataSection::dimension_text(const Value &dim, const Value &data) {
    if (dim.has("name"))
        return str(dim.get("name"));
    if (is_node(dim, NodeKind::RangeIndex))
        return repr_int(self.eval_range_bound(dim.at("start"), data)) + ".." +
               repr_int(self.eval_range_bound(dim.at("end"), data));
    return "None";
}

std::optional<std::vector<Value>> DataSection::dim_labels(const Value &dim, const Value &data) {
    const NodeKind k = node_kind(dim);
    std::optional<std::pair<std::int64_t, std::int64_t>> bounds;
    if (k == NodeKind::NamedSetDimension) {
        Value elems = self.set_elements(dim.at("name"), data);
        std::vector<Value> out;
        if (!elems.is_none())
            for (const Value &e : elems.items())
                out.push_back(to_key(e));
        return out;
    }
    if (k == NodeKind::NamedRangeDimension)
        bounds = self.named_range_bounds(dim, data);
    else if (k == NodeKind::RangeIndex)
        bounds = std::pair(self.eval_range_bound(dim.at("start"), data),
                           self.eval_range_bound(dim.at("end"), data));
    else
        return std::nullopt;
    return limits::loop_range_values(bounds->first, bounds->second);
}

// ---- flattening by position ----

namespace {

SemanticError depth_mismatch(const Value &name, std::int64_t depth, std::size_t declared) {
    return SemanticError(std::string(kParamQ) + shown_text(name) + std::string(kDimMismatch) +
                         repr_int(depth) + std::string(kVsDeclared) +
                         repr_int(static_cast<std::int64_t>(declared)) + ".");
}

} // namespace

std::optional<DictLiteral> DataSection::positional_dict(const Value &name, const Value &value,
                                                        const std::vector<Value> &dims) {
    std::vector<std::vector<Value>> labels;
    for (const Value &dim : dims) {
        auto l = dim_labels(dim, working_data);
        if (!l)
            return std::nullopt; // a dimension kind without labels: left to the later passes
        labels.push_back(std::move(*l));
    }
    const std::size_t k = dims.size();
    const bool by_range = set_by_range(dims);
    // With no label repeated in any dimension every position has a key of its own: the
    // literal text is written as the walk goes, from each label's text made once. Otherwise
    // a mapping keeps the last value of equal keys where the first stood; a literal handed
    // over as a value is that mapping in any case.
    const bool as_text = !self.handing_over();
    bool unique = true;
    std::vector<std::vector<std::string>> label_text(k);
    for (std::size_t d = 0; d < k; ++d) {
        std::unordered_set<Value, ValueHash> seen(labels[d].begin(), labels[d].end());
        unique = unique && seen.size() == labels[d].size();
        if (as_text)
            for (const Value &l : labels[d])
                label_text[d].push_back(source_literal(l));
    }
    DictLiteral literal{"{", 0, std::nullopt};
    std::string key_text;
    Value dict = Value::dict();
    std::vector<Value> prefix;
    std::function<void(const Value &, std::size_t)> walk = [&](const Value &node,
                                                               std::size_t level) {
        DepthGuard guard(self.m_depth);
        if (level == k) {
            // a list here is nested deeper than declared: the data check refuses it
            if (as_text && unique) {
                if (literal.count++)
                    literal.text += ", ";
                literal.text += "(";
                literal.text += key_text;
                literal.text += "): ";
                literal.text += source_literal(node);
            } else if (unique) {
                dict.as_dict().append_new(Value::tuple(prefix), node);
            } else {
                dict.as_dict().set(Value::tuple(prefix), node);
            }
            return;
        }
        if (!is_seq(node))
            throw depth_mismatch(name, static_cast<std::int64_t>(level), k);
        const auto &items = node.items();
        const std::size_t count = labels[level].size();
        if (items.size() > count)
            throw SemanticError(std::string(kParamQ) + shown_text(name) + std::string(kIndex) +
                                repr_int(static_cast<std::int64_t>(count)) +
                                std::string(kOutOfBounds) +
                                repr_int(static_cast<std::int64_t>(level) + 1) + ".");
        if (items.size() < count)
            throw SemanticError(
                std::string(kParamQ) + shown_text(name) + std::string(kDataLength) +
                repr_int(static_cast<std::int64_t>(items.size())) + std::string(kNotMatchDim) +
                dimension_text(dims[level], working_data) + std::string(kOfLength) +
                repr_int(static_cast<std::int64_t>(count)) + std::string(kAtDimension) +
                repr_int(static_cast<std::int64_t>(level) + 1) + ".");
        const std::size_t mark = key_text.size();
        for (std::size_t j = 0; j < items.size(); ++j) {
            prefix.push_back(labels[level][j]);
            if (as_text) {
                key_text += level ? ", " : "";
                key_text += label_text[level][j];
            }
            walk(items[j], level + 1);
            key_text.resize(mark);
            prefix.pop_back();
        }
    };
    try {
        walk(value, 0);
    } catch (const SemanticError &) {
        // The pairs of a set-by-range parameter are written by the final pass.
        if (by_range && row_pairs(value))
            return std::nullopt;
        throw;
    }
    if (!as_text)
        return DictLiteral{{}, static_cast<std::int64_t>(dict.as_dict().size()), dict};
    if (!unique)
        return dict_literal(dict);
    literal.text += "}";
    return literal;
}

DictLiteral dict_literal(const Value &dict) {
    DictLiteral out{"{", 0, std::nullopt};
    dict.as_dict().for_each([&](const Value &k, const Value &v) {
        if (out.count++)
            out.text += ", ";
        out.text += source_literal(k);
        out.text += ": ";
        out.text += source_literal(v);
    });
    out.text += "}";
    return out;
}

// ---- flattening by key ----

Value DataSection::keyed_dict(const Value &name, const Value &value,
                              const std::vector<Value> &dims) {
    std::vector<std::optional<std::vector<Value>>> labels;
    for (const Value &dim : dims)
        labels.push_back(dim_labels(dim, working_data));
    const std::size_t last = dims.size() - 1;
    Value out = Value::dict();
    Dict &dict = out.as_dict();
    std::vector<Value> prefix;
    // The label of position j of a level that has `n` positions.
    auto label_at = [&](std::size_t level, std::size_t j, std::size_t n) -> Value {
        const auto &l = labels[level];
        if (!l)
            return Value(static_cast<std::int64_t>(j) + 1); // a kind without declared labels
        if (l->size() == n)
            return (*l)[j];
        throw SemanticError(std::string(kParamQ) + shown_text(name) + std::string(kDataLength) +
                            repr_int(static_cast<std::int64_t>(n)) + std::string(kNotMatchDim) +
                            dimension_text(dims[level], working_data) + std::string(kOfLength) +
                            repr_int(static_cast<std::int64_t>(l->size())) +
                            std::string(kAtDimension) +
                            repr_int(static_cast<std::int64_t>(level) + 1) + ".");
    };
    std::function<void(const Value &, std::size_t)> walk = [&](const Value &node,
                                                               std::size_t level) {
        DepthGuard guard(self.m_depth);
        auto visit = [&](const Value &key, const Value &child) {
            prefix.push_back(key);
            if (level == last)
                dict.set(Value::tuple(prefix), child);
            else
                walk(child, level + 1);
            prefix.pop_back();
        };
        if (node.is_dict()) {
            node.as_dict().for_each([&](const Value &k, const Value &v) { visit(to_key(k), v); });
        } else if (is_seq(node)) {
            const auto &items = node.items();
            for (std::size_t j = 0; j < items.size(); ++j)
                visit(label_at(level, j, items.size()), items[j]);
        } else {
            visit(label_at(level, 0, 1), node);
        }
    };
    walk(value, 0);
    return out;
}

bool DataSection::component_fits(const Value &c, bool tuple_set_dim) const {
    return is_seq(c) == tuple_set_dim;
}

Value DataSection::one_dim_key(const Value &k, bool tuple_set_dim) {
    if (is_seq(k) && k.items().size() == 1 && !tuple_set_dim)
        return to_key(k.items()[0]);
    return to_key(k);
}

} // namespace pemrix::script
