// The Activity panel (see activity.h).
#include "launcher/screens/activity.h"

#include "launcher/core/task.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace launcher {

using zo_i18n::tr;

int64_t log_scroll = 0;
int64_t frame_wheel = 0;

Task_Title task_title(std::string_view name, bool running, bool failed, bool cancelled) {
    Task_Title t;
    t.text = name.empty() ? "Activity" : std::string(name);
    t.colour = COLOR_TEXT;
    if (running) return t;
    // A cancel ends the task failed, but nothing went wrong: it is said as
    // it is, in no error colour.
    if (cancelled && !name.empty()) {
        t.text += " — cancelled";
        t.colour = COLOR_SECONDARY;
        return t;
    }
    if (failed) t.text += " — failed";
    else if (!name.empty()) t.text += " — done";
    if (!name.empty()) t.colour = failed ? COLOR_ERROR : COLOR_SUCCESS;
    return t;
}

std::string task_status_text(std::string_view status, bool running, int64_t since, int64_t now) {
    std::string s(status);
    if (!running || s.empty()) return s;
    int64_t secs = (now - since) / 1000000000;
    if (secs < 30) return s;
    return s + "   " +
           std::string(zo_i18n::trf("(%lld:%02lld on this step)", (long long)(secs / 60), (long long)(secs % 60)));
}

// One line in the small font, fitted to r's width; when it had to be cut,
// its whole text is the line's tooltip.
static void line_with_tip(Ui_Ctx& ui, std::string_view id, std::string_view text, Rect r, Color c) {
    std::string_view shown = fit(ui.font_small, text, r.w);
    ren::draw_text(*ui.draw_list, ui.font_small, shown, r.x, r.y, c);
    if (shown != text) tooltip_zone(ui, id, r, text);
}

void draw_task(Ui_Ctx& ui, Rect rect, bool running) {
    if (rect.h < pts(ui, 60)) return;
    panel(ui, rect, pts(ui, 7), COLOR_PANEL);
    Rect inner = inset(rect, pts(ui, 16), pts(ui, 12));
    int64_t lh = ui.font_small ? ui.font_small->line_height : 0;

    // The rows the log view has room for, from the layout below.
    int64_t th = std::max<int64_t>(std::min(pts(ui, 22), inner.h), 0);
    int64_t g1 = std::min(pts(ui, 14), std::max<int64_t>(inner.h - th, 0));
    int64_t sh = std::min(pts(ui, 20), std::max<int64_t>(inner.h - th - g1, 0));
    int64_t rest = std::max<int64_t>(inner.h - th - g1 - sh, 0);
    int64_t g3 = std::min(pts(ui, 6), rest);
    Rect log{inner.x, inner.y + th + g1 + sh + g3, inner.w, rest - g3};
    int64_t visible = lh > 0 ? std::max<int64_t>((log.h - 2 * pts(ui, 6)) / lh, 1) : 1;
    // The wheel scrolls the log only under the pointer.
    if (reacts(ui) && ui.drag_id.empty() && mouse_in(ui, log))
        log_scroll = std::max<int64_t>(log_scroll + frame_wheel, 0);

    // Copy what is shown, under the lock.
    std::string name, status;
    bool failed, cancelled;
    float progress;
    int64_t since;
    std::vector<std::string> lines;
    int64_t n = 0;
    zo_i18n::Format_Args status_format, name_format;
    {
        std::lock_guard<std::mutex> lock(task.mu);
        name = task.name;
        name_format = task.name_format;
        status = task.status;
        status_format = task.status_format;
        failed = task.failed.load();
        cancelled = task.cancel.load();
        progress = task.progress;
        since = task.status_since;
        n = (int64_t)task.lines.size();
        log_scroll = std::min(log_scroll, std::max<int64_t>(n - visible, 0));
        int64_t end = n - log_scroll;
        int64_t start = std::max<int64_t>(end - visible, 0);
        // Each line in the user's language: through its format when it
        // was logged with one (line_formats follows the end of lines).
        // line_formats follows the end of lines; more formats than lines
        // means lines were replaced some other way: none of them fit.
        int64_t formats = (int64_t)task.line_formats.size();
        int64_t skip = formats <= n ? n - formats : n;
        for (int64_t i = start; i < end; i++) {
            lines.push_back(i >= skip
                                ? zo_i18n::format_args_tr(task.line_formats[size_t(i - skip)], task.lines[size_t(i)])
                                : std::string(tr(task.lines[size_t(i)])));
        }
    }

    // Title.
    // A title with values ("Build for %s") is its translated format filled,
    // with the mark around it; the others are one text each.
    Task_Title title = task_title(name, running, failed, cancelled);
    std::string shown(tr(title.text));
    if (!name_format.fmt.empty()) {
        shown = zo_i18n::format_args_tr(name_format, name);
        if (title.text != name) {
            shown = cancelled && !running ? zo_i18n::trf("%s — cancelled", shown.c_str())
                    : failed              ? zo_i18n::trf("%s — failed", shown.c_str())
                                          : zo_i18n::trf("%s — done", shown.c_str());
        }
    }
    ren::Font* bold = ui.font_bold;
    int64_t blh = bold ? bold->line_height : 0;
    ren::draw_text(*ui.draw_list, bold, fit(bold, shown, inner.w), inner.x, inner.y + (th - blh) / 2, title.colour);
    widget_log(ui, "activity", "activity", shown, rect, true, "null");

    // Bar.
    int64_t bar_y = inner.y + th + pts(ui, 5), bar_h = pts(ui, 3);
    int64_t t = std::max<int64_t>((int64_t)ui.scale, 1);
    fill_round(ui, {inner.x, bar_y + bar_h / 2 - t / 2, inner.w, t}, 0, 0xff8a8a8a);
    float p = running ? progress : std::max(progress, 0.0f);
    if (p >= 0) {
        int64_t w = std::max<int64_t>((int64_t)(std::min(p, 1.0f) * (float)inner.w), bar_h);
        fill_round(ui, {inner.x, bar_y, w, bar_h}, bar_h / 2, COLOR_ACCENT);
    } else {
        int64_t seg = inner.w / 4, period = inner.w + seg;
        if (period > 0) {
            int64_t pos = (int64_t)((double)realtime_ns() / 1e9 * 320.0) % period;
            int64_t x0 = std::max(inner.x + pos - seg, inner.x);
            int64_t x1 = std::min(inner.x + pos, inner.x + inner.w);
            if (x1 > x0) fill_round(ui, {x0, bar_y, x1 - x0, bar_h}, bar_h / 2, COLOR_ACCENT);
        }
    }

    // Status. A cancelled task's last status is no longer what happens:
    // its log says "Cancelled." and the title says so too.
    int64_t sy = inner.y + th + g1;
    if (cancelled && !running) {
        status.clear();
        status_format = {};
    }
    status = task_status_text(zo_i18n::format_args_tr(status_format, status), running, since, monotonic_ns());
    line_with_tip(ui, "activity_status", status, {inner.x, sy + (sh - lh) / 2, inner.w, lh}, COLOR_SECONDARY);
    if (widget_log_on() && !status.empty()) {
        widget_log(ui, "text", "activity_status", status, {inner.x, sy, inner.w, sh}, true, "null");
    }

    // Log.
    panel(ui, log, pts(ui, 4), COLOR_WHITE);
    if (widget_log_on()) widget_log(ui, "log", "activity", "", log, true, temp_printf("%lld", (long long)log_scroll));
    ren::push_clip(*ui.draw_list, log);
    int64_t lw = std::max<int64_t>(inner.w - pts(ui, 20), 0);
    for (size_t k = 0; k < lines.size(); k++) {
        Rect at{log.x + pts(ui, 10), log.y + pts(ui, 6) + (int64_t)k * lh, lw, lh};
        line_with_tip(ui, "log_line", lines[k], at, COLOR_TEXT);
        if (widget_log_on()) widget_log(ui, "log_line", "activity", lines[k], at, true, "null");
    }
    // A log longer than its view has a bar that tells where the view is:
    // at its end it follows the newest line, above it it stays put.
    if (n > visible) {
        int64_t bw = pts(ui, 4), span = log.h - 2 * pts(ui, 4);
        Rect track{log.x + log.w - bw - pts(ui, 3), log.y + pts(ui, 4), bw, span};
        int64_t tk = std::clamp(span * visible / n, std::min(pts(ui, 16), span), span);
        int64_t ty = track.y + (span - tk) * (n - visible - log_scroll) / (n - visible);
        fill_round(ui, track, bw / 2, 0x0c000000);
        fill_round(ui, {track.x, ty, bw, tk}, bw / 2, log_scroll > 0 ? COLOR_ACCENT : 0x46000000);
        if (widget_log_on())
            widget_log(ui, "log_scroll", "activity", "", track, true, temp_printf("%lld", (long long)log_scroll));
    }
    ren::pop_clip(*ui.draw_list);
}

}  // namespace launcher
