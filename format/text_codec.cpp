/*
 * Translates between TextLayerInfo and the stored bytes of the TextRecord and TextExtra blocks.
 * The decoders fill fields of an existing info and leave the others alone, so results from both
 * blocks can gather in one structure. The encoders clear their whole block before writing, so a
 * caller has to add the offsets, and the ANSI face name, afterwards. One table places the numbered
 * text parameters for both directions.
 */
#include "format/text_codec.h"

#include <string.h>

#include "format/bytes.h"
#include "format/text_blocks.h"

namespace qlx {
namespace {

constexpr int kFaceUnits = text_extra::kFaceNameUnits;

// Where each text parameter stands in the TextRecord; the record keeps them out of order.
struct ParamPlace {
    int offset;
    int32_t TextLayerInfo::*field;
};
// Decoding and encoding both walk this table, so an entry changed here moves the parameter in
// both. The offsets do not follow the numbering: textParam3 lies at 104, textParam2 at 116.
constexpr ParamPlace kTextParams[] = {
    {text_record::kTextParam1, &TextLayerInfo::textParam1}, {text_record::kTextParam2, &TextLayerInfo::textParam2},
    {text_record::kTextParam3, &TextLayerInfo::textParam3}, {text_record::kTextParam4, &TextLayerInfo::textParam4},
    {text_record::kTextParam5, &TextLayerInfo::textParam5}, {text_record::kTextParam6, &TextLayerInfo::textParam6},
    {text_record::kTextParam7, &TextLayerInfo::textParam7}, {text_record::kTextParam8, &TextLayerInfo::textParam8},
    {text_record::kTextParam9, &TextLayerInfo::textParam9},
};

// The low 32 bits of the value truncated toward zero; 0 for what no 64-bit integer holds.
uint32_t TruncatedLow32(double value) {
    // Written as a negated range test so that NaN, for which both comparisons are false, also
    // gives 0; converting such values to int64_t would be undefined. In range, -2.5 becomes -2 and
    // yields 0xFFFFFFFE, and 4294967298.7 yields 2.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

// The units before the first zero unit, looking at no more than kFaceUnits.
int FaceLength(const uint16_t* units) {
    // The bound is tested before the unit is read; a field with no zero unit gives 32.
    int n = 0;
    while (n < kFaceUnits && units[n] != 0) ++n;
    return n;
}

}  // namespace

void DecodeTextRecord(const uint8_t* record, TextLayerInfo* info) {
    TextFont& font = info->font;
    // The order is that of the stored integers: entry i is read 4 * i bytes in, so weight, entry
    // 4, comes from offset 12 + 16 = 28.
    int32_t* integers[] = {&font.height, &font.width, &font.escapement, &font.orientation, &font.weight};
    for (int i = 0; i < 5; ++i) *integers[i] = Load32(record + text_record::kFontIntegers + 4 * i);
    uint8_t* bytes[] = {&font.italic,       &font.underline,     &font.strikeOut, &font.charSet,
                        &font.outPrecision, &font.clipPrecision, &font.quality,   &font.pitchAndFamily};
    for (int i = 0; i < 8; ++i) *bytes[i] = record[text_record::kFontBytes + i];
    uint32_t modeBits = LoadU32(record + text_record::kModeBits);
    // A word of 0x205 gives modeCode 5 and modeFlag 1; its other bits are not kept in `info`.
    info->modeCode = static_cast<int32_t>(modeBits & kModeCodeMask);
    info->modeFlag = static_cast<int32_t>((modeBits >> kModeFlagShift) & 1);
    info->wholeParam = Load32(record + text_record::kWholeParam);
    for (const ParamPlace& p : kTextParams) info->*p.field = Load32(record + p.offset);
    for (int i = 0; i < 6; ++i) info->realParam[i] = LoadDouble(record + text_record::kRealParams + 8 * i);
}

void EncodeTextRecord(const TextLayerInfo& info, uint8_t* record) {
    // Has to come first: the reserved fields and those left to the caller stay zero, which for an
    // offset means absent.
    memset(record, 0, text_record::kSize);
    Store32(record + text_record::kRecordSize, text_record::kSize);
    Store32(record + text_record::kWholeParam, TruncatedLow32(info.wholeParam));
    const TextFont& font = info.font;
    const int32_t integers[] = {font.height, font.width, font.escapement, font.orientation, font.weight};
    for (int i = 0; i < 5; ++i) Store32(record + text_record::kFontIntegers + 4 * i, static_cast<uint32_t>(integers[i]));
    const uint8_t bytes[] = {font.italic,       font.underline,    font.strikeOut, font.charSet,
                             font.outPrecision, font.clipPrecision, font.quality,   font.pitchAndFamily};
    memcpy(record + text_record::kFontBytes, bytes, sizeof bytes);
    // The masks keep each value inside its own bits: a modeCode of 17 is stored as 1, and only the
    // lowest bit of modeFlag counts.
    uint32_t modeBits = (static_cast<uint32_t>(info.modeCode) & kModeCodeMask) |
                        ((static_cast<uint32_t>(info.modeFlag) & 1) << kModeFlagShift);
    Store32(record + text_record::kModeBits, modeBits);
    for (const ParamPlace& p : kTextParams) Store32(record + p.offset, static_cast<uint32_t>(info.*p.field));
    for (int i = 0; i < 6; ++i) StoreDouble(record + text_record::kRealParams + 8 * i, info.realParam[i]);
}

int32_t DecodeTextExtra(const uint8_t* extra, TextLayerInfo* info) {
    const uint8_t* face = extra + text_extra::kUnicodeFaceName;
    // The first unit is zero only if both its bytes are, so either one set means there is a name;
    // otherwise the name already in `info` stays.
    if (face[0] != 0 || face[1] != 0) {
        // Big-endian up to the first zero unit; what follows it is kept as it lies.
        uint16_t* units = info->font.faceName;
        memcpy(units, face, 2 * kFaceUnits);
        // The length can be counted before the bytes are swapped, because a zero unit is zero in
        // either order. The loop reads from `face`, not from the copy it overwrites: bytes 00 41
        // become 0x0041.
        for (int i = 0, n = FaceLength(units); i < n; ++i) {
            units[i] = static_cast<uint16_t>(face[2 * i] << 8 | face[2 * i + 1]);
        }
    }
    info->extraParam1 = Load32(extra + text_extra::kExtraParam1);
    info->extraParam2 = Load32(extra + text_extra::kExtraParam2);
    return Load32(extra + text_extra::kUnicodeTextOffset);
}

void EncodeTextExtra(const TextLayerInfo& info, const uint16_t* faceName, uint8_t* extra) {
    memset(extra, 0, text_extra::kSize);
    Store32(extra + text_extra::kExtraParam1, static_cast<uint32_t>(info.extraParam1));
    Store32(extra + text_extra::kExtraParam2, static_cast<uint32_t>(info.extraParam2));
    uint8_t* face = extra + text_extra::kUnicodeFaceName;
    // Copies all 64 bytes, so `faceName` must have 32 readable units. The loop then rewrites only
    // the units before the first zero as big-endian, the same split DecodeTextExtra makes, so
    // units behind the zero also come back unchanged.
    memcpy(face, faceName, 2 * kFaceUnits);
    for (int i = 0, n = FaceLength(faceName); i < n; ++i) {
        face[2 * i] = static_cast<uint8_t>(faceName[i] >> 8);
        face[2 * i + 1] = static_cast<uint8_t>(faceName[i]);
    }
}

}  // namespace qlx
