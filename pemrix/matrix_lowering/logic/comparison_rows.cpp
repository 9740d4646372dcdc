// Lists of comparisons written straight into the generator's matrix fields: all of them
// holding (one row each) or at least one holding (a selector column per comparison, big-M
// rows sized from the columns' bounds, one closing row). Rows appended here before a
// constraint build are replaced by that build, as every other content of the fields.
#include <algorithm>
#include <cmath>

#include "matrix_lowering/logic/logic_columns.hpp"

namespace pemrix::matrix {

namespace {

constexpr double kWholeTol = 1e-9;

// left - right of one comparison; a right side that is a plain number is its constant.
LinearForm comparison_form(SciPyCSCCodeGenerator &gen, const Value &comp, const Value &env) {
    if (!comp.is_dict())
        throw TypeError(std::string("'") + kind_name(comp.kind()) +
                        "' object has no attribute 'get'");
    FormParts acc;
    add_affine(gen, acc, gen._accumulate_sum_to_dict(comp.at("left"), env, 1.0), 1.0);
    const std::size_t left_terms = acc.terms.size();
    const Value &right = comp.at("right");
    if (right.is_dict())
        add_affine(gen, acc, gen._accumulate_sum_to_dict(right, env, 1.0), -1.0);
    else if (right.is_number())
        add_constant(acc, right.to_double(),
                     right.is_int() ? std::optional<std::int64_t>(right.as_int()) : std::nullopt,
                     -1.0);
    else
        throw SemanticError(std::string(kLinearConstantType) + quoted_value(right));
    const bool terms_right = left_terms == 0 && !acc.terms.empty();
    LinearForm f = finish_form(std::move(acc));
    f.terms_right = terms_right;
    // As a row under a condition is (TruthColumns::conditional_le): refused where no power of
    // two serves, else times the power that brings its weights within what HiGHS holds.
    if (const model::DoublesDecision d = RowEmitter::judged_weights(f.terms.data(), f.terms.size());
        d.action == model::DoublesAction::Scale) {
        model::scale_weights(d, f.terms.data(), f.terms.size());
        f.constant = model::scaled(d, f.constant);
        f.exact.reset();
    }
    return f;
}

bool whole_form(const SciPyCSCCodeGenerator &gen, const LinearForm &f) {
    return whole_terms(gen, f.terms);
}

void append(RowBlock &block, std::vector<RowTerm> terms, double rhs) {
    const auto row = static_cast<std::int64_t>(block.rhs.size());
    for (const auto &[col, v] : merge_row_terms(std::move(terms))) {
        if (std::fabs(v) <= kCoefTol)
            continue;
        block.rows.push_back(row);
        block.cols.push_back(col);
        block.data.push_back(v);
    }
    block.rhs.push_back(rhs);
}

std::vector<RowTerm> negated(std::vector<RowTerm> terms) {
    for (auto &t : terms)
        t.second = -t.second;
    return terms;
}

// One bound that a comparison, or one disjunct of it, puts on the terms g: g <= value, or
// g >= value when `at_least`.
struct Side {
    bool at_least;
    double value;
};

// The bounds on g that make f rel 0 hold, one list per disjunct: "!=" has two disjuncts
// (below or above), every other relation one. A strict relation must hold exactly, so it
// needs an integer-valued g; "!=" leaves the row's gap (row_gap) to its continuous sides.
std::vector<std::vector<Side>> disjuncts_of(const SciPyCSCCodeGenerator &gen, const LinearForm &f,
                                            const Value &op_v) {
    // The lists come from the bindings too, as bare {op, left, right} records.
    const std::optional<Rel> rel = model::rel_of(model::op_of_value(op_v));
    const std::string op = op_v.is_str() ? op_v.as_str() : repr(op_v);
    if (!rel)
        throw not_supported("Comparison operator '" + op + "' in a list of comparisons");
    const bool whole = whole_form(gen, f);
    const double t = -f.constant;
    switch (*rel) {
    case Rel::Le:
        return {{{false, t}}};
    case Rel::Ge:
        return {{{true, t}}};
    case Rel::Eq:
        return {{{false, t}, {true, t}}};
    case Rel::Lt:
    case Rel::Gt:
        if (!whole)
            throw NotSupportedError(model::strict_comparison_text(op));
        // The unit step rounds away beside a side where doubles lie more than 1 apart.
        gen.side_gap(f.terms, t, f.terms_right);
        return *rel == Rel::Lt
                   ? std::vector<std::vector<Side>>{{{false, std::ceil(t - kWholeTol) - 1.0}}}
                   : std::vector<std::vector<Side>>{{{true, std::floor(t + kWholeTol) + 1.0}}};
    case Rel::Ne: {
        const double gap = gen.side_gap(f.terms, t, f.terms_right);
        if (whole)
            return {{{false, std::ceil(t - kWholeTol) - 1.0}},
                    {{true, std::floor(t + kWholeTol) + 1.0}}};
        return {{{false, t - gap}}, {{true, t + gap}}};
    }
    }
    throw PEMRIX_INTERNAL("relation without rows");
}

} // namespace

// comparison_1 && comparison_2 && ...: one row each.
void SciPyCSCCodeGenerator::_expand_and(const Value &comparisons, const Value &env) {
    const Value env_eval = env.is_dict() && !env.as_dict().empty() ? env : Value::dict();
    for (const Value &comp : comparisons.items()) {
        const LinearForm f = comparison_form(*this, comp, env_eval);
        const std::vector<std::vector<Side>> options = disjuncts_of(*this, f, comp.at("op"));
        // A single row cannot state one of two sides.
        if (options.size() != 1)
            throw not_supported("Comparison operator '!=' in a conjunction of rows");
        const std::vector<Side> &sides = options.front();
        if (sides.size() == 2 && !sides[0].at_least && sides[1].at_least &&
            sides[0].value == sides[1].value) {
            append(A_eq_block, f.terms, sides[0].value);
            continue;
        }
        for (const Side &s : sides)
            append(A_ub_block, s.at_least ? negated(f.terms) : f.terms,
                   s.at_least ? -s.value : s.value);
    }
}

// comparison_1 || comparison_2 || ...: selector z_k = 1 makes comparison k hold; at least one
// selector is 1. Each relaxed row gets the exact slack of its side over the columns' bounds.
void SciPyCSCCodeGenerator::_linearize_or(const Value &comparisons, const Value &env) {
    const Value env_eval = env.is_dict() && !env.as_dict().empty() ? env : Value::dict();
    std::vector<std::int64_t> selectors;
    for (const Value &comp : comparisons.items()) {
        const LinearForm f = comparison_form(*this, comp, env_eval);
        for (const std::vector<Side> &sides : disjuncts_of(*this, f, comp.at("op"))) {
            const std::string z_name = _ensure_aux_binary(std::string(kOrFlagBase));
            const std::int64_t z = *var_indices.find(z_name);
            selectors.push_back(z);
            for (const Side &s : sides) {
                // z = 1: g <= v (or g >= v). z = 0: slack M = max g - v keeps the row true.
                std::vector<RowTerm> g = s.at_least ? negated(f.terms) : f.terms;
                const double v = s.at_least ? -s.value : s.value;
                const double m = std::max(side_value(*this, g, true) - v, 0.0);
                g.emplace_back(z, m);
                note_gap_row(g, row_gap(f.terms));
                append(A_ub_block, std::move(g), v + m);
            }
        }
    }
    if (selectors.empty())
        return;
    std::vector<RowTerm> closing;
    for (std::int64_t z : selectors)
        closing.emplace_back(z, -1.0);
    append(A_ub_block, std::move(closing), -1.0);
}

} // namespace pemrix::matrix
