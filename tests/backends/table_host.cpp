/*
 * Builds small documents from fixed seeds, passes them through save and read sessions over memory
 * streams, and compares what comes back. On saving, the session asks Source for the description,
 * the layers and then rows, which point straight into the document. On reading, it calls Visitor,
 * which fills a Document: Started prepares buffers for an image, Target hands them out, and Took
 * packs the result into the image that Started chose. Compare then judges colour planes by mean
 * error when the original was lossy, and everything else exactly.
 */
#include "tests/backends/table_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/read_session.h"
#include "driver/save_session.h"
#include "tests/support/memory_stream.h"

namespace tablehost {
namespace {

// The sample images are 14 and 9 rows high, neither a multiple of 5, so taking them in groups of
// this size ends on a short group: 14 is 5, 5 and 4.
constexpr int32_t kRowsPerCall = 5;

// A xorshift generator that returns the top byte of its state. The caller's state moves on with
// each call and must not be 0, since 0 would stay 0.
uint32_t NextNoise(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state >> 24;
}

// Across, down or diagonal by plane: gentle slopes that lossy coding keeps close.
uint8_t Ramp(int32_t plane, int32_t x, int32_t y) {
    // With x up to 20 and y up to 13, the three slopes peak at 120, 117 and 139, so the samples
    // never reach the clamp that would flatten a ramp.
    int32_t value = plane % 3 == 0 ? 6 * x : plane % 3 == 1 ? 9 * y : 3 * (x + y) + 40;
    return static_cast<uint8_t>(std::min(value, 255));
}

// Independent noise, or (for lossy coding) a ramp that differs from plane to plane.
Image MakeImage(int32_t left, int32_t top, int32_t width, int32_t height, int32_t planes, int32_t sampleBytes,
                uint32_t seed, bool smooth) {
    Image image{left, top, width, height, sampleBytes, {}};
    // The product wraps at 32 bits. Adding 1 lets even seed 0 start from a usable state. The state
    // carries on from plane to plane, so noise planes differ from each other.
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t p = 0; p < planes; ++p) {
        std::vector<uint8_t> plane(static_cast<size_t>(width) * height * sampleBytes);
        for (size_t i = 0; i < plane.size(); ++i) {
            // Both bytes of a 16-bit sample belong to one pixel: at width 21, bytes 42 and 43 are
            // pixel 21, which is x 0 on row 1.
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
    // Only the plane is taken from this image, so its position does not matter. The shifted seed
    // keeps alpha from repeating the noise of the first colour plane.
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
        // The upper layer is smaller, sits off the origin and is half opaque, so a lost offset,
        // size or opacity shows up in Compare. It spans x 3 to 15 and y 2 to 10, inside the
        // document.
        doc.layers = {MakeLayer(0, 0, doc.width, doc.height, channels, 1, lossy, 255, u"base"),
                      MakeLayer(3, 2, 13, 9, channels, 2, lossy, 128, u"upper")};
    }
    // Sample size is 1 or 2 bytes. The merged image has its own seed, so in lossless documents it
    // cannot be mistaken for a layer, and it gets no alpha plane.
    doc.merged = MakeImage(0, 0, doc.width, doc.height, channels, bitsPerChannel / 8, 4, lossy);
    return doc;
}

// Length of a row without padding: 21 pixels of 16 bits take 42 bytes.
size_t RowBytes(const Image& image) { return static_cast<size_t>(image.width) * image.sampleBytes; }

// The document's images, a few rows per call, each plane's rows packed.
class Source : public qlxdriver::SaveSource {
public:
    // Holds a reference, so the document must outlive the source.
    explicit Source(const Document& doc) : doc_(doc) {}

    qlxdriver::SaveDescription Describe() const override {
        qlxdriver::SaveDescription d;
        d.channels = doc_.channels;
        d.bitsPerChannel = doc_.bitsPerChannel;
        d.width = doc_.width;
        d.height = doc_.height;
        d.layers = static_cast<int32_t>(doc_.layers.size());
        d.quality = doc_.quality;
        return d;
    }

    bool Layer(int32_t index, qlxdriver::SaveLayer& out, qlxdriver::Fault&) override {
        const tablehost::Layer& layer = doc_.layers[static_cast<size_t>(index)];
        out.left = layer.image.left;
        out.top = layer.image.top;
        out.width = layer.image.width;
        out.height = layer.image.height;
        out.alpha = layer.alpha;
        out.opacity = layer.opacity;
        out.name = layer.name;
        return true;
    }

    int32_t RowsPerCall(const qlxdriver::WrittenImage&) override { return kRowsPerCall; }

    qlxdriver::RowSource Rows(const qlxdriver::WrittenImage& written, int32_t first, int32_t,
                              qlxdriver::Fault&) override {
        const Image& image = written.IsMerged() ? doc_.merged : doc_.layers[static_cast<size_t>(written.index)].image;
        // Plane counts vary between images: in a three-channel document a layer has four with its
        // alpha, the merged image three. Each pointer below starts `first` rows down, so row 5 of
        // a 21-byte row is at byte 105.
        rows_.resize(image.planes.size());
        for (size_t p = 0; p < rows_.size(); ++p)
            rows_[p] = const_cast<uint8_t*>(image.planes[p].data()) + static_cast<size_t>(first) * RowBytes(image);
        // The pointers refer to the document's own samples and to the member array, so they stay
        // good after the return, until the next call refills the array.
        return {rows_.data(), static_cast<int32_t>(RowBytes(image))};
    }

private:
    const Document& doc_;
    std::vector<uint8_t*> rows_;
};

// Reads every image whole, in one call, then packs each plane's rows.
class Visitor : public qlxdriver::ReadVisitor {
public:
    explicit Visitor(Document* doc) : doc_(doc) {}

    bool Described(const qlxdriver::Description& d, qlxdriver::Fault&) override {
        doc_->channels = d.info.channelCount;
        doc_->bitsPerChannel = d.info.bitsPerChannel;
        doc_->width = d.info.width;
        doc_->height = d.info.height;
        return true;
    }

    qlxdriver::Step Started(const qlxdriver::StartedImage& started, qlxdriver::Fault&) override {
        const PageInfo& page = started.page;
        // Assumes the merged image; a layer is appended first and takes its place as the target.
        Image* image = &doc_->merged;
        if (!started.IsMerged()) {
            Layer layer;
            layer.alpha = page.hasAlpha != 0;
            layer.opacity = page.opacity;
            layer.name = started.name;
            // Layers are kept in the order they start, and Compare matches them by index. Growing
            // the vector can move earlier layers, which is harmless because image_ is set anew for
            // each image.
            doc_->layers.push_back(std::move(layer));
            image = &doc_->layers.back().image;
        }
        *image = Image{page.left, page.top, started.width, started.height, started.sampleBytes, {}};
        image_ = image;
        // Buffers use the page's row length, which may be longer than the packed row. The row
        // pointers are collected only afterwards, since this call replaces the old buffers.
        planes_.assign(static_cast<size_t>(started.planes),
                       std::vector<uint8_t>(static_cast<size_t>(page.rowBytes) * started.height));
        rows_.clear();
        for (std::vector<uint8_t>& plane : planes_) rows_.push_back(plane.data());
        return qlxdriver::Step::Read;
    }

    // Asking for the full height brings the image in one call. Target always returns the start of
    // the buffers, and Took appends planes, so delivery in parts would overwrite rows and add
    // extra planes.
    int32_t RowsPerCall(const qlxdriver::StartedImage& started) override { return started.height; }

    qlxdriver::RowTarget Target(const qlxdriver::StartedImage& started, int32_t, int32_t) override {
        return {rows_.data(), started.page.rowBytes};
    }

    bool Took(const qlxdriver::StartedImage& started, int32_t, int32_t, qlxdriver::Fault&) override {
        for (const std::vector<uint8_t>& plane : planes_) {
            std::vector<uint8_t> packed;
            for (int32_t y = 0; y < started.height; ++y) {
                const uint8_t* row = plane.data() + static_cast<size_t>(y) * started.page.rowBytes;
                // Steps by the page's row length but copies only the packed part: with rows of 24
                // bytes for 21 one-byte samples, the last 3 are dropped. Compare needs this, as
                // the originals have no padding.
                packed.insert(packed.end(), row, row + RowBytes(*image_));
            }
            image_->planes.push_back(std::move(packed));
        }
        return true;
    }

private:
    Document* doc_;
    // Set by Started and dereferenced by Took, so an image must start before its rows are taken.
    Image* image_ = nullptr;
    std::vector<std::vector<uint8_t>> planes_;
    std::vector<uint8_t*> rows_;
};

// The mean absolute difference of two planes, of the high byte of every sample.
double MeanError(const std::vector<uint8_t>& have, const std::vector<uint8_t>& want, int32_t sampleBytes) {
    double sum = 0;
    size_t samples = want.size() / static_cast<size_t>(sampleBytes);
    // Starts at the last byte of the first sample, the high one: 0, 1, 2 for 8 bits and 1, 3, 5
    // for 16. `have` is indexed by the size of `want`, so it must be at least as long.
    for (size_t i = sampleBytes - 1u; i < want.size(); i += static_cast<size_t>(sampleBytes))
        sum += std::abs(int(have[i]) - int(want[i]));
    // An image without samples counts as equal instead of dividing by zero.
    return samples == 0 ? 0 : sum / static_cast<double>(samples);
}

std::string CompareImages(const Image& have, const Image& want, int32_t colourPlanes, bool lossy,
                          const std::string& what) {
    // Runs before any samples are read, because the loop below indexes the planes of `have` by the
    // count in `want`.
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
        // Planes past the colour ones are alpha and must match exactly: in a lossy three-channel
        // layer, planes 0 to 2 are judged by mean error and plane 3 byte by byte.
        if (lossy && static_cast<int32_t>(p) < colourPlanes) {
            double error = MeanError(have.planes[p], want.planes[p], want.sampleBytes);
            // The limit itself passes: differences of 2 and 4 average 3 and are accepted.
            if (error > kLossyMeanError)
                return plane + ": have a mean error of " + std::to_string(error) + ", want at most 3";
        } else if (have.planes[p] != want.planes[p]) {
            // The planes are known to differ here, so with equal lengths the mismatch lands on a
            // real byte, whose index and values go into the message.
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

// The cross-backend test uses these names as file names, so they must stay unique. Quality 90
// selects ramps and the mean-error comparison; 100 selects noise and exact comparison.
std::vector<Document> SampleDocuments() {
    return {MakeDocument("rgb8-lossless", 3, 8, 100),   MakeDocument("grey8-lossless", 1, 8, 100),
            MakeDocument("rgb16-lossless", 3, 16, 100), MakeDocument("grey16-lossless", 1, 16, 100),
            MakeDocument("rgb8-lossy", 3, 8, 90),       MakeDocument("grey8-lossy", 1, 8, 90)};
}

std::string Save(GetPlugStructFunction open, const Document& doc, std::vector<uint8_t>* bytes) {
    qlxtest::MemoryStream stream;
    Source source(doc);
    qlxdriver::Fault fault;
    const bool saved =
        qlxdriver::SaveSession(qlxdriver::LinkedPlugin(nullptr, open), stream.stream(), source, {}, fault);
    *bytes = stream.data;
    return saved ? "" : fault.Text();
}

// Layers are appended, so `doc` should come in empty. After a failure it keeps what had been read
// until then.
std::string Load(GetPlugStructFunction open, const std::vector<uint8_t>& bytes, Document* doc) {
    qlxtest::MemoryStream stream(bytes);
    Visitor visitor(doc);
    qlxdriver::Fault fault;
    const bool read = qlxdriver::ReadSession(qlxdriver::LinkedPlugin(nullptr, open), stream.stream(), visitor, {}, fault);
    return read ? "" : fault.Text();
}

std::string Compare(const Document& have, const Document& want) {
    if (have.channels != want.channels) return Number("channels", have.channels, want.channels);
    if (have.bitsPerChannel != want.bitsPerChannel)
        return Number("bits per channel", have.bitsPerChannel, want.bitsPerChannel);
    if (have.width != want.width || have.height != want.height) {
        return "size: have " + std::to_string(have.width) + " x " + std::to_string(have.height) + ", want " +
               std::to_string(want.width) + " x " + std::to_string(want.height);
    }
    // Comes before the loop, which indexes the layers of `have` by the count in `want`.
    if (have.layers.size() != want.layers.size())
        return Number("layers", static_cast<int32_t>(have.layers.size()), static_cast<int32_t>(want.layers.size()));
    // Taken from `want` because reading back does not set a quality: `have` still holds the
    // default of 100, which would demand exact colour from lossy documents.
    bool lossy = want.quality < 100;
    for (size_t i = 0; i < want.layers.size(); ++i) {
        const Layer& h = have.layers[i];
        const Layer& w = want.layers[i];
        std::string what = "layer " + std::to_string(i);
        if (h.alpha != w.alpha) return Number((what + " alpha").c_str(), h.alpha, w.alpha);
        if (h.opacity != w.opacity) return Number((what + " opacity").c_str(), h.opacity, w.opacity);
        if (h.name != w.name) return what + ": have another name";
        // The channel count serves as the number of colour planes, which leaves a layer's alpha to
        // the exact comparison.
        std::string differs = CompareImages(h.image, w.image, want.channels, lossy, what);
        if (!differs.empty()) return differs;
    }
    return CompareImages(have.merged, want.merged, want.channels, lossy, "merged image");
}

}  // namespace tablehost
