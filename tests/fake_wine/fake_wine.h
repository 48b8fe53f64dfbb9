#pragma once
// The fake Wine of the tests (fake_wine.cpp says what it plays): installing
// it into a folder, steering it with rules and reading its journal; and the
// synthetic movie containers and tool archives it reads.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Links "wine" and "wineserver" in dir (made when missing) to the fake and
// empties its journal and rules. Returns the path of "wine".
std::string fake_wine_install(const std::string& dir);
// Replaces the rules (see fake_wine.cpp), e.g. "bink2mp4.exe#2 crash\n".
void fake_wine_rules(const std::string& dir, const std::string& text);

struct Fake_Wine_Call {
    std::string caller;             // "wine" or "wineserver"
    std::string tool;               // lower-case file name of the program run ("wineboot", "bink2mp4.exe")
    std::vector<std::string> args;  // every argument after the fake's own name
    std::string cwd;
    std::map<std::string, std::string> env;  // WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES when set
};
// The calls in the order they were made.
std::vector<Fake_Wine_Call> fake_wine_calls(const std::string& dir);

// One Bink stream of a synthetic container.
struct Fake_Stream {
    uint32_t frames = 10;
    uint32_t width = 1280, height = 720;
    uint32_t fps_num = 30000, fps_den = 1001;
    uint32_t body = 5000;  // bytes of made-up video after the 48-byte header
};
// A ".wmp" container: the 16-byte header, then each stream's header (its
// length field set, 0 for the last) and body; `tail` bytes follow the last.
std::string fake_wmp(const std::vector<Fake_Stream>& streams, size_t tail = 0);
// The offsets at which fake_wmp puts its streams.
std::vector<int64_t> fake_wmp_offsets(const std::vector<Fake_Stream>& streams);

// An archive as the fake vrnttool reads and writes it, from (path, bytes).
std::string fake_vrnt_archive(const std::vector<std::pair<std::string, std::string>>& entries);
