// The column names of the sparse back end, and the models in which two columns would get one
// name. The script back end names its variables as gurobipy writes them and would compile
// such a model; it refuses it with the sparse back end's text, so that a model compiles on
// both back ends or on neither.
#include <cmath>
#include <unordered_set>

#include "_shared/errors.hpp"
#include "_shared/limits.hpp"
#include "_shared/text.hpp"
#include "model/model.hpp"

namespace pemrix::model {

std::string column_index_text(const Value &v) {
    if (v.is_bool())
        return v.as_bool() ? "1" : "0";
    if (v.is_float()) {
        double d = v.as_float();
        // Integral floats within 64-bit integers read as ints (an int index 1 and the float
        // element 1.0 are one element); beyond them the float's own repr is exact enough.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return repr_int(static_cast<std::int64_t>(d));
    }
    return v.is_str() ? v.as_str() : str(v);
}

std::string shared_column_text(const std::string &column) {
    return std::string(kDuplicateColumn) + column + "'" + std::string(kColumnNameHint);
}

std::string shared_index_text(const std::string &variable, const Value &first, const Value &second,
                              const std::string &column) {
    return std::string(kSharedColumn) + variable + "'" + std::string(kSharedColumnFor) +
           repr(first) + std::string(kSharedColumnAnd) + repr(second) +
           std::string(kSharedColumnName) + column + "'" + std::string(kColumnNameHint);
}

std::size_t IndexSpan::size() const {
    if (list)
        return list->is_list() || list->is_tuple() ? list->items().size() : 0;
    if (hi < lo)
        return 0;
    const std::uint64_t gap = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    return gap >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(gap) + 1;
}

Value IndexSpan::at(std::size_t k) const {
    if (list)
        return list->items()[k];
    return Value(static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + k));
}

ColumnNames::ColumnNames(const std::vector<std::string> &variables) {
    const std::unordered_set<std::string> names(variables.begin(), variables.end());
    // Every column of x is named x, x_... or x[...], and no name holds a '[': two variables
    // can share a column only when one name is the other followed by '_' and more.
    for (const std::string &name : names)
        for (std::size_t p = name.find('_'); p != std::string::npos; p = name.find('_', p + 1))
            if (names.count(name.substr(0, p))) {
                m_prefixed.insert(name.substr(0, p));
                m_prefixed.insert(name);
            }
}

void ColumnNames::add(const std::string &name, const std::vector<IndexSpan> &dims) {
    const std::size_t variable = m_variables++;
    // Index texts joined with '_' spell each combination once when none holds a '_' and those
    // of each position differ (the integers of a range always do); one position alone is
    // spelled once whatever its texts hold.
    bool alone = !m_prefixed.count(name);
    if (alone && dims.size() > 1) {
        for (const IndexSpan &d : dims) {
            if (!d.list)
                continue;
            std::unordered_set<std::string> texts;
            for (const Value &v : d.list->items()) {
                std::string t = column_index_text(v);
                if (t.find('_') != std::string::npos || !texts.insert(std::move(t)).second)
                    alone = false;
            }
        }
    }
    if (alone)
        return;

    // Every column, in the order the sparse back end registers them; the steps were counted
    // with the declaration.
    limits::SecondPass pass;
    std::size_t total = 1;
    for (const IndexSpan &d : dims)
        total = d.size() != 0 && total > SIZE_MAX / d.size() ? SIZE_MAX : total * d.size();
    const bool brackets = dims.size() == 1;
    std::vector<std::size_t> at(dims.size(), 0);
    for (std::size_t n = 0; n < total; ++n) {
        limits::charge(1);
        std::string column = name;
        Value index;
        if (!dims.empty()) {
            std::vector<Value> key;
            for (std::size_t d = 0; d < dims.size(); ++d) {
                key.push_back(dims[d].at(at[d]));
                const Value &v = key.back();
                if (brackets && (v.is_tuple() || v.is_list()))
                    column += "[" + repr(Value::tuple(v.items())) + "]";
                else
                    column += "_" + column_index_text(v);
            }
            index = Value::tuple(std::move(key));
        }
        auto [it, fresh] = m_seen.try_emplace(column, variable, index);
        if (!fresh) {
            if (it->second.first != variable)
                throw SemanticError(shared_column_text(column));
            // a set lists each element once: only another index spells it again
            if (!(it->second.second == index))
                throw SemanticError(shared_index_text(name, it->second.second, index, column));
        }
        for (std::size_t d = dims.size(); d-- > 0;) {
            if (++at[d] < dims[d].size())
                break;
            at[d] = 0;
        }
    }
}

} // namespace pemrix::model
