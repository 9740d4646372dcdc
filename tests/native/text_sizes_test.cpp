// The lengths the script writers reserve before they write a long line: repr_int_size is
// the length of repr(int) for every int. A wrong length costs no byte of a script, only a
// second copy of the line, so only a test shows it.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "_shared/text.hpp"
#include "check.hpp"

namespace pemrix::native_test {

namespace {

void int_size_cases() {
    std::vector<std::int64_t> xs = {0, 1, -1, std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int64_t>::min()};
    // each power of ten and its neighbours, both signs: where the digit count steps
    for (std::int64_t p = 1; p <= std::numeric_limits<std::int64_t>::max() / 10; p *= 10)
        for (std::int64_t x : {p - 1, p, p + 1, 10 * p - 1, 10 * p})
            xs.insert(xs.end(), {x, -x});
    // each power of two and its neighbours, where the estimate from the bit length steps
    for (int b = 1; b < 63; ++b) {
        const std::int64_t p = std::int64_t{1} << b;
        xs.insert(xs.end(), {p - 1, p, p + 1, -p});
    }
    for (std::int64_t x : xs)
        check(repr_int_size(x) == repr_int(x).size(),
              "repr_int_size(" + repr_int(x) +
                  ") = " + repr_int(static_cast<std::int64_t>(repr_int_size(x))));
}

} // namespace

void text_sizes_tests() { int_size_cases(); }

} // namespace pemrix::native_test
