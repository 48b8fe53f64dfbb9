/*
 * Counts wake requests and passes each to the hook, if set.
 */
#include "launcher/core/wake.h"

#include <atomic>

namespace launcher {

static std::atomic<uint64_t> wakes{0};
static std::atomic<void (*)()> wake_hook{nullptr};

void frame_wake() {
    // Counted first, so a loop the hook wakes finds the count grown.
    wakes.fetch_add(1);
    if (void (*hook)() = wake_hook.load()) hook();
}

uint64_t frame_wakes() { return wakes.load(); }

void frame_wake_hook_set(void (*hook)()) { wake_hook.store(hook); }

}  // namespace launcher
