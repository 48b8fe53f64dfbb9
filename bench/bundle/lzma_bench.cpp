// Our decoder against liblzma, one thread each, then whole process against
// whole process.
//
// In this process, on the same 32 MiB block (C-like text with some binary
// runs, as the bundle's source blocks are, packed once by liblzma at the
// bundle's settings): our whole-buffer decode and our decode through the
// window of an 8 MiB dictionary against liblzma. Equal work: each keeps its
// memory between runs (our buffers, liblzma's stream with its dictionary),
// so none pays fresh page faults.
//
// Then what a user sees: a stream of `MB` megabytes (default 100) packed as
// `xz --format=lzma` packs it (preset 6, 8 MiB dictionary), decoded from its
// file to /dev/null by this program (`lzma_bench --decode FILE SIZE`: the
// stream read in pieces, decoded through a window of its dictionary) and by
// `xz -d`. Runs take turns; min, median and peak memory, and our peak less
// the dictionary. The stream's file is this run's own, so runs side by side
// do not meet.
//   lzma_bench [MB] [runs]      (defaults 100 and 7)
#include "launcher/lzma/lzma.h"

#include <lzma.h>

#include "bench/bench_util.h"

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
static Bytes make_block(size_t n, uint64_t seed) {
    static const char* shapes[] = {"    r[%u] = mem_read32(ctx, 0x%08x);\n",
                                   "    if (r[%u] == 0x%x) goto L_%08x;\n",
                                   "    mem_write32(ctx, r[%u] + %u, r[%u]);\n",
                                   "    r[%u] = r[%u] + 0x%x;\n",
                                   "}\n\nvoid page_%08x(Ctx* ctx) {\n",
                                   "L_%08x:\n",
                                   "    call(ctx, 0x%08x);\n",
                                   "    flags = cmp32(r[%u], r[%u]);\n"};
    std::mt19937_64 rng(seed);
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

static Bytes pack(const Bytes& data, uint32_t dict) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    opt.dict_size = dict;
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

// The whole-process side: the stream read from its file in pieces, decoded
// through a window of its dictionary, each stretch written to standard
// output as xz writes its own.
static int decode_file(const char* path, uint64_t size) {
    FILE* f = fopen(path, "rb");
    if (!f) return 1;
    lzma::Source source{[](void* ctx, uint8_t* buf, size_t cap) { return fread(buf, 1, cap, static_cast<FILE*>(ctx)); },
                        f};
    lzma::Sink sink{[](void*, const uint8_t* b, size_t n) { return fwrite(b, 1, n, stdout) == n; }, nullptr};
    bool ok = lzma::decode_from(source, size, sink) && !ferror(f);
    fclose(f);
    return ok && fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--decode") == 0) return decode_file(argv[2], strtoull(argv[3], nullptr, 10));
    const size_t big = size_t(argc > 1 ? atoi(argv[1]) : 100) * 1000000;
    const int runs = argc > 2 ? atoi(argv[2]) : 7;

    const size_t n = 32 << 20;
    Bytes data = make_block(n, 42);
    Bytes packed = pack(data, 32 << 20);
    if (packed.empty()) {
        fprintf(stderr, "packing failed\n");
        return 1;
    }
    printf("block: %zu bytes, packed %zu bytes\n", n, packed.size());
    Bytes a(n), b(n);
    Bytes c;
    c.reserve(n);
    lzma::Sink keep{[](void* ctx, const uint8_t* p, size_t k) {
                        Bytes& out = *static_cast<Bytes*>(ctx);
                        out.insert(out.end(), p, p + k);
                        return true;
                    },
                    &c};
    // The same block packed with an 8 MiB dictionary, as the bundle's packer
    // packs its blocks.
    Bytes windowed = pack(data, 8 << 20);
    Bytes window(size_t(lzma::window_size(windowed, n)));
    auto ours_window = [&] {
        c.clear();
        return lzma::decode_to(windowed, n, window, keep);
    };
    lzma_stream stream = LZMA_STREAM_INIT;
    bool ok = lzma::decode(packed, a) && lib_decode(stream, packed, b) && a == data && b == data;  // warm all
    bool ok_window = ours_window() && c == data;
    if (!ok || !ok_window) {
        fprintf(stderr, "decode mismatch\n");
        return 1;
    }
    std::vector<Samples> t = interleave(runs, {
                                                  [&] { return lzma::decode(packed, a); },
                                                  ours_window,
                                                  [&] { return lib_decode(stream, packed, b); },
                                              });
    lzma_end(&stream);
    double mb = double(n) / 1e6;
    printf("kept memory  ours, whole buffer: min %.3f s (%.1f MB/s), median %.3f s\n", t[0].min(), mb / t[0].min(),
           t[0].median());
    printf("             ours, 8 MiB window: min %.3f s (%.1f MB/s), median %.3f s\n", t[1].min(), mb / t[1].min(),
           t[1].median());
    printf("             liblzma:            min %.3f s (%.1f MB/s), median %.3f s\n", t[2].min(), mb / t[2].min(),
           t[2].median());
    printf("             ours / liblzma speed (min): whole %.2f, window %.2f\n", t[2].min() / t[0].min(),
           t[2].min() / t[1].min());

    // Whole processes on a stream of `big` bytes, in a file of this run's own.
    printf("packing %.0f MB as xz --format=lzma does (preset 6, 8 MiB dictionary)...\n", double(big) / 1e6);
    fflush(stdout);
    Bytes stream_data;
    stream_data.reserve(big);
    for (uint64_t seed = 1; stream_data.size() < big; seed++) {
        Bytes part = make_block(std::min<size_t>(8 << 20, big - stream_data.size()), seed);
        stream_data.insert(stream_data.end(), part.begin(), part.end());
    }
    Bytes big_packed = pack(stream_data, 8 << 20);
    stream_data = Bytes();
    if (big_packed.empty()) return 1;
    const char* tmp = getenv("TMPDIR");
    std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrnt-lzma-bench-XXXXXX";
    int fd = mkstemp(file.data());
    if (fd < 0) return 1;
    FILE* f = fdopen(fd, "wb");
    if (!f || fwrite(big_packed.data(), 1, big_packed.size(), f) != big_packed.size() || fclose(f) != 0) {
        unlink(file.c_str());
        return 1;
    }
    printf("stream: %zu bytes decode to %zu\n", big_packed.size(), big);
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = '\0';
    std::vector<Proc_Samples> w = compare_processes(
        runs, {
                  "'" + std::string(self) + "' --decode '" + file + "' " + std::to_string(big) + " > /dev/null",
                  "xz --format=lzma -dc '" + file + "' > /dev/null",
              });
    unlink(file.c_str());
    printf("whole processes, decoded to /dev/null:\n");
    print_processes({"lzma_bench --decode (ours)", "xz -d"}, w);
    printf("  xz / ours (min): %.2f, (median): %.2f; our peak less the 8 MiB dictionary: %.1f MiB\n",
           w[1].wall.min() / w[0].wall.min(), w[1].wall.median() / w[0].wall.median(), w[0].peak_mb - 8.0);
    return 0;
}
