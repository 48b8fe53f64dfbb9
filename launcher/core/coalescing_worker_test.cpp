// The coalescing worker under a burst: the job in flight finishes, the
// jobs handed over meanwhile replace one another, and only the newest runs
// after it, carrying what merge kept of the ones it replaced.
#include "launcher/core/coalescing_worker.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace launcher {
namespace {

struct Job {
    int n = 0;
    std::vector<int> replaced;  // the jobs this one replaced, oldest first
};

std::mutex mu;  // guards the fields below
std::condition_variable cv;
bool held = false;
int started = 0;
std::vector<Job> ran;

void run(Job& job) {
    std::unique_lock lock(mu);
    started++;
    cv.notify_all();
    cv.wait(lock, [] { return !held; });
    ran.push_back(job);
}

TEST(coalescing_worker, a_burst_runs_the_job_in_flight_then_the_newest) {
    // Its thread lives as long as the process.
    Coalescing_Worker<Job>& w = *new Coalescing_Worker<Job>(run);
    EXPECT_TRUE(w.idle());
    {
        std::lock_guard lock(mu);
        held = true;
    }
    w.post({1, {}});
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [] { return started == 1; });
    }
    EXPECT_FALSE(w.idle());
    auto keep = [](const Job& waiting, Job& job) {
        job.replaced = waiting.replaced;
        job.replaced.push_back(waiting.n);
    };
    for (int n = 2; n <= 5; n++) w.post({n, {}}, keep);
    EXPECT_FALSE(w.idle());
    {
        std::lock_guard lock(mu);
        held = false;
    }
    cv.notify_all();
    w.wait_idle();
    EXPECT_TRUE(w.idle());

    std::lock_guard lock(mu);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].n, 1);
    EXPECT_EQ(ran[1].n, 5);
    EXPECT_EQ(ran[1].replaced, (std::vector<int>{2, 3, 4}));
}

}  // namespace
}  // namespace launcher
