/*
 * Runs tasks on worker threads in the order they were queued. One mutex guards the ring, its
 * counters, the stop flag and every task's `done`. Start must come before Submit, as it sizes the
 * ring; Stop lets the workers empty the queue before joining them.
 */
#include "platform/fileio/band_pool.h"

#include <new>
#include <system_error>

#include "platform/fileio/fileio_internal.h"

namespace zelio {

bool BandPool::Start(int32_t threads, int32_t capacity) {
    stopping_ = false;
    head_ = waiting_ = 0;
    try {
        ring_.assign(static_cast<size_t>(capacity), nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t i = 0; i < threads; ++i) {
        bool started = !TestFails(kZelIOTestThreadStart);
        if (started) {
            try {
                workers_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                started = false;
            } catch (const std::bad_alloc&) {
                started = false;
            }
        }
        if (!started) {
            // Joins the workers already started, so Running() is false after a failed Start.
            Stop();
            return false;
        }
    }
    return true;
}

void BandPool::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void BandPool::Submit(BandTask* task) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        task->done = false;
        // With capacity 4, head 3 and 2 waiting, the slot is (3 + 2) % 4 = 1. Exceeding the
        // capacity would overwrite a waiting task.
        ring_[(head_ + waiting_) % ring_.size()] = task;
        ++waiting_;
    }
    queued_.notify_one();
}

void BandPool::Wait(BandTask* task) {
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [task] { return task->done; });
}

bool BandPool::Done(BandTask* task) {
    std::lock_guard<std::mutex> hold(lock_);
    return task->done;
}

void BandPool::Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        queued_.wait(hold, [this] { return stopping_ || waiting_ > 0; });
        if (waiting_ == 0) return;  // stopping, and nothing left to do
        BandTask* task = ring_[head_];
        head_ = (head_ + 1) % ring_.size();
        --waiting_;
        hold.unlock();
        // Run without the lock, so other workers and the caller can go on meanwhile.
        task->run(task);
        hold.lock();
        task->done = true;
        // Wakes all waiters, as each looks for its own task.
        finished_.notify_all();
    }
}

}  // namespace zelio
