#pragma once
// The batch-file interpreter of Body Sculpting. The mod ships one Windows
// batch file per character that asks body-shape questions with `choice`,
// reads an HD Models+ model description with `for /f` and echoes a sculpt
// description into a "*_sculpt.txt" file. The launcher does not run it:
// it interprets the part from the label :CONTSCULPT on, answering every
// question from the user's settings and collecting the echoed lines in
// memory, until the run reaches one of the labels endbatch, missingfiles
// or modifymodel.
//
// A run is a computation over texts: it never touches the disk (the only
// files `for /f` reads are the texts the caller hands in), never starts a
// program, and is bounded: at most BAT_STEPS_MAX statements (and
// BAT_WORK_MAX of parsing), BAT_CALLS_MAX nested calls, BAT_BLOCKS_MAX
// nested blocks, BAT_VAR_MAX bytes in a variable (BAT_VARS_MAX in all) and
// BAT_OUT_MAX bytes of output, each with its own error.
// Arithmetic is 64-bit and wraps (negating or dividing the most negative
// number gives it back). Any thread; no globals.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"

namespace launcher {

inline constexpr int64_t BAT_STEPS_MAX = 1000000;
inline constexpr int64_t BAT_CALLS_MAX = 64;
inline constexpr int64_t BAT_BLOCKS_MAX = 32;
inline constexpr int64_t BAT_VAR_MAX = 32767;
inline constexpr int64_t BAT_VARS_MAX = 16 << 20;  // all variables together
inline constexpr int64_t BAT_OUT_MAX = 16 << 20;
// Statements are parsed and %-expanded again each time they are reached, so
// a long block inside a tight loop costs far more than its statement count
// says. The bytes parsed and expanded (and 32 per statement) are bounded
// too; past the bound the run ends as one that does not end.
inline constexpr int64_t BAT_WORK_MAX = int64_t(256) << 20;

using Bat_Map = std::map<std::string, std::string>;

struct Bat_Result {
    std::string output;   // what the batch echoed into "*_sculpt.txt"; empty on failure
    zo_i18n::Text error;  // a whole sentence for the task log, in the user's language there; empty on success
};

// Runs the batch file of SCULPT_CHARS row `character` (0..2), read from
// data_path("mod_src/sculpt"). answers: question key (as bat_q makes it)
// -> one of the question's keys; files: lower-case file name -> text.
Bat_Result sculpt_make_txt(int64_t character, const Bat_Map& answers, const Bat_Map& files);

// The same run over a batch file's text: bat_name and char_name word the
// messages.
Bat_Result bat_run_text(std::string_view text, std::string_view bat_name, std::string_view char_name,
                        const Bat_Map& answers, const Bat_Map& files);

// The key a question is found under: trimmed, trailing ':' and ' ' cut,
// lower case.
std::string bat_q(std::string_view s);

// set /a: + - * / over integers and variables holding integers, left to
// right in terms and factors. False for an unreadable factor, a division
// by zero or an empty divisor.
[[nodiscard]] bool bat_calc(std::string_view s, const Bat_Map& vars, int64_t* value);

}  // namespace launcher
