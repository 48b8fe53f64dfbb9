#pragma once
// Real windows for tests and benchmarks: a private Xvfb display, Mesa's
// software Vulkan driver (lavapipe), a runtime folder, and the Vulkan
// validation layer writing every message to a log file that tests read.
// Nothing here relies on a display that already exists.
#include <string>

// Starts Xvfb on a free display (once per process) and sets DISPLAY,
// VK_ICD_FILENAMES, XDG_RUNTIME_DIR and, when `validation`, the layer and
// its log. False with the reason when Xvfb or lavapipe is missing.
bool harness_start(bool validation, std::string* why);
// The screen of the X server the next harness_start starts, as Xvfb takes
// it ("1920x1200x24"; 1280x1024x24 unless chosen). Nothing once it runs.
void harness_screen(const std::string& geometry);
// Everything the validation layer said so far (empty when it said nothing).
std::string harness_validation_log();
// Empties the validation log (for messages a test provoked on purpose).
void harness_clear_validation_log();
// The display name, e.g. ":12".
const std::string& harness_display();
// Stops Xvfb (also done at exit).
void harness_stop();
