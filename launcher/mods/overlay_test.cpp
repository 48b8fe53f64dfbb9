// The mods overlay, built from a synthetic game made by an independent
// Python writer and read back by an independent Python reader that plays
// the built game: it honours the index only while the archive keeps its
// recorded size, and reads entries past the archive's end from the
// extension. Every table word and model byte is compared with what the
// game had and what the mods asked for.
#include "launcher/mods/overlay.h"

#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/mods/archive_test_util.h"
#include "launcher/mods/hard_mode.h"
#include "launcher/mods/hd_models.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/lower.h"

#include <gtest/gtest.h>
#include <cctype>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace launcher;

namespace {

std::string game_py(const std::string& args) {
    return test_sh("LC_ALL=C.UTF-8 " + python() + " " + test_fixture("mods/game.py") + " " + args);
}

struct Overlay : ::testing::Test {
    Settings keep = settings;
    std::string keep_dir = data_dir;
    std::string game, mods;

    void SetUp() override {
        settings = Settings{};
        data_dir = test_temp_dir();
        game = test_temp_dir();
        mods = data_dir + "/mods";
        game_py("make " + game);
        settings.game_dir = game;
    }
    void TearDown() override {
        settings = keep;
        data_dir = keep_dir;
        overlay_clock = keep_clock;
    }
    int64_t (*keep_clock)() = overlay_clock;

    // The bytes the game reads for each path, and where they came from.
    struct Read {
        std::vector<std::string> bytes;
        std::string report;
    };
    Read game_reads(const std::vector<std::string>& paths, const std::string& overlay, const char* lang = "u") {
        std::string out = test_temp_dir(), args;
        for (const std::string& p : paths) args += " " + p;
        Read r;
        r.report = game_py("read " + game + "/ulmar_data " + overlay + " " + lang + " " + out + args);
        for (size_t i = 0; i < paths.size(); i++) r.bytes.push_back(slurp(out + "/" + std::to_string(i)));
        return r;
    }

    void hard_mode(const std::string& text) {
        make_dirs(data_dir + "/mod_src/hardmode");
        spit(data_dir + "/mod_src/hardmode/VARNHT_Hard_QTV+30.txt", text);
        settings.hard[0] = 1;
    }
    // Marks HD Models+ variant v of character c applied, with model files
    // made of the given bytes.
    void hd_model(int c, int v, const std::string& bytes) {
        settings.hd_models_on = true;
        settings.hd_models[size_t(c)] = uint8_t(v);
        for (std::string_view code : HDM_CHARS[c].variants[size_t(v)].codes)
            for (const char* ext : {".trb", ".imgb"}) test_put(std::string(hdm_model_file(code, ext)), bytes + ext);
        test_put(data_dir + "/hdmodels/out/" + ascii_lower(HDM_CHARS[c].name) + ".txt", std::string(hdm_want(c)));
    }
    void sculpted(int c, const std::string& bytes) {
        settings.sculpt_on = true;
        settings.sculpt[size_t(c)].fill(5);
        settings.sculpt[size_t(c)][0] = 3;
        const Sculpt_Char& row = SCULPT_CHARS[c];
        for (std::string_view code : {row.code1, row.code2})
            for (const char* ext : {".trb", ".imgb"}) test_put(std::string(sculpt_out_file(code, ext)), bytes + ext);
        test_put(data_dir + "/sculpt/out/" + std::string(row.code1) + ".txt", std::string(sculpt_want(c)));
    }
};

// Word offsets in the Python writer's tables: rec_a at 144 (8 words),
// rec_b at 176 (4 words), "longname16bytes!" at 192 (2 words), the pool at
// 200 holding "", "alpha", "beta".
TEST_F(Overlay, GameReadsEveryEditAndModel) {
    hard_mode("DB\\Btl\\BT_Chara.WDB\r\n"
              "rec_a,0,w,0x12345678\n"
              "rec_b,3,b,0x7F\n"
              "longname16bytes!,1,l,beta\n"
              "rec_b,4,w,1\n"  // one word past rec_b: skipped
              "db/item/item.wdb\n"
              "rec_a,7,f,2.5\n");
    std::string hd = noise(3000, 1) + std::string(20000, 'h');  // compresses
    std::string sculpt = std::string(30000, 's');
    hd_model(0, 1, hd);   // Kessa: c201, also sculpted: the sculpted files win
    hd_model(1, 1, hd);   // Borrik: c202
    sculpted(0, sculpt);  // c201 and c001

    Mods_Log log;
    ASSERT_TRUE(overlay_make(log));
    EXPECT_NE(log.en().find("VARNHT_Hard_QTV+30.txt: rec_b word 4: not in the table, skipped\n"), std::string::npos)
        << log.en();
    EXPECT_NE(log.en().find("mods: 2 entries changed in ulmar_imgu.win32.bin\n"), std::string::npos) << log.en();
    EXPECT_NE(log.en().find("mods: 6 entries changed in ulmar_scrc.win32.bin\n"), std::string::npos) << log.en();

    struct stat img {
    }, scr{};
    stat((game + "/ulmar_data/sys/ulmar_imgu.win32.bin").c_str(), &img);
    stat((game + "/ulmar_data/sys/ulmar_scru.win32.bin").c_str(), &scr);
    std::string sizes = " " + std::to_string(img.st_size) + "\n", scr_size = " " + std::to_string(scr.st_size) + "\n";
    EXPECT_EQ(slurp(mods + "/zqr_mods.txt"), "sys/filelistu.win32.bin sys/ulmar_imgu.win32.bin" + sizes +
                                                 "sys/filelist_scru.win32.bin sys/ulmar_scru.win32.bin" + scr_size +
                                                 "sys/filelistc.win32.bin sys/ulmar_imgc.win32.bin" + sizes +
                                                 "sys/filelist_scrc.win32.bin sys/ulmar_scrc.win32.bin" + scr_size);

    const std::vector<std::string> paths = {
        "db/btl/bt_chara.wdb",
        "db/item/item.wdb",
        "db/btl/bt_ability.wdb",
        "chr/pc/c201/bin/c201.win32.trb",
        "chr/pc/c201/bin/c201.win32.imgb",
        "chr/pc/c001/bin/c001.win32.trb",
        "chr/pc/c202/bin/c202.win32.imgb",
        "chr/pc/c203/bin/c203.win32.trb",
        "chr/npc/n001/bin/n001.win32.trb",
    };
    Read before = game_reads(paths, data_dir + "/none");
    for (const char* lang : {"u", "c"}) {
        Read after = game_reads(paths, mods, lang);
        EXPECT_EQ(after.report, "db/btl/bt_chara.wdb overlay\ndb/item/item.wdb overlay\ndb/btl/bt_ability.wdb overlay\n"
                                "chr/pc/c201/bin/c201.win32.trb overlay\nchr/pc/c201/bin/c201.win32.imgb overlay\n"
                                "chr/pc/c001/bin/c001.win32.trb overlay\nchr/pc/c202/bin/c202.win32.imgb overlay\n"
                                "chr/pc/c203/bin/c203.win32.trb overlay\nchr/npc/n001/bin/n001.win32.trb overlay\n");
        struct Word {
            size_t path, at;
            uint32_t value;
        } words[] = {{0, 144, 0x12345678}, {0, 188, 0x7F000000 | 0x02000003}, {0, 196, 7}, {1, 172, 0x40200000}};
        std::vector<std::string> want = before.bytes;
        for (const Word& w : words) {
            ASSERT_GE(want[w.path].size(), w.at + 4);
            be_store(want[w.path].data() + w.at, w.value, 4);
        }
        want[3] = sculpt + ".trb";
        want[4] = sculpt + ".imgb";
        want[5] = sculpt + ".trb";
        want[6] = hd + ".imgb";
        for (size_t i = 0; i < paths.size(); i++) EXPECT_EQ(after.bytes[i], want[i]) << lang << " " << paths[i];
    }
}

TEST_F(Overlay, AnArchiveThatChangedSizeIsRefusedByTheGame) {
    hd_model(2, 1, std::string(5000, 'o'));  // Olund: c203
    Mods_Log log;
    ASSERT_TRUE(overlay_make(log));
    std::string p = "chr/pc/c203/bin/c203.win32.trb";
    Read before = game_reads({p}, data_dir + "/none");
    FILE* f = fopen((game + "/ulmar_data/sys/ulmar_scru.win32.bin").c_str(), "ab");
    fputc(0, f);
    fclose(f);
    Read after = game_reads({p}, mods);
    EXPECT_EQ(after.report, "refused sys/filelist_scru.win32.bin\n" + p + " game\n");
    EXPECT_EQ(after.bytes[0], before.bytes[0]);
}

TEST_F(Overlay, OnlyTheLanguagesTheGameHas) {
    game = test_temp_dir();
    game_py("make " + game + " --no-c");
    settings.game_dir = game;
    hd_model(3, 1, std::string(5000, 'e'));
    Mods_Log log;
    ASSERT_TRUE(overlay_make(log));
    std::string index = slurp(mods + "/zqr_mods.txt");
    EXPECT_EQ(index.substr(0, index.find(' ')), "sys/filelist_scru.win32.bin");
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 1);
}

TEST_F(Overlay, NothingToDoLeavesNoIndex) {
    make_dirs(mods);
    spit(mods + "/zqr_mods.txt", "old\n");
    Mods_Log log;
    EXPECT_FALSE(overlay_make(log));
    EXPECT_FALSE(file_exists_for_test(mods + "/zqr_mods.txt"));
    // A marker that no longer matches the choice does not count.
    hd_model(1, 1, "x");
    settings.hd_models[1] = 2;
    EXPECT_FALSE(overlay_make(log));
    // No game folder: nothing either.
    hd_model(1, 1, "x");
    settings.game_dir.clear();
    EXPECT_FALSE(overlay_make(log));
    EXPECT_EQ(log.en(), "");
}

TEST_F(Overlay, FailuresStopWithTheirMessage) {
    hard_mode("db/bad.wdb\nr,0,w,1\n");
    {
        Mods_Log log;
        EXPECT_FALSE(overlay_make(log));
        EXPECT_EQ(log.en(), "Hard Mode: db/bad.wdb is not a table this launcher reads\n");
        EXPECT_FALSE(file_exists_for_test(mods + "/zqr_mods.txt"));
    }
    // An unreadable model file (only when not running as root, who reads it anyway).
    settings.hard[0] = 0;
    hd_model(1, 1, "x");
    std::string f(hdm_model_file("c202", ".trb"));
    chmod(f.c_str(), 0);
    Mods_Log log;
    if (access(f.c_str(), R_OK) != 0) {
        EXPECT_FALSE(overlay_make(log));
        EXPECT_EQ(log.en(), "Body Sculpting: cannot read " + f + "\n");
    }
    chmod(f.c_str(), 0644);
    // A file list that is not one.
    spit(game + "/ulmar_data/sys/filelist_scru.win32.bin", "not a file list");
    log = {};
    EXPECT_FALSE(overlay_make(log));
    EXPECT_EQ(log.en(),
              "mods: " + game + "/ulmar_data/sys/filelist_scru.win32.bin is not a filelist this launcher reads\n");
}

TEST_F(Overlay, ModelCachesFollowTheirSource) {
    std::string bytes = std::string(40000, 'a') + noise(100, 3) + std::string(40000, 'b');
    hd_model(1, 1, bytes);
    std::string trb(hdm_model_file("c202", ".trb"));
    // A file that does not compress is stored raw and gets no cache.
    std::string raw = noise(9000, 4);
    std::string imgb(hdm_model_file("c202", ".imgb"));
    spit(imgb, raw);
    Mods_Log log;
    ASSERT_TRUE(overlay_make(log));
    std::string cache = slurp(trb + ".z");
    ASSERT_GE(cache.size(), 7u);
    std::string data = slurp(trb);
    EXPECT_EQ(be_load(cache.data() + cache.size() - 4, 4),
              uint32_t(adler32(1, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))));

    // An edit that keeps the Adler-32 (+1, -2, +1 on neighbouring bytes):
    // the cache must not be taken for the new file.
    data[40010] = char(data[40010] + 1);
    data[40011] = char(data[40011] - 2);
    data[40012] = char(data[40012] + 1);
    ASSERT_EQ(adler32(1, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())),
              adler32(1, reinterpret_cast<const Bytef*>(slurp(trb).data()), uInt(data.size())));
    spit(trb, data);
    ASSERT_TRUE(overlay_make(log));
    EXPECT_EQ(game_reads({"chr/pc/c202/bin/c202.win32.trb"}, mods).bytes[0], data);
    EXPECT_NE(slurp(trb + ".z"), cache);
    EXPECT_FALSE(file_exists_for_test(imgb + ".z"));
    EXPECT_EQ(game_reads({"chr/pc/c202/bin/c202.win32.imgb"}, mods).bytes[0], raw);
}

static int64_t far_future() { return int64_t(4'000'000'000) * 1'000'000'000; }
static int64_t clock_at = 0;

static struct stat stat_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st;
}

// A rebuild with nothing changed keeps the overlay and repeats its
// messages; any change to what it read or wrote brings the full rebuild
// back, even an edit that keeps a model's size and modification time.
TEST_F(Overlay, TheStampSkipsOnlyAnUnchangedRebuild) {
    overlay_clock = far_future;  // every file counts as settled
    std::string bytes = std::string(30000, 'a') + noise(100, 5);
    hd_model(1, 1, bytes);
    std::string trb(hdm_model_file("c202", ".trb")), stamp = mods + "/zqr_mods.stamp";
    // Replaces the messages the stamp repeats with a marker: a skipped
    // rebuild repeats the marker, a real one writes its own.
    auto mark = [&] {
        std::string text = slurp(stamp);
        size_t at = text.find("\nlog\n");
        ASSERT_NE(at, std::string::npos) << text;
        spit(stamp, text.substr(0, at + 5) + "n\tfrom the stamp\tfrom the stamp\n");
    };
    Mods_Log first;
    ASSERT_TRUE(overlay_make(first));
    ASSERT_FALSE(first.notes.empty());
    ASSERT_NO_FATAL_FAILURE(mark());

    Mods_Log again;
    again.note(zo_i18n::plain_text("before"));
    ASSERT_TRUE(overlay_make(again));
    EXPECT_EQ(again.en(), "before\nfrom the stamp\n");

    // A stamp written before file identities lost their device field reads
    // as stale: the overlay is rebuilt once, never taken as current.
    ASSERT_NO_FATAL_FAILURE(mark());
    {
        std::string text = slurp(stamp), older;
        size_t body = text.find("\nlog\n");
        for (size_t at = 0; at < body;) {
            size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl + 1 - at);
            older += (isdigit((unsigned char)line[0]) ? "2049 " : "") + line;
            at = nl + 1;
        }
        spit(stamp, older + text.substr(body + 1));
    }
    Mods_Log rebuilt;
    ASSERT_TRUE(overlay_make(rebuilt));
    EXPECT_EQ(rebuilt.en(), first.en());
    ASSERT_NO_FATAL_FAILURE(mark());
    rebuilt = {};
    ASSERT_TRUE(overlay_make(rebuilt));
    EXPECT_EQ(rebuilt.en(), "from the stamp\n");

    // A stamp of the form that kept its messages as English text only: read
    // as stale, rebuilt, and the messages come back with their formats.
    {
        std::string text = slurp(stamp);
        ASSERT_TRUE(text.starts_with("zqr-stamp 2\n")) << text;
        size_t at = text.find("\nlog\n");
        spit(stamp, "zqr-stamp 1\n" + text.substr(12, at + 5 - 12) + "mods: from an old stamp\n");
    }
    rebuilt = {};
    ASSERT_TRUE(overlay_make(rebuilt));
    EXPECT_EQ(rebuilt.en(), first.en());
    ASSERT_EQ(rebuilt.notes.size(), first.notes.size());
    for (size_t i = 0; i < first.notes.size(); i++) {
        EXPECT_EQ(rebuilt.notes[i].text.format.fmt, first.notes[i].text.format.fmt);
        EXPECT_EQ(rebuilt.notes[i].text.format.args, first.notes[i].text.format.args);
        EXPECT_EQ(rebuilt.notes[i].problem, first.notes[i].problem);
    }
    // And the stamp it wrote repeats them just so.
    rebuilt = {};
    ASSERT_TRUE(overlay_make(rebuilt));
    EXPECT_EQ(rebuilt.en(), first.en());
    ASSERT_EQ(rebuilt.notes.size(), first.notes.size());
    EXPECT_EQ(rebuilt.notes.back().text.format.fmt, first.notes.back().text.format.fmt);

    // Same size, modification time set back: only the change time tells.
    struct stat old = stat_of(trb);
    std::string edited = bytes + ".trb";
    edited[5] = 'Z';
    test_settle(trb);  // the write below changes the change time
    spit(trb, edited);
    struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, trb.c_str(), times, 0), 0);
    Mods_Log log;
    ASSERT_TRUE(overlay_make(log));
    EXPECT_EQ(log.en(), first.en());
    EXPECT_EQ(game_reads({"chr/pc/c202/bin/c202.win32.trb"}, mods).bytes[0], edited);

    // An output that went missing.
    ASSERT_NO_FATAL_FAILURE(mark());
    unlink((mods + "/sys/ulmar_scru.win32.bin.zqrext").c_str());
    log = {};
    ASSERT_TRUE(overlay_make(log));
    EXPECT_EQ(log.en(), first.en());
    EXPECT_EQ(game_reads({"chr/pc/c202/bin/c202.win32.trb"}, mods).bytes[0], edited);

    // A new choice.
    settings.hd_models_on = false;
    EXPECT_FALSE(overlay_make(log));
    EXPECT_FALSE(file_exists_for_test(stamp));
}

// One changed model is the only one packed again: the others' stored forms
// stay where they are in the extensions (their ".z" caches, deleted here,
// are not made again), and a choice that comes back costs no packing
// either. The game reads every model right in both languages throughout.
TEST_F(Overlay, OnlyTheChangedModelIsPackedAgain) {
    overlay_clock = far_future;  // every file counts as settled
    auto bytes_of = [](int c, int round) {
        return std::string(30000, char('a' + c)) + noise(200, uint32_t(c * 10 + round));
    };
    std::vector<std::string> paths;
    std::map<std::string, int> char_of;  // game path -> character
    for (int c = 1; c < 6; c++) {
        hd_model(c, 1, bytes_of(c, 0));
        for (std::string_view code : HDM_CHARS[c].variants[1].codes)
            for (const char* ext : {".trb", ".imgb"}) {
                paths.push_back(model_rel(code, ext));
                char_of[paths.back()] = c;
            }
    }
    Mods_Log log;
    ASSERT_TRUE(overlay_make(log)) << log.en();
    const Read original = game_reads(paths, data_dir + "/none");

    auto caches = [&] {
        std::string found = test_sh("cd " + sh_quote(data_dir) + " && find . -name '*.z' | sort");
        return found;
    };
    auto expect_reads = [&](const std::map<int, std::string>& want, const char* when) {
        for (const char* lang : {"u", "c"}) {
            Read r = game_reads(paths, mods, lang);
            for (size_t i = 0; i < paths.size(); i++) {
                int c = char_of[paths[i]];
                std::string ext = paths[i].substr(paths[i].rfind('.'));
                auto w = want.find(c);
                EXPECT_EQ(r.bytes[i], w == want.end() ? original.bytes[i] : w->second + ext)
                    << when << ": " << paths[i] << " (" << lang << ")";
            }
        }
    };
    std::map<int, std::string> want;
    for (int c = 1; c < 6; c++) want[c] = bytes_of(c, 0);
    expect_reads(want, "first");

    // Character 3's models made again with other bytes; character 4 back
    // to the game's own model.
    test_sh("cd " + sh_quote(data_dir) + " && find . -name '*.z' -delete -o -name '*.z.sum' -delete");
    hd_model(3, 1, bytes_of(3, 1));
    settings.hd_models[4] = 0;
    log = {};
    ASSERT_TRUE(overlay_make(log)) << log.en();
    std::string only3;
    for (std::string_view code : HDM_CHARS[3].variants[1].codes)
        for (const char* ext : {".trb", ".imgb"})
            only3 += "./" + std::string(hdm_model_file(code, ext)).substr(data_dir.size() + 1) + ".z\n";
    EXPECT_EQ(caches(), test_sh("printf '%s' " + sh_quote(only3) + " | sort"));
    want[3] = bytes_of(3, 1);
    want.erase(4);
    expect_reads(want, "one changed, one dropped");

    // Character 4 chosen again: its stored form is still in the extension.
    test_sh("cd " + sh_quote(data_dir) + " && find . -name '*.z' -delete -o -name '*.z.sum' -delete");
    settings.hd_models[4] = 1;
    log = {};
    ASSERT_TRUE(overlay_make(log)) << log.en();
    EXPECT_EQ(caches(), "");
    want[4] = bytes_of(4, 0);
    expect_reads(want, "chosen again");

    // The game's archives grew (an update): the extensions are made anew
    // for their new sizes, whatever they held.
    for (const char* lang : {"u", "c"}) {
        std::string archive = game + "/ulmar_data/sys/ulmar_scr" + std::string(lang) + ".win32.bin";
        std::string bytes = slurp(archive);
        spit(archive, bytes + std::string(1000, '\0'));
    }
    settings.hd_models[2] = 0;
    log = {};
    ASSERT_TRUE(overlay_make(log)) << log.en();
    want.erase(2);
    expect_reads(want, "after the archives grew");
}

// A rebuild that read a file changed within the last second writes no
// stamp: a second write in the same clock tick would leave its times as
// they were.
TEST_F(Overlay, AFileStillChangingIsNotStamped) {
    hd_model(1, 1, std::string(30000, 'a'));
    std::string trb(hdm_model_file("c202", ".trb")), stamp = mods + "/zqr_mods.stamp";
    struct stat st = stat_of(trb);
    int64_t changed = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    for (auto [after, stamped] : {std::pair{500'000'000LL, false}, std::pair{2'000'000'000LL, true}}) {
        clock_at = changed + after;
        overlay_clock = [] { return clock_at; };
        Mods_Log log;
        ASSERT_TRUE(overlay_make(log));
        EXPECT_EQ(file_exists_for_test(stamp), stamped) << after;
    }
}

}  // namespace

#include "launcher/core/game_cfg.h"
#include "launcher/mods/install_services.h"

namespace {

// The configuration writer asks for the overlay through the service table
// and points the game at it only when an index was written.
TEST_F(Overlay, ConfigurationPointsTheGameAtTheOverlay) {
    mods_install_services();
    std::string dir = test_temp_dir();
    ASSERT_TRUE(write_cfg(dir));
    EXPECT_EQ(slurp(dir + "/Corvanthile.cfg").find("ZQR_MOD_DIR="), std::string::npos);
    hd_model(4, 1, std::string(5000, 'm'));
    ASSERT_TRUE(write_cfg(dir));
    EXPECT_NE(slurp(dir + "/Corvanthile.cfg").find("ZQR_MOD_DIR=" + mods + "\n"), std::string::npos);
    EXPECT_TRUE(file_exists_for_test(mods + "/zqr_mods.txt"));
}

}  // namespace
