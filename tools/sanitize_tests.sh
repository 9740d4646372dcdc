#!/usr/bin/env bash
# Runs tests against extension modules built with AddressSanitizer and
# UndefinedBehaviorSanitizer. A memory error or undefined behaviour in the native core stops
# the run with a report instead of passing unnoticed.
#   tools/sanitize_tests.sh                 # the tests of the native modules
#   tools/sanitize_tests.sh tests/test_x.py # chosen tests
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PEMRIX_SANITIZE_BUILD:-$root/build/sanitize}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEMRIX_SANITIZE=ON \
    -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)"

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
        "$root"/tests/test_fuzz_findings.py
fi
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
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
PYTHONPATH="$pkg" python3 -m pytest -p no:cacheprovider --rootdir "$root" -c "$root/pytest.ini" "${args[@]}"
