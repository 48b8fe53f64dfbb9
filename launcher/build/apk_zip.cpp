#include "launcher/build/apk_zip.h"

#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

namespace launcher {

namespace {

constexpr uint64_t ZIP_MAX = 0xFFFFFFFFull;  // sizes and offsets are 32-bit
constexpr size_t ENTRIES_MAX = 65535;        // counts are 16-bit

// Padding that puts data starting at `at` on a multiple of align.
uint64_t pad_for(uint64_t at, int64_t align) {
    uint64_t a = align < 1 ? 1 : uint64_t(align);
    return (a - at % a) % a;
}

} // namespace

void apk_add_dir(std::vector<Apk_Entry>& entries, std::string_view dir, std::string_view prefix) {
    std::string d(dir);
    DIR* h = opendir(d.c_str());
    if (!h) return;
    while (dirent* e = readdir(h)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string path = d + "/" + std::string(n);
        std::string name = prefix.empty() ? std::string(n) : std::string(prefix) + "/" + std::string(n);
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            // Links are not followed into folders, so a link loop cannot
            // walk for ever; a link to a file is read like the file.
            struct stat st;
            folder = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) {
            apk_add_dir(entries, path, name);
            continue;
        }
        Apk_Entry a;
        if (!file_read(path, &a.data)) continue;
        a.name = std::move(name);
        a.align = 4;
        entries.push_back(std::move(a));
    }
    closedir(h);
}

Zip_Stored zip_stored(std::span<Apk_Entry> entries) {
    Zip_Stored z;
    if (entries.size() > ENTRIES_MAX) {
        z.why = "it would hold more than 65,535 files";
        return z;
    }
    // Measure first, so that nothing is built for entries that cannot fit.
    uint64_t at = 0, cd = 0;
    for (const Apk_Entry& e : entries) {
        if (e.name.size() > 0xFFFF) {
            z.why = "the name of " + e.name.substr(0, 64) + "... is longer than 65,535 bytes";
            return z;
        }
        uint64_t p = pad_for(at + 36 + e.name.size(), e.align);
        if (6 + p > 0xFFFF) {
            z.why = "the alignment of " + e.name + " is too large";
            return z;
        }
        at += 36 + e.name.size() + p + e.data.size();
        cd += 46 + e.name.size();
        if (at > ZIP_MAX) break;
    }
    if (at + cd + 22 > ZIP_MAX) {
        z.why = "it would reach 4 GiB";
        return z;
    }

    z.bytes.reserve(at + cd + 22);
    for (Apk_Entry& e : entries) {
        e.crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
        e.offset = int64_t(z.bytes.size());
        uint64_t p = pad_for(z.bytes.size() + 36 + e.name.size(), e.align);
        le_append(z.bytes, 0x04034B50, 4);
        le_append(z.bytes, 10, 2);      // version needed
        le_append(z.bytes, 0, 2);       // flags
        le_append(z.bytes, 0, 2);       // stored
        le_append(z.bytes, 0, 2);       // time
        le_append(z.bytes, 0x0021, 2);  // date: 1 January 1980
        le_append(z.bytes, e.crc, 4);
        le_append(z.bytes, uint32_t(e.data.size()), 4);
        le_append(z.bytes, uint32_t(e.data.size()), 4);
        le_append(z.bytes, uint16_t(e.name.size()), 2);
        le_append(z.bytes, uint16_t(6 + p), 2);
        z.bytes += e.name;
        le_append(z.bytes, 0xD935, 2);  // the alignment field, present even without padding
        le_append(z.bytes, uint16_t(2 + p), 2);
        le_append(z.bytes, uint16_t(e.align), 2);
        z.bytes.append(p, '\0');
        z.bytes += e.data;
    }

    z.cd_offset = int64_t(z.bytes.size());
    for (const Apk_Entry& e : entries) {
        le_append(z.bytes, 0x02014B50, 4);
        le_append(z.bytes, 20, 2);      // made by
        le_append(z.bytes, 10, 2);      // needed
        le_append(z.bytes, 0, 2);
        le_append(z.bytes, 0, 2);
        le_append(z.bytes, 0, 2);
        le_append(z.bytes, 0x0021, 2);
        le_append(z.bytes, e.crc, 4);
        le_append(z.bytes, uint32_t(e.data.size()), 4);
        le_append(z.bytes, uint32_t(e.data.size()), 4);
        le_append(z.bytes, uint16_t(e.name.size()), 2);
        le_append(z.bytes, 0, 2);       // no extra field here
        le_append(z.bytes, 0, 2);       // no comment
        le_append(z.bytes, 0, 2);       // disk
        le_append(z.bytes, 0, 2);       // internal attributes
        le_append(z.bytes, 0, 4);       // external attributes
        le_append(z.bytes, uint32_t(e.offset), 4);
        z.bytes += e.name;
    }

    uint64_t cd_size = z.bytes.size() - uint64_t(z.cd_offset);
    le_append(z.bytes, 0x06054B50, 4);
    le_append(z.bytes, 0, 2);
    le_append(z.bytes, 0, 2);
    le_append(z.bytes, uint16_t(entries.size()), 2);
    le_append(z.bytes, uint16_t(entries.size()), 2);
    le_append(z.bytes, uint32_t(cd_size), 4);
    le_append(z.bytes, uint32_t(z.cd_offset), 4);
    le_append(z.bytes, 0, 2);
    z.ok = true;
    return z;
}

} // namespace launcher
