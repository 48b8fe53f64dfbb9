#!/bin/bash
# Sets up, checks the form of the lines changed since main (format_check.sh),
# builds with the default compilers (GCC) and runs every test; then
# builds the programs marked for the sanitizers (AddressSanitizer, UBSan)
# with Clang and runs their tests again there, with a short run of each
# libFuzzer target. Both builds fail on a compiler warning. Both compilers of
# Debian 12 stay in use this way. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/format_check.sh
bash scripts/build.sh -DVRNT_WERROR=ON
jobs=$(nproc)
(cd build && ctest --output-on-failure -j "$jobs" --timeout 900)

echo "== sanitizer pass =="
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DVRNT_SANITIZE=ON -DVRNT_FUZZ=ON -DVRNT_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs" --target sanitize_all
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900 -L sanitize)
