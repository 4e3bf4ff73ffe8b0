// The row kernels of the reader (read/unpack.h) and the writer (write/pack.h), each against memcpy
// of the same bytes between the same buffers. They run as the plug-in runs them: between one row
// buffer, which stays in cache, and full-size planes, row after row down the whole image.
#include <cstring>
#include <vector>

#include "bench/report.h"
#include "read/unpack.h"
#include "write/pack.h"

namespace qlxbench {
namespace {

struct Buffers {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> planes[3];  // full-size, two bytes per sample so that every kernel fits
    std::vector<uint8_t> rows[2];    // one packed row each: [0] the low bytes or 8-bit pixels, [1] the high bytes

    Buffers(int32_t side) : width(side), height(side) {
        for (std::vector<uint8_t>& plane : planes) plane.assign(size_t{2} * side * side, 1);
        for (std::vector<uint8_t>& row : rows) row.assign(size_t{3} * side, 2);
    }

    // Row y of plane p, for samples of `bytes` bytes.
    uint8_t* Plane(int p, int32_t y, int32_t bytes) { return planes[p].data() + size_t{1} * y * width * bytes; }
    uint8_t* Row(int r) { return rows[r].data(); }
};

using RowStep = void (*)(Buffers& b, int32_t y);

struct Kernel {
    const char* subject;
    int32_t bytesPerPixel;  // bytes of the planes' side per pixel
    RowStep kernel;
    RowStep copy;  // memcpy of the same bytes between the same buffers
};

const Kernel kKernels[] = {
    {"BGR row to planes", 3,
     [](Buffers& b, int32_t y) { qlx::UnpackColourRow(b.Row(0), b.Plane(0, y, 1), b.Plane(1, y, 1), b.Plane(2, y, 1), b.width); },
     [](Buffers& b, int32_t y) {
         for (int p = 0; p < 3; ++p) std::memcpy(b.Plane(p, y, 1), b.Row(0) + p * b.width, b.width);
     }},
    {"planes to BGR row", 3,
     [](Buffers& b, int32_t y) { qlx::InterleaveColour(b.Plane(0, y, 1), b.Plane(1, y, 1), b.Plane(2, y, 1), b.Row(0), b.width); },
     [](Buffers& b, int32_t y) {
         for (int p = 0; p < 3; ++p) std::memcpy(b.Row(0) + p * b.width, b.Plane(p, y, 1), b.width);
     }},
    {"16-bit join", 2,
     [](Buffers& b, int32_t y) { qlx::JoinSixteenRow(b.Row(0), b.Row(1), b.Plane(0, y, 2), b.width); },
     [](Buffers& b, int32_t y) {
         for (int r = 0; r < 2; ++r) std::memcpy(b.Plane(0, y, 2) + r * b.width, b.Row(r), b.width);
     }},
    {"16-bit split", 2,
     [](Buffers& b, int32_t y) { qlx::SplitGrey16(b.Plane(0, y, 2), b.Row(1), b.Row(0), b.width); },
     [](Buffers& b, int32_t y) {
         for (int r = 0; r < 2; ++r) std::memcpy(b.Row(r), b.Plane(0, y, 2) + r * b.width, b.width);
     }},
    {"48-bit join", 6,
     [](Buffers& b, int32_t y) {
         qlx::JoinFortyEightRow(b.Row(0), b.Row(1), b.Plane(0, y, 2), b.Plane(1, y, 2), b.Plane(2, y, 2), b.width);
     },
     [](Buffers& b, int32_t y) {
         for (int p = 0; p < 3; ++p)
             for (int r = 0; r < 2; ++r) std::memcpy(b.Plane(p, y, 2) + r * b.width, b.Row(r) + p * b.width, b.width);
     }},
    {"48-bit split", 6,
     [](Buffers& b, int32_t y) {
         qlx::SplitColour16(b.Plane(0, y, 2), b.Plane(1, y, 2), b.Plane(2, y, 2), b.Row(1), b.Row(0), b.width);
     },
     [](Buffers& b, int32_t y) {
         for (int p = 0; p < 3; ++p)
             for (int r = 0; r < 2; ++r) std::memcpy(b.Row(r) + p * b.width, b.Plane(p, y, 2) + r * b.width, b.width);
     }},
};

void RunRows(benchmark::State& state, int32_t side, RowStep step) {
    Buffers buffers(side);
    for (auto _ : state) {
        for (int32_t y = 0; y < buffers.height; ++y) step(buffers, y);
        benchmark::ClobberMemory();
    }
}

void AddKernels() {
    for (const Kernel& kernel : kKernels) {
        for (int32_t side : {1024, 2048, 4096}) {
            Entry entry;
            entry.table = Table::Kernels;
            entry.subject = kernel.subject;
            entry.side = side;
            entry.work = static_cast<double>(int64_t{side} * side * kernel.bytesPerPixel);
            for (const auto& [variant, step] : {std::pair{"kernel", kernel.kernel}, std::pair{"memcpy", kernel.copy}}) {
                entry.variant = variant;
                Add(entry, [side, step = step](benchmark::State& state) { RunRows(state, side, step); })
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

}  // namespace
}  // namespace qlxbench

int main(int argc, char** argv) {
    qlxbench::AddKernels();
    return qlxbench::RunBenchmarks(argc, argv);
}
