#!/bin/bash
# Sets up and checks the form of every C and C++ file; builds with
# the default compilers (GCC) and runs every test; then builds the programs
# marked for the sanitizers (AddressSanitizer, UBSan) with Clang and runs
# their tests again there, with a short run of each libFuzzer target; then
# builds the programs whose tests run threads with ThreadSanitizer (Clang)
# and runs their tests a third time. Every build fails on a compiler
# warning. Both compilers of Debian 12 stay in use this way. Exits non-zero
# when any check or test fails.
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

echo "== thread sanitizer pass =="
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DVRNT_TSAN=ON -DVRNT_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target tsan_all
# A report fails the program at its exit (TSan's exit code 66), also in a
# launcher that a test starts, and names both threads' stacks in full. Left
# out: the 4 GiB writer limits (one thread, and 15 minutes under TSan) and
# the window walk (the frame's threads are the same in the window tests,
# and twelve languages of drawing under TSan would take most of CI's hour).
(cd build-tsan && TSAN_OPTIONS=second_deadlock_stack=1:history_size=4 \
    ctest --output-on-failure -j "$jobs" --timeout 900 -L tsan -E '^writer_limits\.four_gib|^Walk\.')
