// The data section of one compilation: its phases (data_section.cpp) and the shape helpers
// they share (data_shapes.cpp). One object per call of _generate_data_declarations; its
// members are the state that the phases hand on to each other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "solver_script/solver_script.hpp"

namespace pemrix::script {

// Messages of the data section, each built in one place.
namespace data_msg {
inline constexpr std::string_view kDataLength = "' data length ";
inline constexpr std::string_view kNotMatchDim = " does not match declared dimension '";
inline constexpr std::string_view kOfLength = "' of length ";
inline constexpr std::string_view kAtDimension = " at dimension ";
inline constexpr std::string_view kIndex = "' index ";
inline constexpr std::string_view kOutOfBounds = " out of bounds for dimension ";
} // namespace data_msg

// A mapping for a literal line, with its number of entries: as a Python literal,
// "{key: value, ...}", or, where the script's literals are handed over, as the dict itself.
struct DictLiteral {
    std::string text;
    std::int64_t count = 0;
    std::optional<Value> dict;
};
DictLiteral dict_literal(const Value &dict);

class DataSection {
  public:
    DataSection(GurobiCodeGenerator &gen, const Value &data_dict);
    void run();

  private:
    GurobiCodeGenerator &self;
    Value data_dict;          // the argument: entries are replaced in place by two phases
    std::vector<Value> decls; // the model's declarations, in order
    bool has_decls = false;
    Value working_data;      // dict: data plus typed-set and inline parameter values
    Value working_data_pref; // dict: working_data with <name>__map standing under <name>
    Value param_decl_map;    // dict: parameter name -> its last declaration
    Value already_emitted = Value::dict(); // names written by the first data pass
    // The slot each tuple set's literal took at the first writing of the declarations: the
    // data do not change before the second, whose conversion would be identical to it.
    std::unordered_map<std::string, std::size_t> m_tuple_set_slots;
    // The line of the declaration whose data is being checked or written: a data fault is
    // reported there.
    std::optional<std::int64_t> m_line;
    void at(const Value &decl) { m_line = node_line(decl); }
    void at_name(const Value &name);

    // ---- phases (data_section.cpp) ----
    void wrap_tuple_set_lists();
    void flat_key_values();
    void declaration_literals();
    void build_working_data();
    void first_data_pass();
    bool mapping_branches(const Value &name, const Value &value, const Value &decl);
    bool index_tuple_branch(const Value &name, const Value &value, const Value &decl);
    bool nested_mapping_branch(const Value &name, const Value &value, const Value &decl);
    void final_data_pass();
    bool row_forms(const Value &name, const Value &value, const Value &decl);
    void one_dimensional(const Value &name, const Value &value);
    void write_dict(const Value &name, const Value &dict, std::string_view info_format,
                    bool first_pass);
    void write_literal(const Value &name, const DictLiteral &literal, std::string_view info_format,
                       bool first_pass);

    // ---- shape helpers (data_shapes.cpp) ----
    // A dimension as messages name it: its name, or "a..b" for an inline range.
    std::string dimension_text(const Value &dim, const Value &data);
    // The labels of one dimension: range values or set elements in hashable form; nullopt
    // for a kind without labels.
    std::optional<std::vector<Value>> dim_labels(const Value &dim, const Value &data);
    // Nested list data of a parameter with two or more dimensions, keyed by label tuples;
    // nullopt when the data has the (row key, row) form of a set-by-range parameter, which
    // the final pass writes.
    std::optional<DictLiteral> positional_dict(const Value &name, const Value &value,
                                               const std::vector<Value> &dims);
    // Mapping data walked one dimension per level into full index tuples.
    Value keyed_dict(const Value &name, const Value &value, const std::vector<Value> &dims);
    // Whether key component `c` has the kind dimension `dim` calls for.
    bool component_fits(const Value &c, bool tuple_set_dim) const;
    bool tuple_set_dimension(const Value &dim);
    // The key of one entry of a one-dimensional parameter: the set element or range value.
    Value one_dim_key(const Value &k, bool tuple_set_dim);
};

// Lists and tuples become tuples at every depth; other values stay as they are.
Value to_key(const Value &x);
bool is_seq(const Value &v);
// A named set then a named range: the dimensions of a parameter whose data may come as rows.
bool set_by_range(std::span<const Value> dims);

} // namespace pemrix::script
