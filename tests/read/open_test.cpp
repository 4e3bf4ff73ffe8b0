// Opening a document: the header and directory read once, the description handed to the host, the
// resolution parameters, and the calling order the reader holds the host to.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "format/bytes.h"
#include "format/container.h"
#include "platform/pltfm/zelPltfmControl.h"
#include "plug/exports.h"
#include "plug/session.h"
#include "tests/read/reader.h"
#include "tests/support/document_builder.h"

namespace {

using qlxread::Reader;
using qlxread::Reports;
using qlxtest::DocumentBuilder;

// Each document stores the same composite offset of 1000 and three records, so a zero expected for
// a depth is the reader's doing. At 16 and 48 bits per pixel both the page count and the composite
// offset are answered as 0, while layerCount stays 3 for every depth.
TEST(ReadImageInfo, DescribesEachDepth) {
    struct Case {
        int32_t bitsPerPixel;
        int32_t colorModel, bitsPerChannel, channelCount, pageCount, compositeOffset;
    } cases[] = {
        {8, 16, 8, 1, 3, 1000}, {24, 1, 8, 3, 3, 1000}, {16, 16, 16, 1, 0, 0},
        {48, 1, 16, 3, 0, 0},   {32, 0, 0, 0, 0, 1000},  // described without depth: its starts fail later
    };
    for (const Case& c : cases) {
        DocumentBuilder doc(70, 50, c.bitsPerPixel, 3);
        doc.SetHeader(qlx::header::kCompositeOffset, 1000);
        doc.SetHeader(qlx::header::kReserved32, 0x1234);
        Reader r(doc.bytes());
        ASSERT_EQ(r.Open(), 1) << "bpp " << c.bitsPerPixel;
        const ImageInfo& info = r.info();
        // Open offers sizeof info as the accepted size, and the description overwrites that field
        // with its own size.
        EXPECT_EQ(info.structSize, 1084);
        EXPECT_EQ(info.formatId, 8);
        EXPECT_EQ(info.word12, 1);
        EXPECT_EQ(info.width, 70);
        EXPECT_EQ(info.height, 50);
        EXPECT_EQ(info.colorModel, c.colorModel) << "bpp " << c.bitsPerPixel;
        EXPECT_EQ(info.bitsPerChannel, c.bitsPerChannel) << "bpp " << c.bitsPerPixel;
        EXPECT_EQ(info.channelCount, c.channelCount) << "bpp " << c.bitsPerPixel;
        EXPECT_EQ(info.pageCount, c.pageCount) << "bpp " << c.bitsPerPixel;
        PlugStruct* s = r.session();
        EXPECT_EQ(s->compositeOffset, c.compositeOffset) << "bpp " << c.bitsPerPixel;
        EXPECT_EQ(s->layerCount, 3);
        EXPECT_EQ(s->bitsPerPixel, static_cast<uint32_t>(c.bitsPerPixel));
        EXPECT_EQ(s->headerReserved, 0x1234u);
        // The pointer must be proved non-null here, because the memcmp below reads through it.
        ASSERT_NE(s->layerTable, nullptr);
        EXPECT_EQ(s->currentLayer, s->layerTable);
        // The directory starts at byte 48, straight behind the header, and holds three records of
        // 48 bytes, so 144 bytes are compared.
        EXPECT_EQ(std::memcmp(s->layerTable, doc.bytes().data() + 48, 3 * 48), 0) << "the directory as stored";
    }
}

// The wanted values are pixels per metre times 0.0254, rounded to the nearest integer: 2834 gives
// 71.98 and 2835 gives 72.01, both 72, where truncation would make the first one 71. A stored 0
// stays 0, and the two axes are converted independently.
TEST(ReadImageInfo, ConvertsResolutionToDotsPerInch) {
    struct Case {
        int32_t ppmX, ppmY, dpiX, dpiY;
    } cases[] = {{2834, 2835, 72, 72}, {3780, 11811, 96, 300}, {0, 7874, 0, 200}};
    for (const Case& c : cases) {
        DocumentBuilder doc(1, 1, 8, 0);
        doc.SetHeader(qlx::header::kResolutionX, c.ppmX);
        doc.SetHeader(qlx::header::kResolutionY, c.ppmY);
        Reader r(doc.bytes());
        ASSERT_EQ(r.Open(), 1);
        Reports reports;
        // Reports answers 77 + n on call n, so 79 shows that the value handed back is the one from
        // the second callback and not the first.
        EXPECT_EQ(r.EnumParams(&reports), reports.answer + 2) << "the result of the second call";
        ASSERT_EQ(reports.calls.size(), 2u);
        EXPECT_EQ(reports.calls[0].id, 14001);
        EXPECT_EQ(reports.calls[1].id, 14002);
        EXPECT_EQ(reports.calls[0].size, 4);
        EXPECT_EQ(reports.Word(0), c.dpiX) << "ppm " << c.ppmX;
        EXPECT_EQ(reports.Word(1), c.dpiY) << "ppm " << c.ppmY;
        EXPECT_EQ(r.session()->lastError, 0) << "EnumParams records no code";
    }
}

// The host writes the number of bytes it accepts into the first four bytes of its buffer. The copy
// is the smaller of that number and 1084, and a count of zero or less copies nothing.
TEST(ReadImageInfo, CopiesNoMoreThanTheHostAccepts) {
    DocumentBuilder doc(5, 6, 24, 1);
    struct Case {
        int32_t accepted;
        size_t copied;
    } cases[] = {{500, 500}, {36, 36}, {2000, 1084}, {0, 0}, {-1, 0}};
    for (const Case& c : cases) {
        Reader r(doc.bytes());
        // The buffer is larger than the biggest accepted size, 2000, so bytes written past the
        // 1084 of the description would still land inside it and be seen.
        std::vector<uint8_t> host(2100, 0xAA);
        std::memcpy(host.data(), &c.accepted, 4);
        // The table is called directly because Reader::Open would set the accepted size to the
        // full structure and fill the reader's own copy.
        ASSERT_EQ(r.session()->table.ReadImageInfo(r.session(), reinterpret_cast<ImageInfo*>(host.data())), 1);
        const uint8_t* own = reinterpret_cast<const uint8_t*>(&r.session()->imageInfo);
        for (size_t i = 0; i < c.copied; ++i) ASSERT_EQ(host[i], own[i]) << "accepted " << c.accepted << ", byte " << i;
        // The scan starts at byte 4 at the earliest: with 0 or -1 accepted nothing is copied, and
        // the first four bytes still hold the test's own count instead of 0xAA.
        for (size_t i = std::max<size_t>(c.copied, 4); i < host.size(); ++i) {
            ASSERT_EQ(host[i], 0xAA) << "accepted " << c.accepted << ": byte " << i << " was written";
        }
    }
}

// A document without records still opens. The count goes to the host unchanged, even -5, so a
// pageCount may be negative, and with no directory there is no current record to report properties
// from.
TEST(ReadImageInfo, NoDirectoryForACountOfZeroOrLess) {
    for (int32_t count : {0, -5}) {
        Reader r(DocumentBuilder(4, 4, 8, count).bytes());
        ASSERT_EQ(r.Open(), 1) << "layerCount " << count;
        EXPECT_EQ(r.session()->layerTable, nullptr);
        EXPECT_EQ(qlx::CurrentRecord(r.session()), nullptr);
        EXPECT_EQ(r.info().pageCount, count) << "pageCount is the count as stored";
        Reports reports;
        EXPECT_EQ(r.EnumProperties(&reports), 0);
        EXPECT_TRUE(reports.calls.empty()) << "no current record: nothing reported";
    }
}

// The directory's size is checked before it is allocated: against a block's size, then against
// what the stream holds behind the header.
TEST(ReadImageInfo, RefusesADirectoryItCannotHold) {
    // Two records need 96 bytes behind the header; dropping the last byte leaves 95.
    std::vector<uint8_t> oneShort = DocumentBuilder(4, 4, 8, 2).bytes();
    oneShort.pop_back();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t error;
    } cases[] = {
        {"one byte short", oneShort, -60},
        {"a 48-byte file claims 40 million records", DocumentBuilder(4, 4, 8, 0).bytes(), -60},
        {"48 x layerCount does not fit a block", DocumentBuilder(4, 4, 8, 0).bytes(), -11},
        {"layerCount 2^31 - 1", DocumentBuilder(4, 4, 8, 0).bytes(), -11},
    };
    // 40,000,000 x 48 is 1,920,000,000, which still fits a signed 32-bit size, so this case passes
    // the first check and fails on the stream's length with -60.
    qlx::Store32(cases[1].bytes.data() + qlx::header::kLayerCount, 40000000);
    // 44,739,243 is the smallest count whose product with 48, 2,147,483,664, exceeds 2^31 - 1. One
    // record fewer gives 2,147,483,616 and would fit.
    qlx::Store32(cases[2].bytes.data() + qlx::header::kLayerCount, 44739243);
    qlx::Store32(cases[3].bytes.data() + qlx::header::kLayerCount, INT32_MAX);
    for (Case& c : cases) {
        Reader r(c.bytes);
        // The baseline is taken once the session exists, so the difference below counts only what
        // Open allocates. The peak matters as well as the final state: a large block made and
        // released again would show there.
        int64_t live = zelPltfmTestLiveBytes();
        zelPltfmTestResetPeak();
        EXPECT_EQ(r.Open(), 0) << c.what;
        EXPECT_EQ(r.Error(), c.error) << c.what;
        EXPECT_EQ(r.session()->layerTable, nullptr) << c.what << ": no block was made";
        EXPECT_LT(zelPltfmTestPeakBytes() - live, 4096) << c.what;
        EXPECT_EQ(r.stream().position, 48) << c.what << ": the stream is put back behind the header";
    }
}

// Here the size check passes and the read itself falls short, 100 of 144 bytes, so the block
// already exists when Open fails. It stays in the session, and ClosePlug has to release it.
TEST(ReadImageInfo, ShortDirectoryReadKeepsTheBlockForClosing) {
    qlxread::Holdings before = qlxread::Holdings::Now();
    {
        Reader r(DocumentBuilder(4, 4, 8, 3).bytes());
        r.stream().shortReadAt = 2;  // the header, then the directory
        r.stream().shortReadBytes = 100;
        EXPECT_EQ(r.Open(), 0);
        EXPECT_EQ(r.Error(), -60);
        EXPECT_NE(r.session()->layerTable, nullptr);
    }
    // The inner scope has ended, so the reader's destructor has closed the session before the
    // holdings are compared.
    EXPECT_EQ(qlxread::Holdings::Now(), before)
        << "have " << qlxread::Holdings::Now().Describe() << ", want " << before.Describe();
}

// Reading operations out of their order fail with -60 and touch neither the stream nor the session.
TEST(ReadingOrder, OperationsBeforeTheDescriptionOrOnAWritingSessionFail) {
    using Operation = std::function<int32_t(PlugStruct*)>;
    ImageInfo info{};
    PageInfo page{};
    uint8_t row[64] = {};
    uint8_t* planes[4] = {row, row, row, row};
    struct Named {
        const char* what;
        Operation run;
    } operations[] = {
        {"ReadImageInfo",
         [&](PlugStruct* s) {
             // The accepted size is set on each run, so a refusal comes from the calling order and
             // not from a structure that accepts nothing.
             info.structSize = sizeof info;
             return s->table.ReadImageInfo(s, &info);
         }},
        {"StartReadImage",
         [&](PlugStruct* s) {
             page.structSize = sizeof page;
             return s->table.StartReadImage(s, &page);
         }},
        {"StartReadPage",
         [&](PlugStruct* s) {
             page.structSize = sizeof page;
             return s->table.StartReadPage(s, &page);
         }},
        {"ReadRows", [&](PlugStruct* s) { return s->table.ReadRows(s, 1, planes, 64); }},
    };
    std::vector<uint8_t> document = DocumentBuilder(4, 4, 8, 2).bytes();

    for (const Named& op : operations) {
        qlxtest::MemoryStream stream(document);
        // The second argument is 1 for a writing session, where Reader passes 0. No Reader owns
        // this session, so the loop closes it by hand.
        PlugStruct* writing = GetPlugStruct(stream.stream(), 1, 8);
        EXPECT_EQ(op.run(writing), 0) << op.what << " on a writing session";
        EXPECT_EQ(writing->lastError, -60) << op.what << " on a writing session";
        EXPECT_EQ(stream.reads + stream.seeks + stream.writes, 0) << op.what << " on a writing session";
        writing->table.ClosePlug(writing);
    }
    for (const Named& op : operations) {
        // ReadImageInfo is the one operation of the four that is valid first on a reading session.
        if (std::strcmp(op.what, "ReadImageInfo") == 0) continue;
        Reader r(document);
        // Counting restarts after the session is made, so only the operation under test can add to
        // it.
        r.stream().ResetCounts();
        EXPECT_EQ(op.run(r.session()), 0) << op.what << " before ReadImageInfo";
        EXPECT_EQ(r.Error(), -60) << op.what << " before ReadImageInfo";
        EXPECT_EQ(r.stream().reads + r.stream().seeks, 0) << op.what << " before ReadImageInfo";
    }
    Reader r(document);
    r.stream().ResetCounts();
    EXPECT_EQ(r.EndPage(), 0);
    EXPECT_EQ(r.Error(), -60);
    // EndPage normally advances currentLayer by one record; without a directory it has to leave
    // the null pointer alone.
    EXPECT_EQ(r.session()->currentLayer, nullptr) << "EndPage before ReadImageInfo moved currentLayer";
}

TEST(ReadingOrder, SecondReadImageInfoKeepsTheFirstDirectory) {
    Reader r(DocumentBuilder(4, 4, 8, 2).bytes());
    ASSERT_EQ(r.Open(), 1);
    // The address is kept to show that the refused call neither replaces nor releases the first
    // directory.
    uint8_t* directory = r.session()->layerTable;
    std::vector<uint8_t> host(1084, 0xAA);
    int32_t accepted = 1084;
    std::memcpy(host.data(), &accepted, 4);
    r.stream().ResetCounts();
    EXPECT_EQ(r.session()->table.ReadImageInfo(r.session(), reinterpret_cast<ImageInfo*>(host.data())), 0);
    EXPECT_EQ(r.Error(), -60);
    EXPECT_EQ(r.session()->layerTable, directory);
    EXPECT_EQ(r.stream().reads + r.stream().seeks, 0);
    // Byte 4 is the first one behind the accepted size that the test wrote itself.
    EXPECT_EQ(host[4], 0xAA) << "nothing was copied to the host";
}

// The reader is not opened here. Properties depend on a current record and report nothing, while
// both resolution parameters are reported even before ReadImageInfo; neither call changes
// lastError.
TEST(ReadingOrder, ParametersAndPropertiesRecordNoCode) {
    Reader r(DocumentBuilder(4, 4, 8, 2).bytes());
    Reports reports;
    EXPECT_EQ(r.EnumProperties(&reports), 0) << "before ReadImageInfo there is no current record";
    EXPECT_TRUE(reports.calls.empty());
    r.EnumParams(&reports);
    EXPECT_EQ(reports.calls.size(), 2u);
    EXPECT_EQ(r.session()->lastError, 0);
}

}  // namespace
