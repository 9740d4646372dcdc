#include "limits.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "errors.hpp"
#include "text.hpp"

namespace pemrix::limits {

namespace {

struct Budget {
    std::uint64_t used = 0;
    std::uint64_t limit = 0;
    int scopes = 0;
    std::uint64_t since_check = 0; // steps since the interrupt check last ran
};
thread_local Budget t_budget;

// Written once, when the module that holds this copy of the core loads.
InterruptCheck g_interrupt_check = nullptr;

void count_towards_check(Budget &b, std::uint64_t steps) {
    b.since_check += steps;
    if (b.since_check < kInterruptEvery || g_interrupt_check == nullptr)
        return;
    b.since_check = 0;
    if (g_interrupt_check())
        throw Interrupted();
}

std::uint64_t setting(const char *variable, std::uint64_t fallback) {
    const char *raw = std::getenv(variable);
    if (raw == nullptr || *raw == '\0')
        return fallback;
    std::uint64_t value = 0;
    const std::string_view text(raw);
    bool ok = text.size() <= 19;
    for (char ch : text)
        ok = ok && ch >= '0' && ch <= '9';
    if (ok)
        for (char ch : text)
            value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (!ok || value == 0)
        throw ValueError(std::string("The environment variable ") + variable +
                         " must be a positive whole number of at most 19 digits, not " +
                         repr_str(text) + ".");
    return value;
}

[[noreturn]] void too_many_steps(std::uint64_t limit) {
    const std::string n = std::to_string(limit);
    throw SemanticError(
        "Compiling this model takes more than " + n +
        " loop steps (each element that a range, a set, a forall, a sum or an indexed "
        "declaration goes through counts one). Hint: a range such as 1..1e12 or a sum over "
        "a large product of sets expands element by element; make it smaller, or raise the "
        "limit with the environment variable " +
        std::string(kMaxStepsVariable) + " (now " + n + ").");
}

} // namespace

void set_interrupt_check(InterruptCheck check) { g_interrupt_check = check; }

std::uint64_t max_steps() { return setting(kMaxStepsVariable, kDefaultMaxSteps); }

std::uint64_t max_input_bytes() { return setting(kMaxInputVariable, kDefaultMaxInputBytes); }

StepScope::StepScope() {
    if (t_budget.scopes == 0) {
        t_budget.limit = max_steps();
        t_budget.used = 0;
    }
    ++t_budget.scopes;
}

StepScope::~StepScope() { --t_budget.scopes; }

void charge(std::uint64_t steps) {
    Budget &b = t_budget;
    count_towards_check(b, steps);
    if (b.scopes == 0) {
        const std::uint64_t limit = max_steps();
        if (steps > limit)
            too_many_steps(limit);
        return;
    }
    if (steps > b.limit - b.used)
        too_many_steps(b.limit);
    b.used += steps;
}

bool try_charge(std::uint64_t steps) {
    Budget &b = t_budget;
    count_towards_check(b, steps);
    if (b.scopes == 0) {
        // Outside every scope each step is held against the limit alone, which is at least
        // one: only a setting that is no number stops them (read as charge reads it).
        if (steps > 0)
            max_steps();
        return true;
    }
    if (steps > b.limit - b.used)
        return false;
    b.used += steps;
    return true;
}

void charge_range(std::int64_t lo, std::int64_t hi) {
    if (hi < lo)
        return;
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    // span + 1 would wrap for the whole 64-bit range; such a range is over every limit.
    charge(span == UINT64_MAX ? span : span + 1);
}

std::vector<Value> range_values(std::int64_t lo, std::int64_t hi) {
    charge_range(lo, hi);
    std::vector<Value> out;
    if (hi < lo)
        return out;
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    if (span >= static_cast<std::uint64_t>(out.max_size()))
        throw OverflowError("range " + repr_int(lo) + ".." + repr_int(hi) + " is too large");
    out.reserve(static_cast<std::size_t>(span + 1));
    for (std::int64_t k = lo;; ++k) {
        out.emplace_back(k);
        if (k == hi)
            break; // hi may be the largest integer
    }
    return out;
}

void check_input_size(std::string_view text, std::string_view what) {
    const std::uint64_t limit = max_input_bytes();
    if (text.size() <= limit)
        return;
    const auto cut = static_cast<std::ptrdiff_t>(limit);
    const std::int64_t line = 1 + std::count(text.begin(), text.begin() + cut, '\n');
    const std::string n = std::to_string(limit);
    throw SemanticError("The " + std::string(what) + " text is larger than " + n +
                            " bytes. Hint: a file this large is beyond what the compiler "
                            "reads by default; raise the limit with the environment variable " +
                            std::string(kMaxInputVariable) + " (now " + n + ").",
                        line);
}

} // namespace pemrix::limits
