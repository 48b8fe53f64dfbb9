#!/bin/bash
# Assembles the fixture port's bundle tree: a copy of its sources plus what is
# built from them here: FFmpeg stand-in archives for x86-64 Linux, the
# store-tool stand-in libraries, and the profile for profile-guided
# optimisation, made by running the fixture itself built with instrumentation.
#
# usage: stage.sh SOURCES STAGE CLANG AR LLVM_PROFDATA
set -euo pipefail
src=$1 stage=$2 cc=$3 ar=$4 profdata=$5
work=$stage.work
rm -rf "$stage" "$work"
mkdir -p "$stage" "$work/run"
cp -R "$src"/. "$stage"/

# FFmpeg stand-ins: one call per library.
bash "$(dirname "$0")/ffmpeg_stand_ins.sh" "$cc" "$ar" x86_64-linux-gnu "$work" "$stage/ffmpeg/lib_x86_64"

# The FidelityFX stand-ins, one per CPU word.
for cpu in x86_64 aarch64; do
    printf 'int fidelityfx_stand_in(void) { return 1; }\n' >"$work/ffx.c"
    "$cc" --target=$cpu-linux-gnu -shared -nostdlib -fPIC -fuse-ld=lld -Wl,--build-id=none \
        "$work/ffx.c" -o "$stage/tools/libamd_fidelityfx_vk_$cpu.so"
    chmod 0644 "$stage/tools/libamd_fidelityfx_vk_$cpu.so"
done

# The profile: build the fixture with instrumentation, run it once on a
# configuration file, merge what it counted.
objs=()
flags=(-O2 -fprofile-instr-generate -I"$stage/include" -I"$stage/runtime" -I"$stage/ffmpeg/include"
       -DZQR_VULKAN -I"$stage/vulkan/include" -DZQR_FRAME_LIMIT=60)
for c in "$stage"/gen/src/*.c "$stage"/gen/src/overrides/*.c "$stage"/gen/match/*.c \
         "$stage"/gen/zqr_table.c "$stage"/runtime/*.c; do
    o="$work/$(echo "${c#$stage/}" | tr / _).o"
    "$cc" "${flags[@]}" -w -c "$c" -o "$o"
    objs+=("$o")
done
"$cc" -fprofile-instr-generate "${objs[@]}" \
    "$stage"/ffmpeg/lib_x86_64/lib{avformat,avcodec,swresample,avutil}.a -o "$work/run/fixture"
# The program reads the configuration beside it; it runs in that folder,
# where it leaves its report.
printf 'ZQR_GAME_DIR=/games/VARNHOLT\nZQR_FRAME_LIMIT=60\n' >"$work/run/Corvanthile.cfg"
(cd "$work/run" && LLVM_PROFILE_FILE="$work/fixture.profraw" ./fixture >/dev/null)
mkdir -p "$stage/pgo"
"$profdata" merge -o "$stage/pgo/vrnt.profdata" "$work/fixture.profraw"
rm -rf "$work"
