// libpng reports errors by longjmp. Each function that calls setjmp keeps only trivially
// destructible locals, and every buffer is made before the jump point, so a jump skips nothing
// that needs destroying.
#include "host/files/png_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <iterator>
#include <vector>

#include "driver/files/file_system.h"
#include "host/files/png_bands.h"

namespace qlxhost {

// Keeps libpng's handles with the jump target and the text of the last error. Its address is given
// to libpng as the error pointer, so the object must stay where it is while `png` lives: ReadPng
// keeps it on its stack, PngWriter on the heap.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writing = false;
    // Good only while the function that last called setjmp is still running, so each wrapper below
    // sets it anew before its own libpng calls.
    std::jmp_buf jump;
    char message[256] = {};

    // `png` stays null when libpng never started, as with the fast coder; `info` may be null when
    // only its creation failed.
    ~PngState() {
        if (png == nullptr) return;
        if (writing) {
            png_destroy_write_struct(&png, &info);
        } else {
            png_destroy_read_struct(&png, &info, nullptr);
        }
    }
};

namespace {

// libpng does not expect its error handler to return. The message is copied first, cut to 255
// characters, then the jump makes the pending setjmp return 1 and that wrapper return 0.
void OnPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    std::longjmp(state->jump, 1);
}

// Replaces libpng's default, which prints warnings on standard error.
void OnPngWarning(png_structp, png_const_charp) {}

constexpr double kMetresPerInch = 0.0254;

// Adding 0.5 rounds to the nearest: 11811 per metre gives 299.9994, hence 300 dpi.
int32_t DpiFromPixelsPerMetre(png_uint_32 perMetre) { return static_cast<int32_t>(perMetre * kMetresPerInch + 0.5); }

// 300 dpi gives 11811.02, stored as 11811, which DpiFromPixelsPerMetre turns back into 300. Zero
// and negative values become 0 before the cast to unsigned.
png_uint_32 PixelsPerMetreFromDpi(int32_t dpi) {
    return dpi <= 0 ? 0 : static_cast<png_uint_32>(dpi / kMetresPerInch + 0.5);
}

// The rows as ReadRows delivers them, after the transforms, not as the file stores them. It lives
// in ReadPng, outside the function a jump returns to.
struct ReadLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    int bits = 0;
    size_t rowBytes = 0;
    bool interlaced = false;
    bool profile = false, gamma = false, text = false;  // chunks a document cannot hold
};

// Reads the head and sets the transforms; 1 on success.
int ReadHead(PngState* state, FILE* file, bool eightBits, ReadLayout* layout, Picture* picture) {
    if (setjmp(state->jump)) return 0;
    png_init_io(state->png, file);
    // ReadPng has already taken the eight signature bytes from the file, so libpng must not look
    // for them again.
    png_set_sig_bytes(state->png, 8);
    // A larger width or height makes png_read_info fail, so both sizes later fit int32_t.
    png_set_user_limits(state->png, 65535, 65535);
    png_read_info(state->png, state->info);
    png_textp texts = nullptr;
    int textCount = 0;
    layout->profile = png_get_valid(state->png, state->info, PNG_INFO_iCCP) != 0;
    layout->gamma = png_get_valid(state->png, state->info, PNG_INFO_gAMA) != 0;
    layout->text = png_get_text(state->png, state->info, &texts, &textCount) > 0;
    const int colourType = png_get_color_type(state->png, state->info);
    const int depth = png_get_bit_depth(state->png, state->info);
    // Taken from the file's own depth, before any transform: a 16-bit file reports 16 even when
    // `eightBits` brings its rows down to 8, and depths 1, 2 and 4 report 8.
    picture->sourceBits = depth == 16 ? 16 : 8;
    // These transforms leave ReadPng with one to four channels of whole bytes: palette entries
    // become RGB, a 4-bit grey 15 becomes 255, and tRNS transparency becomes an alpha channel.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state->png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(state->png);
    if (png_get_valid(state->png, state->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(state->png);
    // Scales with rounding instead of dropping the low byte: 0x12FF becomes 0x13, not 0x12.
    if (depth == 16 && eightBits) png_set_scale_16(state->png);
    png_set_interlace_handling(state->png);
    // Brings `info` in line with the transforms, so the channels, depth and row size must be asked
    // for after it; before, they would describe the stored rows and the buffers would get the
    // wrong size.
    png_read_update_info(state->png, state->info);
    layout->width = png_get_image_width(state->png, state->info);
    layout->height = png_get_image_height(state->png, state->info);
    layout->channels = png_get_channels(state->png, state->info);
    layout->bits = png_get_bit_depth(state->png, state->info);
    layout->rowBytes = png_get_rowbytes(state->png, state->info);
    layout->interlaced = png_get_interlace_type(state->png, state->info) != PNG_INTERLACE_NONE;
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // With an unknown unit pHYs gives only the pixel's aspect ratio, so no resolution is set from
    // it.
    if (png_get_pHYs(state->png, state->info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 && y > 0) {
        picture->hasResolution = true;
        picture->resolution = {DpiFromPixelsPerMetre(x), DpiFromPixelsPerMetre(y)};
    }
    return 1;
}

// The next `count` rows, or with `whole` every pass of an interlaced image into rows for all.
int ReadRows(PngState* state, png_bytep* rows, png_uint_32 count, bool whole) {
    if (setjmp(state->jump)) return 0;
    if (whole) {
        // Runs every pass over the same rows, each pass filling in more pixels, so `rows` must
        // cover the full height.
        png_read_image(state->png, rows);
    } else {
        png_read_rows(state->png, rows, nullptr, count);
    }
    return 1;
}

// An interleaved row of the file into row `y` of the raster's planes; 16-bit samples turn from
// big-endian to little-endian.
void SplitRow(const uint8_t* in, int32_t y, Raster& raster) {
    const int planes = raster.PlaneCount();
    const int bytes = raster.bytesPerSample;
    for (int p = 0; p < planes; ++p) {
        uint8_t* out = raster.Row(p, y);
        for (int32_t x = 0; x < raster.width; ++x) {
            // Samples lie pixel by pixel: for 16-bit RGBA, plane 1 of pixel 2 starts at byte (2 *
            // 4 + 1) * 2 = 18.
            const uint8_t* sample = in + (static_cast<size_t>(x) * planes + p) * bytes;
            if (bytes == 2) {
                out[2 * x] = sample[1];
                out[2 * x + 1] = sample[0];
            } else {
                out[x] = sample[0];
            }
        }
    }
}

// Rows read at once from an image that is not interlaced: an interlaced one is read whole.
constexpr png_uint_32 kRowsAtOnce = 16;

// One row of each plane into the file's interleaved row; 16-bit samples turn big-endian.
void JoinRow(const PngShape& shape, const uint8_t* const* planeRows, uint8_t* out) {
    // The inverse of SplitRow. `planeRows` needs one pointer a plane, and `out` needs room for
    // width * planes * bytes.
    const int planes = shape.PlaneCount();
    const int bytes = shape.bytesPerSample;
    for (int p = 0; p < planes; ++p) {
        const uint8_t* in = planeRows[p];
        for (int32_t x = 0; x < shape.width; ++x) {
            uint8_t* sample = out + (static_cast<size_t>(x) * planes + p) * bytes;
            if (bytes == 2) {
                // The sample 0x1234 lies in the raster as 34 12 and goes out as 12 34.
                sample[0] = in[2 * x + 1];
                sample[1] = in[2 * x];
            } else {
                sample[0] = in[x];
            }
        }
    }
}

// The file's writes, so that a failed one names the system's cause.
void WriteData(png_structp png, png_bytep data, size_t length) {
    auto* file = static_cast<FILE*>(png_get_io_ptr(png));
    // Cleared so that the message cannot name the cause of some earlier failure.
    errno = 0;
    if (std::fwrite(data, 1, length, file) != length) {
        png_error(png, ("cannot write: " + qlxdriver::LastSystemError()).c_str());
    }
}

// Flushing is left to the owner of the file. Passing null instead would select libpng's own
// function, which calls fflush.
void FlushData(png_structp) {}

int ColourTypeOf(const PngShape& shape) {
    // Both coders take their colour type from here; a plane count other than 3 is written as grey.
    return shape.colourPlanes == 3 ? (shape.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB)
                                   : (shape.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY);
}

// libpng's writer, at zlib's smallest.
int StartWriting(PngState* state, FILE* file, const PngShape* shape, const Resolution* resolution) {
    if (setjmp(state->jump)) return 0;
    png_set_write_fn(state->png, file, WriteData, FlushData);
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(shape->width),
                 static_cast<png_uint_32>(shape->height), 8 * shape->bytesPerSample, ColourTypeOf(*shape),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(state->png, 9);
    // Without a positive value on both axes the pHYs chunk is left out, so a reader finds no
    // resolution rather than a zero one.
    if (resolution != nullptr && resolution->x > 0 && resolution->y > 0) {
        png_set_pHYs(state->png, state->info, PixelsPerMetreFromDpi(resolution->x),
                     PixelsPerMetreFromDpi(resolution->y), PNG_RESOLUTION_METER);
    }
    // Writes the signature and the head chunks from what was set above, so the settings must come
    // before it.
    png_write_info(state->png, state->info);
    return 1;
}

// Rows go top to bottom, one call each, between StartWriting and FinishWriting.
int WriteOneRow(PngState* state, uint8_t* row) {
    if (setjmp(state->jump)) return 0;
    png_write_row(state->png, row);
    return 1;
}

// Writes the closing chunk. libpng raises an error here when no image data came before it, and the
// result is then 0.
int FinishWriting(PngState* state) {
    if (setjmp(state->jump)) return 0;
    png_write_end(state->png, state->info);
    return 1;
}

}  // namespace

// png_sig_cmp gives 0 for a match; `head` must have eight readable bytes.
bool StartsLikePng(const uint8_t* head) { return png_sig_cmp(head, 0, 8) == 0; }

// Checks the signature, reads the head, allocates the planes, then reads rows in batches and
// splits each into the planes. `picture` is reset first, and after a failure it may be partly
// filled.
bool ReadPng(FILE* file, bool eightBits, Picture& picture, std::string& error) {
    picture = Picture{};
    uint8_t signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, file) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    PngState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
    // `info` stays null when either creation failed, so one test covers both.
    if (state.info == nullptr) {
        error = "libpng could not start";
        return false;
    }
    ReadLayout layout;
    if (!ReadHead(&state, file, eightBits, &layout, &picture)) {
        error = std::string("bad PNG: ") + state.message;
        return false;
    }
    // The two arrays go in step: a name belongs to the flag at the same index.
    const bool chunks[] = {layout.profile, layout.gamma, layout.text};
    const char* const names[] = {"a colour profile", "gamma", "text"};
    for (size_t i = 0; i < std::size(chunks); ++i) {
        if (chunks[i]) picture.dropped.push_back(names[i]);
    }
    // After the transforms 1 channel is grey, 2 grey with alpha, 3 RGB and 4 RGBA.
    const bool alpha = layout.channels == 2 || layout.channels == 4;
    const int colour = layout.channels >= 3 ? 3 : 1;
    const int bytes = layout.bits == 16 ? 2 : 1;
    if (!AllocateRaster(picture.raster, static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height), colour,
                        alpha, bytes, error)) {
        return false;
    }
    // A negative result means too large; this is tested before the row size goes into the buffer's
    // size below.
    if (PlaneBytes(static_cast<int64_t>(layout.rowBytes), layout.height, 1) < 0) {
        error = "the PNG's rows do not fit the host's limit";
        return false;
    }
    // An interlaced image takes one batch of its full height. Otherwise a height of 40 is read as
    // 16, 16 and 8 rows through the same buffer.
    const png_uint_32 atOnce = layout.interlaced ? layout.height : std::min(layout.height, kRowsAtOnce);
    std::vector<uint8_t> pixels(layout.rowBytes * atOnce);
    std::vector<png_bytep> rows(atOnce);
    for (png_uint_32 r = 0; r < atOnce; ++r) rows[r] = pixels.data() + layout.rowBytes * r;
    for (png_uint_32 y = 0; y < layout.height; y += atOnce) {
        const png_uint_32 count = std::min(atOnce, layout.height - y);
        if (!ReadRows(&state, rows.data(), count, layout.interlaced)) {
            error = std::string("bad PNG: ") + state.message;
            return false;
        }
        for (png_uint_32 r = 0; r < count; ++r) SplitRow(rows[r], static_cast<int32_t>(y + r), picture.raster);
    }
    return true;
}

PngWriter::PngWriter() : state_(std::make_unique<PngState>()) {}

// Defined here because the header only declares PngState and PngBandCoder, and unique_ptr needs
// the complete types to delete them.
PngWriter::~PngWriter() = default;

// Picks the coder for the writer's whole life. Fast creates `bands_` and leaves libpng unstarted;
// Small starts libpng in `state_`. WriteRow and Finish then follow `bands_`.
bool PngWriter::Start(FILE* file, const PngShape& shape, const Resolution* resolution, PngCompression compression,
                      std::string& error) {
    shape_ = shape;
    row_.assign(shape.RowBytes() * static_cast<size_t>(shape.PlaneCount()), 0);
    if (compression == PngCompression::Fast) {
        bands_ = std::make_unique<PngBandCoder>();
        // For 10 pixels of 16-bit RGBA this passes a depth of 16 and rows of 10 * 2 * 4 = 80
        // bytes.
        return bands_->Start(file, {shape.width, shape.height, ColourTypeOf(shape), 8 * shape.bytesPerSample, row_.size()},
                             resolution, error);
    }
    PngState* state = state_.get();
    // Set before the handle exists, so that the destructor frees a write struct even when the next
    // steps fail.
    state->writing = true;
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
    if (state->png != nullptr) state->info = png_create_info_struct(state->png);
    if (state->info == nullptr) {
        error = "libpng could not start";
        return false;
    }
    if (!StartWriting(state, file, &shape_, resolution)) return Failed(error);
    return true;
}

bool PngWriter::WriteRow(const uint8_t* const* planeRows, std::string& error) {
    JoinRow(shape_, planeRows, row_.data());
    if (bands_) return bands_->WriteRow(row_.data(), error);
    // Failed returns false, so this expression both fills `error` and gives the result.
    return WriteOneRow(state_.get(), row_.data()) != 0 || Failed(error);
}

// Must follow the last row: it writes the file's end, which destroying the writer on the libpng
// path does not do.
bool PngWriter::Finish(std::string& error) {
    if (bands_) return bands_->Finish(error);
    return FinishWriting(state_.get()) != 0 || Failed(error);
}

// Serves the libpng path only; the band coder fills `error` itself.
bool PngWriter::Failed(std::string& error) const {
    error = std::string("cannot write the PNG: ") + state_->message;
    return false;
}

bool WritePng(FILE* file, const Raster& raster, const Resolution* resolution, PngCompression compression,
              std::string& error) {
    PngWriter writer;
    if (!writer.Start(file, ShapeOf(raster), resolution, compression, error)) return false;
    // One pointer a plane, set again for each row, colour planes first and alpha last as JoinRow
    // expects. The file is left open for the caller.
    std::vector<const uint8_t*> rows(static_cast<size_t>(raster.PlaneCount()));
    for (int32_t y = 0; y < raster.height; ++y) {
        for (int p = 0; p < raster.PlaneCount(); ++p) rows[p] = raster.Row(p, y);
        if (!writer.WriteRow(rows.data(), error)) return false;
    }
    return writer.Finish(error);
}

}  // namespace qlxhost
