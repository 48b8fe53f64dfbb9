// The shared scroll view through whole frames: the wheel over the panel
// only, paging on the track, dragging the thumb, the pointer hidden from
// rows outside the view, and a view whose content fits.
#include "launcher/screens/activity.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/scroll_view.h"

namespace launcher {
namespace {

struct Scroll_View : Kit {
    Scroll s;
    // A 400-pixel view inside a panel under a 40-pixel header.
    const Rect panel{100, 140, 600, 416};
    const Rect view{120, 148, 560, 400};
    Scroll_Frame last;
    int64_t inner_x = 0, inner_y = 0;  // the pointer as the rows saw it

    void frame(int64_t content_h, int64_t x, int64_t y, bool clicked = false, bool held = false, int64_t wheel = 0) {
        begin(x, y, clicked, held);
        frame_wheel = wheel;
        last = scroll_begin(ui, s, panel, view, content_h);
        inner_x = ui.mouse_x;
        inner_y = ui.mouse_y;
        scroll_end(ui, last);
        EXPECT_EQ(ui.mouse_x, x);
        EXPECT_EQ(ui.mouse_y, y);
        end();
        frame_wheel = 0;
    }
};

TEST_F(Scroll_View, wheel_track_and_thumb) {
    const int64_t content = 1000, max = content - view.h;
    frame(content, 300, 300, false, false, -3);
    EXPECT_EQ(s.offset, 48) << "three lines of 16 pixels";
    EXPECT_EQ(last.area.y, view.y - 48);
    EXPECT_EQ(last.area.w, view.w - 12) << "the bar takes its room";
    frame(content, 300, 120, false, false, -3);
    EXPECT_EQ(s.offset, 48) << "the wheel over the header does nothing";
    frame(content, 300, 300, false, false, 100);
    EXPECT_EQ(s.offset, 0) << "clamped at the top";

    // The track: x = view right + 4, 8 wide; the thumb 400 * 400 / 1000 = 160
    // high at the top. A click below it pages down by the view's height.
    const int64_t track_x = view.x + view.w + 4;
    frame(content, track_x + 4, view.y + 300, true);
    EXPECT_EQ(s.offset, view.h);
    frame(content, track_x + 4, view.y + 395, true);  // the thumb is at 160..320 now
    EXPECT_EQ(s.offset, max) << "clamped at the bottom";
    frame(content, track_x + 4, view.y + 10, true);
    EXPECT_EQ(s.offset, max - view.h) << "above the thumb pages up";

    // Dragging the thumb from its middle to far below the view: the bottom.
    s.offset = 0;
    frame(content, track_x + 4, view.y + 80, true);
    EXPECT_TRUE(s.drag);
    frame(content, track_x + 200, view.y + 5000, false, true);
    EXPECT_EQ(s.offset, max);
    frame(content, track_x + 200, view.y + 5000);
    EXPECT_FALSE(s.drag);
    EXPECT_EQ(s.offset, max);
}

TEST_F(Scroll_View, the_pointer_outside_the_view_is_hidden_from_the_rows) {
    frame(1000, 300, 300);
    EXPECT_EQ(inner_x, 300);
    frame(1000, 300, 120);  // over the header
    EXPECT_LT(inner_y, -100000);
    ui.drag_id = "some_slider";  // a slider drag follows the pointer anywhere
    frame(1000, 300, 120, false, true);
    EXPECT_EQ(inner_y, 120);
    frame(1000, 300, 300, false, true, -3);
    EXPECT_EQ(s.offset, 0) << "no scrolling under a slider drag";
    ui.drag_id.clear();
}

TEST_F(Scroll_View, content_that_fits_has_no_bar_and_no_offset) {
    s.offset = 75;
    frame(view.h, 300, 300, false, false, -3);
    EXPECT_EQ(s.offset, 0);
    EXPECT_EQ(last.area.w, view.w);
    EXPECT_EQ(last.area.y, view.y);
}

}  // namespace
}  // namespace launcher
