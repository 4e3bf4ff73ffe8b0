/*
 * Turns the calls of a read session into a filled Document and its ReadOutcome. ReadDocument
 * clears both and lets ReadSession drive a DocumentVisitor: Described sets the document's own
 * fields, Started prepares one image's destination and band, Target and Took move its rows through
 * that band, and Properties completes the layer. The band, the digests and the pixel pointer
 * belong to the image started last, so the row calls depend on Started having run for that same
 * image.
 */
#include "driver/read_document.h"

#include <algorithm>
#include <cstring>

#include "driver/read_session.h"
#include "driver/session.h"
#include "driver/text_layer.h"
#include "driver/utf.h"

namespace qlxdriver {

namespace {

// Rows come into a band and are copied into the document (when pixels are kept) and digested.
class DocumentVisitor : public ReadVisitor {
public:
    DocumentVisitor(const ReadRequest& request, Document& document, ReadOutcome& outcome)
        : request_(request), document_(document), outcome_(outcome) {}

    bool Described(const Description& d, Fault&) override {
        document_.width = d.info.width;
        document_.height = d.info.height;
        document_.model = d.info.colorModel == kColorModelRgb ? ColorModel::Rgb : ColorModel::Grey;
        document_.bitsPerChannel = d.info.bitsPerChannel;
        document_.resolution = {d.resolutionX, d.resolutionY};
        outcome_.pageCount = d.info.pageCount;
        outcome_.mergedStored = d.mergedStored;
        return true;
    }

    Step Started(const StartedImage& image, Fault& fault) override {
        Raster* pixels = &document_.merged;
        if (!image.IsMerged()) {
            // The entry is added before its pixels are allocated, so a layer refused for its size
            // still stands in the document and, when the read goes on, still takes its properties.
            document_.layers.push_back(LayerOf(image));
            // LayerOf has already clamped the opacity, so a difference means the reported one was
            // out of range: 300 is kept as 255 and noted.
            if (const int32_t given = image.page.opacity; given != document_.layers.back().opacity) {
                outcome_.notes.push_back(image.place + ": the plug-in reports opacity " + std::to_string(given) +
                                         ", outside 0-255: taken as " + std::to_string(document_.layers.back().opacity));
            }
            // Points into the last element of the layers vector. It stays good while this image is
            // read, because the vector grows only when the next layer starts.
            pixels = &document_.layers.back().pixels;
            started_ = image.index;
        }
        std::string error;
        if (request_.keepPixels && !AllocateRaster(*pixels, image.width, image.height, ColourPlanesOf(document_.model),
                                                   image.page.hasAlpha == 1, image.sampleBytes, error)) {
            fault = {image.place, error};
            return Step::Stop;
        }
        pixels_ = pixels;
        // The band uses the plug-in's own row length, which may be longer than the pixels need.
        band_ = PlaneBand(image.planes, image.page.rowBytes, image.height);
        digests_.assign(static_cast<size_t>(image.planes), PlaneDigest{});
        if (request_.sink != nullptr) {
            Raster shape;
            shape.width = image.width;
            shape.height = image.height;
            shape.colourPlanes = ColourPlanesOf(document_.model);
            shape.alpha = image.page.hasAlpha == 1;
            shape.bytesPerSample = image.sampleBytes;
            if (!request_.sink->Begin(image, shape, fault)) return Step::Stop;
        }
        return Step::Read;
    }

    // Asked after Started, so the band already fits this image and no call brings more rows than
    // it holds.
    int32_t RowsPerCall(const StartedImage&) override { return band_.rows(); }

    // Each call fills the band from its row 0, whatever the first row is; Took adds the offset
    // when it copies.
    RowTarget Target(const StartedImage& image, int32_t, int32_t) override {
        return {band_.Set(), image.page.rowBytes};
    }

    bool Took(const StartedImage& image, int32_t first, int32_t count, Fault& fault) override {
        if (request_.sink != nullptr) return request_.sink->Rows(image, first, count, band_, fault);
        // Only the pixel bytes count. If 10 one-byte pixels come in rows of 12 bytes, the last 2
        // bytes of each row are neither digested nor copied.
        const size_t tight = image.RowBytes();
        for (int p = 0; p < image.planes; ++p) {
            for (int32_t r = 0; r < count; ++r) {
                digests_[p].Add(band_.Row(p, r), tight);
                if (request_.keepPixels) std::memcpy(pixels_->Row(p, first + r), band_.Row(p, r), tight);
            }
        }
        // Digests are handed over only with the image's last row, so a layer that fails earlier
        // adds no entry to the outcome.
        if (first + count == image.height) {
            std::vector<uint64_t>& digest = image.IsMerged() ? outcome_.merged : NextLayerDigest();
            digest.clear();
            for (const PlaneDigest& d : digests_) digest.push_back(d.Value());
        }
        return true;
    }

    bool Properties(const StartedImage& image, const LayerProperties& properties, Fault& fault) override {
        // A layer whose start failed (read on after a failure) has no entry to take them.
        if (image.IsMerged() || started_ != image.index) return true;
        if (TakeProperties(properties, document_.layers.back())) return true;
        fault = {image.place, "the host could not take the layer's properties"};
        return false;
    }

private:
    std::vector<uint64_t>& NextLayerDigest() {
        outcome_.layers.emplace_back();
        return outcome_.layers.back();
    }

    const ReadRequest& request_;
    Document& document_;
    ReadOutcome& outcome_;
    Raster* pixels_ = nullptr;
    int32_t started_ = -1;  // the index of the last layer started
    PlaneBand band_{1, 1, 1};
    std::vector<PlaneDigest> digests_;
};

}  // namespace

Layer LayerOf(const StartedImage& image) {
    Layer layer;
    layer.name = Utf8FromUtf16(image.name);
    layer.textKind = image.page.pageKind == kPageKindText;
    layer.left = image.page.left, layer.top = image.page.top;
    layer.right = image.page.right, layer.bottom = image.page.bottom;
    layer.visible = image.page.visible != 0;
    layer.opacity = std::clamp(image.page.opacity, 0, 255);
    // Alpha on a layer is its mask; only the value 1 counts, as in the allocation of the planes.
    layer.hasMask = image.page.hasAlpha == 1;
    return layer;
}

bool TakeProperties(const LayerProperties& properties, Layer& layer) {
    // Only the flag's bit counts; a flag not reported is clear.
    layer.flag107 = properties.flag107 < 0 ? 0 : properties.flag107 & 1;
    // The test for a negative word matters because -1 has all bits set and would otherwise come
    // out as 1. A reported 2 gives 0, a reported 3 gives 1.
    layer.flag115 = properties.flag115 < 0 ? 0 : properties.flag115 & 1;
    // An exception while the text settings are built becomes a false result, which the visitor
    // turns into a fault naming the layer.
    try {
        if (properties.text != nullptr) layer.text = TextSettingsOf(*properties.text);
    } catch (...) {
        return false;
    }
    return true;
}

bool ReadDocument(const Plugin& plugin, HostStream* stream, const ReadRequest& request, Document& document,
                  ReadOutcome& outcome, Fault& fault) {
    // Both results are emptied first, so after a failure they hold only what this read gathered.
    document = Document{};
    outcome = ReadOutcome{};
    DocumentVisitor visitor(request, document, outcome);
    ReadOptions options;
    options.layers = request.layers;
    options.merged = request.merged;
    options.findMergedStored = true;
    options.keepGoing = request.keepGoing;
    options.watch = request.watch;
    options.progress = request.progress;
    return ReadSession(plugin, stream, visitor, options, fault);
}

}  // namespace qlxdriver
