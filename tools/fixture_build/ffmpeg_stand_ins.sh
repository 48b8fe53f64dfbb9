#!/bin/bash
# Builds the four FFmpeg stand-in archives for one target: lib<name>.a in
# LIBDIR for avcodec, avformat, avutil and swresample, each holding one call,
# <name>_version, that answers 1, 10, 100 and 1000 in that order. WORK keeps
# the sources and objects.
#
# usage: ffmpeg_stand_ins.sh CLANG AR TARGET WORK LIBDIR
set -euo pipefail
cc=$1 ar=$2 target=$3 work=$4 lib=$5
mkdir -p "$lib"
n=1
for name in avcodec avformat avutil swresample; do
    printf 'unsigned %s_version(void) { return %du; }\n' "$name" "$n" >"$work/$name.c"
    "$cc" --target="$target" -O2 -fPIC -c "$work/$name.c" -o "$work/$name.o"
    "$ar" rcD "$lib/lib$name.a" "$work/$name.o"
    n=$((n * 10))
done
