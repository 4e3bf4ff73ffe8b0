// JPEG marker codes (the byte after 0xFF) that the JPEG code of both backends follows.
#ifndef ZEL_FILEIO_JPEG_MARKERS_H
#define ZEL_FILEIO_JPEG_MARKERS_H

#include <stdint.h>

namespace zelio {

constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kHuffmanTables = 0xC4;
constexpr uint8_t kRestartInterval = 0xDD;
constexpr uint8_t kProgressiveFrame = 0xC2;  // Huffman-coded

inline bool IsRestart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

}  // namespace zelio

#endif  // ZEL_FILEIO_JPEG_MARKERS_H
