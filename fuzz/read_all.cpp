/*
 * Reads a document from memory through the plug-in's function table and collects what arrives in a
 * DocumentRead. The order is fixed: image description, parameters, then for each layer its start,
 * rows, properties and end, then the merged image, then the close. The two report callbacks get
 * their destination through the host word, so they keep no state of their own. Once the
 * description is read, a failed step makes the result false but does not stop the session, so
 * later calls are exercised as well.
 */
#include "fuzz/read_all.h"

#include <algorithm>
#include <cstring>

#include "platform/pltfm/zelPltfm.h"
#include "plug/exports.h"
#include "tests/support/memory_stream.h"

namespace qlxfuzz {
namespace {

// Images whose planes would take more than this are started but not read: the codec's own limits
// are what is tested there, and huge planes only slow the fuzzer down.
constexpr int64_t kMaxPlaneBytes = int64_t{1} << 24;
// The page count comes from the document, so it is capped: of 1000 claimed layers the first 64 are
// read, and the merged image is started right after them.
constexpr int32_t kMaxLayers = 64;

int32_t QLX_CDECL ReportParam(int32_t id, int32_t size, const void* value, void* hostWord) {
    DocumentRead* read = static_cast<DocumentRead*>(hostWord);
    // Parameters of another size are passed over with the same answer, 1. The value is copied out
    // bytewise, so nothing is assumed about its alignment.
    if (size != 4) return 1;
    int32_t word;
    std::memcpy(&word, value, 4);
    if (id == kParamResolutionX) read->dpiX = word;
    if (id == kParamResolutionY) read->dpiY = word;
    return 1;
}

// The text block, when the record brings one, is the host's now: read it as a host would, then
// free it.
void TakeText(const TextLayerInfo& info, ImageRead* image) {
    image->hasText = true;
    image->text = info;
    // The block is freed below, so the kept record must not go on naming it.
    image->text.text = 0;
    if (info.text == 0) return;
    const uint16_t* text = static_cast<const uint16_t*>(zelHeapLock(0, info.text, 0));
    if (text != nullptr) {
        // Tells an empty text from none: a block holding just the terminator sets this and leaves
        // `units` empty.
        image->textBlock = true;
        image->units.assign(text, text + zelStrLen(text));
        zelHeapUnlock(0, info.text, 0);
    }
    // Runs also when the lock gave no pointer, or the handle would count as a leak.
    zelHeapFree(0, info.text);
}

int32_t QLX_CDECL ReportProperty(int32_t id, int32_t size, const void* value, void* hostWord) {
    ImageRead* image = static_cast<ImageRead*>(hostWord);
    if (id == kPropertyTextLayer && size == kTextLayerInfoSize) {
        TextLayerInfo info;
        std::memcpy(&info, value, sizeof info);
        TakeText(info, image);
    } else if (size == 4) {
        int32_t word;
        std::memcpy(&word, value, 4);
        if (id == kPropertyFlagBit0) image->bit0 = word;
        if (id == kPropertyFlagBit2) image->bit2 = word;
    }
    return 1;
}

// Reads every row of the image just started into planes of `chunk` rows, reused for each chunk;
// with `capture`, the samples are kept in `image`.
bool ReadAllRows(PlugStruct* session, const PageInfo& page, int32_t chunk, int32_t sampleBytes, bool capture,
                 ImageRead* image) {
    // Widened before subtracting, since the edges come from the document and their difference can
    // exceed 32 bits.
    int64_t rows = static_cast<int64_t>(page.bottom) - page.top;
    int64_t rowBytes = page.rowBytes;
    // `set` below has four pointers, so a larger channel count must not get through.
    int32_t planes = std::clamp(page.channelCount, 1, 4);
    // Two limits apply: the chunk memory of all planes together, and the full height of one plane.
    // An image without rows or row bytes returns false, one that is merely too large returns true.
    if (rows <= 0 || rowBytes <= 0 || rowBytes * chunk * planes > kMaxPlaneBytes || rows * rowBytes > kMaxPlaneBytes) {
        return rows > 0 && rowBytes > 0;  // not read, but nothing failed
    }
    int64_t samples = (static_cast<int64_t>(page.right) - page.left) * sampleBytes;
    // `samples` is the used part of a row in bytes, 20 for 10 pixels of 16 bits. A row distance
    // shorter than that cannot hold the row, so nothing is kept.
    bool keep = capture && samples > 0 && samples <= rowBytes;
    if (keep) image->planes.assign(planes, std::vector<uint8_t>(static_cast<size_t>(samples * rows)));
    std::vector<std::vector<uint8_t>> memory(planes, std::vector<uint8_t>(static_cast<size_t>(rowBytes * chunk)));
    uint8_t* set[4] = {};
    for (int32_t p = 0; p < planes; ++p) set[p] = memory[p].data();
    for (int64_t done = 0; done < rows;) {
        // The last call asks only for what is left: 10 rows in chunks of 3 go as 3, 3, 3, 1.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, rows - done));
        if (reinterpret_cast<const PlugTable*>(session)->ReadRows(session, n, set, static_cast<int32_t>(rowBytes)) != n) return false;
        for (int32_t p = 0; keep && p < planes; ++p) {
            for (int32_t r = 0; r < n; ++r) {
                // The kept planes are packed: row `done + r` starts at a multiple of `samples`,
                // while the source advances by `rowBytes`, which drops the padding.
                std::memcpy(image->planes[p].data() + (done + r) * samples, set[p] + r * rowBytes,
                            static_cast<size_t>(samples));
            }
        }
        done += n;
    }
    return true;
}

}  // namespace

// `chunkCount` must not be 0, since it is a divisor below. With `read` null the session runs the
// same, but no samples are kept.
bool ReadWholeDocument(const uint8_t* data, size_t size, const int32_t* chunks, size_t chunkCount,
                       DocumentRead* read, const Faults* faults) {
    DocumentRead local;
    DocumentRead& out = read != nullptr ? *read : local;
    qlxtest::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    // Armed before the session is made, so its opening is under the faults too; both ways out
    // disarm.
    Arm(faults, &stream, false);
    PlugStruct* session = GetPlugStruct(stream.stream(), 0, kQlxFormatId);
    if (session == nullptr) {
        Disarm(&stream);
        return false;
    }
    const PlugTable* table = reinterpret_cast<const PlugTable*>(session);
    // The first failure's code, taken as it happens.
    auto check = [&](bool succeeded) {
        if (!succeeded && out.firstError == 0) out.firstError = table->GetPlugError(session);
        return succeeded;
    };
    bool capture = read != nullptr;
    bool complete = true;
    out.info.structSize = sizeof out.info;
    out.opened = check(table->ReadImageInfo(session, &out.info) == 1);
    if (out.opened) {
        int32_t sampleBytes = out.info.bitsPerChannel == 16 ? 2 : 1;
        table->EnumParams(session, ReportParam, &out);
        int32_t layers = std::min(out.info.pageCount, kMaxLayers);
        for (int32_t i = 0; i < layers; ++i) {
            out.layers.emplace_back();
            // The reference holds for this pass only, as the next emplace_back may move the
            // layers.
            ImageRead& image = out.layers.back();
            image.page.structSize = sizeof image.page;
            image.started = check(table->StartReadPage(session, &image.page) == 1);
            image.complete = image.started && check(ReadAllRows(session, image.page, chunks[i % chunkCount],
                                                                sampleBytes, capture, &image));
            complete = complete && image.complete;
            // Asked even when the start or the rows failed; text blocks handed over here are freed
            // by TakeText.
            table->EnumProperties(session, ReportProperty, &image);
            // The 0 after the last layer is the normal end.
            if (table->EndPage(session) == 0) {
                // A 0 that comes before the last layer counts as incomplete.
                complete = complete && i == layers - 1;
                break;
            }
        }
        ImageRead& merged = out.merged;
        merged.page.structSize = sizeof merged.page;
        merged.started = check(table->StartReadImage(session, &merged.page) == 1);
        // The merged image takes the next chunk size in turn: with sizes {1, 4} and two layers,
        // the layers use 1 and 4 and this uses 1 again.
        merged.complete = merged.started && check(ReadAllRows(session, merged.page, chunks[layers % chunkCount],
                                                              sampleBytes, capture, &merged));
        complete = complete && merged.complete;
    } else {
        complete = false;
    }
    table->ClosePlug(session);
    Disarm(&stream);
    // Taken after the close, so that reads made while closing are counted.
    out.streamReads = stream.reads;
    return complete;
}

}  // namespace qlxfuzz
