/*
 * Turns fuzz input into a plan of a save and back, makes the plan's pixels, and carries the save
 * out against the plug-in's function table. One set of visitor templates walks the plan with
 * either a Decoder or an Encoder, so both directions share one field order. WritePlan opens a
 * session on a memory stream and lets Save::Run issue the calls: start, resolution, layers, merged
 * image. The close follows, and only then are the stream's bytes taken. Pixels depend on the plan
 * alone, so the expected planes can be made again at any time.
 */
#include "fuzz/session_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/pltfm/zelPltfm.h"
#include "plug/exports.h"
#include "tests/support/memory_stream.h"

namespace qlxfuzz {

// `depth` indexes the table unchecked, so it must be within the 0 to 3 that VisitPlan allows.
int32_t SessionPlan::Channels() const { return kDepths[depth][0]; }
int32_t SessionPlan::BitsPerChannel() const { return kDepths[depth][1]; }

namespace {

// Values in [lo, hi] take one byte when the range has at most 256 of them, else a word.
bool FitsByte(int32_t lo, int32_t hi) { return static_cast<int64_t>(hi) - lo < 256; }

// Reads a plan's fields from the input. Values are folded into their range instead of being
// rejected, so arbitrary bytes still give a plan within the limits.
class Decoder {
public:
    Decoder(const uint8_t* data, size_t size) : in_(data, size) {}
    void Range(int32_t& value, int32_t lo, int32_t hi) {
        uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(hi) - lo + 1);
        // The remainder does the folding: for -8 to 24 the span is 33, so byte 40 becomes 7 and
        // the value -1. The bounds are subtracted in 64 bits to keep a wide range from
        // overflowing.
        uint32_t raw = FitsByte(lo, hi) ? in_.Byte() % span : in_.Below(span);
        value = static_cast<int32_t>(static_cast<int64_t>(lo) + raw);
    }
    // Only the lowest bit counts, so 2 reads as false and 3 as true.
    void Flag(bool& value) { value = (in_.Byte() & 1) != 0; }
    void Raw(uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) bytes[i] = in_.Byte();
    }
    void Units(std::vector<uint16_t>& units, int32_t most) {
        int32_t count = 0;
        Range(count, 0, most);
        units.resize(static_cast<size_t>(count));
        for (uint16_t& unit : units) unit = static_cast<uint16_t>(in_.Byte() << 8 | in_.Byte());
    }
    template <class T>
    void Count(std::vector<T>& items, int32_t most) {
        int32_t count = 0;
        Range(count, 0, most);
        // The new items hold their defaults until the visitor fills them one by one.
        items.resize(static_cast<size_t>(count));
    }

private:
    Bytes in_;
};

// Writes a plan's fields in the same widths the Decoder reads them. The result gathers in `out`,
// which EncodePlan returns.
class Encoder {
public:
    void Range(int32_t value, int32_t lo, int32_t hi) {
        if (value < lo || value > hi) std::abort();  // a plan no input can hold
        // The distance from the lower bound is stored, not the value: 72 in -1 to 1199 is 73, and
        // as that range has 1201 values it takes the four bytes 00 00 00 49.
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
            // The high byte goes first: 0x4E2D is written as 4E 2D.
            out.push_back(static_cast<uint8_t>(unit >> 8));
            out.push_back(static_cast<uint8_t>(unit));
        }
    }
    template <class T>
    void Count(const std::vector<T>& items, int32_t most) {
        // Writes the number alone; the items follow through their own visitor.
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

// An absent text takes a single byte. Whatever else the plan holds for it is then not encoded, and
// decoding leaves the defaults.
template <class Io, class Text>
void VisitText(Io& io, Text& text) {
    io.Flag(text.present);
    if (!text.present) return;
    io.Raw(text.record.data(), text.record.size());
    io.Flag(text.withText);
    if (text.withText) io.Units(text.units, kMaxTextUnits);
}

// The order of these lines is the input format: moving, adding or widening a field changes the
// meaning of the bytes after it, and existing corpus files decode to other plans.
template <class Io, class Layer>
void VisitLayer(Io& io, Layer& layer, int32_t width, int32_t height) {
    io.Range(layer.misuse, 0, kMisuseLast);
    VisitText(io, layer.text);
    // The bounds depend on the image, so its size must be visited before its layers. A 16 pixel
    // wide image allows -8 to 24, which lets layers stick out on either side.
    io.Range(layer.left, -8, width + 8);
    io.Range(layer.top, -8, height + 8);
    io.Range(layer.width, 1, kMaxLayerSide);
    io.Range(layer.height, 1, kMaxLayerSide);
    io.Flag(layer.alpha);
    io.Range(layer.visible, 0, 3);
    io.Range(layer.opacity, 0, 255);
    // One unit less than the field holds, which leaves room for the terminator in PageInfo.
    io.Units(layer.name, kNameUnits - 1);
    // With -1 the save never sets the property, which differs from setting it to 0.
    io.Range(layer.flag, -1, 3);
    io.Range(layer.rowsPerCall, 1, 64);
    io.Flag(layer.bottomUp);
    VisitPixels(io, layer.pixels);
}

template <class Io, class Plan>
void VisitPlan(Io& io, Plan& plan) {
    io.Range(plan.depth, 0, 3);
    io.Flag(plan.lossless);
    // A lossless plan has no quality byte, so the flag must come first.
    if (!plan.lossless) io.Range(plan.quality, -1, 101);
    io.Range(plan.width, 1, kMaxSide);
    io.Range(plan.height, 1, kMaxSide);
    io.Range(plan.capacity, -1, 8191);
    // For either resolution, -1 means that the parameter is not set.
    io.Range(plan.dpiX, -1, 1199);
    io.Range(plan.dpiY, -1, 1199);
    // Layers exist only at 8 bits per channel. At other depths not even their count is stored, so
    // layers put into such a plan by hand are lost in encoding.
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

// Bytes left over after the last field are ignored.
SessionPlan DecodePlan(const uint8_t* data, size_t size) {
    Decoder decoder(data, size);
    SessionPlan plan;
    VisitPlan(decoder, plan);
    return plan;
}

// Aborts on a plan with a field outside its range, such as a layer wider than kMaxLayerSide.
std::vector<uint8_t> EncodePlan(const SessionPlan& plan) {
    Encoder encoder;
    VisitPlan(encoder, plan);
    return encoder.out;
}

// Fills one packed plane from the kind, the seed and the plane's number. Equal arguments give
// equal bytes, which comparing a document with its plan relies on.
std::vector<uint8_t> MakePlane(const PixelPlan& pixels, int32_t plane, int32_t width, int32_t height,
                               int32_t bytesPerSample) {
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height * bytesPerSample);
    // Seed and plane both enter the start value, so the planes of one image get different noise.
    // The arithmetic is unsigned and wraps by design.
    uint32_t state = static_cast<uint32_t>(pixels.seed) * 2654435761u + static_cast<uint32_t>(plane) * 40503u + 1;
    size_t rowBytes = static_cast<size_t>(width) * bytesPerSample;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Counts bytes, not samples: at two bytes per sample, both halves of a sample get their
        // own value.
        size_t x = i % rowBytes;
        size_t y = i / rowBytes;
        switch (pixels.kind) {
            case kPixelsFlat: samples[i] = static_cast<uint8_t>(pixels.seed + plane); break;
            // With seed 17, plane 1, x 2 and y 3 this gives 4 + 21 + 17 = 42; larger sums wrap at
            // 256.
            case kPixelsRamp: samples[i] = static_cast<uint8_t>(x * (plane + 1) + y * 7 + pixels.seed); break;
            default:
                state = state * 1664525u + 1013904223u;
                // The top byte is used because the low bits of such a generator repeat after short
                // periods.
                samples[i] = static_cast<uint8_t>(state >> 24);
                break;
        }
    }
    return samples;
}

// Fields not passed in keep the defaults of LayerPlan.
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
    // Alpha comes last, after the colour planes, and the count must agree with the channelCount
    // that Save::Layer announces.
    int32_t count = plan.Channels() + (layer.alpha ? 1 : 0);
    for (int32_t p = 0; p < count; ++p) planes.push_back(MakePlane(layer.pixels, p, layer.width, layer.height, 1));
    return planes;
}

std::vector<std::vector<uint8_t>> MergedPlanes(const SessionPlan& plan) {
    std::vector<std::vector<uint8_t>> planes;
    // The merged image has no alpha plane, but unlike the layers it can have two bytes per sample.
    int32_t bytesPerSample = plan.BitsPerChannel() / 8;
    for (int32_t p = 0; p < plan.Channels(); ++p)
        planes.push_back(MakePlane(plan.pixels, p, plan.width, plan.height, bytesPerSample));
    return planes;
}

namespace {

int32_t QLX_CDECL IgnoreReport(int32_t, int32_t, const void*, void*) { return 1; }

// One save in progress. `ok_` stays true while every call gives what a normal save expects;
// `misused_` is set by the first call out of order.
class Save {
public:
    // The host's text blocks are made before the session begins, so that faults armed for the
    // session fall on the plug-in's own calls.
    explicit Save(const SessionPlan& plan) : plan_(plan) {
        // One entry per layer, 0 where there is no text, so that a layer's index finds its block.
        for (const LayerPlan& layer : plan.layers) texts_.push_back(layer.text.withText ? TextBlock(layer.text) : 0);
        options_ = SaveOptions{0, plan.EffectiveQuality()};
        save_.pageCount = static_cast<int32_t>(plan.layers.size());
        save_.colorModel = plan.Channels() == 1 ? kColorModelGrey : kColorModelRgb;
        save_.bitsPerChannel = plan.BitsPerChannel();
        save_.width = plan.width;
        save_.height = plan.height;
        save_.channelCount = plan.Channels();
        // A negative quality passes no options at all, which leaves the choice to the plug-in.
        // Otherwise `save_` refers to `options_`, which has to live as long as the session uses
        // it.
        StoreAddress(save_.saveOptions, options_.quality < 0 ? nullptr : &options_);
    }
    ~Save() {
        // WritePlan closes the session before this runs, so the blocks outlast every call that was
        // given them.
        for (ZelHandle text : texts_) zelHeapFree(0, text);
    }
    // A copy would free the same text blocks twice.
    Save(const Save&) = delete;
    Save& operator=(const Save&) = delete;

    // True when the save went as a host's save goes.
    bool Run(PlugStruct* plug) {
        plug_ = plug;
        table_ = reinterpret_cast<const PlugTable*>(plug);
        RowFormat format{};
        Expect(table_->StartWrite(plug_, &save_, &format) == 1);
        if (plan_.dpiX >= 0) Expect(table_->SetParam(plug_, kParamResolutionX, &plan_.dpiX, 4) == 1);
        if (plan_.dpiY >= 0) Expect(table_->SetParam(plug_, kParamResolutionY, &plan_.dpiY, 4) == 1);
        // A failed layer ends the loop, but the misuse and StartWriteImage below are still called,
        // so the session is also driven on after an error.
        for (size_t i = 0; i < plan_.layers.size() && ok_; ++i) Layer(i);
        Misuse(plan_.misuse);
        Expect(table_->StartWriteImage(plug_) == 1);
        if (ok_) Rows(MergedPlanes(plan_), plan_.width, plan_.height, plan_.BitsPerChannel() / 8, plan_.rowsPerCall,
                     plan_.bottomUp);
        // With every call answered as expected, no code may have been recorded either.
        if (ok_ && !misused_) Expect(table_->GetPlugError(plug_) == kErrorNoCode);
        // A save with a misuse never counts as normal, even if each later call answered as
        // expected.
        return ok_ && !misused_;
    }

    // The session's code after the first call that did not answer as expected; 0: none.
    int32_t firstError() const { return firstError_; }

private:
    void Expect(bool as) {
        // Asked before `ok_` drops, so only the first failure is recorded and later ones cannot
        // replace its code.
        if (!as && ok_) firstError_ = table_->GetPlugError(plug_);
        ok_ = ok_ && as;
    }

    static ZelHandle TextBlock(const TextPlan& text) {
        // Two bytes per unit and one unit more for the terminator: "ok" takes 6 bytes.
        ZelHandle block = zelHeapAlloc(0, static_cast<int32_t>(2 * (text.units.size() + 1)), 0);
        if (block == 0) std::abort();
        uint16_t* units = static_cast<uint16_t*>(zelHeapLock(0, block, 0));
        std::copy(text.units.begin(), text.units.end(), units);
        units[text.units.size()] = 0;
        zelHeapUnlock(0, block, 1);
        return block;
    }

    // Hands the rows of `planes` (packed, `width` samples each) in calls of `perCall` rows, from
    // host planes that carry 32 bytes of slack per row, as hosts do; bottom-up planes are handed
    // from their last row with a negative distance.
    void Rows(const std::vector<std::vector<uint8_t>>& planes, int32_t width, int32_t height, int32_t bytesPerSample,
              int32_t perCall, bool bottomUp) {
        size_t samples = static_cast<size_t>(width) * bytesPerSample;
        size_t stride = samples + 32;
        // Maps a row of the picture to its place in host memory: with 9 rows bottom-up, row 0 lies
        // at the ninth place and row 8 at the first.
        auto stored = [&](int32_t y) { return static_cast<size_t>(bottomUp ? height - 1 - y : y) * stride; };
        // The slack keeps the filler 0xA5, so a wrong row distance would bring foreign bytes into
        // the image.
        std::vector<std::vector<uint8_t>> host(planes.size(), std::vector<uint8_t>(stride * height, 0xA5));
        for (size_t p = 0; p < planes.size(); ++p) {
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(host[p].data() + stored(y), planes[p].data() + y * samples, samples);
        }
        int32_t step = static_cast<int32_t>(stride) * (bottomUp ? -1 : 1);
        std::vector<uint8_t*> set(planes.size());
        for (int32_t y = 0; y < height && ok_; y += perCall) {
            // The last call may be shorter: 9 rows by 2 go as 2, 2, 2, 2, 1.
            int32_t n = std::min(perCall, height - y);
            // Points at the first row of this call in picture order; the sign of `step` leads to
            // the next ones.
            for (size_t p = 0; p < planes.size(); ++p) set[p] = host[p].data() + stored(y);
            Expect(table_->WriteRows(plug_, n, set.data(), step) == n);
        }
    }

    void Text(const TextPlan& text, ZelHandle block) {
        TextLayerInfo info;
        std::memcpy(&info, text.record.data(), sizeof info);
        // The record is raw plan bytes, so any handle value in it is replaced by the real block,
        // or by 0 for a text without one.
        info.text = block;
        Expect(table_->SetProperty(plug_, kPropertyTextLayer, &info, sizeof info) == 1);
    }

    // The order matters to the session: the text record goes before the page is described, the
    // flag after its rows.
    void Layer(size_t index) {
        const LayerPlan& layer = plan_.layers[index];
        bool last = index + 1 == plan_.layers.size();
        Misuse(layer.misuse);
        if (layer.text.present) Text(layer.text, texts_[index]);
        PageInfo page{};
        page.structSize = sizeof page;
        page.left = layer.left;
        page.top = layer.top;
        page.right = layer.left + layer.width;
        page.bottom = layer.top + layer.height;
        page.hasAlpha = layer.alpha ? 1 : 0;
        page.channelCount = plan_.Channels() + page.hasAlpha;
        page.visible = layer.visible;
        page.opacity = layer.opacity;
        // The page was zeroed and the name is at least one unit short of the field, so it ends in
        // a zero.
        std::copy(layer.name.begin(), layer.name.end(), page.name);
        RowFormat format{};
        Expect(table_->SetPageInfo(plug_, &page, &format) == 1);
        Expect(table_->StartWritePage(plug_) == 1);
        // Without a started page there is nothing to give rows to.
        if (!ok_) return;
        Rows(LayerPlanes(plan_, layer), layer.width, layer.height, 1, layer.rowsPerCall, layer.bottomUp);
        if (layer.flag >= 0) Expect(table_->SetProperty(plug_, kPropertyFlagBit2, &layer.flag, 4) == 1);
        // The last layer is not ended here; StartWriteImage follows it directly, and an extra
        // EndPage at that point is one of the misuses.
        if (!last) Expect(table_->EndPage(plug_) == 1);
    }

    // A call out of order: whatever the session answers, the save goes on as far as it can.
    void Misuse(int32_t misuse) {
        if (misuse == kMisuseNone) return;
        // The answers below are not passed to Expect, so a misuse does not itself clear `ok_`. It
        // can still make a later regular call fail, and that ends the save early.
        misused_ = true;
        PageInfo page{};
        page.structSize = sizeof page;
        ImageInfo info{};
        info.structSize = sizeof info;
        RowFormat format{};
        // Rows wide enough for any image of a plan, should the session take them.
        static uint8_t rows[4][256];
        uint8_t* set[4] = {rows[0], rows[1], rows[2], rows[3]};
        switch (misuse) {
            case kMisuseStartWritePage: table_->StartWritePage(plug_); break;
            case kMisuseStartWriteImage: table_->StartWriteImage(plug_); break;
            case kMisuseWriteRows: table_->WriteRows(plug_, 1, set, 128); break;
            case kMisuseEndPage: table_->EndPage(plug_); break;
            case kMisuseReadRows: table_->ReadRows(plug_, 1, set, 128); break;
            case kMisuseStartReadPage: table_->StartReadPage(plug_, &page); break;
            case kMisuseSetPageInfo: table_->SetPageInfo(plug_, &page, &format); break;
            case kMisuseStartWrite: table_->StartWrite(plug_, &save_, &format); break;
            case kMisuseReadImageInfo: table_->ReadImageInfo(plug_, &info); break;
            default: table_->EnumProperties(plug_, IgnoreReport, nullptr); break;
        }
    }

    PlugStruct* plug_ = nullptr;
    const PlugTable* table_ = nullptr;
    // A reference, so the plan must outlive the Save.
    const SessionPlan& plan_;
    SaveOptions options_;
    SaveInfo save_{};
    bool ok_ = true;
    bool misused_ = false;
    int32_t firstError_ = 0;
    std::vector<ZelHandle> texts_;  // each layer's text block, or 0; the host's to free
};

}  // namespace

WrittenDocument WritePlan(const SessionPlan& plan, const Faults* faults) {
    WrittenDocument written;
    qlxtest::MemoryStream stream;
    stream.capacity = plan.capacity;
    Save save(plan);
    // Read after the Save has made its text blocks, so the count covers the session and not the
    // host's own allocations.
    int64_t allocations = zelPltfmTestAllocations();
    Arm(faults, &stream, true);
    PlugStruct* plug = GetPlugStruct(stream.stream(), 1, kQlxFormatId);
    written.sessionMade = plug != nullptr;
    if (plug != nullptr) {
        bool ok = save.Run(plug);
        // Must be asked before the close, as it tells whether the fault is still to come when only
        // ClosePlug is left.
        written.faultInClose = StillArmed(faults, stream, true, allocations);
        // ClosePlug reports nothing of the finish: the stream's record does.
        reinterpret_cast<const PlugTable*>(plug)->ClosePlug(plug);
        // A plan with a limited device is never clean, even if everything fitted. Short writes are
        // looked at after the close, since finishing the file can write too.
        written.clean = ok && plan.capacity < 0 && stream.shortWrites == 0;
        written.firstError = save.firstError();
    }
    Disarm(&stream);
    written.allocations = zelPltfmTestAllocations() - allocations;
    written.streamWrites = stream.writes;
    // Handed over whatever the outcome, so a failed save returns the part that reached the stream.
    written.bytes = std::move(stream.data);
    return written;
}

}  // namespace qlxfuzz
