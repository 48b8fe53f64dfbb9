#!/bin/bash
# Configures and builds into build/ (or $VRNT_BUILD_DIR) with clang and Ninja.
# Extra arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${VRNT_BUILD_DIR:-build}
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
