/*
 * Logs each writing call and sends the image through its stream as a head, packed rows and an end
 * mark. An image goes through create, start, rows and close; its handle holds the state of the
 * writing, while the log entry it points to outlives it. The log and the armed faults are one
 * global object shared by all images, so it must not be reset while an image is open.
 * ReadRecordedFile takes the written bytes apart again.
 */
#include "tests/support/recording_codec.h"

#include <cstddef>
#include <cstring>

#include "platform/fileio/zelFileIO.h"

struct ZelIOImage {
    // An index and not a pointer, because the vector may move its entries when another image is
    // created.
    size_t index;  // into Recording().images
    HostStream* stream;
    int32_t rowBytes;
    int32_t height;
    int32_t rows = 0;  // rows taken so far
    bool started = false;
    bool failed = false;  // a write fell short: nothing more is taken
};

namespace qlxtest {
namespace {

RecordingCodec gRecording;

constexpr int32_t kHeadSize = 16;
const char kEndMark[4] = {'E', 'N', 'D', '.'};

// Counts an armed fault down and fires once: from 2, the first call gives false and the second
// true. At 0 the fault is disarmed and stays so.
bool Due(int32_t& countdown) {
    if (countdown <= 0) return false;
    return --countdown == 0;
}

// Least significant byte first: 258 is stored as 02 01 00 00. The shifts work on the unsigned
// value, so negative numbers survive the round trip through Get32.
void Put32(uint8_t* p, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t Get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

// The flag is up only during the stream's call, which lets a stream tell the codec's writes from
// others. A short write counts as a failure.
bool WriteWhole(HostStream* stream, const void* bytes, int32_t count) {
    gRecording.writing = true;
    bool whole = stream->write(stream, bytes, count) == count;
    gRecording.writing = false;
    return whole;
}

}  // namespace

RecordingCodec& Recording() { return gRecording; }

void ResetRecording() { gRecording = RecordingCodec(); }

// On failure the result may already hold the head's fields, so `ok` must be looked at first.
RecordedFile ReadRecordedFile(const std::vector<uint8_t>& file, int64_t offset) {
    RecordedFile out;
    if (offset < 0 || offset + kHeadSize > static_cast<int64_t>(file.size())) return out;
    const uint8_t* head = file.data() + offset;
    if (std::memcmp(head, "RCI", 3) != 0) return out;
    out.format = head[3] - '0';
    out.width = Get32(head + 4);
    out.height = Get32(head + 8);
    out.bitsPerPixel = Get32(head + 12);
    // Computed in 64 bits: 3 by 2 pixels at 24 bits make 18 bytes, so with the end mark the image
    // ends 38 bytes past `offset`.
    int64_t bytes = static_cast<int64_t>(out.width) * out.height * (out.bitsPerPixel / 8);
    int64_t start = offset + kHeadSize;
    if (bytes < 0 || start + bytes > static_cast<int64_t>(file.size())) return out;
    out.pixels.assign(file.begin() + start, file.begin() + start + bytes);
    out.ok = true;
    out.end = start + bytes;
    // The mark may be absent, as after a failed write. The image is then still `ok`, and `end`
    // stays just behind the rows.
    if (out.end + 4 <= static_cast<int64_t>(file.size()) && std::memcmp(file.data() + out.end, kEndMark, 4) == 0) {
        out.complete = true;
        out.end += 4;
    }
    return out;
}

}  // namespace qlxtest

using qlxtest::gRecording;

extern "C" {

// Reading is not recorded: a program that links this codec opens no image.
ZelIOImage* QLX_CDECL zelIOOpenImage(int32_t, HostStream*, ImageInfo*, int32_t, int32_t) { return nullptr; }
int32_t QLX_CDECL zelIOStartReadImage(ZelIOImage*, PageInfo*) { return -1; }
int32_t QLX_CDECL zelIOReadRows(ZelIOImage*, int32_t, PlaneSet, int32_t) { return 0; }

ZelIOImage* QLX_CDECL zelIOCreateImage(int32_t, HostStream* stream, const EncodeParams* params, int32_t* scratch,
                                       int32_t) {
    qlxtest::RecordedImage image;
    image.params = *params;
    image.scratchOnEntry = scratch != nullptr ? *scratch : -1;
    // The options are copied now, because the log keeps only an address into the caller's memory.
    // The codec format decides how many bytes are read there.
    const uint8_t* options = static_cast<const uint8_t*>(LoadAddress(params->codecOptions));
    size_t optionsSize = params->codecFormat == kCodecFormatLossless ? sizeof(LosslessOptions) : sizeof(LossyOptions);
    if (options != nullptr) image.options.assign(options, options + optionsSize);
    // Logged before any failure is decided, so a refused creation has an entry too.
    gRecording.images.push_back(image);
    if (scratch != nullptr) *scratch = 0;
    // The countdown is asked first, so a call without a stream also counts towards the armed
    // fault.
    if (qlxtest::Due(gRecording.failCreateAt) || stream == nullptr) return nullptr;
    // Rows are packed without padding: 5 pixels at 24 bits take 15 bytes. The entry just added is
    // the last one, hence the index.
    ZelIOImage* created = new ZelIOImage{gRecording.images.size() - 1, stream,
                                         params->width * (params->codecBitsPerPixel / 8), params->height};
    ++gRecording.openImages;
    return created;
}

int32_t QLX_CDECL zelIOStartWriteImage(ZelIOImage* image) {
    qlxtest::RecordedImage& record = gRecording.images[image->index];
    ++record.startCalls;
    // A second start is refused. After any failed start `started` is unchanged, so an image that
    // never started takes no rows and closes with -1.
    if (qlxtest::Due(gRecording.failStartAt) || image->started) return -1;
    uint8_t head[qlxtest::kHeadSize] = {'R', 'C', 'I', static_cast<uint8_t>('0' + record.params.codecFormat)};
    qlxtest::Put32(head + 4, record.params.width);
    qlxtest::Put32(head + 8, record.params.height);
    qlxtest::Put32(head + 12, record.params.codecBitsPerPixel);
    if (!qlxtest::WriteWhole(image->stream, head, sizeof head)) return -1;
    image->started = true;
    return 0;
}

int32_t QLX_CDECL zelIOWriteRows(ZelIOImage* image, int32_t count, PlaneSet planes, int32_t rowDistance) {
    qlxtest::RecordedImage& record = gRecording.images[image->index];
    qlxtest::RecordedRows call;
    call.count = count;
    call.distance = rowDistance;
    // Counted before anything else, so a call that can take no rows uses up the countdown as well.
    bool shortNow = qlxtest::Due(gRecording.shortRowsAt);
    int32_t left = image->height - image->rows;
    // No more rows are taken than the image has left: with 8 of 10 taken, a call for 5 takes 2.
    int32_t n = !image->started || image->failed ? 0 : count < left ? count : left;
    if (shortNow && n > 0) {
        --n;
        image->failed = true;  // as when the stream refuses a row: nothing more is taken
    }
    for (int32_t k = 0; k < n; ++k) {
        // The distance is signed: planes[0] is the first row handed, and a negative distance walks
        // towards lower addresses.
        const uint8_t* row = planes[0] + static_cast<ptrdiff_t>(k) * rowDistance;
        if (!qlxtest::WriteWhole(image->stream, row, image->rowBytes)) {
            image->failed = true;
            break;
        }
        // Logged only after the stream took the whole row, so the bytes and `taken` agree.
        call.bytes.insert(call.bytes.end(), row, row + image->rowBytes);
        ++call.taken;
    }
    image->rows += call.taken;
    record.rows.push_back(call);
    return call.taken;
}

int32_t QLX_CDECL zelIOCloseImage(ZelIOImage* image) {
    if (image == nullptr) return 0;
    ++gRecording.images[image->index].closeCalls;
    // The end mark is written only when every earlier condition holds, so an incomplete image
    // never carries one.
    bool complete = image->started && !image->failed && image->rows == image->height &&
                    qlxtest::WriteWhole(image->stream, qlxtest::kEndMark, 4);
    delete image;
    --gRecording.openImages;
    return complete ? 0 : -1;
}

}  // extern "C"
