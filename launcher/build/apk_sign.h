#pragma once
// Signed APKs: the stored ZIP of apk_zip.h, signed with APK Signature Scheme
// v2 (ECDSA over P-256 with SHA-256; one signer; no JAR signature files),
// the signing block inserted between the entries and the central directory.
//
// The signing key lives in the data folder: "android_key.bin" (the private
// scalar, 32 bytes big-endian, mode 0600) and "android_cert.der" (its
// self-signed certificate, CN=Corvanthile). Both are made on first use and
// kept, so that each new APK installs over the last one. A pair that cannot
// be used (wrong size, not a valid scalar, an empty certificate, or one whose
// public key is not the key's) is replaced by a new pair, and the old files
// are kept beside it under a dated name.
//
// Task thread only: the key files are touched by one build at a time
// (apk_write hands them to one helper thread of its own).
#include "launcher/build/apk_zip.h"

#include <string_view>
#include <vector>

namespace launcher {

struct Task;

// Writes the signed APK of the entries to out (through a temporary file of
// its own and one rename: a failure leaves an older APK there untouched)
// and fills the entries' crc and offset. The entries go to the file two
// 1 MiB chunks at a time on every processor, each file read once, each
// chunk's v2 digest taken from the bytes on their way, two chunks' at once
// where the processor allows (apk_sha.h) (a chunk that waits
// for a file's CRC-32 is held back until it is known, a few at a time; one
// beyond those is read back from the file), so memory stays a few MiB for
// each processor whatever the APK's size (entries that hold their data in
// memory aside). The key is loaded, or made, on a thread of its own
// meanwhile, and libcrypto with it on its first use in the process
// (crypto_lib.h); a new key's random bytes come from the host's random
// source.
// False when it was not written; the reason is in the task's log as a
// sentence (the caller fails the build).
[[nodiscard]] bool apk_write(Task& task, std::string_view out, std::vector<Apk_Entry>& entries);

}  // namespace launcher
