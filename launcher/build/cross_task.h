#pragma once
// The cross build as a task body: the target and CPU the settings choose,
// the cross toolchain, and a Build_Spec for build_task, which unpacks the
// target's system files, compiles into the target's own object folder,
// links and writes the outputs (cross_outputs.h). The command line's
// --cross-build starts it as the task "Cross-Compile"; the Cross-Compile
// tab starts a body that calls it.
namespace launcher {

struct Task;

// Task thread. Without a Clang and its linker it logs why (the toolchain's
// sentence), fails and makes nothing; otherwise logs the target, CPU and
// linker and runs build_task, whose log and failed flag are its outcome.
void cross_build_task(Task& t);

}  // namespace launcher
