#pragma once
// The game's cutscene movies: listing the ".wmp" containers of the game's
// movie folder with their Bink streams and the MP4 files made from them,
// converting the streams that have no MP4 yet with the bundle's Windows
// converter under Wine (task "Convert Movies"), and cutting fully converted
// containers down to 4,096 bytes after their stream table went to a
// ".heads" side file (task "Discard Movies").
//
// Threads: movies_list and convert_possible only read (the disk, the
// dependency records under deps_mutex) and serve any thread; the two task
// bodies and `conv` belong to the task thread. Both bodies end with
// refresh_game, so the game check's counts follow their work.
#include "launcher/core/mod_services.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct Task;

// A container cut down by Discard Movies keeps exactly this many bytes.
inline constexpr int64_t MOVIE_CUT_SIZE = 4096;

// The containers in the game's ulmar_data/movie folder (found ignoring
// case), in listing order; empty when it cannot be read. A cutscene counts
// as converted only when its MP4 is a regular file of at least 8 bytes (one
// MP4 box): an empty file left by a failed encode is not a movie.
std::vector<Movie> movies_list(std::string_view game_dir);
// The MP4 path of the stream at `offset` of a container whose path without
// ".wmp" is stem: stem.mp4 for the first stream (offset 16), else
// stem_<offset>.mp4.
std::string stream_mp4(std::string_view stem, int64_t offset);
// Whether path holds a converted movie (see movies_list).
bool mp4_converted(std::string_view path);

struct Convert_Check {
    bool possible = false;
    std::string reason;  // empty when possible
};
// Whether the dependencies allow a conversion: a Windows FFmpeg and Wine.
Convert_Check convert_possible();

// The converter's progress, written by convert_task and its line handler.
struct Conv {
    int64_t total = 0;     // cutscenes to convert
    int64_t done = 0;      // cutscenes finished
    std::string name;      // the file being converted
    bool crashed = false;  // Wine reported the converter crashed
};
extern Conv conv;

// Body of the task "Convert Movies".
void convert_task(Task& t);
// Reads one output line of the converter into conv and the task's status.
void convert_task_on_line(Task& t, std::string_view line);
// Body of the task "Discard Movies".
void discard_task(Task& t);

}  // namespace launcher
