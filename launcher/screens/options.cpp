#include "launcher/screens/options.h"

#include "launcher/core/game_cfg.h"
#include "launcher/core/host/host.h"

#include <algorithm>
#include <cstdlib>

namespace launcher {

int64_t (*options_cpu_count)() = host_logical_cpus;

// [SECTION] Rules behind the rows

static constexpr int64_t RES_LAST = int64_t(std::size(RESOLUTIONS)) - 1;

int64_t aspect_of(int64_t resolution) {
    int64_t r = std::clamp<int64_t>(resolution, 0, RES_LAST);
    for (int64_t g = 0; g < int64_t(std::size(ASPECT_GROUPS)); g++)
        if (r >= ASPECT_GROUPS[g].first && r < ASPECT_GROUPS[g].first + ASPECT_GROUPS[g].count) return g;
    return 0;
}

int64_t aspect_switch(int64_t resolution, int64_t aspect) {
    const Aspect_Group& g = ASPECT_GROUPS[std::clamp<int64_t>(aspect, 0, int64_t(std::size(ASPECT_GROUPS)) - 1)];
    int64_t h = RESOLUTIONS[std::clamp<int64_t>(resolution, 0, RES_LAST)].h;
    int64_t best = g.first;
    for (int64_t i = g.first; i < g.first + g.count; i++)
        if (std::llabs(RESOLUTIONS[i].h - h) < std::llabs(RESOLUTIONS[best].h - h)) best = i;
    // 854 x 480 and 960 x 540 are only ever chosen by hand.
    if (g.first == 0 && best < 2) best = 2;
    return best;
}

void aa_pick(Settings& s, Aa_M m) {
    s.fxaa = m >= Aa_M::FXAA;
    s.taa = m >= Aa_M::TAA;
    s.fsr = m == Aa_M::FSR || m == Aa_M::FSR4;
    s.dlss = m == Aa_M::DLSS;
    s.fsr4 = m == Aa_M::FSR4;
}

// The game's configuration turns the setting into a thread count by the
// same rule, so the list is taken from it: 16 asks for the most allowed, 0
// for the automatic choice.
Pipe_Choices pipe_choices(int64_t cpus) {
    return {cfg_pipe_threads(16, cpus), cfg_pipe_threads(0, cpus)};
}

int64_t pipe_pick(int64_t n, int64_t cpus) { return n == pipe_choices(cpus).best ? 0 : n; }

} // namespace launcher
