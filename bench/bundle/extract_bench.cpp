// bundle_extract of a bundle of more than 100 MB: on every logical CPU, then
// pinned to one CPU (its workers share that one), then a second run over the
// unpacked folder (nothing to write). The tree is made once, deterministic:
// generated-code-like text and poorly compressible binary files, packed by
// tools/bundle-pack in 16 MiB blocks.
#include "launcher/core/bundle.h"
#include "launcher/core/host/host.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"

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
                                   "    mem_write32(ctx, r[%u] + %u, r[%u]);\n", "L_%08x:\n", "    call(ctx, 0x%08x);\n"};
    std::string s;
    s.reserve(n + 128);
    uint32_t addr = uint32_t(rng());
    char line[128];
    while (s.size() < n) {
        addr += 1 + uint32_t(rng() % 7);
        int k = int(rng() % 5);
        snprintf(line, sizeof line, shapes[k], k >= 3 ? addr : uint32_t(rng() % 8), k == 1 ? addr + 64 : uint32_t(rng() % 8),
                 addr);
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
    std::string work = argc > 1 ? argv[1] : "/tmp/vrnt-extract-bench";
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
        if (run(std::string(VRNT_BUNDLE_PACK) + " --block-size 16777216 --preset 1 " + bundle + " " + tree) != 0) return 1;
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

    const std::string_view prefixes[] = {"gen/", "ffmpeg/"};
    auto extract = [&](const std::string& dest, const char* what) {
        Task t;
        auto t0 = std::chrono::steady_clock::now();
        int64_t n = bundle_extract(t, dest, prefixes);
        double s = seconds_since(t0);
        printf("%-36s %6.2f s  %7.1f MB/s  (%lld files written)\n", what, s, double(raw) / 1e6 / s, (long long)n);
        return s;
    };
    run("rm -rf " + work + "/out-all " + work + "/out-one");
    double all = extract(work + "/out-all", "all CPUs");
    extract(work + "/out-all", "all CPUs, again (nothing changed)");

    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) perror("sched_setaffinity");
    double single = extract(work + "/out-one", "pinned to one CPU");
    printf("speed-up on %lld logical CPUs: %.2f\n", (long long)host_logical_cpus(), single / all);
    run("rm -rf " + work + "/out-all " + work + "/out-one");
    return 0;
}
