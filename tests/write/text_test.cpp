// The text chunk of a text layer, field by field, as SetProperty -117 writes it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "driver/save_session.h"
#include "format/bytes.h"
#include "format/text_blocks.h"
#include "platform/pltfm/zelPltfm.h"
#include "plug/exports.h"
#include "plug/operations.h"
#include "plug/session.h"
#include "tests/support/memory_stream.h"
#include "tests/write/save_driver.h"

namespace {

using qlxtest::MemoryStream;
using wtest::Word;
namespace tr = qlx::text_record;
namespace te = qlx::text_extra;

// Comes to 144: the layer records start at byte 48 and take 48 bytes each. The first chunk a test
// writes begins here.
constexpr int32_t kDirectoryEnd = 48 + 2 * 48;  // a session started for two layers

// A host text block: zero-terminated UTF-16 in a heap handle, as the host hands it over.
struct HostText {
    ZelHandle handle = 0;
    explicit HostText(const std::u16string& text) {
        // Room for the text and its zero unit at two bytes each, so "Hello" takes 12 bytes.
        handle = zelHeapAlloc(0, static_cast<int32_t>(2 * (text.size() + 1)), 0);
        uint16_t* units = static_cast<uint16_t*>(zelHeapLock(0, handle, 0));
        for (size_t i = 0; i < text.size(); ++i) units[i] = text[i];
        units[text.size()] = 0;
        zelHeapUnlock(0, handle, 1);
    }
    // The handle lives as long as this object, so a test keeps the HostText in scope while a
    // TextLayerInfo refers to it.
    ~HostText() { zelHeapFree(0, handle); }
};

// Gives nearly every field a value of its own, so that two fields swapped in the file show up as a
// mismatch. The text handle stays 0; a test that wants text sets it afterwards.
TextLayerInfo Settings() {
    TextLayerInfo info;
    std::memset(&info, 0, sizeof info);
    info.font.height = -13;
    info.font.width = 7;
    info.font.escapement = 100;
    info.font.orientation = 200;
    info.font.weight = 700;
    const uint8_t bytes[8] = {1, 0, 1, 2, 3, 4, 5, 6};
    // Fills italic and the seven single-byte font fields behind it in one copy; the first test
    // expects the same eight bytes in a row at offset 32 of the record.
    std::memcpy(&info.font.italic, bytes, 8);
    const char16_t face[] = u"Ari";
    for (int i = 0; face[i] != 0; ++i) info.font.faceName[i] = face[i];
    info.textParam1 = 101;
    info.textParam2 = 102;
    info.textParam3 = 103;
    info.textParam4 = 104;
    info.textParam5 = 105;
    info.textParam6 = 106;
    info.textParam7 = 107;
    info.textParam8 = 108;
    info.textParam9 = 109;
    info.wholeParam = 12.9;
    info.modeCode = 5;
    info.modeFlag = 1;
    info.extraParam1 = 201;
    info.extraParam2 = -202;
    // A NaN with a payload and a negative zero are included because neither survives a check by
    // value: NaN differs from itself, and -0.0 equals 0.0. The test therefore compares bytes.
    const double reals[6] = {1.5, -2.25, std::nan("7"), 1e300, -0.0, 3.0};
    std::memcpy(info.realParam, reals, sizeof reals);
    return info;
}

// A writing session started for two 8-bit grey layers, the stream right behind the directory.
struct Started {
    MemoryStream stream;
    PlugStruct* session = nullptr;
    Started() {
        session = GetPlugStruct(stream.stream(), 1, kQlxFormatId);
        qlxdriver::SaveDescription grey;
        grey.channels = 1;
        grey.width = 10;
        grey.height = 10;
        grey.layers = 2;
        grey.quality = -1;
        SaveOptions options;
        SaveInfo save = qlxdriver::MakeSaveInfo(grey, &options);
        RowFormat format;
        EXPECT_EQ(qlx::StartWrite(session, &save, &format), 1);
    }
    // The session is closed in the destructor body, before the members are destroyed, so the
    // stream it was opened on still exists.
    ~Started() { qlx::ClosePlug(session); }
    int32_t Record(int32_t field) const { return wtest::Word(stream.data, 48 + field); }
};

void ExpectBytes(const std::vector<uint8_t>& file, int64_t offset, const std::vector<uint8_t>& want, const char* what) {
    // The range is checked first because the iterators below must not pass the end of the file. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_LE(offset + static_cast<int64_t>(want.size()), static_cast<int64_t>(file.size())) << what;
    std::vector<uint8_t> have(file.begin() + offset, file.begin() + offset + static_cast<int64_t>(want.size()));
    EXPECT_EQ(have, want) << what << " at " << offset;
}

std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// Works out the whole layout by hand and compares each part with the file, including the reserved
// areas, which must be zero.
TEST(TextChunk, EveryFieldLandsInItsPlace) {
    Started s;
    HostText text(u"Hello");
    TextLayerInfo info = Settings();
    info.text = text.handle;
    EXPECT_EQ(qlx::SetProperty(s.session, kPropertyTextLayer, &info, kTextLayerInfoSize), 1);
    EXPECT_EQ(s.session->lastError, 0);
    const std::vector<uint8_t>& f = s.stream.data;

    // The parts follow each other without padding: chunk 144, record 160, ANSI block 344, UTF-16
    // block 358, TextExtra 378. Each text block has an 8-byte head, then 6 bytes for "Hello" with
    // its zero, or 12 in UTF-16.
    const int32_t chunk = kDirectoryEnd, rec = chunk + 16, ansi = rec + 184, unicode = ansi + 8 + 6,
                  extra = unicode + 8 + 12;
    ASSERT_EQ(f.size(), static_cast<size_t>(extra + 784)) << "the chunk ends with its TextExtra";
    EXPECT_EQ(s.stream.position, extra + 784) << "the stream is left at the chunk's end";
    // The table in memory starts with the first layer's record, which is where the chunk is
    // entered.
    EXPECT_EQ(qlx::Load32(s.session->layerTable + qlx::record::kLayerKind), 2);
    EXPECT_EQ(qlx::Load32(s.session->layerTable + qlx::record::kTextOffset), chunk);

    // Offsets are absolute in the file. The modeBits value 517 is modeCode 5 with 512 added for
    // modeFlag 1, and wholeParam 12.9 is stored as 12. Both text counts are in characters, zero
    // included, so both are 6 although the blocks differ in bytes.
    struct Field {
        int64_t offset;
        int32_t want;
        const char* what;
    } words[] = {
        {chunk, 16, "headerSize"}, {chunk + 4, 3, "chunkKind"}, {chunk + 8, 0, "reserved"}, {chunk + 12, 0, "reserved"},
        {rec + tr::kRecordSize, 184, "recordSize"}, {rec + tr::kAnsiTextOffset, ansi, "ansiTextOffset"},
        {rec + tr::kWholeParam, 12, "wholeParam"}, {rec + 12, -13, "lfHeight"}, {rec + 16, 7, "lfWidth"},
        {rec + 20, 100, "lfEscapement"}, {rec + 24, 200, "lfOrientation"}, {rec + 28, 700, "lfWeight"},
        {rec + tr::kTextParam1, 101, "textParam1"}, {rec + tr::kModeBits, 517, "modeBits"},
        {rec + tr::kTextParam4, 104, "textParam4"}, {rec + tr::kTextParam5, 105, "textParam5"},
        {rec + tr::kTextParam8, 108, "textParam8"}, {rec + tr::kTextParam9, 109, "textParam9"},
        {rec + tr::kTextParam6, 106, "textParam6"}, {rec + tr::kTextParam7, 107, "textParam7"},
        {rec + tr::kTextParam3, 103, "textParam3"}, {rec + tr::kTextParam2, 102, "textParam2"},
        {rec + tr::kExtraOffset, extra, "extraOffset"}, {rec + tr::kReserved180, 0, "reserved"},
        {ansi, 6, "ANSI count"}, {ansi + 4, 0, "ANSI reserved"}, {unicode, 6, "UTF-16 count"},
        {unicode + 4, 0, "UTF-16 reserved"}, {extra + te::kExtraParam1, 201, "extraParam1"},
        {extra + te::kExtraParam2, -202, "extraParam2"}, {extra + te::kUnicodeTextOffset, unicode, "unicodeTextOffset"},
        {extra + te::kReserved12, 0, "reserved"},
    };
    for (const Field& w : words) EXPECT_EQ(Word(f, w.offset), w.want) << w.what << " at " << w.offset;
    ExpectBytes(f, rec + 32, {1, 0, 1, 2, 3, 4, 5, 6}, "font bytes");
    // The field is 32 bytes wide and zero-filled behind the name, so leftovers after "Ari" would
    // fail the comparison.
    std::vector<uint8_t> face = Zeros(32);
    std::memcpy(face.data(), "Ari", 3);
    ExpectBytes(f, rec + tr::kFaceName, face, "ANSI face name");
    ExpectBytes(f, rec + tr::kReserved108, Zeros(8), "reserved at 108");
    ExpectBytes(f, rec + tr::kReserved120, Zeros(8), "reserved at 120");
    std::vector<uint8_t> reals(48);
    std::memcpy(reals.data(), info.realParam, 48);
    ExpectBytes(f, rec + tr::kRealParams, reals, "realParam1..6, bit for bit");
    ExpectBytes(f, ansi + 8, {'H', 'e', 'l', 'l', 'o', 0}, "ANSI text");
    ExpectBytes(f, unicode + 8, {'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 0, 0}, "UTF-16 text, little-endian");
    std::vector<uint8_t> unicodeFace = Zeros(64);
    // The face name has its high byte first, unlike the UTF-16 text checked above, which is
    // little-endian.
    const uint8_t bigEndian[6] = {0, 'A', 0, 'r', 0, 'i'};
    std::memcpy(unicodeFace.data(), bigEndian, 6);
    ExpectBytes(f, extra + te::kUnicodeFaceName, unicodeFace, "face name, big-endian before its zero unit");
    // These 704 bytes close the TextExtra: four words (16), the face name (64) and this area make
    // up its 784.
    ExpectBytes(f, extra + te::kReserved80, Zeros(704), "TextExtra reserved");
}

// The mode cases show that only the low four bits of modeCode are kept and that modeFlag counts by
// its lowest bit: 19 with flag 2 gives 3, 15 with flag 3 gives 15 | 512, and 16 with flag 0 gives
// 0. The real number is cut toward zero, -12.9 to -12, and 1e30, beyond the int32 range, is
// expected as 0.
TEST(TextChunk, ConvertsWhatTheFileKeepsInAnotherForm) {
    struct Case {
        const char* what;
        std::u16string text;  // u"-" for no text block at all
        double wholeParam;
        int32_t modeCode, modeFlag;
        int32_t wantWhole, wantModeBits;
        std::vector<uint8_t> wantAnsi;  // with its zero byte
    } cases[] = {
        {"no text", u"-", -12.9, 19, 2, -12, 3, {}},
        {"text outside the code page", u"Gr\u00FC\u00DF\u2603", 0.5, 15, 3, 0, 15 | 512, {'G', 'r', 0xFC, 0xDF, '?', 0}},
        {"empty text", u"", 1e30, 16, 0, 0, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Started s;
        bool hasText = c.text != u"-";
        // A block is allocated in the "-" case too, but its handle is not passed on: a handle of 0
        // means no text, while an empty block is text of length zero.
        HostText text(hasText ? c.text : u"");
        TextLayerInfo info = Settings();
        info.text = hasText ? text.handle : 0;
        info.wholeParam = c.wholeParam;
        info.modeCode = c.modeCode;
        info.modeFlag = c.modeFlag;
        qlx::SetProperty(s.session, kPropertyTextLayer, &info, kTextLayerInfoSize);
        const std::vector<uint8_t>& f = s.stream.data;
        const int32_t rec = kDirectoryEnd + 16;
        EXPECT_EQ(Word(f, rec + tr::kWholeParam), c.wantWhole);
        EXPECT_EQ(Word(f, rec + tr::kModeBits), c.wantModeBits);
        // The offsets are read from the file and followed, so the checks below also prove that the
        // stored references lead to the right blocks.
        int32_t ansi = Word(f, rec + tr::kAnsiTextOffset);
        int32_t extra = Word(f, rec + tr::kExtraOffset);
        int32_t unicode = Word(f, extra + te::kUnicodeTextOffset);
        if (!hasText) {
            // Without text both references are 0 and no empty blocks are written, which puts the
            // TextExtra right behind the 184-byte record.
            EXPECT_EQ(ansi, 0);
            EXPECT_EQ(unicode, 0);
            EXPECT_EQ(extra, rec + 184) << "the TextExtra follows the TextRecord";
            continue;
        }
        EXPECT_EQ(ansi, rec + 184);
        EXPECT_EQ(Word(f, ansi), static_cast<int32_t>(c.wantAnsi.size()));
        ExpectBytes(f, ansi + 8, c.wantAnsi, "ANSI text");
        // No alignment is added between the blocks: empty text has one ANSI byte, so the UTF-16
        // block starts at the odd offset 344 + 8 + 1 = 353.
        EXPECT_EQ(unicode, ansi + 8 + static_cast<int32_t>(c.wantAnsi.size()));
        EXPECT_EQ(Word(f, unicode), static_cast<int32_t>(c.text.size() + 1));
        std::vector<uint8_t> units;
        // Appends the zero unit that the file stores too, then splits each unit low byte first.
        for (char16_t u : c.text + u'\0') {
            units.push_back(static_cast<uint8_t>(u));
            units.push_back(static_cast<uint8_t>(u >> 8));
        }
        ExpectBytes(f, unicode + 8, units, "UTF-16 text");
        EXPECT_EQ(extra, unicode + 8 + static_cast<int32_t>(units.size()));
    }
}

TEST(TextChunk, FaceNameEndsWithinItsField) {
    Started s;
    TextLayerInfo info = Settings();
    // Fills all 32 units and leaves no terminator, so the writer has to stop at the field's end by
    // itself. The name runs a to z and then a to f.
    for (int i = 0; i < 32; ++i) info.font.faceName[i] = static_cast<uint16_t>('a' + i % 26);
    qlx::SetProperty(s.session, kPropertyTextLayer, &info, kTextLayerInfoSize);
    const std::vector<uint8_t>& f = s.stream.data;
    const int32_t rec = kDirectoryEnd + 16;
    std::vector<uint8_t> ansi;
    // The 32nd unit, 'f', gives way to the zero, so the stored name ends in 'e'.
    for (int i = 0; i < 31; ++i) ansi.push_back(static_cast<uint8_t>('a' + i % 26));
    ansi.push_back(0);
    ExpectBytes(f, rec + tr::kFaceName, ansi, "31 bytes of the face name and a zero byte");
    std::vector<uint8_t> unicode;
    // The same cut in two-byte units, high byte first: 31 units and a zero unit fill the 64-byte
    // field.
    for (int i = 0; i < 31; ++i) {
        unicode.push_back(0);
        unicode.push_back(static_cast<uint8_t>('a' + i % 26));
    }
    unicode.push_back(0);
    unicode.push_back(0);
    ExpectBytes(f, Word(f, rec + tr::kExtraOffset) + te::kUnicodeFaceName, unicode, "31 units and a zero unit");
}

// Setting the text twice on one layer appends a second chunk and moves the reference to it;
// nothing is overwritten in place.
TEST(TextChunk, SecondChunkReplacesTheFirstInTheRecord) {
    Started s;
    TextLayerInfo info = Settings();
    qlx::SetProperty(s.session, kPropertyTextLayer, &info, kTextLayerInfoSize);
    size_t firstEnd = s.stream.data.size();
    qlx::SetProperty(s.session, kPropertyTextLayer, &info, kTextLayerInfoSize);
    EXPECT_EQ(qlx::Load32(s.session->layerTable + qlx::record::kTextOffset), static_cast<int32_t>(firstEnd));
    EXPECT_EQ(Word(s.stream.data, kDirectoryEnd + 4), 3) << "the first chunk stays in the file";
    // Both chunks have the same length and the directory counts once. Without text a chunk takes
    // 16 + 184 + 784 = 984 bytes, so the file grows from 1128 to 2112.
    EXPECT_EQ(s.stream.data.size(), 2 * firstEnd - kDirectoryEnd);
}

TEST(TextChunk, ShortWriteLeavesTheLayerWithoutText) {
    // Each of the chunk's writes in turn takes one byte fewer: -71, and the record keeps no
    // reference to a chunk that was cut. SetProperty still answers 1.
    HostText text(u"Hi");
    // The block must hold text here, as the text blocks are among the seven writes.
    for (int32_t at = 1; at <= 7; ++at) {
        SCOPED_TRACE("write " + std::to_string(at) + " of the chunk");
        // Each round needs a new session, since the error code and the layer record of the
        // previous round would blur the result.
        Started s;
        TextLayerInfo info = Settings();
        info.text = text.handle;
        // Set only after Started has written the directory, so that the cut falls on the chunk and
        // not on StartWrite.
        s.stream.shortWriteAt = at;
        s.stream.shortWriteBytes = 1;
        EXPECT_EQ(qlx::SetProperty(s.session, kPropertyTextLayer, &info, kTextLayerInfoSize), 1);
        EXPECT_EQ(s.session->lastError, kErrorShortWrite);
        EXPECT_EQ(qlx::Load32(s.session->layerTable + qlx::record::kTextOffset), 0);
        // The kind stays 0 instead of the 2 a complete chunk sets, so the record does not claim a
        // text layer with no chunk behind it.
        EXPECT_EQ(qlx::Load32(s.session->layerTable + qlx::record::kLayerKind), 0);
    }
}

}  // namespace
