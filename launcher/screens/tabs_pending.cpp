// Stand-ins for the tabs and services not built yet (see tabs.h). Each
// block goes when its screen or service lands.
#include "launcher/core/task.h"
#include "launcher/screens/tabs.h"

namespace launcher {

} // namespace launcher
