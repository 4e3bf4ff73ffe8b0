/*
 * Runs one save from opening the session to closing it, pulling the description, layers and rows
 * from a SaveSource and passing them to the plug-in's table. The plug-in chooses the row sizes:
 * StartWrite's RowFormat serves the merged image and SetPageInfo's serves that layer, so both must
 * be known before rows are requested. The first recorded fault ends a normal save early, while
 * keepGoing still tries the calls that can follow. Once a session has opened, Run reaches Close
 * whichever step failed.
 */
#include "driver/save_session.h"

#include <algorithm>
#include <cstring>

#include "driver/session.h"
#include "driver/utf.h"

namespace qlxdriver {

// A source that overrides this may choose its own band size, but its Rows must then be able to
// supply that many rows at once.
int32_t SaveSource::RowsPerCall(const WrittenImage& image) {
    return BandRows(image.planes, image.rowBytes, image.height);
}

SaveInfo MakeSaveInfo(const SaveDescription& description, SaveOptions* options) {
    SaveInfo save;
    std::memset(&save, 0, sizeof save);
    save.pageCount = description.layers;
    // One channel means grey; every other count is passed on as RGB.
    save.colorModel = description.channels == 1 ? kColorModelGrey : kColorModelRgb;
    save.bitsPerChannel = description.bitsPerChannel;
    save.width = description.width;
    save.height = description.height;
    save.channelCount = description.channels;
    options->word0 = 0;
    options->quality = description.quality;
    // The record holds only an address, so the options must stay in place during StartWrite. A
    // negative quality stores null, although the options were filled.
    StoreAddress(save.saveOptions, description.quality < 0 ? nullptr : options);
    return save;
}

PageInfo MakeLayerPage(int32_t channels, const SaveLayer& layer) {
    PageInfo page;
    std::memset(&page, 0, sizeof page);
    page.structSize = sizeof page;
    page.pageKind = layer.text != nullptr ? kPageKindText : kPageKindRaster;
    page.hasAlpha = layer.alpha ? 1 : 0;
    // The mask counts as one more channel: RGB with alpha gives 3 + 1 = 4.
    page.channelCount = channels + page.hasAlpha;
    page.left = layer.left;
    page.top = layer.top;
    // Right and bottom are exclusive: left 10 and width 20 give right 30. The sums are 32-bit, so
    // the caller must keep them in range, as CheckWritable does for documents.
    page.right = layer.left + layer.width;
    page.bottom = layer.top + layer.height;
    page.visible = layer.visible;
    page.opacity = layer.opacity;
    // Stopping one unit short leaves a zero from the memset behind the name as its terminator.
    const size_t units = std::min<size_t>(layer.name.size(), kNameUnits - 1);
    for (size_t i = 0; i < units; ++i) page.name[i] = layer.name[i];
    return page;
}

namespace {

class Saver {
public:
    Saver(const Plugin& plugin, HostStream* stream, SaveSource& source, const SaveSessionOptions& options,
          Fault& fault)
        : session_(plugin, stream, true), source_(source), options_(options), faults_(fault, options.watch) {}

    bool Run() {
        if (!session_.Open()) {
            if (options_.hooks != nullptr) options_.hooks->After(nullptr, "GetPlugStruct", false);
            return Fail("", "the plug-in opened no writing session");
        }
        description_ = source_.Describe();
        if (Start() || options_.keepGoing) {
            // The loop stops at the first fault even with keepGoing. If layer 0 of 3 fails, its
            // remaining possible calls are made, layers 1 and 2 are skipped, and WriteMerged is
            // tried next.
            for (int32_t i = 0; i < description_.layers && faults_.ok(); ++i) WriteLayer(i);
            if (faults_.ok() || options_.keepGoing) WriteMerged();
        }
        // The hook must run first, because Close clears the session pointer and the plug-in frees
        // the session.
        if (options_.hooks != nullptr) options_.hooks->BeforeClose(session_.get());
        session_.Close();
        return faults_.ok();
    }

private:
    bool Fail(const std::string& place, const std::string& cause, int32_t code = 0) {
        return faults_.Fail(place, cause, code);
    }
    bool FailCode(const std::string& place, const std::string& what) {
        return faults_.FailCode(session_, place, what);
    }
    void BeforeCall() { faults_.BeforeCall(); }

    // Runs one operation: true when it answered `expected`. Every result reaches the hooks.
    bool Call(const std::string& call, int32_t result, int32_t expected = 1) {
        const bool ok = result == expected;
        if (options_.hooks != nullptr) options_.hooks->After(session_.get(), call, ok);
        return ok;
    }

    void Show(const std::string& phase, int64_t done = 0, int64_t total = 0) {
        if (options_.progress) options_.progress({phase, done, total});
    }

    void Formatted(const std::string& call, const RowFormat& format) {
        if (options_.hooks != nullptr) options_.hooks->Formatted(call, format);
    }

    const PlugTable& table() const { return session_.table(); }

    bool Start() {
        SaveOptions saveOptions;
        const SaveInfo save = MakeSaveInfo(description_, &saveOptions);
        RowFormat format;
        // Zeroed so that a failed StartWrite that leaves the format alone gives a row size of 0
        // instead of stray bytes.
        std::memset(&format, 0, sizeof format);
        BeforeCall();
        if (!Call("StartWrite", table().StartWrite(session_.get(), &save, &format))) {
            FailCode("document", "StartWrite failed");
            if (!options_.keepGoing) return false;
        } else {
            Formatted("StartWrite", format);
        }
        // Kept until WriteMerged, since StartWriteImage returns no format of its own.
        mergedRowBytes_ = format.rowBytes;
        const std::optional<int32_t>* resolutions[] = {&description_.resolutionX, &description_.resolutionY};
        const int32_t ids[] = {kParamResolutionX, kParamResolutionY};
        for (int i = 0; i < 2; ++i) {
            if (!resolutions[i]->has_value()) continue;
            const int32_t dpi = **resolutions[i];
            if (!Call("SetParam", table().SetParam(session_.get(), ids[i], &dpi, 4))) {
                FailCode("resolution", "SetParam failed");
                if (!options_.keepGoing) return false;
            }
        }
        // With keepGoing this is still false after a failure; Run checks the option itself before
        // going on.
        return faults_.ok();
    }

    // Whether the rows the plug-in asked for hold the image's samples.
    bool RowsFit(const WrittenImage& image, int sampleBytes) {
        if (image.rowBytes >= int64_t{image.width} * sampleBytes) return true;
        return Fail(image.place, "the plug-in asks for rows of " + std::to_string(image.rowBytes) + " bytes for " +
                                     std::to_string(image.width) + " pixels");
    }

    // Hands every row of `image` over, as the source gives them.
    bool WriteAllRows(const WrittenImage& image, const std::string& call) {
        // At least one row, since an overriding source that answered 0 would keep the loop from
        // advancing.
        const int32_t perCall = std::max<int32_t>(1, source_.RowsPerCall(image));
        for (int32_t y = 0; y < image.height; y += perCall) {
            // The last band takes what is left: 700 rows at 349 per call go as 349, 349 and 2.
            const int32_t count = std::min(perCall, image.height - y);
            Fault refusal;
            const RowSource rows = source_.Rows(image, y, count, refusal);
            if (rows.planes == nullptr) return Fail(refusal.place, refusal.cause);
            BeforeCall();
            // WriteRows answers with the number of rows taken, so success here means exactly
            // count, not 1.
            if (!Call(call, table().WriteRows(session_.get(), count, rows.planes, rows.rowDistance), count)) {
                return FailCode(image.place + ", " + RowsText(y, count), "WriteRows took fewer rows");
            }
            Show(phase_, y + count, image.height);
        }
        return true;
    }

    // Writes one layer in the call order the session needs. Progress counts layers from 1, while
    // hook call names use the index from 0, so the first layer is "layer 1 of 3" but "SetPageInfo
    // 0".
    void WriteLayer(int32_t index) {
        const std::string n = " " + std::to_string(index);
        phase_ = "writing layer " + std::to_string(index + 1) + " of " + std::to_string(description_.layers);
        Show(phase_);
        if (options_.hooks != nullptr) options_.hooks->BeforeLayer(session_.get(), index);
        SaveLayer layer;
        Fault refusal;
        if (!source_.Layer(index, layer, refusal)) {
            Fail(refusal.place, refusal.cause);
            return;
        }
        WrittenImage image;
        image.index = index;
        image.place = LayerPlace(static_cast<size_t>(index), Utf8FromUtf16(layer.name));
        image.width = layer.width;
        image.height = layer.height;
        image.planes = description_.channels + (layer.alpha ? 1 : 0);
        // The text record goes first: the plug-in writes its chunk where the stream stands.
        if (layer.text != nullptr) {
            Call("SetProperty -117" + n,
                 table().SetProperty(session_.get(), kPropertyTextLayer, layer.text, kTextLayerInfoSize));
        }
        const PageInfo page = MakeLayerPage(description_.channels, layer);
        RowFormat format;
        std::memset(&format, 0, sizeof format);
        BeforeCall();
        if (!Call("SetPageInfo" + n, table().SetPageInfo(session_.get(), &page, &format))) {
            FailCode(image.place, "SetPageInfo failed");
            if (!options_.keepGoing) return;
        } else {
            Formatted("SetPageInfo" + n, format);
        }
        image.rowBytes = format.rowBytes;
        BeforeCall();
        if (!Call("StartWritePage" + n, table().StartWritePage(session_.get()))) {
            FailCode(image.place, "StartWritePage failed");
            // Returns even with keepGoing, since without a started page there is nowhere for the
            // rows to go.
            return;
        }
        // An earlier fault gets this far only with keepGoing: after a failed SetPageInfo the page
        // start is still tried, but no rows follow, as their size is unknown.
        if (!faults_.ok()) return;
        // Layers exist only at 8 bits per channel, hence one byte per sample.
        if (!RowsFit(image, 1)) return;
        // With keepGoing, the flag and EndPage are still sent after rows have failed.
        if (!WriteAllRows(image, "WriteRows" + n) && !options_.keepGoing) return;
        if (layer.flag >= 0) {
            const int32_t flag = layer.flag;
            Call("SetProperty -115" + n, table().SetProperty(session_.get(), kPropertyFlagBit2, &flag, sizeof flag));
        }
        // The last layer is finished by StartWriteImage.
        if (index + 1 < description_.layers) {
            BeforeCall();
            if (!Call("EndPage" + n, table().EndPage(session_.get()))) FailCode(image.place, "EndPage failed");
        }
    }

    void WriteMerged() {
        phase_ = "writing the merged image";
        Show(phase_);
        if (options_.hooks != nullptr) options_.hooks->BeforeMerged(session_.get());
        WrittenImage image;
        image.place = "merged image";
        image.width = description_.width;
        image.height = description_.height;
        image.planes = description_.channels;
        image.rowBytes = mergedRowBytes_;
        BeforeCall();
        // This call is made even after a fault when keepGoing is set; the rows below are sent only
        // if no fault has been recorded.
        if (!Call("StartWriteImage", table().StartWriteImage(session_.get()))) {
            FailCode(image.place, "StartWriteImage failed");
            return;
        }
        if (!faults_.ok()) return;
        // The merged image may be 16-bit, where each sample takes 16 / 8 = 2 bytes.
        if (!RowsFit(image, description_.bitsPerChannel / 8)) return;
        WriteAllRows(image, "WriteRows merged");
    }

    Session session_;
    SaveSource& source_;
    const SaveSessionOptions& options_;
    FirstFault faults_;
    SaveDescription description_;
    std::string phase_;  // of the image being written, for its row counts
    int32_t mergedRowBytes_ = 0;
};

}  // namespace

bool SaveSession(const Plugin& plugin, HostStream* stream, SaveSource& source, const SaveSessionOptions& options,
                 Fault& fault) {
    return Saver(plugin, stream, source, options, fault).Run();
}

}  // namespace qlxdriver
