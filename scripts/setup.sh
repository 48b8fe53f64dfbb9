#!/bin/bash
# Installs, by Debian package name, everything the build, the tests and the
# demo need. Cheap when nothing is missing: only dpkg is asked.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=$(sed 's/#.*//' scripts/packages/*.txt | xargs -n1 | sort -u)
missing=()
for p in $pkgs; do
    st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$st" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    sudo=()
    [[ "$(id -u)" == 0 ]] || sudo=(sudo)
    echo "setup: installing ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
        --no-install-recommends "${missing[@]}" </dev/null
fi
