// Fault sweeps over whole saves and whole reads of two documents: three layers with a text layer,
// and a document of 16 bits per channel. Each run arms one fault: the k-th heap allocation or text
// conversion failing, for every k the clean run makes; the k-th stream call moving fewer bytes,
// for every call of the clean run; the j-th use of each codec call failing. Whatever the fault,
// the platform holds nothing afterwards, a failure carries a code the session may give, and what
// the session reports as done is exactly what the document holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/read_all.h"
#include "tests/support/read_back.h"
#include "tests/support/session_plan.h"
#include "platform/fileio/zelFileIOControl.h"
#include "platform/pcmac/ZelPCMacControl.h"
#include "platform/pltfm/zelPltfmControl.h"

namespace {

using qlxfuzz::DocumentRead;
using qlxfuzz::Faults;
using qlxfuzz::LayerPlan;
using qlxfuzz::SessionPlan;
using qlxfuzz::Units;
using qlxfuzz::WrittenDocument;

// What the platform holds: heap handles and locks, converted strings, codec images.
struct Holdings {
    int32_t handles = zelPltfmTestLiveHandles();
    int32_t locks = zelPltfmTestHeldLocks();
    int32_t strings = zelPCMacTestLiveStrings();
    int32_t images = zelIOTestOpenImages();

    bool operator==(const Holdings& o) const {
        return handles == o.handles && locks == o.locks && strings == o.strings && images == o.images;
    }
};

std::ostream& operator<<(std::ostream& out, const Holdings& h) {
    return out << h.handles << " handles, " << h.locks << " locks, " << h.strings << " strings, " << h.images
               << " images";
}

LayerPlan Layer(int32_t left, int32_t top, int32_t width, int32_t height, bool alpha, int32_t seed) {
    return qlxfuzz::MakeLayerPlan(left, top, width, height, alpha, {qlxfuzz::kPixelsNoise, seed});
}

// Three layers at quality 100: a text layer with its text, a layer handed bottom row first in
// several rows per call, and one that hangs over the edge; names of every kind.
SessionPlan Layered() {
    SessionPlan plan;
    plan.depth = 1;
    plan.lossless = true;
    plan.width = 24;
    plan.height = 16;
    plan.dpiX = 150;
    plan.pixels = {qlxfuzz::kPixelsRamp, 3};
    LayerPlan text = Layer(2, 3, 14, 6, true, 1);
    text.name = Units(u"Title");
    text.text.present = true;
    text.text.withText = true;
    text.text.units = Units(u"Hello, layers");
    LayerPlan plain = Layer(0, 0, 24, 16, false, 2);
    plain.name = Units(u"H\u00fcgel \U0001F600");
    plain.bottomUp = true;
    plain.rowsPerCall = 5;
    plain.flag = 1;
    LayerPlan edge = Layer(-4, 10, 9, 8, true, 3);
    edge.name = Units(u"edge");
    edge.opacity = 40;
    plan.layers = {text, plain, edge};
    return plan;
}

SessionPlan SixteenBit() {
    SessionPlan plan;
    plan.depth = 3;
    plan.lossless = true;
    plan.width = 13;
    plan.height = 9;
    plan.rowsPerCall = 4;
    plan.pixels = {qlxfuzz::kPixelsNoise, 5};
    return plan;
}

struct Scenario {
    const char* name;
    SessionPlan plan;
};

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = {{"three layers with text", Layered()},
                                                    {"16 bits per channel", SixteenBit()}};
    return scenarios;
}

constexpr int32_t kChunks[] = {1, 3, 64};
// Runs of a fault that never fire: a sweep of j over a codec call or a conversion stops there.
constexpr int32_t kSweepLimit = 64;

// Runs `fires(j)` for j = 1, 2, ... until it reports that the fault armed for the j-th use no
// longer fired (or kSweepLimit); returns how many did.
template <typename Fires>
int32_t SweepWhileFiring(const std::string& what, Fires fires) {
    int32_t fired = 0;
    for (int32_t j = 1; j <= kSweepLimit; ++j) {
        SCOPED_TRACE(what + " " + std::to_string(j));
        if (!fires(j)) break;
        ++fired;
    }
    return fired;
}

std::string ScenarioName(const ::testing::TestParamInfo<size_t>& info) {
    return info.param == 0 ? "ThreeLayersWithText" : "SixteenBit";
}

// The cost of a clean run: what each sweep walks over.
struct Counts {
    int64_t allocations;
    int32_t streamCalls;
};

// A difference in a layer's name or text settings (a text layer without its text is a raster
// layer).
bool IsNameOrText(const std::string& difference) {
    std::string what = difference.substr(0, difference.find(':'));
    for (const char* part : {" name", " text", " pageKind"}) {
        if (what.find(part) != std::string::npos) return true;
    }
    return false;
}

// A read under one fault.
struct ReadRun {
    bool complete;
    DocumentRead read;
    std::string difference;  // from what the plan saved
};

ReadRun RunRead(const Scenario& s, const std::vector<uint8_t>& bytes, const Faults* faults) {
    ReadRun run;
    run.complete = qlxfuzz::ReadWholeDocument(bytes.data(), bytes.size(), kChunks, std::size(kChunks), &run.read, faults);
    run.difference = qlxfuzz::ReadBackDifference(s.plan, run.read);
    return run;
}

std::string Outcome(const ReadRun& run) {
    if (!run.read.opened && run.read.firstError == 0) return "no session";
    if (run.read.firstError != 0) return "code " + std::to_string(run.read.firstError);
    if (!run.difference.empty()) return "reads as " + run.difference;
    return "no effect";
}

class ReadSweep : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        const Scenario& s = scenario();
        WrittenDocument written = qlxfuzz::WritePlan(s.plan);
        ASSERT_TRUE(written.clean);
        bytes_ = written.bytes;
        int64_t before = zelPltfmTestAllocations();
        ReadRun clean = RunRead(s, bytes_, nullptr);
        ASSERT_TRUE(clean.complete);
        ASSERT_EQ(clean.difference, "");
        counts_ = {zelPltfmTestAllocations() - before, clean.read.streamReads};
    }

    const Scenario& scenario() const { return Scenarios()[GetParam()]; }

    // Runs the read under `faults` and checks what holds whatever the fault: nothing held
    // afterwards, codes from `codes` only, and a read reported whole and without a code is the
    // document exactly, or differs at most where `degraded` allows.
    ReadRun Check(const Faults& faults, std::initializer_list<int32_t> codes, bool degraded) {
        Holdings before;
        ReadRun run = RunRead(scenario(), bytes_, &faults);
        EXPECT_EQ(Holdings(), before) << "held after the session";
        int32_t code = run.read.firstError;
        if (code != 0) {
            EXPECT_TRUE(std::find(codes.begin(), codes.end(), code) != codes.end()) << "have code " << code;
        } else if (run.complete && !run.difference.empty()) {
            EXPECT_TRUE(degraded && IsNameOrText(run.difference)) << "reported whole, but reads as " << run.difference;
        }
        return run;
    }

    std::vector<uint8_t> bytes_;
    Counts counts_{};
};

TEST_P(ReadSweep, EveryAllocationFailingOnce) {
    ASSERT_GT(counts_.allocations, 2);
    for (int32_t k = 1; k <= counts_.allocations; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        Faults faults;
        faults.allocationAt = k;
        ReadRun run = Check(faults, {kErrorNoMemory, kErrorDoesNotFit}, true);
        // The session itself is the first allocation. A later one may leave no trace: a text
        // kept in two forms is whole from the other.
        if (k == 1) {
            EXPECT_EQ(Outcome(run), "no session");
        }
    }
}

TEST_P(ReadSweep, EveryConversionFailingOnce) {
    int32_t fired = SweepWhileFiring("conversion", [&](int32_t k) {
        Faults faults;
        faults.conversionAt = k;
        ReadRun run = Check(faults, {}, true);
        if (Outcome(run) == "no effect") return false;
        EXPECT_TRUE(IsNameOrText(run.difference)) << Outcome(run);
        return true;
    });
    if (!scenario().plan.layers.empty()) {
        EXPECT_GT(fired, 0) << "names are converted";
    }
}

TEST_P(ReadSweep, EveryStreamReadComingShort) {
    ASSERT_GT(counts_.streamCalls, 2);
    for (int32_t k = 1; k <= counts_.streamCalls; ++k) {
        for (int32_t bytes : {0, 1}) {
            SCOPED_TRACE("read " + std::to_string(k) + " gives " + std::to_string(bytes) + " bytes");
            Faults faults;
            faults.streamAt = k;
            faults.streamBytes = bytes;
            // A name or text read short is left out, as one that cannot be read.
            Check(faults, {kErrorNoMemory, kErrorDoesNotFit}, true);
        }
    }
}

TEST_P(ReadSweep, EachCodecCallFailingOnce) {
    struct Call {
        ZelIOTestCall call;
        const char* name;
    };
    std::vector<Call> calls = {{kZelIOTestOpen, "open"}, {kZelIOTestStartRead, "start"}, {kZelIOTestReadRows, "rows"}};
    // The portable backend reads every PNG with stb, in no bands.
    if (zelIOTestBackend() == kZelIOTestStreaming) calls.push_back({kZelIOTestBandBuffer, "band buffer"});
    for (const Call& c : calls) {
        int32_t fired = SweepWhileFiring(std::string(c.name) + " call", [&](int32_t j) {
            Faults faults;
            faults.codecCall = c.call;
            faults.codecAt = j;
            return Outcome(Check(faults, {kErrorNoMemory, kErrorDoesNotFit}, false)) != "no effect";
        });
        EXPECT_GT(fired, 0) << c.name << " calls";
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, ReadSweep, ::testing::Range<size_t>(0, 2), ScenarioName);

// A save under one fault, and what its bytes read back as.
struct SaveRun {
    WrittenDocument written;
    bool complete;
    DocumentRead read;
    std::string difference;
};

class SaveSweep : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        WrittenDocument clean = qlxfuzz::WritePlan(scenario().plan);
        ASSERT_TRUE(clean.clean);
        counts_ = {clean.allocations, clean.streamWrites};
    }

    const Scenario& scenario() const { return Scenarios()[GetParam()]; }

    // Saves under `faults`. Nothing is held afterwards, and reading whatever the save left holds
    // nothing either; a failure carries a code from `codes`. A save the host sees as done (every
    // call answered as expected, the stream took every byte) reads back as planned, or differs at
    // most where `degraded` allows, or, when the fault came inside ClosePlug, which reports
    // nothing, does not read back: the host's read-back shows that.
    SaveRun Check(const Faults& faults, std::initializer_list<int32_t> codes, bool degraded) {
        SaveRun run;
        Holdings before;
        run.written = qlxfuzz::WritePlan(scenario().plan, &faults);
        EXPECT_EQ(Holdings(), before) << "held after the save";
        const std::vector<uint8_t>& bytes = run.written.bytes;
        run.complete = qlxfuzz::ReadWholeDocument(bytes.data(), bytes.size(), kChunks, std::size(kChunks), &run.read);
        EXPECT_EQ(Holdings(), before) << "held after reading what the save left";
        run.difference = run.complete ? qlxfuzz::ReadBackDifference(scenario().plan, run.read) : "an incomplete read";
        int32_t code = run.written.firstError;
        if (code != 0) {
            EXPECT_FALSE(run.written.clean);
            EXPECT_TRUE(std::find(codes.begin(), codes.end(), code) != codes.end()) << "have code " << code;
        } else if (run.written.clean && !run.difference.empty()) {
            bool allowed = run.complete ? degraded && IsNameOrText(run.difference) : run.written.faultInClose;
            EXPECT_TRUE(allowed) << "saved without a failure, reads as " << run.difference;
        }
        return run;
    }

    // The session itself reported the fault, unless it came where nothing is reported: inside
    // ClosePlug, or in a text chunk, whose failures leave the layer without its text.
    static void ExpectReported(const SaveRun& run) {
        bool textLost = run.complete && IsNameOrText(run.difference);
        EXPECT_TRUE(run.written.firstError != 0 || run.written.faultInClose || textLost) << "unreported";
    }

    static bool NoEffect(const SaveRun& run) { return run.written.clean && run.difference.empty(); }

    Counts counts_{};
};

TEST_P(SaveSweep, EveryAllocationFailingOnce) {
    ASSERT_GT(counts_.allocations, 2);
    for (int32_t k = 1; k <= counts_.allocations; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        Faults faults;
        faults.allocationAt = k;
        SaveRun run = Check(faults, {kErrorNoMemory}, true);
        // The session itself is the first allocation.
        if (k == 1) {
            EXPECT_FALSE(run.written.sessionMade);
            continue;
        }
        EXPECT_FALSE(NoEffect(run));
        ExpectReported(run);
    }
}

TEST_P(SaveSweep, EveryConversionFailingOnce) {
    int32_t fired = SweepWhileFiring("conversion", [&](int32_t k) {
        Faults faults;
        faults.conversionAt = k;
        SaveRun run = Check(faults, {}, true);
        if (NoEffect(run)) return false;
        EXPECT_TRUE(IsNameOrText(run.difference)) << run.difference;
        return true;
    });
    if (!scenario().plan.layers.empty()) {
        EXPECT_GT(fired, 0) << "names are converted";
    }
}

TEST_P(SaveSweep, EveryStreamWriteGoingShort) {
    ASSERT_GT(counts_.streamCalls, 2);
    for (int32_t k = 1; k <= counts_.streamCalls; ++k) {
        for (int32_t bytes : {0, 1}) {
            SCOPED_TRACE("write " + std::to_string(k) + " takes " + std::to_string(bytes) + " bytes");
            Faults faults;
            faults.streamAt = k;
            faults.streamBytes = bytes;
            SaveRun run = Check(faults, {kErrorShortWrite, kErrorDoesNotFit}, false);
            EXPECT_FALSE(run.written.clean);
            ExpectReported(run);
        }
    }
}

TEST_P(SaveSweep, EachCodecCallFailingOnce) {
    const struct {
        ZelIOTestCall call;
        const char* name;
    } calls[] = {{kZelIOTestCreate, "create"},
                 {kZelIOTestStartWrite, "start"},
                 {kZelIOTestWriteRows, "rows"},
                 {kZelIOTestBandBuffer, "band buffer"}};
    for (const auto& c : calls) {
        int32_t fired = SweepWhileFiring(std::string(c.name) + " call", [&](int32_t j) {
            Faults faults;
            faults.codecCall = c.call;
            faults.codecAt = j;
            SaveRun run = Check(faults, {kErrorNoMemory, kErrorDoesNotFit, kErrorShortWrite}, false);
            if (NoEffect(run)) return false;
            ExpectReported(run);
            return true;
        });
        EXPECT_GT(fired, 0) << c.name << " calls";
    }
}

// Bands of two rows on four threads, so that every image the codec writes starts workers.
struct BandedOnThreads {
    BandedOnThreads() {
        zelIOTestSetThreads(4);
        zelIOTestSetBandRows(2);
    }
    ~BandedOnThreads() {
        zelIOTestSetThreads(0);
        zelIOTestSetBandRows(0);
    }
};

// A worker thread that cannot start leaves its image to one thread: the save is as clean and reads
// back as planned (the codec's own tests check that its bytes stay the same).
TEST_P(SaveSweep, EveryThreadStartFailingOnce) {
    BandedOnThreads banded;
    int32_t fired = SweepWhileFiring("thread start", [&](int32_t j) {
        Faults faults;
        faults.codecCall = kZelIOTestThreadStart;
        faults.codecAt = j;
        SaveRun run = Check(faults, {}, false);
        // A fault still to come when ClosePlug began came at no thread start.
        if (run.written.faultInClose) return false;
        EXPECT_TRUE(NoEffect(run)) << "reads as " << run.difference;
        return true;
    });
    EXPECT_GT(fired, 0) << "images start threads";
}

INSTANTIATE_TEST_SUITE_P(Documents, SaveSweep, ::testing::Range<size_t>(0, 2), ScenarioName);

}  // namespace
