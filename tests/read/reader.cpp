/*
 * Wraps a reading session in a class that owns both the session and its in-memory stream, and
 * supplies the buffers and recorders that tests compare against. Reader forwards each operation
 * through the session's function table, filling in structure sizes first, and expects Open before
 * a start and a start before ReadRows. Planes provides the row addresses that ReadAll passes on,
 * and Reports collects what the enumerating calls hand to its callback. Holdings takes counts of
 * platform resources before and after, so a difference reveals a leak.
 */
#include "tests/read/reader.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/fileio/zelFileIOControl.h"
#include "platform/pcmac/ZelPCMacControl.h"
#include "platform/pltfm/zelPltfmControl.h"
#include "plug/exports.h"
#include "plug/session.h"

namespace qlxread {

Holdings Holdings::Now() {
    // The values fill the fields in declaration order; all four are int32_t, so a swapped pair
    // would compile unnoticed.
    return {zelPltfmTestLiveHandles(), zelPltfmTestHeldLocks(), zelPCMacTestLiveStrings(), zelIOTestOpenImages()};
}

bool Holdings::operator==(const Holdings& o) const {
    return handles == o.handles && locks == o.locks && strings == o.strings && images == o.images;
}

std::string Holdings::Describe() const {
    std::ostringstream out;
    out << handles << " handles, " << locks << " locks, " << strings << " strings, " << images << " images";
    return out.str();
}

Reader::Reader(std::vector<uint8_t> bytes) : stream_(std::move(bytes)) {
    session_ = GetPlugStruct(stream_.stream(), 0, kQlxFormatId);
}

// Close runs before the members are destroyed, so the stream still exists while ClosePlug works.
Reader::~Reader() { Close(); }

int32_t Reader::Open() {
    // ReadImageInfo copies no more than this many bytes, so it must be set before the call.
    info_.structSize = sizeof info_;
    return session_->table.ReadImageInfo(session_, &info_);
}

int32_t Reader::StartPage(PageInfo* page) {
    page->structSize = sizeof *page;
    return session_->table.StartReadPage(session_, page);
}

int32_t Reader::StartImage(PageInfo* page) {
    page->structSize = sizeof *page;
    return session_->table.StartReadImage(session_, page);
}

int32_t Reader::ReadRows(int32_t count, uint8_t* const* planes, int32_t rowDistance) {
    return session_->table.ReadRows(session_, count, planes, rowDistance);
}

int32_t Reader::EndPage() { return session_->table.EndPage(session_); }

int32_t Reader::EnumParams(Reports* reports) { return session_->table.EnumParams(session_, Reports::Report, reports); }

int32_t Reader::EnumProperties(Reports* reports) {
    return session_->table.EnumProperties(session_, Reports::Report, reports);
}

int32_t Reader::Error() const { return session_->lastError; }

int64_t Reader::CurrentIndex() const { return qlx::CurrentIndex(session_); }

void Reader::Close() {
    // Makes a second Close harmless, as when a test closes explicitly and the destructor follows.
    if (session_ == nullptr) return;
    session_->table.ClosePlug(session_);
    session_ = nullptr;
}

// A row's samples may be shorter than its rowBytes: 23 pixels at 2 bytes give 46 sample bytes, and
// the rest is padding. channelCount includes the alpha plane when there is one.
Planes::Planes(const PageInfo& page, int32_t sampleBytes)
    : rows_(page.bottom - page.top),
      rowBytes_(page.rowBytes),
      sampleRowBytes_((page.right - page.left) * sampleBytes),
      planes_(static_cast<size_t>(page.channelCount),
              std::vector<uint8_t>(static_cast<size_t>(page.rowBytes) * (page.bottom - page.top), 0xEE)) {}

std::vector<uint8_t*> Planes::Row(int32_t row) {
    std::vector<uint8_t*> addresses;
    for (std::vector<uint8_t>& plane : planes_)
        addresses.push_back(plane.data() + static_cast<size_t>(row) * rowBytes_);
    return addresses;
}

// Copies only the sample bytes of each row, so the result can be compared with a tightly packed
// image.
std::vector<uint8_t> Planes::Samples(int32_t plane) const {
    std::vector<uint8_t> samples;
    for (int32_t y = 0; y < rows_; ++y) {
        const uint8_t* row = planes_[plane].data() + static_cast<size_t>(y) * rowBytes_;
        samples.insert(samples.end(), row, row + sampleRowBytes_);
    }
    return samples;
}

bool ReadAll(Reader& reader, Planes& planes, int32_t perCall) {
    for (int32_t row = 0; row < planes.rows(); row += perCall) {
        // The last call takes what is left: 19 rows at 7 per call go as 7, 7 and 5. perCall must
        // be above 0 for the loop to advance.
        int32_t count = std::min(perCall, planes.rows() - row);
        if (reader.ReadRows(count, planes.Row(row).data(), planes.rowBytes()) != count) return false;
    }
    return true;
}

int32_t QLX_CDECL Reports::Report(int32_t id, int32_t size, const void* value, void* hostWord) {
    Reports* self = static_cast<Reports*>(hostWord);
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    self->calls.push_back({id, size, std::vector<uint8_t>(bytes, bytes + size)});
    // The call is already stored, so the first answer is 77 + 1.
    return self->answer + static_cast<int32_t>(self->calls.size());
}

int32_t Reports::Word(size_t call) const {
    int32_t word;
    std::memcpy(&word, calls.at(call).value.data(), 4);
    return word;
}

std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        uint8_t lead = static_cast<uint8_t>(utf8[i]);
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three
        // following bytes. The input must hold complete sequences.
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) code = code << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        if (code >= 0x10000) {
            // U+1F600 becomes 0xF600, which splits into 0xD83D and 0xDE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::u16string Units(const uint16_t* units) {
    std::u16string out;
    while (*units != 0) out += static_cast<char16_t>(*units++);
    return out;
}

}  // namespace qlxread
