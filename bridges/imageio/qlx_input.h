// Reading QLX documents into the image library: subimage 0 is the merged image (composed from the
// layers when the document stores none), subimages 1..N the layers bottom first, each with its
// data window at its place inside the document's display window. The document is described once
// on opening without decoding any image; the pixels of one subimage at a time are read when its
// rows are first asked for.
#ifndef QLX_BRIDGES_IMAGEIO_QLX_INPUT_H
#define QLX_BRIDGES_IMAGEIO_QLX_INPUT_H

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/plugin.h"

namespace qlximageio {

class QlxInput final : public OIIO::ImageInput {
public:
    QlxInput() = default;
    ~QlxInput() override { close(); }

    const char* format_name() const override { return "qlx"; }
    bool valid_file(const std::string& filename) const override;
    bool open(const std::string& name, OIIO::ImageSpec& newspec) override;
    bool close() override;
    int current_subimage() const override { return current_; }
    bool seek_subimage(int subimage, int miplevel) override;
    bool read_native_scanline(int subimage, int miplevel, int y, int z, void* data) override;
    bool read_native_scanlines(int subimage, int miplevel, int ybegin, int yend, int z, void* data) override;

private:
    bool Open(const std::string& name, OIIO::ImageSpec& newspec);
    // Makes `subimage` current and its pixels those in `pixels_`.
    bool Prepare(int subimage, int miplevel);
    bool LoadPixels(int subimage);
    bool ComposeMerged();
    bool CopyRows(int ybegin, int yend, void* data);

    const qlxdriver::Plugin* plugin_ = nullptr;
    std::string path_;
    std::vector<OIIO::ImageSpec> specs_;
    bool composed_ = false;  // subimage 0 is composed from the layers
    int current_ = -1;
    int loaded_ = -1;             // the subimage whose pixels are in pixels_
    std::vector<uint8_t> pixels_;  // native rows, top row first
};

}  // namespace qlximageio

#endif  // QLX_BRIDGES_IMAGEIO_QLX_INPUT_H
