#pragma once
// The whole build of the game as the body of the background task: check the
// game, unpack and prune the sources, probe the PGO profile, compile what
// changed, link, and for this computer write the configuration file, the
// build stamp and the desktop entry; for another computer hand the linked
// result to the cross outputs. Everything is reported through the task's
// log, status and failed flag; nothing is returned. Task thread only.
//
// A build with nothing to do costs next to nothing: no block of the bundle
// is decoded while the data folder's record of the last unpack
// (SOURCES_RECORD) still vouches for every source, and only the blocks of
// the sources it cannot vouch for otherwise; the link is skipped while
// "link.sig" in the object folder shows the same command, the same input
// files and the program it made.
#include <string_view>

#include "launcher/build/cross_targets.h"

namespace launcher {

struct Task;

void build_task(Task& t, const Build_Spec& spec);

// The PGO step: empties pgo_profile; with the pgo setting on, a Clang and a
// profile in the sources, compiles a one-line probe with the profile and
// keeps the profile when the compiler accepts it. Logs one line whenever
// the setting is on.
void pgo_prepare(Task& t, const Build_Spec& spec, std::string_view compiler);

// The task body "Build": build_task for this computer.
void native_build_task(Task& t);
// The command line's "Build", which no check ran before: native_build_task
// with check_all_task beside it (Side_Check, game.h). What needs none of
// the check's answers goes ahead, and the compile starts with the compiler
// the check is about to choose (compiler_guess); before anything of it is
// reported or kept the build waits for the answer, and when the check chose
// otherwise, what was done with the guess is void: the log is what it would
// have been after the check, with the compiler it chose or with the failure
// of finding none. Ends after the check.
void checked_native_build_task(Task& t);

}  // namespace launcher
