/*
 * Writes a whole host document through the plug-in by wrapping it as a SaveSource from which the
 * save session pulls layers and rows. CheckWritable belongs before WriteDocument, which does not
 * call it: the source indexes layers, narrows their count and copies rows on the strength of those
 * checks. The source keeps the current layer's text record and one band of rows as members,
 * because the pointers it hands out must stay valid after its methods return. Each new layer or
 * image replaces them.
 */
#include "driver/save_document.h"

#include <cstring>
#include <memory>

#include "driver/save_session.h"
#include "driver/session.h"
#include "driver/text_layer.h"
#include "driver/utf.h"

namespace qlxdriver {

std::string StoredLayerName(const std::string& name) { return CutUtf8(name, kMaxStoredNameBytes); }

namespace {

// Sets the cause only on refusal, and CheckWritable relies on an empty cause to tell which later
// condition failed. The mask is not compared, so the caller decides whether alpha is allowed.
bool CheckRaster(const Raster& pixels, int colourPlanes, int bytes, std::string& cause) {
    if (pixels.Empty() || pixels.colourPlanes != colourPlanes || pixels.bytesPerSample != bytes) {
        cause = "its pixels do not match the document's depth";
        return false;
    }
    return true;
}

// The document's layers and merged image, handed over a band at a time.
class DocumentSource : public SaveSource {
public:
    DocumentSource(const Document& document, int32_t quality) : document_(document), quality_(quality) {}

    SaveDescription Describe() const override {
        SaveDescription d;
        d.channels = ColourPlanesOf(document_.model);
        d.bitsPerChannel = document_.bitsPerChannel;
        d.width = document_.width;
        d.height = document_.height;
        // The cast cannot lose layers, since CheckWritable refuses a count above INT32_MAX.
        d.layers = document_.bitsPerChannel == 8 ? static_cast<int32_t>(document_.layers.size()) : 0;
        d.quality = quality_;
        d.resolutionX = document_.resolution.x;
        d.resolutionY = document_.resolution.y;
        return d;
    }

    bool Layer(int32_t index, SaveLayer& out, Fault& fault) override {
        const qlxdriver::Layer& layer = document_.layers[static_cast<size_t>(index)];
        const std::string name = StoredLayerName(layer.name);
        // Replacing the block frees the previous layer's text. By now the session has finished
        // with it, as it asks for a layer only after the one before has been handled.
        text_ = std::make_unique<HeapText>();
        if (layer.text) {
            std::string error;
            if (!MakeTextLayer(*layer.text, record_, *text_, error)) {
                fault = {LayerPlace(static_cast<size_t>(index), name), error};
                return false;
            }
            out.text = &record_;
        }
        out.left = layer.left;
        out.top = layer.top;
        out.width = layer.pixels.width;
        out.height = layer.pixels.height;
        out.alpha = layer.pixels.alpha;
        out.visible = layer.visible ? 1 : 0;
        out.opacity = layer.opacity;
        out.name = Utf16FromUtf8(name);
        // Masking leaves 0 or 1, never the -1 that means no flag, so the session sends the flag
        // property for a layer whose rows went in.
        out.flag = layer.flag115 & 1;
        return true;
    }

    // Rows are copied because the plug-in's row size may exceed the raster's. With rowBytes 12 and
    // 10 bytes of pixels, the last 2 bytes keep the zeros the band was created with. The session
    // has already refused a rowBytes too small for the width.
    RowSource Rows(const WrittenImage& image, int32_t first, int32_t count, Fault&) override {
        const Raster& pixels =
            image.IsMerged() ? document_.merged : document_.layers[static_cast<size_t>(image.index)].pixels;
        // Row 0 marks a new image, whose planes and row size may differ from the last. PlaneBand
        // and the default RowsPerCall both take their row count from BandRows, so each requested
        // band fits.
        if (first == 0) band_ = PlaneBand(pixels.PlaneCount(), image.rowBytes, pixels.height);
        for (int p = 0; p < pixels.PlaneCount(); ++p) {
            for (int32_t r = 0; r < count; ++r) std::memcpy(band_.Row(p, r), pixels.Row(p, first + r), pixels.RowBytes());
        }
        return {band_.Set(), image.rowBytes};
    }

private:
    const Document& document_;
    int32_t quality_;
    TextLayerInfo record_{};
    std::unique_ptr<HeapText> text_;  // the current layer's text block, freed with the next layer
    PlaneBand band_{1, 1, 1};
};

}  // namespace

bool CheckWritable(const Document& document, Fault& fault) {
    const int colour = ColourPlanesOf(document.model);
    const int bytes = document.bitsPerChannel / 8;
    std::string cause;
    if (document.bitsPerChannel != 8 && document.bitsPerChannel != 16) {
        cause = "a depth of " + std::to_string(document.bitsPerChannel) + " bits per channel";
    } else if (document.bitsPerChannel == 16 && !document.layers.empty()) {
        cause = "a document of 16 bits per channel holds no layers";
    } else if (document.width <= 0 || document.height <= 0) {
        cause = "a document of " + std::to_string(document.width) + " x " + std::to_string(document.height) + " pixels";
    } else if (!CheckRaster(document.merged, colour, bytes, cause) || document.merged.alpha ||
               document.merged.width != document.width || document.merged.height != document.height) {
        fault = {"merged image", cause.empty() ? "its size or planes do not match the document" : cause};
        return false;
    } else if (document.layers.size() > static_cast<size_t>(INT32_MAX)) {
        cause = "too many layers";
    }
    if (!cause.empty()) {
        fault = {"document", cause};
        return false;
    }
    for (size_t i = 0; i < document.layers.size(); ++i) {
        const Layer& layer = document.layers[i];
        // One byte per sample is enough to ask for, because a 16-bit document with layers was
        // refused above.
        if (!CheckRaster(layer.pixels, colour, 1, cause)) {
            fault = {LayerPlace(i, layer.name), cause};
            return false;
        }
        // The sum is made in 64 bits because MakeLayerPage later adds the same values in 32. A
        // left of 2147483000 with a width of 1000 gives 2147484000, above 2147483647, and is
        // refused.
        if (int64_t{layer.left} + layer.pixels.width > INT32_MAX ||
            int64_t{layer.top} + layer.pixels.height > INT32_MAX) {
            fault = {LayerPlace(i, layer.name), "its place lies outside the coordinates a document holds"};
            return false;
        }
        if (layer.opacity < 0 || layer.opacity > 255) {
            fault = {LayerPlace(i, layer.name), "an opacity of " + std::to_string(layer.opacity)};
            return false;
        }
    }
    return true;
}

bool WriteDocument(const Plugin& plugin, HostStream* stream, const Document& document, const WriteRequest& request,
                   Fault& fault) {
    DocumentSource source(document, request.quality);
    SaveSessionOptions options;
    options.watch = request.watch;
    options.progress = request.progress;
    return SaveSession(plugin, stream, source, options, fault);
}

}  // namespace qlxdriver
