// Saving and opening whole documents through the plug-in, each beside its two baselines: the same
// images coded by the codec library alone and by libpng and libjpeg directly.
#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "bench/baselines.h"
#include "bench/document.h"
#include "bench/memory_probe.h"
#include "bench/plugin_driver.h"
#include "bench/report.h"
#include "platform/fileio/zelFileIOControl.h"

namespace qlxbench {
namespace {

struct Scenario {
    Shape shape;
    int32_t quality;  // 100 lossless
};

// What one side (the plug-in or a baseline) of a scenario found when it was first run: why it
// cannot be measured, if it failed or read back other pixels, and the memory of each pass.
struct Side {
    std::string error;
    MemoryUse save;
    MemoryUse open;
};

// What the six benchmarks of a scenario share, made when the first of them runs: the document,
// the files each side writes (which the opens then read) and where rows are read into.
struct Workspace {
    const Document* document = nullptr;
    qlxtest::MemoryStream pluginFile;
    CodecFiles codecFiles;
    DirectFiles directFiles;
    HostImage planes;
    DecodeTargets targets;
    Side plugin;
    Side codec;
    Side direct;
};

// Saves once so that the output buffers reach their size, then saves and opens (checking what is
// read) under the memory probe.
template <typename Save, typename Open>
void Prove(Side& side, Save save, Open open) {
    side.error = save();
    if (side.error.empty()) side.save = MeasureMemory(save, side.error);
    if (side.error.empty()) side.open = MeasureMemory(open, side.error);
}

std::unique_ptr<Workspace> Prepare(const Scenario& scenario) {
    auto space = std::make_unique<Workspace>();
    Workspace& w = *space;
    const Document& document = DocumentFor(scenario.shape);
    int32_t q = scenario.quality;
    w.document = &document;
    w.planes = BlankPlanesFor(document);
    w.targets = DecodeTargetsFor(document);
    Prove(
        w.plugin, [&] { return PluginSave(document, q, w.pluginFile); },
        [&] { return PluginOpen(w.pluginFile, w.planes, &document, q == 100); });
    Prove(
        w.codec, [&] { return CodecSave(document, q, w.codecFiles); },
        [&] { return CodecOpen(w.codecFiles, document, q, w.targets, true); });
    Prove(
        w.direct, [&] { return DirectSave(document, q, w.directFiles); },
        [&] { return DirectOpen(w.directFiles, document, q, w.targets, true); });
    // libpng called directly codes lossless images as the codec's baseline does, not as its band
    // coder: the bytes are compared with the baseline's.
    if (w.direct.error.empty() && w.codec.error.empty()) {
        CodecFiles baseline;
        zelIOTestUseBaseline(1);
        w.direct.error = CodecSave(document, q, baseline);
        zelIOTestUseBaseline(0);
        if (w.direct.error.empty()) w.direct.error = SameFiles(baseline, w.directFiles);
    }
    return space;
}

Workspace& WorkspaceFor(const Scenario& scenario) {
    static std::map<std::tuple<int, int32_t, int32_t, int32_t>, std::unique_ptr<Workspace>> spaces;
    const Shape& shape = scenario.shape;
    std::unique_ptr<Workspace>& slot =
        spaces[{static_cast<int>(shape.depth), shape.side, shape.layers, scenario.quality}];
    if (slot == nullptr) slot = Prepare(scenario);
    return *slot;
}

// Times `pass` on a side that proved itself, and reports the memory its probed pass held.
template <typename Pass>
void Measure(benchmark::State& state, const Side& side, const MemoryUse& memory, Pass pass) {
    if (!side.error.empty()) {
        state.SkipWithError(side.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::string why = pass();
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.counters["heap_peak"] = static_cast<double>(memory.heapPeak);
    state.counters["rss_growth"] = static_cast<double>(memory.rssGrowth);
}

void SavePlugin(benchmark::State& state, const Scenario& scenario) {
    Workspace& w = WorkspaceFor(scenario);
    Measure(state, w.plugin, w.plugin.save, [&] { return PluginSave(*w.document, scenario.quality, w.pluginFile); });
}

void SaveCodec(benchmark::State& state, const Scenario& scenario) {
    Workspace& w = WorkspaceFor(scenario);
    Measure(state, w.codec, w.codec.save, [&] { return CodecSave(*w.document, scenario.quality, w.codecFiles); });
}

void SaveDirect(benchmark::State& state, const Scenario& scenario) {
    Workspace& w = WorkspaceFor(scenario);
    Measure(state, w.direct, w.direct.save, [&] { return DirectSave(*w.document, scenario.quality, w.directFiles); });
}

void OpenPlugin(benchmark::State& state, const Scenario& scenario) {
    Workspace& w = WorkspaceFor(scenario);
    Measure(state, w.plugin, w.plugin.open, [&] { return PluginOpen(w.pluginFile, w.planes, nullptr, false); });
}

void OpenCodec(benchmark::State& state, const Scenario& scenario) {
    Workspace& w = WorkspaceFor(scenario);
    Measure(state, w.codec, w.codec.open,
            [&] { return CodecOpen(w.codecFiles, *w.document, scenario.quality, w.targets, false); });
}

void OpenDirect(benchmark::State& state, const Scenario& scenario) {
    Workspace& w = WorkspaceFor(scenario);
    Measure(state, w.direct, w.direct.open,
            [&] { return DirectOpen(w.directFiles, *w.document, scenario.quality, w.targets, false); });
}

std::string SubjectOf(const Scenario& scenario) {
    const Shape& shape = scenario.shape;
    std::string layers = shape.layers > 0 ? " x" + std::to_string(shape.layers) : "";
    return DepthName(shape.depth) + layers + " q" + std::to_string(scenario.quality);
}

void AddScenario(const Scenario& scenario) {
    const Shape& shape = scenario.shape;
    int64_t pixels = int64_t{shape.side} * shape.side;
    int32_t channels = ChannelsOf(shape.depth);
    Entry entry;
    entry.subject = SubjectOf(scenario);
    entry.side = shape.side;
    // The layers and the merged image, or the one image of a 16-bit document.
    entry.work = static_cast<double>(pixels * (shape.layers + 1)) / 1e6;
    entry.rowBytes = int64_t{shape.side} * channels;
    entry.maskBytes = shape.layers > 0 ? pixels : 0;
    entry.imageBytes = pixels * channels * BytesPerSample(shape.depth);

    using Run = void (*)(benchmark::State&, const Scenario&);
    const std::tuple<Table, const char*, Run> runs[] = {
        {Table::Save, "plug-in", SavePlugin}, {Table::Save, "codec", SaveCodec}, {Table::Save, "direct", SaveDirect},
        {Table::Open, "plug-in", OpenPlugin}, {Table::Open, "codec", OpenCodec}, {Table::Open, "direct", OpenDirect},
    };
    for (const auto& [table, variant, run] : runs) {
        entry.table = table;
        entry.variant = variant;
        Add(entry, [scenario, run = run](benchmark::State& state) { run(state, scenario); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

void AddScenarios() {
    const Scenario kinds[] = {
        {{Depth::Rgb8, 0, 3}, 90}, {{Depth::Rgb8, 0, 3}, 100}, {{Depth::Grey8, 0, 3}, 90},
        {{Depth::Grey8, 0, 3}, 100}, {{Depth::Rgb16, 0, 0}, 100}, {{Depth::Grey16, 0, 0}, 100},
    };
    for (Scenario scenario : kinds) {
        for (int32_t side : {1024, 2048, 4096}) {
            scenario.shape.side = side;
            AddScenario(scenario);
        }
    }
    // Cost against the number of layers, at one size.
    for (int32_t layers : {1, 6}) AddScenario({{Depth::Rgb8, 2048, layers}, 90});
}

}  // namespace
}  // namespace qlxbench

int main(int argc, char** argv) {
    qlxbench::AddScenarios();
    return qlxbench::RunBenchmarks(argc, argv);
}
