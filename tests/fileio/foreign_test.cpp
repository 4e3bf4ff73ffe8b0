// Files the library did not write: every common PNG kind, interlaced PNG and progressive JPEG,
// made with libpng and libjpeg directly.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fileio/zelFileIO.h"
#include "platform/fileio/zelFileIOControl.h"
#include "tests/fileio/test_support.h"

namespace fiotest {
namespace {

// Checks that the library decodes PNG and JPEG files it did not write itself. For PNG, one noise
// image yields both the samples to store and the pixels expected back; libpng writes the file and
// the library's output must match exactly. Another test cuts the same sort of file into odd IDAT
// chunks, some of them empty, and expects unchanged pixels. Progressive JPEG is lossy, so there
// the reference is libjpeg's own decoding of the file, not the source image. Each test ends by
// checking that no image stayed open.
struct PngKind {
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
};

// The 15 pairs of colour type and bit depth that PNG allows, each once. Interlacing is mixed in on
// four of them rather than doubled for each.
const PngKind kPngKinds[] = {
    {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false},
    {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, false},
    {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4, false},
    {"grey 8-bit interlaced", PNG_COLOR_TYPE_GRAY, 8, true},
    {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, false},
    {"grey+alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"grey+alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"RGB 8-bit interlaced", PNG_COLOR_TYPE_RGB, 8, true},
    {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, false},
    {"RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"RGBA 16-bit interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
    {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1, false},
    {"palette 2-bit interlaced", PNG_COLOR_TYPE_PALETTE, 2, true},
    {"palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4, false},
    {"palette 8-bit", PNG_COLOR_TYPE_PALETTE, 8, false},
};

// Packs samples of `bits` bits, the first in the high bits, as PNG rows hold them.
struct RowPacker {
    std::vector<uint8_t>& out;
    int bits;
    // Bits taken in the last byte. 8 means it is full, which is also the starting state, so the
    // first small sample adds a byte.
    int used = 8;
    void Put(uint32_t sample) {
        if (bits == 16) {
            // PNG stores 16-bit samples high byte first.
            out.push_back(static_cast<uint8_t>(sample >> 8));
            out.push_back(static_cast<uint8_t>(sample));
        } else if (bits == 8) {
            out.push_back(static_cast<uint8_t>(sample));
        } else {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            // Advanced before the shift so that 8 - used is the room left below this sample. With
            // 2 bits, sample 3 shifts by 6 and gives 0xC0, then sample 1 shifts by 4 and makes it
            // 0xD0. A sample wider than `bits` would run into its neighbours.
            used += bits;
            out.back() = static_cast<uint8_t>(out.back() | sample << (8 - used));
        }
    }
    // Each PNG row starts on a byte boundary. 13 one-bit samples fill 2 bytes and leave 3 zero
    // bits; without this the next row would begin in those.
    void EndRow() { used = 8; }
};

// A file of the given kind and the 8-bit pixels (B, G, R in memory) the library should give.
struct Foreign {
    PngRecipe recipe;
    Image expected;
};

Foreign MakeForeign(const PngKind& kind, int32_t width, int32_t height) {
    Foreign f;
    f.recipe = {width, height, kind.colorType, kind.bitDepth, kind.interlaced, {}, {}};
    // The palette type has the colour bit set too, so palette files count as colour and are
    // expected back with 3 channels.
    bool colour = (kind.colorType & PNG_COLOR_MASK_COLOR) != 0;
    bool alpha = (kind.colorType & PNG_COLOR_MASK_ALPHA) != 0;
    bool palette = kind.colorType == PNG_COLOR_TYPE_PALETTE;
    f.expected = {width, height, colour ? 3 : 1, {}};
    // Always four channels, so n[3] is there for alpha. The seed differs by kind, for example 216
    // for 16-bit RGB.
    Image noise = NoiseImage(width, height, 4, static_cast<uint32_t>(kind.colorType * 100 + kind.bitDepth));
    // The largest sample value, 3 at 2 bits; a palette therefore has levels + 1 entries of 3
    // bytes.
    uint32_t levels = (1u << kind.bitDepth) - 1;
    if (palette) {
        Image colours = NoiseImage(256, 1, 3, 99);
        f.recipe.palette.assign(colours.pixels.begin(), colours.pixels.begin() + 3 * (levels + 1));
    }
    RowPacker pack{f.recipe.samples, kind.bitDepth};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* n = noise.row(y) + 4 * x;
            if (palette) {
                uint32_t index = n[0] % (levels + 1);
                pack.Put(index);
                // Palette entries are R, G, B while the expected pixels are B, G, R, so the
                // channels are taken backwards.
                for (int c = 2; c >= 0; --c) f.expected.pixels.push_back(f.recipe.palette[3 * index + c]);
                continue;
            }
            int channels = colour ? 3 : 1;
            uint8_t eight[3];
            for (int c = 0; c < channels; ++c) {
                uint32_t level = kind.bitDepth < 8 ? n[c] % (levels + 1) : n[c];
                // Low depths scale up to 0..255; 16-bit samples v * 257 scale down to v.
                eight[c] = static_cast<uint8_t>(kind.bitDepth < 8 ? level * 255 / levels : level);
                // v * 257 repeats the byte, 0x12 becoming 0x1212, so dropping the low byte and
                // scaling by 257 both give v back.
                pack.Put(kind.bitDepth == 16 ? level * 257 : level);
            }
            // Alpha goes into the file but not into the expected pixels: the library must drop it,
            // and blending with these random values would change the colours.
            if (alpha) pack.Put(kind.bitDepth == 16 ? n[3] * 257u : n[3]);
            for (int c = channels - 1; c >= 0; --c) f.expected.pixels.push_back(eight[c]);
        }
        pack.EndRow();
    }
    return f;
}

TEST(FileIoForeign, OtherPngKindsComeAsEightBitGreyOrRgb) {
    for (const PngKind& kind : kPngKinds) {
        SCOPED_TRACE(kind.name);
        Foreign f = MakeForeign(kind, 13, 9);
        std::vector<uint8_t> file = DirectEncodePng(f.recipe);
        ASSERT_FALSE(file.empty()) << "libpng refused the recipe";
        // One row at a time and all at once. In the interlaced kinds a row's pixels are spread
        // over several passes, so single rows test that the passes are put together first.
        for (int32_t perCall : {1, 9}) {
            Decoded decoded = DecodeImage(kCodecFormatLossless, file, perCall);
            ASSERT_TRUE(decoded.opened && decoded.started);
            // The field holds the bits of a whole pixel here, 24 for colour and 8 for grey.
            EXPECT_EQ(decoded.info.bitsPerChannel, 8 * f.expected.channels);
            EXPECT_EQ(decoded.page.rowBytes, 13 * f.expected.channels);
            EXPECT_EQ(decoded.page.rowOrder, 2);
            EXPECT_EQ(decoded.rows, 9);
            EXPECT_TRUE(decoded.image.pixels == f.expected.pixels) << "have other pixels than the file's";
        }
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

// The chunks of `png` again, with the pixel data cut into IDATs of the given sizes in turn (0
// for an empty one); the last takes the rest.
std::vector<uint8_t> WithIdatsCut(const std::vector<uint8_t>& png, const std::vector<size_t>& sizes) {
    auto big32 = [&](size_t at) {
        return size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
    };
    std::vector<uint8_t> out(png.begin(), png.begin() + 8), data;
    // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, so the step is 12 plus
    // the length. The lengths are taken as given, so `png` must be a whole, well-formed file.
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + big32(at)) {
        std::string type(png.begin() + static_cast<ptrdiff_t>(at) + 4, png.begin() + static_cast<ptrdiff_t>(at) + 8);
        auto body = png.begin() + static_cast<ptrdiff_t>(at) + 8;
        std::vector<uint8_t> chunk(body, body + static_cast<ptrdiff_t>(big32(at)));
        if (type == "IDAT") {
            // Held back until IEND because the new cuts ignore the old chunk borders. Writing them
            // there also keeps the IDATs consecutive, as PNG requires.
            data.insert(data.end(), chunk.begin(), chunk.end());
            continue;
        }
        if (type == "IEND") {
            size_t from = 0;
            for (size_t size : sizes) {
                // Limited to what is left, so sizes that add up to more than the data end in empty
                // chunks. IEND itself is copied after the last piece.
                size_t n = std::min(size, data.size() - from);
                PutPngChunk(out, "IDAT", std::vector<uint8_t>(data.begin() + from, data.begin() + from + n));
                from += n;
            }
            PutPngChunk(out, "IDAT", std::vector<uint8_t>(data.begin() + from, data.end()));
        }
        PutPngChunk(out, type.c_str(), chunk);
    }
    return out;
}

TEST(FileIoForeign, EmptyIdatChunksCarryNothing) {
    Foreign f = MakeForeign({"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, false}, 21, 17);
    std::vector<uint8_t> file = DirectEncodePng(f.recipe);
    ASSERT_FALSE(file.empty()) << "libpng refused the recipe";
    // Empty chunks first, between and in a row. The last case splits the two-byte zlib header
    // across an empty chunk.
    const std::vector<size_t> cuts[] = {{0}, {0, 0, 40}, {30, 0}, {1, 0, 1}};
    for (const std::vector<size_t>& sizes : cuts) {
        std::vector<uint8_t> cut = WithIdatsCut(file, sizes);
        // Every added chunk costs 12 bytes, so a file that did not grow would mean the cutting had
        // done nothing.
        ASSERT_GT(cut.size(), file.size());
        Decoded decoded = DecodeImage(kCodecFormatLossless, cut, 5);
        ASSERT_TRUE(decoded.opened && decoded.started);
        EXPECT_EQ(decoded.rows, 17);
        EXPECT_TRUE(decoded.image.pixels == f.expected.pixels) << "have other pixels than the file's";
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoForeign, ProgressiveJpegIsRead) {
    for (int32_t channels : {1, 3}) {
        SCOPED_TRACE(std::to_string(channels) + "ch");
        Image image = SmoothImage(50, 37, channels);
        JpegRecipe recipe = {50, 37, channels, ToRgb(image), true, {}};
        std::vector<uint8_t> file = DirectEncodeJpeg(recipe);
        DirectImage direct = DirectDecodeJpeg(file);
        // Confirms that the file really is progressive; a baseline file would pass the checks
        // below without testing anything new.
        ASSERT_TRUE(direct.ok && direct.progressive);
        for (int32_t perCall : {1, 37}) {
            Decoded decoded = DecodeImage(kCodecFormatLossy, file, perCall);
            ASSERT_TRUE(decoded.opened && decoded.started);
            EXPECT_EQ(decoded.info.bitsPerChannel, 8 * channels);
            EXPECT_EQ(decoded.page.rowOrder, 1);
            EXPECT_EQ(decoded.rows, 37);
            ExpectLibjpegPixels(ToRgb(decoded.image), direct.pixels);
        }
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

}  // namespace
}  // namespace fiotest
