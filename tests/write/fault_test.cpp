// Faults during a save: every heap allocation refused in turn, a name that cannot be converted,
// and every write of the stream cut short in turn. Each gives its site's outcome, and nothing is
// left held.
#include <gtest/gtest.h>

#include <cstring>

#include "format/container.h"
#include "platform/pcmac/ZelPCMacControl.h"
#include "platform/pltfm/zelPltfm.h"
#include "platform/pltfm/zelPltfmControl.h"
#include "tests/support/memory_stream.h"
#include "tests/support/recording_codec.h"
#include "tests/write/save_driver.h"

namespace {

using qlxtest::MemoryStream;
using qlxtest::Recording;
using namespace wtest;
namespace record = qlx::record;

// A host text block, made before any fault is armed.
struct HostText {
    ZelHandle handle;
    HostText() {
        // Six bytes hold two UTF-16 units and the zero unit that ends the text.
        handle = zelHeapAlloc(0, 6, 0);
        uint16_t* units = static_cast<uint16_t*>(zelHeapLock(0, handle, 0));
        units[0] = 'H', units[1] = 'i', units[2] = 0;
        zelHeapUnlock(0, handle, 1);
    }
    // The destructor frees the block, so a HostText is passed by reference: a copy would free the
    // same handle a second time.
    ~HostText() { zelHeapFree(0, handle); }
};

// An RGB document with a text layer with alpha, a layer without alpha, and the merged image.
Document Layered(const HostText& text) {
    Document doc;
    doc.channels = 3;
    doc.width = 12;
    doc.height = 9;
    doc.quality = 90;
    Layer first = MakeLayer(doc, 1, 1, 8, 6, true, 1);
    first.name = u"first";
    first.text = true;
    // The document borrows the handle and never frees it, so the HostText must outlive this
    // document and its copies.
    first.textInfo.text = text.handle;
    Layer second = MakeLayer(doc, 0, 0, 12, 9, false, 2);
    second.name = u"second";
    doc.layers = {first, second};
    doc.merged = MakeMerged(doc, 3);
    return doc;
}

// An RGB document at 16 bits per channel with no layers, so a save of it goes straight to the
// merged image.
Document Deep() {
    Document doc;
    doc.channels = 3;
    doc.bitsPerChannel = 16;
    doc.width = 12;
    doc.height = 9;
    doc.quality = 100;
    doc.merged = MakeMerged(doc, 4);
    return doc;
}

// What a refused allocation should lead to. Stopping and recording a code are separate: a refused
// session record stops the save with no code, since there is no session to ask, while a refused
// mask window leaves a code although the save runs to its end.
struct Outcome {
    const char* abortedAt;     // "" when the save runs to its end
    const char* firstFailure;  // "" when no code is recorded
    int32_t code;
};

std::string Show(const SaveLog& log) {
    return "aborted at '" + log.abortedAt + "', code " + std::to_string(log.firstCode) + " after '" +
           log.firstFailure + "'";
}

// Compares the three fields with EXPECT, so one mismatch does not hide the others, and each
// message carries the whole log.
void ExpectOutcome(const SaveLog& log, const Outcome& want) {
    EXPECT_EQ(log.abortedAt, want.abortedAt) << Show(log);
    EXPECT_EQ(log.firstFailure, want.firstFailure) << Show(log);
    EXPECT_EQ(log.firstCode, want.code) << Show(log);
}

// Saves once and checks that nothing stays held, whether the save succeeded or failed; judging the
// log is left to the caller. `before` must be taken while the host's text block already exists, so
// that the block counts on both sides of the comparison.
SaveLog SaveChecked(MemoryStream& stream, const Document& doc, const Holdings& before) {
    // The recording is shared between saves; without the reset, images counted in an earlier save
    // could show up in this one.
    qlxtest::ResetRecording();
    SaveLog log = Save(stream.stream(), doc);
    EXPECT_EQ(Recording().openImages, 0) << "codec images left open";
    EXPECT_TRUE(Held() == before) << "have " << Describe(Held()) << ", want " << Describe(before);
    return log;
}

// A dry run counts the allocations of a fault-free save, then the save is repeated with the first,
// second and every later allocation refused in turn. The tables tie each allocation to its outcome
// by position alone.
TEST(Faults, EachAllocationFailsAsItsSiteSays) {
    HostText text;
    struct Site {
        const char* what;
        Outcome outcome;
        bool textLeftOut = false;  // the save goes on without the layer's text chunk
    };
    // Rows stand in the order of allocation, so a new allocation in the save path needs its row at
    // the matching place. A mask window's failure surfaces late: layer 0's is seen at EndPage 0,
    // layer 1's only at StartWriteImage.
    const Site layered[] = {
        {"session record", {"GetPlugStruct", "", 0}},
        {"directory", {"StartWrite", "StartWrite", kErrorNoMemory}},
        {"text chunk's ANSI text", {"", "", 0}, true},
        {"layer 0 window", {"StartWritePage 0", "StartWritePage 0", kErrorNoMemory}},
        {"layer 0 row buffer", {"StartWritePage 0", "StartWritePage 0", kErrorNoMemory}},
        {"layer 0 mask plane", {"StartWritePage 0", "StartWritePage 0", kErrorNoMemory}},
        {"layer 0 mask window", {"", "EndPage 0", kErrorNoMemory}},
        {"layer 1 window", {"StartWritePage 1", "StartWritePage 1", kErrorNoMemory}},
        {"layer 1 row buffer", {"StartWritePage 1", "StartWritePage 1", kErrorNoMemory}},
        {"layer 1 mask plane", {"StartWritePage 1", "StartWritePage 1", kErrorNoMemory}},
        {"layer 1 mask window", {"", "StartWriteImage", kErrorNoMemory}},
        {"merged window", {"StartWriteImage", "StartWriteImage", kErrorNoMemory}},
        {"merged row buffer", {"StartWriteImage", "StartWriteImage", kErrorNoMemory}},
    };
    // The same pattern without layers: the low half's window fails after the last rows call, so
    // its code first appears at the finish.
    const Site deep[] = {
        {"session record", {"GetPlugStruct", "", 0}},
        {"directory", {"StartWrite", "StartWrite", kErrorNoMemory}},
        {"high half window", {"StartWriteImage", "StartWriteImage", kErrorNoMemory}},
        {"row buffer", {"StartWriteImage", "StartWriteImage", kErrorNoMemory}},
        {"low half plane", {"StartWriteImage", "StartWriteImage", kErrorNoMemory}},
        {"low half window", {"", "finish", kErrorNoMemory}},
    };
    struct Script {
        const char* what;
        Document doc;
        const Site* sites;
        // The two tables differ in length (13 and 6 rows), so each script carries a pointer and a
        // count.
        size_t count;
    } scripts[] = {{"layered", Layered(text), layered, std::size(layered)}, {"16-bit", Deep(), deep, std::size(deep)}};
    for (const Script& script : scripts) {
        Holdings before = Held();
        MemoryStream dry;
        int64_t start = zelPltfmTestAllocations();
        ASSERT_TRUE(SaveChecked(dry, script.doc, before).completed) << script.what;
        // With a different count, row n would no longer describe allocation n, and the loop below
        // would blame the wrong sites; the test therefore stops here.
        ASSERT_EQ(zelPltfmTestAllocations() - start, static_cast<int64_t>(script.count))
            << script.what << ": every allocation site needs its row in the table";
        for (size_t n = 1; n <= script.count; ++n) {
            const Site& site = script.sites[n - 1];
            SCOPED_TRACE(std::string(script.what) + ": " + site.what + " refused");
            MemoryStream stream;
            // Allocations are numbered from 1 and rows from 0, so n = 3 refuses the allocation
            // described by row 2, the ANSI text of the text chunk.
            zelPltfmTestFailAllocation(static_cast<int32_t>(n));
            SaveLog log = SaveChecked(stream, script.doc, before);
            // Disarmed right after the save, so that the fault cannot reach the next script's dry
            // run or a later test.
            zelPltfmTestFailAllocation(0);
            ExpectOutcome(log, site.outcome);
            if (site.textLeftOut) {
                // Layer 0's record is the first in the directory, at byte 48. Two records of 48
                // bytes make 96, so the first byte behind the directory is 144, and the name block
                // must start there when no text chunk comes before it.
                EXPECT_EQ(Word(stream.data, 48 + record::kTextOffset), 0) << "the chunk is left out";
                EXPECT_EQ(Word(stream.data, 48 + record::kLayerKind), 0);
                EXPECT_EQ(Word(stream.data, 48 + record::kNameOffset), 48 + 96) << "nothing of it was written";
            }
        }
    }
}

TEST(Faults, NameThatCannotBeConvertedIsStoredEmpty) {
    HostText text;
    Holdings before = Held();
    // The conversions are those of the layer names in layer order: conversion 1 is layer 0's name,
    // conversion 2 is layer 1's.
    for (int32_t n : {1, 2}) {
        SCOPED_TRACE("conversion " + std::to_string(n) + " fails");
        MemoryStream stream;
        zelPCMacTestFailConversion(n);
        SaveLog log = SaveChecked(stream, Layered(text), before);
        zelPCMacTestFailConversion(0);
        EXPECT_TRUE(log.completed) << Show(log);
        // Record n - 1: byte 48 for n = 1 and byte 96 for n = 2.
        int32_t nameOffset = Word(stream.data, 48 + 48 * (n - 1) + record::kNameOffset);
        EXPECT_NE(nameOffset, 0) << "the name block is still written";
        // The count includes the closing zero byte, so an empty name has a count of 1 and a single
        // 0 behind the 8-byte head.
        EXPECT_EQ(Word(stream.data, nameOffset), 1) << "byteCount";
        EXPECT_EQ(Word(stream.data, nameOffset + 4), 1) << "encoding";
        EXPECT_EQ(stream.data.at(static_cast<size_t>(nameOffset) + 8), 0);
        // 2 - n picks the other layer: record 1 for n = 1, record 0 for n = 2. A count above 1
        // means at least one character before the zero.
        int32_t other = Word(stream.data, 48 + 48 * (2 - n) + record::kNameOffset);
        EXPECT_GT(Word(stream.data, other), 1) << "the other layer keeps its name";
    }
}

// A stream over a MemoryStream that notes, for every write, whether the codec made it.
struct TappedStream {
    // Must stay the first member: Self casts the HostStream pointer handed to the callbacks back
    // to the whole TappedStream.
    HostStream base;
    MemoryStream* inner;
    std::vector<std::pair<int32_t, bool>> writes;  // size, made by the codec

    static TappedStream& Self(HostStream* s) { return *reinterpret_cast<TappedStream*>(s); }
    static int32_t QLX_CDECL Read(HostStream* s, void* d, int32_t n) { return Self(s).inner->base.read(Self(s).inner->stream(), d, n); }
    static int32_t QLX_CDECL Write(HostStream* s, const void* d, int32_t n) {
        // Noted before the call is passed on, so the entry holds the size asked for, and its index
        // is the write's place in the save.
        Self(s).writes.emplace_back(n, Recording().writing);
        return Self(s).inner->base.write(Self(s).inner->stream(), d, n);
    }
    static int32_t QLX_CDECL Seek(HostStream* s, int32_t o, int32_t w) { return Self(s).inner->base.seek(Self(s).inner->stream(), o, w); }
    explicit TappedStream(MemoryStream* m) : base{Read, Write, Seek}, inner(m) {}
};

// The dry run lists the writes of a good save; each one is then cut short in a save of its own.
// This relies on a save of the same document making the same writes up to the fault, so that entry
// k describes the write that fails.
TEST(Faults, EveryShortWriteIsReported) {
    // A write of the plug-in's own that falls short records -71; one of the codec's, inside an
    // embedded image, makes the codec fail and records -60. None goes unnoticed.
    HostText text;
    for (const Document& doc : {Layered(text), Deep()}) {
        Holdings before = Held();
        MemoryStream dryFile;
        TappedStream dry(&dryFile);
        // The dry run goes through the tap rather than SaveChecked, hence the separate reset of
        // the recording.
        qlxtest::ResetRecording();
        ASSERT_TRUE(Save(&dry.base, doc).completed);
        // Guards against a tap that saw few writes or none, in which case the loop below would
        // pass while testing next to nothing.
        ASSERT_GT(dry.writes.size(), 20u);
        for (size_t k = 0; k < dry.writes.size(); ++k) {
            bool codec = dry.writes[k].second;
            SCOPED_TRACE("write " + std::to_string(k + 1) + " of " + std::to_string(dry.writes[k].first) +
                         " bytes, by the " + (codec ? "codec" : "plug-in"));
            MemoryStream stream;
            // Writes are numbered from 1 here, while k starts at 0.
            stream.shortWriteAt = static_cast<int32_t>(k + 1);
            // One byte less than the write asks for, the smallest shortfall: 4 becomes 3, and a
            // single byte becomes 0.
            stream.shortWriteBytes = dry.writes[k].first - 1;
            SaveLog log = SaveChecked(stream, doc, before);
            // The dry run's flag chooses the expected code. Only the code is compared, not the
            // call after which it appeared.
            EXPECT_EQ(log.firstCode, codec ? kErrorDoesNotFit : kErrorShortWrite) << Show(log);
        }
    }
}

}  // namespace
