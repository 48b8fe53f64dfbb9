// Build identity and staleness.
#include "launcher/core/stamp.h"
#include "shared/zo_system/base/text.h"

#include <cinttypes>
#include <cstring>

#include "launcher/core/bundle.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lanes_hash.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

std::atomic<uint64_t> bundle_hash{0};
std::atomic<int64_t> stale_known{-1};
std::string built_opts;
std::mutex stamp_mutex;

uint64_t bundle_hash_of(std::span<const uint8_t> bytes) { return lanes_hash(bytes); }

uint64_t bundle_hash_get() {
    uint64_t h = bundle_hash.load();
    if (h) return h;
    // Computed when the launcher was built; a program built without it
    // hashes its bundle once. Two threads may both get it; they store the
    // same value.
    h = bundle_embedded_hash();
    if (!h) h = bundle_hash_of(bundle_embedded());
    bundle_hash.store(h);
    return h;
}

std::string build_id_text() {
    return std::string(temp_printf("%016" PRIx64 "\n%s\ndlss %d\n", bundle_hash_get(), temp_cstr(opts_sig()), 0));
}

void build_stale_invalidate() {
    std::lock_guard lock(stamp_mutex);
    stale_known.store(-1);
}

bool build_stamp(std::string_view out_dir) {
    std::string text = build_id_text();
    // Replaced whole: a write cut short (a full disk, the launcher killed)
    // leaves the earlier stamp, never an empty one; one that says the same
    // is left as it is.
    // Beside the program, in its folder: never one made for the stamp alone.
    bool ok = dir_exists(out_dir) && own_path_write_if_changed(pjoin({out_dir, GAME_STAMP}), text) == 0;
    build_stale_invalidate();
    return ok;
}

// The first two lines of a build-id, trimmed, CRLF read as LF.
struct Build_Id_Lines {
    std::string_view hash;
    std::string_view opts;
    bool has_opts = false;
};
static Build_Id_Lines build_id_lines(std::string_view text) {
    Build_Id_Lines r;
    text = text_trim(text);
    size_t nl = text.find('\n');
    std::string_view first = text.substr(0, nl);
    r.hash = text_trim(first);
    if (nl == std::string_view::npos) return r;
    std::string_view rest = text.substr(nl + 1);
    std::string_view second = rest.substr(0, rest.find('\n'));
    r.opts = text_trim(second);
    r.has_opts = true;
    return r;
}

bool build_stale() {
    int64_t known = stale_known.load();
    if (known >= 0) return known == 1;
    // Hash first: the one long step stays outside the lock.
    char want[17];
    snprintf(want, sizeof want, "%016" PRIx64, bundle_hash_get());

    std::lock_guard lock(stamp_mutex);
    known = stale_known.load();
    if (known >= 0) return known == 1;
    std::string text;
    bool read = file_read_at_most(pjoin({data_path(DATA_GAME), GAME_STAMP}), &text, SMALL_FILE_MAX);
    if (!read) text.clear();
    Build_Id_Lines lines = build_id_lines(text);
    bool stale = !(read && lines.hash == std::string_view(want, 16));
    stale_known.store(stale ? 1 : 0);
    built_opts = lines.has_opts ? std::string(lines.opts) : std::string();
    return stale;
}

bool opts_stale() {
    std::string_view program = pjoin({data_path(DATA_GAME), GAME_PROGRAM});
    if (program.empty() || !file_exists(program)) return false;
    // A stale game is reported by its own dialog.
    if (build_stale()) return false;
    std::string_view sig = opts_sig();
    std::lock_guard lock(stamp_mutex);
    if (built_opts.empty()) return false;
    return built_opts != sig;
}

}  // namespace launcher
