// Which values a sum of terms takes over what the model leaves its columns: whole numbers
// where every column is integral and every coefficient an integer, else a lattice offset +
// step * k where the unconditional equations tie each column that is not integral to ones
// that are. The truth columns ask it whether an equation can hold at all (3*x - 3*y == 2
// never does), which spares HiGHS a search for a point that no column values reach. The
// lattices are computed in exact fractions of 64-bit parts; a part that would grow past them
// gives no lattice, and the question is answered "may meet", which costs only the rows.
#include <cmath>
#include <numeric>
#include <utility>

#include "matrix_lowering/logic/logic_columns.hpp"

namespace pemrix::matrix {

namespace {

// How far a computed threshold may sit from a whole number and still count as one (sums of
// data such as 0.1 + 0.2 carry rounding noise, which the solvers' tolerances take in too).
constexpr double kWholeTol = 1e-9;

bool near_whole(double v) {
    return std::isfinite(v) && std::fabs(v - std::nearbyint(v)) <= kWholeTol;
}

} // namespace

// Every column integral and every coefficient a whole number: the terms take integer values.
// A coefficient counts only as the exact integer it is, as a plain row's does: read as 1, a
// weight of 0.9999999999999999 would make `n < 5` of 0.9999999999999999 * n cut n = 5 off.
bool whole_terms(const SciPyCSCCodeGenerator &gen, const std::vector<RowTerm> &terms) {
    for (const auto &[col, v] : terms)
        if (!column_integral(gen, col) || !is_whole_coefficient(v))
            return false;
    return true;
}

namespace {

// Whether terms that take integer values never equal t: they take only multiples of their
// coefficients' greatest common divisor (3*x - 3*y is never 2). Such an equation written as
// rows leaves HiGHS a relaxation that meets it, and a search along an open column that a
// stand-in of 1e6 bounds (a minute and more on two columns).
bool never_meets(const std::vector<RowTerm> &terms, double t) {
    constexpr double kExactLimit = 9007199254740992.0; // 2**53
    std::int64_t g = 0;
    for (const auto &[col, a] : terms) {
        if (std::fabs(a) >= kExactLimit)
            return !near_whole(t);
        g = std::gcd(g, static_cast<std::int64_t>(std::nearbyint(std::fabs(a))));
    }
    return g == 0 ? t != 0.0 : !near_whole(t / static_cast<double>(g));
}

// Every operation on fractions answers nothing where a part would pass 2**62. Only a number
// that the model states exactly in a double enters one: a whole number below 2**53, or one of
// a few binary places below 2**30 (0.5, 2.75); 0.1 is no such number, and the double nearest
// it is not what the model means.
__extension__ typedef __int128 Wide; // holds a product of two parts and a sum of two such

constexpr Wide kFractionLimit = static_cast<Wide>(1) << 62;

Wide gcd128(Wide a, Wide b) {
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b != 0)
        a = std::exchange(b, a % b);
    return a;
}

std::optional<Fraction> reduced(Wide num, Wide den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const Wide g = gcd128(num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
    if (num >= kFractionLimit || -num >= kFractionLimit || den >= kFractionLimit)
        return std::nullopt;
    return Fraction{static_cast<std::int64_t>(num), static_cast<std::int64_t>(den)};
}

std::optional<Fraction> exact(double v) {
    if (!std::isfinite(v))
        return std::nullopt;
    if (v == 0.0)
        return Fraction{};
    int e = 0;
    const double f = std::frexp(v, &e); // v = f * 2**e, 0.5 <= |f| < 1
    auto m = static_cast<std::int64_t>(std::ldexp(f, 53));
    e -= 53;
    while (e < 0 && m % 2 == 0) {
        m /= 2;
        ++e;
    }
    if (e >= 0)
        return std::fabs(v) >= 0x1p53 ? std::nullopt : reduced(static_cast<Wide>(m) << e, 1);
    if (-e > 10 || std::fabs(v) >= 0x1p30)
        return std::nullopt;
    return reduced(m, static_cast<Wide>(1) << -e);
}

std::optional<Fraction> operator+(const Fraction &a, const Fraction &b) {
    return reduced(Wide{a.num} * b.den + Wide{b.num} * a.den, Wide{a.den} * b.den);
}
std::optional<Fraction> operator-(const Fraction &a, const Fraction &b) {
    return reduced(Wide{a.num} * b.den - Wide{b.num} * a.den, Wide{a.den} * b.den);
}
std::optional<Fraction> operator*(const Fraction &a, const Fraction &b) {
    return reduced(Wide{a.num} * b.num, Wide{a.den} * b.den);
}
std::optional<Fraction> operator/(const Fraction &a, const Fraction &b) {
    if (b.num == 0)
        return std::nullopt;
    return reduced(Wide{a.num} * b.den, Wide{a.den} * b.num);
}
Fraction magnitude(Fraction a) {
    a.num = a.num < 0 ? -a.num : a.num;
    return a;
}

// The greatest step that a and b (each >= 0) are both whole multiples of; 0 for two zeros.
std::optional<Fraction> common_step(const Fraction &a, const Fraction &b) {
    if (a.num == 0)
        return b;
    if (b.num == 0)
        return a;
    const Wide lcm = Wide{a.den} / gcd128(a.den, b.den) * b.den;
    return reduced(gcd128(a.num, b.num), lcm);
}

} // namespace

// The values of the terms over what the model leaves their columns: one lattice that holds
// them all (integral columns take whole numbers, columns of m_lattices their lattice), the
// column `free` left out; nothing where a column has neither or a part grows past what the
// fractions hold.
std::optional<TruthColumns::Lattice>
TruthColumns::lattice_of(const RowTerm *first, const RowTerm *last, std::int64_t free) const {
    Lattice sum;
    for (const RowTerm *term = first; term != last; ++term) {
        const auto [col, a] = *term;
        if (col == free || a == 0.0)
            continue;
        const std::optional<Fraction> coef = exact(a);
        if (!coef)
            return std::nullopt;
        Lattice of{Fraction{}, Fraction{1, 1}};
        if (!column_integral(m_state.gen, col)) {
            const auto known = m_lattices.find(col);
            if (known == m_lattices.end())
                return std::nullopt;
            of = known->second;
        }
        const std::optional<Fraction> offset = *coef * of.offset;
        const std::optional<Fraction> step = *coef * of.step;
        if (!offset || !step)
            return std::nullopt;
        const std::optional<Fraction> total = sum.offset + *offset;
        const std::optional<Fraction> common = common_step(sum.step, magnitude(*step));
        if (!total || !common)
            return std::nullopt;
        sum = {*total, *common};
    }
    return sum;
}

void TruthColumns::collect_lattices(const model::RowSet &rows) {
    // A lattice found lets the next pass tie a column through it.
    for (int pass = 0; pass < 3; ++pass) {
        bool found = false;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows.lo[r] != rows.hi[r])
                continue;
            const RowTerm *first = rows.terms.data() + rows.starts[r];
            const RowTerm *last = rows.terms.data() + rows.starts[r + 1];
            // The one column that is neither integral nor tied yet, with its coefficient.
            std::int64_t free = -1;
            double coef = 0.0;
            for (const RowTerm *term = first; term != last; ++term) {
                const auto [col, a] = *term;
                if (a == 0.0 || column_integral(m_state.gen, col) || m_lattices.count(col))
                    continue;
                if (free >= 0 && col != free) {
                    free = -2;
                    break;
                }
                free = col;
                coef += a;
            }
            if (free < 0)
                continue;
            // coef * x = t - rest, rest in its lattice: x in (t - offset) / coef + step / |coef|.
            const std::optional<Lattice> rest = lattice_of(first, last, free);
            const std::optional<Fraction> t = exact(rows.lo[r]);
            const std::optional<Fraction> c = exact(coef);
            if (!rest || !t || !c || c->num == 0)
                continue;
            const std::optional<Fraction> gap = *t - rest->offset;
            const std::optional<Fraction> offset = gap ? *gap / *c : std::nullopt;
            const std::optional<Fraction> step = rest->step / magnitude(*c);
            if (!offset || !step)
                continue;
            m_lattices.emplace(free, Lattice{*offset, *step});
            found = true;
        }
        if (!found)
            break;
    }
}

bool TruthColumns::never_equal(const std::vector<RowTerm> &terms, double t) {
    if (whole_terms(m_state.gen, terms))
        return never_meets(terms, t);
    collect_bounds();
    if (m_lattices.empty())
        return false;
    const std::optional<Lattice> values = lattice_of(terms.data(), terms.data() + terms.size(), -1);
    const std::optional<Fraction> side = exact(t);
    if (!values || !side)
        return false;
    const std::optional<Fraction> gap = *side - values->offset;
    if (!gap)
        return false;
    if (values->step.num == 0)
        return gap->num != 0;
    const std::optional<Fraction> steps = *gap / values->step;
    return steps && steps->den != 1;
}

} // namespace pemrix::matrix
