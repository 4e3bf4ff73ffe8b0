// Measures the lossless settings of the codec library against libpng's defaults (zlib level 6,
// adaptive filters) on a 4096 x 4096 photo-like colour image with noise and on a mask (mostly
// uniform grey). A measuring program, not a test: it prints figures and asserts nothing.
//
//   ninja -C BUILD fileio_codec_speed && BUILD/bin/fileio_codec_speed
//       the library's settings against libpng's defaults
//   BUILD/bin/fileio_codec_speed --sweep
//       candidate zlib levels, strategies and filters, written by libpng, read by the library
//   BUILD/bin/fileio_codec_speed --threads
//       the band coder on 1 to 8 threads beside the baseline (libpng on one thread), wall time
//   BUILD/bin/fileio_codec_speed --band-rows
//       the band coder's rows per band, on one thread and on eight
#include <png.h>
#include <setjmp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fileio/zelFileIO.h"
#include "platform/fileio/zelFileIOControl.h"
#include "tests/fileio/test_support.h"

namespace {

using fiotest::Image;
using Clock = std::chrono::steady_clock;

// 4096 * 4096 is about 16.8 million pixels: some 50 MB for the colour image and 17 MB for the
// mask.
constexpr int32_t kSide = 4096;
// The fastest pass counts, as it is the one least disturbed by whatever else the machine does.
constexpr int kRepeats = 3;

// A xorshift generator. The state must not be zero, because zero would yield zero for ever.
uint32_t Next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Smooth light and a few soft objects, with sensor-like noise of a few levels on every channel.
Image PhotoImage() {
    Image image{kSide, kSide, 3, std::vector<uint8_t>(size_t{kSide} * kSide * 3)};
    // A fixed seed gives the same pixels in every run, so file sizes can be compared between runs.
    uint32_t seed = 12345;
    uint8_t* p = image.pixels.data();
    for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) {
            double fx = x / double(kSide), fy = y / double(kSide);
            double light = 0.55 + 0.35 * std::sin(fx * 3.1 + 0.5) * std::cos(fy * 2.3);
            double d = std::hypot(fx - 0.6, fy - 0.4);
            // A round spot that fades out by itself: at its edge, d = 0.2, the cosine of 1.56 is
            // about 0.01, so no hard border appears.
            double object = d < 0.2 ? 0.3 * std::cos(d * 7.8) : 0.0;
            double base[3] = {light * 180 + object * 200, light * 200 + 20 * fy, light * 150 + object * 90 + 40 * fx};
            // Each channel draws its own noise. The draws run from 0 to 4, so 4, 1 and 3 on a base
            // of 100 give 100 + 8 - 6 = 102. The clamp keeps sums outside 0 to 255 from wrapping
            // round.
            for (double b : base) {
                // Sum of three uniforms: roughly Gaussian, spread about +-6 levels.
                int noise = int(Next(seed) % 5) + int(Next(seed) % 5) + int(Next(seed) % 5) - 6;
                *p++ = static_cast<uint8_t>(std::clamp(int(std::lround(b)) + noise, 0, 255));
            }
        }
    }
    return image;
}

// A selection mask: zero with a few filled shapes of 255 and one soft edge.
Image MaskImage() {
    Image image{kSide, kSide, 1, std::vector<uint8_t>(size_t{kSide} * kSide)};
    uint8_t* p = image.pixels.data();
    for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) {
            double d = std::hypot(x - 1500.0, y - 2000.0);
            // Full inside a radius of 900, then a ramp 60 pixels wide: at a distance of 930 the
            // value is 255 * 30 / 60 = 127.
            int v = d < 900 ? 255 : d < 960 ? int(255 * (960 - d) / 60) : 0;
            if (x > 3000 && x < 3800 && y > 300 && y < 1200) v = 255;
            *p++ = static_cast<uint8_t>(v);
        }
    }
    return image;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<uint8_t> EncodeThroughLibrary(const Image& image, double* seconds) {
    std::vector<uint8_t> file;
    *seconds = 1e9;
    for (int i = 0; i < kRepeats; ++i) {
        qlxtest::MemoryStream out;
        // Room for a quarter more than the raw pixels is set aside before the clock starts, so
        // that growing the output is kept out of the time. EncodeDirect does the same.
        out.data.reserve(image.pixels.size() + image.pixels.size() / 4);
        EncodeParams params = qlxtest::CodecParams(kCodecFormatLossless, image.channels, image.width, image.height, nullptr);
        Clock::time_point start = Clock::now();
        ZelIOImage* handle = zelIOCreateImage(0, out.stream(), &params, nullptr, 0);
        zelIOStartWriteImage(handle);
        uint8_t* planes[1] = {const_cast<uint8_t*>(image.pixels.data())};  // only read
        zelIOWriteRows(handle, image.height, planes, image.rowBytes());
        // Closing belongs to the measured time, and its result is what tells whether the encoding
        // worked.
        int32_t closed = zelIOCloseImage(handle);
        *seconds = std::min(*seconds, Seconds(start));
        if (closed != 0) std::fprintf(stderr, "encoding failed\n");
        file = std::move(out.data);
    }
    return file;
}

double DecodeThroughLibrary(const std::vector<uint8_t>& file, const Image& expected) {
    double best = 1e9;
    // One buffer serves all passes and is allocated ahead of the clock.
    std::vector<uint8_t> pixels(expected.pixels.size());
    for (int i = 0; i < kRepeats; ++i) {
        qlxtest::MemoryStream in(file);
        ImageInfo info = {};
        PageInfo page = {};
        Clock::time_point start = Clock::now();
        ZelIOImage* handle = zelIOOpenImage(0, in.stream(), &info, kCodecFormatLossless, 0);
        zelIOStartReadImage(handle, &page);
        uint8_t* planes[1] = {pixels.data()};
        int32_t rows = zelIOReadRows(handle, expected.height, planes, expected.rowBytes());
        zelIOCloseImage(handle);
        best = std::min(best, Seconds(start));
        // Compared after the time is taken, so the check costs nothing in the figures.
        if (rows != expected.height || pixels != expected.pixels) std::fprintf(stderr, "decoding failed\n");
    }
    return best;
}

// libpng driven directly with chosen settings; level -1 leaves libpng's defaults alone.
struct Settings {
    const char* name;
    int level;
    int strategy;  // -1: libpng's default
    int filters;   // 0: libpng's default
};

// Holds what has to survive a jump out of libpng. The output is a raw buffer because longjmp runs
// no destructors. EncodeDirect allocates and frees it, and JobWrite may move it in between.
struct DirectJob {
    const Image* image;
    Settings settings;
    png_structp png;
    png_infop info;
    uint8_t* data;
    size_t size, capacity;
};

void JobWrite(png_structp png, png_bytep bytes, size_t n) {
    DirectJob* job = static_cast<DirectJob*>(png_get_io_ptr(png));
    if (job->size + n > job->capacity) {
        // Doubles, or goes straight to the size needed if that is more: with 90 of 100 bytes used,
        // 200 new ones lead to max(200, 290) = 290.
        job->capacity = std::max(job->capacity * 2, job->size + n);
        job->data = static_cast<uint8_t*>(realloc(job->data, job->capacity));
        if (job->data == nullptr) abort();
    }
    std::memcpy(job->data + job->size, bytes, n);
    job->size += n;
}
void JobFlush(png_structp) {}
// libpng does not allow its error handler to return. The jump lands at the setjmp in RunDirect.
void JobError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool RunDirect(DirectJob* job) {
    // Comes back a second time with a value other than zero when JobError jumps here. The calls
    // that write the image stay in this function because the jump is valid only while its frame
    // exists.
    if (setjmp(png_jmpbuf(job->png))) return false;
    const Image& image = *job->image;
    png_set_write_fn(job->png, job, JobWrite, JobFlush);
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The "leave alone" values differ because zero is a real setting for level and strategy
    // (Z_DEFAULT_STRATEGY is 0). For filters zero is free: even PNG_FILTER_NONE is a bit of its
    // own.
    if (job->settings.level >= 0) png_set_compression_level(job->png, job->settings.level);
    if (job->settings.strategy >= 0) png_set_compression_strategy(job->png, job->settings.strategy);
    if (job->settings.filters != 0) png_set_filter(job->png, PNG_FILTER_TYPE_BASE, job->settings.filters);
    // Tied to a chosen level, so the run with libpng's defaults keeps its default buffer too. The
    // buffer's size also sets how large the IDAT chunks get.
    if (job->settings.level >= 0) png_set_compression_buffer_size(job->png, 256 * 1024);
    // The images hold blue first while PNG stores red first. This has to be set before the first
    // row is written.
    if (image.channels == 3) png_set_bgr(job->png);
    png_write_info(job->png, job->info);
    for (int32_t y = 0; y < image.height; ++y) png_write_row(job->png, image.row(y));
    png_write_end(job->png, nullptr);
    return true;
}

std::vector<uint8_t> EncodeDirect(const Image& image, Settings settings, double* seconds) {
    std::vector<uint8_t> file;
    *seconds = 1e9;
    for (int i = 0; i < kRepeats; ++i) {
        DirectJob job = {&image, settings, nullptr, nullptr, nullptr, 0, 0};
        job.capacity = image.pixels.size() + image.pixels.size() / 4;
        job.data = static_cast<uint8_t*>(malloc(job.capacity));
        // Creating and destroying the libpng structures is timed, to match the library's figure,
        // which runs from creating the image to closing it.
        Clock::time_point start = Clock::now();
        job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, JobError, nullptr);
        job.info = png_create_info_struct(job.png);
        bool ok = RunDirect(&job);
        // Runs after a failure as well, since the jump ends in RunDirect and not here.
        png_destroy_write_struct(&job.png, &job.info);
        *seconds = std::min(*seconds, Seconds(start));
        if (!ok) std::fprintf(stderr, "libpng failed\n");
        file.assign(job.data, job.data + job.size);
        free(job.data);
    }
    return file;
}

double Megapixels(const Image& image) { return double(image.width) * image.height / 1e6; }

void Compare(const char* what, const Image& image) {
    double oursEncode = 0, defaultEncode = 0;
    std::vector<uint8_t> ours = EncodeThroughLibrary(image, &oursEncode);
    std::vector<uint8_t> defaults = EncodeDirect(image, {"defaults", -1, -1, 0}, &defaultEncode);
    double oursDecode = DecodeThroughLibrary(ours, image);
    // Both files go through the library's reader, so the decode figures compare the files and not
    // two decoders.
    double defaultDecode = DecodeThroughLibrary(defaults, image);
    double mp = Megapixels(image);
    std::printf("%s, %dx%d, %d channel(s):\n", what, image.width, image.height, image.channels);
    std::printf("  library  encode %7.1f ms (%6.0f MP/s)  decode %7.1f ms (%6.0f MP/s)  %10zu bytes\n",
                oursEncode * 1e3, mp / oursEncode, oursDecode * 1e3, mp / oursDecode, ours.size());
    std::printf("  defaults encode %7.1f ms (%6.0f MP/s)  decode %7.1f ms (%6.0f MP/s)  %10zu bytes\n",
                defaultEncode * 1e3, mp / defaultEncode, defaultDecode * 1e3, mp / defaultDecode, defaults.size());
    // The ratios point in different directions. Encoding is defaults over library, so 900 ms
    // against 300 ms prints 3.00x and more is better. Size and decode time are library over
    // defaults, where less is better.
    std::printf("  encode %.2fx faster, file %.3fx the size, decode %.2fx the defaults' time\n",
                defaultEncode / oursEncode, double(ours.size()) / double(defaults.size()), oursDecode / defaultDecode);
}

void Sweep(const char* what, const Image& image) {
    // Each candidate is written by libpng alone, so settings can be tried without changing the
    // library. An entry of -1 or 0 falls back to libpng's default for that field.
    const Settings candidates[] = {
        {"defaults (level 6, adaptive)", -1, -1, 0},
        {"level 1, adaptive", 1, -1, 0},
        {"level 1, none", 1, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE},
        {"level 1, sub", 1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB},
        {"level 1, up", 1, Z_DEFAULT_STRATEGY, PNG_FILTER_UP},
        {"level 1, avg", 1, Z_DEFAULT_STRATEGY, PNG_FILTER_AVG},
        {"level 1, paeth", 1, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH},
        {"level 2, sub", 2, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB},
        {"level 2, up", 2, Z_DEFAULT_STRATEGY, PNG_FILTER_UP},
        {"level 3, paeth", 3, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH},
        {"rle, sub", 1, Z_RLE, PNG_FILTER_SUB},
        {"rle, up", 1, Z_RLE, PNG_FILTER_UP},
        {"rle, avg", 1, Z_RLE, PNG_FILTER_AVG},
        {"rle, paeth", 1, Z_RLE, PNG_FILTER_PAETH},
        {"huffman only, sub", 1, Z_HUFFMAN_ONLY, PNG_FILTER_SUB},
        {"huffman only, paeth", 1, Z_HUFFMAN_ONLY, PNG_FILTER_PAETH},
    };
    std::printf("%s, %dx%d, %d channel(s):\n", what, image.width, image.height, image.channels);
    double mp = Megapixels(image);
    for (const Settings& s : candidates) {
        double encode = 0;
        std::vector<uint8_t> file = EncodeDirect(image, s, &encode);
        double decode = DecodeThroughLibrary(file, image);
        std::printf("  %-30s encode %7.1f ms (%6.0f MP/s)  decode %7.1f ms  %10zu bytes\n", s.name, encode * 1e3,
                    mp / encode, decode * 1e3, file.size());
    }
}

// One setting of the band coder measured: encode and decode (wall time, fastest of kRepeats) and
// the file's size.
struct Measured {
    // Times are in seconds and turned into milliseconds only when printed.
    double encode;
    double decode;
    size_t bytes;
};

// Measures under whatever thread, band and baseline settings are in force, so the caller sets them
// first.
Measured Measure(const Image& image) {
    Measured m{};
    std::vector<uint8_t> file = EncodeThroughLibrary(image, &m.encode);
    m.decode = DecodeThroughLibrary(file, image);
    m.bytes = file.size();
    return m;
}

Measured MeasureBaseline(const Image& image) {
    // Stays on for both encoding and decoding, so the baseline's file is also read without the
    // band coder.
    zelIOTestUseBaseline(1);
    Measured m = Measure(image);
    zelIOTestUseBaseline(0);
    return m;
}

// Times are shown as baseline over measured, where above 1 is faster, and bytes as measured over
// baseline, where below 1 is smaller. The baseline's own row therefore shows 1 throughout.
void PrintRow(const char* what, const Measured& m, const Measured& baseline, double mp) {
    std::printf("  %-22s encode %7.1f ms (%5.0f MP/s, %5.2fx)  decode %7.1f ms (%5.0f MP/s, %5.2fx)  %10zu bytes (%.3fx)\n",
                what, m.encode * 1e3, mp / m.encode, baseline.encode / m.encode, m.decode * 1e3, mp / m.decode,
                baseline.decode / m.decode, m.bytes, double(m.bytes) / double(baseline.bytes));
}

// The band coder on 1 to 8 threads, each beside the baseline measured in the same run.
void Threads(const char* what, const Image& image) {
    double mp = Megapixels(image);
    Measured baseline = MeasureBaseline(image);
    std::printf("%s, %dx%d, %d channel(s), against the baseline (libpng, one thread):\n", what, image.width,
                image.height, image.channels);
    PrintRow("baseline", baseline, baseline, mp);
    for (int32_t threads : {1, 2, 3, 4, 6, 8}) {
        zelIOTestSetThreads(threads);
        std::string name = "bands, " + std::to_string(threads) + " thread(s)";
        PrintRow(name.c_str(), Measure(image), baseline, mp);
    }
    // Back to the default, because the same process goes on to measure the next image.
    zelIOTestSetThreads(0);
}

void BandRows(const char* what, const Image& image) {
    double mp = Megapixels(image);
    Measured baseline = MeasureBaseline(image);
    std::printf("%s, %dx%d, %d channel(s), rows per band:\n", what, image.width, image.height, image.channels);
    for (int32_t threads : {1, 8}) {
        zelIOTestSetThreads(threads);
        // 4096 rows make 512 bands of 8 rows but only 16 of 256, which still leaves two for each
        // of eight threads.
        for (int32_t rows : {8, 16, 32, 64, 128, 256}) {
            zelIOTestSetBandRows(rows);
            std::string name = std::to_string(rows) + " rows, " + std::to_string(threads) + " thr";
            PrintRow(name.c_str(), Measure(image), baseline, mp);
        }
    }
    zelIOTestSetThreads(0);
    zelIOTestSetBandRows(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    Image photo = PhotoImage();
    Image mask = MaskImage();
    // Pointers, because a braced list would copy the images themselves. The first pair spells out
    // its type, and the second takes it from there. A mode that matches none of the names ends in
    // the plain comparison.
    for (const auto& [what, image] : {std::pair<const char*, const Image*>{"photo", &photo}, {"mask", &mask}}) {
        if (mode == "--sweep") Sweep(what, *image);
        else if (mode == "--threads") Threads(what, *image);
        else if (mode == "--band-rows") BandRows(what, *image);
        else Compare(what, *image);
    }
    return 0;
}
