/*
 * Sizes, allocates, digests and widens planar images. AllocateRaster asks PlaneBytes for the byte
 * total before it touches the raster, so a refused size leaves the caller's raster as it was.
 * ExpandToRgb reads plane 0 of an image that is not yet RGB, so such an image must already have
 * its planes.
 */
#include "driver/raster.h"

namespace qlxdriver {

std::vector<uint64_t> DigestPlanes(const Raster& raster) {
    std::vector<uint64_t> out;
    for (const auto& plane : raster.planes) {
        PlaneDigest digest;
        digest.Add(plane.data(), plane.size());
        out.push_back(digest.Value());
    }
    return out;
}

int64_t PlaneBytes(int64_t rowBytes, int64_t height, int64_t planes) {
    if (rowBytes < 0 || height < 0 || planes < 0) return -1;
    // Dividing the limit keeps the test itself from overflowing: rows of 65536 bytes allow a
    // height of 16384, and 16385 is refused before anything is multiplied.
    if (rowBytes != 0 && height > kMaxRasterBytes / rowBytes) return -1;
    const int64_t one = rowBytes * height;
    if (planes != 0 && one > kMaxRasterBytes / planes) return -1;
    return one * planes;
}

bool AllocateRaster(Raster& raster, int32_t width, int32_t height, int colourPlanes, bool alpha, int bytesPerSample,
                    std::string& error) {
    const int planes = colourPlanes + (alpha ? 1 : 0);
    const int64_t total = PlaneBytes(int64_t{width} * bytesPerSample, height, planes);
    // A zero side gives a total of 0, which PlaneBytes accepts, so the sides need their own test.
    if (width <= 0 || height <= 0 || total < 0) {
        error = "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels, " +
                std::to_string(planes) + " planes, does not fit the host's limit of " +
                std::to_string(kMaxRasterBytes >> 20) + " MiB";
        return false;
    }
    raster = Raster{};
    raster.width = width;
    raster.height = height;
    raster.colourPlanes = colourPlanes;
    raster.alpha = alpha;
    raster.bytesPerSample = bytesPerSample;
    raster.planes.assign(static_cast<size_t>(planes), std::vector<uint8_t>(static_cast<size_t>(total / planes)));
    return true;
}

Raster ExpandToRgb(const Raster& raster) {
    if (raster.colourPlanes == 3) return raster;
    Raster out = raster;
    out.colourPlanes = 3;
    out.planes.clear();
    out.planes.assign(3, raster.planes[0]);
    if (raster.alpha) out.planes.push_back(raster.planes.back());
    return out;
}

}  // namespace qlxdriver
