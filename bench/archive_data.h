/*
 * Fills a folder with benchmark input and builds a RAR5 archive in memory. make_data passes one
 * seeded random generator through the data_* generators in turn, so the order of the draws decides
 * the content, then tops up with binaries found on the machine. make_rar lists each sample, has
 * renamed_entry rebuild the header of each compressed entry, and returns the whole archive as a
 * string for the caller to write. Folders are made through the shell, while files go through
 * write_file, which creates no folder itself.
 */
#pragma once
// The data the archive benchmarks unpack: about a given size of mixed files
// (generated text, noise, low-entropy runs and the system's own programs
// and libraries; many small files and some big ones), and a RAR5 archive
// made of the RAR5 samples' compressed entries repeated under new names
// (nothing on Debian writes compressed RAR5).
#include "launcher/rar5/rar5.h"
#include "launcher/rar5/rar5_test_util.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Returns system()'s raw status; 0 means the command ran and exited with 0. Callers quote their
// own paths.
inline int sh(const std::string& cmd) { return system(cmd.c_str()); }

inline bool write_file(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only then.
    return fclose(f) == 0 && ok;
}

// A file that cannot be opened gives an empty string. Reads go in 64 KB blocks and may pass `max`,
// so the surplus is cut: with max 100000, a larger file is read to 131072 bytes, then trimmed.
inline std::string read_file(const std::string& path, size_t max = SIZE_MAX) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[1 << 16];
    size_t n;
    while (s.size() < max && (n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    if (s.size() > max) s.resize(max);
    return s;
}

inline std::string data_text(std::mt19937_64& rng, size_t n) {
    static const char* words[] = {"texture", "model",        "    return", "if (", "zone",   "0x7f3a",
                                  "stone",   "hd_textures/", "{",          "}",    "render", "int",
                                  "float",   "\n",           ";",          "=",    "name"};
    std::string s;
    // The last word may overshoot n by at most 12 bytes, which the spare 32 cover without another
    // allocation.
    s.reserve(n + 32);
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof *words)];
        s += ' ';
    }
    s.resize(n);
    return s;
}

inline std::string data_noise(std::mt19937_64& rng, size_t n) {
    std::string s(n, '\0');
    // Whole 8-byte steps only: for n = 20, 16 bytes are random and the last 4 stay zero.
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t v = rng();
        memcpy(&s[i], &v, 8);
    }
    return s;
}

// Runs of 1 to 4000 equal bytes, with values 0 to 3; the last run is cut at n.
inline std::string data_runs(std::mt19937_64& rng, size_t n) {
    std::string s;
    s.reserve(n);
    while (s.size() < n) s.append(1 + rng() % 4000, char(rng() % 4));
    s.resize(n);
    return s;
}

// System programs and libraries of at most `largest` bytes, copied until
// `want` bytes.
inline int64_t copy_binaries(const std::string& dst, int64_t want, int64_t largest) {
    int64_t got = 0;
    int k = 0;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib/llvm-14/lib"}) {
        DIR* d = opendir(dir);
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
        // readdir gives no fixed order; sorting makes the choice repeatable on the same system.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            if (got >= want) break;
            std::string p = std::string(dir) + "/" + n;
            struct stat st;
            // lstat does not follow links, so a library's symlinked names do not add further
            // copies of it.
            if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4096 || st.st_size > largest)
                continue;
            std::string data = read_file(p);
            // k runs on across the folders, so equal names in two of them do not collide.
            write_file(dst + "/bin" + std::to_string(k++) + "_" + n, data);
            got += int64_t(data.size());
        }
    }
    return got;
}

// About `total` bytes in four folders, one per kind: many small files and
// every tenth one of `big` bytes; programs and libraries up to `largest`.
inline void make_data(const std::string& dir, int64_t total, size_t big = size_t(24) << 20,
                      int64_t largest = int64_t(200) << 20) {
    std::mt19937_64 rng(42);
    sh("mkdir -p '" + dir + "/text' '" + dir + "/bin' '" + dir + "/noise' '" + dir + "/runs'");
    int64_t quarter = total / 4, made = 0;
    // Many small files and some big ones in each kind.
    auto fill = [&](const std::string& sub, std::string (*gen)(std::mt19937_64&, size_t)) {
        int64_t done = 0;
        int k = 0;
        while (done < quarter) {
            // f9, f19 and so on are big; the others take 4096 to 528383 bytes. A kind may pass its
            // quarter by part of its last file.
            size_t n = k % 10 == 9 ? big : size_t(4096 + rng() % (512 << 10));
            write_file(dir + "/" + sub + "/f" + std::to_string(k++), gen(rng, n));
            done += int64_t(n);
        }
        made += done;
    };
    fill("text", data_text);
    fill("noise", data_noise);
    fill("runs", data_runs);
    made += copy_binaries(dir + "/bin", quarter, largest);
    printf("data: %.0f MB in %s\n", double(made) / 1e6, dir.c_str());
}

// [SECTION] RAR5

// A file header of the same entry under another name, with its data.
inline std::string renamed_entry(const std::string& arch, const rar5::Rar_Entry& e, const std::string& name) {
    // The original header runs from its CRC up to the data; find where.
    std::span<const uint8_t> a(reinterpret_cast<const uint8_t*>(arch.data()), arch.size());
    // The first header follows the 8-byte RAR5 signature.
    size_t start = 8;
    for (;;) {
        size_t p = start + 4;
        uint64_t hs = rar5::vint(a, &p).value;
        // A header ending where the entry's data begins is the one wanted. This is the loop's only
        // normal exit, so e must come from a listing of this same archive.
        if (p + hs == size_t(e.data_offset)) break;
        size_t q = p;
        rar5::vint(a, &q);
        uint64_t flags = rar5::vint(a, &q).value;
        if (flags & 1) rar5::vint(a, &q);
        uint64_t data = (flags & 2) ? rar5::vint(a, &q).value : 0;
        // The size counts from the type field, so with p = 13, hs = 20 and 100 data bytes the next
        // header starts at 133.
        start = p + hs + data;
    }
    size_t p = start + 4;
    uint64_t hs = rar5::vint(a, &p).value;
    std::span<const uint8_t> h = a.subspan(p, hs);
    size_t q = 0;
    uint64_t type = rar5::vint(h, &q).value, flags = rar5::vint(h, &q).value;
    uint64_t extra = (flags & 1) ? rar5::vint(h, &q).value : 0;
    uint64_t data = (flags & 2) ? rar5::vint(h, &q).value : 0;
    // From here to the name length the fields are copied byte for byte; they are parsed only to
    // find where the name starts.
    size_t fields = q;
    uint64_t file_flags = rar5::vint(h, &q).value;
    rar5::vint(h, &q);
    rar5::vint(h, &q);
    // The modification time and the data CRC are optional and four plain bytes each, not vints.
    if (file_flags & 2) q += 4;
    if (file_flags & 4) q += 4;
    rar5::vint(h, &q);
    rar5::vint(h, &q);
    size_t name_len_at = q;
    uint64_t name_len = rar5::vint(h, &q).value;
    // The body starts at the type, because the CRC and size before it change with the name and are
    // left to header(). The extra and data sizes do not count the name, so they keep their values.
    std::string body = rar5_test::vint_bytes(type) + rar5_test::vint_bytes(flags);
    if (flags & 1) body += rar5_test::vint_bytes(extra);
    if (flags & 2) body += rar5_test::vint_bytes(data);
    body += std::string(reinterpret_cast<const char*>(h.data()) + fields, name_len_at - fields);
    body += rar5_test::vint_bytes(name.size()) + name;
    // What follows the old name, such as the extra area: with hs = 40, q = 15 and name_len = 10,
    // the 15 bytes from 25.
    body += std::string(reinterpret_cast<const char*>(h.data()) + q + name_len, hs - q - name_len);
    return rar5_test::header(body) + arch.substr(size_t(e.data_offset), size_t(e.packed));
}

// `total` counts unpacked bytes and is checked between rounds, so the last round is always
// completed. first_entries must be finished entries; they go ahead of the copies and are not
// counted.
inline std::string make_rar(const std::string& samples, int64_t total, const std::string& prefix = "",
                            const std::string& first_entries = "") {
    std::string out = rar5_test::archive_start() + first_entries;
    int64_t made = 0;
    int copy = 0;
    while (made < total) {
        for (const char* s :
             {"rar7-sample-m3.rar", "rar7-sample-x86filter.rar", "arm.rar", "rar7-sample-m5-bigdict.rar"}) {
            std::string arch = read_file(samples + "/" + s);
            int fd = open((samples + "/" + s).c_str(), O_RDONLY);
            rar5::Rar_List l = rar5::list(fd);
            close(fd);
            for (const rar5::Rar_Entry& e : l.entries) {
                if (e.dir || e.method == 0) continue;
                // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the
                // whole name.
                std::string base(e.name.substr(e.name.rfind('/') + 1));
                // The copy number separates the rounds and the sample's name separates equal base
                // names within one.
                out += renamed_entry(arch, e, prefix + "c" + std::to_string(copy) + "/" + s + "_" + base);
                made += e.unpacked;
            }
        }
        copy++;
    }
    out += rar5_test::archive_end();
    printf("RAR5 archive: %d copies of the samples' compressed entries, %.0f MB unpacked, %.0f MB packed\n", copy,
           double(made) / 1e6, double(out.size()) / 1e6);
    return out;
}
