// libjpeg reports errors by longjmp. Each function that calls setjmp keeps only trivially
// destructible locals, and every buffer is made before the jump point, so a jump skips nothing
// that needs destroying.
#include "host/files/jpeg_io.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qlxhost {

namespace {

constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr uint8_t kExifHead[6] = {'E', 'x', 'i', 'f', 0, 0};

struct JpegState {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;
    bool endsEarly = false;  // libjpeg made up the rows past the end of the data

    ~JpegState() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

JpegState* StateOf(j_common_ptr info) {
    return reinterpret_cast<JpegState*>(reinterpret_cast<char*>(info) - offsetof(JpegState, info));
}

void OnJpegError(j_common_ptr info) {
    JpegState* state = StateOf(info);
    (*info->err->format_message)(info, state->message);
    std::longjmp(state->jump, 1);
}

// Warnings pass, but for the data ending early: the rest of the image would be made up.
void OnJpegMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) StateOf(info)->endsEarly = true;
}

struct JpegHead {
    int32_t width = 0, height = 0;
    int components = 0;  // of the output: 1 grey, 3 RGB, 4 CMYK
    bool cmyk = false;
    bool profile = false;
    int orientation = 1;
    int densityUnit = 0;
    int32_t densityX = 0, densityY = 0;
};

// The EXIF orientation (1..8) of an APP1 marker's data; 1 when it holds none.
int OrientationOf(const uint8_t* data, unsigned length) {
    if (length < sizeof kExifHead || std::memcmp(data, kExifHead, sizeof kExifHead) != 0) return 1;
    ExifData* exif = exif_data_new_from_data(data, length);
    if (exif == nullptr) return 1;
    int orientation = 1;
    if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1) {
        orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
    }
    exif_data_unref(exif);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

int ReadHead(JpegState* state, FILE* file, JpegHead* head) {
    if (setjmp(state->jump)) return 0;
    jpeg_create_decompress(&state->info);
    state->created = true;
    jpeg_stdio_src(&state->info, file);
    jpeg_save_markers(&state->info, kExifMarker, 0xFFFF);
    jpeg_save_markers(&state->info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&state->info, TRUE);
    const J_COLOR_SPACE space = state->info.jpeg_color_space;
    head->cmyk = space == JCS_CMYK || space == JCS_YCCK;
    state->info.out_color_space = head->cmyk ? JCS_CMYK : space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    for (jpeg_saved_marker_ptr m = state->info.marker_list; m != nullptr; m = m->next) {
        if (m->marker == kExifMarker) head->orientation = OrientationOf(m->data, m->data_length);
    }
    JOCTET* profile = nullptr;
    unsigned profileBytes = 0;
    if (jpeg_read_icc_profile(&state->info, &profile, &profileBytes)) {
        head->profile = true;
        std::free(profile);
    }
    head->width = static_cast<int32_t>(state->info.image_width);
    head->height = static_cast<int32_t>(state->info.image_height);
    head->components = head->cmyk ? 4 : space == JCS_GRAYSCALE ? 1 : 3;
    head->densityUnit = state->info.density_unit;
    head->densityX = state->info.X_density;
    head->densityY = state->info.Y_density;
    return 1;
}

int ReadBody(JpegState* state, uint8_t* pixels, size_t rowBytes) {
    if (setjmp(state->jump)) return 0;
    jpeg_start_decompress(&state->info);
    while (state->info.output_scanline < state->info.output_height) {
        JSAMPROW row = pixels + rowBytes * state->info.output_scanline;
        jpeg_read_scanlines(&state->info, &row, 1);
    }
    jpeg_finish_decompress(&state->info);
    return 1;
}

// Where the output pixel (x, y) comes from in the stored image of `width` x `height`, for each
// EXIF orientation: 2 mirrors, 3 turns half round, 4 flips, 5 transposes, 6 turns a quarter
// clockwise, 7 transverses, 8 turns a quarter anticlockwise.
void SourceOf(int orientation, int32_t width, int32_t height, int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
    switch (orientation) {
        case 2: sx = width - 1 - x, sy = y; break;
        case 3: sx = width - 1 - x, sy = height - 1 - y; break;
        case 4: sx = x, sy = height - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = height - 1 - x; break;
        case 7: sx = width - 1 - y, sy = height - 1 - x; break;
        case 8: sx = width - 1 - y, sy = x; break;
        default: sx = x, sy = y; break;
    }
}

// One output sample of plane `p` from the interleaved pixel `in` (CMYK as Adobe stores it).
uint8_t Sample(const uint8_t* in, int p, bool cmyk) {
    if (!cmyk) return in[p];
    return static_cast<uint8_t>((in[p] * in[3] + 127) / 255);
}

void SplitUpright(const std::vector<uint8_t>& pixels, const JpegHead& head, Raster& raster) {
    const size_t rowBytes = static_cast<size_t>(head.width) * head.components;
    for (int32_t y = 0; y < raster.height; ++y) {
        for (int32_t x = 0; x < raster.width; ++x) {
            int32_t sx = 0, sy = 0;
            SourceOf(head.orientation, head.width, head.height, x, y, sx, sy);
            const uint8_t* in = pixels.data() + rowBytes * sy + static_cast<size_t>(sx) * head.components;
            for (int p = 0; p < raster.colourPlanes; ++p) raster.Row(p, y)[x] = Sample(in, p, head.cmyk);
        }
    }
}

constexpr double kCentimetresPerInch = 2.54;

}  // namespace

bool StartsLikeJpeg(const uint8_t* head, size_t size) {
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

bool ReadJpeg(FILE* file, Picture& picture, std::string& error) {
    picture = Picture{};
    JpegState state;
    state.info.err = jpeg_std_error(&state.errors);
    state.errors.error_exit = OnJpegError;
    state.errors.emit_message = OnJpegMessage;
    JpegHead head;
    if (!ReadHead(&state, file, &head)) {
        error = std::string("bad JPEG: ") + state.message;
        return false;
    }
    // Checked before decoding starts, which for a progressive file holds the whole image.
    const int64_t bytes = PlaneBytes(int64_t{head.width} * head.components, head.height, 1);
    if (bytes < 0) {
        error = "the JPEG's rows do not fit the host's limit";
        return false;
    }
    const bool turned = head.orientation >= 5;
    const int32_t width = turned ? head.height : head.width;
    const int32_t height = turned ? head.width : head.height;
    if (!AllocateRaster(picture.raster, width, height, head.components == 1 ? 1 : 3, false, 1, error)) return false;
    std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
    if (!ReadBody(&state, pixels.data(), static_cast<size_t>(head.width) * head.components)) {
        error = std::string("bad JPEG: ") + state.message;
        return false;
    }
    if (state.endsEarly) {
        error = "bad JPEG: the data ends before the image does";
        return false;
    }
    SplitUpright(pixels, head, picture.raster);
    if (head.profile) picture.dropped.push_back("a colour profile");
    const double perInch = head.densityUnit == 1 ? 1 : head.densityUnit == 2 ? kCentimetresPerInch : 0;
    if (perInch > 0 && head.densityX > 0 && head.densityY > 0) {
        picture.hasResolution = true;
        const int32_t x = static_cast<int32_t>(head.densityX * perInch + 0.5);
        const int32_t y = static_cast<int32_t>(head.densityY * perInch + 0.5);
        picture.resolution = turned ? Resolution{y, x} : Resolution{x, y};
    }
    return true;
}

}  // namespace qlxhost
