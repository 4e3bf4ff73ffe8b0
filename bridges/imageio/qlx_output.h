// Writing QLX documents from the image library: the subimages are held as they come and saved
// on close, atomically and verified, as one document (see document_of_images.h for what they
// make). "compression" "lossless" (the default) or "jpeg:N" chooses the coding.
#ifndef QLX_BRIDGES_IMAGEIO_QLX_OUTPUT_H
#define QLX_BRIDGES_IMAGEIO_QLX_OUTPUT_H

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

#include "bridges/imageio/document_of_images.h"

namespace qlximageio {

class QlxOutput final : public OIIO::ImageOutput {
public:
    QlxOutput() = default;
    ~QlxOutput() override { close(); }

    const char* format_name() const override { return "qlx"; }
    int supports(OIIO::string_view feature) const override;
    bool open(const std::string& name, const OIIO::ImageSpec& spec, OpenMode mode) override;
    bool open(const std::string& name, int subimages, const OIIO::ImageSpec* specs) override;
    bool write_scanline(int y, int z, OIIO::TypeDesc format, const void* data, OIIO::stride_t xstride) override;
    // Many rows at once: converted together, as the library converts a whole image.
    bool write_scanlines(int ybegin, int yend, int z, OIIO::TypeDesc format, const void* data,
                         OIIO::stride_t xstride, OIIO::stride_t ystride) override;
    bool close() override;

private:
    bool Open(const std::string& name, const OIIO::ImageSpec& spec, OpenMode mode);
    bool TakeRows(int ybegin, int yend, int z, OIIO::TypeDesc format, const void* data, OIIO::stride_t xstride,
                  OIIO::stride_t ystride);
    bool Save();

    std::string path_;
    std::vector<Image> images_;
    std::vector<unsigned char> scratch_;
};

}  // namespace qlximageio

#endif  // QLX_BRIDGES_IMAGEIO_QLX_OUTPUT_H
