/*
 * Turns bytes into a save plan and back, makes the samples a plan calls for, and saves the plan
 * through the plug-in into a stream in memory. The Visit functions are the only description of the
 * byte layout, and they run with either a Decoder or an Encoder. In WritePlan, PlanSource hands
 * the driver its layers and rows, while PlanHooks makes the planned calls out of order and judges
 * the answers. Samples depend on the plan alone, so a reader's check can make the same ones again.
 */
#include "tests/support/session_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "driver/plugin.h"
#include "driver/save_session.h"
#include "platform/pltfm/zelPltfm.h"
#include "platform/pltfm/zelPltfmControl.h"
#include "plug/exports.h"
#include "tests/support/memory_stream.h"

namespace qlxfuzz {

// `depth` is a row of kDepths, with the channels first and the bits per channel second; VisitPlan
// keeps it within 0 to 3.
int32_t SessionPlan::Channels() const { return kDepths[depth][0]; }
int32_t SessionPlan::BitsPerChannel() const { return kDepths[depth][1]; }

namespace {

// Takes values off the front of an input; past its end every value is 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Since missing bytes read as 0, an input of any length decodes to a plan, even an empty one.
    uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
    // The first byte is the highest: 00 00 01 02 gives 258.
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
        return w;
    }
    // A value in [0, bound).
    uint32_t Below(uint32_t bound) { return bound == 0 ? 0 : Word() % bound; }

private:
    // Borrowed: the input must outlive the decoding.
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

// Values in [lo, hi] take one byte when the range has at most 256 of them, else a word.
bool FitsByte(int32_t lo, int32_t hi) { return static_cast<int64_t>(hi) - lo < 256; }

// The reading direction of the Visit functions. Its methods match the Encoder's by name, and each
// must take as many bytes as its counterpart writes, or everything after it shifts.
class Decoder {
public:
    Decoder(const uint8_t* data, size_t size) : in_(data, size) {}
    void Range(int32_t& value, int32_t lo, int32_t hi) {
        // Worked out in 64 bits because hi - lo can overflow 32.
        uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(hi) - lo + 1);
        // The remainder brings any input into the range: for -8 to 24 the span is 33, so a byte of
        // 40 gives 7 and the value -1.
        uint32_t raw = FitsByte(lo, hi) ? in_.Byte() % span : in_.Below(span);
        value = static_cast<int32_t>(static_cast<int64_t>(lo) + raw);
    }
    // Only the lowest bit counts, so many bytes decode to the same flag, while the Encoder writes
    // just 0 or 1.
    void Flag(bool& value) { value = (in_.Byte() & 1) != 0; }
    void Raw(uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) bytes[i] = in_.Byte();
    }
    // The count comes first and the units follow, two bytes each.
    void Units(std::vector<uint16_t>& units, int32_t most) {
        int32_t count = 0;
        Range(count, 0, most);
        units.resize(static_cast<size_t>(count));
        for (uint16_t& unit : units) unit = static_cast<uint16_t>(in_.Byte() << 8 | in_.Byte());
    }
    // Sets only the number of items. They hold their defaults until the caller visits each one.
    template <class T>
    void Count(std::vector<T>& items, int32_t most) {
        int32_t count = 0;
        Range(count, 0, most);
        items.resize(static_cast<size_t>(count));
    }

private:
    Bytes in_;
};

// The writing direction of the Visit functions. The bytes collect in `out`.
class Encoder {
public:
    void Range(int32_t value, int32_t lo, int32_t hi) {
        if (value < lo || value > hi) std::abort();  // a plan no input can hold
        // Stored as the distance from `lo`. For -1 to 1199, which needs a word, -1 becomes 00 00
        // 00 00 and 200 becomes 00 00 00 C9.
        uint32_t raw = static_cast<uint32_t>(static_cast<int64_t>(value) - lo);
        if (FitsByte(lo, hi)) {
            out.push_back(static_cast<uint8_t>(raw));
        } else {
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(raw >> shift));
        }
    }
    void Flag(bool value) { out.push_back(value ? 1 : 0); }
    void Raw(const uint8_t* bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); }
    void Units(const std::vector<uint16_t>& units, int32_t most) {
        Range(static_cast<int32_t>(units.size()), 0, most);
        for (uint16_t unit : units) {
            // High byte first: 0x0041 is written as 00 41.
            out.push_back(static_cast<uint8_t>(unit >> 8));
            out.push_back(static_cast<uint8_t>(unit));
        }
    }
    template <class T>
    void Count(const std::vector<T>& items, int32_t most) {
        Range(static_cast<int32_t>(items.size()), 0, most);
    }

    std::vector<uint8_t> out;
};

// The one layout of a plan in an input. Plan is SessionPlan or const SessionPlan, by direction.
template <class Io, class Pixels>
void VisitPixels(Io& io, Pixels& pixels) {
    io.Range(pixels.kind, 0, kPixelsLast);
    io.Range(pixels.seed, 0, 255);
}

// An absent text takes a single byte. Units are stored only with `withText`, so units in a plan
// without it are lost in encoding.
template <class Io, class Text>
void VisitText(Io& io, Text& text) {
    io.Flag(text.present);
    if (!text.present) return;
    io.Raw(text.record.data(), text.record.size());
    io.Flag(text.withText);
    if (text.withText) io.Units(text.units, kMaxTextUnits);
}

// `width` and `height` are the document's, not the layer's. They set the ranges of the layer's
// place, so they must have been visited before any layer.
template <class Io, class Layer>
void VisitLayer(Io& io, Layer& layer, int32_t width, int32_t height) {
    io.Range(layer.misuse, 0, kMisuseLast);
    VisitText(io, layer.text);
    // A layer may start up to 8 pixels outside the document on either side, so clipped and wholly
    // outside layers occur.
    io.Range(layer.left, -8, width + 8);
    io.Range(layer.top, -8, height + 8);
    io.Range(layer.width, 1, kMaxLayerSide);
    io.Range(layer.height, 1, kMaxLayerSide);
    io.Flag(layer.alpha);
    io.Range(layer.visible, 0, 3);
    io.Range(layer.opacity, 0, 255);
    // One unit fewer than the field holds, which leaves room for the closing zero.
    io.Units(layer.name, kNameUnits - 1);
    io.Range(layer.flag, -1, 3);
    io.Range(layer.rowsPerCall, 1, 64);
    io.Flag(layer.bottomUp);
    VisitPixels(io, layer.pixels);
}

// The order and the ranges here are the format itself: changing either gives existing inputs
// another meaning. When decoding, fields are used as soon as they are filled, so a field that
// decides about others has to come before them.
template <class Io, class Plan>
void VisitPlan(Io& io, Plan& plan) {
    io.Range(plan.depth, 0, 3);
    io.Flag(plan.lossless);
    // Stored only for lossy plans; a decoded lossless plan keeps the default quality.
    if (!plan.lossless) io.Range(plan.quality, -1, 101);
    io.Range(plan.width, 1, kMaxSide);
    io.Range(plan.height, 1, kMaxSide);
    // A negative capacity means the stream has no limit, which WritePlan requires of a clean save.
    io.Range(plan.capacity, -1, 8191);
    io.Range(plan.dpiX, -1, 1199);
    io.Range(plan.dpiY, -1, 1199);
    // Only 8-bit documents carry layers. At other depths not even their count is stored, so layers
    // in such a plan would be dropped by encoding.
    if (plan.BitsPerChannel() == 8) {
        io.Count(plan.layers, kMaxLayers);
        for (auto& layer : plan.layers) VisitLayer(io, layer, plan.width, plan.height);
    }
    io.Range(plan.misuse, 0, kMisuseLast);
    io.Range(plan.rowsPerCall, 1, 64);
    io.Flag(plan.bottomUp);
    VisitPixels(io, plan.pixels);
}

}  // namespace

SessionPlan DecodePlan(const uint8_t* data, size_t size) {
    Decoder decoder(data, size);
    // Starts from the defaults, which remain in every field the visit passes over.
    SessionPlan plan;
    VisitPlan(decoder, plan);
    return plan;
}

// Aborts, through Encoder::Range, on a plan with a value outside the layout's ranges.
std::vector<uint8_t> EncodePlan(const SessionPlan& plan) {
    Encoder encoder;
    VisitPlan(encoder, plan);
    return encoder.out;
}

// Equal arguments give equal bytes. The save and the comparison after reading both rely on this,
// so a change here changes both sides together.
std::vector<uint8_t> MakePlane(const PixelPlan& pixels, int32_t plane, int32_t width, int32_t height,
                               int32_t bytesPerSample) {
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height * bytesPerSample);
    // Unsigned arithmetic wraps, which is defined. The plane number enters the state, so the
    // planes of one image get different noise from the same seed.
    uint32_t state = static_cast<uint32_t>(pixels.seed) * 2654435761u + static_cast<uint32_t>(plane) * 40503u + 1;
    size_t rowBytes = static_cast<size_t>(width) * bytesPerSample;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Columns are bytes, not samples: in a plane 4 wide with 2 bytes per sample, a row has 8
        // bytes and byte 10 lies at x 2, y 1.
        size_t x = i % rowBytes;
        size_t y = i / rowBytes;
        switch (pixels.kind) {
            // Wraps at 256: seed 255 gives 0 in plane 1.
            case kPixelsFlat: samples[i] = static_cast<uint8_t>(pixels.seed + plane); break;
            // The slope grows with the plane number: x 3, y 2, seed 10 in plane 1 give 6 + 14 + 10
            // = 30.
            case kPixelsRamp: samples[i] = static_cast<uint8_t>(x * (plane + 1) + y * 7 + pixels.seed); break;
            default:
                // The top byte is taken because the low bits of such a generator repeat after
                // short periods. The state moves on with each byte, so the bytes must be made in
                // order.
                state = state * 1664525u + 1013904223u;
                samples[i] = static_cast<uint8_t>(state >> 24);
                break;
        }
    }
    return samples;
}

// What is not given here, such as the name, text, opacity and misuse, keeps LayerPlan's defaults.
LayerPlan MakeLayerPlan(int32_t left, int32_t top, int32_t width, int32_t height, bool alpha, PixelPlan pixels) {
    LayerPlan layer;
    layer.left = left;
    layer.top = top;
    layer.width = width;
    layer.height = height;
    layer.alpha = alpha;
    layer.pixels = pixels;
    return layer;
}

std::vector<uint16_t> Units(const std::u16string& text) { return {text.begin(), text.end()}; }

std::vector<std::vector<uint8_t>> LayerPlanes(const SessionPlan& plan, const LayerPlan& layer) {
    std::vector<std::vector<uint8_t>> planes;
    // The alpha plane comes last, numbered just after the colour planes. One byte per sample is
    // enough, as only 8-bit plans have layers in the layout.
    int32_t count = plan.Channels() + (layer.alpha ? 1 : 0);
    for (int32_t p = 0; p < count; ++p) planes.push_back(MakePlane(layer.pixels, p, layer.width, layer.height, 1));
    return planes;
}

// Colour planes only, with no alpha. They come from the plan's own seed and are not composed from
// the layers.
std::vector<std::vector<uint8_t>> MergedPlanes(const SessionPlan& plan) {
    std::vector<std::vector<uint8_t>> planes;
    int32_t bytesPerSample = plan.BitsPerChannel() / 8;
    for (int32_t p = 0; p < plan.Channels(); ++p)
        planes.push_back(MakePlane(plan.pixels, p, plan.width, plan.height, bytesPerSample));
    return planes;
}

namespace {

int32_t QLX_CDECL IgnoreReport(int32_t, int32_t, const void*, void*) { return 1; }

qlxdriver::SaveDescription DescriptionOf(const SessionPlan& plan) {
    qlxdriver::SaveDescription description;
    description.channels = plan.Channels();
    description.bitsPerChannel = plan.BitsPerChannel();
    description.width = plan.width;
    description.height = plan.height;
    description.layers = static_cast<int32_t>(plan.layers.size());
    description.quality = plan.EffectiveQuality();
    // A negative resolution is left out, so the description's own default stands.
    if (plan.dpiX >= 0) description.resolutionX = plan.dpiX;
    if (plan.dpiY >= 0) description.resolutionY = plan.dpiY;
    return description;
}

// The plan as the driver's source. The host's text blocks are made with the source, before the
// session begins, so that faults armed for the session fall on the plug-in's own calls.
class PlanSource : public qlxdriver::SaveSource {
public:
    // `texts_` gets its full size at once and is never resized, so the addresses that Layer hands
    // out stay valid as long as the source.
    explicit PlanSource(const SessionPlan& plan) : plan_(plan), texts_(plan.layers.size()) {
        for (size_t i = 0; i < plan.layers.size(); ++i) {
            const TextPlan& text = plan.layers[i].text;
            std::memcpy(&texts_[i], text.record.data(), sizeof texts_[i]);
            // The record's bytes come from the input, so its handle field may hold anything. It
            // must be replaced by a real block or 0, because the destructor frees whatever stands
            // there.
            texts_[i].text = text.withText ? TextBlock(text) : 0;
        }
    }
    // The source owns the text blocks, so it has to outlive the session that uses them.
    ~PlanSource() override {
        for (const TextLayerInfo& text : texts_) zelHeapFree(0, text.text);
    }
    PlanSource(const PlanSource&) = delete;
    PlanSource& operator=(const PlanSource&) = delete;

    qlxdriver::SaveDescription Describe() const override { return DescriptionOf(plan_); }

    bool Layer(int32_t index, qlxdriver::SaveLayer& layer, qlxdriver::Fault&) override {
        const LayerPlan& planned = plan_.layers[static_cast<size_t>(index)];
        layer.left = planned.left;
        layer.top = planned.top;
        layer.width = planned.width;
        layer.height = planned.height;
        layer.alpha = planned.alpha;
        layer.visible = planned.visible;
        layer.opacity = planned.opacity;
        layer.name.assign(planned.name.begin(), planned.name.end());
        // The driver gets a pointer to the source's own record; a null pointer marks a layer
        // without text.
        layer.text = planned.text.present ? &texts_[static_cast<size_t>(index)] : nullptr;
        layer.flag = planned.flag;
        return true;
    }

    int32_t RowsPerCall(const qlxdriver::WrittenImage& image) override {
        return image.IsMerged() ? plan_.rowsPerCall : LayerOf(image).rowsPerCall;
    }

    qlxdriver::RowSource Rows(const qlxdriver::WrittenImage& image, int32_t first, int32_t,
                              qlxdriver::Fault&) override {
        // The driver hands each image's rows from its first row on: that is when its planes are made.
        if (first == 0) {
            const size_t width = static_cast<size_t>(image.width);
            if (image.IsMerged()) {
                Lay(MergedPlanes(plan_), width * static_cast<size_t>(plan_.BitsPerChannel() / 8), plan_.bottomUp,
                    image.height);
            } else {
                Lay(LayerPlanes(plan_, LayerOf(image)), width, LayerOf(image).bottomUp, image.height);
            }
        }
        // Later calls for the same image use the planes already laid out and only move the
        // pointers to row `first`.
        for (size_t p = 0; p < host_.size(); ++p) set_[p] = host_[p].data() + Stored(first);
        // A bottom-up image is walked backwards: with rows of 40 bytes the distance is -40, and
        // set_ points at the row stored highest in memory for `first` 0.
        return {set_.data(), static_cast<int32_t>(stride_) * (bottomUp_ ? -1 : 1)};
    }

private:
    static ZelHandle TextBlock(const TextPlan& text) {
        // Two bytes per unit and one unit for the closing zero: "AB" takes 6 bytes.
        ZelHandle block = zelHeapAlloc(0, static_cast<int32_t>(2 * (text.units.size() + 1)), 0);
        // No session fault is armed yet, so a failure here is none the plan could ask for, and the
        // run cannot go on.
        if (block == 0) std::abort();
        uint16_t* units = static_cast<uint16_t*>(zelHeapLock(0, block, 0));
        std::copy(text.units.begin(), text.units.end(), units);
        units[text.units.size()] = 0;
        zelHeapUnlock(0, block, 1);
        return block;
    }

    // Valid for layer images only; callers ask IsMerged first.
    const LayerPlan& LayerOf(const qlxdriver::WrittenImage& image) const {
        return plan_.layers[static_cast<size_t>(image.index)];
    }

    // Where row y starts in the host's memory: bottom-up with height 4, row 0 is at 3 * stride_.
    // It depends on the three fields that Lay sets.
    size_t Stored(int32_t y) const { return static_cast<size_t>(bottomUp_ ? height_ - 1 - y : y) * stride_; }

    // Lays `planes` (rows of `samples` bytes, packed) out as hosts keep them: rows with 32 bytes of
    // slack, bottom row first when `bottomUp`, then handed from their last row with a negative
    // distance.
    void Lay(const std::vector<std::vector<uint8_t>>& planes, size_t samples, bool bottomUp, int32_t height) {
        // These three must be set before the copy below, as Stored uses them.
        stride_ = samples + 32;
        height_ = height;
        bottomUp_ = bottomUp;
        // Replaces the planes of the image before, so pointers handed out for that one are no
        // longer valid. The slack keeps 0xA5, so a row read too far picks up bytes that are not
        // its samples.
        host_.assign(planes.size(), std::vector<uint8_t>(stride_ * static_cast<size_t>(height), 0xA5));
        set_.assign(planes.size(), nullptr);
        for (size_t p = 0; p < planes.size(); ++p) {
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(host_[p].data() + Stored(y), planes[p].data() + static_cast<size_t>(y) * samples, samples);
        }
    }

    // Held by reference: the plan must outlive the source.
    const SessionPlan& plan_;
    std::vector<TextLayerInfo> texts_;  // each layer's record; its text block, or 0, is the host's
    std::vector<std::vector<uint8_t>> host_;  // the planes of the image being written
    // The pointers handed to the driver, overwritten by each call to Rows, so a set holds only
    // until the next call.
    std::vector<uint8_t*> set_;
    size_t stride_ = 0;
    int32_t height_ = 0;
    bool bottomUp_ = false;
};

// What the plan does beside the normal save: its calls out of order, and a look at every result. `ok_` stays true while every call gives what a normal save expects; `misused_` is
// set by the first call out of order.
class PlanHooks : public qlxdriver::SaveHooks {
public:
    // `stillArmed` tells, right before ClosePlug, whether the armed fault is still to come.
    PlanHooks(const SessionPlan& plan, std::function<bool()> stillArmed)
        : plan_(plan), stillArmed_(std::move(stillArmed)) {}

    void BeforeLayer(PlugStruct* plug, int32_t index) override {
        Misuse(plug, plan_.layers[static_cast<size_t>(index)].misuse);
    }
    void BeforeMerged(PlugStruct* plug) override { Misuse(plug, plan_.misuse); }
    void After(PlugStruct* plug, const std::string&, bool ok) override { Expect(plug, ok); }
    void BeforeClose(PlugStruct* plug) override {
        // Coming here with a session to close is the proof that one was made.
        sessionMade_ = true;
        // With every call answered as expected, no code may have been recorded either.
        if (ok_ && !misused_) Expect(plug, Table(plug).GetPlugError(plug) == kErrorNoCode);
        // Has to be asked now, as the work of closing can itself set off the fault.
        faultInClose_ = stillArmed_();
    }

    // True when the save went as a host's save goes.
    bool clean() const { return sessionMade_ && ok_ && !misused_; }
    // The session's code after the first call that did not answer as expected; 0: none.
    int32_t firstError() const { return firstError_; }
    bool sessionMade() const { return sessionMade_; }
    bool faultInClose() const { return faultInClose_; }

private:
    // A session begins with its table of functions, so its address serves as the table's.
    static const PlugTable& Table(PlugStruct* plug) { return *reinterpret_cast<const PlugTable*>(plug); }

    // A failure without a session (GetPlugStruct's) has no code to ask for.
    void Expect(PlugStruct* plug, bool as) {
        // Runs before ok_ is updated, so just the first failure finds ok_ still true and later
        // codes do not replace its own.
        if (!as && ok_ && plug != nullptr) firstError_ = Table(plug).GetPlugError(plug);
        ok_ = ok_ && as;
    }

    // A call out of order: whatever the session answers, the save goes on as far as it can.
    void Misuse(PlugStruct* plug, int32_t misuse) {
        if (misuse == kMisuseNone) return;
        // Set before the call and whatever it answers, so a plan with a misuse is never clean,
        // even if the session accepts the call.
        misused_ = true;
        const PlugTable& table = Table(plug);
        PageInfo page{};
        page.structSize = sizeof page;
        ImageInfo info{};
        info.structSize = sizeof info;
        RowFormat format{};
        // Kept in a local that lives to the end of the method, because its address goes into the
        // description made on the next line.
        SaveOptions options;
        const SaveInfo save = qlxdriver::MakeSaveInfo(DescriptionOf(plan_), &options);
        // Rows wide enough for any image of a plan, should the session take them.
        static uint8_t rows[4][256];
        uint8_t* set[4] = {rows[0], rows[1], rows[2], rows[3]};
        // The answers are ignored: with misused_ set, none of them could make the save clean
        // again.
        switch (misuse) {
            case kMisuseStartWritePage: table.StartWritePage(plug); break;
            case kMisuseStartWriteImage: table.StartWriteImage(plug); break;
            case kMisuseWriteRows: table.WriteRows(plug, 1, set, 128); break;
            case kMisuseEndPage: table.EndPage(plug); break;
            case kMisuseReadRows: table.ReadRows(plug, 1, set, 128); break;
            case kMisuseStartReadPage: table.StartReadPage(plug, &page); break;
            case kMisuseSetPageInfo: table.SetPageInfo(plug, &page, &format); break;
            case kMisuseStartWrite: table.StartWrite(plug, &save, &format); break;
            case kMisuseReadImageInfo: table.ReadImageInfo(plug, &info); break;
            default: table.EnumProperties(plug, IgnoreReport, nullptr); break;
        }
    }

    const SessionPlan& plan_;
    std::function<bool()> stillArmed_;
    bool ok_ = true;
    bool misused_ = false;
    bool sessionMade_ = false;
    bool faultInClose_ = false;
    int32_t firstError_ = 0;
};

}  // namespace

// Saves the plan once and returns the bytes with what is known of the run. The order of the steps
// matters: the host's blocks are made first, then allocations are counted, then the faults are
// armed.
WrittenDocument WritePlan(const SessionPlan& plan, const Faults* faults) {
    WrittenDocument written;
    qlxtest::MemoryStream stream;
    stream.capacity = plan.capacity;
    PlanSource source(plan);
    // Taken after the source was built, so the host's text blocks do not count among the session's
    // allocations.
    int64_t allocations = zelPltfmTestAllocations();
    PlanHooks hooks(plan, [&] { return StillArmed(faults, stream, true, allocations); });
    qlxdriver::SaveSessionOptions options;
    // The save goes on after a failed call, so that later steps are also tried on a session in a
    // bad state.
    options.keepGoing = true;
    options.hooks = &hooks;
    qlxdriver::Fault fault;
    // Armed last and disarmed right after the session, so that neither the preparation nor the
    // freeing of the source meets a fault.
    Arm(faults, &stream, true);
    bool saved = qlxdriver::SaveSession(qlxdriver::LinkedPlugin(GetPlugInfo, GetPlugStruct), stream.stream(), source,
                                        options, fault);
    Disarm(&stream);
    written.sessionMade = hooks.sessionMade();
    written.faultInClose = hooks.faultInClose();
    // ClosePlug reports nothing of the finish: the stream's record does.
    written.clean = saved && hooks.clean() && plan.capacity < 0 && stream.shortWrites == 0;
    written.firstError = hooks.firstError();
    // Read before the source frees its blocks, and relative to the count taken above.
    written.allocations = zelPltfmTestAllocations() - allocations;
    written.streamWrites = stream.writes;
    // The bytes are moved out and not copied; the stream is not used after this.
    written.bytes = std::move(stream.data);
    return written;
}

}  // namespace qlxfuzz
