#pragma once
// Installing a missing dependency: the body behind the install buttons.
// Task thread only.
namespace launcher {

struct Task;

// Runs the install command that detection stored for the Dep_Kind held in
// the task's data word (through run_elevated when it needs administrator
// rights), logs how it ended, and then detects everything again so the
// window shows the new state. A record without an install command changes
// nothing. Fails the task when the command does not start or ends with a
// code other than 0.
void install_dep_task(Task& t);

}  // namespace launcher
