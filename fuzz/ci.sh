#!/usr/bin/env bash
# The short fuzzing run of CI: builds the fuzzing modules, then runs each target for a
# bounded time (FUZZ_SECONDS, default 45) on its saved corpus. A sanitizer report, a crash,
# a time-out or a memory blow-up fails the run, and so does any Python-level finding of the
# targets whose findings are all fixed. The script back end's targets run in collect mode
# while findings posted to its developers are open (tests/test_fuzz_findings.py lists them):
# their findings are listed, the run goes on.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${FUZZ_SECONDS:-45}"
PEMRIX_FUZZ_JOBS="${PEMRIX_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}" "$here/build.sh" >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/pemrix-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0
for target in model_parser data_parser compile_scipy compile_gurobi script; do
    # CI leaves the committed corpus as it is: new inputs go to a scratch folder.
    mkdir -p "$work/$target"
    collect=""
    case "$target" in compile_gurobi | script) collect="$work/findings-$target" ;; esac
    echo "fuzz: $target for ${seconds}s"
    if ! PEMRIX_FUZZ_COLLECT="$collect" "$here/run.sh" "$target" -max_total_time="$seconds" \
        "$work/$target" >"$work/$target.log" 2>&1; then
        echo "fuzz: $target FAILED" >&2
        tail -60 "$work/$target.log" >&2
        status=1
    fi
    grep -a -E "^(#[0-9]+[[:space:]]+DONE|Done)" "$work/$target.log" | tail -2 || true
    if [ -n "$collect" ] && [ -d "$collect" ]; then
        echo "fuzz: $target open findings: $(find "$collect" -name '*.txt' | wc -l)"
    fi
done
exit "$status"
