#!/bin/bash
# Checks the form of the C and C++ files against .clang-format, each file
# whole: every tracked file, or with BASE only the files changed since BASE
# (committed or not). The fixture port's sources stand in for generated
# code and keep their own form (tools/fixture_port/.clang-format). Prints
# what clang-format would change and fails when there is anything;
# `clang-format -i FILE` puts a file in form.
#   bash scripts/format_check.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-}
if ! git rev-parse -q --verify HEAD >/dev/null 2>&1; then
    echo "format: not a git checkout: nothing to check"
    exit 0
fi
exts=('*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [[ -n "$base" ]]; then
    mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- "${exts[@]}")
    what="the C and C++ files changed since $base"
else
    mapfile -t files < <(git ls-files -- "${exts[@]}")
    what="every C and C++ file"
fi
if ((${#files[@]} == 0)); then
    echo "format: no C or C++ file to check"
    exit 0
fi
# One run over all of them; a file out of form is named in its warnings.
mapfile -t bad < <(clang-format --dry-run --Werror "${files[@]}" 2>&1 |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
for f in "${bad[@]}"; do
    clang-format "$f" | diff -u --label "$f" --label "$f (in form)" "$f" - || true
done
if ((${#bad[@]} == 0)); then
    echo "format: $what (${#files[@]}) in form"
    exit 0
fi
echo "format: ${#bad[@]} of ${#files[@]} files are not in the form of .clang-format;" \
     "run: clang-format -i ${bad[*]}" >&2
exit 1
