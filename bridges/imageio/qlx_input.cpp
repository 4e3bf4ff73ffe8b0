/*
 * Serves a document's images to OpenImageIO by running the driver over the file once on opening,
 * with a visitor that keeps descriptions and skips pixels, and again when rows are asked of a
 * subimage that is not held. Open turns the descriptions into one spec per subimage in specs_. A
 * read goes through Prepare, which makes the subimage current in m_spec and has LoadPixels fill
 * pixels_, and then CopyRows, which cuts out the rows. CopyRows reckons its offsets from m_spec,
 * so m_spec and pixels_ must belong to the same subimage by then; that is why the seek precedes
 * the load.
 */
#include "bridges/imageio/qlx_input.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "bridges/imageio/attributes.h"
#include "bridges/imageio/guarded.h"
#include "driver/interleave.h"
#include "bridges/imageio/shared_plugin.h"
#include "driver/composite.h"
#include "driver/raster.h"
#include "driver/files/document_file.h"
#include "driver/read_document.h"
#include "driver/read_session.h"
#include "driver/session.h"
#include "format/bytes.h"
#include "format/container.h"

namespace qlximageio {

using OIIO::ImageSpec;
using OIIO::TypeDesc;
using qlxdriver::Fault;
using qlxdriver::InterleaveRow;
using qlxdriver::Layer;
using qlxdriver::ReadOptions;
using qlxdriver::StartedImage;
using qlxdriver::Step;

namespace {

// The description of the document, of every layer and of the merged image, without the rows
// of any image.
class Describer : public qlxdriver::ReadVisitor {
public:
    qlxdriver::Description description;
    std::vector<Layer> layers;
    // The image the plug-in hands over as the merged image; it may be smaller than the document
    // (the last layer's image, standing in for a merged image it cannot use).
    int32_t mergedWidth = 0, mergedHeight = 0;

    bool Described(const qlxdriver::Description& d, Fault&) override {
        description = d;
        return true;
    }
    Step Started(const StartedImage& image, Fault&) override {
        if (image.IsMerged()) {
            mergedWidth = image.width, mergedHeight = image.height;
        } else {
            // Properties fills in layers.back(), so the entry has to be pushed here, before the
            // layer's properties arrive. The order of the list becomes the order of the subimages:
            // entry 0 is subimage 1.
            layers.push_back(qlxdriver::LayerOf(image));
        }
        return Step::Skip;
    }
    // Started skips every image, so no rows are due and an empty target is enough.
    qlxdriver::RowTarget Target(const StartedImage&, int32_t, int32_t) override { return {}; }
    bool Properties(const StartedImage& image, const qlxdriver::LayerProperties& properties, Fault& fault) override {
        if (qlxdriver::TakeProperties(properties, layers.back())) return true;
        fault = {image.place, "the host could not take the layer's properties"};
        return false;
    }
};

// The rows of one image (a layer by its index, or the merged image for -1) as native rows.
class Capture : public qlxdriver::ReadVisitor {
public:
    // `out` is held by reference and filled while the driver runs, so the vector must outlive this
    // visitor.
    Capture(int32_t index, std::vector<uint8_t>& out) : index_(index), out_(out) {}

    Step Started(const StartedImage& image, Fault&) override {
        if (image.index != index_) return Step::Skip;
        // The driver has checked the image's planes against its limit before this.
        rowBytes_ = image.RowBytes() * static_cast<size_t>(image.planes);
        // The output rows are packed without padding: 100 x 50 pixels in four 8-bit planes give a
        // rowBytes_ of 400 and 20000 bytes in all. The band below is laid out by
        // image.page.rowBytes instead, the stride Target hands to the driver.
        out_.assign(rowBytes_ * static_cast<size_t>(image.height), 0);
        band_ = qlxdriver::PlaneBand(image.planes, image.page.rowBytes, image.height);
        return Step::Read;
    }
    int32_t RowsPerCall(const StartedImage&) override { return band_.rows(); }
    qlxdriver::RowTarget Target(const StartedImage& image, int32_t, int32_t) override {
        return {band_.Set(), image.page.rowBytes};
    }
    // Moves the rows just delivered from the band's separate planes into the interleaved output.
    // Rows in the band count from its own start, `first` from the top of the image: with `first`
    // 64, band row 2 becomes output row 66.
    bool Took(const StartedImage& image, int32_t first, int32_t count, Fault&) override {
        std::vector<const uint8_t*> rows(static_cast<size_t>(image.planes));
        for (int32_t r = 0; r < count; ++r) {
            for (int p = 0; p < image.planes; ++p) rows[p] = band_.Row(p, r);
            InterleaveRow(rows.data(), image.planes, image.width, image.sampleBytes,
                          out_.data() + rowBytes_ * static_cast<size_t>(first + r));
        }
        return true;
    }

private:
    int32_t index_;
    std::vector<uint8_t>& out_;
    size_t rowBytes_ = 0;
    // Holds this minimal band until Started puts one sized for the chosen image in its place.
    qlxdriver::PlaneBand band_{1, 1, 1};
};

// Sets the names, the alpha index and the channel count together, so that they agree whatever
// count the spec was made with. Three colour planes with alpha give R, G, B, A with alpha_channel
// 3 and nchannels 4; one plane with alpha gives Y, A with alpha_channel 1.
void NameChannels(ImageSpec& spec, int colourPlanes, bool alpha) {
    spec.channelnames = colourPlanes == 3 ? std::vector<std::string>{"R", "G", "B"} : std::vector<std::string>{"Y"};
    spec.alpha_channel = -1;
    if (alpha) {
        spec.alpha_channel = static_cast<int>(spec.channelnames.size());
        spec.channelnames.push_back("A");
    }
    spec.nchannels = static_cast<int>(spec.channelnames.size());
}

// The merged image's description: the display window, or the image the plug-in hands over in the
// window's corner.
ImageSpec MergedSpec(const Describer& described, bool composed) {
    const qlxdriver::Description& d = described.description;
    const int colour = d.ColourPlanes();
    const TypeDesc type = d.SampleBytes() == 2 ? TypeDesc::UINT16 : TypeDesc::UINT8;
    // A composed image fills the whole display window. Otherwise the size must be that of the
    // image handed over, since LoadPixels later compares the bytes it reads with this spec.
    ImageSpec spec(composed ? d.info.width : described.mergedWidth, composed ? d.info.height : described.mergedHeight,
                   colour, type);
    spec.full_width = d.info.width;
    spec.full_height = d.info.height;
    NameChannels(spec, colour, false);
    spec.attribute(kMergedStored, composed ? 0 : 1);
    return spec;
}

// A layer's description: its data window at its place inside the document's display window.
ImageSpec LayerSpec(const qlxdriver::Description& d, const Layer& layer) {
    const int colour = d.ColourPlanes();
    // The edges are document coordinates and right and bottom are exclusive: left -10 and right 90
    // give a width of 100 with x at -10, partly outside the display window, which starts at 0.
    ImageSpec spec(layer.right - layer.left, layer.bottom - layer.top, colour, TypeDesc::UINT8);
    spec.x = layer.left;
    spec.y = layer.top;
    spec.full_x = 0;
    spec.full_y = 0;
    spec.full_width = d.info.width;
    spec.full_height = d.info.height;
    NameChannels(spec, colour, layer.hasMask);
    PutLayer(layer, spec);
    return spec;
}

}  // namespace

// Reads just the first eight bytes and compares signature and version, without loading the
// plug-in. A file that cannot be opened or is shorter than eight bytes is answered with false and
// no error message.
bool QlxInput::valid_file(const std::string& filename) const {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(filename.c_str(), "rb"), std::fclose);
    uint8_t head[8] = {};
    if (!file || std::fread(head, 1, sizeof head, file.get()) != sizeof head) return false;
    return qlx::LoadU32(head + qlx::header::kSignature) == qlx::kSignatureValue &&
           qlx::Load32(head + qlx::header::kVersion) == qlx::kVersionValue;
}

bool QlxInput::open(const std::string& name, ImageSpec& newspec) {
    return Guarded(*this, [&] { return Open(name, newspec); });
}

bool QlxInput::Open(const std::string& name, ImageSpec& newspec) {
    // Drops what an earlier document left behind. It also puts current_ back to -1, without which
    // the seek at the end could take subimage 0 for current and leave the old m_spec in place.
    close();
    std::string error;
    plugin_ = SharedPlugin(error);
    if (plugin_ == nullptr) {
        errorfmt("{}", error);
        return false;
    }
    Describer describer;
    ReadOptions options;
    options.findMergedStored = true;
    Fault fault;
    if (!qlxdriver::ReadFileSession(*plugin_, name, describer, options, fault)) {
        errorfmt("{}", fault.Text());
        return false;
    }
    const qlxdriver::Description& d = describer.description;
    // A 16-bit document's one image is stored whole. An 8-bit one without a merged image of its
    // own size gets the layers composed: the plug-in would hand the last layer in its place.
    composed_ = d.info.bitsPerChannel == 8 && (!d.mergedStored || describer.mergedWidth != d.info.width ||
                                               describer.mergedHeight != d.info.height);
    // A composed merged image is refused here, as the driver refuses a stored one on starting it,
    // before anyone sizes a buffer for it.
    if (composed_ && qlxdriver::PlaneBytes(d.info.width, d.info.height, d.ColourPlanes()) < 0) {
        errorfmt("merged image: an image of {} x {} pixels does not fit the host's limit", d.info.width,
                 d.info.height);
        return false;
    }
    // Nothing of the new document is kept until the checks above have passed, so after a failure
    // there specs_ is empty and every seek is refused.
    path_ = name;
    specs_.push_back(MergedSpec(describer, composed_));
    for (const Layer& layer : describer.layers) specs_.push_back(LayerSpec(d, layer));
    for (ImageSpec& spec : specs_) {
        PutResolution({d.resolutionX, d.resolutionY}, spec);
        // The count is written in a second pass because specs_ has its final size only once all
        // layers are in: three layers make it 4 in every spec.
        spec.attribute("oiio:subimages", static_cast<int>(specs_.size()));
    }
    if (!seek_subimage(0, 0)) return false;
    newspec = m_spec;
    return true;
}

bool QlxInput::close() {
    specs_.clear();
    pixels_ = {};
    path_.clear();
    // Both go back to -1, which matches no subimage, so the next seek copies a spec and the next
    // read loads pixels.
    current_ = loaded_ = -1;
    return true;
}

// Changes the spec alone and reads no pixels, so stepping through the subimages stays cheap.
// Refusals carry no message here; Prepare adds one for reads. The only MIP level is 0.
bool QlxInput::seek_subimage(int subimage, int miplevel) {
    if (subimage < 0 || subimage >= static_cast<int>(specs_.size()) || miplevel != 0) return false;
    if (subimage != current_) {
        current_ = subimage;
        m_spec = specs_[static_cast<size_t>(subimage)];
    }
    return true;
}

// Fills pixels_ with the merged image made from the layers. The request leaves out the file's own
// merged image, as it would not be used. On failure pixels_ stays empty, as LoadPixels left it.
bool QlxInput::ComposeMerged() {
    qlxdriver::ReadRequest request;
    request.merged = false;
    qlxdriver::Document document;
    qlxdriver::ReadOutcome outcome;
    Fault fault;
    if (!qlxdriver::ReadDocumentFile(*plugin_, path_, request, document, outcome, fault)) {
        errorfmt("{}", fault.Text());
        return false;
    }
    qlxdriver::Raster merged;
    std::string error;
    if (!qlxdriver::Composite(document, merged, error)) {
        errorfmt("composing the merged image: {}", error);
        return false;
    }
    const size_t rowBytes = merged.RowBytes() * static_cast<size_t>(merged.PlaneCount());
    pixels_.assign(rowBytes * static_cast<size_t>(merged.height), 0);
    std::vector<const uint8_t*> rows(static_cast<size_t>(merged.PlaneCount()));
    for (int32_t y = 0; y < merged.height; ++y) {
        for (int p = 0; p < merged.PlaneCount(); ++p) rows[p] = merged.Row(p, y);
        // One byte per sample holds here because Open sets composed_ for 8-bit documents only.
        InterleaveRow(rows.data(), merged.PlaneCount(), merged.width, 1, pixels_.data() + rowBytes * y);
    }
    return true;
}

bool QlxInput::LoadPixels(int subimage) {
    if (subimage == loaded_) return true;
    // Forgotten before the read starts, so that a read that fails midway is not taken for loaded
    // pixels the next time.
    loaded_ = -1;
    pixels_ = {};
    if (subimage == 0 && composed_) {
        if (!ComposeMerged()) return false;
    } else {
        // Layer k is subimage k + 1; the merged image is read alone.
        Capture capture(subimage - 1, pixels_);
        ReadOptions options;
        // For subimage 2 this asks for layers, two at most, and no merged image, and Capture skips
        // index 0 and keeps index 1. For subimage 0 it asks for the merged image alone, which
        // Capture knows as -1.
        options.layers = subimage > 0;
        options.maxLayers = subimage;
        options.merged = subimage == 0;
        options.findMergedStored = true;
        Fault fault;
        if (!qlxdriver::ReadFileSession(*plugin_, path_, capture, options, fault)) {
            pixels_ = {};
            errorfmt("{}", fault.Text());
            return false;
        }
    }
    // The file is read anew after opening and may have changed meanwhile. A different size is
    // caught here, and so is an image that never turned up, which leaves pixels_ empty. Without
    // the check CopyRows could read past the end of the buffer.
    if (pixels_.size() != m_spec.image_bytes()) {
        pixels_ = {};
        errorfmt("subimage {} no longer matches the document as it was opened", subimage);
        return false;
    }
    loaded_ = subimage;
    return true;
}

bool QlxInput::Prepare(int subimage, int miplevel) {
    if (!seek_subimage(subimage, miplevel)) {
        errorfmt("no subimage {} at MIP level {}", subimage, miplevel);
        return false;
    }
    return LoadPixels(subimage);
}

// Rows are numbered in document coordinates with yend exclusive. For a layer at y 20 with 50 rows
// of 400 bytes, rows 25 up to 28 are copied from offset 2000, 1200 bytes in all; an empty range is
// refused.
bool QlxInput::CopyRows(int ybegin, int yend, void* data) {
    if (ybegin < m_spec.y || yend > m_spec.y + m_spec.height || ybegin >= yend) {
        errorfmt("rows {} to {} lie outside the image's rows {} to {}", ybegin, yend - 1, m_spec.y,
                 m_spec.y + m_spec.height - 1);
        return false;
    }
    const size_t rowBytes = m_spec.scanline_bytes();
    std::memcpy(data, pixels_.data() + rowBytes * static_cast<size_t>(ybegin - m_spec.y),
                rowBytes * static_cast<size_t>(yend - ybegin));
    return true;
}

bool QlxInput::read_native_scanline(int subimage, int miplevel, int y, int /*z*/, void* data) {
    // Held over both steps, since another thread asking for a different subimage would replace
    // m_spec and pixels_ between the load and the copy.
    lock_guard lock(*this);
    return Guarded(*this, [&] { return Prepare(subimage, miplevel) && CopyRows(y, y + 1, data); });
}

bool QlxInput::read_native_scanlines(int subimage, int miplevel, int ybegin, int yend, int /*z*/, void* data) {
    lock_guard lock(*this);
    return Guarded(*this, [&] { return Prepare(subimage, miplevel) && CopyRows(ybegin, yend, data); });
}

}  // namespace qlximageio
