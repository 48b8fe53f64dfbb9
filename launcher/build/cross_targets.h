#pragma once
// The computers the launcher builds for besides this one, and the record
// that says what one build makes. The table and the native record are
// constant; the selectors read the settings (cross_target, cross_cpu,
// cross_appimage) as they are and keep nothing. Any thread: the cross build
// calls them on the task thread, the Cross-Compile tab on the main thread.
#include <span>
#include <string>
#include <string_view>

namespace launcher {

// One CPU choice of a target.
struct Cross_CPU {
    std::string_view mcpu;   // given to the compiler as -mcpu=, stored in cross_cpu
    std::string_view label;  // shown for the choice
};

// One row of CROSS_TARGETS.
struct Cross_Target {
    std::string_view id;              // stored in cross_target; names the target's folders
    std::string_view name;            // shown; used in log lines and README files
    std::string_view triple;          // given to the compiler as --target=
    std::span<const Cross_CPU> cpus;  // the first is the default
    std::string_view description;
    bool android = false;  // APK output, no FFmpeg, Android link flags
};

inline constexpr Cross_CPU LINUX_ARM64_CPUS[] = {
    {"generic", "Any ARM64 CPU (Default)"},         {"cortex-a72", "Raspberry Pi 4 (Cortex-A72)"},
    {"cortex-a76", "Raspberry Pi 5 (Cortex-A76)"},  {"apple-m1", "Apple M1 / M2 (Asahi Linux)"},
    {"neoverse-n1", "Ampere / Graviton 2 servers"},
};
inline constexpr Cross_CPU ANDROID_ARM64_CPUS[] = {
    {"generic", "Any ARM64 phone (Default)"},
    {"cortex-a76", "2019 and later flagships (Cortex-A76)"},
    {"cortex-x1", "2021 and later flagships (Cortex-X1)"},
};
// Row 0 is the default target.
inline constexpr Cross_Target CROSS_TARGETS[] = {
    {"linux_arm64", "Linux ARM64", "aarch64-linux-gnu", LINUX_ARM64_CPUS,
     "64-bit ARM Linux (glibc 2.34 or newer: Debian 12, Ubuntu 22.04, Raspberry Pi OS 12 and later)", false},
    {"android_arm64", "Android ARM64", "aarch64-linux-android29", ANDROID_ARM64_CPUS,
     "Android 10 or newer, 64-bit ARM, Vulkan: an APK to install (no cutscenes yet)", true},
};

// What one build makes. A build for this computer has no target and every
// other field empty: the build then takes the detected compiler, the
// compiler's own linker, data_path("obj") and data_path("game"), and never
// reads linker, cpu, sysroot or ffmpeg. Owned copies throughout.
struct Build_Spec {
    const Cross_Target* target = nullptr;  // none: this computer
    std::string compiler;                  // the Clang found by cross_toolchain
    std::string linker;                    // the ld.lld found by cross_toolchain
    std::string cpu;                       // cross_cpu of the target
    std::string sysroot;                   // data_path("cross", id, "sysroot")
    std::string ffmpeg;                    // data_path("cross", id, "ffmpeg"); empty for Android
    std::string obj;                       // data_path("obj-" id)
    std::string out;                       // cross_out_dir of the target
    // This computer's compiler is taken for a Clang whatever the check
    // said: a build that guessed it before the check's answer (only Clangs
    // pass the check), so its commands are those the answer will give.
    bool clang = false;
};

// The record every build for this computer is given.
extern const Build_Spec NATIVE_SPEC;

// The row whose id equals the cross_target setting byte for byte; row 0
// when none does (also for an empty setting). Never fails.
const Cross_Target& cross_target();
// The target's CPU choice named by the cross_cpu setting, else its first.
std::string_view cross_cpu(const Cross_Target& t);
// data_path("game", "Corvanthile-" id with "_" turned into "-"), in
// temporary memory. Nothing is created.
std::string_view cross_out_dir(const Cross_Target& t);
// The main output's file name inside cross_out_dir: "Corvanthile.apk",
// "Corvanthile", or the AppImage's name when cross_appimage is on. In
// temporary memory.
std::string_view cross_out_file(const Cross_Target& t);

// The cross toolchain: a Clang from the detected compilers (the chosen one
// when it is a Clang, else the first Clang) and LLVM's linker beside it or on
// PATH. error is empty on success; with a Clang but no linker, clang is set
// and error says the linker is missing.
struct Cross_Toolchain {
    std::string clang;
    std::string linker;
    std::string error;
};
Cross_Toolchain cross_toolchain();

// The CPU word of the spec's target: its triple up to the first "-" (the
// whole triple without one); "x86_64" without a target. A view into the
// table or a literal.
std::string_view appimage_arch(const Build_Spec& spec);
// "Corvanthile-<cpu>.AppImage".
std::string appimage_file(std::string_view cpu);

}  // namespace launcher
