#include "launcher/build/appimage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "launcher/build/cross_test_util.h"
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "tests/support/env_guard.h"

using namespace launcher;
using namespace cross_test;

// A stand-in for the linked program that the x86-64 runtime can run here: it
// reports where it runs and what the start script gave it.
static const char* GAME_SCRIPT = "#!/bin/sh\n"
                                 "echo \"cwd=$(pwd)\"\n"
                                 "echo \"game=$ZQR_GAME_DIR\"\n"
                                 "echo \"exe=$ZQR_EXE\"\n"
                                 "echo \"cdrive=$ZQR_CDRIVE\"\n"
                                 "echo \"args=$*\"\n";

static const std::string NOT_COMPRESSED = "not compressed: install squashfs-tools (mksquashfs) for a smaller file";

struct Packed {
    bool ok = false;
    std::string log;
};

// Whether something named as a temporary file of out ("<out>.tmp...") is
// beside it.
static bool temp_left(const std::string& out) {
    std::string base = out.substr(out.rfind('/') + 1) + ".tmp";
    for (const auto& [rel, bytes] : test_tree(out.substr(0, out.rfind('/'))))
        if (rel.substr(0, rel.find('/')).starts_with(base)) return true;
    return false;
}

// Packs with PATH set to `path` for the call alone (the test's own shell
// commands keep the real one); an empty path keeps PATH as it is.
static Packed pack(const std::string& out, const std::string& bin, std::string_view cpu, const std::string& path = "",
                   std::string_view cfg = "ZQR_X=1\n") {
    Task t;
    Packed p;
    {
        Env_Guard env;
        if (!path.empty()) env.set("PATH", path.c_str());
        p.ok = appimage_pack(t, out, bin, true, cfg, cpu);
    }
    p.log = log_text(t);
    return p;
}

static int64_t runtime_size(std::string_view cpu) {
    struct stat st;
    if (stat((stage() + "/appimage/runtime-" + std::string(cpu)).c_str(), &st) != 0) return -1;
    return st.st_size;
}

// A data folder with a bundle and a linked program for each case; `empty`
// is a folder with no programs, for a PATH without mksquashfs.
struct Pack_Env {
    std::string dir = test_temp_dir();
    std::string bin = dir + "/obj/Corvanthile";
    std::string empty = dir + "/empty";
    explicit Pack_Env(bool helpers = true) {
        data_dir = dir + "/data";
        make_dirs(data_dir);
        make_dirs(empty);
        load_runtime_bundle(helpers);
        put(dir, "obj/Corvanthile", GAME_SCRIPT, 0755);
    }
};

TEST(appimage, packs_through_mksquashfs_or_our_own_writer) {
    if (test_find_tool("mksquashfs").empty() || test_find_tool("unsquashfs").empty())
        GTEST_SKIP() << "needs mksquashfs and unsquashfs (squashfs-tools)";
    const std::string real = test_find_tool("mksquashfs");
    struct Case {
        const char* why;
        const char* fake;  // a mksquashfs script put first on PATH; "" for the real one, nullptr for none
        std::string note;
        const char* compression;  // as unsquashfs -s names it; nullptr for our own writer
    };
    const Case cases[] = {
        {"mksquashfs with zstd", "", "zstd, packed by mksquashfs", "zstd"},
        {"no mksquashfs", nullptr, NOT_COMPRESSED, nullptr},
        {"a mksquashfs without zstd", "for a; do [ \"$a\" = zstd ] && exit 1; done\nexec REAL \"$@\"\n",
         "gzip, packed by mksquashfs", "gzip"},
        {"a mksquashfs that always fails", "exit 1\n", NOT_COMPRESSED, nullptr},
    };
    for (const Case& c : cases) {
        Pack_Env e;
        std::string path = e.dir + "/bin";
        make_dirs(path);
        if (c.fake && *c.fake) {
            std::string script = std::string("#!/bin/sh\n") + c.fake;
            if (size_t at = script.find("REAL"); at != std::string::npos) script.replace(at, 4, real);
            put(path, "mksquashfs", script, 0755);
        } else if (c.fake) {
            path += ":" + real.substr(0, real.rfind('/'));
        }
        std::string out = e.dir + "/game/Corvanthile-aarch64.AppImage";
        make_dirs(e.dir + "/game");
        Packed p = pack(out, e.bin, "aarch64", path);
        ASSERT_TRUE(p.ok) << c.why << "\n" << p.log;
        EXPECT_NE(p.log.find("AppImage: " + out + " ("), std::string::npos) << c.why << p.log;
        EXPECT_NE(p.log.find(" MB, " + c.note + ")\n"), std::string::npos) << c.why << p.log;

        // unsquashfs reads the image right after the runtime.
        int status = 0;
        std::string off = std::to_string(runtime_size("aarch64"));
        std::string info = test_sh("unsquashfs -s -o " + off + " " + sh_quote(out) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << c.why << info;
        if (c.compression) {
            EXPECT_NE(info.find(std::string("Compression ") + c.compression), std::string::npos) << c.why << info;
        }
        std::string list = test_sh("unsquashfs -lls -o " + off + " " + sh_quote(out) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << c.why << list;
        for (const char* want :
             {" squashfs-root/AppRun\n", " squashfs-root/corvanthile.desktop\n", " squashfs-root/corvanthile.png\n",
              " squashfs-root/.DirIcon\n", " squashfs-root/usr/bin/Corvanthile\n",
              " squashfs-root/usr/bin/Corvanthile.cfg\n", " squashfs-root/usr/bin/libamd_fidelityfx_vk.so\n",
              " squashfs-root/usr/bin/steamhelper_linux_x64\n"})
            EXPECT_NE(list.find(want), std::string::npos) << c.why << " lacks" << want << list;
        EXPECT_NE(list.find("-rwxr-xr-x root/root"), std::string::npos) << c.why << list;

        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << c.why;
        EXPECT_FALSE(temp_left(out)) << c.why;
        EXPECT_FALSE(exists(data_dir + "/appimage/AppDir")) << c.why;
        EXPECT_FALSE(exists(data_dir + "/appimage/image.sqfs")) << c.why;
    }
}

TEST(appimage, the_image_holds_the_files_as_given) {
    if (test_find_tool("unsquashfs").empty()) GTEST_SKIP() << "needs unsquashfs (squashfs-tools)";
    struct Case {
        const char* why;
        bool helpers;
        const char* cpu;
        std::vector<std::string> helper_files;
    };
    const Case cases[] = {
        {"aarch64 gets both helpers", true, "aarch64", {"libamd_fidelityfx_vk.so", "steamhelper_linux_x64"}},
        {"x86_64 gets no Steam helper", true, "x86_64", {"libamd_fidelityfx_vk.so"}},
        {"a bundle without helpers", false, "aarch64", {}},
    };
    for (const Case& c : cases) {
        Pack_Env e(c.helpers);
        std::string out = e.dir + "/X.AppImage";
        // Our own writer: quicker, and its output is as given.
        ASSERT_TRUE(pack(out, e.bin, c.cpu, e.empty, "ZQR_GAME_ARGS=-Shadow=1024\n").ok) << c.why;
        std::string root = e.dir + "/root";
        int status = 0;
        std::string log = test_sh("unsquashfs -q -n -d " + sh_quote(root) + " -o " +
                                      std::to_string(runtime_size(c.cpu)) + " " + sh_quote(out) + " 2>&1",
                                  &status);
        ASSERT_EQ(status, 0) << c.why << log;
        std::string listing = test_sh("cd " + sh_quote(root + "/usr/bin") + " && ls");
        std::string want = "Corvanthile\nCorvanthile.cfg\n";
        for (const std::string& f : c.helper_files) want += f + "\n";
        EXPECT_EQ(listing, want) << c.why;
        EXPECT_EQ(read(root + "/usr/bin/Corvanthile"), GAME_SCRIPT) << c.why;
        EXPECT_EQ(read(root + "/usr/bin/Corvanthile.cfg"), "ZQR_GAME_ARGS=-Shadow=1024\n") << c.why;
        if (c.helpers) {
            EXPECT_EQ(read(root + "/usr/bin/libamd_fidelityfx_vk.so"), std::string("ffx ") + c.cpu) << c.why;
        }
        EXPECT_EQ(read(root + "/corvanthile.desktop"), appimage_desktop_text());
        EXPECT_EQ(read(root + "/AppRun"), apprun_text(true, "Corvanthile"));
        std::string png = read(root + "/corvanthile.png");
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(read(root + "/.DirIcon"), png);
        struct stat st;
        ASSERT_EQ(stat((root + "/AppRun").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        ASSERT_EQ(stat((root + "/usr/bin/Corvanthile.cfg").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
}

// The x86-64 runtime runs here without an emulator: the start script finds
// the game beside the AppImage, or says where it looked.
TEST(appimage, start_script_finds_the_game_beside_the_image) {
    if (test_find_tool("unsquashfs").empty()) GTEST_SKIP() << "needs unsquashfs (squashfs-tools)";
    Pack_Env e;
    std::string place = e.dir + "/usb stick";  // a blank in the path
    make_dirs(place);
    std::string out = place + "/Corvanthile-x86_64.AppImage";
    ASSERT_TRUE(pack(out, e.bin, "x86_64").ok);
    std::string run = "cd / && APPIMAGE_EXTRACT_AND_RUN=1 " + sh_quote(out) + " one 'two three' 2>&1";

    int status = 0;
    std::string said = test_sh(run, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "Corvanthile: the game is not at " + place +
                        "/VARNHOLT\n"
                        "Copy your \"VARNHOLT\" folder (the one with ulmar_data in it) next to the AppImage, or set "
                        "ZQR_GAME_DIR.\n");
    EXPECT_FALSE(exists(place + "/cdrive"));

    put(place, "VARNHOLT/ulmar_data/prog/win/bin/varnhtimg.exe", "MZ");
    said = test_sh(run, &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "cwd=" + place + "\ngame=" + place + "/VARNHOLT\nexe=" + place +
                        "/VARNHOLT/ulmar_data/prog/win/bin/varnhtimg.exe\ncdrive=" + place +
                        "/cdrive\nargs=one two three\n");
    EXPECT_TRUE(dir_exists(place + "/cdrive"));

    // The environment wins over the places beside the AppImage.
    std::string other = e.dir + "/elsewhere";
    put(other, "bin/game.exe", "MZ");
    said =
        test_sh("cd / && ZQR_EXE=" + sh_quote(other + "/bin/game.exe") + " ZQR_CDRIVE=" + sh_quote(other + "/saves") +
                    " APPIMAGE_EXTRACT_AND_RUN=1 " + sh_quote(out) + " 2>&1",
                &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("exe=" + other + "/bin/game.exe\ncdrive=" + other + "/saves\n"), std::string::npos) << said;
    EXPECT_TRUE(dir_exists(other + "/saves"));
}

TEST(appimage, failures_leave_the_older_appimage_whole) {
    const std::string old_bytes = "an older AppImage";
    struct Case {
        const char* why;
        const char* cpu;
        bool bin;         // the linked program exists
        bool old_tmp;     // <out>.tmp, as earlier versions named their temporary file, is a folder with something in it
        bool out_is_dir;  // <out> is a folder with something in it: the rename fails
        std::string line;  // the log line, with OUT and BIN standing for the paths
    };
    const Case cases[] = {
        {"no runtime for the CPU word", "riscv64", true, false, false,
         "This launcher carries no AppImage runtime for riscv64."},
        {"no program", "aarch64", false, false, false, "Cannot read BIN."},
        {"the rename fails", "aarch64", true, false, true, "Cannot write OUT."},
        {"the rename fails beside an old temporary folder", "aarch64", true, true, true, "Cannot write OUT."},
    };
    for (const Case& c : cases) {
        Pack_Env e;
        std::string out = e.dir + "/game/Corvanthile.AppImage";
        std::string bin = c.bin ? e.bin : e.dir + "/obj/missing";
        if (c.out_is_dir) put(out, "inside", "x");
        else put(e.dir, "game/Corvanthile.AppImage", old_bytes, 0755);
        if (c.old_tmp) put(out + ".tmp", "inside", "x");
        Packed p = pack(out, bin, c.cpu, e.empty);
        EXPECT_FALSE(p.ok) << c.why;
        std::string line = c.line;
        for (auto [key, value] : {std::pair<std::string, std::string>{"OUT", out}, {"BIN", bin}})
            if (size_t at = line.find(key); at != std::string::npos) line.replace(at, key.size(), value);
        EXPECT_EQ(p.log, line + "\n") << c.why;
        if (c.out_is_dir) EXPECT_EQ(read(out + "/inside"), "x") << c.why;
        else EXPECT_EQ(read(out), old_bytes) << c.why;
        // Only what was there before stays beside it: the folder, not a file of this write.
        EXPECT_EQ(temp_left(out), c.old_tmp) << c.why;
        EXPECT_FALSE(exists(data_dir + "/appimage/AppDir")) << c.why;
    }
}

TEST(appimage, an_older_appimage_is_replaced_and_a_refused_rename_keeps_it) {
    Pack_Env e;
    std::string out = e.dir + "/Corvanthile-aarch64.AppImage";
    put(e.dir, "Corvanthile-aarch64.AppImage", "old", 0644);
    ASSERT_TRUE(pack(out, e.bin, "aarch64", e.empty).ok);
    std::string first = read(out);
    EXPECT_EQ(first.substr(0, 4), "\x7f"
                                  "ELF");
    EXPECT_EQ((int64_t)first.size() % 4096, runtime_size("aarch64") % 4096);

    // An AppImage the file system refuses to replace stays as it was.
    int status = 0;
    test_sh("chattr +i " + sh_quote(out) + " 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "the file system cannot make a file immutable (chattr)";
    Packed p = pack(out, e.bin, "aarch64", e.empty, "ZQR_OTHER=1\n");
    test_sh("chattr -i " + sh_quote(out));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.log, "Cannot write " + out + ".\n");
    EXPECT_EQ(read(out), first);
    EXPECT_FALSE(temp_left(out));
}

// The staging folder is emptied before mksquashfs and removed after it; that
// removal never reaches outside the data folder.
TEST(appimage, staging_never_reaches_outside_the_data_folder) {
    if (test_find_tool("mksquashfs").empty()) GTEST_SKIP() << "needs mksquashfs (squashfs-tools)";
    struct Case {
        const char* why;
        const char* link;  // the link made in the data folder, pointing at `outside`
        std::string note;
    };
    const Case cases[] = {
        {"AppDir is a link", "appimage/AppDir", "zstd, packed by mksquashfs"},
        {"a link inside AppDir", "appimage/AppDir/usr", "zstd, packed by mksquashfs"},
        // The runtime is unpacked through the data folder's handle, which
        // refuses the link: nothing is packed, nothing written outside.
        {"the appimage folder is a link", "appimage", ""},
    };
    for (const Case& c : cases) {
        Pack_Env e;
        std::string outside = e.dir + "/outside";
        put(outside, "AppDir/keep.txt", "keep");
        put(outside, "keep.txt", "keep");
        std::string link = data_dir + "/" + c.link;
        test_sh("mkdir -p " + sh_quote(link.substr(0, link.rfind('/'))) + " && rm -rf " + sh_quote(link) +
                " && ln -s " + sh_quote(outside) + " " + sh_quote(link));
        Packed p = pack(e.dir + "/X.AppImage", e.bin, "aarch64");
        if (c.note.empty()) {
            EXPECT_FALSE(p.ok) << c.why;
            EXPECT_NE(p.log.find("Left " + data_dir + "/appimage/runtime-"), std::string::npos) << c.why << p.log;
            EXPECT_EQ(test_sh("ls -A " + sh_quote(outside)), "AppDir\nkeep.txt\n") << c.why;
        } else {
            ASSERT_TRUE(p.ok) << c.why << p.log;
            EXPECT_NE(p.log.find(" MB, " + c.note + ")"), std::string::npos) << c.why << p.log;
        }
        EXPECT_EQ(read(outside + "/keep.txt"), "keep") << c.why;
        EXPECT_EQ(read(outside + "/AppDir/keep.txt"), "keep") << c.why;
    }
}

TEST(appimage, start_script_text) {
    // Without the game-folder block the script only moves to the AppImage's
    // folder and runs the program.
    EXPECT_EQ(apprun_text(false, "Corvanthile"), "#!/bin/sh\n"
                                                 "# Corvanthile's AppImage: written by the Corvanthile launcher.\n"
                                                 "HERE=\"$(dirname \"$(readlink -f \"$0\")\")\"\n"
                                                 "OUT=\"$(dirname \"${APPIMAGE:-$HERE/x}\")\"\n"
                                                 "cd \"$OUT\" || exit 1\n"
                                                 "exec \"$HERE/usr/bin/Corvanthile\" \"$@\"\n");
    std::string full = apprun_text(true, "Corvanthile");
    EXPECT_NE(full.find("\n\techo \"Corvanthile: the game is not at $ZQR_GAME_DIR\" >&2\n"), std::string::npos);
    int status = 0;
    std::string dir = test_temp_dir();
    ASSERT_TRUE(file_write(dir + "/AppRun", full));
    std::string out = test_sh("sh -n " + sh_quote(dir + "/AppRun") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
}
