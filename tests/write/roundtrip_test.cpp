// Documents written through the table over the real codec library and read back through the
// table: what a host saved is what a host opens.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "format/units.h"
#include "platform/fileio/zelFileIOControl.h"
#include "platform/pltfm/zelPltfm.h"
#include "plug/exports.h"
#include "plug/session.h"
#include "tests/support/memory_stream.h"
#include "tests/write/save_driver.h"

namespace {

using qlxtest::MemoryStream;
using namespace wtest;

// What EnumParams and EnumProperties report.
struct Reported {
    // The -1 marks a value that was not reported. A test that expects 0 therefore also proves that
    // the callback was called for that id.
    int32_t dpiX = -1, dpiY = -1;
    int32_t flag107 = -1, flag115 = -1;
    bool text = false;
    // After Report has run, textInfo.text still holds the handle of a block that is already freed.
    // Read the text from textString instead.
    TextLayerInfo textInfo = {};
    std::u16string textString;
};

// The callback for both enumerations: hostWord is the Reported that the caller passed in, and ids
// it doesn't know are skipped. It returns 1 in every case.
int32_t QLX_CDECL Report(int32_t id, int32_t size, const void* value, void* hostWord) {
    Reported& r = *static_cast<Reported*>(hostWord);
    int32_t word = 0;
    // Only four-byte values are taken as a word. The text layer's value is a whole structure and
    // is copied in its own case below.
    if (size == 4) std::memcpy(&word, value, 4);
    switch (id) {
        case kParamResolutionX: r.dpiX = word; break;
        case kParamResolutionY: r.dpiY = word; break;
        case kPropertyFlagBit0: r.flag107 = word; break;
        case kPropertyFlagBit2: r.flag115 = word; break;
        case kPropertyTextLayer: {
            r.text = true;
            std::memcpy(&r.textInfo, value, sizeof r.textInfo);
            if (r.textInfo.text != 0) {  // the text block is the host's now
                // The units are copied up to the terminating zero, so the block must be
                // terminated. The copy has to be finished before the unlock and the free that
                // follow.
                const uint16_t* units = static_cast<const uint16_t*>(zelHeapLock(0, r.textInfo.text, 0));
                for (const uint16_t* u = units; *u != 0; ++u) r.textString.push_back(static_cast<char16_t>(*u));
                zelHeapUnlock(0, r.textInfo.text, 0);
                zelHeapFree(0, r.textInfo.text);
            }
            break;
        }
        default: break;
    }
    return 1;
}

struct LoadedImage {
    PageInfo page = {};
    Planes pixels;  // the colour planes, then alpha when the image has it
    Reported reported;
};

// ok turns true only when the info, each layer and the merged image were read. After a failure,
// layers can end with the entry that failed.
struct Loaded {
    bool ok = false;
    ImageInfo info = {};
    Reported params;
    std::vector<LoadedImage> layers;
    LoadedImage merged;
};

// Starts a layer or the merged image, sizes the planes from the PageInfo that the start call
// filled in, then reads all rows at once. A refused start returns false with the planes still
// empty, so callers must check the result before they look at samples.
bool ReadImage(PlugStruct* session, bool layer, int32_t bitsPerChannel, LoadedImage* out) {
    out->page.structSize = sizeof out->page;
    int32_t started = layer ? session->table.StartReadPage(session, &out->page) : session->table.StartReadImage(session, &out->page);
    if (started != 1) return false;
    const PageInfo& p = out->page;
    Planes& planes = out->pixels;
    planes.width = p.right - p.left;
    planes.height = p.bottom - p.top;
    planes.bytesPerSample = bitsPerChannel / 8;
    planes.stride = p.rowBytes;
    // One buffer for each reported channel, alpha included, each of rowBytes times height bytes.
    // This must come before ReadRows, which writes into them.
    planes.planes.assign(static_cast<size_t>(p.channelCount), std::vector<uint8_t>(static_cast<size_t>(p.rowBytes) * planes.height));
    // A row count short of the full height counts as a failure.
    return session->table.ReadRows(session, planes.height, planes.At(0), planes.stride) == planes.height;
}

// Reads a whole file in the order the table expects: info, parameters, each layer closed by
// EndPage, then the merged image. If no session opens, the result comes back with ok false;
// otherwise the session is closed whether or not the reading worked.
Loaded Load(const std::vector<uint8_t>& bytes) {
    Loaded out;
    MemoryStream stream(bytes);
    PlugStruct* session = GetPlugStruct(stream.stream(), 0, kQlxFormatId);
    if (session == nullptr) return out;
    out.info.structSize = sizeof out.info;
    bool ok = session->table.ReadImageInfo(session, &out.info) == 1;
    session->table.EnumParams(session, Report, &out.params);
    // The first layer that fails ends the loop, but its properties are still asked for and its
    // page is still ended.
    for (int32_t i = 0; ok && i < out.info.pageCount; ++i) {
        LoadedImage layer;
        ok = ReadImage(session, true, out.info.bitsPerChannel, &layer);
        // The properties belong to the current layer, so they are collected before EndPage moves
        // on, and before layer is moved into the vector.
        session->table.EnumProperties(session, Report, &layer.reported);
        out.layers.push_back(std::move(layer));
        session->table.EndPage(session);
    }
    // The merged image is tried only when all layers were read.
    ok = ok && ReadImage(session, false, out.info.bitsPerChannel, &out.merged);
    session->table.ClosePlug(session);
    out.ok = ok;
    return out;
}

// The largest mean absolute difference over the planes, of the high byte of every sample.
double MeanError(const Planes& have, const Planes& want, int32_t planes) {
    // The worst plane decides, not the average over planes: errors of 9, 0 and 0 give 9, not 3.
    // The caller must pass images of equal size and depth, with at least `planes` planes each.
    double worst = 0;
    for (int32_t p = 0; p < planes; ++p) {
        double sum = 0;
        for (int32_t y = 0; y < want.height; ++y) {
            for (int32_t x = 0; x < want.width; ++x) {
                // Samples are stored low byte first, so the high byte is at index 1 for 16 bits
                // and at index 0 for 8 bits.
                int32_t high = want.bytesPerSample - 1;
                sum += std::abs(have.Sample(p, x, y)[high] - want.Sample(p, x, y)[high]);
            }
        }
        worst = std::max(worst, sum / (static_cast<double>(want.width) * want.height));
    }
    return worst;
}

// The first sample of `planes` planes that differs, as text; "" when all are equal.
std::string SampleDifference(const Planes& have, const Planes& want, int32_t planes) {
    // The sizes are compared first because the loops index both images by the size of `want`.
    // Planes beyond the given count are ignored, so a loaded image may carry an extra alpha plane.
    if (have.width != want.width || have.height != want.height) {
        return "have " + std::to_string(have.width) + " x " + std::to_string(have.height) + ", want " +
               std::to_string(want.width) + " x " + std::to_string(want.height);
    }
    for (int32_t p = 0; p < planes; ++p) {
        for (int32_t y = 0; y < want.height; ++y) {
            for (int32_t x = 0; x < want.width; ++x) {
                if (std::memcmp(have.Sample(p, x, y), want.Sample(p, x, y), static_cast<size_t>(want.bytesPerSample)) != 0) {
                    return "plane " + std::to_string(p) + " differs at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                }
            }
        }
    }
    return "";
}

// Stops at a zero or at the end of the array, so a name that fills all kNameUnits without a
// terminator is still read within bounds.
std::u16string NameOf(const PageInfo& page) {
    std::u16string name;
    for (int i = 0; i < kNameUnits && page.name[i] != 0; ++i) name.push_back(static_cast<char16_t>(page.name[i]));
    return name;
}

// Three layers that differ in placement and alpha: one inside the document with alpha, one
// covering it without, and one reaching its bottom right corner with alpha. Width and height
// differ, as do the two resolutions, so swapped axes show up. The channels and size are set before
// doc is handed to MakeLayer and MakeMerged.
Document Layered(int32_t channels, int32_t quality, bool smooth) {
    Document doc;
    doc.channels = channels;
    doc.width = 41;
    doc.height = 29;
    doc.quality = quality;
    doc.dpiX = 300;
    doc.dpiY = 72;
    Layer a = MakeLayer(doc, 3, 4, 30, 21, true, 11, smooth);
    // The name mixes characters of one, two, three and four UTF-8 bytes; the last one takes two
    // UTF-16 units.
    a.name = Utf16("Gr\xC3\xBC\xC3\x9F \xE2\x98\x83 \xF0\x9F\x98\x80");
    a.flag = 1;
    Layer b = MakeLayer(doc, 0, 0, 41, 29, false, 12, smooth);
    b.name = u"background";
    b.visible = 0;
    b.opacity = 128;
    Layer c = MakeLayer(doc, 20, 10, 41, 29, true, 13, smooth);
    doc.layers = {a, b, c};
    doc.merged = MakeMerged(doc, 14, smooth);
    return doc;
}

// Saves the document and checks that the save completed, that no codec image stayed open, and that
// the holdings are what they were before. Comparing with the earlier state keeps what the caller
// already holds, such as a text block, from counting as a leak. The checks are not fatal, so the
// bytes are returned even after a failed save.
std::vector<uint8_t> SaveWhole(const Document& doc) {
    MemoryStream stream;
    Holdings before = Held();
    SaveLog log = Save(stream.stream(), doc);
    EXPECT_TRUE(log.completed) << "code " << log.firstCode << " after " << log.firstFailure;
    EXPECT_EQ(zelIOTestOpenImages(), 0);
    EXPECT_TRUE(Held() == before) << "have " << Describe(Held()) << ", want " << Describe(before);
    return stream.data;
}

// An allowedError of 0 asks for colour samples equal byte for byte; any other value is a limit on
// the mean error. The fatal check on the layer count leaves only this function, and the calling
// test goes on.
void ExpectLayersBack(const Loaded& back, const Document& doc, double allowedError) {
    ASSERT_EQ(back.layers.size(), doc.layers.size());
    for (size_t i = 0; i < doc.layers.size(); ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        const Layer& want = doc.layers[i];
        const LoadedImage& have = back.layers[i];
        const PageInfo& p = have.page;
        EXPECT_EQ(p.left, want.left);
        EXPECT_EQ(p.top, want.top);
        EXPECT_EQ(p.right, want.right);
        EXPECT_EQ(p.bottom, want.bottom);
        EXPECT_EQ(p.visible, want.visible);
        // The file holds fewer opacity steps than the host, so the expected value takes the same
        // way through the stored step and back. The numbers themselves are pinned in
        // OpacityKeepsItsHundredAndOneSteps.
        EXPECT_EQ(p.opacity, qlx::HostOpacity(qlx::StoredOpacity(want.opacity)));
        EXPECT_EQ(p.hasAlpha, 1) << "every layer comes back with a mask";
        // The extra channel is the mask, which is there even for a layer that was saved without
        // alpha.
        EXPECT_EQ(p.channelCount, doc.channels + 1);
        EXPECT_TRUE(NameOf(p) == want.name) << "the name came back different";
        EXPECT_EQ(have.reported.flag107, 0);
        // Only the lowest bit of the flag comes back, and a negative flag comes back as 0.
        EXPECT_EQ(have.reported.flag115, want.flag < 0 ? 0 : want.flag & 1);
        if (allowedError == 0) {
            EXPECT_EQ(SampleDifference(have.pixels, want.pixels, doc.channels), "");
        } else {
            EXPECT_LE(MeanError(have.pixels, want.pixels, doc.channels), allowedError);
        }
        // The mask is lossless at every quality, and pairs with the right rows.
        Planes alpha;
        // The mask is put into an image of its own, as plane 0, so that SampleDifference can
        // compare it. The stride is that of the loaded rows because the bytes are copied with
        // their padding.
        alpha.width = want.pixels.width;
        alpha.height = want.pixels.height;
        alpha.stride = have.pixels.stride;
        alpha.planes = {have.pixels.planes.back()};
        Planes wantAlpha = want.pixels;
        if (want.alpha) {
            wantAlpha.planes = {want.pixels.planes.back()};
        } else {
            // A layer saved without alpha must come back fully opaque. The plane is as large as a
            // colour plane, so the stride copied from want.pixels still fits.
            wantAlpha.planes = {std::vector<uint8_t>(want.pixels.planes[0].size(), 255)};
        }
        EXPECT_EQ(SampleDifference(alpha, wantAlpha, 1), "") << "alpha";
    }
}

TEST(RoundTrip, EveryDepthComesBackExactlyWhenLossless) {
    struct Case {
        int32_t channels, bitsPerChannel;
    } cases[] = {{1, 8}, {3, 8}, {1, 16}, {3, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + ", bits " + std::to_string(c.bitsPerChannel));
        // The 8-bit cases use the layered document. The 16-bit cases add no layers, so for them
        // only the merged image is compared.
        Document doc = c.bitsPerChannel == 8 ? Layered(c.channels, 100, false) : Document();
        if (c.bitsPerChannel == 16) {
            doc.channels = c.channels;
            doc.bitsPerChannel = 16;
            doc.width = 37;
            doc.height = 23;
            doc.quality = 100;
            doc.merged = MakeMerged(doc, 21);
        }
        Loaded back = Load(SaveWhole(doc));
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.info.width, doc.width);
        EXPECT_EQ(back.info.height, doc.height);
        EXPECT_EQ(back.info.bitsPerChannel, c.bitsPerChannel);
        EXPECT_EQ(back.info.channelCount, c.channels);
        EXPECT_EQ(back.info.pageCount, static_cast<int32_t>(doc.layers.size()));
        // A resolution of 0 in the document is expected back as 200. The layered documents set 300
        // and 72 and get those back.
        EXPECT_EQ(back.params.dpiX, doc.dpiX == 0 ? 200 : doc.dpiX);
        EXPECT_EQ(back.params.dpiY, doc.dpiY == 0 ? 200 : doc.dpiY);
        ExpectLayersBack(back, doc, 0);
        EXPECT_EQ(SampleDifference(back.merged.pixels, doc.merged, c.channels), "") << "merged image";
    }
}

TEST(RoundTrip, LossyImagesComeBackClose) {
    // Smooth images at quality 90: a mean error of at most 3 levels a channel (of the high byte
    // for 16 bits). Masks stay exact.
    constexpr double kAllowed = 3.0;
    for (int32_t channels : {1, 3}) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        Document doc = Layered(channels, 90, true);
        Loaded back = Load(SaveWhole(doc));
        ASSERT_TRUE(back.ok);
        ExpectLayersBack(back, doc, kAllowed);
        EXPECT_LE(MeanError(back.merged.pixels, doc.merged, channels), kAllowed) << "merged image";

        // The 16-bit document has no layers and keeps the default quality of Document.
        Document deep;
        deep.channels = channels;
        deep.bitsPerChannel = 16;
        deep.width = 40;
        deep.height = 24;
        deep.merged = MakeMerged(deep, 22, true);
        Loaded deepBack = Load(SaveWhole(deep));
        ASSERT_TRUE(deepBack.ok);
        // The limit counts steps of the high byte, so 3 levels stand for 768 on the 16-bit scale.
        EXPECT_LE(MeanError(deepBack.merged.pixels, deep.merged, channels), kAllowed) << "16-bit high bytes";
    }
}

// A name is kept up to 254 bytes of UTF-8 and cut between characters. 252 letters and a snowman of
// three bytes make 255, so the whole snowman goes and 252 units remain, not 254.
TEST(RoundTrip, NamesComeBackWholeOrCutAtACharacter) {
    struct Case {
        const char* what;
        std::u16string name;
        std::u16string want;
    } cases[] = {
        {"non-ASCII", Utf16("\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"),
         Utf16("\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80")},
        {"254 bytes", std::u16string(254, u'n'), std::u16string(254, u'n')},
        {"300 bytes", std::u16string(300, u'n'), std::u16string(254, u'n')},
        {"255 bytes ending in a snowman", std::u16string(252, u'n') + u"\u2603", std::u16string(252, u'n')},
        {"empty", u"", u""},
    };
    Document doc;
    doc.width = 6;
    doc.height = 5;
    doc.quality = 100;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The layers are 2, 3, 4, 5 and 6 wide, so the last one just fits the document's width of
        // 6. Another case needs a wider document.
        doc.layers.push_back(MakeLayer(doc, 0, 0, 2 + static_cast<int32_t>(i), 3, false, static_cast<uint32_t>(i)));
        doc.layers.back().name = cases[i].name;
    }
    doc.merged = MakeMerged(doc, 30);
    Loaded back = Load(SaveWhole(doc));
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.layers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::u16string have = NameOf(back.layers[i].page);
        EXPECT_TRUE(have == cases[i].want) << cases[i].what << ": have " << have.size() << " units, want "
                                           << cases[i].want.size();
    }
}

// Opacity runs from 0 to 255 at the host and from 0 to 100 in the file. The table agrees with
// rounding to the nearest step both ways: 200 is 78.4, stored as 78, which is 198.9 and comes back
// as 199. Likewise 2 and 3 share step 1 and both come back as 3.
TEST(RoundTrip, OpacityKeepsItsHundredAndOneSteps) {
    const int32_t opacities[] = {0, 1, 2, 3, 127, 128, 200, 254, 255};
    Document doc;
    doc.width = 4;
    doc.height = 4;
    doc.quality = 100;
    for (int32_t opacity : opacities) {
        doc.layers.push_back(MakeLayer(doc, 0, 0, 4, 4, false, static_cast<uint32_t>(opacity)));
        doc.layers.back().opacity = opacity;
    }
    doc.merged = MakeMerged(doc, 31);
    Loaded back = Load(SaveWhole(doc));
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.layers.size(), std::size(opacities));
    const int32_t want[] = {0, 0, 3, 3, 128, 128, 199, 255, 255};
    for (size_t i = 0; i < std::size(opacities); ++i) {
        EXPECT_EQ(back.layers[i].page.opacity, want[i]) << "opacity " << opacities[i];
    }
}

TEST(RoundTrip, TextSettingsComeBack) {
    std::u16string text = Utf16("Hello \xE2\x98\x83");
    // Two bytes a unit, with one more unit for the terminator: the 7 units here need 16 bytes.
    ZelHandle handle = zelHeapAlloc(0, static_cast<int32_t>(2 * (text.size() + 1)), 0);
    uint16_t* units = static_cast<uint16_t*>(zelHeapLock(0, handle, 0));
    // The loop runs one past the text to write the zero, which Report relies on to find the end.
    for (size_t i = 0; i <= text.size(); ++i) units[i] = i < text.size() ? text[i] : 0;
    zelHeapUnlock(0, handle, 1);

    TextLayerInfo info;
    // Clears the unused end of the face name as well. The font is compared below with memcmp over
    // its whole size, so stray bytes there would fail the test.
    std::memset(&info, 0, sizeof info);
    info.font.height = -17;
    info.font.weight = 400;
    info.font.italic = 1;
    info.font.pitchAndFamily = 34;
    const char16_t face[] = u"Libre Serif";
    for (int i = 0; face[i] != 0; ++i) info.font.faceName[i] = face[i];
    info.text = handle;
    int32_t* params[] = {&info.textParam1, &info.textParam2, &info.textParam3, &info.textParam4, &info.textParam5,
                         &info.textParam6, &info.textParam7, &info.textParam8, &info.textParam9};
    // Nine different values, so that two parameters exchanged on the way are noticed.
    for (int i = 0; i < 9; ++i) *params[i] = 1000 + i;
    info.wholeParam = -7.75;
    info.modeCode = 21;
    info.modeFlag = 3;
    info.extraParam1 = 5;
    info.extraParam2 = -6;
    // Most tenths have no exact binary form, so the bytewise comparison below catches a value that
    // was rounded on the way.
    for (int i = 0; i < 6; ++i) info.realParam[i] = 0.1 * (i + 1);

    Document doc;
    doc.width = 8;
    doc.height = 6;
    doc.quality = 100;
    doc.layers = {MakeLayer(doc, 1, 1, 7, 5, true, 40), MakeLayer(doc, 0, 0, 8, 6, false, 41)};
    doc.layers[0].text = true;
    doc.layers[0].textInfo = info;
    doc.merged = MakeMerged(doc, 42);
    Loaded back = Load(SaveWhole(doc));
    // The save is over, so the host's own block can go. From here on info.text and its copy in doc
    // are stale; the text read back came in a separate block, which Report freed.
    zelHeapFree(0, handle);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.layers.size(), 2u);
    EXPECT_FALSE(back.layers[1].reported.text) << "the second layer has no text";
    EXPECT_EQ(back.layers[0].page.pageKind, kPageKindText);
    const Reported& r = back.layers[0].reported;
    ASSERT_TRUE(r.text);
    const TextLayerInfo& have = r.textInfo;
    EXPECT_EQ(std::memcmp(&have.font, &info.font, sizeof info.font), 0) << "font";
    EXPECT_TRUE(r.textString == text) << "text";
    // The length counts the terminator: 8 for a text of 7 units.
    EXPECT_EQ(have.textLength, static_cast<int32_t>(text.size() + 1));
    const int32_t* haveParams[] = {&have.textParam1, &have.textParam2, &have.textParam3, &have.textParam4, &have.textParam5,
                                   &have.textParam6, &have.textParam7, &have.textParam8, &have.textParam9};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(*haveParams[i], 1000 + i) << "textParam" << i + 1;
    // The fraction is dropped towards zero: -7.75 gives -7, where rounding down would give -8.
    EXPECT_EQ(have.wholeParam, -7.0);
    // The expected codes are the low bits of what was given: 21 is 16 + 5 and comes back as 5, and
    // the flag 3 is 2 + 1 and comes back as 1.
    EXPECT_EQ(have.modeCode, 5);
    EXPECT_EQ(have.modeFlag, 1);
    EXPECT_EQ(have.extraParam1, 5);
    EXPECT_EQ(have.extraParam2, -6);
    EXPECT_EQ(std::memcmp(have.realParam, info.realParam, sizeof info.realParam), 0) << "realParam1..6";
}

// A save in which the host's StartWritePage of the middle layer is refused (an empty rectangle),
// the host goes on with EndPage, and the other layers and the merged image are written: every
// page keeps its record, and the refused one reads back as a layer that does not start (-60),
// after which EndPage moves on and the rest reads back exactly.
TEST(RoundTrip, ALayerRefusedAtItsStartLeavesTheOthersReadable) {
    Document doc = Layered(3, 100, false);
    Layer refused = doc.layers[1];
    // Equal left and right edges make the rectangle empty. The change is made on a copy, so doc
    // keeps its valid layer.
    refused.right = refused.left;
    MemoryStream stream;
    PlugStruct* session = GetPlugStruct(stream.stream(), 1, kQlxFormatId);
    ASSERT_NE(session, nullptr);
    SaveOptions options;
    SaveInfo save = DocumentSave(doc, &options);
    RowFormat format;
    ASSERT_EQ(session->table.StartWrite(session, &save, &format), 1);
    for (size_t i = 0; i < doc.layers.size(); ++i) {
        SCOPED_TRACE("writing layer " + std::to_string(i));
        const Layer& layer = i == 1 ? refused : doc.layers[i];
        PageInfo page = LayerPage(doc, layer);
        // SetPageInfo accepts the empty rectangle too; the refusal comes only from StartWritePage.
        ASSERT_EQ(session->table.SetPageInfo(session, &page, &format), 1);
        if (i == 1) {
            EXPECT_EQ(session->table.StartWritePage(session), 0);
            EXPECT_EQ(session->table.GetPlugError(session), kErrorDoesNotFit);
        } else {
            ASSERT_EQ(session->table.StartWritePage(session), 1);
            ASSERT_EQ(session->table.WriteRows(session, layer.pixels.height, layer.pixels.At(0), layer.pixels.Step()),
                      layer.pixels.height);
        }
        // EndPage is called only between layers. After the last one StartWriteImage follows
        // directly.
        if (i + 1 < doc.layers.size()) {
            EXPECT_EQ(session->table.EndPage(session), 1);
        }
    }
    ASSERT_EQ(session->table.StartWriteImage(session), 1);
    ASSERT_EQ(session->table.WriteRows(session, doc.height, doc.merged.At(0), doc.merged.Step()), doc.height);
    // The session is closed before the open images are counted and before the stream's bytes are
    // taken for reading.
    session->table.ClosePlug(session);
    EXPECT_EQ(zelIOTestOpenImages(), 0);

    MemoryStream file(stream.data);
    PlugStruct* reading = GetPlugStruct(file.stream(), 0, kQlxFormatId);
    ASSERT_NE(reading, nullptr);
    ImageInfo info{};
    info.structSize = sizeof info;
    ASSERT_EQ(reading->table.ReadImageInfo(reading, &info), 1);
    ASSERT_EQ(info.pageCount, 3);
    // The layers are read by hand here because Load stops at the first layer that fails and would
    // not reach the third.
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("reading layer " + std::to_string(i));
        LoadedImage layer;
        bool started = ReadImage(reading, true, 8, &layer);
        // The properties are asked for even when the layer didn't start. The refused layer must
        // report flag115 as 0, not leave it at -1, and the error of the failed start must still be
        // there afterwards.
        EXPECT_EQ(reading->table.EnumProperties(reading, Report, &layer.reported), 0);
        if (i == 1) {
            EXPECT_FALSE(started);
            EXPECT_EQ(reading->table.GetPlugError(reading), kErrorDoesNotFit);
            EXPECT_EQ(layer.reported.flag115, 0);
            EXPECT_FALSE(layer.reported.text);
        } else {
            // Must be fatal: without a started layer the planes are empty and there is nothing to
            // compare.
            ASSERT_TRUE(started);
            EXPECT_EQ(SampleDifference(layer.pixels, doc.layers[static_cast<size_t>(i)].pixels, 3), "");
        }
        // EndPage returns 1 while another layer follows and 0 after the last. The merged image can
        // still be read after that 0.
        EXPECT_EQ(reading->table.EndPage(reading), i < 2 ? 1 : 0);
    }
    LoadedImage merged;
    ASSERT_TRUE(ReadImage(reading, false, 8, &merged));
    EXPECT_EQ(SampleDifference(merged.pixels, doc.merged, 3), "") << "merged image";
    reading->table.ClosePlug(reading);
}

}  // namespace
