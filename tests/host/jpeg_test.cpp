// JPEG files as layers: grey, colour, CMYK and YCCK as Adobe applications store them, progressive, and
// every EXIF orientation, written here with libjpeg-turbo and read back as the host reads them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cstdlib>
#include <vector>

#include "host/model/document_builder.h"
#include "tests/host/host_test_support.h"

namespace {

using qlxhost::Picture;
using qlxhost::Raster;

constexpr int kBlock = 8;  // one flat colour per 8 x 8 block codes all but exactly at quality 100

struct JpegFile {
    J_COLOR_SPACE space = JCS_RGB;
    int components = 3;
    bool progressive = false;
    int orientation = 0;  // 0: no EXIF marker
    bool ycck = false;    // CMYK samples stored as YCCK
};

// The APP1 marker of a little-endian EXIF block whose first IFD holds only the orientation.
std::vector<uint8_t> ExifOrientation(int orientation) {
    return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // TIFF head, IFD at 8
            1,   0,                                                   // one entry
            0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(orientation), 0, 0, 0,  // Orientation, SHORT
            0,   0,   0,   0};                                        // no next IFD
}

// Writes `samples` (interleaved, `spec.components` per pixel) as a JPEG of quality 100 without
// chroma subsampling.
void SaveJpeg(const std::string& path, int width, int height, const std::vector<uint8_t>& samples,
              const JpegFile& spec) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = spec.components;
    info.in_color_space = spec.space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    if (spec.ycck) jpeg_set_colorspace(&info, JCS_YCCK);
    for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (spec.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (spec.orientation != 0) {
        const std::vector<uint8_t> exif = ExifOrientation(spec.orientation);
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(samples.data()) + static_cast<size_t>(info.next_scanline) * width * spec.components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// Two blocks side by side, 16 x 8: `left` and `right`, each `components` samples.
std::vector<uint8_t> TwoBlocks(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right) {
    std::vector<uint8_t> samples;
    for (int y = 0; y < kBlock; ++y) {
        for (int x = 0; x < 2 * kBlock; ++x) samples.insert(samples.end(), (x < kBlock ? left : right).begin(), (x < kBlock ? left : right).end());
    }
    return samples;
}

// The pixel at (x, y) of every colour plane.
std::vector<int> PixelAt(const Raster& raster, int32_t x, int32_t y) {
    std::vector<int> pixel;
    for (int p = 0; p < raster.colourPlanes; ++p) pixel.push_back(raster.Row(p, y)[x]);
    return pixel;
}

void ExpectNear(const std::vector<int>& have, const std::vector<int>& want, const std::string& what) {
    ASSERT_EQ(have.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_LE(std::abs(have[i] - want[i]), 3) << what << ", sample " << i << ": have " << have[i] << ", want " << want[i];
    }
}

TEST(HostJpeg, EveryKindBecomesTheLayerItShows) {
    const struct {
        const char* what;
        JpegFile spec;
        std::vector<uint8_t> left, right;
        std::vector<int> wantLeft, wantRight;  // grey, or R, G, B
    } cases[] = {
        {"grey", {JCS_GRAYSCALE, 1, false, 0, false}, {30}, {220}, {30}, {220}},
        {"colour", {JCS_RGB, 3, false, 0, false}, {200, 40, 10}, {20, 90, 250}, {200, 40, 10}, {20, 90, 250}},
        {"progressive colour", {JCS_RGB, 3, true, 0, false}, {200, 40, 10}, {20, 90, 250}, {200, 40, 10}, {20, 90, 250}},
        // Stored inverted: 255 is no ink, so each colour is its value times K's over 255.
        {"CMYK", {JCS_CMYK, 4, false, 0, false}, {200, 40, 10, 255}, {255, 128, 0, 128}, {200, 40, 10}, {128, 64, 0}},
        {"YCCK", {JCS_CMYK, 4, false, 0, true}, {200, 40, 10, 255}, {255, 128, 0, 128}, {200, 40, 10}, {128, 64, 0}},
    };
    qlxhosttest::ScratchFolder f;
    for (const auto& c : cases) {
        SaveJpeg(f / "p.jpg", 2 * kBlock, kBlock, TwoBlocks(c.left, c.right), c.spec);
        Picture picture;
        std::string error;
        ASSERT_TRUE(qlxhost::LoadImage(f / "p.jpg", true, picture, error)) << c.what << ": " << error;
        EXPECT_EQ(picture.raster.width, 2 * kBlock) << c.what;
        EXPECT_EQ(picture.raster.height, kBlock) << c.what;
        EXPECT_FALSE(picture.raster.alpha) << c.what;
        ExpectNear(PixelAt(picture.raster, 2, 3), c.wantLeft, std::string(c.what) + ", left");
        ExpectNear(PixelAt(picture.raster, 13, 5), c.wantRight, std::string(c.what) + ", right");
    }
}

TEST(HostJpeg, TheExifOrientationTurnsThePictureUpright) {
    const std::vector<int> red = {250, 0, 0}, blue = {0, 0, 250};
    const struct {
        int orientation;
        int32_t width, height;
        std::vector<int> topLeft, bottomRight;
    } cases[] = {
        {1, 16, 8, red, blue}, {2, 16, 8, blue, red}, {3, 16, 8, blue, red}, {4, 16, 8, red, blue},
        {5, 8, 16, red, blue}, {6, 8, 16, red, blue}, {7, 8, 16, blue, red}, {8, 8, 16, blue, red},
    };
    qlxhosttest::ScratchFolder f;
    for (const auto& c : cases) {
        const std::string what = "orientation " + std::to_string(c.orientation);
        SaveJpeg(f / "turned.jpg", 2 * kBlock, kBlock, TwoBlocks({250, 0, 0}, {0, 0, 250}), {JCS_RGB, 3, false, c.orientation, false});
        qlxhosttest::ScratchFolder out;
        const qlxhosttest::RunResult r = qlxhosttest::RunQlx({"convert", f / "turned.jpg", out / "turned.qlx"});
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
        ASSERT_EQ(qlxhosttest::RunQlx({"convert", out / "turned.qlx", out / "merged.png"}).status, 0) << what;
        const Raster upright = qlxhosttest::LoadPngPixels(out / "merged.png");
        ASSERT_EQ(upright.width, c.width) << what;
        ASSERT_EQ(upright.height, c.height) << what;
        ExpectNear(PixelAt(upright, 0, 0), c.topLeft, what + ", top left");
        ExpectNear(PixelAt(upright, c.width - 1, c.height - 1), c.bottomRight, what + ", bottom right");
    }
}

TEST(HostJpeg, WhatIsNeitherPngNorJpegIsNamed) {
    qlxhosttest::ScratchFolder f;
    qlxhosttest::WriteBytes(f / "cut.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F'});
    qlxhosttest::WriteBytes(f / "text.jpg", {'h', 'e', 'l', 'l', 'o', '\n'});
    Picture picture;
    std::string error;
    EXPECT_FALSE(qlxhost::LoadImage(f / "cut.jpg", true, picture, error));
    EXPECT_EQ(error.rfind("bad JPEG: ", 0), 0u) << error;
    EXPECT_FALSE(qlxhost::LoadImage(f / "text.jpg", true, picture, error));
    EXPECT_EQ(error, "neither a PNG nor a JPEG file");
    // Cut inside its rows: libjpeg would make up the rest.
    const Raster pattern = qlxhosttest::Pattern(128, 128, 1, false, 1, 3);
    SaveJpeg(f / "whole.jpg", 128, 128, pattern.planes[0], {JCS_GRAYSCALE, 1, false, 0, false});
    std::vector<uint8_t> bytes = qlxhosttest::FileBytes(f / "whole.jpg");
    bytes.resize(bytes.size() * 2 / 3);
    qlxhosttest::WriteBytes(f / "short.jpg", bytes);
    EXPECT_FALSE(qlxhost::LoadImage(f / "short.jpg", true, picture, error));
    EXPECT_EQ(error, "bad JPEG: the data ends before the image does");
}

}  // namespace
