// Whole files as the writer lays them down, checked in the bytes over the recording codec: the
// order of the blocks, every header and record word, every embedded image's rows, and what the
// codec is handed for each image.
#include <gtest/gtest.h>

#include <cstring>

#include "format/bytes.h"
#include "format/container.h"
#include "plug/exports.h"
#include "plug/operations.h"
#include "plug/session.h"
#include "tests/support/memory_stream.h"
#include "tests/support/recording_codec.h"
#include "tests/write/layout_check.h"
#include "tests/write/save_driver.h"

namespace {

using qlxtest::MemoryStream;
using qlxtest::Recording;
using qlxtest::RecordedImage;
using namespace wtest;
namespace header = qlx::header;
namespace record = qlx::record;

// The three layers of the whole-file example: a text layer with alpha, a full-size hidden layer
// without alpha, and a corner layer with alpha and an empty name. Odd sizes leave every chunk
// unaligned until it is padded.
Document ThreeLayers(int32_t channels, int32_t quality) {
    // The returned document keeps its own pixels and rectangles, so a test can work out the
    // expected bytes from the very value it handed to the save. Quality picks the codec format:
    // 100 is stored lossless, and the other values used here are stored lossy.
    Document doc;
    doc.channels = channels;
    doc.width = 37;
    doc.height = 23;
    doc.quality = quality;
    // The four numbers are left, top, right and bottom, so this layer is 11 x 8 pixels. Its bottom
    // edge at 11 in a document 23 high gives the bottom margin of 12 that the record must hold.
    Layer text = MakeLayer(doc, 2, 3, 13, 11, true, 1);
    text.name = Utf16("Gr\xC3\xBC\xC3\x9F \xE2\x98\x83");  // "Grüß ☃"
    // Opacity goes in on a scale of 255 and is stored as a percentage: 128 * 100 / 255 is 50.2,
    // kept as 50. The flag set on the next line adds 4 to the record's flags word.
    text.opacity = 128;
    text.flag = 1;
    text.text = true;
    Layer back = MakeLayer(doc, 0, 0, 37, 23, false, 2);
    back.name = u"back";
    back.visible = 0;
    // The corner layer is 7 x 8 pixels and ends exactly at the document's right and bottom edges,
    // so its bottom margin must come out as 0. Its opacity of 2 is 0.78 percent and must round up
    // to 1, not vanish to 0.
    Layer corner = MakeLayer(doc, 30, 15, 37, 23, true, 3);
    corner.opacity = 2;
    // The order of this list is the order of the pages handed over, and so also the order of the
    // directory records and of the layers that WalkFile returns.
    doc.layers = {text, back, corner};
    doc.merged = MakeMerged(doc, 4);
    return doc;
}

Document NoLayers(int32_t channels, int32_t bitsPerChannel, int32_t quality) {
    Document doc;
    doc.channels = channels;
    doc.bitsPerChannel = bitsPerChannel;
    // Both sides are odd here too, so a packed row of 13 or 39 bytes and a whole image of 7 such
    // rows end off a four-byte boundary.
    doc.width = 13;
    doc.height = 7;
    doc.quality = quality;
    doc.merged = MakeMerged(doc, 9);
    return doc;
}

// Saves `doc`, expecting a clean save that leaves nothing held.
std::vector<uint8_t> SaveClean(const Document& doc) {
    // The reset comes first, so that after this call Recording() describes this save alone.
    // Callers rely on that when they count images or look at the rows of images[0].
    qlxtest::ResetRecording();
    Holdings before = Held();
    MemoryStream stream;
    SaveLog log = Save(stream.stream(), doc);
    // These checks are EXPECT and not ASSERT because the function returns a value, and a fatal
    // googletest assertion can only stand in a function returning void. After a failed save the
    // caller therefore still gets whatever bytes were written.
    EXPECT_TRUE(log.completed) << "code " << log.firstCode << " after " << log.firstFailure << ", stopped at "
                               << log.abortedAt;
    EXPECT_EQ(Recording().openImages, 0) << "codec images left open";
    EXPECT_TRUE(Held() == before) << "have " << Describe(Held()) << ", want " << Describe(before);
    return stream.data;
}

void ExpectRows(const qlxtest::RecordedFile& have, const std::vector<uint8_t>& want, const std::string& what) {
    EXPECT_EQ(have.pixels, want) << what << ": " << FirstDifference(have.pixels, want);
}

TEST(WholeFile, LayeredDocumentFollowsTheContainer) {
    struct Case {
        int32_t channels;
        int32_t quality;
    } cases[] = {{1, 90}, {1, 100}, {3, 90}, {3, 100}};
    // Grey and colour are each run in both formats, because the channel count changes the rows'
    // layout and the quality changes the order of the mask rows.
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + ", quality " + std::to_string(c.quality));
        Document doc = ThreeLayers(c.channels, c.quality);
        std::vector<uint8_t> file = SaveClean(doc);
        // The resolution is 200 dpi in pixels per metre: 200 / 0.0254 is 7874. The composite
        // offset depends on the size of every chunk before it, so it is read from the file here
        // and gets its own lower bound below the loop.
        const int32_t wantHeader[12] = {0x57514C58, 3, 37, 23, 8 * c.channels, 7874, 7874, 3, 0,
                                        Word(file, header::kCompositeOffset), 0, 0};
        for (int i = 0; i < 12; ++i) EXPECT_EQ(Word(file, 4 * i), wantHeader[i]) << "header word at " << 4 * i;
        // The header takes 48 bytes and the three records 48 each, so no chunk can begin before
        // byte 192.
        EXPECT_GE(wantHeader[9], 48 + 3 * 48) << "compositeOffset";

        StoredFile stored = WalkFile(file, doc);
        // This has to be fatal, since the loop below indexes stored.layers with 0 to 2.
        ASSERT_EQ(stored.layers.size(), 3u);
        // Flags add up from 2 for a visible layer and 4 for the layer's flag: the text layer has
        // both and gives 6, the hidden one gives 0, the corner one gives 2. Only the text layer
        // has kind 2. The names are UTF-8 bytes, as the name block stores them.
        struct Want {
            int32_t layerKind, flags, left, bottomMargin, opacity;
            const char* name;
        } want[3] = {{2, 6, 2, 12, 50, "Gr\xC3\xBC\xC3\x9F \xE2\x98\x83"}, {0, 0, 0, 0, 100, "back"}, {0, 2, 30, 0, 1, ""}};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            // Record i starts right behind the header and the records before it: at 48, 96 and
            // 144.
            int64_t r = 48 + 48 * i;
            EXPECT_EQ(Word(file, r + record::kRecordSize), 48);
            EXPECT_EQ(Word(file, r + record::kLayerKind), want[i].layerKind);
            EXPECT_EQ(Word(file, r + record::kFlags), want[i].flags);
            EXPECT_EQ(Word(file, r + record::kLeft), want[i].left);
            EXPECT_EQ(Word(file, r + record::kBottomMargin), want[i].bottomMargin);
            EXPECT_EQ(Word(file, r + record::kOpacity), want[i].opacity);
            EXPECT_EQ(Word(file, r + record::kReserved40), 0);
            EXPECT_EQ(Word(file, r + record::kReserved44), 0);
            EXPECT_EQ(stored.layers[i].name, want[i].name);

            const Layer& layer = doc.layers[i];
            const qlxtest::RecordedFile& image = stored.layers[i].image;
            // An embedded image has the size of the layer's own rectangle, not of the document: 11
            // x 8 for the first layer and 7 x 8 for the third.
            EXPECT_EQ(image.width, layer.right - layer.left);
            EXPECT_EQ(image.height, layer.bottom - layer.top);
            ExpectRows(image, CodecRows(layer.pixels, c.channels), "image");
            // A lossy layer's mask is stored bottom row first: a reader pairs stored mask row k
            // with stored image row h - 1 - k.
            std::vector<uint8_t> mask = MaskRows(layer);
            // The text layer's mask has 8 rows, so at quality 90 its first stored row is the
            // layer's row 7. A mask has one byte per pixel without padding, which is why the image
            // width serves as the row length.
            if (c.quality != 100) mask = ReversedRows(mask, image.width);
            ExpectRows(stored.layers[i].mask, mask, "mask");
            // The mask stays at 8 bits per pixel even when the layer's image has 24.
            EXPECT_EQ(stored.layers[i].mask.bitsPerPixel, 8);
        }
        // Only the first layer has text, and a layer's text chunk goes ahead of its name, image
        // and mask, so it starts where the directory ends, at byte 192.
        EXPECT_EQ(Word(file, 48 + record::kTextOffset), 48 + 3 * 48) << "the first layer's text chunk comes first";
        ExpectRows(stored.merged, CodecRows(doc.merged, c.channels), "merged image");
    }
}

TEST(WholeFile, SixteenBitDocumentKeepsTwoHalves) {
    struct Case {
        int32_t channels;
        int32_t quality;
    } cases[] = {{1, 100}, {1, 90}, {3, 100}, {3, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + ", quality " + std::to_string(c.quality));
        // A 16-bit document has no layers of its own here: its one image is split into two 8-bit
        // images, and each of them takes a directory record.
        Document doc = NoLayers(c.channels, 16, c.quality);
        std::vector<uint8_t> file = SaveClean(doc);
        // The header gives the depth of the undivided image, 16 or 48 bits, while each half
        // checked below says 8 or 24.
        EXPECT_EQ(Word(file, header::kBitsPerPixel), 16 * c.channels);
        EXPECT_EQ(Word(file, header::kLayerCount), 2);
        // No merged chunk exists in this case. The picture is found through the two records, so
        // the composite offset stays 0.
        EXPECT_EQ(Word(file, header::kCompositeOffset), 0);
        StoredFile stored = WalkFile(file, doc);
        ASSERT_EQ(stored.halves.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE("record " + std::to_string(i));
            int64_t r = 48 + 48 * i;
            // Each half is described as a visible layer of kind 0 at left 0 with opacity 100,
            // without name, mask or text. The image offset is the one word that depends on the
            // chunks' sizes, so it is taken from the file.
            const int32_t want[12] = {48, 0, 0, 2, 0, 0, 100, Word(file, r + record::kImageOffset), 0, 0, 0, 0};
            for (int k = 0; k < 12; ++k) EXPECT_EQ(Word(file, r + 4 * k), want[k]) << "record word at " << 4 * k;
            EXPECT_EQ(stored.halves[i].width, doc.width);
            EXPECT_EQ(stored.halves[i].height, doc.height);
            EXPECT_EQ(stored.halves[i].bitsPerPixel, 8 * c.channels);
            // Record 0 holds the high bytes and record 1 the low ones: a sample of 0x1234 puts
            // 0x12 into the first image and 0x34 into the second. Swapping them would keep every
            // size and header word right and show only here.
            ExpectRows(stored.halves[i], HalfRows(doc.merged, c.channels, i == 0), i == 0 ? "high bytes" : "low bytes");
        }
    }
}

TEST(WholeFile, DocumentWithoutLayersHoldsTheMergedImageAlone) {
    for (int32_t channels : {1, 3}) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        // A quality of -1 makes the save run without save options, so the format checked below is
        // the writer's own default.
        Document doc = NoLayers(channels, 8, -1);
        std::vector<uint8_t> file = SaveClean(doc);
        EXPECT_EQ(Word(file, header::kLayerCount), 0);
        // With no layers the directory is empty, and the merged chunk starts directly at byte 48.
        EXPECT_EQ(Word(file, header::kCompositeOffset), 48) << "the merged chunk follows the header";
        StoredFile stored = WalkFile(file, doc);
        EXPECT_EQ(stored.merged.format, kCodecFormatLossy) << "no save options: quality 90, lossy";
        ExpectRows(stored.merged, CodecRows(doc.merged, channels), "merged image");
    }
}

TEST(WholeFile, ResolutionReachesTheHeaderInPixelsPerMetre) {
    // The stored value is dpi / 0.0254 rounded to the nearest whole number: 72 gives 2834.6 and is
    // stored as 2835, 96 gives 3779.5 and is stored as 3780. A 0 leaves that axis at the 200 dpi a
    // session starts with. Two cases use different values for the two axes, so that a mix-up would
    // be noticed.
    struct Case {
        int32_t dpiX, dpiY;
        int32_t wantX, wantY;
    } cases[] = {{0, 0, 7874, 7874}, {300, 72, 11811, 2835}, {96, 200, 3780, 7874}};
    for (const Case& c : cases) {
        Document doc = NoLayers(1, 8, 100);
        doc.dpiX = c.dpiX;
        doc.dpiY = c.dpiY;
        std::vector<uint8_t> file = SaveClean(doc);
        EXPECT_EQ(Word(file, header::kResolutionX), c.wantX) << "set " << c.dpiX << " dpi";
        EXPECT_EQ(Word(file, header::kResolutionY), c.wantY) << "set " << c.dpiY << " dpi";
    }
}

// What zelIOCreateImage must have been handed: every byte of EncodeParams but the options' address,
// and the options block itself.
void ExpectCreated(const RecordedImage& image, int32_t format, int32_t colorModel, int32_t bitsPerPixel,
                   int32_t width, int32_t height, int32_t quality, const std::string& what) {
    SCOPED_TRACE(what);
    EncodeParams want;
    // The comparison below is a memcmp over the whole block, so the bytes not set here, padding
    // included, must be zero in the expected copy, and must then be zero in what the codec was
    // handed.
    std::memset(&want, 0, sizeof want);
    want.structSize = 1072;
    want.codecFormat = format;
    want.codecColorModel = colorModel;
    want.codecBitsPerPixel = bitsPerPixel;
    want.width = width;
    want.height = height;
    want.word1064 = 1;
    // A copy is taken because the options' address is blanked before the comparison. It differs
    // from run to run, so all that can be asked of it is that it is not null.
    EncodeParams have = image.params;
    EXPECT_NE(LoadAddress(have.codecOptions), nullptr) << "no options block";
    StoreAddress(have.codecOptions, nullptr);
    EXPECT_EQ(std::memcmp(&have, &want, sizeof want), 0)
        << "have format " << have.codecFormat << ", model " << have.codecColorModel << ", bits "
        << have.codecBitsPerPixel << ", " << have.width << " x " << have.height << "; want " << format << ", "
        << colorModel << ", " << bitsPerPixel << ", " << width << " x " << height;
    // The options block is 12 bytes for a lossless image, with the bits per pixel at offset 4 and
    // a 1 at offset 8, and 8 bytes for a lossy one, with the quality at offset 4. The first four
    // bytes are zero in both.
    std::vector<uint8_t> options(format == kCodecFormatLossless ? 12 : 8, 0);
    if (format == kCodecFormatLossless) {
        // One byte is enough, since the depth is 8 or 24 and the upper bytes of that little-endian
        // word stay zero.
        options[4] = static_cast<uint8_t>(bitsPerPixel);
        options[8] = 1;
    } else {
        std::memcpy(options.data() + 4, &quality, 4);
    }
    EXPECT_EQ(image.options, options) << FirstDifference(image.options, options);
    EXPECT_EQ(image.scratchOnEntry, 0);
    // Exactly one start and one close per image: a second start or a missing close fails here even
    // when the pixels come out right.
    EXPECT_EQ(image.startCalls, 1);
    EXPECT_EQ(image.closeCalls, 1);
}

TEST(CodecCalls, EveryImageIsCreatedAsItsKindNeeds) {
    struct Case {
        int32_t channels;
        int32_t quality;
    } cases[] = {{1, 90}, {3, 90}, {1, 100}, {3, 100}, {3, 37}};
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + ", quality " + std::to_string(c.quality));
        Document doc = ThreeLayers(c.channels, c.quality);
        SaveClean(doc);
        const std::vector<RecordedImage>& images = Recording().images;
        // Each layer gets a mask whether it has alpha or not, so the images come in pairs: 0 and 1
        // for the first layer, 2 and 3 for the second, 4 and 5 for the third, and 6 is the merged
        // image.
        ASSERT_EQ(images.size(), 7u) << "three layers, three masks and the merged image";
        int32_t format = c.quality == 100 ? kCodecFormatLossless : kCodecFormatLossy;
        int32_t model = c.channels == 1 ? kCodecColorModelGrey : kCodecColorModelColour;
        for (int i = 0; i < 3; ++i) {
            const Layer& layer = doc.layers[i];
            int32_t w = layer.right - layer.left;
            int32_t h = layer.bottom - layer.top;
            ExpectCreated(images[2 * i], format, model, 8 * c.channels, w, h, c.quality, "layer " + std::to_string(i));
            // A mask is lossless grey at every quality. The quality passed here is 0 because
            // ExpectCreated does not read it for a lossless image.
            ExpectCreated(images[2 * i + 1], kCodecFormatLossless, kCodecColorModelGrey, 8, w, h, 0,
                          "mask " + std::to_string(i));
        }
        ExpectCreated(images[6], format, model, 8 * c.channels, doc.width, doc.height, c.quality, "merged image");
    }
    for (int32_t channels : {1, 3}) {
        Document doc = NoLayers(channels, 16, 90);
        SaveClean(doc);
        ASSERT_EQ(Recording().images.size(), 2u);
        int32_t model = channels == 1 ? kCodecColorModelGrey : kCodecColorModelColour;
        for (int i = 0; i < 2; ++i) {
            // Both halves follow the document's quality, so at 90 the low bytes are stored lossy
            // as well.
            ExpectCreated(Recording().images[i], kCodecFormatLossy, model, 8 * channels, doc.width, doc.height, 90,
                          "16-bit half " + std::to_string(i) + ", channels " + std::to_string(channels));
        }
    }
}

TEST(CodecCalls, RowsReachTheCodecInEachDepthsLayout) {
    // The 8-bit grey image passes the host's planes and row distance straight through, in one
    // call per WriteRows; every other depth is repacked a row at a time. Masks and the low half
    // go in one call of all their rows.
    struct Case {
        int32_t channels, bitsPerChannel, quality;
        bool bottomUp;
    } cases[] = {{1, 8, 100, false}, {1, 8, 90, true}, {3, 8, 90, false}, {1, 16, 100, false}, {3, 16, 100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + ", bits " + std::to_string(c.bitsPerChannel) +
                     (c.bottomUp ? ", bottom up" : ""));
        Document doc = NoLayers(c.channels, c.bitsPerChannel, c.quality);
        // Three rows a call divides neither the layer's 5 rows nor the merged image's 7, so the
        // last call of an image is a short one.
        doc.rowsPerCall = 3;
        if (c.bitsPerChannel == 8) {
            doc.layers = {MakeLayer(doc, 1, 2, 12, 7, true, 5)};
            // Flipped planes hold the same picture with the bottom row first in memory, so the
            // host's row distance changes while the rows expected at the codec do not.
            if (c.bottomUp) doc.layers[0].pixels = doc.layers[0].pixels.Flipped();
        }
        if (c.bottomUp) doc.merged = doc.merged.Flipped();
        SaveClean(doc);
        const std::vector<RecordedImage>& images = Recording().images;
        // An 8-bit document gives its layer, the layer's mask and the merged image; a 16-bit one
        // gives its two halves only.
        ASSERT_EQ(images.size(), c.bitsPerChannel == 8 ? 3u : 2u);
        const RecordedImage& first = images[0];
        const Planes& planes = c.bitsPerChannel == 8 ? doc.layers[0].pixels : doc.merged;
        int32_t rowBytes = planes.width * c.channels;
        bool straight = c.channels == 1 && c.bitsPerChannel == 8;
        // The division rounds up: 5 rows at 3 a call are (5 + 2) / 3 = 2 calls, of 3 and then 2
        // rows. Repacked images take one call per row whatever the host's split, so 5 or 7 calls.
        size_t wantCalls = straight ? static_cast<size_t>((planes.height + 2) / 3) : static_cast<size_t>(planes.height);
        ASSERT_EQ(first.rows.size(), wantCalls);
        for (size_t k = 0; k < first.rows.size(); ++k) {
            int32_t wantCount = straight ? std::min(3, planes.height - 3 * static_cast<int32_t>(k)) : 1;
            EXPECT_EQ(first.rows[k].count, wantCount) << "call " << k;
            // Passed straight through, the distance is the host's own step. A repacked row lies in
            // a packed buffer, so its distance is the row's length, 33 bytes for the colour layer
            // that is 11 pixels wide.
            EXPECT_EQ(first.rows[k].distance, straight ? planes.Step() : rowBytes) << "call " << k;
        }
        // The calls' bytes are joined before they are compared, so the content is checked apart
        // from the way it was split up.
        std::vector<uint8_t> handed;
        for (const qlxtest::RecordedRows& call : first.rows) handed.insert(handed.end(), call.bytes.begin(), call.bytes.end());
        std::vector<uint8_t> want = c.bitsPerChannel == 8 ? CodecRows(planes, c.channels) : HalfRows(planes, c.channels, true);
        EXPECT_EQ(handed, want) << "the rows handed: " << FirstDifference(handed, want);
        const RecordedImage& second = images[1];
        ASSERT_EQ(second.rows.size(), 1u);
        EXPECT_EQ(second.rows[0].count, planes.height);
        // The second image is the layer's mask (bottom row first when lossy) or the low half.
        bool mask = c.bitsPerChannel == 8;
        int32_t secondRowBytes = mask ? planes.width : rowBytes;
        // A negative distance makes the codec walk a lossy layer's mask from its last row upwards:
        // -11 for the layer 11 pixels wide. The low half is handed top row first at every quality.
        EXPECT_EQ(second.rows[0].distance, mask && c.quality != 100 ? -secondRowBytes : secondRowBytes);
    }
}

TEST(Rows, SeveralCallsGiveTheSameFileAsOne) {
    struct Case {
        int32_t channels, bitsPerChannel;
    } cases[] = {{1, 8}, {3, 8}, {1, 16}, {3, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + ", bits " + std::to_string(c.bitsPerChannel));
        Document doc = NoLayers(c.channels, c.bitsPerChannel, 100);
        // The second layer has no alpha, so its mask comes from no host plane and must still be
        // the same however the rows are split.
        if (c.bitsPerChannel == 8) doc.layers = {MakeLayer(doc, 1, 0, 12, 7, true, 6), MakeLayer(doc, 0, 1, 13, 6, false, 7)};
        std::vector<uint8_t> once = SaveClean(doc);
        for (int32_t rowsPerCall : {3, 1}) {
            doc.rowsPerCall = rowsPerCall;
            std::vector<uint8_t> split = SaveClean(doc);
            EXPECT_EQ(split, once) << rowsPerCall << " rows a call: " << FirstDifference(split, once);
        }
        doc.rowsPerCall = 5;
        // Every plane is turned over at once and 5 rows go in a call, so a 7-row image arrives as
        // 5 and 2 rows. The file must still equal the one from the first save, byte for byte.
        for (Layer& layer : doc.layers) layer.pixels = layer.pixels.Flipped();
        doc.merged = doc.merged.Flipped();
        std::vector<uint8_t> upwards = SaveClean(doc);
        EXPECT_EQ(upwards, once) << "planes handed bottom up: " << FirstDifference(upwards, once);
    }
}

TEST(NameBlock, KeepsAtMost254BytesAndWholeCharacters) {
    // A reader takes back at most 254 name bytes and their zero byte: longer names are cut there,
    // never inside a character.
    const std::string snowman = "\xE2\x98\x83";  // three bytes
    // The wanted sizes follow from the UTF-8 lengths: 251 + 3 is 254 and just fits, 252 + 3 is 255
    // and drops the whole character, a surrogate pair takes 4 bytes and 252 + 4 is too long as
    // well. Of 100 three-byte characters 84 remain, since 84 * 3 is 252 and one more would make
    // 255.
    struct Case {
        const char* what;
        std::u16string name;
        size_t wantBytes;
    } cases[] = {
        {"254 ASCII bytes", std::u16string(254, u'a'), 254},
        {"255 ASCII bytes", std::u16string(255, u'a'), 254},
        {"259 units, the field's most", std::u16string(259, u'a'), 254},
        {"253 bytes and a two-byte character", std::u16string(253, u'a') + u"\u00E9", 253},
        {"252 bytes and a three-byte character", std::u16string(252, u'a') + u"\u2603", 252},
        {"251 bytes and a three-byte character", std::u16string(251, u'a') + u"\u2603", 254},
        {"a surrogate pair across the cut", std::u16string(252, u'a') + u"\U0001F600", 252},
        {"100 three-byte characters", std::u16string(100, u'\u2603'), 252},
        {"an empty name", u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document doc = NoLayers(1, 8, 100);
        doc.layers = {MakeLayer(doc, 0, 0, 3, 2, false, 1)};
        doc.layers[0].name = c.name;
        std::vector<uint8_t> file = SaveClean(doc);
        StoredFile stored = WalkFile(file, doc);
        ASSERT_EQ(stored.layers.size(), 1u);
        EXPECT_EQ(stored.layers[0].name.size(), c.wantBytes);
        // The inner read takes the name block's offset from record 0, the outer one the block's
        // first word. That count includes the closing zero byte, hence the 1 added, and an empty
        // name counts 1.
        EXPECT_EQ(Word(file, Word(file, 48 + record::kNameOffset)), static_cast<int32_t>(c.wantBytes + 1)) << "byteCount";
        std::u16string back = Utf16(stored.layers[0].name);
        EXPECT_EQ(back, c.name.substr(0, back.size())) << "the stored bytes are a prefix of the name, and well-formed";
        // An empty conversion would pass the prefix comparison above, so a non-empty name that
        // converts to nothing is caught here.
        EXPECT_FALSE(c.wantBytes > 0 && back.empty()) << "the stored name does not convert back";
    }
}

TEST(NameBlock, NameFillingItsWholeFieldEndsThere) {
    // 260 units and no zero unit: the name is the field's first 259 units.
    qlxtest::ResetRecording();
    MemoryStream stream;
    PlugStruct* session = GetPlugStruct(stream.stream(), 1, kQlxFormatId);
    Document doc = NoLayers(1, 8, 100);
    doc.layers = {MakeLayer(doc, 0, 0, 3, 2, false, 1)};
    SaveOptions options;
    SaveInfo save = DocumentSave(doc, &options);
    RowFormat format;
    ASSERT_EQ(qlx::StartWrite(session, &save, &format), 1);
    PageInfo page = LayerPage(doc, doc.layers[0]);
    // Every unit of the field is filled, leaving no terminator, so the writer has to stop at the
    // field's end by itself.
    for (uint16_t& unit : page.name) unit = 'a';
    ASSERT_EQ(qlx::SetPageInfo(session, &page, &format), 1);
    ASSERT_EQ(qlx::StartWritePage(session), 1);
    // The offset is read from the session's own directory, and before ClosePlug, since the session
    // must not be used after it.
    int32_t nameOffset = qlx::Load32(session->layerTable + record::kNameOffset);
    qlx::ClosePlug(session);
    // The 259 units are cut to 254 bytes like any other long name, and the zero byte makes 255.
    EXPECT_EQ(Word(stream.data, nameOffset), 255) << "byteCount";
}

}  // namespace
