#pragma once
// Body Sculpting apply. The mod reshapes HD Models+'s Ultimate models of
// three characters: its batch file per character (interpreted by
// launcher/mods/batch.h, answered from settings.sculpt) writes a sculpt
// description, and HD Models+'s models tool turns it, then the Ultimate
// description, into model files. sculpt_apply_task keeps the results with a
// marker per character in data_path("sculpt/out"), where the mods overlay
// finds them.
//
// Task thread only. Every failure is one sentence in the task log and the
// failed flag; a character in progress when the job stops keeps no marker.
#include "launcher/mods/batch.h"

#include <cstdint>
#include <string_view>

namespace launcher {

struct Task;

// Task body "Body Sculpting".
void sculpt_apply_task(Task& t);

// The answers to row k's batch file: each shape's question key -> its value
// "1".."9" (out of range counts as 5), and the hair question -> "N" when
// HD Models+'s first character wears a "Normal Hair" variant, else "H".
Bat_Map sculpt_answers(int64_t k);

// Row k's HD Models+ Ultimate descriptions found in folder (names compared
// in lower case): lower-case name -> text. Unreadable ones are left out.
Bat_Map sculpt_models(int64_t k, std::string_view folder);

}  // namespace launcher
