#pragma once
// A worker thread for jobs of which only the newest counts (a file that is
// rewritten whole from the latest settings): the window hands a job over
// and draws on at once; while the worker runs one job, a newer one replaces
// any job still waiting, so a burst of changes costs at most two runs and
// the last job handed over is the last one run. wait_idle returns once
// nothing waits or runs (at shutdown, in tests).
//
// Threads: post, idle and wait_idle from any thread (here the window's);
// the jobs run on the worker's own thread, made at the first post and
// detached. A worker therefore lives as long as the process: make it with
// new and never delete it.
//
// Failure: when no thread can be made, post runs the job on its caller's
// thread before returning (and tries to make the thread again at the next
// post). What a job itself fails to do is the job's to report.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <utility>

namespace launcher {

template <class Job>
class Coalescing_Worker {
public:
    explicit Coalescing_Worker(void (*run)(Job& job)) : run_(run) {}
    Coalescing_Worker(const Coalescing_Worker&) = delete;
    Coalescing_Worker& operator=(const Coalescing_Worker&) = delete;

    // Hands job over, in place of one still waiting. When one waits,
    // merge(waiting, job) runs first, under the worker's lock: what of the
    // replaced job must not be lost goes into the new one there.
    template <class Merge>
    void post(Job job, Merge merge) {
        bool threaded = false;
        {
            std::lock_guard lock(mu_);
            if (pending_) merge(static_cast<const Job&>(*pending_), job);
            pending_ = std::move(job);
            if (!started_) {
                pthread_t th;
                if (pthread_create(&th, nullptr, thread_main, this) == 0) {
                    pthread_detach(th);
                    started_ = true;
                }
            }
            threaded = started_;
        }
        if (threaded) {
            cv_.notify_all();
            return;
        }
        std::optional<Job> here;
        {
            std::lock_guard lock(mu_);
            here.swap(pending_);
        }
        if (here) run_(*here);
    }
    void post(Job job) {
        post(std::move(job), [](const Job&, Job&) {});
    }

    // Nothing waits and nothing runs.
    bool idle() {
        std::lock_guard lock(mu_);
        return !pending_ && !busy_;
    }
    void wait_idle() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !pending_ && !busy_; });
    }

private:
    static void* thread_main(void* self) {
        static_cast<Coalescing_Worker*>(self)->loop();
        return nullptr;
    }
    void loop() {
        for (;;) {
            std::optional<Job> job;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return pending_.has_value(); });
                job.swap(pending_);
                busy_ = true;
            }
            run_(*job);
            {
                std::lock_guard lock(mu_);
                busy_ = false;
            }
            cv_.notify_all();
        }
    }

    void (*const run_)(Job& job);
    std::mutex mu_;  // guards the fields below
    std::condition_variable cv_;
    std::optional<Job> pending_;
    bool busy_ = false;
    bool started_ = false;
};

}  // namespace launcher
