// What a verified save demands of the read-back, and the text records the host hands over and
// takes back.
#include <gtest/gtest.h>

#include <cstring>

#include "host/model/document_file.h"
#include "host/model/save.h"
#include "driver/text_layer.h"
#include "platform/pltfm/zelPltfm.h"
#include "platform/pltfm/zelPltfmControl.h"
#include "tests/host/host_test_support.h"

namespace {

using qlxhost::Document;
using qlxhost::Layer;
using qlxhost::ReadOutcome;

// The layer has no alpha and leaves right and bottom unset. ReadBack derives both from the raster,
// and adds the mask that a file shows for a layer without alpha.
Document Written() {
    Document d;
    d.width = 8, d.height = 6, d.model = qlxhost::ColorModel::Rgb, d.resolution = {150, 300};
    Layer layer;
    layer.name = "Sun";
    layer.left = -2, layer.top = 1;
    layer.pixels = qlxhosttest::Pattern(5, 4, 3, false, 1, 1);
    layer.opacity = 128;
    layer.flag115 = 1;
    layer.text = qlxhost::TextSettings{};
    layer.text->text = "Hi";
    layer.textKind = true;
    d.layers = {layer};
    d.merged = qlxhosttest::Pattern(8, 6, 3, false, 1, 2);
    return d;
}

// What a faithful read-back of Written() shows.
void ReadBack(const Document& written, Document& read, ReadOutcome& outcome) {
    read = written;
    // A read layer states its full rectangle: with left -2, top 1 and a raster of 5 x 4, right
    // becomes 3 and bottom 5.
    for (Layer& layer : read.layers) {
        layer.right = layer.left + layer.pixels.width;
        layer.bottom = layer.top + layer.pixels.height;
        // The read document carries no samples, so pixels can only be compared through the digests
        // in the outcome.
        layer.pixels = qlxhost::Raster{};
    }
    read.merged = qlxhost::Raster{};
    // Clears what an earlier case changed, since callers pass the same outcome again and again.
    outcome = ReadOutcome{};
    std::vector<uint64_t> layer = qlxhost::DigestPlanes(written.layers[0].pixels);
    qlxhost::PlaneDigest opaque;
    // One byte for each pixel of the 5 x 4 layer, all opaque. A change of the layer's size in
    // Written() must change this count too.
    const std::vector<uint8_t> mask(20, 255);
    opaque.Add(mask.data(), mask.size());
    // The mask's digest follows those of the three colour planes, so it sits at index 3, which the
    // synthesized mask case below flips.
    layer.push_back(opaque.Value());
    // Covers exactly one layer; a second one in Written() would need its own list of digests here.
    outcome.layers = {layer};
    outcome.merged = qlxhost::DigestPlanes(written.merged);
}

TEST(HostVerification, AcceptsAFaithfulReadBackAndNamesEveryDifference) {
    const Document written = Written();
    Document read;
    ReadOutcome outcome;
    ReadBack(written, read, outcome);
    std::string difference;
    EXPECT_TRUE(qlxhost::MatchesReadBack(written, true, read, outcome, difference)) << difference;
    // One step is 2.55 of the 255 range, so 130, two away from the written 128, still counts as
    // equal. The opacity case below uses 131, three away, which must be refused.
    read.layers[0].opacity = 130;  // the file keeps 101 steps
    EXPECT_TRUE(qlxhost::MatchesReadBack(written, true, read, outcome, difference)) << difference;

    // Each case spoils one thing in a faithful read-back and gives the exact message wanted; an
    // empty message means the two must still match. The resolution case changes only the vertical
    // value, yet its message reports both axes. The last two cases make the same change to the
    // merged digest and differ only in the lossless flag.
    const struct {
        const char* what;
        void (*change)(Document&, ReadOutcome&);
        bool lossless;
        const char* want;
    } cases[] = {
        {"size", [](Document& d, ReadOutcome&) { d.width = 9; }, true, "size: have 9 x 6, want 8 x 6"},
        {"depth", [](Document& d, ReadOutcome&) { d.model = qlxhost::ColorModel::Grey; }, true,
         "the depth differs from what was written"},
        {"resolution", [](Document& d, ReadOutcome&) { d.resolution.y = 299; }, true,
         "horizontal resolution: have 150, want 150; vertical resolution: have 299, want 300"},
        {"a lost layer", [](Document& d, ReadOutcome&) { d.layers.clear(); }, true, "layers: have 0, want 1"},
        {"place", [](Document& d, ReadOutcome&) { d.layers[0].top = 0; }, true, "layer 0 lies elsewhere than written"},
        {"name", [](Document& d, ReadOutcome&) { d.layers[0].name = ""; }, true,
         "layer 0 name: have \"\", want \"Sun\""},
        {"visibility", [](Document& d, ReadOutcome&) { d.layers[0].visible = false; }, true,
         "layer 0 visibility differs"},
        {"opacity", [](Document& d, ReadOutcome&) { d.layers[0].opacity = 131; }, true,
         "layer 0 opacity: have 131, want 128"},
        {"flag", [](Document& d, ReadOutcome&) { d.layers[0].flag115 = 0; }, true, "layer 0 flag -115: have 0, want 1"},
        {"text settings", [](Document& d, ReadOutcome&) { d.layers[0].text.reset(); }, true,
         "layer 0 lost its text settings"},
        {"text", [](Document& d, ReadOutcome&) { d.layers[0].text->text = "H"; }, true,
         "layer 0 text or face name differs from what was written"},
        {"layer pixels", [](Document&, ReadOutcome& o) { o.layers[0][1] ^= 1; }, true,
         "layer 0 pixels differ from those written"},
        {"the synthesized mask", [](Document&, ReadOutcome& o) { o.layers[0][3] ^= 1; }, true,
         "layer 0 pixels differ from those written"},
        {"merged pixels", [](Document&, ReadOutcome& o) { o.merged[2] ^= 1; }, true,
         "merged image: pixels differ from those written"},
        {"pixels of a lossy file are not compared", [](Document&, ReadOutcome& o) { o.merged[2] ^= 1; }, false, ""},
    };
    for (const auto& c : cases) {
        // Starts over for each case, as the changes are destructive: one clears the layers and
        // another drops the text settings, which later cases access.
        ReadBack(written, read, outcome);
        c.change(read, outcome);
        // Emptied first so that a message left by the previous case cannot pass for this one's,
        // above all where no message is wanted.
        difference.clear();
        const bool matches = qlxhost::MatchesReadBack(written, c.lossless, read, outcome, difference);
        EXPECT_EQ(matches, *c.want == 0) << c.what;
        EXPECT_EQ(difference, c.want) << c.what;
    }
}

// Follows one text through both directions: MakeTextLayer fills a record and a heap block, a
// second record with its own block stands in for the plug-in's report, and TextSettingsOf turns
// that back into settings. The handle and lock counts show at each stage which blocks are still
// alive.
TEST(HostTextRecord, GoesToThePlugInAndComesBackWithItsHeapBlockFreed) {
    qlxhost::TextSettings want;
    want.text = "Hello, wörld 😀";
    want.faceName = "Courier New";
    want.weight = 700;
    want.italic = 1;
    want.wholeParam = 24;
    want.modeCode = 5;
    want.textParams = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    want.extraParams = {10, 11};
    want.realParams = {0.5, 1.25, -3.5, 100, 0, 2};
    // The counts are compared with this starting value, so handles that were live before the test
    // do not matter.
    const int32_t handlesBefore = zelPltfmTestLiveHandles();
    TextLayerInfo record;
    {
        // Owns the host's block and is declared in the inner scope, so the block is gone when the
        // count is checked after the brace. From then on record.text is a stale handle.
        qlxdriver::HeapText text;
        std::string error;
        ASSERT_TRUE(qlxdriver::MakeTextLayer(want, record, text, error)) << error;
        EXPECT_NE(record.text, 0u);
        // The text has 13 units before the emoji, which takes two as a surrogate pair.
        EXPECT_EQ(record.textLength, 16) << "15 UTF-16 units and the terminator";
        // "Courier New" fills units 0 to 10, so unit 11 must hold the terminator.
        EXPECT_EQ(record.font.faceName[11], 0);
        EXPECT_EQ(record.textParam8, 8);
        EXPECT_EQ(zelPltfmTestLiveHandles(), handlesBefore + 1);
        // The plug-in reports a record with a block of its own, which becomes the host's.
        TextLayerInfo reported = record;
        // Replaces the handle copied from the host's record; otherwise the free below would
        // release the host's own block. The length counts UTF-16 units, hence two bytes for each.
        reported.text = zelHeapAlloc(0, 2 * record.textLength, 0);
        auto* units = static_cast<uint16_t*>(zelHeapLock(0, reported.text, 0));
        const auto* mine = static_cast<const uint16_t*>(zelHeapLock(0, record.text, 0));
        std::memcpy(units, mine, 2 * static_cast<size_t>(record.textLength));
        zelHeapUnlock(0, record.text, 0);
        zelHeapUnlock(0, reported.text, 1);
        // The settings must hold their own copy of the text, because the block is freed before
        // they are compared.
        const qlxhost::TextSettings have = qlxdriver::TextSettingsOf(reported);
        zelHeapFree(0, reported.text);  // as a reading session does once the host has taken the record
        EXPECT_EQ(have.text, want.text);
        EXPECT_EQ(have.faceName, want.faceName);
        EXPECT_EQ(have.weight, 700);
        EXPECT_EQ(have.textParams, want.textParams);
        // These values are all exact in binary, so plain equality is enough.
        EXPECT_EQ(have.realParams, want.realParams);
        EXPECT_EQ(zelPltfmTestLiveHandles(), handlesBefore + 1) << "the reported block is freed";
    }
    EXPECT_EQ(zelPltfmTestLiveHandles(), handlesBefore) << "the host's own block is freed with its owner";
    // Each lock taken above is paired with an unlock; one left out would show here.
    EXPECT_EQ(zelPltfmTestHeldLocks(), 0);
}

// The record's face name has 32 units and one is kept for the terminator: 31 letters pass and 32
// are refused, with an error that names both numbers.
TEST(HostTextRecord, RefusesAFaceNameTheRecordCannotKeep) {
    qlxhost::TextSettings settings;
    settings.faceName = std::string(31, 'F');
    TextLayerInfo record;
    qlxdriver::HeapText text;
    std::string error;
    EXPECT_TRUE(qlxdriver::MakeTextLayer(settings, record, text, error)) << error;
    settings.faceName += "F";
    EXPECT_FALSE(qlxdriver::MakeTextLayer(settings, record, text, error));
    EXPECT_EQ(error,
              "the face name \"" + settings.faceName + "\" has 32 UTF-16 units, more than the 31 a text layer keeps");
    // The settings never had a text, so neither the accepted call nor the refused one may leave a
    // block behind.
    EXPECT_EQ(text.handle, 0u) << "an empty text needs no block";
}

TEST(HostTextRecord, ReadsAFaceNameWithoutATerminatorWithinItsUnits) {
    TextLayerInfo record{};
    // Fills the whole array and leaves no terminator, so the reader has to stop at the array's
    // end.
    for (uint16_t& unit : record.font.faceName) unit = 'A';
    record.textParam1 = 'B';  // right behind the face name: must not be taken as a unit
    EXPECT_EQ(qlxdriver::TextSettingsOf(record).faceName, std::string(32, 'A'));
}

}  // namespace
