// A writing session as a plan: the depth, the quality, the size, the layers with their rectangles,
// names of arbitrary UTF-16, text records, pixels, rows per call and calls out of order. The fuzz
// target decodes a plan from its input; the seed generator encodes plans into inputs. One
// visitor lays out both directions, so that a seed always decodes into the plan it was made from.
#ifndef QLX_TESTS_SUPPORT_SESSION_PLAN_H
#define QLX_TESTS_SUPPORT_SESSION_PLAN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "tests/support/faults.h"

namespace qlxfuzz {

// A call a host should not make at that point of a save, made before a layer or before the
// merged image. The session must refuse it or live with it; either way nothing may break.
enum Misuse : int32_t {
    kMisuseNone = 0,
    kMisuseStartWritePage,
    kMisuseStartWriteImage,
    kMisuseWriteRows,
    kMisuseEndPage,
    kMisuseReadRows,
    kMisuseStartReadPage,
    kMisuseSetPageInfo,
    kMisuseStartWrite,
    kMisuseReadImageInfo,
    kMisuseEnumProperties,
    kMisuseLast = kMisuseEnumProperties,
};

// Pixels are made from a kind and a seed rather than taken from the input: inputs stay small and
// mutations go to the structure of the session.
enum PixelKind : int32_t { kPixelsNoise = 0, kPixelsFlat = 1, kPixelsRamp = 2, kPixelsLast = kPixelsRamp };

struct PixelPlan {
    int32_t kind = kPixelsNoise;
    int32_t seed = 0;
};

struct TextPlan {
    bool present = false;                               // SetProperty -117 before the layer
    std::array<uint8_t, kTextLayerInfoSize> record{};   // the host's record; its text handle is made
    bool withText = false;                              // a text block of `units` and a zero unit
    std::vector<uint16_t> units;
};

struct LayerPlan {
    int32_t misuse = kMisuseNone;
    TextPlan text;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 1;
    int32_t height = 1;
    bool alpha = false;
    int32_t visible = 1;
    int32_t opacity = 255;
    std::vector<uint16_t> name;  // up to 259 units, any values
    int32_t flag = -1;           // SetProperty -115 with this value; -1: none
    int32_t rowsPerCall = 1;
    bool bottomUp = false;  // host planes stored bottom row first, handed with a negative distance
    PixelPlan pixels;
};

struct SessionPlan {
    int32_t depth = 0;  // index into kDepths
    bool lossless = true;
    int32_t quality = 90;  // when not lossless; -1: no save options
    int32_t width = 1;
    int32_t height = 1;
    int32_t capacity = -1;  // a device full after this many bytes; -1: unlimited
    int32_t dpiX = -1;      // SetParam values; -1: not set
    int32_t dpiY = -1;
    std::vector<LayerPlan> layers;  // 8 bits per channel only
    int32_t misuse = kMisuseNone;   // before the merged image
    int32_t rowsPerCall = 1;
    bool bottomUp = false;
    PixelPlan pixels;

    int32_t Channels() const;
    int32_t BitsPerChannel() const;
    // The quality the session is given: 100, the planned one, or -1 for none.
    int32_t EffectiveQuality() const { return lossless ? 100 : quality; }
};

// The four save formats: channels and bits per channel.
constexpr int32_t kDepths[4][2] = {{1, 8}, {3, 8}, {1, 16}, {3, 16}};
constexpr int32_t kMaxSide = 48;
constexpr int32_t kMaxLayerSide = 40;
constexpr int32_t kMaxLayers = 4;
constexpr int32_t kMaxTextUnits = 40;

// A layer at the rectangle with these pixels, every other field at its default.
LayerPlan MakeLayerPlan(int32_t left, int32_t top, int32_t width, int32_t height, bool alpha, PixelPlan pixels);
// The UTF-16 units of a name or text.
std::vector<uint16_t> Units(const std::u16string& text);

// Every input decodes into a plan; bytes past the end read as 0.
SessionPlan DecodePlan(const uint8_t* data, size_t size);
std::vector<uint8_t> EncodePlan(const SessionPlan& plan);

// The samples of one plane of `width` x `height`, rows packed (`bytesPerSample` each), as `pixels`
// makes them for plane `plane`.
std::vector<uint8_t> MakePlane(const PixelPlan& pixels, int32_t plane, int32_t width, int32_t height,
                               int32_t bytesPerSample);

// The host planes of a layer (its colour planes, then its alpha plane) and of the merged image.
std::vector<std::vector<uint8_t>> LayerPlanes(const SessionPlan& plan, const LayerPlan& layer);
std::vector<std::vector<uint8_t>> MergedPlanes(const SessionPlan& plan);

struct WrittenDocument {
    std::vector<uint8_t> bytes;
    bool clean = false;      // every call succeeded, nothing was misused and the stream took every byte
    int32_t firstError = 0;  // the session's code after the first call that failed; 0: none failed
    bool sessionMade = false;     // GetPlugStruct gave a session
    int64_t allocations = 0;      // heap allocations of the session, the host's own left out
    int32_t streamWrites = 0;
    bool faultInClose = false;    // the armed fault was still to come when ClosePlug began
};

// Saves the plan through the driver on a stream in memory, in the host's calling order, going on
// after a failure as far as the driver lets a host; `faults`, when given, are armed for the whole
// session (after the host made its text blocks).
WrittenDocument WritePlan(const SessionPlan& plan, const Faults* faults = nullptr);

}  // namespace qlxfuzz

#endif  // QLX_TESTS_SUPPORT_SESSION_PLAN_H
