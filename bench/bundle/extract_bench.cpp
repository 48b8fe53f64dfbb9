// bundle_extract of a bundle of more than 100 MB: on every logical CPU,
// against the one-thread decode speed of its blocks (decoded into a buffer
// kept between blocks) times the CPUs; beside it, what a user would run on
// the same tree: a multi-block .tar.xz unpacked with `xz -d -T<CPUs> | tar
// -x`. Runs take turns; min and median. Then a run over the unpacked folder
// (nothing to write) and one pinned to one CPU. The tree is made once,
// deterministic: generated-code-like text and poorly compressible binary
// files, packed by tools/bundle-pack in 16 MiB blocks. Without a work
// folder the run makes one of its own and removes it at the end, so runs
// side by side do not meet; one given is kept, with the bundle made in it,
// for the next run.
//   extract_bench [work folder] [once]    ("once": one unpack on all CPUs, for a profiler)
#include "launcher/core/bundle.h"
#include "launcher/core/host/host.h"
#include "launcher/core/task.h"
#include "launcher/lzma/lzma.h"
#include "shared/zo_system/base/file.h"
#include "bench/bench_util.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sched.h>
#include <string>
#include <sys/stat.h>

using namespace launcher;

static std::string text_file(std::mt19937_64& rng, size_t n) {
    static const char* shapes[] = {"    r[%u] = mem_read32(ctx, 0x%08x);\n", "    if (r[%u] == 0x%x) goto L_%08x;\n",
                                   "    mem_write32(ctx, r[%u] + %u, r[%u]);\n", "L_%08x:\n",
                                   "    call(ctx, 0x%08x);\n"};
    std::string s;
    s.reserve(n + 128);
    uint32_t addr = uint32_t(rng());
    char line[128];
    while (s.size() < n) {
        addr += 1 + uint32_t(rng() % 7);
        int k = int(rng() % 5);
        snprintf(line, sizeof line, shapes[k], k >= 3 ? addr : uint32_t(rng() % 8),
                 k == 1 ? addr + 64 : uint32_t(rng() % 8), addr);
        s += line;
    }
    s.resize(n);
    return s;
}

static std::string binary_file(std::mt19937_64& rng, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (i / 64) % 4 == 0 ? char(i) : char(rng() >> 56 & 0x3F);
    return s;
}

static double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static int run(const std::string& cmd) { return system(cmd.c_str()); }

int main(int argc, char** argv) {
    std::string work;
    bool own_work = argc < 2;
    if (own_work) {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrnt-extract-bench-XXXXXX";
        if (!mkdtemp(tmpl.data())) return 1;
        work = tmpl;
    } else {
        work = argv[1];
    }
    std::string tree = work + "/tree", bundle = work + "/bench.bundle";
    struct stat st;
    if (stat(bundle.c_str(), &st) != 0) {
        printf("making the tree in %s\n", tree.c_str());
        std::mt19937_64 rng(7);
        for (int i = 0; i < 600; i++) {
            std::string dir = tree + "/gen/src" + std::to_string(i / 100);
            run("mkdir -p " + dir);
            if (!file_write(dir + "/page_" + std::to_string(i) + ".c", text_file(rng, 400000))) return 1;
        }
        run("mkdir -p " + tree + "/ffmpeg/lib");
        for (int i = 0; i < 16; i++) {
            if (!file_write(tree + "/ffmpeg/lib/lib" + std::to_string(i) + ".a", binary_file(rng, 8 << 20))) return 1;
        }
        auto t0 = std::chrono::steady_clock::now();
        if (run(std::string(VRNT_BUNDLE_PACK) + " --block-size 16777216 --preset 1 " + bundle + " " + tree) != 0)
            return 1;
        printf("packed in %.1f s\n", seconds_since(t0));
    }
    std::string bytes;
    if (!file_read(bundle, &bytes)) return 1;
    if (!bundle_load({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) {
        fprintf(stderr, "damaged bundle\n");
        return 1;
    }
    uint64_t raw = 0;
    for (const Bundle_Block& b : bundle_blocks) raw += b.raw;
    printf("bundle: %.1f MB packed, %.1f MB in %zu files, %zu blocks\n", double(bytes.size()) / 1e6, double(raw) / 1e6,
           bundle_entries.size(), bundle_blocks.size());

    // Counted before anything pins this process to one CPU.
    const int64_t cpus = host_logical_cpus();
    const std::string_view prefixes[] = {"gen/", "ffmpeg/"};
    const std::string out = work + "/out", tar_out = work + "/out-tar", txz = work + "/tree.tar.xz";
    if (argc > 2 && std::string(argv[2]) == "once") {
        // One unpack on all CPUs and nothing else, to run under a profiler.
        run("rm -rf " + out);
        Task task;
        auto t0 = std::chrono::steady_clock::now();
        int64_t n = bundle_extract(task, out, prefixes);
        printf("unpack on %lld CPUs: %.2f s (%lld files)\n", (long long)cpus, seconds_since(t0), (long long)n);
        run("rm -rf " + out);
        return 0;
    }
    if (stat(txz.c_str(), &st) != 0 &&
        run("tar -C " + tree + " -cf - . | xz -T" + std::to_string(cpus) + " -1 --block-size=16MiB > " + txz) != 0)
        return 1;

    // One thread's decode speed: every block into one buffer, faulted in once.
    std::vector<uint8_t> buf;
    for (const Bundle_Block& b : bundle_blocks) buf.resize(std::max<size_t>(buf.size(), b.raw));
    std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::vector<Samples> dec =
        interleave(3, {[&] {
                       for (const Bundle_Block& b : bundle_blocks)
                           if (!lzma::decode(all.subspan(b.offset, b.packed), {buf.data(), size_t(b.raw)}))
                               return false;
                       return true;
                   }});
    double one_speed = double(raw) / 1e6 / dec[0].min();
    printf("one thread, decoding only: min %.2f s, median %.2f s (%.1f MB/s)\n", dec[0].min(), dec[0].median(),
           one_speed);

    int64_t written = 0;
    std::vector<Samples> t = interleave(
        5,
        {
            [&] {
                Task task;
                written = bundle_extract(task, out, prefixes);
                return written > 0;
            },
            [&] {
                return run("xz -dc -T" + std::to_string(cpus) + " " + txz + " | tar -C " + tar_out + " -xf -") == 0;
            },
        },
        [&](size_t) { run("rm -rf " + out + " " + tar_out + " && mkdir -p " + tar_out); });
    double speed = double(raw) / 1e6 / t[0].min();
    printf("unpack on %lld CPUs: ours min %.2f s, median %.2f s (%.1f MB/s, %lld files);"
           " xz -d -T%lld | tar -x min %.2f s, median %.2f s\n",
           (long long)cpus, t[0].min(), t[0].median(), speed, (long long)written, (long long)cpus, t[1].min(),
           t[1].median());
    printf("ours against %lld x one thread's decode speed: %.0f %%\n", (long long)cpus,
           speed / (one_speed * double(cpus)) * 100);

    auto extract = [&](const std::string& dest, const char* what) {
        Task task;
        auto t0 = std::chrono::steady_clock::now();
        int64_t n = bundle_extract(task, dest, prefixes);
        double sec = seconds_since(t0);
        printf("%-36s %6.2f s  %7.1f MB/s  (%lld files written)\n", what, sec, double(raw) / 1e6 / sec, (long long)n);
        return sec;
    };
    {
        // The last turn may have cleared our folder for xz's.
        Task task;
        (void)bundle_extract(task, out, prefixes);
    }
    extract(out, "all CPUs, again (nothing changed)");
    // The first CPU of those this run was given (taskset, a cgroup), not
    // CPU 0: runs side by side each keep to their own.
    cpu_set_t given, one;
    CPU_ZERO(&one);
    if (sched_getaffinity(0, sizeof given, &given) == 0) {
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &given)) {
                CPU_SET(c, &one);
                break;
            }
    }
    if (CPU_COUNT(&one) == 0 || sched_setaffinity(0, sizeof one, &one) != 0) perror("sched_setaffinity");
    run("rm -rf " + work + "/out-one");
    extract(work + "/out-one", "pinned to one CPU");
    run("rm -rf " + out + " " + tar_out + " " + work + "/out-one");
    if (own_work) run("rm -rf " + work);
    return 0;
}
