#!/usr/bin/env bash
# Incremental developer build: compiles every extension module into build/dev and
# copies them next to the Python sources, so `PYTHONPATH=. pytest` runs the tree as it is.
# Several people build from one checkout at once, so builds take turns on a lock.
set -euo pipefail
cd "$(dirname "$0")/.."
exec 9>/tmp/pemrix-dev-build.lock
flock 9
B=build/dev
if [ ! -f "$B/CMakeCache.txt" ]; then
  cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
fi
cmake --build "$B" -j"$(nproc)" "$@"
for f in "$B"/pemrix/*.so; do
  [ -e "$f" ] || continue
  dst="pemrix/$(basename "$f")"
  cp -f "$f" "$dst.tmp.$$" && mv -f "$dst.tmp.$$" "$dst"
done
