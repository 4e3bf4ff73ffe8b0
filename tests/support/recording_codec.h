// A recording stand-in for the codec library's writing calls, for tests that check exactly what
// the plug-in hands the codec: every EncodeParams and options block, every rows call with its
// count, row distance and row bytes, and every start and close.
//
// A test program compiles recording_codec.cpp together with the plug-in's objects; definitions in
// the program itself win over the shared codec library at link time, so the plug-in's calls land
// here. The reading calls are not recorded: zelIOOpenImage gives no image in such a program.
//
// Each image is written through its stream as a small deterministic file, so that the container's
// offsets, alignment and order can be checked in the bytes:
//
// offset size field
//      0    4 "RCI" and the codec format as a digit
//      4    4 width
//      8    4 height
//     12    4 bits per pixel
//     16    n the rows taken, packed, in the order they were handed
//   16 + n  4 "END." once every row was taken, written by zelIOCloseImage
#ifndef QLX_TESTS_SUPPORT_RECORDING_CODEC_H
#define QLX_TESTS_SUPPORT_RECORDING_CODEC_H

#include <cstdint>
#include <vector>

#include "abi/abi.h"

namespace qlxtest {

// One zelIOWriteRows call.
struct RecordedRows {
    int32_t count = 0;     // rows asked for
    int32_t distance = 0;  // signed row distance
    int32_t taken = 0;     // rows taken, the call's result
    std::vector<uint8_t> bytes;  // the rows taken, packed, in the order handed
};

// One image, from zelIOCreateImage on.
struct RecordedImage {
    EncodeParams params = {};          // as handed over (codecOptions still holds the address)
    std::vector<uint8_t> options;      // the options block: 12 bytes lossless, 8 bytes lossy
    int32_t scratchOnEntry = 0;        // the scratch word as the caller set it
    int32_t startCalls = 0;
    int32_t closeCalls = 0;
    std::vector<RecordedRows> rows;
};

struct RecordingCodec {
    std::vector<RecordedImage> images;  // in the order they were created
    int32_t openImages = 0;             // created and not yet closed
    bool writing = false;               // true while the codec writes through an image's stream

    // Faults, each counted over the calls of its kind from the moment it is armed (1 = the next
    // one), once.
    int32_t failCreateAt = 0;  // zelIOCreateImage returns null
    int32_t failStartAt = 0;   // zelIOStartWriteImage returns -1
    int32_t shortRowsAt = 0;   // zelIOWriteRows takes one row fewer than it could
};

// The log of this program.
RecordingCodec& Recording();
// Clears the log and disarms every fault.
void ResetRecording();

// An image as the recording codec wrote it, read back from `file` at `offset`.
struct RecordedFile {
    bool ok = false;        // the head was found and every row is present
    bool complete = false;  // the closing mark follows the rows
    int32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    std::vector<uint8_t> pixels;  // height rows, packed, in stored order
    int64_t end = 0;              // offset just past the image
};
RecordedFile ReadRecordedFile(const std::vector<uint8_t>& file, int64_t offset);

}  // namespace qlxtest

#endif  // QLX_TESTS_SUPPORT_RECORDING_CODEC_H
