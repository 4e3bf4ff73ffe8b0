/*
 * Drives a save through the plug-in's function table. CheckWritable comes first, since the Writer
 * relies on the depths, planes and coordinates it has accepted. WriteDocument then builds a
 * Writer, whose Run starts the session, writes the layers in order and ends with the merged image.
 * Each step returns false on failure after putting place and cause in the caller's `fault`, and
 * Run goes no further. Layers and merged image share WriteAllRows, but their row sizes come from
 * different calls: SetPageInfo for a layer, StartWrite for the merged image.
 */
#include "host/write_session.h"

#include <algorithm>
#include <cstring>

#include "host/session.h"
#include "host/text_layer.h"
#include "host/utf.h"

namespace qlxhost {

std::string StoredLayerName(const std::string& name) { return CutUtf8(name, kMaxStoredNameBytes); }

namespace {

// Sets `cause` only on refusal; CheckWritable uses that to tell this failure from its own size
// tests.
bool CheckRaster(const Raster& pixels, int colourPlanes, int bytes, std::string& cause) {
    if (pixels.Empty() || pixels.colourPlanes != colourPlanes || pixels.bytesPerSample != bytes) {
        cause = "its pixels do not match the document's depth";
        return false;
    }
    return true;
}

class Writer {
public:
    Writer(const Plugin& plugin, FileStream& stream, const Document& document, int32_t quality, Progress* progress,
           Fault& fault)
        : session_(plugin, stream.stream(), true),
          stream_(stream),
          document_(document),
          quality_(quality),
          progress_(progress),
          fault_(fault) {}

    // Closes the session itself only on success; after an early return the destructor of
    // `session_` does it.
    bool Run() {
        if (!session_.Open()) return Fail("", "the plug-in opened no writing session");
        if (!Start()) return false;
        for (size_t i = 0; i < document_.layers.size(); ++i) {
            if (!WriteLayer(i)) return false;
        }
        if (!WriteMerged()) return false;
        session_.Close();
        return true;
    }

private:
    bool Fail(const std::string& place, const std::string& cause) {
        fault_ = {place, cause};
        return false;
    }

    // Asks the session for its error code, so it must be called before any other operation on the
    // table.
    bool FailCode(const std::string& place, const std::string& what) {
        return Fail(place, what + ": " + FailureCause(session_.Error(), stream_));
    }

    bool Start() {
        SaveOptions options{0, quality_};
        SaveInfo save{};
        // Only a document of 8 bits announces layers. One of 16 bits gets a count of 0, which
        // agrees with Run's loop because CheckWritable refuses it when it has any.
        const bool layered = document_.bitsPerChannel == 8;
        save.pageCount = layered ? static_cast<int32_t>(document_.layers.size()) : 0;
        save.colorModel = document_.model == ColorModel::Rgb ? kColorModelRgb : kColorModelGrey;
        save.bitsPerChannel = document_.bitsPerChannel;
        save.width = document_.width;
        save.height = document_.height;
        save.channelCount = ColourPlanesOf(document_.model);
        // `save` refers to `options` by address, so both have to live until StartWrite returns.
        StoreAddress(save.saveOptions, &options);
        RowFormat format{};
        if (session_.table().StartWrite(session_.get(), &save, &format) == 0) {
            return FailCode("document", "StartWrite failed");
        }
        // Kept until WriteMerged, as StartWriteImage hands back no row format.
        mergedRowBytes_ = format.rowBytes;
        const int32_t x = document_.resolution.x, y = document_.resolution.y;
        if (session_.table().SetParam(session_.get(), kParamResolutionX, &x, 4) == 0 ||
            session_.table().SetParam(session_.get(), kParamResolutionY, &y, 4) == 0) {
            return FailCode("resolution", "SetParam failed");
        }
        return true;
    }

    // Hands all rows of `pixels` over, a band at a time, in rows `rowBytes` apart.
    bool WriteAllRows(const Raster& pixels, int32_t rowBytes, const std::string& place) {
        // The plug-in chooses the distance between rows. A larger one leaves padding after the
        // pixels; a smaller one would make the copy below run into the next row or past the band.
        if (rowBytes < static_cast<int64_t>(pixels.RowBytes())) {
            return Fail(place, "the plug-in asks for rows of " + std::to_string(rowBytes) + " bytes for " +
                                   std::to_string(pixels.width) + " pixels");
        }
        const int planes = pixels.PlaneCount();
        PlaneBand band(planes, rowBytes, pixels.height);
        // With a band of 16 rows, a height of 40 goes over as 16, 16 and 8 rows, from y = 0, 16
        // and 32.
        for (int32_t y = 0; y < pixels.height; y += band.rows()) {
            const int32_t count = std::min(band.rows(), pixels.height - y);
            for (int p = 0; p < planes; ++p) {
                for (int32_t r = 0; r < count; ++r)
                    std::memcpy(band.Row(p, r), pixels.Row(p, y + r), pixels.RowBytes());
            }
            // Any count but the full one ends the save; the place then names the band, such as
            // "rows 32-39" for the last one above.
            if (session_.table().WriteRows(session_.get(), count, band.Set(), rowBytes) != count) {
                return FailCode(place + ", " + RowsText(y, count), "WriteRows took fewer rows");
            }
        }
        return true;
    }

    bool WriteLayer(size_t index) {
        const Layer& layer = document_.layers[index];
        const std::string name = StoredLayerName(layer.name);
        const std::string place = LayerPlace(index, name);
        if (progress_ != nullptr) {
            progress_->Show("writing layer " + std::to_string(index + 1) + " of " +
                            std::to_string(document_.layers.size()));
        }
        // The text record goes first: the plug-in writes its chunk where the stream stands.
        HeapText text;
        if (layer.text) {
            TextLayerInfo record;
            std::string error;
            // A text that cannot be turned into a record stops the save before this layer's page
            // is begun.
            if (!MakeTextLayer(*layer.text, record, text, error)) return Fail(place, error);
            session_.table().SetProperty(session_.get(), kPropertyTextLayer, &record, sizeof record);
        }
        PageInfo page{};
        page.structSize = sizeof page;
        page.pageKind = layer.text ? kPageKindText : kPageKindRaster;
        page.hasAlpha = layer.pixels.alpha ? 1 : 0;
        // The same count WriteAllRows uses for its band, so the planes announced are the planes
        // handed over.
        page.channelCount = layer.pixels.PlaneCount();
        page.left = layer.left;
        page.top = layer.top;
        // Right and bottom are exclusive: left 10 and width 5 give right 15. CheckWritable has
        // made sure that neither sum overflows.
        page.right = layer.left + layer.pixels.width;
        page.bottom = layer.top + layer.pixels.height;
        page.visible = layer.visible ? 1 : 0;
        page.opacity = layer.opacity;
        const std::u16string units = Utf16FromUtf8(name);
        // The page starts zeroed and at most kNameUnits - 1 units are copied, so the name keeps a
        // closing zero unit.
        std::memcpy(page.name, units.data(), std::min<size_t>(units.size(), kNameUnits - 1) * sizeof(char16_t));
        RowFormat format{};
        if (session_.table().SetPageInfo(session_.get(), &page, &format) == 0)
            return FailCode(place, "SetPageInfo failed");
        if (session_.table().StartWritePage(session_.get()) == 0) return FailCode(place, "StartWritePage failed");
        if (!WriteAllRows(layer.pixels, format.rowBytes, place)) return false;
        // Only the lowest bit is passed on: 3 gives 1, 2 gives 0.
        const int32_t flag = layer.flag115 & 1;
        session_.table().SetProperty(session_.get(), kPropertyFlagBit2, &flag, sizeof flag);
        // The last layer is finished by StartWriteImage.
        if (index + 1 < document_.layers.size() && session_.table().EndPage(session_.get()) == 0) {
            return FailCode(place, "EndPage failed");
        }
        return true;
    }

    bool WriteMerged() {
        const std::string place = "merged image";
        if (progress_ != nullptr) progress_->Show("writing the merged image");
        if (session_.table().StartWriteImage(session_.get()) == 0) return FailCode(place, "StartWriteImage failed");
        return WriteAllRows(document_.merged, mergedRowBytes_, place);
    }

    Session session_;
    FileStream& stream_;
    const Document& document_;
    int32_t quality_;
    Progress* progress_;
    Fault& fault_;
    int32_t mergedRowBytes_ = 0;
};

}  // namespace

// Tests run in order and the first refusal is the one reported. The document's own depth and size
// come before its rasters, which are measured against them.
bool CheckWritable(const Document& document, Fault& fault) {
    const int colour = ColourPlanesOf(document.model);
    const int bytes = document.bitsPerChannel / 8;
    std::string cause;
    if (document.bitsPerChannel != 8 && document.bitsPerChannel != 16) {
        cause = "a depth of " + std::to_string(document.bitsPerChannel) + " bits per channel";
    } else if (document.bitsPerChannel == 16 && !document.layers.empty()) {
        cause = "a document of 16 bits per channel holds no layers";
    } else if (document.width <= 0 || document.height <= 0) {
        cause = "a document of " + std::to_string(document.width) + " x " + std::to_string(document.height) + " pixels";
    } else if (!CheckRaster(document.merged, colour, bytes, cause) || document.merged.alpha ||
               document.merged.width != document.width || document.merged.height != document.height) {
        // An empty `cause` means the raster matched the depth, but it has an alpha plane or
        // another size than the document.
        fault = {"merged image", cause.empty() ? "its size or planes do not match the document" : cause};
        return false;
    } else if (document.layers.size() > static_cast<size_t>(INT32_MAX)) {
        // StartWrite takes the number of layers as an int32_t.
        cause = "too many layers";
    }
    if (!cause.empty()) {
        fault = {"document", cause};
        return false;
    }
    for (size_t i = 0; i < document.layers.size(); ++i) {
        const Layer& layer = document.layers[i];
        // One byte per sample, because only documents of 8 bits reach this loop with layers.
        if (!CheckRaster(layer.pixels, colour, 1, cause)) {
            fault = {LayerPlace(i, layer.name), cause};
            return false;
        }
        // Added in 64 bits, where the sum cannot wrap: left 2147483640 and width 10 give
        // 2147483650, above INT32_MAX, and are refused.
        if (int64_t{layer.left} + layer.pixels.width > INT32_MAX ||
            int64_t{layer.top} + layer.pixels.height > INT32_MAX) {
            fault = {LayerPlace(i, layer.name), "its place lies outside the coordinates a document holds"};
            return false;
        }
        if (layer.opacity < 0 || layer.opacity > 255) {
            fault = {LayerPlace(i, layer.name), "an opacity of " + std::to_string(layer.opacity)};
            return false;
        }
    }
    return true;
}

bool WriteDocument(const Plugin& plugin, FileStream& stream, const Document& document, int32_t quality,
                   Progress* progress, Fault& fault) {
    // The Writer is a temporary, so its session is closed before this returns, whatever the
    // result.
    return Writer(plugin, stream, document, quality, progress, fault).Run();
}

}  // namespace qlxhost
