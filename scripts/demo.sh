#!/bin/bash
# Sets up, builds, and runs the launcher's main job on a fresh demo home.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
home=$PWD/demo-home
rm -rf "$home"
mkdir -p "$home"
echo "demo: a fake install of the game under $home"
python3 tools/make_fixture_game.py --home "$home"
echo "demo: HOME=$home build/vrnt-launcher --check"
env -u XDG_DATA_HOME HOME="$home" build/vrnt-launcher --check
echo "demo: HOME=$home build/vrnt-launcher --build"
env -u XDG_DATA_HOME HOME="$home" build/vrnt-launcher --build
echo "demo: the built game, started in its folder"
(cd "$home/.local/share/vrnt-launcher/game" && ./Corvanthile)
