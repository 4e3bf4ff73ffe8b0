// Shared pieces of the codec library's tests: a window stream, test images, the library driven
// through its API, and libpng / libjpeg driven directly to make and check ordinary files.
#ifndef QLX_TESTS_FILEIO_TEST_SUPPORT_H
#define QLX_TESTS_FILEIO_TEST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "abi/abi.h"
#include "platform/fileio/zelFileIO.h"
#include "tests/support/document_builder.h"
#include "tests/support/memory_stream.h"

namespace fiotest {

// A stream whose position 0 lies `offset` bytes into a MemoryStream, as the plug-in's windows do;
// a seek from the end answers 0 and is remembered.
struct Window {
    HostStream base;  // first: the stream object the codec sees
    qlxtest::MemoryStream* file;
    int32_t offset;
    bool seekedFromEnd = false;

    Window(qlxtest::MemoryStream& file, int32_t offset);
    HostStream* stream() { return &base; }
};

// Closes an image when a test leaves early, so that one failure does not leak into the next test.
struct ImageCloser {
    void operator()(ZelIOImage* image) const { zelIOCloseImage(image); }
};
using ImageHandle = std::unique_ptr<ZelIOImage, ImageCloser>;

// Pixels as the library sees them: rows packed, colour in the order B, G, R.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    std::vector<uint8_t> pixels;

    int32_t rowBytes() const { return width * channels; }
    const uint8_t* row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * rowBytes(); }
};

// Independent noise: the worst case for lossless coding, exact round trips catch any slip.
Image NoiseImage(int32_t width, int32_t height, int32_t channels, uint32_t seed);
// Smooth, with every channel different (red across, green down, blue diagonal), for lossy coding
// and for catching swapped channels.
Image SmoothImage(int32_t width, int32_t height, int32_t channels);
// The same pixels in file order (R, G, B); grey is unchanged.
std::vector<uint8_t> ToRgb(const Image& image);
Image FlippedRows(const Image& image);
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);


// Bytes placed before a window's position 0 in the tests' files.
constexpr int32_t kWindowOffset = 1000;

struct Encoded {
    bool ok = false;            // every call succeeded and close answered 0
    std::vector<uint8_t> file;  // the bytes after the window's position 0
    bool prefixIntact = false;
    bool seekedFromEnd = false;
};

// Writes `image` through the API into a window, `rowsPerCall` rows at a time; `bottomUp` hands the
// rows over with a negative distance from the last row of a flipped buffer.
Encoded EncodeImage(int32_t format, const Image& image, const void* options, int32_t rowsPerCall = 1 << 30,
                    bool bottomUp = false);
// Quality `quality` for format 1, the matching lossless options for format 2.
Encoded EncodeWith(int32_t format, const Image& image, int32_t quality = 90, int32_t rowsPerCall = 1 << 30);

struct Decoded {
    bool opened = false;
    bool started = false;
    ImageInfo info = {};
    PageInfo page = {};
    int32_t rows = 0;  // rows delivered before the first call that delivered fewer than asked
    Image image;       // shaped as reported; the pixels of the delivered rows only
};

// Reads `file` through the API from a window, `rowsPerCall` rows at a time.
Decoded DecodeImage(int32_t format, const std::vector<uint8_t>& file, int32_t rowsPerCall = 1 << 30);

// ---- libpng and libjpeg used directly (reference_codecs.cpp) ----

struct DirectImage {
    bool ok = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // as decoded: PNG as stored (8-bit only), JPEG grey or RGB
    int bitDepth = 0;      // PNG
    int colorType = 0;     // PNG
    int interlace = 0;     // PNG
    bool progressive = false;  // JPEG
    std::vector<uint8_t> pixels;  // file order (R, G, B)
};

DirectImage DirectDecodePng(const std::vector<uint8_t>& file);
DirectImage DirectDecodeJpeg(const std::vector<uint8_t>& file);

// Over the streaming backend the library decodes JPEG with libjpeg, so its pixels (in file order)
// are libjpeg's own; other decoders differ in the last bits, never by a swapped channel.
void ExpectLibjpegPixels(const std::vector<uint8_t>& library, const std::vector<uint8_t>& libjpeg);

// Any PNG: rows of raw samples as the file stores them (packed bits, big-endian 16-bit samples).
struct PngRecipe {
    int32_t width;
    int32_t height;
    int colorType;
    int bitDepth;
    bool interlaced;
    std::vector<uint8_t> samples;  // height rows of the packed row length
    std::vector<uint8_t> palette;  // RGB triples, for palette images
};
std::vector<uint8_t> DirectEncodePng(const PngRecipe& recipe);

// Appends a chunk of `type` holding `data` to `png`, with its length and CRC.
void PutPngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data);

// A JPEG at quality 90 of `pixels` (grey when channels is 1): progressive when asked, or following
// `scans`, four numbers a scan (first coefficient, last coefficient, high bit, low bit), for a
// one-component image.
struct JpegRecipe {
    int32_t width;
    int32_t height;
    int32_t channels;
    std::vector<uint8_t> pixels;  // file order
    bool progressive = false;
    std::vector<int> scans;
};
std::vector<uint8_t> DirectEncodeJpeg(const JpegRecipe& recipe);

// Offset of the first start-of-frame marker's segment (the 0xFF byte), or -1.
int32_t FindJpegFrame(const std::vector<uint8_t>& file);

}  // namespace fiotest

#endif  // QLX_TESTS_FILEIO_TEST_SUPPORT_H
