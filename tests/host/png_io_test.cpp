// PNG files in and out: every kind of raster the host handles comes back sample for sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <png.h>

#include <vector>

#include "host/files/png_io.h"
#include "tests/host/host_test_support.h"

namespace {

using qlxhost::Raster;

// Grey and colour, with and without alpha, at 8 and 16 bits, each written with both compressions:
// 16 files in all.
TEST(HostPng, EveryKindComesBackSampleForSample) {
    const struct {
        int colourPlanes;
        bool alpha;
        int bytes;
    } cases[] = {{1, false, 1}, {1, true, 1}, {3, false, 1}, {3, true, 1},
                 {1, false, 2}, {1, true, 2}, {3, false, 2}, {3, true, 2}};
    qlxhosttest::ScratchFolder folder;
    for (const auto& c : cases) {
        for (const auto compression : {qlxhost::PngCompression::Fast, qlxhost::PngCompression::Small}) {
            const std::string what = std::to_string(c.colourPlanes) + " colour planes" + (c.alpha ? " + alpha" : "") +
                                     ", " + std::to_string(8 * c.bytes) + " bits" +
                                     (compression == qlxhost::PngCompression::Fast ? ", fast" : ", small");
            // Width and height differ, so an image written with the two swapped would not pass.
            const Raster want = qlxhosttest::Pattern(13, 7, c.colourPlanes, c.alpha, c.bytes, 3);
            FILE* out = std::fopen((folder / "p.png").c_str(), "wb");
            std::string error;
            ASSERT_TRUE(qlxhost::WritePng(out, want, nullptr, compression, error)) << what << ": " << error;
            // WritePng leaves the file open for its caller. It has to be closed before it is read
            // back, or the last bytes may still be in the stdio buffer.
            std::fclose(out);
            const Raster have = qlxhosttest::LoadPngPixels(folder / "p.png");
            ASSERT_EQ(have.width, 13) << what;
            ASSERT_EQ(have.height, 7) << what;
            EXPECT_EQ(have.colourPlanes, c.colourPlanes) << what;
            EXPECT_EQ(have.alpha, c.alpha) << what;
            EXPECT_EQ(have.bytesPerSample, c.bytes) << what;
            // EXPECT_TRUE on the comparison keeps a failure from printing the samples of every
            // plane.
            EXPECT_TRUE(have.planes == want.planes) << what << ": samples differ";
        }
    }
}

TEST(HostPng, SixteenBitsAreScaledWhenEightAreAsked) {
    qlxhosttest::ScratchFolder folder;
    Raster deep;
    std::string error;
    ASSERT_TRUE(qlxhost::AllocateRaster(deep, 3, 1, 1, false, 2, error));
    const uint16_t samples[] = {0x0000, 0x8080, 0xFFFF};
    // A raster holds a 16-bit sample low byte first, at 2x and 2x + 1, whereas a PNG file has the
    // high byte first.
    for (int x = 0; x < 3; ++x) deep.planes[0][2 * x] = samples[x] & 0xFF, deep.planes[0][2 * x + 1] = samples[x] >> 8;
    qlxhosttest::SavePng(folder / "d.png", deep);
    FILE* file = std::fopen((folder / "d.png").c_str(), "rb");
    qlxhost::Picture picture;
    // The true asks for 8 bits per sample. The picture still reports the depth of the file in
    // sourceBits.
    ASSERT_TRUE(qlxhost::ReadPng(file, true, picture, error)) << error;
    std::fclose(file);
    EXPECT_EQ(picture.sourceBits, 16);
    EXPECT_EQ(picture.raster.bytesPerSample, 1);
    // An 8-bit value v corresponds to v * 257 in 16 bits, so 0x8080 = 128 * 257 scales to exactly
    // 0x80 and the expected values involve no rounding.
    EXPECT_EQ(picture.raster.planes[0], std::vector<uint8_t>({0x00, 0x80, 0xFF}));
}

TEST(HostPng, KeepsTheResolution) {
    qlxhosttest::ScratchFolder folder;
    const Raster raster = qlxhosttest::Pattern(2, 2, 1, false, 1, 0);
    for (const auto compression : {qlxhost::PngCompression::Fast, qlxhost::PngCompression::Small})
    for (int32_t dpi : {72, 96, 144, 300, 1200}) {
        FILE* out = std::fopen((folder / "r.png").c_str(), "wb");
        std::string error;
        // The vertical value is half the horizontal one, so a swap of the two would show.
        const qlxhost::Resolution resolution{dpi, dpi / 2};
        ASSERT_TRUE(qlxhost::WritePng(out, raster, &resolution, compression, error)) << error;
        std::fclose(out);
        FILE* in = std::fopen((folder / "r.png").c_str(), "rb");
        qlxhost::Picture picture;
        ASSERT_TRUE(qlxhost::ReadPng(in, false, picture, error)) << error;
        std::fclose(in);
        EXPECT_TRUE(picture.hasResolution);
        EXPECT_EQ(picture.resolution.x, dpi) << "have " << picture.resolution.x << " dpi, want " << dpi;
        EXPECT_EQ(picture.resolution.y, dpi / 2) << "have " << picture.resolution.y << " dpi, want " << dpi / 2;
    }
}

// The samples of every plane as a PNG file holds them: interleaved, 16 bits big-endian.
std::vector<uint8_t> Interleaved(const Raster& raster) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < raster.height; ++y) {
        for (int32_t x = 0; x < raster.width; ++x) {
            // PlaneCount takes in the alpha plane, which colourPlanes leaves out, so an RGBA pixel
            // gives four samples in a row.
            for (int p = 0; p < raster.PlaneCount(); ++p) {
                const uint8_t* sample = raster.Row(p, y) + static_cast<size_t>(x) * raster.bytesPerSample;
                // Counting down turns the low-byte-first sample round: 0x1234, held as 34 12, goes
                // out as 12 34. With one byte per sample the loop runs once.
                for (int b = raster.bytesPerSample; b-- > 0;) out.push_back(sample[b]);
            }
        }
    }
    return out;
}

// Fast files are coded in bands of rows, several bands at once: images of many bands, of more
// bands than there are threads, of rows so long that a band holds fewer rows, and of a last band
// of one row, read back alike by libpng, pngcheck and PIL.
TEST(HostPng, FastFilesOfManyBandsAreOrdinaryPngs) {
    // 64 * 9 + 1 rows leave one row over after nine bands of 64, and 64 rows fill exactly one. At
    // 20000 pixels of four 2-byte planes a row takes 160000 bytes, the case of long rows. 1 x 1 is
    // the smallest image.
    const struct {
        int32_t width, height;
        int colourPlanes;
        bool alpha;
        int bytes;
    } cases[] = {{5, 64 * 9 + 1, 3, true, 1}, {300, 64 * 17, 1, false, 1}, {3, 64, 1, true, 1},
                 {40, 200, 3, false, 2}, {20000, 60, 3, true, 2}, {1, 1, 3, false, 1}};
    qlxhosttest::ScratchFolder folder;
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                                 std::to_string(c.colourPlanes + (c.alpha ? 1 : 0)) + " planes of " +
                                 std::to_string(8 * c.bytes) + " bits";
        const Raster want = qlxhosttest::Pattern(c.width, c.height, c.colourPlanes, c.alpha, c.bytes, 5);
        const std::string png = folder / "f.png";
        FILE* out = std::fopen(png.c_str(), "wb");
        std::string error;
        ASSERT_TRUE(qlxhost::WritePng(out, want, nullptr, qlxhost::PngCompression::Fast, error)) << what << ": " << error;
        // Closed before the readers below open it by name, two of which are separate processes
        // that cannot see what is still buffered here.
        std::fclose(out);
        EXPECT_TRUE(qlxhosttest::LoadPngPixels(png).planes == want.planes) << what << ": libpng reads other samples";
        // pngcheck checks the file's structure and checksums independently of libpng. The test
        // also fails where the program is not installed, as the shell then returns a nonzero
        // status.
        EXPECT_EQ(std::system(("pngcheck -q " + png + " >/dev/null").c_str()), 0) << what << ": pngcheck refuses it";
        if (c.bytes == 2) continue;  // PIL keeps 16-bit colour as 8 bits
        const std::string raw = folder / "f.raw";
        // Pillow's tobytes gives the decoded samples interleaved without any header, which is the
        // layout Interleaved builds from the raster.
        const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).tobytes())\" " +
                                png + " " + raw;
        ASSERT_EQ(std::system(pil.c_str()), 0) << what << ": PIL cannot open it";
        EXPECT_TRUE(qlxhosttest::FileBytes(raw) == Interleaved(want)) << what << ": PIL reads other samples";
    }
}

TEST(HostPng, RefusesWhatIsNoWholePng) {
    qlxhosttest::ScratchFolder folder;
    qlxhosttest::SavePng(folder / "whole.png", qlxhosttest::Pattern(40, 40, 3, true, 1, 1));
    // A valid file to cut pieces from, so that the bad cases differ from a good one only in where
    // they end.
    std::vector<uint8_t> whole = qlxhosttest::FileBytes(folder / "whole.png");
    // The first 8 bytes are the PNG signature. Without it the input is "not a PNG file"; with it,
    // but with the rest missing or cut, it is a "bad PNG: " followed by a reason that is not
    // compared.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* want;
    } cases[] = {
        {"empty", {}, "not a PNG file"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "not a PNG file"},
        {"signature only", std::vector<uint8_t>(whole.begin(), whole.begin() + 8), "bad PNG: "},
        {"cut in its data", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)),
         "bad PNG: "},
    };
    for (const auto& c : cases) {
        qlxhosttest::WriteBytes(folder / "bad.png", c.bytes);
        FILE* file = std::fopen((folder / "bad.png").c_str(), "rb");
        qlxhost::Picture picture;
        std::string error;
        EXPECT_FALSE(qlxhost::ReadPng(file, false, picture, error)) << c.what;
        // The caller closes the file after a refusal as well as after a success.
        std::fclose(file);
        EXPECT_EQ(error.rfind(c.want, 0), 0u) << c.what << ": have \"" << error << "\", want \"" << c.want << "...\"";
    }
}

}  // namespace

namespace {

// A grey 2 x 2 PNG with gamma and a text chunk, or without.
void SavePngWithChunks(const std::string& path, bool gamma, bool text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    // A failed ASSERT returns from this helper alone; the test that called it goes on.
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 2, 2, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Gamma and text have to be set before png_write_info, which writes the chunks held in info
    // ahead of the pixels.
    if (gamma) png_set_gAMA(png, info, 0.45455);
    // The braces zero the fields that are not set below, so libpng finds no stray lengths or
    // pointers in them.
    png_text note{};
    note.compression = PNG_TEXT_COMPRESSION_NONE;
    note.key = const_cast<char*>("Comment");
    note.text = const_cast<char*>("made here");
    if (text) png_set_text(png, info, &note, 1);
    png_write_info(png, info);
    uint8_t row[2] = {10, 200};
    for (int y = 0; y < 2; ++y) png_write_row(png, row);
    // Writes the closing IEND chunk, without which the file would count as cut short.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// An interlaced file is read whole, its passes put together.
TEST(HostPng, ReadsAnInterlacedFile) {
    qlxhosttest::ScratchFolder folder;
    // Neither 37 nor 29 is a multiple of 8, the size of Adam7's tile, so the passes meet
    // incomplete tiles at the right and bottom edges.
    const Raster want = qlxhosttest::Pattern(37, 29, 3, true, 1, 2);
    const std::vector<uint8_t> pixels = Interleaved(want);
    FILE* file = std::fopen((folder / "i.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 37, 29, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    // One pointer for each row, 37 * 4 = 148 bytes apart. They point into pixels, which must stay
    // alive and unchanged until the image is written.
    for (int32_t y = 0; y < 29; ++y) rows.push_back(const_cast<png_bytep>(pixels.data() + 37 * 4 * y));
    // Adam7 goes over the image in seven passes, so libpng gets all rows at once and picks the
    // pixels of each pass itself.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    EXPECT_TRUE(qlxhosttest::LoadPngPixels(folder / "i.png").planes == want.planes);
}

TEST(HostPng, NamesTheChunksADocumentCannotHold) {
    const struct {
        bool gamma, text;
        std::vector<std::string> dropped;
    } cases[] = {
        {false, false, {}},
        {true, false, {"gamma"}},
        {false, true, {"text"}},
        {true, true, {"gamma", "text"}},
    };
    qlxhosttest::ScratchFolder folder;
    for (const auto& c : cases) {
        SavePngWithChunks(folder / "c.png", c.gamma, c.text);
        FILE* in = std::fopen((folder / "c.png").c_str(), "rb");
        qlxhost::Picture picture;
        std::string error;
        ASSERT_TRUE(qlxhost::ReadPng(in, false, picture, error)) << error;
        std::fclose(in);
        // The lists are compared in order, with gamma before text, and a file with neither chunk
        // must give an empty list.
        EXPECT_EQ(picture.dropped, c.dropped) << "gamma " << c.gamma << ", text " << c.text;
    }
}

}  // namespace
