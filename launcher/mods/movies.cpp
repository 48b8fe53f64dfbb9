// Cutscene movies: listing, conversion under Wine, cutting down.
#include "launcher/mods/movies.h"

#include "launcher/core/bundle.h"
#include "launcher/core/deps.h"
#include "launcher/core/game.h"
#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/wine.h"
#include "launcher/mods/tools.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

// Shared between convert_task and its line callback, which gets just the task and a line and so
// has no other place to keep counts. convert_task resets it right before the converter runs, so a
// crash flag or a done count of an earlier run cannot leak into the next.
Conv conv;

namespace {

// Bounds the walk in wmp_streams: a container with 300 streams lists its first 256.
constexpr size_t MAX_STREAMS = 256;
constexpr int64_t MIN_MP4_SIZE = 8;

// Splits at both separators because the converter may print Windows paths: "Z:\g\movie\Intro.wmp"
// gives "Intro.wmp". The result points into path and must not outlive it.
std::string_view base_name(std::string_view path) {
    size_t s = path.find_last_of("/\\");
    return s == std::string_view::npos ? path : path.substr(s + 1);
}

// The streams whose headers follow one another from offset 16.
std::vector<Cutscene> wmp_streams(const std::string& path) {
    std::vector<Cutscene> out;
    int fd = file_open_read(path);
    if (fd < 0) return out;
    unsigned char h[48];
    // The streams start behind a 16-byte file header. A short read or another signature yields an
    // empty list, not an error.
    if (pread(fd, h, 16, 0) == 16 && memcmp(h, "WMP", 3) == 0) {
        int64_t offset = 16;
        while (out.size() < MAX_STREAMS) {
            // A header that is not there in full ends the list. In a container cut to 4,096 bytes,
            // the streams further in are therefore not found here, and movies_list turns to the
            // .heads file for them.
            if (pread(fd, h, 48, off_t(offset)) != 48 || memcmp(h, "KB2", 3) != 0) break;
            Cutscene c;
            c.offset = offset;
            c.frames = le32(h, 8);
            c.width = le32(h, 20);
            c.height = le32(h, 24);
            c.fps_num = le32(h, 28);
            c.fps_den = le32(h, 32);
            out.push_back(std::move(c));
            uint32_t len = le32(h, 4);
            // The stream itself is already listed. Going on would step just 8 bytes, into the
            // middle of the same header.
            if (len == 0) break;
            // The length leaves out the 8 bytes of signature and length field: a stream at 16 with
            // length 10040 puts the next one at 16 + 10040 + 8 = 10064.
            offset += int64_t(len) + 8;
        }
    }
    close(fd);
    return out;
}

// The streams a ".heads" side file lists.
std::vector<Cutscene> heads_streams(std::string_view text) {
    std::vector<Cutscene> out;
    std::string_view rest = text, line;
    while (text_next_line(&rest, &line)) {
        std::vector<std::string_view> f = text_fields(line, " \t");
        // A malformed line is skipped and the lines after it still count, so damage to one line
        // costs one stream.
        if (f.size() != 6) continue;
        bool all = true;
        Cutscene c;
        c.offset = int_read(f[0]).value;  // an odd offset still names a stream
        // The order of these targets must match the order in which heads_text prints the fields.
        uint32_t* u[] = {&c.frames, &c.width, &c.height, &c.fps_num, &c.fps_den};
        for (int n = 0; n < 5; n++) {
            Int_Read v = int_read(f[size_t(n) + 1]);
            // The range is checked before the cast below can hide it: 4294967306 would otherwise
            // wrap to 10 and pass as a frame count.
            all = all && v.valid && v.value >= 0 && v.value <= int64_t(UINT32_MAX);
            *u[n] = uint32_t(v.value);
        }
        if (all) out.push_back(std::move(c));
    }
    return out;
}

// Falls back to the usual spelling when no folder matches, so callers have a path to show or to
// try. movies_list then fails to open it and returns an empty list.
std::string movie_folder(std::string_view game_dir) {
    std::string_view found = find_ci(game_dir, "ulmar_data/movie");
    return std::string(found.empty() ? pjoin({game_dir, "ulmar_data", "movie"}) : found);
}

// One line for each stream, offset first, as in "16 5 1280 720 30000 1001". heads_streams reads
// this back and wants exactly six fields, so the two must change together.
std::string heads_text(const Movie& m) {
    std::string s;
    for (const Cutscene& c : m.cutscenes)
        s += temp_printf("%lld %u %u %u %u %u\n", (long long)c.offset, c.frames, c.width, c.height, c.fps_num,
                         c.fps_den);
    return s;
}

// Returns true after it has failed the task with a sentence naming the path and the character; the
// caller then just has to stop. A negative result of windows_bad_char means the path is fine.
bool has_bad_char(Task& t, const zo_i18n::Text& what, std::string_view path) {
    if (windows_bad_char(path) < 0) return false;
    zo_i18n::Text s = windows_bad_char_sentence(what, path);
    // The 1 is the position of the inserted text among the format's arguments; the length for ".*"
    // is argument 0.
    task_fail_text(
        t, zo_i18n::text_with(zo_i18n::textf("Cannot convert the movies: %.*s", int(s.en.size()), s.en.data()), 1, s));
    return true;
}

// After a cancel: the converter's unfinished outputs, named after the MP4
// of a stream of these movies with ".tmp." after its stem. Nothing else in
// the folder is touched.
void remove_unfinished(std::string_view folder, const std::vector<Movie>& movies) {
    std::vector<std::string> stems;
    for (const Movie& m : movies)
        for (const Cutscene& c : m.cutscenes) {
            std::string_view name = base_name(c.mp4);
            // The names come from stream_mp4 and so end in ".mp4"; dropping four characters cannot
            // run below zero.
            stems.emplace_back(name.substr(0, name.size() - 4));
        }
    DIR* d = opendir(temp_cstr(folder));
    if (!d) return;
    std::vector<std::string> doomed;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        size_t at = n.find(".tmp.");
        if (at == std::string_view::npos) continue;
        // The whole part before ".tmp." must equal a stem: "b.tmp.mp4" goes when b.wmp is listed,
        // while "x.tmp.mp4" stays if no x.wmp is. Finished MP4s have no ".tmp." and never get this
        // far.
        if (std::find(stems.begin(), stems.end(), n.substr(0, at)) == stems.end()) continue;
        doomed.emplace_back(n);
    }
    closedir(d);
    // Deleting waits until the folder has been read to its end, because removing entries during
    // readdir may disturb the listing.
    for (const std::string& n : doomed) {
        std::string p = std::string(folder) + "/" + n;
        struct stat st;
        // lstat looks at the entry itself, so a link is judged as a link and not by its target. A
        // failed unlink is ignored: the cancel goes on regardless.
        if (lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) (void)own_path_unlink(p);
    }
}

}  // namespace

std::string stream_mp4(std::string_view stem, int64_t offset) {
    // Offset 16 is the first stream's place, right behind the file header. The other names carry
    // the offset, which keeps them distinct within one container. The converter has to use the
    // same names, since convert_task looks for its results under them.
    if (offset == 16) return std::string(stem) + ".mp4";
    return std::string(stem) + "_" + std::to_string(offset) + ".mp4";
}

bool mp4_converted(std::string_view path) {
    struct stat st;
    // stat follows links, so a link to a finished MP4 counts as converted.
    return stat(temp_cstr(path), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= MIN_MP4_SIZE;
}

std::vector<Movie> movies_list(std::string_view game_dir) {
    std::vector<Movie> out;
    std::string folder = movie_folder(game_dir);
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        // Lowercasing accepts "Intro.WMP". A side file such as "clip.wmp.heads" does not end in
        // ".wmp" and is left out.
        if (utf8_lower(n).ends_with(".wmp")) names.emplace_back(n);
    }
    closedir(d);
    for (const std::string& name : names) {
        Movie m;
        m.wmp = folder + "/" + name;
        struct stat st;
        // A file whose size cannot be read gets size 0 and thereby counts as tiny: it is listed,
        // but without streams.
        m.size = stat(m.wmp.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
        // 16 bytes are the file header alone, so below 17 there is no room for a stream.
        m.tiny = m.size < 17;
        m.small = m.size <= MOVIE_CUT_SIZE && !m.tiny;
        std::string stem = m.wmp.substr(0, m.wmp.size() - 4);
        m.mp4 = stem + ".mp4";
        if (!m.tiny) {
            m.cutscenes = wmp_streams(m.wmp);
            std::string text;
            if (file_read_at_most(m.wmp + ".heads", &text, SMALL_FILE_MAX)) {
                std::vector<Cutscene> heads = heads_streams(text);
                // The side file wins just when it knows more streams than the container still
                // shows. After the full movie has been restored, both list the same number and the
                // container's own headers are used again.
                if (heads.size() > m.cutscenes.size()) {
                    m.cutscenes = std::move(heads);
                    m.from_heads = true;
                }
            }
        }
        // Output names are derived again for streams from either source; a .heads file stores
        // offsets and no names.
        for (Cutscene& c : m.cutscenes) {
            c.mp4 = stream_mp4(stem, c.offset);
            if (!mp4_converted(c.mp4)) m.missing++;
        }
        // A container without a recognised stream also has nothing missing. The first condition
        // keeps it from passing as converted and being cut down by discard_task.
        m.all_converted = !m.cutscenes.empty() && m.missing == 0;
        out.push_back(std::move(m));
    }
    return out;
}

// The file name's ending is what tells a Windows FFmpeg from a native one. It is tested before
// Wine, so with both lacking the user reads about FFmpeg first.
Convert_Check convert_possible() {
    std::string ffmpeg = dep_get(Dep_Kind::FFmpeg).path;
    if (!ffmpeg.ends_with(".exe"))
        return Convert_Check{false, "This launcher carries no Windows FFmpeg, which the movie converter needs: the "
                                    "movies stay as they are, and the game plays them as Bink videos."};
    if (dep_get(Dep_Kind::Wine).path.empty())
        return Convert_Check{false, "Needs Wine (install it above): the converter is a Windows program."};
    return {true, {}};
}

// Understands three kinds of line: a cutscene's heading, its "frame" progress and its "done in".
// Other lines leave the status as it was, so stray output from Wine does not disturb the display.
void convert_task_on_line(Task& t, std::string_view raw) {
    std::string_view line = text_trim(raw, " \t\r\n");
    // Only noted here, as the converter may go on printing. convert_task looks at the flag once
    // the run is over.
    if (line.find("wine: Unhandled") != std::string_view::npos) conv.crashed = true;
    int64_t total = conv.total, done = conv.done;
    if (line.find(" frames at ") != std::string_view::npos && line.find(" -> ") != std::string_view::npos) {
        // Colon plus blank, so the colon of a drive letter as in "Z:\g\movie" is not taken for the
        // end of the path.
        size_t colon = line.find(": ");
        if (colon == std::string_view::npos) return;
        conv.name = std::string(base_name(line.substr(0, colon)));
        // The count shown is one ahead of the finished ones: with 1 of 4 done this reads "cutscene
        // 2 of 4" at progress 0.25. The max guards the division while total is 0.
        set_status(t, float(done) / float(std::max<int64_t>(total, 1)), "Converting %s: cutscene %lld of %lld",
                   conv.name.c_str(), (long long)(done + 1), (long long)total);
        return;
    }
    if (line.size() >= 7 && line.starts_with("done in")) {
        // The status stays until the next heading, which then shows the raised count.
        conv.done++;
        return;
    }
    if (line.starts_with("frame ")) {
        std::vector<std::string_view> f = text_fields(line, " \t");
        // The fields are "frame", current, "of", count; a shorter line is ignored.
        if (f.size() < 4) return;
        double current = strtod(std::string(f[1]).c_str(), nullptr);
        double count = strtod(std::string(f[3]).c_str(), nullptr);
        // Written as a negation so that NaN is turned away along with 0 and negative counts,
        // before the division.
        if (!(count > 0)) return;
        // The current cutscene adds its fraction to the finished ones: frame 120 of 2400 with 1 of
        // 4 done gives (0.05 + 1) / 4 = 0.2625.
        set_status(t, float((current / count + double(done)) / double(std::max<int64_t>(total, 1))),
                   "Converting %s: cutscene %lld of %lld, frame %lld of %lld", conv.name.c_str(), (long long)(done + 1),
                   (long long)total, (long long)current, (long long)count);
    }
}

// The checks run before the conversion: dependencies, work to do, the extracted tools, path names,
// Wine's folder and a trial start of the converter. Each early exit still calls refresh_game, and
// a new one must do so too.
void convert_task(Task& t) {
    Convert_Check possible = convert_possible();
    if (!possible.possible) {
        task_fail(t, "%s", possible.reason.c_str());
        refresh_game(t);
        return;
    }
    std::string game = settings_get(&Settings::game_dir);
    std::vector<Movie> movies = movies_list(game);
    int64_t older = 0, total = 0;
    for (const Movie& m : movies) {
        if (m.small && !m.from_heads) older++;
        // Small movies add nothing to the total, even when streams from their .heads have no MP4.
        // The check after the run must use this same filter, or it would report cutscenes that
        // were never counted as work.
        if (!m.small && !m.tiny) total += m.missing;
    }
    if (older > 0)
        logf(t,
             "%lld {movie was|movies were} discarded by an older launcher, which converted only the first of the "
             "cutscenes a movie file can hold: the others are gone from {it|them}. To get them back, have Steam "
             "verify the game's files (Properties > Installed Files > Verify integrity), then Convert Movies again.",
             (long long)older);
    // Leaves before the tools are extracted or Wine is started, so a repeated run costs little.
    if (total == 0) {
        log_line(t, "Every movie already has its MP4s.");
        set_status(t, 1, "Nothing to convert");
        refresh_game(t);
        return;
    }
    const std::string_view tools[] = {"tools/"};
    if (bundle_extract(t, data_path(), tools) < 0) {
        t.failed = true;
        refresh_game(t);
        return;
    }

    std::string converter(data_path(DATA_TOOLS, "bink2mp4.exe"));
    std::string_view dll_found = find_ci(game, "ulmar_data/prog/win/bin/bink2w32.dll");
    // Without a match the usual spelling is used, so the path checks and the converter still have
    // a name to report.
    std::string dll(dll_found.empty() ? pjoin({game, "ulmar_data", "prog", "win", "bin", "bink2w32.dll"}) : dll_found);
    std::string folder = movie_folder(game);
    std::string ffmpeg = dep_get(Dep_Kind::FFmpeg).path;
    std::string wine = dep_get(Dep_Kind::Wine).path;
    int64_t cpus = host_logical_cpus();
    // Leaves one processor free for the rest of the system: 8 give 7 threads, and 1 gives 1.
    int64_t thread_count = cpus >= 2 ? cpus - 1 : 1;
    std::string threads = std::to_string(thread_count);
    // Wine cannot hand a Windows program a name with these characters.
    if (has_bad_char(t, zo_i18n::textf("The converter's path %s", converter.c_str()), converter) ||
        has_bad_char(t, zo_i18n::textf("The game's path %s", dll.c_str()), dll) ||
        has_bad_char(t, zo_i18n::textf("The game's movie folder %s", folder.c_str()), folder) ||
        has_bad_char(t, zo_i18n::textf("FFmpeg's path %s", ffmpeg.c_str()), ffmpeg)) {
        // The task has already been failed with its sentence. The || stops at the first bad path,
        // so one is reported even when the whole game path is at fault.
        refresh_game(t);
        return;
    }

    std::string prefix(data_path(DATA_WINE));
    // Has to be asked before wine_ready, which sets the folder up.
    if (!wine_prefix_made()) log_line(t, "Setting up Wine's folder for the converter (only the first time)");
    Wine_Ready ready = wine_ready(t, wine);
    if (!ready.ready) {
        task_fail(t, "Wine could not set up its folder (%s; code %lld).", prefix.c_str(), (long long)ready.exit_code);
        refresh_game(t);
        return;
    }

    std::string said;
    // Started without arguments, the converter prints its usage and exits with code 2. Code and
    // text together show that the program itself ran, and not just that Wine answered with an
    // error.
    const std::string probe_args[] = {converter};
    Wine_Cmd probe = wine_cmd(wine, probe_args);
    Run_Result pr = run(t, probe.argv, Output_Mode::Quiet, &said, nullptr, 0, probe.env);
    if (!pr.started || pr.exit_code != 2 || said.find("usage: bink2mp4") == std::string::npos) {
        log_line(t, "Wine cannot run the converter, a 32-bit Windows program.");
        log_line(t, "Use a Wine that runs 32-bit programs (Wine 9 or later, e.g. Homebrew's wine-stable); on an Apple "
                    "silicon Mac it also needs Rosetta 2 (softwareupdate --install-rosetta).");
        std::string_view trimmed = text_trim(said, " \t\r\n");
        if (!trimmed.empty()) logf(t, "Wine said: %.*s", int(trimmed.size()), trimmed.data());
        t.failed = true;
        refresh_game(t);
        return;
    }

    // The movie folder is given twice, so the MP4s land beside their containers, where movies_list
    // looks for them.
    const std::string args[] = {converter,
                                "--dll",
                                std::string(hw(dll)),
                                "--ffmpeg",
                                std::string(hw(ffmpeg)),
                                "--threads",
                                threads,
                                "all",
                                std::string(hw(folder)),
                                std::string(hw(folder))};
    Wine_Cmd cmd = wine_cmd(wine, args);
    logf(t, "Converting through %s", wine.c_str());
    conv = Conv{};
    conv.total = total;
    logf(t,
         "Converting %lld {cutscene|cutscenes} (all of them: about 7 hours of video, English and Japanese; it can "
         "be cancelled and continued later)",
         (long long)total);
    set_status(t, 0, "Converting: 0 of %lld", (long long)total);
    logf(t, "Converting with %lld {thread|threads}", (long long)thread_count);
    Run_Result r = run(t, cmd.argv, Output_Mode::Log, nullptr, convert_task_on_line, 0, cmd.env);
    // Taken once, right after the run, so the steps below act on one answer even if the user
    // cancels meanwhile.
    bool cancelled = t.cancel;

    // Done on success, failure and cancel alike, since Wine's processes can outlive the program
    // that was started. It comes before remove_unfinished so that no leftover converter is still
    // writing the files being deleted.
    wine_server_end(t, wine, data_path(DATA_TOOLS, ".wineserver_output.txt"));
    if (cancelled) {
        remove_unfinished(folder, movies);
        refresh_game(t);
        return;
    }
    if (!r.started || r.exit_code != 0 || conv.crashed) {
        task_fail(t, "The converter failed.");
    } else {
        // Exit code 0 is not proof enough under Wine: every stream it was
        // given must now have its MP4.
        int64_t left = 0;
        // Listed afresh, because the movies list from before the run still holds the old missing
        // counts.
        for (const Movie& m : movies_list(game))
            if (!m.small && !m.tiny) left += m.missing;
        if (left > 0) {
            task_fail(t, "The converter failed: %lld {cutscene still has|cutscenes still have} no MP4.",
                      (long long)left);
        } else {
            set_status(t, 1, "Converted %lld {cutscene|cutscenes}", (long long)conv.done);
        }
    }
    refresh_game(t);
}

void discard_task(Task& t) {
    std::vector<Movie> movies = movies_list(settings_get(&Settings::game_dir));
    size_t count = movies.size();
    int64_t discarded = 0, kept = 0, freed = 0;
    // A cancel takes effect between two movies; one that has been begun is carried through. The
    // summary below is still written.
    for (size_t i = 0; i < count && !t.cancel; i++) {
        const Movie& m = movies[i];
        std::string_view name = base_name(m.wmp);
        // Already cut down or too short to hold a stream: nothing to gain, and not counted as
        // kept.
        if (m.small || m.tiny) continue;
        if (!m.all_converted) {
            logf(t, "Kept %.*s: no MP4 yet for %lld of its %zu {cutscene|cutscenes}", int(name.size()), name.data(),
                 (long long)m.missing, m.cutscenes.size());
            kept++;
            continue;
        }
        set_status(t, float(i) / float(count), "Discarding %.*s", int(name.size()), name.data());
        // The table goes to disk whole before a byte of the movie is lost.
        if (int err = own_path_write(m.wmp + ".heads", heads_text(m))) {
            if (own_refused(err)) {
                own_refusal_log(t, m.wmp + ".heads", err);
                t.failed = true;
            } else
                task_fail(t, "Could not write %.*s.heads: %.*s kept", int(name.size()), name.data(), int(name.size()),
                          name.data());
            // Without its table on disk the movie must stay uncut, since the later stream offsets
            // would be lost with the data.
            continue;
        }
        // The game's own movie, cut where it is: never through a link.
        int fd = own_path_open(m.wmp, O_RDWR | O_NONBLOCK);
        struct stat st;
        // Whatever is not a regular file is refused before ftruncate. close may change errno and a
        // successful fstat leaves an old one, so it is set by hand for the message below.
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
            errno = EINVAL;
        }
        if (fd < 0 || ftruncate(fd, MOVIE_CUT_SIZE) != 0) {
            // Saved before close can overwrite it.
            int err = errno;
            if (fd >= 0) close(fd);
            task_fail(t, "Could not cut down %.*s: %s", int(name.size()), name.data(), zo_i18n::errno_reason(err));
            // The .heads file already written stays behind. It lists no more streams than the
            // whole container, so movies_list goes on using the container.
            continue;
        }
        close(fd);
        discarded++;
        freed += m.size - MOVIE_CUT_SIZE;
    }
    zo_i18n::Text amount = size_amount(freed);
    // Points into amount, which therefore has to stay alive and unchanged through the log and
    // status calls below.
    const char* size = amount.en.c_str();
    if (kept > 0)
        log_text(t, zo_i18n::text_with(zo_i18n::textf("Discarded %lld old {movie|movies}: %s freed (%lld kept: "
                                                      "convert them first)",
                                                      (long long)discarded, size, (long long)kept),
                                       1, amount));
    else
        log_text(t, zo_i18n::text_with(
                        zo_i18n::textf("Discarded %lld old {movie|movies}: %s freed", (long long)discarded, size), 1,
                        amount));
    set_status_text(t, 1, zo_i18n::text_with(zo_i18n::textf("%s freed", size), 0, amount));
    refresh_game(t);
}

}  // namespace launcher
