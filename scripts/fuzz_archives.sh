#!/bin/bash
# Runs the archive readers' libFuzzer targets (ZIP directory and unpacking,
# RAR5 listing and decoding, game file lists) under AddressSanitizer and
# UBSan for longer than the test pass does: SECONDS each (default 600), all
# three at once. The corpora grow in build-fuzz/ and are kept between runs;
# a crash leaves its input there as crash-* and fails the script.
#   bash scripts/fuzz_archives.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVRNT_SANITIZE=ON -DVRNT_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target zip_fuzz game_archives_fuzz rar5_fuzz
shared=$(cd build-fuzz && cmake -L -N . 2>/dev/null | sed -n 's/^VRNT_SHARED_DIR:PATH=//p')
run() {
    local name=$1 exe=$2
    shift 2
    mkdir -p "build-fuzz/corpus/$name"
    (cd build-fuzz && "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
        -print_final_stats=1 "corpus/$name" "$@" >"corpus/$name.log" 2>&1)
}
pids=()
run zip launcher/mods/zip_fuzz "$PWD/tests/fixtures/fuzz/zip" & pids+=($!)
run filelist launcher/mods/game_archives_fuzz "$PWD/tests/fixtures/fuzz/filelist" & pids+=($!)
seeds=()
[[ -d "$shared/fixtures/rar5" ]] && seeds=("$shared/fixtures/rar5")
run rar5 launcher/rar5/rar5_fuzz "${seeds[@]}" & pids+=($!)
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for n in zip filelist rar5; do
    echo "== $n: $(grep -E '^#[0-9]+.*DONE|^stat::number_of_executed_units' "build-fuzz/corpus/$n.log" | tail -1)"
done
if ((status)); then
    echo "A fuzz target failed: see build-fuzz/corpus/*.log and build-fuzz/crash-*" >&2
fi
exit $status
