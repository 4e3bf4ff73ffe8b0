// Starting reads: a layer's place, opacity, visibility, kind, name and mask; the merged image and
// what stands in for it; the rowBytes handed to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "format/container.h"
#include "platform/fileio/zelFileIOControl.h"
#include "plug/session.h"
#include "tests/read/reader.h"
#include "tests/support/document_builder.h"

namespace {

using qlxread::Holdings;
using qlxread::Planes;
using qlxread::Reader;
using qlxread::Reports;
using qlxtest::DocumentBuilder;
using qlxtest::LayerOf;
using qlxtest::LayerSpec;
using qlxtest::Pattern;
using qlxtest::Pixels;

// A document `height` rows high whose only record holds `layer`.
std::vector<uint8_t> OneLayer(const LayerSpec& layer, int32_t bitsPerPixel = 8, int32_t height = 100) {
    // The arguments are width, height, bits per pixel and the number of records. The width is
    // fixed at 100, so a test that cares about the document's width builds its own.
    DocumentBuilder doc(100, height, bitsPerPixel, 1);
    doc.AddLayer(0, layer);
    return doc.bytes();
}

// A one-channel image whose pattern arguments never change, for tests that look at the layer's
// record rather than its pixels. Callers change the returned spec before they hand it to a
// builder.
LayerSpec Grey(int32_t width, int32_t height) {
    LayerSpec layer;
    layer.image = Pattern(width, height, 1, 1);
    return layer;
}

// Layers are stored with a margin from the document's bottom, while the host gets a top-down
// rectangle: bottom is document height minus margin, and top is bottom minus layer height. The
// first case gives 100 - 20 = 80 and 80 - 40 = 40. In the second, 40 + 6 = 46 and 46 - 21 = 25, so
// a negative margin puts the bottom edge below the document and nothing is clipped.
TEST(StartReadPage, PlacesTheLayerFromLeftAndBottomMargin) {
    struct Case {
        int32_t left, bottomMargin, width, height, documentHeight;
        int32_t top, right, bottom;
    } cases[] = {
        {10, 20, 30, 40, 100, 40, 40, 80},
        {-6, -6, 13, 21, 40, 25, 7, 46},  // sticking out of the document at the left and the bottom
        {0, 0, 64, 48, 48, 0, 64, 48},
    };
    for (const Case& c : cases) {
        LayerSpec layer = Grey(c.width, c.height);
        layer.left = c.left;
        layer.bottomMargin = c.bottomMargin;
        Reader r(OneLayer(layer, 8, c.documentHeight));
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        ASSERT_EQ(r.StartPage(&page), 1);
        EXPECT_EQ(page.left, c.left) << "left " << c.left << " margin " << c.bottomMargin;
        EXPECT_EQ(page.top, c.top) << "left " << c.left << " margin " << c.bottomMargin;
        EXPECT_EQ(page.right, c.right) << "left " << c.left << " margin " << c.bottomMargin;
        EXPECT_EQ(page.bottom, c.bottom) << "left " << c.left << " margin " << c.bottomMargin;
        EXPECT_EQ(page.structSize, 1604);
        EXPECT_EQ(page.pageKind, 1);
        EXPECT_EQ(page.channelCount, 1);
        EXPECT_EQ(page.hasAlpha, 0);
        EXPECT_EQ(page.rowOrder, 2);
        // With one byte per sample the width itself is expected, even for 13, so no rounding up to
        // a multiple of four may creep in here. StartImage hands out wider rows.
        EXPECT_EQ(page.rowBytes, c.width) << "the larger of width and the codec's rowBytes";
    }
}

// The stored percentage is scaled by 255 / 100 and rounded to the nearest whole number, a half
// going up. Stored 1 is 2.55 and becomes 3, 50 is 127.5 and becomes 128, 99 is 252.45 and becomes
// 252. Plain truncation would fail at 1 and at 50.
TEST(StartReadPage, ConvertsOpacity) {
    const int32_t stored[] = {0, 1, 50, 99, 100};
    const int32_t host[] = {0, 3, 128, 252, 255};
    for (int i = 0; i < 5; ++i) {
        LayerSpec layer = Grey(2, 2);
        layer.opacity = stored[i];
        Reader r(OneLayer(layer));
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        ASSERT_EQ(r.StartPage(&page), 1);
        EXPECT_EQ(page.opacity, host[i]) << "stored " << stored[i];
    }
}

// The value 2 in flags makes the layer visible. The values 1 and 4 belong to the properties, so 5
// hides the layer and reports both as 1, and 7 turns everything on. -8 has its low three bits
// clear and all higher ones set, which shows that the higher bits must be masked off and that a
// nonzero word alone means nothing.
TEST(StartReadPage, FlagsGiveVisibilityAndTheTwoProperties) {
    struct Case {
        int32_t flags, visible, p107, p115;
    } cases[] = {{2, 1, 0, 0}, {5, 0, 1, 1}, {0, 0, 0, 0}, {7, 1, 1, 1}, {-8, 0, 0, 0}};
    for (const Case& c : cases) {
        LayerSpec layer = Grey(2, 2);
        layer.flags = c.flags;
        Reader r(OneLayer(layer));
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        ASSERT_EQ(r.StartPage(&page), 1);
        EXPECT_EQ(page.visible, c.visible) << "flags " << c.flags;
        Reports reports;
        EXPECT_EQ(r.EnumProperties(&reports), 0) << "no text: the result is 0";
        // This has to stop the test on a mismatch, because the lines below index the first two
        // calls directly.
        ASSERT_EQ(reports.calls.size(), 2u) << "flags " << c.flags;
        EXPECT_EQ(reports.calls[0].id, -107);
        EXPECT_EQ(reports.calls[1].id, -115);
        EXPECT_EQ(reports.calls[0].size, 4);
        EXPECT_EQ(reports.Word(0), c.p107) << "flags " << c.flags;
        EXPECT_EQ(reports.Word(1), c.p115) << "flags " << c.flags;
    }
}

// The record points at an image and at a text chunk together. The text offset alone decides the
// page kind, and it must not divert the row reads from the image.
TEST(StartReadPage, ATextOffsetMakesATextLayerWhoseImageStillReads) {
    DocumentBuilder doc(10, 10, 8, 1);
    LayerSpec layer = Grey(4, 3);
    doc.AddLayer(0, layer);
    doc.SetRecord(0, qlx::record::kTextOffset, doc.AddTextChunk({}));  // layerKind stays 0
    Reader r(doc.bytes());
    ASSERT_EQ(r.Open(), 1);
    PageInfo page{};
    ASSERT_EQ(r.StartPage(&page), 1);
    EXPECT_EQ(page.pageKind, 3);
    Planes planes(page, 1);
    ASSERT_TRUE(ReadAll(r, planes, 3));
    // Channel 0, column 3, row 2 is the last sample of the 4 by 3 image, so a read that stopped
    // early or mixed up rows and columns would show here.
    EXPECT_EQ(planes.at(0, 3, 2), layer.image.at(3, 2));
}

// A name that cannot be used becomes the empty name and never fails the start. The byte count
// includes the zero, so "abc" counts 4. 255 is the largest count accepted, and its bytes need no
// zero of their own; 256 is refused whole. In the ill-formed case the good leading letter is
// dropped too. The UTF-8 literal is split before the d because a hex escape swallows every hex
// digit that follows it.
TEST(StartReadPage, ReadsNames) {
    struct Case {
        const char* what;
        int32_t byteCount;
        int32_t encoding;
        std::string bytes;
        std::u16string name;
    } cases[] = {
        {"ANSI abc", 4, 0, std::string("abc\0", 4), u"abc"},
        {"ANSI in the host code page", 5, 0, std::string("caf\xE9\0", 5), u"caf\u00E9"},
        {"UTF-8", 15, 1,
         std::string("\xC5\x81\xC3\xB3"
                     "d\xC5\xBA \xE6\x9D\xB1\xE4\xBA\xAC\0",
                     15),
         u"\u0141\u00F3d\u017A \u6771\u4EAC"},
        {"byteCount 256", 256, 1, std::string(256, 'x'), u""},
        {"byteCount 300", 300, 1, std::string(300, 'x'), u""},
        {"byteCount -1", -1, 1, "abc", u""},
        {"encoding 2", 4, 2, std::string("abc\0", 4), u""},
        {"255 bytes without a zero", 255, 1, std::string(255, 'y'), std::u16string(255, u'y')},
        {"ill-formed UTF-8", 3, 1, "a\xC0\x80", u""},
    };
    for (const Case& c : cases) {
        DocumentBuilder doc(10, 10, 8, 1);
        doc.AddLayer(0, Grey(2, 2));
        // The count is passed apart from the bytes, so a case can declare a length that its data
        // does not have, such as -1 for three letters.
        doc.SetRecord(0, qlx::record::kNameOffset, doc.AddNameBlock(c.byteCount, c.encoding, c.bytes));
        Reader r(doc.bytes());
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        // Filling the name with nonzero units proves that StartPage writes it. After the zeroing
        // above, an untouched name would pass for an empty one.
        std::memset(page.name, 0x55, sizeof page.name);
        ASSERT_EQ(r.StartPage(&page), 1) << c.what;
        EXPECT_TRUE(qlxread::Units(page.name) == c.name) << c.what;
    }
    LayerSpec unnamed = Grey(2, 2);
    Reader r(OneLayer(unnamed));
    ASSERT_EQ(r.Open(), 1);
    PageInfo page{};
    std::memset(page.name, 0x55, sizeof page.name);
    ASSERT_EQ(r.StartPage(&page), 1);
    EXPECT_EQ(page.name[0], 0) << "nameOffset 0: the empty name";
}

// Row r of the alpha plane is the mask's stored row r when the layer image is lossless, and its
// row H - 1 - r when the layer image is lossy (its rows are stored the other way up).
TEST(StartReadPage, DecodesTheMaskInTheLayerImagesRowOrder) {
    // The alpha plane adds one channel to those of the image: 8 / 8 + 1 = 2 and 24 / 8 + 1 = 4.
    // Kind 1 is the lossless image and kind 2 the lossy one.
    struct Case {
        int32_t bitsPerPixel, chunkKind, channelCount;
        bool reversed;
    } cases[] = {{8, 1, 2, false}, {24, 1, 4, false}, {8, 2, 2, true}, {24, 2, 4, true}};
    for (const Case& c : cases) {
        LayerSpec layer;
        layer.image = Pattern(16, 8, c.bitsPerPixel / 8, 2);
        layer.chunkKind = c.chunkKind;
        layer.mask = Pattern(16, 8, 1, 3);
        Reader r(OneLayer(layer, c.bitsPerPixel));
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        ASSERT_EQ(r.StartPage(&page), 1) << "bpp " << c.bitsPerPixel << " kind " << c.chunkKind;
        EXPECT_EQ(page.hasAlpha, 1);
        EXPECT_EQ(page.channelCount, c.channelCount);
        // The row order tells the host which way up the rows come, 2 for lossless and 1 for lossy.
        // The mask has to follow it, or colour and alpha would be mirrored against each other.
        EXPECT_EQ(page.rowOrder, c.chunkKind == 1 ? 2 : 1);
        Planes planes(page, 1);
        ASSERT_TRUE(ReadAll(r, planes, 8));
        for (int32_t y = 0; y < 8; ++y) {
            int32_t stored = c.reversed ? 7 - y : y;
            for (int32_t x = 0; x < 16; ++x) {
                // Alpha is the last plane, after the colours. It is compared exactly even when the
                // layer image is lossy; the colour planes are not compared here.
                ASSERT_EQ(planes.at(c.channelCount - 1, x, y), layer.mask->at(x, stored))
                    << "bpp " << c.bitsPerPixel << " kind " << c.chunkKind << ", alpha at " << x << "," << y;
            }
        }
    }
}

TEST(StartReadPage, AMaskThatYieldsFewerRowsFailsWithNoMemory) {
    // The counts are taken before the inner block and compared after it, so that the Reader's
    // destructor has run by then and anything it failed to release shows up.
    Holdings before = Holdings::Now();
    {
        LayerSpec layer = Grey(5, 6);
        layer.mask = Pattern(5, 6, 1, 4);
        Reader r(OneLayer(layer));
        ASSERT_EQ(r.Open(), 1);
        // This is armed after Open and before StartPage, so that the shortfall falls on the mask
        // while the page is being started.
        zelIOTestShortRows(kZelIOTestReadRows, 1);  // the mask is the first image rows are read from
        PageInfo page{};
        EXPECT_EQ(r.StartPage(&page), 0);
        EXPECT_EQ(r.Error(), -11);
        EXPECT_EQ(zelIOTestOpenImages(), before.images + 1) << "the mask image is closed, the layer image stays";
        // A failed start does not undo everything: the layer image and the mask plane stay with
        // the session and are released when the session goes. Code that cleans up must therefore
        // cope with a half-started page.
        EXPECT_NE(r.session()->primaryImage, nullptr);
        EXPECT_NE(r.session()->maskPlane, nullptr);
        EXPECT_EQ(r.session()->secondaryImage, nullptr);
        EXPECT_EQ(r.session()->secondaryWindow, nullptr);
    }
    // Clears the short-row setting so that it cannot spoil the tests that run after this one.
    zelIOTestReset();
    EXPECT_EQ(Holdings::Now(), before) << "have " << Holdings::Now().Describe() << ", want " << before.Describe();
}

// A start without EndPage first releases what the start before it opened.
TEST(StartReadPage, ASecondStartReleasesTheFirst) {
    Holdings before = Holdings::Now();
    {
        LayerSpec layer = Grey(5, 6);
        layer.mask = Pattern(5, 6, 1, 4);
        DocumentBuilder doc(5, 6, 8, 1);
        doc.AddLayer(0, layer);
        doc.AddMergedImage(Pattern(5, 6, 1, 5));
        Reader r(doc.bytes());
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        ASSERT_EQ(r.StartPage(&page), 1);
        // The second start is measured against the state after the first one, not against the
        // empty state. Equal counts mean that the old image and mask plane went before or as the
        // new ones came.
        Holdings once = Holdings::Now();
        ASSERT_EQ(r.StartPage(&page), 1);
        EXPECT_EQ(Holdings::Now(), once) << "have " << Holdings::Now().Describe() << ", want " << once.Describe();
        // Moving from a layer to the merged image has to release as well, although the two starts
        // are different calls. This merged image has no mask, so no plane may be left over.
        ASSERT_EQ(r.StartImage(&page), 1);
        EXPECT_EQ(r.session()->maskPlane, nullptr) << "the layer's mask plane went with it";
        ASSERT_EQ(r.StartImage(&page), 1);
        EXPECT_EQ(zelIOTestOpenImages(), before.images + 1);
    }
    EXPECT_EQ(Holdings::Now(), before) << "have " << Holdings::Now().Describe() << ", want " << before.Describe();
}

// The layers are 2 by 2 and the merged image is 6 by 5, so the page's size alone shows which was
// opened. The merged image belongs to no record, which is why it comes out visible and fully
// opaque and the current index stays where Open left it.
TEST(StartReadImage, ReadsTheStoredMergedImageWithoutMovingCurrentLayer) {
    DocumentBuilder doc(6, 5, 8, 3);
    for (int32_t i = 0; i < 3; ++i) doc.AddLayer(i, Grey(2, 2));
    Pixels merged = Pattern(6, 5, 1, 9);
    doc.AddMergedImage(merged);
    Reader r(doc.bytes());
    ASSERT_EQ(r.Open(), 1);
    int32_t compositeOffset = r.session()->compositeOffset;
    PageInfo page{};
    ASSERT_EQ(r.StartImage(&page), 1);
    EXPECT_EQ(r.CurrentIndex(), 0);
    EXPECT_EQ(r.session()->compositeOffset, compositeOffset);
    EXPECT_EQ(page.pageKind, 1);
    EXPECT_EQ(page.channelCount, 1);
    EXPECT_EQ(page.hasAlpha, 0);
    EXPECT_EQ(page.visible, 1);
    EXPECT_EQ(page.opacity, 255);
    EXPECT_EQ(page.right, 6);
    EXPECT_EQ(page.bottom, 5);
    Planes planes(page, 1);
    ASSERT_TRUE(ReadAll(r, planes, 5));
    EXPECT_EQ(planes.Samples(0), merged.bytes);
}

// A stored merged image whose bits per pixel differ from the document's is given up for the rest of
// the session, and the last record's image stands in for it.
TEST(StartReadImage, GivesUpAMergedImageOfAnotherDepth) {
    DocumentBuilder doc(6, 5, 24, 3);
    for (int32_t i = 0; i < 3; ++i) doc.AddLayer(i, LayerOf(Pattern(3, 2, 3, static_cast<uint32_t>(i))));
    doc.AddMergedImage(Pattern(6, 5, 1, 9));  // grey: 8 bits per pixel in a 24-bit document
    Reader r(doc.bytes());
    ASSERT_EQ(r.Open(), 1);
    // Saved now because the start below sets the session's own offset to 0, and the test still
    // needs the place in order to overwrite it later.
    int32_t compositeOffset = r.session()->compositeOffset;
    Holdings opened = Holdings::Now();
    PageInfo page{};
    ASSERT_EQ(r.StartImage(&page), 1);
    EXPECT_EQ(r.session()->compositeOffset, 0);
    EXPECT_EQ(r.CurrentIndex(), 2);
    EXPECT_EQ(zelIOTestOpenImages(), opened.images + 1) << "the merged image was closed";
    EXPECT_EQ(page.right, 3);
    EXPECT_EQ(page.bottom, 2);
    Planes planes(page, 1);
    ASSERT_TRUE(ReadAll(r, planes, 2));
    // Plane 0 holds the stored channel 2: for a three-channel image the host's planes run in the
    // opposite order to the channels in the pattern.
    EXPECT_EQ(planes.at(0, 1, 1), Pattern(3, 2, 3, 2).at(1, 1, 2)) << "record 2's image";
    EXPECT_EQ(r.EndPage(), 0);

    // Spoil the given-up image: a later start must not look at it again.
    std::fill(r.stream().data.begin() + compositeOffset, r.stream().data.begin() + compositeOffset + 40, 0);
    ASSERT_EQ(r.StartImage(&page), 1);
    EXPECT_EQ(r.CurrentIndex(), 2);
}

// Each record gets its own width, 2 + i, so the right edge of 5 can only come from record 3.
TEST(StartReadImage, WithoutAMergedImageReadsTheLastRecord) {
    DocumentBuilder doc(6, 5, 8, 4);
    for (int32_t i = 0; i < 4; ++i) doc.AddLayer(i, LayerOf(Pattern(2 + i, 2, 1, static_cast<uint32_t>(i))));
    Reader r(doc.bytes());
    ASSERT_EQ(r.Open(), 1);
    PageInfo page{};
    ASSERT_EQ(r.StartImage(&page), 1);
    EXPECT_EQ(r.CurrentIndex(), 3);
    EXPECT_EQ(page.right, 5) << "record 3's image is 5 wide";
    Planes planes(page, 1);
    ASSERT_TRUE(ReadAll(r, planes, 2));
    EXPECT_EQ(planes.Samples(0), Pattern(5, 2, 1, 3).bytes);
}

// A 16-bit document keeps its samples as two 8-bit images, the high bytes in record 0 and the low
// bytes in record 1. Both must be open at once, since every sample needs a byte from each, and the
// host still sees a single channel.
TEST(StartReadImage, SixteenBitDocumentOpensBothHalves) {
    DocumentBuilder doc(7, 3, 16, 2);
    doc.SetRecord(0, qlx::record::kImageOffset, doc.AddImage(Pattern(7, 3, 1, 1)));
    doc.SetRecord(1, qlx::record::kImageOffset, doc.AddImage(Pattern(7, 3, 1, 2)));
    Reader r(doc.bytes());
    ASSERT_EQ(r.Open(), 1);
    PageInfo page{};
    ASSERT_EQ(r.StartImage(&page), 1);
    EXPECT_NE(r.session()->primaryImage, nullptr);
    EXPECT_NE(r.session()->secondaryImage, nullptr);
    EXPECT_EQ(r.CurrentIndex(), 1) << "currentLayer ends on the low-byte record";
    EXPECT_EQ(page.right, 7);
    EXPECT_EQ(page.bottom, 3);
    EXPECT_EQ(page.rowOrder, 2);
    EXPECT_EQ(page.channelCount, 1);
}

// At width 100 the expected values agree with the larger of two sizes: the width times the bytes
// per sample plus 32, and the codec's own row. That gives 132 for 8 bits and 232 for 16. With
// three channels the codec's row of 300 is larger than either.
TEST(StartReadImage, HandsTheHostRowsWithRoomToSpare) {
    struct Case {
        int32_t bitsPerPixel, rowBytes;
    } cases[] = {{16, 232}, {24, 300}, {8, 132}, {48, 300}};
    for (const Case& c : cases) {
        // Records hold 8-bit channels, so a 48-bit document is two three-channel images, just as a
        // 16-bit one is two grey images. Two records are made for every depth so that the split
        // depths find their pair.
        int32_t channels = c.bitsPerPixel == 24 || c.bitsPerPixel == 48 ? 3 : 1;
        DocumentBuilder doc(100, 2, c.bitsPerPixel, 2);
        doc.SetRecord(0, qlx::record::kImageOffset, doc.AddImage(Pattern(100, 2, channels, 1)));
        doc.SetRecord(1, qlx::record::kImageOffset, doc.AddImage(Pattern(100, 2, channels, 2)));
        Reader r(doc.bytes());
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        ASSERT_EQ(r.StartImage(&page), 1) << "bpp " << c.bitsPerPixel;
        EXPECT_EQ(page.rowBytes, c.rowBytes) << "bpp " << c.bitsPerPixel;
    }
}

}  // namespace
