// The model's assertions against its data: `assert` conditions that the model's own constants
// could not decide are evaluated here, once the data is read. A condition that reads anything
// the data does not give (a decision variable, a function, a missing entry) is not decided:
// a warning says it was not checked, and the model compiles as it stands.
#include <optional>
#include <string>

#include "_shared/errors.hpp"
#include "_shared/text.hpp"
#include "model/evaluate.hpp"
#include "model/model.hpp"

namespace pemrix::model {

namespace {

// True or false where the data decide the assertion, none where they do not. One instance
// of a forall that is false decides it, whatever the others; `where` then names its loop
// values.
std::optional<bool> decide(const Value &a, Ground &g, std::string &where) {
    Env env;
    bool complete = true, failed = false;
    const Value condition = a.get("expression");
    const Value filter = a.get("index_constraint");
    const Value iterators = a.get("iterators");
    // the filter is read here, not by the walk: an instance it cannot decide leaves the
    // assertion unchecked, but a later instance may still show it false
    const Evaluated walk =
        for_each_binding(iterators.is_none() ? Value::list() : iterators, Value(), g, env, [&] {
            if (!filter.is_none()) {
                const Evaluated keep = evaluate(filter, g, env);
                if (!keep.ok())
                    complete = false;
                if (!keep.ok() || !keep.value.truthy())
                    return true;
            }
            const Evaluated v = evaluate(condition, g, env);
            if (!v.ok() || !v.value.is_number()) {
                complete = false;
                return true;
            }
            failed = !v.value.truthy();
            if (failed)
                for (const Binding &b : env)
                    where += (where.empty() ? " for " : ", ") + shown_text(b.name) + " = " +
                             quoted_value(b.value);
            return !failed;
        });
    if (failed)
        return false;
    if (!walk.ok() || !complete)
        return std::nullopt;
    return true;
}

} // namespace

void check_assertions(const Value &ast, const Value &data, const Logger &log) {
    const Value list = ast.is_dict() ? ast.get("assertions") : Value();
    if (!list.is_list())
        return;
    const Declarations decls(ast);
    int depth = 0;
    // min and max aggregates are left unchecked, as the warning says
    Ground g(decls, data, depth, EvalRules{.extreme_aggregates = false});
    for (const Value &a : list.items()) {
        const Value line = a.get("lineno");
        const int n = line.is_int() ? static_cast<int>(line.as_int()) : 0;
        std::string where;
        // A fault met while deciding it (the step limit of a forall over a huge product) is
        // the assertion's, at its line.
        const std::optional<bool> holds = at_line(n ? std::optional<std::int64_t>(n) : std::nullopt,
                                                  [&] { return decide(a, g, where); });
        if (!holds) {
            PEMRIX_LOG(log, LOG_WARNING,
                       std::string(kAssertUnchecked1) + repr_int(n) +
                           std::string(kAssertUnchecked2));
            continue;
        }
        if (!*holds)
            throw SemanticError(std::string(kAssertFailed1) + a.get("text").as_str() + " on line " +
                                    repr_int(n) + " does not hold" + where + ". " +
                                    std::string(kAssertFailedHint),
                                n);
    }
}

} // namespace pemrix::model
