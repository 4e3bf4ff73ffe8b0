// Broken, truncated and hostile files, and streams that misbehave: the library answers null or
// fewer rows, never reports a row it did not decode, and leaks nothing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/fileio/zelFileIO.h"
#include "platform/fileio/zelFileIOControl.h"
#include "tests/fileio/test_support.h"
#include "tests/support/document_builder.h"

namespace fiotest {
namespace {

const char* FormatName(int32_t format) { return format == kCodecFormatLossless ? "PNG" : "JPEG"; }

// The delivered rows of `decoded` must be the first rows of `reference`.
void ExpectTrueRows(const Decoded& decoded, const Decoded& reference) {
    if (!decoded.started || decoded.rows == 0) return;
    ASSERT_LE(decoded.rows, reference.image.height) << "have more rows than the image";
    size_t bytes = static_cast<size_t>(decoded.rows) * reference.image.rowBytes();
    ASSERT_EQ(decoded.image.rowBytes(), reference.image.rowBytes());
    ASSERT_GE(decoded.image.pixels.size(), bytes);
    EXPECT_EQ(std::memcmp(decoded.image.pixels.data(), reference.image.pixels.data(), bytes), 0)
        << "a delivered row differs from the whole file's";
}

TEST(FileIoHostile, TruncatedFilesGiveTrueRowsOrNothing) {
    for (int32_t format : {kCodecFormatLossless, kCodecFormatLossy}) {
        for (int32_t channels : {1, 3}) {
            SCOPED_TRACE(std::string(FormatName(format)) + " " + std::to_string(channels) + "ch");
            bool png = format == kCodecFormatLossless;
            Image image = png ? NoiseImage(64, 48, channels, 5) : SmoothImage(64, 48, channels);
            Encoded encoded = EncodeWith(format, image);
            ASSERT_TRUE(encoded.ok);
            const std::vector<uint8_t>& whole = encoded.file;
            Decoded reference = DecodeImage(format, whole);
            ASSERT_EQ(reference.rows, 48);
            // Past this many bytes only the end marker is missing.
            size_t pixelsEnd = whole.size() - (png ? 12 : 2);
            size_t size = whole.size();
            for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{8}, size_t{20}, size_t{33}, size_t{60}, size / 4,
                               size / 2, size * 3 / 4, pixelsEnd - 1, pixelsEnd, size - 1}) {
                SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(size));
                Decoded decoded = DecodeImage(format, std::vector<uint8_t>(whole.begin(), whole.begin() + cut), 5);
                ExpectTrueRows(decoded, reference);
                if (decoded.started && cut < pixelsEnd) {
                    EXPECT_LT(decoded.rows, 48) << "have every row from a file cut inside its pixels";
                }
            }
        }
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

// Offsets of the start-of-scan markers of a JPEG.
std::vector<size_t> ScanStarts(const std::vector<uint8_t>& jpeg) {
    std::vector<size_t> starts;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) starts.push_back(i);
    return starts;
}

TEST(FileIoHostile, ProgressiveJpegMissingScansGivesNoRows) {
    // libjpeg itself takes a cut between two scans for the end of the image and says nothing.
    Image image = SmoothImage(40, 32, 3);
    std::vector<uint8_t> whole = DirectEncodeJpeg({40, 32, 3, ToRgb(image), true, {}});
    std::vector<size_t> scans = ScanStarts(whole);
    ASSERT_GT(scans.size(), size_t{3});
    for (size_t i = 1; i < scans.size(); ++i) {
        SCOPED_TRACE("cut before scan " + std::to_string(i + 1) + " of " + std::to_string(scans.size()));
        Decoded decoded = DecodeImage(kCodecFormatLossy, std::vector<uint8_t>(whole.begin(), whole.begin() + scans[i]));
        EXPECT_EQ(decoded.rows, 0) << "rows of an image missing scans";
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoHostile, DamageMidwayStopsTheRows) {
    for (int32_t channels : {1, 3}) {
        SCOPED_TRACE(std::to_string(channels) + "ch");
        // JPEG: an end marker in the middle of the pixel data; the rows before it are true.
        Image smooth = SmoothImage(64, 64, channels);
        std::vector<uint8_t> jpeg = EncodeWith(kCodecFormatLossy, smooth).file;
        Decoded reference = DecodeImage(kCodecFormatLossy, jpeg);
        std::vector<size_t> scans = ScanStarts(jpeg);
        ASSERT_EQ(scans.size(), size_t{1});
        size_t dataStart = scans[0] + 2 + (size_t{jpeg[scans[0] + 2]} << 8 | jpeg[scans[0] + 3]);
        std::vector<uint8_t> damaged = jpeg;
        size_t middle = (dataStart + jpeg.size()) / 2;
        damaged[middle] = 0xFF;
        damaged[middle + 1] = 0xD9;
        Decoded decoded = DecodeImage(kCodecFormatLossy, damaged, 8);
        ExpectTrueRows(decoded, reference);
        EXPECT_LT(decoded.rows, 64) << "JPEG: rows past the damage";

        // PNG: a changed byte in the compressed pixels fails the chunk's check at the latest.
        Image noise = NoiseImage(64, 64, channels, 6);
        std::vector<uint8_t> png = EncodeWith(kCodecFormatLossless, noise).file;
        png[png.size() / 2] ^= 0x10;
        EXPECT_LT(DecodeImage(kCodecFormatLossless, png, 8).rows, 64) << "PNG: every row of a damaged file";
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoHostile, OtherDataIsNotOpened) {
    Image image = SmoothImage(20, 20, 3);
    std::vector<uint8_t> png = EncodeWith(kCodecFormatLossless, image).file;
    std::vector<uint8_t> jpeg = EncodeWith(kCodecFormatLossy, image).file;
    std::vector<uint8_t> badPng = png, badJpeg = jpeg;
    badPng[1] ^= 0x20;   // "PNG" -> "pNG"
    badJpeg[1] = 0xD9;   // starts with an end of image
    struct Case {
        const char* what;
        int32_t format;
        const std::vector<uint8_t>* file;
    };
    const Case cases[] = {
        {"PNG with a wrong signature", kCodecFormatLossless, &badPng},
        {"JPEG that does not start with SOI", kCodecFormatLossy, &badJpeg},
        {"JPEG opened as PNG", kCodecFormatLossless, &jpeg},
        {"PNG opened as JPEG", kCodecFormatLossy, &png},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DecodeImage(c.format, *c.file).opened);
    }
    qlxtest::MemoryStream file(png);
    ImageInfo info = {};
    EXPECT_EQ(zelIOOpenImage(0, file.stream(), &info, 3, 0), nullptr) << "format 3";
    EXPECT_EQ(zelIOOpenImage(0, nullptr, &info, kCodecFormatLossless, 0), nullptr);
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

// A PNG whose header claims a huge image, followed by a few bytes of pixels.
std::vector<uint8_t> HugePngHead(uint32_t width, uint32_t height, bool interlaced) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<uint8_t>(v >> shift));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
    PutPngChunk(png, "IHDR", ihdr);
    std::vector<uint8_t> raw(400, 0);
    std::vector<uint8_t> packed(compressBound(raw.size()));
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, raw.data(), raw.size());
    packed.resize(packedSize);
    PutPngChunk(png, "IDAT", packed);
    PutPngChunk(png, "IEND", {});
    return png;
}

// A small real JPEG whose frame is made to claim `width` x `height`.
std::vector<uint8_t> HugeJpegHead(bool progressive, uint16_t width, uint16_t height) {
    Image image = NoiseImage(16, 16, 3, 2);
    std::vector<uint8_t> jpeg = DirectEncodeJpeg({16, 16, 3, ToRgb(image), progressive, {}});
    int32_t frame = FindJpegFrame(jpeg);
    if (frame < 0) return {};
    size_t at = static_cast<size_t>(frame) + 5;
    jpeg[at] = static_cast<uint8_t>(height >> 8);
    jpeg[at + 1] = static_cast<uint8_t>(height);
    jpeg[at + 2] = static_cast<uint8_t>(width >> 8);
    jpeg[at + 3] = static_cast<uint8_t>(width);
    return jpeg;
}

// A legal grey progressive JPEG of 11 scans per coefficient, 704 in all: libjpeg reads it, but so
// many scans are the shape of a scan bomb.
std::vector<uint8_t> ManyScansJpeg() {
    Image image = SmoothImage(16, 16, 1);
    JpegRecipe recipe = {16, 16, 1, image.pixels, false, {}};
    for (int k = 0; k < 64; ++k) {
        recipe.scans.insert(recipe.scans.end(), {k, k, 0, 10});
        for (int bit = 10; bit > 0; --bit) recipe.scans.insert(recipe.scans.end(), {k, k, bit, bit - 1});
    }
    return DirectEncodeJpeg(recipe);
}

TEST(FileIoHostile, HostileHeadsFailFast) {
    std::vector<uint8_t> manyScans = ManyScansJpeg();
    ASSERT_TRUE(DirectDecodeJpeg(manyScans).ok) << "the many-scan file is not a valid JPEG";
    struct Case {
        const char* what;
        int32_t format;
        std::vector<uint8_t> file;
        bool mayOpen;  // the head alone is within the limits
    };
    const Case cases[] = {
        {"PNG 65535x65535 in a hundred bytes", kCodecFormatLossless, HugePngHead(65535, 65535, false), true},
        {"interlaced PNG 65535x65535 (past the whole-image cap)", kCodecFormatLossless, HugePngHead(65535, 65535, true),
         false},
        {"interlaced PNG 10000x10000 (just past the cap)", kCodecFormatLossless, HugePngHead(10000, 10000, true), false},
        {"PNG 65536 wide", kCodecFormatLossless, HugePngHead(65536, 1, false), false},
        {"baseline JPEG claiming 65500x65500", kCodecFormatLossy, HugeJpegHead(false, 65500, 65500), true},
        {"progressive JPEG claiming 65500x65500", kCodecFormatLossy, HugeJpegHead(true, 65500, 65500), false},
        {"baseline JPEG claiming 65535x65535", kCodecFormatLossy, HugeJpegHead(false, 65535, 65535), false},
        {"JPEG of 704 scans", kCodecFormatLossy, manyScans, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.file.empty());
        Decoded decoded = DecodeImage(c.format, c.file, 64);
        if (!c.mayOpen) {
            EXPECT_FALSE(decoded.opened) << "have an image, want null";
        }
        if (decoded.started) {
            EXPECT_LT(decoded.rows, decoded.image.height) << "have rows the file does not hold";
        }
        EXPECT_EQ(zelIOTestOpenImages(), 0);
    }
}

// Whether the library opens `file` as a JPEG, read through a window as the plug-in reads it.
bool OpensAsJpeg(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> data(100 + file.size(), 0x11);
    std::copy(file.begin(), file.end(), data.begin() + 100);
    qlxtest::MemoryStream stream(std::move(data));
    Window window(stream, 100);
    ImageInfo info = {};
    info.structSize = sizeof info;
    ZelIOImage* handle = zelIOOpenImage(0, window.stream(), &info, kCodecFormatLossy, 0);
    zelIOCloseImage(handle);
    return handle != nullptr;
}

// A progressive JPEG may take each scan over every block for a few bytes a scan: one whose scans x
// blocks pass the budget (100 scans over the largest image decoded whole) is refused at open,
// before any scan is decoded; sound progressive images, large or small, open.
TEST(FileIoHostile, ProgressiveWorkPastTheBudgetIsRefusedAtOpen) {
    const std::vector<qlxtest::JpegScan> many = qlxtest::OneCoefficientScans(7);  // 442 scans
    const std::vector<qlxtest::JpegScan> fewer = qlxtest::OneCoefficientScans(1);  // 64 scans
    ASSERT_EQ(many.size(), 442u);
    struct Case {
        const char* what;
        uint16_t side;
        const std::vector<qlxtest::JpegScan>& scans;
        bool opens;
    } cases[] = {
        {"442 scans over 11000 x 11000, 8.4e8 block visits", 11000, many, false},
        {"442 scans over 5520 x 5520, just past the budget", 5520, many, false},
        {"442 scans over 5504 x 5504, just within it", 5504, many, true},
        {"64 scans over 11000 x 11000", 11000, fewer, true},
        {"442 scans over 64 x 64", 64, many, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OpensAsJpeg(qlxtest::ZeroProgressiveJpeg(c.side, c.side, c.scans)), c.opens);
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

// The many-scan files above are real JPEGs: a small one decodes, in both backends, to the mid grey
// of all-zero coefficients.
TEST(FileIoHostile, ZeroProgressiveJpegsDecode) {
    std::vector<uint8_t> jpeg = qlxtest::ZeroProgressiveJpeg(40, 24, qlxtest::OneCoefficientScans(7));
    DirectImage direct = DirectDecodeJpeg(jpeg);
    ASSERT_TRUE(direct.ok && direct.progressive) << "libjpeg does not read it";
    Decoded decoded = DecodeImage(kCodecFormatLossy, jpeg);
    ASSERT_EQ(decoded.rows, 24);
    for (uint8_t value : decoded.image.pixels) ASSERT_EQ(value, 128);
}

// The offset of the first marker `code` in `jpeg`, 0 when there is none.
size_t FindMarker(const std::vector<uint8_t>& jpeg, uint8_t code) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    }
    return 0;
}

// Huffman tables a decoder cannot code with: counts that add up past the 256 symbols a table
// holds, and a scan that names a table never defined.
TEST(FileIoHostile, HuffmanTablesThatCannotServeGiveNoRows) {
    std::vector<uint8_t> jpeg = EncodeWith(kCodecFormatLossy, SmoothImage(16, 16, 3)).file;
    size_t table = FindMarker(jpeg, 0xC4), scan = FindMarker(jpeg, 0xDA);
    ASSERT_NE(table, 0u);
    ASSERT_NE(scan, 0u);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    for (size_t counts : {size_t{1}, size_t{8}, size_t{15}, size_t{16}}) {
        std::vector<uint8_t> damaged = jpeg;
        // Marker, length, class and slot, then the 16 counts.
        for (size_t k = 0; k < counts; ++k) damaged[table + 5 + k] = 0xFF;
        cases.emplace_back(std::to_string(counts) + " counts of 255", damaged);
    }
    // The data ends inside such a table, just after its counts.
    std::vector<uint8_t> cut = cases.back().second;
    cut.resize(table + 5 + 16);
    cases.emplace_back("data ending after 16 counts of 255", cut);
    // Marker, length, component count, then the first component's id and its two table slots.
    std::vector<uint8_t> undefined = jpeg;
    undefined[scan + 6] = 0x03;
    cases.emplace_back("AC table 3, never defined", undefined);
    for (const auto& [what, file] : cases) {
        SCOPED_TRACE(what);
        EXPECT_LT(DecodeImage(kCodecFormatLossy, file, 16).rows, 16);
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoHostile, DamagedBytesNeverCrashOrLeak) {
    for (int32_t format : {kCodecFormatLossless, kCodecFormatLossy}) {
        SCOPED_TRACE(FormatName(format));
        Image image = SmoothImage(24, 16, 3);
        std::vector<uint8_t> whole = EncodeWith(format, image).file;
        for (size_t at = 0; at < whole.size(); at += 3) {
            for (uint8_t flip : {uint8_t{0x5A}, uint8_t{0xFF}}) {
                std::vector<uint8_t> damaged = whole;
                damaged[at] ^= flip;
                Decoded decoded = DecodeImage(format, damaged, 3);
                ASSERT_LE(decoded.rows, 16) << "byte " << at;
            }
        }
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoHostile, ShortReadsFailCleanly) {
    for (int32_t format : {kCodecFormatLossless, kCodecFormatLossy}) {
        SCOPED_TRACE(FormatName(format));
        Image image = NoiseImage(256, 256, 3, 8);
        std::vector<uint8_t> whole = EncodeWith(format, image, 100).file;
        ASSERT_GT(whole.size(), size_t{100000}) << "the file should span several reads";
        Decoded reference = DecodeImage(format, whole);
        for (int32_t at : {1, 2, 3}) {
            SCOPED_TRACE("short read at call " + std::to_string(at));
            qlxtest::MemoryStream file(whole);
            file.shortReadAt = at;
            file.shortReadBytes = 100;
            Decoded decoded;
            ZelIOImage* handle = zelIOOpenImage(0, file.stream(), &decoded.info, format, 0);
            if (handle != nullptr && zelIOStartReadImage(handle, &decoded.page) == 0) {
                decoded.started = true;
                decoded.image = {256, 256, 3, std::vector<uint8_t>(256 * 256 * 3)};
                uint8_t* planes[1] = {decoded.image.pixels.data()};
                decoded.rows = zelIOReadRows(handle, 256, planes, 768);
                EXPECT_EQ(zelIOReadRows(handle, 256, planes, 768), 0) << "rows after a failure";
            }
            zelIOCloseImage(handle);
            ExpectTrueRows(decoded, reference);
            EXPECT_LT(decoded.rows, 256);
        }
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoHostile, RefusedWritesFailCleanly) {
    struct Fault {
        const char* what;
        int32_t refuseFrom, capacity, shortAt;
        int32_t refusingWrite;  // the write call that is refused: none may follow it
    };
    const Fault faults[] = {
        {"refuses every write", 1, -1, 0, 1},
        {"refuses from the second write", 2, -1, 0, 2},
        {"full device", 0, 0, 0, 1},
        {"full after 5000 bytes", 0, 5000, 0, 1},
        {"second write short", 0, -1, 2, 2},
    };
    for (int32_t format : {kCodecFormatLossless, kCodecFormatLossy}) {
        Image image = NoiseImage(512, 512, 3, 4);
        LosslessOptions lossless = {0, 24, 1};
        LossyOptions lossy = {0, 100};
        const void* options = format == kCodecFormatLossless ? static_cast<const void*>(&lossless) : &lossy;
        ASSERT_GT(EncodeImage(format, image, options).file.size(), size_t{200000}) << "want a file of several writes";
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(FormatName(format)) + ", " + f.what);
            qlxtest::MemoryStream file;
            file.refuseWritesFrom = f.refuseFrom;
            file.capacity = f.capacity;
            file.shortWriteAt = f.shortAt;
            file.shortWriteBytes = 10;
            EncodeParams params = qlxtest::CodecParams(format, 3, 512, 512, options);
            ZelIOImage* handle = zelIOCreateImage(0, file.stream(), &params, nullptr, 0);
            ASSERT_NE(handle, nullptr) << "create writes nothing, so it cannot fail";
            int32_t taken = 0;
            if (zelIOStartWriteImage(handle) == 0) {
                for (int32_t y = 0; y < 512; y += 16) {
                    uint8_t* planes[1] = {const_cast<uint8_t*>(image.row(y))};
                    int32_t n = zelIOWriteRows(handle, 16, planes, image.rowBytes());
                    taken += n;
                    if (n < 16) break;
                }
            }
            EXPECT_LE(taken, 512);
            EXPECT_NE(zelIOCloseImage(handle), 0) << "close reported a whole image";
            EXPECT_EQ(file.writes, f.refusingWrite) << "writes went on after the stream refused";
            EXPECT_EQ(zelIOTestOpenImages(), 0);
        }
    }
}

}  // namespace
}  // namespace fiotest
