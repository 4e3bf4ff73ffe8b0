// Reading a document through the session table in the order a host keeps: ReadImageInfo and
// EnumParams, then every layer in directory order (StartReadPage, ReadRows until all its rows are
// in, EnumProperties, EndPage), then the merged image (StartReadImage and its rows), then
// ClosePlug. The driver owns the order, the checks of what the plug-in describes and the text
// blocks it hands over; the visitor owns the pixels.
#ifndef QLX_DRIVER_READ_SESSION_H
#define QLX_DRIVER_READ_SESSION_H

#include <cstdint>
#include <functional>
#include <string>

#include "abi/abi.h"
#include "driver/failure.h"
#include "driver/progress.h"
#include "driver/plugin.h"

namespace qlxdriver {

struct Description {
    ImageInfo info{};  // as the plug-in filled it: grey or RGB, 8 or 16 bits per channel, pageCount >= 0
    int32_t resolutionX = 0;  // dots per inch, as EnumParams reported them; 0 when not reported
    int32_t resolutionY = 0;
    // The header names a merged image of the document's own depth (asked for with
    // ReadOptions::findMergedStored). When it is false, the reader hands back the last layer's
    // image as the merged image (or the joined halves of a 16-bit document): a host that wants a
    // merged image of the layers then composes one itself.
    bool mergedStored = false;

    int ColourPlanes() const { return info.channelCount; }
    int SampleBytes() const { return info.bitsPerChannel / 8; }
};

// The image the session has just started.
struct StartedImage {
    int32_t index = -1;  // the layer's place in the directory; -1 for the merged image
    PageInfo page{};     // as the plug-in filled it
    std::u16string name;  // the layer's name, up to its first zero unit
    std::string place;    // "layer 2 \"Sun\"" or "merged image", for messages
    int32_t width = 0;
    int32_t height = 0;
    int planes = 0;       // colour planes, and the mask as the last one when page.hasAlpha is 1
    int sampleBytes = 1;  // 2 only for the merged image of a 16-bit document

    bool IsMerged() const { return index < 0; }
    size_t RowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(sampleBytes); }
};

// What EnumProperties reported for a layer.
struct LayerProperties {
    int32_t flag107 = -1;  // the words reported; -1 when not reported
    int32_t flag115 = -1;
    // The text-layer record, when one was reported. Its text block is the host's and stays valid
    // until the visitor's Properties returns; the driver frees it then.
    const TextLayerInfo* text = nullptr;
};

// Where ReadRows puts the next rows: the first row of every plane and the distance between rows
// (negative for planes stored bottom row first).
struct RowTarget {
    PlaneSet planes = nullptr;
    int32_t rowDistance = 0;
};

enum class Step { Read, Skip, Stop };

class ReadVisitor {
public:
    virtual ~ReadVisitor() = default;
    // Each of these may end the read: false (or Step::Stop) with the cause in `fault`.
    virtual bool Described(const Description&, Fault&) { return true; }
    // Step::Skip leaves the image's rows unread (its properties are still reported).
    virtual Step Started(const StartedImage&, Fault&) { return Step::Read; }
    // Rows per ReadRows call for `image`; at least 1.
    virtual int32_t RowsPerCall(const StartedImage& image);
    virtual RowTarget Target(const StartedImage& image, int32_t first, int32_t count) = 0;
    virtual bool Took(const StartedImage&, int32_t /*first*/, int32_t /*count*/, Fault&) { return true; }
    virtual bool Properties(const StartedImage&, const LayerProperties&, Fault&) { return true; }
};

struct ReadOptions {
    bool layers = true;
    bool merged = true;
    int32_t maxLayers = INT32_MAX;  // layers past this many are left unread
    // After a failure, go on as far as the session lets a host: a layer whose image failed still
    // has its properties asked and its EndPage, and the merged image is still started. The read
    // then reports the first failure. Fuzzing and fault sweeps read this way.
    bool keepGoing = false;
    bool findMergedStored = false;  // look at the header for Description::mergedStored
    StreamWatch* watch = nullptr;
    ProgressReport progress;
};

// Reads the document on `stream`. True when every operation succeeded and every row asked for
// came; else false with the first fault in `fault`.
bool ReadSession(const Plugin& plugin, HostStream* stream, ReadVisitor& visitor, const ReadOptions& options,
                 Fault& fault);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_READ_SESSION_H
