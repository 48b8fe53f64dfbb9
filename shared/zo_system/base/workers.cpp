/*
 * Runs one callback on the calling thread and on up to n - 1 pthreads, which all share a single
 * Work record on the caller's stack; joining each started thread before returning keeps that
 * record alive.
 */
#include "shared/zo_system/base/workers.h"

#include <pthread.h>
#include <vector>

#include "shared/zo_system/base/temp.h"

namespace {

struct Work {
    void (*work)(void*);
    void* arg;
};

void* work_thread(void* p) {
    const Work* w = static_cast<const Work*>(p);
    w->work(w->arg);
    temp_reset();
    return nullptr;
}

}  // namespace

void workers_run(int64_t n, void (*work)(void*), void* arg) {
    Work w{work, arg};
    std::vector<pthread_t> started;
    for (int64_t k = 1; k < n; k++) {
        pthread_t th;
        if (pthread_create(&th, nullptr, work_thread, &w) == 0) started.push_back(th);
    }
    work(arg);
    for (pthread_t th : started) pthread_join(th, nullptr);
}
