// Buffered reading and writing over a HostStream. The codecs never touch the stream directly: the
// host's streams are often windows into a bigger file and every call may cross into the host, so
// bytes move in blocks.
#ifndef ZEL_FILEIO_STREAM_IO_H
#define ZEL_FILEIO_STREAM_IO_H

#include <stddef.h>
#include <stdint.h>

#include "abi/abi.h"

namespace zelio {

// Blocks are small enough that reading ahead past the end of a small embedded image costs little.
constexpr size_t kReadBlock = 32 * 1024;
constexpr size_t kWriteBlock = 64 * 1024;

struct StreamReader {
    HostStream* stream;
    uint8_t* buffer;  // kReadBlock bytes
    size_t next;      // first unread byte of the buffer
    size_t end;       // bytes in the buffer
    bool ended;       // the stream gave fewer bytes than asked: nothing more will be asked of it
};

// Allocates the block buffer; false when memory is short.
bool ReaderInit(StreamReader* reader, HostStream* stream);
void ReaderFree(StreamReader* reader);
// Replaces the buffer's contents with the next block; returns its length, 0 at the end.
size_t ReaderNextBlock(StreamReader* reader);
// Copies up to `count` bytes, refilling as needed; returns how many were copied.
size_t ReaderRead(StreamReader* reader, void* destination, size_t count);

struct StreamWriter {
    HostStream* stream;
    uint8_t* buffer;  // kWriteBlock bytes
    size_t used;
    bool failed;  // the stream refused bytes: everything after is dropped
};

bool WriterInit(StreamWriter* writer, HostStream* stream);
void WriterFree(StreamWriter* writer);
// Buffers `count` bytes, flushing full blocks; false once the stream has refused anything.
bool WriterPut(StreamWriter* writer, const void* source, size_t count);
// Hands every buffered byte to the stream; false once the stream has refused anything.
bool WriterFlush(StreamWriter* writer);

// Moves the stream to its position 0, where every image starts; false when it will not go there.
bool RewindStream(HostStream* stream);

}  // namespace zelio

#endif  // ZEL_FILEIO_STREAM_IO_H
