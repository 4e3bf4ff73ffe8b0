/*
 * Saves and opens benchmark documents through the plug-in by answering the callbacks of the
 * driver's save and read sessions. On a save, the source describes the document and hands out
 * pointers straight into its planes, so no pixels are copied on this side. On an open, the visitor
 * offers one set of planes to the images in turn, so any comparison has to happen before the next
 * image overwrites them. A callback that fails puts its reason in the session's fault, whose text
 * becomes the result. Source and visitor hold references to the caller's document and planes,
 * which must outlive the session.
 */
#include "bench/plugin_driver.h"

#include "driver/read_session.h"
#include "driver/save_session.h"
#include "plug/exports.h"

namespace qlxbench {
namespace {

// The plug-in is linked into the benchmark, so its two entry points are passed as plain function
// addresses and no library is loaded.
qlxdriver::Plugin LinkedQlx() { return qlxdriver::LinkedPlugin(GetPlugInfo, GetPlugStruct); }

// Every image in one WriteRows call, from full-size planes.
class BenchSource : public qlxdriver::SaveSource {
public:
    BenchSource(const Document& document, int32_t quality) : document_(document), quality_(quality) {}

    // Documents are square, so one side gives both dimensions. The sample size turns into bits by
    // a factor of 8: two bytes per sample are described as 16 bits per channel.
    qlxdriver::SaveDescription Describe() const override {
        const Shape& shape = document_.shape;
        qlxdriver::SaveDescription d;
        d.channels = ChannelsOf(shape.depth);
        d.bitsPerChannel = 8 * BytesPerSample(shape.depth);
        d.width = d.height = shape.side;
        d.layers = shape.layers;
        d.quality = quality_;
        return d;
    }

    // Declares each layer as having an alpha channel, which matches the visitor's reading of a
    // layer's last plane as its mask. The index counts from 0 and the name from 1, so index 2
    // becomes "Layer 3".
    bool Layer(int32_t index, qlxdriver::SaveLayer& layer, qlxdriver::Fault&) override {
        const HostImage& image = document_.layers[static_cast<size_t>(index)];
        layer.width = image.width;
        layer.height = image.height;
        layer.alpha = true;
        layer.name = u"Layer " + std::u16string(1, static_cast<char16_t>(u'1' + index));
        return true;
    }

    // Answering with the full height is what makes an image go out in one call.
    int32_t RowsPerCall(const qlxdriver::WrittenImage& image) override { return image.height; }

    // The pointers do not depend on the unnamed arguments, which is right only as long as
    // RowsPerCall gives the full height. With smaller bands, this would have to move the pointers
    // down to the band's first row.
    qlxdriver::RowSource Rows(const qlxdriver::WrittenImage& written, int32_t, int32_t, qlxdriver::Fault&) override {
        const HostImage& image = Image(written);
        return {image.pointers.data(), image.rowDistance()};
    }

private:
    const HostImage& Image(const qlxdriver::WrittenImage& written) const {
        // The merged image is told apart first, because only a layer's index may be used to look
        // into `layers`.
        return written.IsMerged() ? document_.merged : document_.layers[static_cast<size_t>(written.index)];
    }

    const Document& document_;
    int32_t quality_;
};

// "" when planes [first, last) of `have` hold the pixels of `want`.
std::string ComparePlanes(const HostImage& have, const HostImage& want, size_t first, size_t last,
                          const std::string& what) {
    // Stops at the first plane that differs. The length compared is that of the wanted plane, so
    // `have` must be at least as large; the visitor's Started makes sure of that by checking the
    // dimensions.
    for (size_t p = first; p < last; ++p) {
        std::string why = FirstDifference(have.planes[p].data(), want.planes[p].data(), want.planes[p].size(),
                                          what + " plane " + std::to_string(p));
        if (!why.empty()) return why;
    }
    return "";
}

// Every image in one ReadRows call into the same full-size planes, compared with what was saved
// when asked.
class BenchVisitor : public qlxdriver::ReadVisitor {
public:
    BenchVisitor(HostImage& planes, const Document* expect, bool lossless)
        : planes_(planes), expect_(expect), lossless_(lossless) {}

    bool Described(const qlxdriver::Description& d, qlxdriver::Fault& fault) override {
        // The page count covers the layers without the merged image, hence the comparison with the
        // shape's layer count. A timed open passes no expected document and skips this.
        if (expect_ != nullptr && d.info.pageCount != expect_->shape.layers) {
            fault.cause = "ReadImageInfo gave " + std::to_string(d.info.pageCount) + " layers, want " +
                          std::to_string(expect_->shape.layers);
            return false;
        }
        return true;
    }

    qlxdriver::Step Started(const qlxdriver::StartedImage& image, qlxdriver::Fault& fault) override {
        // Checked in timed opens as well, because it guards memory: the session is about to write
        // a full image into planes allocated for exactly this size.
        if (image.width != planes_.width || image.height != planes_.height) {
            fault.cause = image.place + " is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                          ", want " + std::to_string(planes_.width) + "x" + std::to_string(planes_.height);
            return qlxdriver::Step::Stop;
        }
        return qlxdriver::Step::Read;
    }

    int32_t RowsPerCall(const qlxdriver::StartedImage& image) override { return image.height; }

    // The same pointers for each image and any row, which relies on RowsPerCall asking for the
    // whole height at once.
    qlxdriver::RowTarget Target(const qlxdriver::StartedImage&, int32_t, int32_t) override {
        return {planes_.pointers.data(), planes_.rowDistance()};
    }

    // Runs while the planes still hold the image just read, the only moment it can be compared.
    bool Took(const qlxdriver::StartedImage& image, int32_t, int32_t, qlxdriver::Fault& fault) override {
        if (expect_ == nullptr) return true;
        if (image.IsMerged()) {
            // A lossy merged image has no mask plane to hold to exact values, so nothing is
            // compared and the cause stays empty, which counts as success.
            if (lossless_) fault.cause = ComparePlanes(planes_, expect_->merged, 0, expect_->merged.planes.size(), image.place);
        } else {
            const HostImage& want = expect_->layers[static_cast<size_t>(image.index)];
            const size_t alpha = want.planes.size() - 1;
            // The range is half open. For a layer of four planes `alpha` is 3, so a lossless
            // document compares planes 0 to 3 and a lossy one plane 3 alone, whose values must
            // survive exactly even then.
            fault.cause = ComparePlanes(planes_, want, lossless_ ? 0 : alpha, alpha + 1, image.place);
        }
        return fault.cause.empty();
    }

private:
    HostImage& planes_;
    const Document* expect_;
    bool lossless_;
};

}  // namespace

// Starts from an empty stream, so a caller can pass the same one again and again without old bytes
// remaining behind a shorter file.
std::string PluginSave(const Document& document, int32_t quality, qlxtest::MemoryStream& out) {
    out.data.clear();
    out.position = 0;
    BenchSource source(document, quality);
    qlxdriver::Fault fault;
    return qlxdriver::SaveSession(LinkedQlx(), out.stream(), source, {}, fault) ? "" : fault.Text();
}

// Only the read position is reset, so the same saved file can be opened any number of times.
std::string PluginOpen(qlxtest::MemoryStream& in, HostImage& planes, const Document* expect, bool lossless) {
    in.position = 0;
    BenchVisitor visitor(planes, expect, lossless);
    qlxdriver::Fault fault;
    return qlxdriver::ReadSession(LinkedQlx(), in.stream(), visitor, {}, fault) ? "" : fault.Text();
}

}  // namespace qlxbench
