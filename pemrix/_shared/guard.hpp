// Nesting limits and the depth guard for recursive walks: input nested too deeply is
// refused with NestingError instead of overflowing the C++ stack (which would kill the
// user's interpreter).
#pragma once

#include <string_view>

#include "errors.hpp"

namespace pemrix {

// How deeply a model or data file may nest: every bracket, operator, sum, call, forall and
// data list counts one level. The parser refuses deeper input at the line where it
// happens, so every later stage sees at most this many levels.
inline constexpr int kNestingLimit = 500;
// Recursion budget of the walks over trees and data (conversion to and from Python, the
// back ends' evaluators and dispatchers). A tree the parser admits costs each of them at
// most a few frames per level, so the budget never refuses one; deeper hand-built trees
// get the same NestingError.
inline constexpr int kMaxDepth = 5 * kNestingLimit;

inline constexpr std::string_view kNestingTooDeep =
    "Nesting deeper than 500 levels (brackets, operators, sums, calls, foralls or data lists).";
inline constexpr std::string_view kNestingHint =
    "Hint: write a long sum of terms with sum(...), drop brackets that are not needed, and "
    "split a deep expression into parameters computed beforehand.";

class DepthGuard {
  public:
    explicit DepthGuard(int &depth, int limit = kMaxDepth) : m_depth(depth) {
        if (++m_depth > limit) {
            --m_depth;
            throw NestingError();
        }
    }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;

  private:
    int &m_depth;
};

} // namespace pemrix
