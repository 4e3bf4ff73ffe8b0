// The portable backend's shared pieces. It codes PNG and JPEG with stb_image and stb_image_write
// (and zlib as their deflate), for targets that have no libpng or libjpeg. Unlike the streaming
// backend it holds a WHOLE IMAGE in memory: a read image is decoded in full at its first rows
// call, a written image is kept until close and coded then. What that may take:
//   - the image itself: width x height x channels, at most kWholeImageCap (256 MiB). A larger
//     image is not created; when read it gives no rows, and it is not even opened when it is
//     coded in passes (interlaced PNG, progressive JPEG), as in the streaming backend, so that
//     both backends open the same files;
//   - stb's working blocks for one decode or encode: at most kStbWorkingCap in all, whatever a
//     file's head claims; past it the decode or encode fails.
// A read image comes whole or not at all: damaged or cut data gives no rows.
#ifndef ZEL_FILEIO_PORTABLE_CODEC_H
#define ZEL_FILEIO_PORTABLE_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "platform/fileio/fileio_internal.h"
#include "platform/fileio/stream_io.h"

namespace zelio {

constexpr size_t kStbWorkingCap = 4 * kWholeImageCap;

// ---- stb's memory (portable_memory.cpp)

// The live bytes of the blocks stb took for one image.
struct Budget {
    size_t live;
};

// While a scope lives, every block stb allocates on this thread counts against its budget;
// outside any scope stb gets no memory.
class BudgetScope {
public:
    explicit BudgetScope(Budget* budget);
    ~BudgetScope();
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

private:
    Budget* previous_;
};

// stb's allocation hooks. A block remembers its budget, so it may be freed outside the scope.
void* BudgetMalloc(size_t size);
void* BudgetRealloc(void* block, size_t size);
void BudgetFree(void* block);

// ---- Reading (portable_reader.cpp)

// What a file's head says, as the library reports it.
struct ImageHead {
    Shape shape;
    bool inPasses;  // interlaced PNG, progressive JPEG: even a streaming decoder holds it whole
};

// Follows the structure of the bytes handed to stb and checks what stb does not. Admit returns
// how many of `count` bytes may pass: the data ends before the first one it refuses, which is
// also how a head the library does not read ends it. The check reads the whole data before stb
// sees any of it, since stb reads zeros past the data's end: a structure cut short must not be
// begun at all, so the data ends at Cut().
class FormatCheck {
public:
    virtual void Restart() = 0;  // the data starts again at its byte 0
    virtual size_t Admit(const uint8_t* bytes, size_t count) = 0;
    // True once the bytes admitted so far hold the whole head.
    virtual bool HeadRead(ImageHead* head) const = 0;
    // True once the image's data is over: what follows is the stream's.
    virtual bool Over() const = 0;
    // Where the data ends when the check stops at `at` (counted from byte 0): on the byte there,
    // which it refused, or at the data's end.
    virtual uint64_t Cut(uint64_t at) const { return at; }

protected:
    ~FormatCheck() = default;
};

struct WholeReader {
    StreamReader in;
    FormatCheck* check;
    bool cut;         // the check ended the data: stb fails if it needs what came after
    uint64_t at;      // bytes of the data read in the current pass
    uint64_t length;  // where an earlier pass met the data's end, or the check ended it
    Budget budget;
    Shape shape;
    uint8_t* pixels;  // the decoded image in file order, from the first rows call on
    int32_t next;     // the next row to hand out
    bool failed;
};

// Reads the head; false past `maxSide`, or past kWholeImageCap for an image coded in passes.
bool WholeOpen(WholeReader* reader, HostStream* stream, FormatCheck* check, int32_t maxSide, Shape* shape);
// Decodes the whole image at the first call, then copies rows out (B, G, R for colour).
int32_t WholeReadRows(WholeReader* reader, int32_t count, uint8_t* first, ptrdiff_t distance);
void WholeCloseReader(WholeReader* reader);

// ---- Writing (portable_writer.cpp)

struct WholeWriter {
    StreamWriter out;
    Budget budget;
    Shape shape;
    uint8_t* pixels;  // the rows taken so far, in file order (R, G, B for colour)
    int32_t rows;
};

// False when memory is short or the image is past kWholeImageCap.
bool WholeCreate(WholeWriter* writer, HostStream* stream, const Shape* shape);
int32_t WholeWriteRows(WholeWriter* writer, int32_t count, const uint8_t* first, ptrdiff_t distance);
// stb's output callback: `context` is the writer's StreamWriter.
void PutToStream(void* context, void* data, int size);
void WholeCloseWriter(WholeWriter* writer);

// ---- stb's coders beyond its own calls (portable_stb.cpp)

// stb writes every JPEG with three components; a grey image is written with one, by the same
// baseline block coder, through PutToStream to `context`.
void WriteGreyJpeg(void* context, int width, int height, const uint8_t* pixels, int quality);

}  // namespace zelio

#endif  // ZEL_FILEIO_PORTABLE_CODEC_H
