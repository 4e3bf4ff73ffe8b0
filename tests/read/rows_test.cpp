// Delivering rows: the plane order of colour pixels, the join of 16-bit halves, alpha rows from the
// mask across calls, failures in the middle of a read, and what EndPage answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/container.h"
#include "platform/fileio/zelFileIOControl.h"
#include "plug/session.h"
#include "tests/read/reader.h"
#include "tests/support/document_builder.h"

namespace {

using qlxread::Holdings;
using qlxread::Planes;
using qlxread::Reader;
using qlxtest::DocumentBuilder;
using qlxtest::LayerOf;
using qlxtest::LayerSpec;
using qlxtest::Pattern;
using qlxtest::Pixels;

// The document is exactly as large as the layer's image, so the page covers the whole canvas and
// pixel positions need no offset.
std::vector<uint8_t> OneLayer(const LayerSpec& layer, int32_t bitsPerPixel) {
    DocumentBuilder doc(layer.image.width, layer.image.height, bitsPerPixel, 1);
    doc.AddLayer(0, layer);
    return doc.bytes();
}

// A 16 or 48-bit document from its high-byte and low-byte images.
std::vector<uint8_t> Halves(const Pixels& high, const Pixels& low, int32_t bitsPerPixel) {
    // At these depths the two directory records are not pages: record 0 points at the high bytes
    // and record 1 at the low bytes of one image.
    DocumentBuilder doc(high.width, high.height, bitsPerPixel, 2);
    doc.SetRecord(0, qlx::record::kImageOffset, doc.AddImage(high));
    doc.SetRecord(1, qlx::record::kImageOffset, doc.AddImage(low));
    return doc.bytes();
}

// The host plane bytes that pixel x, y of the stored images must give: for each plane, one byte at
// 8 bits per channel, low then high byte at 16.
std::vector<uint8_t> WantedSamples(const Pixels& high, const Pixels* low, int32_t plane, int32_t x, int32_t y) {
    // A one-channel image has only byte 0.
    int32_t byte = high.channels == 3 ? 2 - plane : 0;  // codec pixels run plane 2, 1, 0
    if (low == nullptr) return {high.at(x, y, byte)};
    return {low->at(x, y, byte), high.at(x, y, byte)};
}

// Checks the image's own channels and leaves an alpha plane to the caller. A failing ASSERT ends
// only this function, not the test that called it.
void ExpectPlanes(const Planes& planes, const Pixels& high, const Pixels* low, const char* what) {
    int32_t sampleBytes = low == nullptr ? 1 : 2;
    for (int32_t plane = 0; plane < high.channels; ++plane) {
        for (int32_t y = 0; y < high.height; ++y) {
            for (int32_t x = 0; x < high.width; ++x) {
                std::vector<uint8_t> want = WantedSamples(high, low, plane, x, y);
                for (int32_t b = 0; b < sampleBytes; ++b) {
                    // Planes::at takes a byte offset within the row, not a pixel: at 16 bits,
                    // pixel 3 occupies bytes 6 and 7.
                    ASSERT_EQ(planes.at(plane, x * sampleBytes + b, y), want[b])
                        << what << ": plane " << plane << " at " << x << "," << y << " byte " << b;
                }
            }
        }
    }
}

// Small hand-written values pin the two orders that WantedSamples relies on elsewhere. Codec bytes
// 10, 20, 30 land as 30 in plane 0 and 10 in plane 2, and a high 0x12 with a low 0x34 is delivered
// as the bytes 0x34, 0x12.
TEST(ReadRows, SinglePixelsLandInTheirPlanes) {
    struct Case {
        const char* what;
        int32_t bitsPerPixel;
        Pixels high;
        Pixels low;
        std::vector<std::vector<uint8_t>> planes;  // the bytes of pixel 0 in each plane
    } cases[] = {
        {"24 bits: codec bytes 10, 20, 30", 24, {1, 1, 3, {10, 20, 30}}, {}, {{30}, {20}, {10}}},
        {"16 bits: high 0x12, low 0x34", 16, {1, 1, 1, {0x12}}, {1, 1, 1, {0x34}}, {{0x34, 0x12}}},
        {"48 bits: high 1, 2, 3, low 4, 5, 6",
         48,
         {1, 1, 3, {1, 2, 3}},
         {1, 1, 3, {4, 5, 6}},
         {{6, 3}, {5, 2}, {4, 1}}},
    };
    for (const Case& c : cases) {
        bool layered = c.bitsPerPixel == 24;
        Reader r(layered ? OneLayer(LayerOf(c.high), 24) : Halves(c.high, c.low, c.bitsPerPixel));
        ASSERT_EQ(r.Open(), 1) << c.what;
        PageInfo page{};
        // An 8 or 24-bit layer is started as a page; 16 and 48-bit documents have no pages and are
        // started as the image.
        ASSERT_EQ(layered ? r.StartPage(&page) : r.StartImage(&page), 1) << c.what;
        Planes planes(page, layered ? 1 : 2);
        ASSERT_EQ(r.ReadRows(1, planes.Row(0).data(), planes.rowBytes()), 1) << c.what;
        for (size_t p = 0; p < c.planes.size(); ++p) {
            for (size_t b = 0; b < c.planes[p].size(); ++b) {
                EXPECT_EQ(planes.at(static_cast<int32_t>(p), static_cast<int32_t>(b), 0), c.planes[p][b])
                    << c.what << ": plane " << p << " byte " << b;
            }
        }
    }
}

// The image has 19 rows, so most call sizes leave a shorter last call: 7 gives 7, 7, 5, and 6
// gives three full calls and one single row. A size of 19 reads everything at once and 1 goes row
// by row.
TEST(ReadRows, WholeImagesInEveryDepthAndCallSize) {
    struct Case {
        int32_t bitsPerPixel;
        int32_t perCall;
    } cases[] = {{8, 1}, {8, 7}, {24, 3}, {24, 19}, {16, 4}, {16, 19}, {48, 1}, {48, 6}};
    for (const Case& c : cases) {
        int32_t channels = c.bitsPerPixel == 24 || c.bitsPerPixel == 48 ? 3 : 1;
        Pixels high = Pattern(23, 19, channels, 5);
        // The low half is built for every depth but takes part only at 16 and 48 bits; for layered
        // documents the comparison gets a null pointer instead.
        Pixels low = Pattern(23, 19, channels, 6);
        bool layered = c.bitsPerPixel == 8 || c.bitsPerPixel == 24;
        Reader r(layered ? OneLayer(LayerOf(high), c.bitsPerPixel) : Halves(high, low, c.bitsPerPixel));
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        ASSERT_EQ(layered ? r.StartPage(&page) : r.StartImage(&page), 1) << "bpp " << c.bitsPerPixel;
        Planes planes(page, layered ? 1 : 2);
        ASSERT_TRUE(ReadAll(r, planes, c.perCall)) << "bpp " << c.bitsPerPixel << ", " << c.perCall << " per call";
        std::string what = "bpp " + std::to_string(c.bitsPerPixel) + ", " + std::to_string(c.perCall) + " per call";
        ExpectPlanes(planes, high, layered ? nullptr : &low, what.c_str());
    }
}

// A negative row distance with the address of the last row fills the planes from the bottom up.
TEST(ReadRows, NegativeRowDistanceRunsUpwards) {
    LayerSpec layer = LayerOf(Pattern(9, 6, 3, 7));
    layer.mask = Pattern(9, 6, 1, 8);
    Reader r(OneLayer(layer, 24));
    ASSERT_EQ(r.Open(), 1);
    PageInfo page{};
    ASSERT_EQ(r.StartPage(&page), 1);
    Planes planes(page, 1);
    // Stored row 0 goes to host row 5 and each later row one rowBytes lower in memory, so stored
    // row y ends up in host row 5 - y. Starting at row 0 with this distance would write in front
    // of the planes.
    ASSERT_EQ(r.ReadRows(6, planes.Row(5).data(), -planes.rowBytes()), 6);
    for (int32_t y = 0; y < 6; ++y) {
        EXPECT_EQ(planes.at(0, 4, 5 - y), layer.image.at(4, y, 2)) << "row " << y;
        // Alpha follows the three colour planes as plane 3 and must run upwards with them.
        EXPECT_EQ(planes.at(3, 4, 5 - y), layer.mask->at(4, y)) << "alpha row " << y;
    }
}

// The mask row for a delivered row depends on rowsDone, which carries over between calls. If each
// call started again at mask row 0, host rows 10 to 19 would repeat the alpha of rows 0 to 9.
TEST(ReadRows, AlphaRowsFollowRowsDoneAcrossCalls) {
    LayerSpec layer = LayerOf(Pattern(5, 20, 1, 1));
    layer.mask = Pattern(5, 20, 1, 2);
    Reader r(OneLayer(layer, 8));
    ASSERT_EQ(r.Open(), 1);
    PageInfo page{};
    ASSERT_EQ(r.StartPage(&page), 1);
    Planes planes(page, 1);
    ASSERT_EQ(r.ReadRows(10, planes.Row(0).data(), planes.rowBytes()), 10);
    ASSERT_EQ(r.ReadRows(10, planes.Row(10).data(), planes.rowBytes()), 10);
    EXPECT_EQ(r.session()->rowsDone, 20u);
    // The image has one channel, so plane 1 is the alpha plane.
    EXPECT_EQ(planes.Samples(1), layer.mask->bytes) << "mask rows 0-9, then 10-19";
}

TEST(ReadRows, AFailedRowLeavesTheRowsBeforeItAndCountsNothing) {
    LayerSpec layer = LayerOf(Pattern(4, 8, 3, 3));
    layer.mask = Pattern(4, 8, 1, 4);
    Reader r(OneLayer(layer, 24));
    ASSERT_EQ(r.Open(), 1);
    PageInfo page{};
    ASSERT_EQ(r.StartPage(&page), 1);
    Planes planes(page, 1);
    // The failure is armed after StartPage, so it strikes while the image rows are being
    // delivered. The fifth row read fails, which leaves rows 0 to 3 in the planes.
    zelIOTestFailCall(kZelIOTestReadRows, 5);
    EXPECT_EQ(r.ReadRows(8, planes.Row(0).data(), planes.rowBytes()), 0);
    // The injected failure is global state, so it is cleared before the checks and cannot reach a
    // later test.
    zelIOTestReset();
    EXPECT_EQ(r.Error(), -60);
    // Four rows did arrive, but progress is counted only for a call that succeeds as a whole; the
    // host has to treat the call as having delivered none.
    EXPECT_EQ(r.session()->rowsDone, 0u);
    for (int32_t y = 0; y < 8; ++y) {
        uint8_t want = y < 4 ? layer.image.at(2, y, 2) : 0xEE;
        EXPECT_EQ(planes.at(0, 2, y), want) << "row " << y << (y < 4 ? " was read" : " was not read");
        // Alpha is copied only once all the colour rows of the call are in, so even the four good
        // rows have none.
        EXPECT_EQ(planes.at(3, 2, y), 0xEE) << "no alpha is copied by a failed call, row " << y;
    }
}

// Alpha row y of a layer w pixels wide, as a whole decode of `mask` gives it: every decoded row
// stored whole, one mask width apart, in the order the layer image's coding pairs them; alpha taken
// from inside the mask, opaque beyond it.
std::vector<uint8_t> WholeDecodeAlpha(const Pixels& mask, bool reversed, int32_t w, int32_t y) {
    size_t rowBytes = static_cast<size_t>(mask.width) * mask.channels;
    std::vector<uint8_t> plane(static_cast<size_t>(mask.height) * rowBytes + rowBytes, 0);
    for (int32_t k = 0; k < mask.height; ++k) {
        // Rows are written rowBytes long but only one mask width apart, so with three channels
        // they overlap and the later write wins. For a mask 4 wide, stored row 0 covers bytes 0 to
        // 11 and, in forward order, stored row 1 then replaces bytes 4 to 11. In reversed order
        // the last stored row is written last, at offset 0, and its 12 bytes fill alpha rows 0, 1
        // and 2.
        size_t at = static_cast<size_t>(reversed ? mask.height - 1 - k : k) * mask.width;
        std::memcpy(plane.data() + at, mask.bytes.data() + k * rowBytes, rowBytes);
    }
    std::vector<uint8_t> alpha(static_cast<size_t>(w), 255);
    // A row at or below the mask's height skips the loop entirely and stays 255 throughout.
    for (int32_t x = 0; x < w && x < mask.width && y < mask.height; ++x) alpha[x] = plane[static_cast<size_t>(y) * mask.width + x];
    return alpha;
}

// Alpha comes only from inside the mask; where the layer reaches past it, alpha is opaque. A mask
// larger than its layer, even a colour image taken for a mask, gives the alpha a whole decode
// gives, in the row order of the layer image's coding.
TEST(ReadRows, AMaskOfAnotherSizeGivesAlphaOnlyFromInsideIt) {
    struct Case {
        // The layer is 6 x 5. The sizes cover masks that are smaller, equal or larger in both
        // directions, and those that fall short in one while exceeding the other, such as 13 x 2
        // and 3 x 9. With 4 x 3, columns 4 and 5 and rows 3 and 4 must be opaque.
        int32_t maskWidth, maskHeight;
    } cases[] = {{4, 3}, {9, 8}, {6, 1}, {1, 5}, {6, 5}, {6, 9}, {13, 5}, {13, 2}, {3, 9}, {40, 31}};
    for (int32_t chunkKind : {1, 2}) {
        for (int32_t channels : {1, 3}) {
            for (const Case& c : cases) {
                std::string what = "mask " + std::to_string(c.maskWidth) + "x" + std::to_string(c.maskHeight) + "x" +
                                   std::to_string(channels) + ", layer chunk kind " + std::to_string(chunkKind);
                LayerSpec layer = LayerOf(Pattern(6, 5, 1, 1));
                // The kind is set on the layer, yet it also decides the mask's row order: with
                // kind 2 the expected alpha is built from the mask's last stored row upwards.
                layer.chunkKind = chunkKind;
                layer.mask = Pattern(c.maskWidth, c.maskHeight, channels, 2);
                Reader r(OneLayer(layer, 8));
                ASSERT_EQ(r.Open(), 1);
                PageInfo page{};
                ASSERT_EQ(r.StartPage(&page), 1) << what;
                Planes planes(page, 1);
                // Five rows at two per call take three calls, so the position in the mask must
                // also hold between calls when the sizes differ.
                ASSERT_TRUE(ReadAll(r, planes, 2)) << what;
                for (int32_t y = 0; y < 5; ++y) {
                    std::vector<uint8_t> want = WholeDecodeAlpha(*layer.mask, chunkKind == 2, 6, y);
                    for (int32_t x = 0; x < 6; ++x) {
                        ASSERT_EQ(planes.at(1, x, y), want[x]) << what << ", alpha at " << x << "," << y;
                    }
                }
            }
        }
    }
}

// ReadRows reads nothing with a negative count, or when no image is started.
TEST(ReadRows, RefusesWhatItCannotServe) {
    LayerSpec layer = LayerOf(Pattern(3, 4, 3, 1));
    layer.mask = Pattern(3, 4, 1, 2);
    struct Case {
        const char* what;
        int32_t count;
        // start calls StartPage, endFirst ends that page before reading, and failStart makes the
        // codec refuse the start.
        bool start, endFirst, failStart;
    } cases[] = {
        {"a negative count", -1, true, false, false},
        {"no start", 1, false, false, false},
        {"after EndPage", 1, true, true, false},
        {"after a failed start", 1, true, false, true},
    };
    for (const Case& c : cases) {
        Reader r(OneLayer(layer, 24));
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        if (c.failStart) zelIOTestFailCall(kZelIOTestStartRead, 1);
        if (c.start) r.StartPage(&page);
        // Runs in every case, armed or not, so the reads below meet no injected failure and a
        // refusal can only come from the session's state.
        zelIOTestReset();
        if (c.endFirst) r.EndPage();
        // Some cases never start a page or fail to, which leaves no usable description. The
        // layer's 3 x 4 size and its three colour planes plus alpha are therefore written by hand,
        // so that Planes has real memory to watch.
        page.right = 3;
        page.bottom = 4;
        page.rowBytes = 9;
        page.channelCount = 4;
        Planes planes(page, 1);
        EXPECT_EQ(r.ReadRows(c.count, planes.Row(0).data(), planes.rowBytes()), 0) << c.what;
        EXPECT_EQ(r.Error(), -60) << c.what;
        EXPECT_EQ(r.session()->rowsDone, 0u) << c.what;
        EXPECT_EQ(planes.at(0, 0, 0), 0xEE) << c.what << ": nothing was read";
        EXPECT_EQ(planes.at(3, 0, 0), 0xEE) << c.what << ": no alpha was copied";
        // Only a negative count leaves the image started. The refused call must not have used up a
        // row of either the image or the mask, so a valid read afterwards begins at row 0.
        if (c.count < 0) {
            ASSERT_EQ(r.ReadRows(1, planes.Row(0).data(), planes.rowBytes()), 1) << c.what;
            EXPECT_EQ(planes.at(0, 1, 0), layer.image.at(1, 0, 2)) << c.what << ": the next call still gets row 0";
            EXPECT_EQ(planes.at(3, 1, 0), layer.mask->at(1, 0)) << c.what << ": and alpha row 0";
        }
    }
}

// A page with alpha is started first on purpose: the mask it set up must not carry over to the
// merged image that the same session starts next.
TEST(ReadRows, TheMergedImageNeverDeliversAlpha) {
    DocumentBuilder doc(4, 3, 8, 1);
    LayerSpec layer = LayerOf(Pattern(4, 3, 1, 1));
    layer.mask = Pattern(4, 3, 1, 2);
    doc.AddLayer(0, layer);
    doc.AddMergedImage(Pattern(4, 3, 1, 3));
    Reader r(doc.bytes());
    ASSERT_EQ(r.Open(), 1);
    PageInfo page{};
    ASSERT_EQ(r.StartPage(&page), 1);
    // Without alpha on the page, the check on the merged image would prove nothing.
    ASSERT_EQ(page.hasAlpha, 1);
    r.EndPage();
    ASSERT_EQ(r.StartImage(&page), 1);
    EXPECT_EQ(page.hasAlpha, 0);
    EXPECT_EQ(page.channelCount, 1);
    uint8_t plane[8 * 3];
    uint8_t sentinel[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // For a one-channel image the second address is where alpha would go, so the sentinel row
    // catches a write there.
    uint8_t* planes[2] = {plane, sentinel};
    ASSERT_EQ(r.ReadRows(1, planes, 8), 1);
    EXPECT_EQ(sentinel[0], 0xEE) << "no alpha plane is written";
}

TEST(EndPage, AnswersWhetherAnotherRecordFollows) {
    DocumentBuilder layered(4, 4, 8, 3);
    for (int32_t i = 0; i < 3; ++i) layered.AddLayer(i, LayerOf(Pattern(2, 2, 1, static_cast<uint32_t>(i))));
    // A copy of the builder keeps the same three layers, so the two documents differ only in the
    // stored merged image.
    DocumentBuilder withMerged = layered;
    withMerged.AddMergedImage(Pattern(4, 4, 1, 9));

    {
        Reader r(layered.bytes());
        ASSERT_EQ(r.Open(), 1);
        // The answer is 1 while another record follows and 0 after the last. The index still moves
        // then, to 3, one past the final record.
        const int32_t results[] = {1, 1, 0};
        for (int32_t i = 0; i < 3; ++i) {
            PageInfo page{};
            ASSERT_EQ(r.StartPage(&page), 1) << "record " << i;
            EXPECT_EQ(r.EndPage(), results[i]) << "after record " << i;
            EXPECT_EQ(r.CurrentIndex(), i + 1) << "after record " << i;
        }
        // The end of the directory is reported like a failure: the 0 comes with -60 in lastError.
        EXPECT_EQ(r.Error(), -60);
    }
    {
        Reader r(withMerged.bytes());
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        ASSERT_EQ(r.StartImage(&page), 1);
        EXPECT_EQ(r.EndPage(), 1) << "the stored merged image leaves currentLayer on record 0";
        // Ending the merged image advances past record 0 all the same, so a host that reads the
        // merged image first gets record 1 as its next page.
        EXPECT_EQ(r.CurrentIndex(), 1);
        ASSERT_EQ(r.StartPage(&page), 1);
        Planes planes(page, 1);
        ASSERT_TRUE(ReadAll(r, planes, 2));
        EXPECT_EQ(planes.Samples(0), Pattern(2, 2, 1, 1).bytes) << "the page after it is record 1";
    }
    {
        Reader r(layered.bytes());
        ASSERT_EQ(r.Open(), 1);
        PageInfo page{};
        // With no merged image stored, starting the image moves currentLayer to the last record,
        // so EndPage finds nothing behind it.
        ASSERT_EQ(r.StartImage(&page), 1);
        EXPECT_EQ(r.EndPage(), 0) << "the last record stood in for the merged image";
        EXPECT_EQ(r.Error(), -60);
    }
    {
        Holdings before = Holdings::Now();
        Reader r(Halves(Pattern(3, 3, 1, 1), Pattern(3, 3, 1, 2), 16));
        ASSERT_EQ(r.Open(), 1);
        // Taken after Open, so the directory is included and the comparison after EndPage isolates
        // what StartImage acquired.
        Holdings opened = Holdings::Now();
        PageInfo page{};
        ASSERT_EQ(r.StartImage(&page), 1);
        EXPECT_EQ(r.EndPage(), 0) << "a 16-bit document has no pages";
        EXPECT_EQ(r.Error(), -60);
        EXPECT_EQ(Holdings::Now(), opened) << "have " << Holdings::Now().Describe() << ", want " << opened.Describe();
        // Closed explicitly, because the reader would otherwise still hold the session when the
        // last comparison runs; its destructor then finds nothing left to do.
        r.Close();
        EXPECT_EQ(Holdings::Now(), before);
    }
}

}  // namespace
