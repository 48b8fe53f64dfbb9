// The HD Project import end to end on a synthetic game whose archives the
// fake Wine's tools unpack, change and pack again; zip makes the pack's ZIP,
// sha256sum proves the game's own files unchanged.
#include "launcher/mods/hd_project.h"

#include "launcher/core/deps.h"
#include "launcher/core/settings.h"
#include "launcher/core/task_test_util.h"
#include "launcher/mods/hd_state.h"
#include "launcher/mods/import_test_util.h"
#include "launcher/mods/install_services.h"
#include "shared/zo_system/base/file.h"
#include "tests/fake_wine/fake_wine.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <thread>

using namespace launcher;
using namespace import_test;

namespace {

// Runs the import against a throwaway game, data folder and fake Wine under one temporary root,
// and judges it by its log lines, the files left behind and the tools it called. SetUp points the
// program's globals (data folder, settings, Wine path, free-space function) at that root, and
// TearDown puts the free-space function and the Wine path back. A test calls game_ready first,
// builds a ZIP from pack_files, often with entries changed, and hands it to run_import.
// expect_game_unchanged then compares the game with the checksums game_ready took, so it has no
// meaning before that call.
class Hd_Project : public ::testing::Test {
protected:
    std::string root, data, game, bin, wine, zip, sums;
    void SetUp() override {
        root = test_temp_dir();
        data = root + "/data";
        game = root + "/game";
        bin = root + "/bin";
        data_dir = data;
        make_dirs(data);
        // Starts from default settings: a successful import turns settings.hd on, and that would
        // otherwise carry over into the next test.
        settings = Settings();
        settings_set(&Settings::game_dir, game);
        mods_install_services();
        wine = fake_wine_install(bin);
        fake_wine_rules(bin, VERSION_RULES);
        {
            // The Wine path is shared with the task's thread, so it is written under deps_mutex;
            // the inner block gives the lock back before the rest of the setup.
            std::lock_guard<std::mutex> lock(deps_mutex);
            deps[int(Dep_Kind::Wine)].path = wine;
        }
        // A default Disk_Free lets an import pass the room check whatever the real disk holds.
        // Tests of that check install a function that gives both members. The lambda must capture
        // nothing, because hd_disk_free is a plain function pointer.
        hd_disk_free = [](std::string_view) { return Disk_Free{}; };
    }
    void TearDown() override {
        // The task is joined before the globals are put back: one still running could otherwise
        // see the real free space or an empty Wine path halfway through.
        task_join_last();
        hd_disk_free = disk_free;
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[int(Dep_Kind::Wine)].path.clear();
    }
    // The game's own files and their checksums, to check against later.
    void game_ready(bool modified_pc = false) {
        make_game(game, modified_pc);
        sums = root + "/game.sha256";
        // The names are stored relative to the game folder, hence the cd here and in
        // expect_game_unchanged. Splitting at line ends only keeps a name with spaces whole. The
        // list itself lies outside the game folder, so it is not among the files it covers.
        test_sh("cd '" + game + "' && find . -type f | LC_ALL=C sort | xargs -d '\\n' sha256sum > '" + sums + "'");
    }
    void expect_game_unchanged() {
        int st = 0;
        // Only the files listed by game_ready are checked: a changed or deleted one makes the
        // command fail, while new ones, such as the HD folder made inside the game folder, do not
        // count. With --quiet the output names just the files that differ, which is what a failure
        // then prints.
        std::string out = test_sh("cd '" + game + "' && LC_ALL=C.UTF-8 sha256sum --quiet -c '" + sums + "' 2>&1", &st);
        EXPECT_EQ(st, 0) << out;
    }
    // Counts the recorded runs of one tool by exact name. Callers pass it in lower case, although
    // the import log writes VARNHT_HDProject.exe.
    int tool_calls(const std::string& tool) {
        int n = 0;
        for (const Fake_Wine_Call& c : fake_wine_calls(bin)) n += c.tool == tool;
        return n;
    }
};

}  // namespace

TEST_F(Hd_Project, imports_the_pack_into_the_hd_folder) {
    game_ready();
    zip = make_zip(pack_files());
    Result r = run_import(zip);
    ASSERT_FALSE(r.failed) << r.text();
    std::string hd = game + "/ulmar_data_hd";
    EXPECT_TRUE(r.has("Importing mod.zip (8 textures) for English voices into " + hd)) << r.text();
    // The same first line as the Activity panel shows it in language 6, German: the words inside
    // the message are translated too, while the path and the count stay as they are.
    EXPECT_EQ(log_shown_in(task, 6)[0], "Importiere mod.zip (8 Texturen) für englische Stimmen nach " + hd);
    EXPECT_TRUE(r.has("Unpacked the ZIP: 16 files."));
    // The pack's script names a model outside the folder. That line is skipped and logged, and the
    // rest of the import still succeeds.
    EXPECT_TRUE(r.has("Skipped the script line W ../../escape: that is not a plain model name.")) << r.text();
    EXPECT_EQ(r.last(), "HD Textures imported: 2 zones and 3 models, in " + hd + ". HD Textures is On.");
    EXPECT_TRUE(settings.hd);
    Files got = tree(hd);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : got) names.push_back(name);
    // The complete list is compared, so a stray file left in the HD folder fails the test just as
    // a missing one does.
    EXPECT_EQ(names,
              (std::vector<std::string>{"corvanthile_hd.txt", "sys/filelist_scru.win32.bin", "sys/filelistu.win32.bin",
                                        "sys/ulmar_imgu.win32.bin", "sys/ulmar_scru.win32.bin",
                                        "zone/ulmar_z002u_img.win32.bin", "zone/ulmar_z003u_img.win32.bin"}));
    EXPECT_EQ(got["corvanthile_hd.txt"],
              "# Varnholt HD Project, imported by Corvanthile's launcher (Features & Mods > HD Textures)\n"
              "zip=mod.zip\nzip_path=" +
                  zip + "\nregion=u\nzones=2\nmodels=3\n");
    auto z2 = vrnt_entries(hd + "/zone/ulmar_z002u_img.win32.bin");
    // The fake texture tool marks its work: the source "b1 trb" comes back as "b1 trb+hd" followed
    // by the extension of the file written. The .imgb starts with the trb's text as well, so both
    // expected values trace back to the same input.
    EXPECT_EQ(z2["bg/loc006/block001/bin/block001.win32.trb"], "b1 trb+hd.trb");
    EXPECT_EQ(z2["bg/loc006/block001/bin/block001.win32.imgb"], "b1 trb+hd.imgb");
    EXPECT_EQ(z2["bg/loc006/Block002/bin/block002.win32.trb"], "b2 trb+hd.trb");
    EXPECT_EQ(z2["bg/loc006/block003/bin/other.txt"], "no block file: left alone");
    auto z3 = vrnt_entries(hd + "/zone/ulmar_z003u_img.win32.bin");
    EXPECT_NE(z3["bg/loc007/block017/bin/block017.win32.trb"].find("hd model from data\\z003block017u.txt"),
              std::string::npos);
    auto img = vrnt_entries(hd + "/sys/ulmar_imgu.win32.bin");
    // Entries that no tool changed must come through the repacking with their bytes intact.
    EXPECT_EQ(img["zone/filelist_z002u.win32.bin"], "fl z002");
    EXPECT_EQ(img["gui/menu.dds"], "menu");
    auto scr = vrnt_entries(hd + "/sys/ulmar_scru.win32.bin");
    EXPECT_EQ(scr["chr/npc/n001/bin/n001.win32.trb"], "npc trb+hd.trb");
    EXPECT_EQ(scr["chr/mon/m010/bin/m010.win32.imgb"], "mon trb+hd.imgb");
    // The three models of the summary are n001, m010 and c201. c202 sits beside them in the same
    // archive and must come back exactly as it was.
    EXPECT_EQ(scr["chr/pc/c201/bin/c201.win32.trb"], model(794339, 't') + "+hd.trb");
    EXPECT_EQ(scr["chr/pc/c202/bin/c202.win32.trb"], model(886815, 't'));
    EXPECT_FALSE(dir_exists(game + "/ulmar_data_hd_work"));
    std::string log = slurp(data + "/hd_import.log");
    // A zone whose archive is missing is noted in the log and does not fail the import.
    EXPECT_NE(log.find("zone z004: no "), std::string::npos) << log;
    // Pins the exact command line: originals are read from models\orig, results go to models\mod,
    // and each folder ends in a backslash. The open bracket at the end shows that the text stops
    // right after the last argument.
    EXPECT_NE(log.find("> VARNHT_HDProject.exe block001.win32 models\\orig\\zoneu\\z002\\bg\\loc006\\block001\\bin\\ "
                       "models\\mod\\zoneu\\z002\\bg\\loc006\\block001\\bin\\ zoneu\\z002\\ /s  ["),
              std::string::npos)
        << log;
    expect_game_unchanged();
}

TEST_F(Hd_Project, modified_main_characters_are_left_alone) {
    game_ready(true);
    // (A tool that fails, or says it put textures in and wrote none, fails
    // the import: hd_import_cli_test.)
    Result r = run_import(make_zip(pack_files()));
    ASSERT_FALSE(r.failed) << r.text();
    EXPECT_TRUE(r.has("The main characters' models are not the original ones (another mod's?): they are left as they "
                      "are."));
    // Two models instead of the first test's three: n001 and m010 remain and c201 drops out.
    EXPECT_EQ(r.last(),
              "HD Textures imported: 2 zones and 2 models, in " + game + "/ulmar_data_hd. HD Textures is On.");
    std::string hd = game + "/ulmar_data_hd";
    auto scr = vrnt_entries(hd + "/sys/ulmar_scru.win32.bin");
    // This trb is the same model that received textures in the first test. A difference elsewhere
    // in the main characters' files is therefore enough to leave it out.
    EXPECT_EQ(scr["chr/pc/c201/bin/c201.win32.trb"], model(794339, 't')) << "main characters left alone";
    EXPECT_EQ(scr["chr/npc/n001/bin/n001.win32.trb"], "npc trb+hd.trb");
    expect_game_unchanged();
}

TEST_F(Hd_Project, nothing_put_in_and_checks_before_unpacking) {
    game_ready();
    Files f = pack_files();
    // The only zone named is one the game has no archive for, and the two other scripts are empty,
    // so every step can run without a single texture being put in. That counts as a failure, not
    // as an empty success.
    f["Data/LoadHDEnvironments.txt"] = "Z4\n";
    f["Data/loadhdextra.TXT"] = "";
    f["Data/LoadHDPCs.tx1"] = "";
    Result r = run_import(make_zip(f));
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.has("No texture could be put in (see the import log): nothing was changed."));
    EXPECT_TRUE(r.has("The files unpacked from the ZIP were kept in " + game + "/ulmar_data_hd_work"));
    EXPECT_FALSE(dir_exists(game + "/ulmar_data_hd"));
    Files work = tree(game + "/ulmar_data_hd_work");
    // The 16 entries of the pack and nothing else: the copies and tool output made on the way are
    // gone again.
    EXPECT_EQ(work.size(), 16u) << "only what was unpacked from the ZIP";

    // Not enough room, with the files already unpacked credited: only the
    // room for the game's archives is left to find.
    static uint64_t free_bytes;
    // Chosen to show the rounding: 12.499 GB is reported as 12.4, not 12.5, so the figure never
    // promises more room than there is. The variable is static so that the lambda below can read
    // it without a capture.
    free_bytes = 12'499'000'000;
    hd_disk_free = [](std::string_view) { return Disk_Free{free_bytes, true}; };
    r = run_import(make_zip(f));
    EXPECT_TRUE(r.has("Not enough room: the import needs about 13 GB free on the disk of " + game +
                      "/ulmar_data_hd_work while it runs, and there are 12.4 GB."))
        << r.text();
    EXPECT_EQ(tree(game + "/ulmar_data_hd_work").size(), 16u) << "what was unpacked stays";

    Files no_textures = pack_files();
    for (int i = 0; i < 8; i++) no_textures.erase("textures/t" + std::to_string(i) + ".dds");
    Files lower_case = pack_files();
    // The tool is stored under a name in other letter case. The refusal expected below names the
    // missing script, not the tool, which shows that the tool was still found.
    lower_case["supportfiles/VRNTTOOL.EXE"] = lower_case["SupportFiles/vrnttool.exe"];
    lower_case.erase("SupportFiles/vrnttool.exe");
    lower_case.erase("Data/LoadHDEnvironments.txt");
    Files escape = pack_files();
    escape["textures/PPPPPPPPPPPP"] = "x";
    std::string escape_zip = make_zip(escape);
    // Both names are 21 characters long, so overwriting one with the other leaves the ZIP's
    // lengths and offsets valid. The name has to be patched in after the ZIP is made.
    patch_name(escape_zip, "textures/PPPPPPPPPPPP", "textures/../../../esc");
    Files damaged = pack_files();
    damaged["textures/bad.dds"] = "0123456789 damaged on the way";
    // Stored without compression, so the text can be found in the ZIP as plain bytes. Changing one
    // of them keeps the size right and makes only the checksum wrong.
    std::string damaged_zip = make_zip(damaged, "-0");
    std::string bytes = slurp(damaged_zip);
    bytes[bytes.find("0123456789 damaged")] = 'X';
    spit(damaged_zip, bytes);
    struct Row {
        std::string zip;
        std::string message;
    } rows[] = {
        {damaged_zip, "Cannot unpack textures/bad.dds from the ZIP: its contents do not match the ZIP's checksum"},
        {make_zip(no_textures), "mod.zip is not the Varnholt HD Project's ZIP (it has no textures/). Get it with Get"},
        {make_zip(lower_case), "(it has no Data/LoadHDEnvironments.txt)"},
        {escape_zip, "The ZIP has a file outside its folder (textures/../../../esc): not the mod's ZIP."},
    };
    // Lifts the shortage set above; otherwise the rows could fail for lack of room instead of for
    // their own reason.
    hd_disk_free = [](std::string_view) { return Disk_Free{}; };
    for (const Row& row : rows) {
        r = run_import(row.zip);
        EXPECT_TRUE(r.failed);
        EXPECT_TRUE(r.has(row.message)) << row.message << "\n" << r.text();
    }
    // The import's own failures reach the Activity panel as formats.
    r = run_import(make_zip(no_textures));
    EXPECT_TRUE(log_shown_in(task, 6).back().starts_with("mod.zip ist nicht das ZIP des Varnholt HD Project (es fehlt "
                                                         "textures/)."))
        << log_shown_in(task, 6).back();
    // From textures/ in the work folder, three steps up lead to root, so the file would have
    // appeared as root/esc. Searching from root covers that place.
    EXPECT_EQ(test_sh("find '" + root + "' -name esc"), "");
    expect_game_unchanged();
}

TEST_F(Hd_Project, a_cancelled_import_goes_on_from_what_it_unpacked) {
    game_ready();
    zip = make_zip(pack_files());
    // The second zone's tool run never ends until the cancel kills it.
    fake_wine_rules(bin, VERSION_RULES + "varnht_hdproject.exe#3 hang\n");
    ASSERT_TRUE(mod_import_start(zip));
    // Cancels only once the third run has been recorded; earlier, the import might still be
    // unpacking. As that run hangs, the count cannot go past 3.
    test_eventually([&] { return tool_calls("varnht_hdproject.exe") >= 3; });
    ASSERT_EQ(tool_calls("varnht_hdproject.exe"), 3);
    task_cancel();
    task_wait_until_idle();
    Result r;
    // run_import is not used for the cancelled attempt, as the test has to act while the task
    // runs. The lines are copied into a Result once the task is idle, so that has and last work on
    // them.
    r.lines.assign(task.lines.begin(), task.lines.end());
    EXPECT_TRUE(r.has("The files unpacked from the ZIP were kept in " + game + "/ulmar_data_hd_work")) << r.text();
    EXPECT_EQ(r.last(), "Cancelled.");
    EXPECT_FALSE(dir_exists(game + "/ulmar_data_hd"));

    // One kept file spoilt with its size unchanged: it alone is unpacked again.
    std::string spoilt = game + "/ulmar_data_hd_work/textures/t3.dds";
    std::string bytes = slurp(spoilt);
    // One flipped bit keeps the size but changes the CRC-32, so a check by size alone would keep
    // the bad file. That leaves 15 of the 16 to be kept.
    bytes[100] ^= 1;
    spit(spoilt, bytes);
    // Takes the hang rule away, so that the second attempt can finish.
    fake_wine_rules(bin, VERSION_RULES);
    r = run_import(zip);
    ASSERT_FALSE(r.failed) << r.text();
    EXPECT_TRUE(r.has("Already unpacked by an earlier import, kept: 15 of the ZIP's 16 files.")) << r.text();
    EXPECT_EQ(r.last(),
              "HD Textures imported: 2 zones and 3 models, in " + game + "/ulmar_data_hd. HD Textures is On.");
    expect_game_unchanged();
}

// The disk fills while the workers unpack: the import fails once, naming
// the entry that did not fit, the other workers stop, and what stays in the
// work folder is whole.
TEST_F(Hd_Project, a_full_disk_fails_the_unpack_once_and_leaves_only_whole_files) {
    // A small tmpfs as the work folder, in a mount namespace of this test's
    // own: the threads the import starts are made after it and share it.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own here (" << strerror(errno) << "): the full disk is not tried";
    game_ready();
    Files pack = pack_files();
    // 24 textures of 256 KiB make 6 MiB, three times what the 2 MiB tmpfs holds, so the disk is
    // certain to fill during the unpacking. Each gets its own seed, so that contents written under
    // the wrong name would show.
    for (int i = 0; i < 24; i++)
        pack["textures/big" + std::to_string(i) + ".dds"] = noise(256 << 10, uint32_t(100 + i));
    zip = make_zip(pack);
    std::string work = game + "/ulmar_data_hd_work";
    ASSERT_TRUE(make_dirs(work));
    ASSERT_EQ(mount("tmpfs", work.c_str(), "tmpfs", 0, "size=2m"), 0) << strerror(errno);
    Result r = run_import(zip);
    EXPECT_TRUE(r.failed);
    // Several workers can hit the full disk at the same moment, but only one of them may report
    // it; a second "Cannot" line would fail the count below.
    std::vector<std::string> failures;
    for (const std::string& l : r.lines)
        if (l.starts_with("Cannot ")) failures.push_back(l);
    ASSERT_EQ(failures.size(), 1u) << r.text();
    // The worker that wrote when the disk filled names its entry: a big
    // texture most often, but a small file that came after them as well.
    std::string_view named = failures[0];
    const std::string_view head = "Cannot unpack ", tail = " from the ZIP: ";
    ASSERT_TRUE(named.starts_with(head) && named.find(tail) != std::string_view::npos) << failures[0];
    // Cuts the entry's name out of the message. In "Cannot unpack textures/big3.dds from the ZIP:
    // " the head is 14 characters and the tail is found at 31, which leaves the 17 of the name.
    named = named.substr(head.size(), named.find(tail) - head.size());
    EXPECT_EQ(pack.count(std::string(named)), 1u) << failures[0];
    EXPECT_TRUE(failures[0].ends_with("(No space left on device): is the disk full?.")) << failures[0];
    EXPECT_EQ(r.last(), "The files unpacked from the ZIP were kept in " + work +
                            ": the next Import goes on from them (delete that folder to free the space).");
    Files kept = tree(work);
    // The mounted folder was empty: the launcher took it for its own and
    // marked it.
    EXPECT_EQ(kept.erase(std::string(OWN_MARK)), 1u);
    EXPECT_FALSE(kept.empty());
    // A half-written file would have a pack name but the wrong bytes, so both are compared.
    for (const auto& [name, data] : kept) EXPECT_TRUE(pack.count(name) && pack[name] == data) << name;
    // A detached unmount succeeds even if something still holds the folder open.
    umount2(work.c_str(), MNT_DETACH);
}

TEST_F(Hd_Project, a_new_import_replaces_the_previous_hd_folder_and_keeps_the_gui_textures) {
    game_ready();
    std::string hd = game + "/ulmar_data_hd";
    // GUI textures and their own record live in the same HD folder but come from another ZIP, so
    // the swap has to carry them over.
    make_dirs(hd + "/hd_textures/menu");
    spit(hd + "/hd_textures/menu/a.dds", "gui");
    spit(hd + "/corvanthile_hd_gui.txt", "archive=gui.zip\n");
    make_dirs(hd + "/zone");
    // The pack gives nothing for this zone. The file must vanish, which shows that the folder is
    // replaced and not merged with the old one.
    spit(hd + "/zone/ulmar_z009u_img.win32.bin", "from the previous import");
    spit(hd + "/corvanthile_hd.txt", "zones=1\n");
    Result r = run_import(make_zip(pack_files()));
    ASSERT_FALSE(r.failed) << r.text();
    Files got = tree(hd);
    EXPECT_EQ(got["hd_textures/menu/a.dds"], "gui");
    EXPECT_EQ(got["corvanthile_hd_gui.txt"], "archive=gui.zip\n");
    EXPECT_EQ(got.count("zone/ulmar_z009u_img.win32.bin"), 0u);
    EXPECT_NE(got["corvanthile_hd.txt"].find("zones=2\n"), std::string::npos);
    EXPECT_FALSE(dir_exists(hd + ".old"));

    // After Discard Old Assets an import is refused.
    spit(hd + "/discarded.txt", "# deleted\n" + game + "/ulmar_data/sys/filelistu.win32.bin\n");
    r = run_import(make_zip(pack_files()));
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.has("The game's original archives were discarded (Discard Old Assets): an import needs them."));
}

// Sets the uncompressed size that the central directory of zip declares
// for every entry whose name starts with prefix.
static void declare_size(const std::string& zip, const std::string& prefix, uint32_t size) {
    std::string data = slurp(zip);
    int n = 0;
    // Walks the central directory's records by their signature. The local headers have a different
    // one, so they keep the true sizes.
    for (size_t at = data.find("PK\x01\x02"); at != std::string::npos; at = data.find("PK\x01\x02", at + 4)) {
        size_t name_len = uint8_t(data[at + 28]) | size_t(uint8_t(data[at + 29])) << 8;
        // The length is tested as well, because the comparison could otherwise run past a short
        // name into the bytes that follow it.
        if (data.compare(at + 46, prefix.size(), prefix) != 0 || name_len < prefix.size()) continue;
        // The size is stored lowest byte first: 4'000'000'000 is EE6B2800 in hexadecimal and is
        // written as 00 28 6B EE.
        for (int i = 0; i < 4; i++) data[at + 24 + size_t(i)] = char(size >> (8 * i));
        n++;
    }
    // Catches a prefix that matches no entry. In a helper this ends only the helper, before the
    // ZIP is saved, and the calling test goes on.
    ASSERT_GT(n, 0);
    spit(zip, data);
}

TEST_F(Hd_Project, the_room_needed_follows_what_the_zip_declares) {
    game_ready();
    // Eight textures that declare 4 GB each: 32 GB to unpack and the room
    // for the game's archives, far more than the disk has.
    zip = make_zip(pack_files());
    // 8 times 4 GB is 32 GB, and with the roughly 13 GB for the game's archives that gives the 45
    // GB expected below. The real textures are tiny, so only the declared sizes can lead to that
    // figure.
    declare_size(zip, "textures/", 4'000'000'000u);
    hd_disk_free = [](std::string_view) { return Disk_Free{30'000'000'000, true}; };
    Result r = run_import(zip);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.last(), "Not enough room: the import needs about 45 GB free on the disk of " + game +
                            "/ulmar_data_hd_work while it runs, and there are 30.0 GB. Free some space and Import "
                            "again.")
        << r.text();
    EXPECT_FALSE(dir_exists(game + "/ulmar_data_hd_work")) << "nothing was written before the check";
    expect_game_unchanged();
}

TEST_F(Hd_Project, the_fonts_room_counts_what_is_unpacked_and_rounds_against_a_shortage) {
    game_ready();
    Files gui = {{"HD Fonts/hd_textures/hash_database.txt", "index"},
                 {"HD Fonts/hd_textures/a.dds", "a"},
                 {"HD Fonts/hd_textures/b.dds", "b"}};
    zip = make_zip(gui);
    declare_size(zip, "HD Fonts/hd_textures/a.dds", 100'000'000u);
    declare_size(zip, "HD Fonts/hd_textures/b.dds", 100'000'000u);
    // Refused before anything is made: no empty HD folder stays.
    hd_disk_free = [](std::string_view) { return Disk_Free{1000, true}; };
    Result r = run_import(zip);
    EXPECT_TRUE(r.last().starts_with("Not enough room: the textures need about ")) << r.text();
    EXPECT_FALSE(dir_exists(game + "/ulmar_data_hd"));

    // An earlier attempt left a.dds whole: only b.dds, a tenth more and
    // 256 MiB are needed, about 0.38 GB, which is more than 0.35 GB free.
    std::string fresh = game + "/ulmar_data_hd/hd_textures.new";
    ASSERT_TRUE(make_dirs(fresh));
    // Makes a file of the declared size without writing its data. Its bytes are not the ZIP's, so
    // the room check credits it by size.
    ASSERT_EQ(test_sh("truncate -s 100000000 '" + fresh + "/a.dds' 2>&1"), "");
    // 100 MB and a tenth is 110 MB; with 256 MiB, or 268.4 MB, that makes 378.4 MB. The need is
    // rounded up to 0.4 and the free 0.35 down to 0.3, so the message cannot show two equal
    // figures for a real shortage.
    hd_disk_free = [](std::string_view) { return Disk_Free{350'000'000, true}; };
    r = run_import(zip);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.last(), "Not enough room: the textures need about 0.4 GB free on the disk of " + game +
                            "/ulmar_data_hd, and there are 0.3 GB.")
        << r.text();
    // 390 MB covers the 378.4 MB needed. Had a.dds been counted too, the need would be about 488
    // MB and the import refused, so this also proves the credit.
    hd_disk_free = [](std::string_view) { return Disk_Free{390'000'000, true}; };
    r = run_import(zip);
    // Only the room message is checked, not success: the declared sizes do not match the contents,
    // so the import may still fail later.
    EXPECT_FALSE(r.has("Not enough room")) << r.text();
}

TEST(Hd_Swap_Dir, the_old_folder_goes_last_and_comes_back_on_failure) {
    std::string root = test_temp_dir();
    make_dirs(root + "/hd/sys");
    spit(root + "/hd/sys/a", "old");
    make_dirs(root + "/new/sys");
    spit(root + "/new/sys/a", "new");
    ASSERT_TRUE(hd_swap_dir(root + "/hd", root + "/new"));
    EXPECT_EQ(slurp(root + "/hd/sys/a"), "new");
    EXPECT_FALSE(dir_exists(root + "/hd.old"));
    EXPECT_FALSE(dir_exists(root + "/new"));
    // A fresh folder that cannot be moved in leaves the old one in place.
    EXPECT_FALSE(hd_swap_dir(root + "/hd", root + "/missing"));
    EXPECT_EQ(slurp(root + "/hd/sys/a"), "new");
    EXPECT_FALSE(dir_exists(root + "/hd.old"));
    // A swap killed between its renames: the folder aside is the one in use.
    ASSERT_EQ(rename((root + "/hd").c_str(), (root + "/hd.old").c_str()), 0);
    make_dirs(root + "/newer");
    spit(root + "/newer/b", "newer");
    // Even a swap that fails must first bring hd.old back as hd; otherwise the game would be left
    // without its HD folder.
    EXPECT_FALSE(hd_swap_dir(root + "/hd", root + "/missing"));
    EXPECT_EQ(slurp(root + "/hd/sys/a"), "new");
    ASSERT_TRUE(hd_swap_dir(root + "/hd", root + "/newer"));
    EXPECT_EQ(slurp(root + "/hd/b"), "newer");
    EXPECT_FALSE(dir_exists(root + "/hd.old"));
}
