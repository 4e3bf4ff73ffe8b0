// The host's own work on several threads: decoding input images, deflating bands of a PNG.
#ifndef QLX_HOST_FILES_PARALLEL_H
#define QLX_HOST_FILES_PARALLEL_H

#include <cstddef>
#include <functional>

namespace qlxhost {

// The threads the host's own work uses at most: the cores available, at most 8.
unsigned HostThreads();

// Calls `work(i)` once for every i below `count`, on up to `threads` threads, the caller's among
// them, and returns when every call has returned. A thread that cannot be started leaves its
// share to the others. The first exception a call throws is thrown again here, once all are done.
void RunParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work);

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_PARALLEL_H
