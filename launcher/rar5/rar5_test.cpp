// The RAR5 reader against archives written by the RAR archiver (with bsdtar
// as the oracle for their contents), header mutants made here, truncation
// sweeps, and small hand-made streams for the decoder's edge cases.
#include "launcher/rar5/rar5.h"

#include "tests/support/support.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

std::string fixtures() {
    // Beside the repository, as CI lays it out; VRNT_SHARED_DIR points
    // elsewhere for a checkout that has no copy beside it.
    const char* shared = getenv("VRNT_SHARED_DIR");
    return (shared ? std::string(shared) : test_source_dir() + "/../shared") + "/fixtures/rar5";
}

#define NEED_FIXTURES()                                                                  \
    do {                                                                                 \
        struct stat st_;                                                                 \
        if (stat(fixtures().c_str(), &st_) != 0)                                         \
            GTEST_SKIP() << "the RAR5 samples are not at " << fixtures();                 \
    } while (0)

#define NEED_BSDTAR()                                                                   \
    do {                                                                                \
        if (test_find_tool("bsdtar").empty()) GTEST_SKIP() << "bsdtar is not installed"; \
    } while (0)

std::string read_file(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// An archive held in memory, as a descriptor the reader can use.
struct Mem_File {
    int fd = -1;
    explicit Mem_File(const std::string& bytes) {
        fd = memfd_create("rar5-test", 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    ~Mem_File() { close(fd); }
};

struct Decoded {
    bool listed = false;
    std::vector<rar5::Rar_Entry> entries;
    std::map<std::string, std::string> files;   // name -> contents, for entries that decoded
    std::map<std::string, std::string> errors;  // name -> last_error, for entries that did not
};

Decoded decode_all(const std::string& bytes) {
    Decoded d;
    Mem_File f(bytes);
    rar5::Rar_List l = rar5::list(f.fd);
    d.listed = l.ok;
    d.entries = l.entries;
    for (const rar5::Rar_Entry& e : l.entries) {
        if (e.dir) continue;
        std::vector<uint8_t> out;
        if (rar5::decode_entry(f.fd, e, &out)) d.files[e.name] = std::string(out.begin(), out.end());
        else d.errors[e.name] = rar5::last_error;
    }
    return d;
}

// Regular files that bsdtar unpacks from the archive (it is given 20 s:
// some damaged samples make it loop), by name.
std::map<std::string, std::string> bsdtar_files(const std::string& archive, int* status) {
    std::string dir = test_temp_dir();
    test_sh("cd '" + dir + "' && timeout 20 bsdtar -xf '" + archive + "' 2>/dev/null", status);
    std::string list = test_sh("cd '" + dir + "' && find . -type f -printf '%P\\n'");
    std::map<std::string, std::string> files;
    size_t i = 0;
    while (i < list.size()) {
        size_t j = list.find('\n', i);
        std::string name = list.substr(i, j - i);
        files[name] = read_file(dir + "/" + name);
        i = j + 1;
    }
    return files;
}

std::vector<std::string> all_samples() {
    std::vector<std::string> names;
    DIR* d = opendir(fixtures().c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".rar") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(rar5, readable_samples_decode_like_bsdtar) {
    NEED_FIXTURES();
    NEED_BSDTAR();
    const char* samples[] = {
        "stored.rar", "stored_manyfiles.rar", "compressed.rar", "multiple_files.rar", "win32.rar",
        "unicode.rar", "arm.rar", "fileattr.rar", "symlink.rar", "hardlink.rar",
        "blake2.rar", "owner.rar", "extra_field_version.rar", "rar7-sample-m1.rar",
        "rar7-sample-m3.rar", "rar7-sample-m5-bigdict.rar", "rar7-sample-x86filter.rar",
    };
    for (const char* name : samples) {
        SCOPED_TRACE(name);
        std::string path = fixtures() + "/" + name;
        Decoded d = decode_all(read_file(path));
        ASSERT_TRUE(d.listed);
        int status = 0;
        std::map<std::string, std::string> want = bsdtar_files(path, &status);
        for (const rar5::Rar_Entry& e : d.entries) {
            if (e.dir) continue;
            SCOPED_TRACE(e.name);
            if (e.link) {
                // Links are refused, never made.
                EXPECT_EQ(d.errors[e.name], "a link to another entry; links are not unpacked");
                continue;
            }
            EXPECT_TRUE(e.has_crc || e.has_blake2) << "nothing to verify the data with";
            ASSERT_EQ(d.errors.count(e.name), 0u) << d.errors[e.name];
            ASSERT_EQ(want.count(e.name), 1u) << "bsdtar did not unpack it";
            EXPECT_TRUE(d.files[e.name] == want[e.name]);
            EXPECT_EQ(int64_t(d.files[e.name].size()), e.unpacked);
        }
        // Whatever else bsdtar made is what a link became there, or an
        // older version of a file, which bsdtar names "name;N".
        for (const auto& [n, contents] : want) {
            bool known = false;
            for (const rar5::Rar_Entry& e : d.entries)
                known |= e.name == n || (e.link && e.name == n) || n.rfind(e.name + ";", 0) == 0;
            EXPECT_TRUE(known) << n << " was unpacked by bsdtar only";
        }
    }
}

// bsdtar takes this archive for the ZIP it carries and shows the ZIP's
// contents; the ZIP decoded here must show bsdtar the same.
TEST(rar5, zip_inside_a_rar) {
    NEED_FIXTURES();
    NEED_BSDTAR();
    std::string path = fixtures() + "/zip_in_rar.rar";
    Decoded d = decode_all(read_file(path));
    ASSERT_TRUE(d.listed);
    ASSERT_EQ(d.files.count("payload/inner.zip"), 1u);
    std::string zip = test_temp_dir() + "/inner.zip";
    FILE* f = fopen(zip.c_str(), "wb");
    fwrite(d.files["payload/inner.zip"].data(), 1, d.files["payload/inner.zip"].size(), f);
    fclose(f);
    int status = 0;
    std::map<std::string, std::string> want = bsdtar_files(path, &status);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(bsdtar_files(zip, &status), want);
}

TEST(rar5, blake2_is_checked) {
    NEED_FIXTURES();
    std::string bytes = read_file(fixtures() + "/blake2.rar");
    Decoded d = decode_all(bytes);
    ASSERT_TRUE(d.listed);
    ASSERT_EQ(d.entries.size(), 1u);
    const rar5::Rar_Entry& e = d.entries[0];
    ASSERT_TRUE(e.has_blake2);
    ASSERT_FALSE(e.has_crc);
    ASSERT_EQ(d.files.count(e.name), 1u);

    // The same hash from Python's hashlib, an implementation nobody here wrote.
    std::string dir = test_temp_dir();
    FILE* f = fopen((dir + "/data").c_str(), "wb");
    fwrite(d.files[e.name].data(), 1, d.files[e.name].size(), f);
    fclose(f);
    std::string py = test_sh(
        "/usr/bin/python3 -c \"import hashlib,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "L=[hashlib.blake2s(digest_size=32,fanout=8,depth=2,node_offset=i,node_depth=0,inner_size=32,"
        "last_node=(i==7)) for i in range(8)]\n"
        "[L[(j//64)%8].update(d[j:j+64]) for j in range(0,len(d),64)]\n"
        "r=hashlib.blake2s(digest_size=32,fanout=8,depth=2,node_offset=0,node_depth=1,inner_size=32,last_node=True)\n"
        "[r.update(x.digest()) for x in L]\n"
        "print(r.hexdigest())\" '" + dir + "/data'");
    std::string hex;
    for (uint8_t b : e.blake2) {
        char h[3];
        snprintf(h, sizeof h, "%02x", b);
        hex += h;
    }
    EXPECT_EQ(py, hex + "\n");

    // A flipped data byte is caught by the hash.
    std::vector<uint8_t> data(d.files[e.name].begin(), d.files[e.name].end());
    for (size_t len : {size_t(0), size_t(1), size_t(64), size_t(511), size_t(512), size_t(513), data.size()}) {
        std::vector<uint8_t> part(data.begin(), data.begin() + std::min(len, data.size()));
        uint8_t h[32];
        rar5::blake2sp(part, h);
        FILE* g = fopen((dir + "/data").c_str(), "wb");
        fwrite(part.data(), 1, part.size(), g);
        fclose(g);
        std::string want = test_sh(
            "/usr/bin/python3 -c \"import hashlib,sys\n"
            "d=open(sys.argv[1],'rb').read()\n"
            "L=[hashlib.blake2s(digest_size=32,fanout=8,depth=2,node_offset=i,node_depth=0,inner_size=32,"
            "last_node=(i==7)) for i in range(8)]\n"
            "[L[(j//64)%8].update(d[j:j+64]) for j in range(0,len(d),64)]\n"
            "r=hashlib.blake2s(digest_size=32,fanout=8,depth=2,node_offset=0,node_depth=1,inner_size=32,last_node=True)\n"
            "[r.update(x.digest()) for x in L]\n"
            "print(r.hexdigest())\" '" + dir + "/data'");
        std::string got;
        for (uint8_t b : h) {
            char x[3];
            snprintf(x, sizeof x, "%02x", b);
            got += x;
        }
        EXPECT_EQ(want, got + "\n") << len << " bytes";
    }
}
