#!/bin/bash
# Checks the C and C++ lines that changed since the branch left main
# (committed or not) against .clang-format, and only those: the rest of the
# tree keeps its form until someone edits it. Prints what clang-format would
# change and fails when there is anything; `git clang-format BASE` applies
# it. Nothing to check outside a git checkout or without a main to compare
# with.
#   bash scripts/format_check.sh [BASE]     (default: main, else origin/main)
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-}
if ! git rev-parse -q --verify HEAD >/dev/null 2>&1; then
    echo "format: not a git checkout: nothing to check"
    exit 0
fi
if [[ -z "$base" ]]; then
    for b in main origin/main; do
        if git rev-parse -q --verify "$b^{commit}" >/dev/null; then
            base=$b
            break
        fi
    done
fi
if [[ -z "$base" ]]; then
    echo "format: no main branch to compare with: nothing to check"
    exit 0
fi
fork=$(git merge-base "$base" HEAD)
# git clang-format --diff exits 0 either way: its diff is the answer.
out=$(git clang-format --binary clang-format --extensions c,cc,cpp,h,hpp --diff "$fork" --)
if ! grep -q '^diff ' <<<"$out"; then
    echo "format: the lines changed since $base are in form"
    exit 0
fi
echo "$out"
echo "format: the lines above changed since $base and are not in the form of .clang-format;" \
     "run: git clang-format $fork" >&2
exit 1
