/*
 * Reads a QLX file in bounded pieces and describes embedded images from their leading bytes. Open
 * must succeed first: it sets the size, the file and the header that the other methods rely on.
 * Read serves small requests from one cached window and passes larger ones to ReadFromFile.
 * ReadEmbeddedHead uses Read to tell PNG from JPEG, and JpegFrame walks a JPEG's markers.
 */
#include "host/files/raw_file.h"

#include <algorithm>

#include "format/bytes.h"
#include "format/container.h"
#include "host/files/file_system.h"

namespace qlxhost {

namespace {

constexpr int64_t kWindowBytes = 65536;
// The bytes of an embedded JPEG searched for its frame header (its markers come first).
constexpr int64_t kMaxJpegHeadBytes = 65536;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// "JPEG W x H, N components, baseline|progressive" from the frame header, found by walking the
// markers of the first bytes; "JPEG" alone when they hold none.
EmbeddedHead JpegFrame(const RawFile& file, int64_t start) {
    const std::vector<uint8_t> b = file.Read(start, kMaxJpegHeadBytes);
    // Skips the two-byte start marker, which has no length field.
    size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const uint8_t marker = b[at + 1];
        const size_t length = static_cast<size_t>(b[at + 2] << 8 | b[at + 3]);
        // C0 to CF are frame headers, except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditioning).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && at + 10 <= b.size()) {
            EmbeddedHead head;
            // Behind the marker, the length and one byte of sample precision come height, width
            // and the component count.
            head.height = b[at + 5] << 8 | b[at + 6];
            head.width = b[at + 7] << 8 | b[at + 8];
            const int components = b[at + 9];
            const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            head.text = "JPEG " + std::to_string(head.width) + " x " + std::to_string(head.height) + ", " +
                        std::to_string(components) + (components == 1 ? " component, " : " components, ") +
                        (progressive ? "progressive" : marker == 0xC0 ? "baseline" : "sequential");
            return head;
        }
        // DA starts the scan, where coded data follows. A length below 2 is invalid, as it counts
        // its own two bytes.
        if (marker == 0xDA || length < 2) break;
        // The length leaves out the marker: a segment at 2 with length 16 puts the next at 20.
        at += 2 + length;
    }
    return {"JPEG", 0, 0};
}

}  // namespace

bool RawFile::Open(const std::string& path, std::string& error) {
    size_ = SizeOfFile(path);
    if (size_ < 0) {
        error = KindOfPath(path) == PathKind::Folder ? "is a folder" : "cannot open: " + LastSystemError();
        return false;
    }
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        error = "cannot open: " + LastSystemError();
        return false;
    }
    // Also bounds the offsets that ReadFromFile casts to long.
    if (size_ > INT32_MAX) {
        error = "larger than a QLX document can be";
        return false;
    }
    head_ = Read(0, qlx::header::kSize);
    if (head_.size() < static_cast<size_t>(qlx::header::kSize) ||
        qlx::LoadU32(head_.data() + qlx::header::kSignature) != qlx::kSignatureValue) {
        error = size_ == 0 ? "empty file, not a QLX document" : "not a QLX document: no QLX header at its start";
        return false;
    }
    return true;
}

std::vector<uint8_t> RawFile::Read(int64_t offset, int64_t count) const {
    if (offset < 0 || offset >= size_ || count <= 0) return {};
    // Clipped by subtraction, so a huge `count` cannot overflow a sum with `offset`.
    count = std::min(count, size_ - offset);
    if (count > kWindowBytes) return ReadFromFile(offset, count);
    if (!InWindow(offset, count)) {
        // Refills from the requested offset onwards, which suits forward walks. If the file yields
        // less than asked, the result is empty, not partial.
        window_ = ReadFromFile(offset, std::min(kWindowBytes, size_ - offset));
        windowStart_ = offset;
        if (!InWindow(offset, count)) return {};
    }
    const auto start = window_.begin() + (offset - windowStart_);
    return std::vector<uint8_t>(start, start + count);
}

std::vector<uint8_t> RawFile::ReadFromFile(int64_t offset, int64_t count) const {
    std::vector<uint8_t> bytes;
    bytes.resize(static_cast<size_t>(std::min(count, size_ - offset)));
    if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) return {};
    // Keeps only the bytes that really came.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file_.get()));
    return bytes;
}

int64_t RawFile::RecordsHeld() const {
    const int32_t counted = qlx::Load32(head_.data() + qlx::header::kLayerCount);
    const int64_t fit = std::max<int64_t>(0, (size_ - qlx::kDirectoryOffset) / qlx::record::kSize);
    // A negative count becomes 0, and a header that counts 10 records with room for 3 gives 3.
    return std::min<int64_t>(std::max(counted, 0), fit);
}

EmbeddedHead ReadEmbeddedHead(const RawFile& file, int64_t start) {
    // 26 bytes reach the PNG's width at 16, height at 20, bit depth at 24 and colour type at 25.
    const std::vector<uint8_t> b = file.Read(start, 26);
    if (b.size() >= 26 && std::equal(std::begin(kPngSignature), std::end(kPngSignature), b.begin())) {
        const auto big = [&](int at) {
            return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
        };
        EmbeddedHead head;
        head.width = big(16);
        head.height = big(20);
        head.text = "PNG " + std::to_string(head.width) + " x " + std::to_string(head.height) + ", " +
                    std::to_string(b[24]) + "-bit, colour type " + std::to_string(b[25]);
        return head;
    }
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return JpegFrame(file, start);
    return {"unknown data", 0, 0};
}

}  // namespace qlxhost
