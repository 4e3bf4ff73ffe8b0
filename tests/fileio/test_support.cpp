/*
 * Drives the codec API over in-memory streams, and makes, rearranges and compares the pixels that
 * go through it. EncodeImage and DecodeImage each lay a Window over a MemoryStream, so the codec
 * meets an image that starts kWindowOffset bytes into the file, and they report the outcome in
 * plain structs instead of asserting. Both keep one order of calls: create or open, start, rows,
 * close; once a handle exists it is closed even if an earlier step failed. The window and its file
 * share a single position, which the read, write and seek callbacks move.
 */
#include "tests/fileio/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/fileio/zelFileIOControl.h"

namespace fiotest {
namespace {

// Self casts a HostStream pointer back to its Window, which works because the first member of a
// standard-layout class has the object's own address. A virtual function in Window would stop the
// build here.
static_assert(std::is_standard_layout<Window>::value, "the HostStream must be the first member");

Window& Self(HostStream* stream) { return *reinterpret_cast<Window*>(stream); }

// Needs no offset of its own: the position lives in the underlying file and was already put in
// file terms by the constructor or by a seek.
int32_t QLX_CDECL WindowRead(HostStream* stream, void* destination, int32_t count) {
    HostStream* file = Self(stream).file->stream();
    return file->read(file, destination, count);
}

int32_t QLX_CDECL WindowWrite(HostStream* stream, const void* source, int32_t count) {
    HostStream* file = Self(stream).file->stream();
    return file->write(file, source, count);
}

// Translates between window and file positions. With an offset of 1000, a seek to 24 from the
// start goes to 1024 in the file, and a file that answers 1024 is reported as 24. A seek from the
// current position passes its distance on unchanged.
int32_t QLX_CDECL WindowSeek(HostStream* stream, int32_t offset, int32_t origin) {
    Window& w = Self(stream);
    HostStream* file = w.file->stream();
    if (origin == kSeekEnd) {
        w.seekedFromEnd = true;
        return 0;
    }
    if (origin == kSeekStart) offset += w.offset;
    return file->seek(file, offset, origin) - w.offset;
}

// A xorshift step that updates the caller's state in place. A state of 0 would stay 0 for good, so
// callers have to start from another value.
uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

// Borrows the file, which has to outlive the window, and moves it to the window's 0.
Window::Window(qlxtest::MemoryStream& f, int32_t o) : base{WindowRead, WindowWrite, WindowSeek}, file(&f), offset(o) {
    file->position = offset;
}

Image NoiseImage(int32_t width, int32_t height, int32_t channels, uint32_t seed) {
    Image image{width, height, channels, {}};
    image.pixels.resize(static_cast<size_t>(width) * height * channels);
    // The + 1 gives seed 0 a state other than 0. Equal seeds give equal images.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& p : image.pixels) p = static_cast<uint8_t>(NextRandom(state) >> 24);
    return image;
}

Image SmoothImage(int32_t width, int32_t height, int32_t channels) {
    Image image{width, height, channels, {}};
    image.pixels.resize(static_cast<size_t>(width) * height * channels);
    uint8_t* p = image.pixels.data();
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The max keeps an image one pixel wide from dividing by zero; its red is then 0
            // throughout. A width of 5 gives 0, 63.75, 127.5, 191.25 and 255 before rounding.
            double red = 255.0 * x / std::max(1, width - 1);
            double green = 255.0 * y / std::max(1, height - 1);
            // Stays between 27.5 and 227.5, so the rounded value fits a byte.
            double blue = 127.5 + 100.0 * std::sin((x + y) * 0.08);
            // Pass 1 or 3 channels: any count but 1 writes three bytes a pixel, while the buffer
            // is sized by channels.
            if (channels == 1) {
                *p++ = static_cast<uint8_t>(std::lround(0.5 * red + 0.3 * green + 0.2 * blue));
            } else {
                *p++ = static_cast<uint8_t>(std::lround(blue));
                *p++ = static_cast<uint8_t>(std::lround(green));
                *p++ = static_cast<uint8_t>(std::lround(red));
            }
        }
    }
    return image;
}

std::vector<uint8_t> ToRgb(const Image& image) {
    std::vector<uint8_t> rgb = image.pixels;
    if (image.channels == 3)
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    return rgb;
}

Image FlippedRows(const Image& image) {
    Image flipped = image;
    for (int32_t y = 0; y < image.height; ++y)
        std::memcpy(flipped.pixels.data() + static_cast<size_t>(image.height - 1 - y) * image.rowBytes(), image.row(y),
                    static_cast<size_t>(image.rowBytes()));
    return flipped;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Buffers that cannot be compared score 0 dB, so they fail any check for a positive minimum.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Equal buffers have no error to divide by, so a huge value takes the place of infinity. For
    // scale, a difference of 1 in every byte gives about 48.1 dB.
    if (sum == 0) return 1e9;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

Encoded EncodeImage(int32_t format, const Image& image, const void* options, int32_t rowsPerCall, bool bottomUp) {
    Encoded out;
    qlxtest::MemoryStream file(std::vector<uint8_t>(kWindowOffset, 0xEE));
    Window window(file, kWindowOffset);
    // The image starts at the window's 0 wherever the stream was left.
    file.position = kWindowOffset + 77;
    EncodeParams params = qlxtest::CodecParams(format, image.channels, image.width, image.height, options);
    // Starts at a value other than 0, so a create call that leaves it alone does not count as a
    // success.
    int32_t scratch = -1;
    ZelIOImage* handle = zelIOCreateImage(0, window.stream(), &params, &scratch, 0);
    if (handle == nullptr) return out;
    bool ok = scratch == 0 && zelIOStartWriteImage(handle) == 0;
    Image source = bottomUp ? FlippedRows(image) : image;
    for (int32_t y = 0; ok && y < image.height;) {
        int32_t n = std::min(rowsPerCall, image.height - y);
        // The flip and the negative distance cancel out. With 4 rows and y at 0, this points to
        // row 3 of the flipped copy, which is row 0 of the image, and the next row lies one row
        // length lower in memory.
        const uint8_t* first = bottomUp ? source.row(image.height - 1 - y) : source.row(y);
        uint8_t* planes[1] = {const_cast<uint8_t*>(first)};
        int32_t distance = bottomUp ? -image.rowBytes() : image.rowBytes();
        int32_t took = zelIOWriteRows(handle, n, planes, distance);
        // A short or failed call ends the loop through ok. rowsPerCall has to be at least 1 for y
        // to advance.
        ok = took == n;
        y += took;
    }
    // The close call stands first in the condition so that it runs even when ok is already false.
    ok = zelIOCloseImage(handle) == 0 && ok;
    out.ok = ok;
    // A file cut shorter than the prefix gives an empty result, not a start beyond its end.
    out.file.assign(file.data.begin() + std::min<size_t>(kWindowOffset, file.data.size()), file.data.end());
    out.prefixIntact = file.data.size() >= size_t{kWindowOffset} &&
                       std::all_of(file.data.begin(), file.data.begin() + kWindowOffset, [](uint8_t b) { return b == 0xEE; });
    out.seekedFromEnd = window.seekedFromEnd;
    return out;
}

Encoded EncodeWith(int32_t format, const Image& image, int32_t quality, int32_t rowsPerCall) {
    LosslessOptions lossless = {0, 8 * image.channels, 1};
    LossyOptions lossy = {0, quality};
    // The two option types are unrelated, so one side is cast to give the conditional a common
    // pointer type. Quality plays no part in the lossless case.
    const void* options = format == kCodecFormatLossless ? static_cast<const void*>(&lossless) : &lossy;
    return EncodeImage(format, image, options, rowsPerCall);
}

Decoded DecodeImage(int32_t format, const std::vector<uint8_t>& bytes, int32_t rowsPerCall) {
    Decoded out;
    std::vector<uint8_t> data(kWindowOffset + bytes.size(), 0x11);
    std::copy(bytes.begin(), bytes.end(), data.begin() + kWindowOffset);
    qlxtest::MemoryStream file(std::move(data));
    Window window(file, kWindowOffset);
    // The image starts at the window's 0 wherever the stream was left.
    file.position = static_cast<int64_t>(file.data.size());
    ZelIOImage* handle = zelIOOpenImage(0, window.stream(), &out.info, format, 0);
    if (handle == nullptr) return out;
    out.opened = true;
    out.started = zelIOStartReadImage(handle, &out.page) == 0;
    if (out.started) {
        Image& image = out.image;
        image.width = out.page.right;
        image.height = out.page.bottom;
        image.channels = out.page.rowBytes / std::max(1, image.width);
        size_t rowBytes = static_cast<size_t>(out.page.rowBytes);
        // Grown by the rows delivered only: hostile heads claim images far larger than memory.
        std::vector<uint8_t> chunk;
        while (out.rows < image.height) {
            int32_t n = std::min(rowsPerCall, image.height - out.rows);
            // One call asks for at most 4096 rows, whatever rowsPerCall says; the buffer size and
            // the count below have to use the same cap.
            chunk.assign(rowBytes * static_cast<size_t>(std::min(n, 4096)), 0);
            n = std::min(n, 4096);
            uint8_t* planes[1] = {chunk.data()};
            int32_t got = zelIOReadRows(handle, n, planes, out.page.rowBytes);
            if (got > 0) {
                image.pixels.insert(image.pixels.end(), chunk.begin(), chunk.begin() + rowBytes * static_cast<size_t>(got));
                out.rows += got;
            }
            // A short or failed call ends reading but keeps the rows that came before, so callers
            // compare rows with the height to see whether the image is complete.
            if (got != n) break;
        }
    }
    zelIOCloseImage(handle);
    return out;
}

void ExpectLibjpegPixels(const std::vector<uint8_t>& library, const std::vector<uint8_t>& libjpeg) {
    if (zelIOTestBackend() == kZelIOTestStreaming) {
        EXPECT_TRUE(library == libjpeg) << "have other pixels than libjpeg's own";
        return;
    }
    // The smooth test images measure 55 dB and more between stb and libjpeg; a swapped channel
    // measures 10 dB.
    constexpr double kOtherDecoderPsnr = 40.0;
    // Buffers of different sizes score 0 here and fail as well.
    double psnr = Psnr(library, libjpeg);
    EXPECT_GE(psnr, kOtherDecoderPsnr) << "have " << psnr << " dB from libjpeg's pixels, want at least "
                                       << kOtherDecoderPsnr;
}

int32_t FindJpegFrame(const std::vector<uint8_t>& file) {
    size_t at = 2;  // after the start of image
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        uint8_t marker = file[at + 1];
        // C4, C8 and CC lie within the range of frame markers but mean Huffman tables, a reserved
        // code and arithmetic conditioning.
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) return static_cast<int32_t>(at);
        if (marker == 0xDA) return -1;  // a scan before any frame
        // A segment's length counts its own two bytes but not the marker's two. A segment at 2
        // with length 16 puts the next marker at 20.
        at += 2 + (size_t{file[at + 2]} << 8 | file[at + 3]);
    }
    return -1;
}

}  // namespace fiotest
