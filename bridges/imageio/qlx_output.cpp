/*
 * Collects subimages in memory and turns them into one document when the output is closed. Each
 * open checks a spec and adds an image to images_, the writes convert rows to that image's native
 * samples and spread them over its planes, and close hands the whole list to Save. Rows go to the
 * image added last, whose spec is m_spec, so a subimage is finished before the next is appended.
 * An empty images_ means that nothing is open.
 */
#include "bridges/imageio/qlx_output.h"

#include <algorithm>

#include "bridges/imageio/attributes.h"
#include "bridges/imageio/guarded.h"
#include "driver/interleave.h"
#include "bridges/imageio/shared_plugin.h"
#include "driver/files/save_file.h"

namespace qlximageio {

using OIIO::ImageSpec;
using qlxdriver::DeinterleaveRow;

int QlxOutput::supports(OIIO::string_view feature) const {
    return feature == "multiimage" || feature == "appendsubimage" || feature == "alpha" || feature == "origin" ||
           feature == "negativeorigin" || feature == "displaywindow";
}

bool QlxOutput::open(const std::string& name, int subimages, const ImageSpec* specs) {
    // With all specs known at once, a 16-bit image among several is refused before any pixels are
    // written. Only the first spec is opened here; each later subimage comes through an open in
    // append mode, which checks the rule again.
    const auto sixteen = [](const ImageSpec& spec) { return spec.format == OIIO::TypeDesc::UINT16; };
    if (subimages > 1 && std::any_of(specs, specs + subimages, sixteen)) {
        errorfmt("{}", kSixteenBitHoldsOneImage);
        return false;
    }
    return open(name, specs[0], Create);
}

bool QlxOutput::open(const std::string& name, const ImageSpec& spec, OpenMode mode) {
    return Guarded(*this, [&] { return Open(name, spec, mode); });
}

bool QlxOutput::Open(const std::string& name, const ImageSpec& spec, OpenMode mode) {
    if (mode == AppendMIPLevel) {
        errorfmt("a document keeps no MIP levels");
        return false;
    }
    if (mode == Create) {
        images_.clear();
        path_ = name;
    } else if (images_.empty()) {
        errorfmt("a subimage can only be appended to a document that is open");
        return false;
    } else if (spec.format == OIIO::TypeDesc::UINT16 || images_.front().spec.format == OIIO::TypeDesc::UINT16) {
        errorfmt("{}", kSixteenBitHoldsOneImage);
        return false;
    }
    Image image;
    std::string error;
    // The image is built aside and joins images_ only when both steps succeed, so a refused
    // subimage leaves the earlier ones as they were.
    if (!CheckImageSpec(spec, error) || !AllocateImage(spec, image, error)) {
        errorfmt("{}", error);
        return false;
    }
    images_.push_back(std::move(image));
    // Copied from the stored image, not from `spec`, so that the rows are converted to the very
    // layout the image was allocated for.
    m_spec = images_.back().spec;
    return true;
}

bool QlxOutput::write_scanline(int y, int z, OIIO::TypeDesc format, const void* data, OIIO::stride_t xstride) {
    return write_scanlines(y, y + 1, z, format, data, xstride, OIIO::AutoStride);
}

bool QlxOutput::write_scanlines(int ybegin, int yend, int z, OIIO::TypeDesc format, const void* data,
                                OIIO::stride_t xstride, OIIO::stride_t ystride) {
    return Guarded(*this, [&] { return TakeRows(ybegin, yend, z, format, data, xstride, ystride); });
}

bool QlxOutput::TakeRows(int ybegin, int yend, int z, OIIO::TypeDesc format, const void* data, OIIO::stride_t xstride,
                         OIIO::stride_t ystride) {
    if (images_.empty() || ybegin < m_spec.y || yend > m_spec.y + m_spec.height || ybegin >= yend) {
        errorfmt("rows {} to {} lie outside the image being written", ybegin, yend - 1);
        return false;
    }
    // The caller's dither setting counts only where samples are reduced to 8 bits; 16-bit output
    // gets none.
    const unsigned dither =
        m_spec.format == OIIO::TypeDesc::UINT8 ? static_cast<unsigned>(m_spec.get_int_attribute("oiio:dither", 0)) : 0;
    // The result is contiguous native rows, either in scratch_ or the caller's own data when no
    // conversion is needed, so it is only read and not kept.
    const auto* native = static_cast<const uint8_t*>(
        to_native_rectangle(m_spec.x, m_spec.x + m_spec.width, ybegin, yend, z, z + 1, format, data, xstride, ystride,
                            OIIO::AutoStride, scratch_, dither, m_spec.x, ybegin, z));
    qlxdriver::Raster& pixels = images_.back().pixels;
    std::vector<uint8_t*> rows(static_cast<size_t>(pixels.PlaneCount()));
    for (int y = ybegin; y < yend; ++y, native += m_spec.scanline_bytes()) {
        // Rows arrive in document coordinates while the raster counts from 0: with m_spec.y at -5,
        // row -5 goes to raster row 0.
        for (int p = 0; p < pixels.PlaneCount(); ++p) rows[p] = pixels.Row(p, y - m_spec.y);
        DeinterleaveRow(native, pixels.PlaneCount(), pixels.width, pixels.bytesPerSample, rows.data());
    }
    return true;
}

bool QlxOutput::Save() {
    std::string error;
    const qlxdriver::Plugin* plugin = SharedPlugin(error);
    qlxdriver::Document document;
    qlxdriver::SaveRequest request;
    // The tests run in this order and stop at the first failure, so `error` holds that one's
    // cause. The coding quality is taken from the first subimage's spec and serves the whole
    // document.
    if (plugin == nullptr || !QualityOf(images_.front().spec, request.quality, error) ||
        !DocumentOfImages(images_, document, error)) {
        errorfmt("{}", error);
        return false;
    }
    images_.clear();  // the document holds the pixels now
    qlxdriver::Fault fault;
    if (!qlxdriver::SaveDocumentFile(*plugin, document, path_, request, fault)) {
        errorfmt("{}", fault.Text());
        return false;
    }
    return true;
}

// The images are dropped whether or not the save succeeded, so a second close, such as the
// destructor's, finds nothing to do and does not save again.
bool QlxOutput::close() {
    if (images_.empty()) return true;
    const bool saved = Guarded(*this, [&] { return Save(); });
    images_.clear();
    path_.clear();
    return saved;
}

}  // namespace qlximageio
