// Reading a whole document into the host's model (driver/document.h): the description, the
// resolution, every layer with its pixels (the mask as alpha), place, name, visibility,
// opacity, flags and text settings, and the merged image.
#ifndef QLX_DRIVER_READ_DOCUMENT_H
#define QLX_DRIVER_READ_DOCUMENT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/document.h"
#include "driver/failure.h"
#include "driver/progress.h"
#include "driver/plugin.h"
#include "driver/read_session.h"
#include "driver/session.h"

namespace qlxdriver {

// Where a host that streams the images (extracting them to files) takes each image's rows, so
// that it never holds a whole image.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The image whose rows follow: `shape` has its size, colour planes, alpha (the mask) and
    // sample bytes, and no planes.
    virtual bool Begin(const StartedImage& image, const Raster& shape, Fault& fault) = 0;
    // Rows `first` to `first + count - 1`, in the band's rows 0 to `count - 1` of each plane.
    virtual bool Rows(const StartedImage& image, int32_t first, int32_t count, PlaneBand& band, Fault& fault) = 0;
};

struct ReadRequest {
    bool layers = true;
    bool merged = true;
    // False: every row is still read, then dropped (check, verification); the digests remain.
    bool keepPixels = true;
    // Rows go here as they come, instead of into the document: neither kept nor digested.
    RowSink* sink = nullptr;
    // After a failure, read on as far as the session lets a host (ReadOptions::keepGoing): a
    // document with some damaged images still gives the others. The document then holds the
    // layers whose reading started.
    bool keepGoing = false;
    StreamWatch* watch = nullptr;
    ProgressReport progress;
};

// What a read shows beside the document: the number of layers the document offers (also when
// they are not read), whether the merged image is stored (else the reader gave the last layer's
// image in its place), and the digest of every plane read, per layer (colour planes, then the
// mask) and of the merged image.
struct ReadOutcome {
    int32_t pageCount = 0;
    bool mergedStored = false;
    std::vector<std::vector<uint64_t>> layers;
    std::vector<uint64_t> merged;
    // What the host mended of what the plug-in reported (an opacity outside 0-255 clamped), one
    // sentence each with its place.
    std::vector<std::string> notes;
};

// A layer as the document model keeps it, from the image just started (no pixels): its name,
// kind, place, visibility, opacity (clamped to 0-255) and whether it has a mask.
Layer LayerOf(const StartedImage& image);

// The layer's flags and text settings as EnumProperties reported them. False when the host could
// not hold the text settings.
bool TakeProperties(const LayerProperties& properties, Layer& layer);

// Reads the document on `stream`. On failure returns false with the first fault, its place and
// cause, in `fault`.
bool ReadDocument(const Plugin& plugin, HostStream* stream, const ReadRequest& request, Document& document,
                  ReadOutcome& outcome, Fault& fault);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_READ_DOCUMENT_H
