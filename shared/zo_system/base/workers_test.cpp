// workers_run: the caller is one of the threads, and it returns only after
// every call has. A thread's id stays its own until it is joined, so n
// calls on n threads show n ids.
#include "shared/zo_system/base/workers.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <set>

#include <gtest/gtest.h>

TEST(workers, the_caller_is_one_of_n_and_all_are_done_on_return) {
    for (int64_t n : {-1, 0, 1, 4}) {
        std::mutex mu;
        std::set<pthread_t> threads;
        std::atomic<int> done{0};
        auto work = [&] {
            std::lock_guard lock(mu);
            threads.insert(pthread_self());
            done++;
        };
        workers_run(n, work);
        const int want = n < 1 ? 1 : int(n);
        EXPECT_EQ(done.load(), want) << n;
        EXPECT_EQ(threads.size(), size_t(want)) << n;
        EXPECT_TRUE(threads.count(pthread_self())) << n;
    }
}
