// Our decoder against liblzma on the same 32 MiB block, one thread each.
// The block is C-like text with some binary runs, as the bundle's source
// blocks are; it is packed once with liblzma at the bundle's settings.
// Equal work: both keep their memory between runs (our output buffer,
// liblzma's stream with its dictionary), so neither pays fresh page faults.
// Then what a user sees, whole process against whole process: this program
// run as `lzma_bench --decode <file> <size>` (read the stream, decode it
// into a fresh buffer, write it out) against `xz -d` of the same stream,
// both writing to /dev/null. Runs take turns; min, median and peak memory.
#include "launcher/lzma/lzma.h"

#include <lzma.h>

#include "bench/bench_util.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Generated-code-like text: a few line shapes, registers and addresses that
// mostly count up, and now and then a short run of binary bytes.
static Bytes make_block(size_t n) {
    static const char* shapes[] = {
        "    r[%u] = mem_read32(ctx, 0x%08x);\n", "    if (r[%u] == 0x%x) goto L_%08x;\n",
        "    mem_write32(ctx, r[%u] + %u, r[%u]);\n", "    r[%u] = r[%u] + 0x%x;\n",
        "}\n\nvoid page_%08x(Ctx* ctx) {\n", "L_%08x:\n", "    call(ctx, 0x%08x);\n",
        "    flags = cmp32(r[%u], r[%u]);\n"};
    std::mt19937_64 rng(42);
    std::string s;
    s.reserve(n + 256);
    uint32_t addr = 0x401000;
    char line[256];
    while (s.size() < n) {
        if (rng() % 4096 == 0) {
            for (int i = 0; i < 64; i++) s += char(rng());
            continue;
        }
        addr += 1 + uint32_t(rng() % 7);
        uint32_t a = uint32_t(rng() % 8), b = uint32_t(rng() % 8);
        int k = int(rng() % (sizeof shapes / sizeof *shapes));
        snprintf(line, sizeof line, shapes[k], k == 4 || k == 5 || k == 6 ? addr : a, k == 1 ? addr + 64 : b, addr, b);
        s += line;
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

static Bytes pack(const Bytes& data) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    opt.dict_size = 32 << 20;
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&s, &opt) != LZMA_OK) return {};
    Bytes out(data.size() + 65536);
    s.next_in = data.data();
    s.avail_in = data.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out.resize(s.total_out);
    lzma_end(&s);
    return r == LZMA_STREAM_END ? out : Bytes{};
}

// Starting the decoder again on the same stream keeps its dictionary.
static bool lib_decode(lzma_stream& s, const Bytes& src, Bytes& out) {
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return false;
    s.next_in = src.data();
    s.avail_in = src.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    return lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END;
}

// The whole-process side: the stream in the file, decoded into a fresh
// buffer of `size` bytes, written to standard output.
static int decode_file(const char* path, size_t size) {
    FILE* f = fopen(path, "rb");
    if (!f) return 1;
    Bytes packed;
    uint8_t piece[1 << 16];
    for (size_t got; (got = fread(piece, 1, sizeof piece, f)) > 0;) packed.insert(packed.end(), piece, piece + got);
    fclose(f);
    Bytes out(size);
    if (!lzma::decode(packed, out)) return 1;
    return fwrite(out.data(), 1, out.size(), stdout) == out.size() && fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--decode") == 0) return decode_file(argv[2], size_t(strtoull(argv[3], nullptr, 10)));
    const size_t n = 32 << 20;
    Bytes data = make_block(n);
    Bytes packed = pack(data);
    if (packed.empty()) {
        fprintf(stderr, "packing failed\n");
        return 1;
    }
    printf("block: %zu bytes, packed %zu bytes\n", n, packed.size());
    Bytes a(n), b(n);
    lzma_stream stream = LZMA_STREAM_INIT;
    bool ok_ours = lzma::decode(packed, a), ok_lib = lib_decode(stream, packed, b);  // warm both
    std::vector<Samples> t = interleave(7, {
        [&] { return lzma::decode(packed, a); },
        [&] { return lib_decode(stream, packed, b); },
    });
    lzma_end(&stream);
    if (!ok_ours || !ok_lib || a != data || b != data) {
        fprintf(stderr, "decode mismatch\n");
        return 1;
    }
    double mb = double(n) / 1e6;
    printf("kept memory  ours:    min %.3f s (%.1f MB/s), median %.3f s\n", t[0].min(), mb / t[0].min(), t[0].median());
    printf("             liblzma: min %.3f s (%.1f MB/s), median %.3f s\n", t[1].min(), mb / t[1].min(), t[1].median());
    printf("             ours / liblzma speed (min): %.2f\n", t[1].min() / t[0].min());

    // Whole processes: ours (a fresh buffer per run) and `xz -d`.
    std::string file = "/tmp/vrnt-lzma-bench.lzma";
    FILE* f = fopen(file.c_str(), "wb");
    if (!f || fwrite(packed.data(), 1, packed.size(), f) != packed.size() || fclose(f) != 0) return 1;
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = '\0';
    std::vector<Proc_Samples> w = compare_processes(7, {
        "'" + std::string(self) + "' --decode '" + file + "' " + std::to_string(n) + " > /dev/null",
        "xz --format=lzma -dc '" + file + "' > /dev/null",
    });
    unlink(file.c_str());
    printf("whole processes, decoded to /dev/null:\n");
    print_processes({"lzma_bench --decode (ours)", "xz -d"}, w);
    printf("  xz / ours (min): %.2f\n", w[1].wall.min() / w[0].wall.min());
    return 0;
}
