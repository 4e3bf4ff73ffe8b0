#include "tests/backends/table_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/support/memory_stream.h"

namespace tablehost {
namespace {

constexpr int32_t kRowsPerCall = 5;

// A host sees the session only as its table of operations, which opens the record.
const PlugTable& Table(PlugStruct* session) { return *reinterpret_cast<const PlugTable*>(session); }

uint32_t NextNoise(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state >> 24;
}

// Across, down or diagonal by plane: gentle slopes that lossy coding keeps close.
uint8_t Ramp(int32_t plane, int32_t x, int32_t y) {
    int32_t value = plane % 3 == 0 ? 6 * x : plane % 3 == 1 ? 9 * y : 3 * (x + y) + 40;
    return static_cast<uint8_t>(std::min(value, 255));
}

// Independent noise, or (for lossy coding) a ramp that differs from plane to plane.
Image MakeImage(int32_t left, int32_t top, int32_t width, int32_t height, int32_t planes, int32_t sampleBytes,
                uint32_t seed, bool smooth) {
    Image image{left, top, width, height, sampleBytes, {}};
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t p = 0; p < planes; ++p) {
        std::vector<uint8_t> plane(static_cast<size_t>(width) * height * sampleBytes);
        for (size_t i = 0; i < plane.size(); ++i) {
            size_t pixel = i / static_cast<size_t>(sampleBytes);
            int32_t x = static_cast<int32_t>(pixel % static_cast<size_t>(width));
            int32_t y = static_cast<int32_t>(pixel / static_cast<size_t>(width));
            plane[i] = smooth ? Ramp(p, x, y) : static_cast<uint8_t>(NextNoise(state));
        }
        image.planes.push_back(std::move(plane));
    }
    return image;
}

// Every layer comes back with an alpha plane, so every sample layer has one; alpha is coded
// losslessly whatever the quality, and noise shows any change.
Layer MakeLayer(int32_t left, int32_t top, int32_t width, int32_t height, int32_t channels, uint32_t seed,
                bool lossy, int32_t opacity, const std::u16string& name) {
    Layer layer;
    layer.image = MakeImage(left, top, width, height, channels, 1, seed, lossy);
    layer.image.planes.push_back(MakeImage(0, 0, width, height, 1, 1, seed + 100, false).planes[0]);
    layer.alpha = true;
    layer.opacity = opacity;
    layer.name = name;
    return layer;
}

Document MakeDocument(const std::string& name, int32_t channels, int32_t bitsPerChannel, int32_t quality) {
    Document doc;
    doc.name = name;
    doc.channels = channels;
    doc.bitsPerChannel = bitsPerChannel;
    doc.width = 21;
    doc.height = 14;
    doc.quality = quality;
    bool lossy = quality < 100;
    // Documents of 16 bits a channel hold their merged image alone.
    if (bitsPerChannel == 8) {
        doc.layers = {MakeLayer(0, 0, doc.width, doc.height, channels, 1, lossy, 255, u"base"),
                      MakeLayer(3, 2, 13, 9, channels, 2, lossy, 128, u"upper")};
    }
    doc.merged = MakeImage(0, 0, doc.width, doc.height, channels, bitsPerChannel / 8, 4, lossy);
    return doc;
}

size_t RowBytes(const Image& image) { return static_cast<size_t>(image.width) * image.sampleBytes; }

std::string WriteImage(PlugStruct* session, const Image& image, const std::string& what) {
    std::vector<uint8_t*> rows(image.planes.size());
    for (int32_t y = 0; y < image.height; y += kRowsPerCall) {
        int32_t count = std::min(kRowsPerCall, image.height - y);
        for (size_t p = 0; p < rows.size(); ++p)
            rows[p] = const_cast<uint8_t*>(image.planes[p].data()) + static_cast<size_t>(y) * RowBytes(image);
        int32_t rowDistance = static_cast<int32_t>(RowBytes(image));
        if (Table(session).WriteRows(session, count, rows.data(), rowDistance) != count) return "WriteRows " + what;
    }
    return "";
}

PageInfo LayerPage(const Document& doc, const Layer& layer) {
    PageInfo page;
    std::memset(&page, 0, sizeof page);
    page.structSize = kPageInfoSize;
    page.pageKind = kPageKindRaster;
    page.channelCount = doc.channels + (layer.alpha ? 1 : 0);
    page.hasAlpha = layer.alpha ? 1 : 0;
    page.left = layer.image.left;
    page.top = layer.image.top;
    page.right = layer.image.left + layer.image.width;
    page.bottom = layer.image.top + layer.image.height;
    page.visible = 1;
    page.opacity = layer.opacity;
    std::copy(layer.name.begin(), layer.name.end(), page.name);
    return page;
}

std::string SaveSteps(PlugStruct* session, const Document& doc) {
    SaveOptions options = {0, doc.quality};
    SaveInfo save;
    std::memset(&save, 0, sizeof save);
    save.pageCount = static_cast<int32_t>(doc.layers.size());
    save.colorModel = doc.channels == 1 ? kColorModelGrey : kColorModelRgb;
    save.bitsPerChannel = doc.bitsPerChannel;
    save.width = doc.width;
    save.height = doc.height;
    save.channelCount = doc.channels;
    StoreAddress(save.saveOptions, &options);
    RowFormat format = {};
    if (Table(session).StartWrite(session, &save, &format) != 1) return "StartWrite";
    for (size_t i = 0; i < doc.layers.size(); ++i) {
        std::string what = "layer " + std::to_string(i);
        PageInfo page = LayerPage(doc, doc.layers[i]);
        if (Table(session).SetPageInfo(session, &page, &format) != 1) return "SetPageInfo " + what;
        if (Table(session).StartWritePage(session) != 1) return "StartWritePage " + what;
        std::string failed = WriteImage(session, doc.layers[i].image, what);
        if (!failed.empty()) return failed;
        if (i + 1 < doc.layers.size() && Table(session).EndPage(session) != 1) return "EndPage " + what;
    }
    if (Table(session).StartWriteImage(session) != 1) return "StartWriteImage";
    return WriteImage(session, doc.merged, "merged");
}

// Starts the next layer (or the merged image) and reads all its rows into `image`.
std::string ReadImage(PlugStruct* session, bool layer, int32_t sampleBytes, Image* image, PageInfo* page) {
    std::memset(page, 0, sizeof *page);
    page->structSize = kPageInfoSize;
    int32_t started = layer ? Table(session).StartReadPage(session, page) : Table(session).StartReadImage(session, page);
    if (started != 1) return layer ? "StartReadPage" : "StartReadImage";
    *image = Image{page->left, page->top, page->right - page->left, page->bottom - page->top, sampleBytes, {}};
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(page->channelCount),
                                             std::vector<uint8_t>(static_cast<size_t>(page->rowBytes) * image->height));
    std::vector<uint8_t*> rows;
    for (std::vector<uint8_t>& plane : planes) rows.push_back(plane.data());
    if (Table(session).ReadRows(session, image->height, rows.data(), page->rowBytes) != image->height) return "ReadRows";
    for (const std::vector<uint8_t>& plane : planes) {
        std::vector<uint8_t> packed;
        for (int32_t y = 0; y < image->height; ++y) {
            const uint8_t* row = plane.data() + static_cast<size_t>(y) * page->rowBytes;
            packed.insert(packed.end(), row, row + RowBytes(*image));
        }
        image->planes.push_back(std::move(packed));
    }
    return "";
}

std::string LoadSteps(PlugStruct* session, Document* doc) {
    ImageInfo info;
    std::memset(&info, 0, sizeof info);
    info.structSize = kImageInfoSize;
    if (Table(session).ReadImageInfo(session, &info) != 1) return "ReadImageInfo";
    doc->channels = info.channelCount;
    doc->bitsPerChannel = info.bitsPerChannel;
    doc->width = info.width;
    doc->height = info.height;
    int32_t sampleBytes = info.bitsPerChannel / 8;
    PageInfo page;
    for (int32_t i = 0; i < info.pageCount; ++i) {
        Layer layer;
        std::string failed = ReadImage(session, true, sampleBytes, &layer.image, &page);
        if (!failed.empty()) return failed + " " + std::to_string(i);
        layer.alpha = page.hasAlpha != 0;
        layer.opacity = page.opacity;
        for (const uint16_t* unit = page.name; *unit != 0 && unit < page.name + kNameUnits; ++unit)
            layer.name.push_back(static_cast<char16_t>(*unit));
        doc->layers.push_back(std::move(layer));
        Table(session).EndPage(session);
    }
    return ReadImage(session, false, sampleBytes, &doc->merged, &page);
}

// The mean absolute difference of two planes, of the high byte of every sample.
double MeanError(const std::vector<uint8_t>& have, const std::vector<uint8_t>& want, int32_t sampleBytes) {
    double sum = 0;
    size_t samples = want.size() / static_cast<size_t>(sampleBytes);
    for (size_t i = sampleBytes - 1u; i < want.size(); i += static_cast<size_t>(sampleBytes))
        sum += std::abs(int(have[i]) - int(want[i]));
    return samples == 0 ? 0 : sum / static_cast<double>(samples);
}

std::string CompareImages(const Image& have, const Image& want, int32_t colourPlanes, bool lossy,
                          const std::string& what) {
    if (have.left != want.left || have.top != want.top || have.width != want.width || have.height != want.height ||
        have.planes.size() != want.planes.size()) {
        return what + ": have " + std::to_string(have.planes.size()) + " planes of " + std::to_string(have.width) +
               " x " + std::to_string(have.height) + " at " + std::to_string(have.left) + ", " +
               std::to_string(have.top) + ", want " + std::to_string(want.planes.size()) + " of " +
               std::to_string(want.width) + " x " + std::to_string(want.height) + " at " + std::to_string(want.left) +
               ", " + std::to_string(want.top);
    }
    constexpr double kLossyMeanError = 3.0;
    for (size_t p = 0; p < want.planes.size(); ++p) {
        std::string plane = what + " plane " + std::to_string(p);
        if (lossy && static_cast<int32_t>(p) < colourPlanes) {
            double error = MeanError(have.planes[p], want.planes[p], want.sampleBytes);
            if (error > kLossyMeanError)
                return plane + ": have a mean error of " + std::to_string(error) + ", want at most 3";
        } else if (have.planes[p] != want.planes[p]) {
            size_t at = static_cast<size_t>(std::mismatch(have.planes[p].begin(), have.planes[p].end(),
                                                          want.planes[p].begin()).first - have.planes[p].begin());
            return plane + " byte " + std::to_string(at) + ": have " + std::to_string(have.planes[p][at]) + ", want " +
                   std::to_string(want.planes[p][at]);
        }
    }
    return "";
}

std::string Number(const char* what, int32_t have, int32_t want) {
    return std::string(what) + ": have " + std::to_string(have) + ", want " + std::to_string(want);
}

}  // namespace

std::vector<Document> SampleDocuments() {
    return {MakeDocument("rgb8-lossless", 3, 8, 100),   MakeDocument("grey8-lossless", 1, 8, 100),
            MakeDocument("rgb16-lossless", 3, 16, 100), MakeDocument("grey16-lossless", 1, 16, 100),
            MakeDocument("rgb8-lossy", 3, 8, 90),       MakeDocument("grey8-lossy", 1, 8, 90)};
}

std::string Save(GetPlugStructFunction open, const Document& doc, std::vector<uint8_t>* bytes) {
    qlxtest::MemoryStream stream;
    PlugStruct* session = open(stream.stream(), 1, kQlxFormatId);
    if (session == nullptr) return "GetPlugStruct";
    std::string failed = SaveSteps(session, doc);
    // Closing a writing session completes the document.
    Table(session).ClosePlug(session);
    *bytes = stream.data;
    return failed;
}

std::string Load(GetPlugStructFunction open, const std::vector<uint8_t>& bytes, Document* doc) {
    qlxtest::MemoryStream stream(bytes);
    PlugStruct* session = open(stream.stream(), 0, kQlxFormatId);
    if (session == nullptr) return "GetPlugStruct";
    std::string failed = LoadSteps(session, doc);
    Table(session).ClosePlug(session);
    return failed;
}

std::string Compare(const Document& have, const Document& want) {
    if (have.channels != want.channels) return Number("channels", have.channels, want.channels);
    if (have.bitsPerChannel != want.bitsPerChannel)
        return Number("bits per channel", have.bitsPerChannel, want.bitsPerChannel);
    if (have.width != want.width || have.height != want.height) {
        return "size: have " + std::to_string(have.width) + " x " + std::to_string(have.height) + ", want " +
               std::to_string(want.width) + " x " + std::to_string(want.height);
    }
    if (have.layers.size() != want.layers.size())
        return Number("layers", static_cast<int32_t>(have.layers.size()), static_cast<int32_t>(want.layers.size()));
    bool lossy = want.quality < 100;
    for (size_t i = 0; i < want.layers.size(); ++i) {
        const Layer& h = have.layers[i];
        const Layer& w = want.layers[i];
        std::string what = "layer " + std::to_string(i);
        if (h.alpha != w.alpha) return Number((what + " alpha").c_str(), h.alpha, w.alpha);
        if (h.opacity != w.opacity) return Number((what + " opacity").c_str(), h.opacity, w.opacity);
        if (h.name != w.name) return what + ": have another name";
        std::string differs = CompareImages(h.image, w.image, want.channels, lossy, what);
        if (!differs.empty()) return differs;
    }
    return CompareImages(have.merged, want.merged, want.channels, lossy, "merged image");
}

}  // namespace tablehost
