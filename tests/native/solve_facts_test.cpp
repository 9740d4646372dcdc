// The gurobipy back end's solve facts, held to what its writers hand out: the words of a whole
// column or an indicator mark their fact as they are written, an Attempt that is taken back
// takes the marks back with its lines, and a statement whose walk stopped short is refused
// where it holds a strict row that was written whole on the promise of that walk.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "_shared/errors.hpp"
#include "check.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/model.hpp"
#include "solver_script/solver_script.hpp"
#include "tree.hpp"

namespace pemrix::native_test {

namespace {

using script::Attempt;
using script::GurobiCodeGenerator;
using Kind = GurobiCodeGenerator::ColumnKind;

// The facts among "mip" and "logic" that the generator states now.
std::string facts_of(const GurobiCodeGenerator &g) {
    std::vector<std::string_view> keys;
    g.solve_facts(keys);
    std::string out;
    for (std::string_view k : {"mip", "logic"})
        if (std::find(keys.begin(), keys.end(), k) != keys.end())
            out += (out.empty() ? "" : " ") + std::string(k);
    return out.empty() ? "none" : out;
}

void check_facts(const std::string &what, const GurobiCodeGenerator &g, const char *want) {
    const std::string got = facts_of(g);
    check(got == want, what + ": facts " + got + ", want " + want);
}

void writer_cases() {
    struct Case {
        const char *what;
        std::string (*write)(GurobiCodeGenerator &);
        const char *text, *facts;
    };
    const Case cases[] = {
        {"a continuous column",
         [](GurobiCodeGenerator &g) { return std::string(g.column_type(Kind::Continuous)); },
         "GRB.CONTINUOUS", "none"},
        {"an integer column",
         [](GurobiCodeGenerator &g) { return std::string(g.column_type(Kind::Integer)); },
         "GRB.INTEGER", "mip"},
        {"a binary column",
         [](GurobiCodeGenerator &g) { return std::string(g.column_type(Kind::Binary)); },
         "GRB.BINARY", "mip"},
        {"an auxiliary binary", [](GurobiCodeGenerator &g) { return g.binary_var("b", ""); },
         "b = model.addVar(vtype=GRB.BINARY)", "mip"},
        {"a named auxiliary binary",
         [](GurobiCodeGenerator &g) { return g.binary_var("b[i]", ", name='b'"); },
         "b[i] = model.addVar(vtype=GRB.BINARY, name='b')", "mip"},
        {"an indicator call",
         [](GurobiCodeGenerator &g) { return std::string(g.indicator_call()); },
         "model.addGenConstrIndicator(", "mip logic"},
        {"an indicator operator",
         [](GurobiCodeGenerator &g) { return g.implied("b == 1", "x <= 3"); },
         "(b == 1) >> (x <= 3)", "mip logic"},
    };
    for (const Case &c : cases) {
        GurobiCodeGenerator g(Value::dict(), Value());
        check_facts(std::string("before ") + c.what, g, "none");
        const std::string text = c.write(g);
        check(text == c.text,
              std::string(c.what) + ": wrote '" + text + "', want '" + c.text + "'");
        check_facts(c.what, g, c.facts);
    }
}

void attempt_cases() {
    // taken back: the lines and their marks go together
    GurobiCodeGenerator g(Value::dict(), Value());
    {
        Attempt a(g);
        g._add_code_line("model.addConstr(" + g.implied("b == 1", "x <= 3") + ")");
    }
    check(g.out.lines().empty(), "an Attempt taken back leaves no line");
    check_facts("an Attempt taken back", g, "none");
    // kept: the marks stay with the lines, and a mark made before an Attempt outlives it
    g._add_code_line(g.binary_var("b", ""));
    {
        Attempt a(g);
        g._add_code_line(std::string(g.indicator_call()) + "b, 1, x <= 3)");
        a.keep();
    }
    check_facts("an Attempt kept", g, "mip logic");
    GurobiCodeGenerator h(Value::dict(), Value());
    h._add_code_line(h.binary_var("b", ""));
    {
        Attempt a(h);
        h._add_code_line(std::string(h.indicator_call()) + "b, 1, x <= 3)");
    }
    check_facts("a mark made before an Attempt taken back", h, "mip");
}

// forall(i in I) w[i] * x[i] < 7, the comparison written whole on the promise that the walk
// of the script's values judges each of its instances.
void unjudged_strict_cases() {
    const Value cmp = node(
        "constraint", {{"op", Value("<")},
                       {"left", node("binop", {{"op", Value("*")},
                                               {"left", node("name", {{"value", Value("w")}})},
                                               {"right", node("name", {{"value", Value("x")}})}})},
                       {"right", node("number", {{"value", Value(std::int64_t{7})}})}});
    const Value statement = node("forall_constraint", {{"constraint", cmp}});
    const Value other = node("forall_constraint", {{"constraint", node("number", {})}});
    GurobiCodeGenerator g(Value::dict(), Value());
    auto refusal = [&](const Value &s) {
        try {
            g.refuse_unjudged_strict(s);
        } catch (const NotSupportedError &e) {
            return std::string(e.what());
        }
        return std::string();
    };
    check(refusal(statement).empty(), "no row written on the walk's promise: nothing refused");
    g.m_strict_per_instance.insert(cmp.dict_ptr().get());
    const std::string want = model::strict_comparison_text(notes::construct_text(cmp));
    check(refusal(statement) == want, "a stopped walk over a row written whole: '" +
                                          refusal(statement) + "', want '" + want + "'");
    check(refusal(Value::list({Value(), statement})) == want,
          "the row found inside a list of the statement");
    check(refusal(other).empty(), "a statement without that row is not refused");
}

} // namespace

void solve_facts_tests() {
    writer_cases();
    attempt_cases();
    unjudged_strict_cases();
}

} // namespace pemrix::native_test
