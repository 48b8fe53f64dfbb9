#include "launcher/build/squashfs.h"
#include "shared/zo_system/base/mem.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace launcher {

namespace {

constexpr uint32_t BLOCK_SIZE = 131072;    // data block size (1 << 17)
constexpr size_t META_SIZE = 8192;         // bytes of one metadata block
constexpr uint64_t META_STRIDE = 8194;     // a full metadata block in the image, header included
constexpr uint64_t LIMIT_32 = 1ull << 32;  // basic inodes hold sizes and offsets in 32 bits
constexpr size_t NAME_MAX_LEN = 256;       // what the readers accept
constexpr size_t LISTING_MAX = 65533;      // a basic folder inode's size is the listing + 3, in 16 bits

struct Sq_Node {
    std::string_view name;           // the path component; empty for the root
    int64_t file = -1;               // index of the node's AppDir_File, -1 for a folder
    std::vector<uint32_t> children;  // sorted by name before numbering
    uint32_t inode = 0;              // from 1, in post-order
    uint64_t ref = 0;                // inode table block start << 16 | offset in the block
    uint32_t subdirs = 0;            // child folders, for the link count
    uint32_t data_start = 0;         // image offset of a file's data
};

struct Sq_Writer {
    std::span<const AppDir_File> files;
    std::vector<uint64_t> sizes;  // each file's size: its data's, or its source file's when laid out
    std::vector<Sq_Node> nodes;
    std::string inodes;                // the flat inode table
    std::string dirs;                  // the flat directory table
    std::vector<uint32_t> data_order;  // file nodes in inode order
    uint64_t data_end = 96;            // where the next file's data goes
    uint32_t counter = 0;
    uint32_t mtime = 0;
    zo_i18n::Text why;  // the first reason to refuse, empty while all is well
};

// The reasons about the files, texts of the catalogs: an AppImage that
// cannot be packed says why in the user's language.
zo_i18n::Text cannot_read(const std::string& path) { return zo_i18n::textf("cannot read %s", path.c_str()); }
zo_i18n::Text changed(const std::string& path) {
    return zo_i18n::textf("%s changed while the image was written", path.c_str());
}
// Starts with "cannot write" in English, which the caller tells apart.
zo_i18n::Text cannot_write(const char* reason) { return zo_i18n::textf("cannot write the image: %s", reason); }

// The reference of what starts at position p of a flat table: the start of
// its metadata block in the image (counted from the table's start) in the
// upper bits, its offset inside that block in the low 16. Because nothing is
// compressed, every block before the last holds 8,192 bytes.
uint64_t meta_ref(size_t p) { return ((p / META_SIZE) * META_STRIDE) << 16 | (p % META_SIZE); }

void sq_put_meta(std::string& out, std::string_view table) {
    for (size_t at = 0; at < table.size(); at += META_SIZE) {
        size_t n = std::min(META_SIZE, table.size() - at);
        le_append(out, uint16_t(n | 0x8000), 2);  // bit 15: stored
        out.append(table.substr(at, n));
    }
}

// The child of `node` named `name`; made when missing. `file` is the file's
// index for the path's last component, -1 for a folder on the way. A path
// that meets a file where it needs a folder, or an existing node where its
// file should go, is refused: one of the two files would be lost.
int64_t squashfs_write_child(Sq_Writer& w, std::unordered_map<std::string_view, uint32_t>& index, uint32_t node,
                             std::string_view prefix, std::string_view name, int64_t file) {
    auto it = index.find(prefix);
    if (it != index.end()) {
        const Sq_Node& n = w.nodes[it->second];
        if (file >= 0 && n.file >= 0) {
            w.why = zo_i18n::textf("the path \"%s\" is listed twice", std::string(prefix).c_str());
            return -1;
        }
        if (file >= 0 || n.file >= 0) {
            w.why = zo_i18n::textf("the path \"%s\" is both a file and a folder", std::string(prefix).c_str());
            return -1;
        }
        return it->second;
    }
    uint32_t id = uint32_t(w.nodes.size());
    Sq_Node n;
    n.name = name;
    n.file = file;
    w.nodes.push_back(std::move(n));
    w.nodes[node].children.push_back(id);
    index.emplace(prefix, id);
    return id;
}

// The size of a regular file, or -1. Whether it can be read shows when
// its data is copied.
int64_t source_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
}

bool squashfs_write_tree(Sq_Writer& w) {
    std::unordered_map<std::string_view, uint32_t> index;  // path prefix -> node
    w.nodes.emplace_back();
    w.sizes.reserve(w.files.size());
    for (size_t f = 0; f < w.files.size(); f++) {
        std::string_view path = w.files[f].path;
        uint32_t node = 0;
        size_t start = 0;
        for (;;) {
            size_t slash = path.find('/', start);
            bool last = slash == std::string_view::npos;
            size_t end = last ? path.size() : slash;
            std::string_view name = path.substr(start, end - start);
            if (name.empty() || name == "." || name == "..") {
                w.why =
                    zo_i18n::textf("the path \"%s\" holds an empty, \".\" or \"..\" name", std::string(path).c_str());
                return false;
            }
            if (name.size() > NAME_MAX_LEN) {
                w.why = zo_i18n::textf("the name \"%s\" is longer than 256 bytes", std::string(name).c_str());
                return false;
            }
            int64_t child = squashfs_write_child(w, index, node, path.substr(0, end), name, last ? int64_t(f) : -1);
            if (child < 0) return false;
            node = uint32_t(child);
            if (last) break;
            start = slash + 1;
        }
        uint64_t size = w.files[f].data.size();
        if (!w.files[f].source.empty()) {
            int64_t s = source_size(w.files[f].source);
            if (s < 0) {
                w.why = cannot_read(w.files[f].source);
                return false;
            }
            size = uint64_t(s);
        }
        w.sizes.push_back(size);
        if (size >= LIMIT_32) {
            w.why = zo_i18n::textf("the file \"%s\" is 4 GiB or larger", std::string(path).c_str());
            return false;
        }
    }
    for (Sq_Node& n : w.nodes) {
        // Names are unique within a folder, so any sort gives the one order.
        std::sort(n.children.begin(), n.children.end(),
                  [&](uint32_t a, uint32_t b) { return w.nodes[a].name < w.nodes[b].name; });
    }
    return true;
}

// Numbers the subtree of `node` in post-order and places each file's data
// as its number is given, so the data lies in the image in inode order. Only
// positions are computed here: nothing is copied until all of them fit.
bool squashfs_write_number(Sq_Writer& w, uint32_t node) {
    for (uint32_t c : w.nodes[node].children) {
        if (w.nodes[c].file < 0) {
            if (!squashfs_write_number(w, c)) return false;
            w.nodes[node].subdirs++;
            continue;
        }
        Sq_Node& n = w.nodes[c];
        n.inode = ++w.counter;
        if (w.data_end >= LIMIT_32) {
            w.why = zo_i18n::textf("the data of \"%s\" would start at 4 GiB or later",
                                   w.files[size_t(n.file)].path.c_str());
            return false;
        }
        n.data_start = uint32_t(w.data_end);
        w.data_end += w.sizes[size_t(n.file)];
        w.data_order.push_back(c);
    }
    w.nodes[node].inode = ++w.counter;
    return true;
}

void squashfs_write_inode_header(Sq_Writer& w, uint16_t type, uint16_t perm, uint32_t inode) {
    le_append(w.inodes, type, 2);
    le_append(w.inodes, perm, 2);
    le_append(w.inodes, 0, 2);  // uid index
    le_append(w.inodes, 0, 2);  // gid index
    le_append(w.inodes, w.mtime, 4);
    le_append(w.inodes, inode, 4);
}

bool squashfs_write_dir(Sq_Writer& w, uint32_t node, uint32_t parent_inode) {
    for (uint32_t c : w.nodes[node].children) {
        if (w.nodes[c].file < 0) {
            if (!squashfs_write_dir(w, c, w.nodes[node].inode)) return false;
            continue;
        }
        Sq_Node& n = w.nodes[c];
        const AppDir_File& f = w.files[size_t(n.file)];
        uint64_t size = w.sizes[size_t(n.file)];
        n.ref = meta_ref(w.inodes.size());
        squashfs_write_inode_header(w, 2, f.executable ? 0755 : 0644, n.inode);
        le_append(w.inodes, n.data_start, 4);
        le_append(w.inodes, 0xFFFFFFFF, 4);  // no fragment
        le_append(w.inodes, 0, 4);
        le_append(w.inodes, uint32_t(size), 4);
        for (uint64_t left = size; left > 0;) {
            uint64_t b = std::min<uint64_t>(left, BLOCK_SIZE);
            le_append(w.inodes, uint32_t(b) | 0x01000000, 4);  // bit 24: stored
            left -= b;
        }
    }

    // The listing: runs of entries whose inodes share one metadata block,
    // whose numbers stay within a signed 16-bit step of the run's first, and
    // at most 256 to a run.
    size_t d = w.dirs.size();
    const std::vector<uint32_t>& kids = w.nodes[node].children;
    for (size_t i = 0; i < kids.size();) {
        const Sq_Node& first = w.nodes[kids[i]];
        size_t j = i + 1;
        while (j < kids.size() && j - i < 256) {
            const Sq_Node& n = w.nodes[kids[j]];
            int64_t step = int64_t(n.inode) - int64_t(first.inode);
            if ((n.ref >> 16) != (first.ref >> 16) || step > 32766 || step < -32766) break;
            j++;
        }
        le_append(w.dirs, uint32_t(j - i - 1), 4);
        le_append(w.dirs, uint32_t(first.ref >> 16), 4);
        le_append(w.dirs, first.inode, 4);
        for (size_t k = i; k < j; k++) {
            const Sq_Node& n = w.nodes[kids[k]];
            le_append(w.dirs, uint16_t(n.ref & 0xFFFF), 2);
            le_append(w.dirs, uint16_t(int16_t(int64_t(n.inode) - int64_t(first.inode))), 2);
            le_append(w.dirs, n.file < 0 ? 1 : 2, 2);
            le_append(w.dirs, uint16_t(n.name.size() - 1), 2);
            w.dirs.append(n.name);
        }
        i = j;
    }
    size_t listing = w.dirs.size() - d;
    if (listing >= LISTING_MAX) {
        w.why = zo_i18n::plain_text("a folder holds too many names: its listing would reach 65,533 bytes");
        return false;
    }

    Sq_Node& self = w.nodes[node];
    self.ref = meta_ref(w.inodes.size());
    squashfs_write_inode_header(w, 1, 0755, self.inode);
    le_append(w.inodes, uint32_t((d / META_SIZE) * META_STRIDE), 4);
    le_append(w.inodes, self.subdirs + 2, 4);
    le_append(w.inodes, uint16_t(listing + 3), 2);
    le_append(w.inodes, uint16_t(d % META_SIZE), 2);
    le_append(w.inodes, parent_inode, 4);
    return true;
}

// Lays the image out around the file data: the superblock into *head, the
// tables and the padding into *tail. The image is *head, then the data of
// w.data_order's files one after the other, then *tail.
bool squashfs_write_layout(Sq_Writer& w, std::string* head, std::string* tail) {
    if (!squashfs_write_tree(w)) return false;
    w.mtime = uint32_t(time(nullptr));
    if (!squashfs_write_number(w, 0) || !squashfs_write_dir(w, 0, w.counter + 1)) return false;

    std::string& t = *tail;
    t.clear();
    size_t meta = w.inodes.size() + w.dirs.size();
    t.reserve(meta + meta / 4096 + 4096 + 16);
    uint64_t inode_table_start = w.data_end;
    sq_put_meta(t, w.inodes);
    uint64_t directory_table_start = w.data_end + t.size();
    sq_put_meta(t, w.dirs);
    uint64_t id_block = w.data_end + t.size();
    le_append(t, 0x8004, 2);
    le_append(t, 0, 4);
    uint64_t id_table_start = w.data_end + t.size();
    le_append(t, id_block, 8);
    uint64_t bytes_used = w.data_end + t.size();
    t.resize(t.size() + size_t((4096 - bytes_used % 4096) % 4096), '\0');

    std::string& s = *head;
    s.assign(96, '\0');
    le_store(&s[0], 0x73717368, 4);  // "hsqs"
    le_store(&s[4], w.counter, 4);   // inode count
    le_store(&s[8], w.mtime, 4);
    le_store(&s[12], BLOCK_SIZE, 4);
    le_store(&s[16], 0, 4);       // fragment entries
    le_store(&s[20], 1, 2);       // gzip, though nothing is compressed
    le_store(&s[22], 17, 2);      // block log
    le_store(&s[24], 0x0A1B, 2);  // stored inodes, data, fragments, ids; no fragments, no xattrs
    le_store(&s[26], 1, 2);       // id count
    le_store(&s[28], 4, 2);
    le_store(&s[30], 0, 2);
    le_store(&s[32], w.nodes[0].ref, 8);
    le_store(&s[40], bytes_used, 8);
    le_store(&s[48], id_table_start, 8);
    le_store(&s[56], ~0ull, 8);  // no xattr table
    le_store(&s[64], inode_table_start, 8);
    le_store(&s[72], directory_table_start, 8);
    le_store(&s[80], ~0ull, 8);  // no fragment table
    le_store(&s[88], ~0ull, 8);  // no export table
    return true;
}

constexpr size_t COPY_PIECE = size_t(1) << 20;
constexpr uint64_t SMALL_FILE = 256 * 1024;  // read into the arena rather than copied by the kernel
constexpr size_t SMALL_ARENA = size_t(4) << 20;

// Copies a source file's `size` bytes to fd at its position: by the kernel
// (copy_file_range) where it can, else through *buf. The file must still
// hold exactly `size` bytes: one that changed size since the layout would
// shift every later file's data away from where its inode says it is.
bool copy_source(int out, const AppDir_File& f, uint64_t size, std::string* buf, zo_i18n::Text* err) {
    int in = file_open_read(f.source);
    if (in < 0) {
        *err = cannot_read(f.source);
        return false;
    }
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool kernel = true, ok = true;
    zo_i18n::Text why;
    for (uint64_t left = size; ok && left > 0;) {
        size_t want = size_t(std::min<uint64_t>(left, uint64_t(1) << 30));
        ssize_t n;
        if (kernel) {
            n = copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
                kernel = false;  // nothing was copied by the failed call
                continue;
            }
        } else {
            if (buf->size() < COPY_PIECE) buf->resize(COPY_PIECE);
            n = read(in, buf->data(), std::min(want, COPY_PIECE));
            if (n > 0 && !file_write_all(out, std::string_view(buf->data(), size_t(n)))) {
                why = cannot_write(zo_i18n::errno_reason(errno));
                ok = false;
                break;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = kernel ? cannot_write(zo_i18n::errno_reason(errno)) : cannot_read(f.source);
            ok = false;
        } else if (n == 0) {
            why = changed(f.source);
            ok = false;
        } else {
            left -= uint64_t(n);
        }
    }
    char one;
    if (ok && read(in, &one, 1) != 0) {
        why = changed(f.source);
        ok = false;
    }
    close(in);
    if (!ok) *err = why;
    return ok;
}

// Memory pieces gathered for one writev, written out before a source file
// is copied and at the end.
struct Sq_Out {
    int fd = -1;
    std::vector<iovec> parts;
};

bool sq_out_flush(Sq_Out& o, zo_i18n::Text* err) {
    std::vector<iovec>& parts = o.parts;
    for (size_t i = 0; i < parts.size();) {
        ssize_t n = writev(o.fd, &parts[i], int(std::min<size_t>(parts.size() - i, IOV_MAX)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err = n < 0 ? cannot_write(zo_i18n::errno_reason(errno))
                         : zo_i18n::plain_text("cannot write the image: nothing was written");
            return false;
        }
        // Past what was written; a part written in half keeps its rest.
        for (size_t left = size_t(n); left > 0;) {
            size_t k = std::min(left, parts[i].iov_len);
            parts[i].iov_base = static_cast<char*>(parts[i].iov_base) + k;
            parts[i].iov_len -= k;
            left -= k;
            if (parts[i].iov_len == 0) i++;
        }
        while (i < parts.size() && parts[i].iov_len == 0) i++;
    }
    parts.clear();
    return true;
}

// Appends a source file's `size` bytes to *out.
bool read_source(const AppDir_File& f, uint64_t size, std::string* out, zo_i18n::Text* err) {
    int in = file_open_read(f.source);
    if (in < 0) {
        *err = cannot_read(f.source);
        return false;
    }
    size_t at = out->size();
    out->resize(at + size_t(size));
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        ssize_t n = read(in, out->data() + at + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *err = cannot_read(f.source);
        if (n == 0) *err = changed(f.source);
        ok = n > 0;
        if (ok) done += uint64_t(n);
    }
    char one;
    if (ok && read(in, &one, 1) != 0) {
        *err = changed(f.source);
        ok = false;
    }
    close(in);
    return ok;
}

}  // namespace

bool squashfs_write(std::span<const AppDir_File> files, std::string* image, zo_i18n::Text* err) {
    Sq_Writer w;
    w.files = files;
    image->clear();
    std::string head, tail;
    zo_i18n::Text why;
    if (!squashfs_write_layout(w, &head, &tail)) {
        if (err) *err = w.why;
        return false;
    }
    image->reserve(w.data_end + tail.size());
    huge_pages(image->data(), image->capacity());
    image->append(head);
    for (uint32_t c : w.data_order) {
        const AppDir_File& f = w.files[size_t(w.nodes[c].file)];
        if (f.source.empty()) {
            image->append(f.data);
        } else if (!read_source(f, w.sizes[size_t(w.nodes[c].file)], image, &why)) {
            image->clear();
            if (err) *err = why;
            return false;
        }
    }
    image->append(tail);
    return true;
}

bool squashfs_write_fd(std::span<const AppDir_File> files, int fd, zo_i18n::Text* err) {
    Sq_Writer w;
    w.files = files;
    std::string head, tail, buf;
    zo_i18n::Text why;
    if (!squashfs_write_layout(w, &head, &tail)) {
        if (err) *err = w.why;
        return false;
    }
    Sq_Out o;
    o.fd = fd;
    o.parts.push_back({head.data(), head.size()});
    // Small source files are read into one arena and go out with the
    // pieces around them in one writev; the arena never grows, so the
    // pieces that point into it stay valid until they are written.
    std::string arena;
    arena.reserve(SMALL_ARENA);
    bool ok = true;
    for (uint32_t c : w.data_order) {
        const AppDir_File& f = w.files[size_t(w.nodes[c].file)];
        uint64_t size = w.sizes[size_t(w.nodes[c].file)];
        if (f.source.empty()) {
            if (!f.data.empty()) o.parts.push_back({const_cast<char*>(f.data.data()), f.data.size()});
            continue;
        }
        if (size <= SMALL_FILE) {
            if (arena.size() + size > SMALL_ARENA) {
                ok = sq_out_flush(o, &why);
                arena.clear();
            }
            size_t at = arena.size();
            ok = ok && read_source(f, size, &arena, &why);
            if (!ok) break;
            if (size > 0) o.parts.push_back({arena.data() + at, size_t(size)});
            continue;
        }
        ok = sq_out_flush(o, &why) && copy_source(fd, f, size, &buf, &why);
        arena.clear();
        if (!ok) break;
    }
    if (ok) {
        o.parts.push_back({tail.data(), tail.size()});
        ok = sq_out_flush(o, &why);
    }
    if (!ok && err) *err = why;
    return ok;
}

}  // namespace launcher
