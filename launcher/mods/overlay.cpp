// The mods overlay. Index: [SECTION] Model files, Cached streams, One
// archive, The overlay.
#include "launcher/mods/overlay.h"

#include "launcher/core/crypto_lib.h"
#include "launcher/core/game.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/mods/deflate.h"
#include "launcher/mods/game_archives.h"
#include "launcher/mods/hard_mode.h"
#include "launcher/mods/hd_models.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <fcntl.h>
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

// "<size> <sha-256 in hex>\n" of the bytes a cache was made from; empty
// when the digest cannot be taken (a sum without it would vouch for any
// bytes of that size).
static std::string source_sum(std::span<const uint8_t> data) {
    uint8_t md[32];
    if (!crypto_sha256(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), md)) return {};
    std::string s = std::to_string(data.size()) + " ";
    static const char HEX[] = "0123456789abcdef";
    for (uint8_t b : md) {
        s += HEX[b >> 4];
        s += HEX[b & 15];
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
        if (be_load(tail, 4) == uint32_t(adler) && sum == source_sum(data) && !sum.empty()) return cache;
    }
    std::vector<uint8_t> packed;
    zlib_compress(packed, data);
    if (packed.size() >= data.size()) return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    std::string z(reinterpret_cast<const char*>(packed.data()), packed.size());
    // The sum goes last: a cache without its sum is never used.
    (void)own_path_unlink(sum_path);
    std::string new_sum = source_sum(data);
    if (!new_sum.empty() && own_path_write(zpath, z) == 0) (void)own_path_write(sum_path, new_sum);
    return z;
}

// [SECTION] One archive

namespace {

// A model file's stored form, kept for the second language's archive.
struct Stored_Model {
    uint64_t unpacked = 0;
    std::string stored;
};

// Where the last rebuild put a model's stored form in one extension, and
// the identity of the model file it came from.
struct Reused {
    std::string model_sig;  // file_sig of the model file then
    uint64_t offset = 0;    // in the extension file
    uint64_t stored = 0, unpacked = 0;
};

// Per extension path: the file_sig it had when the last stamp was written,
// and its entries by model file.
struct Old_Ext {
    std::string sig;
    std::map<std::string, Reused> entries;
};

// One file list and archive pair: paths relative to ulmar_data, and the
// game files they are read from.
struct Pair {
    std::string list_rel, archive_rel, list_path, archive_path;
};

struct Overlay_Job {
    const Hard_Edits& edits;
    const Model_Map& models;
    Mods_Log& log;
    std::string index;
    std::map<std::string, Stored_Model> stored;  // by file on disk
    std::vector<std::string> outputs;            // every file the rebuild wrote or kept
    std::map<std::string, Old_Ext> old;          // from the last stamp, by extension path
    std::string reuse;                           // the stamp's lines for the next rebuild
    int64_t fresh = 0;                           // model entries read and packed from their files
};

std::string file_sig(std::string_view path, int64_t now = 0, bool* settled = nullptr);

// Writes a new file beside its final path in one pass, through a buffer,
// and renames it into place once complete (a reader sees the old file or
// the new one whole). The files are rebuilt from the mods whenever lost, so
// they are not synced: a rebuild must not wait for tens of megabytes to
// reach the disk.
struct Stream_File {
    std::string path, tmp;
    int fd = -1;
    bool ok = true;
    uint64_t pos = 0;
    std::vector<uint8_t> buf;

    explicit Stream_File(std::string p) : path(std::move(p)) {
        static std::atomic<uint64_t> serial{0};
        tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
        fd = own_path_open_write(tmp, Own_Write::New, 0644);
        ok = fd >= 0;
        buf.reserve(1 << 20);
    }
    // Appends to the open file `append_fd` (taken over) from its end `end`.
    Stream_File(int append_fd, uint64_t end) : fd(append_fd), pos(end) {
        ok = fd >= 0 && lseek(fd, off_t(end), SEEK_SET) == off_t(end);
        buf.reserve(1 << 20);
    }
    ~Stream_File() {
        if (fd >= 0) {
            close(fd);
            if (!tmp.empty()) (void)own_path_unlink(tmp);
        }
    }
    void flush() {
        if (ok && !buf.empty()) ok = file_write_all(fd, {reinterpret_cast<const char*>(buf.data()), buf.size()});
        buf.clear();
    }
    void put(const uint8_t* p, size_t n) {
        pos += n;
        if (n >= buf.capacity()) {
            flush();
            ok = ok && file_write_all(fd, {reinterpret_cast<const char*>(p), n});
            return;
        }
        if (buf.size() + n > buf.capacity()) flush();
        buf.insert(buf.end(), p, p + n);
    }
    void zeros(size_t n) {
        pos += n;
        if (buf.size() + n > buf.capacity()) flush();
        buf.resize(buf.size() + n, 0);
    }
    // n bytes of another file from offset `from`, copied by the kernel.
    void copy(int src, uint64_t from, uint64_t n) {
        flush();
        pos += n;
        loff_t in = loff_t(from);
        while (ok && n > 0) {
            ssize_t k = copy_file_range(src, &in, fd, nullptr, size_t(std::min<uint64_t>(n, 1u << 30)), 0);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                // No kernel copy here (another file system, an old kernel):
                // through memory.
                std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(n, 1u << 22)));
                ssize_t r = pread(src, chunk.data(), chunk.size(), in);
                if (r <= 0) {
                    ok = false;
                    return;
                }
                ok = file_write_all(fd, {reinterpret_cast<const char*>(chunk.data()), size_t(r)});
                k = r;
                in += r;
            }
            n -= uint64_t(k);
        }
    }
    bool finish() {
        flush();
        if (fd >= 0 && close(fd) != 0) ok = false;
        fd = -1;
        if (tmp.empty()) return ok;
        if (ok && own_path_rename(tmp, path) != 0) ok = false;
        if (!ok) (void)own_path_unlink(tmp);
        return ok;
    }
};

// One changed entry of a pair: its bytes now, or a range of the old
// extension.
struct Planned {
    size_t entry = 0;
    std::string path;
    uint64_t unpacked = 0, stored = 0;
    std::string_view bytes;            // when not copied
    std::vector<uint8_t> table;        // a Hard Mode table's stored form
    const Reused* from_old = nullptr;  // copied from the old extension
    std::string model, model_sig;      // a model entry's file and its identity
};

// A digest of one table's edits, one line without its line feed.
std::string edits_sig(const std::vector<Wdb_Edit>& list) {
    std::string e;
    for (const Wdb_Edit& w : list)
        e += w.record + '\0' + std::to_string(w.word) + '\0' + w.type + '\0' + w.value + '\0';
    std::string sum = source_sum({reinterpret_cast<const uint8_t*>(e.data()), e.size()});
    sum.pop_back();
    return sum;
}

// One pair's game files, read: its file list parsed and its archive open.
struct Pair_Read {
    std::string list_bytes;  // the list's entries are views into it
    Filelist list;
    int fd = -1;
    uint64_t size = 0;  // of the archive
    ~Pair_Read() {
        if (fd >= 0) close(fd);
    }
};

// The file list and the archive of a pair; false after logging.
bool pair_read(Overlay_Job& job, const Pair& pair, Pair_Read* r) {
    const std::string &list_path = pair.list_path, &archive_path = pair.archive_path;
    if (!file_read(list_path, &r->list_bytes)) {
        job.log.problem(zo_i18n::textf("mods: cannot read %s", list_path.c_str()));
        return false;
    }
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(r->list_bytes.data()), r->list_bytes.size());
    if (!filelist_read(bytes, &r->list)) {
        job.log.problem(zo_i18n::textf("mods: %s is not a filelist this launcher reads", list_path.c_str()));
        return false;
    }
    struct stat st {};
    r->fd = file_open_read(archive_path, &st);
    if (r->fd < 0) {
        job.log.problem(zo_i18n::textf("mods: cannot open %s", archive_path.c_str()));
        return false;
    }
    r->size = uint64_t(st.st_size);
    return true;
}

// The last extension of a pair, when it is still the one the stamp
// describes: the stored forms of unchanged sources are kept in it or
// copied out.
struct Old_File {
    const Old_Ext* ext = nullptr;
    int fd = -1;  // open for reading and appending
    uint64_t size = 0;
    ~Old_File() {
        if (fd >= 0) close(fd);
    }
};

// The extension at ext_out, when the stamp describes it as it is and it was
// made for an archive of this very size (the sectors of its entries, and
// its header, hold); else *o stays empty.
void old_extension(Overlay_Job& job, const std::string& ext_out, uint64_t size, Old_File* o) {
    auto known = job.old.find(ext_out);
    if (known == job.old.end() || file_sig(ext_out) != known->second.sig) return;
    o->fd = own_path_open_write(ext_out, Own_Write::Keep, 0666, Own_Access::Read_Write);
    struct stat st {};
    uint8_t head[16];
    if (o->fd >= 0 && fstat(o->fd, &st) == 0 && uint64_t(st.st_size) >= 16 && pread(o->fd, head, 16, 0) == 16 &&
        memcmp(head, "ZQREXT01", 8) == 0 && le_load(head + 8, 8) == size) {
        o->ext = &known->second;
        o->size = uint64_t(st.st_size);
    } else if (o->fd >= 0) {
        close(o->fd);
        o->fd = -1;
    }
}

// The stored form the old extension holds for p's source as it is now, or
// null.
const Reused* reusable(const Old_Ext* old, const Planned& p) {
    if (!old) return nullptr;
    auto it = old->entries.find(p.model);
    return it != old->entries.end() && it->second.model_sig == p.model_sig ? &it->second : nullptr;
}

void take_old(Planned& p, const Reused* r) {
    p.from_old = r;
    p.unpacked = r->unpacked;
    p.stored = r->stored;
}

// A Hard Mode table: kept from the old extension while its edits and the
// archive it comes from are as they were, else read, edited and packed.
// False after logging.
bool plan_table(Overlay_Job& job, const Pair& pair, int fd, const Old_Ext* old, const Filelist_Fields& f,
                const std::vector<Wdb_Edit>& edits, Planned& p) {
    p.model = "table:" + p.path;
    p.model_sig = edits_sig(edits) + " " + file_sig(pair.archive_path);
    if (const Reused* r = reusable(old, p)) {
        take_old(p, r);
        return true;
    }
    std::vector<uint8_t> table;
    if (!archive_entry(fd, f.span(), &table)) {
        job.log.problem(zo_i18n::textf("Hard Mode: cannot read %s from %s", p.path.c_str(), pair.archive_path.c_str()));
        return false;
    }
    if (!wdb_apply(table, edits, job.log)) {
        job.log.problem(zo_i18n::textf("Hard Mode: %s is not a table this launcher reads", p.path.c_str()));
        return false;
    }
    p.unpacked = table.size();
    zlib_compress(p.table, table);
    if (p.table.size() >= table.size()) p.table = std::move(table);
    p.bytes = {reinterpret_cast<const char*>(p.table.data()), p.table.size()};
    p.stored = p.bytes.size();
    return true;
}

// A model file: kept from the old extension while the file is as it was,
// else read and packed (once per rebuild, whichever archives name it).
// False after logging.
bool plan_model(Overlay_Job& job, const Old_Ext* old, const std::string& model, Planned& p) {
    p.model = model;
    p.model_sig = file_sig(p.model);
    if (const Reused* r = reusable(old, p)) {
        take_old(p, r);
        return true;
    }
    auto known = job.stored.find(p.model);
    if (known == job.stored.end()) {
        std::string data;
        if (!file_read(p.model, &data)) {
            job.log.problem(zo_i18n::textf("Body Sculpting: cannot read %s", p.model.c_str()));
            return false;
        }
        Stored_Model sm{data.size(),
                        zlib_cached(p.model, {reinterpret_cast<const uint8_t*>(data.data()), data.size()})};
        job.fresh++;
        known = job.stored.emplace(p.model, std::move(sm)).first;
    }
    job.outputs.push_back(p.model + ".z");
    job.outputs.push_back(p.model + ".z.sum");
    p.unpacked = known->second.unpacked;
    p.bytes = known->second.stored;
    p.stored = p.bytes.size();
    return true;
}

// The entries of the pair's file list that the overlay changes, in list
// order. False after logging.
bool plan_entries(Overlay_Job& job, const Pair& pair, const Pair_Read& r, const Old_Ext* old,
                  std::vector<Planned>* plan) {
    for (size_t i = 0; i < r.list.entries.size(); i++) {
        Filelist_Fields f = filelist_fields(r.list.entries[i].text);
        if (f.count != 4) continue;
        Planned p;
        p.entry = i;
        p.path = std::string(f.parts[3]);
        bool ok = true;
        if (auto e = job.edits.find(p.path); e != job.edits.end())
            ok = plan_table(job, pair, r.fd, old, f, e->second, p);
        else if (auto m = job.models.find(p.path); m != job.models.end()) ok = plan_model(job, old, m->second, p);
        else continue;
        if (!ok) return false;
        plan->push_back(std::move(p));
    }
    return true;
}

// The stamp's line for a stored form at `at` in the extension ext_out.
std::string_view reuse_line(const std::string& ext_out, std::string_view source, uint64_t at, uint64_t stored,
                            uint64_t unpacked, std::string_view sig) {
    return temp_printf("entry %s\t%.*s\t%llu\t%llu\t%llu\t%.*s", ext_out.c_str(), int(source.size()), source.data(),
                       (unsigned long long)at, (unsigned long long)stored, (unsigned long long)unpacked,
                       int(sig.size()), sig.data());
}

// Writes the planned stored forms into the pair's extension (archive_size
// is the archive's) and points the list's entries at them; the stamp's
// lines for the next rebuild go to *reuse. Entries already in the old
// extension stay where they are, and the new ones are appended: a game
// reading it meanwhile (through the old file list) finds every byte it
// knows unchanged, and a change of one model writes only that model. Once
// the extension is more than twice what the file list uses, it is written
// anew, in one pass, in entry order. The writer, still to be finished.
std::unique_ptr<Stream_File> ext_write(const std::string& ext_out, uint64_t archive_size, Old_File& old,
                                       const std::vector<Planned>& plan, Filelist& list, std::string* reuse) {
    uint64_t live = 16, grow = 0;
    for (const Planned& p : plan) {
        live += p.stored + 2047;
        if (!p.from_old) grow += p.stored + 2047;
    }
    bool append = old.ext && old.size + grow <= 2 * live + (uint64_t(8) << 20);
    std::unique_ptr<Stream_File> ext_file;
    if (append) {
        ext_file = std::make_unique<Stream_File>(old.fd, old.size);
        old.fd = -1;  // the writer owns it now
    } else {
        ext_file = std::make_unique<Stream_File>(ext_out);
        uint8_t head[16];
        memcpy(head, "ZQREXT01", 8);
        le_store(head + 8, archive_size, 8);
        ext_file->put(head, 16);
    }
    Stream_File& ext = *ext_file;
    for (const Planned& p : plan) {
        uint64_t at = p.from_old ? p.from_old->offset : 0;
        if (!append || !p.from_old) {
            uint64_t pad = (2048 - (archive_size + ext.pos - 16) % 2048) % 2048;
            ext.zeros(size_t(pad));
            at = ext.pos;
            if (p.from_old) ext.copy(old.fd, p.from_old->offset, p.stored);
            else ext.put(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size());
        }
        uint64_t sector = (archive_size + at - 16) / 2048;
        if (!p.model.empty() && p.model.find_first_of("\t\n") == std::string::npos)
            *reuse += reuse_line(ext_out, p.model, at, p.stored, p.unpacked, p.model_sig);
        filelist_set_text(list, p.entry,
                          temp_printf("%llx:%llx:%llx:%s", (unsigned long long)sector, (unsigned long long)p.unpacked,
                                      (unsigned long long)p.stored, p.path.c_str()));
    }
    // Stored forms that stay in an appended extension unused, for a choice
    // that comes back.
    if (append) {
        std::set<std::string_view> used;
        for (const Planned& p : plan) used.insert(p.model);
        for (const auto& [source, r] : old.ext->entries)
            if (!used.count(source)) *reuse += reuse_line(ext_out, source, r.offset, r.stored, r.unpacked, r.model_sig);
    }
    return ext_file;
}

// One file list and archive pair; false stops the overlay.
bool mods_archive(Overlay_Job& job, const Pair& pair) {
    std::string_view list_rel = pair.list_rel, archive_rel = pair.archive_rel;
    if (!file_exists(pair.list_path) || !file_exists(pair.archive_path)) return true;
    Pair_Read r;
    if (!pair_read(job, pair, &r)) return false;

    std::string_view mods = data_path(DATA_MODS);
    std::string list_out(pjoin({mods, list_rel})), ext_out = std::string(pjoin({mods, archive_rel})) + ".zqrext";
    Old_File old;
    old_extension(job, ext_out, r.size, &old);
    std::vector<Planned> plan;
    if (!plan_entries(job, pair, r, old.ext, &plan)) return false;
    if (plan.empty()) return true;

    std::string sys(pjoin({mods, "sys"}));
    if (own_path_make_dirs(sys) != 0 || own_path_make_dirs(pjoin({list_out, ".."})) != 0 ||
        own_path_make_dirs(pjoin({ext_out, ".."})) != 0) {
        job.log.problem(zo_i18n::textf("mods: cannot make %s", sys.c_str()));
        return false;
    }
    std::string reuse;
    std::unique_ptr<Stream_File> ext = ext_write(ext_out, r.size, old, plan, r.list, &reuse);
    std::vector<uint8_t> new_list;
    if (!filelist_write(r.list, &new_list)) {
        job.log.problem(zo_i18n::textf("mods: %s cannot hold the changes", pair.list_path.c_str()));
        return false;
    }
    Stream_File list_file(list_out);
    list_file.put(new_list.data(), new_list.size());
    if (!ext->finish() || !list_file.finish()) {
        job.log.problem(zo_i18n::textf("mods: cannot write in %s", temp_cstr(mods)));
        return false;
    }
    job.outputs.push_back(list_out);
    job.outputs.push_back(ext_out);
    job.reuse += reuse;
    job.index += temp_printf("%.*s %.*s %llu\n", int(list_rel.size()), list_rel.data(), int(archive_rel.size()),
                             archive_rel.data(), (unsigned long long)r.size);
    job.log.note(zo_i18n::textf("mods: %ld {entry|entries} changed in %s", long(plan.size()),
                                temp_cstr(path_base(archive_rel))));
    return true;
}

}  // namespace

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
//
// After "reuse" the stamp lists, per extension, where each model file's (or
// edited table's) stored form lies in it and the identity of its source
// then: a rebuild after another change takes from there every entry whose
// source is as it was, and packs only the rest.
//
// After "log" come the rebuild's messages, repeated when the stamp holds:
// one a line, as "<p or n>\t<English>\t<format>\t<argument>..." (problem or
// note), tabs, line feeds and backslashes escaped, so that a repeated
// message is shown in the user's language like a new one. A stamp of an
// older form differs in its first line, never holds, and is rebuilt.

static int64_t realtime_ns() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t (*overlay_clock)() = realtime_ns;

namespace {

constexpr int64_t SETTLED_NS = 1'000'000'000;

// "<file_identity> <path>\n", or "- <path>\n" for a file that does not
// exist. Clears *settled when the file changed within SETTLED_NS of now:
// game folders may sit on file systems whose times step by whole seconds.
std::string file_sig(std::string_view path, int64_t now, bool* settled) {
    int64_t changed = 0;
    std::string id = file_identity(path, &changed);
    if (id.empty()) return "- " + std::string(path) + "\n";
    if (settled && changed > now - SETTLED_NS) *settled = false;
    return id + " " + std::string(path) + "\n";
}

// The path of a file_sig line (with its line feed): after "- ", or after
// the four fields of file_identity.
std::optional<std::string_view> sig_path(std::string_view line) {
    if (line.empty() || line.back() != '\n') return std::nullopt;
    size_t at = 0;
    if (line.starts_with("- ")) at = 2;
    else
        for (int k = 0; k < 4; k++) {
            size_t sp = line.find(' ', at);
            if (sp == std::string_view::npos) return std::nullopt;
            at = sp + 1;
        }
    return line.substr(at, line.size() - at - 1);
}

// The pairs overlay_make visits, in its order, with the game files they
// name (game_data_file, which reads the settings: resolved when the
// rebuild is prepared).
std::vector<Pair> overlay_pairs(bool edits, bool models) {
    std::vector<Pair> pairs;
    for (const char* lang : {"u", "c"}) {
        std::string l(lang);
        if (edits) pairs.push_back({"sys/filelist" + l + ".win32.bin", "sys/ulmar_img" + l + ".win32.bin", {}, {}});
        if (models)
            pairs.push_back({"sys/filelist_scr" + l + ".win32.bin", "sys/ulmar_scr" + l + ".win32.bin", {}, {}});
    }
    for (Pair& p : pairs) {
        p.list_path = std::string(game_data_file(p.list_rel));
        p.archive_path = std::string(game_data_file(p.archive_rel));
    }
    return pairs;
}

// Everything a rebuild starts from; *settled as file_sig.
std::string overlay_inputs(const Hard_Edits& edits, const Model_Map& models, const std::vector<Pair>& pairs,
                           int64_t now, bool* settled) {
    std::string s = "zqr-stamp 2\n", e;
    for (const auto& [path, list] : edits) {
        e += path;
        e += '\0';
        for (const Wdb_Edit& w : list)
            e += w.record + '\0' + std::to_string(w.word) + '\0' + w.type + '\0' + w.value + '\0';
        e += '\n';
    }
    s += "edits " + source_sum({reinterpret_cast<const uint8_t*>(e.data()), e.size()});
    for (const auto& [rel, file] : models) s += "model " + rel + "\n" + file_sig(file, now, settled);
    for (const Pair& p : pairs) {
        s += file_sig(p.list_path, now, settled);
        s += file_sig(p.archive_path, now, settled);
    }
    return s;
}

// The stamp's lines for these notes. An argument's own inner format is not
// kept (the overlay's messages have none): it shows as it stands.
std::string log_lines(const Mods_Log& log, size_t from) {
    std::string s;
    for (size_t i = from; i < log.notes.size(); i++) {
        const Mods_Note& n = log.notes[i];
        s += n.problem ? "p" : "n";
        for (std::string_view f : {std::string_view(n.text.en), std::string_view(n.text.format.fmt)}) {
            s += '\t';
            text_field_escape(s, f);
        }
        for (const std::string& a : n.text.format.args) {
            s += '\t';
            text_field_escape(s, a);
        }
        s += "\n";
    }
    return s;
}

// The notes of log_lines; nullopt when a line is not of that form.
std::optional<Mods_Log> log_read(std::string_view rest) {
    Mods_Log log;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;
        std::vector<std::string_view> f = text_split(rest.substr(0, nl), '\t');
        rest.remove_prefix(nl + 1);
        if (f.size() < 3 || (f[0] != "p" && f[0] != "n")) return std::nullopt;
        Mods_Note n;
        n.problem = f[0] == "p";
        n.text.en = text_field_unescape(f[1]);
        n.text.format.fmt = text_field_unescape(f[2]);
        for (size_t k = 3; k < f.size(); k++) n.text.format.args.push_back(text_field_unescape(f[k]));
        log.notes.push_back(std::move(n));
    }
    return log;
}

// The log the stamped rebuild wrote, when the stamp at path was made from
// these inputs and every file it names is as it left it.
std::optional<Mods_Log> stamp_holds(const std::string& path, std::string_view inputs) {
    std::string stamp;
    if (!file_read_at_most(path, &stamp, SMALL_FILE_MAX) || !stamp.starts_with(inputs)) return std::nullopt;
    std::string_view rest = std::string_view(stamp).substr(inputs.size());
    if (!rest.starts_with("out\n")) return std::nullopt;
    rest.remove_prefix(4);
    while (!rest.starts_with("log\n") && !rest.starts_with("reuse\n")) {
        size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;
        std::string_view line = rest.substr(0, nl + 1);
        std::optional<std::string_view> path = sig_path(line);
        if (!path || file_sig(*path) != line) return std::nullopt;
        rest.remove_prefix(nl + 1);
    }
    if (rest.starts_with("reuse\n")) {
        size_t log_at = rest.find("\nlog\n");
        if (log_at == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(log_at + 1);
    }
    return log_read(rest.substr(4));
}

// What the stamp at path says of the extensions it describes: their
// identities then, and where each model file's stored form went.
std::map<std::string, Old_Ext> stamp_extensions(const std::string& path) {
    std::map<std::string, Old_Ext> old;
    std::string stamp;
    if (!file_read_at_most(path, &stamp, SMALL_FILE_MAX)) return old;
    size_t out = stamp.find("\nout\n"), reuse = stamp.find("\nreuse\n"), log = stamp.find("\nlog\n", reuse);
    if (out == std::string::npos || reuse == std::string::npos || log == std::string::npos || reuse < out) return old;
    std::map<std::string, std::string> sigs;  // path -> its line
    std::string_view rest = std::string_view(stamp).substr(out + 5, reuse + 1 - (out + 5));
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl + 1);
        rest.remove_prefix(nl + 1);
        std::optional<std::string_view> path = sig_path(line);
        if (path && !line.starts_with("- ")) sigs[std::string(*path)] = std::string(line);
    }
    rest = std::string_view(stamp).substr(reuse + 7, log + 1 - (reuse + 7));
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl + 1);
        rest.remove_prefix(nl + 1);
        // "entry <ext>\t<model>\t<offset>\t<stored>\t<unpacked>\t<model's file_sig>"
        if (!line.starts_with("entry ")) continue;
        std::vector<std::string_view> f;
        std::string_view l = line.substr(6);
        for (int k = 0; k < 5; k++) {
            size_t tab = l.find('\t');
            if (tab == std::string_view::npos) break;
            f.push_back(l.substr(0, tab));
            l.remove_prefix(tab + 1);
        }
        if (f.size() != 5) continue;
        auto sig = sigs.find(std::string(f[0]));
        if (sig == sigs.end()) continue;
        Old_Ext& e = old[std::string(f[0])];
        e.sig = sig->second;
        Reused r;
        r.offset = strtoull(std::string(f[2]).c_str(), nullptr, 10);
        r.stored = strtoull(std::string(f[3]).c_str(), nullptr, 10);
        r.unpacked = strtoull(std::string(f[4]).c_str(), nullptr, 10);
        r.model_sig = std::string(l);
        e.entries[std::string(f[1])] = std::move(r);
    }
    return old;
}

}  // namespace

// [SECTION] The overlay

namespace {

// What a rebuild starts from, taken where the settings may be read.
struct Overlay_Plan {
    bool game = false;      // a game folder is set
    bool edits_ok = false;  // the Hard Mode edits could be read
    Mods_Log log;           // their messages
    Hard_Edits edits;
    Model_Map models;
    std::vector<Pair> pairs;
};

bool overlay_run(const Overlay_Plan& plan, Mods_Log& log) {
    std::string index_path(data_path(DATA_MODS, "zqr_mods.txt")), stamp_path(data_path(DATA_MODS, "zqr_mods.stamp"));
    auto none = [&] {
        (void)own_path_unlink(index_path);
        (void)own_path_unlink(stamp_path);
        return false;
    };
    if (!plan.game) return none();

    size_t log_mark = log.notes.size();
    log.notes.insert(log.notes.end(), plan.log.notes.begin(), plan.log.notes.end());
    if (!plan.edits_ok) return none();
    const Hard_Edits& edits = plan.edits;
    const Model_Map& models = plan.models;
    if (edits.empty() && models.empty()) return none();

    bool settled = true;
    std::string inputs = overlay_inputs(edits, models, plan.pairs, overlay_clock(), &settled);
    if (std::optional<Mods_Log> old = stamp_holds(stamp_path, inputs)) {
        log.notes.resize(log_mark);
        log.notes.insert(log.notes.end(), old->notes.begin(), old->notes.end());
        return true;
    }
    std::map<std::string, Old_Ext> old = stamp_extensions(stamp_path);
    none();

    Overlay_Job job{edits, models, log, {}, {}, {}, std::move(old), {}, 0};
    for (const Pair& pair : plan.pairs) {
        size_t mark = temp_mark();
        bool ok = mods_archive(job, pair);
        temp_rewind(mark);
        if (!ok) return none();
    }
    if (job.index.empty() || own_path_write(index_path, job.index) != 0) return none();
    job.outputs.push_back(index_path);

    if (settled) {
        std::string stamp = inputs + "out\n";
        bool plain = true;
        for (const std::string& p : job.outputs) {
            plain = plain && p.find('\n') == std::string::npos;
            stamp += file_sig(p);
        }
        if (plain) (void)own_path_write(stamp_path, stamp + "reuse\n" + job.reuse + "log\n" + log_lines(log, log_mark));
    }
    return true;
}

}  // namespace

std::function<bool(Mods_Log& log)> overlay_prepare() {
    auto plan = std::make_shared<Overlay_Plan>();
    plan->game = !settings_get(&Settings::game_dir).empty();
    if (plan->game) {
        plan->edits_ok = hard_edits(plan->log, &plan->edits);
        if (plan->edits_ok) {
            sculpt_files(plan->models);
            hdm_files(plan->models);
            plan->pairs = overlay_pairs(!plan->edits.empty(), !plan->models.empty());
        }
    }
    return [plan](Mods_Log& log) {
        size_t mark = temp_mark();
        bool made = overlay_run(*plan, log);
        temp_rewind(mark);
        return made;
    };
}

bool overlay_make(Mods_Log& log) { return overlay_prepare()(log); }

}  // namespace launcher
