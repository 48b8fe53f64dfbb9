#!/bin/bash
# Configures and builds into build/ (or $VRNT_BUILD_DIR) with Ninja and the
# system's default compilers (GCC 12 on Debian 12; CC and CXX choose others).
# Extra arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${VRNT_BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
