#include "tests/fileio/test_support.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
// clang-format off: jpeglib.h needs stdio.h before it
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace fiotest {
namespace {

static_assert(std::is_standard_layout<Window>::value, "the HostStream must be the first member");

Window& Self(HostStream* stream) { return *reinterpret_cast<Window*>(stream); }

int32_t QLX_CDECL WindowRead(HostStream* stream, void* destination, int32_t count) {
    HostStream* file = Self(stream).file->stream();
    return file->read(file, destination, count);
}

int32_t QLX_CDECL WindowWrite(HostStream* stream, const void* source, int32_t count) {
    HostStream* file = Self(stream).file->stream();
    return file->write(file, source, count);
}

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

uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

Window::Window(qlxtest::MemoryStream& f, int32_t o) : base{WindowRead, WindowWrite, WindowSeek}, file(&f), offset(o) {
    file->position = offset;
}

Image NoiseImage(int32_t width, int32_t height, int32_t channels, uint32_t seed) {
    Image image{width, height, channels, {}};
    image.pixels.resize(static_cast<size_t>(width) * height * channels);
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
            double red = 255.0 * x / std::max(1, width - 1);
            double green = 255.0 * y / std::max(1, height - 1);
            double blue = 127.5 + 100.0 * std::sin((x + y) * 0.08);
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
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 1e9;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

EncodeParams MakeParams(int32_t format, int32_t channels, int32_t width, int32_t height, const void* options) {
    EncodeParams params = {};
    params.structSize = kEncodeParamsSize;
    params.codecFormat = format;
    params.codecColorModel = channels == 1 ? kCodecColorModelGrey : kCodecColorModelColour;
    params.codecBitsPerPixel = 8 * channels;
    params.width = width;
    params.height = height;
    params.word1064 = 1;
    StoreAddress(params.codecOptions, options);
    return params;
}

Encoded EncodeImage(int32_t format, const Image& image, const void* options, int32_t rowsPerCall, bool bottomUp) {
    Encoded out;
    qlxtest::MemoryStream file(std::vector<uint8_t>(kWindowOffset, 0xEE));
    Window window(file, kWindowOffset);
    // The image starts at the window's 0 wherever the stream was left.
    file.position = kWindowOffset + 77;
    EncodeParams params = MakeParams(format, image.channels, image.width, image.height, options);
    int32_t scratch = -1;
    ZelIOImage* handle = zelIOCreateImage(0, window.stream(), &params, &scratch, 0);
    if (handle == nullptr) return out;
    bool ok = scratch == 0 && zelIOStartWriteImage(handle) == 0;
    Image source = bottomUp ? FlippedRows(image) : image;
    for (int32_t y = 0; ok && y < image.height;) {
        int32_t n = std::min(rowsPerCall, image.height - y);
        const uint8_t* first = bottomUp ? source.row(image.height - 1 - y) : source.row(y);
        uint8_t* planes[1] = {const_cast<uint8_t*>(first)};
        int32_t distance = bottomUp ? -image.rowBytes() : image.rowBytes();
        int32_t took = zelIOWriteRows(handle, n, planes, distance);
        ok = took == n;
        y += took;
    }
    ok = zelIOCloseImage(handle) == 0 && ok;
    out.ok = ok;
    out.file.assign(file.data.begin() + std::min<size_t>(kWindowOffset, file.data.size()), file.data.end());
    out.prefixIntact = file.data.size() >= size_t{kWindowOffset} &&
                       std::all_of(file.data.begin(), file.data.begin() + kWindowOffset, [](uint8_t b) { return b == 0xEE; });
    out.seekedFromEnd = window.seekedFromEnd;
    return out;
}

Encoded EncodeWith(int32_t format, const Image& image, int32_t quality, int32_t rowsPerCall) {
    LosslessOptions lossless = {0, 8 * image.channels, 1};
    LossyOptions lossy = {0, quality};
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
            chunk.assign(rowBytes * static_cast<size_t>(std::min(n, 4096)), 0);
            n = std::min(n, 4096);
            uint8_t* planes[1] = {chunk.data()};
            int32_t got = zelIOReadRows(handle, n, planes, out.page.rowBytes);
            if (got > 0) {
                image.pixels.insert(image.pixels.end(), chunk.begin(), chunk.begin() + rowBytes * static_cast<size_t>(got));
                out.rows += got;
            }
            if (got != n) break;
        }
    }
    zelIOCloseImage(handle);
    return out;
}

// ---- libpng and libjpeg used directly. Each job runs in a C-style function that sets the jump
// point and holds only plain data; the C++ wrappers copy the results out afterwards.

namespace {

struct ByteSink {
    uint8_t* data;
    size_t size;
    size_t capacity;
};

void SinkPut(ByteSink* sink, const uint8_t* bytes, size_t n) {
    if (sink->size + n > sink->capacity) {
        size_t capacity = std::max(sink->capacity * 2, sink->size + n + 4096);
        uint8_t* grown = static_cast<uint8_t*>(realloc(sink->data, capacity));
        if (grown == nullptr) abort();
        sink->data = grown;
        sink->capacity = capacity;
    }
    std::memcpy(sink->data + sink->size, bytes, n);
    sink->size += n;
}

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
    if (job->size - job->at < n) png_error(png, "data ends early");
    std::memcpy(out, job->data + job->at, n);
    job->at += n;
}

bool RunPngDecode(PngDecodeJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_set_read_fn(job->png, job, JobRead);
    png_read_info(job->png, job->info);
    png_get_IHDR(job->png, job->info, &job->width, &job->height, &job->bitDepth, &job->colorType, &job->interlace,
                 nullptr, nullptr);
    if (job->bitDepth != 8 || job->height > 4096 || job->width > 4096) return false;
    png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    job->channels = png_get_channels(job->png, job->info);
    size_t rowBytes = png_get_rowbytes(job->png, job->info);
    job->pixels = static_cast<uint8_t*>(malloc(rowBytes * job->height + 1));
    job->rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * (job->height + 1)));
    if (job->pixels == nullptr || job->rows == nullptr) return false;
    for (png_uint_32 y = 0; y < job->height; ++y) job->rows[y] = job->pixels + y * rowBytes;
    png_read_image(job->png, job->rows);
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

bool RunPngEncode(PngEncodeJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    const PngRecipe& r = *job->recipe;
    png_set_write_fn(job->png, job, JobWrite, JobFlush);
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(r.width), static_cast<png_uint_32>(r.height),
                 r.bitDepth, r.colorType, r.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    int entries = static_cast<int>(r.palette.size() / 3);
    for (int i = 0; i < entries; ++i) palette[i] = {r.palette[3 * i], r.palette[3 * i + 1], r.palette[3 * i + 2]};
    if (r.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(job->png, job->info, palette, entries);
    png_write_info(job->png, job->info);
    png_write_image(job->png, job->rows);
    png_write_end(job->png, nullptr);
    return true;
}

struct JpegJobError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void JpegJump(j_common_ptr c) { longjmp(reinterpret_cast<JpegJobError*>(c->err)->jump, 1); }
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
    job->cinfo.out_color_space = job->cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&job->cinfo);
    size_t rowBytes = size_t{job->cinfo.output_width} * static_cast<size_t>(job->cinfo.output_components);
    job->pixels = static_cast<uint8_t*>(malloc(rowBytes * job->cinfo.output_height + 1));
    if (job->pixels == nullptr) return false;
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
    jpeg_mem_dest(&job->cinfo, &job->out, &job->outSize);
    job->cinfo.image_width = static_cast<JDIMENSION>(r.width);
    job->cinfo.image_height = static_cast<JDIMENSION>(r.height);
    job->cinfo.input_components = r.channels;
    job->cinfo.in_color_space = r.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&job->cinfo);
    jpeg_set_quality(&job->cinfo, 90, TRUE);
    if (r.progressive) jpeg_simple_progression(&job->cinfo);
    if (!r.scans.empty()) {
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
        JSAMPROW row = const_cast<JSAMPROW>(r.pixels.data() + rowBytes * job->cinfo.next_scanline);
        jpeg_write_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_compress(&job->cinfo);
    return true;
}

}  // namespace

DirectImage DirectDecodePng(const std::vector<uint8_t>& file) {
    DirectImage out;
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

std::vector<uint8_t> DirectEncodeJpeg(const JpegRecipe& recipe) {
    std::vector<uint8_t> out;
    JpegEncodeJob job = {};
    job.recipe = &recipe;
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = JpegJump;
    job.err.pub.output_message = JpegQuiet;
    if (RunJpegEncode(&job)) out.assign(job.out, job.out + job.outSize);
    jpeg_destroy_compress(&job.cinfo);
    free(job.out);
    free(job.scans);
    return out;
}

int32_t FindJpegFrame(const std::vector<uint8_t>& file) {
    size_t at = 2;  // after the start of image
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        uint8_t marker = file[at + 1];
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) return static_cast<int32_t>(at);
        if (marker == 0xDA) return -1;  // a scan before any frame
        at += 2 + (size_t{file[at + 2]} << 8 | file[at + 3]);
    }
    return -1;
}

}  // namespace fiotest
