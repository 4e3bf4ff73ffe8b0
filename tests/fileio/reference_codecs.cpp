// libpng and libjpeg driven directly, to make and check ordinary files (the Windows build has
// neither, so it leaves out the tests that need them).
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
// clang-format off: jpeglib.h needs stdio.h before it
#include <jpeglib.h>
#include <zlib.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "tests/fileio/test_support.h"

namespace fiotest {

// ---- libpng and libjpeg used directly. Each job runs in a C-style function that sets the jump
// point and holds only plain data; the C++ wrappers copy the results out afterwards.

namespace {

// Growable buffer in malloc memory: size bytes are filled out of capacity. A zeroed sink is a
// valid empty one, since realloc on a null pointer acts as malloc. The job's owner frees data.
struct ByteSink {
    uint8_t* data;
    size_t size;
    size_t capacity;
};

void SinkPut(ByteSink* sink, const uint8_t* bytes, size_t n) {
    if (sink->size + n > sink->capacity) {
        // At least doubling keeps many small writes cheap, and the 4096 spare bytes cover the
        // start: an empty sink given 8 bytes gets max(0, 0 + 8 + 4096) = 4104.
        size_t capacity = std::max(sink->capacity * 2, sink->size + n + 4096);
        uint8_t* grown = static_cast<uint8_t*>(realloc(sink->data, capacity));
        if (grown == nullptr) abort();
        sink->data = grown;
        sink->capacity = capacity;
    }
    std::memcpy(sink->data + sink->size, bytes, n);
    sink->size += n;
}

// libpng requires its error callback not to return. The jump lands in the running job's setjmp,
// which then yields 1 and makes the job return false.
void PngJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngQuiet(png_structp, png_const_charp) {}

struct PngDecodeJob {
    const uint8_t* data;
    size_t size;
    size_t at;
    png_structp png;
    png_infop info;
    uint8_t* pixels;
    png_bytep* rows;
    png_uint_32 width, height;
    int channels, bitDepth, colorType, interlace;
};

void JobRead(png_structp png, png_bytep out, size_t n) {
    PngDecodeJob* job = static_cast<PngDecodeJob*>(png_get_io_ptr(png));
    // png_error does not return, so the copy below never runs on short data. The position never
    // passes the size, so the subtraction cannot wrap.
    if (job->size - job->at < n) png_error(png, "data ends early");
    std::memcpy(out, job->data + job->at, n);
    job->at += n;
}

// Decodes without colour or depth conversion, so a palette file yields its indexes. Buffers are
// stored in the job rather than in locals, so the caller can free them after a jump as well as
// after a normal return.
bool RunPngDecode(PngDecodeJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_set_read_fn(job->png, job, JobRead);
    png_read_info(job->png, job->info);
    png_get_IHDR(job->png, job->info, &job->width, &job->height, &job->bitDepth, &job->colorType, &job->interlace,
                 nullptr, nullptr);
    // Only 8-bit samples pass, which lets the caller count one byte per channel. The size limit
    // bounds the allocation below: 4096 x 4096 with 4 channels is 64 MiB.
    if (job->bitDepth != 8 || job->height > 4096 || job->width > 4096) return false;
    png_set_interlace_handling(job->png);
    // Channel count and row size must be asked for after this call, which updates the info to
    // describe the rows as they will be delivered.
    png_read_update_info(job->png, job->info);
    job->channels = png_get_channels(job->png, job->info);
    size_t rowBytes = png_get_rowbytes(job->png, job->info);
    // The extra byte keeps the request above zero, because malloc(0) may return null and would
    // look like a failure.
    job->pixels = static_cast<uint8_t*>(malloc(rowBytes * job->height + 1));
    job->rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * (job->height + 1)));
    if (job->pixels == nullptr || job->rows == nullptr) return false;
    for (png_uint_32 y = 0; y < job->height; ++y) job->rows[y] = job->pixels + y * rowBytes;
    png_read_image(job->png, job->rows);
    // Reading on to the end chunk makes a file that is cut off after its pixel data fail too.
    png_read_end(job->png, nullptr);
    return true;
}

struct PngEncodeJob {
    const PngRecipe* recipe;
    png_structp png;
    png_infop info;
    png_bytep* rows;
    ByteSink sink;
};

void JobWrite(png_structp png, png_bytep data, size_t n) {
    SinkPut(&static_cast<PngEncodeJob*>(png_get_io_ptr(png))->sink, data, n);
}
void JobFlush(png_structp) {}

// Writes the recipe's samples as given, already packed for its bit depth and colour type. The
// output collects in the job's sink, which the caller copies and frees.
bool RunPngEncode(PngEncodeJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    const PngRecipe& r = *job->recipe;
    png_set_write_fn(job->png, job, JobWrite, JobFlush);
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(r.width), static_cast<png_uint_32>(r.height),
                 r.bitDepth, r.colorType, r.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    // Three bytes make one colour, so 6 bytes give 2 entries. The array above has room for 256, so
    // a recipe may carry at most 768 palette bytes.
    int entries = static_cast<int>(r.palette.size() / 3);
    for (int i = 0; i < entries; ++i) palette[i] = {r.palette[3 * i], r.palette[3 * i + 1], r.palette[3 * i + 2]};
    if (r.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(job->png, job->info, palette, entries);
    png_write_info(job->png, job->info);
    // For an interlaced recipe this goes over the rows once per Adam7 pass, so all row pointers
    // must stay valid until it returns.
    png_write_image(job->png, job->rows);
    png_write_end(job->png, nullptr);
    return true;
}

// pub must stay the first member: libjpeg only knows a pointer to it, and JpegJump casts that
// pointer back to the whole struct to reach the jump buffer.
struct JpegJobError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void JpegJump(j_common_ptr c) { longjmp(reinterpret_cast<JpegJobError*>(c->err)->jump, 1); }
// Replaces libjpeg's printing to stderr. Warnings pass silently and do not fail a job; only
// error_exit does.
void JpegQuiet(j_common_ptr) {}

struct JpegDecodeJob {
    const uint8_t* data;
    size_t size;
    jpeg_decompress_struct cinfo;
    JpegJobError err;
    uint8_t* pixels;
};

bool RunJpegDecode(JpegDecodeJob* job) {
    if (setjmp(job->err.jump)) return false;
    jpeg_create_decompress(&job->cinfo);
    jpeg_mem_src(&job->cinfo, job->data, static_cast<unsigned long>(job->size));
    jpeg_read_header(&job->cinfo, TRUE);
    if (job->cinfo.image_width > 4096 || job->cinfo.image_height > 4096) return false;
    // Has to sit between reading the header, which sets a default output colour space, and
    // starting the decompressor, which acts on the choice.
    job->cinfo.out_color_space = job->cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&job->cinfo);
    size_t rowBytes = size_t{job->cinfo.output_width} * static_cast<size_t>(job->cinfo.output_components);
    job->pixels = static_cast<uint8_t*>(malloc(rowBytes * job->cinfo.output_height + 1));
    if (job->pixels == nullptr) return false;
    // libjpeg advances output_scanline itself with each row read, so it serves both as loop
    // counter and as row index into the buffer.
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        JSAMPROW row = job->pixels + rowBytes * job->cinfo.output_scanline;
        jpeg_read_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&job->cinfo);
    return true;
}

struct JpegEncodeJob {
    const JpegRecipe* recipe;
    jpeg_compress_struct cinfo;
    JpegJobError err;
    unsigned char* out;
    unsigned long outSize;
    jpeg_scan_info* scans;
};

bool RunJpegEncode(JpegEncodeJob* job) {
    if (setjmp(job->err.jump)) return false;
    const JpegRecipe& r = *job->recipe;
    jpeg_create_compress(&job->cinfo);
    // With a null pointer and size 0, libjpeg allocates the buffer itself and grows it as needed.
    // The final address and size are stored when compression finishes.
    jpeg_mem_dest(&job->cinfo, &job->out, &job->outSize);
    job->cinfo.image_width = static_cast<JDIMENSION>(r.width);
    job->cinfo.image_height = static_cast<JDIMENSION>(r.height);
    job->cinfo.input_components = r.channels;
    job->cinfo.in_color_space = r.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. Quality and progression
    // come after, or the defaults would overwrite them.
    jpeg_set_defaults(&job->cinfo);
    jpeg_set_quality(&job->cinfo, 90, TRUE);
    if (r.progressive) jpeg_simple_progression(&job->cinfo);
    if (!r.scans.empty()) {
        // Four consecutive numbers describe one scan, so 8 numbers give 2 scans. Each covers
        // component 0 alone, which suits one-channel recipes. The list replaces any script set by
        // the progressive option.
        int count = static_cast<int>(r.scans.size() / 4);
        job->scans = static_cast<jpeg_scan_info*>(calloc(static_cast<size_t>(count), sizeof(jpeg_scan_info)));
        if (job->scans == nullptr) return false;
        for (int i = 0; i < count; ++i) {
            job->scans[i].comps_in_scan = 1;
            job->scans[i].component_index[0] = 0;
            job->scans[i].Ss = r.scans[4 * i];
            job->scans[i].Se = r.scans[4 * i + 1];
            job->scans[i].Ah = r.scans[4 * i + 2];
            job->scans[i].Al = r.scans[4 * i + 3];
        }
        job->cinfo.scan_info = job->scans;
        job->cinfo.num_scans = count;
    }
    jpeg_start_compress(&job->cinfo, TRUE);
    size_t rowBytes = static_cast<size_t>(r.width) * static_cast<size_t>(r.channels);
    while (job->cinfo.next_scanline < job->cinfo.image_height) {
        // Rows lie end to end without padding. The cast is needed because libjpeg's row type is
        // not const, though compressing only reads the samples.
        JSAMPROW row = const_cast<JSAMPROW>(r.pixels.data() + rowBytes * job->cinfo.next_scanline);
        jpeg_write_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_compress(&job->cinfo);
    return true;
}

}  // namespace

DirectImage DirectDecodePng(const std::vector<uint8_t>& file) {
    DirectImage out;
    // Zeroing the job leaves both buffers null, so the free calls below are harmless however early
    // the decode stopped.
    PngDecodeJob job = {};
    job.data = file.data();
    job.size = file.size();
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngJump, PngQuiet);
    job.info = png_create_info_struct(job.png);
    if (RunPngDecode(&job)) {
        out.ok = true;
        out.width = static_cast<int32_t>(job.width);
        out.height = static_cast<int32_t>(job.height);
        out.channels = job.channels;
        out.bitDepth = job.bitDepth;
        out.colorType = job.colorType;
        out.interlace = job.interlace;
        out.pixels.assign(job.pixels, job.pixels + size_t{job.width} * job.height * static_cast<size_t>(job.channels));
    }
    png_destroy_read_struct(&job.png, &job.info, nullptr);
    free(job.pixels);
    free(job.rows);
    return out;
}

DirectImage DirectDecodeJpeg(const std::vector<uint8_t>& file) {
    DirectImage out;
    JpegDecodeJob job = {};
    job.data = file.data();
    job.size = file.size();
    // The error manager must be in place before the job creates the decompressor, since creation
    // itself can report an error through it.
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = JpegJump;
    job.err.pub.output_message = JpegQuiet;
    if (RunJpegDecode(&job)) {
        out.ok = true;
        out.width = static_cast<int32_t>(job.cinfo.output_width);
        out.height = static_cast<int32_t>(job.cinfo.output_height);
        out.channels = job.cinfo.output_components;
        out.progressive = job.cinfo.progressive_mode != 0;
        out.pixels.assign(job.pixels,
                          job.pixels + size_t{job.cinfo.output_width} * job.cinfo.output_height * out.channels);
    }
    jpeg_destroy_decompress(&job.cinfo);
    free(job.pixels);
    return out;
}

std::vector<uint8_t> DirectEncodePng(const PngRecipe& recipe) {
    std::vector<uint8_t> out;
    // Deriving the row size from the sample count works for any bit depth: 4 rows of five 2-bit
    // pixels are 8 bytes, so 2 per row. The height must be at least 1.
    size_t rowBytes = recipe.samples.size() / static_cast<size_t>(recipe.height);
    std::vector<png_bytep> rows(static_cast<size_t>(recipe.height));
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(recipe.samples.data()) + y * rowBytes;
    PngEncodeJob job = {};
    job.recipe = &recipe;
    job.rows = rows.data();
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngJump, PngQuiet);
    job.info = png_create_info_struct(job.png);
    if (RunPngEncode(&job)) out.assign(job.sink.data, job.sink.data + job.sink.size);
    png_destroy_write_struct(&job.png, &job.info);
    free(job.sink.data);
    return out;
}

// Appends one chunk: big-endian length, four type characters, data, checksum. The length counts
// the data only, while the checksum covers type and data: 13 data bytes give length 00 00 00 0D
// and a checksum over 17 bytes.
void PutPngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(v >> shift));
    };
    put32(static_cast<uint32_t>(data.size()));
    // An index rather than a pointer, because the inserts below may move the vector's storage.
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

std::vector<uint8_t> DirectEncodeJpeg(const JpegRecipe& recipe) {
    std::vector<uint8_t> out;
    JpegEncodeJob job = {};
    job.recipe = &recipe;
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = JpegJump;
    job.err.pub.output_message = JpegQuiet;
    if (RunJpegEncode(&job)) out.assign(job.out, job.out + job.outSize);
    jpeg_destroy_compress(&job.cinfo);
    // Destroying the compressor does not release the memory destination's buffer, so it is freed
    // here, after its bytes were copied out.
    free(job.out);
    free(job.scans);
    return out;
}

}  // namespace fiotest
