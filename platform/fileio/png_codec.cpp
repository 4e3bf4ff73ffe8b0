// PNG through libpng: every PNG that is not one of the library's own band-indexed files is read
// here, and the baseline writes with it. libpng reports errors by longjmp: every function below that calls into it
// sets the jump point itself and holds only plain data, so nothing needs unwinding.
#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "platform/fileio/fileio_internal.h"
#include "platform/fileio/stream_io.h"

namespace zelio {
namespace {

struct PngReader {
    png_structp png;
    png_infop info;
    StreamReader in;
    size_t rowBytes;
    int32_t height;
    bool interlaced;
    // Interlaced images only: the whole decoded image, filled at the first rows call.
    uint8_t* whole;
    png_bytep* wholeRows;
    int32_t next;  // the next row to hand out
    // Rows completed by the current call; a field so that it survives a longjmp.
    int32_t done;
    bool failed;
};

struct PngWriter {
    png_structp png;
    png_infop info;
    StreamWriter out;
    int32_t done;
    bool failed;
};

void QuietWarning(png_structp, png_const_charp) {}

void JumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void ReadData(png_structp png, png_bytep data, size_t length) {
    StreamReader* in = static_cast<StreamReader*>(png_get_io_ptr(png));
    if (ReaderRead(in, data, length) != length) png_error(png, "data ends early");
}

void WriteData(png_structp png, png_bytep data, size_t length) {
    StreamWriter* out = static_cast<StreamWriter*>(png_get_io_ptr(png));
    if (!WriterPut(out, data, length)) png_error(png, "stream refused bytes");
}

void FlushData(png_structp png) {
    StreamWriter* out = static_cast<StreamWriter*>(png_get_io_ptr(png));
    if (!WriterFlush(out)) png_error(png, "stream refused bytes");
}

// Everything that is not needed to reach 8-bit grey or 8-bit RGB pixels is skipped unread, which
// also keeps text, profile and other ancillary chunks from allocating anything.
void LimitReader(png_structp png) {
    png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 1 << 20);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // On a read struct this is how much compressed data libpng asks for at once. Small pieces cost
    // little (the reader is buffered) and a file cut short loses at most this much before its
    // last delivered row.
    png_set_compression_buffer_size(png, 2048);
}

// Asks libpng for 8-bit grey or 8-bit RGB whatever the file holds; returns the channel count.
int RequestEightBit(png_structp png, png_infop info) {
    int colorType = png_get_color_type(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (bitDepth == 16) png_set_scale_16(png);
    if ((colorType & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png);
    bool colour = (colorType & PNG_COLOR_MASK_COLOR) != 0;
    if (colour) png_set_bgr(png);
    return colour ? 3 : 1;
}

void DecodeWhole(PngReader* r) {
    size_t height = static_cast<size_t>(r->height);
    r->whole = static_cast<uint8_t*>(malloc(r->rowBytes * height));
    r->wholeRows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
    if (r->whole == nullptr || r->wholeRows == nullptr) png_error(r->png, "out of memory");
    for (size_t y = 0; y < height; ++y) r->wholeRows[y] = r->whole + y * r->rowBytes;
    png_read_image(r->png, r->wholeRows);
}

// Reads the head up to the pixels and sets up the conversion to 8-bit pixels; false for an image
// that is broken or past the limits.
bool ReadHead(PngReader* r, Shape* shape) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_set_read_fn(r->png, &r->in, ReadData);
    LimitReader(r->png);
    png_read_info(r->png, r->info);

    int channels = RequestEightBit(r->png, r->info);
    r->interlaced = png_get_interlace_type(r->png, r->info) != PNG_INTERLACE_NONE;
    if (r->interlaced) png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);

    uint32_t width = png_get_image_width(r->png, r->info);
    uint32_t height = png_get_image_height(r->png, r->info);
    r->rowBytes = png_get_rowbytes(r->png, r->info);
    if (png_get_bit_depth(r->png, r->info) != 8 || png_get_channels(r->png, r->info) != channels ||
        r->rowBytes != size_t{width} * static_cast<size_t>(channels) ||
        (r->interlaced && r->rowBytes > kWholeImageCap / height))
        return false;
    r->height = static_cast<int32_t>(height);
    shape->width = static_cast<int32_t>(width);
    shape->height = r->height;
    shape->channels = channels;
    return true;
}

void PngCloseReader(void* reader) {
    PngReader* r = static_cast<PngReader*>(reader);
    if (r == nullptr) return;
    if (r->png != nullptr) png_destroy_read_struct(&r->png, r->info != nullptr ? &r->info : nullptr, nullptr);
    free(r->whole);
    free(r->wholeRows);
    ReaderFree(&r->in);
    free(r);
}

void* PngOpen(HostStream* stream, Shape* shape) {
    PngReader* r = static_cast<PngReader*>(calloc(1, sizeof(PngReader)));
    if (r == nullptr) return nullptr;
    bool ok = ReaderInit(&r->in, stream) && RewindStream(stream);
    if (ok) r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, QuietWarning);
    if (r->png != nullptr) r->info = png_create_info_struct(r->png);
    if (r->info == nullptr || !ReadHead(r, shape)) {
        PngCloseReader(r);
        return nullptr;
    }
    return r;
}

int32_t PngReadRows(void* reader, int32_t count, uint8_t* first, ptrdiff_t distance) {
    PngReader* r = static_cast<PngReader*>(reader);
    if (r->failed) return 0;
    r->done = 0;
    if (setjmp(png_jmpbuf(r->png))) {
        r->failed = true;
        return r->done;
    }
    if (r->interlaced) {
        if (r->whole == nullptr) DecodeWhole(r);
        for (; r->done < count && r->next < r->height; ++r->done, ++r->next)
            memcpy(first + r->done * distance, r->wholeRows[r->next], r->rowBytes);
    } else {
        // Straight into the caller's row: libpng writes exactly one packed row.
        for (; r->done < count; ++r->done) png_read_row(r->png, first + r->done * distance, nullptr);
    }
    return r->done;
}

bool WriteSetup(PngWriter* w, const Shape* shape) {
    if (setjmp(png_jmpbuf(w->png))) return false;
    png_set_write_fn(w->png, &w->out, WriteData, FlushData);
    bool colour = shape->channels == 3;
    png_set_IHDR(w->png, w->info, static_cast<png_uint_32>(shape->width), static_cast<png_uint_32>(shape->height), 8,
                 colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Chosen for speed; measured by tests/fileio/codec_speed.cpp (4096 x 4096, x86-64, best of 3)
    // against libpng's defaults (level 6, adaptive filters). On a noisy photo Z_RLE with the Up
    // filter encodes 11x faster (0.63 s against 7.1 s) into a file 1.04x the size, and decodes in
    // 0.86x the time; a mask encodes at 415 MP/s and decodes at 305-335 MP/s. Level 1 with a fixed
    // filter came out 1.23x larger (Up, Sub) or slower to decode (Paeth); adaptive filtering alone
    // costs more than the whole compression.
    png_set_compression_level(w->png, 1);
    png_set_compression_strategy(w->png, Z_RLE);
    png_set_filter(w->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    // Also the size of each pixel chunk: a damaged file fails its chunk check within this much.
    png_set_compression_buffer_size(w->png, 64 * 1024);
    if (colour) png_set_bgr(w->png);
    return true;
}

void PngCloseWriter(void* writer) {
    PngWriter* w = static_cast<PngWriter*>(writer);
    if (w == nullptr) return;
    if (w->png != nullptr) png_destroy_write_struct(&w->png, w->info != nullptr ? &w->info : nullptr);
    WriterFree(&w->out);
    free(w);
}

// PNG has no quality to set.
void* PngCreate(HostStream* stream, const Shape* shape, int) {
    PngWriter* w = static_cast<PngWriter*>(calloc(1, sizeof(PngWriter)));
    if (w == nullptr) return nullptr;
    bool ok = WriterInit(&w->out, stream) && RewindStream(stream);
    if (ok) w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, QuietWarning);
    if (w->png != nullptr) w->info = png_create_info_struct(w->png);
    if (w->info == nullptr || !WriteSetup(w, shape)) {
        PngCloseWriter(w);
        return nullptr;
    }
    return w;
}

bool PngStartWrite(void* writer) {
    PngWriter* w = static_cast<PngWriter*>(writer);
    if (w->failed) return false;
    if (setjmp(png_jmpbuf(w->png))) {
        w->failed = true;
        return false;
    }
    png_write_info(w->png, w->info);
    return true;
}

int32_t PngWriteRows(void* writer, int32_t count, const uint8_t* first, ptrdiff_t distance) {
    PngWriter* w = static_cast<PngWriter*>(writer);
    if (w->failed) return 0;
    w->done = 0;
    if (setjmp(png_jmpbuf(w->png))) {
        w->failed = true;
        return w->done;
    }
    for (; w->done < count; ++w->done) png_write_row(w->png, first + w->done * distance);
    return w->done;
}

bool PngFinish(void* writer) {
    PngWriter* w = static_cast<PngWriter*>(writer);
    if (w->failed) return false;
    if (setjmp(png_jmpbuf(w->png))) {
        w->failed = true;
        return false;
    }
    png_write_end(w->png, nullptr);
    return WriterFlush(&w->out);
}

}  // namespace

const CodecFormat kPngBaselineFormat = {
    kCodecFormatLossless, kPngMaxSide, kRowOrderLossless,
    PngOpen, PngReadRows, PngCloseReader,
    PngCreate, PngStartWrite, PngWriteRows, PngFinish, PngCloseWriter,
};

}  // namespace zelio
