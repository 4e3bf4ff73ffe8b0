// qlx-example DIR: draws the layers of the bundled example as PNG files, so that the example
// document is made from pictures of known origin: a sky, a sun with a soft edge, grey hills and
// a label in a tiny bitmap font.
#include <cmath>
#include <cstdio>
#include <string>

#include "host/files/file_system.h"
#include "host/files/png_io.h"

namespace {

using qlxhost::Raster;

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 100;

Raster Blank(int32_t width, int32_t height, int colourPlanes, bool alpha) {
    Raster raster;
    std::string error;
    qlxhost::AllocateRaster(raster, width, height, colourPlanes, alpha, 1, error);
    return raster;
}

uint8_t Byte(double value) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, value)))); }

// Deep blue at the top to a pale haze at the horizon.
Raster Sky() {
    Raster sky = Blank(kWidth, kHeight, 3, false);
    for (int32_t y = 0; y < kHeight; ++y) {
        const double t = static_cast<double>(y) / (kHeight - 1);
        for (int32_t x = 0; x < kWidth; ++x) {
            sky.Row(0, y)[x] = Byte(40 + 170 * t);
            sky.Row(1, y)[x] = Byte(90 + 120 * t + 0.1 * x);
            sky.Row(2, y)[x] = Byte(200 + 40 * t);
        }
    }
    return sky;
}

// A disc whose alpha falls off over its last pixels.
Raster Sun() {
    constexpr int32_t kSize = 36;
    Raster sun = Blank(kSize, kSize, 3, true);
    for (int32_t y = 0; y < kSize; ++y) {
        for (int32_t x = 0; x < kSize; ++x) {
            const double d = std::hypot(x - (kSize - 1) / 2.0, y - (kSize - 1) / 2.0);
            sun.Row(0, y)[x] = 255;
            sun.Row(1, y)[x] = Byte(230 - 2 * d);
            sun.Row(2, y)[x] = Byte(80 - 3 * d);
            sun.Row(3, y)[x] = Byte((kSize / 2.0 - d) * 80);
        }
    }
    return sun;
}

// Grey hills with alpha: the sky shows above their ridge line.
Raster Hills() {
    constexpr int32_t kTall = 50;
    Raster hills = Blank(kWidth, kTall, 1, true);
    for (int32_t x = 0; x < kWidth; ++x) {
        const double ridge = 18 + 8 * std::sin(x / 17.0) + 5 * std::sin(x / 7.0 + 1);
        for (int32_t y = 0; y < kTall; ++y) {
            hills.Row(0, y)[x] = Byte(70 + y);
            hills.Row(1, y)[x] = Byte((y - ridge) * 255);
        }
    }
    return hills;
}

// "QLX" in a 5 x 7 font, two pixels per dot, on a transparent ground.
Raster Label() {
    static const char* const kGlyphs[3][7] = {
        {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"},
        {"#....", "#....", "#....", "#....", "#....", "#....", "#####"},
        {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"},
    };
    constexpr int kScale = 2;
    Raster label = Blank(3 * 6 * kScale, 7 * kScale, 3, true);
    for (int g = 0; g < 3; ++g) {
        for (int row = 0; row < 7 * kScale; ++row) {
            for (int column = 0; column < 5 * kScale; ++column) {
                const int32_t x = g * 6 * kScale + column;
                const bool dot = kGlyphs[g][row / kScale][column / kScale] == '#';
                for (int p = 0; p < 3; ++p) label.Row(p, row)[x] = 250;
                label.Row(3, row)[x] = dot ? 255 : 0;
            }
        }
    }
    return label;
}

bool Save(const std::string& folder, const char* name, const Raster& raster) {
    const std::string path = qlxhost::JoinPath(folder, name);
    const qlxhost::Resolution resolution{144, 144};
    std::string error;
    const bool ok = qlxhost::ReplaceFileWith(
        path, [&](FILE* file, std::string& cause) { return qlxhost::WritePng(file, raster, &resolution, qlxhost::PngCompression::Small, cause); },
        error);
    if (!ok) std::fprintf(stderr, "qlx-example: %s: %s\n", path.c_str(), error.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qlx-example DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::string error;
    if (!qlxhost::MakeFolders(folder, error)) {
        std::fprintf(stderr, "qlx-example: %s\n", error.c_str());
        return 1;
    }
    const bool ok = Save(folder, "sky.png", Sky()) && Save(folder, "sun.png", Sun()) &&
                    Save(folder, "hills.png", Hills()) && Save(folder, "label.png", Label());
    return ok ? 0 : 1;
}
