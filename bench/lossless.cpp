// Lossless saving and opening with the codec's band coder, side by side with the path it replaced
// (libpng on one thread, kept in the codec as its baseline setting), in one run: the colour image
// of the 24-bit 3-layer document coded by the codec alone, and the whole document saved and opened
// through the plug-in. Every run is timed in wall time: the band coder's work happens on threads
// the benchmark's own CPU time does not see. After the runs, a table sets each setting's fastest
// repetition against the baseline's.
//
//   build/bench/bin/qlx_bench_lossless [--table=FILE] [benchmark options...]
//       run by scripts/bench too; QLX_BENCH_SIDE=2048 for a smaller document
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/document.h"
#include "bench/plugin_driver.h"
#include "platform/fileio/zelFileIO.h"
#include "platform/fileio/zelFileIOControl.h"
#include "tests/support/document_builder.h"
#include "tests/support/memory_stream.h"

namespace qlxbench {
namespace {

// How the codec codes lossless images in a run.
struct Setting {
    // Serves as the map key in FilesOf and as the tail of a benchmark's name in Key, so two
    // settings must not share one.
    std::string name;
    bool baseline;
    int32_t threads;  // band coder only
};

// The baseline has to stay first, since TableText takes front() as the divisor of its ratios. The
// list is static because the registered benchmarks hold references to its elements and run long
// after Register has returned.
const std::vector<Setting>& Settings() {
    static const std::vector<Setting> settings = {
        {"baseline", true, 1},         {"bands, 1 thread", false, 1}, {"bands, 2 threads", false, 2},
        {"bands, 4 threads", false, 4}, {"bands, 8 threads", false, 8},
    };
    return settings;
}

// The setting belongs to the codec as a whole, not to a stream or an image, so it holds for
// whatever is coded next, through the plug-in too, until another Apply or Restore.
void Apply(const Setting& setting) {
    zelIOTestUseBaseline(setting.baseline ? 1 : 0);
    zelIOTestSetThreads(setting.threads);
}

// Sets both switches to 0, so that one setting does not leak into the next run. FilesOf and Run
// call it once their coding is done.
void Restore() {
    zelIOTestUseBaseline(0);
    zelIOTestSetThreads(0);
}

// The side is read from the environment once, at the first call, so that all rows and settings
// work on the same document.
const Document& TheDocument() {
    static int32_t side = [] {
        const char* text = std::getenv("QLX_BENCH_SIDE");
        return text != nullptr ? std::atoi(text) : 4096;
    }();
    return DocumentFor({Depth::Rgb8, side, 3});
}

// The document's merged image: the colour image the codec rows code.
const CodecImage& ColourImage() { return TheDocument().images.back(); }

// Writes the image in a single call covering its full height. Emptying the stream first lets
// repeated iterations use the same one without appending to what the previous pass wrote.
std::string CodecEncode(const CodecImage& image, qlxtest::MemoryStream& out) {
    out.data.clear();
    out.position = 0;
    LosslessOptions options = {0, 24, 1};
    EncodeParams params = qlxtest::CodecParams(kCodecFormatLossless, 3, image.width, image.height, &options);
    ZelIOImage* coded = zelIOCreateImage(0, out.stream(), &params, nullptr, 0);
    if (coded == nullptr) return "zelIOCreateImage gave no image";
    uint8_t* planes[1] = {const_cast<uint8_t*>(image.pixels.data())};  // only read
    bool taken = zelIOStartWriteImage(coded) == 0 && zelIOWriteRows(coded, image.height, planes, image.rowBytes()) == image.height;
    // The close stands first in the condition so that it runs even when starting or writing
    // failed. Success needs both a clean close and a row count equal to the height.
    return zelIOCloseImage(coded) == 0 && taken ? "" : "the codec did not write the image whole";
}

// Rewinds the stream and reads the full height in one call. `target` must already hold the image's
// height times its rowBytes(), as nothing here resizes it.
std::string CodecDecode(qlxtest::MemoryStream& in, const CodecImage& image, std::vector<uint8_t>& target) {
    in.position = 0;
    ImageInfo info{};
    info.structSize = kImageInfoSize;
    PageInfo page{};
    page.structSize = kPageInfoSize;
    ZelIOImage* coded = zelIOOpenImage(0, in.stream(), &info, kCodecFormatLossless, 0);
    if (coded == nullptr) return "zelIOOpenImage gave no image";
    uint8_t* planes[1] = {target.data()};
    // A short row count is a failure, just like a start that does not return 0. The image is
    // closed either way before the outcome is reported.
    bool read = zelIOStartReadImage(coded, &page) == 0 && zelIOReadRows(coded, image.height, planes, image.rowBytes()) == image.height;
    zelIOCloseImage(coded);
    return read ? "" : "the codec did not read the image whole";
}

// What a setting wrote, made by its first run and read back by its opens.
struct Files {
    qlxtest::MemoryStream codec;
    qlxtest::MemoryStream plugin;
    std::string error;
};

// Builds a setting's two files at the first request and keeps them for the rest of the process.
// All that is coded here happens outside the timed loops, and it is also where the pixels are
// verified, which lets the timed passes skip comparing.
Files& FilesOf(const Setting& setting) {
    static std::map<std::string, std::unique_ptr<Files>> files;
    std::unique_ptr<Files>& slot = files[setting.name];
    // A failed attempt is kept as well: the rows that share this setting are then skipped with the
    // same message instead of trying again.
    if (slot != nullptr) return *slot;
    slot = std::make_unique<Files>();
    Apply(setting);
    const CodecImage& image = ColourImage();
    std::vector<uint8_t> back(image.pixels.size());
    slot->error = CodecEncode(image, slot->codec);
    // From here on a step runs only while no error is recorded, so the first failure is the one
    // reported. Nothing returns early, which guarantees that Restore is reached.
    if (slot->error.empty()) slot->error = CodecDecode(slot->codec, image, back);
    if (slot->error.empty()) slot->error = FirstDifference(back.data(), image.pixels.data(), back.size(), "the colour image");
    if (slot->error.empty()) slot->error = PluginSave(TheDocument(), 100, slot->plugin);
    HostImage planes = BlankPlanesFor(TheDocument());
    // Given the document and `lossless` true, this open compares the planes of the layers and of
    // the merged image, not just the masks.
    if (slot->error.empty()) slot->error = PluginOpen(slot->plugin, planes, &TheDocument(), true);
    Restore();
    return *slot;
}

enum class Row { CodecEncode, CodecDecode, PluginSave, PluginOpen };

const char* RowName(Row row) {
    switch (row) {
        case Row::CodecEncode: return "codec encode (colour image)";
        case Row::CodecDecode: return "codec decode (colour image)";
        case Row::PluginSave: return "plug-in save (rgb8 x3 q100)";
        case Row::PluginOpen: return "plug-in open (rgb8 x3 q100)";
    }
    return "?";
}

// Times one row under one setting. Files and buffers are prepared before the loop, so an iteration
// covers one coding pass and the check of its result string.
void Run(benchmark::State& state, Row row, const Setting& setting) {
    Files& files = FilesOf(setting);
    if (!files.error.empty()) {
        state.SkipWithError(files.error.c_str());
        return;
    }
    // Has to come after FilesOf, which resets the codec's switches when it has just made the
    // files.
    Apply(setting);
    const CodecImage& image = ColourImage();
    qlxtest::MemoryStream scratch;
    // Room for the plug-in's file and a quarter more, so that the stream's growth weighs less on
    // the timed saves: a file of 40 MB reserves 50 MB.
    scratch.data.reserve(files.plugin.data.size() + (files.plugin.data.size() >> 2));
    // Filling the buffer with zeros touches its pages now, so the first decode does not pay for
    // them.
    std::vector<uint8_t> target(image.pixels.size(), 0);
    HostImage planes = BlankPlanesFor(TheDocument());
    for (auto _ : state) {
        std::string why;
        switch (row) {
            case Row::CodecEncode: why = CodecEncode(image, scratch); break;
            case Row::CodecDecode: why = CodecDecode(files.codec, image, target); break;
            case Row::PluginSave: why = PluginSave(TheDocument(), 100, scratch); break;
            // No expected document is passed, so the time holds no pixel comparison.
            case Row::PluginOpen: why = PluginOpen(files.plugin, planes, nullptr, false); break;
        }
        if (!why.empty()) {
            // The library requires the loop to be left after SkipWithError. Breaking out, rather
            // than returning, still leads to the Restore below.
            state.SkipWithError(why.c_str());
            break;
        }
    }
    bool codec = row == Row::CodecEncode || row == Row::CodecDecode;
    // The size comes from the file FilesOf made for this setting, not from the timed pass, so the
    // decode and open rows have one to show too.
    state.counters["bytes"] = static_cast<double>(codec ? files.codec.data.size() : files.plugin.data.size());
    Restore();
}

// The fastest repetition of every run, by row and setting, and the files' sizes.
struct Fastest {
    // Both maps use the text Key builds, which is also the name a benchmark is registered under.
    std::map<std::string, double> seconds;
    std::map<std::string, double> bytes;
};

Fastest& Results() {
    static Fastest results;
    return results;
}

std::string Key(Row row, const Setting& setting) { return std::string(RowName(row)) + "|" + setting.name; }

class Collector : public benchmark::ConsoleReporter {
public:
    // Prints as the console reporter does and also gathers what TableText needs.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as mean and median arrive as runs too and must not compete for the
            // fastest time. Failed runs have no valid time, and zero iterations would divide by
            // zero.
            if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // The function name is the registered name without the suffix the library adds for
            // real time, so it matches Key exactly.
            std::string name = run.run_name.function_name;
            // The accumulated time is in seconds over all iterations: 2.4 s over 20 iterations
            // gives 0.12 s.
            double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            auto [at, fresh] = Results().seconds.emplace(name, seconds);
            // With repetitions of 0.120 s and then 0.112 s, the entry ends at 0.112.
            if (!fresh) at->second = std::min(at->second, seconds);
            auto bytes = run.counters.find("bytes");
            if (bytes != run.counters.end()) Results().bytes[name] = bytes->second;
        }
    }
};

std::string TableText() {
    const Row rows[] = {Row::CodecEncode, Row::CodecDecode, Row::PluginSave, Row::PluginOpen};
    const Document& document = TheDocument();
    std::string text;
    char line[512];
    std::snprintf(line, sizeof line,
                  "### lossless, %d² rgb8 x3\n\nWall time, fastest repetition; × = the baseline's time over this "
                  "one's.\n\n| row | setting | ms | × baseline | bytes | size ÷ baseline |\n|---|---|---:|---:|---:|---:|\n",
                  document.shape.side);
    text += line;
    for (Row row : rows) {
        std::string base = Key(row, Settings().front());
        for (const Setting& setting : Settings()) {
            std::string key = Key(row, setting);
            // A command-line filter or an error can leave a setting or the baseline without a
            // time. The row is then dropped, since its ratios would have nothing to stand on.
            if (Results().seconds.count(key) == 0 || Results().seconds.count(base) == 0) continue;
            double seconds = Results().seconds[key];
            double bytes = Results().bytes[key];
            // The time ratio is baseline over setting and the size ratio setting over baseline.
            // Against a baseline of 1.2 s and 50 MB, a setting at 0.3 s and 51 MB shows 4.00 and
            // 1.020: faster, slightly larger.
            std::snprintf(line, sizeof line, "| %s | %s | %.1f | %.2f | %.0f | %.3f |\n", RowName(row),
                          setting.name.c_str(), seconds * 1e3, Results().seconds[base] / seconds, bytes,
                          bytes / Results().bytes[base]);
            text += line;
        }
    }
    return text;
}

void Register() {
    const Row rows[] = {Row::CodecEncode, Row::CodecDecode, Row::PluginSave, Row::PluginOpen};
    for (Row row : rows) {
        for (const Setting& setting : Settings()) {
            // `row` is captured by value because it is a loop variable, `setting` by reference
            // because Settings() outlives the runs.
            benchmark::RegisterBenchmark(Key(row, setting).c_str(),
                                         [row, &setting](benchmark::State& state) { Run(state, row, setting); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace
}  // namespace qlxbench

int main(int argc, char** argv) {
    std::string table;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // The flag is taken out here and the rest, program name included, is passed on to the
        // library. The 8 is the length of "--table=".
        if (std::strncmp(argv[i], "--table=", 8) == 0) table = argv[i] + 8;
        else args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    qlxbench::Register();
    benchmark::Initialize(&count, args.data());
    qlxbench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // Must follow the runs, as the table is made from what the collector stored during them.
    std::string text = qlxbench::TableText();
    std::printf("\n%s", text.c_str());
    if (!table.empty()) std::ofstream(table) << text;
    benchmark::Shutdown();
    return 0;
}
