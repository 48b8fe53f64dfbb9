#!/bin/bash
# Sets up, builds and runs every test. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
cd "${VRNT_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" --timeout 900
