#!/bin/bash
# Sets up, builds the launcher (and what it embeds) and runs its main job on
# a fresh demo home. Only the launcher's own target is built: the tests are
# scripts/test.sh's to build and run. The build folder is build/ (or
# $VRNT_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=${VRNT_BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j "$(nproc)" --target vrnt-launcher
launcher=$(cd "$dir" && pwd)/vrnt-launcher
home=$PWD/demo-home
rm -rf "$home"
mkdir -p "$home"
echo "demo: a fake install of the game under $home"
python3 tools/make_fixture_game.py --home "$home"
echo "demo: HOME=$home $dir/vrnt-launcher --check"
env -u XDG_DATA_HOME HOME="$home" "$launcher" --check
echo "demo: HOME=$home $dir/vrnt-launcher --build"
env -u XDG_DATA_HOME HOME="$home" "$launcher" --build
echo "demo: the built game, started in its folder"
(cd "$home/.local/share/vrnt-launcher/game" && ./Corvanthile)
