// Depth guard for recursive walks: deep nesting raises RecursionError instead of
// overflowing the C++ stack (which would kill the user's interpreter).
#pragma once

#include "errors.hpp"

namespace pemrix {

inline constexpr int kMaxDepth = 900;

class DepthGuard {
  public:
    explicit DepthGuard(int &depth, int limit = kMaxDepth) : m_depth(depth) {
        if (++m_depth > limit) {
            --m_depth;
            throw RecursionError("maximum recursion depth exceeded");
        }
    }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;

  private:
    int &m_depth;
};

} // namespace pemrix
