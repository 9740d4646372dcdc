// Model-tree nodes written back as model text, so that a message names a construct the way
// the user wrote it (`sqrt(16)`, `max(i in I) c[i]`) and never by its node type.
#include <cmath>
#include <string>

#include "_shared/guard.hpp"
#include "_shared/text.hpp"
#include "fault_notes/fault_notes.hpp"

namespace pemrix::notes {

namespace {

// Longer texts are cut: a message quotes a construct, it does not reprint the model.
constexpr std::size_t kMaxConstructText = 120;

// Declared ahead because value_text and the list, iterator and aggregate helpers call back into
// text_of for nested nodes.
std::string text_of(const Value &node, int &depth);

// Gives the empty string when the node has no "type" or a type that is not a text; text_of then
// matches none of its cases and ends in its last line.
std::string type_of(const Value &node) {
    Value t = node.get("type");
    return t.is_str() ? t.as_str() : std::string();
}

// A number as the model writes it: 3, 2.5, 1e+20, infinity.
std::string number_text(const Value &v) {
    // Infinity is spelled out here with its sign, since the model's word for it differs from
    // Python's.
    if (v.is_float() && std::isinf(v.as_float()))
        return v.as_float() > 0 ? "infinity" : "-infinity";
    if (v.is_bool())
        return v.as_bool() ? "true" : "false";
    // What remains is mostly ints and finite floats, but None from a missing key also lands here
    // and is printed instead of failing.
    return repr(v);
}

// A string literal in the model's double quotes.
std::string quoted(const std::string &s) {
    // A quote or a backslash gets a backslash before it, and a line break becomes the two
    // characters \n, so a quoted text never splits the message into two lines.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

// A plain value inside a tuple literal or an index: numbers bare, texts quoted.
std::string value_text(const Value &v, int &depth) {
    // A dict is a tree node, so it goes to text_of, which in turn sends whatever is not a dict
    // here. The split by kind keeps the two from passing the same value back and forth.
    if (v.is_dict())
        return text_of(v, depth);
    if (v.is_str())
        return quoted(v.as_str());
    if (v.is_tuple() || v.is_list()) {
        std::string out = "<";
        bool first = true;
        for (const Value &x : v.items()) {
            out += first ? "" : ", ";
            first = false;
            out += value_text(x, depth);
        }
        return out + ">";
    }
    return number_text(v);
}

// Joins the items with commas and adds no brackets of its own. Anything but a list or a tuple
// gives the empty text, so a call node without "args" prints as f().
std::string list_text(const Value &items, int &depth) {
    std::string out;
    if (!items.is_list() && !items.is_tuple())
        return out;
    bool first = true;
    for (const Value &x : items.items()) {
        out += first ? "" : ", ";
        first = false;
        out += value_text(x, depth);
    }
    return out;
}

// Writes the loop header inside the parentheses, for example "i in I, j in 1..n": a range with a
// "name" is printed by that name, any other by its two bounds.
std::string iterators_text(const Value &iters, int &depth) {
    std::string out;
    if (!iters.is_list())
        return out;
    bool first = true;
    for (const Value &it : iters.items()) {
        out += first ? "" : ", ";
        first = false;
        out += str(it.get("iterator")) + " in ";
        const Value rng = it.get("range");
        if (rng.has("name"))
            out += str(rng.get("name"));
        else
            out += text_of(rng.get("start"), depth) + ".." + text_of(rng.get("end"), depth);
    }
    return out;
}

// With a filter the result reads "sum(i in I : i > 2) x[i]". A missing filter comes back from get
// as None, and the colon is then left out.
std::string aggregate_text(const std::string &word, const Value &node, int &depth) {
    std::string out = word + "(" + iterators_text(node.get("iterators"), depth);
    const Value filter = node.get("index_constraint");
    if (!filter.is_none())
        out += " : " + text_of(filter, depth);
    return out + ") " + text_of(node.get("expression"), depth);
}

std::string text_of(const Value &node, int &depth) {
    // One counter is passed by reference through the whole walk, so the guard sees the nesting
    // across all the helpers and not just within one call.
    DepthGuard guard(depth);
    if (!node.is_dict())
        return value_text(node, depth);
    const std::string t = type_of(node);
    // A missing child is None, which text_of hands to value_text, so an incomplete node still
    // gives a text.
    auto kid = [&](const char *key) { return text_of(node.get(key), depth); };
    if (t == "number" || t == "number_literal_index")
        return number_text(node.get("value"));
    if (t == "name")
        return str(node.get("value"));
    if (t == "name_reference_index")
        return str(node.get("name"));
    if (t == "string_literal")
        return quoted(str(node.get("value")));
    if (t == "boolean_literal")
        return node.get("value").truthy() ? "true" : "false";
    if (t == "indexed_name") {
        std::string out = str(node.get("name"));
        const Value dims = node.get("dimensions");
        // Each dimension gets brackets of its own, as in x[i][j]; without a list of dimensions the
        // name stands alone.
        if (dims.is_list())
            for (const Value &d : dims.items())
                out += "[" + text_of(d, depth) + "]";
        return out;
    }
    if (t == "binop" || t == "constraint")
        return kid("left") + " " + str(node.get("op")) + " " + kid("right");
    if (t == "uminus")
        return "-" + kid("value");
    if (t == "unaryop")
        return str(node.get("op")) + kid("value");
    if (t == "not")
        return "!" + kid("value");
    // The only case that prints grouping parentheses. The operator cases add none, so a tree built
    // without this node reads flat whatever its nesting.
    if (t == "parenthesized_expression")
        return "(" + kid("expression") + ")";
    if (t == "conditional")
        return kid("condition") + " ? " + kid("then") + " : " + kid("else");
    if (t == "field_access" || t == "field_access_index")
        return kid("base") + "." + str(node.get("field"));
    if (t == "tuple_literal")
        return "<" + list_text(node.get("elements"), depth) + ">";
    if (t == "minl" || t == "maxl" || t == "funcall") {
        // For minl and maxl the node type is itself the function's name; a funcall keeps it under
        // "name".
        std::string fn = t == "funcall" ? str(node.get("name")) : t;
        return fn + "(" + list_text(node.get("args"), depth) + ")";
    }
    if (t == "sum")
        return aggregate_text("sum", node, depth);
    if (t == "min_agg")
        return aggregate_text("min", node, depth);
    if (t == "max_agg")
        return aggregate_text("max", node, depth);
    if (t == "and")
        return kid("left") + " && " + kid("right");
    if (t == "or")
        return kid("left") + " || " + kid("right");
    if (t == "implies")
        return kid("left") + " => " + kid("right");
    if (t == "implication_constraint")
        return kid("antecedent") + " => " + kid("consequent");
    if (t == "forall_constraint") {
        std::string out = "forall(" + iterators_text(node.get("iterators"), depth);
        const Value filter = node.get("index_constraint");
        if (!filter.is_none())
            out += " : " + text_of(filter, depth);
        out += ") ";
        const Value one = node.get("constraint");
        // A forall without a single "constraint" shows its body as "{ ... }" rather than printing
        // None.
        return out + (one.is_none() ? "{ ... }" : text_of(one, depth));
    }
    if (t == "aux_var")
        return str(node.get("name"));
    // A node no parser writes: its kind is all there is to show.
    return "expression of type " + repr_str(t);
}

} // namespace

// Starts the depth count at zero and limits the result to 120 bytes, plus the four of " ..." when
// something was cut.
std::string construct_text(const Value &node) {
    int depth = 0;
    std::string out = text_of(node, depth);
    if (out.size() > kMaxConstructText) {
        // The loop looks at the first byte to be dropped. If a two-byte character fills bytes 119
        // and 120, byte 120 is a continuation byte, so the cut moves back to 119 and the whole
        // character goes.
        std::size_t cut = kMaxConstructText;
        // never in the middle of a UTF-8 sequence
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
        out += " ...";
    }
    return out;
}

// Names one element by its index values, not by a node: x with 1 and "a" gives x[1]["a"], and a
// tuple as one index gives x[<1, 2>]. The length limit of construct_text does not apply here.
std::string element_text(std::string_view name, ItemSpan index) {
    int depth = 0;
    std::string out(name);
    for (const Value &v : index)
        out += "[" + value_text(v, depth) + "]";
    return out;
}

} // namespace pemrix::notes
