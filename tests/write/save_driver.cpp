#include "tests/write/save_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/pcmac/ZelPCMac.h"
#include "platform/pcmac/ZelPCMacControl.h"
#include "platform/pltfm/zelPltfmControl.h"
#include "plug/exports.h"
#include "plug/operations.h"
#include "plug/session.h"

namespace wtest {

namespace {

uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

}  // namespace

const uint8_t* Planes::Sample(int32_t plane, int32_t x, int32_t y) const {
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
    Planes flipped = *this;
    flipped.bottomUp = !bottomUp;
    for (int32_t p = 0; p < Count(); ++p) {
        for (int32_t y = 0; y < height; ++y) {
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
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t p = 0; p < count; ++p) {
        std::vector<uint8_t> plane(static_cast<size_t>(out.stride) * height);
        for (uint8_t& b : plane) b = static_cast<uint8_t>(Next(state));
        if (smooth) {
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    int32_t value = p == 0 ? x * 255 / std::max(1, width - 1)
                                  : p == 1 ? y * 255 / std::max(1, height - 1)
                                           : (x + y) * 255 / std::max(1, width + height - 2);
                    uint8_t* sample = plane.data() + static_cast<size_t>(y) * out.stride +
                                      static_cast<size_t>(x) * bytesPerSample;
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
    layer.pixels = MakePlanes(doc.channels + (alpha ? 1 : 0), right - left, bottom - top, doc.bitsPerChannel / 8,
                              seed, smooth);
    return layer;
}

Planes MakeMerged(const Document& doc, uint32_t seed, bool smooth) {
    return MakePlanes(doc.channels, doc.width, doc.height, doc.bitsPerChannel / 8, seed, smooth);
}

PageInfo LayerPage(const Document& doc, const Layer& layer) {
    PageInfo page;
    std::memset(&page, 0, sizeof page);
    page.structSize = sizeof page;
    page.pageKind = layer.text ? kPageKindText : kPageKindRaster;
    page.channelCount = doc.channels + (layer.alpha ? 1 : 0);
    page.hasAlpha = layer.alpha ? 1 : 0;
    page.left = layer.left;
    page.top = layer.top;
    page.right = layer.right;
    page.bottom = layer.bottom;
    page.visible = layer.visible;
    page.opacity = layer.opacity;
    size_t units = std::min<size_t>(layer.name.size(), kNameUnits - 1);
    for (size_t i = 0; i < units; ++i) page.name[i] = layer.name[i];
    return page;
}

SaveInfo DocumentSave(const Document& doc, SaveOptions* options) {
    SaveInfo save;
    std::memset(&save, 0, sizeof save);
    save.pageCount = static_cast<int32_t>(doc.layers.size());
    save.colorModel = doc.channels == 1 ? kColorModelGrey : kColorModelRgb;
    save.bitsPerChannel = doc.bitsPerChannel;
    save.width = doc.width;
    save.height = doc.height;
    save.channelCount = doc.channels;
    options->word0 = 0;
    options->quality = doc.quality;
    StoreAddress(save.saveOptions, doc.quality < 0 ? nullptr : options);
    return save;
}

namespace {

// One save in progress: every call is noted, the first code recorded is kept.
struct Saver {
    PlugStruct* session;
    SaveLog& log;

    bool Note(const std::string& what, bool ok) {
        if (log.firstCode == 0 && session->lastError != 0) {
            log.firstFailure = what;
            log.firstCode = session->lastError;
        }
        if (!ok && log.abortedAt.empty()) log.abortedAt = what;
        return ok;
    }

    bool Rows(const std::string& what, const Planes& planes, int32_t rowsPerCall) {
        for (int32_t y = 0; y < planes.height; y += rowsPerCall) {
            int32_t n = std::min(rowsPerCall, planes.height - y);
            if (!Note(what, session->table.WriteRows(session, n, planes.At(y), planes.Step()) == n)) return false;
        }
        return true;
    }

    bool Run(const Document& doc) {
        SaveOptions options;
        SaveInfo save = DocumentSave(doc, &options);
        if (!Note("StartWrite", session->table.StartWrite(session, &save, &log.startFormat) == 1)) return false;
        if (doc.dpiX != 0) Note("SetParam", session->table.SetParam(session, kParamResolutionX, &doc.dpiX, 4) == 1);
        if (doc.dpiY != 0) Note("SetParam", session->table.SetParam(session, kParamResolutionY, &doc.dpiY, 4) == 1);
        for (size_t i = 0; i < doc.layers.size(); ++i) {
            const Layer& layer = doc.layers[i];
            std::string n = " " + std::to_string(i);
            if (layer.text) Note("SetProperty -117" + n, session->table.SetProperty(session, kPropertyTextLayer, &layer.textInfo, kTextLayerInfoSize) == 1);
            PageInfo page = LayerPage(doc, layer);
            RowFormat format;
            std::memset(&format, 0, sizeof format);
            if (!Note("SetPageInfo" + n, session->table.SetPageInfo(session, &page, &format) == 1)) return false;
            log.pageFormats.push_back(format);
            if (!Note("StartWritePage" + n, session->table.StartWritePage(session) == 1)) return false;
            if (!Rows("WriteRows" + n, layer.pixels, doc.rowsPerCall)) return false;
            if (layer.flag >= 0) Note("SetProperty -115" + n, session->table.SetProperty(session, kPropertyFlagBit2, &layer.flag, 4) == 1);
            if (i + 1 < doc.layers.size() && !Note("EndPage" + n, session->table.EndPage(session) == 1)) return false;
        }
        if (!Note("StartWriteImage", session->table.StartWriteImage(session) == 1)) return false;
        return Rows("WriteRows merged", doc.merged, doc.rowsPerCall);
    }
};

}  // namespace

SaveLog Save(HostStream* stream, const Document& doc) {
    SaveLog log;
    PlugStruct* session = GetPlugStruct(stream, 1, kQlxFormatId);
    if (session == nullptr) {
        log.abortedAt = "GetPlugStruct";
        return log;
    }
    Saver saver{session, log};
    bool ran = saver.Run(doc);
    qlx::FinishImage(session);  // what ClosePlug would do, while the session can still be asked
    saver.Note("finish", true);
    log.completed = ran && log.firstCode == 0;
    session->table.ClosePlug(session);
    return log;
}

int32_t Word(const std::vector<uint8_t>& file, int64_t offset) {
    if (offset < 0 || offset + 4 > static_cast<int64_t>(file.size())) {
        ADD_FAILURE() << "a word at " << offset << " lies outside the " << file.size() << "-byte file";
        return -1;
    }
    const uint8_t* p = file.data() + offset;
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

std::u16string Utf16(const std::string& utf8) {
    uint16_t* units = Zel0UTF16FromUTF8(utf8.c_str());
    std::u16string out;
    for (const uint16_t* u = units; u != nullptr && *u != 0; ++u) out.push_back(static_cast<char16_t>(*u));
    Zel0UTFRelease(units);
    return out;
}

Holdings Held() { return {zelPltfmTestLiveHandles(), zelPltfmTestHeldLocks(), zelPCMacTestLiveStrings()}; }

std::string Describe(const Holdings& h) {
    return std::to_string(h.handles) + " handles, " + std::to_string(h.locks) + " locks, " +
           std::to_string(h.strings) + " strings";
}

}  // namespace wtest
