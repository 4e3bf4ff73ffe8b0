/*
 * Adds up what a document asks a reader to decode, using raw file reads in place of the decoder.
 * MeasureDeclaredWork stops as soon as a limit is passed, so `pixels` may then be less than the
 * whole sum, yet still enough for BudgetRefusal to see the excess. Both must therefore be given
 * the same budget, the measuring first.
 */
#include "host/files/document_budget.h"

#include <unordered_map>

#include "format/bytes.h"
#include "format/container.h"
#include "host/files/raw_file.h"

namespace qlxhost {

namespace {

// Pixels of the image behind the chunk header at `offset`, read once for each chunk.
class ChunkPixels {
public:
    explicit ChunkPixels(const RawFile& file) : file_(file) {}

    // Offset 0 stands for no image. Three records sharing one chunk of 1000 x 1000 cost a single
    // read but add 3,000,000 pixels, as the caller adds the result at each use.
    int64_t At(int32_t offset) {
        if (offset == 0) return 0;
        const auto known = known_.find(offset);
        if (known != known_.end()) return known->second;
        // Widened before the addition, so an offset near 2^31 cannot overflow.
        const EmbeddedHead head = ReadEmbeddedHead(file_, int64_t{offset} + qlx::chunk::kSize);
        const int64_t pixels = head.width * head.height;
        known_.emplace(offset, pixels);
        return pixels;
    }

private:
    const RawFile& file_;
    std::unordered_map<int32_t, int64_t> known_;
};

std::string Count(int64_t value) { return std::to_string(value); }

}  // namespace

bool MeasureDeclaredWork(const std::string& path, const DocumentBudget& budget, DeclaredWork& work) {
    RawFile file;
    std::string error;
    if (!file.Open(path, error)) return false;
    work = DeclaredWork{};
    work.layers = file.RecordsHeld();
    // Past the layer limit the document is refused whatever its images hold.
    if (work.layers > budget.maxLayers) return true;
    const bool halves = qlx::IsSixteenBitDocument(qlx::Load32(file.head().data() + qlx::header::kBitsPerPixel));
    ChunkPixels pixels(file);
    // The layer check above bounds this read to the records the budget allows.
    const std::vector<uint8_t> directory = file.Read(qlx::kDirectoryOffset, work.layers * qlx::record::kSize);
    for (int64_t i = 0; i < work.layers; ++i) {
        const uint8_t* record = directory.data() + i * qlx::record::kSize;
        // A 16-bit document keeps its two halves in its first two records and nothing else.
        if (halves && i >= 2) break;
        work.pixels += pixels.At(qlx::Load32(record + qlx::record::kImageOffset));
        if (!halves) work.pixels += pixels.At(qlx::Load32(record + qlx::record::kMaskOffset));
        if (work.pixels > budget.maxPixels) return true;
    }
    // The merged image comes last and needs no check of its own, since BudgetRefusal compares the
    // final sum.
    work.pixels += pixels.At(qlx::Load32(file.head().data() + qlx::header::kCompositeOffset));
    return true;
}

// Layers are tested first because a document over that limit has had no pixels counted. The pixel
// message names the limit and no total, as counting may have stopped early.
std::string BudgetRefusal(const DeclaredWork& work, const DocumentBudget& budget) {
    if (work.layers > budget.maxLayers) {
        return "refused before decoding: " + Count(work.layers) + " layers, more than the limit of " +
               Count(budget.maxLayers) + " (--max-layers N raises it)";
    }
    if (work.pixels > budget.maxPixels) {
        return "refused before decoding: its images declare more than " + Count(budget.maxPixels) +
               " pixels, the limit (--max-pixels N raises it)";
    }
    return "";
}

}  // namespace qlxhost
