/*
 * Serves the plug-in's read, write and seek calls from a stdio file, keeping its own count of the
 * position for range checks and messages. Each callback recovers its FileStream from the
 * HostStream pointer, and the transfers move the position by the bytes really taken. A failure
 * comes back as a short count or an unmoved position, with the cause stored in the stream.
 * FileStreamWatch later turns that record into text for the driver's message.
 */
#include "driver/files/file_stream.h"

#include <cerrno>
#include <cstring>

#include "driver/files/file_system.h"

namespace qlxdriver {

namespace {

// The cast relies on `base` being the first member of FileStream, so that both have the same
// address.
FileStream* Self(HostStream* stream) { return reinterpret_cast<FileStream*>(stream); }

void Record(FileStream* self, const std::string& what) {
    if (self->fault.empty()) self->fault = what;
}

// stdio wants a seek between a read and a write on the same file.
void Turn(FileStream* self, bool writing) {
    if (self->writing != writing) std::fseek(self->file, 0, SEEK_CUR);
    self->writing = writing;
}

int32_t QLX_CDECL StreamRead(HostStream* stream, void* destination, int32_t count) {
    FileStream* self = Self(stream);
    if (count <= 0) return 0;
    Turn(self, false);
    errno = 0;
    const size_t got = std::fread(destination, 1, static_cast<size_t>(count), self->file);
    if (got < static_cast<size_t>(count)) {
        // The plain end of the file is no fault and leaves only the short-read record; a read
        // error leaves both.
        if (std::ferror(self->file)) {
            Record(self, "a read at byte " + std::to_string(self->position) + " failed: " + LastSystemError());
            std::clearerr(self->file);
        }
        self->shortReadAt = self->position;
        self->shortReadWanted = count;
        self->shortReadGot = static_cast<int32_t>(got);
    }
    self->position += static_cast<int64_t>(got);
    return static_cast<int32_t>(got);
}

int32_t QLX_CDECL StreamWrite(HostStream* stream, const void* source, int32_t count) {
    FileStream* self = Self(stream);
    if (count <= 0) return 0;
    // At position 2147483640 a write of 7 bytes passes, and one of 8 is refused whole, before the
    // file is touched.
    if (self->position + count > INT32_MAX) {
        Record(self,
               "a write at byte " + std::to_string(self->position) + " would pass 2 GiB, the most a stream holds");
        return 0;
    }
    Turn(self, true);
    errno = 0;
    const size_t put = std::fwrite(source, 1, static_cast<size_t>(count), self->file);
    if (put < static_cast<size_t>(count)) {
        Record(self, "a write at byte " + std::to_string(self->position) + " took " + std::to_string(put) + " of " +
                         std::to_string(count) + " bytes: " + LastSystemError());
        std::clearerr(self->file);
    }
    self->position += static_cast<int64_t>(put);
    return static_cast<int32_t>(put);
}

int32_t QLX_CDECL StreamSeek(HostStream* stream, int32_t offset, int32_t origin) {
    FileStream* self = Self(stream);
    int64_t base = 0;
    if (origin == kSeekCurrent) {
        base = self->position;
    } else if (origin == kSeekEnd) {
        errno = 0;
        if (std::fseek(self->file, 0, SEEK_END) != 0) {
            Record(self, "a seek to the end failed: " + LastSystemError());
            // Puts the file back where `position` says it is, since the two must agree for the
            // next transfer.
            std::fseek(self->file, static_cast<long>(self->position), SEEK_SET);
            return static_cast<int32_t>(self->position);
        }
        base = std::ftell(self->file);
    } else if (origin != kSeekStart) {
        Record(self, "a seek with the unknown origin " + std::to_string(origin));
        return static_cast<int32_t>(self->position);
    }
    // The sum is made in 64 bits, so an offset near the 32-bit limits cannot wrap before the range
    // check.
    const int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) {
        Record(self, "a seek to byte " + std::to_string(target) + " lies outside the stream");
        return static_cast<int32_t>(self->position);
    }
    errno = 0;
    if (std::fseek(self->file, static_cast<long>(target), SEEK_SET) != 0) {
        Record(self, "a seek to byte " + std::to_string(target) + " failed: " + LastSystemError());
        return static_cast<int32_t>(self->position);
    }
    self->position = target;
    // After this seek a read may follow at once; a write makes Turn seek once more, which moves
    // nothing.
    self->writing = false;
    return static_cast<int32_t>(target);
}

const HostStream kFileStreamOperations = {StreamRead, StreamWrite, StreamSeek};

}  // namespace

FileStream::FileStream(FILE* f) : base(kFileStreamOperations), file(f) {}

std::string FileStreamWatch::Note() const {
    std::string note;
    // Both clauses start with "; " so that they can follow other text. A fault stays for the
    // stream's whole life, while Forget clears the short read.
    if (stream_.Faulted()) note += "; the stream: " + stream_.fault;
    if (stream_.shortReadAt >= 0) {
        note += "; the data ends early: a read at byte " + std::to_string(stream_.shortReadAt) + " wanted " +
                std::to_string(stream_.shortReadWanted) + " bytes and got " + std::to_string(stream_.shortReadGot);
    }
    return note;
}

}  // namespace qlxdriver
