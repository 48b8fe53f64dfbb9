// The cross build from end to end: the launcher program, run with a fresh
// HOME that holds a fixture install of the game, builds the fixture port for
// 64-bit ARM Linux and Android with this machine's Clang and lld from the
// fixture bundle's sysroots; the results run under qemu-user and pass the
// Android tools' checks.
#include "launcher/build/cross_task.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <mutex>
#include <string>

#include "launcher/build/cross_test_util.h"
#include "launcher/core/crypto_lib.h"
#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"

using namespace launcher;
using namespace cross_test;

TEST(cross_task, without_clang_nothing_is_built) {
    std::string gcc = test_find_tool("gcc");
    if (gcc.empty()) GTEST_SKIP() << "needs gcc";
    data_dir = test_temp_dir();
    Settings saved = settings;
    settings.compiler = gcc;
    {
        std::lock_guard lock(deps_mutex);
        compilers = {{gcc, false, "GCC"}};
    }
    Task t;
    cross_build_task(t);
    EXPECT_TRUE(t.failed.load());
    EXPECT_EQ(log_text(t),
              "Needs Clang (GCC compiles only for its own computer): install Clang, then Check again on the Home "
              "tab.\n");
    EXPECT_EQ(test_sh("ls -A " + sh_quote(data_dir)), "");
    {
        std::lock_guard lock(deps_mutex);
        compilers.clear();
    }
    settings = saved;
}

// [SECTION] The launcher program

// A HOME with the fixture game in its Steam library, and the launcher run in
// it with the PATH this test found its tools on (clang, the cross linker,
// mksquashfs). The data folder is HOME/.local/share/vrnt-launcher.
struct Home : Test_Home {
    std::string game;
    Home() {
        path = callers_path();
        game = test_fixture_game(home);
    }
    // Sets one line of settings.txt (the launcher reads it at start-up).
    void setting(const std::string& key, const std::string& value) {
        std::string text = read(data + "/settings.txt"), out;
        size_t start = 0;
        bool done = false;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (line.rfind(key + " ", 0) == 0) {
                line = key + " " + value;
                done = true;
            }
            out += line + "\n";
            start = end + 1;
        }
        if (!done) out += key + " " + value + "\n";
        make_dirs(data);
        ASSERT_TRUE(file_write(data + "/settings.txt", out));
    }
};

static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the launcher's cross build of `target` in h (with the variables of
// `env`), which must succeed and print each of `says`.
static void cross_build(Home& h, const std::string& target, std::initializer_list<std::string> says,
                        const std::string& env = "") {
    Test_Home::Result r = h.launch("--cross-build " + target, "", env);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const std::string& part : says) EXPECT_TRUE(has(r.out, part)) << "no \"" << part << "\" in:\n" << r.out;
}

static int64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Lets the kernel start aarch64 programs through qemu-user, as the AppImage's
// start script does with the game. Needs root the first time.
static bool aarch64_binfmt() {
    const std::string entry = "/proc/sys/fs/binfmt_misc/qemu-aarch64";
    if (read(entry).rfind("enabled", 0) == 0) return true;
    test_sh("{ [ -e /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc "
            "/proc/sys/fs/binfmt_misc; update-binfmts --enable qemu-aarch64; } >/dev/null 2>&1");
    return read(entry).rfind("enabled", 0) == 0;
}

static void skip_without_tools(std::initializer_list<const char*> tools) {
    for (const char* tool : tools)
        if (test_find_tool(tool).empty()) GTEST_SKIP() << "needs " << tool;
}

TEST(cross_task, linux_folder_appimage_and_back) {
    skip_without_tools({"clang", "ld.lld", "qemu-aarch64", "mksquashfs", "unsquashfs"});
    if (HasFatalFailure() || IsSkipped()) return;
    Home h;
    const std::string out = h.data + "/game/Corvanthile-linux-arm64";
    const std::string sysroot = h.data + "/cross/linux_arm64/sysroot";

    // The folder: the program runs under qemu in it and reads its configuration.
    ASSERT_NO_FATAL_FAILURE(cross_build(h, "linux_arm64",
                                        {"Target: Linux ARM64, CPU generic\nLinker: ",
                                         "Built " + out + "/Corvanthile: copy the folder " + out +
                                             " to the Linux ARM64 computer (its README.txt says how).\n"}));
    EXPECT_EQ(test_sh("ls -A " + sh_quote(out)),
              "Corvanthile\nCorvanthile.cfg\nREADME.txt\ncdrive\nlibamd_fidelityfx_vk.so\nsteamhelper_linux_x64\n");
    EXPECT_TRUE(dir_exists(h.data + "/obj-linux_arm64"));
    int status = 0;
    std::string ran =
        test_sh("cd " + sh_quote(out) + " && qemu-aarch64 -L " + sh_quote(sysroot) + " ./Corvanthile 2>&1", &status);
    EXPECT_EQ(status, 0) << ran;
    EXPECT_TRUE(has(ran, "fixture port\n")) << ran;
    EXPECT_TRUE(
        has(ran, "cfg # Corvanthile's settings for Linux ARM64, written by the launcher's Cross-Compile Build.\n"))
        << ran;
    EXPECT_TRUE(has(ran, "cfg ZQR_GAME_DIR=./VARNHOLT\n")) << ran;
    EXPECT_TRUE(has(ran, "read Corvanthile.cfg: ")) << ran;
    unlink((out + "/fixture-port.out").c_str());  // the fixture's own report, written where it runs

    // The AppImage, packed by a mksquashfs that knows no zstd: the program and
    // configuration of the folder go, the helpers stay.
    h.setting("cross_appimage", "1");
    std::string fake = test_temp_dir();
    put(fake, "mksquashfs",
        "#!/bin/sh\nfor a; do [ \"$a\" = zstd ] && exit 1; done\nexec " + test_find_tool("mksquashfs") + " \"$@\"\n",
        0755);
    const std::string appimage = out + "/Corvanthile-aarch64.AppImage";
    ASSERT_NO_FATAL_FAILURE(cross_build(
        h, "linux_arm64",
        {"AppImage: " + appimage + " (", " MB, gzip, packed by mksquashfs)\n",
         "Built " + appimage + ": copy it to the Linux ARM64 computer with " + out + "/README.txt (it says how).\n"},
        "PATH=" + sh_quote(fake + ":" + h.path)));
    EXPECT_EQ(test_sh("ls -A " + sh_quote(out)),
              "Corvanthile-aarch64.AppImage\nREADME.txt\nlibamd_fidelityfx_vk.so\nsteamhelper_linux_x64\n");

    // And with the real mksquashfs: zstd, read by unsquashfs after the runtime.
    ASSERT_NO_FATAL_FAILURE(cross_build(h, "linux_arm64", {" MB, zstd, packed by mksquashfs)\n"}));
    std::string offset = std::to_string(file_size(h.data + "/appimage/runtime-aarch64"));
    std::string info = test_sh("unsquashfs -s -o " + offset + " " + sh_quote(appimage) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_TRUE(has(info, "Compression zstd")) << info;

    if (aarch64_binfmt()) {
        // Copied to the other computer: without the game beside it the start
        // script says so; with it the game runs in the AppImage's folder.
        std::string place = test_temp_dir();
        test_sh("cp " + sh_quote(appimage) + " " + sh_quote(place));
        std::string start = "cd / && QEMU_LD_PREFIX=" + sh_quote(sysroot) + " APPIMAGE_EXTRACT_AND_RUN=1 " +
                            sh_quote(place + "/Corvanthile-aarch64.AppImage") + " 2>&1";
        ran = test_sh(start, &status);
        EXPECT_EQ(status, 1) << ran;
        EXPECT_EQ(ran, "Corvanthile: the game is not at " + place +
                           "/VARNHOLT\n"
                           "Copy your \"VARNHOLT\" folder (the one with ulmar_data in it) next to the AppImage, or set "
                           "ZQR_GAME_DIR.\n");
        test_sh("ln -s " + sh_quote(h.game) + " " + sh_quote(place + "/VARNHOLT"));
        ran = test_sh(start, &status);
        EXPECT_EQ(status, 0) << ran;
        EXPECT_TRUE(has(ran, "fixture port\n")) << ran;
        // The configuration packed beside the program in the image is read.
        EXPECT_TRUE(has(ran, "cfg # The game's install and the saves are beside the .AppImage")) << ran;
        EXPECT_TRUE(has(ran, "read Corvanthile.cfg: ")) << ran;
        EXPECT_TRUE(has(read(place + "/fixture-port.out"), "fixture port\n"));
        EXPECT_TRUE(dir_exists(place + "/cdrive"));
    } else {
        ADD_FAILURE() << "aarch64 programs cannot be started through binfmt_misc (qemu-user-static, "
                         "binfmt-support): the AppImage was not run";
    }

    // Back to the folder: the AppImage goes.
    h.setting("cross_appimage", "0");
    ASSERT_NO_FATAL_FAILURE(cross_build(h, "linux_arm64", {"The compiled files are up to date; nothing to compile."}));
    EXPECT_FALSE(exists(appimage));
    EXPECT_TRUE(exists(out + "/Corvanthile"));
    EXPECT_EQ(read(out + "/README.txt"), cross_test::read(test_fixture("cross/readme_folder_linux_arm64.txt")));
}

TEST(cross_task, android_apk) {
    skip_without_tools({"clang", "ld.lld", "apksigner", "zipalign", "unzip", "readelf"});
    if (IsSkipped()) return;
    Home h;
    const std::string out = h.data + "/game/Corvanthile-android-arm64";
    const std::string apk = out + "/Corvanthile.apk";
    ASSERT_NO_FATAL_FAILURE(cross_build(
        h, "android_arm64",
        {"Target: Android ARM64, CPU generic\n", "Built " + apk + ": install it on the Android ARM64 device; " + out +
                                                     "/README.txt says how, and where the game's files go.\n"}));
    EXPECT_EQ(test_sh("ls -A " + sh_quote(out)), "Corvanthile.apk\nREADME.txt\n");
    EXPECT_TRUE(dir_exists(h.data + "/obj-android_arm64"));

    int status = 0;
    std::string said = test_sh("apksigner verify -v " + sh_quote(apk) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(has(said, "Verified using v2 scheme (APK Signature Scheme v2): true")) << said;
    said = test_sh("zipalign -c -p -v 4 " + sh_quote(apk) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(test_sh("unzip -Z1 " + sh_quote(apk)),
              "AndroidManifest.xml\nresources.arsc\nres/mipmap-mdpi-v4/ic_launcher.png\n"
              "res/mipmap-xxxhdpi-v4/ic_launcher.png\nassets/Corvanthile.cfg\nlib/arm64-v8a/libmain.so\n");

    // The library: every LOAD segment on a 16 KiB page, and the entry point
    // the system looks up defined (the linker does not insist on it).
    std::string lib = test_temp_dir() + "/libmain.so";
    test_sh("unzip -p " + sh_quote(apk) + " lib/arm64-v8a/libmain.so > " + sh_quote(lib));
    std::string segments = test_sh("readelf -lW " + sh_quote(lib) + " | grep ' LOAD '");
    EXPECT_FALSE(segments.empty());
    size_t lines = 0;
    for (size_t at = 0; (at = segments.find('\n', at)) != std::string::npos; at++) lines++;
    size_t aligned = 0;
    for (size_t at = 0; (at = segments.find(" 0x4000\n", at)) != std::string::npos; at++) aligned++;
    EXPECT_EQ(aligned, lines) << segments;
    std::string symbols = test_sh("readelf --dyn-syms -W " + sh_quote(lib) + " | grep ' ANativeActivity_onCreate$'");
    EXPECT_TRUE(has(symbols, " FUNC ")) << symbols;
    EXPECT_FALSE(has(symbols, " UND ")) << symbols;
    // The port itself is in it, reached from the glue through its entry:
    // android_main defined, and the port's own texts in the data.
    symbols = test_sh("readelf --dyn-syms -W " + sh_quote(lib) + " | grep ' android_main$'");
    EXPECT_TRUE(has(symbols, " FUNC ")) << symbols;
    EXPECT_FALSE(has(symbols, " UND ")) << symbols;
    std::string texts = test_sh("readelf -p .rodata " + sh_quote(lib));
    EXPECT_TRUE(has(texts, "read Corvanthile.cfg: %u lines")) << texts;

    // A second build signs with the same key.
    std::string certs = test_sh("apksigner verify --print-certs " + sh_quote(apk) + " 2>&1");
    std::string key = read(h.data + "/android_key.bin");
    ASSERT_NO_FATAL_FAILURE(cross_build(h, "android_arm64", {}));
    EXPECT_EQ(read(h.data + "/android_key.bin"), key);
    EXPECT_EQ(test_sh("apksigner verify --print-certs " + sh_quote(apk) + " 2>&1"), certs);

    // Without a usable libcrypto (zlib found under its name, which has none
    // of its procedures) the build fails with the sentence of a key that
    // cannot be made, and the APK and the key stay as they were.
    Dl_info zlib{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
    const std::string fake = test_temp_dir();
    ASSERT_EQ(symlink(zlib.dli_fname, (fake + "/" + CRYPTO_SONAME).c_str()), 0);
    const std::string before = read(apk);
    Test_Home::Result r = h.launch("--cross-build android_arm64", "", "LD_LIBRARY_PATH=" + sh_quote(fake));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Cannot make the APK's certificate.\n")) << r.out;
    EXPECT_TRUE(read(apk) == before);
    EXPECT_EQ(read(h.data + "/android_key.bin"), key);
}
