// Driving a whole save through the session table as a host does, and reading the bytes it left:
// host images in planes, documents described layer by layer, and the container's words.
#ifndef QLX_TESTS_WRITE_SAVE_DRIVER_H
#define QLX_TESTS_WRITE_SAVE_DRIVER_H

#include <cstdint>
#include <string>
#include <vector>

#include "abi/abi.h"

namespace wtest {

// A host image: one plane per channel, rows `stride` bytes apart (samples plus the host's 32
// bytes of slack), optionally stored bottom row first and handed with a negative row distance.
struct Planes {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerSample = 1;
    int32_t stride = 0;
    bool bottomUp = false;
    std::vector<std::vector<uint8_t>> planes;

    int32_t Count() const { return static_cast<int32_t>(planes.size()); }
    int32_t Step() const { return bottomUp ? -stride : stride; }
    const uint8_t* Sample(int32_t plane, int32_t x, int32_t y) const;
    uint8_t* Sample(int32_t plane, int32_t x, int32_t y);
    // A PlaneSet whose entries point at row `y` of every plane; valid until the next call.
    PlaneSet At(int32_t y) const;
    // The same pixels stored the other way up.
    Planes Flipped() const;

  private:
    mutable std::vector<uint8_t*> cursor_;
};

// `count` planes of `width` x `height` with samples of `bytesPerSample`: independent noise, or
// smooth ramps (every plane different) for lossy coding. The slack bytes hold noise as well,
// so that nothing may read them as samples.
Planes MakePlanes(int32_t count, int32_t width, int32_t height, int32_t bytesPerSample, uint32_t seed,
                  bool smooth = false);

struct Layer {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool alpha = false;  // the last plane of `pixels` is the alpha plane
    int32_t visible = 1;
    int32_t opacity = 255;
    std::u16string name;
    bool text = false;      // SetProperty -117 with `textInfo` before the layer starts
    TextLayerInfo textInfo = {};
    int32_t flag = -1;      // SetProperty -115 with this value while the layer is current; -1 none
    Planes pixels;
};

struct Document {
    int32_t channels = 1;
    int32_t bitsPerChannel = 8;
    int32_t width = 0;
    int32_t height = 0;
    int32_t quality = -1;  // -1: no save options
    int32_t dpiX = 0;      // 0: not set
    int32_t dpiY = 0;
    std::vector<Layer> layers;
    Planes merged;
    int32_t rowsPerCall = 1 << 30;
};

// A layer of `doc` at the rectangle, its planes made from `seed`.
Layer MakeLayer(const Document& doc, int32_t left, int32_t top, int32_t right, int32_t bottom, bool alpha,
                uint32_t seed, bool smooth = false);
// The document's merged image, made from `seed`.
Planes MakeMerged(const Document& doc, uint32_t seed, bool smooth = false);

struct SaveLog {
    bool completed = false;     // every call returned what a normal save expects
    std::string firstFailure;   // the call after which lastError first held a code; "" when none
    int32_t firstCode = 0;
    std::string abortedAt;      // the call whose result ended the save; "" when none
    RowFormat startFormat = {};
    std::vector<RowFormat> pageFormats;
};

// Saves `doc` on `stream` through the session table, in the host's calling order. A call that
// fails ends the save: the session is then finished (FinishImage, so that its code can still be
// asked) and closed.
SaveLog Save(HostStream* stream, const Document& doc);

// The PageInfo a host hands SetPageInfo for `layer`.
PageInfo LayerPage(const Document& doc, const Layer& layer);
// The SaveInfo a host hands StartWrite for `doc`; `options` must outlive the call.
SaveInfo DocumentSave(const Document& doc, SaveOptions* options);

// The container's little-endian words; a word past the end of `file` reads as -1 and fails the
// test that asked.
int32_t Word(const std::vector<uint8_t>& file, int64_t offset);

// UTF-8 for a test's text, and back.
std::u16string Utf16(const std::string& utf8);

// What the platform stand-ins hold: handles, locks, converted strings. Equal before and after a
// session that leaks nothing.
struct Holdings {
    int32_t handles;
    int32_t locks;
    int32_t strings;
    bool operator==(const Holdings& other) const {
        return handles == other.handles && locks == other.locks && strings == other.strings;
    }
};
Holdings Held();
std::string Describe(const Holdings& h);

}  // namespace wtest

#endif  // QLX_TESTS_WRITE_SAVE_DRIVER_H
