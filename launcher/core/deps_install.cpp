// The install task of the dependency buttons.
#include "launcher/core/deps_install.h"

#include "launcher/core/deps.h"
#include "launcher/core/host/host.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"

#include <cstdint>

namespace launcher {

void install_dep_task(Task& t) {
    Dep_Kind kind;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        kind = (Dep_Kind)(intptr_t)t.data;
    }
    Dep d = dep_get(kind);
    if (d.install.empty()) return;
    set_status(t, -1, "%s", d.install_label.c_str());
    Run_Result r =
        d.install_admin ? run_elevated(t, d.install) : run(t, d.install, Output_Mode::Log, nullptr, nullptr, 0);
    if (!r.started || r.exit_code != 0) {
        if (r.started) logf(t, "The install ended with code %d.", (int)r.exit_code);
        t.failed = true;
    }
    // The package manager has finished when it returns; what it installed
    // shows in the detection that follows.
    check_deps_task(t, Deps_Probes::Fresh);
}

}  // namespace launcher
