#pragma once
// Running one piece of work on several threads at once: the unpackers and
// the compile share a queue that each thread takes from until it is empty.
#include <cstdint>

// Calls work(arg) on n threads at once (n below 1 counts as 1), the calling
// thread being one of them, and returns when every call has returned. A
// thread that cannot be started only leaves the work to fewer: at the least
// the caller does it all. work must be safe to run on several threads at
// once; the threads started here free their temporary memory (temp.h) when
// it returns, the caller's is left as it is. Any thread.
void workers_run(int64_t n, void (*work)(void*), void* arg);

// The same with a callable, called as f() on each thread.
template <class F>
void workers_run(int64_t n, F& f) {
    workers_run(
        n, [](void* p) { (*static_cast<F*>(p))(); }, &f);
}
