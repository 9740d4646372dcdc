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
        " loop steps (each value a loop of a forall or a sum takes, each element of an "
        "indexed decision variable and each element of a set written as a range counts one). "
        "Hint: a range such as 1..1e12 or a sum over "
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

void require(std::uint64_t steps) {
    const Budget &b = t_budget;
    const std::uint64_t limit = b.scopes == 0 ? max_steps() : b.limit;
    const std::uint64_t used = b.scopes == 0 ? 0 : b.used;
    if (steps > limit - used)
        too_many_steps(limit);
}

std::uint64_t nested_steps(const std::vector<std::uint64_t> &sizes) {
    std::uint64_t total = 0, level = 1;
    for (std::uint64_t n : sizes) {
        if (n == 0)
            break;
        level = level > UINT64_MAX / n ? UINT64_MAX : level * n;
        total = total > UINT64_MAX - level ? UINT64_MAX : total + level;
    }
    return total;
}

SecondPass::SecondPass() : m_used(t_budget.used) { t_budget.used = 0; }

SecondPass::~SecondPass() { t_budget.used = m_used; }

namespace {

std::size_t range_size(std::int64_t lo, std::int64_t hi) {
    if (hi < lo)
        return 0;
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    if (span >= static_cast<std::uint64_t>(std::vector<Value>().max_size()))
        throw OverflowError("range " + repr_int(lo) + ".." + repr_int(hi) + " is too large");
    return static_cast<std::size_t>(span + 1);
}

std::vector<Value> integers(std::int64_t lo, std::size_t n) {
    std::vector<Value> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        out.emplace_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + k));
    return out;
}

} // namespace

std::vector<Value> loop_range_values(std::int64_t lo, std::int64_t hi) {
    if (hi >= lo) {
        const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
        require(span == UINT64_MAX ? span : span + 1);
    }
    return integers(lo, range_size(lo, hi));
}

std::vector<Value> range_values(std::int64_t lo, std::int64_t hi) {
    charge_range(lo, hi);
    return integers(lo, range_size(lo, hi));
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
