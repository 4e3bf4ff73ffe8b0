/*
 * Walks a saved file from its directory to its last byte and checks that the blocks follow each
 * other without gaps other than zero filler. WalkFile carries the end of the last block in `pos`
 * and compares it with the next offset stored in the file, while ExpectChunk does the same for
 * each embedded image and reads it back. The row builders turn host planes into the byte order
 * expected in those images, and FirstDifference words a mismatch. Failed checks are recorded and
 * the walk goes on from the stored offsets.
 */
#include "tests/write/layout_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "format/container.h"
#include "format/text_blocks.h"

namespace wtest {
namespace {

// Rounds up to a multiple of 4: 158 gives 160, and 160 stays 160.
int64_t Align4(int64_t p) { return (p + 3) / 4 * 4; }

// Filler from `from` to the chunk at `offset`, then the chunk's header and its recorded image.
qlxtest::RecordedFile ExpectChunk(const std::vector<uint8_t>& file, int64_t from, int64_t offset, int32_t kind,
                                  const std::string& what) {
    EXPECT_EQ(offset, Align4(from)) << what << ": have the chunk at " << offset << ", want it at " << Align4(from);
    // The bound on the file size keeps a wrong stored offset from running the loop past the end.
    for (int64_t p = from; p < offset && p < static_cast<int64_t>(file.size()); ++p) {
        EXPECT_EQ(file[static_cast<size_t>(p)], 0) << what << ": filler byte at " << p;
    }
    const int32_t want[4] = {qlx::chunk::kSize, kind, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Word(file, offset + 4 * i), want[i]) << what << ": ChunkHeader word " << i;
    }
    // The image starts right behind the header, and the end found here is where the caller expects
    // the next block to begin.
    qlxtest::RecordedFile image = qlxtest::ReadRecordedFile(file, offset + qlx::chunk::kSize);
    EXPECT_TRUE(image.ok && image.complete) << what << ": no whole image behind the ChunkHeader at " << offset;
    return image;
}

}  // namespace

// `doc` must be the document that was saved, since its layers, quality and depth decide which
// blocks are expected. Each layer's blocks come in the order text chunk, name, image, mask.
StoredFile WalkFile(const std::vector<uint8_t>& file, const Document& doc) {
    using namespace qlx;
    StoredFile stored;
    bool sixteen = doc.bitsPerChannel == 16;
    // A 16-bit document always has two records, one for each half of its samples, whatever its
    // layer list holds.
    int32_t records = sixteen ? 2 : static_cast<int32_t>(doc.layers.size());
    EXPECT_EQ(Word(file, header::kLayerCount), records);
    int64_t pos = kDirectoryOffset + static_cast<int64_t>(records) * record::kSize;
    // Exactly 100 means lossless; 99 already means lossy.
    int32_t kind = doc.quality == 100 ? kChunkLossless : kChunkLossy;
    for (size_t i = 0; i < doc.layers.size() && !sixteen; ++i) {
        std::string what = "layer " + std::to_string(i);
        int64_t r = kDirectoryOffset + static_cast<int64_t>(i) * record::kSize;
        StoredLayer layer;
        int32_t textOffset = Word(file, r + record::kTextOffset);
        if (doc.layers[i].text) {
            EXPECT_EQ(textOffset, pos) << what << ": the text chunk follows the block before it";
            // The extra block is the last part of a text chunk, so its end is the chunk's end; the
            // parts before it are not checked here.
            int32_t extra = Word(file, textOffset + chunk::kSize + text_record::kExtraOffset);
            pos = extra + text_extra::kSize;
        } else {
            EXPECT_EQ(textOffset, 0) << what;
        }
        int32_t nameOffset = Word(file, r + record::kNameOffset);
        EXPECT_EQ(nameOffset, pos) << what << ": the name block follows the block before it";
        int32_t byteCount = Word(file, nameOffset + name::kByteCount);
        EXPECT_EQ(Word(file, nameOffset + name::kEncoding), kNameEncodingUtf8) << what;
        EXPECT_TRUE(byteCount >= 1 && byteCount <= kMaxNameBytesRead) << what << ": have byteCount " << byteCount;
        int64_t bytes = nameOffset + name::kHeadSize;
        if (byteCount >= 1 && bytes + byteCount <= static_cast<int64_t>(file.size())) {
            // byteCount includes the closing zero: a count of 6 gives a name of 5 characters, and
            // a count of 1 an empty one.
            layer.name.assign(file.begin() + bytes, file.begin() + bytes + byteCount - 1);
            EXPECT_EQ(file[static_cast<size_t>(bytes + byteCount - 1)], 0) << what << ": the name ends with a zero byte";
        }
        // Not rounded up: a name block at 144 with an 8-byte head and 6 bytes ends at 158, and
        // ExpectChunk then wants two filler bytes and the chunk at 160.
        pos = bytes + byteCount;
        int32_t imageOffset = Word(file, r + record::kImageOffset);
        layer.image = ExpectChunk(file, pos, imageOffset, kind, what + " image");
        pos = layer.image.end;
        int32_t maskOffset = Word(file, r + record::kMaskOffset);
        // Each layer has a mask, with or without alpha, and it is lossless even when the image is
        // lossy.
        layer.mask = ExpectChunk(file, pos, maskOffset, kChunkLossless, what + " mask");
        pos = layer.mask.end;
        stored.layers.push_back(layer);
    }
    if (sixteen) {
        // At 16 bits the images hang on the two records, so the header names no merged image.
        EXPECT_EQ(Word(file, header::kCompositeOffset), 0);
        for (int32_t i = 0; i < 2; ++i) {
            int32_t imageOffset = Word(file, kDirectoryOffset + i * record::kSize + record::kImageOffset);
            stored.halves.push_back(ExpectChunk(file, pos, imageOffset, kind, "half " + std::to_string(i)));
            pos = stored.halves.back().end;
        }
    } else {
        stored.merged = ExpectChunk(file, pos, Word(file, header::kCompositeOffset), kind, "merged image");
        pos = stored.merged.end;
    }
    // Catches both trailing bytes and a file that ends too early.
    EXPECT_EQ(pos, static_cast<int64_t>(file.size())) << "bytes follow the last image";
    return stored;
}

// Interleaves the planes pixel by pixel, last channel first: three channels give planes 2, 1, 0.
// An alpha plane behind the colour planes is left out as long as `channels` counts colours only.
std::vector<uint8_t> CodecRows(const Planes& planes, int32_t channels) {
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < planes.height; ++y) {
        for (int32_t x = 0; x < planes.width; ++x) {
            for (int32_t c = channels - 1; c >= 0; --c) rows.push_back(*planes.Sample(c, x, y));
        }
    }
    return rows;
}

// Takes one byte of each 16-bit sample, stored low byte first: 0x1234 gives 0x12 for the high half
// and 0x34 for the low one.
std::vector<uint8_t> HalfRows(const Planes& planes, int32_t channels, bool high) {
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < planes.height; ++y) {
        for (int32_t x = 0; x < planes.width; ++x) {
            for (int32_t c = channels - 1; c >= 0; --c) rows.push_back(planes.Sample(c, x, y)[high ? 1 : 0]);
        }
    }
    return rows;
}

// One byte per pixel from the last plane, which is the alpha plane; a layer without alpha is
// expected to have a mask of 255 throughout.
std::vector<uint8_t> MaskRows(const Layer& layer) {
    const Planes& p = layer.pixels;
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) rows.push_back(layer.alpha ? *p.Sample(p.Count() - 1, x, y) : 255);
    }
    return rows;
}

// Copies whole rows from the end: 6 bytes in rows of 2 come out as bytes 4-5, 2-3, 0-1. A row size
// of 0 gives an empty result instead of an endless loop.
std::vector<uint8_t> ReversedRows(const std::vector<uint8_t>& rows, int32_t rowBytes) {
    std::vector<uint8_t> out;
    for (size_t end = rows.size(); end >= static_cast<size_t>(rowBytes) && rowBytes > 0; end -= rowBytes) {
        out.insert(out.end(), rows.begin() + static_cast<ptrdiff_t>(end - rowBytes), rows.begin() + static_cast<ptrdiff_t>(end));
    }
    return out;
}

// Contents are compared before lengths, so a length message means that the shorter string is a
// prefix of the longer one.
std::string FirstDifference(const std::vector<uint8_t>& have, const std::vector<uint8_t>& want) {
    size_t n = std::min(have.size(), want.size());
    for (size_t i = 0; i < n; ++i) {
        if (have[i] != want[i]) {
            return "byte " + std::to_string(i) + ": have " + std::to_string(have[i]) + ", want " + std::to_string(want[i]);
        }
    }
    if (have.size() != want.size()) {
        return "have " + std::to_string(have.size()) + " bytes, want " + std::to_string(want.size());
    }
    return "equal";
}

}  // namespace wtest
