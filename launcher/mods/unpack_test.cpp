// Unpacking on every CPU: archives made by Info-ZIP zip and Python's
// zipfile and the RAR5 samples, with bsdtar -xf and unzip as the oracles
// for what they hold; a damaged entry among entries that take long, and a
// cancel in the middle.
#include "launcher/mods/unpack.h"

#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "launcher/mods/archive_test_util.h"
#include "launcher/rar5/rar5.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace launcher;

namespace {

using Tree = std::map<std::string, std::string>;

// Enough workers that entries overlap even where the machine has one CPU.
constexpr int64_t WORKERS = 4;

// An open archive and its file entries, each with its place below dest.
struct Listed {
    int fd = -1;
    Zip_List zip;
    rar5::Rar_List rar;
    std::vector<Unpack_Item> items;
    std::string root;
    std::deque<std::string> more;  // the names of the items a test adds
    // An item for e unpacked to root/rel.
    void add(const Zip_Entry& e, std::string rel) {
        more.push_back(std::move(rel));
        items.push_back({&e, nullptr, more.back()});
    }
    Listed(const std::string& archive, const std::string& dest) : root(dest) {
        fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        if (slurp(archive).starts_with("Rar!")) {
            rar = rar5::list(fd);
            for (const rar5::Rar_Entry& e : rar.entries)
                if (!e.dir) items.push_back({nullptr, &e, e.name});
        } else {
            zip = zip_entries(fd);
            for (const Zip_Entry& e : zip.entries)
                if (!e.name.ends_with('/')) items.push_back({&e, nullptr, e.name});
        }
    }
    ~Listed() { close(fd); }
};

Unpack_Job job_for(const Listed& l, const std::string& staging, Task* t = nullptr) {
    Unpack_Job j;
    j.task = t;
    j.fd = l.fd;
    j.items = l.items;
    j.root = l.root;
    j.staging = staging;
    j.label = "Unpacking";
    j.workers = WORKERS;
    return j;
}

Tree oracle(const std::string& tool, const std::string& archive) {
    std::string dir = test_temp_dir();
    test_sh("cd '" + dir + "' && LC_ALL=C.UTF-8 " + tool + " '" + archive + "' >/dev/null 2>&1");
    return test_tree(dir);
}

std::string zip_of(const std::string& src, const std::string& options) {
    std::string zip = test_temp_dir() + "/a.zip";
    int status = 0;
    test_sh("cd '" + src + "' && LC_ALL=C.UTF-8 zip -q -r -X " + options + " '" + zip + "' . 2>&1", &status);
    EXPECT_EQ(status, 0);
    return zip;
}

// Text that deflates well, different for every seed.
std::string text(size_t n, uint32_t seed) {
    std::string s;
    while (s.size() < n) s += "line " + std::to_string((s.size() * 7919 + seed) % 100003) + " of a texture list\n";
    s.resize(n);
    return s;
}

// The source trees of the ZIP cases.
std::string mixed_tree() {
    std::string src = test_temp_dir();
    test_sh("mkdir -p '" + src + "/sub/deeper' '" + src + "/empty folder'");
    spit(src + "/text.txt", text(300000, 1));
    spit(src + "/noise.bin", noise(700000, 2));
    spit(src + "/empty.txt", "");
    spit(src + "/sub/empty.dds", "");
    spit(src + "/sub/deeper/nested.txt", text(5000, 3));
    spit(src + "/\xc3\x9c"
               "n\xc3\xaf"
               "code name.txt",
         "unicode\n");
    return src;
}

std::string many_small_tree() {
    std::string src = test_temp_dir();
    for (int d = 0; d < 15; d++) {
        test_sh("mkdir -p '" + src + "/d" + std::to_string(d) + "'");
        for (int i = 0; i < 100; i++)
            spit(src + "/d" + std::to_string(d) + "/t" + std::to_string(i) + ".dds",
                 i % 3 ? text(size_t(100 + i * 37), uint32_t(d * 100 + i)) : noise(size_t(50 + i), uint32_t(i)));
    }
    return src;
}

std::string one_big_tree() {
    std::string src = test_temp_dir();
    spit(src + "/big.dds", text(21 << 20, 7) + noise(3 << 20, 8));
    return src;
}

// Bytes this process has handed to write calls so far, on all its threads.
int64_t bytes_written() {
    std::string io = slurp("/proc/self/io");
    size_t at = io.find("wchar: ");
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

// The threads of this process. The thread sanitizer's runtime starts a
// thread of its own with the first other thread; one started and joined
// here first makes that happen before any count is taken.
int threads_now() {
    static const bool primed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)primed;
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = d ? readdir(d) : nullptr) n += e->d_name[0] != '.';
    if (d) closedir(d);
    return n;
}

// A ZIP by Python's zipfile: a small deflated entry "bad.txt" whose data
// is spoilt after it is written, and "zeros.bin", a GiB of zero bytes that
// take a while to inflate and write but little room in the archive.
std::string zip_with_bad_and_zeros() {
    std::string zip = test_temp_dir() + "/z.zip";
    test_sh(python() + " - '" + zip +
            "' <<'EOF'\n"
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
            "    z.writestr('bad.txt', ''.join('line %d of text\\n' % i for i in range(20000)))\n"
            "    with z.open('zeros.bin', 'w') as f:\n"
            "        block = bytes(1 << 20)\n"
            "        for _ in range(1024): f.write(block)\n"
            "EOF\n");
    // A byte in the middle of bad.txt's deflated data.
    std::string data = slurp(zip);
    std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    size_t name_len = le16(b, 26), extra_len = le16(b, 28);
    size_t packed = le32(b, 18);
    data[30 + name_len + extra_len + packed / 2] ^= 0x55;
    spit(zip, data);
    return zip;
}

}  // namespace

// Every kind of archive comes out as the other tools read it, also when
// unpacked again over its own result (every file kept) or over a spoilt
// copy of one file (that one unpacked again).
TEST(unpack, archives_come_out_as_bsdtar_and_unzip_read_them) {
    if (test_find_tool("bsdtar").empty() || test_find_tool("zip").empty()) GTEST_SKIP() << "needs bsdtar and zip";
    struct Case {
        const char* what;
        std::string archive;
        std::string dest_root = "";  // empty: a temporary folder beside the archive
    };
    // Stored entries are copied by the kernel where it can; from one file
    // system to another it cannot, and the bytes go through memory.
    char shm[] = "/dev/shm/vrnt-unpack-XXXXXX";
    std::string other_fs = dir_exists("/dev/shm") && mkdtemp(shm) ? shm : "";
    std::vector<Case> cases = {
        {"deflated", zip_of(many_small_tree(), "-6")},
        {"stored", zip_of(mixed_tree(), "-0")},
        {"stored, big entries", zip_of(one_big_tree(), "-0")},
        {"mixed: deflated, stored, empty files and folders", zip_of(mixed_tree(), "-6 -n .bin")},
        {"many small entries", zip_of(many_small_tree(), "-1")},
        {"one big entry", zip_of(one_big_tree(), "-6")},
    };
    if (!other_fs.empty())
        cases.push_back({"stored, onto another file system", zip_of(one_big_tree(), "-0"), other_fs});
    for (const char* sample : {"rar5/rar7-sample-m3.rar", "rar5/rar7-sample-x86filter.rar", "rar5/arm.rar"})
        cases.push_back({sample, test_fixture(sample)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree want = oracle("bsdtar -xf", c.archive);
        ASSERT_FALSE(want.empty());
        if (c.archive.ends_with(".zip")) { EXPECT_EQ(oracle("unzip -q", c.archive), want); }
        std::string dest = (c.dest_root.empty() ? test_temp_dir() : c.dest_root) + "/out", staging = dest + ".unpack";
        Listed l(c.archive, dest);
        Unpack_Job j = job_for(l, staging);
        ASSERT_TRUE(unpack_entries(j)) << j.why.en;
        EXPECT_EQ(j.kept, 0);
        EXPECT_EQ(test_tree(dest), want);
        EXPECT_FALSE(dir_exists(staging));

        ASSERT_TRUE(unpack_entries(j)) << j.why.en;
        EXPECT_EQ(j.kept, int64_t(l.items.size()));
        auto size = [](const Unpack_Item& it) { return it.zip ? it.zip->uncompressed : it.rar->unpacked; };
        const Unpack_Item& biggest =
            *std::max_element(l.items.begin(), l.items.end(),
                              [&](const Unpack_Item& a, const Unpack_Item& b) { return size(a) < size(b); });
        std::string target = dest + "/" + std::string(biggest.rel);
        std::string bytes = slurp(target);
        bytes[bytes.size() / 2] ^= 1;
        spit(target, bytes);
        ASSERT_TRUE(unpack_entries(j)) << j.why.en;
        EXPECT_EQ(j.kept, int64_t(l.items.size()) - 1);
        EXPECT_EQ(test_tree(dest), want);
    }
    if (!other_fs.empty()) remove_tree(other_fs);
}

// The damaged entry is the job's one failure, named with its reason; the
// workers busy with the big entries stop at their next piece, and none of
// them leaves a file at its target or anything in the staging folder.
TEST(unpack, a_damaged_entry_fails_the_job_once_and_stops_the_others) {
    std::string zip = zip_with_bad_and_zeros();
    std::string dest = test_temp_dir(), staging = dest + "/.unpack";
    Listed l(zip, dest);
    ASSERT_EQ(l.zip.entries.size(), 2u);
    // The same big entry to four places: every worker has one to do.
    for (int k = 1; k <= 4; k++) l.add(l.zip.entries[1], "zeros" + std::to_string(k));
    l.items.erase(l.items.begin() + 1);
    Task t;
    Unpack_Job j = job_for(l, staging, &t);
    int before = threads_now();
    EXPECT_FALSE(unpack_entries(j));
    EXPECT_EQ(threads_now(), before);
    EXPECT_EQ(j.failed, 0);
    EXPECT_FALSE(j.not_moved);
    EXPECT_NE(j.why.en.find("the ZIP is damaged"), std::string::npos) << j.why.en;
    EXPECT_EQ(test_sh("cd '" + dest + "' && find . | LC_ALL=C sort"), ".\n");
}

// A cancel while the workers write: the job ends with no failure of its
// own, every worker is gone, and nothing is left half-written, neither at
// the targets nor in the staging folder.
TEST(unpack, a_cancel_leaves_no_worker_and_nothing_half_written) {
    static std::string zip, dest, staging;
    zip = zip_with_bad_and_zeros();
    dest = test_temp_dir();
    staging = dest + "/.unpack";
    static Listed* l;
    Listed listed(zip, dest);
    l = &listed;
    for (int k = 1; k <= 8; k++) l->add(l->zip.entries[1], "zeros" + std::to_string(k));
    l->items.erase(l->items.begin());
    static bool result;
    static Unpack_Job j;
    j = job_for(*l, staging, &task);
    int before = threads_now();
    ASSERT_TRUE(task_start("Unpack", [](Task&) { result = unpack_entries(j); }));
    // Cancelled once a worker has written into its ".part" file.
    auto writing = [] { return !test_sh("find '" + staging + "' -name '*.part' -size +0 2>/dev/null").empty(); };
    (void)test_eventually([&] { return !task.running.load() || writing(); });
    int64_t at_cancel = bytes_written();
    task_cancel();
    task_wait_until_idle();
    task_join_last();
    // Each worker stops within a piece of its output, not at the end of a
    // piece of packed input (one holds hundreds of MB of zeros).
    EXPECT_LT(bytes_written() - at_cancel, int64_t(64) << 20);
    EXPECT_EQ(threads_now(), before);
    EXPECT_FALSE(result);
    EXPECT_EQ(j.failed, -1);
    // A worker notices the cancel within a piece of output, long before it
    // could finish writing a gigabyte: no target was reached.
    EXPECT_EQ(test_sh("cd '" + dest + "' && find . | LC_ALL=C sort"), ".\n");
}

// The status line is the job's, whichever worker writes it: while one
// worker inflates a long entry and the others get through many short ones,
// the bar and the file count never go back.
TEST(unpack, the_status_never_goes_back_while_workers_share_the_job) {
    std::string zip = test_temp_dir() + "/p.zip";
    test_sh(python() + " - '" + zip +
            "' <<'EOF'\n"
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
            "    with z.open('long.bin', 'w') as f:\n"
            "        for _ in range(160): f.write(bytes(1 << 20))\n"
            "    text = ''.join('line %d of a texture list\\n' % i for i in range(20000))\n"
            "    for k in range(240):\n"
            "        z.writestr('short%03d.txt' % k, '%d\\n' % k + text)\n"
            "EOF\n");
    std::string dest = test_temp_dir();
    Listed l(zip, dest);
    ASSERT_EQ(l.items.size(), 241u);
    Task t;
    Unpack_Job j = job_for(l, dest + "/.unpack", &t);
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread run([&] {
        ok = unpack_entries(j);
        done = true;
    });
    float last = -1;
    int64_t last_file = 0;
    std::vector<std::string> back;
    while (!done.load()) {
        float p;
        std::string status;
        {
            std::lock_guard<std::mutex> lock(t.mu);
            p = t.progress;
            status = t.status;
        }
        // "Unpacking: N of M files (...)"
        int64_t file = status.size() > 11 ? std::atoll(status.c_str() + 11) : 0;
        if (p < last || file < last_file) back.push_back(status);
        last = std::max(last, p);
        last_file = std::max(last_file, file);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    run.join();
    ASSERT_TRUE(ok) << j.why.en;
    EXPECT_TRUE(back.empty()) << back.size() << " times back, first to: " << (back.empty() ? "" : back[0]);
}
