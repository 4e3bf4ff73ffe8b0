#include "tests/support/read_all.h"

#include <algorithm>
#include <cstring>

#include "driver/plugin.h"
#include "driver/read_session.h"
#include "platform/pltfm/zelPltfm.h"
#include "plug/exports.h"
#include "tests/support/memory_stream.h"

namespace qlxfuzz {
namespace {

// Images whose planes would take more than this are started but not read: the codec's own limits
// are what is tested there, and huge planes only slow the fuzzer down.
constexpr int64_t kMaxPlaneBytes = int64_t{1} << 24;
constexpr int32_t kMaxLayers = 64;

// The text block, when the record brings one, is read as a host reads it; the driver frees it.
void TakeText(const TextLayerInfo& info, ImageRead& image) {
    image.hasText = true;
    image.text = info;
    image.text.text = 0;
    if (info.text == 0) return;
    const uint16_t* text = static_cast<const uint16_t*>(zelHeapLock(0, info.text, 0));
    if (text != nullptr) {
        image.textBlock = true;
        image.units.assign(text, text + zelStrLen(text));
        zelHeapUnlock(0, info.text, 0);
    }
}

// Records what the session delivers: every row into planes of a chunk of rows, reused for each
// chunk, and with `capture` the samples of each image.
class DocumentVisitor : public qlxdriver::ReadVisitor {
public:
    DocumentVisitor(const int32_t* chunks, size_t chunkCount, bool capture, DocumentRead& out)
        : chunks_(chunks), chunkCount_(chunkCount), capture_(capture), out_(out) {}

    bool Described(const qlxdriver::Description& description, qlxdriver::Fault&) override {
        out_.opened = true;
        out_.info = description.info;
        out_.dpiX = description.resolutionX;
        out_.dpiY = description.resolutionY;
        layers_ = std::min(description.info.pageCount, kMaxLayers);
        return true;
    }

    qlxdriver::Step Started(const qlxdriver::StartedImage& image, qlxdriver::Fault&) override {
        ImageRead& read = Record(image);
        reading_ = &read;
        read.started = true;
        const int64_t rowBytes = image.page.rowBytes;
        if (rowBytes * Chunk(image) * image.planes > kMaxPlaneBytes || rowBytes * image.height > kMaxPlaneBytes) {
            read.complete = true;  // not read, but nothing failed
            return qlxdriver::Step::Skip;
        }
        const size_t planes = static_cast<size_t>(image.planes);
        if (capture_) read.planes.assign(planes, std::vector<uint8_t>(image.RowBytes() * static_cast<size_t>(image.height)));
        band_.assign(planes, std::vector<uint8_t>(static_cast<size_t>(rowBytes * Chunk(image))));
        set_.clear();
        for (std::vector<uint8_t>& plane : band_) set_.push_back(plane.data());
        return qlxdriver::Step::Read;
    }

    int32_t RowsPerCall(const qlxdriver::StartedImage& image) override { return Chunk(image); }

    qlxdriver::RowTarget Target(const qlxdriver::StartedImage& image, int32_t, int32_t) override {
        return {set_.data(), image.page.rowBytes};
    }

    bool Took(const qlxdriver::StartedImage& image, int32_t first, int32_t count, qlxdriver::Fault&) override {
        ImageRead& read = *reading_;
        const size_t samples = image.RowBytes();
        for (size_t p = 0; p < read.planes.size(); ++p) {
            for (int32_t r = 0; r < count; ++r) {
                std::memcpy(read.planes[p].data() + static_cast<size_t>(first + r) * samples,
                            set_[p] + static_cast<size_t>(r) * static_cast<size_t>(image.page.rowBytes), samples);
            }
        }
        if (first + count == image.height) read.complete = true;
        return true;
    }

    bool Properties(const qlxdriver::StartedImage& image, const qlxdriver::LayerProperties& properties,
                    qlxdriver::Fault&) override {
        ImageRead& read = Record(image);
        read.bit0 = properties.flag107;
        read.bit2 = properties.flag115;
        if (properties.text != nullptr) TakeText(*properties.text, read);
        return true;
    }

private:
    // Image i (the merged image comes after the layers read) takes chunks[i % count] rows per call.
    int32_t Chunk(const qlxdriver::StartedImage& image) const {
        const int32_t i = image.IsMerged() ? layers_ : image.index;
        return chunks_[static_cast<size_t>(i) % chunkCount_];
    }

    // The record of `image`, its page as the plug-in filled it.
    ImageRead& Record(const qlxdriver::StartedImage& image) {
        if (!image.IsMerged() && out_.layers.size() <= static_cast<size_t>(image.index)) {
            out_.layers.resize(static_cast<size_t>(image.index) + 1);
        }
        ImageRead& read = image.IsMerged() ? out_.merged : out_.layers[static_cast<size_t>(image.index)];
        read.page = image.page;
        return read;
    }

    const int32_t* chunks_;
    size_t chunkCount_;
    bool capture_;
    DocumentRead& out_;
    int32_t layers_ = 0;
    std::vector<std::vector<uint8_t>> band_;  // the rows of the current call
    std::vector<uint8_t*> set_;
    ImageRead* reading_ = nullptr;  // the record of the image whose rows are coming
};

}  // namespace

bool ReadWholeDocument(const uint8_t* data, size_t size, const int32_t* chunks, size_t chunkCount,
                       DocumentRead* read, const Faults* faults) {
    DocumentRead local;
    DocumentRead& out = read != nullptr ? *read : local;
    qlxtest::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    DocumentVisitor visitor(chunks, chunkCount, read != nullptr, out);
    qlxdriver::ReadOptions options;
    options.maxLayers = kMaxLayers;
    options.keepGoing = true;
    qlxdriver::Fault fault;
    Arm(faults, &stream, false);
    const bool complete = qlxdriver::ReadSession(qlxdriver::LinkedPlugin(GetPlugInfo, GetPlugStruct), stream.stream(),
                                                 visitor, options, fault);
    Disarm(&stream);
    out.firstError = fault.code;
    out.streamReads = stream.reads;
    return complete;
}

}  // namespace qlxfuzz
