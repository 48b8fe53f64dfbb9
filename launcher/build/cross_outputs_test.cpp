/*
 * Checks what a cross build leaves for the user by running cross_write_extras in temporary folders
 * and comparing the results with fixtures, exact folder listings and the output of Android's own
 * tools. Out_Env and Apk_Env point the global data_dir at a new folder and load a bundle, so one
 * of them has to exist before write_extras runs; copy_apk_files relies on that data_dir too. The
 * README and configuration texts are first checked on their own, so later tests can use the
 * functions that make them as expected values. Tests that change the global settings save a copy
 * first and put it back at their end.
 */
#include "launcher/build/cross_outputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "launcher/build/cross_test_util.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/le.h"
#include "tests/support/env_guard.h"

using namespace launcher;
using namespace cross_test;

// These rely on the row order of CROSS_TARGETS; a row inserted before them would point the tests
// at another target.
static const Cross_Target& LINUX = CROSS_TARGETS[0];
static const Cross_Target& ANDROID = CROSS_TARGETS[1];

// An unreadable fixture fails the test here under its file name, but the test goes on, so the
// comparison that uses the text runs as well.
static std::string golden(const char* name) {
    std::string s;
    EXPECT_TRUE(file_read(test_fixture(std::string("cross/") + name), &s)) << name;
    return s;
}

struct Written {
    bool ok = false;
    std::string log;
};

// Each call gets its own Task, so the returned log holds the lines of this one call and can be
// compared whole.
static Written write_extras(const Cross_Target& target, const std::string& out, const std::string& bin,
                            bool as_appimage) {
    Task t;
    Written w;
    w.ok = cross_write_extras(t, target, out, bin, as_appimage);
    w.log = log_text(t);
    return w;
}

// Because -A also shows dot files, a leftover temporary file would break the exact comparisons.
// Each name ends with a newline, an empty folder gives "", and the expected lists put upper case
// before lower case.
static std::string listing(const std::string& dir) { return test_sh("cd " + sh_quote(dir) + " && ls -A"); }

TEST(cross_outputs, readme_texts) {
    Settings saved = settings;
    struct Case {
        const char* file;
        const char* cpu;
        std::string text;
    };
    // Each CPU set here is in the list of the target it is used with, so cross_cpu() returns it
    // without falling back. The texts are owned strings and keep their content when the setting
    // changes again.
    settings.cross_cpu = "generic";
    std::string folder = cross_readme_folder(LINUX);
    settings.cross_cpu = "cortex-a76";
    std::string appimage = cross_readme_appimage(LINUX, "Corvanthile-aarch64.AppImage");
    settings.cross_cpu = "cortex-x1";
    std::string apk = cross_readme_apk(ANDROID);
    EXPECT_EQ(folder, golden("readme_folder_linux_arm64.txt"));
    EXPECT_EQ(appimage, golden("readme_appimage_linux_arm64.txt"));
    EXPECT_EQ(apk, golden("readme_apk_android_arm64.txt"));

    // Only the Linux ARM64 target gets the Steam lines.
    static const Cross_Target other{"linux_riscv64", "Linux RISC-V", "riscv64-linux-gnu", LINUX_ARM64_CPUS, "", false};
    std::string plain = cross_readme_folder(other);
    EXPECT_EQ(plain.find("Steam"), std::string::npos);
    // The first line carries the target's name: "Corvanthile for " is 16 characters, "Linux
    // RISC-V" 12 and the newline 1, which makes 29.
    EXPECT_EQ(plain.substr(0, 29), "Corvanthile for Linux RISC-V\n");
    settings = saved;
}

TEST(cross_outputs, configuration_headers) {
    struct Case {
        const char* why;
        std::string text;
        std::string head;
    };
    // Only the folder form has path lines between its header and the options. Each head stops
    // after "ZQR_GAME_ARGS=", so the option's value is not part of the comparison.
    const Case cases[] = {
        {"folder", cross_cfg_folder(LINUX),
         "# Corvanthile's settings for Linux ARM64, written by the launcher's Cross-Compile Build.\n"
         "# A path that starts with ./ is from this folder. The environment overrides any of them.\n"
         "ZQR_GAME_DIR=./VARNHOLT\n"
         "ZQR_EXE=./VARNHOLT/ulmar_data/prog/win/bin/varnhtimg.exe\n"
         "ZQR_CDRIVE=./cdrive\n"
         "ZQR_GAME_ARGS="},
        {"AppImage", cross_cfg_appimage(LINUX),
         "# Corvanthile's settings for Linux ARM64, written by the launcher's Cross-Compile Build (inside its "
         "AppImage).\n"
         "# The game's install and the saves are beside the .AppImage (its AppRun). The environment overrides any "
         "of them.\n"
         "ZQR_GAME_ARGS="},
        {"APK", cross_cfg_apk(ANDROID),
         "# Corvanthile's settings for Android ARM64, written by the launcher's Cross-Compile Build.\n"
         "# (An vrnt.cfg in the app's own folder on the device, Android/data/org.corvanthile.game/files, overrides "
         "it.)\n"
         "ZQR_GAME_ARGS="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text.substr(0, c.head.size()), c.head) << c.why;
        // The leading newline requires the option to start a line, so a mention inside a comment
        // or another name does not count.
        EXPECT_NE(c.text.find("\nZQR_VK_PIPE_THREADS="), std::string::npos) << c.why;
        EXPECT_EQ(c.text.find("ZQR_MOD_DIR"), std::string::npos) << c.why;
    }
}

// A data folder with a bundle, a linked program and an output folder.
struct Out_Env {
    // Declared before out, whose initializer uses it. The resulting out is the folder
    // cross_out_dir gives for the Linux ARM64 row under this data_dir.
    std::string dir = test_temp_dir();
    std::string out = dir + "/data/game/Corvanthile-linux-arm64";
    explicit Out_Env(bool helpers = true) {
        data_dir = dir + "/data";
        make_dirs(out);
        load_runtime_bundle(helpers);
    }
};

TEST(cross_outputs, folder_and_appimage_replace_each_other) {
    Settings saved = settings;
    // An empty setting makes cross_cpu() fall back to "generic", the CPU that the folder README
    // fixture is compared under in readme_texts.
    settings.cross_cpu.clear();
    Out_Env e;
    const std::string appimage = e.out + "/Corvanthile-aarch64.AppImage";

    // A folder build after an AppImage build.
    put(e.out, "Corvanthile-aarch64.AppImage", "older AppImage", 0755);
    put(e.out, "Corvanthile", "linked program", 0755);
    Written w = write_extras(LINUX, e.out, e.out + "/Corvanthile", false);
    ASSERT_TRUE(w.ok) << w.log;
    EXPECT_EQ(w.log, "");
    // The older AppImage is gone, and cdrive was made by the call, since the test put none there.
    EXPECT_EQ(listing(e.out),
              "Corvanthile\nCorvanthile.cfg\nREADME.txt\ncdrive\nlibamd_fidelityfx_vk.so\nsteamhelper_linux_x64\n");
    EXPECT_EQ(read(e.out + "/Corvanthile.cfg"), cross_cfg_folder(LINUX));
    EXPECT_EQ(read(e.out + "/README.txt"), golden("readme_folder_linux_arm64.txt"));
    EXPECT_EQ(read(e.out + "/libamd_fidelityfx_vk.so"), "ffx aarch64");
    struct stat st;
    ASSERT_EQ(stat((e.out + "/steamhelper_linux_x64").c_str(), &st), 0);
    // The helper is a program the user's system has to start, so its execute bits must survive the
    // copy out of the bundle.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // An AppImage build after it: the program, its configuration and the
    // empty cdrive go; the helper files stay.
    put(e.dir, "data/obj-linux_arm64/Corvanthile", "linked program", 0755);
    // Here the program lies in the object folder, outside the output folder, so removing the old
    // Corvanthile from the output does not touch the input.
    w = write_extras(LINUX, e.out, e.dir + "/data/obj-linux_arm64/Corvanthile", true);
    ASSERT_TRUE(w.ok) << w.log;
    EXPECT_EQ(listing(e.out),
              "Corvanthile-aarch64.AppImage\nREADME.txt\nlibamd_fidelityfx_vk.so\nsteamhelper_linux_x64\n");
    EXPECT_EQ(read(e.out + "/README.txt"), cross_readme_appimage(LINUX, "Corvanthile-aarch64.AppImage"));
    // An AppImage starts with an ELF program. The literal is split because E is a hex digit and
    // would otherwise be read as part of the \x7f escape.
    EXPECT_EQ(read(appimage).substr(0, 4), "\x7f"
                                           "ELF");

    // A cdrive that holds saves stays.
    put(e.out, "Corvanthile", "linked program", 0755);
    // The AppImage build above removed the empty cdrive, so this makes a new one with a file in
    // it. The cleanup must then drop the program but keep the folder.
    put(e.out, "cdrive/save/vrnt-00.dat", "a save");
    w = write_extras(LINUX, e.out, e.dir + "/data/obj-linux_arm64/Corvanthile", true);
    ASSERT_TRUE(w.ok) << w.log;
    EXPECT_EQ(read(e.out + "/cdrive/save/vrnt-00.dat"), "a save");
    EXPECT_FALSE(exists(e.out + "/Corvanthile"));
    settings = saved;
}

TEST(cross_outputs, folder_without_helper_files_in_the_bundle) {
    Out_Env e(false);
    put(e.out, "Corvanthile", "linked program", 0755);
    Written w = write_extras(LINUX, e.out, e.out + "/Corvanthile", false);
    ASSERT_TRUE(w.ok) << w.log;
    EXPECT_EQ(listing(e.out), "Corvanthile\nCorvanthile.cfg\nREADME.txt\ncdrive\n");
    // Without the helpers the build still succeeds, and the README has to mention the file that
    // the user may add.
    EXPECT_NE(read(e.out + "/README.txt").find("steamhelper_linux_x64 here"), std::string::npos);
}

TEST(cross_outputs, unwritable_output_fails) {
    Out_Env e;
    // The file inside keeps the folder from being replaced by a plain file or removed as an empty
    // folder.
    put(e.out, "Corvanthile.cfg/inside", "x");  // a folder in the configuration file's way
    put(e.out, "Corvanthile", "linked program", 0755);
    EXPECT_FALSE(write_extras(LINUX, e.out, e.out + "/Corvanthile", false).ok);
    // The failure on the configuration file ends the step before the README is written.
    EXPECT_FALSE(exists(e.out + "/README.txt"));
}

// [SECTION] APK

struct Apk_Env {
    std::string dir = test_temp_dir();
    std::string out = dir + "/data/game/Corvanthile-android-arm64";
    std::string apk = out + "/Corvanthile.apk";
    std::string bin = dir + "/data/obj-android_arm64/libmain.so";
    Apk_Env() {
        data_dir = dir + "/data";
        make_dirs(out);
        load_runtime_bundle(true);
        // The content is only packed, not loaded, so filler bytes do. The 20000 bytes are more
        // than one 16384-byte page, and the alignment test below compares the same length.
        put(dir, "data/obj-android_arm64/libmain.so", std::string(20000, 'L'));
    }
    // Kept apart from the constructor so that a test can run without the APK files. It copies them
    // from the staged bundle to the data folder, where android_write_output looks for them.
    void copy_apk_files() {
        test_sh("mkdir -p " + sh_quote(data_dir + "/cross/android_arm64") + " && cp -R " +
                sh_quote(stage() + "/cross/android_arm64/apk") + " " + sh_quote(data_dir + "/cross/android_arm64/"));
    }
};

TEST(cross_outputs, apk_is_signed_aligned_and_in_order) {
    for (const char* tool : {"apksigner", "zipalign", "unzip"})
        if (test_find_tool(tool).empty()) GTEST_SKIP() << "needs " << tool;
    Settings saved = settings;
    // The APK README fixture is compared under this CPU in readme_texts too.
    settings.cross_cpu = "cortex-x1";
    Apk_Env e;
    e.copy_apk_files();
    Written w = write_extras(ANDROID, e.out, e.bin, false);
    ASSERT_TRUE(w.ok) << w.log;
    EXPECT_EQ(listing(e.out), "Corvanthile.apk\nREADME.txt\n");
    EXPECT_EQ(read(e.out + "/README.txt"), golden("readme_apk_android_arm64.txt"));

    int status = 0;
    std::string out = test_sh("apksigner verify -v " + sh_quote(e.apk) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Verified using v2 scheme (APK Signature Scheme v2): true"), std::string::npos) << out;
    // -c checks without changing the file, 4 is the byte alignment for uncompressed entries, and
    // -p asks for page alignment of .so files. The stricter 16 KiB rule is checked by hand below.
    out = test_sh("zipalign -c -p -v 4 " + sh_quote(e.apk) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(test_sh("unzip -Z1 " + sh_quote(e.apk)),
              "AndroidManifest.xml\nresources.arsc\nres/mipmap-mdpi-v4/ic_launcher.png\n"
              "res/mipmap-xxxhdpi-v4/ic_launcher.png\nassets/Corvanthile.cfg\nlib/arm64-v8a/libmain.so\n");
    EXPECT_EQ(test_sh("unzip -p " + sh_quote(e.apk) + " assets/Corvanthile.cfg"), cross_cfg_apk(ANDROID));
    EXPECT_EQ(test_sh("unzip -p " + sh_quote(e.apk) + " lib/arm64-v8a/libmain.so"), read(e.bin));
    // The library's data starts on a 16 KiB page, so Android can map it
    // from the APK: its local header (30 bytes, name, extra field) ends there.
    std::string bytes = read(e.apk);
    const std::string name = "lib/arm64-v8a/libmain.so";
    size_t at = bytes.find(std::string("PK\x03\x04", 4));
    // The four signature bytes can also occur inside packed data or belong to another entry, so
    // the search goes on until the library's name follows the 30-byte fixed header.
    while (at != std::string::npos && bytes.compare(at + 30, name.size(), name) != 0)
        at = bytes.find(std::string("PK\x03\x04", 4), at + 1);
    ASSERT_NE(at, std::string::npos);
    // A local header stores the length of its extra field as two little-endian bytes at offset 28.
    size_t extra = le_load(&bytes[at + 28], 2);
    // The name has 24 characters, so the data starts at at + 54 + extra. With a header at 10000,
    // for example, an extra field of 6330 bytes brings it to 16384.
    size_t data = at + 30 + name.size() + extra;
    EXPECT_EQ(data % 16384, 0u);
    // Finding the library's own bytes here also shows that the entry is stored uncompressed, which
    // mapping it from the APK requires.
    EXPECT_EQ(bytes.substr(data, 20000), read(e.bin));
    // The manifest that apksigner read names the package the README gives.
    std::string manifest = read(data_dir + "/cross/android_arm64/apk/AndroidManifest.xml");
    // The binary manifest holds its strings as UTF-16, so the 20-character name is searched for as
    // 40 raw bytes.
    std::u16string pkg16(APK_PACKAGE.begin(), APK_PACKAGE.end());
    EXPECT_NE(manifest.find(std::string((const char*)pkg16.data(), pkg16.size() * 2)), std::string::npos);

    // A second build signs with the same key.
    std::string key = read(data_dir + "/android_key.bin"), cert = read(data_dir + "/android_cert.der");
    // Stops the test if no full key was written; otherwise two empty reads would compare equal
    // below.
    ASSERT_EQ(key.size(), 32u);
    std::string certs = test_sh("apksigner verify --print-certs " + sh_quote(e.apk) + " 2>&1");
    ASSERT_TRUE(write_extras(ANDROID, e.out, e.bin, false).ok);
    EXPECT_EQ(read(data_dir + "/android_key.bin"), key);
    EXPECT_EQ(read(data_dir + "/android_cert.der"), cert);
    // Android installs an update over an app only when the signing certificate matches, so a
    // rebuilt APK must keep it for the user to update in place.
    EXPECT_EQ(test_sh("apksigner verify --print-certs " + sh_quote(e.apk) + " 2>&1"), certs);
    settings = saved;
}

TEST(cross_outputs, apk_entries_and_failures) {
    if (test_find_tool("unzip").empty()) GTEST_SKIP() << "needs unzip";
    struct Case {
        const char* why;
        bool apk_files;    // the bundle's apk folder was unpacked
        bool res;          // with its res folder
        bool bin;          // the linked library exists
        std::string line;  // the log line; APK_DIR and BIN stand for the paths
        // The expected entry names in archive order; empty for the cases that fail.
        std::string entries;
    };
    const Case cases[] = {
        {"no apk folder", false, false, true, "This launcher carries no APK files for Android ARM64 (APK_DIR).", ""},
        {"no library", true, true, false, "Cannot read BIN.", ""},
        {"no res folder", true, false, true, "",
         "AndroidManifest.xml\nresources.arsc\nassets/Corvanthile.cfg\nlib/arm64-v8a/libmain.so\n"},
    };
    for (const Case& c : cases) {
        Apk_Env e;
        if (c.apk_files) e.copy_apk_files();
        // Also runs for the case without an apk folder, where rm -f has nothing to do and does not
        // fail.
        if (!c.res) test_sh("rm -rf " + sh_quote(data_dir + "/cross/android_arm64/apk/res"));
        std::string bin = c.bin ? e.bin : e.dir + "/missing.so";
        Written w = write_extras(ANDROID, e.out, bin, false);
        EXPECT_EQ(w.ok, c.line.empty()) << c.why << w.log;
        std::string line = c.line;
        // The real paths exist only once this round's Apk_Env is made, so the placeholders in the
        // table are filled in here.
        for (auto [key, value] :
             {std::pair<std::string, std::string>{"APK_DIR", data_dir + "/cross/android_arm64/apk"}, {"BIN", bin}})
            if (size_t at = line.find(key); at != std::string::npos) line.replace(at, key.size(), value);
        if (!c.line.empty()) {
            EXPECT_EQ(w.log, line + "\n") << c.why;
            // A failed build must leave neither a partial APK nor a README behind.
            EXPECT_EQ(listing(e.out), "") << c.why;
        } else {
            EXPECT_EQ(test_sh("unzip -Z1 " + sh_quote(e.apk)), c.entries) << c.why;
        }
    }
}
