#pragma once
// The answers of slow probes of programs (does this compiler build and run
// the probe program, which encoders does this FFmpeg have, which Wine is
// this), kept in the data folder's PROBES_FILE so that the next check need
// not start them again: a check with nothing changed then starts no
// program at all.
//
// An answer is kept under a slot (what was asked of which path) together
// with its stamp: the identity of the program and of everything else the
// answer depends on. A stamp that differs, however slightly, means the
// program is probed again and its new answer replaces the old. Only
// definite answers are kept; a caller forgets a slot whose program now
// fails, so that the next check looks again.
//
// The file is read on each look-up and written whole (atomically) on each
// change, under one lock: a handful of small lines, and a Clear Cache that
// deletes it is seen at once.
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

// The identity of the program at `path` for a stamp (file_identity, links
// followed). Empty when it cannot be examined, or when it was changed so
// recently (within the file system's clock step) that a change made after
// this look could leave every field as it is: an answer made now could then
// outlive the file it was made for.
std::string probe_file_stamp(std::string_view path);

// 64-bit FNV-1a of s, for stamps that depend on a text.
uint64_t text_hash(std::string_view s);

// True, with *answer set, when `slot` holds an answer made for exactly
// `stamp`.
bool probe_answer(std::string_view slot, std::string_view stamp, std::string* answer);
// Keeps `answer` for `slot` and `stamp`, replacing the slot's earlier one.
// Nothing when the stamp is empty. A failed write only costs the next run
// a probe.
void probe_keep(std::string_view slot, std::string_view stamp, std::string_view answer);
// Drops the slot's answer, if any.
void probe_forget(std::string_view slot);

}  // namespace launcher
