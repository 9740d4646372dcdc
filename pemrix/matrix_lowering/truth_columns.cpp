// Truth columns of comparisons and the big-M sizing behind every M of the logical
// encodings.
#include "matrix_lowering/logic_columns.hpp"

namespace pemrix::matrix {

std::optional<Rel> rel_from_op(const Value &op) {
    if (!op.is_str())
        return std::nullopt;
    const std::string &s = op.as_str();
    if (s == "<=")
        return Rel::Le;
    if (s == ">=")
        return Rel::Ge;
    if (s == "==")
        return Rel::Eq;
    if (s == "!=")
        return Rel::Ne;
    if (s == "<")
        return Rel::Lt;
    if (s == ">")
        return Rel::Gt;
    return std::nullopt;
}

std::string_view rel_text(Rel r) {
    switch (r) {
    case Rel::Le:
        return "<=";
    case Rel::Ge:
        return ">=";
    case Rel::Eq:
        return "==";
    case Rel::Ne:
        return "!=";
    case Rel::Lt:
        return "<";
    case Rel::Gt:
        return ">";
    }
    throw PEMRIX_INTERNAL("relation without a text");
}

LinearForm TruthColumns::form(const Value &, const Value &) {
    throw not_supported("Linear form of a logical operand");
}
LinearForm TruthColumns::difference(const Value &, const Value &, const Value &) {
    throw not_supported("Linear form of a logical operand");
}
bool TruthColumns::integral(const LinearForm &) const { return false; }
std::pair<double, double> TruthColumns::column_bounds(std::int64_t) {
    throw not_supported("Column bounds");
}
std::pair<double, double> TruthColumns::terms_range(const LinearForm &) {
    throw not_supported("Range of a linear form");
}
double TruthColumns::slack_above(const LinearForm &, double) { return BIG_M_DEFAULT; }
double TruthColumns::slack_below(const LinearForm &, double) { return BIG_M_DEFAULT; }
void TruthColumns::require(const BoolTerm &, const LinearForm &, Rel) {
    throw not_supported("Conditional row");
}
BoolTerm TruthColumns::reify(const LinearForm &, Rel, const std::optional<std::string> &) {
    throw not_supported("Truth column");
}
std::string TruthColumns::_comparison_truth_var(const Value &, const Value &) {
    throw not_supported("Truth column of a comparison");
}
BoolTerm TruthColumns::comparison_truth(const Value &, const Value &) {
    throw not_supported("Truth column of a comparison");
}
std::optional<std::vector<std::string>> TruthColumns::_sum_comparison_truth_vars(const Value &,
                                                                                 const Value &) {
    throw not_supported("Counting sum");
}
void TruthColumns::forget_columns_from(std::size_t) {}

} // namespace pemrix::matrix
