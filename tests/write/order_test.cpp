// The writing session's calling order: what EndPage answers, what a session that ends early leaves,
// codec failures while finishing, and every call out of order, each refused without touching the
// session or the file.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "format/bytes.h"
#include "format/container.h"
#include "plug/exports.h"
#include "plug/operations.h"
#include "plug/session.h"
#include "tests/support/memory_stream.h"
#include "tests/support/recording_codec.h"
#include "tests/write/save_driver.h"

namespace {

using qlxtest::MemoryStream;
using qlxtest::Recording;
using namespace wtest;
namespace header = qlx::header;
namespace record = qlx::record;

// Two full-size grey layers (the first with alpha) and the merged image, 10 x 8.
Document TwoLayers(int32_t bitsPerChannel = 8) {
    Document doc;
    doc.bitsPerChannel = bitsPerChannel;
    doc.width = 10;
    doc.height = 8;
    doc.quality = 90;
    // A 16-bit document gets no layers, only the merged image made below, which the writer splits
    // into two halves. Tests that index doc.layers must therefore use the 8-bit form.
    if (bitsPerChannel == 8) doc.layers = {MakeLayer(doc, 0, 0, 10, 8, true, 1), MakeLayer(doc, 0, 0, 10, 8, false, 2)};
    doc.merged = MakeMerged(doc, 3);
    return doc;
}

// A host driving one session by hand; at the end the session is closed and must leave nothing.
struct Host {
    MemoryStream stream;
    Document doc;
    PlugStruct* session = nullptr;
    // Taken before the session is made and compared after it is closed, so anything the session
    // fails to give back makes the test fail.
    Holdings before;

    explicit Host(Document d, bool reading = false) : doc(std::move(d)) {
        // The recording is cleared when a Host is made and not when it ends, so a test can still
        // look at the images after the session is closed.
        qlxtest::ResetRecording();
        before = Held();
        if (reading) {
            // A reading session is given a 48-byte header to open: the signature, a 3 in the
            // second word and zeros for the rest. It names no layers and no images.
            stream.data.assign(48, 0);
            qlx::Store32(stream.data.data(), qlx::kSignatureValue);
            qlx::Store32(stream.data.data() + 4, 3);
        }
        // The second argument picks the direction: 1 opens a session for writing, 0 one for
        // reading.
        session = GetPlugStruct(stream.stream(), reading ? 0 : 1, kQlxFormatId);
    }
    ~Host() {
        // Closing has to come before the two checks, because an open session still holds its
        // blocks and perhaps a codec image.
        Close();
        EXPECT_EQ(Recording().openImages, 0) << "codec images left open";
        EXPECT_TRUE(Held() == before) << "have " << Describe(Held()) << ", want " << Describe(before);
    }

    void Close() {
        if (session != nullptr) qlx::ClosePlug(session);
        // Clearing the pointer lets a test close early to look at the finished file; the
        // destructor's own Close then does nothing.
        session = nullptr;
    }
    int32_t Start() {
        // The options, the SaveInfo and the row format live only for this call. A test that needs
        // to look at the format or alter the SaveInfo makes its own instead of calling Start.
        SaveOptions options;
        SaveInfo save = DocumentSave(doc, &options);
        RowFormat format;
        return qlx::StartWrite(session, &save, &format);
    }
    int32_t SetPage(const PageInfo& page) {
        RowFormat format;
        return qlx::SetPageInfo(session, &page, &format);
    }
    int32_t OpenLayer(size_t i) {
        // A layer takes two calls, its description first and then the start of its image. A
        // refusal of either gives 0, and the session's lastError holds the reason.
        if (SetPage(LayerPage(doc, doc.layers[i])) != 1) return 0;
        return qlx::StartWritePage(session);
    }
    int32_t Rows(const Planes& planes, int32_t first, int32_t count) {
        // The result is the number of rows taken, or 0 for a refused call. The address is that of
        // the first row wanted and the step leads from it to the next, so bottom-up planes work as
        // well.
        return qlx::WriteRows(session, count, planes.At(first), planes.Step());
    }
    int32_t AllRows(const Planes& planes) { return Rows(planes, 0, planes.height); }
    int32_t Error() const { return session->lastError; }
    const std::vector<uint8_t>& File() const { return stream.data; }
};

TEST(Order, EndPageAnswersWhetherAnotherRecordFollows) {
    Document doc = TwoLayers();
    doc.layers.push_back(MakeLayer(doc, 2, 2, 6, 6, true, 4));
    Host host(doc);
    ASSERT_EQ(host.Start(), 1);
    // The answer is 1 while the directory has another record for the next layer, and 0 after the
    // last of the three.
    const int32_t want[3] = {1, 1, 0};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(host.OpenLayer(i), 1) << "layer " << i;
        ASSERT_EQ(host.AllRows(doc.layers[i].pixels), doc.layers[i].pixels.height);
        EXPECT_EQ(qlx::EndPage(host.session), want[i]) << "EndPage after layer " << i;
    }
    // The 0 after the last layer comes with an error code, although the layer itself has been
    // finished.
    EXPECT_EQ(qlx::GetPlugError(host.session), kErrorDoesNotFit);
    // The host should not have ended the last layer; the merged image then finishes no layer again.
    ASSERT_EQ(qlx::StartWriteImage(host.session), 1);
    ASSERT_EQ(host.AllRows(doc.merged), doc.height);
    qlx::FinishImage(host.session);
    // If StartWriteImage finished the last layer a second time, there would be an eighth image.
    // Six belong to the layers and their masks, one is the merged image.
    EXPECT_EQ(Recording().images.size(), 7u) << "three layers, three masks, one merged image";
    for (int i = 0; i < 3; ++i) EXPECT_NE(Word(host.File(), 48 + 48 * i + record::kMaskOffset), 0) << "layer " << i;
}

TEST(Order, ClosingRightAfterStartWriteLeavesThePlaceholders) {
    Document doc = TwoLayers();
    std::vector<uint8_t> file;
    {
        Host host(doc);
        ASSERT_EQ(host.Start(), 1);
        host.Close();
        // The bytes are copied out before the Host goes away with its stream, and after the close,
        // so they include whatever closing writes.
        file = host.stream.data;
    }
    // The header's 48 bytes and two records of 48 are all that StartWrite puts into the file.
    ASSERT_EQ(file.size(), 48u + 96u);
    // This is the provisional header. It differs from a final one in the resolution, which is
    // still 200 in dpi and not 7874 pixels per metre, and in the composite offset of 0.
    const int32_t want[12] = {0x57514C58, 3, 10, 8, 8, 200, 200, 2, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Word(file, 4 * i), want[i]) << "header word at " << 4 * i;
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 48, file.end()), std::vector<uint8_t>(96, 0));
    EXPECT_EQ(Recording().images.size(), 0u);
}

// Arms one codec fault for the next image's creation, start or rows.
using qlxtest::RecordingCodec;
struct CodecFault {
    const char* what;
    // A pointer to member lets one table name the counter to set, so the same test body runs for
    // each kind of fault.
    int32_t RecordingCodec::*counter;
};
const CodecFault kCodecFaults[] = {
    {"create fails", &RecordingCodec::failCreateAt},
    {"start fails", &RecordingCodec::failStartAt},
    {"takes fewer rows", &RecordingCodec::shortRowsAt},
};

TEST(Order, CodecFailureOnAMaskLeavesItsChunkAndCompletesTheFile) {
    for (const CodecFault& fault : kCodecFaults) {
        SCOPED_TRACE(fault.what);
        Document doc = TwoLayers();
        Host host(doc);
        ASSERT_EQ(host.Start(), 1);
        ASSERT_EQ(host.OpenLayer(0), 1);
        ASSERT_EQ(host.AllRows(doc.layers[0].pixels), doc.height);
        // The fault is armed after the layer's rows and before EndPage, because the mask is made
        // inside EndPage. A value of 1 strikes the next operation of its kind, which is then the
        // mask's and not the layer image's.
        Recording().*fault.counter = 1;
        // The answer tells only whether a record follows. The failure is reported through the
        // error code, and the host can go on with the next layer.
        EXPECT_EQ(qlx::EndPage(host.session), 1) << "the next record follows all the same";
        EXPECT_EQ(qlx::GetPlugError(host.session), kErrorDoesNotFit);
        ASSERT_EQ(host.OpenLayer(1), 1);
        ASSERT_EQ(host.AllRows(doc.layers[1].pixels), doc.height);
        // Layer 1 gets no EndPage: StartWriteImage finishes an open layer itself, mask included,
        // which is why that mask can be checked at the end.
        ASSERT_EQ(qlx::StartWriteImage(host.session), 1);
        ASSERT_EQ(host.AllRows(doc.merged), doc.height);
        qlx::FinishImage(host.session);

        const std::vector<uint8_t>& file = host.File();
        int32_t mask = Word(file, 48 + record::kMaskOffset);
        ASSERT_GT(mask, 0);
        EXPECT_EQ(mask % 4, 0);
        // A chunk starts with a 16-byte ChunkHeader whose second word tells the kind of image, and
        // the embedded image follows at offset 16.
        EXPECT_EQ(Word(file, mask + 4), qlx::kChunkLossless) << "the mask's ChunkHeader stays";
        EXPECT_FALSE(qlxtest::ReadRecordedFile(file, mask + 16).complete) << "no whole image behind it";
        // The provisional header holds 200 here, so 7874 shows that the session got as far as
        // rewriting it in spite of the failed mask.
        EXPECT_EQ(Word(file, header::kResolutionX), 7874) << "the final header was written";
        int32_t merged = Word(file, header::kCompositeOffset);
        EXPECT_TRUE(qlxtest::ReadRecordedFile(file, merged + 16).complete) << "the merged image";
        // Record 1 starts at byte 96. Its mask must be whole, which shows that the failure did not
        // spread to later images.
        int32_t nextMask = Word(file, 48 + 48 + record::kMaskOffset);
        EXPECT_TRUE(qlxtest::ReadRecordedFile(file, nextMask + 16).complete) << "the next layer's mask";
    }
}

TEST(Order, CodecFailureOnTheLowHalfLeavesTheProvisionalHeader) {
    for (const CodecFault& fault : kCodecFaults) {
        SCOPED_TRACE(fault.what);
        Document doc = TwoLayers(16);
        Host host(doc);
        ASSERT_EQ(host.Start(), 1);
        ASSERT_EQ(qlx::StartWriteImage(host.session), 1);
        ASSERT_EQ(host.AllRows(doc.merged), doc.height);
        // The rows handed so far went to the high half. The low half is made in FinishImage, so
        // the fault armed here strikes that one.
        Recording().*fault.counter = 1;
        qlx::FinishImage(host.session);  // what ClosePlug runs
        EXPECT_EQ(host.Error(), kErrorDoesNotFit);
        const std::vector<uint8_t>& file = host.File();
        // Unlike a failed mask, a failed low half loses part of the picture itself, and the header
        // is not made final: the resolution stays at 200 and both records stay zero, so the file
        // refers to neither half.
        const int32_t want[12] = {0x57514C58, 3, 10, 8, 16, 200, 200, 2, 0, 0, 0, 0};
        for (int i = 0; i < 12; ++i) EXPECT_EQ(Word(file, 4 * i), want[i]) << "header word at " << 4 * i;
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 48, file.begin() + 144), std::vector<uint8_t>(96, 0))
            << "the placeholder directory stays";
    }
}

// ---------------------------------------------------------------------------------------------
// Calls out of order: each fails with -60 and changes no byte of the session record but
// lastError, and no byte of the file.

struct Misuse {
    const char* what;
    // A function and not a value, so that each case is built on a fresh document that no earlier
    // case has touched.
    std::function<Document()> document;
    // Setups return void because they use ASSERT, which needs that, while the call under test
    // returns the code that must be 0.
    std::function<void(Host&)> setup;
    std::function<int32_t(Host&)> call;
    // The default lets the many writing cases leave this out of their rows.
    bool reading = false;
};

void OpenLayerZero(Host& h) {
    // A failed ASSERT leaves only this helper and not the test that called it. The test goes on
    // with the session in whatever state was reached, and the run is still reported as failed.
    ASSERT_EQ(h.Start(), 1);
    ASSERT_EQ(h.OpenLayer(0), 1);
}
void AfterLastEndPage(Host& h) {
    ASSERT_EQ(h.Start(), 1);
    // Both layers are ended, so the session's place in the directory is behind record 1. The
    // second EndPage answers 0, which is expected here and therefore not checked.
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(h.OpenLayer(i), 1);
        ASSERT_EQ(h.AllRows(h.doc.layers[i].pixels), h.doc.height);
        qlx::EndPage(h.session);
    }
}
void OpenMerged(Host& h) {
    ASSERT_EQ(h.Start(), 1);
    ASSERT_EQ(qlx::StartWriteImage(h.session), 1);
}
void Started(Host& h) { ASSERT_EQ(h.Start(), 1); }
void Nothing(Host&) {}
void PageWith(Host& h, const std::function<void(PageInfo&)>& change) {
    ASSERT_EQ(h.Start(), 1);
    PageInfo page = LayerPage(h.doc, h.doc.layers[0]);
    // The change is made between filling the page and handing it over. SetPageInfo accepts even a
    // rectangle that makes no sense, since the page is judged only when StartWritePage runs.
    change(page);
    ASSERT_EQ(h.SetPage(page), 1);
}

int32_t CallStartWrite(Host& h) { return h.Start(); }
// The 16-bit document has no layers, so an empty Layer stands in for the page. The call is refused
// for the session's state, whatever the page holds.
int32_t CallSetPageInfo(Host& h) { return h.SetPage(LayerPage(h.doc, h.doc.layers.empty() ? Layer() : h.doc.layers[0])); }
int32_t CallStartWritePage(Host& h) { return qlx::StartWritePage(h.session); }
int32_t CallStartWriteImage(Host& h) { return qlx::StartWriteImage(h.session); }
int32_t CallEndPage(Host& h) { return qlx::EndPage(h.session); }
// One row of the merged image does for every case: it is 10 pixels wide like both layers, so the
// count and the buffer are valid and the state alone is left as a reason to refuse.
int32_t CallWriteRows(Host& h) { return h.Rows(h.doc.merged, 0, 1); }

TEST(Misuse, CallsOutOfOrderAreRefusedAndTouchNothing) {
    auto layers = [] { return TwoLayers(); };
    auto sixteen = [] { return TwoLayers(16); };
    auto noLayers = [] {
        Document doc = TwoLayers();
        doc.layers.clear();
        return doc;
    };
    // Each row gives the name, the document, the steps that bring the session into the state, and
    // the call that must fail there. Where a call is wrong in several states, each state has its
    // own row.
    const Misuse cases[] = {
        {"WriteRows before StartWrite", layers, Nothing, CallWriteRows},
        {"SetPageInfo before StartWrite", layers, Nothing, CallSetPageInfo},
        {"StartWritePage before StartWrite", layers, Nothing, CallStartWritePage},
        {"StartWriteImage before StartWrite", layers, Nothing, CallStartWriteImage},
        {"EndPage before StartWrite", layers, Nothing, CallEndPage},
        {"a second StartWrite", layers, Started, CallStartWrite},
        {"EndPage with no layer open", layers, Started, CallEndPage},
        {"WriteRows with no image open", layers, Started, CallWriteRows},
        {"SetPageInfo while a layer is open", layers, OpenLayerZero, CallSetPageInfo},
        {"StartWritePage while a layer is open", layers, OpenLayerZero, CallStartWritePage},
        {"WriteRows past the layer's last row",
         layers,
         [](Host& h) {
             OpenLayerZero(h);
             // All 8 rows are taken first, so the single row of the call would be the ninth.
             ASSERT_EQ(h.AllRows(h.doc.layers[0].pixels), h.doc.height);
         },
         CallWriteRows},
        {"WriteRows with a negative count", layers, OpenLayerZero,
         [](Host& h) { return h.Rows(h.doc.layers[0].pixels, 0, -1); }},
        {"WriteRows of more rows than the layer has", layers, OpenLayerZero,
         [](Host& h) { return qlx::WriteRows(h.session, 9, h.doc.layers[0].pixels.At(0), h.doc.layers[0].pixels.Step()); }},
        {"WriteRows after the EndPage of a layer", layers, AfterLastEndPage, CallWriteRows},
        {"StartWritePage with no record left", layers, AfterLastEndPage, CallStartWritePage},
        {"a second StartWriteImage", layers, OpenMerged, CallStartWriteImage},
        {"SetPageInfo while the merged image is open", layers, OpenMerged, CallSetPageInfo},
        {"StartWritePage while the merged image is open", layers, OpenMerged, CallStartWritePage},
        {"EndPage while the merged image is open", layers, OpenMerged, CallEndPage},
        {"StartWritePage on a document without layers", noLayers,
         [](Host& h) {
             ASSERT_EQ(h.Start(), 1);
             // SetPageInfo is accepted although the directory has no record, so the refusal under
             // test comes from StartWritePage.
             ASSERT_EQ(h.SetPage(LayerPage(h.doc, MakeLayer(h.doc, 0, 0, 2, 2, false, 1))), 1);
         },
         CallStartWritePage},
        {"SetPageInfo on a 16-bit document", sixteen, Started, CallSetPageInfo},
        {"StartWritePage on a 16-bit document", sixteen, Started, CallStartWritePage},
        {"StartWrite on a reading session", layers, Nothing, CallStartWrite, true},
        {"SetPageInfo on a reading session", layers, Nothing, CallSetPageInfo, true},
        {"StartWritePage on a reading session", layers, Nothing, CallStartWritePage, true},
        {"StartWriteImage on a reading session", layers, Nothing, CallStartWriteImage, true},
        {"WriteRows on a reading session", layers, Nothing, CallWriteRows, true},
    };
    for (const Misuse& m : cases) {
        SCOPED_TRACE(m.what);
        Host host(m.document(), m.reading);
        ASSERT_NE(host.session, nullptr);
        m.setup(host);
        // The session record is copied as raw bytes after the setup, so that every field is
        // compared without being named, those added later included.
        std::vector<uint8_t> session(reinterpret_cast<uint8_t*>(host.session),
                                     reinterpret_cast<uint8_t*>(host.session) + sizeof(PlugStruct));
        std::vector<uint8_t> file = host.File();
        // The position is kept as well, because a seek without a write would leave the file's
        // bytes unchanged.
        int64_t position = host.stream.position;
        EXPECT_EQ(m.call(host), 0);
        EXPECT_EQ(host.Error(), kErrorDoesNotFit);
        const int32_t refused = kErrorDoesNotFit;
        // The error code is the one field allowed to change, so it is written into the saved copy.
        // The comparison below can then ask for full equality.
        std::memcpy(session.data() + offsetof(PlugStruct, lastError), &refused, 4);
        std::vector<uint8_t> after(reinterpret_cast<uint8_t*>(host.session),
                                   reinterpret_cast<uint8_t*>(host.session) + sizeof(PlugStruct));
        EXPECT_EQ(after, session) << "the session record changed beyond lastError";
        EXPECT_EQ(host.File(), file) << "the file changed";
        EXPECT_EQ(host.stream.position, position) << "the stream moved";
    }
}

// A layer whose rectangle or buffers do not fit is refused before anything is written, but its
// record is filled as an empty, hidden one, and the EndPage after it advances: the next layer gets
// the next record, and the directory holds one record per page.
TEST(Misuse, ARefusedLayerLeavesAnEmptyHiddenRecordThatEndPageMovesPast) {
    // The sizes are chosen to go past 32-bit arithmetic: 50000 * 50000 is 2500000000, above the
    // signed limit of 2147483647, and INT32_MAX - INT32_MIN is 4294967295, which would wrap to -1.
    // The last case keeps the layer's alpha but announces a single channel, so there is no second
    // plane to read the mask from.
    struct Case {
        const char* what;
        std::function<void(PageInfo&)> change;
    } cases[] = {
        {"an empty rectangle", [](PageInfo& p) { p.right = p.left; }},
        {"an inverted rectangle", [](PageInfo& p) { p.top = p.bottom + 3; }},
        {"a mask that does not fit a block", [](PageInfo& p) { p.right = 50000, p.bottom = 50000; }},
        {"a rectangle spanning more than 32 bits", [](PageInfo& p) { p.left = INT32_MIN, p.right = INT32_MAX; }},
        {"alpha but no alpha plane", [](PageInfo& p) { p.channelCount = 1; }},
    };
    const int32_t flag = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host host(TwoLayers());
        // This starts the session and hands over the changed page, both of which must succeed, so
        // the refusal falls to StartWritePage alone.
        PageWith(host, c.change);
        // A property set before the start stays on the record.
        ASSERT_EQ(qlx::SetProperty(host.session, kPropertyFlagBit2, &flag, 4), 1);
        // The file already holds the provisional header and the zero directory, so the refusal is
        // measured against those bytes and not against an empty file.
        std::vector<uint8_t> file = host.File();
        int64_t position = host.stream.position;
        EXPECT_EQ(qlx::StartWritePage(host.session), 0);
        EXPECT_EQ(host.Error(), kErrorDoesNotFit);
        EXPECT_EQ(host.File(), file) << "the file changed";
        EXPECT_EQ(host.stream.position, position) << "the stream moved";
        EXPECT_EQ(Recording().images.size(), 0u) << "a codec image was made";
        EXPECT_EQ(qlx::WriteRows(host.session, 1, host.doc.layers[0].pixels.At(0), host.doc.layers[0].pixels.Step()), 0)
            << "rows taken for a refused layer";

        EXPECT_EQ(qlx::EndPage(host.session), 1) << "EndPage after the refused layer";
        // The session must move on by exactly one record. If it stayed, layer 1 would overwrite
        // record 0, and the file would hold its layers one record too early.
        EXPECT_EQ(host.session->currentLayer, host.session->layerTable + record::kSize);
        ASSERT_EQ(host.OpenLayer(1), 1) << "the next layer";
        ASSERT_EQ(host.AllRows(host.doc.layers[1].pixels), host.doc.height);
        // Layer 1 is finished by this call, so its mask offset can be checked in the closed file
        // without an EndPage.
        ASSERT_EQ(qlx::StartWriteImage(host.session), 1);
        ASSERT_EQ(host.AllRows(host.doc.merged), host.doc.height);
        // The directory in the file is still the placeholder until the session finishes, so the
        // records are read only after the close.
        host.Close();

        const std::vector<uint8_t>& out = host.File();
        EXPECT_EQ(Word(out, header::kLayerCount), 2);
        // recordSize 48, layer kind 0, no name, flags: bit 2 only (hidden), nothing else.
        const int32_t empty[12] = {48, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int field = 0; field < 12; ++field) {
            EXPECT_EQ(Word(out, 48 + 4 * field), empty[field]) << "record 0, word at " << 4 * field;
        }
        EXPECT_NE(Word(out, 96 + record::kImageOffset), 0) << "record 1 holds the next layer";
        EXPECT_NE(Word(out, 96 + record::kMaskOffset), 0);
        // The refused layer adds neither an image nor a mask.
        EXPECT_EQ(Recording().images.size(), 3u) << "layer 1, its mask and the merged image";
    }
}

// The last layer refused: StartWriteImage has no image of it to finish and starts the merged one.
TEST(Misuse, ARefusedLastLayerLeavesTheMergedImageToStart) {
    Host host(TwoLayers());
    ASSERT_EQ(host.Start(), 1);
    ASSERT_EQ(host.OpenLayer(0), 1);
    ASSERT_EQ(host.AllRows(host.doc.layers[0].pixels), host.doc.height);
    ASSERT_EQ(qlx::EndPage(host.session), 1);
    PageInfo page = LayerPage(host.doc, host.doc.layers[1]);
    // Top and bottom are equal, so the rectangle has no rows and StartWritePage must refuse it.
    page.bottom = page.top;
    ASSERT_EQ(host.SetPage(page), 1);
    EXPECT_EQ(qlx::StartWritePage(host.session), 0);
    // No EndPage comes between the refusal and this call. Layer 0 was finished by its own EndPage,
    // so there is nothing open, and the call must not fail over the refused layer.
    ASSERT_EQ(qlx::StartWriteImage(host.session), 1);
    ASSERT_EQ(host.AllRows(host.doc.merged), host.doc.height);
    host.Close();
    EXPECT_EQ(Word(host.File(), 96 + record::kImageOffset), 0) << "record 1 names no image";
    // No property was set here, so the whole flags word is 0, where the refused layer with its
    // flag set keeps a 4.
    EXPECT_EQ(Word(host.File(), 96 + record::kFlags), 0) << "record 1 is hidden";
    EXPECT_NE(Word(host.File(), header::kCompositeOffset), 0);
    EXPECT_EQ(Recording().images.size(), 3u) << "layer 0, its mask and the merged image";
}

TEST(Misuse, StartWriteRefusesDocumentsThatDoNotFit) {
    // The large sizes each pass the signed 32-bit limit of 2147483647: 50000000 records of 48
    // bytes are 2400000000, a low half of 30000 * 30000 * 3 bytes is 2700000000, and a row of
    // 400000000 pixels at 6 bytes is 2400000000. In the last case the low half is only 1200000000
    // bytes, so it is the row that does not fit.
    struct Case {
        const char* what;
        std::function<void(SaveInfo&)> change;
    } cases[] = {
        {"12 bits per channel", [](SaveInfo& s) { s.bitsPerChannel = 12; }},
        {"0 bits per channel", [](SaveInfo& s) { s.bitsPerChannel = 0; }},
        {"2 channels", [](SaveInfo& s) { s.channelCount = 2; }},
        {"4 channels", [](SaveInfo& s) { s.channelCount = 4; }},
        {"a negative page count", [](SaveInfo& s) { s.pageCount = -1; }},
        {"width 0", [](SaveInfo& s) { s.width = 0; }},
        {"a negative height", [](SaveInfo& s) { s.height = -5; }},
        {"a directory beyond a block", [](SaveInfo& s) { s.pageCount = 50000000; }},
        {"a 48-bit low half beyond a block",
         [](SaveInfo& s) { s.bitsPerChannel = 16, s.channelCount = 3, s.width = 30000, s.height = 30000; }},
        {"a 48-bit row beyond a block",
         [](SaveInfo& s) { s.bitsPerChannel = 16, s.channelCount = 3, s.width = 400000000, s.height = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host host(TwoLayers());
        SaveOptions options;
        SaveInfo save = DocumentSave(host.doc, &options);
        c.change(save);
        RowFormat format;
        // The answer is filled with a known pattern, so that a refused call which still writes to
        // it can be told from one that leaves it alone.
        std::memset(&format, 0x5A, sizeof format);
        EXPECT_EQ(qlx::StartWrite(host.session, &save, &format), 0);
        EXPECT_EQ(qlx::GetPlugError(host.session), kErrorDoesNotFit);
        EXPECT_TRUE(host.File().empty()) << "have " << host.File().size() << " bytes written, want none";
        EXPECT_EQ(format.rowBytes, 0x5A5A5A5A) << "the RowFormat was answered";
        // No directory may be left behind: a refusal that kept one would make the session look
        // started to the next call.
        EXPECT_EQ(host.session->layerTable, nullptr);
        // Start uses the document unchanged, so this shows that the refusal came from the altered
        // field and did not use up the session.
        EXPECT_EQ(host.Start(), 1) << "the session can still be started";
    }
    // Without a stream nothing can be written at all.
    PlugStruct* streamless = GetPlugStruct(nullptr, 1, kQlxFormatId);
    SaveOptions options;
    SaveInfo save = DocumentSave(TwoLayers(), &options);
    RowFormat format;
    EXPECT_EQ(qlx::StartWrite(streamless, &save, &format), 0);
    EXPECT_EQ(qlx::GetPlugError(streamless), kErrorDoesNotFit);
    qlx::ClosePlug(streamless);
}

TEST(Misuse, StartWriteTakesBigDocumentsWhoseOwnBuffersFit) {
    // An 8-bit document's merged image streams a row at a time: only its row must fit a block.
    Document doc;
    // 60000 * 60000 is 3600000000 pixels, more than a signed 32-bit size can hold, while one row
    // is only 60000 pixels. No rows are written, so the test needs no planes of that size.
    doc.width = 60000;
    doc.height = 60000;
    Host host(doc);
    EXPECT_EQ(host.Start(), 1);
}

TEST(Order, RowsTheCodecRefusesFailTheCall) {
    // Straight through (8-bit grey) and repacked a row at a time (RGB): -60, and the rows count
    // as not taken.
    for (int32_t channels : {1, 3}) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        Document doc = TwoLayers();
        doc.channels = channels;
        // The layer is made again after the channel count changes, because MakeLayer builds its
        // planes for the document it is given. The merged image is left as it was, since this test
        // never starts it.
        doc.layers = {MakeLayer(doc, 0, 0, 10, 8, true, 1)};
        Host host(doc);
        ASSERT_EQ(host.Start(), 1);
        ASSERT_EQ(host.OpenLayer(0), 1);
        // Two rows go through before the fault is armed, so the count checked at the end has a
        // value other than 0 to keep.
        ASSERT_EQ(host.Rows(doc.layers[0].pixels, 0, 2), 2);
        Recording().shortRowsAt = 1;
        EXPECT_EQ(host.Rows(doc.layers[0].pixels, 2, 4), 0);
        EXPECT_EQ(qlx::GetPlugError(host.session), kErrorDoesNotFit);
        // The count stays at 2 and does not become 6: the four refused rows are not added.
        EXPECT_EQ(host.session->rowsDone, 2u);
    }
}

TEST(Order, SixteenBitHalvesKeepTheirTwoRecords) {
    // An EndPage before the image is refused and moves nothing: the halves still land in
    // records 0 and 1 of the two-record directory.
    Document doc = TwoLayers(16);
    Host host(doc);
    ASSERT_EQ(host.Start(), 1);
    // A 16-bit document has two records but no layer that could be open. If either call moved the
    // session on, the halves would land behind record 0.
    EXPECT_EQ(qlx::EndPage(host.session), 0);
    EXPECT_EQ(qlx::EndPage(host.session), 0);
    ASSERT_EQ(qlx::StartWriteImage(host.session), 1);
    ASSERT_EQ(host.AllRows(doc.merged), doc.height);
    qlx::FinishImage(host.session);
    const std::vector<uint8_t>& file = host.File();
    int32_t high = Word(file, 48 + record::kImageOffset);
    int32_t low = Word(file, 96 + record::kImageOffset);
    // The offset in a record points to the ChunkHeader, and the image starts 16 bytes further on.
    EXPECT_TRUE(qlxtest::ReadRecordedFile(file, high + 16).complete) << "record 0: the high bytes";
    EXPECT_TRUE(qlxtest::ReadRecordedFile(file, low + 16).complete) << "record 1: the low bytes";
    // The high half is written while the host's rows come in and the low half only at the end, so
    // it lies further back in the file.
    EXPECT_GT(low, high);
}

TEST(Properties, ChangeNothingWhereTheyMayNot) {
    // SetProperty answers 1 always; -117 writes no chunk into an open image, and neither id
    // touches a record that is not there.
    TextLayerInfo text;
    // A zeroed text block will do, because in each state below the text must be ignored and no
    // chunk may be made of it.
    std::memset(&text, 0, sizeof text);
    const int32_t one = 1;
    struct Case {
        const char* what;
        std::function<void(Host&)> setup;
        int32_t id;
        bool reading;
    } cases[] = {
        {"text while a layer is open", OpenLayerZero, kPropertyTextLayer, false},
        {"text while the merged image is open", OpenMerged, kPropertyTextLayer, false},
        {"text after EndPage moved past the last record", AfterLastEndPage, kPropertyTextLayer, false},
        {"the flag after EndPage moved past the last record", AfterLastEndPage, kPropertyFlagBit2, false},
        {"text before StartWrite", Nothing, kPropertyTextLayer, false},
        {"the flag on a reading session", Nothing, kPropertyFlagBit2, true},
        {"text on a reading session", Nothing, kPropertyTextLayer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host host(TwoLayers(), c.reading);
        c.setup(host);
        std::vector<uint8_t> session(reinterpret_cast<uint8_t*>(host.session),
                                     reinterpret_cast<uint8_t*>(host.session) + sizeof(PlugStruct));
        std::vector<uint8_t> directory;
        // The session record holds only a pointer to the directory, so a changed record would not
        // show in the comparison of the session's bytes. The directory is therefore copied too, if
        // there is one: before StartWrite and on a reading session the pointer is null.
        if (host.session->layerTable != nullptr) {
            directory.assign(host.session->layerTable, host.session->layerTable + 2 * 48);
        }
        std::vector<uint8_t> file = host.File();
        // The two addresses have different types, so one is cast to const void pointer to give the
        // conditional a common type.
        const void* value = c.id == kPropertyTextLayer ? static_cast<const void*>(&text) : &one;
        EXPECT_EQ(qlx::SetProperty(host.session, c.id, value, 4), 1);
        std::vector<uint8_t> after(reinterpret_cast<uint8_t*>(host.session),
                                   reinterpret_cast<uint8_t*>(host.session) + sizeof(PlugStruct));
        // Nothing is patched into the saved copy this time: an ignored property leaves lastError
        // alone too, unlike a refused call.
        EXPECT_EQ(after, session) << "the session record changed";
        if (host.session->layerTable != nullptr) {
            EXPECT_EQ(std::vector<uint8_t>(host.session->layerTable, host.session->layerTable + 2 * 48), directory)
                << "the directory changed";
        }
        EXPECT_EQ(host.File(), file) << "the file changed";
    }
}

TEST(Properties, ResolutionIsTakenInEveryStateButLostBeforeStartWrite) {
    Document doc = TwoLayers();
    doc.layers.resize(1);
    Host host(doc);
    const int32_t early = 600, late = 300;
    // The call succeeds, but StartWrite then sets the resolution to 200, so a host has to set it
    // after starting.
    EXPECT_EQ(qlx::SetParam(host.session, kParamResolutionX, &early, 4), 1) << "before StartWrite";
    ASSERT_EQ(host.Start(), 1);
    EXPECT_EQ(host.session->resolutionX, 200) << "StartWrite sets 200 dpi";
    EXPECT_EQ(qlx::SetParam(host.session, kParamResolutionY, &early, 4), 1) << "started";
    ASSERT_EQ(host.OpenLayer(0), 1);
    EXPECT_EQ(qlx::SetParam(host.session, kParamResolutionX, &late, 4), 1) << "a layer open";
    ASSERT_EQ(host.AllRows(doc.layers[0].pixels), doc.height);
    // The horizontal resolution is 300 at this point, and this is the value the final header will
    // carry.
    ASSERT_EQ(qlx::StartWriteImage(host.session), 1);
    // The call still answers 1 with the merged image open, but the 600 comes too late for the
    // header.
    EXPECT_EQ(qlx::SetParam(host.session, kParamResolutionX, &early, 4), 1) << "the merged image open";
    ASSERT_EQ(host.AllRows(doc.merged), doc.height);
    qlx::FinishImage(host.session);
    EXPECT_EQ(Word(host.File(), header::kResolutionX), 11811) << "the value when the merged image started";
    // The vertical value was set once, after the start, and is kept: 600 / 0.0254 is 23622, while
    // 300 dpi gives the 11811 above.
    EXPECT_EQ(Word(host.File(), header::kResolutionY), 23622);
}

}  // namespace
