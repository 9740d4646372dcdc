// Nesting limits and the depth guard for recursive walks: input nested too deeply is
// refused with NestingError instead of overflowing the C++ stack (which would kill the
// user's interpreter).
#pragma once

#include <cstddef>
#include <string_view>

#include "errors.hpp"

namespace pemrix {

// How deeply a model or data file may nest: every bracket, sum, call, forall, unary or
// logical operator and data list counts one level. The parser refuses deeper input at the
// line where it happens.
inline constexpr int kNestingLimit = 500;
// How many operators deep one expression may be, its nesting included: a chain a + b + c
// is one operator deeper per term.
inline constexpr int kOperatorDepthLimit = 2 * kNestingLimit;
// Recursion budget of the walks over trees and data (conversion to and from Python, the
// back ends' evaluators and dispatchers). A tree the parser admits costs each of them at
// most a few frames per level, so the budget never refuses one; deeper hand-built trees
// get the nesting error too.
inline constexpr int kMaxDepth = 6 * kNestingLimit;

inline constexpr std::string_view kNestingTooDeep =
    "Nesting deeper than 500 levels (brackets, sums, calls, foralls, unary or logical "
    "operators, or data lists).";
inline constexpr std::string_view kNestingHint =
    "Hint: drop brackets that are not needed and split a deeply nested expression into "
    "parameters or decision expressions.";
inline constexpr std::string_view kOperatorsTooDeep =
    "Expression deeper than 1000 operators (a written-out chain a + b + c + ... is one "
    "operator deeper per term).";
inline constexpr std::string_view kStackTooSmall =
    "Nesting too deep for the stack of the thread that compiles it.";
inline constexpr std::string_view kStackHint =
    "Hint: nest the model less, or compile it in a thread with a larger stack "
    "(threading.stack_size).";
inline constexpr std::string_view kOperatorsHint =
    "Hint: write a long sum of terms with sum(...) over a range or a set.";

// Every this many levels a walk also makes sure the thread's stack has room left: a thread
// started with a small stack (a server's worker, a build with sanitizers) must get the
// NestingError too, never a crash, whatever the count allows.
inline constexpr int kStackCheckEvery = 8;
// Room the check keeps free below the current frame: enough for the levels until the next
// check and for raising the error.
inline constexpr std::size_t kStackReserve = 256 * 1024;

// Whether less than kStackReserve bytes of this thread's stack are left below the caller
// (false where the platform does not tell the stack's bounds).
bool stack_nearly_full();

class DepthGuard {
  public:
    explicit DepthGuard(int &depth, int limit = kMaxDepth) : m_depth(depth) {
        ++m_depth;
        if (m_depth > limit) {
            --m_depth;
            throw NestingError();
        }
        if (m_depth % kStackCheckEvery == 0 && stack_nearly_full()) {
            --m_depth;
            throw NestingError(std::nullopt, NestingError::Kind::Stack);
        }
    }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;

  private:
    int &m_depth;
};

} // namespace pemrix
