// Resource limits of one compilation. A model or data file that would take the compiler
// unbounded time or memory (a range 1..1e12, a sum over a huge product of sets, a data file
// of a gigabyte) stops with a SemanticError that names the limit and the setting that
// raises it, long before the machine runs out of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "value.hpp"

namespace pemrix::limits {

// The most loop steps one stage of a compilation (parsing, or a back end writing its
// script) may take: each element that a range, a set, a forall, a sum or an indexed
// declaration is expanded over counts one. Raised with the environment variable below.
inline constexpr std::uint64_t kDefaultMaxSteps = 10'000'000;
inline constexpr const char *kMaxStepsVariable = "PEMRIX_MAX_STEPS";
// The largest model or data text read, in bytes (UTF-8).
inline constexpr std::uint64_t kDefaultMaxInputBytes = 100'000'000;
inline constexpr const char *kMaxInputVariable = "PEMRIX_MAX_INPUT_BYTES";

// The limits in force: the environment variable's value (a positive whole number) or the
// default. A value that is not one is a ValueError naming the variable.
std::uint64_t max_steps();
std::uint64_t max_input_bytes();

// Asks whether the process was told to stop (a signal such as Ctrl-C) since the last call.
// Each extension module installs the interpreter's check when it loads; the core alone (the
// fuzzers, C++ tests) has none. Charged steps call it every kInterruptEvery steps and throw
// Interrupted when it answers yes, so a long compilation stops promptly.
using InterruptCheck = bool (*)();
void set_interrupt_check(InterruptCheck check);
inline constexpr std::uint64_t kInterruptEvery = 4096;

// One stage of a compilation: steps charged while the outermost scope of this thread is open
// count against one budget, read from the environment when that scope opens.
class StepScope {
  public:
    StepScope();
    ~StepScope();
    StepScope(const StepScope &) = delete;
    StepScope &operator=(const StepScope &) = delete;
};

// Counts `steps` against the open budget; outside every scope, `steps` alone against the
// limit. Beyond it: a SemanticError (without a line: the statement being compiled adds its
// own on the way out).
void charge(std::uint64_t steps);

// Charges `steps` single steps at once when each of them would pass charge(1), and says
// so; otherwise charges nothing and answers false (the caller then charges step by step, so
// that the budget stops it where it would have stopped).
bool try_charge(std::uint64_t steps);

// Charges the elements of the integer range lo..hi (none when hi < lo), without overflow.
void charge_range(std::int64_t lo, std::int64_t hi);

// The integers lo, lo + 1, ..., hi (none when hi < lo) of a range that a model or its data
// expands, charged as one step each before any is made.
std::vector<Value> range_values(std::int64_t lo, std::int64_t hi);

// A model or data text longer than the input limit is a SemanticError at the line where the
// limit is crossed. `what` names the file ("model" or "data").
void check_input_size(std::string_view text, std::string_view what);

} // namespace pemrix::limits
