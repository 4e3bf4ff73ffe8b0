// The library's entry points: argument checks, handle bookkeeping, the rows arithmetic shared by
// all codecs, and the test control. The codecs themselves are rows of kFormats, supplied by
// png_band_reader.cpp and jpeg_codec.cpp (the streaming backend) or portable_png.cpp and
// portable_jpeg.cpp (the portable one); the build links one pair, ZELIO_BACKEND names it. Both
// write PNG with the band writer (png_band_writer.cpp).
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "platform/fileio/band_pool.h"
#include "platform/fileio/deflate_engine.h"
#include "platform/fileio/fileio_internal.h"
#include "platform/fileio/zelFileIO.h"
#include "platform/fileio/zelFileIOControl.h"

using namespace zelio;

namespace {

// What a handle was made for: zelIOOpenImage makes readers, zelIOCreateImage writers.
enum class Side { Reader, Writer };

constexpr int kDefaultQuality = 90;

// The formats the library codes. A new one is an entry here, its row's declaration in
// fileio_internal.h and its codec's file.
const CodecFormat* const kFormats[] = {&kPngFormat, &kJpegFormat};

std::atomic<bool> gBaseline{false};

const CodecFormat* FormatNumbered(int32_t number) {
    if (gBaseline.load() && number == kPngBaselineFormat.number) return &kPngBaselineFormat;
    for (const CodecFormat* format : kFormats)
        if (format->number == number) return format;
    return nullptr;
}

}  // namespace

struct ZelIOImage {
    const CodecFormat* format;
    Side side;
    void* codec;  // what the format's open or create returned
    Shape shape;
    int32_t rows;  // rows delivered or taken so far
    bool started;
    bool failed;  // a rows call fell short: every later one does nothing
};

namespace {

// Test control. Atomic so that a host reading images on several threads stays well defined; the
// countdowns are only ever armed by tests.
constexpr int kCallKinds = 8;
std::atomic<int32_t> gOpenImages{0};
std::atomic<int32_t> gFailCountdown[kCallKinds];
std::atomic<int32_t> gShortRows[kCallKinds];
std::atomic<int32_t> gThreads{0};  // 0: the default
std::atomic<int32_t> gBandRows{0};
std::atomic<int32_t> gBandsRead{0};

// Whether a caller's value names a kind: compared as the int it may be, not as the enum.
bool IsCallKind(ZelIOTestCall call) {
    int kind = static_cast<int>(call);
    return kind >= 0 && kind < kCallKinds;
}

// Counts one call of the kind; true for the call an armed failure names.
bool FailsNow(ZelIOTestCall call) {
    std::atomic<int32_t>& countdown = gFailCountdown[call];
    int32_t left = countdown.load();
    while (left > 0) {
        if (countdown.compare_exchange_weak(left, left - 1)) return left == 1;
    }
    return false;
}

// What ZELIO_THREADS asks for, else the cores available; at most kMaxCodecThreads.
int32_t DefaultThreads() {
    const char* text = getenv("ZELIO_THREADS");
    long asked = text != nullptr ? strtol(text, nullptr, 10) : 0;
    if (asked < 1) asked = static_cast<long>(std::thread::hardware_concurrency());
    if (asked < 1) asked = 1;
    return asked > kMaxCodecThreads ? kMaxCodecThreads : static_cast<int32_t>(asked);
}

int32_t TakeShortRows(ZelIOTestCall call) { return gShortRows[call].exchange(0); }

void CloseCodec(const CodecFormat* format, Side side, void* codec) {
    if (side == Side::Reader) format->closeReader(codec);
    else format->closeWriter(codec);
}

// The handle over a reader or writer the format has just made; without memory for the handle the
// codec is closed again.
ZelIOImage* NewImage(const CodecFormat* format, Side side, void* codec, const Shape& shape) {
    ZelIOImage* image = static_cast<ZelIOImage*>(calloc(1, sizeof(ZelIOImage)));
    if (image == nullptr) {
        CloseCodec(format, side, codec);
        return nullptr;
    }
    image->format = format;
    image->side = side;
    image->codec = codec;
    image->shape = shape;
    ++gOpenImages;
    return image;
}

bool IsReader(const ZelIOImage* image) { return image->side == Side::Reader; }

int32_t RowBytes(const Shape& shape) { return shape.width * shape.channels; }

// How many of `count` rows a rows call may move: never past the end, less any armed shortfall.
int32_t RowsToMove(const ZelIOImage* image, int32_t count, int32_t fewer) {
    int32_t left = image->shape.height - image->rows;
    int32_t n = count < left ? count : left;
    n -= fewer;
    return n > 0 ? n : 0;
}

void Release(ZelIOImage* image) {
    CloseCodec(image->format, image->side, image->codec);
    free(image);
    --gOpenImages;
}

// What EncodeParams asks for, checked: the format to code it in, or null for anything the library
// does not code.
const CodecFormat* ReadEncodeParams(const EncodeParams* params, Shape* shape, int* quality) {
    const CodecFormat* format = FormatNumbered(params->codecFormat);
    if (format == nullptr) return nullptr;

    if (params->codecColorModel == kCodecColorModelGrey && params->codecBitsPerPixel == 8) shape->channels = 1;
    else if (params->codecColorModel == kCodecColorModelColour && params->codecBitsPerPixel == 24) shape->channels = 3;
    else return nullptr;

    int32_t maxSide = format->maxSide;
    if (params->width < 1 || params->width > maxSide || params->height < 1 || params->height > maxSide) return nullptr;
    shape->width = params->width;
    shape->height = params->height;

    // The options' layout goes with the format number, as the API defines it, not with a codec.
    const void* options = LoadAddress(params->codecOptions);
    *quality = kDefaultQuality;
    if (params->codecFormat == kCodecFormatLossless) {
        // The options repeat the depth; a caller that disagrees with itself gets nothing.
        const LosslessOptions* lossless = static_cast<const LosslessOptions*>(options);
        if (lossless != nullptr && lossless->bitsPerPixel != params->codecBitsPerPixel) return nullptr;
    } else if (options != nullptr) {
        int32_t q = static_cast<const LossyOptions*>(options)->quality;
        *quality = q < 1 ? 1 : q > 100 ? 100 : q;
    }
    return format;
}

}  // namespace

namespace zelio {

bool TestFails(ZelIOTestCall call) { return FailsNow(call); }

int32_t TestBandRows() { return gBandRows.load(); }

void CountBandRead() { ++gBandsRead; }

int32_t CodecThreads() {
    int32_t threads = gThreads.load();
    return threads > 0 ? threads : DefaultThreads();
}

}  // namespace zelio

extern "C" {

QLX_EXPORT ZelIOImage* QLX_CDECL zelIOOpenImage(int32_t, HostStream* stream, ImageInfo* info, int32_t codecFormat,
                                                int32_t) {
    if (FailsNow(kZelIOTestOpen) || stream == nullptr || info == nullptr) return nullptr;
    const CodecFormat* format = FormatNumbered(codecFormat);
    if (format == nullptr) return nullptr;
    Shape shape = {};
    void* reader = format->open(stream, &shape);
    if (reader == nullptr) return nullptr;
    ZelIOImage* image = NewImage(format, Side::Reader, reader, shape);
    if (image == nullptr) return nullptr;
    info->width = shape.width;
    info->height = shape.height;
    info->bitsPerChannel = 8 * shape.channels;
    return image;
}

QLX_EXPORT int32_t QLX_CDECL zelIOStartReadImage(ZelIOImage* image, PageInfo* page) {
    if (FailsNow(kZelIOTestStartRead) || image == nullptr || page == nullptr || !IsReader(image)) return -1;
    page->word16 = 0;
    memset(page->palette, 0, sizeof page->palette);
    page->left = 0;
    page->top = 0;
    page->right = image->shape.width;
    page->bottom = image->shape.height;
    page->rowBytes = RowBytes(image->shape);
    page->rowOrder = image->format->rowOrder;
    image->started = true;
    return 0;
}

QLX_EXPORT int32_t QLX_CDECL zelIOReadRows(ZelIOImage* image, int32_t count, PlaneSet planes, int32_t rowDistance) {
    if (FailsNow(kZelIOTestReadRows)) return 0;
    int32_t fewer = TakeShortRows(kZelIOTestReadRows);
    if (image == nullptr || !IsReader(image) || !image->started || image->failed || planes == nullptr ||
        planes[0] == nullptr)
        return 0;
    int32_t want = RowsToMove(image, count, fewer);
    if (want == 0) return 0;
    int32_t got = image->format->readRows(image->codec, want, planes[0], rowDistance);
    image->rows += got;
    if (got < want) image->failed = true;
    return got;
}

QLX_EXPORT ZelIOImage* QLX_CDECL zelIOCreateImage(int32_t, HostStream* stream, const EncodeParams* params,
                                                  int32_t* scratch, int32_t) {
    if (scratch != nullptr) *scratch = 0;
    if (FailsNow(kZelIOTestCreate) || stream == nullptr || params == nullptr) return nullptr;
    Shape shape = {};
    int quality = 0;
    const CodecFormat* format = ReadEncodeParams(params, &shape, &quality);
    if (format == nullptr) return nullptr;
    void* writer = format->create(stream, &shape, quality);
    if (writer == nullptr) return nullptr;
    return NewImage(format, Side::Writer, writer, shape);
}

QLX_EXPORT int32_t QLX_CDECL zelIOStartWriteImage(ZelIOImage* image) {
    if (FailsNow(kZelIOTestStartWrite) || image == nullptr || IsReader(image) || image->started || image->failed)
        return -1;
    if (!image->format->startWrite(image->codec)) {
        image->failed = true;
        return -1;
    }
    image->started = true;
    return 0;
}

QLX_EXPORT int32_t QLX_CDECL zelIOWriteRows(ZelIOImage* image, int32_t count, PlaneSet planes, int32_t rowDistance) {
    if (FailsNow(kZelIOTestWriteRows)) return 0;
    int32_t fewer = TakeShortRows(kZelIOTestWriteRows);
    if (image == nullptr || IsReader(image) || !image->started || image->failed || planes == nullptr ||
        planes[0] == nullptr)
        return 0;
    int32_t want = RowsToMove(image, count, fewer);
    if (want == 0) return 0;
    int32_t got = image->format->writeRows(image->codec, want, planes[0], rowDistance);
    image->rows += got;
    if (got < want) image->failed = true;
    return got;
}

QLX_EXPORT int32_t QLX_CDECL zelIOCloseImage(ZelIOImage* image) {
    if (image == nullptr) return 0;
    bool complete = true;
    if (!IsReader(image)) {
        // An image with rows missing is left without its tail: it is not a whole file anyway.
        complete = image->started && !image->failed && image->rows == image->shape.height;
        if (complete) complete = image->format->finish(image->codec);
    }
    Release(image);
    return complete ? 0 : -1;
}

QLX_EXPORT void zelIOTestFailCall(ZelIOTestCall call, int32_t n) {
    if (IsCallKind(call)) gFailCountdown[call] = n > 0 ? n : 0;
}

QLX_EXPORT int32_t zelIOTestArmed(ZelIOTestCall call) {
    return IsCallKind(call) && gFailCountdown[call] > 0 ? 1 : 0;
}

QLX_EXPORT void zelIOTestShortRows(ZelIOTestCall call, int32_t fewer) {
    if (call == kZelIOTestReadRows || call == kZelIOTestWriteRows) gShortRows[call] = fewer > 0 ? fewer : 0;
}

QLX_EXPORT void zelIOTestReset(void) {
    for (int i = 0; i < kCallKinds; ++i) {
        gFailCountdown[i] = 0;
        gShortRows[i] = 0;
    }
}

QLX_EXPORT int32_t zelIOTestOpenImages(void) { return gOpenImages.load(); }

QLX_EXPORT void zelIOTestSetThreads(int32_t threads) {
    gThreads = threads < 0 ? 0 : threads > kMaxCodecThreads ? kMaxCodecThreads : threads;
}

QLX_EXPORT void zelIOTestSetBandRows(int32_t rows) { gBandRows = rows > 0 ? rows : 0; }

QLX_EXPORT void zelIOTestUseBaseline(int32_t on) { gBaseline = on != 0; }

QLX_EXPORT int32_t zelIOTestBandsRead(void) { return gBandsRead.load(); }

QLX_EXPORT int32_t zelIOTestBackend(void) { return ZELIO_BACKEND; }

QLX_EXPORT int32_t zelIOTestEngine(void) { return DeflateEngineKind(); }

}  // extern "C"
