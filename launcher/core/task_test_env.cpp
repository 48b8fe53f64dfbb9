// Linked into every test program of the launcher that runs tasks (THREADS
// in vrnt_tests): after its last test the program joins the last task
// thread, as the launcher does before it returns from main. Without this a
// test that waited for the task's end only by its flag left the thread
// unjoined, and the program's exit destroyed the statics of task.cpp while
// that thread could still be waking their waiters.
#include "launcher/core/task.h"

#include <gtest/gtest.h>

namespace {

struct Join_Last_Task : ::testing::Environment {
    void TearDown() override { launcher::task_join_last(); }
};

[[maybe_unused]] ::testing::Environment* const join_last_task = ::testing::AddGlobalTestEnvironment(new Join_Last_Task);

}  // namespace
