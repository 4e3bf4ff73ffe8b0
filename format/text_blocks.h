// The text chunk of a text layer: a ChunkHeader of kind 3, a TextRecord right behind it, up to two
// StringBlocks and a TextExtra, tied together by absolute offsets (0 = absent). Integers are
// 32-bit little-endian and signed, doubles IEEE 754 little-endian. Each block's table of fields
// (format/layout.h) checks its offsets field by field.
#ifndef QLX_FORMAT_TEXT_BLOCKS_H
#define QLX_FORMAT_TEXT_BLOCKS_H

#include "format/layout.h"

namespace qlx {

// TextRecord, 184 bytes.
// offset size field
//      0    4 recordSize: 184
//      4    4 ansiTextOffset: ANSI StringBlock
//      8    4 wholeParam, as an integer
//     12   60 font, LOGFONTA layout:
//     12   20   5 integers: height, width, escapement, orientation, weight
//     32    8   8 bytes: italic .. pitchAndFamily
//     40   32   faceName, ANSI, zero-terminated within the field
//     72    4 textParam1
//     76    4 modeBits: bits 0..3 modeCode, bit 9 modeFlag
//     80    4 textParam4
//     84    4 textParam5
//     88    4 textParam8
//     92    4 textParam9
//     96    4 textParam6
//    100    4 textParam7
//    104    4 textParam3
//    108    8 reserved
//    116    4 textParam2
//    120    8 reserved
//    128   48 realParam1..realParam6, 8 bytes each
//    176    4 extraOffset: TextExtra
//    180    4 reserved
namespace text_record {
constexpr int kRecordSize = 0;
constexpr int kAnsiTextOffset = 4;
constexpr int kWholeParam = 8;
constexpr int kFont = 12;
constexpr int kFontIntegers = 12;   // height, width, escapement, orientation, weight
constexpr int kFontBytes = 32;      // italic .. pitchAndFamily
constexpr int kFaceName = 40;
constexpr int kFaceNameBytes = 32;
constexpr int kTextParam1 = 72;
constexpr int kModeBits = 76;
constexpr int kTextParam4 = 80;
constexpr int kTextParam5 = 84;
constexpr int kTextParam8 = 88;
constexpr int kTextParam9 = 92;
constexpr int kTextParam6 = 96;
constexpr int kTextParam7 = 100;
constexpr int kTextParam3 = 104;
constexpr int kReserved108 = 108;
constexpr int kTextParam2 = 116;
constexpr int kReserved120 = 120;
constexpr int kRealParams = 128;
constexpr int kExtraOffset = 176;
constexpr int kReserved180 = 180;
constexpr int kSize = 184;
constexpr int kFontSize = 60;
constexpr Field kFields[] = {
    {kRecordSize, 4},
    {kAnsiTextOffset, 4},
    {kWholeParam, 4},
    {kFont, kFontSize},
    {kTextParam1, 4},
    {kModeBits, 4},
    {kTextParam4, 4},
    {kTextParam5, 4},
    {kTextParam8, 4},
    {kTextParam9, 4},
    {kTextParam6, 4},
    {kTextParam7, 4},
    {kTextParam3, 4},
    {kReserved108, 8},
    {kTextParam2, 4},
    {kReserved120, 8},
    {kRealParams, 6 * 8},
    {kExtraOffset, 4},
    {kReserved180, 4},
};
static_assert(MisplacedField(kFields, 0, kSize) == kFieldsInPlace,
              "TextRecord: a field out of place (the note gives its index)");
constexpr Field kFontFields[] = {
    {kFontIntegers, 5 * 4},
    {kFontBytes, 8},
    {kFaceName, kFaceNameBytes},
};
static_assert(MisplacedField(kFontFields, kFont, kFont + kFontSize) == kFieldsInPlace,
              "TextRecord font: a field out of place (the note gives its index)");
}  // namespace text_record

constexpr int kModeCodeMask = 15;
constexpr int kModeFlagShift = 9;

// TextExtra, 784 bytes.
// offset size field
//      0    4 extraParam1
//      4    4 extraParam2
//      8    4 unicodeTextOffset: UTF-16 StringBlock
//     12    4 reserved
//     16   64 unicodeFaceName: 32 UTF-16 units, those before the first zero unit big-endian
//     80  704 reserved
namespace text_extra {
constexpr int kExtraParam1 = 0;
constexpr int kExtraParam2 = 4;
constexpr int kUnicodeTextOffset = 8;
constexpr int kReserved12 = 12;
constexpr int kUnicodeFaceName = 16;
constexpr int kFaceNameUnits = 32;
constexpr int kReserved80 = 80;
constexpr int kSize = 784;
constexpr Field kFields[] = {
    {kExtraParam1, 4},
    {kExtraParam2, 4},
    {kUnicodeTextOffset, 4},
    {kReserved12, 4},
    {kUnicodeFaceName, 2 * kFaceNameUnits},
    {kReserved80, 704},
};
static_assert(MisplacedField(kFields, 0, kSize) == kFieldsInPlace,
              "TextExtra: a field out of place (the note gives its index)");
}  // namespace text_extra

// StringBlock: an 8-byte head, then count characters (bytes for ANSI, little-endian UTF-16 units),
// the last of them the terminating zero. The table checks the head; the characters follow it.
// offset size field
//      0    4 count
//      4    4 reserved
//      8    n characters
namespace string_block {
constexpr int kCount = 0;
constexpr int kReserved4 = 4;
constexpr int kHeadSize = 8;
constexpr Field kFields[] = {
    {kCount, 4},
    {kReserved4, 4},
};
static_assert(MisplacedField(kFields, 0, kHeadSize) == kFieldsInPlace,
              "StringBlock head: a field out of place (the note gives its index)");
}  // namespace string_block

}  // namespace qlx

#endif  // QLX_FORMAT_TEXT_BLOCKS_H
