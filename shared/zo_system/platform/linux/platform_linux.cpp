// Linux specifics of the platform layer: where SDL2 is looked for.
#include "shared/zo_system/platform/platform.h"

#include <climits>
#include <unistd.h>

namespace platform {

const char* const SDL_LIB_NAME = "libSDL2-2.0.so.0";
const std::string_view SDL_NOT_FOUND =
    zo_i18n::tr_later("SDL2 was not found (it comes in Debian's libsdl2-2.0-0 package: apt-get install libsdl2-2.0-0)");

std::string exe_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string p(buf, (size_t)n);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

}  // namespace platform
