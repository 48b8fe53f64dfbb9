#pragma once
// What a cross build leaves beside its linked program: the folder's README
// and configuration file, the AppImage, or the signed APK. Task thread, inside
// the build.
#include <string_view>

#include "launcher/build/cross_targets.h"

namespace launcher {

struct Task;

// Writes the outputs of a cross build for target into out_dir from the
// linked program bin (packed as an AppImage when as_appimage). False, after
// logging its own lines, when they cannot be written.
bool cross_write_extras(Task& t, const Cross_Target& target, std::string_view out_dir, std::string_view bin,
                        bool as_appimage);

} // namespace launcher
