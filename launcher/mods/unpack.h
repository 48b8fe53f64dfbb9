#pragma once
// Unpacking the entries of one archive on every CPU. The entries of a ZIP,
// and those of a RAR5 archive that is not solid, do not depend on one
// another: each is read, inflated or decoded, checked and written by
// whichever of the job's workers takes it next (one per CPU the process may
// use, the calling thread among them). Callers: the HD Project and the HD
// Fonts and GUI imports, on the background task's thread; unpack_entries
// joins every worker it started before it returns.
//
// What each entry goes through is that of zip.h: a file already at the
// target with the entry's size and CRC-32 is kept (resumable imports);
// otherwise the entry is unpacked under its number into the job's staging
// folder, through a ".part" file renamed once its checksum matched, and
// then renamed to its target. So a cancel or a failure leaves nothing
// half-written outside the staging folder, and an entry named like another
// entry's temporary file ("a.dds.part" beside "a.dds") is never overwritten
// by it. An item's target is its name joined under the job's root with
// entry_join, which the caller has already done once to skip any name
// that would lead out of it.
//
// Memory: each worker holds its own buffers of at most 256 KiB, no larger
// than the largest piece it has met (zip.h), and the job no more than the
// caller's items (views, a few dozen bytes each). A RAR5
// entry also needs a window of up to its dictionary's size; the windows of
// all workers together stay within one budget, and an entry whose window
// alone is larger runs while no other window is held.
#include "launcher/mods/zip.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rar5 {
struct Rar_Entry;
}

namespace launcher {

struct Task;

// One entry to unpack, and where to.
struct Unpack_Item {
    const Zip_Entry* zip = nullptr;        // a ZIP's entry, or
    const rar5::Rar_Entry* rar = nullptr;  // a RAR5 archive's
    std::string_view rel;                  // its path below the job's root (the caller's memory)
};

// Bytes that the RAR5 windows of one job may hold together.
inline constexpr int64_t UNPACK_WINDOW_BUDGET = int64_t(40) << 20;

struct Unpack_Job {
    Task* task = nullptr;  // status, progress and cancel; none: nothing shown, nothing cancels
    int fd = -1;           // the open archive
    std::span<const Unpack_Item> items;
    std::string_view root;   // the folder the items' paths lead into
    std::string staging;     // a folder no entry can reach: made empty, removed at the end
    std::string_view label;  // first in the status line: a key of the catalogs (zo_i18n::tr_later)
    float lo = 0, hi = 1;    // the part of the progress bar the job fills
    int64_t workers = 0;     // 0: one per CPU the process may use

    // Results.
    int64_t kept = 0;        // found whole at their target, not unpacked again
    int64_t failed = -1;     // the item whose failure ended the job; -1 for none
    zo_i18n::Text why;       // its reason, in words for the user (zip.h's)
    bool not_moved = false;  // it was unpacked whole but could not be put at its target
};

// Unpacks (or keeps) every item and joins the workers. True when every
// item is at its target. False after a cancel (failed stays -1) or a
// failure: the first item to fail is named, and the other workers stop at
// their next piece without reporting theirs. The staging folder is gone
// either way.
[[nodiscard]] bool unpack_entries(Unpack_Job& job);

// Where the job puts item i (entry_join of its path under the root), in
// temporary memory; empty when the path leads out of the root.
std::string_view unpack_target(const Unpack_Job& job, size_t i);

}  // namespace launcher
