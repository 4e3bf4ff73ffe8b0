/*
 * Makes repeatable test images and documents, runs them through a whole save and offers small
 * helpers for reading the result. Save wraps a Document in a DocumentSource, which hands out
 * layers and rows on request, and a Logger, which condenses the calls into a SaveLog; both keep
 * references, so the document and the log must stay alive until the session returns. LayerPage and
 * DocumentSave use the same translation to the driver's types, so a test that makes single calls
 * describes a document just as Save does.
 */
#include "tests/write/save_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/save_session.h"
#include "platform/pcmac/ZelPCMac.h"
#include "platform/pcmac/ZelPCMacControl.h"
#include "platform/pltfm/zelPltfmControl.h"
#include "plug/exports.h"
#include "plug/operations.h"
#include "plug/session.h"

namespace wtest {

namespace {

// Steps the state by a linear congruential formula that wraps at 2^32 and returns the top eight
// bits, because the low bits of such a generator repeat after short periods. The caller's state is
// advanced, so equal seeds give equal bytes.
uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

}  // namespace

const uint8_t* Planes::Sample(int32_t plane, int32_t x, int32_t y) const {
    // With bottomUp set and a height of 3, row 0 is stored last: 3 - 1 - 0 = 2.
    int32_t stored = bottomUp ? height - 1 - y : y;
    return planes[static_cast<size_t>(plane)].data() + static_cast<size_t>(stored) * stride +
           static_cast<size_t>(x) * bytesPerSample;
}

uint8_t* Planes::Sample(int32_t plane, int32_t x, int32_t y) {
    return const_cast<uint8_t*>(static_cast<const Planes*>(this)->Sample(plane, x, y));
}

PlaneSet Planes::At(int32_t y) const {
    cursor_.clear();
    for (int32_t p = 0; p < Count(); ++p) cursor_.push_back(const_cast<uint8_t*>(Sample(p, 0, y)));
    return cursor_.data();
}

Planes Planes::Flipped() const {
    // The copy also takes over cursor_, whose entries still point into this object's planes; At
    // refills it before handing it out.
    Planes flipped = *this;
    flipped.bottomUp = !bottomUp;
    for (int32_t p = 0; p < Count(); ++p) {
        for (int32_t y = 0; y < height; ++y) {
            // Both calls name the same image row but resolve it to opposite stored rows: at height
            // 3 a top-down row 0 moves from stored row 0 to 2. The whole stride is copied, so the
            // slack bytes travel with their row.
            std::memcpy(flipped.Sample(p, 0, y), Sample(p, 0, y), static_cast<size_t>(stride));
        }
    }
    return flipped;
}

Planes MakePlanes(int32_t count, int32_t width, int32_t height, int32_t bytesPerSample, uint32_t seed, bool smooth) {
    Planes out;
    out.width = width;
    out.height = height;
    out.bytesPerSample = bytesPerSample;
    out.stride = bytesPerSample * width + 32;
    // Adding 1 gives seed 0 a nonzero start. One state runs on through all planes, so each plane
    // continues the noise instead of repeating it.
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t p = 0; p < count; ++p) {
        std::vector<uint8_t> plane(static_cast<size_t>(out.stride) * height);
        for (uint8_t& b : plane) b = static_cast<uint8_t>(Next(state));
        if (smooth) {
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    // The ramps run across, down and diagonally, from 0 to 255: at width 10, x = 4
                    // gives 4 * 255 / 9 = 113 and x = 9 gives 255. The max keeps a side of one
                    // pixel from dividing by zero.
                    int32_t value = p == 0 ? x * 255 / std::max(1, width - 1)
                                  : p == 1 ? y * 255 / std::max(1, height - 1)
                                           : (x + y) * 255 / std::max(1, width + height - 2);
                    uint8_t* sample = plane.data() + static_cast<size_t>(y) * out.stride +
                                      static_cast<size_t>(x) * bytesPerSample;
                    // With two-byte samples the low byte keeps the noise written above, so only
                    // the coarse value is smooth.
                    sample[bytesPerSample - 1] = static_cast<uint8_t>(value);  // the high byte
                }
            }
        }
        out.planes.push_back(std::move(plane));
    }
    return out;
}

Layer MakeLayer(const Document& doc, int32_t left, int32_t top, int32_t right, int32_t bottom, bool alpha,
                uint32_t seed, bool smooth) {
    Layer layer;
    layer.left = left;
    layer.top = top;
    layer.right = right;
    layer.bottom = bottom;
    layer.alpha = alpha;
    // The plane count includes alpha, which comes last; the size is that of the rectangle, not of
    // the document.
    layer.pixels = MakePlanes(doc.channels + (alpha ? 1 : 0), right - left, bottom - top, doc.bitsPerChannel / 8,
                              seed, smooth);
    return layer;
}

Planes MakeMerged(const Document& doc, uint32_t seed, bool smooth) {
    return MakePlanes(doc.channels, doc.width, doc.height, doc.bitsPerChannel / 8, seed, smooth);
}

namespace {

qlxdriver::SaveLayer DriverLayer(const Layer& layer) {
    qlxdriver::SaveLayer out;
    out.left = layer.left;
    out.top = layer.top;
    out.width = layer.right - layer.left;
    out.height = layer.bottom - layer.top;
    out.alpha = layer.alpha;
    out.visible = layer.visible;
    out.opacity = layer.opacity;
    out.name = layer.name;
    // Points into the caller's layer, which must therefore outlive the returned SaveLayer.
    out.text = layer.text ? &layer.textInfo : nullptr;
    out.flag = layer.flag;
    return out;
}

qlxdriver::SaveDescription DriverDescription(const Document& doc) {
    qlxdriver::SaveDescription d;
    d.channels = doc.channels;
    d.bitsPerChannel = doc.bitsPerChannel;
    d.width = doc.width;
    d.height = doc.height;
    d.layers = static_cast<int32_t>(doc.layers.size());
    d.quality = doc.quality;
    // A zero leaves the resolution that SaveDescription starts with.
    if (doc.dpiX != 0) d.resolutionX = doc.dpiX;
    if (doc.dpiY != 0) d.resolutionY = doc.dpiY;
    return d;
}

// The document's planes, handed over as they are stored: bottom-up planes with a negative
// distance.
class DocumentSource : public qlxdriver::SaveSource {
public:
    explicit DocumentSource(const Document& doc) : doc_(doc) {}
    qlxdriver::SaveDescription Describe() const override { return DriverDescription(doc_); }
    bool Layer(int32_t index, qlxdriver::SaveLayer& layer, qlxdriver::Fault&) override {
        layer = DriverLayer(doc_.layers[static_cast<size_t>(index)]);
        return true;
    }
    int32_t RowsPerCall(const qlxdriver::WrittenImage&) override { return doc_.rowsPerCall; }
    qlxdriver::RowSource Rows(const qlxdriver::WrittenImage& image, int32_t first, int32_t, qlxdriver::Fault&) override {
        const Planes& planes = image.IsMerged() ? doc_.merged : doc_.layers[static_cast<size_t>(image.index)].pixels;
        // At finds the row wherever it is stored and Step leads to the next image row, which lies
        // lower in memory for bottom-up planes. The pointers sit in the planes' own cursor_, so
        // the next call for the same image replaces them.
        return {planes.At(first), planes.Step()};
    }

private:
    const Document& doc_;
};

// Every call is noted, the first code recorded is kept; before ClosePlug the session is finished
// as ClosePlug would, while it can still be asked.
class Logger : public qlxdriver::SaveHooks {
public:
    explicit Logger(SaveLog& log) : log_(log) {}
    void After(PlugStruct* session, const std::string& call, bool ok) override { Note(session, call, ok); }
    void Formatted(const std::string& call, const RowFormat& format) override {
        if (call == "StartWrite") {
            log_.startFormat = format;
        } else {
            log_.pageFormats.push_back(format);
        }
    }
    void BeforeClose(PlugStruct* session) override {
        // Finishing comes before the note so that a code it leaves in lastError is still caught.
        // Passing true keeps "finish" out of abortedAt.
        qlx::FinishImage(session);
        Note(session, "finish", true);
    }

private:
    void Note(PlugStruct* session, const std::string& call, bool ok) {
        // A code can stay in lastError over later calls, so only the first sighting is kept and
        // names the call. The abort is recorded separately, since a call may leave a code and
        // still answer success.
        if (session != nullptr && log_.firstCode == 0 && session->lastError != 0) {
            log_.firstFailure = call;
            log_.firstCode = session->lastError;
        }
        if (!ok && log_.abortedAt.empty()) log_.abortedAt = call;
    }

    SaveLog& log_;
};

}  // namespace

PageInfo LayerPage(const Document& doc, const Layer& layer) {
    return qlxdriver::MakeLayerPage(doc.channels, DriverLayer(layer));
}

SaveInfo DocumentSave(const Document& doc, SaveOptions* options) {
    return qlxdriver::MakeSaveInfo(DriverDescription(doc), options);
}

SaveLog Save(HostStream* stream, const Document& doc) {
    SaveLog log;
    DocumentSource source(doc);
    Logger logger(log);
    qlxdriver::SaveSessionOptions options;
    options.hooks = &logger;
    qlxdriver::Fault fault;
    const bool ran = qlxdriver::SaveSession(qlxdriver::LinkedPlugin(GetPlugInfo, GetPlugStruct), stream, source,
                                            options, fault);
    // A session that ran to its end may still have recorded a code on the way, so both conditions
    // are needed.
    log.completed = ran && log.firstCode == 0;
    return log;
}

int32_t Word(const std::vector<uint8_t>& file, int64_t offset) {
    // The last word that can be read starts at size - 4. Since -1 can also be a stored value, the
    // added failure is what tells the two apart.
    if (offset < 0 || offset + 4 > static_cast<int64_t>(file.size())) {
        ADD_FAILURE() << "a word at " << offset << " lies outside the " << file.size() << "-byte file";
        return -1;
    }
    const uint8_t* p = file.data() + offset;
    // The bytes are widened to unsigned first, because a byte of 0x80 or more shifted by 24 does
    // not fit a signed int. F3 FF FF FF reads as -13.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

std::u16string Utf16(const std::string& utf8) {
    uint16_t* units = Zel0UTF16FromUTF8(utf8.c_str());
    std::u16string out;
    // Copies up to the zero unit; a null conversion gives an empty string.
    for (const uint16_t* u = units; u != nullptr && *u != 0; ++u) out.push_back(static_cast<char16_t>(*u));
    Zel0UTFRelease(units);
    return out;
}

// The order must follow the fields of Holdings: all three are int32_t, so a swap would still
// compile.
Holdings Held() { return {zelPltfmTestLiveHandles(), zelPltfmTestHeldLocks(), zelPCMacTestLiveStrings()}; }

std::string Describe(const Holdings& h) {
    return std::to_string(h.handles) + " handles, " + std::to_string(h.locks) + " locks, " +
           std::to_string(h.strings) + " strings";
}

}  // namespace wtest
