// The values the script will compute, computed once here: the script reads its data and its
// loop values only when it runs, so an index outside a declared domain, a division by zero, a
// square root of a negative number or a factor that is not a finite number would otherwise
// end the script with a KeyError or a solver error instead of a message about the model.
//
// The objective and every constraint are walked as the script runs them: each loop over its
// values, each filter and data-only condition decided as Python decides it (and / or stop at
// the first operand that settles them, a conditional takes one branch), each subscript, divisor
// and factor computed from the data. What cannot be computed here (a form of data this walk
// does not read) is left alone: this check never refuses a model the script would run.
//
// What cannot change from one loop value to the next is judged once: a sum whose terms would
// check nothing (variables whose subscripts their loops' sets hold, data factors finite at
// every element of the set) counts its values as steps without visiting them, and a plain
// comparison in a loop is judged once for each distinct tuple of the numbers it reads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "_shared/arith.hpp"
#include "_shared/guard.hpp"
#include "_shared/limits.hpp"
#include "_shared/runtime_text.hpp"
#include "fault_notes/fault_notes.hpp"
#include "model/doubles.hpp"
#include "model/evaluate.hpp"
#include "model/node_kind.hpp"
#include "solver_script/constant_folds.hpp"
#include "solver_script/solver_script.hpp"

namespace pemrix::script {

namespace {

using folds::ExactInts;
using folds::FloatRest;
using folds::Floats;
using folds::FloatsWithRest;
using folds::number_key;
using folds::whole;

// A text of the words the script's model class gives for such numbers.
std::string note(std::string_view key) { return std::string(runtime::text("GUROBI_NOTES", key)); }

bool non_finite(const Value &v) { return v.is_float() && !std::isfinite(v.as_float()); }
bool is_nan(const Value &v) { return v.is_float() && std::isnan(v.as_float()); }

class ScriptValues final : GurobiCodeGenerator::RowInstance {
  public:
    explicit ScriptValues(GurobiCodeGenerator &gen)
        : g(gen), m_ground(gen.model_declarations(), gen.data_dict, gen.m_depth) {
        // The record sets converted for the declarations and rows become the check's domains
        // of the same sets where they are; the rest are let go before the check makes its own
        // domains, so that the two are never held at once.
        for (auto &[name, elements] : gen.m_script_elements)
            m_ground.take_converted(Value(name), elements);
        gen.m_script_elements.clear();
    }

    void objective(const Value &objective) {
        Value expr = objective.is_dict() ? objective.get("expression") : Value();
        if (!expr.is_dict())
            return;
        statement(objective, [&] {
            m_objective = true;
            walk(expr);
            // The objective's constant part is a number the solver must take as it is. Its
            // loops were counted by the walk.
            {
                limits::SecondPass second;
                check_constant_terms(expr);
            }
            if (!zero_or_unknown(expr)) {
                limits::SecondPass third;
                exact_constant(expr);
            }
            limits::SecondPass fourth;
            const std::optional<double> c = float_constant(expr);
            if (c && std::isfinite(*c) && std::fabs(*c) >= kGurobiInfinite)
                throw NotSupportedError(note("objective_constant") + repr_float(std::fabs(*c)) +
                                        note("read_as_infinite") + note("rescale"));
            // a comparison counted in the objective is a pair of rows
            huge_sides(expr, true);
        });
    }

    void constraints(const Value &constraints) {
        if (!constraints.is_list())
            return;
        m_objective = false;
        for (const Value &c : constraints.items()) {
            // A variable's declared bounds go over elements its declaration counted: the
            // forall that states them gives its steps back.
            std::optional<limits::SecondPass> counted;
            if (states_declared_bounds(c))
                counted.emplace();
            statement(c, [&] { constraint(c); });
        }
    }

  private:
    GurobiCodeGenerator &g;
    model::Ground m_ground; // the data-only values, computed by the middle end
    model::Env m_env;
    Value m_loops = Value::dict(); // loop variable -> None, for the variable test
    std::unordered_map<const void *, bool> m_has_var;
    std::unordered_map<const void *, bool> m_has_logic;
    std::unordered_map<const void *, bool> m_no_constant; // as m_has_var, by the loops
    bool m_objective = false; // the statement walked is the objective, not a constraint
    int m_in_dexpr = 0;       // constant_of is inside a decision expression's body
    // (declaration, dimension, set, subscript) -> whether the dimension holds every element
    // of the set (the subscript null), or the value of that subscript (a field of the
    // element) at every element of it
    std::map<std::tuple<const void *, std::size_t, const model::Domain *, const void *>, bool>
        m_held;
    // A comparison judged by its numbers (judged_before): whether it can be, its data-only
    // parts, and the keys of the numbers they took at the instances judged so far.
    struct Judged {
        bool judgeable = false;
        std::vector<Value> parts; // those that read loop values
        // The innermost loop of the first instance, and the place of each part that is a
        // field of its element (model::field_place): read by that place at an instance of
        // the same loop, without the evaluator.
        Value loop_name, set_name;
        std::vector<std::optional<std::size_t>> places;
        std::unordered_set<std::string> seen;
    };
    std::unordered_map<const void *, Judged> m_judged;
    std::string m_judged_key; // judged_at's key, its buffer kept from one element to the next
    // innermost_field's places: by node, for the loop (name and set) they were told for
    struct FieldPlace {
        Value loop_name, set_name;
        std::optional<std::size_t> place;
    };
    std::unordered_map<const void *, FieldPlace> m_field_places;
    // (data factor, set) -> whether it is a finite number at every element of the set
    std::map<std::pair<const void *, const model::Domain *>, bool> m_finite;

    // A value the solver cannot take, worded as the sparse back end words it in its rows.
    [[noreturn]] void not_finite(const Value &v) const {
        const bool nan = is_nan(v);
        if (m_objective)
            throw SemanticError(std::string(nan ? model::kObjectiveNotANumber
                                                : model::kObjectiveInfiniteCoefficient));
        throw SemanticError(
            std::string(nan ? model::kRowNotANumber : model::kRowInfiniteCoefficient));
    }

    // One statement: its own line for what goes wrong in it; a form of data this walk cannot
    // read ends the check of the statement, never the compilation.
    template <class F> void statement(const Value &node, F &&f) {
        try {
            at_line(node_line(node), f);
        } catch (SemanticError &) {
            throw;
        } catch (ModelValueError &) {
            throw;
        } catch (NotSupportedError &) {
            throw;
        } catch (NestingError &) {
            throw;
        } catch (InternalError &) {
            // a fault of ours, never a form of data the walk could not judge
            throw;
        } catch (PyError &) {
            // the rows written as whole on the promise of this walk's judgement of each
            // instance are refused where the walk stopped short of them
            g.refuse_unjudged_strict(node);
        }
        m_env.clear();
        set_loops(Value::dict());
    }

    // Each loop value the walk visits is one the script visits too: it counts against the
    // compilation's step limit as the sparse back end counts it, so a forall over more values
    // than the limit stops the compilation instead of a script that would run for hours.
    void step() { limits::charge(1); }

    // The variable test depends on the loop variables only where one is named like a
    // decision variable.
    void set_loops(Value loops, bool shadows = true) {
        m_loops = std::move(loops);
        if (shadows) {
            m_has_var.clear();
            m_no_constant.clear();
        }
    }

    // A test of a tree node, computed once per node.
    template <class F>
    static bool memo(std::unordered_map<const void *, bool> &seen, const Value &node, F &&test) {
        if (!node.is_dict())
            return false;
        const void *key = node.dict_ptr().get();
        auto it = seen.find(key);
        if (it != seen.end())
            return it->second;
        const bool v = test();
        seen.emplace(key, v);
        return v;
    }

    bool has_var(const Value &node) override {
        return memo(m_has_var, node, [&] { return g.mentions_variable(node, m_loops); });
    }

    const model::Binding *binding(const Value &name) const {
        for (auto it = m_env.rbegin(); it != m_env.rend(); ++it)
            if (it->name == name)
                return &*it;
        return nullptr;
    }

    // ---- statements ----

    void constraint(const Value &node) {
        if (!node.is_dict())
            return;
        DepthGuard guard(g.m_depth);
        const NodeKind k = node_kind(node);
        if (k == NodeKind::Forall) {
            Value body = node.get("constraint");
            Value list = node.get("constraints");
            const bool single = node.has("constraint");
            loops(
                node,
                [&] {
                    if (single)
                        at_line(node_line(body), [&] { constraint(body); });
                    else if (list.is_list())
                        for (const Value &c : list.items())
                            at_line(node_line(c), [&] { constraint(c); });
                },
                [] { return false; },
                [&](const Value &v, const Value &iterator, const Value &set_name) {
                    if (single)
                        return judged_at(body, v, iterator, set_name);
                    if (!list.is_list())
                        return false;
                    for (const Value &c : list.items())
                        if (!judged_at(c, v, iterator, set_name))
                            return false;
                    return true;
                });
            return;
        }
        if (k == NodeKind::Implication) {
            // A data-only antecedent guards its consequent; otherwise both are written.
            Value ant = node.get("antecedent");
            if (!has_var(ant)) {
                std::optional<Value> holds = eval(ant);
                if (holds && holds->truthy()) {
                    walk(node.get("consequent"));
                    g.judge_instance_rows(node.get("consequent"), *this);
                    huge_sides(node.get("consequent"), false);
                }
                return;
            }
            walk(ant);
            walk(node.get("consequent"));
            g.judge_instance_rows(node, *this);
            huge_sides(ant, true);
            huge_sides(node.get("consequent"), true);
            return;
        }
        if (judged_before(node))
            return;
        walk(node);
        g.judge_instance_rows(node, *this);
        g.require_whole_instance(node, *this);
        exact_row(node);
        huge_sides(node, false);
    }

    // What a row's instance reads, for the rule of doubles over its weights.
    std::optional<double> number(const Value &node) override {
        std::optional<Value> v = has_var(node) ? std::nullopt : eval(node);
        return v && v->is_number() ? std::optional(v->to_double()) : std::nullopt;
    }
    std::optional<std::string> column(const Value &node, bool keyed) override {
        const bool scalar = node_kind(node) == NodeKind::Name;
        if (!in_group(node_kind(g.declaration_of(node.get(scalar ? "value" : "name"))),
                      DeclGroup::Dvar))
            return std::nullopt;
        if (!keyed)
            return std::string();
        return scalar ? std::optional(repr(node.get("value"))) : column_at(node);
    }
    const Value &loops() const override { return m_loops; }
    bool each(const Value &sum, const std::function<bool()> &body) override {
        bool read = true;
        loops(sum, [&] { read = read && body(); });
        return read;
    }

    // ---- instances judged by their numbers ----
    // A plain comparison in a loop whose variables' subscripts are held by their loops' sets
    // and whose data-only parts run no loop of their own (f[a] <= a.cap) is judged by the
    // numbers those parts take: every check below reads the comparison's shape, which the
    // loop does not change, and those numbers. An instance whose numbers an earlier one had
    // (kinds and bits alike: 1 and 1.0 fold apart, -0.0 is not 0.0) would judge as that one
    // did, which raised nothing, and what it may have noted is noted already.

    // More distinct numbers than this and the instances are judged one by one again: the
    // numbers do not repeat enough to pay for their keys.
    static constexpr std::size_t kJudgedNumbers = std::size_t{1} << 16;

    bool judged_before(const Value &node) {
        if (m_env.empty())
            return false;
        auto [it, fresh] = m_judged.try_emplace(node.dict_ptr().get());
        Judged &j = it->second;
        if (fresh) {
            std::vector<Value> parts;
            j.judgeable = relation_of(node) && has_var(node) &&
                          judgeable(node.get("left"), parts) && judgeable(node.get("right"), parts);
            // A part that reads no loop value is the same number at every instance: it takes
            // no part in the key once it is known to be one.
            std::string unused;
            for (const Value &part : parts) {
                if (!j.judgeable)
                    break;
                if (has_loop_variable(part)) {
                    j.parts.push_back(part);
                    j.places.push_back(model::field_place(part, m_ground, m_env.back()));
                    continue;
                }
                model::Evaluated v = model::evaluate(part, m_ground, m_env);
                j.judgeable = j.judgeable && v.ok() && number_key(v.value, unused);
            }
            j.loop_name = m_env.back().name;
            j.set_name = m_env.back().set_name;
        }
        if (!j.judgeable)
            return false;
        std::string key;
        const model::Binding &loop = m_env.back();
        const bool same_loop = loop.name == j.loop_name && loop.set_name == j.set_name;
        for (std::size_t i = 0; i < j.parts.size(); ++i) {
            if (const Value *item = same_loop && j.places[i]
                                        ? model::field_by_place(loop.value, *j.places[i])
                                        : nullptr) {
                if (!number_key(*item, key))
                    return false;
                continue;
            }
            model::Evaluated v = model::evaluate(j.parts[i], m_ground, m_env);
            if (!v.ok() || !number_key(v.value, key))
                return false;
        }
        if (j.seen.count(key))
            return true;
        if (j.seen.size() < kJudgedNumbers)
            j.seen.insert(std::move(key));
        else
            j.judgeable = false;
        return false;
    }

    // Whether judged_before(node) would answer true with `iterator` bound to the element `v`
    // of `set_name` as the innermost loop, told without binding it: only where the comparison
    // was judged at an element of the same loop before and every number it reads is a field
    // of the element at its place; false sends the element the whole way.
    bool judged_at(const Value &node, const Value &v, const Value &iterator,
                   const Value &set_name) {
        if (!node.is_dict())
            return false;
        const auto it = m_judged.find(node.dict_ptr().get());
        if (it == m_judged.end())
            return false;
        const Judged &j = it->second;
        if (!j.judgeable || iterator != j.loop_name || set_name != j.set_name)
            return false;
        std::string &key = m_judged_key;
        key.clear();
        for (const std::optional<std::size_t> &place : j.places) {
            const Value *item = place ? model::field_by_place(v, *place) : nullptr;
            if (!item || !number_key(*item, key))
                return false;
        }
        return j.seen.count(key) > 0;
    }

    // Whether a side of the comparison is made of sums, differences, products and negations
    // of variables whose subscripts their loops hold and of data-only parts that
    // judged_before can compute (loop_free), which go to `parts`.
    bool judgeable(const Value &node, std::vector<Value> &parts) {
        if (!node.is_dict())
            return false;
        DepthGuard guard(g.m_depth);
        if (!has_var(node)) {
            parts.push_back(node);
            return loop_free(node);
        }
        switch (node_kind(node)) {
        case NodeKind::Paren:
            return judgeable(node.get("expression"), parts);
        case NodeKind::Uminus:
            return judgeable(node.get("value"), parts);
        case NodeKind::Binop:
        case NodeKind::Constraint: {
            const Op op = op_of(node);
            if (op != Op::Add && op != Op::Sub && op != Op::Mul)
                return false;
            return judgeable(node.get("left"), parts) && judgeable(node.get("right"), parts);
        }
        case NodeKind::Name:
            return names_variable(node);
        case NodeKind::IndexedName: {
            if (!names_variable(node))
                return false;
            const Value dims = node.get("dimensions");
            return dims.is_list() &&
                   !held_subscripts(dims.items(), g.declaration_of(node.get("name")));
        }
        default:
            return false;
        }
    }

    // Whether the data-only `node` computes no loop of its own (no sum, no computed
    // parameter, no function): numbers, loop values and their fields, data the data file
    // gives, and arithmetic of them.
    bool loop_free(const Value &node) {
        if (!node.is_dict())
            return false;
        DepthGuard guard(g.m_depth);
        const auto given = [&](const Value &name) {
            return in_group(node_kind(g.declaration_of(name)), DeclGroup::ExternalParam);
        };
        switch (node_kind(node)) {
        case NodeKind::Number:
        case NodeKind::NumberLiteralIndex:
        case NodeKind::BooleanLiteral:
            return true;
        case NodeKind::Name: {
            const Value name = node.get("value");
            return binding(name) || given(name);
        }
        case NodeKind::NameReferenceIndex:
            return binding(node.get("name")) != nullptr;
        case NodeKind::FieldAccess:
        case NodeKind::FieldAccessIndex:
            return loop_free(node.get("base"));
        case NodeKind::Paren:
            return loop_free(node.get("expression"));
        case NodeKind::Uminus:
            return loop_free(node.get("value"));
        case NodeKind::Binop:
            return loop_free(node.get("left")) && loop_free(node.get("right"));
        case NodeKind::IndexedName: {
            const Value name = node.get("name"), dims = node.get("dimensions");
            if (binding(name) || !given(name) || !dims.is_list())
                return false;
            for (const Value &d : dims.items())
                if (!loop_free(d))
                    return false;
            return true;
        }
        default:
            return false;
        }
    }

    // ---- sides Gurobi reads as infinite or cannot hold ----
    // Gurobi takes a side of 1e100 or more in absolute value for infinity, so the row it
    // solves is another one where that widens nothing: a lower side (>= 1e200 never holds),
    // an upper side at a negative value, either side of an equality. An upper side it drops
    // only loosens the row. A comparison under a connective, an implication, a disequality
    // or a count is written with its negation as well, so there either direction changes
    // what the model admits. True infinities keep their meaning and are left alone. Such a
    // side from 1e30 on (kGurobiLargest) is refused as well: there Gurobi's tolerances decide
    // the row.

    // The comparisons of `node` whose side Gurobi would read as infinite the wrong way;
    // `logical` when the comparison is also written negated.
    void huge_sides(const Value &node, bool logical) {
        if (!node.is_dict() || !has_var(node))
            return;
        DepthGuard guard(g.m_depth);
        switch (node_kind(node)) {
        case NodeKind::Paren:
            huge_sides(node.get("expression"), logical);
            return;
        case NodeKind::Not:
            huge_sides(node.get("value"), true);
            return;
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
            huge_sides(node.get("left"), true);
            huge_sides(node.get("right"), true);
            return;
        case NodeKind::Binop:
        case NodeKind::Constraint:
            if (relation_of(node)) {
                huge_side(node, logical);
                return;
            }
            huge_sides(node.get("left"), true);
            huge_sides(node.get("right"), true);
            return;
        case NodeKind::Uminus:
            huge_sides(node.get("value"), true);
            return;
        case NodeKind::Sum: {
            const Value body = node.get("expression");
            if (!has_logic(body))
                return;
            limits::SecondPass again;
            loops(node, [&] { huge_sides(body, true); });
            return;
        }
        default:
            return;
        }
    }

    // Whether a comparison or a connective stands anywhere in the tree: a sum's loop is run
    // for its comparisons only where it has some.
    bool has_logic(const Value &node) {
        return memo(m_has_logic, node, [&] {
            DepthGuard guard(g.m_depth);
            bool found = truth_valued(node);
            node.as_dict().for_each([&](const Value &, const Value &child) {
                if (found)
                    return;
                if (child.is_dict())
                    found = has_logic(child);
                else if (child.is_list())
                    for (const Value &x : child.items())
                        found = found || has_logic(x);
            });
            return found;
        });
    }

    // lhs <op> rhs: the side Gurobi takes is rhs - lhs, the constants as the script's floats
    // leave them.
    void huge_side(const Value &node, bool logical) {
        const Value l = node.get("left"), r = node.get("right");
        // Comparisons counted or compared as truth values are rows of their own.
        if (has_logic(l))
            huge_sides(l, true);
        if (has_logic(r))
            huge_sides(r, true);
        std::optional<double> lc, rc;
        {
            limits::SecondPass again;
            // Each side of a comparison in logic folds its integers exactly, as the sparse
            // back end's evaluator folds them, and refuses a sum past the 64-bit integers
            // with its text; the two sides' difference is carried as a float and its rest.
            if (logical) {
                exact_constant(l);
                exact_constant(r);
            }
            lc = float_constant(l);
            rc = lc ? float_constant(r) : std::nullopt;
        }
        if (!lc || !rc) {
            // A truth value inside the arithmetic (n + 5 - 1e16 + (n >= 20) <= 0) hides the
            // floats' constant from this walk, not the side's fold from rounding past 2^53.
            std::optional<FloatRest> lr, rr;
            {
                limits::SecondPass again;
                lr = constant_of<FloatsWithRest>(l);
                rr = lr ? constant_of<FloatsWithRest>(r) : std::nullopt;
            }
            if (lr && rr)
                whole_side(node, l, r, lr->value, rr->value, logical);
            return;
        }
        const double side = *rc - *lc;
        whole_gap(l, r, side);
        whole_side(node, l, r, *lc, *rc, logical);
        if (!std::isfinite(side) || std::fabs(side) < kGurobiLargest)
            return;
        const Rel rel = *relation_of(node);
        const bool widens = logical || rel == Rel::Eq || rel == Rel::Ne ||
                            ((rel == Rel::Ge || rel == Rel::Gt) ? side > 0 : side < 0);
        if (!widens)
            return;
        if (std::fabs(side) >= kGurobiInfinite)
            throw NotSupportedError(note("row_side") + repr_float(std::fabs(side)) +
                                    note("read_as_infinite") + note("rescale"));
        throw NotSupportedError(note("row_side") + repr_float(std::fabs(side)) +
                                note("beyond_gurobi") + note("row_rescale"));
    }

    // ---- unit gaps beside sides where doubles lie further apart ----
    // A comparison of whole values that the writer keeps a unit gap at, and whose side it
    // could not read for the whole loop, is judged here at this instance's side, as the
    // sparse back end judges each of its rows: from 2^53 on the unit rounds away, and Gurobi
    // may answer a point a unit short. The first such side gives the rule's text, which the
    // script answers with the exact program (or "not proven"); a side past what Gurobi
    // solves reliably has its own refusal.
    void whole_gap(const Value &l, const Value &r, double side) {
        if (!std::isfinite(side) || model::double_spacing(side) <= 1.0 ||
            std::fabs(side) >= kGurobiLargest || !g.m_exact_reason.empty() ||
            !g.whole_gap_per_row(l, r))
            return;
        if (const std::optional<std::int64_t> exact = exact_side(l, r))
            side = static_cast<double>(*exact);
        // (named as written: negated where every variable stands right, -1e16 < n[i])
        const model::DoublesDecision decision =
            model::decide_gap(1.0, side, !has_var(l) && has_var(r));
        if (decision.action == model::DoublesAction::Undecided)
            g.m_exact_reason = model::doubles_not_proven(decision);
    }

    // rhs - lhs of a comparison whose constants are integers on both sides, folded exactly
    // as the sparse back end folds its row's side; nothing past the 64-bit integers, where
    // the floats' side stands.
    std::optional<std::int64_t> exact_side(const Value &l, const Value &r) {
        std::optional<std::int64_t> le, re;
        {
            limits::SecondPass again;
            try {
                le = exact_constant(l);
                re = le ? exact_constant(r) : std::nullopt;
            } catch (SemanticError &) {
                le.reset();
            }
        }
        std::int64_t exact = 0;
        if (!le || !re || __builtin_sub_overflow(*re, *le, &exact))
            return std::nullopt;
        return exact;
    }

    // ---- sides of whole values that are no double ----
    // A row of whole values (n + 3 >= 1e16) whose side past 2^53 is no double is read by
    // Gurobi at the double it rounds to (1e16 - 4), which admits a point the row breaks. The
    // sparse back end hands such a row to the exact program with its exact side; here the
    // same rows, plain, logical or per instance of a loop, give the rule's text, which the script
    // answers with that exact program (or "not proven"). The side and what it lost are those
    // the sparse back end computes: integer constants folded exactly, else the floats' side
    // and its two-sum beside what each side's constant lost where it was folded.
    //
    // The same side beside a strict comparison in logic (b == (n + 0.1 * 1e13 < K)), whose
    // unit gap the sparse back end keeps at a side it cannot know where a decimal folded into
    // it is unknown; and beside a strict gap of a comparison of whole values up to a decimal
    // (b == (n - 1e-10 >= K)), which that back end reads as such a side, and words so.
    void whole_side(const Value &node, const Value &l, const Value &r, double lc, double rc,
                    bool logical) {
        const Rel rel = *relation_of(node);
        const bool strict = rel == Rel::Lt || rel == Rel::Gt;
        const bool reread = g.reason_is_gap_of(l, r);
        if (rel == Rel::Ne || (strict && !logical && !reread) ||
            (!g.m_exact_reason.empty() && !reread))
            return;
        double side = rc - lc;
        if (!std::isfinite(side) || model::double_spacing(side) <= 1.0 ||
            std::fabs(side) >= model::kDroppedSide)
            return;
        double rest = 0.0;
        if (const std::optional<std::int64_t> exact = exact_side(l, r)) {
            side = static_cast<double>(*exact);
            rest = integer_rest(*exact, side);
        } else {
            std::optional<FloatRest> lr, rr;
            {
                limits::SecondPass again;
                lr = constant_of<FloatsWithRest>(l);
                rr = lr ? constant_of<FloatsWithRest>(r) : std::nullopt;
            }
            rest =
                lr && rr ? added_rest(rc, rr->rest, -lc, -lr->rest, side) : sum_rest(rc, -lc, side);
        }
        if (rest == 0.0 || (strict && !reread && !std::isnan(rest)))
            return;
        const auto value_of = [&](const Value &n) {
            limits::SecondPass again;
            return float_constant(n);
        };
        if (!g.whole_row(l, r, m_loops, value_of, [&](const Value &n) { return column_at(n); }))
            return;
        // (named as written: negated where every variable stands right, -1e16 <= n - 1e-10)
        g.m_exact_reason = model::doubles_not_proven(
            model::decide_whole_side(side, rest, !has_var(l) && has_var(r)));
        g.m_gap_of_whole_row = {nullptr, nullptr};
    }

    // The column an indexed variable names at this instance (x[i] at i = 1 is x[1]), as the
    // other back end merges its row's terms by column; nullopt where a subscript is not known
    // here (a sum's own loop value).
    std::optional<std::string> column_at(const Value &n) {
        if (node_kind(n) != NodeKind::IndexedName || !n.get("dimensions").is_list())
            return std::nullopt;
        std::string key = repr(n.get("name")) + "[";
        for (const Value &d : n.get("dimensions").items()) {
            limits::SecondPass again;
            model::Evaluated v = model::evaluate(d, m_ground, m_env);
            if (!v.ok())
                return std::nullopt;
            key += repr(v.value) + ", ";
        }
        return key + "]";
    }

    // ---- integer constants folded exactly ----
    // The sparse back end folds the integers of a linear expression exactly and refuses one
    // beyond the 64-bit integers; the script would round it into a float coefficient and
    // solve another model. Folded here as the sparse back end folds them, after the walk
    // found nothing else wrong, so that both refuse the same models with the same text.

    // lhs <op> rhs of a row: its right-hand side is rhs - lhs.
    void exact_row(const Value &node) {
        const NodeKind k = node_kind(node);
        if (k != NodeKind::Constraint && k != NodeKind::Binop)
            return;
        const std::optional<Rel> rel = relation_of(node);
        if (rel != Rel::Le && rel != Rel::Ge && rel != Rel::Eq)
            return;
        if (!has_var(node))
            return;
        limits::SecondPass second;
        std::optional<std::int64_t> l = exact_constant(node.get("left"));
        std::optional<std::int64_t> r = exact_constant(node.get("right"));
        if (l && r)
            model::exact_int(*r, Op::Sub, *l);
    }

    std::optional<std::int64_t> exact_constant(const Value &node) {
        return constant_of<ExactInts>(node);
    }
    std::optional<double> float_constant(const Value &node) { return constant_of<Floats>(node); }

    // Whether the exact constant of `node` is 0 or nothing whatever the data (sums of
    // variables and of data times variables: sum(a in Arcs) a.cost * f[a]), folded without
    // an integer that could overflow, and every data-only part of it is one that the walk
    // computed before at the same loop values. The exact pass then finds nothing the walk
    // did not, and the objective, which reads nothing but its faults, need not run it.
    bool zero_or_unknown(const Value &node) {
        if (!node.is_dict() || !has_var(node))
            return false;
        DepthGuard guard(g.m_depth);
        switch (node_kind(node)) {
        case NodeKind::Paren:
            return zero_or_unknown(node.get("expression"));
        case NodeKind::Uminus:
            return zero_or_unknown(node.get("value"));
        case NodeKind::Binop: {
            const Value l = node.get("left"), r = node.get("right");
            const Op op = op_of(node);
            if (op == Op::Add || op == Op::Sub)
                return zero_or_unknown(l) && zero_or_unknown(r);
            // 0 times anything is 0, and a data factor is the walk's coefficient
            if (op == Op::Mul)
                return (zero_or_unknown(l) && (!has_var(r) || zero_or_unknown(r))) ||
                       (zero_or_unknown(r) && !has_var(l));
            return false;
        }
        case NodeKind::Sum:
            return loops_hide_no_variable(node) && zero_or_unknown(node.get("expression"));
        case NodeKind::Name:
        case NodeKind::IndexedName:
            return names_variable(node);
        default:
            return false;
        }
    }

    // Whether every term of the expression holds a variable as a factor, so that its
    // constant is 0 without a look at the data (c[j] * x[j], x[i] - y[i], sum(k) x[k]).
    bool without_constant(const Value &node) {
        return has_var(node) && memo(m_no_constant, node, [&] { return no_constant(node); });
    }
    bool no_constant(const Value &node) {
        DepthGuard guard(g.m_depth);
        switch (node_kind(node)) {
        case NodeKind::Paren:
            return without_constant(node.get("expression"));
        case NodeKind::Uminus:
            return without_constant(node.get("value"));
        case NodeKind::Sum:
            return without_constant(node.get("expression"));
        case NodeKind::Binop: {
            const Op op = op_of(node);
            if (op == Op::Add || op == Op::Sub)
                return without_constant(node.get("left")) && without_constant(node.get("right"));
            if (op == Op::Mul)
                return without_constant(node.get("left")) || without_constant(node.get("right"));
            if (op == Op::Div)
                return without_constant(node.get("left"));
            return false;
        }
        case NodeKind::Name:
        case NodeKind::IndexedName:
            return names_variable(node);
        default:
            return false;
        }
    }

    // A name or an element of a decision variable, where no loop variable hides its name.
    bool names_variable(const Value &node) {
        const Value name = node.get(node_kind(node) == NodeKind::Name ? "value" : "name");
        if (binding(name))
            return false;
        const Value decl = g.declaration_of(name);
        return decl.is_dict() && type_in_group(decl.get("type"), DeclGroup::Dvar);
    }

    // Whether the sum has its loops and none of its loop variables is named like a decision
    // variable, which it would hide in the sum's body.
    bool loops_hide_no_variable(const Value &sum) {
        const Value its = sum.get("iterators");
        if (!its.is_list())
            return false;
        for (const Value &it : its.items())
            if (in_group(node_kind(g.declaration_of(it.get("iterator"))), DeclGroup::Dvar))
                return false;
        return true;
    }

    // Whether constant_of finds 0 in `node` without reading any data: a variable, or sums,
    // differences, negations and sums over loops of variables (x[i] - y[i], sum(a) f[a]).
    // A loop whose variable is named like a decision variable would hide it: not taken.
    bool variables_alone(const Value &node) {
        if (!node.is_dict() || !has_var(node))
            return false;
        DepthGuard guard(g.m_depth);
        switch (node_kind(node)) {
        case NodeKind::Paren:
            return variables_alone(node.get("expression"));
        case NodeKind::Uminus:
            return variables_alone(node.get("value"));
        case NodeKind::Binop: {
            const Op op = op_of(node);
            return (op == Op::Add || op == Op::Sub) && variables_alone(node.get("left")) &&
                   variables_alone(node.get("right"));
        }
        case NodeKind::Sum:
            return loops_hide_no_variable(node) && variables_alone(node.get("expression"));
        case NodeKind::Name:
        case NodeKind::IndexedName:
            return names_variable(node);
        default:
            return false;
        }
    }

    // The constant the script writes for a truth value inside arithmetic: a 0/1 variable's
    // complement (b == 0 is 1 - b) and a comparison its two values settle alike to true
    // (b <= 1) hold 1, as the sparse back end's negated literals and true constants do; the
    // flag of any other comparison holds none.
    double truth_constant(const Value &node) {
        const std::optional<GurobiCodeGenerator::BinaryLiteral> lit =
            g.binary_literal(node, m_loops);
        if (!lit)
            return 0.0;
        return lit->decided ? (*lit->decided ? 1.0 : 0.0) : lit->negated ? 1.0 : 0.0;
    }

    template <class Num> std::optional<typename Num::T> constant_of(const Value &node) {
        using T = typename Num::T;
        if (!node.is_dict())
            return std::nullopt;
        DepthGuard guard(g.m_depth);
        if (!has_var(node)) {
            std::optional<Value> v = eval(node);
            return v ? Num::leaf(*v) : std::nullopt;
        }
        if (Num::kTruthsAsZero && truth_valued(node))
            return static_cast<T>(truth_constant(node));
        if (Num::kSkipsZeros && without_constant(node))
            return T{0};
        switch (node_kind(node)) {
        case NodeKind::Paren:
            return constant_of<Num>(node.get("expression"));
        case NodeKind::Uminus: {
            std::optional<T> v = constant_of<Num>(node.get("value"));
            return v ? std::optional(Num::apply(T{0}, Op::Sub, *v)) : std::nullopt;
        }
        case NodeKind::Binop: {
            const Op o = op_of(node);
            // the constant of a product is the product of the constants
            if (o != Op::Add && o != Op::Sub && o != Op::Mul &&
                !(o == Op::Div && Num::kDivides && !has_var(node.get("right"))))
                return std::nullopt;
            std::optional<T> l = constant_of<Num>(node.get("left"));
            std::optional<T> r = constant_of<Num>(node.get("right"));
            return l && r ? std::optional(Num::apply(*l, o, *r)) : std::nullopt;
        }
        case NodeKind::Conditional: {
            std::optional<Value> c = eval(node.get("condition"));
            if (!c)
                return std::nullopt;
            return constant_of<Num>(c->truthy() ? node.get("then") : node.get("else"));
        }
        case NodeKind::Sum: {
            std::optional<T> total = T{0};
            const Value body = node.get("expression");
            // Terms of variables alone add up to 0 at any loop values; the walk before this
            // pass ran the same loops, and met whatever they fault on (not so inside a
            // decision expression, whose body the walk does not read).
            if (m_in_dexpr == 0 && variables_alone(node))
                return total;
            loops(node, [&] {
                std::optional<T> e = constant_of<Num>(body);
                total = total && e ? std::optional(Num::apply(*total, Op::Add, *e)) : std::nullopt;
            });
            return total;
        }
        case NodeKind::Name:
        case NodeKind::IndexedName: {
            const Value name = node.get(node_kind(node) == NodeKind::Name ? "value" : "name");
            if (binding(name))
                return std::nullopt;
            const Value decl = g.declaration_of(name);
            if (!decl.is_dict())
                return std::nullopt;
            // a variable's constant is zero; a decision expression's is its body's
            if (type_in_group(decl.get("type"), DeclGroup::Dvar))
                return T{0};
            if (node_kind(node) == NodeKind::Name && is_node(decl, NodeKind::Dexpr)) {
                ++m_in_dexpr;
                std::optional<T> c;
                try {
                    c = constant_of<Num>(decl.get("expression"));
                } catch (...) {
                    --m_in_dexpr;
                    throw;
                }
                --m_in_dexpr;
                return c;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
        }
    }

    // Runs `body` once for each combination of the loop values of a forall or a sum that its
    // filter keeps; an iterator whose values cannot be computed here ends the walk of it.
    // `quiet`, asked with the innermost loop's name and set bound (no value: it reads none),
    // tells that the body checks nothing at any value of that loop: its values are then
    // counted, not visited.
    // `settled(v, iterator, set)`, asked at each later value of the innermost loop before it
    // is bound, tells that the body would check nothing new at it: counted, not bound.
    template <class F, class Q = bool (*)(),
              class S = bool (*)(const Value &, const Value &, const Value &)>
    void loops(
        const Value &node, F &&body, Q &&quiet = [] { return false; },
        S &&settled = [](const Value &, const Value &, const Value &) { return false; }) {
        Value its = node.get("iterators");
        if (!its.is_list() || its.items().empty())
            return;
        Value saved = m_loops;
        Value scope(m_loops.as_dict().copy());
        bool shadows = false;
        for (const Value &it : its.items()) {
            Value decl = g.declaration_of(it.get("iterator"));
            shadows = shadows || in_group(node_kind(decl), DeclGroup::Dvar);
            scope.as_dict().set(it.get("iterator"), Value());
        }
        set_loops(scope, shadows);
        const std::size_t depth = m_env.size();
        const Value filter = node.get("index_constraint");
        const model::KeyedLoops &keyed =
            m_ground.indexes.plan(its, filter, m_ground.decls, m_ground.depth);
        // Where the plan's equalities are the whole filter, a combination reached through the
        // matches of every keyed loop passes it (keyed_loops.hpp): it is not computed again.
        const bool answered = !keyed.empty() && m_ground.indexes.answers_filter(
                                                    its, filter, m_ground.decls, m_ground.depth);
        try {
            combinations(its.items(), 0, filter, body, keyed, true, answered, quiet, settled);
        } catch (...) {
            m_env.resize(depth);
            set_loops(saved, shadows);
            throw;
        }
        m_env.resize(depth);
        set_loops(saved, shadows);
    }

    // `keyed` and `keying` as in the middle end's walk: a loop the filter keys goes through
    // the matches of its key, as the script's loop over its group does. `keying` stays true
    // down to the body only where every keyed loop went through its matches.
    template <class F, class Q, class S>
    void combinations(ItemSpan its, std::size_t k, const Value &filter, F &&body,
                      const model::KeyedLoops &keyed, bool keying, bool answered, Q &&quiet,
                      S &&settled) {
        if (k == its.size()) {
            if (!filter.is_none() && !(answered && keying)) {
                std::optional<Value> keep = eval(filter);
                if (!keep || !keep->truthy())
                    return;
            }
            body();
            return;
        }
        Value set_name;
        std::vector<Value> listed;
        const std::vector<Value> *values = loop_values(its[k].get("range"), set_name, listed);
        if (!values)
            return;
        std::optional<model::ElementIndex::Positions> picks;
        const bool keyed_here = keying && k < keyed.size() && keyed[k];
        if (keyed_here && !set_name.is_none() && !values->empty())
            if (model::Evaluated key = model::evaluate(keyed[k]->key, m_ground, m_env); key.ok())
                picks = m_ground.indexes.matches(*values, keyed[k]->field, key.value);
        const bool keying_below = keying && (picks || !keyed_here);
        const Value iterator = its[k].get("iterator");
        // The innermost loop with no filter left to compute at its values: where the body
        // checks nothing there (its subscripts held by their loops' sets), the values are
        // only steps, charged at once as one by one.
        const std::size_t count =
            picks ? static_cast<std::size_t>(picks->end - picks->begin) : values->size();
        const bool innermost =
            k + 1 == its.size() && (filter.is_none() || (answered && keying_below));
        if (innermost && count > 0) {
            // quiet reads the loop's name and its set, never its value: none is copied
            m_env.push_back({iterator, Value(), set_name});
            const bool idle = quiet();
            m_env.pop_back();
            if (idle) {
                limits::charge(count);
                return;
            }
        }
        // The first value goes the whole way, so that the body has been met at this depth
        // before settled reads what it left.
        bool bound_once = false;
        auto visit = [&](const Value &v) {
            step();
            if (innermost && bound_once && settled(v, iterator, set_name))
                return;
            bound_once = true;
            m_env.push_back({iterator, v, set_name});
            combinations(its, k + 1, filter, body, keyed, keying_below, answered, quiet, settled);
            m_env.pop_back();
        };
        if (picks) {
            for (const std::uint32_t *p = picks->begin; p != picks->end; ++p)
                visit((*values)[*p]);
            return;
        }
        for (const Value &v : *values)
            visit(v);
    }

    // The values a loop runs over, as the script's range() or set list holds them.
    // A range's values are written into `listed`; a set's are its domain's own.
    const std::vector<Value> *loop_values(const Value &rng, Value &set_name,
                                          std::vector<Value> &listed) {
        if (!rng.is_dict())
            return nullptr;
        const NodeKind k = node_kind(rng);
        if (k == NodeKind::RangeSpecifier) {
            auto lo = range_bound(rng.get("start"));
            auto hi = range_bound(rng.get("end"));
            if (!lo || !hi)
                return nullptr;
            listed = limits::loop_range_values(*lo, *hi);
            return &listed;
        }
        const Value name = rng.get("name");
        const model::Domain &d = m_ground.named(name);
        if (!d.known)
            return nullptr;
        if (!d.is_range) {
            set_name = name;
            return &d.elements;
        }
        listed = limits::loop_range_values(d.start, d.end);
        return &listed;
    }

    // A range bound: evaluated by the compiler (any integral number) when no loop variable
    // takes part in it, else by the script's range(), which takes integers only, or the
    // int() the script converts a bound with that may come out a float.
    std::optional<std::int64_t> range_bound(const Value &node) {
        std::optional<Value> v = eval(node);
        if (!v || !v->is_number())
            return std::nullopt;
        const bool by_script = has_loop_variable(node) && !g.bound_may_be_float(node);
        if (v->is_integral())
            return v->is_bool() ? (v->as_bool() ? 1 : 0) : v->as_int();
        double d = v->as_float();
        // a fractional value in the words the other back end gives it
        if (std::isfinite(d) && std::floor(d) != d)
            throw SemanticError(std::string(notes::kBoundNotInteger) + quoted_value(*v));
        if (by_script || !std::isfinite(d))
            throw SemanticError(model::bound_not_integer_text(node, *v));
        return static_cast<std::int64_t>(d);
    }

    bool has_loop_variable(const Value &node, int depth = 0) {
        if (depth > kMaxDepth)
            throw NestingError();
        if (node.is_list() || node.is_tuple()) {
            for (const Value &x : node.items())
                if (has_loop_variable(x, depth + 1))
                    return true;
            return false;
        }
        if (!node.is_dict())
            return false;
        const NodeKind k = node_kind(node);
        if ((k == NodeKind::Name && binding(node.get("value"))) ||
            (k == NodeKind::NameReferenceIndex && binding(node.get("name"))))
            return true;
        bool found = false;
        node.as_dict().for_each([&](const Value &, const Value &child) {
            if (!found && (child.is_dict() || child.is_list()))
                found = has_loop_variable(child, depth + 1);
        });
        return found;
    }

    // Whether the subscript `dim` of dimension `k` is the element of a loop over a named set
    // whose every element `domain` holds, or a field of that element (x[e.j] in sum(e in A))
    // whose value at every element of the set `domain` holds: the loop binds it to one of
    // those very elements, so the subscript is in its domain at every term. Decided once per
    // dimension and set by checking the set's elements, instead of once per term.
    bool holds_loop_element(const Value &decl, std::size_t k, const model::Domain &domain,
                            const Value &dim) {
        if (!domain.known || !dim.is_dict())
            return false;
        const NodeKind kind = node_kind(dim);
        const bool field = kind == NodeKind::FieldAccess || kind == NodeKind::FieldAccessIndex;
        Value loop_name;
        if (kind == NodeKind::Name)
            loop_name = dim.get("value");
        else if (kind == NodeKind::NameReferenceIndex)
            loop_name = dim.get("name");
        else if (field && is_node(dim.get("base"), NodeKind::Name))
            loop_name = dim.get("base").get("value");
        else
            return false;
        const model::Binding *b = binding(loop_name);
        if (!b || !b->set_name.is_str())
            return false;
        const model::Domain &set = m_ground.named(b->set_name);
        const auto key =
            std::make_tuple(decl.dict_ptr().get(), k, &set, field ? dim.dict_ptr().get() : nullptr);
        auto it = m_held.find(key);
        if (it == m_held.end()) {
            const bool held = set.known && !set.is_range &&
                              (field ? holds_field(domain, set, *b, dim) : holds_all(domain, set));
            it = m_held.emplace(key, held).first;
        }
        return it->second;
    }

    // Whether `domain` holds the value of the subscript `dim` (a field of the loop's element)
    // at every element of `set`, each computed as the term would compute it; one that cannot
    // be computed here leaves the terms to their own checks.
    bool holds_field(const model::Domain &domain, const model::Domain &set,
                     const model::Binding &loop, const Value &dim) {
        model::Env one{{loop.name, Value(), loop.set_name}};
        const std::optional<std::size_t> place = model::field_place(dim, m_ground, one[0]);
        for (const Value &e : set.elements) {
            if (const Value *item = place ? model::field_by_place(e, *place) : nullptr) {
                if (!model::admits(domain, *item))
                    return false;
                continue;
            }
            one[0].value = e;
            model::Evaluated v = model::evaluate(dim, m_ground, one);
            if (!v.ok() || !model::admits(domain, v.value))
                return false;
        }
        return true;
    }

    // Whether `domain` holds every element of `set`. A dimension declared over the set holds
    // its very records, in its order: told without hashing one (a NaN, which equals nothing,
    // is left to admits).
    static bool holds_all(const model::Domain &domain, const model::Domain &set) {
        const auto same = [](const Value &a, const Value &b) {
            if (a.is_tuple())
                return b.is_tuple() && &a.as_tuple() == &b.as_tuple() && !model::holds_nan(a);
            return !a.is_list() && a.kind() == b.kind() && a == b;
        };
        const std::vector<Value> &mine = domain.elements, &theirs = set.elements;
        if (!domain.is_range && mine.size() == theirs.size() &&
            std::equal(mine.begin(), mine.end(), theirs.begin(), same))
            return true;
        for (const Value &e : theirs)
            if (!model::admits(domain, e))
                return false;
        return true;
    }

    // The dimensions of `decl` whose subscript in `dims` is held by its loop (bit k for
    // dimension k); nullopt when every one is, so that no subscript is left to check. (One
    // subscript for several dimensions is a tuple cut into them: not one of these.)
    std::optional<std::uint64_t> held_subscripts(ItemSpan dims, const Value &decl) {
        const std::vector<const model::Domain *> &domains = m_ground.dimensions(decl);
        std::uint64_t held = 0;
        const bool one_each = dims.size() == domains.size();
        bool all_held = one_each;
        for (std::size_t k = 0; one_each && k < dims.size(); ++k) {
            const bool in = k < 64 && holds_loop_element(decl, k, *domains[k], dims[k]);
            held |= in ? std::uint64_t{1} << k : 0;
            all_held = all_held && in;
        }
        if (all_held)
            return std::nullopt;
        return held;
    }

    // The subscripts of a variable, checked against its declared domains; left alone when
    // one cannot be computed here. (The subscripts of data are checked as its value is read.)
    void variable_subscripts(const Value &node, const Value &decl) {
        Value dims_v = node.get("dimensions");
        if (!dims_v.is_list())
            return;
        const std::vector<const model::Domain *> &domains = m_ground.dimensions(decl);
        const ItemSpan dims = dims_v.items();
        const std::optional<std::uint64_t> held = held_subscripts(dims, decl);
        if (!held)
            return;
        std::vector<Value> keys;
        for (const Value &d : dims) {
            std::optional<Value> k = eval(d);
            if (!k)
                return;
            keys.push_back(std::move(*k));
        }
        // One tuple literal standing for the subscripts of several dimensions.
        if (keys.size() == 1 && domains.size() > 1 && keys[0].is_tuple() &&
            keys[0].items().size() == domains.size())
            keys = keys[0].item_vector();
        if (keys.size() != domains.size())
            return;
        std::vector<std::string> reasons;
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (domains[k]->known && !(k < 64 && (*held >> k & 1)) &&
                !model::admits(*domains[k], keys[k]))
                reasons.push_back(shown_text(keys[k]) + " not in " +
                                  model::domain_text(*domains[k]));
        if (!reasons.empty())
            throw SemanticError(
                model::out_of_domain_text(keys, shown_text(decl.get("name")), true, reasons));
    }

    // ---- walking an expression that involves decision variables ----

    void walk(const Value &node) {
        if (!node.is_dict())
            return;
        DepthGuard guard(g.m_depth);
        if (!has_var(node)) {
            std::optional<Value> v = eval(node);
            if (v && is_nan(*v))
                not_finite(*v);
            return;
        }
        switch (node_kind(node)) {
        case NodeKind::Paren:
            walk(node.get("expression"));
            break;
        case NodeKind::Uminus:
        case NodeKind::Not:
            walk(node.get("value"));
            break;
        case NodeKind::Binop:
        case NodeKind::Constraint: {
            const Value l = node.get("left"), r = node.get("right");
            const Op op = op_of(node);
            if (op == Op::Mul) {
                factor(l);
                factor(r);
            } else if (op == Op::Div && !has_var(r)) {
                std::optional<Value> d = eval(r);
                if (d && d->is_number() && d->to_double() == 0.0)
                    throw SemanticError(model::division_by_zero_text(node, &*d));
                // A divisor so small that its inverse is infinite scales the variables by inf.
                if (d && d->is_number() && std::isfinite(d->to_double()) &&
                    !std::isfinite(1.0 / d->to_double()))
                    d = Value(1.0 / d->to_double());
                if (d && non_finite(*d))
                    not_finite(*d);
                walk(l);
            } else {
                walk(l);
                walk(r);
            }
            break;
        }
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
            walk(node.get("left"));
            walk(node.get("right"));
            break;
        case NodeKind::Conditional: {
            std::optional<Value> c = eval(node.get("condition"));
            if (c)
                walk(c->truthy() ? node.get("then") : node.get("else"));
            break;
        }
        case NodeKind::Sum: {
            const Value body = node.get("expression");
            loops(node, [&] { walk(body); }, [&] { return quiet(body); });
            break;
        }
        case NodeKind::IndexedName: {
            Value decl = g.declaration_of(node.get("name"));
            if (in_group(node_kind(decl), DeclGroup::Dvar))
                variable_subscripts(node, decl);
            break;
        }
        default:
            break;
        }
    }

    // Whether walk(node) checks nothing with the loop values bound now, nor with any other
    // values of the same loops: it computes no data-only value and meets only variables
    // whose subscripts are held by their loops' sets (sum(a in Arcs) f[a]). Each case is the
    // walk's own, read without computing; whatever the walk would compute is not quiet.
    bool quiet(const Value &node) {
        if (!node.is_dict())
            return true;
        DepthGuard guard(g.m_depth);
        if (!has_var(node))
            return false;
        switch (node_kind(node)) {
        case NodeKind::Paren:
            return quiet(node.get("expression"));
        case NodeKind::Uminus:
        case NodeKind::Not:
            return quiet(node.get("value"));
        case NodeKind::Binop:
        case NodeKind::Constraint: {
            const Value l = node.get("left"), r = node.get("right");
            const Op op = op_of(node);
            if (op == Op::Div)
                return false;
            // a factor without a variable is a coefficient the walk computes: quiet where it
            // is a finite number at every element of its loop's set
            if (op == Op::Mul && !has_var(l))
                return finite_everywhere(l) && quiet(r);
            if (op == Op::Mul && !has_var(r))
                return quiet(l) && finite_everywhere(r);
            return quiet(l) && quiet(r);
        }
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
            return quiet(node.get("left")) && quiet(node.get("right"));
        case NodeKind::Conditional:
        case NodeKind::Sum:
            return false;
        case NodeKind::IndexedName: {
            const Value decl = g.declaration_of(node.get("name"));
            if (!in_group(node_kind(decl), DeclGroup::Dvar))
                return true;
            const Value dims = node.get("dimensions");
            return !dims.is_list() || !held_subscripts(dims.items(), decl);
        }
        default:
            return true;
        }
    }

    // Whether the data-only `node`, which reads no loop value but the innermost loop's
    // element (a.cost, c[j]), computes a finite number at every element of that loop's set,
    // each computed as the walk computes it at its term; decided once per node and set. The
    // walk's check of such a coefficient then finds nothing at any term.
    bool finite_everywhere(const Value &node) {
        if (m_env.empty() || !m_env.back().set_name.is_str())
            return false;
        const model::Binding &loop = m_env.back();
        const model::Domain &set = m_ground.named(loop.set_name);
        if (!set.known || set.is_range)
            return false;
        const auto key = std::make_pair(node.dict_ptr().get(), &set);
        auto it = m_finite.find(key);
        if (it != m_finite.end())
            return it->second;
        bool finite = loop_free(node) && reads_only(node, loop.name);
        model::Env one{{loop.name, Value(), loop.set_name}};
        const std::optional<std::size_t> place = model::field_place(node, m_ground, one[0]);
        for (std::size_t i = 0; finite && i < set.elements.size(); ++i) {
            const Value &e = set.elements[i];
            if (const Value *item = place ? model::field_by_place(e, *place) : nullptr) {
                finite = item->is_number() && !non_finite(*item);
                continue;
            }
            one[0].value = e;
            model::Evaluated v = model::evaluate(node, m_ground, one);
            finite = v.ok() && v.value.is_number() && !non_finite(v.value);
        }
        m_finite.emplace(key, finite);
        return finite;
    }

    // Whether the only loop variable `node` reads is `name`.
    bool reads_only(const Value &node, const Value &name, int depth = 0) {
        if (depth > kMaxDepth)
            throw NestingError();
        if (node.is_list() || node.is_tuple()) {
            for (const Value &x : node.items())
                if (!reads_only(x, name, depth + 1))
                    return false;
            return true;
        }
        if (!node.is_dict())
            return true;
        const NodeKind k = node_kind(node);
        const Value named = k == NodeKind::Name                 ? node.get("value")
                            : k == NodeKind::NameReferenceIndex ? node.get("name")
                                                                : Value();
        if (!named.is_none() && named != name && binding(named))
            return false;
        bool only = true;
        node.as_dict().for_each([&](const Value &, const Value &child) {
            if (only && (child.is_dict() || child.is_list()))
                only = reads_only(child, name, depth + 1);
        });
        return only;
    }

    // `data * expr`: the data side is a coefficient the solver must take.
    void factor(const Value &data) {
        if (has_var(data)) {
            walk(data);
            return;
        }
        std::optional<Value> v = eval(data);
        if (v && (non_finite(*v)))
            not_finite(*v);
    }

    // The objective's terms without a variable: a constant the solver takes as it is.
    void check_constant_terms(const Value &node) {
        if (!node.is_dict())
            return;
        DepthGuard guard(g.m_depth);
        if (!has_var(node)) {
            std::optional<Value> v = eval(node);
            if (v && non_finite(*v))
                throw SemanticError(std::string(is_nan(*v) ? model::kObjectiveNotANumber
                                                           : model::kObjectiveInfiniteConstant));
            return;
        }
        const NodeKind k = node_kind(node);
        if (k == NodeKind::Paren)
            check_constant_terms(node.get("expression"));
        else if (k == NodeKind::Uminus)
            check_constant_terms(node.get("value"));
        else if (k == NodeKind::Binop && (op_of(node) == Op::Add || op_of(node) == Op::Sub)) {
            check_constant_terms(node.get("left"));
            check_constant_terms(node.get("right"));
        }
    }

    // ---- values of data-only expressions, as Python computes them ----

    // The value the script will compute, by the middle end's evaluator; nullopt when it
    // cannot be told here.
    std::optional<Value> eval(const Value &node) {
        if (const Value *item = innermost_field(node))
            return *item;
        model::Evaluated v = model::evaluate(node, m_ground, m_env);
        if (v.ok())
            return std::move(v.value);
        g.read_evaluated(v, ScriptReading::Checked);
        return std::nullopt;
    }

    // A field of the innermost loop's record (n.supply), read at the place the evaluator
    // reads it (model::field_place), told once per node and told again where another loop
    // is innermost; null where the evaluator must decide.
    const Value *innermost_field(const Value &node) {
        if (m_env.empty() || !node.is_dict())
            return nullptr;
        const NodeKind k = node_kind(node);
        if (k != NodeKind::FieldAccess && k != NodeKind::FieldAccessIndex)
            return nullptr;
        const model::Binding &loop = m_env.back();
        auto [it, fresh] = m_field_places.try_emplace(node.dict_ptr().get());
        FieldPlace &f = it->second;
        if (fresh || !(f.loop_name == loop.name) || !(f.set_name == loop.set_name))
            f = {loop.name, loop.set_name, model::field_place(node, m_ground, loop)};
        return f.place ? model::field_by_place(loop.value, *f.place) : nullptr;
    }
};

} // namespace

void GurobiCodeGenerator::check_script_values(bool objective, bool constraints) {
    ScriptValues values(*this);
    if (objective)
        values.objective(ast.get("objective"));
    if (constraints)
        values.constraints(ast.get("constraints"));
}

} // namespace pemrix::script
