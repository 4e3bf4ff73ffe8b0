// What a host adds to every save and open besides the plug-in and its codec:
// composing the merged image of a layered document and the digests of the
// planes a verified save or `check` reads. Throughput counters are in
// megapixels of the document per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "driver/composite.h"
#include "driver/digest.h"

namespace {

// Three noisy RGB layers with masks over a `side`² document: the bottom one
// opaque and whole, the others offset, one of them half transparent, as the
// benchmarks' documents are.
qlxdriver::Document ThreeLayers(int32_t side) {
    qlxdriver::Document document;
    document.width = side;
    document.height = side;
    document.model = qlxdriver::ColorModel::Rgb;
    std::mt19937 random(7);
    const int32_t offsets[3][2] = {{0, 0}, {side / 8, side / 16}, {-side / 16, side / 4}};
    for (int i = 0; i < 3; ++i) {
        qlxdriver::Layer layer;
        layer.left = offsets[i][0];
        layer.top = offsets[i][1];
        layer.opacity = i == 2 ? 128 : 255;
        std::string error;
        qlxdriver::AllocateRaster(layer.pixels, side, side, 3, true, 1, error);
        for (auto& plane : layer.pixels.planes) {
            for (uint8_t& sample : plane) sample = static_cast<uint8_t>(random());
        }
        document.layers.push_back(std::move(layer));
    }
    return document;
}

void Compose(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    const qlxdriver::Document document = ThreeLayers(side);
    for (auto _ : state) {
        qlxdriver::Raster merged;
        std::string error;
        if (!qlxdriver::Composite(document, merged, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(merged.planes.data());
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(side) * side / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Digest(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> plane(static_cast<size_t>(side) * side);
    std::mt19937 random(7);
    for (uint8_t& sample : plane) sample = static_cast<uint8_t>(random());
    for (auto _ : state) {
        qlxdriver::PlaneDigest digest;
        for (int32_t y = 0; y < side; ++y) digest.Add(plane.data() + static_cast<size_t>(y) * side, side);
        benchmark::DoNotOptimize(digest.Value());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * side * side);
}

BENCHMARK(Compose)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Digest)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
