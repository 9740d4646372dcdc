// The native tests' one helper: a failed case prints its own text and is counted, and the
// executable exits with a failure when any case failed, which is what CTest reads.
#pragma once

#include <cstdio>
#include <string>

namespace pemrix::native_test {

// The failures so far, over every table of the run.
inline int &failures() {
    static int count = 0;
    return count;
}

inline void fail(const std::string &what) {
    ++failures();
    std::fprintf(stderr, "FAIL %s\n", what.c_str());
}

inline void check(bool ok, const std::string &what) {
    if (!ok)
        fail(what);
}

// The tables, one function per file.
void bounds_tests();
void bound_walk_tests();
void coef_map_tests();
void column_registry_tests();
void doubles_tests();
void domain_tests();
void evaluate_tests();
void keyed_loops_tests();
void operator_tests();
void solve_facts_tests();
void text_set_tests();
void text_sizes_tests();
void value_set_tests();
void value_tests();

} // namespace pemrix::native_test
