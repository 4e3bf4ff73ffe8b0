// A QLX file read by the host itself, without the plug-in: bounded reads at offsets, and what the
// image behind a chunk header declares (its kind and size) from its first bytes only.
#ifndef QLX_HOST_FILES_RAW_FILE_H
#define QLX_HOST_FILES_RAW_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qlxhost {

class RawFile {
public:
    // Opens `path` and reads its header. False when the file cannot be read or does not start
    // with a QLX header, with the cause in `error`.
    bool Open(const std::string& path, std::string& error);

    int64_t size() const { return size_; }
    const std::vector<uint8_t>& head() const { return head_; }

    // Up to `count` bytes at `offset`; fewer at the end of the file. Small reads come from a
    // window of the file kept in memory, so that a walk over many small fields costs few calls.
    std::vector<uint8_t> Read(int64_t offset, int64_t count) const;

    // The records the header counts that lie inside the file.
    int64_t RecordsHeld() const;

private:
    bool InWindow(int64_t offset, int64_t count) const {
        return offset >= windowStart_ && offset + count <= windowStart_ + static_cast<int64_t>(window_.size());
    }
    std::vector<uint8_t> ReadFromFile(int64_t offset, int64_t count) const;

    std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, std::fclose};
    mutable std::vector<uint8_t> window_;
    mutable int64_t windowStart_ = 0;
    int64_t size_ = 0;
    std::vector<uint8_t> head_;
};

// What an embedded image's first bytes declare.
struct EmbeddedHead {
    std::string text;  // "PNG 16 x 12, 8-bit, colour type 2", "JPEG ...", "unknown data"
    int64_t width = 0;  // 0 when its head does not say
    int64_t height = 0;
};

// The head of the image that starts at `start`.
EmbeddedHead ReadEmbeddedHead(const RawFile& file, int64_t start);

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_RAW_FILE_H
