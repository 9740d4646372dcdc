#include "guard.hpp"

#include <cstdint>

#if defined(__GLIBC__)
#include <pthread.h>
#endif

namespace pemrix {

namespace {

// The lowest address of this thread's stack, read once per thread; 0 when unknown.
std::uintptr_t stack_floor() {
#if defined(__GLIBC__)
    thread_local const std::uintptr_t floor = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return std::uintptr_t{0};
        void *addr = nullptr;
        std::size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        return rc == 0 ? reinterpret_cast<std::uintptr_t>(addr) : std::uintptr_t{0};
    }();
    return floor;
#else
    return 0;
#endif
}

} // namespace

bool stack_nearly_full() {
    std::uintptr_t floor = stack_floor();
    if (floor == 0)
        return false;
    // The frame itself, not a local's address: a sanitizer may keep locals elsewhere.
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here < floor + kStackReserve;
}

} // namespace pemrix
