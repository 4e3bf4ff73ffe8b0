// A pre-pass over a JPEG's marker structure: the first frame gives the blocks, every start of scan
// after it counts one scan, and the coded data of each scan is skipped up to the next marker that
// is not a restart, as a decoder reads it. The pass ends at the end of the image or of the data.
#include "platform/fileio/jpeg_work.h"

#include <string.h>

#include "platform/fileio/fileio_internal.h"
#include "platform/fileio/jpeg_markers.h"
#include "platform/fileio/stream_io.h"

namespace zelio {
namespace {

constexpr int kMaxComponents = 4;
// Markers without a length: the restarts, the start of the image and TEM.
bool StandsAlone(uint8_t code) { return IsRestart(code) || code == kStartOfImage || code == 0x01; }
// Start-of-frame markers: every code from 0xC0 to 0xCF but the tables (C4, C8, CC).
bool IsFrame(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != kHuffmanTables && code != 0xC8 && code != 0xCC;
}
// Progressive frames, Huffman (C2) or arithmetic (CA) coded.
bool IsProgressive(uint8_t code) { return code == kProgressiveFrame || code == 0xCA; }

// The stream's bytes, a block at a time.
class Bytes {
public:
    explicit Bytes(HostStream* stream) : stream_(stream) {}

    bool Next(uint8_t* b) {
        if (at_ == end_ && !Fill()) return false;
        *b = block_[at_++];
        return true;
    }

    bool Skip(uint32_t count) {
        while (count > 0) {
            if (at_ == end_ && !Fill()) return false;
            size_t n = end_ - at_ < count ? end_ - at_ : count;
            at_ += n;
            count -= static_cast<uint32_t>(n);
        }
        return true;
    }

    // Moves to the next 0xFF byte and takes it; false at the end of the data.
    bool SkipPastFF() {
        for (;;) {
            if (at_ == end_ && !Fill()) return false;
            const void* ff = memchr(block_ + at_, 0xFF, end_ - at_);
            if (ff != nullptr) {
                at_ = static_cast<size_t>(static_cast<const uint8_t*>(ff) - block_) + 1;
                return true;
            }
            at_ = end_;
        }
    }

private:
    bool Fill() {
        at_ = end_ = 0;
        if (ended_) return false;
        int32_t got = stream_->read(stream_, block_, static_cast<int32_t>(sizeof block_));
        // A short count is the end of the data, as for every reader of the stream.
        if (got < static_cast<int32_t>(sizeof block_)) ended_ = true;
        if (got > 0) end_ = static_cast<size_t>(got);
        return end_ > 0;
    }

    HostStream* stream_;
    uint8_t block_[8192];
    size_t at_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
};

uint64_t Up(uint64_t n, uint64_t by) { return (n + by - 1) / by; }

// The blocks a decoder keeps for a frame segment (its bytes after the length): every component's
// blocks, padded to whole minimum coded units. 0 for a frame it cannot decode.
uint64_t FrameBlocks(const uint8_t* f, uint32_t size) {
    int count = size >= 6 ? f[5] : 0;
    if (count < 1 || count > kMaxComponents || size < 6 + 3 * uint32_t(count)) return 0;
    uint64_t height = uint64_t(f[1]) << 8 | f[2];
    uint64_t width = uint64_t(f[3]) << 8 | f[4];
    uint64_t maxH = 1, maxV = 1;
    for (int i = 0; i < count; ++i) {
        uint64_t h = f[7 + 3 * i] >> 4, v = f[7 + 3 * i] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return 0;
        maxH = h > maxH ? h : maxH;
        maxV = v > maxV ? v : maxV;
    }
    uint64_t blocks = 0;
    for (int i = 0; i < count; ++i) {
        uint64_t h = f[7 + 3 * i] >> 4, v = f[7 + 3 * i] & 15;
        blocks += Up(Up(width * h, 8 * maxH), h) * h * (Up(Up(height * v, 8 * maxV), v) * v);
    }
    return blocks;
}

// Walks the markers. Answers as JpegWorkWithinBudget, from wherever the stream stands.
bool WalkWithinBudget(Bytes* in) {
    uint8_t b = 0, code = 0;
    if (!in->Next(&b) || b != 0xFF || !in->Next(&code) || code != kStartOfImage) return true;
    uint64_t blocks = 0;
    uint64_t scans = 0;
    bool pending = false;  // `code` is a marker the coded data of a scan ended at
    for (;;) {
        if (!pending) {
            // Between segments a decoder skips to the next 0xFF; 0xFF repeated is fill.
            if (!in->SkipPastFF()) return true;
            do {
                if (!in->Next(&code)) return true;
            } while (code == 0xFF);
        }
        pending = false;
        if (code == kEndOfImage) return true;
        if (StandsAlone(code)) continue;
        uint8_t length[2];
        if (!in->Next(&length[0]) || !in->Next(&length[1])) return true;
        uint32_t size = (uint32_t(length[0]) << 8 | length[1]);
        if (size < 2) return true;
        size -= 2;
        if (IsFrame(code) && blocks == 0) {
            // Only the first frame counts, and only a progressive one: the scans of any other have
            // coded data for every block, so their work follows the file's size.
            if (!IsProgressive(code)) return true;
            uint8_t frame[6 + 3 * kMaxComponents];
            uint32_t taken = size < sizeof frame ? size : uint32_t(sizeof frame);
            for (uint32_t i = 0; i < taken; ++i) {
                if (!in->Next(&frame[i])) return true;
            }
            blocks = FrameBlocks(frame, size);
            if (blocks == 0) return true;
            size -= taken;
        }
        if (!in->Skip(size)) return true;
        if (code != kStartOfScan || blocks == 0) continue;
        ++scans;
        if (scans > uint64_t(kJpegMaxScans) || scans * blocks > kJpegScanBlockBudget) return false;
        // The scan's coded data: stuffed zeros and restarts belong to it, any other marker ends it.
        for (;;) {
            if (!in->SkipPastFF()) return true;
            do {
                if (!in->Next(&code)) return true;
            } while (code == 0xFF);
            if (code != 0x00 && !IsRestart(code)) break;
        }
        pending = true;
    }
}

}  // namespace

bool JpegWorkWithinBudget(HostStream* stream) {
    int32_t position = stream->seek(stream, 0, kSeekCurrent);
    if (position < 0 || !RewindStream(stream)) return true;
    Bytes in(stream);
    bool within = WalkWithinBudget(&in);
    stream->seek(stream, position, kSeekStart);
    return within;
}

}  // namespace zelio
