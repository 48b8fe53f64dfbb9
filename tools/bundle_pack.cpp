// bundle-pack: packs folders into a KXBUNDL2 source bundle, or hashes one.
//
//   bundle-pack [--block-size BYTES] [--preset 0..9] [--jobs N] OUT TREE...
//   bundle-pack --hash BUNDLE OUT
//
// --hash writes the bundle hash of the file BUNDLE (lanes_hash,
// shared/zo_system/base/lanes_hash.h) to OUT as 8 bytes, least significant
// first, for the launcher to carry beside the bundle: computed once when
// the launcher is built, not at every start. OUT is replaced only when the
// value changes.
//
// A TREE is a folder whose files land at the bundle's root, or PREFIX=FOLDER,
// whose files land under PREFIX/. Entries are sorted by name (bytewise),
// names must be unique, and files go into blocks in that order, back to back;
// a block is closed when the next file would take it past the block size (a
// file larger than that gets a block of its own). A file with any execute bit
// gets the executable flag. Every block is one LZMA-alone stream written by
// liblzma: properties byte 93 (lc 3, lp 0, pb 2), the dictionary the
// encoder used in the dictionary field (the preset's, or the block's size
// when smaller: what a decoder's window must hold), size field all ones, end
// marker. The same input always gives the same bundle.
//
// Layout (little-endian): "KXBUNDL2", u32 block count, u32 entry count,
// 24-byte block records (raw, packed, offset: u64 each), the entry records
// (u16 name length, name, u32 flags, u32 block, u64 offset, u64 size), then
// the packed blocks in order without gaps.
#include "shared/zo_system/base/lanes_hash.h"
#include "shared/zo_system/base/le.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

struct File {
    std::string name;  // bundle name
    std::string path;  // on disk
    bool exec = false;
    uint64_t size = 0;
    uint32_t block = 0;
    uint64_t offset = 0;
};

struct Block {
    std::vector<uint8_t> raw;
    std::vector<uint8_t> packed;
    uint64_t offset = 0;
    bool ok = false;
};

bool walk(const std::string& dir, const std::string& prefix, std::vector<File>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        fprintf(stderr, "bundle-pack: cannot list %s: %s\n", dir.c_str(), strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    bool ok = true;
    for (const std::string& n : names) {
        std::string path = dir + "/" + n;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            fprintf(stderr, "bundle-pack: cannot examine %s: %s\n", path.c_str(), strerror(errno));
            ok = false;
            continue;
        }
        std::string name = prefix.empty() ? n : prefix + "/" + n;
        if (S_ISDIR(st.st_mode)) {
            ok = walk(path, name, out) && ok;
        } else if (S_ISREG(st.st_mode)) {
            out.push_back(File{name, path, (st.st_mode & 0111) != 0, uint64_t(st.st_size), 0, 0});
        }
    }
    return ok;
}

bool read_into(const std::string& path, uint8_t* dst, uint64_t size) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = fread(dst, 1, size, f) == size;
    fclose(f);
    return ok;
}

bool pack_block(Block& b, uint32_t preset) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, preset)) return false;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    // The encoder's window stays small, and the header says how small: a
    // decoder then needs no more than that for any block, however large.
    uint64_t window = std::min<uint64_t>(opt.dict_size, b.raw.size());
    opt.dict_size = uint32_t(std::max<uint64_t>(window, LZMA_DICT_SIZE_MIN));
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&s, &opt) != LZMA_OK) return false;
    b.packed.resize(b.raw.size() + b.raw.size() / 16 + 4096);
    s.next_in = b.raw.data();
    s.avail_in = b.raw.size();
    s.next_out = b.packed.data();
    s.avail_out = b.packed.size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    b.packed.resize(s.total_out);
    lzma_end(&s);
    if (r != LZMA_STREAM_END || b.packed.size() < 13) return false;
    std::vector<uint8_t>().swap(b.raw);
    return true;
}

int usage() {
    fprintf(stderr, "usage: bundle-pack [--block-size BYTES] [--preset 0..9] [--jobs N] OUT TREE...\n"
                    "       TREE is FOLDER or PREFIX=FOLDER\n"
                    "       bundle-pack --hash BUNDLE OUT\n");
    return 2;
}

int hash_file(const char* in_path, const char* out_path) {
    FILE* in = fopen(in_path, "rb");
    if (!in) {
        fprintf(stderr, "bundle-pack: cannot open %s: %s\n", in_path, strerror(errno));
        return 1;
    }
    Lanes_Hash h;
    std::vector<uint8_t> buf(1 << 20);
    for (size_t got; (got = fread(buf.data(), 1, buf.size(), in)) > 0;) h.add(buf.data(), got);
    bool read_ok = !ferror(in);
    fclose(in);
    if (!read_ok) {
        fprintf(stderr, "bundle-pack: cannot read %s\n", in_path);
        return 1;
    }
    uint8_t value[8];
    le_store(value, h.value(), 8);
    // Unchanged: left alone, so nothing that embeds it is built again.
    uint8_t old[9];
    if (FILE* f = fopen(out_path, "rb")) {
        size_t n = fread(old, 1, sizeof old, f);
        fclose(f);
        if (n == 8 && memcmp(old, value, 8) == 0) return 0;
    }
    std::string tmp = std::string(out_path) + ".tmp";
    FILE* out = fopen(tmp.c_str(), "wb");
    bool ok = out && fwrite(value, 1, 8, out) == 8;
    ok = out && fclose(out) == 0 && ok;
    if (!ok || rename(tmp.c_str(), out_path) != 0) {
        fprintf(stderr, "bundle-pack: cannot write %s\n", out_path);
        remove(tmp.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--hash") == 0) return argc == 4 ? hash_file(argv[2], argv[3]) : usage();
    uint64_t block_size = 32ull << 20;
    uint32_t preset = 6;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (i + 1 >= argc) return usage();
        char* end = nullptr;
        unsigned long long v = strtoull(argv[i + 1], &end, 10);
        if (!end || *end) return usage();
        if (strcmp(argv[i], "--block-size") == 0 && v > 0) {
            block_size = v;
        } else if (strcmp(argv[i], "--preset") == 0 && v <= 9) {
            preset = uint32_t(v);
        } else if (strcmp(argv[i], "--jobs") == 0 && v > 0) {
            jobs = unsigned(v);
        } else {
            return usage();
        }
    }
    if (argc - i < 2) return usage();
    const char* out_path = argv[i++];

    std::vector<File> files;
    for (; i < argc; i++) {
        std::string tree = argv[i], prefix;
        size_t eq = tree.find('=');
        if (eq != std::string::npos) {
            prefix = tree.substr(0, eq);
            tree = tree.substr(eq + 1);
            while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        }
        if (!walk(tree, prefix, files)) return 1;
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
    for (size_t k = 1; k < files.size(); k++) {
        if (files[k].name == files[k - 1].name) {
            fprintf(stderr, "bundle-pack: %s is given twice\n", files[k].name.c_str());
            return 1;
        }
    }
    for (const File& f : files) {
        if (f.name.size() > 0xFFFF) {
            fprintf(stderr, "bundle-pack: name too long: %s\n", f.name.c_str());
            return 1;
        }
    }

    // Blocks: files back to back in name order.
    std::vector<Block> blocks;
    std::vector<uint64_t> raw_sizes;
    for (File& f : files) {
        if (raw_sizes.empty() || (raw_sizes.back() > 0 && raw_sizes.back() + f.size > block_size)) {
            raw_sizes.push_back(0);
        }
        f.block = uint32_t(raw_sizes.size() - 1);
        f.offset = raw_sizes.back();
        raw_sizes.back() += f.size;
    }
    blocks.resize(raw_sizes.size());
    for (size_t b = 0; b < blocks.size(); b++) blocks[b].raw.resize(raw_sizes[b]);
    for (const File& f : files) {
        if (f.size && !read_into(f.path, blocks[f.block].raw.data() + f.offset, f.size)) {
            fprintf(stderr, "bundle-pack: cannot read %s\n", f.path.c_str());
            return 1;
        }
    }

    // Largest blocks first, on `jobs` threads.
    std::vector<size_t> order(blocks.size());
    for (size_t b = 0; b < order.size(); b++) order[b] = b;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return raw_sizes[a] > raw_sizes[b]; });
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<size_t>(jobs, std::max<size_t>(blocks.size(), 1)); t++) {
        threads.emplace_back([&] {
            for (size_t k; (k = next.fetch_add(1)) < order.size();)
                blocks[order[k]].ok = pack_block(blocks[order[k]], preset);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const Block& b : blocks) {
        if (!b.ok) {
            fprintf(stderr, "bundle-pack: liblzma could not pack a block\n");
            return 1;
        }
    }

    std::vector<uint8_t> head;
    const char magic[] = "KXBUNDL2";
    head.insert(head.end(), magic, magic + 8);
    le_append(head, blocks.size(), 4);
    le_append(head, files.size(), 4);
    uint64_t at = 16 + 24 * uint64_t(blocks.size());
    for (const File& f : files) at += 26 + f.name.size();
    for (size_t b = 0; b < blocks.size(); b++) {
        le_append(head, raw_sizes[b], 8);
        le_append(head, blocks[b].packed.size(), 8);
        le_append(head, at, 8);
        at += blocks[b].packed.size();
    }
    for (const File& f : files) {
        le_append(head, f.name.size(), 2);
        head.insert(head.end(), f.name.begin(), f.name.end());
        le_append(head, f.exec ? 1 : 0, 4);
        le_append(head, f.block, 4);
        le_append(head, f.offset, 8);
        le_append(head, f.size, 8);
    }

    std::string tmp = std::string(out_path) + ".tmp";
    FILE* out = fopen(tmp.c_str(), "wb");
    if (!out) {
        fprintf(stderr, "bundle-pack: cannot create %s: %s\n", tmp.c_str(), strerror(errno));
        return 1;
    }
    bool ok = fwrite(head.data(), 1, head.size(), out) == head.size();
    for (const Block& b : blocks) ok = ok && fwrite(b.packed.data(), 1, b.packed.size(), out) == b.packed.size();
    ok = fclose(out) == 0 && ok;
    if (!ok || rename(tmp.c_str(), out_path) != 0) {
        fprintf(stderr, "bundle-pack: cannot write %s\n", out_path);
        remove(tmp.c_str());
        return 1;
    }
    return 0;
}
