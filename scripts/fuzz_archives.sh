#!/bin/bash
# Runs the libFuzzer targets of the readers of outside input (ZIP directory
# and unpacking, RAR5 listing and decoding, game file lists, the mods' batch
# files) under AddressSanitizer and UBSan for longer than the test pass
# does: SECONDS each (default 600) on JOBS cores each (default 4, libFuzzer's
# fork mode), two targets at a time. The corpora grow in build-fuzz/ and are
# kept between runs; a crash, leak, time-out or memory blow-up leaves its
# input in build-fuzz/artifacts/<target>/ and fails the script.
#   bash scripts/fuzz_archives.sh [SECONDS [JOBS]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=${2:-4}
bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVRNT_SANITIZE=ON -DVRNT_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target zip_fuzz game_archives_fuzz rar5_fuzz batch_fuzz
# A batch file runs at most 1,000,000 statements; under the sanitizers and
# the fuzzer's tracing the longest such run takes about 15 s, so that target
# gets a longer time-out than the readers.
run() {
    local name=$1 timeout=$2 exe=$3
    shift 3
    mkdir -p "build-fuzz/corpus/$name" "build-fuzz/artifacts/$name"
    (cd build-fuzz && "$exe" -fork="$jobs" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2560 \
        -artifact_prefix="artifacts/$name/" -print_final_stats=1 "corpus/$name" "$@" >"corpus/$name.log" 2>&1)
}
status=0
run zip 20 launcher/mods/zip_fuzz "$PWD/tests/fixtures/fuzz/zip" & a=$!
run rar5 20 launcher/rar5/rar5_fuzz "$PWD/tests/fixtures/fuzz/rar5" "$PWD/tests/fixtures/rar5" & b=$!
wait $a || status=1
wait $b || status=1
run filelist 20 launcher/mods/game_archives_fuzz "$PWD/tests/fixtures/fuzz/filelist" & a=$!
run batch 60 launcher/mods/batch_fuzz "$PWD/tests/fixtures/fuzz/batch" & b=$!
wait $a || status=1
wait $b || status=1
for n in zip rar5 filelist batch; do
    log=build-fuzz/corpus/$n.log
    echo "== $n: $(grep -E '^#[0-9]+' "$log" | tail -1)"
    found=$(ls "build-fuzz/artifacts/$n/" | grep -E '^(crash|leak|timeout|oom)-' || true)
    if [[ -n "$found" ]]; then
        echo "   findings: $(echo $found)"
        status=1
    fi
done
if ((status)); then
    echo "A fuzz target failed: see build-fuzz/corpus/*.log and build-fuzz/artifacts/" >&2
fi
exit $status
