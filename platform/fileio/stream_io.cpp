#include "platform/fileio/stream_io.h"

#include <stdlib.h>
#include <string.h>

namespace zelio {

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

size_t ReaderRead(StreamReader* reader, void* destination, size_t count) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t copied = 0;
    while (copied < count) {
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
