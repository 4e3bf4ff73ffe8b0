/*
 * Reorders samples between separate planes and pixels with their channels side by side, and
 * converts 16-bit samples between little-endian and the machine's order on the way. The two
 * whole-raster functions collect the plane rows of one y at a time and hand them to the row
 * functions, which do the copying and can also be called alone.
 */
#include "driver/interleave.h"

#include <cstring>
#include <vector>

namespace qlxdriver {

namespace {

// The low byte comes first: 0x34, 0x12 gives 0x1234 on any machine.
uint16_t LoadLittle16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

void StoreLittle16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Row y of each of the first `planes` planes.
template <typename Byte, typename Image>
void RowsAt(Image& raster, int planes, int32_t y, std::vector<Byte*>& rows) {
    // `rows` must already have `planes` entries. Byte is const when a raster is read and plain
    // when it is filled, so one template serves both directions.
    for (int p = 0; p < planes; ++p) rows[static_cast<size_t>(p)] = raster.Row(p, y);
}

}  // namespace

void InterleaveRow(const uint8_t* const* planeRows, int planes, int32_t width, int sampleBytes, uint8_t* out) {
    if (sampleBytes == 1) {
        for (int32_t x = 0; x < width; ++x) {
            for (int p = 0; p < planes; ++p) *out++ = planeRows[p][x];
        }
        return;
    }
    // Every sample size other than 1 is handled as 2 bytes here.
    for (int32_t x = 0; x < width; ++x) {
        for (int p = 0; p < planes; ++p, out += 2) {
            const uint16_t sample = LoadLittle16(planeRows[p] + 2 * x);
            // memcpy stores the value in the machine's own byte order and does not need `out` to
            // be aligned for uint16_t.
            std::memcpy(out, &sample, 2);
        }
    }
}

void DeinterleaveRow(const uint8_t* in, int planes, int32_t width, int sampleBytes, uint8_t* const* planeRows) {
    if (sampleBytes == 1) {
        for (int32_t x = 0; x < width; ++x) {
            for (int p = 0; p < planes; ++p) planeRows[p][x] = *in++;
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        for (int p = 0; p < planes; ++p, in += 2) {
            uint16_t sample;
            std::memcpy(&sample, in, 2);
            StoreLittle16(planeRows[p] + 2 * x, sample);
        }
    }
}

void InterleavePlanes(const Raster& raster, int planes, uint8_t* out) {
    std::vector<const uint8_t*> rows(static_cast<size_t>(planes));
    // RowBytes covers one plane: with 20 bytes there and 3 planes, row 2 starts at byte 120 of
    // `out`.
    const size_t rowBytes = raster.RowBytes() * static_cast<size_t>(planes);
    for (int32_t y = 0; y < raster.height; ++y) {
        RowsAt(raster, planes, y, rows);
        InterleaveRow(rows.data(), planes, raster.width, raster.bytesPerSample, out + rowBytes * static_cast<size_t>(y));
    }
}

void DeinterleavePlanes(const uint8_t* in, int planes, Raster& raster) {
    std::vector<uint8_t*> rows(static_cast<size_t>(planes));
    const size_t rowBytes = raster.RowBytes() * static_cast<size_t>(planes);
    for (int32_t y = 0; y < raster.height; ++y) {
        RowsAt(raster, planes, y, rows);
        DeinterleaveRow(in + rowBytes * static_cast<size_t>(y), planes, raster.width, raster.bytesPerSample,
                        rows.data());
    }
}

}  // namespace qlxdriver
