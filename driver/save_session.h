// Saving a document through the session table in the order a host keeps: StartWrite, the
// resolution (SetParam), each layer (its text record with SetProperty -117 first, since the
// plug-in writes the text chunk where the stream stands; SetPageInfo, StartWritePage, WriteRows
// until all its rows are in, its flag with SetProperty -115, EndPage but after the last layer,
// which StartWriteImage finishes), the merged image (StartWriteImage and its rows), ClosePlug.
// The records handed to the plug-in are filled here and nowhere else.
#ifndef QLX_DRIVER_SAVE_SESSION_H
#define QLX_DRIVER_SAVE_SESSION_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "abi/abi.h"
#include "driver/failure.h"
#include "driver/progress.h"
#include "driver/plugin.h"

namespace qlxdriver {

struct SaveDescription {
    int32_t channels = 3;  // 1 grey, 3 RGB
    int32_t bitsPerChannel = 8;
    int32_t width = 0;
    int32_t height = 0;
    int32_t layers = 0;     // 8 bits per channel only
    int32_t quality = 100;  // 100 lossless, else lossy at that quality; -1 hands no save options
    // Dots per inch, each handed with SetParam when present.
    std::optional<int32_t> resolutionX;
    std::optional<int32_t> resolutionY;
};

struct SaveLayer {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool alpha = false;  // the last plane is the mask
    int32_t visible = 1;
    int32_t opacity = 255;
    std::u16string name;  // at most kNameUnits - 1 units are handed over
    // The text-layer record (its text a block of the host heap), or null for a raster layer. It
    // must stay valid until the layer's SetProperty has returned.
    const TextLayerInfo* text = nullptr;
    int32_t flag = -1;  // SetProperty -115 with this value once the rows are in; -1: none
};

// Where WriteRows takes the next rows from: as RowTarget, for the plug-in to read.
struct RowSource {
    PlaneSet planes = nullptr;
    int32_t rowDistance = 0;
};

// The image being written, as the source is asked about it.
struct WrittenImage {
    int32_t index = -1;  // the layer; -1 for the merged image
    std::string place;   // for messages
    int32_t width = 0;
    int32_t height = 0;
    int planes = 0;
    int32_t rowBytes = 0;  // what the plug-in's RowFormat asked for

    bool IsMerged() const { return index < 0; }
};

class SaveSource {
public:
    virtual ~SaveSource() = default;
    virtual SaveDescription Describe() const = 0;
    // Layer `index` of SaveDescription::layers; may refuse with the cause in `fault`.
    virtual bool Layer(int32_t index, SaveLayer& layer, Fault& fault) = 0;
    virtual int32_t RowsPerCall(const WrittenImage& image);
    // The rows [first, first + count) of `image`; a null planes refuses with the cause in `fault`.
    virtual RowSource Rows(const WrittenImage& image, int32_t first, int32_t count, Fault& fault) = 0;
};

// What a test or a fuzz driver does beside the normal save: calls out of order, records of its
// own, a look at every result.
class SaveHooks {
public:
    virtual ~SaveHooks() = default;
    virtual void BeforeLayer(PlugStruct*, int32_t /*index*/) {}
    virtual void BeforeMerged(PlugStruct*) {}
    // After every operation: its name ("StartWrite", "SetPageInfo 2", "WriteRows merged"...) and
    // whether it answered as a normal save expects.
    virtual void After(PlugStruct*, const std::string& /*call*/, bool /*ok*/) {}
    // The RowFormat that StartWrite (call "StartWrite") or SetPageInfo ("SetPageInfo 2") gave.
    virtual void Formatted(const std::string& /*call*/, const RowFormat&) {}
    // Right before ClosePlug, while the session can still be asked.
    virtual void BeforeClose(PlugStruct*) {}
};

struct SaveSessionOptions {
    // After a failure, go on as far as the session lets a host: the layer's remaining calls that
    // do not need the failed one, then StartWriteImage. Fuzzing and fault sweeps save this way.
    bool keepGoing = false;
    SaveHooks* hooks = nullptr;
    StreamWatch* watch = nullptr;
    ProgressReport progress;
};

// The records a save hands the plug-in: the SaveInfo of StartWrite (`options` must outlive the
// call; a quality of -1 hands none) and the PageInfo of SetPageInfo.
SaveInfo MakeSaveInfo(const SaveDescription& description, SaveOptions* options);
PageInfo MakeLayerPage(int32_t channels, const SaveLayer& layer);

// Saves the document of `source` on `stream` and closes the session. True when every operation
// answered as a normal save expects; else false with the first fault in `fault`. A success means
// only that: the plug-in cannot report a failure inside ClosePlug, so the stream's own record of
// faults, or reading the document back, is the caller's proof.
bool SaveSession(const Plugin& plugin, HostStream* stream, SaveSource& source, const SaveSessionOptions& options,
                 Fault& fault);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_SAVE_SESSION_H
