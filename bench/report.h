// The results tables. Every benchmark files an entry that says where its result lands; after the
// run the fastest repetition of each benchmark is set beside its baselines, as Markdown tables
// (printed, and written to the file named by --table=FILE).
#ifndef QLX_BENCH_REPORT_H
#define QLX_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>

namespace qlxbench {

enum class Table { Save, Open, Kernels };

struct Entry {
    Table table;
    std::string subject;  // the document ("rgb8 x3 q90") or the kernel ("planes to BGR")
    int32_t side;
    std::string variant;  // documents: "plug-in", "codec", "direct"; kernels: "kernel", "memcpy"
    double work;          // per iteration: megapixels the host hands over (documents) or bytes (kernels)
    // Documents: the sizes that the peak memory is compared with.
    int64_t rowBytes = 0;    // one packed codec row
    int64_t maskBytes = 0;   // one mask plane, 0 for documents without layers
    int64_t imageBytes = 0;  // one image as the host holds it
};

// Registers `run` with Google Benchmark as "table/subject/side/variant" and files its entry.
// Document benchmarks set the counters "heap_peak" and "rss_growth" (bytes).
benchmark::internal::Benchmark* Add(const Entry& entry, std::function<void(benchmark::State&)> run);

// Runs what the command line selects and prints the tables; 1 when a benchmark failed. Besides
// Google Benchmark's flags it takes --table=FILE and --heap=fresh|reuse (MapLargeAllocations or
// the C library's own policy; fresh by default).
int RunBenchmarks(int argc, char** argv);

}  // namespace qlxbench

#endif  // QLX_BENCH_REPORT_H
