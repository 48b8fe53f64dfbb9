#pragma once
// Every command line the build gives the C compiler: the architecture and
// code-generation flags, the option flags of the generated game sources
// ("page" sources), of the port's run-time sources and of the match tables,
// the linker flags and libraries of each kind of build, and the printed form
// of a flag list. The builders read the Build Options in `settings`, the
// PGO profile chosen by the build's probe (`pgo_profile`) and, for a build
// for this computer, whether the chosen compiler is a Clang. Each call
// returns a new list; nothing is shared between builds. Task thread (the
// build) and main thread (the check report).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/build/cross_targets.h"

namespace launcher {

struct Task;

using Flags = std::vector<std::string>;

// The profile every compile uses; empty: PGO off. Emptied at the start of
// every build's PGO step and set when the compiler accepts the profile.
// Written only by the build task.
extern std::string pgo_profile;

// This computer: nothing (the compiler builds for the machine it runs on);
// cross: --target= and --sysroot=.
Flags spec_arch_flags(const Build_Spec& spec);
// The code-generation flags of every C source.
Flags common_flags(const Build_Spec& spec);
// The option flags of the generated game sources.
Flags page_option_flags(const Build_Spec& spec);
// The option flags of the run-time sources; also printed by --check.
Flags runtime_option_flags(const Build_Spec& spec);
// The linker flags.
Flags link_option_flags(const Build_Spec& spec);

// The list printed into a text: ["a", "b"], with a backslash before every
// double quote or backslash inside an item. In temporary memory.
std::string_view flags_text(std::span<const std::string> flags);

// The four compile lists of a build and the FFmpeg it links.
struct Compile_Lists {
    Flags page;              // generated game sources
    Flags match;             // generated match tables
    Flags runtime;           // run-time sources, the executable table, the overrides
    Flags glue;              // the Android native-activity glue (Android only)
    std::string ffmpeg_dir;  // folder whose ffmpeg_sub holds the archives; empty for Android
    std::string ffmpeg_sub;  // "lib" or "lib_x86_64"
    std::string own_ffmpeg;  // the user's own FFmpeg folder when it is used, else empty
};
// Assembles the lists after the PGO probe. A build for this computer uses the
// user's own FFmpeg when data_path("ffmpeg")/lib/libavcodec.a exists, and
// then logs "FFmpeg: your own build in %s".
Compile_Lists compile_lists(Task& t, const Build_Spec& spec);

// compiler, flags, "-c", src, "-o", obj.
Flags compile_command(std::string_view compiler, std::span<const std::string> flags, std::string_view src,
                      std::string_view obj);
// compiler, arch flags, link flags, "-o" output, "@" rsp, then the libraries.
Flags link_command(std::string_view compiler, const Build_Spec& spec, const Compile_Lists& lists,
                   std::string_view output, std::string_view rsp);

}  // namespace launcher
