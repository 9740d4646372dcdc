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

# gcc 12's runtime takes a thread's dynamic TLS block whose address lies 16 bytes past a page
# boundary for one laid out as glibc 2.19 did, and reads the two words before it as the block's
# start and size. Since glibc 2.25 nothing of the kind stands there: under AddressSanitizer
# those words are its header of the malloc'd block, which lies there whenever the block is the
# first chunk of a page. LeakSanitizer then scans that made-up range and crashes inside its
# own scan ("Tracer caught signal 11" in ScanRangeForPointers), as threads and allocations
# happen to fall. Nothing is lost without the interception: glibc allocates these blocks with
# malloc and points at them from the thread's own data, which the leak check scans.
tls_option="intercept_tls_get_addr=0"

# The C++ tests carry the sanitizers' runtimes themselves: no interpreter, no preloading. The
# undefined-behaviour checks stop the test at their first report, and the leak check runs at
# its exit.
(cd "$build" && UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:$tls_option" ctest --output-on-failure)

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
export ASAN_OPTIONS="detect_leaks=1:leak_check_at_exit=0:abort_on_error=1:$tls_option"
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
status=0
PYTHONPATH="$pkg" python3 "$root/tools/leak_checked_pytest.py" -p no:cacheprovider \
    --rootdir "$root" -c "$root/pytest.ini" "${args[@]}" 2>&1 | tee "$log" || status=$?
[ "$status" -eq 0 ] || exit "$status"
# nanobind counts its instances, types and functions still alive when a module is freed: a
# reference that a binding took and never dropped.
if grep -q '^nanobind: leaked' "$log"; then
    echo "sanitize_tests: nanobind reports leaked objects (above)" >&2
    exit 1
fi
