// The fast way the host writes a PNG: rows filtered Up, cut into bands of rows, each band deflated
// as a segment of its own on several threads with the codec's deflate engine (ISA-L's igzip where
// the build has it, zlib level 1 elsewhere), the segments written in order as one zlib stream:
// an ordinary non-interlaced PNG of one IDAT chunk per band, which any PNG reader reads.
#ifndef QLX_HOST_FILES_PNG_BANDS_H
#define QLX_HOST_FILES_PNG_BANDS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "driver/document.h"

namespace zelio {
struct DeflateEngine;
}

namespace qlxhost {

using qlxdriver::Resolution;

// What the coder needs of the image: its size, the PNG colour type and bit depth, the bytes of a row.
struct PngBandShape {
    int32_t width = 0;
    int32_t height = 0;
    int colourType = 0;
    int bitDepth = 8;
    size_t rowBytes = 0;  // of one interleaved row as the file holds it
};

class PngBandCoder {
public:
    PngBandCoder() = default;
    PngBandCoder(const PngBandCoder&) = delete;
    PngBandCoder& operator=(const PngBandCoder&) = delete;
    ~PngBandCoder();

    // Writes the signature and the head chunks; `resolution` may be null.
    bool Start(FILE* file, const PngBandShape& shape, const Resolution* resolution, std::string& error);
    // The next row, interleaved as the file holds it (16-bit samples big-endian).
    bool WriteRow(const uint8_t* row, std::string& error);
    // Writes what is left and the file's end; every row must have been written.
    bool Finish(std::string& error);

private:
    // One band: its rows, each behind its filter byte, filtered in place; the coded segment.
    struct Band {
        std::vector<uint8_t> prior;  // the row above the band's first, unfiltered
        std::vector<uint8_t> rows;
        std::vector<uint8_t> segment;
        size_t rawBytes = 0;
        size_t codedBytes = 0;
        uint32_t adler = 1;
    };

    bool Flush(std::string& error);
    void Code(size_t slot);
    bool WriteChunk(const uint8_t type[4], const std::vector<std::pair<const uint8_t*, size_t>>& pieces,
                    std::string& error);

    FILE* file_ = nullptr;
    PngBandShape shape_;
    int32_t bandRows_ = 0;
    int32_t bandCount_ = 0;
    std::vector<Band> bands_;  // the bands gathered before they are coded together
    std::vector<zelio::DeflateEngine*> engines_;  // one a band
    std::vector<uint8_t> carry_;  // the last row before bands_[0], unfiltered
    int32_t firstBand_ = 0;    // the image's band that bands_[0] holds
    size_t filled_ = 0;        // bands of bands_ complete
    int32_t rowInBand_ = 0;
    int32_t rowsWritten_ = 0;
    uint32_t adler_ = 1;
};

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_PNG_BANDS_H
