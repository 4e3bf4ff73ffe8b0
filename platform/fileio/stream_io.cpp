#include "platform/fileio/stream_io.h"

#include <stdlib.h>
#include <string.h>

namespace zelio {
namespace {

// The most one read or write call is asked to move: a multiple of either block, within the
// stream's count.
constexpr size_t kLargestWrite = (size_t{1} << 30);

}  // namespace

bool ReaderInit(StreamReader* reader, HostStream* stream) {
    reader->stream = stream;
    reader->buffer = static_cast<uint8_t*>(malloc(kReadBlock));
    reader->next = reader->end = 0;
    reader->ended = false;
    return reader->buffer != nullptr;
}

void ReaderFree(StreamReader* reader) {
    free(reader->buffer);
    reader->buffer = nullptr;
}

size_t ReaderNextBlock(StreamReader* reader) {
    reader->next = reader->end = 0;
    if (reader->ended) return 0;
    int32_t got = reader->stream->read(reader->stream, reader->buffer, static_cast<int32_t>(kReadBlock));
    // By the stream's contract a short count means the end of the data or an error; asking again
    // would only repeat it.
    if (got < static_cast<int32_t>(kReadBlock)) reader->ended = true;
    if (got > 0) reader->end = static_cast<size_t>(got);
    return reader->end;
}

namespace {

// Reads the blocks of `count` bytes past the buffer directly into `out`: what follows them comes
// through the buffer again. Returns how many it read.
size_t ReadDirect(StreamReader* reader, uint8_t* out, size_t count) {
    size_t copied = 0;
    size_t whole = count - count % kReadBlock;
    while (copied < whole && !reader->ended) {
        size_t n = whole - copied < kLargestWrite ? whole - copied : kLargestWrite;
        int32_t want = static_cast<int32_t>(n);
        int32_t got = reader->stream->read(reader->stream, out + copied, want);
        if (got < want) reader->ended = true;
        if (got > 0) copied += static_cast<size_t>(got);
    }
    if (copied == whole && !reader->ended) copied += ReaderRead(reader, out + copied, count - whole);
    return copied;
}

}  // namespace

size_t ReaderRead(StreamReader* reader, void* destination, size_t count) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t copied = 0;
    while (copied < count) {
        if (reader->next == reader->end && count - copied >= kReadBlock) {
            // Whole blocks come from the stream straight to where they go.
            copied += ReadDirect(reader, out + copied, count - copied);
            break;
        }
        if (reader->next == reader->end && ReaderNextBlock(reader) == 0) break;
        size_t n = reader->end - reader->next;
        if (n > count - copied) n = count - copied;
        memcpy(out + copied, reader->buffer + reader->next, n);
        reader->next += n;
        copied += n;
    }
    return copied;
}

bool WriterInit(StreamWriter* writer, HostStream* stream) {
    writer->stream = stream;
    writer->buffer = static_cast<uint8_t*>(malloc(kWriteBlock));
    writer->used = 0;
    writer->failed = false;
    return writer->buffer != nullptr;
}

void WriterFree(StreamWriter* writer) {
    free(writer->buffer);
    writer->buffer = nullptr;
}

bool WriterFlush(StreamWriter* writer) {
    if (!writer->failed && writer->used > 0) {
        int32_t want = static_cast<int32_t>(writer->used);
        // A short count means the stream refused the rest; it is not asked again.
        if (writer->stream->write(writer->stream, writer->buffer, want) != want) writer->failed = true;
    }
    writer->used = 0;
    return !writer->failed;
}

bool WriterPut(StreamWriter* writer, const void* source, size_t count) {
    const uint8_t* in = static_cast<const uint8_t*>(source);
    while (count > 0 && !writer->failed) {
        if (writer->used == 0 && count >= kWriteBlock) {
            // Whole blocks go to the stream as they are, without a copy.
            size_t n = count - count % kWriteBlock;
            if (n > kLargestWrite) n = kLargestWrite;
            int32_t want = static_cast<int32_t>(n);
            if (writer->stream->write(writer->stream, in, want) != want) writer->failed = true;
            in += n;
            count -= n;
            continue;
        }
        size_t n = kWriteBlock - writer->used;
        if (n > count) n = count;
        memcpy(writer->buffer + writer->used, in, n);
        writer->used += n;
        in += n;
        count -= n;
        if (writer->used == kWriteBlock) WriterFlush(writer);
    }
    return !writer->failed;
}

bool RewindStream(HostStream* stream) { return stream->seek(stream, 0, kSeekStart) == 0; }

}  // namespace zelio
