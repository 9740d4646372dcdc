#!/usr/bin/env bash
# Runs tests against extension modules built with AddressSanitizer and
# UndefinedBehaviorSanitizer. A memory error or undefined behaviour in the native core stops
# the run with a report instead of passing unnoticed; memory that the tests left unreachable
# (LeakSanitizer) or objects that nanobind finds still alive at exit fail it afterwards.
# The C++ tests of tests/native run first, under CTest, then the Python tests.
#   tools/sanitize_tests.sh                 # the tests of the native modules
#   tools/sanitize_tests.sh tests/test_x.py # chosen tests
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PEMRIX_SANITIZE_BUILD:-$root/build/sanitize}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEMRIX_SANITIZE=ON \
    -DPEMRIX_NATIVE_TESTS=ON -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)"

# The C++ tests carry the sanitizers' runtimes themselves: no interpreter, no preloading. The
# undefined-behaviour checks stop the test at their first report, and the leak check runs at
# its exit.
(cd "$build" && UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" ctest --output-on-failure)

# A package tree of its own: the Python sources plus the sanitized modules, so neither a
# developer build nor an installed package can be picked up instead.
pkg="$(mktemp -d "${TMPDIR:-/tmp}/pemrix-san.XXXXXX")"
trap 'rm -rf "$pkg"' EXIT
(cd "$root" && git ls-files -z pemrix | grep -zv '\.\(cpp\|hpp\|def\)$' |
    xargs -0 cp --parents -t "$pkg")
cp "$build"/pemrix/*.so "$pkg/pemrix/"

if [ "$#" -eq 0 ]; then
    set -- "$root"/tests/test_values.py "$root"/tests/test_fault_notes.py \
        "$root"/tests/test_record_sets.py "$root"/tests/test_opl_parser.py \
        "$root"/tests/test_opl_parser_robust.py "$root"/tests/test_matrix_*.py \
        "$root"/tests/test_end_to_end_models.py "$root"/tests/test_script_frame.py \
        "$root"/tests/test_script_data_section.py "$root"/tests/test_script_expressions.py \
        "$root"/tests/test_script_constraints.py "$root"/tests/test_resource_limits.py \
        "$root"/tests/test_fuzz_findings.py "$root"/tests/test_script_logic.py \
        "$root"/tests/test_script_end_to_end.py "$root"/tests/test_compiler_server.py
fi
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
# Every Python object a heap block that LeakSanitizer tracks and scans (pymalloc's arenas
# are neither). The leak check runs once, after the tests, while the interpreter is whole
# (tools/leak_checked_pytest.py); at exit CPython leaves its own modules unfreed on purpose,
# so no check runs there, in child processes either.
export PYTHONMALLOC=malloc
export ASAN_OPTIONS="detect_leaks=1:leak_check_at_exit=0:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan_suppressions.txt:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Sanitized frames are several times larger: the deep-nesting tests get the stack room that
# an ordinary build needs at their depth (the walks refuse, never crash, with less).
ulimit -s 262144 2>/dev/null || true
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Test paths given relative to the checkout stay valid after the change of directory.
args=()
for a in "$@"; do
    if [ -e "$root/$a" ]; then args+=("$root/$a"); else args+=("$a"); fi
done
cd "$pkg"
log="$pkg/.pytest-output"
# gcc 12's LeakSanitizer now and then dies inside its own scan ("Tracer caught signal 11" in
# ScanRangeForPointers, seen on a loaded machine, after the tests had passed): such a run says
# nothing about the tests and is made once more. Any other failure stands.
for attempt in 1 2; do
    status=0
    PYTHONPATH="$pkg" python3 "$root/tools/leak_checked_pytest.py" -p no:cacheprovider \
        --rootdir "$root" -c "$root/pytest.ini" "${args[@]}" 2>&1 | tee "$log" || status=$?
    if [ "$status" -eq 0 ] || [ "$attempt" -eq 2 ] ||
        ! grep -q '^==[0-9]*==LeakSanitizer has encountered a fatal error' "$log"; then
        break
    fi
    echo "sanitize_tests: LeakSanitizer failed inside its own scan; running the tests again" >&2
done
[ "$status" -eq 0 ] || exit "$status"
# nanobind counts its instances, types and functions still alive when a module is freed: a
# reference that a binding took and never dropped.
if grep -q '^nanobind: leaked' "$log"; then
    echo "sanitize_tests: nanobind reports leaked objects (above)" >&2
    exit 1
fi
