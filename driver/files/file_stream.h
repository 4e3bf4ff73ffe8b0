// A HostStream over an open file. The plug-in looks at few of its stream results (a failure
// inside ClosePlug cannot even be reported), so the stream itself records every fault: a short
// write, a failed seek, a read error, a position past the 32-bit range. The host checks them
// after the session.
#ifndef QLX_DRIVER_FILES_FILE_STREAM_H
#define QLX_DRIVER_FILES_FILE_STREAM_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "abi/abi.h"
#include "driver/failure.h"

namespace qlxdriver {

struct FileStream {
    HostStream base;  // first: the stream object the plug-in sees
    FILE* file = nullptr;
    int64_t position = 0;
    bool writing = false;  // the last transfer was a write; stdio needs a seek between directions

    // The first fault, in words, with its place; empty while there is none.
    std::string fault;
    // The last read that got fewer bytes than asked (the end of the data): where, how many.
    int64_t shortReadAt = -1;
    int32_t shortReadWanted = 0;
    int32_t shortReadGot = 0;

    explicit FileStream(FILE* file);
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    HostStream* stream() { return &base; }
    bool Faulted() const { return !fault.empty(); }
    // Before an operation, so that a short read seen afterwards belongs to it.
    void ForgetShortRead() { shortReadAt = -1; }
};

// What a FileStream saw, for the driver's messages: its fault and the last read that came short.
class FileStreamWatch : public StreamWatch {
public:
    explicit FileStreamWatch(FileStream& stream) : stream_(stream) {}
    void Forget() override { stream_.ForgetShortRead(); }
    std::string Note() const override;

private:
    FileStream& stream_;
};

}  // namespace qlxdriver

#endif  // QLX_DRIVER_FILES_FILE_STREAM_H
