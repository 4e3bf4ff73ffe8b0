// Images written and read back through the API, and the files it writes read by libpng and
// libjpeg directly.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/fileio/zelFileIO.h"
#include "platform/fileio/zelFileIOControl.h"
#include "tests/fileio/test_support.h"

namespace fiotest {
namespace {

// Labels for failure messages; each value other than the lossless one reads as JPEG.
const char* FormatName(int32_t format) { return format == kCodecFormatLossless ? "PNG" : "JPEG"; }

struct Case {
    int32_t format;
    int32_t channels;
    int32_t width;
    int32_t height;
};

// Gives for example "PNG 3ch 300x200", so a failure inside a loop names its case.
std::string Describe(const Case& c) {
    return std::string(FormatName(c.format)) + " " + std::to_string(c.channels) + "ch " + std::to_string(c.width) +
           "x" + std::to_string(c.height);
}

// 37x23 is a multiple of 8 in neither direction (4 x 8 + 5 by 2 x 8 + 7), so JPEG has to fill
// partial blocks at both edges. 1x1 is the smallest image, and 300x200 needs many calls when rows
// go in small groups.
const Case kCases[] = {
    {kCodecFormatLossless, 1, 37, 23}, {kCodecFormatLossless, 3, 37, 23}, {kCodecFormatLossless, 1, 1, 1},
    {kCodecFormatLossless, 3, 300, 200}, {kCodecFormatLossy, 1, 37, 23},   {kCodecFormatLossy, 3, 37, 23},
    {kCodecFormatLossy, 1, 1, 1},        {kCodecFormatLossy, 3, 300, 200},
};

// Quality 90 on the smooth test image measures 44 dB in colour (4:2:0) and 54 dB in grey; the
// bound leaves room for another libjpeg build, none for swapped channels (10 dB).
constexpr double kLossyPsnrBound = 38.0;

TEST(FileIoRoundTrip, ImagesComeBackThroughAWindow) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(Describe(c));
        bool lossless = c.format == kCodecFormatLossless;
        // Noise gives a lossless codec no easy pattern and must return exactly. A lossy codec
        // would damage noise heavily, so it gets a smooth image whose error can be held to a
        // bound.
        Image image = lossless ? NoiseImage(c.width, c.height, c.channels, 7) : SmoothImage(c.width, c.height, c.channels);
        Encoded encoded = EncodeWith(c.format, image);
        ASSERT_TRUE(encoded.ok);
        EXPECT_TRUE(encoded.prefixIntact) << "bytes before the window's position 0 were touched";
        EXPECT_FALSE(encoded.seekedFromEnd);

        Decoded decoded = DecodeImage(c.format, encoded.file);
        ASSERT_TRUE(decoded.opened && decoded.started);
        ASSERT_EQ(decoded.rows, c.height);
        // The sizes must agree before the pixel comparison and the PSNR below mean anything.
        ASSERT_EQ(decoded.image.pixels.size(), image.pixels.size());
        if (lossless) {
            EXPECT_TRUE(decoded.image.pixels == image.pixels) << "lossless round trip changed pixels";
        } else if (c.width > 1) {
            // The 1x1 lossy cases stop at the row and size checks above; only larger images are
            // held to the bound.
            double psnr = Psnr(decoded.image.pixels, image.pixels);
            EXPECT_GE(psnr, kLossyPsnrBound) << "have " << psnr << " dB, want at least " << kLossyPsnrBound;
        }
    }
    // Every image opened above must be closed again by now, so a non-zero count points to a leaked
    // one. The other tests end with the same check.
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoRoundTrip, WrittenBytesAreOrdinaryFiles) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(Describe(c));
        Image image = SmoothImage(c.width, c.height, c.channels);
        Encoded encoded = EncodeWith(c.format, image);
        ASSERT_TRUE(encoded.ok);
        if (c.format == kCodecFormatLossless) {
            DirectImage direct = DirectDecodePng(encoded.file);
            ASSERT_TRUE(direct.ok) << "libpng could not read the file";
            EXPECT_EQ(direct.bitDepth, 8);
            EXPECT_EQ(direct.colorType, c.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
            EXPECT_EQ(direct.interlace, PNG_INTERLACE_NONE);
            EXPECT_EQ(direct.width, c.width);
            EXPECT_EQ(direct.height, c.height);
            // The direct decoder returns the samples as stored in the file, so the source is first
            // brought into R, G, B order for comparison.
            EXPECT_TRUE(direct.pixels == ToRgb(image)) << "the file does not hold the pixels in R, G, B order";
        } else {
            // The result is used as the index of a marker's 0xFF byte, so the byte after it tells
            // the frame type: 0xC0 is baseline, 0xC2 would be progressive. A negative result means
            // no frame was found.
            int32_t frame = FindJpegFrame(encoded.file);
            ASSERT_GE(frame, 0);
            EXPECT_EQ(encoded.file[static_cast<size_t>(frame) + 1], 0xC0) << "have a frame that is not baseline";
            DirectImage direct = DirectDecodeJpeg(encoded.file);
            ASSERT_TRUE(direct.ok) << "libjpeg could not read the file";
            EXPECT_EQ(direct.channels, c.channels);
            EXPECT_EQ(direct.width, c.width);
            EXPECT_EQ(direct.height, c.height);
            // Only the channel order may differ.
            Decoded decoded = DecodeImage(c.format, encoded.file);
            // Both sides decode the same file, so compression loss cancels out and no quality
            // bound is needed here.
            ExpectLibjpegPixels(ToRgb(decoded.image), direct.pixels);
        }
    }
}

TEST(FileIoRoundTrip, RowsPerCallDoNotChangeTheBytes) {
    for (const Case& c : kCases) {
        // Drops the 1x1 cases, where splitting the rows means nothing. The remaining heights, 23
        // and 200, are both larger than the largest group of 7.
        if (c.height < 10) continue;
        SCOPED_TRACE(Describe(c));
        Image image = NoiseImage(c.width, c.height, c.channels, 3);
        Encoded whole = EncodeWith(c.format, image);
        ASSERT_TRUE(whole.ok);
        // The reference is the decoded file rather than the source image, because noise does not
        // survive the lossy format unchanged.
        Decoded wholeDecoded = DecodeImage(c.format, whole.file);
        // One row is the smallest step. Seven never lines up with JPEG's 8-row blocks and leaves a
        // short last group: 23 = 3 x 7 + 2 and 200 = 28 x 7 + 4.
        for (int32_t perCall : {1, 7}) {
            SCOPED_TRACE("rows per call " + std::to_string(perCall));
            Encoded piecewise = EncodeWith(c.format, image, 90, perCall);
            ASSERT_TRUE(piecewise.ok);
            EXPECT_TRUE(piecewise.file == whole.file) << "have different files for different rows per call";
            Decoded decoded = DecodeImage(c.format, whole.file, perCall);
            EXPECT_EQ(decoded.rows, c.height);
            EXPECT_TRUE(decoded.image.pixels == wholeDecoded.image.pixels)
                << "have different pixels for different rows per call";
        }
    }
}

// Covers both directions of the API: writing from a source walked upwards must give the same file
// as walking it downwards, and reading with a negative row distance must fill the buffer from its
// last row to its first.
TEST(FileIoRoundTrip, NegativeDistanceRunsFromTheLastRowUp) {
    for (int32_t format : {kCodecFormatLossless, kCodecFormatLossy}) {
        for (int32_t channels : {1, 3}) {
            SCOPED_TRACE(std::string(FormatName(format)) + " " + std::to_string(channels) + "ch");
            Image image = NoiseImage(21, 17, channels, 11);
            Encoded forward = EncodeWith(format, image);
            // The depth of 8 or 24 has to match the image, since creating an image with options
            // for another depth is refused.
            LosslessOptions lossless = {0, 8 * channels, 1};
            LossyOptions lossy = {0, 90};
            // The two option types are unrelated, so one branch is cast to const void* to give the
            // conditional a common type.
            const void* options = format == kCodecFormatLossless ? static_cast<const void*>(&lossless) : &lossy;
            Encoded upward = EncodeImage(format, image, options, 5, /*bottomUp=*/true);
            ASSERT_TRUE(forward.ok && upward.ok);
            EXPECT_TRUE(upward.file == forward.file) << "rows taken upwards gave a different file";

            Decoded reference = DecodeImage(format, forward.file);
            // Filling upwards puts image row 0 into the last buffer row, so the buffer should
            // equal the normal decode with its rows reversed.
            Image expected = FlippedRows(reference.image);
            // Declared before the handle so that it is destroyed after it; the open image must not
            // outlive its stream.
            qlxtest::MemoryStream file(forward.file);
            ImageInfo info = {};
            PageInfo page = {};
            ImageHandle handle(zelIOOpenImage(0, file.stream(), &info, format, 0));
            ASSERT_NE(handle, nullptr);
            ASSERT_EQ(zelIOStartReadImage(handle.get(), &page), 0);
            std::vector<uint8_t> buffer(expected.pixels.size(), 0);
            int32_t rows = 0;
            while (rows < image.height) {
                // Points at the buffer row for the next image row. With 17 rows the first call
                // starts at row 16 and fills 16 down to 13, the next starts at 12. The fifth call
                // asks for 4 rows with one left, so a reader that ignored the end would write in
                // front of the buffer.
                uint8_t* planes[1] = {buffer.data() + static_cast<size_t>(image.height - 1 - rows) * page.rowBytes};
                int32_t got = zelIOReadRows(handle.get(), 4, planes, -page.rowBytes);
                // Also ends the loop: a reader that returns 0 too early would otherwise keep it
                // running forever.
                ASSERT_GT(got, 0);
                rows += got;
            }
            EXPECT_TRUE(buffer == expected.pixels) << "the buffer was not filled from its last row up";
        }
    }
}

// Every byte of a record outside `changed` ranges must be as before.
template <typename Record>
void ExpectOnlyChanged(const Record& before, const Record& after, std::initializer_list<std::pair<size_t, size_t>> changed,
                       const char* what) {
    // Compares raw bytes, so a stray write shows up even where the struct has no named field. Each
    // allowed range is an offset and a length: {24, 4} permits bytes 24 to 27.
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&before);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&after);
    for (size_t i = 0; i < sizeof(Record); ++i) {
        bool allowed = false;
        for (auto range : changed) allowed = allowed || (i >= range.first && i < range.first + range.second);
        if (!allowed && a[i] != b[i]) {
            ADD_FAILURE() << what << " byte " << i << ": have " << int(b[i]) << ", want it untouched (" << int(a[i]) << ")";
            // Stops at the first difference, so one stray write does not flood the log with a
            // failure per byte.
            return;
        }
    }
}

TEST(FileIoRoundTrip, OpenAndStartReadFillOnlyTheirFields) {
    for (int32_t format : {kCodecFormatLossless, kCodecFormatLossy}) {
        for (int32_t channels : {1, 3}) {
            SCOPED_TRACE(std::string(FormatName(format)) + " " + std::to_string(channels) + "ch");
            Image image = SmoothImage(45, 19, channels);
            Encoded encoded = EncodeWith(format, image);
            ASSERT_TRUE(encoded.ok);
            qlxtest::MemoryStream file(encoded.file);

            ImageInfo info;
            // A non-zero pattern makes stray writes visible, including zeros, which a cleared
            // record would hide. The copy taken next is what untouched bytes are compared with.
            std::memset(&info, 0xA5, sizeof info);
            ImageInfo infoBefore = info;
            ImageHandle handle(zelIOOpenImage(0, file.stream(), &info, format, 0));
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(info.width, 45);
            EXPECT_EQ(info.height, 19);
            EXPECT_EQ(info.bitsPerChannel, 8 * channels) << "the word at 24 holds the bits per pixel";
            // Only bytes 1068 to 1075 and 24 to 27 may differ from the pattern.
            ExpectOnlyChanged(infoBefore, info, {{1068, 8}, {24, 4}}, "ImageInfo");

            PageInfo page;
            std::memset(&page, 0x5A, sizeof page);
            PageInfo pageBefore = page;
            ASSERT_EQ(zelIOStartReadImage(handle.get(), &page), 0);
            EXPECT_EQ(page.left, 0);
            EXPECT_EQ(page.top, 0);
            EXPECT_EQ(page.right, 45);
            EXPECT_EQ(page.bottom, 19);
            // Rows are packed without padding: 45 pixels of 3 channels take 135 bytes, not a
            // multiple of 4.
            EXPECT_EQ(page.rowBytes, 45 * channels);
            // The value depends on the format alone: 2 for PNG and 1 for JPEG, for grey and colour
            // alike.
            EXPECT_EQ(page.rowOrder, format == kCodecFormatLossless ? 2 : 1);
            EXPECT_EQ(page.word16, 0);
            int paletteSet = 0;
            // The palette held 0x5A before the call, so finding only zeros proves that the call
            // cleared it.
            for (uint8_t b : page.palette) paletteSet += b != 0;
            EXPECT_EQ(paletteSet, 0) << "palette bytes set; want all zeros";
            // The three ranges join up: 16 to 19, 20 to 1051 and 1052 to 1075. In effect bytes 0
            // to 15 and any from 1076 on must stay as they were.
            ExpectOnlyChanged(pageBefore, page, {{16, 4}, {20, 1032}, {1052, 24}}, "PageInfo");
        }
    }
}

TEST(FileIoRoundTrip, RowsAreNeverDeliveredPastTheEnd) {
    for (int32_t format : {kCodecFormatLossless, kCodecFormatLossy}) {
        SCOPED_TRACE(FormatName(format));
        Image image = SmoothImage(16, 12, 3);
        Encoded encoded = EncodeWith(format, image);
        qlxtest::MemoryStream file(encoded.file);
        ImageInfo info = {};
        PageInfo page = {};
        ImageHandle handle(zelIOOpenImage(0, file.stream(), &info, format, 0));
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(zelIOStartReadImage(handle.get(), &page), 0);
        // Room for 40 rows, more than the 30 asked for below, so a reader that ran past the image
        // would still write inside the buffer and be caught by the fill value.
        std::vector<uint8_t> buffer(static_cast<size_t>(page.rowBytes) * 40, 0xCD);
        uint8_t* planes[1] = {buffer.data()};
        EXPECT_EQ(zelIOReadRows(handle.get(), 5, planes, page.rowBytes), 5);
        // Five of the 12 rows are gone, so 7 remain. They land at the start of the buffer again,
        // over the first five, which makes row 7 the first one that neither call may touch.
        EXPECT_EQ(zelIOReadRows(handle.get(), 30, planes, page.rowBytes), 7) << "asked past the end";
        EXPECT_EQ(buffer[static_cast<size_t>(page.rowBytes) * 7], 0xCD) << "a row past the image was written";
        // At the end of the image the answer is 0 rows, and asking is not an error.
        EXPECT_EQ(zelIOReadRows(handle.get(), 1, planes, page.rowBytes), 0);
        handle.reset();

        // Writing: the image takes only the rows it has.
        qlxtest::MemoryStream out;
        EncodeParams params = qlxtest::CodecParams(format, 3, 16, 12, nullptr);
        ImageHandle writer(zelIOCreateImage(0, out.stream(), &params, nullptr, 0));
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(zelIOStartWriteImage(writer.get()), 0);
        std::vector<uint8_t> rows(image.pixels);
        // Grows the source from 12 rows to 36, so all 30 rows offered below are backed by real
        // memory even if the writer took too many.
        rows.resize(rows.size() * 3);
        uint8_t* source[1] = {rows.data()};
        EXPECT_EQ(zelIOWriteRows(writer.get(), 30, source, image.rowBytes()), 12);
        EXPECT_EQ(zelIOWriteRows(writer.get(), 1, source, image.rowBytes()), 0);
        // release hands the image over to this call, so the handle does not close it a second
        // time. The zero result confirms that 12 rows made a complete image.
        EXPECT_EQ(zelIOCloseImage(writer.release()), 0);
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoRoundTrip, CloseTellsAnIncompleteImage) {
    Image image = SmoothImage(16, 12, 3);
    uint8_t* source[1] = {image.pixels.data()};
    for (int32_t format : {kCodecFormatLossless, kCodecFormatLossy}) {
        SCOPED_TRACE(FormatName(format));
        EncodeParams params = qlxtest::CodecParams(format, 3, 16, 12, nullptr);
        // Hides the file's own Case inside this loop; here a case says whether writing is started
        // and how many rows follow.
        struct Case {
            const char* what;
            bool start;
            int32_t rows;
        };
        for (Case c : {Case{"never started", false, 0}, Case{"no rows", true, 0}, Case{"5 rows of 12", true, 5}}) {
            SCOPED_TRACE(c.what);
            qlxtest::MemoryStream out;
            // A plain pointer, because the test closes the image itself to see the result. The
            // close must free the image even when it reports failure, which the count at the end
            // checks.
            ZelIOImage* writer = zelIOCreateImage(0, out.stream(), &params, nullptr, 0);
            ASSERT_NE(writer, nullptr);
            if (c.start) {
                EXPECT_EQ(zelIOStartWriteImage(writer), 0);
            }
            if (c.rows > 0) {
                EXPECT_EQ(zelIOWriteRows(writer, c.rows, source, image.rowBytes()), c.rows);
            }
            EXPECT_NE(zelIOCloseImage(writer), 0) << "have 0, want non-zero for an image with rows missing";
        }
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

// A reader's codec state is never handed to a writing call, nor a writer's to a reading one.
TEST(FileIoRoundTrip, CallsOfTheOtherSideAreRefused) {
    Image image = SmoothImage(16, 12, 3);
    const int32_t rowBytes = image.rowBytes();
    for (int32_t format : {kCodecFormatLossless, kCodecFormatLossy}) {
        SCOPED_TRACE(FormatName(format));
        // File and pixels are produced before the misdirected calls, so they can serve as the
        // undisturbed result for both images.
        Encoded encoded = EncodeWith(format, image);
        Decoded expected = DecodeImage(format, encoded.file);
        qlxtest::MemoryStream in(encoded.file);
        ImageInfo info = {};
        PageInfo page = {};
        ImageHandle reader(zelIOOpenImage(0, in.stream(), &info, format, 0));
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(zelIOStartReadImage(reader.get(), &page), 0);
        qlxtest::MemoryStream out;
        EncodeParams params = qlxtest::CodecParams(format, 3, 16, 12, nullptr);
        ImageHandle writer(zelIOCreateImage(0, out.stream(), &params, nullptr, 0));
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(zelIOStartWriteImage(writer.get()), 0);

        // A copy, because the refused read below gets it as its target. If that read wrote
        // anything, the rows written afterwards would change and the file comparison at the end
        // would fail.
        std::vector<uint8_t> source(image.pixels);
        uint8_t* sourcePlanes[1] = {source.data()};
        struct Call {
            const char* what;
            std::function<int32_t()> call;
            // The value that means refusal differs by call: -1 from the two start calls, 0 rows
            // from the two row calls.
            int32_t refused;
        };
        const Call calls[] = {
            {"start writing a reader", [&] { return zelIOStartWriteImage(reader.get()); }, -1},
            {"write rows to a reader", [&] { return zelIOWriteRows(reader.get(), 1, sourcePlanes, rowBytes); }, 0},
            {"start reading a writer", [&] { return zelIOStartReadImage(writer.get(), &page); }, -1},
            {"read rows from a writer", [&] { return zelIOReadRows(writer.get(), 1, sourcePlanes, rowBytes); }, 0},
        };
        for (const Call& c : calls) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.call(), c.refused);
        }

        // Both images go on as if nothing had been asked of them.
        std::vector<uint8_t> rows(image.pixels.size());
        uint8_t* planes[1] = {rows.data()};
        // All 12 rows are still there to read and to write, which shows that the refused calls
        // used up none of them.
        EXPECT_EQ(zelIOReadRows(reader.get(), 12, planes, rowBytes), 12);
        EXPECT_TRUE(rows == expected.image.pixels);
        EXPECT_EQ(zelIOWriteRows(writer.get(), 12, sourcePlanes, rowBytes), 12);
        EXPECT_EQ(zelIOCloseImage(writer.release()), 0);
        // Byte equality also shows that creating the image without options encodes just as
        // EncodeWith does by default.
        EXPECT_TRUE(out.data == encoded.file);
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoCreate, RejectsWhatItCannotCode) {
    // The parameters carry only the address of these options, so they must outlive the table of
    // bad cases below. Their depth of 8 contradicts the 24-bit image.
    LosslessOptions wrongDepth = {0, 8, 1};
    struct Bad {
        const char* what;
        EncodeParams params;
    };
    // Takes the parameters by value, so each entry starts from an unchanged valid set and differs
    // from it in a single field; a refusal can then be traced to that field.
    auto with = [](EncodeParams p, auto change) {
        change(p);
        return p;
    };
    EncodeParams png = qlxtest::CodecParams(kCodecFormatLossless, 3, 10, 10, nullptr);
    EncodeParams jpeg = qlxtest::CodecParams(kCodecFormatLossy, 3, 10, 10, nullptr);
    // The sizes sit one step outside the limits that the accepted cases further down sit on: 65535
    // for PNG and 65500 for JPEG.
    const Bad bad[] = {
        {"format 0", with(png, [](EncodeParams& p) { p.codecFormat = 0; })},
        {"format 3", with(png, [](EncodeParams& p) { p.codecFormat = 3; })},
        {"grey at 24 bits", with(png, [](EncodeParams& p) { p.codecColorModel = kCodecColorModelGrey; })},
        {"colour at 8 bits", with(jpeg, [](EncodeParams& p) { p.codecBitsPerPixel = 8; })},
        {"colour model 1", with(png, [](EncodeParams& p) { p.codecColorModel = 1; })},
        {"PNG width 0", with(png, [](EncodeParams& p) { p.width = 0; })},
        {"PNG width 65536", with(png, [](EncodeParams& p) { p.width = 65536; })},
        {"PNG height -1", with(png, [](EncodeParams& p) { p.height = -1; })},
        {"JPEG width 65501", with(jpeg, [](EncodeParams& p) { p.width = 65501; })},
        {"JPEG height 65501", with(jpeg, [](EncodeParams& p) { p.height = 65501; })},
        {"lossless options at another depth",
         with(png, [&](EncodeParams& p) { StoreAddress(p.codecOptions, &wrongDepth); })},
    };
    qlxtest::MemoryStream out;
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // Starts non-zero, so the check for 0 below proves that a refused create clears it.
        int32_t scratch = 5;
        ZelIOImage* image = zelIOCreateImage(0, out.stream(), &b.params, &scratch, 0);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(scratch, 0);
        // Normally passes null, which the close call has to accept. If a bad case were taken after
        // all, this keeps it from leaking and upsetting the count at the end.
        zelIOCloseImage(image);
    }
    EXPECT_EQ(zelIOCreateImage(0, nullptr, &png, nullptr, 0), nullptr);
    EXPECT_EQ(zelIOCreateImage(0, out.stream(), nullptr, nullptr, 0), nullptr);
    // One stream served every refused call, so a single check here covers them all.
    EXPECT_TRUE(out.data.empty()) << "a refused image wrote bytes";

    // The largest accepted sizes, each with the other side at 1 or 10 to stay small. The last
    // entry sets grey and 8 bits together, the valid pair that the bad cases break from either
    // side.
    const EncodeParams edges[] = {
        with(png, [](EncodeParams& p) { p.width = 65535; p.height = 1; }),
        with(png, [](EncodeParams& p) { p.width = 1; p.height = 65535; }),
        with(jpeg, [](EncodeParams& p) { p.width = 65500; p.height = 1; }),
        with(jpeg, [](EncodeParams& p) { p.codecColorModel = kCodecColorModelGrey; p.codecBitsPerPixel = 8; }),
    };
    for (const EncodeParams& p : edges) {
        SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height));
        ZelIOImage* image = zelIOCreateImage(0, out.stream(), &p, nullptr, 0);
        EXPECT_NE(image, nullptr);
        // The image was never started, so its close result says nothing about the limits and is
        // ignored.
        zelIOCloseImage(image);
    }
    EXPECT_EQ(zelIOTestOpenImages(), 0);
}

TEST(FileIoCreate, QualityIsClampedAndDefaults) {
    Image image = SmoothImage(40, 30, 3);
    struct Same {
        int32_t asked;
        int32_t as;
    };
    // Each pair must give identical files, which puts the usable range at 1 to 100. Quality 0
    // counts as too low and becomes 1; it does not select the default.
    for (Same s : {Same{-5, 1}, Same{0, 1}, Same{101, 100}, Same{100000, 100}}) {
        SCOPED_TRACE("quality " + std::to_string(s.asked));
        Encoded asked = EncodeWith(kCodecFormatLossy, image, s.asked);
        Encoded as = EncodeWith(kCodecFormatLossy, image, s.as);
        ASSERT_TRUE(asked.ok && as.ok);
        EXPECT_TRUE(asked.file == as.file) << "have a file unlike quality " << s.as << "'s";
    }
    Encoded none = EncodeImage(kCodecFormatLossy, image, nullptr);
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(none.file == EncodeWith(kCodecFormatLossy, image, 90).file) << "no options: want quality 90";
    // Without this the equalities above would also hold for an encoder that ignored quality
    // altogether.
    EXPECT_FALSE(none.file == EncodeWith(kCodecFormatLossy, image, 50).file) << "quality had no effect";
    Encoded lossless = EncodeImage(kCodecFormatLossless, image, nullptr);
    ASSERT_TRUE(lossless.ok) << "lossless without options";
}

}  // namespace
}  // namespace fiotest
