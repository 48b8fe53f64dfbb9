// The Android preset, checked through the settings.txt lines it writes.
#include "launcher/screens/cross.h"

#include <gtest/gtest.h>

using namespace launcher;

TEST(cross, android_preset_lines) {
    // From settings that differ from the preset in every field it sets.
    Settings s;
    s.resolution = 4;
    s.fps = -1;
    s.graphics = 3;
    s.shadow_res = 8192;
    s.fxaa = s.taa = s.fsr = s.fsr4 = true;
    s.aa_quality = 8;
    s.aniso = s.memory_2gb = s.fx_full = s.minimap_circle = s.fullscreen = s.hdr = true;
    s.opt_level = 3;
    s.pipe_threads = 0;
    s.lto = true;
    android_preset(s);
    std::string text(settings_text(s));
    const char* want[] = {
        "\nresolution 960x540\n",
        "\nfps 60\n",
        "\ngraphics custom\n",
        "\nshadow_res 512\n",
        "\naa_method fxaa\n",
        "\naa_quality 1\n",
        "\naniso 0\n",
        "\nmemory_2gb 0\n",
        "\nfx_full 0\n",
        "\nminimap_circle 0\n",
        "\nfullscreen 0\n",
        "\nhdr 0\n",
        "\nopt_level 1\n",
        "\npipe_threads 2\n",
        "\nlto 1\n",  // not the preset's
    };
    for (const char* line : want) EXPECT_NE(text.find(line), std::string::npos) << line;
}
