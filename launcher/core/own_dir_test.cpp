/*
 * Runs writes, deletes, renames, listings and folder entries against a launcher folder laid out
 * beside a folder of the user's, then checks both what the call answered and what is on disk.
 * Operations report as text, "ok" or the strerror text, so a table row can state its result as a
 * plain string. The first test runs a table of cases on a handle, the second binds outside folders
 * below the handle, and the third uses the full-path calls. own_dir_walk_only, data_dir and the
 * game folder setting are global to the process, so a test sets them before its calls and resets
 * them at its end.
 */
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace launcher;

namespace {

// A launcher folder "own" beside a folder of the user's, "user", holding
// canary files that nothing may change, and a place for links and mounts.
struct Layout {
    // Members are initialised in this order, and own and user are built from dir, so dir has to
    // stay first. Both lie below one temporary folder, hence a bind mount of one into the other
    // shows the same device number, and telling them apart takes the mount's identity.
    std::string dir = test_temp_dir();
    std::string own = dir + "/own", user = dir + "/user";
    std::map<std::string, std::string> canaries;

    Layout() {
        EXPECT_TRUE(make_dirs(own + "/sub"));
        EXPECT_TRUE(file_write(own + "/sub/old", "old"));
        // pjoin resolves ".." in the text alone, so "tmp/notes.tmp/.." becomes the folder "tmp"
        // before notes.tmp exists, and "thesis.txt/.." becomes user itself. make_dirs also answers
        // true for a folder that is already there.
        for (const char* f : {"thesis.txt", "tmp/notes.tmp", "deep/chapter1.tmp"}) {
            EXPECT_TRUE(make_dirs(pjoin({user, f, ".."})));
            EXPECT_TRUE(file_write(pjoin({user, f}), std::string("canary ") + f));
        }
        // Taken once the canaries are written and before a case's setup runs; a later test_tree of
        // user must equal it in names and bytes.
        canaries = test_tree(user);
    }
    // symlink does not look at its target, so this also makes dangling links. The folder that
    // holds `at` must exist already, as own/sub does from the constructor.
    void link(const std::string& target, const std::string& at) const {
        EXPECT_EQ(symlink(target.c_str(), (own + "/" + at).c_str()), 0) << at;
    }
    std::string errname(int err) const { return err ? strerror(err) : "ok"; }
};

// What one operation did, as "ok" or the error's text.
std::string write_file(const Own_Dir& d, std::string_view rel, std::string_view bytes) {
    // Own_Write::Empty drops the old bytes of a file kept in place: "new" over "old" leaves
    // exactly "new". The error is read straight after the open, before another call can change
    // errno.
    int fd = own_open_write(d, rel, Own_Write::Empty);
    if (fd < 0) return strerror(errno);
    bool ok = file_write_all(fd, bytes);
    close(fd);
    return ok ? "ok" : "short write";
}

std::string enter(const Own_Dir& d, std::string_view rel, bool make) {
    Own_Dir sub;
    int err = own_dir_enter(d, rel, make, &sub);
    // Entering without an error would not show where the handle leads. The write puts made-here
    // into the folder really opened, which for a linked or bound folder is the one it shows. A
    // refused folder returns above and gets no file.
    if (err) return strerror(err);
    // The handle writes where it was entered.
    return write_file(sub, "made-here", "x");
}

std::string remove(const Own_Dir& d, std::string_view rel) {
    int err = 0;
    // The text comes from err only when the tree was not removed; a true answer gives "ok"
    // whatever err holds.
    bool gone = own_remove_tree(d, rel, &err);
    return gone ? "ok" : strerror(err);
}

// One row of the table. setup may be null and runs before the handle is opened; run gets that
// handle and the layout. want is a bare pointer, so it must point at a literal or at one of the
// strings below, which live as long as the program.
struct Case {
    const char* what;
    std::function<void(const Layout&)> setup;
    std::function<std::string(const Own_Dir&, const Layout&)> run;
    const char* want;
    const char* own_after;  // `find` of the launcher's folder afterwards, or null to skip
};

// Copied into strings because a later strerror call may overwrite the text that an earlier one
// returned.
const std::string LOOP = strerror(ELOOP), XDEV = strerror(EXDEV), NOTEMPTY = strerror(ENOTEMPTY),
                  NOTDIR = strerror(ENOTDIR), ISDIR = strerror(EISDIR);

// Where a link stands decides the answer. As the last element of a write it is replaced, and on
// the way it gives ELOOP. Entered as a folder, its target counts: empty is taken, holding canaries
// gives ENOTEMPTY, missing gives ELOOP. "sub/../../user/thesis.txt" steps from sub to own and then
// above it, hence EXDEV. Rows whose own_after is null are judged by their answer and the canaries
// alone.
std::vector<Case> cases() {
    return {
        {"a link at a file's name is replaced, its target untouched",
         [](const Layout& l) { l.link(l.user + "/thesis.txt", "sub/rt_main.c"); },
         [](const Own_Dir& d, const Layout&) { return write_file(d, "sub/rt_main.c", "int main;"); }, "ok",
         "sub/old sub/rt_main.c:int main;"},
        {"a dangling link at a file's name is replaced, nothing made at its target",
         [](const Layout& l) { l.link(l.user + "/new.txt", "sub/f"); },
         [](const Own_Dir& d, const Layout&) { return write_file(d, "sub/f", "y"); }, "ok", "sub/f:y sub/old"},
        {"a FIFO at a file's name is replaced without waiting for a reader",
         [](const Layout& l) { EXPECT_EQ(mkfifo((l.own + "/sub/f").c_str(), 0666), 0); },
         [](const Own_Dir& d, const Layout&) { return write_file(d, "sub/f", "y"); }, "ok", "sub/f:y sub/old"},
        {"a hard link to the user's file is replaced, not written through",
         [](const Layout& l) { EXPECT_EQ(::link((l.user + "/thesis.txt").c_str(), (l.own + "/sub/f").c_str()), 0); },
         [](const Own_Dir& d, const Layout&) { return write_file(d, "sub/f", "y"); }, "ok", "sub/f:y sub/old"},
        {"a file of its own is written in place", nullptr,
         [](const Own_Dir& d, const Layout&) { return write_file(d, "sub/old", "new"); }, "ok", "sub/old:new"},
        {"a folder at a file's name stays", [](const Layout& l) { EXPECT_TRUE(make_dirs(l.own + "/sub/f/x")); },
         [](const Own_Dir& d, const Layout&) { return write_file(d, "sub/f", "y"); }, ISDIR.c_str(), nullptr},
        {"a linked folder on the way is refused", [](const Layout& l) { l.link(l.user + "/tmp", "lnk"); },
         [](const Own_Dir& d, const Layout&) { return write_file(d, "lnk/notes.tmp", "y"); }, LOOP.c_str(), nullptr},
        {"a way out through .. is refused", nullptr,
         [](const Own_Dir& d, const Layout&) { return write_file(d, "sub/../../user/thesis.txt", "y"); }, XDEV.c_str(),
         nullptr},
        {"a delete through a linked folder on the way is refused", [](const Layout& l) { l.link(l.user, "lnk"); },
         [](const Own_Dir& d, const Layout&) { return remove(d, "lnk/tmp"); }, LOOP.c_str(), nullptr},
        {"a delete of the link itself takes the link only", [](const Layout& l) { l.link(l.user, "lnk"); },
         [](const Own_Dir& d, const Layout&) { return remove(d, "lnk"); }, "ok", "sub/old"},
        {"a folder of its own is entered", nullptr,
         [](const Own_Dir& d, const Layout&) { return enter(d, "sub", false); }, "ok", "sub/made-here:x sub/old"},
        {"a missing folder is made when asked", nullptr,
         [](const Own_Dir& d, const Layout&) { return enter(d, "a/b", true); }, "ok", "a/b/made-here:x sub/old"},
        {"a link to an empty folder is taken, and marked",
         [](const Layout& l) {
             EXPECT_TRUE(make_dirs(l.dir + "/big"));
             l.link(l.dir + "/big", "work");
         },
         [](const Own_Dir& d, const Layout& l) {
             // Entered in a statement of its own, since the mark exists only after the call and
             // the operands of one expression have no fixed order.
             std::string r = enter(d, "work", true);
             return r + (file_exists(l.dir + "/big/" + std::string(OWN_MARK)) ? ", marked" : ", no mark");
         },
         "ok, marked", nullptr},
        {"a link to a folder of the user's is refused", [](const Layout& l) { l.link(l.user, "work"); },
         [](const Own_Dir& d, const Layout&) { return enter(d, "work", true); }, NOTEMPTY.c_str(), nullptr},
        {"a dangling link where a folder goes is refused", [](const Layout& l) { l.link(l.dir + "/nothing", "work"); },
         [](const Own_Dir& d, const Layout&) { return enter(d, "work", true); }, LOOP.c_str(), nullptr},
        {"a file where a folder goes is refused",
         [](const Layout& l) { EXPECT_TRUE(file_write(l.own + "/work", "w")); },
         [](const Own_Dir& d, const Layout&) { return enter(d, "work", true); }, NOTDIR.c_str(), nullptr},
        {"a listing names folders and files, not what links lead to", [](const Layout& l) { l.link(l.user, "lnk"); },
         [](const Own_Dir& d, const Layout&) {
             std::vector<Own_Entry> es;
             if (int err = own_list(d, "", &es)) return std::string(strerror(err));
             std::string r;
             // Only lnk adds to the result: "lnk-" when neither flag is set, "lnk?" when one is,
             // and an empty text when the listing leaves the link out. The entry sub is passed
             // over.
             for (const Own_Entry& e : es) r += e.name == "lnk" ? (e.dir || e.file ? "lnk?" : "lnk-") : "";
             return r;
         },
         "lnk-", nullptr},
        {"a rename below the handle", nullptr,
         [](const Own_Dir& d, const Layout&) {
             int err = own_rename(d, "sub/old", "moved");
             return err ? std::string(strerror(err)) : std::string("ok");
         },
         "ok", "moved:old"},
    };
}

// `find` of a folder: each file's path, and ":bytes" for those this test wrote.
std::string listing(const std::string& dir) {
    std::string r;
    // test_tree's result is sorted by path, so the expected texts must be too: "sub/f:y" comes
    // before "sub/old".
    for (const auto& [name, bytes] : test_tree(dir)) {
        if (!r.empty()) r += ' ';
        r += name;
        // The untouched starting file shows as plain "sub/old"; rewritten it shows as
        // "sub/old:new". A file named moved shows its bytes even when they are "old", which proves
        // that the rename carried the contents along.
        if (bytes != "old" || name == "moved") r += ":" + bytes;
    }
    return r;
}

}  // namespace

// Every case under both ways of resolving: the kernel's (openat2) and the
// walk of kernels without it. After each, the user's canaries are as they
// were, and nothing new is in the user's folder.
TEST(own_dir, writes_and_deletes_stay_in_the_launchers_folders) {
    for (bool walk : {false, true}) {
        own_dir_walk_only = walk;
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.what) + (walk ? " (walk)" : " (openat2)"));
            // A new layout for each case and each way of resolving, because the cases change the
            // folder and the table's expected listings start from sub/old alone.
            Layout l;
            if (c.setup) c.setup(l);
            Own_Dir d;
            ASSERT_EQ(own_dir_open(l.own, false, &d), 0);
            EXPECT_EQ(c.run(d, l), c.want);
            // Checked for refused and successful cases alike: a call can answer as expected and
            // still have touched the target of a link.
            EXPECT_EQ(test_tree(l.user), l.canaries);
            if (c.own_after) { EXPECT_EQ(listing(l.own), c.own_after); }
        }
    }
    own_dir_walk_only = false;
}

// The user's folder bound into the launcher's (in a mount namespace of its
// own): nothing is written or deleted there, by either way of resolving; a
// bound folder is taken only when it is empty.
TEST(own_dir, a_folder_mounted_below_is_refused) {
    Layout l;
    ASSERT_TRUE(make_dirs(l.own + "/work"));
    ASSERT_TRUE(make_dirs(l.own + "/empty"));
    ASSERT_TRUE(make_dirs(l.dir + "/big"));
    // A bind mount needs a target of the same kind, so a file must stand here for thesis.txt to be
    // bound over, just as work and empty are folders.
    ASSERT_TRUE(file_write(l.own + "/file", "f"));
    bool skipped = false;
    std::string seen = test_in_mount_namespace(
        [&] {
            // The chain stops at the first mount that fails, so errno is that one's. Afterwards
            // work shows the canaries, empty shows big, and file shows thesis.txt.
            if (mount(l.user.c_str(), (l.own + "/work").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount((l.dir + "/big").c_str(), (l.own + "/empty").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount((l.user + "/thesis.txt").c_str(), (l.own + "/file").c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("mount failed: ") + strerror(errno);
            std::string r;
            for (bool walk : {false, true}) {
                own_dir_walk_only = walk;
                Own_Dir d;
                if (int err = own_dir_open(l.own, false, &d)) return std::string("open: ") + strerror(err);
                // The six answers of one way of resolving make one line. In the second round big
                // already holds the mark and made-here, so the same "ok" there comes from the mark
                // and no longer from the folder being empty.
                r += write_file(d, "work/thesis.txt", "y") + "; " + write_file(d, "work/new", "y") + "; " +
                     remove(d, "work/tmp") + "; " + enter(d, "work", true) + "; " + write_file(d, "file", "y") + "; " +
                     enter(d, "empty", true) + "\n";
            }
            return r;
        },
        &skipped);
    // Reset before the skip below, which leaves the test at once.
    own_dir_walk_only = false;
    if (skipped) GTEST_SKIP() << "no mount namespace can be had here";
    // In the order of the calls: two writes and a delete across the mount at work, entering work
    // with its canaries and no mark, a write to the bound file itself, and entering the empty
    // folder. Both ways must give the same line, hence it is expected twice.
    std::string once = XDEV + "; " + XDEV + "; " + XDEV + "; " + NOTEMPTY + "; " + XDEV + "; ok\n";
    EXPECT_EQ(seen, once + once);
    EXPECT_EQ(test_tree(l.user), l.canaries);
    // Still two after both rounds, as the second writes made-here over the first one's file.
    EXPECT_EQ(test_tree(l.dir + "/big").size(), 2u);  // the mark and what was written through the handle
}

// The calls by path, in a data folder and a game folder: the root's entry
// may be a link to a folder given empty (the launcher then marks it), but a
// link to a folder of the user's, or any link below the entry, is refused,
// and the user's files stay as they were.
TEST(own_dir, paths_of_the_data_and_game_folders_go_through_their_handles) {
    Layout l;
    std::string saved_data = data_dir, game = l.dir + "/game";
    // The calls by path find their root by comparing with data_dir and the game folder setting, so
    // both must be set before the first call. mods and sub then count as entries of the data
    // folder, work and hd as entries of the game folder.
    data_dir = l.own;
    ASSERT_TRUE(make_dirs(game));
    ASSERT_TRUE(settings_set(&Settings::game_dir, game));
    ASSERT_TRUE(make_dirs(l.dir + "/empty"));
    EXPECT_EQ(symlink(l.user.c_str(), (l.own + "/mods").c_str()), 0);
    EXPECT_EQ(symlink((l.dir + "/empty").c_str(), (game + "/work").c_str()), 0);
    ASSERT_TRUE(make_dirs(game + "/hd"));
    // One level below the entry hd, so the link is refused with ELOOP whatever its target holds,
    // while mods, an entry itself, is judged by its contents and gives ENOTEMPTY.
    EXPECT_EQ(symlink(l.user.c_str(), (game + "/hd/sys").c_str()), 0);
    struct Case {
        const char* what;
        std::function<int()> call;
        int want;
    };
    // The order matters: the last row renames sub/new/f, which the row "a write in a data entry of
    // its own" creates.
    const Case cases[] = {
        {"a write below a linked data entry", [&] { return own_path_write(l.own + "/mods/zqr_mods.txt", "mine?"); },
         ENOTEMPTY},
        {"a delete below a linked data entry", [&] { return own_path_unlink(l.own + "/mods/thesis.txt"); }, ENOTEMPTY},
        {"a tree below a linked data entry",
         [&] {
             // The tree call answers with a bool, so the errno value comes out through err.
             // Starting at 0, it reads as "ok" and fails the row if the delete was let through.
             int err = 0;
             own_path_remove_tree(l.own + "/mods/tmp", &err);
             return err;
         },
         ENOTEMPTY},
        {"a rename into a linked data entry",
         [&] { return own_path_rename(l.own + "/sub/old", l.own + "/mods/thesis.txt"); }, ENOTEMPTY},
        {"a link below the game folder's entry",
         [&] { return own_path_write(game + "/hd/sys/tmp/notes.tmp", "mine?", Write_Way::Plain); }, ELOOP},
        {"a write in a data entry of its own", [&] { return own_path_write(l.own + "/sub/new/f", "x"); }, 0},
        {"a write in the game folder's entry linked to an empty folder",
         [&] { return own_path_write(game + "/work/models/f", "x"); }, 0},
        {"a rename between the launcher's folders",
         [&] { return own_path_rename(l.own + "/sub/new/f", game + "/work/moved"); }, 0},
    };
    // Compared as texts, so a failure prints the error's words in place of two numbers.
    for (const Case& c : cases) EXPECT_EQ(l.errname(c.call()), l.errname(c.want)) << c.what;
    EXPECT_EQ(test_tree(l.user), l.canaries);
    // The folder given empty now holds what was written and the mark.
    EXPECT_TRUE(file_exists(l.dir + "/empty/models/f"));
    // Looked up by the target's own path and not through game/work, which shows that the mark
    // landed in the linked folder and did not replace the link.
    EXPECT_TRUE(file_exists(l.dir + "/empty/" + std::string(OWN_MARK)));
    settings_set(&Settings::game_dir, "");
    data_dir = saved_data;
}
