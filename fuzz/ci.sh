#!/usr/bin/env bash
# The short fuzzing run of CI: builds the fuzzing modules, then runs each target for a
# bounded time (FUZZ_SECONDS, default 30) on its saved corpus, several targets at once
# (FUZZ_PARALLEL, default: one per two cores, at most all five). A sanitizer report, a crash,
# a time-out, a memory blow-up or any Python-level finding fails the run. Replaying a corpus
# is not bounded by the time: the script target's replay takes about a minute.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${FUZZ_SECONDS:-30}"
cores="$(nproc 2>/dev/null || echo 2)"
parallel="${FUZZ_PARALLEL:-$(((cores + 1) / 2))}"
[ "$parallel" -ge 1 ] || parallel=1
work="$(mktemp -d "${TMPDIR:-/tmp}/pemrix-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if ! PEMRIX_FUZZ_JOBS="${PEMRIX_FUZZ_JOBS:-$cores}" "$here/build.sh" >"$work/build.log" 2>&1; then
    echo "fuzz: the build of the fuzzing modules FAILED" >&2
    grep -a -E -A3 "error|FAILED" "$work/build.log" | head -40 >&2
    exit 1
fi
targets=(model_parser data_parser compile_scipy compile_gurobi script)
# The slowest first, so that the others fill in beside it.
order=(script compile_scipy compile_gurobi data_parser model_parser)
for target in "${order[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    # CI leaves the committed corpus as it is: new inputs go to a scratch folder.
    mkdir -p "$work/$target"
    (
        rc=0
        "$here/run.sh" "$target" -max_total_time="$seconds" "$work/$target" \
            >"$work/$target.log" 2>&1 || rc=$?
        echo "$rc" >"$work/$target.rc"
    ) &
done
wait
status=0
for target in "${targets[@]}"; do
    rc="$(cat "$work/$target.rc" 2>/dev/null || echo missing)"
    echo "fuzz: $target"
    grep -a -E "^(#[0-9]+[[:space:]]+DONE|Done)" "$work/$target.log" | tail -2 || true
    if [ "$rc" != 0 ]; then
        echo "fuzz: $target FAILED (exit $rc)" >&2
        tail -60 "$work/$target.log" >&2
        status=1
    fi
done
exit "$status"
