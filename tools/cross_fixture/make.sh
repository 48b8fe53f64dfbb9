#!/bin/bash
# Assembles the cross-build files of the fixture bundle from Debian's cross
# packages (libc6-dev-arm64-cross, gcc-aarch64-linux-gnu) and small sources
# of our own; nothing is downloaded. The real bundle carries real sysroots
# and runtimes in the same places.
#
#   cross/linux_arm64/sysroot   glibc headers and libraries for 64-bit ARM
#                               Linux, GCC's start files and libgcc, stub
#                               libssl.so.3 and libcrypto.so.3
#   cross/linux_arm64/ffmpeg    four small aarch64 FFmpeg stand-in archives
#   cross/android_arm64/sysroot the same headers, start files and stub
#                               libraries with Android's names, a builtins
#                               archive and the native-activity glue
#   cross/android_arm64/apk     the app's compiled manifest, resource table
#                               and res tree
#   appimage/                   our own small static AppImage runtimes
#
# usage: make.sh STAGE CLANG AR PACKAGE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$1 cc=$2 ar=$3 package=$4
work=$stage.work
rm -rf "$stage" "$work"
mkdir -p "$stage" "$work"

gnu=/usr/aarch64-linux-gnu
gcc_dir=$(ls -d /usr/lib/gcc-cross/aarch64-linux-gnu/* | sort -V | tail -n 1)
[[ -f $gnu/lib/libc.so.6 && -f $gcc_dir/crtbegin.o ]] || {
    echo "make.sh: needs the packages libc6-dev-arm64-cross and gcc-aarch64-linux-gnu" >&2
    exit 1
}

# The C headers a port's run-time sources may use, with everything they pull
# in (under _GNU_SOURCE, which takes the most branches).
headers() {
    local dest=$1
    printf '#define _GNU_SOURCE 1\n' >"$work/probe.c"
    for h in assert.h ctype.h dirent.h dlfcn.h errno.h fcntl.h fenv.h inttypes.h limits.h locale.h \
             math.h pthread.h sched.h setjmp.h signal.h stdint.h stdio.h stdlib.h string.h strings.h \
             sys/mman.h sys/stat.h sys/time.h sys/types.h sys/wait.h time.h unistd.h wchar.h wctype.h; do
        printf '#include <%s>\n' "$h" >>"$work/probe.c"
    done
    # Optimisation and fortification take branches of their own.
    for flags in "-O0" "-O2" "-O2 -D_FORTIFY_SOURCE=2"; do
        # shellcheck disable=SC2086
        "$cc" --target=aarch64-linux-gnu $flags -nostdinc -isystem "$("$cc" -print-resource-dir)/include" \
            -isystem "$gnu/include" -M "$work/probe.c"
    done | tr ' \\' '\n\n' | grep "^$gnu/include/" | sort -u | while read -r f; do
            mkdir -p "$dest/$(dirname "${f#$gnu/include/}")"
            cp "$f" "$dest/${f#$gnu/include/}"
        done
}

# ---------------------------------------------------------------------------
# 64-bit ARM Linux
linux=$stage/cross/linux_arm64
sys=$linux/sysroot
lib=$sys/usr/lib/aarch64-linux-gnu
gcc_lib=$sys/usr/lib/gcc/aarch64-linux-gnu/$(basename "$gcc_dir")
mkdir -p "$sys/lib" "$lib" "$gcc_lib" "$sys/usr/include"
headers "$sys/usr/include"
for f in crt1.o crti.o crtn.o Scrt1.o libc.so.6 libc_nonshared.a libm.so.6 libdl.a libdl.so.2 \
         libpthread.a libpthread.so.0 libgcc_s.so.1; do
    cp "$gnu/lib/$f" "$lib/$f"
done
cp "$gnu/lib/libm.so.6" "$lib/libm.so"
cp "$gnu/lib/ld-linux-aarch64.so.1" "$sys/lib/ld-linux-aarch64.so.1"
# The linker script names the cross package's own folders: point it at the
# sysroot's (absolute paths in a script inside the sysroot are looked up in it).
sed -e "s|$gnu/lib/ld-linux-aarch64.so.1|/lib/ld-linux-aarch64.so.1|" \
    -e "s|$gnu/lib/|/usr/lib/aarch64-linux-gnu/|g" "$gnu/lib/libc.so" >"$lib/libc.so"
grep -q "$gnu" "$lib/libc.so" && { echo "make.sh: libc.so still names $gnu" >&2; exit 1; }
for f in crtbegin.o crtend.o crtbeginS.o crtendS.o crtbeginT.o libgcc.a libgcc_eh.a libgcc_s.so; do
    cp "$gcc_dir/$f" "$gcc_lib/$f"
done

# OpenSSL 3 stand-ins: the sonames the game is linked against.
for soname in libssl.so.3 libcrypto.so.3; do
    name=${soname%%.so*}
    printf 'int %s_stand_in(void) { return 3; }\n' "$name" >"$work/$name.c"
    "$cc" --target=aarch64-linux-gnu -shared -nostdlib -fPIC -fuse-ld=lld -Wl,-soname,$soname \
        "$work/$name.c" -o "$lib/$soname"
done

# FFmpeg stand-ins: one call per library.
bash "$here/../fixture_build/ffmpeg_stand_ins.sh" "$cc" "$ar" aarch64-linux-gnu "$work" "$linux/ffmpeg/lib"

# ---------------------------------------------------------------------------
# 64-bit ARM Android (API level 29)
android=$stage/cross/android_arm64
asys=$android/sysroot
alib=$asys/usr/lib/aarch64-linux-android/29
mkdir -p "$alib" "$asys/usr/include" "$asys/builtins" "$asys/glue"
headers "$asys/usr/include"
cp "$here/glue/android_native_app_glue.c" "$here/glue/android_native_app_glue.h" "$asys/glue/"

# Start files of a shared library.
printf 'void* __dso_handle __attribute__((visibility("hidden"))) = &__dso_handle;\n' >"$work/crtbegin_so.c"
printf '\n' >"$work/crtend_so.c"
for f in crtbegin_so crtend_so; do
    "$cc" --target=aarch64-linux-android29 -fPIC -c "$work/$f.c" -o "$alib/$f.o"
done

# Stub libraries with Android's sonames; libc, libm and libdl export what
# glibc's do, so that --no-undefined links resolve.
stub() {
    local soname=$1
    shift
    python3 "$here/stub_lib.py" "$work/$soname.s" "$@"
    "$cc" --target=aarch64-linux-android29 -shared -nostdlib -fuse-ld=lld -Wl,-soname,$soname \
        "$work/$soname.s" -o "$alib/$soname"
}
stub libc.so "$gnu/lib/libc.so.6"
stub libm.so "$gnu/lib/libm.so.6"
stub libdl.so "$gnu/lib/libdl.so.2"
for soname in libandroid.so liblog.so libaaudio.so libmediandk.so; do
    stub $soname
done
cp "$gcc_dir/libgcc.a" "$asys/builtins/libclang_rt.builtins-aarch64-android.a"

python3 "$here/apk_files.py" "$android/apk" "$package"

# ---------------------------------------------------------------------------
# AppImage runtimes
mkdir -p "$stage/appimage"
cc_x86=$(command -v gcc || command -v cc)
"$cc_x86" -static -O2 -s -o "$stage/appimage/runtime-x86_64" "$here/appimage_runtime.c"
aarch64-linux-gnu-gcc -static -O2 -s -o "$stage/appimage/runtime-aarch64" "$here/appimage_runtime.c"
cp "$here/appimage_README.txt" "$stage/appimage/README.txt"

rm -rf "$work"
