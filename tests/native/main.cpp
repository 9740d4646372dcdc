/*
 * Runs the native test groups one after another, then turns their shared failure count into the
 * process's exit status.
 */
#include <cstdio>

#include "check.hpp"

int main() {
    using namespace pemrix::native_test;
    bounds_tests();
    bound_walk_tests();
    coef_map_tests();
    column_registry_tests();
    doubles_tests();
    domain_tests();
    evaluate_tests();
    keyed_loops_tests();
    operator_tests();
    solve_facts_tests();
    text_set_tests();
    text_sizes_tests();
    value_set_tests();
    value_tests();
    // The count is read once, after the last group, so a group called below this point could fail
    // and still exit 0.
    if (failures() != 0) {
        std::fprintf(stderr, "%d native test case(s) failed\n", failures());
        return 1;
    }
    return 0;
}
