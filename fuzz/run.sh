#!/usr/bin/env bash
# Runs one fuzz target against the modules that fuzz/build.sh built, on its saved corpus.
#   fuzz/run.sh TARGET [libFuzzer options]
#   fuzz/run.sh compile_scipy -max_total_time=30            # what CI runs, per target
#   fuzz/run.sh script -runs=1000000 -jobs=1 -workers=1      # a long campaign
# New inputs that find new coverage are added to fuzz/corpus/TARGET; findings are written to
# fuzz/findings/ (crash-*, timeout-*, oom-*) with the report on standard error.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
target="${1:?usage: fuzz/run.sh TARGET [libFuzzer options]}"
shift
pkg="${PEMRIX_FUZZ_BUILD:-$here/../build/fuzz}/pkg"
[ -d "$pkg/pemrix" ] || { echo "no fuzz build in $pkg: run fuzz/build.sh first" >&2; exit 2; }
runtime="$(python3 -c 'import atheris, os; print(os.path.join(atheris.path(), "asan_with_fuzzer.so"))')"
corpus="$here/corpus/$target"
mkdir -p "$corpus" "$here/findings"
export LD_PRELOAD="$runtime"
# Leaks are the sanitizer test run's business (tools/sanitize_tests.sh): the interpreter
# keeps much of what it allocates until exit, which per-input leak checks would report.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:abort_on_error=1:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export PYTHONPATH="$pkg"
# The compiler's step limit is set per target by fuzz/targets.py (fuzz/checks.py's
# STEP_LIMITS) unless PEMRIX_MAX_STEPS is set here.
ulimit -s 262144 2>/dev/null || true
exec python3 "$here/targets.py" "$target" -dict="$here/opl.dict" -max_len=10240 -timeout=2 -entropic=0 \
    -rss_limit_mb=3072 -artifact_prefix="$here/findings/$target-" -print_final_stats=1 "$@" \
    "$corpus"
