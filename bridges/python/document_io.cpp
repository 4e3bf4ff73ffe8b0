#include "bridges/python/document_io.h"

#include <mutex>

#include "driver/composite.h"
#include "driver/files/document_file.h"
#include "driver/files/save_file.h"
#include "driver/interleave.h"
#include "driver/plugin.h"
#include "driver/save_document.h"

namespace qlxpython {

namespace {

// The plug-in is called from one thread at a time; Python threads share it, so every call into
// it holds this lock (with the interpreter's own lock released meanwhile).
std::mutex& PluginLock() {
    static std::mutex lock;
    return lock;
}

// The plug-in, loaded on first use and kept for the life of the process. A failed load is tried
// again on the next call: QLX_PLUGIN may have been set meanwhile. The caller holds PluginLock.
const qlxdriver::Plugin* ThePlugin(Fault& fault) {
    static qlxdriver::Plugin plugin;
    static bool loaded = false;
    if (!loaded) {
        const std::string path = qlxdriver::DefaultPluginPath();
        std::string error;
        if (!qlxdriver::LoadPlugin(path, plugin, error)) {
            fault = {"", "cannot load the plug-in " + path + ": " + error};
            return nullptr;
        }
        loaded = true;
    }
    return &plugin;
}

bool ComposeMerged(Document& document, Fault& fault) {
    std::string error;
    if (!qlxdriver::Composite(document, document.merged, error)) {
        fault = {"merged image", error};
        return false;
    }
    return true;
}

}  // namespace

bool OpenDocument(const std::string& path, Document& document, bool& mergedStored, Fault& fault) {
    const std::lock_guard<std::mutex> hold(PluginLock());
    const qlxdriver::Plugin* plugin = ThePlugin(fault);
    if (plugin == nullptr) return false;
    qlxdriver::ReadOutcome outcome;
    if (!qlxdriver::ReadDocumentFile(*plugin, path, qlxdriver::ReadRequest{}, document, outcome, fault)) return false;
    // A layered document without a merged image of its own: the reader hands back the last layer's
    // image in its place. One whose merged image is not the document's size keeps none either.
    // A 16-bit document's one image is its merged image.
    const bool fits = document.merged.width == document.width && document.merged.height == document.height;
    const bool compose = (!outcome.mergedStored || !fits) && document.bitsPerChannel == 8 && !document.layers.empty();
    mergedStored = !compose;
    return !compose || ComposeMerged(document, fault);
}

bool SaveDocument(Document& document, const std::string& path, int32_t quality, Fault& fault) {
    const std::lock_guard<std::mutex> hold(PluginLock());
    const qlxdriver::Plugin* plugin = ThePlugin(fault);
    if (plugin == nullptr) return false;
    if (document.merged.Empty() && document.bitsPerChannel == 8 && !ComposeMerged(document, fault)) return false;
    if (!qlxdriver::CheckWritable(document, fault)) return false;
    qlxdriver::SaveRequest request;
    request.quality = quality;
    return qlxdriver::SaveDocumentFile(*plugin, document, path, request, fault);
}

void Interleave(const Raster& raster, uint8_t* out) { qlxdriver::InterleavePlanes(raster, raster.PlaneCount(), out); }

bool RasterFromArray(const uint8_t* in, int32_t width, int32_t height, int colourPlanes, bool alpha, int bytesPerSample,
                     Raster& raster, std::string& error) {
    if (!qlxdriver::AllocateRaster(raster, width, height, colourPlanes, alpha, bytesPerSample, error)) return false;
    qlxdriver::DeinterleavePlanes(in, raster.PlaneCount(), raster);
    return true;
}

}  // namespace qlxpython
