#include "launcher/screens/cross.h"

namespace launcher {

void android_preset(Settings& s) {
    s.resolution = 1;
    s.fps = 60;
    s.graphics = 4;
    s.shadow_res = 512;
    s.fxaa = true;
    s.taa = s.fsr = s.dlss = s.fsr4 = false;
    s.aa_quality = 1;
    s.aniso = false;
    s.memory_2gb = s.fx_full = s.minimap_circle = s.fullscreen = false;
    s.hdr = false;
    s.opt_level = 1;
    s.pipe_threads = 2;
}

} // namespace launcher
