// The bytes of a text chunk's TextRecord and TextExtra to and from the host's TextLayerInfo: every
// field but the texts themselves and the ANSI face name, which need the platform's string services
// and belong to the reading and writing sides.
#ifndef QLX_FORMAT_TEXT_CODEC_H
#define QLX_FORMAT_TEXT_CODEC_H

#include <stdint.h>

#include "abi/abi.h"

namespace qlx {

// The font's integers and bytes, the mode bits, wholeParam and the text and real parameters of
// the TextRecord at `record`; the face name and the text are left as they are.
void DecodeTextRecord(const uint8_t* record, TextLayerInfo* info);

// A TextRecord for `info`: zeros, then its size, wholeParam (the low 32 bits of the value cut
// toward zero), the font's integers and bytes, the mode bits and the parameters. The ANSI face
// name and the two offsets are the caller's.
void EncodeTextRecord(const TextLayerInfo& info, uint8_t* record);

// The two parameters of the TextExtra at `extra`, and its Unicode face name over `info`'s when it
// is not empty (stored big-endian up to its first zero unit). Returns the offset of the UTF-16
// StringBlock (0: none).
int32_t DecodeTextExtra(const uint8_t* extra, TextLayerInfo* info);

// A TextExtra for `info` with `faceName` (32 units, the last of them zero) as its Unicode face
// name; the text's offset is the caller's.
void EncodeTextExtra(const TextLayerInfo& info, const uint16_t* faceName, uint8_t* extra);

}  // namespace qlx

#endif  // QLX_FORMAT_TEXT_CODEC_H
