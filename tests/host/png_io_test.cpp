// PNG files in and out: every kind of raster the host handles comes back sample for sample.
#include <gtest/gtest.h>

#include <cstdio>

#include <png.h>

#include <vector>

#include "host/files/png_io.h"
#include "tests/host/host_test_support.h"

namespace {

using qlxhost::Raster;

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
            const Raster want = qlxhosttest::Pattern(13, 7, c.colourPlanes, c.alpha, c.bytes, 3);
            FILE* out = std::fopen((folder / "p.png").c_str(), "wb");
            std::string error;
            ASSERT_TRUE(qlxhost::WritePng(out, want, nullptr, compression, error)) << what << ": " << error;
            std::fclose(out);
            const Raster have = qlxhosttest::LoadPngPixels(folder / "p.png");
            ASSERT_EQ(have.width, 13) << what;
            ASSERT_EQ(have.height, 7) << what;
            EXPECT_EQ(have.colourPlanes, c.colourPlanes) << what;
            EXPECT_EQ(have.alpha, c.alpha) << what;
            EXPECT_EQ(have.bytesPerSample, c.bytes) << what;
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
    for (int x = 0; x < 3; ++x) deep.planes[0][2 * x] = samples[x] & 0xFF, deep.planes[0][2 * x + 1] = samples[x] >> 8;
    qlxhosttest::SavePng(folder / "d.png", deep);
    FILE* file = std::fopen((folder / "d.png").c_str(), "rb");
    qlxhost::Picture picture;
    ASSERT_TRUE(qlxhost::ReadPng(file, true, picture, error)) << error;
    std::fclose(file);
    EXPECT_EQ(picture.sourceBits, 16);
    EXPECT_EQ(picture.raster.bytesPerSample, 1);
    EXPECT_EQ(picture.raster.planes[0], std::vector<uint8_t>({0x00, 0x80, 0xFF}));
}

TEST(HostPng, KeepsTheResolution) {
    qlxhosttest::ScratchFolder folder;
    const Raster raster = qlxhosttest::Pattern(2, 2, 1, false, 1, 0);
    for (int32_t dpi : {72, 96, 144, 300, 1200}) {
        FILE* out = std::fopen((folder / "r.png").c_str(), "wb");
        std::string error;
        const qlxhost::Resolution resolution{dpi, dpi / 2};
        ASSERT_TRUE(qlxhost::WritePng(out, raster, &resolution, qlxhost::PngCompression::Small, error)) << error;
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

TEST(HostPng, RefusesWhatIsNoWholePng) {
    qlxhosttest::ScratchFolder folder;
    qlxhosttest::SavePng(folder / "whole.png", qlxhosttest::Pattern(40, 40, 3, true, 1, 1));
    std::vector<uint8_t> whole = qlxhosttest::FileBytes(folder / "whole.png");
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
        std::fclose(file);
        EXPECT_EQ(error.rfind(c.want, 0), 0u) << c.what << ": have \"" << error << "\", want \"" << c.want << "...\"";
    }
}

}  // namespace

namespace {

// A grey 2 x 2 PNG with gamma and a text chunk, or without.
void SavePngWithChunks(const std::string& path, bool gamma, bool text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 2, 2, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (gamma) png_set_gAMA(png, info, 0.45455);
    png_text note{};
    note.compression = PNG_TEXT_COMPRESSION_NONE;
    note.key = const_cast<char*>("Comment");
    note.text = const_cast<char*>("made here");
    if (text) png_set_text(png, info, &note, 1);
    png_write_info(png, info);
    uint8_t row[2] = {10, 200};
    for (int y = 0; y < 2; ++y) png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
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
        EXPECT_EQ(picture.dropped, c.dropped) << "gamma " << c.gamma << ", text " << c.text;
    }
}

}  // namespace
