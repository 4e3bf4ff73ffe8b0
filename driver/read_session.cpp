/*
 * Drives the plug-in's session table through one whole read and hands what it yields to a
 * ReadVisitor. Run opens the session, Describe checks the document's figures, and ReadLayer and
 * ReadMerged start one image each; TakeImage then checks that image before ReadAllRows fetches its
 * rows. Failures of the plug-in, of the checks and of the visitor all go through faults_, which
 * also decides the final result. Once the session is open, Run leaves through Finish, which closes
 * it.
 */
#include "driver/read_session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/raster.h"
#include "driver/session.h"
#include "driver/utf.h"
#include "format/bytes.h"
#include "format/container.h"
#include "platform/pltfm/zelPltfm.h"

namespace qlxdriver {

int32_t ReadVisitor::RowsPerCall(const StartedImage& image) {
    return BandRows(image.planes, image.page.rowBytes, image.height);
}

namespace {

// What the reporting functions collect. They are called from inside the plug-in, so nothing may
// leave them by exception, and they only copy.
struct Reported {
    int32_t resolutionX = 0;
    int32_t resolutionY = 0;
    int32_t flag107 = -1;
    int32_t flag115 = -1;
    std::vector<TextLayerInfo> texts;  // each reported record; their blocks are the host's
    bool failed = false;
};

// Copies the word out bytewise, so the plug-in's pointer needs no alignment. A null pointer or
// fewer than four bytes gives 0.
int32_t ReadWord(int32_t size, const void* value) {
    int32_t word = 0;
    if (size >= 4 && value != nullptr) std::memcpy(&word, value, 4);
    return word;
}

int32_t QLX_CDECL ReportParam(int32_t id, int32_t size, const void* value, void* hostWord) {
    auto* got = static_cast<Reported*>(hostWord);
    if (id == kParamResolutionX) got->resolutionX = ReadWord(size, value);
    if (id == kParamResolutionY) got->resolutionY = ReadWord(size, value);
    return 1;
}

int32_t QLX_CDECL ReportProperty(int32_t id, int32_t size, const void* value, void* hostWord) {
    auto* got = static_cast<Reported*>(hostWord);
    // The size test here keeps a short value from counting as reported: the field stays -1, where
    // ReadWord alone would have made it 0.
    if (id == kPropertyFlagBit0 && size >= 4) got->flag107 = ReadWord(size, value);
    if (id == kPropertyFlagBit2 && size >= 4) got->flag115 = ReadWord(size, value);
    if (id == kPropertyTextLayer && size >= kTextLayerInfoSize && value != nullptr) {
        TextLayerInfo record;
        std::memcpy(&record, value, sizeof record);
        // Once stored, the record's block is freed by Reader::TakeProperties. Every record is
        // kept, even if a layer reports several, so that no block is lost.
        try {
            got->texts.push_back(record);
        } catch (...) {
            // The block must still be freed, even when the host could not keep the record.
            if (record.text != 0) zelHeapFree(0, record.text);
            got->failed = true;
        }
    }
    return 1;
}

// Whether the header at the stream's start names a merged image of an 8 or 24-bit document. The
// stream is left at its start, where the plug-in's probe found it.
bool HeaderNamesMergedImage(HostStream* stream) {
    uint8_t head[qlx::header::kSize] = {};
    stream->seek(stream, 0, 0);
    const int32_t got = stream->read(stream, head, qlx::header::kSize);
    // Rewinds before the length is tested, so a file shorter than the header also leaves the
    // stream at its start.
    stream->seek(stream, 0, 0);
    if (got != qlx::header::kSize) return false;
    const int32_t bits = qlx::Load32(head + qlx::header::kBitsPerPixel);
    return (bits == 8 || bits == 24) && qlx::Load32(head + qlx::header::kCompositeOffset) != 0;
}

// Checks what the plug-in says of an image before anyone allocates for it.
bool CheckPage(const PageInfo& page, int colourPlanes, int bytesPerSample, bool layer, std::string& cause) {
    // The sides are taken in 64 bits because 32 may not hold them: a left of -2000000000 and a
    // right of 2000000000 lie 4000000000 apart.
    const int64_t width = int64_t{page.right} - page.left;
    const int64_t height = int64_t{page.bottom} - page.top;
    // The fewest bytes a row can have. Padding is allowed up to four times this plus 64, so 100
    // one-byte pixels pass with rows of 100 to 464 bytes; the limit keeps buffers sized by
    // rowBytes in proportion to the image.
    const int64_t need = width * bytesPerSample;
    const int planes = colourPlanes + (page.hasAlpha == 1 ? 1 : 0);
    if (width <= 0 || height <= 0) {
        cause = "the plug-in describes an empty rectangle";
    } else if (page.hasAlpha != 0 && (page.hasAlpha != 1 || !layer)) {
        // Alpha may be 0, or 1 on a layer. A merged image with alpha is refused, and so is any
        // other value.
        cause = "the plug-in describes an alpha plane where none can be";
    } else if (page.channelCount != planes) {
        cause = "the plug-in describes " + std::to_string(page.channelCount) + " planes where the host expects " +
                std::to_string(planes);
    } else if (page.rowBytes < need || page.rowBytes > 4 * need + 64) {
        cause = "the plug-in asks for rows of " + std::to_string(page.rowBytes) + " bytes for " +
                std::to_string(width) + " pixels";
    } else if (PlaneBytes(width * bytesPerSample, height, planes) < 0) {
        cause = "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels does not fit the host's limit";
    } else {
        return true;
    }
    return false;
}

// Serves a single Run: the recorded fault and ended_ are not reset. It keeps references to the
// visitor, the options and the caller's fault, which must outlive it.
class Reader {
public:
    Reader(const Plugin& plugin, HostStream* stream, ReadVisitor& visitor, const ReadOptions& options, Fault& fault)
        : session_(plugin, stream, false),
          stream_(stream),
          visitor_(visitor),
          options_(options),
          faults_(fault, options.watch) {}

    bool Run() {
        if (!session_.Open()) return Fail("", "not a QLX document: no QLX signature and version 3 at its start");
        int32_t pages = 0;
        if (!Describe(pages)) return Finish();
        if (options_.layers) {
            // maxLayers shortens the loop but not the count shown to the host, which stays the
            // document's own.
            const int32_t layers = std::min(pages, options_.maxLayers);
            for (int32_t i = 0; i < layers; ++i) {
                // With keepGoing a failed layer does not end the loop; the failure stays in
                // faults_ and still makes the read return false.
                if (!ReadLayer(i, pages) && !options_.keepGoing) return Finish();
                // After EndPage has found no further record there is no layer left to start, even
                // if the count promised more.
                if (ended_) break;
            }
        }
        if (options_.merged && (faults_.ok() || options_.keepGoing)) ReadMerged();
        return Finish();
    }

private:
    // Takes the result from the recorded faults and not from the last step, so a late success
    // cannot hide an earlier failure.
    bool Finish() {
        session_.Close();
        return faults_.ok();
    }

    bool Fail(const std::string& place, const std::string& cause, int32_t code = 0) {
        return faults_.Fail(place, cause, code);
    }
    bool FailCode(const std::string& place, const std::string& what) {
        return faults_.FailCode(session_, place, what);
    }
    void BeforeCall() { faults_.BeforeCall(); }

    // The test is needed because calling an empty std::function throws.
    void Show(const std::string& phase, int64_t done = 0, int64_t total = 0) {
        if (options_.progress) options_.progress({phase, done, total});
    }

    bool Describe(int32_t& pages) {
        Description d;
        d.mergedStored = options_.findMergedStored && HeaderNamesMergedImage(stream_);
        ImageInfo& info = d.info;
        info.structSize = sizeof info;
        BeforeCall();
        if (session_.table().ReadImageInfo(session_.get(), &info) == 0) {
            return FailCode("description", "ReadImageInfo failed");
        }
        // Model and channel count must agree, so three channels called grey are refused. From here
        // on ColourPlanes gives 1 or 3, and SampleBytes gives 1 or 2.
        const bool grey = info.colorModel == kColorModelGrey && info.channelCount == 1;
        const bool rgb = info.colorModel == kColorModelRgb && info.channelCount == 3;
        if ((!grey && !rgb) || (info.bitsPerChannel != 8 && info.bitsPerChannel != 16)) {
            return Fail("description", "a depth the host does not take: colour model " +
                                           std::to_string(info.colorModel) + ", " +
                                           std::to_string(info.bitsPerChannel) + " bits per channel, " +
                                           std::to_string(info.channelCount) + " channels");
        }
        if (info.width <= 0 || info.height <= 0) {
            return Fail("description", "a document of " + std::to_string(info.width) + " x " +
                                           std::to_string(info.height) + " pixels");
        }
        if (info.pageCount < 0) return Fail("description", "a layer count of " + std::to_string(info.pageCount));
        // The call's result is not looked at: a resolution that was not reported stays 0 and does
        // not fail the read.
        Reported params;
        session_.table().EnumParams(session_.get(), ReportParam, &params);
        d.resolutionX = params.resolutionX;
        d.resolutionY = params.resolutionY;
        // Stored before any image starts, because TakeImage takes the colour planes and sample
        // size from it.
        description_ = d;
        pages = info.pageCount;
        // The visitor writes to a local fault, which then passes through Fail like every other
        // failure, so a refusal cannot overwrite one already recorded.
        Fault refusal;
        if (!visitor_.Described(description_, refusal)) return Fail(refusal.place, refusal.cause);
        return true;
    }

    // Reads every row of the started image, as the visitor places them.
    bool ReadAllRows(const StartedImage& image) {
        // At least one row per call, since a step of 0 would never advance the loop. With 10 rows
        // and 4 per call the counts are 4, 4 and 2.
        const int32_t perCall = std::max<int32_t>(1, visitor_.RowsPerCall(image));
        for (int32_t y = 0; y < image.height; y += perCall) {
            const int32_t count = std::min(perCall, image.height - y);
            const RowTarget target = visitor_.Target(image, y, count);
            BeforeCall();
            // Anything but the full count is a failure, so a partly filled block never reaches the
            // visitor.
            if (session_.table().ReadRows(session_.get(), count, target.planes, target.rowDistance) != count) {
                return FailCode(image.place + ", " + RowsText(y, count), "ReadRows failed");
            }
            Fault refusal;
            if (!visitor_.Took(image, y, count, refusal)) return Fail(refusal.place, refusal.cause);
            // Shown only after the visitor has accepted the rows, so the count covers rows that
            // are done with.
            Show(phase_, y + count, image.height);
        }
        return true;
    }

    // Checks the started image, then reads its rows unless the visitor skips them.
    bool TakeImage(StartedImage& image, bool layer) {
        image.planes = image.page.channelCount;
        // Layers have one byte per sample; a 16-bit document that describes layers is refused just
        // below.
        image.sampleBytes = layer ? 1 : description_.SampleBytes();
        std::string cause;
        if (layer && description_.info.bitsPerChannel != 8) {
            return Fail(image.place, "a document of 16 bits per channel describes layers");
        }
        if (!CheckPage(image.page, description_.ColourPlanes(), image.sampleBytes, layer, cause)) {
            return Fail(image.place, cause);
        }
        // Only a checked rectangle: the sides of any other may lie further apart than 32 bits hold.
        image.width = image.page.right - image.page.left;
        image.height = image.page.bottom - image.page.top;
        Fault refusal;
        switch (visitor_.Started(image, refusal)) {
            case Step::Stop: return Fail(refusal.place, refusal.cause);
            // A skipped image counts as a success, so ReadLayer goes on to its properties and
            // EndPage as after a full read.
            case Step::Skip: return true;
            case Step::Read: break;
        }
        return ReadAllRows(image);
    }

    // Asks for the layer's properties and hands them to the visitor; the text blocks are freed
    // whatever the visitor does.
    bool TakeProperties(const StartedImage& image) {
        Reported reported;
        session_.table().EnumProperties(session_.get(), ReportProperty, &reported);
        LayerProperties properties;
        properties.flag107 = reported.flag107;
        properties.flag115 = reported.flag115;
        // The last record wins when several were reported. The pointer into the vector holds
        // because the enumeration is over and nothing more is added.
        if (!reported.texts.empty()) properties.text = &reported.texts.back();
        Fault refusal;
        // When a record could not be kept, the visitor is not called at all, so it never sees
        // incomplete properties.
        bool taken = !reported.failed && visitor_.Properties(image, properties, refusal);
        // Runs before either failure return below, so a refusal by the visitor does not leave
        // blocks behind.
        for (const TextLayerInfo& record : reported.texts) {
            if (record.text != 0) zelHeapFree(0, record.text);
        }
        if (reported.failed) return Fail(image.place, "the host could not take the layer's properties");
        if (!taken) return Fail(refusal.place, refusal.cause);
        return true;
    }

    bool ReadLayer(int32_t index, int32_t pages) {
        phase_ = "reading layer " + std::to_string(index + 1) + " of " + std::to_string(pages);
        Show(phase_);
        StartedImage image;
        image.index = index;
        // The name is known only after StartReadPage, so a failed start is reported by the layer's
        // number alone; the place is built again once the name is there.
        image.place = LayerPlace(static_cast<size_t>(index), "");
        image.page.structSize = sizeof image.page;
        BeforeCall();
        bool ok = session_.table().StartReadPage(session_.get(), &image.page) != 0;
        if (ok) {
            image.name = UnitsUpTo(image.page.name, kNameUnits);
            image.place = LayerPlace(static_cast<size_t>(index), Utf8FromUtf16(image.name));
            ok = TakeImage(image, true);
        } else {
            // Does not return by itself: with keepGoing the layer still goes through its
            // properties and EndPage, although the visitor never saw it start.
            FailCode(image.place, "StartReadPage failed");
        }
        if (!ok && !options_.keepGoing) return false;
        // The call stands first so that it runs even when the image failed; with the operands
        // swapped, a false ok would skip it.
        ok = TakeProperties(image) && ok;
        if (!ok && !options_.keepGoing) return false;
        // After the last layer EndPage has no record to move to: its 0 is the normal end.
        if (session_.table().EndPage(session_.get()) == 0) {
            ended_ = true;
            // Of 3 layers, a 0 after index 2 is the expected end, but after index 1 it is a
            // failure, and ended_ then stops the loop even with keepGoing.
            if (index + 1 < pages) return FailCode(image.place, "EndPage failed");
        }
        return ok;
    }

    // Returns nothing because its failures are recorded in faults_, where Finish finds them.
    void ReadMerged() {
        phase_ = "reading the merged image";
        Show(phase_);
        // The index keeps its default of -1, which is how IsMerged tells this image from a layer.
        StartedImage image;
        image.place = "merged image";
        image.page.structSize = sizeof image.page;
        BeforeCall();
        if (session_.table().StartReadImage(session_.get(), &image.page) == 0) {
            FailCode(image.place, "StartReadImage failed");
            return;
        }
        // Checked as no layer, so samples follow the document's depth and alpha is refused.
        TakeImage(image, false);
    }

    Session session_;
    HostStream* stream_;
    ReadVisitor& visitor_;
    const ReadOptions& options_;
    FirstFault faults_;
    Description description_;
    // Set by ReadLayer or ReadMerged before any row is read, since ReadAllRows repeats it with
    // each count.
    std::string phase_;  // of the image being read, for its row counts
    bool ended_ = false;  // EndPage found no record after the layer
};

}  // namespace

bool ReadSession(const Plugin& plugin, HostStream* stream, ReadVisitor& visitor, const ReadOptions& options,
                 Fault& fault) {
    return Reader(plugin, stream, visitor, options, fault).Run();
}

}  // namespace qlxdriver
