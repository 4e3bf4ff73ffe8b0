// Text layers: the TextLayerInfo that EnumProperties reports from a text chunk, field by field;
// the choice between ANSI and Unicode forms; StringBlock counts a reader cannot trust; and the
// text block that becomes the host's.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "format/bytes.h"
#include "format/container.h"
#include "format/text_blocks.h"
#include "platform/pltfm/zelPltfmControl.h"
#include "plug/exports.h"
#include "plug/operations.h"
#include "plug/session.h"
#include "tests/read/reader.h"
#include "tests/support/document_builder.h"

namespace {

using qlxread::Holdings;
using qlxread::Reader;
using qlxread::Reports;
using qlxtest::DocumentBuilder;
using qlxtest::LayerOf;
using qlxtest::LayerSpec;
using qlxtest::Pattern;
using qlxtest::TextChunk;

// The offset counts bytes, not elements, and four bytes from it must lie inside the vector,
// because nothing here checks. The cast keeps the bit pattern of negative values.
void Put(std::vector<uint8_t>& bytes, int at, int32_t value) {
    qlx::Store32(bytes.data() + at, static_cast<uint32_t>(value));
}

// Copies the letters without a closing zero, which has to come from the bytes already in the
// record. A face of 32 letters fills the field and leaves no zero, and one test relies on that.
// Longer names must not be passed.
void PutAnsiFace(TextChunk& chunk, const std::string& face) {
    std::memcpy(chunk.record.data() + qlx::text_record::kFaceName, face.data(), face.size());
}

// The face name in the TextExtra: big-endian units, the rest of the 64 bytes zero.
void PutUnicodeFace(TextChunk& chunk, const std::u16string& face) {
    // The high byte goes first whatever the machine's own order: the letter G is stored as 00 47.
    // At most 32 units fit, and with all 32 used no zero unit follows.
    for (size_t i = 0; i < face.size(); ++i) {
        chunk.extra[qlx::text_extra::kUnicodeFaceName + 2 * i] = static_cast<uint8_t>(face[i] >> 8);
        chunk.extra[qlx::text_extra::kUnicodeFaceName + 2 * i + 1] = static_cast<uint8_t>(face[i]);
    }
}

// What EnumProperties reported for a one-layer document whose layer has `chunk` as its text.
struct TextRead {
    // These defaults remain when the document does not open or no text record is reported, so a
    // test checks the number of calls before it believes the zeros in info.
    int32_t result = 0;
    size_t calls = 0;
    TextLayerInfo info{};
    std::optional<std::u16string> text;  // the text block's contents; none for a text of 0
};

// Runs the whole path once: build a document, open it, enumerate, then take the host's part and
// free the text block. The handle left in the returned info is therefore dead and must not be
// locked; the text member holds the copy.
TextRead ReadText(const TextChunk& chunk) {
    DocumentBuilder doc(4, 4, 8, 1);
    doc.AddLayer(0, LayerOf(Pattern(2, 2, 1, 1)));
    doc.SetRecord(0, qlx::record::kTextOffset, doc.AddTextChunk(chunk));
    Reader r(doc.bytes());
    TextRead read;
    if (r.Open() != 1) return read;
    Reports reports;
    read.result = r.EnumProperties(&reports);
    read.calls = reports.calls.size();
    // The count, the id and the size are all checked before the bytes are copied into the struct.
    // A report of another shape leaves info zeroed instead of filling it with something else.
    if (read.calls == 3 && reports.calls[2].id == -117 && reports.calls[2].size == 208) {
        std::memcpy(&read.info, reports.calls[2].value.data(), sizeof read.info);
    }
    if (read.info.text != 0) {
        const uint16_t* units = static_cast<const uint16_t*>(zelHeapLock(0, read.info.text, 0));
        // The units are copied while the block is locked. Unlocking and freeing come after that,
        // since the pointer is good only until then.
        read.text = qlxread::Units(units);
        zelHeapUnlock(0, read.info.text, 0);
        zelHeapFree(0, read.info.text);  // the host's block
    }
    return read;
}

// The loop is bounded by 32 as well as by a zero, because a Unicode face name may fill the whole
// array and leave no terminator.
std::u16string FaceName(const TextLayerInfo& info) {
    std::u16string face;
    for (int i = 0; i < 32 && info.font.faceName[i] != 0; ++i) face += static_cast<char16_t>(info.font.faceName[i]);
    return face;
}

// Nearly every field gets a value of its own, so that two swapped fields cannot pass. Both forms
// of the face name and of the text are present and differ, which shows which one takes precedence.
TEST(ReadTextLayer, ReportsEveryFieldOfTheRecord) {
    using namespace qlx::text_record;
    TextChunk chunk;
    const int32_t fontIntegers[] = {-24, 3, 900, 450, 700};
    for (int i = 0; i < 5; ++i) Put(chunk.record, kFontIntegers + 4 * i, fontIntegers[i]);
    const uint8_t fontBytes[] = {1, 0, 1, 238, 3, 2, 4, 49};
    for (int i = 0; i < 8; ++i) chunk.record[kFontBytes + i] = fontBytes[i];
    PutAnsiFace(chunk, "Arial");
    const int params[] = {kTextParam1, kTextParam2, kTextParam3, kTextParam4, kTextParam5,
                          kTextParam6, kTextParam7, kTextParam8, kTextParam9};
    // Gives 11, 22 and so on up to 99, a different number for each of the nine parameters.
    for (int i = 0; i < 9; ++i) Put(chunk.record, params[i], 11 * (i + 1));
    Put(chunk.record, kModeBits, 517);
    Put(chunk.record, kWholeParam, -12);
    // The set includes negative zero and a very small number, which a detour through a narrower
    // type or through text could change.
    const double reals[] = {0.5, -1.25, 3e10, 1e-300, -0.0, 7.75};
    for (int i = 0; i < 6; ++i) qlx::StoreDouble(chunk.record.data() + kRealParams + 8 * i, reals[i]);
    Put(chunk.extra, qlx::text_extra::kExtraParam1, 1234);
    Put(chunk.extra, qlx::text_extra::kExtraParam2, -5678);
    PutUnicodeFace(chunk, u"Courier New");
    chunk.ansiText = "Hello";
    chunk.unicodeText = u"Hello, w\u00F6rld";

    TextRead read = ReadText(chunk);
    // This object receives no calls. It only supplies the default answer that the one inside
    // ReadText also started from; the text record is the third call, hence the 3 added below.
    Reports reports;
    EXPECT_EQ(read.result, reports.answer + 3) << "the result of the -117 call";
    ASSERT_EQ(read.calls, 3u);
    const TextLayerInfo& info = read.info;
    EXPECT_EQ(info.font.height, -24);
    EXPECT_EQ(info.font.width, 3);
    EXPECT_EQ(info.font.escapement, 900);
    EXPECT_EQ(info.font.orientation, 450);
    EXPECT_EQ(info.font.weight, 700);
    const uint8_t have[] = {info.font.italic,  info.font.underline,     info.font.strikeOut,
                            info.font.charSet, info.font.outPrecision,  info.font.clipPrecision,
                            info.font.quality, info.font.pitchAndFamily};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(have[i], fontBytes[i]) << "font byte " << i;
    EXPECT_TRUE(FaceName(info) == u"Courier New") << "the Unicode face name wins";
    const int32_t haveParams[] = {info.textParam1, info.textParam2, info.textParam3, info.textParam4, info.textParam5,
                                  info.textParam6, info.textParam7, info.textParam8, info.textParam9};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(haveParams[i], 11 * (i + 1)) << "textParam" << i + 1;
    EXPECT_EQ(info.modeCode, 5);
    EXPECT_EQ(info.modeFlag, 1);
    EXPECT_EQ(info.wholeParam, -12.0);
    for (int i = 0; i < 6; ++i) {
        // Bytes are compared because == treats 0.0 and -0.0 as equal and would let a lost sign
        // through.
        EXPECT_EQ(std::memcmp(&info.realParam[i], &reals[i], 8), 0) << "realParam" << i + 1 << " bit for bit";
    }
    EXPECT_EQ(info.extraParam1, 1234);
    EXPECT_EQ(info.extraParam2, -5678);
    ASSERT_TRUE(read.text.has_value());
    EXPECT_TRUE(*read.text == u"Hello, w\u00F6rld") << "the UTF-16 text wins";
    // The text has 12 units and the length counts the closing zero too.
    EXPECT_EQ(info.textLength, 13);
}

// Each part falls back by itself: with an empty Unicode face the ANSI face is used while the text
// still comes from the UTF-16 block. Without the extra part the UTF-16 text cannot be reached and
// its parameters read 0. With no string blocks there is still a text block, holding the empty
// string, but its length is 0 and not 1. A full 32-byte ANSI face loses its last letter to the
// zero, while a full Unicode face keeps all 32.
TEST(ReadTextLayer, TakesTheFormsThatArePresent) {
    struct Case {
        const char* what;
        std::function<void(TextChunk&)> make;
        std::optional<std::u16string> text;
        int32_t textLength;
        std::u16string face;
        int32_t extraParam1;
    } cases[] = {
        {"ANSI text only",
         [](TextChunk& c) {
             c.ansiText = "caf\xE9";
             PutAnsiFace(c, "Arial");
             Put(c.extra, qlx::text_extra::kExtraParam1, 9);
         },
         u"caf\u00E9", 5, u"Arial", 9},
        {"extraOffset 0",
         [](TextChunk& c) {
             c.ansiText = "Hi";
             c.unicodeText = u"not linked";
             c.withExtra = false;
             PutAnsiFace(c, "Tahoma");
         },
         u"Hi", 3, u"Tahoma", 0},
        {"an empty Unicode face name",
         [](TextChunk& c) {
             c.unicodeText = u"abc";
             PutAnsiFace(c, "Verdana");
             Put(c.extra, qlx::text_extra::kExtraParam1, 4);
         },
         u"abc", 4, u"Verdana", 4},
        {"no StringBlocks: the empty text", [](TextChunk& c) { PutAnsiFace(c, "A"); }, u"", 0, u"A", 0},
        {"an ANSI face name without its zero byte", [](TextChunk& c) { PutAnsiFace(c, std::string(32, 'F')); }, u"", 0,
         std::u16string(31, u'F'), 0},
        {"a Unicode face name without a zero unit", [](TextChunk& c) { PutUnicodeFace(c, std::u16string(32, u'G')); },
         u"", 0, std::u16string(32, u'G'), 0},
    };
    for (const Case& c : cases) {
        TextChunk chunk;
        c.make(chunk);
        TextRead read = ReadText(chunk);
        ASSERT_EQ(read.calls, 3u) << c.what;
        // The optionals are compared whole, so a missing block and a block holding an empty string
        // count as different results.
        EXPECT_TRUE(read.text == c.text) << c.what;
        EXPECT_EQ(read.info.textLength, c.textLength) << c.what;
        EXPECT_TRUE(FaceName(read.info) == c.face) << c.what;
        EXPECT_EQ(read.info.extraParam1, c.extraParam1) << c.what;
    }
}

// The mode word is split: the low four bits are the code and the bit worth 512 is the flag. 517 is
// 512 + 5, giving code 5 and flag 1. 0xFFFFFDFF has every bit but that one, giving 15 and 0. The
// whole number is reported as a double, which holds every 32-bit integer exactly, INT32_MIN
// included.
TEST(ReadTextLayer, ModeBitsAndWholeParam) {
    struct Case {
        uint32_t modeBits;
        int32_t whole;
        int32_t modeCode, modeFlag;
    } cases[] = {{517, 12, 5, 1}, {0x20F, -12, 15, 1}, {0xFFFFFDFF, INT32_MIN, 15, 0}, {0xFFFFFFFF, 0, 15, 1}};
    for (const Case& c : cases) {
        TextChunk chunk;
        Put(chunk.record, qlx::text_record::kModeBits, static_cast<int32_t>(c.modeBits));
        Put(chunk.record, qlx::text_record::kWholeParam, c.whole);
        TextRead read = ReadText(chunk);
        EXPECT_EQ(read.info.modeCode, c.modeCode) << "modeBits " << c.modeBits;
        EXPECT_EQ(read.info.modeFlag, c.modeFlag) << "modeBits " << c.modeBits;
        EXPECT_EQ(read.info.wholeParam, static_cast<double>(c.whole));
    }
}

// The text offset is set here, but the chunk it leads to has the wrong kind. The two flag
// properties still arrive and the result is 0, as for a layer without text.
TEST(ReadTextLayer, AChunkOfAnotherKindReportsOnlyTheFlags) {
    for (int32_t kind : {0, 1, 2, 4}) {
        TextChunk chunk;
        chunk.chunkKind = kind;
        chunk.ansiText = "x";
        TextRead read = ReadText(chunk);
        EXPECT_EQ(read.result, 0) << "chunkKind " << kind;
        EXPECT_EQ(read.calls, 2u) << "chunkKind " << kind;
    }
}

// A StringBlock whose count cannot be right gives no text from that block, and nothing is
// allocated for it.
TEST(ReadTextLayer, DistrustsStringBlockCounts) {
    // An empty count leaves the builder to write the true one. With a bad UTF-16 count the reader
    // does not go back to the ANSI text: no block is handed over, yet the length stays at 6, the
    // count of the ANSI block. 0x40000000 units would take 2147483648 bytes, one more than a
    // signed 32-bit size can hold.
    struct Case {
        const char* what;
        std::optional<int32_t> ansiCount, unicodeCount;
        bool withUnicode;
        std::optional<std::u16string> text;
        int32_t textLength;
    } cases[] = {
        {"an ANSI count that fits", 6, {}, false, u"Hello", 6},
        {"a negative ANSI count", -1, {}, false, {}, 0},
        {"an ANSI count whose buffers do not fit 32 bits", INT32_MAX, {}, false, {}, 0},
        {"an ANSI count past the end of the stream", 1000000, {}, false, {}, 0},
        {"a UTF-16 count that fits", {}, 3, true, u"ab", 3},
        {"a negative UTF-16 count", {}, -5, true, {}, 6},
        {"a UTF-16 count whose block does not fit 32 bits", {}, 0x40000000, true, {}, 6},
        {"a UTF-16 count past the end of the stream", {}, 100000, true, {}, 6},
    };
    for (const Case& c : cases) {
        TextChunk chunk;
        chunk.ansiText = "Hello";
        chunk.ansiCount = c.ansiCount;
        if (c.withUnicode) chunk.unicodeText = u"ab";
        chunk.unicodeCount = c.unicodeCount;
        int64_t live = zelPltfmTestLiveBytes();
        // The peak is reset after the live bytes are noted, so the difference below is what this
        // one read added at its highest point. A buffer for the declared 1000000 bytes or 100000
        // units would break the 64 KiB limit even if it were freed at once, so the count has to be
        // checked before allocating.
        zelPltfmTestResetPeak();
        TextRead read = ReadText(chunk);
        ASSERT_EQ(read.calls, 3u) << c.what << ": the layer still reports its text record";
        EXPECT_TRUE(read.text == c.text) << c.what;
        EXPECT_EQ(read.info.textLength, c.textLength) << c.what;
        EXPECT_LT(zelPltfmTestPeakBytes() - live, 64 * 1024) << c.what;
    }
}

// The text block is the host's: the plug-in neither keeps nor frees it.
TEST(ReadTextLayer, TheHostOwnsTheTextBlock) {
    TextChunk chunk;
    chunk.unicodeText = u"mine";
    DocumentBuilder doc(4, 4, 8, 1);
    doc.AddLayer(0, LayerOf(Pattern(2, 2, 1, 1)));
    doc.SetRecord(0, qlx::record::kTextOffset, doc.AddTextChunk(chunk));
    // Taken before the session exists, so that after it closes the only difference left can be the
    // text block.
    Holdings before = Holdings::Now();
    ZelHandle text = 0;
    {
        Reader r(doc.bytes());
        ASSERT_EQ(r.Open(), 1);
        Reports reports;
        r.EnumProperties(&reports);
        ASSERT_EQ(reports.calls.size(), 3u);
        // The report keeps the value as raw bytes, so the handle is copied out from its offset in
        // the struct.
        std::memcpy(&text, reports.calls[2].value.data() + offsetof(TextLayerInfo, text), sizeof text);
        ASSERT_NE(text, 0u);
    }
    Holdings closed = Holdings::Now();
    EXPECT_EQ(closed.handles, before.handles + 1) << "ClosePlug left the host's block alone";
    EXPECT_EQ(closed.locks, before.locks) << "the block is handed over unlocked";
    // The test plays the host and frees the block itself; only then can the counts return to where
    // they began.
    EXPECT_EQ(zelHeapFree(0, text), 0);
    EXPECT_EQ(Holdings::Now(), before) << "have " << Holdings::Now().Describe() << ", want " << before.Describe();
}

// A writing session's stream must not move, even when its directory names a text chunk.
TEST(ReadTextLayer, NothingOnAWritingSession) {
    DocumentBuilder doc(4, 4, 8, 1);
    TextChunk chunk;
    chunk.ansiText = "written";
    int32_t textOffset = doc.AddTextChunk(chunk);
    // The stream really holds the text chunk, so the 0 below comes from the session being a
    // writing one and not from missing data.
    qlxtest::MemoryStream stream(doc.bytes());
    PlugStruct* writing = GetPlugStruct(stream.stream(), 1, 8);
    uint8_t directory[qlx::record::kSize] = {};
    qlx::Store32(directory + qlx::record::kTextOffset, static_cast<uint32_t>(textOffset));
    writing->layerTable = directory;
    writing->currentLayer = directory;
    writing->layerCount = 1;
    TextLayerInfo info;
    // The garbage shows that the function clears the struct even when it has nothing to report.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(qlx::ReadTextLayer(writing, &info), 0);
    EXPECT_EQ(info.text, 0u) << "info is all zeros after 0";
    EXPECT_EQ(stream.reads + stream.seeks, 0);
    // The directory is an array on this function's stack, so the session must let go of it before
    // ClosePlug runs.
    writing->layerTable = nullptr;
    writing->currentLayer = nullptr;
    writing->table.ClosePlug(writing);
}

}  // namespace
