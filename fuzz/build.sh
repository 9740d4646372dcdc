#!/usr/bin/env bash
# Builds the extension modules for fuzzing (clang, libFuzzer coverage hooks, AddressSanitizer
# and UBSan) into build/fuzz, and lays out a package tree of their own in build/fuzz/pkg: the
# Python sources plus these modules, so neither a developer build nor an installed package
# is picked up instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PEMRIX_FUZZ_BUILD:-$root/build/fuzz}"
cc="${PEMRIX_FUZZ_CC:-$(command -v clang-19 || command -v clang)}"
cxx="${PEMRIX_FUZZ_CXX:-$(command -v clang++-19 || command -v clang++)}"
# Warnings are the gcc builds' gate (CI turns -Werror on there); clang's own, such as libstdc++
# deprecations seen through the sanitizer flags, must not stop a fuzzing build.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEMRIX_FUZZ=ON \
    -DPEMRIX_WERROR=OFF \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build "$build" -j"${PEMRIX_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
pkg="$build/pkg"
rm -rf "$pkg" && mkdir -p "$pkg"
(cd "$root" && git ls-files -z pemrix | grep -zv '\.\(cpp\|hpp\|def\)$' |
    xargs -0 cp --parents -t "$pkg")
cp "$build"/pemrix/*.so "$pkg/pemrix/"
echo "$pkg"
