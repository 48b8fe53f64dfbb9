// Cross targets: the selectors over the settings and the toolchain search.
#include "launcher/build/cross_targets.h"

#include <algorithm>

#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

// The extern declaration in the header gives this const object external linkage; without it, the
// name would be local to this file.
const Build_Spec NATIVE_SPEC{};

const Cross_Target& cross_target() {
    std::string id = settings_get(&Settings::cross_target);
    for (const Cross_Target& t : CROSS_TARGETS)
        if (t.id == id) return t;
    return CROSS_TARGETS[0];
}

// Returns the table's own text, not the local copy of the setting, which would dangle. The
// fallback needs at least one entry in cpus.
std::string_view cross_cpu(const Cross_Target& t) {
    std::string cpu = settings_get(&Settings::cross_cpu);
    for (const Cross_CPU& c : t.cpus)
        if (c.mcpu == cpu) return c.mcpu;
    return t.cpus[0].mcpu;
}

std::string_view cross_out_dir(const Cross_Target& t) {
    std::string name = "Corvanthile-" + std::string(t.id);
    // Turns "Corvanthile-linux_arm64" into "Corvanthile-linux-arm64".
    std::replace(name.begin(), name.end(), '_', '-');
    return data_path(DATA_GAME, name);
}

std::string_view cross_out_file(const Cross_Target& t) {
    // Tested first, so cross_appimage has no effect on an Android target.
    if (t.android) return GAME_APK;
    if (!settings.cross_appimage) return GAME_PROGRAM;
    Build_Spec spec;
    spec.target = &t;
    // appimage_file returns an owned string that ends with this statement, so the view must refer
    // to a temporary-memory copy.
    return temp_copy(appimage_file(appimage_arch(spec)));
}

Cross_Toolchain cross_toolchain() {
    Cross_Toolchain r;
    // The chosen compiler when it is a Clang (the last listed entry of that
    // path wins), else the first Clang: a GCC never builds for another
    // computer.
    std::string chosen = settings_get(&Settings::compiler);
    for (const Compiler& c : compilers_get())
        if (c.clang && c.path == chosen) r.clang = c.path;
    // Reached with an empty clang when nothing was chosen, the choice is a GCC, or its path is no
    // longer listed.
    if (r.clang.empty()) {
        for (const Compiler& c : compilers_get()) {
            if (!c.clang) continue;
            r.clang = c.path;
            break;
        }
    }
    if (r.clang.empty()) {
        r.error =
            "Needs Clang (GCC compiles only for its own computer): install Clang, then Check again on the Home tab.";
        return r;
    }
    size_t slash = r.clang.rfind('/');
    std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(r.clang).substr(0, slash);
    // A linker in Clang's own folder goes before PATH; for "/usr/bin/clang" this tries
    // "/usr/bin/ld.lld.exe", then "/usr/bin/ld.lld".
    for (std::string_view name : {"ld.lld.exe", "ld.lld"}) {
        std::string_view p = pjoin({folder, name});
        if (file_exists(p)) {
            r.linker = std::string(p);
            return r;
        }
    }
    r.linker = find_program("ld.lld");
    // Counts down, so the highest version from 30 to 10 wins, and does not run when plain ld.lld
    // was found.
    for (int n = 30; n >= 10 && r.linker.empty(); n--) r.linker = find_program(temp_printf("ld.lld-%d", n));
    if (r.linker.empty()) r.error = "Needs LLVM's linker, lld (e.g. sudo apt install lld).";
    return r;
}

std::string_view appimage_arch(const Build_Spec& spec) {
    if (!spec.target) return "x86_64";
    std::string_view triple = spec.target->triple;
    // "aarch64-linux-gnu" gives "aarch64". Without a "-", find returns npos and substr keeps the
    // whole triple.
    return triple.substr(0, triple.find('-'));
}

std::string appimage_file(std::string_view cpu) {
    // The view need not end in a null byte, so its length is passed along.
    return std::string(temp_printf("%s-%.*s.AppImage", "Corvanthile", (int)cpu.size(), cpu.data()));
}

}  // namespace launcher
