/*
 * Reads a document through the plug-in's session calls into a Document and a ReadOutcome.
 * ReadDocument turns away missing paths, folders and empty files, opens the file and runs a Reader
 * over it. Describe comes first, because its colour model and depth decide the plane counts and
 * row sizes that CheckPage and ReadAllRows use; the layers follow in order, the merged image last.
 * ReadAllRows serves both kinds of image, feeding a digest per plane and keeping pixels only on
 * request. The first fault stops the reading, and what was read before it stays in the results.
 */
#include "host/read_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/file_system.h"
#include "host/session.h"
#include "host/text_layer.h"
#include "host/utf.h"

namespace qlxhost {

namespace {

// What the reporting functions collect. They are called from inside the plug-in, so nothing
// may leave them by exception.
struct Reported {
    Resolution resolution;
    int32_t flag107 = 0;
    int32_t flag115 = 0;
    std::optional<TextSettings> text;
    // Set when taking the text settings threw; ReadLayer turns it into a fault once the plug-in
    // has returned.
    bool failed = false;
};

// memcpy is used since `value` need not be aligned for an int32_t. A null or shorter value reads
// as 0; of a longer one the first 4 bytes count.
int32_t ReadWord(int32_t size, const void* value) {
    int32_t word = 0;
    if (size >= 4 && value != nullptr) std::memcpy(&word, value, 4);
    return word;
}

int32_t QLX_CDECL ReportParam(int32_t id, int32_t size, const void* value, void* hostWord) {
    auto* got = static_cast<Reported*>(hostWord);
    if (id == kParamResolutionX) got->resolution.x = ReadWord(size, value);
    if (id == kParamResolutionY) got->resolution.y = ReadWord(size, value);
    return 1;
}

int32_t QLX_CDECL ReportProperty(int32_t id, int32_t size, const void* value, void* hostWord) {
    auto* got = static_cast<Reported*>(hostWord);
    try {
        // Only the lowest bit counts: a word of 3 gives 1, a word of 2 gives 0.
        if (id == kPropertyFlagBit0) got->flag107 = ReadWord(size, value) & 1;
        if (id == kPropertyFlagBit2) got->flag115 = ReadWord(size, value) & 1;
        if (id == kPropertyTextLayer && size >= kTextLayerInfoSize && value != nullptr) {
            TextLayerInfo record;
            std::memcpy(&record, value, sizeof record);
            got->text = TakeTextLayer(record);
        }
    } catch (...) {
        got->failed = true;
    }
    return 1;
}

// Checks what the plug-in says of an image before the host allocates for it.
bool CheckPage(const PageInfo& page, int colourPlanes, int bytesPerSample, bool layer, std::string& cause) {
    // Widened before subtracting: left -1 and right 2147483647 make 2147483648, too large for
    // int32_t.
    const int64_t width = int64_t{page.right} - page.left;
    const int64_t height = int64_t{page.bottom} - page.top;
    // A row must hold its pixels and may add padding up to a limit: 100 pixels of one byte need
    // 100 bytes, and up to 4 * 100 + 64 = 464 are accepted.
    const int64_t need = width * bytesPerSample;
    const int planes = colourPlanes + (page.hasAlpha == 1 ? 1 : 0);
    if (width <= 0 || height <= 0) {
        cause = "the plug-in describes an empty rectangle";
    } else if (page.hasAlpha != 0 && (page.hasAlpha != 1 || !layer)) {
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

// One reading, for a single Run. It keeps references to the stream, the request and the results,
// so these must outlive it.
class Reader {
public:
    Reader(const Plugin& plugin, FileStream& stream, const ReadRequest& request, Document& document,
           ReadOutcome& outcome, Fault& fault)
        : session_(plugin, stream.stream(), false),
          stream_(stream),
          request_(request),
          document_(document),
          outcome_(outcome),
          fault_(fault) {}

    bool Run() {
        if (!session_.Open()) return Fail("", "not a QLX document: no QLX signature and version 3 at its start");
        int32_t pages = 0;
        if (!Describe(pages)) return false;
        if (request_.layers) {
            // StartReadPage takes no index: EndPage moves the session to the next record, and `i`
            // must keep step with it.
            for (int32_t i = 0; i < pages; ++i) {
                if (!ReadLayer(i, pages)) return false;
            }
        }
        if (request_.merged && !ReadMerged()) return false;
        session_.Close();
        return true;
    }

private:
    bool Fail(const std::string& place, const std::string& cause) {
        fault_ = {place, cause};
        return false;
    }

    // For a plug-in call that failed. The session's error and the stream together give the cause,
    // so this must run before another call changes either.
    bool FailCode(const std::string& place, const std::string& what) {
        return Fail(place, what + ": " + FailureCause(session_.Error(), stream_));
    }

    bool Describe(int32_t& pages) {
        ImageInfo info{};
        info.structSize = sizeof info;
        // Clears an earlier short read, which FailCode could otherwise blame for a failure of this
        // call.
        stream_.ForgetShortRead();
        if (session_.table().ReadImageInfo(session_.get(), &info) == 0) {
            return FailCode("description", "ReadImageInfo failed");
        }
        // Model and channel count must agree: RGB with 4 channels is refused although its model is
        // known.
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
        document_.width = info.width;
        document_.height = info.height;
        document_.model = rgb ? ColorModel::Rgb : ColorModel::Grey;
        document_.bitsPerChannel = info.bitsPerChannel;
        Reported params;
        session_.table().EnumParams(session_.get(), ReportParam, &params);
        document_.resolution = params.resolution;
        pages = info.pageCount;
        outcome_.pageCount = pages;
        return true;
    }

    // Reads all rows of the started image into `pixels` (when pixels are kept) and `digest`.
    bool ReadAllRows(const PageInfo& page, int planes, const std::string& place, Raster& pixels,
                     std::vector<uint64_t>& digest) {
        const int bytes = document_.bitsPerChannel / 8;
        const int32_t width = page.right - page.left;
        const int32_t height = page.bottom - page.top;
        std::string error;
        // Without keepPixels no raster is allocated and `pixels` stays untouched; the rows pass
        // through the band for the digests alone.
        if (request_.keepPixels &&
            !AllocateRaster(pixels, width, height, ColourPlanesOf(document_.model), page.hasAlpha == 1, bytes, error)) {
            return Fail(place, error);
        }
        PlaneBand band(planes, page.rowBytes, height);
        std::vector<PlaneDigest> digests(static_cast<size_t>(planes));
        // The bytes of a row without the plug-in's padding: 100 pixels of 16 bits make 200,
        // whatever rowBytes is. Digest and copy both use this length, so padding cannot alter a
        // digest.
        const size_t tight = static_cast<size_t>(width) * static_cast<size_t>(bytes);
        for (int32_t y = 0; y < height; y += band.rows()) {
            // The last band may be shorter: 100 rows with a band of 64 are read as 64 and 36.
            const int32_t count = std::min(band.rows(), height - y);
            stream_.ForgetShortRead();
            // Anything but the full count is a failure, since the rest of the band would not hold
            // this image's rows.
            if (session_.table().ReadRows(session_.get(), count, band.Set(), page.rowBytes) != count) {
                return FailCode(place + ", " + RowsText(y, count), "ReadRows failed");
            }
            for (int p = 0; p < planes; ++p) {
                for (int32_t r = 0; r < count; ++r) {
                    digests[p].Add(band.Row(p, r), tight);
                    if (request_.keepPixels) std::memcpy(pixels.Row(p, y + r), band.Row(p, r), tight);
                }
            }
        }
        // Filled only when the whole image was read, so a layer whose rows fail leaves its entry
        // empty.
        digest.clear();
        for (const PlaneDigest& d : digests) digest.push_back(d.value);
        return true;
    }

    bool ReadLayer(int32_t index, int32_t pages) {
        std::string place = LayerPlace(index, "");
        if (request_.progress != nullptr) {
            request_.progress->Show("reading layer " + std::to_string(index + 1) + " of " + std::to_string(pages));
        }
        PageInfo page{};
        page.structSize = sizeof page;
        stream_.ForgetShortRead();
        if (session_.table().StartReadPage(session_.get(), &page) == 0) return FailCode(place, "StartReadPage failed");
        Layer layer;
        layer.name = Utf8FromUtf16(UnitsUpTo(page.name, kNameUnits));
        place = LayerPlace(index, layer.name);
        const int colour = ColourPlanesOf(document_.model);
        std::string cause;
        // Layers are taken at 8 bits only, which is why CheckPage below gets 1 byte per sample.
        if (document_.bitsPerChannel != 8) return Fail(place, "a document of 16 bits per channel describes layers");
        if (!CheckPage(page, colour, 1, true, cause)) return Fail(place, cause);
        layer.textKind = page.pageKind == kPageKindText;
        layer.left = page.left, layer.top = page.top, layer.right = page.right, layer.bottom = page.bottom;
        layer.visible = page.visible != 0;
        layer.opacity = page.opacity;
        layer.hasMask = page.hasAlpha == 1;
        // Added before the rows are read: when they fail, the outcome has one more layer entry
        // than the document.
        outcome_.layers.emplace_back();
        if (!ReadAllRows(page, page.channelCount, place, layer.pixels, outcome_.layers.back())) return false;
        Reported properties;
        session_.table().EnumProperties(session_.get(), ReportProperty, &properties);
        if (properties.failed) return Fail(place, "the host could not take the layer's properties");
        layer.flag107 = properties.flag107;
        layer.flag115 = properties.flag115;
        layer.text = std::move(properties.text);
        // The layer joins the document only once its rows and properties are taken, but before
        // EndPage, so a failing EndPage does not lose it.
        document_.layers.push_back(std::move(layer));
        // After the last layer EndPage has no record to move to: its 0 is the normal end.
        if (session_.table().EndPage(session_.get()) == 0 && index + 1 < pages)
            return FailCode(place, "EndPage failed");
        return true;
    }

    bool ReadMerged() {
        const std::string place = "merged image";
        if (request_.progress != nullptr) request_.progress->Show("reading the merged image");
        PageInfo page{};
        page.structSize = sizeof page;
        stream_.ForgetShortRead();
        if (session_.table().StartReadImage(session_.get(), &page) == 0)
            return FailCode(place, "StartReadImage failed");
        const int colour = ColourPlanesOf(document_.model);
        std::string cause;
        // The false refuses an alpha plane, so the planes read below are the colour planes alone.
        // Unlike a layer, this image may have 16 bits per channel.
        if (!CheckPage(page, colour, document_.bitsPerChannel / 8, false, cause)) return Fail(place, cause);
        return ReadAllRows(page, colour, place, document_.merged, outcome_.merged);
    }

    Session session_;
    FileStream& stream_;
    const ReadRequest& request_;
    Document& document_;
    ReadOutcome& outcome_;
    Fault& fault_;
};

}  // namespace

bool ReadDocument(const Plugin& plugin, const std::string& path, const ReadRequest& request, Document& document,
                  ReadOutcome& outcome, Fault& fault) {
    // Cleared first, so that an early return leaves no result of an earlier read.
    document = Document{};
    outcome = ReadOutcome{};
    const PathKind kind = KindOfPath(path);
    if (kind == PathKind::Missing) {
        fault = {"", "cannot open: " + LastSystemError()};
        return false;
    }
    // On Linux fopen can open a folder for reading, so it is told apart here and not by a failing
    // open.
    if (kind == PathKind::Folder) {
        fault = {"", "is a folder, not a QLX document"};
        return false;
    }
    if (SizeOfFile(path) == 0) {
        fault = {"", "empty file, not a QLX document"};
        return false;
    }
    // Declared before the stream and the Reader, so the file is closed after both are gone.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        fault = {"", "cannot open: " + LastSystemError()};
        return false;
    }
    FileStream stream(file.get());
    if (request.progress != nullptr) request.progress->SetSubject(path);
    return Reader(plugin, stream, request, document, outcome, fault).Run();
}

}  // namespace qlxhost
