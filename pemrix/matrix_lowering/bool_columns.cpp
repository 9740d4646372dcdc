// Columns of boolean expressions: each node's truth as one binary column tied to the
// columns of its operands.
#include "matrix_lowering/logic_columns.hpp"

namespace pemrix::matrix {

std::string BoolColumns::_bool_expr_var(const Value &, const Value &) {
    throw not_supported("Boolean expression column");
}
BoolTerm BoolColumns::term(const Value &, const Value &) {
    throw not_supported("Boolean expression column");
}
std::string BoolColumns::column(const BoolTerm &) {
    throw not_supported("Boolean expression column");
}
BoolTerm BoolColumns::all_of(const std::vector<BoolTerm> &) {
    throw not_supported("Conjunction column");
}
BoolTerm BoolColumns::any_of(const std::vector<BoolTerm> &) {
    throw not_supported("Disjunction column");
}
BoolTerm BoolColumns::exclusive_or(const BoolTerm &, const BoolTerm &) {
    throw not_supported("Exclusive-or column");
}
BoolTerm BoolColumns::equivalent(const BoolTerm &, const BoolTerm &) {
    throw not_supported("Equivalence column");
}
void BoolColumns::require(const BoolTerm &, bool) { throw not_supported("Boolean requirement"); }
void BoolColumns::tie(std::int64_t, const BoolTerm &) { throw not_supported("Boolean tie"); }
std::pair<std::string, int> BoolColumns::_atomic_bool(const Value &, const Value &) {
    throw not_supported("Atomic boolean");
}
bool BoolColumns::_is_bool_var(const Value &) { return false; }
bool BoolColumns::_is_bool_expr(const Value &) { return false; }
bool BoolColumns::_is_bool_composite(const Value &) { return false; }
std::optional<std::pair<Value, Value>> BoolColumns::_extract_var_equality(const Value &) {
    return std::nullopt;
}
void BoolColumns::forget_columns_from(std::size_t) {}

} // namespace pemrix::matrix
