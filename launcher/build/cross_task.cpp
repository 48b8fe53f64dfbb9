// The cross build task.
#include "launcher/build/cross_task.h"

#include "launcher/build/build_task.h"
#include "launcher/build/cross_targets.h"
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

void cross_build_task(Task& t) {
    const Cross_Target& target = cross_target();
    Cross_Toolchain tc = cross_toolchain();
    if (!tc.error.empty()) {
        log_line(t, tc.error);
        t.failed = true;
        return;
    }
    // Each target keeps its system files, objects and outputs in folders of
    // its own, so that switching targets never rebuilds the other's objects.
    std::string root(data_path(DATA_CROSS, target.id));
    Build_Spec spec;
    spec.target = &target;
    spec.compiler = tc.clang;
    spec.linker = tc.linker;
    spec.cpu = std::string(cross_cpu(target));
    spec.sysroot = std::string(pjoin({root, "sysroot"}));
    spec.ffmpeg = std::string(pjoin({root, "ffmpeg"}));
    spec.obj = std::string(data_path(std::string(DATA_OBJ_CROSS) + std::string(target.id)));
    spec.out = std::string(cross_out_dir(target));
    if (target.android) spec.ffmpeg.clear();  // an Android build links no FFmpeg

    logf(t, "Target: %.*s, CPU %s", (int)target.name.size(), target.name.data(), spec.cpu.c_str());
    logf(t, "Linker: %s", spec.linker.c_str());
    build_task(t, spec);
}

}  // namespace launcher
