// The mods overlay. Index: [SECTION] Model files, Cached streams, One
// archive, The overlay.
#include "launcher/mods/overlay.h"

#include "launcher/core/game.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/mods/deflate.h"
#include "launcher/mods/game_archives.h"
#include "launcher/mods/hard_mode.h"
#include "launcher/mods/hd_models.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/temp.h"

#include <cstring>
#include <ctime>
#include <optional>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace launcher {

// [SECTION] Model files

static constexpr std::string_view MODEL_EXTS[] = {".trb", ".imgb"};

void sculpt_files(Model_Map& map) {
    if (!settings.sculpt_on) return;
    for (int64_t c = 0; c < 3; c++) {
        std::string_view want = sculpt_want(c);
        if (want.empty() || want != sculpt_applied(c)) continue;
        const Sculpt_Char& row = SCULPT_CHARS[c];
        for (std::string_view code : {row.code1, row.code2})
            for (std::string_view ext : MODEL_EXTS) map[model_rel(code, ext)] = std::string(sculpt_out_file(code, ext));
    }
}

void hdm_files(Model_Map& map) {
    if (!settings.hd_models_on) return;
    for (int64_t c = 0; c < 6; c++) {
        std::string_view want = hdm_want(c);
        if (want.empty() || want != hdm_applied(c)) continue;
        const Hd_Model_Variant& v = HDM_CHARS[c].variants[size_t(hdm_choice(c))];
        for (std::string_view code : v.codes)
            for (std::string_view ext : MODEL_EXTS)
                map.emplace(model_rel(code, ext), std::string(hdm_model_file(code, ext)));
    }
}

// [SECTION] Cached streams

// "<size> <sha-256 in hex>\n" of the bytes a cache was made from.
static std::string source_sum(std::span<const uint8_t> data) {
    uint8_t md[32];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string s = std::to_string(data.size()) + " ";
    static const char HEX[] = "0123456789abcdef";
    for (unsigned i = 0; i < len; i++) {
        s += HEX[md[i] >> 4];
        s += HEX[md[i] & 15];
    }
    return s + "\n";
}

std::string zlib_cached(std::string_view path, std::span<const uint8_t> data) {
    std::string zpath = std::string(path) + ".z", sum_path = zpath + ".sum";
    std::string cache, sum;
    uLong adler = adler32(0, nullptr, 0);
    for (size_t at = 0; at < data.size();) {
        size_t n = std::min<size_t>(data.size() - at, size_t(1) << 30);
        adler = adler32(adler, data.data() + at, uInt(n));
        at += n;
    }
    // The Adler-32 trailer alone is a weak witness: an edited model file can
    // share it. The recorded size and SHA-256 decide.
    if (file_read(zpath, &cache) && cache.size() >= 7 && file_read(sum_path, &sum)) {
        const uint8_t* tail = reinterpret_cast<const uint8_t*>(cache.data()) + cache.size() - 4;
        if (be32(tail) == uint32_t(adler) && sum == source_sum(data)) return cache;
    }
    std::vector<uint8_t> packed;
    zlib_compress(packed, data);
    if (packed.size() >= data.size()) return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    std::string z(reinterpret_cast<const char*>(packed.data()), packed.size());
    // The sum goes last: a cache without its sum is never used.
    unlink(sum_path.c_str());
    if (file_write_atomic(zpath, z)) (void)file_write_atomic(sum_path, source_sum(data));
    return z;
}

// [SECTION] One archive

namespace {

// A model file's stored form, kept for the second language's archive.
struct Stored_Model {
    uint64_t unpacked = 0;
    std::string stored;
};

struct Overlay_Job {
    const Hard_Edits& edits;
    const Model_Map& models;
    std::string& log;
    std::string index;
    std::map<std::string, Stored_Model> stored;  // by file on disk
    std::vector<std::string> outputs;            // every file the rebuild wrote or kept
};

// Writes the bytes whole under a temporary name and renames them over path,
// unless path already holds exactly these bytes: most rebuilds follow an
// option change that leaves the mods alone, and rewriting (and syncing) tens
// of megabytes of unchanged extensions would stall the window that asked.
bool write_whole(std::string_view path, const std::vector<uint8_t>& bytes) {
    std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string old;
    if (file_read(path, &old) && old == data) return true;
    return file_write_atomic(path, data);
}

// One file list and archive pair; false stops the overlay.
bool mods_archive(Overlay_Job& job, std::string_view list_rel, std::string_view archive_rel) {
    std::string list_path(game_data_file(list_rel)), archive_path(game_data_file(archive_rel));
    if (!file_exists(list_path) || !file_exists(archive_path)) return true;

    std::string list_bytes;
    if (!file_read(list_path, &list_bytes)) {
        job.log += temp_printf("mods: cannot read %s\n", list_path.c_str());
        return false;
    }
    Filelist list;
    if (!filelist_read({reinterpret_cast<const uint8_t*>(list_bytes.data()), list_bytes.size()}, &list)) {
        job.log += temp_printf("mods: %s is not a filelist this launcher reads\n", list_path.c_str());
        return false;
    }
    int fd = open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        job.log += temp_printf("mods: cannot open %s\n", archive_path.c_str());
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    uint64_t size = uint64_t(st.st_size);

    std::vector<uint8_t> ext(16);
    memcpy(ext.data(), "ZQREXT01", 8);
    le_store(ext.data() + 8, size, 8);

    int64_t changed = 0;
    for (size_t i = 0; i < list.entries.size(); i++) {
        Filelist_Fields f = filelist_fields(list.entries[i].text);
        if (f.count != 4) continue;
        std::string path(f.parts[3]);
        std::vector<uint8_t> packed_table;
        std::string_view stored;
        uint64_t unpacked = 0;
        if (auto e = job.edits.find(path); e != job.edits.end()) {
            std::vector<uint8_t> table;
            if (!archive_entry(fd, f.span(), &table)) {
                job.log += temp_printf("Hard Mode: cannot read %s from %s\n", path.c_str(), archive_path.c_str());
                close(fd);
                return false;
            }
            if (!wdb_apply(table, e->second, job.log)) {
                job.log += temp_printf("Hard Mode: %s is not a table this launcher reads\n", path.c_str());
                close(fd);
                return false;
            }
            unpacked = table.size();
            zlib_compress(packed_table, table);
            if (packed_table.size() >= table.size()) packed_table = std::move(table);
            stored = {reinterpret_cast<const char*>(packed_table.data()), packed_table.size()};
        } else if (auto m = job.models.find(path); m != job.models.end()) {
            auto known = job.stored.find(m->second);
            if (known == job.stored.end()) {
                std::string data;
                if (!file_read(m->second, &data)) {
                    job.log += temp_printf("Body Sculpting: cannot read %s\n", m->second.c_str());
                    close(fd);
                    return false;
                }
                Stored_Model sm{data.size(),
                                zlib_cached(m->second, {reinterpret_cast<const uint8_t*>(data.data()), data.size()})};
                job.outputs.push_back(m->second + ".z");
                job.outputs.push_back(m->second + ".z.sum");
                known = job.stored.emplace(m->second, std::move(sm)).first;
            }
            unpacked = known->second.unpacked;
            stored = known->second.stored;
        } else {
            continue;
        }
        while ((size + ext.size() - 16) % 2048) ext.push_back(0);
        uint64_t sector = (size + ext.size() - 16) / 2048;
        size_t at = ext.size();
        ext.resize(at + stored.size());
        memcpy(ext.data() + at, stored.data(), stored.size());
        filelist_set_text(list, i,
                          temp_printf("%llx:%llx:%llx:%s", (unsigned long long)sector, (unsigned long long)unpacked,
                                      (unsigned long long)stored.size(), path.c_str()));
        changed++;
    }
    close(fd);
    if (changed == 0) return true;

    std::string_view mods = data_path("mods");
    std::string sys(pjoin({mods, "sys"}));
    if (!make_dirs(sys)) {
        job.log += temp_printf("mods: cannot make %s\n", sys.c_str());
        return false;
    }
    std::vector<uint8_t> new_list;
    if (!filelist_write(list, &new_list)) {
        job.log += temp_printf("mods: %s cannot hold the changes\n", list_path.c_str());
        return false;
    }
    std::string list_out(pjoin({mods, list_rel})), ext_out = std::string(pjoin({mods, archive_rel})) + ".zqrext";
    if (!make_dirs(pjoin({list_out, ".."})) || !make_dirs(pjoin({ext_out, ".."})) || !write_whole(list_out, new_list) ||
        !write_whole(ext_out, ext)) {
        job.log += temp_printf("mods: cannot write in %s\n", temp_cstr(mods));
        return false;
    }
    job.outputs.push_back(list_out);
    job.outputs.push_back(ext_out);
    job.index += temp_printf("%.*s %.*s %llu\n", int(list_rel.size()), list_rel.data(), int(archive_rel.size()),
                             archive_rel.data(), (unsigned long long)size);
    job.log += temp_printf("mods: %ld entries changed in %s\n", long(changed), temp_cstr(path_base(archive_rel)));
    return true;
}

} // namespace

// [SECTION] The stamp
//
// Most rebuilds follow an option change that leaves the mods alone, and a
// full one reads, hashes and compares tens of megabytes. "zqr_mods.stamp"
// records what the last successful rebuild started from and what it left:
// a digest of the table edits, the model map, and for every file it read or
// wrote its device, inode, size, modification and change times. When all of
// that still holds, the overlay on disk is the one a rebuild would write.
// The change time moves with every write and cannot be set back, so an
// edited file never matches; a file changed in the last second may still
// be changing within one clock tick, and a rebuild that read such a file
// writes no stamp.

static int64_t realtime_ns() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t (*overlay_clock)() = realtime_ns;

namespace {

constexpr int64_t SETTLED_NS = 1'000'000'000;

// "<dev> <inode> <size> <mtime ns> <ctime ns> <path>\n", or "- <path>\n"
// for a file that does not exist. Clears *settled when the file changed
// within SETTLED_NS of now.
std::string file_sig(std::string_view path, int64_t now = 0, bool* settled = nullptr) {
    std::string p(path);
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return "- " + p + "\n";
    int64_t ctime = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    if (settled && ctime > now - SETTLED_NS) *settled = false;
    char head[128];
    snprintf(head, sizeof head, "%llu %llu %lld %lld.%09ld %lld ", (unsigned long long)st.st_dev,
             (unsigned long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
             long(st.st_mtim.tv_nsec), (long long)ctime);
    return head + p + "\n";
}

// The pairs overlay_make visits, in its order.
std::vector<std::pair<std::string, std::string>> overlay_pairs(bool edits, bool models) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* lang : {"u", "c"}) {
        std::string l(lang);
        if (edits) pairs.emplace_back("sys/filelist" + l + ".win32.bin", "sys/ulmar_img" + l + ".win32.bin");
        if (models) pairs.emplace_back("sys/filelist_scr" + l + ".win32.bin", "sys/ulmar_scr" + l + ".win32.bin");
    }
    return pairs;
}

// Everything a rebuild starts from; *settled as file_sig.
std::string overlay_inputs(const Hard_Edits& edits, const Model_Map& models, int64_t now, bool* settled) {
    std::string s = "zqr-stamp 1\n", e;
    for (const auto& [path, list] : edits) {
        e += path;
        e += '\0';
        for (const Wdb_Edit& w : list)
            e += w.record + '\0' + std::to_string(w.word) + '\0' + w.type + '\0' + w.value + '\0';
        e += '\n';
    }
    s += "edits " + source_sum({reinterpret_cast<const uint8_t*>(e.data()), e.size()});
    for (const auto& [rel, file] : models) s += "model " + rel + "\n" + file_sig(file, now, settled);
    for (const auto& [list, archive] : overlay_pairs(!edits.empty(), !models.empty())) {
        s += file_sig(game_data_file(list), now, settled);
        s += file_sig(game_data_file(archive), now, settled);
    }
    return s;
}

// The log the stamped rebuild wrote, when the stamp at path was made from
// these inputs and every file it names is as it left it.
std::optional<std::string> stamp_holds(const std::string& path, std::string_view inputs) {
    std::string stamp;
    if (!file_read(path, &stamp) || !stamp.starts_with(inputs)) return std::nullopt;
    std::string_view rest = std::string_view(stamp).substr(inputs.size());
    if (!rest.starts_with("out\n")) return std::nullopt;
    rest.remove_prefix(4);
    while (!rest.starts_with("log\n")) {
        size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;
        std::string_view line = rest.substr(0, nl + 1);
        // The path follows "- " or the fifth space.
        bool missing = line.starts_with("- ");
        size_t at = missing ? 2 : 0;
        for (int k = 0; !missing && k < 5; k++) {
            size_t sp = line.find(' ', at);
            if (sp == std::string_view::npos) return std::nullopt;
            at = sp + 1;
        }
        if (file_sig(line.substr(at, line.size() - at - 1)) != line) return std::nullopt;
        rest.remove_prefix(nl + 1);
    }
    return std::string(rest.substr(4));
}

} // namespace

// [SECTION] The overlay

bool overlay_make(std::string& log) {
    std::string index_path(data_path("mods", "zqr_mods.txt")), stamp_path(data_path("mods", "zqr_mods.stamp"));
    auto none = [&] {
        unlink(index_path.c_str());
        unlink(stamp_path.c_str());
        return false;
    };
    if (settings_get(&Settings::game_dir).empty()) return none();

    size_t log_mark = log.size();
    Hard_Edits edits;
    if (!hard_edits(log, &edits)) return none();
    Model_Map models;
    sculpt_files(models);
    hdm_files(models);
    if (edits.empty() && models.empty()) return none();

    bool settled = true;
    std::string inputs = overlay_inputs(edits, models, overlay_clock(), &settled);
    if (std::optional<std::string> old = stamp_holds(stamp_path, inputs)) {
        log.resize(log_mark);
        log += *old;
        return true;
    }
    none();

    Overlay_Job job{edits, models, log, {}, {}, {}};
    for (const auto& [list, archive] : overlay_pairs(!edits.empty(), !models.empty())) {
        size_t mark = temp_mark();
        bool ok = mods_archive(job, list, archive);
        temp_rewind(mark);
        if (!ok) return none();
    }
    if (job.index.empty() || !file_write_atomic(index_path, job.index)) return none();
    job.outputs.push_back(index_path);

    if (settled) {
        std::string stamp = inputs + "out\n";
        bool plain = true;
        for (const std::string& p : job.outputs) {
            plain = plain && p.find('\n') == std::string::npos;
            stamp += file_sig(p);
        }
        if (plain) (void)file_write_atomic(stamp_path, stamp + "log\n" + log.substr(log_mark));
    }
    return true;
}

} // namespace launcher
