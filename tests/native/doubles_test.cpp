// The rule of what doubles and the solvers' tolerances decide, held to doubles.hpp: each
// kind's line where the bench drew it, the power of two it scales by landing inside the band,
// and the one text of each finding.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "_shared/arith.hpp"
#include "_shared/errors.hpp"
#include "_shared/text.hpp"
#include "check.hpp"
#include "model/doubles.hpp"

namespace pemrix::native_test {

namespace {

using model::DoublesAction;
using model::DoublesDecision;
using model::DoublesFault;

constexpr double kInf = model::kOpen;

std::string action_text(DoublesAction a) { return std::string(model::doubles_action_name(a)); }

std::string text(const DoublesDecision &d) {
    return action_text(d.action) + " 2^" + repr_int(d.exponent);
}

// With the default exponent, a case that wants Pass, Check or Undecided also demands exponent 0,
// so a power of two left in a decision that does not scale fails the check.
struct Want {
    DoublesAction action;
    int exponent = 0;
};

void check_decision(const std::string &what, const DoublesDecision &got, Want want) {
    check(got.action == want.action && got.exponent == want.exponent,
          what + ": got " + text(got) + ", want " + action_text(want.action) + " 2^" +
              repr_int(want.exponent));
}

// The step is that of the size of v, so 1e12 and -1e12 agree: 1e12 lies between 2^39 and 2^40,
// where doubles are 2^(39-52) = 2^-13 = 0.0001220703125 apart.
void spacing_cases() {
    struct Case {
        double v, want;
    };
    // The finite steps are powers of two, which doubles hold exactly, so == needs no tolerance. A
    // NaN expects infinity, the answer that leaves no room for a gap.
    const Case cases[] = {
        {1.0, 2.220446049250313e-16},
        {1e12, 0.0001220703125},
        {-1e12, 0.0001220703125},
        {1e16, 2.0},
        {68719476736.0, 1.52587890625e-05},
        {kInf, kInf},
        // the ends: from zero (either sign) the smallest subnormal, past the largest finite
        // double infinity, and from a subnormal its own step
        {0.0, 5e-324},
        {-0.0, 5e-324},
        {1.7976931348623157e308, kInf},
        {-1e-310, 5e-324},
        {std::nan(""), kInf},
    };
    for (const Case &c : cases)
        check(model::double_spacing(c.v) == c.want,
              "double_spacing(" + repr_float(c.v) +
                  ") = " + repr_float(model::double_spacing(c.v)) + ", want " + repr_float(c.want));
    // 1e-05 lies between 2^-17 (about 7.6e-06) and 2^-16 (about 1.5e-05). Doubles take the wider
    // step from 2^36 = 68719476736 on, so that is the first side where they no longer resolve the
    // gap.
    check(model::largest_side_for_gap(1e-5) == 68719476736.0,
          "largest_side_for_gap(1e-05) = " + repr_float(model::largest_side_for_gap(1e-5)));
    // below that side the gap holds a double, from it on it does not
    check(model::double_spacing(std::nextafter(68719476736.0, 0.0)) <= 1e-5 &&
              model::double_spacing(68719476736.0) > 1e-5,
          "the side of a gap of 1e-05 is where the spacing passes it");
}

void row_cases() {
    struct Case {
        const char *what;
        double smallest, largest;
        Want want;
    };
    // The band is closed below and open above: 1e-08 passes, 1e15 is already scaled. The exponent
    // is the smallest in size that lands inside: 1e16 / 2^4 = 6.25e14 fits while 1e16 / 2^3 =
    // 1.25e15 does not. 1e-20 needs 2^40, which takes the 1e3 beside it to about 1.1e15, so it
    // stays undecided. An empty row passes though its 0 lies below the band.
    const Case cases[] = {
        {"ordinary row", 1.0, 1000.0, {DoublesAction::Pass}},
        {"an empty row", 0.0, 0.0, {DoublesAction::Pass}},
        {"largest just below 1e15", 1.0, 999999999999999.9, {DoublesAction::Pass}},
        {"least at 1e-08", 1e-8, 1.0, {DoublesAction::Pass}},
        {"1e15 halves once", 1.0, 1e15, {DoublesAction::Scale, -1}},
        {"1e16 by 2^-4", 1.0, 1e16, {DoublesAction::Scale, -4}},
        {"1e-09, which HiGHS drops, by 2^4", 1e-9, 1.0, {DoublesAction::Scale, 4}},
        {"1e-13, which the lowering drops, by 2^17", 1e-13, 1.0, {DoublesAction::Scale, 17}},
        {"1e-09 beside 1e15: no power fits both", 1e-9, 1e15, {DoublesAction::Undecided}},
        {"1e-20 beside 1e3: lifted past 1e15", 1e-20, 1e3, {DoublesAction::Undecided}},
        {"1e30 on both back ends", 1.0, 1e30, {DoublesAction::Undecided}},
        {"an infinite coefficient", 1.0, kInf, {DoublesAction::Undecided}},
    };
    for (const Case &c : cases) {
        const DoublesDecision d = model::decide_row(c.smallest, c.largest);
        check_decision(std::string("decide_row: ") + c.what, d, c.want);
        // Tests the decision by its effect too, against the model's own limits. ldexp only shifts
        // the exponent here, so no rounding can hide a row that lands just outside the band.
        if (d.action == DoublesAction::Scale)
            check(std::ldexp(c.smallest, d.exponent) >= model::kSmallestEntry &&
                      std::ldexp(c.largest, d.exponent) < model::kLargestEntry,
                  std::string("decide_row: ") + c.what + ": the scaled row leaves the band");
    }
}

void gap_and_big_m_cases() {
    struct Case {
        const char *what;
        DoublesDecision got;
        Want want;
    };
    // A gap passes while the spacing at its side is no wider than the gap: near 1e10 doubles lie
    // about 1.9e-06 apart, near 1e11 about 1.5e-05, already more than 1e-05. The big-M cases turn
    // at the same comparison with their second number: the spacing is about 4.8e-07 at 4e9 and
    // 1.9e-06 at 1e10, against 1e-06. Past that line comes Check, and from 1e15 on Undecided. The
    // sign of a side or an M makes no difference.
    const Case cases[] = {
        {"gap 1e-05 beside 1e10", model::decide_gap(1e-5, 1e10), {DoublesAction::Pass}},
        {"gap 1e-05 beside 1e11", model::decide_gap(1e-5, 1e11), {DoublesAction::Undecided}},
        {"gap 1e-05 beside -1e12", model::decide_gap(1e-5, -1e12), {DoublesAction::Undecided}},
        {"gap 1e-05 beside 2^36",
         model::decide_gap(1e-5, 68719476736.0),
         {DoublesAction::Undecided}},
        {"gap 1 beside 1e15", model::decide_gap(1.0, 1e15), {DoublesAction::Pass}},
        {"gap 0.5 beside 1e16", model::decide_gap(0.5, 1e16), {DoublesAction::Undecided}},
        {"M 1e9 beside 1e-05", model::decide_big_m(1e9, 1e-5), {DoublesAction::Pass}},
        {"M 4e9 beside the tolerance", model::decide_big_m(4e9, 1e-6), {DoublesAction::Pass}},
        {"M 1e10 beside the tolerance", model::decide_big_m(1e10, 1e-6), {DoublesAction::Check}},
        {"M 1e13 beside 1e-05", model::decide_big_m(1e13, 1e-5), {DoublesAction::Check}},
        {"M -1e13 beside 1e-05", model::decide_big_m(-1e13, 1e-5), {DoublesAction::Check}},
        {"M 1e15", model::decide_big_m(1e15, 1e-5), {DoublesAction::Undecided}},
        {"M 9e17", model::decide_big_m(9e17, 1.0), {DoublesAction::Undecided}},
    };
    for (const Case &c : cases)
        check_decision(c.what, c.got, c.want);
}

// A whole side's rest the exact program cannot read: one below what the doubles tell from the
// noise of decimals, or one no double tells (a decimal scaled into the side); and the doubles
// whose printed decimal is the double itself, which alone scale a rest that stays known.
void unread_side_cases() {
    struct Case {
        double rest;
        bool unread;
    };
    // Doubles near 1e16 lie 2 apart, so rounding a decimal to the side can leave a rest of up to 1
    // in size. The line falls between 1e-10 and 1e-09. A rest of 0.0 is read because nothing was
    // lost, and NaN, the mark of a rest that is not known, is unread.
    const Case rests[] = {
        {0.0, false},
        {1.0, false},
        {-1.0, false},
        {1e-9, false},
        {1e-10, true},
        {-1e-10, true},
        {2.7755575615628914e-17, true},
        {std::nan(""), true},
        {0.5551115123125783, false},
    };
    for (const Case &c : rests)
        check(model::side_unread(model::decide_whole_side(1e16, c.rest)) == c.unread,
              "whole side 1e16 with the rest " + repr_float(c.rest));
    check(!model::side_unread(model::decide_gap(1e-5, 1e12)), "a gap's finding is read");
    // The text names the side as the comparison writes it, sign and all, whichever way the
    // row holds it: a negated row's finding undoes the negation.
    struct Named {
        double side, rest;
        bool negated;
        const char *want;
    };
    // The rest is printed by its size, so the 1.0 in a negated row still reads 1.0 and not -1.0;
    // only the side takes its sign back. A NaN rest has no distance to print and gets a sentence
    // of its own.
    const Named named[] = {
        {1e16, 1e-10, false, "it lies 1e-10 from the double 1e+16, where doubles lie 2.0 apart"},
        {-1e16, 1e-10, false, "it lies 1e-10 from the double -1e+16, where doubles lie 2.0 apart"},
        {1e16, -1e-10, true, "it lies 1e-10 from the double -1e+16, where doubles lie 2.0 apart"},
        {-1e16, 1.0, true, "it lies 1.0 from the double 1e+16, where doubles lie 2.0 apart"},
        {1e16, std::nan(""), true,
         "a decimal folded into it moves it from the double -1e+16 by more than doubles hold"},
    };
    for (const Named &c : named) {
        const std::string reason =
            model::doubles_reason(model::decide_whole_side(c.side, c.rest, c.negated));
        check(reason.find(std::string("no double: ") + c.want + ", ") != std::string::npos,
              "whole side " + repr_float(c.side) + (c.negated ? " negated" : "") + ": " + reason);
    }
    struct Exact {
        double x;
        bool exact;
    };
    // 0.375 is 3/8 and its three decimals are the whole value, while 0.1 prints shorter than the
    // double it stands for. The 2^-24 case shows that being a power of two is not enough, as its
    // shortest text rounds the last digit away.
    const Exact numbers[] = {
        {0.0, true},
        {3.0, true},
        {-7.0, true},
        {1e23, true},
        {0.5, true},
        {0.375, true},
        {-2.25, true},
        {0.1, false},
        {1e-10, false},
        {0.30000000000000004, false},
        {5.9604644775390625e-08, false}, // 2^-24: 17 digits, printed in 16
        {1.0 / 3.0, false},
    };
    for (const Exact &c : numbers)
        check(decimal_exact(c.x) == c.exact, "decimal_exact(" + repr_float(c.x) + ")");
    // a sum's part misses its decimal by noise, or by more (doubles there 2.4e-4 apart)
    check(!std::isnan(added_rest(0.1, 0.0, 0.9, 0.0, 0.1 + 0.9)), "0.1 + 0.9 has a rest");
    // NaN is the answer for a rest that cannot be told. The -1.0 is exact, so the large part alone
    // spoils this sum.
    check(std::isnan(added_rest(1234567890123.1, 0.0, -1.0, 0.0, 1234567890122.1)),
          "1234567890123.1 - 1 has none");
    // 1e16 + 3 falls halfway between two doubles and is rounded to 1e16 + 4. The error of 1 is far
    // above the noise, yet both parts are whole numbers that doubles hold exactly, so what was
    // lost is still known.
    check(!std::isnan(added_rest(1e16, 0.0, 3.0, 0.0, 1e16 + 3.0)), "1e16 + 3 has a rest");
    // either side of 2^24, where the doubles come 2^-28 apart, past twice the noise
    check(!std::isnan(added_rest(16777215.1, 0.0, 1.0, 0.0, 16777215.1 + 1.0)),
          "16777215.1 + 1 has a rest");
    // The step at the parts counts, not the one at the sum: 16777215.1 + 1 also ends past 2^24 but
    // keeps its rest, while here a part itself lies past it.
    check(std::isnan(added_rest(1.0, 0.0, 16777216.1, 0.0, 1.0 + 16777216.1)),
          "1 + 16777216.1 has none");
    // Size alone does not lose the rest: a half is exact in binary, so this part past 2^24 equals
    // its own decimal.
    check(!std::isnan(added_rest(16777216.5, 0.0, 0.0, 0.0, 16777216.5)),
          "16777216.5 + 0 has a rest");
    // The double 0.1 misses its decimal by about 5.6e-18; times 1e13 that grows to about 5.6e-05,
    // far beyond the noise. Times -1 the miss keeps its size, so the next case has a rest.
    check(std::isnan(scaled_rest(0.1, 0.0, 1e13, 0.0, 0.1 * 1e13)), "0.1 * 1e13 has none");
    check(!std::isnan(scaled_rest(0.1, 0.0, -1.0, 0.0, -0.1)), "-0.1 has a rest");
}

void cost_cases() {
    using Columns = std::vector<model::CostFact>;
    struct Case {
        const char *what;
        Columns columns;
        Want want;
    };
    // The lift takes the small weight to 1e-06 or just above: 1e-09 * 2^10 is 1.024e-06, where 2^9
    // gives only 5.12e-07. One power serves the whole objective, so the other weights limit it:
    // with 2^20 a weight of 1 becomes about 1.05e6 and is accepted, but 1e4 becomes about 1.05e10,
    // past 1e9. The range matters too: 1e-12 over 100 moves the objective by at most 1e-10 and is
    // left alone.
    const Case cases[] = {
        {"weights of 1", {{1.0, {0, 10}}, {-3.0, {-kInf, kInf}}}, {DoublesAction::Pass}},
        {"no objective", {}, {DoublesAction::Pass}},
        {"a weight of 0 over an open column", {{0.0, {-kInf, kInf}}}, {DoublesAction::Pass}},
        {"1e-12 over a range of 100: below the grain", {{1e-12, {0, 100}}}, {DoublesAction::Pass}},
        {"1e-06 at every range", {{1e-6, {0, kInf}}}, {DoublesAction::Pass}},
        {"1e-09 over 0..1e13 by 2^10", {{1e-9, {0, 1e13}}}, {DoublesAction::Scale, 10}},
        {"-1e-12 over an open side by 2^20", {{-1e-12, {1e11, kInf}}}, {DoublesAction::Scale, 20}},
        {"1e-07 over 0..1 by 2^4", {{0.0, {0, 1}}, {1e-7, {0, 1}}}, {DoublesAction::Scale, 4}},
        {"1e-12 beside 1: 1 grows to 2^20",
         {{1e-12, {0, kInf}}, {1.0, {0, 1}}},
         {DoublesAction::Scale, 20}},
        {"1e-12 beside 1e4: past 1e9 once scaled",
         {{1e-12, {0, kInf}}, {1e4, {0, 1}}},
         {DoublesAction::Undecided}},
    };
    for (const Case &c : cases)
        check_decision(std::string("decide_costs: ") + c.what, model::decide_costs(c.columns),
                       c.want);
}

void verdict_cases() {
    const model::Interval far = model::open_far_sides({-2e15, 9e17});
    check(!far.has_lo() && !far.has_hi(), "open_far_sides opens sides from 1e15 on");
    const model::Interval near = model::open_far_sides({0.0, 9e14});
    check(near.lo == 0.0 && near.hi == 9e14, "open_far_sides keeps sides below 1e15");

    // At least one fact of each kind, so each part of the verdict can be traced to its input: the
    // second row has to be scaled, the big-M asks for a Check, and the cost 1e-09 over 0..1e13
    // gives 2^10. Scale and Check do not count as undecided, hence the null from first_undecided.
    model::DoublesFacts facts;
    facts.rows = {{1.0, 2.0}, {1.0, 1e16}};
    facts.gaps = {{1e-5, 10.0}};
    facts.big_ms = {{1e13, 1e-5}};
    facts.columns = {{1e-9, {0, 1e13}}};
    const model::DoublesVerdict v = model::judge_doubles(facts);
    check(v.rows.size() == 2 && v.rows[1].action == DoublesAction::Scale && v.gaps[0].passes() &&
              v.needs_check() && v.objective.exponent == 10 && v.first_undecided() == nullptr,
          "judge_doubles decides each fact in order");
    facts.gaps.push_back({1e-5, 1e12});
    const model::DoublesVerdict w = model::judge_doubles(facts);
    // The pointer leads into the verdict's own list, so comparing addresses proves which fact was
    // meant; it is good only while w lives.
    check(w.first_undecided() == &w.gaps[1], "judge_doubles names the first undecided fact");

    // every reason holds the mark, and a hint
    const DoublesDecision undecided[] = {
        model::decide_row(1e-9, 1e15), model::decide_gap(1e-5, 1e12),
        model::decide_big_m(2e15, 1e-5), model::decide_costs({{1e-12, {0, kInf}}, {1e4, {0, 1}}}),
        model::decide_big_m(1e13, 1e-5)};
    for (const DoublesDecision &d : undecided) {
        const std::string reason = model::doubles_reason(d);
        check(reason.find(model::kDoublesMark) != std::string::npos,
              "the reason of " + std::string(model::doubles_fault_name(d.fault)) +
                  " holds the mark: " + reason);
        // The last entry is a Check and not a refusal, so it must carry the mark but may go
        // without a hint.
        check(d.action == DoublesAction::Check || reason.find(" Hint: ") != std::string::npos,
              "the reason of " + std::string(model::doubles_fault_name(d.fault)) +
                  " has a hint: " + reason);
    }
    const std::string gap = model::doubles_reason(model::decide_gap(1e-5, 1e12));
    // The whole text is compared here, where the other cases search for fragments, so a change of
    // wording in the model must be made in this string too. The bound in the hint is the side that
    // largest_side_for_gap gives for 1e-05.
    const std::string want =
        "A strict comparison keeps a gap of 1e-05 beside the side 1000000000000.0, where doubles "
        "lie 0.0001220703125 apart, beyond what doubles and the solvers' tolerances decide. Hint: "
        "state it in units that keep its side below 68719476736.0 (a variable in thousands "
        "instead of units, say), or compare with <= or >= instead.";
    check(gap == want, "the reason of a strict gap: " + gap);
    // A strict gap's side is named as the comparison writes it, sign and all, whichever way the
    // row holds it (x > -1e12 held as -x < 1e12 names -1e12); its spacing is the same, and the
    // hint bounds the side's size in its own direction (a negative side stays above -2^36).
    struct Named {
        double side;
        bool negated;
        const char *want;
        const char *hint;
    };
    const Named named[] = {
        {-1e12, false, "beside the side -1000000000000.0, where doubles lie 0.0001220703125 apart",
         "keep its side above -68719476736.0 ("},
        {1e12, true, "beside the side -1000000000000.0, where doubles lie 0.0001220703125 apart",
         "keep its side above -68719476736.0 ("},
        {-1e12, true, "beside the side 1000000000000.0, where doubles lie 0.0001220703125 apart",
         "keep its side below 68719476736.0 ("},
    };
    for (const Named &c : named) {
        const model::DoublesDecision d = model::decide_gap(1e-5, c.side, c.negated);
        const std::string reason = model::doubles_reason(d);
        check(d.action == DoublesAction::Undecided &&
                  reason.find(std::string("gap of 1e-05 ") + c.want + ", ") != std::string::npos &&
                  reason.find(c.hint) != std::string::npos,
              "gap beside " + repr_float(c.side) + (c.negated ? " negated" : "") + ": " + reason);
    }
    // A whole side that is no double: the same hint, bounded by 2^53.
    const Named whole[] = {
        {1e16, false, "", "keep its side below 9007199254740992.0 ("},
        {1e16, true, "", "keep its side above -9007199254740992.0 ("},
        {-1e16, false, "", "keep its side above -9007199254740992.0 ("},
    };
    // These cases leave want empty, and only their hint is searched for. Doubles lie 2 apart from
    // 2^53 on; below it every whole number is a double, so a whole side cannot fall between two.
    for (const Named &c : whole) {
        const std::string reason =
            model::doubles_reason(model::decide_whole_side(c.side, 1.0, c.negated));
        check(reason.find(c.hint) != std::string::npos,
              "whole side " + repr_float(c.side) + (c.negated ? " negated" : "") + ": " + reason);
    }
}

// A row's weights as both back ends judge them: the ones that take part (above 1e-12,
// finite) decide, and a row scaled by the decision holds every point it held, its side too.
void weight_span_cases() {
    struct Case {
        const char *what;
        std::vector<double> weights;
        Want want;
    };
    // The limit of 1e-12 is itself left out: had the 1e-12 beside 2.0 taken part, it would have
    // asked for 2^14 to reach 1e-08. Where no weight takes part the row passes like an empty one.
    const Case cases[] = {
        {"ordinary row", {3.0, -1000.0}, {DoublesAction::Pass}},
        {"no weight takes part", {0.0, -1e-12, 1e-13}, {DoublesAction::Pass}},
        {"what is left of cancelled terms takes no part", {1e-12, 2.0}, {DoublesAction::Pass}},
        {"an infinite weight takes no part", {kInf, -kInf, 5.0}, {DoublesAction::Pass}},
        {"a small weight lifted", {1e-9, 1.0}, {DoublesAction::Scale, 4}},
        {"a large weight lowered", {-1e16, 1.0}, {DoublesAction::Scale, -4}},
    };
    for (const Case &c : cases) {
        model::WeightSpan span;
        for (double w : c.weights)
            span.add(w);
        const DoublesDecision d = span.judged();
        check_decision(std::string("weights: ") + c.what, d, c.want);
        check(model::scale_factor(d) == std::ldexp(1.0, c.want.exponent),
              std::string("scale factor: ") + c.what + ": " + repr_float(model::scale_factor(d)));
        // Each term carries its own position as its id, so the loop below also notices terms that
        // the scaling moved or renumbered.
        std::vector<std::pair<std::int64_t, double>> terms;
        for (double w : c.weights)
            terms.emplace_back(static_cast<std::int64_t>(terms.size()), w);
        const double side = 0.1;
        model::scale_weights(d, terms.data(), terms.size());
        bool exact = model::scaled(d, side) == std::ldexp(side, c.want.exponent);
        // Scaling back must return each weight exactly, which a power of two allows as long as
        // nothing overflows or turns subnormal. Weights that took no part, infinite ones included,
        // stay in the list and are compared too.
        for (std::size_t i = 0; i < terms.size(); ++i)
            exact = exact && terms[i].first == static_cast<std::int64_t>(i) &&
                    std::ldexp(terms[i].second, -c.want.exponent) == c.weights[i];
        check(exact, std::string("scaled exactly, side and weights alike: ") + c.what);
    }
    // a span no power of two brings within 1e-8..1e15: the rule's text, not a guess
    model::WeightSpan span;
    // 1e-11 is above 1e-12 and so takes part; it needs 2^10 to reach 1e-08, which would push the
    // 1e15 to about 1e18.
    span.add(1e-11);
    span.add(-1e15);
    std::string refused;
    // judged throws where decide_row returns Undecided. The text is kept outside the handler so
    // that the check below runs whether or not anything was thrown.
    try {
        span.judged();
    } catch (const NotSupportedError &e) {
        refused = e.what();
    }
    check(refused.find(model::kDoublesMark) != std::string::npos,
          "a span beyond any power of two is refused with the rule's text: '" + refused + "'");
}

} // namespace

// The groups above have no name outside this file, so a new one runs only once it is called from
// this list.
void doubles_tests() {
    spacing_cases();
    row_cases();
    gap_and_big_m_cases();
    unread_side_cases();
    cost_cases();
    verdict_cases();
    weight_span_cases();
}

} // namespace pemrix::native_test
