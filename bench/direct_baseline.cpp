// The second baseline: libpng and libjpeg called directly with the codec library's settings
// (platform/fileio/png_codec.cpp and jpeg_codec.cpp), each image into a growable buffer of its
// own. The settings are copied, so the first run of every scenario checks that both baselines
// write the same bytes. libpng and libjpeg report errors by longjmp, so the functions that set a
// jump point hold only plain data.
#include <png.h>
#include <setjmp.h>
#include <zlib.h>
#include <stdio.h>
#include <string.h>
// clang-format off: jpeglib.h needs stdio.h before it
#include <jpeglib.h>
// clang-format on

#include "bench/baselines.h"

namespace qlxbench {
namespace {

// The three sizes a coder needs, copied out of the image. There is no destructor to run, so a
// longjmp may leave functions that hold one.
struct Packed {
    int32_t width;
    int32_t height;
    int32_t channels;
};

Packed ShapeOf(const CodecImage& image) { return {image.width, image.height, image.channels}; }

// ---- PNG

void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngQuiet(png_structp, png_const_charp) {}

void PngAppend(png_structp png, png_bytep data, size_t length) {
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// libpng falls back to its own flush for a FILE when it is handed no flush function, and the io
// pointer here is a vector.
void PngNoFlush(png_structp) {}

struct PngSource {
    const uint8_t* next;
    size_t left;
};

void PngTake(png_structp png, png_bytep data, size_t length) {
    PngSource* in = static_cast<PngSource*>(png_get_io_ptr(png));
    // libpng expects the full length on return, so a short source has to end in png_error, which
    // reaches PngFail and jumps back. With 3 bytes left and 4 wanted, nothing is copied.
    if (length > in->left) png_error(png, "data ends early");
    memcpy(data, in->next, length);
    in->next += length;
    in->left -= length;
}

bool PngRows(png_structp png, png_infop info, Packed shape, const Rows& rows, std::vector<uint8_t>* out) {
    // An error in any libpng call below lands on this line again with a non-zero value and gives
    // false. png and info are left for PngEncode to free.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, PngAppend, PngNoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height), 8,
                 shape.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level, strategy, filter and buffer size all shape the bytes written, the last by limiting
    // how much goes into one IDAT chunk. They must be set before the first row is compressed, and
    // a change to one can make SameFiles report a difference.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_buffer_size(png, 64 * 1024);
    // The first and third byte of each pixel are swapped against PNG's order. libpng reorders its
    // own copy of a row, so the source stays unchanged.
    if (shape.channels == 3) png_set_bgr(png);
    png_write_info(png, info);
    for (int32_t y = 0; y < shape.height; ++y) png_write_row(png, rows.first + static_cast<ptrdiff_t>(y) * rows.distance);
    png_write_end(png, nullptr);
    return true;
}

// Owns both structs outside the function that sets the jump point, so they are freed on success,
// after a jump and when the info struct could not be made.
bool PngEncode(Packed shape, const Rows& rows, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    bool ok = info != nullptr && PngRows(png, info, shape, rows, out);
    png_destroy_write_struct(&png, &info);
    return ok;
}

bool PngReadAll(png_structp png, png_infop info, PngSource* in, Packed shape, const Rows& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, in, PngTake);
    png_read_info(png, info);
    if (shape.channels == 3) png_set_bgr(png);
    // Must follow png_set_bgr and precede the size check, because it brings png_get_rowbytes up to
    // date with the requested transformations.
    png_read_update_info(png, info);
    // A decoded row has to fill exactly the space the target gives it: an RGB image 4 wide needs
    // 12 bytes, while 16-bit samples would need 24 and are refused before any row is written.
    if (png_get_image_width(png, info) != static_cast<png_uint_32>(shape.width) ||
        png_get_rowbytes(png, info) != static_cast<size_t>(shape.width) * shape.channels)
        return false;
    for (int32_t y = 0; y < shape.height; ++y)
        png_read_row(png, rows.first + static_cast<ptrdiff_t>(y) * rows.distance, nullptr);
    return true;
}

bool PngDecode(const std::vector<uint8_t>& file, Packed shape, const Rows& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    PngSource in = {file.data(), file.size()};
    bool ok = info != nullptr && PngReadAll(png, info, &in, shape, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

// ---- JPEG

struct JpegErrors {
    jpeg_error_mgr manager;  // first: libjpeg's err points here
    jmp_buf jump;
};

// c->err is the address of the manager, the first member, so the cast reaches the jump buffer
// beside it. libjpeg's standard handler would end the process instead of letting the caller report
// a failure.
void JpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }
void JpegQuiet(j_common_ptr) {}

void UseErrors(JpegErrors* errors) {
    // jpeg_std_error fills in every handler, so the two replacements have to come after it.
    jpeg_std_error(&errors->manager);
    errors->manager.error_exit = JpegFail;
    errors->manager.output_message = JpegQuiet;
}

// Output in 64 KiB blocks appended to a buffer, the way an ordinary client writes to memory.
constexpr size_t kJpegBlock = 64 * 1024;

struct JpegSink {
    jpeg_destination_mgr manager;  // first: libjpeg's dest points here
    std::vector<uint8_t>* out;
    JOCTET block[kJpegBlock];
};

void JpegSinkStart(j_compress_ptr c) {
    JpegSink* sink = reinterpret_cast<JpegSink*>(c->dest);
    sink->manager.next_output_byte = sink->block;
    sink->manager.free_in_buffer = kJpegBlock;
}

boolean JpegSinkFull(j_compress_ptr c) {
    JpegSink* sink = reinterpret_cast<JpegSink*>(c->dest);
    // The whole block is taken without looking at free_in_buffer, since libjpeg calls this only
    // when the block is full and need not keep the counter current then.
    sink->out->insert(sink->out->end(), sink->block, sink->block + kJpegBlock);
    JpegSinkStart(c);
    return TRUE;
}

void JpegSinkEnd(j_compress_ptr c) {
    JpegSink* sink = reinterpret_cast<JpegSink*>(c->dest);
    // Only the used part of the last block is appended: with 65000 of the 65536 bytes free, that
    // is 536.
    sink->out->insert(sink->out->end(), sink->block, sink->block + (kJpegBlock - sink->manager.free_in_buffer));
}

bool JpegWriteAll(jpeg_compress_struct* c, JpegErrors* errors, JpegSink* sink, Packed shape, int32_t quality,
                  const Rows& rows) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(c);
    // Set after jpeg_create_compress, which clears the struct except for err and client_data.
    c->dest = &sink->manager;
    c->image_width = static_cast<JDIMENSION>(shape.width);
    c->image_height = static_cast<JDIMENSION>(shape.height);
    c->input_components = shape.channels;
    c->in_color_space = shape.channels == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(c);
    // jpeg_set_defaults works from in_color_space and sets a quality of its own, so the colour
    // space comes before it and the wanted quality after.
    jpeg_set_quality(c, quality, TRUE);
    jpeg_start_compress(c, TRUE);
    for (int32_t y = 0; y < shape.height; ++y) {
        JSAMPROW row = rows.first + static_cast<ptrdiff_t>(y) * rows.distance;
        jpeg_write_scanlines(c, &row, 1);
    }
    // Completes the coded data and calls JpegSinkEnd; without it the last partial block would
    // never reach the buffer.
    jpeg_finish_compress(c);
    return true;
}

bool JpegEncode(Packed shape, int32_t quality, const Rows& rows, std::vector<uint8_t>* out) {
    JpegSink sink;
    sink.manager.init_destination = JpegSinkStart;
    sink.manager.empty_output_buffer = JpegSinkFull;
    sink.manager.term_destination = JpegSinkEnd;
    sink.out = out;
    // Zeroed so that the destroy call below finds no memory manager if creation itself jumps out.
    jpeg_compress_struct c{};
    JpegErrors errors;
    UseErrors(&errors);
    c.err = &errors.manager;
    bool ok = JpegWriteAll(&c, &errors, &sink, shape, quality, rows);
    jpeg_destroy_compress(&c);
    return ok;
}

bool JpegReadAll(jpeg_decompress_struct* c, JpegErrors* errors, const std::vector<uint8_t>& file, Packed shape,
                 const Rows& rows) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(c);
    jpeg_mem_src(c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(c, TRUE);
    // jpeg_read_header chooses a default output colour space, so the wanted one is set after it
    // and before decompression starts.
    c->out_color_space = shape.channels == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_start_decompress(c);
    // A wider image or one with more components would write past the end of the row it is given.
    if (c->output_width != static_cast<JDIMENSION>(shape.width) || c->output_components != shape.channels) return false;
    for (int32_t y = 0; y < shape.height; ++y) {
        JSAMPROW row = rows.first + static_cast<ptrdiff_t>(y) * rows.distance;
        if (jpeg_read_scanlines(c, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(c);
    return true;
}

bool JpegDecode(const std::vector<uint8_t>& file, Packed shape, const Rows& rows) {
    jpeg_decompress_struct c{};
    JpegErrors errors;
    UseErrors(&errors);
    c.err = &errors.manager;
    bool ok = JpegReadAll(&c, &errors, file, shape, rows);
    jpeg_destroy_decompress(&c);
    return ok;
}

}  // namespace

std::string DirectSave(const Document& document, int32_t quality, DirectFiles& files) {
    files.resize(document.images.size());
    for (size_t i = 0; i < document.images.size(); ++i) {
        const CodecImage& image = document.images[i];
        // PngAppend and the JPEG sink both add to the end of the buffer, so the bytes of the last
        // save have to go first.
        files[i].clear();
        // The libraries only read the rows they are handed.
        Rows rows = RowsOf(image, quality, const_cast<uint8_t*>(image.pixels.data()));
        bool ok = CodedLossless(image, quality) ? PngEncode(ShapeOf(image), rows, &files[i])
                                                : JpegEncode(ShapeOf(image), quality, rows, &files[i]);
        if (!ok) return "image " + std::to_string(i) + " was not written whole";
    }
    return "";
}

std::string DirectOpen(const DirectFiles& files, const Document& document, int32_t quality, DecodeTargets& targets,
                       bool verify) {
    for (size_t i = 0; i < document.images.size(); ++i) {
        const CodecImage& image = document.images[i];
        Rows rows = RowsOf(image, quality, targets.For(image));
        // The decoder is chosen by the rule DirectSave chose the coder by, so the files must come
        // from a save of this document at this quality.
        bool ok = CodedLossless(image, quality) ? PngDecode(files[i], ShapeOf(image), rows)
                                                : JpegDecode(files[i], ShapeOf(image), rows);
        if (!ok) return "image " + std::to_string(i) + " was not read whole";
        if (verify) {
            std::string why = CheckDecoded(image, quality, targets.For(image), i);
            if (!why.empty()) return why;
        }
    }
    return "";
}

}  // namespace qlxbench
