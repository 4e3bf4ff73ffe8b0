// Reading the text chunk of a text layer into the host's TextLayerInfo. The Unicode forms, when
// present, win over the ANSI ones. A StringBlock's count is not trusted: a block whose characters
// could not all be in the stream, or whose buffers would not fit a block, gives no text.
#include "format/bytes.h"
#include "format/container.h"
#include "format/text_blocks.h"
#include "format/text_codec.h"
#include "plug/blocks.h"
#include "plug/operations.h"
#include "plug/session.h"
#include "plug/sizes.h"

namespace qlx {
namespace {

// Reads `count` bytes at `offset` into `destination`, zero-filled first: what a short read does
// not deliver stays 0.
void ReadAt(HostStream* stream, int32_t offset, uint8_t* destination, int32_t count) {
    zelMemZero(destination, count);
    StreamSeekTo(stream, offset);
    stream->read(stream, destination, count);
}

// The count of the StringBlock at `offset`, whose characters are `unitBytes` each, leaving the
// stream behind the block's head; -1 when the block gives no text: a negative count, a text block
// (count x 2 + 2 bytes, the largest buffer made for it) that does not fit a 32-bit size, or more
// characters than the stream holds behind the head.
int32_t StringCount(HostStream* stream, int32_t offset, int32_t unitBytes) {
    uint8_t head[string_block::kHeadSize];
    ReadAt(stream, offset, head, string_block::kHeadSize);
    int64_t count = Load32(head + string_block::kCount);
    if (count < 0 || Utf16Bytes(count + 1) > INT32_MAX) return -1;
    int64_t held = static_cast<int64_t>(StreamLength(stream)) - StreamTell(stream);
    if (Times(count, unitBytes) > held) return -1;
    return static_cast<int32_t>(count);
}

// A new host heap block for `units` UTF-16 units and a zero unit, zero-filled (so the text ends
// with its zero unit whatever is read into it) and locked at *address; 0 when none comes. The
// units are a StringCount, whose text block fits 32 bits.
ZelHandle NewText(int32_t units, uint16_t** address) {
    int32_t bytes = static_cast<int32_t>(Utf16Bytes(static_cast<int64_t>(units) + 1));
    ZelHandle text = zelHeapAlloc(0, bytes, 0);
    if (text == 0) return 0;
    *address = static_cast<uint16_t*>(zelHeapLock(0, text, 0));
    if (*address == nullptr) {
        zelHeapFree(0, text);
        return 0;
    }
    zelMemZero(*address, bytes);
    return text;
}

// The ANSI StringBlock at `offset` (0: none, the empty text) as the host's text.
void ReadAnsiText(HostStream* stream, int32_t offset, TextLayerInfo* info) {
    int32_t count = 0;
    if (offset != 0) {
        count = StringCount(stream, offset, 1);
        if (count < 0) return;
    }
    info->textLength = count;
    uint8_t* ansi = static_cast<uint8_t*>(AllocBlock(static_cast<int64_t>(count) + 1));
    if (ansi == nullptr) return;
    zelMemZero(ansi, count + 1);
    if (count > 0) stream->read(stream, ansi, count);
    uint16_t* units = nullptr;
    info->text = NewText(count, &units);
    if (info->text != 0) {
        zelStrFromCStr(units, reinterpret_cast<const char*>(ansi));
        zelHeapUnlock(0, info->text, 1);
    }
    FreeBlock(ansi);
}

// The UTF-16 StringBlock at `offset` in place of the ANSI text.
void ReadUnicodeText(HostStream* stream, int32_t offset, TextLayerInfo* info) {
    int32_t count = StringCount(stream, offset, 2);
    if (info->text != 0) {
        zelHeapFree(0, info->text);
        info->text = 0;
    }
    if (count < 0) return;
    uint16_t* units = nullptr;
    ZelHandle text = NewText(count, &units);
    if (text == 0) return;
    stream->read(stream, units, static_cast<int32_t>(Utf16Bytes(count)));
    zelHeapUnlock(0, text, 1);
    info->text = text;
    info->textLength = count;
}

// The record's fields, with its ANSI face name (cut to 31 bytes when it has no zero byte) as the
// host's.
void CopyTextRecord(const uint8_t* record, TextLayerInfo* info) {
    DecodeTextRecord(record, info);
    char faceName[text_record::kFaceNameBytes];
    zelMemCopy(faceName, record + text_record::kFaceName, text_record::kFaceNameBytes);
    faceName[text_record::kFaceNameBytes - 1] = 0;
    zelStrFromCStr(info->font.faceName, faceName);
}

// The TextExtra at `offset`; returns the offset of the UTF-16 StringBlock.
int32_t ReadTextExtra(HostStream* stream, int32_t offset, TextLayerInfo* info) {
    uint8_t extra[text_extra::kSize];
    ReadAt(stream, offset, extra, text_extra::kSize);
    return DecodeTextExtra(extra, info);
}

}  // namespace

bool ReadTextLayer(PlugStruct* session, TextLayerInfo* info) {
    zelMemZero(info, kTextLayerInfoSize);
    // Only a described reading session has a file to read; a writing session's stream must not move.
    if (!session->read.Described()) return false;
    const uint8_t* layer = CurrentRecord(session);
    if (layer == nullptr) return false;
    int32_t textOffset = Load32(layer + record::kTextOffset);
    if (textOffset == 0) return false;

    HostStream* stream = session->stream;
    uint8_t head[chunk::kSize];
    ReadAt(stream, textOffset, head, chunk::kSize);
    if (Load32(head + chunk::kChunkKind) != kChunkText) return false;
    uint8_t textRecord[text_record::kSize] = {};
    stream->read(stream, textRecord, text_record::kSize);

    ReadAnsiText(stream, Load32(textRecord + text_record::kAnsiTextOffset), info);
    CopyTextRecord(textRecord, info);
    int32_t extraOffset = Load32(textRecord + text_record::kExtraOffset);
    if (extraOffset == 0) return true;
    int32_t unicodeTextOffset = ReadTextExtra(stream, extraOffset, info);
    if (unicodeTextOffset != 0) ReadUnicodeText(stream, unicodeTextOffset, info);
    return true;
}

}  // namespace qlx
