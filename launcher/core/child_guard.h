#pragma once
// The child guard: what ends the launcher's child processes when the
// launcher itself ends without ending them (killed, crashed, or simply
// exiting while something it started lingers). Only the built game is
// meant to outlive the launcher; everything else it starts goes with it.
//
// A child of the launcher gets SIGKILL when the launcher dies, however it
// dies, but what that child started does not: a compiler's assembler and
// linker, a shell's commands, Wine's server and services, some of which
// move to a process group or a session of their own. The guard is a small
// process forked from the launcher at its first child start, under a
// process name of its own (CHILD_GUARD_NAME), so that ending the launcher by
// its name leaves the guard to clean up. It reads a pipe whose only writer
// is the launcher. When that pipe reaches end of file the launcher has
// ended, and the guard
//   1. kills the process groups of the children still running,
//   2. runs the stop command of a kept Wine server, for at most
//      CHILD_GUARD_STOP_LIMIT_NS (then kills its group),
//   3. kills every process that carries the launcher's mark
//      (child_guard_mark) in its environment, until none is left: every
//      child gets the mark, and what it starts inherits it, wherever it
//      moved since.
// At the launcher's normal exit the same happens, and the launcher waits
// for the guard, so that when the launcher has ended, so has everything it
// started.
//
// The guard has a second (CHILD_GUARD_SECOND_NAME), started with it, which
// gets every record too and whose pipe ends only when both the launcher and
// the guard have ended: when the guard ended first, or was killed with the
// launcher (kill -9 of both ids), the second does the guard's work; when
// the guard did it, it tells the second, which then ends doing nothing.
// Out of reach: all three killed at once, and a process that both left the
// groups and dropped the mark from its environment.
//
// Threads: every procedure here may be called on any thread. A copy of the
// launcher made by fork that goes on running code (not exec) starts a guard
// of its own at its first child.
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace launcher {

// The guard's process name (what ps, top and killall see).
inline constexpr char CHILD_GUARD_NAME[] = "vrnt-guard";
// Its second's (a name of its own, so that ending the guard by its name
// leaves the second).
inline constexpr char CHILD_GUARD_SECOND_NAME[] = "vrnt-guard-2";
// How the environment entry that marks the launcher's children begins.
inline constexpr char CHILD_GUARD_MARK_ENTRY[] = "VRNT_CHILD_OF=";
// How long the guard lets the stop command run.
inline constexpr int64_t CHILD_GUARD_STOP_LIMIT_NS = 5'000'000'000;

// Starts the guard when it does not run yet and returns the entry
// "VRNT_CHILD_OF=<this launcher>" that every child the guard watches must
// carry in its environment. Empty when the guard could not be started
// (then nothing is marked, and nothing is swept).
std::string child_guard_mark();
// The guard's list of process groups to kill: a child's group is added
// before anything can reap the child and removed before it is reaped, so
// the guard never holds the id of a group that is gone.
void child_guard_add(pid_t group);
void child_guard_remove(pid_t group);
// The command that ends the Wine server the launcher keeps (the program's
// full path first), with the "NAME=VALUE" entries it needs on top of the
// launcher's environment. An empty cmd forgets it.
void child_guard_stop_cmd(std::span<const std::string> cmd, std::span<const std::string> env);
// The guard's process id, or -1 when none runs (for tests).
pid_t child_guard_pid();

}  // namespace launcher
