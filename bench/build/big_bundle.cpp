// A source bundle of about the real one's size, for the benchmarks of a
// build with it (big_build_bench): every file of the fixture port's bundle
// (which builds against the fixture game), and around it generated game code
// that compiles (pages of register code with branches and calls, each its
// own functions), generated headers that nothing includes, and poorly
// compressible binary files, until the files come to at least MB megabytes
// (default 320), packed by tools/bundle-pack as the port's build packs its
// bundle (32 MiB blocks, preset 6). Deterministic: the same arguments give
// the same bundle. Then a launcher that carries it:
//   big_bundle OUT [MB]
//   cmake -S . -B build-big -G Ninja -DVRNT_BUNDLE=OUT && cmake --build build-big -j4 --target vrnt-launcher
#include "launcher/core/bundle.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>

using namespace launcher;

static bool put(const std::string& path, const std::string& data) {
    std::string dir = path.substr(0, path.rfind('/'));
    return system(("mkdir -p " + sh_quote(dir)).c_str()) == 0 && file_write(path, data);
}

// One page of generated game code: `functions` functions of register moves,
// arithmetic, memory calls and branches, as a recompiler writes them.
static std::string page(std::mt19937_64& rng, int index, size_t bytes) {
    std::string s = "/* Generated game code, page " + std::to_string(index) + ". */\n#include <zqr.h>\n\n";
    s += "extern uint32_t zqr_big_mem(Zqr_Ctx* ctx, uint32_t address);\n\n";
    char line[256];
    uint32_t addr = 0x400000u + uint32_t(index) * 0x1000u;
    for (int f = 0; s.size() < bytes; f++) {
        snprintf(line, sizeof line, "void zqr_big_%04d_%03d(Zqr_Ctx* ctx) {\n", index, f);
        s += line;
        int lines = 30 + int(rng() % 30);
        for (int k = 0; k < lines; k++) {
            unsigned a = unsigned(rng() % 8), b = unsigned(rng() % 8), c = unsigned(rng() % 8);
            addr += 1 + uint32_t(rng() % 7);
            switch (rng() % 6) {
            case 0:
                snprintf(line, sizeof line, "    ctx->r[%u] = ctx->r[%u] + 0x%xu;\n", a, b, unsigned(rng() % 4096));
                break;
            case 1:
                snprintf(line, sizeof line, "    ctx->r[%u] = zqr_big_mem(ctx, ctx->r[%u] + 0x%08xu);\n", a, b, addr);
                break;
            case 2:
                snprintf(line, sizeof line, "    if (ctx->r[%u] == ctx->r[%u]) ctx->r[%u] ^= 0x%08xu;\n", a, b, c,
                         addr);
                break;
            case 3:
                snprintf(line, sizeof line, "    ctx->r[%u] = (ctx->r[%u] << %u) | (ctx->r[%u] >> %u);\n", a, b,
                         unsigned(1 + rng() % 30), c, unsigned(1 + rng() % 30));
                break;
            case 4:
                snprintf(line, sizeof line, "    ctx->r[%u] -= ctx->r[%u] & 0x%xu;\n", a, b, unsigned(rng() % 65536));
                break;
            default: snprintf(line, sizeof line, "    ctx->steps += ctx->r[%u] > ctx->r[%u];\n", a, b);
            }
            s += line;
        }
        s += "}\n\n";
    }
    return s;
}

// A header of declarations and constants, as a port's generated headers are.
static std::string header(std::mt19937_64& rng, int index, size_t bytes) {
    std::string s =
        "/* Generated declarations, part " + std::to_string(index) + ". */\n#pragma once\n#include <zqr.h>\n\n";
    char line[160];
    for (int k = 0; s.size() < bytes; k++) {
        if (k % 3 == 0) snprintf(line, sizeof line, "void zqr_decl_%04d_%05d(Zqr_Ctx* ctx);\n", index, k);
        else snprintf(line, sizeof line, "#define ZQR_ADDR_%04d_%05d 0x%08xu\n", index, k, uint32_t(rng()));
        s += line;
    }
    return s;
}

// Library-like bytes: runs of small values among noise.
static std::string binary(std::mt19937_64& rng, size_t bytes) {
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; i++) s[i] = (i / 64) % 4 == 0 ? char(i * 7) : char(rng() >> 57);
    return s;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: big_bundle OUT [MB]\n");
        return 2;
    }
    std::string out = argv[1];
    const uint64_t want = uint64_t(argc > 2 ? atoi(argv[2]) : 320) * 1000000;
    char tmpl[] = "/tmp/vrnt-big-bundle-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string tree = std::string(tmpl) + "/tree";

    // The fixture port, every file of it, as its bundle holds it.
    std::string fixture;
    if (!file_read(VRNT_FIXTURE_BUNDLE, &fixture) ||
        !bundle_load({reinterpret_cast<const uint8_t*>(fixture.data()), fixture.size()})) {
        fprintf(stderr, "cannot read %s\n", VRNT_FIXTURE_BUNDLE);
        return 1;
    }
    const std::string_view everything[] = {""};
    Task t;
    if (bundle_extract(t, tree, everything) < 0) return 1;
    uint64_t total = 0;
    for (const Bundle_Entry& e : bundle_entries) total += uint64_t(e.size);

    // Pages, headers and binaries in the proportions of a port: about half
    // compiled code, a sixth headers, a third libraries and data.
    std::mt19937_64 rng(20261217);
    int pages = 0, headers = 0, blobs = 0;
    while (total < want) {
        std::string p = page(rng, pages, 100000 + rng() % 40000);
        char name[64];
        snprintf(name, sizeof name, "/gen/src/big_%04d.c", pages++);
        if (!put(tree + name, p)) return 1;
        total += p.size();
        if (pages % 3 == 0) {
            std::string h = header(rng, headers, 90000 + rng() % 30000);
            snprintf(name, sizeof name, "/gen/include/decl_%04d.h", headers++);
            if (!put(tree + name, h)) return 1;
            total += h.size();
        }
        if (pages % 40 == 0) {
            std::string b = binary(rng, (6 << 20) + rng() % (2 << 20));
            snprintf(name, sizeof name, "/ffmpeg/lib/libextra%02d.a", blobs++);
            if (!put(tree + name, b)) return 1;
            total += b.size();
        }
    }
    // What the pages call, in the run-time library.
    std::string rt = "#include <zqr.h>\nuint32_t zqr_big_mem(Zqr_Ctx* ctx, uint32_t address) { return ctx->r[address & "
                     "7] ^ address; }\n";
    if (!put(tree + "/runtime/big_mem.c", rt)) return 1;

    std::string cmd = std::string(VRNT_BUNDLE_PACK) + " --jobs 4 " + sh_quote(out) + " " + sh_quote(tree);
    printf("packing %.1f MB: %d pages, %d headers, %d binary files, the fixture port...\n", double(total) / 1e6, pages,
           headers, blobs);
    fflush(stdout);
    int st = system(cmd.c_str());
    system(("rm -rf " + sh_quote(tmpl)).c_str());
    if (st != 0) return 1;
    struct stat sb;
    if (stat(out.c_str(), &sb) != 0) return 1;
    printf("%s: %.1f MB packed, %.1f MB unpacked\n", out.c_str(), double(sb.st_size) / 1e6, double(total) / 1e6);
    printf(
        "a launcher that carries it:\n  cmake -S %s -B build-big -G Ninja -DVRNT_BUNDLE=%s && cmake --build build-big "
        "-j4 --target vrnt-launcher\n",
        VRNT_SOURCE_DIR, out.c_str());
    return 0;
}
