// The mod imports run as the background task on archives made by Info-ZIP
// zip (and a few bytes patched where zip refuses a name), the RAR5 samples,
// and ImageMagick reading the button icon DDS files back.
#include "launcher/mods/import.h"

#include "launcher/core/deps.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "launcher/mods/import_test_util.h"
#include "launcher/mods/hd_fonts.h"
#include "launcher/mods/hd_project.h"
#include "launcher/rar5/rar5.h"
#include "shared/zo_system/base/temp.h"

#include <fcntl.h>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace launcher;
using namespace import_test;

namespace {

// A data folder and a game folder of their own for every test.
class Import : public ::testing::Test {
protected:
    std::string root, data, game;
    void SetUp() override {
        root = test_temp_dir();
        data = root + "/data";
        game = root + "/game";
        data_dir = data;
        make_dirs(data);
        make_dirs(game + "/ulmar_data");
        settings = Settings();
        settings_set(&Settings::game_dir, game);
    }
    void TearDown() override { task_join_last(); }
    std::string mod_src(const std::string& mod) { return data + "/mod_src/" + mod; }
    // Imports the archive of f as the first import of `mod` (what an earlier
    // one put in its source folder goes first): it must fail, saying `why`
    // last.
    void expect_refused(const std::string& mod, const Files& f, const std::string& why) {
        test_sh("rm -rf '" + mod_src(mod) + "'");
        Result r = run_import(make_zip(f));
        EXPECT_TRUE(r.failed) << r.text();
        EXPECT_EQ(r.last(), why);
    }
};

Files hard_mode_files(const std::string& top) {
    Files f;
    for (const Hard_Mod& row : HARD_MODS)
        for (std::string_view name : row.files)
            if (!name.empty()) f[top + std::string(name)] = "edit " + std::string(name) + "\n";
    return f;
}

Files sculpt_files() {
    Files f;
    for (const Sculpt_Char& c : SCULPT_CHARS) f["Sculpting/" + std::string(c.bat)] = "@echo off\r\n:SCULPT\r\n";
    f["Sculpting/Data/VRNX_Sculpting.bin"] = noise(3000, 1);
    return f;
}

Files hdm_files(const std::string& top) {
    Files f;
    for (const Hd_Model_Char& c : HDM_CHARS)
        for (const Hd_Model_Variant& v : c.variants)
            for (std::string_view txt : v.txt) f[top + "Data/" + std::string(txt)] = "model " + std::string(txt);
    f[top + "SupportFiles/Varnholt HD Models.exe"] = "MZ tool";
    return f;
}

// 9,247,264 bytes whose icon block has `clear` transparent and `opaque`
// opaque pixels (the rest half transparent).
std::string icon_source(int64_t clear, int64_t opaque, uint32_t seed) {
    std::string s = noise(BB_SOURCE_SIZE, seed);
    for (int64_t p = 0; p < BB_BLOCK_SIZE / 4; p++) {
        char a = p < clear ? 0 : p < clear + opaque ? char(255) : char(128);
        s[size_t(BB_BLOCK_OFFSET + p * 4 + 3)] = a;
    }
    return s;
}

}  // namespace

// Which import an archive goes to, told by its names, and the failures of
// archives that are none of the mods.
TEST_F(Import, recognises_the_mod_by_the_names_it_holds) {
    Files hard = hard_mode_files("Hard/");
    Files both = hard;
    both["x/VRNX_Sculpting.bin"] = "b";
    Files hdm_tool_only = {{"SupportFiles/Varnholt HD Models.exe", "MZ"}, {"hd_textures/hash_database.txt", "h"}};
    Files bb_short = {{"a/system.win32.PS3", std::string(BB_SOURCE_SIZE - 1, 'x')}, {"a/system.win32.360", "x"}};
    struct Row {
        const char* what;
        std::string archive;
        const char* message;
        bool failed;
        const char* absent = "";  // a file of the data folder that must not be there afterwards
    } rows[] = {
        {"hard mode", make_zip(hard), "Hard Mode: 11 files imported. Pick its options on Features & Mods", false},
        {"hard mode and sculpting names", make_zip(both), "Hard Mode: 11 files imported.", false,
         "mod_src/sculpt/VRNX_Sculpting.bin"},
        {"sculpting", make_zip(sculpt_files()), "Body Sculpting imported. Pick the shapes", false},
        {"HD Models+ in any case", make_zip(hdm_files("")), "HD Models+ imported.", false},
        {"HD Models+ tool without its data", make_zip(hdm_tool_only), "HD Fonts and GUI imported: 1 file in", false},
        {"button icons of the wrong size", make_zip(bb_short),
         "mod.zip's system.win32.ps3 is 9247263 bytes, not 9247264: not the version this launcher knows (v2.0). "
         "Get it with Get.",
         true},
        {"none of them", make_zip({{"readme.txt", "hello"}}),
         "mod.zip is not the Varnholt HD Project's ZIP (it has no SupportFiles/vrnttool.exe). Get it with Get", true},
    };
    for (const Row& row : rows) {
        Result r = run_import(row.archive);
        EXPECT_EQ(r.failed, row.failed) << row.what << "\n" << r.text();
        EXPECT_TRUE(r.has(row.message)) << row.what << "\n" << r.text();
        if (*row.absent) { EXPECT_FALSE(file_exists(data + "/" + row.absent)) << row.what; }
    }
}

TEST_F(Import, archives_that_are_no_mod_say_why) {
    std::string dir = test_temp_dir();
    spit(dir + "/old.rar", std::string("Rar!\x1a\x07\x00", 7) + noise(100, 2));
    spit(dir + "/tiny.zip", "Ra");
    std::string damaged = make_zip(hard_mode_files(""));
    std::string bytes = slurp(damaged);
    spit(damaged, bytes.substr(0, bytes.size() - 30));
    std::string encrypted = make_zip(hard_mode_files(""), "-P secret");
    std::string rars = test_fixture("rar5") + "/";
    struct Row {
        std::string archive;
        std::string message;
    } rows[] = {
        {dir + "/none.zip", "Cannot open " + dir + "/none.zip: No such file or directory."},
        {"", "Cannot open : No such file or directory."},
        {dir + "/old.rar",
         "old.rar is an old RAR (RAR 4) archive: unpack it with 7-Zip or WinRAR and make a ZIP of it, or get the mod "
         "again."},
        {dir + "/tiny.zip", "tiny.zip is not a ZIP file (or it is damaged)."},
        {damaged, "mod.zip is not a ZIP file (or it is damaged)."},
        {encrypted, "from the ZIP: it is encrypted"},
        {rars + "encrypted_filenames.rar",
         "encrypted_filenames.rar is a RAR archive this launcher cannot read (encrypted, multi-part, or damaged)."},
        {rars + "compressed.rar", "compressed.rar is not the HD Fonts and GUI mod"},
    };
    for (const Row& row : rows) {
        Result r = run_import(row.archive);
        EXPECT_TRUE(r.failed) << row.archive;
        EXPECT_TRUE(r.has(row.message)) << row.archive << "\n" << r.text();
    }
}

TEST_F(Import, hard_mode_puts_every_txt_in_one_folder) {
    Files f = hard_mode_files("Hard Mode 1.16/Options/");
    f["a/notes.TXT"] = "first";
    f["b/notes.TXT"] = "second";
    f["b/picture.png"] = "png";
    Result r = run_import(make_zip(f));
    ASSERT_FALSE(r.failed) << r.text();
    EXPECT_TRUE(r.has("Hard Mode: 13 files imported."));
    Files got = tree(mod_src("hardmode"));
    EXPECT_EQ(got.size(), 12u);
    EXPECT_EQ(got["notes.TXT"], "second") << "the later entry wins";
    EXPECT_EQ(got["VARNHT_Hard_QTV+30.txt"], "edit VARNHT_Hard_QTV+30.txt\n");

    // A file missing from the archive, looked up in any case.
    f = hard_mode_files("");
    f.erase("VARNHT_Hard_Chain600.txt");
    f["varnht_hard_qtv+50.TXT"] = f["VARNHT_Hard_QTV+50.txt"];
    f.erase("VARNHT_Hard_QTV+50.txt");
    expect_refused("hardmode", f,
                   "mod.zip has no VARNHT_Hard_Chain600.txt: not the Hard Mode version this launcher knows (1.16).");
    // Translated, the sentence names the mod as the mod names itself.
    EXPECT_EQ(log_shown_in(task, 11).back(),
              "mod.zip nie ma VARNHT_Hard_Chain600.txt: to nie wersja „Hard Mode”, którą zna ten launcher (1.16).");
}

TEST_F(Import, body_sculpting_needs_its_batch_files_and_model_data) {
    Result r = run_import(make_zip(sculpt_files()));
    ASSERT_FALSE(r.failed) << r.text();
    Files got = tree(mod_src("sculpt"));
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(got["VRNX_Sculpting.bin"], noise(3000, 1));

    Files f = sculpt_files();
    f["Sculpting/" + std::string(SCULPT_CHARS[1].bat)] = "@echo off\r\n";
    expect_refused("sculpt", f,
                   "mod.zip has no VRNX Mireth Body Sculpting.bat: not the Body Sculpting version this launcher "
                   "knows (4.0.5).");
}

TEST_F(Import, hd_models_takes_the_top_folder_and_skips_the_rest) {
    Files f = hdm_files("HD Models+ 4.1.7/");
    f["HD Models+ 4.1.7/SupportFiles/run.BAT"] = "bat";
    f["HD Models+ 4.1.7/Textures/c201/a..b.dds"] = "dots inside a name";
    f["HD Models+ 4.1.7/readme.txt"] = "not wanted";
    f["Other/Data/X_Kessa1.txt"] = "outside the top folder";
    f["HD Models+ 4.1.7/Textures/PPPPPPPPPPPPP"] = "escapes";
    std::string zip = make_zip(f);
    patch_name(zip, "Textures/PPPPPPPPPPPPP", "Textures/../../../esc1");
    Result r = run_import(zip);
    ASSERT_FALSE(r.failed) << r.text();
    EXPECT_TRUE(r.has("Skipped HD Models+ 4.1.7/Textures/../../../esc1: its name is not a safe path")) << r.text();
    Files got = tree(mod_src("hdmodels"));
    EXPECT_EQ(got["Textures/c201/a..b.dds"], "dots inside a name");
    EXPECT_EQ(got["Data/X_Kessa1.txt"], "model X_Kessa1.txt");
    EXPECT_EQ(got.count("SupportFiles/run.BAT"), 0u);
    EXPECT_EQ(got.count("readme.txt"), 0u);
    EXPECT_EQ(test_sh("find '" + root + "' -name esc1"), "");
    EXPECT_TRUE(hdm_ready());

    f = hdm_files("");
    f.erase("Data/Ellic_Suvo.txt");
    expect_refused("hdmodels", f,
                   "mod.zip has no Data/Ellic_Suvo.txt: not the HD Models+ version this launcher knows (4.1.7).");
}

TEST_F(Import, button_icons_become_dds_images) {
    if (!file_exists("/usr/bin/identify")) GTEST_SKIP() << "needs ImageMagick";
    // Exactly the fewest transparent and opaque pixels that pass.
    std::string ps = icon_source(8192, 500, 3), xb = icon_source(20000, 9000, 4);
    Result r = run_import(make_zip({{"BBI/PS3/system.win32.ps3", ps}, {"BBI/360/SYSTEM.WIN32.360", xb}}));
    ASSERT_FALSE(r.failed) << r.text();
    EXPECT_TRUE(r.has("button_ps.dds: the PlayStation icons"));
    EXPECT_TRUE(r.has("button_xb.dds: the Xbox 360 icons"));
    std::string icons = data + "/button_icons";
    EXPECT_EQ(tree(icons).size(), 2u) << "the scratch folder is gone";
    EXPECT_TRUE(settings.button_icons);
    EXPECT_NE(slurp(data + "/settings.txt").find("\nbutton_icons 1\n"), std::string::npos);
    for (auto [file, src] : {std::pair{"button_ps.dds", &ps}, std::pair{"button_xb.dds", &xb}}) {
        std::string dds = slurp(icons + "/" + file);
        ASSERT_EQ(dds.size(), size_t(BB_DDS_SIZE));
        EXPECT_EQ(dds.substr(128), src->substr(BB_BLOCK_OFFSET, BB_BLOCK_SIZE));
        std::string id = test_sh("LC_ALL=C.UTF-8 /usr/bin/identify -format '%m %w %h %[channels]' '" + icons + "/" +
                                 file + "' 2>&1");
        EXPECT_EQ(id, "DDS 256 128 srgba") << file;
    }

    // One transparent pixel short on the PlayStation file: no DDS, no scratch.
    test_sh("rm -rf '" + icons + "'");
    settings.button_icons = false;
    r = run_import(make_zip({{"system.win32.ps3", icon_source(8191, 500, 3)}, {"system.win32.360", xb}}));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.last(), "system.win32.ps3 does not hold button icons where the launcher expects them.");
    EXPECT_TRUE(tree(icons).empty());
    EXPECT_FALSE(dir_exists(icons + "/unpack"));
    EXPECT_FALSE(settings.button_icons);
}

TEST_F(Import, hd_fonts_unpack_the_folder_and_go_on_after_an_interruption) {
    Files f;
    for (int i = 0; i < 6; i++) f["GUI Mod/HD_Textures/menu/t" + std::to_string(i) + ".dds"] = noise(5000 + i, i);
    f["GUI Mod/HD_Textures/hash_database.txt"] = "index";
    f["GUI Mod/hd_textures/other.dds"] = "another spelling is another folder";
    f["GUI Mod/HD_Textures/a..b.dds"] = "kept";
    f["GUI Mod/HD_Textures/PPPPPPPPPP"] = "x";
    f["GUI Mod/HD_Textures/QQQQQQQQQQ"] = "x";
    f["GUI Mod/HD_Textures/RRRRRRRR"] = "x";
    std::string zip = make_zip(f);
    patch_name(zip, "HD_Textures/PPPPPPPPPP", "HD_Textures/../../esc2");
    patch_name(zip, "HD_Textures/QQQQQQQQQQ", std::string("HD_Textures/esc\0x.dds", 21) + "s");
    patch_name(zip, "HD_Textures/RRRRRRRR", "HD_Textures/C:esc3.d");

    // What an interrupted import left: two good files, a damaged one, a stray.
    std::string hd = game + "/ulmar_data_hd", fresh = hd + "/hd_textures.new";
    make_dirs(fresh + "/menu");
    spit(fresh + "/menu/t0.dds", noise(5000, 0));
    spit(fresh + "/menu/t1.dds", noise(5001, 1));
    std::string damaged = noise(5002, 2);
    damaged[7] ^= 1;
    spit(fresh + "/menu/t2.dds", damaged);
    spit(fresh + "/stray.dds", "stray");

    Result r = run_import(zip);
    ASSERT_FALSE(r.failed) << r.text();
    EXPECT_TRUE(r.has("Importing mod.zip (11 files, 0.0 GB) into " + hd + "/hd_textures"));
    EXPECT_TRUE(r.has("Already unpacked by an earlier import, kept: 2 of the 11 files.")) << r.text();
    for (const char* name :
         {"GUI Mod/HD_Textures/../../esc2", "GUI Mod/HD_Textures/esc\\x00x.ddss", "GUI Mod/HD_Textures/C:esc3.d"})
        EXPECT_TRUE(r.has(std::string("Skipped ") + name)) << name << "\n" << r.text();
    EXPECT_EQ(r.last(), "HD Fonts and GUI imported: 8 files in " + hd + "/hd_textures. HD Textures is On.");
    Files got = tree(hd);
    EXPECT_EQ(got.size(), 9u);
    EXPECT_EQ(got["hd_textures/menu/t2.dds"], noise(5002, 2));
    EXPECT_EQ(got["hd_textures/a..b.dds"], "kept");
    EXPECT_EQ(got["corvanthile_hd_gui.txt"],
              "# HD Fonts and GUI (" + std::string(HD_GUI_PAGE) +
                  "), imported by Corvanthile's launcher (Features & Mods > HD Textures)\narchive=mod.zip\n"
                  "archive_path=" +
                  zip + "\nfiles=8\n");
    EXPECT_EQ(test_sh("find '" + root + "' -name 'esc*'"), "");
    EXPECT_TRUE(settings.hd);
}

// The RAR path: the entries of a RAR 7 archive, named as the mod names its
// files, decoded and checked against bsdtar's reading of the same archive.
TEST_F(Import, hd_fonts_from_a_rar_archive) {
    if (test_find_tool("bsdtar").empty()) GTEST_SKIP() << "needs bsdtar";
    std::string rar = test_fixture("rar5/rar7-sample-m3.rar");
    int fd = open(rar.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    rar5::Rar_List l = rar5::list(fd);
    ASSERT_TRUE(l.ok);
    std::vector<Archive_Entry> entries;
    std::deque<std::string> names;  // the entries' names, as the mod names its files
    std::map<std::string, std::string> want;
    for (const rar5::Rar_Entry& e : l.entries) {
        if (e.dir) continue;
        names.push_back(entries.empty() ? "hd_textures/hash_database.txt"
                                        : "hd_textures/" + std::to_string(entries.size()) + ".dds");
        Archive_Entry a(e);
        a.name = names.back();
        want[std::string(a.name.substr(12))] =
            test_sh("LC_ALL=C.UTF-8 bsdtar -xOf '" + rar + "' '" + std::string(e.name) + "'");
        entries.push_back(a);
    }
    ASSERT_GE(entries.size(), 4u);
    // A file of an earlier attempt, good, is kept; the rest are decoded.
    std::string fresh = game + "/ulmar_data_hd/hd_textures.new";
    make_dirs(fresh);
    spit(fresh + "/1.dds", want["1.dds"]);
    mod_archive_path = rar;
    static int s_fd;
    static std::vector<Archive_Entry>* s_entries;
    s_fd = fd;
    s_entries = &entries;
    task_start("HD Textures", [](Task& t) { hd_gui_import(t, mod_archive_path, s_fd, *s_entries, true); });
    task_wait_until_idle();
    close(fd);
    Result r;
    r.lines.assign(task.lines.begin(), task.lines.end());
    ASSERT_FALSE(task.failed.load()) << r.text();
    EXPECT_TRUE(
        r.has("Already unpacked by an earlier import, kept: 1 of the " + std::to_string(entries.size()) + " files."));
    EXPECT_EQ(tree(game + "/ulmar_data_hd/hd_textures"), want);
}

TEST_F(Import, nothing_starts_while_another_task_runs) {
    static std::atomic<bool> release{false};
    release = false;
    ASSERT_TRUE(task_start("Build", [](Task&) { (void)test_eventually([&] { return release.load(); }); }));
    mod_archive_path = "/earlier.zip";
    EXPECT_FALSE(mod_import_start("/other.zip"));
    EXPECT_EQ(mod_archive_path, "/earlier.zip");
    release = true;
    task_wait_until_idle();
    std::lock_guard<std::mutex> lock(task.mu);
    EXPECT_EQ(task.name, "Build");
}

// A damaged entry among entries that take long to unpack: the import fails
// once, naming it, the other workers stop before any of their files is
// whole, and what an earlier attempt could keep is all that stays.
TEST_F(Import, hd_fonts_stop_at_a_damaged_entry_and_name_it_once) {
    std::string zip = root + "/gui.zip";
    test_sh(python() + " - '" + zip +
            "' <<'EOF'\n"
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
            "    z.writestr('Mod/hd_textures/hash_database.txt', 'index')\n"
            "    z.writestr('Mod/hd_textures/bad.dds', ''.join('texel %d\\n' % i for i in range(30000)))\n"
            "    for k in range(3):\n"
            "        with z.open('Mod/hd_textures/zeros%d.dds' % k, 'w') as f:\n"
            "            for _ in range(256): f.write(bytes(1 << 20))\n"
            "    bad = z.getinfo('Mod/hd_textures/bad.dds')\n"
            "at = bad.header_offset + 30 + len(bad.filename) + bad.compress_size // 2\n"
            "with open(sys.argv[1], 'r+b') as f:\n"
            "    f.seek(at); b = f.read(1); f.seek(at); f.write(bytes([b[0] ^ 0x55]))\n"
            "EOF\n");
    hd_disk_free = [](std::string_view) { return Disk_Free{}; };
    Result r = run_import(zip);
    hd_disk_free = disk_free;
    EXPECT_TRUE(r.failed);
    std::vector<std::string> failures;
    for (const std::string& l : r.lines)
        if (l.starts_with("Cannot ")) failures.push_back(l);
    ASSERT_EQ(failures.size(), 1u) << r.text();
    EXPECT_TRUE(failures[0].starts_with("Cannot unpack Mod/hd_textures/bad.dds from the ZIP: ")) << failures[0];
    // hash_database.txt is another worker's: whether it was whole before
    // the failure stopped the others depends on their timing. What was
    // kept is only it, and the last line says it was kept only when it was.
    std::string fresh = game + "/ulmar_data_hd/hd_textures.new";
    Files kept = tree(game + "/ulmar_data_hd");
    for (const auto& [name, data] : kept) EXPECT_EQ(name, "hd_textures.new/hash_database.txt");
    if (kept.empty()) {
        EXPECT_EQ(r.last(), failures[0]);
    } else {
        EXPECT_EQ(r.last(), "The files unpacked so far were kept in " + fresh + ": the next Import goes on from them.");
    }
}
