// Writing a text layer's settings as a text chunk at the stream's position: ChunkHeader,
// TextRecord, the text as ANSI and as UTF-16, and the TextExtra. The TextRecord goes out first and
// is written again once the offsets of the blocks behind it are known.
#include "format/bytes.h"
#include "format/text_blocks.h"
#include "format/text_codec.h"
#include "plug/blocks.h"
#include "plug/operations.h"
#include "plug/session.h"
#include "plug/sizes.h"

namespace qlx {
namespace {

constexpr int kFaceUnits = text_extra::kFaceNameUnits;
// Room for an ANSI form of `units` UTF-16 units: two bytes each and a zero byte.
constexpr int64_t AnsiRoom(int64_t units) { return 2 * units + 1; }

// Bytes before the first zero byte, looking at no more than `limit`.
int32_t BoundedLength(const char* s, int64_t limit) {
    int32_t n = 0;
    while (n < limit && s[n] != 0) ++n;
    return n;
}

// The record for `info`, with the ANSI form of `faceName` (at most 31 bytes) as its face name.
void FillTextRecord(uint8_t* record, const TextLayerInfo& info, const uint16_t* faceName) {
    EncodeTextRecord(info, record);
    char ansiFace[AnsiRoom(kFaceUnits)];
    zelStrToCStr(ansiFace, faceName);
    zelMemCopy(record + text_record::kFaceName, ansiFace, BoundedLength(ansiFace, text_record::kFaceNameBytes - 1));
}

// The ANSI StringBlock of a text of `units` UTF-16 units: its head and the text with its zero
// byte, `*length` bytes before that byte. Null when no block is had.
uint8_t* MakeAnsiBlock(const uint16_t* text, int32_t units, int32_t* length) {
    uint8_t* block = static_cast<uint8_t*>(AllocBlock(string_block::kHeadSize + AnsiRoom(units)));
    if (block == nullptr) return nullptr;
    char* ansi = reinterpret_cast<char*>(block + string_block::kHeadSize);
    zelStrToCStr(ansi, text);
    *length = BoundedLength(ansi, AnsiRoom(units) - 1);
    ansi[*length] = 0;
    Store32(block + string_block::kCount, static_cast<uint32_t>(*length + 1));
    Store32(block + string_block::kReserved4, 0);
    return block;
}

// The pieces of one chunk, written in order; the first short write ends the chunk.
struct ChunkWriter {
    HostStream* stream;
    bool complete = true;

    int32_t Position() { return StreamTell(stream); }
    void Write(const void* bytes, int64_t count) {
        if (complete) complete = WriteAll(stream, bytes, static_cast<int32_t>(count));
    }
};

}  // namespace

Status WriteTextLayer(PlugStruct* session, const TextLayerInfo* info) {
    uint8_t* layer = CurrentRecord(session);
    if (layer == nullptr) return Status::kOk;

    // The face name ends within its 32 units, whatever the host left in the last one.
    uint16_t faceName[kFaceUnits];
    zelMemCopy(faceName, info->font.faceName, sizeof faceName);
    faceName[kFaceUnits - 1] = 0;

    // The text: locked for the length of the chunk, and its ANSI form made before anything is
    // written, so that a text that cannot be converted leaves no chunk at all.
    const uint16_t* text = info->text != 0 ? static_cast<const uint16_t*>(zelHeapLock(0, info->text, 0)) : nullptr;
    int32_t units = text != nullptr ? zelStrLen(text) : 0;
    uint8_t* ansiBlock = nullptr;
    int32_t ansiLength = 0;
    if (text != nullptr) {
        ansiBlock = MakeAnsiBlock(text, units, &ansiLength);
        if (ansiBlock == nullptr) {
            zelHeapUnlock(0, info->text, 0);
            return Status::kOk;
        }
    }

    uint8_t head[chunk::kSize] = {};
    Store32(head + chunk::kHeaderSize, chunk::kSize);
    Store32(head + chunk::kChunkKind, kChunkText);
    uint8_t record[text_record::kSize];
    FillTextRecord(record, *info, faceName);
    uint8_t extra[text_extra::kSize];
    EncodeTextExtra(*info, faceName, extra);

    ChunkWriter out{session->stream};
    int32_t chunkOffset = out.Position();
    out.Write(head, chunk::kSize);
    int32_t recordOffset = out.Position();
    out.Write(record, text_record::kSize);
    if (text != nullptr) {
        Store32(record + text_record::kAnsiTextOffset, static_cast<uint32_t>(out.Position()));
        out.Write(ansiBlock, string_block::kHeadSize + ansiLength + 1);
        Store32(extra + text_extra::kUnicodeTextOffset, static_cast<uint32_t>(out.Position()));
        uint8_t unicodeHead[string_block::kHeadSize] = {};
        Store32(unicodeHead + string_block::kCount, static_cast<uint32_t>(units + 1));
        out.Write(unicodeHead, string_block::kHeadSize);
        out.Write(text, Utf16Bytes(static_cast<int64_t>(units) + 1));
        zelHeapUnlock(0, info->text, 0);
        FreeBlock(ansiBlock);
    }
    Store32(record + text_record::kExtraOffset, static_cast<uint32_t>(out.Position()));
    out.Write(extra, text_extra::kSize);
    int32_t end = out.Position();
    StreamSeekTo(session->stream, recordOffset);
    out.Write(record, text_record::kSize);
    StreamSeekTo(session->stream, end);

    if (!out.complete) return Status::kShortWrite;  // the layer keeps no reference to a cut chunk
    Store32(layer + record::kLayerKind, kLayerKindText);
    Store32(layer + record::kTextOffset, static_cast<uint32_t>(chunkOffset));
    return Status::kOk;
}

}  // namespace qlx
