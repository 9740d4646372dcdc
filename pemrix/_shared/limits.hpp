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
// script) may take. Both back ends count alike, from the model and its data: each value a
// loop variable of a forall, a sum or another aggregate takes counts one (forall(i in 1..10,
// j in 1..20) counts 10 + 200, whether a filter keeps the pair or not), each element of an
// indexed decision variable one, and each element of a set the model or data builds from a
// range one. A loop that goes through the matches of its key (model/keyed_loops.hpp) takes
// only those values, and the index it reads counts each element of its set once: the count
// is the work done. A check that refuses a model for its size before its memory is spent
// counts a keyed loop as these steps do, by its matches: a model whose matches are few is
// never refused for the size of the set it filters. Raised with the environment variable
// below.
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

// Refuses, as charge would, `steps` that the open budget cannot take, but charges nothing: a
// loop about to go through that many values, charged one by one as it visits them, would stop
// there anyway, and the list of them need not be made first.
void require(std::uint64_t steps);

// The steps of nested loops over `sizes[0]`, `sizes[1]`, ... values (a loop's values counted
// once for each value of the loops around it), saturated at UINT64_MAX. An empty level ends
// the count: nothing inside it runs.
std::uint64_t nested_steps(const std::vector<std::uint64_t> &sizes);

// A second pass through loops that the compilation counts anyway (a bound pass before the
// rows, a check after them): its steps count on their own against the whole limit, which
// the loops it repeats fit in whenever the model does, and are given back when it ends. The
// pass cannot run longer than the limit allows and adds nothing to the model's count.
class SecondPass {
  public:
    SecondPass();
    ~SecondPass();
    SecondPass(const SecondPass &) = delete;
    SecondPass &operator=(const SecondPass &) = delete;

  private:
    std::uint64_t m_used;
};

// The integers lo, lo + 1, ..., hi (none when hi < lo) of a range that a model or its data
// expands, charged as one step each before any is made.
std::vector<Value> range_values(std::int64_t lo, std::int64_t hi);

// The same integers for a loop, which charges each as it visits it: listing them charges
// nothing, but a range larger than the budget left is refused before it is listed.
std::vector<Value> loop_range_values(std::int64_t lo, std::int64_t hi);

// A model or data text longer than the input limit is a SemanticError at the line where the
// limit is crossed. `what` names the file ("model" or "data").
void check_input_size(std::string_view text, std::string_view what);

} // namespace pemrix::limits
