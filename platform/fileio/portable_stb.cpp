// The stb implementations, their deflate, and the one-component JPEG coder built from stb's
// block coder (it needs stb_image_write's own pieces, so it lives in this file).
#include <string.h>
#include <zlib.h>

#include "platform/fileio/portable_codec.h"

namespace zelio {
// memcpy for stb's implementations. stb copies nothing into a block it has not yet made when a
// PNG's first IDAT is empty, and memcpy must not be given a null block even for no bytes.
inline void* CopyForStb(void* to, const void* from, size_t count) { return count == 0 ? to : memcpy(to, from, count); }
}  // namespace zelio

// string.h and every other header are in already, so only stb's own calls take this name.
#define memcpy(to, from, count) zelio::CopyForStb(to, from, count)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "platform/fileio/portable_stb.h"
#undef memcpy

namespace zelio {

unsigned char* DeflateForStb(unsigned char* data, int size, int* outSize, int) {
    uLong room = compressBound(static_cast<uLong>(size));
    unsigned char* out = static_cast<unsigned char*>(BudgetMalloc(room));
    if (out == nullptr) return nullptr;
    // The streaming backend's settings, measured there: level 1 with run-length matching.
    z_stream z = {};
    bool done = deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) == Z_OK;
    if (done) {
        z.next_in = data;
        z.avail_in = static_cast<uInt>(size);
        z.next_out = out;
        z.avail_out = static_cast<uInt>(room);
        done = deflate(&z, Z_FINISH) == Z_STREAM_END;
        deflateEnd(&z);
    }
    if (!done) {
        BudgetFree(out);
        return nullptr;
    }
    *outSize = static_cast<int>(z.total_out);
    return out;
}

namespace {

// The luminance tables every baseline coder starts from: quantisation in natural order, and the
// Huffman tables as code counts by length (1 to 16) followed by the symbols in code order.
const int kLuminanceQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35,  55,  64,
    81, 104, 113, 92, 49, 64,  78,  87,  103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
const uint8_t kDcCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
const uint8_t kAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
// stb's scale factors of its forward DCT, by row and by column.
const float kDctScale[8] = {1.0f * 2.828427125f,         1.387039845f * 2.828427125f, 1.306562965f * 2.828427125f,
                            1.175875602f * 2.828427125f, 1.0f * 2.828427125f,         0.785694958f * 2.828427125f,
                            0.541196100f * 2.828427125f, 0.275899379f * 2.828427125f};

// stb's block coder takes every symbol's code and code length.
using CodeTable = unsigned short[256][2];

void BuildCodes(const uint8_t counts[16], const uint8_t* symbols, CodeTable codes) {
    unsigned short code = 0;
    int k = 0;
    for (unsigned short length = 1; length <= 16; ++length, code = static_cast<unsigned short>(code << 1)) {
        for (int i = 0; i < counts[length - 1]; ++i, ++k, ++code) {
            codes[symbols[k]][0] = code;
            codes[symbols[k]][1] = length;
        }
    }
}

void Put(stbi__write_context* s, const uint8_t* bytes, size_t count) {
    s->func(s->context, const_cast<uint8_t*>(bytes), static_cast<int>(count));
}

// The head of a one-component baseline JPEG: JFIF, the quantisation table, the frame, the two
// Huffman tables and the scan.
void PutHead(stbi__write_context* s, int width, int height, const uint8_t zigzagQuant[64]) {
    const uint8_t jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    const uint8_t quantHead[] = {0xFF, 0xDB, 0, 67, 0};
    const uint8_t frame[] = {0xFF, 0xC0, 0, 11, 8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                             uint8_t(width), 1, 1, 0x11, 0};
    constexpr size_t kHuffmanLength = 2 + 1 + sizeof kDcCounts + sizeof kDcSymbols + 1 + sizeof kAcCounts + sizeof kAcSymbols;
    static_assert(kHuffmanLength < 256, "the length's high byte is 0");
    const uint8_t huffmanHead[] = {0xFF, 0xC4, 0, uint8_t(kHuffmanLength)};
    const uint8_t scan[] = {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0};
    Put(s, jfif, sizeof jfif);
    Put(s, quantHead, sizeof quantHead);
    Put(s, zigzagQuant, 64);
    Put(s, frame, sizeof frame);
    Put(s, huffmanHead, sizeof huffmanHead);
    stbiw__putc(s, 0x00);  // DC table 0
    Put(s, kDcCounts, sizeof kDcCounts);
    Put(s, kDcSymbols, sizeof kDcSymbols);
    stbiw__putc(s, 0x10);  // AC table 0
    Put(s, kAcCounts, sizeof kAcCounts);
    Put(s, kAcSymbols, sizeof kAcSymbols);
    Put(s, scan, sizeof scan);
}

}  // namespace

void WriteGreyJpeg(void* context, int width, int height, const uint8_t* pixels, int quality) {
    stbi__write_context s = {};
    stbi__start_write_callbacks(&s, PutToStream, context);

    // stb's quality scaling, so that grey and colour files of one quality agree.
    int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    uint8_t zigzagQuant[64];
    for (int i = 0; i < 64; ++i) {
        int q = (kLuminanceQuant[i] * scale + 50) / 100;
        zigzagQuant[stbiw__jpg_ZigZag[i]] = static_cast<uint8_t>(q < 1 ? 1 : q > 255 ? 255 : q);
    }
    float divisors[64];
    for (int row = 0, k = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col, ++k)
            divisors[k] = 1 / (zigzagQuant[stbiw__jpg_ZigZag[k]] * kDctScale[row] * kDctScale[col]);
    CodeTable dcCodes = {};
    CodeTable acCodes = {};
    BuildCodes(kDcCounts, kDcSymbols, dcCodes);
    BuildCodes(kAcCounts, kAcSymbols, acCodes);

    PutHead(&s, width, height, zigzagQuant);
    int dc = 0, bitBuffer = 0, bitCount = 0;
    for (int y = 0; y < height; y += 8) {
        for (int x = 0; x < width; x += 8) {
            // Past the right and bottom edges the last column and row repeat, as stb does.
            float block[64];
            for (int row = 0; row < 8; ++row) {
                const uint8_t* line = pixels + size_t(y + row < height ? y + row : height - 1) * size_t(width);
                for (int col = 0; col < 8; ++col)
                    block[row * 8 + col] = float(line[x + col < width ? x + col : width - 1]) - 128;
            }
            dc = stbiw__jpg_processDU(&s, &bitBuffer, &bitCount, block, 8, divisors, dc, dcCodes, acCodes);
        }
    }
    static const unsigned short kFillBits[2] = {0x7F, 7};
    stbiw__jpg_writeBits(&s, &bitBuffer, &bitCount, kFillBits);
    stbiw__putc(&s, 0xFF);
    stbiw__putc(&s, 0xD9);
}

}  // namespace zelio
