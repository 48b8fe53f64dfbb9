#pragma once
// A window without a GPU for the kit's tests: the in-memory back end, the
// real embedded fonts, a Ui_Ctx at 1080 x 760 and scale 1, a clock the test
// moves, and frames driven by mouse input.
#include "launcher/screens/ui.h"
#include "shared/zo_system/ren/test_backend.h"

#include <gtest/gtest.h>

namespace launcher {

struct Kit : testing::Test {
    ren::Memory_Backend mem;
    ren::Renderer r;
    ren_assets::Library lib;
    Ui_Ctx ui;
    static int64_t now_ns;  // the clock the kit reads

    void SetUp() override;
    void TearDown() override;
    // Starts a frame: the pointer at (x, y), clicked when the button went
    // down this frame, held while it is down. Runs the kit's frame start.
    void begin(int64_t x, int64_t y, bool clicked = false, bool held = false);
    // The open list and the tooltip, then the end of the frame.
    void end();
    // Commands recorded so far this frame.
    size_t commands() const { return r.list.commands.size(); }
};

} // namespace launcher
