// The archive readers and the compressor against the tools on the same data:
// about 1 GB of mixed files (generated text, the system's own programs and
// libraries, noise, low-entropy runs) on tmpfs.
//   ZIP: our extraction of a stored and a deflated archive (Info-ZIP zip),
//        on every CPU as the imports unpack, against bsdtar -xf and 7z x;
//   RAR5: our unpacking against bsdtar -x and unrar-free, each as a whole
//        process with its peak memory, on one 629 MB entry decoded from a
//        1.1 MB archive, on one 600 MB stored entry (written here), and on an
//        archive made of the RAR5 samples' compressed entries repeated under
//        new names (nothing on Debian writes compressed RAR5);
//   zlib_compress: speed and ratio next to zlib's compress2 at levels 1 and 6.
// Every extraction is compared with bsdtar's once. Each side runs confined
// to the same CPUs (bench_cpus: 0-3 unless VRNT_BENCH_CPUS says). Run by hand:
//   build-bench/bench/archives/archives_bench [work folder] [MB] [rar]
// ("rar": the RAR5 cases only).
#include "launcher/mods/deflate.h"
#include "launcher/mods/unpack.h"
#include "launcher/mods/zip.h"
#include "launcher/rar5/rar5.h"
#include "launcher/rar5/rar5_test_util.h"
#include "bench/archive_data.h"
#include "bench/bench_util.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <type_traits>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace launcher;

static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static std::string realpath_of(const char* path) {
    char buf[PATH_MAX];
    return realpath(path, buf) ? buf : path;
}

static bool is_folder(const Zip_Entry& e) { return !e.name.empty() && e.name.back() == '/'; }
static bool is_folder(const rar5::Rar_Entry& e) { return e.dir; }

// Unpacks the file entries of an open archive below dest as the imports do:
// each name joined through entry_join, the entries unpacked on every CPU
// through a staging folder beside dest (unpack.h). The failure is said on
// stderr; false when an entry failed.
template <class Entry>
static bool unpack_all(int fd, const std::vector<Entry>& entries, const std::string& dest) {
    std::vector<Unpack_Item> items;
    for (const Entry& e : entries) {
        if (is_folder(e)) continue;
        zo_i18n::Text why;
        std::string_view path = entry_join(dest, e.name, &why);
        if (path.empty()) {
            fprintf(stderr, "%.*s: %s\n", int(e.name.size()), e.name.data(), why.en.c_str());
            return false;
        }
        Unpack_Item it;
        if constexpr (std::is_same_v<Entry, Zip_Entry>) it.zip = &e;
        else it.rar = &e;
        it.rel = e.name;
        items.push_back(it);
    }
    Unpack_Job job;
    job.fd = fd;
    job.items = items;
    job.root = dest;
    job.staging = dest + ".staging";
    if (unpack_entries(job)) return true;
    fprintf(stderr, "%s: %s\n", job.failed >= 0 ? temp_cstr(unpack_target(job, size_t(job.failed))) : "?",
            job.why.en.c_str());
    return false;
}

static bool our_unzip(const std::string& zip, const std::string& dest) {
    int fd = open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    Zip_List l = zip_entries(fd);
    bool ok = unpack_all(fd, l.entries, dest) && l.ok;
    close(fd);
    return ok;
}

// Best of `runs` wall times of fn(dest) into a fresh dest each time.
static void bench_zip(const std::string& self, const std::string& work, const std::string& data, int runs) {
    for (const char* kind : {"stored", "deflated"}) {
        std::string zip = work + "/" + kind + ".zip";
        struct stat st;
        if (stat(zip.c_str(), &st) != 0)
            sh("cd '" + data + "' && zip -q -r " + (strcmp(kind, "stored") == 0 ? "-0 " : "-6 ") + "'" + zip + "' .");
        stat(zip.c_str(), &st);
        std::string a = work + "/out_a", b = work + "/out_b", c = work + "/out_c";
        // Each as a whole process, in turns, with its peak memory.
        std::vector<Proc_Samples> t = compare_processes(
            runs,
            {
                bench_cpus() + "'" + self + "' --zip-x '" + zip + "' '" + a + "'",
                "cd '" + b + "' && " + bench_cpus() + "bsdtar -xf '" + zip + "'",
                "cd '" + c + "' && " + bench_cpus() + "7z x -y -bd '" + zip + "' >/dev/null",
            },
            [&](size_t) {
                sh("rm -rf '" + a + "' '" + b + "' '" + c + "' && mkdir -p '" + a + "' '" + b + "' '" + c + "'");
            });
        our_unzip(zip, a);
        sh("cd '" + b + "' && bsdtar -xf '" + zip + "'");
        bool same = sh("diff -r -q '" + a + "' '" + b + "' >/dev/null") == 0;
        printf("ZIP %-8s (%5.0f MB archive): ours / bsdtar (min) %.2f%s\n", kind, double(st.st_size) / 1e6,
               t[0].wall.min() / t[1].wall.min(), same ? "" : "  OUTPUT DIFFERS");
        print_processes({"ours", "bsdtar -xf", "7z x"}, t);
        sh("rm -rf '" + a + "' '" + b + "' '" + c + "'");
    }
}

//-----------------------------------------------------------------------------
// RAR5
//-----------------------------------------------------------------------------

static bool our_unrar(const std::string& rar, const std::string& dest) {
    int fd = open(rar.c_str(), O_RDONLY | O_CLOEXEC);
    rar5::Rar_List l = rar5::list(fd);
    bool ok = unpack_all(fd, l.entries, dest) && l.ok;
    close(fd);
    return ok;
}

// One stored entry of `size` generated bytes that do not compress, written
// straight to the file: the header goes first with a place for the CRC-32,
// which is filled in at the end.
static bool make_stored_rar(const std::string& path, int64_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    uint32_t crc = 0;
    std::string head = rar5_test::archive_start();
    size_t header_at = head.size();
    head += rar5_test::stored_header("big_stored.bin", uint64_t(size), uint64_t(size), &crc);
    fwrite(head.data(), 1, head.size(), f);
    std::vector<uint8_t> piece(1 << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    uLong c = crc32(0, nullptr, 0);
    for (int64_t done = 0; done < size;) {
        size_t n = size_t(std::min<int64_t>(int64_t(piece.size()), size - done));
        for (size_t i = 0; i < n; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(piece.data() + i, &x, std::min<size_t>(8, n - i));
        }
        c = crc32_z(c, piece.data(), n);
        fwrite(piece.data(), 1, n, f);
        done += int64_t(n);
    }
    std::string end = rar5_test::archive_end();
    fwrite(end.data(), 1, end.size(), f);
    crc = uint32_t(c);
    std::string fixed = rar5_test::stored_header("big_stored.bin", uint64_t(size), uint64_t(size), &crc);
    fseek(f, long(header_at), SEEK_SET);
    fwrite(fixed.data(), 1, fixed.size(), f);
    return fclose(f) == 0;
}

// Ours, bsdtar and unrar-free (libarchive underneath) unpack the same
// archive, each as a whole process, in turns: time (min and median) and
// peak memory, then the outputs compared once.
static void bench_rar_case(const std::string& self, const std::string& work, const char* what, const std::string& rar,
                           int runs) {
    int64_t dict = 0;
    {
        int fd = open(rar.c_str(), O_RDONLY | O_CLOEXEC);
        for (const rar5::Rar_Entry& e : rar5::list(fd).entries)
            if (e.method != 0) dict = std::max(dict, std::min(e.dict, e.unpacked));
        close(fd);
    }
    struct Tool {
        const char* name;
        std::string dest, cmd;
        double peak = 0;
    };
    std::vector<Tool> tools = {
        {"ours", work + "/out_ours", ""},
        {"bsdtar -x", work + "/out_bsdtar", ""},
        {"unrar-free", work + "/out_unrar", ""},
    };
    tools[0].cmd = bench_cpus() + "'" + self + "' --rar-x '" + rar + "' '" + tools[0].dest + "'";
    tools[1].cmd = "cd '" + tools[1].dest + "' && " + bench_cpus() + "bsdtar -xf '" + rar + "'";
    tools[2].cmd = bench_cpus() + "unrar-free -x '" + rar + "' '" + tools[2].dest + "/' >/dev/null";
    if (sh("command -v unrar-free >/dev/null") != 0) {
        printf("  (unrar-free is not installed: apt-get install unrar-free)\n");
        tools.pop_back();
    }
    std::vector<std::string> cmds;
    for (Tool& t : tools) cmds.push_back(t.cmd);
    auto clear = [&](size_t) {
        for (Tool& t : tools) sh("rm -rf '" + t.dest + "' && mkdir -p '" + t.dest + "'");
    };
    std::vector<Proc_Samples> runs_of = compare_processes(runs, cmds, clear);
    std::vector<Samples> times;
    for (size_t i = 0; i < tools.size(); i++) {
        times.push_back(runs_of[i].wall);
        tools[i].peak = runs_of[i].peak_mb;
    }
    // The outputs once more, compared with bsdtar's.
    for (Tool& t : tools) sh_peak(t.cmd);
    printf("%s (window for matches %.1f MB):\n", what, double(dict) / 1048576);
    for (size_t i = 0; i < tools.size(); i++) {
        bool same = i == 1 || sh("diff -r -q '" + tools[i].dest + "' '" + tools[1].dest + "' >/dev/null") == 0;
        printf("  %-11s min %6.2f s, median %6.2f s, peak %7.1f MB%s\n", tools[i].name, times[i].min(),
               times[i].median(), tools[i].peak, same ? "" : "  OUTPUT DIFFERS FROM BSDTAR'S");
    }
    double best_peer = times[1].min();
    for (size_t i = 2; i < times.size(); i++) best_peer = std::min(best_peer, times[i].min());
    printf("  ours / best peer (min): %.2f; our peak against 64 MB + dictionary: %.1f of %.1f MB\n",
           times[0].min() / best_peer, tools[0].peak, 64 + double(dict) / 1048576);
    clear(0);
    for (Tool& t : tools) sh("rm -rf '" + t.dest + "'");
}

static void bench_rar(const std::string& self, const std::string& work, const std::string& samples, int64_t total,
                      int runs) {
    bench_rar_case(self, work, "RAR5, one 629 MB entry from a 1.1 MB archive", samples + "/rar7-big-repeat.rar", runs);
    std::string stored = work + "/stored.rar";
    struct stat st;
    if (stat(stored.c_str(), &st) != 0 && !make_stored_rar(stored, 600000000)) {
        fprintf(stderr, "cannot write %s\n", stored.c_str());
        exit(1);
    }
    bench_rar_case(self, work, "RAR5, one 600 MB stored entry", stored, runs);
    std::string many = work + "/bench.rar";
    if (stat(many.c_str(), &st) != 0) write_file(many, make_rar(samples, total));
    bench_rar_case(self, work, "RAR5, many compressed files", many, runs);
}

//-----------------------------------------------------------------------------
// The compressor
//-----------------------------------------------------------------------------

static void bench_compressor(const std::string& data) {
    for (const char* kind : {"text", "bin", "noise", "runs"}) {
        // Up to 128 MB of that kind, as one buffer.
        std::string buf;
        DIR* d = opendir((data + "/" + kind).c_str());
        std::vector<std::string> names;
        while (dirent* e = d ? readdir(d) : nullptr)
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        if (d) closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            if (buf.size() >= (128u << 20)) break;
            buf += read_file(data + "/" + kind + "/" + n, (128u << 20) - buf.size());
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(buf.data());
        double t0 = now();
        std::vector<uint8_t> ours;
        zlib_compress(ours, {p, buf.size()});
        double t_ours = now() - t0;
        printf("compress %-5s %4.0f MB: ours %6.1f MB/s ratio %.3f", kind, double(buf.size()) / 1e6,
               double(buf.size()) / 1e6 / t_ours, double(ours.size()) / double(buf.size()));
        for (int level : {1, 6}) {
            std::vector<uint8_t> z(compressBound(buf.size()));
            uLongf n = z.size();
            t0 = now();
            compress2(z.data(), &n, p, buf.size(), level);
            double t = now() - t0;
            printf(" | zlib %d %6.1f MB/s ratio %.3f", level, double(buf.size()) / 1e6 / t,
                   double(n) / double(buf.size()));
        }
        // Ours must inflate back.
        std::vector<uint8_t> back(buf.size());
        uLongf bn = back.size();
        bool ok = uncompress(back.data(), &bn, ours.data(), ours.size()) == Z_OK && bn == buf.size() &&
                  memcmp(back.data(), p, bn) == 0;
        printf("%s\n", ok ? "" : "  DOES NOT INFLATE BACK");
    }
}

int main(int argc, char** argv) {
    // What the ZIP and RAR cases time as our whole process.
    if (argc == 4 && strcmp(argv[1], "--rar-x") == 0) return our_unrar(argv[2], argv[3]) ? 0 : 1;
    if (argc == 4 && strcmp(argv[1], "--zip-x") == 0) return our_unzip(argv[2], argv[3]) ? 0 : 1;
    std::string self = realpath_of(argv[0]);
    std::string work = argc > 1 ? argv[1] : "/dev/shm/vrnt-archives-bench";
    bool rar_only = argc > 3 && strcmp(argv[3], "rar") == 0;
    int64_t total = (argc > 2 ? atoll(argv[2]) : 1000) * 1000000;
    std::string samples = VRNT_SOURCE_DIR "/tests/fixtures/rar5";
    const int runs = 5;
    std::string data = work + "/data";
    struct stat st;
    sh("mkdir -p '" + work + "'");
    if (!rar_only) {
        if (stat(data.c_str(), &st) != 0) make_data(data, total);
        bench_compressor(data);
        bench_zip(self, work, data, runs);
    }
    if (stat(samples.c_str(), &st) != 0) {
        fprintf(stderr, "the RAR5 samples are not at %s\n", samples.c_str());
        return 1;
    }
    bench_rar(self, work, samples, total, runs);
    printf("(the work folder %s is kept for another run; delete it when done)\n", work.c_str());
    return 0;
}
