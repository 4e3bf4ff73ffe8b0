// A small pool of worker threads on which the codec's own PNGs code their bands. The pool belongs
// to one image: it is started when the image starts and stopped (every worker joined) when the
// image closes, so that nothing of the library runs once zelIOCloseImage has returned. The
// image's own calls, and everything they do with the host's stream, stay on the caller's thread.
#ifndef ZEL_FILEIO_BAND_POOL_H
#define ZEL_FILEIO_BAND_POOL_H

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zelio {

// The most worker threads any image uses, and what the count defaults to at most.
constexpr int32_t kMaxCodecThreads = 8;

// The threads an image codes its bands on: the test control's count, else the environment's
// ZELIO_THREADS, else the cores available, at most kMaxCodecThreads; 1 codes on the caller's
// thread alone (fileio.cpp).
int32_t CodecThreads();

// One piece of work: `run` is called once on a worker with the task itself.
struct BandTask {
    void (*run)(BandTask* task);
    bool done;  // under the pool's lock
};

class BandPool {
public:
    BandPool() = default;
    ~BandPool() { Stop(); }
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // Starts `threads` workers for at most `capacity` tasks queued or running at once; false, with
    // none left running, when any of them cannot start.
    bool Start(int32_t threads, int32_t capacity);
    // Lets the queued and running tasks finish and joins every worker.
    void Stop();
    bool Running() const { return !workers_.empty(); }

    // Queues the task; it must not be queued again before it is done, and no more than the
    // capacity may be queued or running.
    void Submit(BandTask* task);
    // Waits until the task has run.
    void Wait(BandTask* task);
    // Whether the task has run, without waiting.
    bool Done(BandTask* task);

private:
    void Work();

    std::mutex lock_;
    std::condition_variable queued_;    // a task was queued, or the pool is stopping
    std::condition_variable finished_;  // a task is done
    std::vector<BandTask*> ring_;  // the queue: `waiting_` tasks from `head_`
    size_t head_ = 0;
    size_t waiting_ = 0;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

}  // namespace zelio

#endif  // ZEL_FILEIO_BAND_POOL_H
