/*
 * Checks the texts and bytes that the writers return, then what mac_app_install leaves on disk
 * when it is run against a temporary home folder. Results are read back by outside programs where
 * these are installed (plistutil, icns2png, desktop-file-validate, gio); a missing one skips the
 * rest of its test, so checks that need no tool come before it where they can. The tests change
 * state of the whole process: HOME, XDG_DATA_HOME, PATH, the selected language and the kept alert.
 * Home restores the first two when it goes out of scope, and the tests put back the rest
 * themselves.
 */
#include "launcher/build/app_bundle.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

using namespace launcher;

TEST(app_bundle, exec_argument_quoting) {
    struct Case {
        const char* arg;
        const char* want;
    };
    // The wanted values are raw strings, so every backslash shown is one in the entry. The line
    // feed has a single backslash because it is escaped in the second pass, after the quoting.
    const Case cases[] = {
        {"/plain/path", R"("/plain/path")"}, {"/a b/it's", R"("/a b/it's")"}, {"/$HOME/`x`", R"("/\\$HOME/\\`x\\`")"},
        {"/q\"/b\\", R"("/q\\"/b\\\\")"},    {"/100%", R"("/100%%")"},        {"/new\nline", R"("/new\nline")"},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_exec_quote(c.arg), c.want) << c.arg;
}

TEST(app_bundle, plist_and_icon_family_read_back) {
    // The "&amp;" already in the input is escaped again: xml_escape does not recognize escaped
    // text, so it must be applied once.
    EXPECT_EQ(xml_escape("a&b<c>d\"e&amp;"), "a&amp;b&lt;c>d\"e&amp;amp;");
    std::string dir = test_temp_dir();
    std::string plist = dir + "/Info.plist";
    ASSERT_TRUE(file_write(plist, app_plist_text("/games/R&D <1>/Corvanthile")));
    std::string tool = test_find_tool("plistutil");
    if (tool.empty()) GTEST_SKIP() << "plistutil is not installed";
    int status = 0;
    // Through the binary form and back, so the text is really parsed.
    std::string xml = test_sh(tool + " -i " + plist + " -o " + dir + "/bin.plist -f bin 2>&1 && " + tool + " -i " +
                                  dir + "/bin.plist -f xml 2>&1",
                              &status);
    ASSERT_EQ(status, 0) << xml;
    // xml_escape leaves ">" alone; the "&gt;" wanted here is plistutil's own spelling when it
    // writes the parsed value back as XML.
    EXPECT_NE(xml.find("<string>/games/R&amp;D &lt;1&gt;/Corvanthile</string>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<key>NSHighResolutionCapable</key>\n\t<true/>"), std::string::npos) << xml;

    std::string png;
    ASSERT_TRUE(file_read(test_source_dir() + "/launcher/build/icons/corvanthile_256.png", &png));
    // Compares with the icon in the source tree byte for byte, so an embedded copy that is out of
    // date fails.
    EXPECT_EQ(std::string_view((const char*)icon_png_256().data(), icon_png_256().size()), png);
    std::string icon = icns(icon_png_256(), icon_png_1024());
    // The file header of 8 bytes, then 8 bytes of type and length before each image.
    ASSERT_EQ(icon.size(), 8 + 8 + icon_png_256().size() + 8 + icon_png_1024().size());
    ASSERT_TRUE(file_write(dir + "/Corvanthile.icns", icon));
    std::string icns2png = test_find_tool("icns2png");
    if (icns2png.empty()) GTEST_SKIP() << "icns2png is not installed";
    std::string out =
        test_sh("cd " + dir + " && " + icns2png + " -x Corvanthile.icns 2>&1 && file Corvanthile_*.png", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("256 x 256, 8-bit/color RGBA, non-interlaced"), std::string::npos) << out;
    EXPECT_NE(out.find("1024 x 1024, 8-bit/color RGBA, non-interlaced"), std::string::npos) << out;
}

namespace {

// HOME pointed at a fresh folder for one test.
struct Home {
    // Field initializers run before the constructor's body, so the old values are saved before
    // setenv replaces them. XDG_DATA_HOME is cleared because it would take the install out of the
    // temporary home.
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    std::string saved_xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    std::string home = test_temp_dir();
    Home() {
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }
    // Also runs when a failed ASSERT returns from the test early, so later tests get the real home
    // back. XDG_DATA_HOME is set again only if it had a value.
    ~Home() {
        setenv("HOME", saved_home.c_str(), 1);
        if (!saved_xdg.empty()) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    }
};

}  // namespace

TEST(app_bundle, desktop_entry_starts_a_program_with_awkward_characters) {
    Home h;
    // A build folder whose path holds a quote, blanks, a dollar sign, a
    // double quote and a backslash.
    std::string dir = h.home + "/it's a $game \"x\" \\y";
    std::string program = dir + "/Corvanthile";
    ASSERT_TRUE(make_dirs(dir));
    // The program records its working folder, so one file shows both that it was started and that
    // the script changed to dir first.
    ASSERT_TRUE(file_write(program, "#!/bin/sh\npwd > \"$HOME/ran\"\n"));
    chmod(program.c_str(), 0755);
    Task t;
    // Whatever its name says, here this call installs the Linux desktop entry, icon and script
    // that are checked below.
    mac_app_install(t, program, dir);
    std::string share = h.home + "/.local/share";
    std::string entry = share + "/applications/org.vrnt.Corvanthile.desktop";
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0],
              "The game is in the applications menu too (" + entry + "): start it from there, without the launcher.");
    EXPECT_TRUE(file_exists(share + "/icons/hicolor/256x256/apps/org.vrnt.Corvanthile.png"));
    struct stat st;
    ASSERT_EQ(stat((share + "/VARNHOLT (Corvanthile)/Corvanthile").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    std::string validate = test_find_tool("desktop-file-validate");
    if (validate.empty()) GTEST_SKIP() << "desktop-file-validate is not installed";
    int status = 0;
    std::string out = test_sh(validate + " '" + entry + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // The validator can print warnings and still exit with 0, so its output must be empty too.
    EXPECT_EQ(out, "");

    // Started the way a desktop starts it: the entry's Exec runs the script,
    // the script the program, in its build folder.
    std::string gio = test_find_tool("gio");
    if (gio.empty()) GTEST_SKIP() << "gio is not installed";
    out = test_sh(gio + " launch '" + entry + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    // gio can return before the program has written its file, so the file is polled for up to
    // three seconds.
    std::string ran;
    (void)test_eventually([&] { return file_read(h.home + "/ran", &ran); }, std::chrono::seconds(3));
    EXPECT_EQ(ran, dir + "\n");
}

// The menus' cache is made again only when the entry changed: a build
// with nothing new starts no update-desktop-database.
TEST(app_bundle, the_menu_cache_follows_the_entry) {
    Home h;
    std::string bin = h.home + "/bin", calls = h.home + "/calls";
    ASSERT_TRUE(make_dirs(bin));
    ASSERT_TRUE(file_write(bin + "/update-desktop-database", "#!/bin/sh\necho \"$*\" >> '" + calls + "'\n"));
    chmod((bin + "/update-desktop-database").c_str(), 0755);
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    std::string apps = h.home + "/.local/share/applications", entry = apps + "/org.vrnt.Corvanthile.desktop";
    struct Case {
        const char* why;
        std::function<void()> change;
        bool updated;
    };
    // The cases run in order on one home, each starting from what the install before it left: the
    // last one finds the entry that was made again after the deletion.
    const Case cases[] = {
        {"first install", [] {}, true},
        {"nothing changed", [] {}, false},
        {"entry edited", [&] { ASSERT_TRUE(file_write(entry, "[Desktop Entry]\n")); }, true},
        {"entry deleted", [&] { unlink(entry.c_str()); }, true},
        {"and nothing changed again", [] {}, false},
    };
    for (const Case& c : cases) {
        c.change();
        // Removes the calls of the case before, so that an install that starts no update leaves
        // nothing to read.
        unlink(calls.c_str());
        Task t;
        mac_app_install(t, "/x/Corvanthile", "/x");
        EXPECT_EQ(test_read(calls, true), c.updated ? apps + "\n" : "") << c.why;
        EXPECT_TRUE(file_exists(entry)) << c.why;
    }
    setenv("PATH", saved_path.c_str(), 1);
}

TEST(app_bundle, start_script_without_a_built_program_fails) {
    // The script as the installers make it, but with no launcher to open
    // (the installed one opens this launcher, here the test program), made
    // while the window shows German: its alert is German.
    Home h;
    std::string dir = h.home + "/game";
    std::string script = h.home + "/start";
    if (zo_i18n::catalog.languages.size() < 12) zo_i18n::i18n_init();
    zo_i18n::lang_select(6);
    // The kept pair changes only in a translate: this one runs while German is selected, so the
    // copy taken below is German although language 0 is selected again by then. The second
    // translate puts the English pair back for later tests.
    start_script_alert_translate();
    zo_i18n::lang_select(0);
    Start_Script_Alert alert = start_script_alert();
    start_script_alert_translate();
    // The folder dir is never made, so the script's -x test fails; with no launcher lines it goes
    // straight to the alert and then to exit 1.
    ASSERT_TRUE(file_write(
        script, app_start_script(dir + "/Corvanthile", dir, "", host_alert_script(alert.title, alert.message))));
    chmod(script.c_str(), 0755);
    // With no way to show a window the alert goes to standard error.
    int status = 0;
    std::string out =
        test_sh("env -u DISPLAY -u WAYLAND_DISPLAY PATH=/nonexistent:/bin '" + script + "' 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(
        out.find("VARNHOLT ist nicht erstellt: Öffnen Sie den Corvanthile-Launcher und klicken Sie auf „Erstellen“."),
        std::string::npos)
        << out;
    EXPECT_EQ(start_script_alert().message, "Open the Corvanthile launcher and press Build.");
}

TEST(app_bundle, without_home_the_entry_follows_xdg_data_home) {
    Home h;
    unsetenv("HOME");
    std::string xdg = h.home + "/xdg";
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    Task t;
    mac_app_install(t, "/x/Corvanthile", "/x");
    // Home restores XDG_DATA_HOME only if it had a value before, so it is cleared here; otherwise
    // later tests could install into this folder.
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0],
              "The game is in the applications menu too (" + xdg +
                  "/applications/org.vrnt.Corvanthile.desktop): start it from there, without the launcher.");
    EXPECT_TRUE(file_exists(xdg + "/VARNHOLT (Corvanthile)/Corvanthile"));
    EXPECT_FALSE(dir_exists(h.home + "/.local"));
}

// The script, the icon and the entry go where the user's linked folders
// lead, but whatever the user has at one of the three paths themselves
// (a link to a file of theirs, a second name of one, a FIFO) is replaced
// by the launcher's own file: the user's files keep their bytes and mode.
TEST(app_bundle, the_users_links_at_the_paths_are_replaced_never_written_through) {
    enum What { Link_Same_Bytes, Link_Other_Bytes, Hard_Link, Fifo, Dangling_Link, Installed };
    struct Case {
        What what;
        const char* why;
    };
    const Case cases[] = {
        {Link_Same_Bytes, "a link to the user's file that holds these bytes (mode 0600)"},
        {Link_Other_Bytes, "a link to the user's file with other bytes"},
        {Hard_Link, "a second name of the user's file that holds these bytes"},
        {Fifo, "a FIFO"},
        {Dangling_Link, "a link to nothing"},
        {Installed, "the launcher's own file as the last install left it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Home h;
        // The first install makes the three files whose bytes are the measure. The second gets the
        // same program and dir, so it must give the same bytes whatever was put at the paths in
        // between.
        Task first;
        mac_app_install(first, "/x/Corvanthile", "/x");
        std::string share = h.home + "/.local/share", dotfiles = h.home + "/dotfiles";
        ASSERT_TRUE(make_dirs(dotfiles));
        struct Out {
            std::string path;
            unsigned mode;
            std::string bytes;  // as the launcher writes it
            std::string user;   // the user's file, when the case has one
            std::string user_bytes;
            struct stat before;
        } outs[] = {
            {share + "/VARNHOLT (Corvanthile)/Corvanthile", 0755, "", "", "", {}},
            {share + "/icons/hicolor/256x256/apps/org.vrnt.Corvanthile.png", 0644, "", "", "", {}},
            {share + "/applications/org.vrnt.Corvanthile.desktop", 0644, "", "", "", {}},
        };
        for (size_t i = 0; i < std::size(outs); i++) {
            Out& o = outs[i];
            o.bytes = test_read(o.path);
            // Without this, an empty file before and after would pass as equal.
            ASSERT_FALSE(o.bytes.empty());
            // For Dangling_Link nothing is written at this path, so the link made to it leads
            // nowhere.
            std::string mine = dotfiles + "/" + std::to_string(i);
            if (c.what == Link_Same_Bytes || c.what == Link_Other_Bytes || c.what == Hard_Link) {
                o.user = mine;
                o.user_bytes = c.what == Link_Other_Bytes ? "the user's own\n" : o.bytes;
                test_put(mine, o.user_bytes);
                // 0600 differs from both modes the launcher sets, 0755 and 0644, so a chmod that
                // went through a link would show on the user's file.
                ASSERT_EQ(chmod(mine.c_str(), 0600), 0);
            }
            // The installed file has to go first: symlink, link and mkfifo fail when the path
            // exists.
            int made = c.what == Installed ? 0 : unlink(o.path.c_str());
            if (made == 0 && (c.what == Link_Same_Bytes || c.what == Link_Other_Bytes || c.what == Dangling_Link))
                made = symlink(mine.c_str(), o.path.c_str());
            if (made == 0 && c.what == Hard_Link) made = link(mine.c_str(), o.path.c_str());
            if (made == 0 && c.what == Fifo) made = mkfifo(o.path.c_str(), 0600);
            ASSERT_EQ(made, 0) << strerror(errno);
            // lstat describes the path itself and does not follow a link placed there.
            ASSERT_EQ(lstat(o.path.c_str(), &o.before), 0);
        }

        Task t;
        mac_app_install(t, "/x/Corvanthile", "/x");
        ASSERT_EQ(t.lines.size(), 1u);
        EXPECT_EQ(t.lines[0], "The game is in the applications menu too (" + outs[2].path +
                                  "): start it from there, without the launcher.");
        for (const Out& o : outs) {
            SCOPED_TRACE(o.path);
            struct stat st;
            ASSERT_EQ(lstat(o.path.c_str(), &st), 0);
            // With stat in place of lstat above, a link left in place would pass as the regular
            // file it leads to.
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // A count of 2 would mean that the path still shares its file with the user's second
            // name.
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mode & 07777, o.mode);
            EXPECT_EQ(test_read(o.path, true), o.bytes);
            if (c.what == Installed) {
                // A new file moved into place would change the inode, and writing into the old one
                // would change its time; both must stay.
                EXPECT_EQ(st.st_ino, o.before.st_ino) << "the file that was right is not written again";
                EXPECT_EQ(st.st_mtim.tv_sec, o.before.st_mtim.tv_sec);
                EXPECT_EQ(st.st_mtim.tv_nsec, o.before.st_mtim.tv_nsec);
            }
            if (!o.user.empty()) {
                EXPECT_EQ(test_read(o.user, true), o.user_bytes) << "the user's file";
                ASSERT_EQ(stat(o.user.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0600u) << "the user's file";
            }
        }
        if (c.what == Dangling_Link) {
            EXPECT_EQ(test_sh("ls -A " + test_quote(dotfiles)), "") << "nothing made where the links led";
        }
    }
}

// A desktop's menu folder linked into the user's dotfiles is followed.
TEST(app_bundle, a_linked_menu_folder_is_followed) {
    Home h;
    std::string theirs = h.home + "/dotfiles/applications";
    ASSERT_TRUE(make_dirs(theirs));
    ASSERT_TRUE(make_dirs(h.home + "/.local/share"));
    // Here the link is the folder, not the entry in it, so it must be kept and the entry must turn
    // up in the folder it leads to.
    ASSERT_EQ(symlink(theirs.c_str(), (h.home + "/.local/share/applications").c_str()), 0);
    Task t;
    mac_app_install(t, "/x/Corvanthile", "/x");
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_NE(t.lines[0].find("start it from there"), std::string::npos) << t.lines[0];
    EXPECT_TRUE(file_exists(theirs + "/org.vrnt.Corvanthile.desktop"));
}
