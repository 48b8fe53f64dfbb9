#pragma once
// Clear Cache: deletes what the launcher made in its data folder and makes
// again when needed (sources, objects, the built game, cross-build outputs,
// the Wine prefix, work folders), never what the user would lose for good:
// the game's saves in cdrive, the Android signing key and certificate, the
// imported button icons, mod sources and HD textures, the settings and
// language files when they are this launcher's own, and any entry the
// launcher does not know (the names are paths.h's DATA_ENTRIES). It deletes
// nothing in a data folder it cannot tell for its own (data_dir_owner: the
// home folder, a folder linked or mounted there without the launcher's mark
// or record), since there a folder named "src" may be the user's. Nothing
// below the data folder is followed (links are deleted, not followed) and
// nothing mounted inside it is entered: such a folder stays, and is named.
// Runs inside a task (task thread).
#include <string_view>

namespace launcher {

struct Task;
struct Settings;

// Deletes the launcher's own entries of the data folder but the kept ones,
// then the build outputs left in its "game" folder; logs each failure and a
// closing sentence. A settings file not in this version's own form is
// deleted and the settings in memory go back to the defaults. True when
// every deletion it tried succeeded; false, changing nothing, when the data
// folder is not the launcher's own or cannot be read.
bool wipe_data_dir(Task& t);
// Whether a settings.txt text is in this version's own form: it holds the
// version line, and each of its lines is one that this version writes for
// the values it holds. Pure: reads only `defaults` and the text.
bool settings_file_exact(std::string_view file_text, const Settings& defaults);

}  // namespace launcher
