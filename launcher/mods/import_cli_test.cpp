// The launcher program's --hd-import on every mod's archive, on archives
// that are none, and on an HD Project import killed half-way and started
// again; the fake Wine stands in for Wine on the PATH.
#include "launcher/core/mod_catalog.h"
#include "launcher/core/process.h"
#include "launcher/mods/import_test_util.h"
#include "shared/zo_system/base/file.h"

#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace launcher;
using namespace import_test;

namespace {

// A home for the launcher's command line; it runs with a plain environment.
struct Home : Cli_Home {
    Result import(const std::string& archive) const { return launch("--hd-import " + sh_quote(archive)); }
};

}  // namespace

TEST(import_cli, every_mod_and_every_archive_that_is_none) {
    Home h;
    Files hard, sculpt, hdm, gui;
    for (const Hard_Mod& row : HARD_MODS)
        for (std::string_view name : row.files)
            if (!name.empty()) hard["Hard/" + std::string(name)] = "edit";
    for (const Sculpt_Char& c : SCULPT_CHARS) sculpt[std::string(c.bat)] = ":SCULPT\r\n";
    sculpt["VRNX_Sculpting.bin"] = "models";
    for (const Hd_Model_Char& c : HDM_CHARS)
        for (const Hd_Model_Variant& v : c.variants)
            for (std::string_view txt : v.txt) hdm["Data/" + std::string(txt)] = "model";
    hdm["SupportFiles/Varnholt HD Models.exe"] = "MZ";
    gui["HD Fonts/hd_textures/hash_database.txt"] = "index";
    gui["HD Fonts/hd_textures/font/a.dds"] = "font";
    std::string icons = std::string(size_t(BB_SOURCE_SIZE), '\xff');
    for (int64_t p = 0; p < 10000; p++) icons[size_t(BB_BLOCK_OFFSET + p * 4 + 3)] = 0;
    std::string encrypted = make_zip(hard, "-P secret");
    std::string damaged = make_zip(hard);
    std::string bytes = slurp(damaged);
    spit(damaged, bytes.substr(0, bytes.size() - 40));
    std::string old_rar = test_temp_dir() + "/old.rar";
    spit(old_rar, std::string("Rar!\x1a\x07\x00", 7) + noise(200, 9));
    std::string hd = h.game + "/ulmar_data_hd";
    struct Row {
        std::string archive;
        int status;
        std::string last;
    } rows[] = {
        {make_zip(hard), 0,
         "Hard Mode: 11 files imported. Pick its options on Features & Mods; they apply the next time the game "
         "starts."},
        {make_zip(sculpt), 0, "Body Sculpting imported. Pick the shapes on Features & Mods, then Apply Sculpting."},
        {make_zip(hdm), 0,
         "HD Models+ imported. Pick each character's model on Features & Mods, then Apply HD Models."},
        {make_zip({{"system.win32.ps3", icons}, {"system.win32.360", icons}}), 0,
         "Better Button Icons imported into " + h.data +
             "/button_icons. It is On: with no controller the game shows the keyboard's keys, with a PlayStation "
             "controller its buttons, with any other the Xbox 360 ones."},
        {make_zip(gui), 0, "HD Fonts and GUI imported: 2 files in " + hd + "/hd_textures. HD Textures is On."},
        {make_zip(pack_files()), 0, "HD Textures imported: 2 zones and 3 models, in " + hd + ". HD Textures is On."},
        {make_zip({{"notes.txt", "no mod"}}), 1,
         "mod.zip is not the Varnholt HD Project's ZIP (it has no SupportFiles/vrnttool.exe). Get it with Get, from " +
             std::string(HD_PROJECT_PAGE) + "."},
        {old_rar, 1,
         "old.rar is an old RAR (RAR 4) archive: unpack it with 7-Zip or WinRAR and make a ZIP of it, or get the mod "
         "again."},
        {encrypted, 1,
         "Cannot unpack Hard/VARNHT_Hard_Chain600.txt from the ZIP: it is encrypted (the ZIP has a password), which "
         "this launcher does not read: make the ZIP again without a password."},
        {damaged, 1, "mod.zip is not a ZIP file (or it is damaged)."},
    };
    for (const Row& row : rows) {
        Home::Result r = h.import(row.archive);
        EXPECT_EQ(r.status, row.status) << row.archive << "\n" << r.out;
        EXPECT_TRUE(r.out.ends_with(row.last + "\n")) << row.last << "\n---\n" << r.out;
    }
    // The HD Project carried the fonts over; settings.txt says HD Textures is On.
    EXPECT_EQ(slurp(hd + "/hd_textures/font/a.dds"), "font");
    EXPECT_TRUE(test_has_line(slurp(h.data + "/settings.txt"), "hd 1"));
}

TEST(import_cli, an_import_killed_half_way_goes_on_where_it_stopped) {
    Home h;
    std::string sums = h.home + "/game.sha256";
    test_sh("cd " + sh_quote(h.game) + " && find . -type f | LC_ALL=C sort | xargs -d '\\n' sha256sum > " +
            sh_quote(sums));
    std::string zip = make_zip(pack_files());
    // The third texture tool run hangs; the launcher is killed meanwhile.
    fake_wine_rules(h.bin, VERSION_RULES + "varnht_hdproject.exe#3 hang\n");
    pid_t pid = atoi(test_sh(h.command("--hd-import " + sh_quote(zip)) + " >/dev/null 2>&1 & echo $!").c_str());
    ASSERT_GT(pid, 0);
    auto hangs = [&] {
        int n = 0;
        for (const Fake_Wine_Call& c : fake_wine_calls(h.bin)) n += c.tool == "varnht_hdproject.exe";
        return n >= 3;
    };
    ASSERT_TRUE(test_eventually(hangs));
    kill(pid, SIGKILL);
    for (pid_t child : processes_in(h.home)) kill(child, SIGKILL);

    fake_wine_rules(h.bin, VERSION_RULES);
    Home::Result r = h.import(zip);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(test_has_line(r.out, "Already unpacked by an earlier import, kept: 16 of the ZIP's 16 files."))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("HD Textures imported: 2 zones and 3 models, in " + h.game +
                                "/ulmar_data_hd. HD Textures is On.\n"))
        << r.out;
    int st = 0;
    std::string out =
        test_sh("cd " + sh_quote(h.game) + " && LC_ALL=C.UTF-8 sha256sum --quiet -c " + sh_quote(sums) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
}
