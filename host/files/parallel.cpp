/*
 * Spreads numbered pieces of work over short-lived threads that draw the next index from a shared
 * counter, so a slow piece does not hold up the others.
 */
#include "host/files/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qlxhost {

namespace {

constexpr unsigned kMaxHostThreads = 8;

}  // namespace

// hardware_concurrency may return 0 when the number is unknown; clamp makes that 1.
unsigned HostThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHostThreads); }

void RunParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    const auto take = [&] {
        for (size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failing);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    const size_t wanted = std::min<size_t>(std::max(threads, 1u), count);
    std::vector<std::thread> helpers;
    // Reserved while no helper runs: a reallocation that threw later would destroy joinable
    // threads, which ends the program.
    helpers.reserve(wanted);
    for (size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(take);
        } catch (const std::system_error&) {
            break;
        }
    }
    take();
    // The helpers use this function's locals by reference, so they must end before it returns or
    // throws.
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qlxhost
